// Prepacked spheres (`*COMPONENT_SPHERE_PREPACKED`): the bounding box of a
// geometry is tiled with cubes holding a fixed periodic random packing of
// spheres, scaled so that its spheres have the command's radius; every
// packing point inside the geometry, at least the margin away from its
// surface, becomes a meshed sphere.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "solver/components/component.h"
#include "solver/components/component_blocks.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/geometry_distance.h"
#include "solver/geometry/primitive.h"
#include "solver/report/error.h"
#include "solver/store/database_functions.h"
#include "solver/report/info.h"
#include "solver/store/database.h"

namespace {

constexpr int32_t kCode = 2007;
constexpr int32_t kPoints = 10000;
constexpr int32_t kCentres[3 * kPoints] = {
#include "solver/components/prepacked_sphere_centres.inc"
};
// Radius of the packing's spheres in the unit cube.
constexpr double kUnitRadius = 0.024;
// Candidate centres tested at most (cells times points).
constexpr double kMaxCandidates = 1.0e8;
// Ratio of a box's longest to its shortest extent beyond which a fill with
// too many candidates is blamed on the box rather than on the radius.
constexpr double kSlenderFill = 1.0e3;
// The geometry of the fill has no finite extent along an axis.
constexpr int32_t kUnboundedFillMessage = 16871;

// Kinds the fill measures from their records alone: box, sphere, pipe and
// composites of them (part surfaces have no faces yet when components are
// meshed).
bool measurable(int32_t kind, const float* record, int depth) {
  if (kind == 1 || kind == 2 || kind == 3) return true;
  if (kind != 10 || depth > 8) return false;
  for (int m = 0; m < 8; ++m) {
    const int32_t id = static_cast<int32_t>(record[m]);
    if (id == 0) break;
    int32_t k = 0;
    float member[16];
    geometry::geometry_record(std::abs(id), k, member);
    if (!measurable(k, member, depth + 1)) return false;
  }
  return true;
}

// A value of the geometry box's corner line refused for the fill: named at
// the box command as the deck wrote it, at the line and field of the value.
[[noreturn]] void box_error(int32_t position, int32_t field, int32_t message) {
  korvane::error_code(geo_keyword, position, 2, field);
  const std::string name = record_deck_name(geo_keyword, position);
  if (!name.empty()) {
    char file[101];
    std::memset(file, ' ', 100);
    file[100] = '\0';
    int32_t line = 0, unused = 0;
    get_file_and_line(geo_keyword, file, line, unused);
    korvane::error_source(name, keyword::trim_text(std::string_view(file, 100)), line);
  }
  korvane::error(geo_keyword, message, 0, 0);
  stop_code(1);
}

}  // namespace

double prepacked_sphere_centre(int32_t point, int32_t axis) { return 1.0e-5 * kCentres[3 * point + axis]; }

