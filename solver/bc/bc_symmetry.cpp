// *BC_SYMMETRY: up to three symmetry planes, the codes of the nodes on them,
// the faces that lie in them and their echo.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/bc/bc_motion.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/report/m_attention.h"
#include "solver/geometry/primitive.h"

namespace {

constexpr int32_t kw = bc_symmetry_keyword;

// Code of the planes common to two codes.
int32_t common_code(int32_t a, int32_t b) {
  // A code outside 0..7 counts as no plane. The minimum of two 0/1 flags is 1 only where both
  // codes hold the plane, and bc_kbc turns the resulting bit mask back into a code. The two
  // numberings differ: Y with Z is mask 6, while the echo names list YZ as code 5.
  const int32_t ca = a >= 0 && a <= 7 ? a : 0, cb = b >= 0 && b <= 7 ? b : 0;
  int f[3];
  for (int q = 0; q < 3; ++q) f[q] = std::min(active_symm_plane[ca][q], active_symm_plane[cb][q]);
  return bc_kbc[f[0] + 2 * f[1] + 4 * f[2]];
}

bool has_plane(int32_t code, int plane) { return code >= 1 && code <= 7 && active_symm_plane[code][plane] != 0; }

// Unlike a plain padding, this also cuts a name that would run past column 30.
std::string label(const char* name) {
  std::string s = "  ";
  s += name;
  s.resize(30, ' ');
  return s;
}

void set_plane_flags(int32_t code) {
  // All three words are rewritten on each call, so a code without planes, or one outside the
  // table, clears what was set before.
  for (int p = 0; p < 3; ++p) iglobal(165 + p) = code >= 0 && code <= 7 ? active_symm_plane[code][p] : 0;
}

// Largest face (node count) of the solid families 1..9.
constexpr int32_t largest_face[10] = {0, 3, 4, 6, 9, 10, 16, 4, 9, 16};

}  // namespace

// Sets the flags and tolerance from the bare command values. init_symmetry sets both again later,
// once the default tolerance and the planes given by id can be worked out.
void init_symmetry_0(int32_t code, double tolerance) {
  // Codes outside the table are refused here, before any feature reads the flags.
  if (code < 0 || code > 7) korvane::error0(kw, 1, 1, 1, 171, 1);
  rglobal(w::symmetry_tolerance) = tolerance;
  set_plane_flags(code);
}

