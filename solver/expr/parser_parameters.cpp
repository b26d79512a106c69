// Parameter table and the services around it: definitions, lookups,
// random seeding and the script access.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/expr/parser_shim.h"

namespace {

// Only ASCII letters, digits and the underscore count, so a dot or an operator ends a name: in
// %a-b the name read is a.
bool is_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The shared uniform generator of the process.
struct Generator {
  uint32_t s[4] = {0x9E3779B9u, 0x243F6A88u, 0xB7E15162u, 0x3C6EF372u};
  // k must lie in 1 to 31: with k = 0 the right shift would be by 32 bits, which is undefined for
  // this type.
  static uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
  // One step of xoshiro128**. The result comes from s[1] before the state moves on, and t must be
  // taken before s[1] is overwritten. With all four words at 1 the first result is rotl(5, 7) * 9
  // = 640 * 9 = 5760.
  uint32_t next() {
    const uint32_t result = rotl(s[1] * 5, 7) * 9;
    const uint32_t t = s[1] << 9;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 11);
    return result;
  }
  // One value fills all four words, so the same seed repeats the same stream. The routes still
  // differ: set_random_generator_seed discards 100 draws after this call, the other callers none.
  void seed(int32_t value) {
    for (auto& w : s) w = static_cast<uint32_t>(value);
  }
};

Generator& generator() {
  static Generator g;
  return g;
}

// Unused codes are set to 0 because names are hashed and compared over the full kParmNameLength
// words. Longer names are cut here, so a caller that must reject them checks the length first.
void name_codes(const std::string& name, int32_t* codes) {
  for (int i = 0; i < kParmNameLength; ++i) codes[i] = 0;
  for (size_t i = 0; i < name.size() && i < static_cast<size_t>(kParmNameLength); ++i)
    codes[i] = static_cast<unsigned char>(name[i]);
}

bool same_name(const ParameterTable& t, int entry, const int32_t* codes) {
  return std::memcmp(&t.name[kParmNameLength * static_cast<size_t>(entry - 1)], codes,
                     sizeof(int32_t) * kParmNameLength) == 0;
}

std::vector<int32_t>& secret_flags() {
  static std::vector<int32_t> flags;
  return flags;
}

// FNV-1a scheme applied to whole code words, padding included. Two names can share a hash, so
// lookups confirm each candidate with same_name.
uint64_t name_hash(const int32_t* codes) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < kParmNameLength; ++i) h = (h ^ static_cast<uint32_t>(codes[i])) * 1099511628211ull;
  return h;
}

// Entries of the table by the hash of their names, in table order. Entries
// are only ever appended; a table that shrank or a new store generation
// (start-up, a dump read back) is indexed again from the start.
struct NameIndex {
  // The index is valid for this store generation and covers entries 1 to count; later entries are
  // added at the next lookup.
  uint64_t generation = 0;
  int count = 0;
  std::unordered_map<uint64_t, std::vector<int>> entries;
};

NameIndex& name_index() {
  static NameIndex x;
  return x;
}

// Brings the index up to date before use. Usually just the entries appended since the last call
// are hashed; pushing them in rising order keeps each list in table order, so the first match is
// the oldest entry.
NameIndex& synced_name_index() {
  NameIndex& x = name_index();
  const int n = iglobal(w::parameter_count);
  if (x.generation != db_generation() || n < x.count) {
    x.entries.clear();
    x.count = 0;
    x.generation = db_generation();
  }
  if (n > x.count) {
    const db_view<int32_t> names = db_segment(ip_parm_name);
    for (int k = x.count + 1; k <= n; ++k)
      x.entries[name_hash(&names[kParmNameLength * static_cast<size_t>(k - 1)])].push_back(k);
    x.count = n;
  }
  return x;
}

// Room of the table in entries.
int64_t parameter_room() { return std::min(db_segment(ip_parm_size).count, int64_t{kParmCapacity}); }

// Expands by the shortfall alone; a segment that already has the room is left as it is.
void set_room(const char* name, const char* heap, int64_t have, int64_t room) {
  if (room > have) db_expand_long(name, 0, room - have, heap);
}

