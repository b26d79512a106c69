// Generates the unit packing of the random-packing fill of the particle
// domains (solver/particles/particle_packing_table.inc): 10 000 spheres in
// the periodic unit cube, radii between 0.023939 and 0.025665, solid fraction
// 0.626, without overlap (also across the cube's faces, so that tiles of the
// packing fit together). Spheres 1, 2, 3 and 10 000 keep the centres and
// radii the fill is defined with. Deterministic: the same table every time.
//   c++ -O2 -o make-packing-table scripts/make-packing-table.cpp && ./make-packing-table > table.inc
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {
// Draws 10 000 radii whose spread is tuned to the wanted solid fraction, scatters the centres in a
// periodic cube and pushes overlapping pairs apart while the radii grow to full size. Four given
// spheres keep their place and size, so their neighbours give way to them. The result is then
// rounded to float and checked pair by pair, and the free spheres of a pair that still overlaps
// shrink. The table goes to stdout and the progress to stderr.
constexpr int N = 10000;
constexpr double kLo = 0.023939, kHi = 0.025665, kTarget = 0.626;
constexpr double kPi4_3 = 4.0 / 3.0 * 3.141592653589793;

double wrap(double d) { return d - std::round(d); }
}  // namespace

int main() {
  std::mt19937_64 gen(20261218);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::vector<double> r(N), x(3 * N);
  std::vector<char> fixed(N, 0);
  // Radii: r = lo + (hi - lo) u^p with p chosen for the target fraction.
  std::vector<double> u(N);
  for (double& v : u) v = u01(gen);
  // Bisection on p: u is below 1, so a larger p gives smaller radii and a smaller fraction. A
  // fraction above the target therefore raises the lower bound.
  double p_lo = 0.1, p_hi = 20.0;
  for (int it = 0; it < 200; ++it) {
    const double p = 0.5 * (p_lo + p_hi);
    double phi = 0.0;
    for (int k = 0; k < N; ++k) phi += kPi4_3 * std::pow(kLo + (kHi - kLo) * std::pow(u[k], p), 3);
    (phi > kTarget ? p_lo : p_hi) = p;
  }
  for (int k = 0; k < N; ++k) r[k] = kLo + (kHi - kLo) * std::pow(u[k], 0.5 * (p_lo + p_hi));
  const struct { int k; double x, y, z, r; } given[4] = {{0, 0.0471, 0.141, 0.773, 0.024484999477863312},
                                                         {1, 0.437, 0.56, 0.237, 0.024696},
                                                         {2, 0.0304, 0.733, 0.677, 0.024686},
                                                         {N - 1, 0.41, 0.469, 0.75, 0.024585}};
  for (int k = 0; k < 3 * N; ++k) x[k] = u01(gen);
  for (const auto& g : given) {
    x[3 * g.k] = g.x, x[3 * g.k + 1] = g.y, x[3 * g.k + 2] = g.z, r[g.k] = static_cast<float>(g.r);
    fixed[g.k] = 1;
  }
  // Exact target fraction by a small common scale of the free radii.
  {
    double phi = 0.0, phi_fixed = 0.0;
    for (int k = 0; k < N; ++k) (fixed[k] ? phi_fixed : phi) += kPi4_3 * r[k] * r[k] * r[k];
    // Volume goes with the cube of the radius, so the free spheres need the cube root of the
    // volume left for them over the volume they have. The clamp keeps the radii in range, at the
    // cost of a small deviation from the target.
    const double s = std::cbrt((kTarget - phi_fixed) / phi);
    for (int k = 0; k < N; ++k)
      if (!fixed[k]) r[k] = std::clamp(r[k] * s, kLo, kHi);
  }
  // Rounded before the overlap removal, so that the loop separates the spheres at the radii that
  // are printed.
  for (double& v : r) v = static_cast<double>(static_cast<float>(v));
  // Overlap removal with radii grown from half size to full size.
  const double rmax = kHi;
  std::vector<double> shift(3 * N);
  for (int stage = 0; stage < 200000; ++stage) {
    // Reaches full size at stage 3000; at stage 1500 the factor is 0.775.
    const double grow = std::min(1.0, 0.55 + 0.45 * stage / 3000.0);
    const double reach = 2.0 * rmax * grow;
    // Rounding down keeps a cell at least as wide as the largest contact distance, so the 27 cells
    // around a sphere hold all its contacts. At full size the reach is 0.05133, which gives 19
    // cells a side.
    const int nc = std::max(1, static_cast<int>(1.0 / reach));
    const double cell = 1.0 / nc;
    std::vector<std::vector<int>> cells(static_cast<size_t>(nc) * nc * nc);
    for (int k = 0; k < N; ++k) {
      for (int a = 0; a < 3; ++a) x[3 * k + a] -= std::floor(x[3 * k + a]);
      int c[3];
      // The cap catches a coordinate that rounding has left at 1.0, which would index one cell too
      // far.
      for (int a = 0; a < 3; ++a) c[a] = std::min(nc - 1, static_cast<int>(x[3 * k + a] / cell));
      cells[(static_cast<size_t>(c[2]) * nc + c[1]) * nc + c[0]].push_back(k);
    }
    std::fill(shift.begin(), shift.end(), 0.0);
    double worst = 0.0;
    for (int k = 0; k < N; ++k) {
      int c[3];
      for (int a = 0; a < 3; ++a) c[a] = std::min(nc - 1, static_cast<int>(x[3 * k + a] / cell));
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int cx = (c[0] + dx + nc) % nc, cy = (c[1] + dy + nc) % nc, cz = (c[2] + dz + nc) % nc;
            for (int j : cells[(static_cast<size_t>(cz) * nc + cy) * nc + cx]) {
              // Each pair is handled once, from its lower index.
              if (j <= k) continue;
              double d[3];
              for (int a = 0; a < 3; ++a) d[a] = wrap(x[3 * j + a] - x[3 * k + a]);
              const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
              const double need = (r[k] + r[j]) * grow;
              if (dist >= need) continue;
              const double over = need - dist;
              worst = std::max(worst, over / need);
              double n[3] = {1, 0, 0};
              if (dist > 1e-12)
                for (int a = 0; a < 3; ++a) n[a] = d[a] / dist;
              // Each sphere moves 51 % of the overlap, a little more than needed, so that the pair
              // ends just clear.
              const double push = 0.5 * over * 1.02;
              // Beside a fixed sphere the free one takes the whole push; two fixed spheres do not
              // move.
              const double wk = fixed[k] ? 0.0 : (fixed[j] ? 2.0 : 1.0);
              const double wj = fixed[j] ? 0.0 : (fixed[k] ? 2.0 : 1.0);
              for (int a = 0; a < 3; ++a) {
                shift[3 * k + a] -= wk * push * n[a];
                shift[3 * j + a] += wj * push * n[a];
              }
            }
          }
    }
    // Applied only after all pairs are read, so every push of a stage is worked out from the same
    // positions.
    for (int k = 0; k < 3 * N; ++k) x[k] += shift[k];
    if (stage % 500 == 0) std::fprintf(stderr, "stage %d grow %.4f worst overlap %.3e\n", stage, grow, worst);
    // Overlaps below 1e-7 of the contact distance are left to the shrinking rounds below.
    if (grow >= 1.0 && worst < 1e-7) break;
  }
  for (const auto& g : given) x[3 * g.k] = g.x, x[3 * g.k + 1] = g.y, x[3 * g.k + 2] = g.z;
  // Single precision; the free spheres of a pair that the rounding left
  // touching shrink a little until no pair overlaps.
  std::vector<float> xf(3 * N), rf(N);
  for (int k = 0; k < 3 * N; ++k) xf[k] = static_cast<float>(x[k] - std::floor(x[k]));
  for (int k = 0; k < N; ++k) rf[k] = static_cast<float>(r[k]);
  double worst = 0.0, phi = 0.0;
  // Tests all pairs directly, about 50 million a round, without relying on the cells.
  for (int round = 0; round < 100; ++round) {
    worst = 0.0;
    int touched = 0;
    for (int k = 0; k < N; ++k)
      for (int j = k + 1; j < N; ++j) {
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double d = wrap(static_cast<double>(xf[3 * j + a]) - xf[3 * k + a]);
          d2 += d * d;
        }
        const double need = static_cast<double>(rf[k]) + rf[j];
        if (d2 >= need * need) continue;
        worst = std::max(worst, (need - std::sqrt(d2)) / need);
        ++touched;
        for (int q : {k, j})
          if (!fixed[q]) rf[q] = std::max(static_cast<float>(kLo), rf[q] * (1.0f - 4e-6f));
      }
    std::fprintf(stderr, "round %d: %d overlapping pairs, largest %.3e\n", round, touched, worst);
    if (touched == 0) break;
  }
  for (int k = 0; k < N; ++k) phi += kPi4_3 * std::pow(static_cast<double>(rf[k]), 3);
  std::fprintf(stderr, "fraction %.6f, largest overlap %.3e of the contact distance\n", phi, worst);
  std::printf("// Unit packing of the random-packing fill: 10 000 spheres in the periodic\n"
              "// unit cube (centre x, y, z and radius), made by scripts/make-packing-table.cpp.\n"
              "// Solid fraction %.6f; no two spheres overlap, also across the faces.\n", phi);
  for (int k = 0; k < N; ++k)
    std::printf("{%.9gf, %.9gf, %.9gf, %.9gf},\n", xf[3 * k], xf[3 * k + 1], xf[3 * k + 2], rf[k]);
  // A non-zero status tells the caller that the last round still found an overlap.
  return worst > 0.0 ? 1 : 0;
}
