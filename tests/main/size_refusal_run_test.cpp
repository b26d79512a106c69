// Sizes a deck asks for are checked before the memory is taken: a repeat
// block of a billion repetitions, nested repeat blocks whose lines no
// machine holds, and a gas grid under the cell limit larger than the
// machine stop at their command's line on both deck routes, the program
// never holding 100 MB (its peak resident size, from the child's resource
// use). The child runs under an address-space limit of a few gigabytes, so
// that a check that fails cannot take the test machine's memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

struct Measured {
  int status = -1;
  long peak_kb = 0;  // peak resident size of the program
  std::string out;
};

// Runs korvane with `args` in `dir` under an address-space limit of `limit`
// bytes (with `data` a data limit of `limit` bytes in 4 GB of address
// space), its console into a file, and returns its status, console and peak
// resident size.
Measured run_measured(const fs::path& dir, const std::vector<std::string>& args, const char* emulation,
                      unsigned long long limit = 4ull << 30, bool data = false) {
  const std::string console = (dir / "console.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const rlimit space{data ? 4ull << 30 : limit, data ? 4ull << 30 : limit};
    setrlimit(RLIMIT_AS, &space);
    if (data) {
      const rlimit bytes{limit, limit};
      setrlimit(RLIMIT_DATA, &bytes);
    }
    const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    if (emulation != nullptr) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    std::vector<char*> argv{const_cast<char*>(KORVANE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVANE_BINARY, argv.data());
    _exit(127);
  }
  Measured m;
  int st = 0;
  rusage use{};
  if (pid > 0 && wait4(pid, &st, 0, &use) == pid) {
    m.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    m.peak_kb = use.ru_maxrss;
  }
  m.out = read_file_text(console);
  return m;
}

const char* const kCube =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*NODE\n1, 0, 0, 0\n2, 0.01, 0, 0\n3, 0.01, 0.01, 0\n4, 0, 0.01, 0\n"
    "5, 0, 0, 0.01\n6, 0.01, 0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0, 0.01, 0.01\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"cube\"\n1, 1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";

class SizeRefusal : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvane_sizes_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs deck.k of the test's folder into a fresh folder out, with a way's
  // options before the deck's, under the address-space limit.
  Measured run_deck(const std::vector<std::string>& options, const char* emulation, unsigned long long limit) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    std::vector<std::string> args = options;
    for (const char* a : {"-i", "deck.k", "-o", "out"}) args.push_back(a);
    return run_measured(dir_, args, emulation, limit);
  }
  fs::path dir_;
};

// The ways a model too large for its limit is run: both paths, the model
// check and the keyword route.
struct Way {
  const char* what;
  std::vector<std::string> options;
  const char* emulation;
};
const Way kCpuPath{"CPU path", {}, nullptr};
const Way kGpuPath{"GPU path", {"--gpu", "0"}, "devices=1;threads=1"};
const Way kModelCheck{"model check", {"m=1"}, nullptr};
const Way kKeywordRoute{"keyword route", {"--disable-new-parser"}, nullptr};

