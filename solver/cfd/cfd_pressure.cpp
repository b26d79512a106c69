// Gas pressure on the structure: sampling points on every exterior face of
// the interaction parts look along the face normal for the gas cell in front
// of the face (both sides of a shell); the mean net pressure over the
// points, smoothed across like neighbours, loads the face's nodes. The parts
// keep their gas force, impulse and work; the work of the moving faces goes
// back to the gas.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/geometry/shadowing.h"
#include "solver/prep/preprocess.h"
#include "solver/loads/powder_burn.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math_face.h"

namespace {

using namespace gasgrid;

// Load weights of the nodes of a face type (1 to 6) in the face's order.
int face_weights(int type, double* w) {
  // The weights of each case add up to 1 (within rounding), so the whole face force reaches the
  // nodes; type 4, for example, gives 4 x 0.027778 + 4 x 0.111111 + 0.444444. The return value is
  // the number of nodes to load, and an unlisted type returns 0, which leaves the caller's node
  // loop empty.
  switch (type) {
    case 1: std::fill(w, w + 3, 0.333333); return 3;
    case 2: std::fill(w, w + 4, 0.25); return 4;
    case 3: std::fill(w, w + 3, 0.0), std::fill(w + 3, w + 6, 1.0 / 3.0); return 6;
    case 4: std::fill(w, w + 4, 0.027778), std::fill(w + 4, w + 8, 0.111111), w[8] = 0.444444; return 9;
    case 5: std::fill(w, w + 3, 0.03333333), std::fill(w + 3, w + 9, 0.075), w[9] = 0.45; return 10;
    case 6:
      std::fill(w, w + 4, 0.015625), std::fill(w + 4, w + 12, 0.046875), std::fill(w + 12, w + 16, 0.140625);
      return 16;
    default: return 0;
  }
}

// Views and settings shared by the searches of one call. The ptr and buk views are set only when
// buckets is true, so that flag must be tested before using them. fblock has one entry per place
// in the face list, not per face id: 0 is unmarked, 1 means shielded with no gas found, 2 means
// something lies ahead but gas was found before it.
struct Context {
  Grid g;
  float h = 0, V = 0, pamb = 0;
  db_view<int32_t> block, ptr, buk, face1, fext, fblock;
  db_view<float> pres, imperm;
  db_view<double> fnorm, coord;
  bool wind = false;
  bool buckets = false;
  bool shielding_all = false;
};

// Gives the 1-based cell that holds p, or returns false and leaves c unchanged when p lies outside
// the grid on some axis.
bool cell_of(const Context& x, const double* p, int64_t& c) {
  int64_t idx[3];
  for (int a = 0; a < 3; ++a) {
    idx[a] = x.g.index(a, p[a]);
    if (idx[a] < 1 || idx[a] > x.g.n[a]) return false;
  }
  c = x.g.at(idx[0], idx[1], idx[2]);
  return true;
}

void corner(const Context& x, int32_t node, double* p) {
  for (int k = 0; k < 3; ++k) p[k] = x.coord(3 * int64_t{node - 1} + k + 1);
}

// The cell that receives the face's work, and the pressure to use. For a shell p is the difference
// between the two sides and may be negative.
struct Found {
  bool found = false;
  int64_t cell = 0;
  double p = 0.0;
};

// Search in front of a face of a solid (entry n, face f) from the sampling
// point x along the normal nv.
Found search_solid(const Context& ctx, int32_t n, int32_t f, const double* x, const double* nv, double& reference,
                   double& max_distance, bool shield) {
  Found best, free_cell;
  // Starts far below zero so that the first blocked cell counts whatever its pressure.
  double best_p = -1e20;
  const int32_t owner = external_face_id_to_element_id(f);
  // With both kinds of cell found the higher pressure wins, and a tie goes to the blocked cell.
  // With neither, found stays false and the point adds no load.
  auto result = [&]() {
    Found r;
    if (best.found && free_cell.found) return free_cell.p > best.p ? free_cell : best;
    if (free_cell.found) return free_cell;
    if (best.found) return best;
    return r;
  };
  auto end_search = [&](bool shielded) {
    Found r = result();
    if (shielded) ctx.fblock(n) = r.found ? 2 : 1;
    return r;
  };
  (void)reference;
  // Steps of half a cell from the face itself out to two cell sizes.
  for (int s = 0; s <= 4; ++s) {
    const double along = s * 0.5 * ctx.h;
    // max_distance shrinks to the nearest face hit so far. With h = 10 and a hit at 7, the steps
    // at 0 and 5 are sampled and the one at 10 ends here, so gas behind the other face is not
    // taken. The mark left in fblock makes later gas states repeat the test (2) or skip the face
    // (1).
    if (along > max_distance) {
      Found r = result();
      ctx.fblock(n) = r.found ? 2 : 1;
      return r;
    }
    const double xs[3] = {x[0] + along * nv[0], x[1] + along * nv[1], x[2] + along * nv[2]};
    int64_t c = 0;
    if (!cell_of(ctx, xs, c)) return result();
    // The shielding test comes before the cell's pressure is read, so that a cell reached through
    // another face does not count.
    if (shield && ctx.buckets) {
      const int32_t first = ctx.ptr(c) + 1, last = ctx.ptr(c + 1);
      for (int32_t q = first; q <= last; ++q) {
        const int32_t g = ctx.buk(q);
        // The face itself, faces no longer exterior and, below, faces of the same element cannot
        // shield.
        if (g == f || ctx.fext(g) == 0) continue;
        if (external_face_id_to_element_id(g) == owner) continue;
        int32_t nodes[4] = {ctx.face1(6 * int64_t{g - 1} + 1), ctx.face1(6 * int64_t{g - 1} + 2),
                            ctx.face1(6 * int64_t{g - 1} + 3), ctx.face1(6 * int64_t{g - 1} + 4)};
        double P[4][3];
        for (int m = 0; m < 3; ++m) corner(ctx, nodes[m], P[m]);
        // A triangle is stored with a fourth node of 0 or equal to the third. A quad is tested as
        // the two triangles 0-1-2 and 0-2-3.
        const bool quad = nodes[3] != 0 && nodes[3] != nodes[2];
        if (quad) corner(ctx, nodes[3], P[3]);
        bool shielded = false;
        for (int tri = 0; tri < (quad ? 2 : 1); ++tri) {
          int hit = 0;
          double t = 0.0;
          if (tri == 0)
            shadow_parloc_tri(P[0], P[1], P[2], x, nv, hit, 1, t, 0.01);
          else
            shadow_parloc_tri(P[0], P[2], P[3], x, nv, hit, 1, t, 0.01);
          if (hit == 0 || !(t > 0.0)) continue;
          // The limit is lowered for every hit ahead, even one beyond the present step or one that
          // is excused below, so the search ends at the first later step past it.
          max_distance = std::min(max_distance, t);
          if (t <= along) {
            double gn[3];
            for (int k = 0; k < 3; ++k) gn[k] = ctx.fnorm(3 * int64_t{g - 1} + k + 1);
            const double same = nv[0] * gn[0] + nv[1] * gn[1] + nv[2] * gn[2];
            double coords[3], dist = 0.0, outside = 0.0;
            face_parloc_point(x, g, coords, dist, outside, 0);
            // A face already passed does not shield if its normal lies within 60 degrees of nv
            // (cosine above 0.5) and the distance returned for x is between 0 and 1e10.
            const bool outer_side = same > 0.5 && dist >= 0.0 && dist < 1e10;
            if (!outer_side) shielded = true;
          }
        }
        if (shielded) return end_search(true);
      }
    }
    const int32_t b = ctx.block(c);
    // The impermeability set by the porous coupling raises the pressure the face feels: 0 leaves
    // it as it is, 0.5 doubles it. A value of 1 would divide by zero.
    const double p = ctx.pres(c) / (1.0 - ctx.imperm(c));
    if (b == 1 && p > best_p) {
      best_p = p;
      best = {true, c, p};
    } else if (b == 0) {
      // A free cell ends the search. With wind on it is taken even if a blocked cell passed
      // earlier had a higher pressure; otherwise result() compares the two.
      free_cell = {true, c, p};
      if (ctx.wind) return free_cell;
      break;
    }
  }
  return result();
}

// Looks against the normal (side 0) and along it (side 1), from half a cell to two cells away.
// Each side takes its first free cell, or failing that the blocked cell of highest positive
// pressure. The result is front minus back pressure.
Found search_shell(const Context& ctx, const double* x, const double* nv, double& reference) {
  double side_p[2] = {0.0, 0.0};
  int64_t side_c[2] = {0, 0};
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? -1.0 : 1.0;
    double best = 0.0;
    for (int s = 1; s <= 4; ++s) {
      const double along = sign * s * 0.5 * ctx.h;
      const double xs[3] = {x[0] + along * nv[0], x[1] + along * nv[1], x[2] + along * nv[2]};
      int64_t c = 0;
      if (!cell_of(ctx, xs, c)) break;
      const int32_t b = ctx.block(c);
      if (b == 0) {
        side_c[side] = c;
        side_p[side] = ctx.pres(c);
        break;
      }
      if (b == 1 && ctx.pres(c) > best) {
        best = ctx.pres(c);
        side_c[side] = c;
        side_p[side] = best;
      }
    }
  }
  // The caller subtracts reference from the result, and passes it in as the ambient pressure. With
  // gas on both sides the difference stands alone. With gas only behind, back pressure 3 and
  // ambient 1 give -3 - (-1) = -2. With gas only in front, the ambient value passed in stays and 3
  // gives 3 - 1 = 2.
  if (side_c[0] != 0 && side_c[1] != 0)
    reference = 0.0;
  else if (side_c[0] != 0)
    reference = -ctx.pamb;
  Found r;
  // Equal pressures, which include no gas on either side, give no load and no cell for the work.
  if (side_p[0] == side_p[1]) return r;
  const int hi = side_p[1] > side_p[0] ? 1 : 0;
  if (side_c[hi] == 0) return r;
  // The side of higher pressure supplies the cell, so the work and heat of this point are booked
  // there.
  r.found = true;
  r.cell = side_c[hi];
  r.p = side_p[1] - side_p[0];
  return r;
}

