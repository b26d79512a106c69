// Smoothed-particle sub-domains: the material parameters, the lattice fill
// inside a geometry (iterated until the count matches the command's), the
// fills from *PARTICLE_SPH_LIST records and particle list files, the clamp
// codes near the domain box faces, the velocities of a part's elements, the
// initial stress functions and the random flow-stress factors.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/init_state_marks.h"
#include "solver/particles/particle_e2s.h"
#include "solver/particles/particle_fill.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {

// Reads word k of material m from the table of 200-word records, both numbered from 1: m = 3, k =
// 15 reads word 415. A material number below 1 or a word past the end of the segment gives 0.0,
// which callers take as "not given".
double mat_word(int32_t m, int32_t k) {
  const auto p = db_segment(ip_mat_parm);
  const int64_t at = 200LL * (m - 1) + k;
  return m >= 1 && at <= p.count ? p(at) : 0.0;
}

// Nodes per element, indexed by family 1 to 9; entry 0 is a placeholder. The largest entry, 64,
// sets the size of the node and shape-function buffers used below.
constexpr int32_t kFamilyNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

// Initialises smoothed particle s (global index) with spacing d.
void set_sph_particle(const Fill& f, int32_t s, const double* x, double d, double h, double m, bool clamp) {
  // Two numberings meet here. Arrays shared by the particle kinds use the global index s, while
  // the smoothed-particle arrays (cmat, hist) use the local index j, which is s less the sizes of
  // the first three blocks. Those are stored column by column, ns entries per column, so word c of
  // particle j sits at c * ns + j.
  auto coord = db_segment(ip_pdomain_coord);
  auto ini = db_segment(ip_pdomain_ini_coord);
  auto velo = db_segment(ip_pdomain_velo);
  const int32_t ns = block(4), j = s - block(1) - block(2) - block(3);
  for (int a = 0; a < 3; ++a) {
    coord(4LL * (s - 1) + 1 + a) = static_cast<float>(x[a]);
    ini(3LL * (s - 1) + 1 + a) = static_cast<float>(x[a]);
    velo(4LL * (s - 1) + 1 + a) = 0.0f;
  }
  coord(4LL * (s - 1) + 4) = static_cast<float>(d);
  db_word(ip_pdomain_rad, s) = static_cast<float>(d);
  db_word(ip_pdomain_mass, s) = static_cast<float>(m);
  // The fourth velocity word carries the mass, in step with the mass array. Code that changes one
  // must change the other; the random flow-stress factors read the mass from here.
  velo(4LL * (s - 1) + 4) = static_cast<float>(m);
  db_word(ip_pdomain_leak, s) = 0;
  db_word(ip_pdomain_active, s) = 1;
  db_word(ip_pdomain_xi, s) = 0.0f;
  auto cmat = db_segment(ip_pdomain_cmat_sph);
  cmat(j) = static_cast<float>(f.c1);
  cmat(ns + j) = static_cast<float>(h);
  cmat(2LL * ns + j) = static_cast<float>(f.rho_sph);
  auto hist = db_segment(ip_pdomain_hist);
  hist(13LL * ns + j) = static_cast<float>(f.slide);
  if (f.mtype == 2 || f.mtype == 3 || f.mtype == 41 || f.mtype == 50) hist(3LL * ns + j) = static_cast<float>(f.h0);
  if (clamp) db_word(ip_pdomain_clamp, s) = pdomain_clamp_value(x, f.box, d, f.codes);
}

}  // namespace

// Turns nearness to the domain box faces into one constraint code. Faces with code 1 combine per
// axis; a nearby face with code 2 overrides the result with 7. The distance is absolute, so a
// point slightly outside a face counts as well.
int32_t pdomain_clamp_value(const double* p, const double* box, double d, const int32_t* codes) {
  // codes: bcx0, bcy0, bcz0, bcx1, bcy1, bcz1.
  static constexpr int32_t jbc[8] = {0, 1, 2, 4, 3, 6, 5, 7};
  // A lattice puts its first layer half a spacing from the face and the second one and a half, so
  // a reach of 0.9 d catches the first layer only when the spacing across the face is d.
  const double t = 0.8999999761581421 * d;
  int flag[3] = {0, 0, 0};
  for (int a = 0; a < 3; ++a) {
    // A nonzero global word for the axis switches off its code 1 faces. The code 2 test below does
    // not look at it.
    if (iglobal(165 + a) != 0) continue;
    if ((codes[a] == 1 && t > std::fabs(p[a] - box[a])) || (codes[3 + a] == 1 && t > std::fabs(p[a] - box[3 + a])))
      flag[a] = 1;
  }
  int32_t code = jbc[flag[0] + 2 * flag[1] + 4 * flag[2]];
  for (int a = 0; a < 3; ++a) {
    if (codes[a] == 2 && t > std::fabs(p[a] - box[a])) code = 7;
    if (codes[3 + a] == 2 && t > std::fabs(p[a] - box[3 + a])) code = 7;
  }
  return code;
}