TEST_F(SizeRefusal, HugeRepeatsAndGasGridsStopAtTheirLineBefore100MbAreTaken) {
  const struct {
    const char* what;
    std::string deck;
    std::vector<std::string> options;
    const char* emulation;
    std::string at;  // the head of the report's line
    std::vector<std::string> says;  // on the deck reader, on the keyword route
  } cases[] = {
      {"a repeat of a billion", "*PART\n~repeat 1000000000\n\"part [r1]\"\n[r1 + 1], 1\n~end_repeat\n" + std::string(kCube),
       {}, nullptr, "Error at line 2 in file deck.k\n",
       {"Repeat count 1e+09 exceeds the limit of 1000000", " Repeat count exceeds the limit of repetitions\n count 1e+09"}},
      {"nested repeats of a million each",
       "*PART\n~repeat 1000000\n~repeat 1000000\n\"part\"\n[r2 + 1], 1\n~end_repeat\n~end_repeat\n" + std::string(kCube),
       {}, nullptr, "Error at line 2 in file deck.k\n",
       {"The model would need more memory than this machine allows (16262): 3e+12 deck lines",
        " The model would need more memory than this machine allows\n 1000000 repetitions make 3e+12 deck lines"}},
      {"a gas grid of 9e8 cells (the limit is 1e9)",
       "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*CFD_DOMAIN\n\"air\"\n1, 2\n0, 0, 0.001, 1, 2, 0, 0, 0\n"
       "0.0, 0.0, 0.0, 1.0, 1.0, 0.9, 0\n0, 0, 0, 0, 0, 0\n0, 0, 0\n",
       {"--gpu", "0"}, "threads=1", "Error in command *CFD_DOMAIN at line 8,3 in file deck.k\n",
       {" The model would need more memory than this machine allows\n the box and the cell size 0.001 ask for 1000 x "
        "1000 x 900 = 9e+08 cells",
        " The model would need more memory than this machine allows\n the box and the cell size 0.001 ask for 1000 x "
        "1000 x 900 = 9e+08 cells"}},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / "deck.k") << c.deck << "*END\n";
    for (int route = 0; route < 2; ++route) {
      SCOPED_TRACE(std::string(c.what) + (route == 0 ? ", deck reader" : ", keyword route"));
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      std::vector<std::string> args = c.options;
      if (route == 1) args.push_back("--disable-new-parser");
      for (const char* a : {"-i", "deck.k", "-o", "out"}) args.push_back(a);
      const Measured m = run_measured(dir_, args, c.emulation);
      EXPECT_EQ(m.status, 1) << m.out;
      EXPECT_NE(m.out.find(c.at), std::string::npos) << c.at << "\n" << m.out;
      EXPECT_NE(m.out.find(c.says[static_cast<size_t>(route)]), std::string::npos) << m.out;
      EXPECT_LT(m.peak_kb, 100 * 1024) << "peak resident size in kB";
    }
  }
}

