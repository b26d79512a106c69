// Cubic prisms through the binary, whose two interior nodes move with all
// forty nodes of their element: a patch of curved 40-node prisms under a
// uniform strain rate keeps the uniform stress of the closed form and the
// linear displacement field at every integration point and interior node,
// and a spinning block of them keeps its kinetic energy and takes up no
// strain energy, on both deck routes, the CPU path and the GPU path agreeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// Local node k of the 40-node prism: its place on the triangle in thirds of
// the area coordinates (L1, L2, L3) and its layer (0 to 3 for zeta = -1,
// -1/3, 1/3, 1).
struct Place {
  int t[3];
  int layer;
};
constexpr Place kLayout[40] = {
    {{3, 0, 0}, 0}, {{0, 3, 0}, 0}, {{0, 3, 0}, 3}, {{3, 0, 0}, 3}, {{0, 0, 3}, 0}, {{0, 0, 3}, 3},
    {{2, 1, 0}, 0}, {{1, 2, 0}, 0}, {{0, 3, 0}, 1}, {{0, 3, 0}, 2}, {{1, 2, 0}, 3}, {{2, 1, 0}, 3},
    {{3, 0, 0}, 2}, {{3, 0, 0}, 1}, {{0, 0, 3}, 1}, {{0, 0, 3}, 2}, {{2, 0, 1}, 0}, {{1, 0, 2}, 0},
    {{0, 2, 1}, 0}, {{0, 1, 2}, 0}, {{0, 2, 1}, 3}, {{0, 1, 2}, 3}, {{2, 0, 1}, 3}, {{1, 0, 2}, 3},
    {{2, 1, 0}, 1}, {{2, 1, 0}, 2}, {{1, 2, 0}, 2}, {{1, 2, 0}, 1}, {{0, 2, 1}, 1}, {{0, 2, 1}, 2},
    {{0, 1, 2}, 2}, {{0, 1, 2}, 1}, {{1, 0, 2}, 1}, {{1, 0, 2}, 2}, {{2, 0, 1}, 2}, {{2, 0, 1}, 1},
    {{1, 1, 1}, 0}, {{1, 1, 1}, 3}, {{1, 1, 1}, 1}, {{1, 1, 1}, 2}};

constexpr double kCell = 0.03;             // cell edge, m
constexpr double kRho = 7800.0, kE = 2.1e11, kNu = 0.3;

// A block of nx x ny x nz cells, each split along its diagonal into two
// prisms along z, their nodes on the third-points of the cells, the whole
// lattice bent by a smooth map that keeps the six faces of the block plane:
// curved elements, none of them a translate of another.
struct Block {
  int nx, ny, nz;
  double L, W, H;
  std::vector<std::array<double, 3>> x;
  std::vector<std::array<int, 40>> elements;

  Block(int nx_, int ny_, int nz_) : nx(nx_), ny(ny_), nz(nz_), L(kCell * nx_), W(kCell * ny_), H(kCell * nz_) {
    std::map<std::tuple<int, int, int>, int> ids;
    auto id = [&](int I, int J, int K) {
      const auto key = std::make_tuple(I, J, K);
      const auto it = ids.find(key);
      if (it != ids.end()) return it->second;
      const double p = I * kCell / 3, q = J * kCell / 3, r = K * kCell / 3, d = 0.12 * kCell;
      x.push_back({p + d * std::sin(M_PI * p / L) * std::cos(1.3 * q / W + 0.4) * std::cos(0.7 * r / H),
                   q + d * std::sin(M_PI * q / W) * std::cos(1.1 * p / L + 0.2) * std::sin(1.7 * r / H + 0.5),
                   r + d * std::sin(M_PI * r / H) * std::cos(0.9 * p / L) * std::cos(1.5 * q / W + 0.3)});
      return ids[key] = static_cast<int>(x.size());
    };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          // Triangles (L1, L2, L3 corners) turned so that the prisms point up z.
          const int tri[2][3][2] = {{{i, j}, {i + 1, j + 1}, {i + 1, j}}, {{i, j}, {i, j + 1}, {i + 1, j + 1}}};
          for (const auto& t : tri) {
            std::array<int, 40> e{};
            for (int a = 0; a < 40; ++a) {
              const Place& c = kLayout[a];
              const int I = c.t[0] * t[0][0] + c.t[1] * t[1][0] + c.t[2] * t[2][0];
              const int J = c.t[0] * t[0][1] + c.t[1] * t[1][1] + c.t[2] * t[2][1];
              e[static_cast<size_t>(a)] = id(I, J, 3 * k + c.layer);
            }
            elements.push_back(e);
          }
        }
  }

  const std::array<double, 3>& at(int node) const { return x[static_cast<size_t>(node - 1)]; }

  // The interior nodes (local 39 and 40) of every element.
  std::vector<int> interior() const {
    std::vector<int> list;
    for (const auto& e : elements) list.insert(list.end(), {e[38], e[39]});
    return list;
  }

  std::string deck(double end, double rows) const {
    std::ostringstream k;
    k.precision(15);
    k << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << rows << ", 0, 0\n*NODE\n";
    for (size_t n = 0; n < x.size(); ++n) k << n + 1 << ", " << x[n][0] << ", " << x[n][1] << ", " << x[n][2] << "\n";
    k << "*ELEMENT_CPRISM\n";
    for (size_t e = 0; e < elements.size(); ++e) {
      k << e + 1 << ", 1\n";
      for (int line = 0; line < 4; ++line)
        for (int a = 0; a < 10; ++a) k << elements[e][static_cast<size_t>(10 * line + a)] << (a < 9 ? ", " : "\n");
    }
    k << "*MAT_ELASTIC\n1, " << kRho << ", " << kE << ", " << kNu << "\n*PART\n\"block\"\n1, 1\n";
    return k.str();
  }
};

