// Kernels of the coupling between the gas grid and the smoothed particles:
// the cells the particles cover are marked blocked (with a layer of partly
// blocked cells, or enclosed partly blocked cells closed), and every coupled
// particle on a free surface samples the gas pressure just outside it, takes
// the pressure force on its surface and hands the work of that force to the
// cell it sampled; the forces are then smoothed between neighbouring surface
// particles of one size.
#include <cmath>

#include "gpu/cfd_sph_kernels.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

namespace cfd {

namespace {

constexpr unsigned kEdge = 4;

KORVANE_HD inline std::int32_t cellLow(float x, float r, float min, float d) {
  const float q = floorf((x - r - min) / d);
  return q < 0.0f ? 0 : static_cast<std::int32_t>(q);
}
KORVANE_HD inline std::int32_t cellHigh(float x, float r, float min, float d, std::uint32_t n) {
  const float q = floorf((x + r - min) / d);
  const float top = static_cast<float>(n) - 1.0f;
  return static_cast<std::int32_t>(q > top ? top : q);
}

template <class K>
void runFlat(const K& k, std::uint64_t items, unsigned block, gpu::rt::Stream stream, const char* label, int line) {
  if (items == 0) return;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>((items + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(label, __FILE__, line);
}

// ---------------------------------------------------------------------------
// Marking, part 1: the cube of edge w around every coupled particle inside
// the box raises every cell it reaches to the flag 2 - T. A flag is never
// lowered: the cells the structure blocks stay blocked under particles (and
// all writers of a cell write the same value).
struct kernel_cfd_sph_mark_blocked_cells_part1 {
  CfdGridParams g;
  std::int32_t* block;
  const std::uint32_t* status;
  const std::uint32_t* coupling;
  const float* position;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t p = idx.globalX();
    if (p >= count || status[p] != 0 || coupling[p] != 1) return;
    const float* x = position + 4ull * p;
    for (int a = 0; a < 3; ++a)
      if (!(x[a] >= g.min[a] && x[a] <= g.max[a])) return;
    const float r = 0.5f * x[3];
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = cellLow(x[a], r, g.min[a], g.width[a]);
      hi[a] = cellHigh(x[a], r, g.min[a], g.width[a], g.cells[a]);
    }
    const std::int32_t flag = 2 - g.thick;
    for (std::int32_t k = lo[2]; k <= hi[2]; ++k)
      for (std::int32_t j = lo[1]; j <= hi[1]; ++j)
        for (std::int32_t i = lo[0]; i <= hi[0]; ++i) {
          std::int32_t& b = block[static_cast<std::uint64_t>(i) + g.cells[0] * (static_cast<std::uint64_t>(j) + g.cells[1] * static_cast<std::uint64_t>(k))];
          if (b < flag) b = flag;
        }
  }
};

// Marking, part 2, per cell with its six clamped face neighbours. Close
// (T = 1): a partly blocked cell whose neighbours are all blocked in part
// becomes blocked. Layer (other T): an open cell next to a blocked one
// becomes partly blocked. Neither write changes a neighbour's decision.
template <int Close>
struct kernel_cfd_sph_mark_blocked_cells_part2 {
  CfdGridParams g;
  std::int32_t* block;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t nx = g.cells[0], ny = g.cells[1], nz = g.cells[2];
    const std::uint32_t bx = (nx + kEdge - 1) / kEdge;
    const std::uint32_t t = idx.threadIdx.x;
    const std::uint32_t i = (idx.blockIdx.x % bx) * kEdge + (t & 3u);
    const std::uint32_t j = (idx.blockIdx.x / bx) * kEdge + ((t >> 2) & 3u);
    const std::uint32_t k = idx.blockIdx.y * kEdge + (t >> 4);
    if (i >= nx || j >= ny || k >= nz) return;
    const std::uint64_t c = i + static_cast<std::uint64_t>(nx) * (j + static_cast<std::uint64_t>(ny) * k);
    const std::uint64_t sx = 1, sy = nx, sz = static_cast<std::uint64_t>(nx) * ny;
    const std::uint64_t nb[6] = {i > 0 ? c - sx : c, i + 1 < nx ? c + sx : c, j > 0 ? c - sy : c,
                                 j + 1 < ny ? c + sy : c, k > 0 ? c - sz : c, k + 1 < nz ? c + sz : c};
    if constexpr (Close == 1) {
      if (block[c] != 1) return;
      for (std::uint64_t q : nb)
        if (block[q] == 0) return;
      block[c] = 2;
    } else {
      if (block[c] != 0) return;
      for (std::uint64_t q : nb)
        if (block[q] == 2) {
          block[c] = 1;
          return;
        }
    }
  }
};

// ---------------------------------------------------------------------------
// Pressure coupling per particle. First the work the last coupling force
// did on the particle over the step it moved with it, F . (v0 + v1)/2 dt
// (v0 its velocity when the force was formed, v1 now), which is exactly the
// kinetic energy that force gave the particle: the gas of the cell whose
// pressure made the force loses it. Then the new force: probes along the
// outward normal, the largest pressure found, the force on the particle's
// surface.
struct kernel_cfd_sph_coupling {
  CfdGridParams g;
  CfdSphArrays a;
  const std::int32_t* block;
  const float* pressure;
  float volume, lastStep;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t p = idx.globalX();
    if (p >= count) return;
    const std::uint32_t none = g.n + 1u;
    const float* v = a.velocity + 4ull * p;
    const std::uint32_t last = a.lastCell[p];
    a.values[p] = p;
    a.keys[p] = last < g.n ? last : none;
    float work = 0.0f;
    if (last < g.n) {
      const float* F = a.lastForce + 4ull * p;
      const float* v0 = a.lastVelocity + 4ull * p;
      double fv = 0.0;
      for (int c = 0; c < 3; ++c) fv += static_cast<double>(F[c]) * (0.5 * (static_cast<double>(v0[c]) + v[c]));
      work = static_cast<float>(-fv * lastStep / volume);
    }
    a.work[p] = work;
    a.lastCell[p] = none;
    float* f = a.force + 4ull * p;
    if (a.status[p] != 0 || a.coupling[p] != 1) {
      for (int c = 0; c < 4; ++c) f[c] = 0.0f;
      return;
    }
    const float* x = a.position + 4ull * p;
    const float* n = a.surface + 4ull * p;
    const float w = x[3], s = n[3];
    const float h = fminf(g.width[0], fminf(g.width[1], g.width[2]));
    float sum = 0.0f, pmax = -1e20f;
    std::uint32_t cell = 0, hits = 0;
    for (int probe = 0; probe < 5; ++probe) {
      const float dist = static_cast<float>(static_cast<double>(w) + 0.5 * probe * static_cast<double>(h));
      std::int64_t ic[3];
      bool inside = true;
      for (int c = 0; c < 3; ++c) {
        const float q = floorf((x[c] + n[c] * dist - g.min[c]) / g.width[c]);
        ic[c] = static_cast<std::int64_t>(q);
        // A particle against a wall of the grid whose normal leans into the
        // wall samples the gas beside it: the probe stays in the boundary
        // cell along that axis.
        const float o = floorf((x[c] - g.min[c]) / g.width[c]);
        if (o >= 0.0f && o < static_cast<float>(g.cells[c]))
          ic[c] = ic[c] < 0 ? 0 : (ic[c] >= static_cast<std::int64_t>(g.cells[c]) ? g.cells[c] - 1 : ic[c]);
        inside = inside && ic[c] >= 0 && ic[c] < static_cast<std::int64_t>(g.cells[c]);
      }
      if (!inside) continue;
      const std::uint32_t c = static_cast<std::uint32_t>(ic[0] + g.cells[0] * (ic[1] + g.cells[1] * ic[2]));
      const std::int32_t flag = block[c];
      if (flag == 2) continue;
      const float pc = pressure[c];
      sum += pc;
      ++hits;
      if (pc > pmax) pmax = pc, cell = c;
      if (flag == 0) break;
    }
    const float mean = sum / static_cast<float>(hits > 0 ? hits : 1u);
    if (s < 2.5f && mean != 0.0f) {
      const float area = fminf(1.5f, s) * w * w;
      a.lastCell[p] = cell;
      for (int c = 0; c < 3; ++c) f[c] = -n[c] * pmax * area;
      f[3] = pmax;
      a.scalar[p] = pmax;
    } else {
      for (int c = 0; c < 4; ++c) f[c] = 0.0f;
      a.scalar[p] = 0.0f;
    }
  }
};