// Material parameters of a smoothed-particle sub-domain.
void sph_parameters(Fill& f) {
  const int32_t m = f.material;
  const int32_t type = f.mtype;
  double K = 0, K2 = 0, G = mat_word(m, 197);
  f.h0 = 0.0;
  // A smoothing factor of zero on the command means the default 2.5. Type 27 uses 2.5 whatever the
  // command says, and a type without a case gets 0.
  f.f = f.cmd->r[2] != 0.0 ? f.cmd->r[2] : 2.5;
  auto k2_of = [&](double a, double b, double c) {
    // This is the slope of a*u + b*u^2 + c*u^3 at u = 0.1, that is a + 0.2 b + 0.03 c, with
    // negative b and c counted as zero. For a = 100, b = 50, c = 100 it gives 113.
    return 0.2 * std::max(b, 0.0) + a + 3 * 0.010000000000000002 * std::max(c, 0.0);
  };
  switch (type) {
  case 2: case 3: case 41: case 50:
    // The softening indicator of the steel grows at every temperature unless
    // the card bounds it.
    if (type == 50 && mat_word(m, 19) == 0.0) db_word(ip_mat_parm, 200LL * (m - 1) + 19) = 1e20;
    K = mat_word(m, 198);
    K2 = mat_word(m, 45) != 0.0 ? 10.0 * K : K;
    f.h0 = type == 2 ? mat_word(m, 12) : type == 3 ? mat_word(m, 13) : mat_word(m, 75);
    db_word(ip_pdomain_idata, 30) = 1;
    break;
  case 8:
    K = mat_word(m, 198);
    K2 = mat_word(m, 45) != 0.0 ? 10.0 * K : K;
    G = mat_word(m, 7);
    if (mat_word(m, 7) > 0.0 || mat_word(m, 3) > 0.0) db_word(ip_pdomain_idata, 30) = 1;
    break;
  case 20: K = mat_word(m, 20), K2 = k2_of(mat_word(m, 20), mat_word(m, 21), mat_word(m, 22)); break;
  case 21: K = mat_word(m, 22), K2 = k2_of(mat_word(m, 22), mat_word(m, 23), mat_word(m, 24)); break;
  case 55: K = mat_word(m, 15), K2 = k2_of(mat_word(m, 15), mat_word(m, 16), mat_word(m, 17)); break;
  case 73: K = mat_word(m, 7), K2 = k2_of(mat_word(m, 7), mat_word(m, 8), mat_word(m, 9)); break;
  case 27: K = K2 = mat_word(m, 2) / (2.0 * (1.0 + mat_word(m, 3))); f.f = 2.5; break;
  case 53: K = K2 = mat_word(m, 15); break;
  case 61: K = K2 = mat_word(m, 8); break;
  default: f.f = 0.0; break;
  }
  f.rho_sph = mat_word(m, 1);
  // A running maximum over the sub-domains handled so far; it is only ever raised here.
  rglobal(w::sph_smoothing_max) = std::max(rglobal(w::sph_smoothing_max), f.f);
  // Longitudinal wave speed, sqrt((K + 4/3 G) / rho). c2 is the same with the stiffer modulus K2.
  // A negative modulus sum or a density that is not positive gives 0 instead of a NaN.
  f.c1 = f.rho_sph > 0.0 ? std::sqrt(std::max(K + 1.3333 * G, 0.0) / f.rho_sph) : 0.0;
  f.c2 = f.rho_sph > 0.0 ? std::sqrt(std::max(1.3333 * G + K2, 0.0) / f.rho_sph) : 0.0;
  f.corr = static_cast<int32_t>(std::lround(f.cmd->r[1]));
  // Command values 1, 2, 3 and 4 become codes 2, 0, 3 and 4; anything else, zero included, becomes
  // 1. The code goes into word 5 of the sub-domain's 100-word record.
  const int32_t code = f.corr == 1 ? 2 : f.corr == 2 ? 0 : f.corr == 3 ? 3 : f.corr == 4 ? 4 : 1;
  db_word(ip_pdomain_isph, 100LL * (f.isph_record - 1) + 5) = code;
  f.slide = f.cmd->r[5];
}

