// Parts that start inside their partner, with the default contact settings,
// through the binary on the CPU path and on the GPU path with one worker: an
// aluminium block whose bottom starts 0.05 or 0.2 mm inside a held rigid
// floor, falling at 8 m/s and at rest under gravity; a shell plate of 1.5 mm
// whose contact surface (half its thickness out of its mid-surface) starts
// inside the floor, falling and lying on it; two elastic blocks whose meshes
// overlap by a little. Each row is run beside its twin, the same model
// starting just touching: a part that starts inside behaves as its twin does
// (its partner's surface taken where the part begins), is neither thrown nor
// let through, nothing of the contact's enters the first row of the energy
// balance, and the run names the points with their count and depth. The
// initial penetration fields: a largest initial penetration below the
// depth leaves the points to pass and says so; an initial penetration offset
// presses a fit out gently, its work entering the balance as external work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

// energy.out: contact elastic energy, external mechanical work, balance (last);
// part.out: part id, z velocity, z of the centre of mass (x two columns
// before each); contact.out: the x force (the sum of its points' forces'
// sizes), the largest penetration and the largest offset.
constexpr size_t kEnergyContactElastic = 14, kEnergyExternal = 11, kPartId = 1, kPartVz = 14, kPartZ = 23,
                 kContactFx = 2, kContactPenetration = 14, kContactOffset = 15;

std::string num(double v) {
  std::ostringstream o;
  o.precision(12);
  o << v;
  return o.str();
}

const char* const kAluminium = "*MAT_ELASTIC\n1, 2700.0, 70.0e9, 0.33\n";
const char* const kRigidFloor =
    "*COMPONENT_BOX\n\"floor\"\n2, 2, 6, 6, 1, 0\n-0.03, -0.03, -0.01, 0.03, 0.03, 0.0\n"
    "*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n*PART\n\"floor\"\n2, 2\n*BC_MOTION\n\"floor\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n";
const char* const kGravity = "*LOAD_GRAVITY\n3, 9, 0, 0, 1.0\n*CURVE\n9\n0.0, 9.81\n1.0, 9.81\n";

// The contact of parts 1 and 2 with the initial penetration offset and the
// max initial penetration given (0: the defaults), two-way unless asked.
std::string contact(double offset = 0.0, double largest = 0.0, int one_way = 0) {
  return "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, " + num(offset) + ", " + num(largest) +
         ", 0.0\n0, 0, 0, 0.0, " + std::to_string(one_way) + ", 0, 0.0, 0\n";
}

std::string head(double end, double out) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n" + num(end) + "\n*OUTPUT\n1.0, " + num(out) + ", 0, 0\n";
}

std::string falling(double v) {
  return v != 0.0 ? "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " + num(-v) + "\n0.0, 0.0, 0.0\n" : std::string();
}

// An aluminium block (40 mm cube of 10 mm hexahedra, 0.17 kg) whose bottom
// lies `depth` inside the held rigid floor (below 0: above it).
std::string block_on_floor(double depth, double v, double end, const std::string& contact_text) {
  return head(end, 2e-6) + "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " + num(-depth) +
         ", 0.02, 0.02, " + num(0.04 - depth) + "\n" + kAluminium + "*PART\n\"block\"\n1, 1\n" + kRigidFloor +
         falling(v) + (v == 0.0 ? kGravity : "") + contact_text + "*END\n";
}

// An aluminium shell plate of 40 x 40 mm, 1.5 mm thick, 4 x 4 shells, its
// mid-surface at height z over the held rigid floor (its contact surface
// half its thickness below).
std::string shell_on_floor(double z, double v, double end, const std::string& contact_text) {
  const int n = 4;
  std::ostringstream o;
  o.precision(12);
  o << head(end, 1e-6) << "*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) o << 1 + i + (n + 1) * j << ", " << -0.02 + 0.04 * i / n << ", " << -0.02 + 0.04 * j / n << ", " << z << "\n";
  o << "*ELEMENT_SHELL\n";
  for (int j = 0, e = 1; j < n; ++j)
    for (int i = 0; i < n; ++i, ++e) {
      const int a = 1 + i + (n + 1) * j;
      o << e << ", 1, " << a << ", " << a + 1 << ", " << a + n + 2 << ", " << a + n + 1 << "\n";
    }
  o << kAluminium << "*PART\n\"plate\"\n1, 1, 0, 0.0015\n" << kRigidFloor << falling(v) << (v == 0.0 ? kGravity : "")
    << contact_text << "*END\n";
  return o.str();
}

