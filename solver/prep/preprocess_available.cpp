// End of pre-processing: stored commands whose feature is not built stop the
// run with one message that lists them with their lines.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/messages.h"
#include "solver/store/database.h"
#include "solver/report/fixed_text.h"

namespace preprocess {

namespace {

constexpr std::size_t kListed = 50;

std::string deck_file_name(int32_t index) {
  const auto files = db_segment(ip_file_list);
  if (index < 1 || 200 * int64_t{index} > files.count) return {};
  return std::string(korvane::trim(std::string_view(files.data() + 200 * (index - 1), 200)));
}

}  // namespace

void check_commands_available() {
  std::vector<std::tuple<int32_t, int32_t, int32_t>> found;  // file, line, keyword
  std::vector<int32_t> seen;
  for (std::string_view name : keyword::not_available_keywords()) {
    const int32_t id = keyword::keyword_id(name);
    if (id == 0 || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const int32_t n = records(id);
    const auto pos = db_segment(ip_ipos, id);
    for (int32_t r = 1; r <= n; ++r) {
      int32_t file = 0, line = 0;
      if (3 * int64_t{r} <= pos.count) {
        file = pos(3 * (r - 1) + 1);
        line = pos(3 * (r - 1) + 2);
      }
      found.emplace_back(file, line, id);
    }
  }
  if (found.empty()) return;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> items;
  for (const auto& [file, line, id] : found) {
    if (items.size() == kListed) {
      items.push_back("... and " + std::to_string(found.size() - kListed) + " more");
      break;
    }
    std::string item = "*" + std::string(korvane::command_display_name(id));
    if (line > 0) item += " at line " + std::to_string(line);
    const std::string deck = deck_file_name(file);
    if (!deck.empty()) item += " in file " + deck;
    items.push_back(item);
  }
  korvane::error_list(380, items);
}

}  // namespace preprocess
