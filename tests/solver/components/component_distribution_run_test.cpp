// *GENERATE_COMPONENT_DISTRIBUTION through the program on both deck routes:
// the include deck glist_<ID>.k it writes into the output folder holds the
// number of components asked for (by fill fraction or by count), none of
// them overlapping another or reaching out of the geometry or across a
// symmetry plane; the same deck writes the same file; a later run includes
// a deck of boxes and meshes them; faulty commands stop at their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

using Point = std::array<double, 3>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<double> reals_of(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) {
    char* end = nullptr;
    const double x = std::strtod(f.c_str(), &end);
    if (end != f.c_str()) v.push_back(x);
  }
  return v;
}

// The components of a deck: centre, and for cylinders and pipes the two
// end points, for boxes the two axes of the coordinate system.
struct Component {
  std::string kind;
  Point centre{}, end1{}, end2{}, a{}, b{};
};

std::vector<Component> components_of(const std::string& deck) {
  const std::vector<std::string> l = lines_of(deck);
  std::vector<Component> out;
  for (size_t i = 0; i + 2 < l.size(); ++i) {
    Component c;
    if (l[i] == "*COMPONENT_SPHERE") {
      const std::vector<double> v = reals_of(l[i + 2]);
      c.kind = "sphere";
      c.centre = {v.at(0), v.at(1), v.at(2)};
    } else if (l[i] == "*COMPONENT_CYLINDER" || l[i] == "*COMPONENT_PIPE") {
      const std::vector<double> v = reals_of(l[i + 2]);
      c.kind = l[i] == "*COMPONENT_PIPE" ? "pipe" : "cylinder";
      for (int a = 0; a < 3; ++a) {
        c.end1[a] = v.at(a);
        c.end2[a] = v.at(3 + a);
        c.centre[a] = (c.end1[a] + c.end2[a]) / 2;
      }
    } else if (l[i] == "*COORDINATE_SYSTEM_FIXED") {
      const std::vector<double> o = reals_of(l[i + 1]), v = reals_of(l[i + 2]);
      c.kind = "box";
      for (int a = 0; a < 3; ++a) {
        c.centre[a] = o.at(1 + a);
        c.a[a] = v.at(a);
        c.b[a] = v.at(3 + a);
      }
    } else {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

double distance(const Point& p, const Point& q) { return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]); }

double smallest_gap(const std::vector<Component>& c) {
  double least = 1e30;
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t j = 0; j < i; ++j) least = std::min(least, distance(c[i].centre, c[j].centre));
  return least;
}

const char* const kHead = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n";

const char* const kUnitBox = "*GEOMETRY_BOX\n7\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n";
const char* const kBall = "*GEOMETRY_SPHERE\n8\n0.5, 0.5, 0.5, 0.5, 0.0\n";

std::string generate(int id, const std::string& line2, const std::string& line3, const std::string& title = "") {
  std::string d = "*GENERATE_COMPONENT_DISTRIBUTION\n";
  if (!title.empty()) d += "\"" + title + "\"\n";
  return d + std::to_string(id) + ", 0\n" + line2 + "\n" + line3 + "\n";
}

class ComponentDistributionRun : public DeckRunTest {
 protected:
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }
};

