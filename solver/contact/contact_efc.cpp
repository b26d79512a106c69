// Contact of element-free components: exterior nodes inside a rigid cylinder
// or truncated cone are pushed out by a penalty force; the opposite force and
// its moment are summed on the component.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/report/screen.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/bucket_cell.h"

namespace {

// Exterior nodes found inside an element-free component get a penalty force, worked out afresh at
// each step. Before the run, init_contact_efc sizes the bucket arrays, zeroes the impulses and
// reports input that asks a component to move when it cannot. During the run, contact_efc hands
// the stored arrays to contact_efc_1, which calls sort_nodes once and then push_nodes for the
// components whose first integer is 5. A component's state sits in its own stride of 100 reals:
// geometry in the first nine, this step's force and moment in reals 51-56, and their time sums in
// 61-66, which report_contact_efc prints.
constexpr int32_t kMaxBuckets = 1000;
constexpr int32_t kAddNodes = 143;  // *RIGID_BODY_ADD_NODES
// Indexed directly by node class, so entry 0 is a filler: class 7 takes 0.1 and class 9 takes 2.5.
// push_nodes checks the range first and uses 1.0 for a class outside 1 to 13.
constexpr double kNodeClassFactor[14] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0,    1.0,
                                         0.1, 0.2, 2.5, 0.1406, 0.8438, 5.0625, 0.1};

// Reals 61-66 of a component's record: the impulse and angular impulse of
// the contact on it over the run, kept in the store so that a run continued
// from a dump goes on summing them.
constexpr int kImpulseWord = 60;

struct Grid {
  int32_t n[3] = {1, 1, 1};
  double lo[3] = {0.0, 0.0, 0.0};
  float edge[3] = {1.0f, 1.0f, 1.0f};
  // Cell numbers count from 1 in each direction. Sorting and searching both go through this
  // function, so a coordinate gets the same number in either.
  int32_t cell(int d, double x) const {
    return korvane::bucket_cell(std::floor((x - lo[d]) / static_cast<double>(edge[d])), 0, n[d] - 1) + 1;
  }
};

// Counting sort of the exterior nodes into at most 1000 buckets.
Grid sort_nodes(int32_t nn, const double* x, const int32_t* ext, int32_t* ptr, int32_t* buk) {
  Grid g;
  double hi[3] = {-1e20, -1e20, -1e20};
  for (int d = 0; d < 3; ++d) g.lo[d] = 1e20;
  for (int32_t i = 0; i < nn; ++i)
    if (ext[i] == 1)
      for (int d = 0; d < 3; ++d) {
        g.lo[d] = std::min(g.lo[d], x[3 * i + d]);
        hi[d] = std::max(hi[d], x[3 * i + d]);
      }
  std::fill(ptr, ptr + kMaxBuckets + 1, 0);
  // The starts are already zero here, so push_nodes finds empty ranges in the default one-cell
  // grid.
  if (hi[0] < g.lo[0]) return g;  // no exterior node
  double e[3];
  for (int d = 0; d < 3; ++d) e[d] = hi[d] - g.lo[d];
  // The margin comes from the largest extent, so nodes lying in one plane still span a box with
  // some volume and the cube root below does not collapse to zero.
  const double widen = 0.001 * std::max({e[0], e[1], e[2]});
  for (int d = 0; d < 3; ++d) {
    g.lo[d] -= widen;
    e[d] += 2.0 * widen;
  }
  // Edge of a cube of which 1000 fill the box: extents of 20, 10 and 5 give an edge of 1 and 20 x
  // 10 x 5 = 1000 cells.
  const double cellsize = std::cbrt(e[0] * e[1] * e[2] / kMaxBuckets);
  for (int d = 0; d < 3; ++d)
    g.n[d] = cellsize > 0.0 ? korvane::bucket_cell(std::floor(e[d] / cellsize), 1, 1000) : 1;
  // A thin box can ask for too many cells. The largest counts come down together, one at a time:
  // 79 x 79 x 1 ends at 31 x 31 x 1 = 961, because 32 x 32 is still 1024. Without this the bucket
  // numbers would run past the fixed array.
  while (g.n[0] * g.n[1] * g.n[2] > kMaxBuckets) {
    const int32_t top = std::max({g.n[0], g.n[1], g.n[2]});
    for (int d = 0; d < 3; ++d)
      if (g.n[d] == top) g.n[d] = std::max(1, g.n[d] - 1);
  }
  for (int d = 0; d < 3; ++d) g.edge[d] = static_cast<float>(e[d]) / static_cast<float>(g.n[d]);
  auto bucket = [&](int32_t i) {
    return g.cell(0, x[3 * i]) + g.n[0] * (g.cell(1, x[3 * i + 1]) - 1) +
           g.n[0] * g.n[1] * (g.cell(2, x[3 * i + 2]) - 1);
  };
  for (int32_t i = 0; i < nn; ++i)
    if (ext[i] == 1) ++ptr[bucket(i)];
  for (int32_t b = 1; b <= kMaxBuckets; ++b) ptr[b] += ptr[b - 1];
  for (int32_t i = nn - 1; i >= 0; --i)
    if (ext[i] == 1) buk[--ptr[bucket(i)]] = i + 1;
  for (int32_t b = 0; b <= kMaxBuckets; ++b) ++ptr[b];
  return g;
}

