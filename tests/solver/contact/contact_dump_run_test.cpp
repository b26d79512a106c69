// A run continued from a store dump written while two bodies are in contact
// writes the files of the uninterrupted run, byte for byte, on the CPU path
// and on the GPU path with one worker, with the default contact settings:
// the manual's ball on a plate, a block landing on its edge and sliding
// with friction 0.3, a block resting on a held rigid floor under gravity,
// a block landing on its corner, and a block starting inside the floor (its
// depth held as its points' offsets); and a block fitted between two walls
// with an initial penetration offset (the press lets out a share of the
// offsets each step). The contact's state from step to step (held corner
// springs and their energy, the springs let go, penetrations, offsets,
// stick vectors, masters, budgets, the GPU search) goes with the dump; a
// continued run that started the corners afresh pushed the ball off the
// plate with 3878 N where the uninterrupted run pushed with 6930 N.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "io/binary_io.h"
#include "solver/contact/contact_pass.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"
#include "solver/store/database.h"
#include "solver/store/global_words.h"
#include "tests/support/deck_run.h"
#include "tests/solver/store/dump_records.h"
#include "tests/support/dump_continuation.h"

namespace {

std::string num(double v) {
  std::ostringstream o;
  o.precision(12);
  o << v;
  return o.str();
}

// The contact of parts 1 and 2, two-way unless asked, with the initial
// penetration offset given (0: the default).
std::string contact(double friction, double offset = 0.0, int one_way = 0) {
  return "*CONTACT\n1, 0, 0\nP, 1, P, 2, " + num(friction) + ", 0.0, 0.0, 0.0\n0, 0.0, 0, 0, " + num(offset) +
         ", 0.0, 0.0\n0, 0, 0, 0.0, " + std::to_string(one_way) + ", 0, 0.0, 0\n";
}

// The header of a deck: end time, frames every quarter of it, series rows
// every hundredth, dump 1 at `dump`.
std::string head(double end, double dump) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n" + num(end) + "\n*OUTPUT\n" + num(end / 4) + ", " + num(end / 100) + ", " +
         num(dump) + ", 0\n";
}

// The manual's first deck: a steel ball of 6 mm at 200 m/s on an aluminium
// plate, with its dumps every `dump` (0: none but the last), twenty kept.
std::string ball(double dump = 10.0e-6) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n60.0e-6\n*OUTPUT\n5.0e-6, 0.5e-6, " + num(dump) + "\n0, 0, 0, 0, 20\n"
         "*COMPONENT_SPHERE\n\"projectile\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0061, 0.006, 0.0\n"
         "*COMPONENT_BOX\n\"plate\"\n2, 2, 20, 20, 2, 0\n-0.05, -0.05, -0.004, 0.05, 0.05, 0.0\n"
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_ELASTIC\n2, 2700.0, 70.0e9, 0.33\n*PART\n1, 1\n2, 2\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -200.0\n0.0, 0.0, 0.0\n" +
         contact(0.0) + "*END\n";
}

// A steel block (40 mm cube of 10 mm hexahedra) turned about its centre by
// ax degrees about x and then ay about y, its lowest corner 1 um per m/s of
// its fall above a free plate (60 x 60 x 20 mm, 10 mm hexahedra) of the
// material given, at vx along x and vz down.
std::string turned_block(double ax, double ay, double vx, double vz, const char* plate, double friction, double end,
                         double dump) {
  const double a = ax * M_PI / 180.0, b = ay * M_PI / 180.0, gap = vz * 1e-6, zc = gap + 0.02;
  const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const double Ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
  double R[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) R[i][j] += Ry[i][k] * Rx[k][j];
  double low = 1e30;
  for (int c = 0; c < 8; ++c) {
    const double x[3] = {c & 1 ? 0.02 : -0.02, c & 2 ? 0.02 : -0.02, c & 4 ? 0.02 : -0.02};
    low = std::min(low, R[2][0] * x[0] + R[2][1] * x[1] + R[2][2] * x[2]);
  }
  std::string turn;
  for (int i = 0; i < 3; ++i)
    turn += "*FUNCTION\n" + std::to_string(91 + i) + ", 0, 0, 0, 0, 0\n" + num(R[i][0] - (i == 0)) + " * x + " +
            num(R[i][1] - (i == 1)) + " * y + " + num(R[i][2] - (i == 2)) + " * (z - " + num(zc) + ")" +
            (i == 2 ? " + " + num(-0.02 - low) : std::string()) + "\n";
  return head(end, dump) + "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " + num(gap) + ", 0.02, 0.02, " +
         num(gap + 0.04) + "\n*COMPONENT_BOX\n\"plate\"\n2, 2, 6, 6, 2, 0\n-0.03, -0.03, -0.02, 0.03, 0.03, 0.0\n" +
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_ELASTIC\n2, " + plate + "\n*PART\n\"block\"\n1, 1\n" +
         "*PART\n\"plate\"\n2, 2\n*INITIAL_VELOCITY\nP, 1, " + num(vx) + ", 0.0, " + num(-vz) + "\n0.0, 0.0, 0.0\n" +
         turn + "*TRANSFORM_MESH_CARTESIAN\n1, P, 1, 0, 91, 92, 93\n" + contact(friction) + "*END\n";
}

