#include "gpu/element_forces.h"

#include <cstddef>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/sort_reduce.h"
#include "element_lanes.h"
#include "hex_forces_host.h"

namespace {

unsigned blocksFor(std::uint64_t threads, unsigned block) {
  return static_cast<unsigned>((threads + block - 1) / block);
}

template <class K>
void run(const K& k, std::uint64_t threads, unsigned block, gpu::rt::Stream stream, const char* name, int line) {
  if (threads == 0) return;
  gpu::launch(k, gpu::Dim{blocksFor(threads, block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(name, __FILE__, line);
}

}  // namespace

namespace element::forces {

struct kernel_transform_tensor {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* stress;
  const double* rotation;
  double* rotated;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < n) at(i);
  }
  KORVANE_HD void at(std::uint64_t i) const {
    const std::uint64_t e = i / q;
    if (rigid[e] != 0 || erosion[e] > 0) return;
    turn(stress + 6 * i, rotation + 9 * i, rotated + 6 * i);
  }
  // The stress s (xx, yy, zz, xy, yz, zx) turned by the rotation r (value
  // 3a + j = R_ja) into t; the force kernels that turn the stress themselves
  // form it by these same operations.
  KORVANE_HD static void turn(const double* s, const double* r, double* t) {
    // Columns c0 = (r0, r3, r6), c1 = (r1, r4, r7), c2 = (r2, r5, r8).
    const double c[3][3] = {{r[0], r[3], r[6]}, {r[1], r[4], r[7]}, {r[2], r[5], r[8]}};
    const double m[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
    double sc[3][3];  // S c_k
    KORVANE_UNROLL
    for (int k = 0; k < 3; ++k)
      KORVANE_UNROLL
      for (int a = 0; a < 3; ++a) sc[k][a] = m[a][0] * c[k][0] + m[a][1] * c[k][1] + m[a][2] * c[k][2];
    auto dot = [&](int a, int b) { return c[a][0] * sc[b][0] + c[a][1] * sc[b][1] + c[a][2] * sc[b][2]; };
    const double txx = dot(0, 0), tyy = dot(1, 1);
    t[0] = txx;
    t[1] = tyy;
    t[2] = (s[0] + s[1] + s[2]) - txx - tyy;
    t[3] = dot(0, 1);
    t[4] = dot(1, 2);
    t[5] = dot(2, 0);
  }
};

// The stress of each point rotated (as kernel_transform_tensor does), then
// the mean stress of the eight points of a linear hexahedron replaced by the
// element's volume-weighted mean; 32 elements per block of 256. The points
// of an eroded element keep what the rotated array holds and take the mean
// of that, as the two kernels one after the other did.
struct kernel_stress_avg_pressure {
  static constexpr unsigned Block = 256, Q = 8;
  kernel_transform_tensor rotate;
  const std::int32_t* rigid;
  const double* volume;
  double* rotated;
  std::uint64_t n;
  static constexpr int phases = 6;
  struct Shared {
    double p_sh[Block];
    double p_avg_sh[Block];
    double vol_sh[Block];
  };
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, q = t % Q, b = t - q;
    const std::uint64_t i = idx.globalX();
    const bool active = i < n && rigid[i / Q] == 0;
    if (!active) return;  // a whole element is active or not
    double* r = rotated + 6 * i;
    switch (p) {
      case 0: {
        rotate.at(i);
        const double mean = (r[0] + r[1] + r[2]) / 3.0, v = volume[i];
        s.p_sh[t] = mean;
        s.p_avg_sh[t] = v * mean;
        s.vol_sh[t] = v;
        break;
      }
      case 1:
      case 2:
      case 3: {
        const unsigned stride = Q >> p;  // 4, 2, 1
        if (q < stride) {
          s.p_avg_sh[t] += s.p_avg_sh[t + stride];
          s.vol_sh[t] += s.vol_sh[t + stride];
        }
        break;
      }
      case 4:
        if (q == 0) s.p_avg_sh[t] = s.vol_sh[t] != 0.0 ? s.p_avg_sh[t] / s.vol_sh[t] : s.p_sh[t];
        break;
      default: {
        const double shift = s.p_avg_sh[b] - s.p_sh[t];
        r[0] += shift;
        r[1] += shift;
        r[2] += shift;
        break;
      }
    }
  }
};

// Fixed summation trees over the Q partial values of an element; a step
// writes only the entries later steps read, so no entry is read and written
// in the same step.
template <unsigned Q>
struct Tree;
template <>
struct Tree<1> {
  static constexpr int steps = 0;
  template <class T>
  KORVANE_HD static void step(int, unsigned, T*) {}
};
template <>
struct Tree<4> {
  static constexpr int steps = 2;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    if (k == 0 && q < 2) s[q] += s[q + 2];
    if (k == 1 && q == 0) s[0] += s[1];
  }
};
template <>
struct Tree<6> {
  static constexpr int steps = 2;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    if (k == 0 && q < 3) s[q] += s[q + 3];
    if (k == 1 && q == 0) s[0] = (s[0] + s[1]) + s[2];
  }
};
template <>
struct Tree<8> {
  static constexpr int steps = 3;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    const unsigned stride = 4u >> k;  // 4, 2, 1
    if (q < stride) s[q] += s[q + stride];
  }
};
template <>
struct Tree<9> {
  static constexpr int steps = 2;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    if (k == 0 && q < 3) s[q] = s[q] + (s[q + 3] + s[q + 6]);
    if (k == 1 && q == 0) s[0] = (s[0] + s[1]) + s[2];
  }
};
template <>
struct Tree<10> {
  static constexpr int steps = 3;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    if (k == 0 && q < 5) s[q] += s[q + 5];
    if (k == 1 && q < 2) s[q] += s[q + 2];
    if (k == 2 && q == 0) s[0] = (s[0] + s[1]) + s[4];
  }
};
template <>
struct Tree<27> {
  static constexpr int steps = 3;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    if (k == 0 && q < 9) s[q] = (s[q] + s[q + 9]) + s[q + 18];
    if (k == 1 && q < 3) s[q] = (s[q] + s[q + 3]) + s[q + 6];
    if (k == 2 && q == 0) s[0] = (s[0] + s[1]) + s[2];
  }
};
template <>
struct Tree<28> {
  static constexpr int steps = 4;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    if (k == 0 && q < 14) s[q] += s[q + 14];
    if (k == 1 && q < 7) s[q] += s[q + 7];
    if (k == 2 && q < 3) s[q] += s[q + 3];
    if (k == 3 && q == 0) s[0] = ((s[0] + s[1]) + s[2]) + s[6];
  }
};
template <>
struct Tree<64> {
  static constexpr int steps = 6;
  template <class T>
  KORVANE_HD static void step(int k, unsigned q, T* s) {
    const unsigned stride = 32u >> k;  // 32 .. 1
    if (q < stride) s[q] += s[q + stride];
  }
};