void component_sphere_prepacked(const ComponentCommand& cmd, ComponentCounters& n) {
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2);
  int32_t geo = cmd.ifield(2, 1);
  const double r = cmd.field(2, 2);
  const double m = cmd.field(2, 3) == 0.0 ? r : cmd.field(2, 3);
  if (!(r > 0.0) || !std::isfinite(r)) error0(kCode, cmd.position, second, 2, 95, 1);
  if (!(m >= 0.0) || !std::isfinite(m)) error0(kCode, cmd.position, second, 3, 171, 1);
  // The centres come from the geometry, in global coordinates: a frame of
  // the command would move them off it.
  if (cmd.ifield(1, 5) != 0) error1(kCode, cmd.position, first, 5, 171, 1, cmd.ifield(1, 5), 0, 0);
  int32_t kind = 0;
  double data[16];
  const int32_t id = geo;
  int geo_position = 0;
  get_geo_data(geo, kind, data, 0, &geo_position);
  // A geometry that is not there is an error, not an empty fill.
  if (geo == -1) error1(kCode, cmd.position, second, 1, 5, 1, id, 0, 0);
  float record[16];
  for (int v = 0; v < 16; ++v) record[v] = static_cast<float>(data[v]);
  if (!measurable(kind, record, 0)) error1(kCode, cmd.position, second, 1, 34, 1, id, 0, 0);
  float lo[3], hi[3];
  get_geo_bounds(data, kind, lo, hi, 0);
  // A box of *GEOMETRY_BOX is named at the corner field of an axis: the
  // second corner where both are 0 (unbounded), else the one farther out.
  int box_corners[4] = {0, 0, 0, 0};
  double corners[16] = {};
  const bool own_box = kind == 1 && geo_position > 0 && geo_command(geo_position, box_corners, corners);
  auto box_field = [&](int a) {
    const double u = corners[a], v = corners[3 + a];
    if (u == 0.0 && v == 0.0) return 4 + a;
    if (!std::isfinite(v) || (std::isfinite(u) && std::fabs(v) >= std::fabs(u))) return 4 + a;
    return 1 + a;
  };
  const double h = r / kUnitRadius;
  int64_t cells[3];
  double total = static_cast<double>(kPoints);
  double extents[3];
  for (int a = 0; a < 3; ++a) {
    const float extent = hi[a] - lo[a];
    extents[a] = extent;
    // An unbounded or empty geometry has no box to tile.
    if (!(extent >= 0.0f) || !std::isfinite(extent) || std::fabs(lo[a]) >= 1.0e19f || std::fabs(hi[a]) >= 1.0e19f) {
      if (own_box) {
        box_error(geo_position, box_field(a), kUnboundedFillMessage);
      }
      error1(kCode, cmd.position, second, 1, 34, 1, id, 0, 0);
    }
    cells[a] = static_cast<int64_t>(std::floor(extent / h)) + 1;
    total *= static_cast<double>(cells[a]);
  }
  if (total > kMaxCandidates) {
    // A box far longer along one axis than along the others (a stray
    // corner value) is named at that corner; else the radius is too small.
    int longest = 0, shortest = 0;
    for (int a = 1; a < 3; ++a) {
      if (extents[a] > extents[longest]) longest = a;
      if (extents[a] < extents[shortest]) shortest = a;
    }
    if (own_box && static_cast<double>(cells[longest]) * kPoints > kMaxCandidates &&
        extents[longest] > kSlenderFill * extents[shortest])
      box_error(geo_position, box_field(longest), 308);
    error0(kCode, cmd.position, second, 2, 308, 1);
  }

  // The sphere of every accepted centre: line 2 of the record becomes the
  // centre and the radius.
  ComponentCommand sphere = cmd;
  sphere.transform = 0;  // the geometry has its include transform already
  sphere.record[static_cast<size_t>(component_slot(2, 4) - 1)] = r;
  for (int a = 0; a < 3; ++a) sphere.record[static_cast<size_t>(component_slot(2, 1 + a) - 1)] = 0.0;
  SphereSetup setup;
  sphere_setup(sphere, false, setup);

  const auto csys = db_segment(ip_csys_rdat);
  const geometry::GeometryDistance distance(nullptr, nullptr, nullptr, nullptr, nullptr, csys.data(), nullptr,
                                            nullptr, nullptr, nullptr);
  geometry::GeometryInside inside(nullptr, nullptr, nullptr, nullptr, nullptr, csys.data(), nullptr, nullptr, 0);
  std::vector<double> centres;
  for (int64_t ix = 0; ix < cells[0]; ++ix)
    for (int64_t iy = 0; iy < cells[1]; ++iy)
      for (int64_t iz = 0; iz < cells[2]; ++iz)
        for (int32_t t = 0; t < kPoints; ++t) {
          const double c[3] = {lo[0] + (static_cast<double>(ix) + prepacked_sphere_centre(t, 0)) * h,
                               lo[1] + (static_cast<double>(iy) + prepacked_sphere_centre(t, 1)) * h,
                               lo[2] + (static_cast<double>(iz) + prepacked_sphere_centre(t, 2)) * h};
          const float3 p{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
          if (!inside.isInside(p, kind, record, 0.0f)) continue;
          if (!(distance.getDistance(p, kind, record, 0.0f).distance <= -static_cast<float>(m))) continue;
          centres.insert(centres.end(), c, c + 3);
        }
  const int64_t spheres = static_cast<int64_t>(centres.size() / 3);
  if (static_cast<double>(spheres) * static_cast<double>(setup.mesh.is_prism.size()) > 10000000.0)
    error0(kCode, cmd.position, second, 2, 308, 1);
  if (n.pass == 1) {
    const std::string_view title = keyword::trim_text(cmd.title);
    korvane::write_cinfo(component_label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    korvane::write_iinfo(component_label("Component ID"), cmd.ifield(1, 1), 30, 1);
    korvane::write_cinfo(component_label("Component type"), "prepacked spheres", 30, 17);
    korvane::write_iinfo(component_label("Part ID"), cmd.ifield(1, 2), 30, 1);
    korvane::write_iinfo(component_label("N"), cmd.ifield(1, 3), 30, 1);
    korvane::write_iinfo(component_label("Coordinate system ID"), cmd.ifield(1, 5), 30, 1);
    korvane::write_iinfo(component_label("Geometry ID"), id, 30, 1);
    korvane::write_rinfo(component_label("R"), r, 30);
    korvane::write_rinfo(component_label("Margin"), m, 30);
    korvane::write_iinfo(component_label("Number of spheres"), static_cast<int32_t>(spheres), 30, 1);
    korvane::write_blank();
  }
  for (int64_t s = 0; s < spheres; ++s) sphere_place(sphere, n, setup, centres.data() + 3 * s);
}
