// Run set-up of *VAA: view directions, material and face property records,
// edge-face cell lists, armour factors of the assessment elements, the
// armour part marks, the protected volume check and the run report section.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/run/timer.h"
#include "solver/store/database_functions.h"
#include "solver/util/curve.h"
#include "solver/vaa/vaa_run_internal.h"

namespace vaa {

namespace {

// Prepares an assessment run in two passes of init_vaa_2 that share one RunWork. Pass 1 turns the
// deck's tables into material and face records, stores the largest radius and the half diagonals
// in the real block, and counts the edge-face entries. Pass 2 sizes the list by that count, fills
// it, gives the elements their factors and writes the report, which reads a half diagonal left by
// pass 1. vaa_count_face_edge_list repeats the property build with errors switched off just to
// obtain a count.
struct Table {
  int32_t index = 0, cols = 0, rows = 0, line_base = 0;
  int64_t start = 0;
  // Rows and columns count from 1 and values lie row by row: with start 101 and 4 columns, at(2,
  // 3) reads value 107. A column past cols, or a position outside the segment, reads 0, so
  // optional columns need no special storage.
  double at(int32_t r, int32_t c) const {
    const auto tv = db_segment(ip_table_val);
    const int64_t p = start + int64_t{r - 1} * cols + (c - 1);
    return c <= cols && p >= 1 && p <= tv.size() ? tv(p) : 0.0;
  }
  int32_t line(int32_t r) const { return line_base + 1 + r; }
};

// An index below 1 gives a table with no columns, for which at() reads 0; callers test index > 0
// to tell it from a real one. Each table has a header of 100 words, so table 2 starts after word
// 100.
Table table_of(int32_t index) {
  Table t;
  t.index = index;
  if (index < 1) return t;
  const auto td = db_segment(ip_table_idata);
  const int64_t b = 100LL * (index - 1);
  t.cols = td(b + 2), t.rows = td(b + 3), t.start = td(b + 4), t.line_base = td(b + 6);
  return t;
}

// Ids come out of tables as reals; rounding keeps 2.9999999 as 3 where a plain cast would give 2.
int32_t nearest(double v) { return static_cast<int32_t>(std::lround(v)); }

// A curve id given by the deck: its internal index, 0 for none; an
// undefined id stops the run at the field (report true) or reads 0.
int32_t curve_of(int32_t id, bool report, int32_t keyword, int32_t instance, int32_t line, int32_t field) {
  if (id == 0) return 0;
  const int32_t c = curve_u2i(id, 0);
  if (c < 1 && report) korvane::error1(keyword, instance, line, field, 10, 1, id, 0, 0);
  // Negative results are folded into 0, so callers need only test for > 0.
  return std::max(c, 0);
}

std::string entity_name(int32_t code) {
  char name[20];
  get_entity_type(code, name);
  // The length is given explicitly because the name is handled as a fixed field of 20 characters,
  // padded with blanks.
  std::string s(name, 20);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Frame directions into ip_va_angle: psi and theta per frame, the
// horizontal index outer.
void frame_directions() {
  const int32_t nh = idata(1), nv = idata(2);
  if (nh < 1) return;
  auto angles = db_segment(ip_va_angle);
  std::vector<double> psi(static_cast<size_t>(nh)), theta(static_cast<size_t>(std::max(nv, 1)));
  const double hs = sdata(23), he = sdata(24), vs = sdata(25), ve = sdata(26);
  // idata(13) and idata(14) already hold internal table indices, unlike the user ids in the
  // command, which go through table_u2i first.
  const Table ht = table_of(idata(13)), vt = table_of(idata(14));
  for (int32_t i = 1; i <= nh; ++i) {
    // On a full circle the end angle repeats the start, so the range is split into nh parts: 0 to
    // 360 with 4 frames gives 0, 90, 180, 270. Otherwise both ends are included: 0 to 90 with 4
    // frames gives 0, 30, 60, 90. The lower limit of 1 avoids a division by zero for a single
    // frame.
    const int32_t m = he - hs == 360.0 ? nh : std::max(nh - 1, 1);
    psi[static_cast<size_t>(i - 1)] = ht.index > 0 ? ht.at(i, 1) : hs + (i - 1) * (he - hs) / m;
  }
  // The vertical range has no wrap-around case; both ends are included, and a single frame takes
  // the start angle.
  for (int32_t j = 1; j <= nv; ++j)
    theta[static_cast<size_t>(j - 1)] = vt.index > 0 ? vt.at(j, 1) : vs + (j - 1) * (ve - vs) / std::max(nv - 1, 1);
  for (int32_t i = 1; i <= nh; ++i)
    for (int32_t j = 1; j <= nv; ++j) {
      // Frame numbers run through the vertical index first: with nv = 3, frame (2, 1) is number 4
      // and fills words 7 and 8. The result file numbers its rows the same way.
      const int64_t k = int64_t{i - 1} * nv + j;
      angles(2 * k - 1) = static_cast<float>(psi[static_cast<size_t>(i - 1)]);
      angles(2 * k) = static_cast<float>(theta[static_cast<size_t>(j - 1)]);
    }
}

// Resolves the protected volume for the report and stops the run on an undefined one. Type 100
// becomes the part set -100, which stands for every part with a material.
void protected_volume_check(const Command& c, int32_t& type, int32_t& id) {
  type = c.i(5), id = c.i(6);
  if (type == 100) type = 7, id = -100;
  if (type == 7) {
    // parts_of_set takes its id by reference, so it gets a copy and the reported id stays as
    // given. The returned list is dropped; the call is made for its error on an unknown set.
    int32_t set = id;
    parts_of_set(set, kKeyword);
  } else if (part_u2i(id, 0) < 1) {
    korvane::error1(kKeyword, 1, 2 + c.has_title, 4, 1, 1, id, 0, 0);
  }
}

void write_report(const Command& c, int32_t ptype, int32_t pid) {
  using korvane::report_label;
  const double cref = c.r(1);
  const double L = 3.5 * sdata(28);
  // Rounding down and adding 1 keeps the reported step within the limit 0.25 * sdata(21) * cref: a
  // length of 35 with a limit of 2 gives 18 steps of about 1.94.
  const double steps = std::floor(L / (0.25 * sdata(21) * cref)) + 1.0;
  const int32_t nx = idata(6), ny = idata(7), nz = idata(8);
  // The first operand is widened to double before the subtraction, so the difference is not
  // rounded to float.
  const double ext[3] = {double{sdata(12)} - sdata(9), double{sdata(13)} - sdata(10), double{sdata(14)} - sdata(11)};
  const double cell[3] = {ext[0] / nx, ext[1] / ny, ext[2] / nz};
  korvane::write_iinfo("[ VULNERABLE AREA ASSESSMENT ]", 0, 30, 0);
  korvane::write_blank();
  korvane::write_iinfo(report_label("  COMMAND ID"), c.i(1), 30, 1);
  korvane::write_cinfo(report_label("  TITLE"), c.title, 30, 160);
  korvane::write_iinfo(report_label("  Geoemtry ID"), c.i(2), 30, 1);
  korvane::write_cinfo(report_label("  Armour type"), entity_name(c.i(3)), 30, 20);
  korvane::write_iinfo(report_label("  Armour entity ID"), c.i(4) == -100 ? 0 : c.i(4), 30, 1);
  korvane::write_cinfo(report_label("  Protected volume type"), entity_name(ptype), 30, 20);
  korvane::write_iinfo(report_label("  Protected volume entity ID"), pid == -100 ? 0 : pid, 30, 1);
  korvane::write_iinfo(report_label("  Material table ID"), c.i(7), 30, 1);
  korvane::write_rinfo(report_label("  Reference material capacity"), cref, 30);
  korvane::write_rinfo(report_label("  Trajectory grid size"), sdata(8), 30);
  korvane::write_rinfo(report_label("  Trajectory step size"), L / steps, 30);
  korvane::write_rinfo(report_label("  Horizontal start angle"), sdata(23), 30);
  korvane::write_rinfo(report_label("  Horizontal end angle"), sdata(24), 30);
  korvane::write_iinfo(report_label("  Horizontal frames"), idata(1), 30, 1);
  korvane::write_rinfo(report_label("  Vertical start angle"), sdata(25), 30);
  korvane::write_rinfo(report_label("  Vertical end angle"), sdata(26), 30);
  korvane::write_iinfo(report_label("  Vertical frames"), idata(2), 30, 1);
  korvane::write_iinfo(report_label("  Face property table ID"), c.i(10), 30, 1);
  korvane::write_iinfo(report_label("  Angle dependency curve ID"), c.i(11), 30, 1);
  korvane::write_rinfo(report_label("  Reference density"), c.r(10) == -1e20 ? 0.0 : c.r(10), 30);
  korvane::write_rlist(report_label("  Global domain size"), ext, 30, 3);
  korvane::write_rlist(report_label("  Cell size"), cell, 30, 3);
  korvane::write_iinfo(report_label("  Number of cells"), nx * ny * nz, 30, 1);
  korvane::write_iinfo(report_label("  Number of trajectories"), idata(3) * idata(3) * idata(15), 30, 1);
  korvane::write_blank();
  korvane::flush_run_report();
}

}  // namespace

// Fills ten floats per material, starting at 10 * m for internal index m, and the radius and
// factor pairs of the faces. Returns the largest radius found in either table, or 0. With report
// false, bad rows are skipped silently; a material without a valid row keeps zeros.
double build_property_records(const Command& c, std::vector<float>& materials, bool report) {
  const int32_t nmat = std::max(iglobal(w::material_count), 0);
  materials.assign(10 * (static_cast<size_t>(nmat) + 1), 0.0f);
  const int32_t line2 = 2 + c.has_title, line4 = 4 + c.has_title;
  const double cref = c.r(1);
  // -1e20 is also what r() returns for an absent field; it counts as no reference density.
  const double rho_ref = c.r(10) == -1e20 ? 0.0 : c.r(10);
  const int32_t angle_curve = curve_of(c.i(11), report, kKeyword, 1, line4, 2);
  const auto parm = db_segment(ip_mat_parm);
  double M = 0.0;
  if (c.i(7) != 0) {
    const Table t = table_of(table_u2i(c.i(7)));
    if (t.index < 1 && report) korvane::error1(kKeyword, 1, line2, 5, 216, 1, c.i(7), 0, 0);
    for (int32_t r = 1; t.index > 0 && r <= t.rows; ++r) {
      const int32_t mid = nearest(t.at(r, 1));
      const int32_t m = mat_u2i(mid);
      if (m < 1) {
        if (report) korvane::error1(kKwTable, t.index, t.line(r), 1, 3, 1, mid, 0, 0);
        continue;
      }
      const double cap = t.at(r, 2);
      // Written as a negated test so that a NaN is rejected along with zero and negative values,
      // before the division by cap.
      if (!(cap > 0.0)) {
        if (report) korvane::error0(kKwTable, t.index, t.line(r), 2, 296, 1);
        continue;
      }
      float* row = &materials[10 * static_cast<size_t>(m)];
      const double density = parm.size() >= 200LL * m ? parm(200LL * (m - 1) + 1) : 0.0;
      // Without a reference density the factor is a ratio of capacities: cref 1000 and cap 500
      // give 2. With one, cap acts as a multiplier on the density ratio: cap 2, density 4 and
      // reference 8 give 1.
      const double factor = rho_ref == 0.0 ? cref / cap : cap * density / rho_ref;
      row[0] = static_cast<float>(factor);
      row[1] = t.cols >= 3 ? static_cast<float>(t.at(r, 3)) : 0.0f;
      row[2] = t.cols >= 4 ? static_cast<float>(t.at(r, 4)) : 0.0f;
      // The sign carries the flag of column 8: a value of 5 is stored as -5. A value of 0 becomes
      // -1e-10, since a plain zero could not show the flag.
      if (t.cols >= 8 && t.at(r, 8) == 1.0) row[2] = static_cast<float>(std::min(-t.at(r, 4), -1e-10));
      row[3] = t.cols >= 5 ? static_cast<float>(t.at(r, 5)) : 0.0f;
      row[4] = t.cols >= 6 ? static_cast<float>(t.at(r, 6)) : 0.0f;
      int32_t row_curve = 0;
      if (t.cols >= 7 && nearest(t.at(r, 7)) != 0)
        row_curve = curve_of(nearest(t.at(r, 7)), report, kKwTable, t.index, t.line(r), 7);
      // A curve named in the row takes precedence over the one of the command. Without either,
      // words 5 and 6 are not written.
      if (row_curve > 0 || angle_curve > 0) {
        row[5] = static_cast<float>(row_curve > 0 ? row_curve : angle_curve);
        // With no reference density, a row's own curve goes with 1 and the command's curve with
        // cap. With one, the capacity is derived back from the factor: cref 1000 and factor 2 give
        // 500.
        if (rho_ref == 0.0) row[6] = row_curve > 0 ? 1.0f : static_cast<float>(cap);
        else row[6] = static_cast<float>(cref / factor);
      }
      if (t.cols >= 3) M = std::max(M, t.at(r, 3));
    }
  }
  // Face property table: edge radius and factor of the faces of its sets.
  auto eprop = db_segment(ip_va_face_eprop);
  const int32_t faces = iglobal(w::face_count);
  if (c.i(10) != 0) {
    const Table t = table_of(table_u2i(c.i(10)));
    if (t.index < 1 && report) korvane::error1(kKeyword, 1, line4, 1, 216, 1, c.i(10), 0, 0);
    std::vector<int32_t> mask(static_cast<size_t>(faces) + static_cast<size_t>(iglobal(w::node_count)) + 1, 0);
    for (int32_t r = 1; t.index > 0 && r <= t.rows; ++r) {
      // The marks must be cleared for each row, or faces of earlier sets would also take this
      // row's values.
      std::fill(mask.begin(), mask.end(), 0);
      int set = nearest(t.at(r, 1));
      mark_set(set, kw_set_face, marks_from_1(mask), report ? kKwTable : 0);
      double radius = t.at(r, 2);
      // A zero radius is stored as -1; it cannot affect the returned maximum, which starts at 0.
      if (radius == 0.0) radius = -1.0;
      double factor = t.cols >= 3 ? t.at(r, 3) : 0.0;
      // Same sign convention as for materials, here switched by column 4.
      if (t.cols >= 4 && t.at(r, 4) == 1.0) factor = std::min(-factor, -1e-10);
      // A face in several sets ends with the values of the last row naming it. The second bound
      // keeps both words of the pair inside the segment.
      for (int32_t f = 1; f <= faces && 2LL * f <= eprop.size(); ++f)
        if (mask[static_cast<size_t>(f)] != 0) {
          eprop(2LL * f - 1) = static_cast<float>(radius);
          eprop(2LL * f) = static_cast<float>(factor);
        }
      M = std::max(M, radius);
    }
  }
  return M;
}

// Calls vaa_edge_faces in mode 0 with local vectors that are discarded, so just the count
// survives. The face records in the store are still written by the property build.
int64_t vaa_count_face_edge_list() {
  const Command c = read_command();
  std::vector<float> materials;
  build_property_records(c, materials, false);
  const int32_t cells[3] = {idata(6), idata(7), idata(8)};
  const double dmin[3] = {sdata(9), sdata(10), sdata(11)}, dmax[3] = {sdata(12), sdata(13), sdata(14)};
  std::vector<int32_t> start, list, face_material(static_cast<size_t>(iglobal(w::face_count)) + 1, 0);
  return vaa_edge_faces(materials, db_segment(ip_va_face_eprop).data(), start, list, face_material, c.r(1), cells,
                        dmin, dmax, 0);
}

// Marks are indexed by internal part number, with entry 0 unused. Type 100 marks all parts without
// looking at their material, type 7 the parts of a set, and other types take the id as a single
// part.
void vaa_build_armour_parts(const Command& c, std::vector<int32_t>& marks) {
  const int32_t parts = std::max(iglobal(w::part_count), 0);
  marks.assign(static_cast<size_t>(parts) + 1, 0);
  const int32_t type = c.i(3), id = c.i(4);
  if (type == 100) {
    std::fill(marks.begin(), marks.end(), 1);
    return;
  }
  std::vector<int32_t> list;
  if (type == 7) {
    int32_t set = id;
    list = parts_of_set(set, kKeyword);
  } else {
    list.push_back(id);
  }
  for (int32_t u : list) {
    const int32_t p = part_u2i(u, 0);
    // An id that resolves to no part is passed over without a message here; an unknown set has
    // already stopped the run.
    if (p >= 1 && p <= parts) marks[static_cast<size_t>(p)] = 1;
  }
}

// Pass 1 must come before pass 2 on the same RunWork, because pass 2 relies on its materials,
// edge_start, face_material and edge_count. The frame directions are rebuilt on each call.
void init_vaa_2(RunWork& w, int pass) {
  timer_start_(27);
  Command& c = w.cmd;
  idata(16) = c.i(12);
  frame_directions();
  const int32_t line4 = 4 + c.has_title;
  const int32_t cells[3] = {idata(6), idata(7), idata(8)};
  const double dmin[3] = {sdata(9), sdata(10), sdata(11)}, dmax[3] = {sdata(12), sdata(13), sdata(14)};
  const int32_t faces = iglobal(w::face_count);
  if (pass == 1) {
    w.fragment_map = element_fragment_map();
    w.frame_file = open_frame_file();
    for (int k = 0; k < 4; ++k) idata(21 + k) = curve_of(c.i(13 + k), true, kKeyword, 1, line4, 5 + k);
    double rd = 0, rt = 0;
    // Sums the squared edges of two boxes, sdata(9) to (14) and sdata(15) to (20). Half of each
    // diagonal is stored below: edges 6, 8 and 0 give 5.
    for (int d = 0; d < 3; ++d) {
      rd += (dmax[d] - dmin[d]) * (dmax[d] - dmin[d]);
      const double e = double{sdata(18 + d)} - sdata(15 + d);
      rt += e * e;
    }
    const double M = build_property_records(c, w.materials, true);
    sdata(27) = static_cast<float>(M);
    sdata(28) = static_cast<float>(0.5 * std::sqrt(rd));
    sdata(29) = static_cast<float>(0.5 * std::sqrt(rt));
    w.face_material.assign(static_cast<size_t>(faces) + 1, 0);
    w.edge_count = vaa_edge_faces(w.materials, db_segment(ip_va_face_eprop).data(), w.edge_start, w.edge_list,
                                  w.face_material, c.r(1), cells, dmin, dmax, 1);
  } else if (pass == 2) {
    // The extra entry leaves room for counting from 1, and the minimum of 1 keeps the list
    // allocated when no entries were counted.
    w.edge_list.assign(static_cast<size_t>(std::max<int64_t>(w.edge_count, 1)) + 1, 0);
    vaa_edge_faces(w.materials, db_segment(ip_va_face_eprop).data(), w.edge_start, w.edge_list, w.face_material,
                   c.r(1), cells, dmin, dmax, 2);
    auto ids = db_segment(ip_va_element_id);
    auto kinds = db_segment(ip_va_element_type);
    auto rha = db_segment(ip_va_element_rha);
    for (int64_t i = 1; i <= idata(10); ++i) {
      if (ids(i) <= 0) continue;
      const int32_t m = element_mat_id(ids(i), kinds(i));
      // A material that does not resolve or lies outside the records gives 0; elements without a
      // positive id were skipped and keep what they held.
      rha(i) = m >= 1 && 10 * static_cast<size_t>(m) < w.materials.size() ? w.materials[10 * static_cast<size_t>(m)]
                                                                           : 0.0f;
    }
    int32_t ptype = 0, pid = 0;
    // Must precede the report, which prints the type and id resolved here.
    protected_volume_check(c, ptype, pid);
    write_report(c, ptype, pid);
  }
  timer_stop_(27);
}

}  // namespace vaa