// Where a force kernel takes its points' stress from: the rotated array
// (kernelTransformStressTensor's), or the stress and the rotation, turned
// in the kernel, and for linear hexahedra also evened out to the element's
// volume-weighted mean as kernel_stress_avg_pressure does. The turned
// stress then stays in the block's storage.
enum class StressFrom { rotated, turned, turnedMean };

// The block storage of a force kernel: the point products F and the node
// sums f. With the element mean the rows hold more, one after the other: F
// first holds each point's rotation, then its gradient rows, then the
// products; T the point's stress, turned in place, then in its first three
// rows the node sums (S = 1, in double); with each point's mean and volume
// and the element's mean.
template <class Real, unsigned Q, unsigned E, unsigned S, unsigned K, StressFrom From>
struct ForceStorage {
  Real F[3 * K][Q][E];
  Real f[S][3][Q][E];
};
template <class Real, unsigned Q, unsigned E, unsigned S, unsigned K>
struct ForceStorage<Real, Q, E, S, K, StressFrom::turnedMean> {
  Real F[3 * K][Q][E];
  double T[6][Q][E];
  double mean[Q][E];
  double vol[Q][E];
  double avg[E];
  double use[E];  // 1 for an element that is not rigid
};

// Element forces: one thread per point (Q per element, E elements a block),
// S force slots per thread (node a is kept by thread a / S in its slot
// a % S), K reference coordinates. Phase kFirst forms each point's products
// of stress, volume and gradient rows; the next phase forms each node's
// force for the slots of its owner thread: per point of the element the sum
// over the coordinates, then the sum over the points by the node tree; the
// last phase writes the slots (spare slots, S Q > nodes, and rigid and
// eroded elements get zero). With the element mean (From == turnedMean)
// four phases come first, and the products are formed as lanes over the
// elements: the points' stress, rotation and volume into the block's rows;
// the turned stress and its mean; the element's mean by the tree
// kernel_stress_avg_pressure uses; the gradient rows into the block's rows.
// Hexahedra and the linear prism work in double; tetrahedra and the
// quadratic and cubic prisms form the per-node products and the element
// sums in float. The block's storage keeps one row per value and point,
// lanes over the block's elements.
template <class Real, unsigned Block, unsigned Q, unsigned S, unsigned K, unsigned Nodes,
          StressFrom From = StressFrom::rotated>
