// Kernels of the particle step: the hash grid with its cell ranges, the
// mass-weighted local gas flow, neighbour lists of the continuum particles
// and impulse partners, the velocity step (soil pair law, impulse law of
// colliding particles with the afterburn of explosive products in air, the
// smoothed-particle pair phase), the coordinate update with speed caps and
// domain walls, momenta, and ordered double sums for the read-back.
#include <cmath>
#include <cstdint>

#include "gpu/constant.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/kernel.h"
#include "gpu/particle_kernels.h"
#include "gpu/particle_sph.h"
#include "particle_sph_phase.h"

namespace particles {

KORVANE_CONSTANT(ParticleParams, dp_params, 1);

namespace {

constexpr std::uint64_t kSumChunk = 256;

KORVANE_HD inline const ParticleParams& params() { return dp_params[0]; }

// Kind of particle index k: 1 air, 2 explosive products, 3 soil, 4 smoothed;
// 0 for particles beyond the four kinds.
KORVANE_HD inline int kindOf(const ParticleParams& P, std::uint64_t k) {
  if (k < P.startIndex[1]) return 1;
  if (k < P.startIndex[2]) return 2;
  if (k < P.startIndex[3]) return 3;
  if (k < P.startIndex[3] + P.kindCount[3]) return 4;
  return 0;
}
KORVANE_HD inline bool gasKind(int k) { return k == 1 || k == 2; }
KORVANE_HD inline bool continuumKind(int k) { return k == 3 || k == 4; }

struct Int3 {
  int x, y, z;
};

KORVANE_HD inline Int3 calcGridPos(const ParticleParams& P, float x, float y, float z) {
  return Int3{static_cast<int>(std::floor((x - P.gridMin[0]) / P.cellSize[0])),
              static_cast<int>(std::floor((y - P.gridMin[1]) / P.cellSize[1])),
              static_cast<int>(std::floor((z - P.gridMin[2]) / P.cellSize[2]))};
}

KORVANE_HD inline std::uint32_t calcGridHash(const ParticleParams& P, Int3 c) {
  const std::uint32_t nx = P.cellCount[0], ny = P.cellCount[1], nz = P.cellCount[2];
  return ((static_cast<std::uint32_t>(c.z) % nz) * ny + (static_cast<std::uint32_t>(c.y) % ny)) * nx +
         (static_cast<std::uint32_t>(c.x) % nx);
}

// Key of a cell inside the grid (the remainders of calcGridHash are then
// the coordinates themselves).
KORVANE_HD inline std::uint32_t cellKey(const ParticleParams& P, int x, int y, int z) {
  return (static_cast<std::uint32_t>(z) * P.cellCount[1] + static_cast<std::uint32_t>(y)) * P.cellCount[0] +
         static_cast<std::uint32_t>(x);
}

KORVANE_HD inline bool insideGrid(const ParticleParams& P, int x, int y, int z) {
  return x >= 0 && y >= 0 && z >= 0 && static_cast<std::uint32_t>(x) < P.cellCount[0] &&
         static_cast<std::uint32_t>(y) < P.cellCount[1] && static_cast<std::uint32_t>(z) < P.cellCount[2];
}

KORVANE_HD inline bool emptyCell(std::uint32_t start, std::uint32_t end) {
  return start == 0xffffffffu || start >= end;
}

KORVANE_HD inline std::uint32_t strideOf(const ParticleParams& P, std::uint64_t k) {
  for (std::uint64_t d = 0; d < P.subDomainCount && d < static_cast<std::uint64_t>(kMaxSubParts); ++d)
    if (P.subDomainEnd[d] > k) return P.subDomainStride[d];
  return P.subDomainCount > 0 ? P.subDomainStride[0] : 0u;
}

KORVANE_HD inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Impact time of two spheres at contact distance R (0 when they overlap,
// -1 when their paths do not meet).
KORVANE_HD inline double impactTime(const double* d, const double* w, double R) {
  const double rho2 = dot3(d, d);
  if (rho2 < R * R) return 0.0;
  const double w2 = dot3(w, w);
  if (w2 == 0.0) return -1.0;
  const double b = dot3(d, w) / w2, c = (rho2 - R * R) / w2;
  if (b * b > c) return -b - std::sqrt(b * b - c);
  return -1.0;
}

// ---------------------------------------------------------------------------
struct kernel_calculate_hash {
  std::uint32_t* particleKey;
  std::uint32_t* particleIndex;
  const float* positions;
  const std::uint32_t* status;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const ParticleParams& P = params();
    std::uint32_t key;
    if (status[i] != 0) {
      key = P.cellCount[0] * P.cellCount[1] * P.cellCount[2] + 1u;
    } else {
      const float* x = positions + 4 * i;
      key = calcGridHash(P, calcGridPos(P, x[0], x[1], x[2]));
    }
    particleKey[i] = key;
    particleIndex[i] = static_cast<std::uint32_t>(i);
  }
};

template <unsigned B>
struct kernel_reorder_cell_start {
  static constexpr int phases = 2;
  struct Shared {
    std::uint32_t key[B + 1];
  };
  std::uint32_t* cellStart;
  std::uint32_t* cellEnd;
  float* stepPosition;
  float* stepVelocity;
  const std::uint32_t* sortedKey;
  const std::uint32_t* sortedIndex;
  const float* positions;
  const float* velocities;
  std::uint64_t n;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const std::uint64_t i = idx.globalX();
    const unsigned t = idx.threadIdx.x;
    if (p == 0) {
      if (i < n) {
        s.key[t + 1] = sortedKey[i];
        if (t == 0 && i > 0) s.key[0] = sortedKey[i - 1];
      }
      return;
    }
    if (i >= n) return;
    const std::uint32_t key = s.key[t + 1];
    if (i == 0 || key != s.key[t]) {
      cellStart[key] = static_cast<std::uint32_t>(i);
      if (i > 0) cellEnd[s.key[t]] = static_cast<std::uint32_t>(i);
    }
    if (i == n - 1) cellEnd[key] = static_cast<std::uint32_t>(i + 1);
    const std::uint64_t k = sortedIndex[i];
    if (stepPosition && positions)
      for (int c = 0; c < 4; ++c) stepPosition[4 * i + c] = positions[4 * k + c];
    if (stepVelocity && velocities)
      for (int c = 0; c < 4; ++c) stepVelocity[4 * i + c] = velocities[4 * k + c];
  }
};

struct kernel_flow {
  const std::uint32_t* status;
  float* flowKineticEnergy;
  float* flowVariance;
  float* flowVelocity;
  const float* stepPosition;
  const float* stepVelocity;
  const std::uint32_t* sortedIndex;
  const std::uint32_t* cellStart;
  const std::uint32_t* cellEnd;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const ParticleParams& P = params();
    const std::uint64_t k = sortedIndex[i];
    if (k >= P.startIndex[2] || status[k] != 0) return;
    const float* xi = stepPosition + 4 * i;
    const Int3 c = calcGridPos(P, xi[0], xi[1], xi[2]);
    const double m = stepVelocity[4 * i + 3];
    double M = 0.0, Pm[3] = {0, 0, 0}, S[3] = {0, 0, 0}, Q = 0.0;
    std::uint64_t N = 0;
    for (int dz = -2; dz <= 2; ++dz)
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int cx = c.x + dx, cy = c.y + dy, cz = c.z + dz;
          if (!insideGrid(P, cx, cy, cz)) continue;
          const std::uint32_t h = cellKey(P, cx, cy, cz);
          const std::uint32_t s0 = cellStart[h], s1 = cellEnd[h];
          if (emptyCell(s0, s1)) continue;
          for (std::uint32_t j = s0; j < s1; ++j) {
            if (j == i || !gasKind(kindOf(P, sortedIndex[j]))) continue;
            const float* vj = stepVelocity + 4ull * j;
            const double mj = vj[3];
            M += mj;
            for (int a = 0; a < 3; ++a) {
              Pm[a] += mj * vj[a];
              S[a] += vj[a];
            }
            Q += static_cast<double>(vj[0]) * vj[0] + static_cast<double>(vj[1]) * vj[1] +
                 static_cast<double>(vj[2]) * vj[2];
            ++N;
          }
        }
    if (!(M > 0.0)) return;
    const double u[3] = {Pm[0] / M, Pm[1] / M, Pm[2] / M};
    const double u2 = dot3(u, u), dN = static_cast<double>(N);
    for (int a = 0; a < 3; ++a) flowVelocity[4 * k + a] = static_cast<float>(u[a]);
    flowVelocity[4 * k + 3] = 0.0f;
    flowKineticEnergy[k] = static_cast<float>(0.5 * m * u2);
    flowVariance[k] = static_cast<float>(Q / dN + u2 - (2.0 / dN) * dot3(S, u));
  }
};

