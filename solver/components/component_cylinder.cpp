// Cylinder components (`*COMPONENT_CYLINDER` with divisions): an O-grid of
// twelve patches, a curved square in the middle and a ring around it, pushed
// onto circles in unit coordinates, glued where they touch and scaled to the
// radii of the cylinder or cone; a half or a quarter keeps the patches on the
// +b (and +c) side.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/components/component.h"
#include "solver/components/component_blocks.h"
#include "solver/deck/keyword.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database_functions.h"

namespace {

using component_blocks::Block;

constexpr int32_t kCode = 2005;

// Side s of an active patch is projected on the circle around kCentre[side[s]]; a 0 leaves that
// side alone, so kCentre[0] is never read. The index into active is the symmetry value itself.
struct Patch {
  int ox, oy;           // offset of the patch in the starting square, in 0.01
  int mx, my;           // extent
  int side[4];          // projection centre of sides 1-4 (0: none)
  bool active[3];       // in the full, half and quarter cylinder
};
// The four patches with extent in both directions make up the middle square. The other eight have
// no extent in one direction: they start flat on an edge of that square and gain thickness only
// when their two opposite sides are projected on different centres. The full cylinder uses all 12,
// the half 6 and the quarter 3.
constexpr Patch kPatches[12] = {
    {0, 0, 1, 1, {0, 2, 0, 4}, {true, true, true}},      {-1, 0, 1, 1, {1, 0, 0, 4}, {true, false, false}},
    {-1, -1, 1, 1, {1, 0, 3, 0}, {true, false, false}},  {0, -1, 1, 1, {0, 2, 3, 0}, {true, true, false}},
    {1, 0, 0, 1, {2, 5, 0, 0}, {true, true, true}},      {0, 1, 1, 0, {0, 0, 4, 5}, {true, true, true}},
    {-1, 1, 1, 0, {0, 0, 4, 5}, {true, false, false}},   {-1, 0, 0, 1, {5, 1, 0, 0}, {true, false, false}},
    {-1, -1, 0, 1, {5, 1, 0, 0}, {true, false, false}},  {-1, -1, 1, 0, {0, 0, 5, 3}, {true, false, false}},
    {0, -1, 1, 0, {0, 0, 5, 3}, {true, true, false}},    {1, -1, 0, 1, {2, 5, 0, 0}, {true, true, false}},
};
// Projection centres 1 to 5.
constexpr double kCentre[6][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0, 0}};

}  // namespace

