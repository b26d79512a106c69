// Contact on the GPU path through the korvane binary: the contact decks of
// the CPU path with the contact search on the (emulated) GPU engine, against
// the same decks on the CPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

// Columns (0-based) of part.out and contact.out rows.
constexpr size_t kPartId = 1, kPartVx = 12, kPartMx = 15;
constexpr size_t kContactFx = 2, kContactFriction = 6;

class GpuContactRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_gpu_contact_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // Runs contact deck `deck` (lines replaced by `edits`) into folder `out`;
  // with `switches` the deck asks the GPU engine for that work.
  RunResult run(const std::string& deck, const std::string& out, const char* switches = nullptr,
                const char* emulation = "devices=1", const std::vector<std::pair<std::string, std::string>>& edits = {}) {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/" + deck);
    for (const auto& [from, to] : edits) {
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << deck << ": no line " << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    if (switches) text.insert(text.rfind("*END"), std::string("*GPU\n") + switches + "\n");
    const fs::path copy = dir_ / (out + ".k");
    std::ofstream(copy) << text;
    fs::create_directories(dir_ / out);
    setenv("KORVANE_GPU_EMULATION", emulation, 1);
    RunResult r = run_korvane("-i " + copy.string() + " -o " + out + "/", dir_.string());
    EXPECT_EQ(r.status, 0) << deck << " into " << out << ": " << r.out << r.err;
    return r;
  }
  std::string file(const std::string& out, const std::string& name) const {
    return read_file_text((dir_ / out / name).string());
  }
  Rows rows(const std::string& out, const std::string& name) const { return text_series_rows(file(out, name)); }
  fs::path dir_;
};

// Largest difference of the given columns over two runs' rows, and the
// largest magnitude of those columns in the first. With `printed` the
// difference counts beyond one unit of the last of the five digits the series
// print (two runs a hair apart may round a value to either side of a digit).
struct Difference {
  double worst = 0.0, scale = 0.0;
  size_t rows = 0;
};
Difference compare(const Rows& a, const Rows& b, std::initializer_list<size_t> columns, bool printed = false) {
  Difference d;
  d.rows = std::min(a.size(), b.size());
  for (size_t r = 0; r < d.rows; ++r)
    for (size_t c : columns) {
      if (c >= a[r].size() || c >= b[r].size()) continue;
      const double big = std::max(std::abs(a[r][c]), std::abs(b[r][c]));
      const double digit = printed && big > 0.0 ? std::pow(10.0, std::floor(std::log10(big)) - 4.0) : 0.0;
      d.scale = std::max(d.scale, std::abs(a[r][c]));
      d.worst = std::max(d.worst, std::abs(a[r][c] - b[r][c]) - 1.0001 * digit);
    }
  return d;
}

