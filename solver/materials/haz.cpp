// Heat-affected zones: every integration point of the base parts takes the
// yield-stress and damage curves at its distance from the weld (the boundary
// of the weld parts, or a path); points of weld parts of the base material
// take the full strength and no damage. Stored as the weld-simulation import
// stores its values: the lower strength and the higher damage win.
#include "solver/materials/haz.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/weldsim.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

// Kind codes accepted by init_haz: the weld may be a part, a part set or a path, the base only a
// part or a part set.
constexpr int32_t kHaz = 89;
constexpr int32_t kPartSet = 7, kPart = 6, kPath = -11;

// The field numbers follow the order of the command's integers: weld kind and id are 1 and 2, base
// kind and id 3 and 4, the yield and damage curves 5 and 6.
[[noreturn]] void stop(int32_t command, int32_t field, int32_t message, int32_t value) {
  korvane::error1(kHaz, command, 1, field, message, 1, value, 0, 0);
  std::abort();  // error1 with stop flag 1 does not return
}

// Part marks (by internal part index) of a part or part set; the material of
// the last part listed.
void resolve_parts(int32_t command, int32_t field, int32_t kind, int32_t id, std::vector<char>& marks,
                   int32_t& last_mid) {
  const int32_t parts = iglobal(w::part_count);
  // Internal part numbers start at 1, so the table has one slot more than there are parts and slot
  // 0 stays unmarked.
  marks.assign(static_cast<size_t>(parts) + 1, 0);
  last_mid = 0;
  if (kind == kPart) {
    const int32_t p = part_u2i(id, 0);
    if (p < 1) stop(command, field, 1, id);
    marks[static_cast<size_t>(p)] = 1;
    last_mid = part_mid(p);
    return;
  }
  std::vector<int> users(static_cast<size_t>(std::max(parts, 1)) * 2 + 16, 0);
  // The set call reports an undefined set by turning sid into -1, so it works on a copy and id
  // stays intact for the message.
  int count = 0, sid = id;
  mark_parts_in_set(users.data(), count, sid, 0);
  if (sid == -1) stop(command, field, 2, id);
  for (int k = 0; k < count; ++k) {
    const int32_t p = part_u2i(users[static_cast<size_t>(k)], 0);
    if (p < 1) continue;
    marks[static_cast<size_t>(p)] = 1;
    last_mid = part_mid(p);
  }
}

// The faces between weld parts and anything else (free faces of the weld
// included), entered in a uniform grid of cells of edge about h.
struct FaceGrid {
  std::vector<int> faces;
  double lo[3] = {0, 0, 0}, edge[3] = {1, 1, 1}, h = 0.0;
  int cells[3] = {1, 1, 1};
  std::vector<int> first, list;  // cell c holds list[first[c] .. first[c+1])

  // Clamping sends positions outside the grid to the border cells. With lo = -1, edge = 1 and 12
  // cells, x = 2.3 gives cell 3, x = -5 gives cell 0 and x = 40 gives cell 11.
  int cell_of(int a, double x) const {
    const int c = static_cast<int>(std::floor((x - lo[a]) / edge[a]));
    return std::clamp(c, 0, cells[a] - 1);
  }

