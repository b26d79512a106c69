// Unit systems, unit and material words, quantity tables and conversion factors.
#include <algorithm>
#include <cctype>
#include <span>
#include <cmath>
#include <cstring>
#include <string>

#include "solver/report/ascii_output.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"

namespace keyword {

namespace {

// Turns unit, quantity and material words of data lines into integer codes, and converts values
// between eight unit systems. The replace functions rewrite a line before its fields are read as
// numbers. set_units unpacks the row descriptions into one integer table per card family, and
// convert_unit_system looks up the quantity of a field there, so the tables must be filled before
// values are converted by key. The factors come from unit_factor, which combines four base factors
// per system with the exponents of the quantity. The model's own system, iglobal(w::unit_system),
// is the target of these conversions.
struct Word {
  const char* text;
  int32_t code;
};

// Unit system names (compact and slash forms) in data lines.
constexpr Word kUnitSystemWords[] = {
    {"SI", 1},       {"MMTONS", 2},  {"CMGUS", 3},   {"IPS", 4},     {"MMKGMS", 5},
    {"CMGS", 6},     {"MMGMS", 7},   {"MMMGMS", 8},  {"MM/TON/S", 2}, {"CM/G/US", 3},
    {"MM/KG/MS", 5}, {"CM/G/S", 6},  {"MM/G/MS", 7}, {"MM/MG/MS", 8},
};

// Several words may share a code: COORD, LENGTH, DISPLACEMENT and DISP are all 2. A code with a
// factor needs its row in kSlots.
constexpr Word kQuantityWords[] = {
    {"MASS", 1},      {"COORD", 2},     {"LENGTH", 2},   {"DISPLACEMENT", 2}, {"DISP", 2},
    {"TIME", 3},      {"DENSITY", 4},   {"STRESS", 5},   {"PRESSURE", 5},     {"ESPEC", 5},
    {"ENERGY", 6},    {"VELOCITY", 7},  {"VELO", 7},     {"TEMPERATURE", 8},  {"TEMP", 8},
    {"ACCELERATION", 9}, {"ACC", 9},    {"FORCE", 10},   {"VISCOSITY", 11},   {"SRATE", 12},
    {"RATE", 12},     {"ROTATION", 13}, {"VOLUME", 16},  {"HCAP", 18},        {"HCOND", 19},
    {"STRAIN", 28},   {"NONEEXP", 28},  {"NONE", 28},    {"TORQUE", 30},      {"MOMENTUM", 42},
    {"MOMENT", 30},   {"ANGLEDEG", 36}, {"ANGLERAD", 37}, {"CSTIFF", 38},     {"SSTIFF", 39},
    {"SPINRAD", 40},  {"SPINDEG", 41},  {"IMPULSE", 42}, {"IMPINT", 43},      {"SDSTIFF", 44},
    {"TSTIFF", 45},   {"AREA", 46},     {"POWER", 47},
};

// Order matters: replace_material_name_with_integer takes the first 17 entries, USER to LX-14-0,
// as the explosives. Codes repeat between kinds, as TNT and AIR are both -2, so the kind has to be
// known to read one back.
constexpr Word kMaterialWords[] = {
    {"USER", -1},  {"TNT", -2},     {"C4", -3},      {"PETN", -4},      {"ANFO", -5},
    {"M46", -6},   {"HMX", -7},     {"COMPA", -8},   {"COMPB", -9},     {"OCTOL", -10},
    {"LX-10-1", -11}, {"PBXN-9010", -12}, {"TETRYL", -13}, {"PBXN-110", -14}, {"MCX-6100", -15},
    {"NSP-711", -16}, {"LX-14-0", -17}, {"AIR", -2},  {"VOID", -3},     {"DRY", -2},
    {"WET", -3},
};

bool field_edge(char c) { return c == ' ' || c == ',' || c == '\t'; }

// Whether text at column j (1-based) holds the word as a whole field.
bool whole_word_at(const std::string& line, int j, std::string_view w) {
  const size_t at = static_cast<size_t>(j - 1);
  if (at + w.size() > line.size() || line.compare(at, w.size(), w) != 0) return false;
  if (j > 1 && !field_edge(line[at - 1])) return false;
  const size_t after = at + w.size();
  return after >= line.size() || field_edge(line[after]);
}

// Replaces exactly width characters, so later columns do not move. TIME with code 3 and a leading
// blank becomes " 3  "; a longer text would be cut.
void overwrite(std::string& line, int j, size_t width, const std::string& text, bool lead_blank) {
  std::string t = lead_blank ? " " + text : text;
  t.resize(std::max(width, t.size()), ' ');
  t.resize(width, ' ');
  line.replace(static_cast<size_t>(j - 1), width, t);
}

// Indexed by system code, with entry 0 unused. An entry is the number of the system's units in one
// SI unit: kM[2] is 0.001 because a kilogram is 0.001 ton, and kL[2] is 1000 because a metre is
// 1000 mm.
constexpr double kM[9] = {0, 1, 0.001, 1000, 0.0057101483039717505, 1, 1000, 1000, 1e6};
constexpr double kL[9] = {0, 1, 1000, 100, 39.37007874015748, 1000, 100, 1000, 1000};
constexpr double kT[9] = {0, 1, 1, 1e6, 1, 1000, 1, 1000, 1000};
constexpr double kTh[9] = {0, 1, 1, 1, 1.8, 1, 1, 1, 1};

// a, b, c and d are the exponents of mass, length, time and temperature. Density has 1 and -3, so
// system 2 gets 0.001 * 1000^-3 = 1e-12, and 7800 kg/m3 becomes 7.8e-9 ton/mm3.
struct Slot {
  int32_t k;
  double a, b, c, d;
  const char* label;
};
// Rotation (13) is an angle: factor 1 in every system.
constexpr Slot kSlots[] = {
    {1, 1, 0, 0, 0, "mass"},          {2, 0, 1, 0, 0, "length"},
    {3, 0, 0, 1, 0, "time"},          {4, 1, -3, 0, 0, "density"},
    {5, 1, -1, -2, 0, "stress"},      {6, 1, 2, -2, 0, "energy"},
    {7, 0, 1, -1, 0, "velocity"},     {8, 0, 0, 0, 1, "temperature"},
    {9, 0, 1, -2, 0, "acceleration"}, {10, 1, 1, -2, 0, "force"},
    {11, 1, -1, -1, 0, "viscosity"},  {12, 0, 0, -1, 0, "rate"},
    {13, 0, 0, 0, 0, "angle"},        {14, 1, -0.5, -2, 0, "unknown"},
    {15, 1, -2, -2, 0, "unknown"},    {16, 0, 3, 0, 0, "volume"},
    {17, 0, 0, 0, -1, "unknown"},     {18, 0, 2, -2, -1, "heat capacity"},
    {19, 1, 1, -3, -1, "thermal conductivity"}, {20, 1, 2, 0, 0, "unknown"},
    {21, 0, -3, 0, 0, "unknown"},     {28, 0, 0, 0, 0, "-"},
    {30, 1, 2, -2, 0, "moment"},      {31, 1, 2, -2, -1, "unknown"},
    {36, 0, 0, 0, 0, "angle (deg)"},  {37, 0, 0, 0, 0, "angle (rad)"},
    {38, 1, -2, -2, 0, "contact stiffness"}, {39, 1, 0, -2, 0, "spring stiffness"},
    {40, 0, 0, -1, 0, "spin (rad/unit time)"}, {41, 0, 0, -1, 0, "spin (deg/unit time)"},
    {42, 1, 1, -1, 0, "impulse/momentum"}, {43, 1, -1, -1, 0, "unknown"},
    {44, 1, 0, -1, 0, "unknown"},     {45, 1, 2, -2, 0, "torsional stiffness"},
    {46, 0, 2, 0, 0, "area"},         {47, 1, 2, -3, 0, "power"},
    {48, -1, 1, 2, 0, "unknown"},
};
constexpr double kAngle = 180.0 / 3.141592653;

// positions is a comma-separated list of "position:code" or "first-last:code" items, unpacked by
// set_units.
struct TableRow {
  const char* table;
  int32_t row;
  const char* positions;
};
constexpr TableRow kQuantityRows[] = {
#include "solver/deck/keyword_units_table.inc"
};

// size counts the integers of the whole table and width those of one row, so 200000 and 100 make
// 2000 rows.
struct TableInfo {
  const char* name;
  db_slot<'i'> slot;
  int32_t size;
  int32_t width;
};
// The order is part of the lookup: convert_unit_system picks entries by index and
// material_quantities_known uses entry 1, so a new table belongs at the end.
const TableInfo kTables[] = {
    {"ip_key_unit", ip_key_unit, 200000, 100},  {"ip_mat_unit", ip_mat_unit, 20000, 200},
    {"ip_eos_unit", ip_eos_unit, 10000, 100},   {"ip_comp_unit", ip_comp_unit, 10000, 100},
    {"ip_geo_unit", ip_geo_unit, 5000, 100},    {"ip_csys_unit", ip_csys_unit, 1000, 100},
    {"ip_idir_unit", ip_idir_unit, 1000, 100},  {"ip_dmg_unit", ip_dmg_unit, 10000, 100},
    {"ip_his_unit", ip_his_unit, 10000, 100},   {"ip_merge_unit", ip_merge_unit, 10000, 100},
    {"ip_dp_unit", ip_dp_unit, 1000, 100},
};

const TableInfo* table_of(std::string_view name) {
  for (const TableInfo& t : kTables)
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace

namespace {

struct UnitSystemName {
  const char* name;
  int32_t code;
};
// M/KG/S stands here but not in kUnitSystemWords, so the line rewriting leaves it as written and
// unit_system_of_name has to resolve it.
constexpr UnitSystemName kUnitSystemNames[] = {{"SI", 1},       {"M/KG/S", 1},  {"MMTONS", 2},  {"MM/TON/S", 2},
                                               {"CMGUS", 3},    {"CM/G/US", 3}, {"IPS", 4},     {"MMKGMS", 5},
                                               {"MM/KG/MS", 5}, {"CMGS", 6},    {"CM/G/S", 6},  {"MMGMS", 7},
                                               {"MM/G/MS", 7},  {"MMMGMS", 8},  {"MM/MG/MS", 8}};

}  // namespace

// The trimmed field must equal a name completely, in either case; 0 means no unit system.
int32_t unit_system_of_name(std::string_view field) {
  std::string up(trim_text(field));
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const UnitSystemName& n : kUnitSystemNames)
    if (up == n.name) return n.code;
  return 0;
}

// Unlike unit_system_of_name, this accepts text after the name as long as no letter or digit
// follows directly: "mm/kg/ms, x" gives 5. The longest matching name wins.
int32_t unit_system_code(std::string_view text) {
  const auto& names = kUnitSystemNames;
  using N = UnitSystemName;
  std::string up(text);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t a = up.find_first_not_of(' ');
  if (a == std::string::npos) return 0;
  up = up.substr(a);
  int32_t code = 0;
  size_t best = 0;
  for (const N& n : names) {
    const size_t l = std::strlen(n.name);
    // The name must be followed by the end of the word.
    if (up.compare(0, l, n.name) == 0 && (up.size() == l || !std::isalnum(static_cast<unsigned char>(up[l]))) &&
        l >= best) {
      code = n.code;
      best = l;
    }
  }
  return code;
}

// Matches upper-case words in the first 80 columns and keeps the column positions, so it also
// suits fixed-width lines. Columns with mask 1 are left alone.
void replace_units_with_integer(std::string& line, const Mask& mask) {
  widen(line);
  for (int j = 1; j <= 80; ++j) {
    if (mask[static_cast<size_t>(j - 1)] == 1) continue;
    // A word starts only after a field edge.
    if (j > 1 && !field_edge(line[static_cast<size_t>(j - 2)])) continue;
    for (const auto* list : {std::begin(kUnitSystemWords), std::begin(kQuantityWords)}) {
      const Word* end = list == std::begin(kUnitSystemWords) ? std::end(kUnitSystemWords) : std::end(kQuantityWords);
      for (const Word* w = list; w != end; ++w) {
        if (w->text[0] != line[static_cast<size_t>(j - 1)] && w->text[0] != '\0') continue;
        const size_t n = std::strlen(w->text);
        // Once overwritten, the column holds a blank, so no later word of either list can match
        // there.
        if (whole_word_at(line, j, w->text)) overwrite(line, j, n, std::to_string(w->code), true);
      }
    }
  }
}

// Kind 1 is gas, 2 explosive and 3 soil; kind 4 changes nothing, and other values search the whole
// table. A word is replaced at most once per line.
void replace_material_name_with_integer(std::string& line, const Mask& mask, int32_t kind) {
  // The preset names of one kind of particle sub-domain: gas, explosive, soil.
  static constexpr Word kGasWords[] = {{"USER", -1}, {"AIR", -2}, {"VOID", -3}};
  static constexpr Word kSoilWords[] = {{"USER", -1}, {"DRY", -2}, {"WET", -3}};
  std::span<const Word> words(kMaterialWords);
  if (kind == 1) words = kGasWords;
  if (kind == 2) words = std::span<const Word>(kMaterialWords, 17);
  if (kind == 3) words = kSoilWords;
  if (kind == 4) return;
  widen(line);
  for (const Word& w : words) {
    const size_t n = std::strlen(w.text);
    for (size_t at = line.find(w.text); at != std::string::npos; at = line.find(w.text, at + 1)) {
      if (mask[at] == 1) continue;
      // A name after % is a parameter reference; the search for this word ends there, even if it
      // occurs again further on.
      if (at > 0 && line[at - 1] == '%') break;
      if (!whole_word_at(line, static_cast<int>(at) + 1, w.text)) continue;
      overwrite(line, static_cast<int>(at) + 1, n, std::to_string(w.code), false);
      break;
    }
  }
}

// Works in either case, but does not keep columns: "length, time" becomes "2, 3", so the fields
// must be separated by commas.
void replace_units_with_integer2(std::string& line) {
  std::string up = line;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Such a line returns before anything is copied back, so it also keeps its lower-case letters.
  if (up.find_first_of("#\"*=") != std::string::npos) return;
  up.resize(std::max<size_t>(up.size(), kLine), ' ');
  for (size_t j = 1; j <= up.size(); ++j) {
    for (const auto& group : {std::span<const Word>(kUnitSystemWords), std::span<const Word>(kQuantityWords)})
      for (const Word& w : group)
        if (whole_word_at(up, static_cast<int>(j), w.text)) {
          const std::string code = std::to_string(w.code);
          up.replace(j - 1, std::strlen(w.text), code);
        }
  }
  line = up;
  widen(line);
}

// Compares by the beginning of the word, so VELOCITY is found through VELO. The last matching
// entry wins: MOMENTUM first matches MOMENT with 30, then MOMENTUM with 42. Hence a longer word
// must follow its shorter beginning. 0 means no match.
int32_t string_to_quantity(std::string_view word) {
  static constexpr Word entries[] = {
      {"COORD", 2},   {"MASS", 1},      {"LENGTH", 2},  {"DISP", 2},     {"TIME", 3},     {"DENSITY", 4},
      {"STRESS", 5},  {"PRESSURE", 5},  {"ENERGY", 6},  {"VELO", 7},     {"TEMP", 8},     {"ACC", 9},
      {"FORCE", 10},  {"VISCOSITY", 11}, {"SRATE", 12}, {"ROTATION", 13}, {"VOLUME", 16}, {"HCAP", 18},
      {"STRAIN", 28}, {"NONE", 28},     {"TORQUE", 30}, {"MOMENT", 30},  {"ANGLEDEG", 36}, {"ANGLERAD", 37},
      {"CSTIFF", 38}, {"SSTIFF", 39},   {"SPINRAD", 40}, {"SPINDEG", 41}, {"MOMENTUM", 42}, {"IMPULSE", 42},
      {"IMPINT", 43}, {"SDSTIFF", 44},  {"TSTIFF", 45}, {"AREA", 46},    {"POWER", 47},
  };
  std::string w(word.substr(0, std::min<size_t>(word.size(), 10)));
  w.resize(10, ' ');
  for (size_t i = 0; i < 9; ++i) w[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[i])));
  int32_t q = 0;
  for (const Word& e : entries)
    if (w.compare(0, std::strlen(e.text), e.text) == 0) q = e.code;
  return q;
}

