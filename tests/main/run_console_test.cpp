// What a run tells its user on the console, and what --compress does to the
// result files.
#include <gtest/gtest.h>
#include <lz4.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "run_binary.h"

namespace fs = std::filesystem;

namespace {

struct ConsoleCase {
  const char* name;
  const char* deck;     // in tests/decks/health
  const char* options;  // further command-line options
  const char* present;  // text the console shows; empty: none
  const char* absent;   // text it never shows; empty: none
};

const ConsoleCase kConsoleCases[] = {
    // A log is no terminal: progress and estimate lines are lines of their
    // own, never overwritten through a carriage return.
    {"NoCarriageReturnInALog", "thin_bar_06.k", "", "Finished", "\r"},
    // A step scale factor above 1 is said where the user looks.
    {"StepScaleAboveOneOnTheConsole", "scale_5.k", "", " Attention: time step scale factor 5 is above 1", ""},
    {"StepScaleOfOneSaysNothing", "thin_bar_06.k", "", "", "time step scale factor"},
};

class RunConsole : public testing::TestWithParam<ConsoleCase> {};

TEST_P(RunConsole, ShowsWhatTheUserNeeds) {
  const ConsoleCase& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvane_console_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const RunResult r = run_korvane(std::string(c.options) + " -i " + KORVANE_TEST_DECKS + "/health/" + c.deck + " -o out",
                                  dir.string());
  const std::string console = r.out + r.err;
  if (c.present[0] != '\0') {
    EXPECT_NE(console.find(c.present), std::string::npos) << c.present << "\n" << console;
  }
  if (c.absent[0] != '\0') {
    EXPECT_EQ(console.find(c.absent), std::string::npos) << console;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunConsole, testing::ValuesIn(kConsoleCases),
                         [](const testing::TestParamInfo<ConsoleCase>& i) { return std::string(i.param.name); });

std::int32_t word_at(const std::string& s, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

bool has_header(const std::string& file) { return file.compare(0, 4, "ZLDB") == 0; }

// The chunks of a compressed result file written out plain again (after the
// 20-byte header of the init file; frame files are chunks only): a chunk of
// more than its 12 head bytes holds the head, the raw size and one LZ4 block;
// a shorter one is plain.
std::string plain_chunks(const std::string& file, std::string& error) {
  const std::size_t header = has_header(file) ? 20 : 0;
  std::string out = file.substr(0, header);
  std::size_t at = header;
  while (at + 4 <= file.size()) {
    const std::int32_t length = word_at(file, at);
    if (length < 4 || at + 4 + static_cast<std::size_t>(length - 4) > file.size()) {
      error = "chunk at byte " + std::to_string(at) + " runs past the end";
      return out;
    }
    if (length <= 16) {
      out += file.substr(at, static_cast<std::size_t>(length));
    } else {
      const std::int32_t raw = word_at(file, at + 16);
      std::string plain(static_cast<std::size_t>(raw), '\0');
      const int got = LZ4_decompress_safe(file.data() + at + 20, plain.data(), length - 20, raw);
      if (got != raw) {
        error = "chunk at byte " + std::to_string(at) + " does not decompress";
        return out;
      }
      const std::int32_t plain_length = 12 + raw + 4;
      out.append(reinterpret_cast<const char*>(&plain_length), 4);
      out += file.substr(at + 4, 12);
      out += plain;
    }
    at += 4 + static_cast<std::size_t>(length - 4);
  }
  return out;
}

// --compress writes every chunk of the result files as an LZ4 block: the
// files differ from a plain run's, say so in their header, and give back the
// plain run's bytes when their chunks are decompressed.
TEST(RunConsole, CompressWritesCompressedResultFiles) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_compress_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const std::string deck = std::string(KORVANE_TEST_DECKS) + "/health/thin_bar_06.k";
  for (const char* folder : {"plain", "packed"}) {
    fs::create_directories(dir / folder);
    const RunResult r = run_korvane((std::string(folder) == "packed" ? "--compress " : "") + std::string("-i ") + deck +
                                        " -o " + folder,
                                    dir.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir / "plain")) {
    if (e.path().extension() != ".zel") continue;
    const std::string name = e.path().filename().string();
    const std::string plain = read_file_text(e.path().string());
    const std::string packed = read_file_text((dir / "packed" / name).string());
    ASSERT_GE(packed.size(), 20u) << name;
    EXPECT_NE(packed, plain) << name << " was written plain";
    EXPECT_LT(packed.size(), plain.size()) << name;
    if (has_header(plain)) {
      EXPECT_EQ(word_at(packed, 12) & 1, 1) << name << ": header flag of compressed chunks";
      EXPECT_EQ(word_at(plain, 12) & 1, 0) << name;
    }
    std::string error;
    std::string unpacked = plain_chunks(packed, error);
    EXPECT_TRUE(error.empty()) << name << ": " << error;
    // Header flags and the time stamp of the header differ.
    if (has_header(plain) && unpacked.size() >= 20) unpacked.replace(12, 8, plain.substr(12, 8));
    // So does the wall-clock date of the run, when the two runs straddle a
    // second: take the plain run's date where both dates have one length.
    const std::string date = "Simulation Date";
    const std::size_t at = plain.find(date);
    if (at != std::string::npos && at >= 4 && unpacked.compare(at, date.size(), date) == 0 &&
        word_at(plain, at - 4) == word_at(unpacked, at - 4)) {
      const std::size_t value = static_cast<std::size_t>(word_at(plain, at - 4));
      unpacked.replace(at + date.size(), value, plain.substr(at + date.size(), value));
    }
    EXPECT_EQ(unpacked.size(), plain.size()) << name;
    EXPECT_TRUE(unpacked == plain) << name << ": decompressed chunks differ from the plain run's";
    ++compared;
  }
  EXPECT_GE(compared, 2) << "korvane.zel and at least one frame file";
  fs::remove_all(dir);
}

}  // namespace
