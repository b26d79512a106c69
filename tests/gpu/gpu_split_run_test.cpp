// Node splitting on the GPU path through the korvane binary. With the
// material update and the nodal update on the engine, the split decision
// reads the damage the engine hands back, the crack directions the state it
// copies back, and the tie of the copy groups sets the accelerations and
// velocities the engine's position update takes. The pieces, energies,
// momenta and the node count after splitting follow the CPU path on both
// deck routes, and repeat bit for bit on 1 and 8 workers and with the
// engine's queues deferred.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

struct Piece {
  float mass = 0.0f;
  std::array<double, 3> velocity{};
  std::set<int> members;
};

// One frame of the result database: its pieces (fragment chunks) and the
// nodes its elements are drawn with (each copy group once).
struct Frame {
  std::vector<Piece> pieces;
  std::set<int> nodes;
};

Frame frame(const std::string& path) {
  const zel_reader::File f = zel_reader::read(path, false);
  EXPECT_TRUE(f.error.empty()) << path << ": " << f.error;
  Frame out;
  for (const zel_reader::Chunk& c : f.chunks) {
    if (c.tag == 1053) {
      Piece p;
      p.mass = c.f32(2);
      for (int d = 0; d < 3; ++d) p.velocity[d] = c.f32(4 + d);
      for (std::size_t w = 22; w < c.words(); ++w) p.members.insert(c.i32(w));
      out.pieces.push_back(p);
    } else if (c.tag == 1009) {
      // Element type, name (40 bytes), then the element nodes.
      for (std::size_t w = 11; w < c.words(); ++w) out.nodes.insert(c.i32(w));
    }
  }
  return out;
}

std::array<double, 3> momentum(const std::vector<Piece>& pieces) {
  std::array<double, 3> p{};
  for (const Piece& q : pieces)
    for (int d = 0; d < 3; ++d) p[d] += q.mass * q.velocity[d];
  return p;
}

// A run: its frames, its energy rows, the text of its energy series and of
// its GPU report.
struct Outcome {
  std::vector<Frame> frames;
  std::vector<std::vector<double>> energy;
  std::string energy_text, info;
  std::vector<std::string> frame_bytes;
};

class GpuSplitRun : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }
  // Runs the deck on the CPU path (emulation null) or on the GPU path with
  // the emulated machine given.
  Outcome run(const Route& route, const std::string& deck, const char* emulation) {
    Outcome o;
    if (emulation) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const RunResult r = run_deck(route, deck, "", emulation ? "--gpu 0" : "");
    unsetenv("KORVANE_GPU_EMULATION");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (r.status != 0) return o;
    for (int k = 0;; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
      const auto path = dir_ / "out" / name;
      if (!std::filesystem::exists(path)) break;
      o.frames.push_back(frame(path.string()));
      o.frame_bytes.push_back(read_file_text(path.string()));
    }
    o.energy_text = out_file("energy.out");
    o.energy = text_series_rows(o.energy_text);
    if (emulation) o.info = out_file("gpu.info");
    return o;
  }
};

std::string deck_text(const std::string& name) {
  return read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
}

// bar_pull.k with the failure type of its damage card changed.
std::string bar_with_failure_type(const char* type) {
  std::string deck = deck_text("bar_pull.k");
  const std::string line = "*PROP_DAMAGE_BRITTLE\n1, 3\n";
  const std::size_t at = deck.find(line);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) deck.replace(at, line.size(), "*PROP_DAMAGE_BRITTLE\n1, " + std::string(type) + "\n");
  return deck;
}

// The GPU report shows the element, stress and nodal work on the engine.
void expect_engine_work(const std::string& info, const char* family) {
  for (const std::string& row : {std::string("   ") + family + " strains", std::string("   ") + family + " stress",
                                std::string("   ") + family + " forces", std::string("   acceleration "),
                                std::string("   time integration "), std::string("   get/set ")})
    EXPECT_NE(info.find(row), std::string::npos) << "no row \"" << row << "\" in the GPU report\n" << info;
}

}  // namespace

