// Keyword table of the keyword route: keyword ids, family sub-types and the
// reading parameters of every keyword.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "solver/deck/keyword.h"

namespace keyword {

namespace {

#include "solver/deck/keyword_table.inc"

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

void set_kinds(KeywordParams& p, int first, int last, int32_t kind) {
  if (p.offset_kinds.size() < static_cast<size_t>(last)) p.offset_kinds.resize(static_cast<size_t>(last), 0);
  for (int f = first; f <= last; ++f) p.offset_kinds[static_cast<size_t>(f - 1)] = kind;
}

// Title line of a record by keyword id: 1 stored with 80 characters, 2 with
// 160. Keywords not listed take no title line.
struct TitleMode {
  int32_t id;
  int32_t mode;
};
constexpr TitleMode kTitleModes[] = {
    {8, 1}, {9, 2}, {10, 2}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {20, 2}, {22, 2}, {23, 2}, {24, 2}, {25, 2},
    {27, 1}, {31, 2}, {32, 1}, {33, 2}, {35, 2}, {37, 2}, {38, 2}, {46, 2}, {48, 2}, {49, 2}, {52, 1},
    {54, 1}, {55, 1}, {59, 2}, {61, 2}, {62, 2}, {63, 2}, {65, 1}, {69, 1}, {70, 1}, {73, 2}, {76, 2},
    {78, 1}, {79, 1}, {80, 1}, {91, 1}, {92, 2}, {96, 2}, {97, 1}, {99, 2}, {100, 1}, {106, 2}, {107, 2},
    {109, 2}, {110, 1}, {111, 2}, {113, 2}, {117, 1}, {120, 2}, {121, 2}, {125, 2}, {133, 1}, {134, 1},
    {143, 1}, {144, 2}, {145, 2}, {146, 2}, {147, 2}, {148, 2}, {149, 2}, {151, 2}, {157, 2}, {160, 2},
    {161, 2}, {163, 2}, {164, 2}, {165, 2}, {166, 2}, {167, 1}, {169, 2}, {171, 2}, {172, 2}, {174, 2}, {175, 2}, {177, 2}, {179, 2}, {181, 2},
    {182, 2}, {184, 2}, {185, 2}, {186, 2}, {187, 2}, {189, 2}, {190, 2}, {191, 2}, {192, 2}, {193, 2}, {194, 2},
    {196, 2}, {197, 2}, {199, 2}, {200, 2}, {201, 2}, {203, 2}, {204, 2}, {205, 2}, {206, 2}, {209, 2},
    {210, 2}, {211, 2}, {213, 2}, {214, 2}, {216, 2}, {218, 2}, {219, 2}, {220, 2}, {221, 2}, {222, 2}, {223, 2},
    {224, 2}, {225, 2}, {226, 2}, {228, 2}, {230, 2}, {231, 2}, {234, 2}, {235, 2}, {236, 2}, {237, 2},
    {238, 2}, {239, 2}, {240, 2}, {241, 2}, {242, 2}, {244, 2},
};

int32_t title_mode_of(int32_t id) {
  for (const TitleMode& t : kTitleModes)
    if (t.id == id) return t.mode;
  return 0;
}

// Force interactions, teleport conditions, petrification, underwater
// explosions and surface and element smoothing: their first card is the id
// line, which may be left out.
constexpr int32_t kOptionalIdCards[] = {171, 179, 187, 190, 218, 219};

// Descriptor fields beyond the line formats. The conceal flag of a record is
// kept in its position record only: every data field stays the user's.
void describe(KeywordParams& p) {
  switch (p.keyword) {
  case 1: p.transform_field = 6; set_kinds(p, 1, 1, 1); break;
  case 2: case 26: set_kinds(p, 1, 1, 2); set_kinds(p, 2, 2, 3); set_kinds(p, 3, 6, 1); break;
  case 3: case 34: set_kinds(p, 1, 1, 2); set_kinds(p, 2, 2, 3); set_kinds(p, 3, 10, 1); break;
  case 4: set_kinds(p, 1, 1, 2); set_kinds(p, 2, 2, 3); set_kinds(p, 3, 12, 1); break;
  case 9: p.keep_refs = 1; p.subtype_field = 8; set_kinds(p, 1, 1, 4); break;
  case 10: p.transform_field = 12; set_kinds(p, 2, 3, 4); break;
  case 11: p.repeat_card = 2; p.transform_field = 3; p.repeat_field = 4; set_kinds(p, 1, 1, 5); break;
  // Hole trimming: the include of the command scales its sizes.
  case 166: p.transform_field = 9; break;
  // Trim lines: one point per line after the first; the include of the command.
  case 41: p.repeat_card = 2; p.transform_field = 9; break;
  case 12: p.repeat_card = 2; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 9, 1); break;
  case 13: p.repeat_card = 2; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 5, 1); break;
  case 14: p.repeat_card = 2; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 9, 2); break;
  case 91: p.repeat_card = 2; set_kinds(p, 1, 9, 5); break;
  case 38: p.keep_refs = 1; p.transform_field = 8; set_kinds(p, 1, 1, 5); set_kinds(p, 5, 5, 3); break;
  // Prescribed motion: slots count the id line. The id and the two systems
  // take the general offset, the entity id the offset of its entity type,
  // each line's curve and activation function the general offset; the
  // transform is the last field of the last line (a value written there is
  // refused: the field is no user's).
  case 20:
    p.transform_field = 39;
    p.id_line = 1;
    set_kinds(p, 1, 1, 5);
    set_kinds(p, 3, 3, -1);
    set_kinds(p, 6, 7, 5);
    for (int line = 0; line < 6; ++line) {
      set_kinds(p, 12 + 5 * line, 12 + 5 * line, 5);
      set_kinds(p, 14 + 5 * line, 14 + 5 * line, 5);
    }
    break;
  case 21: case 36: case 46: case 179: case 187: p.keep_refs = 1; break;
  // Node and element output: the entity id takes the offset of its entity
  // type.
  case 28: case 29: set_kinds(p, 2, 2, -1); break;
  // Initial displacements: the include of the command (its set-up adds the
  // offsets of the entity and turns the displacement).
  case 22: p.transform_field = 6; break;
  // Added masses: the id the general offset, the entity id that of its
  // entity type.
  case 113: p.keep_refs = 1; set_kinds(p, 1, 1, 5); set_kinds(p, 3, 3, -1); break;
  // Centrifugal loads: the entity id takes the offset of its entity type,
  // the curve and the system the general offset.
  case 69:
    set_kinds(p, 2, 2, -1);
    set_kinds(p, 3, 4, 5);
    break;
  // Prescribed temperatures and shear loads: the entity id takes the offset
  // of its entity type, the curves the general offset.
  case 79:
    set_kinds(p, 2, 2, -1);
    set_kinds(p, 3, 3, 5);
    break;
  case 97:
    set_kinds(p, 2, 2, -1);
    set_kinds(p, 3, 6, 5);
    break;
  // Section output: the id and the system the general offset, the entity
  // id that of its entity type.
  case 157:
    set_kinds(p, 1, 1, 5);
    set_kinds(p, 3, 3, -1);
    set_kinds(p, 4, 4, 5);
    break;
  // Part changes: the id and the geometry the general offset, both parts
  // the part offset.
  case 193:
    set_kinds(p, 1, 1, 5);
    set_kinds(p, 2, 3, 3);
    set_kinds(p, 4, 4, 5);
    break;
  // Springs: the id the general offset, both nodes the node offset.
  case 64: p.keep_refs = 1; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 3, 1); break;
  // Mass damping: the entity id takes the offset of its entity type, the
  // curve and the geometry the general offset.
  case 65:
    set_kinds(p, 2, 2, -1);
    set_kinds(p, 3, 3, 5);
    set_kinds(p, 7, 7, 5);
    break;
  // Initial velocities: the entity id takes the offset of its entity type,
  // the coordinate system the general offset.
  case 24:
    p.keep_refs = 1;
    set_kinds(p, 2, 2, -1);
    set_kinds(p, 15, 15, 5);
    break;
  case 23: p.repeat_card = 2; p.transform_field = 6; set_kinds(p, 1, 1, 5); break;
  case 141: p.repeat_card = 3; break;
  case 168: p.repeat_card = 4; break;
  // Fitting: one line of limits per design variable.
  case 178: p.repeat_card = 3; break;
  case 62: p.repeat_card = 2; p.transform_field = 2; set_kinds(p, 1, 1, 5); break;
  // Pressure loads (slots count the id line): the id, the curve, the
  // shadowing system and the geometry take the general offset, the entity
  // id the offset of its entity type; the entity type and the reals none.
  case 27:
    p.keep_refs = 1;
    p.id_line = 1;
    set_kinds(p, 1, 1, 5);
    set_kinds(p, 3, 3, -1);
    set_kinds(p, 4, 4, 5);
    set_kinds(p, 8, 9, 5);
    break;
  // Point loads: the same for the id, the entity id, the curve and the system.
  case 32:
    p.id_line = 1;
    p.transform_field = 9;
    set_kinds(p, 1, 1, 5);
    set_kinds(p, 3, 3, -1);
    set_kinds(p, 5, 5, 5);
    set_kinds(p, 7, 7, 5);
    break;
  // Merges: the id line is optional and its value the record's first word.
  case 35: p.id_line = 1; break;
  case 84: case 139: p.id_line = 1; break;
  case 54: p.subtype_field = 8; p.transform_field = 9; set_kinds(p, 1, 2, 5); break;
  case 76: p.subtype_field = 8; p.transform_field = 9; set_kinds(p, 1, 1, 5); break;
  case 78: p.subtype_field = 6; p.keep_refs = 1; set_kinds(p, 1, 1, 4); break;
  case 100: p.transform_field = 11; set_kinds(p, 1, 1, 5); set_kinds(p, 2, 2, 3); set_kinds(p, 7, 7, 5); break;
  case 92: p.transform_field = 25; break;
  case 108: p.transform_field = 2; break;
  // Particle domains: the include index of the command (its box, its
  // sub-domain materials and geometries, its detonation points); the
  // sub-domain commands and detonations keep their function references.
  case 132: p.transform_field = 24; break;
  case 133: p.transform_field = 4; p.keep_refs = 1; break;
  case 134: p.transform_field = 2; p.keep_refs = 1; break;
  case 217: p.transform_field = 8; break;
  case 110: p.keep_refs = 1; set_kinds(p, 1, 1, 5); set_kinds(p, 5, 5, -1); set_kinds(p, 7, 7, -1); break;
  case 145: p.repeat_card = 2; p.transform_field = 3; set_kinds(p, 1, 1, 5); break;
  case 86: case 111: case 223: case 199: case 238: p.keep_refs = 1; break;
  case 201: p.keep_refs = 1; p.transform_field = 2; break;
  case 226: p.repeat_card = 4; p.transform_field = 2; break;
  case 200: p.transform_field = 3; break;
  // Thickness subdivision: its part and table, and the include it was read under.
  case 163: p.transform_field = 10; set_kinds(p, 2, 2, 3); set_kinds(p, 3, 3, 5); break;
  case 149: p.repeat_card = 2; break;
  // Weld-simulation results: one line per node after the first line.
  case 75: p.repeat_card = 2; set_kinds(p, 8, 8, 1); break;
  case 77: p.repeat_card = 2; set_kinds(p, 2, 2, 1); break;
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
  e.params.title_mode = title_mode_of(id);
  describe(e.params);
  // Commands whose id card may be left out, as their optional id line.
  for (const int32_t k : kOptionalIdCards)
    if (k == id) e.params.id_card = 1;
  e.params.subtype = subtype;
  if (subtype_field != 0) e.params.subtype_field = subtype_field;
  // Node-based systems give node ids in the origin fields.
  if (id == 38 && subtype == 1) set_kinds(e.params, 2, 4, 1);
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

