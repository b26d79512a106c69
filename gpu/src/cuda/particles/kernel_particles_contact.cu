// Kernels of the particle-to-surface contact: node coordinates in single
// precision, triangle geometry with its hash key, cell ranges, the broad
// phase per particle, the impulse law of the gas particles and the penalty
// law of the soil and smoothed particles, the reactions per triangle on its
// face nodes and their sums per node, and the ordered reductions.
#include <cmath>
#include <cstdint>

#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/kernel.h"
#include "gpu/particles_contact.h"
#include "gpu/particles_contact_faces.h"

namespace particles_contact {

namespace {

constexpr std::uint64_t kChunk = 256;

struct V3 {
  float x, y, z;
};
KORVANE_HD inline V3 operator+(V3 a, V3 b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
KORVANE_HD inline V3 operator-(V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
KORVANE_HD inline V3 operator*(float s, V3 a) { return V3{s * a.x, s * a.y, s * a.z}; }
KORVANE_HD inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KORVANE_HD inline V3 cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KORVANE_HD inline float length(V3 a) { return std::sqrt(dot(a, a)); }
// Unit vector; the zero vector for a zero input.
KORVANE_HD inline V3 normalize_safe(V3 a) {
  const float l = length(a);
  return l > 0.0f ? (1.0f / l) * a : V3{0.0f, 0.0f, 0.0f};
}
KORVANE_HD inline V3 load3(const float* p) { return V3{p[0], p[1], p[2]}; }
KORVANE_HD inline void store4(float* p, V3 v, float w) { p[0] = v.x, p[1] = v.y, p[2] = v.z, p[3] = w; }

// Half-precision storage of the contact history (round to nearest).
KORVANE_HD inline std::uint16_t toHalf(float f) {
  union {
    float f;
    std::uint32_t u;
  } b{f};
  const std::uint32_t sign = (b.u >> 16) & 0x8000u;
  const std::int32_t e = static_cast<std::int32_t>((b.u >> 23) & 0xffu) - 127 + 15;
  std::uint32_t m = b.u & 0x7fffffu;
  if (((b.u >> 23) & 0xffu) == 0xffu) return static_cast<std::uint16_t>(sign | 0x7c00u | (m ? 0x200u : 0u));
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  if (e <= 0) {
    if (e < -10) return static_cast<std::uint16_t>(sign);
    m |= 0x800000u;
    const int shift = 14 - e;
    std::uint32_t h = m >> shift;
    if ((m >> (shift - 1)) & 1u) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  std::uint32_t h = sign | (static_cast<std::uint32_t>(e) << 10) | (m >> 13);
  if (m & 0x1000u) ++h;
  return static_cast<std::uint16_t>(h);
}
KORVANE_HD inline float fromHalf(std::uint16_t h) {
  const std::uint32_t sign = (static_cast<std::uint32_t>(h) & 0x8000u) << 16;
  std::uint32_t e = (h >> 10) & 0x1fu, m = h & 0x3ffu, u;
  if (e == 0) {
    if (m == 0) {
      u = sign;
    } else {
      int s = -1;
      do {
        ++s;
        m <<= 1;
      } while ((m & 0x400u) == 0);
      u = sign | (static_cast<std::uint32_t>(127 - 15 - s) << 23) | ((m & 0x3ffu) << 13);
    }
  } else if (e == 31) {
    u = sign | 0x7f800000u | (m << 13);
  } else {
    u = sign | ((e + 127 - 15) << 23) | (m << 13);
  }
  union {
    std::uint32_t u;
    float f;
  } b{u};
  return b.f;
}

// Kind of particle index g: 1 air, 2 explosive products, 3 soil, 4 smoothed.
KORVANE_HD inline int kindOf(const ParticleContactParams& P, std::uint64_t g) {
  if (g < P.startIndex[1]) return 1;
  if (g < P.startIndex[2]) return 2;
  if (g < P.startIndex[3]) return 3;
  return 4;
}

struct Corners {
  V3 X[3];
  V3 N;
  float A;
};

KORVANE_HD inline Corners corners(const TriangleArrays& t, std::uint32_t j, const float* nodes) {
  Corners c;
  for (int k = 0; k < 3; ++k) c.X[k] = load3(nodes + 4 * t.corner[3 * j + k]);
  c.N = load3(t.normal + 4 * j);
  c.A = t.normal[4 * j + 3];
  return c;
}

// Barycentric coordinates of x on the triangle plane and the heights of the
// corners over their opposite edges (no clamping).
struct Bary {
  float l[3];
  float h[3];
  V3 m0, m1;
};
KORVANE_HD inline Bary barycentric(const Corners& c, V3 x) {
  Bary b;
  const V3 e1 = c.X[0] - c.X[2], e2 = c.X[2] - c.X[1], e3 = c.X[1] - c.X[0];
  const V3 n2 = cross(c.N, e2), n1 = cross(c.N, e1), n3 = cross(c.N, e3);
  b.m0 = normalize_safe(n2);
  b.m1 = normalize_safe(n1);
  b.h[0] = 2.0f * c.A / length(n2);
  b.h[1] = 2.0f * c.A / length(n1);
  b.h[2] = 2.0f * c.A / length(n3);
  const V3 d = x - c.X[2];
  b.l[0] = dot(d, b.m0) / b.h[0];
  b.l[1] = dot(d, b.m1) / b.h[1];
  b.l[2] = 1.0f - b.l[0] - b.l[1];
  return b;
}

// Effective mass of the parent face seen by a contact of radius r.
KORVANE_HD inline float faceMass(const TriangleArrays& t, std::uint32_t j, float r, float area) {
  const int f = t.face[j], type = t.faceType[f];
  const std::int32_t* nodes = t.faceNodes + 16 * f;
  auto M = [&](int a) { return static_cast<float>(t.nodeMass[nodes[a]]); };
  const float cover = std::fmin(1.0f, 3.14159265f * r * r / area);
  switch (type) {
    case 0:
    case 2: return (M(0) + M(1) + M(2)) * cover;
    case 1: return (M(0) + M(1) + M(2) + M(3)) / 4.0f;
    case 3: return 36.0f * M(8) * cover;
    case 4: {
      float edge = 0.0f;
      for (int a = 3; a < 9; ++a) edge += M(a);
      return (M(0) + M(1) + M(2)) / 30.0f + 0.075f * edge + 0.45f * M(9);
    }
    case 5: return 36.0f * M(15) * cover;
    default: return 0.0f;
  }
}

struct kernel_node_coord {
  const double* coord;
  float* out;
  std::uint32_t nodes;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= nodes) return;
    for (int a = 0; a < 3; ++a) out[4 * i + a] = static_cast<float>(coord[3 * i + a]);
    out[4 * i + 3] = 0.0f;
  }
};

// A triangle's thread reads its parent face's nodes (up to 16): a floor
// of a few thousand triangles is worth the workers.
struct kernel_triangles {
  static constexpr unsigned long long hostThreadWeight = 4;
  TriangleArrays t;
  ParticleContactParams P;
  std::uint32_t* keys;
  std::uint32_t* indices;
  std::uint32_t np;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t j = idx.globalX();
    if (j >= np) return;
    V3 X[3];
    for (int k = 0; k < 3; ++k) X[k] = load3(t.nodeCurrent + 4 * t.corner[3 * j + k]);
    const V3 c = cross(X[1] - X[0], X[2] - X[0]);
    const float twice = length(c);
    const V3 N = normalize_safe(c);
    store4(t.normal + 4 * j, N, 0.5f * twice);
    const V3 m = (1.0f / 3.0f) * (X[0] + X[1] + X[2]);
    float R = 0.0f;
    for (int k = 0; k < 3; ++k) R = std::fmax(R, length(X[k] - m));
    store4(t.centre + 4 * j, m, R);
    // Bulge of the parent face over the flat triangle.
    const int f = t.face[j], count = faceNodeCount(t.faceType[f]);
    float out = 0.0f, in = 0.0f;
    for (int a = 0; a < count; ++a) {
      const float d = dot(load3(t.nodeCurrent + 4 * t.faceNodes[16 * f + a]) - X[2], N);
      out = std::fmax(out, d);
      in = std::fmax(in, -d);
    }
    t.bulge[2 * j] = out;
    t.bulge[2 * j + 1] = in;
    const float p[3] = {m.x, m.y, m.z};
    bool inside = true;
    std::uint32_t cell[3];
    for (int a = 0; a < 3; ++a) {
      inside = inside && p[a] >= P.min[a] && p[a] <= P.max[a];
      const float q = std::floor((p[a] - P.min[a]) / P.cellSize[a]);
      cell[a] = static_cast<std::uint32_t>(static_cast<std::int32_t>(q)) % P.cellCount[a];
    }
    keys[j] = inside ? (cell[2] * P.cellCount[1] + cell[1]) * P.cellCount[0] + cell[0]
                     : P.cellCount[0] * P.cellCount[1] * P.cellCount[2] + 1;
    indices[j] = j;
  }
};

struct kernel_slots {
  std::uint32_t* tri;
  std::uint32_t* index;
  std::uint64_t count;
  std::uint32_t np;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t k = idx.globalX();
    if (k >= count) return;
    tri[k] = np;
    index[k] = static_cast<std::uint32_t>(k);
  }
};

struct kernel_cell_range {
  const std::uint32_t* keys;
  std::uint32_t* start;
  std::uint32_t* end;
  std::uint32_t count, cells;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t k = idx.globalX();
    if (k >= count) return;
    const std::uint32_t key = keys[k];
    if (key >= cells) return;
    if (k == 0 || keys[k - 1] != key) start[key] = k;
    if (k + 1 == count || keys[k + 1] != key) end[key] = k + 1;
  }
};