// The bar of bar_pull.k pulled apart (brittle card, each crack direction:
// strain-based, stress-based, mixed; the strain-limit card of
// bar_pull_strain.k), the bar of 27-node hexahedra, the pairs of cubic
// tetrahedra and quadratic prisms sharing a face, the notched plate whose
// crack runs from the notch tip through the brittle card's crack-front
// criterion, and the split-capable cube spinning as a rigid body (it never
// cracks): on the GPU path, one emulated device with 1 and 8 workers, every
// frame holds the pieces of the CPU path (members, masses, velocities), the
// same node count after splitting, the same momentum (to 1e-5 of the mass
// times the speed of its kinetic energy), and every energy row agrees with
// the CPU path's to 1e-5 of the run's largest energy (the engine sums nodal
// forces through single-precision slots, so the paths are close, not equal).
// 8 workers repeat 1 worker bit for bit.
TEST_F(GpuSplitRun, PiecesEnergiesAndMomentaFollowTheCpuPath) {
  struct Case {
    const char* name;
    std::string deck;
    const char* family;
    std::size_t pieces;  // at the end of the run
  };
  const Case cases[] = {{"bar, strain-based crack direction", bar_with_failure_type("2"), "lhex", 2},
                        {"bar, stress-based crack direction", deck_text("bar_pull.k"), "lhex", 2},
                        {"bar, mixed crack direction", bar_with_failure_type("4"), "lhex", 2},
                        {"bar with strain limits", deck_text("bar_pull_strain.k"), "lhex", 2},
                        {"bar of quadratic hexahedra", deck_text("bar_pull_hexq.k"), "qhex", 2},
                        {"cubic tetrahedra", deck_text("ctet_pair.k"), "ctet", 2},
                        {"quadratic prisms", deck_text("qprism_pair.k"), "qpri", 2},
                        {"notched plate", deck_text("notched_plate.k"), "lhex", 0},
                        {"spinning cube", deck_text("spinning_cube.k"), "lhex", 1}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const Outcome cpu = run(route, c.deck, nullptr);
      ASSERT_GE(cpu.frames.size(), 2u);
      const std::size_t end = cpu.frames.back().pieces.size();
      if (c.pieces > 0) ASSERT_EQ(end, c.pieces) << "the CPU path's pieces at the end";
      else ASSERT_GT(end, 1u) << "the plate did not crack through";
      ASSERT_FALSE(cpu.energy.empty());
      double scale = 0.0;
      for (const auto& row : cpu.energy)
        for (std::size_t k = 1; k + 1 < row.size(); ++k) scale = std::max(scale, std::fabs(row[k]));
      // The speed of the run: its kinetic energy's over its mass (the
      // spinning cube's pieces stand still while its nodes move).
      double mass = 0.0, kinetic = 0.0;
      for (const Piece& p : cpu.frames.front().pieces) mass += p.mass;
      for (const auto& row : cpu.energy) kinetic = std::max(kinetic, row[7]);
      ASSERT_GT(mass, 0.0);
      const double speed = std::sqrt(2.0 * kinetic / mass);
      ASSERT_GT(speed, 0.0);
      std::vector<Outcome> gpu;
      for (const char* machine : {"devices=1;threads=1", "devices=1;threads=8"}) {
        SCOPED_TRACE(machine);
        gpu.push_back(run(route, c.deck, machine));
        const Outcome& g = gpu.back();
        expect_engine_work(g.info, c.family);
        ASSERT_EQ(g.frames.size(), cpu.frames.size());
        for (std::size_t i = 0; i < g.frames.size(); ++i) {
          SCOPED_TRACE("frame " + std::to_string(i));
          const Frame &a = cpu.frames[i], &b = g.frames[i];
          EXPECT_EQ(b.nodes.size(), a.nodes.size()) << "node count after splitting";
          ASSERT_EQ(b.pieces.size(), a.pieces.size()) << "fragment count";
          for (std::size_t k = 0; k < a.pieces.size(); ++k) {
            EXPECT_EQ(b.pieces[k].members, a.pieces[k].members);
            EXPECT_NEAR(b.pieces[k].mass, a.pieces[k].mass, 1e-6 * mass);
            for (int d = 0; d < 3; ++d) EXPECT_NEAR(b.pieces[k].velocity[d], a.pieces[k].velocity[d], 1e-4 * speed);
          }
          const auto pa = momentum(a.pieces), pb = momentum(b.pieces);
          for (int d = 0; d < 3; ++d) EXPECT_NEAR(pb[d], pa[d], 1e-5 * mass * speed) << "momentum " << d;
        }
        ASSERT_EQ(g.energy.size(), cpu.energy.size());
        for (std::size_t n = 0; n < g.energy.size(); ++n) {
          ASSERT_EQ(g.energy[n].size(), cpu.energy[n].size());
          EXPECT_EQ(g.energy[n][0], cpu.energy[n][0]) << "time of energy row " << n;
          // To 1e-5 of the largest energy, and to one unit in the last of
          // the five digits the series prints.
          for (std::size_t k = 1; k + 1 < g.energy[n].size(); ++k)
            EXPECT_NEAR(g.energy[n][k], cpu.energy[n][k], 1e-5 * scale + 1e-4 * std::fabs(cpu.energy[n][k]))
                << "energy row " << n << ", column " << k;
          EXPECT_NEAR(g.energy[n].back(), cpu.energy[n].back(), 1e-5) << "energy balance, row " << n;
        }
      }
      ASSERT_EQ(gpu.size(), 2u);
      EXPECT_EQ(gpu[1].energy_text, gpu[0].energy_text) << "8 workers do not repeat 1 worker";
      EXPECT_EQ(gpu[1].frame_bytes, gpu[0].frame_bytes) << "8 workers do not repeat 1 worker";
    }
}

