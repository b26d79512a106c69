// Pressure loads on smoothed particles (*LOAD_PRESSURE on an SPH
// sub-domain): at set-up the particles of the sub-domain that may carry the
// load are listed (not near a particle tied to a face, inside the geometry
// when one is given); every step the listed particles on the free surface
// take the pressure along their inward normal, weighted by their surface
// value, and the load keeps the measures of its surface (enclosed volume,
// centroid, mean distance, normal speed, pressure, work) that the pressure
// function may read. One row per load and text-series step goes to
// load_pressure_sph.out; the work joins the external work.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/geometry/primitive.h"
#include "solver/loads/loads.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/bucket_cell.h"
#include "solver/util/curve.h"

namespace {

constexpr int kSphLoadUnit = 162;
constexpr int kSphLoadFile = 96;
// Words per load in both record arrays, counted from 0. Integers: 0 input ordinal, 1 sub-domain, 2
// load ID, 3 pressure curve, 4 geometry, 5 scale curve, 6-7 first and last list entry, 8-10
// symmetry flags, 11 line for messages. Reals: 0 scale, 1-2 start and end time, 3 current volume,
// 4 reference volume, 5 work, 6-8 centroid, 9 mean distance, 10 mean normal speed, 11 mean surface
// value, 12 mean pressure.
constexpr int64_t kWords = 100;

// Gives the segment's pointer only if it holds at least n entries, and null otherwise, so callers
// test the pointer instead of the size. With n = 0 any allocated segment passes.
template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  const auto v = db_segment(s);
  return n >= 0 && v.count >= n && v.ptr != nullptr ? v.ptr : nullptr;
}

double curve_value_at(int32_t id, double x) {
  double v = 0.0;
  load_curve(id, x, v);
  return v;
}

// Each curve has ten integers and the fourth is its kind: word 4 for curve 1, word 14 for curve 2.
// Kind 3 has to be evaluated particle by particle; other kinds are evaluated once per load and
// step.
bool expression(int32_t curve) {
  const auto lc = db_segment(ip_lc_idat);
  return curve >= 1 && 10 * int64_t{curve} <= lc.count && lc(10 * int64_t{curve} - 6) == 3;
}

}  // namespace

