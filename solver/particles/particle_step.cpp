// The particle step of the main loop: the structure contact, the
// particle-particle step (detonation triggers, release of explosive, the
// domain's end, damping, the CPU collision path, removals, speed caps,
// clamps) and the gas contact with the loading of the structure, under the
// stopwatches "discrete particles" (13) and "particle contact" (16); then
// the energies of the step for the energy balance and the rows of
// particle_domain.out and particle_sub_domain.out.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/particles/particle_cleanup.h"
#include "solver/particles/particle_contact.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_e2s.h"
#include "solver/particles/particle_water_tunnel.h"
#include "solver/particles/particle_motion.h"
#include "solver/particles/particle_prescribe.h"
#include "solver/particles/particle_internal.h"
#include "solver/particles/particle_step.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/screen.h"
#include "solver/run/timer.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/topology/init_solid.h"
#include "solver/topology/merge_sph.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {

template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  const auto v = db_segment(s);
  return n >= 0 && v.count >= n && v.ptr != nullptr ? v.ptr : nullptr;
}

inline double norm2(const float* v) {
  return static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2];
}

constexpr int kDomainUnit = 129;

}  // namespace

Arrays fetch_arrays() {
  Arrays A;
  A.idata = room(ip_pdomain_idata, 100);
  A.rdata = room(ip_pdomain_rdata, 100);
  if (!A.idata || !A.rdata) return A;
  A.n_air = A.idata[0], A.n_he = A.idata[1], A.n_soil = A.idata[2], A.n_sph = A.idata[3];
  A.n = A.n_air + A.n_he + A.n_soil + A.n_sph;
  const int64_t N = A.n;
  A.coord = room(ip_pdomain_coord, 4 * N);
  A.velo = room(ip_pdomain_velo, 4 * N);
  A.old_coord = room(ip_pdomain_old_coord, 4 * N);
  A.ini_coord = room(ip_pdomain_ini_coord, 3 * N);
  A.mass = room(ip_pdomain_mass, N);
  A.rad = room(ip_pdomain_rad, N);
  A.crad = room(ip_pdomain_crad, N);
  A.eint = room(ip_pdomain_eint, N);
  A.xi = room(ip_pdomain_xi, N);
  A.force = room(ip_pdomain_force, 4 * N);
  A.fforce = room(ip_pdomain_fforce, 4 * N);
  A.dforce = room(ip_pdomain_dforce, 4 * N);
  A.eforce = room(ip_pdomain_eforce, 3 * N);
  A.leak = room(ip_pdomain_leak, N);
  A.active = room(ip_pdomain_active, N);
  A.collide = room(ip_pdomain_collide, N);
  A.type = room(ip_pdomain_type, N);
  A.clamp = room(ip_pdomain_clamp, N);
  A.element = room(ip_pdomain_element, 2 * N);
  A.fdet = room(ip_pdomain_fdet, N);
  A.xdet = room(ip_pdomain_xdet, 3 * N);
  A.parloc = room(ip_pdomain_parloc, 4 * N);
  A.tdet = room(ip_pdomain_tdet, N);
  A.vdet = room(ip_pdomain_vdet, N);
  A.edet = room(ip_pdomain_edet, 5 * N);
  A.cinit = room(ip_pdomain_cinit, 5 * N);
  A.tdeath = room(ip_pdomain_tdeath, N);
  A.vthermal = room(ip_pdomain_vthermal, N);
  A.oxygen = room(ip_pdomain_oxygen, N);
  A.reactant = room(ip_pdomain_reactant, N);
  A.removed_mass = room(ip_pdomain_energy, N);
  A.disp = room(ip_pdomain_disp, 3 * N);
  A.tsearch = room(ip_pdomain_tsearch, N);
  A.eta = room(ip_pdomain_eta, N);
  A.fdisp = room(ip_pdomain_fdisp, 3 * N);
  A.cont_fdp = room(ip_pdomain_cont_fdp, 3 * N);
  A.cflg2 = room(ip_pdomain_cflg2, N);
  A.nearface = room(ip_pdomain_nearface, 20 * N);
  A.ptr_pbuk = room(ip_pdomain_ptr_pbuk, N + 1);
  A.pbuk = room(ip_pdomain_pbuk, N);
  const int64_t G = int64_t{A.idata[9]} * A.idata[10] * A.idata[11];
  A.bukpres = room(ip_pdomain_bukpres, G);
  A.bukvelo = room(ip_pdomain_bukvelo, 4 * G);
  A.bukmass = room(ip_pdomain_bukmass, 2 * G);
  A.bukcvol = room(ip_pdomain_bukcvol, G);
  A.bukrmax = room(ip_pdomain_bukrmax, G);
  A.bukvmax = room(ip_pdomain_bukvmax, G);
  A.nc = iglobal(w::particle_capacity);
  A.clist = room(ip_pdomain_clist, N * A.nc);
  A.cdisp = room(ip_pdomain_cdisp, 3 * N * A.nc);
  A.mdisp = room(ip_pdomain_mdisp, 3 * N * A.nc);
  A.cmat_soil = room(ip_pdomain_cmat_soil, 4LL * std::max(A.n_soil, 1));
  if (A.n_soil < 1) A.cmat_soil = nullptr;
  A.damp = room(ip_pdomain_damp, N);
  return A;
}

