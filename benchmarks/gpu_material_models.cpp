// GPU material models on the host back end beside their CPU models: one
// update of 27,000 linear hexahedra (216,000 points) in inelastic flow. GPU
// path: one registry update (model, extractions, stiffness folds) on 1 and 8
// worker threads; CPU path: the model's point update in a loop. The counter
// per_point is the time per point and step. Creep, HJC concrete and legacy
// hot forming start from an elastic trial; the other models from the state
// their CPU model reaches along a loading path (the same state at every
// point, the step's increment varying from point to point).
//   ./bench_gpu_material_models
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/material_model.h"
#include "gpu/runtime.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

constexpr std::uint64_t kElements = 27000, kPoints = 8 * kElements;

// Byte copy of a host vector into a new device block; later changes to v do not reach the device.
template <class T>
T* dev(const std::vector<T>& v) {
  void* p = nullptr;
  gpu::rt::malloc(&p, v.size() * sizeof(T));
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

using Row = std::vector<double>;

// CPU update of one point: strain, increment, stress, state, row, right
// stretch (tensor shears) and deformation gradient (column by column).
using CpuUpdate = void (*)(const double* e, const double* de, double* s, double* h, const double* p, const double* u,
                           const double* f, int& failed);

// One material with its inputs and start state. A null cpu marks the three models that start from
// an elastic trial; pass() and CpuPath() branch on it. For the others, stress, strain and hist
// hold what the warm-up left.
struct Model {
  int type, nsv;
  double dt;
  Row row, hist;  // hist: one point's start state
  CpuUpdate cpu = nullptr;
  double dir[6] = {0, 0, 0, 0, 0, 0};  // loading direction of the warm-up and the pass
  double size = 0.0;                   // increment along it
  int warm = 0;                        // CPU steps to reach flow
  Row stress, strain;                  // one point's state after the warm-up
  Row curve;                           // (x, y) pairs of curve 1, if the model has one
};

// Makes the slot exactly as long as v and copies v in. The resize takes a difference: 10 values
// into a slot of 4 add 6, and a longer slot shrinks. The segment is fetched after the resize so
// that it has the new length, and its indices count from 1.
template <char H, class T>
void fill(db_slot<H> slot, const std::vector<T>& v) {
  db_resize(slot, 0, static_cast<int64_t>(v.size()) - db_segment(slot).size());
  auto seg = db_segment(slot);
  for (std::size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
}

// Curve 1 in the store for the CPU models.
void storeCurve(const Row& xy) {
  // xy holds pairs, so six values are three curve points.
  const int last = static_cast<int>(xy.size() / 2);
  fill(ip_lc_idat, std::vector<int>{1, 1, last, 1, 0, 0, 0, 0, 0, 0});
  fill(ip_lc_rdat, Row(10, 0.0));
  fill(ip_lc_val, xy);
  fill(ip_lc_u2i, std::vector<int>{1});
  // The global counters must agree with the records above: one curve, with id 1.
  iglobal(w::largest_curve_id) = 1;
  iglobal(w::curve_count) = 1;
  iglobal(w::curve_records) = 1;
}

// Stretch I + e (tensor shears) and F of a small strain without rotation.
void kinematics(const double* e, double* u, double* f) {
  // Strains carry engineering shears and the stretch tensor shears, hence the halves. Without
  // rotation F equals U, so the nine values are the symmetric matrix written out. For e = (0.001,
  // 0, 0, 0.002, 0, 0), the first column of F is (1.001, 0.001, 0).
  u[0] = 1 + e[0], u[1] = 1 + e[1], u[2] = 1 + e[2], u[3] = 0.5 * e[3], u[4] = 0.5 * e[4], u[5] = 0.5 * e[5];
  const double m[9] = {u[0], u[3], u[5], u[3], u[1], u[4], u[5], u[4], u[2]};
  std::copy(m, m + 9, f);
}

// The concretes' derived values and point length as input and start-up
// leave them; viscous terms past the start time.
void concreteStart(Model& m) {
  // nsv must be set before this call, as it sizes the state. The length goes in after the zero
  // fill. Twenty steps of 5e-4 along the direction reach an axial strain of -0.01.
  m.dt = 1e-6, m.hist.assign(m.nsv, 0.0), m.hist[11] = 0.05;
  const double d[6] = {-1, -0.2, -0.2, -0.1, -0.05, 0.0};
  std::copy(d, d + 6, m.dir);
  m.size = 5e-4, m.warm = 20;
}

// Models warmed up along a path: the row, start-up and CPU update as the
// point tests of the registry have them.
void warmModel(Model& m) {
  // Each case sets the state count, time step, row, start state, loading path and CPU update that
  // model() and pass() rely on. The order inside a case matters: the row is filled before the init
  // call that takes it, and a state that the init receives is sized first.
  auto& p = m.row;
  // Expects up to six components; those left out keep the zero from the struct.
  auto dir = [&](std::initializer_list<double> d) { std::copy(d.begin(), d.end(), m.dir); };
  switch (m.type) {
    case 35: {
      m.nsv = 3, m.dt = 1e-6, m.size = 2e-3, m.warm = 40;
      // Entries 196 and 197 are the shear and bulk modulus, derived from entries 1 and 2: with a
      // Poisson ratio of 0.3, G = E / 2.6 and K = E / 1.2. The other cases with this ratio use the
      // same divisors.
      p[0] = 1500, p[1] = 1.0e9, p[2] = 0.3, p[196] = 1.0e9 / 2.6, p[197] = 1.0e9 / 1.2;
      p[6] = 1.0e10, p[7] = 5.0e10, p[8] = 2.0e10, p[9] = 0.12, p[10] = 1.0e9, p[70] = 1e-5, p[74] = 293.0;
      double g = 0, k = 0;
      init_mat_cable(p.data(), g, k);
      // The third state starts at 293, the value also put in row entry 74.
      m.hist.assign(m.nsv, 0.0), m.hist[2] = 293.0;
      dir({1, -0.3, -0.2, 0.4, 0.1, -0.2});
      // Each update is a lambda without captures, since only such a lambda converts to the plain
      // function pointer. Whatever the model needs must therefore come through the arguments or
      // the store. The local moduli take outputs that the benchmark does not use.
      m.cpu = [](const double* e, const double*, double* s, double* h, const double* r, const double* u,
                 const double*, int& f) {
        double g1 = 0, k1 = 0;
        mat_cable(e, u, s, f, h, r, g1, k1);
      };
      break;
    }
    case 40:
    // Both variants share the path and the elastic entries; state count, remaining entries, init
    // and update differ.
    case 63: {
      m.nsv = m.type == 40 ? 12 : 15, m.dt = 1e-5, m.size = 5e-3, m.warm = 30;
      p[0] = 1100, p[1] = 3.0e6, p[2] = 0.49, p[196] = 1.0e6, p[197] = 5.0e7, p[6] = 1.0e6, p[7] = 4.0;
      if (m.type == 40) {
        p[8] = 0.5, p[9] = 1.0, p[10] = 0.3, p[11] = 1.0, p[12] = 0.05, p[13] = 1.0, p[14] = 1.0e5, p[17] = 1.0;
        p[20] = 1.0e5, p[21] = 3.0, p[25] = 5.0e5;
      } else {
        p[8] = 2.0, p[9] = 1.0e4, p[10] = 0.2, p[14] = 5.0e5, p[15] = 1.0e5, p[16] = 1.0, p[17] = 0.5;
        p[18] = 0.05, p[19] = 2.0e4, p[20] = 1.0, p[22] = 1.0e6;
      }
      // Zeroed before the init calls, which are handed the state array.
      m.hist.assign(m.nsv, 0.0);
      double g = 0, k = 0, d = 0;
      if (m.type == 40) init_mat_bergstrom_boyce(p.data(), m.hist.data(), g, k, d);
      else init_mat_bergstrom_boyce_classic(p.data(), m.hist.data(), g, k);
      dir({1, -0.5, -0.4, 0.6, 0.2, -0.3});
      if (m.type == 40)
        m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                   const double* f, int& failed) {
          // The exponential of the strain trace is the volume ratio. At the end of the warm-up the
          // trace is 30 * 5e-3 * 0.1 = 0.015, a ratio of 1.0151.
          double decay = 0;
          mat_bergstrom_boyce(e, de, s, f, h, r, std::exp(e[0] + e[1] + e[2]), decay, failed);
        };
      else
        m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                   const double* f, int& failed) {
          mat_bergstrom_boyce_classic(e, de, s, f, h, r, std::exp(e[0] + e[1] + e[2]), failed);
        };
      break;
    }
    case 33: {
      m.nsv = 30, m.dt = 1e-6, m.size = 2e-4, m.warm = 30;
      p[0] = 7800, p[1] = 2.1e11, p[2] = 0.3, p[6] = 1, p[8] = 2.0, p[9] = 1.5, p[10] = 2.5;
      p[196] = 2.1e11 / 2.6, p[197] = 2.1e11 / 1.2;
      m.curve = {0.0, 2.0e8, 0.1, 3.0e8, 1.0, 5.0e8};
      // The CPU model finds the curve in the store, while the GPU path uploads m.curve itself.
      // model() empties the store before calling this function, so the curve has to be stored
      // here.
      storeCurve(m.curve);
      m.hist.assign(m.nsv, 0.0);
      init_mat_forming_r(p.data(), m.hist.data());
      dir({1, -0.3, -0.5, 0.4, 0.1, -0.1});
      m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                 const double*, int& f) { mat_forming_r(e, de, s, f, h, r); };
      break;
    }
    case 50: {
      m.nsv = 25, m.dt = 1e-6, m.size = 2e-4, m.warm = 20;
      p[0] = 7800, p[1] = 2.1e11, p[2] = 0.3, p[6] = 5.0e8, p[7] = 6.0e8, p[8] = 0.2, p[9] = 1.0e5, p[10] = 1e-5;
      p[11] = 0.1, p[22] = 0.02, p[23] = 1.0, p[71] = 460, p[73] = 0.9, p[74] = 293;
      p[196] = 2.1e11 / 2.6, p[197] = 2.1e11 / 1.2;
      m.hist.assign(m.nsv, 0.0);
      // Gets the zeroed state as well as the row, so it comes after the assign.
      init_mat_hss(p.data(), m.hist.data(), 1.0);
      dir({1, -0.4, -0.4, 0.6, 0.2, -0.3});
      m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                 const double*, int& f) {
        double decay = 0, viscous = 0;
        // The last outputs, decay and viscous, are dropped; stress and state are what the next
        // step needs.
        mat_hss(e, de, s, h, r, std::exp(e[0] + e[1] + e[2]), decay, viscous, f);
      };
      break;
    }
    case 56: {
      m.nsv = 19, m.dt = 1e-4, m.size = 1e-4, m.warm = 40;
      p[0] = 7800, p[1] = 2.0e11, p[2] = 0.3, p[6] = 5.0e6, p[7] = 1.0e8, p[8] = 8.0e6, p[9] = 1.0e8, p[10] = 10;
      p[11] = 3.0e5, p[12] = 1e-3, p[29] = 5e-5, p[71] = 650, p[73] = 0.9, p[74] = 1173, p[102] = 8.314;
      m.hist.assign(m.nsv, 0.0);
      double g = 0, k = 0;
      init_mat_hot_forming(p.data(), m.hist.data(), g, k);
      dir({1, -0.5, -0.5, 0.4, 0.0, 0.2});
      m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                 const double*, int& f) { mat_hot_forming(e, de, s, h, r, f); };
      break;
    }
    case 34:
    case 51:
    case 60: {
      // The state count is set first because concreteStart() sizes the state from it.
      m.nsv = m.type == 60 ? 21 : 19;
      p[0] = 2300, p[1] = 12.5e9, p[196] = 5.2e9, p[197] = 16.7e9;
      const double common[] = {16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1, 0, 4.0e6, 40.0e6};
      // Eight entries shared by the three concretes go to 6 to 13; each model's own entries follow
      // from 14.
      std::copy(common, common + 8, p.begin() + 6);
      if (m.type == 51) {
        const double v[] = {1.0e6, 0.5, 0.002, 0.02, 1.0e4, 1e-5, 0, 0.5, 0, 1.0, 1, 0.4};
        std::copy(v, v + 12, p.begin() + 14);
        // Works on the finished row, so it has to follow both copies.
        concrete_2018_parameters(p.data());
        m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                   const double*, int&) {
          double b = 0, d = 0;
          mat_concrete_2018(e, de, s, h, r, b, d);
        };
      } else if (m.type == 34) {
        const double v[] = {1.0e5, 2.0e5, 0.002, 0.02, 1.0e4, 1e-5, 0, 0.5, 0, 1.0};
        std::copy(v, v + 10, p.begin() + 14);
        // Must follow the copy, which puts a zero into entry 20. Here it becomes 40e6 / 80e6 =
        // 0.5.
        p[20] = p[13] / (2.0 * p[8]);
        // Entry 31 comes before entry 30, which divides by it: 3 * (20e6 - 4e6) / 44e6 = 1.0909,
        // and then entry 30 is -1.5 * 3.636e6 / 1.0909 = -5.0e6.
        p[31] = 3.0 * (p[13] / 2.0 - p[12]) / (p[13] + p[12]);
        p[30] = -1.5 * (p[13] * p[12] / (p[13] + p[12])) / p[31];
        m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                   const double*, int&) {
          double b = 0, d = 0;
          mat_concrete(e, de, s, h, r, b, d);
        };
      } else {
        const double v[] = {0, 0.6, 0, 0.3, 1.0e6, 0.5, 1.0e6, 1.0e6, 0.5, 0.5, 0.001, 0.002, 100, 1e4, 0.01, 0};
        std::copy(v, v + 16, p.begin() + 14);
        // Set before the derived parameters are computed from the row.
        p[33] = 1.0;
        concrete_2021_parameters(p.data());
        m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                   const double*, int&) {
          double b = 0, d = 0;
          mat_concrete_2021(e, de, s, h, r, b, d);
        };
      }
      concreteStart(m);
      break;
    }
    case 71: {
      m.nsv = 17, m.dt = 1e-7, m.size = 2e-4, m.warm = 40;
      p[0] = 1630, p[1] = 8.0e9, p[2] = 0.3, p[196] = 8.0e9 / 2.6, p[197] = 8.0e9 / 1.2;
      p[6] = 50.0e6, p[7] = 30.0e6, p[8] = 20.0;
      p[14] = 371.2e9, p[15] = 3.231e9, p[16] = 4.15, p[17] = 0.95, p[18] = 0.3, p[19] = 7.0e9, p[20] = 6930;
      m.hist.assign(m.nsv, 0.0);
      // Non-zero start values replace the zeros of the assign. State 8 is 1e-6 * 7.0e9 = 7000,
      // built from row entry 19, so the row must be filled first.
      m.hist[4] = 1e8, m.hist[5] = 0.01, m.hist[10] = 1e-6, m.hist[15] = 1.0, m.hist[8] = 1e-6 * p[19];
      dir({-1, -0.2, -0.2, -0.5, -0.2, 0.3});
      m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double*,
                 const double*, int&) {
        double k = 0;
        mat_explosive_jwl(e, de, s, h, r, k);
      };
      break;
    }
    case 44: {
      m.nsv = 38, m.dt = 1e-5, m.size = 2e-3, m.warm = 30;
      p[0] = 1500, p[1] = 1.0e8, p[2] = 0.3, p[6] = 5.0e9, p[7] = 0.01, p[8] = 0.05, p[9] = 0.08, p[10] = 0.1;
      p[11] = 2.0e6, p[12] = 1.0e6, p[13] = 2.0, p[15] = 1.5707963267948966, p[18] = 0.3, p[19] = 0.3, p[22] = 10.0;
      p[23] = 0.1, p[24] = 0.1, p[25] = 1.0, p[26] = 1.0e5, p[27] = -0.05, p[196] = 1.0e8 / 2.6, p[197] = 1.0e8 / 1.2;
      m.hist.assign(m.nsv, 0.0);
      double g = 0, k = 0, v = 0;
      init_mat_fabric(p.data(), m.hist.data(), g, k, v);
      dir({1, -0.3, -0.2, 0.4, 0.1, -0.2});
      // Takes the right stretch in place of the deformation gradient, and the volume ratio ahead
      // of the row.
      m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double* u,
                 const double*, int& f) { mat_fabric(e, de, s, h, std::exp(e[0] + e[1] + e[2]), r, u, f); };
      break;
    }
    case 67: {
      m.nsv = 10, m.dt = 1e-5, m.size = 2e-3, m.warm = 30;
      p[0] = 1200, p[1] = 1.0e8, p[2] = 0.3, p[6] = 0.3, p[7] = 0.01, p[8] = 0.01, p[14] = 50.0, p[15] = 1e-4;
      p[196] = 1.0e8 / 2.6, p[197] = 1.0e8 / 1.2;
      double g = 0, k = 0, v = 0;
      init_mat_fabric_isotropic(p.data(), g, k, v);
      m.hist.assign(m.nsv, 0.0);
      dir({1, -0.3, -0.4, 0.5, 0.2, -0.3});
      m.cpu = [](const double* e, const double* de, double* s, double* h, const double* r, const double* u,
                 const double*, int&) {
        double decay = 0;
        // This update gets the increment, the stretch and the volume ratio, but not the total
        // strain.
        mat_fabric_isotropic(de, s, h, r, u, std::exp(e[0] + e[1] + e[2]), decay);
      };
      break;
    }
    default:
      break;
  }
}

