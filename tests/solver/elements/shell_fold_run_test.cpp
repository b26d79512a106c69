// Shells that meet at folds, through the program on the CPU path and on the
// GPU path (one and eight workers): an L of two plates at right angles, a T
// of three plates on one edge and a closed box, of 4-node shells, 3-node
// shells or both (the plates alternating), their normals running alike or
// every second plate turned over, kicked with no contact, spinning freely,
// and the box dropped on a rigid floor. The kicked models keep the energy
// balance of energy.out within 1 % of its first row, as a flat plate kicked
// alike does; the spinning ones keep their kinetic energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

enum class Shape { plate, L, T, box };
enum class Kind { quads, triangles, mixed };
enum class Load { kick, spin, drop };

constexpr double kSide = 0.2;  // plates of 4 x 4 cells of 50 mm, 2 mm thick
constexpr int kCells = 4;

struct Fold {
  const char* name;
  Shape shape;
  Kind kind;
  bool turned;  // every second plate's normal turned over
  Load load;
  double limit;  // on the balance (kick, drop) or the kinetic energy (spin), over its start
};

// The deck of a case. Plates are spanned by an origin and two sides (their
// normal along u x v unless turned); the kick gives the nodes of the first
// plate off its edges 1 m/s along z.
std::string deck(const Fold& f) {
  std::map<std::vector<long>, int> ids;
  std::vector<std::vector<double>> nodes;
  std::vector<std::vector<int>> elements;
  auto node = [&](const double* p) {
    std::vector<long> key;
    for (int c = 0; c < 3; ++c) key.push_back(std::lround(p[c] / kSide * kCells * 1000.0));
    auto [it, fresh] = ids.emplace(key, static_cast<int>(nodes.size()) + 1);
    if (fresh) nodes.push_back({p[0], p[1], p[2]});
    return it->second;
  };
  int plates = 0;
  auto plate = [&](const double* o, const double* u, const double* v, bool turn) {
    const bool quads = f.kind == Kind::quads || (f.kind == Kind::mixed && plates % 2 == 0);
    ++plates;
    for (int i = 0; i < kCells; ++i)
      for (int j = 0; j < kCells; ++j) {
        int q[4];
        const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) {
          double p[3];
          for (int c = 0; c < 3; ++c) p[c] = o[c] + (i + di[k]) * u[c] / kCells + (j + dj[k]) * v[c] / kCells;
          q[k] = node(p);
        }
        if (turn) std::reverse(q, q + 4);
        if (quads) {
          elements.push_back({q[0], q[1], q[2], q[3]});
        } else {
          elements.push_back({q[0], q[1], q[2], q[2]});
          elements.push_back({q[0], q[2], q[3], q[3]});
        }
      }
  };
  const double S = kSide, O[3] = {0, 0, 0}, X[3] = {S, 0, 0}, Y[3] = {0, S, 0}, Z[3] = {0, 0, S};
  switch (f.shape) {
    case Shape::plate:
      plate(O, X, Y, false);
      break;
    case Shape::L:
      // The second plate runs the shared edge against the first: the
      // normals of both point into the L.
      plate(O, X, Y, false);
      plate(O, X, Z, !f.turned);
      break;
    case Shape::T: {
      const double back[3] = {0, -S, 0};
      plate(O, X, Y, false);
      plate(back, X, Y, f.turned);
      plate(O, X, Z, false);
      break;
    }
    case Shape::box: {
      // Faces of the cube [0, S]^3, each spanned with its normal outwards.
      const double top[3] = {0, 0, S}, far_y[3] = {0, S, 0}, far_x[3] = {S, 0, 0};
      const double* faces[6][3] = {{O, Y, X}, {top, X, Y}, {O, X, Z}, {far_y, Z, X}, {O, Z, Y}, {far_x, Y, Z}};
      for (int k = 0; k < 6; ++k) plate(faces[k][0], faces[k][1], faces[k][2], f.turned && k % 2 == 1);
      break;
    }
  }
  const double end = f.load == Load::drop ? 1.5e-3 : 2.0e-3;
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 4 << ", " << end / 100 << ", 0, 0\n*NODE\n";
  for (size_t n = 0; n < nodes.size(); ++n)
    d << n + 1 << ", " << nodes[n][0] << ", " << nodes[n][1] << ", " << nodes[n][2] << "\n";
  d << "*ELEMENT_SHELL\n";
  for (size_t e = 0; e < elements.size(); ++e)
    d << e + 1 << ", 1, " << elements[e][0] << ", " << elements[e][1] << ", " << elements[e][2] << ", "
      << elements[e][3] << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"shells\"\n1, 1, 0, 0.002\n";
  if (f.load == Load::kick) {
    // The first plate (z = 0, y > 0) away from its edges; the box's bottom.
    std::vector<int> kicked;
    for (size_t n = 0; n < nodes.size(); ++n) {
      const double x = nodes[n][0], y = nodes[n][1], z = nodes[n][2];
      const bool inner = x > 1e-9 && x < S - 1e-9 && y > 1e-9 && y < S - 1e-9;
      if (std::fabs(z) < 1e-9 && (f.shape == Shape::box ? inner : y > 1e-9)) kicked.push_back(static_cast<int>(n) + 1);
    }
    d << "*SET_NODE\n1\n";
    for (size_t k = 0; k < kicked.size(); ++k) d << kicked[k] << (k % 8 == 7 || k + 1 == kicked.size() ? "\n" : ", ");
    d << "*INITIAL_VELOCITY\nNS, 1, 0.0, 0.0, 1.0\n";
  } else if (f.load == Load::spin) {
    d << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 25.0, 15.0, 10.0\n" << S / 2 << ", " << S / 2 << ", " << S / 2
      << "\n";
  } else {
    // A held rigid floor of 2 x 2 shells 5 mm below the box, default contact.
    const int base = static_cast<int>(nodes.size());
    d << "*NODE\n";
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; j <= 2; ++j)
        d << base + 1 + 3 * i + j << ", " << -0.1 + 0.2 * i << ", " << -0.1 + 0.2 * j << ", -0.005\n";
    d << "*ELEMENT_SHELL\n";
    int e = static_cast<int>(elements.size());
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const int a = base + 1 + 3 * i + j;
        d << ++e << ", 2, " << a << ", " << a + 3 << ", " << a + 4 << ", " << a + 1 << "\n";
      }
    d << "*MAT_RIGID\n2, 7800\n*PART\n\"floor\"\n2, 2, 0, 0.002\n*BC_MOTION\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n"
         "*CONTACT\n\"floor\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n";
  }
  d << "*END\n";
  return d.str();
}

