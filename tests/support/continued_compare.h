#pragma once
// A run continued from its first dump against the uninterrupted run: the
// files the continued run holds in its output folder (restored from the
// result archive or written after the dump) that are text series, result
// frames or binary series must be the uninterrupted run's, byte for byte;
// dt.out (it shows the clock) is left out.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace continued_compare {

inline bool compared_file(const std::string& n) {
  auto ends = [&](const char* e) {
    const std::string s = e;
    return n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
  };
  return (ends(".out") && n != "dt.out") || ends(".zel") || ends(".bout");
}

// Names of the compared files of `cont` that differ from (or are missing
// in) `whole`; `compared` counts the files compared and `frames` the result
// frames among them.
inline std::vector<std::string> differences(const std::filesystem::path& whole, const std::filesystem::path& cont,
                                            int& compared, int& frames) {
  std::vector<std::string> out;
  compared = frames = 0;
  for (const auto& e : std::filesystem::directory_iterator(cont)) {
    const std::string n = e.path().filename().string();
    if (!compared_file(n)) continue;
    ++compared;
    if (n.starts_with("korvane_0")) ++frames;
    if (!std::filesystem::exists(whole / n))
      out.push_back(n + " (not in the uninterrupted run)");
    else if (read_file_text((whole / n).string()) != read_file_text(e.path().string()))
      out.push_back(n);
  }
  return out;
}

// Copies dump 1 and its result archive from `whole` into a fresh folder
// `cont` and continues from it with the continuation deck `deck` (a path
// relative to `cont`) and the further options.
inline RunResult continue_from_first_dump(const std::filesystem::path& whole, const std::filesystem::path& cont,
                                          const std::string& deck, const std::string& options) {
  std::filesystem::remove_all(cont);
  std::filesystem::create_directories(cont);
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"})
    if (std::filesystem::exists(whole / f)) std::filesystem::copy_file(whole / f, cont / f);
  return run_korvane(options + " -i " + deck + " -d korvane_database01.bin -o .", cont.string());
}

}  // namespace continued_compare
