// Smoothed particles on the GPU particle path through the program, in models
// of particles alone: a water column collapsing under gravity (a dam break);
// sensors that follow a particle, average a
// sphere or find the top of a column; a material whose particle model this
// build lacks stops at its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"

#include "tests/support/deck_run.h"

namespace {

// A deck of smoothed particles of the given material card in a box.
std::string deck(const std::string& material) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n" + material +
         "*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n0, 0, 0, 0, 0, 0\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n"
         "*PARTICLE_SPH\n\"particles\"\n3, 1000\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*END\n";
}

class SphParticleRun : public DeckRunTest {};

// Water boxes filled by the lattice, on both deck routes: the particles
// placed carry the box's mass rho V (1e-4, in the sub-domain rows and the
// echo) whether the lattice reaches the count asked for or falls short of
// it (0.1 x 0.05 x 0.2 m with 20000 asked: 26 x 13 x 52 = 17576 points,
// which carried 12 % less than the box before).
TEST_F(SphParticleRun, TheLatticeCarriesTheWholeMassOfItsBox) {
  struct Case {
    double L[3];
    int N;
  };
  const Case cases[] = {{{0.1, 0.05, 0.2}, 20000}, {{0.1, 0.1, 0.1}, 1000}, {{0.2, 0.1, 0.05}, 3000}};
  for (const Case& c : cases) {
    const double V = c.L[0] * c.L[1] * c.L[2], rho = 1000.0;
    std::ostringstream k;
    k.precision(10);
    k << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 1.0e-7, 0\n"
      << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n*PARTICLE_DOMAIN\n0, 0, " << c.N << ", 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, "
      << c.L[0] << ", " << c.L[1] << ", " << c.L[2] << "\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, " << c.L[0]
      << ", " << c.L[1] << ", " << c.L[2] << "\n*PARTICLE_SPH\n\"water\"\n3, " << c.N
      << "\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label + std::string(", N = ") + std::to_string(c.N));
      const RunResult r = run_deck(route, k.str(), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // time, id, mass, vx, vy, vz, ix, iy, iz, Wk, Wi, Wc, N
      const auto rows = text_series_rows(out_file("particle_sub_domain.out"));
      ASSERT_GE(rows.size(), 1u);
      for (const auto& row : rows) {
        EXPECT_NEAR(row[2], rho * V, 1e-4 * rho * V) << "t = " << row[0];
        EXPECT_LE(row[12], c.N);
        EXPECT_GE(row[12], 0.8 * c.N);
      }
      const std::string info = out_file("korvane.info");
      const size_t at = info.find("  Mass", info.find("Sub-domain type             SPH"));
      ASSERT_NE(at, std::string::npos);
      EXPECT_NEAR(std::strtod(info.c_str() + at + 30, nullptr), rho * V, 1e-4 * rho * V);
    }
  }
}

