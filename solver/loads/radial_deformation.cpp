// Radial deformation (*RADIAL_DEFORMATION): within a time window the nodes
// of a surface move with one common acceleration plus one common radial
// acceleration about their centre of mass.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/loads/loads.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

// Turns the exterior faces of each command's entity into a node list at start-up, then replaces
// the forces on those nodes so that they accelerate together. The start-up routine runs in two
// passes: the first counts nodes and echoes the commands, the second fills the shared list and the
// ten-word records. The per-step routine reads those records and overwrites the node forces in
// place, so loads must be in the force array before it runs.
constexpr int32_t kw_radial = 235;

std::string label(std::string_view name) {
  std::string s = "  ";
  s += name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

}  // namespace

// Both passes walk the same records and marks, so count ends the same in each. The list and record
// segments must have room for the totals before pass 2 writes to them.
void init_radial_def(int32_t& count, int32_t pass) {
  count = 0;
  const init_mesh::Records rec(kw_radial);
  const int32_t n = iglobal(w::radial_deformation_commands);
  const int32_t nodes = iglobal(w::node_count), nfaces = iglobal(w::face_count);
  std::vector<int32_t> node_marks(static_cast<size_t>(nodes) + 1), face_marks(static_cast<size_t>(nfaces) + 1);
  const auto ext = db_segment(ip_face_ext);
  for (int32_t I = 1; I <= n; ++I) {
    const int32_t id = rec.i(I, 1), type = rec.i(I, 2);
    int32_t entity = rec.i(I, 3);
    const double t_beg = rec.r(I, 1);
    double t_end = rec.r(I, 2);
    // An end time of zero means the window stays open.
    if (t_end == 0.0) t_end = 1e20;
    if (pass == 1 && I == 1) {
      korvane::write_iinfo("[ RADIAL DEFORMATION ]", 0, 22, 0);
      korvane::write_blank();
    }
    std::fill(face_marks.begin(), face_marks.end(), 0);
    std::fill(node_marks.begin(), node_marks.end(), 0);
    const int32_t given = entity;
    mark_faces_in_entity(face_marks.data(), type, entity, 0);
    int32_t fn[16];
    for (int32_t f = 1; f <= nfaces; ++f) {
      if (face_marks[static_cast<size_t>(f - 1)] != 1 || ext(f) != 1) continue;
      get_face_nodes(f, fn);
      // Marking, rather than appending, lists a node once however many faces share it. The range
      // test skips entries of fn that are not node numbers.
      for (int32_t nd : fn)
        if (nd >= 1 && nd <= nodes) node_marks[static_cast<size_t>(nd - 1)] = 1;
    }
    int32_t* iw = pass == 2 ? db_span(ip_radial_def_idata, 10 * (int64_t{I} - 1) + 1, 10) : nullptr;
    // Each command owns a contiguous, inclusive range. With 4 and then 3 nodes the ranges are 1 to
    // 4 and 5 to 7; a command without nodes gets last = first - 1, which radial_def skips.
    const int32_t first = count + 1;
    for (int32_t k = 1; k <= nodes; ++k)
      if (node_marks[static_cast<size_t>(k - 1)] == 1) {
        ++count;
        if (pass == 2) db_word(ip_radial_def_list, count) = k;
      }
    if (iw) {
      iw[0] = first;
      iw[1] = count;
      double* rw = db_span(ip_radial_def_rdata, 10 * (int64_t{I} - 1) + 1, 10);
      rw[0] = t_beg;
      rw[1] = t_end;
    }
    if (pass == 1) {
      std::string title(rec.text(I, 160)), shown;
      title.resize(160, ' ');
      int32_t titled = 0;
      korvane::set_title(title, shown, titled, 160);
      // For an all-blank title the search returns npos, and adding 1 wraps to 0, so the whole
      // string is erased.
      shown.erase(shown.find_last_not_of(' ') + 1);
      static const char* const kinds[] = {"Node", "Node set", "Material", "Face set", "Element", "Element set",
                                          "Part", "Part set", "Geometry set", "Geometry", "Logical expression"};
      const std::string kind = type >= 0 && type <= 10 ? kinds[type] : type == 100 ? "ALL" : "unknown";
      korvane::write_iinfo(label("COMMAND ID"), id, 30, 1);
      korvane::write_cinfo(label("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
      korvane::write_cinfo(label("Entity type"), kind, 30, static_cast<int32_t>(kind.size()));
      korvane::write_iinfo(label("Entity ID"), given == -100 ? 0 : given, 30, 1);
      korvane::write_rinfo(label("t_beg"), t_beg, 30);
      korvane::write_rinfo(label("t_end"), t_end, 30);
      korvane::write_iinfo(label("Number of nodes"), count - first + 1, 30, 1);
      korvane::write_blank();
    }
  }
}

void radial_def(const double* mass) {
  const int32_t n = iglobal(w::radial_deformation_commands);
  if (n == 0) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_radial_def_idata, 10 * int64_t{n});
  const double* rdata = seg::need(ip_radial_def_rdata, 10 * int64_t{n});
  const int32_t* list = db_segment(ip_radial_def_list).ptr;
  double* force = seg::need(ip_node_force, 3 * nodes);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const int32_t* code = seg::optional(ip_symm_plane_node, nodes);
  const double t = rglobal(w::time);
  for (int32_t I = 0; I < n; ++I) {
    const int32_t first = idata[10 * I], last = idata[10 * I + 1];
    if (t < rdata[10 * I] || t > rdata[10 * I + 1] || last < first) continue;
    double M = 0.0, c[3] = {0.0, 0.0, 0.0};
    int flag[3] = {0, 0, 0};
    for (int32_t p = first; p <= last; ++p) {
      const int64_t k = list[p - 1] - 1;
      M += mass[k];
      for (int d = 0; d < 3; ++d) c[d] += mass[k] * x[3 * k + d];
      const int32_t cd = code ? code[k] : 0;
      // One node on an active symmetry plane flags that direction for the whole surface.
      if (cd >= 1 && cd <= 7)
        for (int d = 0; d < 3; ++d) flag[d] |= active_symm_plane[cd][d];
    }
    // A surface without mass has nothing to accelerate.
    if (!(M > 0.0)) continue;
    // In a flagged direction the centre is put at coordinate 0 instead of the nodes' mean.
    for (int d = 0; d < 3; ++d) c[d] = flag[d] ? 0.0 : c[d] / M;
    // A node exactly at the centre has no direction; it gets a zero vector and only the common
    // acceleration.
    auto unit = [&](int64_t k, double* r) {
      for (int d = 0; d < 3; ++d) r[d] = x[3 * k + d] - c[d];
      const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      for (int d = 0; d < 3; ++d) r[d] = l > 0.0 ? r[d] / l : 0.0;
    };
    // All sums must be finished before any force is overwritten, hence the separate loops.
    double S[3] = {0.0, 0.0, 0.0}, Sr = 0.0, r[3];
    for (int32_t p = first; p <= last; ++p) {
      const int64_t k = list[p - 1] - 1;
      unit(k, r);
      for (int d = 0; d < 3; ++d) S[d] += force[3 * k + d];
      Sr += force[3 * k] * r[0] + force[3 * k + 1] * r[1] + force[3 * k + 2] * r[2];
    }
    double a[3];
    for (int d = 0; d < 3; ++d) a[d] = flag[d] ? 0.0 : S[d] / M;
    // Example: unit masses at (±1,0) and (0,±1), with x forces 6 and -2 on the first two, give a =
    // 4/4 = 1 along x and ar = 8/4 = 2. Node (1,0) then gets force 3 along x, and node (0,1) gets
    // (1,2).
    const double ar = Sr / M;
    for (int32_t p = first; p <= last; ++p) {
      const int64_t k = list[p - 1] - 1;
      unit(k, r);
      // The old force is replaced, not added to. A node listed by two active commands enters the
      // later one with the force the earlier one left.
      for (int d = 0; d < 3; ++d) force[3 * k + d] = mass[k] * (a[d] + ar * r[d]);
    }
  }
}
