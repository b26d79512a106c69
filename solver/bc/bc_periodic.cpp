// *BC_PERIODIC: set-up of the node pairs and frames, and the per-step pooling
// of the pair forces.
#include "solver/bc/bc_periodic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kw = bc_periodic_keyword;
constexpr int32_t w_commands = 3012;

// Pads to the 30 column width of the echo, but leaves a longer name whole.
std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// c must not be the same array as a or b, since its first components are written while the
// operands are still being read.
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// A zero vector stays zero here instead of turning into NaN.
void normalize3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int d = 0; d < 3; ++d) a[d] /= l;
}

// Marks of one entity's nodes and faces; the entity's references are
// checked against `type_field` (the field of its type on the data line).
struct Surface {
  // One mark per internal node or face, zero meaning not part of the entity; node_count is the
  // number of nonzero node marks.
  std::vector<int> nodes, faces;
  int32_t node_count = 0;
};

Surface mark_surface(int32_t type, int32_t entity, int32_t k, int32_t line, int32_t type_field) {
  Surface s;
  const int32_t n = iglobal(w::node_count), nf = iglobal(w::face_count);
  // At least one entry is kept, so that data() points at real storage even in a model without
  // nodes or faces.
  s.nodes.assign(static_cast<size_t>(std::max(n, 1)), 0);
  s.faces.assign(static_cast<size_t>(std::max(nf, 1)), 0);
  if (type == 100) korvane::error0(kw, k, line, type_field, 11, 1);
  // The marking call takes the type and id by reference and hands back -1 in the one it could not
  // resolve. Copies are passed so that the error can still quote the values the user gave.
  int kind = type, id = entity;
  mark_nodes_in_entity(s.nodes.data(), kind, id, 0);
  if (kind == -1) korvane::error1(kw, k, line, type_field, 11, 1, type, 0, 0);
  if (id == -1) korvane::error1(kw, k, line, type_field + 1, 141, 1, entity, 0, 0);
  id = entity;
  if (nf > 0) mark_faces_in_entity(s.faces.data(), type, id, 0);
  for (int32_t i = 0; i < n; ++i) s.node_count += s.nodes[static_cast<size_t>(i)] != 0 ? 1 : 0;
  return s;
}

}  // namespace