// Places the particles of one sub-domain in slots first to first + N - 1 by one of three routes:
// reserved slots for element conversion, a lattice inside a geometry, or explicit lists when the
// command names no geometry (gid 0).
int32_t fill_sph(Fill& f) {
  const int32_t first = f.first, N = f.N;
  f.from_lists = f.cmd->gid == 0;
  // Element-to-particle conversion: parked slots that eroded elements fill.
  if (!f.from_lists && f.e2s > 0) return f.count = reserve_e2s(f);
  if (!f.from_lists) {
    // Lattice inside the geometry.
    const bool tunnel = count(kWaterTunnel) > 0;
    const double target = tunnel ? 0.9 : 1.0, stop_ratio = tunnel ? 0.85 : 0.98;
    const double Lx = f.c_hi[0] - f.c_lo[0], Ly = f.c_hi[1] - f.c_lo[1], Lz = f.c_hi[2] - f.c_lo[2];
    // sigma scales the volume allotted to each particle, and lower and upper bracket it. More than
    // N points calls for a larger sigma, too few for a smaller one.
    double sigma = 1.0, lower = 0.1, upper = 10.0, q = 0.0, d = 0.0;
    bool overflow = false;
    std::vector<double> ratios;
    double o[3] = {}, e[3][3] = {};
    const bool frame = f.geo[15] != 0.0 && geo_frame(f.geo, o, e[0], e[1], e[2]);
    auto leak = db_segment(ip_pdomain_leak);
    auto clamp = db_segment(ip_pdomain_clamp);
    for (int i = 0;; ++i) {
      // Passes go on while one of the first ten is still short of the stop ratio, or while
      // overflow is set, up to pass 100. overflow is not cleared between passes, so after an
      // overfull pass the loop ends at the repeat test at the bottom or at the limit.
      if (!(i <= 9 && q < stop_ratio) && (i == 100 || !overflow)) break;
      // Every slot is marked as leaked before each pass. Otherwise particles from an earlier,
      // denser pass would stay alive beyond the count of this one.
      for (int32_t k = first; k < first + N; ++k) leak(k) = 1, clamp(k) = 0;
      // The factor 0.99 makes the trial spacing slightly too large, so that an exact fit survives
      // the floor() + 1 below. For a 10 x 10 x 10 box with N = 1000, d0 is 1.0034, each edge gets
      // 9 + 1 = 10 points and d becomes 1. With d0 = 1 each edge would get 11 points, 1331 in all.
      const double d0 = std::cbrt(f.V * sigma / (0.99 * N));
      const int64_t nx = static_cast<int64_t>(std::floor(Lx / d0)) + 1, ny = static_cast<int64_t>(std::floor(Ly / d0)) + 1,
                    nz = static_cast<int64_t>(std::floor(Lz / d0)) + 1;
      d = std::min({Lx / nx, Ly / ny, Lz / nz});
      const double h = f.f * d;
      int64_t found = 0;
      const double mass = f.rho_sph * f.V / N;
      if (nx - 1 >= 0)
        for (int64_t ix = 1; ix <= nx; ++ix)
          for (int64_t iy = 1; iy <= ny; ++iy)
            for (int64_t iz = 1; iz <= nz; ++iz) {
              double x[3] = {f.c_lo[0] + static_cast<float>((ix - 0.5) / nx) * Lx,
                             f.c_lo[1] + static_cast<float>((iy - 0.5) / ny) * Ly,
                             f.c_lo[2] + static_cast<float>((iz - 0.5) / nz) * Lz};
              // With a local frame the lattice is laid out in the frame's axes and then moved to
              // global ones, so the inside test and the clamp test both see global positions.
              if (frame) {
                const double l[3] = {x[0], x[1], x[2]};
                for (int a = 0; a < 3; ++a) x[a] = o[a] + l[0] * e[0][a] + l[1] * e[1][a] + l[2] * e[2][a];
              }
              if (!keep_point(f, x)) continue;
              ++found;
              // Points beyond N are still counted, though not stored, so that q measures how far
              // the pass overshot.
              if (found > N) {
                overflow = true;
                continue;
              }
              set_sph_particle(f, first + static_cast<int32_t>(found) - 1, x, d, h, mass, true);
            }
      // This is the number of lattice points found, which can exceed the N slots. That is why the
      // loops below run to min(f.count, N).
      f.count = static_cast<int32_t>(std::min<int64_t>(found, INT32_MAX));
      q = static_cast<double>(found) / (N * target);
      if (q < 1.0) upper = std::min(upper, sigma);
      // An overfull pass is pushed a further 1% towards wider spacing. With N = 1000, target 1 and
      // 1100 points found, q is 1.1 * 1.01 = 1.111 and sigma grows by its cube root, 1.036.
      if (q > 1.0) {
        overflow = true;
        q *= 1.01;
        lower = std::max(lower, sigma);
      }
      sigma *= std::cbrt(q);
      // A step that leaves the bracket is replaced by the midpoint. This also rescues a pass that
      // found no points, where q = 0 would drive sigma to zero.
      if (sigma < lower || sigma > upper) sigma = 0.5 * (lower + upper);
      // After 50 passes a steady 0.1% widening helps a search that keeps overflowing to move off
      // its cycle.
      if (i > 50 && overflow) sigma *= 1.001;
      ratios.push_back(q);
      // The same ratio as two passes ago means the search is repeating itself. Since q is below 1,
      // the pass just made fits, and its particles are kept.
      if (i > 5 && q < 1.0 && ratios.size() >= 3 && ratios[ratios.size() - 3] == q) break;
    }
    // The particles the lattice placed carry the sub-domain's whole mass:
    // a lattice that falls short of N (its spacing jumps with the point
    // counts per edge) would otherwise leave the material light. (A water
    // tunnel's inflow fills the slots the lattice leaves, with the mass of
    // N particles.)
    const int32_t placed = tunnel ? N : std::min(f.count, N);
    const double mass = f.rho_sph * f.V / std::max(placed, 1);
    auto velo = db_segment(ip_pdomain_velo);
    // Replaces the provisional mass rho * V / N in both places it is stored. If 990 of 1000 slots
    // were filled, each particle now weighs rho * V / 990.
    for (int32_t k = first; k < first + std::min(f.count, N); ++k) {
      db_word(ip_pdomain_mass, k) = static_cast<float>(mass);
      velo(4LL * (k - 1) + 4) = static_cast<float>(mass);
    }
    f.mass_min = f.mass_max = mass;
    f.h_min = f.h_max = f.f * d;
    // This has to follow the placement: set_sph_particle zeroes the velocities, and the map needs
    // the final positions. For an empty lattice the range is reversed and the map returns at once.
    if (f.geo_kind == 6)
      init_particle_domain_velocity_map(first, first + std::min(f.count, N) - 1,
                                        static_cast<int32_t>(std::lround(f.geo[0])));
    return f.count;
  }
  // Lists: the *PARTICLE_SPH_LIST records, then the list-file entries.
  int32_t made = 0;
  f.mass_min = 1e10, f.mass_max = 0, f.h_min = 1e10, f.h_max = 0;
  // Appends one particle and widens the mass and smoothing-length ranges. Once all N slots are
  // used, further entries are dropped, so nothing is written into the next sub-domain's slots.
  auto add = [&](const double* x, double d, double h, double m, bool clamp) {
    if (made >= N) return;
    set_sph_particle(f, first + made, x, d, h, m, clamp);
    ++made;
    f.mass_min = std::min(f.mass_min, m), f.mass_max = std::max(f.mass_max, m);
    f.h_min = std::min(f.h_min, h), f.h_max = std::max(f.h_max, h);
  };
  for (int32_t q = 1; q <= count(kSphList); ++q) {
    if (ival(kSphList, 1, q) != f.cmd->id) continue;
    double x[3] = {rval(kSphList, 1, q), rval(kSphList, 2, q), rval(kSphList, 3, q)};
    keyword::include_transform_coordinate(x, ival(kSphList, 2, q));
    // These records give mass and radius directly: the spacing is 2 r and the smoothing length f.f
    // times that. No clamp code is written for them, unlike for the list-file entries, whose mass
    // is rho times the spacing cubed.
    const double m = rval(kSphList, 4, q), r = rval(kSphList, 5, q);
    add(x, 2.0 * r, 2.0 * f.f * r, m, false);
    f.list_volume += r * r * r;
    f.list_mass += m;
  }
  const Tables& t = tables();
  for (size_t q = 0; q < t.list_id.size(); ++q) {
    if (t.list_id[q] != f.cmd->id) continue;
    const double x[3] = {t.list_x[q], t.list_y[q], t.list_z[q]};
    const double d = t.list_spacing[q], m = f.rho_sph * d * d * d;
    add(x, d, f.f * d, m, true);
    f.list_volume += d * d * d;
    f.list_mass += m;
  }
  f.count = made;
  return made;
}

