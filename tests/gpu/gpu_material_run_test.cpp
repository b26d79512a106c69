// The plastic material models on the GPU path (emulated devices) through the
// korvane binary: a metal element on its hardening curve, and a
// Johnson-Cook Taylor impact whose points fail and whose elements erode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "main/run_binary.h"
#include "zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = KORVANE_TEST_DECKS;

// A block deck and how close the GPU path stays to the CPU path.
struct BlockCase {
  const char* deck;
  double tol;  // relative to the largest kinetic energy
  double balanceTol = -1.0;  // the same when negative
};

class GpuMaterialRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_gpu_materials_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  RunResult run(const std::string& deck, const std::string& name, const char* emulation = nullptr,
                const std::string& extra = "") {
    fs::create_directories(dir_ / name);
    std::string args = extra + "-i " + (deck[0] == '/' ? deck : kDecks + "/" + deck) + " -o " + name;
    if (emulation) {
      setenv("KORVANE_GPU_EMULATION", emulation, 1);
      args = "--gpu 0 " + args;
    } else {
      unsetenv("KORVANE_GPU_EMULATION");
    }
    return run_korvane(args, dir_.string());
  }
  std::string text(const std::string& name, const std::string& file) const {
    return read_file_text((dir_ / name / file).string());
  }
  // A deck of the given text in the test's folder.
  fs::path writeDeck(const std::string& text) const {
    const fs::path path = dir_ / "deck.k";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    return path;
  }
  bool onGpu(const std::string& name) const {
    return text(name, "korvane.info").find("  Stress update               on") != std::string::npos;
  }
  // Each deck on the CPU path and on 1 and 8 worker threads of the GPU
  // path: bit-identical energy.out between the two, within the case's
  // tolerance of the CPU path.
  void blocksFollowTheCpuPath(const std::vector<BlockCase>& cases);
  // The deck into cpu/ on the CPU path and into t1/ and t8/ on the GPU path
  // with 1 and 8 worker threads, whose energy.out must be the same.
  void runThreeWays(const std::string& deck) {
    const RunResult cpu = run(deck, "cpu");
    ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
    const RunResult one = run(deck, "t1", "devices=1;threads=1");
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    ASSERT_TRUE(onGpu("t1")) << "the run did not take the GPU path";
    const RunResult eight = run(deck, "t8", "devices=1;threads=8");
    ASSERT_EQ(eight.status, 0) << eight.out << eight.err;
    EXPECT_EQ(text("t8", "energy.out"), text("t1", "energy.out")) << "1 and 8 worker threads differ";
  }
  fs::path dir_;
};

std::string framePath(const fs::path& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
  return (folder / name).string();
}

double vonMises(const float* t) {
  return std::sqrt(0.5 * ((t[0] - t[1]) * (t[0] - t[1]) + (t[1] - t[2]) * (t[1] - t[2]) + (t[2] - t[0]) * (t[2] - t[0])) +
                   3.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]));
}

TEST_F(GpuMaterialRun, MetalElementFollowsItsHardeningCurveOnTheGpuPath) {
  // The von Mises stress of each point read back against the flow stress
  // curve 300 + 200 epsp at the plastic strain read back.
  const RunResult r = run("verification/metal_tension.k", "gpu", "devices=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
  double previous = 0.0;
  int plastic = 0;
  for (int k = 1; fs::exists(framePath(dir_ / "gpu", k)); ++k) {
    const auto f = zel_reader::read(framePath(dir_ / "gpu", k), false);
    ASSERT_TRUE(f.error.empty()) << f.error;
    const auto* cs = zel_reader::find(f.chunks, 1010, "Stress", 12);
    const auto* cp = zel_reader::find(f.chunks, 1008, "Effective plastic strain", 12);
    ASSERT_TRUE(cs && cp) << "frame " << k << " lacks the stress or the plastic strain";
    const auto s = zel_reader::element_values(*cs).values, ep = zel_reader::element_values(*cp).values;
    ASSERT_EQ(ep.size(), 8u);
    ASSERT_EQ(s.size(), 48u);
    if (ep[0] == 0.0f && previous == 0.0) continue;  // elastic frames
    EXPECT_GT(ep[0], previous) << "plastic strain did not grow up to frame " << k;
    previous = ep[0];
    ++plastic;
    for (std::size_t q = 0; q < ep.size(); ++q) {
      const double mises = vonMises(&s[6 * q]), flow = 300.0 + 200.0 * ep[q];
      EXPECT_NEAR(mises, flow, 0.01 * flow) << "von Mises stress at point " << q + 1 << " of frame " << k << " is "
                                            << mises << " MPa, " << 100 * (mises - flow) / flow
                                            << " % off the hardening curve at plastic strain " << ep[q];
    }
  }
  EXPECT_GE(plastic, 5) << "frames on the plastic path";
  EXPECT_GT(previous, 0.04) << "plastic strain reached only " << previous;
}

// Eroded elements (id -> code) and their erosion times, from
// eroded_elements.info.
struct Eroded {
  std::map<long, int> code;
  std::map<long, double> time;
};
Eroded erodedElements(const std::string& info) {
  Eroded e;
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    long id = 0, part = 0;
    double t = 0.0;
    int code = 0;
    if (std::sscanf(line.c_str(), "%ld %ld %lf %d", &id, &part, &t, &code) == 4) e.code[id] = code, e.time[id] = t;
  }
  return e;
}

TEST_F(GpuMaterialRun, JohnsonCookTaylorImpactFailsTheSameElementsOnBothPaths) {
  const std::string deck = "gpu/jc_taylor.k";
  ASSERT_NO_FATAL_FAILURE(runThreeWays(deck));
  for (const char* file : {"part.out", "eroded_elements.info"})
    EXPECT_EQ(text("t8", file), text("t1", file)) << file << ": 1 and 8 worker threads differ";
  const RunResult two = run(deck, "d2", "devices=2;threads=8");
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_EQ(erodedElements(text("d2", "eroded_elements.info")).code,
            erodedElements(text("t1", "eroded_elements.info")).code)
      << "eroded elements differ between one and two devices";

  // Material failure (code 4) erodes the same elements at the same times; the
  // GPU path keeps point energies and node forces in single precision.
  const Eroded a = erodedElements(text("cpu", "eroded_elements.info"));
  const Eroded b = erodedElements(text("t1", "eroded_elements.info"));
  ASSERT_GE(a.code.size(), 9u) << "the impact face erodes on the CPU path";
  EXPECT_EQ(b.code, a.code) << "eroded elements and codes differ between the paths";
  for (const auto& [id, t] : a.time) {
    if (b.time.count(id)) {
      EXPECT_NEAR(b.time.at(id), t, 1e-3 * t) << "erosion time of element " << id;
    }
  }

  // Plastic work over the whole run, the eroding steps included: an element
  // that erodes takes no stress into the work of its last step on either
  // path (the CPU path had booked the last half step of its points that had
  // not failed, 0.7 % more plastic work at the end: 100.09 J against
  // 99.36 J), and the energy balances end alike.
  const auto ra = text_series_rows(text("cpu", "energy.out")), rb = text_series_rows(text("t1", "energy.out"));
  ASSERT_FALSE(ra.empty());
  ASSERT_EQ(rb.size(), ra.size());
  const double plasticCpu = ra.back()[2], plasticGpu = rb.back()[2];
  EXPECT_GT(plasticCpu, 50.0) << "plastic work of the impact in J";
  for (size_t i = 0; i < ra.size(); ++i)
    EXPECT_NEAR(rb[i][2], ra[i][2], 5e-4 * plasticCpu) << "plastic work at t = " << ra[i][0];
  EXPECT_NEAR(plasticGpu, plasticCpu, 2e-4 * plasticCpu) << "plastic work on the GPU path against the CPU path";
  EXPECT_NEAR(rb.back().back(), ra.back().back(), 2e-4 * ra.front().back()) << "energy balance at the end";
}