TEST_F(GpuContactRun, ContactCasesOfTheCpuPathAgreeOnTheGpuPath) {
  // The search runs on the GPU, the forces on the contact thread. Tolerances
  // (of the largest value of the compared columns, beyond the last printed
  // digit): impacts of bars, head on and along a skew axis, 1e-5 of the
  // velocities and contact forces; the
  // pressed block 1e-4 of its contact force and 3e-4 of its velocities (it
  // is pressed from rest, and its first touch lies within a few ulps of the
  // GPU records' single precision, 4e-11 m against 4e-10 m deep, on the
  // step that happens to meet it: with its gap 0.8 or 1.2 um instead of
  // 1 um the paths agree within 1.2e-6); the sliding block with friction, whose contact force
  // rattles from step to step on both paths, 0.5 % of its speed and 1 % of
  // the friction energy, also when it slides to a stop or strikes the plate; the bar impact on the
  // face that the erosion of a layer exposed, and the impact of two plates (2560 contact triangles,
  // whose set-up loops run on the engine's workers), like the plain impact;
  // a shell strip dropped edge first onto a block (only its free edge's
  // points meet the block), 5e-4 of its speed and 1e-3 of its contact force,
  // and a shell channel folding onto itself, 1e-3 of its self-contact force
  // (its legs close symmetrically: its mean velocity stays 0).
  struct Case {
    const char* deck;
    double velocity, force, friction;
  } cases[] = {{"bars_impact.k", 1e-5, 1e-5, 0.0},
               {"bars_impact_rotated.k", 1e-5, 1e-5, 0.0},
               {"block_press.k", 3e-4, 1e-4, 0.0},
               {"block_slide.k", 5e-3, 0.0, 1e-2},
               {"block_slide_stop.k", 5e-3, 0.0, 1e-2},
               {"block_drop_slide.k", 5e-3, 0.0, 1e-2},
               {"bars_eroded_layer.k", 1e-5, 1e-5, 0.0},
               {"plates_impact.k", 1e-5, 1e-5, 0.0},
               {"shell_edge_drop.k", 5e-4, 1e-3, 0.0},
               {"shell_channel.k", 0.0, 1e-3, 0.0}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.deck).substr(0, std::string(c.deck).size() - 2);
    run(c.deck, name + "_cpu");
    run(c.deck, name + "_gpu", "0, 0, 0, 1");
    ASSERT_NE(file(name + "_gpu", "gpu.info").find("  Contact:"), std::string::npos) << c.deck << ": no GPU contact";
    const Rows pc = rows(name + "_cpu", "part.out"), pg = rows(name + "_gpu", "part.out");
    const Rows cc = rows(name + "_cpu", "contact.out"), cg = rows(name + "_gpu", "contact.out");
    ASSERT_EQ(pc.size(), pg.size()) << c.deck;
    ASSERT_EQ(cc.size(), cg.size()) << c.deck;
    ASSERT_GT(pc.size(), 2u) << c.deck;
    if (c.velocity > 0.0) {
      const Difference v = compare(pc, pg, {kPartVx, kPartVx + 1, kPartVx + 2}, true);
      EXPECT_LE(v.worst, c.velocity * v.scale) << c.deck << ": velocities differ by " << v.worst << " m/s";
    }
    if (c.force > 0.0) {
      const Difference f = compare(cc, cg, {kContactFx, kContactFx + 1, kContactFx + 2}, true);
      EXPECT_GT(f.scale, 0.0) << c.deck << ": no contact force";
      EXPECT_LE(f.worst, c.force * f.scale) << c.deck << ": contact forces differ by " << f.worst << " N";
    }
    if (c.friction > 0.0) {
      const double ec = cc.back()[kContactFriction], eg = cg.back()[kContactFriction];
      EXPECT_GT(ec, 0.0) << c.deck << ": no friction energy";
      EXPECT_NEAR(eg, ec, c.friction * ec) << c.deck << ": friction energy";
    }
  }
}

TEST_F(GpuContactRun, OverlappingBoxesTouchOverTheirWholeFaceFromTheStart) {
  // Two steel boxes at rest, their 0.1 x 0.1 m faces 0.1 mm into each other
  // with their edges aligned. Both paths hold every point of the overlap
  // from the start (at the start the nodes have no earlier position: the GPU
  // path took the origin for it, and the relative motion of a point near the
  // origin kept it out of contact, area 0.00909 m2), each with its depth as
  // its offset: the boxes do not push each other apart (the overlap pushed
  // with K g A, 0.825e12 Pa/m over 0.1 mm and 0.01 m2, 8.25e5 N) and stay at
  // rest, and both runs name the overlap.
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-6\n*COMPONENT_BOX\n1, 1, 4, 4, 2\n0.0, 0.0, 0.0, 0.1, 0.1, 0.05\n"
      "*COMPONENT_BOX\n2, 2, 4, 4, 2\n0.0, 0.0, 0.0499, 0.1, 0.1, 0.1\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
      "*PART\n1, 1\n2, 1\n*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
      "0, 0, 0, 0.0, 0, 0, 0.0, 0\n";
  constexpr size_t kContactArea = 19;
  constexpr double kPush = 0.825e12 * 1e-4 * 0.01;
  for (int gpu = 0; gpu < 2; ++gpu) {
    const std::string out = gpu ? "boxes_gpu" : "boxes_cpu";
    std::ofstream(dir_ / (out + ".k")) << deck << (gpu ? "*GPU\n0, 0, 0, 1\n" : "") << "*END\n";
    fs::create_directories(dir_ / out);
    setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
    const RunResult r = run_korvane("-i " + (dir_ / (out + ".k")).string() + " -o " + out + "/", dir_.string());
    ASSERT_EQ(r.status, 0) << out << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("Contact points start behind their partner's surface"), std::string::npos) << out << r.out;
    EXPECT_NE(r.out.find("deepest 1.0000E-04"), std::string::npos) << out << r.out;
    const Rows contact = rows(out, "contact.out");
    ASSERT_GE(contact.size(), 2u) << out;
    for (const auto& row : contact) {
      EXPECT_NEAR(row[kContactArea], 0.01, 1e-5) << out << ": contact area at " << row[0];
      EXPECT_LT(std::abs(row[kContactFx + 2]), 1e-5 * kPush) << out << ": the boxes push with " << row[kContactFx + 2]
                                                               << " N at " << row[0];
    }
    for (const auto& row : rows(out, "part.out"))
      EXPECT_LT(std::abs(row[kPartVx + 2]), 1e-6) << out << ": part " << row[kPartId] << " moves at " << row[kPartVx + 2]
                                                  << " m/s at " << row[0];
  }
}

