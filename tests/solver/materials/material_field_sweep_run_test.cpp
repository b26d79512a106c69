// End-to-end sweep of the material, equation-of-state and damage cards:
// every numeric field of a card's field table (the fields the base deck
// writes and those it leaves blank, written into the line with blank fields
// before them, every field of the runs the model never reads, and one field
// of each other run the table leaves to the catalogue's lines) takes two of
// 0, -1, nan, inf, 1e300 and 2147483648 (the values rotate from field to
// field so that every value reaches every route, each value of a field on
// one of the two deck routes); a field of a run the model never reads takes
// one of the values other than 0. The base deck of a card is the
// smallest self-contained example deck of the manual (docs/keywords) or of
// tests/decks that holds it and sets up on both routes; a card that shares
// its type with another card (a second name of the same material) takes that
// card's base deck under its own name. Decks of user materials run with an
// analyst's library of them, decks of material objects with the program
// beside the stand-in object library.
// Each case runs the set-up only and either sets up sanely (no signal, no
// hang, no value that is not a number in the run report) or stops with a
// numbered message at the data line of the value. A field no step reads
// takes any value the store keeps, with a warning at its line and field,
// and sets up; a value the store cannot keep stops there. A parameter
// the model takes and does not apply sets up with a warning at its line and
// field in the message file, or stops there with its range.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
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

#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "solver/deck/keyword.h"
#include "solver/materials/cards/card_ranges.h"
#include "tests/main/run_binary.h"
#include "tests/support/deck_text.h"

namespace fs = std::filesystem;

namespace {

// A run stops at a value with status 1, or with 2 where the set-up goes on
// to report the rest of the deck before it ends.
bool stopped(int status) { return status == 1 || status == 2; }

const char* const kValues[] = {"0", "-1", "nan", "inf", "1e300", "2147483648"};
const char* const kRouteOptions[] = {"", "--disable-new-parser"};
const char* const kRouteNames[] = {"deck reader", "keyword route"};

using deck_text::ignorable;
using deck_text::keyword_of;
using deck_text::lines_of;
using deck_text::upper;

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

// The field table of the cards: keyword, data line (0: the lines past the
// listed ones) and field (0: the fields of the line past the listed ones),
// type word and short name.
struct TableField {
  const char* keyword;
  int line, field;
  const char* type;
  const char* name;
};
#define FIELD_ROW(keyword, line, field, type, name, unit, fallback, range, meaning) {keyword, line, field, type, name},
const TableField kTable[] = {
#include "docs/fields/material_fields.inc"
};
#undef FIELD_ROW

// A base deck: its text and lines, the options of its runs.
struct Base {
  std::string origin;
  std::string text;
  std::vector<std::string> lines;
  bool gpu = false;
  std::string options;  // further options of its runs
  bool object = false;  // runs the program beside the object library
};

// The program copy beside the stand-in object library.
std::string g_object_program;

struct Case {
  std::string card;
  const Base* base;
  std::vector<size_t> data;  // the card's data lines, 0-based in base->lines
  int line, field;           // from 1, as the user counts them (title not counted)
  int route;
  const char* value;
  mat_cards::FieldKind kind;  // what the card check holds the field to
};

// The card check's row of a field of a card (nullptr: none).
const mat_cards::CardRange* card_row(const std::string& card, int line, int field) {
  const keyword::KeywordEntry e = keyword::lookup_keyword("*" + card);
  if (!e.valid) return nullptr;
  const mat_cards::CardFamily family = e.id == 9    ? mat_cards::CardFamily::material
                                       : e.id == 61 ? mat_cards::CardFamily::eos
                                                    : mat_cards::CardFamily::damage;
  return mat_cards::card_range_row(family, e.subtype, line, field);
}

// Whether the deck readers warn of every value but 0 in the field: the
// catalogue's own rows, outside the material pass's record (the integer
// that ends a material's first line).
bool unused_by_the_readers(const std::string& card, int line, int field) {
  const input_parser::FieldFacts* facts = input_parser::findFieldFacts(card, line, field);
  return facts && std::string(facts->range) == "unused";
}

mat_cards::FieldKind kind_of(const std::string& card, int line, int field) {
  if (unused_by_the_readers(card, line, field)) return mat_cards::FieldKind::unused;
  const mat_cards::CardRange* row = card_row(card, line, field);
  return row ? row->kind : mat_cards::FieldKind::range;
}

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
  std::string messages;  // the message file
};

