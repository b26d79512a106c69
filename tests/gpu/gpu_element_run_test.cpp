// The element work of a step on the GPU engine (emulated devices) through the
// korvane binary, against the CPU path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = KORVANE_TEST_DECKS;

// energy.out columns (0-based): time, elastic, plastic, kinetic energy of the
// deformable bodies in 7.
constexpr std::size_t kElastic = 1, kPlastic = 2, kKinetic = 7;

// The GPU path keeps point energies in single precision and sums forces and
// volumes in other orders than the CPU path: the two agree to the printed
// digits, within this share of each column's largest magnitude.
constexpr double kTolerance = 2e-5;
// Result frames hold single-precision tensors.
constexpr double kFrameTolerance = 1e-4;

class GpuElementRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_gpu_elements_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // Runs the deck into folder `name`; on the GPU path when emulation is given.
  RunResult run(const std::string& deck, const std::string& name, const char* emulation = nullptr) {
    fs::create_directories(dir_ / name);
    std::string args = "-i " + (deck.front() == '/' ? deck : kDecks + "/" + deck) + " -o " + name;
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
  // Element tensors (stress, strain) of the last result frame of a run, by
  // element block and name.
  std::map<std::string, std::vector<float>> last_frame_tensors(const std::string& name) const {
    const std::string last = last_frame_file(dir_ / name);
    std::map<std::string, std::vector<float>> tensors;
    if (last.empty()) return tensors;
    for (const auto& c : zel_reader::read(last, false).chunks)
      if (c.tag == 1010) {
        const auto v = zel_reader::element_values(c);
        tensors[std::to_string(v.element_type) + " " + v.name] = v.values;
      }
    return tensors;
  }
  fs::path dir_;
};

// Largest difference between two text series, per column relative to the
// column's largest magnitude (round-off columns, below 1e-9 of the file's
// largest value, against that floor); empty when they agree within the
// tolerance.
// `columns` limits the comparison to the first columns; step sizes that
// differ in the last digits can add an evaluation (`slack` rows) at the end.
// With `balance_last` the last column is the balance of the others (the
// energy balance of energy.out): it is held against the largest value of the
// file, as the energies it sums are. A value may also be off by one unit of
// the last of the five digits written.
std::string compare_series(const std::string& a, const std::string& b, double tolerance,
                           std::size_t columns = SIZE_MAX, std::size_t slack = 1, bool balance_last = false) {
  auto ra = text_series_rows(a), rb = text_series_rows(b);
  if (ra.empty() || rb.empty() || std::max(ra.size(), rb.size()) - std::min(ra.size(), rb.size()) > slack)
    return "rows: " + std::to_string(ra.size()) + " against " + std::to_string(rb.size());
  ra.resize(std::min(ra.size(), rb.size()));
  rb.resize(ra.size());
  const std::size_t width = ra[0].size();
  // Columns that are round-off noise on both paths (momentum of a free
  // body, say) are held to an absolute floor: the engine returns the nodal
  // forces through single-precision slots, so sums that cancel in double on
  // the CPU leave noise near 1e-9 of the file's largest value.
  double floor = 0.0;
  for (const auto& row : ra)
    for (double v : row) floor = std::max(floor, 1e-8 * std::abs(v));
  auto unit = [](double v) { return v == 0.0 ? 0.0 : std::pow(10.0, std::floor(std::log10(std::abs(v))) - 4.0); };
  for (std::size_t c = 0; c < std::min(width, columns); ++c) {
    double scale = balance_last && c + 1 == width ? 1e8 * floor : floor, worst = 0.0;
    std::size_t at = 0;
    for (std::size_t r = 0; r < ra.size(); ++r) {
      if (ra[r].size() != width || rb[r].size() != width) return "row " + std::to_string(r) + " width differs";
      scale = std::max({scale, std::abs(ra[r][c]), std::abs(rb[r][c])});
    }
    for (std::size_t r = 0; r < ra.size(); ++r) {
      const double d = std::abs(ra[r][c] - rb[r][c]) - unit(std::max(std::abs(ra[r][c]), std::abs(rb[r][c])));
      if (d > worst) worst = d, at = r;
    }
    if (worst > tolerance * scale + floor)
      return "column " + std::to_string(c) + " row " + std::to_string(at) + ": " + std::to_string(ra[at][c]) +
             " against " + std::to_string(rb[at][c]) + " (off by " + std::to_string(worst / scale) +
             " of the column's largest magnitude)";
  }
  return "";
}