// Grows every segment of the table to hold `entries` entries.
void grow(int entries) {
  if (entries <= parameter_room()) return;
  // Doubling keeps expansions rare: with room for 256, entry 257 gives max(257, 256, 512) = 512.
  // The cap cannot cut below the request from parameter_append, which refuses entries beyond
  // kParmCapacity first.
  int64_t n = std::max<int64_t>(entries, std::max<int64_t>(256, 2 * parameter_room()));
  n = std::min<int64_t>(n, kParmCapacity);
  set_room("ip_parm_name", "i", db_segment(ip_parm_name).count, n * kParmNameLength);
  set_room("ip_parm_value", "r", db_segment(ip_parm_value).count, n * kParmValues);
  set_room("ip_parm_nrow", "i", db_segment(ip_parm_nrow).count, n);
  set_room("ip_parm_type", "i", db_segment(ip_parm_type).count, n);
  // Unit and scope take two words per entry, hence 2 * n here and the 2 * e indexing elsewhere.
  set_room("ip_parm_unit", "i", db_segment(ip_parm_unit).count, 2 * n);
  set_room("ip_parm_unit_sf", "r", db_segment(ip_parm_unit_sf).count, n);
  set_room("ip_parm_scope", "i", db_segment(ip_parm_scope).count, 2 * n);
  set_room("ip_parm_file", "i", db_segment(ip_parm_file).count, n);
  set_room("ip_parm_line", "i", db_segment(ip_parm_line).count, n);
  set_room("ip_parm_used", "i", db_segment(ip_parm_used).count, n);
  // Descriptions are 80 characters each and exist for the first kParmDescriptions entries alone;
  // parameter_append checks this before blanking one.
  set_room("ip_parm_cname", "c", db_segment(ip_parm_cname).count, 80 * std::min<int64_t>(n, kParmDescriptions));
  // The size segment last: its room is the room of the table.
  set_room("ip_parm_size", "i", db_segment(ip_parm_size).count, n);
  // Entries gained by growing start unmarked (0), unlike the 1 that parameter_table fills in for
  // marks it has to supply.
  secret_flags().resize(static_cast<size_t>(n), 0);
}

}  // namespace

// Gathers the current segments in one struct. Fetch it again after anything that may append:
// growing can reallocate the mark vector, which leaves t.secret of an older struct dangling.
ParameterTable parameter_table() {
  ParameterTable t;
  t.name = db_segment(ip_parm_name);
  t.value = db_segment(ip_parm_value);
  t.size = db_segment(ip_parm_size);
  t.nrow = db_segment(ip_parm_nrow);
  t.type = db_segment(ip_parm_type);
  t.unit = db_segment(ip_parm_unit);
  t.unit_sf = db_segment(ip_parm_unit_sf);
  t.scope = db_segment(ip_parm_scope);
  t.file = db_segment(ip_parm_file);
  t.line = db_segment(ip_parm_line);
  t.used = db_segment(ip_parm_used);
  t.cname = db_segment(ip_parm_cname);
  // The secret marks are not kept in a store dump: in a continued run every
  // entry of the restored table counts as secret.
  const auto room = static_cast<size_t>(std::max<int64_t>(parameter_room(), 1));
  if (secret_flags().size() < room) secret_flags().resize(room, 1);
  t.secret = secret_flags().data();
  return t;
}

int parameter_count() { return iglobal(w::parameter_count); }

// Gives candidates by hash, in table order and of any scope, so callers still compare names. The
// reference points into the index, where a later lookup may extend or clear the list; do not hold
// it across parameter_append.
const std::vector<int>& parameter_entries_named(const int32_t* codes) {
  static const std::vector<int> none;
  const NameIndex& x = synced_name_index();
  const auto it = x.entries.find(name_hash(codes));
  return it == x.entries.end() ? none : it->second;
}

