// Continued runs through the program: a run dumped halfway and continued
// from the dump and its result archive in a fresh folder ends with the same
// text series, result files and node coordinates as the uninterrupted run,
// bit for bit; damaged or foreign archives and commands a continued run
// cannot honour stop the run with exit 1 before anything is restored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

class RestartRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_restart_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("cont.k", "*TIME\n2.0e-5\n*END\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  static std::string deck(const std::string& name) { return std::string(KORVANE_TEST_DECKS) + "/restart/" + name; }
  // The uninterrupted run of a deck in folder `full`; its dump 1 (at about
  // half the end time) with the archive copied into folder `cont`.
  void full_run(const std::string& name, const std::string& options = "") {
    fs::create_directories(dir_ / "full");
    fs::create_directories(dir_ / "cont");
    const RunResult r = run_korvane(options + "-i '" + deck(name) + "' -o .", (dir_ / "full").string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) {
      ASSERT_TRUE(fs::exists(dir_ / "full" / f)) << f;
      fs::copy_file(dir_ / "full" / f, dir_ / "cont" / f);
    }
  }
  RunResult continue_run(const std::string& folder = "cont", const std::string& cont = "cont.k",
                         const std::string& options = "") {
    return run_korvane(options + "-i ../" + cont + " -d korvane_database01.bin -o .", (dir_ / folder).string());
  }
  // Every text series and result file of the continued run equals the
  // uninterrupted run's, and the continued run reached the end time.
  void expect_results_of_the_full_run() const {
    int compared = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "cont")) {
      const std::string n = e.path().filename().string();
      const bool series = n.size() > 4 && n.substr(n.size() - 4) == ".out" && n != "dt.out";  // dt.out shows the clock
      const bool result = (n.size() > 4 && n.substr(n.size() - 4) == ".zel") ||
                          (n.size() > 5 && n.substr(n.size() - 5) == ".bout");
      if (!series && !result) continue;
      ASSERT_FALSE(full(n).empty()) << n << " has no counterpart in the uninterrupted run";
      EXPECT_TRUE(full(n) == cont(n)) << n << " differs from the uninterrupted run";
      ++compared;
    }
    EXPECT_GE(compared, 6) << "too few files compared";
    // Files that features write into folders of the output folder: the
    // same names, at any depth, with the same content in both runs.
    EXPECT_EQ(subfolder_files("full"), subfolder_files("cont"));
    const auto rows = text_series_rows(cont("energy.out"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[0], text_series_rows(full("energy.out")).back()[0]);
  }
  // Relative path and content of every regular file below the folders of
  // a run's output folder.
  std::map<std::string, std::string> subfolder_files(const std::string& run) const {
    std::map<std::string, std::string> files;
    for (const auto& d : fs::directory_iterator(dir_ / run)) {
      if (!d.is_directory()) continue;
      for (const auto& e : fs::recursive_directory_iterator(d.path()))
        if (e.is_regular_file())
          files[fs::relative(e.path(), dir_ / run).string()] = read_file_text(e.path().string());
    }
    return files;
  }
  std::string full(const std::string& f) const { return read_file_text((dir_ / "full" / f).string()); }
  std::string cont(const std::string& f) const { return read_file_text((dir_ / "cont" / f).string()); }
  fs::path dir_;
};

