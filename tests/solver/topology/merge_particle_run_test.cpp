// End-to-end: smoothed particles tied by *MERGE to the faces of a plate and
// to other particles, on the GPU particle path, through the binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

// A steel plate of 100 x 100 x 10 mm (4 x 4 x 1 hexahedra, top face at
// z = 10 mm) and an aluminium body of smoothed particles above it (sub-domain
// 3, 10 x 10 x 2 particles of 10 mm spacing, its lowest layer 5 mm above the
// plate); with two bodies a second one (sub-domain 4) on top of the first.
// Velocities: the plate's, the first body's, and a spin about the z axis
// through the origin given to all of them.
struct Motion {
  double plate[3] = {0, 0, 0};
  double body[3] = {0, 0, 0};
  double spin = 0.0;
};

// Layers: 0 the aluminium body above; 1 and 2 two single layers of water of
// 10 x 10 particles instead, the second (sub-domain 4) on the first.
std::string deck(const Motion& m, double end, const std::string& merge, bool two_bodies, bool layers = false) {
  if (layers) {
    std::ostringstream d;
    d.precision(10);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 10 << ", " << end / 100 << ", 0, 0\n"
      << "*COMPONENT_BOX\n\"plate\"\n1, 1, 4, 4, 1\n-0.05, -0.05, 0.0, 0.05, 0.05, 0.01\n"
      << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*MAT_FLUID\n\"water\"\n2, 1000.0, 2.2e9\n"
      << "*PARTICLE_DOMAIN\n0, 0, 200, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.2, -0.2, -0.2, 0.2, 0.2, 0.3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
      << "*GEOMETRY_BOX\n5\n-0.05, -0.05, 0.01, 0.05, 0.05, 0.02\n*GEOMETRY_BOX\n6\n-0.05, -0.05, 0.02, 0.05, 0.05, 0.03\n";
    for (int k = 0; k < 2; ++k)
      d << "*PARTICLE_SPH\n\"layer\"\n" << 3 + k << ", 100\n2, " << 5 + k << ", 0, 0, 0, 0, 0, 0\n"
        << "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
    d << merge;
    const double rest[3] = {0, 0, 0};
    const char* const entities[3] = {"P, 1", "SPH, 3", "SPH, 4"};
    const double* const speeds[3] = {m.plate, m.body, rest};
    for (int k = 0; k < 3; ++k) {
      const char* entity = entities[k];
      const double* v = speeds[k];
      d << "*INITIAL_VELOCITY\n" << entity << ", " << v[0] << ", " << v[1] << ", " << v[2] << ", 0.0, 0.0, " << m.spin
        << "\n0.0, 0.0, 0.0\n";
    }
    d << "*END\n";
    return d.str();
  }
  std::ostringstream d;
  d.precision(10);
  const int n = two_bodies ? 400 : 200;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 10 << ", " << end / 100 << ", 0, 0\n"
    << "*COMPONENT_BOX\n\"plate\"\n1, 1, 4, 4, 1\n-0.05, -0.05, 0.0, 0.05, 0.05, 0.01\n"
    << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    << "*MAT_JC\n\"body\"\n2, 2700.0, 70.0e9, 0.3, 0, 0, 0, 0\n1.0e12, 0, 1, 0, 1, 0, 0, 0\n"
    << "*PARTICLE_DOMAIN\n0, 0, " << n << ", 0.0, 0.0, 0.0, 0.0, 0.0\n-0.2, -0.2, -0.2, 0.2, 0.2, 0.3\n"
    << "0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
    << "*GEOMETRY_BOX\n5\n-0.05, -0.05, 0.01, 0.05, 0.05, 0.03\n"
    << "*PARTICLE_SPH\n\"body\"\n3, 200\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  if (two_bodies)
    d << "*GEOMETRY_BOX\n6\n-0.05, -0.05, 0.03, 0.05, 0.05, 0.05\n"
      << "*PARTICLE_SPH\n\"top\"\n4, 200\n2, 6, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  d << merge;
  auto velocity = [&](const char* entity, const double* v) {
    d << "*INITIAL_VELOCITY\n" << entity << ", " << v[0] << ", " << v[1] << ", " << v[2] << ", 0.0, 0.0, " << m.spin
      << "\n0.0, 0.0, 0.0\n";
  };
  velocity("P, 1", m.plate);
  velocity("SPH, 3", m.body);
  if (two_bodies) velocity("SPH, 4", Motion{}.body);
  d << "*END\n";
  return d.str();
}