// An aluminium block of 40 mm (10 mm hexahedra) at 8 m/s onto a free one of
// 40 x 40 x 20 mm below it, their meshes `depth` into each other.
std::string two_blocks(double depth, double end) {
  return head(end, 2e-6) + "*COMPONENT_BOX\n\"upper\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " + num(-depth) +
         ", 0.02, 0.02, " + num(0.04 - depth) + "\n*COMPONENT_BOX\n\"lower\"\n2, 2, 4, 4, 2, 0\n"
         "-0.02, -0.02, -0.02, 0.02, 0.02, 0.0\n" + kAluminium + "*PART\n\"upper\"\n1, 1\n*PART\n\"lower\"\n2, 1\n" +
         falling(8.0) + contact() + "*END\n";
}

struct Outcome {
  int status = -1;
  std::string console, err, info;
  Rows energy, parts, contact, dt;
  // The part's rows of part.out.
  Rows part(int id) const {
    Rows out;
    for (const auto& r : parts)
      if (static_cast<int>(r[kPartId]) == id) out.push_back(r);
    return out;
  }
};

Rows series(const fs::path& file) { return text_series_rows(read_file_text(file.string())); }

// Runs a deck through the binary in folder dir, on the GPU path with one
// worker when `gpu`.
Outcome run_deck(const fs::path& dir, const std::string& deck, bool gpu) {
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << deck;
  const RunResult r = run_korvane_path_in("-i deck.k -o out/", dir.string(), gpu ? "threads=1" : nullptr);
  Outcome o;
  o.status = r.status;
  o.console = r.out;
  o.err = read_file_text((dir / "out" / "korvane.err").string());
  o.info = read_file_text((dir / "out" / "korvane.info").string());
  o.energy = series(dir / "out" / "energy.out");
  o.parts = series(dir / "out" / "part.out");
  o.contact = series(dir / "out" / "contact.out");
  o.dt = series(dir / "out" / "dt.out");
  fs::remove_all(dir);
  return o;
}

// Balance of a run relative to its first row: at the end (the mean over the
// last third of the rows, which the vibrations the impact leaves swing
// about) and at its peak, against the scale given.
struct Balance {
  double end = 0.0, peak = 0.0;
};
Balance balance_of(const Rows& energy, double scale) {
  Balance b;
  if (energy.empty() || !(scale > 0.0)) return b;
  const double e0 = energy.front().back();
  const size_t from = energy.size() - energy.size() / 3;
  double sum = 0.0;
  for (size_t k = from; k < energy.size(); ++k) sum += energy[k].back();
  b.end = (sum / static_cast<double>(energy.size() - from) - e0) / scale;
  for (const auto& r : energy) b.peak = std::max(b.peak, std::abs(r.back() - e0) / scale);
  return b;
}

class ContactInitialPenetration : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("korvane_initial_penetration_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every deck on both paths, four runs at a time.
  std::map<std::string, std::array<Outcome, 2>> run_all(const std::vector<std::pair<std::string, std::string>>& decks) {
    std::vector<std::pair<size_t, bool>> work;
    for (size_t k = 0; k < decks.size(); ++k)
      for (bool gpu : {false, true}) work.emplace_back(k, gpu);
    std::map<std::string, std::array<Outcome, 2>> out;
    for (size_t k = 0; k < work.size(); k += 4) {
      std::vector<std::future<Outcome>> running;
      for (size_t j = k; j < std::min(work.size(), k + 4); ++j) {
        const auto& [d, gpu] = work[j];
        running.push_back(std::async(std::launch::async, run_deck,
                                     root_ / (decks[d].first + (gpu ? "_gpu" : "_cpu")), decks[d].second, gpu));
      }
      for (size_t j = k; j < std::min(work.size(), k + 4); ++j)
        out[decks[work[j].first].first][work[j].second ? 1 : 0] = running[j - k].get();
    }
    return out;
  }
  fs::path root_;
};