// The continued run restores the text series and the result init file from
// the archive and writes the rest: every text series and result file equals
// the uninterrupted run's. The state files hold the node coordinates and the
// element stresses and plastic strains of every frame.
TEST_F(RestartRun, ContinuedRunEqualsTheUninterruptedRun) {
  struct Case {
    const char* deck;
    const char* continuation;
  } cases[] = {
      {"block.k", "*TIME\n2.0e-5\n*END\n"},                // elastic block
      {"motion.k", "*TIME\n2.0e-5\n*END\n"},               // prescribed motion with a curve
      {"motion_function.k", "*TIME\n2.0e-5\n*END\n"},      // the same motion from a function
      {"metal.k", "*TIME\n1e-5\n*END\n"},                  // metal with plastic strain
      {"bars.k", "*TIME\n9e-05\n*END\n"},  // contact between two bars; the step scale 0.6 of the dump is kept
      {"collection.k", "*TIME\n2.0e-5\n*END\n"},  // user collections: their time histories go on
      {"path_bar.k", "*TIME\n6.0e-5\n*END\n"},     // sensor path: its binary series goes on
      {"user_output.k", "*TIME\n2.0e-3\n*END\n"},  // user outputs: their files go on
      {"sms_block.k", "*TIME\n2.0e-5\n*END\n"},    // selective mass scaling
      {"rigid_impact.k", "*TIME\n1.5e-3\n*END\n"},  // a spinning rigid body hits a plate
      {"tie_failure.k", "*TIME\n3.0e-4\n*END\n"},   // tied cubes whose ties fail after the dump
      {"tie_cohesive.k", "*TIME\n8.0e-5\n*END\n"},  // cohesive ties softening at the dump
      {"tie_bolt.k", "*TIME\n3.0e-4\n*END\n"},      // a bolt's thread letting go after the dump
      {"glue_line.k", "*TIME\n2.5e-4\n*END\n"},     // a glue line softening at the dump, failing after it
      {"glue_surface.k", "*TIME\n4.5e-5\n*END\n"},  // a glue surface failing at the dump
      {"joint.k", "*TIME\n0.4\n*END\n"},          // a pendulum swinging on a revolute joint
      {"petrify.k", "*TIME\n3.0e-4\n*END\n"},     // a bar petrified at the dump, released after it
      {"fragments.k", "*TIME\n1.0e-5\n*END\n"},  // fragment lists; clean-ups fired before and after the dump
      {"point_connectors.k", "*TIME\n0.25\n*END\n"},  // a rivet softening at the dump and a damper
      {"spot_weld.k", "*TIME\n0.3\n*END\n"},         // a spot weld softening at the dump
      {"activate.k", "*TIME\n1.0e-3\n*END\n"},      // the far half of a bar switched on after the dump
      {"bolt.k", "*TIME\n3.0e-4\n*END\n"},          // a bolt failing by its energy after the dump
      {"rebar_pull_out.k", "*TIME\n2.0e-2\n*END\n"},  // a bar slipping out of its block at the dump
      {"rebar_failure.k", "*TIME\n2.0e-2\n*END\n"},   // a yielding bar failing after the dump
      {"rebar_contact.k", "*TIME\n6.0e-4\n*END\n"},   // a bar bouncing off a face at the dump
      {"air_blast.k", "*TIME\n2.0e-3\n*END\n"},      // a plate in the positive phase of a blast at the dump
      {"undex.k", "*TIME\n2.0e-3\n*END\n"},  // a plate in an underwater shock, the bubble growing, at the dump
      {"notched_plate.k", "*TIME\n1.2e-4\n*END\n"},  // a crack running through a plate at the dump
      {"bar_pull_hexq.k", "*TIME\n4.0e-5\n*END\n"},  // a bar of quadratic hexahedra split in two at the dump
      {"bar_pull_hexc.k", "*TIME\n4.0e-5\n*END\n"},  // a bar of cubic hexahedra split in two at the dump
      {"initial_state.k", "*TIME\n2.0e-5\n*END\n"},  // a plate released from an initial stress
      {"sms_variants.k", "*TIME\n2.0e-5, 0.9, 3.2e-6\n*END\n"},  // cluster, linear and rolling mass scaling
      {"frequency_cutoff.k", "*TIME\n2.0e-5\n*END\n"},  // a cut-off and a smoothing load acting across the dump
      // Cable forces and a surface smoothing load across the dump: their
      // files' units (164, 165) are flushed before the archive is packed.
      {"em_cable_smoothing.k", "*TIME\n1.0e-4\n*END\n"},
      // Heat through a contact, body and surface heat loads and radiation
      // (reflected energy carried across the dump), heat across ties, and
      // across split faces.
      {"thermal_contact.k", "*TIME\n0.04\n*END\n"},
      {"tie_heat.k", "*TIME\n0.01\n*END\n"},
      {"split_bar_heat.k", "*TIME\n0.1\n*END\n"},
      // A strip springing back past its end time at the dump: the stage goes on.
      {"springback.k", "*TIME\n1.5e-4\n*SPRINGBACK\n0.1, 1.2e-5, 0.9\n*END\n"},
      {"sheet_forming.k", "*TIME\n8.0e-5\n*END\n"},  // a sheet thinning across the dump
      {"slab_plate.k", "*TIME\n4.0e-6\n*END\n"},      // a slab cut off after the dump
      {"trim_blank.k", "*TIME\n3.0e-6\n*END\n"},      // a spinning blank trimmed after the dump
      // Metal plates of four- and three-node shells thinning across the dump.
      {"shell_pull_quads.k", "*TIME\n2e-4\n*END\n"},
      {"shell_pull_triangles.k", "*TIME\n2e-4\n*END\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    fs::remove_all(dir_ / "full");
    fs::remove_all(dir_ / "cont");
    full_run(c.deck);
    write("cont.k", c.continuation);
    const RunResult r = continue_run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_results_of_the_full_run();
  }
}

// The same on the GPU path (one emulated device): the dump holds the
// engine's stretches and deformation gradients, and the continued run hands
// the restored element state and point energies back to the engine (and the
// equation-of-state pressures and energies of the Steinberg-Guinan block);
// a detonation waiting for its trigger at the dump lights the explosive
// after it as in the uninterrupted run.
TEST_F(RestartRun, ContinuedGpuRunEqualsTheUninterruptedGpuRun) {
  for (const char* name : {"block.k", "metal.k", "sg.k", "sms_block.k", "detonation.k", "tie_heat.k"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / "full");
    fs::remove_all(dir_ / "cont");
    full_run(name, "--gpu 0 ");
    const std::string n = name;
    write("cont.k", n == "metal.k" ? "*TIME\n1e-5\n*END\n" : n == "tie_heat.k" ? "*TIME\n0.01\n*END\n" : "*TIME\n2.0e-5\n*END\n");
    const RunResult r = continue_run("cont", "cont.k", "--gpu 0 ");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(cont("korvane.info").find("  Element processing          on\n  Stress update               on"),
              std::string::npos)
        << "the continued run did not take the GPU path";
    expect_results_of_the_full_run();
  }
}

// The bars of bars.k with the contact search on the GPU engine. The dump
// holds the contact module's search state (velocity factor, largest speed,
// search count, result slots) and the uninterrupted run searches afresh
// after it, as the continued run does first from the dumped positions,
// previous positions and contact state: the contact forces and velocities
// are those of the uninterrupted run, bit for bit, and it ends at the same
// time.
TEST_F(RestartRun, ContinuedGpuContactRunFollowsTheUninterruptedRun) {
  setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
  full_run("bars_gpu.k");
  write("cont.k", "*TIME\n9e-05\n*END\n");
  const RunResult r = continue_run();
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(cont("gpu.info").find("  Contact:"), std::string::npos) << "the continued run has no GPU contact";
  const auto pf = text_series_rows(full("part.out")), pc = text_series_rows(cont("part.out"));
  const auto cf = text_series_rows(full("contact.out")), cc = text_series_rows(cont("contact.out"));
  ASSERT_EQ(pf.size(), pc.size());
  ASSERT_EQ(cf.size(), cc.size());
  ASSERT_GT(cf.size(), 10u);
  EXPECT_NEAR(pc.back()[0], pf.back()[0], 1e-9) << "the continued run ends elsewhere";
  double dv = 0.0, df = 0.0, peak = 0.0;
  for (size_t i = 0; i < pf.size(); ++i)
    for (size_t c = 12; c < 15; ++c) dv = std::max(dv, std::abs(pf[i][c] - pc[i][c]));
  for (size_t i = 0; i < cf.size(); ++i) {
    peak = std::max(peak, std::abs(cf[i][2]));
    df = std::max(df, std::abs(cf[i][2] - cc[i][2]));
  }
  EXPECT_GT(peak, 1000.0) << "no impact";
  EXPECT_EQ(df, 0.0) << "contact forces differ by " << df << " N";
  EXPECT_EQ(dv, 0.0) << "velocities differ by " << dv << " m/s";
  EXPECT_TRUE(full("contact.out") == cont("contact.out")) << "contact.out differs from the uninterrupted run";
}

// A continued run registers the script code kept in the dump again: the
// module (which notes each registration in its output folder) is loaded in
// the continued run although its deck is not read and no file holds it.
TEST_F(RestartRun, ContinuedRunRegistersTheStoredScriptCode) {
  fs::create_directories(dir_ / "full");
  fs::create_directories(dir_ / "cont");
  fs::copy_file(deck("python_motion.k"), dir_ / "full" / "python_motion.k");
  const RunResult r = run_korvane("-i python_motion.k -o .", (dir_ / "full").string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(full("registered.txt"), "ramp\n");
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(dir_ / "full" / f, dir_ / "cont" / f);
  const RunResult c = continue_run();
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(cont("registered.txt"), "ramp\n") << "the stored module was not registered in the continued run";
  EXPECT_FALSE(fs::exists(dir_ / "cont" / "ramp.py"));
}

// Each damaged or foreign archive: exit 1 with the refusal, and the folder
// holds nothing but what the test put there.
TEST_F(RestartRun, DamagedArchivesAreRefusedBeforeAnythingIsRestored) {
  full_run("block.k");
  const std::string good = cont("korvane_database01.dat");
  std::string beyond = good;
  // First member's length word (after the 144-byte header record) made huge.
  beyond[144 + 7] = '\x7f';
  std::string version = good;
  version[140] = '\x01';
  // The archive of another model's dump.
  fs::create_directories(dir_ / "other");
  ASSERT_EQ(run_korvane("-i '" + deck("motion.k") + "' -o .", (dir_ / "other").string()).status, 0);
  const std::string other = read_file_text((dir_ / "other/korvane_database01.dat").string());
  struct Case {
    const char* label;
    std::string archive;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"member length beyond the end", beyond},
      {"wrong version", version},
      {"dump of another model", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ofstream(dir_ / "cont/korvane_database01.dat", std::ios::binary | std::ios::trunc) << c.archive;
    const RunResult r = continue_run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: archive extraction failed; refusing to continue"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error: result archive"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" Error: The result archive of the dump is refused"), std::string::npos) << r.out;
    // Beside the dump and its archive the folder holds the message file
    // with the refusal, nothing restored.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "cont")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"korvane.err", "korvane_database01.bin", "korvane_database01.dat"}))
        << "something was restored or written";
    EXPECT_NE(cont("korvane.err").find("The result archive of the dump is refused"), std::string::npos);
    fs::remove(dir_ / "cont/korvane.err");
  }
  // A missing archive is refused alike.
  fs::remove(dir_ / "cont/korvane_database01.dat");
  EXPECT_EQ(continue_run().status, 1);
}