// Water settling in a tank as wide as the domain, watched by three
// smoothed-particle sensors: a point that picks the particle nearest to it
// and follows it, a sphere of radius 0.02 m that averages the particles in
// it and a column (option 3) that finds the highest particle within 0.02 m
// of its vertical axis. At the end their rows of sph_sensor.out hold the
// particles' own values of the particle file written at the same step: the
// followed particle's position, the count and mean velocity of the sphere,
// the height of the column's top. One and eight workers write the same rows.
TEST_F(SphParticleRun, SensorsFollowAParticleAverageASphereAndFindTheTop) {
  const double c[3] = {0.05, 0.005, 0.05}, R = 0.02;
  std::ostringstream k;
  k.precision(10);
  k << "*UNIT_SYSTEM\nSI\n*TIME\n0.01\n*OUTPUT\n0.002, 1.0e-4, 0.01, 0\n" << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n"
    << "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
    << "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.01, 0.3\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.01, 0.1\n"
       "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  const char* names[3] = {"point", "sphere", "top"};
  for (int s = 0; s < 3; ++s)
    k << "*OUTPUT_SENSOR\n\"" << names[s] << "\"\n" << s + 1 << ", -9, " << c[0] << ", " << c[1] << ", " << c[2] << ", "
      << (s == 0 ? 0.0 : R) << ", 0, 0, 0, " << (s == 2 ? 3 : 0) << "\n";
  k << "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, k.str(), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = out_file("korvane.info");
    expect_in(info, "  Sensor type                 SPH");
    expect_in(info, "  lagrangian                  yes");
    const auto rows = text_series_rows(out_file("sph_sensor.out"));
    ASSERT_GE(rows.size(), 9u);
    // Columns: time, id, x, y, z, dx, dy, dz, vx, vy, vz, |v|, sig_eff, p,
    // eps_p, dmg, T, eps_vol, applied pressure, N.
    // The rows at t = 0.008 and the frame of that time, written when the
    // step before it ended.
    std::vector<std::vector<double>> by[3];
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 20u);
      const int id = static_cast<int>(row[1]) - 1;
      ASSERT_TRUE(id >= 0 && id < 3);
      by[id].push_back(row);
    }
    for (const auto& b : by) ASSERT_EQ(b.size(), by[0].size());
    size_t at = 0;
    while (at + 1 < by[0].size() && by[0][at][0] < 0.008) ++at;
    ASSERT_LT(at + 1, by[0].size());
    const std::vector<double>* first = &by[0][0];
    const std::vector<double> last[3] = {by[0][at], by[1][at], by[2][at]};
    EXPECT_NEAR(last[0][0], 0.008, 1.0e-4);
    const auto frame = particle_files::read_frame((dir_ / "out" / "korvane_0004.zel").string());
    ASSERT_EQ(frame.count(3), 1u);
    const particle_files::Domain& d = frame.at(3);
    ASSERT_GE(d.alive.size(), 700u);
    ASSERT_EQ(d.coord.size(), 3 * d.alive.size());
    // The point: on one particle, its displacement from where it was
    // picked; its velocity moves it from row to row over the last 2 ms
    // (trapezoid rule over rows 0.1 ms apart; the rows print 5 digits and
    // the smoothing of the coordinates adds a little to the path).
    ASSERT_GE(at, 20u);
    double nearest = 1e9;
    for (size_t q = 0; q < d.alive.size(); ++q) {
      double d2 = 0.0;
      for (int a = 0; a < 3; ++a) d2 += std::pow(d.coord[3 * q + a] - last[0][2 + a], 2);
      if (d.alive[q]) nearest = std::min(nearest, d2);
    }
    EXPECT_LT(std::sqrt(nearest), 1e-6);
    EXPECT_EQ(last[0][19], 1.0);
    double speed = 0.0, path = 0.0;
    for (int a = 0; a < 3; ++a) path += std::pow(last[0][2 + a] - by[0][at - 20][2 + a], 2);
    path = std::sqrt(path);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(last[0][5 + a], last[0][2 + a] - (*first)[2 + a], 1e-6);
      double travel = 0.0;
      for (size_t i = at - 20; i < at; ++i)
        travel += 0.5 * (by[0][i][8 + a] + by[0][i + 1][8 + a]) * (by[0][i + 1][0] - by[0][i][0]);
      const double moved = last[0][2 + a] - by[0][at - 20][2 + a];
      EXPECT_NEAR(travel, moved, 0.03 * path + 2e-6);
      speed += last[0][8 + a] * last[0][8 + a];
    }
    EXPECT_GT(path, 5e-5) << "the particle moves";
    EXPECT_NEAR(last[0][11], std::sqrt(speed), 1e-6);
    EXPECT_LT(std::hypot((*first)[2] - c[0], (*first)[4] - c[2]), 0.01);
    // The sphere and the column.
    int inside = 0;
    double top = -1e9;
    for (size_t q = 0; q < d.alive.size(); ++q) {
      if (!d.alive[q]) continue;
      const float* x = &d.coord[3 * q];
      const double dx = x[0] - c[0], dy = x[1] - c[1], dz = x[2] - c[2];
      if (dx * dx + dy * dy < R * R) top = std::max(top, static_cast<double>(x[2]));
      if (dx * dx + dy * dy + dz * dz >= R * R) continue;
      ++inside;
    }
    ASSERT_GT(inside, 50);
    EXPECT_EQ(last[1][19], inside);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(last[1][2 + a], c[a], 1e-12);
    EXPECT_EQ(last[2][19], 1.0);
    EXPECT_NEAR(last[2][4], top, 1e-6);
    EXPECT_GT(top, 0.09);
    EXPECT_NEAR(last[2][7], top - c[2], 1e-6);
  }
  // One and eight workers give the same rows.
  std::string one;
  for (const char* machine : {"threads=1", "threads=8"}) {
    setenv("KORVANE_GPU_EMULATION", machine, 1);
    const RunResult r = run_deck(kRoutes[0], k.str(), "", "--gpu 0");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << machine << r.out << r.err;
    const std::string rows = out_file("sph_sensor.out");
    ASSERT_GT(rows.size(), 1000u);
    if (one.empty()) one = rows;
    else EXPECT_TRUE(one == rows) << machine;
  }
}

