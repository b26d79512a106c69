// Pipe components (`*COMPONENT_PIPE`): a tube, a ring sector of one or, with
// no inner radius, a solid bar whose innermost ring is prisms meeting on the
// axis; the radii may change linearly from one end to the other.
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

constexpr int32_t kCode = 2004;

// The division is done in float and then widened, so fractions carry single precision. Equal
// arguments give exactly 1, which puts the last layer and the outermost ring exactly on their end
// values.
double single(int32_t a, int32_t b) { return static_cast<double>(static_cast<float>(a) / static_cast<float>(b)); }

}  // namespace

// Reads and checks the command, prints it on pass 1, then builds the nodes layer by layer along
// the axis. The connectivity afterwards relies on the numbering that this loop order produces.
void component_pipe(const ComponentCommand& cmd, ComponentCounters& n) {
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2), third = cmd.line_number(3);
  const int32_t part = cmd.ifield(1, 2);
  const int32_t N1 = cmd.ifield(1, 3), N2 = cmd.ifield(1, 4), N3 = cmd.ifield(1, 5), csys = cmd.ifield(1, 6);
  double sector = cmd.field(1, 7);
  const double start = cmd.field(1, 8);
  double P0[3], P1[3];
  for (int c = 0; c < 3; ++c) {
    P0[c] = cmd.field(2, 1 + c);
    P1[c] = cmd.field(2, 4 + c);
  }
  const double R1 = cmd.field(2, 7), R2 = cmd.field(2, 8), R3 = cmd.field(3, 1), R4 = cmd.field(3, 2);
  // The two radii of an end may come in either order; the smaller one becomes the inner radius.
  const double ri1 = std::min(R1, R2), ro1 = std::max(R1, R2);
  double ri2 = std::min(R3, R4), ro2 = std::max(R3, R4);
  // Radii left at zero at the second end fall back on the first end. With R1=10, R2=8, R3=12, R4=0
  // the inner radius stays 8 while the outer one grows from 10 to 12; with R3 and R4 both 0 the
  // tube is uniform.
  if (ro2 == 0.0) {
    ri2 = ri1;
    ro2 = ro1;
  } else if (ri2 == 0.0) {
    ri2 = ri1;
  }
  const bool zero_sector = sector == 0.0;
  if (zero_sector) sector = 360.0;
  const double f = sector / 360.0;
  // A full turn shares its first and last position, so N2=8 gives 8 positions around, while a 90
  // degree sector with N2=8 needs 9.
  const bool full = f == 1.0;
  const int32_t C = full ? N2 : N2 + 1;

  if (part_u2i(part, 0) == 0) error1(kCode, cmd.position, first, 2, 1, 1, part, 0, 0);
  // A full ring needs four elements around, however it is given.
  if (full && N2 < 4) error1(kCode, cmd.position, first, 4, 192, 1, N2, 0, 0);
  if (N1 < 1) error1(kCode, cmd.position, first, 3, 94, 1, N1, 0, 0);
  if (N2 < 1) error1(kCode, cmd.position, first, 4, 94, 1, N2, 0, 0);
  if (N3 < 1) error1(kCode, cmd.position, first, 5, 94, 1, N3, 0, 0);
  const double L = std::hypot(P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]);
  if (ri1 == ro1 || !(L > 0.0) || !std::isfinite(L)) error0(kCode, cmd.position, second, 0, 95, 1);
  // No wall at the second end, or a hole that opens only there.
  if (ri2 >= ro2) error0(kCode, cmd.position, third, 0, 95, 1);
  // Whether the bar is solid is decided from the first end alone and holds for all layers, so the
  // second end cannot have a hole of its own. The field reported is that of the smaller radius.
  if (ri1 == 0.0 && ri2 > 0.0) error0(kCode, cmd.position, third, R3 < R4 ? 1 : 2, 171, 1);
  // Negative radii or sectors turn the elements inside out; beyond a full
  // turn the ring overlaps itself.
  if (R1 < 0.0) error0(kCode, cmd.position, second, 7, 171, 1);
  if (R2 < 0.0) error0(kCode, cmd.position, second, 8, 171, 1);
  // The signs are tested on the values as read, because sorting and the fallback above can hide a
  // negative one: R3=-1 with R4=0 has already been replaced by the first end's radii.
  if (R3 < 0.0) error0(kCode, cmd.position, third, 1, 171, 1);
  if (R4 < 0.0) error0(kCode, cmd.position, third, 2, 171, 1);
  // The negated comparison also catches a NaN sector.
  if (!(sector > 0.0) || sector > 360.0 || !std::isfinite(start)) error0(kCode, cmd.position, first, !(sector > 0.0) || sector > 360.0 ? 7 : 8, 171, 1);
  // One element must span less than half a turn: 270 degrees with N2=1 is refused, with N2=2 each
  // spans 135.
  if (!full && sector / N2 >= 180.0) error1(kCode, cmd.position, first, 4, 94, 1, N2, 0, 0);

  if (n.pass == 1) {
    const std::string_view title = keyword::trim_text(cmd.title);
    korvane::write_cinfo(component_label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    korvane::write_iinfo(component_label("Component ID"), cmd.ifield(1, 1), 30, 1);
    korvane::write_cinfo(component_label("Component type"), "pipe", 30, 4);
    korvane::write_iinfo(component_label("Part ID"), part, 30, 1);
    korvane::write_iinfo(component_label("N1"), N1, 30, 1);
    korvane::write_iinfo(component_label("N2"), N2, 30, 1);
    korvane::write_iinfo(component_label("N3"), N3, 30, 1);
    const char* names[6] = {"x0", "y0", "z0", "x1", "y1", "z1"};
    for (int q = 0; q < 6; ++q) korvane::write_rinfo(component_label(names[q]), q < 3 ? P0[q] : P1[q - 3], 30);
    // The radii are printed sorted and with the fallback applied, so they can differ from the
    // order in the deck.
    korvane::write_rinfo(component_label("R1"), ri1, 30);
    korvane::write_rinfo(component_label("R2"), ro1, 30);
    korvane::write_rinfo(component_label("R3"), ri2, 30);
    korvane::write_rinfo(component_label("R4"), ro2, 30);
    korvane::write_iinfo(component_label("Coordinate system ID"), csys, 30, 1);
    korvane::write_rinfo(component_label("Sector angle"), sector, 30);
    korvane::write_rinfo(component_label("Start angle"), start, 30);
    korvane::write_blank();
  }
  // Axis frame.
  double a[3] = {(P1[0] - P0[0]) / L, (P1[1] - P0[1]) / L, (P1[2] - P0[2]) / L};
  double b[3];
  const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
  // The branch keeps b from having zero length, since it uses the axis component that is largest
  // or at least not smaller than z. An axis along z gives b=(1,0,0) and c=(0,1,0), so angles run
  // from x towards y.
  if (ax >= az || ay >= az) b[0] = a[1], b[1] = -a[0], b[2] = 0.0;
  else b[0] = a[2], b[1] = 0.0, b[2] = -a[0];
  const double lb = std::hypot(b[0], b[1], b[2]);
  for (double& v : b) v /= lb;
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  double origin[3], e1[3], e2[3], e3[3];
  component_frame(cmd, csys, 6, origin, e1, e2, e3);

  const bool solid = ri1 == 0.0;
  // A solid layer has one shared axis node plus N3 per position. With C=8 and N3=2 that is 17
  // nodes, against 24 for a tube.
  const int64_t per_layer = solid ? 1 + int64_t{C} * N3 : int64_t{C} * (N3 + 1);
  const int64_t node_count = (int64_t{N1} + 1) * per_layer;
  // Tested before any array is reserved; node numbers up to this limit still fit in int32_t.
  if (node_count > 2000000000LL || int64_t{N1} * N2 * N3 > 10000000LL) error0(kCode, cmd.position, first, 3, 308, 1);
  std::vector<double> xyz;
  xyz.reserve(3 * static_cast<size_t>(node_count));
  for (int32_t k = 0; k <= N1; ++k) {
    const double t = single(k, N1);
    const double ri = (1.0 - t) * ri1 + t * ri2, ro = (1.0 - t) * ro1 + t * ro2;
    for (int32_t j = 1; j <= C; ++j) {
      const double g = single(j - 1, N2);
      // Angle in radians: sector 90, N2=3, start 0 and j=2 give a third of a quarter turn, 30
      // degrees.
      const double theta = g * 2.0 * M_PI * f + start * M_PI / 180.0;
      for (int32_t i = 0; i <= N3; ++i) {
        // The axis node is stored once per layer, at the first position. The node numbering below
        // depends on this.
        if (solid && i == 0 && j > 1) continue;
        const double s = single(i, N3);
        const double rho = (1.0 - s) * ri + s * ro;
        double local[3];
        for (int d = 0; d < 3; ++d)
          local[d] = P0[d] + L * t * a[d] + rho * std::cos(theta) * b[d] + rho * std::sin(theta) * c[d];
        double x[3];
        component_map_coordinate(x, local, origin, e1, e2, e3);
        if (csys == 0) keyword::include_transform_coordinate(x, cmd.transform);
        xyz.insert(xyz.end(), x, x + 3);
      }
    }
  }
  // Node number (from 1) of ring i at position j (1..C) in layer k.
  auto node = [&](int32_t i, int32_t j, int32_t k) -> int32_t {
    if (j > C) j = 1;  // a full ring closes onto its first position
    if (solid) {
      const int64_t axis = int64_t{k} * per_layer + 1;
      // With C=8 and N3=2, ring 2 at position 3 in layer 1 is 18 + 2*2 + 2 = 24, where 18 is that
      // layer's axis node.
      return static_cast<int32_t>(i == 0 ? axis : axis + int64_t{j - 1} * N3 + i);
    }
    return static_cast<int32_t>(int64_t{k} * per_layer + int64_t{j - 1} * (N3 + 1) + i + 1);
  };
  std::vector<int32_t> elements;
  std::vector<uint8_t> is_prism;
  elements.reserve(8 * static_cast<size_t>(N1) * N2 * N3);
  for (int32_t k = 1; k <= N1; ++k)
    for (int32_t j = 1; j <= N2; ++j)
      for (int32_t i = 1; i <= N3; ++i) {
        if (solid && i == 1) {
          // Quadrilateral on ring 1 (A, B, B', A'), the axis nodes above its
          // edges A-B (layer k-1) and B'-A' (layer k).
          const int32_t layout[8] = {node(1, j + 1, k - 1), node(1, j, k - 1), node(1, j, k),     node(1, j + 1, k),
                                     node(0, 1, k - 1),     node(0, 1, k - 1), node(0, 1, k),     node(0, 1, k)};
          int32_t six[6];
          component_blocks::prism_nodes(layout, six);
          elements.insert(elements.end(), six, six + 6);
          // Each element takes eight entries, so a prism's six nodes are padded with two zeros and
          // is_prism tells the kinds apart.
          elements.insert(elements.end(), {0, 0});
          is_prism.push_back(1);
          continue;
        }
        // Corners go round the face on layer k-1, then round the same face on layer k. Radial,
        // around and axial directions form a right-handed set because c is a x b.
        const int32_t e[8] = {node(i - 1, j, k - 1), node(i, j, k - 1), node(i, j + 1, k - 1), node(i - 1, j + 1, k - 1),
                              node(i - 1, j, k),     node(i, j, k),     node(i, j + 1, k),     node(i - 1, j + 1, k)};
        elements.insert(elements.end(), e, e + 8);
        is_prism.push_back(0);
      }
  // The last argument of the mirror test repeats the condition under which the include transform
  // was applied to the nodes; the two must stay in step.
  component_add_mesh(cmd, n, part, xyz, elements, is_prism, 3,
                     component_frame_mirrors(cmd, e1, e2, e3, csys == 0));
}