// Checks the input, echoes it in pass 1, takes the unit mesh from the cache or builds it, then
// maps it to the real cylinder or cone and hands it on with component_add_mesh.
void component_cylinder(const ComponentCommand& cmd, ComponentCounters& n) {
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2);
  const int32_t part = cmd.ifield(1, 2), csys = cmd.ifield(1, 5);
  const int32_t N1 = cmd.ifield(1, 3);
  int32_t N2 = cmd.ifield(1, 4);
  // Each patch takes half of N2, so an odd count is rounded up: 7 becomes 8.
  N2 += N2 % 2;
  const int32_t symmetry = cmd.ifield(1, 6);
  double P0[3], P1[3];
  for (int c = 0; c < 3; ++c) {
    P0[c] = cmd.field(2, 1 + c);
    P1[c] = cmd.field(2, 4 + c);
  }
  const double r1 = cmd.field(2, 7);
  // A second radius left at zero repeats the first, which gives a cylinder; another value gives a
  // cone.
  const double r2 = cmd.field(2, 8) == 0.0 ? r1 : cmd.field(2, 8);

  if (part_u2i(part, 0) == 0) error1(kCode, cmd.position, first, 2, 1, 1, part, 0, 0);
  // A symmetry other than full, half or quarter is a typing fault, not a
  // full cylinder.
  if (symmetry < 0 || symmetry > 2) error1(kCode, cmd.position, first, 6, 171, 1, symmetry, 0, 0);
  // Divisions on one count only (or negative ones) give no mesh: refused.
  if (N1 < 1 || N1 > 1000) error1(kCode, cmd.position, first, 3, 94, 1, N1, 0, 0);
  // The rounded count is tested, so an input of 1 passes as 2 while 0 is refused.
  if (N2 < 1 || N2 > 350) error1(kCode, cmd.position, first, 4, 94, 1, N2, 0, 0);
  if (r1 == 0.0) error0(kCode, cmd.position, second, 7, 95, 1);
  const double L = std::hypot(P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]);
  // L divides the axis below. The negated comparison also catches a NaN, which a plain L <= 0
  // would let through.
  if (!(L > 0.0) || !std::isfinite(L)) error0(kCode, cmd.position, second, 0, 95, 1);
  // A negative radius turns the elements inside out.
  if (!(r1 > 0.0) || !std::isfinite(r1)) error0(kCode, cmd.position, second, 7, 171, 1);
  if (!(r2 > 0.0) || !std::isfinite(r2)) error0(kCode, cmd.position, second, 8, 171, 1);

  if (n.pass == 1) {
    const std::string_view title = keyword::trim_text(cmd.title);
    korvane::write_cinfo(component_label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    korvane::write_iinfo(component_label("Component ID"), cmd.ifield(1, 1), 30, 1);
    korvane::write_cinfo(component_label("Component type"), "cylinder", 30, 8);
    korvane::write_iinfo(component_label("Part ID"), part, 30, 1);
    korvane::write_iinfo(component_label("N1"), N1, 30, 1);
    korvane::write_iinfo(component_label("N2"), N2, 30, 1);
    korvane::write_iinfo(component_label("Symmetry"), symmetry, 30, 1);
    const char* names[6] = {"x0", "y0", "z0", "x1", "y1", "z1"};
    for (int f = 0; f < 6; ++f) korvane::write_rinfo(component_label(names[f]), f < 3 ? P0[f] : P1[f - 3], 30);
    korvane::write_rinfo(component_label("Radius 1"), r1, 30);
    korvane::write_rinfo(component_label("Radius 2"), r2, 30);
    korvane::write_rinfo(component_label("Length"), L, 30);
    korvane::write_iinfo(component_label("Coordinate system ID"), csys, 30, 1);
    korvane::write_blank();
  }
  // Axis frame: a along the axis, b across it, c = a x b.
  double a[3] = {(P1[0] - P0[0]) / L, (P1[1] - P0[1]) / L, (P1[2] - P0[2]) / L};
  double b[3];
  const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
  // The largest component of a always goes into b, so b cannot have zero length. For an axis along
  // z, a = (0, 0, 1) gives b = (1, 0, 0) and c = (0, 1, 0).
  if (ax >= ay && ax >= az) b[0] = -a[1], b[1] = a[0], b[2] = 0.0;
  else if (ay >= az) b[0] = 0.0, b[1] = -a[2], b[2] = a[1];
  else b[0] = a[2], b[1] = 0.0, b[2] = -a[0];
  const double lb = std::hypot(b[0], b[1], b[2]);
  for (double& v : b) v /= lb;
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  double origin[3], e1[3], e2[3], e3[3];
  component_frame(cmd, csys, 5, origin, e1, e2, e3);

  component_blocks::BlockMesh mesh;
  // The kept mesh is in unit coordinates, before radii, length and frame are applied, so the
  // mapping further down runs for a cached mesh as well as for a new one.
  if (const component_blocks::BlockMesh* kept = component_blocks::cached_mesh(cmd)) {
    mesh = *kept;
  } else {
    const int32_t half = N2 / 2;
    std::vector<Block> patches;
    for (const Patch& p : kPatches) {
      if (!p.active[symmetry]) continue;
      Block blk(N2, N2, N1, half, half, N1);
      for (int32_t k = 0; k <= N1; ++k)
        for (int32_t j = 0; j <= half; ++j)
          for (int32_t i = 0; i <= half; ++i) {
            double* q = blk.at(i, j, k);
            // The starting square reaches only 0.01 from the axis, well inside the circles. With
            // half = 4, a patch with ox = -1 and mx = 1 has its node i = 1 at 0.01 * (-1 + 0.25) =
            // -0.0075. The third coordinate runs from 0 to 1 along the axis.
            q[0] = 0.01 * (p.ox + p.mx * static_cast<double>(i) / half);
            q[1] = 0.01 * (p.oy + p.my * static_cast<double>(j) / half);
            q[2] = static_cast<double>(k) / N1;
          }
      patches.push_back(std::move(blk));
    }
    component_blocks::number_serially(patches);
    std::vector<double> work = component_blocks::work_for(patches);
    const double ray_origin[3] = {0.0, 0.0, 0.0};
    // Counts the patches actually built. It must advance only for active table rows, with the same
    // test as the building loop, or sides would be projected on the wrong patch.
    size_t at = 0;
    for (const Patch& p : kPatches) {
      if (!p.active[symmetry]) continue;
      for (int s = 0; s < 4; ++s) {
        if (p.side[s] == 0) continue;
        const double* q = kCentre[p.side[s]];
        // Two points on the circle's axis and the radius 1. Centre 2 puts the axis at x = -0.5, so
        // its arc crosses the x axis at 0.5 and bulges the square's side; centre 5 gives the outer
        // unit circle.
        const double surface[7] = {0.5 * q[0], 0.5 * q[1], 0.0, 0.5 * q[0], 0.5 * q[1], 1.0, 1.0};
        component_blocks::project(patches[at], work, s + 1, 1, ray_origin, 2, surface);
      }
      ++at;
    }
    // Gluing has to wait for the projection: until then a ring patch lies flat on the square's
    // edge and its whole thickness would coincide with it. Working in unit coordinates keeps the
    // distance of 0.001 independent of the radii.
    for (size_t p = 0; p < patches.size(); ++p)
      for (size_t q = p + 1; q < patches.size(); ++q) component_blocks::merge(patches[p], patches[q], 0.001f);
    int32_t collapsed = 0;
    mesh = component_blocks::assemble(patches, nullptr, collapsed);
    if (collapsed > 0) error1(kCode, cmd.position, first, 4, 94, 1, N2, 0, 0);
    component_blocks::cache_mesh(cmd, mesh);
  }
  std::vector<double> xyz(mesh.xyz.size());
  for (size_t v = 0; v < mesh.xyz.size(); v += 3) {
    const double u = mesh.xyz[v], w = mesh.xyz[v + 1], t = mesh.xyz[v + 2];
    // The radius changes linearly along the axis: r1 = 2 and r2 = 1 give 1.75 at t = 0.25.
    const double r = (1.0 - t) * r1 + t * r2;
    double local[3];
    for (int d = 0; d < 3; ++d) local[d] = P0[d] + t * L * a[d] + u * r * b[d] + w * r * c[d];
    component_map_coordinate(xyz.data() + v, local, origin, e1, e2, e3);
    // The include transform applies only to a component given without its own coordinate system.
    // The mirror test below receives the same condition, and the two must stay in step.
    if (csys == 0) keyword::include_transform_coordinate(xyz.data() + v, cmd.transform);
  }
  component_add_mesh(cmd, n, part, xyz, mesh.elements, mesh.is_prism, 3,
                     component_frame_mirrors(cmd, e1, e2, e3, csys == 0));
}