// Sensors that reach no particle (a point and a sphere above the water, a
// column beside the domain) write rows of zeros with N = 0 where they stand,
// not at the origin.
TEST_F(SphParticleRun, SensorsWithoutParticlesInReachStayWhereTheyAre) {
  struct Sensor {
    const char* name;
    double x, y, z, R;
    int axis;
  } sensors[] = {{"point", 0.05, 0.005, 0.25, 0.0, 0}, {"sphere", 0.05, 0.005, 0.25, 0.02, 0},
                 {"column", 0.5, 0.005, 0.05, 0.02, 3}};
  std::ostringstream k;
  k << "*UNIT_SYSTEM\nSI\n*TIME\n0.001\n*OUTPUT\n0.001, 1.0e-4, 0.01, 0\n*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n"
    << "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.01, 0.3\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.01, 0.1\n"
       "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  for (int s = 0; s < 3; ++s)
    k << "*OUTPUT_SENSOR\n\"" << sensors[s].name << "\"\n" << s + 1 << ", -9, " << sensors[s].x << ", " << sensors[s].y
      << ", " << sensors[s].z << ", " << sensors[s].R << ", 0, 0, 0, " << sensors[s].axis << "\n";
  k << "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, k.str(), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("sph_sensor.out"));
    ASSERT_GE(rows.size(), 12u);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 20u);
      const int id = static_cast<int>(row[1]);
      ASSERT_TRUE(id >= 1 && id <= 3);
      const Sensor& e = sensors[id - 1];
      const std::string at = std::string(e.name) + " at t = " + std::to_string(row[0]);
      EXPECT_NEAR(row[2], e.x, 1e-6) << at;
      EXPECT_NEAR(row[3], e.y, 1e-6) << at;
      EXPECT_NEAR(row[4], e.z, 1e-6) << at;
      for (size_t c = 5; c < 20; ++c) EXPECT_EQ(row[c], 0.0) << at << ", column " << c + 1;
    }
  }
}

TEST_F(SphParticleRun, AMaterialWithoutAParticleModelStopsAtItsField) {
  const std::string concrete =
      "*MAT_MM_CONCRETE\n\"mm concrete\"\n2, 2300, 12.5e9, 0, 0, 0, 0, 0\n"
      "16.7e9, 25.0e9, 1, 3.2e6, 40.0e6, 0.5, 0.5, 0.6\n0.3, 0.2, 0.002, 0.005, 0.5, 0.5, 0.0001, 0.0001\n"
      "1.0, 0.2, 0.01, 2, 0, 0, 0.1e6, 0\n0.1, 0, 0, 0, 0\n*CURVE\n1\n0, 40.0e6\n0.05, 400.0e6\n0.1, 1.0e9\n"
      "*CURVE\n2\n0, 0\n1, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(concrete), "", "--gpu 0");
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *PARTICLE_SPH at line ");
    expect_in(r.out, "the strength scatter mu of material type 61 for smoothed particles");
    expect_in(r.out, "Commands not available in this build");
  }
}