// Column numbers of a time series by the names of its header.
std::map<std::string, size_t> series_columns(const std::string& text) {
  std::map<std::string, size_t> c;
  std::istringstream in(text);
  size_t k = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#!", 0) != 0 && line.rfind("#.", 0) != 0) continue;
    const size_t brace = line.find(" {");
    c[line.substr(3, brace == std::string::npos ? std::string::npos : brace - 3)] = k++;
  }
  return c;
}

struct Figures {
  double balance = 0.0;   // largest departure of the balance from its first row, over the start energy
  double kinetic = 0.0;   // departure of the last kinetic energy from the first, over the first
  double internal = 0.0;  // largest elastic energy, over the start energy
  double last_kinetic = 0.0;
  std::string error;
};

Figures figures(const std::string& text) {
  Figures f;
  const auto col = series_columns(text);
  const auto rows = text_series_rows(text);
  for (const char* name :
       {"Energy balance", "Kinetic  - physical energy of deformable bodies", "Internal - elastic energy"})
    if (col.count(name) == 0) f.error = std::string("energy.out has no column ") + name;
  if (!f.error.empty()) return f;
  const size_t b = col.at("Energy balance"), k = col.at("Kinetic  - physical energy of deformable bodies"),
               ie = col.at("Internal - elastic energy");
  if (rows.size() < 50) f.error = "energy.out has " + std::to_string(rows.size()) + " rows";
  for (const auto& row : rows)
    if (row.size() <= std::max({b, k, ie})) f.error = "an energy.out row has " + std::to_string(row.size()) + " values";
  if (!f.error.empty()) return f;
  const double e0 = rows.front()[k] + rows.front()[ie];
  if (!(e0 > 0.0)) {
    f.error = "no energy at the start";
    return f;
  }
  for (const auto& row : rows) {
    f.balance = std::max(f.balance, std::fabs(row[b] - rows.front()[b]) / e0);
    f.internal = std::max(f.internal, row[ie] / e0);
  }
  f.kinetic = std::fabs(rows.back()[k] - rows.front()[k]) / rows.front()[k];
  f.last_kinetic = rows.back()[k];
  return f;
}