TEST_F(GpuContactRun, BallOnAPlateKeepsItsSymmetryAndBalance) {
  // A steel ball at 600 m/s on the centre of a square Johnson-Cook plate: the
  // model is symmetric about x = y, so the contact forces in x and y agree.
  // The GPU path pushed a point on a face corner or diagonal along the flat
  // normal of whichever triangle of the ball's face won the search: the x and
  // y forces parted by a fifth of the largest force, the balance climbed by
  // 2 % and the plate's centre element eroded. The CPU path's forces part by
  // about 1 %, the GPU path's (single-precision search) by about 3 %.
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n"
      "0.0, 0.0, 0.0051, 0.005, 0.0\n*COMPONENT_BOX\n\"plate\"\n2, 2, 8, 8, 2, 0\n"
      "-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_JC\n\"aluminium\"\n"
      "2, 2700.0, 70.0e9, 0.33, 0, 0, 0\n250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n*PART\n1, 1\n2, 2\n"
      "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -600.0\n0.0, 0.0, 0.0\n*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n"
      "0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n";
  for (int gpu = 0; gpu < 2; ++gpu) {
    const std::string out = gpu ? "plate_gpu" : "plate_cpu";
    std::ofstream(dir_ / (out + ".k")) << deck << (gpu ? "*GPU\n0, 0, 0, 1\n" : "") << "*END\n";
    fs::create_directories(dir_ / out);
    setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
    const RunResult r = run_korvane("-i " + (dir_ / (out + ".k")).string() + " -o " + out + "/", dir_.string());
    ASSERT_EQ(r.status, 0) << out << ": " << r.out << r.err;
    double largest = 0.0, parted = 0.0, at = 0.0;
    for (const auto& row : rows(out, "contact.out")) {
      largest = std::max({largest, std::abs(row[kContactFx]), std::abs(row[kContactFx + 1])});
      const double d = std::abs(row[kContactFx] - row[kContactFx + 1]);
      if (d > parted) parted = d, at = row[0];
    }
    EXPECT_GT(largest, 1e4) << out << ": the ball pushes the plate";
    EXPECT_LE(parted, 0.04 * largest) << out << ": x and y contact forces part by " << parted << " N at " << at
                                      << " s (largest " << largest << " N)";
    const Rows energy = rows(out, "energy.out");
    ASSERT_GT(energy.size(), 10u) << out;
    const double entered = energy.front().back();
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), entered, 0.01 * entered) << out << ": energy balance at " << row[0];
    EXPECT_NE(file(out, "korvane.info").find("Number of eroded elements:  0"), std::string::npos)
        << out << ": an element eroded";
  }
}

TEST_F(GpuContactRun, OneWayWearIsTwiceTheCpuWearAsDocumented) {
  // The GPU path counts a one-way contact's wear twice; a two-way contact
  // wears alike on both paths. Wear depth: the z entries of the wear deck.
  auto depth = [&](const std::string& out) {
    const std::string deck = file(out, "_contact_wear.k");
    double sum = 0.0;
    for (size_t p = deck.find("\nN, "); p != std::string::npos; p = deck.find("\nN, ", p + 1)) {
      const std::string line = deck.substr(p + 1, deck.find('\n', p + 1) - p - 1);
      const auto z = line.rfind('[');
      sum += std::atof(line.c_str() + z + 1);
    }
    return sum;
  };
  struct Case {
    const char* line;
    double ratio;
  } cases[] = {{"9, 0, 0, 0.0, 0, 0, 0.0, 0", 1.0}, {"9, 0, 0, 0.0, 1, 0, 0.0, 0", 2.0}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string tag = "wear" + std::to_string(k++);
    run("block_wear.k", tag + "_cpu", nullptr, "devices=1", {{"9, 0, 0, 0.0, 0, 0, 0.0, 0", c.line}});
    run("block_wear.k", tag + "_gpu", "0, 0, 0, 1", "devices=1", {{"9, 0, 0, 0.0, 0, 0, 0.0, 0", c.line}});
    const double cpu = depth(tag + "_cpu"), gpu = depth(tag + "_gpu");
    ASSERT_LT(cpu, 0.0) << c.line << ": no wear on the CPU path";
    // The paths' contact histories part by a few per cent at the contact's
    // step (the block slides at a step the contact takes down).
    EXPECT_NEAR(gpu / cpu, c.ratio, 0.05 * c.ratio) << c.line << ": wear " << gpu << " on the GPU path, " << cpu
                                                    << " on the CPU path";
  }
}

