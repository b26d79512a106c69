#pragma once
// Classification of single keyword deck lines. Stateless.
#include <string>
#include <vector>

namespace input_parser {

class LineProcessor {
 public:
  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  }
  static std::string trimStart(const std::string& s);
  static std::string trimEnd(const std::string& s);
  static std::string trim(const std::string& s);
  static std::string removeComment(const std::string& line);
  static bool isBlockCommentStart(char c) { return c == '{'; }
  static bool isBlockCommentEnd(char c) { return c == '}'; }
  static bool isInlineComment(char c) { return c == '#' || c == '$'; }
  static bool isControlFlow(char c) { return c == '~'; }
  static bool isCommand(char c) { return c == '*'; }
  static char getFirstChar(const std::string& s) { return s.empty() ? '\0' : s.front(); }
  static char getLastChar(const std::string& s) { return s.empty() ? '\0' : s.back(); }
  static bool isEmptyLine(const std::string& s) { return trim(s).empty(); }
  static bool shouldSkipLine(const std::string& line, bool inBlockComment);
  static std::string processLine(const std::string& line, const std::string& defaultLine);
  static bool isEndOfCommand(const std::vector<std::string>& lines, int start);
  // Whether the lines from start hold no data line before the next command
  // or control line (or their end): only blank lines, comments and block
  // comments, read as the line loop reads them. The index of the line that
  // decides (the number of lines at their end) goes to decisive.
  static bool noDataFollows(const std::vector<std::string>& lines, int start, int* decisive = nullptr);
  static int rollBackLineNumber(const std::vector<std::string>& lines, int position);
  static void lowerFirstToken(std::string& line);
  static std::string toUpper(const std::string& s);
  static std::string toLower(const std::string& s);
};

}  // namespace input_parser
