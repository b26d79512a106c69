// Built-ins of deck functions that read the model.
#include "solver/expr/parser_model.h"
#include "solver/particles/particle_domain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/expr/parser_names.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_history_info.h"
#include "solver/report/error.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_solid.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"
#include "solver/util/path_project.h"
#include "solver/rigid/rigid.h"
#include "solver/util/symmetric_directions.h"

namespace {

constexpr int kFunctionCommand = 76;  // *FUNCTION
constexpr int kSensorInts = 20;       // sensor integer record
constexpr int kRecord = 100;          // sensor, section and thickness-sensor real records

// Rounds halves away from zero and saturates: 2.5 gives 3, -2.5 gives -3, 1e12 gives INT32_MAX.
// The first test is written negated so that NaN also lands on INT32_MIN; casting such a double to
// int32_t would be undefined.
int32_t nint(double v) {
  const double r = std::round(v);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Decks are being read (or the set-up has not yet cleared the phase word):
// the model's entities are not yet there.
bool reading_decks() { return iglobal(w::curve_cache) != 0; }

// The set-up has not yet built the model's faces (it clears the word once
// they are, before the mesh transforms): the elements and the part lists the
// part built-ins read are not there yet.
bool faces_pending() { return iglobal(w::transform_stage) != 0; }

// Word w (1-based) of part p's block.
double& part_word(int p, int w) { return db_word(ip_part_rdata, 1000 * int64_t{p - 1} + w); }
// Blocks are 1000 words long, so part 3 needs a segment of at least 3000 words. part_word does no
// checking of its own, so this has to hold before it is used.
bool part_block_exists(int p) {
  return p >= 1 && p <= iglobal(w::part_count) && db_segment(ip_part_rdata).count >= 1000 * int64_t{p};
}

[[noreturn]] void invalid_part(int user_id) {
  korvane::error1(kFunctionCommand, 0, 0, 0, 273, 1, user_id, 0, 0);
  korvane::stop_code(1);
}

// Turns the user's part id into the internal index and stops the run when there is none. Callers
// may therefore use part_word on the result without a further test.
int resolve_part(double x, int user_id) {
  const int p = part_u2i(nint(x), 0);
  if (p == 0 || !part_block_exists(p)) invalid_part(user_id);
  return p;
}

// Elements (index, family) of internal part p in the part element list.
template <class F>
void each_part_element(int p, F&& fn) {
  // ptr(p) to ptr(p + 1) - 1 are the part's entries, so a part needs the pointer after its own
  // too. Each entry is an (index, family) pair: entry 3 sits in words 5 and 6 of the list.
  const auto ptr = db_segment(ip_part_eptr);
  const auto list = db_segment(ip_part_elist);
  if (p < 1 || int64_t{p} + 1 > ptr.count) return;
  for (int32_t k = ptr(p); k < ptr(p + 1); ++k) {
    // Leaves the walk at the first entry that falls outside the list instead of reading past its
    // end.
    if (k < 1 || 2 * int64_t{k} > list.count) break;
    fn(list(2 * int64_t{k} - 1), list(2 * int64_t{k}));
  }
}

bool part_has_elements(int p) {
  const auto ptr = db_segment(ip_part_eptr);
  return p >= 1 && int64_t{p} + 1 <= ptr.count && ptr(p + 1) > ptr(p);
}

// Material type of the first element of part p (0 without elements).
int part_first_type(int p) {
  // each_part_element has no early exit, so the flag keeps the later elements from overwriting the
  // type of the first one.
  int type = 0;
  bool first = true;
  each_part_element(p, [&](int e, int f) {
    if (first) type = element_mat_type(e, f);
    first = false;
  });
  return type;
}

// The counts for families 1 to 9 stand in global words 260 to 268. Other families give 0, which
// makes the callers' point loops do nothing.
int points_of(int family) { return family >= 1 && family <= 9 ? iglobal(259 + family) : 0; }

// Number of stress points by family. Entry 0 is a filler so that families 1 to 9 index the table
// directly.
constexpr int kStressPoints[10] = {0, 1, 8, 4, 8, 4, 8, 6, 6, 6};

// Real record k (1-based word) of entity i of a segment of 100-word records.
template <class Slot>
double record_word(Slot slot, int i, int word) {
  const auto r = db_segment(slot);
  // Entity 2, word 9 is real 100 * 1 + 9 = 109. An index below 1 or a record beyond the segment
  // reads as 0.0, so callers need no bounds test.
  const int64_t at = int64_t{kRecord} * (i - 1) + word;
  return i >= 1 && at <= r.count ? r(at) : 0.0;
}

int sensor_index(double x) {
  const int id = nint(x);
  const int i = sensor_u2i(id);
  if (i == 0) {
    korvane::error1(kFunctionCommand, 0, 0, 0, 209, 1, id, 0, 0);
    korvane::stop_code(1);
  }
  return i;
}

// Most codes map straight to a word of the sensor's 100-word record by a fixed offset; the rest
// are computed from the stress tensor in words 41 to 46. There is no refusal for a code that is
// not listed: it would come out as the last expression, so the list of codes in expr_model_unary
// has to agree with this one.
double sensor_quantity(int code, double x) {
  if (reading_decks()) return 0.0;
  // Thickness sensors have their own id table and records, so this code must be handled before
  // sensor_index looks the id up among the ordinary sensors.
  if (code == 485) {
    const int id = nint(x);
    const int i = sensor_thickness_u2i(id);
    if (i == 0) {
      korvane::error1(kFunctionCommand, 0, 0, 0, 209, 1, id, 0, 0);
      korvane::stop_code(1);
    }
    return record_word(ip_sensor_thk_rdata, i, 4);
  }
  const int i = sensor_index(x);
  auto e = [i](int word) { return record_word(ip_sensor_rdata, i, word); };
  // 401 to 420 read words 21 to 40. The ranges that follow work alike: 436 to 438 read 41 to 43,
  // 461 and 462 read 47 and 48, and 492 to 498 read 91 to 97.
  if (code >= 401 && code <= 420) return e(code - 380);
  if (code >= 436 && code <= 438) return e(code - 395);
  if (code == 461 || code == 462) return e(code - 414);
  if (code == 463) return e(51);
  if (code == 489) return e(11);
  if (code >= 492 && code <= 498) return e(code - 401);
  const double s[6] = {e(41), e(42), e(43), e(44), e(45), e(46)};
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  // Pressure is counted positive in compression, hence the sign.
  if (code == 455) return -m;
  double ev[3];
  eigval_3x3_symm(s, ev);
  const double d[3] = {ev[0] - m, ev[1] - m, ev[2] - m};
  const double sum = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Mean stress over the von Mises stress sqrt(1.5 * sum). Uniaxial tension of 300 has m = 100 and
  // deviators 200, -100, -100, so sum is 60000, the divisor 300 and the result 1/3. The floor of
  // 1e-10 avoids a division by zero in a purely hydrostatic state.
  if (code == 457) return m / std::max(std::sqrt(sum * 0.5 * 3.0), 1e-10);
  const double J = 0.5 * sum;
  // The factor is 3 * sqrt(3) / 2, which makes c the cosine of three times the Lode angle. In
  // uniaxial tension c is 1, so r below is 1 and code 458 gives 30 degrees; without any deviator c
  // is 0 and so is r.
  const double c = d[0] * d[1] * d[2] * 2.598076211353316 / std::max(std::pow(J, 1.5), 1e-10);
  // Rounding may carry the cosine just past +-1.
  const double theta = std::acos(std::clamp(c, -1.0, 1.0));
  const double r = 1.0 - 2.0 * theta / 3.141592653589793;
  return code == 458 ? r * 30.0 : r;
}

// Joint quantities: local force and moment, rotations and rotation rates
// of the last step (joint words 81 to 92).
double joint_quantity(int code, double x) {
  if (reading_decks()) return 0.0;
  const int i = joint_u2i(nint(x));
  if (i == 0) {
    korvane::error0(kFunctionCommand, 0, 0, 0, 210, 1);
    korvane::stop_code(1);
  }
  // Two code ranges share one run of words: 421 to 429 read 81 to 89, and 443 to 445 read 90 to
  // 92.
  return record_word(ip_joint_rdata, i, code <= 429 ? code - 340 : code - 353);
}

double section_quantity(int code, double x) {
  if (reading_decks()) return 0.0;
  const int id = nint(x);
  const int i = section_u2i(id);
  if (i == 0) {
    korvane::error1(kFunctionCommand, 0, 0, 0, 960, 1, id, 0, 0);
    korvane::stop_code(1);
  }
  // Codes 446 to 453 read words 11 to 18 of the section's record.
  return record_word(ip_section_rdata, i, code - 435);
}

// Reaction force (231 ... 234) or torque (440 ... 442, 488) of a prescribed
// motion; false when there is none and the set-up is running.
bool motion_reaction(int code, double x, double& out) {
  // Finds the motion by a linear search, the first one with the id winning. The result is written
  // to out only when true is returned.
  const int id = nint(x);
  const int n = iglobal(w::motion_commands);
  const auto ids = db_segment(ip_presc_id);
  const auto data = db_segment(ip_presc_data);
  int k = 0;
  for (int j = 1; j <= std::min<int64_t>(n, ids.count); ++j)
    if (ids(j) == id) {
      k = j;
      break;
    }
  if (k == 0 || int64_t{k} * 100 > data.count) {
    // Silent while the set-up runs (the motions may not be indexed yet).
    if (iglobal(w::pass_counter) == -1 || reading_decks()) return false;
    korvane::error0(kFunctionCommand, 0, 0, 0, 75, 1);
    korvane::stop_code(1);
  }
  // Forces start at word 7 of the motion's 100-word record and torques at word 31. Code 232 for
  // the second motion thus reads word 100 + 7 + 1 = 108.
  const int base = (code >= 231 && code <= 234) ? 7 : 31;
  const double f[3] = {data(100 * int64_t{k - 1} + base), data(100 * int64_t{k - 1} + base + 1),
                       data(100 * int64_t{k - 1} + base + 2)};
  // 234 and 488 ask for the length of the vector; the other codes pick one of its components.
  if (code == 234 || code == 488) {
    out = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  } else {
    out = f[code >= 440 ? code - 440 : code - 231];
  }
  return true;
}

// One buffer serves every caller, which saves allocating it per evaluation. It holds the marks of
// the part marked last, so use them up before mark_part_nodes runs again.
std::vector<int>& node_marks() {
  static std::vector<int> marks;
  return marks;
}

// Marks the nodes of part user id; false when the part has none marked.
void mark_part_nodes(int part_user_id) {
  std::vector<int>& marks = node_marks();
  // Two words are reserved per node, although the loops in this file read just the first
  // node_count of them. assign clears the marks of the previous part, and the minimum of one entry
  // keeps the buffer from being empty.
  const size_t n = 2 * static_cast<size_t>(std::max(iglobal(w::node_count), 0));
  marks.assign(std::max<size_t>(n, 1), 0);
  int kind = 6, id = part_user_id;
  mark_nodes_in_entity(marks.data(), kind, id, 0);
}

// Largest projection of a node vector (3 reals per node) of the part's nodes.
double part_projection_max(int part_user_id, const double* direction, db_view<double> vectors) {
  // The direction is used as given, not normalised: with (2, 0, 0) the result is twice the largest
  // x component. A part without marked nodes gives -1e20.
  mark_part_nodes(part_user_id);
  const std::vector<int>& marks = node_marks();
  double best = -1e20;
  const int64_t n = std::min<int64_t>(iglobal(w::node_count), vectors.count / 3);
  for (int64_t i = 0; i < n; ++i)
    if (marks[static_cast<size_t>(i)] != 0) best = std::max(best, dot(&vectors[3 * i], direction));
  return best;
}

// Largest state variable at the integration points of a part with its
// location; cache at words first ... first + 4.
double part_state_max(int part_user_id, int k, int first, int (*position)(int)) {
  // An unknown part gives 0.0 here and does not stop the run, unlike resolve_part.
  const int p = part_u2i(part_user_id, 0);
  if (!part_block_exists(p)) return 0.0;
  // Without elements there is nothing to search. For the cache starting at word 111 the values
  // already in the part's block are handed out as they stand; the other two caches give 0.0.
  if (!part_has_elements(p)) return (first == 111 && k >= 0 && k <= 3) ? part_word(p, first + k) : 0.0;
  const int type = part_first_type(p);
  // Asks where this material type keeps the variable. Position 0 means it has none, and the type
  // of the first element stands for the whole part.
  const int at = (type >= 1 && type <= 100) ? position(type) : 0;
  if (at == 0) return 0.0;
  // A 1.0 in word first + 4 marks the four words before it as valid. While it stays there, the
  // elements are not walked again.
  if (part_word(p, first + 4) != 1.0) {
    // Starting from 0 means that the maximum returned is never negative.
    double m = 0.0, where[3] = {0.0, 0.0, 0.0};
    int le = 0, lf = 0, lq = 0;
    each_part_element(p, [&](int e, int f) {
      for (int q = 1; q <= points_of(f); ++q) {
        double v = 0.0;
        get_history_variable(e, f, q, at, v);
        m = std::max(m, v);
        // m already includes v here, so the test also holds on a tie and the last of several equal
        // points gives the location: for 0.1, 0.3, 0.3 it is the third. A part whose values are
        // all 0 still gets a location this way.
        if (v >= m) le = e, lf = f, lq = q;
      }
    });
    if (le != 0) ip_coord(le, lf, lq, where);
    part_word(p, first) = m;
    for (int c = 0; c < 3; ++c) part_word(p, first + 1 + c) = where[c];
    // Kept for the step; the set-up (a mesh transform) moves the points
    // after it asks, so it keeps nothing.
    part_word(p, first + 4) = reading_decks() ? 0.0 : 1.0;
  }
  // k = 0 asks for the maximum, 1 to 3 for the coordinates of its point. Other values of k fall
  // back to the maximum.
  return (k >= 0 && k <= 3) ? part_word(p, first + k) : part_word(p, first);
}

// A path or path projection id that names none stops the run with the id
// and the function that gave it.
[[noreturn]] void unknown_path(int message, const char* what, int id, int user_id) {
  korvane::error_list(message, {std::string(what) + " ID " + std::to_string(id) + " in *FUNCTION ID " +
                                    std::to_string(user_id)});
  korvane::stop_code(1);
}

// path(id, s, c): coordinate c of the point at the fraction s of the path's
// length (c below 1 the x, above 3 the z coordinate).
double path_point(int id, double s, int c, int user_id) {
  // The id is checked first, so path_coordinate is asked about known paths only.
  if (path_u2i(id) == 0) unknown_path(16020, "path", id, user_id);
  double p[3];
  path_coordinate(id, s, 1, p);
  return c < 1 ? p[0] : c > 3 ? p[2] : p[c - 1];
}

// path_proj(id, s, c): position, direction or surface normal at the path
// parameter s of the projected path. An unknown id is passed over while the
// set-up runs (the projections are built after the faces), and stops the
// run once the time loop evaluates it.
double projected_path(int id, double s, int c, int user_id) {
  if (!path_project_exists(id)) {
    if (iglobal(w::pass_counter) == -1) return 0.0;
    unknown_path(16021, "path_proj", id, user_id);
  }
  return path_proj(id, s, c);
}

// Wrappers with one plain signature, so that part_state_max can take any of the three lookups as a
// function pointer.
int rate_position(int t) { return location_of_rate(t); }
int damage_position(int t) { return location_of_damage_level(t); }
int plastic_position(int t) { return location_of_plastic_strain_level(t); }

}  // namespace

// Falls back to "?" so that an error message can be put together for a code that is not in the
// table as well.
const char* expr_builtin_name(int code) {
  for (int i = 0; i < kParserNameCount; ++i)
    if (kParserNames[i].code == code) return kParserNames[i].name;
  return "?";
}

// Ends the run through stop_code, which is why expr_model_unary and expr_model_list can have this
// call as their last statement without returning a value.
void expr_refuse_builtin(int code, int function_user_id) {
  korvane::error_list(371, {std::string(expr_builtin_name(code)) + " (no such quantity) in *FUNCTION ID " +
                                std::to_string(function_user_id)});
  korvane::stop_code(1);
}

namespace {

// The codes that make expr_reads_model answer yes. A new built-in that reads the model needs its
// code in one of these ranges, or a function using it will be reported as independent of the
// model.
bool model_code(int c) {
  return (c >= 210 && c <= 213) || (c >= 221 && c <= 226) || (c >= 231 && c <= 234) || c == 242 ||
         (c >= 248 && c <= 251) || (c >= 253 && c <= 256) || c == 263 || (c >= 401 && c <= 499) ||
         (c >= 601 && c <= 618);
}

// Entry f - 1 remembers the answer for function f, so that a program is scanned once and not at
// every evaluation.
std::vector<int8_t>& model_flags() {
  static std::vector<int8_t> flags;  // -1 not known yet, 0 no, 1 yes
  return flags;
}

}  // namespace

bool expr_reads_model(int f) {
  std::vector<int8_t>& flags = model_flags();
  if (f < 1) return false;
  // Grows with 64 entries to spare, and new entries start as not known. The resize must come
  // before the reference below is taken, because it can move the storage.
  if (static_cast<size_t>(f) > flags.size()) flags.resize(static_cast<size_t>(f) + 64, -1);
  int8_t& known = flags[static_cast<size_t>(f - 1)];
  if (known < 0) {
    // Set before the scan, so a function beyond the store is remembered as a no too. That answer
    // stays until expr_program_changed withdraws it.
    known = 0;
    const FunctionStore fs = function_store();
    if (f <= fs.functions) {
      const int count = std::min(fs.length[static_cast<size_t>(f - 1)], kParserRecords);
      // Each function owns a fixed block of kParserSlots * kParserRecordWords words. The
      // built-in's code is the fourth word of a record, and the scan ends at the first hit.
      const int32_t* block = &fs.oper[static_cast<size_t>(f - 1) * kParserSlots * kParserRecordWords];
      for (int r = 0; r < count && known == 0; ++r)
        if (model_code(block[r * kParserRecordWords + 3])) known = 1;
    }
  }
  return known == 1;
}

// Has to be called whenever the program of f is replaced, otherwise expr_reads_model goes on
// giving the old answer. An index beyond the table needs nothing, since it counts as not known
// anyway.
void expr_program_changed(int f) {
  std::vector<int8_t>& flags = model_flags();
  if (f >= 1 && static_cast<size_t>(f) <= flags.size()) flags[static_cast<size_t>(f - 1)] = -1;
}

// Returns true when result has been set. The one way to get false is motion_reaction not finding
// the motion during the set-up; a code with no branch here stops the run at the end.
bool expr_model_unary(int code, double x, int user_id, double& result) {
  if (code >= 221 && code <= 225) {
    if (reading_decks()) {
      result = 0.0;
      return true;
    }
    const int p = resolve_part(x, user_id);
    // The words read next are sums over the part, so they are brought up to date first. Codes 223
    // to 225 then read words 15 to 17.
    refresh_part_sums();
    if (code == 221) result = part_word(p, 12);
    else if (code == 222) result = part_word(p, 13) + part_word(p, 14);
    else result = part_word(p, 15 + code - 223);
    return true;
  }
  if ((code >= 231 && code <= 234) || (code >= 440 && code <= 442) || code == 488)
    return motion_reaction(code, x, result);
  if (code == 253) {
    // Part id 0 is allowed for this code and gives 0.0. It has to be caught before resolve_part,
    // which would stop the run on an id that names no part.
    if (nint(x) == 0 || reading_decks()) {
      result = 0.0;
      return true;
    }
    result = part_sig_eff(resolve_part(x, user_id));
    return true;
  }
  if (code == 256) {
    // Temperature of the sensor, 0 when no sensor has the id.
    const int i = sensor_u2i(nint(x));
    result = i == 0 ? 0.0 : record_word(ip_sensor_rdata, i, 9);
    return true;
  }
  if (code == 263) {
    result = reading_decks() ? 0.0 : geo_volume_rate(nint(x));
    return true;
  }
  if ((code >= 401 && code <= 420) || (code >= 436 && code <= 438) || code == 455 || (code >= 457 && code <= 459) ||
      (code >= 461 && code <= 463) || code == 489 || (code >= 492 && code <= 498) || code == 485) {
    result = sensor_quantity(code, x);
    return true;
  }
  if (code >= 446 && code <= 453) {
    result = section_quantity(code, x);
    return true;
  }
  if ((code >= 421 && code <= 429) || (code >= 443 && code <= 445)) {
    result = joint_quantity(code, x);
    return true;
  }
  if (code == 433 || code == 434 || code == 601) {
    if (reading_decks()) {
      // The set-up may not have indexed the parts yet: nothing is checked.
      const int p = part_u2i(nint(x), 0);
      // Reads the masses from words 10 and 11 of the block. get_part_mass is not used at this
      // stage because it would keep its sums in words 54 and 55 for all later calls.
      result = (code == 601 || !part_block_exists(p)) ? 0.0 : part_word(p, code == 433 ? 10 : 11);
      return true;
    }
    const int p = resolve_part(x, user_id);
    if (code == 601) {
      get_part_damage(p, result);
    } else {
      double mass = 0.0, added = 0.0;
      get_part_mass(p, mass, added);
      result = code == 433 ? mass : added;
    }
    return true;
  }
  if (code == 435) {
    result = reading_decks() ? 0.0 : max_damage_in_element_set(nint(x));
    return true;
  }
  if (code >= 608 && code <= 610) {
    if (reading_decks()) {
      result = 0.0;
      return true;
    }
    const int p = resolve_part(x, user_id);
    // The spin of a rigid part is its body's.
    if (const int rb = rigid_body_of_part(p); rb != 0) {
      // Codes 608 to 610 read words 17 to 19 of the rigid body, or words 37 to 39 of the part's
      // block below when the part belongs to no body.
      result = rigid_word(rb, 17 + code - 608);
      return true;
    }
    refresh_part_sums();
    result = part_word(p, 37 + code - 608);
    return true;
  }
  if ((code >= 244 && code <= 246) || (code >= 430 && code <= 432)) {
    // Displacement and rotation of the rigid body of a part.
    if (reading_decks()) {
      result = 0.0;
      return true;
    }
    const int p = resolve_part(x, user_id);
    const int rb = rigid_body_of_part(p);
    if (rb == 0) korvane::error0(76, 0, 0, 0, code <= 246 ? 106 : 219, 1);
    // 244 to 246 read words 11 to 13 of the body, 430 to 432 words 20 to 22.
    result = code <= 246 ? rigid_word(rb, 11 + code - 244) : rigid_word(rb, 20 + code - 430);
    return true;
  }
  expr_refuse_builtin(code, user_id);
}

double expr_model_plain(int code) {
  // This code and the two gas codes come before the reading_decks test, so they give their stored
  // value during the set-up as well.
  if (code == 251) return rglobal(w::amax);
  // The gas grid: the largest gas speed of the last gas step, and the
  // energy carried out through the grid's boundary.
  if (code == 603) {
    const auto rd = db_segment(ip_cfd_rdata);
    return rd.count >= 32 ? static_cast<double>(rd(32)) : 0.0;
  }
  if (code == 614) return rglobal(w::gas_boundary_flux);
  if (reading_decks()) return 0.0;
  refresh_part_sums();
  // Limited by the blocks actually present, because part_word does not check its index.
  const int parts = std::min<int64_t>(iglobal(w::part_count), db_segment(ip_part_rdata).count / 1000);
  // The kinetic energy of the particles is not in any part's block, so it is added once as the
  // starting value and not inside the loop.
  double sum = code == 249 ? rglobal(w::particle_kinetic_energy) : 0.0;
  for (int p = 1; p <= parts; ++p) {
    if (code == 248) sum += part_word(p, 24);
    else if (code == 249) sum += part_word(p, 13) + part_word(p, 14);
    else sum += part_word(p, 12);
  }
  return sum;
}

// Works in two stages. The first switch takes the codes that have their own rule for when the
// model may be read; the rest pass one common test and go to the second switch. n is looked at for
// code 242 alone, so the caller must supply as many arguments as the code reads, up to a[3] for
// the bounding box.
double expr_model_list(int code, const double* a, int n, int user_id, int context) {
  switch (code) {
    case 226: {
      if (context != 0 || reading_decks()) return 0.0;
      // The face set of that user id.
      const auto ids = db_segment(ip_face_set_id);
      const int id = nint(a[0]);
      int index = 0;
      for (int64_t g = 1; g <= std::min<int64_t>(iglobal(w::face_set_count), ids.count); ++g)
        if (ids(g) == id) {
          index = static_cast<int>(g);
          break;
        }
      // An id that matches no face set leaves index at 0, for which face_set_volume returns 0.0.
      return face_set_volume(index);
    }
    case 242: {
      double distance = 1e20;
      if (context != 0 || reading_decks()) return distance;
      // The point comes from parser variables, not from the arguments; those hold the direction.
      const double point[3] = {parser_variable(3152), parser_variable(3153), parser_variable(3154)};
      // Copied because dist_surf normalises the direction in place.
      double direction[3] = {a[0], a[1], a[2]};
      int face = 0;
      dist_surf(point, distance, n >= 3 ? 1 : 0, direction, face);
      return distance;
    }
    case 254: case 255: {
      if (reading_decks()) return 0.0;
      const double v = geo_volume(nint(a[0]), code == 255 ? 1 : 0, a[1], nint(a[2]));
      // An open surface is reported as -1e20 on the first call, but with this mode it is also
      // cached, and a cached value comes back as its absolute value. Both signs must therefore be
      // caught. For code 255 the open result is not cached, so the next test needs the negative
      // sign only.
      if (code == 254 && std::fabs(v) == 1e20) return 0.0;
      if (code == 255 && v == -1e20) return 0.0;
      return v;
    }
    case 607: case 616:
      // Nothing before the model's faces are built.
      if (faces_pending()) return 0.0;
      return code == 616 ? path_point(nint(a[0]), a[1], nint(a[2]), user_id)
                         : projected_path(nint(a[0]), a[1], nint(a[2]), user_id);
    default:
      break;
  }
  // The part built-ins read the model once its faces are built (the mesh
  // transforms may use them); the bounding-box and extreme-value ones, and the
  // jet, only once the set-up has cleared the input phase.
  const bool part_builtin = code == 486 || code == 487 || code == 490 || code == 605 || code == 606 ||
                            code == 613 || code == 617 || code == 618;
  if (part_builtin ? faces_pending() : reading_decks()) return 0.0;
  const int id = nint(a[0]);
  const int k = nint(a[1]);
  switch (code) {
    case 481: case 482: case 483: {
      // Returns one coordinate (481 x, 482 y, 483 z) of the middle of a box face: the face on the
      // axis best aligned with the direction, on the side the direction points to. With centre x
      // 10, extent 4 along x and direction (-1, 0, 0), code 481 gives 10 - 0.5 * 4 = 8. A zero
      // direction gives 0.0.
      double centre[3], extents[3], axes[9];
      part_bounding_box(id, centre, extents, axes);
      const double d[3] = {a[1], a[2], a[3]};
      double r = 0.0, best = 0.0;
      for (int j = 0; j < 3; ++j) {
        const double p = dot(axes + 3 * j, d);
        if (std::fabs(p) > best) {
          best = std::fabs(p);
          const double w = (p < 0 ? -1.0 : 1.0) * extents[j] * axes[3 * j + code - 481];
          r = centre[code - 481] + 0.5 * w;
        }
      }
      return r;
    }
    case 484: case 604: {
      const double d[3] = {a[1], a[2], a[3]};
      return code == 484 ? part_xmax(id, d) : part_vmax(id, d);
    }
    case 490: return pdomain::vmax_dp(id, k);
    case 615: {
      // The state of the smoothed-particle jet, 0 while no jet is set up.
      if (iglobal(w::particle_jet) != 1) return 0.0;
      const auto J = db_segment(ip_pdomain_rjet);
      // Words beyond the segment read as 0.0.
      auto word = [&](int64_t j) { return j <= J.count ? static_cast<double>(J(j)) : 0.0; };
      if (id < 0) return 0.0;
      // The first argument is a selector here, not a part id: 0 and 1 read word 12, 2 reads word
      // 21, and 3 to 5 read words 25 to 27.
      if (id <= 1) return word(12);
      if (id == 2) return word(21);
      if (id <= 5) return word(22 + id);
      // Time elapsed since the time in word 28, taken one step back and held at 0 before that.
      if (id == 6) return std::max(rglobal(w::time) - rglobal(w::dt) - word(28), 0.0);
      return 0.0;
    }
    case 486: return epsp_part(id, k);
    case 487: return pres_part(id, k);
    case 605: return dmg_part(id, k);
    case 613: return rate_part(id, k);
    case 606: return crr_part(id, k, a[2]);
    case 617: return part_detonation_energy(id, k);
    case 618: {
      const int p = part_u2i(id, 0);
      if (p == 0 || !part_block_exists(p)) invalid_part(user_id);
      // The part sums need the nodal masses, which the set-up forms after
      // the mesh transforms: until then the block holds no centre yet.
      if (!reading_decks()) refresh_part_sums();
      // k = 0 to 3 reads words 19 to 22 of the block.
      return (k >= 0 && k <= 3) ? part_word(p, 19 + k) : 0.0;
    }
    default:
      break;
  }
  expr_refuse_builtin(code, user_id);
}

// Returns 0.0 for an unknown sensor, in contrast to sensor_index, which stops the run.
double expr_sensor_history(double id, double var) {
  const int i = sensor_u2i(nint(id));
  if (i == 0) return 0.0;
  const auto idata = db_segment(ip_sensor_idata);
  if (int64_t{kSensorInts} * i > idata.count) return 0.0;
  // Sensor 2 starts at offset 20. iw counts from 0, so element, family and integration point are
  // words 3 to 5 of the record.
  const int32_t* iw = idata.data() + int64_t{kSensorInts} * (i - 1);
  const int e = iw[2], f = iw[3], q = iw[4];
  double v = 0.0;
  if (e != 0 && q != 0 && nint(var) >= 1) get_history_variable(e, f, q, nint(var), v);
  return v;
}

// --- Part built-ins --------------------------------------------------------

double rate_part(int id, int k) { return part_state_max(id, k, 201, rate_position); }
double dmg_part(int id, int k) { return part_state_max(id, k, 116, damage_position); }
double epsp_part(int id, int k) { return part_state_max(id, k, 111, plastic_position); }

double pres_part(int id, int k) {
  const int p = part_u2i(id, 0);
  if (!part_block_exists(p)) return 0.0;
  const int kk = (k >= 0 && k <= 3) ? k : 0;
  if (!part_has_elements(p)) return part_word(p, 101 + kk);
  if (part_first_type(p) == 4) return 0.0;
  if (part_word(p, 105) != 1.0) {
    // Starts far below zero because the pressure may be negative throughout a part in tension. A
    // start of 0, as in part_state_max, would hide that.
    double m = -1e20, where[3] = {0.0, 0.0, 0.0};
    int le = 0, lf = 0, lq = 0;
    each_part_element(p, [&](int e, int f) {
      if (f < 1 || f > 9) return;
      for (int q = 1; q <= kStressPoints[f]; ++q) {
        double s[6];
        get_stress_tensor(e, f, q, s);
        // This is three times the pressure; the division is left to the end, which does not alter
        // which point wins. Normal stresses of -30 each give 90 here and 30 in word 101.
        const double v = -(s[0] + s[1] + s[2]);
        // With the strict comparison the first of several equal points gives the location.
        if (v > m) m = v, le = e, lf = f, lq = q;
      }
    });
    // The coordinates are fetched once, for the winning point, instead of for every candidate
    // during the walk.
    if (le != 0) ip_coord(le, lf, lq, where);
    part_word(p, 101) = m / 3.0;
    for (int c = 0; c < 3; ++c) part_word(p, 102 + c) = where[c];
    part_word(p, 105) = reading_decks() ? 0.0 : 1.0;
  }
  return part_word(p, 101 + kk);
}

double crr_part(int id, int k, double tau) {
  const int p = part_u2i(id, 0);
  if (!part_block_exists(p)) return 0.0;
  const int kk = (k >= 0 && k <= 4) ? k : 0;
  const double t = rglobal(w::time);
  // Word 144 holds the time of the last evaluation. Further calls at the same time get the stored
  // values whatever tau they pass, so the lag below is applied once per time and not once per
  // call.
  if (t == part_word(p, 144) && !reading_decks()) return part_word(p, 145 + kk);
  double W = 0.0, C[3] = {0.0, 0.0, 0.0}, A = 0.0, B = 0.0;
  each_part_element(p, [&](int e, int f) {
    if (f < 1 || f > 9 || element_fail(e, f) != 0) return;
    double w = 0.0, a = 0.0, b = 0.0;
    for (int q = 1; q <= points_of(f); ++q) {
      double h5 = 0.0, h9 = 0.0, h10 = 0.0;
      get_history_variable(e, f, q, 5, h5);
      get_history_variable(e, f, q, 9, h9);
      get_history_variable(e, f, q, 10, h10);
      w += h9, a += h5 * h9, b += h9 * h10;
    }
    // An element without a positive sum adds nothing at all, neither to the weight nor to the two
    // sums of the ratio.
    if (w <= 0.0) return;
    double c[3];
    element_center(e, f, c);
    W += w, A += a, B += b;
    // Centres are weighted by w, so the location follows the elements that contribute most; the
    // division by W comes after the walk.
    for (int j = 0; j < 3; ++j) C[j] += w * c[j];
  });
  const double ratio = A / std::max(B, 1e-20);
  for (double& c : C) c = W > 0.0 ? c / W : 0.0;
  if (reading_decks()) {
    // The set-up's state, kept neither for the start time nor for the lag.
    const double now[5] = {W, C[0], C[1], C[2], ratio};
    return now[kk];
  }
  // Both old values must be read before the block is overwritten further down.
  const double t_last = part_word(p, 144), W_last = part_word(p, 145);
  // Exponential lag towards the new value. With a time step equal to tau the factor is 1 -
  // exp(-1), about 0.632, so going from 10 to 20 gives 16.32. tau of 0 or less switches it off;
  // the centre and the ratio are not lagged.
  if (tau > 0.0) W = (1.0 - std::exp((t_last - t) / tau)) * (W - W_last) + W_last;
  part_word(p, 144) = t;
  part_word(p, 145) = W;
  for (int j = 0; j < 3; ++j) part_word(p, 146 + j) = C[j];
  part_word(p, 149) = ratio;
  return part_word(p, 145 + kk);
}

void get_part_damage(int p, double& damage) {
  damage = 0.0;
  if (!part_block_exists(p)) return;
  // -1 in word 56 stands for not yet computed. A part with no intact element keeps -1, so it
  // returns -1 and is walked again at the next call.
  if (part_word(p, 56) != -1.0) {
    damage = part_word(p, 56);
    return;
  }
  double d = -1.0;
  each_part_element(p, [&](int e, int f) {
    if (element_fail(e, f) != 0) return;
    d = std::max(d, max_damage_in_element(e, f));
  });
  part_word(p, 56) = d;
  damage = d;
}

void get_part_mass(int p, double& mass, double& added) {
  mass = added = 0.0;
  if (!part_block_exists(p)) return;
  // A mass of 0 stands for not yet computed. Words 54 and 55 are filled together, so testing one
  // of them is enough.
  if (part_word(p, 54) != 0.0) {
    mass = part_word(p, 54);
    added = part_word(p, 55);
    return;
  }
  // Room for 64 nodes per element, which every family that gets past the node count below has to
  // fit.
  double m[64], a[64];
  each_part_element(p, [&](int e, int f) {
    if (element_fail(e, f) != 0) return;
    const int nodes = f == 100 ? 4 : (f >= 1 && f <= 9 ? db_family_nodes[f] : 0);
    if (nodes == 0) return;
    element_node_mass(e, f, m, a);
    for (int j = 0; j < nodes; ++j) mass += m[j], added += a[j];
  });
  part_word(p, 54) = mass;
  part_word(p, 55) = added;
}

double part_vmax(int id, const double* direction) {
  return part_projection_max(id, direction, db_segment(ip_node_velo));
}

double part_xmax(int id, const double* direction) {
  return part_projection_max(id, direction, db_segment(ip_node_coord));
}

void part_bounding_box(int id, double* centre, double* extents, double* axes) {
  const int p = part_u2i(id, 0);
  const double t = rglobal(w::time);
  // Word 70 holds the time the box was computed for, and a box stamped with the current time or
  // later is reused. Words 71 to 73 hold the centre, 74 to 76 the extents and 77 to 85 the three
  // axes.
  if (part_block_exists(p) && part_word(p, 70) > 0.0 && part_word(p, 70) >= t) {
    for (int j = 0; j < 3; ++j) centre[j] = part_word(p, 71 + j), extents[j] = part_word(p, 74 + j);
    for (int j = 0; j < 9; ++j) axes[j] = part_word(p, 77 + j);
    return;
  }
  mark_part_nodes(id);
  const std::vector<int>& marks = node_marks();
  const auto x = db_segment(ip_node_coord);
  const int64_t n = std::min<int64_t>(iglobal(w::node_count), x.count / 3);
  double c[3] = {0.0, 0.0, 0.0};
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i)
    if (marks[static_cast<size_t>(i)] != 0) {
      for (int j = 0; j < 3; ++j) c[j] += x[3 * i + j];
      ++count;
    }
  for (double& v : c) v /= static_cast<double>(count);
  // Inertia tensor of the nodes about their mean, every node with unit weight and in the order xx,
  // yy, zz, xy, yz, xz. Its eigenvectors become the box axes, so these depend on how the nodes are
  // spread and not on the masses.
  double I[6] = {0, 0, 0, 0, 0, 0};
  for (int64_t i = 0; i < n; ++i)
    if (marks[static_cast<size_t>(i)] != 0) {
      const double d[3] = {x[3 * i] - c[0], x[3 * i + 1] - c[1], x[3 * i + 2] - c[2]};
      I[0] += d[1] * d[1] + d[2] * d[2];
      I[1] += d[2] * d[2] + d[0] * d[0];
      I[2] += d[0] * d[0] + d[1] * d[1];
      I[3] -= d[0] * d[1];
      I[4] -= d[1] * d[2];
      I[5] -= d[0] * d[2];
    }
  double ev[3];
  eigval_3x3_symm(I, ev);
  eigvec_3x3_symm(I, ev, axes);
  // A cube's or a square prism's box in a frame rounding cannot turn.
  symdir::stableFrame(ev, axes);
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  for (int64_t i = 0; i < n; ++i)
    if (marks[static_cast<size_t>(i)] != 0) {
      const double d[3] = {x[3 * i] - c[0], x[3 * i + 1] - c[1], x[3 * i + 2] - c[2]};
      for (int j = 0; j < 3; ++j) {
        // Axis j is the three reals from axes + 3 * j. lo and hi are measured from the mean of the
        // nodes, not from the origin.
        const double q = dot(d, axes + 3 * j);
        lo[j] = std::min(lo[j], q);
        hi[j] = std::max(hi[j], q);
      }
    }
  for (int j = 0; j < 3; ++j) {
    extents[j] = hi[j] - lo[j];
    centre[j] = c[j];
  }
  for (int j = 0; j < 3; ++j)
    for (int q = 0; q < 3; ++q) centre[q] += 0.5 * (hi[j] + lo[j]) * axes[3 * j + q];
  if (!part_block_exists(p)) return;
  // The floor keeps the stamp above 0 at time zero, since a stamp of 0 is read as no box stored.
  part_word(p, 70) = std::max(t, 1e-50);
  for (int j = 0; j < 3; ++j) part_word(p, 71 + j) = centre[j], part_word(p, 74 + j) = extents[j];
  for (int j = 0; j < 9; ++j) part_word(p, 77 + j) = axes[j];
}