// A steel block of 20 x 20 x 10 mm (5 mm hexahedra) standing on a held
// rigid floor under gravity, its bottom `depth` inside the floor (held at
// that depth as its points' offsets).
std::string resting_block(double end, double dump, double depth = 0.0) {
  return head(end, dump) + "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 2, 0\n-0.01, -0.01, " + num(-depth) +
         ", 0.01, 0.01, " + num(0.01 - depth) + "\n"
         "*COMPONENT_BOX\n\"floor\"\n2, 2, 6, 6, 1, 0\n-0.015, -0.015, -0.005, 0.015, 0.015, 0.0\n"
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n"
         "*PART\n\"block\"\n1, 1\n*PART\n\"floor\"\n2, 2\n*BC_MOTION\n\"floor\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
         "*CURVE\n4\n0.0, 9.81\n1.0, 9.81\n*LOAD_GRAVITY\n3, 4\n" +
         contact(0.0) + "*END\n";
}

// An aluminium block of 40 mm (10 mm hexahedra) fitted between two held
// rigid walls, its mesh 0.05 mm into each, with an initial penetration
// offset far below the fit: the press lets out a share of each point's
// offset every step.
std::string fitted_block(double end, double dump) {
  return head(end, dump) +
         "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, -0.02, 0.02, 0.02, 0.02\n"
         "*COMPONENT_BOX\n\"walls\"\n2, 2, 1, 6, 6, 0\n-0.03, -0.03, -0.03, -0.01995, 0.03, 0.03\n"
         "*COMPONENT_BOX\n\"walls\"\n3, 2, 1, 6, 6, 0\n0.01995, -0.03, -0.03, 0.03, 0.03, 0.03\n"
         "*MAT_ELASTIC\n1, 2700.0, 70.0e9, 0.33\n*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n"
         "*PART\n\"walls\"\n2, 2\n*BC_MOTION\n\"walls\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n" +
         contact(0.0, 1e-9, 1) + "*END\n";
}

constexpr const char* kAluminium = "2700.0, 70.0e9, 0.33";
constexpr const char* kSteel = "7850.0, 210.0e9, 0.3";

struct Case {
  const char* name;
  std::string deck;
  double end, dump;
};

class ContactDumpRun : public DumpContinuationTest {
 protected:
  // Every case continued from its dump equals the uninterrupted run; the
  // dump was written with the bodies pressed together.
  void expect_cases_continue(const char* emulation) {
    if (emulation != nullptr) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    else unsetenv("KORVANE_GPU_EMULATION");
    const Case cases[] = {
        {"ball on a plate", ball(), 60.0e-6, 10.0e-6},
        {"block landing on its edge, sliding with friction 0.3", turned_block(0, 5, 10.0, 3.0, kAluminium, 0.3, 9e-5, 3e-5),
         9e-5, 3e-5},
        {"block resting on a rigid floor under gravity", resting_block(1e-3, 5e-4), 1e-3, 5e-4},
        {"block landing on its corner", turned_block(10, 20, 0.0, 10.0, kSteel, 0.0, 1.2e-4, 6e-5), 1.2e-4, 6e-5},
        {"block starting 0.2 mm inside a rigid floor, at rest under gravity", resting_block(1e-3, 5e-4, 2e-4), 1e-3,
         5e-4},
        {"block fitted between two rigid walls, its fit pressed out gently", fitted_block(2e-4, 1e-4), 2e-4, 1e-4},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (emulation != nullptr ? ", GPU path" : ", CPU path"));
      EXPECT_GE(expect_continuation_equal(kRoutes[0], c.deck, c.end, emulation != nullptr ? "--gpu 0" : ""), 4)
          << "contact.out, energy.out, part.out and frames";
      // The normal force of the series row next before the dump.
      double force = 0.0;
      for (const auto& r : text_series_rows(read_file_text((dir_ / "whole" / "contact.out").string())))
        if (r.size() > 4 && r[0] <= c.dump) force = std::abs(r[4]);
      EXPECT_GT(force, 0.0) << "no contact force at the dump";
    }
    unsetenv("KORVANE_GPU_EMULATION");
  }
};

