// Result frames are formed in pieces on the output threads and written on a
// thread of their own while the run goes on, and the energy pass sums in
// pieces: the files are the bytes of the serial forms (KORVANE_SERIAL_OUTPUT=1,
// every piece in turn and each frame written before the output time ends),
// on the CPU path and on the GPU path with 1 and 8 workers, the value ranges
// the frame's writer forms from the written values among them. A frame that
// cannot be written (a file size limit stands in for a full disk) stops the
// run with its message, wherever the write is waited for.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

std::string deck_text() { return read_file_text(std::string(KORVANE_TEST_DECKS) + "/output/frames_two_blocks.k"); }

std::int32_t word_at(const std::string& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

struct Chunk {
  std::int32_t tag;
  std::string bytes;
};

// The chunks of a result file (after the init file's header).
std::vector<Chunk> chunks_of(const std::string& b) {
  std::vector<Chunk> out;
  std::size_t at = b.compare(0, 4, "ZLDB") == 0 ? 20 : 0;
  while (at + 12 <= b.size()) {
    const std::int32_t n = word_at(b, at);
    if (n < 12 || at + static_cast<std::size_t>(n) > b.size()) break;
    out.push_back({word_at(b, at + 4), b.substr(at, static_cast<std::size_t>(n))});
    at += static_cast<std::size_t>(n);
  }
  return out;
}

// The records of a store dump (a record longer than a subrecord spans several).
std::vector<std::string> records_of(const std::string& b) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    std::string record;
    while (true) {
      const std::int32_t lead = word_at(b, at);
      const std::size_t n = static_cast<std::size_t>(lead < 0 ? -lead : lead);
      record.append(b, at + 4, n);
      at += 8 + n;
      if (lead >= 0 || at + 8 > b.size()) break;
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Why two files of the same name from two runs of one deck differ, or empty
// when they hold the same results: the init file's time stamp and run date,
// the clock column of dt.out and the timer records of a dump are left out.
std::string difference(const std::string& name, const std::string& a, const std::string& b) {
  if (a == b) return {};
  if (name == "korvane.zel") {
    if (a.compare(0, 16, b, 0, 16) != 0) return "header";
    const auto ca = chunks_of(a), cb = chunks_of(b);
    if (ca.size() != cb.size()) return "chunk count";
    for (std::size_t k = 0; k < ca.size(); ++k)
      if (ca[k].bytes != cb[k].bytes && ca[k].tag != 1022) return "chunk " + std::to_string(k);
    return {};
  }
  if (name == "dt.out") {
    std::vector<std::string> la, lb;
    for (auto [text, lines] : {std::pair{&a, &la}, std::pair{&b, &lb}}) {
      std::size_t from = 0, to;
      while ((to = text->find('\n', from)) != std::string::npos) {
        lines->push_back(text->substr(from, to - from));
        from = to + 1;
      }
    }
    if (la.size() != lb.size()) return "line count";
    for (std::size_t k = 0; k < la.size(); ++k)
      if (la[k] != lb[k] && (la[k].size() < 13 || la[k].substr(0, la[k].size() - 13) != lb[k].substr(0, lb[k].size() - 13)))
        return "line " + std::to_string(k + 1);
    return {};
  }
  if (name.ends_with(".bin")) {
    const auto ra = records_of(a), rb = records_of(b);
    if (ra.size() != rb.size() || ra.size() < 555) return "record count";
    // The 50 timer records stand before the 500 records of the tables and
    // the five heaps.
    for (std::size_t k = 0; k < ra.size(); ++k)
      if (ra[k] != rb[k] && (k < ra.size() - 555 || k >= ra.size() - 505)) return "record " + std::to_string(k);
    return {};
  }
  return "differs";
}

// Files of two output folders that differ; the reports with dates and
// clocks (the run report, the GPU report, the packed folder) are left out.
std::vector<std::string> differences(const fs::path& first, const fs::path& second, int& compared) {
  std::vector<std::string> out;
  compared = 0;
  for (const auto& entry : fs::directory_iterator(first)) {
    const std::string name = entry.path().filename().string();
    if (name == "korvane.info" || name == "gpu.info" || name == "korvane.launcher" || name.ends_with(".dat")) continue;
    if (!fs::exists(second / name)) {
      out.push_back(name + ": only in " + first.string());
      continue;
    }
    ++compared;
    const std::string why = difference(name, read_file_text(entry.path().string()), read_file_text((second / name).string()));
    if (!why.empty()) out.push_back(name + ": " + why);
  }
  for (const auto& entry : fs::directory_iterator(second))
    if (!fs::exists(first / entry.path().filename())) out.push_back(entry.path().filename().string() + ": only in " + second.string());
  return out;
}

struct PathCase {
  const char* label;
  const char* emulation;  // null: the CPU path
};
constexpr PathCase kPaths[] = {{"CPU path", nullptr}, {"GPU path, 1 worker", "threads=1"}, {"GPU path, 8 workers", "threads=8"}};

class OutputThreadsRun : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_SERIAL_OUTPUT");
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }

  // Runs the deck on a path into folder `name` (serial forms or not).
  RunResult run_into(const std::string& name, const Route& route, const std::string& deck, const PathCase& path,
                     bool serial) {
    write("deck.k", deck);
    fs::remove_all(dir_ / name);
    fs::create_directories(dir_ / name);
    if (serial)
      setenv("KORVANE_SERIAL_OUTPUT", "1", 1);
    else
      unsetenv("KORVANE_SERIAL_OUTPUT");
    return run_korvane_path(std::string(route.option) + " -i deck.k -o " + name, dir_.string(), path.emulation);
  }
};

