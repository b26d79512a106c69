// A run continued from a dump taken after every element of a family (or of a
// material) has eroded or been turned into particles writes the frames of
// the uninterrupted run: the same element scalar chunks (flow stress,
// temperature, damages, effective plastic strain) and the same min/max
// table, on the CPU and the GPU path and with the continuation deck read on
// both deck routes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/continued_compare.h"
#include "tests/support/deck_run.h"

namespace {

struct Case {
  const char* label;
  int kind;        // block 1 of 0 hexahedra, 1 tetrahedra, 2 shells (a plate on its face z = 0.3)
  bool particles;  // block 1 turned into smoothed particles (else eroded)
  bool elastic;    // an elastic block beside it that stays
  bool gpu_only;
};

// A steel block of 4 x 4 x 4 cells over [0.3, 0.5]^3 (one hexahedron or six
// tetrahedra per cell, cleaned up at 1 us), or a plate of 4 x 4 shells on its
// face z = 0.3, moving at 10 m/s and spinning at 300 rad/s; dumped at half
// the end time of 60 us.
std::string deck(const Case& c) {
  std::ostringstream d;
  d.precision(12);
  const int n = 4;
  const double h = 0.05, lo = 0.3;
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  auto x = [&](int node) {
    const int i = (node - 1) % (n + 1), j = (node - 1) / (n + 1) % (n + 1), k = (node - 1) / ((n + 1) * (n + 1));
    return std::array<double, 3>{lo + h * i, lo + h * j, lo + h * k};
  };
  d << "*UNIT_SYSTEM\nSI\n*TIME\n6.0e-5\n*OUTPUT\n1.5e-5, 5.0e-6, 3.0e-5, 0\n*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const auto p = x(id(i, j, k));
        d << id(i, j, k) << ", " << p[0] << ", " << p[1] << ", " << p[2] << "\n";
      }
  if (c.elastic)
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i)
          d << 1001 + i + 3 * (j + 3 * k) << ", " << 0.7 + h * i << ", " << lo + h * j << ", " << lo + h * k << "\n";
  int e = 1;
  if (c.kind == 2) {
    d << "*ELEMENT_SHELL\n";
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << e++ << ", 1, " << id(i, j, 0) << ", " << id(i + 1, j, 0) << ", " << id(i + 1, j + 1, 0) << ", " << id(i, j + 1, 0)
          << "\n";
  } else if (c.kind == 1) {
    d << "*ELEMENT_LTET\n";
    // Six tetrahedra around the cell's diagonal from corner 0 to corner 7,
    // each turned to a positive volume.
    const int paths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          auto corner = [&](int b) { return id(i + (b & 1), j + (b >> 1 & 1), k + (b >> 2 & 1)); };
          for (const auto& p : paths) {
            int t[4] = {corner(0), corner(p[0]), corner(p[1]), corner(7)};
            const auto a = x(t[0]), b = x(t[1]), q = x(t[2]), r = x(t[3]);
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]},
                         w[3] = {r[0] - a[0], r[1] - a[1], r[2] - a[2]};
            const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                               u[2] * (v[0] * w[1] - v[1] * w[0]);
            if (det < 0.0) std::swap(t[1], t[2]);
            d << e++ << ", 1, " << t[0] << ", " << t[1] << ", " << t[2] << ", " << t[3] << "\n";
          }
        }
  } else {
    d << "*ELEMENT_SOLID\n";
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          d << e++ << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", "
            << id(i, j + 1, k) << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", "
            << id(i + 1, j + 1, k + 1) << ", " << id(i, j + 1, k + 1) << "\n";
  }
  if (c.elastic) {
    d << "*ELEMENT_SOLID\n";
    auto nid = [](int i, int j, int k) { return 1001 + i + 3 * (j + 3 * k); };
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
          d << 1001 + i + 2 * (j + 2 * k) << ", 2, " << nid(i, j, k) << ", " << nid(i + 1, j, k) << ", "
            << nid(i + 1, j + 1, k) << ", " << nid(i, j + 1, k) << ", " << nid(i, j, k + 1) << ", "
            << nid(i + 1, j, k + 1) << ", " << nid(i + 1, j + 1, k + 1) << ", " << nid(i, j + 1, k + 1) << "\n";
    d << "*MAT_ELASTIC\n2, 7850.0, 2.05e11, 0.29\n*PART\n\"beside\"\n2, 2\n";
    d << "*INITIAL_VELOCITY\nP, 2, 10.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n";
  }
  // Shells of 5 mm take the metal model (flow stress 300 + 200 epsp MPa) and
  // erode at their first step (an erosion step of 1 s), solids the
  // Johnson-Cook steel.
  if (c.kind == 2)
    d << "*MAT_METAL\n1, 7850.0, 2.05e11, 0.29\n3, 0, 0, 0, 0, 0, 0, 0\n*CURVE\n3\n0, 3.0e8\n1, 5.0e8\n"
         "*PART\n\"block\"\n1, 1, 0, 0.005, 0, 1.0\n";
  else
    d << "*MAT_JC\n\"steel\"\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
         "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n*PART\n\"block\"\n1, 1\n";
  d << "*INITIAL_VELOCITY\nP, 1, 10.0, 0.0, 0.0, 0.0, 0.0, 300.0\n0.4, 0.4, 0.4, 0.0, 0.0, 0.0\n";
  d << "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 1.0e-6\n*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n";
  d << "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n";
  if (c.particles)
    d << "*PARTICLE_DOMAIN\n0, 0, 20000, 0.0, 0.0, 0.0, 0.0, 0.0\n-2, -2, -2, 3, 3, 3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
         "*GEOMETRY_PART\n\"block\"\n9\n1\n*PARTICLE_SPH\n\"steel\"\n3, 1500\n1, 9, 0, 0, 0, 2, 0, 0\n"
         "0.02, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  d << "*END\n";
  return d.str();
}