// The engine's queues deferred until each synchronisation (defer=1) expose a
// copy read before it is complete: the bar with the strain-based crack
// direction (its deformation gradients come back in the background of the
// force step every step, with the rotations, stresses and strains the step
// chooses) and the notched plate give the same bits with and without it.
TEST_F(GpuSplitRun, DeferredQueuesGiveTheSameBits) {
  const std::pair<const char*, std::string> cases[] = {{"bar, strain-based", bar_with_failure_type("2")},
                                                       {"notched plate", deck_text("notched_plate.k")}};
  for (const auto& [name, deck] : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(name) + ", " + route.label);
      const Outcome plain = run(route, deck, "devices=1;threads=8");
      const Outcome deferred = run(route, deck, "devices=1;threads=8;defer=1");
      ASSERT_FALSE(plain.frame_bytes.empty());
      EXPECT_EQ(deferred.energy_text, plain.energy_text);
      EXPECT_EQ(deferred.frame_bytes, plain.frame_bytes);
      expect_engine_work(deferred.info, "lhex");
    }
}

namespace {

// bar_pull.k with a damage card on a material of the middle elements, the
// results written every 2 us.
std::string bar_with(const std::string& card, const std::string& material) {
  std::string bar = deck_text("bar_pull.k");
  auto swap = [&](const std::string& from, const std::string& to) {
    const std::size_t at = bar.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bar.replace(at, from.size(), to);
  };
  swap("*PROP_DAMAGE_BRITTLE\n1, 3\n1.0e8\n", card);
  swap("*OUTPUT\n1.0e-5,", "*OUTPUT\n2.0e-6,");
  swap("*MAT_ELASTIC\n2, 7800.0, 210.0e9, 0.0, 1\n", material);
  return bar;
}

}  // namespace

