// End-to-end: decks with embedded rebars through the binary, on both deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/rebar/axial_block.k";

class RebarRun : public DeckRunTest {};

// The deck with the text from `from` up to `to` replaced.
std::string edited(const std::string& deck, const std::string& from, const std::string& to, const std::string& text) {
  const size_t a = deck.find(from), b = deck.find(to, a);
  return deck.substr(0, a) + text + deck.substr(b);
}

TEST_F(RebarRun, ABarAlongTheAxisOfAStretchedBlockTakesItsShareByAxialStiffness) {
  // Block E = 30 GPa over 0.2 x 0.2, bar E = 200 GPa of diameter 0.05: under
  // one uniform strain the elastic energies stand as the axial stiffnesses.
  const double pi = 3.14159265358979;
  const double EA_bar = 200e9 * 0.25 * pi * 0.05 * 0.05, EA_block = 30e9 * 0.04;
  const double share = EA_bar / (EA_bar + EA_block);
  std::vector<std::vector<double>> first;
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kDeck));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto bars = text_series_rows(out_file("rebar.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(bars.size(), 5u) << route.label;
    ASSERT_EQ(bars.size(), energy.size()) << route.label;
    const auto& b = bars.back();
    const auto& e = energy.back();
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(b[1], 2.0) << "group row names the bar's part";
    EXPECT_NEAR(b[2], 7850.0 * 0.25 * pi * 0.05 * 0.05 * 1.0, 1e-3) << "bar mass";
    ASSERT_GT(e[1], 0.0);
    EXPECT_NEAR(b[4] / e[1], share, 0.01 * share) << route.label << ": bar share of the elastic energy";
    // The energy balance closes against the work of the moving ends.
    const double work = std::fabs(e[11]);
    EXPECT_LT(std::fabs(e.back()), 0.02 * work) << route.label << ": balance " << e.back() << " of work " << work;
    const std::string head = out_file("rebar.out");
    expect_in(head, "#%bar (2)");
    if (first.empty()) first = bars;
    else EXPECT_EQ(bars, first) << "both routes give the same rows";
  }
}

TEST_F(RebarRun, RefusedInputStopsAtItsFieldWithANumberedMessage) {
  const std::string deck = read_file_text(kDeck);
  struct Case {
    std::string deck;
    const char* message;
    const char* command;
  } cases[] = {
      {edited(deck, "1, 2, 101, 102, 0", "\n2, 2", "1, 2, 101, 101, 0"), "zero length", "ELEMENT_REBAR"},
      {edited(deck, "1, 2, 101, 102, 0", "\n2, 2", "1, 2, 101, 999, 0"), "Invalid node ID", "ELEMENT_REBAR"},
      {edited(deck, "1, 2, 101, 102, 0", "\n2, 2", "1, 7, 101, 102, 0"), "Invalid part ID", "ELEMENT_REBAR"},
      {edited(deck, "\"bar\"\n2, 2, 0, 0.05", "\n*CURVE", "\"bar\"\n2, 2"), "Please specify rebar diameter", "PART"},
      {edited(deck, "\"bar\"\n2, 2, 0, 0.05", "\n*CURVE", "\"bar\"\n2, 1, 0, 0.05"), "Invalid material type", "ELEMENT_REBAR"},
      {edited(deck, "*END", "*END", "*COMPONENT_REBAR\n\"mat\"\n1, 2, 1, 1, 0, 0\n0, 0, 0, 0.2, 0.2, 1.0, 0.1, 0\n"),
       "Invalid discretization of component", "COMPONENT_REBAR"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, c.deck);
      EXPECT_NE(r.status, 0) << route.label << ": " << c.message;
      expect_in(r.out, c.message);
      expect_in(r.out, c.command);
    }
}

TEST_F(RebarRun, ABarEndOutsideEverySolidIsNamedAndRunsUntied) {
  // The last bar node moved beyond the block's far face.
  const std::string deck = edited(read_file_text(kDeck), "106, 0.1, 0.1, 1.0", "\n*ELEMENT_SOLID", "106, 0.1, 0.1, 1.3");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    expect_in(out_file("korvane.err"), "Rebar node outside every host solid");
    expect_in(out_file("korvane.err"), "node ID=106");
  }
}