namespace {

constexpr int32_t kRiderNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

// A gas, explosive or soil particle with an element rides in it (it waits
// for the element to fail); a smoothed particle's element is the one its tie
// holds it to, and it moves on its own.
bool riding(const Arrays& A, int32_t p) {
  return p <= A.n_air + A.n_he + A.n_soil && A.element[2 * (int64_t{p} - 1)] != 0;
}

// The particles free at the start of the particle step. Those of them that
// are removed later in the step (they leave the box, their material erodes
// them, a clean-up or their deactivation time takes them, they are alone)
// book their mass in the slot's removed mass, once: the removed mass of a
// sub-domain and its particles' mass add up to all the mass it held.
std::vector<uint8_t>& free_at_step_start() {
  static std::vector<uint8_t> v;
  return v;
}

void note_free_particles(const Arrays& A) {
  auto& v = free_at_step_start();
  if (!A.leak || A.n < 1) return;
  if (v.size() != static_cast<size_t>(A.n)) v.assign(static_cast<size_t>(A.n), 0);
  for (int32_t p = 1; p <= A.n; ++p) v[static_cast<size_t>(p - 1)] = A.leak[p - 1] == 0 ? 1 : 0;
}

void book_removed_mass(const Arrays& A) {
  auto& v = free_at_step_start();
  if (!A.leak || !A.mass || !A.removed_mass || !A.element || v.size() != static_cast<size_t>(A.n)) return;
  for (int32_t p = 1; p <= A.n; ++p) {
    uint8_t& f = v[static_cast<size_t>(p - 1)];
    if (f == 0 || A.leak[p - 1] != 1 || riding(A, p)) continue;
    A.removed_mass[p - 1] += A.mass[p - 1];
    f = 0;
  }
}

// Energy the books hold for a riding particle of the gas or explosive block
// while it rides: the internal energy and thermal motion of gas, the
// chemical energy of explosive (soil riders are booked only once free).
double carried_energy(const Arrays& A, int32_t p) {
  const float* e = A.edet + 5 * (int64_t{p} - 1);
  if (p <= A.n_air) return A.eint[p - 1] + 0.5 * A.mass[p - 1] * norm2(A.velo + 4 * (int64_t{p} - 1));
  if (p <= A.n_air + A.n_he) return 0.5 * A.mass[p - 1] * norm2(e) + e[3];
  return 0.0;
}

// A node of element (e, f) that no live element holds any more and whose
// failed elements have all handed their state on (a release or a
// replacement by particles): its motion left the books with them.
bool node_handed_on(int32_t node, int32_t e, int32_t f) {
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  if (node < 1 || int64_t{node} + 1 > c1.count) return false;
  for (int64_t q = c1(node); q < c1(int64_t{node} + 1); ++q) {
    if (q < 1 || 2 * q > c2.count) return false;
    const int32_t el = c2(2 * q - 1), fam = c2(2 * q);
    if (el == e && fam == f) continue;
    if (fam < 1 || fam > 9) return false;
    if (element_fail(el, fam) != 1 || element_erode_mapping(el, fam) == 0) return false;
  }
  return true;
}

}  // namespace

