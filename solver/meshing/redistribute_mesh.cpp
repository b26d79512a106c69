// *REDISTRIBUTE_MESH_CARTESIAN: checks and echo of each command, the marked
// nodes' extent per axis, and the three spacing laws applied in place to the
// node coordinates.
#include "solver/meshing/redistribute_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/coordinate_system.h"

namespace {

using korvane::error0;
using korvane::error1;

// Keyword number of the command, used to read its records and to place its errors.
constexpr int32_t kCommand = 153;
// Messages of the graded law's parameters.
constexpr int32_t kNegativeRatio = 1081, kUniformFraction = 1082;
// Directions of the codes 0 to 7 (the coding of the node constraint codes).
constexpr int kAxes[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
// Entity types whose nodes the command can mark.
constexpr int32_t kEntities[] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 100};

// One command as read. The member line is 1 when the record has a title line and 0 otherwise, and
// shifts the line numbers in the error messages.
struct Command {
  int32_t record = 0, id = 0, type = 0, entity = 0, direction = 0, csys = 0, line = 1;
  double c1 = 0.0, c2 = 0.0, size_ratio = 0.0, uniform = 0.0, centre[3] = {0, 0, 0};
};

Command read_command(int32_t r) {
  using preprocess::record_int;
  using preprocess::record_real;
  Command c;
  c.record = r;
  c.id = record_int(kCommand, 1, r);
  c.type = record_int(kCommand, 2, r);
  c.entity = record_int(kCommand, 3, r);
  c.direction = record_int(kCommand, 4, r);
  c.csys = record_int(kCommand, 5, r);
  c.c1 = record_real(kCommand, 1, r);
  c.c2 = record_real(kCommand, 2, r);
  c.size_ratio = record_real(kCommand, 3, r);
  c.uniform = record_real(kCommand, 4, r);
  for (int k = 0; k < 3; ++k) c.centre[k] = record_real(kCommand, 5 + k, r);
  const std::string title = preprocess::record_text(kCommand, 1, 160, r);
  // The explicit length 2 puts the null character into the search set along with the blank, so a
  // title field padded with either counts as empty.
  c.line = title.find_first_not_of(" \0", 0, 2) != std::string::npos ? 1 : 0;
  return c;
}

void check(const Command& c) {
  const int32_t l1 = 1 + c.line, l2 = 2 + c.line;
  // Looks at earlier records only, so a repeated id is reported once per earlier match, at the
  // later command.
  for (int32_t q = 1; q < c.record; ++q)
    if (preprocess::record_int(kCommand, 1, q) == c.id) error1(kCommand, c.record, l1, 1, 208, 1, c.id, 0, 0);
  if (c.id == 0) error0(kCommand, c.record, l1, 1, 233, 1);
  if (c.direction < 0 || c.direction > 7) error1(kCommand, c.record, l2, 3, 211, 1, c.direction, 0, 0);
  if (c.c1 < 0.0) error0(kCommand, c.record, l2, 4, 234, 1);
  if (c.c2 < 0.0) error0(kCommand, c.record, l2, 5, 234, 1);
  if (c.c1 != 0.0 && c.c2 != 0.0) error0(kCommand, c.record, l2, 5, 234, 1);
  if (c.size_ratio < 0.0) error0(kCommand, c.record, l2, 6, kNegativeRatio, 1);
  // The uniform fraction matters only when the graded law is the one in use. It has to stay below
  // 1 because moved() divides by 1 - b; the negated test also catches a NaN.
  if (c.c1 == 0.0 && c.c2 == 0.0 && c.size_ratio > 0.0 && !(c.uniform >= 0.0 && c.uniform < 1.0))
    error0(kCommand, c.record, l2, 7, kUniformFraction, 1);
  if (std::find(std::begin(kEntities), std::end(kEntities), c.type) == std::end(kEntities))
    error1(kCommand, c.record, l2, 1, 11, 1, c.type, 0, 0);
}

void echo(const Command& c) {
  using namespace korvane::echo_fields;
  echo_i("  Command ID", c.id);
  echo_c("  Entity type", entity_name(c.type));
  echo_i("  Entity ID", c.entity);
  echo_i("  Direction", c.direction);
  echo_r("  c_1", c.c1);
  echo_r("  c_2", c.c2);
  echo_i("  Coordinate system ID", c.csys);
  echo_r("  x_c", c.centre[0]);
  echo_r("  y_c", c.centre[1]);
  echo_r("  z_c", c.centre[2]);
}

// The new coordinate of x on one axis; x itself when the law leaves it.
double moved(const Command& c, double x, double centre, double low, double high, double A, double M) {
  const double L = std::max(high - centre, centre - low);
  // L is 0 when all marked nodes share this coordinate; returning here avoids dividing by it.
  if (!(L > 0.0) || x == centre) return x;
  const double d = std::abs(x - centre);
  const double e = x > centre ? high - centre : centre - low;
  const double B = x > centre ? high : low;
  // With the centre at the low end 0, high 10 and c1 = 2, a node at 5 goes to 10 * 0.25 = 2.5:
  // powers above 1 draw nodes towards the centre.
  if (c.c1 != 0.0) return centre + (B - centre) * std::pow(d / L, c.c1);
  // Dividing by the value at the end of the node's own side (d = e) keeps the end nodes in place.
  if (c.c2 != 0.0) return centre + (B - centre) * (std::exp(c.c2 * d / L) - 1.0) / (std::exp(c.c2 * e / L) - 1.0);
  if (c.size_ratio == 0.0 || !(e > 0.0)) return x;
  const double b = c.uniform, s = d / e;
  // The slope of g is M * A in the uniform core, then changes linearly to M at the end, so the
  // spacing there is 1 / A = size_ratio times that of the core. Both branches give M * A * b at s
  // = b.
  const double g = s < b ? M * A * s
                         : M * A * b + (M / (1.0 - b)) * (A * (s - b) - 0.5 * A * (s * s - b * b) + 0.5 * (s * s - b * b) -
                                                          b * (s - b));
  return centre + (B - centre) * g;
}

void run_command(const Command& c) {
  check(c);
  echo(c);
  double A = 0.0, M = 0.0;
  if (c.size_ratio > 0.0) {
    const double b = c.uniform;
    A = 1.0 / c.size_ratio;
    // Chosen so that g(1) = 1, which leaves the end nodes in place. For size_ratio 2 and b = 0, A
    // = 0.5 and M = 4/3: the slope runs from 2/3 to 4/3, and a node halfway out goes to about
    // 0.417.
    M = 2.0 * (1.0 - b) / (1.0 + A - A * b * b + b * b - 2.0 * b);
  }
  // The frame: the global axes, or the system's origin and axes.
  double origin[3] = {0, 0, 0}, axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (c.csys != 0) {
    const int32_t s = csys_u2i(c.csys, 0);
    if (s == 0) error1(kCommand, c.record, 2 + c.line, 8, 13, 1, c.csys, 0, 0);
    int kind = 0;
    double velocity[3];
    get_csys_data(s, 0, 0, kind, origin, axis[0], axis[1], axis[2], velocity);
  }
  const int64_t n = iglobal(w::node_count);
  std::vector<int> mark(static_cast<size_t>(std::max<int64_t>(n, 1)), 0);
  int type = c.type, id = c.entity;
  // Gives the position of the entity id field for errors raised while the nodes are marked; the
  // call with zeros afterwards clears it again.
  korvane::error_code(kCommand, c.record, 2 + c.line, 2);
  mark_nodes_in_entity(mark.data(), type, id, kCommand);
  korvane::error_code(0, 0, 0, 0);
  auto coord = db_segment(ip_node_coord);
  // Marked nodes in the frame.
  std::vector<int64_t> nodes;
  // Three frame coordinates per marked node, in the same order as nodes.
  std::vector<double> local;
  for (int64_t i = 0; i < n && 3 * i + 2 < coord.count; ++i) {
    if (mark[static_cast<size_t>(i)] == 0) continue;
    nodes.push_back(i);
    const double x[3] = {coord[3 * i] - origin[0], coord[3 * i + 1] - origin[1], coord[3 * i + 2] - origin[2]};
    for (int a = 0; a < 3; ++a) local.push_back(x[0] * axis[a][0] + x[1] * axis[a][1] + x[2] * axis[a][2]);
  }
  // The extent is taken over all marked nodes before any of them moves, since the laws scale with
  // it.
  double low[3] = {1e20, 1e20, 1e20}, high[3] = {-1e20, -1e20, -1e20};
  for (size_t k = 0; k < nodes.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], local[3 * k + static_cast<size_t>(a)]);
      high[a] = std::max(high[a], local[3 * k + static_cast<size_t>(a)]);
    }
  for (int a = 0; a < 3; ++a) {
    // With no marked nodes low stays above high, and std::clamp is undefined for such bounds.
    if (kAxes[c.direction][a] == 0 || nodes.empty()) continue;
    // A centre outside the extent moves to its nearer end: -5 with nodes from 0 to 10 becomes 0,
    // and all nodes then lie on one side.
    const double centre = std::clamp(c.centre[a], low[a], high[a]);
    for (size_t k = 0; k < nodes.size(); ++k) {
      double& x = local[3 * k + static_cast<size_t>(a)];
      x = moved(c, x, centre, low[a], high[a], A, M);
    }
  }
  // The way back multiplies by the transposed axes, which undoes the projection only if the axes
  // are orthonormal.
  for (size_t k = 0; k < nodes.size(); ++k) {
    const double* x = local.data() + 3 * k;
    for (int d = 0; d < 3; ++d)
      coord[3 * nodes[k] + d] = origin[d] + x[0] * axis[0][d] + x[1] * axis[1][d] + x[2] * axis[2][d];
  }
  korvane::echo_fields::echo_i("  Number of nodes", static_cast<int32_t>(nodes.size()));
  korvane::write_blank();
}

}  // namespace

void redistribute_mesh_cartesian() {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1) return;
  korvane::write_iinfo("[ REDISTRIBUTE MESH CARTESIAN ]", 0, 31, 0);
  korvane::write_blank();
  // Commands run in record order, each reading the coordinates the earlier ones have left, so
  // commands on shared nodes build on one another.
  for (int32_t r = 1; r <= commands; ++r) run_command(read_command(r));
}
