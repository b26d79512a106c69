/*
 * Reads and writes the values stored at the integration points of elements (history variables,
 * damage, plastic strain, yield stress, energies, density) and derives sums and maxima over parts
 * and element sets from them. A family code selects the storage segments, the element's part leads
 * to its material type, and a location table turns that type into a variable number, which
 * history_value turns into an address. Queries on a family they do not serve mostly give 0.0, and
 * writes do nothing. With the material update on the engine, plastic strain, stresses and the
 * largest damage are taken from there instead of the host history.
 */
#include "solver/store/database_history.h"

#include "gpu/include/gpu/gpu_entry.h"

#include <algorithm>
#include <cmath>

#include "solver/util/curve.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/materials/damage.h"
#include "solver/materials/mat_history_info.h"

namespace {

using lslot = db_slot<'l'>;
using islot = db_slot<'i'>;
using rslot = db_slot<'r'>;
using sslot = db_slot<'s'>;

// The tables are indexed directly by family codes 1..9, so entry 0 is only a placeholder. Codes
// 91, 92 and 100 lie far past the end and must be branched off before a lookup.
constexpr lslot fam_lochis[10] = DB_FAMILY_SLOTS('l', lochis);
constexpr rslot fam_history[10] = DB_FAMILY_SLOTS('r', history);
constexpr islot fam_pid[10] = DB_FAMILY_SLOTS('i', pid);
constexpr sslot fam_eint[10] = DB_FAMILY_SLOTS('s', eint);
constexpr rslot fam_dmgb[10] = DB_FAMILY_SLOTS('r', dmgb);
constexpr rslot fam_eosdata[10] = DB_FAMILY_SLOTS('r', eosdata);
constexpr rslot fam_stress[10] = DB_FAMILY_SLOTS('r', stress);
constexpr sslot fam_gpu_dmg[10] = DB_FAMILY_SLOTS('s', gpu_dmg);
// Values per element in the dmgb segments: the corner count of the family, except the linear
// tetrahedron, which keeps a single value.
constexpr int32_t dmgb_width[10] = {0, 1, 8, 4, 8, 4, 8, 6, 6, 6};

// Gate to be passed before segments() is called, since that function indexes the ten-entry tables
// with whatever is not 91 or 92. Callers pass shells = false where the quantity is served for
// solids alone.
bool serves(int32_t family, bool shells) { return is_solid_family(family) || (shells && (family == 91 || family == 92)); }

// Segments of a family code (solids, 91, 92).
struct FamilySegments {
  lslot lochis;
  rslot history;
  islot pid;
  sslot eint;
};
FamilySegments segments(int32_t family) {
  if (family == 91) return {ip_shellt_lochis, ip_shellt_history, ip_shellt_pid, ip_shellt_eint};
  if (family == 92) return {ip_shellq_lochis, ip_shellq_history, ip_shellq_pid, ip_shellq_eint};
  return {fam_lochis[family], fam_history[family], fam_pid[family], fam_eint[family]};
}

// Material type of an element; 0 when it has none.
int32_t element_type(int32_t element, int32_t family, int32_t& material) {
  // Family 100 has a part id but no segments of its own here, so it is handled before segments()
  // would index past the tables.
  islot pid = family == 100 ? ip_shell_pid : segments(family).pid;
  const int32_t p = db_word(pid, element);
  // The material index is handed back even when the type is rejected below; element_density relies
  // on this and still finds the density of a material whose type gives 0.
  material = p >= 1 ? db_word(ip_part_matid, p) : 0;
  const int32_t t = material >= 1 ? db_word(ip_mat_type, material) : 0;
  // Types outside 1..100 become 0, which keeps the index within its own list of 100 in
  // damage_list.
  return t >= 1 && t <= 100 ? t : 0;
}

// History value of variable v at point q; nullptr when the element's type has
// no history. A point or variable outside the element's block is refused.
double* history_value(int32_t element, int32_t family, int32_t q, int32_t v) {
  int32_t m;
  const int32_t t = element_type(element, family, m);
  if (t == 0) return nullptr;
  const int32_t n = number_of_state_variables(t);
  if (n <= 0) return nullptr;
  // Both checks come before the address is formed, because a wrong point or variable would
  // otherwise land in the block of a neighbouring point or element.
  db_check_point(q, element_nip(family));
  if (v < 1 || v > n) db_fatal("Error: exceeding pointer array size");
  const FamilySegments s = segments(family);
  const int64_t start = db_word(s.lochis, element);
  // The block of an element holds its points one after another, n variables each. With start = 101
  // and n = 10, variable 3 of point 2 is at 101 + 10 + 2 = 113.
  return &db_word(s.history, start + (int64_t{q} - 1) * n + (v - 1));
}

// Variable of a location table entry for the element's type; 0 when none.
int32_t located(int32_t element, int32_t family, int32_t (*table)(int32_t)) {
  int32_t m;
  const int32_t t = element_type(element, family, m);
  return t == 0 ? 0 : table(t);
}

// The damage location table is several lists of 100 material types laid end to end: list 2 for
// type 24 is entry 124. An entry of 0 means the type has no such variable.
int32_t damage_list(int32_t list, int32_t t) { return location_of_damage_level((list - 1) * 100 + t); }

double read_at(int32_t element, int32_t family, int32_t q, int32_t v) {
  // Variable 0 is the tables' answer for "not kept", so it reads as 0.0 here and is ignored in
  // write_at, before history_value would treat it as an illegal index.
  if (v <= 0) return 0.0;
  const double* p = history_value(element, family, q, v);
  return p ? *p : 0.0;
}
void write_at(int32_t element, int32_t family, int32_t q, int32_t v, double value) {
  if (v <= 0) return;
  double* p = history_value(element, family, q, v);
  if (p) *p = value;
}

// Thin wrappers with one common signature, so that located() can take any of the tables as a
// function pointer.
int32_t loc_plastic(int32_t t) { return location_of_plastic_strain_level(t); }
int32_t loc_sigy(int32_t t) { return location_of_weldsim_yield_stress(t); }
int32_t loc_damage1(int32_t t) { return damage_list(1, t); }

// Whether the points' damage comes from the engine's damage arrays: the
// material update runs there (with the element work alone on the engine the
// host's state variables hold it).
bool damage_on_engine() { return iglobal(w::gpu_elements) == 1 && iglobal(w::gpu_materials) == 1; }

// Running largest damage of one element (both damage queries).
void element_contribution(int32_t e, int32_t f, bool gpu, double& d) {
  // Shell entries of a set are skipped here, so they never raise the maximum.
  if (!is_solid_family(f)) return;
  const int32_t n = element_nip(f);
  if (n <= 0) return;
  if (gpu) {
    // The engine's damage array has one float per point, n per element in sequence, and needs no
    // location lookup.
    const float* r = db_span(fam_gpu_dmg[f], (int64_t{e} - 1) * n + 1, n);
    for (int q = 0; q < n; ++q) d = std::max(d, static_cast<double>(r[q]));
    return;
  }
  const int32_t v = located(e, f, loc_damage1);
  if (v == 0) return;
  // d is only ever raised, so the caller must initialise it; starting from 0.0 also means a
  // negative value is never returned.
  for (int q = 1; q <= n; ++q) d = std::max(d, read_at(e, f, q, v));
}

} // namespace