std::string unit_system_name() {
  static const char* names[] = {"m/kg/s/K",   "mm/ton/s/K", "cm/g/us/K", "ips",
                                "mm/kg/ms/K", "cm/g/s/K",   "mm/g/ms/K", "mm/mg/ms/K"};
  const int32_t s = iglobal(w::unit_system);
  return pad(s >= 1 && s <= 8 ? names[s - 1] : "", 10);
}

// Asks for the missing part alone, so a second call leaves the tables as they are.
void size_unit_tables() {
  for (const TableInfo& t : kTables) {
    const auto v = db_segment(t.slot);
    if (v.count < t.size) db_resize(t.slot, 1, t.size - v.count);
  }
}

// An item "3-5:7" in row 2 of a table of width 100 writes 7 to elements 103 to 105. Later items
// overwrite earlier ones, and elements outside the table are skipped.
void set_units() {
  size_unit_tables();
  for (const TableRow& r : kQuantityRows) {
    const TableInfo* t = table_of(r.table);
    if (!t) continue;
    auto v = db_segment(t->slot);
    std::string spec = r.positions;
    size_t at = 0;
    while (at < spec.size()) {
      size_t comma = spec.find(',', at);
      if (comma == std::string::npos) comma = spec.size();
      const std::string item = spec.substr(at, comma - at);
      const size_t colon = item.find(':');
      const size_t dash = item.find('-');
      // Without a dash the position ends at the colon. A dash after the colon is the sign of the
      // code and not a range, which is why dash and colon are compared.
      const int first = std::stoi(item.substr(0, std::min(colon, dash)));
      const int last = dash < colon ? std::stoi(item.substr(dash + 1, colon - dash - 1)) : first;
      const int code = std::stoi(item.substr(colon + 1));
      for (int p = first; p <= last; ++p) {
        const int64_t e = int64_t{r.row - 1} * t->width + p;
        if (e >= 1 && e <= v.count) v(e) = code;
      }
      at = comma + 1;
    }
  }
}