TEST_F(GpuContactRun, StickingStrengthHoldsTheBlocksInTensionUntilItIsExceeded) {
  // The pressed block of block_press.k is pressed, then pulled back. Without
  // a sticking strength the contact never pulls; with 1e7 Pa the points that
  // drift off the surface keep their sticking master and pull the blocks
  // together, at most with the strength times the contact area (1e-4 m^2),
  // until the gap exceeds strength / stiffness and the contact lets go.
  const std::pair<std::string, std::string> pull{"7\n0.0, 0.0\n2.0e-4, -0.1\n",
                                                 "7\n0.0, 0.0\n0.8e-4, -0.1\n1.0e-4, 0.1\n2.0e-4, 0.1\n"};
  for (double strength : {0.0, 1e7}) {
    const std::string out = strength > 0.0 ? "sticking" : "plain";
    char line[64];
    std::snprintf(line, sizeof line, "0, 0, 0, 0.0, 0, 0, %g, 0\n*END", strength);
    run("block_press.k", out, "0, 0, 0, 1", "devices=1", {pull, {"0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END", line}});
    // Normal force on the lower block's faces: negative in compression.
    const Rows f = rows(out, "contact_force.out");
    ASSERT_GT(f.size(), 10u) << out;
    double compression = 0.0, tension = 0.0;
    for (const auto& row : f) compression = std::min(compression, row[4]), tension = std::max(tension, row[4]);
    EXPECT_LT(compression, -1000.0) << out << ": the blocks were not pressed";
    if (strength == 0.0) {
      EXPECT_EQ(tension, 0.0) << "a contact without sticking strength pulled with " << tension << " N";
    } else {
      EXPECT_GT(tension, 0.3 * strength * 1e-4) << "no pull of the sticking contact";
      EXPECT_LE(tension, strength * 1e-4) << "pull beyond the sticking strength";
      EXPECT_EQ(f.back()[4], 0.0) << "the sticking contact never let go";
    }
  }
}

TEST_F(GpuContactRun, ShellTubeStruckOnItsEndIsHeldOnBothPaths) {
  // The plate meets the tube's free top edge alone: on both paths the edge's
  // points hold it, the plate slows by the crushing force (its momentum
  // going into the tube and the base) and the tube yields; the paths agree
  // on the plate's speed within 0.2 % of its loss and on the plastic work
  // within 2 %. The tube's self contact has not touched in this time: the
  // run says so on the screen, and only of that contact.
  std::map<std::string, double> speed, plastic;
  for (const std::string path : {"cpu", "gpu"}) {
    const RunResult r = run("shell_tube_strike.k", path, path == "gpu" ? "0, 0, 0, 1" : nullptr, "devices=1;threads=1");
    const Rows rigid = rows(path, "rigid.out");
    const Rows energy = rows(path, "energy.out");
    ASSERT_FALSE(rigid.empty()) << path;
    ASSERT_FALSE(energy.empty()) << path;
    speed[path] = -rigid.back()[7];
    plastic[path] = energy.back()[2];
    EXPECT_LT(speed[path], 9.95) << path << ": the plate still moves at " << speed[path] << " m/s";
    EXPECT_GT(plastic[path], 10.0) << path << ": plastic work " << plastic[path] << " J";
    const double e0 = energy.front().back();
    EXPECT_NEAR(energy.back().back(), e0, 0.005 * e0) << path << ": energy balance";
    EXPECT_NE(r.out.find("A contact never touched in the run"), std::string::npos) << path << ": " << r.out;
    EXPECT_NE(r.out.find("   contact ID 2\n"), std::string::npos) << path << ": " << r.out;
    EXPECT_EQ(r.out.find("   contact ID 1\n"), std::string::npos) << path << ": " << r.out;
  }
  EXPECT_NEAR(speed["gpu"], speed["cpu"], 0.002 * (10.0 - speed["cpu"]) + 1e-4) << "plate speeds";
  EXPECT_NEAR(plastic["gpu"], plastic["cpu"], 0.02 * plastic["cpu"]) << "plastic work";
}