TEST_F(RebarRun, StartVelocitiesReachTheBarNodesAndABarAloneSharesItsMomentumWithTheHost) {
  // The block (96 kg) and its bar (15.413 kg) without the moving ends. All
  // parts at 10 m/s: the bar moves with the block from the start, so the
  // kinetic energy holds from the first row on. The bar alone at 10 m/s: the
  // bonded bar can only move as its host, so its momentum goes to the host
  // nodes that carry it, the centre column of 24 kg, which starts with the
  // bar at 10 m/s * 15.413 / (15.413 + 24).
  const double pi = 3.14159265358979, bar = 7850.0 * 0.25 * pi * 0.05 * 0.05, column = 24.0;
  std::string base = edited(read_file_text(kDeck), "*SET_NODE", "*END", "*OUTPUT_NODE\nN, 101\n*OUTPUT_NODE\nN, 5\n");
  base = edited(base, "1.0e-2\n*OUTPUT", "*NODE", "2.0e-4\n*OUTPUT\n2.0e-5, 2.0e-5, 0, 0\n");
  struct Case {
    const char* entity;
    double bar_speed;  // of the bar nodes at the start
  } cases[] = {{"ALL, 0", 10.0}, {"P, 2", 10.0 * bar / (bar + column)}};
  for (const Case& c : cases)
    for (const char* emulation : {static_cast<const char*>(nullptr), "threads=8"})
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(c.entity) + ", " + route.label + (emulation ? ", GPU path" : ", CPU path"));
        const std::string deck =
            edited(base, "*END", "*END", std::string("*INITIAL_VELOCITY\n") + c.entity + ", 10.0, 0.0, 0.0\n0.0, 0.0, 0.0\n");
        if (emulation) setenv("KORVANE_GPU_EMULATION", emulation, 1);
        const RunResult r = run_deck(route, deck, "", emulation ? "--gpu 0" : "");
        unsetenv("KORVANE_GPU_EMULATION");
        ASSERT_EQ(r.status, 0) << r.out;
        const auto energy = text_series_rows(out_file("energy.out"));
        const auto parts = text_series_rows(out_file("part.out"));
        const auto nodes = text_series_rows(out_file("node.out"));
        ASSERT_GE(energy.size(), 3u);
        ASSERT_GE(nodes.size(), 2u);
        // node.out: the bar node 101 and the host node 5 at the same point.
        EXPECT_NEAR(nodes[0][8], c.bar_speed, 1e-3 * c.bar_speed) << "bar node 101 at the start";
        EXPECT_NEAR(nodes[1][8], c.bar_speed, 1e-3 * c.bar_speed) << "host node 5 at the start";
        // The momentum of the host's row and of the bar together is what the
        // command gave.
        const double given = 10.0 * (c.bar_speed == 10.0 ? 96.0 + bar : bar);
        ASSERT_GE(parts.size(), 1u);
        EXPECT_NEAR(parts[0][15] + bar * nodes[0][8], given, 1e-3 * given) << "momentum at the start";
        const double ke0 = energy[0][7], ke1 = energy[1][7];
        if (c.bar_speed == 10.0) {
          EXPECT_NEAR(ke0, 0.5 * (96.0 + bar) * 100.0, 1e-3 * ke0) << "kinetic energy at the start";
          EXPECT_NEAR(ke1, ke0, 5e-3 * ke0) << "kinetic energy of the next row";
          EXPECT_EQ(out_file("korvane.err").find("Bonded rebar nodes"), std::string::npos);
        } else {
          EXPECT_NEAR(ke0, 0.5 * (bar + column) * c.bar_speed * c.bar_speed, 1e-3 * ke0) << "kinetic energy at the start";
          expect_in(out_file("korvane.err"), "Bonded rebar nodes start as their hosts do");
          expect_in(out_file("korvane.err"), "nodes=6");
        }
      }
}

}  // namespace

namespace {

const std::string kFailure = std::string(KORVANE_TEST_DECKS) + "/rebar/bar_failure.k";
const std::string kPullOut = std::string(KORVANE_TEST_DECKS) + "/rebar/pull_out.k";

TEST_F(RebarRun, ABarYieldsAndFailsAtTheValuesOfItsCard) {
  // One truss, volume V = A L: at the yield stress 400 MPa its elastic energy
  // is V sy^2 / (2 E) whatever its length (the volume is kept); it fails
  // once its plastic work per volume reaches Wc = 4e6 J/m3.
  const double V = 0.25 * 3.14159265358979 * 0.01 * 0.01 * 1.0;
  const double We_yield = V * 400e6 * 400e6 / (2.0 * 200e9), Wp_fail = 4e6 * V;
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kFailure));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto rows = text_series_rows(out_file("rebar.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(rows.size(), 40u);
    // The first row past Wc: the damage reached 1 in that interval and the
    // truss fails at its next update.
    size_t reached = 0;
    for (size_t i = 0; i < rows.size() && reached == 0; ++i)
      if (rows[i][5] >= Wp_fail) reached = i;
    ASSERT_GT(reached, 1u) << route.label << ": the plastic work never reached Wc";
    ASSERT_LT(reached + 1, rows.size());
    const auto& before = rows[reached - 1];
    EXPECT_NEAR(before[4], We_yield, 1e-4 * We_yield) << route.label << ": elastic energy at the yield stress";
    EXPECT_LT(rows[reached][5], 1.02 * Wp_fail) << route.label << ": plastic work when the damage reached 1";
    const auto& after = rows[reached + 1];
    EXPECT_EQ(after[2], 0.0) << route.label << ": a failed truss leaves the group mass";
    EXPECT_EQ(after[4], 0.0) << "a failed truss carries nothing";
    EXPECT_EQ(rows.back()[5], after[5]) << "and adds no plastic work";
    const size_t failed = reached;
    // Before the failure the energy balance closes against the end's work.
    const auto& e = energy[failed - 1];
    EXPECT_LT(std::fabs(e.back()), 0.01 * std::fabs(e[11])) << route.label;
    // The elastic energy the bar held at the yield stress stays in the
    // internal energy once it fails, and the balance keeps closing.
    const auto& last = energy.back();
    EXPECT_EQ(last[1], 0.0) << route.label << ": no elastic energy left";
    EXPECT_NEAR(last[2], rows.back()[5] + We_yield, 1e-3 * We_yield) << route.label << ": internal energy after failure";
    EXPECT_LT(std::fabs(last.back() - e.back()), 0.02 * We_yield) << route.label << ": balance across the failure";
    // A bar in a model without solids has no host to miss: no note of nodes
    // outside every host.
    EXPECT_EQ(out_file("korvane.err").find("Rebar node outside every host solid"), std::string::npos);
  }
}

