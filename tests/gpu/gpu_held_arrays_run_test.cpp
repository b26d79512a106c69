// The element arrays that the engine's launches leave on the devices until
// the host reads them (stress, strain and rotation after the force step,
// state variables and point energies after the stress update): a run that
// holds them writes the same result frames, text series and dumps as the
// same run copying them back after every launch. A node set that nothing
// uses puts a deck off the short list of runs that hold.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/support/run_results.h"

namespace fs = std::filesystem;

namespace {

// A block of nx x ny x nz linear hexahedra of part `part` (material mat) at x0
// moving at v.
std::string box(int part, int mat, int nx, int ny, int nz, double x0, double v) {
  std::ostringstream d;
  d.precision(10);
  d << "*COMPONENT_BOX\n" << part << ", " << part << ", " << nx << ", " << ny << ", " << nz << "\n"
    << x0 << ", 0.0, 0.0, " << x0 + 0.01 * nx << ", " << 0.01 * ny << ", " << 0.01 * nz << "\n"
    << "*PART\n" << part << ", " << mat << "\n"
    << "*INITIAL_VELOCITY\nP, " << part << ", " << v << ", -4.0, 2.0, 0.0, 0.0, 100\n"
    << x0 + 0.005 * nx << ", " << 0.005 * ny << ", " << 0.005 * nz << ", 3000.0, 0.0, 0.0\n";
  return d.str();
}

const char* const kElastic = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
const char* const kJohnsonCook =
    "*MAT_JC\n2, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n";

// The block of box() whose elements erode at a geometric strain of 0.03
// (about half of a 6 x 6 x 6 block at 300 m/s, over several steps).
std::string eroding(std::string block) {
  const std::string card = "*PART\n1, 2\n";
  block.replace(block.find(card), card.size(), "*PART\n1, 2, 0, 0.0, 0.0, 0.0, 0.03\n");
  return block;
}

// A tetrahedron of linear elements of part 3 (a second solid family).
const char* const kTetra =
    "*NODE\n9001, 0.5, 0.0, 0.0\n9002, 0.52, 0.0, 0.0\n9003, 0.5, 0.02, 0.0\n9004, 0.5, 0.0, 0.02\n"
    "*ELEMENT_LTET\n9001, 3, 9001, 9002, 9003, 9004\n*PART\n3, 1\n"
    "*INITIAL_VELOCITY\nP, 3, 50.0, 0.0, 0.0, 0.0, 0.0, 0\n0.5, 0.0, 0.0, 0.0, 0.0, 0.0\n";

class GpuHeldArrays : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }
  // Runs the deck on the GPU path into folder `name` (a copy of out).
  void run_into(const std::string& deck, const std::string& name, const char* emulation) {
    setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const RunResult r = run_deck(kRoutes[0], deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::remove_all(dir_ / name);
    fs::copy(dir_ / "out", dir_ / name);
  }
  void expect_same(const std::string& a, const std::string& b) {
    const auto ra = run_results(dir_ / a), rb = run_results(dir_ / b);
    ASSERT_FALSE(ra.empty());
    int frames = 0;
    for (const auto& [name, text] : ra) {
      ASSERT_EQ(rb.count(name), 1u) << name;
      EXPECT_TRUE(text == rb.at(name)) << name << " differs between " << a << " and " << b;
      frames += name.size() > 4 && name.substr(name.size() - 4) == ".zel";
    }
    EXPECT_EQ(ra.size(), rb.size());
    EXPECT_GE(frames, 3) << "frames during the run and at its end";
  }
};

// A deck and the same deck with an unused node set, on one and on two
// emulated devices: one solid family of elastic or Johnson-Cook points, and
// two families (hexahedra and a tetrahedron) of both materials.
TEST_F(GpuHeldArrays, HoldingGivesTheResultsOfCopyingEveryStep) {
  const std::string head =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n4.0e-6, 1.0e-6, 0, 0\n";
  // The deck and a node of it for the unused set.
  struct Case {
    const char* name;
    std::string body;
    const char* node;
    bool erodes = false;
  } cases[] = {
      {"elastic block", std::string(kElastic) + box(1, 1, 8, 6, 5, 0.0, 10.0), "1"},
      {"Johnson-Cook block", std::string(kJohnsonCook) + box(1, 2, 6, 6, 6, 0.0, 300.0), "1"},
      {"Johnson-Cook block, elements eroding", std::string(kJohnsonCook) + eroding(box(1, 2, 6, 6, 6, 0.0, 300.0)),
       "1", true},
      {"two families, two materials",
       std::string(kElastic) + kJohnsonCook + box(1, 1, 6, 4, 4, 0.0, 10.0) + box(2, 2, 5, 4, 4, 0.2, -300.0) + kTetra,
       "9001"},
  };
  for (const Case& c : cases)
    for (const char* emulation : {"devices=1;threads=2", "devices=2;threads=2"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + emulation);
      run_into(head + c.body + "*END\n", "held", emulation);
      EXPECT_EQ(fs::exists(dir_ / "held" / "eroded_elements.info"), c.erodes);
      run_into(head + c.body + "*SET_NODE\n77\n" + c.node + "\n*END\n", "copied", emulation);
      expect_same("held", "copied");
    }
}

