#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Runs the korvane binary in `dir` (cwd when empty) as a child process.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_file_text(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) s.append(buf.data(), n);
    std::fclose(f);
  }
  return s;
}

// Runs `program` (a copy of korvane, say) the same way.
inline RunResult run_korvane_program(const std::string& program, const std::string& args, const std::string& dir = "") {
  static int counter = 0;
  const std::string base = "/tmp/korvane_fe_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string cmd;
  if (!dir.empty()) cmd = "cd '" + dir + "' && ";
  cmd += "'" + program + "' " + args + " >" + base + ".out 2>" + base + ".err </dev/null";
  int st = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file_text(base + ".out");
  r.err = read_file_text(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

inline RunResult run_korvane(const std::string& args, const std::string& dir = "") {
  return run_korvane_program(KORVANE_BINARY, args, dir);
}

// Runs korvane with `args`: with `emulation` (the KORVANE_GPU_EMULATION
// settings) on the GPU path of the host back end (--gpu 0), without it on the
// CPU path.
inline RunResult run_korvane_path(const std::string& args, const std::string& dir, const char* emulation) {
  if (emulation == nullptr) {
    unsetenv("KORVANE_GPU_EMULATION");
    return run_korvane(args, dir);
  }
  setenv("KORVANE_GPU_EMULATION", emulation, 1);
  return run_korvane("--gpu 0 " + args, dir);
}

// As run_korvane_path, with the GPU settings given to the child alone (safe
// from several threads at once): the console, standard output and error
// together, is kept in `dir`/console.txt and returned in `out`.
inline RunResult run_korvane_path_in(const std::string& args, const std::string& dir, const char* emulation) {
  const std::string binary = std::string("'") + KORVANE_BINARY + "' ";
  const std::string cmd = "cd '" + dir + "' && " +
                          (emulation != nullptr ? "KORVANE_GPU_EMULATION='" + std::string(emulation) + "' " + binary + "--gpu 0 "
                                                : "env -u KORVANE_GPU_EMULATION " + binary) +
                          args + " > console.txt 2>&1 < /dev/null";
  const int st = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file_text(dir + "/console.txt");
  return r;
}

// Column numbers of a text time series by the names of its header lines:
// every line of the three marks names a column (#. the abscissa or an empty
// column, #$ a key, #! a value), the name up to its unit in braces.
inline std::map<std::string, size_t> series_columns(const std::string& text) {
  std::map<std::string, size_t> c;
  std::istringstream in(text);
  size_t k = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#!", 0) != 0 && line.rfind("#.", 0) != 0 && line.rfind("#$", 0) != 0) continue;
    const size_t brace = line.find(" {");
    c[line.substr(3, brace == std::string::npos ? std::string::npos : brace - 3)] = k++;
  }
  return c;
}

// Whether a run's console or its message file (korvane.err) holds the
// warning that a value in a field no model reads has no effect, at `line`
// and `field` of its deck: the deck reader's report ("Warning at line L,F")
// or the message file's record ("#L,F#...").
inline bool unused_field_warned(const std::string& console, const std::string& messages, int line, int field) {
  const std::string at = std::to_string(line) + "," + std::to_string(field);
  const std::string text = "Field not read by this program; it has no effect";
  for (std::size_t w = console.find("Warning at line " + at + " in file "); w != std::string::npos;
       w = console.find("Warning at line " + at + " in file ", w + 1)) {
    const std::size_t next = console.find('\n', w);
    if (next != std::string::npos && console.compare(next + 1, text.size(), text) == 0) return true;
  }
  return messages.find("#" + at + "#" + text) != std::string::npos;
}

// The number of warnings of values in fields no model reads that a run
// gave: the records of its message file, which holds every warning of both
// deck routes (the deck reader's are on the console as well); the console's
// when there is no message file.
inline int unused_field_warnings(const std::string& console, const std::string& messages) {
  const std::string text = "Field not read by this program; it has no effect";
  const auto count = [&](const std::string& s) {
    int n = 0;
    for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
  };
  return messages.empty() ? count(console) : count(messages);
}

// The last result frame (korvane_NNNN.zel) a run wrote into a folder; empty
// when there is none.
inline std::string last_frame_file(const std::filesystem::path& folder) {
  std::string last;
  for (int k = 0;; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
    if (!std::filesystem::exists(folder / name)) return last;
    last = (folder / name).string();
  }
}

// Numeric rows of a text series, comment and blank lines left out. A value
// with a three-digit exponent has no E ("0.33013-136").
inline std::vector<std::vector<double>> text_series_rows(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::vector<double> r;
    std::string field;
    while (l >> field) {
      const std::size_t sign = field.find_last_of("+-");
      if (sign != std::string::npos && sign > 0 && std::isdigit(static_cast<unsigned char>(field[sign - 1])))
        field.insert(sign, "E");
      r.push_back(std::strtod(field.c_str(), nullptr));
    }
    if (!r.empty()) out.push_back(r);
  }
  return out;
}