TEST_F(RebarRun, AnInitialStateStartsTheBarFromItsStressStrainAndDamage) {
  // The bar of the failure deck starts at the yield stress with half its
  // failure work done (plastic strain 0.005, damage 0.5): it carries the
  // elastic energy of the yield stress from the first step and fails after
  // another 0.005 of plastic strain, 5 ms of pulling, where the bare bar
  // needs 12 ms. A line for an element that is not a bar is named.
  const double V = 0.25 * 3.14159265358979 * 0.01 * 0.01 * 1.0;
  const double We_yield = V * 400e6 * 400e6 / (2.0 * 200e9);
  const std::string deck = edited(read_file_text(kFailure), "*END", "*END",
                                  "*INITIAL_STATE_REBAR\n1, 0.01, 1.0, 0.5, 0.005, 400.0e6\n"
                                  "7, 0.01, 1.0, 0.0, 0.0, 0.0\n");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto rows = text_series_rows(out_file("rebar.out"));
    ASSERT_GE(rows.size(), 30u);
    EXPECT_NEAR(rows[1][4], We_yield, 1e-3 * We_yield) << route.label << ": elastic energy of the preset stress";
    double failed_at = 0.0;
    for (const auto& row : rows)
      if (failed_at == 0.0 && row[2] == 0.0) failed_at = row[0];
    EXPECT_GT(failed_at, 4.9e-3) << route.label;
    EXPECT_LT(failed_at, 6.0e-3) << route.label << ": the preset damage shortens the life";
    expect_in(out_file("korvane.err"), "Rebar initial state for an element that is not a rebar truss");
    expect_in(out_file("korvane.err"), "element ID=7");
  }
}

TEST_F(RebarRun, PullOutForceIsTheBondStrengthTimesTheBondArea) {
  // Bond strength 1 MPa; the ten embedded nodes of the 0.1-long trusses
  // have bond areas (pi/2) d (L1 + L2): with the node on the face gone out,
  // the nine left hold pi d (1 - 0.05). The slip energy grows at F v.
  const double d = 0.01, v = 0.2, pi = 3.14159265358979;
  const double F = 1e6 * pi * d * 0.95;
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kPullOut));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto rows = text_series_rows(out_file("rebar.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(rows.size(), 20u);
    const auto& a = rows[rows.size() * 6 / 10];
    const auto& b = rows.back();
    const double force = (b[6] - a[6]) / (v * (b[0] - a[0]));
    EXPECT_NEAR(force, F, 0.02 * F) << route.label << ": pull-out force from the slip energy";
    const auto& e = energy.back();
    EXPECT_LT(std::fabs(e.back()), 0.01 * std::fabs(e[11])) << route.label << ": energy balance";
  }
}

}  // namespace

namespace {

TEST_F(RebarRun, AGeneratedCageCarriesTheAxialShareOfItsLongitudinalBars) {
  // Four bars of diameter 0.025 along z (split at one inner node per cell
  // edge) and one stirrup bar per cell edge across: the longitudinal bars
  // have the axial stiffness of the single bar of the other block.
  const double pi = 3.14159265358979, A = 0.25 * pi * 0.025 * 0.025;
  const double EA_bars = 4 * 200e9 * A, EA_block = 30e9 * 0.04;
  const double share = EA_bars / (EA_bars + EA_block);
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/cage_block.k");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto bars = text_series_rows(out_file("rebar.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(bars.size(), 5u);
    const auto& b = bars.back();
    const auto& e = energy.back();
    // 4 x 1 along z and 12 + 12 stirrup bars of 0.1.
    EXPECT_NEAR(b[2], 7850.0 * A * 6.4, 1e-3) << route.label << ": cage mass";
    EXPECT_NEAR(b[4] / e[1], share, 0.01 * share) << route.label << ": cage share of the elastic energy";
    EXPECT_LT(std::fabs(e.back()), 0.02 * std::fabs(e[11])) << route.label << ": energy balance";
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ COMPONENT REBAR ]\n\n  TITLE                       cage\n  Component ID                1\n"
                    "  Part ID                     2\n  Coordinate system ID        0\n  N1                          1\n"
                    "  N2                          1\n  N3                          5\n");
    expect_in(info, "  penalty                     0\n");
  }
}

}  // namespace