// Works in the component's own frame: the axis runs from A to B, s is a node's distance along it
// and q its distance from it. Forces are added to the node array, which other contacts may share,
// while the reaction is summed in reals 51-56, so the caller must clear those first.
void push_nodes(const Grid& g, const int32_t* ptr, const int32_t* buk, double* rd, const double* x,
                const double* mass, const int32_t* type2, float* force, double dt) {
  const double* A = rd;
  const double* B = rd + 3;
  const double ra = rd[6], rb = rd[7], w = rd[8];
  double a[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const double Lc = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (!(Lc > 0.0)) return;
  for (double& c : a) c /= Lc;
  double C[3];
  int32_t first[3], last[3];
  for (int d = 0; d < 3; ++d) {
    // Reference point of the moment, on the axis: w = 1 puts it at A, w = 0 at B.
    C[d] = w * A[d] + (1.0 - w) * B[d];
    first[d] = g.cell(d, std::min(A[d] - ra, B[d] - rb));
    last[d] = g.cell(d, std::max(A[d] + ra, B[d] + rb));
  }
  const bool cylinder = ra == rb;
  // With a class factor of 1 the push alone moves a free node by a fifth of its depth in one step:
  // a depth of 0.01 gives an acceleration of 0.002 / dt^2, whatever the node's mass.
  const double scale = 0.2 / (dt * dt);
  for (int32_t iz = first[2]; iz <= last[2]; ++iz)
    for (int32_t iy = first[1]; iy <= last[1]; ++iy)
      for (int32_t ix = first[0]; ix <= last[0]; ++ix) {
        const int32_t b = ix + g.n[0] * (iy - 1) + g.n[0] * g.n[1] * (iz - 1);
        for (int32_t k = ptr[b - 1]; k < ptr[b]; ++k) {
          const int32_t n = buk[k - 1] - 1;
          const double* xn = x + 3 * n;
          const double v[3] = {xn[0] - A[0], xn[1] - A[1], xn[2] - A[2]};
          const double s = v[0] * a[0] + v[1] * a[1] + v[2] * a[2];
          const double t = s / Lc;
          // Nodes beyond either end plane are left alone; the end caps themselves push nothing.
          if (t < 0.0 || t > 1.0) continue;
          // Round-off can make the difference slightly negative for a node on the axis, and the
          // square root would then give NaN.
          const double q = std::sqrt(std::max(0.0, v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - s * s));
          // Radius at the node's own height: ra = 2, rb = 1 and t = 0.25 give 1.75.
          const double R = (1.0 - t) * ra + t * rb;
          // Written as a negation so that a NaN distance is skipped too.
          if (!(q < R)) continue;
          double u[3] = {v[0] - s * a[0], v[1] - s * a[1], v[2] - s * a[2]};
          const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
          if (!(ul > 0.0)) continue;  // on the axis: no direction, no force
          for (double& c : u) c /= ul;
          double nrm[3] = {u[0], u[1], u[2]};
          if (!cylinder) {
            // Normal to the generator e = (rb - ra) u + Lc a in the plane of a and u.
            const double e[3] = {(rb - ra) * u[0] + Lc * a[0], (rb - ra) * u[1] + Lc * a[1],
                                 (rb - ra) * u[2] + Lc * a[2]};
            const double exu[3] = {e[1] * u[2] - e[2] * u[1], e[2] * u[0] - e[0] * u[2], e[0] * u[1] - e[1] * u[0]};
            // (e x u) x e equals u (e.e) - e (e.u): perpendicular to the generator and still
            // pointing away from the axis, because its part along u is Lc squared. With rb > ra it
            // leans towards A.
            nrm[0] = exu[1] * e[2] - exu[2] * e[1];
            nrm[1] = exu[2] * e[0] - exu[0] * e[2];
            nrm[2] = exu[0] * e[1] - exu[1] * e[0];
            const double l = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
            if (!(l > 0.0)) continue;
            for (double& c : nrm) c /= l;
          }
          const int32_t cls = type2[n];
          const double factor = cls >= 1 && cls <= 13 ? kNodeClassFactor[cls] : 1.0;
          // The depth is measured square to the axis, also for a cone, whose push then acts along
          // the tilted normal.
          const double F = (R - q) * scale * factor * mass[n];
          const double r[3] = {xn[0] - C[0], xn[1] - C[1], xn[2] - C[2]};
          for (int d = 0; d < 3; ++d) {
            force[3 * n + d] += static_cast<float>(F * nrm[d]);
            rd[50 + d] -= F * nrm[d];
          }
          // Moment of the reaction about C: r x (-F n) is the same as F (n x r), hence the order
          // of the factors.
          rd[53] += F * (nrm[1] * r[2] - nrm[2] * r[1]);
          rd[54] += F * (nrm[2] * r[0] - nrm[0] * r[2]);
          rd[55] += F * (nrm[0] * r[1] - nrm[1] * r[0]);
        }
      }
}

// Any part of the command's entity that is the component's part.
bool names_part(int32_t kind, int32_t id, int32_t part_user) {
  if (kind == 100) return true;
  if (kind != 6 && kind != 7) return false;
  if (kind == 7 && id == -100) return true;
  std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
  int count = 0, sid = id;
  mark_parts_in_entity(parts.data(), count, kind, sid, 0);
  for (int j = 0; j < count; ++j)
    if (parts[static_cast<size_t>(j)] == part_user) return true;
  return false;
}

}  // namespace