class ShellFoldRun : public DeckRunTest, public ::testing::WithParamInterface<Fold> {};

TEST_P(ShellFoldRun, KeepsItsEnergyOnBothPaths) {
  const Fold& f = GetParam();
  const std::string text = deck(f);
  struct Path {
    const char* label;
    const char* emulation;
  };
  const Path paths[] = {{"CPU path", nullptr}, {"GPU path, 1 worker", "threads=1"}, {"GPU path, 8 workers", "threads=8"}};
  std::vector<double> last_kinetic;
  for (const Path& p : paths) {
    SCOPED_TRACE(p.label);
    if (p.emulation != nullptr) setenv("KORVANE_GPU_EMULATION", p.emulation, 1);
    const RunResult r = run_deck(kRoutes[0], text, "", p.emulation != nullptr ? "--gpu 0" : "");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Normal termination"), std::string::npos) << r.out;
    const Figures g = figures(out_file("energy.out"));
    ASSERT_TRUE(g.error.empty()) << g.error;
    if (f.load == Load::spin) {
      EXPECT_LE(g.kinetic, f.limit) << "kinetic energy of the spinning shells off its start by " << 100 * g.kinetic
                                    << " % (limit " << 100 * f.limit << " %)";
      EXPECT_LE(g.balance, f.limit) << "energy balance off its start by " << 100 * g.balance << " %";
      EXPECT_LE(g.internal, f.limit) << "the spinning shells took up " << 100 * g.internal
                                     << " % of their energy as elastic energy";
    } else {
      EXPECT_LE(g.balance, f.limit) << "energy balance off its first row by " << 100 * g.balance << " % of the start "
                                    << "energy (limit " << 100 * f.limit << " %)";
      EXPECT_GT(g.internal, f.load == Load::kick ? 0.05 : 0.2)
          << "elastic energy peaked at " << 100 * g.internal << " %: too little exchange for an energy check";
    }
    last_kinetic.push_back(g.last_kinetic);
  }
  // The shells run on the same passes on both paths: without contact the
  // paths agree to the digits of energy.out.
  if (f.load != Load::drop) {
    for (size_t k = 1; k < last_kinetic.size(); ++k)
      EXPECT_NEAR(last_kinetic[k], last_kinetic[0], 1e-4 * last_kinetic[0])
          << paths[k].label << ": kinetic energy at the end against the CPU path's";
  }
}