// type is the 1-based row of the material table. A row of zeros means convert_unit_system would
// leave its values untouched, and the keyword reader stops on such a card instead of mixing units.
bool material_quantities_known(int32_t type) {
  const TableInfo& t = kTables[1];
  const auto v = db_segment(t.slot);
  for (int32_t p = 1; p <= t.width; ++p) {
    const int64_t e = int64_t{type - 1} * t.width + p;
    if (type >= 1 && e <= v.count && v(e) != 0) return true;
  }
  return false;
}

// Keys below 1000 are rows of the general table; above that, the thousands choose the family and
// the rest the row, as quantity_key builds them. Key 1005 at position 3 is material row 5, element
// 4 * 200 + 3 = 803. value is left alone when there is no row or quantity.
void convert_unit_system(int32_t key, int32_t position, int32_t system, double& value) {
  if (key <= 0 || key >= 10000 || (key % 1000 == 0 && key <= 9000)) return;
  const TableInfo* t = nullptr;
  int32_t row = 0;
  if (key < 1000) {
    t = &kTables[0];
    row = key;
  } else {
    // The families are not in the order of kTables: keys from 9001 lead to entry 2, ip_eos_unit.
    static constexpr int order[10] = {0, 1, 3, 4, 5, 6, 7, 10, 9, 2};  // by key / 1000
    t = &kTables[order[key / 1000]];
    row = key % 1000;
  }
  const auto v = db_segment(t->slot);
  const int64_t e = int64_t{row - 1} * t->width + position;
  if (position < 1 || position > t->width || e < 1 || e > v.count) return;
  const int32_t q = v(e);
  if (q == 0) return;
  value = convert_between_unit_systems(value, q, system);
}

