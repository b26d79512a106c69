// Mesh transforms (`*TRANSFORM_MESH_CARTESIAN`, `*TRANSFORM_MESH_CYLINDRICAL`):
// the nodes of an entity move by displacements that deck functions give in
// a local coordinate system, in ascending order of the transformation ids
// over both commands; the cylindrical transform moves nodes radially (inner
// and outer surfaces by their own functions), along its axis and turns them
// about it.
#include "solver/components/transform_mesh.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Moves mesh nodes in place by functions of their own position. init_transform_mesh reads the
// commands of both keywords, reports repeated ids and calls apply in ascending id order, so a
// later transform sees the coordinates an earlier one left. For each marked node, apply computes
// local coordinates, publishes them through set_position as expression variables, and reads the
// displacements with value_of. That order matters, because value_of passes no position itself.
constexpr int32_t kCylindrical = 106, kCartesian = 109;
// Functions give and receive angles in degrees; the trigonometric calls need radians.
constexpr double kDegree = M_PI / 180.0;
// Expression variables of position.
constexpr int kX = 152, kY = 153, kZ = 154, kR = 174, kTheta = 175, kUpperX = 176, kUpperY = 177, kUpperZ = 178;

struct Command {
  int32_t keyword = 0, record = 0, line = 1;
  int32_t v[8] = {};  // transformation id, entity type, entity id, coordinate system, fid1..fid4
  std::string title;
};

Command read_command(int32_t keyword, int32_t r) {
  Command c;
  c.keyword = keyword;
  c.record = r;
  for (int k = 0; k < 8; ++k) c.v[k] = preprocess::record_int(keyword, k + 1, r);
  const std::string raw = preprocess::record_text(keyword, 1, 160, r);
  int32_t nonblank = 0;
  korvane::set_title(raw, c.title, nonblank, 160);
  c.line = nonblank == 1 ? 2 : 1;
  return c;
}

// In the cylindrical case a1 is the coordinate along the axis and is published as z as well as x.
// Theta is left untouched by a Cartesian transform.
void set_position(double a1, double a2, double a3, double R, double theta, bool cylindrical) {
  parser_set_variable(kX, a1);
  parser_set_variable(kY, a2);
  parser_set_variable(kZ, cylindrical ? a1 : a3);
  parser_set_variable(kUpperX, a1);
  parser_set_variable(kUpperY, a2);
  parser_set_variable(kUpperZ, cylindrical ? a1 : a3);
  parser_set_variable(kR, R);
  if (cylindrical) parser_set_variable(kTheta, theta);
}

// Function id 0 means no function and gives no displacement. Others are evaluated at 0.0, so their
// variation over the mesh comes from the variables of set_position.
double value_of(int32_t curve) {
  if (curve == 0) return 0.0;
  double v = 0.0;
  load_curve(curve, 0.0, v);
  return v;
}

