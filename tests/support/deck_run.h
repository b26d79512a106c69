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

inline void expect_in(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\n---\n" << text;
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

  std::filesystem::path dir_;
};
