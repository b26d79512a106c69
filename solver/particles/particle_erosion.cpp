// Eroded solid elements replaced by particles: the parts marked by *PERODE
// get a reserve of parked particles at set-up; when one of their solid
// elements erodes, its material reappears as particles of that reserve
// placed inside the element on the packing pattern. Soil-like parts give
// grains that carry the element's mass, momentum and nodal kinetic energy;
// gas-like parts give particles of the reserve's mass with 0.9 of their
// share of the element's internal energy as internal energy and the rest as
// random motion. The nodes a replacement leaves without elements are held.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/contact/contact.h"
#include "solver/elements/element_shape.h"
#include "solver/particles/particle_erosion.h"
#include "solver/particles/particle_internal.h"
#include "solver/particles/particle_step.h"
#include "solver/report/error.h"
#include "solver/run/timer.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/topology/init_solid.h"

namespace pdomain {

namespace {

constexpr int32_t kPerode = 127;
constexpr int32_t kFamilyNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int32_t kFamilyPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
// Radius of the first sphere of the packing pattern.
constexpr float kPatternRadius = 0.024485f;
// Messages of the replacement.
constexpr int32_t kReserveUsedUp = 13700, kBlendNotANumber = 13701, kNeedsDomain = 13702;

double part_value(int32_t part, int32_t k) {
  const auto p = db_segment(ip_part_rdata);
  const int64_t at = 1000LL * (part - 1) + k;
  return part >= 1 && at <= p.count ? p(at) : 0.0;
}

double mat_value(int32_t mat, int32_t k) {
  const auto p = db_segment(ip_mat_parm);
  const int64_t at = 200LL * (mat - 1) + k;
  return mat >= 1 && at <= p.count ? p(at) : 0.0;
}

// Parts whose reserve ran out (each warned once).
std::vector<int32_t>& used_up() {
  static std::vector<int32_t> parts;
  return parts;
}

bool inside_family(int32_t f, const double* xi) {
  if (f == 1 || f == 3 || f == 5) return std::min({xi[0], xi[1], xi[2], xi[3]}) >= 0.05;
  if (f == 2 || f == 4 || f == 6) return std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) <= 0.95;
  return std::min({xi[0], xi[1], xi[2]}) >= 0.05 && std::fabs(xi[3]) <= 0.95;
}

// The reserve of part p of one kind: slots first .. last (0, -1 when none).
void reserve_of(int32_t p, bool gas, int32_t& first, int32_t& last) {
  first = 0, last = -1;
  const auto ipart = db_segment(ip_pdomain_ipart);
  const int32_t records = iglobal(w::pdomain_subdomains) + iglobal(w::pdomain_extra_domains);
  const int32_t lo = gas ? 2001 : 3001, hi = gas ? 2999 : 3999;
  auto word = [&](int32_t r, int k) { return 10LL * r <= ipart.count ? ipart(10LL * (r - 1) + k) : 0; };
  int64_t b = block(1) + (gas ? 0 : block(2));
  for (int32_t r = 1; r <= records; ++r)
    if (word(r, 4) != 1 && word(r, 2) >= lo && word(r, 2) <= hi) b += word(r, 3);
  int64_t o = b;
  for (int32_t r = 1; r <= records; ++r) {
    if (word(r, 4) != 1 || word(r, 2) < lo || word(r, 2) > hi) continue;
    const int32_t n = word(r, 3);
    if (part_u2i(word(r, 1), 0) == p) {
      if (n < 1) return;
      first = static_cast<int32_t>(o + 1), last = static_cast<int32_t>(o + n);
      return;
    }
    o += n;
  }
}

}  // namespace

double element_nodal_kinetic_energy(int32_t e, int32_t f) {
  if (f < 1 || f > 9) return 0.0;
  int32_t nodes[64] = {};
  double share[64] = {}, added[64] = {};
  element_nodes(e, f, nodes);
  element_node_mass(e, f, share, added);
  const auto vel = db_segment(ip_node_velo);
  double t = 0.0;
  for (int32_t k = 0; k < kFamilyNodes[f]; ++k) {
    const int64_t n = nodes[k];
    if (n < 1 || 3 * n > vel.count) continue;
    double v2 = 0.0;
    for (int a = 1; a <= 3; ++a) v2 += vel(3 * (n - 1) + a) * vel(3 * (n - 1) + a);
    t += 0.5 * (share[k] + added[k]) * v2;
  }
  return t;
}

void book_handover(double dropped) {
  auto rd = db_segment(ip_pdomain_rdata);
  if (rd.count >= 35) rd(35) = static_cast<float>(rd(35) + dropped);
}