void store_history_variable(int32_t element, int32_t family, int32_t ip, int32_t variable, double value) {
  if (serves(family, true)) write_at(element, family, ip, variable, value);
}

void get_history_variable(int32_t element, int32_t family, int32_t ip, int32_t variable, double& value) {
  value = serves(family, true) ? read_at(element, family, ip, variable) : 0.0;
}

void get_history_variable_range(int32_t element, int32_t family, int32_t ip, int32_t first, int32_t last,
                                double* values) {
  // An empty range leaves values untouched. Otherwise values[0] receives variable first, and the
  // caller provides last - first + 1 places.
  if (last < first) return;
  for (int32_t v = first; v <= last; ++v)
    values[v - first] = serves(family, true) ? read_at(element, family, ip, v) : 0.0;
}

double damage_level(int32_t element, int32_t family, int32_t ip) {
  return serves(family, false) ? read_at(element, family, ip, located(element, family, loc_damage1)) : 0.0;
}

double damage_level_split(int32_t element, int32_t family, int32_t ip) {
  if (!serves(family, false)) return 0.0;
  int32_t m;
  const int32_t t = element_type(element, family, m);
  if (t == 0) return 0.0;
  // A damage card's criterion: the variable it fails by, where the type
  // keeps the criterion's two variables.
  const int32_t first = damage_list(4, t);
  // List 4 holds the first of the two criterion variables and list 5 the second. A type without
  // the first, or a criterion number outside 1..20, falls through to the single variable of list
  // 2.
  if (first > 0) {
    // Material parameters are stored 200 per material, so parameter 80 of material 3 is word 480.
    // The number is kept as a double and rounded to the nearest integer before use as a code.
    const int32_t kind = static_cast<int32_t>(std::lround(db_word(ip_mat_parm, 200 * (int64_t{m} - 1) + 80)));
    if (kind >= 1 && kind <= 20)
      return damage_for_splitting(kind, read_at(element, family, ip, first),
                                  read_at(element, family, ip, damage_list(5, t)));
  }
  return read_at(element, family, ip, damage_list(2, t));
}