using particle_files::columns;

// particle_sub_domain.out: time, id, mass, mean velocity, momentum, kinetic energy.
constexpr size_t kSubId = 1, kSubMomentum = 6;
// part.out: time, id, ..., momentum at 15 to 17 (id 0 is the model's total).
constexpr size_t kPartMomentum = 15;

struct Frame {
  std::vector<double> nodes;      // node coordinates
  std::vector<float> particles;   // particle coordinates of the sub-domains, in order
};

class MergeParticleRun : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& text, const char* machine = "threads=8") {
    setenv("KORVANE_GPU_EMULATION", machine, 1);
    RunResult r = run_deck(route, text, "", "--gpu 0");
    unsetenv("KORVANE_GPU_EMULATION");
    return r;
  }
  std::vector<std::vector<double>> rows(const std::string& name) const { return text_series_rows(out_file(name)); }
  Frame frame(int k) const {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
    const std::string path = (dir_ / "out" / name).string();
    Frame f;
    const auto z = zel_reader::read(path, false);
    if (const auto* c = z.error.empty() ? zel_reader::find(z.chunks, 1007, "Coordinate") : nullptr)
      f.nodes = zel_reader::node_vector(*c).xyz;
    for (const auto& [id, d] : particle_files::read_frame(path)) {
      (void)id;
      f.particles.insert(f.particles.end(), d.coord.begin(), d.coord.end());
    }
    return f;
  }
  // Total momentum of the plate (part.out) and of the sub-domains
  // (particle_sub_domain.out) at output row k.
  std::vector<double> momentum(size_t k) const {
    std::vector<double> p(3, 0.0);
    size_t seen = 0;
    for (const auto& r : rows("part.out"))
      if (r.size() > kPartMomentum + 2 && r[1] == 1.0 && seen++ == k)
        for (int a = 0; a < 3; ++a) p[a] += r[kPartMomentum + a];
    const auto sub = rows("particle_sub_domain.out");
    seen = 0;
    for (size_t i = 0; i < sub.size(); ++i) {
      if (i > 0 && sub[i][0] != sub[i - 1][0]) ++seen;
      if (seen == k)
        for (int a = 0; a < 3; ++a) p[a] += sub[i][kSubMomentum + a];
    }
    return p;
  }
  // Output rows of the sub-domain series (one time each).
  size_t series_rows() const {
    const auto sub = rows("particle_sub_domain.out");
    size_t n = sub.empty() ? 0 : 1;
    for (size_t i = 1; i < sub.size(); ++i) n += sub[i][0] != sub[i - 1][0] ? 1 : 0;
    return n;
  }
};

const char* const kFaceTie = "*MERGE\n\"body on plate\"\nSPH, 3, P, 1\n";