void init_perode() {
  const int32_t n = count(kPerode);
  if (n == 0) return;
  if (count(kDomain) == 0) stop(kPerode, 1, 1, 1, kNeedsDomain);
  auto rd = db_segment(ip_part_rdata);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t uid = ival(kPerode, 1, r), N = ival(kPerode, 2, r), gas = ival(kPerode, 3, r);
    const int32_t part = part_u2i(uid, 0);
    if (part < 1) stop_value(kPerode, r, 1, 1, 1, uid);
    if (N < 0) stop_value(kPerode, r, 1, 2, 202, N);
    if (gas != 0 && gas != 1) stop_value(kPerode, r, 1, 3, 202, gas);
    // Fields the erosion does not read: a value there has no effect.
    if (ival(kPerode, 4, r) != 0) korvane::warning_at_field(kPerode, r, 1, 4, 912);
    if (rval(kPerode, 1, r) < 0.0) stop(kPerode, r, 1, 5, 202);
    if (rval(kPerode, 2, r) < 0.0) stop(kPerode, r, 1, 6, 202);
    if (rval(kPerode, 3, r) != 0.0) korvane::warning_at_field(kPerode, r, 1, 7, 912);
    for (int k = 1; k <= 4; ++k)
      if (rval(kPerode, 3 + k, r) != 0.0) korvane::warning_at_field(kPerode, r, 2, k, 912);
    for (int k = 1; k <= 8; ++k)
      if (ival(kPerode, 4 + k, r) != 0) korvane::warning_at_field(kPerode, r, 3, k, 912);
    double* row = rd.data() + 1000LL * (part - 1);
    row[120] = N;
    row[121] = rval(kPerode, 1, r);
    // A life span of 0 keeps the particles to the end of the run.
    row[122] = rval(kPerode, 2, r) > 0.0 ? rval(kPerode, 2, r) : 1e20;
    row[48] = gas;
  }
}