void add_damage_level(int32_t element, int32_t family, int32_t ip, double increment, int32_t mode) {
  if (!serves(family, false)) return;
  int32_t m;
  const int32_t t = element_type(element, family, m);
  if (t == 0) return;
  int32_t v = 0;
  if (mode == 0) {
    // Mode 0 needs a list 1 variable to exist but adds to the list 3 variable when the type has
    // one. damage_level reads list 1, so in that case the increment goes to the list 3 entry
    // rather than the one it reads.
    if (damage_list(1, t) != 0) v = damage_list(3, t) != 0 ? damage_list(3, t) : damage_list(1, t);
  } else if (mode == 1) {
    v = damage_list(4, t);
  } else if (mode == 2) {
    v = damage_list(5, t);
  }
  // Any other mode, or a variable the type does not keep, leaves v at 0 and the call has no
  // effect.
  if (v <= 0) return;
  double* p = history_value(element, family, ip, v);
  if (p) *p += increment;
}

double damage_level_brittle(int32_t element, int32_t family, int32_t ip) {
  if (!serves(family, false)) return 0.0;
  // The linear tetrahedron has one value per element, so ip is neither used nor checked for it.
  // For the others the point follows the element offset: point 2 of hexl element 3 is word 2 * 8 +
  // 2 = 18.
  if (family == 1) return db_word(fam_dmgb[1], element);
  db_check_point(ip, dmgb_width[family]);
  return db_word(fam_dmgb[family], (int64_t{element} - 1) * dmgb_width[family] + ip);
}

void set_damage_level_brittle(int32_t element, int32_t family, int32_t ip, double value) {
  if (!serves(family, false)) return;
  if (family == 1) {
    db_word(fam_dmgb[1], element) = value;
    return;
  }
  db_check_point(ip, dmgb_width[family]);
  db_word(fam_dmgb[family], (int64_t{element} - 1) * dmgb_width[family] + ip) = value;
}

double sigy_level(int32_t element, int32_t family, int32_t ip) {
  return serves(family, false) ? read_at(element, family, ip, located(element, family, loc_sigy)) : 0.0;
}

void set_sigy_level(int32_t element, int32_t family, int32_t ip, double value) {
  if (serves(family, false)) write_at(element, family, ip, located(element, family, loc_sigy), value);
}

// On the GPU path the devices hold the current plastic strain of solids; the
// host history serves shells, the host path and a run without an engine.
double plastic_strain_level(int32_t element, int32_t family, int32_t ip) {
  if (iglobal(w::gpu_materials) == 1 && is_solid_family(family) && gpu_engine_exists()) {
    // A type without a plastic strain variable answers 0.0 without a device transfer, matching
    // what the host path gives.
    if (!serves(family, true) || located(element, family, loc_plastic) == 0) return 0.0;
    db_check_point(ip, element_nip(family));
    double buffer[64] = {};
    int32_t f = family, kind = 11, e = element;
    // The call fetches the values of the whole element, from which one point is returned; reading
    // all points of an element through this function repeats the transfer for each.
    gpu_get_memory_element_double_(f, kind, e, buffer);
    return buffer[ip - 1];
  }
  return plastic_strain_level_cpu(element, family, ip);
}

double plastic_strain_level_cpu(int32_t element, int32_t family, int32_t ip) {
  return serves(family, true) ? read_at(element, family, ip, located(element, family, loc_plastic)) : 0.0;
}

void set_plastic_strain_level_cpu(int32_t element, int32_t family, int32_t ip, double value) {
  if (serves(family, true)) write_at(element, family, ip, located(element, family, loc_plastic), value);
}

double element_density(int32_t element, int32_t family) {
  if (!serves(family, true) && family != 100) return 0.0;
  int32_t m;
  const int32_t t = element_type(element, family, m);
  // The test is on the material and not on t, so a material with an unlisted type still returns
  // its constant density.
  if (m < 1) return 0.0;
  const double rho = db_word(ip_mat_parm, (int64_t{m} - 1) * 200 + 1);
  const bool solid = is_solid_family(family);
  // Type 29 keeps its density as history variable 1, filled by set_element_density; point 1 stands
  // for the element because every point gets the same value there.
  if (t == 29) return solid ? read_at(element, family, 1, 1) : 0.0;
  // For type 71 solids, history variable 16 is a factor on the material's density, read at point
  // 1.
  if (t == 71 && solid) return read_at(element, family, 1, 16) * rho;
  return rho;
}