// Blocks whose parts carry a Gruneisen equation of state run their stress
// update on the GPU path: the device integrates the equation-of-state
// energies and hands them back, so the elastic energy and the balance of
// energy.out hold them on both paths. The time steps of the paths may
// differ, so the GPU rows are interpolated to the CPU times. The
// Steinberg-Guinan kernel takes the step's new pressure from the equation of
// state (the CPU model the previous step's mean stress): its tolerance is
// wider.
TEST_F(GpuMaterialRun, EquationOfStateBlocksRunOnTheGpuPath) {
  struct Case {
    const char* deck;
    double tol;  // relative to the largest value of each column on the CPU path
  };
  // The freely ringing Steinberg-Guinan block changes its pressure by a
  // gigapascal in a step, which the GPU kernel takes in the same step and
  // the CPU model one step later: 5 % of the elastic energy apart, and 6.2 %
  // of the kinetic energy (of the whole step, which takes the step's
  // accelerations, and with them that pressure). The ramped push stays in
  // compression: within 0.5 %.
  const Case cases[] = {{"materials/sg_block.k", 0.07},
                        {"materials/sg_ramp_block.k", 0.01},
                        {"materials/jc_eos_block.k", 0.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    ASSERT_NO_FATAL_FAILURE(runThreeWays(c.deck));
    const auto ra = text_series_rows(text("cpu", "energy.out")), rb = text_series_rows(text("t1", "energy.out"));
    ASSERT_GT(ra.size(), 10u);
    ASSERT_GT(rb.size(), 10u);
    // Elastic energy (with the equation-of-state energy), plastic work,
    // kinetic energy and the balance.
    for (const std::size_t col : {std::size_t{1}, std::size_t{2}, std::size_t{7}, ra[0].size() - 1}) {
      double scale = 0.0, worst = 0.0;
      for (const auto& r : ra) scale = std::max(scale, std::abs(r[col]));
      ASSERT_GT(scale, 0.1) << "column " << col << " stays near zero";
      std::size_t j = 1;
      for (const auto& r : ra) {
        while (j + 1 < rb.size() && rb[j][0] < r[0]) ++j;
        if (r[0] <= rb[0][0] || r[0] > rb[j][0]) continue;
        const double w = (r[0] - rb[j - 1][0]) / (rb[j][0] - rb[j - 1][0]);
        worst = std::max(worst, std::abs((1.0 - w) * rb[j - 1][col] + w * rb[j][col] - r[col]) / scale);
      }
      EXPECT_LE(worst, c.tol) << "energy.out column " << col << " against the CPU path";
    }
    for (const char* d : {"cpu", "t1", "t8"}) fs::remove_all(dir_ / d);
  }
}

// One element in uniaxial strain: the pressure of every point follows the
// closed-form Mie-Gruneisen curve of its compression, with the internal
// energy of the pressure work integrated along the same path, on both paths:
// squeezed, pulled into expansion (where the energy term Gamma e stays) and
// with s = Gamma = 0 (p = K ln(V0/V) of the strain), and with a second
// coefficient S2 of the shock fit. The GPU path dropped the energy term in
// expansion, read the logarithmic form from the point volumes and took S2 as
// a viscosity coefficient.
TEST_F(GpuMaterialRun, GruneisenPressureFollowsTheClosedFormInUniaxialStrain) {
  struct Case {
    const char* name;
    double velocity;  // of the pushed face along x, m/s
    double s, gamma;  // of the equation of state
    double s2 = 0.0;
  };
  const Case cases[] = {{"compression", -50.0, 1.49, 2.0},
                        {"expansion", 50.0, 1.49, 2.0},
                        {"logarithmic, compression", -50.0, 0.0, 0.0},
                        {"logarithmic, expansion", 50.0, 0.0, 0.0},
                        {"shock fit with S2", -50.0, 1.49, 2.0, 2.0}};
  const std::string base = read_file_text(kDecks + "/materials/eos_uniaxial_block.k");
  const std::string push = "1, 1, 7, -50.0, 0\n", fit = "1, 1.49, 2.0, 1.0e-6, 0, 0, 0, 0\n";
  ASSERT_NE(base.find(push), std::string::npos);
  ASSERT_NE(base.find(fit), std::string::npos);
  const double K = 124e9 / (3.0 * (1.0 - 2.0 * 0.34));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = base;
    char line[96];
    std::snprintf(line, sizeof line, "1, 1, 7, %.1f, 0\n", c.velocity);
    edited.replace(edited.find(push), push.size(), line);
    std::snprintf(line, sizeof line, "1, %.2f, %.1f, 1.0e-6, %.1f, 0, 0, 0\n", c.s, c.gamma, c.s2);
    edited.replace(edited.find(fit), fit.size(), line);
    const std::string deck = writeDeck(edited).string();
    const RunResult cpu = run(deck, "cpu");
    ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
    const RunResult gpu = run(deck, "gpu", "devices=1;threads=2");
    ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
    ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
    // Pressure at the volumetric strain ev with the energy E per initial
    // volume.
    auto pressure = [&](double ev, double E) {
      if (c.s == 0.0 && c.gamma == 0.0) return -K * ev;
      const double J = std::exp(ev), eta = 1.0 - J, e = E / J;
      const double m = 1.0 - c.s * eta - c.s2 * eta * eta;
      return eta > 0.0 ? K * eta * (1.0 - c.gamma * eta / 2.0) / (m * m) + c.gamma * e : K * eta + c.gamma * e;
    };
    auto closedForm = [&](double ev) {
      const int n = 2000;
      const double h = ev / n;
      double E = 0.0, x = 0.0;
      for (int i = 0; i < n; ++i, x += h) {
        const double p1 = pressure(x, E), guess = E - p1 * std::exp(x) * h;
        E -= 0.5 * (p1 * std::exp(x) + pressure(x + h, guess) * std::exp(x + h)) * h;
      }
      return pressure(ev, E);
    };
    for (const char* path : {"cpu", "gpu"}) {
      SCOPED_TRACE(path);
      const auto rows = text_series_rows(text(path, "element.out"));
      ASSERT_GT(rows.size(), 100u);
      double farthest = 0.0;
      for (const auto& r : rows) {
        ASSERT_GE(r.size(), 12u);
        const double ev = r[9] + r[10] + r[11], p = -(r[3] + r[4] + r[5]) / 3.0;
        if (std::abs(ev) > std::abs(farthest)) farthest = ev;
        if (std::abs(ev) < 1e-3) continue;
        EXPECT_NEAR(p, closedForm(ev), 3e-3 * std::abs(closedForm(ev))) << "point " << r[2] << " at t = " << r[0];
      }
      EXPECT_GT(std::abs(farthest), 0.09) << "the element was not strained";
      EXPECT_EQ(farthest < 0.0, c.velocity < 0.0) << "the element strained the wrong way";
    }
    for (const char* d : {"cpu", "gpu"}) fs::remove_all(dir_ / d);
  }
}