TEST_F(GpuContactRun, WorkerThreadCountsGiveTheSameBits) {
  // One and eight workers of the emulated device: the kernels' results do
  // not depend on how the blocks are run (friction and rattling contact), nor
  // the set-up's loops on how they are spread over the workers (the plates).
  // With copies, fills and launches held back until their stream is waited
  // for, the results are the same: every copy the host reads is waited for.
  for (const std::string deck : {"block_slide", "plates_impact"}) {
    run(deck + ".k", deck + "_one", "0, 0, 0, 1", "devices=1;threads=1");
    run(deck + ".k", deck + "_eight", "0, 0, 0, 1", "devices=1;threads=8");
    run(deck + ".k", deck + "_deferred", "0, 0, 0, 1", "devices=1;threads=8;defer=1");
    for (const char* name : {"contact.out", "part.out", "energy.out"}) {
      const std::string a = file(deck + "_one", name);
      EXPECT_FALSE(a.empty()) << deck << ": " << name;
      EXPECT_EQ(a, file(deck + "_eight", name)) << deck << ": " << name << " differs between 1 and 8 worker threads";
      EXPECT_EQ(a, file(deck + "_deferred", name)) << deck << ": " << name << " differs with deferred device work";
    }
  }
}

// *DEBUG 8 writes the contact modules' debug files; without it none.
TEST_F(GpuContactRun, DebugCommandWritesTheContactDebugFiles) {
  run("bars_impact.k", "plain", "1, 1, 0, 1");
  EXPECT_FALSE(fs::exists(dir_ / "plain" / "contact_gpu_info.txt"));
  run("bars_impact.k", "debug", "1, 1, 0, 1", "devices=1", {{"*END", "*DEBUG\n8\n*END"}});
  EXPECT_NE(file("debug", "contact_gpu_info.txt"), "") << "no contact_gpu_info.txt";
  EXPECT_TRUE(fs::exists(dir_ / "debug" / "contact_max_colls.txt"));
  EXPECT_EQ(file("debug", "energy.out"), file("plain", "energy.out")) << "the debug files change no result";
}

TEST_F(GpuContactRun, OneTwoAndFourDevicesAgree) {
  // Elements spread over 1, 2 and 4 emulated devices, contact and nodal
  // update on one of them: the impact of the bars agrees within 1e-6 of the
  // largest velocity and contact force.
  run("bars_impact.k", "d1", "1, 1, 0, 1", "devices=1");
  const Rows p1 = rows("d1", "part.out"), c1 = rows("d1", "contact.out");
  ASSERT_GT(p1.size(), 2u);
  for (int n : {2, 4}) {
    const std::string out = "d" + std::to_string(n), sw = std::to_string(n);
    run("bars_impact.k", out, (sw + ", " + sw + ", 0, " + sw).c_str(), ("devices=" + sw).c_str());
    EXPECT_NE(file(out, "gpu.info").find("Element processing:         2 MB [device 0 ("), std::string::npos)
        << n << " devices: elements not spread\n" << file(out, "gpu.info");
    const Difference v = compare(p1, rows(out, "part.out"), {kPartVx, kPartVx + 1, kPartVx + 2});
    EXPECT_LE(v.worst, 1e-6 * v.scale) << n << " devices: velocities differ by " << v.worst;
    const Difference f = compare(c1, rows(out, "contact.out"), {kContactFx});
    EXPECT_LE(f.worst, 1e-6 * f.scale) << n << " devices: contact forces differ by " << f.worst;
  }
}

