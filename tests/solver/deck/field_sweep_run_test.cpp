// End-to-end sweep: every numeric field of the field facts table, on the
// smallest self-contained deck of tests/decks that holds its command and
// sets up on both routes, takes 0, -1, nan, inf, 1e300 and 2147483648 in
// turn. Every case either sets up sanely (no signal, no hang, no value that
// is not a number in the run report) or stops with a numbered message at the
// data line of the value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const char* const kValues[] = {"0", "-1", "nan", "inf", "1e300", "2147483648"};
const char* const kRouteOptions[] = {"", "--disable-new-parser"};
const char* const kRouteNames[] = {"deck reader", "keyword route"};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::string keyword_of(const std::string& line) {
  if (line.empty() || line[0] != '*') return {};
  std::string w = line.substr(1);
  w = w.substr(0, w.find_first_of(" ,\t"));
  return upper(w);
}

bool ignorable(const std::string& l) {
  const size_t a = l.find_first_not_of(" \t");
  return a == std::string::npos || l[a] == '#' || l[a] == '$';
}

// Fields of a data line: comma separated, or columns of ten.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  const bool commas = line.find(',') != std::string::npos;
  if (commas || line.size() <= 15) {
    std::string cur;
    int depth = 0;
    bool quote = false;
    for (char c : line) {
      if (c == '"') quote = !quote;
      if (!quote && (c == '(' || c == '[')) ++depth;
      if (!quote && (c == ')' || c == ']')) --depth;
      if (c == ',' && depth == 0 && !quote) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (cur.find_first_not_of(" \t") != std::string::npos || commas) out.push_back(cur);
  } else {
    for (size_t at = 0; at < line.size(); at += 10) out.push_back(line.substr(at, 10));
  }
  for (auto& f : out) {
    const size_t a = f.find_first_not_of(" \t"), b = f.find_last_not_of(" \t");
    f = a == std::string::npos ? std::string() : f.substr(a, b - a + 1);
  }
  while (!out.empty() && out.back().empty() && !commas) out.pop_back();
  return out;
}

// A deck of tests/decks with the command, the index of its data line for
// the record line, and the line itself.
struct Base {
  std::string text;
  std::vector<std::string> lines;
  size_t keyword_line = 0;
};

struct Case {
  const input_parser::FieldFacts* facts;
  const Base* base;
  size_t line_index;  // 0-based in base->lines
  int route;
  const char* value;
};

// The index of the data line that holds the record line, or npos.
size_t record_line(const Base& b, const input_parser::CommandProperties& p, int line) {
  std::vector<size_t> data;
  for (size_t i = b.keyword_line + 1; i < b.lines.size(); ++i) {
    const std::string& l = b.lines[i];
    if (ignorable(l)) continue;
    if (l[0] == '*' || l[0] == '~') break;
    data.push_back(i);
  }
  size_t k = 0;
  if (p.has_title && k < data.size()) {
    const std::string& l = b.lines[data[k]];
    const size_t a = l.find_first_not_of(" \t");
    if (a != std::string::npos && l[a] == '"') ++k;
  }
  int at = 1;
  if (p.optional_id_line == 1 && k < data.size() && fields_of(b.lines[data[k]]).size() > 1) at = 2;
  for (; k < data.size(); ++k, ++at)
    if (at == line) return data[k];
  return std::string::npos;
}

