// *WELD through the program on both deck routes: a generation run that
// writes the weld along the foot of a web standing on a base plate into
// weld.k in the output folder and ends with status 0; a later run includes
// the deck and meshes the weld, whose volume is its section times its
// length (a^2 at a right angle, with the throat correction when the web
// leans, a^2 + sqrt(2) a r with a root offset), also when the whole joint
// is turned; faulty commands stop at their fields and write nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

// A base plate [0, 2] x [0, 2] x [-0.5, 0] of 8 x 4 x 1 hexahedra (part 1,
// nodes 1 to 135, elements 1 to 32) and a web [0.75, 1.25] x [0, 2] x
// [0, 1.5] of 2 x 4 x 3 (part 2, nodes 1001 to 1060, elements 101 to 124)
// standing on it with nodes of its own, its x shifted by lean z; the whole
// turned by `angle` about (1, 1, 1). Node set 1 is the foot of the web's
// side x = 1.25 from y = 0 to y = 2, node set 2 that of its side x = 0.75.
// A pillar [0.75, 1.25]^2 x [0, 1.5] of 2 x 2 x 3 (nodes 1001 to 1036,
// elements 101 to 112) stands in the web's place when asked for; node set
// 1 then runs once around its foot, a closed path of four right-angle
// corners.
std::string joint(double lean, double angle, bool pillar = false) {
  std::ostringstream d;
  d.precision(17);
  const double k = 1 / std::sqrt(3.0), c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](double x, double y, double z) {
    const double p[3] = {x, y, z}, kp = k * (x + y + z);
    const double kx[3] = {k * (z - y), k * (x - z), k * (y - x)};
    double q[3];
    for (int a = 0; a < 3; ++a) q[a] = p[a] * c + kx[a] * s + k * kp * (1 - c);
    return std::vector<double>{q[0], q[1], q[2]};
  };
  struct Block {
    double x0, x1, y0, y1, z0, z1;
    int nx, ny, nz, part, nodes, elements;
  };
  const Block blocks[2] = {{0, 2, 0, 2, -0.5, 0, 8, 4, 1, 1, 0, 0},
                           pillar ? Block{0.75, 1.25, 0.75, 1.25, 0, 1.5, 2, 2, 3, 2, 1000, 100}
                                  : Block{0.75, 1.25, 0, 2, 0, 1.5, 2, 4, 3, 2, 1000, 100}};
  std::ostringstream nodes, elements;
  for (const Block& b : blocks) {
    auto id = [&](int i, int j, int l) { return b.nodes + 1 + i + (b.nx + 1) * (j + (b.ny + 1) * l); };
    for (int l = 0; l <= b.nz; ++l)
      for (int j = 0; j <= b.ny; ++j)
        for (int i = 0; i <= b.nx; ++i) {
          const double z = b.z0 + (b.z1 - b.z0) * l / b.nz;
          const double x = b.x0 + (b.x1 - b.x0) * i / b.nx + (b.part == 2 ? lean * z : 0.0);
          const std::vector<double> q = turn(x, b.y0 + (b.y1 - b.y0) * j / b.ny, z);
          nodes << id(i, j, l) << ", " << q[0] << ", " << q[1] << ", " << q[2] << "\n";
        }
    int e = b.elements;
    for (int l = 0; l < b.nz; ++l)
      for (int j = 0; j < b.ny; ++j)
        for (int i = 0; i < b.nx; ++i)
          elements << ++e << ", " << b.part << ", " << id(i, j, l) << ", " << id(i + 1, j, l) << ", " << id(i + 1, j + 1, l)
                   << ", " << id(i, j + 1, l) << ", " << id(i, j, l + 1) << ", " << id(i + 1, j, l + 1) << ", "
                   << id(i + 1, j + 1, l + 1) << ", " << id(i, j + 1, l + 1) << "\n";
  }
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*NODE\n" << nodes.str() << "*ELEMENT_SOLID\n" << elements.str()
    << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"base\"\n1, 1\n*PART\n\"web\"\n2, 1\n"
    << (pillar ? "*SET_NODE\n1\n1003, 1006, 1009, 1008, 1007, 1004, 1001, 1002\n1003\n"
               : "*SET_NODE\n1\n1003, 1006, 1009, 1012, 1015\n*SET_NODE\n2\n1001, 1004, 1007, 1010, 1013\n");
  return d.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class WeldRun : public DeckRunTest {};

