// Fragments of smoothed particles in the result frames (fragment lists 2):
// two steel cubes of particles falling apart give one chunk each, whose
// members, mass, centre, velocity, spin and box are those of the particles
// read back from the particle file, on both deck routes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "solver/particles/particle_domain.h"
#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

struct Piece {
  int number = 0, type = -1;
  double mass = 0;
  std::array<double, 3> velocity{}, centre{}, spin{};
  std::array<std::array<double, 3>, 3> edges{};
  std::set<int> members;
};

// Fragment chunks (single-list form) of a state file. They come after the
// particle domain chunks (1050-1052, 1063) their particle members refer to.
std::vector<Piece> pieces(const std::string& path) {
  const zel_reader::File f = zel_reader::read(path, false);
  EXPECT_TRUE(f.error.empty()) << path << ": " << f.error;
  std::vector<Piece> list;
  for (const zel_reader::Chunk& c : f.chunks) {
    const bool particle_chunk = (c.tag >= 1050 && c.tag <= 1052) || c.tag == 1063;
    EXPECT_FALSE(particle_chunk && !list.empty()) << path << ": chunk " << c.tag << " after a fragment chunk";
    if (c.tag != 1053) continue;
    EXPECT_EQ(c.i32(0), 100) << "single-list form";
    Piece p;
    p.number = c.i32(1), p.mass = c.f32(2), p.type = c.i32(3);
    for (int d = 0; d < 3; ++d) {
      p.velocity[d] = c.f32(4 + d), p.centre[d] = c.f32(7 + d), p.spin[d] = c.f32(10 + d);
      for (int e = 0; e < 3; ++e) p.edges[e][d] = c.f32(13 + 3 * e + d);
    }
    for (size_t w = 22; w < c.words(); ++w) p.members.insert(c.i32(w));
    list.push_back(p);
  }
  return list;
}

// A cube of 216 particles of 2 mm (12 mm) and one of 8 (4 mm), 10 mm apart,
// falling under 1e4 m/s2 for 0.1 ms, frames every 50 us.
std::string falling_cubes() {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n5.0e-5, 5.0e-6, 1.0e-4, 2\n"
         "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
         "*LOAD_GRAVITY\n3, 4, 0, 0, 1.0e4\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
         "*PARTICLE_DOMAIN\n0, 0, 224, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
         "*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.012, 0.012, 0.012\n*GEOMETRY_BOX\n6\n0.022, 0.0, 0.0, 0.026, 0.004, 0.004\n"
         "*PARTICLE_SPH\n\"large\"\n3, 216\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*PARTICLE_SPH\n\"small\"\n4, 8\n2, 6, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
}

class SphFragmentRun : public DeckRunTest {};

