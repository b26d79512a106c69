// Sphere components (`*COMPONENT_SPHERE`): the cube form (a core cube with
// six blocks pushed onto the sphere, or six shell blocks between two
// spheres), whole or cut to a half or a quarter, and the swept form (a
// profile in the x-y half plane pushed onto circles and bent about the y
// axis over the sector angle, prisms along the axis). Everything is built
// for the unit sphere and scaled and placed when the nodes are written.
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

constexpr int32_t kCode = 2002;
constexpr int32_t kHollowCollapsed = 16670;
constexpr float kTolerance = 1.0e-4f;

bool near(double a, double b) { return std::fabs(a - b) < 1.0e-6; }

bool keep_half(const double* mean) { return mean[2] <= 1.0e-12; }
bool keep_quarter(const double* mean) { return mean[2] <= 1.0e-12 && mean[0] >= -1.0e-12; }

// Cube form: the core and six blocks laid flat on its faces (solid), or the
// six blocks alone with one layer across the shell (hollow, rho = Ri / R).
std::vector<Block> cube_form(int32_t N, bool hollow, double rho) {
  const double h = static_cast<double>(0.3f), w = static_cast<double>(0.6f);
  auto c = [&](int32_t i) { return -h + w * i / N; };
  std::vector<Block> blocks;
  if (!hollow) {
    Block core(N, N, N, N, N, N);
    for (int32_t k = 0; k <= N; ++k)
      for (int32_t j = 0; j <= N; ++j)
        for (int32_t i = 0; i <= N; ++i) {
          double* p = core.at(i, j, k);
          p[0] = c(i);
          p[1] = c(j);
          p[2] = c(k);
        }
    blocks.push_back(std::move(core));
  }
  // Outer blocks -x, +x, -y, +y, -z, +z: the axis of the block's normal and its side.
  for (int b = 0; b < 6; ++b) {
    const int axis = b / 2;
    const double side = b % 2 == 0 ? -h : h;
    const int32_t r[3] = {hollow && axis == 0 ? 1 : N, hollow && axis == 1 ? 1 : N, hollow && axis == 2 ? 1 : N};
    Block blk(N, N, N, r[0], r[1], r[2]);
    for (int32_t k = 0; k <= r[2]; ++k)
      for (int32_t j = 0; j <= r[1]; ++j)
        for (int32_t i = 0; i <= r[0]; ++i) {
          double* p = blk.at(i, j, k);
          const int32_t idx[3] = {i, j, k};
          for (int d = 0; d < 3; ++d) p[d] = d == axis ? side : c(idx[d]);
        }
    blocks.push_back(std::move(blk));
  }
  component_blocks::number_serially(blocks);
  std::vector<double> work = component_blocks::work_for(blocks);
  const double origin[3] = {0.0, 0.0, 0.0};
  const double unit[4] = {0.0, 0.0, 0.0, 1.0};
  const double inner[4] = {0.0, 0.0, 0.0, rho};
  static constexpr int32_t outer_face[6] = {1, 2, 3, 4, 5, 6};
  static constexpr int32_t inner_face[6] = {2, 1, 4, 3, 6, 5};
  const size_t first = hollow ? 0 : 1;
  for (int b = 0; b < 6; ++b) {
    component_blocks::project(blocks[first + static_cast<size_t>(b)], work, outer_face[b], 1, origin, 1, unit);
    if (hollow) component_blocks::project(blocks[static_cast<size_t>(b)], work, inner_face[b], 1, origin, 1, inner);
  }
  for (size_t a = 0; a < blocks.size(); ++a)
    for (size_t b = a + 1; b < blocks.size(); ++b) component_blocks::merge(blocks[a], blocks[b], kTolerance);
  return blocks;
}