// The weld's volume, measured by a later run that meshes weld.k, against
// its section times the path length 2: the web upright (right angle), or
// leaning by 30 degrees either way (legs at 60 and 120 degrees: the legs
// scaled by f = 1 / (sqrt(2) cos(phi / 2)), area f^2 a^2 sin(phi)); the
// three section types; eight layers over the four path segments; welds on
// both sides of the web; the whole joint turned; a closed path around
// the foot of a pillar of side s = 0.5, whose sections at the corners lie
// in the bisecting planes with leg 2 lengthened by 1/cos 45 degrees, the
// mitred weld of volume 4 (s L^2 / 2 + L^3 / 3) with L = a sqrt(2) (the
// same with the option that turns and lengthens only leg 2, since leg 1
// stands along the bend axis).
TEST_F(WeldRun, VolumeIsTheSectionTimesTheLength) {
  const double a = 0.1;
  auto leaning = [a](double phi) {
    const double f = 1 / (std::sqrt(2.0) * std::cos(phi / 2));
    return f * f * a * a * std::sin(phi) * 2;
  };
  const double L = a * std::sqrt(2.0), mitred = 4 * (0.5 * L * L / 2 + L * L * L / 3);
  struct Case {
    const char* name;
    double lean, angle;
    std::string welds;
    double volume;
    int elements;
    bool pillar = false;
  } cases[] = {
      {"one wedge per layer", 0, 0, "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", 2 * a * a, 4},
      {"three hexahedra per layer", 0, 0, "*WELD\n1, 2, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", 2 * a * a, 12},
      {"root offset", 0, 0, "*WELD\n1, 3, 3, 0, 0.1, 0.02, 0, 0\n0, 0\n", 2 * (a * a + std::sqrt(2.0) * a * 0.02), 4},
      {"eight layers", 0, 0, "*WELD\n1, 1, 3, 8, 0.1, 0.0, 0, 0\n0, 0\n", 2 * a * a, 8},
      {"both sides", 0, 0, "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n*WELD\n2, 2, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", 4 * a * a, 16},
      {"legs at 60 degrees", std::tan(M_PI / 6), 0, "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", leaning(M_PI / 3), 4},
      {"legs at 120 degrees", -std::tan(M_PI / 6), 0, "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", leaning(2 * M_PI / 3), 4},
      {"turned", 0, 0.7, "*WELD\n1, 2, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", 2 * a * a, 12},
      {"around a pillar", 0, 0, "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", mitred, 8, true},
      {"around a pillar, only leg 2 turning", 0, 0, "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n1, 0\n", mitred, 8, true},
      {"around a pillar, 16 layers, turned", 0, 0.5, "*WELD\n1, 2, 3, 16, 0.1, 0.0, 0, 0\n0, 0\n", mitred, 48, true},
  };
  for (const Case& c : cases) {
    std::string first;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, joint(c.lean, c.angle, c.pillar) + c.welds + "*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(r.out, " *** Termination after weld generation ***\n");
      const std::string deck = out_file("weld.k");
      const std::vector<std::string> l = lines_of(deck);
      ASSERT_GE(l.size(), 3u);
      // Nodes and elements numbered on from the model's largest ids.
      EXPECT_EQ(l[0], "*NODE");
      EXPECT_EQ(l[1].substr(0, 8), c.pillar ? "    1037" : "    1061");
      EXPECT_EQ(l[1].size(), 56u);
      expect_in(deck, c.pillar ? "*ELEMENT_SOLID\n     113       3" : "*ELEMENT_SOLID\n     125       3");
      EXPECT_EQ(l.back(), "*END");
      if (first.empty()) first = deck;
      else EXPECT_EQ(deck, first);
    }
    // The weld meshed by a later run.
    std::ofstream(dir_ / "weld.k") << first;
    const RunResult later = run_deck(kRoutes[0], "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
                                                 "*PART\n\"weld\"\n3, 1\n*INCLUDE\nweld.k\n*END\n");
    ASSERT_EQ(later.status, 0) << c.name << later.out;
    expect_in(out_file("korvane.info"), "  Number of elements          " + std::to_string(c.elements));
    bool seen = false;
    for (const std::string& line : lines_of(out_file("part.out"))) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      double t, id, volume;
      in >> t >> id >> volume;
      if (id != 3) continue;
      EXPECT_NEAR(volume, c.volume, 0.01 * c.volume) << c.name;
      seen = true;
      break;
    }
    EXPECT_TRUE(seen) << c.name;
  }
}

