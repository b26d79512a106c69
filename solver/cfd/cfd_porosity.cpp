// Porous structure in the gas grid (*CFD_STRUCTURE_INTERACTION of type 2):
// in every cell a porous element covers, the gas velocity relative to the
// structure relaxes by the drag law 1 - exp(-(C1 + C2 |w|) K dt) with
// K = blocked fraction x (1 - porosity); the momentum the gas loses (with
// the reduced mass of gas and structure) loads the owner's nodes, the cell
// gets its impermeability for the face pressure search. The coupling runs at
// every solver step over that step, so that the drag acts over the time it
// loads the structure; the kinetic energy the drag takes from the gas beyond
// the work it does on the structure heats the cell.
#include <algorithm>
#include <cmath>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/elements/element_shape.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {
// Real word of ip_cfd_rdata: gas energy the coupling changed outside the
// flow since the last gas step (booked with that step's sums).
constexpr int kPending = 91;
}  // namespace

void cfd_coupling_book_pending() {
  auto rd = db_segment(ip_cfd_rdata);
  rglobal(w::gas_handed_energy) += rd(kPending);
  rd(kPending) = 0.0f;
}

void cfd_coupling_book_now(double gained) {
  auto rd = db_segment(ip_cfd_rdata);
  rd(kPending) += static_cast<float>(gained);
  rglobal(w::gas_handed_energy) -= gained;
}

void cfd_coupling_book_later(double gained) {
  auto rd = db_segment(ip_cfd_rdata);
  rd(kPending) += static_cast<float>(gained);
}

