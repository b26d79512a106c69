// End-to-end: *CONNECTOR_GLUE_LINE and *CONNECTOR_GLUE_SURFACE decks through
// the binary on both deck routes: a glue line opened in the normal and in
// the shear direction against its traction law (strength, final opening
// from the fracture energy, dissipated energy), a glue surface that passes a
// tension wave like a continuous bar until a weak glue fails, the energy
// balance, rigid rotation, the glue-line chunks of the result database and
// refused input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/connectors/";
const std::string kLineDeck = kDecks + "glue_line_blocks.k";
const std::string kBarsDeck = kDecks + "glue_surface_bars.k";

// The glue card of glue_line_blocks.k: bead area, strengths, energies.
constexpr double kArea = 0.06, kSigF = 1.0e6, kTauF = 5.0e5, kGI = 100.0, kGII = 200.0;
// Glue stiffnesses per area: P-wave and shear modulus over the thickness.
constexpr double kE = 1.0e9, kPr = 0.3, kH = 0.001;
const double kKn = (1.0 - kPr) * kE / ((1.0 - 2.0 * kPr) * (1.0 + kPr)) / kH;
const double kKt = kE / (2.0 * (1.0 + kPr)) / kH;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class GlueRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_glue_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& text, bool keyword_route = false, const std::string& out = "out") {
    std::ofstream(dir_ / "deck.k") << text;
    fs::remove_all(dir_ / out);
    fs::create_directories(dir_ / out);
    return run_korvane(std::string(keyword_route ? "--disable-new-parser " : "") + "-i deck.k -o " + out,
                       dir_.string());
  }
  std::string file(const std::string& name, const std::string& out = "out") const {
    return read_file_text((dir_ / out / name).string());
  }
  fs::path dir_;
};

// Columns of glue_line.out rows: time, id, enrg_e, enrg_d, F_x, F_y, F_z, dmg, A_fail.
struct Branch {
  const char* name;
  const char* motion;  // the prescribed motion of the upper block
  int axis;            // force column of the opening direction (4 + axis)
  double speed, strength, energy, stiffness;
};

TEST_F(GlueRun, GlueLineCarriesItsStrengthAndFailsAtTheOpeningOfItsFractureEnergy) {
  const Branch branches[] = {
      {"normal opening (mode I)", "1, 3, 7, 1.0, 0", 2, 1.0, kSigF, kGI, kKn},
      {"shear opening (mode II)", "1, 1, 7, 4.0, 0", 0, 4.0, kTauF, kGII, kKt},
  };
  for (const Branch& b : branches) {
    SCOPED_TRACE(b.name);
    std::string first;
    for (const bool keyword_route : {false, true}) {
      SCOPED_TRACE(keyword_route ? "keyword route" : "deck reader route");
      const RunResult r = run(replaced(read_file_text(kLineDeck), "1, 3, 7, 1.0, 0", b.motion), keyword_route);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string out = file("glue_line.out");
      if (first.empty()) first = out;
      else EXPECT_EQ(out, first) << "the deck routes give different glue lines";
      const double peak = b.strength * kArea;
      const double d0 = b.strength / b.stiffness, df = 2.0 * b.energy / b.strength;
      const auto rows = text_series_rows(out);
      ASSERT_GT(rows.size(), 20u);
      double largest = 0.0, failed_at = -1.0;
      for (const auto& row : rows) {
        const double t = row[0], opening = b.speed * t;
        const double f = std::sqrt(row[4] * row[4] + row[5] * row[5] + row[6] * row[6]);
        largest = std::max(largest, f);
        EXPECT_LE(f, peak * (1.0 + 1e-9)) << "force above the strength at t = " << t;
        if (row[7] == 1.0 && failed_at < 0.0) failed_at = t;
        if (opening > 2.0 * d0 && opening < 0.98 * df) {
          // Linear softening from the strength at d0 to zero at df.
          EXPECT_NEAR(row[4 + b.axis], peak * (df - opening) / (df - d0), 0.01 * peak) << "t = " << t;
          EXPECT_LT(row[7], 1.0) << "failed before the final opening, t = " << t;
        }
      }
      EXPECT_GT(largest, 0.9 * peak);
      ASSERT_GT(failed_at, 0.0) << "the glue never failed";
      EXPECT_NEAR(failed_at * b.speed, df, 0.06 * df) << "failure opening";
      const auto& last = rows.back();
      EXPECT_EQ(last[7], 1.0);
      EXPECT_NEAR(last[8], kArea, 1e-6) << "failed area";
      EXPECT_EQ(last[4], 0.0);
      EXPECT_EQ(last[6], 0.0);
      // The work of the traction, G times the area, is dissipated.
      EXPECT_NEAR(last[3], b.energy * kArea, 0.02 * b.energy * kArea) << "dissipated energy";
      // The balance holds the glue's work from the first row after the
      // start, when the prescribed motion has set the block going.
      const auto energy = text_series_rows(file("energy.out"));
      ASSERT_GT(energy.size(), 2u);
      for (const auto& row : energy) {
        EXPECT_NEAR(row.back(), energy[1].back(), 0.02 * b.energy * kArea) << "energy balance at t = " << row[0];
      }
      EXPECT_NEAR(energy.back()[5], b.energy * kArea, 0.02 * b.energy * kArea) << "fracture energy column";
    }
  }
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ GLUE LINES ]\n\n"), std::string::npos);
  EXPECT_NE(info.find("Connected points              7\n"), std::string::npos) << info;
  EXPECT_NE(info.find("tol                           0.005\n"), std::string::npos) << "tol 0 gives 0.05 width";
  EXPECT_NE(info.find("Total glue area               0.06\n"), std::string::npos);
  const std::string out = file("glue_line.out");
  EXPECT_NE(out.find("#%bead (1)"), std::string::npos) << out.substr(0, 600);
  EXPECT_EQ(out.find("TOTAL"), std::string::npos) << "one glue line writes no TOTAL row";
  EXPECT_NE(file("energy.out").find("#! Internal - dissipated fracture and delamination energy"), std::string::npos);
}