// Records of an archive: offset, length word, type and name of each.
struct ArchiveRecord {
  std::size_t at = 0;
  std::uint64_t length = 0;
  std::string name;
};
std::vector<ArchiveRecord> archive_records(const std::string& a) {
  std::vector<ArchiveRecord> out;
  for (std::size_t at = 0; at + 140 <= a.size();) {
    std::uint64_t L = 0;
    for (int k = 7; k >= 0; --k) L = (L << 8) | static_cast<unsigned char>(a[at + k]);
    out.push_back({at, L, std::string(a.c_str() + at + 12)});
    at += 8 + L;
  }
  return out;
}

// One flipped bit of the archive, in its header, in the name or the data of
// a text or a binary member or in the identity of the dump, stops the
// continued run on both routes with 15914 naming the archive, before
// anything is restored.
TEST_F(RestartRun, AFlippedBitOfTheArchiveIsRefused) {
  full_run("block.k");
  const std::string good = cont("korvane_database01.dat");
  const std::vector<ArchiveRecord> recs = archive_records(good);
  ASSERT_GE(recs.size(), 4u);
  auto member = [&](const std::string& name) {
    for (const auto& r : recs)
      if (r.name == name) return r;
    ADD_FAILURE() << name << " is not in the archive";
    return recs.front();
  };
  const ArchiveRecord text = member("energy.out"), init = member("korvane.zel"), identity = recs.back();
  const struct {
    const char* label;
    std::size_t at;
  } flips[] = {
      {"header name", 14},
      {"header format", 140},
      {"header checksum", 8 + recs[0].length - 1},
      {"text member name", text.at + 13},
      {"text member data", text.at + 140 + 7},
      {"text member length", text.at + 1},
      {"binary member name", init.at + 12 + init.name.size()},
      {"binary member data", init.at + 140 + (init.length - 140) / 2},
      {"dump identity", identity.at + 140 + 9},
  };
  for (const char* route : {"", "--disable-new-parser "})
    for (const auto& f : flips) {
      SCOPED_TRACE(std::string(route) + f.label);
      std::string damaged = good;
      damaged[f.at] = static_cast<char>(damaged[f.at] ^ 0x04);
      std::ofstream(dir_ / "cont/korvane_database01.dat", std::ios::binary | std::ios::trunc) << damaged;
      const RunResult r = continue_run("cont", "cont.k", route);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(" Error: The result archive of the dump is refused"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("korvane_database01.dat: "), std::string::npos) << r.out;
      for (const auto& e : fs::directory_iterator(dir_ / "cont")) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "korvane_database01.bin" || n == "korvane_database01.dat" || n == "korvane.err") << n << " restored";
      }
      fs::remove(dir_ / "cont/korvane.err");
    }
}