// Registers each exterior face in the cells its bounding box overlaps. Afterwards the faces of
// cell c are entries ptr(c) + 1 to ptr(c + 1) of buk, which is how search_solid reads them.
void rebuild_buckets(Context& ctx, const db_view<int32_t>& list, int32_t nlist) {
  auto ptr = ctx.ptr;
  auto buk = ctx.buk;
  const int64_t cells = ctx.g.cells;
  std::vector<int32_t> count(static_cast<size_t>(cells) + 1, 0);
  auto range_of = [&](int32_t f, int64_t lo[3], int64_t hi[3]) {
    int32_t nodes[4] = {ctx.face1(6 * int64_t{f - 1} + 1), ctx.face1(6 * int64_t{f - 1} + 2),
                        ctx.face1(6 * int64_t{f - 1} + 3), ctx.face1(6 * int64_t{f - 1} + 4)};
    // Node 0 does not exist and would index before the coordinates, so a triangle repeats its
    // third node.
    if (nodes[3] == 0) nodes[3] = nodes[2];
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    for (int32_t nd : nodes) {
      double p[3];
      corner(ctx, nd, p);
      for (int a = 0; a < 3; ++a) mn[a] = std::min(mn[a], p[a]), mx[a] = std::max(mx[a], p[a]);
    }
    for (int a = 0; a < 3; ++a) {
      // A box that sticks out of the grid is cut to it; one wholly outside ends up in the boundary
      // cells.
      lo[a] = std::clamp<int64_t>(ctx.g.index(a, mn[a]), 1, ctx.g.n[a]);
      hi[a] = std::clamp<int64_t>(ctx.g.index(a, mx[a]), 1, ctx.g.n[a]);
    }
  };
  // The first pass only counts, the second fills. Both must apply the same tests, or the ranges
  // would not match the entries written.
  for (int pass = 1; pass <= 2; ++pass) {
    for (int32_t q = 1; q <= nlist; ++q) {
      const int32_t f = list(q);
      if (ctx.fext(f) == 0) continue;
      int64_t lo[3], hi[3];
      range_of(f, lo, hi);
      for (int64_t k = lo[2]; k <= hi[2]; ++k)
        for (int64_t j = lo[1]; j <= hi[1]; ++j)
          for (int64_t i = lo[0]; i <= hi[0]; ++i) {
            const int64_t c = ctx.g.at(i, j, k);
            if (ctx.block(c) == 0) continue;
            if (pass == 1) {
              ++count[static_cast<size_t>(c)];
            } else {
              const int64_t at = ptr(c) + (++count[static_cast<size_t>(c)]);
              // Keeps a cell whose range was cut short by the table's size from writing into the
              // next cell's range.
              if (at <= ptr(c + 1)) buk(at) = f;
            }
          }
    }
    if (pass == 1) {
      // Running sums; registrations beyond the room of the bucket table are
      // dropped (the table holds ten per cell).
      int64_t sum = 0;
      // Counts of 2, 0 and 3 give ptr = 0, 2, 2, 5, so cell 3 owns entries 3 to 5. The counts are
      // then cleared to serve as fill positions in the second pass.
      ptr(1) = 0;
      for (int64_t c = 1; c <= cells; ++c) {
        sum += count[static_cast<size_t>(c)];
        ptr(c + 1) = static_cast<int32_t>(std::min<int64_t>(sum, buk.count));
        count[static_cast<size_t>(c)] = 0;
      }
    }
  }
}

}  // namespace