// The work of the particles whose force came from a cell's pressure,
// summed in sorted (cell, particle) order, into the cell's energy buffer.
struct kernel_sum_key_value {
  const std::int32_t* start;
  const std::int32_t* end;
  const std::uint32_t* sortedValues;
  const float* work;
  float* energyBuffer;
  std::uint32_t cells;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t c = idx.globalX();
    if (c >= cells) return;
    const std::int32_t b = start[c], e = end[c];
    if (b == 0 && e == 0) return;
    double total = 0.0;
    for (std::int32_t i = b; i < e; ++i) total += work[sortedValues[i]];
    energyBuffer[c] += static_cast<float>(total);
  }
};

// Force smoothing between surface particles of one size on the coupling
// grid: pass 0 the weight sums, pass 1 the corrections.
template <int Pass>
struct kernel_cfd_sph_smooth_force {
  CfdGridParams g;  // the coupling grid
  CfdSphArrays a;
  const std::int32_t* start;
  const std::int32_t* end;
  const std::uint32_t* sortedValues;
  float reach, threshold, dt;
  std::uint32_t count;

  KORVANE_HD float normalSpeed(std::uint32_t q) const {
    const float* n = a.surface + 4ull * q;
    const float* v = a.velocity + 4ull * q;
    const float* f = a.force + 4ull * q;
    const float m = v[3];
    float u = 0.0f;
    for (int c = 0; c < 3; ++c) u += n[c] * (v[c] + (m != 0.0f ? f[c] * dt / m : 0.0f));
    return u;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t p = idx.globalX();
    if (p >= count) return;
    const float* x = a.position + 4ull * p;
    const float* np = a.surface + 4ull * p;
    if (a.status[p] != 0 || !(np[3] >= threshold)) return;
    for (int c = 0; c < 3; ++c)
      if (!(x[c] >= g.min[c] && x[c] <= g.max[c])) return;
    // Only a particle that takes the gas pressure is corrected: the gas of
    // its cell pays the work of the corrected force.
    if constexpr (Pass == 1) {
      if (!(a.lastCell[p] < a.gasCells)) return;
    }
    const float H = reach * x[3];
    std::int32_t lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      lo[c] = cellLow(x[c], H, g.min[c], g.width[c]);
      hi[c] = cellHigh(x[c], H, g.min[c], g.width[c], g.cells[c]);
    }
    float omega = 0.0f, corr[3] = {0.0f, 0.0f, 0.0f};
    const float* fp = a.force + 4ull * p;
    const float fpn = sqrtf(fp[0] * fp[0] + fp[1] * fp[1] + fp[2] * fp[2]);
    const float mp = a.velocity[4ull * p + 3];
    const float up = Pass == 1 ? normalSpeed(p) : 0.0f;
    const float op = Pass == 1 ? a.weight[p] : 0.0f;
    for (std::int32_t k = lo[2]; k <= hi[2]; ++k)
      for (std::int32_t j = lo[1]; j <= hi[1]; ++j)
        for (std::int32_t i = lo[0]; i <= hi[0]; ++i) {
          const std::uint32_t cell = static_cast<std::uint32_t>(i) + g.cells[0] * (static_cast<std::uint32_t>(j) + g.cells[1] * static_cast<std::uint32_t>(k));
          for (std::int32_t e = start[cell]; e < end[cell]; ++e) {
            const std::uint32_t q = sortedValues[e];
            if (q == p) continue;
            const float* xq = a.position + 4ull * q;
            const float* nq = a.surface + 4ull * q;
            const float nn = np[0] * nq[0] + np[1] * nq[1] + np[2] * nq[2];
            if (!(nn >= 0.0f) || xq[3] != x[3]) continue;
            // Neighbours without gas pressure (their surface against a
            // wall, a blocked cell or the body) do not hold the force back.
            if (!(a.lastCell[q] < a.gasCells)) continue;
            float d2 = 0.0f;
            bool near = true;
            for (int c = 0; c < 3; ++c) {
              const float d = x[c] - xq[c];
              near = near && fabsf(d) <= H;
              d2 += d * d;
            }
            if (!near) continue;
            const float r = sqrtf(d2) / H;
            if (!(r < 1.0f)) continue;
            const float beta = (1.0f - r * r) * (1.0f - r * r);
            if constexpr (Pass == 0) {
              omega += beta;
            } else {
              const float uq = normalSpeed(q);
              const float* fq = a.force + 4ull * q;
              const float fqn = sqrtf(fq[0] * fq[0] + fq[1] * fq[1] + fq[2] * fq[2]);
              const float oq = a.weight[q];
              if (uq > up && op != 0.0f && fpn != 0.0f) {
                const float share = fminf(1.0f, mp * (uq - up) / (fpn * dt)) * beta / op;
                for (int c = 0; c < 3; ++c) corr[c] -= fp[c] * share;
              } else if (uq < up && fqn != 0.0f && oq != 0.0f) {
                const float mq = a.velocity[4ull * q + 3];
                const float share = fqn * fminf(1.0f, mq * (up - uq) / (fqn * dt)) * beta / oq;
                for (int c = 0; c < 3; ++c) corr[c] -= np[c] * share;
              }
            }
          }
        }
    if constexpr (Pass == 0) {
      a.weight[p] = omega;
    } else {
      for (int c = 0; c < 3; ++c) a.correction[4ull * p + c] = corr[c];
      a.correction[4ull * p + 3] = 0.0f;
    }
  }
};

}  // namespace