TEST_F(GlueRun, PressedGluePushesBackWithItsStiffnessAndTakesNoDamage) {
  // The upper block pressed down at 1 m/s for 20 us: the glue pushes the
  // lower face down with kn A times the closing, the P-wave modulus of the
  // glue over its thickness, far beyond the strength and without damage.
  std::string deck = replaced(read_file_text(kLineDeck), "1, 3, 7, 1.0, 0", "1, 3, 7, -1.0, 0");
  deck = replaced(deck, "*TIME\n2.5e-4\n", "*TIME\n2.0e-5\n");
  deck = replaced(deck, "1.0e-4, 1.0e-5, 0, 0", "2.0e-5, 1.0e-6, 0, 0");
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("glue_line.out"));
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[7], 0.0) << "damage at t = " << row[0];
    EXPECT_EQ(row[3], 0.0) << "dissipated energy at t = " << row[0];
    const double closing = row[0];  // 1 m/s
    EXPECT_NEAR(row[6], -kKn * closing * kArea, 0.01 * kKn * closing * kArea + 1.0) << "t = " << row[0];
    EXPECT_NEAR(row[2], 0.5 * kKn * closing * closing * kArea, 0.02 * 0.5 * kKn * closing * closing * kArea + 1e-6)
        << "elastic energy at t = " << row[0];
  }
  EXPECT_GT(std::fabs(rows.back()[6]), 10.0 * kSigF * kArea);
  // The glue holds the work done on it: 16 J at the end.
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GT(energy.size(), 2u);
  const double held = 0.5 * kKn * 2.0e-5 * 2.0e-5 * kArea;
  for (const auto& row : energy)
    EXPECT_NEAR(row.back(), energy[1].back(), 0.02 * held) << "energy balance at t = " << row[0];
}