// A ball at 500 m/s on a plate with a Gruneisen equation of state, for each
// strength model that runs one: on both paths the elastic energy (with the
// equation-of-state energy) and the plastic work never go negative, the
// balance keeps the impact's energy, and the paths end alike. The CPU path
// took the compression of the pressure from the point volumes, which could
// swell while the strain whose increments carry the pressure work
// compressed: the Johnson-Cook plate ended with -9.4 J of elastic energy and
// 306 J of plastic work against 9.8 J and 168 J on the GPU path, the
// Zerilli-Armstrong plate with -4.7 J and 308 J against 9.7 J and 159 J,
// and both balances gained 14 to 17 J.
TEST_F(GpuMaterialRun, GruneisenPlateUnderABallKeepsItsEnergySplitOnBothPaths) {
  struct Case {
    const char* deck;
    double tol;             // CPU against GPU at the end, relative
    double balance = 0.02;  // of the balance against the start, relative
  };
  // The Steinberg-Guinan kernel takes the step's new pressure (the CPU model
  // the previous step's mean stress): its elastic energies are 8 % apart.
  // Its GPU run books up to 6.4 J of contact damping where the CPU run books
  // 3.4 J, and its balance ends 2.1 % above the start.
  // With the contact's penalty from the impact pressure (the 500 m/s ball
  // takes the step down for it) the plates' elastic energies end 4 % apart.
  const Case cases[] = {{"materials/jc_eos_plate.k", 0.05},
                        {"materials/za_eos_plate.k", 0.05},
                        {"materials/sg_eos_plate.k", 0.12, 0.03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    const RunResult cpu = run(c.deck, "cpu");
    ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
    const RunResult gpu = run(c.deck, "gpu", "devices=1;threads=4");
    ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
    ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
    std::map<std::string, std::vector<double>> last;
    for (const char* path : {"cpu", "gpu"}) {
      SCOPED_TRACE(path);
      const auto rows = text_series_rows(text(path, "energy.out"));
      ASSERT_GT(rows.size(), 100u);
      const double start = rows.front().back();
      ASSERT_GT(start, 400.0) << "kinetic energy of the ball in J";
      for (const auto& r : rows) {
        EXPECT_GE(r[1], -1e-3 * start) << "elastic energy at t = " << r[0];
        EXPECT_GE(r[2], -1e-3 * start) << "plastic work at t = " << r[0];
        EXPECT_NEAR(r.back(), start, c.balance * start) << "energy balance at t = " << r[0];
      }
      EXPECT_GT(rows.back()[1], 5.0) << "elastic energy at the end in J";
      EXPECT_GT(rows.back()[2], 100.0) << "plastic work of the impact in J";
      last[path] = rows.back();
    }
    for (const std::size_t col : {std::size_t{1}, std::size_t{2}, std::size_t{7}})
      EXPECT_NEAR(last["gpu"][col], last["cpu"][col], c.tol * std::abs(last["cpu"][col]))
          << "energy.out column " << col << " at the end";
    for (const char* d : {"cpu", "gpu"}) fs::remove_all(dir_ / d);
  }
}

// A spinning Johnson-Cook block with its equation of state spread over two
// devices (the advanced command's element group): each device's block keeps
// and hands back the pressures and energies of its own points, so the run
// equals the one-device run.
TEST_F(GpuMaterialRun, EquationOfStateBlockOnTwoDevicesEqualsOneDevice) {
  std::string deck = read_file_text(kDecks + "/gpu/gpu_block.k");
  const std::string elastic = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
  ASSERT_NE(deck.find(elastic), std::string::npos);
  deck.replace(deck.find(elastic), elastic.size(),
               "*MAT_JC\n\"copper\"\n1, 8960, 117e9, 0.355, 0, 0, 1, 0\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n"
               "*EOS_GRUNEISEN\n\"copper\"\n1, 1.49, 2.17, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n");
  std::string spread = deck;
  spread.insert(spread.rfind("*END"), "*GPU_ADVANCED\n1, 0\n2, 0, 1\n0\n0\n0\n0\n0\n");
  for (const auto& [name, text_deck] : {std::pair{"one.k", deck}, std::pair{"two.k", spread}}) {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text_deck.data(), 1, text_deck.size(), f);
    std::fclose(f);
  }
  const RunResult one = run((dir_ / "one.k").string(), "d1", "devices=1;threads=4");
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  ASSERT_TRUE(onGpu("d1")) << "the run did not take the GPU path";
  const RunResult two = run((dir_ / "two.k").string(), "d2", "devices=2;threads=4");
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_NE(text("d2", "gpu.info").find("Using device 1"), std::string::npos) << "the elements did not spread";
  const auto a = text_series_rows(text("d1", "energy.out")), b = text_series_rows(text("d2", "energy.out"));
  ASSERT_GT(a.size(), 10u);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t r = 0; r < a.size(); ++r)
    for (std::size_t c = 0; c < a[r].size(); ++c)
      EXPECT_NEAR(b[r][c], a[r][c], 1e-6 * std::max(1.0, std::abs(a[r][c]))) << "row " << r << ", column " << c;
}

TEST_F(GpuMaterialRun, HoekBrownBlockAgreesWithTheCpuPath) {
  // One rock element squeezed along x with free sides: the lateral stresses
  // pass through tension, where the dilatancy angle reaches its limit.
  const std::string deck = "materials/hoek_brown_block.k";
  const RunResult cpu = run(deck, "cpu");
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const RunResult gpu = run(deck, "gpu", "devices=1");
  ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
  ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
  const auto ra = text_series_rows(text("cpu", "energy.out")), rb = text_series_rows(text("gpu", "energy.out"));
  ASSERT_GT(ra.size(), 3u);
  ASSERT_EQ(ra.size(), rb.size());
  for (std::size_t c : {1u, 2u}) {  // elastic and plastic energy
    double scale = 0.0;
    for (const auto& row : ra) scale = std::max(scale, std::abs(row[c]));
    ASSERT_GT(scale, 1.0) << "column " << c << " stays near zero";
    for (std::size_t r = 0; r < ra.size(); ++r)
      EXPECT_NEAR(rb[r][c], ra[r][c], 1e-4 * scale) << "energy.out column " << c << " at t = " << ra[r][0];
  }
}