// Both passes mark the surfaces again from the records, so they arrive at the same counts. Pass 2
// relies on the running sums that pass 1 left in the pointer words and must follow it exactly
// once, because it counts those words down while it fills the list.
void init_bc_periodic(int32_t& pairs, int32_t pass) {
  pairs = 0;
  const init_mesh::Records rec(kw);
  const int32_t commands = std::min(iglobal(w_commands), rec.count);
  if (commands < 1) return;
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  if (pass == 2) {
    write_iinfo("[ PERIODIC BOUNDARY CONDITIONS ]", 0, 32, 0);
    write_blank();
  }
  int32_t* ptr = seg::need(ip_bc_periodic_ptr, commands + 1);
  int32_t* idata = seg::need(ip_bc_periodic_idata, 100 * int64_t{commands});
  double* rdata = seg::need(ip_bc_periodic_rdata, 100 * int64_t{commands});
  const int32_t n = iglobal(w::node_count), nf = iglobal(w::face_count);
  const double* x = seg::need(ip_node_coord, 3 * int64_t{n});
  const double* fnorm = nf > 0 ? seg::need(ip_face_norm, 3 * int64_t{nf}) : nullptr;
  const double* farea = nf > 0 ? seg::need(ip_face_area, nf) : nullptr;
  int32_t* list = nullptr;
  if (pass == 2) list = db_segment(ip_bc_periodic_list).ptr;
  for (int32_t k = 1; k <= commands; ++k) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // The data line follows the title and the command id line.
    const int32_t line = titled != 0 ? 3 : 2;
    korvane::error_code(kw, k, line, 0);
    const int32_t cid = rec.i(k, 1), type1 = rec.i(k, 2), id1 = rec.i(k, 3), type2 = rec.i(k, 4), id2 = rec.i(k, 5);
    const Surface a = mark_surface(type1, id1, k, line, 1);
    const Surface b = mark_surface(type2, id2, k, line, 3);
    double smallest = 1e20;
    for (int32_t f = 0; f < nf; ++f)
      if (a.faces[static_cast<size_t>(f)] != 0 && farea[f] > 0.0) smallest = std::min(smallest, farea[f]);
    // The matching tolerance is a length: a thousandth of the side of a square with the area of
    // the smallest face of the first surface. A smallest area of 4 gives 0.002.
    const double tol = 0.001 * std::sqrt(smallest);
    // Equal counts are needed before pairing, as the list has room for one pair per node of the
    // first surface.
    if (a.node_count != b.node_count) korvane::error0(kw, k, line, 4, 291, 1);
    if (pass == 1) {
      ptr[k - 1] = a.node_count;
      pairs += a.node_count;
    } else {
      // The second surface's normals are summed with opposite sign. Two facing sides of a block,
      // with outward normals +x and -x, thus both get the frame normal +x, and their frames come
      // out parallel.
      double n1[3] = {0, 0, 0}, n2[3] = {0, 0, 0};
      for (int32_t f = 0; f < nf; ++f)
        for (int d = 0; d < 3; ++d) {
          if (a.faces[static_cast<size_t>(f)] != 0) n1[d] += fnorm[3 * f + d];
          if (b.faces[static_cast<size_t>(f)] != 0) n2[d] -= fnorm[3 * f + d];
        }
      normalize3(n1);
      normalize3(n2);
      double t1[3], s1[3], s2[3], t2[3];
      // The tangent is built by dropping the smallest component of n1 and swapping the other two,
      // which keeps it well away from zero length. For n1 = (1,0,0) the second branch gives t1 =
      // (0,0,1), and s1 becomes (0,-1,0).
      const double ax = std::fabs(n1[0]), ay = std::fabs(n1[1]), az = std::fabs(n1[2]);
      if (ax <= ay && ax <= az) t1[0] = 0.0, t1[1] = n1[2], t1[2] = -n1[1];
      else if (ay <= az) t1[0] = -n1[2], t1[1] = 0.0, t1[2] = n1[0];
      else t1[0] = n1[1], t1[1] = -n1[0], t1[2] = 0.0;
      normalize3(t1);
      cross3(n1, t1, s1);
      // The second frame is derived from t1 as well, so that in-plane coordinates of both surfaces
      // can be compared. s2 is shorter than one when n2 is not perpendicular to t1, hence its
      // scaling before t2 is formed; t2 is then t1 turned into the second plane.
      cross3(n2, t1, s2);
      normalize3(s2);
      cross3(s2, n2, t2);
      // Positions are taken relative to the mean of each surface's nodes, which removes the offset
      // between the surfaces from the comparison.
      double c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
      for (int32_t i = 0; i < n; ++i)
        for (int d = 0; d < 3; ++d) {
          if (a.nodes[static_cast<size_t>(i)] != 0) c1[d] += x[3 * i + d] / a.node_count;
          if (b.nodes[static_cast<size_t>(i)] != 0) c2[d] += x[3 * i + d] / b.node_count;
        }
      int32_t p = ptr[k - 1];
      for (int32_t i = 0; i < n; ++i) {
        if (a.nodes[static_cast<size_t>(i)] == 0) continue;
        double r[3];
        for (int d = 0; d < 3; ++d) r[d] = x[3 * i + d] - c1[d];
        const double u = dot3(r, t1), v = dot3(r, s1);
        int32_t partner = 0;
        // The first node of the second surface whose two in-plane coordinates both agree within
        // the tolerance is taken. The distance along the normal is not compared.
        for (int32_t j = 0; j < n && partner == 0; ++j) {
          if (b.nodes[static_cast<size_t>(j)] == 0) continue;
          for (int d = 0; d < 3; ++d) r[d] = x[3 * j + d] - c2[d];
          if (tol > std::fabs(dot3(r, t2) - u) && tol > std::fabs(dot3(r, s2) - v)) partner = j + 1;
        }
        // A node without a partner would couple with nothing every step.
        if (partner == 0) korvane::error1(kw, k, line, 3, 874, 1, node_i2u(i + 1), 0, 0);
        // Pairs are stored from the end of the command's range downwards, as 1-based internal node
        // numbers, first surface first.
        list[2 * (p - 1)] = i + 1;
        list[2 * (p - 1) + 1] = partner;
        --p;
      }
      ptr[k - 1] = p;
      int32_t* id = idata + 100 * int64_t{k - 1};
      double* rd = rdata + 100 * int64_t{k - 1};
      id[0] = cid;
      for (int d = 0; d < 3; ++d) {
        // The per-step pooling reads the frames from these same offsets, so the two places must
        // change together.
        rd[10 + d] = n1[d], rd[13 + d] = t1[d], rd[16 + d] = s1[d];
        rd[20 + d] = n2[d], rd[23 + d] = t2[d], rd[26 + d] = s2[d];
      }
      write_iinfo(label("Command ID"), cid, 30, 1);
      write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
      for (int side = 0; side < 2; ++side) {
        char name[21] = {};
        get_entity_type(side == 0 ? type1 : type2, name);
        const std::string entity_name(name, strnlen(name, 20));
        const std::string suffix = side == 0 ? " 1" : " 2";
        write_cinfo(label("Entity type" + suffix), entity_name, 30, static_cast<int32_t>(entity_name.size()));
        write_iinfo(label("Entity ID" + suffix), side == 0 ? id1 : id2, 30, 1);
      }
      write_iinfo(label("Number of node pairs"), a.node_count, 30, 1);
      write_blank();
    }
  }
  if (pass == 1) {
    // Counts become running sums: 3 and 2 pairs give 3, 5, 5. Pass 2 counts each command's word
    // down to 0, 3, 5, and the final increment gives 1, 4, 6, so command k owns the 1-based pairs
    // from its word up to, but not including, the next.
    ptr[commands] = 0;
    for (int32_t k = 1; k <= commands; ++k) ptr[k] += ptr[k - 1];
  } else {
    for (int32_t k = 0; k <= commands; ++k) ptr[k] += 1;
  }
}

