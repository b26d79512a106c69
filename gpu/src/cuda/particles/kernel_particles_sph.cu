// Kernels of the smoothed-particle kinematics and forces: velocity gradient,
// strain increment and Jaumann rotation, coordinate smoothing and the force
// sum, one thread per particle, each writing only its own entries.
#include <cstring>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/particle_materials.h"
#include "gpu/particle_sph.h"
#include "gpu/particle_sph_launch.h"

namespace particles {

namespace {

constexpr unsigned kThreads = 256;

gpu::Dim blocks(std::uint64_t n) { return gpu::Dim{static_cast<unsigned>((n + kThreads - 1) / kThreads), 1}; }

struct MaterialTable {
  SphMatProperties m[kMaxSphMaterials];
};

MaterialTable table(const SphMatProperties* m, int count) {
  MaterialTable t{};
  for (int r = 0; r < count && r < kMaxSphMaterials; ++r) t.m[r] = m[r];
  return t;
}

template <bool Sym>
struct kernel_sph_velgrad {
  SphKinematicsArrays a;
  MaterialTable t;
  std::uint64_t first, count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= count) return;
    SphKinematicsArrays b = a;
    b.materials = t.m;
    sphVelocityGradient<Sym>(b, first + i);
  }
};

template <int Kind>
struct kernel_sph_jaumann_dstrain {
  std::uint32_t* status;
  const float* velGrad;
  float* de;
  float* s;
  float dt;
  std::uint64_t offset, S, count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= count || status[i] != 0) return;
    float G[9], e[6], t[6];
    sphLoadVelGrad(velGrad, S, offset + i, G);
    for (int c = 0; c < 6; ++c) t[c] = s[c * S + i], e[c] = 0.0f;
    sphStrainJaumann<Kind>(G, dt, e, t);
    if constexpr ((Kind & 1) != 0)
      for (int c = 0; c < 6; ++c) de[c * S + i] = e[c];
    if constexpr ((Kind & 2) != 0)
      for (int c = 0; c < 6; ++c) s[c * S + i] = t[c];
  }
};

struct kernel_sph_smooth_coord {
  const std::uint32_t* status;
  float* positions;
  float* displacement;
  std::uint64_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= count || status[i] != 0) return;
    for (int c = 0; c < 4; ++c) {
      positions[4 * i + c] -= displacement[4 * i + c];
      displacement[4 * i + c] = 0.0f;
    }
  }
};

template <bool Sym>
struct kernel_sph_forces {
  SphForceArrays a;
  MaterialTable t;
  float* force;   // four per smoothed particle: force, weight sum
  float* energy;  // two per smoothed particle: elastic, viscous
  std::uint64_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t k = idx.globalX();
    if (k >= count || a.status[a.sphStart + k] != 0) return;
    SphForceArrays b = a;
    b.materials = t.m;
    const SphForceResult r = sphParticleForce<Sym>(b, k);
    for (int c = 0; c < 3; ++c) force[4 * k + c] = r.force[c] - a.extraForce[4 * k + c];
    force[4 * k + 3] = r.weight;
    energy[2 * k] = r.elasticEnergy;
    energy[2 * k + 1] = r.viscousEnergy;
  }
};

template <bool Sym>
struct kernel_sph_contact_offset {
  SphForceArrays a;
  MaterialTable t;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t k = idx.globalX();
    if (k >= a.S) return;
    SphForceArrays b = a;
    b.materials = t.m;
    sphContactOffset<Sym>(b, k);
  }
};

template <int Pass, bool Sym>
struct kernel_sph_calc_surface {
  SphSurfaceArrays a;
  MaterialTable t;
  float* out;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= a.count) return;
    SphSurfaceArrays b = a;
    b.materials = t.m;
    sphSurface<Pass, Sym>(b, i, out);
  }
};

struct kernel_sph_calc_surface_normalize {
  const float* work;
  float* out;
  std::uint64_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < count) sphSurfaceNormalize(work, out, i);
  }
};

template <bool Sym>
void surfacePasses(const SphSurfaceArrays& a, const MaterialTable& t, float* surfaceOut, float* surfaceWork,
                   gpu::rt::Stream stream) {
  constexpr unsigned kSurfaceThreads = 64;
  const gpu::Dim g{static_cast<unsigned>((a.count + kSurfaceThreads - 1) / kSurfaceThreads), 1}, b{kSurfaceThreads, 1};
  gpu::launch(kernel_sph_calc_surface<0, Sym>{a, t, surfaceOut}, g, b, stream);
  __checkMsg(Sym ? "kernel_sph_calc_surface<0, 1>" : "kernel_sph_calc_surface<0, 0>", __FILE__, __LINE__);
  SphSurfaceArrays second = a;
  second.first = surfaceOut;
  gpu::launch(kernel_sph_calc_surface<1, Sym>{second, t, surfaceWork}, g, b, stream);
  __checkMsg(Sym ? "kernel_sph_calc_surface<1, 1>" : "kernel_sph_calc_surface<1, 0>", __FILE__, __LINE__);
  gpu::launch(kernel_sph_calc_surface_normalize{surfaceWork, surfaceOut, a.count}, g, b, stream);
  __checkMsg("kernel_sph_calc_surface_normalize", __FILE__, __LINE__);
}

}  // namespace