struct kernel_forces {
  static_assert(Block % Q == 0, "an element's points share one block");
  static_assert(Q * S >= Nodes, "every node has a slot");
  static_assert(From != StressFrom::turnedMean || (Q == 8 && K == 3 && S == 1 && sizeof(Real) == sizeof(double)),
                "the element mean of linear hexahedra");
  static constexpr unsigned E = Block / Q;
  static constexpr bool kMean = From == StressFrom::turnedMean;
  static constexpr int kFirst = kMean ? 4 : 0;  // the phase of the point products
  using Lanes = gpu::ElementLanes<Q, E>;
  static constexpr gpu::Dim hostBlock{E, Q};  // Lanes::block() on the host
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* volume;
  const double* rotated;   // From == rotated
  const double* stress;    // the others: the stress and the rotation
  const double* rotation;  // that turns it
  const double* dxiDx;
  const double* dn;
  double* slotForce;
  const std::uint32_t* sortedSlot;  // the slots' sorted positions; null: slot order
  std::uint64_t n;
  static constexpr int phases = kFirst + 3;
  using Shared = ForceStorage<Real, Q, E, S, K, From>;
  static_assert(sizeof(Shared) <= 48 * 1024, "the block storage of a CUDA block");
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& KORVANE_OWN_STORAGE s) const {
    if constexpr (kMean) {
      if (p == 0) {
        // Each point's stress, rotation and volume into the block's rows,
        // in the block's point order (zeros past the end).
        const unsigned pt = Lanes::flat(idx), pe = pt / Q, pq = pt % Q;
        const std::uint64_t at = std::uint64_t{idx.blockIdx.x} * Block + pt;
#if !defined(__CUDA_ARCH__)
        if constexpr (gpu::kHostBackEnd) {
          // A host core runs its blocks in order: the point arrays of the
          // block two ahead are asked for now, so that they arrive while
          // this block and the next compute.
          const std::uint64_t ahead = at + 2 * Block;
          if (ahead < n) {
            __builtin_prefetch(stress + 6 * ahead);
            __builtin_prefetch(rotation + 9 * ahead);
            if (pq == 0) {
              KORVANE_UNROLL
              for (unsigned v = 0; v < 3 * K; ++v) __builtin_prefetch(dxiDx + v * n + ahead);
              __builtin_prefetch(volume + ahead);
            }
          }
        }
#endif
        if (at >= n) {
          for (unsigned c = 0; c < 6; ++c) s.T[c][pq][pe] = 0.0;
          for (unsigned c = 0; c < 9; ++c) s.F[c][pq][pe] = 0.0;
          s.vol[pq][pe] = 0.0;
          s.use[pe] = 0.0;
          return;
        }
        KORVANE_UNROLL
        for (unsigned c = 0; c < 6; ++c) s.T[c][pq][pe] = stress[6 * at + c];
        KORVANE_UNROLL
        for (unsigned c = 0; c < 9; ++c) s.F[c][pq][pe] = rotation[9 * at + c];
        s.vol[pq][pe] = volume[at];
        s.use[pe] = rigid[at / Q] == 0 ? 1.0 : 0.0;
        return;
      }
      if (p == 1) {
        // The turned stress and its mean, lanes over the block's elements.
        const unsigned el = Lanes::element(idx), q = Lanes::point(idx);
        double m[6], r[9], t[6];
        KORVANE_UNROLL
        for (unsigned c = 0; c < 6; ++c) m[c] = s.T[c][q][el];
        KORVANE_UNROLL
        for (unsigned c = 0; c < 9; ++c) r[c] = s.F[c][q][el];
        kernel_transform_tensor::turn(m, r, t);
        KORVANE_UNROLL
        for (unsigned c = 0; c < 6; ++c) s.T[c][q][el] = t[c];
        s.mean[q][el] = (t[0] + t[1] + t[2]) / 3.0;
        return;
      }
      if (p == 2) {
        // The element's mean by the tree over strides 4, 2 and 1.
        const unsigned el = Lanes::element(idx), q = Lanes::point(idx);
        if (q != 0) return;
        double a[Q], w[Q];
        KORVANE_UNROLL
        for (unsigned k = 0; k < Q; ++k) {
          a[k] = s.vol[k][el] * s.mean[k][el];
          w[k] = s.vol[k][el];
        }
        KORVANE_UNROLL
        for (int k = 0; k < Tree<Q>::steps; ++k)
          KORVANE_UNROLL
          for (unsigned r = 0; r < Q; ++r) {
            Tree<Q>::step(k, r, a);
            Tree<Q>::step(k, r, w);
          }
        s.avg[el] = w[0] != 0.0 ? a[0] / w[0] : s.mean[0][el];
        return;
      }
      if (p == 3) {
        // The gradient rows over the rotation's, in the block's point order.
        const unsigned pt = Lanes::flat(idx), pe = pt / Q, pq = pt % Q;
        const std::uint64_t at = std::uint64_t{idx.blockIdx.x} * Block + pt;
        KORVANE_UNROLL
        for (unsigned v = 0; v < 3 * K; ++v) s.F[v][pq][pe] = at < n ? dxiDx[v * n + at] : 0.0;
        return;
      }
      if (p == 4) {
        // The point products over the gradient rows, lanes over the block's
        // elements; rigid elements and points past the end keep zero.
        const unsigned el = Lanes::element(idx), q = Lanes::point(idx);
        const bool use = s.use[el] != 0.0;
        double g[6], d[3 * K];
        KORVANE_UNROLL
        for (unsigned c = 0; c < 6; ++c) g[c] = s.T[c][q][el];
        const double shift = s.avg[el] - s.mean[q][el], w = s.vol[q][el];
        g[0] += shift;
        g[1] += shift;
        g[2] += shift;
        KORVANE_UNROLL
        for (unsigned v = 0; v < 3 * K; ++v) d[v] = s.F[v][q][el];
        KORVANE_UNROLL
        for (unsigned k = 0; k < K; ++k) {
          const double gx = d[0 * K + k], gy = d[1 * K + k], gz = d[2 * K + k];
          const double fx = w * (g[0] * gx + g[3] * gy + g[5] * gz);
          const double fy = w * (g[3] * gx + g[1] * gy + g[4] * gz);
          const double fz = w * (g[5] * gx + g[4] * gy + g[2] * gz);
          s.F[3 * k + 0][q][el] = use ? fx : 0.0;
          s.F[3 * k + 1][q][el] = use ? fy : 0.0;
          s.F[3 * k + 2][q][el] = use ? fz : 0.0;
        }
        return;
      }
    }
    if (!kMean && p == kFirst) {
      // The block's points in order (point pt of the block is point pt % Q of
      // its element pt / Q). Rigid elements and points past the end keep zero.
      const unsigned pt = Lanes::flat(idx), pe = pt / Q, pq = pt % Q;
      const std::uint64_t at = std::uint64_t{idx.blockIdx.x} * Block + pt;
      if (at >= n) {
        for (unsigned k = 0; k < 3 * K; ++k) s.F[k][pq][pe] = Real(0);
        return;
      }
      const bool use = rigid[at / Q] == 0;
      double g[6];
      double w;
      if constexpr (From == StressFrom::rotated) {
        KORVANE_UNROLL
        for (unsigned c = 0; c < 6; ++c) g[c] = rotated[6 * at + c];
        w = volume[at];
      } else {
        kernel_transform_tensor::turn(stress + 6 * at, rotation + 9 * at, g);
        w = volume[at];
      }
      KORVANE_UNROLL
      for (unsigned k = 0; k < K; ++k) {
        const double gx = dxiDx[(0 * K + k) * n + at], gy = dxiDx[(1 * K + k) * n + at],
                     gz = dxiDx[(2 * K + k) * n + at];
        const Real fx = static_cast<Real>(w * (g[0] * gx + g[3] * gy + g[5] * gz));
        const Real fy = static_cast<Real>(w * (g[3] * gx + g[1] * gy + g[4] * gz));
        const Real fz = static_cast<Real>(w * (g[5] * gx + g[4] * gy + g[2] * gz));
        s.F[3 * k + 0][pq][pe] = use ? fx : Real(0);
        s.F[3 * k + 1][pq][pe] = use ? fy : Real(0);
        s.F[3 * k + 2][pq][pe] = use ? fz : Real(0);
      }
      return;
    }
    if (p == kFirst + 1) {
      // Lanes over the block's elements; points past the end sum zeros.
      const unsigned el = Lanes::element(idx), q = Lanes::point(idx);
      KORVANE_UNROLL
      for (unsigned j = 0; j < S; ++j) {
        // A spare slot forms the last node's sums again (never written).
        const unsigned a = q * S + j < Nodes ? q * S + j : Nodes - 1;
        KORVANE_UNROLL
        for (unsigned c = 0; c < 3; ++c) {
          Real v[Q];
          KORVANE_UNROLL
          for (unsigned k = 0; k < Q; ++k) {
            const double* D = dn + (a * Q + k) * K;
            Real x = Real(0);
            KORVANE_UNROLL
            for (unsigned r = 0; r < K; ++r) x += static_cast<Real>(D[r]) * s.F[3 * r + c][k][el];
            v[k] = x;
          }
          KORVANE_UNROLL
          for (int k = 0; k < Tree<Q>::steps; ++k)
            KORVANE_UNROLL
            for (unsigned r = 0; r < Q; ++r) Tree<Q>::step(k, r, v);
          if constexpr (kMean)
            s.T[c][q][el] = v[0];
          else
            s.f[j][c][q][el] = v[0];
        }
      }
      return;
    }
    // The slots in the order of the block's points.
    const unsigned pt = Lanes::flat(idx), pe = pt / Q, pq = pt % Q;
    const std::uint64_t at = std::uint64_t{idx.blockIdx.x} * Block + pt;
    if (at >= n) return;
    const bool zero = rigid[at / Q] != 0 || erosion[at / Q] > 0;
    for (unsigned j = 0; j < S; ++j) {
      const std::uint64_t slot = at * S + j;
      double* out = slotForce + 3 * (sortedSlot != nullptr ? std::uint64_t{sortedSlot[slot]} : slot);
      if (zero || pq * S + j >= Nodes) {
        for (unsigned c = 0; c < 3; ++c) out[c] = 0.0;
      } else {
        for (unsigned c = 0; c < 3; ++c) {
          if constexpr (kMean)
            out[c] = -s.T[c][pq][pe];
          else
            out[c] = -static_cast<double>(s.f[j][c][pq][pe]);
        }
      }
    }
  }
};