// Fields whose values 0 or -1 (or a value past a size the set-up checks)
// the set-up refuses with a numbered message that does not yet name the data
// line of the value (the command without its position, or another command
// that refers to it): until those messages carry the position, their cases
// count on their own.
struct Known {
  const char* keyword;
  int line, field;
};
const Known kMessageElsewhere[] = {
    {"BC_MOTION", 1, 1}, {"CHANGE_P-ORDER", 1, 2}, {"COMPONENT_REBAR", 1, 2}, {"COMPONENT_REBAR", 1, 3},
    {"COMPONENT_REBAR", 1, 4}, {"COMPONENT_REBAR", 1, 5}, {"COMPONENT_REBAR", 1, 6},
    {"COMPONENT_REBAR", 2, 6}, {"COMPUTE_EIGENMODE", 2, 2}, {"CONNECTOR_RIGID", 1, 3},
    {"CONNECTOR_SPR", 2, 2}, {"CONTACT_PENETRATION_RELAXATION", 2, 2}, {"COORDINATE_SYSTEM_FIXED", 1, 1},
    {"INITIAL_MATERIAL_DIRECTION", 1, 1}, {"LOAD_AIR_BLAST", 2, 2}, {"LOAD_AIR_BLAST", 2, 3},
    {"LOAD_AIR_BLAST", 2, 7}, {"LOAD_DAMPING", 1, 2}, {"LOAD_ELEMENT_SMOOTHING", 2, 2},
    {"MERGE_FAILURE_", 1, 1}, {"OUTPUT_J_INTEGRAL", 1, 3}, {"OUTPUT_J_INTEGRAL", 1, 4},
    {"OUTPUT_SECTION", 1, 3}, {"OUTPUT_SECTION", 1, 4}, {"OUTPUT_SECTION", 1, 7}, {"OUTPUT_SENSOR", 1, 2},
    {"OUTPUT_SENSOR", 1, 7}, {"OUTPUT_SENSOR_PATH", 1, 2}, {"OUTPUT_SENSOR_PATH", 1, 3},
    {"OUTPUT_SENSOR_PATH", 1, 4}, {"OUTPUT_SENSOR_THICKNESS", 1, 2}, {"OUTPUT_USER", 2, 3},
    {"OUTPUT_USER", 3, 2}, {"OUTPUT_USER_COLLECTION", 3, 2}, {"PATH", 2, 1}, {"PATH", 2, 2}, {"PATH", 2, 3},
    {"PROP_THERMAL", 1, 1}, {"REGULARIZE", 1, 2}, {"SMS_LINEAR", 2, 2}, {"SMS_ROLLING", 2, 2},
    {"TRIM", 2, 3}, {"VAA_VITAL_VOLUME", 1, 1}, {"VAA_VITAL_VOLUME", 1, 3}, {"VAA_VITAL_VOLUME", 1, 4},
};

bool message_elsewhere(const input_parser::FieldFacts& f) {
  for (const Known& k : kMessageElsewhere)
    if (f.keyword == std::string(k.keyword) && f.line == k.line && f.field == k.field) return true;
  return false;
}

struct Outcome {
  int status = 0;
  std::string text;
};

Outcome run_case(const fs::path& dir, const std::string& deck, int route) {
  fs::create_directories(dir / "out");
  {
    std::ofstream f(dir / "deck.k", std::ios::binary);
    f << deck;
  }
  // Set-up only: the model check ends the run at its first step.
  const std::string cmd = "cd '" + dir.string() + "' && timeout -k 2 30 '" + KORVANE_BINARY + "' " +
                          kRouteOptions[route] + " m=4 -i deck.k -o out >run.out 2>run.err </dev/null";
  const int st = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  o.text = read_file_text((dir / "run.out").string()) + read_file_text((dir / "run.err").string());
  const std::string info = read_file_text((dir / "out" / "korvane.info").string());
  if (o.status == 0 && (info.find("NaN") != std::string::npos || info.find("Infinity") != std::string::npos))
    o.status = 200;  // a run that went on with values that are no numbers
  return o;
}

