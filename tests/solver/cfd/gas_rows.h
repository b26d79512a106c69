#pragma once
// Rows of a text series for the gas grid tests: every line that is neither
// empty nor a comment, read as numbers up to the first field that is not one.
#include <sstream>
#include <string>
#include <vector>

namespace gas_rows {

inline std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::vector<double> row;
    double v;
    while (l >> v) row.push_back(v);
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

}  // namespace gas_rows