// Gives the number of the system's units in one SI unit of the quantity. 0 means an unknown system
// or quantity, and callers must test for it before dividing.
double unit_factor(int32_t system, int32_t quantity) {
  if (system < 1 || system > 8) return 0.0;
  for (const Slot& s : kSlots)
    if (s.k == quantity) {
      double f = std::pow(kM[system], s.a) * std::pow(kL[system], s.b) * std::pow(kT[system], s.c) *
                 std::pow(kTh[system], s.d);
      // The degree factor is the same in all eight systems, so it cancels when one quantity is
      // converted between two of them.
      if (quantity == 36 || quantity == 41) f *= kAngle;
      return f;
    }
  return 0.0;
}

void unit_system_scale_factors() {
  // System 2 with quantity 4 lands at 10198 + 100 + 3 = 10301. Quantities without a slot store 0.
  for (int s = 1; s <= 8; ++s)
    for (int k = 1; k <= 100; ++k) rglobal(10198 + 100 * (s - 1) + (k - 1)) = unit_factor(s, k);
  // The active block starts with the SI factors, which remain if the model has no valid unit
  // system and the function returns below.
  for (int k = 1; k <= 100; ++k) rglobal(10084 + k - 1) = unit_factor(1, k);
  const int32_t s = iglobal(w::unit_system);
  if (s < 1 || s > 8) return;
  // Mass, length, time and temperature labels of each system.
  static constexpr const char* kLabels[9][4] = {{"", "", "", ""},          {"kg", "m", "s", "K"},
                                                {"ton", "mm", "s", "K"},   {"g", "cm", "us", "K"},
                                                {"slinch", "inch", "s", "F"}, {"kg", "mm", "ms", "K"},
                                                {"g", "cm", "s", "K"},     {"g", "mm", "ms", "K"},
                                                {"mg", "mm", "ms", "K"}};
  // This is a reference to the shared string: four labels of 15 characters, for mass, length, time
  // and temperature.
  std::string& units = korvane::unit_string();
  units.resize(60, ' ');
  const auto label = [](const char* text) {
    std::string l(text);
    l.resize(15, ' ');
    return l;
  };
  units.replace(0, 15, label(kLabels[s][0]));
  units.replace(15, 15, label(kLabels[s][1]));
  units.replace(30, 15, label(kLabels[s][2]));
  // A temperature label given on *UNIT_SYSTEM stays.
  if (units.find_first_not_of(' ', 45) == std::string::npos) units.replace(45, 15, label(kLabels[s][3]));
  for (int k = 1; k <= 100; ++k) rglobal(10084 + k - 1) = unit_factor(s, k);
  korvane::write_iinfo("[ UNITS ]", 0, 9, 0);
  korvane::write_blank();
  const char* names[4] = {"  Mass", "  Distance", "  Time", "  Temperature"};
  for (int i = 0; i < 4; ++i) {
    std::string name(names[i]);
    name.resize(30, ' ');
    korvane::write_cinfo(name, units.substr(15 * static_cast<std::size_t>(i), 15), 30, 15);
  }
  korvane::write_blank();
}