// The particles riding in element (e, f) take it over when it fails. They
// leave at the element's position and velocity at their points (a gas
// particle with its thermal motion on top). Soil grains, the element's
// matter in grains, share its mass: in proportion to their own masses and,
// where their spread allows it, with the first moment of the element's
// nodal masses, so that they carry its momentum in any rigid or affine
// motion. Gas and explosive riders keep their own mass and the energy it
// holds. The element's nodes that nothing holds any more stop: their
// motion went with the riders. The books take the riders' energies at once
// (an energy row before the next particle step keeps the element's
// motion), and the part of the element's nodal kinetic energy the riders'
// motion does not carry (lumped masses at the corners hold more than the
// same motion of the element's volume; light gas riders carry little) is
// booked as dissipated in the hand-over.
bool release_riders(int32_t e, int32_t f) {
  if (iglobal(w::pdomain_present) != 1 || f < 1 || f > 9) return false;
  Arrays A = fetch_arrays();
  if (!A.element || !A.leak || !A.parloc || !A.mass || !A.velo || !A.coord || !A.edet) return false;
  const int32_t last = A.n_air + A.n_he + A.n_soil;
  std::vector<int32_t> riders;
  for (int32_t p = 1; p <= last; ++p)
    if (A.element[2 * (int64_t{p} - 1)] == e && A.element[2 * (int64_t{p} - 1) + 1] == f) riders.push_back(p);
  if (riders.empty()) return false;
  // The element's nodal masses, momentum, kinetic energy and mass centre.
  int32_t nodes[64] = {};
  double mn[64] = {}, added[64] = {};
  element_nodes(e, f, nodes);
  element_node_mass(e, f, mn, added);
  auto xyz = db_segment(ip_node_coord);
  auto vel = db_segment(ip_node_velo);
  double me = 0.0, P[3] = {0, 0, 0}, xc[3] = {0, 0, 0}, T = 0.0;
  for (int32_t k = 0; k < kRiderNodes[f]; ++k) {
    const int32_t n = nodes[k];
    if (n < 1 || 3LL * n > vel.count || 3LL * n > xyz.count) continue;
    double v2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double v = vel(3LL * (n - 1) + 1 + a);
      P[a] += mn[k] * v;
      xc[a] += mn[k] * xyz(3LL * (n - 1) + 1 + a);
      v2 += v * v;
    }
    me += mn[k];
    T += 0.5 * mn[k] * v2;
  }
  // The riders' points, velocities and own masses.
  const size_t R = riders.size();
  std::vector<double> x(3 * R), v(3 * R), w(R);
  double M = 0.0, before = 0.0;
  for (size_t i = 0; i < R; ++i) {
    const int32_t p = riders[i];
    const float* s = A.parloc + 4 * (int64_t{p} - 1);
    const double xi[3] = {s[0], s[1], s[2]};
    coordinate_at_parametric_location(e, f, xi, &x[3 * i]);
    velocity_at_parametric_location(e, f, xi, &v[3 * i]);
    // A gas particle keeps the thermal motion it carried in the element.
    if (p <= A.n_air)
      for (int a = 0; a < 3; ++a) v[3 * i + a] += A.velo[4 * (int64_t{p} - 1) + a];
    before += carried_energy(A, p);
    w[i] = A.mass[p - 1];
    if (p > A.n_air + A.n_he) M += w[i];
  }
  // Shares of the element's mass: w_i (1 + g . (x_i - xbar)), g such that
  // the shares' first moment is the element's (kept at 1/4 of the plain
  // share at least).
  std::vector<double> share(w);
  const int32_t s0 = A.n_air + A.n_he;
  auto grain = [&](size_t i) { return riders[i] > s0; };
  if (me > 0.0 && M > 0.0) {
    double W = 0.0, xb[3] = {0, 0, 0};
    for (size_t i = 0; i < R; ++i) {
      if (!grain(i)) continue;
      w[i] *= me / M;
      W += w[i];
      for (int a = 0; a < 3; ++a) xb[a] += w[i] * x[3 * i + a];
    }
    for (int a = 0; a < 3; ++a) xb[a] /= W;
    double C[3][3] = {};
    size_t grains = 0;
    for (size_t i = 0; i < R; ++i)
      if (grain(i) && ++grains)
        for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) C[a][b] += w[i] * (x[3 * i + a] - xb[a]) * (x[3 * i + b] - xb[b]);
    const double rhs[3] = {me * (xc[0] / me - xb[0]), me * (xc[1] / me - xb[1]), me * (xc[2] / me - xb[2])};
    const double det = C[0][0] * (C[1][1] * C[2][2] - C[1][2] * C[2][1]) - C[0][1] * (C[1][0] * C[2][2] - C[1][2] * C[2][0]) +
                       C[0][2] * (C[1][0] * C[2][1] - C[1][1] * C[2][0]);
    const double scale = C[0][0] + C[1][1] + C[2][2];
    double g[3] = {0, 0, 0};
    if (grains >= 4 && scale > 0.0 && std::fabs(det) > 1e-9 * scale * scale * scale) {
      for (int k = 0; k < 3; ++k) {
        double D[3][3];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) D[a][b] = b == k ? rhs[a] : C[a][b];
        g[k] = (D[0][0] * (D[1][1] * D[2][2] - D[1][2] * D[2][1]) - D[0][1] * (D[1][0] * D[2][2] - D[1][2] * D[2][0]) +
                D[0][2] * (D[1][0] * D[2][1] - D[1][1] * D[2][0])) / det;
      }
    }
    double t = 1.0;
    for (size_t i = 0; i < R; ++i) {
      if (!grain(i)) continue;
      double d = 0.0;
      for (int a = 0; a < 3; ++a) d += g[a] * (x[3 * i + a] - xb[a]);
      if (d * t < -0.75) t = -0.75 / d;
    }
    for (size_t i = 0; i < R; ++i) {
      if (!grain(i)) continue;
      double d = 0.0;
      for (int a = 0; a < 3; ++a) d += g[a] * (x[3 * i + a] - xb[a]);
      share[i] = w[i] * (1.0 + t * d);
    }
  }
  double kinetic = 0.0, after = 0.0, lightest = 1.0;
  for (size_t i = 0; i < R; ++i) {
    const int32_t p = riders[i];
    const int64_t b = 4 * (int64_t{p} - 1);
    const double m0 = A.mass[p - 1], r = m0 > 0.0 ? share[i] / m0 : 1.0;
    float* c = A.coord + b;
    float* u = A.velo + b;
    for (int a = 0; a < 3; ++a) {
      c[a] = static_cast<float>(x[3 * i + a]);
      u[a] = static_cast<float>(v[3 * i + a]);
      A.old_coord[b + a] = c[a];
    }
    if (p > s0) {
      A.mass[p - 1] = u[3] = static_cast<float>(share[i]);
      lightest = std::min(lightest, r);
    }
    A.leak[p - 1] = 0;
    A.element[b / 2] = 0;
    if (p <= A.n_air || p > A.n_air + A.n_he) A.active[p - 1] = 1;
    const double k = 0.5 * A.mass[p - 1] * norm2(u);
    if (p > A.n_air + A.n_he) kinetic += k;
    else after += k + carried_energy(A, p) - (p <= A.n_air ? k : 0.0);
  }
  // Lighter grains on the same springs: the particle step bound follows.
  if (lightest < 1.0) A.rdata[47] = static_cast<float>(A.rdata[47] * std::sqrt(lightest));
  rglobal(w::particle_kinetic_energy) += kinetic;
  rglobal(w::particle_internal_energy) += after - before;
  A.rdata[34] = static_cast<float>(A.rdata[34] + T + before - after - kinetic);
  // The element's nodes that nothing holds any more stop with it.
  auto perode = db_segment(ip_perode_node);
  for (int32_t k = 0; k < kRiderNodes[f]; ++k) {
    const int32_t n = nodes[k];
    if (n < 1 || 3LL * n > vel.count || !node_handed_on(n, e, f)) continue;
    if (n <= perode.count) perode(n) = 1;
    for (int a = 1; a <= 3; ++a) vel(3LL * (n - 1) + a) = 0.0;
  }
  iglobal(1101) = 1;  // the particle data changed
  return true;
}