// Variant A: 0 mixed kinds, 1 gas only, 2 soil only, 3 smoothed only.
// Each particle's column of the neighbour list gets its entries and, when
// shorter than the list's depth, an all-ones entry after them; the readers
// stop there, so the rest of the column is neither cleared nor read.
template <int A, int B>
struct kernel_collision {
  const std::uint32_t* status;
  const std::uint32_t* impulseFlag;
  std::uint32_t* neighbourCount;
  std::int32_t* neighbourList;
  std::int32_t* impulsePartner;
  const float* stepPosition;
  const float* stepVelocity;
  const float* smoothingLength;
  const std::uint32_t* sortedIndex;
  const std::uint32_t* cellStart;
  const std::uint32_t* cellEnd;
  int sweep[3];
  std::uint64_t n;
  std::uint64_t maxNeighbours;
  float dtMid;

  KORVANE_HD int kind(const ParticleParams& P, std::uint64_t k) const {
    if constexpr (A == 2) return 3;
    if constexpr (A == 3) return 4;
    return kindOf(P, k);
  }
  KORVANE_HD float smoothing(const ParticleParams& P, std::uint64_t k) const {
    return smoothingLength ? smoothingLength[k - P.startIndex[3]] : 0.0f;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const ParticleParams& P = params();
    const std::uint64_t k = sortedIndex[i];
    const int Ki = status[k] != 0 || impulseFlag[k] != 0 ? 0 : kind(P, k);
    if (Ki == 0) {
      if (maxNeighbours > 0) neighbourList[k] = -1;
      return;
    }
    const std::uint32_t si = A == 0 || A == 1 ? strideOf(P, k) : 0u;
    const float* pi = stepPosition + 4 * i;
    const double xi[3] = {pi[0], pi[1], pi[2]}, ri = pi[3];
    const double vi[3] = {stepVelocity[4 * i], stepVelocity[4 * i + 1], stepVelocity[4 * i + 2]};
    const double hi = Ki == 4 ? smoothing(P, k) : 0.0;
    const Int3 c = calcGridPos(P, pi[0], pi[1], pi[2]);
    std::uint64_t L = 0;
    double D = 1e20, T = 1e20;
    bool F = false;
    std::int64_t partner = -1;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (L >= maxNeighbours) continue;
          const int cx = c.x + dx * sweep[0], cy = c.y + dy * sweep[1], cz = c.z + dz * sweep[2];
          if (!insideGrid(P, cx, cy, cz)) continue;
          const std::uint32_t h = cellKey(P, cx, cy, cz);
          const std::uint32_t s0 = cellStart[h], s1 = cellEnd[h];
          if (emptyCell(s0, s1)) continue;
          for (std::uint32_t j = s0; j < s1; ++j) {
            if (j == i) continue;
            const std::uint64_t kj = sortedIndex[j];
            const int Kj = kind(P, kj);
            if (Kj == 0) continue;
            if constexpr (A == 0 || A == 1) {
              if (gasKind(Ki) && gasKind(Kj) && si >= 2 && strideOf(P, kj) == si && k % si != kj % si) continue;
            }
            const float* pj = stepPosition + 4ull * j;
            const bool bothContinuum = continuumKind(Ki) && continuumKind(Kj);
            const double vj[3] = {bothContinuum ? 0.0 : stepVelocity[4ull * j], bothContinuum ? 0.0 : stepVelocity[4ull * j + 1],
                                  bothContinuum ? 0.0 : stepVelocity[4ull * j + 2]};
            const double d[3] = {pj[0] - xi[0], pj[1] - xi[1], pj[2] - xi[2]};
            const double w[3] = {vj[0] - vi[0], vj[1] - vi[1], vj[2] - vi[2]};
            const double rho = std::sqrt(dot3(d, d)), rj = pj[3];
            if (Ki == Kj && continuumKind(Ki)) {
              const bool touch = Ki == 3 ? rho < ri + rj : rho < (hi < smoothing(P, kj) ? hi : smoothing(P, kj));
              if (touch) {
                neighbourList[L * n + k] = static_cast<std::int32_t>(kj);
                ++L;
                if (L >= maxNeighbours) break;
              }
              continue;
            }
            if constexpr (A == 0 || A == 1) {
              if (continuumKind(Ki) || continuumKind(Kj)) {
                double R;
                if (continuumKind(Ki)) R = ri + (gasKind(Kj) ? (0.5 * ri < 3.0 * rj ? 0.5 * ri : 3.0 * rj) : rj);
                else R = (0.5 * rj < 3.0 * ri ? 0.5 * rj : 3.0 * ri) + rj;
                if (rho < R && rho < D && dot3(d, w) < 0.0) {
                  partner = static_cast<std::int64_t>(kj);
                  D = rho;
                  T = 0.0;
                  F = true;
                }
                continue;
              }
              if (F) continue;
              const double t = impactTime(d, w, ri + rj);
              if (t >= 0.0 && t <= dtMid && t <= T && dot3(d, w) < 0.0) {
                partner = static_cast<std::int64_t>(kj);
                T = t;
              }
            }
          }
        }
    if (L < maxNeighbours) neighbourList[L * n + k] = -1;
    if (partner != -1) {
      impulsePartner[k] = static_cast<std::int32_t>(partner);
      ++L;
    }
    if constexpr (B == 1) neighbourCount[i] = static_cast<std::uint32_t>(L);
  }
};

