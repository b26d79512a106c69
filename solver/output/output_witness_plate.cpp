/*
 * Measures the failed elements of each plate's part and writes one result row per plate and output
 * time. init_output_witness_plate first counts the elements, then on pass 2 stores (element,
 * family) pairs with centre and exterior area, each plate owning one consecutive range of the
 * shared arrays. output_witness_plate looks up the failure flags of that range, passes them with
 * the stored positions to witness_measure, and writes the row and, on request, the contour deck.
 * The positions are not refreshed at output, so the measures use the geometry seen at set-up.
 */
#include "solver/output/output_witness_plate.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"

namespace korvane {

namespace {

constexpr int kKeyword = kw_output_witness_plate;
// Set-up opens and titles this unit, and the rows written at output go to the same one.
constexpr int kUnit = 151;
constexpr int kSlot = 74;
// Stride of both plate records. Integers: id, part id, first and last list position, contour
// switch. Reals: the three normal components.
constexpr int kWords = 10;
constexpr int kPart = 6;

const char* const kRule = "#--------------------------------------------------------------|--------|";
const char* const kHead = "#                            title                             |   id   |";

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Largest exterior face area among the element's first six faces.
double exterior_area(int32_t e, int32_t f) {
  int32_t faces[64] = {};
  int32_t count = 0;
  element_face_list(e, f, faces, count);
  const auto ext = db_segment(ip_face_ext);
  // Faces of area 4 and 1 give 4, not 5. An element without an exterior face keeps 0 and adds
  // nothing to the plate area, yet it can still be a contour point.
  double a = 0.0;
  for (int j = 0; j < std::min(count, 6); ++j) {
    const int32_t face = faces[j];
    if (face < 1 || face > ext.count || ext(face) != 1) continue;
    double fa = 0.0;
    get_face_area(face, fa);
    a = std::max(a, fa);
  }
  return a;
}

// One deck per plate in the output folder, overwritten at each output time.
void write_contour_deck(int32_t id, const double* position, const WitnessMeasure& m) {
  const std::filesystem::path dir = std::filesystem::path(file_name_path(kSlot)).parent_path();
  const std::string path = (dir / ("witness_path_" + std::to_string(id) + ".k")).string();
  std::FILE* f = korvane::create_result_file(path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, " Error: can not open witness deck %s\n", path.c_str());
    return;
  }
  auto line = [&](const std::string& s) {
    std::fputs(s.c_str(), f);
    std::fputc('\n', f);
  };
  line(fortran_write("(a4,e10.3)", "# t=", rglobal(w::time)));
  line(fortran_write("(a5)", "*NODE"));
  const int points = static_cast<int>(m.contour.size());
  for (int k = 1; k <= points; ++k) {
    // Contour entries count from 0 within this plate, while deck nodes are renumbered 1, 2, 3
    // along the walk. A closed walk lists its start twice, so its last node coincides with node 1.
    const double* p = position + 4LL * m.contour[static_cast<size_t>(k - 1)];
    line(korvane::deck_write("(i5,a1,e11.4,a1,e11.4,a1,e11.4)", k, ",", p[0], ",", p[1], ",", p[2]));
  }
  line(fortran_write("(a17)", "*CONNECTOR_SPRING"));
  // Three points give spring 1 between nodes 1 and 2 and spring 2 between nodes 2 and 3. With
  // fewer than two points no spring is written.
  for (int j = 2; j <= points; ++j)
    line(fortran_write("(i5,a1,i5,a1,i5,a1,e10.3,a1,e10.3)", j - 1, ",", j - 1, ",", j, ",", 1.0, ",", 1.0));
  line(fortran_write("(a4)", "*END"));
  std::fclose(f);
}

}  // namespace

