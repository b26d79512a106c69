// Shells that meet at folds, through the program on the CPU path and on the
// GPU path (one worker, and eight for the mixed models): an L of two plates
// at right angles, a fold of 135 degrees, a T of three plates on one edge and
// a closed box, of 4-node shells, 3-node shells or both (the plates
// alternating), their normals running alike or every second plate turned
// over. Aluminium plates 1.5 mm thick of 10 mm elements, kicked at 4 m/s
// across the first plate with its fold edges (which drives the plates beyond
// in their own plane, the fastest motion the mesh has), poked at one node,
// spinning freely, and the box (of 20 mm elements) dropped on a rigid floor.
// The kicked and poked models keep the energy balance of energy.out within
// 0.5 % of their start energy at every row; the spinning ones keep their
// kinetic energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

enum class Shape { plate, L, fold135, T, box };
enum class Kind { quads, triangles, mixed };
enum class Load { kick, poke, spin, drop };

constexpr double kSide = 0.1;  // plates of 10 x 10 cells of 10 mm, 1.5 mm thick
constexpr int kFine = 10, kCoarse = 5;  // cells along a plate's side; the dropped box's coarser
constexpr double kPi = 3.14159265358979323846;

struct Fold {
  const char* name;
  Shape shape;
  Kind kind;
  bool turned;  // every second plate's normal turned over
  Load load;
  double limit;  // on the balance (kick, poke, drop) or the kinetic energy (spin), over its start
};

