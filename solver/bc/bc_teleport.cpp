// *BC_TELEPORT: when its trigger switches on, a command rotates and displaces
// the nodes of its parts rigidly in a coordinate system, sets or raises their
// velocities and refreshes the contact data so that the jump is not taken for
// motion or penetration.
#include "solver/bc/bc_teleport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"
#include "gpu/include/gpu/gpu_entry.h"

namespace {

// Keeps each teleport command in a block of 100 integer and 100 real words, fires it when its
// trigger goes from off to on, and moves nodes, rigid bodies and energy totals together.
// init_teleport fills the blocks from the input and must run first, since the step code reads
// nothing else about a command. bc_teleport tests the triggers each step and calls fire for the
// commands that switch on. fire builds one RigidMap and applies it to the bodies and then to the
// marked nodes. The contact and face data are refreshed once, after the last command of the step
// has moved its nodes.
constexpr int32_t kw = bc_teleport_keyword;
constexpr int32_t et_part = 6, et_part_set = 7, et_all = 100;
// The list occupies words 21 to 99 of the integer block, so word 100 stays zero and ends even a
// full list when fire reads it.
constexpr int32_t max_parts = 79;
const char* const value_label[9] = {"x-displacement", "y-displacement", "z-displacement",
                                    "x-rotation",     "y-rotation",     "z-rotation",
                                    "x-velocity",     "y-velocity",     "z-velocity"};

// Pads to 30 columns but never cuts: "x-displacement (function ID)" with its two leading blanks is
// exactly 30 long, so a longer label would shift the value column.
std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

// Point map p -> o + E (R E^T (p - o) + d).
struct RigidMap {
  // The defaults for o and E mean the global system. R starts as all zeros, not as the identity,
  // so it must be filled before apply is called, or every point would collapse onto one.
  double o[3] = {0, 0, 0}, E[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, R[3][3] = {}, d[3] = {};
  void apply(double* p) const {
    double l[3], r[3];
    // The columns of E are the axes of the system, so this is E^T (p - o), the local components of
    // the point.
    for (int i = 0; i < 3; ++i) l[i] = E[0][i] * (p[0] - o[0]) + E[1][i] * (p[1] - o[1]) + E[2][i] * (p[2] - o[2]);
    // The rotation acts before the displacement, and d is measured along the unrotated local axes.
    for (int i = 0; i < 3; ++i) r[i] = R[i][0] * l[0] + R[i][1] * l[1] + R[i][2] * l[2] + d[i];
    for (int i = 0; i < 3; ++i) p[i] = o[i] + E[i][0] * r[0] + E[i][1] * r[1] + E[i][2] * r[2];
  }
  // Q = E R E^T, the rotation in global components.
  void global_rotation(double Q[3][3]) const {
    // Only the turning part of the map, without o and d, as needed for tensors and direction
    // vectors that have no position.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) s += E[i][a] * R[a][b] * E[j][b];
        Q[i][j] = s;
      }
  }
};

// The three values form one rotation vector: its direction is the axis and its length the angle in
// radians, not three turns one after the other. For r = (0, 0, pi/2), R[1][0] = 1 and R[0][1] =
// -1, so x turns into y. A zero vector leaves k = 0, c = 1 and t = 0, which gives the identity.
void rotation_matrix(const double* r, double R[3][3]) {
  const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  double k[3] = {0, 0, 0};
  if (theta > 0.0)
    for (int i = 0; i < 3; ++i) k[i] = r[i] / theta;
  const double c = std::cos(theta), s = std::sin(theta), t = 1.0 - c;
  R[0][0] = c + t * k[0] * k[0];
  R[0][1] = t * k[0] * k[1] - s * k[2];
  R[0][2] = t * k[0] * k[2] + s * k[1];
  R[1][0] = t * k[0] * k[1] + s * k[2];
  R[1][1] = c + t * k[1] * k[1];
  R[1][2] = t * k[1] * k[2] - s * k[0];
  R[2][0] = t * k[0] * k[2] - s * k[1];
  R[2][1] = t * k[1] * k[2] + s * k[0];
  R[2][2] = c + t * k[2] * k[2];
}

// Carries out command k (counted from 1) at once. Bodies come before nodes because the node loop
// needs moved_bodies to decide whose energy it books. marks must hold at least one entry per node.
void fire(int32_t k, double time, std::vector<int>& marks) {
  auto id = db_segment(ip_teleport_idata);
  auto rd = db_segment(ip_teleport_rdata);
  const int64_t b = 100 * int64_t{k - 1};
  RigidMap m;
  // Word 4 holds an internal index, not the user's id; zero keeps the global axes.
  if (const int32_t c = id(b + 4); c != 0) {
    int kind = 0;
    double v[3], x[3], y[3], z[3];
    get_csys_data(c, 0, 0, kind, m.o, x, y, z, v);
    for (int i = 0; i < 3; ++i) m.E[i][0] = x[i], m.E[i][1] = y[i], m.E[i][2] = z[i];
  }
  double val[9];
  for (int j = 0; j < 9; ++j) {
    // The constant is the starting value and a curve, where one is given, replaces it. The curve
    // is read at the firing time, so a repeated command can make a different jump each time.
    val[j] = rd(b + 11 + j);
    if (const int32_t f = id(b + 11 + j); f != 0) load_curve(f, time, val[j]);
  }
  // Words 3 to 5 of val are the rotation, 0 to 2 the displacement and 6 to 8 the velocity.
  // Rotation and displacement are taken in the axes of m, the velocity directly in global
  // components.
  rotation_matrix(val + 3, m.R);
  for (int i = 0; i < 3; ++i) m.d[i] = val[i];
  const double* v = val + 6;

  const int32_t nn = iglobal(w::node_count);
  // The array is shared by the commands of one step; without clearing it, nodes of an earlier
  // command would be moved again by this one.
  std::fill(marks.begin(), marks.end(), 0);
  // ALL moves every part of the model.
  std::vector<int32_t> parts, moved_bodies;
  double body_work = 0.0;
  // Both branches collect user part ids, which is what the loop below converts. ALL has no stored
  // list, so its parts are gathered here.
  if (id(b + 2) == et_all)
    for (int32_t p = 1; p <= iglobal(w::part_count); ++p) parts.push_back(part_i2u(p));
  else
    for (int32_t j = 21; j <= 100 && id(b + j) != 0; ++j) parts.push_back(id(b + j));
  for (const int32_t pu : parts) {
    // Nodes are only marked here and moved later, so a node shared by two listed parts still moves
    // once.
    mark_nodes_in_part(pu, marks.data());
    const int32_t p = part_u2i(pu, 0);
    // A part without a rigid body needs no more than its marks; its nodes carry the whole motion.
    const int32_t body = p > 0 ? part_i2r(p) : 0;
    if (body <= 0) continue;
    auto rig = db_segment(ip_rigid_rdata);
    const int64_t r = 100 * int64_t{body - 1};
    if (r + 100 > rig.count) continue;
    double cg[3] = {rig(r + 2), rig(r + 3), rig(r + 4)};
    const double before[3] = {cg[0], cg[1], cg[2]};
    m.apply(cg);
    for (int i = 0; i < 3; ++i) {
      rig(r + 2 + i) = cg[i];
      // Words 11 to 13 gather the full change of the centre, words 8 to 10 only the displacement d
      // turned into global components. With d = 0 and a half turn about z through the origin, a
      // centre at (1, 0, 0) adds (-2, 0, 0) to the former and nothing to the latter.
      rig(r + 11 + i) += cg[i] - before[i];
      rig(r + 8 + i) += m.E[i][0] * m.d[0] + m.E[i][1] * m.d[1] + m.E[i][2] * m.d[2];
    }
    double Q[3][3], M[3][3], QM[3][3];
    m.global_rotation(Q);
    // The inertia tensor in words 41 to 49 is held in global components, so it becomes Q M Q^T.
    // Left unturned, it would describe the body in its old orientation.
    for (int i = 0; i < 3; ++i)
      for (int j2 = 0; j2 < 3; ++j2) M[i][j2] = rig(r + 41 + 3 * i + j2);
    for (int i = 0; i < 3; ++i)
      for (int j2 = 0; j2 < 3; ++j2) QM[i][j2] = Q[i][0] * M[0][j2] + Q[i][1] * M[1][j2] + Q[i][2] * M[2][j2];
    for (int i = 0; i < 3; ++i)
      for (int j2 = 0; j2 < 3; ++j2)
        rig(r + 41 + 3 * i + j2) = QM[i][0] * Q[j2][0] + QM[i][1] * Q[j2][1] + QM[i][2] * Q[j2][2];
    // The terms of the tensor beyond that of the node masses (words 63 to
    // 68) and the shift of the centre (69 to 71) turn with it.
    {
      // Six words hold the symmetric tensor: 63 to 65 the diagonal, then 66 for xy, 67 for yz and
      // 68 for zx. They are copied out first because the result is written over them.
      const double K[3][3] = {{rig(r + 63), rig(r + 66), rig(r + 68)},
                              {rig(r + 66), rig(r + 64), rig(r + 67)},
                              {rig(r + 68), rig(r + 67), rig(r + 65)}};
      double QK[3][3], K1[3][3], d1[3];
      for (int i = 0; i < 3; ++i)
        for (int j2 = 0; j2 < 3; ++j2) QK[i][j2] = Q[i][0] * K[0][j2] + Q[i][1] * K[1][j2] + Q[i][2] * K[2][j2];
      for (int i = 0; i < 3; ++i)
        for (int j2 = 0; j2 < 3; ++j2) K1[i][j2] = QK[i][0] * Q[j2][0] + QK[i][1] * Q[j2][1] + QK[i][2] * Q[j2][2];
      for (int i = 0; i < 3; ++i) d1[i] = Q[i][0] * rig(r + 69) + Q[i][1] * rig(r + 70) + Q[i][2] * rig(r + 71);
      rig(r + 63) = K1[0][0], rig(r + 64) = K1[1][1], rig(r + 65) = K1[2][2];
      rig(r + 66) = K1[0][1], rig(r + 67) = K1[1][2], rig(r + 68) = K1[2][0];
      for (int i = 0; i < 3; ++i) rig(r + 69 + i) = d1[i];
    }
    // The body takes the velocity its nodes are given: set, a translation
    // without spin; added, on top of its own motion. Its kinetic energy is
    // renewed so that the body step does not book the jump a second time
    // (the node loop below books it as external work).
    const bool set = id(b + 7) == 0;
    for (int i = 0; i < 3; ++i) {
      // With a velocity value of (5, 0, 0) and a body moving at (2, 0, 0), a set gives 5 and an
      // addition gives 7. Words 23 to 25 are then made equal to the new velocity.
      rig(r + 5 + i) = set ? val[6 + i] : rig(r + 5 + i) + val[6 + i];
      if (set) rig(r + 17 + i) = rig(r + 31 + i) = 0.0;
      rig(r + 23 + i) = rig(r + 5 + i);
    }
    double iw[3] = {0, 0, 0};
    // Uses the tensor already turned and the spin already reset, so this must stay after both
    // steps. The index runs over the transposed tensor, which is the same for a symmetric one.
    for (int i = 0; i < 3; ++i)
      for (int j2 = 0; j2 < 3; ++j2) iw[i] += rig(r + 41 + i + 3 * j2) * rig(r + 17 + j2);
    double ke = 0.0;
    for (int i = 0; i < 3; ++i) ke += 0.5 * rig(r + 1) * rig(r + 5 + i) * rig(r + 5 + i) + 0.5 * rig(r + 17 + i) * iw[i];
    // The body's energy (its inertia is that of its elements, not of its
    // node masses) changes by the jump: that is the work booked for it.
    if (std::find(moved_bodies.begin(), moved_bodies.end(), body) == moved_bodies.end()) {
      moved_bodies.push_back(body);
      // Word 61 still holds the energy before the jump, so it may be overwritten only after this
      // difference is taken.
      body_work += ke - rig(r + 61);
    }
    rig(r + 61) = ke;
  }

  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_old_coord);
  auto xi = db_segment(ip_node_ini_coord);
  auto u = db_segment(ip_node_disp);
  auto vel = db_segment(ip_node_velo);
  const auto mass = db_segment(ip_node_mass);
  const bool set_velocity = id(b + 7) == 0;
  // The kinetic energy the new velocities bring counts as external work, so
  // that the energy balance of the run holds across the jump.
  double work = 0.0;
  // Stays null when no body moved, and then every marked node books its own energy.
  const int32_t* rigid_of_node = moved_bodies.empty() ? nullptr : seg::optional(ip_node_rigid, nn);
  for (int32_t n = 1; n <= nn; ++n) {
    if (marks[static_cast<size_t>(n - 1)] == 0) continue;
    const int64_t q = 3 * int64_t{n - 1};
    m.apply(&x(q + 1));
    // The old coordinates take the same map, so x - x0 is merely turned and does not contain the
    // jump. Moving x alone would make the jump look like motion within one step.
    m.apply(&x0(q + 1));
    double before = 0.0, after = 0.0;
    for (int i = 1; i <= 3; ++i) {
      before += vel(q + i) * vel(q + i);
      // The old square is summed before the velocity is overwritten and the new one after it. The
      // displacement below is measured from the initial coordinates and therefore does include the
      // jump.
      vel(q + i) = set_velocity ? v[i - 1] : vel(q + i) + v[i - 1];
      after += vel(q + i) * vel(q + i);
      u(q + i) = x(q + i) - xi(q + i);
    }
    // A node of a body moved above is booked with its body.
    const bool of_moved_body = rigid_of_node != nullptr &&
                               std::find(moved_bodies.begin(), moved_bodies.end(), rigid_of_node[n - 1]) !=
                                   moved_bodies.end();
    // A node of mass 2 taken from rest to speed 3 adds 0.5 * 2 * 9 = 9. The work is negative when
    // the jump slows the node down.
    if (n <= mass.count && !of_moved_body) work += 0.5 * mass(n) * (after - before);
  }
  rglobal(w::external_work) += work + body_work;

