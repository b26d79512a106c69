// *TRIM_HOLE through the binary: a steel plate of 20 x 20 x 2 hexahedra of
// 1 mm gets a hole of 7.2 mm through its centre at set-up. The nodes within
// the hole's radius (3.6 mm) leave with every element holding one; the other
// nodes of those elements move radially onto the hole's cylinder, so the
// hole is a polygon inscribed in the circle of the card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kPlate = std::string(KORVANE_TEST_DECKS) + "/trim/hole_plate.k";
constexpr int kN = 20;
constexpr double kH = 1e-3, kR = 3.6e-3, kT = 2e-3, kC = 10e-3, kRho = 7800.0, kOmega = 2000.0;
const double kPi = std::acos(-1.0);

int node_id(int i, int j, int k) { return 1 + i + (kN + 1) * (j + (kN + 1) * k); }

std::string with(const std::string& deck, const std::string& from, const std::string& to) {
  std::string d = deck;
  const size_t at = d.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

std::vector<double> frame_coordinates(const std::filesystem::path& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  const auto f = zel_reader::read((folder / name).string(), false);
  const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
  return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
}

// The plate's elements by their node ids: hexahedra, or each hexahedron
// split into six tetrahedra around its diagonal from corner 1 to corner 7
// (ordered to a positive volume).
std::vector<std::vector<int>> plate_elements(bool tetrahedra) {
  std::vector<std::vector<int>> out;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const std::vector<int> c = {node_id(i, j, k),     node_id(i + 1, j, k),     node_id(i + 1, j + 1, k),     node_id(i, j + 1, k),
                                    node_id(i, j, k + 1), node_id(i + 1, j, k + 1), node_id(i + 1, j + 1, k + 1), node_id(i, j + 1, k + 1)};
        if (!tetrahedra) {
          out.push_back(c);
          continue;
        }
        static constexpr int kTets[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
        for (const auto& t : kTets) {
          std::vector<int> e = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
          auto at = [&](int n, int d) { return d == 0 ? ((n - 1) % (kN + 1)) * kH : d == 1 ? (((n - 1) / (kN + 1)) % (kN + 1)) * kH : ((n - 1) / ((kN + 1) * (kN + 1))) * kH; };
          double a[3] = {}, b[3] = {}, q[3] = {};
          for (int d = 0; d < 3; ++d) {
            a[d] = at(e[1], d) - at(e[0], d);
            b[d] = at(e[2], d) - at(e[0], d);
            q[d] = at(e[3], d) - at(e[0], d);
          }
          const double v = a[0] * (b[1] * q[2] - b[2] * q[1]) - a[1] * (b[0] * q[2] - b[2] * q[0]) + a[2] * (b[0] * q[1] - b[1] * q[0]);
          if (v < 0.0) std::swap(e[1], e[2]);
          out.push_back(e);
        }
      }
  return out;
}

std::string element_cards(const std::vector<std::vector<int>>& elements) {
  std::string out = elements.front().size() == 4 ? "*ELEMENT_LTET\n" : "*ELEMENT_SOLID\n";
  for (size_t e = 0; e < elements.size(); ++e) {
    out += std::to_string(e + 1) + ", 1";
    for (int n : elements[e]) out += ", " + std::to_string(n);
    out += "\n";
  }
  return out;
}

// Where the hole's rule puts every node of the plate: the nodes within the
// radius stay (they belong to no element any more), the other nodes of the
// elements that held one of them go radially onto the circle, the rest stay;
// a tetrahedron left with all its nodes on the circle goes too.
struct Expected {
  std::vector<double> x;
  std::set<int> moved, freed;
  int kept = 0;  // elements
};
Expected expected_nodes(const std::vector<std::vector<int>>& elements) {
  Expected e;
  e.x.resize(3 * static_cast<size_t>(node_id(kN, kN, 2)));
  std::vector<int> inside(e.x.size() / 3 + 1, 0);
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= kN; ++j)
      for (int i = 0; i <= kN; ++i) {
        double* p = &e.x[3 * static_cast<size_t>(node_id(i, j, k) - 1)];
        p[0] = i * kH;
        p[1] = j * kH;
        p[2] = k * kH;
        inside[static_cast<size_t>(node_id(i, j, k))] = std::hypot(i - 10.0, j - 10.0) <= kR / kH;
      }
  std::vector<char> gone(elements.size(), 0);
  for (size_t k = 0; k < elements.size(); ++k) {
    bool any = false;
    for (int n : elements[k]) any = any || inside[static_cast<size_t>(n)];
    if (!any) continue;
    gone[k] = 1;
    for (int n : elements[k]) (inside[static_cast<size_t>(n)] ? e.freed : e.moved).insert(n);
  }
  for (size_t k = 0; k < elements.size(); ++k) {
    bool all = elements[k].size() == 4;
    for (int n : elements[k]) all = all && e.moved.count(n) > 0;
    if (!gone[k] && !all) ++e.kept;
  }
  for (int n : e.moved) {
    double* p = &e.x[3 * static_cast<size_t>(n - 1)];
    const double dx = p[0] - kC, dy = p[1] - kC, r = std::hypot(dx, dy);
    p[0] = kC + kR * dx / r;
    p[1] = kC + kR * dy / r;
  }
  return e;
}

