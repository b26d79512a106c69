/*
 * Fills the equation-of-state tables from the input records, sorted by ascending user id. Ids and
 * value ranges are checked for the whole input before anything is stored, so the tables must
 * already be sized when it runs. A row holds 50 reals: the record's values, zeros after them and
 * the kind in the last slot. Kind 4 also has its curve ids turned into internal indices.
 */
#include <algorithm>
#include <string>
#include <cmath>
#include <vector>

#include "solver/materials/cards/card_ranges.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"

using namespace init_mesh;

// Ids below 1 are refused like id 0; the records are left as found.
void init_eos_data() {
  constexpr int kw_eos = 61;
  const Records rec(kw_eos);
  const int32_t n = rec.count;
  if (n <= 0) return;
  auto i2u = db_segment(ip_eos_i2u);
  auto type = db_segment(ip_eos_type);
  auto parm = db_segment(ip_eos_parm);
  if (i2u.count < n || type.count < n || parm.count < 50 * int64_t{n}) db_fatal("init_eos_data: tables not sized");
  // The last slot of a row is kept for the kind, so a record may fill at most 49.
  if (rec.rw >= 50) db_fatal("init_eos_data: record wider than the parameter table");
  for (int32_t j = 1; j <= n; ++j)
    if (rec.i(j, 1) <= 0) korvane::error1(kw_eos, j, 1, 1, 6, 1, rec.i(j, 1), 0, 0);
  // Every card's values within the ranges of its kind, before they are kept.
  for (int32_t j = 1; j <= n; ++j) {
    std::vector<double> card(static_cast<size_t>(rec.rw)), refs(card.size());
    for (int64_t w = 1; w <= rec.rw; ++w) {
      card[static_cast<size_t>(w - 1)] = rec.r(j, w);
      refs[static_cast<size_t>(w - 1)] = rec.fcn(j, w);
    }
    std::string title;
    int32_t titled = 0;
    korvane::set_title(record_title(rec.text(j, 80), 80), title, titled, 80);
    mat_cards::check_card_ranges(mat_cards::CardFamily::eos, rec.i(j, 2), card.data(), refs.data(),
                                 static_cast<int32_t>(rec.rw), j, titled ? 1 : 0,
                                 conceal_flag(kw_eos, j) != 0);
  }
  std::vector<char> taken(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    // Picks the smallest id not yet taken: ids 30, 10, 20 are stored from records 2, 3, 1.
    // Messages below therefore name record best, not row i.
    int32_t best = 0;
    for (int32_t j = 1; j <= n; ++j)
      if (!taken[static_cast<size_t>(j)] && (best == 0 || rec.i(j, 1) < rec.i(best, 1))) best = j;
    taken[static_cast<size_t>(best)] = 1;
    const int32_t kind = rec.i(best, 2);
    i2u(i) = rec.i(best, 1);
    type(i) = kind;
    double* p = parm.data() + 50 * int64_t{i - 1};
    std::fill(p, p + 50, 0.0);
    for (int64_t w = 1; w <= rec.rw; ++w) p[w - 1] = rec.r(best, w);
    p[49] = kind;
    // The rounded user ids move to p[3] and p[4], replacing what the record had there, before p[1]
    // and p[2] are overwritten with internal indices. An index of 0 means the curve is undefined.
    if (kind == 4) {
      const int32_t c1 = static_cast<int32_t>(std::lround(p[1])), c2 = static_cast<int32_t>(std::lround(p[2]));
      p[3] = c1;
      p[4] = c2;
      p[1] = curve_u2i(c1, 0);
      p[2] = curve_u2i(c2, 0);
      if (p[1] == 0.0) korvane::error1(kw_eos, best, 1, 3, 10, 1, c1, 0, 0);
      if (p[2] == 0.0) korvane::error1(kw_eos, best, 1, 4, 10, 1, c2, 0, 0);
    }
  }
}
