// Mass damping of nodes and stiffness damping of solid and shell elements, per step.
#include <cmath>

#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/elements/shellt.h"
#include "solver/util/curve.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_history.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/run/timer.h"

namespace {

// Factors on the mass damping coefficient, picked in damping() by the node's kind less one. Kinds
// 4 and 5 have factor 0, so their nodes get no mass damping force.
constexpr double sf_ntype2[13] = {1.0, 1.0, 1.0, 0.0, 0.0, 13.648, 0.1, 0.2, 2.5, 0.052728, 0.31644, 1.8986, 11.389};
// Material points per element, indexed by solid family 1 to 9; entry 0 is a filler so that the
// family number can be the index. The damping stress, stress, strain increment and volume arrays
// are all strided by this count, so it must match their layout.
constexpr int32_t nip[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
constexpr db_slot<'s'> fam_damp_data[10] = DB_FAMILY_SLOTS('s', damp_data);
constexpr db_slot<'s'> fam_damp_stress[10] = DB_FAMILY_SLOTS('s', damp_stress);

// Decay u over the step and viscous factor c of a damping of viscosity eta and
// relaxation time tau (no relaxation when tau is 0).
struct DampRate {
  double u, c;
};
inline DampRate damp_rate(double eta, double tau, double dt) {
  // tau = 0 is split off to avoid dividing by zero, and gives the limit of the other branch: as
  // tau shrinks, u goes to 0 and c to eta / dt. With eta = 2 and tau = dt = 0.01, u is 0.368 and c
  // is 2 * 0.632 / 0.01 = 126.4, against 200 without relaxation. dt must not be zero.
  const double u = tau != 0.0 ? std::exp(-dt / tau) : 0.0;
  return {u, tau != 0.0 ? eta * (1.0 - u) / dt : eta / dt};
}

// One material point: its damping stress s decays and takes the viscous
// stress of the step's strain increment de (half the factor on the engineering
// shears), and is added to the point's stress st. Returns the work of the
// damping stress on the strain `work_strain` (the increment itself, or the
// increment as the element's forces weigh it).
inline double damp_point(float* s, const double* de, double* st, const DampRate& r, const double* work_strain) {
  double work = 0.0;
  for (int i = 0; i < 6; ++i) {
    // The new value is rounded to float before it is added to st, so undamp_points later subtracts
    // exactly the number that was added. Adding the unrounded double here would leave a small
    // remainder in the stress after each add and remove pair.
    s[i] = static_cast<float>(r.u * s[i] + (i < 3 ? r.c : 0.5 * r.c) * de[i]);
    st[i] += s[i];
    work += s[i] * work_strain[i];
  }
  return work;
}

// Takes the damping stresses of P points back out of their stresses.
inline void undamp_points(const float* s, double* st, int32_t P) {
  // Relies on s being unchanged since damp_point added it, so this must run before the next
  // damping update overwrites the stored damping stress.
  for (int64_t i = 0; i < 6 * int64_t{P}; ++i) st[i] -= s[i];
}

// With flag 1 the damping stress is advanced by one step and added to the element stress; with
// another flag the stored damping stress is taken out again. The two calls have to come in pairs,
// because a second add without a removal would leave the earlier damping stress inside the
// material stress.
void damping_stiff_element(int32_t f, int32_t flag) {
  const int32_t count = iglobal(f), P = nip[f];
  if (count <= 0) return;
  const float* data = seg::optional(fam_damp_data[f], 2 * int64_t{count});
  float* sd = seg::optional(fam_damp_stress[f], 6 * int64_t{P} * count);
  // A family without damping arrays is passed over here, before the other segments are asked for.
  if (data == nullptr || sd == nullptr) return;
  const seg::Materials m = seg::materials();
  const int32_t* pid = seg::need(seg::fam_pid[f], count);
  const int32_t* fail = seg::need(seg::fam_fail[f], count);
  double* stress = seg::need(seg::fam_stress[f], 6 * int64_t{P} * count);
  const double* deps = seg::need(seg::fam_deps[f], 6 * int64_t{P} * count);
  const double* volume = seg::need(seg::fam_volume[f], int64_t{P} * count);
  const double dt = rglobal(w::dt);
  for (int32_t e = 0; e < count; ++e) {
    // The same test guards adding and removing, so both treat the same elements as long as the
    // fail mark and part type stay as they were between the two calls.
    if (fail[e] == 1 || seg::part_type(m, pid[e]) == 4) continue;
    // Points of an element lie next to each other. For family 2 with 8 points, element e = 3
    // starts at point 24, and its six-component data at offset 144.
    const int64_t q0 = int64_t{P} * e;
    if (flag != 1) {
      undamp_points(sd + 6 * q0, stress + 6 * q0, P);
      continue;
    }
    const double eta = data[2 * e], tau = data[2 * e + 1];
    if (eta == 0.0) continue;
    const DampRate rate = damp_rate(eta, tau, dt);
    for (int32_t k = 0; k < P; ++k) {
      const double* de = deps + 6 * (q0 + k);
      // damp_point returns work per unit volume, so it is multiplied by the point's volume. The
      // sum runs on over the steps and is not reset here.
      rglobal(w::damping_energy) += damp_point(sd + 6 * (q0 + k), de, stress + 6 * (q0 + k), rate, de) * volume[q0 + k];
    }
  }
}

constexpr int32_t load_damping_keyword = 65;
constexpr db_slot<'r'> fam_stiffness_all[10] = DB_FAMILY_SLOTS('r', stiffness);

// Stiffness damping of the elements of one solid family whose corner nodes
// are all marked.
void init_damping_stiffness(int32_t f, const int32_t* marks, double eta, double tau, int32_t pass) {
  const int32_t count = iglobal(f);
  for (int32_t e = 1; e <= count; ++e) {
    int32_t corners[8] = {};
    element_corner_nodes(e, f, corners);
    const int32_t mat = element_mat_id(e, f);
    if (mat < 1) continue;
    // The material table holds 200 words per material and is addressed from 1, so material 3 has
    // its density at word 401.
    double rho = db_word(ip_mat_parm, 200 * (int64_t{mat} - 1) + 1);
    // For material type 29 the density comes from the element's history, replacing the table
    // value.
    if (element_mat_type(e, f) == 29) get_history_variable(e, f, 1, 1, rho);
    double* st = db_span(fam_stiffness_all[f], 6 * (int64_t{e} - 1) + 1, 6);
    const double g = st[0], k = st[1];
    // Written as a negated test so that a NaN modulus is rejected along with zero and negative
    // ones.
    if (!(g > 0.0 && k > 0.0)) continue;
    // Young's modulus from shear modulus g and bulk modulus k. For g = 80 and k = 160 it is 115200
    // / 560, about 205.7.
    const double young = 9.0 * g * k / (3.0 * k + g);
    if (young == 0.0) continue;
    bool all = true;
    // The loop stops at the first corner that is missing or unmarked, so an element on the border
    // of the marked region gets no damping. Corner numbers start at 1, and the test for that must
    // come before the lookup in marks.
    for (int c = 0; c < db_family_corners[f] && all; ++c) all = corners[c] >= 1 && marks[corners[c] - 1] == 1;
    if (!all) continue;
    // Raised before the pass test, so after pass 1 it already tells whether some element is
    // damped. The shell entry point damping_stiff_shells does nothing unless it is 1.
    iglobal(w::stiffness_damping) = 1;
    if (pass != 2) continue;
    float* data = db_span(fam_damp_data[f], 2 * (int64_t{e} - 1) + 1, 2);
    // Plain assignment: where several definitions cover an element, the last one decides eta and
    // tau.
    data[0] = static_cast<float>(eta);
    data[1] = static_cast<float>(tau);
    // The added term has the dimension of a length. With eta = 2, young = 200 and rho = 0.01 the
    // root is 2 and the term is 1.
    if (young * rho > 0.0) st[2] += eta / std::sqrt(2.0 * young * rho);
  }
}


// The shells: every material point (15 of a 3-node, 20 of a 4-node shell)
// carries its own damping stress, driven by its own strain increment, so the
// damping follows the membrane and the bending alike.
struct ShellDamping {
  // One description for both shell types, so the routines below can share their loops. The counts
  // set the strides of the arrays: nodes for the connectivity, points for the point data.
  int32_t family, count, points, nodes;
  db_slot<'i'> node, pid, fail;
  db_slot<'s'> data, sig;
  db_slot<'r'> stress, deps, volume, stiffness;
};
// Family 91 is the 3-node shell; any other number yields the 4-node one, so callers must pass 91
// or 92.
ShellDamping shell_damping(int32_t family) {
  if (family == 91)
    return {91, iglobal(w::shellt_count), 15, 3, ip_shellt_node, ip_shellt_pid, ip_shellt_fail, ip_shellt_damp_data,
            ip_shellt_damp_sig, ip_shellt_stress, ip_shellt_deps, ip_shellt_volume, ip_shellt_stiffness};
  return {92, iglobal(w::shellq_count), 20, 4, ip_shellq_node, ip_shellq_pid, ip_shellq_fail, ip_shellq_damp_data,
          ip_shellq_damp_sig, ip_shellq_stress, ip_shellq_deps, ip_shellq_volume, ip_shellq_stiffness};
}

// Shell counterpart of damping_stiff_element, with the same meaning of flag and the same need for
// paired calls. It differs in the strain used for the energy of the 3-node shell.
void damping_stiff_shell(int32_t family, int32_t flag) {
  const ShellDamping f = shell_damping(family);
  if (f.count <= 0) return;
  const int32_t P = f.points;
  const float* data = seg::optional(f.data, 2 * int64_t{f.count});
  float* sd = seg::optional(f.sig, 6 * int64_t{P} * f.count);
  if (data == nullptr || sd == nullptr) return;
  const seg::Materials m = seg::materials();
  const int32_t* pid = seg::need(f.pid, f.count);
  const int32_t* fail = seg::need(f.fail, f.count);
  double* stress = seg::need(f.stress, 6 * int64_t{P} * f.count);
  const double* deps = seg::need(f.deps, 6 * int64_t{P} * f.count);
  const double* volume = seg::need(f.volume, int64_t{P} * f.count);
  const double dt = rglobal(w::dt);
  for (int32_t e = 0; e < f.count; ++e) {
    if (fail[e] == 1 || seg::part_type(m, pid[e]) == 4) continue;
    const int64_t q0 = int64_t{P} * e;
    if (flag != 1) {
      undamp_points(sd + 6 * q0, stress + 6 * q0, P);
      continue;
    }
    const double eta = data[2 * e], tau = data[2 * e + 1];
    if (eta == 0.0) continue;
    const DampRate rate = damp_rate(eta, tau, dt);
    // The 3-node shell's forces take half its (doubled) point volumes for the
    // middle layer's strain and three halves for the departure from it (each
    // in-plane point stands for the whole element in the bending of its edge).
    double mid[6] = {0, 0, 0, 0, 0, 0};
    // The 15 points are five layers of three, so points 6, 7 and 8 counted from 0 are the middle
    // layer, and their mean is the membrane part of the strain increment.
    if (P == 15)
      for (int i = 0; i < 6; ++i) mid[i] = (deps[6 * (q0 + 6) + i] + deps[6 * (q0 + 7) + i] + deps[6 * (q0 + 8) + i]) / 3.0;
    for (int32_t k = 0; k < P; ++k) {
      const double* de = deps + 6 * (q0 + k);
      double weighed[6];
      // This weighed strain enters the energy sum alone; the damping stress is still driven by the
      // full increment de. When a point strains just like the middle layer, the bending part
      // vanishes and half the increment is left, which offsets the doubled point volume.
      for (int i = 0; i < 6; ++i) weighed[i] = P == 15 ? 0.5 * mid[i] + shellt_bending_energy_weight * (de[i] - mid[i]) : de[i];
      rglobal(w::damping_energy) += damp_point(sd + 6 * (q0 + k), de, stress + 6 * (q0 + k), rate, weighed) * volume[q0 + k];
    }
  }
}

// Stiffness damping of the shells of one family whose corner nodes are all marked.
void init_damping_stiffness_shell(int32_t family, const int32_t* marks, double eta, double tau, int32_t pass) {
  const ShellDamping f = shell_damping(family);
  if (f.count <= 0) return;
  const int32_t* node = seg::need(f.node, int64_t{f.nodes} * f.count);
  const int32_t* pid = seg::need(f.pid, f.count);
  const seg::Materials m = seg::materials();
  double* st_all = seg::need(f.stiffness, 6 * int64_t{f.count});
  for (int32_t e = 1; e <= f.count; ++e) {
    const int32_t part = pid[e - 1];
    // A shell whose part number lies outside the part table is left undamped; the check has to
    // precede the table lookup.
    if (part < 1 || part > iglobal(w::part_count) || m.part_matid == nullptr) continue;
    const int32_t mat = m.part_matid[part - 1];
    if (mat < 1) continue;
    double rho = db_word(ip_mat_parm, 200 * (int64_t{mat} - 1) + 1);
    if (element_mat_type(e, family) == 29) get_history_variable(e, family, 1, 1, rho);
    double* st = st_all + 6 * (int64_t{e} - 1);
    const double g = st[0], k = st[1];
    if (!(g > 0.0 && k > 0.0)) continue;
    const double young = 9.0 * g * k / (3.0 * k + g);
    if (young == 0.0) continue;
    bool all = true;
    for (int c = 0; c < f.nodes && all; ++c) {
      const int32_t nd = node[int64_t{f.nodes} * (e - 1) + c];
      all = nd >= 1 && marks[nd - 1] == 1;
    }
    if (!all) continue;
    iglobal(w::stiffness_damping) = 1;
    if (pass != 2) continue;
    // Asked for after the pass test, so pass 1 can run before the damping array has been
    // allocated.
    float* data = seg::need(f.data, 2 * int64_t{f.count}) + 2 * (int64_t{e} - 1);
    data[0] = static_cast<float>(eta);
    data[1] = static_cast<float>(tau);
    if (young * rho > 0.0) st[2] += eta / std::sqrt(2.0 * young * rho);
  }
}

}  // namespace

// Has to be called with pass 1 and then pass 2, with the pointer table kept in between. Pass 1
// counts the nodes that each definition damps and leaves running totals; pass 2 fills the node
// list from them and prints the definitions. Both return the length of the list in listed.
void init_damping(int32_t pass, int32_t& listed) {
  const int32_t defs = iglobal(w::damping_count);
  const init_mesh::Records rec(load_damping_keyword);
  const int64_t n = iglobal(w::node_count);
  int32_t total = 0;
  for (int32_t i = 1; i <= defs; ++i) {
    int32_t type = rec.i(i, 1), id = rec.i(i, 2);
    const int32_t curve = rec.i(i, 3), geo = rec.i(i, 4);
    const double eta = rec.r(i, 1), tau = rec.r(i, 2), scale = rec.r(i, 3);
    std::string title;
    int32_t has_title = 0;
    korvane::set_title(init_mesh::record_title(rec.text(i, 80), 80), title, has_title, 80);
    const int32_t line = 1 + has_title;
    korvane::error_code(load_damping_keyword, i, line, 3);
    const int32_t internal = curve != 0 ? curve_u2i(curve, load_damping_keyword) : 0;
    // Zero stands for no mass damping curve, and damping() skips such a definition. Both tables
    // use ten words per definition.
    db_word(ip_damp_idata, 10 * (int64_t{i} - 1) + 1) = internal;
    db_word(ip_damp_rdata, 10 * (int64_t{i} - 1) + 1) = scale;
    // Type 100 is rewritten before the printout and the marking, so both work with type 7 and ID
    // -100.
    if (type == 100) {
      type = 7;
      id = -100;
    }
    if (pass == 2) {
      if (i == 1) {
        korvane::write_iinfo("[ DAMPING ]", 0, 11, 0);
        korvane::write_blank();
      }
      char entity[20];
      get_entity_type(type, entity);
      korvane::write_iinfo("  DAMPING ID                  ", i, 30, 1);
      korvane::write_cinfo("  TITLE                       ", title, 30, 80);
      korvane::write_cinfo("  Entity type                 ", std::string_view(entity, 20), 30, 20);
      korvane::write_iinfo("  Entity ID                   ", id, 30, 1);
      korvane::write_iinfo("  Mass damping curve ID       ", curve, 30, 1);
      korvane::write_rinfo("  Stiffness damping parameter ", eta, 30);
      korvane::write_rinfo("  Stiffness decay parameter   ", tau, 30);
      korvane::write_rinfo("  Damping scale factor        ", scale, 30);
      korvane::write_iinfo("  Geometry ID                 ", geo, 30, 1);
      korvane::write_blank();
    }
    int32_t* marks = seg::need(ip_scratch_1, n);
    // The scratch marks are shared by all definitions and must be cleared for each, or nodes of
    // the previous one would be damped too. For types -7 and -9 they stay zero, so no node or
    // element is selected below.
    for (int64_t k = 0; k < n; ++k) marks[k] = 0;
    if (type != -7 && type != -9 && n > 0) {
      // An undefined entity is named at its id, an undefined geometry at its field.
      korvane::error_code(load_damping_keyword, i, line, 2);
      mark_nodes_in_set(type, id, marks, load_damping_keyword);
      if (geo != 0) {
        int gid = geo, kind = 0;
        double record[100] = {};
        korvane::error_code(load_damping_keyword, i, line, 7);
        get_geo_data(gid, kind, record, load_damping_keyword);
        // Fetched again after get_geo_data, so the loop does not depend on the scratch segment
        // staying in place during that call.
        marks = seg::need(ip_scratch_1, n);
        const double* x = seg::need(ip_node_coord, 3 * n);
        for (int64_t k = 0; k < n; ++k) {
          // Nodes outside the entity are not tested, so the geometry can narrow the selection but
          // never widen it.
          if (marks[k] != 1) continue;
          int inside = 0;
          geometry_inside(x + 3 * k, record, kind, inside, 0.0);
          marks[k] = inside;
        }
      }
    }
    if (curve != 0) {
      int32_t marked = 0;
      for (int64_t k = 0; k < n; ++k) marked += marks[k] == 1;
      if (pass == 1) {
        total += marked;
      } else {
        // A reference into the pointer table: filling the list from its end moves the pointer down
        // to the definition's start. With 3 and 2 nodes, pass 1 leaves 3, 5, 5. Filling turns
        // these into 0, 3, 5, and the final shift into 1, 4, 6. The nodes of a definition end up
        // in descending order.
        int32_t& pos = db_word(ip_damp_ptr, i);
        int32_t* list = seg::need(ip_damp_list, pos);
        for (int64_t k = 0; k < n; ++k)
          if (marks[k] == 1) list[pos-- - 1] = static_cast<int32_t>(k + 1);
      }
    }
    // Stored for definitions without a curve as well; their total equals the previous one, which
    // makes their range in the list empty.
    if (pass == 1) db_word(ip_damp_ptr, i) = total;
    if (type == -7 || (type == -9 && iglobal(w::pdomain_count) != 0)) {
      const int32_t subs = iglobal(w::pdomain_subdomains);
      const int32_t* table = seg::optional(ip_pdomain_ipart, 10 * int64_t{subs});
      int32_t first = 0, last = 0;
      // Word 0 of a row is its ID and word 2 its number of points, and the points of successive
      // rows are numbered on. With rows of 100 and 50 points, a match on the second gives first =
      // 101 and last = 150.
      for (int32_t d = 0, before = 0; table != nullptr && d < subs; before += table[10 * d + 2], ++d)
        if (table[10 * d] == id) {
          first = before + 1;
          last = before + table[10 * d + 2];
          break;
        }
      if (last < 1) korvane::error1(load_damping_keyword, i, line, 2, 271, 1, id, 0, 0);
      int32_t* pd = seg::optional(ip_pdomain_damp, last);
      const float* pc = seg::optional(ip_pdomain_coord, 4 * int64_t{last});
      int kind = 0;
      double record[100] = {};
      if (geo != 0) {
        int gid = geo;
        korvane::error_code(load_damping_keyword, i, line, 7);
        get_geo_data(gid, kind, record, load_damping_keyword);
      }
      for (int32_t q = first; pd != nullptr && q <= last; ++q) {
        // Without a geometry, or without point coordinates, every point of the range is taken.
        int inside = 1;
        if (geo != 0 && pc != nullptr) {
          const double point[3] = {pc[4 * (q - 1)], pc[4 * (q - 1) + 1], pc[4 * (q - 1) + 2]};
          inside = 0;
          geometry_inside(point, record, kind, inside, 0.0);
        }
        if (inside == 1) {
          // Points carry the number of their definition, so a later definition replaces an earlier
          // one on a shared point.
          pd[q - 1] = i;
          iglobal(w::particle_damping) = 1;
        }
      }
    }
    if (eta != 0.0) {
      // These are the marks left after the geometry cut, so stiffness damping covers the same
      // region as mass damping. It does not need a curve.
      const int32_t* m = seg::need(ip_scratch_1, n);
      for (int32_t f = 1; f <= 9; ++f) init_damping_stiffness(f, m, eta, tau, pass);
      init_damping_stiffness_shell(91, m, eta, tau, pass);
      init_damping_stiffness_shell(92, m, eta, tau, pass);
    }
  }
  if (pass == 1) {
    // The extra entry closes the range of the last definition. It is not moved while pass 2 fills
    // the list, so it still holds the full length afterwards.
    if (defs >= 1) db_word(ip_damp_ptr, int64_t{defs} + 1) = db_word(ip_damp_ptr, defs);
    listed = total;
  } else {
    // After filling, each entry is the number of list places before its range; adding 1 makes it
    // the 1-based position of the first node, as damping() reads it.
    for (int32_t i = 1; i <= defs + 1; ++i) db_word(ip_damp_ptr, i) += 1;
    listed = defs >= 1 ? db_word(ip_damp_ptr, int64_t{defs} + 1) - 1 : 0;
  }
}

// Subtracts a force proportional to mass and velocity from the nodal forces of the listed nodes. A
// node listed by several definitions receives the sum of their forces.
void damping() {
  const int32_t defs = iglobal(w::damping_count);
  if (defs <= 0 || rglobal(w::time) == rglobal(w::start_time)) return;
  const int64_t n = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_damp_idata, 10 * int64_t{defs});
  const double* rdata = seg::need(ip_damp_rdata, 10 * int64_t{defs});
  const int32_t* ptr = seg::need(ip_damp_ptr, int64_t{defs} + 1);
  const int32_t* list = db_segment(ip_damp_list).ptr;
  const double* mass = seg::need(ip_node_mass, n);
  const double* add = seg::optional(ip_node_addmass, n);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const int32_t* kind = seg::optional(ip_node_type2, n);
  double* df = seg::need(ip_node_dforce, 3 * n);
  const int32_t* icon1 = seg::need(ip_icon1, n + 1);
  const int32_t* icon2 = db_segment(ip_icon2).ptr;
  const double* rcon2 = db_segment(ip_rcon2).ptr;
  for (int32_t i = 0; i < defs; ++i) {
    if (ptr[i + 1] <= ptr[i] || idata[10 * i] == 0) continue;
    double alpha = 0.0;
    load_curve(idata[10 * i], rglobal(w::time), alpha);
    const double s = rdata[10 * i];
    // The scale applies only while elastic energy less external work is rising. If it goes from 5
    // - 8 = -3 to 6 - 8 = -2, alpha is multiplied by s. A scale of 0 means no scaling, not zero
    // damping.
    if (s != 0.0 && (rglobal(w::elastic_energy_old) - rglobal(w::external_work_old)) < (rglobal(w::elastic_energy_now) - rglobal(w::external_work_now))) alpha *= s;
    for (int32_t j = ptr[i]; j < ptr[i + 1]; ++j) {
      const int32_t node = list[j - 1];
      double vbar[3] = {0, 0, 0};
      // The damped velocity is a weighted sum over the nodes in this node's row of the connection
      // table. Rows and node numbers count from 1, and a node with an empty row gets no force.
      for (int32_t k = icon1[node - 1]; k < icon1[node]; ++k)
        for (int d = 0; d < 3; ++d) vbar[d] += rcon2[k - 1] * v[3 * (int64_t{icon2[k - 1]} - 1) + d];
      const int32_t t = kind ? kind[node - 1] : 1;
      // Kinds outside 1 to 13, and nodes without a kind array, use the first factor, 1. With mass
      // 2, added mass 0.5, alpha 10 and kind 7 (factor 0.1), c is 2.5.
      const double c = (mass[node - 1] + (add ? add[node - 1] : 0.0)) * alpha * sf_ntype2[(t >= 1 && t <= 13) ? t - 1 : 0];
      for (int d = 0; d < 3; ++d) df[3 * (int64_t{node} - 1) + d] -= c * vbar[d];
    }
  }
}

