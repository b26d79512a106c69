// End-to-end sweep of the material, equation-of-state and damage cards:
// every numeric field written on a card's data lines takes two of 0, -1,
// nan, inf, 1e300 and 2147483648 (the values rotate from field to field so
// that every value reaches every route, each value of a field on one of the
// two deck routes). The base deck of a card is the smallest self-contained
// example deck of the manual (docs/keywords) or of tests/decks that holds it
// and sets up on both routes.
// Each case runs the set-up only and either sets up sanely (no signal, no
// hang, no value that is not a number in the run report) or stops with a
// numbered message at the data line of the value.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "solver/deck/keyword.h"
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
  if (line.find(',') != std::string::npos || line.size() <= 15) {
    std::string cur;
    for (char c : line) {
      if (c == ',') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    out.push_back(cur);
  } else {
    for (size_t at = 0; at < line.size(); at += 10) out.push_back(line.substr(at, 10));
  }
  for (auto& f : out) {
    const size_t a = f.find_first_not_of(" \t"), b = f.find_last_not_of(" \t");
    f = a == std::string::npos ? std::string() : f.substr(a, b - a + 1);
  }
  return out;
}

bool number_text(const std::string& v) {
  if (v.empty()) return false;
  char* end = nullptr;
  std::strtod(v.c_str(), &end);
  return end != v.c_str() && *end == '\0';
}

// A base deck: its text and lines, the options of its runs.
struct Base {
  std::string origin;
  std::string text;
  std::vector<std::string> lines;
  bool gpu = false;
};

struct Case {
  std::string card;
  const Base* base;
  size_t line_index;  // 0-based in base->lines
  int field;          // from 1
  int route;
  const char* value;
};