namespace {

TEST_F(RebarRun, CouplingRebarDeletesOrUntiesWhatReachesOutsideTheConcrete) {
  struct Case {
    const char* line;
    const char* echo;
    bool bar_loaded;
  } cases[] = {
      {"P, 2, P, 1, 0", "  Deleted rebar elements      0\n", true},
      {"P, 2, P, 3, 0", "  Deleted rebar elements      5\n", false},
      {"P, 2, P, 3, 1", "  Deactivated coupling points 6\n", false},
  };
  const std::string deck = read_file_text(kDeck);
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, edited(deck, "*END", "*END", std::string("*COUPLING_REBAR\n\"tie\"\n1\n") + c.line + "\n"));
      ASSERT_EQ(r.status, 0) << route.label << ": " << c.line << "\n" << r.out;
      const std::string info = out_file("korvane.info");
      expect_in(info, std::string("[ COUPLING REBAR ]\n\n  TITLE                       tie\n  Command ID                  1\n"));
      expect_in(info, c.echo);
      const auto bars = text_series_rows(out_file("rebar.out"));
      ASSERT_FALSE(bars.empty());
      if (c.bar_loaded) EXPECT_GT(bars.back()[4], 1.0) << route.label << ": " << c.line;
      else EXPECT_LT(bars.back()[4], 1e-6) << route.label << ": " << c.line;
    }
}

}  // namespace

namespace {

TEST_F(RebarRun, TheResultDatabaseHoldsTheBarsAndTheirAxialStress) {
  RunResult r = run_deck(kRoutes[0], read_file_text(kDeck));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto init = zel_reader::read((dir_ / "out" / "korvane.zel").string(), true);
  ASSERT_EQ(init.error, "");
  int structures = 0;
  for (const auto& c : init.chunks)
    if (c.tag == 1029) {
      ++structures;
      ASSERT_EQ(c.payload.size(), 5u * 12u) << "five trusses";
      for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(c.i32(3 * t), 2) << "part";
        EXPECT_EQ(c.i32(3 * t + 1), 101 + t) << "first node";
        EXPECT_EQ(c.i32(3 * t + 2), 102 + t) << "second node";
      }
    }
  EXPECT_EQ(structures, 1);
  const auto last = zel_reader::read(last_frame_file(dir_ / "out"), false);
  ASSERT_EQ(last.error, "");
  // The bar's strain is the block's: 2 x 0.01 m/s over the run less half the
  // 2 ms ramp, on the length 1.
  const double strain = 0.02 * (1.0e-2 - 1.0e-3);
  bool seen = false;
  for (const auto& c : last.chunks)
    if (c.tag == 1031 && c.name_at(0) == "Axial stress") {
      seen = true;
      ASSERT_EQ(c.payload.size(), 40u + 5u * 4u);
      for (int t = 0; t < 5; ++t) EXPECT_NEAR(c.f32(10 + t), 200e9 * strain, 0.01 * 200e9 * strain) << "truss " << t + 1;
    }
  EXPECT_TRUE(seen);
}

}  // namespace

namespace {

TEST_F(RebarRun, AReinforcedBeamUnderACentralLoadAgreesOnTheGpuPath) {
  // The bars run on the host between the engine's element forces and the
  // accelerations; the GPU path (one emulated device) follows the CPU path
  // within the engine's single-precision element values.
  const std::string deck = std::string(KORVANE_TEST_DECKS) + "/rebar/beam.k";
  for (const char* folder : {"cpu", "gpu"}) {
    std::filesystem::remove_all(dir_ / folder);
    std::filesystem::create_directories(dir_ / folder);
  }
  ASSERT_EQ(run_korvane_path("-i " + deck + " -o cpu", dir_.string(), nullptr).status, 0);
  const RunResult g = run_korvane_path("-i " + deck + " -o gpu", dir_.string(), "devices=1;threads=1");
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(g.status, 0) << g.out;
  auto rows = [&](const char* folder, const char* name) {
    return text_series_rows(read_file_text((dir_ / folder / name).string()));
  };
  for (const char* series : {"node.out", "rebar.out"}) {
    const auto cpu = rows("cpu", series), gpu = rows("gpu", series);
    ASSERT_EQ(cpu.size(), gpu.size()) << series;
    ASSERT_GE(cpu.size(), 20u) << series;
    // Scale of a column: the largest value of its vector (three columns of
    // node.out) or of the column itself (rebar.out).
    const bool vectors = std::string(series) == "node.out";
    for (size_t c = 2; c < cpu[0].size(); ++c) {
      const size_t first = vectors ? 2 + 3 * ((c - 2) / 3) : c, last = vectors ? first + 3 : c + 1;
      double largest = 0.0;
      for (const auto& row : cpu)
        for (size_t k = first; k < last && k < row.size(); ++k) largest = std::max(largest, std::fabs(row[k]));
      for (size_t i = 0; i < cpu.size(); ++i)
        EXPECT_NEAR(gpu[i][c], cpu[i][c], 1e-3 * largest + 1e-12) << series << " column " << c + 1 << " at t = " << cpu[i][0];
    }
  }
  // The beam bends: mid-span goes down and the bar, below the neutral axis, stretches.
  const auto nodes = rows("cpu", "node.out");
  EXPECT_LT(nodes.back()[7], -1e-4) << "mid-span deflection";
  EXPECT_GT(rows("cpu", "rebar.out").back()[4], 0.0) << "bar elastic energy";
}

}  // namespace