// The deck's nodes (and the hole's row) turned by the rotation Q.
std::string rotated(const std::string& deck, const double Q[3][3], const std::string& row, const std::string& turned_row) {
  std::istringstream in(deck);
  std::string line, out;
  bool nodes = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') nodes = line == "*NODE";
    if (nodes && !line.empty() && line[0] != '*') {
      int id = 0;
      double x[3] = {};
      if (std::sscanf(line.c_str(), "%d, %lf, %lf, %lf", &id, &x[0], &x[1], &x[2]) == 4) {
        char buf[128];
        double y[3];
        for (int r = 0; r < 3; ++r) y[r] = Q[r][0] * x[0] + Q[r][1] * x[1] + Q[r][2] * x[2];
        std::snprintf(buf, sizeof buf, "%d, %.17g, %.17g, %.17g", id, y[0], y[1], y[2]);
        line = buf;
      }
    }
    out += line + "\n";
  }
  return with(out, row, turned_row);
}

}  // namespace

// The hole drilled against the top face's normal (a row with the position
// only) and along the axis a seven-column row gives from the bottom face
// agree: 696 of the 800 hexahedra stay (16 of them as prisms, the hexahedra
// left with one edge off the circle), every node lands where the rule puts
// it (those off the hole's elements unmoved, the others on the circle to
// 1e-12), the hole's area is that of the inscribed polygon (98.8 % of the
// circle's), the mass is the density times the volume left, and the
// spinning plate keeps its kinetic energy, that of the closed form for a
// square with a round hole within 1 %, and its balance in energy.out. The
// plate of tetrahedra loses the tetrahedra its nodes within the radius hold
// and those left with all four nodes on the circle.
TEST_F(DeckRunTest, HoleDrilledThroughASpinningPlate) {
  const std::string plate = read_file_text(kPlate);
  const std::string from_below = with(plate, "3, 3, 0\n0.010, 0.010, 0.002", "3, 7, 0\n1, 0.010, 0.010, 0.0, 0.0, 0.0, 2.0");
  const size_t cards = plate.find("*ELEMENT_SOLID\n"), end = plate.find("*MAT_ELASTIC");
  ASSERT_NE(end, std::string::npos);
  const std::string tets = plate.substr(0, cards) + element_cards(plate_elements(true)) + plate.substr(end);
  struct Case {
    const std::string* deck;
    const char* label;
    bool tetrahedra;
  } cases[] = {{&plate, "against the normal", false}, {&from_below, "along the axis", false}, {&tets, "tetrahedra", true}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      const std::string& deck = *c.deck;
      const Expected want = expected_nodes(plate_elements(c.tetrahedra));
      ASSERT_FALSE(want.moved.empty());
      SCOPED_TRACE(std::string(route.label) + ", " + c.label);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ TRIM HOLES ]");
      expect_in(info, "  Number of holes             1\n");
      expect_in(info, "  Number of elements          " + std::to_string(want.kept) + "\n");
      const auto x = frame_coordinates(dir_ / "out", 0);
      ASSERT_EQ(x.size(), want.x.size());
      for (size_t n = 1; n <= x.size() / 3; ++n)
        for (int d = 0; d < 3; ++d)
          ASSERT_NEAR(x[3 * (n - 1) + d], want.x[3 * (n - 1) + d], 1e-12) << "node " << n << (want.moved.count(static_cast<int>(n)) ? " (on the hole)" : "");
      const auto parts = text_series_rows(out_file("part.out"));
      ASSERT_FALSE(parts.empty());
      const double volume = parts.front()[2], hole = (kN * kN * kH * kH * kT - volume) / kT;
      EXPECT_LT(hole, kPi * kR * kR);
      EXPECT_GT(hole, 0.97 * kPi * kR * kR);
      for (const auto& row : parts) EXPECT_NEAR(row[3], kRho * volume, 5e-6 * row[3]) << "mass at " << row[0];
      // Kinetic energy of the spin: 0.5 w^2 rho t (a^4/6 - pi R^4/2) for the square of side a.
      const double a = kN * kH;
      const double ke = 0.5 * kOmega * kOmega * kRho * kT * (a * a * a * a / 6.0 - kPi * kR * kR * kR * kR / 2.0);
      const auto e = text_series_rows(out_file("energy.out"));
      ASSERT_GT(e.size(), 10u);
      const double ke0 = e.front()[7];
      EXPECT_NEAR(ke0, ke, 0.01 * ke);
      for (const auto& row : e) {
        EXPECT_NEAR(row.back(), e.front().back(), 1e-6 * ke0) << "balance at " << row[0];
        EXPECT_LT(row[1], 1e-3 * ke0) << "elastic energy at " << row[0];
      }
    }
}

