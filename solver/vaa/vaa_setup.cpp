// Pre-processing of the assessment: the parameter blocks of *VAA (frames,
// domain box, target cell grid, trajectory grid), the segments of either
// assessment command and the target cell grid with its element lists.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/fragment/fragment.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/run/timer.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/vaa/vaa.h"
#include "solver/vaa/vaa_commands.h"
#include "solver/vaa/vaa_internal.h"

namespace vaa {

namespace {

// Corner nodes per solid family, indexed directly by the family number; families start at 1, so
// entry 0 is only a filler. Shells (family 100) lie beyond the table and must be told apart before
// it is indexed.
constexpr int32_t kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
// Trajectory and layer pools are addressed by 32-bit positions.
constexpr int64_t kPoolLimit = 2147483647;

// A count of zero or less is skipped, so a segment that has to exist even without data needs a
// count of at least 1 from the caller.
void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

// The limits start inverted, so a box without points reports empty and the first point sets both
// limits. Adding the two corners of another box forms the union; this must not be done with an
// empty box, whose corners of 1e20 and -1e20 would stretch the union over everything.
struct Box {
  double lo[3] = {1e20, 1e20, 1e20};
  double hi[3] = {-1e20, -1e20, -1e20};
  bool empty() const { return lo[0] > hi[0]; }
  void add(const double* x) {
    for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], x[d]), hi[d] = std::max(hi[d], x[d]);
  }
};

// Entity of an assessment command as the set services read it: ALL is the
// part set -100.
void entity_kind(int32_t type, int32_t id, int& kind, int& set_id) {
  kind = type == 100 ? 7 : type;
  set_id = type == 100 ? -100 : id;
}

// Table of angles: (count, first, last) from the first column.
struct AngleTable {
  int32_t index = 0, rows = 0;
  double first = 0, last = 0;
};
// An unknown table leaves index below 1 and rows at 0, which callers must check before using the
// angles. Each table owns 100 header slots, and its values are stored row by row: with start 11, 5
// rows and 2 columns, first is read at 11 and last at 11 + 4 * 2 = 19.
AngleTable angle_table(double field) {
  AngleTable t;
  t.index = table_u2i(static_cast<int32_t>(std::lround(field)));
  if (t.index < 1) return t;
  const auto td = db_segment(ip_table_idata);
  const auto tv = db_segment(ip_table_val);
  const int64_t b = 100LL * (t.index - 1);
  const int32_t cols = td(b + 2);
  t.rows = td(b + 3);
  const int64_t start = td(b + 4);
  if (t.rows >= 1 && cols >= 1) {
    t.first = tv(start);
    t.last = tv(start + int64_t{t.rows - 1} * cols);
  }
  return t;
}

// A full circle is divided by the frame count so that the last frame does not repeat the first: 0
// to 360 in 4 frames gives 90. Other spans include both ends: 0 to 90 in 4 frames gives 30. The
// floor of 1 keeps a single frame from dividing by zero.
double increment(double start, double end, int32_t frames, bool circle) {
  const double span = end - start;
  if (circle && span == 360.0) return span / frames;
  return span / std::max(frames - 1, 1);
}