// --- Geometry volumes and distances ----------------------------------------

namespace {

// Internal index of geometry id (0 when none) and its face entries.
int geometry_index(int id) {
  // Geometry records are 10 words long and begin with the user id; the first match wins.
  const auto idata = db_segment(ip_geo_idata);
  for (int64_t g = 1; 10 * g <= idata.count; ++g)
    if (idata(10 * (g - 1) + 1) == id) return static_cast<int>(g);
  return 0;
}

// Faces of geometry g (every bucket, each face once).
std::vector<int>& geometry_faces(int g) {
  // The list is reused by the next call, so a caller must be done with the returned reference by
  // then.
  static std::vector<int> faces;
  faces.clear();
  const auto buk0 = db_segment(ip_geo_buk0);
  const auto ptr = db_segment(ip_geo_list_ptr);
  const auto list = db_segment(ip_geo_list);
  if (g < 1 || g > buk0.count) return faces;
  // Bucket b holds the entries ptr(b + 1) ... ptr(b + 2) - 1.
  const int64_t first_bucket = buk0(g);
  // Takes at least one bucket, also for the last geometry, which has no following entry to mark
  // its end.
  const int64_t end_bucket = g + 1 <= buk0.count ? std::max<int64_t>(buk0(g + 1), first_bucket + 1) : first_bucket + 1;
  for (int64_t b = first_bucket; b < end_bucket && b + 2 <= ptr.count; ++b)
    for (int64_t e = ptr(b + 1); e < ptr(b + 2); ++e)
      if (e >= 1 && e <= list.count && list(e) != 0) faces.push_back(std::abs(list(e)));
  // A face can stand in several buckets. Sorting and removing duplicates keeps its area from being
  // counted more than once.
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  return faces;
}

}  // namespace