// Points along the path, their areas and the TOTAL rows with two lines.
TEST_F(GlueRun, TwoGlueLinesSpacingClosedPathAndUnconnectedPoints) {
  // A closed square path round the middle of the common face (4 x 0.2 long,
  // dx = 0.1: 8 points, each of area 0.1 x 0.1) and an open line that
  // leaves the common face: its last three points lie 0.1 to 0.3 inside the
  // upper block, farther than tol from every face.
  const std::string deck = replaced(read_file_text(kLineDeck), "*END\n",
                                    "*PATH\n6\n0.4, 0.4, 1.0\n0.6, 0.4, 1.0\n0.6, 0.6, 1.0\n0.4, 0.6, 1.0\n"
                                    "0.4, 0.4, 1.0\n*PATH\n8\n0.75, 0.25, 1.0\n0.95, 0.25, 1.0\n0.95, 0.25, 1.3\n"
                                    "*CONNECTOR_GLUE_LINE\n2\nP, 1, P, 2, 6, 0.0, 0.1, 0.1\n"
                                    "0.001, 1000.0, 1.0e9, 0.3, 1.0e6, 5.0e5, 100.0, 200.0\n"
                                    "*CONNECTOR_GLUE_LINE\n3\nP, 1, P, 2, 8, 0.0, 0.1, 0.1\n"
                                    "0.001, 1000.0, 1.0e9, 0.3, 0.0, 5.0e5, 100.0, 200.0\n*END\n");
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = file("korvane.info");
  const size_t second = info.find("GLUE LINE ID                  2");
  ASSERT_NE(second, std::string::npos) << info;
  EXPECT_NE(info.find("Connected points              8\n", second), std::string::npos);
  EXPECT_NE(info.find("Total glue area               0.08\n", second), std::string::npos) << info.substr(second, 900);
  const size_t third = info.find("GLUE LINE ID                  3");
  ASSERT_NE(third, std::string::npos);
  EXPECT_NE(info.find("Connected points              3\n", third), std::string::npos) << info.substr(third, 900);
  EXPECT_NE(info.find("Unconnected points            3\n", third), std::string::npos);
  const std::string attention = file("korvane.attn");
  EXPECT_NE(attention.find("Unconnected glue line"), std::string::npos) << attention;
  const std::string out = file("glue_line.out");
  EXPECT_NE(out.find("#%TOTAL"), std::string::npos);
  const auto rows = text_series_rows(out);
  // Rows per step: ids 1, 2, 3 and the TOTAL (id 0) with the summed force.
  ASSERT_GE(rows.size(), 8u);
  for (size_t i = 0; i + 3 < rows.size(); i += 4) {
    ASSERT_EQ(rows[i][1], 1.0);
    ASSERT_EQ(rows[i + 3][1], 0.0);
    const double sum = rows[i][6] + rows[i + 1][6] + rows[i + 2][6];
    EXPECT_NEAR(rows[i + 3][6], sum,
                1e-4 * (1.0 + std::fabs(rows[i][6]) + std::fabs(rows[i + 1][6]) + std::fabs(rows[i + 2][6])))
        << "TOTAL force at t = " << rows[i][0];
    // Line 3 has no normal strength: it stays elastic.
    EXPECT_EQ(rows[i + 2][7], 0.0) << "t = " << rows[i][0];
  }
}

TEST_F(GlueRun, RigidRotationOpensNoGlue) {
  // Both blocks free and turning together about the z axis at 2 rad/s for
  // 0.4 s (0.8 rad). A thicker, heavier glue allows a longer step. Only the
  // small elastic swing of the spinning blocks loads the glue.
  std::string deck = read_file_text(kLineDeck);
  const size_t from = deck.find("*CURVE");
  const size_t to = deck.find("*PATH");
  deck = deck.substr(0, from) +
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0\n0, 0, 0, 0, 0, 0, 0\n"
         "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0\n0, 0, 0, 0, 0, 0, 0\n" +
         deck.substr(to);
  deck = replaced(deck, "*TIME\n2.5e-4\n", "*TIME\n0.4\n");
  deck = replaced(deck, "1.0e-4, 1.0e-5, 0, 0", "0.2, 0.01, 0, 0");
  deck = replaced(deck, "0.001, 1000.0, 1.0e9", "0.01, 1.0e5, 1.0e9");
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("glue_line.out"));
  ASSERT_GT(rows.size(), 30u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[7], 0.0) << "damage at t = " << row[0];
    EXPECT_LT(std::sqrt(row[4] * row[4] + row[5] * row[5] + row[6] * row[6]), 1e-2 * kSigF * kArea)
        << "force at t = " << row[0];
  }
  // The points move with the blocks: the centre of gravity (0.5, 0.5) goes
  // on at 2 x (-0.5, 0.5) m/s, and the blocks turn about it by 0.8 rad.
  const auto state = zel_reader::read((dir_ / "out" / "korvane_0002.zel").string(), false);
  ASSERT_TRUE(state.error.empty()) << state.error;
  const zel_reader::Chunk* c = nullptr;
  for (const auto& chunk : state.chunks)
    if (chunk.tag == 1054) c = &chunk;
  ASSERT_NE(c, nullptr);
  const double t = 0.4, w = 2.0, cx = 0.5 - w * 0.5 * t, cy = 0.5 + w * 0.5 * t;
  for (int p = 0; p < 7; ++p) {
    const double rx = 0.2 + 0.1 * p - 0.5, ry = 0.0;
    const double x = cx + std::cos(w * t) * rx - std::sin(w * t) * ry;
    const double y = cy + std::sin(w * t) * rx + std::cos(w * t) * ry;
    EXPECT_NEAR(c->f32(3 + 4 * p), x, 2e-3) << "x of point " << p;
    EXPECT_NEAR(c->f32(4 + 4 * p), y, 2e-3) << "y of point " << p;
    EXPECT_NEAR(c->f32(5 + 4 * p), 1.0, 1e-4) << "z of point " << p;
  }
}

