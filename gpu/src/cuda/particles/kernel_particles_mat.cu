// Stress updates of the smoothed particles by material: strain increment
// and rotation by the spin of the step, the model's kernel, the rotation
// once more (the fluid: strain only before, rotation after, and only when
// it carries a deviatoric stress).
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/particle_materials.h"
#include "gpu/particle_mm_concrete.h"
#include "gpu/particle_sph_launch.h"

namespace particles {

namespace {

constexpr unsigned kThreads = 256;

gpu::Dim blocks(std::uint64_t n) { return gpu::Dim{static_cast<unsigned>((n + kThreads - 1) / kThreads), 1}; }

// The arrays of one particle of the material.
struct PointArrays {
  std::uint32_t* status;
  float* stress;
  const float* devStrainInc;
  float* history;
  float* viscous;
  float* volStrainInc;
  float* pressure;
  const float* positions;  // advanced to the first smoothed particle
  std::uint64_t start, S, count;
  bool erodes;  // a model's erosion switches a failed particle off

  // The particle's arrays; where the material does not erode its particles,
  // the status a model sets at failure goes to the thread's own word and the
  // particle stays on.
  KORVANE_HD bool point(std::uint64_t i, SphPoint& q, std::uint32_t& kept) const {
    if (i >= count || status[i] != 0) return false;
    q.s = stress ? stress + i : nullptr;
    q.de = devStrainInc + i;
    q.h = history + i;
    q.viscous = viscous ? viscous + i : nullptr;
    q.dEv = volStrainInc + i;
    q.p = pressure + i;
    kept = 0;
    q.status = erodes ? status + i : &kept;
    q.l = positions[4 * (start + i) + 3];
    q.S = S;
    return true;
  }
};

PointArrays pointArrays(const ParticlesMatArray& a, const ParticlesMatParam& p) {
  return PointArrays{a.status, a.stress, a.devStrainInc, a.history, a.viscousStress, a.volStrainInc,
                     a.pressure, a.positions, p.start, p.S, p.count, p.erodes};
}

template <bool Dev>
struct kernel_fluid {
  mat_fluid::SphMatParams c;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_fluid::update<Dev>(c, q);
  }
};

struct kernel_jc {
  mat_jc::SphMatParams c;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_jc::update(c, q);
  }
};

struct kernel_hjc {
  mat_hjc_concrete::SphMatParams c;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_hjc_concrete::update(c, q);
  }
};

struct kernel_gc {
  mat_granular_cap::SphMatParams c;
  const std::int32_t* curveIndex;
  const double* curveData;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_granular_cap::update(c, curveIndex, curveData, q);
  }
};

struct kernel_jh {
  mat_jh_ceramic::SphMatParams c;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_jh_ceramic::update(c, q);
  }
};

struct kernel_mm_ceramic {
  mat_mm_ceramic::SphMatParams c;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_mm_ceramic::update(c, q);
  }
};

struct kernel_mm_ost {
  mat_mm_ost_ceramic::SphMatParams c;
  const std::int32_t* curveIndex;
  const double* curveData;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_mm_ost_ceramic::update(c, curveIndex, curveData, q);
  }
};

struct kernel_icoce {
  mat_ceramic_icoce::SphMatParams c;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_ceramic_icoce::update(c, q);
  }
};

struct kernel_hss {
  mat_hss::SphMatParams c;
  const std::int32_t* curveIndex;
  const double* curveData;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_hss::update(c, curveIndex, curveData, q);
  }
};

struct kernel_mm_concrete {
  mat_mm_concrete::SphMatParams c;
  const std::int32_t* curveIndex;
  const double* curveData;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_mm_concrete::update(c, curveIndex, curveData, q);
  }
};

struct kernel_za {
  mat_za::SphMatParams c;
  const std::int32_t* curveIndex;
  const double* curveData;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_za::update(c, curveIndex, curveData, q);
  }
};