// Pairs are handled one after another in place, so a node that belongs to several pairs enters the
// later ones with the force the earlier ones left it.
void bc_periodic(double* force, const double* mass) {
  const int32_t commands = iglobal(w_commands);
  if (commands < 1) return;
  const int32_t* ptr = seg::need(ip_bc_periodic_ptr, commands + 1);
  const double* rdata = seg::need(ip_bc_periodic_rdata, 100 * int64_t{commands});
  const int32_t* list = db_segment(ip_bc_periodic_list).ptr;
  for (int32_t k = 0; k < commands; ++k) {
    const double* rd = rdata + 100 * int64_t{k};
    const double *n1 = rd + 10, *t1 = rd + 13, *s1 = rd + 16, *n2 = rd + 20, *t2 = rd + 23, *s2 = rd + 26;
    for (int32_t p = ptr[k]; p < ptr[k + 1]; ++p) {
      const int32_t a = list[2 * (p - 1)] - 1, b = list[2 * (p - 1) + 1] - 1;
      double* fa = force + 3 * int64_t{a};
      double* fb = force + 3 * int64_t{b};
      const double ma = mass[a], mb = mass[b];
      // A pair without mass is left as it is, which avoids a division by zero in the shares.
      if (!(ma + mb > 0.0)) continue;
      // All three sums are taken before either force is overwritten. With masses 1 and 3, a force
      // of 4 along n1 on the first node and none on the second, ln is 4; the nodes receive 1 along
      // n1 and 3 along n2, an acceleration of 1 each.
      const double ln = dot3(n1, fa) + dot3(n2, fb), lt = dot3(t1, fa) + dot3(t2, fb), ls = dot3(s1, fa) + dot3(s2, fb);
      const double wa = ma / (ma + mb), wb = mb / (ma + mb);
      for (int d = 0; d < 3; ++d) {
        fa[d] = (ln * n1[d] + lt * t1[d] + ls * s1[d]) * wa;
        fb[d] = (ln * n2[d] + lt * t2[d] + ls * s2[d]) * wb;
      }
    }
  }
}
