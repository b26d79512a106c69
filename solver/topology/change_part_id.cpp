/*
 * Rewrites the part id held in the stored element cards and, in a second pass, has the rebar code
 * do the same for its trusses, choosing them by source part and geometry, and the linear solids
 * also by exterior nodes. Each pass reads the commands anew from their records; what links the
 * passes is g_info, with one entry per command in command order. init_change_part_id must run
 * first, the rebar pass then adds its counts, and the echo comes last because it empties the list.
 */
#include "solver/topology/change_part_id.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/rebar/rebar.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math.h"

namespace {

using init_mesh::Records;

constexpr int32_t kCommand = 193, kNode = 1, kShell = 26;
// Element cards in the order they are visited, with the nodes that give
// their centre.
constexpr int32_t kCards[9] = {2, 3, 4, 5, 6, 7, 34, 53, 50};
// Parallel to kCards. The two linear solid cards must stay first, since the exterior test is
// switched on by position (f < 2).
constexpr int32_t kCentreNodes[9] = {4, 8, 4, 8, 4, 8, 6, 6, 6};

struct Command {
  int32_t record = 0, line = 2;
  int32_t id = 0, from = 0, to = 0, geometry = 0, exterior_only = 0;
  std::string title;
};

// Counts for the echo; solids also takes in the shell cards, because visit adds both to it.
struct Info {
  int32_t id = 0, from = 0, to = 0, geometry = 0, solids = 0, rebars = 0;
};
// The rebar pass and the echo do nothing unless its size equals the number of commands.
std::vector<Info> g_info;

Command read_command(int32_t r) {
  Command c;
  c.record = r;
  c.id = preprocess::record_int(kCommand, 1, r);
  c.from = preprocess::record_int(kCommand, 2, r);
  c.to = preprocess::record_int(kCommand, 3, r);
  c.geometry = preprocess::record_int(kCommand, 4, r);
  c.exterior_only = preprocess::record_int(kCommand, 5, r);
  const std::string raw = preprocess::record_text(kCommand, 1, 160, r);
  int32_t nonblank = 0;
  korvane::set_title(raw, c.title, nonblank, 160);
  // The values stand on the second data line, after the title line if any.
  c.line = nonblank == 1 ? 3 : 2;
  return c;
}

// The command's checks: the target part and the geometry exist.
void check(const Command& c, int& kind, double* geo) {
  if (part_u2i(c.to, 0) == 0) korvane::error1(kCommand, c.record, c.line, 2, 1, 1, c.to, 0, 0);
  kind = 0;
  if (c.geometry == 0) return;
  // A copy, because the lookup signals an unknown geometry by setting it to -1, while the message
  // still needs the id as given.
  int g = c.geometry;
  get_geo_data(g, kind, geo, 0);
  if (g == -1) korvane::error1(kCommand, c.record, c.line, 3, 5, 1, c.geometry, 0, 0);
}

bool inside_geometry(const Command& c, int kind, const double* geo, const double* x) {
  if (c.geometry == 0) return true;
  int in = 0;
  geometry_inside(x, geo, kind, in, 0.0);
  return in == 1;
}

}  // namespace