// An archive of an earlier build (format 2: no checksums behind the
// records) is restored unchecked with warning 15913, and the continued run
// ends as the uninterrupted one does.
TEST_F(RestartRun, AnArchiveOfAnEarlierBuildIsRestoredWithAWarning) {
  full_run("block.k");
  const std::string good = cont("korvane_database01.dat");
  std::string old;
  for (const ArchiveRecord& r : archive_records(good)) {
    const std::uint64_t L = r.length - 8;
    for (int k = 0; k < 8; ++k) old.push_back(static_cast<char>((L >> (8 * k)) & 0xff));
    old += good.substr(r.at + 8, static_cast<std::size_t>(L));
  }
  old[140] = '\x02';  // the header's format
  std::ofstream(dir_ / "cont/korvane_database01.dat", std::ios::binary | std::ios::trunc) << old;
  const RunResult r = continue_run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Warning: The result archive of the dump carries no checksums"), std::string::npos) << r.out;
  expect_results_of_the_full_run();
}

// A run continued into the folder of the run it was dumped from, after that
// run went on past the dump, says which frames and dumps of the folder it
// did not write; a run continued into a folder of its own says nothing.
TEST_F(RestartRun, AContinuedRunSaysWhichResultsOfTheFolderAreNotItsOwn) {
  full_run("block.k");
  ASSERT_TRUE(fs::exists(dir_ / "full/korvane_database02.bin"));
  const std::string warning = " Warning: The output folder holds results this continued run did not write";
  const RunResult own = continue_run();
  ASSERT_EQ(own.status, 0) << own.out << own.err;
  EXPECT_EQ(own.out.find(warning), std::string::npos) << own.out;
  const RunResult there = continue_run("full");
  ASSERT_EQ(there.status, 0) << there.out << there.err;
  EXPECT_NE(there.out.find(warning), std::string::npos) << there.out;
  EXPECT_NE(there.out.find("   result frames korvane_"), std::string::npos) << there.out;
  EXPECT_NE(there.out.find("   store dump korvane_database02.bin"), std::string::npos) << there.out;
  EXPECT_NE(read_file_text((dir_ / "full/korvane.err").string()).find("#W#"), std::string::npos);
}