// Faulty commands stop at their field with their message and write no
// weld.k (the command's first data line is deck line 228, 190 beside the
// pillar).
TEST_F(WeldRun, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* name;
    std::string command, message, where;
    bool pillar = false;
  } cases[] = {
      {"section type 4", "*WELD\n1, 4, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", "Invalid weld section type", "at line 228,2"},
      {"no root offset", "*WELD\n1, 3, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n",
       "1-quad section type is not allowed if the root offset is zero", "at line 228,6"},
      {"offset without the quadrilateral", "*WELD\n1, 1, 3, 0, 0.1, 0.02, 0, 0\n0, 0\n",
       "Only 1-quad section type is allowed for non-zero root offset", "at line 228,6"},
      {"unknown direction node", "*WELD\n1, 1, 3, 0, 0.1, 0.0, 777, 0\n0, 0\n", "Invalid node ID (777)", "at line 228,7"},
      {"unknown node set", "*WELD\n9, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n", "Invalid node set ID (9)", "at line 228,1"},
      {"no throat", "*WELD\n1, 1, 3, 0, 0.0, 0.0, 0, 0\n0, 0\n", "Invalid value", "at line 228,5"},
      {"negative layers", "*WELD\n1, 1, 3, -2, 0.1, 0.0, 0, 0\n0, 0\n", "Invalid value", "at line 228,4"},
      {"no part", "*WELD\n1, 1, 0, 0, 0.1, 0.0, 0, 0\n0, 0\n", "Invalid value", "at line 228,3"},
      {"corner option 2", "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n2, 0\n", "Invalid value", "at line 229,1"},
      {"one path node", "*SET_NODE\n3\n1003\n*WELD\n3, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n",
       "The weld path needs at least two nodes", "at line 231,1"},
      {"nothing but its own part", "*SET_NODE\n3\n46, 47, 48\n*WELD\n3, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n",
       "No weld section fits at this path node: its legs find no faces (give direction nodes); node ID=46",
       "at line 231,1"},
      {"path turning back", "*SET_NODE\n3\n1003, 1006, 1009, 1006\n*WELD\n3, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n",
       "The weld path turns back on itself", "at line 231,1"},
      {"three layers for four sides", "*WELD\n1, 1, 3, 3, 0.1, 0.0, 0, 0\n0, 0\n",
       "Fewer weld layers than stretches between the corners of the path", "at line 190,4", true},
      {"nothing near the path", "*NODE\n5001, 9.0, 9.0, 9.0\n5002, 9.0, 9.5, 9.0\n*SET_NODE\n3\n5001, 5002\n*WELD\n3, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n",
       "No exterior face lies near the weld path", "at line 234,1"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, joint(0, 0, c.pillar) + c.command + "*END\n");
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, c.message);
      expect_in(r.out, "*WELD " + c.where);
      EXPECT_FALSE(fs::exists(dir_ / "out" / "weld.k"));
    }
}

// weld.k never replaces an input of the run: a run that includes the weld
// deck of an earlier run from the output folder stops with 1172.
TEST_F(WeldRun, WeldDeckNeverReplacesARunInput) {
  const std::string deck = joint(0, 0) + "*WELD\n1, 1, 3, 0, 0.1, 0.0, 0, 0\n0, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    ASSERT_EQ(run_deck(route, deck + "*END\n").status, 0);
    const std::string before = out_file("weld.k");
    write("again.k", deck + "*PART\n\"weld\"\n3, 1\n*INCLUDE\nout/weld.k\n*END\n");
    const RunResult r = run_korvane(std::string(route.option) + " -i again.k -o out", dir_.string());
    EXPECT_EQ(r.status, 1);
    expect_in(r.out, "The generated file would replace an input of the run:");
    EXPECT_EQ(out_file("weld.k"), before);
  }
}

}  // namespace