// nodeForce[t] += the sum of node t's slots in sorted order: with BySlot
// the slots lie in slot order and slot[p] gives the place of sorted entry p,
// else they lie in sorted order already.
template <bool BySlot>
struct kernel_sum_forces {
  const std::uint32_t* start;
  const std::uint32_t* end;
  const std::uint32_t* key;
  const std::uint32_t* slot;  // BySlot only
  const double* slotForce;
  double* nodeForce;
  std::uint64_t nodes;
  KORVANE_HD std::uint64_t place(std::uint32_t p) const {
    if constexpr (BySlot) return slot[p];
    else return p;
  }
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = idx.globalX();
    if (t >= nodes) return;
    const std::uint32_t b = start[t], c = end[t];
#if !defined(__CUDA_ARCH__)
    if constexpr (BySlot && gpu::kHostBackEnd) {
      // A host core sums its nodes in order: the slots of the node this
      // many ahead are asked for now (they lie apart, one element's
      // slots from the next).
      const std::uint64_t ahead = t + 16;
      if (ahead < nodes)
        for (std::uint32_t p = start[ahead], q = end[ahead]; p < q; ++p)
          __builtin_prefetch(slotForce + 3 * place(p));
    }
#endif
    if ((b == 0 && c == 0) || key[b] == nodes) return;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (std::uint32_t p = b; p < c; ++p) {
      const double* v = slotForce + 3 * place(p);
      sx += v[0];
      sy += v[1];
      sz += v[2];
    }
    double* f = nodeForce + 3 * std::uint64_t{key[b]};
    f[0] += sx;
    f[1] += sy;
    f[2] += sz;
  }
};

}  // namespace element::forces