struct kernel_collision {
  BroadArrays b;
  TriangleArrays t;
  ParticleContactParams P;
  float margin;
  std::uint64_t n, maxC;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (b.exclusionFlag[i] != 0) {
      b.candidateCount[i] = 0;
      return;
    }
    std::uint64_t c = b.candidateCount[i];
    if (c >= maxC) return;
    const V3 x = load3(b.position + 4 * i), xp = load3(b.previousPosition + 4 * i);
    const float r = b.position[4 * i + 3];
    const int K = kindOf(P, i);
    const float f = K <= 2 ? 0.2f : 1.0f;
    const float s5 = 2.0f * length(x - xp) + f * r;
    const float px[3] = {x.x, x.y, x.z};
    int own[3];
    for (int a = 0; a < 3; ++a) own[a] = static_cast<int>(std::floor((px[a] - P.min[a]) / P.cellSize[a]));
    const float reach = b.maxDepth[i] + s5 + margin;
    for (int dz = -P.searchRange[2]; dz <= P.searchRange[2]; ++dz)
      for (int dy = -P.searchRange[1]; dy <= P.searchRange[1]; ++dy)
        for (int dx = -P.searchRange[0]; dx <= P.searchRange[0]; ++dx) {
          const int q[3] = {own[0] + dx, own[1] + dy, own[2] + dz};
          bool skip = false;
          for (int a = 0; a < 3; ++a)
            skip = skip || q[a] == -1 || q[a] == static_cast<int>(P.cellCount[a]) || q[a] < -1 ||
                   q[a] > static_cast<int>(P.cellCount[a]);
          if (skip) continue;
          const std::uint32_t key =
              (static_cast<std::uint32_t>(q[2]) * P.cellCount[1] + static_cast<std::uint32_t>(q[1])) * P.cellCount[0] +
              static_cast<std::uint32_t>(q[0]);
          const std::uint32_t s = b.cellStart[key], e = b.cellEnd[key];
          for (std::uint32_t k = s; k < e; ++k) {
            const std::uint32_t j = b.sortedIndex[k];
            const V3 cj = load3(t.centre + 4 * j);
            if (!(length(cj - x) < 1.01f * t.centre[4 * j + 3] + s5)) continue;
            const Corners C = corners(t, j, t.nodeCurrent);
            const Bary B = barycentric(C, x);
            float out = 0.0f;
            for (int m = 0; m < 3; ++m) {
              if (B.l[m] > 1.0f) out = std::fmax(out, length(x - C.X[m]));
              if (B.l[m] < 0.0f) out = std::fmax(out, -B.h[m] * B.l[m]);
            }
            const float dn = dot(C.N, x - C.X[2]);
            const float bub = 4.0f * (B.l[0] * B.l[1] + B.l[1] * B.l[2] + B.l[0] * B.l[2]);
            const float slab = std::fmax(0.0f, std::fmax(dn - t.bulge[2 * j] * bub, -dn - (t.bulge[2 * j + 1] * bub + 3.0f * s5)));
            float d2 = static_cast<float>(static_cast<double>(out) * out + static_cast<double>(slab) * slab);
            const float cap = 3.0f * r;
            if (cap > 0.0f) {
              const float d = std::fmax(0.0f, std::sqrt(d2) - cap);
              d2 = d * d;
            }
            if (!(d2 <= reach * reach)) continue;
            b.candidateList[c * n + i] = static_cast<std::int32_t>(j);
            ++c;
            if (c >= maxC) {
              b.candidateCount[i] = static_cast<std::uint32_t>(c);
              return;
            }
          }
        }
    b.candidateCount[i] = static_cast<std::uint32_t>(c);
  }
};