// Rows of energy.out at the same times on both runs (the last row of a run
// is its end time, which may differ).
std::vector<std::pair<std::vector<double>, std::vector<double>>> commonRows(const std::string& a, const std::string& b) {
  const auto ra = text_series_rows(a), rb = text_series_rows(b);
  std::vector<std::pair<std::vector<double>, std::vector<double>>> out;
  for (std::size_t i = 0, j = 0; i < ra.size() && j < rb.size();) {
    const double ta = ra[i][0], tb = rb[j][0];
    if (std::abs(ta - tb) <= 1e-6 * std::max(std::abs(ta), 1e-12)) {
      out.emplace_back(ra[i], rb[j]);
      ++i, ++j;
    } else if (ta < tb) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// One block per model of the registry, squeezed on both paths (the fluid's
// own bulk viscosity changes its time steps: it has its point path only). The stress
// update runs on the engine; kinetic energy and the energy balance follow
// the CPU path within the model's tolerance; two runs on 1 and 8 worker
// threads write the same energy.out. Where the tolerance is wide the GPU
// model's own algorithm differs from the CPU model's: the HJC strength
// return keeps the strength of the step's start, the legacy hot forming creep
// law has its own modulus term, the forming model its own stress-state
// factor. (The granular cap kept the previous limit in tension without
// cohesion, 1.3 % off in kinetic energy; now it carries no shear there, as
// on the CPU path, and the paths agree to 1e-12.) The single rubber elements ring through some 900 output rows: both
// paths agree to five digits for the first hundred, then round-off grows.
void GpuMaterialRun::blocksFollowTheCpuPath(const std::vector<BlockCase>& cases) {
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.deck);
    ASSERT_NO_FATAL_FAILURE(runThreeWays(c.deck));
    const bool erodes = fs::exists(dir_ / "cpu" / "eroded_elements.info");
    ASSERT_EQ(fs::exists(dir_ / "t1" / "eroded_elements.info"), erodes) << "erosion on one path only";
    if (erodes) {
      const Eroded a = erodedElements(text("cpu", "eroded_elements.info")),
                   b = erodedElements(text("t1", "eroded_elements.info"));
      EXPECT_EQ(b.code, a.code) << "eroded elements and codes differ between the paths";
      EXPECT_EQ(b.time, a.time) << "erosion times differ between the paths";
    }
    const auto rows = commonRows(text("cpu", "energy.out"), text("t1", "energy.out"));
    ASSERT_GE(rows.size(), 4u) << "energy.out rows at common times";
    double scale = 0.0;
    for (const auto& r : rows) scale = std::max(scale, r.first[7]);
    ASSERT_GT(scale, 0.0);
    double kinetic = 0.0, balance = 0.0;
    for (const auto& [a, b] : rows) {
      kinetic = std::max(kinetic, std::abs(a[7] - b[7]) / scale);
      balance = std::max(balance, std::abs(a.back() - b.back()) / scale);
    }
    EXPECT_LE(kinetic, c.tol) << "kinetic energy against the CPU path";
    EXPECT_LE(balance, c.balanceTol < 0.0 ? c.tol : c.balanceTol) << "energy balance against the CPU path";
    for (const char* d : {"cpu", "t1", "t8"}) fs::remove_all(dir_ / d);
  }
}

TEST_F(GpuMaterialRun, ModelBlocksFollowTheCpuPathAndRepeatBitwise) {
  blocksFollowTheCpuPath({
      {"materials/creep_block.k", 1e-4},       {"materials/icoce_block.k", 1e-4},
      {"materials/granular_cap_block.k", 1e-6}, {"materials/hjc_block.k", 0.05},
      {"materials/foam_block.k", 1e-4},         {"materials/hot_forming_legacy_block.k", 0.01},
      {"materials/ceramic_block.k", 1e-4},
      // The strand erodes: the GPU engine books the eroded element's work of
      // that step's second half only on the CPU path (3e-3 of the balance).
      {"materials/cable_block.k", 1e-6, 5e-3},
      {"materials/bergstrom_boyce_block.k", 1e-4},
      {"materials/bergstrom_boyce_classic_block.k", 1e-4},
      {"materials/hss_block.k", 1e-4},
      {"materials/hot_forming_block.k", 1e-4},
      {"materials/mhjc_block.k", 1e-4},         {"materials/mm_ceramic_block.k", 1e-4},
      {"materials/mm_ost_ceramic_block.k", 1e-4}, {"materials/mm_concrete_block.k", 1e-4},
      {"materials/rubber_block.k", 2e-3},       {"materials/yeoh_block.k", 2e-3},
      {"materials/tissue_block.k", 1e-4},       {"materials/viscous_foam_block.k", 1e-4},
      // The stress-state factor of the GPU forming model is its own (same
      // path to the printed digits without it).
      {"materials/forming_r_block.k", 0.03},
      {"materials/fabric_block.k", 1e-4},
      {"materials/fabric_isotropic_block.k", 1e-4},
  });
}

// The same for the plasticity, soil, ceramic, core and TRIP models. The
// Zerilli-Armstrong rate iteration ends within 1e-3 of its fixed point with
// its bracket in single precision on the GPU, so it may stop one iterate
// away from the CPU return.
TEST_F(GpuMaterialRun, MoreModelBlocksFollowTheCpuPathAndRepeatBitwise) {
  blocksFollowTheCpuPath({
      {"materials/za_block.k", 5e-3},           {"materials/vp_block.k", 1e-4},
      {"materials/jc_field_block.k", 1e-4},     {"materials/hybrix_block.k", 1e-4},
      {"materials/granular_block.k", 1e-4},     {"materials/jh_ceramic_block.k", 1e-4},
      {"materials/trip_block.k", 1e-4},
      // The GPU explosive's artificial viscosity also acts while the element
      // springs back (the CPU one only in compression): 5 % of the kinetic
      // energy.
      {"materials/lee_tarver_block.k", 0.06},
      {"materials/concrete2018_block.k", 1e-4}, {"materials/concrete_block.k", 1e-4},
      {"materials/concrete2017_block.k", 1e-4},
      {"materials/concrete_internal_block.k", 1e-4}, {"materials/concrete_internal_rate_block.k", 1e-4},
  });
}

// Largest principal value of a symmetric tensor given as xx, yy, zz, xy, yz,
// zx (shear halved by the caller where needed).
double largestPrincipal(const double* t) {
  const double q = (t[0] + t[1] + t[2]) / 3.0;
  const double p1 = t[3] * t[3] + t[4] * t[4] + t[5] * t[5];
  const double p2 = (t[0] - q) * (t[0] - q) + (t[1] - q) * (t[1] - q) + (t[2] - q) * (t[2] - q) + 2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  if (p == 0.0) return t[0];
  const double b[6] = {(t[0] - q) / p, (t[1] - q) / p, (t[2] - q) / p, t[3] / p, t[4] / p, t[5] / p};
  const double det = b[0] * (b[1] * b[2] - b[4] * b[4]) - b[3] * (b[3] * b[2] - b[4] * b[5]) +
                     b[5] * (b[3] * b[4] - b[1] * b[5]);
  return q + 2.0 * p * std::cos(std::acos(std::clamp(det / 2.0, -1.0, 1.0)) / 3.0);
}

