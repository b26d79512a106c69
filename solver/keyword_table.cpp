// Keyword table of the keyword route: keyword ids, family sub-types and the
// reading parameters of every keyword.
#include <cstring>
#include <map>
#include <string>

#include "solver/keyword.h"

namespace keyword {

namespace {

#include "solver/keyword_table.inc"

// A nonzero prefix lets the name match the start of a longer word; zero demands the whole word.
struct Name {
  const char* name;
  int32_t id;
  int32_t prefix;
};
constexpr Name kNames[] = {KW_NAMES};

struct Material {
  const char* name;
  int32_t type;
};
constexpr Material kMaterials[] = {KW_MATERIALS};

struct Format {
  int32_t id;
  const char* lines;
};
constexpr Format kFormats[] = {KW_FORMATS};

// One sub-keyword: value becomes the entry's subtype and field its subtype_field, where a field of
// 0 keeps what describe has set for the keyword.
struct Family {
  const char* family;
  const char* sub;
  int32_t value;
  int32_t id;
  int32_t prefix;
  int32_t field;
};
constexpr Family kFamilies[] = {KW_FAMILIES};

// Families whose sub-name is part of the keyword.
constexpr int32_t kFamilyIds[] = {38, 54, 61, 78, 83, 92, 111};

// Builds 11 cards of 30 characters, blank where no format is given, so card n (from 0) starts at
// 30 * n. With "A|B", A lands at offset 0 and B at 30; cards past the eleventh are dropped.
std::string layout_of(int32_t id) {
  std::string layout(330, ' ');
  for (const Format& f : kFormats) {
    if (f.id != id) continue;
    std::string all = f.lines;
    size_t card = 0, at = 0;
    while (card < 11 && at <= all.size()) {
      size_t bar = all.find('|', at);
      if (bar == std::string::npos) bar = all.size();
      layout.replace(30 * card, 30, pad(all.substr(at, bar - at), 30));
      ++card;
      at = bar + 1;
    }
  }
  return layout;
}

// Fields are numbered from 1 and last is included. The vector only grows, with 0 for new fields
// not set, and a later call overrides an earlier one. Starting from an empty vector, keyword 27
// gives 5, 5, 0, -1, 5, 0, 0, 0, 5.
void set_kinds(KeywordParams& p, int first, int last, int32_t kind) {
  if (p.offset_kinds.size() < static_cast<size_t>(last)) p.offset_kinds.resize(static_cast<size_t>(last), 0);
  for (int f = first; f <= last; ++f) p.offset_kinds[static_cast<size_t>(f - 1)] = kind;
}

// Descriptor fields beyond the line formats. The conceal flag of a record is
// kept in its position record only: every data field stays the user's.
void describe(KeywordParams& p) {
  switch (p.keyword) {
  case 1: p.transform_field = 6; set_kinds(p, 1, 1, 1); break;
  case 2: case 26: set_kinds(p, 1, 1, 2); set_kinds(p, 2, 2, 3); set_kinds(p, 3, 6, 1); break;
  case 3: case 34: set_kinds(p, 1, 1, 2); set_kinds(p, 2, 2, 3); set_kinds(p, 3, 10, 1); break;
  case 4: set_kinds(p, 1, 1, 2); set_kinds(p, 2, 2, 3); set_kinds(p, 3, 12, 1); break;
  case 9: p.title_mode = 2; p.keep_refs = 1; p.subtype_field = 8; set_kinds(p, 1, 1, 4); break;
  case 10: p.title_mode = 2; p.transform_field = 12; set_kinds(p, 2, 3, 4); break;
  case 11: p.title_mode = 1; p.repeat_card = 2; p.transform_field = 3; p.repeat_field = 4; set_kinds(p, 1, 1, 5); break;
  case 12: p.title_mode = 1; p.repeat_card = 2; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 9, 1); break;
  case 20: p.title_mode = 2; p.transform_field = 40; p.id_line = 1; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 2, 5);
    set_kinds(p, 4, 4, -1); set_kinds(p, 7, 8, 5); break;
  case 21: case 36: p.keep_refs = 1; break;
  case 23: p.title_mode = 2; p.repeat_card = 2; p.transform_field = 6; set_kinds(p, 1, 1, 5); break;
  case 27: p.title_mode = 1; p.keep_refs = 1; p.id_line = 1; set_kinds(p, 1, 2, 5); set_kinds(p, 4, 4, -1);
    set_kinds(p, 5, 5, 5); set_kinds(p, 9, 9, 5); break;
  case 54: p.title_mode = 1; p.subtype_field = 8; p.transform_field = 9; set_kinds(p, 1, 2, 5); break;
  case 65: p.title_mode = 1; break;
  case 76: p.title_mode = 2; p.subtype_field = 8; p.transform_field = 9; set_kinds(p, 1, 1, 5); break;
  case 78: p.title_mode = 1; p.subtype_field = 6; p.keep_refs = 1; set_kinds(p, 1, 1, 4); break;
  case 100: p.transform_field = 11; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 2, 3); set_kinds(p, 7, 7, 5); break;
  case 92: p.title_mode = 2; p.transform_field = 25; break;
  case 108: p.transform_field = 2; break;
  case 110: p.title_mode = 1; p.keep_refs = 1; set_kinds(p, 1, 1, 5); set_kinds(p, 5, 5, -1); set_kinds(p, 7, 7, -1); break;
  case 145: p.title_mode = 2; p.repeat_card = 2; p.transform_field = 3; set_kinds(p, 1, 1, 5); break;
  default: break;
  }
}