// Swept form: the profile blocks in the x-y plane for z = k / Nc, pushed onto
// circles about the z axis and bent about the y axis over phi.
std::vector<Block> swept_form(int32_t n, int32_t Nc, bool hollow, double rho, double phi) {
  const double origin[3] = {0.0, 0.0, 0.0};
  auto circle = [](double cx, double cy, double r, double* s) {
    s[0] = cx, s[1] = cy, s[2] = 0.0, s[3] = cx, s[4] = cy, s[5] = 1.0, s[6] = r;
  };
  std::vector<Block> blocks;
  auto seed = [&](Block& b, int kind) {
    for (int32_t k = 0; k <= b.nk; ++k)
      for (int32_t j = 0; j <= b.nj; ++j)
        for (int32_t i = 0; i <= b.ni; ++i) {
          double* p = b.at(i, j, k);
          p[2] = static_cast<double>(k) / Nc;
          switch (kind) {
          case 0: p[0] = 0.1 * i / n, p[1] = -0.1 + 0.1 * j / n; break;  // core
          case 1: p[0] = 0.1 * i / n, p[1] = -0.1; break;                // bottom
          case 2: p[0] = 0.1 * i / n, p[1] = 0.1; break;                 // top
          default: p[0] = 0.1, p[1] = -0.1 + 0.1 * j / n; break;         // side
          }
        }
  };
  double s[7];
  if (!hollow) {
    blocks.emplace_back(2 * n, 2 * n, Nc, n, 2 * n, Nc);      // core
    blocks.emplace_back(2 * n, 2 * n, Nc, n, 2 * n, Nc);      // bottom
    blocks.emplace_back(2 * n, 2 * n, Nc, n, 2 * n, Nc);      // top
    blocks.emplace_back(2 * n, 2 * n, Nc, 2 * n, 2 * n, Nc);  // side
    for (int b = 0; b < 4; ++b) seed(blocks[static_cast<size_t>(b)], b);
    component_blocks::number_serially(blocks);
    std::vector<double> work = component_blocks::work_for(blocks);
    Block &core = blocks[0], &bottom = blocks[1], &top = blocks[2], &side = blocks[3];
    circle(0.0, 0.0, 1.0, s);
    component_blocks::project(bottom, work, 3, 1, origin, 2, s);
    component_blocks::project(top, work, 4, 1, origin, 2, s);
    component_blocks::project(side, work, 2, 1, origin, 2, s);
    circle(-0.6, 0.0, 1.0, s);
    component_blocks::project(core, work, 2, 1, origin, 2, s);
    component_blocks::project(side, work, 1, 1, origin, 2, s);
    circle(0.0, 0.6, 1.0, s);
    component_blocks::project(core, work, 3, 1, origin, 2, s);
    component_blocks::project(bottom, work, 4, 1, origin, 2, s);
    circle(0.0, -0.6, 1.0, s);
    component_blocks::project(core, work, 4, 1, origin, 2, s);
    component_blocks::project(top, work, 3, 1, origin, 2, s);
    for (Block& b : blocks) component_blocks::project(b, work, 0, 0, origin, 3, &phi);
    component_blocks::merge_self(core, kTolerance);
    component_blocks::merge_self(bottom, kTolerance);
    component_blocks::merge_self(top, kTolerance);
    // A full sweep closes on itself: the side block's first and last planes
    // are one plane too.
    component_blocks::merge_self(side, kTolerance);
    component_blocks::merge(core, bottom, kTolerance);
    component_blocks::merge(core, top, kTolerance);
    component_blocks::merge(core, side, kTolerance);
    component_blocks::merge(bottom, side, kTolerance);
    component_blocks::merge(top, side, kTolerance);
    return blocks;
  }
  blocks.emplace_back(2 * n, 2 * n, Nc, n, 1, Nc);  // bottom
  blocks.emplace_back(2 * n, 2 * n, Nc, 1, 2 * n, Nc);  // side
  blocks.emplace_back(2 * n, 2 * n, Nc, n, 1, Nc);  // top
  seed(blocks[0], 1);
  seed(blocks[1], 3);
  seed(blocks[2], 2);
  component_blocks::number_serially(blocks);
  std::vector<double> work = component_blocks::work_for(blocks);
  Block &bottom = blocks[0], &side = blocks[1], &top = blocks[2];
  double in[7], out[7];
  circle(0.0, 0.0, rho, in);
  circle(0.0, 0.0, 1.0, out);
  component_blocks::project(bottom, work, 4, 1, origin, 2, in);
  component_blocks::project(bottom, work, 3, 1, origin, 2, out);
  component_blocks::project(side, work, 1, 1, origin, 2, in);
  component_blocks::project(side, work, 2, 1, origin, 2, out);
  component_blocks::project(top, work, 3, 1, origin, 2, in);
  component_blocks::project(top, work, 4, 1, origin, 2, out);
  for (Block& b : blocks) component_blocks::project(b, work, 0, 0, origin, 3, &phi);
  component_blocks::merge_self(bottom, kTolerance);
  component_blocks::merge_self(top, kTolerance);
  component_blocks::merge_self(side, kTolerance);
  component_blocks::merge(bottom, side, kTolerance);
  component_blocks::merge(top, side, kTolerance);
  return blocks;
}

}  // namespace