// Largest departure of kinetic + internal energy from its start value,
// relative to it (each row's kinetic energy is that of its time).
double energy_drift(const std::string& energy, double& peak_internal) {
  const auto rows = text_series_rows(energy);
  peak_internal = 0.0;
  if (rows.size() < 2 || rows[0].size() <= kKinetic) return 1e300;
  const double e0 = rows[0][kElastic] + rows[0][kPlastic] + rows[0][kKinetic];
  double worst = 0.0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const double internal = rows[n][kElastic] + rows[n][kPlastic];
    worst = std::max(worst, std::abs(internal + rows[n][kKinetic] - e0) / e0);
    peak_internal = std::max(peak_internal, internal / e0);
  }
  return worst;
}

struct AgreementCase {
  const char* deck;
  double tolerance;
  const char* added = nullptr;  // keywords added before *END
  // Share of the largest magnitude by which the median and the largest
  // point difference of a frame tensor may differ.
  double frame_median = kFrameTolerance, frame_worst = kFrameTolerance;
};

class GpuAgreement : public GpuElementRun {
 protected:
  // Each deck on the CPU path and on the GPU path (one emulated device).
  void agree(std::initializer_list<AgreementCase> cases) {
    for (const AgreementCase& c : cases) {
      std::string deck = c.deck;
      SCOPED_TRACE(deck + (c.added ? std::string(" with ") + c.added : std::string()));
      if (c.added) {
        std::string text_deck = read_file_text(kDecks + "/" + deck);
        text_deck.insert(text_deck.rfind("*END"), c.added);
        deck = (dir_ / "added.k").string();
        std::ofstream(deck) << text_deck;
      }
      const RunResult cpu = run(deck, "cpu");
      ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
      const RunResult gpu = run(deck, "gpu", "devices=1");
      ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
      EXPECT_NE(text("gpu", "korvane.info").find("  Element processing          on\n  Stress update               on"),
                std::string::npos)
          << "the run did not take the GPU path";
      EXPECT_EQ(compare_series(text("cpu", "energy.out"), text("gpu", "energy.out"), c.tolerance, SIZE_MAX, 1, true), "");
      // part.out up to the thermal energy (two rows per evaluation); the
      // momenta, centres and spins of these symmetric models are round-off.
      EXPECT_EQ(compare_series(text("cpu", "part.out"), text("gpu", "part.out"), c.tolerance, 12, 2), "");
      // The frames carry the engine's element state, not the store's start
      // values: every tensor of the last frame agrees point by point.
      const auto a = last_frame_tensors("cpu"), b = last_frame_tensors("gpu");
      ASSERT_FALSE(a.empty()) << "no element tensors in the last frame";
      for (const auto& [key, values] : a) {
        SCOPED_TRACE(key);
        ASSERT_EQ(b.count(key), 1u) << "missing on the GPU path";
        const std::vector<float>& g = b.at(key);
        ASSERT_EQ(g.size(), values.size());
        double scale = 0.0;
        std::vector<double> d(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
          scale = std::max(scale, double{std::abs(values[i])});
          d[i] = std::abs(double{values[i]} - double{g[i]});
        }
        if (key.find(" Stress") != std::string::npos) {
          EXPECT_GT(scale, 0.0) << "the CPU path wrote zero stresses";
        }
        std::sort(d.begin(), d.end());
        EXPECT_LE(d[d.size() / 2], c.frame_median * scale) << "median difference against " << scale;
        EXPECT_LE(d.back(), c.frame_worst * scale) << "largest difference against " << scale;
      }
      fs::remove_all(dir_ / "cpu");
      fs::remove_all(dir_ / "gpu");
    }
  }
};