void particles_follow_solids(int32_t mode) {
  if (iglobal(w::pdomain_present) != 1 || (mode < 1 || mode > 3)) return;
  Arrays A = fetch_arrays();
  if (!A.element || !A.leak) return;
  const int32_t last = A.n_air + A.n_he + A.n_soil;
  for (int32_t p = 1; p <= last; ++p) {
    const int32_t e = A.element[2 * (int64_t{p} - 1)], f = A.element[2 * (int64_t{p} - 1) + 1];
    if (e == 0) continue;
    const bool failed = get_failure_flag(e, f) == 1;
    if (mode == 1 && failed) {
      // Every rider of the element leaves with this one.
      release_riders(e, f);
    } else if (mode == 2 && !failed) {
      A.leak[p - 1] = 1;
    } else if (mode == 3 && !failed) {
      A.leak[p - 1] = 0;
    }
  }
}

void particle_damping(const Arrays& A) {
  if (iglobal(w::particle_damping) != 1 || !A.damp) return;
  const int32_t defs = iglobal(w::damping_count);
  const int32_t* idata = room(ip_damp_idata, 10 * int64_t{defs});
  if (!idata) return;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  double& work = rglobal(w::damping_energy);
  int32_t last = 0;
  double f = 1.0;
  for (int32_t p = 1; p <= A.n; ++p) {
    const int32_t d = A.damp[p - 1];
    if (d == 0 || d > defs) continue;
    if (d != last) {
      double alpha = 0.0;
      if (idata[10 * (d - 1)] != 0) load_curve(idata[10 * (d - 1)], t, alpha);
      f = std::exp(-alpha * dt);
      last = d;
    }
    float* v = A.velo + 4 * (int64_t{p} - 1);
    const double v0 = norm2(v);
    double v1 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double nv = v[a] * f;
      v1 += nv * nv;
      v[a] = static_cast<float>(nv);
    }
    work += 0.5 * A.mass[p - 1] * (v0 - v1);
  }
}

namespace {

// Chemical energy an explosive particle still holds: the kick and the
// release energy.
double chemical(const Arrays& A, int32_t p) {
  const float* e = A.edet + 5 * (int64_t{p} - 1);
  return 0.5 * A.mass[p - 1] * norm2(e) + e[3];
}

// Releases explosive particle p at once.
void release(Arrays& A, int32_t p) {
  float* e = A.edet + 5 * (int64_t{p} - 1);
  float* ci = A.cinit + 5 * (int64_t{p} - 1);
  float* v = A.velo + 4 * (int64_t{p} - 1);
  e[4] = 0.0f;
  ci[2] = 0.0f;
  A.rad[p - 1] = A.coord[4 * (int64_t{p} - 1) + 3] = ci[4];
  const double m = A.mass[p - 1], v0 = norm2(v), e0 = norm2(e);
  for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] + 0.5 * e[a]);
  A.eint[p - 1] = static_cast<float>(A.eint[p - 1] + e[3] + 0.5 * m * (v0 + e0) - 0.5 * m * norm2(v));
  for (int k = 0; k < 4; ++k) e[k] = 0.0f;
  A.active[p - 1] = 1;
}

// Burn of explosive particles with a burn curve: the fraction dt / B of the
// kick and of the release energy per step from the time the particle was
// reached or ignited. Returns true when a particle burnt.
// On the GPU path a particle also burns once the heat of the gas around it
// (its thermal speed measure) reaches its ignition temperature.
bool burn(Arrays& A, double t, double dt, bool on_gpu) {
  bool any = false;
  const double f = rglobal(10090);
  for (int32_t p = A.n_air + 1; p <= A.n_air + A.n_he; ++p) {
    float* ci = A.cinit + 5 * (int64_t{p} - 1);
    const int32_t k = static_cast<int32_t>(std::lround(ci[1]));
    const double r = ci[2];
    if (A.fdet[p - 1] != 0 || k == 0 || !(r > 0.0) || A.leak[p - 1] == 1) continue;
    bool lit = A.tdet[p - 1] <= t;
    if (on_gpu && A.vthermal) {
      const double T = A.vthermal[p - 1] * kMolarMassAir / kThreeR * f * f;
      if (ci[0] < T) {
        lit = true;
        rglobal(11396) = T;
        rglobal(11402) = ci[3];
      }
    }
    if (!lit) continue;
    double B = 0.0;
    load_curve(k, t, B);
    const double a = B > 0.0 ? std::min(r, dt / B) : r, rn = r - a;
    float* e = A.edet + 5 * (int64_t{p} - 1);
    float* v = A.velo + 4 * (int64_t{p} - 1);
    const double m = A.mass[p - 1], v0 = norm2(v);
    for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(v[c] + a * e[c]);
    A.rad[p - 1] = A.coord[4 * (int64_t{p} - 1) + 3] = static_cast<float>((1.0 - rn) * ci[4] + rn * ci[3]);
    A.eint[p - 1] = static_cast<float>(A.eint[p - 1] + a * (0.5 * m * norm2(e) + e[3]) - 0.5 * m * (norm2(v) - v0));
    if (rn <= 0.0) {
      e[4] = 0.0f;
      A.active[p - 1] = 1;
      A.tdet[p - 1] = static_cast<float>(t);
      for (int c = 0; c < 4; ++c) e[c] = 0.0f;
    }
    ci[2] = static_cast<float>(rn);
    any = true;
  }
  return any;
}