  // Collects the boundary faces, sizes the cells, then sorts the faces into them by counting first
  // and filling second. It appends to faces without clearing, so it needs a fresh FaceGrid;
  // init_haz makes one per command.
  void build(const std::vector<char>& weld, double width) {
    const int32_t nf = iglobal(w::face_count);
    const auto ptr = db_segment(ip_face_2);
    const auto owners = db_segment(ip_face_3);
    const auto centre = db_segment(ip_face_center);
    const auto size = db_segment(ip_face_size);
    for (int32_t F = 1; F <= nf; ++F) {
      const int32_t a = ptr(F), b = ptr(F + 1) - 1;
      // Owners are stored as pairs of element and family, owner k at 2k - 1 and 2k. A face with
      // the same part on both sides lies inside that part and is dropped.
      if (b > a && element_pid(owners(2LL * a - 1), owners(2LL * a)) == element_pid(owners(2LL * b - 1), owners(2LL * b)))
        continue;
      int in_weld = 0;
      for (int32_t k = a; k <= b; ++k) {
        const int32_t p = element_pid(owners(2LL * k - 1), owners(2LL * k));
        if (p >= 1 && p < static_cast<int32_t>(weld.size()) && weld[static_cast<size_t>(p)]) ++in_weld;
      }
      // Exactly one owner in the weld marks the boundary: a free weld face and a weld-to-base face
      // both count 1, while a face between two weld parts counts 2 and one between two base parts
      // counts 0.
      if (in_weld == 1) faces.push_back(F);
    }
    if (faces.empty()) return;
    double hi[3] = {-1e30, -1e30, -1e30}, largest = 0.0;
    for (int a = 0; a < 3; ++a) lo[a] = 1e30;
    for (int F : faces) {
      const double s = static_cast<double>(size(F));
      largest = std::max(largest, s);
      for (int a = 0; a < 3; ++a) {
        const double c = static_cast<double>(centre(3LL * (F - 1) + a + 1));
        lo[a] = std::min(lo[a], c - s);
        hi[a] = std::max(hi[a], c + s);
      }
    }
    const double volume = (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]);
    // The cube root aims at about one face per cell: 1000 faces in a 10 x 10 x 10 box give 1, so
    // with width 0.5 and largest face size 0.8, h is 1. The other two terms keep h from falling
    // below the curve width or the face size.
    h = std::max({width, largest, std::cbrt(std::max(volume, 0.0) / static_cast<float>(faces.size()))});
    if (!(h > 0.0)) h = 1.0;
    for (int a = 0; a < 3; ++a) {
      // lo moves before extent is taken, so extent covers the box plus h on both sides. Rounding
      // the cell count down keeps edge at h or more: an extent of 7.5 with h = 2 gives 3 cells of
      // 2.5.
      lo[a] -= h;
      const double extent = hi[a] + h - lo[a];
      cells[a] = std::max(1, static_cast<int>(std::floor(extent / h)));
      edge[a] = extent / cells[a];
    }
    const size_t n = static_cast<size_t>(cells[0]) * cells[1] * cells[2];
    std::vector<int> count(n + 1, 0);
    // x runs fastest, then y, then z; candidates() must use the same numbering. With 12 cells each
    // way, cell (1, 2, 3) is 1 + 12 * (2 + 12 * 3) = 457.
    auto index = [&](int F) {
      int c[3];
      for (int a = 0; a < 3; ++a) c[a] = cell_of(a, static_cast<double>(centre(3LL * (F - 1) + a + 1)));
      return static_cast<size_t>(c[0]) + static_cast<size_t>(cells[0]) * (c[1] + static_cast<size_t>(cells[1]) * c[2]);
    };
    // Counts go one slot up so that the running sum yields the starts: cells with 2, 0 and 3 faces
    // give first = 0, 2, 2, 5, and the empty cell has equal start and end.
    for (int F : faces) ++count[index(F) + 1];
    first.assign(n + 1, 0);
    for (size_t c = 0; c < n; ++c) first[c + 1] = first[c] + count[c + 1];
    list.assign(faces.size(), 0);
    // fill advances as faces are placed, while first must keep the starts for candidates().
    // Walking backwards puts the higher face numbers first within a cell.
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (auto it = faces.rbegin(); it != faces.rend(); ++it) list[static_cast<size_t>(fill[index(*it)]++)] = *it;
  }

  // The faces in the cells overlapped by the box widened by h.
  void candidates(const double* bmin, const double* bmax, std::vector<int>& out) const {
    // The caller reuses one list for many elements, so it is emptied even when the grid holds no
    // faces.
    out.clear();
    if (faces.empty()) return;
    int c0[3], c1[3];
    // Faces are entered by their centre alone, so the margin h lets the search reach faces whose
    // centre lies outside the element's box.
    for (int a = 0; a < 3; ++a) c0[a] = cell_of(a, bmin[a] - h), c1[a] = cell_of(a, bmax[a] + h);
    for (int k = c0[2]; k <= c1[2]; ++k)
      for (int j = c0[1]; j <= c1[1]; ++j)
        for (int i = c0[0]; i <= c1[0]; ++i) {
          const size_t c = static_cast<size_t>(i) + static_cast<size_t>(cells[0]) * (j + static_cast<size_t>(cells[1]) * k);
          out.insert(out.end(), list.begin() + first[c], list.begin() + first[c + 1]);
        }
  }
};

}  // namespace