Outcome run_case(const fs::path& dir, const std::string& deck, int route, const Base& base) {
  const bool gpu = base.gpu;
  fs::create_directories(dir / "out");
  {
    std::ofstream f(dir / "deck.k", std::ios::binary);
    f << deck;
  }
  // Set-up only: the model check ends the run at its first step.
  const std::string cmd = "cd '" + dir.string() + "' && KORVANE_GPU_EMULATION='threads=1' timeout -k 2 30 '" +
                          (base.object ? g_object_program : std::string(KORVANE_BINARY)) + "' " + kRouteOptions[route] +
                          " m=4" + (gpu ? " --gpu 0" : "") + " " + base.options +
                          " -i deck.k -o out >run.out 2>run.err </dev/null";
  const int st = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  o.text = read_file_text((dir / "run.out").string()) + read_file_text((dir / "run.err").string());
  o.messages = read_file_text((dir / "out" / "korvane.err").string());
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

// Cards whose base deck sets up on one route only, swept there: card, the
// route it sets up on, why, and whether only the fields the deck writes are
// swept (the card is read as another command).
struct OneRoute {
  const char* card;
  int route;
  const char* why;
  bool written_only;
};
const OneRoute kOneRoute[] = {
    // The keyword route reads the keyword as *MAT_OBJECT (its lines go to
    // the object library); the deck reader reads its fields as those of the
    // material card of type 19, numbers, and refuses the object's name.
    {"MAT_OBJECT_PTX", 1, "the deck reader reads the fields of the material card of type 19 and refuses the object's name",
     true},
};

const OneRoute* one_route(const std::string& card) {
  for (const OneRoute& o : kOneRoute)
    if (card == o.card) return &o;
  return nullptr;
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
  std::map<std::string, int32_t> type_of;
  for (const auto& [name, type] : keyword::material_keywords()) {
    cards.insert(std::string(name));
    type_of[std::string(name)] = type;
  }
  for (const std::string& name : keyword::keyword_names())
    if (name.rfind("EOS_", 0) == 0 || name.rfind("PROP_DAMAGE_", 0) == 0) cards.insert(name);

  const fs::path root = fs::temp_directory_path() / ("korvane_msweep_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "object_library");
  fs::copy_file(KORVANE_BINARY, root / "object_library" / "korvane", fs::copy_options::overwrite_existing);
  fs::copy_file(KORVANE_ROZUR_STUB, root / "object_library" / "librozur.so", fs::copy_options::overwrite_existing);
  g_object_program = (root / "object_library" / "korvane").string();

  std::deque<Base> pool;
  for (const auto& e : fs::directory_iterator(fs::path(KORVANE_SOURCE_DIR) / "docs" / "keywords"))
    if (e.path().extension() == ".md") {
      std::vector<Base> found;
      manual_decks(e.path(), found);
      for (Base& b : found) pool.push_back(std::move(b));
    }
  for (const auto& e : fs::recursive_directory_iterator(KORVANE_TEST_DECKS))
    if (e.is_regular_file() && e.path().extension() == ".k")
      pool.push_back({e.path().filename().string(), read_file_text(e.path().string()), {}, false, {}, false});
  // The candidate base decks of each card, smallest first.
  std::map<std::string, std::vector<const Base*>> candidates_of;
  for (Base& b : pool) {
    const std::string up = upper(b.text);
    if (up.find("*INCLUDE") != std::string::npos || up.find("*SCRIPT_PYTHON") != std::string::npos ||
        up.find('~') != std::string::npos || up.find("*OBJECT") != std::string::npos ||
        up.find("*END") == std::string::npos)
      continue;
    // User materials run with an analyst's library of them; material
    // objects with the program beside the object library.
    if (up.find("*MAT_USER_") != std::string::npos) b.options = std::string("--user-mat '") + KORVANE_USERMAT_PLAIN + "'";
    b.object = up.find("*MAT_OBJECT") != std::string::npos;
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
        const Outcome o = run_case(dir, b->text, route, *b);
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
  auto sets_up = [&](const Base* b) { return sound.at({b, 0}) && sound.at({b, 1}); };
  // A card without a base deck that sets up takes that of a card of the
  // same type, its keyword line renamed.
  {
    std::vector<std::pair<const Base*, int>> runs;
    std::vector<std::pair<std::string, const Base*>> borrowed;
    for (const std::string& card : cards) {
      const auto own = base_of.find(card);
      if ((own != base_of.end() && sets_up(own->second)) || !type_of.count(card)) continue;
      for (const auto& [other, b] : base_of) {
        if (other == card || !type_of.count(other) || type_of.at(other) != type_of.at(card) || !sets_up(b)) continue;
        Base named = *b;
        named.origin = b->origin + " as *" + card;
        for (std::string& l : named.lines)
          if (keyword_of(l) == other) {
            l = "*" + card;
            break;
          }
        named.text.clear();
        for (const std::string& l : named.lines) named.text += l + "\n";
        pool.push_back(std::move(named));
        borrowed.push_back({card, &pool.back()});
        for (int route = 0; route < 2; ++route) runs.push_back({&pool.back(), route});
        break;
      }
    }
    run_bases(runs);
    for (const auto& [card, b] : borrowed)
      if (sets_up(b)) base_of[card] = b;
  }

  // The fields of a card to sweep: those of its field table (of a card of
  // its type, or of the user materials, where it has none of its own; one
  // field of each run the table leaves to the catalogue's lines) and those
  // its base deck writes.
  const input_parser::CommandList catalogue;
  auto table_fields = [&](const std::string& card) {
    std::string name = card;
    auto has_rows = [](const std::string& k) {
      for (const TableField& t : kTable)
        if (k == t.keyword) return true;
      return false;
    };
    if (!has_rows(name) && name.rfind("MAT_USER_", 0) == 0 && name != "MAT_USER_PTX") name = "MAT_USER_";
    if (!has_rows(name) && type_of.count(card))
      for (const auto& [other, type] : type_of)
        if (type == type_of.at(card) && has_rows(other)) {
          name = other;
          break;
        }
    const input_parser::CommandProperties p = catalogue.getProperties(card);
    std::set<std::pair<int, int>> out, listed;
    int last_listed = 0;
    for (const TableField& t : kTable)
      if (name == t.keyword && t.line >= 1 && t.field >= 1) {
        listed.insert({t.line, t.field});
        last_listed = std::max(last_listed, t.line);
        const std::string type = t.type;
        if (type != "string" && type != "parameter") out.insert({t.line, t.field});
      }
    auto count_of = [&](int line) {
      return line >= 1 && static_cast<size_t>(line) <= p.structure.size()
                 ? static_cast<int>(p.structure[static_cast<size_t>(line) - 1].size())
                 : 0;
    };
    // The fields the table leaves to a row of the rest of their line (or
    // of the card): every one the model never reads, one of each other run.
    auto rest_row = [&](int line) -> const TableField* {
      const TableField* card_rest = nullptr;
      for (const TableField& t : kTable) {
        if (name != t.keyword || t.field != 0) continue;
        if (t.line == line) return &t;
        if (t.line == 0) card_rest = &t;
      }
      return card_rest;
    };
    std::set<const TableField*> taken;
    for (int line = 1; line <= static_cast<int>(p.structure.size()); ++line)
      for (int f = 1; f <= count_of(line); ++f) {
        if (unused_by_the_readers(card, line, f)) out.insert({line, f});
        const TableField* rest = listed.count({line, f}) ? nullptr : rest_row(line);
        if (rest == nullptr) continue;
        if (kind_of(card, line, f) == mat_cards::FieldKind::unused || taken.insert(rest).second) out.insert({line, f});
      }
    return out;
  };

  // The cases: the fields of the first card of its keyword in the base deck.
  std::vector<Case> cases;
  std::vector<std::string> without_deck, unexplained;
  int fields = 0, blank_fields = 0, same_as_base = 0, unused_fields = 0;
  for (const std::string& card : cards) {
    const auto found = base_of.find(card);
    if (found == base_of.end()) {
      without_deck.push_back(card);
      continue;
    }
    const Base& b = *found->second;
    const OneRoute* single = one_route(card);
    const bool on0 = sound.at({&b, 0}), on1 = sound.at({&b, 1});
    if ((!on0 && !on1) || (on0 != on1 && !(single && single->route == (on0 ? 0 : 1)))) unexplained.push_back(card);
    // The data lines of the card (the title line not counted).
    size_t at = 0;
    while (at < b.lines.size() && keyword_of(b.lines[at]) != card) ++at;
    std::vector<size_t> data;
    for (size_t i = at + 1; i < b.lines.size(); ++i) {
      const std::string& l = b.lines[i];
      if (ignorable(l)) continue;
      if (l[0] == '*') break;
      if (data.empty() && l[l.find_first_not_of(" \t")] == '"') continue;
      data.push_back(i);
    }
    std::set<std::pair<int, int>> targets;
    if (!(single && single->written_only)) targets = table_fields(card);
    for (size_t k = 0; k < data.size(); ++k) {
      const std::vector<std::string> written = fields_of(b.lines[data[k]]);
      for (size_t f = 0; f < written.size(); ++f)
        if (number_text(written[f])) targets.insert({static_cast<int>(k) + 1, static_cast<int>(f) + 1});
    }
    for (const auto& [line, field] : targets) {
      std::string written;
      if (line <= static_cast<int>(data.size())) {
        const std::vector<std::string> on_line = fields_of(b.lines[data[static_cast<size_t>(line) - 1]]);
        if (static_cast<size_t>(field) <= on_line.size()) written = on_line[static_cast<size_t>(field) - 1];
      }
      if (!written.empty() && !number_text(written)) continue;  // a text or a reference the deck writes
      const int g = fields++;
      if (written.empty()) ++blank_fields;
      const mat_cards::FieldKind kind = kind_of(card, line, field);
      // A field no step reads takes one value other than 0 (0 is the
      // blank the base deck mostly holds there).
      const bool unused = kind == mat_cards::FieldKind::unused;
      if (unused) ++unused_fields;
      for (int k = 0; k < (unused ? 1 : 2); ++k) {
        const char* value = unused ? kValues[1 + g % 5] : kValues[(2 * g + k) % 6];
        // A blank field reads as 0.
        if ((written.empty() ? std::string("0") : written) == value) {
          ++same_as_base;
          continue;
        }
        const int route = single && on0 != on1 ? single->route : (g + k) % 2;
        cases.push_back({card, &b, data, line, field, route, value, kind});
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
      // The value into its field, blank fields before it on its line and
      // lines of blank fields before its line where the deck has none.
      std::vector<std::string> lines = c.base->lines;
      const size_t n = c.data.size();
      size_t target = 0;
      std::vector<std::string> fs_;
      if (static_cast<size_t>(c.line) <= n) {
        target = c.data[static_cast<size_t>(c.line) - 1];
        fs_ = fields_of(lines[target]);
      } else {
        const size_t after = n ? c.data.back() : 0;
        const input_parser::CommandProperties p = catalogue.getProperties(c.card);
        std::vector<std::string> filler;
        for (size_t l = n + 1; l < static_cast<size_t>(c.line); ++l) {
          const size_t count = l <= p.structure.size() ? std::max<size_t>(p.structure[l - 1].size(), 1) : 1;
          filler.push_back(std::string(count - 1, ','));
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, filler.begin(), filler.end());
        target = after + 1 + filler.size();
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(target), std::string());
      }
      if (fs_.size() < static_cast<size_t>(c.field)) fs_.resize(static_cast<size_t>(c.field));
      fs_[static_cast<size_t>(c.field - 1)] = c.value;
      std::string joined;
      for (size_t j = 0; j < fs_.size(); ++j) joined += (j ? ", " : "") + fs_[j];
      lines[target] = joined;
      std::string deck;
      for (const auto& l : lines) deck += l + "\n";
      const Outcome o = run_case(root / ("case" + std::to_string(i)), deck, c.route, *c.base);
      fs::remove_all(root / ("case" + std::to_string(i)));
      const std::string at_line = "at line " + std::to_string(target + 1) + ",";
      const std::string at_field = at_line + std::to_string(c.field) + " ";
      const bool zero = std::string(c.value) == "0";
      std::string kind;
      if (c.kind == mat_cards::FieldKind::unused && !zero) {
        // A value the store keeps has no effect: taken, with the warning at
        // its line and field, and the set-up goes on. One the store cannot
        // keep (not finite, beyond the single precision, beyond 32 bits in
        // the integer that ends the first line) is refused at its field.
        const std::string v = c.value;
        const bool keeps = v == "-1" || (v == "2147483648" && !unused_by_the_readers(c.card, c.line, c.field));
        if (keeps)
          kind = o.status == 0 && unused_field_warned(o.text, o.messages, static_cast<int>(target) + 1, c.field)
                     ? "unused field taken with the warning at its field"
                     : "fault";
        else if (stopped(o.status) && o.text.find(at_field) != std::string::npos &&
                 (o.text.find("Value outside the range of its field") != std::string::npos ||
                  o.text.find("Value is not a finite number") != std::string::npos))
          kind = "unused field refused at its field: a value the store cannot keep";
        else kind = "fault";
      } else if (c.kind == mat_cards::FieldKind::inert && !zero && o.status == 0) {
        // Taken, with the warning at its line and field.
        const std::string place = "#" + std::to_string(target + 1) + "," + std::to_string(c.field) + "#";
        const size_t w = o.messages.find(place + "Value has no effect in this model");
        kind = w != std::string::npos && o.messages.rfind("#W#", w) != std::string::npos
                   ? "taken with the no-effect warning at its field"
                   : "fault";
      } else if (o.status == 0) kind = "set up";
      else if (stopped(o.status) && o.text.find("Value outside the range of its field") != std::string::npos &&
               o.text.find(at_line + std::to_string(c.field) + " ") != std::string::npos)
        kind = "range message at the data line";
      else if (stopped(o.status) && o.text.find(at_line) != std::string::npos &&
               (o.text.find("Value is not a finite number") == std::string::npos ||
                o.text.find(at_line + std::to_string(c.field) + " ") != std::string::npos))
        kind = "other message at the data line";  // a value that is no number names its field
      else kind = "fault";
      std::lock_guard<std::mutex> lock(m);
      if (kind == "fault" && known_fault(c.card, c.line, c.field, c.value)) kind = "known fault (listed)";
      ++tally[kind];
      if (kind == "fault")
        faults.push_back(std::string(kRouteNames[c.route]) + ": *" + c.card + " (" + c.base->origin + ") line " +
                         std::to_string(c.line) + " field " + std::to_string(c.field) + " = " + c.value +
                         ": status " + std::to_string(o.status) + "\n" +
                         o.text.substr(std::min(o.text.find("Error"), o.text.size()), 400));
    }
  };
  std::vector<std::thread> pool_threads;
  for (unsigned w = 0; w < workers(); ++w) pool_threads.emplace_back(work);
  for (auto& t : pool_threads) t.join();
  fs::remove_all(root);

  std::ostringstream summary;
  summary << cards.size() << " cards (" << base_of.size() << " with a base deck), " << fields << " fields ("
          << blank_fields << " the base deck leaves blank, " << unused_fields << " read by no step), " << cases.size()
          << " cases (" << same_as_base << " values the base deck holds left out):";
  for (const auto& [k, n] : tally) summary << " " << k << " " << n << ";";
  std::printf("%s\n", summary.str().c_str());
  std::printf("cards without a base deck: %zu\n", without_deck.size());
  for (const std::string& k : without_deck) std::printf("  *%s\n", k.c_str());
  for (const auto& [card, b] : base_of)
    for (int route = 0; route < 2; ++route)
      if (!sound.at({b, route}))
        std::printf("*%s: base deck %s does not set up on the %s%s\n", card.c_str(), b->origin.c_str(),
                    kRouteNames[route], one_route(card) ? std::string(": ").append(one_route(card)->why).c_str() : "");
  ::testing::Test::RecordProperty("summary", summary.str());
  for (const std::string& card : unexplained)
    ADD_FAILURE() << "*" << card << ": the base deck does not set up on both routes and the card is not listed";
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
