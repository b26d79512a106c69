#include "gpu/material_elastic.h"

#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_criteria.h"
#include "gpu/material_instances.h"
#include "gpu/point_energy.h"
#include "elastic_lanes.h"
#include "stiffness_fold.h"

namespace material::elastic {

Params paramsFromRow(const double* row, double dt) {
  auto at = [row](int entry) { return row[entry]; };
  Params p{};
  p.a = at(6);
  p.b = at(7);
  p.c = at(8);
  p.cdec = at(9);
  p.damp = at(10);
  p.pc = at(11);
  p.G = at(196);
  p.K = at(197);
  p.alpha = at(70);
  p.T0 = at(74);
  p.criterion = static_cast<std::int32_t>(std::floor(at(79) + 0.5));
  p.mode = static_cast<std::int32_t>(std::floor(at(80) + 0.5));
  for (int k = 0; k < 12; ++k) p.damage[k] = at(81 + k);
  p.dt = dt;
  return p;
}

template <int N>
struct kernel {
  Arrays m;
  Params c;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    // Linear hexahedra without a divide.
    if (i < n) point(i, q == 8 ? i >> 3 : i / q);
  }
  // Point i of element el: the stress update of a point of an element not
  // eroded, with the stress work before and after it when the pass books it.
  KORVANE_HD void point(std::uint64_t i, std::uint64_t el) const {
    const std::int32_t code = m.elementErosion[el];
    const element::energy::StressWork& w = m.work;
    const bool book = w.energy != nullptr && code == 0 && w.rigid[el] == 0;
    float energy = book ? w.energy[i] : 0.0f;
    if (book && w.first) energy = element::energy::addStressWork(energy, m.stress + 6 * i, m.strainIncrement + 6 * i,
                                                                 w.volume[i]);
    if (code <= 0) update(i);
    if (book && w.second) energy = element::energy::addStressWork(energy, m.stress + 6 * i, m.strainIncrement + 6 * i,
                                                                  w.volume[i]);
    if (book) w.energy[i] = energy;
  }
  KORVANE_HD void update(std::uint64_t i) const {
    const double* e = m.strain + 6 * i;
    const double tr = e[0] + e[1] + e[2], mean = tr / 3.0;
    const double d[6] = {e[0] - mean, e[1] - mean, e[2] - mean, e[3] / 2, e[4] / 2, e[5] / 2};
    double s[6];
    for (int k = 0; k < 6; ++k) s[k] = 2.0 * c.G * d[k];
    const double qd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 2.0 * (d[3] * d[3] + d[4] * d[4] + d[5] * d[5]);
    double* sv = m.stateVariables + 10 * i;
    // The temperature is read only where it strains the point.
    const double thermal = c.alpha != 0.0 ? c.alpha * (sv[6] - c.T0) : 0.0;
    double p;
    if (m.eosId != 0) p = m.eosState[i];
    else p = -c.K * (tr - thermal);
    if (c.pc != 0.0) p = p > c.pc ? p : c.pc;
    double gt = c.G;
    if (c.a != 0.0 || c.b != 0.0) {
      const double se = std::sqrt(2.0 / 3.0 * qd);
      for (int k = 0; k < 6; ++k) s[k] += 2.0 * c.G * se * (c.a + c.b * se) * d[k];
      gt = c.G * (1.0 + 2.0 * c.a * se + 3.0 * c.b * se * se);
    }
    double decay = 0.0;
    if (c.c != 0.0 && c.dt > 1e-20) {
      if (c.cdec != 0.0) decay = std::exp(-c.dt / c.cdec);
      const double* de = m.strainIncrement + 6 * i;
      for (int k = 0; k < 6; ++k) {
        const double r = decay * sv[k] + (1.0 - decay) * de[k] / c.dt;
        sv[k] = r;
        s[k] += (k < 3 ? 1.0 : 0.5) * c.c * r;
      }
    }
    if constexpr (N > 0) {
      double D = sv[7], W = sv[8];
      if (!(D >= 1.0 && c.mode < 2)) {
        material::criteria::Input in{c.damage, {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]}, 0.0, 0.0, 0.0, e,
                                     tr - c.alpha * (sv[6] - c.T0), sv[6], nullptr, c.dt};
        material::criteria::criterion<N>(in, D, W);
      }
      if (c.mode <= 1) {
        D = D < 1.0 ? D : 1.0;
        if (D >= 1.0) {
          for (double& v : s) v = 0.0;
          if (c.mode == 1) m.ipFailed[i] = 1;
        }
      }
      sv[7] = D;
      sv[8] = W;
    }
    double sig[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
    if (c.damp != 0.0) {
      double w = 0.0;
      for (int k = 0; k < 6; ++k) w += sig[k] * e[k];
      if (w < 0.0)
        for (double& v : sig) v *= 1.0 - c.damp;
    }
    // Only the moduli a fold reads are written.
    if (m.stiffnessAux) m.stiffnessAux[i] = decay;
    if (m.bulkModulus) m.bulkModulus[i] = c.K;
    if (m.shearModulus) m.shearModulus[i] = gt;
    for (int k = 0; k < 6; ++k) m.stress[6 * i + k] = sig[k];
  }
};