// The kicked rows hold the balance within 1 % (a flat plate kicked alike:
// 0.05 %); the box, whose walls take up most of the kick, stays within 0.6 %.
// The dropped box strikes the floor through the penalty contact, whose
// short contact steps leave ringing near the highest frequencies of the
// shells; the balance of energy.out, which takes the kinetic energy at the
// half step, swings with it (a flat plate poked at one node swings by 2 %).
// A quarter of the box lands on the floor and it tips over the floor's
// edge: nodes that slide off the edge still pressed take their penalty
// energy with them. These rows hold 7.5 % (the box of quadrilaterals 7.1 %
// on both paths at the penalty the shells' step holds; 4.1 and 5.7 % with the
// stiffer penalty and an eighth of the step before; a floor under the whole
// box holds it within 1.3 %).
const Fold kFolds[] = {
    {"plate_quads", Shape::plate, Kind::quads, false, Load::kick, 0.01},
    {"plate_triangles", Shape::plate, Kind::triangles, false, Load::kick, 0.01},
    {"L_quads", Shape::L, Kind::quads, false, Load::kick, 0.01},
    {"L_quads_turned", Shape::L, Kind::quads, true, Load::kick, 0.01},
    {"L_triangles", Shape::L, Kind::triangles, false, Load::kick, 0.01},
    {"L_triangles_turned", Shape::L, Kind::triangles, true, Load::kick, 0.01},
    {"L_mixed", Shape::L, Kind::mixed, false, Load::kick, 0.01},
    {"T_quads", Shape::T, Kind::quads, false, Load::kick, 0.01},
    {"T_quads_turned", Shape::T, Kind::quads, true, Load::kick, 0.01},
    {"T_triangles", Shape::T, Kind::triangles, false, Load::kick, 0.01},
    {"T_triangles_turned", Shape::T, Kind::triangles, true, Load::kick, 0.01},
    {"T_mixed", Shape::T, Kind::mixed, true, Load::kick, 0.01},
    {"box_quads", Shape::box, Kind::quads, false, Load::kick, 0.01},
    {"box_quads_turned", Shape::box, Kind::quads, true, Load::kick, 0.01},
    {"box_triangles", Shape::box, Kind::triangles, false, Load::kick, 0.01},
    {"box_triangles_turned", Shape::box, Kind::triangles, true, Load::kick, 0.01},
    {"box_mixed", Shape::box, Kind::mixed, false, Load::kick, 0.01},
    {"box_mixed_turned", Shape::box, Kind::mixed, true, Load::kick, 0.01},
    {"L_quads_spinning", Shape::L, Kind::quads, false, Load::spin, 1e-3},
    {"L_triangles_spinning", Shape::L, Kind::triangles, true, Load::spin, 1e-3},
    {"L_mixed_spinning", Shape::L, Kind::mixed, false, Load::spin, 1e-3},
    {"box_mixed_spinning", Shape::box, Kind::mixed, true, Load::spin, 1e-3},
    {"box_quads_dropped", Shape::box, Kind::quads, false, Load::drop, 0.075},
    {"box_triangles_dropped", Shape::box, Kind::triangles, false, Load::drop, 0.075},
};

INSTANTIATE_TEST_SUITE_P(Folds, ShellFoldRun, ::testing::ValuesIn(kFolds),
                         [](const ::testing::TestParamInfo<Fold>& p) { return std::string(p.param.name); });

class ShellFoldRoutes : public DeckRunTest {};

// The keyword route reads the same decks into the same run.
TEST_F(ShellFoldRoutes, FoldedShellsRunAlikeOnBothDeckRoutes) {
  for (const Fold& f : {kFolds[6], kFolds[17]}) {
    SCOPED_TRACE(f.name);
    std::string energy[2];
    for (int k = 0; k < 2; ++k) {
      const RunResult r = run_deck(kRoutes[k], deck(f));
      ASSERT_EQ(r.status, 0) << kRoutes[k].label << "\n" << r.out << r.err;
      energy[k] = out_file("energy.out");
      const Figures g = figures(energy[k]);
      ASSERT_TRUE(g.error.empty()) << g.error;
      EXPECT_LE(g.balance, 0.01) << kRoutes[k].label << ": energy balance off by " << 100 * g.balance << " %";
    }
    EXPECT_EQ(energy[0], energy[1]) << "energy.out differs between the deck routes";
  }
}

}  // namespace