// Gives each particle the velocity of the part's element it lies in, interpolated from the nodes.
// Elements are sorted into a bucket grid so that a particle is tested only against those near it;
// a particle that no element holds is marked as leaked.
void init_particle_domain_velocity_map(int32_t first, int32_t last, int32_t part_id) {
  if (last < first) return;
  std::vector<std::pair<int32_t, int32_t>> cand;
  const int32_t nn = iglobal(w::node_count);
  for (int32_t fam = 1; fam <= 9; ++fam) {
    const int32_t ne = iglobal(fam);
    if (ne < 1) continue;
    std::vector<int> marks(static_cast<size_t>(ne) + 1, 0);
    int id = part_id;
    mark_elements_in_set(6, id, fam, marks.data(), 0);
    for (int32_t e = 1; e <= ne; ++e)
      if (marks[static_cast<size_t>(e - 1)] == 1) cand.emplace_back(e, fam);
  }
  const int64_t W = static_cast<int64_t>(cand.size());
  if (W == 0) return;
  const auto xyz = db_segment(ip_node_coord);
  const auto vel = db_segment(ip_node_velo);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (int32_t n = 1; n <= nn; ++n)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], xyz(3LL * (n - 1) + 1 + a)), hi[a] = std::max(hi[a], xyz(3LL * (n - 1) + 1 + a));
  const double ext = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double L[3];
  // The box spans all nodes of the model and is widened by 0.1% of its largest extent, so nodes on
  // the edge fall strictly inside and a flat model still has a thickness to divide by.
  for (int a = 0; a < 3; ++a) lo[a] -= 0.001 * ext, hi[a] += 0.001 * ext, L[a] = std::max(hi[a] - lo[a], 1e-30);
  // Aims at about one cubic bucket per element: 1000 elements in a 20 x 10 x 5 box give b = 1 and
  // 20 x 10 x 5 buckets.
  const double b = std::cbrt(static_cast<float>(W) / (L[0] * L[1] * L[2]));
  int64_t nb[3];
  for (int a = 0; a < 3; ++a) nb[a] = std::max<int64_t>(std::lround(b * L[a]), 1);
  // Rounding can push the product above W. All axes that share the largest count are lowered
  // together: 5 elements in a cube start at 2 x 2 x 2 = 8 and go straight to 1 x 1 x 1.
  while (nb[0] * nb[1] * nb[2] > W) {
    const int64_t top = std::max({nb[0], nb[1], nb[2]});
    for (int a = 0; a < 3; ++a)
      if (nb[a] == top) nb[a] = std::max<int64_t>(nb[a] - 1, 1);
    if (nb[0] * nb[1] * nb[2] == 1) break;
  }
  auto index = [&](int a, double c) {
    // The cast truncates towards zero, so a point just below lo still yields 0. The particle loop
    // therefore compares the coordinate with the box as well, and the element ranges are clamped.
    return static_cast<int64_t>((c - lo[a]) / L[a] * static_cast<float>(nb[a]));
  };
  const int64_t nbk = nb[0] * nb[1] * nb[2];
  std::vector<int64_t> start(static_cast<size_t>(nbk) + 2, 0);
  std::vector<int64_t> range(6 * static_cast<size_t>(W));
  for (int64_t c = 0; c < W; ++c) {
    int32_t nodes[64] = {};
    element_nodes(cand[static_cast<size_t>(c)].first, cand[static_cast<size_t>(c)].second, nodes);
    double blo[3] = {1e30, 1e30, 1e30}, bhi[3] = {-1e30, -1e30, -1e30};
    for (int k = 0; k < kFamilyNodes[cand[static_cast<size_t>(c)].second]; ++k) {
      if (nodes[k] < 1) continue;
      for (int a = 0; a < 3; ++a) {
        const double v = xyz(3LL * (nodes[k] - 1) + 1 + a);
        blo[a] = std::min(blo[a], v), bhi[a] = std::max(bhi[a], v);
      }
    }
    for (int a = 0; a < 3; ++a) {
      range[6 * c + a] = std::clamp<int64_t>(index(a, blo[a]), 0, nb[a] - 1);
      range[6 * c + 3 + a] = std::clamp<int64_t>(index(a, bhi[a]), 0, nb[a] - 1);
    }
    // An element is counted in every bucket its bounding box touches, so the list can be longer
    // than W. Counts go one place up, at bucket + 1, ready for the running sum.
    for (int64_t iz = range[6 * c + 2]; iz <= range[6 * c + 5]; ++iz)
      for (int64_t iy = range[6 * c + 1]; iy <= range[6 * c + 4]; ++iy)
        for (int64_t ix = range[6 * c]; ix <= range[6 * c + 3]; ++ix) ++start[static_cast<size_t>(ix + nb[0] * iy + nb[0] * nb[1] * iz + 1)];
  }
  // After the sum, bucket b owns list entries start[b] to start[b + 1] - 1. Counts of 2, 0 and 3
  // become 0, 2, 2, 5, so the third bucket owns entries 2 to 4.
  for (int64_t k = 1; k <= nbk + 1; ++k) start[static_cast<size_t>(k)] += start[static_cast<size_t>(k - 1)];
  std::vector<int64_t> list(static_cast<size_t>(start[static_cast<size_t>(nbk)]) + 1);
  // Holds the end of each bucket and is counted down while filling, which leaves start intact.
  // Elements therefore stand in a bucket in descending candidate order.
  std::vector<int64_t> fill(start.begin() + 1, start.end());
  for (int64_t c = 0; c < W; ++c)
    for (int64_t iz = range[6 * c + 2]; iz <= range[6 * c + 5]; ++iz)
      for (int64_t iy = range[6 * c + 1]; iy <= range[6 * c + 4]; ++iy)
        for (int64_t ix = range[6 * c]; ix <= range[6 * c + 3]; ++ix) {
          const size_t b2 = static_cast<size_t>(ix + nb[0] * iy + nb[0] * nb[1] * iz);
          list[static_cast<size_t>(--fill[b2])] = c;
        }
  auto coord = db_segment(ip_pdomain_coord);
  auto velo = db_segment(ip_pdomain_velo);
  auto leak = db_segment(ip_pdomain_leak);
  for (int32_t s = first; s <= last; ++s) {
    const double x[3] = {coord(4LL * (s - 1) + 1), coord(4LL * (s - 1) + 2), coord(4LL * (s - 1) + 3)};
    int64_t ib[3];
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
      ib[a] = index(a, x[a]);
      if (x[a] < lo[a] || x[a] > hi[a] || ib[a] < 0 || ib[a] >= nb[a]) outside = true;
    }
    const size_t bk = outside ? 0 : static_cast<size_t>(ib[0] + nb[0] * ib[1] + nb[0] * nb[1] * ib[2]);
    if (outside || start[bk + 1] == start[bk]) {
      leak(s) = 1;
      continue;
    }
    double best = 10.0;
    for (int64_t q = start[bk]; q < start[bk + 1]; ++q) {
      const auto [e, fam] = cand[static_cast<size_t>(list[static_cast<size_t>(q)])];
      double xi[4] = {};
      parloc(e, fam, x, xi, 1e-6);
      // dist tells how far the point lies outside the element's parametric range, 0 meaning inside
      // or on the surface. c is the point pulled back towards that range, so that the shape
      // functions do not extrapolate.
      double dist = 0.0, c[4] = {xi[0], xi[1], xi[2], xi[3]};
      // The node counts 4, 10 and 20 go with four coordinates from 0 to 1 that sum to 1. The
      // second group, 8, 27 and 64 nodes, runs from -1 to 1; the rest combine three such 0 to 1
      // coordinates with a fourth from -1 to 1.
      if (fam == 1 || fam == 3 || fam == 5) {
        for (int i = 0; i < 4; ++i) dist = std::max({dist, -xi[i], xi[i] - 1.0});
        for (int i = 0; i < 3; ++i) c[i] = std::clamp(xi[i], 0.0, 1.0);
        c[3] = 1.0 - c[0] - c[1] - c[2];
      } else if (fam == 2 || fam == 4 || fam == 6) {
        for (int i = 0; i < 4; ++i) dist = std::max(dist, std::fabs(xi[i]) - 1.0);
        for (int i = 0; i < 3; ++i) c[i] = std::clamp(xi[i], -1.0, 1.0);
      } else {
        for (int i = 0; i < 3; ++i) dist = std::max({dist, -xi[i], xi[i] - 1.0});
        dist = std::max(dist, std::fabs(xi[3]) - 1.0);
        for (int i = 0; i < 2; ++i) c[i] = std::clamp(xi[i], 0.0, 1.0);
        c[2] = 1.0 - c[0] - c[1];
        c[3] = std::clamp(xi[3], -1.0, 1.0);
      }
      // The strict comparison keeps the first of equally near elements. On a face shared by two
      // elements the first one tested gives dist = 0 and ends the search.
      if (dist < best) {
        best = dist;
        double n[64] = {};
        int32_t nodes[64] = {};
        element_sfun(c, fam, n);
        element_nodes(e, fam, nodes);
        double v[3] = {0, 0, 0};
        for (int k = 0; k < kFamilyNodes[fam]; ++k)
          if (nodes[k] >= 1)
            for (int a = 0; a < 3; ++a) v[a] += n[k] * vel(3LL * (nodes[k] - 1) + 1 + a);
        // Only the three components are written; the fourth word holds the mass and must stay.
        for (int a = 0; a < 3; ++a) velo(4LL * (s - 1) + 1 + a) = static_cast<float>(v[a]);
      }
      if (best == 0.0) break;
    }
    // A miss of up to 0.001 in parametric units is accepted, so round-off at the part's surface
    // does not lose particles. A first coordinate of 1.0005 in an 8-node element passes and uses
    // the velocity at 1.0.
    if (best > 0.001) leak(s) = 1;
  }
}