// Gas particles: the latest crossing of a candidate triangle within the
// last two steps puts the particle back onto it with its normal velocity
// relative to the face mirrored.
struct kernel_impulse_fine_search {
  FineArrays f;
  TriangleArrays t;
  float dt;
  std::uint64_t s, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= s) return;
    f.contactTimeStep[i] = 1e20f;
    const std::uint32_t count = f.candidateCount[i];
    if (f.exclusionFlag[i] != 0 || count == 0) return;
    const V3 v = load3(f.velocity + 4 * i), x = load3(f.position + 4 * i);
    const float m = f.velocity[4 * i + 3], radius = f.position[4 * i + 3];
    const V3 xp = x - dt * v;
    const V3 u = (1.0f / dt) * (x - xp);
    float best = -1.0f;
    std::int32_t bestJ = -1;
    V3 bestC{0.0f, 0.0f, 0.0f}, bestCp{0.0f, 0.0f, 0.0f}, bestN{0.0f, 0.0f, 0.0f};
    for (std::uint32_t c = 0; c < count; ++c) {
      const std::int32_t j = f.candidateList[c * n + i];
      if (j < 0) continue;
      const Corners C = corners(t, static_cast<std::uint32_t>(j), t.nodeCurrent);
      V3 P[3];
      for (int k = 0; k < 3; ++k) P[k] = load3(t.nodePrevious + 4 * t.corner[3 * j + k]);
      const Bary B = barycentric(C, x);
      const V3 cp = B.l[0] * C.X[0] + B.l[1] * C.X[1] + B.l[2] * C.X[2];
      const V3 cpp = B.l[0] * P[0] + B.l[1] * P[1] + B.l[2] * P[2];
      const float wn = dot((1.0f / dt) * (cp - cpp), C.N);
      const float g = dot(C.X[0] - x, C.N);
      const float closing = wn - dot(u, C.N);
      if (g < 0.0f || !(closing > 0.0f)) continue;
      const float tc = g / closing;
      const Bary Bc = barycentric(C, x - tc * u);
      if (Bc.l[0] < -0.01f || Bc.l[1] < -0.01f || Bc.l[2] < -0.01f || tc <= best || tc >= 2.0f * dt) continue;
      best = tc, bestJ = j, bestC = cp, bestCp = cpp, bestN = C.N;
    }
    if (best > 0.0f) {
      const float vr = dot(v, bestN) + dot(bestCp - bestC, bestN) / dt;
      const V3 dv = (-2.0f * vr) * bestN;
      f.slotTriangle[i] = static_cast<std::uint32_t>(bestJ);
      store4(f.slotForce + 4 * i, (m / dt) * dv, 0.0f);
      store4(f.velocity + 4 * i, v + dv, m);
      store4(f.position + 4 * i, bestC, radius);
      f.impulseFlag[i] = 1;
    }
  }
};