class ContinuedFramesRun : public DeckRunTest {};

TEST_F(ContinuedFramesRun, FramesAfterTheDumpAreThoseOfTheUninterruptedRun) {
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"Johnson-Cook hexahedra turned into particles", 0, true, false, true},
      {"Johnson-Cook hexahedra eroded beside an elastic block", 0, false, true, false},
      {"Johnson-Cook tetrahedra eroded beside an elastic block", 1, false, true, false},
      {"metal shells eroded beside an elastic block", 2, false, true, false},
  };
  struct Path {
    const char* label;
    const char* options;
  };
  const Path paths[] = {{"CPU path", ""}, {"GPU path", "--gpu 0"}};
  write("cont.k", "*TIME\n6.0e-5\n*END\n");
  for (const Case& c : cases)
    for (const Path& p : paths) {
      if (c.gpu_only && std::string(p.options).empty()) continue;
      SCOPED_TRACE(std::string(c.label) + ", " + p.label);
      const RunResult w = run_deck(kRoutes[0], deck(c), "", p.options);
      ASSERT_EQ(w.status, 0) << w.out << w.err;
      expect_in(w.out, c.kind == 1 ? "Number of eroded elements:  384" : c.kind == 2 ? "Number of eroded elements:  16" : "Number of eroded elements:  64");
      const fs::path whole = dir_ / "whole";
      fs::remove_all(whole);
      fs::copy(dir_ / "out", whole);
      // The last frame (after the dump, all of block 1 gone) still carries
      // the steel's scalars in the uninterrupted run.
      const std::string last = read_file_text((whole / "korvane_0004.zel").string());
      for (const char* name : {"Flow stress", "Effective plastic strain", "Damage ductile", "Temperature"})
        EXPECT_NE(last.find(name), std::string::npos) << name;
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.label);
        const RunResult r = continued_compare::continue_from_first_dump(
            whole, dir_ / "cont", "../cont.k", std::string(route.option) + " " + p.options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        int compared = 0, frames = 0;
        const auto bad = continued_compare::differences(whole, dir_ / "cont", compared, frames);
        EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
        EXPECT_TRUE(fs::exists(dir_ / "cont" / "korvane_0004.zel")) << "the continued run's last frame";
        EXPECT_GE(frames, 3) << "frames compared";
        EXPECT_GE(compared, 6) << "files compared";
        if (c.particles) {
          EXPECT_TRUE(read_file_text((whole / "korvane_state_particle02.bin").string()) ==
                      read_file_text((dir_ / "cont" / "korvane_state_particle02.bin").string()))
              << "particles at the end";
        }
      }
    }
}

}  // namespace