void kernelCFDSPHMarkBlockedCellsPart1(const CfdGridParams& g, std::int32_t* block, const std::uint32_t* status,
                                       const std::uint32_t* coupling, const float* position, std::uint32_t count,
                                       gpu::rt::Stream stream) {
  runFlat(kernel_cfd_sph_mark_blocked_cells_part1{g, block, status, coupling, position, count}, count, 256, stream,
          "kernel_cfd_sph_mark_blocked_cells", __LINE__);
}

void kernelCFDSPHMarkBlockedCellsPart2(const CfdGridParams& g, std::int32_t* block, gpu::rt::Stream stream) {
  const std::uint32_t nx = g.cells[0], ny = g.cells[1], nz = g.cells[2];
  if (nx == 0 || ny == 0 || nz == 0) return;
  const unsigned bx = (nx + kEdge - 1) / kEdge, by = (ny + kEdge - 1) / kEdge, bz = (nz + kEdge - 1) / kEdge;
  const gpu::Dim grid{bx * by, bz}, threads{kEdge * kEdge * kEdge, 1};
  if (g.thick == 1)
    gpu::launch(kernel_cfd_sph_mark_blocked_cells_part2<1>{g, block}, grid, threads, stream);
  else
    gpu::launch(kernel_cfd_sph_mark_blocked_cells_part2<0>{g, block}, grid, threads, stream);
  __checkMsg("kernel_cfd_sph_mark_interior_cells", __FILE__, __LINE__);
}