// Spheres of diameter 0.1 in a unit box and in a ball of radius 0.5: the
// fill fraction 0.3 asks for N = 6 f V / (pi u^3) components (573 in the
// box, 300 in the ball, whose volume the sampling grid measures), and a
// maximum of 120 cuts the generator's own estimate. Every sphere written is
// clear of every other (centres at least a diameter apart) and of the
// geometry's surface; the table and the echo show the count; the file is
// the same on both routes and again on a second run.
TEST_F(ComponentDistributionRun, SpheresFillWhatIsAskedWithoutOverlap) {
  struct Case {
    const char* name;
    std::string geometry, command;
    size_t count;
    double fraction;  // of the geometry's volume, 0 when not checked
    bool ball;
  } cases[] = {
      {"box, fill 0.3", kUnitBox, generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "0, 0.3, 0"), 573, 0.3, false},
      {"ball, fill 0.3", kBall, generate(5, "8, 0, 0.1, 0, 0, 0, 0, 0", "0, 0.3, 0"), 300, 0.3, true},
      {"box, at most 120", kUnitBox, generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "120, 0, 0"), 120, 0, false},
  };
  std::string first;
  for (const Case& c : cases) {
    first.clear();
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kHead) + c.geometry + c.command + "*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string deck = out_file("glist_5.k");
      const std::vector<Component> s = components_of(deck);
      ASSERT_EQ(s.size(), c.count) << r.out;
      EXPECT_EQ(lines_of(deck).front(), "*PARAMETER");
      EXPECT_EQ(lines_of(deck).back(), "*END");
      expect_in(deck, "%pid = 5\n%R   = 0.50000E-01\n");
      expect_in(out_file("korvane.info"), "  Number of components        " + std::to_string(c.count));
      expect_in(r.out, " GENERATE COMPONENTS:\n \n Iteration  Components  Max error\n         1" +
                           std::string(12 - std::to_string(c.count).size(), ' ') + std::to_string(c.count));
      EXPECT_GE(smallest_gap(s), 0.1);
      for (const Component& k : s) {
        if (c.ball) {
          EXPECT_LE(distance(k.centre, {0.5, 0.5, 0.5}), 0.5 - 0.05 + 1e-9);
        } else {
          for (double x : k.centre) {
            EXPECT_GE(x, 0.05 - 1e-9);
            EXPECT_LE(x, 0.95 + 1e-9);
          }
        }
      }
      if (c.fraction > 0) {
        const double volume = c.ball ? M_PI / 6 : 1.0;
        EXPECT_NEAR(s.size() * M_PI * 1e-3 / 6 / volume, c.fraction, 0.01 * c.fraction);
      }
      // The same deck writes the same file, on either route.
      if (first.empty()) first = deck;
      else EXPECT_EQ(deck, first);
    }
    const RunResult again = run_deck(kRoutes[0], std::string(kHead) + c.geometry + c.command + "*END\n");
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(out_file("glist_5.k"), first);
  }
}