void init_contact_efc() {
  const int32_t count = iglobal(w::efc_count);
  if (count < 1) return;
  // Skipped when the store is too short for 100 reals per component, which keeps the loop within
  // the segment.
  if (auto rdata = db_segment(ip_efc_rdata); rdata.count >= 100LL * count)
    for (int32_t k = 0; k < count; ++k)
      for (int j = 0; j < 6; ++j) rdata[100LL * k + kImpulseWord + j] = 0.0;
  const int64_t nn = iglobal(w::node_count);
  if (db_segment(ip_efc_ptr).count < kMaxBuckets + 1) db_resize(ip_efc_ptr, 0, kMaxBuckets + 1 - db_segment(ip_efc_ptr).count);
  // Generated and deck nodes alike: one list entry per node of the model.
  if (db_segment(ip_efc_buk).count < nn) db_resize(ip_efc_buk, 0, nn - db_segment(ip_efc_buk).count);
  const auto id = db_segment(ip_efc_idata);
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t p = id(100LL * (k - 1) + 2), instance = id(100LL * (k - 1) + 3);
    const int32_t part_user = part_i2u(p);
    // A component moves with the rigid body of its part; on a deformable
    // part it stays where the deck puts it, so the part takes no elements
    // (they would leave it behind) and no motion or velocity.
    const auto eptr = db_segment(ip_part_eptr);
    // The element range of part p ends where that of p + 1 starts, so both entries must exist
    // before they are compared.
    const bool elements = p >= 1 && p + 1 <= eptr.count && eptr(p + 1) > eptr(p);
    const bool rigid = part_mtype(p) == 4;
    if (elements && !rigid) korvane::error1(2005, instance, 1, 2, 642, 1, part_user, 0, 0);
    // A rigid part without nodes makes a body that never moves.
    bool nodes = elements;
    const init_mesh::Records add(kAddNodes);
    for (int32_t r = 1; r <= add.count && !nodes; ++r) nodes = add.i(r, 2) == part_user;
    if (rigid && nodes) continue;
    const init_mesh::Records velocity(init_mesh::kw_initial_velocity);
    // Reached for a component that cannot move, so an initial velocity on its part is an input
    // error. The motion check below does the same, with the entity one field further on.
    for (int32_t i = 1; i <= velocity.count; ++i)
      if (names_part(velocity.i(i, 1), velocity.i(i, 2), part_user))
        korvane::error1(init_mesh::kw_initial_velocity, i, 1, 2, 641, 1, part_user, 0, 0);
    const init_mesh::Records motion(preprocess::kw::bc_motion);
    for (int32_t i = 1; i <= motion.count; ++i)
      if (names_part(motion.i(i, 2), motion.i(i, 3), part_user))
        korvane::error1(preprocess::kw::bc_motion, i, 2, 2, 641, 1, part_user, 0, 0);
  }
}

