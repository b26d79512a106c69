// Writes the periodic random packing of solver/components/prepacked_sphere_centres.inc:
// 10000 random points in the unit cube pushed apart (periodic images
// included) until no two are closer than 0.04802, then printed to five
// decimals (the table holds them in units of 1e-5).
//   g++ -O2 -o sphere_packing scripts/sphere_packing.cpp && ./sphere_packing > points.txt
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>
#include <algorithm>
// Scatters random points in the periodic unit cube and, pass by pass, sorts them into cells, finds
// the pairs that are too close and moves both points of each pair apart. The moves are gathered in
// a separate array and applied after the search, so a pass works from one set of positions. It
// ends when the smallest distance found is large enough, and the points go to stdout.
int main() {
  const int n = 10000;
  // Pairs are pushed towards 0.0483 but accepted from 0.04802; the margin lets the loop end before
  // every pair has reached the full target.
  const double target = 0.0483; const double need = 0.04802;
  std::mt19937_64 rng(20240607);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(3 * n);
  for (auto& v : x) v = u(rng);
  // 1 / 0.0483 is 20.7, so there are 20 cells of edge 0.05 and the neighbouring cells cover the
  // target distance.
  const int cells = static_cast<int>(1.0 / target);  // cell >= target
  const double cs = 1.0 / cells;
  std::vector<int> head(cells * cells * cells), next(n);
  auto wrap = [](double d) { return d - std::round(d); };
  for (int it = 0; it < 200000; ++it) {
    std::fill(head.begin(), head.end(), -1);
    for (int p = 0; p < n; ++p) {
      // A tiny negative coordinate can round to exactly 1.0 when wrapped; it is the same point as
      // 0.0.
      for (int c = 0; c < 3; ++c) { x[3*p+c] -= std::floor(x[3*p+c]); if (x[3*p+c] >= 1.0) x[3*p+c] = 0.0; }
      int ci[3];
      for (int c = 0; c < 3; ++c) ci[c] = std::min(cells - 1, static_cast<int>(x[3 * p + c] / cs));
      const int cell = ci[0] + cells * (ci[1] + cells * ci[2]);
      // Each cell is a linked list: head holds the point added last, next leads to the one before,
      // and -1 ends it.
      next[p] = head[cell];
      head[cell] = p;
    }
    std::vector<double> move(3 * n, 0.0);
    double worst = 1e9;
    long overlaps = 0;
    for (int p = 0; p < n; ++p) {
      int ci[3];
      for (int c = 0; c < 3; ++c) ci[c] = std::min(cells - 1, static_cast<int>(x[3 * p + c] / cs));
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) {
            const int cx = (ci[0] + dx + cells) % cells, cy = (ci[1] + dy + cells) % cells, cz = (ci[2] + dz + cells) % cells;
            for (int q = head[cx + cells * (cy + cells * cz)]; q >= 0; q = next[q]) {
              if (q <= p) continue;
              double d[3];
              for (int c = 0; c < 3; ++c) d[c] = wrap(x[3 * q + c] - x[3 * p + c]);
              const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
              worst = std::min(worst, r);
              if (r < target) {
                ++overlaps;
                // Dividing by r here makes push times d a step along the unit direction. At r =
                // 0.0383 the gap is 0.01 and each point moves 0.0051.
                const double push = 0.5 * (target - r) * 1.02 / std::max(r, 1e-12);
                for (int c = 0; c < 3; ++c) {
                  move[3 * p + c] -= push * d[c];
                  move[3 * q + c] += push * d[c];
                }
              }
            }
          }
    }
    if (it % 100 == 0) std::fprintf(stderr, "it %d overlaps %ld min %.6f\n", it, overlaps, worst);
    // Tested before the moves are applied, so the printed points are the ones just measured.
    if (worst >= need) { std::fprintf(stderr, "done at %d, min %.6f\n", it, worst); break; }
    for (int k = 0; k < 3 * n; ++k) x[k] += move[k];
  }
  for (int p = 0; p < n; ++p) std::printf("%.5f %.5f %.5f\n", x[3*p], x[3*p+1], x[3*p+2]);
}