namespace {

TEST_F(RebarRun, TheBeamGivesTheSameBitsOnOneAndEightWorkerThreads) {
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/beam.k");
  std::string first[3];
  for (const char* threads : {"1", "8"}) {
    RunResult r = run_deck(kRoutes[0], edited(deck, "*UNIT_SYSTEM", "*UNIT_SYSTEM", std::string("*SMP\n") + threads + "\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string now[3] = {out_file("rebar.out"), out_file("node.out"), out_file("energy.out")};
    for (int k = 0; k < 3; ++k) {
      if (first[k].empty()) first[k] = now[k];
      else EXPECT_EQ(now[k], first[k]) << "series " << k << ": 1 and 8 worker threads differ";
    }
  }
}

}  // namespace

namespace {

TEST_F(RebarRun, TheSecondSpellingsOfTheRebarCommandsReadAsTheFirst) {
  // *ELEMENT_QUARROW, *COUPLING_QUARROW, *INITIAL_STATE_QUARROW and
  // *COMPONENT_QUARROW are the rebar commands under another name: the same
  // rows, the same echo, on both routes.
  const std::string more = "*COUPLING_REBAR\n\"tie\"\n1\nP, 2, P, 1, 0\n*INITIAL_STATE_REBAR\n2, 0.05, 0.2, 0.0, 0.001, 50.0e6\n";
  const std::string first = edited(read_file_text(kDeck), "*END", "*END", more);
  std::string second = first;
  for (const char* name : {"ELEMENT", "COUPLING", "INITIAL_STATE"}) {
    const std::string from = std::string("*") + name + "_REBAR", to = std::string("*") + name + "_QUARROW";
    second = edited(second, from, "\n", to);
  }
  const std::string cage = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/cage_block.k");
  const std::string cage_second = edited(cage, "*COMPONENT_REBAR", "\n", "*COMPONENT_QUARROW");
  for (const Route& route : kRoutes) {
    const std::pair<const std::string*, const std::string*> pairs[] = {{&first, &second}, {&cage, &cage_second}};
    for (const auto& [a, b] : pairs) {
      RunResult ra = run_deck(route, *a);
      ASSERT_EQ(ra.status, 0) << route.label << "\n" << ra.out;
      const std::string rows = out_file("rebar.out"), info = out_file("korvane.info");
      RunResult rb = run_deck(route, *b);
      ASSERT_EQ(rb.status, 0) << route.label << "\n" << rb.out;
      ASSERT_GE(text_series_rows(rows).size(), 5u);
      EXPECT_EQ(out_file("rebar.out"), rows) << route.label;
      for (const char* section : {"[ COUPLING REBAR ]", "[ COMPONENT REBAR ]"}) {
        const size_t at = info.find(section);
        if (at == std::string::npos) continue;
        const std::string echo = info.substr(at, info.find("\n[", at) - at);
        expect_in(out_file("korvane.info"), echo);
      }
    }
    expect_in(out_file("korvane.info"), "[ COMPONENT REBAR ]");
  }
}

}  // namespace

namespace {

TEST_F(RebarRun, RebarSensorsFollowTheNearerEndOfTheNearestBar) {
  // A sensor halfway along the third bar of the stretched block follows its
  // first end, node 103 at z = 0.4: a bonded node, so its slip is exactly 0,
  // the bar's stress is E times the block's strain and its force that stress
  // over the bar's section. A sensor by the bar pulled out of its block
  // follows a slipping node: its slip is the bar's travel, its bond stress
  // the bond strength, its bond force that stress times the node's area.
  const double pi = 3.14159265358979;
  const std::string sensors =
      "*OUTPUT_SENSOR\n\"mid bar\"\n7, -8, 0.1, 0.1, 0.5, 0.0\n\"in the block\"\n8, 1, 0.05, 0.05, 0.5, 0.0\n";
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, edited(read_file_text(kDeck), "*END", "*END", sensors));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const std::string head = out_file("sensor_rebar.out");
    expect_in(head, "#%mid bar");
    expect_in(head, "#! Tangential slip {Displacement [m]}\n");
    EXPECT_EQ(head.find("in the block"), std::string::npos) << "the finite-element sensor has its own file";
    expect_in(out_file("sensor.out"), "#%in the block");
    expect_in(out_file("korvane.info"), "  Sensor ID                   7\n  Sensor type                 rebar\n"
                                        "  x0                          0.1\n");
    const auto rows = text_series_rows(head);
    ASSERT_GE(rows.size(), 5u);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 16u);
      EXPECT_EQ(row[1], 7.0);
      EXPECT_EQ(row[15], 0.0) << route.label << ": a bonded node does not slip";
      EXPECT_NEAR(row[10], row[8] * 0.25 * pi * 0.05 * 0.05, 1e-3 * std::fabs(row[10]) + 1e-6) << "force = stress x area";
      EXPECT_EQ(row[12], 0.0) << "no plastic strain";
      // Past the 2 ms ramp the ends have moved d = 0.01 (t - 1 ms) each: a
      // strain of 2 d over the block's length, node 103 at 0.4 - 0.2 d.
      const double t = row[0], d = 0.01 * (t - 1e-3);
      if (t < 5e-3) continue;
      EXPECT_NEAR(row[4], 0.4 - 0.2 * d, 1.5e-5) << route.label << ": z of node 103 at t = " << t;
      EXPECT_NEAR(row[8], 200e9 * 2.0 * d, 0.02 * 200e9 * 2.0 * d) << route.label << ": stress at t = " << t;
      EXPECT_NEAR(row[7], -0.2 * 0.01, 0.05 * 0.2 * 0.01) << route.label << ": vz at t = " << t;
    }
  }
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, edited(read_file_text(kPullOut), "*END", "*END",
                                         "*OUTPUT_SENSOR\n\"pulled\"\n3, -8, 0.1, 0.1, 0.54, 0.0\n"));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto rows = text_series_rows(out_file("sensor_rebar.out"));
    ASSERT_GE(rows.size(), 20u);
    const auto& last = rows.back();
    // The host point moves by the block's small stretch (about 1e-5 here).
    EXPECT_NEAR(last[15], last[4] - 0.5, 2.5e-5) << route.label << ": slip of node 106 is its travel";
    EXPECT_GT(last[15], 0.5 * 0.2 * last[0]) << route.label;
    EXPECT_NEAR(last[9], 1e6, 1e-4 * 1e6) << route.label << ": bond stress at the bond strength";
    EXPECT_NEAR(last[11], 1e6 * 1.57075 * 0.01 * 0.2, 1e-3 * 1e6 * 1.57075 * 0.01 * 0.2) << "bond force";
  }
}