// Pressures are sampled only on a new gas state and kept in psmooth; the nodal loads are rebuilt
// from them on every call with the current face normals and areas. Work and powder gas are
// therefore exchanged once per gas state, while force and impulse follow the structure's steps.
void cfd_apply_pressure(int32_t database_flag) {
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  Context ctx;
  ctx.g = grid();
  ctx.h = ctx.g.h();
  ctx.V = ctx.g.volume();
  ctx.pamb = rd(rw::p_amb);
  ctx.block = db_segment(ip_cfd_block);
  ctx.pres = db_segment(ip_cfd_pres);
  ctx.imperm = db_segment(ip_cfd_imperm);
  ctx.face1 = db_segment(ip_face_1);
  ctx.fext = db_segment(ip_face_ext);
  ctx.fblock = db_segment(ip_cfd_fblock);
  ctx.fnorm = db_segment(ip_face_norm);
  ctx.coord = db_segment(ip_node_coord);
  ctx.wind = id(iw::wind) != 0;
  ctx.buckets = id(iw::fsi) != 0;
  if (ctx.buckets) {
    ctx.ptr = db_segment(ip_cfd_ptr);
    ctx.buk = db_segment(ip_cfd_buk);
  }
  auto force = db_segment(ip_node_cfd_force);
  // Clears the loads of the previous call. The porous coupling adds to the same array, so it has
  // to run after this function within a step or its forces are lost.
  std::fill(force.begin(), force.end(), 0.0);
  const double t = rglobal(w::time);
  // Time since the last call, for the impulses. It is zero at the start time, when there is no
  // earlier call to measure from.
  const double dt = t == rglobal(w::start_time) ? 0.0 : t - static_cast<double>(rd(rw::previous_call));
  rd(rw::previous_call) = static_cast<float>(t);
  // Heat exchange on every fifth call, on a new gas state: the fifth call
  // waits for one, so that the interval since the last exchange is carried
  // over whole.
  bool heat_curves = false;
  for (int32_t k = 1; k <= preprocess::records(kInteractionKeyword); ++k)
    heat_curves = heat_curves || db_segment(ip_cfd_sint_idata)(100 * int64_t{k - 1} + 4) != 0;
  bool exchange = false;
  double heat_interval = 0.0;
  // The first call only starts the clock. The counter then climbs 1, 2, 3, 4, 5, and the call that
  // finds 5 does the exchange and sets it back to 1. Where heat curves exist and no new gas state
  // is there, the counter stays at 5 and previous_heat is untouched, so the interval keeps
  // growing.
  if (id(iw::heat_counter) == 0) {
    id(iw::heat_counter) = 1;
    rd(rw::previous_heat) = static_cast<float>(t);
  } else if (id(iw::heat_counter) < 5) {
    id(iw::heat_counter) += 1;
  } else if (!heat_curves || id(iw::new_state) == 1) {
    id(iw::heat_counter) = 1;
    heat_interval = t - static_cast<double>(rd(rw::previous_heat));
    exchange = heat_curves && heat_interval > 0.0;
    rd(rw::previous_heat) = static_cast<float>(t);
  }
  const int32_t nlist = id(iw::faces);
  if (nlist == 0) return;
  // Paired with the call at the end of the function; the faces' heat exchange runs between the
  // two.
  if (exchange) cfd_hconv_fe_state(false);
  const auto list = db_segment(ip_cfd_face);
  const auto sface = db_segment(ip_cfd_sint_face);
  auto psmooth = db_segment(ip_cfd_psmooth);
  auto fval = db_segment(ip_face_val);
  auto ebuf = db_segment(ip_cfd_ebuf);
  auto prdata = db_segment(ip_part_rdata);
  const auto farea = db_segment(ip_face_area), fcen = db_segment(ip_face_center);
  const auto velo = db_segment(ip_node_velo);
  const int64_t nf = iglobal(w::face_count);
  // fval is laid out in planes of one value per face, with plane and face both counted from 1.
  auto plane = [&](int b, int32_t f) -> float& { return fval(int64_t{b - 1} * nf + f); };
  const bool fval_ok = fval.count >= 15 * nf;
  const double step = rd(rw::last_step);
  const bool pburn = powder_burn_cfd_on();
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), ohm = db_segment(ip_cfd_ohm);
  auto geta = db_segment(ip_cfd_eta), gvel = db_segment(ip_cfd_velo), prop = db_segment(ip_cfd_prop);
  if (id(iw::new_state) == 1) {
    // Two words per face: the odd one holds the pressure that loads the face, the even one is
    // scratch for the smoothing. Clearing both leaves faces skipped below without load.
    for (int64_t k = 1; k <= 2 * nf; ++k) psmooth(k) = 0.0f;
    bool rebuild = false;
    if (ctx.buckets) {
      id(iw::fsi_countdown) -= 1;
      // The buckets are renewed once every fsi gas states. Clearing the marks first gives faces
      // that were fully shielded a new chance.
      if (id(iw::fsi_countdown) <= 0) {
        rebuild = true;
        id(iw::fsi_countdown) = id(iw::fsi);
        for (int32_t q = 1; q <= nlist; ++q) ctx.fblock(q) = 0;
        rebuild_buckets(ctx, list, nlist);
      }
    }
    double fastest = 0.0;
    for (int32_t q = 1; q <= nlist; ++q) {
      const int32_t f = list(q);
      if (fval_ok) plane(1, f) = 0.0f, plane(3, f) = 0.0f;
      // A face marked 1 stays without load until the next rebuild clears the mark.
      if (ctx.fblock(q) == 1 || ctx.fext(f) == 0) continue;
      double nv[3], x0[3];
      for (int k = 0; k < 3; ++k) nv[k] = ctx.fnorm(3 * int64_t{f - 1} + k + 1), x0[k] = fcen(3 * int64_t{f - 1} + k + 1);
      // A face whose point half a cell in front of its centre lies outside the grid gets no
      // samples.
      const double moved[3] = {x0[0] + 0.5 * ctx.h * nv[0], x0[1] + 0.5 * ctx.h * nv[1], x0[2] + 0.5 * ctx.h * nv[2]};
      int64_t probe = 0;
      if (!cell_of(ctx, moved, probe)) continue;
      const int32_t type = ctx.face1(6 * int64_t{f - 1} + 5);
      int32_t nodes[4] = {ctx.face1(6 * int64_t{f - 1} + 1), ctx.face1(6 * int64_t{f - 1} + 2),
                          ctx.face1(6 * int64_t{f - 1} + 3), ctx.face1(6 * int64_t{f - 1} + 4)};
      const bool quad = type == 2 || type == 4 || type == 6;
      double P[4][3] = {};
      for (int m = 0; m < (quad ? 4 : 3); ++m) corner(ctx, nodes[m], P[m]);
      double size = 0.0;
      auto dist = [](const double* a, const double* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      };
      size = dist(P[2], P[0]);
      if (quad) size = std::max(size, dist(P[3], P[1]));
      const int32_t part = face_pid(f);
      // Burning powder faces release their gas into the cells they sample.
      PowderRelease rel;
      const bool powder = pburn && part >= 1 && part_mtype(part) == 39 && powder_burn_mass_and_energy_increment_cfd(f, rel);
      // Number of sampling divisions along an edge: a size of 25 in cells of 10 gives 5, and a
      // face smaller than half a cell still gets 1. With powder burning on, the next statement
      // replaces this value.
      int N = id(iw::interval) != 0 ? std::max(1, static_cast<int>(std::floor(2.0 * size / ctx.h))) : 1;
      if (pburn)
        N = part >= 1 && part_mtype(part) == 39 && !powder_burn_fast_deposit()
                ? std::max(1, static_cast<int>(std::floor(size / ctx.h)))
                : 1;
      // Each point's equal part of the face: N x N points on a quad, N(N + 1)/2 on a triangle. N =
      // 5 gives 1/25 or 1/15.
      const double share = quad ? 1.0 / (double(N) * N) : 2.0 / (double(N) * (N + 1));
      double phi_sum = 0.0, area_share = 0.0, rho_phi = 0.0, e_phi = 0.0, v_phi[3] = {0.0, 0.0, 0.0};
      double vbar[3] = {0, 0, 0};
      const int nc = quad ? 4 : 3;
      for (int m = 0; m < nc; ++m)
        for (int k = 0; k < 3; ++k) vbar[k] += velo(3 * int64_t{nodes[m] - 1} + k + 1) / nc;
      const double vn = vbar[0] * nv[0] + vbar[1] * nv[1] + vbar[2] * nv[2];
      fastest = std::max(fastest, std::fabs(vn));
      const bool shell = face_shell(f) != 0;
      // After a rebuild every face is tested; until the next one only those marked 2 are, which
      // saves the costly hit tests on faces with nothing ahead.
      const bool shield = ctx.buckets && (rebuild || ctx.fblock(q) == 2);
      const double area = farea(f);
      double net = 0.0;
      int points = 0;
      // Puts this point's share of the face's powder gas into cell c and mixes the gas properties
      // by mass. phi is the fraction actually released; its sum over the points is later handed to
      // powder_burn_reduce_rface.
      auto release = [&](int64_t c, double p_cell, double a_point) {
        const double V = ctx.V, mdot = rel.mass / V, edot = rel.energy / V;
        double phi = share, de = 0.0;
        float& e = enrg(c);
        if (sface(q) == 2) {
          de = edot * phi;
        } else {
          if (p_cell > rel.deposit_limit) phi *= 1e-5;
          de = edot * phi;
          // Limits the energy added by one point to a fifth of what the cell holds: e = 100, edot
          // = 50 and phi = 1 would add 50, so phi becomes 0.4 and 20 is added. phi is not cut
          // below 0.01 here.
          if (de > 0.2 * e && edot > 0.0) {
            phi = std::max(0.2 * e / edot, 0.01);
            de = edot * phi;
          }
        }
        const double rho = dens(c), rho_new = rho + mdot * phi;
        // a is the mass fraction of the gas already present, b that of the new gas: density 1 plus
        // 0.25 gives 0.8 and 0.2. With no mass added a is 1 and the properties stay unchanged.
        const double a = mdot > 0.0 ? rho / rho_new : 1.0, b = 1.0 - a;
        dens(c) = static_cast<float>(rho_new);
        e = static_cast<float>(e + de);
        ohm(c) = static_cast<float>(a * ohm(c) + b * rel.gamma_minus_1);
        // The new gas enters without momentum, so the velocity drops by the factor a and density
        // times velocity is kept.
        for (int k = 1; k <= 3; ++k) gvel(4 * (c - 1) + k) = static_cast<float>(a * gvel(4 * (c - 1) + k));
        // Indexed by plane number minus 1; the leading zeros only fill the places below plane 7.
        const float q[13] = {0, 0, 0, 0, 0, 0, rel.eta, rel.a_coefficient, rel.md, rel.nd, 0, rel.covolume, rel.cv};
        auto mix = [&](int plane) {
          float& v = prop(int64_t{plane - 1} * ctx.g.cells + c);
          v = static_cast<float>(a * v + (plane == 11 ? 0.0 : b * q[plane - 1]));
        };
        if (quad) {
          geta(c) = static_cast<float>(a * geta(c) + b);
          for (int plane = 7; plane <= 13; ++plane) mix(plane);
        } else {
          mix(12);
          mix(13);
        }
        phi_sum += phi;
        area_share += a_point / area;
        rho_phi += rho_new * phi;
        e_phi += e * phi;
        for (int k = 0; k < 3; ++k) v_phi[k] += phi * gvel(4 * (c - 1) + k + 1);
        rd(rw::afterburn) = static_cast<float>(rd(rw::afterburn) + mdot * phi * V * rel.eta);
      };
      auto sample = [&](const double* xi, double a_point) {
        double x[3];
        double xx[3] = {xi[0], xi[1], xi[2]};
        face_coord_at_parametric_location(f, xx, x);
        double reference = ctx.pamb, max_distance = 1e20;
        const Found r = shell ? search_shell(ctx, x, nv, reference)
                              : search_solid(ctx, q, f, x, nv, reference, max_distance, shield);
        ++points;
        // A point without gas still counts in the divisor of the mean, so it pulls the face
        // pressure down.
        if (!r.found) return;
        net += r.p - reference;
        // Work of the moving face over the gas step goes to the gas.
        const double W = r.p * vn * a_point * step;
        if (ebuf.count >= r.cell) ebuf(r.cell) += static_cast<float>(W / ctx.V);
        if (part >= 1) prdata(1000 * int64_t{part - 1} + 338) -= W;
        (void)database_flag;
        if (exchange) cfd_hconv_coupling(part, f, r.cell, a_point, ctx.V, heat_interval, r.p, vbar);
        if (powder) release(r.cell, r.p, a_point);
      };
      if (quad) {
        // Centres of N x N equal squares in -1 to 1; N = 2 gives -0.5 and 0.5.
        for (int a = 1; a <= N; ++a)
          for (int b = 1; b <= N; ++b) {
            const double xi[3] = {(2.0 * a - 1.0) / N - 1.0, (2.0 * b - 1.0) / N - 1.0, 0.0};
            sample(xi, area / (double(N) * N));
          }
      } else {
        // Area coordinates of the points: N = 1 gives the centroid (1/3, 1/3, 1/3), N = 2 gives
        // (1/6, 1/6, 2/3) and its two permutations.
        for (int a = 1; a <= N; ++a)
          for (int b = 1; b <= N - a + 1; ++b) {
            const double l1 = (b - 2.0 / 3.0) / N, l2 = (a - 2.0 / 3.0) / N;
            const double xi[3] = {l1, l2, 1.0 - l1 - l2};
            sample(xi, area * 2.0 / (double(N) * (N + 1)));
          }
      }
      const int count = quad ? N * N : N * (N + 1) / 2;
      double pf = net / std::max(count, 1);
      (void)points;
      // Triangles oblique to the grid axes are reduced: a normal along an axis keeps the full
      // pressure, one at 45 degrees between two axes gets 0.7071^0.2, about 0.93.
      if (!quad) {
        const double m = std::max({std::fabs(nv[0]), std::fabs(nv[1]), std::fabs(nv[2])});
        pf *= std::pow(m, 0.2);
      }
      if (powder && phi_sum > 0.0) {
        // Gas velocity averaged with the released fractions, relative to the face and with its
        // normal part removed; vt is the remaining speed along the face.
        double rel_v[3];
        for (int k = 0; k < 3; ++k) rel_v[k] = v_phi[k] / phi_sum - vbar[k];
        const double vnr = rel_v[0] * nv[0] + rel_v[1] * nv[1] + rel_v[2] * nv[2];
        for (int k = 0; k < 3; ++k) rel_v[k] -= vnr * nv[k];
        const double vt = std::sqrt(rel_v[0] * rel_v[0] + rel_v[1] * rel_v[1] + rel_v[2] * rel_v[2]);
        powder_burn_set_face_values_cfd(f, static_cast<float>(pf / std::max(area_share, 1e-30)), vt,
                                        static_cast<float>(e_phi), static_cast<float>(rho_phi));
        powder_burn_reduce_rface(f, static_cast<float>(phi_sum));
      }
      const int32_t itype = sface(q);
      // Porous and blocked (alternative) parts take the gas's momentum cell
      // by cell; their faces carry no pressure (suction on them would count
      // the pressure drop across the part twice).
      psmooth(2 * int64_t{f} - 1) = itype == 1 ? static_cast<float>(pf) : 0.0f;
      if (fval_ok) {
        plane(1, f) = static_cast<float>(pf);
        plane(4, f) = powder ? static_cast<float>(std::sqrt(v_phi[0] * v_phi[0] + v_phi[1] * v_phi[1] + v_phi[2] * v_phi[2])) : 0.0f;
        plane(5, f) += static_cast<float>(dt * pf);
        // Plane 5 adds up the impulse per area; planes 6 and 13 keep the highest pressure and
        // impulse so far.
        plane(6, f) = std::max(plane(6, f), static_cast<float>(pf));
        plane(13, f) = std::max(plane(13, f), plane(5, f));
      }
    }
    if (pburn) ib_control_back_face_pressure();
    // Smoothing passes across neighbours of nearly the same orientation.
    const auto neigh = db_segment(ip_face_neigh);
    for (int pass = 0; pass < id(iw::xsmooth); ++pass) {
      // Sums are gathered in the even words while the odd ones stay unchanged, so the result of a
      // pass does not depend on face order apart from rounding.
      for (int64_t f = 1; f <= nf; ++f) psmooth(2 * f) = 0.0f;
      for (int64_t f = 1; f <= nf; ++f) {
        const float Pf = psmooth(2 * f - 1);
        psmooth(2 * f) += Pf;
        if (Pf == 0.0f) continue;
        for (int k = 1; k <= 4; ++k) {
          const int32_t g = neigh(4 * (f - 1) + k);
          if (g == 0 || ctx.fext(g) == 0) continue;
          double d = 0.0;
          for (int m = 1; m <= 3; ++m) d += ctx.fnorm(3 * (f - 1) + m) * ctx.fnorm(3 * int64_t{g - 1} + m);
          // Only neighbours whose normals are within about 26 degrees share pressure, so none
          // leaks around edges.
          if (d < 0.9) continue;
          // What the face gives up its neighbour receives, which keeps the sum of the pressures: a
          // face at 10 with four like neighbours at 0 ends at 6 and each neighbour at 1.
          psmooth(2 * f) -= 0.1f * Pf;
          psmooth(2 * int64_t{g}) += 0.1f * Pf;
        }
      }
      for (int64_t f = 1; f <= nf; ++f) psmooth(2 * f - 1) = psmooth(2 * f);
    }
    rd(rw::face_speed) = static_cast<float>(fastest);
  }
  // Loads on every call.
  const int32_t parts = iglobal(w::part_count);
  // Force words are per call and start from zero, whereas impulse and work below accumulate. This
  // also removes the porous forces of the last step, whose impulse that coupling has already added
  // itself.
  for (int32_t p = 1; p <= parts; ++p)
    for (int k = 331; k <= 333; ++k) prdata(1000 * int64_t{p - 1} + k) = 0.0;
  for (int32_t q = 1; q <= nlist; ++q) {
    const int32_t f = list(q);
    const double Pf = psmooth(2 * int64_t{f} - 1);
    if (Pf == 0.0) continue;
    // The minus sign makes a positive pressure push against the outward normal.
    const double F = -Pf * farea(f);
    double nv[3];
    for (int k = 0; k < 3; ++k) nv[k] = ctx.fnorm(3 * int64_t{f - 1} + k + 1);
    int32_t nodes[16] = {};
    get_face_nodes(f, nodes);
    double wts[16] = {};
    const int nn = face_weights(ctx.face1(6 * int64_t{f - 1} + 5), wts);
    for (int m = 0; m < nn; ++m) {
      if (nodes[m] == 0) continue;
      for (int k = 0; k < 3; ++k) force(3 * int64_t{nodes[m] - 1} + k + 1) += wts[m] * F * nv[k];
    }
    const int32_t part = face_pid(f);
    if (part >= 1)
      for (int k = 0; k < 3; ++k) prdata(1000 * int64_t{part - 1} + 331 + k) += F * nv[k];
  }
  for (int32_t p = 1; p <= parts; ++p) {
    // r counts from 0, so r[330] to r[332] are the force words 331 to 333 and r[333] to r[335] the
    // impulse words 334 to 336.
    double* r = prdata.data() + 1000 * int64_t{p - 1};
    for (int k = 0; k < 3; ++k) r[333 + k] += dt * r[330 + k];
    // Moves the work gathered by the sampling points in word 338 into the running total. Clearing
    // it afterwards keeps calls without a new gas state from adding it again.
    r[336] += r[337];
    r[337] = 0.0;
  }
  if (exchange) cfd_hconv_fe_state(true);
}