// Adds a zeroed entry without checking for an existing one of the same name, and returns its
// 1-based number. Size and row count stay 0 until the caller sets them.
int parameter_append(const int32_t* codes) {
  // Syncing before the count rises lets a shrunken table be noticed. With 5 entries indexed, a cut
  // to 4 followed by an append would show 5 again, and entry 5 would stay listed under its old
  // name.
  synced_name_index();
  const int n = parameter_count() + 1;
  // The table holds 100,000 entries, the built-in ones among them.
  if (n > kParmCapacity) parser_fatal(831);
  grow(n);
  // Taken after grow, so that the views cover the new entry.
  const ParameterTable t = parameter_table();
  const size_t e = static_cast<size_t>(n - 1);
  std::memcpy(&t.name[e * kParmNameLength], codes, sizeof(int32_t) * kParmNameLength);
  for (int i = 0; i < kParmValues; ++i) t.value[e * kParmValues + static_cast<size_t>(i)] = 0.0;
  t.size[e] = 0;
  t.nrow[e] = 0;
  t.type[e] = 0;
  t.unit[2 * e] = t.unit[2 * e + 1] = 0;
  t.unit_sf[e] = 0.0;
  t.scope[2 * e] = t.scope[2 * e + 1] = 0;
  t.file[e] = 0;
  t.line[e] = 0;
  t.used[e] = 0;
  t.secret[e] = 0;
  if (e < static_cast<size_t>(kParmDescriptions)) std::fill_n(&t.cname[static_cast<int64_t>(e) * 80], 80, ' ');
  // Raised last: the index hashes the names of all entries up to this count, so the name must
  // already be in place.
  iglobal(w::parameter_count) = n;
  return n;
}

// Returns the first entry of that name in table order whatever its scope, or 0. An overlong name
// is turned away up front, as name_codes would cut it and could match a shorter one.
int parameter_find(const std::string& name) {
  if (name.size() > static_cast<size_t>(kParmNameLength)) return 0;
  int32_t codes[kParmNameLength];
  name_codes(name, codes);
  const ParameterTable t = parameter_table();
  for (const int k : parameter_entries_named(codes))
    if (same_name(t, k, codes)) return k;
  return 0;
}