struct Slot {
  std::int32_t tri = -1;
  V3 F{0.0f, 0.0f, 0.0f};
  V3 e{0.0f, 0.0f, 0.0f};
  float W = 0.0f, E = 0.0f, u = 0.0f, q = 0.0f;
};

// Soil and smoothed particles: penalty spring-damper against the curved
// parent face with Coulomb friction; two contact slots with a history that
// limits how fast an overlap may grow.
struct kernel_penalty_fine_search {
  FineArrays f;
  TriangleArrays t;
  ParticleContactParams P;
  float mu, k, dt;
  std::uint64_t s, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t W = n - s;
    const std::uint64_t i = idx.globalX();
    if (i >= W) return;
    const std::uint64_t g = s + i;
    f.contactTimeStep[g] = 1e20f;
    const std::uint32_t count = f.candidateCount[g];
    if (f.exclusionFlag[g] != 0 || count == 0) return;
    const V3 v = load3(f.velocity + 4 * g), x = load3(f.position + 4 * g);
    const float m = f.velocity[4 * g + 3], R = f.position[4 * g + 3];
    const int kind = kindOf(P, g);
    const float r = kind == 4 ? 0.5f * R : R;
    const float K = 0.25f * k * r * r, zeta = kind == 4 ? 0.05f : 0.5f;
    const float Ks = 3.14159265f * k * r * r, knee = 0.1f * r;
    const bool fresh = f.maxDepth[g] == 0.0f;
    V3 xp;
    float q;
    if (fresh) {
      xp = x - dt * v;
      q = r;
    } else {
      xp = load3(f.previousPosition + 4 * g);
      q = f.referenceGap[i];
      if (q < 0.0f) q += 0.001f * r;
    }
    const float D = std::fmax(length(x - xp), length(v) * dt);
    const std::uint16_t* hA = f.contactHistory + 4 * i;
    const std::uint16_t* hB = f.contactHistory + 4 * (i + W);
    const V3 eA{fromHalf(hA[0]), fromHalf(hA[1]), fromHalf(hA[2])}, eB{fromHalf(hB[0]), fromHalf(hB[1]), fromHalf(hB[2])};
    const float dA = fromHalf(hA[3]) * R, dB = fromHalf(hB[3]) * R;
    Slot A, B;
    A.q = B.q = q;
    float tau = 1e20f;
    const float sqrtMK = std::sqrt(m * K);
    for (std::uint32_t c = 0; c < count; ++c) {
      const std::int32_t jj = f.candidateList[c * n + g];
      if (jj < 0) continue;
      const std::uint32_t j = static_cast<std::uint32_t>(jj);
      const Corners C = corners(t, j, t.nodeCurrent);
      Bary Bf = barycentric(C, x);
      float l[3] = {Bf.l[0], Bf.l[1], Bf.l[2]};
      if (l[0] < 0.0f || l[1] < 0.0f || l[2] < 0.0f) {
        float sum = 0.0f;
        for (int a = 0; a < 3; ++a) {
          l[a] = std::fmax(l[a], 0.0f);
          sum += l[a];
        }
        if (sum != 0.0f)
          for (int a = 0; a < 3; ++a) l[a] /= sum;
      }
      if (l[0] != l[0] || l[1] != l[1] || l[2] != l[2]) continue;
      V3 Pk[3];
      float delta = 0.0f;
      for (int a = 0; a < 3; ++a) {
        Pk[a] = load3(t.nodePrevious + 4 * t.corner[3 * j + a]);
        delta = std::fmax(delta, length(C.X[a] - Pk[a]));
      }
      const float sigma = 1.1f * (D + delta) + 0.4f * r + (fresh ? 0.4f * r : 0.0f);
      const float mEff = std::fmin(m, faceMass(t, j, r, C.A));
      // Projection onto the parent face.
      const int fc = t.face[j], type = t.faceType[fc];
      const std::int32_t* fn = t.faceNodes + 16 * fc;
      const float* pc = t.parametric + 6 * j;
      float L[3] = {Bf.l[0], Bf.l[1], Bf.l[2]};
      float xi = L[0] * pc[0] + L[1] * pc[2] + L[2] * pc[4], eta = L[0] * pc[1] + L[1] * pc[3] + L[2] * pc[5];
      float Ns[16], Nx[16], Ne[16];
      V3 nrm = C.N, Delta{0.0f, 0.0f, 0.0f};
      for (int pass = 0; pass < 2; ++pass) {
        const int cnt = shape(type, xi, eta, Ns, Nx, Ne);
        V3 S{0.0f, 0.0f, 0.0f}, T1{0.0f, 0.0f, 0.0f}, T2{0.0f, 0.0f, 0.0f};
        for (int a = 0; a < cnt; ++a) {
          const V3 Xa = load3(t.nodeCurrent + 4 * fn[a]);
          S = S + Ns[a] * Xa;
          T1 = T1 + Nx[a] * Xa;
          T2 = T2 + Ne[a] * Xa;
        }
        nrm = normalize_safe(cross(T1, T2));
        if (dot(nrm, C.N) < 0.0f) nrm = -1.0f * nrm;
        Delta = S - x;
        const V3 Dt = Delta - dot(Delta, nrm) * nrm;
        L[0] = L[0] - 0.5f * dot(Dt, Bf.m0) / Bf.h[0];
        L[1] = L[1] - 0.5f * dot(Dt, Bf.m1) / Bf.h[1];
        L[2] = 1.0f - L[0] - L[1];
        xi = L[0] * pc[0] + L[1] * pc[2] + L[2] * pc[4];
        eta = L[0] * pc[1] + L[1] * pc[3] + L[2] * pc[5];
      }
      const bool outside = triangleFace(type) ? (xi < 0.0f || eta < 0.0f || xi + eta > 1.0f)
                                              : (std::fabs(xi) > 1.0f || std::fabs(eta) > 1.0f);
      if (outside) {
        float edge = 0.0f;
        for (int a = 0; a < 3; ++a) edge = std::fmax(edge, -Bf.h[a] * L[a]);
        const float dn = dot(Delta, nrm);
        if (std::sqrt(dn * dn + edge * edge) > r) continue;
      }
      const int cnt = shape(type, xi, eta, Ns, Nx, Ne);
      V3 S{0.0f, 0.0f, 0.0f};
      for (int a = 0; a < cnt; ++a) S = S + Ns[a] * load3(t.nodeCurrent + 4 * fn[a]);
      const float p = std::fmax(0.0f, r + dot(S - x, nrm));
      const V3 e = p > 0.0f ? nrm : V3{0.0f, 0.0f, 0.0f};
      // Slot choice.
      const float cA = dot(e, eA), cB = dot(e, eB);
      Slot* slot = nullptr;
      float d = 0.0f;
      if (cA > 0.8f && cA > cB) slot = &A, d = dA;
      else if (cB > cA && cB > 0.8f) slot = &B, d = dB;
      else if (dA == 0.0f) slot = &A, d = dA;
      else if (dB == 0.0f) slot = &B, d = dB;
      if (!slot) continue;
      const float pe = p - std::fmax(0.0f, r - q);
      if (pe <= 0.0f || pe > sigma + 1.01f * d) continue;
      const V3 w = (1.0f / dt) * (l[0] * (C.X[0] - Pk[0]) + l[1] * (C.X[1] - Pk[1]) + l[2] * (C.X[2] - Pk[2]));
      const V3 vr = v - w;
      const float vn = dot(vr, e);
      const float allow = 1.1f * std::fmax(0.0f, -dt * vn) + 1.01f * d;
      if (pe > q + allow) continue;
      float used, qn;
      if (pe > allow) {
        used = allow;
        qn = q - (pe - allow);
      } else {
        used = pe;
        qn = q;
      }
      if (!(used > slot->u)) continue;
      // Beyond a tenth of the contact radius the spring stiffens to k over
      // the grain's disc (the stiffness the step estimate below is made for),
      // with the damping ratio kept: a grain thrown fast at a face stops
      // within a third of its radius instead of sinking past its centre,
      // while resting and gently landing grains feel the soft spring alone.
      float normal, cd;
      if (used > knee) {
        normal = K * knee + Ks * (used - knee);
        cd = zeta * std::sqrt(m * Ks);
      } else {
        normal = K * used;
        cd = zeta * sqrtMK;
      }
      V3 F = used > knee ? (normal - vn * cd) * e : (K * used - zeta * vn * sqrtMK) * e;
      float work = used > knee ? dt * vn * vn * cd : dt * zeta * vn * vn * sqrtMK;
      const float stored = used > knee ? 0.5f * K * knee * knee + (K * knee + 0.5f * Ks * (used - knee)) * (used - knee)
                                       : 0.5f * K * used * used;
      if (mu > 0.0f && used > 0.0f) {
        const V3 vt = vr - vn * e;
        const float st = length(vt);
        if (st > 0.0f) {
          const float ft = std::fmin(used > knee ? mu * normal : mu * K * used, 0.1f * m * st / dt);
          F = F - (ft / st) * vt;
          work += dt * st * ft;
        }
      }
      if (f.reducedFlag && f.reducedFlag[i] == 1) F = 0.001f * F;
      slot->tri = static_cast<std::int32_t>(j);
      slot->F = F;
      slot->W = work;
      slot->E = stored;
      slot->u = used;
      slot->e = e;
      slot->q = qn;
      const float step = 0.5f * std::sqrt(mEff / (k * 3.14159265f * r * r));
      if (step > 0.0f) tau = std::fmin(tau, step);
    }
    V3 total{0.0f, 0.0f, 0.0f};
    if (A.tri >= 0) {
      store4(f.slotForce + 4 * g, A.F, 0.0f);
      f.slotTriangle[g] = static_cast<std::uint32_t>(A.tri);
      total = total + A.F;
    }
    if (B.tri >= 0) {
      store4(f.slotForce + 4 * (g + n), B.F, 0.0f);
      f.slotTriangle[g + n] = static_cast<std::uint32_t>(B.tri);
      total = total + B.F;
    }
    float* fo = f.forceOut + 4 * g;
    fo[0] += total.x, fo[1] += total.y, fo[2] += total.z, fo[3] = 0.0f;
    f.referenceGap[i] = std::fmin(A.q, B.q);
    f.contactTimeStep[g] = tau;
    f.maxDepth[g] = std::fmax(A.u, B.u);
    f.dissipatedEnergy[i] = A.W + B.W;
    // The energy held in the face springs (the second half of the array).
    f.dissipatedEnergy[i + W] = A.E + B.E;
    std::uint16_t* wA = f.contactHistory + 4 * i;
    std::uint16_t* wB = f.contactHistory + 4 * (i + W);
    const float ratioA = A.tri >= 0 && R > 0.0f ? A.u / R : 0.0f, ratioB = B.tri >= 0 && R > 0.0f ? B.u / R : 0.0f;
    const V3 zeroV{0.0f, 0.0f, 0.0f};
    const V3 sA = A.tri >= 0 ? A.e : zeroV, sB = B.tri >= 0 ? B.e : zeroV;
    wA[0] = toHalf(sA.x), wA[1] = toHalf(sA.y), wA[2] = toHalf(sA.z), wA[3] = toHalf(ratioA);
    wB[0] = toHalf(sB.x), wB[1] = toHalf(sB.y), wB[2] = toHalf(sB.z), wB[3] = toHalf(ratioB);
  }
};