// Rows of particle_domain.out and particle_sub_domain.out.
void energy_rows(const Arrays& A, const StepSums& s, double Wta, double Wthe) {
  const double t = rglobal(w::time);
  std::vector<double> row = {s.Wka, Wta, s.Wkhe, Wthe, s.Wche, s.Wks, s.Wes, s.Wfs, s.Wds, s.Wksph, s.Wesph,
                             s.Wdsph, s.Wpsph, rglobal(w::particle_boundary_flux), rglobal(w::particle_contact_damping_energy)};
  for (int g = 0; g < 4; ++g)
    for (int a = 0; a < 3; ++a) row.push_back(s.momentum[g][a]);
  korvane::ascii_write_line(kDomainUnit, korvane::fortran_write("(e13.6)", t) + korvane::fortran_list("(27e13.5)", row) +
                                             korvane::fortran_write("(i10)", A.idata[38]));
  if (A.n < 1) return;
  // Sub-domain statistics.
  static std::vector<double> table;
  int32_t S = 0;
  for (int32_t p = 1; p <= A.n; ++p) S = std::max(S, A.type[p - 1]);
  if (S < 1) return;
  table.assign(20 * static_cast<size_t>(S), 0.0);
  for (int32_t p = 1; p <= A.n; ++p) {
    const int32_t sd = A.type[p - 1];
    if (sd < 1) continue;
    double* r = &table[20 * static_cast<size_t>(sd - 1)];
    const float* v = A.velo + 4 * (int64_t{p} - 1);
    const double m = A.mass[p - 1];
    if (A.removed_mass) r[12] += A.removed_mass[p - 1];
    if (A.leak[p - 1] == 1 && !riding(A, p)) continue;
    if (A.leak[p - 1] == 0) {
      r[0] += m;
      for (int a = 0; a < 3; ++a) r[4 + a] += m * v[a];
      r[11] += 1.0;
      if (p <= A.n_air) r[10] += A.oxygen ? A.oxygen[p - 1] : 0.0;
      else r[7] += 0.5 * m * norm2(v);
    } else if (p > A.n_air) {
      r[7] += 0.5 * m * norm2(v);
    }
  }
  const auto subid = db_segment(ip_pdomain_subid);
  const auto isph = db_segment(ip_pdomain_isph);
  const auto rsph = db_segment(ip_pdomain_rsph);
  for (int32_t sd = 1; sd <= S; ++sd) {
    double* r = &table[20 * static_cast<size_t>(sd - 1)];
    const double M = std::max(r[0], static_cast<double>(1e-20f));
    for (int a = 0; a < 3; ++a) r[1 + a] = r[4 + a] / M;
    // Internal energy of a smoothed-particle sub-domain: its material record.
    for (int32_t j = 1; j <= A.idata[39] && 100LL * j <= isph.count; ++j)
      if (isph(100LL * (j - 1) + 6) == sd && 100LL * j <= rsph.count) r[8] = rsph(100LL * (j - 1) + 1);
    const int32_t id = sd <= subid.count ? subid(sd) : 0;
    const std::vector<double> vals(r, r + 10);
    korvane::ascii_write_line(kDomainUnit + 1, korvane::fortran_write("(e13.6,i10)", t, id) +
                                                   korvane::fortran_list("(10e13.5)", vals) +
                                                   korvane::fortran_write("(i10)", static_cast<int32_t>(std::lround(r[11]))) +
                                                   korvane::fortran_write("(e13.5)", r[12]));
  }
}