// The example decks of the manual: fenced blocks whose info string starts
// with "deck" and names no file of its own (those are read by the next
// example).
void manual_decks(const fs::path& file, std::vector<Base>& out) {
  const std::vector<std::string> lines = lines_of(read_file_text(file.string()));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```deck", 0) != 0) continue;
    const std::string info = lines[i];
    Base b;
    b.origin = file.filename().string() + ":" + std::to_string(i + 1);
    b.gpu = info.find(" gpu") != std::string::npos;
    size_t j = i + 1;
    for (; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j) b.text += lines[j] + "\n";
    if (info.find("file=") == std::string::npos) out.push_back(b);
    i = j;
  }
}

struct Outcome {
  int status = 0;
  std::string text;
};

Outcome run_case(const fs::path& dir, const std::string& deck, int route, bool gpu) {
  fs::create_directories(dir / "out");
  {
    std::ofstream f(dir / "deck.k", std::ios::binary);
    f << deck;
  }
  // Set-up only: the model check ends the run at its first step.
  const std::string cmd = "cd '" + dir.string() + "' && KORVANE_GPU_EMULATION='threads=1' timeout -k 2 30 '" +
                          KORVANE_BINARY + "' " + kRouteOptions[route] + " m=4" + (gpu ? " --gpu 0" : "") +
                          " -i deck.k -o out >run.out 2>run.err </dev/null";
  const int st = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  o.text = read_file_text((dir / "run.out").string()) + read_file_text((dir / "run.err").string());
  const std::string info = read_file_text((dir / "out" / "korvane.info").string());
  if (o.status == 0 && (info.find("NaN") != std::string::npos || info.find("Infinity") != std::string::npos))
    o.status = 200;  // a run that went on with values that are no numbers
  return o;
}

// Cases whose outcome is known to be wrong and not yet mended: card, data
// line (as the user counts it, title not counted), field, value, and what
// happens.
struct Known {
  const char* card;
  int line, field;
  const char* value;
  const char* what;
};
const std::vector<Known> kKnownFaults = {};

bool known_fault(const std::string& card, int line, int field, const std::string& value) {
  for (const Known& k : kKnownFaults)
    if (card == k.card && line == k.line && field == k.field && value == k.value) return true;
  return false;
}

unsigned workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 2;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  return static_cast<unsigned>(std::clamp(n, 2, 4));
}

TEST(MaterialFieldSweep, EveryCardFieldSetsUpSanelyOrStopsAtItsDataLine) {
  // The cards: every material keyword and every member of the equation-of-
  // state and damage families of the keyword table.
  std::set<std::string> cards;
  for (const auto& [name, type] : keyword::material_keywords()) cards.insert(std::string(name));
  for (const std::string& name : keyword::keyword_names())
    if (name.rfind("EOS_", 0) == 0 || name.rfind("PROP_DAMAGE_", 0) == 0) cards.insert(name);

  std::vector<Base> pool;
  for (const auto& e : fs::directory_iterator(fs::path(KORVANE_SOURCE_DIR) / "docs" / "keywords"))
    if (e.path().extension() == ".md") manual_decks(e.path(), pool);
  for (const auto& e : fs::recursive_directory_iterator(KORVANE_TEST_DECKS))
    if (e.is_regular_file() && e.path().extension() == ".k")
      pool.push_back({e.path().filename().string(), read_file_text(e.path().string()), {}, false});
  // The candidate base decks of each card, smallest first.
  std::map<std::string, std::vector<const Base*>> candidates_of;
  for (Base& b : pool) {
    const std::string up = upper(b.text);
    if (up.find("*INCLUDE") != std::string::npos || up.find("*SCRIPT_PYTHON") != std::string::npos ||
        up.find('~') != std::string::npos || up.find("*OBJECT") != std::string::npos ||
        up.find("*END") == std::string::npos)
      continue;
    b.lines = lines_of(b.text);
    for (const std::string& l : b.lines) {
      const std::string k = keyword_of(l);
      if (!cards.count(k)) continue;
      std::vector<const Base*>& c = candidates_of[k];
      if (std::find(c.begin(), c.end(), &b) == c.end()) c.push_back(&b);
    }
  }
  for (auto& [card, c] : candidates_of)
    std::stable_sort(c.begin(), c.end(),
                     [](const Base* x, const Base* y) { return x->text.size() < y->text.size(); });

  const fs::path root = fs::temp_directory_path() / ("korvane_msweep_" + std::to_string(getpid()));
  fs::remove_all(root);
  // The base deck of a card: the smallest candidate that sets up on both
  // routes (the base decks run first, the next-smallest where one does not
  // set up); where none does, the smallest, whose cases are left out on the
  // route it does not set up on (and named).
  std::map<std::pair<const Base*, int>, bool> sound;
  std::mutex m;
  auto run_bases = [&](std::vector<std::pair<const Base*, int>> runs) {
    std::sort(runs.begin(), runs.end());
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    std::atomic<size_t> next{0};
    auto run = [&]() {
      for (size_t i; (i = next++) < runs.size();) {
        const auto& [b, route] = runs[i];
        const fs::path dir = root / ("base" + std::to_string(reinterpret_cast<std::uintptr_t>(b)) + "_" +
                                     std::to_string(route));
        const Outcome o = run_case(dir, b->text, route, b->gpu);
        fs::remove_all(dir);
        std::lock_guard<std::mutex> lock(m);
        sound[runs[i]] = o.status == 0;
      }
    };
    std::vector<std::thread> pool_threads;
    for (unsigned w = 0; w < workers(); ++w) pool_threads.emplace_back(run);
    for (auto& t : pool_threads) t.join();
  };
  std::map<std::string, const Base*> base_of;
  std::map<std::string, size_t> tried;  // candidates of a card run so far
  for (bool more = true; more;) {
    std::vector<std::pair<const Base*, int>> runs;
    for (const auto& [card, c] : candidates_of) {
      if (base_of.count(card)) continue;
      size_t& t = tried[card];
      while (t < c.size() && sound.count({c[t], 0}) && sound.count({c[t], 1}) &&
             !(sound.at({c[t], 0}) && sound.at({c[t], 1})))
        ++t;
      if (t == c.size()) {
        base_of[card] = c.front();
      } else if (sound.count({c[t], 0}) && sound.count({c[t], 1})) {
        base_of[card] = c[t];
      } else {
        for (int route = 0; route < 2; ++route) runs.push_back({c[t], route});
      }
    }
    more = !runs.empty();
    if (more) run_bases(runs);
  }

  // The cases: the numeric fields of the first card of its keyword in the
  // base deck.
  std::vector<Case> cases;
  std::vector<std::string> without_deck;
  int fields = 0, same_as_base = 0;
  std::map<std::pair<const Base*, std::string>, int> card_lines;  // data line of the keyword, for the known list
  for (const std::string& card : cards) {
    const auto found = base_of.find(card);
    if (found == base_of.end()) {
      without_deck.push_back(card);
      continue;
    }
    const Base& b = *found->second;
    size_t at = 0;
    while (at < b.lines.size() && keyword_of(b.lines[at]) != card) ++at;
    int data_line = 0;
    for (size_t i = at + 1; i < b.lines.size(); ++i) {
      const std::string& l = b.lines[i];
      if (ignorable(l)) continue;
      if (l[0] == '*') break;
      const size_t a = l.find_first_not_of(" \t");
      if (data_line == 0 && l[a] == '"') continue;  // the title line
      ++data_line;
      const std::vector<std::string> written = fields_of(l);
      for (size_t f = 0; f < written.size(); ++f) {
        if (!number_text(written[f])) continue;
        const int g = fields++;
        for (int k = 0; k < 2; ++k) {
          const char* value = kValues[(2 * g + k) % 6];
          if (written[f] == value) {
            ++same_as_base;
            continue;
          }
          cases.push_back({card, &b, i, static_cast<int>(f) + 1, (g + k) % 2, value});
        }
      }
    }
  }

  std::atomic<size_t> next{0};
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
      fs_[static_cast<size_t>(c.field - 1)] = c.value;
      std::string joined;
      for (size_t j = 0; j < fs_.size(); ++j) joined += (j ? ", " : "") + fs_[j];
      lines[c.line_index] = joined;
      std::string deck;
      for (const auto& l : lines) deck += l + "\n";
      const Outcome o = run_case(root / ("case" + std::to_string(i)), deck, c.route, c.base->gpu);
      fs::remove_all(root / ("case" + std::to_string(i)));
      const std::string at_line = "at line " + std::to_string(c.line_index + 1) + ",";
      std::string kind;
      if (o.status == 0) kind = "set up";
      else if (o.status == 1 && o.text.find("Value outside the range of its field") != std::string::npos &&
               o.text.find(at_line + std::to_string(c.field) + " ") != std::string::npos)
        kind = "range message at the data line";
      else if (o.status == 1 && o.text.find(at_line) != std::string::npos)
        kind = "other message at the data line";
      else kind = "fault";
      // The data line as the user counts it.
      int user_line = 0;
      for (size_t j = c.line_index + 1; j-- > 0;) {
        if (keyword_of(c.base->lines[j]) == c.card) break;
        const std::string& l = c.base->lines[j];
        if (ignorable(l) || l[l.find_first_not_of(" \t")] == '"') continue;
        ++user_line;
      }
      std::lock_guard<std::mutex> lock(m);
      if (kind == "fault" && known_fault(c.card, user_line, c.field, c.value)) kind = "known fault (listed)";
      ++tally[kind];
      if (kind == "fault")
        faults.push_back(std::string(kRouteNames[c.route]) + ": *" + c.card + " (" + c.base->origin + ") line " +
                         std::to_string(user_line) + " field " + std::to_string(c.field) + " = " + c.value +
                         ": status " + std::to_string(o.status) + "\n" +
                         o.text.substr(std::min(o.text.find("Error"), o.text.size()), 400));
    }
  };
  std::vector<std::thread> pool_threads;
  for (unsigned w = 0; w < workers(); ++w) pool_threads.emplace_back(work);
  for (auto& t : pool_threads) t.join();
  fs::remove_all(root);

  std::ostringstream summary;
  summary << cards.size() << " cards (" << base_of.size() << " with a base deck), " << fields << " fields, "
          << cases.size() << " cases (" << same_as_base << " values the base deck holds left out):";
  for (const auto& [k, n] : tally) summary << " " << k << " " << n << ";";
  std::printf("%s\n", summary.str().c_str());
  std::printf("cards without a base deck: %zu\n", without_deck.size());
  for (const std::string& k : without_deck) std::printf("  *%s\n", k.c_str());
  for (const auto& [run, ok] : sound)
    if (!ok) std::printf("base deck %s does not set up on the %s\n", run.first->origin.c_str(), kRouteNames[run.second]);
  ::testing::Test::RecordProperty("summary", summary.str());
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