// At the start time neither adding nor removing is done, so the pair stays balanced there.
// Families without damping arrays drop out inside damping_stiff_element.
void damping_stiff(int32_t flag) {
  if (rglobal(w::time) == rglobal(w::start_time)) return;
  timer_start_(5);
  for (int32_t f = 1; f <= 9; ++f) damping_stiff_element(f, flag);
  timer_stop_(5);
}

void damping_stiff_shells(int32_t flag) {
  // Returning before the timer starts keeps its start and stop calls matched.
  if (iglobal(w::stiffness_damping) != 1 || rglobal(w::time) == rglobal(w::start_time)) return;
  timer_start_(5);
  damping_stiff_shell(91, flag);
  damping_stiff_shell(92, flag);
  timer_stop_(5);
}

// Stores the decay over the step, exp(-dt / tau), in the fourth stiffness word of each element
// that has a relaxation time. It equals u of damp_rate for the same dt, so it has to be renewed
// whenever dt changes. With dt = 0.001 and tau = 0.01 it is about 0.905.
void damping_stiff_2() {
  const double dt = rglobal(w::dt);
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f);
    if (count <= 0) continue;
    const float* data = seg::optional(fam_damp_data[f], 2 * int64_t{count});
    double* stiff = seg::optional(seg::fam_stiffness[f], 6 * int64_t{count});
    if (data == nullptr || stiff == nullptr) continue;
    // Elements with tau = 0 are left out, which avoids the division by zero and keeps whatever the
    // word held before.
    for (int32_t e = 0; e < count; ++e)
      if (data[2 * e + 1] != 0.0f) stiff[6 * e + 3] = std::exp(-dt / data[2 * e + 1]);
  }
  for (int32_t family : {91, 92}) {
    const ShellDamping f = shell_damping(family);
    if (f.count <= 0) continue;
    const float* data = seg::optional(f.data, 2 * int64_t{f.count});
    double* stiff = seg::optional(f.stiffness, 6 * int64_t{f.count});
    if (data == nullptr || stiff == nullptr) continue;
    // Same rule as for the solids, using the shells' own damping and stiffness arrays.
    for (int32_t e = 0; e < f.count; ++e)
      if (data[2 * e + 1] != 0.0f) stiff[6 * e + 3] = std::exp(-dt / data[2 * e + 1]);
  }
}
