/*
 * Checks the GPU material code against three kinds of reference: the CPU elastic model, separately
 * launched kernels compared bit for bit, and closed formulas with small numbers. The registry
 * tests fill a Batch with per-point input, take its array record and parameters, add the model's
 * properties, run the model and read the buffers back. The shared-kernel and equation-of-state
 * tests skip the registry and call kernels on small buffers, often preset to a marker so that an
 * unwritten entry shows. Two settings live outside a batch, the emulator's worker count and the
 * global time step, so tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/element_checks.h"
#include "gpu/emulation.h"
#include "gpu/gpu_entry.h"
#include "gpu/material_elastic.h"
#include "gpu/material_global.h"
#include "gpu/material_model.h"
#include "gpu/material_models.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "tests/gpu/material_test_support.h"

namespace {

using namespace mat_gpu_test;

TEST(MaterialRegistry, SupportTableAndDefaultProperties) {
  const MaterialModel reg("");
  // One row of the expected table: whether the type may be used, and the stiffness mode of its
  // property record. The two are independent, since type 4 is supported and still has mode 0.
  struct Case {
    int type;
    bool supported;
    int mode;
  };
  // Rigid material has no row but counts as supported; types without a model
  // give the default record.
  for (const Case c : {Case{4, true, 0}, Case{1, true, 130}, Case{5, false, 0}, Case{6, false, 0},
                       Case{23, false, 0}, Case{10, false, 0}}) {
    EXPECT_EQ(reg.checkSupportedMaterialModel(c.type), c.supported) << "type " << c.type;
    const MatProperties p = reg.getProperties(c.type);
    EXPECT_EQ(p.stiffnessMode, c.mode) << "type " << c.type;
    // A location of -1 means the model has no such state value; the extraction kernel tested
    // further down copies nothing for it. The elastic type 1 is held to this too, although it has
    // a stiffness mode.
    for (int v : {p.plasticStrainLoc, p.plasticStrainIncLoc, p.plasticStrainRateLoc, p.temperatureLoc, p.volStrainLoc,
                  p.damageLoc, p.damageAuxLoc})
      EXPECT_EQ(v, -1) << "type " << c.type;
    int32_t type = c.type, result = -1;
    EXPECT_EQ(gpu_check_material_model_("", type, result), c.supported ? 1 : 0);
  }
  std::vector<double> row(200, 0.0);
  EXPECT_TRUE(reg.checkSupportedMaterial(1, row.data()));
  row[79] = 22.0;  // no such criterion
  EXPECT_FALSE(reg.checkSupportedMaterial(1, row.data()));
  // A type without a row queues nothing, not even the equation of state.
  Batch b(8, 1, 10);
  b.row[80] = 1.0;
  // 48 values are 8 points times 6 stress components. The non-zero fill makes an update or a reset
  // of the stresses visible in the comparison below.
  std::vector<double> s(48, 3.0);
  b.stress.set(s);
  MatParam p = b.params(2, 1e-3);
  p.eosId = 1;
  reg.runMaterialModel(23, b.arrays(), p, nullptr);
  EXPECT_EQ(b.stress.get(), s);
  // An equation of state was requested through eosId, so bulk moduli still at zero show that the
  // unsupported type was turned away before that stage, not merely before the stress update.
  EXPECT_EQ(b.bulk.get(), std::vector<double>(8, 0.0));
}

// Elastic parameter row as the material input leaves it.
std::vector<double> elasticRow(double a, double b, double c, double cdec) {
  std::vector<double> row(200, 0.0);
  const double E = 210e3, nu = 0.3;
  row[0] = 7.8e-9, row[1] = E, row[2] = nu;
  row[6] = a, row[7] = b, row[8] = c, row[9] = cdec;
  row[70] = 3 * 1.2e-5, row[74] = 20.0;
  // Shear modulus in 196 and bulk modulus in 197, derived here because the models read them from
  // the row. With E = 210000 and nu = 0.3 they are about 80769 and 175000. Entry 70 is three times
  // the linear expansion coefficient, so it multiplies a temperature difference into a volume
  // strain.
  row[196] = E / (2 * (1 + nu));
  row[197] = E / (3 * (1 - 2 * nu));
  return row;
}

// Strain and increment of point k of a batch (engineering shears).
std::vector<double> pointStrain(int k, double scale) {
  // Point 0 at scale 1 gives {1e-3, -4e-4, 2e-4, 3e-4, 0, -2e-4}. The fourth component changes
  // sign past k = 6 and the fifth vanishes at every third point, so a batch mixes shear directions
  // and zero entries.
  return {scale * (1e-3 + 1e-4 * k), scale * (-4e-4 + 2e-5 * k), scale * 2e-4, scale * (3e-4 - 5e-5 * k),
          scale * 1e-4 * (k % 3), scale * -2e-4};
}

TEST(MaterialRegistry, ElasticBatchMatchesTheCpuModelAndFoldsItsStiffness) {
  struct Case {
    const char* name;
    std::vector<double> row;
  };
  const Case cases[] = {{"linear", elasticRow(0, 0, 0, 0)},
                        {"nonlinear shear", elasticRow(3.0, 400.0, 0, 0)},
                        {"filtered viscous", elasticRow(0, 0, 50.0, 2e-3)}};
  const double dt = 1e-4;
  // The CPU model's equivalent strain uses sqrt(2/3) to six digits: the
  // nonlinear shear term agrees to about 1e-8.
  const double tol = 2e-8;
  // The CPU call below has no time step argument, while the batch gets its step through params.
  // Both must hold the same value or the viscous case compares different rates.
  rglobal(w::dt) = dt;
  const MaterialModel reg("");
  for (const Case& c : cases) {
    Batch b(8, 2, 10);
    b.row = c.row;
    std::vector<double> strain, inc, state(160, 0.0), temp(16);
    for (int k = 0; k < 16; ++k) {
      // The increment takes the mirrored index at one percent, so point 0 pairs strain 0 with
      // increment 15. Strain and increment are then not proportional, and swapping the two arrays
      // would change the result.
      const auto e = pointStrain(k, 1.0), d = pointStrain(15 - k, 0.01);
      strain.insert(strain.end(), e.begin(), e.end());
      inc.insert(inc.end(), d.begin(), d.end());
      // The temperature goes both into the temperature array and into state value 6, so GPU and
      // CPU see the same one. It runs from 20 at point 0, equal to row entry 74 and thus free of
      // thermal strain, to 170 at point 15.
      state[10 * k + 6] = temp[k] = 20.0 + 10.0 * k;
      for (int j = 0; j < 6; ++j) state[10 * k + j] = 0.3 * j - 0.1 * k;
    }
    b.strain.set(strain);
    b.strainInc.set(inc);
    b.state.set(state);
    b.temperature.set(temp);
    MatParam p = b.params(2, dt);
    p.props = reg.getProperties(1);
    reg.runMaterialModel(1, b.arrays(), p, nullptr);
    const auto stress = b.stress.get(), sv = b.state.get(), stiff = b.stiffness.get();
    for (int e = 0; e < 2; ++e) {
      // Reference for the fold: the CPU model runs point by point and the largest value of the
      // element's eight points is kept. Starting from zero is enough as long as the moduli are not
      // negative.
      double shearAcc = 0, bulkAcc = 0, decayAcc = 0;
      for (int k = 8 * e; k < 8 * e + 8; ++k) {
        double sig[6] = {}, hist[10];
        // The history is copied from the input vector and not from the batch, whose state has
        // already been advanced. Taking the batch's values would apply the increment twice.
        std::copy(state.begin() + 10 * k, state.begin() + 10 * k + 10, hist);
        int failed = 0;
        double sh = 0, bu = 0, de = 0;
        mat_elastic(&strain[6 * k], &inc[6 * k], sig, failed, hist, c.row.data(), sh, bu, de);
        shearAcc = std::max(shearAcc, sh), bulkAcc = std::max(bulkAcc, bu), decayAcc = std::max(decayAcc, de);
        // The floor of 1 keeps the tolerance from collapsing at a nearly stress-free point. For
        // larger stresses the bound becomes relative to the largest component, so small components
        // are not judged by their own size.
        double scale = 1.0;  // size of the point's stress
        for (double x : sig) scale = std::max(scale, std::abs(x));
        for (int j = 0; j < 6; ++j) {
          EXPECT_NEAR(stress[6 * k + j], sig[j], tol * scale)
              << c.name << ": stress " << j << " of point " << k;
          EXPECT_NEAR(sv[10 * k + j], hist[j], 1e-9 * (1 + std::abs(hist[j]))) << c.name << ": filtered rate " << j;
        }
      }
      EXPECT_NEAR(stiff[6 * e + 0], shearAcc, tol * shearAcc) << c.name << ": shear modulus slot of element " << e;
      EXPECT_EQ(stiff[6 * e + 1], 0.0) << c.name << ": mode 130 folds no bulk modulus";
      EXPECT_NEAR(stiff[6 * e + 3], decayAcc, 1e-12) << c.name << ": decay slot of element " << e;
    }
  }
}

TEST(MaterialRegistry, ThermalHandOverAndEquationOfStateRunAroundTheModel) {
  const MaterialModel reg("");
  Batch b(1, 1, 10);
  b.row = elasticRow(0, 0, 0, 0);
  b.strain.set({1e-3, 1e-3, 1e-3, 0, 0, 0});
  b.temperature.set({120.0});
  MatParam p = b.params(1, 1e-4);
  p.props = reg.getProperties(1);
  // The state slot is not filled by the test. Coupling, the enable flag and the slot number
  // together make the run copy the temperature into state value 6 before the model reads it;
  // afterwards both places must hold 120.
  p.thermalCoupling = 1;
  p.thermalEnabled = true;
  p.temperatureLocation = 6;
  reg.runMaterialModel(1, b.arrays(), p, nullptr);
  // The volume strain is 3e-3 and the thermal part 3.6e-5 * (120 - 20) = 3.6e-3, which leaves
  // -6e-4. Times K = 175000 this gives -105 in a normal component: the heated point is under
  // pressure although its strain is tensile.
  const double K = b.row[197], want = K * (3e-3 - b.row[70] * 100.0);
  EXPECT_NEAR(b.stress.get()[0], want, 1e-9 * K) << "thermal pressure from the handed-over temperature";
  EXPECT_EQ(b.state.get()[6], 120.0);
  EXPECT_EQ(b.temperature.get()[0], 120.0);

  // With an equation of state the model takes the EOS pressure and the
  // element record gets its bulk modulus (mode 40 from the element module).
  Batch e(8, 1, 10);
  e.row = elasticRow(0, 0, 0, 0);
  e.eosRow[49] = 1.0;  // Gruneisen with s1 = gamma0 = 0: K ln(V0 / V)
  e.volume.set(std::vector<double>(8, 0.99));
  std::vector<double> squeezed(48, 0.0);
  // The 24 steps cover three normal components of eight points: k / 3 is the point and k % 3 the
  // component. Each gets a third of ln(0.99), so the trace is ln(0.99) and matches the volume set
  // above; shears stay zero.
  for (int k = 0; k < 24; ++k) squeezed[6 * (k / 3) + k % 3] = std::log(0.99) / 3.0;  // V / V0 of the strain
  e.strain.set(squeezed);
  MatParam q = e.params(2, 1e-4);
  q.eosId = 1;
  // Mode 40 replaces the model's own mode 130 because 130 leaves the bulk modulus slot unfolded,
  // and that slot is what the last check reads.
  q.props.stiffnessMode = 40;
  reg.runMaterialModel(1, e.arrays(), q, nullptr);
  // About 175000 * 0.01005 = 1759. Pressure counts positive in compression and stress positive in
  // tension, hence the opposite sign in the stress check.
  const double pEos = K * std::log(1.0 / 0.99);
  EXPECT_NEAR(e.eosState.get()[3], pEos, 1e-9 * pEos);
  EXPECT_NEAR(e.stress.get()[0], -pEos, 1e-9 * pEos) << "stress from the EOS pressure";
  EXPECT_EQ(e.stiffness.get()[1], K) << "bulk modulus slot";
}

TEST(MaterialRegistry, OneAndEightWorkersGiveIdenticalBatches) {
  const MaterialModel reg("");
  std::vector<double> runs[2];
  // Index 0 runs with one worker and index 1 with eight. The batch is built anew from the same
  // formulas in each run, so nothing carries over from the first to the second.
  for (int w : {0, 1}) {
    gpu::emu::setWorkerThreads(w == 0 ? 1 : 8);
    const std::uint64_t elements = 3000;
    Batch b(8, elements, 10);
    b.row = elasticRow(3.0, 400.0, 50.0, 2e-3);
    std::vector<double> strain(6 * b.n), inc(6 * b.n);
    for (std::uint64_t k = 0; k < b.n; ++k)
      for (int j = 0; j < 6; ++j) {
        strain[6 * k + j] = 1e-3 * std::sin(0.37 * k + j);
        inc[6 * k + j] = 1e-5 * std::cos(0.11 * k + 2 * j);
      }
    b.strain.set(strain);
    b.strainInc.set(inc);
    MatParam p = b.params(2, 1e-4);
    p.props = reg.getProperties(1);
    reg.runMaterialModel(1, b.arrays(), p, nullptr);
    runs[w] = b.stress.get();
    const auto st = b.stiffness.get();
    runs[w].insert(runs[w].end(), st.begin(), st.end());
  }
  // The worker count is not tied to a batch and would carry over into later tests, so the test
  // leaves it at one.
  gpu::emu::setWorkerThreads(1);
  // Exact equality of 162000 numbers: six stresses for 24000 points, then six stiffness words for
  // 3000 elements. No tolerance is allowed, so a result may not depend on how points are shared
  // among workers.
  EXPECT_TRUE(runs[0] == runs[1]) << "stresses and element stiffness differ between 1 and 8 workers";
}

TEST(SharedMaterialKernels, ElasticTrialVariants) {
  const double G = 80.0, K = 170.0, dt = 1e-3, a = 2e-4;
  struct Case {
    const char* name;
    std::vector<double> de;
    int variant;  // 0 plain, 1 rate, 2 granular, 3 HJC
    std::vector<double> dsig;
    double out;
  };
  const std::vector<double> shear = {1e-4, -1e-4, 0.0, 6e-4, 0.0, 0.0};
  // Equivalent strain rate. The engineering shear 6e-4 is 3e-4 as a tensor component and counts
  // twice, giving 2 * 9e-8 beside the two normal terms. The sum 2e-7 yields a strain of about
  // 3.65e-4 and, over dt, a rate of about 0.365.
  const double rate = std::sqrt(2.0 / 3.0 * (1e-8 + 1e-8 + 2 * 9e-8)) / dt;
  // The output column follows the variant: a rate for 1 and 3, the volume increment 3a = 6e-4 for
  // 2, and -1 for the plain update, which leaves the preset value alone. The shear increment has
  // zero trace, so the HJC variant, which is passed no bulk modulus, must give the same stresses
  // as the rate variant.
  const Case cases[] = {
      {"zero increment", {0, 0, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0, 0}, 0.0},
      {"pure volumetric, with bulk", {a, a, a, 0, 0, 0}, 0, {3 * K * a, 3 * K * a, 3 * K * a, 0, 0, 0}, -1.0},
      {"pure volumetric, deviatoric only", {a, a, a, 0, 0, 0}, 2, {0, 0, 0, 0, 0, 0}, 3 * a},
      {"shear with rate", shear, 1, {2 * G * 1e-4, -2 * G * 1e-4, 0, G * 6e-4, 0, 0}, rate},
      {"shear, HJC variant", shear, 3, {2 * G * 1e-4, -2 * G * 1e-4, 0, G * 6e-4, 0, 0}, rate},
  };
  for (const Case& c : cases) {
    Buffer<std::int32_t> ero({0});
    // Stresses start at 5 so that the kernels must add to them; one that overwrote the stress
    // would fail once the 5 is subtracted below.
    Buffer<double> de(c.de), s(std::vector<double>(6, 5.0)), out({-1.0});
    if (c.variant <= 1)
      kernelMatElasticUpdate(ero.p, de.p, s.p, out.p, G, K, dt, c.variant == 1, 1, 1, nullptr);
    else if (c.variant == 2)
      kernelMatElasticUpdateGranular(ero.p, de.p, s.p, out.p, G, 1, 1, nullptr);
    else
      kernelMatElasticUpdateHJCConcrete(ero.p, de.p, s.p, out.p, G, dt, 1, 1, nullptr);
    const auto r = s.get();
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[k] - 5.0, c.dsig[k], 1e-12) << c.name << ", component " << k;
    EXPECT_NEAR(out.get()[0], c.out, 1e-9 * (1 + std::abs(c.out))) << c.name << ", rate or volume output";
  }
}

// The bit patterns of a vector (not-a-number values compare too).
template <class T>
std::vector<std::uint64_t> bitsOf(const std::vector<T>& v) {
  // Words start at zero because a float fills just four of the eight bytes; the rest must be equal
  // in both vectors. T may be at most eight bytes wide. Unlike ==, the comparison also tells 0.0
  // from -0.0.
  std::vector<std::uint64_t> b(v.size(), 0);
  for (std::size_t k = 0; k < v.size(); ++k) std::memcpy(&b[k], &v[k], sizeof(T));
  return b;
}

// A material pass that books the stress work halves (and for elastic linear
// hexahedra folds its stiffness words, in both launch forms; for Johnson-Cook
// copies the plastic strain out) gives the bits of the separate energy,
// material, fold and copy kernels: eroded, negative-code and rigid elements,
// a not-a-number stress and increment, an infinite stress meeting a zero
// increment, yielding and elastic points, every option of the elastic model,
// a part-filled last block, the first step (second half only) and later
// steps, one and eight workers.
TEST(MaterialRegistry, PassBookingItsStressWorkGivesTheSeparateKernelsBits) {
  struct Case {
    const char* name;
    int type;
    std::uint64_t elementType, q, elements;
    int nsv;
    bool options;  // elastic: nonlinear shear, filtered viscous stress, damping, cut-off, pressure from the EOS
  };
  const Case cases[] = {{"elastic, linear hexahedra (stiffness folded in the pass)", 1, 2, 8, 41, 10, false},
                        {"elastic, linear hexahedra, every option", 1, 2, 8, 41, 10, true},
                        {"elastic, one-point elements", 1, 1, 1, 300, 10, false},
                        {"Johnson-Cook, linear hexahedra", 2, 2, 8, 41, 8, false}};
  using material::elastic::HexForm;
  // The pass through the registry, or the elastic pass in a given form.
  enum Run { registry, pointThreads, elementLanes };
  const double dt = 1e-6;
  rglobal(w::dt) = dt;
  const MaterialModel reg("");
  for (const Case& c : cases)
    for (int threads : {1, 8})
      for (int halves : {3, 2})
        for (Run run : {registry, pointThreads, elementLanes}) {
          // The forced forms exist for elastic elements with eight points. Those two cases run 12
          // combinations each and the other two run 4 each, 32 in all.
          if (run != registry && !(c.type == 1 && c.q == 8)) continue;
          SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " workers, halves " +
                       std::to_string(halves) + ", run " + std::to_string(run));
          gpu::emu::setWorkerThreads(threads);
          std::vector<double> row(200, 0.0);
          if (c.type == 1) {
            row = c.options ? elasticRow(3.0, 400.0, 5e3, 2e-6) : elasticRow(0, 0, 0, 0);
            if (c.options) row[10] = 0.25, row[11] = -150.0;  // damping, pressure cut-off
          } else {
            const double E = 117e3, nu = 0.355;
            row[0] = 8.96e-9, row[1] = E, row[2] = nu, row[196] = E / (2 * (1 + nu)), row[197] = E / (3 * (1 - 2 * nu));
            row[6] = 65.0, row[7] = 356.0, row[8] = 0.37, row[9] = 0.013, row[10] = 1.05, row[11] = 293.0;
            row[12] = 1377.0, row[13] = 1.0, row[16] = 1.0, row[17] = 1.0, row[71] = 383e6, row[73] = 0.9;
            row[74] = 293.0;
          }
          // 328 points for the hexahedra and 300 for the one-point elements. With the block size
          // of 192 used for these types in the fold test, that is one full block and a second one
          // partly filled.
          const std::uint64_t n = c.q * c.elements;
          std::vector<double> strain(6 * n), inc(6 * n), sig(6 * n), hist(static_cast<std::size_t>(c.nsv) * n, 0.0),
              vol(n), vol0(n), junk(n);
          std::vector<float> energy(n);
          for (std::uint64_t i = 0; i < n; ++i) {
            const double f = static_cast<double>(i);
            for (int j = 0; j < 6; ++j) {
              strain[6 * i + j] = 1e-3 * std::sin(0.7 * f + j);
              inc[6 * i + j] = 2e-4 * std::cos(1.3 * f + 2 * j);
              // Some points far beyond the yield stress, some well below it.
              sig[6 * i + j] = (i % 3 == 0 ? 400.0 : 10.0) * std::sin(0.3 * f - j);
            }
            vol[i] = 1e-6 * (1.0 + 0.1 * std::sin(f));
            vol0[i] = vol[i] * (1.0 + 1e-3 * std::cos(f));
            energy[i] = static_cast<float>(1e-4 * (i % 7));
            // Both batches start from the same non-zero filling, so a moduli array that one path
            // writes and the other leaves alone cannot pass by both being zero.
            junk[i] = std::cos(2.1 * f);  // what the moduli arrays held before
            double* h = &hist[static_cast<std::size_t>(c.nsv) * i];
            if (c.type == 2) {
              h[0] = i % 4 == 0 ? 0.0 : 0.01 * (i % 5);
              h[1] = 50.0;
              h[2] = 293.0 + 40.0 * (i % 3);
              h[5] = row[6];
            } else {
              for (int j = 0; j < 6; ++j) h[j] = 30.0 * std::sin(0.9 * f + j);  // filtered rates
            }
          }
          // The element numbers noted here hold for eight points per element: 82 = 10 * 8 + 2, 97
          // = 12 * 8 + 1, 130 = 16 * 8 + 2. With one point per element they are elements 82, 97
          // and 130. In either layout they stay clear of the eroded and rigid elements set below.
          sig[6 * 82 + 1] = std::nan("");  // element 10
          inc[6 * 97 + 4] = std::nan("");  // element 12
          sig[6 * 130 + 2] = INFINITY, inc[6 * 130 + 2] = 0.0;  // element 16: a work that is not a number
          std::vector<std::int32_t> codes(c.elements, 0), rigid(c.elements, 0);
          codes[3] = 7, codes[5] = -1, rigid[8] = 1;
          Batch ref(c.q, c.elements, c.nsv), pass(c.q, c.elements, c.nsv);
          Buffer<std::int32_t> rigidRef(rigid), rigidPass(rigid);
          Buffer<float> energyRef(energy), energyPass(energy);
          // Both paths must start from identical bits, including the arrays they may leave
          // unwritten. Stiffness words are preset to -1 so that a skipped element differs from a
          // folded one.
          for (Batch* b : {&ref, &pass}) {
            b->row = row;
            b->eosRow[49] = 1.0;  // Gruneisen with s1 = gamma0 = 0: K ln(V0 / V)
            b->strain.set(strain);
            b->strainInc.set(inc);
            b->stress.set(sig);
            b->state.set(hist);
            b->volume.set(vol);
            b->volume0.set(vol0);
            b->erosion.set(codes);
            for (Buffer<double>* m : {&b->bulk, &b->shear, &b->visc, &b->aux}) m->set(junk);
            b->stiffness.set(std::vector<double>(6 * c.elements, -1.0));
          }
          MatParam p = ref.params(c.elementType, dt);
          p.props = reg.getProperties(c.type);
          p.plasticStrainLocation = c.type == 2 ? 0 : -1;
          p.eosId = c.options ? 1 : 0;
          // The separate kernels.
          MatArray a = ref.arrays();
          // Books one half of the stress work from whatever stress the reference batch holds at
          // the moment of the call. Called before the material update it uses the old stress, and
          // called after it the new one.
          auto energyKernel = [&] {
            element::energy::kernelComputeEnergy(ref.erosion.p, rigidRef.p, ref.stress.p, ref.strainInc.p,
                                                 ref.volume.p, energyRef.p, static_cast<std::uint32_t>(c.q),
                                                 2147483647, n, nullptr);
          };
          // Halves is a bit mask: bit 0 is the half with the old stress and bit 1 the half with
          // the new one. The value 3 books both; 2 is the first step, where the old half is left
          // out.
          if (halves & 1) energyKernel();
          std::vector<double> bulkBefore = junk;  // as the elastic model finds it
          if (c.type == 1) {
            MaterialModel::runEos(a, p, nullptr);
            // Saved between the equation of state and the elastic model, because the model then
            // writes its own bulk modulus into the reference array while the combined pass may
            // leave this value standing.
            bulkBefore = ref.bulk.get();
            const material::elastic::Arrays e{a.ipFailed,     a.elementErosion, a.strain,
                                              a.strainIncrement, a.stress,     a.stateVariables,
                                              a.eosState,     static_cast<std::uint64_t>(p.eosId),
                                              a.bulkModulus,  a.shearModulus,   a.stiffnessAux};
            ASSERT_TRUE(material::elastic::runMat(e, material::elastic::paramsFromRow(row.data(), dt),
                                                  static_cast<std::uint32_t>(c.q), n, nullptr));
            // The fold reads the moduli that the material kernel has just written, so it has to
            // come after it.
            MaterialModel::runSetStiffness(p.props.stiffnessMode, a, p, nullptr);
          } else {
            // Clearing the pointer in this local record stops the material kernel from copying the
            // plastic strain itself. The extraction then takes a fresh record from the batch, in
            // which the output pointer is still set.
            a.effPlasticStrainOut = nullptr;  // the copy below instead
            material::jc::runMat(a, p, nullptr);
            MaterialModel::runExtractEffPlasticStrain(ref.arrays(), p, nullptr);
          }
          energyKernel();
          // The one pass.
          MatArray b = pass.arrays();
          // Point energies and rigid flags are buffers of this test and not of the batch, so the
          // pass gets them by hand.
          b.pointEnergy = energyPass.p;
          b.rigidFlag = rigidPass.p;
          MatParam q = p;
          q.stressWorkHalves = halves;
          if (run == registry) {
            reg.runMaterialModel(c.type, b, q, nullptr);
          } else {
            // The registry runs the equation of state itself before the model. The direct forms
            // start at the model, so it has to be called first here or the pass would read a
            // pressure that was never computed.
            MaterialModel::runEos(b, q, nullptr);
            material::elastic::runPass(b, q, run == pointThreads ? HexForm::PointThreads : HexForm::ElementLanes,
                                       nullptr);
          }
          EXPECT_EQ(bitsOf(energyPass.get()), bitsOf(energyRef.get())) << "point energies";
          // Guards the check above, which would also hold if both paths had left the energies at
          // their initial values.
          EXPECT_NE(bitsOf(energyPass.get()), bitsOf(energy)) << "the pass booked work";
          EXPECT_EQ(bitsOf(pass.stress.get()), bitsOf(ref.stress.get())) << "stresses";
          EXPECT_EQ(bitsOf(pass.state.get()), bitsOf(ref.state.get())) << "state variables";
          EXPECT_EQ(bitsOf(pass.stiffness.get()), bitsOf(ref.stiffness.get())) << "element stiffness words";
          EXPECT_EQ(bitsOf(pass.shear.get()), bitsOf(ref.shear.get())) << "shear moduli";
          // The elastic pass sets only the moduli its stiffness mode folds
          // (not the bulk modulus, which the equation of state folds before).
          const bool bulkFolded = ((p.props.stiffnessMode >> 4) & 3) % 3 != 0;
          EXPECT_EQ(bitsOf(pass.bulk.get()), bitsOf(c.type == 1 && !bulkFolded ? bulkBefore : ref.bulk.get()))
              << "bulk moduli";
          EXPECT_EQ(bitsOf(pass.visc.get()), bitsOf(ref.visc.get())) << "bulk viscosities";
          EXPECT_EQ(bitsOf(pass.aux.get()), bitsOf(ref.aux.get())) << "auxiliary values";
          EXPECT_EQ(bitsOf(pass.eosState.get()), bitsOf(ref.eosState.get())) << "equation of state";
          EXPECT_EQ(bitsOf(pass.plasticOut.get()), bitsOf(ref.plasticOut.get())) << "plastic strain output";
          EXPECT_EQ(pass.ipFailed.get(), ref.ipFailed.get()) << "failed points";
        }
  gpu::emu::setWorkerThreads(1);
}

TEST(SharedMaterialKernels, FoldsAndFailureCheckOfEveryElementType) {
  // Points per block, indexed by element type; entry 0 is a filler because types start at 1.
  const unsigned block[10] = {0, 192, 192, 160, 189, 320, 192, 348, 288, 224};
  for (std::uint64_t type = 1; type <= 9; ++type) {
    const std::uint64_t q = pointsOfElementType(type);
    // Three elements more than a block holds. With 8 points and a block of 192 that is 27 elements
    // and 216 points, so the kernels must find the right element in the second block as well.
    const std::uint64_t elements = block[type] / q + 3;  // more than one block
    const std::uint64_t n = q * elements;
    // An element erodes once a quarter of its points have failed, rounded down but at least one.
    // Eight points need 2; a single point would give 0 and is raised to 1, otherwise an intact
    // element would erode.
    const std::uint64_t need = std::max<std::uint64_t>(1, q / 4);
    std::vector<double> v(n);
    std::vector<std::int32_t> failed(n, 0), erosion(elements, 0);
    for (std::uint64_t e = 0; e < elements; ++e) {
      for (std::uint64_t k = 0; k < q; ++k) v[e * q + k] = std::sin(1.3 * (e * q + k));
      // Failed points: none, one short of the limit, exactly the limit, all.
      const std::uint64_t f = std::array<std::uint64_t, 4>{0, need - 1, need, q}[e % 4];
      // Stepping by 11 scatters the failed points over the element: with 8 points the first two
      // are 0 and 3. A kernel that looked just at the leading points would miscount.
      for (std::uint64_t k = 0; k < f; ++k) failed[e * q + (k * 11) % q] = 1;
    }
    erosion[elements - 1] = 7;  // already eroded: kept
    Buffer<double> values(v), stiff(std::vector<double>(6 * elements, -1.0));
    Buffer<std::int32_t> ipf(failed), ero(erosion);
    // The two folds write different slots of the same record, maximum to 0 and minimum to 3, so
    // the second must not disturb the first.
    kernelMatStiffMax(values.p, stiff.p, 0, q, n, type, nullptr);
    kernelMatStiffMin(values.p, stiff.p, 3, q, n, type, nullptr);
    kernelMatCheckFailure(ipf.p, ero.p, q, n, type, nullptr);
    const auto s = stiff.get();
    const auto er = ero.get();
    for (std::uint64_t e = 0; e < elements; ++e) {
      const auto b = v.begin() + e * q;
      EXPECT_EQ(s[6 * e], *std::max_element(b, b + q)) << "type " << type << ", maximum of element " << e;
      EXPECT_EQ(s[6 * e + 3], *std::min_element(b, b + q)) << "type " << type << ", minimum of element " << e;
      EXPECT_EQ(s[6 * e + 1], -1.0) << "type " << type << ": other slots untouched";
      std::uint64_t count = 0;
      for (std::uint64_t k = 0; k < q; ++k) count += failed[e * q + k] > 0;
      // An element that fails now gets code 4. The last element keeps its 7 whatever its count, so
      // an earlier erosion code is not overwritten.
      const int want = e == elements - 1 ? 7 : (count >= need ? 4 : 0);
      EXPECT_EQ(er[e], want) << "type " << type << ", element " << e << " with " << count << " failed points";
    }
  }
  // An element type outside 1..9 launches nothing.
  Buffer<double> values({1.0}), stiff(std::vector<double>(6, -1.0));
  kernelMatStiffMax(values.p, stiff.p, 0, 1, 1, 10, nullptr);
  EXPECT_EQ(stiff.get()[0], -1.0);
}

TEST(SharedMaterialKernels, CopiesAndDamageSelection) {
  const std::vector<double> sv = {1.0, 0.25, 0.75, 9.0, 2.0, 3.0};  // two points, three values
  struct Case {
    int criterion;
    float first, second;
  };
  for (const Case c : {Case{2, 0.75f, 3.0f}, Case{6, 0.75f, 3.0f}, Case{12, 0.75f, 3.0f}, Case{8, 0.75f, 3.0f},
                       Case{1, 0.25f, 2.0f}}) {
    Buffer<double> s(sv);
    Buffer<float> out(std::vector<float>(2, -1.0f));
    // Three values per point with candidates at positions 1 and 2. Criterion 1 expects position 1,
    // that is 0.25 and 2.0; the other listed criteria expect position 2, that is 0.75 and 3.0.
    // Results are narrowed to float.
    kernelMatExtractPropDamage(out.p, s.p, c.criterion, 3, 1, 2, 2, nullptr);
    const auto o = out.get();
    const float want0 = c.criterion == 8 ? 0.75f : (c.criterion == 1 ? 0.25f : 0.75f);
    const float want1 = c.criterion == 8 ? 3.0f : (c.criterion == 1 ? 2.0f : 3.0f);
    EXPECT_EQ(o[0], want0) << "criterion " << c.criterion;
    EXPECT_EQ(o[1], want1) << "criterion " << c.criterion;
  }
  Buffer<double> s(sv), t({50.0, 60.0});
  Buffer<float> out(std::vector<float>(2, -1.0f));
  kernelMatExtractEqPlStrain(out.p, s.p, 3, -1, 2, nullptr);
  EXPECT_EQ(out.get()[0], -1.0f) << "position -1 copies nothing";
  // Writes the temperatures into position 0 of each point, replacing 1.0 and 9.0. The extraction
  // that follows reads the same position, so 50 and 60 prove both the write and the stride of
  // three.
  kernelMatModifyThermal(t.p, s.p, 3, 0, 2, nullptr);
  kernelMatExtractEqPlStrain(out.p, s.p, 3, 0, 2, nullptr);
  EXPECT_EQ(out.get(), (std::vector<float>{50.0f, 60.0f}));
}

TEST(EquationsOfState, GruneisenAndGenericCases) {
  const double K = 1000.0, rho = 2.0;
  eos::Gruneisen g{rho, 4000.0, K, 1.5, 2.0, 0.0, 0.0, 0.0, 1e-3, 0.0, 0.0, 0.0};
  // One point: strain trace ev, energy E, volumes V0, V, rate increment dv.
  auto gr = [&](const eos::Gruneisen& c, double ev, double E, double V, double dv, double& kt, double& nu) {
    Buffer<std::int32_t> ero({0});
    Buffer<double> inc({dv}), strain({ev, 0, 0, 0, 0, 0}), vol({V}), vol0({1.0}), size({0.1}),
        state({0.0, E}), bulk({0.0}), visc({0.0});
    kernelEOSGruneisen(ero.p, inc.p, strain.p, vol.p, vol0.p, size.p, state.p, bulk.p, visc.p, c, 1, 1, 1, nullptr);
    kt = bulk.get()[0], nu = visc.get()[0];
    return state.get()[0];
  };
  double kt, nu;
  EXPECT_EQ(gr(g, 0.0, 0.0, 1.0, 0.0, kt, nu), 0.0) << "undeformed point";
  EXPECT_EQ(kt, K);
  // The energy per volume is over the strain's volume V0 exp(ev), whatever
  // the point's own volume.
  const double ee = 5.0 / std::exp(0.01), pe = K * (1 - std::exp(0.01)) + 2.0 * ee;
  EXPECT_NEAR(gr(g, 0.01, 5.0, 1.0, 0.0, kt, nu), pe, 1e-9) << "expansion: K eta + Gamma e";
  EXPECT_NEAR(kt, 2.0 * (ee + pe) + std::exp(0.01) * K, 1e-9);
  // Compression counts positive: a trace of -0.02 gives eta = 0.0198. The cold part is about 20.62
  // and the energy part 1.02, in sum about 21.64. The volume 0.97 passed along differs from
  // exp(-0.02) = 0.980, so using it would show.
  const double eta = 1 - std::exp(-0.02), D = 1 - 1.5 * eta, h = 1 - eta;
  EXPECT_NEAR(gr(g, -0.02, 0.5, 0.97, 0.0, kt, nu), K * eta * h / (D * D) + 2.0 * 0.5 / std::exp(-0.02), 1e-9)
      << "compression with energy";
  eos::Gruneisen fit = g;
  fit.s2 = 3.0, fit.s3 = 4.0;
  const double m = 1 - 1.5 * eta - 3.0 * eta * eta - 4.0 * eta * eta * eta;
  EXPECT_NEAR(gr(fit, -0.02, 0.0, 0.98, 0.0, kt, nu), K * eta * h / (m * m), 1e-9) << "S2 and S3 of the shock fit";
  eos::Gruneisen plain = g;
  // With both coefficients zero the pressure follows the logarithm: -300 at a trace of 0.3, where
  // K * eta would give about -350.
  plain.s1 = plain.gamma0 = 0.0;
  EXPECT_NEAR(gr(plain, 0.3, 0.0, 0.97, 0.0, kt, nu), -K * 0.3, 1e-9) << "the strain, not the volumes";
  EXPECT_EQ(nu, 0.0) << "no viscosity at time 0";
  plain.time = 1.0;
  // The volume rate is -10 and the sound speed about 22.36. The viscosity is 2 * 0.1 * (1.5 +
  // 1.342) = 0.568, from a quadratic term in the rate and a linear one in the sound speed, which
  // adds 5.68 to the pressure.
  const double r = -0.01 / 1e-3, cs = std::sqrt(K / rho);
  const double nuWant = rho * 0.1 * (1.5 * 0.1 * 10.0 + 0.06 * cs);
  EXPECT_NEAR(gr(plain, 0.0, 0.0, 1.0, -0.01, kt, nu), -r * nuWant, 1e-9) << "compression raises the pressure";
  // The stored viscosity is not the one used in the pressure but that value times sqrt(1 / 8000),
  // about 0.00635.
  EXPECT_NEAR(nu, nuWant * std::sqrt(1.0 / (4000.0 * rho)), 1e-12);

  // Generic: cold curve C(ev) = -K ev (steeper beyond 0.1), thermal curve 0.
  Buffer<std::int32_t> table({0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 0}), ero({0});
  // Pairs of abscissa and value. The cold curve runs through (-0.1, 100), (0, 0) and (0.1, -300),
  // so its slope is -1000 below zero strain and -3000 above; the last two pairs hold the thermal
  // curve at 1.
  Buffer<double> pts({-0.1, 100.0, 0.0, 0.0, 0.1, -300.0, 0.0, 1.0, 1.0, 1.0});
  eos::GenericEos ge{rho, 4000.0, 0.5, 0, 1, 1e-3, 0.0};
  auto gen = [&](double ev, double& k) {
    Buffer<double> inc({0.0}), strain({ev, 0, 0, 0, 0, 0}), vol0({1.0}), size({0.1}), state({0.0, 2.0}),
        bulk({0.0}), visc({0.0});
    kernelEOSGeneric(ero.p, table.p, pts.p, inc.p, strain.p, vol0.p, size.p, state.p, bulk.p, visc.p, ge, 1, 1, 1,
                     nullptr);
    k = bulk.get()[0];
    return state.get()[0];
  };
  // The last segment falls by 3000 per unit strain, so 0.2 gives -600. The thermal part adds 0.5 *
  // 2 * 1 = 1, in sum -599.
  EXPECT_NEAR(gen(0.2, kt), -600.0 + 0.5 * 2.0 * 1.0, 1e-9) << "extrapolated along the last segment";
  EXPECT_NEAR(gen(-0.05, kt), 50.0 + 1.0, 1e-9);
  EXPECT_GE(kt, 0.0) << "tangent modulus clamped at 0";

  // Energy half step twice with the same pressure subtracts p V dv.
  Buffer<double> de({1e-3, 2e-3, -5e-4, 1, 1, 1}), vi({0.0}), vol({2.0}), st({300.0, 10.0});
  kernelUpdateEOS(de.p, vi.p, vol.p, st.p, 1, 1, nullptr);
  kernelUpdateEOS(de.p, vi.p, vol.p, st.p, 0, 1, nullptr);
  // The trace is 1e-3 + 2e-3 - 5e-4 = 2.5e-3; the shear entries of 1 must not enter. The two calls
  // together take off 300 * 2 * 2.5e-3 = 1.5 and leave 8.5.
  EXPECT_NEAR(st.get()[1], 10.0 - 300.0 * 2.0 * 2.5e-3, 1e-12);
  // The trace is stored and not summed up: after two calls it is still 2.5e-3, not 5e-3.
  EXPECT_EQ(vi.get()[0], 2.5e-3);
}

}  // namespace
