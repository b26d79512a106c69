// Contact stage of the pre-processing: segments sized between the counting
// and filling passes of the contact set-up routines.
#include <algorithm>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/contact/contact_pass.h"
#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"
#include "solver/topology/init_face_lists.h"
#include "solver/topology/init_mesh_words.h"

namespace {

// Grows a segment by n entries. A zero or negative n does nothing, so callers can pass a size
// derived from an empty model without checking it.
void create(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

}  // namespace

void init_contact_stage() {
  // Particle contact values of the single *CONTACT_PARTICLE command.
  if (ip_pointer_count(kw_contact_particle) >= 1) {
    // Only the shortfall to ten entries is added: a segment holding 4 grows by 6.
    if (db_segment(ip_cont_rfree).count < 10) create("ip_cont_rfree", "r", 10 - db_segment(ip_cont_rfree).count);
    const init_mesh::Records rec(kw_contact_particle);
    int32_t ints[8] = {};
    double reals[8] = {};
    // Record fields count from 1 and the local arrays from 0, hence j + 1.
    for (int j = 0; j < 8; ++j) {
      ints[j] = rec.i(1, j + 1);
      reals[j] = rec.r(1, j + 1);
    }
    init_contact_3(ints, reals);
  }
  iglobal(w::contact_count) = ip_pointer_count(kw_contact);
  // The count has to be stored first, since the surface stage reads it back. Particle coupling can
  // start that stage with no contacts at all; the segments sized by nc then get no entries.
  if (iglobal(w::contact_count) >= 1 || particle_coupling_requested()) contact_surfaces_stage();
  read_initial_contact_super();
  csup_initial_penetration();
  init_contact_efc();
}

// Runs each set-up routine twice: the first pass yields the count that sizes the segments, the
// second fills them. Triangle segments therefore sit between the two init_csup_1 calls and point
// segments between the two init_csup_2 calls.
void contact_surfaces_stage() {
  const int32_t nc = iglobal(w::contact_count);
  const int64_t np = iglobal(w::part_count), nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  if (db_segment(ip_csup_idat).count < 100 * nc) create("ip_csup_idat", "i", 100LL * nc - db_segment(ip_csup_idat).count);
  init_csup_id();
  // One entry per ordered part pair, (a, b) at a + np * (b - 1): with 3 parts, pair (2, 3) is
  // entry 8.
  create("ip_csup_p2p_cid", "i", np * np);
  create("ip_csup_p2p_data", "s", np * np);
  create("ip_csup_node", "i", nn);
  create("ip_csup_rdat", "r", 100LL * nc);
  create("ip_csup_pstiff", "s", np);
  if (db_segment(ip_face_cforce).count < 6 * nf) create("ip_face_cforce", "s", 6 * nf - db_segment(ip_face_cforce).count);
  if (db_segment(ip_face_dq).count < nf) create("ip_face_dq", "r", nf - db_segment(ip_face_dq).count);
  create("ip_csup_exclude", "i", nf);
  // Two words per face, accuracy level then sharp-edge flag: face 3 uses indices 4 and 5. They
  // start at zero because init_csup_accuracy merges overlapping commands by maximum.
  std::vector<int32_t> work(2 * static_cast<size_t>(nf) + 2, 0);
  const bool accuracy = ip_pointer_count(kw_contact_accuracy) > 0;
  if (accuracy) init_csup_accuracy(work.data(), 1);
  // Pass 1 already writes the contact records and the automatic part stiffness, so ip_csup_idat,
  // ip_csup_rdat and ip_csup_pstiff must exist by now.
  init_csup_1(work.data(), 1);
  const int64_t t = iglobal(w::contact_triangles);
  alloc_memory_contact(2, nc, 0);
  create("ip_csup_conn", "i", 3 * t);
  for (const char* s : {"ip_csup_face", "ip_csup_part", "ip_csup_idgeo", "ip_csup_gpu_part", "ip_csup_active",
                        "ip_csup_mark"})
    create(s, "i", t);
  create("ip_csup_ptr_pene", "i", t + 1);
  create("ip_csup_element", "i", 2 * t);
  create("ip_csup_edge", "i", 3 * t);
  create("ip_csup_parloc", "s", 6 * t);
  create("ip_csup_wtri", "s", 2 * t);
  create("ip_csup_dt", "s", 2 * t);
  create("ip_csup_bound", "s", 6 * t);
  for (const char* s : {"ip_csup_area", "ip_csup_tthick", "ip_csup_dens", "ip_csup_crv", "ip_csup_tdisp"})
    create(s, "s", t);
  for (const char* s : {"ip_csup_norm", "ip_csup_h1", "ip_csup_h2", "ip_csup_h3"}) create(s, "s", 4 * t);
  create("ip_csup_ptr", "i", 20 * t + 1);
  create("ip_csup_list", "i", 40 * t);
  create("ip_csup_force", "s", 3 * nn);
  create("ip_csup_ndisp", "s", 4 * nn);
  create("ip_csup_npene", "s", 5 * nn);
  create("ip_csup_addmass", "s", int64_t{nc} * nn);
  create("ip_csup_mscale", "s", 2 * nf);
  create("ip_csup_fcrv", "s", 2 * nf);
  // Pass 2 clears and rebuilds the part-pair matrix, collects the master faces and ends with the
  // pair stiffness, which reads the triangle segments created above.
  init_csup_1(work.data(), 2);
  contact_detail::contact_face_coord_slots();
  contact_detail::contact_master_face_lists();
  // Both search paths grid the contact nodes: one beyond any grid stops here.
  contact_check_node_range();
  int64_t points = 0;
  init_csup_2(work.data(), points, 1);
  iglobal(w::contact_points) = static_cast<int32_t>(points);
  alloc_memory_contact(3, nc, 0);
  for (const char* s : {"ip_csup_master", "ip_csup_mtri", "ip_csup_iclad"}) create(s, "i", points);
  create("ip_csup_p2e", "i", 2 * points);
  for (const char* s : {"ip_csup_xc", "ip_csup_xc0", "ip_csup_xi"}) create(s, "r", 3 * points);
  create("ip_csup_qw", "r", points);
  // The pass's own per-point state (the word table of contact_pass.h).
  create("ip_csup_pstate", "r", contact_detail::kPointStateWords * points);
  for (const char* s : {"ip_csup_pene", "ip_csup_offset", "ip_csup_pthick"}) create(s, "s", points);
  create("ip_csup_dmin", "s", 2 * points);
  create("ip_csup_fvec", "s", 3 * points);
  create("ip_csup_sclad", "s", 4 * points);
  // init_csup_1 sets the slots per point to 30, at which 1000 points take 30000 entries. The
  // product is formed in 64 bits.
  create("ip_csup_gpu_coll", "i", int64_t{iglobal(w::contact_slots)} * points);
  create("ip_csup_gpu_dist", "s", int64_t{iglobal(w::contact_slots)} * points);
  if (iglobal(w::gpu_contact) > 0) {
    // Results and per-triangle data of the GPU search: four ranked slots.
    create("ip_csup_gpu_gauss", "s", 16 * points);
    for (const char* s : {"ip_csup_slide", "ip_csup_gpu_pene"}) create(s, "s", t);
    create("ip_csup_teleport", "i", t);
    create("ip_csup_gpu_nactive", "i", nn);
  }
  init_csup_2(work.data(), points, 2);
  iglobal(w::contact_refresh) = 100;
  // Mode 2 only echoes the commands to the run report; the work array stays as mode 1 left it.
  if (accuracy) init_csup_accuracy(work.data(), 2);
}

namespace contact_detail {

// Packs the per-contact master face lists into one array with 1-based start pointers. Lists of 3,
// 0 and 2 faces give pointers 1, 4, 4, 6.
void contact_master_face_lists() {
  const int32_t nc = iglobal(w::contact_count);
  // The lists match the contact count only after pass 2 of init_csup_1 and before the clear below.
  if (nc <= 0 || static_cast<int32_t>(g_master_faces.size()) != nc) return;
  int64_t total = 0;
  for (const auto& faces : g_master_faces) total += static_cast<int64_t>(faces.size());
  auto grow = [](const char* name, int64_t have, int64_t want) {
    if (have < want) db_expand_long(name, 0, want - have, "i");
  };
  grow("ip_cont_ptr_mf", db_segment(ip_cont_ptr_mf).count, int64_t{nc} + 1);
  grow("ip_cont_mface", db_segment(ip_cont_mface).count, total);
  grow("ip_cont_neigh", db_segment(ip_cont_neigh).count, 4 * total);
  grow("ip_scratch_1", db_segment(ip_scratch_1).count, iglobal(w::face_count));
  auto ptr = db_segment(ip_cont_ptr_mf);
  auto mface = db_segment(ip_cont_mface);
  auto neigh = db_segment(ip_cont_neigh);
  int32_t j = 1;
  for (int32_t c = 1; c <= nc; ++c) {
    ptr(c) = j;
    for (const int32_t f : g_master_faces[static_cast<size_t>(c - 1)]) mface(j++) = f;
  }
  // The closing pointer lets the last contact's faces be read as ptr(c) up to ptr(c + 1) - 1, like
  // the others.
  ptr(nc + 1) = j;
  // Four neighbour entries per master face are zeroed, including those a segment held before
  // growing.
  for (int64_t k = 1; k <= 4 * total; ++k) neigh(k) = 0;
  g_master_faces.clear();
  init_contact_neighbours();
}

}  // namespace contact_detail
