/*
 * Changes the polynomial order of solid elements chosen by element set or by part, with parts
 * optionally narrowed to a geometry. Only the family word of an element's entry in ip_element_u2i
 * is written; the element cards stay as read. Each record ends with a report of what it chose and
 * how many elements it converted. Node tables must exist before a geometry is used with parts,
 * because element centres are formed from them.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_tables.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_solid.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

// Family of the same shape as card family cf with order p; 0 when the
// card family is not convertible (cubic cards, shells).
int32_t changed_family(int32_t cf, int32_t p) {
  // Orders 1, 2 and 3 of one shape are the families 1, 3, 5, or 2, 4, 6, or 7, 8, 9. Card family 2
  // at order 3 gives 2 * 3 = 6.
  switch (cf) {
  case 1:
  case 3: return 2 * p - 1;
  case 2:
  case 4: return 2 * p;
  case 7:
  case 8: return p + 6;
  default: return 0;
  }
}

} // namespace

void init_solid_3() {
  const Records rec(kw_change_p_order);
  const int32_t L = iglobal(w::largest_element_id);
  if (db_segment(ip_element_u2i).count < 3 * int64_t{L}) db_fatal("element id tables not sized");
  std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
  static constexpr int convertible[6] = {1, 2, 3, 4, 7, 8};
  for (int32_t v = 1; v <= rec.count; ++v) {
    std::string title;
    int32_t has_title = 0;
    korvane::set_title(record_title(rec.text(v, 80), 80), title, has_title, 80);
    const int32_t dl = has_title ? 2 : 1;
    const int32_t shown_kind = rec.i(v, 1);
    int32_t kind = shown_kind, id = rec.i(v, 2);
    const int32_t order = rec.i(v, 3), gid = rec.i(v, 4);
    // Kind 100 is handled as kind 7 with the id -100; shown_kind keeps the 100 for the report.
    if (kind == 100) kind = 7, id = -100;
    korvane::error_code(kw_change_p_order, v, dl, -1);
    double geo[16] = {};
    int gkind = 0;
    if (gid != 0) {
      int g = gid;
      // g comes back as -1 for an unknown geometry, so gid is kept for the message.
      get_geo_data(g, gkind, geo, 0);
      if (g == -1) korvane::error1(kw_change_p_order, v, dl, 4, 5, 1, gid, 0, 0);
      if (gkind == 5 || gkind == 6 || gkind == 8) korvane::error0(kw_change_p_order, v, dl, 4, 34, 1);
    }
    if (order < 1 || order > 3) korvane::error0(kw_change_p_order, v, dl, 3, 28, 1);
    int32_t converted = 0;
    auto u2i = db_segment(ip_element_u2i);
    if (kind == 5) {
      int sid = id, first = 0, last = 0, code = 0, spare = 0;
      find_set(sid, kw_set_element, first, last, code, spare, 0);
      if (sid == -1 || first < 1) korvane::error1(kw_change_p_order, v, dl, 2, 144, 1, id, 0, 0);
      // The set is read as user element ids straight from the keyword store, and zero entries are
      // skipped.
      const auto raw = db_segment(ip_ikey.at(kw_set_element));
      for (int p = first; p <= last; ++p) {
        const int32_t e = raw(p);
        if (e == 0) continue;
        if (e < 1 || e > L || u2i(3 * int64_t{e} - 2) == 0)
          korvane::error1(kw_change_p_order, v, dl, 2, 9, 1, e, 0, 2);
        // The new family follows from the card family in the second word, not from the third word
        // written here. A later record thus replaces an earlier change instead of building on it.
        const int32_t nf = changed_family(u2i(3 * int64_t{e} - 1), order);
        if (nf != 0) u2i(3 * int64_t{e}) = nf;
        ++converted;
      }
    } else if (kind == 6 || kind == 7) {
      int count = 0, sid = id;
      mark_parts_in_entity(parts.data(), count, kind, sid, 0);
      if (sid == -1) korvane::error1(kw_change_p_order, v, dl, 2, 2, 1, id, 0, 0);
      // A part number that matches nothing is an error, while the -100 of kind 100 may select no
      // part at all.
      if (kind == 7 && count == 0 && id >= 1) korvane::error1(kw_change_p_order, v, dl, 2, 32, 1, id, 0, 0);
      for (int j = 0; j < count; ++j) {
        const int32_t P = parts[static_cast<size_t>(j)];
        korvane::error_code(kw_change_p_order, v, dl, 2);
        if (kind == 6) (void)part_u2i(P, kw_change_p_order);
        // Only card families for which changed_family gives a result are searched, so no 0 is
        // written as a family.
        for (int cf : convertible) {
          const Records cards(card_id[cf]);
          const int32_t nc = std::min(cards.count, iglobal(cf));
          for (int32_t r = 1; r <= nc; ++r) {
            // A card holds the element id, the part id and then the corner nodes from field 3 on.
            if (cards.i(r, 2) != P) continue;
            if (gid != 0) {
              double c[3] = {0, 0, 0};
              const int m = num_corner_nodes[cf];
              const auto x = db_segment(ip_node_coord);
              // The mean of the corners stands for the element: four corners at x = 0 and four at
              // x = 1 give 0.5. An element whose centre is not inside the geometry keeps its
              // family, even if it reaches into it.
              for (int k = 1; k <= m; ++k) {
                const int32_t node = node_u2i(cards.i(r, k + 2), 0);
                for (int d = 0; d < 3; ++d) c[d] += x(3 * int64_t{node} - 2 + d) / m;
              }
              int in = 0;
              geometry_inside(c, geo, gkind, in, 0.0);
              if (in != 1) continue;
            }
            const int32_t e = cards.i(r, 1);
            if (e < 1 || e > L) continue;
            db_segment(ip_element_u2i)(3 * int64_t{e}) = changed_family(cf, order);
            ++converted;
          }
        }
      }
    } else {
      korvane::error0(kw_change_p_order, v, dl, 1, 11, 1);
    }
    // The heading is written once, ahead of the first record's report.
    if (v == 1) {
      korvane::write_iinfo("[ CHANGE POLYNOMIAL ORDER ]", 0, 27, 0);
      korvane::write_blank();
    }
    char name[21];
    get_entity_type(shown_kind, name);
    korvane::write_cinfo(lab("  TITLE"), keyword::trim_text(title), 30, 80);
    korvane::write_cinfo(lab("  Entity type"), keyword::trim_text(std::string_view(name, 20)), 30, 40);
    korvane::write_iinfo(lab("  Entity ID"), id, 30, 1);
    korvane::write_iinfo(lab("  Polynomial order"), order, 30, 1);
    korvane::write_iinfo(lab("  Geometry ID"), gid, 30, 1);
    korvane::write_iinfo(lab("  Converted elements"), converted, 30, 1);
    korvane::write_blank();
  }
}