// A model the address space cannot hold stops at its mesh's line with the
// memory it would take (its set-up and first frame) and what the limit
// allows, before the store builds it and before any result frame: a
// generated block at its generator's line, a block of element cards at its
// element command's first line on both deck routes, on both paths and in a
// model check. A smaller block runs under the same limit.
TEST_F(SizeRefusal, ModelsBeyondTheAddressSpaceStopAtTheirMeshWithTheSizes) {
  constexpr unsigned long long kLimit = 640ull << 20;
  auto block = [](int n) {
    return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*OUTPUT\n1.0, 0, 1.0\n*COMPONENT_BOX\n\"block\"\n1, 1, " +
           std::to_string(n) + ", " + std::to_string(n) + ", 30\n0, 0, 0, " + std::to_string(0.01 * n) + ", " +
           std::to_string(0.01 * n) + ", 0.3\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";
  };
  // 34 x 34 x 30 hexahedra as node and element cards (some 700 MB of
  // address space; 32 x 32 x 30 of them, which hold no deformation gradients
  // in the store, now fit the limit).
  constexpr int nc = 34;
  std::string cards = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*NODE\n";
  auto id = [](int i, int j, int k) { return 1 + i + (nc + 1) * (j + (nc + 1) * k); };
  for (int k = 0; k <= 30; ++k)
    for (int j = 0; j <= nc; ++j)
      for (int i = 0; i <= nc; ++i)
        cards += std::to_string(id(i, j, k)) + ", " + std::to_string(0.01 * i) + ", " + std::to_string(0.01 * j) + ", " +
                 std::to_string(0.01 * k) + "\n";
  const int first_element_line = 6 + (nc + 1) * (nc + 1) * 31 + 1;
  cards += "*ELEMENT_SOLID\n";
  for (int k = 0, e = 0; k < 30; ++k)
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nc; ++i)
        cards += std::to_string(++e) + ", 1, " + std::to_string(id(i, j, k)) + ", " + std::to_string(id(i + 1, j, k)) +
                 ", " + std::to_string(id(i + 1, j + 1, k)) + ", " + std::to_string(id(i, j + 1, k)) + ", " +
                 std::to_string(id(i, j, k + 1)) + ", " + std::to_string(id(i + 1, j, k + 1)) + ", " +
                 std::to_string(id(i + 1, j + 1, k + 1)) + ", " + std::to_string(id(i, j + 1, k + 1)) + "\n";
  cards += "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";
  const struct {
    const char* what;
    std::string deck;
    std::string at;
  } models[] = {
      {"a generated block of 60 x 60 x 30", block(60), " Error in command *COMPONENT_BOX at line 9,3 in file"},
      {"34 x 34 x 30 element cards", cards,
       " Error in command *ELEMENT_SOLID at line " + std::to_string(first_element_line) + ",1 in file"},
  };
  const Way ways[] = {kCpuPath, kGpuPath, kModelCheck, kKeywordRoute};
  for (const auto& model : models) {
    std::ofstream(dir_ / "deck.k") << model.deck << "*END\n";
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(model.what) + ", " + way.what);
      const Measured m = run_deck(way.options, way.emulation, kLimit);
      EXPECT_EQ(m.status, 1) << m.out;
      EXPECT_NE(m.out.find(model.at), std::string::npos) << model.at << "\n" << m.out;
      EXPECT_NE(m.out.find(" The model would need more memory than this machine allows\n the model would hold "),
                std::string::npos)
          << m.out;
      EXPECT_NE(m.out.find(" at set-up and its first frame"), std::string::npos) << m.out;
      EXPECT_EQ(m.out.find("Failed to allocate"), std::string::npos) << m.out;
      EXPECT_FALSE(fs::exists(dir_ / "out" / "korvane_0000.zel")) << "a result frame was written";
      EXPECT_LT(m.peak_kb, 200 * 1024) << "peak resident size in kB";
    }
  }
  // A block a tenth as large runs under the same limit.
  std::ofstream(dir_ / "deck.k") << block(19) << "*END\n";
  const Measured fits = run_deck({}, nullptr, kLimit);
  EXPECT_EQ(fits.status, 0) << fits.out;
  EXPECT_NE(fits.out.find(" Normal termination"), std::string::npos) << fits.out;
}

// A contact between parts of a model with many parts keeps a table of every
// pair of parts: a plate of 100 x 100 shells, each its own part, takes
// 10^8 pairs (800 MB) where the rest of the model takes a tenth of that.
// Beyond the address space it stops at the contact command's line with the
// table's size, before the set-up reaches the contact (no allocation
// failure), on both paths and deck routes; the same plate in 100 parts runs.
TEST_F(SizeRefusal, ContactWhosePartPairTableIsBeyondTheAddressSpaceStopsAtItsLine) {
  constexpr unsigned long long kLimit = 640ull << 20;
  constexpr int n = 100;
  auto plate = [&](int parts) {
    std::string d = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*NODE\n";
    auto id = [&](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d += std::to_string(id(i, j)) + ", " + std::to_string(0.01 * i) + ", " + std::to_string(0.01 * j) + ", 0\n";
    d += "*ELEMENT_SHELL\n";
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int e = 1 + i + n * j;
        d += std::to_string(e) + ", " + std::to_string(1 + (e - 1) % parts) + ", " + std::to_string(id(i, j)) + ", " +
             std::to_string(id(i + 1, j)) + ", " + std::to_string(id(i + 1, j + 1)) + ", " + std::to_string(id(i, j + 1)) +
             "\n";
      }
    d += "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n";
    for (int p = 1; p <= parts; ++p) d += std::to_string(p) + ", 1, 0, 0.002\n";
    return d + "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n";
  };
  const std::string many = plate(n * n);
  const int contact_line = static_cast<int>(std::count(many.begin(), many.end(), '\n')) - 2;
  std::ofstream(dir_ / "deck.k") << many << "*END\n";
  const Way ways[] = {kCpuPath, kGpuPath, kKeywordRoute};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const Measured m = run_deck(way.options, way.emulation, kLimit);
    EXPECT_EQ(m.status, 1) << m.out;
    const std::string at = " Error in command *CONTACT at line " + std::to_string(contact_line) + ",1 in file";
    EXPECT_NE(m.out.find(at), std::string::npos) << at << "\n" << m.out;
    EXPECT_NE(m.out.find(" The model would need more memory than this machine allows\n the model would hold 10201 "
                         "nodes and 10000 elements: about "),
              std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find(" (of it 800 MB for the contact's table of 10000 x 10000 part pairs)"), std::string::npos)
        << m.out;
    EXPECT_EQ(m.out.find("Failed to allocate"), std::string::npos) << m.out;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "korvane_0000.zel")) << "a result frame was written";
  }
  std::ofstream(dir_ / "deck.k") << plate(100) << "*END\n";
  const Measured fits = run_deck({}, nullptr, kLimit);
  EXPECT_EQ(fits.status, 0) << fits.out;
  EXPECT_NE(fits.out.find(" Normal termination"), std::string::npos) << fits.out;
}