constexpr const char* kPaths[] = {"", "--gpu 0"};

class CubicPrismMotion : public DeckRunTest {};

}  // namespace

// Uniaxial strain of a 2 x 2 x 1 cell block (8 curved prisms, 196 nodes):
// the face x = 0 held along x, the face x = L moving at rate * L along x,
// the faces y = 0, W held along y and z = 0, H along z, every node starting
// with v = (rate x, 0, 0). The exact motion keeps that velocity: the
// displacement (rate t x, 0, 0) and at every integration point the stress of
// the logarithmic strain e = ln(1 + rate t), sxx = (lambda + 2 mu) e and
// syy = szz = lambda e, without shear. The element rules' short decimals
// leave 1e-5 of noise (with the interior nodes kept to their own motion as
// well); a wrong motion list of the interior nodes makes the patch fail at
// its first step.
TEST_F(CubicPrismMotion, PatchUnderUniformStrainRateKeepsTheLinearFieldAndTheUniformStress) {
  const Block b(2, 2, 1);
  constexpr double rate = 10.0, end = 1.0e-4;
  std::string deck = b.deck(end, 1.0e-5);
  deck += "*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n";
  struct Face {
    int axis;
    double at;
    int code;  // held direction
    bool moving;
  };
  const Face faces[] = {{0, 0.0, 1, false}, {1, 0.0, 2, false}, {1, b.W, 2, false},
                        {2, 0.0, 3, false}, {2, b.H, 3, false}, {0, b.L, 0, true}};
  int set = 10;
  for (const Face& f : faces) {
    deck += "*SET_NODE\n" + std::to_string(set) + "\n";
    int count = 0;
    for (size_t n = 0; n < b.x.size(); ++n)
      if (std::fabs(b.x[n][static_cast<size_t>(f.axis)] - f.at) < 1e-12)
        deck += std::to_string(n + 1) + (++count % 8 == 0 ? "\n" : ", ");
    if (deck.back() == ' ') deck.replace(deck.size() - 2, 2, "\n");
    std::ostringstream m;
    m.precision(15);
    m << "*BC_MOTION\n" << set - 9 << "\nNS, " << set << ", " << f.code << ", 0, 0, 0, 0.0, 0.0\n";
    if (f.moving) m << "1, 1, 7, " << rate * b.L << ", 0\n";
    deck += m.str();
    ++set;
  }
  deck += "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, " + std::to_string(rate) + ", 0.0, 0.0\n";
  const std::vector<int> interior = b.interior();
  for (const int n : interior) deck += "*OUTPUT_NODE\nN, " + std::to_string(n) + "\n";
  for (size_t e = 1; e <= b.elements.size(); ++e) deck += "*OUTPUT_ELEMENT\nE, " + std::to_string(e) + "\n";
  deck += "*END\n";

  const double lambda = kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), mu = kE / (2 * (1 + kNu));
  std::vector<std::vector<double>> cpu_stress;
  for (const Route& route : kRoutes)
    for (const char* path : kPaths) {
      SCOPED_TRACE(std::string(route.label) + " " + (*path ? path : "CPU path"));
      const RunResult r = run_deck(route, deck, "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto stress = text_series_rows(out_file("element.out"));
      // Columns: 0 time, 1 element, 2 point, 3-8 stress.
      ASSERT_GE(stress.size(), 10u * 28u * b.elements.size()) << "element.out rows";
      double worst = 0.0, at = 0.0;
      for (const auto& row : stress) {
        if (row[0] == 0.0) continue;
        const double strain = std::log(1 + rate * row[0]);
        const double ref[6] = {(lambda + 2 * mu) * strain, lambda * strain, lambda * strain, 0, 0, 0};
        for (int c = 0; c < 6; ++c) {
          const double off = std::fabs(row[static_cast<size_t>(3 + c)] - ref[c]) / ref[0];
          if (off > worst) worst = off, at = row[0];
        }
      }
      EXPECT_LT(worst, 2e-4) << "the stress left the uniform closed-form stress by " << worst
                             << " of sxx at t = " << at << " s";
      const auto nodes = text_series_rows(out_file("node.out"));
      // Columns: 0 time, 1 node, 2-4 coordinates, 5-7 displacement.
      ASSERT_GE(nodes.size(), 10u * interior.size()) << "node.out rows";
      double off_u = 0.0;
      for (const auto& row : nodes) {
        if (row[0] == 0.0) continue;
        const double x0 = row[2] - row[5], scale = rate * row[0] * b.L;
        off_u = std::max({off_u, std::fabs(row[5] - rate * row[0] * x0) / scale, std::fabs(row[6]) / scale,
                          std::fabs(row[7]) / scale});
      }
      EXPECT_LT(off_u, 1e-4) << "the interior nodes left the linear displacement field by " << off_u
                             << " of rate t L";
      if (cpu_stress.empty()) {
        cpu_stress = stress;
        continue;
      }
      ASSERT_EQ(stress.size(), cpu_stress.size());
      double differ = 0.0;
      for (size_t i = 0; i < stress.size(); ++i) {
        if (stress[i][0] == 0.0) continue;
        const double sxx = (lambda + 2 * mu) * std::log(1 + rate * stress[i][0]);
        for (size_t c = 3; c < 9; ++c) differ = std::max(differ, std::fabs(stress[i][c] - cpu_stress[i][c]) / sxx);
      }
      // Within the noise of the rules, which the two paths' sums order apart.
      EXPECT_LT(differ, 1e-4) << "the stresses differ from the CPU path's on the deck reader route by " << differ
                              << " of sxx";
    }
}

