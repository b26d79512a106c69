// Commands the keyword table reads but whose feature is not built: a deck
// that uses one stops at the end of pre-processing.
#include <string>
#include <string_view>
#include <vector>

#include "solver/deck/keyword.h"

namespace keyword {

namespace {

// Each feature removes its entries when it lands. Those left have nothing
// in the solver that acts on what they hold, so a deck that uses one would
// run as if it were not there.
constexpr std::string_view kNotAvailable[] = {
    // The switch of this particle contact only lets nodes that belong to no
    // element keep a rebar-contact force, which such a node never has; its
    // values and box are read by no step.
    "CONTACT_PARTICLE",
    // Stored (and released after the set-up) or copied into words that no
    // step reads.
    "INITIAL_CONTACT_LEGACY", "PARTICLE_CONTACT",
    // Mass boost factors (read into a table no part of the solver uses).
    "SCALE_MASS",
    // Gas dynamics and couplings: only a line layout.
    "CFD_MAP",
    // Analyses and controls: only line layouts.
    "ANALYSIS_TYPE", "ANALYSIS_EXPLICIT", "WRAP_UP",
    // Each line would name a deck parameter of value 0; the ranges are read
    // by no step.
    "PARAMETER_RANGE_CONTINUOUS", "PARAMETER_RANGE_DISCRETE",
    "PARAMETER_RANGE_BOOL",
};

std::vector<RefusedCommand> g_refused;

// The keyword of a keyword line as written: from after the "*" to the first
// blank or comma.
std::string written_keyword(const std::string& line) {
  const std::string word = line.size() > 1 ? line.substr(1) : std::string();
  return word.substr(0, word.find_first_of(" ,"));
}

}  // namespace

// A listed name refuses the keywords it stands for in the table: itself, or
// every keyword it begins when it is a prefix name or a family stem. Names of
// one id are told apart, so a listed name never refuses a built one.
bool keyword_line_refused(const std::string& line) {
  if (line.empty() || line[0] != '*') return false;
  const KeywordEntry e = lookup_keyword(pad(line));
  if (!e.valid) return false;
  const std::string word = written_keyword(line);
  for (std::string_view name : kNotAvailable) {
    // A member of a family (stem and suffix) stands for itself alone.
    int32_t id = keyword_id(name);
    bool member = false;
    for (size_t cut = name.size() - 1; id == 0 && cut > 0; --cut)
      if (name[cut - 1] == '_' && keyword_id(name.substr(0, cut)) != 0) {
        id = keyword_id(name.substr(0, cut));
        member = true;
      }
    if (id != e.id) continue;
    const bool prefix = !member && (keyword_is_prefix(name) || name.back() == '_');
    if (prefix ? word.compare(0, name.size(), name) == 0 : word == name) return true;
  }
  return false;
}

const std::vector<RefusedCommand>& refused_commands() { return g_refused; }

void note_refused_command(int32_t file, int32_t line, const std::string& keyword_line) {
  g_refused.push_back({file, line, written_keyword(keyword_line)});
}

void clear_refused_commands() { g_refused.clear(); }

std::span<const std::string_view> not_available_keywords() { return kNotAvailable; }


}  // namespace keyword