// Spheres, and cylinders, pipes and boxes as their circumscribed balls: the
// deck gives every cylinder and pipe its two end points a length apart on
// an axis pointing up (z >= 0), every box an orthonormal frame of its own;
// their circumscribed balls keep clear of each other. A later run includes
// the deck and meshes every component (56 hexahedra a sphere, 24 a
// cylinder, 16 a pipe, one a box); the part of the command's ID holds n
// boxes of 0.1 x 0.05 x 0.08.
TEST_F(ComponentDistributionRun, EveryTypeGetsItsOrientationAndIsMeshedByALaterRun) {
  struct Case {
    const char* type;
    std::string line2, parameters;
    double length, u;
    int elements;  // of one component as its generator meshes it
  } cases[] = {
      {"sphere", "7, 1, 0.1, 0, 0, 0, 0, 0", "%N   = 2\n%pid = 5\n%R   = 0.50000E-01\n", 0, 0.1, 56},
      {"cylinder", "7, 2, 0.2, 0.05, 0, 0, 0, 0", "%N1  = 2\n%N2  = 2\n%pid = 5\n%R   = 0.25000E-01\n", 0.2, std::hypot(0.2, 0.05), 24},
      {"pipe", "7, 3, 0.2, 0.08, 0.05, 0, 0, 0",
       "%N1  = 2\n%N2  = 8\n%N3  = 1\n%pid = 5\n%R1  = 0.25000E-01\n%R2  = 0.40000E-01\n", 0.2, std::hypot(0.2, 0.08), 16},
      {"box", "7, 4, 0.1, 0.05, 0.08, 0, 0, 0", "%N1  = 1\n%N2  = 1\n%N3  = 1\n%pid = 5\n", 0,
       std::sqrt(0.01 + 0.0025 + 0.0064), 1},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.type) + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kHead) + kUnitBox + generate(5, c.line2, "0, 0.05, 0") + "*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string deck = out_file("glist_5.k");
      expect_in(deck, std::string("*PARAMETER\n") + c.parameters);
      const std::vector<Component> s = components_of(deck);
      const size_t n = s.size();
      EXPECT_EQ(n, static_cast<size_t>(std::lround(6 * 0.05 / (M_PI * c.u * c.u * c.u))));
      EXPECT_GE(smallest_gap(s), c.u * (1 - 1e-4));
      for (const Component& k : s) {
        EXPECT_EQ(k.kind, c.type);
        if (c.length > 0) {
          EXPECT_NEAR(distance(k.end1, k.end2), c.length, 2e-5);
          EXPECT_GE(k.end2[2] - k.end1[2], -1e-5);
        } else if (k.kind == "box") {
          const double dot = k.a[0] * k.b[0] + k.a[1] * k.b[1] + k.a[2] * k.b[2];
          EXPECT_NEAR(dot, 0.0, 2e-5);
          EXPECT_NEAR(distance(k.a, {0, 0, 0}), 1.0, 2e-5);
          EXPECT_NEAR(distance(k.b, {0, 0, 0}), 1.0, 2e-5);
        }
      }
      // The components in a later run.
      fs::copy_file(out("glist_5.k"), dir_ / "glist_5.k", fs::copy_options::overwrite_existing);
      const RunResult later = run_deck(route, std::string(kHead) + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"components\"\n5, 1\n"
                                                                   "*INCLUDE\nglist_5.k\n*END\n");
      ASSERT_EQ(later.status, 0) << later.out;
      expect_in(out_file("korvane.info"), "  Number of elements          " + std::to_string(n * c.elements));
      if (std::string(c.type) != "box") continue;
      bool seen = false;
      for (const std::string& l : lines_of(out_file("part.out"))) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream in(l);
        double t, id, volume, mass;
        in >> t >> id >> volume >> mass;
        if (id != 5) continue;
        EXPECT_NEAR(volume, n * 0.1 * 0.05 * 0.08, 1e-6 * volume);
        EXPECT_NEAR(mass, 7800.0 * volume, 1e-6 * mass);
        seen = true;
        break;
      }
      EXPECT_TRUE(seen);
    }
}

// A symmetry plane x = 0 through a box [-0.5, 0.5] x [0, 1]^2: both sides
// hold as much, the side x >= 0 is kept; the components fill the asked
// fraction of that half and stay a radius off the plane.
TEST_F(ComponentDistributionRun, SymmetryPlaneKeepsOneSide) {
  const std::string box = "*GEOMETRY_BOX\n7\n-0.5, 0.0, 0.0, 0.5, 1.0, 1.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, std::string(kHead) + "*BC_SYMMETRY\n1, 0, 0, 0, 0.0\n" + box +
                                            generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "0, 0.3, 0") + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<Component> s = components_of(out_file("glist_5.k"));
    // 6 f V / (pi u^3) with V the kept side's share of the sampling grid,
    // whose middle layer of cells lies on the plane and counts to it:
    // 51/101 of the box.
    EXPECT_EQ(s.size(), 289u);
    EXPECT_GE(smallest_gap(s), 0.1);
    for (const Component& k : s) EXPECT_GE(k.centre[0], 0.05 - 1e-9);
  }
}

// A geometry smaller than one component asks for none: the deck holds the
// parameter block and *END; a nine-digit ID names the deck and the part in
// full.
TEST_F(ComponentDistributionRun, NoRoomWritesAnEmptyDeck) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, std::string(kHead) + "*GEOMETRY_BOX\n7\n0.0, 0.0, 0.0, 0.05, 0.05, 0.05\n" +
                                            generate(123456789, "7, 1, 0.1, 0, 0, 0, 0, 0", "0, 0, 0") + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(out_file("glist_123456789.k"), "*PARAMETER\n%N   = 2\n%pid = 123456789\n%R   = 0.50000E-01\n*END\n");
  }
}

