/*
 * Brings deck text to fixed columns: input is first cut or blank-filled to 80 or 160 characters,
 * so the scans that follow work on a known width.
 */
#include <string>
#include <string_view>

#include "solver/restart/restart.h"

namespace restart {

namespace {

std::string padded(std::string_view s, std::size_t n) {
  std::string b(s.substr(0, std::min(s.size(), n)));
  b.resize(n, ' ');
  return b;
}

}  // namespace

std::string short_line(std::string_view buffer) {
  const std::string b = padded(buffer, 80);
  const std::size_t end = b.find_last_not_of(' ');
  if (end == std::string::npos) return {};
  // Leading blanks move to the end: "  ab" becomes "ab  ".
  const std::size_t lead = b.find_first_not_of(' ');
  return b.substr(lead, end + 1 - lead) + std::string(lead, ' ');
}

std::string long_line(std::string_view buffer) {
  const std::string b = padded(buffer, 160);
  const std::size_t end = b.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : b.substr(0, end + 1);
}

std::string compress_restart_line(std::string_view line) {
  const std::string copy = padded(line, 160);
  std::string out;
  bool blank = true;
  for (char c : copy) {
    if (c != ' ') {
      out += c;
      blank = false;
    } else if (!blank) {
      out += ", ";
      blank = true;
    }
  }
  // Blanks after the last word add a comma too: "a b" gives "a, b, ", and this turns it into "a,
  // b" before padding.
  const std::size_t comma = out.rfind(',');
  if (comma != std::string::npos) out[comma] = ' ';
  return padded(out, 160);
}

}  // namespace restart