// Only flagged elements are read from position, so it may be null when count is 0. The centre is
// weighted by area: areas 1 and 3 at x = 0 and x = 4 give 12 / 4 = 3.
WitnessMeasure witness_measure(const double* position, const std::int32_t* failed, std::int32_t count,
                               const double* n) {
  WitnessMeasure m;
  double S[3] = {0.0, 0.0, 0.0};
  for (int l = 0; l < count; ++l) {
    if (failed[l] == 0) continue;
    const double* p = position + 4LL * l;
    m.area += p[3];
    for (int c = 0; c < 3; ++c) S[c] += p[3] * p[c];
  }
  // The negated test also catches a NaN area. Leaving here avoids the division by zero and returns
  // zeros with an empty contour.
  if (!(m.area > 0.0)) {
    m.area = 0.0;
    return m;
  }
  for (int c = 0; c < 3; ++c) m.centre[c] = S[c] / m.area;
  const double* c0 = m.centre;
  int l0 = -1;
  for (int l = 0; l < count; ++l) {
    if (failed[l] == 0) continue;
    const double* p = position + 4LL * l;
    const double d[3] = {p[0] - c0[0], p[1] - c0[1], p[2] - c0[2]};
    const double r = std::sqrt(dot(d, d));
    // The first failed element is taken even at distance 0, so l0 is valid below. On equal
    // distances the later element wins.
    if (l0 < 0 || r >= m.radius) m.radius = r, l0 = l;
  }
  // Contour walk from the farthest element, turning about the normal.
  m.contour.push_back(l0);
  const double* P = position + 4LL * l0;
  double v[3] = {P[0] - c0[0], P[1] - c0[1], P[2] - c0[2]};
  while (static_cast<int>(m.contour.size()) < kWitnessContourCap) {
    double t[3];
    // With v = (1,0,0) and n = (0,0,1), t is (0,-1,0): the walk turns clockwise seen from the tip
    // of n. Only the sign of the projection on t matters, so n need not have unit length.
    cross(v, n, t);
    const double lv = std::sqrt(dot(v, v));
    const double vh[3] = {lv > 0.0 ? v[0] / lv : 0.0, lv > 0.0 ? v[1] / lv : 0.0, lv > 0.0 ? v[2] / lv : 0.0};
    double best = -1.0;
    int b = -1;
    for (int l = 0; l < count; ++l) {
      if (failed[l] == 0) continue;
      const double* p = position + 4LL * l;
      double wv[3] = {p[0] - P[0], p[1] - P[1], p[2] - P[2]};
      const double len = std::sqrt(dot(wv, wv));
      for (double& x : wv) x = len > 0.0 ? x / len : 0.0;
      // Keeps elements ahead in the turning direction. The current element has a zero offset and
      // drops out here too.
      if (!(dot(wv, t) > 0.0)) continue;
      // The candidate pointing most directly outward wins, which keeps the walk on the rim.
      const double score = dot(wv, vh);
      if (score > best) best = score, b = l;
    }
    if (b < 0) break;
    const double* pb = position + 4LL * b;
    const double v2[3] = {pb[0] - c0[0], pb[1] - c0[1], pb[2] - c0[2]};
    double x[3];
    cross(v, v2, x);
    // Adds the triangle between the centre and both walk points: v = (2,0,0) and v2 = (0,-2,0) add
    // 2. It comes before the closing test so that the last triangle counts.
    m.enclosed += 0.5 * std::sqrt(dot(x, x));
    m.contour.push_back(b);
    if (b == l0) break;
    P = pb;
    for (int c = 0; c < 3; ++c) v[c] = v2[c];
  }
  return m;
}

