// Heat conduction between the integration points of solid elements: inside
// an element the points relax towards the element mean; across every face two
// conduction elements share, heat flows from the hotter element mean to the
// colder one through the face conductance k·A/d, d being the distance between
// the element centres.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/thermal/thermal.h"
#include "solver/thermal/thermal_view.h"
#include "solver/topology/init_face_lists.h"
#include "solver/step/compute_segments.h"
#include "solver/util/curve.h"

namespace {

constexpr int64_t kElementInts = 22, kElementReals = 10, kFaceInts = 10, kFaceReals = 10;

// A qualifying element conducts: its material keeps a temperature and has a
// conductivity, a conductivity curve or is the TRIP model.
bool conducts(int32_t element, int32_t family) {
  if (!is_solid_family(family) || element_temperature_position(element, family) == 0) return false;
  const double* parm = element_material_record(element, family);
  if (parm == nullptr) return false;
  return parm[72] != 0.0 || std::lround(parm[78]) != 0 || element_mat_type(element, family) == 48;
}

double curve_at_value(int32_t curve, double x) {
  double v = 0.0;
  load_curve(curve, x, v);
  return v;
}

double harmonic(double a, double b) { return a > 0.0 || b > 0.0 ? 2.0 * a * b / (a + b) : 0.0; }

// Conduction numbers by family and element index (set-up only).
std::vector<int32_t> numbers[10];

}  // namespace

void init_heat_flux(int32_t pass) {
  int32_t elements = 0, faces = 0;
  int32_t* ielem = nullptr;
  double* re = nullptr;
  int32_t* iface = nullptr;
  double* rface = nullptr;
  if (pass == 2) {
    ielem = db_segment(ip_hflux_ielement).ptr;
    re = db_segment(ip_hflux_relement).ptr;
    iface = db_segment(ip_hflux_iface).ptr;
    rface = db_segment(ip_hflux_rface).ptr;
  }
  for (int32_t f = 1; f <= 9; ++f) numbers[f].assign(static_cast<size_t>(std::max(iglobal(f), 0)) + 1, 0);
  const int32_t largest = iglobal(w::largest_element_id);
  for (int32_t u = 1; u <= largest; ++u) {
    int32_t e = 0, f = 0;
    element_u2i(u, e, f);
    if (e < 1 || !is_solid_family(f) || !conducts(e, f)) continue;
    ++elements;
    numbers[f][static_cast<size_t>(e)] = elements;
    if (pass != 2) continue;
    const double* parm = element_material_record(e, f);
    int32_t* r = ielem + kElementInts * (elements - 1);
    std::fill(r, r + kElementInts, 0);
    r[0] = e;
    r[1] = f;
    r[2] = element_temperature_position(e, f);
    r[3] = static_cast<int32_t>(std::lround(parm[78]));
    r[4] = static_cast<int32_t>(std::lround(parm[77]));
    double* x = re + kElementReals * (elements - 1);
    std::fill(x, x + kElementReals, 0.0);
    x[0] = parm[72];
    const double V = element_volume(e, f);
    x[1] = V * parm[0] * (r[4] != 0 ? 1.0 : parm[71]);
    // The first step sees the thermal limit of the element already.
    if (parm[72] > 0.0 && r[4] == 0) store_thermal_stiffness(e, f, parm[0] * parm[71] / parm[72]);
  }
  const int64_t nfaces = iglobal(w::face_count);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  for (int64_t i = 1; i <= nfaces && f2.count > nfaces; ++i) {
    const int32_t first = f2(i), last = f2(i + 1) - 1;
    // A face of one element conducts only as one of a pair of split faces
    // (the copies of a split node group): to the element behind its
    // neighbour face, once per pair.
    int32_t other = 0, second = last;
    if (last == first) {
      const int32_t j = iglobal(w::split_group_count) > 0 ? split_face_neighbor(static_cast<int32_t>(i)) : 0;
      if (j <= i || j > nfaces) continue;
      other = j;
      second = f2(j);
    } else if (last < first) {
      continue;
    }
    const int32_t ea = f3(2 * first - 1), fa = f3(2 * first), eb = f3(2 * second - 1), fb = f3(2 * second);
    if (!is_solid_family(fa) || !is_solid_family(fb)) continue;
    const int32_t a = numbers[fa][static_cast<size_t>(ea)], b = numbers[fb][static_cast<size_t>(eb)];
    if (a == 0 || b == 0) continue;
    ++faces;
    if (pass != 2) continue;
    int32_t* r = iface + kFaceInts * (faces - 1);
    std::fill(r, r + kFaceInts, 0);
    r[0] = static_cast<int32_t>(i);
    r[1] = a;
    r[2] = b;
    r[3] = ielem[kElementInts * (a - 1) + 3];
    r[4] = ielem[kElementInts * (b - 1) + 3];
    r[5] = other;
    double* x = rface + kFaceReals * (faces - 1);
    std::fill(x, x + kFaceReals, 0.0);
    x[0] = harmonic(re[kElementReals * (a - 1)], re[kElementReals * (b - 1)]);
    for (const int32_t n : {a, b}) {
      int32_t* slots = ielem + kElementInts * (n - 1);
      if (slots[9] < 6) {
        slots[10 + slots[9]] = faces;
        slots[9] += 1;
      }
    }
  }
  iglobal(w::heat_conduction) = elements;
  iglobal(208) = faces;
  if (pass == 2)
    for (auto& v : numbers) std::vector<int32_t>().swap(v);
}