// The deck of a case. Plates are spanned by an origin and two sides (their
// normal along u x v unless turned).
std::string deck(const Fold& f) {
  const int kCells = f.load == Load::drop ? kCoarse : kFine;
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
        } else if ((i + j) % 2 == 0) {
          elements.push_back({q[0], q[1], q[2], q[2]});
          elements.push_back({q[0], q[2], q[3], q[3]});
        } else {
          elements.push_back({q[0], q[1], q[3], q[3]});
          elements.push_back({q[1], q[2], q[3], q[3]});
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
    case Shape::fold135: {
      const double W[3] = {0, S * std::cos(0.75 * kPi), S * std::sin(0.75 * kPi)};
      plate(O, X, Y, false);
      plate(O, X, W, !f.turned);
      break;
    }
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
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 4 << ", " << end / 200 << ", 0, 0\n*NODE\n";
  for (size_t n = 0; n < nodes.size(); ++n)
    d << n + 1 << ", " << nodes[n][0] << ", " << nodes[n][1] << ", " << nodes[n][2] << "\n";
  d << "*ELEMENT_SHELL\n";
  for (size_t e = 0; e < elements.size(); ++e)
    d << e + 1 << ", 1, " << elements[e][0] << ", " << elements[e][1] << ", " << elements[e][2] << ", "
      << elements[e][3] << "\n";
  d << "*MAT_ELASTIC\n1, 2700.0, 70.0e9, 0.33\n*PART\n\"shells\"\n1, 1, 0, 0.0015\n";
  if (f.load == Load::kick) {
    // The first plate (z = 0, y >= 0) with its edges: the box's bottom. A
    // plate alone keeps its edge at y = 0 at rest.
    const double from = f.shape == Shape::plate ? 1e-9 : -1e-9;
    std::vector<int> kicked;
    for (size_t n = 0; n < nodes.size(); ++n)
      if (std::fabs(nodes[n][2]) < 1e-9 && nodes[n][1] > from) kicked.push_back(static_cast<int>(n) + 1);
    d << "*SET_NODE\n1\n";
    for (size_t k = 0; k < kicked.size(); ++k) d << kicked[k] << (k % 8 == 7 || k + 1 == kicked.size() ? "\n" : ", ");
    d << "*INITIAL_VELOCITY\nNS, 1, 0.0, 0.0, 4.0\n";
  } else if (f.load == Load::poke) {
    // The node at (40, 50) mm of the first plate.
    const double at[3] = {0.4 * S, 0.5 * S, 0.0};
    d << "*INITIAL_VELOCITY\nN, " << node(at) << ", 0.0, 0.0, 4.0\n";
  } else if (f.load == Load::spin) {
    d << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 25.0, 15.0, 10.0\n" << S / 2 << ", " << S / 2 << ", " << S / 2
      << "\n";
  } else {
    // A held rigid floor of 2 x 2 shells 5 mm below the box and wider than
    // it, default contact.
    const int base = static_cast<int>(nodes.size());
    d << "*NODE\n";
    for (int i = 0; i <= 2; ++i)
      for (int j = 0; j <= 2; ++j)
        d << base + 1 + 3 * i + j << ", " << -0.5 * S + S * i << ", " << -0.5 * S + S * j << ", -0.005\n";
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

struct Figures {
  double balance = 0.0;   // largest departure of the balance from its first row, over the start energy
  double at = 0.0;        // time of that row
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
    const double off = std::fabs(row[b] - rows.front()[b]) / e0;
    if (off > f.balance) f.balance = off, f.at = row[0];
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
  // Eight workers give the bits of one (the mixed models show it).
  const Path paths[] = {{"CPU path", nullptr}, {"GPU path, 1 worker", "threads=1"}, {"GPU path, 8 workers", "threads=8"}};
  const bool mixed = f.kind == Kind::mixed;
  std::vector<double> last_kinetic;
  for (const Path& p : paths) {
    if (!mixed && p.emulation != nullptr && std::string(p.emulation) == "threads=8") continue;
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
                                    << "energy at t = " << g.at << " s (limit " << 100 * f.limit << " %)";
      // A flat plate kicked off one edge mostly moves on: a few per cent.
      const double exchange = f.load == Load::drop ? 0.2 : f.shape == Shape::plate && f.load == Load::kick ? 0.02 : 0.05;
      EXPECT_GT(g.internal, exchange)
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

// The kicked and poked rows hold the balance within 0.5 % of the start
// energy at every row (the figures are near 0.02 %). A shell's strains
// taken on the configuration at the end of the step, in its frame there, gave
// the L 3.4 %, the T 3.6 %, the box 14 % in these 2 ms (every fold turning
// its elements against their stresses), and kinetic energies of the half
// step before each row read the plates' membrane waves a few per cent high.
// The dropped box strikes the floor through the penalty contact, whose short
// contact steps leave ringing near the highest frequencies of the shells.
const Fold kFolds[] = {
    {"plate_quads", Shape::plate, Kind::quads, false, Load::kick, 0.005},
    {"plate_triangles", Shape::plate, Kind::triangles, false, Load::kick, 0.005},
    {"plate_quads_poked", Shape::plate, Kind::quads, false, Load::poke, 0.005},
    {"plate_triangles_poked", Shape::plate, Kind::triangles, false, Load::poke, 0.005},
    {"L_quads", Shape::L, Kind::quads, false, Load::kick, 0.005},
    {"L_quads_turned", Shape::L, Kind::quads, true, Load::kick, 0.005},
    {"L_triangles", Shape::L, Kind::triangles, false, Load::kick, 0.005},
    {"L_triangles_turned", Shape::L, Kind::triangles, true, Load::kick, 0.005},
    {"L_mixed", Shape::L, Kind::mixed, false, Load::kick, 0.005},
    {"fold135_quads", Shape::fold135, Kind::quads, false, Load::kick, 0.005},
    {"fold135_triangles", Shape::fold135, Kind::triangles, true, Load::kick, 0.005},
    {"T_quads", Shape::T, Kind::quads, false, Load::kick, 0.005},
    {"T_quads_turned", Shape::T, Kind::quads, true, Load::kick, 0.005},
    {"T_triangles", Shape::T, Kind::triangles, false, Load::kick, 0.005},
    {"T_triangles_turned", Shape::T, Kind::triangles, true, Load::kick, 0.005},
    {"T_mixed", Shape::T, Kind::mixed, true, Load::kick, 0.005},
    {"box_quads", Shape::box, Kind::quads, false, Load::kick, 0.005},
    {"box_quads_turned", Shape::box, Kind::quads, true, Load::kick, 0.005},
    {"box_triangles", Shape::box, Kind::triangles, false, Load::kick, 0.005},
    {"box_triangles_turned", Shape::box, Kind::triangles, true, Load::kick, 0.005},
    {"box_mixed", Shape::box, Kind::mixed, false, Load::kick, 0.005},
    {"box_mixed_turned", Shape::box, Kind::mixed, true, Load::kick, 0.005},
    {"L_quads_spinning", Shape::L, Kind::quads, false, Load::spin, 1e-3},
    {"L_triangles_spinning", Shape::L, Kind::triangles, true, Load::spin, 1e-3},
    {"L_mixed_spinning", Shape::L, Kind::mixed, false, Load::spin, 1e-3},
    {"box_mixed_spinning", Shape::box, Kind::mixed, true, Load::spin, 1e-3},
    {"box_quads_dropped", Shape::box, Kind::quads, false, Load::drop, 0.06},
    {"box_triangles_dropped", Shape::box, Kind::triangles, false, Load::drop, 0.06},
};

INSTANTIATE_TEST_SUITE_P(Folds, ShellFoldRun, ::testing::ValuesIn(kFolds),
                         [](const ::testing::TestParamInfo<Fold>& p) { return std::string(p.param.name); });

class ShellFoldRoutes : public DeckRunTest {};

// The keyword route reads the same decks into the same run.
TEST_F(ShellFoldRoutes, FoldedShellsRunAlikeOnBothDeckRoutes) {
  for (const Fold& f : {kFolds[8], kFolds[21]}) {
    SCOPED_TRACE(f.name);
    std::string energy[2];
    for (int k = 0; k < 2; ++k) {
      const RunResult r = run_deck(kRoutes[k], deck(f));
      ASSERT_EQ(r.status, 0) << kRoutes[k].label << "\n" << r.out << r.err;
      energy[k] = out_file("energy.out");
      const Figures g = figures(energy[k]);
      ASSERT_TRUE(g.error.empty()) << g.error;
      EXPECT_LE(g.balance, 0.005) << kRoutes[k].label << ": energy balance off by " << 100 * g.balance << " %";
    }
    EXPECT_EQ(energy[0], energy[1]) << "energy.out differs between the deck routes";
  }
}

}  // namespace

// A corner of a square steel tube crushed in its own plane as a fold closes
// over it: nine 4-node shells around the corner, at the positions the crash
// tube of benchmarks/shell_tube_run.py reaches at 5.84 ms of its crush (50 mm
// tube, 1.5 mm wall, 5 mm shells, default settings), taken as a new
// stress-free elastic model and kicked at the corner node at 1 m/s. At one
// in-plane point of the middle shell the two edges it lies on and the
// element's warping nearly fail to determine a curvature (the inverse of
// their map is over a hundred times its element's other points'), which gave
// that point a bending stiffness far beyond what the step allows for: the
// patch blew up within 2 microseconds (an energy of 1e5 J from 1e-4 J, six
// shells eroded, status 1), as the corner of the tube did. The balance of the
// patch swings within about 2 % of its energy and keeps no drift.
class ShellCrushedCorner : public DeckRunTest {};

TEST_F(ShellCrushedCorner, KickedAtItsCornerNodeKeepsItsEnergyOnBothPaths) {
  static const double kNodes[16][3] = {
      {-0.026334804, -0.026696304, 0.13435944}, {-0.025226351, -0.025187592, 0.13764404},
      {-0.023676718, -0.019476583, 0.13370558}, {-0.027765599, -0.019859486, 0.13570661},
      {-0.023432491, -0.014142988, 0.13424874}, {-0.02802507, -0.014713833, 0.13602016},
      {-0.025367263, -0.022460157, 0.13879306}, {-0.021577153, -0.018668358, 0.13724223},
      {-0.018866768, -0.014232996, 0.13644237}, {-0.026243838, -0.020148728, 0.1403961},
      {-0.022660954, -0.015881974, 0.140545},   {-0.017594227, -0.014139312, 0.14125586},
      {-0.020434035, -0.028900186, 0.13529782}, {-0.020320932, -0.024343786, 0.13597728},
      {-0.020505552, -0.020392703, 0.13816151}, {-0.020612238, -0.016991647, 0.14019654}};
  static const int kShells[9][4] = {{1, 2, 3, 4},   {4, 3, 5, 6},    {2, 7, 8, 3},    {3, 8, 9, 5},  {7, 10, 11, 8},
                                    {8, 11, 12, 9}, {1, 13, 14, 2}, {2, 14, 15, 7}, {7, 15, 16, 10}};
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0, 1.0e-6, 0, 0\n*NODE\n";
  for (int n = 0; n < 16; ++n) d << n + 1 << ", " << kNodes[n][0] << ", " << kNodes[n][1] << ", " << kNodes[n][2] << "\n";
  d << "*ELEMENT_SHELL\n";
  for (int e = 0; e < 9; ++e)
    d << e + 1 << ", 1, " << kShells[e][0] << ", " << kShells[e][1] << ", " << kShells[e][2] << ", " << kShells[e][3]
      << "\n";
  d << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1, 0, 0.0015\n*INITIAL_VELOCITY\nN, 2, 0.0, 0.0, 1.0\n*END\n";
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=1"}) {
    SCOPED_TRACE(emulation != nullptr ? "GPU path, 1 worker" : "CPU path");
    if (emulation != nullptr) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const RunResult r = run_deck(kRoutes[0], d.str(), "", emulation != nullptr ? "--gpu 0" : "");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Normal termination"), std::string::npos) << r.out;
    const Figures g = figures(out_file("energy.out"));
    ASSERT_TRUE(g.error.empty()) << g.error;
    EXPECT_LE(g.balance, 0.05) << "energy balance off its first row by " << 100 * g.balance
                               << " % of the start energy at t = " << g.at << " s (limit 5 %)";
    EXPECT_GT(g.internal, 0.2) << "elastic energy peaked at " << 100 * g.internal
                               << " %: too little exchange for an energy check";
  }
}

namespace {

// A free plate of 6 x 6 4-node shells of elastic steel whose thickness is
// twice to five times its elements' width (as a crushed tube's corner
// element thickens to), its nodes kicked out of its plane at +-1 m/s in the
// mesh's shortest bending wave: alternately node by node (a checkerboard)
// or row by row across the rectangles' short sides. The stable step's
// bending term (c t / h^2 beside the membrane's c / h) is close to these
// modes' own limit: the plates run stable, within 0.5 % of their energy, at
// the default step scale and go unstable (message 382) at the scale 1.5,
// on both paths. A step that took the bending as softer than it is fails
// (at two thirds of it the squares go unstable at 0.9), and so does one that
// keeps less than 0.6 of what the plates bear.
struct ThickPlate {
  const char* name;
  double hx, hy, thick;  // element sides, thickness
  bool rows;             // the kick alternates row by row (along y), else node by node
};

class ShellStepRun : public DeckRunTest, public ::testing::WithParamInterface<ThickPlate> {};

std::string thick_plate(const ThickPlate& p, double scale) {
  constexpr int n = 6;
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4, " << scale << "\n*OUTPUT\n1.0, 1.0e-6, 0, 0\n*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) d << j * (n + 1) + i + 1 << ", " << i * p.hx << ", " << j * p.hy << ", 0.0\n";
  d << "*ELEMENT_SHELL\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i + 1;
      d << j * n + i + 1 << ", 1, " << a << ", " << a + 1 << ", " << a + n + 2 << ", " << a + n + 1 << "\n";
    }
  d << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1, 0, " << p.thick << "\n";
  for (int s = 0; s < 2; ++s) {
    std::vector<int> ids;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        if (((p.rows ? 0 : i) + j) % 2 == s) ids.push_back(j * (n + 1) + i + 1);
    d << "*SET_NODE\n" << s + 1 << "\n";
    for (size_t k = 0; k < ids.size(); ++k) d << ids[k] << (k % 8 == 7 || k + 1 == ids.size() ? "\n" : ", ");
    d << "*INITIAL_VELOCITY\nNS, " << s + 1 << ", 0.0, 0.0, " << (s == 0 ? 1.0 : -1.0) << "\n";
  }
  d << "*END\n";
  return d.str();
}

TEST_P(ShellStepRun, ThickPlateIsStableAtTheDefaultScaleAndUnstableAtOneAndAHalf) {
  const ThickPlate& p = GetParam();
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=1"}) {
    SCOPED_TRACE(emulation != nullptr ? "GPU path, 1 worker" : "CPU path");
    if (emulation != nullptr) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const std::string options = emulation != nullptr ? "--gpu 0" : "";
    const RunResult r = run_deck(kRoutes[0], thick_plate(p, 0.0), "", options);
    const Figures g = figures(out_file("energy.out"));
    const RunResult fast = run_deck(kRoutes[0], thick_plate(p, 1.5), "", options);
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << "unstable at the default step scale:\n" << r.out << r.err;
    ASSERT_TRUE(g.error.empty()) << g.error;
    EXPECT_LE(g.balance, 0.005) << "energy balance off its first row by " << 100 * g.balance
                                << " % of the start energy at t = " << g.at << " s (limit 0.5 %)";
    EXPECT_NE(fast.status, 0) << "the plate ran stable at the step scale 1.5:\n" << fast.out;
    EXPECT_NE(fast.out.find("the run is unstable"), std::string::npos) << fast.out;
  }
}

const ThickPlate kThickPlates[] = {
    {"SquaresTwiceAsThickAsWide", 5e-3, 5e-3, 10e-3, false},
    {"SquaresFiveTimesAsThickAsWide", 5e-3, 5e-3, 25e-3, false},
    {"RectanglesTwiceAsThickAsWideBentAcross", 5e-3, 2.5e-3, 5e-3, true},
};
INSTANTIATE_TEST_SUITE_P(Plates, ShellStepRun, ::testing::ValuesIn(kThickPlates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