TEST_F(ContactDumpRun, ContinuedRunsEqualTheUninterruptedOnTheCpuPath) { expect_cases_continue(nullptr); }

TEST_F(ContactDumpRun, ContinuedRunsEqualTheUninterruptedOnTheGpuPathWithOneWorker) {
  expect_cases_continue("threads=1");
}

// Dumps written every 5 us while the ball presses into the plate leave the
// run as it is without them, and the run continued from the first of them
// (the ball 5 us into the plate) is the uninterrupted one: every file bit
// for bit, on both paths. On the GPU path each dump made the next step
// search afresh, and the run departed from the one without dumps at 39 us.
TEST_F(ContactDumpRun, DumpsDuringContactLeaveTheRunAsItIsWithoutThem) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    const char* emulation;
    const char* options;
  } paths[] = {{"CPU path", nullptr, ""}, {"GPU path with one worker", "threads=1", "--gpu 0"}};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    if (path.emulation != nullptr) setenv("KORVANE_GPU_EMULATION", path.emulation, 1);
    else unsetenv("KORVANE_GPU_EMULATION");
    const RunResult plain = run_deck(kRoutes[0], ball(0.0), "", path.options);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    fs::remove_all(dir_ / "plain");
    fs::copy(dir_ / "out", dir_ / "plain");
    EXPECT_GE(expect_continuation_equal(kRoutes[0], ball(5.0e-6), 60.0e-6, path.options), 4);
    ASSERT_TRUE(fs::exists(dir_ / "whole" / "korvane_database12.bin")) << "twelve dumps written";
    int compared = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "plain")) {
      const std::string name = e.path().filename().string();
      // The frame index holds the date of the run.
      if (left_out(name) || name == "korvane.zel") continue;
      std::string a = read_file_text(e.path().string()), b = read_file_text((dir_ / "whole" / name).string());
      if (name == "dt.out") a = without_last_column(a), b = without_last_column(b);
      EXPECT_TRUE(a == b) << name << " of the run with dumps differs from the run without"
                          << (name.ends_with(".out") ? first_difference(a, b) : std::string());
      ++compared;
    }
    EXPECT_GE(compared, 17) << "four series and thirteen frames";
    double force = 0.0;
    for (const auto& r : text_series_rows(read_file_text((dir_ / "plain" / "contact.out").string())))
      if (r.size() > 4 && r[0] <= 5.0e-6) force = std::abs(r[4]);
    EXPECT_GT(force, 1000.0) << "the ball presses into the plate at the first dump";
  }
  unsetenv("KORVANE_GPU_EMULATION");
}

