// Where each stored record of the keyword route came from: the keyword as the
// deck wrote it and the line of that keyword, so that a refusal names the
// command the user wrote rather than the family it is stored under.
#include <algorithm>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/report/fixed_text.h"
#include "solver/store/database.h"

namespace keyword {

namespace {

struct Origin {
  int32_t keyword = 0;
  int32_t first = 0, last = 0;  // records of this occurrence
  CommandOrigin at;
};

std::vector<Origin> g_origins;

}  // namespace

void note_command_origin(int32_t keyword, int32_t first_record, int32_t last_record, int32_t file,
                         int32_t line, const std::string& keyword_line) {
  if (last_record < first_record) return;
  const std::string word = keyword_line.size() > 1 ? keyword_line.substr(1) : std::string();
  g_origins.push_back({keyword, first_record, last_record, {file, line, word.substr(0, word.find_first_of(" ,"))}});
}

const CommandOrigin* command_origin(int32_t keyword, int32_t record) {
  for (const Origin& o : g_origins)
    if (o.keyword == keyword && record >= o.first && record <= o.last) return &o.at;
  return nullptr;
}

void clear_command_origins() { g_origins.clear(); }

std::string deck_file_name(int32_t index) {
  const auto files = db_segment(ip_file_list);
  if (index < 1 || 200 * int64_t{index} > files.count) return {};
  return std::string(korvane::trim(std::string_view(files.data() + 200 * (index - 1), 200)));
}

}  // namespace keyword