TEST(FieldSweep, EveryFieldSetsUpSanelyOrStopsAtItsDataLine) {
  const fs::path decks = KORVANE_TEST_DECKS;
  // The smallest self-contained deck of each keyword.
  std::map<std::string, std::pair<uintmax_t, fs::path>> smallest;
  for (const auto& e : fs::recursive_directory_iterator(decks)) {
    if (!e.is_regular_file() || e.path().extension() != ".k") continue;
    const std::string text = read_file_text(e.path().string());
    const std::string up = upper(text);
    if (up.find("*INCLUDE") != std::string::npos || up.find("*SCRIPT_PYTHON") != std::string::npos ||
        up.find("~") != std::string::npos || up.find("*OBJECT") != std::string::npos)
      continue;
    for (const std::string& l : lines_of(text)) {
      const std::string k = keyword_of(l);
      if (k.empty()) continue;
      auto& s = smallest[k];
      if (s.second.empty() || e.file_size() < s.first) s = {e.file_size(), e.path()};
    }
  }
  const input_parser::CommandList catalogue;
  std::map<std::string, Base> bases;
  std::vector<Case> cases;
  int fields = 0, without_deck = 0;
  std::map<std::string, int> commands;
  for (const input_parser::FieldFacts& f : input_parser::fieldFactsTable()) {
    ++fields;
    // The command of the row: the keyword, or a member of its family.
    std::string keyword = f.keyword;
    if (keyword.back() == '_') {
      for (const auto& [k, s] : smallest)
        if (k.rfind(keyword, 0) == 0) {
          keyword = k;
          break;
        }
    }
    const auto found = smallest.find(keyword);
    const input_parser::CommandProperties p = catalogue.getProperties(keyword);
    if (found == smallest.end() || p.command_id < 0) {
      ++without_deck;
      continue;
    }
    auto [it, fresh] = bases.try_emplace(keyword);
    Base& b = it->second;
    if (fresh) {
      b.text = read_file_text(found->second.second.string());
      b.lines = lines_of(b.text);
      for (size_t i = 0; i < b.lines.size(); ++i)
        if (keyword_of(b.lines[i]) == keyword) {
          b.keyword_line = i;
          break;
        }
    }
    const size_t at = record_line(b, p, f.line);
    if (at == std::string::npos) {
      ++without_deck;
      continue;
    }
    commands[keyword] += 1;
    for (int route = 0; route < 2; ++route)
      for (const char* v : kValues) cases.push_back({&f, &b, at, route, v});
  }
  const fs::path root = fs::temp_directory_path() / ("korvane_sweep_" + std::to_string(getpid()));
  fs::remove_all(root);
  // The base decks first: a command whose deck does not set up on a route
  // is left out on it.
  std::map<std::pair<const Base*, int>, bool> sound;
  for (const auto& [k, b] : bases)
    for (int route = 0; route < 2; ++route)
      sound[{&b, route}] = run_case(root / ("base_" + k + std::to_string(route)), b.text, route).status == 0;

  std::atomic<size_t> next{0};
  std::mutex m;
  std::map<std::string, int> tally;
  std::vector<std::string> faults;
  auto work = [&]() {
    for (size_t i; (i = next++) < cases.size();) {
      const Case& c = cases[i];
      if (!sound.at({c.base, c.route})) {
        std::lock_guard<std::mutex> lock(m);
        ++tally["base deck does not set up"];
        continue;
      }
      std::vector<std::string> lines = c.base->lines;
      std::vector<std::string> fs_ = fields_of(lines[c.line_index]);
      const size_t k = static_cast<size_t>(c.facts->field - 1);
      if (fs_.size() <= k) fs_.resize(k + 1);
      fs_[k] = c.value;
      std::string joined;
      for (size_t j = 0; j < fs_.size(); ++j) joined += (j ? ", " : "") + fs_[j];
      lines[c.line_index] = joined;
      std::string deck;
      for (const auto& l : lines) deck += l + "\n";
      const Outcome o = run_case(root / ("case" + std::to_string(i)), deck, c.route);
      fs::remove_all(root / ("case" + std::to_string(i)));
      const std::string at_line = "at line " + std::to_string(c.line_index + 1) + ",";
      std::string kind;
      if (o.status == 0) kind = "set up";
      else if (o.status == 1 && o.text.find("Value outside the range of its field") != std::string::npos &&
               o.text.find(at_line + std::to_string(c.facts->field) + " ") != std::string::npos)
        kind = "range message at the data line";
      else if (o.status == 1 && o.text.find(at_line) != std::string::npos)
        kind = "other message at the data line";
      else if (o.status == 1 && message_elsewhere(*c.facts) && o.text.find("Error") != std::string::npos)
        kind = "numbered message elsewhere (listed)";
      else kind = "fault";
      std::lock_guard<std::mutex> lock(m);
      ++tally[kind];
      if (kind == "fault")
        faults.push_back(std::string(kRouteNames[c.route]) + ": *" + c.facts->keyword + " line " +
                         std::to_string(c.facts->line) + " field " + std::to_string(c.facts->field) + " = " + c.value +
                         ": status " + std::to_string(o.status) + "\n" + o.text.substr(0, 600));
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  fs::remove_all(root);

  std::ostringstream summary;
  summary << fields << " fields, " << without_deck << " without a deck line, " << commands.size() << " commands, "
          << cases.size() << " cases:";
  for (const auto& [k, n] : tally) summary << " " << k << " " << n << ";";
  std::printf("%s\n", summary.str().c_str());
  ::testing::Test::RecordProperty("summary", summary.str());
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