bool hexUpdateTakes(const Params& c) {
  return c.criterion == 0 && c.c == 0.0 && c.alpha == 0.0 && c.mode <= 0;
}

ElementPass hexUpdatePass(const HexUpdate& u) {
  const material::fold::Words words = material::fold::words(u.stiffnessMode, u.shearModulus, u.bulkModulus,
                                                            u.bulkViscosity, u.stiffnessAux, u.elementStiffness);
  auto folded = [&words](int j, double* values) { return words.code[j] != 0 ? values : nullptr; };
  element::energy::StressWork work;
  if (u.energyOut != nullptr) {
    work.energy = u.energyOut;
    work.rigid = u.rigid;
    work.volume = nullptr;  // handed over by the launch
    work.first = u.first;
    work.second = u.second;
  }
  const Arrays arrays{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, folded(1, u.bulkModulus),
                      folded(0, u.shearModulus), folded(3, u.stiffnessAux), work};
  return ElementPass{arrays, u.c, words, 0, 0.0};
}

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 130;
  return p;
}

bool supports(const double* row) {
  const int n = static_cast<int>(std::floor(row[79] + 0.5));
  return n >= 0 && n <= 20;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  runPass(a, p, gpu::kHostBackEnd ? HexForm::ElementLanes : HexForm::PointThreads, stream);
}

void runPass(MatArray a, MatParam p, HexForm form, gpu::rt::Stream stream) {
  // The kernel keeps ten state variables per point.
  if (p.numStateVariables != 10 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const material::fold::Words words = material::fold::words(p.props.stiffnessMode, a.shearModulus, a.bulkModulus,
                                                            a.bulkViscosity, a.stiffnessAux, a.elementStiffness);
  // The folds are the only readers of the moduli the pass sets: a modulus
  // that no word folds is not written.
  auto folded = [&words](int j, double* values) { return words.code[j] != 0 ? values : nullptr; };
  const Arrays arrays{a.ipFailed,
                      a.elementErosion,
                      a.strain,
                      a.strainIncrement,
                      a.stress,
                      a.stateVariables,
                      a.eosState,
                      static_cast<std::uint64_t>(p.eosId),
                      folded(1, a.bulkModulus),
                      folded(0, a.shearModulus),
                      folded(3, a.stiffnessAux),
                      stressWork(a, p)};
  const Params c = paramsFromRow(a.matParams, p.dt);
  // Linear hexahedra without a damage criterion fold their stiffness words
  // in the same launch; the others after it.
  if (c.criterion == 0 && p.elementType == 2 && p.ipPerElement == 8) {
    if (p.pointCount == 0) return;
    if (form == HexForm::ElementLanes && p.pointCount % 8 == 0) {
      constexpr unsigned block = 32;  // elements
      const std::uint64_t elements = p.pointCount / 8;
      const double decay = c.c != 0.0 && c.dt > 1e-20 && c.cdec != 0.0 ? std::exp(-c.dt / c.cdec) : 0.0;
      gpu::launch(ElementPass{arrays, c, words, elements, decay},
                  gpu::Dim{static_cast<unsigned>((elements + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
      __checkMsg("kernel_stiffness_pass", __FILE__, __LINE__);
      return;
    }
    constexpr unsigned block = 192;
    gpu::launch(material::fold::FoldedPass<kernel<0>, block, 8>{kernel<0>{arrays, c, 8, p.pointCount}, words,
                                                                 p.pointCount},
                gpu::Dim{static_cast<unsigned>((p.pointCount + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
    __checkMsg("kernel_stiffness_pass", __FILE__, __LINE__);
    return;
  }
  runMat(arrays, c, static_cast<std::uint32_t>(p.ipPerElement), p.pointCount, stream);
  MaterialModel::runSetStiffness(p.props.stiffnessMode, a, p, stream);
}

bool runMat(const Arrays& a, const Params& p, std::uint32_t ipPerElement, std::uint64_t pointCount,
            gpu::rt::Stream stream) {
  if (p.criterion < 0 || p.criterion > 20) return false;
  if (pointCount == 0 || ipPerElement == 0) return true;
  withInstance<21>(p.criterion, [&]<int N>() {
    gpu::launch(kernel<N>{a, p, ipPerElement, pointCount},
                gpu::Dim{static_cast<unsigned>((pointCount + 127) / 128), 1}, gpu::Dim{128, 1}, stream);
    __checkMsg("kernel", __FILE__, __LINE__);
  });
  return true;
}

}  // namespace material::elastic
