// Commands whose feature is not built: once the whole deck is read, one
// message lists every one of them as the deck wrote it, at its keyword line.
#include <string>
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

}  // namespace

void check_commands_available() {
  const auto& found = keyword::refused_commands();
  if (found.empty()) return;
  std::vector<std::string> items;
  for (const keyword::RefusedCommand& c : found) {
    if (items.size() == kListed) {
      items.push_back("... and " + std::to_string(found.size() - kListed) + " more");
      break;
    }
    std::string item = "*" + c.name;
    if (c.line > 0) item += " at line " + std::to_string(c.line);
    const std::string deck = keyword::deck_file_name(c.file);
    if (!deck.empty()) item += " in file " + deck;
    items.push_back(item);
  }
  korvane::error_list(380, items);
}

}  // namespace preprocess