// ---------------------------------------------------------------------------
// The impulse law of a mutual pair i, j: impact time, normal, impulse and
// the new internal energy of i.
struct ImpulseResult {
  bool applied;
  double t;
  double n[3];
  double lambda;
  double energy;  // new internal energy of i (without afterburn)
};

KORVANE_HD inline ImpulseResult impulseLaw(const double* xi, const double* vi, double mi, double Ei, double ai,
                                           const double* xj, const double* vj, double mj, double Ej, double aj,
                                           double R, const double* u) {
  ImpulseResult r{};
  const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
  const double w[3] = {vj[0] - vi[0], vj[1] - vi[1], vj[2] - vi[2]};
  double t = impactTime(d, w, R);
  if (t < 0.0) t = 0.0;
  double n[3];
  for (int a = 0; a < 3; ++a) n[a] = (xi[a] + vi[a] * t) - (xj[a] + vj[a] * t);
  const double nn = std::sqrt(dot3(n, n));
  if (!(nn > 0.0) || !(mi > 0.0) || !(mj > 0.0)) return r;
  for (int a = 0; a < 3; ++a) n[a] /= nn;
  double wi[3], wj[3];
  for (int a = 0; a < 3; ++a) wi[a] = vi[a] - u[a], wj[a] = vj[a] - u[a];
  const double K = 0.5 * (ai * mi * dot3(wi, wi) + aj * mj * dot3(wj, wj)) - Ei - Ej;
  const double M = 0.5 * ((1.0 + ai) / mi + (1.0 + aj) / mj);
  const double beta = ((1.0 + aj) * dot3(n, wj) - (1.0 + ai) * dot3(n, wi)) / M;
  const double gamma = K / M, Dq = 0.25 * beta * beta - gamma;
  double lambda, e = 0.0;
  if (gamma == 0.0) {
    lambda = -beta;
  } else if (Dq < 0.0) {
    lambda = -0.5 * beta;
    e = 0.5 * M * Dq;
  } else {
    lambda = -0.5 * beta - std::sqrt(Dq);
  }
  if (lambda > 0.0) return r;
  double wn[3];
  for (int a = 0; a < 3; ++a) wn[a] = wi[a] - lambda * n[a] / mi;
  r.applied = true;
  r.t = t;
  for (int a = 0; a < 3; ++a) r.n[a] = n[a];
  r.lambda = lambda;
  r.energy = 0.5 * ai * mi * dot3(wn, wn) + e;
  return r;
}

// Afterburn of explosive products i meeting air j.
KORVANE_HD inline double afterBurnEnergy(const GasArrays& g, std::uint64_t i, std::uint64_t j, double Ei) {
  const double ratio = g.oxygen[i];
  if (!(ratio > 0.0) || !(Ei > g.threshold[i])) return 0.0;
  const double r = g.reactant[i], o = g.oxygen[j] / ratio;
  return g.releaseRate[i] * (r < o ? r : o);
}

struct VelocityCommon {
  VelArrays v;
  GasArrays g;
  SoilArrays soil;
  SphArrays sph;
  EnergyArrays e;
  const float* positions;
  const float* velocities;
  const float* velGrad;
  const float* stress;
  float dt, dtPrevious;
  int airAndHe;
  std::uint64_t maxNeighbours, n;
};

// The smoothed-particle phase of particle i of the velocity step: the force
// sum over its neighbour list (with the mirror images when Sym), its kernel
// weight sum, and its energies of the step.
template <bool Sym>
KORVANE_HD inline void sphForceSum(const ParticleParams& P, const VelocityCommon& c, SphPairState& sp, double* f) {
  SphForceArrays a;
  a.materials = reinterpret_cast<const SphMatProperties*>(P.sphMaterial);
  a.materialCount = static_cast<int>(P.sphMaterialCount);
  a.neighbourList = reinterpret_cast<const std::uint32_t*>(c.v.neighbourList);
  a.particleCount = c.n;
  a.maxNeighbours = static_cast<std::uint32_t>(c.maxNeighbours);
  a.sphStart = P.startIndex[3];
  a.S = P.kindCount[3];
  a.status = c.v.status;
  a.positions = c.positions;
  a.velocities = c.velocities;
  a.smoothingLength = c.sph.smoothingLength;
  a.pressure = c.sph.pressure;
  a.stress = c.stress;
  a.velGrad = c.velGrad;
  a.gradCorrection = c.sph.gradCorrection;
  a.history = const_cast<float*>(c.sph.history);
  a.extraForce = c.sph.extraForce;
  a.symmetry = Sym ? static_cast<unsigned>(P.symmetryMask) & 7u : 0u;
  a.dt = c.dt;
  const std::uint64_t k = sp.sphIndex;
  const SphForceResult r = sphParticleForce<Sym>(a, k);
  for (int d = 0; d < 3; ++d) f[d] += r.force[d];
  float* w = c.sph.impulseWeight + 4 * k;
  w[0] = w[1] = w[2] = 0.0f;
  w[3] = r.weight;
  const SphMatProperties& M = a.materials[sphMaterialOf(a.materials, a.materialCount, static_cast<std::uint32_t>(k))];
  const float V = M.density > 0.0f ? sp.m / M.density : 0.0f;
  sp.contactEnergy = r.elasticEnergy;
  sp.dampingEnergy = r.viscousEnergy;
  sp.volumetricEnergy = V * a.history[10 * a.S + k];
  c.e.plasticWork[k] = V * a.history[11 * a.S + k];
}

