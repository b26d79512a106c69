// Kernels of the gas grid scheme: face reconstruction factors, the pressure
// gradient velocity update, the hand-over of gas out of newly blocked cells,
// compression with detonation and afterburn, donor-cell advection of mass,
// momentum, energy and the carried constants with the equation of state and
// the artificial viscosity, and the numerical diffusion between like cells.
#include <cmath>
#include <cstring>

#include "gpu/cfd_kernels.h"
#include "gpu/constant.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

namespace cfd {

KORVANE_CONSTANT(CfdGridParams, dp_params, 1);
KORVANE_CONSTANT(CfdGasParams, dp_gas_params, 1);

namespace {

constexpr unsigned kEdge = 4;  // block edge: 4 x 4 x 4 threads

KORVANE_HD inline float fmin_(float a, float b) { return a < b ? a : b; }
KORVANE_HD inline float fmax_(float a, float b) { return a > b ? a : b; }
KORVANE_HD inline float clampf(float v, float lo, float hi) { return fmin_(fmax_(v, lo), hi); }

// IEEE binary16 with rounding to nearest, ties to even.
KORVANE_HD inline std::uint16_t toHalf(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  std::uint32_t mant = x & 0x7fffffu;
  const int exp = static_cast<int>((x >> 23) & 0xffu);
  if (exp == 0xff) return static_cast<std::uint16_t>(sign | 0x7c00u | (mant ? 0x200u : 0u));
  int e = exp - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  if (e <= 0) {
    if (e < -10) return static_cast<std::uint16_t>(sign);
    mant |= 0x800000u;
    const int shift = 14 - e;
    std::uint32_t h = mant >> shift;
    const std::uint32_t rest = mant & ((1u << shift) - 1u), half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u))) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  std::uint32_t h = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
  const std::uint32_t rest = mant & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

KORVANE_HD inline float fromHalf(std::uint16_t h) {
  const std::uint32_t sign = (static_cast<std::uint32_t>(h) & 0x8000u) << 16;
  std::uint32_t exp = (h >> 10) & 0x1fu, mant = h & 0x3ffu, x;
  if (exp == 0) {
    if (mant == 0) {
      x = sign;
    } else {
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400u) == 0);
      x = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3ffu) << 13);
    }
  } else if (exp == 31) {
    x = sign | 0x7f800000u | (mant << 13);
  } else {
    x = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

// The cell of a thread of a 4 x 4 x 4 block; false outside the grid.
struct Cell {
  std::uint32_t i[3];
  std::uint32_t c;
};
KORVANE_HD inline bool cellOf(const gpu::Index& idx, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, Cell& out) {
  const std::uint32_t bx = (nx + kEdge - 1) / kEdge;
  const std::uint32_t t = idx.threadIdx.x;
  out.i[0] = (idx.blockIdx.x % bx) * kEdge + (t & 3u);
  out.i[1] = (idx.blockIdx.x / bx) * kEdge + ((t >> 2) & 3u);
  out.i[2] = idx.blockIdx.y * kEdge + (t >> 4);
  if (out.i[0] >= nx || out.i[1] >= ny || out.i[2] >= nz) return false;
  out.c = out.i[0] + nx * (out.i[1] + ny * out.i[2]);
  return true;
}

// Neighbour index along axis a (0 x, 1 y, 2 z) on side d (-1, +1), clamped.
KORVANE_HD inline std::uint32_t neighbour(const Cell& cell, const std::uint32_t* n, int a, int d) {
  const std::uint32_t stride = a == 0 ? 1u : (a == 1 ? n[0] : n[0] * n[1]);
  if (d < 0) return cell.i[a] == 0 ? cell.c : cell.c - stride;
  return cell.i[a] + 1 >= n[a] ? cell.c : cell.c + stride;
}

template <class K>
void runCells(const K& k, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, gpu::rt::Stream stream,
              const char* label, int line) {
  if (nx == 0 || ny == 0 || nz == 0) return;
  const unsigned bx = (nx + kEdge - 1) / kEdge, by = (ny + kEdge - 1) / kEdge, bz = (nz + kEdge - 1) / kEdge;
  gpu::launch(k, gpu::Dim{bx * by, bz}, gpu::Dim{kEdge * kEdge * kEdge, 1}, stream);
  __checkMsg(label, __FILE__, line);
}

template <class K>
void runFlat(const K& k, std::uint64_t items, unsigned block, gpu::rt::Stream stream, const char* label, int line) {
  if (items == 0) return;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>((items + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(label, __FILE__, line);
}

// The gas velocity cap (when set) and the NaN guard of a new velocity.
KORVANE_HD inline void capVelocity(float* u, float cap) {
  float sp = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (cap > 0.0f) {
    if (sp != sp) {
      u[0] = u[1] = u[2] = 0.0f;
    } else if (sp > cap) {
      const float f = cap / sp;
      for (int k = 0; k < 3; ++k) u[k] *= f;
    }
    sp = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  }
  if (sp != sp) u[0] = u[1] = u[2] = 0.0f;
}

// Heat per unit volume of a velocity change from v to u under the pressure
// force f (per unit volume) over dt: the work f . (v + u) / 2 dt the force
// does less the kinetic energy the motion took, rho (u - v) . (v + u) / 2.
KORVANE_HD inline double heatOf(const float* v, const float* u, const float* f, float rho, float dt) {
  double h = 0.0;
  for (int k = 0; k < 3; ++k)
    h += 0.5 * (static_cast<double>(v[k]) + u[k]) *
         (static_cast<double>(f[k]) * dt - static_cast<double>(rho) * (static_cast<double>(u[k]) - v[k]));
  return h;
}

KORVANE_HD inline float speedOf(const float* v, std::uint32_t c) {
  const float* p = v + 4ull * c;
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// Velocity divergence of a cell from its clamped neighbours; a wall face
// mirrors the velocity of the cell next to it, an axis of one cell adds
// nothing.
KORVANE_HD inline float divergenceOf(const Cell& cell, const std::uint32_t* n, const float* vel,
                                     const CfdGridParams& g) {
  float div = 0.0f;
  for (int ax = 0; ax < 3; ++ax) {
    if (n[ax] == 1) continue;
    const std::uint32_t L = neighbour(cell, n, ax, -1), R = neighbour(cell, n, ax, 1);
    const float vL = vel[4ull * L + static_cast<unsigned>(ax)], vR = vel[4ull * R + static_cast<unsigned>(ax)];
    const float d = g.width[ax];
    if (cell.i[ax] == 0 && g.bc[ax] == 1)
      div += (vL + vR) / (2.0f * d);
    else if (cell.i[ax] + 1 == n[ax] && g.bc[3 + ax] == 1)
      div += (vL + vR) / (-2.0f * d);
    else
      div += (vR - vL) / (2.0f * d);
  }
  return div;
}

// ---------------------------------------------------------------------------
struct kernel_cfd_key_index {
  std::uint32_t* keys;
  std::uint32_t* values;
  CfdGridParams g;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, g.cells[0], g.cells[1], g.cells[2], cell)) return;
    for (int s = 0; s < 6; ++s) {
      const std::uint64_t slot = cell.c + static_cast<std::uint64_t>(s) * g.n;
      values[slot] = static_cast<std::uint32_t>(slot);
      keys[slot] = neighbour(cell, g.cells, s / 2, (s & 1) ? 1 : -1);
    }
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_flux_sf {
  CfdArrays a;
  std::uint32_t n[3];
  int scheme;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    float f[18];
    for (float& v : f) v = 1.0f;
    if (a.block[c] != 2) {
      const float rho = a.density[c], E = a.energy[c], s = speedOf(a.velocity, c);
      for (int ax = 0; ax < 3; ++ax) {
        const std::uint32_t L = neighbour(cell, n, ax, -1), R = neighbour(cell, n, ax, 1);
        const int lo = 2 * ax, hi = 2 * ax + 1;
        const bool bl = a.block[L] == 2, br = a.block[R] == 2;
        if (scheme == 3) {
          if (bl) f[lo] = f[6 + lo] = f[12 + lo] = 0.0f;
          if (br) f[hi] = f[6 + hi] = f[12 + hi] = 0.0f;
          continue;
        }
        const float rL = a.density[L], rR = a.density[R];
        const float sL = speedOf(a.velocity, L), sR = speedOf(a.velocity, R);
        const float eL = a.energy[L], eR = a.energy[R];
        const float rmin = fmin_(rho, fmin_(rL, rR)), rmax = fmax_(rho, fmax_(rL, rR));
        const float smin = fmin_(s, fmin_(sL, sR)), smax = fmax_(s, fmax_(sL, sR));
        const float emin = fmin_(E, fmin_(eL, eR)), emax = fmax_(E, fmax_(eL, eR));
        const float dr = (rR - rL) * 0.25f, ds = (sR - sL) * 0.8f * 0.25f, de = (eR - eL) * 0.8f * 0.25f;
        for (int side = 0; side < 2; ++side) {
          const int k = side == 0 ? lo : hi;
          const float sg = side == 0 ? -1.0f : 1.0f;
          if (side == 0 ? bl : br) {
            f[k] = f[6 + k] = f[12 + k] = 0.0f;
            continue;
          }
          if (rho > 0.0f) f[k] = clampf(clampf(rho + sg * dr, rmin, rmax) / rho, 0.5f, 2.0f);
          if (scheme > 1 && s > 0.0f) f[6 + k] = clampf(clampf(s + sg * ds, smin, smax) / s, 0.5f, 2.0f);
          if (scheme > 1 && de != 0.0f)
            f[12 + k] = E == 0.0f ? 2.0f : clampf(clampf(E + sg * de, emin, emax) / E, 0.5f, 2.0f);
        }
      }
    }
    for (int k = 0; k < 18; ++k) a.faceFactor[static_cast<std::uint64_t>(k) * N + c] = toHalf(f[k]);
    // The divergence of the velocities the step starts from: the
    // compression work of the step is taken over the mean of the old and
    // the new velocities, the ones the pressure forces work along.
    a.divergence[c] = divergenceOf(cell, n, a.velocity, dp_params[0]);
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_velocity_update {
  CfdArrays a;
  std::uint32_t n[3];
  float dt, pAmb;
  int scheme;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const CfdGridParams& g = dp_params[0];
    const CfdGasParams& gas = dp_gas_params[0];
    const std::uint32_t c = cell.c;
    float* v = a.velocity + 4ull * c;
    if (a.block[c] >= 2) {
      const double s2 = static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                        static_cast<double>(v[2]) * v[2];
      a.energy[c] = static_cast<float>(a.energy[c] + 0.5 * a.density[c] * s2);
      v[0] = v[1] = v[2] = v[3] = 0.0f;
      a.boundary[c] = 0.0f;
      return;
    }
    const float omega = a.ohm[c];
    if (omega == 0.0f) {
      v[0] = v[1] = v[2] = v[3] = 0.0f;
      a.boundary[c] = 0.0f;
      return;
    }
    const float rho = a.density[c], E = a.energy[c], eta = a.eta[c];
    const float w1 = omega * (omega + 1.0f) * E;
    const float sound = rho > 0.0f && w1 > 0.0f ? std::sqrt(w1 / rho) : 0.0f;
    const float Z = w1 > 0.0f && rho > 0.0f ? std::sqrt(w1 * rho) : 0.0f;
    const float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float gfac = s > 0.01f * sound ? 1.0f - std::exp(-0.5f * sound / s) : 1.0f;
    const float rhoF = 0.1f * gas.ambientDensity / 1.3f;
    const float Ic = a.impermeability[c];
    float out[3] = {v[0], v[1], v[2]};
    float plain[3] = {v[0], v[1], v[2]};  // the same with a weight of at most 1
    float force[3] = {0.0f, 0.0f, 0.0f};  // pressure force per unit volume
    // Outward pressure of each face of the grid's box the cell lies on that
    // is not a wall (0 otherwise), low and high face per axis.
    float side[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool open[6] = {false, false, false, false, false, false};
    for (int ax = 0; ax < 3; ++ax) {
      const std::uint32_t L = neighbour(cell, n, ax, -1), R = neighbour(cell, n, ax, 1);
      const float va = v[ax];
      double kd = 1.0;
      if (sound > 0.0f) kd = 1.0 - (2.0 / 3.0) * fmin_(1.0f, std::fabs(va) / sound);
      const float k = static_cast<float>(kd);
      const int lowCode = g.bc[ax], highCode = g.bc[3 + ax];
      const bool atLow = cell.i[ax] == 0, atHigh = cell.i[ax] + 1 == n[ax];
      float pgL = 0.0f, pgR = 0.0f;
      if (atLow && lowCode == 0) pgL = pAmb - Z * k * va;
      if (atHigh && highCode == 0) pgR = pAmb + Z * k * va;
      const float IL = a.impermeability[L], IR = a.impermeability[R];
      float PL, PR;
      if (atLow && lowCode == 2)
        PL = pAmb;
      else
        PL = ((atLow && lowCode == 0) ? pgL : a.pressure[L]) / (1.0f - IL);
      if (atHigh && highCode == 2)
        PR = pAmb;
      else
        PR = ((atHigh && highCode == 0) ? pgR : a.pressure[R]) / (1.0f - IR);
      const float d = g.width[ax];
      force[ax] = 0.5f * (PL - PR) / d;
      if (atLow && lowCode != 1) open[2 * ax] = true, side[2 * ax] = PL;
      if (atHigh && highCode != 1) open[2 * ax + 1] = true, side[2 * ax + 1] = PR;
      if (a.block[L] == 2 || a.block[R] == 2) {
        out[ax] = plain[ax] = 0.0f;
        continue;
      }
      const float rhoA = fmax_(rho, fmax_(0.2f * (a.density[L] + a.density[R]), rhoF));
      float alpha = 0.5f * (PL - PR) / (rhoA * d);
      float wgt = 1.0f;
      if (static_cast<double>(s) > 0.1 * static_cast<double>(sound)) {
        if (scheme == 1) {
          wgt = (eta > 0.01f && eta < 0.999f && rho > 10.0f * gas.ambientDensity &&
                 rho < 0.5f * gas.explosive[0])
                    ? 0.85f + 0.35f * std::fabs(va) / s
                    : 1.0f;
        } else {
          wgt = (1.0f - gfac) * (0.95f + 0.05f * std::fabs(va) / s) + gfac;
        }
      }
      float alphaPlain = alpha;
      if (va * alpha > 0.0f) {
        const float through = 1.0f - 0.5f * fmax_(IL, fmax_(IR, Ic));
        alphaPlain = fmin_(wgt, 1.0f) * alpha * through;
        alpha = wgt * alpha * through;
      }
      float vn = va + dt * alpha, vp = va + dt * alphaPlain;
      if (atLow && lowCode == 0 && vn > 0.0f) vn = static_cast<float>(0.99 * vn);
      if (atHigh && highCode == 0 && vn < 0.0f) vn = static_cast<float>(0.99 * vn);
      if (atLow && lowCode == 0 && vp > 0.0f) vp = static_cast<float>(0.99 * vp);
      if (atHigh && highCode == 0 && vp < 0.0f) vp = static_cast<float>(0.99 * vp);
      out[ax] = vn;
      plain[ax] = vp;
    }
    capVelocity(out, gas.velocityCap);
    capVelocity(plain, gas.velocityCap);
    // The pressure forces do the work force . (v + v') / 2 dt on the cell,
    // which the compression work of the step takes from the cells' internal
    // energies. What the cell's motion did not take of it (the acceleration
    // density, the damping weight, the impermeability, the walls of blocked
    // cells, the caps) is its heat. A weight above 1 speeds the motion beyond
    // the forces and takes the difference from the heat: no further than the
    // cell's internal energy pays, the velocity going back towards the one
    // of weight 1 where it does not.
    double heat = heatOf(v, out, force, rho, dt);
    if (!(E + heat >= 0.0)) {
      const double base = heatOf(v, plain, force, rho, dt);
      double lambda = 0.0;
      if (E + base > 0.0) {
        // heat(l) = base + b l - q l^2 along u = plain + l (out - plain).
        double b = 0.0, q = 0.0;
        for (int k = 0; k < 3; ++k) {
          const double dk = static_cast<double>(out[k]) - plain[k];
          b += 0.5 * dk * (static_cast<double>(force[k]) * dt - 2.0 * static_cast<double>(rho) * plain[k]);
          q += 0.5 * static_cast<double>(rho) * dk * dk;
        }
        if (q > 0.0) lambda = fmin_(1.0f, static_cast<float>((b + std::sqrt(b * b + 4.0 * q * (E + base))) / (2.0 * q)));
      }
      for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(plain[k] + lambda * (static_cast<double>(out[k]) - plain[k]));
      heat = heatOf(v, out, force, rho, dt);
    }
    if (heat == heat) a.energy[c] = static_cast<float>(fmax_(0.0f, static_cast<float>(E + heat)));
    // Work of the gas against the pressure outside an open face of the box,
    // the mean of the outer and the cell's pressure along the face's mean
    // outward velocity: the part of the compression work of the boundary
    // cell that no pressure force inside the grid gives back. The advection
    // adds what the gas carries through the face.
    double work = 0.0;
    for (int ax = 0; ax < 3; ++ax) {
      const double area = static_cast<double>(g.width[(ax + 1) % 3]) * g.width[(ax + 2) % 3];
      const double mean = 0.5 * (static_cast<double>(v[ax]) + out[ax]);
      for (int hs = 0; hs < 2; ++hs)
        if (open[2 * ax + hs])
          work += 0.5 * (static_cast<double>(side[2 * ax + hs]) + a.pressure[c]) * (hs ? mean : -mean) * area * dt;
    }
    v[0] = out[0], v[1] = out[1], v[2] = out[2], v[3] = 0.0f;
    a.boundary[c] = work == work ? static_cast<float>(work) : 0.0f;
  }
};

// ---------------------------------------------------------------------------
// Gas of a cell the geometry update has just blocked goes to its neighbours.
struct kernel_cfd_block_flux {
  CfdArrays a;
  std::uint32_t n[3];
  float energyFactor;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    if (a.block[c] != 2 || !(a.energy[c] > 0.0f)) return;
    const CfdGasParams& gas = dp_gas_params[0];
    const float rhoE = static_cast<float>((static_cast<double>(gas.ambientDensity) / 1.2) * 1e-5);
    std::uint32_t nb[6];
    int open = 0, freeCells = 0;
    for (int s = 0; s < 6; ++s) {
      nb[s] = neighbour(cell, n, s / 2, (s & 1) ? 1 : -1);
      const std::int32_t b = nb[s] == c ? 2 : a.block[nb[s]];
      if (b != 2) ++open;
      if (b == 0) ++freeCells;
    }
    const float rho = a.density[c], E = a.energy[c];
    if (open == 0) {
      a.pressure[c] = 0.0f;
      a.energy[c] = 0.0f;
      a.energyBuffer[c] += E;
      a.massBuffer[c] = static_cast<float>(a.massBuffer[c] + (static_cast<double>(rho) - rhoE));
      a.density[c] = rhoE;
      return;
    }
    // Equal shares to the free neighbours, or to the partly blocked ones
    // when none is free (whatever the boundary codes of the grid).
    const int m = freeCells > 0 ? freeCells : open;
    const float rs = (rho + a.massBuffer[c]) / static_cast<float>(m);
    const float es = (E + a.energyBuffer[c]) / static_cast<float>(m) * energyFactor;
    for (int s = 0; s < 6; ++s) {
      const std::int32_t b = nb[s] == c ? 2 : a.block[nb[s]];
      if (freeCells > 0 ? b == 0 : b != 2) {
        a.massShare[c + static_cast<std::uint64_t>(s) * N] = rs;
        a.energyShare[c + static_cast<std::uint64_t>(s) * N] = es;
      }
    }
    a.pressure[c] = 0.0f;
    a.energy[c] = 0.0f;
    a.massBuffer[c] = 0.0f;
    a.energyBuffer[c] = 0.0f;
    a.density[c] = rhoE;
  }
};

struct kernel_cfd_block_flux_sum_buffer {
  CfdArrays a;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t c = idx.globalX();
    if (c >= n) return;
    float m = 0.0f, e = 0.0f;
    for (int k = 0; k < 6; ++k) {
      const std::uint32_t slot = a.faceKey[6ull * c + static_cast<unsigned>(k)];
      m += a.massShare[slot];
      e += a.energyShare[slot];
    }
    a.massBuffer[c] += m;
    a.energyBuffer[c] += e;
  }
};

struct kernel_cfd_block_flux_empty_buffer {
  CfdArrays a;
  std::uint32_t n[3];
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    if (a.block[c] == 2) return;
    const float rho = a.density[c], mb = a.massBuffer[c];
    const float P1 = a.prop[c], P3 = a.prop[2ull * N + c];
    double f = 1.0;
    if (P3 > 0.0f && P1 > 0.0f && mb > 0.0f) {
      const double room = static_cast<double>(P1) - rho;
      f = (room > 0.0 ? room : 0.0) / mb;
      if (f > 1.0) f = 1.0;
    }
    const float dm = static_cast<float>(mb * f);
    float heat = 0.0f;
    if (dm > 0.0f) {
      const float r = rho / (rho + dm);
      float* v = a.velocity + 4ull * c;
      // The absorbed gas at rest takes up its share of the momentum; the
      // kinetic energy the motion loses so is heat of the cell.
      heat = 0.5f * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * rho * (1.0f - r);
      for (int k = 0; k < 4; ++k) v[k] *= r;
    }
    a.density[c] = rho + dm;
    const float de = static_cast<float>(a.energyBuffer[c] * f);
    a.energy[c] += de + heat;
    a.energyBuffer[c] -= de;
    a.massBuffer[c] -= dm;
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_density_energy_update {
  CfdArrays a;
  std::uint32_t n[3];
  float dt, time;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const CfdGridParams& g = dp_params[0];
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    const float V = g.width[0] * g.width[1] * g.width[2];
    const float div = divergenceOf(cell, n, a.velocity, g);
    // The work of the pressure the forces of the step came from, along the
    // mean of the velocities before and after them.
    const float divMean = 0.5f * (a.divergence[c] + div);
    const float rho = a.density[c], eta = a.eta[c], p = a.pressure[c];
    float E = a.energy[c];
    const float td = a.detonationTime[c];
    float released = 0.0f;
    if (td > 0.0f && td < time && eta > 0.0f) {
      const float dE = a.energyOffset[c] * rho * eta;
      E += dE;
      released = dE * V;
      a.detonationTime[c] = -1.0f;
      a.energyOffset[c] = 0.0f;
    }
    float* P = a.prop;
    const float P7 = P[6ull * N + c], P8 = P[7ull * N + c], P9 = P[8ull * N + c], P10 = P[9ull * N + c];
    const float P11 = P[10ull * N + c];
    if (P7 > 0.0f && P8 > 0.0f && static_cast<double>(eta) > 1e-6 && td < time) {
      float dq = 0.0f, dl = 0.0f;
      if (P9 == 0.0f && P10 == 0.0f) {
        const float r = 1.0f - std::exp(-dt / P8);
        dq = P7 * r;
        dl = P11 * r;
      } else if (p > 0.0f && P11 < 1.0f) {
        dl = fmin_(P8 * std::pow(1.0f - P11, P9) * std::pow(p, P10) * dt, 1.0f - P11);
        dq = P7 * dl / (1.0f - P11);
      }
      P[6ull * N + c] = P7 - dq;
      P[10ull * N + c] = P11 + dl;
      E += rho * eta * dq;
      released += V * rho * eta * dq;
    }
    const double work = static_cast<double>(p) * divMean * dt;
    a.divergence[c] = div;
    a.energyContent[c] = static_cast<float>((static_cast<double>(E) - work) * V);
    a.energy[c] = fmax_(0.0f, static_cast<float>(E * std::exp(-div * dt) - work));
    a.otherEnergy[c] = rho * (1.0f - eta) * V;  // air mass
    a.otherDensity[c] = rho * eta * V;          // products mass
    a.released[c] = released;
    a.divergenceAbs[c] = std::fabs(div);
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_mass_weight {
  CfdArrays a;
  std::uint32_t n[3];
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    const float ma = a.otherEnergy[c], mp = a.otherDensity[c], M = ma + mp;
    const float* v = a.velocity + 4ull * c;
    a.ohmContent[c] = a.ohm[c] * M;
    a.offsetContent[c] = a.energyOffset[c] * mp;
    float* mom = a.momentum + 4ull * c;
    mom[0] = v[0] * M, mom[1] = v[1] * M, mom[2] = v[2] * M, mom[3] = 0.0f;
    a.kineticContent[c] = 0.5f * M * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int p = 0; p < 11; ++p) a.propContent[p * static_cast<std::uint64_t>(N) + c] = mp * a.prop[p * static_cast<std::uint64_t>(N) + c];
    a.propContent[11ull * N + c] = ma * a.prop[11ull * N + c];
    a.propContent[12ull * N + c] = M * a.prop[12ull * N + c];
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_advection_step1 {
  CfdArrays a;
  std::uint32_t n[3];
  float dt;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const CfdGridParams& g = dp_params[0];
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    float ma = a.otherEnergy[c], mp = a.otherDensity[c];
    double prop12 = a.propContent[11ull * N + c];
    float pc[13];
    for (int p = 0; p < 13; ++p) pc[p] = a.propContent[p * static_cast<std::uint64_t>(N) + c];
    float mom[3] = {a.momentum[4ull * c], a.momentum[4ull * c + 1], a.momentum[4ull * c + 2]};
    float kin = a.kineticContent[c], off = a.offsetContent[c], ohmc = a.ohmContent[c], en = a.energyContent[c];
    // Energy that leaves the grid: the work against the outer pressure from
    // the velocity update, then the internal and kinetic contents carried
    // through the faces of the box.
    double out = a.boundary[c];
    for (int s = 0; s < 6; ++s) {
      const int ax = s / 2;
      const bool high = (s & 1) != 0;
      const std::uint32_t nb = neighbour(cell, n, ax, high ? 1 : -1);
      const float vc = a.velocity[4ull * c + static_cast<unsigned>(ax)], vn = a.velocity[4ull * nb + static_cast<unsigned>(ax)];
      float u = high ? (vn + vc) / 2.0f : -(vn + vc) / 2.0f;
      const bool edge = high ? cell.i[ax] + 1 == n[ax] : cell.i[ax] == 0;
      if (edge && g.bc[high ? 3 + ax : ax] == 1) u = 0.0f;
      // Donor and the factors of its side that faces the other cell.
      std::uint32_t d;
      int side;
      if (u > 0.0f) {
        d = c;
        side = s;
      } else {
        d = nb;
        side = high ? s - 1 : s + 1;
      }
      const float rf = fromHalf(a.faceFactor[static_cast<std::uint64_t>(side) * N + d]);
      const float sf = fromHalf(a.faceFactor[static_cast<std::uint64_t>(6 + side) * N + d]);
      const float ef = fromHalf(a.faceFactor[static_cast<std::uint64_t>(12 + side) * N + d]);
      const float A = g.width[(ax + 1) % 3] * g.width[(ax + 2) % 3];
      const float F = A * u * rf * dt;
      const float m = a.density[d] * F;
      const float etad = a.eta[d];
      ma -= (1.0f - etad) * m;
      mp -= etad * m;
      for (int p = 0; p < 11; ++p) pc[p] -= etad * m * a.prop[p * static_cast<std::uint64_t>(N) + d];
      prop12 -= static_cast<double>(1.0f - etad) * m * a.prop[11ull * N + d];
      pc[12] -= m * a.prop[12ull * N + d];
      const float* vd = a.velocity + 4ull * d;
      for (int k = 0; k < 3; ++k) mom[k] -= m * sf * vd[k];
      const float dk = 0.5f * m * sf * sf * (vd[0] * vd[0] + vd[1] * vd[1] + vd[2] * vd[2]);
      const float de = a.energy[d] * F * ef;
      kin -= dk;
      off -= etad * m * a.energyOffset[d];
      ohmc -= m * a.ohm[d];
      en -= de;
      if (edge) out += static_cast<double>(dk) + de;
    }
    a.otherEnergy[c] = ma;
    a.otherDensity[c] = mp;
    for (int p = 0; p < 13; ++p) a.propContent[p * static_cast<std::uint64_t>(N) + c] = pc[p];
    a.propContent[11ull * N + c] = static_cast<float>(prop12);
    a.momentum[4ull * c] = mom[0], a.momentum[4ull * c + 1] = mom[1], a.momentum[4ull * c + 2] = mom[2];
    a.kineticContent[c] = kin;
    a.offsetContent[c] = off;
    a.ohmContent[c] = ohmc;
    a.energyContent[c] = en;
    a.boundary[c] = static_cast<float>(out);
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_advection_step2 {
  CfdArrays a;
  std::uint32_t n[3];
  float dt;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const CfdGridParams& g = dp_params[0];
    const CfdGasParams& gas = dp_gas_params[0];
    const std::uint32_t c = cell.c, N = n[0] * n[1] * n[2];
    const float V = g.width[0] * g.width[1] * g.width[2];
    const float h = fmin_(g.width[0], fmin_(g.width[1], g.width[2]));
    const float ma = a.otherEnergy[c], mp = a.otherDensity[c], M = ma + mp;
    float rho = M / V;
    float E = fmax_(0.0f, a.energyContent[c] / V);
    float P[13];
    float omega = 0.0f, eta = 0.0f, eoff = 0.0f, p = 0.0f, c2 = 0.0f;
    for (float& x : P) x = 0.0f;
    const float td = a.detonationTime[c];
    if (M > 0.0f) {
      omega = a.ohmContent[c] / M;
      eta = mp / M;
      if (eta > 0.0f) {
        eoff = a.offsetContent[c] / mp;
        for (int k = 0; k < 11; ++k) P[k] = a.propContent[k * static_cast<std::uint64_t>(N) + c] / mp;
      }
      if (eta < 1.0f) P[11] = a.propContent[11ull * N + c] / ma;
      P[12] = a.propContent[12ull * N + c] / M;
      float* v = a.velocity + 4ull * c;
      if (omega == 0.0f) {
        rho = static_cast<float>((static_cast<double>(gas.ambientDensity) / 1.2) * 1e-5);
        E = 0.0f;
        v[0] = v[1] = v[2] = v[3] = 0.0f;
      }
      const float Vrel = P[0] != 0.0f ? P[0] / rho : 100000.0f;
      const float cov = 1.0f / fmax_(0.5f, 1.0f - (1.0f - eta) * rho * P[11]);
      const float rhoC = fmax_(rho, gas.ambientDensity / 1.2f);
      const float A = P[2], B = P[3], R1 = P[4], R2 = P[5];
      if (static_cast<double>(eta) > 1e-6 && td < 0.0f && Vrel < 1000.0f) {
        const float X1 = std::exp(-R1 * Vrel), X2 = std::exp(-R2 * Vrel);
        const float ta = A * (1.0f - omega / (R1 * Vrel)) * X1;
        const float tb = B * (1.0f - omega / (R2 * Vrel)) * X2;
        p = static_cast<float>(static_cast<double>(omega * cov * E) + static_cast<double>(eta * (ta + tb)));
        const float ja = A * (R1 - omega / Vrel - omega / (R1 * Vrel * Vrel)) * X1;
        const float jb = B * (R2 - omega / Vrel - omega / (R2 * Vrel * Vrel)) * X2;
        c2 = (omega * (omega + 1.0f) * E + eta * fmax_(0.0f, ja + jb)) / rhoC;
      } else {
        p = omega * cov * E;
        c2 = omega * (omega + 1.0f) * E / rhoC;
        if (td > 0.0f && static_cast<double>(eta) > 1e-6 && 0.99 * rho > static_cast<double>(P[0]))
          p = static_cast<float>(p + (0.99 * rho / P[0] - 1.0) * eta * P[1]);
        const float cap = 10.0f * gas.velocityCap;
        if (cap > 0.0f && std::sqrt(c2) > cap) {
          const float old = c2;
          c2 = cap * cap;
          omega = omega * c2 / old;
        }
      }
      const float div = a.divergence[c];
      const float cs = std::sqrt(fmax_(c2, 0.0f));
      float q = -div * rho * h * (1.2f * h * fmax_(-div, 0.0f) + 0.08f * cs);
      const float C = static_cast<float>(2.0 * cs * dt / h);
      if (C < 1.0f) q = static_cast<float>(q * (0.5 + 0.5 * C));
      if (gas.viscosity > 0.0f) q = q - div * rho * (1.0f - C) * gas.viscosity / gas.ambientDensity;
      p = p + q;
      if (td > 0.0f && Vrel < 2.0f) {
        a.stepFactor[c] = 0.2f;
        c2 = gas.explosive[7] * gas.explosive[7];
      }
    }
    const float rhoL = static_cast<float>((static_cast<double>(gas.ambientDensity) / 1.2) * 1e-4);
    if (omega < 0.01f && static_cast<double>(rho) > static_cast<double>(rhoL)) omega = 0.4f;
    a.ohm[c] = omega;
    a.energyOffset[c] = eoff;
    a.eta[c] = eta;
    a.energy[c] = E;
    a.density[c] = rho;
    a.pressure[c] = p;
    a.soundSpeed2[c] = c2;
    for (int k = 0; k < 13; ++k) a.prop[k * static_cast<std::uint64_t>(N) + c] = P[k];
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_advection_step3 {
  CfdArrays a;
  std::uint32_t n[3];
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const CfdGridParams& g = dp_params[0];
    const CfdGasParams& gas = dp_gas_params[0];
    const std::uint32_t c = cell.c;
    const float V = g.width[0] * g.width[1] * g.width[2];
    const float rho = a.density[c];
    float v[3] = {0.0f, 0.0f, 0.0f};
    if (rho > 0.0f)
      for (int k = 0; k < 3; ++k) v[k] = a.momentum[4ull * c + static_cast<unsigned>(k)] / (rho * V);
    float s2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float vc = gas.velocityCap;
    if (vc > 0.0f && std::sqrt(s2) > vc) {
      const float f = vc / std::sqrt(s2);
      for (float& x : v) x *= f;
      s2 = vc * vc;
    }
    float E = a.energy[c];
    const double rhoL = (static_cast<double>(gas.ambientDensity) / 1.2) * 1e-4;
    if (static_cast<double>(rho) <= rhoL) {
      v[0] = v[1] = v[2] = 0.0f;
      E = 0.0f;
    }
    const float K = 0.5f * rho * V * s2;
    E = fmax_(0.0f, (a.kineticContent[c] - K) / V + E);
    float* out = a.velocity + 4ull * c;
    out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = 0.0f;
    a.energy[c] = E;
    a.speed2[c] = s2;
    a.internalEnergy[c] = V * E;
    a.kineticEnergy[c] = K;
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_diffusion {
  CfdArrays a;
  std::uint32_t n[3];
  float D, time;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    Cell cell;
    if (!cellOf(idx, n[0], n[1], n[2], cell)) return;
    const std::uint32_t c = cell.c;
    const float rho = a.density[c], E = a.energy[c];
    const std::int32_t bc = a.block[c];
    if (bc == 2) {
      a.otherDensity[c] = rho;
      a.otherEnergy[c] = E;
      return;
    }
    const float eta = a.eta[c], I = a.impermeability[c], td = a.detonationTime[c];
    const bool unreacted = eta != 0.0f && td >= time;
    float r = rho, e = E;
    for (int s = 0; s < 6; ++s) {
      const std::uint32_t nb = neighbour(cell, n, s / 2, (s & 1) ? 1 : -1);
      const std::int32_t bn = a.block[nb];
      if (bn == 2 || a.impermeability[nb] != I) continue;
      const float en = a.eta[nb];
      if (!(std::fabs(eta - en) < 0.2f)) continue;
      if (unreacted) continue;
      if (!(a.detonationTime[nb] < time || en == 0.0f)) continue;
      const float Dp = ((bc == 1 && bn == 0) || (bc == 0 && bn == 1)) ? fmin_(0.05f, 100.0f * D) : D;
      r -= Dp * (rho - a.density[nb]);
      e -= Dp * (E - a.energy[nb]);
    }
    // The velocity stays: the kinetic energy the cell's mass change brings
    // or takes is balanced in its internal energy.
    const float* v = a.velocity + 4ull * c;
    e -= 0.5f * (r - rho) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    a.otherDensity[c] = r;
    a.otherEnergy[c] = fmax_(0.0f, e);
  }
};

// ---------------------------------------------------------------------------
struct kernel_cfd_partial_sum {
  const float* in;
  std::uint64_t n;
  int stride;  // 1 for a scalar array, 4 for float4 records
  int comp;
  double* partials;
  std::uint64_t chunks;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = idx.globalX();
    if (t >= chunks) return;
    const std::uint64_t first = t * kSumChunk, last = first + kSumChunk < n ? first + kSumChunk : n;
    double s = 0.0;
    for (std::uint64_t k = first; k < last; ++k) s += static_cast<double>(in[k * static_cast<unsigned>(stride) + static_cast<unsigned>(comp)]);
    partials[t] = s;
  }
};

struct kernel_cfd_final_sum {
  const double* partials;
  std::uint64_t chunks;
  double* out;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    if (idx.globalX() != 0) return;
    double s = 0.0;
    for (std::uint64_t k = 0; k < chunks; ++k) s += partials[k];
    *out = s;
  }
};

}  // namespace

std::uint16_t floatToHalf(float v) { return toHalf(v); }
float halfToFloat(std::uint16_t h) { return fromHalf(h); }

void loadRecords(const CfdGridParams& grid, const CfdGasParams& gas, gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(dp_params, &grid, 1, stream), __FILE__, __LINE__);
  __gpuErrorCheck(gpu::copyToSymbol(dp_gas_params, &gas, 1, stream), __FILE__, __LINE__);
}

void kernelCFDKeyIndex(const CfdGridParams& grid, std::uint32_t* keys, std::uint32_t* values, gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(dp_params, &grid, 1, stream), __FILE__, __LINE__);
  runCells(kernel_cfd_key_index{keys, values, grid}, grid.cells[0], grid.cells[1], grid.cells[2], stream,
           "kernel_cfd_key_index", __LINE__);
}

void kernelCFDFluxSF(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, int scheme,
                     gpu::rt::Stream stream) {
  runCells(kernel_cfd_flux_sf{a, {nx, ny, nz}, scheme}, nx, ny, nz, stream, "kernel_cfd_flux_sf", __LINE__);
}

void kernelCFDVelocityUpdate(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                             float ambientPressure, int scheme, gpu::rt::Stream stream) {
  runCells(kernel_cfd_velocity_update{a, {nx, ny, nz}, dt, ambientPressure, scheme}, nx, ny, nz, stream,
           "kernel_cfd_velocity_update", __LINE__);
}

void kernelCFDBlockFlux(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float energyFactor,
                        gpu::rt::Stream stream) {
  runCells(kernel_cfd_block_flux{a, {nx, ny, nz}, energyFactor}, nx, ny, nz, stream, "kernel_cfd_block_flux",
           __LINE__);
}

void kernelCFDBlockFluxSumBuffer(const CfdArrays& a, std::uint32_t n, gpu::rt::Stream stream) {
  runFlat(kernel_cfd_block_flux_sum_buffer{a, n}, n, 256, stream, "kernel_cfd_block_flux_sum_buffer", __LINE__);
}

void kernelCFDBlockFluxEmptyBuffer(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                                   gpu::rt::Stream stream) {
  runCells(kernel_cfd_block_flux_empty_buffer{a, {nx, ny, nz}}, nx, ny, nz, stream,
           "kernel_cfd_block_flux_empty_buffer", __LINE__);
}

void kernelCFDDensityEnergyUpdate(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                                  float time, gpu::rt::Stream stream) {
  runCells(kernel_cfd_density_energy_update{a, {nx, ny, nz}, dt, time}, nx, ny, nz, stream,
           "kernel_cfd_density_energy_update", __LINE__);
}

void kernelCFDMassWeight(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                         gpu::rt::Stream stream) {
  runCells(kernel_cfd_mass_weight{a, {nx, ny, nz}}, nx, ny, nz, stream, "kernel_cfd_mass_weight", __LINE__);
}

void kernelCFDAdvectionPart1(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                             gpu::rt::Stream stream) {
  runCells(kernel_cfd_advection_step1{a, {nx, ny, nz}, dt}, nx, ny, nz, stream, "kernel_cfd_advection_step1",
           __LINE__);
}

void kernelCFDAdvectionPart2(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                             gpu::rt::Stream stream) {
  runCells(kernel_cfd_advection_step2{a, {nx, ny, nz}, dt}, nx, ny, nz, stream, "kernel_cfd_advection_step2",
           __LINE__);
}

void kernelCFDAdvectionPart3(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                             gpu::rt::Stream stream) {
  runCells(kernel_cfd_advection_step3{a, {nx, ny, nz}}, nx, ny, nz, stream, "kernel_cfd_advection_step3", __LINE__);
}

void kernelCFDDiffusion(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float D, float time,
                        gpu::rt::Stream stream) {
  runCells(kernel_cfd_diffusion{a, {nx, ny, nz}, D, time}, nx, ny, nz, stream, "kernel_cfd_diffusion", __LINE__);
}

std::uint64_t sumPartialCount(std::uint64_t n) { return (n + kSumChunk - 1) / kSumChunk; }

void kernelCFDSum(const float* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream stream) {
  const std::uint64_t chunks = sumPartialCount(n);
  if (chunks == 0) {
    runFlat(kernel_cfd_final_sum{partials, 0, out}, 1, 1, stream, "kernel_cfd_sum", __LINE__);
    return;
  }
  runFlat(kernel_cfd_partial_sum{in, n, 1, 0, partials, chunks}, chunks, 64, stream, "kernel_cfd_sum", __LINE__);
  runFlat(kernel_cfd_final_sum{partials, chunks, out}, 1, 1, stream, "kernel_cfd_sum", __LINE__);
}

void kernelCFDSum4(const float* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream stream) {
  const std::uint64_t chunks = sumPartialCount(n);
  for (int k = 0; k < 3; ++k) {
    if (chunks == 0) {
      runFlat(kernel_cfd_final_sum{partials, 0, out + k}, 1, 1, stream, "kernel_cfd_sum", __LINE__);
      continue;
    }
    runFlat(kernel_cfd_partial_sum{in, n, 4, k, partials, chunks}, chunks, 64, stream, "kernel_cfd_sum", __LINE__);
    runFlat(kernel_cfd_final_sum{partials, chunks, out + k}, 1, 1, stream, "kernel_cfd_sum", __LINE__);
  }
}

}  // namespace cfd