void kernelCFDSPHCoupling(const CfdGridParams& g, const CfdSphArrays& a, const std::int32_t* block,
                          const float* pressure, float volume, float lastStep, std::uint32_t count,
                          gpu::rt::Stream stream) {
  runFlat(kernel_cfd_sph_coupling{g, a, block, pressure, volume, lastStep, count}, count, 256, stream,
          "kernel_cfd_sph_coupling", __LINE__);
}

void kernelCFDSPHSumKeyValue(const std::int32_t* start, const std::int32_t* end, const std::uint32_t* sortedValues,
                             const float* work, float* energyBuffer, std::uint32_t cells, gpu::rt::Stream stream) {
  runFlat(kernel_sum_key_value{start, end, sortedValues, work, energyBuffer, cells}, cells, 256, stream,
          "kernel_sum_key_value", __LINE__);
}

void kernelCFDSPHSmoothForce(int pass, const CfdGridParams& g, const CfdSphArrays& a, const std::int32_t* start,
                             const std::int32_t* end, const std::uint32_t* sortedValues, float reach,
                             float threshold, float dt, std::uint32_t count, gpu::rt::Stream stream) {
  if (pass == 0)
    runFlat(kernel_cfd_sph_smooth_force<0>{g, a, start, end, sortedValues, reach, threshold, dt, count}, count, 128,
            stream, "kernel_cfd_sph_smooth_force<0>", __LINE__);
  else
    runFlat(kernel_cfd_sph_smooth_force<1>{g, a, start, end, sortedValues, reach, threshold, dt, count}, count, 128,
            stream, "kernel_cfd_sph_smooth_force<1>", __LINE__);
}

}  // namespace cfd