// Evaluates up to six stress curves at each live particle's position and stores the stresses with
// the pressure that matches them. Records run in table order, so a later one with mode 0 replaces
// what earlier ones set, and other modes add to it.
void init_stress_function_sph(int32_t sub_id, int32_t material, int32_t type, int32_t first, int32_t last) {
  const int32_t ns = block(4), c123 = block(1) + block(2) + block(3);
  const double K = mat_word(material, 198);
  for (int32_t r = 1; r <= count(kStressFunction); ++r) {
    const int32_t entity = ival(kStressFunction, 1, r);
    if ((entity != -9 && entity != -7) || ival(kStressFunction, 2, r) != sub_id) continue;
    int32_t fn[6] = {};
    for (int k = 0; k < 6; ++k) {
      const int32_t id = ival(kStressFunction, 3 + k, r);
      if (id != 0) {
        fn[k] = curve_u2i(id, 0);
        // A nonzero id that matches no curve is reported through stop_value; an id of 0 just means
        // a zero stress component.
        if (fn[k] < 1) stop_value(kStressFunction, r, 1, 3 + k, 10, id);
      }
    }
    const int32_t mode = ival(kStressFunction, 9, r);
    auto coord = db_segment(ip_pdomain_coord);
    auto leak = db_segment(ip_pdomain_leak);
    auto stress = db_segment(ip_pdomain_stress);
    auto pres = db_segment(ip_pdomain_pres);
    auto pres0 = db_segment(ip_pdomain_pres0);
    auto hist = db_segment(ip_pdomain_hist);
    for (int32_t s = first; s <= last; ++s) {
      if (leak(s) == 1) continue;
      const double x[3] = {coord(4LL * (s - 1) + 1), coord(4LL * (s - 1) + 2), coord(4LL * (s - 1) + 3)};
      // The position must be published before curve_at is called, because the curves are evaluated
      // at one fixed abscissa, 0.0, and vary between particles only through it.
      init_state::set_point(x);
      for (int a = 0; a < 3; ++a) rglobal(w::function_point_x + a) = x[a], rglobal(11404 + a) = x[a];
      double sig[6] = {};
      for (int k = 0; k < 6; ++k)
        if (fn[k] != 0) sig[k] = init_state::curve_at(fn[k], 0.0);
      const double sm = (sig[0] + sig[1] + sig[2]) / 3.0;
      const int32_t j = s - c123;
      for (int k = 0; k < 6; ++k) {
        float& slot = stress(int64_t{k} * ns + j);
        slot = mode == 0 ? static_cast<float>(sig[k]) : slot + static_cast<float>(sig[k]);
      }
      auto set_or_add = [&](float& slot, double v) { slot = mode == 0 ? static_cast<float>(v) : slot + static_cast<float>(v); };
      // Pressure is positive in compression: normal stresses of -3, -6 and -9 have the mean -6 and
      // store a pressure of 6. The three pressure slots are kept equal in change so that they
      // agree with the stress.
      set_or_add(pres(s), -sm);
      set_or_add(pres0(s), -sm);
      set_or_add(hist(14LL * ns + j), -sm);
      if ((type == 3 || type == 8) && K != 0.0) set_or_add(hist(7LL * ns + j), sm / K);
    }
  }
}