// One row of the table: its deck, its twin starting just touching, the
// depth of the overlap, the impact speed (0: at rest under gravity), the
// energy the balance is measured against, and whether the balance holds
// within 1 % on its own or as its twin's does.
struct Row {
  std::string name, deck, twin;
  double depth, speed, scale;
  bool own_balance = true;
};

TEST_F(ContactInitialPenetration, PartsStartingInsideTheirPartnerAreNeitherThrownNorLetThrough) {
  const double m_block = 2700.0 * 0.04 * 0.04 * 0.04, m_plate = 2700.0 * 0.04 * 0.04 * 0.0015, g = 9.81;
  // At rest the balance is measured against the weight's work over a
  // millimetre (a block thrown or sunk by its overlap moves far more).
  const std::vector<Row> rows = {
      {"block_0.05_mm_inside_falling", block_on_floor(5e-5, 8.0, 2e-4, contact()),
       block_on_floor(0.0, 8.0, 2e-4, contact()), 5e-5, 8.0, 0.5 * m_block * 64.0},
      {"block_0.2_mm_inside_falling", block_on_floor(2e-4, 8.0, 2e-4, contact()),
       block_on_floor(0.0, 8.0, 2e-4, contact()), 2e-4, 8.0, 0.5 * m_block * 64.0},
      {"block_0.05_mm_inside_at_rest", block_on_floor(5e-5, 0.0, 3e-4, contact()),
       block_on_floor(0.0, 0.0, 3e-4, contact()), 5e-5, 0.0, m_block * g * 1e-3},
      {"block_0.2_mm_inside_at_rest", block_on_floor(2e-4, 0.0, 3e-4, contact()),
       block_on_floor(0.0, 0.0, 3e-4, contact()), 2e-4, 0.0, m_block * g * 1e-3},
      // The light plate's landing itself (its twin, from a touching start)
      // ends 2.2 to 2.5 % up, on any mesh and at any speed: the pair law's
      // entry of a shell on a rigid floor; the overlap adds nothing to it.
      {"shell_0.5_mm_over_the_floor_falling", shell_on_floor(5e-4, 1.0, 1e-4, contact()),
       shell_on_floor(7.5e-4, 1.0, 1e-4, contact()), 2.5e-4, 1.0, 0.5 * m_plate * 1.0, false},
      {"shell_0.5_mm_over_the_floor_at_rest", shell_on_floor(5e-4, 0.0, 3e-4, contact()),
       shell_on_floor(7.5e-4, 0.0, 3e-4, contact()), 2.5e-4, 0.0, m_plate * g * 1e-3},
      {"shell_lying_on_the_floor_at_rest", shell_on_floor(0.0, 0.0, 3e-4, contact()),
       shell_on_floor(7.5e-4, 0.0, 3e-4, contact()), 7.5e-4, 0.0, m_plate * g * 1e-3},
      // The fields given: an offset above the depth keeps it all, a largest
      // initial penetration above it holds the points, as by default.
      {"shell_0.5_mm_over_the_floor_offset_0.3_mm", shell_on_floor(5e-4, 0.0, 3e-4, contact(3e-4)),
       shell_on_floor(7.5e-4, 0.0, 3e-4, contact(3e-4)), 2.5e-4, 0.0, m_plate * g * 1e-3},
      {"shell_0.5_mm_over_the_floor_max_initial_penetration_1_mm", shell_on_floor(5e-4, 0.0, 3e-4, contact(0.0, 1e-3)),
       shell_on_floor(7.5e-4, 0.0, 3e-4, contact(0.0, 1e-3)), 2.5e-4, 0.0, m_plate * g * 1e-3},
      {"two_blocks_overlapping_by_0.05_mm", two_blocks(5e-5, 2e-4), two_blocks(0.0, 2e-4), 5e-5, 8.0,
       0.5 * m_block * 64.0}};
  std::vector<std::pair<std::string, std::string>> decks;
  for (const Row& r : rows) {
    decks.emplace_back(r.name, r.deck);
    decks.emplace_back(r.name + "_twin", r.twin);
  }
  auto out = run_all(decks);
  // Each row and path on its own (a failed assertion ends its row only).
  auto check = [&](const Row& r, int path) {
    const Outcome& o = out[r.name][path];
    const Outcome& twin = out[r.name + "_twin"][path];
    const std::string label = r.name + (path == 1 ? ", GPU path" : ", CPU path");
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    ASSERT_EQ(twin.status, 0) << label << " (twin)\n" << twin.console;
    ASSERT_GE(o.energy.size(), 10u) << label;
    // Named at the contact's line, on the console and in korvane.err, with
    // the deepest point's depth.
    char depth[32];
    std::snprintf(depth, sizeof depth, "deepest %.4E", r.depth);
    EXPECT_NE(o.console.find(" Warning in command *CONTACT at line"), std::string::npos) << label << o.console;
    EXPECT_NE(o.console.find(depth), std::string::npos) << label << ": no \"" << depth << "\"\n" << o.console;
    EXPECT_NE(o.err.find("#W#CONTACT#deck.k#"), std::string::npos) << label << "\n" << o.err;
    EXPECT_NE(o.info.find("[ CONTACT INITIAL PENETRATIONS ]"), std::string::npos) << label;
    EXPECT_EQ(twin.console.find("Contact points start behind"), std::string::npos) << label << " (twin)";
    // Nothing of the contact's in the first row of the balance.
    EXPECT_LE(std::abs(o.energy.front()[kEnergyContactElastic]), 1e-9 * r.scale)
        << label << ": the first row holds " << o.energy.front()[kEnergyContactElastic] << " J of contact energy";
    const Balance b = balance_of(o.energy, r.scale), bt = balance_of(twin.energy, r.scale);
    if (r.own_balance) {
      EXPECT_LE(std::abs(b.end), 0.01) << label << ": energy balance ends " << 100 * b.end << " % off its start";
    }
    EXPECT_NEAR(b.end, bt.end, 0.002) << label << ": ends " << 100 * b.end << " %, its twin " << 100 * bt.end << " %";
    EXPECT_LE(b.peak, bt.peak + 0.002) << label << ": peak " << 100 * b.peak << " %, its twin " << 100 * bt.peak << " %";
    // Part 1 against its partner, part 2 (the held floor, or the lower block).
    const Rows part = o.part(1), partner = o.part(2), twin_part = twin.part(1), twin_partner = twin.part(2);
    ASSERT_FALSE(part.empty() || partner.empty()) << label;
    ASSERT_FALSE(twin_part.empty() || twin_partner.empty()) << label;
    auto apart = [](const Rows& a, const Rows& b, size_t column, bool last) {
      return (last ? a.back() : a.front())[column] - (last ? b.back() : b.front())[column];
    };
    const double vz = apart(part, partner, kPartVz, true);
    const double rise = apart(part, partner, kPartZ, true) - apart(part, partner, kPartZ, false);
    const double twin_vz = apart(twin_part, twin_partner, kPartVz, true);
    // The twin's last row may fall a step earlier or later than the row's
    // (their steps part once the contact no longer counts): its rise is
    // carried to the row's last time at its speed.
    const double twin_rise = apart(twin_part, twin_partner, kPartZ, true) -
                             apart(twin_part, twin_partner, kPartZ, false) +
                             twin_vz * (part.back()[0] - twin_part.back()[0]);
    if (r.speed > 0.0) {
      // Not thrown: it leaves its partner no faster than it struck it, and
      // as its twin does; not let through: it moves away from it.
      EXPECT_GT(vz, 0.0) << label << ": still moving into its partner at " << vz << " m/s: let through";
      EXPECT_LE(vz, r.speed) << label << ": leaves at " << vz << " m/s, struck at " << r.speed;
      EXPECT_NEAR(vz, twin_vz, 0.005 * r.speed) << label << ": leaves at " << vz << " m/s, its twin at " << twin_vz;
      EXPECT_NEAR(rise, twin_rise, 0.005 * r.speed * part.back()[0])
          << label << ": it rose by " << rise << " m over its partner, its twin by " << twin_rise;
    } else {
      // At rest: it neither jumps nor sinks (falling freely through the
      // floor it would move at g t).
      double fastest = 0.0;
      for (const auto& p : part) fastest = std::max(fastest, std::abs(p[kPartVz]));
      EXPECT_LE(fastest, 0.1 * g * part.back()[0]) << label << ": moves at up to " << fastest << " m/s";
      EXPECT_LE(std::abs(rise), 1e-6) << label << ": its centre moved by " << rise << " m";
    }
  };
  for (const Row& r : rows) {
    check(r, 0);
    check(r, 1);
    const Outcome &cpu = out[r.name][0], &gpu = out[r.name][1];
    if (cpu.part(1).empty() || gpu.part(1).empty()) continue;
    const double ec = balance_of(cpu.energy, r.scale).end, eg = balance_of(gpu.energy, r.scale).end;
    // The light plate's landing parts the paths as its twin's does.
    const double et = balance_of(out[r.name + "_twin"][1].energy, r.scale).end -
                      balance_of(out[r.name + "_twin"][0].energy, r.scale).end;
    EXPECT_NEAR(eg - ec, r.own_balance ? 0.0 : et, 0.002) << r.name << ": balance ends CPU " << 100 * ec << " %, GPU "
                                                          << 100 * eg << " %";
    EXPECT_NEAR(gpu.part(1).back()[kPartVz], cpu.part(1).back()[kPartVz], 0.005 * std::max(r.speed, 0.1)) << r.name;
  }
}