// The GPU contact's search state in the dump (a block of words in the
// store, behind its mark, step, time, length and checksum) is taken only
// when it fits the model: a flipped bit, a block of another count of
// contact points and a candidate beyond the triangles each stop the
// continued run with 15916 and what does not fit.
TEST_F(ContactDumpRun, ASearchStateThatDoesNotFitTheModelStopsTheContinuedRun) {
  namespace fs = std::filesystem;
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  const RunResult whole = run_deck(kRoutes[0], ball(), "", "--gpu 0");
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const std::string good = read_file_text((dir_ / "out" / "korvane_database01.bin").string());
  // The block: the mark "BSCK", then step, time (two words), length and
  // checksum; its words begin with layout 1, points, triangles, slots.
  std::size_t at = 0;
  std::int32_t head[6] = {}, layout = 0;
  for (at = good.find("BSCK"); at != std::string::npos; at = good.find("BSCK", at + 1)) {
    if (at + 64 > good.size()) continue;
    std::memcpy(head, good.data() + at, sizeof head);
    std::memcpy(&layout, good.data() + at + 24, 4);
    if (layout == 1 && head[4] > 40 && at + 24 + 4 * static_cast<std::size_t>(head[4]) <= good.size()) break;
  }
  ASSERT_NE(at, std::string::npos) << "no search block in the dump";
  const std::size_t block = at + 24, words = static_cast<std::size_t>(head[4]);
  auto word = [&](const std::string& d, std::size_t k) {
    std::int32_t v = 0;
    std::memcpy(&v, d.data() + block + 4 * k, 4);
    return v;
  };
  auto set = [&](std::string& d, std::size_t k, std::int32_t v) { std::memcpy(d.data() + block + 4 * k, &v, 4); };
  auto reseal = [&](std::string& d) {
    std::uint32_t h = 2166136261u;
    for (std::size_t k = 0; k < 4 * words; ++k) h = (h ^ static_cast<unsigned char>(d[block + k])) * 16777619u;
    std::memcpy(d.data() + at + 20, &h, 4);
  };
  const std::int32_t points = word(good, 1), triangles = word(good, 2), entries = word(good, 5);
  ASSERT_GT(points, 0);
  ASSERT_GT(entries, 0) << "the dump holds candidates";
  // The first candidate: behind the head (6), the counters (8), the polygon
  // module's words (25), the grid of the last broad search (20) and the
  // points' counts.
  const std::size_t first = 59 + static_cast<std::size_t>(points);
  std::string flipped = good, points_off = good, beyond = good;
  flipped[block + 4 * first] = static_cast<char>(flipped[block + 4 * first] ^ 0x01);
  set(points_off, 1, points + 1);
  reseal(points_off);
  set(beyond, first, triangles);
  reseal(beyond);
  const struct {
    const char* label;
    const std::string& dump;
    std::string why;
  } cases[] = {
      {"a flipped bit of a candidate", flipped, "the block's checksum does not match its words"},
      {"another count of contact points", points_off,
       "contact points: " + std::to_string(points + 1) + " in the dump, " + std::to_string(points) + " in the model"},
      {"a candidate beyond the triangles", beyond,
       "names triangle " + std::to_string(triangles + 1) + " of " + std::to_string(triangles)},
  };
  write("cont.k", "*TIME\n60.0e-6\n*END\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "cont");
    fs::create_directories(dir_ / "cont");
    const fs::path dump = dir_ / "cont" / "korvane_database01.bin";
    std::ofstream(dump, std::ios::binary | std::ios::trunc) << c.dump;
    // The archive beside it, of the run's results, names the altered dump.
    std::int32_t status = 1;
    db_archive_output_status_((dir_ / "out").c_str(), dump.c_str(), 0, status);
    ASSERT_EQ(status, 0);
    const RunResult r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, " Error: The GPU contact's search state in the dump does not fit the model's contact");
    expect_in(r.out, c.why);
  }
  unsetenv("KORVANE_GPU_EMULATION");
}