// A continued run refuses a command it cannot honour, naming it.
TEST_F(RestartRun, ContinuedRunRefusesModelCommands) {
  full_run("block.k");
  write("forbidden.k", "*TIME\n2.0e-5\n*PART\n1, 1\n*END\n");
  const RunResult r = continue_run("cont", "forbidden.k");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((r.out + r.err).find("command not allowed during restart"), std::string::npos) << r.out << r.err;
  // The catalogue's message, at the command's line of its file.
  EXPECT_NE(r.out.find("Error in command *PART at line 3 in file ../forbidden.k"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the README's -d says what a continued deck may hold"), std::string::npos) << r.out;
}


// A run stopped through the run-time command file ("t": dump and stop) is
// continued; the energy stays balanced across the break. The run's own end
// time lies far beyond any time it reaches before the command lands, so where
// it stops depends on no timing: the continuation and the uninterrupted run
// it is compared with both end a fixed time after the stop.
TEST_F(RestartRun, RunStoppedThroughTheCommandFileIsContinued) {
  // A block of 10 x 10 x 10 elements, its top face moved along a curve.
  const int n = 10;
  const double h = 0.001;
  auto block = [&](const std::string& end_time) {
    std::string d = "*UNIT_SYSTEM\nSI\n*TIME\n" + end_time + "\n*OUTPUT\n1.0e-4, 1.0e-6, 0, 0\n*NODE\n";
    auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
          d += std::to_string(id(i, j, k)) + ", " + std::to_string(i * h) + ", " + std::to_string(j * h) + ", " +
               std::to_string(k * h) + "\n";
    d += "*ELEMENT_SOLID\n";
    int e = 1;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          d += std::to_string(e++) + ", 1, " + std::to_string(id(i, j, k)) + ", " + std::to_string(id(i + 1, j, k)) +
               ", " + std::to_string(id(i + 1, j + 1, k)) + ", " + std::to_string(id(i, j + 1, k)) + ", " +
               std::to_string(id(i, j, k + 1)) + ", " + std::to_string(id(i + 1, j, k + 1)) + ", " +
               std::to_string(id(i + 1, j + 1, k + 1)) + ", " + std::to_string(id(i, j + 1, k + 1)) + "\n";
    d += "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*SET_NODE\n5\n";
    for (int m = 0; m < (n + 1) * (n + 1); ++m)  // eight ids a line
      d += std::to_string(id(m % (n + 1), m / (n + 1), n)) + (m % 8 == 7 || m == (n + 1) * (n + 1) - 1 ? "\n" : ", ");
    d += "*CURVE\n7\n0.0, 0.0\n1.0e-4, 3.0\n2.0e-4, 3.0\n*BC_MOTION\n\"pull\"\n1\nNS, 5, 5, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n*END\n";
    return d;
  };
  write("long.k", block("1.0"));
  const fs::path run = dir_ / "cont";
  fs::create_directories(run);
  // Started in the background with its process id and, once it ended, its
  // exit status, each renamed into place whole.
  const std::string cmd = "cd '" + run.string() + "' && { " + KORVANE_BINARY +
                          " -i ../long.k -o . >run.log 2>&1 </dev/null & echo $! >pid.part && mv pid.part pid; "
                          "wait $!; echo $? >rc.part && mv rc.part rc; }";
  std::FILE* p = popen(("(" + cmd + ") >/dev/null 2>&1 &").c_str(), "r");
  ASSERT_NE(p, nullptr);
  pclose(p);
  for (int k = 0; k < 60000 && text_series_rows(cont("energy.out")).empty(); ++k) usleep(1000);
  std::ofstream(run / ".korvane.command") << "t\n";
  for (int k = 0; k < 6000 && !fs::exists(run / "rc"); ++k) usleep(10000);
  if (!fs::exists(run / "rc")) {
    // The request was lost: the run would go on to its far end time.
    const std::string pid = cont("pid");
    if (!pid.empty()) std::system(("kill -9 " + pid).c_str());
    FAIL() << "the run did not stop on the command file's request\n" << cont("run.log");
  }
  ASSERT_EQ(cont("rc"), "0\n") << cont("run.log");
  ASSERT_TRUE(fs::exists(run / "korvane_database01.bin")) << cont("run.log");
  // The console and the run report say what the command file did.
  for (const std::string& text : {cont("run.log"), cont("korvane.info")}) {
    EXPECT_NE(text.find(" Stopped by the command file at time "), std::string::npos) << text;
    EXPECT_NE(text.find(", dump written to ./korvane_database01.bin"), std::string::npos) << text;
  }
  const auto before = text_series_rows(cont("energy.out"));
  ASSERT_FALSE(before.empty());
  const double stopped = before.back()[0];
  ASSERT_LT(stopped, 0.5) << "the run was not stopped";

  char end[40];
  std::snprintf(end, sizeof end, "%.6e", stopped + 1.0e-4);
  write("cont.k", std::string("*TIME\n") + end + "\n*END\n");
  const RunResult r = continue_run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = text_series_rows(cont("energy.out"));
  ASSERT_GT(rows.size(), before.size());
  EXPECT_GT(rows.back()[0], std::atof(end) - 1.0e-6) << "the continued run did not reach its end time";
  // Times rise across the break.
  for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_GT(rows[k][0], rows[k - 1][0]) << "row " << k;
  // The last row against the uninterrupted run to the same end: the stop
  // step keeps its step size, so the runs agree closely but not bit for bit.
  write("to_end.k", block(end));
  fs::create_directories(dir_ / "full");
  const RunResult w = run_korvane("-i ../to_end.k -o .", (dir_ / "full").string());
  ASSERT_EQ(w.status, 0) << w.out;
  const auto whole = text_series_rows(full("energy.out"));
  ASSERT_EQ(whole.back().size(), rows.back().size());
  double scale = 0.0;
  for (double v : whole.back()) scale = std::max(scale, std::fabs(v));
  for (std::size_t c = 1; c < rows.back().size(); ++c)
    EXPECT_NEAR(rows.back()[c], whole.back()[c], 0.01 * scale) << "energy column " << c << " at the end";
}

}  // namespace