TEST_F(GlueRun, GlueLineChunksCarryThePointsAndTheirDamage) {
  const RunResult r = run(read_file_text(kLineDeck));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const int frame : {0, 3}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto state = zel_reader::read((dir_ / "out" / name).string(), false);
    ASSERT_TRUE(state.error.empty()) << state.error;
    std::vector<const zel_reader::Chunk*> glue;
    for (const auto& c : state.chunks)
      if (c.tag == 1054) glue.push_back(&c);
    ASSERT_EQ(glue.size(), 1u) << "one chunk per glue line";
    const auto& c = *glue.front();
    EXPECT_EQ(c.frame, frame);
    ASSERT_EQ(c.payload.size(), 12u + 16u * 7u) << "head words and four values per point";
    EXPECT_EQ(c.i32(0), 1) << "glue line id";
    EXPECT_EQ(c.i32(1), 7) << "point count";
    EXPECT_EQ(c.i32(2), 0) << "open path";
    for (int p = 0; p < 7; ++p) {
      EXPECT_NEAR(c.f32(3 + 4 * p), 0.2 + 0.1 * p, 1e-6) << "x of point " << p;
      EXPECT_NEAR(c.f32(4 + 4 * p), 0.5, 1e-6);
      EXPECT_NEAR(c.f32(5 + 4 * p), 1.0, 1e-6) << "points lie on the held lower block";
      // Failed at 0.2 ms: intact in the first frame, failed in the last (0.25 ms).
      EXPECT_EQ(c.f32(6 + 4 * p), frame == 0 ? 0.0f : 1.0f) << "damage of point " << p;
    }
  }
  // A model without glue lines writes no glue chunk.
  const std::string bars = read_file_text(kDecks + "bars_continuous.k");
  const RunResult b = run(replaced(bars, "4.5e-5, 0.005", "2.0e-6, 0.005"), false, "bars");
  ASSERT_EQ(b.status, 0) << b.out;
  const auto state = zel_reader::read((dir_ / "bars" / "korvane_0000.zel").string(), false);
  ASSERT_TRUE(state.error.empty()) << state.error;
  for (const auto& c : state.chunks) EXPECT_NE(c.tag, 1054);
}

// Momentum of part 2 (column 16 of part.out) over time.
std::vector<std::pair<double, double>> part_2_momentum(const std::string& text) {
  std::vector<std::pair<double, double>> m;
  for (const auto& row : text_series_rows(text))
    if (row.size() > 15 && row[1] == 2.0) m.emplace_back(row[0], row[15]);
  return m;
}

double momentum_at(const std::vector<std::pair<double, double>>& m, double t) {
  for (size_t i = 1; i < m.size(); ++i)
    if (m[i].first >= t) {
      const double a = (t - m[i - 1].first) / (m[i].first - m[i - 1].first);
      return m[i - 1].second + a * (m[i].second - m[i - 1].second);
    }
  return m.empty() ? 0.0 : m.back().second;
}