void init_output_witness_plate(std::int32_t& elements, std::int32_t pass) {
  const init_mesh::Records rec(kKeyword);
  const int n = iglobal(w::witness_plate_count);
  // On pass 2 the argument brings in the count from pass 1, so it must be read before it is reset.
  const int64_t counted = std::max<int64_t>(elements, 0);
  elements = 0;
  if (n <= 0) return;
  init_mesh::size_segment(ip_witness_idata, int64_t{kWords} * n);
  init_mesh::size_segment(ip_witness_rdata, int64_t{kWords} * n);
  if (pass == 2) {
    init_mesh::size_segment(ip_witness_list, 2 * counted);
    init_mesh::size_segment(ip_witness_position, 4 * counted);
  }
  const auto idata = db_segment(ip_witness_idata);
  const auto rdata = db_segment(ip_witness_rdata);
  const auto list = db_segment(ip_witness_list);
  const auto position = db_segment(ip_witness_position);
  const bool text = pass == 1 && iglobal(w::run_report) == 1;
  if (text && ascii_open(kUnit, file_name_path(kSlot), AsciiStatus::unknown)) write_unit_system_out(kUnit);
  std::vector<int> marks;
  for (int h = 1; h <= n; ++h) {
    int32_t* iw = idata.data() + int64_t{kWords} * (h - 1);
    double* rw = rdata.data() + int64_t{kWords} * (h - 1);
    const int32_t id = rec.i(h, 1), part_id = rec.i(h, 2);
    const int32_t part = part_u2i(part_id, 0);
    iw[0] = id;
    iw[1] = part_id;
    // Ranges are 1-based and inclusive: plates with 3 and 2 elements get 1 to 3 and 4 to 5. An
    // empty plate has its first position one above its last.
    iw[2] = elements + 1;
    iw[4] = rec.i(h, 3);
    for (int c = 0; c < 3; ++c) rw[c] = rec.r(h, c + 1);
    std::string title;
    int32_t nonblank = 0;
    set_title(rec.text(h, 160), title, nonblank, 160);
    title = nonblank != 0 ? title_adjust(title, id, 160) : std::string();
    if (part == 0) error1(kKeyword, h, nonblank != 0 ? 2 : 1, 2, 1, 1, part_id, 0, 0);
    if (text) {
      if (h == 1) {
        ascii_write_line(kUnit, kRule);
        ascii_write_line(kUnit, kHead);
        ascii_write_line(kUnit, kRule);
      }
      write_entity_row(kUnit, title.substr(0, std::min<size_t>(title.size(), 60)), 60, id);
      if (h == n) ascii_write_line(kUnit, "#");
    }
    for (int f = 1; f <= 9; ++f) {
      const int count = iglobal(f);
      if (count <= 0) continue;
      marks.assign(static_cast<size_t>(count) + 1, 0);
      int pid = part_id;
      mark_elements_in_set(kPart, pid, f, marks.data(), 0);
      for (int e = 1; e <= count; ++e) {
        if (marks[static_cast<size_t>(e - 1)] == 0) continue;
        ++elements;
        // Past the allocated size counting continues but nothing is stored. The output clamps its
        // range to the array lengths for the same reason.
        if (pass != 2 || elements > counted) continue;
        list(2LL * elements - 1) = e;
        list(2LL * elements) = f;
        double* p = position.data() + 4LL * (elements - 1);
        element_center(e, f, p);
        p[3] = exterior_area(e, f);
      }
    }
    iw[3] = elements;
  }
}

void output_witness_plate() {
  const int n = iglobal(w::witness_plate_count);
  if (n <= 0) return;
  const auto idata = db_segment(ip_witness_idata);
  const auto rdata = db_segment(ip_witness_rdata);
  const auto list = db_segment(ip_witness_list);
  const auto position = db_segment(ip_witness_position);
  if (idata.count < int64_t{kWords} * n || rdata.count < int64_t{kWords} * n) return;
  static std::vector<int32_t> failed;
  for (int h = 0; h < n; ++h) {
    const int32_t* iw = idata.data() + int64_t{kWords} * h;
    const double* rw = rdata.data() + int64_t{kWords} * h;
    const int64_t first = iw[2];
    const int64_t last = std::min<int64_t>({iw[3], list.count / 2, position.count / 4});
    const int32_t count = static_cast<int32_t>(std::max<int64_t>(last - first + 1, 0));
    failed.assign(static_cast<size_t>(count), 0);
    for (int32_t l = 0; l < count; ++l)
      failed[static_cast<size_t>(l)] = get_failure_flag(list(2 * (first + l) - 1), list(2 * (first + l)));
    const double* p = count > 0 ? position.data() + 4 * (first - 1) : nullptr;
    const WitnessMeasure m = witness_measure(p, failed.data(), count, rw);
    // A plate without failed elements still gets its row, with zero measures.
    ascii_write(kUnit, "(e13.6,i10,6e13.5)", rglobal(w::time), iw[0], m.enclosed, m.area, m.centre[0],
                m.centre[1], m.centre[2], m.radius);
    if (iw[4] == 1) write_contour_deck(iw[0], p, m);
  }
}

// The constant exists for its initialiser, which enters the writer in the row table during static
// initialisation.
const bool witness_writer_registered = [] {
  ascii_row_writers().output_witness_plate = output_witness_plate;
  return true;
}();

}  // namespace korvane