double part_density(int32_t part) {
  // The part must have a material (index 1 or more): the index is used unchecked to address the
  // parameter block.
  const int32_t m = db_word(ip_part_matid, part);
  return db_word(ip_mat_parm, (int64_t{m} - 1) * 200 + 1);
}

void set_element_density(int32_t element, int32_t family) {
  if (!is_solid_family(family)) return;
  int32_t m;
  if (element_type(element, family, m) != 29) return;
  double c[3];
  element_center(element, family, c);
  for (int d = 0; d < 3; ++d) {
    // The element centre is placed in both global triples before the curve is evaluated, as
    // load_curve itself receives only the curve id and 0.0.
    rglobal(11380 + d) = c[d];
    rglobal(11404 + d) = c[d];
  }
  const int32_t fid = db_word(ip_mat_fcn, (int64_t{m} - 1) * 200 + 1);
  double rho = db_word(ip_mat_parm, (int64_t{m} - 1) * 200 + 1);
  if (fid != 0) load_curve(fid, 0.0, rho);
  // The density is constant over the element and goes to variable 1 of every point, where
  // element_density looks it up.
  for (int q = 1; q <= element_nip(family); ++q) write_at(element, family, q, 1, rho);
}

void add_internal_energy(int32_t element, int32_t family, int32_t ip, double increment) {
  if (!is_solid_family(family)) return;
  const int32_t P = element_nip(family);
  db_check_point(ip, P);
  float& e = db_word(fam_eint[family], (int64_t{element} - 1) * P + ip);
  // The sum is formed in double but stored as float, so an increment far below the stored value is
  // lost: adding 1 to 1.0e8 leaves it unchanged, since floats there are 8 apart.
  e = static_cast<float>(static_cast<double>(e) + increment);
}

void get_element_internal_energy(int32_t element, int32_t family, float* values) {
  // For an unserved family values is left as it was, not zeroed. Otherwise it must have room for
  // element_nip(family) floats. Shells can be read here, while the matching store function accepts
  // solids only.
  if (!serves(family, true)) return;
  const int32_t P = element_nip(family);
  const float* r = db_span(segments(family).eint, (int64_t{element} - 1) * P + 1, P);
  std::copy(r, r + P, values);
}

void store_element_internal_energy(int32_t element, int32_t family, const float* values) {
  if (!is_solid_family(family)) return;
  const int32_t P = element_nip(family);
  float* r = db_span(fam_eint[family], (int64_t{element} - 1) * P + 1, P);
  std::copy(values, values + P, r);
}

double eos_energy(int32_t element, int32_t family, int32_t ip) {
  if (!is_solid_family(family)) return 0.0;
  const int32_t P = element_nip(family);
  db_check_point(ip, P);
  // Needed because of the offset below: element 0 would silently address the last element of the
  // preceding block.
  if (element < 1 || element > iglobal(family)) db_fatal("Error: exceeding pointer array size");
  // The energies form the second block of the segment, behind one value per point for all elements
  // of the family. With 100 elements of 8 points, point 1 of element 1 is word 100 * 8 + 1 = 801.
  return db_word(fam_eosdata[family], (int64_t{iglobal(family)} + element - 1) * P + ip);
}

// ------------------------------------------------------------ part aggregates