KeywordEntry make(int32_t id, int32_t subtype, int32_t subtype_field) {
  KeywordEntry e;
  e.id = id;
  e.subtype = subtype;
  e.valid = true;
  e.params.keyword = id;
  e.params.layout = layout_of(id);
  // describe runs before the subtype lines so that a nonzero subtype_field from the caller
  // replaces its default. Keyword 80 then overrides both values, whatever was passed.
  describe(e.params);
  e.params.subtype = subtype;
  if (subtype_field != 0) e.params.subtype_field = subtype_field;
  if (id == 80) {
    e.params.subtype = 1;
    e.params.subtype_field = 8;
  }
  return e;
}

bool name_matches(const std::string& word, const char* name, bool prefix) {
  const size_t n = std::strlen(name);
  return prefix ? word.compare(0, n, name) == 0 : word == name;
}

}  // namespace

// A material name wins outright; otherwise the match with the lowest id wins, whether it comes
// from the names or the families, and the last two steps only refine its subtype. Without a match
// the default-constructed entry is returned. The line needs at least one character, because substr
// throws when it starts past the end.
KeywordEntry lookup_keyword(const std::string& line) {
  std::string word = line.substr(1, 79);
  word = word.substr(0, word.find_first_of(" ,"));
  // Materials, then the table in id order with the families at their ids.
  std::map<int32_t, KeywordEntry> found;
  for (const Material& m : kMaterials)
    if (word == m.name) return make(9, m.type, 8);
  KeywordEntry best;
  int32_t best_id = 100000;
  // Id 38 is left to the family loop, which demands either nothing or an underscore after the
  // family name.
  for (const Name& n : kNames)
    if (n.id < best_id && name_matches(word, n.name, n.prefix != 0) && n.id != 38) {
      best_id = n.id;
      best = make(n.id, 0, 0);
    }
  for (int32_t fid : kFamilyIds) {
    // The family ids ascend, so the first family hit shuts out the later ones: after a name match
    // at id 80, family 54 can still replace it, and then 61 and up are skipped.
    if (fid >= best_id) continue;
    const Family* fam = nullptr;
    for (const Family& f : kFamilies)
      if (f.id == fid) fam = &f;
    if (!fam) continue;
    const std::string fw = fam->family;
    if (word.compare(0, fw.size(), fw) != 0) continue;
    std::string sub = word.substr(fw.size());
    if (fid == 38) {
      if (sub.empty()) return make(38, 5, 7);
      if (sub[0] != '_') continue;
      sub = sub.substr(1);
    }
    bool hit = false;
    for (const Family& f : kFamilies)
      if (f.id == fid && name_matches(sub, f.sub, f.prefix != 0)) {
        best = make(fid, f.value, f.field);
        best_id = fid;
        hit = true;
        break;
      }
    // Family 111 accepts a sub-name that none of its rows match, with subtype 0; the other
    // families leave the earlier match in place.
    if (!hit && fid == 111) {
      best = make(111, 0, 8);
      best_id = fid;
    }
  }
  // Id 133 is not among the family ids, so its entry still has subtype 0 here; the full word now
  // picks the row that supplies it.
  if (best.valid && best.id == 133) {
    for (const Family& f : kFamilies)
      if (f.id == 133 && word == std::string("PARTICLE_") + f.sub) return make(133, f.value, f.field);
  }
  if (best.valid) {
    static const std::map<std::string, std::pair<int32_t, int32_t>> named = {
        {"CFD_GAS", {1, 2}}, {"CFD_HE", {2, 2}}, {"CFD_STATE", {1, 2}}, {"CFD_SOURCE", {2, 2}},
        {"VAA", {1, 27}},    {"VULNERABLE_AREA_ASSESSMENT", {0, 27}}};
    const auto it = named.find(word);
    // The id stays the one already found, so these words take effect only if a name or family
    // matched them first.
    if (it != named.end()) return make(best.id, it->second.first, it->second.second);
  }
  return best;
}

}  // namespace keyword