double geo_volume_rate(int id) {
  const int g = geometry_index(id);
  if (g == 0) return 0.0;
  const auto face1 = db_segment(ip_face_1);
  const auto area = db_segment(ip_face_area);
  const auto norm = db_segment(ip_face_norm);
  const auto v = db_segment(ip_node_velo);
  double rate = 0.0;
  for (int f : geometry_faces(g)) {
    if (6 * int64_t{f} > face1.count || f > area.count || 3 * int64_t{f} > norm.count) continue;
    const int32_t* nd = &face1(6 * int64_t{f - 1} + 1);
    // A fourth node of 0, or one equal to the third, marks a triangle. Counting the repeated node
    // would pull the mean velocity towards that corner.
    const int corners = (nd[3] == 0 || nd[3] == nd[2]) ? 3 : 4;
    double vf[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < corners; ++j)
      for (int c = 0; c < 3; ++c) vf[c] += v[3 * int64_t{nd[j] - 1} + c] / corners;
    // Mean face velocity along the normal times the area. The minus sign makes the rate positive
    // where the faces move against their normals.
    rate -= dot(vf, &norm(3 * int64_t{f - 1} + 1)) * area(f);
  }
  return rate;
}

// Gets the volume from the surface by the divergence theorem: for each axis, the sum of coordinate
// * normal component * area. The three axes give three estimates, and the one whose direction is
// closed best is returned.
double geo_volume(int id, int mode, double tol, int option) {
  const int g = geometry_index(id);
  if (g == 0) return 0.0;
  auto rdata = db_segment(ip_geo_rdata);
  // Words 1 and 2 of the geometry's record cache the two modes separately. 0 means not computed; a
  // stored value is returned before tol and option are looked at, so those matter for the
  // computing call alone.
  const int64_t cache = 10 * int64_t{g - 1} + (mode == 1 ? 1 : 2);
  if (cache <= rdata.count && rdata(cache) != 0.0) return std::fabs(rdata(cache));
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto norm = db_segment(ip_face_norm);
  double S = 0.0, N[3] = {0, 0, 0}, C[3] = {0, 0, 0}, D[3] = {0, 0, 0};
  for (int f : geometry_faces(g)) {
    if (f > ext.count || ext(f) == 0 || f > area.count || 3 * int64_t{f} > norm.count) continue;
    double c[3];
    face_center_true(f, c);
    const double A = area(f);
    S += A;
    for (int i = 0; i < 3; ++i) {
      const double n = norm(3 * int64_t{f - 1} + 1 + i);
      N[i] += n * A, C[i] += c[i] * A, D[i] += c[i] * n * A;
    }
  }
  double o[3], V[3];
  for (int i = 0; i < 3; ++i) {
    // The area-weighted normals of a closed surface cancel, so this ratio is 0 along a closed
    // direction and grows with the opening.
    o[i] = S > 0.0 ? std::fabs(N[i]) / S : 0.0;
    // Measuring from the mean face centre makes the estimate independent of where the body lies.
    // For a unit cube from x = 5 to 6, D is 6 - 5 = 1 and N is 0, so V is 1.
    V[i] = std::fabs(D[i] - (S > 0.0 ? C[i] / S : 0.0) * N[i]);
  }
  // The option names axes whose openness is replaced by tol: 1 to 3 a single axis, 4 to 6 a pair.
  // Such an axis cannot make the surface count as open, because that test asks for more than tol.
  if (option >= 1 && option <= 3) o[option - 1] = tol;
  if (option == 4) o[0] = o[1] = tol;
  if (option == 5) o[1] = o[2] = tol;
  if (option == 6) o[0] = o[2] = tol;
  const double m = std::min({o[0], o[1], o[2]});
  // On a tie the earlier axis is taken.
  double volume = o[0] == m ? V[0] : o[1] == m ? V[1] : V[2];
  // A tol of 0 or less switches this test off.
  const bool open = tol > 0.0 && std::max({o[0], o[1], o[2]}) > tol;
  if (open) volume = -1e20;
  if (!(open && mode == 1) && cache <= rdata.count) rdata(cache) = volume;
  if (m > 0.1) {
    iglobal(w::error_keyword) = 0;
    korvane::error0(0, 0, 0, 0, mode == 1 ? 109 : 108, 1);
  }
  return volume;
}