// The plate and its hole turned as a whole (about an axis tilted to all
// three axes): every node lands where the turned rule puts it, and the
// volume left is the same.
TEST_F(DeckRunTest, HoleDrilledIntoATurnedPlateTurnsWithIt) {
  const double c = std::cos(0.7), s = std::sin(0.7), u[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  double Q[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double cross = (i == 0 ? (j == 1 ? -u[2] : j == 2 ? u[1] : 0.0)
                            : i == 1 ? (j == 0 ? u[2] : j == 2 ? -u[0] : 0.0)
                                     : (j == 0 ? -u[1] : j == 1 ? u[0] : 0.0));
      Q[i][j] = (i == j ? c : 0.0) + (1.0 - c) * u[i] * u[j] + s * cross;
    }
  const double P[3] = {kC, kC, kT};
  char row[160];
  std::snprintf(row, sizeof row, "%.17g, %.17g, %.17g", Q[0][0] * P[0] + Q[0][1] * P[1] + Q[0][2] * P[2],
                Q[1][0] * P[0] + Q[1][1] * P[1] + Q[1][2] * P[2], Q[2][0] * P[0] + Q[2][1] * P[1] + Q[2][2] * P[2]);
  const std::string plate = with(read_file_text(kPlate), "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 2000.0\n0.010, 0.010, 0.001, 0.0, 0.0, 0.0\n", "");
  const Expected want = expected_nodes(plate_elements(false));
  const RunResult flat = run_deck(kRoutes[1], plate);
  ASSERT_EQ(flat.status, 0) << flat.out;
  const double volume = text_series_rows(out_file("part.out")).front()[2];
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, rotated(plate, Q, "0.010, 0.010, 0.002", row));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto x = frame_coordinates(dir_ / "out", 0);
    ASSERT_EQ(x.size(), want.x.size());
    for (size_t n = 1; n <= x.size() / 3; ++n) {
      const double* p = &want.x[3 * (n - 1)];
      for (int d = 0; d < 3; ++d)
        ASSERT_NEAR(x[3 * (n - 1) + d], Q[d][0] * p[0] + Q[d][1] * p[1] + Q[d][2] * p[2], 1e-12) << "node " << n;
    }
    EXPECT_NEAR(text_series_rows(out_file("part.out")).front()[2], volume, 2e-6 * volume);
  }
}