// The energy the particle models book for a pressure P is P^2 / (2 K) where
// the pressure goes on from the stored one (the linear fluid, the granular
// cap); models whose pressure follows the particle's volume drop a start
// pressure at their first update and hold no energy for it.
double sph_pressure_energy(bool start_pressure) {
  const int32_t c123 = block(1) + block(2) + block(3), c4 = block(4);
  if (c4 <= 0) return 0.0;
  const auto isph = db_segment(ip_pdomain_isph);
  const auto p0 = db_segment(ip_pdomain_pres0);
  const auto pres = db_segment(ip_pdomain_pres);
  const auto mass = db_segment(ip_pdomain_mass);
  const auto leak = db_segment(ip_pdomain_leak);
  double E = 0.0;
  for (int32_t j = 1; j <= db_word(ip_pdomain_idata, 40) && 100LL * j <= isph.count; ++j) {
    const int32_t m = isph(100LL * (j - 1) + 1), type = isph(100LL * (j - 1) + 2);
    // The range in the record is local to the smoothed block. It is clipped to that block, and
    // c123 is added below to reach the shared arrays.
    const int32_t first = std::max(isph(100LL * (j - 1) + 3), 1), last = std::min(isph(100LL * (j - 1) + 4), c4);
    // K stays 0 for a model that holds no such energy, and the sub-domain is then skipped.
    double K = 0.0;
    if (type == 8 && mat_word(m, 199) == 0.0) K = mat_word(m, 2);
    const double nu = mat_word(m, 3);
    // The bulk modulus from word 2 and nu is E / (3 (1 - 2 nu)); the limit nu < 0.5 keeps the
    // divisor positive.
    if (type == 27 && mat_word(m, 31) == 0.0 && mat_word(m, 32) == 0.0 && nu < 0.5)
      K = mat_word(m, 2) / (3.0 * (1.0 - 2.0 * nu));
    const double rho = mat_word(m, 1);
    if (K <= 0.0 || rho <= 0.0) continue;
    for (int32_t s = first; s <= last; ++s) {
      const int64_t q = int64_t{c123} + s;
      if (q > pres.count || q > mass.count || leak(q) == 1) continue;
      const double P = static_cast<double>(pres(q)) + (start_pressure && q <= p0.count ? p0(q) : 0.0f);
      // mass / rho is the particle's volume. A mass of 2, density 1, pressure 3 and K = 9 add 2 *
      // 9 / 18 = 1.
      E += mass(q) / rho * P * P / (2.0 * K);
    }
  }
  return E;
}