// Forms the same three estimates, one per axis, but returns the mean of the two that agree best.
// That leaves out an axis along which the set is open.
double face_set_volume(int index) {
  if (index < 1 || index > iglobal(w::face_set_count)) return 0.0;
  const auto ptr = db_segment(ip_face_set_ptr);
  const auto list = db_segment(ip_face_set_list);
  if (int64_t{index} + 1 > ptr.count) return 0.0;
  const auto area = db_segment(ip_face_area);
  const auto norm = db_segment(ip_face_norm);
  const auto cen = db_segment(ip_face_center);
  double V[3] = {0, 0, 0};
  bool any = false;
  for (int32_t k = ptr(index); k < ptr(index + 1); ++k) {
    if (k < 1 || k > list.count) break;
    // List entries may carry a sign; the face number is the absolute value.
    const int f = std::abs(list(k));
    if (f < 1 || f > area.count || 3 * int64_t{f} > norm.count || 3 * int64_t{f} > cen.count) continue;
    any = true;
    for (int i = 0; i < 3; ++i)
      V[i] += norm(3 * int64_t{f - 1} + 1 + i) * cen(3 * int64_t{f - 1} + 1 + i) * area(f);
  }
  if (!any) return 0.0;
  for (double& v : V) v = std::fabs(v);
  const double d1 = std::fabs(V[0] - V[1]), d2 = std::fabs(V[1] - V[2]), d3 = std::fabs(V[2] - V[0]);
  double a = V[0], b = V[1];
  // The first pair stands unless another is strictly closer. Estimates of 10, 10.2 and 4 differ by
  // 0.2, 6.2 and 6, so the result is 10.1.
  if (d2 < d1 && d2 <= d3) a = V[1], b = V[2];
  else if (d3 < d1 && d3 < d2) a = V[2], b = V[0];
  const double lo = std::min(a, b), hi = std::max(a, b);
  // Even the best pair differs by more than a tenth, so message 106 is raised; the mean is
  // returned after it.
  if (hi > 0.0 && lo / hi < 0.9) {
    iglobal(w::error_keyword) = 0;
    korvane::error0(0, 0, 0, 0, 106, 1);
  }
  return 0.5 * (a + b);
}