// A triangle's thread sums the slots of the particles on it.
struct kernel_face_force {
  static constexpr unsigned long long hostThreadWeight = 4;
  FaceForceArrays a;
  TriangleArrays t;
  ParticleContactParams P;
  float dt;
  std::uint32_t np;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t j = idx.globalX();
    if (j >= np) return;
    const std::uint32_t s = a.slotStart[j], e = a.slotEnd[j];
    if (s >= e) return;
    double F[3] = {0.0, 0.0, 0.0}, I[4][3] = {};
    bool touched[4] = {false, false, false, false};
    float dmax = 0.0f;
    for (std::uint32_t k = s; k < e; ++k) {
      const std::uint32_t slot = a.sortedSlot[k];
      const std::uint64_t p = slot % n;
      const float* f = a.slotForce + 4 * static_cast<std::uint64_t>(slot);
      const int K = kindOf(P, p) - 1;
      touched[K] = true;
      for (int c = 0; c < 3; ++c) {
        F[c] += f[c];
        I[K][c] -= static_cast<double>(f[c]) * dt;
      }
      dmax = std::fmax(dmax, a.maxDepth[p]);
    }
    const int type = t.faceType[t.face[j]], count = faceNodeCount(type);
    for (int m = 0; m < count; ++m) {
      const float w = faceWeight(type, m);
      float* out = a.faceNodeForce + 4 * static_cast<std::uint64_t>(a.faceNodeSlot[j + static_cast<std::uint64_t>(m) * np]);
      out[0] = static_cast<float>(w * F[0]), out[1] = static_cast<float>(w * F[1]), out[2] = static_cast<float>(w * F[2]);
      out[3] = 0.0f;
    }
    const std::uint32_t row = a.trianglePartPosition[j];
    for (int K = 0; K < 4; ++K) {
      if (!touched[K]) continue;
      float* out = a.kindImpulse + 4 * (static_cast<std::uint64_t>(K) * np + row);
      out[0] = static_cast<float>(I[K][0]), out[1] = static_cast<float>(I[K][1]), out[2] = static_cast<float>(I[K][2]);
      out[3] = 0.0f;
    }
    a.triangleMaxDepth[row] = dmax;
  }
};