// Mask: 1 gas, 2 soil, 4 smoothed particles present; Bu: uniform soil
// constants; C: symmetry images.
template <int Mask, int Bu, int C>
struct kernel_vel_mix {
  VelocityCommon c;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= c.n) return;
    const ParticleParams& P = params();
    if (c.v.status[i] != 0) {
      c.e.internalEnergyOut[i] = c.e.internalEnergy[i];
      return;
    }
    const float* pi = c.positions + 4 * i;
    const float* qi = c.velocities + 4 * i;
    const double xi[3] = {pi[0], pi[1], pi[2]}, ri = pi[3];
    const double vi[3] = {qi[0], qi[1], qi[2]}, mi = qi[3];
    const double Ei = c.e.internalEnergy[i], ai = c.e.energyRatio[i];
    const int Ki = kindOf(P, i);
    double f[3] = {c.v.force[4 * i], c.v.force[4 * i + 1], c.v.force[4 * i + 2]};
    double contact = 0.0, damping = 0.0, friction = 0.0;
    SphPairState sp{};
    if constexpr ((Mask & 4) != 0) {
      if (Ki == 4) {
        sp.i = i;
        sp.sphIndex = i - P.startIndex[3];
        for (int a = 0; a < 3; ++a) sp.x[a] = pi[a], sp.v[a] = qi[a];
        sp.r = pi[3];
        sp.m = qi[3];
        sphForceSum<C == 1>(P, c, sp, f);
      }
    }
    // List phase: same-kind continuum neighbours.
    if constexpr ((Mask & 2) != 0) {
      if (Ki == 3) {
        for (std::uint64_t s = 0; s < c.maxNeighbours; ++s) {
          const std::int32_t jj = c.v.neighbourList[s * c.n + i];
          if (jj < 0) break;
          const std::uint64_t j = static_cast<std::uint64_t>(jj);
          if (kindOf(P, j) != Ki) continue;
          const float* pj = c.positions + 4 * j;
          const float* qj = c.velocities + 4 * j;
          const double d[3] = {pj[0] - xi[0], pj[1] - xi[1], pj[2] - xi[2]};
          const double rho = std::sqrt(dot3(d, d));
          if (!(rho > 0.0)) continue;
          if constexpr ((Mask & 2) != 0) {
            if (Ki == 3) {
              soilPair(P, i, j, d, rho, ri, pj[3], vi, qj, mi, qj[3], f, contact, damping, friction);
              continue;
            }
          }
        }
      }
    }
    // Impulse phase: a mutual partner of another kind.
    ImpulseResult imp{};
    double burnt = 0.0;
    std::uint64_t partner = 0;
    if constexpr (Mask == 3 || Mask == 5 || Mask == 6 || Mask == 7) {
      const std::int32_t jj = c.v.impulsePartner[i];
      if (jj >= 0) {
        const std::uint64_t j = static_cast<std::uint64_t>(jj);
        const int Kj = kindOf(P, j);
        if (Kj != Ki && Kj != 0 && c.v.impulsePartner[j] == static_cast<std::int32_t>(i)) {
          const float* pj = c.positions + 4 * j;
          const float* qj = c.velocities + 4 * j;
          const double xj[3] = {pj[0], pj[1], pj[2]}, rj = pj[3];
          const double vj[3] = {qj[0], qj[1], qj[2]};
          double R;
          if (continuumKind(Ki) && gasKind(Kj)) R = ri + (0.5 * ri < 3.0 * rj ? 0.5 * ri : 3.0 * rj);
          else if (gasKind(Ki) && continuumKind(Kj)) R = (0.5 * rj < 3.0 * ri ? 0.5 * rj : 3.0 * ri) + rj;
          else R = ri + rj;
          double u[3] = {0.0, 0.0, 0.0};
          if (gasKind(Ki) || gasKind(Kj)) {
            const std::uint64_t g = i < j ? i : j;
            for (int a = 0; a < 3; ++a) u[a] = c.v.flowVelocity[4 * g + a];
          }
          const double mhi = Ki == 4 ? 4.0 * mi : mi, mhj = Kj == 4 ? 4.0 * qj[3] : qj[3];
          imp = impulseLaw(xi, vi, mhi, Ei, ai, xj, vj, mhj, c.e.internalEnergy[j], c.e.energyRatio[j], R, u);
          if (imp.applied) {
            partner = j;
            if constexpr ((Mask & 1) != 0) {
              if (c.airAndHe == 1 && Ki == 2 && Kj == 1) burnt = afterBurnEnergy(c.g, i, j, Ei);
            }
            const double dtv = c.dt;
            if (Ki == 4) {
              float* w = c.sph.impulseWeight + 4 * (i - P.startIndex[3]);
              for (int a = 0; a < 3; ++a) w[a] = static_cast<float>(-imp.lambda * imp.n[a] / dtv);
            } else {
              for (int a = 0; a < 3; ++a) f[a] += -imp.lambda * imp.n[a] / dtv;
            }
          }
        }
      }
    }
    // New velocity.
    const double mass = c.v.mass[i];
    double vn[3];
    for (int a = 0; a < 3; ++a) vn[a] = vi[a] + (mass > 0.0 ? f[a] * static_cast<double>(c.dt) / mass : 0.0);
    if constexpr ((Mask & 4) != 0) {
      if (Ki == 4 && mass > 0.0) {
        const float* x = c.sph.extraForce + 4 * (i - P.startIndex[3]);
        for (int a = 0; a < 3; ++a) vn[a] -= x[a] * static_cast<double>(c.dt) / mass;
      }
    }
    float* sv = c.v.stepVelocity + 4 * i;
    for (int a = 0; a < 3; ++a) sv[a] = static_cast<float>(vn[a]);
    sv[3] = qi[3];
    const double T = 0.5 * mi * (static_cast<double>(sv[0]) * sv[0] + static_cast<double>(sv[1]) * sv[1] +
                                 static_cast<double>(sv[2]) * sv[2]);
    if (imp.applied) {
      float* ps = c.v.stepPosition + 4 * i;
      for (int a = 0; a < 3; ++a) ps[a] = static_cast<float>(xi[a] + imp.t * (vi[a] - vn[a]));
      ps[3] = pi[3];
      c.v.collidedFlag[i] = 1;
      c.v.impulseFlag[i] = 1;
    }
    if constexpr (Mask == 0) return;
    const double En = imp.applied ? imp.energy : Ei;
    if (gasKind(Ki)) {
      c.e.gasKineticEnergy[i] = static_cast<float>(T);
      c.e.internalEnergyOut[i] = static_cast<float>(En + burnt);
      if (burnt > 0.0) {
        const double r = c.g.reactant[i] - burnt, o = c.g.oxygen[partner] - c.g.oxygen[i] * burnt;
        c.g.reactant[i] = static_cast<float>(r > 0.0 ? r : 0.0);
        c.g.oxygen[partner] = static_cast<float>(o > 0.0 ? o : 0.0);
      }
    } else if (Ki == 3) {
      const std::uint64_t cc = i - P.startIndex[2];
      c.e.continuumKineticEnergy[cc] = static_cast<float>(T);
      c.e.contactEnergy[cc] = static_cast<float>(contact);
      c.e.dampingEnergy[cc] = static_cast<float>(damping);
      c.e.frictionEnergy[cc] = static_cast<float>(friction);
      c.e.internalEnergyOut[i] = static_cast<float>(En);
    } else if (Ki == 4) {
      const std::uint64_t cc = i - P.startIndex[2];
      c.e.continuumKineticEnergy[cc] = static_cast<float>(T);
      if constexpr ((Mask & 4) != 0) sphStore(sp, c.e, cc);
      c.e.internalEnergyOut[i] = static_cast<float>(En);
    } else {
      c.e.internalEnergyOut[i] = static_cast<float>(Ei);
    }
  }

  // The soil pair law: repulsion by the overlap, damping of the normal
  // relative velocity, friction limited by the normal force.
  KORVANE_HD void soilPair(const ParticleParams& P, std::uint64_t i, std::uint64_t j, const double* d, double rho,
                           double ri, double rj, const double* vi, const float* qj, double mi, double mj, double* f,
                           double& contact, double& damping, double& friction) const {
    double k, mu, cd, cap;
    if constexpr (Bu == 1) {
      k = P.soil.stiffness, mu = P.soil.friction, cd = P.soil.damping, cap = P.soil.shearCap;
    } else {
      const std::uint64_t a = i - P.startIndex[2], b = j - P.startIndex[2];
      auto lo = [](double x, double y) { return x < y ? x : y; };
      k = lo(c.soil.grainStiffness[a], c.soil.grainStiffness[b]);
      mu = lo(c.soil.grainFriction[a], c.soil.grainFriction[b]);
      cd = lo(c.soil.grainDamping[a], c.soil.grainDamping[b]);
      cap = lo(c.soil.shearCap[a], c.soil.shearCap[b]);
    }
    const double n[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
    const double delta = ri + rj - rho;
    const double kk = delta >= 0.0 ? k : 0.0, fn = kk * delta;
    const double w[3] = {qj[0] - vi[0], qj[1] - vi[1], qj[2] - vi[2]};
    const double wn = dot3(w, n);
    const double dtp = c.dtPrevious;
    double ft = 0.0, tdir[3] = {0.0, 0.0, 0.0};
    if (mu > 0.0) {
      const double wt[3] = {w[0] - wn * n[0], w[1] - wn * n[1], w[2] - wn * n[2]};
      const double wtl = std::sqrt(dot3(wt, wt));
      if (wtl > 0.0)
        for (int a = 0; a < 3; ++a) tdir[a] = wt[a] / wtl;
      const double capN = cap * kk * (ri + rj);
      const double N = fn < capN ? fn : capN;
      const double Ff = mu * N;
      const double mmin = mi < mj ? mi : mj;
      if (Ff > 0.0 && dtp > 0.0 && mmin > 0.0) {
        const double q = 0.2 * wtl / (2.0 * Ff * dtp / mmin);
        ft = Ff * (q < 1.0 ? q : 1.0);
        friction += 0.5 * ft * (wtl - 0.5 * (1.0 / mi + 1.0 / mj) * ft * dtp) * dtp;
      }
    }
    for (int a = 0; a < 3; ++a) f[a] += -fn * n[a] + cd * wn * n[a] + ft * tdir[a];
    contact += 0.25 * delta * fn;
    // The damping energy takes the normal relative speed at the middle of
    // the step that the damping itself slows (as the friction energy does
    // for the tangential speed).
    if (mi > 0.0 && mj > 0.0) damping += 0.5 * cd * wn * (wn - 0.5 * (1.0 / mi + 1.0 / mj) * cd * wn * dtp) * dtp;
  }
};

