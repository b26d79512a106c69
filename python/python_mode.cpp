/*
 * Turns text from the environment or from the caller into a scripting mode number, with both entry
 * points sharing the same trimming and name lookup and falling back to 1.
 */
#include "python/python_mode.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string trimmed_lower(std::string s) {
  const char* ws = " \t\r\n\f\v";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return std::string();
  s = s.substr(a, s.find_last_not_of(ws) - a + 1);
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t mode_of(const std::string& t) {
  if (t == "disabled") return 0;
  if (t == "sandboxed") return 1;
  if (t == "unrestricted") return 2;
  return -1;
}

}  // namespace

extern "C" void python_mode_default_(int32_t& mode) {
  mode = 1;
  const char* env = std::getenv("KORVANE_PYTHON_MODE");
  if (!env) return;
  const std::string t = trimmed_lower(env);
  // Digits count only here: python_mode_parse_ looks up names alone, so "2" gives valid 0 there.
  if (t == "0" || t == "1" || t == "2") {
    mode = t[0] - '0';
    return;
  }
  const int32_t m = mode_of(t);
  if (m >= 0) mode = m;
}

extern "C" void python_mode_parse_(const char* text, int32_t length, int32_t& mode, int32_t& valid) {
  std::string s = text && length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
  const std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  const int32_t m = mode_of(trimmed_lower(s));
  valid = m >= 0 ? 1 : 0;
  mode = m >= 0 ? m : 1;
}