// The plate starts at 10 m/s, the body at rest: the tied lowest layer takes
// the body along, whether the plate pushes into it, pulls away from it or
// slides under it. Plate and body keep the plate's momentum; the tied
// particles keep their place over the plate (within a tenth of their
// spacing); the body ends at the common speed of plate and body; the energy
// of the start is found again as motion, strain and the ties' energies.
TEST_F(MergeParticleRun, BodyTiedToAPlateFaceMovesWithThePlate) {
  struct Case {
    const char* what;
    double v[3];
  } cases[] = {{"push", {0, 0, 10}}, {"pull", {0, 0, -10}}, {"slide", {10, 0, 0}}};
  const double M = 0.78, m = 0.54, spacing = 0.01;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Motion mo;
    for (int a = 0; a < 3; ++a) mo.plate[a] = c.v[a];
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run(route, deck(mo, 2.0e-4, kFaceTie, false));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "  Particles tied to faces     100");
      // Momentum of plate and body.
      const std::vector<double> p = momentum(series_rows() - 1);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], M * c.v[a], 2e-3 * M * 10.0) << "axis " << a;
      // The body's mean velocity over the last tenth of the run.
      const auto sub = rows("particle_sub_domain.out");
      double mean = 0.0;
      int count = 0;
      const double t_end = sub.back()[0];
      const int axis = c.v[0] != 0.0 ? 0 : 2;
      for (const auto& row : sub)
        if (row[kSubId] == 3.0 && row[0] >= 0.9 * t_end) mean += row[kSubMomentum + axis] / m, ++count;
      ASSERT_GT(count, 0);
      const double common = M * c.v[axis] / (M + m);
      EXPECT_NEAR(mean / count, common, 0.05 * std::abs(common)) << "common speed " << common;
      // The tied layer moves with the plate's top face.
      const Frame f0 = frame(0), f1 = frame(10);
      ASSERT_EQ(f0.particles.size(), 600u);
      double plate[3] = {0, 0, 0};
      int top = 0;
      for (size_t i = 0; i < f0.nodes.size() / 3; ++i) {
        if (std::abs(f0.nodes[3 * i + 2] - 0.01) > 1e-9) continue;
        for (int a = 0; a < 3; ++a) plate[a] += f1.nodes[3 * i + a] - f0.nodes[3 * i + a];
        ++top;
      }
      ASSERT_EQ(top, 25);
      double worst = 0.0;
      int tied = 0;
      for (size_t q = 0; q < 200; ++q) {
        if (f0.particles[3 * q + 2] > 0.02) continue;
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double u = f1.particles[3 * q + a] - f0.particles[3 * q + a] - plate[a] / top;
          d2 += u * u;
        }
        worst = std::max(worst, std::sqrt(d2));
        ++tied;
      }
      EXPECT_EQ(tied, 100);
      EXPECT_LT(worst, 0.1 * spacing);
      // Energy balance: the capture of the layer at 10 m/s (a tie period of
      // some 20 steps) gains energy through the reaction the particles take
      // one step after the face: 4.2 % of the start energy pushing (2.4 % at
      // half the step), 6.0 % sliding; without the ties' energies the
      // balance would lose 40 %.
      const std::string energy = out_file("energy.out");
      const size_t bal = columns(energy).at("Energy balance");
      const auto e = text_series_rows(energy);
      EXPECT_NEAR(e.back()[bal], e.front()[bal], 0.07 * e.front()[bal]);
    }
  }
}

