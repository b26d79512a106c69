/*
 * Stateless helpers sort deck lines by their first or last character after trimming. Trimming and
 * comment removal return new strings, and the scans build on them: two look forward from an index
 * for what ends a command's data, one looks backward for the nearest line outside comments. Only
 * lowerFirstToken edits its argument.
 */
#include "input_parser/line_processor.h"

#include <cctype>

namespace input_parser {

std::string LineProcessor::trimStart(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return s.substr(i);
}

std::string LineProcessor::trimEnd(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && isSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string LineProcessor::trim(const std::string& s) { return trimStart(trimEnd(s)); }

// Cuts at the first '#', wherever it stands, then drops trailing blanks: "1, 2  # x" gives "1, 2".
// A '$' is left in place.
std::string LineProcessor::removeComment(const std::string& line) {
  size_t hash = line.find('#');
  size_t n = hash == std::string::npos ? line.size() : hash;
  while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) --n;
  return line.substr(0, n);
}

bool LineProcessor::shouldSkipLine(const std::string& line, bool inBlockComment) {
  if (isEmptyLine(line) || inBlockComment) return true;
  return isInlineComment(getFirstChar(trim(line)));
}

// The default replaces only a blank line and is returned as it stands; a line holding just a '#'
// comment yields an empty string instead.
std::string LineProcessor::processLine(const std::string& line, const std::string& defaultLine) {
  if (!trim(defaultLine).empty() && trim(line).empty()) return defaultLine;
  return removeComment(line);
}

// The first line with text left after comment removal decides. Running out of lines gives false,
// whereas noDataFollows gives true there.
bool LineProcessor::isEndOfCommand(const std::vector<std::string>& lines, int start) {
  for (size_t p = start < 0 ? 0 : static_cast<size_t>(start); p < lines.size(); ++p) {
    std::string c = removeComment(trim(lines[p]));
    if (c.empty()) continue;
    if (c[0] == '*') return true;
    if (c[0] == '~') {
      c = toLower(c);
      return c == "~end_scope" || c == "~end_secret" || c == "~end_conceal";
    }
    return false;
  }
  return false;
}

bool LineProcessor::noDataFollows(const std::vector<std::string>& lines, int start, int* decisive) {
  bool inBlockComment = false;
  size_t p = start < 0 ? 0 : static_cast<size_t>(start);
  for (; p < lines.size(); ++p) {
    const std::string t = trim(removeComment(lines[p]));
    if (t.empty()) continue;
    if (isBlockCommentStart(t.front())) {
      inBlockComment = true;
    } else if (isBlockCommentEnd(t.back())) {
      inBlockComment = false;
    } else if (!isInlineComment(t.front()) && !inBlockComment) {
      break;
    }
  }
  if (decisive) *decisive = static_cast<int>(p);
  if (p == lines.size()) return true;
  // The loop stopped on a line with text, so front() has a character to read.
  const std::string t = trim(lines[p]);
  return isCommand(t.front()) || isControlFlow(t.front());
}

int LineProcessor::rollBackLineNumber(const std::vector<std::string>& lines, int position) {
  if (position < 0) return 0;
  long i = position == 0 ? 0 : position - 1;
  if (i >= static_cast<long>(lines.size())) i = static_cast<long>(lines.size()) - 1;
  bool inside = false;
  while (i >= 0) {
    std::string t = trim(lines[static_cast<size_t>(i)]);
    if (!t.empty()) {
      // Walking upward meets a block comment's end first, so '}' enters the block and '{' leaves
      // it.
      if (t.back() == '}') inside = true;
      else if (t.front() == '{') inside = false;
      else if (t.front() != '#' && t.front() != '$' && !inside) return static_cast<int>(i);
    }
    --i;
  }
  return 0;
}

// Only a space ends the token, so a leading space leaves the line unchanged.
void LineProcessor::lowerFirstToken(std::string& line) {
  size_t end = line.find(' ');
  if (end == std::string::npos) end = line.size();
  for (size_t i = 0; i < end; ++i)
    line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
}

std::string LineProcessor::toUpper(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LineProcessor::toLower(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace input_parser