struct kernel_metal {
  mat_metal::SphMatParams c;
  const std::int32_t* curveIndex;
  const double* curveData;
  PointArrays a;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    SphPoint q;
    std::uint32_t kept;
    if (a.point(idx.globalX(), q, kept)) mat_metal::update(c, curveIndex, curveData, q);
  }
};

void strain(int kind, const ParticlesMatArray& a, const ParticlesMatParam& p, gpu::rt::Stream stream) {
  kernelParticleSPHStrainJaumann(kind, a.status, a.velGrad, a.devStrainInc, a.stress, p.dt, p.start, p.S, p.count,
                                 stream);
}

}  // namespace

bool sphMaterialBuilt(int materialType) {
  switch (materialType) {
  case 2: case 3: case 8: case 20: case 21: case 27: case 41: case 50: case 53: case 55: case 61: case 73:
    return true;
  default: return false;
  }
}

void runSphMaterial(int materialType, const ParticlesMatArray& a, const ParticlesMatParam& p,
                    gpu::rt::Stream stream) {
  if (p.count == 0) return;
  const PointArrays pa = pointArrays(a, p);
  if (materialType == 8) {
    const mat_fluid::SphMatParams c = mat_fluid::fromProps(a.matProps, p.dt);
    if ((c.eta > 0.0f || c.G > 0.0f) && a.stress && a.viscousStress) {
      strain(1, a, p, stream);
      gpu::launch(kernel_fluid<true>{c, pa}, blocks(p.count), gpu::Dim{kThreads, 1}, stream);
      __checkMsg("kernel", __FILE__, __LINE__);
      strain(2, a, p, stream);
    } else {
      gpu::launch(kernel_fluid<false>{c, pa}, blocks(p.count), gpu::Dim{kThreads, 1}, stream);
      __checkMsg("kernel", __FILE__, __LINE__);
    }
    return;
  }
  // The solid models need the deviatoric stress array.
  if (!sphMaterialBuilt(materialType) || !a.stress) return;
  strain(3, a, p, stream);
  const gpu::Dim g = blocks(p.count), b{kThreads, 1};
  if (materialType == 2)
    gpu::launch(kernel_jc{mat_jc::fromProps(a.matProps, p.dt), pa}, g, b, stream);
  else if (materialType == 21)
    gpu::launch(kernel_hjc{mat_hjc_concrete::fromProps(a.matProps, p.dt), pa}, g, b, stream);
  else if (materialType == 20)
    gpu::launch(kernel_jh{mat_jh_ceramic::fromProps(a.matProps, p.dt), pa}, g, b, stream);
  else if (materialType == 53)
    gpu::launch(kernel_mm_ceramic{mat_mm_ceramic::fromProps(a.matProps, p.dt), pa}, g, b, stream);
  else if (materialType == 50)
    gpu::launch(kernel_hss{mat_hss::fromProps(a.matProps, p.dt), a.curveIndex, a.curveData, pa}, g, b, stream);
  else if (materialType == 55)
    gpu::launch(kernel_mm_ost{mat_mm_ost_ceramic::fromProps(a.matProps, p.dt), a.curveIndex, a.curveData, pa}, g, b,
                stream);
  else if (materialType == 73)
    gpu::launch(kernel_icoce{mat_ceramic_icoce::fromProps(a.matProps, p.dt), pa}, g, b, stream);
  else if (materialType == 27)
    gpu::launch(kernel_gc{mat_granular_cap::fromProps(a.matProps, p.dt), a.curveIndex, a.curveData, pa}, g, b,
                stream);
  else if (materialType == 61)
    gpu::launch(kernel_mm_concrete{mat_mm_concrete::fromProps(a.matProps, p.dt), a.curveIndex, a.curveData, pa}, g,
                b, stream);
  else if (materialType == 3)
    gpu::launch(kernel_metal{mat_metal::fromProps(a.matProps, p.dt), a.curveIndex, a.curveData, pa}, g, b, stream);
  else
    gpu::launch(kernel_za{mat_za::fromProps(a.matProps, p.dt), a.curveIndex, a.curveData, pa}, g, b, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
  strain(2, a, p, stream);
}

}  // namespace particles