#if !defined(__CUDACC__)
// Forces of linear hexahedra with the element mean on the host back end:
// one thread an element, its eight points side by side in two lanes of four
// (points 0-3 and 4-7). Every value is formed by the operations of
// kernel_forces' element-mean form in the same order (the turn, the mean by
// the same tree, the products, the node sums and their tree over the
// points), so the slots hold the same bits; only where the values wait
// between the steps differs: in registers instead of the block's rows. The
// element's arrays are read as they lie in memory (the gradient rows and
// volumes as lanes, the stresses and rotations turned into lanes by 4 x 4
// transposes), and its 24 slots are stored together in slot order.

namespace element::forces {

struct kernel_forces_hex_host {
  static constexpr unsigned Block = 64;  // elements a block
  static constexpr gpu::Dim hostBlock{Block, 1};
  static constexpr int phases = 2;
  // A thread does the work of an element's eight points: a launch goes to
  // the workers from as many points as the point-a-thread forms.
  static constexpr unsigned long long hostThreadWeight = 8;
  // The shape derivatives dN_a/dxi_r with the points in lanes: dn[a][r][k].
  struct Shared {
    double dn[8][3][8];
  };
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* volume;
  const double* stress;
  const double* rotation;
  const double* dxiDx;
  const double* dn;
  double* slotForce;  // in slot order
  std::uint64_t n;    // points
  // A core runs its blocks' elements in order: the arrays of the element
  // this many ahead are asked for before an element's work (the gradient
  // rows alone are nine streams, more than the core's own prefetch follows
  // well).
  static constexpr unsigned kAhead = 8;
  void phase(int p, const gpu::Index& idx, Shared& __restrict__ s) const {
    const unsigned t = idx.threadIdx.x;
    if (p == 0) {
      if (t < 24) {
        const unsigned a = t / 3, r = t % 3;
        KORVANE_UNROLL
        for (unsigned k = 0; k < 8; ++k) s.dn[a][r][k] = dn[(a * 8 + k) * 3 + r];
      }
      return;
    }
    const std::uint64_t e = std::uint64_t{idx.blockIdx.x} * Block + t, at = 8 * e;
    if (at >= n) return;
    const std::uint64_t ahead = at + 8 * kAhead;
    if (ahead < n) {
      KORVANE_UNROLL
      for (unsigned l = 0; l < 6; ++l) __builtin_prefetch(stress + 6 * ahead + 8 * l);
      KORVANE_UNROLL
      for (unsigned l = 0; l < 9; ++l) __builtin_prefetch(rotation + 9 * ahead + 8 * l);
      KORVANE_UNROLL
      for (unsigned v = 0; v < 9; ++v) __builtin_prefetch(dxiDx + v * n + ahead);
      __builtin_prefetch(volume + ahead);
    }
    element(e, at, s);
  }
  [[gnu::always_inline]] inline void element(std::uint64_t e, std::uint64_t at, const Shared& __restrict__ s) const {
    using hex_host::V4;
    double* out = slotForce + 24 * e;
    if (rigid[e] != 0 || erosion[e] > 0) {
      KORVANE_UNROLL
      for (unsigned i = 0; i < 24; i += 4) hex_host::store(out + i, V4{});
      return;
    }
    // The element's points in lanes: stresses S, rotations R, gradient rows
    // G, volumes W (h = 0 for points 0-3, 1 for points 4-7).
    V4 S[6][2], R[9][2] = {}, G[9][2], W[2];
    KORVANE_UNROLL
    for (unsigned h = 0; h < 2; ++h) {
      const std::uint64_t first = at + 4 * h;
      V4 l[4];
      hex_host::lanes4(stress + 6 * first, 6, l);
      KORVANE_UNROLL
      for (unsigned j = 0; j < 4; ++j) S[j][h] = l[j];
      hex_host::lanes2(stress + 6 * first + 4, 6, l);
      S[4][h] = l[0];
      S[5][h] = l[1];
      hex_host::lanes4(rotation + 9 * first, 9, l);
      KORVANE_UNROLL
      for (unsigned j = 0; j < 4; ++j) R[j][h] = l[j];
      hex_host::lanes4(rotation + 9 * first + 4, 9, l);
      KORVANE_UNROLL
      for (unsigned j = 0; j < 4; ++j) R[4 + j][h] = l[j];
      const double* r8 = rotation + 9 * first + 8;
      R[8][h] = V4{r8[0], r8[9], r8[18], r8[27]};
      KORVANE_UNROLL
      for (unsigned v = 0; v < 9; ++v) hex_host::load(G[v][h], dxiDx + v * n + first);
      hex_host::load(W[h], volume + first);
    }
    hex_host::forces(S, R, G, W, s.dn, out);
  }
};

}  // namespace element::forces
#endif