// A dump whose contact keeps another count of words a point than this
// build (one a point fewer, as the build before the springs kept their
// stiffness wrote it, or one more) is refused with 15917, the segment, both
// sizes and the hint, before anything of the output folder is touched, on
// both paths: the run continued from it started every corner and spring
// afresh and ended with status 0.
TEST_F(ContactDumpRun, ADumpOfAnotherWidthOfPointStateIsRefused) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    const char* emulation;
    const char* options;
  } paths[] = {{"CPU path", nullptr, ""}, {"GPU path with one worker", "threads=1", "--gpu 0"}};
  const std::string deck = turned_block(0, 5, 10.0, 3.0, kAluminium, 0.3, 9e-5, 3e-5);
  write("cont.k", "*TIME\n9.0e-5\n*END\n");
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    if (path.emulation != nullptr) setenv("KORVANE_GPU_EMULATION", path.emulation, 1);
    else unsetenv("KORVANE_GPU_EMULATION");
    const RunResult whole = run_deck(kRoutes[0], deck, "", path.options);
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const DumpRecords good(read_file_text((dir_ / "out" / "korvane_database01.bin").string()));
    const std::int64_t points = good.iglobal(w::contact_points.number);
    ASSERT_GT(points, 0);
    for (const std::int64_t per_point : {-1, 1}) {
      SCOPED_TRACE(per_point < 0 ? "a word a point fewer" : "a word a point more");
      DumpRecords other = good;
      const std::int64_t width = contact_detail::kPointStateWords + per_point, held = width * points;
      ASSERT_NO_FATAL_FAILURE(other.relayout_double_segment(ip_csup_pstate, points, contact_detail::kPointStateWords, width));
      // The folder of the dumped run, the dump replaced by the other
      // build's, the archive beside it written for that dump.
      const fs::path cont = dir_ / "cont", dump = cont / "korvane_database01.bin";
      fs::remove_all(cont);
      fs::copy(dir_ / "out", cont);
      std::ofstream(dump, std::ios::binary | std::ios::trunc) << other.file();
      std::int32_t status = 1;
      db_archive_output_status_((dir_ / "out").c_str(), dump.c_str(), 0, status);
      ASSERT_EQ(status, 0);
      std::vector<std::pair<std::string, std::string>> before;
      for (const auto& e : fs::directory_iterator(cont))
        before.emplace_back(e.path().filename().string(), read_file_text(e.path().string()));
      const RunResult r =
          run_korvane(std::string(path.options) + " -i ../cont.k -d korvane_database01.bin -o .", cont.string());
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, " Error: " + std::string(korvane::trim(korvane::message_text(15917))) + "\n   korvane_database01.bin: segment ip_csup_pstate holds " +
                           std::to_string(held) + " words in the dump, this build keeps " +
                           std::to_string(contact_detail::kPointStateWords * points) + " (" +
                           std::to_string(contact_detail::kPointStateWords) + " for each of its " +
                           std::to_string(points) + " contact points)\n   Hint: continue it with the build that "
                           "wrote it, or run the deck afresh\n");
      // The run's message file is the one file the refused run writes.
      expect_in(read_file_text((cont / "korvane.err").string()), std::string(korvane::trim(korvane::message_text(15917))));
      for (const auto& [name, text] : before) {
        EXPECT_TRUE(fs::exists(cont / name)) << name << " removed";
        EXPECT_TRUE(read_file_text((cont / name).string()) == text) << name << " changed";
      }
      for (const auto& e : fs::directory_iterator(cont)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "korvane.err" ||
                    std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.first == name; }))
            << name << " written by the refused run";
      }
    }
  }
  unsetenv("KORVANE_GPU_EMULATION");
}

// The impulse and angular impulse the contact puts on an element-free
// component over the run (the run report's closing line): a run continued
// from a dump written after the block has struck the cylinder reports the
// uninterrupted run's sums; it reported none.
TEST_F(ContactDumpRun, ContinuedRunReportsTheImpulseOnAnElementFreeComponentOverTheWholeRun) {
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/efc_cylinder_drop.k");
  const std::string output = "1.0e-4, 1.0e-5, 0, 0\n";
  ASSERT_NE(deck.find(output), std::string::npos);
  deck.replace(deck.find(output), output.size(), "1.0e-4, 1.0e-5, 3.0e-4, 0\n");
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=1"}) {
    SCOPED_TRACE(emulation != nullptr ? "GPU path" : "CPU path");
    if (emulation != nullptr) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    else unsetenv("KORVANE_GPU_EMULATION");
    EXPECT_GE(expect_continuation_equal(kRoutes[0], deck, 6.0e-4, emulation != nullptr ? "--gpu 0" : ""), 3);
    auto impulse = [](const std::string& info) {
      const std::size_t at = info.find("Element-free component 1: contact impulse");
      return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
    };
    const std::string whole = impulse(read_file_text((dir_ / "whole" / "korvane.info").string()));
    ASSERT_FALSE(whole.empty()) << "the uninterrupted run reports no impulse";
    EXPECT_EQ(impulse(read_file_text((dir_ / "cont" / "korvane.info").string())), whole);
  }
  unsetenv("KORVANE_GPU_EMULATION");
}

}  // namespace