// A block of hexahedra whose estimate exceeds the data limit with its
// points' derivatives kept from step to step, and fits it without them,
// runs: its force pass forms them again, and its results are those of the
// same block with room to spare, to the bit. (A metal of a flow-stress
// curve: elastic and Johnson-Cook blocks step batch by batch and keep none.)
TEST_F(SizeRefusal, BlockThatFitsOnlyWithItsDerivativesFormedRunsToTheSameResults) {
  std::ofstream(dir_ / "deck.k") << "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-6\n*OUTPUT\n1.0, 0, 1.0\n*COMPONENT_BOX\n1, 1, 50, 50, 40\n"
                                    "0, 0, 0, 0.5, 0.5, 0.4\n*MAT_METAL\n1, 8960, 117e9, 0.355\n3, 0, 0, 0, 0, 0, 0, 0\n"
                                    "*CURVE\n3\n0, 65e6\n0.1, 100e6\n1, 300e6\n*PART\n1, 1\n"
                                    "*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.25, 0.25, 0.2, 100.0, 0.0, 0.0\n"
                                    "*END\n";
  auto run = [&](const char* out, unsigned long long limit, bool data) {
    fs::remove_all(dir_ / out);
    fs::create_directories(dir_ / out);
    return run_measured(dir_, {"-i", "deck.k", "-o", out}, nullptr, limit, data);
  };
  // The memory the block would take with its derivatives kept, from its
  // refusal under a small data limit (in megabytes or gigabytes).
  const Measured small = run("small", 600ull << 20, true);
  ASSERT_EQ(small.status, 1) << small.out;
  const bool giga = small.out.find(" GB at set-up and its first frame") != std::string::npos;
  const std::string tag = giga ? " GB at set-up and its first frame" : " MB at set-up and its first frame";
  const size_t at = small.out.find(tag);
  ASSERT_NE(at, std::string::npos) << small.out;
  const size_t from = small.out.find_last_of(' ', at - 1) + 1;
  const double kept = std::stod(small.out.substr(from, at - from)) * (giga ? 1e9 : 1e6);
  // Without them the estimate is some 60 MB less (of 1e5 hexahedra): a limit
  // 30 MB under the estimate with them lies between the two.
  const unsigned long long limit = static_cast<unsigned long long>(kept - 30e6);
  const Measured tight = run("tight", limit, true);
  EXPECT_EQ(tight.status, 0) << "under a data limit of " << limit << " bytes\n" << tight.out;
  EXPECT_NE(tight.out.find(" Normal termination"), std::string::npos) << tight.out;
  const Measured roomy = run("roomy", 4ull << 30, false);
  ASSERT_EQ(roomy.status, 0) << roomy.out;
  for (const char* file : {"korvane_0001.zel", "energy.out", "part.out"}) {
    const std::string a = read_file_text((dir_ / "tight" / file).string());
    const std::string b = read_file_text((dir_ / "roomy" / file).string());
    EXPECT_FALSE(a.empty()) << file;
    EXPECT_TRUE(a == b) << file << " differs between the run under the limit and the one with room";
  }
}

