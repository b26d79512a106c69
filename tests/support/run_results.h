#pragma once
// The result files two runs of one deck must agree on bit for bit.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/deck_run.h"

// Text without the last column of each line (dt.out ends with the wall clock).
inline std::string without_last_column(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    const size_t end = line.find_last_not_of(' ');
    const size_t cut = end == std::string::npos ? 0 : line.find_last_of(' ', end);
    out += (line.rfind("#", 0) == 0 || cut == std::string::npos ? line : line.substr(0, cut)) + "\n";
  }
  return out;
}

// Text series and result frames of a folder by name (the frame index holds
// the date of the run; dt.out without its clock column).
inline std::map<std::string, std::string> run_results(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if ((ext != ".out" && ext != ".zel") || name == "korvane.zel") continue;
    std::string text = read_file_text(e.path().string());
    if (name == "dt.out") text = without_last_column(text);
    files[name] = text;
  }
  return files;
}