// The damage the engine hands back for a material failing by node splitting
// is the one the host's split decision accumulates, whichever card and
// material type: the variable the card's criterion fails by (the larger of
// the two for the extended Cockcroft-Latham card, as for Cockcroft-Latham
// itself and Hosford-Coulomb, the second for brittle fracture) on the metal
// material, and the strain-limit and Cockcroft-Latham cards on the
// Zerilli-Armstrong and HSS materials. On the GPU path each bar splits in the
// frame it splits on the CPU path, into the same two pieces with the same
// momentum.
TEST_F(GpuSplitRun, EngineDamageSplitsEachCardWhereTheCpuPathDoes) {
  const std::string metal = "*MAT_METAL\n2, 7800.0, 210.0e9, 0.0, 1\n9\n*CURVE\n9\n0.0, 1.0e8\n1.0, 1.0e8\n";
  const std::string za =
      "*MAT_ZA\n2, 7800.0, 210.0e9, 0.3, 1, 5, 0, 0\n46.5e6, 5.0e6, 1.0e-2, 0.0, 0.0, 0.0, 890.0e6, 0\n"
      "0.0028, 0.000115, 0.0, 0.0, 0.0\n*PROP_THERMAL\n5, 1.2e-5, 477, 0, 0.9, 300, 0\n";
  const std::string hss = "*MAT_HSS\n2, 7800, 2.1e11, 0.3, 1, 0, 0, 0\n5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0\n"
                          "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  struct Case {
    const char* name;
    std::string card;
    const std::string& material;
  };
  const Case cases[] = {{"extended Cockcroft-Latham on metal", "*PROP_DAMAGE_CL_EXTENDED\n1, 3\n1.0e10, 0.0, 0.0, 1.0e7\n", metal},
                        {"Cockcroft-Latham on metal", "*PROP_DAMAGE_CL\n1, 3\n1.0e6\n", metal},
                        {"Hosford-Coulomb on metal", "*PROP_DAMAGE_HC\n1, 3\n1.0, 0.01, 0.0, 1.0\n", metal},
                        {"brittle on metal", "*PROP_DAMAGE_BRITTLE\n1, 3\n5.0e7\n", metal},
                        {"strain limits on Zerilli-Armstrong", "*PROP_DAMAGE_STRAIN\n1, 3\n0.0, 0.001\n", za},
                        {"Cockcroft-Latham on Zerilli-Armstrong", "*PROP_DAMAGE_CL\n1, 3\n1.0e6\n", za},
                        {"brittle on Zerilli-Armstrong", "*PROP_DAMAGE_BRITTLE\n1, 3\n5.0e7\n", za},
                        {"brittle on HSS", "*PROP_DAMAGE_BRITTLE\n1, 3\n5.0e7\n", hss},
                        {"strain limits on HSS", "*PROP_DAMAGE_STRAIN\n1, 3\n0.0, 0.001\n", hss},
                        {"Cockcroft-Latham on HSS", "*PROP_DAMAGE_CL\n1, 3\n1.0e4\n", hss}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const std::string deck = bar_with(c.card, c.material);
      const Outcome cpu = run(route, deck, nullptr);
      const Outcome gpu = run(route, deck, "devices=1;threads=8");
      expect_engine_work(gpu.info, "lhex");
      ASSERT_GE(cpu.frames.size(), 10u);
      ASSERT_EQ(gpu.frames.size(), cpu.frames.size());
      auto first_split = [](const Outcome& o) {
        for (std::size_t i = 0; i < o.frames.size(); ++i)
          if (o.frames[i].pieces.size() > 1) return i;
        return o.frames.size();
      };
      const std::size_t at = first_split(cpu);
      ASSERT_LT(at, cpu.frames.size()) << "the bar never split on the CPU path";
      EXPECT_EQ(first_split(gpu), at) << "the GPU path split the bar in another frame";
      const auto& a = cpu.frames.back().pieces;
      const auto& b = gpu.frames.back().pieces;
      ASSERT_EQ(a.size(), 2u);
      ASSERT_EQ(b.size(), a.size());
      const double M = 7800.0 * 8e-6;
      for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(b[k].members, a[k].members);
        EXPECT_NEAR(b[k].velocity[0], a[k].velocity[0], 1e-3);
      }
      EXPECT_NEAR(momentum(b)[0], momentum(a)[0], 1e-4 * M * 10.0);
    }
}

// Pressure smoothing over split node copies: the checkerboard of
// tests/decks/gpu/smooth_checker.k (two metals, 4 x 4 x 4 hexahedra,
// compressed evenly) with both metals failing by node splitting, far too
// strong to crack. Every shared node has one copy per element, tied as one
// node, and its copies share one nodal pressure sum on both paths (on the
// engine through the node map of the copies from the first step on): the
// smoothed pressures of the GPU path are the CPU path's, which are those of
// the same block without node splitting.
TEST_F(GpuSplitRun, SmoothedPressureSumsOverTheCopiesOfANode) {
  const std::string base = read_file_text(std::string(KORVANE_TEST_DECKS) + "/gpu/smooth_checker.k");
  std::string split = base;
  for (const char* from : {"1, 7.8e-9, 210000, 0.3\n", "2, 7.8e-9, 70000, 0.3\n"}) {
    const std::size_t at = split.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    std::string line = from;
    line.insert(line.size() - 1, ", 7");
    split.replace(at, std::string(from).size(), line);
  }
  split.insert(split.rfind("*END"), "*PROP_DAMAGE_BRITTLE\n7, 3\n1.0e20\n");
  auto smoothed = [&](const Outcome&, int frame) {
    char file[32];
    std::snprintf(file, sizeof file, "korvane_%04d.zel", frame);
    for (const auto& c : zel_reader::read((dir_ / "out" / file).string(), false).chunks)
      if ((c.tag == 1008 || c.tag == 1010) && zel_reader::element_values(c).name == "Smoothed pressure")
        return zel_reader::element_values(c).values;
    return std::vector<float>{};
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const Outcome plain = run(route, base, nullptr);
    const std::vector<float> expected = smoothed(plain, 3);
    ASSERT_EQ(expected.size(), 512u);
    for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1;threads=8"}) {
      SCOPED_TRACE(emulation ? "GPU path" : "CPU path");
      const Outcome o = run(route, split, emulation);
      if (emulation) expect_engine_work(o.info, "lhex");
      ASSERT_EQ(o.frames.size(), plain.frames.size());
      const std::vector<float> got = smoothed(o, 3);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t q = 0; q < got.size(); ++q)
        ASSERT_NEAR(got[q], expected[q], 1e-6 * std::fabs(expected[q])) << "point " << q + 1;
    }
  }
}