struct kernel_vel_gas {
  VelocityCommon c;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= c.n) return;
    const ParticleParams& P = params();
    if (c.v.status[i] != 0) {
      c.e.internalEnergyOut[i] = c.e.internalEnergy[i];
      return;
    }
    if (c.v.impulseFlag[i] != 0) return;
    const int Ki = kindOf(P, i);
    if (!gasKind(Ki)) return;
    const std::int32_t jj = c.v.impulsePartner[i];
    if (jj < 0) return;
    const std::uint64_t j = static_cast<std::uint64_t>(jj);
    const int Kj = kindOf(P, j);
    if (!gasKind(Kj) || c.v.impulseFlag[j] != 0 || c.v.impulsePartner[j] != static_cast<std::int32_t>(i)) return;
    const double Ei = c.e.internalEnergy[i];
    const bool burns = c.airAndHe == 1 && Ki == 2 && Kj == 1;
    const double b = burns ? afterBurnEnergy(c.g, i, j, Ei) : 0.0;
    const float* pi = c.positions + 4 * i;
    const float* qi = c.velocities + 4 * i;
    const float* pj = c.positions + 4 * j;
    const float* qj = c.velocities + 4 * j;
    const double xi[3] = {pi[0], pi[1], pi[2]}, vi[3] = {qi[0], qi[1], qi[2]};
    const double xj[3] = {pj[0], pj[1], pj[2]}, vj[3] = {qj[0], qj[1], qj[2]};
    const std::uint64_t g = i < j ? i : j;
    const double u[3] = {c.v.flowVelocity[4 * g], c.v.flowVelocity[4 * g + 1], c.v.flowVelocity[4 * g + 2]};
    const double mi = qi[3];
    const ImpulseResult imp = impulseLaw(xi, vi, mi, Ei, c.e.energyRatio[i], xj, vj, qj[3], c.e.internalEnergy[j],
                                         c.e.energyRatio[j], static_cast<double>(pi[3]) + pj[3], u);
    if (!imp.applied) return;
    const double dtv = c.dt;
    double vn[3];
    for (int a = 0; a < 3; ++a) vn[a] = vi[a] + (c.v.force[4 * i + a] * dtv - imp.lambda * imp.n[a]) / mi;
    float* sv = c.v.stepVelocity + 4 * i;
    float* ps = c.v.stepPosition + 4 * i;
    for (int a = 0; a < 3; ++a) {
      sv[a] = static_cast<float>(vn[a]);
      ps[a] = static_cast<float>(xi[a] + imp.t * (vi[a] - vn[a]));
    }
    sv[3] = qi[3];
    ps[3] = pi[3];
    c.v.collidedFlag[i] = 1;
    c.e.gasKineticEnergy[i] = static_cast<float>(0.5 * mi * (static_cast<double>(sv[0]) * sv[0] +
                                                            static_cast<double>(sv[1]) * sv[1] +
                                                            static_cast<double>(sv[2]) * sv[2]));
    c.e.internalEnergyOut[i] = static_cast<float>(imp.energy + b);
    if (burns) {
      c.g.reactant[i] = static_cast<float>(c.g.reactant[i] - b);
      c.g.oxygen[j] = static_cast<float>(c.g.oxygen[j] - c.g.oxygen[i] * b);
    }
  }
};