// The max initial penetration below the depth of an overlap: the points lie
// beyond the face for the contact, which does not hold them and says so
// (warning 17181 at the field, the count, the depth and the limit); the
// same overlap with the field above the depth is held as by default.
TEST_F(ContactInitialPenetration, TheMaxInitialPenetrationSaysWhichPointsAreHeld) {
  auto out = run_all({{"below", block_on_floor(2e-4, 8.0, 1e-4, contact(0.0, 1e-4))},
                      {"above", block_on_floor(2e-4, 8.0, 1e-4, contact(0.0, 1e-3))},
                      {"default", block_on_floor(2e-4, 8.0, 1e-4, contact())}});
  for (int path = 0; path < 2; ++path) {
    const std::string label = path == 1 ? "GPU path" : "CPU path";
    const Outcome &below = out["below"][path], &above = out["above"][path], &plain = out["default"][path];
    ASSERT_EQ(below.status, 0) << label << below.console;
    ASSERT_EQ(above.status, 0) << label << above.console;
    EXPECT_NE(below.console.find("than the max initial penetration: not held"), std::string::npos) << label << below.console;
    EXPECT_NE(below.console.find("deepest 2.0000E-04"), std::string::npos) << label << below.console;
    EXPECT_NE(below.console.find("max initial penetration 1.0000E-04"), std::string::npos) << label << below.console;
    EXPECT_NE(below.err.find("#W#CONTACT#deck.k#"), std::string::npos) << label << below.err;
    EXPECT_EQ(below.console.find("Contact points start behind their partner's surface"), std::string::npos) << label;
    // Not held: the block goes on down through the floor.
    EXPECT_LT(below.part(1).back()[kPartVz], -7.9) << label;
    // Held: as with the default largest initial penetration.
    EXPECT_EQ(above.console.find("not held"), std::string::npos) << label;
    EXPECT_EQ(above.energy.back().back(), plain.energy.back().back()) << label;
    EXPECT_EQ(above.part(1).back()[kPartVz], plain.part(1).back()[kPartVz]) << label;
  }
}

