// Runs that go wrong say so: each case a small deck (or command line) run
// through the binary, with its exit status and the numbered message it shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_binary.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace fs = std::filesystem;

namespace {

struct HealthCase {
  const char* name;
  const char* deck;      // in tests/decks/health; empty: none
  const char* options;   // further command-line options
  int status;            // expected exit status
  int message;           // catalogue number whose text the console shows; 0: none
  const char* also;      // further console text expected; empty: none
  const char* file;      // file the run leaves in its folder (out/: the output folder); empty: none
};

const HealthCase kCases[] = {
    // Frames every 1e-4 s: the second frame is the one the stop writes. A
    // scale factor of 1.2 takes the bar's step above its critical step.
    {"UnstableThinBar", "thin_bar_12.k", "", 1, 382, "Hint: reduce the time step scale factor", "out/korvane_0001.zel"},
    {"StableThinBar", "thin_bar_06.k", "", 0, 0, "", "out/korvane_0001.zel"},
    // Two stacked cubes driven at one face: at scale factor 1.2 the step is
    // above the column's critical step; at 0.5 it runs.
    {"UnstableStackedCubes", "stacked_hex_12.k", "", 1, 382, "Hint: reduce the time step scale factor",
     "out/korvane_0001.zel"},
    {"StableStackedCubes", "stacked_hex_05.k", "", 0, 0, "", "out/korvane_0001.zel"},
    // A contact whose given penalty holds its nodes as stiffly as their
    // elements: the contact takes the step down so that the pair holds its
    // energy (at the elements' step the energy doubled and the run stopped
    // with 382), on both paths.
    {"StiffContactTakesTheStepDown", "stiff_penalty_drop.k", "", 0, 0, "", "out/dt.out"},
    {"StiffContactTakesTheStepDownGpuPath", "stiff_penalty_drop.k", "--gpu 0", 0, 0, "", "out/dt.out"},
    // Nothing acts: its energy is round-off, whose growth is no instability.
    {"ModelAtRest", "at_rest.k", "", 0, 0, "", "out/korvane_0001.zel"},
    // Ended by its termination curve: the open end time is no vanishing step.
    {"TerminationCurve", "termination_curve.k", "", 0, 0, "", "out/korvane_0001.zel"},
    // Every element given inside out: the set-up stops at the first one (it
    // eroded them all in the first step and stopped with 383, whose hint
    // named the time step scale factor).
    {"EveryElementInsideOut", "inverted_bar.k", "", 1, 145,
     "Element ID 1 (linear hexahedron) is inside out: the volume of its corners", ""},
    // Its only element cleaned up into smoothed particles, which carry the
    // model on past the clean-up: no element is left, and nothing failed.
    {"ElementsCleanedUpIntoParticles", "cleanup_into_particles.k", "--gpu 0", 0, 0, "", "out/korvane_0001.zel"},
    {"NoTime", "no_time.k", "", 0, 384, "Warning:", "out/korvane.attn"},
    {"OutputError", "output_error.k", "", 1, 0, " Error termination:\n  File name  ", ""},
    {"OutputErrorMessage", "output_error.k", "", 1, 0, "  Message    Deck not ready: mesh of 10 elements", ""},
    {"UnknownOption", "no_time.k", "--ouput out/", 1, 0, "unknown option --ouput\nUsage: korvane [OPTIONS]", ""},
    {"AttentionNoteEchoed", "light_bar.k", "", 0, 0, "Attention: Unusual density of material ID 1", ""},
    {"MotionDeckWritten", "record_motion.k", "", 0, 0, "", "out/node_bc_motion.k"},
    {"VanishingStep", "vanishing_tet.k", "", 1, 385, "smallest step in element ID 1, part ID 1", ""},
    // A slug pressed flat in a die: its step falls with its height. Pressed
    // to a fortieth, the steps still to go pass ten times those of the whole
    // run at its start: said once, and the run goes on to its end; pressed
    // to a four-hundredth, they pass a hundred times and the run stops (it
    // stepped on for some 1e6 steps in silence), on both paths.
    {"StepFallenTenfold", "die_press_40.k", "", 0, 389, "the run goes on; beyond 100 times it stops", "out/dt.out"},
    {"StepFallenTenfoldGpuPath", "die_press_40.k", "--gpu 0", 0, 389, "smallest step in element ID", "out/dt.out"},
    {"StepCollapsed", "die_press_400.k", "", 1, 399, "Hint: check that element's shape and material", ""},
    {"StepCollapsedGpuPath", "die_press_400.k", "--gpu 0", 1, 399, "smallest step in element ID", ""},
    // A steel block whose corner node is thrown into it at 520 m/s under
    // selective mass scaling: within three steps the crushed corner element
    // takes its balance half the energy that entered beyond its first row.
    // Said once on both paths, and the run goes on to its end (it went on
    // in silence).
    {"BalanceGrownByHalf", "../mass_scaling/sms_corner_erosion.k", "", 0, 391,
     "grown by 5.7531E+02, 59.9 % of the 9.5982E+02 that entered", "out/energy.out"},
    {"BalanceGrownByHalfGpuPath", "../mass_scaling/sms_corner_erosion.k", "--gpu 0", 0, 391,
     "the run goes on; beyond 100 % it stops (message 382)", "out/energy.out"},
    {"ErrorDuringSetUp", "symmetry_conflict.k", "", 2, 0, "Invalid combination of symmetry plane definitions", ""},
    {"MaterialWithoutModel", "composite_bar.k", "", 1, 381, "Error in command *MAT_COMPOSITE at line", ""},
    // A model check goes on past the error to report the rest of the deck,
    // and still fails (it ended with status 0).
    {"MaterialWithoutModelInAModelCheck", "composite_bar.k", "m=4", 2, 381, "Error in command *MAT_COMPOSITE at line 65", ""},
    {"MaterialWithoutModelInAModelCheckKeywordRoute", "composite_bar.k", "m=4 --disable-new-parser", 2, 381,
     "Error in command *MAT_COMPOSITE at line 65", ""},
    {"CommandsNotBuilt", "not_built.k", "", 1, 380, "*WRAP_UP at line 78 in file", ""},
        // Runs that blow up: one text series row and one frame at the end, so the
    // check runs at its own interval, not only with the series rows.
    {"InitialVelocity1e200", "fast_block.k", "", 1, 861, "node ID 1, part ID 1, at time 0.0000E+00, step 0", ""},
    // A block thrown at 1e19 m/s along one axis over a contact: the GPU
    // path's contact cells along that axis were cut one at a time (it never
    // left its first step); both paths end normally.
    {"ThrownBlockGpuPath", "thrown_block.k", "--gpu 0", 0, 0, "", "out/korvane_0001.zel"},
    {"ThrownBlock", "thrown_block.k", "", 0, 0, "", "out/korvane_0001.zel"},
    // Run on past the range of the contact search: both paths stop at the
    // step a node of the block gets there, naming it.
    {"ThrownBlockBeyondTheContactSearch", "thrown_block_far.k", "", 1, 920, "node ID", ""},
    {"ThrownBlockBeyondTheContactSearchGpuPath", "thrown_block_far.k", "--gpu 0", 1, 920, "node ID", ""},
    {"StrayParticleUnderAPressureLoad", "stray_particle.k", "--gpu 0", 0, 0, "", "out/load_pressure_sph.out"},
    {"FibreCompositeFortyTimesStiffer", "fibre_block_40.k", "", 1, 382, "fastest node ID", ""},
    {"StepScaleFive", "scale_5.k", "", 1, 383, "Attention: time step scale factor 5 is above 1", ""},
    // A sliver whose first step would need some 1e10 steps to the end time;
    // the bound comes from the command line too.
    {"StepsBeyondTheBound", "sliver_tet.k", "", 1, 16260, "at most 1.0000E+09 steps are run", ""},
    {"StepBoundOfTheCommandLine", "thin_bar_06.k", "--max-steps 50", 1, 16260,
     "needs about 6.8368E+02 steps at the first step; at most 5.0000E+01 steps are run (command-line option --max-steps)",
     ""},
    {"StepBoundNotANumber", "thin_bar_06.k", "--max-steps many", 1, 0, "invalid number for --max-steps: 'many'", ""},
    // An end time no run reaches, with nothing else to end the run, stops at
    // its field of *TIME on both deck routes and both paths (it stepped for
    // ever, the step-count rules passed over an end time that far).
    {"EndTimeNoRunReaches", "end_time_1e19.k", "", 1, 16260, "Error in command *TIME at line 6,1 in file", ""},
    {"EndTimeNoRunReachesKeywordRoute", "end_time_1e19.k", "--disable-new-parser", 1, 16260,
     "Error in command *TIME at line 6,1 in file", ""},
    {"EndTimeNoRunReachesGpuPath", "end_time_1e19.k", "--gpu 0", 1, 16260, "Error in command *TIME at line 6,1", ""},
};

std::string console_text(int number) { return std::string(korvane::trim(korvane::message_text(number))); }

class RunHealth : public testing::TestWithParam<HealthCase> {};

TEST_P(RunHealth, EndsWithItsStatusAndMessage) {
  const HealthCase& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvane_health_" + std::string(c.name) + "_" +
                                                    std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::string args = std::string(c.options);
  if (c.deck[0] != '\0') args += " -i " + std::string(KORVANE_TEST_DECKS) + "/health/" + c.deck;
  args += " -o " + (dir / "out").string();
  const RunResult r = run_korvane(args, dir.string());
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string console = r.out + r.err;
  if (c.message != 0) {
    const std::string text = console_text(c.message);
    ASSERT_FALSE(text.empty()) << "message " << c.message << " has no text";
    EXPECT_NE(console.find(text), std::string::npos) << "message " << c.message << " missing:\n" << console;
  }
  if (c.also[0] != '\0') {
    EXPECT_NE(console.find(c.also), std::string::npos) << c.also << "\n" << console;
  }
  // A run the solver core ran ends with its summary: how it ended and its status.
  if (c.options[0] == '\0') {
    EXPECT_NE(console.find(c.status == 0 ? "\n Normal termination\n" : "\n Error termination\n"), std::string::npos)
        << console;
    const std::string last = " Exit status:                " + std::to_string(c.status) + "\n";
    EXPECT_EQ(r.out.size() >= last.size() ? r.out.substr(r.out.size() - last.size()) : r.out, last) << "last line";
  }
  if (c.file[0] != '\0') {
    EXPECT_TRUE(fs::exists(dir / c.file)) << c.file;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunHealth, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HealthCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The velocity of the bar's free end, recorded at every series time, comes
// back as a prescribed-motion deck in the output folder; the folder the
// run started in gets nothing.
TEST(RunHealth, RecordedNodeMotionBecomesADeck) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_motion_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const RunResult r = run_korvane("-i " + std::string(KORVANE_TEST_DECKS) + "/health/record_motion.k -o out",
                                  dir.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir / "node_bc_motion.k"));
  const std::string deck = read_file_text((dir / "out" / "node_bc_motion.k").string());
  EXPECT_EQ(deck.rfind("*BC_MOTION\n11      \nN, 11               \nV, X, 1             \n", 0), 0u) << deck;
  const auto rows = text_series_rows(deck.substr(deck.find("*CURVE\n1")));
  ASSERT_GE(rows.size(), 4u) << "samples at 0, 5e-7, 1e-6, 1.5e-6 and 2e-6 s";
  EXPECT_EQ(rows[0][0], 0.0) << "first sample time";
  EXPECT_EQ(deck.substr(deck.size() - 5), "*END\n");
  fs::remove_all(dir);
}

// The recording deck run under the name node_bc_motion.k with the output in
// its own folder: the deck is kept as it was and the run that could not write
// its recorded motion ends with the numbered error and status 1 (before, an
// unnumbered line on stderr and a normal termination with status 0).
TEST(RunHealth, RecordedNodeMotionNeverOverwritesTheInputDeck) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_motion_kept_" + std::to_string(getpid()));
  const std::string original = read_file_text(std::string(KORVANE_TEST_DECKS) + "/health/record_motion.k");
  for (const char* route : {"", "--disable-new-parser "}) {
    SCOPED_TRACE(route[0] ? "keyword route" : "deck reader");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "node_bc_motion.k", std::ios::binary) << original;
    const RunResult r = run_korvane(std::string(route) + "-i node_bc_motion.k -o .", dir.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(console_text(16342)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n Error termination\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file_text((dir / "node_bc_motion.k").string()), original);
    EXPECT_TRUE(fs::exists(dir / "korvane_0001.zel")) << "the run's results are kept";
  }
  fs::remove_all(dir);
}