// A layer of water tied to the plate's face and a second layer tied to the
// first spin with the plate at 300 rad/s about the z axis: every particle
// stays on the rotated plate (within 1 % of the spacing), the whole keeps
// its energy (balance within 0.1 %), the ties and the water take less than
// 0.2 % of the kinetic energy. The same bits on 1 and 8 workers.
TEST_F(MergeParticleRun, LayersTiedToAPlateAndToEachOtherSpinWithIt) {
  Motion mo;
  mo.spin = 300.0;
  const std::string text = deck(mo, 4.0e-4, "*MERGE\nSPH, 3, P, 1\n*MERGE\nSPH, 4, SPH, 3\n", false, true);
  std::string first_energy;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, text);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Particles tied to faces     100");
    expect_in(out_file("korvane.info"), "  Tied particle groups        100");
    const Frame f0 = frame(0), f1 = frame(10);
    ASSERT_EQ(f0.particles.size(), 600u);
    // Angle of the plate: the mean turn of its top corner nodes.
    double angle = 0.0;
    int corners = 0;
    for (size_t i = 0; i < f0.nodes.size() / 3; ++i) {
      const double* a = &f0.nodes[3 * i];
      const double* b = &f1.nodes[3 * i];
      if (std::abs(std::abs(a[0]) - 0.05) > 1e-9 || std::abs(std::abs(a[1]) - 0.05) > 1e-9 || a[2] < 0.005) continue;
      angle += std::atan2(b[1], b[0]) - std::atan2(a[1], a[0]);
      ++corners;
    }
    ASSERT_EQ(corners, 4);
    angle /= corners;
    EXPECT_NEAR(angle, 300.0 * 4.0e-4, 0.01 * 0.12);
    double worst = 0.0;
    for (size_t q = 0; q < 200; ++q) {
      const double x = f0.particles[3 * q], y = f0.particles[3 * q + 1];
      const double rx = std::cos(angle) * x - std::sin(angle) * y, ry = std::sin(angle) * x + std::cos(angle) * y;
      worst = std::max({worst, std::hypot(f1.particles[3 * q] - rx, f1.particles[3 * q + 1] - ry),
                        std::abs(double{f1.particles[3 * q + 2]} - f0.particles[3 * q + 2])});
    }
    EXPECT_LT(worst, 0.01 * 0.01);
    const std::string energy = out_file("energy.out");
    const auto c = columns(energy);
    const auto e = text_series_rows(energy);
    const size_t bal = c.at("Energy balance");
    EXPECT_NEAR(e.back()[bal], e.front()[bal], 1e-3 * e.front()[bal]);
    const double strain = e.back()[c.at("Internal - elastic energy")] + e.back()[c.at("Particle - internal energy")] +
                          e.back()[c.at("Merge interface - total energy")];
    EXPECT_LT(strain, 2e-3 * e.front()[bal]);
    if (first_energy.empty()) first_energy = energy;
  }
  // One worker gives the bits of eight.
  const RunResult one = run(kRoutes[0], text, "threads=1");
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_TRUE(out_file("energy.out") == first_energy);
}

// A layer of water tied to another layer (five partners each, at the
// spacing and at its diagonals; springs without damping): the lower layer
// starts at 10 m/s sideways and takes the upper one along; both keep the
// momentum, the tied particles keep their rest distances (within 2 %), the
// ties' elastic energy is in the balance (within 3 % at every output, 2.0 %
// found; the springs hold up to 38 % of it, the layers sliding untied swing
// it by 1.5 %; the springs' energy at the positions after the particle step
// alone, not averaged with that before it, swings it by 3.9 %).
TEST_F(MergeParticleRun, LayerTiedToAnotherLayerIsTakenAlong) {
  Motion mo;
  mo.body[0] = 10.0;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck(mo, 2.0e-4, "*MERGE\nSPH, 4, SPH, 3\n", false, true));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Tied particle groups        100");
    const double m = 0.1;  // each layer: 100 particles of 1 g
    const std::vector<double> p = momentum(series_rows() - 1);
    EXPECT_NEAR(p[0], m * 10.0, 1e-3 * m * 10.0);
    EXPECT_NEAR(p[2], 0.0, 1e-3 * m * 10.0);
    const auto sub = rows("particle_sub_domain.out");
    double upper = 0.0;
    int count = 0;
    for (const auto& row : sub)
      if (row[kSubId] == 4.0) upper += row[kSubMomentum] / m, ++count;
    ASSERT_GT(count, 0);
    EXPECT_NEAR(upper / count, 5.0, 0.5) << "mean speed of the upper layer over the run";
    const Frame f0 = frame(0), f1 = frame(10);
    ASSERT_EQ(f0.particles.size(), 600u);
    double worst = 0.0;
    for (size_t b = 100; b < 200; ++b)
      for (size_t q = 0; q < 100; ++q) {
        double d0 = 0.0, d1 = 0.0;
        for (int a = 0; a < 3; ++a) {
          d0 += std::pow(double{f0.particles[3 * b + a]} - f0.particles[3 * q + a], 2);
          d1 += std::pow(double{f1.particles[3 * b + a]} - f1.particles[3 * q + a], 2);
        }
        if (std::sqrt(d0) < 0.015) worst = std::max(worst, std::abs(std::sqrt(d1) - std::sqrt(d0)) / std::sqrt(d0));
      }
    EXPECT_LT(worst, 0.02);
    const std::string energy = out_file("energy.out");
    const size_t bal = columns(energy).at("Energy balance");
    const auto e = text_series_rows(energy);
    for (const auto& row : e) EXPECT_NEAR(row[bal], e.front()[bal], 0.03 * e.front()[bal]) << "at " << row[0];
  }
}