TEST_F(GlueRun, GlueSurfacePassesATensionWaveLikeAContinuousBarUntilItFails) {
  // The continuous bar: what the right half takes from the pulse.
  const RunResult c = run(read_file_text(kDecks + "bars_continuous.k"), false, "continuous");
  ASSERT_EQ(c.status, 0) << c.out;
  const auto reference = part_2_momentum(file("part.out", "continuous"));
  ASSERT_GT(reference.size(), 50u);
  double peak = 0.0;
  for (const auto& [t, p] : reference) peak = std::max(peak, std::fabs(p));
  ASSERT_GT(peak, 0.0);

  std::string first;
  for (const bool keyword_route : {false, true}) {
    SCOPED_TRACE(keyword_route ? "keyword route" : "deck reader route");
    const RunResult r = run(read_file_text(kBarsDeck), keyword_route);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = file("glue_surface.out");
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first) << "the deck routes give different glue surfaces";
    const auto glued = part_2_momentum(file("part.out"));
    ASSERT_GT(glued.size(), 50u);
    for (const auto& [t, p] : glued)
      EXPECT_NEAR(p, momentum_at(reference, t), 0.05 * peak) << "momentum of the right bar at t = " << t;
    // The glue carries the wave elastically and keeps the balance.
    for (const auto& row : text_series_rows(out)) {
      EXPECT_EQ(row[9], 0.0) << "damage at t = " << row[0];
      EXPECT_NEAR(row[6], 1.0e-4, 1e-9) << "active area";
    }
    const auto energy = text_series_rows(file("energy.out"));
    ASSERT_FALSE(energy.empty());
    const double input = energy.back()[11];
    ASSERT_GT(input, 0.0);
    for (const auto& row : energy) EXPECT_NEAR(row.back(), 0.0, 0.02 * input) << "balance at t = " << row[0];
    const std::string info = file("korvane.info");
    EXPECT_NE(info.find("[ GLUE SURFACES ]\n\n"), std::string::npos);
    EXPECT_NE(info.find("Number of connectors          4\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Area                          0.0001\n"), std::string::npos);
    EXPECT_NE(info.find("tol                           0.0001\n"), std::string::npos) << "tol 0 gives h";
  }
  EXPECT_NE(first.find("#%joint (1)"), std::string::npos) << first.substr(0, 500);

  // A glue of 5 MPa and 10 J/m^2 breaks under the 40 MPa pulse: the right
  // bar keeps a small part of the momentum, and the fracture energy is
  // G times the glued area.
  const RunResult w = run(replaced(read_file_text(kBarsDeck), "1.0e9, 1.0e9, 1.0e6, 1.0e6", "5.0e6, 5.0e6, 10.0, 10.0"));
  ASSERT_EQ(w.status, 0) << w.out;
  const auto weak = part_2_momentum(file("part.out"));
  EXPECT_LT(std::fabs(weak.back().second), 0.25 * std::fabs(momentum_at(reference, weak.back().first)));
  const auto rows = text_series_rows(file("glue_surface.out"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()[6], 0.0) << "failed connectors leave the active area";
  EXPECT_EQ(rows.back()[2], 0.0) << "and carry no force";
  EXPECT_NEAR(rows.back()[8], 10.0 * 1.0e-4, 0.02 * 10.0 * 1.0e-4) << "dissipated energy";
  const auto energy = text_series_rows(file("energy.out"));
  const double input = energy.back()[11];
  for (const auto& row : energy) EXPECT_NEAR(row.back(), 0.0, 0.02 * input) << "balance at t = " << row[0];
}