namespace element::forces {

namespace {

// Arguments of one force launch: the rotated stress, or the stress and the
// rotation that turns it.
struct ForceLaunch {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* volume;
  const double* rotated;
  const double* stress;
  const double* rotation;
  const double* dxiDx;
  const double* dn;
  double* slotForce;
  const std::uint32_t* sorted;
  std::uint64_t n;
  std::int64_t maxGrid;
  gpu::rt::Stream stream;
};

// The instance of block size A (set A) or B (set B).
template <class Real, unsigned Block, unsigned Q, unsigned S, unsigned K, unsigned Nodes, StressFrom From>
void forcesOf(const ForceLaunch& f) {
  using Kernel = kernel_forces<Real, Block, Q, S, K, Nodes, From>;
  if (f.n == 0) return;
  gpu::launch(Kernel{f.erosion, f.rigid, f.volume, f.rotated, f.stress, f.rotation, f.dxiDx, f.dn, f.slotForce,
                     f.sorted, f.n},
              gpu::Dim{blocksFor(f.n, Block), 1}, Kernel::Lanes::block(), f.stream);
  __checkMsg("kernel_compute_forces", __FILE__, __LINE__);
}

template <class Real, unsigned A, unsigned B, unsigned Q, unsigned S, unsigned K, unsigned Nodes,
          StressFrom From = StressFrom::rotated>
void forces(const ForceLaunch& f, bool setA) {
  if (setA)
    forcesOf<Real, A, Q, S, K, Nodes, From>(f);
  else
    forcesOf<Real, B, Q, S, K, Nodes, From>(f);
}

// Every type's instance, the stress taken as From gives it (linear
// hexahedra with their element mean when turned). Hexahedra and the linear
// prism in double; the four-coordinate families in float. Block sizes as
// forcesBlock gives them.
template <StressFrom From>
void forcesOfType(const ForceLaunch& f, int elementType, bool setA) {
  constexpr StressFrom hex = From == StressFrom::rotated ? From : StressFrom::turnedMean;
  // The element-mean form of linear hexahedra runs on the host back end as
  // kernel_forces_hex_host (its slots in slot order), when the grid limit
  // allows its blocks of 64 elements.
  switch (elementType) {
    case 1: forces<float, 128, 320, 1, 4, 4, 4, From>(f, setA); break;
    case 2:
#if !defined(__CUDACC__)
      if constexpr (hex == StressFrom::turnedMean && gpu::kHostBackEnd) {
        using H = kernel_forces_hex_host;
        const std::uint64_t blocks = blocksFor(f.n / 8, H::Block);
        if (blocks <= static_cast<std::uint64_t>(f.maxGrid)) {
          if (blocks == 0) break;
          gpu::launch(H{f.erosion, f.rigid, f.volume, f.stress, f.rotation, f.dxiDx, f.dn, f.slotForce, f.n},
                      gpu::Dim{static_cast<unsigned>(blocks), 1}, H::hostBlock, f.stream);
          __checkMsg("kernel_compute_forces", __FILE__, __LINE__);
          break;
        }
      }
#endif
      forces<double, 256, 320, 8, 1, 3, 8, hex>(f, setA);
      break;
    case 3: forces<float, 128, 320, 4, 3, 4, 10, From>(f, setA); break;
    case 4: forces<double, 189, 189, 27, 1, 3, 27, From>(f, setA); break;
    case 5: forces<float, 160, 320, 10, 2, 4, 20, From>(f, setA); break;
    case 6: forces<double, 128, 512, 64, 1, 3, 64, From>(f, setA); break;
    case 7: forces<double, 192, 384, 6, 1, 3, 6, From>(f, setA); break;
    case 8: forces<float, 144, 288, 9, 2, 4, 18, From>(f, setA); break;
    case 9: forces<float, 224, 448, 28, 2, 4, 40, From>(f, setA); break;
    default:
      __checkMsg("kernel_compute_forces", __FILE__, __LINE__);
      break;
  }
}

}  // namespace

void kernelTransformStressTensor(const std::int32_t* elementErosion, const std::int32_t* rigidFlag,
                                 const double* stress, const double* rotation, double* rotated, const double* volume,
                                 std::uint32_t ipPerElement, std::uint64_t pointCount, int elementType,
                                 gpu::rt::Stream stream) {
  if (ipPerElement == 0) return;
  const kernel_transform_tensor rotate{elementErosion, rigidFlag, stress, rotation, rotated, ipPerElement, pointCount};
  // Linear hexahedra rotate and even out the mean stress in one pass.
  if (elementType == 2)
    run(kernel_stress_avg_pressure{rotate, rigidFlag, volume, rotated, pointCount}, pointCount, 256, stream,
        "kernel_stress_avg_pressure", __LINE__);
  else
    run(rotate, pointCount, 256, stream, "kernel_transform_tensor", __LINE__);
}

bool forcesBuiltFor(int elementType) { return elementType >= 1 && elementType <= 9; }

unsigned forcesBlock(int elementType, std::int64_t maxGridSize) {
  const bool setA = maxGridSize > 65535;
  switch (elementType) {
    case 1: return setA ? 128 : 320;
    case 2: return setA ? 256 : 320;
    case 3: return setA ? 128 : 320;
    case 4: return 189;
    case 5: return setA ? 160 : 320;
    case 6: return setA ? 128 : 512;
    case 7: return setA ? 192 : 384;
    case 8: return setA ? 144 : 288;
    case 9: return setA ? 224 : 448;
    default: return 0;
  }
}

void kernelInternalForces(const std::int32_t* elementErosion, const std::int32_t* rigidFlag,
                          const std::int32_t* /*connectivity*/, const double* volume, const double* rotated,
                          const double* dxiDx, const double* dnDxiTable, double* slotForce,
                          const std::uint32_t* forceSortedSlot, std::uint32_t /*ipPerElement*/,
                          std::uint32_t /*nodesPerElement*/, std::uint64_t /*nodeCount*/, std::uint64_t pointCount,
                          std::uint64_t /*slotCount*/, int elementType, std::int64_t maxGridSize,
                          gpu::rt::Stream stream) {
  const ForceLaunch f{elementErosion, rigidFlag, volume, rotated, nullptr, nullptr, dxiDx, dnDxiTable,
                      slotForce, forceSortedSlot, pointCount, maxGridSize, stream};
  forcesOfType<StressFrom::rotated>(f, elementType, maxGridSize > 65535);
}

void kernelStressInternalForces(const std::int32_t* elementErosion, const std::int32_t* rigidFlag,
                                const double* volume, const double* stress, const double* rotation,
                                const double* dxiDx, const double* dnDxiTable, double* slotForce,
                                std::uint32_t ipPerElement, std::uint64_t pointCount, int elementType,
                                std::int64_t maxGridSize, gpu::rt::Stream stream) {
  if (ipPerElement == 0) return;
  const ForceLaunch f{elementErosion, rigidFlag, volume, nullptr, stress, rotation, dxiDx, dnDxiTable,
                      slotForce, nullptr, pointCount, maxGridSize, stream};
  forcesOfType<StressFrom::turned>(f, elementType, maxGridSize > 65535);
}

void kernelSumForces(const std::uint32_t* forceNodeStart, const std::uint32_t* forceNodeEnd,
                     const std::uint32_t* forceKey, const double* slotForce, double* nodeForce,
                     std::uint64_t nodeCount, gpu::rt::Stream stream) {
  run(kernel_sum_forces<false>{forceNodeStart, forceNodeEnd, forceKey, nullptr, slotForce, nodeForce, nodeCount},
      nodeCount, 256, stream, "kernel_sum_forces", __LINE__);
}

void kernelSumSlotForces(const std::uint32_t* forceNodeStart, const std::uint32_t* forceNodeEnd,
                         const std::uint32_t* forceKey, const std::uint32_t* forceSlot, const double* slotForce,
                         double* nodeForce, std::uint64_t nodeCount, gpu::rt::Stream stream) {
  run(kernel_sum_forces<true>{forceNodeStart, forceNodeEnd, forceKey, forceSlot, slotForce, nodeForce, nodeCount},
      nodeCount, 256, stream, "kernel_sum_slot_forces", __LINE__);
}

}  // namespace element::forces

