// Commands that take one record (the catalogue's list): once the whole deck
// is read, a second record of such a command, in the same command or
// another, stops the run at that record's first line with the row's
// message, on both deck routes. Commands whose set-up refuses the second
// record itself are left to it. Only the records this run's decks gave
// count: a continued run keeps the dumped run's.
#include <cctype>
#include <cstdint>
#include <string>

#include "input_parser/keyword_catalogue.h"
#include "solver/deck/keyword.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"

namespace preprocess {

void check_one_record_commands() {
  for (const input_parser::OneRecordCommand& c : input_parser::oneRecordCommands()) {
    if (c.own_check) continue;
    const keyword::KeywordEntry e = keyword::lookup_keyword("*" + std::string(c.keyword));
    if (!e.valid) continue;
    const int32_t n = records(e.id);
    int32_t given = 0;
    for (int32_t r = 1; r <= n; ++r) {
      const keyword::CommandOrigin* at = keyword::command_origin(e.id, r);
      if (at == nullptr) continue;
      std::string written = at->name;
      for (char& ch : written) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (written != c.keyword) continue;
      if (++given == 2) korvane::error0(keyword::quantity_key(e.id, e.subtype), r, 0, 0, c.message, 1);
    }
  }
}

}  // namespace preprocess
