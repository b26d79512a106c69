/*
 * Turns a small model described in C++ into a fully set-up mesh in the global store. Model
 * collects the records, write appends them to the keyword segments and sets the count words, and
 * run_setup calls the set-up routines in order, sizing each group of segments from the counts that
 * earlier calls left in iglobal. All results stay in the store, where owners and exterior_faces
 * read them. Because the records are appended while the counts are overwritten, the store must be
 * started and empty before each run_setup.
 */
#pragma once
// Small models written into the keyword store as the deck reader stores
// them, and the set-up calls of the pre-processing driver for the node,
// element, face, mass and velocity stages, with the segment sizing between
// the calls.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/element_tables.h"
#include "solver/store/globals.h"
#include "solver/topology/init_edge_face.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_node.h"
#include "solver/topology/init_solid.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/set_definitions.h"

namespace mesh_setup {

using namespace init_mesh;

// Plain lists in input order, with ids as a user would number them. Nothing is checked here: a
// part, material or node id that does not exist goes into the store as given.
struct Model {
  struct Node {
    int id;
    double x, y, z, bc;
  };
  struct Part {
    std::vector<int> ids;
    int mid = 0, eos = 0;
    // Must keep exactly eight values, since write stores the parts with a real width of 8 and a
    // different length would shift the values of the parts behind it.
    std::vector<double> reals = std::vector<double>(8, 0.0);
    std::string title;
  };
  struct Material {
    int id, type;
    double density;
  };
  std::vector<Node> nodes;
  // Indexed by family 1 to 9; entry 0 stays empty. Each card must have 2 + card_slots[family]
  // integers, the width that write declares for it.
  std::vector<std::vector<int>> cards[10];  // per family: id, part, node ids
  std::vector<std::array<int, 6>> shells;
  std::vector<Part> parts;
  std::vector<Material> materials;
  std::vector<std::array<int, 4>> p_order;  // entity type, id, order, geometry
  struct Velocity {
    std::array<int, 5> ints;
    std::array<double, 12> reals;
  };
  std::vector<Velocity> velocities;