TEST_F(RebarRun, ARebarSensorWithoutBarsStops) {
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/bar_failure.k");
  const std::string without = edited(edited(deck, "*ELEMENT_REBAR", "*MAT_REBAR", ""), "*END", "*END",
                                     "*OUTPUT_SENSOR\n\"none\"\n3, -8, 0.1, 0.1, 0.55, 0.0\n");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, without);
    EXPECT_NE(r.status, 0) << route.label;
    expect_in(r.out, "There is no rebar element in the vicinity of the sensor");
    expect_in(r.out, "OUTPUT_SENSOR");
  }
}

}  // namespace

namespace {

TEST_F(RebarRun, MergingDuplicatedRebarNodesJoinsTheBarsAtThem) {
  // Two trusses of 0.5 meet at coincident nodes 102 and 103: merged, the
  // bar pulled at 1 m/s carries the strain of its whole length, with the
  // elastic energy A0 L0 E ln(L / L0)^2 / 2 of the volume-keeping truss;
  // left apart, its far half only moves. The tolerance is checked.
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/split_bar.k");
  auto with = [&](const std::string& merge) { return edited(deck, "*END", "*END", merge); };
  const double A0 = 0.785398 * 0.01 * 0.01;
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, with("*MERGE_DUPLICATED_NODES\nP, 2, P, 2, 1.0e-6, 0\n"));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    expect_in(out_file("korvane.info"), "[ MERGE DUPLICATED NODES ]\n\n  TITLE                       -no title-\n"
                                        "  Entity type 1               Part\n  Entity ID 1                 2\n");
    expect_in(out_file("korvane.info"), "  Early merge                 no\n  Number of merged nodes      1\n");
    const auto rows = text_series_rows(out_file("rebar.out"));
    ASSERT_GE(rows.size(), 40u);
    const auto& last = rows.back();
    const double strain = std::log(1.0 + last[0]);
    EXPECT_NEAR(last[4], 0.5 * A0 * 200e9 * strain * strain, 0.02 * 0.5 * A0 * 200e9 * strain * strain) << route.label;
    EXPECT_NEAR(last[2], 7850.0 * A0, 1e-5) << "the bar keeps its mass";
    RunResult apart = run_deck(route, deck);
    ASSERT_EQ(apart.status, 0) << apart.out;
    EXPECT_LT(text_series_rows(out_file("rebar.out")).back()[4], 1e-5 * last[4]) << route.label << ": not merged";
  }
  struct Case {
    const char* merge;
    const char* message;
  } refused[] = {
      {"*MERGE_DUPLICATED_NODES\nP, 2, P, 2, 0.0, 0\n", "Too small tolerance"},
      // Beyond the model's extent.
      {"*MERGE_DUPLICATED_NODES\nP, 2, P, 2, 50.0, 0\n", "Too large distance tolerance"},
      {"*MERGE_DUPLICATED_NODES\nP, 2, P, 7, 1.0e-6, 0\n", "Invalid part ID"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : refused) {
      RunResult r = run_deck(route, with(c.merge));
      EXPECT_NE(r.status, 0) << route.label << ": " << c.message;
      expect_in(r.out, c.message);
      expect_in(r.out, "MERGE_DUPLICATED_NODES");
    }
}

}  // namespace