namespace element::iforces {

namespace {

struct TypeShape {
  unsigned block, q, s, nodes;
};

TypeShape shape(int type) {
  switch (type) {
    case 1: return {320, 1, 4, 4};
    case 2: return {320, 8, 1, 8};
    case 3: return {320, 4, 3, 10};
    case 4: return {864, 27, 1, 27};
    case 5: return {320, 10, 2, 20};
    case 6: return {512, 64, 1, 64};
    case 7: return {384, 6, 1, 6};
    case 8: return {288, 9, 2, 18};
    case 9: return {448, 28, 2, 40};
    default: return {0, 0, 0, 0};
  }
}

}  // namespace

unsigned slotsPerThread(int elementType) { return shape(elementType).s; }
unsigned threadsPerElement(int elementType) { return shape(elementType).q; }

struct kernel_key_index {
  const std::int32_t* connectivity;
  std::uint32_t* key;
  std::uint32_t* slot;
  std::uint64_t nodes;
  std::uint64_t n;
  unsigned q, s, perElement;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q, local = i % q;
    for (unsigned j = 0; j < s; ++j) {
      const std::uint64_t sl = i * s + j, a = local * s + j;
      key[sl] = a < perElement ? static_cast<std::uint32_t>(connectivity[e * perElement + a] - 1)
                               : static_cast<std::uint32_t>(nodes - 1);
      slot[sl] = static_cast<std::uint32_t>(sl);
    }
  }
};