// The dam break of Martin and Moyce: a column of water a = 0.05 m wide and
// 2 a high, alone in a tank of reflecting walls (a slab 0.01 m thick),
// collapses under gravity. The surge front Z = x / a (x from the back wall)
// at T = t sqrt(2 g / a) = 2 and 3 lies within 15 % of their 2.35 and 3.70
// (measured: 2.47 and 3.72 on 726 particles). The front is the largest x of
// the particles plus the half spacing by which the outer particles start
// inside the column. Before gravity reached particles in a model without
// nodes the column stood still to the end. The keyword route reads the same
// deck and gives the particles of every frame bit for bit.
TEST_F(SphParticleRun, ADamBreakFrontFollowsMartinAndMoyce) {
  const double a = 0.05, g = 9.81, frame = 0.005;
  auto water = [&](double end) {
    std::ostringstream k;
    k << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << frame << ", " << end << ", " << end << ", 0\n"
      << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n"
      << "*LOAD_GRAVITY\n3, 4, 0, 0, " << g << "\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
      << "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, " << 6 * a << ", 0.01, " << 3 * a
      << "\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, " << a << ", 0.01, " << 2 * a
      << "\n*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*END\n";
    return k.str();
  };
  const double scale = std::sqrt(2.0 * g / a);  // T = t scale
  const std::filesystem::path reader = dir_ / "reader";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, water(3.2 / scale), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Largest x of the particles still in the domain, per frame; the keyword
    // route's frames are the deck reader's bit for bit.
    std::vector<double> x;
    for (int f = 0;; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", f);
      const auto path = dir_ / "out" / name;
      if (!std::filesystem::exists(path)) break;
      const auto frames = particle_files::read_frame(path.string());
      ASSERT_EQ(frames.count(3), 1u) << name;
      const particle_files::Domain& d = frames.at(3);
      double front = 0.0;
      for (size_t p = 0; p < d.alive.size(); ++p)
        if (d.alive[p]) front = std::max(front, static_cast<double>(d.coord[3 * p]));
      x.push_back(front);
      if (&route == &kRoutes[0]) continue;
      const auto u_frames = particle_files::read_frame((reader / name).string());
      ASSERT_EQ(u_frames.count(3), 1u) << name;
      const particle_files::Domain& u = u_frames.at(3);
      EXPECT_TRUE(u.alive == d.alive) << name;
      EXPECT_TRUE(u.coord == d.coord) << name;
      EXPECT_TRUE(u.velo == d.velo) << name;
      for (const auto& [q, w] : u.scalars) EXPECT_TRUE(d.scalars.count(q) && d.scalars.at(q) == w) << name << " " << q;
    }
    ASSERT_GT(x.size(), static_cast<size_t>(3.0 / scale / frame) + 1) << "frames";
    const double half_spacing = a - x.front();
    ASSERT_GT(half_spacing, 0.0);
    ASSERT_LT(half_spacing, 0.1 * a);
    const struct { double T, Z; } published[] = {{2.0, 2.35}, {3.0, 3.70}};
    for (const auto& p : published) {
      const double at = p.T / scale / frame;
      const size_t i = static_cast<size_t>(at);
      const double front = x[i] + (at - static_cast<double>(i)) * (x[i + 1] - x[i]) + half_spacing;
      EXPECT_NEAR(front / a / p.Z, 1.0, 0.15) << "surge front Z = " << front / a << " at T = " << p.T << " against " << p.Z;
    }
    if (&route == &kRoutes[0]) {
      std::filesystem::remove_all(reader);
      std::filesystem::copy(dir_ / "out", reader);
    }
  }
}

}  // namespace