// A run continued from its store dump half way repeats the uninterrupted
// one: every text series and the particle state file of the end, for the
// face ties (their reactions handed over across the dump) and the particle
// ties (their largest step met so far).
TEST_F(MergeParticleRun, ContinuedRunRepeatsTheUninterruptedOne) {
  Motion push, slide;
  push.plate[2] = 10.0;
  slide.body[0] = 10.0;
  struct Case {
    const char* what;
    std::string deck;
  } cases[] = {{"face ties", deck(push, 2.0e-4, kFaceTie, false)},
               {"particle ties", deck(slide, 2.0e-4, "*MERGE\nSPH, 4, SPH, 3\n", false, true)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A dump half way.
    const std::string output = "\n2e-05, 2e-06, 0, 0\n";
    ASSERT_NE(c.deck.find(output), std::string::npos);
    c.deck.replace(c.deck.find(output), output.size(), "\n2e-05, 2e-06, 1e-04, 0\n");
    const RunResult w = run(kRoutes[0], c.deck);
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
    fs::remove_all(whole);
    fs::copy(dir_ / "out", whole);
    fs::remove_all(cont);
    fs::create_directories(cont);
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
    write("cont.k", "*TIME\n2.0e-4\n*END\n");
    const RunResult r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", cont.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"energy.out", "merge.out", "part.out", "particle_sub_domain.out", "korvane_state_particle02.bin"}) {
      const std::string a = read_file_text((whole / name).string());
      EXPECT_FALSE(a.empty()) << name;
      EXPECT_TRUE(a == read_file_text((cont / name).string())) << name;
    }
  }
}

// Soil grains (entity type DP) tied to the plate, which pulls away from
// them at 10 m/s: the grains within 1.1 of their radius of the face are
// tied, on the CPU particle path as on the GPU one; plate and grains keep
// the plate's momentum; both paths give the plate the same speed (1e-4) and
// hold the balance (within 2 %).
TEST_F(MergeParticleRun, SoilGrainsTiedToAPlateFollowItOnBothPaths) {
  const std::string text =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-4\n*OUTPUT\n2.0e-5, 2.0e-6, 0, 0\n"
      "*COMPONENT_BOX\n\"plate\"\n1, 1, 4, 4, 1\n-0.05, -0.05, 0.0, 0.05, 0.05, 0.01\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
      "*PARTICLE_DOMAIN\n0, 0, 2000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.2, -0.2, -0.2, 0.2, 0.2, 0.3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
      "*GEOMETRY_BOX\n5\n-0.05, -0.05, 0.01, 0.05, 0.05, 0.03\n"
      "*PARTICLE_SOIL\n\"soil\"\n3, 2000\nUSER, 5, 0, 0, 0, 0, 0, 0\n2000.0, 1.0e7, 0.0, 0.1, 0.5, 0, 0, 0\n"
      "0, 0, 0, 0, 0, 0, 0, 0\n*MERGE\nDP, 3, P, 1\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n*END\n";
  double plate_speed[2] = {0, 0};
  for (int gpu = 0; gpu < 2; ++gpu) {
    SCOPED_TRACE(gpu ? "GPU path" : "CPU path");
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
      const RunResult r = run_deck(route, text, "", gpu ? "--gpu 0" : "");
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "  Particles tied to faces     264");
      const std::vector<double> p = momentum(series_rows() - 1);
      EXPECT_NEAR(p[2], -7.8, 1e-4 * 7.8);
      const auto part = rows("part.out");
      for (auto it = part.rbegin(); it != part.rend(); ++it)
        if ((*it)[1] == 1.0) {
          plate_speed[gpu] = (*it)[kPartMomentum + 2] / 0.78;
          break;
        }
      EXPECT_GT(plate_speed[gpu], -9.9) << "the grains hold the plate back";
      const std::string energy = out_file("energy.out");
      const size_t bal = columns(energy).at("Energy balance");
      const auto e = text_series_rows(energy);
      EXPECT_NEAR(e.back()[bal], e.front()[bal], 0.02 * e.front()[bal]);
    }
  }
  EXPECT_NEAR(plate_speed[1], plate_speed[0], 1e-4 * std::abs(plate_speed[0]));
}