// Draws one random factor per live particle and scales a history value with it. It needs the final
// masses, since the spread depends on particle volume.
void random_flow_stress_variation_sph(int32_t sub_id, int32_t material, int32_t type, int32_t first, int32_t last) {
  reseed();
  for (int k = 0; k < 10; ++k) draw();
  const int32_t ns = block(4), c123 = block(1) + block(2) + block(3);
  const double rho = mat_word(material, 1);
  for (int32_t r = 1; r <= count(kFlowVariation); ++r) {
    if (ival(kFlowVariation, 2, r) != -9 || ival(kFlowVariation, 3, r) != sub_id) continue;
    const double alpha = rval(kFlowVariation, 1, r), A = rval(kFlowVariation, 2, r), cap = rval(kFlowVariation, 3, r);
    auto leak = db_segment(ip_pdomain_leak);
    auto velo = db_segment(ip_pdomain_velo);
    auto hist = db_segment(ip_pdomain_hist);
    for (int32_t s = first; s <= last; ++s) {
      if (leak(s) == 1) continue;
      // The draw comes before the type test and after the leak test, so a particle's number
      // depends on how many live ones precede it, not on the material type.
      const float u = draw();
      const double V = rho > 0.0 ? velo(4LL * (s - 1) + 4) / rho : 0.0;
      // The spread shrinks as volume grows. With u = 0.75, A = 4, V = 1 and alpha = 0.1, R is 0.5
      // * 2 * 0.1 = 0.1 and the factor 1.1. A positive cap limits the size of R and keeps its
      // sign.
      double R = V > 0.0 ? (2.0 * u - 1.0) * std::sqrt(A / V) * alpha : 0.0;
      if (cap > 0.0 && std::fabs(R) > cap) R = std::copysign(cap, R);
      const double f = 1.0 + R;
      if (type == 50) {
        const int32_t j = s - c123;
        hist(4LL * ns + j) = static_cast<float>(hist(4LL * ns + j) * f);
        hist(17LL * ns + j) = static_cast<float>(f);
      }
    }
  }
}

}  // namespace pdomain