// Rows and start states as the input and start-up leave them; the warmed
// models run their CPU update along their path to the state of the pass.
Model model(int type) {
  Model m{};
  // 200 entries cover the highest index used, 197. The time step is a default that several models
  // replace.
  m.type = type, m.dt = 1e-7, m.row.assign(200, 0.0);
  auto& p = m.row;
  if (type != 24 && type != 21 && type != 54) {
    // The store is emptied and started again before warmModel(), so a curve left by an earlier
    // model cannot remain and the new one survives.
    db_release_all();
    reset_global_blocks();
    db_startup();
    rglobal(w::time) = 1.0;
    warmModel(m);
    // Has to wait until warmModel() has chosen the time step; the CPU updates run with this value
    // in the globals.
    rglobal(w::dt) = m.dt;
    m.stress.assign(6, 0.0), m.strain.assign(6, 0.0);
    int failed = 0;
    for (int k = 0; k < m.warm; ++k) {
      double de[6], u[6], f[9];
      // Equal increments add up, and the update sees the strain at the end of its step. For type
      // 35, 40 steps of 2e-3 bring the first component to 0.08.
      for (int j = 0; j < 6; ++j) de[j] = m.size * m.dir[j], m.strain[j] += de[j];
      kinematics(m.strain.data(), u, f);
      // Stress and state are updated in place and carry over to the next step; after the loop they
      // are the start state of every point.
      m.cpu(m.strain.data(), de, m.stress.data(), m.hist.data(), p.data(), u, f, failed);
    }
    return m;
  }
  if (type == 24) {
    m.nsv = 16, m.dt = 1e-3;
    p[0] = 11340, p[1] = 1.6e10, p[2] = 0.44, p[6] = 5e6, p[7] = 2e7, p[8] = 0.5, p[9] = 3, p[10] = 2e7, p[13] = 2;
    // The divisors follow from a Poisson ratio of 0.44: 2 * 1.44 = 2.88 for G and 3 * (1 - 0.88) =
    // 0.36 for K.
    p[196] = 1.6e10 / 2.88, p[197] = 1.6e10 / 0.36, p[71] = 477, p[73] = 0.9, p[74] = 300;
  } else if (type == 21) {
    m.nsv = 8;
    const double v[] = {0.79, 1.6, 0.61, 0.007, 48e6, 4e6, 1.0, 0.01, 7.0, 16e6, 0.001, 0.8e9, 0.1, 0.04, 1.0,
                        85e9, -171e9, 208e9};
    // The 18 values fill row entries 6 to 23; the two moduli are given directly below.
    for (int k = 0; k < 18; ++k) p[6 + k] = v[k];
    p[0] = 2440, p[196] = 14.86e9, p[197] = 16e9;
  } else {
    m.nsv = 10, m.dt = 1e-5;
    p[0] = 7800, p[1] = 2e11, p[2] = 0.3, p[6] = 1e7, p[7] = 1e8, p[8] = 1.5e7, p[9] = 1e8, p[10] = 1e7;
    p[13] = -1e3, p[14] = 1, p[15] = 1, p[16] = 10, p[17] = 3e5, p[18] = 1e-3, p[71] = 1e20, p[73] = 0.9;
    p[74] = 1200, p[102] = 8.314, p[196] = 2e11 / 2.6, p[197] = 2e11 / 1.2;
  }
  m.hist.assign(m.nsv, 0.0);
  // Set after the zero fill. The values repeat row entries: 300 is entry 74 and 5e6 is entry 6 of
  // type 24; 1200 below is entry 74 of type 54.
  if (type == 24) m.hist[3] = 300, m.hist[14] = 300, m.hist[12] = 5e6;
  if (type == 54) m.hist[2] = 1200;
  return m;
}