// The particle step on the GPU engine: one call moves every particle by one
// step and returns the state, energies, momenta and largest speeds.
void gpu_collision_path(Arrays& A, StepSums& s) {
  const int32_t nodes = iglobal(w::node_count);
  // The engine's face contact (contact type 1) follows the exterior faces:
  // eroded or split faces drop out, faces laid bare join.
  if (iglobal(w::particle_contact_type) == 1 && iglobal(w::topology_changed) != 0 && !hand_faces_to_gpu())
    korvane::error0(kDomain, 1, 1, 1, 15500, 1);
  auto gforce = db_segment(ip_node_gforce);
  for (int64_t k = 1; k <= 3LL * nodes && k <= gforce.count; ++k) gforce(k) = 0.0;
  double& limit = rglobal(w::dt_particle_contact);
  const double s0 = limit;
  double Wka = 0, KEa = 0, Wkhe = 0, KEhe = 0, Wes = 0, Wks = 0, Wesph1 = 0, Wesph2 = 0, Wksph = 0;
  double momentum[4][3] = {}, speed[4] = {};
  int32_t collisions = static_cast<int32_t>(std::min<int64_t>(s.collisions, INT32_MAX));
  double dt = rglobal(w::dt), dt_old = rglobal(w::dt_old), t = rglobal(w::time);
  int32_t due = korvane::ascii_series_due() ? 1 : 0;
  double smoothing = A.rdata[26];
  double cap_continuum = rglobal(w::velocity_cap_sph), cap_gas = rglobal(w::velocity_cap_gas);
  auto v = [](auto seg) { return static_cast<void*>(db_segment(seg).data()); };
  // The engine's first step puts the start pressure the gravity load gave the
  // smoothed particles on top of their pressure: at the run's start only (a
  // continued run has it in its pressures), and only from the gravity load
  // (without one the reference pressures are the initial pressures again).
  const bool hydrostatic = iglobal(w::gravity_direction_1) != 0 && rglobal(w::time) == rglobal(w::start_time);
  // The gas collides in the frame of its gas cell's mean motion, and the
  // energy of that motion is reported, as on the CPU path: the averages of
  // the step's start state on the domain's gas grid (the engine's own flow
  // over a few hash cells around each particle holds a tenth to a hundredth
  // of the particles a gas cell holds, and with them more of the thermal
  // motion).
  static std::vector<float> frame;
  const int64_t gas = int64_t{A.n_air} + A.n_he;
  if (gas > 0) {
    if (static_cast<int64_t>(frame.size()) < 4 * gas) frame.assign(static_cast<size_t>(4 * gas), 0.0f);
    gas_bucket_flow(A, s, frame.data());
  }
  gpu_particles_gas_flow_(gas > 0 ? frame.data() : nullptr);
  // Grains released on the host (eroded elements turned into particles)
  // carry the contact properties of their release to the engine, as a run
  // continued from a dump has them from its set-up.
  if (iglobal(w::particles_added_on_host) == 1 && A.n_soil > 0 && A.cmat_soil) {
    int32_t kind = 30, block = 0;
    gpu_set_particles_memory_(kind, block, A.cmat_soil);
  }
  gpu_particles_collision_run_(
      A.leak, A.coord, A.velo, A.force, A.mass, A.crad, A.vthermal, v(ip_pdomain_hist), v(ip_pdomain_stress),
      v(ip_cfd_sph_vec), v(ip_pdomain_dens), v(ip_pdomain_pres), v(ip_pdomain_dens0), hydrostatic ? v(ip_pdomain_pres0) : nullptr, A.eint,
      A.reactant, A.oxygen, v(ip_pdomain_cparm), v(ip_csup_active), v(ip_csup_gpu_nactive), v(ip_csup_norm),
      v(ip_node_coord), v(ip_node_gforce), v(ip_node_mass), &Wka, &KEa, &Wkhe, &KEhe, &s.Wfs, &s.Wds, &Wes, &Wks,
      &s.Wpsph, &s.Wdsph, &Wesph1, &Wesph2, &Wksph, &s.fifth, v(ip_pdomain_rsph), momentum[0], momentum[1],
      momentum[2], momentum[3], v(ip_pdomain_ascii), &speed[0], &speed[1], &speed[2], &speed[3], &collisions, &limit,
      dt, dt_old, &t, due, iglobal(w::particles_added_on_host), iglobal(w::topology_changed), smoothing,
      iglobal(w::powder_burn), cap_continuum, cap_gas);
  // The engine's step limit grows by at most 5 % per step.
  if (s0 != 0.0) limit = std::min(limit, 1.05 * s0);
  // With contact type 1 the engine returns the particles' forces on the
  // structure's nodes.
  if (iglobal(w::particle_contact_type) == 1 && nodes > 0) {
    auto force = db_segment(ip_node_force);
    auto pforce = db_segment(ip_node_pforce);
    auto pburn = db_segment(ip_pburn_dimp);
    const bool burning = iglobal(w::powder_burn) == 1;
    bool touched = false;
    for (int64_t k = 1; k <= nodes && 3 * k <= gforce.count && 3 * k <= force.count; ++k) {
      const double F[3] = {gforce(3 * k - 2), gforce(3 * k - 1), gforce(3 * k)};
      for (int a = 0; a < 3; ++a) force(3 * k - 2 + a) += F[a];
      const double m = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
      if (!(m > 0.0)) continue;
      touched = true;
      if (3 * k <= pforce.count) pforce(3 * k - 2) += m * dt;
      if (burning && k <= pburn.count) pburn(k) = static_cast<float>(pburn(k) + m * dt);
    }
    if (!touched) limit = 1e20;
    // The blast-load export takes the face impulses of the engine's contact.
    if (iglobal(w::blast_export) == 1) book_gpu_face_impulses_for_export();
  }
  iglobal(w::particles_added_on_host) = 0;
  const int32_t count[4] = {A.n_air, A.n_he, A.n_soil, A.n_sph};
  for (int g = 0; g < 4; ++g)
    if (count[g] > 0) A.rdata[62 + g] = static_cast<float>(speed[g]);
  (void)Wka, (void)Wkhe;
  s.Wes = Wes, s.Wesph = Wesph1 + Wesph2;
  s.collisions = collisions;
  // Host sums over the particles still in the domain after the step:
  // internal and kinetic energies and the chemical energy the explosive
  // products still hold. (The engine's kinetic sums also count the
  // particles that leave the domain in this step, whose energy the step
  // books as flux.)
  (void)KEa, (void)KEhe, (void)Wks, (void)Wksph, (void)momentum;
  const int32_t h1 = A.n_air + A.n_he, s1 = h1 + A.n_soil;
  for (int32_t p = 1; p <= A.n; ++p) {
    if (A.leak[p - 1] != 0) continue;
    const double k = 0.5 * A.mass[p - 1] * norm2(A.velo + 4 * (int64_t{p} - 1));
    if (p <= A.n_air) {
      s.eint_air += A.eint[p - 1];
      s.ke_air += k;
    } else if (p <= h1) {
      s.eint_he += A.eint[p - 1];
      s.ke_he += k;
      s.Wche += chemical(A, p);
    } else if (p <= s1) {
      s.Wks += k;
    } else {
      s.Wksph += k;
    }
  }
}