TEST_F(GpuAgreement, LinearHexahedraWithTheElasticModel) {
  // A spinning, stretching free block (rigid rotation with strain), the
  // elastic wave bar driven at one end, and a block big enough for launches
  // to spread over the worker threads.
  agree({{"verification/energy_balance.k", kTolerance},
         {"verification/bar_wave.k", kTolerance},
         {"gpu/gpu_block.k", kTolerance}});
}

TEST_F(GpuAgreement, MetalAndJohnsonCookModels) {
  // One metal element pulled along its hardening curve, a pulled metal bar,
  // and a Johnson-Cook Taylor impact. The Johnson-Cook kernel's plastic work
  // departs from the CPU model's by up to 2e-4 of its largest value.
  agree({{"verification/metal_tension.k", kTolerance},
         {"verification/metal_pull_4.k", kTolerance},
         // The impact's point stresses follow its plastic history: they
         // agree by the median, a few points only to a third.
         {"gpu/taylor_jc.k", 1e-3, nullptr, 1e-2, 0.5}});
}

TEST_F(GpuAgreement, QuadraticAndCubicHexahedraAndLinearPrisms) {
  // The wave bar and the spinning block of quadratic hexahedra, the spinning
  // block of cubic hexahedra (element sizes from the device) and of linear
  // prisms.
  agree({{"verification/bar_wave_hexq.k", kTolerance},
         {"gpu/gpu_block_hexq.k", kTolerance},
         {"gpu/gpu_block_hexc.k", kTolerance},
         {"gpu/gpu_block_pril.k", kTolerance}});
}

// Tetrahedra and the quadratic and cubic prisms form their element forces in
// single precision on the device.
constexpr double kSingleTolerance = 1e-4;

TEST_F(GpuAgreement, TetrahedraOfTheThreeOrders) {
  // The spinning, stretching block of linear tetrahedra and its cubic form,
  // and the tetrahedral wave bar.
  agree({{"gpu/gpu_block_tetl.k", kSingleTolerance},
         {"gpu/gpu_block_tetl.k", kSingleTolerance, "*CHANGE_P-ORDER\nP, 1, 3\n"},
         {"verification/bar_wave_tetl.k", kSingleTolerance}});
}

TEST_F(GpuAgreement, QuadraticTetrahedraAndQuadraticAndCubicPrisms) {
  // The spinning prism block made quadratic, a smaller one made cubic, and
  // the tetrahedral block made quadratic. The device evens out the volumetric strain of a
  // quadratic tetrahedron with the weight 0.98 m^0.05 (m the element's
  // smallest volume ratio) where the CPU path takes 1 while m >= 0.8: the
  // energies of the spinning block part by up to 3 % of their largest value,
  // its frame tensors by 2 % in the median and 20 % at the worst point.
  agree({{"gpu/gpu_block_pril.k", kSingleTolerance, "*CHANGE_P-ORDER\nP, 1, 2\n"},
         {"gpu/gpu_block_pril_small.k", kSingleTolerance, "*CHANGE_P-ORDER\nP, 1, 3\n"},
         {"gpu/gpu_block_tetl.k", 3e-2, "*CHANGE_P-ORDER\nP, 1, 2\n", 3e-2, 0.3}});
}

TEST_F(GpuAgreement, ShellsBesideSolidsStayOnTheCpu) {
  // The shells have no element module: in a GPU run they are worked on the
  // CPU, their forces added to the solids' forces from the devices.
  agree({{"gpu/gpu_block_pril_shell.k", kTolerance}});
}