// Faulty commands stop at their field with their message (the command's
// data lines begin at deck line 9, or 10 after a title line).
TEST_F(ComponentDistributionRun, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* name;
    std::string command, message, where;
  } cases[] = {
      {"type 5", generate(5, "7, 5, 0.1, 0, 0, 0, 0, 0", "0, 0, 0"), "Invalid geometry type", "at line 10,2"},
      {"type 5, titled", generate(5, "7, 5, 0.1, 0, 0, 0, 0, 0", "0, 0, 0", "t"), "Invalid geometry type", "at line 11,2"},
      {"unknown geometry", generate(5, "9, 1, 0.1, 0, 0, 0, 0, 0", "0, 0, 0"), "Invalid geometry ID (9)", "at line 10,1"},
      {"no diameter", generate(5, "7, 1, 0.0, 0, 0, 0, 0, 0", "0, 0, 0"), "Invalid value", "at line 10,3"},
      {"no pipe diameter 2", generate(5, "7, 3, 0.2, 0.05, 0, 0, 0, 0", "0, 0, 0"), "Invalid value", "at line 10,5"},
      {"negative count", generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "-1, 0, 0"), "Invalid value", "at line 11,1"},
      {"fill of 1", generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "0, 1.0, 0"), "Invalid value", "at line 11,2"},
      {"negative reduction", generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "0, 0, -0.5"), "Invalid value", "at line 11,3"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kHead) + kUnitBox + c.command + "*END\n");
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, c.message);
      expect_in(r.out, "*GENERATE_COMPONENT_DISTRIBUTION " + c.where);
      EXPECT_FALSE(fs::exists(out("glist_5.k")));
    }
  // Values without a meaning have no effect: the same ten components, with
  // a warning at each such field.
  const struct {
    const char* name;
    std::string command, where;
  } unused[] = {
      {"second value", "*GENERATE_COMPONENT_DISTRIBUTION\n5, 3\n7, 1, 0.1, 0, 0, 0, 0, 0\n10, 0, 0\n", "#9,2#"},
      {"sixth value", generate(5, "7, 1, 0.1, 0, 0, 2.0, 0, 0", "10, 0, 0"), "#10,6#"},
      {"eighth value", generate(5, "7, 1, 0.1, 0, 0, 0, 0, 3.0", "10, 0, 0"), "#10,8#"},
  };
  for (const Route& route : kRoutes) {
    ASSERT_EQ(run_deck(route, std::string(kHead) + kUnitBox + generate(5, "7, 1, 0.1, 0, 0, 0, 0, 0", "10, 0, 0") +
                                  "*END\n")
                  .status,
              0);
    const std::string sound = out_file("glist_5.k");
    for (const auto& u : unused) {
      SCOPED_TRACE(std::string(u.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kHead) + kUnitBox + u.command + "*END\n");
      EXPECT_EQ(r.status, 0) << r.out;
      const std::string messages = out_file("korvane.err");
      expect_in(messages, "#W#GENERATE_COMPONENT_DISTRIBUTION#deck.k" + u.where +
                              "Field not read by this program; it has no effect");
      EXPECT_EQ(messages.find("#W#"), messages.rfind("#W#")) << "one warning\n" << messages;
      EXPECT_EQ(out_file("glist_5.k"), sound);
    }
  }
}

// The deck never replaces an input of the run: a run that includes the deck
// of an earlier run from the output folder and would write it anew stops
// with 1172 and leaves it as it was.
TEST_F(ComponentDistributionRun, DeckNeverReplacesARunInput) {
  const std::string deck = std::string(kHead) + kUnitBox + generate(5, "7, 4, 0.1, 0.05, 0.08, 0, 0, 0", "10, 0, 0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    ASSERT_EQ(run_deck(route, deck + "*END\n").status, 0);
    const std::string before = out_file("glist_5.k");
    write("again.k", deck + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"boxes\"\n5, 1\n*INCLUDE\nout/glist_5.k\n*END\n");
    const RunResult r = run_korvane(std::string(route.option) + " -i again.k -o out", dir_.string());
    EXPECT_EQ(r.status, 1);
    expect_in(r.out, "The generated file would replace an input of the run:");
    EXPECT_EQ(out_file("glist_5.k"), before);
  }
}

}  // namespace
