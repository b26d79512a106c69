// Heat across contacts and ties, once per step after the contact step has
// been joined. Every contact point in contact exchanges heat between the face
// of its triangle and the face of its partner through the conductance of the
// contact's thermal function (a heat transfer coefficient as a function of
// the contact pressure); every node tied to a face exchanges heat between the
// faces around it and the tied face through a conductance made of the two
// sides' conductivities and the depth of their points. Both exchange the heat
// two lumped capacities joined by the conductance exchange over the step,
// never more than half of the heat that would equalise them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/globals.h"
#include "solver/thermal/thermal.h"
#include "solver/thermal/thermal_view.h"
#include "solver/util/curve.h"

namespace {

// Temperature change each face collects in one pass (consumed by the pass).
std::vector<double> g_change;

// Capacity and capacity-weighted temperature sums of a face's points.
void face_sums(const ThermalView& v, const FaceState& s, double& C, double& CT, double& V) {
  C = CT = V = 0.0;
  for (int32_t k = 0; k < s.count; ++k) {
    const double t = s.T.at(s.ip[k]), vol = v.volume(s.element, s.family, s.ip[k]);
    const double c = exchange_capacity(s.parm, vol, t);
    C += c;
    CT += c * t;
    V += vol;
  }
}

void book_part_heat(double* rdata, int32_t part, double heat) {
  if (rdata != nullptr && part >= 1 && part <= iglobal(w::part_count)) rdata[1000 * int64_t{part - 1} + 41] += heat;
}

// Heat of two lumped capacities joined by conductance G over a step, capped
// at half of the heat that equalises them; positive from b to a.
double exchange(double G, double Ca, double Cb, double Ta, double Tb) {
  const double x = G * (1.0 / Ca + 1.0 / Cb);
  if (!(x > 0.0)) return 0.0;
  const double Q = G * std::abs(Ta - Tb) * std::min(1.0 - std::exp(-x), 0.5) / x;
  return Tb > Ta ? Q : -Q;
}

// A contact face's temperature change over its points: a shaped part that
// cools the hot points most (or heats the cold ones most), at most as large
// as takes every point to the face's coldest (hottest) point, and a uniform
// rest; the capacity-weighted mean change is dT.
void distribute_shaped(const ThermalView& v, const FaceState& s, double dT, double* rdata) {
  double C = 0.0, CT = 0.0, hi = -1.0e20, lo = 1.0e20;
  for (int32_t k = 0; k < s.count; ++k) {
    const double t = s.T.at(s.ip[k]);
    const double c = exchange_capacity(s.parm, v.volume(s.element, s.family, s.ip[k]), t);
    C += c;
    CT += c * t;
    hi = std::max(hi, t);
    lo = std::min(lo, t);
  }
  const double mean = CT / C;
  const int32_t part = v.part(s.element, s.family);
  double shaped, ref, scale;
  if (dT <= 0.0) {
    shaped = std::max(dT, -(mean - lo));
    ref = lo - 1.0e-5;
    scale = C / (CT - ref * C);
  } else {
    shaped = std::min(dT, hi - mean);
    ref = hi + 1.0e-5;
    scale = C / (ref * C - CT);
  }
  const double uniform = dT - shaped;
  for (int32_t k = 0; k < s.count; ++k) {
    double& t = s.T.at(s.ip[k]);
    const double weight = dT <= 0.0 ? t - ref : ref - t;
    t += uniform + shaped * weight * scale;
    book_part_heat(rdata, part, exchange_capacity(s.parm, v.volume(s.element, s.family, s.ip[k]), t) * dT);
  }
}

// Contact pass: every contact point in contact with a partner triangle whose
// contact has a thermal function.
void thermal_csup(const ThermalView& v, const ThermalFaces& F, double* rdata) {
  const int32_t nc = iglobal(w::contact_count), ntri = iglobal(w::contact_triangles);
  if (nc < 1 || ntri < 1) return;
  const int32_t* idat = seg::need(ip_csup_idat, 100 * int64_t{nc});
  double* rdat = seg::need(ip_csup_rdat, 100 * int64_t{nc});
  const int32_t* ptr = seg::need(ip_csup_ptr_pene, int64_t{ntri} + 1);
  const int32_t* face = seg::need(ip_csup_face, ntri);
  const int32_t* part = seg::need(ip_csup_part, ntri);
  const float* tri_area = seg::need(ip_csup_area, ntri);
  const int64_t points = std::max<int64_t>(int64_t{ptr[ntri]} - 1, 0);
  const int32_t* master = seg::need(ip_csup_master, points);
  const float* pene = seg::need(ip_csup_pene, points);
  const int32_t np = iglobal(w::part_count);
  const int32_t* p2p = seg::need(ip_csup_p2p_cid, int64_t{np} * np);
  // The GPU contact keeps the partner triangle of a point in contact in
  // ip_csup_mtri (its ip_csup_master is a column of the collision list).
  const bool gpu = iglobal(w::gpu_contact) == 1;
  const int32_t* mtri = gpu ? seg::optional(ip_csup_mtri, points) : nullptr;
  auto partner = [&](int32_t j) -> int32_t {
    const int32_t m = master[j - 1];
    if (m == 0) return 0;
    if (!gpu) return m;
    return mtri != nullptr ? mtri[j - 1] : 0;
  };
  const double dt = rglobal(w::dt), time = rglobal(w::time);
  FaceState S, M;
  for (int32_t s = 1; s <= ntri; ++s) {
    const int32_t first = ptr[s - 1];
    const int32_t fs = face[s - 1];
    // The face's corner points come last and carry no area of their own.
    int32_t end = ptr[s];
    while (end > first && contact_point_on_corner(end - 1, fs)) --end;
    const int32_t ne = end - first;
    if (ne <= 0) continue;
    bool any = false;
    for (int32_t j = first; j < end && !any; ++j) any = partner(j) != 0;
    if (!any) continue;
    if (!face_state(v, F, fs, S)) continue;
    double depth = 0.0;
    for (int32_t j = first; j < end; ++j) depth += pene[j - 1];
    depth /= ne;
    const double a = static_cast<double>(tri_area[s - 1]) / ne;
    double Cs, CTs, Vs;
    face_sums(v, S, Cs, CTs, Vs);
    const double Ts = CTs / Cs;
    const int32_t ps = part[s - 1];
    for (int32_t j = first; j < end; ++j) {
      const int32_t m = partner(j);
      if (m < 1 || m > ntri) continue;
      const int32_t fm = face[m - 1], pm = part[m - 1];
      if (ps < 1 || pm < 1 || ps > np || pm > np) continue;
      const int32_t governing = p2p[(ps - 1) + int64_t{np} * (pm - 1)];
      if (governing == 0 || !face_state(v, F, fm, M)) continue;
      const int32_t c = std::abs(governing);
      const int32_t* id = idat + 100 * int64_t{c - 1};
      double* rd = rdat + 100 * int64_t{c - 1};
      if (id[3] == 0) continue;
      double k = rd[0];
      if (id[17] != 0) load_curve(id[17], time, k);
      if (k == 0.0) k = contact_pair_stiffness(ps, pm);
      // The contact pressure as the friction function sees it: the normal
      // force of the pair over its area, 0.5 k d for a one-way pair and k d
      // for a pair whose both sides push.
      const int32_t reverse = p2p[(pm - 1) + int64_t{np} * (ps - 1)];
      const double pressure = 0.5 * (std::abs(reverse) == c ? 2.0 : 1.0) * k * depth;
      rglobal(11379) = pressure;
      double h = 0.0;
      load_curve(id[3], pressure, h);
      if (h == 0.0) continue;
      h *= 0.5;
      double Cm, CTm, Vm;
      face_sums(v, M, Cm, CTm, Vm);
      // The point exchanges with the share of each face's capacity that its
      // area covers, so that all the points on a face together close at most
      // half of the faces' gap in a step, as one point alone would.
      const double share_s = std::min(a / F.area[fs - 1], 1.0), share_m = std::min(a / F.area[fm - 1], 1.0);
      const double Q = exchange(h * a * dt, share_s * Cs, share_m * Cm, Ts, CTm / Cm);
      rd[34] += std::abs(Q);
      g_change[static_cast<size_t>(fs - 1)] += Q / Cs;
      g_change[static_cast<size_t>(fm - 1)] -= Q / Cm;
      if (F.shield != nullptr) {
        F.shield[fs - 1] += a / F.area[fs - 1];
        F.shield[fm - 1] += a / F.area[fm - 1];
      }
    }
  }
  for (int64_t f = 1; f <= F.count; ++f) {
    double& dT = g_change[static_cast<size_t>(f - 1)];
    if (dT == 0.0) continue;
    if (face_state(v, F, static_cast<int32_t>(f), S)) distribute_shaped(v, S, dT, rdata);
    dT = 0.0;
  }
}

// One face of a tie's master or slave list.
struct Entry {
  int32_t face = 0;
  double w = 0.0, C = 0.0, CT = 0.0;
};

constexpr int kMostEntries = 128;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Conductivity of a material at temperature t.
double conductivity(const double* parm, double t) {
  const int32_t curve = static_cast<int32_t>(std::lround(parm[78]));
  if (curve == 0) return parm[72];
  double k = 0.0;
  load_curve(curve, t, k);
  return k;
}

// Tie pass: every node tied to a face, while its tie holds.
void thermal_merge(const ThermalView& v, const ThermalFaces& F, double* rdata) {
  const auto records = db_segment(ip_merge_heat);
  const int64_t ties = records.count / 5, nn = iglobal(w::node_count);
  if (ties < 1 || nn < 1) return;
  const int32_t* n2f = seg::optional(ip_merge_n2f, nn);
  const int32_t* node_free = seg::optional(ip_node_free, nn);
  const int32_t* neigh = seg::optional(ip_face_neigh, 4 * F.count);
  const int32_t* face1 = seg::need(ip_face_1, 6 * F.count);
  const int32_t* nf_ptr = seg::optional(ip_node_face_ptr, nn + 1);
  const int32_t* nf_list = db_segment(ip_node_face_list).ptr;
  if (nf_ptr == nullptr || nf_list == nullptr) return;
  const double dt = rglobal(w::dt);
  Entry master[kMostEntries], slave[kMostEntries];
  FaceState S;
  auto eroded_owner = [&](int32_t face) {
    const int32_t at = F.f2[face - 1] + (F.ext[face - 1] == -1 ? 1 : 0);
    if (at >= F.f2[face]) return true;
    const int32_t e = F.f3[2 * (at - 1)], f = F.f3[2 * (at - 1) + 1];
    return f >= 1 && f <= 9 && v.failed(e, f);
  };
  for (int64_t t = 0; t < ties; ++t) {
    const double* r = records.ptr + 5 * t;
    const int32_t n = static_cast<int32_t>(r[0]);
    // Free nodes and released ties carry no heat.
    if (n < 1 || n > nn || (node_free != nullptr && node_free[n - 1] == 1)) continue;
    if (n2f != nullptr && n2f[n - 1] < 0) continue;
    const int32_t Fc = static_cast<int32_t>(r[1]);
    if (Fc < 1 || Fc > F.count) continue;
    double u = r[2], w = r[3];
    const double A = r[4];
    const double* nF = F.normal + 3 * int64_t{Fc - 1};
    // Corners and edge neighbours of the tied face, in the order of its
    // owner (reversed when the owner is its second side).
    const int32_t* c6 = face1 + 6 * int64_t{Fc - 1};
    const int32_t type = c6[4];
    int32_t corner[4] = {c6[0], c6[1], c6[2], c6[3]};
    int32_t across[4] = {0, 0, 0, 0};
    if (neigh != nullptr)
      for (int k = 0; k < 4; ++k) across[k] = neigh[4 * int64_t{Fc - 1} + k];
    if (F.ext[Fc - 1] == -1) {
      const bool quad = corner[3] != 0;
      if (quad) {
        std::swap(corner[0], corner[3]);
        std::swap(corner[1], corner[2]);
      } else {
        std::swap(corner[0], corner[2]);
      }
      std::swap(across[0], across[2]);
    }
    int count = 0;
    auto add = [&](int32_t face, double weight) {
      if (count < kMostEntries) master[count++] = Entry{face, weight, 0.0, 0.0};
    };
    if (type == 2 || type == 4 || type == 6) {
      u = std::clamp(u, -1.0, 1.0);
      w = std::clamp(w, -1.0, 1.0);
      const double a = 0.499 * std::abs(u), b = 0.499 * std::abs(w);
      add(Fc, 1.0 - a - b);
      const int32_t nu = u > 0.0 ? across[1] : across[3], nv = w > 0.0 ? across[2] : across[0];
      for (const auto& [nb, weight] : {std::pair{nu, a - b}, std::pair{nv, b - a}}) {
        if (weight > 1.0e-5 && nb >= 1 && nb <= F.count && dot3(F.normal + 3 * int64_t{nb - 1}, nF) > 0.5 &&
            !eroded_owner(nb))
          add(nb, weight);
      }
      const double wc = a + b;
      if (wc > 1.0e-5) {
        const int32_t cn = u < 0.0 ? (w < 0.0 ? corner[0] : corner[3]) : (w < 0.0 ? corner[1] : corner[2]);
        if (cn >= 1 && cn <= nn) {
          int around = 0;
          auto takes = [&](int32_t j) {
            return j >= 1 && j <= F.count && F.ext[j - 1] != 0 && dot3(F.normal + 3 * int64_t{j - 1}, nF) >= 0.5 &&
                   !eroded_owner(j);
          };
          for (int32_t q = nf_ptr[cn - 1]; q < nf_ptr[cn]; ++q) around += takes(nf_list[q - 1]) ? 1 : 0;
          for (int32_t q = nf_ptr[cn - 1]; q < nf_ptr[cn]; ++q)
            if (takes(nf_list[q - 1])) add(nf_list[q - 1], wc / std::max(around, 1));
        }
      }
    } else {
      add(Fc, 1.0);
    }
    // Master sums.
    double wC = 0.0, wCT = 0.0, Vm = 0.0, Aw = 0.0, km = 1.0e20;
    for (int i = 0; i < count; ++i) {
      Entry& E = master[i];
      Aw += E.w * F.area[E.face - 1];
      if (!face_state(v, F, E.face, S)) {
        const double* parm = S.parm;
        if (parm != nullptr && std::lround(parm[78]) == 0) km = std::min(km, parm[72]);
        continue;
      }
      const bool curve = std::lround(S.parm[78]) != 0;
      if (!curve) km = std::min(km, S.parm[72]);
      for (int32_t k = 0; k < S.count; ++k) {
        const double T = S.T.at(S.ip[k]), vol = v.volume(S.element, S.family, S.ip[k]);
        const double C = exchange_capacity(S.parm, vol, T);
        E.C += C;
        E.CT += C * T;
        Vm += vol;
        if (curve) km = std::min(km, conductivity(S.parm, T));
      }
      wC += E.w * E.C;
      wCT += E.w * E.CT;
    }
    if (wC == 0.0 || nf_ptr[n] <= nf_ptr[n - 1]) continue;
    // Slave list: the faces around the node that face the tied face.
    int ns = 0, listed = 0;
    double Cs = 0.0, CTs = 0.0, Vs = 0.0, As = 0.0, ks = 1.0e20;
    for (int32_t q = nf_ptr[n - 1]; q < nf_ptr[n]; ++q) {
      const int32_t j = nf_list[q - 1];
      if (j < 1 || j > F.count || F.ext[j - 1] == 0) continue;
      if (dot3(F.normal + 3 * int64_t{j - 1}, nF) > -0.30000001192092896) continue;
      const bool has = face_state(v, F, j, S);
      if (S.parm != nullptr && std::lround(S.parm[78]) == 0) ks = std::min(ks, S.parm[72]);
      if (!has || listed == kMostEntries) continue;
      Entry& E = slave[listed++];
      E = Entry{j, 0.0, 0.0, 0.0};
      ++ns;
      As += F.area[j - 1];
      const bool curve = std::lround(S.parm[78]) != 0;
      for (int32_t k = 0; k < S.count; ++k) {
        const double T = S.T.at(S.ip[k]), vol = v.volume(S.element, S.family, S.ip[k]);
        const double C = exchange_capacity(S.parm, vol, T);
        E.C += C;
        E.CT += C * T;
        Vs += vol;
        if (curve) ks = std::min(ks, conductivity(S.parm, T));
      }
      Cs += E.C;
      CTs += E.CT;
    }
    if (ns == 0 || Cs == 0.0) continue;
    double Tm = wCT / wC, Ts = CTs / Cs, Cm = wC;
    // Faces on the giving side colder than the receiving side (by more
    // than a thousandth of the gap) give nothing.
    const double gap = std::abs(Tm - Ts);
    if (Tm > Ts) {
      for (int i = 0; i < ns; ++i) slave[i].w = 1.0 / ns;
      Cs /= ns;
      double C2 = 0.0, CT2 = 0.0;
      for (int i = 0; i < count; ++i) {
        Entry& E = master[i];
        if (E.C > 0.0 && E.CT / E.C < Ts - 1.0e-3 * gap) E.w = 0.0;
        C2 += E.w * E.C;
        CT2 += E.w * E.CT;
      }
      if (!(C2 > 0.0)) continue;
      Cm = C2;
      Tm = CT2 / C2;
    } else {
      double C2 = 0.0, CT2 = 0.0;
      for (int i = 0; i < ns; ++i) {
        Entry& E = slave[i];
        E.w = E.CT / E.C < Tm - 1.0e-3 * gap ? 0.0 : 1.0 / ns;
        C2 += E.w * E.C;
        CT2 += E.w * E.CT;
      }
      if (!(C2 > 0.0)) continue;
      Cs = C2;
      Ts = CT2 / C2;
    }
    const double Vmin = std::min(Vm, Vs);
    if (!(Vmin > 0.0) || !(A > 0.0)) continue;
    const double h = std::min(km, ks) / (2.0 * Vmin / A);
    if (!(h > 0.0)) continue;
    // Positive from the tied face's side to the node's side.
    const double Q = -exchange(h * A * dt, Cm, Cs, Tm, Ts);
    for (int i = 0; i < count; ++i) {
      const Entry& E = master[i];
      if (E.face < 1) continue;
      g_change[static_cast<size_t>(E.face - 1)] -= E.w * Q / Cm;
      if (F.shield != nullptr && Aw > 0.0) F.shield[E.face - 1] += E.w * A / Aw;
    }
    for (int i = 0; i < ns; ++i) {
      const Entry& E = slave[i];
      g_change[static_cast<size_t>(E.face - 1)] += E.w * Q / Cs;
      if (F.shield != nullptr && As > 0.0) F.shield[E.face - 1] += E.w * A / As;
    }
  }
  // Every point of a face takes the face's change.
  for (int64_t f = 1; f <= F.count; ++f) {
    double& dT = g_change[static_cast<size_t>(f - 1)];
    if (dT == 0.0) continue;
    if (face_state(v, F, static_cast<int32_t>(f), S)) {
      const int32_t part = v.part(S.element, S.family);
      for (int32_t k = 0; k < S.count; ++k) {
        double& T = S.T.at(S.ip[k]);
        T += dT;
        book_part_heat(rdata, part, exchange_capacity(S.parm, v.volume(S.element, S.family, S.ip[k]), T) * dT);
      }
    }
    dT = 0.0;
  }
}

bool any_contact_heat() {
  const int32_t nc = iglobal(w::contact_count);
  const int32_t* idat = seg::optional(ip_csup_idat, 100 * int64_t{nc});
  if (idat == nullptr) return false;
  for (int32_t c = 1; c <= nc; ++c)
    if (idat[100 * int64_t{c - 1} + 3] != 0) return true;
  return false;
}

}  // namespace

bool contact_heat_transfer() { return iglobal(w::contact_count) > 0 && any_contact_heat(); }

void thermal_contact() {
  if (iglobal(w::thermal_analysis) == 0 || rglobal(w::time) == 0.0) return;
  const bool contacts = contact_heat_transfer();
  const bool ties = iglobal(w::heat_conduction) != 0 && db_segment(ip_merge_heat).count >= 5;
  if (!contacts && !ties) return;
  timer_start_(24);
  const ThermalFaces F = thermal_faces();
  if (static_cast<int64_t>(g_change.size()) != F.count) g_change.assign(static_cast<size_t>(F.count), 0.0);
  // The cover fractions of this pass, read by the next heat step's surface
  // loads: the contacts' and the ties' together.
  if (F.shield != nullptr) std::fill(F.shield, F.shield + F.count, 0.0);
  const ThermalView v = thermal_view();
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)});
  if (contacts) thermal_csup(v, F, rdata);
  if (ties) thermal_merge(v, F, rdata);
  timer_stop_(24);
  // The temperatures this pass changed reach the engine that updates the
  // materials.
  upload_temperatures_to_gpu();
}