TEST_F(GpuElementRun, QuadraticTetrahedraKeepTheirEnergyOnTheGpuPath) {
  std::string deck = read_file_text(kDecks + "/gpu/gpu_block_tetl.k");
  deck.insert(deck.rfind("*END"), "*CHANGE_P-ORDER\nP, 1, 2\n");
  { std::ofstream(dir_ / "tetq.k") << deck; }
  const RunResult r = run((dir_ / "tetq.k").string(), "gpu", "devices=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double peak = 0.0;
  const double drift = energy_drift(text("gpu", "energy.out"), peak);
  EXPECT_GT(peak, 0.01) << "internal energy peaked at " << 100 * peak << " % of the total: too little exchange";
  EXPECT_LE(drift, 0.005) << "kinetic + internal energy off its start value by " << 100 * drift << " % (limit 0.5 %)";
}

TEST_F(GpuElementRun, FreeElasticBlockKeepsItsEnergyOnTheGpuPath) {
  const RunResult r = run("verification/energy_balance.k", "gpu", "devices=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double peak = 0.0;
  const double drift = energy_drift(text("gpu", "energy.out"), peak);
  EXPECT_GT(peak, 0.05) << "internal energy peaked at " << 100 * peak << " % of the total: too little exchange";
  EXPECT_LE(drift, 0.005) << "kinetic + internal energy off its start value by " << 100 * drift << " % (limit 0.5 %)";
}

TEST_F(GpuElementRun, RepeatsAndWorkerCountsAreBitIdentical) {
  // Linear hexahedra (double sums), and quadratic tetrahedra, whose
  // single-precision element sums and spare force slots must repeat as well.
  std::string quadratic = read_file_text(kDecks + "/gpu/gpu_block_tetl.k");
  quadratic.insert(quadratic.rfind("*END"), "*CHANGE_P-ORDER\nP, 1, 2\n");
  { std::ofstream(dir_ / "tetq.k") << quadratic; }
  for (const std::string& deck : {std::string("gpu/gpu_block.k"), (dir_ / "tetq.k").string()}) {
    SCOPED_TRACE(deck);
    ASSERT_EQ(run(deck, "t1", "devices=1;threads=1").status, 0);
    ASSERT_EQ(run(deck, "t8", "devices=1;threads=8").status, 0);
    ASSERT_EQ(run(deck, "t8again", "devices=1;threads=8").status, 0);
    for (const char* file : {"energy.out", "part.out"}) {
      const std::string one = text("t1", file);
      ASSERT_FALSE(one.empty()) << file;
      EXPECT_EQ(text("t8", file), one) << file << ": 1 and 8 worker threads differ";
      EXPECT_EQ(text("t8again", file), text("t8", file)) << file << ": two runs differ";
    }
    for (const char* name : {"t1", "t8", "t8again"}) fs::remove_all(dir_ / name);
  }
}

TEST_F(GpuElementRun, BlocksOnTwoAndFourDevicesAgreeWithOne) {
  // *GPU_ADVANCED group 2 spreads the elements over 2 or 4 devices, which
  // then sum the node forces in another order. The elastic block, the
  // Johnson-Cook rod (state variables cut per block) and the tetrahedral
  // block (single-precision element sums).
  const std::string groups[3] = {"0, 0, 0, 0, 0, 0, 0, 0\n", "2, 0, 1, 0, 0, 0, 0, 0\n", "4, 0, 1, 2, 3, 0, 0, 0\n"};
  for (const char* deck : {"gpu/gpu_block.k", "gpu/taylor_jc.k", "gpu/gpu_block_tetl.k"}) {
    SCOPED_TRACE(deck);
    ASSERT_EQ(run(deck, "one", "devices=1").status, 0);
    for (int g = 1; g <= 2; ++g) {
      std::string text_deck = read_file_text(kDecks + "/" + deck);
      std::string advanced = "*GPU_ADVANCED\n" + groups[0] + groups[g];
      for (int k = 0; k < 5; ++k) advanced += groups[0];
      text_deck.insert(text_deck.rfind("*END"), advanced);
      { std::ofstream(dir_ / "split.k") << text_deck; }
      fs::create_directories(dir_ / "split");
      setenv("KORVANE_GPU_EMULATION", g == 1 ? "devices=2;threads=8" : "devices=4;threads=8", 1);
      const RunResult r = run_korvane("-i " + (dir_ / "split.k").string() + " -o split", dir_.string());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string shares = g == 1 ? "[device 0 (50%), 1 (50%)]" : "[device 0 (25%), 1 (25%), 2 (25%), 3 (25%)]";
      EXPECT_NE(text("split", "gpu.info").find(shares), std::string::npos) << text("split", "gpu.info");
      const double tolerance = std::string(deck).find("tetl") != std::string::npos ? kSingleTolerance : kTolerance;
      EXPECT_EQ(compare_series(text("one", "energy.out"), text("split", "energy.out"), tolerance), "");
      EXPECT_EQ(compare_series(text("one", "part.out"), text("split", "part.out"), tolerance, 12, 2), "");
      fs::remove_all(dir_ / "split");
    }
    fs::remove_all(dir_ / "one");
  }
}

// (element, code) rows of eroded_elements.info, in file order.
std::vector<std::pair<int, int>> eroded(const std::string& text) {
  std::vector<std::pair<int, int>> out;
  for (const auto& row : text_series_rows(text))
    if (row.size() == 4) out.emplace_back(static_cast<int>(row[0]), static_cast<int>(row[3]));
  return out;
}

TEST_F(GpuElementRun, ErosionLimitsOfThePartErodeOnTheDevices) {
  // *EROSION_CRITERION reals: time step, geometric strain, volumetric
  // strain, effective plastic strain, ... The free block stretches and
  // compresses along x; the metal bar yields; the tetrahedral block spins and
  // stretches.
  struct Case {
    const char* deck;
    const char* limits;
    int code;
  };
  const Case cases[] = {{"verification/energy_balance.k", "0, 0.0008", 2},
                        {"verification/energy_balance.k", "0, 0, 0.0002", 3},
                        {"verification/energy_balance.k", "0, 0, -0.0005", 3},
                        {"verification/metal_pull_4.k", "0, 0, 0, 0.02", 9},
                        {"gpu/gpu_block_tetl.k", "0, 0.0004", 2}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deck) + " with limits " + c.limits);
    std::string deck = read_file_text(kDecks + "/" + c.deck);
    deck.insert(deck.rfind("*END"), std::string("*EROSION_CRITERION\n1\nP, 1, ") + c.limits + "\n");
    const std::string name = "case" + std::to_string(k++);
    { std::ofstream(dir_ / (name + ".k")) << deck; }
    fs::create_directories(dir_ / name);
    setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
    const RunResult r = run_korvane("--gpu 0 -i " + (dir_ / (name + ".k")).string() + " -o " + name, dir_.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = eroded(text(name, "eroded_elements.info"));
    ASSERT_FALSE(rows.empty()) << "nothing eroded";
    for (const auto& [element, code] : rows) EXPECT_EQ(code, c.code) << "element " << element;
    if (c.code == 2) {
      // Same rule and order on both paths: the same elements erode.
      unsetenv("KORVANE_GPU_EMULATION");
      fs::create_directories(dir_ / (name + "cpu"));
      const RunResult cpu =
          run_korvane("-i " + (dir_ / (name + ".k")).string() + " -o " + name + "cpu", dir_.string());
      ASSERT_EQ(cpu.status, 0) << cpu.out;
      auto a = eroded(text(name + "cpu", "eroded_elements.info")), b = rows;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "eroded elements of the CPU and the GPU path";
    }
  }
}

}  // namespace