namespace pdomain {

// Runs in two passes over the same selection: both count the particles and set each load's range,
// and pass 2 also writes the list. count runs on across the loads, so their ranges follow one
// another in the one shared list.
void init_load_pressure_sph(int32_t& count, int32_t pass) {
  const int32_t L = iglobal(w::sph_pressure_loads);
  count = 0;
  if (L < 1) return;
  int32_t* iface = room(ip_sph_load_iface, kWords * L);
  if (iface == nullptr) return;
  // Only the segment's existence is asked for here; its length is tested at each write.
  int32_t* list = pass == 2 ? room(ip_sph_load_list, 0) : nullptr;
  const auto list_seg = db_segment(ip_sph_load_list);
  const int32_t N = particles();
  const auto coord = db_segment(ip_pdomain_coord);
  const float* rdata = room(ip_pdomain_rdata, 6);
  // Particles tied to the structure.
  std::vector<char> tied(static_cast<size_t>(std::max(N, 1)), 0);
  const int32_t ties = iglobal(w::particle_face_ties);
  if (const int32_t* im = ties > 0 ? room(ip_pdomain_imerge, 10LL * ties) : nullptr)
    for (int32_t k = 0; k < ties; ++k)
      if (im[10 * k] >= 1 && im[10 * k] <= N) tied[static_cast<size_t>(im[10 * k] - 1)] = 1;
  const bool report = pass == 1 && iglobal(w::run_report) == 1;
  const init_mesh::Records rec(kLoadPressure);
  for (int32_t l = 1; l <= L; ++l) {
    int32_t* I = iface + kWords * (l - 1);
    const int32_t ordinal = I[0], sub_id = I[1], id = I[2], gid = I[4];
    I[6] = count + 1;
    if (report) {
      if (l == 1) {
        korvane::ascii_open(kSphLoadUnit, korvane::file_name_path(kSphLoadFile), korvane::AsciiStatus::unknown);
        korvane::write_unit_system_out(kSphLoadUnit);
        static const char* const rule =
            "#----------------------------------------------------------------------------------|--------|";
        korvane::ascii_write_line(kSphLoadUnit, rule);
        korvane::ascii_write_line(kSphLoadUnit,
                                  "#                                      title                                       |   id   |");
        korvane::ascii_write_line(kSphLoadUnit, rule);
      }
      std::string title(rec.text(ordinal, 80));
      title.resize(80, ' ');
      korvane::write_entity_row(kSphLoadUnit, title_adjust(title, id, 80), 80, id);
      if (l == L) korvane::ascii_write_line(kSphLoadUnit, "#");
    }
    int32_t n = 0;
    // The first call asks for the number of members, the second fills an array of that size.
    particle_sph_sub_id_list(sub_id, n, nullptr, 1);
    std::vector<int32_t> members(static_cast<size_t>(std::max(n, 0)));
    if (n > 0) particle_sph_sub_id_list(sub_id, n, members.data(), 2);
    if (n < 1) {
      I[8] = I[9] = I[10] = 0;
      korvane::error1(kLoadPressure, ordinal, I[11], 2, 271, 1, sub_id, 0, 0);
      continue;
    }
    int geo_kind = 0;
    double geo[16] = {};
    if (gid != 0) {
      int g = gid;
      get_geo_data(g, geo_kind, geo, 0);
      if (g == -1 || geo_kind == 0) korvane::error1(kLoadPressure, ordinal, I[11], 8, 5, 1, gid, 0, 0);
    }
    // The loops below run from first to last instead of over members, and sorted has just n
    // places, so the sub-domain's particle numbers must be ascending and consecutive.
    const int32_t first = members.front(), last = members.back();
    auto X = [&](int32_t p, int a) { return static_cast<double>(coord(4LL * (p - 1) + 1 + a)); };
    // Bucket grid over the sub-domain's particles, clipped to the domain box.
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    for (int32_t p = first; p <= last; ++p)
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], X(p, a)), hi[a] = std::max(hi[a], X(p, a));
    if (rdata)
      for (int a = 0; a < 3; ++a) lo[a] = std::max(lo[a], double{rdata[a]}), hi[a] = std::min(hi[a], double{rdata[3 + a]});
    double volume = 1.0;
    for (int a = 0; a < 3; ++a) volume *= std::max(hi[a] - lo[a], 0.0);
    // The cell edge is a little over the mean particle spacing: 1000 particles in a 10 x 10 x 10
    // box give 1.1.
    double h = 1.1 * std::cbrt(volume / n);
    double rmax = 0.0;
    for (int32_t p = first; p <= last; ++p) rmax = std::max(rmax, static_cast<double>(coord(4LL * (p - 1) + 4)));
    // A flat or single-particle sub-domain: cells of at least a particle size.
    h = std::max(h, std::max(rmax, 1e-12));
    double origin[3], size[3];
    int64_t cells[3];
    for (int a = 0; a < 3; ++a) {
      origin[a] = lo[a] - h;
      const double extent = hi[a] - lo[a] + 2.0 * h;
      cells[a] = std::max<int64_t>(1, korvane::whole_cells(extent / h));
    }
    // Fewer cells than particles.
    korvane::lower_cell_counts(cells, static_cast<double>(n) - 1.0);
    // The cell counts may have been lowered, so the edge is worked out again to make the cells
    // span the whole extent with its margin of h on both sides.
    for (int a = 0; a < 3; ++a) size[a] = (hi[a] - lo[a] + 2.0 * h) / static_cast<double>(cells[a]);
    auto cell_of = [&](double x, int a) {
      // Clamping puts particles outside the clipped box into the border cells, so each one has a
      // valid index. Search limits go through the same function, and their cell range therefore
      // still covers such particles.
      const int64_t c = static_cast<int64_t>(std::floor((x - origin[a]) / size[a]));
      return std::clamp<int64_t>(c, 0, cells[a] - 1);
    };
    const int64_t G = cells[0] * cells[1] * cells[2];
    std::vector<int32_t> start(static_cast<size_t>(G + 1), 0), sorted(static_cast<size_t>(n));
    auto index = [&](int32_t p) {
      return (cell_of(X(p, 2), 2) * cells[1] + cell_of(X(p, 1), 1)) * cells[0] + cell_of(X(p, 0), 0);
    };
    // Counting sort by cell. Counts go one place up, so that after the running sum cell g owns
    // sorted[start[g]] up to, but not including, sorted[start[g + 1]]: counts 2, 0, 3 give 0, 2,
    // 2, 5.
    for (int32_t p = first; p <= last; ++p) ++start[static_cast<size_t>(index(p) + 1)];
    for (int64_t g = 0; g < G; ++g) start[static_cast<size_t>(g + 1)] += start[static_cast<size_t>(g)];
    {
      // A moving copy of the cell starts, because start itself must stay intact for the search
      // below.
      std::vector<int32_t> fill(start.begin(), start.end() - 1);
      for (int32_t p = first; p <= last; ++p) sorted[static_cast<size_t>(fill[static_cast<size_t>(index(p))]++)] = p;
    }
    int32_t flags[3] = {0, 0, 0};
    for (int32_t p = first; p <= last; ++p) {
      const double x[3] = {X(p, 0), X(p, 1), X(p, 2)}, r = coord(4LL * (p - 1) + 4);
      if (geo_kind != 0) {
        int inside = 0;
        geometry_inside(x, geo, geo_kind, inside, 0.0);
        if (inside == 0) continue;
      }
      bool near_tie = false;
      if (ties > 0) {
        int64_t c0[3], c1[3];
        for (int a = 0; a < 3; ++a) c0[a] = cell_of(x[a] - 4.0 * r, a), c1[a] = cell_of(x[a] + 4.0 * r, a);
        for (int64_t k = c0[2]; k <= c1[2] && !near_tie; ++k)
          for (int64_t j = c0[1]; j <= c1[1] && !near_tie; ++j)
            for (int64_t i = c0[0]; i <= c1[0] && !near_tie; ++i) {
              // Must be the same numbering as in index above, with x running fastest.
              const int64_t g = (k * cells[1] + j) * cells[0] + i;
              for (int32_t s = start[static_cast<size_t>(g)]; s < start[static_cast<size_t>(g + 1)]; ++s) {
                const int32_t q = sorted[static_cast<size_t>(s)];
                if (!tied[static_cast<size_t>(q - 1)]) continue;
                double d2 = 0.0;
                for (int a = 0; a < 3; ++a) d2 += (X(q, a) - x[a]) * (X(q, a) - x[a]);
                // Excluded when a tied particle's centre is closer than two of this particle's
                // radii: with r = 0.5, one at 0.9 excludes it and one at 1.1 does not. A tied
                // particle finds itself at distance zero and drops out as well.
                if (d2 < 4.0 * r * r) {
                  near_tie = true;
                  break;
                }
              }
            }
      }
      if (near_tie) continue;
      // One listed particle within two radii of the coordinate plane, or beyond it on the negative
      // side, is enough to flag the axis for the whole load. load_pressure_sph then holds the
      // centroid at zero on that axis.
      for (int a = 0; a < 3; ++a)
        if (iglobal(165 + a) == 1 && x[a] < 2.0 * r) flags[a] = 1;
      ++count;
      if (pass == 2 && list && count <= list_seg.count) list[count - 1] = p;
    }
    // The range is inclusive and counted from 1. A load that selects nothing ends one below its
    // start, for example 6 to 5, so the loops over it do not run.
    I[7] = count;
    for (int a = 0; a < 3; ++a) I[8 + a] = flags[a];
  }
}

}  // namespace pdomain

