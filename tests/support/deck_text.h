#pragma once
// Reading deck text line by line in the tests that take decks apart: the
// lines of a text, the keyword a line opens and the lines a deck reader
// passes over.

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace deck_text {

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The lines of a text, each without its line end (a carriage return too).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// The keyword a line opens, in capitals without its '*' ("" when the line
// opens none).
inline std::string keyword_of(const std::string& line) {
  if (line.empty() || line[0] != '*') return {};
  std::string w = line.substr(1);
  w = w.substr(0, w.find_first_of(" ,\t\r"));
  return upper(w);
}

// A blank line or a comment.
inline bool ignorable(const std::string& l) {
  const size_t a = l.find_first_not_of(" \t\r");
  return a == std::string::npos || l[a] == '#' || l[a] == '$';
}

}  // namespace deck_text
