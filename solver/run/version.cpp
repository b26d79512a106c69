/*
 * Builds blank-padded text fields for the engine version and build from the constants in the
 * header, and reads two facts about the machine from Linux: the executable path and the operating
 * system name.
 */
#include "solver/run/version.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Taking the smaller of the two lengths keeps width - n from wrapping below zero when the text is
// longer than the field.
void fill_field(const std::string& text, char* field, std::size_t width) {
  std::size_t n = std::min(text.size(), width);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

std::string left_aligned_20(int value) {
  std::string s = std::to_string(value);
  s.resize(20, ' ');
  return s;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

void get_engine_version(char* field, std::size_t width) {
  // Major and minor lose their padding so that each dot follows a digit; patch keeps its own, so
  // the text is 25 characters: "11.0.2" and 19 blanks.
  std::string text = trimmed(left_aligned_20(engine_version::major)) + "." +
                     trimmed(left_aligned_20(engine_version::minor)) + "." +
                     left_aligned_20(engine_version::patch);
  fill_field(text, field, width);
}

void get_engine_build_version(char* field, std::size_t width) {
  fill_field(left_aligned_20(engine_version::build), field, width);
}

extern "C" void get_os_info_(char* field, std::size_t width) {
  std::string info = getOperatingSystemInfo();
  std::memcpy(field, info.data(), std::min(info.size(), width));
}

std::string currentExecutablePath() {
  char buf[4096] = {};
  // readlink writes no terminator, so the returned length sets the string's end.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string getOperatingSystemInfo(const char* os_release_path) {
  std::string value;
  std::ifstream in(os_release_path);
  if (in) {
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      value = line.substr(12);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      break;
    }
  }
  // Without a usable PRETTY_NAME the kernel name and release stand in.
  if (!value.empty()) return value;
  struct utsname u;
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

std::string getOperatingSystemInfo() { return getOperatingSystemInfo("/etc/os-release"); }