// Relies on the list ranges and symmetry flags set by init_load_pressure_sph. Each load goes
// through its listed surface particles, adds the force to eforce and then renews its measures,
// which the curves see on the following step.
void load_pressure_sph() {
  const int32_t L = iglobal(w::sph_pressure_loads);
  const double t = rglobal(w::time);
  if (L < 1 || t == 0.0) return;
  const int32_t N = pdomain::particles();
  int32_t* iface = room(ip_sph_load_iface, kWords * L);
  double* rface = room(ip_sph_load_rface, kWords * L);
  const auto list = db_segment(ip_sph_load_list);
  const float* coord = room(ip_pdomain_coord, 4LL * N);
  const float* velo = room(ip_pdomain_velo, 4LL * N);
  const int32_t* leak = room(ip_pdomain_leak, N);
  float* eforce = room(ip_pdomain_eforce, 3LL * N);
  float* surfpres = room(ip_pdomain_surfpres, N);
  float* vec = room(ip_cfd_sph_vec, 4LL * N);
  if (!iface || !rface || !coord || !velo || !leak || !eforce || !surfpres || !vec) return;
  if (iglobal(w::gpu_particles) >= 1) gpu_particles_surface_calculation_(vec);
  // The loads add to surfpres, so it is cleared once before all of them, and a particle listed in
  // two loads ends up with the sum. With a gas grid the values already there are kept and added
  // to.
  if (iglobal(w::gas_grid) == 0)
    for (int64_t k = 1; k <= list.count; ++k) {
      const int32_t p = list(k);
      if (p >= 1 && p <= N) surfpres[p - 1] = 0.0f;
    }
  const double dt = rglobal(w::dt);
  const bool due = iglobal(w::run_report) == 1 &&
                   (rglobal(w::since_series) >= rglobal(w::series_interval) || t >= rglobal(w::end_time));
  double step_work = 0.0;
  for (int32_t l = 1; l <= L; ++l) {
    int32_t* I = iface + kWords * (l - 1);
    double* R = rface + kWords * (l - 1);
    const int32_t first = I[6], last = I[7];
    const int32_t curve = I[3], scale_fn = I[5];
    const bool active = t >= R[1] && t <= R[2];
    // Surface measures of the previous step offered to the functions.
    auto measures = [&] {
      rglobal(11468) = R[3];
      rglobal(11469) = R[4];
      rglobal(11379) = R[12];
      rglobal(11471) = R[5];
      rglobal(11472) = R[10];
    };
    // The globals are shared by all loads, so each load has to put its own measures there before
    // its scale curve is evaluated.
    measures();
    double scale = R[0];
    if (scale_fn != 0) scale = curve_value_at(scale_fn, t);
    const bool sym[3] = {I[8] == 1, I[9] == 1, I[10] == 1};
    // The fourth entry of vec is the surface value. Only values strictly between 0 and 3.5 count
    // as free surface, and a particle whose leak flag is 1 does not.
    auto surface = [&](int32_t p) {
      if (p < 1 || p > N || leak[p - 1] == 1) return false;
      const float w = vec[4LL * (p - 1) + 3];
      return w > 0.0f && w < 3.5f;
    };
    double c_old[3] = {R[6], R[7], R[8]};
    double wbar = R[11];
    // A step outside the load's time window leaves the volume at zero, so this block repeats until
    // the load acts, and R[4] ends up as the volume at that moment.
    if (R[3] == 0.0) {
      // First loaded step: volume, centroid, mean distance and mean surface
      // value of the surface as it stands.
      double Vs[3] = {0.0, 0.0, 0.0}, A = 0.0, C[3] = {0.0, 0.0, 0.0}, D = 0.0, W = 0.0;
      int64_t m = 0;
      for (int32_t k = first; k <= last && k <= list.count; ++k) {
        const int32_t p = list(k);
        if (!surface(p)) continue;
        const float* x = coord + 4LL * (p - 1);
        const float* n = vec + 4LL * (p - 1);
        const double r = x[3], w = n[3], a0 = r * r * std::min(w, 1.4);
        double xs[3];
        for (int a = 0; a < 3; ++a) xs[a] = x[a] + 0.75 * r * n[a];
        // Divergence theorem: over a closed surface the sum of area times position times normal
        // gives the volume on each axis alone. A cube of side 2 about the origin gives 4 + 4 = 8
        // per axis, and the mean of the three is 8.
        for (int a = 0; a < 3; ++a) Vs[a] += a0 * xs[a] * n[a], C[a] += a0 * x[a];
        double c[3];
        for (int a = 0; a < 3; ++a) c[a] = sym[a] ? 0.0 : c_old[a];
        D += a0 * std::sqrt((xs[0] - c[0]) * (xs[0] - c[0]) + (xs[1] - c[1]) * (xs[1] - c[1]) +
                            (xs[2] - c[2]) * (xs[2] - c[2]));
        A += a0, W += w, ++m;
      }
      const double V = (std::fabs(Vs[0]) + std::fabs(Vs[1]) + std::fabs(Vs[2])) / 3.0;
      R[4] = V, R[3] = V;
      if (A > 0.0) {
        for (int a = 0; a < 3; ++a) R[6 + a] = C[a] / A;
        R[9] = D / A;
      }
      if (m > 0) R[11] = W / static_cast<double>(m);
      for (int a = 0; a < 3; ++a) c_old[a] = R[6 + a];
      wbar = R[11];
      // Offered again because the volumes have just changed and the pressure function may read
      // them.
      measures();
    }
    const bool table = !expression(curve);
    bool evaluated = false;
    double value = 0.0;
    double Fn[3] = {0.0, 0.0, 0.0}, A = 0.0, F = 0.0, Ax[3] = {0.0, 0.0, 0.0}, Ad = 0.0, Au = 0.0, W = 0.0;
    double Vs[3] = {0.0, 0.0, 0.0}, work = 0.0;
    int64_t m = 0;
    // Reduces the particle areas when the mean surface value is above 1.07: a mean of 1.4 gives a
    // factor of about 0.76, a mean of 1.0 leaves them as they are. A mean of zero also gives 1,
    // avoiding the division.
    const double shrink = wbar > 0.0 ? std::min(1.07 / wbar, 1.0) : 1.0;
    for (int32_t k = first; k <= last && k <= list.count && active; ++k) {
      const int32_t p = list(k);
      if (!surface(p)) continue;
      const float* x = coord + 4LL * (p - 1);
      const float* n = vec + 4LL * (p - 1);
      const float* v = velo + 4LL * (p - 1);
      const double r = x[3], w = n[3];
      double xs[3];
      for (int a = 0; a < 3; ++a) xs[a] = x[a] + 0.5 * r * n[a];
      const double d = std::sqrt((xs[0] - c_old[0]) * (xs[0] - c_old[0]) + (xs[1] - c_old[1]) * (xs[1] - c_old[1]) +
                                 (xs[2] - c_old[2]) * (xs[2] - c_old[2]));
      const double un = double{n[0]} * v[0] + double{n[1]} * v[1] + double{n[2]} * v[2];
      // A table depends on time alone, so the first surface particle's evaluation serves the whole
      // load. An expression may read the particle's position, velocity, normal, normal speed and
      // distance, so these are set and the curve is evaluated anew for each one.
      if (!(table && evaluated)) {
        for (int a = 0; a < 3; ++a) {
          rglobal(11380 + a) = x[a];
          rglobal(11383 + a) = v[a];
          rglobal(11387 + a) = n[a];
        }
        rglobal(11386) = un;
        rglobal(11402) = d;
        rglobal(11470) = R[9];
        value = curve_value_at(curve, t);
        evaluated = true;
      }
      const double P = scale * value;
      // Area carried by the particle: r = 0.5, w = 1.2 and no shrink give 0.3, and a pressure of
      // 1000 then makes a force of 300.
      const double a = std::min(w, 1.4) * shrink * r * r;
      const double f = a * P;
      float* e = eforce + 3LL * (p - 1);
      for (int c = 0; c < 3; ++c) {
        // The normal points outward, so subtracting pushes the particle inward. The force is added
        // to what eforce already holds, which keeps other contributions.
        e[c] = static_cast<float>(e[c] - f * n[c]);
        Fn[c] += f * n[c];
        Ax[c] += a * x[c];
        Vs[c] += a * xs[c] * n[c];
      }
      surfpres[p - 1] = static_cast<float>(surfpres[p - 1] + P);
      A += a, F += f, Ad += a * d, Au += a * un, W += w, ++m;
      // Positive when the surface moves inward with the pressure: force 300, normal speed -2 and a
      // step of 0.001 add 0.6.
      work -= f * un * dt;
    }
    R[3] = (std::fabs(Vs[0]) + std::fabs(Vs[1]) + std::fabs(Vs[2])) / 3.0;
    R[5] += work;
    // With no loaded surface particle this step the earlier means stay, and nothing is divided by
    // zero.
    if (A > 0.0) {
      for (int c = 0; c < 3; ++c) R[6 + c] = sym[c] ? 0.0 : Ax[c] / A;
      R[9] = Ad / A;
      R[10] = Au / A;
    }
    if (m > 0) R[11] = W / static_cast<double>(m);
    // The small floor makes the pressure zero, not NaN, when no area was loaded.
    R[12] = F / std::max(A, 1e-20);
    step_work += work;
    // Fn was summed along the outward normals, so the force in the row has the opposite sign to
    // the one the particles received.
    if (due)
      korvane::ascii_write(kSphLoadUnit, "(e13.6,i10,12e13.5)", t, I[2], Fn[0], Fn[1], Fn[2], F / std::max(A, 1e-20),
                           R[6], R[7], R[8], R[9], A, R[3], R[5], scale);
  }
  // Added once after all loads, and with this step's work only, since R[5] holds each load's
  // running total.
  rglobal(w::external_work) += step_work;
}