void solid_2_particles(int32_t element, int32_t family) {
  if (family > 99 || family < 1 || iglobal(w::pdomain_present) != 1) return;
  iglobal(1101) = 1;  // the particle data changed
  Arrays A = fetch_arrays();
  if (!A.element || !A.leak || !A.active) return;
  const int32_t e = element, f = family;
  // 1. An element that carries riding particles lets them go at its state
  // and is not replaced: they take it over.
  if (release_riders(e, f)) return;
  // 2. Eligibility.
  const int32_t part = element_pid(e, f);
  if (part_value(part, 121) == 0.0) return;
  const int32_t mat = part_mid(part), type = mat_type(mat);
  if (type == 39) return;
  const double rho = mat_value(mat, 1), K = mat_value(mat, 198), life = part_value(part, 123);
  const bool gas = type == 46 || part_value(part, 49) > 0.0;
  // 4., 5. The reserve and its first free slot, looked up before the
  // element's energies are touched: a used-up reserve leaves the element
  // as it is (it erodes without particles; warned once per part).
  int32_t r0 = 0, r1 = -1;
  reserve_of(part, gas, r0, r1);
  // The books drop the element's motion with it: an element that gives no
  // particles hands it to none.
  if (r1 < r0) {
    book_handover(element_nodal_kinetic_energy(e, f));
    return;
  }
  int32_t s = 0;
  for (int32_t q = r0; q <= r1; ++q)
    if (A.active[q - 1] == 0) {
      s = q;
      break;
    }
  if (s == 0) {
    std::vector<int32_t>& warned = used_up();
    if (std::find(warned.begin(), warned.end(), part) == warned.end()) {
      warned.push_back(part);
      korvane::warning1(kPerode, 1, 1, 1, kReserveUsedUp, part_i2u(part));
    }
    book_handover(element_nodal_kinetic_energy(e, f));
    return;
  }
  // 3. The element's energy (gas-like parts).
  double E = 0.0;
  const int32_t nip = kFamilyPoints[f];
  if (gas) {
    if (type == 46) {
      for (int32_t q = 1; q <= nip; ++q) {
        double hv = 0.0;
        get_history_variable(e, f, q, 11, hv);
        E += hv * ip_volume(e, f, q);
      }
    } else {
      float ei[64] = {};
      get_element_internal_energy(e, f, ei);
      for (int32_t q = 0; q < nip; ++q) E += ei[q];
      std::fill(ei, ei + 64, 0.0f);
      store_element_internal_energy(e, f, ei);
    }
  }
  // 6. Element quantities.
  int32_t nodes[64] = {};
  element_nodes(e, f, nodes);
  const int32_t nn = kFamilyNodes[f];
  const double me = element_mass(e, f), V = element_volume(e, f), V0 = gas ? 0.0 : element_inivol(e, f);
  double mn[64] = {}, added[64] = {};
  element_node_mass(e, f, mn, added);
  const auto xyz = db_segment(ip_node_coord);
  const auto vel = db_segment(ip_node_velo);
  auto perode = db_segment(ip_perode_node);
  double P[3] = {0, 0, 0}, T = 0.0, lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (int32_t k = 0; k < nn; ++k) {
    const int32_t n = nodes[k];
    if (n < 1) continue;
    double v2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double v = vel(3LL * (n - 1) + 1 + a), x = xyz(3LL * (n - 1) + 1 + a);
      P[a] += mn[k] * v;
      v2 += v * v;
      lo[a] = std::min(lo[a], x), hi[a] = std::max(hi[a], x);
    }
    T += 0.5 * mn[k] * v2;
    if (n <= perode.count) perode(n) = 1;
  }
  // 7. Cell size and particle mass.
  double L = 0.0, mp = 0.0;
  if (gas) {
    mp = A.mass[s - 1];
    L = std::cbrt(10000.0 * V * mp / me);
  } else {
    const double r = A.rad[s - 1];
    mp = 8.0 * rho * r * r * r;
    L = std::max(1.0, std::cbrt(V / V0)) * r / kPatternRadius;
  }
  // 8. Soil neighbours of the element box.
  std::vector<int32_t> near;
  const int32_t s0 = A.n_air + A.n_he;
  if (!gas && A.n_soil > 0) {
    for (int32_t j = s0 + 1; j <= s0 + A.n_soil && near.size() < 10000; ++j) {
      if (A.active[j - 1] == 0) continue;
      const float* c = A.coord + 4 * (int64_t{j} - 1);
      const double rj = 3.0 * c[3];
      bool overlap = true;
      for (int a = 0; a < 3; ++a) overlap = overlap && c[a] + rj > lo[a] && c[a] - rj < hi[a];
      if (overlap) near.push_back(j);
    }
  }
  // 9. Placement on the pattern.
  const double ext[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  const double dropped = element_nodal_kinetic_energy(e, f);
  if (!(L > 0.0) || !std::isfinite(L)) {
    book_handover(dropped);
    return;
  }
  const double nxd = ext[0] / L, nyd = ext[1] / L, nzd = ext[2] / L;
  if (!(nxd < 1e6 && nyd < 1e6 && nzd < 1e6)) {
    book_handover(dropped);
    return;
  }
  const int32_t nx = static_cast<int32_t>(nxd), ny = static_cast<int32_t>(nyd), nz = static_cast<int32_t>(nzd);
  const float* pc = packing_centres();
  const float* pr = packing_radii();
  const double* box = nullptr;
  double dbox[6];
  int32_t codes[6] = {};
  for (int k = 0; k < 6; ++k) dbox[k] = A.rdata[k], codes[k] = A.idata[19 + k];
  box = dbox;
  const bool contact = iglobal(w::contact_count) > 0;
  // The contact records as the step began: the contact step beside the
  // element work rewrites them meanwhile.
  const float* npene = contact ? contact_node_penetration_before_step(5LL * iglobal(w::node_count)) : nullptr;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  int32_t next = s;
  bool full = false;
  double N[64];
  for (int32_t ix = 0; ix <= nx && !full; ++ix)
    for (int32_t iy = 0; iy <= ny && !full; ++iy)
      for (int32_t iz = 0; iz <= nz && !full; ++iz)
        for (int k = 0; k < kPackingSpheres && !full; ++k) {
          const double c[3] = {lo[0] + (ix + pc[3 * k]) * L, lo[1] + (iy + pc[3 * k + 1]) * L,
                               lo[2] + (iz + pc[3 * k + 2]) * L};
          if (c[0] < lo[0] || c[0] > hi[0] || c[1] < lo[1] || c[1] > hi[1] || c[2] < lo[2] || c[2] > hi[2]) continue;
          bool in_box = true;
          for (int a = 0; a < 3; ++a) {
            if (codes[a] == 1 && c[a] < box[a]) in_box = false;
            if (codes[3 + a] == 1 && c[a] > box[3 + a]) in_box = false;
          }
          if (!in_box) continue;
          double xi[4] = {};
          parloc(e, f, c, xi, 0.0);
          if (!inside_family(f, xi)) continue;
          const double rk = 0.95 * pr[k] * L;
          double back[3];
          xi_coord(e, f, xi, back);
          const double miss = std::sqrt((back[0] - c[0]) * (back[0] - c[0]) + (back[1] - c[1]) * (back[1] - c[1]) +
                                        (back[2] - c[2]) * (back[2] - c[2]));
          if (!(miss <= rk)) continue;
          if (npene) {
            bool clear = true;
            for (int32_t q = 0; q < nn && clear; ++q) {
              const int32_t n = nodes[q];
              if (n < 1) continue;
              const float* w = npene + 5 * (int64_t{n} - 1);
              if (w[0] == 0.0f) continue;
              double d = 0.0;
              for (int a = 0; a < 3; ++a) d += w[2 + a] * (xyz(3LL * (n - 1) + 1 + a) - c[a]);
              if (std::fabs(d) < w[1]) clear = false;
            }
            if (!clear) continue;
          }
          if (!gas) {
            bool clear = true;
            for (const int32_t j : near) {
              const float* cj = A.coord + 4 * (int64_t{j} - 1);
              const double d = std::sqrt((cj[0] - c[0]) * (cj[0] - c[0]) + (cj[1] - c[1]) * (cj[1] - c[1]) +
                                         (cj[2] - c[2]) * (cj[2] - c[2]));
              if (d < cj[3] + rk) {
                clear = false;
                break;
              }
            }
            if (!clear) continue;
          }
          if (next > r1) {
            full = true;
            break;
          }
          element_sfun_geo(xi, f, N);
          double v[3] = {0, 0, 0};
          for (int32_t q = 0; q < nn; ++q)
            if (nodes[q] >= 1)
              for (int a = 0; a < 3; ++a) v[a] += N[q] * vel(3LL * (nodes[q] - 1) + 1 + a);
          const int32_t p = next++;
          float eint = 0.0f;
          if (gas) {
            const double u1 = keyed_draw(1, static_cast<uint32_t>(p), 1), u2 = keyed_draw(1, static_cast<uint32_t>(p), 2),
                         u3 = keyed_draw(1, static_cast<uint32_t>(p), 3);
            double d[3] = {2.0 * (0.5 - u1), 2.0 * (0.5 - u2), 2.0 * (0.5 - u3)};
            const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& x : d) x = dl > 0.0 ? x / dl : 0.0;
            const double ep = mp / me * E, w = ep > 0.0 ? std::sqrt(0.2 * ep / mp) : 0.0;
            for (int a = 0; a < 3; ++a) v[a] += w * d[a];
            eint = static_cast<float>(0.9 * ep);
          }
          float* pcrd = A.coord + 4 * (int64_t{p} - 1);
          float* pv = A.velo + 4 * (int64_t{p} - 1);
          for (int a = 0; a < 3; ++a) {
            pcrd[a] = static_cast<float>(c[a]);
            pv[a] = static_cast<float>(v[a]);
            A.old_coord[4 * (int64_t{p} - 1) + a] = static_cast<float>(c[a] - dt * v[a]);
          }
          pcrd[3] = static_cast<float>(rk);
          pv[3] = static_cast<float>(mp);
          A.rad[p - 1] = static_cast<float>(rk);
          A.mass[p - 1] = static_cast<float>(mp);
          A.leak[p - 1] = 0;
          A.eint[p - 1] = eint;
          A.tsearch[p - 1] = 0.0f;
          A.tdeath[p - 1] = static_cast<float>(std::min(t + life, 1e30));
          A.active[p - 1] = 1;
          if (A.crad) A.crad[p - 1] = static_cast<float>(-rk);
          if (!gas && A.cmat_soil) {
            const int64_t j = p - s0, c3 = A.n_soil;
            float* cm = A.cmat_soil;
            cm[j - 1] = static_cast<float>(K * static_cast<double>(0.046416f) * L);
            cm[c3 + j - 1] = 0.0f;
            cm[2 * c3 + j - 1] = static_cast<float>(0.01 * std::sqrt(static_cast<double>(cm[j - 1]) * mp));
            cm[3 * c3 + j - 1] = 1.0f;
          }
        }
  const int32_t placed = next - s;
  // The engine takes the released grains' properties before its next step.
  if (placed > 0) iglobal(w::particles_added_on_host) = 1;
  // The particle energies of this step were summed before the erosion:
  // the new particles join them (the next particle step sums afresh). The
  // element's nodal motion their motion does not carry (the lumped masses
  // at its corners hold more than the interpolated motion of its volume),
  // less what gas particles were handed of its internal energy, is booked
  // as dissipated in the hand-over.
  auto book = [&]() {
    double k = 0.0, i = 0.0;
    for (int32_t p = s; p < next; ++p) {
      const float* v = A.velo + 4 * (int64_t{p} - 1);
      k += 0.5 * A.mass[p - 1] * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
      i += A.eint[p - 1];
    }
    rglobal(w::particle_kinetic_energy) += k;
    rglobal(w::particle_internal_energy) += i;
    const double handed = gas && me > 0.0 ? static_cast<double>(placed) * mp / me * E : 0.0;
    book_handover(dropped + handed - k - i);
  };
  // 10. Soil-like: the grains carry the element's mass, momentum and nodal
  // kinetic energy while the reserve has room left.
  if (gas || placed < 1 || next - 1 >= r1) {
    book();
    return;
  }
  double sum_m = 0.0;
  for (int32_t p = s; p < next; ++p) sum_m += A.mass[p - 1];
  if (sum_m > 0.0) {
    const double scale = me / sum_m;
    for (int32_t p = s; p < next; ++p) {
      const float m = static_cast<float>(A.mass[p - 1] * scale);
      A.mass[p - 1] = m;
      A.velo[4 * (int64_t{p} - 1) + 3] = m;
    }
  }
  const double m = A.mass[s - 1];
  double sv[3] = {0, 0, 0};
  for (int32_t p = s; p < next; ++p)
    for (int a = 0; a < 3; ++a) sv[a] += A.velo[4 * (int64_t{p} - 1) + a];
  double dv[3];
  for (int a = 0; a < 3; ++a) dv[a] = (P[a] - m * sv[a]) / me;
  double Vb[3];
  for (int a = 0; a < 3; ++a) Vb[a] = P[a] / me;
  double Aa = 0.0, B = 0.0, C = 0.0;
  for (int32_t p = s; p < next; ++p) {
    float* v = A.velo + 4 * (int64_t{p} - 1);
    double w[3];
    for (int a = 0; a < 3; ++a) w[a] = v[a] + dv[a], v[a] = static_cast<float>(w[a]);
    for (int a = 0; a < 3; ++a) w[a] = v[a];
    Aa += 0.5 * m * (Vb[0] * Vb[0] + Vb[1] * Vb[1] + Vb[2] * Vb[2]);
    B += 0.5 * m * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    C += 0.5 * m * (w[0] * Vb[0] + w[1] * Vb[1] + w[2] * Vb[2]);
  }
  const double D = Aa + B - 2.0 * C;
  double fb = 0.0, g = 0.0;
  if (D > 0.0) {
    g = (B - C) / D;
    const double h = std::max(0.0, (T - B) / D + g * g);
    fb = g - std::sqrt(h);
    if (fb > 1.0 || fb < 0.0) fb = 0.0;
  }
  if (std::isnan(fb)) {
    std::printf(" %.9g %.9g %.9g %.9g %.9g\n", T, Aa, B, C, g);
    korvane::error0(kPerode, 1, 1, 1, kBlendNotANumber, 1);
    return;
  }
  if (fb != 0.0)
    for (int32_t p = s; p < next; ++p) {
      float* v = A.velo + 4 * (int64_t{p} - 1);
      for (int a = 0; a < 3; ++a) v[a] = static_cast<float>((1.0 - fb) * v[a] + fb * Vb[a]);
    }
  book();
}