// A cable element whose corner is pulled out and brought back: the point
// next to the corner breaks (damage 1) while too few points fail to erode
// the element. Back at the stretch it had on the way out, below the cap
// strain, the broken point carries its matrix stress only (fibres at zero),
// while an unbroken point has its loading stress again. Both paths, 1 and 8
// workers the same.
TEST_F(GpuMaterialRun, BrokenCableFibresStayAtZeroAfterUnloading) {
  ASSERT_NO_FATAL_FAILURE(runThreeWays("materials/cable_unload.k"));
  for (const char* path : {"cpu", "t1"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fs::exists(dir_ / path / "eroded_elements.info")) << "the element eroded";
    // Per point: (time, largest principal strain, largest principal stress).
    std::map<int, std::vector<std::array<double, 3>>> series;
    for (const auto& r : text_series_rows(text(path, "element.out"))) {
      ASSERT_GE(r.size(), 15u);
      const double strain[6] = {r[9], r[10], r[11], 0.5 * r[12], 0.5 * r[13], 0.5 * r[14]};
      series[static_cast<int>(r[2])].push_back({r[0], largestPrincipal(strain), largestPrincipal(&r[3])});
    }
    ASSERT_EQ(series.size(), 8u);
    // The loading row (before 8 ms, while the corner moves out) whose strain
    // is closest to the strain held at the end.
    auto loadingTwin = [](const std::vector<std::array<double, 3>>& s) {
      std::array<double, 3> best = s.front();
      for (const auto& row : s)
        if (row[0] < 8e-3 && std::abs(row[1] - s.back()[1]) < std::abs(best[1] - s.back()[1])) best = row;
      return best;
    };
    const auto& corner = series[7];
    const auto cornerTwin = loadingTwin(corner);
    EXPECT_GT(corner.back()[1], 0.0) << "the corner point is still stretched";
    EXPECT_LT(corner.back()[1], 0.073) << "the corner point is back below the cap strain";
    EXPECT_NEAR(cornerTwin[1], corner.back()[1], 0.03 * corner.back()[1]) << "no loading row at that strain";
    EXPECT_LT(corner.back()[2], 0.2 * cornerTwin[2])
        << "broken fibres carry stress again: " << corner.back()[2] << " Pa at the end, " << cornerTwin[2]
        << " Pa on the way out";
    const auto& side = series[3];
    const auto sideTwin = loadingTwin(side);
    EXPECT_NEAR(side.back()[2], sideTwin[2], 0.05 * sideTwin[2]) << "an unbroken point follows its fibre law back";
  }
}

// The explosives whose stress runs only on the engine, squeezed until they
// react: energy.out the same on 1 and 8 worker threads, chemical energy
// released, and the energy balance (kinetic, internal, plastic and the
// chemical energy still stored) kept within the case's share of the stored
// chemical energy at the start.
TEST_F(GpuMaterialRun, ExplosivesOfTheEngineReactAndKeepTheirBalance) {
  struct Case {
    const char* deck;
    double released;  // least share of the chemical energy released
    double balance;   // largest drift of the balance, share of the start chemical energy
  };
  // The step that ignites a point books the new products pressure in its
  // second half only: the balance jumps by 0.5 % (initiation) and 0.6 %
  // (HVRB) and settles back to 0.1 %.
  for (const Case& c : {Case{"materials/explosive_initiation_block.k", 0.05, 0.01},
                        Case{"materials/explosive_hvrb_block.k", 0.005, 0.01}}) {
    SCOPED_TRACE(c.deck);
    const RunResult one = run(c.deck, "t1", "devices=1;threads=1");
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    ASSERT_TRUE(onGpu("t1")) << "the run did not take the GPU path";
    const RunResult eight = run(c.deck, "t8", "devices=1;threads=8");
    ASSERT_EQ(eight.status, 0) << eight.out << eight.err;
    EXPECT_EQ(text("t8", "energy.out"), text("t1", "energy.out")) << "1 and 8 worker threads differ";
    const auto rows = text_series_rows(text("t1", "energy.out"));
    ASSERT_GE(rows.size(), 5u);
    const double chemical = rows.front()[4], start = rows.front().back();
    ASSERT_GT(chemical, 0.0) << "chemical energy stored at the start";
    EXPECT_LT(rows.back()[4], (1.0 - c.released) * chemical) << "chemical energy released";
    for (const auto& r : rows)
      EXPECT_NEAR(r.back(), start, c.balance * chemical) << "energy balance at t = " << r[0];
    for (const char* d : {"t1", "t8"}) fs::remove_all(dir_ / d);
  }
}