// init_vaa_param: frames, boxes, grids and the trajectory count of *VAA.
void init_vaa_param() {
  iglobal(w::dumps_off) = 1;
  const Command c = read_command();
  const int32_t line2 = 2 + c.has_title, line3 = 3 + c.has_title;
  std::vector<int32_t> masking_nodes;
  vaa_build_masking_nodes(masking_nodes);
  const double cref = c.r(1);
  if (!std::isfinite(cref) || cref <= 0.0) korvane::error0(kKeyword, 1, line2, 6, 296, 1);
  // Zero is allowed here and means half of cref, which is filled in after the frame checks; only
  // negative and non-finite values are refused.
  double g = c.r(2);
  if (!std::isfinite(g) || g < 0.0) korvane::error0(kKeyword, 1, line2, 7, 171, 1);
  // Fields the assessment does not read: line 2, fields 8 and 9; line 3,
  // field 7; a value there has no effect and is named with a warning.
  const struct {
    int real, line, field;
  } unused[] = {{3, line2, 8}, {4, line2, 9}, {9, line3, 7}};
  for (const auto& u : unused)
    if (c.r(u.real) != 0.0 && c.r(u.real) != -1e20) korvane::warning_at_field(kKeyword, 1, u.line, u.field, 912);
  // Frames: a count of 0 takes the angles from the table named in the start field.
  int32_t nh = c.i(8), nv = c.i(9);
  // With a frame count of 0 the start field holds a table number, not an angle. The table then
  // replaces count, start and end, so the limits and increments below work the same way for both
  // kinds of input.
  double hs = c.r(5), he = c.r(6), vs = c.r(7), ve = c.r(8);
  int32_t htable = 0, vtable = 0;
  if (nh == 0) {
    const AngleTable t = angle_table(hs);
    if (t.index < 1 || t.rows < 1) korvane::error0(kKeyword, 1, line3, 3, 171, 1);
    htable = t.index, nh = t.rows, hs = t.first, he = t.last;
  }
  if (nv == 0) {
    const AngleTable t = angle_table(vs);
    if (t.index < 1 || t.rows < 1) korvane::error0(kKeyword, 1, line3, 6, 171, 1);
    vtable = t.index, nv = t.rows, vs = t.first, ve = t.last;
  }
  // The frame tables hold 360 horizontal and 90 vertical frames.
  if (nh < 1 || nh > kMaxHorizontal) korvane::error1(kKeyword, 1, line3, 3, 1150, 1, nh, 0, 0);
  if (nv < 1 || nv > kMaxVertical) korvane::error1(kKeyword, 1, line3, 6, 1150, 1, nv, 0, 0);
  if (g == 0.0) g = 0.5 * cref;
  // Box of the armour, then of the protected volume, then of the masking nodes.
  const int32_t nn = iglobal(w::node_count);
  const auto x = db_segment(ip_node_coord);
  std::vector<int32_t> marks(static_cast<size_t>(nn) + 1, 0);
  Box all, target;
  const int32_t types[2] = {c.i(3), c.i(5)}, ids[2] = {c.i(4), c.i(6)};
  for (int e = 0; e < 2; ++e) {
    // The marks are shared by both passes; clearing them keeps the armour nodes out of the box of
    // the protected volume.
    std::fill(marks.begin(), marks.end(), 0);
    int kind = 0, id = 0;
    entity_kind(types[e], ids[e], kind, id);
    // A protected volume of type 0 is looked up as kind 6. Its box still widens the domain, but
    // the target box taken from it is replaced by the whole domain further down.
    if (e == 1 && kind == 0) kind = 6;
    mark_nodes_in_entity(marks_from_1(marks), kind, id, 0);
    Box b;
    for (int32_t n = 1; n <= nn; ++n)
      if (marks[static_cast<size_t>(n)] != 0) b.add(&x(3 * int64_t{n - 1} + 1));
    if (b.empty()) korvane::error0(kKeyword, 1, line2, e == 0 ? 2 : 4, 324, 1);
    all.add(b.lo), all.add(b.hi);
    if (e == 1) target = b;
  }
  // Masking nodes widen the overall box only. The target box is already fixed, so masking does not
  // enlarge the trajectory grid unless the target is later set to the domain.
  for (int32_t n = 1; n <= nn; ++n)
    if (masking_nodes[static_cast<size_t>(n)] != 0) all.add(&x(3 * int64_t{n - 1} + 1));
  double ext[3];
  for (int d = 0; d < 3; ++d) ext[d] = all.hi[d] - all.lo[d];
  // The margin comes from the largest extent and is used on all three axes, so a flat model still
  // gets a domain with thickness: extents 10, 4 and 0 give a margin of 0.5 and a domain of 11 by 5
  // by 1.
  const double margin = 0.05 * std::max({ext[0], ext[1], ext[2]});
  Box domain;
  for (int d = 0; d < 3; ++d) domain.lo[d] = all.lo[d] - margin, domain.hi[d] = all.hi[d] + margin;
  double D[3];
  for (int d = 0; d < 3; ++d) D[d] = domain.hi[d] - domain.lo[d];
  const double W = D[0] * D[1] * D[2];
  // The cube root term keeps the grid near 2e8 cells at most when cref is small against the
  // domain. For the 11 by 5 by 1 domain and cref 1.5 the cell size is 0.3, which gives 37, 17 and
  // 4 cells. Rounding up makes the real edges slightly shorter than this size.
  const double cell = std::max(0.2 * cref, std::cbrt(W / 2e8));
  int64_t cells[3];
  for (int d = 0; d < 3; ++d) cells[d] = static_cast<int64_t>(std::floor(D[d] / cell)) + 1;
  // Without a protected volume, or with fragments defined, the trajectories have to cover the
  // whole domain, margin included.
  if (c.i(5) == 0 || vaa_num_fragments() > 0) target = domain;
  double diag = 0;
  for (int d = 0; d < 3; ++d) diag += (target.hi[d] - target.lo[d]) * (target.hi[d] - target.lo[d]);
  diag = std::sqrt(diag);
  // A diagonal of 10 with g = 3 gives floor(3.33) + 1 = 4 trajectories per side; a diagonal
  // smaller than g gives one.
  const double per_side = std::floor(diag / g) + 1.0;
  // Trajectories of the run and the layer pool (ten layers per trajectory
  // and volume) in 32-bit positions.
  const int64_t volumes = std::max<int32_t>(vaa_num_vital_volumes(), 1);
  // The product is formed in double so that it cannot wrap before the comparison, and the negated
  // test also refuses NaN. The integer conversions below rely on this check. For 36 by 10 frames
  // and one volume, 100 per side needs 36,000,000 layers and passes, while 1000 per side needs
  // 3.6e9 and is refused.
  if (!(per_side < 1e6) ||
      per_side * per_side * static_cast<double>(nh) * nv * 10.0 * static_cast<double>(volumes) > kPoolLimit)
    korvane::error0(kKeyword, 1, line2, 7, 1151, 1);
  const int32_t n = static_cast<int32_t>(per_side);
  // Both parameter blocks are cleared before filling. Slots 9 and 10 stay zero until the cell
  // lists have been counted.
  for (int k = 1; k <= 100; ++k) idata(k) = 0, sdata(k) = 0.0f;
  idata(1) = nh, idata(2) = nv, idata(3) = n, idata(4) = n;
  idata(5) = static_cast<int32_t>(int64_t{nh} * nv * n * n);
  for (int d = 0; d < 3; ++d) idata(6 + d) = static_cast<int32_t>(cells[d]);
  idata(12) = 1, idata(13) = htable, idata(14) = vtable, idata(15) = nh * nv;
  sdata(1) = static_cast<float>(hs);
  sdata(2) = static_cast<float>(increment(hs, he, nh, true));
  sdata(3) = static_cast<float>(vs);
  sdata(4) = static_cast<float>(increment(vs, ve, nv, false));
  sdata(5) = sdata(6) = static_cast<float>(diag);
  sdata(7) = static_cast<float>(cell);
  sdata(8) = static_cast<float>(g);
  for (int d = 0; d < 3; ++d) {
    sdata(9 + d) = static_cast<float>(domain.lo[d]);
    sdata(12 + d) = static_cast<float>(domain.hi[d]);
    sdata(15 + d) = static_cast<float>(target.lo[d]);
    sdata(18 + d) = static_cast<float>(target.hi[d]);
  }
  sdata(21) = 0.01f;
  sdata(22) = static_cast<float>(cref);
  sdata(23) = static_cast<float>(hs), sdata(24) = static_cast<float>(he);
  sdata(25) = static_cast<float>(vs), sdata(26) = static_cast<float>(ve);
}