struct kernel_update_coord {
  std::uint32_t* status;
  float* stepPosition;
  float* stepVelocity;
  float* speed;
  float* dampingEnergy;  // continuum index; the kinetic energy the cap and the walls take
  const float* startVelocity;  // the velocity records the step started from
  float dt, dtMid;
  std::uint64_t n;
  float speedCapContinuum, speedCapGas;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    // Every particle's speed is written here (no clear of the array first).
    if (status[i] != 0) {
      speed[i] = 0.0f;
      return;
    }
    const ParticleParams& P = params();
    float* x = stepPosition + 4 * i;
    float* v = stepVelocity + 4 * i;
    const int K = kindOf(P, i);
    // Kinetic energy before the cap and the walls.
    const double before = 0.5 * v[3] * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                                        static_cast<double>(v[2]) * v[2]);
    float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float cap = gasKind(K) ? speedCapGas : speedCapContinuum;
    if (s > cap) {
      const float f = cap / s;
      for (int a = 0; a < 3; ++a) v[a] = v[a] * f;
      s = cap;
    }
    speed[i] = s;
    const double capped = 0.5 * v[3] * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                                        static_cast<double>(v[2]) * v[2]);
    float p[3];
    for (int a = 0; a < 3; ++a) p[a] = x[a] + v[a] * dtMid;
    const float r = x[3];
    bool leaving = false;
    // What a stop at a closed wall takes on axis a: the step's kinetic
    // energy change on that axis less the work of the particle's force
    // along the path it really took (both halves of the leapfrog step), so
    // that a particle resting on the wall, pressed against it by its
    // neighbours or by gravity, loses nothing, and one arriving there
    // without force loses 1/2 m u^2.
    double stops = 0.0;
    auto stop = [&](int a, float face) {
      const double u = startVelocity ? startVelocity[4 * i + a] : v[a];
      const double w = v[a], force = dt > 0.0f ? v[3] * (w - u) / dt : 0.0;
      stops += 0.5 * v[3] * u * w + 0.5 * force * (static_cast<double>(face) - x[a]);
      p[a] = face;
      v[a] = 0.0f;
    };
    for (int a = 0; a < 3; ++a) {
      const bool closedLo = P.wallFlags[a] == 1, closedHi = P.wallFlags[3 + a] == 1;
      const float lo = P.domainBox[a] + (K == 4 && closedLo ? 0.4f * r : 0.0f);
      const float hi = P.domainBox[3 + a] - (K == 4 && closedHi ? 0.4f * r : 0.0f);
      if (p[a] < lo) {
        if (leaving || !closedLo) {
          leaving = true;
        } else if (K == 4) {
          stop(a, lo);
        } else {
          p[a] = static_cast<float>(2.0 * static_cast<double>(lo) - static_cast<double>(p[a]));
          v[a] = -v[a];
        }
      }
      if (!leaving && p[a] > hi) {
        if (!closedHi) {
          leaving = true;
        } else if (K == 4) {
          stop(a, hi);
        } else {
          p[a] = static_cast<float>(2.0 * static_cast<double>(hi) - static_cast<double>(p[a]));
          v[a] = -v[a];
        }
      }
    }
    for (int a = 0; a < 3; ++a) x[a] = p[a];
    status[i] = leaving ? 1u : 0u;
    // A soil or smoothed particle books what the cap and the walls took
    // from its kinetic energy as damping (a smoothed particle stops at a
    // closed wall); gas particles leave it to their internal energy.
    if (continuumKind(K) && dampingEnergy && !leaving) {
      const double after = 0.5 * v[3] * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                                         static_cast<double>(v[2]) * v[2]);
      const double taken = K == 4 ? (before - capped) + stops : before - after;
      if (taken != 0.0 && (K == 4 || taken > 0.0)) {
        float& d = dampingEnergy[i - P.startIndex[2]];
        d = static_cast<float>(static_cast<double>(d) + taken);
      }
    }
  }
};

struct kernel_energy_momentum {
  const std::uint32_t* status;
  const float* stepVelocity;
  float* momentum;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    // Every particle's record is written here (no clear of the array first).
    if (status[i] != 0) {
      for (int a = 0; a < 4; ++a) momentum[4 * i + a] = 0.0f;
      return;
    }
    const float* v = stepVelocity + 4 * i;
    for (int a = 0; a < 3; ++a) momentum[4 * i + a] = v[3] * v[a];
    momentum[4 * i + 3] = 0.0f;
  }
};

// Sums and maxima: chunks in order, then the chunks in order.
template <class T, int Op>  // Op 0 sum, 1 maximum
struct kernel_partial {
  static constexpr unsigned long long hostThreadWeight = kSumChunk;
  const T* in;
  std::uint64_t n;
  int stride, comp;
  double* partials;
  std::uint64_t chunks;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = idx.globalX();
    if (t >= chunks) return;
    const std::uint64_t first = t * kSumChunk, last = first + kSumChunk < n ? first + kSumChunk : n;
    double s = 0.0;
    for (std::uint64_t k = first; k < last; ++k) {
      const double v = static_cast<double>(in[k * static_cast<unsigned>(stride) + static_cast<unsigned>(comp)]);
      if constexpr (Op == 0) s += v;
      else s = v > s ? v : s;
    }
    partials[t] = s;
  }
};

template <int Op>
struct kernel_final {
  const double* partials;
  std::uint64_t chunks;
  double* out;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    if (idx.globalX() != 0) return;
    double s = 0.0;
    for (std::uint64_t k = 0; k < chunks; ++k) {
      if constexpr (Op == 0) s += partials[k];
      else s = partials[k] > s ? partials[k] : s;
    }
    *out = s;
  }
};