// Every integration point of the part's elements is examined (points beyond
// the corner count of the higher-order families included).
double part_sig_eff(int32_t part) {
  // The host stresses are first overwritten with the engine's for each family in use, so the loop
  // below can read the host segments in either case.
  if (iglobal(w::gpu_materials) == 1) {
    for (int32_t f = 1; f <= 9; ++f) {
      if (iglobal(f) <= 0) continue;
      int32_t type = f, kind = 6;
      gpu_get_memory_double_(type, kind, db_span(fam_stress[f], 1, 6 * int64_t{element_nip(f)} * iglobal(f)));
    }
  }
  // Only the corner points are examined (the single point of tetl).
  static constexpr int32_t corner_nodes[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
  double qmax = 0.0;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t ne = iglobal(f);
    if (ne <= 0) continue;
    const int32_t P = element_nip(f);
    const int32_t* pid = db_span(fam_pid[f], 1, ne);
    for (int32_t e = 1; e <= ne; ++e) {
      if (pid[e - 1] != part) continue;
      const double* s = db_span(fam_stress[f], (int64_t{e} - 1) * 6 * P + 1, 6 * int64_t{P});
      // Points past the corner count are left out, and P bounds the loop for families with fewer
      // points than corners.
      const int32_t examined = std::min(P, corner_nodes[f]);
      for (int32_t j = 0; j < examined; ++j) {
        const double* t = s + 6 * j;
        const double m = (t[0] + t[1] + t[2]) * 0.3333333333333333;
        // Square of the von Mises stress from the deviator; the root is taken once, after the
        // search. A uniaxial stress of 300 has mean 100 and deviator 200, -100, -100, giving 1.5 *
        // 60000 = 90000 and thus 300.
        const double q = 1.5 * ((t[0] - m) * (t[0] - m) + (t[1] - m) * (t[1] - m) + (t[2] - m) * (t[2] - m)) +
                         3.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]);
        qmax = std::max(qmax, q);
      }
    }
  }
  return std::sqrt(qmax);
}

int32_t empty_part(int32_t part) {
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t ne = iglobal(f);
    if (ne <= 0) continue;
    const int32_t* pid = db_span(fam_pid[f], 1, ne);
    for (int32_t e = 0; e < ne; ++e)
      if (pid[e] == part) return 0;
  }
  // Shells count as content too, so a part made of shells alone is not empty although
  // part_num_element and part_volume, which look at solids only, give 0 for it.
  for (int32_t k = 1; k <= iglobal(w::shell_count); ++k)
    if (db_word(ip_shell_pid, k) == part) return 0;
  return 1;
}

double part_volume(int32_t part) {
  double v = 0.0;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e)
      if (db_word(fam_pid[f], e) == part) v += element_volume(e, f);
  return v;
}

int32_t part_num_element(int32_t part) {
  int32_t n = 0;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t ne = iglobal(f);
    if (ne <= 0) continue;
    const int32_t* pid = db_span(fam_pid[f], 1, ne);
    n += static_cast<int32_t>(std::count(pid, pid + ne, part));
  }
  return n;
}

double part_detonation_energy(int32_t part_user_id, int32_t selector) {
  static constexpr int32_t word[4] = {46, 45, 66, 67};
  // The unsigned comparison rejects negative selectors together with those above 3, before the
  // table is indexed.
  if (static_cast<uint32_t>(selector) > 3u) return 0.0;
  const int32_t np = iglobal(w::part_count);
  if (np <= 0) return 0.0;
  const int32_t* ids = db_span(ip_part_i2u, 1, np);
  // The argument is a user id, so the internal index b is searched for first. Each part owns 1000
  // words: selector 0 for part index 2 reads word 1046. An unknown id gives 0.0.
  for (int32_t b = 1; b <= np; ++b)
    if (ids[b - 1] == part_user_id) return db_word(ip_part_rdata, (int64_t{b} - 1) * 1000 + word[selector]);
  return 0.0;
}

// ------------------------------------------------------------ largest damage

double max_damage_in_element(int32_t element, int32_t family) {
  double d = 0.0;
  element_contribution(element, family, damage_on_engine(), d);
  // The cap at 1.0 applies to this query only; max_damage_in_element_set returns the largest value
  // as stored.
  return std::min(d, 1.0);
}

double max_damage_in_element_set(int32_t set_user_id) {
  const int32_t ns = iglobal(w::element_set_count);
  if (ns <= 0) return 0.0;
  const int32_t* ids = db_span(ip_element_set_id, 1, ns);
  int32_t g = 0;
  for (int32_t k = 1; k <= ns && g == 0; ++k)
    if (ids[k - 1] == set_user_id) g = k;
  if (g == 0) return 0.0;
  // Set g owns the entries from its own pointer up to, but not including, that of the next set, so
  // the pointer array needs one word more than there are sets.
  const int32_t a = db_word(ip_element_set_ptr, g), b = db_word(ip_element_set_ptr, int64_t{g} + 1);
  if (b <= a) return 0.0;
  const bool gpu = damage_on_engine();
  // Each entry is an (element, family) pair. For a = 5 and b = 8 the span covers words 9 to 14,
  // three pairs.
  const int32_t* list = db_span(ip_element_set_list, 2 * (int64_t{a} - 1) + 1, 2 * (int64_t{b} - a));
  double d = 0.0;
  for (int32_t k = 0; k < b - a; ++k) element_contribution(list[2 * k], list[2 * k + 1], gpu, d);
  return d;
}