// The particle-particle step.
void particle_domain_pp(Arrays& A) {
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const int32_t N = A.n, h0 = A.n_air + 1, h1 = A.n_air + A.n_he;
  StepSums s;
  s.Wds = A.rdata[30], s.Wfs = A.rdata[31], s.Wpsph = A.rdata[32], s.Wdsph = A.rdata[33], s.fifth = A.rdata[34];
  s.collisions = A.idata[38];
  double& limit = rglobal(w::dt_particles);
  limit = A.idata[28] == 0 ? std::min(1.001 * limit, static_cast<double>(A.rdata[47])) : static_cast<double>(A.rdata[46]);
  if (t < A.rdata[25]) {
    rglobal(w::particle_kinetic_energy) = 0.0;
    rglobal(w::particle_internal_energy) = 0.0;
  }
  // Detonation triggers.
  if (A.n_he >= 1) {
    for (int32_t p = h0; p <= h1; ++p) {
      const int32_t id = A.fdet[p - 1];
      if (id <= 0) continue;
      if (iglobal(w::pdomain_present) == 1) particles_follow_solids(3);
      double value = 0.0;
      load_curve(id, t, value);
      if (value > 0.0) {
        const int32_t* xd = A.xdet + 3 * (int64_t{p} - 1);
        if (xd[0] != 0 && xd[1] != 0 && xd[2] != 0) {
          double P[3];
          for (int a = 0; a < 3; ++a) {
            load_curve(xd[a], t, P[a]);
            A.rdata[22 + a] = static_cast<float>(P[a]);
          }
          double best = 1e20;
          int32_t q0 = 0;
          for (int32_t q = h0; q <= h1; ++q) {
            if (A.fdet[q - 1] != id || A.leak[q - 1] == 1) continue;
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) d2 += (A.coord[4 * (int64_t{q} - 1) + a] - P[a]) * (A.coord[4 * (int64_t{q} - 1) + a] - P[a]);
            if (std::sqrt(d2) < best) best = std::sqrt(d2), q0 = q;
          }
          if (q0 != 0) A.tdet[q0 - 1] = -1e20f;
        }
        init_particle_domain_det_time_2(id, h0, h1);
      } else {
        for (int32_t q = p + 1; q <= h1; ++q)
          if (A.fdet[q - 1] == id) A.fdet[q - 1] = -id;
      }
      if (iglobal(w::pdomain_present) == 1) particles_follow_solids(2);
    }
    for (int32_t p = h0; p <= h1; ++p) A.fdet[p - 1] = std::abs(A.fdet[p - 1]);
  }
  // Instant release of explosive particles.
  bool released = false;
  for (int32_t p = h0; p <= h1; ++p) {
    if (A.active[p - 1] != 0 || A.leak[p - 1] == 1) continue;
    const int32_t k = static_cast<int32_t>(std::lround(A.cinit[5 * (int64_t{p} - 1) + 1]));
    if (A.fdet[p - 1] == 0 && A.tdet[p - 1] <= t && k == 0) {
      release(A, p);
      released = true;
    }
  }
  A.idata[28] = released ? 1 : 0;
  // Buckets and the end of the domain.
  const int64_t G = int64_t{A.idata[9]} * A.idata[10] * A.idata[11];
  if (G > 0 && A.bukmass) {
    std::fill(A.bukpres, A.bukpres + G, 0.0f);
    std::fill(A.bukvelo, A.bukvelo + 4 * G, 0.0f);
    std::fill(A.bukmass, A.bukmass + 2 * G, 0.0f);
    if (A.bukcvol) std::fill(A.bukcvol, A.bukcvol + G, 0.0f);
    if (A.bukrmax) std::fill(A.bukrmax, A.bukrmax + G, 0.0f);
    if (A.bukvmax) std::fill(A.bukvmax, A.bukvmax + G, 0.0f);
  }
  if (A.rdata[25] < t) {
    for (int32_t p = 1; p <= N; ++p) A.leak[p - 1] = 1;
    if (iglobal(w::gpu_particles) > 0) gpu_particles_free_memory_();
    rglobal(w::particle_boundary_flux) += rglobal(w::particle_internal_energy) + rglobal(w::particle_kinetic_energy);
    rglobal(w::particle_kinetic_energy) = rglobal(w::particle_internal_energy) = 0.0;
    return;
  }
  // The jet analysis reads the particles as the last step left them; the
  // velocities it corrects reach the engine with this step.
  particle_sph_jet();
  particle_damping(A);
  // Reactions of the particles' ties to faces, kept from the connector forces.
  merge_sph(2);
  // External forces of the step (gravity, pressure loads).
  if (iglobal(w::gravity_set_up) == 1 && N >= 1 && A.eforce)
    for (int32_t p = 1; p <= N; ++p)
      for (int a = 0; a < 3; ++a) {
        float& e = A.eforce[3 * (int64_t{p} - 1) + a];
        A.force[4 * (int64_t{p} - 1) + a] += e;
        e = 0.0f;
      }
  const bool on_gpu = iglobal(w::gpu_particles) >= 1;
  // Smoothed particles made from elements eroded since the material update
  // reach the engine before it moves them.
  if (on_gpu && e2s_on()) map_element_state_to_sph_set_data();
  if (on_gpu) gpu_collision_path(A, s);
  else cpu_collision_path(A, s);
  book_removed_mass(A);
  if (on_gpu) {
    iglobal(w::particles_added_on_host) = 0;
    // The engine's kinetic sum is of the velocities before the tunnel set
    // its own; the tunnel's change is booked as flux and belongs here too.
    s.Wksph += water_tunnel_run();
  }
  if (N >= 1) {
    // Energy of the particles removed in this step, booked once.
    for (int32_t p = 1; p <= N; ++p) {
      if (riding(A, p) || A.leak[p - 1] != 1 || A.eint[p - 1] == -1.0f) continue;
      double e = 0.5 * A.mass[p - 1] * norm2(A.velo + 4 * (int64_t{p} - 1)) + A.eint[p - 1];
      if (p >= h0 && p <= h1 && A.active[p - 1] == 0) e += chemical(A, p);
      rglobal(w::particle_boundary_flux) += e;
      A.eint[p - 1] = -1.0f;
    }
    // Removal by time or curve.
    int32_t last_curve = 0;
    double last_value = 0.0;
    for (int32_t p = 1; p <= N; ++p) {
      const float d = A.tdeath[p - 1];
      if (d >= 0.0f) {
        if (d < t) A.leak[p - 1] = 1;
      } else {
        const int32_t c = static_cast<int32_t>(std::lround(std::fabs(d)));
        if (c != last_curve) {
          load_curve(c, t, last_value);
          last_curve = c;
        }
        if (last_value > 0.0) A.leak[p - 1] = 1;
      }
    }
  }
  particle_cleanup();
  // Speed caps; burn of explosive with a burn curve.
  auto cap = [&](int32_t first, int32_t last, double c) {
    if (!(c > 0.0 && c < 1e20)) return;
    for (int32_t p = first; p <= last; ++p) {
      float* v = A.velo + 4 * (int64_t{p} - 1);
      const double sp = std::sqrt(norm2(v));
      if (sp > c)
        for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] * (c / sp));
    }
  };
  if (!on_gpu) {
    cap(h1 + 1, N, rglobal(w::velocity_cap_sph));
    cap(1, h1, rglobal(w::velocity_cap_gas));
  }
  if (A.n_he >= 1 && burn(A, t, dt, on_gpu)) A.idata[28] = 1;
  if (N < 1) return;
  for (int32_t p = 1; p <= N; ++p) {
    A.collide[p - 1] = 0;
    const int32_t c = A.clamp[p - 1];
    if (c == 0) continue;
    static constexpr bool kAxes[8][3] = {{false, false, false}, {true, false, false}, {false, true, false},
                                         {false, false, true},  {true, true, false},  {false, true, true},
                                         {true, false, true},   {true, true, true}};
    if (c < 1 || c > 7) continue;
    for (int a = 0; a < 3; ++a)
      if (kAxes[c][a]) {
        A.velo[4 * (int64_t{p} - 1) + a] = 0.0f;
        A.coord[4 * (int64_t{p} - 1) + a] = A.ini_coord[3 * (int64_t{p} - 1) + a];
      }
  }
  // Energies held by particles carried in elements: the chemical energy of
  // explosive and the thermal energy of gas.
  double carried = 0.0;
  for (int32_t p = 1; p <= h1; ++p) {
    if (A.element[2 * (int64_t{p} - 1)] == 0 || A.leak[p - 1] != 1) continue;
    if (p >= h0) carried += chemical(A, p);
    else carried += A.eint[p - 1] + 0.5 * A.mass[p - 1] * norm2(A.velo + 4 * (int64_t{p} - 1));
  }
  s.Wche += carried;
  A.idata[38] = static_cast<int32_t>(std::min<int64_t>(s.collisions, INT32_MAX));
  A.rdata[30] = static_cast<float>(s.Wds), A.rdata[31] = static_cast<float>(s.Wfs);
  A.rdata[32] = static_cast<float>(s.Wpsph), A.rdata[33] = static_cast<float>(s.Wdsph), A.rdata[34] = static_cast<float>(s.fifth);
  const int32_t bounds[5] = {0, A.n_air, h1, h1 + A.n_soil, N};
  // Momenta of every particle of the groups (removed ones with the velocity
  // they left with), on both paths.
  for (int g = 0; g < 4; ++g)
    for (int32_t p = bounds[g] + 1; p <= bounds[g + 1]; ++p)
      for (int a = 0; a < 3; ++a) s.momentum[g][a] += static_cast<double>(A.mass[p - 1]) * A.velo[4 * (int64_t{p} - 1) + a];
  const double Wta = s.eint_air + s.ke_air - s.Wka, Wthe = s.eint_he + s.ke_he - s.Wkhe;
  rglobal(w::particle_kinetic_energy) += s.Wks + s.Wka + s.Wkhe + s.Wksph;
  rglobal(w::particle_internal_energy) += Wta + Wthe + s.Wche + s.Wes + s.Wds + s.Wfs + s.Wdsph + s.Wpsph + s.Wesph;
  // Largest speeds of the groups for the contacts of the next step (the
  // GPU step returns them).
  for (int g = 0; g < 4 && !on_gpu; ++g) {
    double v2 = 0.0;
    for (int32_t p = bounds[g] + 1; p <= bounds[g + 1]; ++p)
      if (A.leak[p - 1] != 1) v2 = std::max(v2, norm2(A.velo + 4 * (int64_t{p} - 1)));
    if (bounds[g + 1] > bounds[g]) A.rdata[62 + g] = static_cast<float>(std::sqrt(v2));
  }
  book_removed_mass(A);
  if (iglobal(w::run_report) == 1 && korvane::ascii_series_due()) energy_rows(A, s, Wta, Wthe);
}

}  // namespace