// Part states of the cell grid: 1 shielding (armour or masking), -1 target
// only, 2 target that also shields (with vital volumes).
std::vector<int32_t> part_states(const Command& c) {
  const int32_t parts = std::max(iglobal(w::part_count), 0);
  std::vector<int32_t> state(static_cast<size_t>(parts) + 1, 0);
  const int32_t line = 2 + c.has_title;
  // Only the armour is checked strictly: an empty armour set or an unknown armour part is an
  // error. For the protected volume such entries pass and are dropped later, where the user number
  // is converted.
  auto parts_of = [&](int32_t type, int32_t id, bool armour) {
    std::vector<int32_t> list;
    if (type == 7 || type == 100) {
      int32_t set = type == 100 ? -100 : id;
      list = parts_of_set(set, kKeyword);
      if (armour && list.empty()) korvane::error1(kKeyword, 1, line, 2, 2, 1, id, 0, 0);
    } else {
      if (armour && part_u2i(id, 0) < 1) korvane::error1(kKeyword, 1, line, 2, 1, 1, id, 0, 0);
      list.push_back(id);
    }
    return list;
  };
  for (int32_t u : parts_of(c.i(3), c.i(4), true)) {
    const int32_t p = part_u2i(u, 0);
    if (p >= 1) state[static_cast<size_t>(p)] = 1;
  }
  std::vector<int32_t> masking;
  vaa_build_masking_parts(masking);
  for (int32_t p = 1; p <= parts; ++p)
    if (masking[static_cast<size_t>(p)] != 0) state[static_cast<size_t>(p)] = 1;
  const bool vital = vaa_num_vital_volumes() > 0;
  // This pass has to come last because it overrides the shielding state. A part that is both
  // armour and target turns from 1 to 2 with vital volumes and to -1 without them.
  for (int32_t u : parts_of(c.i(5), c.i(6), false)) {
    const int32_t p = part_u2i(u, 0);
    if (p < 1) continue;
    int32_t& s = state[static_cast<size_t>(p)];
    s = vital && s == 1 ? 2 : -1;
  }
  return state;
}