TEST_F(GlueRun, GlueSurfaceStepIsTheSameOnOneAndEightWorkerThreads) {
  // The weak glue that fails under the pulse: forces, damage and energies.
  const std::string deck = replaced(read_file_text(kBarsDeck), "1.0e9, 1.0e9, 1.0e6, 1.0e6", "5.0e6, 5.0e6, 10.0, 10.0");
  for (const char* threads : {"1", "8"}) {
    const RunResult r = run(replaced(deck, "*UNIT_SYSTEM\n", std::string("*SMP\n") + threads + "\n*UNIT_SYSTEM\n"),
                            false, std::string("smp") + threads);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  for (const char* series : {"glue_surface.out", "part.out", "energy.out"})
    EXPECT_EQ(file(series, "smp8"), file(series, "smp1")) << series << ": 1 and 8 worker threads differ";
}

TEST_F(GlueRun, GlueActsTheSameWithTheGpuEngine) {
  // The glue step runs on the host between the engine's element forces and
  // the accelerations: the rows on the GPU path (one emulated device) agree
  // with the CPU path's within the engine's single-precision element values.
  for (const std::string& deck : {kBarsDeck, kLineDeck}) {
    SCOPED_TRACE(deck);
    const bool bars = deck == kBarsDeck;
    const std::string series = bars ? "glue_surface.out" : "glue_line.out";
    fs::remove_all(dir_ / "cpu");
    fs::remove_all(dir_ / "gpu");
    fs::create_directories(dir_ / "cpu");
    fs::create_directories(dir_ / "gpu");
    ASSERT_EQ(run_korvane_path("-i " + deck + " -o cpu", dir_.string(), nullptr).status, 0);
    const RunResult g = run_korvane_path("-i " + deck + " -o gpu", dir_.string(), "devices=1;threads=1");
    ASSERT_EQ(g.status, 0) << g.out;
    const auto cpu = text_series_rows(file(series, "cpu")), gpu = text_series_rows(file(series, "gpu"));
    ASSERT_EQ(cpu.size(), gpu.size());
    double largest = 0.0;
    for (const auto& row : cpu)
      for (int c = 4 - bars; c < 7 - bars; ++c) largest = std::max(largest, std::fabs(row[c]));
    for (size_t i = 0; i < cpu.size(); ++i)
      for (int c = 4 - bars; c < 7 - bars; ++c)
        EXPECT_NEAR(gpu[i][c], cpu[i][c], 1e-3 * largest) << series << " column " << c + 1 << " at t = " << cpu[i][0];
  }
  unsetenv("KORVANE_GPU_EMULATION");
}

// Two coincident plates of n x n hexahedra of 0.1 m (or of the six
// tetrahedra that fill each of them), the upper one glued with its lower
// face to the upper face of the lower one.
std::string glued_plates(int n, bool tetrahedra = false) {
  std::string nodes = "*NODE\n", elements = "*ELEMENT_SOLID\n";
  const int per_layer = (n + 1) * (n + 1);
  auto id = [&](int plate, int i, int j, int k) { return 1 + plate * 2 * per_layer + k * per_layer + j * (n + 1) + i; };
  for (int plate = 0; plate < 2; ++plate)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
          nodes += std::to_string(id(plate, i, j, k)) + ", " + std::to_string(0.1 * i) + ", " + std::to_string(0.1 * j) +
                   ", " + std::to_string(0.1 * (plate + k)) + "\n";
  int e = 0;
  if (tetrahedra) {
    // Corner 0 to corner 7 of every cell along the edges in the six orders
    // of the axes; odd orders swap two corners to keep the volume positive.
    elements = "*ELEMENT_LTET\n";
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (int plate = 0; plate < 2; ++plate)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          for (int o = 0; o < 6; ++o) {
            int c[3] = {i, j, 0}, v[4];
            v[0] = id(plate, c[0], c[1], c[2]);
            for (int step = 0; step < 3; ++step) {
              ++c[orders[o][step]];
              v[step + 1] = id(plate, c[0], c[1], c[2]);
            }
            if (o >= 3) std::swap(v[1], v[2]);
            elements += std::to_string(++e) + ", " + std::to_string(plate + 1) + ", " + std::to_string(v[0]) + ", " +
                        std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " + std::to_string(v[3]) + "\n";
          }
  }
  for (int plate = 0; plate < 2 && !tetrahedra; ++plate)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        elements += std::to_string(++e) + ", " + std::to_string(plate + 1);
        for (const auto& c : {std::array<int, 3>{i, j, 0}, {i + 1, j, 0}, {i + 1, j + 1, 0}, {i, j + 1, 0},
                              {i, j, 1}, {i + 1, j, 1}, {i + 1, j + 1, 1}, {i, j + 1, 1}})
          elements += ", " + std::to_string(id(plate, c[0], c[1], c[2]));
        elements += "\n";
      }
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n" + nodes + elements +
         "*MAT_ELASTIC\n1, 7800.0, 2.1e11, 0.3\n*PART\n1, 1\n*PART\n2, 1\n"
         "*CONNECTOR_GLUE_SURFACE\n1\nP, 1, P, 2, 0.0\n1.0e-3, 7800.0, 2.1e11, 0.3, 1.0e9, 1.0e9, 1.0e6, 1.0e6\n*END\n";
}

