#include "solver/report/messages.h"

#include <algorithm>

#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"

namespace korvane {

namespace {

struct NoContextText {
  std::int32_t number;
  const char* text;
  bool takes_datum;
};

const NoContextText kNoContext[] = {
    {100, " Error: Badly shaped element with ID = ", true},
    {101, " Error: Automatic termination of simulation due to infinite internal energy", false},
    {102, " Error: Badly shaped element face connected to node with ID = ", true},
    {103, " Error: Can not read binary database file", false},
    {104, " Error: Can not find korvane.zel", false},
    {105, " Error: No material directions defined for orthotropic material", false},
    {106, " Error: Surface integral (volfs) yields invalid numbers", false},
    {107, " Error: *UNIT_SYSTEM command required when using built in material library", false},
    {108, " Error: Surface integral (vol_geo) yields invalid numbers", false},
    {109, " Error: Surface integral (vol_geo0) yields invalid numbers", false},
    {110, " Error: *UNIT_SYSTEM command required when using material objects", false},
    {111, " Error: Critical time step size is not a positive number", false},
};

}  // namespace

std::string_view command_display_name(std::int32_t command_id) {
  const CommandName* first = kCommandNames;
  const CommandName* last = kCommandNames + kCommandNameCount;
  auto it = std::lower_bound(first, last, command_id,
                             [](const CommandName& c, std::int32_t id) { return c.id < id; });
  if (it != last && it->id == command_id) return it->name;
  return {};
}

std::int32_t base_keyword_id(std::int32_t id) {
  if (id >= 1001 && id <= 1999) return 9;
  if (id >= 2001 && id <= 2999) return 92;
  if (id >= 3001 && id <= 3999) return 54;
  if (id >= 4001 && id <= 4999) return 38;
  if (id >= 5001 && id <= 5999) return 111;
  if (id >= 6001 && id <= 6999) return 78;
  if (id >= 7001 && id <= 7999) return 133;
  if (id >= 8001 && id <= 8999) return 83;
  if (id >= 9001 && id <= 9099) return 61;
  if (id >= 9101 && id <= 9199) return 200;
  if (id >= 9201 && id <= 9299) return 204;
  return id;
}

static const char* find_message(std::int32_t n) {
  const MessageText* first = kMessageTexts;
  const MessageText* last = kMessageTexts + kMessageTextCount;
  auto it = std::lower_bound(first, last, n,
                             [](const MessageText& m, std::int32_t k) { return m.number < k; });
  if (it != last && it->number == n) return it->text;
  return nullptr;
}

bool message_known(std::int32_t n) { return find_message(n) != nullptr; }

std::string message_text(std::int32_t n) {
  std::string s(100, ' ');
  if (const char* t = find_message(n)) {
    std::string_view v(t);
    std::copy_n(v.begin(), std::min<std::size_t>(v.size(), 99), s.begin() + 1);
  }
  return s;
}

std::string message_text_no_context(std::int32_t n, std::int32_t datum) {
  for (const auto& e : kNoContext) {
    if (e.number != n) continue;
    std::string s = e.text;
    if (e.takes_datum) {
      std::string d(trim_left(fmt_i(datum, 8)));
      d.resize(8, ' ');
      s += d;
    }
    return s;
  }
  return {};
}

}  // namespace korvane