// Strain increments of the pass: compression with shear, different per point.
void increments(std::vector<double>& strain, std::vector<double>& inc, double size) {
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    // The factor varies between 0.5 and 1.5 from point to point, so the points do not all do the
    // same work.
    const double f = 1.0 + 0.5 * std::sin(0.37 * double(k));
    const double d[6] = {-1, 0.3, 0.2, 0.8, 0.3, -0.4};
    for (int j = 0; j < 6; ++j) {
      inc[6 * k + j] = f * size * d[j];
      // The total strain is twenty equal increments, which is the strain trialStress() turns into
      // stress.
      strain[6 * k + j] = 20 * inc[6 * k + j];
    }
  }
}

// Trial stress of the pass: the stress after 20 elastic steps.
std::vector<double> trialStress(const Model& m, const std::vector<double>& strain) {
  const double G = m.row[196], K = m.row[197];
  std::vector<double> s(6 * kPoints);
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    const double* e = &strain[6 * k];
    const double tr = e[0] + e[1] + e[2];
    // Isotropic elasticity: bulk part plus twice G times the deviator; the shears take G once
    // because they are engineering strains. For type 21 the first point has strains -0.004, 0.0012
    // and 0.0008, a trace of -0.002, and a first stress of -32e6 - 99.1e6 = -131.1e6.
    for (int j = 0; j < 3; ++j) s[6 * k + j] = K * tr + 2 * G * (e[j] - tr / 3);
    for (int j = 3; j < 6; ++j) s[6 * k + j] = G * e[j];
  }
  return s;
}