// The head of a deck of one step with a frame at the start and the end.
const char* const kOneStep = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*OUTPUT\n1.0, 0, 1.0\n";
const char* const kSteelAndMotion =
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n"
    "0.1, 0.1, 0.1, 100.0, 0.0, 0.0\n";

// A block of nx x ny x nz cubes of 10 mm written out as cards: each cube six
// linear tetrahedra round its diagonal, or two linear prisms side by side
// (a mesh of either kind conforms from cube to cube), or one hexahedron.
enum class Cut { kTetrahedra, kPrisms, kHexahedra };
std::string solid_block(Cut cut, int nx, int ny, int nz) {
  auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  std::string d = "*NODE\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        d += std::to_string(id(i, j, k)) + ", " + std::to_string(0.01 * i) + ", " + std::to_string(0.01 * j) + ", " +
             std::to_string(0.01 * k) + "\n";
  using Corner = std::array<int, 3>;
  // The tetrahedra: corner 0, then one, two and all three axes stepped, in
  // each order of the axes; the two middle corners swapped where that keeps
  // the volume positive.
  std::vector<std::array<Corner, 4>> tets;
  std::array<int, 3> axes{0, 1, 2};
  do {
    Corner b{0, 0, 0};
    b[static_cast<size_t>(axes[0])] = 1;
    Corner c = b;
    c[static_cast<size_t>(axes[1])] = 1;
    std::array<Corner, 4> t{Corner{0, 0, 0}, b, c, Corner{1, 1, 1}};
    const int det = b[0] * (c[1] - c[2]) - b[1] * (c[0] - c[2]) + b[2] * (c[0] - c[1]);
    if (det < 0) std::swap(t[1], t[2]);
    tets.push_back(t);
  } while (std::next_permutation(axes.begin(), axes.end()));
  d += cut == Cut::kTetrahedra ? "*ELEMENT_LTET\n" : cut == Cut::kPrisms ? "*ELEMENT_LPRISM\n" : "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        auto n = [&](const Corner& c) { return std::to_string(id(i + c[0], j + c[1], k + c[2])); };
        if (cut == Cut::kTetrahedra) {
          for (const auto& t : tets)
            d += std::to_string(++e) + ", 1, " + n(t[0]) + ", " + n(t[1]) + ", " + n(t[2]) + ", " + n(t[3]) + "\n";
        } else if (cut == Cut::kPrisms) {
          // Triangles A, B, C of the cube's bottom, in the prism's order
          // A and B at the bottom, B and A at the top, C at the bottom and top.
          for (const Corner& b : {Corner{1, 1, 0}, Corner{0, 1, 0}}) {
            const Corner a{0, 0, 0}, c = b[0] == 1 ? Corner{1, 0, 0} : Corner{1, 1, 0};
            const Corner bt{b[0], b[1], 1}, at{0, 0, 1}, ct{c[0], c[1], 1};
            d += std::to_string(++e) + ", 1, " + n(a) + ", " + n(b) + ", " + n(bt) + ", " + n(at) + ", " + n(c) + ", " +
                 n(ct) + "\n";
          }
        } else {
          d += std::to_string(++e) + ", 1";
          for (const Corner& c : {Corner{0, 0, 0}, Corner{1, 0, 0}, Corner{1, 1, 0}, Corner{0, 1, 0}, Corner{0, 0, 1},
                                  Corner{1, 0, 1}, Corner{1, 1, 1}, Corner{0, 1, 1}})
            d += ", " + n(c);
          d += "\n";
        }
      }
  return d;
}