void apply(const Command& c) {
  const bool cylindrical = c.keyword == kCylindrical;
  // The random stream of the deck functions starts afresh from %seed.
  {
    double seed = 0.0;
    int position = 1;
    char text[21] = "%seed               ";
    get_variable_value(text, position, 1, 20, seed, 2, 20);
    seed_random_generator(static_cast<int>(std::lround(seed)));
  }
  // Global axes at the origin, kept by a Cartesian transform with system 0. The cylindrical one
  // looks up its system even for id 0, since it needs an axis.
  double o[3] = {0.0, 0.0, 0.0}, e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int32_t csys = c.v[3];
  if (cylindrical || csys != 0) {
    const int32_t s = csys_u2i(csys, 0);
    if (s == 0) korvane::error1(c.keyword, c.record, c.line, 4, 13, 1, csys, 0, 0);
    const auto rd = db_segment(ip_csys_rdat);
    for (int d = 0; d < 3; ++d) {
      // A system takes 100 reals, the origin first and then the three axes: system 2 has its
      // origin at 101 to 103 and its axes at 104 to 112.
      o[d] = rd(100LL * (s - 1) + 1 + d);
      for (int a = 0; a < 3; ++a) e[a][d] = rd(100LL * (s - 1) + 4 + 3 * a + d);
    }
  }
  {
    using namespace korvane::echo_fields;
    echo_i("  TRANSFORMATION ID", c.v[0]);
    echo_c("  TITLE", trimmed(c.title));
    echo_c("  Type", cylindrical ? "cylindrical" : "cartesian");
    echo_c("  Entity type", entity_name(c.v[1]));
    echo_i("  Entity ID", c.v[2]);
    echo_i("  Coordinate system ID", c.v[3]);
    echo_i("  fid1", c.v[4]);
    echo_i("  fid2", c.v[5]);
    echo_i("  fid3", c.v[6]);
    if (cylindrical) echo_i("  fid4", c.v[7]);
  }
  int32_t fid[4] = {0, 0, 0, 0};
  for (int k = 0; k < (cylindrical ? 4 : 3); ++k) {
    if (c.v[4 + k] == 0) continue;
    fid[k] = curve_u2i(c.v[4 + k], 0);
    if (fid[k] == 0) korvane::error1(c.keyword, c.record, c.line, 5 + k, 10, 1, c.v[4 + k], 0, 0);
  }
  const int32_t nn = iglobal(w::node_count);
  std::vector<int> marks(static_cast<size_t>(std::max(nn, 1)), 0);
  // Copies, because the marking call reports a bad type or id by setting them to -1, while the
  // messages still quote the deck's values.
  int kind = c.v[1], id = c.v[2];
  if (kind == 100) kind = 7, id = -100;
  mark_nodes_in_entity(marks.data(), kind, id, 0);
  if (kind == -1) korvane::error1(c.keyword, c.record, c.line, 2, 11, 1, c.v[1], 0, 0);
  if (id == -1) korvane::error1(c.keyword, c.record, c.line, 3, 141, 1, c.v[2], 0, 0);

  // Node normal sums over the exterior faces of the current mesh.
  std::vector<double> normal;
  if (cylindrical) {
    // Summed before any node moves, so that the inner or outer decision does not depend on the
    // node order.
    normal.assign(3 * static_cast<size_t>(nn), 0.0);
    const int32_t nf = iglobal(w::face_count);
    const auto f1 = db_segment(ip_face_1);
    const auto f2 = db_segment(ip_face_2);
    const auto x = db_segment(ip_node_coord);
    for (int32_t f = 1; f <= nf; ++f) {
      // Faces with a single entry in the adjacency list are exterior; the others are skipped.
      if (f2(f + 1) - f2(f) != 1) continue;
      int32_t cn[4];
      for (int k = 0; k < 4; ++k) cn[k] = f1(6LL * (f - 1) + 1 + k);
      // With the third corner repeated, the cross product of the diagonals still gives a
      // triangle's normal; the loop below then avoids adding it twice to that corner.
      if (cn[3] == 0) cn[3] = cn[2];
      double a[3], b[3], u[3];
      for (int d = 0; d < 3; ++d) {
        a[d] = x(3LL * cn[2] - 2 + d) - x(3LL * cn[0] - 2 + d);
        b[d] = x(3LL * cn[3] - 2 + d) - x(3LL * cn[1] - 2 + d);
      }
      cross(a, b, u);
      double len = 0.0;
      normalize(u, len);
      if (len == 0.0) continue;
      for (int k = 0; k < 4; ++k) {
        if (k == 3 && cn[3] == cn[2]) break;
        // Unit normals are added, so a large face weighs no more than a small one.
        for (int d = 0; d < 3; ++d) normal[3 * static_cast<size_t>(cn[k] - 1) + d] += u[d];
      }
    }
  }
  auto x = db_segment(ip_node_coord);
  int32_t moved = 0;
  for (int32_t n = 1; n <= nn; ++n) {
    if (marks[static_cast<size_t>(n - 1)] == 0) continue;
    ++moved;
    double* p = x.data() + 3LL * (n - 1);
    const double q[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
    const double a1 = dot(e[0], q), a2 = dot(e[1], q), a3 = dot(e[2], q);
    if (!cylindrical) {
      set_position(a1, a2, a3, std::sqrt(a1 * a1 + a2 * a2), 0.0, false);
      const double d1 = value_of(fid[0]), d2 = value_of(fid[1]), d3 = value_of(fid[2]);
      // Displacements are along the local axes: 2 from fid1 with a first axis (0, 1, 0) moves the
      // node by 2 in global y.
      for (int d = 0; d < 3; ++d) p[d] += d1 * e[0][d] + d2 * e[1][d] + d3 * e[2][d];
      continue;
    }
    double r[3] = {q[0] - a1 * e[0][0], q[1] - a1 * e[0][1], q[2] - a1 * e[0][2]};
    double lr = 0.0;
    normalize(r, lr);
    const double s = dot(r, normal.data() + 3 * static_cast<size_t>(n - 1));
    // The normal sum is compared with the direction away from the axis. Nodes without exterior
    // faces, or with end faces square to the axis alone, have a value near 0 and stay undecided.
    const int side = s > 0.1 ? 2 : s < -0.1 ? 1 : 0;  // outer, inner, undecided
    const double R = std::sqrt(a2 * a2 + a3 * a3);
    double theta = 0.0;
    if (R != 0.0) {
      theta = std::acos(std::clamp(a2 / R, -1.0, 1.0)) / kDegree;
      // acos covers 0 to 180 degrees and a3 supplies the sign: a2 = 0, a3 = -2 gives -90, and a3 =
      // 0 with negative a2 gives -180.
      if (!(std::clamp(a3 / R, -1.0, 1.0) > 0.0)) theta = -theta;
    }
    set_position(a1, a2, a3, R, theta, true);
    double dr = 0.0;
    if (side == 1) dr = value_of(fid[0]);
    else if (side == 2) dr = value_of(fid[1]);
    else if (fid[0] != 0 && fid[0] == fid[1]) dr = value_of(fid[0]);
    const double da = value_of(fid[2]);
    for (int d = 0; d < 3; ++d) p[d] += dr * r[d] + da * e[0][d];
    if (fid[3] != 0) {
      const double phi = value_of(fid[3]) * kDegree;
      // The turn acts on the node after its radial and axial shift, while its angle is still
      // evaluated at the starting position. With the axis along x, 90 degrees carry the y
      // direction into z.
      const double w0[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      const double b = dot(e[0], w0);
      double w[3], t[3];
      for (int d = 0; d < 3; ++d) w[d] = w0[d] - b * e[0][d];
      cross(e[0], w, t);
      for (int d = 0; d < 3; ++d) p[d] = o[d] + b * e[0][d] + std::cos(phi) * w[d] + std::sin(phi) * t[d];
    }
  }
  korvane::echo_fields::echo_i("  Number of nodes", moved);
  korvane::write_blank();
}

}  // namespace

void init_transform_mesh() {
  const int32_t ncyl = preprocess::records(kCylindrical), ncart = preprocess::records(kCartesian);
  if (ncyl + ncart < 1) return;
  korvane::write_iinfo("[ TRANSFORM MESH ]", 0, 18, 0);
  korvane::write_blank();
  std::vector<Command> all;
  for (int32_t r = 1; r <= ncyl; ++r) all.push_back(read_command(kCylindrical, r));
  for (int32_t r = 1; r <= ncart; ++r) all.push_back(read_command(kCartesian, r));
  for (size_t a = 0; a < all.size(); ++a)
    for (size_t b = a + 1; b < all.size(); ++b)
      if (all[a].v[0] == all[b].v[0])
        korvane::error1(all[b].keyword, all[b].record, all[b].line, 1, 146, 1, all[b].v[0], 0, 0);
  std::vector<bool> done(all.size(), false);
  for (size_t pass = 0; pass < all.size(); ++pass) {
    size_t pick = all.size();
    for (size_t k = 0; k < all.size(); ++k) {
      // Ids outside 1 to 9999999 are passed over. Ids 30, 10, 20 are applied as 10, 20, 30,
      // whichever keyword they came from.
      if (done[k] || all[k].v[0] < 1 || all[k].v[0] > 9999999) continue;
      if (pick == all.size() || all[k].v[0] < all[pick].v[0]) pick = k;
    }
    if (pick == all.size()) break;
    done[pick] = true;
    iglobal(w::error_instance) = all[pick].record;
    apply(all[pick]);
  }
}