// Increment for the three elastic-trial models; type 54 takes the last value. The warmed models
// bring their own in m.size.
double stepSize(int type) { return type == 21 ? 2e-4 : (type == 24 ? 2e-5 : 1e-4); }

// The state of every point before the timed update, with the kinematics of
// its strain.
struct Pass {
  // Strain, increment, stress and stretch hold six values per point, point after point, and hist
  // holds nsv per point. defGrad is stored component by component instead.
  std::vector<double> strain, inc, stress, hist, stretch, defGrad;
};

Pass pass(const Model& m) {
  // Stress and state start empty because they are assigned or appended below.
  Pass s{std::vector<double>(6 * kPoints), std::vector<double>(6 * kPoints), {}, {}, std::vector<double>(6 * kPoints),
         std::vector<double>(9 * kPoints)};
  if (m.cpu == nullptr) {
    increments(s.strain, s.inc, stepSize(m.type));
    s.stress = trialStress(m, s.strain);
  } else {
    for (std::uint64_t k = 0; k < kPoints; ++k) {
      // Same spread as in increments(): 0.5 to 1.5 times the model's own step.
      const double f = 1.0 + 0.5 * std::sin(0.37 * double(k));
      for (int j = 0; j < 6; ++j) {
        s.inc[6 * k + j] = f * m.size * m.dir[j];
        // The strain already includes the step to be timed, while stress and state are still those
        // from before it, as in the warm-up loop.
        s.strain[6 * k + j] = m.strain[j] + s.inc[6 * k + j];
      }
      s.stress.insert(s.stress.end(), m.stress.begin(), m.stress.end());
    }
  }
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    s.hist.insert(s.hist.end(), m.hist.begin(), m.hist.end());
    double f[9];
    kinematics(&s.strain[6 * k], &s.stretch[6 * k], f);
    // Component j of point k sits at j * kPoints + k, the layout the GPU models get; CpuPath()
    // gathers it back.
    for (int j = 0; j < 9; ++j) s.defGrad[j * kPoints + k] = f[j];
  }
  return s;
}