  const int32_t ntri = iglobal(w::contact_triangles);
  if (ntri > 0) {
    const auto conn = db_segment(ip_csup_conn);
    auto mark = db_segment(ip_csup_teleport);
    // One moved corner is enough to mark a triangle. Marks are only set here, never cleared, so
    // they add up over the commands that fire in the same step.
    for (int32_t t = 1; t <= ntri; ++t)
      for (int c = 1; c <= 3; ++c) {
        const int32_t n = conn(3 * int64_t{t - 1} + c);
        if (n >= 1 && n <= nn && marks[static_cast<size_t>(n - 1)] != 0) mark(t) = 1;
      }
  }

  // Leading blanks are dropped and the text padded again to 10, so the time stands left-aligned in
  // a column of fixed width.
  std::string t = korvane::fmt_e(time, 10, 3);
  t.erase(0, t.find_first_not_of(' '));
  t.resize(10, ' ');
  std::string line = " Teleportation ID " + std::to_string(id(b + 1));
  line += " active at time " + t;
  line.resize(55, ' ');
  screen_and_report(line);
}

}  // namespace

// Turns user ids into internal indices and reports those it can't find. The order of the words
// written here is the contract with fire and bc_teleport.
void init_teleport() {
  const init_mesh::Records rec(kw);
  const int32_t n = iglobal(w::teleport_commands);
  if (n < 1 || db_segment(ip_teleport_idata).count < 100 * int64_t{n}) return;
  auto id = db_segment(ip_teleport_idata);
  auto rd = db_segment(ip_teleport_rdata);
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  write_iinfo("[ BC TELEPORT ]", 0, 15, 0);
  write_blank();
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t b = 100 * int64_t{k - 1};
    const int32_t cid = rec.i(k, 1), type = rec.i(k, 2), entity = rec.i(k, 3), csys = rec.i(k, 4);
    const int32_t repeat = rec.i(k, 5), vflag = rec.i(k, 6);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    // Its two data lines follow the title line and the id line, each when given.
    const int32_t line = 1 + (titled != 0 ? 1 : 0) + (cid != 0 ? 1 : 0);
    // Zero means "none" for the coordinate system, the curves and the end of the part list, and
    // "off" for the trigger state in word 8, so each block must start out cleared.
    for (int64_t j = 1; j <= 100; ++j) id(b + j) = 0, rd(b + j) = 0.0;
    if (csys != 0) {
      id(b + 4) = csys_u2i(csys, 0);
      if (id(b + 4) == 0) korvane::error1(kw, k, line, 3, 13, 1, csys, 0, 0);
    }
    // Function ids arrive as reals and are rounded to the nearest integer; zero selects the
    // constant time instead.
    const int32_t trigger = static_cast<int32_t>(std::lround(rec.fcn(k, 1)));
    if (trigger != 0) {
      id(b + 5) = curve_u2i(trigger, 0);
      if (id(b + 5) == 0) korvane::error1(kw, k, line, 4, 143, 1, trigger, 0, 0);
    }
    int32_t fn[9];
    // Value j goes to word 11 + j in both blocks, the curve index in the integer one and the
    // constant in the real one, so fire can pair them by offset.
    for (int j = 0; j < 9; ++j) {
      fn[j] = static_cast<int32_t>(std::lround(rec.fcn(k, 2 + j)));
      if (fn[j] == 0) continue;
      id(b + 11 + j) = curve_u2i(fn[j], 0);
      if (id(b + 11 + j) == 0) korvane::error1(kw, k, line + 1, j + 1, 10, 1, fn[j], 0, 0);
    }
    std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
    int count = 0;
    // The lookup changes sid to -1 when the set is unknown; working on a copy keeps the user's id
    // for the message.
    if (type == et_part_set) {
      int sid = entity;
      mark_parts_in_set(parts.data(), count, sid, 0);
      if (sid == -1) korvane::error1(kw, k, line, 2, 2, 1, entity, 0, 0);
    } else if (type == et_part) {
      if (part_u2i(entity, 0) == 0) korvane::error1(kw, k, line, 2, 1, 1, entity, 0, 0);
      parts[0] = entity;
      count = 1;
    } else if (type != et_all) {
      korvane::error0(kw, k, line, 1, 123, 1);
    }
    // The part list holds 79 parts; a longer set is refused.
    if (count > max_parts) korvane::error1(kw, k, line, 2, 741, 1, entity, 0, 0);

    write_cinfo(label("TITLE"), titled ? title : std::string("not defined"),
                30, static_cast<int32_t>(titled ? title.size() : 11));
    write_iinfo(label("Command ID"), cid, 30, 1);
    char name[21] = {};
    get_entity_type(type, name);
    const std::string entity_name(name, strnlen(name, 20));
    write_cinfo(label("Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
    write_iinfo(label("Entity ID"), entity, 30, 1);
    write_iinfo(label("Coordinate system ID"), csys, 30, 1);
    if (trigger != 0)
      write_iinfo(label("Trigger function ID"), trigger, 30, 1);
    else
      write_rinfo(label("Trig time"), rec.r(k, 1), 30);
    write_iinfo(label("Repeat flag"), repeat, 30, 1);
    write_iinfo(label("Velocity flag"), vflag, 30, 1);
    for (int j = 0; j < 9; ++j) {
      if (fn[j] != 0)
        write_iinfo(label(std::string(value_label[j]) + " (function ID)"), fn[j], 30, 1);
      else
        write_rinfo(label(value_label[j]), rec.r(k, 2 + j), 30);
    }
    write_blank();

    id(b + 1) = cid;
    id(b + 2) = type;
    id(b + 3) = entity;
    // Only the starting value: bc_teleport uses this word as its state and overwrites it when the
    // command fires.
    id(b + 6) = repeat;
    id(b + 7) = vflag;
    for (int j = 0; j < count; ++j) id(b + 21 + j) = parts[static_cast<size_t>(j)];
    rd(b + 1) = rec.r(k, 1);
    for (int j = 0; j < 9; ++j) rd(b + 11 + j) = rec.r(k, 2 + j);
  }
}

// Word 6 holds the repeat state (-1 finished, -2 sitting out one call) and word 8 whether the
// trigger was on at the last test.
void bc_teleport() {
  const int32_t n = iglobal(w::teleport_commands);
  if (n < 1) return;
  const int32_t ntri = iglobal(w::contact_triangles);
  // Cleared each step, even when nothing fires, so a mark lasts no longer than the step of its
  // jump.
  if (ntri > 0) {
    auto mark = db_segment(ip_csup_teleport);
    std::fill(mark.begin(), mark.end(), 0);
  }
  auto id = db_segment(ip_teleport_idata);
  auto rd = db_segment(ip_teleport_rdata);
  const double time = rglobal(w::time);
  std::vector<int> marks;
  bool fired = false;
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t b = 100 * int64_t{k - 1};
    if (id(b + 6) == -1) continue;
    // The call after a repeatable firing only restores the flag to 1 and doesn't test the trigger.
    // Word 8 stays 1 meanwhile, so the trigger must be found off at a later call before the
    // command can fire again.
    if (id(b + 6) == -2) {
      id(b + 6) = 1;
      continue;
    }
    const int32_t was_on = id(b + 8);
    id(b + 8) = 0;
    bool on = false;
    if (const int32_t f = id(b + 5); f != 0) {
      double value = 0.0;
      load_curve(f, time, value);
      on = value > 0.0;
    } else {
      // Strictly later: a trigger time of 0 doesn't fire at time 0. Once passed it stays on, so
      // such a command fires only once, whatever its repeat flag.
      on = time > rd(b + 1);
    }
    if (!on) continue;
    id(b + 8) = 1;
    // Only the change from off to on fires; a trigger that stays on would otherwise move the parts
    // every step.
    if (was_on != 0) continue;
    if (id(b + 6) == 0) id(b + 6) = -1;
    else if (id(b + 6) == 1) id(b + 6) = -2;
    // Allocated at the first firing of a step, so steps without one cost nothing. At least one
    // entry is made, so that an empty vector means "not yet allocated".
    if (marks.empty()) marks.assign(static_cast<size_t>(std::max(iglobal(w::node_count), 1)), 0);
    fire(k, time, marks);
    fired = true;
  }
  if (!fired) return;
  iglobal(w::teleport_events) = 1;
  if (iglobal(w::contact_count) == 0) return;
  iglobal(w::contact_renew) = 1;
  // From here on the refresh relies on the final coordinates of the step, so it must follow the
  // command loop. Face coordinates are renewed before the areas are computed.
  if (iglobal(w::gpu_contact) == 1)
    gpu_set_contact_prev_coord_(db_segment(ip_node_coord).data());
  else
    csup_cpu_setup();
  const contact_detail::Buffers buffers = contact_detail::contact_buffers();
  csup_face_coord(buffers.xf, buffers.xf0);
  auto fixed = db_segment(ip_face_static);
  std::fill(fixed.begin(), fixed.end(), 0);
  iglobal(w::topology_changed) = 1;
  compute_face_area(0);
}
