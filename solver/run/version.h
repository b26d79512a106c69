#pragma once

#include <cstddef>
#include <string>

// Engine version and build, and a few facts about the machine the run is on.

namespace engine_version {
constexpr int major = 11;
constexpr int minor = 0;
constexpr int patch = 2;
constexpr const char* text = "11.0.2";
constexpr int build = 5788;
}  // namespace engine_version

// Fills a blank-padded field with the version text "11.0.2" (cut to the field).
void get_engine_version(char* field, std::size_t width);
// Fills a blank-padded field with the build number, left-aligned in 20 characters.
void get_engine_build_version(char* field, std::size_t width);
// Copies the operating system line into the start of the field, cut at its
// width; the rest of the field keeps its content.
extern "C" void get_os_info_(char* field, std::size_t width);

// Path of the running executable; empty when it cannot be read.
std::string currentExecutablePath();
// One-line description of the operating system.
std::string getOperatingSystemInfo();
// Same, reading the given os-release file (for tests).
std::string getOperatingSystemInfo(const char* os_release_path);