void kernelParticleSPHCalcSurface(const SphSurfaceArrays& a, float* surfaceOut, float* surfaceWork,
                                  gpu::rt::Stream stream) {
  if (a.count == 0) return;
  const MaterialTable t = table(a.materials, a.materialCount);
  if ((a.symmetry & 7u) != 0)
    surfacePasses<true>(a, t, surfaceOut, surfaceWork, stream);
  else
    surfacePasses<false>(a, t, surfaceOut, surfaceWork, stream);
}

void kernelParticleSPHVelgrad(const SphKinematicsArrays& a, std::uint64_t first, std::uint64_t count,
                              gpu::rt::Stream stream) {
  if (count == 0) return;
  const MaterialTable t = table(a.materials, a.materialCount);
  if ((a.symmetry & 7u) != 0)
    gpu::launch(kernel_sph_velgrad<true>{a, t, first, count}, blocks(count), gpu::Dim{kThreads, 1}, stream);
  else
    gpu::launch(kernel_sph_velgrad<false>{a, t, first, count}, blocks(count), gpu::Dim{kThreads, 1}, stream);
  __checkMsg("kernel_sph_velgrad", __FILE__, __LINE__);
}

void kernelParticleSPHStrainJaumann(int kind, std::uint32_t* status, const float* velGrad, float* devStrainInc,
                                    float* stress, float dt, std::uint64_t offset, std::uint64_t S,
                                    std::uint64_t count, gpu::rt::Stream stream) {
  if (count == 0 || kind <= 0 || kind > 3) return;
  const gpu::Dim g = blocks(count), b{kThreads, 1};
  if (kind == 1)
    gpu::launch(kernel_sph_jaumann_dstrain<1>{status, velGrad, devStrainInc, stress, dt, offset, S, count}, g, b, stream);
  else if (kind == 2)
    gpu::launch(kernel_sph_jaumann_dstrain<2>{status, velGrad, devStrainInc, stress, dt, offset, S, count}, g, b, stream);
  else
    gpu::launch(kernel_sph_jaumann_dstrain<3>{status, velGrad, devStrainInc, stress, dt, offset, S, count}, g, b, stream);
  __checkMsg("kernel_sph_jaumann_dstrain", __FILE__, __LINE__);
}

void kernelParticleSPHSmoothCoord(const std::uint32_t* status, float* positions, float* displacement,
                                  std::uint64_t count, gpu::rt::Stream stream) {
  if (count == 0) return;
  gpu::launch(kernel_sph_smooth_coord{status, positions, displacement, count}, blocks(count), gpu::Dim{kThreads, 1},
              stream);
  __checkMsg("kernel_sph_smooth_coord", __FILE__, __LINE__);
}

void kernelParticleSPHForces(const SphForceArrays& a, float* force, float* energy, gpu::rt::Stream stream) {
  if (a.S == 0) return;
  const MaterialTable t = table(a.materials, a.materialCount);
  if ((a.symmetry & 7u) != 0)
    gpu::launch(kernel_sph_forces<true>{a, t, force, energy, a.S}, blocks(a.S), gpu::Dim{kThreads, 1}, stream);
  else
    gpu::launch(kernel_sph_forces<false>{a, t, force, energy, a.S}, blocks(a.S), gpu::Dim{kThreads, 1}, stream);
  __checkMsg("kernel_sph_forces", __FILE__, __LINE__);
  kernelParticleSPHContactOffset(a, stream);
}

void kernelParticleSPHContactOffset(const SphForceArrays& a, gpu::rt::Stream stream) {
  if (a.S == 0) return;
  const MaterialTable t = table(a.materials, a.materialCount);
  if ((a.symmetry & 7u) != 0)
    gpu::launch(kernel_sph_contact_offset<true>{a, t}, blocks(a.S), gpu::Dim{kThreads, 1}, stream);
  else
    gpu::launch(kernel_sph_contact_offset<false>{a, t}, blocks(a.S), gpu::Dim{kThreads, 1}, stream);
  __checkMsg("kernel_sph_contact_offset", __FILE__, __LINE__);
}

}  // namespace particles