int32_t keyword_id(std::string_view name) {
  for (const Name& n : kNames)
    if (name == n.name) return n.id;
  return 0;
}

bool keyword_is_prefix(std::string_view name) {
  for (const Name& n : kNames)
    if (name == n.name) return n.prefix != 0;
  return false;
}

std::vector<std::pair<std::string_view, int32_t>> material_keywords() {
  std::vector<std::pair<std::string_view, int32_t>> out;
  for (const Material& m : kMaterials) out.emplace_back(m.name, m.type);
  return out;
}

std::vector<std::string> keyword_names() {
  std::vector<std::string> out;
  for (const Name& n : kNames)
    if (std::string_view(n.name).back() != '_') out.emplace_back(n.name);
  for (const Family& f : kFamilies) {
    const std::string stem = f.family;
    out.push_back(stem.back() == '_' ? stem + f.sub : stem + "_" + f.sub);
  }
  for (const Material& m : kMaterials) out.emplace_back(m.name);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

KeywordEntry lookup_keyword(const std::string& line) {
  std::string word = line.substr(1, 79);
  word = word.substr(0, word.find_first_of(" ,"));
  // Materials, then the table in id order with the families at their ids.
  std::map<int32_t, KeywordEntry> found;
  for (const Material& m : kMaterials)
    if (word == m.name) return make(9, m.type, 8);
  KeywordEntry best;
  int32_t best_id = 100000;
  for (const Name& n : kNames)
    if (n.id < best_id && name_matches(word, n.name, n.prefix != 0) && n.id != 38) {
      best_id = n.id;
      best = make(n.id, 0, 0);
    }
  for (int32_t fid : kFamilyIds) {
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
    if (!hit && fid == 111) {
      best = make(111, 0, 8);
      best_id = fid;
    }
  }
  if (best.valid && best.id == 133) {
    for (const Family& f : kFamilies)
      if (f.id == 133 && word == std::string("PARTICLE_") + f.sub) return make(133, f.value, f.field);
  }
  if (best.valid) {
    static const std::map<std::string, std::pair<int32_t, int32_t>> named = {
        {"CFD_GAS", {1, 2}}, {"CFD_HE", {2, 2}}, {"CFD_STATE", {1, 2}}, {"CFD_SOURCE", {2, 2}},
        {"VAA", {1, 27}},    {"VULNERABLE_AREA_ASSESSMENT", {0, 27}}};
    const auto it = named.find(word);
    if (it != named.end()) {
      KeywordEntry e = make(best.id, it->second.first, it->second.second);
      // The older assessment command has its own fourth line.
      if (word == "VULNERABLE_AREA_ASSESSMENT") e.params.layout.replace(90, 30, pad("(i10,3e10.3,4i10)", 30));
      return e;
    }
  }
  return best;
}

int32_t card_integer_count(int32_t id, int32_t card) {
  for (const Format& f : kFormats) {
    if (f.id != id) continue;
    const std::string all = f.lines;
    size_t at = 0;
    for (int32_t c = 1; c < card; ++c) {
      at = all.find('|', at);
      if (at == std::string::npos) return 0;
      ++at;
    }
    const size_t end = std::min(all.find('|', at), all.size());
    // "(10i8)": the repeat count before the "i".
    int32_t count = 0;
    for (size_t k = at; k < end; ++k) {
      if (all[k] == '(') continue;
      if (all[k] >= '0' && all[k] <= '9') count = 10 * count + (all[k] - '0');
      else return all[k] == 'i' ? std::max(count, 1) : 0;
    }
    return 0;
  }
  return 0;
}

}  // namespace keyword