template <class K>
void runFlat(const K& k, std::uint64_t items, unsigned block, gpu::rt::Stream stream, const char* label, int line) {
  if (items == 0) return;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>((items + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(label, __FILE__, line);
}

template <class T, int Op>
void reduce(const T* in, std::uint64_t n, int stride, int comp, double* partials, double* out, gpu::rt::Stream s) {
  const std::uint64_t chunks = (n + kSumChunk - 1) / kSumChunk;
  if (chunks > 0)
    runFlat(kernel_partial<T, Op>{in, n, stride, comp, partials, chunks}, chunks, 64, s, "kernel_particle_sum",
            __LINE__);
  runFlat(kernel_final<Op>{partials, chunks, out}, 1, 1, s, "kernel_particle_sum", __LINE__);
}

// The chunks of many tasks side by side: item c is chunk c - first of the
// last task whose first chunk is at most c (tasks of no values are passed).
struct kernel_partials_fused {
  static constexpr unsigned long long hostThreadWeight = kSumChunk;
  SumTasks t;
  double* partials;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t c = idx.globalX();
    if (c >= t.chunks) return;
    int k = 0;
    while (k + 1 < t.count && t.task[k + 1].first <= c) ++k;
    const SumTask& q = t.task[k];
    const std::uint64_t chunk = c - q.first;
    const std::uint64_t first = chunk * kSumChunk, last = first + kSumChunk < q.n ? first + kSumChunk : q.n;
    const unsigned stride = static_cast<unsigned>(q.stride), comp = static_cast<unsigned>(q.comp);
    double s = 0.0;
    if (q.mode == 2) {
      const std::uint32_t* in = static_cast<const std::uint32_t*>(q.in);
      for (std::uint64_t k2 = first; k2 < last; ++k2) s += static_cast<double>(in[k2]);
    } else {
      const float* in = static_cast<const float*>(q.in);
      for (std::uint64_t k2 = first; k2 < last; ++k2) {
        const double v = static_cast<double>(in[k2 * stride + comp]);
        if (q.mode == 0) s += v;
        else s = v > s ? v : s;
      }
    }
    partials[c] = s;
  }
};

struct kernel_final_fused {
  SumTasks t;
  const double* partials;
  double* out;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t k = idx.globalX();
    if (k >= static_cast<std::uint64_t>(t.count)) return;
    const SumTask& q = t.task[k];
    const std::uint64_t chunks = (q.n + kSumChunk - 1) / kSumChunk;
    double s = 0.0;
    for (std::uint64_t c = q.first; c < q.first + chunks; ++c) {
      if (q.mode == 1) s = partials[c] > s ? partials[c] : s;
      else s += partials[c];
    }
    out[q.slot] = s;
  }
};

struct Collide {
  const std::uint32_t* status;
  const std::uint32_t* impulseFlag;
  std::uint32_t* neighbourCount;
  std::int32_t* neighbourList;
  std::int32_t* impulsePartner;
  const float* stepPosition;
  const float* stepVelocity;
  const float* smoothingLength;
  const std::uint32_t* sortedIndex;
  const std::uint32_t* cellStart;
  const std::uint32_t* cellEnd;
  const int* sweep;
  std::uint64_t n, maxNeighbours;
  float dtMid;
  gpu::rt::Stream stream;
};

template <int A, int B>
void collide(const Collide& a) {
  const kernel_collision<A, B> k{a.status, a.impulseFlag, a.neighbourCount, a.neighbourList, a.impulsePartner,
                                 a.stepPosition, a.stepVelocity, a.smoothingLength, a.sortedIndex, a.cellStart,
                                 a.cellEnd, {a.sweep[0], a.sweep[1], a.sweep[2]}, a.n, a.maxNeighbours, a.dtMid};
  runFlat(k, a.n, 128, a.stream, "kernel_collision", __LINE__);
}

template <int Mask, int Bu, int C>
void launchVelocity(const VelocityCommon& c, gpu::rt::Stream stream) {
  runFlat(kernel_vel_mix<Mask, Bu, C>{c}, c.n, 256, stream, "kernel", __LINE__);
}

template <int Mask>
void launchVelocityMask(const VelocityCommon& c, bool uniform, bool symmetry, gpu::rt::Stream stream) {
  if (uniform) {
    if (symmetry) launchVelocity<Mask, 1, 1>(c, stream);
    else launchVelocity<Mask, 1, 0>(c, stream);
  } else {
    if (symmetry) launchVelocity<Mask, 0, 1>(c, stream);
    else launchVelocity<Mask, 0, 0>(c, stream);
  }
}

}  // namespace

namespace {
constexpr std::uint64_t kBoxRun = 1024;  // particles per thread
// The comparisons of std::min and std::max: a run keeps its first least
// (largest) value, so the runs taken in order give a single loop's box.
struct kernel_box {
  static constexpr unsigned long long hostThreadWeight = kBoxRun;
  const std::uint32_t* status;
  const float* positions;
  std::uint64_t n;
  float* runs;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t r = idx.globalX(), first = r * kBoxRun;
    if (first >= n) return;
    const std::uint64_t last = first + kBoxRun < n ? first + kBoxRun : n;
    float b[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
    for (std::uint64_t i = first; i < last; ++i) {
      if (status[i] != 0) continue;
      for (int a = 0; a < 3; ++a) {
        const float x = positions[4 * i + a];
        b[a] = x < b[a] ? x : b[a];
        b[3 + a] = b[3 + a] < x ? x : b[3 + a];
      }
    }
    for (int a = 0; a < 6; ++a) runs[6 * r + a] = b[a];
  }
};

constexpr std::uint64_t kFillRun = 2048;  // words per thread
struct kernel_fill_words {
  static constexpr unsigned long long hostThreadWeight = kFillRun;
  std::uint32_t* words;
  std::uint32_t word;
  std::uint64_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t first = static_cast<std::uint64_t>(idx.globalX()) * kFillRun;
    const std::uint64_t last = first + kFillRun < count ? first + kFillRun : count;
    for (std::uint64_t i = first; i < last; ++i) words[i] = word;
  }
};
}  // namespace

void kernelParticleFillWords(void* words, std::uint32_t word, std::uint64_t count, gpu::rt::Stream stream) {
  if (count == 0 || words == nullptr) return;
  runFlat(kernel_fill_words{static_cast<std::uint32_t*>(words), word, count}, (count + kFillRun - 1) / kFillRun, 16,
          stream, "kernel_fill_words", __LINE__);
}

std::uint64_t boxRuns(std::uint64_t n) { return (n + kBoxRun - 1) / kBoxRun; }

void kernelParticleBox(const std::uint32_t* status, const float* positions, std::uint64_t n, float* runs,
                       gpu::rt::Stream stream) {
  if (n == 0) return;
  runFlat(kernel_box{status, positions, n, runs}, boxRuns(n), 16, stream, "kernel_box", __LINE__);
}

void kernelParticleHash(std::uint32_t* particleKey, std::uint32_t* particleIndex, const float* positions,
                        const std::uint32_t* status, const ParticleParams& p, std::uint64_t n,
                        gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(dp_params, &p, 1, stream), __FILE__, __LINE__);
  runFlat(kernel_calculate_hash{particleKey, particleIndex, positions, status, n}, n, 320, stream,
          "kernel_calculate_hash", __LINE__);
}

void kernelParticleReorderDataAndFindCellStart(std::uint32_t* cellStart, std::uint32_t* cellEnd, float* stepPosition,
                                               float* stepVelocity, const std::uint32_t* sortedKey,
                                               const std::uint32_t* sortedIndex, const float* positions,
                                               const float* velocities, std::uint64_t n, std::uint64_t,
                                               gpu::rt::Stream stream) {
  runFlat(kernel_reorder_cell_start<512>{cellStart, cellEnd, stepPosition, stepVelocity, sortedKey, sortedIndex,
                                         positions, velocities, n},
          n, 512, stream, "kernel_reorder_cell_start", __LINE__);
}