namespace {

// TRIP points carry their own heat capacity and conductivity.
void refresh_trip(const ThermalView& v, int32_t* ie, double* re, const int32_t* iface, double* rface, int32_t ne,
                  int32_t nf) {
  bool any = false;
  for (int32_t n = 0; n < ne; ++n) {
    const int32_t e = ie[kElementInts * n], f = ie[kElementInts * n + 1];
    if (v.type(e, f) != 48) continue;
    any = true;
    const PointTemperatures c = v.temperatures(e, f, 9), k = v.temperatures(e, f, 11);
    double sv = 0.0, sk = 0.0, sc = 0.0;
    for (int32_t p = 1; p <= v.fam[f].points && c && k; ++p) {
      const double vol = v.volume(e, f, p);
      sv += vol;
      sk += k.at(p) * vol;
      sc += c.at(p) * vol;
    }
    const double* parm = v.parm(e, f);
    re[kElementReals * n] = sv > 0.0 ? sk / sv : 0.0;
    re[kElementReals * n + 1] = (parm ? parm[0] : 0.0) * sc;
  }
  if (!any) return;
  for (int32_t s = 0; s < nf; ++s) {
    const int32_t a = iface[kFaceInts * s + 1], b = iface[kFaceInts * s + 2];
    rface[kFaceReals * s] = harmonic(re[kElementReals * (a - 1)], re[kElementReals * (b - 1)]);
  }
}

// Per conduction element, kept between heat steps: the six faces of a
// hexahedron (for its thinnest direction), and the centre of this pass.
std::vector<int32_t> g_hex_faces;
std::vector<double> g_centre;

void element_faces(const int32_t* ie, int32_t ne) {
  if (static_cast<int32_t>(g_hex_faces.size()) == 6 * ne) return;
  g_hex_faces.assign(6 * static_cast<size_t>(ne), 0);
  g_centre.assign(3 * static_cast<size_t>(ne), 0.0);
  for (int32_t n = 0; n < ne; ++n) {
    const int32_t e = ie[kElementInts * n], f = ie[kElementInts * n + 1];
    if (f != 2 && f != 4 && f != 6) continue;
    int32_t faces[6] = {}, count = 0;
    element_face_list(e, f, faces, count);
    if (count == 6)
      for (int k = 0; k < 6; ++k) g_hex_faces[6 * static_cast<size_t>(n) + k] = faces[k];
  }
}

}  // namespace