TEST_F(GlueRun, GlueSurfacePairsEveryNodeOfTheCommonFaceWithItsShareOfTheArea) {
  // Every node of the upper face of plate 1 gets one connector: interior
  // nodes the area of one face, edge nodes half of it, corners a quarter,
  // so the connectors hold the area of the face, 0.09 m^2 for 3 x 3.
  const RunResult r = run(glued_plates(3));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("Number of connectors          16\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Area                          0.09\n"), std::string::npos);
  // Glued the other way round (plate 2 first) the pairing is the same.
  const RunResult s = run(replaced(glued_plates(3), "P, 1, P, 2, 0.0", "P, 2, P, 1, 0.0"));
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_NE(file("korvane.info").find("Number of connectors          16\n"), std::string::npos);
  // Triangular faces give each of their nodes 0.3333 of their area: the
  // connectors hold 0.9999 of it.
  const RunResult q = run(glued_plates(3, true));
  ASSERT_EQ(q.status, 0) << q.out;
  EXPECT_NE(file("korvane.info").find("Number of connectors          16\n"), std::string::npos) << file("korvane.info");
  EXPECT_NE(file("korvane.info").find("Area                          0.089991\n"), std::string::npos);
  // A side 2 that faces away (its exterior faces point the same way) is
  // not paired: plate 1 glued to itself finds no partner.
  const RunResult t = run(replaced(glued_plates(3), "P, 1, P, 2, 0.0", "P, 1, P, 1, 0.0"));
  ASSERT_EQ(t.status, 0) << t.out;
  EXPECT_NE(file("korvane.info").find("Number of connectors          0\n"), std::string::npos);
}

TEST_F(GlueRun, BadGlueInputStopsAtItsField) {
  struct Bad {
    const char* name;
    std::string from, to;
    const char* report;
  };
  const std::string line_card = "P, 1, P, 2, 5, 0.0, 0.1, 0.1";
  const std::string glue_card = "0.001, 1000.0, 1.0e9, 0.3, 1.0e6, 5.0e5, 100.0, 200.0";
  const Bad cases[] = {
      {"path that does not exist", line_card, "P, 1, P, 2, 9, 0.0, 0.1, 0.1", "Invalid path ID"},
      {"part that does not exist", line_card, "P, 1, P, 7, 5, 0.0, 0.1, 0.1", "Invalid entity ID"},
      {"node set that does not exist", line_card, "P, 1, NS, 7, 5, 0.0, 0.1, 0.1", "Invalid entity ID"},
      {"entity type without faces", line_card, "P, 1, E, 2, 5, 0.0, 0.1, 0.1", "Invalid entity type"},
      {"Poisson's ratio of 0.5", glue_card, "0.001, 1000.0, 1.0e9, 0.5, 1.0e6, 5.0e5, 100.0, 200.0",
       "Invalid Poisson's ratio"},
      {"zero spacing", line_card, "P, 1, P, 2, 5, 0.0, 0.0, 0.1", "point spacing (dx)"},
      {"zero thickness", glue_card, "0.0, 1000.0, 1.0e9, 0.3, 1.0e6, 5.0e5, 100.0, 200.0",
       "Glue thickness, density and Young's modulus must be positive"},
      {"negative strength", glue_card, "0.001, 1000.0, 1.0e9, 0.3, -1.0e6, 5.0e5, 100.0, 200.0",
       "must not be negative"},
  };
  for (const Bad& b : cases) {
    for (const bool keyword_route : {false, true}) {
      SCOPED_TRACE(std::string(b.name) + (keyword_route ? ", keyword route" : ", deck reader route"));
      const RunResult r = run(replaced(read_file_text(kLineDeck), b.from, b.to), keyword_route);
      EXPECT_NE(r.status, 0);
      const std::string info = file("korvane.info");
      EXPECT_NE(info.find("*CONNECTOR_GLUE_LINE"), std::string::npos) << info.substr(info.size() > 800 ? info.size() - 800 : 0);
      EXPECT_NE(info.find(b.report), std::string::npos) << info.substr(info.size() > 800 ? info.size() - 800 : 0);
    }
  }
  // The same checks hold for glue surfaces.
  const RunResult s = run(replaced(read_file_text(kBarsDeck), "1.0e-4, 7800.0, 2.1e11, 0.3,", "1.0e-4, 7800.0, 2.1e11, 0.6,"));
  EXPECT_NE(s.status, 0);
  EXPECT_NE(file("korvane.info").find("Invalid Poisson's ratio"), std::string::npos);
}

}  // namespace