void kernelParticleFlow(const std::uint32_t* status, const std::uint32_t* cellStart, const std::uint32_t* cellEnd,
                        const float* stepPosition, const float* stepVelocity, const std::uint32_t* sortedIndex,
                        float* flowVelocity, float* flowVariance, float* flowKineticEnergy, std::uint64_t n,
                        gpu::rt::Stream stream) {
  runFlat(kernel_flow{status, flowKineticEnergy, flowVariance, flowVelocity, stepPosition, stepVelocity, sortedIndex,
                      cellStart, cellEnd, n},
          n, 256, stream, "kernel_flow", __LINE__);
}

void kernelParticleCollision(const std::uint32_t* status, const std::uint32_t* impulseFlag,
                             std::uint32_t* neighbourCount, std::int32_t* neighbourList, std::int32_t* impulsePartner,
                             const std::uint32_t* cellStart, const std::uint32_t* cellEnd, const float* stepPosition,
                             const float* stepVelocity, const float* smoothingLength,
                             const std::uint32_t* sortedIndex, std::uint64_t n, std::uint64_t maxNeighbours,
                             const int* sweep, const ParticleParams& p, float dtMid, int countMode,
                             gpu::rt::Stream stream) {
  const std::uint64_t g = p.kindCount[0] + p.kindCount[1], s = p.kindCount[2], h = p.kindCount[3];
  const int A = (g > 0 && s == 0 && h == 0) ? 1 : (g == 0 && s > 0 && h == 0) ? 2 : (g == 0 && s == 0 && h > 0) ? 3 : 0;
  // Particles of no kind only: nothing to search.
  if (g == 0 && s == 0 && h == 0) return;
  const Collide a{status, impulseFlag, neighbourCount, neighbourList, impulsePartner, stepPosition, stepVelocity,
                  smoothingLength, sortedIndex, cellStart, cellEnd, sweep, n, maxNeighbours, dtMid, stream};
  if (countMode == 1) {
    if (A == 0) collide<0, 1>(a);
    else if (A == 1) collide<1, 1>(a);
    else if (A == 2) collide<2, 1>(a);
    else collide<3, 1>(a);
  } else {
    if (A == 0) collide<0, 0>(a);
    else if (A == 1) collide<1, 0>(a);
    else if (A == 2) collide<2, 0>(a);
    else collide<3, 0>(a);
  }
}

void kernelParticleApplyVelocity(const VelArrays& vel, const GasArrays& gas, const SoilArrays& soil,
                                 const SphArrays& sph, const EnergyArrays& energy, const float* positions,
                                 const float* velocities, const float* velGrad, const float* stress,
                                 const ParticleParams& p, float dt, float dtPrevious, double,
                                 std::uint64_t maxNeighbours, std::uint64_t n, gpu::rt::Stream stream) {
  const bool air = p.kindCount[0] > 0, he = p.kindCount[1] > 0;
  const int mask = ((air || he) ? 1 : 0) + (p.kindCount[2] > 0 ? 2 : 0) + (p.kindCount[3] > 0 ? 4 : 0);
  const VelocityCommon c{vel, gas, soil, sph, energy, positions, velocities, velGrad, stress, dt, dtPrevious,
                         (air && he) ? 1 : 0, maxNeighbours, n};
  const bool uniform = p.soilUniform != 0, symmetry = p.symmetryMask != 0;
  switch (mask) {
    case 0: launchVelocityMask<0>(c, uniform, symmetry, stream); break;
    case 1: launchVelocityMask<1>(c, uniform, symmetry, stream); break;
    case 2: launchVelocityMask<2>(c, uniform, symmetry, stream); break;
    case 3: launchVelocityMask<3>(c, uniform, symmetry, stream); break;
    case 4: launchVelocityMask<4>(c, uniform, symmetry, stream); break;
    case 5: launchVelocityMask<5>(c, uniform, symmetry, stream); break;
    case 6: launchVelocityMask<6>(c, uniform, symmetry, stream); break;
    default: launchVelocityMask<7>(c, uniform, symmetry, stream); break;
  }
  if (air || he) runFlat(kernel_vel_gas{c}, n, 288, stream, "kernel_vel_gas", __LINE__);
}

void kernelParticleUpdateCoordinates(std::uint32_t* status, float* stepPosition, float* stepVelocity, float* speed,
                                     float* dampingEnergy, const float* startVelocity, float dt, float dtMid,
                                     std::uint64_t n, float speedCapContinuum, float speedCapGas,
                                     gpu::rt::Stream stream) {
  if (n == 0) return;
  runFlat(kernel_update_coord{status, stepPosition, stepVelocity, speed, dampingEnergy, startVelocity, dt, dtMid, n,
                              speedCapContinuum, speedCapGas},
          n, 320, stream, "kernel_update_coord", __LINE__);
}

void kernelParticleEnergyMomentum(const std::uint32_t* status, const float* stepVelocity, float* momentum,
                                  std::uint64_t n, gpu::rt::Stream stream) {
  if (n == 0) return;
  runFlat(kernel_energy_momentum{status, stepVelocity, momentum, n}, n, 256, stream, "kernel_energy_momentum",
          __LINE__);
}

std::uint64_t sumPartialCount(std::uint64_t n) { return (n + kSumChunk - 1) / kSumChunk; }

void kernelParticleSum(const float* in, std::uint64_t n, int stride, int comp, double* partials, double* out,
                       gpu::rt::Stream stream) {
  reduce<float, 0>(in, n, stride, comp, partials, out, stream);
}

void kernelParticleCount(const std::uint32_t* in, std::uint64_t n, double* partials, double* out,
                         gpu::rt::Stream stream) {
  reduce<std::uint32_t, 0>(in, n, 1, 0, partials, out, stream);
}

void kernelParticleMax(const float* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream stream) {
  reduce<float, 1>(in, n, 1, 0, partials, out, stream);
}

std::uint64_t sumTaskChunks(std::uint64_t n) { return (n + kSumChunk - 1) / kSumChunk; }

void kernelParticleSums(const SumTasks& tasks, double* partials, double* out, gpu::rt::Stream stream) {
  if (tasks.count <= 0) return;
  // Blocks of 16 chunks (4096 values): a box of 10^5 particles gives the
  // workers some 60 blocks per pass instead of 7 per task.
  if (tasks.chunks > 0)
    runFlat(kernel_partials_fused{tasks, partials}, tasks.chunks, 16, stream, "kernel_particle_sums", __LINE__);
  runFlat(kernel_final_fused{tasks, partials, out}, static_cast<std::uint64_t>(tasks.count), 64, stream,
          "kernel_particle_sums", __LINE__);
}

}  // namespace particles