// A square plate of n x n cells of 10 mm, each one quadrilateral shell or
// two triangles (a triangle repeats its third node as its fourth).
std::string shell_plate(int n, bool triangles) {
  auto id = [&](int i, int j) { return std::to_string(1 + i + (n + 1) * j); };
  std::string d = "*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      d += id(i, j) + ", " + std::to_string(0.01 * i) + ", " + std::to_string(0.01 * j) + ", 0\n";
  d += "*ELEMENT_SHELL\n";
  int e = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::string a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), q = id(i, j + 1);
      if (triangles) {
        d += std::to_string(++e) + ", 1, " + a + ", " + b + ", " + c + ", " + c + "\n";
        d += std::to_string(++e) + ", 1, " + a + ", " + c + ", " + q + ", " + q + "\n";
      } else {
        d += std::to_string(++e) + ", 1, " + a + ", " + b + ", " + c + ", " + q + "\n";
      }
    }
  return d + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1, 0, 0.002\n";
}

// The memory a model is estimated to take at its set-up and first frame (from
// its refusal under a small address space) is at or just above what the
// run's peak resident size turns out to be, on both paths, for solids and
// shells, with and without contact: never below it, and not so far above
// that a model that fits is refused.
TEST_F(SizeRefusal, EstimateOfTheSetUpAndFirstFrameIsJustAboveThePeak) {
  const std::string block =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*OUTPUT\n1.0, 0, 1.0\n*COMPONENT_BOX\n1, 1, 50, 50, 40\n0, 0, 0, 0.5, 0.5, "
      "0.4\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, "
      "100\n0.25, 0.25, 0.2, 100.0, 0.0, 0.0\n";
  constexpr int n = 200;
  std::string plate = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*OUTPUT\n1.0, 0, 1.0\n*NODE\n";
  auto id = [&](int i, int j) { return 1 + i + (n + 1) * j; };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      plate += std::to_string(id(i, j)) + ", " + std::to_string(0.01 * i) + ", " + std::to_string(0.01 * j) + ", 0\n";
  plate += "*ELEMENT_SHELL\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      plate += std::to_string(1 + i + n * j) + ", 1, " + std::to_string(id(i, j)) + ", " + std::to_string(id(i + 1, j)) +
               ", " + std::to_string(id(i + 1, j + 1)) + ", " + std::to_string(id(i, j + 1)) + "\n";
  plate += "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1, 0, 0.002\n";
  // The part in contact with itself: a block, whose contact grows with its
  // elements, and a slab two elements thick of as many, whose contact faces
  // are nearly eight times the block's.
  const std::string self_contact = "*CONTACT\n1, 0, 0\nP, 1, P, 1, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n";
  const std::string block_in_contact = block + self_contact;
  const std::string slab_in_contact =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*OUTPUT\n1.0, 0, 1.0\n*COMPONENT_BOX\n1, 1, 200, 250, 2\n0, 0, 0, 2.0, 2.5, "
      "0.02\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, "
      "100\n1.0, 1.25, 0.01, 100.0, 0.0, 0.0\n" +
      self_contact;
  // The other families, alone and in contact with themselves: blocks of
  // about 1e5 elements cut from cubes, slabs two cubes thick (one for the
  // prisms, whose faces are then nearly all exterior triangles), their
  // quadratic and cubic kin by an order change, plates of triangles and
  // quadrilaterals.
  auto of = [&](const std::string& mesh, bool contact, int order = 1) {
    return std::string(kOneStep) + (order > 1 ? "*CHANGE_P-ORDER\nP, 1, " + std::to_string(order) + ", 0\n" : "") +
           mesh + kSteelAndMotion + (contact ? self_contact : "");
  };
  const std::string tetrahedra = of(solid_block(Cut::kTetrahedra, 26, 26, 25), false);
  const std::string tetrahedra_in_contact = of(solid_block(Cut::kTetrahedra, 26, 26, 25), true);
  const std::string tetrahedra_slab_in_contact = of(solid_block(Cut::kTetrahedra, 100, 84, 2), true);
  const std::string quadratic_tetrahedra_slab = of(solid_block(Cut::kTetrahedra, 100, 84, 2), true, 2);
  const std::string prisms = of(solid_block(Cut::kPrisms, 40, 40, 31), false);
  const std::string prisms_slab_in_contact = of(solid_block(Cut::kPrisms, 200, 250, 1), true);
  const std::string quadratic_prisms = of(solid_block(Cut::kPrisms, 40, 40, 31), false, 2);
  const std::string quadratic_hexahedra_in_contact = of(solid_block(Cut::kHexahedra, 40, 40, 31), true, 2);
  const std::string cubic_tetrahedra_slab = of(solid_block(Cut::kTetrahedra, 50, 42, 2), true, 3);
  const std::string triangles = std::string(kOneStep) + shell_plate(224, true);
  const std::string triangles_in_contact = triangles + self_contact;
  const std::string plate_in_contact = plate + self_contact;
  const struct {
    const char* what;
    const std::string& deck;
    Way way;
  } models[] = {
      {"1e5 hexahedra", block, kCpuPath},
      {"1e5 hexahedra", block, kGpuPath},
      {"4e4 quadrilateral shells", plate, kCpuPath},
      {"4e4 quadrilateral shells", plate, kGpuPath},
      {"1e5 hexahedra in contact with themselves", block_in_contact, kCpuPath},
      {"1e5 hexahedra in contact with themselves", block_in_contact, kGpuPath},
      {"1e5 hexahedra of a slab in contact with itself", slab_in_contact, kCpuPath},
      {"1e5 hexahedra of a slab in contact with itself", slab_in_contact, kGpuPath},
      {"1e5 linear tetrahedra", tetrahedra, kCpuPath},
      {"1e5 linear tetrahedra", tetrahedra, kGpuPath},
      {"1e5 linear tetrahedra in contact with themselves", tetrahedra_in_contact, kCpuPath},
      {"1e5 linear tetrahedra of a slab in contact with itself", tetrahedra_slab_in_contact, kCpuPath},
      {"1e5 linear tetrahedra of a slab in contact with itself", tetrahedra_slab_in_contact, kGpuPath},
      {"1e5 quadratic tetrahedra of a slab (an order change) in contact with itself", quadratic_tetrahedra_slab,
       kCpuPath},
      {"2.5e4 cubic tetrahedra of a slab (an order change) in contact with itself", cubic_tetrahedra_slab, kCpuPath},
      {"1e5 linear prisms", prisms, kCpuPath},
      {"1e5 linear prisms", prisms, kGpuPath},
      {"1e5 linear prisms of a slab in contact with itself", prisms_slab_in_contact, kCpuPath},
      {"1e5 quadratic prisms (an order change)", quadratic_prisms, kCpuPath},
      {"5e4 quadratic hexahedra (an order change) in contact with themselves", quadratic_hexahedra_in_contact,
       kCpuPath},
      {"1e5 triangular shells", triangles, kCpuPath},
      {"1e5 triangular shells", triangles, kGpuPath},
      {"1e5 triangular shells in contact with themselves", triangles_in_contact, kCpuPath},
      {"1e5 triangular shells in contact with themselves", triangles_in_contact, kGpuPath},
      {"4e4 quadrilateral shells in contact with themselves", plate_in_contact, kCpuPath},
      {"4e4 quadrilateral shells in contact with themselves", plate_in_contact, kGpuPath},
  };
  for (const auto& model : models) {
    SCOPED_TRACE(std::string(model.what) + ", " + model.way.what);
    std::ofstream(dir_ / "deck.k") << model.deck << "*END\n";
    const Measured refused = run_deck(model.way.options, model.way.emulation, 300ull << 20);
    ASSERT_EQ(refused.status, 1) << refused.out;
    const size_t at = refused.out.find(" at set-up and its first frame");
    ASSERT_NE(at, std::string::npos) << refused.out;
    // "about 845 MB" or "about 1.52 GB".
    const size_t unit = refused.out.find_last_of(' ', at - 1);
    const size_t from = refused.out.find_last_of(' ', unit - 1) + 1;
    const double scale = refused.out.compare(unit + 1, 2, "GB") == 0 ? 1e9 : 1e6;
    const double estimate = std::stod(refused.out.substr(from, unit - from)) * scale;
    const Measured ran = run_deck(model.way.options, model.way.emulation, 4ull << 30);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const double peak = 1024.0 * static_cast<double>(ran.peak_kb);
    EXPECT_GE(estimate, peak) << "estimate " << estimate / 1e6 << " MB below the peak " << peak / 1e6 << " MB";
    EXPECT_LE(estimate, 1.10 * peak) << "estimate " << estimate / 1e6 << " MB, peak " << peak / 1e6 << " MB: "
                                     << estimate / peak << " times it";
  }
}