// init_vaa_fill_cells and init_vaa_vec_to_array: the assessment element
// list and the per-cell lists, counted and then filled straight into their
// segments (list positions ascending within every cell).
void init_vaa_fill_cells() {
  timer_start_(93);
  const Command c = read_command();
  const std::vector<int32_t> state = part_states(c);
  const int32_t nn = iglobal(w::node_count);
  // Node flags, 1-based. Geometry number 0 sets every flag, so the element test below needs no
  // special case.
  std::vector<int32_t> geometry(static_cast<size_t>(nn) + 1, 0);
  if (int gid = c.i(2); gid != 0)
    mark_nodes_in_geometry(gid, marks_from_1(geometry), kKeyword);
  else
    std::fill(geometry.begin(), geometry.end(), 1);
  const int32_t nx = idata(6), ny = idata(7), nz = idata(8);
  const int64_t M = int64_t{nx} * ny * nz;
  // Origin and edges are derived from the stored single-precision box and the cell counts, not
  // from the requested cell size in sdata(7), so that the cells fill the box exactly.
  const double o[3] = {sdata(9), sdata(10), sdata(11)};
  const double h[3] = {(double{sdata(12)} - o[0]) / nx, (double{sdata(13)} - o[1]) / ny,
                       (double{sdata(14)} - o[2]) / nz};
  // Half the cell diagonal is the radius of the sphere around a cell. An element farther than this
  // from the centre cannot touch the cell; one that is nearer may still miss it and is listed
  // anyway. Edges of 0.3 give about 0.26.
  const double r = 0.5 * std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  struct Accepted {
    int32_t element, family, id;
    std::array<int32_t, 8> conn;
  };
  std::vector<Accepted> accepted;
  std::vector<int32_t> counts(static_cast<size_t>(M) + 1, 0);
  std::vector<int64_t> entries;  // (cell, position) pairs in acceptance order
  // Converts a coordinate range to 1-based cell numbers: with origin 0 and edge 0.3, a range of
  // 0.35 to 0.95 gives cells 2 to 4. A box wholly outside the grid ends with a above b, so the
  // loops do not run.
  auto cell_range = [&](const double* box, int d, int32_t count, int32_t& a, int32_t& b) {
    a = std::max<int32_t>(1, static_cast<int32_t>(std::floor((box[d] - o[d]) / h[d])) + 1);
    b = std::min<int32_t>(count, static_cast<int32_t>(std::floor((box[3 + d] - o[d]) / h[d])) + 1);
  };
  int32_t nodes[64];
  auto visit = [&](int32_t e, int32_t family) {
    const int32_t p = element_pid(e, family);
    if (p < 1 || p >= static_cast<int32_t>(state.size()) || state[static_cast<size_t>(p)] == 0) return;
    if (family != 100 && element_fail(e, family) != 0) return;
    element_nodes(e, family, nodes);
    const int corners = family == 100 ? 4 : kCorners[family];
    // The sign carries the part state to the search: a negative number marks an element that is
    // target only, while states 1 and 2 stay positive. Unused connectivity slots remain zero.
    Accepted a{e, family, state[static_cast<size_t>(p)] == -1 ? -e : e, {}};
    for (int k = 0; k < corners; ++k) {
      const int32_t nd = nodes[k];
      // A shell may leave node slots empty, which keeps a zero in its connectivity. Apart from
      // that, one node outside the chosen geometry rejects the whole element.
      if (family == 100 && nd < 1) continue;
      if (nd < 1 || nd > nn || geometry[static_cast<size_t>(nd)] == 0) return;
      a.conn[static_cast<size_t>(k)] = nd;
    }
    accepted.push_back(a);
    // Taken after the push, so positions are 1-based. An element without any cell still keeps its
    // position.
    const int32_t position = static_cast<int32_t>(accepted.size());
    double box[6];
    element_bounding_box(e, family, box);
    int32_t i0, i1, j0, j1, k0, k1;
    cell_range(box, 0, nx, i0, i1);
    cell_range(box, 1, ny, j0, j1);
    cell_range(box, 2, nz, k0, k1);
    for (int32_t i = i0; i <= i1; ++i)
      for (int32_t j = j0; j <= j1; ++j)
        for (int32_t k = k0; k <= k1; ++k) {
          // Solids are filtered by distance; shells enter every cell their bounding box touches.
          if (family != 100) {
            const double centre[3] = {o[0] + (i - 0.5) * h[0], o[1] + (j - 0.5) * h[1], o[2] + (k - 0.5) * h[2]};
            if (element_dist(e, family, centre) > r) continue;
          }
          // Cells are numbered from 1 with x running fastest: with nx = 37, cell (2, 3, 1) is 2 +
          // 37 * 2 = 76. Readers of the grid must use the same formula.
          const int64_t m = i + int64_t{nx} * (j - 1) + int64_t{nx} * ny * (k - 1);
          ++counts[static_cast<size_t>(m)];
          entries.push_back(m);
          entries.push_back(position);
        }
  };
  for (int32_t family = 1; family <= 9; ++family)
    for (int32_t e = 1; e <= iglobal(family); ++e) visit(e, family);
  for (int32_t e = 1; e <= iglobal(w::shell_count); ++e) visit(e, 100);
  timer_stop_(93);
  const int64_t E = static_cast<int64_t>(accepted.size());
  const int64_t S = static_cast<int64_t>(entries.size() / 2);
  if (E > kPoolLimit || S > kPoolLimit) korvane::error0(kKeyword, 1, 1, 1, 1151, 1);
  idata(9) = static_cast<int32_t>(S);
  idata(10) = static_cast<int32_t>(E);
  // These sizes are known only after the count. ip_va_search_ptr depends on the number of cells
  // alone and has already been grown by preprocess_stage.
  grow("ip_va_element_id", "i", E);
  grow("ip_va_element_type", "i", E);
  grow("ip_va_element_conn", "i", 8 * E);
  grow("ip_va_search_list", "i", S);
  grow("ip_va_element_rha", "s", E);
  auto ids = db_segment(ip_va_element_id);
  auto kinds = db_segment(ip_va_element_type);
  auto conn = db_segment(ip_va_element_conn);
  for (int64_t p = 1; p <= E; ++p) {
    const Accepted& a = accepted[static_cast<size_t>(p - 1)];
    ids(p) = a.id;
    kinds(p) = a.family;
    for (int k = 0; k < 8; ++k) conn(8 * (p - 1) + k + 1) = a.conn[static_cast<size_t>(k)];
  }
  auto ptr = db_segment(ip_va_search_ptr);
  auto list = db_segment(ip_va_search_list);
  ptr(1) = 1;
  // Running sum of the counts: 2, 0 and 3 entries give starts 1, 3, 3 and 6. An empty cell has
  // equal start and end, and the extra last start closes the final cell.
  for (int64_t m = 1; m <= M; ++m) ptr(m + 1) = ptr(m) + counts[static_cast<size_t>(m)];
  // Entries already written per cell. Because the pairs are replayed in acceptance order,
  // positions ascend within a cell without sorting.
  std::vector<int32_t> fill(static_cast<size_t>(M) + 1, 0);
  for (size_t q = 0; q + 1 < entries.size(); q += 2) {
    const int64_t m = entries[q];
    list(ptr(m) + fill[static_cast<size_t>(m)]++) = static_cast<int32_t>(entries[q + 1]);
  }
}

}  // namespace