namespace {

// Truss structure of the result database: part, first and second node of
// every rebar truss, in truss order.
std::vector<std::array<int, 3>> trusses(const std::filesystem::path& out) {
  std::vector<std::array<int, 3>> t;
  const auto init = zel_reader::read((out / "korvane.zel").string(), true);
  for (const auto& c : init.chunks)
    if (c.tag == 1029)
      for (size_t w = 0; w + 2 < c.words(); w += 3) t.push_back({c.i32(w), c.i32(w + 1), c.i32(w + 2)});
  return t;
}

// *REFINE cuts the bar's lines (five of 0.2 from node 101 at z = 0 to node
// 106 at z = 1, ids 1 to 5, part 2) that lie in its region and belong to the
// parts it names into as many lines as its level, or as whole target lengths
// fit in them (at most the level); the largest count of several commands
// wins. Each cut line keeps its id and first node and ends at its first new
// node; new nodes lie evenly along the line with the largest ids (on from
// 106 when no solid is split, after the solids' new nodes otherwise), new
// lines (ids on from 5) follow in line order and close at the old end. An
// element set names solid elements only: its solids split, no bar is cut.
// The block's part geometry holds the whole bar; the seed region of the
// block's bottom face holds the block's nodes there, not the bar's.
TEST_F(RebarRun, RefinementCutsTheBarLinesInItsRegion) {
  struct Case {
    const char* name;
    const char* refine;
    std::vector<int> pieces;  // per line 1 to 5
    size_t hexahedra;         // of the block's 20 after the split
  } cases[] = {
      {"bar part at level 2", "*REFINE\nP, 2, 2, 0, 0, 0.0, 0.0, 0\n", {2, 2, 2, 2, 2}, 20},
      {"block part only", "*REFINE\nP, 1, 2, 0, 0, 0.0, 0.0, 0\n", {1, 1, 1, 1, 1}, 160},
      {"inside a box", "*GEOMETRY_BOX\n9\n-1, -1, 0.19, 1, 1, 0.81\n*REFINE\nALL, 0, 2, 9, 0, 0.0, 0.0, 0\n",
       {1, 2, 2, 2, 1}, 20 + 12 * 7},
      {"target length 0.07 under level 5", "*REFINE\nP, 2, 5, 0, 0, 0.07, 0.0, 0\n", {2, 2, 2, 2, 2}, 20},
      {"target length longer than the lines", "*REFINE\nP, 2, 5, 0, 0, 0.3, 0.0, 0\n", {1, 1, 1, 1, 1}, 20},
      {"two commands, the larger count",
       "*GEOMETRY_BOX\n9\n-1, -1, -1, 1, 1, 0.41\n*REFINE\nP, 2, 2, 0, 0, 0.0, 0.0, 0\nP, 2, 3, 9, 0, 0.0, 0.0, 0\n",
       {3, 3, 2, 2, 2}, 20},
      {"an element set: its solids only", "*SET_ELEMENT\n5\n3, 4\n*REFINE\nES, 5, 2, 0, 0, 0.0, 0.0, 0\n",
       {1, 1, 1, 1, 1}, 20 + 2 * 7},
      {"inside the block's part geometry", "*GEOMETRY_PART\n9\n1\n*REFINE\nP, 2, 2, 9, 0, 0.0, 0.0, 0\n",
       {2, 2, 2, 2, 2}, 20},
      {"a seed point below the block: its bottom face, no bar node on it",
       "*GEOMETRY_SEED_COORDINATE\n9\n0.1, 0.1, -0.01, 0.0, 0\n*REFINE\nALL, 0, 2, 9, 0, 0.0, 0.0, 0\n",
       {1, 1, 1, 1, 1}, 20 + 4 * 7},
  };
  std::string deck = read_file_text(kDeck);
  deck = edited(deck, "*TIME", "*OUTPUT", "*TIME\n1.0e-4\n");
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ", " + c.name);
      const RunResult r = run_deck(route, edited(deck, "*END", "*END", c.refine));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto t = trusses(dir_ / "out");
      const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
      ASSERT_EQ(m.error, "");
      int lines = 0, nodes = 0;
      for (int p : c.pieces) lines += p;
      ASSERT_EQ(t.size(), static_cast<size_t>(lines));
      ASSERT_FALSE(m.node.empty());
      int node = m.node.rbegin()->first - (lines - 5);
      if (c.hexahedra > 20) {
        EXPECT_GT(node, 106) << "the solids' new nodes come first";
      } else {
        EXPECT_EQ(node, 106) << "new nodes numbered on from the largest";
      }
      // Walk each line: the kept truss, then its new ones in order.
      size_t next = 5;
      for (int l = 0; l < 5; ++l) {
        const int w = c.pieces[static_cast<size_t>(l)];
        std::vector<int> chain = {t[static_cast<size_t>(l)][1]};
        EXPECT_EQ(t[static_cast<size_t>(l)][1], 101 + l) << "line " << l + 1 << " keeps its first node";
        EXPECT_EQ(t[static_cast<size_t>(l)][2], w == 1 ? 102 + l : node + 1) << "line " << l + 1 << " ends";
        for (int k = 1; k < w; ++k, ++next) {
          ASSERT_LT(next, t.size());
          EXPECT_EQ(t[next][0], 2) << "new lines keep the part";
          EXPECT_EQ(t[next][1], node + k);
          EXPECT_EQ(t[next][2], k + 1 < w ? node + k + 1 : 102 + l);
        }
        for (int k = 1; k < w; ++k) {
          ASSERT_EQ(m.node.count(node + k), 1u) << "new node " << node + k;
          const auto& x = m.x(node + k);
          EXPECT_NEAR(x[2], 0.2 * l + 0.2 * k / w, 1e-6) << "new node " << node + k << " evenly along the line";
          EXPECT_NEAR(x[0], 0.1, 1e-6);
          EXPECT_NEAR(x[1], 0.1, 1e-6);
        }
        node += w - 1;
        nodes += w - 1;
      }
      EXPECT_EQ(next, t.size());
      if (nodes > 0) expect_in(out_file("korvane.info"), "Number of new rebar nodes   " + std::to_string(nodes));
      EXPECT_EQ(m.hex.size(), c.hexahedra) << "hexahedra of the 20 of the block after the split";
    }
}

