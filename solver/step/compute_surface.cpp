// Exterior faces, free nodes and crack-tip marks after the set of live
// elements changed.
#include <cmath>

#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/globals.h"

namespace {

// Polynomial order of the faces of each solid family.
constexpr int32_t family_order[10] = {0, 1, 1, 2, 2, 3, 3, 1, 2, 3};
// Higher-order nodes of a face, by kind 1..6.
constexpr int32_t extra_nodes[7] = {0, 0, 0, 3, 5, 7, 12};
// Points per family that mark_crack_tip_elements writes the crack flag to. Families count from 1,
// so entry 0 is a filler.
constexpr int32_t nip[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

// Positions first to last - 1 count from 1, as in the stored pointer arrays: (1, 9) reads list[0]
// to list[7]. Entries outside 1..n, such as an empty slot's 0, are passed over.
void clear_nodes_of(const int32_t* list, int32_t first, int32_t last, int32_t* free_flag, int64_t n) {
  for (int32_t j = first; j < last; ++j) {
    const int32_t node = list[j - 1];
    if (node >= 1 && node <= n) free_flag[node - 1] = 0;
  }
}

// Material state variable that carries the crack flag of a type, 0 for none.
int32_t crack_flag_variable(int32_t type) { return type == 3 ? 27 : type == 50 ? 23 : 0; }

}  // namespace

// Rebuilds the face, node and edge marks from the elements still live. Run it before
// mark_crack_tip_elements, which narrows down the crack-tip candidates left here and reads the new
// face marks.
void mark_exterior_faces() {
  const int64_t n = iglobal(w::node_count), nf = iglobal(w::face_count);
  int32_t* ctip = seg::optional(ip_node_ctip, n);
  if (ctip != nullptr)
    for (int64_t i = 0; i < n; ++i) ctip[i] = 0;
  reset_exterior_element();
  int32_t* node_ext = seg::optional(ip_node_ext, n);
  if (nf > 0) {
    int32_t* face1 = seg::need(ip_face_1, 6 * nf);
    int32_t* ext = seg::need(ip_face_ext, nf);
    // One entry more than there are faces, so that face2[u + 1] closes the range of the last face
    // too.
    const int32_t* face2 = seg::need(ip_face_2, nf + 1);
    const int32_t* face3 = db_segment(ip_face_3).ptr;
    const int32_t* face4 = seg::optional(ip_face_4, nf + 1);
    const int32_t* face5 = db_segment(ip_face_5).ptr;
    const bool splitting = iglobal(w::split_group_count) != 0;
    const int32_t* split_neigh = splitting ? seg::optional(ip_split_face_neigh, nf) : nullptr;
    const bool symmetry = iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0;
    const int32_t* symm_face = symmetry ? seg::optional(ip_symm_plane_face, nf) : nullptr;
    for (int64_t u = 0; u < nf; ++u) {
      // Tests the mark of the previous call, so it must precede the reset below. An unexposed face
      // with a split neighbour stays interior.
      if (split_neigh != nullptr && ext[u] == 0 && split_neigh[u] >= 1) continue;
      ext[u] = 0;
      if (symm_face != nullptr && symm_face[u] != 0) continue;
      const int32_t first = face2[u], last = face2[u + 1];
      int32_t count = last - first, owner = 0, owner_family = 0, kind = 0;
      for (int32_t j = first; j < last; ++j) {
        const int32_t e = face3[2 * (j - 1)], f = face3[2 * (j - 1) + 1];
        if (element_fail(e, f) == 1) {
          // The unequal deductions tell the cases apart. Of two elements, none failed gives 2, the
          // first failed 2 - 1 = 1, the second failed 2 - 3 = -1, both failed -2. Only 1 and -1
          // are exterior, and the sign is stored in ext.
          count -= j == first ? 1 : 3;
        } else {
          owner = e;
          owner_family = f;
          // The last live element sets the order, since a face between families takes the
          // survivor's. Parity is kept, so repeated calls agree: order 2 with an odd old kind
          // gives 4 - 1 = 3, with an even one 4. A family that is not solid gives 0 or less, and
          // the stored kind then stays.
          kind = 2 * family_order[is_solid_family(f) ? f : 0] - face1[6 * u + 4] % 2;
        }
      }
      if (std::abs(count) != 1) continue;
      if (owner != 0) mark_exterior_element(owner, owner_family);
      ext[u] = count;
      if (kind >= 1 && kind <= 6) face1[6 * u + 4] = kind;
      for (int c = 0; c < 4; ++c) {
        const int32_t node = face1[6 * u + c];
        if (node < 1 || node > n) continue;
        if (node_ext != nullptr) node_ext[node - 1] = 1;
        // Only a face listed with more than one element was opened by failure; a face of the
        // original boundary has one entry and makes no candidate.
        if (ctip != nullptr && last - first > 1) ctip[node - 1] = 1;
      }
      if (face4 != nullptr && node_ext != nullptr && kind >= 1 && kind <= 6)
        for (int32_t k = 0; k < extra_nodes[kind]; ++k) {
          // face4 holds positions counted from 1 into face5. A face of kind 3 reads three nodes
          // from there, one of kind 6 twelve.
          const int32_t node = face5[face4[u] - 1 + k];
          if (node >= 1 && node <= n) node_ext[node - 1] = 1;
        }
    }
  }
  int32_t* free_flag = seg::optional(ip_node_free, n);
  if (free_flag == nullptr) return;
  if (const int64_t ne = iglobal(w::edge_count); ne > 0)
    if (int32_t* edge = seg::optional(ip_edge_1, 6 * ne))
      for (int64_t e = 0; e < ne; ++e) {
        int32_t* w = edge + 6 * e;
        // Edges already at 1 are settled. The others test the free flags of the previous call, so
        // this loop must stay ahead of the one that sets every flag to 1.
        if (w[2] <= 1) continue;
        if (w[0] >= 1 && free_flag[w[0] - 1] == 1) w[2] = 1;
        else if (w[1] >= 1 && free_flag[w[1] - 1] == 1) w[2] = 2;
      }
  // Every node starts free, and whatever still uses it clears the flag. A node stays free only if
  // no element kind below claims it.
  for (int64_t i = 0; i < n; ++i) free_flag[i] = 1;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f), nn = db_family_nodes[f];
    if (count <= 0) continue;
    const int32_t* node = seg::need(seg::fam_node[f], int64_t{nn} * count);
    const int32_t* fail = seg::need(seg::fam_fail[f], count);
    for (int32_t e = 0; e < count; ++e)
      if (fail[e] == 0) clear_nodes_of(node + int64_t{nn} * e, 1, nn + 1, free_flag, n);
  }
  if (const int32_t* shell = seg::optional(ip_shell_node, 4 * int64_t{iglobal(w::shell_count)}))
    clear_nodes_of(shell, 1, 4 * iglobal(w::shell_count) + 1, free_flag, n);
  if (const int32_t springs = iglobal(w::spring_count); springs > 0) {
    const int32_t* ps = seg::need(ip_spring_ptr_sn, springs + 1);
    const int32_t* pm = seg::need(ip_spring_ptr_mn, springs + 1);
    // The pointers run on from spring to spring, so one range from the first to the closing entry
    // covers them all.
    clear_nodes_of(db_segment(ip_spring_sn).ptr, ps[0], ps[springs], free_flag, n);
    clear_nodes_of(db_segment(ip_spring_mn).ptr, pm[0], pm[springs], free_flag, n);
  }
  if (const int32_t trusses = iglobal(w::rebar_truss_count); trusses > 0) {
    const int32_t* it = seg::need(ip_rebar_itruss, 100 * int64_t{trusses});
    const double* rt = seg::need(ip_rebar_rtruss, 100 * int64_t{trusses});
    const auto inode = db_segment(ip_rebar_inode);
    for (int32_t t = 0; t < trusses; ++t) {
      // Written as a negated comparison so that a NaN skips the truss as well.
      if (!(rt[100 * t + 7] < 1.0)) continue;
      for (int k = 0; k < 2; ++k) {
        const int32_t r = it[100 * t + k];
        // Records are 100 words long and numbered from 1; the test keeps the whole record inside
        // the segment before its second word is read as the node.
        if (r < 1 || 100 * int64_t{r} > inode.count) continue;
        const int32_t node = inode.ptr[100 * (r - 1) + 1];
        if (node >= 1 && node <= n) free_flag[node - 1] = 0;
      }
    }
  }
}