void solid_2_particles_get_set_energy(int32_t mode) {
  if (iglobal(w::gpu_materials) != 1) return;
  timer_start_(23);
  static constexpr db_slot<'s'> eint[10] = DB_FAMILY_SLOTS('s', eint);
  iglobal(w::energy_handover) = mode == 1 ? 1 : 0;
  for (int32_t f = 1; f <= 9; ++f) {
    if (iglobal(f) <= 0) continue;
    float* ptr = db_segment(eint[f]).ptr;
    if (!ptr) continue;
    int32_t type = f, kind = 13;
    if (mode == 1) gpu_get_memory_float_(type, kind, ptr);
    else gpu_set_memory_float_(type, kind, ptr);
  }
  timer_stop_(23);
}

void perode_free_nodes() {
  const auto freed = db_segment(ip_node_free);
  const auto perode = db_segment(ip_perode_node);
  auto vel = db_segment(ip_node_velo);
  const int64_t n = std::min<int64_t>({iglobal(w::node_count), freed.count, perode.count, vel.count / 3});
  for (int64_t k = 1; k <= n; ++k)
    if (freed(k) == 1 && perode(k) == 1)
      for (int a = 1; a <= 3; ++a) vel(3 * (k - 1) + a) = 0.0;
}

}  // namespace pdomain