TEST_F(OutputThreadsRun, FramesSeriesAndDumpAreTheBytesOfTheSerialForms) {
  const std::string deck = deck_text();
  for (const Route& route : kRoutes)
    for (const PathCase& path : kPaths) {
      // The GPU path reads the same commands; one route is enough there.
      if (path.emulation != nullptr && route.option[0] != '\0') continue;
      SCOPED_TRACE(std::string(route.label) + ", " + path.label);
      const RunResult serial = run_into("serial", route, deck, path, true);
      ASSERT_EQ(serial.status, 0) << serial.out << serial.err;
      const RunResult threaded = run_into(path.emulation ? std::string("threaded_") + path.emulation : "threaded", route,
                                          deck, path, false);
      ASSERT_EQ(threaded.status, 0) << threaded.out << threaded.err;
      const fs::path mine = dir_ / (path.emulation ? std::string("threaded_") + path.emulation : "threaded");
      // Seven frames (every fifth step of 28 and the last), the series and the dump.
      for (const char* name : {"korvane_0006.zel", "energy.out", "part.out", "korvane_database01.bin"})
        EXPECT_TRUE(fs::exists(mine / name)) << name;
      int compared = 0;
      const auto bad = differences(dir_ / "serial", mine, compared);
      EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
      EXPECT_GE(compared, 12);
    }
  // The GPU path's frames, series and dump do not depend on its workers.
  int compared = 0;
  const auto bad = differences(dir_ / "threaded_threads=1", dir_ / "threaded_threads=8", compared);
  EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
  EXPECT_GE(compared, 12);
}

// The value ranges of the element chunks are formed from the written values
// by the frame's writer: over the parts of one family, past elements eroded
// in the first step and over the layers of quadrilateral and triangular
// shells they are those the frame takes as it forms each chunk.
TEST_F(OutputThreadsRun, RangesOfPartsErodedElementsAndShellLayersAreThoseOfTheSerialForms) {
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/output/frames_shells_eroded.k");
  for (const PathCase& path : {kPaths[0], kPaths[2]}) {
    SCOPED_TRACE(path.label);
    const RunResult serial = run_into("serial", kRoutes[0], deck, path, true);
    ASSERT_EQ(serial.status, 0) << serial.out << serial.err;
    EXPECT_NE(serial.out.find("Number of eroded elements:  64"), std::string::npos) << serial.out;
    const RunResult threaded = run_into("threaded", kRoutes[0], deck, path, false);
    ASSERT_EQ(threaded.status, 0) << threaded.out << threaded.err;
    for (const char* name : {"korvane_0006.zel", "energy.out", "korvane_database01.bin"})
      EXPECT_TRUE(fs::exists(dir_ / "threaded" / name)) << name;
    int compared = 0;
    const auto bad = differences(dir_ / "serial", dir_ / "threaded", compared);
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    EXPECT_GE(compared, 12);
  }
}

// The size of the file at `path`, or -1.
std::int64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// Runs with every file the run writes limited to `bytes` (writes beyond
// fail as on a full disk; the signal of the limit ignored).
template <class Run>
RunResult run_limited(std::int64_t bytes, const Run& run) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = before;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
  RunResult r = run();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  return r;
}

std::string frame_name(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  return name;
}

TEST_F(OutputThreadsRun, AFrameThatCannotBeWrittenStopsTheRunWithItsMessage) {
  const std::string deck = deck_text();
  // The files of a run that writes everything: seven frames, then the dump.
  ASSERT_EQ(run_into("whole", kRoutes[0], deck, kPaths[0], false).status, 0);
  const fs::path whole = dir_ / "whole";
  const std::int64_t state = size_of(whole / "korvane_0000.zel"), init = size_of(whole / "korvane.zel");
  const std::int64_t dump = size_of(whole / "korvane_database01.bin");
  ASSERT_TRUE(fs::exists(whole / "korvane_0006.zel"));
  ASSERT_LT(init, state);
  ASSERT_LT(state, dump);

  for (const PathCase& path : {kPaths[0], kPaths[2]}) {
    SCOPED_TRACE(path.label);
    const fs::path out = dir_ / "limited";
    {
      // The first state file does not fit: found when the next frame is
      // handed over, and nothing of it stays behind.
      const RunResult r = run_limited(init + 1, [&] { return run_into("limited", kRoutes[0], deck, path, false); });
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, "Error: A file of the result database could not be written");
      expect_in(r.out, "limited/korvane_0000.zel");
      expect_in(r.err, "Error: Unable to write data to disk.");
      expect_in(r.out, "Error termination");
      for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp") || name.starts_with("korvane_0")) << name;
      }
    }
    {
      // The frames fit and the dump does not: the dump waits for the frames,
      // which are all on disk, whole, when its own write fails.
      const RunResult r = run_limited(state + 1, [&] { return run_into("limited", kRoutes[0], deck, path, false); });
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, "Error: Can not write file");
      expect_in(r.out, "korvane_database01.bin");
      for (int k = 0; k <= 6; ++k) EXPECT_EQ(size_of(out / frame_name(k)), state) << frame_name(k);
      EXPECT_EQ(size_of(out / "korvane.zel"), init);
      EXPECT_FALSE(fs::exists(out / "korvane_database01.bin"));
    }
  }
}

}  // namespace