void preprocess_checks() {
  if (vaa_num_vital_volumes() >= 1) vaa_validate_vital_volumes();
  vaa_validate_masking();
  vaa_validate_fragments();
}

void preprocess_stage() {
  // The stage runs for exactly one assessment command and is skipped in a model check.
  if (iglobal(w::vaa_count) != 1 || iglobal(w::model_check) != 0) return;
  // The parameter blocks must exist before either setup below, since both sizes and grid limits
  // are read back from them.
  grow("ip_va_idata", "i", 100);
  grow("ip_va_sdata", "s", 100);
  const bool short_form = command_is_vaa();
  if (short_form) {
    // Connected pieces of the mesh number the target's fragments.
    if (db_segment(ip_frag_num).size() >= iglobal(w::element_count)) {
      // At least one entry is allocated so that the data pointers stay valid for a model without
      // nodes.
      std::vector<int32_t> none(static_cast<size_t>(std::max(iglobal(w::node_count), 1)), 0), result(none.size());
      korvane::node_splitting_fragment_distribution_zel(1, none.data(), result.data());
    }
    init_vaa_param();
  } else {
    init_vulnerability(1);
  }
  const int64_t frames = int64_t{idata(1)} * idata(2);
  const int64_t H = idata(5);
  const int64_t C = int64_t{idata(6)} * idata(7) * idata(8);
  grow("ip_va_coord", "s", 3 * frames);
  grow("ip_va_dir", "s", 6 * frames);
  grow("ip_va_angle", "s", 2 * frames);
  const int64_t V = short_form ? vaa_num_vital_volumes() : 0;
  if (V != 0 && 10 * H * V > kPoolLimit)
    vaa_vital_volume_error("The VAA vital-volume layer pool exceeds 32-bit pointer capacity");
  const int64_t HV = V > 0 ? H * V : H;
  grow("ip_va_damage", "s", HV);
  grow("ip_va_hit_coord", "s", 3 * HV);
  // Held at one entry or more because grow skips a zero count, which is what H * V gives without
  // vital volumes.
  grow("ip_va_fragment", "s", std::max<int64_t>(H * V, 1));
  grow("ip_va_cell_data", "i", 2 * C);
  grow("ip_va_cell_rha", "s", 2 * C);
  grow("ip_va_cell_norm", "s", 3 * C);
  grow("ip_va_cell_target", "i", C);
  grow("ip_va_cell_edge", "i", C);
  grow("ip_va_search_ptr", "i", C + 1);
  grow("ip_va_layer_ptr", "i", HV);
  for (const char* name : {"ip_va_layer_mat", "ip_va_layer_pid"}) grow(name, "i", 10 * HV);
  for (const char* name : {"ip_va_layer_thick", "ip_va_layer_lof", "ip_va_layer_ang"}) grow(name, "s", 10 * HV);
  grow("ip_va_face_eprop", "s", 2LL * iglobal(w::face_count));
  if (short_form) {
    // Needs the grid from init_vaa_param and the start array grown above; it sizes its own element
    // and list segments.
    init_vaa_fill_cells();
  } else {
    // The list sizes are read from idata after call 2, and the segments must be grown from them
    // before call 3.
    init_vulnerability(2);
    const int64_t S = idata(9), E = idata(10);
    grow("ip_va_element_id", "i", E);
    grow("ip_va_element_type", "i", E);
    grow("ip_va_element_conn", "i", 8 * E);
    grow("ip_va_search_list", "i", S);
    grow("ip_va_element_rha", "s", E);
    init_vulnerability(3);
  }
}

}  // namespace vaa