// An interference fit: a block of 40 mm between two held rigid walls, its
// mesh 0.05 mm into each, its points against the walls' faces (one way),
// with an initial penetration offset far below the interference. The press
// lets out 0.1 % of what a point holds beyond that each step, none at the
// start: after n steps r = d (1 - 0.999^n) of each side's interference d,
// which the penalty springs (the penetration beyond the offset, g - o) and
// half the block's shortening F L / (E A) under the fit's force share:
// r = (g - o) + F L / (2 E A). The press's work, F r for a spring taken up
// slowly, enters the balance as external work: the balance holds. The block
// stays where it was set, between the walls.
TEST_F(ContactInitialPenetration, AnInitialPenetrationOffsetPressesAFitOutGently) {
  const double d = 5e-5, L = 0.04, A = 0.04 * 0.04, E = 70.0e9;
  const std::string walls =
      "*COMPONENT_BOX\n\"walls\"\n2, 2, 1, 6, 6, 0\n-0.03, -0.03, -0.03, " + num(-0.02 + d) + ", 0.03, 0.03\n"
      "*COMPONENT_BOX\n\"walls\"\n3, 2, 1, 6, 6, 0\n" + num(0.02 - d) + ", -0.03, -0.03, 0.03, 0.03, 0.03\n"
      "*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n*PART\n\"walls\"\n2, 2\n*BC_MOTION\n\"walls\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n";
  const std::string block =
      "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, -0.02, 0.02, 0.02, 0.02\n";
  auto out = run_all({{"fit", head(4e-3, 2e-5) + block + kAluminium + "*PART\n\"block\"\n1, 1\n" + walls +
                                  contact(1e-9, 0.0, 1) + "*END\n"}});
  double force[2] = {0.0, 0.0};
  for (int path = 0; path < 2; ++path) {
    const std::string label = path == 1 ? "GPU path" : "CPU path";
    const Outcome& o = out["fit"][path];
    ASSERT_EQ(o.status, 0) << label << o.console;
    EXPECT_NE(o.console.find("kept as offsets, pressed out gently to 1.0000E-09"), std::string::npos) << label << o.console;
    ASSERT_GE(o.contact.size(), 10u) << label;
    ASSERT_EQ(o.dt.size(), o.contact.size()) << label;
    // The force of contact.out sums the two walls'.
    force[path] = 0.5 * o.contact.back()[kContactFx];
    EXPECT_LE(0.5 * o.contact.front()[kContactFx], 1e-5 * force[path]) << label << ": pushes at the start";
    for (size_t k = o.contact.size() / 4; k < o.contact.size(); k += o.contact.size() / 4) {
      const auto& row = o.contact[k];
      const double n = o.dt[k][13], r = d * (1.0 - std::pow(0.999, n - 1.0)), F = 0.5 * row[kContactFx];
      const double shared = row[kContactPenetration] - row[kContactOffset] + F * L / (2.0 * E * A);
      EXPECT_NEAR(shared, r, 0.01 * r) << label << " at " << row[0] << " s: the press let out " << r
                                       << " m after " << n << " steps; springs and block take " << shared << " m";
    }
    const double work = o.energy.back()[kEnergyExternal];
    EXPECT_LE(std::abs(o.energy.front()[kEnergyContactElastic]), 1e-9 * work)
        << label << ": the first row holds " << o.energy.front()[kEnergyContactElastic] << " J of contact energy";
    const double r = d * (1.0 - std::pow(0.999, o.dt.back()[13] - 1.0));
    EXPECT_NEAR(work, force[path] * r, 0.02 * force[path] * r) << label << ": the press's work " << work << " J";
    const double e0 = o.energy.front().back();
    for (const auto& row : o.energy)
      EXPECT_LE(std::abs(row.back() - e0), 0.01 * work) << label << ": balance " << row.back() << " J at " << row[0];
    for (const auto& p : o.part(1)) {
      EXPECT_LE(std::abs(p[kPartVz - 2]), 0.1) << label << ": the block moves along x at " << p[kPartVz - 2] << " m/s";
      EXPECT_LE(std::abs(p[kPartZ - 2]), 1e-6) << label << ": its centre moved along x to " << p[kPartZ - 2] << " m";
    }
  }
  EXPECT_NEAR(force[1], force[0], 0.005 * force[0]) << "fit force: CPU " << force[0] << " N, GPU " << force[1] << " N";
}

}  // namespace