// A run that holds writes its dump with the current values: continued from
// the dump it ends as the uninterrupted run does. On one device the dump
// takes the arrays the engine alone keeps in place, on two through a copy.
TEST_F(GpuHeldArrays, DumpOfAHoldingRunContinuesBitForBit) {
  const double end = 2.0e-5;
  std::ostringstream d;
  d.precision(10);
  // The dump falls between two frames.
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 4 << ", " << end / 20 << ", " << 0.45 * end
    << ", 0\n" << kJohnsonCook << box(1, 2, 6, 6, 6, 0.0, 300.0) << "*END\n";
  for (const char* emulation : {"devices=1;threads=2", "devices=2;threads=2"}) {
    SCOPED_TRACE(emulation);
    run_into(d.str(), "whole", emulation);
    const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
    fs::remove_all(cont);
    fs::create_directories(cont);
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
    std::ostringstream t;
    t.precision(10);
    t << "*TIME\n" << end << "\n*END\n";
    write("cont.k", t.str());
    setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const RunResult r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", cont.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto a = run_results(whole), b = run_results(cont);
    int compared = 0;
    for (const auto& [name, text] : a) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".zel") {
        // The frames after the dump.
        if (b.count(name) == 0) continue;
      }
      ASSERT_EQ(b.count(name), 1u) << name;
      EXPECT_TRUE(text == b.at(name)) << name;
      ++compared;
    }
    EXPECT_GE(compared, 4);
  }
}

// Peak resident size in KiB of korvane run with `args` in `dir` (its
// console thrown away), and its status.
std::pair<int, long> peak_of_run(const fs::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(127);
    std::vector<char*> argv{const_cast<char*>(KORVANE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVANE_BINARY, argv.data());
    _exit(127);
  }
  int st = 0;
  rusage use{};
  if (pid <= 0 || wait4(pid, &st, 0, &use) != pid) return {-1, 0};
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128, use.ru_maxrss};
}

// Where the engine updates every material, the host gives back its copy of
// the points' stretches (twelve values a point, 768 B a hexahedron) once the
// start state went up, and the dump at the end takes them from the engine
// without bringing them home: a spinning, stretching block of 40^3 elastic
// hexahedra on one emulated device, with its dump, peaks at 12.9 KiB an
// element (13.6 KiB while the host kept them). Its dump continues as the
// uninterrupted run (DumpOfAHoldingRunContinuesBitForBit, on two devices).
TEST_F(GpuHeldArrays, TheHostGivesBackThePointStretchesTheEngineKeeps) {
  constexpr int n = 40;
  write("deck.k", "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 0, 0, 0\n" + std::string(kElastic) +
                      box(1, 1, n, n, n, 0.0, 10.0) + "*END\n");
  fs::create_directories(dir_ / "out");
  setenv("KORVANE_GPU_EMULATION", "devices=1;threads=1", 1);
  const auto [status, peak_kib] = peak_of_run(dir_, {"--gpu", "0", "-i", "deck.k", "-o", "out"});
  ASSERT_EQ(status, 0) << out_file("korvane.err");
  ASSERT_TRUE(fs::exists(dir_ / "out" / "korvane_database01.bin")) << "the run's dump";
  const double per_element = static_cast<double>(peak_kib) / (n * n * n);
  EXPECT_LT(per_element, 13.25) << "peak " << peak_kib << " KiB, " << per_element << " KiB an element";
}

// In a run whose host work between launches reads no engine array, the
// engine alone also keeps the points' strain increments, deformation
// gradients, rotations, stress and strain (sixty values a hexahedron's point
// less the stretches, 3.4 KiB a hexahedron on the host): the zero stress,
// strain and increments and the identity gradients go back before the
// engine's memory is taken, the rest once the first launches left them on
// the engine; the frames read them in place and the dump from the engine.
// The blocks of the test above, spinning and stretching, elastic and
// Johnson-Cook, with frames at the start and the end and a dump, peak at
// 10.9 and 10.7 KiB an element (12.9 and 12.7 while the host held them).
TEST_F(GpuHeldArrays, TheHostGivesBackThePointArraysTheEngineKeeps) {
  constexpr int n = 40;
  const struct {
    const char* name;
    std::string material;
  } cases[] = {{"elastic", kElastic}, {"Johnson-Cook", "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("deck.k", "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 0, 0, 0\n" + c.material +
                        box(1, 1, n, n, n, 0.0, 10.0) + "*END\n");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    setenv("KORVANE_GPU_EMULATION", "devices=1;threads=1", 1);
    const auto [status, peak_kib] = peak_of_run(dir_, {"--gpu", "0", "-i", "deck.k", "-o", "out"});
    ASSERT_EQ(status, 0) << out_file("korvane.err");
    ASSERT_TRUE(fs::exists(dir_ / "out" / "korvane_database01.bin")) << "the run's dump";
    const double per_element = static_cast<double>(peak_kib) / (n * n * n);
    EXPECT_LT(per_element, 11.4) << "peak " << peak_kib << " KiB, " << per_element << " KiB an element";
  }
}

}  // namespace