  // The returned reference lets a test fill in reals, eos or title. It points into the parts
  // vector, so the next call may invalidate it; finish one part before adding another.
  Part& part(std::vector<int> ids, int mid) {
    parts.push_back({});
    parts.back().ids = std::move(ids);
    parts.back().mid = mid;
    return parts.back();
  }
  void node(int id, double x, double y, double z, double bc = 0) { nodes.push_back({id, x, y, z, bc}); }
  void element(int family, int id, int part, std::vector<int> n) {
    std::vector<int> c{id, part};
    c.insert(c.end(), n.begin(), n.end());
    // A prism given with six nodes makes a card of 2 + 6 = 8 integers; two zeros bring it to the
    // ten slots of this family.
    if (family == 7) c.resize(10, 0);
    cards[family].push_back(c);
  }
};

inline void put_i(int k, const std::vector<int32_t>& v) {
  // An empty list adds nothing, so families without elements need no special case in write.
  if (!v.empty()) db_append(ip_ikey, k, v.data(), static_cast<int32_t>(v.size()));
}
inline void put_r(db_slot<'r'> seg, int k, const std::vector<double>& v) {
  if (!v.empty()) db_append(seg, k, v.data(), static_cast<int32_t>(v.size()));
}

// Stores all records of keyword k at once: iw integers, rw reals and cw characters per record,
// with the widths in pointer columns 2, 3 and 5. A width of 0 means no such data, or records of
// varying length as for the parts. Widths and count are set even when there are no records, so a
// keyword reads as empty.
inline void store_records(int k, int iw, int rw, int cw, int count, const std::vector<int32_t>& iv,
                          const std::vector<double>& rv, const std::string& cv = {}) {
  ip_pointer(k, 2) = iw;
  ip_pointer(k, 3) = rw;
  ip_pointer(k, 5) = cw;
  ip_pointer_count(k) = count;
  put_i(k, iv);
  put_r(ip_rkey, k, rv);
  if (!cv.empty()) db_append(ip_ckey, k, cv.data(), static_cast<int32_t>(cv.size()));
}

// Cuts or blank-fills the text to exactly n characters, because text records have no separator and
// are found by their width alone. An empty string gives n blanks.
inline std::string padded(const std::string& s, size_t n) {
  std::string t = s.substr(0, std::min(s.size(), n));
  t.resize(n, ' ');
  return t;
}

// Writes the model into the keyword store and the material tables.
inline void write(const Model& m) {
  std::vector<int32_t> iv;
  std::vector<double> rv;
  for (const auto& n : m.nodes) {
    iv.push_back(n.id);
    rv.insert(rv.end(), {n.x, n.y, n.z, n.bc, 0.0});
  }
  store_records(kw_node, 1, 5, 0, static_cast<int>(m.nodes.size()), iv, rv);
  for (int f = 1; f <= 9; ++f) {
    iv.clear();
    for (const auto& c : m.cards[f]) iv.insert(iv.end(), c.begin(), c.end());
    store_records(card_id[f], 2 + card_slots[f], 0, 0, static_cast<int>(m.cards[f].size()), iv, {});
    // Global words 1 to 9 hold the element counts of the families. The sizing in size_fam and
    // run_setup reads them, so write has to come first.
    iglobal(f) = static_cast<int>(m.cards[f].size());
  }
  iv.clear();
  for (const auto& s : m.shells) iv.insert(iv.end(), s.begin(), s.end());
  store_records(kw_element_shell, 6, 0, 0, static_cast<int>(m.shells.size()), iv, {});
  iglobal(w::shell_count) = static_cast<int>(m.shells.size());
  iv.clear();
  rv.clear();
  std::string titles;
  for (const auto& p : m.parts) {
    // The number of ids comes first because parts differ in length. A part with ids {1, 2}, mid 3
    // and no eos becomes 2, 1, 2, 3, 0, 0.
    iv.push_back(static_cast<int>(p.ids.size()));
    iv.insert(iv.end(), p.ids.begin(), p.ids.end());
    iv.insert(iv.end(), {p.mid, p.eos, 0});
    rv.insert(rv.end(), p.reals.begin(), p.reals.end());
    titles += padded(p.title, 160);
  }
  store_records(kw_part, 0, 8, 160, static_cast<int>(m.parts.size()), iv, rv, titles);
  iv.clear();
  titles.clear();
  for (const auto& c : m.p_order) {
    iv.insert(iv.end(), c.begin(), c.end());
    titles += padded("", 80);
  }
  store_records(kw_change_p_order, 4, 0, 80, static_cast<int>(m.p_order.size()), iv, {}, titles);
  iv.clear();
  rv.clear();
  titles.clear();
  for (const auto& v : m.velocities) {
    iv.insert(iv.end(), v.ints.begin(), v.ints.end());
    rv.insert(rv.end(), v.reals.begin(), v.reals.end());
    titles += padded("", 160);
  }
  store_records(kw_initial_velocity, 5, 12, 160, static_cast<int>(m.velocities.size()), iv, rv, titles);
  // One zero for each real of the velocity records, so that both segments have the same layout.
  put_r(ip_rfcn, kw_initial_velocity, std::vector<double>(rv.size(), 0.0));
  const int nm = static_cast<int>(m.materials.size());
  iglobal(w::material_count) = nm;
  // One entry more than there are materials, so the segments are not empty for a model without
  // any.
  size_segment(ip_mat_i2u, nm + 1);
  size_segment(ip_mat_type, nm + 1);
  size_segment(ip_mat_parm, 200 * (nm + 1));
  for (int k = 0; k < nm; ++k) {
    db_segment(ip_mat_i2u)(k + 1) = m.materials[static_cast<size_t>(k)].id;
    db_segment(ip_mat_type)(k + 1) = m.materials[static_cast<size_t>(k)].type;
    // Each material has a block of 200 reals with the density first, so the second material's
    // density is at 201. Segments count from 1, the vector from 0.
    db_segment(ip_mat_parm)(200 * k + 1) = m.materials[static_cast<size_t>(k)].density;
  }
}

template <char H> inline void size_fam(const db_slot<H> (&slots)[10], int per) {
  // The product is formed in 64 bits, so a large count times per cannot overflow an int. Slot 0 is
  // a placeholder and is skipped.
  for (int f = 1; f <= 9; ++f) size_segment(slots[f], int64_t{iglobal(f)} * per);
}

// Element volume of solid element e of family f from its corner nodes
// (straight-sided elements), split evenly over its integration points.
inline double corner_volume(int e, int f) {
  int32_t n[8];
  element_corner_nodes(e, f, n);
  const auto x = db_segment(ip_node_coord);
  // Coordinates lie three per node and count from 1, so node 1 has entries 1 to 3 and node 2
  // entries 4 to 6.
  auto P = [&](int k) { return std::array<double, 3>{x(3 * n[k] - 2), x(3 * n[k] - 1), x(3 * n[k])}; };
  auto tet = [&](int a, int b, int c, int d) {
    const auto A = P(a), B = P(b), C = P(c), D = P(d);
    double u[3], v[3], w[3];
    for (int i = 0; i < 3; ++i) u[i] = B[i] - A[i], v[i] = C[i] - A[i], w[i] = D[i] - A[i];
    // One sixth of the triple product of the edges from a. It is positive when d lies on the side
    // that a, b, c turn about counterclockwise, so an element with inverted node order gives a
    // negative volume.
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
  };
  if (element_tables::is_tet(f)) return tet(0, 1, 2, 3);
  if (element_tables::is_hex(f))  // six tetrahedra around the 1-7 diagonal
    return tet(0, 1, 2, 6) + tet(0, 2, 3, 6) + tet(0, 3, 7, 6) + tet(0, 7, 4, 6) + tet(0, 4, 5, 6) + tet(0, 5, 1, 6);
  // prism: base 1-4, ridge 5 over 1-2 and 6 over 3-4
  return tet(0, 1, 2, 4) + tet(0, 2, 3, 4) + tet(2, 3, 4, 5);
}

// The stages build on each other: velocities has an effect only together with masses, because
// run_setup returns before the velocity stage when masses is off.
struct Options {
  bool masses = true;
  bool velocities = false;
};

// The driver's order of calls for the node, element, face, mass and
// velocity stages.
inline void run_setup(const Model& m, Options opt = {}) {
  constexpr db_slot<'i'> fam_i2u[10] = DB_FAMILY_SLOTS('i', i2u);
  constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
  constexpr db_slot<'i'> fam_pid[10] = DB_FAMILY_SLOTS('i', pid);
  constexpr db_slot<'i'> fam_fail[10] = DB_FAMILY_SLOTS('i', fail);
  constexpr db_slot<'i'> fam_face[10] = DB_FAMILY_SLOTS('i', face);
  constexpr db_slot<'i'> fam_edge[10] = DB_FAMILY_SLOTS('i', edge);
  constexpr db_slot<'l'> fam_lochis[10] = DB_FAMILY_SLOTS('l', lochis);
  constexpr db_slot<'r'> fam_mass[10] = DB_FAMILY_SLOTS('r', mass);
  constexpr db_slot<'r'> fam_mscale[10] = DB_FAMILY_SLOTS('r', mscale);
  constexpr db_slot<'r'> fam_volume[10] = DB_FAMILY_SLOTS('r', volume);
  using element_tables::num_element_node;
  write(m);
  init_element_1();
  count_parts();
  // At least 1, so the part segments have room even for a model without parts.
  const int np = std::max(iglobal(w::part_count), 1);
  size_segment(ip_part_i2u, np);
  size_segment(ip_part_matid, np);
  init_part_i2u();
  size_segment(ip_part_eosid, np);
  size_segment(ip_part_rdata, 1000 * np);
  size_segment(ip_part_title, 160 * np);
  init_part_info();
  iglobal(w::node_count) = static_cast<int>(m.nodes.size());
  init_node_transform();
  init_node_1();
  int nn = iglobal(w::node_count);
  // Tables looked up by user id need room up to the largest id, not the node count: nodes 1 and
  // 500 need 500 entries there but two in the tables by internal number.
  const int L = iglobal(w::largest_node_id);
  size_segment(ip_node_i2u, nn);
  size_segment(ip_node_bc, nn);
  size_segment(ip_node_u2i, L);
  size_segment(ip_node_u2k, L);
  size_segment(ip_node_coord, 3 * nn);
  init_node_2();
  size_segment(ip_node_ccon1, nn + 1);
  // Counts each corner of each element once, a shell always with four, which gives the total
  // number of node uses. ip_node_ccon2 has two integers per use.
  int uses = 4 * iglobal(w::shell_count);
  for (int f = 1; f <= 9; ++f) uses += iglobal(f) * element_tables::num_corner_nodes[f];
  size_segment(ip_node_ccon2, 2 * uses);
  init_solid_1();
  init_shell_1();
  const int E = iglobal(w::largest_element_id);
  size_segment(ip_element_u2i, 3 * E);
  size_segment(ip_element_u2k, 2 * E);
  init_solid_2();
  init_shell_2();
  if (!m.p_order.empty()) init_solid_3();
  init_solid_4();
  size_fam(fam_i2u, 1);
  // Node lists have room for all nodes of an element, edge and inner ones of higher order
  // included, unlike the corner count used for the connection list above.
  for (int f = 1; f <= 9; ++f) size_segment(fam_node[f], int64_t{iglobal(f)} * num_element_node[f]);
  size_fam(fam_pid, 1);
  size_fam(fam_lochis, 1);
  size_fam(fam_fail, 1);
  int32_t largest_part = 0;
  init_solid_5(largest_part);
  const int ns = iglobal(w::shell_count);
  size_segment(ip_shell_i2u, ns);
  size_segment(ip_shell_node, 4 * ns);
  size_segment(ip_shell_pid, ns);
  init_shell_3();
  if (ns > 0) {
    // Mode 1 yields the numbers of triangles and quadrilaterals; mode 2 fills the lists, which
    // must have been sized by then.
    init_shell_type_list(1);
    const int t = iglobal(w::shellt_count), q = iglobal(w::shellq_count);
    size_segment(ip_shellt_to_shell, t);
    size_segment(ip_shellq_to_shell, q);
    size_segment(ip_shell_to_shellt, ns);
    size_segment(ip_shell_to_shellq, ns);
    size_segment(ip_shellt_node, 3 * t);
    size_segment(ip_shellq_node, 4 * q);
    size_segment(ip_shellt_pid, t);
    size_segment(ip_shellq_pid, q);
    size_segment(ip_shellt_mass, t);
    size_segment(ip_shellq_mass, q);
    init_shell_type_list(2);
  }
  size_segment(ip_part_eptr, np + 1);
  int total = ns;
  for (int f = 1; f <= 9; ++f) total += iglobal(f);
  size_segment(ip_part_elist, 2 * std::max(total, 1));
  init_part_element_list();
  // Faces and edges.
  int F = ns, Ed = 4 * ns;
  // F and Ed are upper bounds, as if no two elements shared a face or edge. Two hexahedra side by
  // side reserve 12 faces but have 11. Once init_face_1 has found the real counts, the main tables
  // are cut to them.
  for (int f = 1; f <= 9; ++f) {
    F += iglobal(f) * element_tables::num_element_face[f];
    Ed += iglobal(f) * element_tables::num_element_edge[f];
  }
  size_segment(ip_face_1, 6 * F);
  size_segment(ip_face_2, F + 1);
  size_segment(ip_face_3, 4 * F);
  size_segment(ip_face_7, 2 * F);
  size_segment(ip_edge_1, 6 * Ed);
  size_segment(ip_edge_2, Ed + 1);
  size_segment(ip_edge_3, 4 * Ed);
  const int extra = init_face_1();
  const int nf = iglobal(w::face_count), ne = iglobal(w::edge_count);
  size_segment(ip_face_1, 6 * nf);
  size_segment(ip_face_2, nf + 1);
  size_segment(ip_edge_1, 6 * ne);
  size_segment(ip_edge_2, ne + 1);
  // Kept because the face stage may append nodes. Comparing with the count afterwards gives the
  // number added, and the later node calls use n0 to tell the first nodes from the new ones.
  const int n0 = iglobal(w::node_count);
  size_segment(ip_face_4, nf + 1);
  size_segment(ip_face_5, extra);
  size_segment(ip_face_6, 4 * nf);
  size_segment(ip_face_neigh, 4 * nf);
  for (int f = 1; f <= 9; ++f) {
    size_segment(fam_face[f], int64_t{iglobal(f)} * element_tables::num_element_face[f]);
    size_segment(fam_edge[f], int64_t{iglobal(f)} * element_tables::num_element_edge[f]);
  }
  size_segment(ip_shell_face, ns);
  size_segment(ip_shell_edge, 4 * ns);
  init_face_2();
  check_for_bad_elements();
  nn = iglobal(w::node_count);
  const int added = nn - n0;
  size_segment(ip_node_i2u, nn);
  size_segment(ip_node_bc, nn);
  // Each added node may get an id above the largest so far, so the tables by id grow by the number
  // of added nodes.
  size_segment(ip_node_u2i, iglobal(w::largest_node_id) + added);
  size_segment(ip_node_u2k, iglobal(w::largest_node_id) + added);
  size_segment(ip_node_coord, 3 * nn);
  size_segment(ip_node_ini_coord, 3 * nn);
  size_segment(ip_node_type, nn);
  size_segment(ip_node_type2, nn);
  init_node_3(n0);
  init_node_4();
  adjust_internal_nodes(n0);
  if (!opt.masses) return;
  // Element volumes and face areas as the element formulations and the time
  // step set-up leave them.
  for (int f = 1; f <= 9; ++f) {
    const int g = element_nip(f);
    size_segment(fam_volume[f], int64_t{iglobal(f)} * g);
    size_fam(fam_mass, 1);
    size_segment(fam_mscale[f], 2 * int64_t{iglobal(f)});
    for (int e = 1; e <= iglobal(f); ++e) {
      const double V = corner_volume(e, f);
      // Points of one element lie together: with g = 8, element 2 starts at (2 - 1) * 8 + 1 = 9.
      // Each point gets an equal share, so the shares add up to V.
      for (int q = 1; q <= g; ++q) db_segment(fam_volume[f])((e - 1) * g + q) = V / g;
    }
  }
  size_segment(ip_face_area, nf);
  for (int k = 1; k <= nf; ++k) {
    const auto x = db_segment(ip_node_coord);
    const auto f1 = db_segment(ip_face_1);
    // A fourth node of 0 marks a triangle, and c3 then stands in for it. Half the cross product of
    // the diagonals is the area in both cases: a unit square has (1,1,0) and (-1,1,0), whose
    // product has length 2, giving 1.
    const int c1 = f1(6 * k - 5), c2 = f1(6 * k - 4), c3 = f1(6 * k - 3), c4 = f1(6 * k - 2) != 0 ? f1(6 * k - 2) : c3;
    double a[3], b[3];
    for (int d = 0; d < 3; ++d) a[d] = x(3 * c3 - 2 + d) - x(3 * c1 - 2 + d), b[d] = x(3 * c4 - 2 + d) - x(3 * c2 - 2 + d);
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    db_segment(ip_face_area)(k) = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  size_segment(ip_node_mass, nn);
  size_segment(ip_node_rad, nn);
  size_segment(ip_shell_volume, ns);
  size_segment(ip_shell_mass, ns);
  // Volumes and face areas have to be in place before this call, since no element formulation runs
  // here to provide them.
  init_node_mass();
  if (!opt.velocities) return;
  size_segment(ip_node_velo, 3 * nn);
  size_segment(ip_node_vabs, nn);
  size_segment(ip_scratch_1, nn);
  init_velocity(1);
}

// A block of nx x ny x nz unit hexahedra; node (i, j, k) has id
// 1 + i + (nx+1) j + (nx+1)(ny+1) k, element ids from 1, part 1.
inline void hex_block(Model& m, int nx, int ny, int nz, int part = 1, int family = 2) {
  // With nx = 2 and ny = 1 a layer has 3 * 2 = 6 nodes, so node (0, 0, 1) has id 7. Ids start at 1
  // on every call, so a second block in the same model would repeat them. The caller adds the part
  // itself.
  auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * j + (nx + 1) * (ny + 1) * k; };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) m.node(id(i, j, k), i, j, k);
  // Corners run round the lower face and then in the same sense round the upper one, the order for
  // which corner_volume is positive: six tetrahedra of 1/6 make 1 for each cube.
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        m.element(family, ++e, part,
                  {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                   id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)});
}

// ip_face_2 holds running start positions, one more than there are faces, so the difference also
// works for the last face. Starts 1, 2, 4 mean one owner for face 1 and two for face 2.
inline int owners(int face) { return db_segment(ip_face_2)(face + 1) - db_segment(ip_face_2)(face); }
// A face with a single owner lies on the outside. A 2 x 1 x 1 block has 11 faces, one of them
// shared, so the result is 10.
inline int exterior_faces() {
  int n = 0;
  for (int k = 1; k <= iglobal(w::face_count); ++k) n += owners(k) == 1;
  return n;
}

} // namespace mesh_setup