// Converts from system to the model's system, with SI assumed when the model has none. Length 5
// given in system 2 for an SI model becomes 5 * 1 / 1000 = 0.005.
double convert_between_unit_systems(double value, int32_t quantity, int32_t system) {
  const int32_t b = iglobal(w::unit_system) >= 1 ? iglobal(w::unit_system) : 1;
  if (quantity == 0 || system == 0 || system == b || quantity > 100 || quantity < 0 || system > 8 || b > 8)
    return value;
  const double fa = unit_factor(system, quantity);
  if (fa == 0.0) return value;
  const double c = unit_factor(b, quantity) / fa;
  double v = value * c;
  // Temperatures also need a shift of zero point, and c tells the direction: above 1 is kelvin to
  // Fahrenheit, below 1 the reverse. 300 K gives 300 * 1.8 - 459.67 = 80.33 F. Equal scales need
  // no shift.
  if (quantity == 8) {
    if (c > 1) v -= 459.67;
    else if (c < 1) v += 255.37;
  }
  return v;
}

// Returns a pure factor, so temperatures get their scale but not the zero shift of
// convert_between_unit_systems. Length from 1 to 2 gives 1000.
double sf_convert_between_unit_systems(int32_t quantity, int32_t from, int32_t to) {
  if (quantity == 0 || from == 0 || to == 0) return 1.0;
  const double fa = unit_factor(from, quantity);
  return fa == 0.0 ? 1.0 : unit_factor(to, quantity) / fa;
}

