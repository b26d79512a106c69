#pragma once
// End-to-end runs of one deck on both deck routes: a fresh folder per test,
// the deck written into it as deck.k and run into a fresh output folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/main/run_binary.h"

// A deck route: its command-line option and its name in failure messages.
struct Route {
  const char* option;
  const char* label;
};
inline constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

// A unit hexahedron of steel (part 1, material 1) in SI units with the end
// time and without *END: node 3 is on line 8, the density on line 17 and the
// part on line 19.
inline constexpr const char* kUnitSteelHex =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";

inline void expect_in(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\n---\n" << text;
}

// The line (from 1) of a deck's text on which `text` begins (its first
// occurrence).
inline int deck_line_of(const std::string& deck, const std::string& text) {
  const std::size_t at = deck.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  int line = 1;
  for (std::size_t k = 0; k < at && k < deck.size(); ++k) line += deck[k] == '\n' ? 1 : 0;
  return line;
}

class DeckRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // One flat folder per test (parameterised names carry slashes), so that
    // the tear-down removes all of it.
    std::string name = std::string("korvane_deck_") + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" +
                       info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) const {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  // Writes deck.k and runs it on the route into a fresh folder out, with
  // the program given (a copy of korvane, say) or korvane itself.
  // Further options (say "--gpu 0") follow the route's.
  RunResult run_deck(const Route& route, const std::string& deck, const std::string& program = "",
                     const std::string& options = "") const {
    write("deck.k", deck);
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    const std::string args = std::string(route.option) + " " + options + " -i deck.k -o out";
    return program.empty() ? run_korvane(args, dir_.string()) : run_korvane_program(program, args, dir_.string());
  }

  // A file the last run wrote into its output folder.
  std::string out_file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }

  // The last run took a value in a field no model reads: it ended with
  // status 0 and warned of it at `line` and `field` of deck.k.
  void expect_unused_field_taken(const RunResult& r, int line, int field) const {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string messages = out_file("korvane.err");
    EXPECT_TRUE(unused_field_warned(r.out + r.err, messages, line, field))
        << "no warning at line " << line << ", field " << field << "\n" << r.out << r.err << messages;
    EXPECT_EQ(unused_field_warnings(r.out + r.err, messages), 1) << r.out << r.err << messages;
  }

  std::filesystem::path dir_;
};