// A reaction rate divides by the stage's pressure and time: a card that
// leaves either out for a stage that can react stops at its field.
TEST_F(GpuMaterialRun, ExplosiveReactionsWithoutPressureOrTimeStopAtTheirField) {
  struct Case {
    const char* deck;
    std::string from, to, where, message;
  };
  const Case cases[] = {
      {"materials/explosive_initiation_block.k", "0.02, 0.2e9, 2.0e-6,", "0.02, 0.2e9, 0,",
       " Error in command *MAT_EXPLOSIVE_INITIATION at line 26,3",
       "A reaction stage needs pb > 0 and tb > 0 (stage 2 only when eps > 0)"},
      {"materials/explosive_initiation_block.k", "1.0, 1.0e9, 1.0e-6, 1.0", "1.0, 0, 1.0e-6, 1.0",
       " Error in command *MAT_EXPLOSIVE_INITIATION at line 26,6",
       "A reaction stage needs pb > 0 and tb > 0 (stage 2 only when eps > 0)"},
      {"materials/explosive_hvrb_block.k", "0.2e9, 1.0e9,", "0.2e9, 0,", " Error in command *MAT_EXPLOSIVE_HVRB at line 28,2",
       "The reaction needs pR > 0 and tauR > 0 when pI is given"},
      {"materials/explosive_hvrb_block.k", "2.0, 1.0e-6,", "2.0, -1.0e-6,",
       " Error in command *MAT_EXPLOSIVE_HVRB at line 28,6", "The reaction needs pR > 0 and tauR > 0 when pI is given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::string deck = read_file_text(kDecks + "/" + c.deck);
    ASSERT_NE(deck.find(c.from), std::string::npos);
    deck.replace(deck.find(c.from), c.from.size(), c.to);
    const RunResult r = run(writeDeck(deck).string(), "out", "devices=1");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.where), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    fs::remove_all(dir_ / "out");
  }
  // Without a second stage (eps = 0) its fields are not read.
  std::string deck = read_file_text(kDecks + "/materials/explosive_initiation_block.k");
  const std::string stage2 = "4.0e9, 0.3\n0.02, 0.2e9, 2.0e-6, 1.5, 1.0, 1.0e9, 1.0e-6";
  ASSERT_NE(deck.find(stage2), std::string::npos);
  deck.replace(deck.find(stage2), stage2.size(), "4.0e9, 0\n0.02, 0.2e9, 2.0e-6, 1.5, 1.0, 0, 0");
  const RunResult r = run(writeDeck(deck).string(), "out", "devices=1");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// User material 1 of the stand-in library (a hypoelastic solid) through the
// program: the same as the elastic model on the CPU path, the same on the
// GPU path through the library's host entry point; the library's absolute
// path in the run report.
TEST_F(GpuMaterialRun, UserMaterialRunsOnBothPathsFromItsLibrary) {
  const std::string lib = KORVANE_USERMAT_STUB;
  const std::string relative = fs::relative(lib, dir_).string();
  ASSERT_NE(relative[0], '/');
  const RunResult cpu = run("gpu/user_block.k", "cpu", nullptr, "--user-mat " + relative + " ");
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const std::string info = text("cpu", "korvane.info");
  const std::string canonical = fs::weakly_canonical(lib).string();
  EXPECT_NE(info.find("[ USER MATERIAL LIBRARY ]"), std::string::npos) << info;
  EXPECT_NE(info.find("  " + canonical + "\n"), std::string::npos) << "absolute library path in the report";
  // The card's own parameters echoed as the library's cmat numbers.
  EXPECT_NE(info.find("  Type                        user defined 1\n  Density                     7800.0\n"
                      "  Young's modulus             0.0\n  Poisson's ratio             0.0\n"
                      "  cmat6                       2.0000E+11\n  cmat7                       0.3\n\n"),
            std::string::npos)
      << info;
  const RunResult gpu = run("gpu/user_block.k", "gpu", "devices=1", "--user-mat " + lib + " ");
  ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
  ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";

  // The elastic model of the same constants.
  std::string deck = read_file_text(kDecks + "/gpu/user_block.k");
  const std::size_t at = deck.find("*MAT_USER_1");
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, deck.find("*SET_NODE") - at, "*MAT_ELASTIC\n\"steel\"\n1, 7800, 2.0e11, 0.3\n");
  const fs::path elastic = dir_ / "elastic.k";
  {
    std::FILE* f = std::fopen(elastic.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(deck.data(), 1, deck.size(), f);
    std::fclose(f);
  }
  const RunResult ref = run(elastic.string(), "elastic");
  ASSERT_EQ(ref.status, 0) << ref.out << ref.err;
  const auto re = text_series_rows(text("elastic", "energy.out")), rc = text_series_rows(text("cpu", "energy.out")),
             rg = text_series_rows(text("gpu", "energy.out"));
  ASSERT_GT(rc.size(), 5u);
  ASSERT_EQ(rc.size(), re.size());
  ASSERT_EQ(rc.size(), rg.size());
  double kinetic = 0.0;
  for (const auto& r : re) kinetic = std::max(kinetic, r[7]);
  for (std::size_t r = 0; r < rc.size(); ++r) {
    EXPECT_NEAR(rc[r][7], re[r][7], 1e-6 * kinetic) << "user material against the elastic model at t = " << rc[r][0];
    // Or one unit of the last of the five digits written (a rise of the
    // step a step apart on the two paths moves the rows by a thousandth of a
    // step).
    const double unit = rc[r][7] == 0.0 ? 0.0 : std::pow(10.0, std::floor(std::log10(std::abs(rc[r][7]))) - 4.0);
    EXPECT_NEAR(rg[r][7], rc[r][7], 1e-6 * kinetic + unit) << "GPU path against the CPU path at t = " << rc[r][0];
  }
  EXPECT_GT(rc.back()[2], 0.0) << "the library's plastic strain location feeds the plastic work column";
}

// User material 2 of the stand-in library declares slot 9 a curve id, slot
// 10 its failure type and state variable 1 its damage (0.25 plus the curve
// index it received): the damage column of the element output reads 0.25,
// the first curve's index 0; a slot 9 naming no curve stops the run at its
// field.
TEST_F(GpuMaterialRun, UserMaterialLibraryDeclaresItsCurvesAndDamage) {
  const std::string lib = KORVANE_USERMAT_STUB;
  const RunResult r = run("gpu/user_curve_block.k", "cpu", nullptr, "--user-mat " + lib + " ");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = text_series_rows(text("cpu", "element.out"));
  ASSERT_FALSE(rows.empty());
  ASSERT_GT(rows.back().size(), 17u);
  EXPECT_EQ(rows.back()[17], 0.25) << "damage from the library's damage location and curve index";
  std::string deck = read_file_text(kDecks + "/gpu/user_curve_block.k");
  const std::string line = "2.0e11, 0.3, 7, 0";
  ASSERT_NE(deck.find(line), std::string::npos);
  deck.replace(deck.find(line), line.size(), "2.0e11, 0.3, 8, 0");
  const RunResult bad = run(writeDeck(deck).string(), "bad", nullptr, "--user-mat " + lib + " ");
  EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
  EXPECT_NE(bad.out.find(" Error in command *MAT_USER_2 at line 25,3 in file"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find(" Invalid curve/function ID (8)"), std::string::npos) << bad.out;
}

// User material 2 declares slot 10 its failure setting; the material input
// puts the type there into slot 81, which the library reads when a point's
// damage reaches 1 (here from the start: slot 9 names the second curve).
// Failure type 1 erodes the model's only element, which ends the run; 0
// leaves it in place to the end; so do the node-splitting types, since the
// only element shares no node that could split.
TEST_F(GpuMaterialRun, UserMaterialFailureTypeReachesTheLibrary) {
  const std::string lib = KORVANE_USERMAT_STUB;
  const std::string base = read_file_text(kDecks + "/gpu/user_failure_block.k");
  const std::string line = "2.0e11, 0.3, 8, 1";
  ASSERT_NE(base.find(line), std::string::npos);
  for (const char* type : {"1", "0", "2", "4"}) {
    SCOPED_TRACE(std::string("failure type ") + type);
    std::string deck = base;
    deck.replace(deck.find(line), line.size(), std::string("2.0e11, 0.3, 8, ") + type);
    const std::string name = std::string("type") + type;
    const RunResult r = run(writeDeck(deck).string(), name, nullptr, "--user-mat " + lib + " ");
    if (type[0] != '1') {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Number of eroded elements:  0"), std::string::npos) << r.out;
      const auto rows = text_series_rows(text(name, "element.out"));
      ASSERT_FALSE(rows.empty());
      EXPECT_GT(rows.back()[0], 1.9e-5) << "the run reached its end time";
      EXPECT_GT(std::abs(rows.back()[3] - rows.back()[4]), 1e6) << "the squeezed element keeps its deviator";
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Every element of the model has eroded"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir_ / name / "eroded_elements.info")) << "no erosion list";
  }
}

// A library that cannot be used and a user material the library lacks stop
// the run with the loader's messages.
TEST_F(GpuMaterialRun, UnusableUserMaterialLibrariesStopTheRun) {
  struct Case {
    const char* name;
    std::string library, deckFrom, deckTo, out, err;
  };
  const std::string missing = (dir_ / "no_such_library.so").string();
  const Case cases[] = {
      {"missing file", missing, "", "", " Error loading " + missing + "\n", " Error: no such file\n"},
      {"older interface", KORVANE_USERMAT_OLD, "", "", std::string(" Error loading ") + KORVANE_USERMAT_OLD + "\n",
       " Error: user material interface version 0, this build needs 2\n"},
      {"user material the library lacks", KORVANE_USERMAT_STUB, "*MAT_USER_1", "*MAT_USER_8",
       " Error, couldn't find function: init_mat_user_8\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string deck = read_file_text(kDecks + "/gpu/user_block.k");
    if (!c.deckFrom.empty()) deck.replace(deck.find(c.deckFrom), std::strlen(c.deckFrom.c_str()), c.deckTo);
    const fs::path path = dir_ / "deck.k";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(deck.data(), 1, deck.size(), f);
      std::fclose(f);
    }
    const RunResult r = run(path.string(), "out", nullptr, "--user-mat " + c.library + " ");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

// Types whose CPU model is not built stop at the material check on the GPU
// path as on the CPU path, with the card's file and line; the legacy
// concrete card, whose model is built on both paths, runs.
TEST_F(GpuMaterialRun, TypesWithoutTheirCpuModelStopOnTheGpuPath) {
  for (const char* keyword : {"*MAT_CONCRETE_2017", "*MAT_COMPOSITE_DAMAGE"}) {
    SCOPED_TRACE(keyword);
    const bool concrete = std::string(keyword) == "*MAT_CONCRETE_2017";
    std::string deck = read_file_text(kDecks + "/materials/icoce_block.k");
    deck.replace(deck.find("*MAT_CERAMIC_ICOCE"), std::strlen("*MAT_CERAMIC_ICOCE"), keyword);
    if (concrete) {
      // A concrete card that passes its strength checks.
      const std::string ceramic = "230.0e9, 0, 0, 2.5e9, 0.3e9, 6.0e9, 0.3, 0";
      deck.replace(deck.find(ceramic), ceramic.size(), "230.0e9, 0, 20e6, 0, 0, 2, 4e6, 40e6");
    }
    const fs::path path = dir_ / "deck.k";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(deck.data(), 1, deck.size(), f);
      std::fclose(f);
    }
    const RunResult r = run(path.string(), "out", "devices=1");
    if (concrete) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      fs::remove_all(dir_ / "out");
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Named as written, at the line of the material keyword.
    EXPECT_NE(r.out.find(std::string(" Error in command ") + keyword + " at line 21 in file"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Material type has no model in this build: ID=1"), std::string::npos) << r.out;
    fs::remove_all(dir_ / "out");
  }
}

// The given energy.out columns of rb follow ra's, row by row, within 1e-4
// of the largest value of ra's column (which must not stay near zero).
static void expectColumnsFollow(const std::vector<std::vector<double>>& ra, const std::vector<std::vector<double>>& rb,
                                std::initializer_list<std::size_t> columns, const std::string& name) {
  ASSERT_EQ(ra.size(), rb.size()) << name;
  for (std::size_t c : columns) {
    double scale = 0.0;
    for (const auto& row : ra) scale = std::max(scale, std::abs(row[c]));
    ASSERT_GT(scale, 1e-3) << "column " << c << " stays near zero";
    for (std::size_t k = 0; k < ra.size(); ++k)
      EXPECT_NEAR(rb[k][c], ra[k][c], 1e-4 * scale) << name << ": energy.out column " << c << " at t = " << ra[k][0];
  }
}

// High-strength steel squeezed along x with a Hosford exponent of 8 and of
// 40: a uniaxial stress has the same Hosford value for every exponent, so
// the energies agree on both paths; exponent 40 with stresses in Pa must not
// overflow the powers.
TEST_F(GpuMaterialRun, HssHighHosfordExponentGivesTheUniaxialResponse) {
  const std::string base = read_file_text(kDecks + "/materials/hss_block.k");
  const std::string line = "5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0";
  ASSERT_NE(base.find(line), std::string::npos);
  std::string high = base;
  high.replace(high.find(line), line.size(), "5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 40, 0");
  const fs::path path = writeDeck(high);
  const RunResult low = run("materials/hss_block.k", "low");
  ASSERT_EQ(low.status, 0) << low.out << low.err;
  const auto ra = text_series_rows(text("low", "energy.out"));
  ASSERT_GT(ra.size(), 3u);
  for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1"}) {
    const std::string name = emulation ? "gpu" : "cpu";
    const RunResult r = run(path.string(), name, emulation);
    ASSERT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    expectColumnsFollow(ra, text_series_rows(text(name, "energy.out")), {1u, 2u}, name);
  }
}

// The same block squeezed at other speeds: its stress stays uniaxial, two
// principal values equal up to rounding. The engine's stress directions
// must not lean on which way rounding splits the pair (at 30 and 64-68 m/s
// it once rebuilt the stress from a wrong axis, energies off by 12 % to
// several times their size).
TEST_F(GpuMaterialRun, HssBlockFollowsTheCpuPathAtEverySpeed) {
  const std::string base = read_file_text(kDecks + "/materials/hss_block.k");
  const std::string line = "NS, 10, -50.0, 0.0, 0.0";
  ASSERT_NE(base.find(line), std::string::npos);
  for (const char* speed : {"30.0", "64.0", "66.0", "68.0"}) {
    SCOPED_TRACE(speed);
    std::string deck = base;
    deck.replace(deck.find(line), line.size(), std::string("NS, 10, -") + speed + ", 0.0, 0.0");
    const fs::path path = writeDeck(deck);
    const RunResult cpu = run(path.string(), "cpu");
    ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
    const RunResult gpu = run(path.string(), "gpu", "devices=1");
    ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
    ASSERT_TRUE(onGpu("gpu"));
    const auto ra = text_series_rows(text("cpu", "energy.out"));
    ASSERT_GT(ra.size(), 3u);
    expectColumnsFollow(ra, text_series_rows(text("gpu", "energy.out")), {1u, 2u}, "gpu");
    fs::remove_all(dir_ / "cpu");
    fs::remove_all(dir_ / "gpu");
  }
}

// A block expanding uniformly from its centre: every point's stretch has
// three equal values, which rounding alone splits, and the GPU path's
// decomposition must not take the value apart from Newton steps on a
// polynomial whose slope is rounding too (it once put the elastic energy
// 0.1 % off the CPU path's here, some points' stretches off by half their
// strain).
TEST_F(GpuMaterialRun, UniformlyExpandingBlockFollowsTheCpuPath) {
  const fs::path path = writeDeck(
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n2.0e-6\n*COMPONENT_BOX\n1, 1, 6, 6, 6\n"
      "0, 0, 0, 0.06, 0.06, 0.06\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\n"
      "P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.03, 0.03, 0.03, 10.0, 10.0, 10.0\n*END\n");
  runThreeWays(path.string());
  if (HasFatalFailure()) return;
  const auto ra = text_series_rows(text("cpu", "energy.out"));
  ASSERT_GT(ra.size(), 5u);
  // The elastic energy and the deformable bodies' kinetic energy.
  expectColumnsFollow(ra, text_series_rows(text("t1", "energy.out")), {1u, 7u}, "gpu");
}

// The high-strength steel keeps no material axes: the damage criteria that
// need them stop the run at the material card.
TEST_F(GpuMaterialRun, HssRefusesDamageCriteriaThatNeedMaterialAxes) {
  for (const char* keyword : {"*PROP_DAMAGE_CL_ANISOTROPIC", "*PROP_DAMAGE_CL_0_45_90"}) {
    SCOPED_TRACE(keyword);
    std::string deck = read_file_text(kDecks + "/materials/hss_block.k");
    const std::string card = "1, 7800, 2.1e11, 0.3, 0,";
    ASSERT_NE(deck.find(card), std::string::npos);
    deck.replace(deck.find(card), card.size(), "1, 7800, 2.1e11, 0.3, 5,");
    deck.replace(deck.find("*END"), 4, std::string(keyword) + "\n5, 1\n1e8, 1e8, 1e8\n*END");
    const fs::path path = dir_ / "deck.k";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(deck.data(), 1, deck.size(), f);
      std::fclose(f);
    }
    for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1"}) {
      const RunResult r = run(path.string(), "out", emulation);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(" Error in command *MAT_HSS at line 23"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("*PROP_DAMAGE_CL_ANISOTROPIC and *PROP_DAMAGE_CL_0_45_90 need material axes: *MAT_HSS "
                           "has none"),
                std::string::npos)
          << r.out;
      fs::remove_all(dir_ / "out");
    }
  }
}

// Two fibre families without an angle between them stop the run at input,
// with the card's line, on the GPU path as on the CPU path: no model runs.
TEST_F(GpuMaterialRun, TissueFamiliesWithoutAngleStopAtInput) {
  std::string deck = read_file_text(kDecks + "/materials/tissue_block.k");
  const std::string from = "2, 1.0e5, 2.0, 0, 2, 0.5, 2, 0";
  deck.replace(deck.find(from), from.size(), "2, 1.0e5, 2.0, 0, 2, 0, 2, 0");
  const fs::path path = dir_ / "deck.k";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(deck.data(), 1, deck.size(), f);
    std::fclose(f);
  }
  for (const char* emulation : {"devices=1;threads=8", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(emulation ? emulation : "CPU path");
    const RunResult r = run(path.string(), "out", emulation);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Error in command *MAT_TISSUE_DISPERSED at line 24,6 in file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Angle of separation is equal to zero for two family model"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Time, dt:"), std::string::npos) << "no step ran";
    fs::remove_all(dir_ / "out");
  }
}

// Orthotropic solids need material axes, which no command of this build
// gives: on the GPU path too the start-up stops before any model runs (the
// GPU models of types 9 and 26 have their point paths only).
TEST_F(GpuMaterialRun, OrthotropicBlocksWithoutAxesStopOnTheGpuPath) {
  for (const char* deck : {"materials/orthotropic_block.k", "materials/ml_orthotropic_block.k"}) {
    SCOPED_TRACE(deck);
    const RunResult r = run(deck, "out", "devices=1;threads=8");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" at line 21 in file "), std::string::npos) << "the material card" << r.out;
    EXPECT_NE(r.out.find(" Material directions must be specified (1)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Time, dt:"), std::string::npos) << "no step ran";
    fs::remove_all(dir_ / "out");
  }
}