// The last frame against the particle file of the same time: each cube is
// one fragment of its particles (numbers 1-216 and 217-224), the mass their
// sum, centre and velocity their mass-weighted means (falling at g t = 1 m/s),
// no spin, and a box of three equal edges whose volume is the particles'
// mass over the density (12 mm and 4 mm edges, the set-up's masses within
// 0.5 % of rho V). Eight worker threads write the same frame. The solver's
// own tables of the last frame, read back from the dump at the same time,
// hold the same two pieces (each particle list in descending order).
TEST_F(SphFragmentRun, FallingCubesAreTwoFragmentsOfTheirParticles) {
  std::string frame;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, falling_cubes(), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Fragment list output        SPH");
    const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.size(), 224u);
    const auto list = pieces((dir_ / "out" / "korvane_0002.zel").string());
    ASSERT_EQ(list.size(), 2u);
    const std::pair<int, int> ranges[2] = {{1, 216}, {217, 224}};
    const double side[2] = {0.012, 0.004};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k == 0 ? "large" : "small");
      const Piece& f = list[static_cast<size_t>(k)];
      EXPECT_EQ(f.number, k + 1);
      EXPECT_EQ(f.type, 1) << "particle members";
      std::set<int> want;
      double M = 0, mx[3] = {}, mv[3] = {};
      for (int p = ranges[k].first; p <= ranges[k].second; ++p) {
        want.insert(p);
        const size_t q = static_cast<size_t>(p - 1);
        const double m = s.mass[q];
        M += m;
        for (int a = 0; a < 3; ++a) mx[a] += m * s.coord[4 * q + a], mv[a] += m * s.velo[4 * q + a];
      }
      EXPECT_EQ(f.members, want);
      EXPECT_NEAR(f.mass / M, 1.0, 1e-6);
      EXPECT_NEAR(M / (7850.0 * side[k] * side[k] * side[k]), 1.0, 5e-3);
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(f.centre[a], mx[a] / M, 1e-6) << "centre " << a;
        EXPECT_NEAR(f.velocity[a], mv[a] / M, 1e-5) << "velocity " << a;
      }
      EXPECT_NEAR(f.velocity[2], -1.0, 1e-3) << "g t";
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(f.spin[a], 0.0, 1e-2) << "spin " << a;
      for (const auto& e : f.edges)
        EXPECT_NEAR(std::hypot(e[0], e[1], e[2]) / std::cbrt(M / 7850.0), 1.0, 1e-4) << "box edge";
    }
    frame = read_file_text((dir_ / "out" / "korvane_0002.zel").string());
  }
  const RunResult m = run_deck(kRoutes[0], "*SMP\n8\n" + falling_cubes(), "", "--gpu 0");
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  EXPECT_TRUE(frame == read_file_text((dir_ / "out" / "korvane_0002.zel").string())) << "8 threads";
  const auto list = pieces((dir_ / "out" / "korvane_0002.zel").string());
  ASSERT_EQ(list.size(), 2u);
  db_release_all();
  reset_global_blocks();
  db_startup();
  read_dump_file((dir_ / "out" / "korvane_database01.bin").string());
  ASSERT_EQ(iglobal(pdomain::kSphFragmentCountWord), 2);
  const auto num = db_segment(ip_sph_frag_num);
  const auto members = db_segment(ip_sph_frag_list);
  const auto mass = db_segment(ip_sph_frag_mass);
  const auto cog = db_segment(ip_sph_frag_cog);
  const auto velo = db_segment(ip_sph_frag_velo);
  const auto spin = db_segment(ip_sph_frag_spin);
  const auto shape = db_segment(ip_sph_frag_shape);
  ASSERT_GE(num.count, 3);
  EXPECT_EQ(num(1), 1);
  EXPECT_EQ(num(2), 217);
  EXPECT_EQ(num(3), 225);
  ASSERT_GE(members.count, 224);
  for (int32_t q = 1; q <= 224; ++q) EXPECT_EQ(members(q), q <= 216 ? 217 - q : 224 - (q - 217)) << "entry " << q;
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("fragment " + std::to_string(k));
    const Piece& f = list[static_cast<size_t>(k - 1)];
    EXPECT_NEAR(mass(k) / f.mass, 1.0, 1e-6);
    double edge = 0.0;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(cog(3 * (k - 1) + 1 + a), f.centre[a], 1e-6) << "centre " << a;
      EXPECT_NEAR(velo(3 * (k - 1) + 1 + a), f.velocity[a], 1e-5) << "velocity " << a;
      EXPECT_NEAR(spin(3 * (k - 1) + 1 + a), 0.0, 1e-2) << "spin " << a;
    }
    for (int e = 0; e < 3; ++e) {
      double l2 = 0.0;
      for (int a = 0; a < 3; ++a) l2 += std::pow(shape(9 * (k - 1) + 3 * e + 1 + a), 2);
      edge = std::sqrt(l2);
      EXPECT_NEAR(edge / std::cbrt(mass(k) / 7850.0), 1.0, 1e-4) << "box edge " << e;
    }
  }
}

}  // namespace