void init_haz() {
  const int32_t commands = preprocess::records(kHaz);
  const auto coords = db_segment(ip_node_coord);
  std::vector<int> near;
  for (int32_t r = 1; r <= commands; ++r) {
    int32_t v[6];
    for (int k = 0; k < 6; ++k) v[k] = preprocess::record_int(kHaz, k + 1, r);
    const int32_t weld_kind = v[0], weld_id = v[1], base_kind = v[2], base_id = v[3];
    // Curves and their properties.
    const int32_t yc = v[4] != 0 ? curve_u2i(v[4], 0) : 0, dc = v[5] != 0 ? curve_u2i(v[5], 0) : 0;
    if (v[0] != kPartSet && v[0] != kPart && v[0] != kPath) stop(r, 1, 11, v[0]);
    int32_t path = 0, weld_mid = 0, base_mid = 0;
    std::vector<char> weld, base;
    if (weld_kind == kPath) {
      path = path_u2i(weld_id);
      if (path < 1) stop(r, 2, 244, weld_id);
      // A path has no parts: with no part marked, no element counts as weld below.
      weld.assign(static_cast<size_t>(iglobal(w::part_count)) + 1, 0);
    } else {
      resolve_parts(r, 2, weld_kind, weld_id, weld, weld_mid);
    }
    if (base_kind != kPartSet && base_kind != kPart) stop(r, 3, 11, base_kind);
    resolve_parts(r, 4, base_kind, base_id, base, base_mid);
    // Id 0 means the curve is left out; only a nonzero id that finds no curve stops.
    if (v[4] != 0 && yc < 1) stop(r, 5, 10, v[4]);
    if (v[5] != 0 && dc < 1) stop(r, 6, 10, v[5]);
    // Values are taken over the distance range of a table; a function left as
    // an expression has none and would leave every base point unset.
    if (yc > 0 && curve_xmin_fmax(yc) >= 1e20) stop(r, 5, 913, v[4]);
    if (dc > 0 && curve_xmin_fmax(dc) >= 1e20) stop(r, 6, 913, v[5]);
    double x_peak = 0.0, y_peak = 0.0, y_last_x = 0.0, y_last = 0.0, d_last_x = 0.0, d_last = 0.0, x_zero = 0.0;
    if (yc > 0) {
      x_peak = curve_xmin_fmax(yc);
      load_curve(yc, x_peak, y_peak);
      curve_xmax_and_fval(yc, y_last_x, y_last);
    }
    if (dc > 0) {
      x_zero = curve_xmin_f0(dc);
      curve_xmax_and_fval(dc, d_last_x, d_last);
    }
    // A curve left out contributes 0; h then rests on the other curve, the face size and the face
    // spacing.
    const double width = std::max(x_peak, x_zero);
    // Echo.
    if (r == 1) {
      const std::string title = "[ INITIAL STATE HAZ ]";
      korvane::write_iinfo(title, 0, static_cast<int32_t>(title.size()), 0);
      korvane::write_blank();
    }
    namespace ef = korvane::echo_fields;
    ef::echo_c("  Weld entity type", ef::entity_name(weld_kind));
    ef::echo_i("  Weld ID", weld_id == -100 ? 0 : weld_id);
    ef::echo_c("  Base entity type", ef::entity_name(base_kind));
    ef::echo_i("  Base ID", base_id == -100 ? 0 : base_id);
    ef::echo_i("  Yield stress curve ID", v[4]);
    ef::echo_i("  Damage curve ID", v[5]);
    korvane::write_blank();
    FaceGrid grid;
    if (path == 0) grid.build(weld, width);
    // For part sets this compares only the last part listed on each side, so sets of mixed
    // materials are judged by that one part.
    const bool same_material = weld_mid == base_mid;
    auto in = [](const std::vector<char>& m, int32_t p) {
      return p >= 1 && p < static_cast<int32_t>(m.size()) && m[static_cast<size_t>(p)] != 0;
    };
    for (int32_t f = 1; f <= 9; ++f) {
      // Word f of the globals bounds the elements of family f, and word 259 + f the integration
      // points in each.
      const int32_t corners = db_family_corners[f], points = iglobal(259 + f);
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        const int32_t pid = element_pid(e, f);
        const bool is_weld = in(weld, pid) && same_material;
        // A weld element of another material is not skipped outright: if its part is also a base
        // part, it is handled by distance like the rest of the base.
        if (!is_weld && !in(base, pid)) continue;
        // One candidate list serves all points of the element. Weld points need no distance, and a
        // path is measured directly.
        if (!is_weld && path == 0) {
          int32_t nodes[64] = {};
          element_nodes(e, f, nodes);
          double bmin[3] = {1e30, 1e30, 1e30}, bmax[3] = {-1e30, -1e30, -1e30};
          for (int32_t c = 0; c < corners; ++c) {
            // A slot without a node would index before the coordinates. Node 5 has its y value (a
            // = 1) at 3 * 4 + 2 = 14.
            if (nodes[c] < 1) continue;
            for (int a = 0; a < 3; ++a) {
              const double x = coords(3LL * (nodes[c] - 1) + a + 1);
              bmin[a] = std::min(bmin[a], x), bmax[a] = std::max(bmax[a], x);
            }
          }
          grid.candidates(bmin, bmax, near);
        }
        for (int32_t p = 1; p <= points; ++p) {
          // Without a yield-stress curve the strength is left as it is (a
          // stress of 0 would win the minimum rule and leave no strength).
          const double none = std::numeric_limits<double>::quiet_NaN();
          double value[2] = {yc > 0 ? y_peak : none, 0.0};
          if (!is_weld) {
            // d stays 1e20 when no face is near; the point then takes the peak strength and the
            // damage at the end of its curve.
            double x[3], d = 1e20;
            ip_coord(e, f, p, x);
            if (path > 0) {
              double nearest[3];
              distance_to_path(x, path, nearest, d);
            } else if (!near.empty()) {
              int which = 0;
              distance_to_surface(x, near.data(), static_cast<int>(near.size()), d, 1, 0, 0, nullptr, which);
            }
            d = std::fabs(d);
            value[0] = none;
            if (yc > 0) {
              if (d <= y_last_x) load_curve(yc, d, value[0]);
              else value[0] = y_last;
              // Beyond the peak the strength is held, even where the curve falls again: with a
              // peak of 300 at distance 4 and 280 at 10, a point at 6 takes 300.
              if (d > x_peak) value[0] = y_peak;
            }
            value[1] = 0.0;
            if (dc > 0) {
              if (d <= d_last_x) load_curve(dc, d, value[1]);
              else value[1] = d_last;
              // Damage is kept from going negative: a curve ending at -0.1 gives 0 for points past
              // its end.
              value[1] = std::max(value[1], 0.0);
            }
          }
          init_weldsim_state_2(e, f, p, value);
        }
      }
    }
  }
}