// The free 16 x 4 x 4 block of the energy verification in rubber and tissue,
// spinning about z at 2000 rad/s while it stretches: the stress is formed in
// the elements' unrotated frame on the GPU path as on the CPU path, so the
// block keeps kinetic plus internal energy within 1 % of its start; 1 and 8
// worker threads write the same energy.out and the GPU path follows the CPU
// path.
TEST_F(GpuMaterialRun, HyperelasticBlocksSpinningKeepTheirEnergy) {
  const char* cards[] = {
      "*MAT_MOONEY_RIVLIN\n\"r\"\n1, 1100, 1.0e8\n1.0e6, 2.0e5\n",
      "*MAT_YEOH\n\"y\"\n1, 1100, 1.0e8\n1.0e6, -1.0e4, 1.0e3\n",
      "*MAT_TISSUE_DISPERSED\n\"t\"\n1, 1000, 1.0e6, 0, 0, 0, 0, 0\n0.2, 0.5, 1.0e8, 0, 0, 0, 0, 0\n"
      "2, 1.0e5, 2.0, 0, 2, 0.5, 2, 0\n2\n",
  };
  std::string base = read_file_text(kDecks + "/verification/energy_balance.k");
  auto swap = [](std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  swap(base, "*TIME\n2e-4\n", "*TIME\n1e-3\n");
  swap(base, "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.08, 0.02, 0.02, 100, 0.0, 0.0\n",
       "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n");
  for (const char* card : cards) {
    SCOPED_TRACE(card);
    std::string deck = base;
    swap(deck, "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n", card);
    const fs::path path = dir_ / "block.k";
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(deck.data(), 1, deck.size(), f);
      std::fclose(f);
    }
    ASSERT_NO_FATAL_FAILURE(runThreeWays(path.string()));
    const auto gpuRows = text_series_rows(text("t1", "energy.out"));
    const auto cpuRows = text_series_rows(text("cpu", "energy.out"));
    ASSERT_GT(gpuRows.size(), 30u);
    ASSERT_EQ(gpuRows.size(), cpuRows.size());
    const double e0 = gpuRows[0].at(1) + gpuRows[0].at(2) + gpuRows[0].at(7);
    double worst = 0.0, peak = 0.0, apart = 0.0;
    for (std::size_t n = 0; n < gpuRows.size(); ++n) {
      const double internal = gpuRows[n].at(1) + gpuRows[n].at(2);
      worst = std::max(worst, std::abs(internal + gpuRows[n].at(7) - e0));
      peak = std::max(peak, internal);
      apart = std::max(apart, std::abs(gpuRows[n].at(7) - cpuRows[n].at(7)));
    }
    EXPECT_GT(peak, 0.05 * e0) << "too little exchange for an energy check";
    EXPECT_LT(worst, 0.01 * e0) << "energy off its start " << e0 << " J by " << worst;
    EXPECT_LT(apart, 1e-4 * e0) << "kinetic energy against the CPU path";
    for (const char* d : {"cpu", "t1", "t8"}) fs::remove_all(dir_ / d);
  }
}

}  // namespace