// First reduces the candidate nodes to real tips, then passes the result to the materials as a
// state variable. With marking switched off, the candidates stay as they were.
void mark_crack_tip_elements() {
  if (iglobal(w::crack_tip_marking) == 0) return;
  const int64_t n = iglobal(w::node_count), nf = iglobal(w::face_count);
  int32_t* ctip = seg::optional(ip_node_ctip, n);
  if (ctip == nullptr) return;
  const int32_t* fptr = seg::optional(ip_node_face_ptr, n + 1);
  const int32_t* flist = db_segment(ip_node_face_list).ptr;
  const int32_t* ext = seg::optional(ip_face_ext, nf);
  const int32_t* face2 = seg::optional(ip_face_2, nf + 1);
  const double* fnorm = seg::optional(ip_face_norm, 3 * nf);
  const double* nnorm = seg::optional(ip_node_norm, 3 * n);
  for (int64_t i = 0; i < n; ++i) {
    if (ctip[i] == 0) continue;
    // Cleared first and set again only if a face below qualifies, so without the normals or face
    // lists no candidate survives.
    ctip[i] = 0;
    if (fptr == nullptr || ext == nullptr || face2 == nullptr || fnorm == nullptr || nnorm == nullptr) continue;
    for (int32_t j = fptr[i]; j < fptr[i + 1]; ++j) {
      const int32_t g = flist[j - 1];
      if (g < 1 || g > nf) continue;
      const double* fn = fnorm + 3 * (int64_t{g} - 1);
      const double* nv = nnorm + 3 * i;
      // The face must be exterior, opened by failure, and turned away from the node's normal. With
      // unit normals 0.9 is about 26 degrees: on a flat crack flank the product is near 1 and the
      // node is dropped.
      if (ext[g - 1] != 0 && face2[g] != face2[g - 1] + 1 &&
          fn[0] * nv[0] + fn[1] * nv[1] + fn[2] * nv[2] < 0.9) {
        ctip[i] = 1;
        break;
      }
    }
  }
  const seg::Materials m = seg::materials();
  if (m.mat_parm == nullptr) return;
  for (int32_t f = 1; f <= 9; ++f) {
    // The engine that updates the materials reads the marks of its own
    // state variables: the family's go back to it once marked.
    bool marked = false;
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t mat = element_mat_id(e, f);
      if (mat < 1) continue;
      // Shifted back by one so that p[80] is word 80 of the material's 200: for material 2 that is
      // mat_parm[279].
      const double* p = m.mat_parm + 200 * (int64_t{mat} - 1) - 1;
      const int32_t sv = crack_flag_variable(element_mat_type(e, f));
      if (sv == 0 || std::lround(p[80]) != 2 || std::lround(p[81]) > 1 || p[83] == 0.0) continue;
      marked = true;
      int32_t corners[8] = {};
      element_corner_nodes(e, f, corners);
      // Zero is stored too, which clears the mark of an element that no longer touches a tip.
      double flag = 0.0;
      for (int c = 0; c < db_family_corners[f]; ++c)
        if (corners[c] >= 1 && ctip[corners[c] - 1] == 1) flag = 1.0;
      for (int32_t q = 1; q <= nip[f]; ++q) store_history_variable(e, f, q, sv, flag);
    }
    if (marked) upload_state_variables_to_gpu(f);
  }
  if (iglobal(w::split_group_count) == 0) return;
  const auto n2g = db_segment(ip_split_n2g);
  const auto list = db_segment(ip_split_list);
  for (int32_t f = 2; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t mat = element_mat_id(e, f);
      if (mat < 1) continue;
      const double* p = m.mat_parm + 200 * (int64_t{mat} - 1) - 1;
      const int32_t sv = crack_flag_variable(element_mat_type(e, f));
      // Word 80 must be 12 here and 2 in the pass above, so no element is written by both.
      if (sv == 0 || std::lround(p[80]) != 12 || std::lround(p[81]) <= 1 || p[93] == 0.0) continue;
      int32_t corners[8] = {};
      element_corner_nodes(e, f, corners);
      for (int c = 0; c < db_family_corners[f]; ++c) {
        const int32_t node = corners[c];
        if (node < 1 || 2 * int64_t{node} > n2g.count) continue;
        const int32_t entry = n2g.ptr[2 * (node - 1)];
        if (entry <= 0 || 12 * int64_t{entry} > list.count) continue;
        // Unlike the pass above, each corner's own value goes to the point of the same number.
        // Corners without a split entry leave their point unchanged.
        store_history_variable(e, f, c + 1, sv, static_cast<double>(list.ptr[12 * (entry - 1) + 9]));
      }
    }
}