// Faulty commands stop at their field, on both routes.
TEST_F(DeckRunTest, HoleRefusesFaultyCommands) {
  const std::string plate = read_file_text(kPlate);
  const std::string card = "1\nP, 1, 3, 0.0072, 0.002, 0.0, 0";
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"1\nP, 1, 3,", "1\nP, 1, 4,", "Invalid table ID"},
      {"0.0072, 0.002,", "0.0, 0.002,", "Value must be larger than 0"},
      {"0.0072, 0.002,", "0.0072, 0.0,", "Value must be larger than 0"},
      {"1\nP, 1, 3,", "1\nPS, 1, 3,", "Invalid part set ID"},
      {"1\nP, 1, 3,", "1\nP, 2, 3,", "Invalid part ID"},
      {"1\nP, 1, 3,", "1\nNS, 1, 3,", "Invalid entity type"},
      {"3, 3, 0\n0.010, 0.010, 0.002", "3, 5, 0\n0.010, 0.010, 0.002, 0.0, 0.0", "A hole table holds 3 or 4 columns"},
      {"3, 3, 0\n0.010, 0.010, 0.002", "3, 3, 0\n0.010, 0.010, 0.002\n0.012, 0.010, 0.002", "Intersecting holes"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.to);
      const RunResult r = run_deck(route, with(plate, c.from, c.to));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, "TRIM_HOLE");
    }
  // The keyword route's eighth value of the line holds the command's
  // include: a value written there has no effect, and the route warns of it.
  const std::string eighth = with(plate, card, card + ", 3");
  expect_unused_field_taken(run_deck(kRoutes[1], eighth, "", "m=4"), deck_line_of(eighth, "P, 1, 3, 0.0072"), 8);
}

// A hole table left at its default column count (16) holds the holes in
// as many columns as its rows write: the position alone, an id and the
// position, or the position and the axis drill the hole the table of that
// count drills (the same frame), on both routes.
TEST_F(DeckRunTest, HoleTableOfTheDefaultColumnCountReadsTheColumnsItsRowsWrite) {
  const std::string plate = read_file_text(kPlate);
  const struct {
    const char* columns;
    const char* row;
  } cases[] = {{"3", "0.010, 0.010, 0.002"}, {"4", "17, 0.010, 0.010, 0.002"}, {"6", "0.010, 0.010, 0.002, 0.0, 0.0, -1.0"}};
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.row);
      const RunResult given = run_deck(route, with(plate, "3, 3, 0\n0.010, 0.010, 0.002", std::string("3, ") + c.columns + ", 0\n" + c.row));
      ASSERT_EQ(given.status, 0) << given.out;
      const std::vector<double> drilled = frame_coordinates(dir_ / "out", 0);
      ASSERT_FALSE(drilled.empty());
      for (const char* count : {"0", ""}) {
        const RunResult left = run_deck(route, with(plate, "3, 3, 0\n0.010, 0.010, 0.002", std::string("3, ") + count + ", 0\n" + c.row));
        ASSERT_EQ(left.status, 0) << "column count \"" << count << "\"\n" << left.out;
        EXPECT_EQ(frame_coordinates(dir_ / "out", 0), drilled) << "column count \"" << count << "\"";
      }
    }
}

// A hole drilled at a slant (the axis tilted by 27 degrees from the plate's
// normal) in each relocation mode: every moved node lies on the cylinder;
// mode 1 takes the nodes of the top and bottom faces radially onto it and
// back along the axis onto the face they left, so all of them stay in their
// planes; mode 0 slides them within the face onto the cylinder where the
// line of sliding meets it (the others go radially), mode 2 moves them all
// radially, off the planes.
TEST_F(DeckRunTest, SlantedHoleKeepsItsSurfaceNodesInTheFaces) {
  const std::string plate = read_file_text(kPlate);
  const double d[3] = {0.0, 0.5 / std::sqrt(1.25), -1.0 / std::sqrt(1.25)};
  int off_plane[3] = {0, 0, 0};
  for (const int mode : {0, 1, 2}) {
    const std::string deck = with(with(plate, "3, 3, 0\n0.010, 0.010, 0.002", "3, 6, 0\n0.010, 0.010, 0.002, 0.0, 0.5, -1.0"),
                                  "0.0072, 0.002, 0.0, 0", "0.0072, 0.003, 0.0, " + std::to_string(mode));
    SCOPED_TRACE("relocation mode " + std::to_string(mode));
    const RunResult r = run_deck(kRoutes[mode == 1 ? 0 : 1], deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto x = frame_coordinates(dir_ / "out", 0);
    ASSERT_EQ(x.size(), 3u * node_id(kN, kN, 2));
    int on = 0;
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) {
          const double* p = &x[3 * static_cast<size_t>(node_id(i, j, k) - 1)];
          if (std::abs(p[0] - i * kH) + std::abs(p[1] - j * kH) + std::abs(p[2] - k * kH) < 1e-15) continue;
          const double v[3] = {p[0] - kC, p[1] - kC, p[2] - kT}, a = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
          EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - a * a), kR, 1e-12) << "node " << node_id(i, j, k);
          ++on;
          if (k != 1 && std::abs(p[2] - k * kH) > 1e-12) ++off_plane[mode];
        }
    EXPECT_GT(on, 40);
  }
  EXPECT_EQ(off_plane[1], 0);
  EXPECT_GT(off_plane[2], 20);
  EXPECT_LT(off_plane[0], off_plane[2] / 2);
}