struct kernel_find_node_start {
  static constexpr unsigned Block = 256;
  std::uint32_t* start;
  std::uint32_t* end;
  const std::uint32_t* key;
  const std::uint32_t* slot;
  std::uint32_t* sorted;
  std::uint64_t n;
  static constexpr int phases = 2;
  struct Shared {
    std::uint32_t shared_hash[Block + 1];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t p = idx.globalX();
    if (p >= n) return;
    const std::uint32_t k = key[p];
    if (ph == 0) {
      s.shared_hash[t + 1] = k;
      if (t == 0 && p != 0) s.shared_hash[0] = key[p - 1];
      return;
    }
    if (p == 0 || k != s.shared_hash[t]) {
      start[k] = static_cast<std::uint32_t>(p);
      if (p != 0) end[s.shared_hash[t]] = static_cast<std::uint32_t>(p);
    }
    if (p == n - 1) end[k] = static_cast<std::uint32_t>(p + 1);
    sorted[slot[p]] = static_cast<std::uint32_t>(p);
  }
};

void kernelForcesKeyIndex(const std::int32_t* connectivity, std::uint32_t* forceKey, std::uint32_t* forceSlot,
                          std::uint64_t nodeCount, std::uint64_t pointCount, int elementType) {
  const TypeShape t = shape(elementType);
  if (t.q != 0)
    run(kernel_key_index{connectivity, forceKey, forceSlot, nodeCount, pointCount, t.q, t.s, t.nodes}, pointCount,
        t.block, nullptr, "kernel_key_index", __LINE__);
  else
    __checkMsg("kernel_key_index", __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, __LINE__);
}

void kernelForcesFindNodeStart(std::uint32_t* forceNodeStart, std::uint32_t* forceNodeEnd,
                               const std::uint32_t* forceKey, const std::uint32_t* forceSlot,
                               std::uint32_t* forceSortedSlot, std::uint64_t slotCount) {
  run(kernel_find_node_start{forceNodeStart, forceNodeEnd, forceKey, forceSlot, forceSortedSlot, slotCount}, slotCount,
      kernel_find_node_start::Block, nullptr, "kernel_find_node_start", __LINE__);
  __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, __LINE__);
}

void buildForceIndex(const std::int32_t* connectivity, std::uint32_t* forceKey, std::uint32_t* forceSlot,
                     std::uint32_t* forceSortedSlot, std::uint32_t* forceNodeStart, std::uint32_t* forceNodeEnd,
                     double* slotForce, std::uint64_t nodeCount, std::uint64_t pointCount, int elementType,
                     CachedAllocator& allocator) {
  const std::uint64_t slots = pointCount * slotsPerThread(elementType);
  GPU_CHECK(gpu::rt::memset(forceKey, 0, slots * sizeof(std::uint32_t)));
  GPU_CHECK(gpu::rt::memset(forceSlot, 0, slots * sizeof(std::uint32_t)));
  GPU_CHECK(gpu::rt::memset(forceSortedSlot, 0, slots * sizeof(std::uint32_t)));
  GPU_CHECK(gpu::rt::memset(forceNodeStart, 0, nodeCount * sizeof(std::uint32_t)));
  GPU_CHECK(gpu::rt::memset(forceNodeEnd, 0, nodeCount * sizeof(std::uint32_t)));
  kernelForcesKeyIndex(connectivity, forceKey, forceSlot, nodeCount, pointCount, elementType);
  if (slots == 0) return;
  thrust_sort::kernelSortKeyUint(forceKey, forceSlot, slots, allocator, nullptr);
  kernelForcesFindNodeStart(forceNodeStart, forceNodeEnd, forceKey, forceSlot, forceSortedSlot, slots);
  GPU_CHECK(gpu::rt::memset(slotForce, 0, 3 * slots * sizeof(double)));
}

}  // namespace element::iforces
