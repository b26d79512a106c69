/*
 * Applies commands from a text file to a run in progress, one line per pass. Each pass opens the
 * file anew, skips the lines counted in iglobal(w::interaction_state), splits the next one into
 * parallel lists of codes and values, and matches commands over four neighbouring tokens. A match
 * writes straight into global words or store segments. A line whose time tag is still ahead stays
 * uncounted and so holds back the lines after it; an applied line is copied to the log.
 */
#include <unistd.h>
#include "solver/report/file_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/run/runtime_control.h"
#include "solver/report/screen.h"
#include "solver/run/timer.h"

namespace {

std::string interact_path = "korvane_interact.txt";
std::string log_path = "korvane_interact.log";
// Stays open between passes; null makes the next write open it.
std::FILE* log_file = nullptr;

constexpr std::size_t kLineWidth = 160;

struct Keyword {
  const char* token;
  int code;
};

// Keywords of the interaction file (case sensitive).
constexpr Keyword kKeywords[] = {
    {"time", 1},       {"set", 2},         {"delete", 3},    {"add", 4},       {"activate", 5},
    {"deactivate", 6}, {"ALL", 99},        {"PS", 100},      {"P", 101},       {"E", 102},
    {"N", 103},        {"DP", 104},        {"dt_zel", 105},  {"dt_out", 106},  {"vcap_node", 107},
    {"vcap_sph", 108}, {"vcap_soil", 109}, {"vcap_gas", 110}, {"term", 111},   {"sf_dt", 112},
    {"dt_min", 113},   {"dt_max", 114},    {"ms_max", 115},  {"petrify", 116}, {"dt_fcut", 117},
    {"dt_erode", 118},
};

// These repeat codes of kKeywords and must change together with the table.
constexpr int kTime = 1, kSet = 2, kDelete = 3, kActivate = 5, kDeactivate = 6;
constexpr int kPetrify = 116;

// Both range tests rest on the table's numbering: a new variable or entity needs a code inside its
// range, or its commands are passed over.
bool is_variable(int code) { return code >= 105 && code <= 118; }
bool is_entity(int code) { return code >= 99 && code <= 104; }

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

// A free-format real; non-finite values are refused.
bool parse_number(std::string token, double& value) {
  // Accepts Fortran exponents: 1.5d-3 becomes 1.5e-3, which strtod can read.
  for (char& c : token)
    if (c == 'd' || c == 'D') c = 'e';
  const char* begin = token.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  // The whole token must be a number: 12abc is refused and the caller's value stays untouched.
  if (end == begin || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

int32_t nint(double v) {
  const double r = std::nearbyint(v);
  // Tested before the cast, which could not hold a larger value; out of range or NaN gives 0.
  // Halves round away from zero, so 2.5 gives 3.
  if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
  return static_cast<int32_t>(std::lround(v));
}

void set_variable(int code, double a, double b) {
  switch (code) {
    case 105: rglobal(w::frame_interval) = a; break;
    case 106: rglobal(w::series_interval) = a; break;
    case 107: rglobal(w::velocity_cap_node) = a; break;
    // Both keywords write one shared limit, so the later command wins.
    case 108:
    case 109: rglobal(w::velocity_cap_sph) = a; break;
    case 110: rglobal(w::velocity_cap_gas) = a; break;
    case 111: rglobal(w::end_time) = a; break;
    case 112: rglobal(w::dt_scale) = a; break;
    case 113: rglobal(w::dt_min) = a; break;
    case 114: rglobal(w::dt_max) = a; break;
    case 115: rglobal(w::mass_scale_max) = a; break;
    case 118: {
      if (!db_arrays::ra) break;
      auto parts = db_segment(ip_part_rdata);
      // Part records are 1000 words long and counted from 1: the third part (p = 2) has its value
      // at word 2006. The value goes to every part.
      for (int64_t p = 0; p < iglobal(w::part_count) && p * 1000 + 6 <= parts.size(); ++p) parts(p * 1000 + 6) = a;
      break;
    }
    case 117: {
      if (!db_arrays::ia || !db_arrays::ra) break;
      auto ids = db_segment(ip_freq_cut_idata);
      auto vals = db_segment(ip_freq_cut_rdata);
      // Here the first value is the id of a record and the second its new value; only the first
      // record with that id changes.
      const int32_t id = nint(a);
      for (int64_t r = 0; r < iglobal(w::freq_cut_count) && r * 100 + 1 <= ids.size(); ++r) {
        if (ids(r * 100 + 1) != id) continue;
        if (r * 100 + 3 <= vals.size()) vals(r * 100 + 3) = b;
        break;
      }
      break;
    }
    default: break;  // petrify: nothing
  }
}

void delete_entity(int entity, int32_t id) {
  if (entity == 104) {  // particles of the sub-domains of domain id
    if (!db_arrays::ia) return;
    auto sub = db_segment(ip_pdomain_isub);
    auto leak = db_segment(ip_pdomain_leak);
    for (int64_t r = 0; r < iglobal(w::pdomain_subdomains) && r * 100 + 7 <= sub.size(); ++r) {
      if (sub(r * 100 + 7) != id) continue;
      // A domain may own several sub-domains, so the search goes on after a match. An unused range
      // of 0 to 0 marks nothing, because the start is raised to 1.
      const int64_t first = sub(r * 100 + 5), last = sub(r * 100 + 6);
      for (int64_t k = std::max<int64_t>(first, 1); k <= last && k <= leak.size(); ++k) leak(k) = 1;
    }
  }
  // ALL, P, PS and E erode solid elements; N changes nothing.
}

void switch_petrify(int32_t id, int32_t state) {
  if (!db_arrays::ia) return;
  auto pet = db_segment(ip_petrify_idata);
  for (int64_t r = 0; r < iglobal(w::petrify_count) && r * 100 + 9 <= pet.size(); ++r)
    if (pet(r * 100 + 1) == id) pet(r * 100 + 9) = state;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

// The names are appended directly, so the folder must be empty or end with its separator.
void set_interact_folder(const std::string& folder) {
  interact_path = folder + "korvane_interact.txt";
  log_path = folder + "korvane_interact.log";
}

void close_interact_log() {
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
}

// The position counts from 1 and moves past the token read. A keyword sets only the code and a
// number only the value, so the caller must clear both, and stop, before each call.
void interact_parse(const std::string& line, int& position, int& code, double& value, int& stop) {
  const int n = static_cast<int>(line.size());
  int p = position - 1;
  while (p < n && is_separator(line[static_cast<std::size_t>(p)])) ++p;
  if (p >= n) {
    position = n + 1;
    stop = 1;
    return;
  }
  int q = p;
  while (q < n && !is_separator(line[static_cast<std::size_t>(q)])) ++q;
  const std::string token = line.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(q - p));
  position = q + 1;
  for (const auto& k : kKeywords)
    if (token == k.token) {
      code = k.code;
      return;
    }
  if (!parse_number(token, value)) stop = 1;
}

void interact() {
  // Timed out here so that the clock stops whichever early return interact_1 takes.
  timer_start_(1);
  interact_1();
  timer_stop_(1);
}

void interact_1() {
  if (::access(interact_path.c_str(), F_OK) != 0) return;
  std::ifstream in(interact_path);
  if (!in) return;
  if (iglobal(w::interaction_state) == -1) {
    if (!log_file) log_file = korvane::create_result_file(log_path.c_str(), "a");
    if (log_file) {
      std::fputs((std::string(40, '-') + "\n").c_str(), log_file);
      std::fflush(log_file);
    }
    iglobal(w::interaction_state) = 0;
  } else {
    std::string skip;
    // With a count of 3 the fourth line is read next. Lines added at the end during the run are
    // found, but removing or inserting lines above shifts the count.
    for (int32_t k = 0; k < iglobal(w::interaction_state); ++k)
      if (!std::getline(in, skip)) return;
  }
  std::string line;
  if (!std::getline(in, line)) return;
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  // Counted before parsing, so a blank or unreadable line is used up too and cannot block the
  // file.
  iglobal(w::interaction_state) += 1;

  // Tokens of the line; the end (or a token that is neither keyword nor
  // number) closes the list as code 0.
  std::vector<int> codes;
  std::vector<double> values;
  int position = 1;
  while (true) {
    int code = 0, stop = 0;
    double value = 0.0;
    interact_parse(line, position, code, value, stop);
    if (stop) {
      // This closing entry also serves as the fourth token of a command with one value, which the
      // matching below needs.
      codes.push_back(0);
      values.push_back(0.0);
      break;
    }
    codes.push_back(code);
    values.push_back(value);
  }
  auto code_at = [&](int i) { return i < 0 ? 0 : codes[static_cast<std::size_t>(i)]; };
  auto value_at = [&](int i) { return i < 0 ? 0.0 : values[static_cast<std::size_t>(i)]; };
  const int count = static_cast<int>(codes.size());

  // A line whose time tag lies ahead is left for a later pass before any of
  // its commands runs.
  bool tagged = false;
  for (int n = 0; n < count; ++n) {
    if (code_at(n - 1) != kTime) continue;
    // Any tag ahead holds the whole line: at time 0.001, a tag of 0.002 takes the count back and
    // the next pass reads the line again.
    if (value_at(n) > rglobal(w::time)) {
      iglobal(w::interaction_state) -= 1;
      return;
    }
    tagged = true;
  }
  for (int n = 0; n < count; ++n) {
    const int c3 = code_at(n - 3), c2 = code_at(n - 2);
    // For "set, dt_max, 1e-6" the codes are 2, 114, 0, 0: the match falls on n = 3, with 1e-6 as
    // first value and the closing 0.0 as second.
    if (c3 == kSet && is_variable(c2)) set_variable(c2, value_at(n - 1), value_at(n));
    if (c3 == kDelete && is_entity(c2)) delete_entity(c2, nint(value_at(n - 1)));
    if ((c3 == kActivate || c3 == kDeactivate) && c2 == kPetrify)
      switch_petrify(nint(value_at(n - 1)), c3 == kActivate ? 1 : -1);
  }

  if (!log_file) log_file = korvane::create_result_file(log_path.c_str(), "a");
  if (log_file) {
    std::string entry;
    if (tagged) {
      entry = rtrim(line);
    } else {
      // An untagged line is logged with the current time in front, so every entry has the form of
      // a tagged line.
      std::string t = free_format_real(rglobal(w::time));
      t.erase(0, t.find_first_not_of(' '));
      t = rtrim(t);
      std::string body = line;
      // The minimum covers a blank line, where the search returns npos: the body is emptied.
      body.erase(0, std::min(body.size(), body.find_first_not_of(' ')));
      entry = rtrim(("time, " + t + ", " + body).substr(0, kLineWidth));
    }
    std::fputs((entry + "\n").c_str(), log_file);
    std::fflush(log_file);
  }
}