struct kernel_sum_force {
  const std::uint32_t* start;
  const std::uint32_t* end;
  const float* faceNodeForce;
  double* nodeForce;
  std::uint32_t nodes;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= nodes) return;
    double s[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t k = start[i]; k < end[i]; ++k)
      for (int a = 0; a < 3; ++a) s[a] += faceNodeForce[4 * static_cast<std::uint64_t>(k) + a];
    for (int a = 0; a < 3; ++a) nodeForce[3 * static_cast<std::uint64_t>(i) + a] -= s[a];
  }
};

template <class T, int Op>
struct kernel_partial {
  static constexpr unsigned long long hostThreadWeight = kChunk;
  const T* in;
  std::uint64_t n;
  double* partials;
  std::uint64_t chunks;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t c = idx.globalX();
    if (c >= chunks) return;
    double s = Op == 0 ? 1e30 : -1e30;
    const std::uint64_t e = (c + 1) * kChunk < n ? (c + 1) * kChunk : n;
    for (std::uint64_t k = c * kChunk; k < e; ++k) {
      const double v = static_cast<double>(in[k]);
      s = Op == 0 ? (v < s ? v : s) : (v > s ? v : s);
    }
    partials[c] = s;
  }
};

template <int Op>
struct kernel_final {
  const double* partials;
  std::uint64_t chunks;
  double* out;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    if (idx.globalX() != 0) return;
    double s = Op == 0 ? 1e30 : -1e30;
    for (std::uint64_t k = 0; k < chunks; ++k) s = Op == 0 ? (partials[k] < s ? partials[k] : s) : (partials[k] > s ? partials[k] : s);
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
void extreme(const T* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream s) {
  const std::uint64_t chunks = (n + kChunk - 1) / kChunk;
  runFlat(kernel_partial<T, Op>{in, n, partials, chunks}, chunks, 64, s, "kernel_contact_reduce", __LINE__);
  runFlat(kernel_final<Op>{partials, chunks, out}, 1, 1, s, "kernel_contact_reduce", __LINE__);
}

}  // namespace