std::string get_units(int32_t quantity) {
  for (const Slot& s : kSlots)
    if (s.k == quantity) return pad(s.label, 20);
  return pad("unknown", 20);
}

}  // namespace keyword

namespace keyword {

void replace_data_words(std::string& line, const Mask& mask) {
  struct R {
    const char* word;
    const char* text;
  };
  // Each text is as wide as its word, padded with blanks where needed. The loop relies on this:
  // the line keeps its length, and e and the mask columns stay valid after a replacement. These
  // words match in upper case alone, while the axis and one-letter words below match in either
  // case.
  static constexpr R kWords[] = {
      {"ALL", "100"}, {"SPH", " -9"}, {"CFD", "-10"}, {"PATH", "-11 "}, {"RB", "-8"}, {"RX", "4 "},
      {"RY", "5 "},   {"RZ", "6 "},   {"NS", "1 "},   {"FS", "3 "},     {"ES", "5 "}, {"PS", "7 "},
      {"GS", "8 "},   {"CR", "41"},   {"LE", "10"},   {"RP", "-6"},     {"DP", "-7"},
  };
  widen(line);
  size_t j = 0;
  while (j < line.size()) {
    if (field_edge(line[j])) {
      ++j;
      continue;
    }
    size_t e = j;
    while (e < line.size() && !field_edge(line[e])) ++e;
    const std::string token = line.substr(j, e - j);
    // The mask at the first column of a token decides for the whole token.
    if (mask[j] == 0) {
      std::string up = token;
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string out;
      // Any order of the three axis letters counts, so ZXY gives 7 just as XYZ does.
      if (up.size() == 3 && std::is_permutation(up.begin(), up.end(), std::string("XYZ").begin())) out = "  7";
      else if (up == "XY" || up == "YX") out = " 4";
      else if (up == "YZ" || up == "ZY") out = " 5";
      else if (up == "XZ" || up == "ZX") out = " 6";
      else if (up.size() == 1) {
        switch (up[0]) {
        case 'A': case 'N': out = "0"; break;
        case 'D': case 'M': case 'Y': out = "2"; break;
        case 'E': out = "4"; break;
        case 'G': out = "9"; break;
        case 'P': out = "6"; break;
        case 'V': case 'X': out = "1"; break;
        case 'Z': out = "3"; break;
        default: break;
        }
      } else {
        for (const R& r : kWords)
          if (token == r.word) out = r.text;
      }
      if (!out.empty()) line.replace(j, token.size(), out);
    }
    j = e;
  }
}

}  // namespace keyword
