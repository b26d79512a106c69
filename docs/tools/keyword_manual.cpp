// Writes the field tables of the keyword manual anew from the keyword
// catalogue and its field table:
//
//   keyword_manual [--check] <folder of the manual's files>
//
// Every *.md file of the folder has its field blocks rewritten in place;
// with --check nothing is written and the program says which files differ
// (status 1). Problems of the markers are listed either way (status 1).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "docs/tools/manual_tables.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  bool check = false;
  std::string folder;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--check") check = true;
    else folder = a;
  }
  if (folder.empty() || !fs::is_directory(folder)) {
    std::cerr << "usage: keyword_manual [--check] <folder of the manual's files>\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == ".md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> problems;
  int differing = 0;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string fresh = manual::refresh(text, p.filename().string(), problems);
    if (fresh == text) continue;
    ++differing;
    if (check) {
      std::cout << p.string() << ": field tables out of date\n";
      continue;
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << fresh;
    std::cout << "wrote " << p.string() << "\n";
  }
  for (const std::string& s : problems) std::cerr << s << "\n";
  return problems.empty() && !(check && differing > 0) ? 0 : 1;
}