// The stable column of stacked cubes keeps its energy balance: the work of
// the prescribed velocity (at least the kinetic energy of the driven face,
// 4 x 7850 kg/m3 x 1e-6 m3 / 8 x 50^2 / 2 = 4.9 J) matches the stored and
// kinetic energy, and the run ends stored. The column rings at a period of a
// few steps; with the kinetic energy of the whole step a row's balance stays
// within 0.02 % of the work (with that of the half step before the row it
// swung by 9 %); averaged over the rows it stays near 1 % of the work, where
// a drift would show.
TEST(RunHealth, StackedCubesKeepTheirEnergyBalance) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_stacked_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const RunResult r = run_korvane("-i " + std::string(KORVANE_TEST_DECKS) + "/health/stacked_hex_05.k -o out",
                                  dir.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Columns: time, five internal energies, three kinetic energies, the
  // contact, eroded, mechanical and thermal work, ..., the balance last.
  const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
  ASSERT_GE(rows.size(), 50u);
  double work = 0.0;
  for (const auto& row : rows) work = std::max(work, row[11]);
  EXPECT_GT(work, 4.9);
  double mean = 0.0;
  for (const auto& row : rows) {
    EXPECT_LE(std::abs(row.back()), 0.15 * work) << "balance at time " << row[0];
    EXPECT_NEAR(row[1] + row[7] - row[11], row.back(), 1e-3 * work) << "time " << row[0];
    mean += row.back() / static_cast<double>(rows.size() - 1);
  }
  EXPECT_LE(std::abs(mean), 1.25e-2 * work) << "mean balance of the rows";
  fs::remove_all(dir);
}

}  // namespace