void contact_efc_1(const int32_t* idata, double* rdata, int32_t* ptr, int32_t* buk, const double* coord,
                   const double* mass, float* force, const int32_t* ext, const int32_t* type2) {
  if (rglobal(w::time) == rglobal(w::start_time)) return;
  const int32_t count = iglobal(w::efc_count);
  const double dt = rglobal(w::dt);
  if (!(dt > 0.0)) return;
  const Grid g = sort_nodes(iglobal(w::node_count), coord, ext, ptr, buk);
  for (int32_t k = 0; k < count; ++k) {
    double* rd = rdata + 100LL * k;
    // The force and moment words hold this step's contact on the component.
    std::fill(rd + 50, rd + 56, 0.0);
    // Tested after the clearing above, so a component of another kind reports zero force instead
    // of an old one.
    if (idata[100LL * k] != 5) continue;
    push_nodes(g, ptr, buk, rd, coord, mass, type2, force, dt);
    // Force times step length, summed over the run: 4000 over a step of 0.001 adds 4. It must
    // follow push_nodes, which fills the six words.
    for (int j = 0; j < 6; ++j) rd[kImpulseWord + j] += rd[50 + j] * dt;
  }
}

void contact_efc() {
  if (iglobal(w::efc_count) < 1 || iglobal(w::contact_count) == 0) return;
  if (rglobal(w::time) == rglobal(w::start_time)) return;
  contact_efc_1(db_segment(ip_efc_idata).data(), db_segment(ip_efc_rdata).data(), db_segment(ip_efc_ptr).data(),
                db_segment(ip_efc_buk).data(), db_segment(ip_node_coord).data(), db_segment(ip_node_mass).data(),
                db_segment(ip_csup_force).data(), db_segment(ip_node_ext).data(), db_segment(ip_node_type2).data());
}

void report_contact_efc() {
  const int32_t count = iglobal(w::efc_count);
  const auto rdata = db_segment(ip_efc_rdata);
  if (count < 1 || rdata.count < 100LL * count) return;
  for (int32_t k = 0; k < count; ++k) {
    const double* s = rdata.data() + 100LL * k + kImpulseWord;
    // Six numbers of at most 14 characters and the fixed text fit in 200; snprintf would cut a
    // longer line, not overrun the buffer.
    char line[200];
    std::snprintf(line, sizeof line, " Element-free component %d: contact impulse %.6e %.6e %.6e, angular impulse %.6e %.6e %.6e",
                  k + 1, s[0], s[1], s[2], s[3], s[4], s[5]);
    screen_and_report(line);
  }
}