// Finds the face nearest to P by searching the bucket grid in growing rings around P's cell. Mode
// 1 admits only faces that lie ahead along dir and whose normals point roughly the same way. When
// nothing qualifies, distance stays 1e20 and face 0.
void dist_surf(const double* P, double& distance, int mode, double* dir, int& face) {
  distance = 1e20;
  face = 0;
  const auto nbuk = db_segment(ip_face_ext_nbuk);
  const auto bound = db_segment(ip_face_ext_bound);
  const auto ptr = db_segment(ip_face_ext_ptr);
  const auto buk = db_segment(ip_face_ext_buk);
  const auto face1 = db_segment(ip_face_1);
  const auto x = db_segment(ip_node_coord);
  if (nbuk.count < 3 || bound.count < 6) return;
  const int nb[3] = {nbuk(1), nbuk(2), nbuk(3)};
  if (nb[0] < 1 || nb[1] < 1 || nb[2] < 1) return;
  if (mode == 1) {
    const double l = std::sqrt(dot(dir, dir));
    if (l > 0.0)
      for (int c = 0; c < 3; ++c) dir[c] /= l;
  }
  double h[3], c0[3];
  int i0[3];
  for (int c = 0; c < 3; ++c) {
    h[c] = (bound(4 + c) - bound(1 + c)) / nb[c];
    // A grid that is flat along an axis would give cells of size 0; size 1 keeps the division
    // below valid.
    if (!(h[c] > 0.0)) h[c] = 1.0;
    // Cell indices count from 1. For a point outside the grid the index falls outside too, and the
    // ring limits below clip it.
    i0[c] = static_cast<int>((P[c] - bound(1 + c)) / h[c] + 1.0);
    c0[c] = bound(1 + c);
  }
  const double hmin = std::min({h[0], h[1], h[2]}), hmax = std::max({h[0], h[1], h[2]});
  auto node = [&](int n) { return &x[3 * int64_t{n - 1}]; };
  // Rings widen until one improves the result or they cover the grid.
  for (int R = 1;; ++R) {
    int lo[3], hi[3];
    bool covers = true;
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::max(1, i0[c] - R);
      hi[c] = std::min(nb[c], i0[c] + R);
      // True once the ring spans the whole grid. R grows until then at the latest, which
      // guarantees that the loop ends.
      covers = covers && lo[c] == 1 && hi[c] == nb[c];
    }
    bool improved = false;
    for (int k = lo[2]; k <= hi[2]; ++k)
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int i = lo[0]; i <= hi[0]; ++i) {
          // Cells run fastest in i, then j, then k. In a grid of 4 x 3 x 2 the cell (2, 3, 2) is 2
          // + 4 * 2 + 12 * 1 = 22.
          const int64_t cell = i + int64_t{nb[0]} * (j - 1) + int64_t{nb[0]} * nb[1] * (k - 1);
          if (cell + 1 > ptr.count || ptr(cell + 1) <= ptr(cell)) continue;
          const double cc[3] = {c0[0] + (i - 0.5) * h[0], c0[1] + (j - 0.5) * h[1], c0[2] + (k - 0.5) * h[2]};
          const double dc = std::sqrt((P[0] - cc[0]) * (P[0] - cc[0]) + (P[1] - cc[1]) * (P[1] - cc[1]) +
                                      (P[2] - cc[2]) * (P[2] - cc[2]));
          // Keeps a shell of cells: nearer ones belonged to earlier rings, farther ones wait for a
          // later ring. Once the ring covers the grid the filter is off, so no cell is left out of
          // the last pass.
          if (!covers && (dc < R * hmin - hmax || dc > R * hmin)) continue;
          for (int32_t e = ptr(cell); e < ptr(cell + 1); ++e) {
            if (e < 1 || e > buk.count) continue;
            const int f = buk(e);
            if (f < 1 || 6 * int64_t{f} > face1.count) continue;
            const int32_t* nd = &face1(6 * int64_t{f - 1} + 1);
            const bool tri = nd[3] == 0 || nd[3] == nd[2];
            const int family = nd[4];
            if (mode == 1) {
              double ctr[3] = {0, 0, 0};
              const int corners = nd[3] == 0 ? 3 : 4;
              for (int q = 0; q < corners; ++q)
                for (int c = 0; c < 3; ++c) ctr[c] += node(nd[q])[c] / corners;
              const double pc[3] = {P[0] - ctr[0], P[1] - ctr[1], P[2] - ctr[2]};
              // Skips a face whose centre lies behind P as seen along dir.
              if (dot(pc, dir) > 0.0) continue;
              // A triangle's missing fourth node is replaced by its third. The cross product of
              // the two diagonals then becomes that of two edges, so one formula gives the normal
              // of both shapes.
              const double* n4 = node(nd[3] == 0 ? nd[2] : nd[3]);
              const double a[3] = {node(nd[2])[0] - node(nd[0])[0], node(nd[2])[1] - node(nd[0])[1],
                                   node(nd[2])[2] - node(nd[0])[2]};
              const double b[3] = {n4[0] - node(nd[1])[0], n4[1] - node(nd[1])[1], n4[2] - node(nd[1])[2]};
              double nn[3];
              cross(a, b, nn);
              const double l = std::sqrt(dot(nn, nn));
              if (l > 0.0)
                for (double& q : nn) q /= l;
              // The face normal must lie within about 72.5 degrees of dir, the angle whose cosine
              // is 0.3.
              if (dot(nn, dir) < 0.3) continue;
            }
            double plane = 0.0, best = 1e10;
            // A quadrilateral is tested as two triangles that share the diagonal from the first to
            // the third node. best is passed to both calls, so it carries over from one half to
            // the other.
            geo_check_inside(node(nd[0]), node(nd[1]), node(nd[2]), P, plane, best);
            if (!(tri || family == 1 || family == 3 || family == 5))
              geo_check_inside(node(nd[0]), node(nd[2]), node(nd[3]), P, plane, best);
            if (best < distance) {
              distance = best;
              face = f;
              improved = true;
            }
          }
        }
    // Ends at the first ring that brought a closer face, or when the grid is used up.
    if (improved || covers) return;
  }
}