// The text ends at the first 0 code or at full length; an entry number out of range gives an empty
// string.
std::string parameter_name(int entry) {
  const ParameterTable t = parameter_table();
  std::string s;
  if (entry < 1 || entry > parameter_count()) return s;
  for (int i = 0; i < kParmNameLength; ++i) {
    const int32_t c = t.name[kParmNameLength * static_cast<size_t>(entry - 1) + static_cast<size_t>(i)];
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

void init_parameter_table() {
  // The table comes with the rest of the engine: the scratch function 1 and
  // the curve store's function evaluator.
  parser_engine_startup();
  grow(256);
  // Emptying the table first makes seed entry 1, which is why slot 0 receives the size and row
  // count below.
  iglobal(w::parameter_count) = 0;
  define_variable2("seed", 1.0);
  const ParameterTable t = parameter_table();
  t.size[0] = 1;
  t.nrow[0] = 1;
  // Makes the next parser_random_uniform seed the generator from the parameter.
  iglobal(w::random_seeded) = 0;
}

// Leading % and blanks are dropped and the name ends at the next blank, so "%seed" and "seed"
// address the same entry. An existing entry has its first value replaced, the first match in table
// order being taken whatever its scope.
void define_variable2(const char* name, double value) {
  std::string s;
  const size_t len = std::min(std::strlen(name), static_cast<size_t>(kParmNameLength));
  size_t i = 0;
  while (i < len && (name[i] == '%' || name[i] == ' ')) ++i;
  while (i < len && name[i] != ' ') s.push_back(name[i++]);
  int32_t codes[kParmNameLength];
  name_codes(s, codes);
  const ParameterTable t = parameter_table();
  for (const int k : parameter_entries_named(codes)) {
    if (same_name(t, k, codes)) {
      t.value[kParmValues * static_cast<size_t>(k - 1)] = value;
      return;
    }
  }
  const int n = parameter_append(codes);
  // The table is fetched anew because the append may have grown it.
  parameter_table().value[kParmValues * static_cast<size_t>(n - 1)] = value;
}

// Reads the name after the % at 1-based position and leaves position on the last character of the
// name: for "%seed" at 1 it returns 5. first serves the quoted expression in messages alone.
void get_variable_value(const char* text, int& position, int first, int last, double& value,
                        int mode, int text_length) {
  last = std::min(last, text_length);
  const int start = position;
  std::string name;
  int p = start + 1;
  while (p <= last && is_name_char(text[p - 1])) {
    name.push_back(text[p - 1]);
    ++p;
  }
  const std::string expr(text + std::max(first, 1) - 1, static_cast<size_t>(std::max(last - std::max(first, 1) + 1, 0)));
  if (name.size() > static_cast<size_t>(kParmNameLength)) {
    parser_stop_lines("\n\n Error: Invalid parameter in expression\n        Expression " + expr + "\n");
  }
  position = p - 1;
  int32_t codes[kParmNameLength];
  name_codes(name, codes);
  const ParameterTable t = parameter_table();
  for (const int k : parameter_entries_named(codes)) {
    // Entries with a positive first scope word are passed over, so a name found by parameter_find
    // can still count as undefined here.
    if (t.scope[2 * static_cast<size_t>(k - 1)] > 0) continue;
    if (same_name(t, k, codes)) {
      t.used[static_cast<size_t>(k - 1)] = 1;
      value = t.value[kParmValues * static_cast<size_t>(k - 1)];
      return;
    }
  }
  // Modes 1 and 2 end the run on an undefined name, differing in whether the expression is quoted;
  // any other mode yields 0.
  if (mode == 1) {
    parser_stop_lines("\n\n Error: Undefined parameter in expression\n        Expression " + expr +
                      "\n        Parameter  %" + name + "\n");
  }
  if (mode == 2) parser_stop_lines("\n\n Error: Undefined parameter\n        Parameter  %" + name + "\n");
  value = 0.0;
}

// A seed of 0 is replaced by minutes and seconds of local time, for example 12 min 34 s gives 12 *
// 60 + 34 = 754. The chosen value is returned through seed and stored in the parameter, so the run
// can be repeated with it.
void set_random_generator_seed(int& seed) {
  if (seed == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    seed = tmv.tm_min * 60 + tmv.tm_sec;
  }
  define_variable2("%seed", static_cast<double>(static_cast<float>(seed)));
  generator().seed(seed);
  // The four state words start out equal; these discarded draws mix them.
  for (int i = 0; i < 100; ++i) generator().next();
  iglobal(w::random_seeded) = 1;
}

void seed_random_generator(int seed) {
  generator().seed(seed);
  iglobal(w::random_seeded) = 1;
}

// A seed of 0 means the value of the parameter, rounded to the nearest integer; mode 2 ends the
// run if it is undefined.
void initialize_random_number_generator(int seed) {
  int s = seed;
  if (s == 0) {
    double v = 0.0;
    int pos = 1;
    char text[21] = "%seed               ";
    get_variable_value(text, pos, 1, 20, v, 2, 20);
    s = static_cast<int>(std::lround(v));
  }
  // Seed 1 leaves the generator in its present state. Neither path sets random_seeded, so a first
  // parser_random_uniform may still seed it again.
  if (s == 1) return;
  generator().seed(s);
}

// Seeds on the first draw unless a seeding call already set random_seeded. A parameter that is
// undefined or rounds to 0 selects the clock seed; the initial value 1 gives a repeatable stream.
double parser_random_uniform() {
  if (iglobal(w::random_seeded) == 0) {
    iglobal(w::random_seeded) = 1;
    double v = 0.0;
    int pos = 1;
    char text[21] = "%seed               ";
    get_variable_value(text, pos, 1, 20, v, 0, 20);
    int s = static_cast<int>(std::lround(v));
    if (s != 0) {
      generator().seed(s);
    } else {
      set_random_generator_seed(s);
    }
  }
  return static_cast<double>(next_random_uniform());
}

void reseed_random_generator(int32_t seed) { generator().seed(seed); }

// Keeps the upper 24 bits, which a float holds exactly, so the result stays below 1 with no
// rounding up. An output of 5760 gives 22 / 16777216.
float next_random_uniform() { return static_cast<float>(generator().next() >> 8) * (1.0f / 16777216.0f); }

// Uses all 32 bits, exact in a double, giving [0, 1). It advances the same stream as
// next_random_uniform.
double next_random_uniform_double() { return static_cast<double>(generator().next()) * (1.0 / 4294967296.0); }

// Compares names with trailing blanks removed, over entries of any scope, and takes the first
// match. Without a match the three outputs keep their values, so the caller must preset them.
void get_parameter_info_2(const char* name, int& index, int& size, int& integer_flag) {
  std::string s(name, strnlen(name, kParmNameLength));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  const ParameterTable t = parameter_table();
  for (int k = 1; k <= parameter_count(); ++k) {
    std::string nm;
    for (int i = 0; i < kParmNameLength; ++i) {
      const int32_t c = t.name[kParmNameLength * static_cast<size_t>(k - 1) + static_cast<size_t>(i)];
      nm.push_back(c == 0 ? ' ' : static_cast<char>(c));
    }
    while (!nm.empty() && nm.back() == ' ') nm.pop_back();
    if (nm != s) continue;
    const size_t e = static_cast<size_t>(k - 1);
    index = k;
    size = t.size[e];
    integer_flag = 1;
    for (int i = 0; i < std::min(size, kParmValues); ++i) {
      double v = t.value[e * kParmValues + static_cast<size_t>(i)];
      if (t.unit_sf[e] != 0.0) v *= t.unit_sf[e];
      // The flag survives if every stored value, after unit scaling, is whole and below 10000: 2.5
      // with factor 1000 passes as 2500, 12 with the same factor fails as 12000. The negated
      // comparison also rejects NaN.
      if (!(v < 10000.0) || v != std::round(v)) integer_flag = 0;
    }
    return;
  }
}

// value is left unchanged for an entry or element out of range and for entries of type 2. A unit
// factor of 0, as set by parameter_append, means no scaling.
void get_parameter_value_2(int entry, int element, double& value) {
  const ParameterTable t = parameter_table();
  if (entry < 1 || entry > parameter_count() || element < 1 || element > kParmValues) return;
  const size_t e = static_cast<size_t>(entry - 1);
  if (t.type[e] == 2) return;
  value = t.value[e * kParmValues + static_cast<size_t>(element - 1)];
  if (t.unit_sf[e] != 0.0) value *= t.unit_sf[e];
}

// Appends without a lookup, so for a repeated name the earlier entry remains the one that lookups
// find. The value stays 0 here.
void define_optimization_variable_b(const char* line, int file, int line_number) {
  int32_t codes[kParmNameLength] = {};
  const size_t len = strnlen(line, kParmNameLength);
  for (size_t i = 0; i < len; ++i) codes[i] = line[i] == ' ' ? 0 : static_cast<unsigned char>(line[i]);
  const int n = parameter_append(codes);
  const ParameterTable t = parameter_table();
  const size_t e = static_cast<size_t>(n - 1);
  t.size[e] = 1;
  t.nrow[e] = 1;
  t.file[e] = file;
  t.line[e] = line_number;
  t.secret[e] = iglobal(w::secret_flag);
}


// Pads the name with blanks to the fixed width read by get_parameter_info_2. A length outside 1 to
// kParmNameLength leaves the outputs untouched.
void get_parameter_info(const char* name, int length, int& index, int& size, int& integer_flag) {
  if (length < 1 || length > kParmNameLength) return;
  char field[kParmNameLength + 1];
  std::memset(field, ' ', kParmNameLength);
  std::memcpy(field, name, static_cast<size_t>(length));
  field[kParmNameLength] = 0;
  get_parameter_info_2(field, index, size, integer_flag);
}

void get_parameter_value(int index, int element, double& value) { get_parameter_value_2(index, element, value); }

// Takes the first word of the line, ended by a comma or blank: "  x1, 3.0" defines x1, and the
// rest is ignored.
void define_optimization_variable(const char* line, int file, int line_number) {
  std::string s(line, strnlen(line, 160));
  const size_t a = s.find_first_not_of(' ');
  s = a == std::string::npos ? std::string() : s.substr(a);
  const size_t cut = s.find_first_of(", ");
  if (cut != std::string::npos) s.resize(cut);
  s.resize(160, ' ');
  define_optimization_variable_b(s.c_str(), file, line_number);
}