// A deck of a plate's nodes alone, (n + 1)^2 of them.
std::string plate_nodes(int n) {
  std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      deck += std::to_string(1 + i + (n + 1) * j) + ", " + std::to_string(0.01 * i) + ", " +
              std::to_string(0.01 * j) + ", 0\n";
  return deck + "*END\n";
}

// Half a million nodes and nothing else under an address-space limit, where
// the store's heaps move whole when they grow: the set-up stops at the model
// that has nothing a step moves. Before, the node constraint tables of the
// first element-properties pass were written through positions taken before
// a growth that moved the heap, and the run died with a segmentation fault.
TEST_F(SizeRefusal, NodesAloneUnderAnAddressSpaceLimitStopWithTheirMessage) {
  std::ofstream(dir_ / "deck.k") << plate_nodes(700);
  const Measured m = run_deck({}, nullptr, 2ull << 30);
  EXPECT_EQ(m.status, 1) << m.out;
  EXPECT_NE(m.out.find("The model has nothing a step moves"), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("nodes 491401, none with mass"), std::string::npos) << m.out;
  // Under a limit the estimate refuses, the nodes' own command and line are
  // named (the last node's line): the deck has no element command to name.
  const Measured refused = run_deck({}, nullptr, 700ull << 20);
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("Error in command *NODE at line 491406,"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("the model would hold 491401 nodes and 0 elements"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("ELEMENT"), std::string::npos) << refused.out;
}

// A deck whose reading the address-space limit cuts off stops with the size
// asked and what the run was doing, wherever the cut falls: the report of a
// shortage has room of its own, and never ends in the bare line of a report
// that found no memory either. The limits run below the one at which the
// deck is read whole.
TEST_F(SizeRefusal, ADeckCutOffWhileItIsReadNamesTheSizeAskedWhereverTheCutFalls) {
  std::ofstream(dir_ / "deck.k") << plate_nodes(700);
  auto read_whole = [&](unsigned long long mib) {
    const std::string out = run_deck({}, nullptr, mib << 20).out;
    return out.find("Failed to allocate") == std::string::npos && out.find(" Exit status:") != std::string::npos;
  };
  // The lowest limit (in MiB) at which the deck is read whole.
  unsigned long long low = 64, high = 1024;
  ASSERT_TRUE(read_whole(high));
  while (high - low > 2) {
    const unsigned long long mid = (low + high) / 2;
    (read_whole(mid) ? high : low) = mid;
  }
  int cut = 0;
  for (unsigned long long mib = high - 1; mib + 120 > high && mib > 64; mib -= 3) {
    const Measured m = run_deck({}, nullptr, mib << 20);
    EXPECT_NE(m.status, 0) << "under " << mib << " MiB\n" << m.out;
    const size_t at = m.out.find("Failed to allocate CPU memory\n");
    if (at == std::string::npos) continue;
    ++cut;
    const size_t end = m.out.find('\n', at + 30);
    const std::string asked = m.out.substr(at + 30, end == std::string::npos ? std::string::npos : end - at - 30);
    EXPECT_NE(asked.find(" for "), std::string::npos) << "under " << mib << " MiB the report names no size:\n" << m.out;
    EXPECT_NE(m.out.find("the store holds"), std::string::npos) << "under " << mib << " MiB\n" << m.out;
  }
  EXPECT_GE(cut, 10) << "the limits below " << high << " MiB cut the reading off only " << cut << " times";
}

}  // namespace