TEST_F(GpuContactRun, FastBodyIsCaughtByTheTravelBudget) {
  // Bar 1 at 2000 m/s, 5 mm from bar 2: the broad search is renewed before
  // the travel since the last one can exceed its reach, so contact begins on
  // arrival and the penetration stays a small part of an element.
  run("bars_fast.k", "fast", "0, 0, 0, 1");
  const double v = 2000.0, m = 0.0195, gap = 0.005, h = 0.005;
  double first = -1.0, pene = 0.0;
  for (const auto& row : rows("fast", "contact.out")) {
    if (row[kContactFx] > 0.0 && first < 0.0) first = row[0];
    pene = std::max(pene, row[14]);
  }
  const Rows dt = rows("fast", "dt.out");
  ASSERT_FALSE(dt.empty());
  const double step = dt.front()[1];
  EXPECT_NEAR(first, gap / v, 1.5 * step) << "contact began at " << first << " s, arrival at " << gap / v << " s";
  // Ten times the impact pressure over the element (the contact takes the
  // step down for it): the bars take up the impact within about a sixth of
  // an element.
  EXPECT_LT(pene, 0.2 * h) << "largest penetration " << pene << " m";
  double worst = 0.0;
  std::vector<double> bar2;
  for (const auto& row : rows("fast", "part.out")) {
    if (static_cast<int>(row[kPartId]) == 0) worst = std::max(worst, std::abs(row[kPartMx] - m * v));
    if (static_cast<int>(row[kPartId]) == 2) bar2 = row;
  }
  EXPECT_LT(worst, 1e-4 * m * v) << "total momentum off by " << worst << " Ns";
  ASSERT_FALSE(bar2.empty());
  EXPECT_GT(bar2[kPartVx], 0.3 * v) << "bar 2 took up too little of the impact: " << bar2[kPartVx] << " m/s";
}


TEST_F(GpuContactRun, BodyCrossingMoreThanAHashCellPerStepIsCaught) {
  // The slab of slab_fast.k would move 21.5 mm in its first step at its
  // element's step, more than a hash cell of the block's size group in the
  // grids (contact_gpu_info.txt). The pair's penalty holds the ram pressure
  // of the 3000 m/s impact on the soft block, and the contact takes the step
  // down from the start: the slab moves less than half the smallest cell
  // per step and is caught on arrival, the penetration within the
  // block's element, momentum kept (the crushed elements erode and carry
  // theirs).
  run("slab_fast.k", "fast", "0, 0, 0, 1", "devices=1", {{"*END", "*DEBUG\n8\n*END"}});
  const double v = 3000.0, gap = 0.005, h = 0.005;
  const Rows dt = rows("fast", "dt.out");
  ASSERT_GT(dt.size(), 1u);
  const double step = dt.front()[1], travel = v * step;
  std::vector<double> cells;
  const std::string info = file("fast", "contact_gpu_info.txt");
  for (size_t p = info.find("\n  0 | grid_size"); p != std::string::npos && cells.size() < 6;
       p = info.find("\n  0 | grid_size", p + 1)) {
    const size_t c = info.find("cell size: (", p);
    ASSERT_NE(c, std::string::npos);
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(info.c_str() + c, "cell size: (%lf, %lf, %lf)", &x, &y, &z), 3);
    cells.insert(cells.end(), {x, y, z});
  }
  ASSERT_EQ(cells.size(), 6u) << info;
  EXPECT_LT(travel, 0.5 * *std::min_element(cells.begin(), cells.end()))
      << "the slab moves " << travel << " m per step";
  const Rows c = rows("fast", "contact.out");
  double first = -1.0, pene = 0.0;
  for (const auto& row : c) {
    if (row[kContactFx] > 0.0 && first < 0.0) first = row[0];
    pene = std::max(pene, row[14]);
  }
  EXPECT_NEAR(first, gap / v, 3.0 * step) << "contact began at " << first << " s, arrival at " << gap / v << " s";
  EXPECT_GT(pene, 0.0);
  EXPECT_LT(pene, h) << "penetration beyond the block's element";
  const double m = 7.8, mb = 1.6e-3;
  double worst = 0.0, block = 0.0;
  for (const auto& row : rows("fast", "part.out")) {
    if (static_cast<int>(row[kPartId]) == 0) worst = std::max(worst, std::abs(row[kPartMx] + row[kPartMx + 3] - m * v));
    if (static_cast<int>(row[kPartId]) == 2) block = row[kPartMx] + row[kPartMx + 3];
  }
  // The block's crushed front row erodes with its momentum: the books end
  // about 1.1e-5 of m v apart.
  EXPECT_LT(worst, 2e-5 * m * v) << "total momentum off by " << worst << " Ns";
  // The front row of the soft block is crushed at the ram pressure and
  // erodes with the momentum it took: at least 40 % of the block's mass at
  // the slab's speed.
  EXPECT_GT(block, 0.4 * mb * v) << "the block took up " << block << " Ns";
}

}  // namespace
