// Blocked (alternative) structure in the gas grid (*CFD_STRUCTURE_INTERACTION
// of type 3, with the thick structure treatment): the structure's outer
// layer of partly blocked cells passes the pressure difference across each
// such cell, along every axis where the cell borders the blocked inside, to
// the owner's nearest exterior face (or to the owner's nodes), and the gas
// of the cell gives up the work that force does on the structure.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/elements/element_shape.h"
#include "solver/particles/particle_faces.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math_face.h"

namespace gasgrid {

namespace {
// Real word of ip_cfd_rdata shared with the porosity coupling: gas energy
// changed outside the flow since the last gas step.
constexpr int kPending = 91;
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
}  // namespace

void cfd_blocking_coupling_b() {
  const double dt = rglobal(w::dt);
  const Grid g = grid();
  const int64_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  auto rd = db_segment(ip_cfd_rdata);
  const auto block = db_segment(ip_cfd_block);
  const auto eid = db_segment(ip_cfd_sint_eid);
  const auto parloc = db_segment(ip_cfd_sint_parloc);
  const auto si = db_segment(ip_cfd_sint_idata);
  const auto pdata = db_segment(ip_cfd_sint_pdata);
  const auto pres = db_segment(ip_cfd_pres);
  auto enrg = db_segment(ip_cfd_enrg);
  auto force = db_segment(ip_node_cfd_force);
  const auto nvel = db_segment(ip_node_velo);
  const auto fext = db_segment(ip_face_ext), face1 = db_segment(ip_face_1);
  const auto next = db_segment(ip_node_ext);
  auto prdata = db_segment(ip_part_rdata);
  const double V = g.volume();
  const double area[3] = {static_cast<double>(g.d[1]) * g.d[2], static_cast<double>(g.d[2]) * g.d[0],
                          static_cast<double>(g.d[0]) * g.d[1]};
  const int64_t stride[3] = {1, nx, nx * ny};
  static std::vector<int32_t> attached;  // kept between calls: no allocation per step
  double handed = 0.0;
  for (int64_t k = 1; k <= nz; ++k)
    for (int64_t j = 1; j <= ny; ++j)
      for (int64_t i = 1; i <= nx; ++i) {
        const int64_t c = g.at(i, j, k);
        if (block(c) != 1) continue;
        const int32_t e = eid(2 * c - 1), f = eid(2 * c);
        if (e == 0 || f < 1 || f > 9) continue;
        const int32_t p = element_pid(e, f);
        const int32_t q = p >= 1 && p < pdata.count ? pdata(p) : 0;
        if (q <= 0 || si(100 * int64_t{q - 1} + 2) != 3) continue;
        // Force from the pressure difference across the cell.
        const int64_t idx[3] = {i, j, k};
        double F[3] = {0, 0, 0};
        bool any = false;
        for (int a = 0; a < 3; ++a) {
          if (idx[a] <= 1 || idx[a] >= g.n[a]) continue;
          const int64_t lo = c - stride[a], hi = c + stride[a];
          if (block(lo) != 2 && block(hi) != 2) continue;
          F[a] = (static_cast<double>(pres(lo)) - pres(hi)) * area[a];
          any = any || F[a] != 0.0;
        }
        if (!any) continue;
        // Load target: the nearest exterior face at the owner's exterior
        // corners, else the owner's nodes by its shape functions.
        const double xc[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
        int32_t nodes[64] = {};
        element_nodes(e, f, nodes);
        int32_t best = 0;
        double nearest = 1e20;
        for (int m = 0; m < kCorners[f]; ++m) {
          const int32_t nd = nodes[m];
          if (nd < 1 || next(nd) == 0) continue;
          int32_t count = 0;
          get_faces_using_node(nd, attached, count);
          for (int32_t s = 0; s < count && s < static_cast<int32_t>(attached.size()); ++s) {
            const int32_t face = attached[static_cast<size_t>(s)];
            if (face < 1 || fext(face) != 1) continue;
            double coords[3] = {}, distance = 0.0, outside = 0.0;
            face_parloc_point(xc, face, coords, distance, outside, 0);
            if (distance < nearest) nearest = distance, best = face;
          }
        }
        int32_t load[64] = {};
        double wts[64] = {};
        int nl = 0;
        if (best != 0) {
          int32_t fn[16] = {};
          get_face_nodes(best, fn);
          double sf[16] = {};
          pdomain::get_sf(face1(6 * int64_t{best - 1} + 5), sf);
          for (int m = 0; m < 16; ++m)
            if (fn[m] != 0 && sf[m] != 0.0) load[nl] = fn[m], wts[nl] = sf[m], ++nl;
        } else {
          const double x1 = parloc(3 * (c - 1) + 1), x2 = parloc(3 * (c - 1) + 2), x3 = parloc(3 * (c - 1) + 3);
          double xi[4] = {x1, x2, x3, 0.0};
          if (f == 1 || f == 3 || f == 5) xi[3] = 1.0 - x1 - x2 - x3;
          if (f >= 7) xi[0] = x1, xi[1] = x2, xi[2] = 1.0 - x1 - x2, xi[3] = x3;
          element_sfun(xi, f, wts);
          nl = element_sfun_nodes(f);
          for (int m = 0; m < nl; ++m) load[m] = nodes[m];
        }
        if (p >= 1)
          for (int m = 0; m < 3; ++m) {
            prdata(1000 * int64_t{p - 1} + 331 + m) += F[m];
            prdata(1000 * int64_t{p - 1} + 334 + m) += F[m] * dt;
          }
        double W = 0.0;
        for (int m = 0; m < nl; ++m) {
          if (load[m] < 1) continue;
          for (int a = 0; a < 3; ++a) {
            force(3 * int64_t{load[m] - 1} + a + 1) += wts[m] * F[a];
            W += wts[m] * nvel(3 * int64_t{load[m] - 1} + a + 1) * F[a] * dt;
          }
        }
        // The gas gives the work; what the cell cannot give enters the
        // balance as handed energy.
        const float before = enrg(c);
        enrg(c) = static_cast<float>(std::max(0.0, static_cast<double>(before) - W / V));
        handed += (static_cast<double>(enrg(c)) - before + W / V) * V;
      }
  rd(kPending) = static_cast<float>(rd(kPending) + handed);
}

}  // namespace gasgrid