// Raised to quadratic order after the drilling, the faces lining the hole
// take their edge and centre nodes onto the cylinder: no node is left on a
// chord between the circle and the hole's polygon, and the hole's area (from
// the volume the curved elements hold) comes to within 0.3 % of the circle's.
TEST_F(DeckRunTest, QuadraticFacesLiningAHoleLieOnIt) {
  const std::string deck = with(read_file_text(kPlate), "*END", "*CHANGE_P-ORDER\nP, 1, 2\n*END");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto x = frame_coordinates(dir_ / "out", 0);
    ASSERT_GT(x.size(), 3u * node_id(kN, kN, 2));
    int on = 0;
    for (size_t n = 0; n < x.size() / 3; ++n) {
      const double rho = std::hypot(x[3 * n] - kC, x[3 * n + 1] - kC);
      if (std::abs(rho - kR) < 1e-12) ++on;
      else EXPECT_FALSE(rho > 0.9 * kR && rho < kR) << "node " << n + 1 << " at " << rho;
    }
    EXPECT_GT(on, 200);
    const double volume = text_series_rows(out_file("part.out")).front()[2], hole = (kN * kN * kH * kH * kT - volume) / kT;
    EXPECT_NEAR(hole, kPi * kR * kR, 3e-3 * kPi * kR * kR);
    const auto e = text_series_rows(out_file("energy.out"));
    for (const auto& row : e) EXPECT_NEAR(row.back(), e.front().back(), 1e-6 * e.front()[7]) << "balance at " << row[0];
  }
}

// The drilled plate (with the prisms the drilling made) spins alike on the
// GPU path (emulated device): the CPU path's volumes, masses and energies,
// and the same bits on 1 and 8 worker threads.
TEST_F(DeckRunTest, DrilledPlateAgreesOnTheGpuPath) {
  write("plate.k", read_file_text(kPlate));
  auto run = [&](const char* folder, const char* emulation) {
    std::filesystem::remove_all(dir_ / folder);
    std::filesystem::create_directories(dir_ / folder);
    const RunResult r = run_korvane_path(std::string("-i plate.k -o ") + folder, dir_.string(), emulation);
    EXPECT_EQ(r.status, 0) << folder << "\n" << r.out;
  };
  run("cpu", nullptr);
  run("gpu1", "devices=1;threads=1");
  run("gpu8", "devices=1;threads=8");
  auto file = [&](const char* folder, const char* name) { return read_file_text((dir_ / folder / name).string()); };
  const auto c = text_series_rows(file("cpu", "part.out")), g = text_series_rows(file("gpu1", "part.out"));
  ASSERT_EQ(c.size(), g.size());
  ASSERT_FALSE(c.empty());
  for (size_t k = 0; k < c.size(); ++k)
    for (size_t j = 0; j < 7 && j < c[k].size(); ++j)
      EXPECT_NEAR(g[k][j], c[k][j], 1e-5 * std::max(1e-3, std::abs(c[k][j]))) << "row " << k << " column " << j;
  const auto ec = text_series_rows(file("cpu", "energy.out")), eg = text_series_rows(file("gpu1", "energy.out"));
  ASSERT_EQ(ec.size(), eg.size());
  for (size_t k = 0; k < ec.size(); ++k) {
    EXPECT_NEAR(eg[k][7], ec[k][7], 1e-6 * ec[0][7]) << "kinetic energy, row " << k;
    EXPECT_NEAR(eg[k].back(), ec[k].back(), 1e-6 * ec[0].back()) << "balance, row " << k;
  }
  const std::string frame = file("gpu1", "korvane_0002.zel");
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame, file("gpu8", "korvane_0002.zel"));
  EXPECT_EQ(file("gpu1", "energy.out"), file("gpu8", "energy.out"));
}