void init_change_part_id() {
  const int32_t commands = preprocess::records(kCommand);
  g_info.clear();
  if (commands < 1) return;
  // Node positions by node id.
  const Records nodes(kNode);
  int32_t largest = 0;
  for (int32_t r = 1; r <= nodes.count; ++r) largest = std::max(largest, nodes.i(r, 1));
  // Entry 0 means that no record has this id; when an id occurs twice, the later record wins.
  std::vector<int32_t> position(static_cast<size_t>(largest) + 1, 0);
  for (int32_t r = 1; r <= nodes.count; ++r)
    if (const int32_t id = nodes.i(r, 1); id >= 1) position[static_cast<size_t>(id)] = r;
  auto coordinates = [&](int32_t id, double* x) {
    const int32_t r = id >= 1 && id <= largest ? position[static_cast<size_t>(id)] : 0;
    for (int d = 0; d < 3; ++d) x[d] = r > 0 ? nodes.r(r, d + 1) : 0.0;
    return r > 0;
  };
  // Exterior nodes of the linear tetrahedron and hexahedron cards: the sums
  // of their faces' unit normals cancel inside the mesh.
  std::vector<double> sum(3 * (static_cast<size_t>(largest) + 1), 0.0);
  auto add_face = [&](const int32_t* ids, int n) {
    double x[4][3];
    for (int k = 0; k < n; ++k)
      if (!coordinates(ids[k], x[k])) return;
    double a[3], b[3], u[3];
    for (int d = 0; d < 3; ++d) {
      // Two edges of a triangle, or the diagonals of a quadrilateral. The unit square (0,0),
      // (1,0), (1,1), (0,1) gives a = (1,1,0) and b = (-1,1,0), whose cross product (0,0,2)
      // normalizes to (0,0,1).
      a[d] = n == 3 ? x[1][d] - x[0][d] : x[2][d] - x[0][d];
      b[d] = n == 3 ? x[2][d] - x[1][d] : x[3][d] - x[1][d];
    }
    cross(a, b, u);
    double len = 0.0;
    normalize(u, len);
    // A face collapsed to a line or point has no direction to add.
    if (len == 0.0) return;
    for (int k = 0; k < n; ++k)
      for (int d = 0; d < 3; ++d) sum[3 * static_cast<size_t>(ids[k]) + d] += u[d];
  };
  {
    const Records tets(2);
    // Wound so that the normals point out of the element; two elements sharing a face then add
    // opposite vectors at its nodes. Reversing a row here or in hf would break that cancelling.
    static const int tf[4][3] = {{0, 2, 1}, {0, 1, 3}, {2, 3, 1}, {0, 3, 2}};
    for (int32_t r = 1; r <= tets.count; ++r)
      for (const auto& f : tf) {
        const int32_t ids[3] = {tets.i(r, 3 + f[0]), tets.i(r, 3 + f[1]), tets.i(r, 3 + f[2])};
        add_face(ids, 3);
      }
    const Records hexa(3);
    static const int hf[6][4] = {{0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 3, 2, 1}, {4, 5, 6, 7}};
    for (int32_t r = 1; r <= hexa.count; ++r)
      for (const auto& f : hf) {
        const int32_t ids[4] = {hexa.i(r, 3 + f[0]), hexa.i(r, 3 + f[1]), hexa.i(r, 3 + f[2]), hexa.i(r, 3 + f[3])};
        add_face(ids, 4);
      }
  }
  // The free corner of a single cube sums three perpendicular unit normals, length about 1.73,
  // while rounding left over inside the mesh stays far below 0.1. The sums run over all parts, so
  // an interface between two parts is not exterior by itself; a face against a card other than 2
  // or 3 stays uncancelled.
  auto exterior = [&](int32_t id) {
    if (id < 1 || id > largest) return false;
    const double* s = sum.data() + 3 * static_cast<size_t>(id);
    return std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) >= 0.1;
  };
  for (int32_t k = 1; k <= commands; ++k) {
    const Command c = read_command(k);
    int kind = 0;
    double geo[16] = {};
    check(c, kind, geo);
    Info info{c.id, c.from, c.to, c.geometry, 0, 0};
    auto visit = [&](int32_t keyword, int corners, bool linear) {
      const Records cards(keyword);
      for (int32_t r = 1; r <= cards.count; ++r) {
        int32_t* w = cards.iptr(r);
        if (w == nullptr || (c.from != 0 && w[1] != c.from)) continue;
        int n = corners;
        // A triangle has a zero fourth node or repeats its third. Nodes 7, 8, 9, 9 are averaged
        // over three, since counting 9 twice would pull the centre towards it.
        if (keyword == kShell) n = w[5] == 0 || w[5] == w[4] ? 3 : 4;
        // One exterior node is enough to keep a card. The flag has no effect on the higher-order,
        // prism and shell cards, which are visited with linear false.
        if (linear && c.exterior_only != 0) {
          bool any = false;
          for (int a = 0; a < n && !any; ++a) any = exterior(w[2 + a]);
          if (!any) continue;
        }
        if (c.geometry != 0) {
          double centre[3] = {0.0, 0.0, 0.0};
          int known = 0;
          for (int a = 0; a < n; ++a) {
            double x[3];
            if (!coordinates(w[2 + a], x)) continue;
            ++known;
            for (int d = 0; d < 3; ++d) centre[d] += x[d];
          }
          // A card naming a node that has no card is left to the card checks.
          if (known != n) continue;
          for (double& v : centre) v /= n;
          if (!inside_geometry(c, kind, geo, centre)) continue;
        }
        // Changes the stored card itself. With from = 0, a card already in the target part is
        // counted as well.
        w[1] = c.to;
        ++info.solids;
      }
    };
    for (int f = 0; f < 9; ++f) visit(kCards[f], kCentreNodes[f], f < 2);
    visit(kShell, 4, false);
    g_info.push_back(info);
  }
}

void init_change_part_id_rebar() {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1 || static_cast<int32_t>(g_info.size()) != commands) return;
  for (int32_t k = 1; k <= commands; ++k) {
    const Command c = read_command(k);
    int kind = 0;
    double geo[16] = {};
    check(c, kind, geo);
    // The exterior flag is not passed on, so trusses are chosen by part and geometry alone.
    g_info[static_cast<size_t>(k - 1)].rebars = rebar_change_part(
        c.from, c.to, [&](const double* x) { return inside_geometry(c, kind, geo, x); }, kCommand, c.record, c.line, 2);
  }
}

void init_change_part_id_info() {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1 || static_cast<int32_t>(g_info.size()) != commands) return;
  using namespace korvane::echo_fields;
  korvane::write_iinfo("[ CHANGE PART ID ]", 0, 18, 0);
  korvane::write_blank();
  for (int32_t k = 1; k <= commands; ++k) {
    const Command c = read_command(k);
    const Info& info = g_info[static_cast<size_t>(k - 1)];
    echo_c("  TITLE", trimmed(c.title));
    echo_i("  Command ID", info.id);
    echo_i("  Part from", info.from);
    echo_i("  Part to", info.to);
    echo_i("  Geometry ID", info.geometry);
    echo_i("  Converted solid elements", info.solids);
    echo_i("  Converted rebar elements", info.rebars);
    korvane::write_blank();
  }
  g_info.clear();
}
