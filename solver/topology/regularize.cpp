// *REGULARIZE: per-element summaries of the plastic strain and damage levels
// of the covered elements, refreshed at the start of every split decision.
#include "solver/topology/regularize.h"

#include <algorithm>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_history.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

// Id under which the command's records are read and its input errors are reported.
constexpr int32_t kKeyword = 129;
// Slot in iglobal that becomes 1 once at least one record exists; the per-step summary pass
// returns at once for any other value.
constexpr int32_t kSwitch = 771;
constexpr int32_t kAll = 100;
// Leading integration points summarised per family.
constexpr int kLeading[10] = {0, 1, 8, 4, 8, 4, 8, 6, 6, 6};

// Indexed by element family 1 to 9, with entry 0 as a filler. Each segment holds one record number
// per element, and 0 means the element is not covered.
constexpr db_slot<'i'> kRecordOf[10] = {db_slot<'i'>{0, 0}, ip_reg_tetl, ip_reg_hexl, ip_reg_tetq, ip_reg_hexq,
                                        ip_reg_tetc, ip_reg_hexc, ip_reg_pril, ip_reg_priq, ip_reg_pric};
// Five values per element, in the same family order as kRecordOf.
constexpr db_slot<'r'> kSummary[10] = {db_slot<'r'>{0, 0}, ip_reg_eps_tetl, ip_reg_eps_hexl, ip_reg_eps_tetq,
                                       ip_reg_eps_hexq, ip_reg_eps_tetc, ip_reg_eps_hexc, ip_reg_eps_pril,
                                       ip_reg_eps_priq, ip_reg_eps_pric};

// Grows a segment to n entries and never shrinks it, so a segment that is already long enough is
// left untouched.
template <char H>
void size_to(db_slot<H> s, int64_t n) {
  const int64_t have = db_segment(s).count;
  if (n > have) db_resize(s, 0, n - have);
}

}  // namespace

void init_regularize() {
  const init_mesh::Records rec(kKeyword);
  const int32_t n = rec.count;
  if (n < 1) return;
  iglobal(kSwitch) = 1;
  size_to(ip_reg_idata, 100LL * n);
  size_to(ip_reg_rdata, 100LL * n);
  for (int f = 1; f <= 9; ++f) {
    size_to(kRecordOf[f], iglobal(f));
    size_to(kSummary[f], 5LL * iglobal(f));
  }
  std::vector<int> marks;
  for (int32_t r = 1; r <= n; ++r) {
    auto rdata = db_segment(ip_reg_rdata);
    // Each record owns a block of 100 reals, of which the first six are filled here; record 2
    // writes entries 101 to 106.
    for (int k = 1; k <= 6; ++k) rdata(100LL * (r - 1) + k) = rec.r(r, k);
    const int32_t type = rec.i(r, 1);
    // The groups the set services know: nodes, node sets, element sets,
    // parts, part sets, and everything.
    if (type != 0 && type != 1 && type != 5 && type != 6 && type != 7 && type != kAll)
      korvane::error1(kKeyword, r, 1, 1, 11, 1, type, 0, 0);
    // An unknown group id is reported at the command's id field.
    korvane::error_code(kKeyword, r, 1, 2);
    for (int f = 1; f <= 9; ++f) {
      const int32_t count = iglobal(f);
      if (count <= 0) continue;
      // For type kAll every mark starts at 1 and the set lookup below is skipped.
      marks.assign(static_cast<size_t>(count) + 1, type == kAll ? 1 : 0);
      if (type != kAll) {
        int id = rec.i(r, 2);
        mark_elements_in_set(type, id, f, marks.data(), kKeyword);
      }
      auto of = db_segment(kRecordOf[f]);
      // Marks count from 0 while elements count from 1. Records run in ascending order, so an
      // element covered by records 1 and 2 ends up with 2.
      for (int32_t k = 1; k <= count; ++k)
        if (marks[static_cast<size_t>(k - 1)] == 1) of(k) = r;
    }
  }
}

// Returns the number of the record covering element k of family f, or 0 when it has none or either
// index is out of range.
int32_t regularize_id(int32_t k, int32_t f) {
  if (f < 1 || f > 9) return 0;
  const auto of = db_segment(kRecordOf[f]);
  return k >= 1 && k <= of.count ? of(k) : 0;
}

void regularize_set_eps_min_max(int32_t k, int32_t f, double lowest, double highest, double damage, double centre,
                                double centre_damage) {
  if (f < 1 || f > 9) return;
  auto row = db_segment(kSummary[f]);
  // The whole row must fit: element 3 uses entries 11 to 15, so a segment shorter than 15 is left
  // unwritten.
  if (k < 1 || 5LL * k > row.count) return;
  const int64_t b = 5LL * (k - 1);
  row(b + 1) = lowest;
  row(b + 2) = highest;
  // Families other than 4 and 6 store just the lowest and highest strain; the damage and centre
  // arguments are dropped for them.
  if (f != 4 && f != 6) return;
  row(b + 3) = damage;
  row(b + 4) = centre;
  row(b + 5) = centre_damage;
}

void regularize_compute_eps_min_max() {
  if (iglobal(kSwitch) != 1) return;
  // Linear tetrahedra are not summarised: their rows keep their zeros.
  for (int32_t f = 2; f <= 9; ++f) {
    const auto of = db_segment(kRecordOf[f]);
    // Bounded by the record map as well, so a family whose map is shorter than its element count
    // is not read past its end.
    const int32_t count = std::min<int64_t>(iglobal(f), of.count);
    for (int32_t k = 1; k <= count; ++k) {
      if (of(k) == 0) continue;
      // The highest strain and the damage start at 0, so neither can come out negative.
      double lowest = 1e20, highest = 0.0, damage = 0.0;
      for (int32_t p = 1; p <= kLeading[f]; ++p) {
        const double e = plastic_strain_level_cpu(k, f, p), d = damage_level_split(k, f, p);
        lowest = std::min(lowest, e);
        highest = std::max(highest, e);
        damage = std::max(damage, d);
      }
      double centre = 0.0, centre_damage = 0.0;
      // Family 4 takes its centre values from the single point 27, while family 6 takes the
      // maximum over points 57 to 64; neither range overlaps the eight leading points.
      if (f == 4) {
        centre_damage = damage_level_split(k, f, 27);
        centre = plastic_strain_level_cpu(k, f, 27);
      } else if (f == 6) {
        for (int32_t p = 57; p <= 64; ++p) {
          centre_damage = std::max(centre_damage, damage_level_split(k, f, p));
          centre = std::max(centre, plastic_strain_level_cpu(k, f, p));
        }
      }
      regularize_set_eps_min_max(k, f, lowest, highest, damage, centre, centre_damage);
    }
  }
}
