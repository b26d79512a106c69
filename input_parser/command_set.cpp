/*
 * Turns the lines of a set keyword into SetData records, where a set is an optional title, an id
 * line and lines of member ids or id ranges. parse tells the id line from member lines by a
 * counter; parse and saveData, which takes ready values, both hand a finished set to store. store
 * empties the title and members passed to it, and parse relies on that to begin the next set of
 * the same block. An error in parse discards the pending lines but keeps the sets already stored.
 */
#include "input_parser/command_set.h"

#include <cmath>
#include <iostream>

#include "input_parser/command_services.h"
#include "input_parser/keyword_fields.h"

namespace input_parser {

namespace {

// Most members one set may hold.
constexpr std::int64_t kMaxMembers = 50000000;

}  // namespace

Set::~Set() = default;

ParseResult Set::parse() {
  std::uint64_t member_offset = 0;
  if (name == "SET_NODE" || name == "SET_FACE") {
    member_offset = include_transform.nid_offset;
  } else if (name == "SET_ELEMENT") {
    member_offset = include_transform.eid_offset;
  } else if (name == "SET_PART") {
    member_offset = include_transform.pid_offset;
  } else if (name == "SET_GEOMETRY") {
    member_offset = include_transform.gid_offset;
  }
  std::string title;
  std::vector<std::int32_t> members;
  std::int32_t set_id = 0;
  std::int32_t counter = 0;

  for (std::size_t j = 0; j < lines.size(); ++j) {
    std::string text = trimText(lines[j]);
    std::string t;
    if (properties.has_title && title.empty() && titleLine(text, t)) {
      title = t;
      continue;
    }
    // A set takes one title: a second line in double quotes is no id line.
    if (counter == 0 && !title.empty() && titleLine(text, t)) {
      error_line = sourceLine(j) - line;
      error_field = 0;
      lines.clear();
      return {ERROR, std::string(kSecondTitleText) + " (" + std::to_string(kSecondTitleMessage) + ")"};
    }
    std::vector<std::string> fields = splitLine(text);
    if (counter == 0) {
      double v = 0.0;
      ParseResult r = stringToNumber(fields.empty() ? text : fields.front(), v);
      if (r.first != OK) {
        error_line = sourceLine(j) - line;
        lines.clear();
        return r;
      }
      std::int32_t id = 0;
      if (!roundToInt32(v, id)) {
        error_line = sourceLine(j) - line;
        lines.clear();
        return {ERROR, "Integer value is out of range in command *" + name};
      }
      // The set's own id shifts by gid_offset whatever the keyword; member_offset is for the
      // members alone.
      set_id = addOffset(id, include_transform.gid_offset);
    } else {
      for (const std::string& field : fields) {
        auto [a, b] = getRange(removeSquareBrackets(field));
        // A field with a bound of zero or less adds nothing and raises no error.
        if (a <= 0 || b <= 0) continue;
        if (a > b) std::swap(a, b);
        // Tested before the loop so that a huge range fails without allocating. With 49999999
        // members held, the range 5 to 6 would make 50000001 and is refused.
        if (static_cast<std::int64_t>(members.size()) + b - a + 1 > kMaxMembers) {
          error_line = sourceLine(j) - line;
          lines.clear();
          return {ERROR, "Id range is too large in command *" + name};
        }
        // The 64-bit counter lets the loop end when b is 2147483647, where a 32-bit one would
        // overflow.
        for (std::int64_t id = a; id <= b; ++id) {
          members.push_back(addOffset(static_cast<std::int32_t>(id), member_offset));
        }
      }
    }
    ++counter;
    // The counter is at least 1 here, so a line_count of 0 never matches and the whole block
    // becomes one set, stored after the loop.
    if (counter == properties.line_count) {
      store(title, set_id, members);
      counter = 0;
    }
  }
  if (!members.empty()) store(title, set_id, members);
  lines.clear();
  return {OK, ""};
}

void Set::saveData(std::string& title, std::int32_t set_id, std::vector<FieldValue>& values) {
  std::vector<std::int32_t> members;
  members.reserve(values.size());
  for (const FieldValue& v : values) {
    // Values of another type than int32 are dropped silently.
    if (const auto* i = std::get_if<std::int32_t>(&v)) members.push_back(*i);
  }
  values.clear();
  store(title, set_id, members);
}

void Set::store(std::string& title, std::int32_t set_id, std::vector<std::int32_t>& members) {
  SetData d;
  d.src_file = src_file;
  d.line = line;
  d.include_transform = include_transform;
  d.unit_system = unit_system;
  d.secret = secret;
  d.conceal = conceal;
  d.command_id = properties.command_id;
  d.name = name;
  d.title = title;
  d.set_id = set_id;
  d.ints.reserve(members.size() + 1);
  // Filled before members is moved from below. Set 7 with members 1 and 2 gives ints 7, 1, 2.
  d.ints.push_back(set_id);
  d.ints.insert(d.ints.end(), members.begin(), members.end());
  d.members = std::move(members);
  records.push_back(std::move(d));
  members.clear();
  title.clear();
}

void Set::printCommandInfo() {
  for (const SetData& d : records) {
    std::cout << "Command ID: " << d.command_id << '\n';
    std::cout << "Command Name: " << d.name << '\n';
    std::cout << "Title: " << d.title << '\n';
    std::cout << "Set ID: " << d.set_id << '\n';
    if (d.secret != 0 || d.conceal != 0) {
      std::cout << "<concealed>" << std::endl;  // secret input is never listed
    } else {
      for (std::int32_t m : d.members) std::cout << "i: " << m << std::endl;
    }
    std::cout << '\n';
  }
}

}  // namespace input_parser