void particle_domain_run() {
  if (iglobal(w::pdomain_count) == 0 || iglobal(w::pdomain_present) == 0) return;
  if (iglobal(w::particle_count) < 1) return;
  particles_follow_solids(2);
  rglobal(w::dt_particles) = 1e20;
  timer_start_(16);
  Arrays A = fetch_arrays();
  note_free_particles(A);
  particle_domain_ss(A);
  bc_motion_particle();
  timer_stop_(16);
  timer_start_(13);
  particles_follow_solids(1);
  particle_domain_pp(A);
  timer_stop_(13);
  timer_start_(16);
  particle_domain_gs(A);
  particle_domain_prescribe();
  book_removed_mass(A);
  timer_stop_(16);
}

}  // namespace pdomain

namespace {

// The particle counts and domain words the text-series catalogue consults.
int32_t particle_kind_count(int kind) {
  if (iglobal(w::pdomain_present) == 0 || !db_arrays::ia) return 0;
  return pdomain::block(kind);
}
int32_t domain_word(int k) {
  if (iglobal(w::pdomain_present) == 0 || !db_arrays::ia) return 0;
  const auto d = db_segment(ip_pdomain_idata);
  return k >= 1 && k <= d.count ? d(k) : 0;
}

const bool g_hooks = [] {
  korvane::AsciiCatalogueHooks h;
  h.particle_count = &particle_kind_count;
  h.particle_domain_control = &domain_word;
  korvane::set_ascii_catalogue_hooks(h);
  korvane::ascii_row_writers().particle_domain_sensor = &pdomain::particle_domain_sensor;
  return true;
}();

}  // namespace