bool sphere_setup(const ComponentCommand& cmd, bool echo, SphereSetup& out) {
  const int32_t first = cmd.line_number(1), second = cmd.line_number(2);
  const int32_t part = cmd.ifield(1, 2), csys = cmd.ifield(1, 5);
  int32_t N = cmd.ifield(1, 3);
  const int32_t Nc = cmd.ifield(1, 4);
  const double angle = cmd.field(1, 6);
  const double R1 = cmd.field(2, 4), R2 = cmd.field(2, 5);
  const double R = std::max(R1, R2), Ri = std::min(R1, R2);
  if (part_u2i(part, 0) == 0) error1(kCode, cmd.position, first, 2, 1, 1, part, 0, 0);
  if (N < 1) error1(kCode, cmd.position, first, 3, 94, 1, N, 0, 0);
  if (!(R > 0.0) || !std::isfinite(R)) error0(kCode, cmd.position, second, 4, 95, 1);
  // A negative radius would turn the shell inside out.
  if (R1 < 0.0) error0(kCode, cmd.position, second, 4, 171, 1);
  if (R2 < 0.0) error0(kCode, cmd.position, second, 5, 171, 1);
  if (!std::isfinite(angle) || angle < 0.0 || angle > 360.0 + 1.0e-6) error0(kCode, cmd.position, first, 6, 171, 1);
  if (Nc < 0) error1(kCode, cmd.position, first, 4, 94, 1, Nc, 0, 0);

  // Form and cut mode from the angle and the number of steps of the sweep.
  enum Cut { kNone, kHalf, kQuarter } cut = kNone;
  bool swept = false;
  double phi = 0.0;
  if (near(angle, 180.0)) {
    if (Nc == 0) cut = kHalf;
    else swept = true, phi = M_PI;
  } else if (near(angle, 90.0)) {
    if (Nc == 0) cut = kQuarter;
    else swept = true, phi = 0.5 * M_PI;
  } else if (near(angle, 360.0)) {
    if (Nc != 0) swept = true, phi = 2.0 * M_PI;
  } else if (angle != 0.0) {
    swept = true;
    phi = M_PI * angle / 180.0;
  }
  // A sweep needs steps, each of them below half a turn.
  if (swept && (Nc < 1 || phi / Nc >= M_PI - 1.0e-9)) error1(kCode, cmd.position, first, 4, 94, 1, Nc, 0, 0);
  if (cut != kNone) N += N % 2;
  const int32_t n_half = std::max(1, static_cast<int32_t>(std::floor(0.5 * N + 0.1)));
  // The element count of the form, before any block is built.
  const double count = swept ? (10.0 * n_half * n_half) * Nc : 7.0 * N * N * N;
  if (count > 10000000.0) error0(kCode, cmd.position, first, 3, 308, 1);

  if (echo) {
    const std::string_view title = keyword::trim_text(cmd.title);
    korvane::write_cinfo(component_label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    korvane::write_iinfo(component_label("Component ID"), cmd.ifield(1, 1), 30, 1);
    korvane::write_cinfo(component_label("Component type"), "sphere", 30, 6);
    korvane::write_iinfo(component_label("Part ID"), part, 30, 1);
    korvane::write_iinfo(component_label("N"), N, 30, 1);
    korvane::write_iinfo(component_label("Nc"), Nc, 30, 1);
    korvane::write_iinfo(component_label("Coordinate system ID"), csys, 30, 1);
    korvane::write_rinfo(component_label("x0"), cmd.field(2, 1), 30);
    korvane::write_rinfo(component_label("y0"), cmd.field(2, 2), 30);
    korvane::write_rinfo(component_label("z0"), cmd.field(2, 3), 30);
    korvane::write_rinfo(component_label("R"), R, 30);
    korvane::write_blank();
  }
  out.part = part;
  out.csys = csys;
  out.R = R;
  component_frame_any(cmd, csys, out.origin, out.e1, out.e2, out.e3);

  if (const component_blocks::BlockMesh* kept = component_blocks::cached_mesh(cmd)) {
    out.mesh = *kept;
    return true;
  }
  const bool hollow = Ri != 0.0;
  const double rho = Ri / R;
  const std::vector<Block> blocks = swept ? swept_form(n_half, Nc, hollow, rho, phi) : cube_form(N, hollow, rho);
  int32_t collapsed = 0;
  out.mesh = component_blocks::assemble(blocks, cut == kHalf ? keep_half : cut == kQuarter ? keep_quarter : nullptr,
                                        collapsed);
  // Layers that collapse in a hollow form come of its radii (a shell far
  // thinner than its radius or a hole far smaller): named at the second
  // radius, which makes the form hollow, with both radii.
  if (collapsed > 0 && hollow) {
    korvane::error_detail("R1 = " + korvane::info_real_text(R1) + ", R2 = " + korvane::info_real_text(R2));
    error0(kCode, cmd.position, second, 5, kHollowCollapsed, 1);
  }
  if (collapsed > 0) error1(kCode, cmd.position, first, 3, 94, 1, N, 0, 0);
  component_blocks::cache_mesh(cmd, out.mesh);
  return true;
}

void sphere_place(const ComponentCommand& cmd, ComponentCounters& n, const SphereSetup& s, const double* c) {
  const auto& unit = s.mesh.xyz;
  std::vector<double> xyz(unit.size());
  for (size_t v = 0; v < unit.size(); v += 3) {
    const double local[3] = {c[0] + s.R * unit[v], c[1] + s.R * unit[v + 1], c[2] + s.R * unit[v + 2]};
    component_map_coordinate(xyz.data() + v, local, s.origin, s.e1, s.e2, s.e3);
    if (s.csys == 0) keyword::include_transform_coordinate(xyz.data() + v, cmd.transform);
  }
  component_add_mesh(cmd, n, s.part, xyz, s.mesh.elements, s.mesh.is_prism, 3,
                     component_frame_mirrors(cmd, s.e1, s.e2, s.e3, s.csys == 0));
}

void component_sphere(const ComponentCommand& cmd, ComponentCounters& n) {
  SphereSetup s;
  sphere_setup(cmd, n.pass == 1, s);
  const double c[3] = {cmd.field(2, 1), cmd.field(2, 2), cmd.field(2, 3)};
  sphere_place(cmd, n, s, c);
}