std::uint64_t contactPartialCount(std::uint64_t n) { return (n + kChunk - 1) / kChunk; }

void kernelContactNodeCoord(const double* coord, float* out, std::uint32_t nodes, gpu::rt::Stream s) {
  runFlat(kernel_node_coord{coord, out, nodes}, nodes, 256, s, "kernel_node_coord", __LINE__);
}

void kernelContactTriangles(const TriangleArrays& a, const ParticleContactParams& grid, std::uint32_t* keys,
                            std::uint32_t* indices, std::uint32_t np, gpu::rt::Stream s) {
  runFlat(kernel_triangles{a, grid, keys, indices, np}, np, 256, s, "kernel_calculate_hash", __LINE__);
}

void kernelContactSlots(std::uint32_t* slotTriangle, std::uint32_t* slotIndex, std::uint64_t count,
                        std::uint32_t np, gpu::rt::Stream s) {
  runFlat(kernel_slots{slotTriangle, slotIndex, count, np}, count, 256, s, "kernel_slots", __LINE__);
}

void kernelContactCellRange(const std::uint32_t* sortedKeys, std::uint32_t* start, std::uint32_t* end,
                            std::uint32_t count, std::uint32_t cells, gpu::rt::Stream s) {
  runFlat(kernel_cell_range{sortedKeys, start, end, count, cells}, count, 256, s, "kernel_cell_range", __LINE__);
}