// The steps build on each other: nodes are first tested and moved onto the planes, then codes are
// passed on to mid-edge and face nodes, and only then is it settled which moves are kept.
// Reordering them would let the face flags, the final positions or the collapse check work from
// unfinished codes.
void init_symmetry() {
  const init_mesh::Records rec(kw);
  const int32_t code = rec.i(1, 1);
  const int32_t ids[3] = {rec.i(1, 2), rec.i(1, 3), rec.i(1, 4)};
  double tol = rec.r(1, 1);
  if (code < 0 || code > 7) korvane::error0(kw, 1, 1, 1, 171, 1);
  const int64_t n = iglobal(w::node_count), faces = iglobal(w::face_count), edges = iglobal(w::edge_count);
  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_ini_coord);
  auto node_code = db_segment(ip_symm_plane_node);
  auto face_flag = db_segment(ip_symm_plane_face);
  auto dir = db_segment(ip_symm_plane_dir);
  auto pc = db_segment(ip_symm_plane_coord);
  const auto face1 = db_segment(ip_face_1);
  // Takes a 1-based node and a 0-based direction and returns a reference into the store, so
  // assigning through it moves the node.
  auto X = [&](int32_t node, int q) -> double& { return x(3 * (int64_t{node} - 1) + q + 1); };
  // 1. Characteristic size per node.
  std::vector<double> h(static_cast<size_t>(n), 1e20);
  for (int64_t f = 1; f <= faces; ++f) {
    const int64_t b = 6 * (f - 1);
    int32_t c[4] = {face1(b + 1), face1(b + 2), face1(b + 3), face1(b + 4)};
    // A triangle has no fourth node. Repeating the third keeps the area formula below valid for
    // both shapes.
    if (c[3] == 0) c[3] = c[2];
    double d1[3], d2[3], a[3];
    for (int q = 0; q < 3; ++q) {
      d1[q] = X(c[2], q) - X(c[0], q);
      d2[q] = X(c[3], q) - X(c[1], q);
    }
    cross(d1, d2, a);
    // Half the length of the cross product of the diagonals is the face area, and its root a
    // typical side. A unit square has a product of length 2, so area 1 and size 1. Each node keeps
    // the smallest size among its faces.
    const double s = std::sqrt(0.5 * std::sqrt(dot(a, a)));
    for (int32_t m : c) h[static_cast<size_t>(m - 1)] = std::min(h[static_cast<size_t>(m - 1)], s);
  }
  // 2. Candidates: exterior nodes and the first node of every rebar.
  std::vector<int8_t> cand(static_cast<size_t>(n), 0);
  {
    const auto ext = db_segment(ip_node_ext);
    for (int64_t i = 1; i <= n && i <= ext.count; ++i) cand[static_cast<size_t>(i - 1)] = ext(i) != 0;
    const auto rebar = db_segment(ip_rebar_inode);
    for (int64_t r = 1; r <= iglobal(w::rebar_node_count) && 100 * r <= rebar.count; ++r) {
      const int32_t m = rebar(100 * (r - 1) + 2);
      if (m >= 1 && m <= n) cand[static_cast<size_t>(m - 1)] = 1;
    }
  }
  // 3.-4. Plane flags and tolerance.
  set_plane_flags(code);
  double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
  for (int32_t i = 1; i <= n; ++i)
    for (int q = 0; q < 3; ++q) {
      lo[q] = std::min(lo[q], X(i, q));
      hi[q] = std::max(hi[q], X(i, q));
    }
  // Only an exact zero asks for the default, a millionth of the longest side of the model's
  // bounding box: a model 2 long gets 2e-6. A negative input is raised to zero by the next line.
  if (tol == 0.0) tol = 1e-6 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  tol = std::max(0.0, tol);
  rglobal(w::symmetry_tolerance) = tol;
  // 5. Plane geometry.
  double normal[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, point[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  if (code != 0) {
    // A Cartesian code and a first plane id exclude each other. The flags are cleared and the
    // routine leaves before any node has been moved or coded.
    if (ids[0] != 0) {
      korvane::error0(kw, 1, 1, 2, 140, 0);
      set_plane_flags(0);
      return;
    }
    // Cartesian planes go through the origin, since the points stay at their zero initial values.
    for (int p = 0; p < 3; ++p) normal[p][p] = 1.0;
  } else {
    bool obsolete = false;
    const auto rd = db_segment(ip_csys_rdat);
    for (int p = 0; p < 3; ++p) {
      if (ids[p] == 0) continue;
      iglobal(165 + p) = 1;
      // The id is tried as a coordinate system first and as a node only when that fails, so a
      // system wins over a node with the same number.
      const int32_t c = csys_u2i(ids[p], 0);
      if (c != 0 && 100 * int64_t{c} <= rd.count) {
        const int64_t b = 100 * (int64_t{c} - 1);
        for (int q = 0; q < 3; ++q) {
          point[p][q] = rd(b + 1 + q);
          normal[p][q] = rd(b + 4 + q);
        }
        // Here the system supplies only the point; the normal is replaced by that of the nearest
        // face, if one is found.
        if (rd(b + 14) == 0.0) {
          double dist = 0.0;
          int nearest = 0;
          distance_to_surface(point[p], nullptr, static_cast<int>(faces), dist, 0, 1, 0, nullptr, nearest);
          const auto fn = db_segment(ip_face_norm);
          if (nearest >= 1 && 3 * int64_t{nearest} <= fn.count)
            for (int q = 0; q < 3; ++q) normal[p][q] = fn(3 * (int64_t{nearest} - 1) + 1 + q);
        }
      } else {
        const int32_t m = node_u2i(ids[p], 0);
        if (m == 0) korvane::error1(kw, 1, 1, 2 + p, 90, 1, ids[p], 0, 0);
        const auto nn = db_segment(ip_node_norm);
        for (int q = 0; q < 3; ++q) {
          point[p][q] = X(m, q);
          normal[p][q] = nn(3 * (int64_t{m} - 1) + 1 + q);
        }
        obsolete = true;
      }
      {
        double length = 0.0;
        // Unit length is needed because the normal serves both to measure the distance to the
        // plane and to move nodes onto it.
        normalize(normal[p], length);
      }
    }
    if (obsolete) {
      m_attention::attention_create_log(2);
      m_attention::attention_add_string("note", "Obsolete symmetry plane definition, see manual description of *BC_SYMMETRY");
      m_attention::attention_push_log();
    }
  }
  bool active[3];
  // Read back from the flag words, which by now cover both ways of defining planes.
  for (int p = 0; p < 3; ++p) active[p] = iglobal(165 + p) != 0;
  // 6.-7. Nodes on the planes.
  std::vector<int8_t> on(static_cast<size_t>(3 * n), 0);
  bool positive[3] = {false, false, false}, negative[3] = {false, false, false}, suspicious = false;
  const bool split = iglobal(w::split_group_count) != 0;
  const auto n2g = db_segment(ip_split_n2g);
  const auto sptr = db_segment(ip_split_ptr);
  const auto slist = db_segment(ip_split_list);
  for (int32_t j = 1; j <= n; ++j) {
    bool c = cand[static_cast<size_t>(j - 1)] != 0;
    // A node that is no candidate itself becomes one when any member of its split group is, so the
    // members of a group are tested alike.
    if (split && !c && 2 * int64_t{j} <= n2g.count) {
      const int32_t g = n2g(2 * int64_t{j});
      if (g > 0 && g + 1 <= sptr.count)
        for (int32_t r = sptr(g); r < sptr(g + 1) && !c; ++r) {
          const int32_t m = 12 * int64_t{r} - 11 <= slist.count ? slist(12 * int64_t{r} - 11) : 0;
          if (m >= 1 && m <= n && cand[static_cast<size_t>(m - 1)] != 0) c = true;
        }
    }
    if (!c) continue;
    for (int p = 0; p < 3; ++p) {
      if (!active[p]) continue;
      double r[3];
      // The offset is computed anew for each plane, because a hit on an earlier plane has already
      // moved the node.
      for (int q = 0; q < 3; ++q) r[q] = X(j, q) - point[p][q];
      const double d = dot(r, normal[p]);
      const bool hit = p == 0 ? tol >= std::fabs(d) : tol > std::fabs(d);
      if (hit) {
        on[static_cast<size_t>(3 * (j - 1) + p)] = 1;
        // Moves the node along the normal by its own distance, which puts it on the plane. The
        // move is provisional: step 11 takes it back if the node ends without a code.
        for (int q = 0; q < 3; ++q) X(j, q) -= d * normal[p][q];
        // A tolerance above 0.3 of the local face size could catch nodes of the next row: with
        // faces of size 0.01 the note appears once it exceeds 0.003. Only nodes that were hit are
        // looked at.
        if (tol > 0.3 * h[static_cast<size_t>(j - 1)]) suspicious = true;
      } else if (d > tol) {
        positive[p] = true;
      } else if (d < -tol) {
        negative[p] = true;
      }
    }
    const int8_t* f = &on[static_cast<size_t>(3 * (j - 1))];
    // Only candidates get a code here; the other nodes keep the one already in the store until a
    // later step assigns it.
    node_code(j) = bc_kbc[f[0] + 2 * f[1] + 4 * f[2]];
  }
  if (suspicious) {
    m_attention::attention_create_log(2);
    m_attention::attention_add_string("note", "Suspiciously large symmetry plane tolerance");
    m_attention::attention_push_log();
  }
  // 8. Faces in a plane.
  for (int64_t f = 1; f <= faces; ++f) {
    const int64_t b = 6 * (f - 1);
    int32_t c[4] = {face1(b + 1), face1(b + 2), face1(b + 3), face1(b + 4)};
    if (c[3] == 0) c[3] = c[2];
    int32_t in = 0;
    for (int p = 0; p < 3; ++p) {
      bool all = true;
      // All corners must share the same plane. A face with two corners on X only and two on Y only
      // lies in neither and stays unflagged.
      for (int32_t m : c) all = all && has_plane(node_code(m), p);
      if (all) in = 1;
    }
    face_flag(f) = in;
  }
  // 9. Mid-edge nodes take the planes common to their end nodes.
  const auto edge = db_segment(ip_edge_1);
  for (int64_t e = 1; e <= edges && 6 * e <= edge.count; ++e) {
    const int64_t b = 6 * (e - 1);
    if (edge(b + 1) < 1 || edge(b + 2) < 1) continue;
    // This replaces any code a mid-edge node got from its own distance. Between a corner on X and
    // Y and a node on Y alone it ends with Y, and between ends without a common plane it loses its
    // code.
    const int32_t c = common_code(node_code(edge(b + 1)), node_code(edge(b + 2)));
    for (int w = 3; w <= 4; ++w)
      if (edge(b + w) >= 1 && edge(b + w) <= n) node_code(edge(b + w)) = c;
  }
  // 10. Interior nodes of higher-order faces.
  for (int64_t f = 1; f <= faces; ++f) {
    const int64_t b = 6 * (f - 1);
    const int32_t type = face1(b + 5);
    if (type != 4 && type != 5 && type != 6) continue;
    int32_t fn[16] = {};
    get_face_nodes(static_cast<int32_t>(f), fn);
    const int corners = type == 5 ? 3 : 4;
    // Starts from the code of all three planes, which leaves the first corner's code unchanged
    // when the two are combined. A missing corner counts as code 0 and clears the result.
    int32_t c = 7;
    for (int k = 0; k < corners; ++k) c = common_code(c, fn[k] >= 1 ? node_code(fn[k]) : 0);
    // Positions are 1-based places in the face's node list, and empty places are skipped.
    auto put = [&](int pos) {
      if (fn[pos - 1] >= 1 && fn[pos - 1] <= n) node_code(fn[pos - 1]) = c;
    };
    if (type == 5) put(10);
    if (type == 4) put(9);
    if (type == 6)
      for (int pos = 13; pos <= 16; ++pos) put(pos);
  }
  // 11. Settle positions.
  for (int32_t j = 1; j <= n; ++j) {
    const int64_t b = 3 * (int64_t{j} - 1);
    // A coded node keeps its moved position and takes it as its initial one too, so the move does
    // not show up as a displacement. A node without a code returns to its initial position and
    // loses its plane marks, which the next step counts.
    if (node_code(j) != 0) {
      for (int q = 1; q <= 3; ++q) x0(b + q) = x(b + q);
    } else {
      for (int q = 0; q < 3; ++q) on[static_cast<size_t>(b + q)] = 0;
      for (int q = 1; q <= 3; ++q) x(b + q) = x0(b + q);
    }
  }
  // 12. Elements collapsed onto a plane.
  for (int32_t fam = 1; fam <= 9; ++fam)
    for (int32_t e = 1; e <= iglobal(fam); ++e) {
      if (element_mat_type(e, fam) == 4) continue;
      int32_t nodes[64] = {};
      element_nodes(e, fam, nodes);
      int32_t count[3] = {0, 0, 0};
      for (int k = 0; k < db_family_nodes[fam]; ++k) {
        const int32_t m = nodes[k];
        if (m < 1 || m > n) continue;
        for (int p = 0; p < 3; ++p) count[p] += on[static_cast<size_t>(3 * (m - 1) + p)];
      }
      // More nodes on one plane than the largest face holds means that the element has been
      // flattened into it. In family 1, whose largest face has 3 nodes, a fourth node on the same
      // plane is an error.
      if (std::max({count[0], count[1], count[2]}) > largest_face[fam])
        korvane::error1(kw, 1, 1, 5, 150, 1, element_i2u(e, fam), 0, 2);
    }
  // 13. Normals, intersection lines and points.
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) {
      // Planes not in use are stored as zeros, which also makes the cross products with them zero.
      dir(3 * p + q + 1) = active[p] ? normal[p][q] : 0.0;
      pc(3 * p + q + 1) = active[p] ? point[p][q] : 0.0;
    }
  for (int p = 0; p < 3; ++p) {
    const double* a = &dir(3 * p + 1);
    // Words 10 to 18 hold the directions of the lines where planes 1 and 2, 2 and 3, and 3 and 1
    // meet. For X and Y planes the first is z. The normals read here lie in words 1 to 9 and are
    // not overwritten.
    const double* b = &dir(3 * ((p + 1) % 3) + 1);
    double c[3];
    cross(a, b, c);
    double length = 0.0;
    normalize(c, length);
    for (int q = 0; q < 3; ++q) dir(10 + 3 * p + q) = c[q];
  }
  // 14. Planes with nodes on both sides.
  static const char* const ordinal[3] = {"1st", "2nd", "3rd"};
  for (int p = 0; p < 3; ++p) {
    // Only candidate nodes farther from the plane than the tolerance set these marks. The run goes
    // on, with a note that gives the plane's point and normal.
    if (!(positive[p] && negative[p])) continue;
    m_attention::attention_create_log(2);
    m_attention::attention_add_string("note", std::string("Nodes are located on both sides of ") + ordinal[p] +
                                                  " symmetry plane");
    m_attention::attention_add_doubles("point", point[p], 3, 3);
    m_attention::attention_add_doubles("normal", normal[p], 3, 3);
    m_attention::attention_push_log();
  }
  // 15. Echo and the node lists of the info file.
  static const char* const echo_name[8] = {"0", "X", "Y", "Z", "XY", "YZ", "ZX", "XYZ"};
  korvane::write_iinfo("[ SYMMETRY PLANES ]", 0, 19, 0);
  korvane::write_blank();
  // The index is within the table because codes outside 0..7 were refused at the top.
  korvane::write_cinfo(label("Cartesian planes"), echo_name[code], 30, 3);
  korvane::write_iinfo(label("Coordinate system 1"), ids[0], 30, 1);
  korvane::write_iinfo(label("Coordinate system 2"), ids[1], 30, 1);
  korvane::write_iinfo(label("Coordinate system 3"), ids[2], 30, 1);
  korvane::write_rinfo(label("Tolerance"), tol, 30);
  korvane::write_blank();
  int32_t plane_id = 0;
  std::vector<int32_t> users;
  for (int p = 0; p < 3; ++p) {
    if (!active[p]) continue;
    // Numbers the planes in use consecutively, so a model with only the second plane defined
    // reports it as plane 1.
    ++plane_id;
    // The list is built from the final codes, so it includes mid-edge and face nodes that
    // inherited a plane and leaves out those that lost theirs.
    users.clear();
    for (int32_t j = 1; j <= n; ++j)
      if (has_plane(node_code(j), p)) users.push_back(node_i2u(j));
    korvane::write_iinfo(label("Symmetry plane ID"), plane_id, 30, 1);
    korvane::write_iinfo(label("Number of nodes on plane"), static_cast<int32_t>(users.size()), 30, 1);
    static const char* const coord[3] = {"x-coordinate", "y-coordinate", "z-coordinate"};
    static const char* const norm[3] = {"x-normal", "y-normal", "z-normal"};
    for (int q = 0; q < 3; ++q) korvane::write_rinfo(label(coord[q]), point[p][q], 30);
    for (int q = 0; q < 3; ++q) korvane::write_rinfo(label(norm[q]), normal[p][q], 30);
    korvane::write_blank();
    if (!users.empty())
      korvane::write_ibnfo(5001, plane_id, users, static_cast<int32_t>(users.size()));
  }
}
