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
}

void define_element_free_component_2() {
  const int32_t count = iglobal(w::efc_count);
  if (count < 1) return;
  const auto id = db_segment(ip_efc_idata);
  auto rd = db_segment(ip_efc_rdata);
  const auto parm = db_segment(ip_mat_parm);
  for (int32_t k = 1; k <= count; ++k) {
    const int64_t b = 100LL * (k - 1);
    const int32_t mat = part_mid(id(b + 2));
    const double rho = mat >= 1 && 200LL * mat <= parm.count ? parm(200LL * (mat - 1) + 1) : 0.0;
    double a[3] = {rd(b + 4) - rd(b + 1), rd(b + 5) - rd(b + 2), rd(b + 6) - rd(b + 3)};
    const double L = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double& c : a) c /= L;
    // A unit vector p across the axis, from the largest and smallest of the
    // axis components, and q = a x p.
    const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
    const double big = std::max({ax, ay, az}), small = std::min({ax, ay, az});
    double p[3];
    if (ax == big) {
      if (a[1] == small) p[0] = a[2], p[1] = 0.0, p[2] = -a[0];
      else p[0] = a[1], p[1] = -a[0], p[2] = 0.0;
    } else if (ay == big) {
      if (a[0] == small) p[0] = -a[1], p[1] = a[0], p[2] = 0.0;
      else p[0] = 0.0, p[1] = a[2], p[2] = -a[1];
    } else {
      if (a[0] == small) p[0] = -a[2], p[1] = 0.0, p[2] = a[0];
      else p[0] = 0.0, p[1] = -a[2], p[2] = a[1];
    }
    const double pl = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& c : p) c /= pl;
    const double q[3] = {a[1] * p[2] - a[2] * p[1], a[2] * p[0] - a[0] * p[2], a[0] * p[1] - a[1] * p[0]};
    // Frustum with radius r2 at the first end point and r1 at the second (the
    // radii the contact and the cylinder command give the two ends).
    const double r2 = rd(b + 7), r1 = rd(b + 8);
    const double I = r1 * r1 + r1 * r2 + r2 * r2;
    const double S = r1 * r1 * r1 * r1 + r1 * r1 * r1 * r2 + r1 * r1 * r2 * r2 + r1 * r2 * r2 * r2 + r2 * r2 * r2 * r2;
    const double m = rho * M_PI / 3.0 * L * I;
    const double J = (r1 * r1 + 2.0 * r1 * r2 + 3.0 * r2 * r2) / (4.0 * I);
    const double axial = 3.0 * m * S / (10.0 * I);
    // Transverse moment about the second end, moved to the centre, which
    // lies J L from that end: the rigid bodies add the centre's own terms.
    const double end = m * (3.0 * S + 2.0 * L * L * (r1 * r1 + 3.0 * r1 * r2 + 6.0 * r2 * r2)) / (20.0 * I);
    const double transverse = end - m * (J * L) * (J * L);
    rd(b + 9) = J;
    rd(b + 21) = m;
    for (int d = 0; d < 3; ++d) {
      rd(b + 22 + d) = J * rd(b + 1 + d) + (1.0 - J) * rd(b + 4 + d);
      rd(b + 25 + d) = a[d];
      rd(b + 28 + d) = p[d];
      rd(b + 31 + d) = q[d];
    }
    for (int j = 34; j <= 42; ++j) rd(b + j) = 0.0;
    rd(b + 34) = axial;
    rd(b + 38) = transverse;
    rd(b + 42) = transverse;
  }
}

void component_cylinder_element_free(const ComponentCommand& cmd, ComponentCounters& n) {
  constexpr int32_t code = 2005;
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2);
  const int32_t part = cmd.ifield(1, 2), csys = cmd.ifield(1, 5);
  const int32_t p = part_u2i(part, 0);
  if (p == 0) error1(code, cmd.position, first, 2, 1, 1, part, 0, 0);
  // An element-free body is always the whole solid of revolution.
  if (cmd.ifield(1, 6) != 0) error1(code, cmd.position, first, 6, 171, 1, cmd.ifield(1, 6), 0, 0);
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