// The block refined about its middle (z from 0.2 to 0.8 at level 2, the
// three bar lines there cut in two) and stretched: the bar still takes its
// share of the elastic energy by the axial stiffnesses within 1 %, every
// one of its eight trusses carries E times the block's strain, and the
// energy balances.
TEST_F(RebarRun, ARefinedReinforcedBlockSharesTheLoadByAxialStiffness) {
  const double pi = 3.14159265358979;
  const double EA_bar = 200e9 * 0.25 * pi * 0.05 * 0.05, EA_block = 30e9 * 0.04;
  const double share = EA_bar / (EA_bar + EA_block), strain = 0.02 * (1.0e-2 - 1.0e-3);
  const std::string deck =
      edited(read_file_text(kDeck), "*END", "*END",
             "*GEOMETRY_BOX\n9\n-1, -1, 0.19, 1, 1, 0.81\n*REFINE\nALL, 0, 2, 9, 0, 0.0, 0.0, 0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "Number of refined elements  12");
    EXPECT_EQ(trusses(dir_ / "out").size(), 8u);
    const auto bars = text_series_rows(out_file("rebar.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_FALSE(bars.empty());
    ASSERT_FALSE(energy.empty());
    const auto& b = bars.back();
    const auto& e = energy.back();
    ASSERT_EQ(b.size(), 7u);
    EXPECT_NEAR(b[2], 7850.0 * 0.25 * pi * 0.05 * 0.05, 1e-3) << "the bar keeps its mass";
    ASSERT_GT(e[1], 0.0);
    EXPECT_NEAR(b[4] / e[1], share, 0.01 * share) << "bar share of the elastic energy";
    EXPECT_LT(std::fabs(e.back()), 0.02 * std::fabs(e[11])) << "balance " << e.back() << " of work " << e[11];
    const auto last = zel_reader::read(last_frame_file(dir_ / "out"), false);
    ASSERT_EQ(last.error, "");
    bool seen = false;
    for (const auto& c : last.chunks)
      if (c.tag == 1031 && c.name_at(0) == "Axial stress") {
        seen = true;
        ASSERT_EQ(c.payload.size(), 40u + 8u * 4u);
        for (int t = 0; t < 8; ++t) EXPECT_NEAR(c.f32(10 + t), 200e9 * strain, 0.01 * 200e9 * strain) << "truss " << t + 1;
      }
    EXPECT_TRUE(seen);
  }
}

TEST_F(RebarRun, ACageGivenInATurnedSystemIsTheSameCage) {
  // The cage box given at y' from -0.15 to -0.05 in a system turned by 90
  // degrees about z (x = -y', y = x') is the same cage in the block: the
  // same mass and the same share of the stretched block's energy (read in
  // the global frame, its nodes would lie outside the block).
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/cage_block.k");
  std::string turned = edited(deck, "\"cage\"\n1, 2, 1, 1, 5, 0\n", "\n*MAT", "\"cage\"\n1, 2, 1, 1, 5, 30\n"
                                                                        "0.05, -0.15, 0.0, 0.15, -0.05, 1.0, 0.1, 0");
  turned = edited(turned, "*END", "*END", "*COORDINATE_SYSTEM_FIXED\n30, 0.0, 0.0, 0.0\n0.0, 1.0, 0.0, -1.0, 0.0, 0.0\n");
  for (const Route& route : kRoutes) {
    RunResult a = run_deck(route, deck);
    ASSERT_EQ(a.status, 0) << route.label << "\n" << a.out;
    const auto rows = text_series_rows(out_file("rebar.out"));
    RunResult b = run_deck(route, turned);
    ASSERT_EQ(b.status, 0) << route.label << "\n" << b.out;
    expect_in(out_file("korvane.info"), "  Coordinate system ID        30\n");
    const auto other = text_series_rows(out_file("rebar.out"));
    ASSERT_EQ(rows.size(), other.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(other[i][2], rows[i][2]) << route.label << ": mass";
      EXPECT_NEAR(other[i][4], rows[i][4], 1e-6 * rows.back()[4] + 1e-12) << route.label << " at t = " << rows[i][0];
    }
  }
}

}  // namespace
