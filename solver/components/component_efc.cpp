// Element-free components: a cylinder command without divisions becomes a
// rigid solid of revolution described by its two end points and radii.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "solver/components/component.h"
#include "solver/deck/keyword.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace {

std::string label(std::string_view text) { return keyword::pad("  " + std::string(text), 30); }

}  // namespace

void define_element_free_component(const double* ends, const double* origin, const double* e1, const double* e2,
                                   const double* e3, int32_t kind, int32_t part, int32_t instance) {
  const int32_t k = iglobal(w::efc_count) + 1;
  if (db_segment(ip_efc_idata).count < 100LL * k) db_resize(ip_efc_idata, 0, 100LL * k - db_segment(ip_efc_idata).count);
  if (db_segment(ip_efc_rdata).count < 100LL * k) db_resize(ip_efc_rdata, 0, 100LL * k - db_segment(ip_efc_rdata).count);
  iglobal(w::efc_count) = k;
  auto id = db_segment(ip_efc_idata);
  auto rd = db_segment(ip_efc_rdata);
  const int64_t b = 100LL * (k - 1);
  id(b + 1) = kind;
  id(b + 2) = part;
  id(b + 3) = instance;  // command position, for messages about the component
  // End points turned about the system's origin by its axes.
  for (int p = 0; p < 2; ++p) {
    const double d[3] = {ends[3 * p] - origin[0], ends[3 * p + 1] - origin[1], ends[3 * p + 2] - origin[2]};
    for (int c = 0; c < 3; ++c) rd(b + 1 + 3 * p + c) = origin[c] + d[0] * e1[c] + d[1] * e2[c] + d[2] * e3[c];
  }
  const double ra = ends[6], rb = ends[7] == 0.0 ? ends[6] : ends[7];
  rd(b + 7) = ra;
  rd(b + 8) = rb;
  // Weight w of A in the centroid C = w A + (1 - w) B of the cone frustum
  // whose radius is ra at A and rb at B.
  const double sum = ra * ra + ra * rb + rb * rb;
  rd(b + 9) = sum > 0.0 ? (3.0 * ra * ra + 2.0 * ra * rb + rb * rb) / (4.0 * sum) : 0.5;
}

void component_cylinder_element_free(const ComponentCommand& cmd, ComponentCounters& n) {
  constexpr int32_t code = 2005;
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2);
  const int32_t part = cmd.ifield(1, 2), csys = cmd.ifield(1, 5);
  const int32_t p = part_u2i(part, 0);
  if (p == 0) error1(code, cmd.position, first, 2, 1, 1, part, 0, 0);
  double ends[8];
  for (int f = 0; f < 8; ++f) ends[f] = cmd.field(2, f + 1);
  if (ends[7] == 0.0) ends[7] = ends[6];
  if (ends[6] == 0.0) error0(code, cmd.position, second, 7, 95, 1);
  const double length = std::hypot(ends[3] - ends[0], ends[4] - ends[1], ends[5] - ends[2]);
  if (length == 0.0) error0(code, cmd.position, second, 0, 95, 1);
  // A negative or non-finite radius gives no body the contact can see.
  if (!(ends[6] > 0.0) || !(ends[7] > 0.0) || !std::isfinite(ends[6]) || !std::isfinite(ends[7]))
    error1(code, cmd.position, second, ends[6] > 0.0 ? 8 : 7, 640, 1, 0, 0, 0);
  if (n.pass != 1) return;
  const std::string_view title = keyword::trim_text(cmd.title);
  korvane::write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
  korvane::write_iinfo(label("Component ID"), cmd.ifield(1, 1), 30, 1);
  korvane::write_cinfo(label("Component type"), "cylinder", 30, 8);
  korvane::write_iinfo(label("Part ID"), part, 30, 1);
  korvane::write_iinfo(label("N1"), 0, 30, 1);
  korvane::write_iinfo(label("N2"), 0, 30, 1);
  const int32_t sym = cmd.ifield(1, 6);
  korvane::write_iinfo(label("Symmetry"), sym >= 0 && sym <= 2 ? sym : 0, 30, 1);
  const char* names[6] = {"x0", "y0", "z0", "x1", "y1", "z1"};
  for (int f = 0; f < 6; ++f) korvane::write_rinfo(label(names[f]), ends[f], 30);
  korvane::write_rinfo(label("Radius 1"), ends[6], 30);
  korvane::write_rinfo(label("Radius 2"), ends[7], 30);
  korvane::write_rinfo(label("Length"), length, 30);
  korvane::write_iinfo(label("Coordinate system ID"), csys, 30, 1);
  korvane::write_blank();
  double origin[3], e1[3], e2[3], e3[3];
  component_frame(cmd, csys, 5, origin, e1, e2, e3);
  define_element_free_component(ends, origin, e1, e2, e3, 5, p, cmd.position);
}