// A free 2 x 2 x 1 cell block of curved prisms translating at (1, -2, 0.5)
// m/s and spinning at 2000 rad/s about (0.6, 0.48, 0.64) through its centre
// for 0.6 rad: its kinetic energy stays (the energy balance within 5e-4) and
// its strain energy below 1e-3 of it; the GPU path gives the CPU path's
// energies row by row. (With the interior nodes' motion lists cut to their
// first entry the block took up 0.6 J of strain energy in the first step of
// the one-cell block and broke up within ten steps.)
TEST_F(CubicPrismMotion, SpinningBlockKeepsItsKineticEnergyAndTakesUpNoStrainEnergy) {
  const Block b(2, 2, 1);
  constexpr double end = 3.0e-4, spin = 2000.0;
  std::ostringstream v;
  v.precision(15);
  v << "*INITIAL_VELOCITY\nP, 1, 1.0, -2.0, 0.5, " << 0.6 * spin << ", " << 0.48 * spin << ", " << 0.64 * spin
    << "\n" << b.L / 2 << ", " << b.W / 2 << ", " << b.H / 2 << ", 0.0, 0.0, 0.0\n*END\n";
  const std::string deck = b.deck(end, 1.0e-9) + v.str();
  std::vector<std::vector<double>> cpu;
  for (const Route& route : kRoutes)
    for (const char* path : kPaths) {
      SCOPED_TRACE(std::string(route.label) + " " + (*path ? path : "CPU path"));
      const RunResult r = run_deck(route, deck, "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("energy.out"));
      ASSERT_GE(rows.size(), 100u);
      EXPECT_GE(spin * rows.back()[0], 0.55) << "the run turned the block too little";
      // Columns: 1 elastic, 2 plastic, 7 kinetic, 13 warping energy.
      const double k0 = rows.front()[7], e0 = k0 + rows.front()[1] + rows.front()[2] + rows.front()[13];
      ASSERT_GT(k0, 0.0);
      double internal = 0.0, drift = 0.0;
      for (const auto& row : rows) {
        const double u = row[1] + row[2] + row[13];
        internal = std::max(internal, std::fabs(u) / k0);
        drift = std::max(drift, std::fabs(row[7] + u - e0) / e0);
      }
      EXPECT_LT(internal, 1e-3) << "strain energy reached " << internal << " of the kinetic energy " << k0 << " J";
      EXPECT_LT(drift, 5e-4) << "the energy balance moved by " << drift << " of " << e0 << " J";
      if (cpu.empty()) {
        cpu = rows;
        continue;
      }
      ASSERT_EQ(rows.size(), cpu.size());
      double differ = 0.0;
      for (size_t i = 0; i < rows.size(); ++i)
        for (const size_t c : {1, 7}) differ = std::max(differ, std::fabs(rows[i][c] - cpu[i][c]) / k0);
      EXPECT_LT(differ, 1e-6) << "the energies differ from the CPU path's on the deck reader route";
    }
}