void GpuPath(benchmark::State& state) {
  const Model m = model(static_cast<int>(state.range(0)));
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(1)));
  const Pass ps = pass(m);
  const std::vector<double>&strain = ps.strain, &inc = ps.inc, &stress = ps.stress, &hist = ps.hist;
  std::vector<double> vol(kPoints);
  // Trace of the increment, computed on the host because the registry update takes it as input.
  for (std::uint64_t k = 0; k < kPoints; ++k) vol[k] = inc[6 * k] + inc[6 * k + 1] + inc[6 * k + 2];
  std::vector<double> eosRow(50, 0.0);
  MatArray a;
  // The parameter rows stay host pointers, unlike the arrays below, so m and eosRow must live
  // until the loop ends.
  a.matParams = m.row.data();
  a.eosParams = eosRow.data();
  a.ipFailed = dev(std::vector<std::int32_t>(kPoints, 0));
  a.elementErosion = dev(std::vector<std::int32_t>(kElements, 0));
  std::vector<std::int32_t> table(10, 0);
  // Curve record: a 1, then the number of points, which is 3 for type 33 and 0 for models without
  // a curve.
  table[1] = 1, table[2] = static_cast<std::int32_t>(m.curve.size() / 2);
  a.curveTable = dev(table);
  // Two zeros stand in for a missing curve, so the pointer still refers to an allocated block.
  a.curvePoints = dev(m.curve.empty() ? std::vector<double>(2, 0.0) : m.curve);
  // One array serves both volume increments, since no separate equation-of-state value exists
  // here.
  a.volStrainIncrement = a.volStrainIncrementEos = dev(vol);
  a.strain = dev(strain);
  a.strainIncrement = dev(inc);
  a.stress = dev(stress);
  a.stateVariables = dev(hist);
  a.eosState = dev(std::vector<double>(2 * kPoints, 0.0));
  a.elementStiffness = dev(std::vector<double>(6 * kElements, 0.0));
  a.elementSize = dev(std::vector<double>(kElements, 0.01));
  a.stretch = dev(ps.stretch);
  a.defGradSoA = dev(ps.defGrad);
  a.rotation = dev(std::vector<double>(9 * kPoints, 0.0));
  // Each of the five members gets a zeroed array of its own.
  for (double** p : {&a.bulkModulus, &a.shearModulus, &a.bulkViscosity, &a.stiffnessAux, &a.temperature})
    *p = dev(std::vector<double>(kPoints, 0.0));
  // Start and current volume are the same array of ones.
  a.initialVolume = a.volume = dev(std::vector<double>(kPoints, 1.0));
  a.smoothedPressure = dev(std::vector<float>(kPoints, 0.0f));
  a.damageOut = dev(std::vector<float>(kPoints, 0.0f));
  a.effPlasticStrainOut = dev(std::vector<float>(kPoints, 0.0f));
  a.elementAux = dev(std::vector<float>(kElements, 0.0f));
  const MaterialModel reg("");
  MatParam p;
  p.props = reg.getProperties(m.type);
  p.numStateVariables = m.nsv;
  // All points form one group, so the stride between components equals the point count, matching
  // the layout of defGrad.
  p.ipPerElement = 8, p.elementCount = kElements, p.elementType = 2, p.pointCount = kPoints, p.pointStride = kPoints;
  p.maxGridSize = 2147483647, p.dt = m.dt, p.timeValue = m.dt, p.time = 1e-5, p.plasticStrainLocation = 0;
  for (auto _ : state) {
    // Every pass starts from the same trial state.
    state.PauseTiming();
    // The update changes stress and state in place, so both are restored before each pass;
    // otherwise later passes would time a different state. The copies stay out of the measured
    // time.
    gpu::rt::memcpy(a.stress, stress.data(), stress.size() * sizeof(double), gpu::rt::HostToDevice);
    gpu::rt::memcpy(a.stateVariables, hist.data(), hist.size() * sizeof(double), gpu::rt::HostToDevice);
    state.ResumeTiming();
    reg.runMaterialModel(m.type, a, p, nullptr);
    // The pass ends when the kernels have finished; the next restore must not overlap with them.
    gpu::rt::deviceSynchronize();
  }
  // Points times iterations, as an inverted rate: 21.6 ms per pass prints as 100 ns per point.
  state.counters["per_point"] = benchmark::Counter(double(kPoints) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CpuPath(benchmark::State& state) {
  Model m = model(static_cast<int>(state.range(0)));
  // model() leaves the store alone for the elastic-trial types, so it is started here. Doing it
  // for a warmed model would drop the curve of type 33.
  if (m.cpu == nullptr) {
    // The warmed models keep the store their start-up set (curves).
    db_release_all();
    reset_global_blocks();
    db_startup();
  }
  // Comes after the reset above, which would otherwise clear these globals again.
  rglobal(w::dt) = m.dt;
  rglobal(w::time) = 1.0;
  const Pass ps = pass(m);
  std::vector<double> s, h;
  for (auto _ : state) {
    state.PauseTiming();
    // Fresh copies for each pass, made outside the timing, because the updates write into them.
    s = ps.stress;
    h = ps.hist;
    state.ResumeTiming();
    double g = 0.0, k = 0.0;
    int failed = 0;
    for (std::uint64_t i = 0; i < kPoints; ++i) {
      const double* e = &ps.strain[6 * i];
      const double* de = &ps.inc[6 * i];
      double* hi = &h[m.nsv * i];
      if (m.cpu != nullptr) {
        double f[9];
        // Gathers the nine components of one point from the component-wise array. This is part of
        // the timed loop, also for warmed models whose update ignores F.
        for (int j = 0; j < 9; ++j) f[j] = ps.defGrad[j * kPoints + i];
        m.cpu(e, de, &s[6 * i], hi, m.row.data(), &ps.stretch[6 * i], f, failed);
      } else if (m.type == 24) {
        mat_creep(e, de, &s[6 * i], hi, m.row.data(), g, k);
      } else if (m.type == 21) {
        mat_jhc_concrete(e, de, &s[6 * i], failed, hi, m.row.data(), k);
      } else {
        mat_hot_forming_legacy(e, de, &s[6 * i], hi, m.row.data(), failed);
      }
    }
    // Keeps the compiler from dropping updates whose results are not read afterwards.
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["per_point"] = benchmark::Counter(double(kPoints) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Creep, HJC concrete, legacy hot forming; cable, Bergstrom-Boyce (legacy
// and classic), HSS with its rate-dependent return, hot forming, forming
// with R-values, the three concretes, the JWL explosive unlit, the fabrics.
const std::vector<std::int64_t> kTypes = {24, 21, 54, 35, 40, 63, 50, 56, 33, 34, 51, 60, 71, 44, 67};

// Each of the 15 types runs on 1 and on 8 threads, 30 runs in all. kTypes must be defined above
// this line, since globals in one source file are initialised in order and the registration reads
// it.
BENCHMARK(GpuPath)
    ->ArgsProduct({kTypes, {1, 8}})
    ->ArgNames({"type", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// One run per type on the calling thread; wall time makes its per_point comparable with that of
// the GPU path.
BENCHMARK(CpuPath)->ArgsProduct({kTypes})->ArgName("type")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