// Faulty particle ties stop at their field; a value in a field particle ties
// do not read is taken with a warning there; a tie that finds no face warns.
TEST_F(MergeParticleRun, FaultyParticleTiesStopAtTheirField) {
  struct Case {
    const char* what;
    const char* merge;
    const char* message;
  } cases[] = {
      {"nodes tied to particles", "*MERGE\nP, 1, SPH, 3\n", ",3 in file deck.k\n Nodes tied to particles are not available"},
      {"undefined sub-domain", "*MERGE\nSPH, 9, P, 1\n", ",2 in file deck.k\n Invalid sub-domain ID"},
      {"undefined master part", "*MERGE\nSPH, 3, P, 7\n", ",4 in file deck.k\n Invalid part ID"},
      {"undefined master sub-domain", "*MERGE\nSPH, 3, SPH, 9\n", ",4 in file deck.k\n Invalid sub-domain ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run(route, deck(Motion{}, 1.0e-5, c.merge, false));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
    }
  }
  const struct {
    const char* what;
    const char* line;
    int field;
  } unused[] = {{"tolerance", "SPH, 3, P, 1, 0.5", 5}, {"failure id", "SPH, 3, P, 1, 0, 4", 6}};
  for (const auto& u : unused) {
    SCOPED_TRACE(u.what);
    const std::string text = deck(Motion{}, 1.0e-5, std::string("*MERGE\n") + u.line + "\n", false);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
      const RunResult r = run_deck(route, text, "", "--gpu 0 m=4");
      unsetenv("KORVANE_GPU_EMULATION");
      EXPECT_EQ(r.status, 0) << r.out;
      expect_in(out_file("korvane.err"), "#MERGE#deck.k#" + std::to_string(deck_line_of(text, u.line)) + "," +
                                             std::to_string(u.field) + "#Ties of particles do not read this field");
      const std::string messages = out_file("korvane.err");
      EXPECT_EQ(messages.find("#W#"), messages.rfind("#W#")) << "one warning\n" << messages;
    }
  }
  // The body 5 mm above the plate's top face, the plate moved 50 mm down:
  // no particle within 1.1 of its spacing of a face.
  std::string far = deck(Motion{}, 1.0e-5, kFaceTie, false);
  const std::string plate = "-0.05, -0.05, 0.0, 0.05, 0.05, 0.01";
  far.replace(far.find(plate), plate.size(), "-0.05, -0.05, -0.05, 0.05, 0.05, -0.04");
  const RunResult r = run(kRoutes[0], far);
  EXPECT_EQ(r.status, 0) << r.out;
  expect_in(r.out, "Number of warnings:         1");
  expect_in(out_file("korvane.info"), "  Particles tied to faces     0");
  // The upper water layer 50 mm higher: no master particle within 1.5 of
  // the spacing of a slave particle.
  std::string apart = deck(Motion{}, 1.0e-5, "*MERGE\nSPH, 4, SPH, 3\n", false, true);
  const std::string upper = "-0.05, -0.05, 0.02, 0.05, 0.05, 0.03";
  apart.replace(apart.find(upper), upper.size(), "-0.05, -0.05, 0.07, 0.05, 0.05, 0.08");
  const RunResult q = run(kRoutes[0], apart);
  EXPECT_EQ(q.status, 0) << q.out;
  expect_in(q.out, "Number of warnings:         1");
  expect_in(out_file("korvane.info"), "  Tied particle groups        0");
}

}  // namespace