void kernelContactBroad(const BroadArrays& b, const TriangleArrays& t, const ParticleContactParams& grid,
                        float margin, std::uint64_t n, std::uint64_t maxCandidates, gpu::rt::Stream s) {
  runFlat(kernel_collision{b, t, grid, margin, n, maxCandidates}, n, 128, s, "kernel_collision", __LINE__);
}

void kernelContactFineSearch(const FineArrays& f, const TriangleArrays& t, const ParticleContactParams& grid,
                             float friction, float stiffness, std::uint64_t impulseCount, std::uint64_t n,
                             gpu::rt::Stream s) {
  if (impulseCount > 0)
    runFlat(kernel_impulse_fine_search{f, t, grid.dt, impulseCount, n}, impulseCount, 256, s,
            "kernel_impulse_fine_search", __LINE__);
  if (n > impulseCount)
    runFlat(kernel_penalty_fine_search{f, t, grid, friction, stiffness, grid.dt, impulseCount, n}, n - impulseCount,
            256, s, "kernel_penalty_fine_search", __LINE__);
  __checkMsg("kernel_fine_search", __FILE__, __LINE__);
}

void kernelContactFaceForce(const FaceForceArrays& a, const TriangleArrays& t, const ParticleContactParams& grid,
                            std::uint32_t np, std::uint64_t n, gpu::rt::Stream s) {
  runFlat(kernel_face_force{a, t, grid, grid.dt, np, n}, np, 256, s, "kernel_face_force", __LINE__);
}

void kernelContactSumForces(const std::uint32_t* nodeStart, const std::uint32_t* nodeEnd, const float* faceNodeForce,
                            double* nodeForce, std::uint32_t nodes, gpu::rt::Stream s) {
  runFlat(kernel_sum_force{nodeStart, nodeEnd, faceNodeForce, nodeForce, nodes}, nodes, 256, s, "kernel_sum_force",
          __LINE__);
}

void kernelContactExtreme(const float* in, std::uint64_t n, int mode, double* partials, double* out,
                          gpu::rt::Stream s) {
  if (mode == 0) extreme<float, 0>(in, n, partials, out, s);
  else extreme<float, 1>(in, n, partials, out, s);
}

void kernelContactLargestCount(const std::uint32_t* in, std::uint64_t n, double* partials, double* out,
                               gpu::rt::Stream s) {
  extreme<std::uint32_t, 1>(in, n, partials, out, s);
}

}  // namespace particles_contact