void cfd_porosity_coupling() {
  const double dt = rglobal(w::dt);
  if (!(dt > 0.0)) return;
  const Grid g = grid();
  const int64_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  auto rd = db_segment(ip_cfd_rdata);
  auto poro = db_segment(ip_cfd_porosity), imperm = db_segment(ip_cfd_imperm);
  const auto frac = db_segment(ip_cfd_fracblock);
  const auto eid = db_segment(ip_cfd_sint_eid);
  const auto parloc = db_segment(ip_cfd_sint_parloc);
  const auto si = db_segment(ip_cfd_sint_idata);
  const auto sr = db_segment(ip_cfd_sint_rdata);
  const auto pdata = db_segment(ip_cfd_sint_pdata);
  auto velo = db_segment(ip_cfd_velo);
  const auto dens = db_segment(ip_cfd_densg), pres = db_segment(ip_cfd_pres);
  auto enrg = db_segment(ip_cfd_enrg);
  auto force = db_segment(ip_node_cfd_force);
  const auto nvel = db_segment(ip_node_velo);
  const auto fext = db_segment(ip_face_ext);
  const auto fnorm = db_segment(ip_face_norm);
  auto prdata = db_segment(ip_part_rdata);
  const double V = g.volume();
  const double d[3] = {g.d[0], g.d[1], g.d[2]};
  const int64_t stride[3] = {1, nx, nx * ny};
  double handed = 0.0;
  for (int64_t i = 1; i <= nx; ++i)
    for (int64_t j = 1; j <= ny; ++j)
      for (int64_t k = 1; k <= nz; ++k) {
        const int64_t c = g.at(i, j, k);
        const float fb = frac(c);
        if (fb == 0.0f) {
          imperm(c) = 0.0f;
          continue;
        }
        const int32_t e = eid(2 * c - 1), f = eid(2 * c);
        if (e == 0 || f < 1 || f > 9) continue;
        double phi = 0.0;
        if (element_mat_type(e, f) == 70) get_history_variable(e, f, 1, 2, phi);
        poro(c) = static_cast<float>(phi);
        const double vol = element_volume(e, f);
        const double rho_e = vol > 0.0 ? element_mass(e, f) / vol : 0.0;
        const int32_t p = element_pid(e, f);
        const int32_t q = p >= 1 && p < pdata.count ? pdata(p) : 0;
        if (q <= 0 || si(100 * int64_t{q - 1} + 2) != 2) continue;
        const float* law = &sr(100 * int64_t{q - 1} + 1);
        const double C1 = law[0], C2 = law[1], rho_lim = law[2], an = law[3], cap = law[4];
        if (C1 == 0.0 && C2 == 0.0 && rho_lim == 0.0 && an == 0.0) continue;
        // The owner's shape functions at its point in the cell.
        const double x1 = parloc(3 * (c - 1) + 1), x2 = parloc(3 * (c - 1) + 2), x3 = parloc(3 * (c - 1) + 3);
        double xi[4] = {x1, x2, x3, 0.0};
        if (f == 1 || f == 3 || f == 5) xi[3] = 1.0 - x1 - x2 - x3;
        if (f >= 7) xi[0] = x1, xi[1] = x2, xi[2] = 1.0 - x1 - x2, xi[3] = x3;
        double N[64] = {};
        element_sfun(xi, f, N);
        int32_t nodes[64] = {};
        element_nodes(e, f, nodes);
        const int nn = element_sfun_nodes(f);
        double vs[3] = {0, 0, 0};
        for (int a = 0; a < nn; ++a)
          for (int m = 0; m < 3; ++m) vs[m] += N[a] * nvel(3 * int64_t{nodes[a] - 1} + m + 1);
        float* vg = &velo(4 * (c - 1) + 1);
        const double wv[3] = {vg[0] - vs[0], vg[1] - vs[1], vg[2] - vs[2]};
        const double wn = std::sqrt(wv[0] * wv[0] + wv[1] * wv[1] + wv[2] * wv[2]);
        const double K = fb * (1.0 - phi);
        imperm(c) = static_cast<float>(cap * K);
        const double L = 1.0 - std::exp(-(C1 + C2 * wn) * K * dt);
        const double rho_g = dens(c);
        double dv[3] = {L * wv[0], L * wv[1], L * wv[2]};
        const double mu = rho_e + rho_g > 0.0 ? rho_e * rho_g / (rho_e + rho_g) * V : 0.0;
        double F[3] = {mu * dv[0] / dt, mu * dv[1] / dt, mu * dv[2] / dt};
        if (rho_lim > 0.0 && rho_lim < rho_g) {
          int32_t faces[6] = {}, nf = 0;
          element_face_list(e, f, faces, nf);
          for (int s = 0; s < nf; ++s) {
            if (faces[s] < 1 || fext(faces[s]) == 0) continue;
            for (int m = 0; m < 3; ++m) {
              const double n = fnorm(3 * int64_t{faces[s] - 1} + m + 1);
              dv[m] -= dt * an * n;
              F[m] -= rho_g * V * an * n;
            }
          }
        }
        // Pressure work on the upwind neighbour along each axis.
        const int64_t idx[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          const double s = dt * dv[a] / d[a];
          int64_t nb = 0;
          if (idx[a] > 1 && s > 0.0) nb = c - stride[a];
          else if (idx[a] < g.n[a] && s < 0.0) nb = c + stride[a];
          if (nb == 0) continue;
          const double de = (s > 0.0 ? -1.0 : 1.0) * pres(nb) * std::fabs(s);
          const float before = enrg(nb);
          enrg(nb) = static_cast<float>(before + de);
          handed += (static_cast<double>(enrg(nb)) - before) * V;
        }
        double k0 = 0.0, k1 = 0.0, ws = 0.0;
        for (int m = 0; m < 3; ++m) {
          k0 += static_cast<double>(vg[m]) * vg[m];
          vg[m] = static_cast<float>(vg[m] - dv[m]);
          k1 += static_cast<double>(vg[m]) * vg[m];
          ws += F[m] * vs[m] * dt;
        }
        // What the drag takes beyond its work on the structure stays in the
        // cell as heat.
        const double heat = (0.5 * rho_g * (k0 - k1) * V - ws) / V;
        const float before = enrg(c);
        enrg(c) = static_cast<float>(std::max(0.0, before + heat));
        handed += (static_cast<double>(enrg(c)) - before - heat) * V;
        if (p >= 1)
          for (int m = 0; m < 3; ++m) {
            prdata(1000 * int64_t{p - 1} + 331 + m) += F[m];
            prdata(1000 * int64_t{p - 1} + 334 + m) += F[m] * dt;
          }
        for (int a = 0; a < nn; ++a)
          for (int m = 0; m < 3; ++m) force(3 * int64_t{nodes[a] - 1} + m + 1) += N[a] * F[m];
      }
  rd(kPending) = static_cast<float>(rd(kPending) + handed);
}

}  // namespace gasgrid