void heat_flux() {
  const int32_t ne = iglobal(w::heat_conduction), nf = iglobal(208);
  if (ne < 1) return;
  int32_t* ie = db_segment(ip_hflux_ielement).ptr;
  double* re = db_segment(ip_hflux_relement).ptr;
  const int32_t* iface = db_segment(ip_hflux_iface).ptr;
  double* rface = db_segment(ip_hflux_rface).ptr;
  const double dt = rglobal(w::heat_interval);
  const ThermalView v = thermal_view();
  if (iglobal(1517) == 1) refresh_trip(v, ie, re, iface, rface, ne, nf);
  element_faces(ie, ne);
  const double* centres = seg::need(ip_face_center, 3 * int64_t{iglobal(w::face_count)});
  // 1. Element means, capacities and the relaxation of the points.
  for (int32_t n = 0; n < ne; ++n) {
    const int32_t* r = ie + kElementInts * n;
    double* x = re + kElementReals * n;
    const int32_t e = r[0], f = r[1];
    x[5] = 0.0;
    if (v.failed(e, f)) continue;
    const PointTemperatures T = v.temperatures(e, f, r[2]);
    if (!T) continue;
    const int32_t P = v.fam[f].points;
    const double* vol = v.fam[f].volume + int64_t{e - 1} * P;
    double V = 0.0, st = 0.0;
    for (int32_t p = 1; p <= P; ++p) {
      V += vol[p - 1];
      st += T.at(p) * vol[p - 1];
    }
    const double mean = V > 0.0 ? st / V : 0.0;
    const double k = r[3] != 0 ? curve_at_value(r[3], mean) : x[0];
    const double C = r[4] != 0 ? x[1] * curve_at_value(r[4], mean) : x[1];
    x[2] = x[3] = mean;
    x[5] = C;  // capacity of this pass
    x[6] = k;  // conductivity of this pass
    v.centre(e, f, &g_centre[3 * static_cast<size_t>(n)]);
    if (!(k > 0.0) || !(C > 0.0)) continue;
    if (v.fam[f].tstiff != nullptr) v.fam[f].tstiff[e - 1] = C / (k * V);
    double L2 = 0.0;
    const int32_t* hex = &g_hex_faces[6 * static_cast<size_t>(n)];
    if (hex[0] != 0) {
      L2 = 1e300;
      for (int pair = 0; pair < 3; ++pair) {
        const double* a = centres + 3 * int64_t{hex[2 * pair] - 1};
        const double* b = centres + 3 * int64_t{hex[2 * pair + 1] - 1};
        const double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
        L2 = std::min(L2, d2);
      }
    }
    const double d = L2 > 0.0 && L2 < 1e300 ? std::exp(-12.0 * k * dt * V / (L2 * C))
                                            : std::exp(-12.0 * k * dt * std::cbrt(V) / C);
    for (int32_t p = 1; p <= P; ++p) T.at(p) = mean + d * (T.at(p) - mean);
  }
  // 2. Face conductances k·A/d at the mean face temperature and the largest
  // rate K/C of an element, from which the pass takes as many sub-steps as
  // keep every element's update positive.
  const double* area = seg::need(ip_face_area, int64_t{iglobal(w::face_count)});
  const int32_t* ext = seg::need(ip_face_ext, int64_t{iglobal(w::face_count)});
  for (int32_t n = 0; n < ne; ++n) re[kElementReals * n + 7] = 0.0;
  for (int32_t s = 0; s < nf; ++s) {
    const int32_t* r = iface + kFaceInts * s;
    double* x = rface + kFaceReals * s;
    x[2] = 0.0;
    const int32_t* ra = ie + kElementInts * (r[1] - 1);
    const int32_t* rb = ie + kElementInts * (r[2] - 1);
    double* xa = re + kElementReals * (r[1] - 1);
    double* xb = re + kElementReals * (r[2] - 1);
    if (v.failed(ra[0], ra[1]) || v.failed(rb[0], rb[1])) continue;
    if (!(xa[5] > 0.0) || !(xb[5] > 0.0)) continue;
    // A pair of split faces conducts while it is closed: once the crack
    // opens them they are exterior faces.
    if (r[5] != 0 && (ext[r[0] - 1] == 1 || ext[r[5] - 1] == 1)) continue;
    const double tm = 0.5 * (xa[2] + xb[2]);
    x[1] = tm;
    const double ka = r[3] != 0 ? curve_at_value(r[3], tm) : x[0];
    const double kb = r[4] != 0 ? curve_at_value(r[4], tm) : x[0];
    const double k = harmonic(ka, kb);
    if (!(k > 0.0)) continue;
    const double* ca = &g_centre[3 * static_cast<size_t>(r[1] - 1)];
    const double* cb = &g_centre[3 * static_cast<size_t>(r[2] - 1)];
    const double dist = std::sqrt((ca[0] - cb[0]) * (ca[0] - cb[0]) + (ca[1] - cb[1]) * (ca[1] - cb[1]) +
                                  (ca[2] - cb[2]) * (ca[2] - cb[2]));
    if (!(dist > 0.0)) continue;
    x[2] = k * area[r[0] - 1] / dist;
    xa[7] += x[2];
    xb[7] += x[2];
  }
  double rate = 0.0;
  for (int32_t n = 0; n < ne; ++n) {
    const double* x = re + kElementReals * n;
    if (x[5] > 0.0) rate = std::max(rate, x[7] / x[5]);
  }
  const int32_t steps = static_cast<int32_t>(std::min(1000.0, std::max(1.0, std::ceil(2.0 * rate * dt))));
  const double h = dt / steps;
  // 3. Face transfers over the sub-steps, all faces of a sub-step from the
  // same element means; each face's heat also moves between the parts.
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)});
  for (int32_t step = 0; step < steps; ++step) {
    for (int32_t s = 0; s < nf; ++s) {
      const int32_t* r = iface + kFaceInts * s;
      double* x = rface + kFaceReals * s;
      x[3] = x[2] * (re[kElementReals * (r[1] - 1) + 3] - re[kElementReals * (r[2] - 1) + 3]) * h;
    }
    for (int32_t s = 0; s < nf; ++s) {
      const int32_t* r = iface + kFaceInts * s;
      const double Q = rface[kFaceReals * s + 3];
      if (Q == 0.0) continue;
      double* xa = re + kElementReals * (r[1] - 1);
      double* xb = re + kElementReals * (r[2] - 1);
      xa[3] -= Q / xa[5];
      xb[3] += Q / xb[5];
      if (rdata != nullptr) {
        const int32_t* ra = ie + kElementInts * (r[1] - 1);
        const int32_t* rb = ie + kElementInts * (r[2] - 1);
        const int32_t pa = v.part(ra[0], ra[1]), pb = v.part(rb[0], rb[1]);
        if (pa != pb && pa >= 1 && pb >= 1) {
          rdata[1000 * (int64_t{pa} - 1) + 41] -= Q;
          rdata[1000 * (int64_t{pb} - 1) + 41] += Q;
        }
      }
    }
  }
  // 4. Every point of an element takes the change of its mean.
  for (int32_t n = 0; n < ne; ++n) {
    const int32_t* r = ie + kElementInts * n;
    const double* x = re + kElementReals * n;
    const double change = x[3] - x[2];
    if (change == 0.0 || v.failed(r[0], r[1])) continue;
    const PointTemperatures T = v.temperatures(r[0], r[1], r[2]);
    if (!T) continue;
    for (int32_t p = 1; p <= v.fam[r[1]].points; ++p) T.at(p) += change;
  }
}
