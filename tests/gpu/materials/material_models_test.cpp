// Material models of the GPU registry against their CPU models: one table
// of point paths, each run on both paths from the same start-up state; the
// same table checks that eroded points are left alone, that a rotated path
// gives the rotated answer and that repeated batches are bit-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/material_model.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/gpu/material_test_support.h"

namespace {

using namespace mat_gpu_test;
using Vec = std::vector<double>;

// One model: its parameter row as the input leaves it, its curves (internal
// ids 1, 2, ...), the CPU start-up and update, and a strain path.
struct ModelCase {
  // Passed to SCOPED_TRACE, so a failure inside the loops over the table names its case.
  const char* name;
  // type is the number under which the registry finds the model. nsv is the count of state
  // variables per point and sets the stride of the state array in a batch.
  int type, nsv;
  // Written to the global time step before the start-up runs and handed to the GPU batch as well,
  // so both paths form their rates with the same value.
  double dt;
  // Receives a row of 200 zeros from start(), so an entry that the function does not write stays
  // 0.
  std::function<void(Vec&)> row;
  // Each curve is a flat list of x, y pairs. Its id is its position in this vector plus one, and
  // that id is what a parameter row refers to.
  std::vector<Vec> curves;
  // CPU start-up: may complete the row and fills the start stress and state.
  std::function<void(Vec& row, double* stress, double* hist)> init;
  // CPU update of one step; `failed` counts failed points.
  std::function<void(const double* eps, const double* de, double* stress, double* hist, const Vec& row, int& failed)>
      cpu;
  // Returns the strain increment of step k, counted from 0, with engineering shears in the last
  // three components. The tests sum the increments to get the total strain.
  std::function<Vec(int k)> path;
  int steps;
  double tol;                // stress, relative to the largest stress component
  std::vector<int> compared; // state variables compared (relative to max(1, |value|))
  int tensorState;           // first of six state variables that turn with the frame (tensor shears), -1 none
  // Called with the final GPU results. It guards the comparison against passing on a path that
  // stays elastic, since both models would agree there without reaching the behaviour the case is
  // named after.
  std::function<void(const Vec& stress, const Vec& hist)> check;  // what the path must reach
  double rotationTol = 1e-8;  // rotated path: round-off, or the model's single-precision terms
  std::vector<int> tensors = {};  // further state tensors (tensor shears) that turn with the frame
  std::vector<int> vectors = {};  // state 3-vectors that turn with the frame
  // A non-zero value makes gpuStep fill the equation-of-state array before each step; at zero that
  // array is left as the batch made it.
  double eosPressure = 0.0;   // pressure the equation of state hands the model (start stress -p)
};

// The state of a case turned by R: its tensors and vectors.
Vec turned(const ModelCase& c, const Vec& h, const double (&R)[3][3]) {
  // Components are read from h and written to the copy, so the order of the tensors and vectors
  // below has no influence on the result.
  Vec out = h;
  std::vector<int> tensors = c.tensors;
  if (c.tensorState >= 0) tensors.push_back(c.tensorState);
  for (int t : tensors) {
    // The flag false marks tensor shears; strains are turned with true because their shears are
    // engineering ones. Mixing the two would leave the shear components off by a factor of two.
    const Vec r = rotate(Vec(h.begin() + t, h.begin() + t + 6), R, false);
    std::copy(r.begin(), r.end(), out.begin() + t);
  }
  for (int v : c.vectors)
    for (int i = 0; i < 3; ++i) out[v + i] = R[i][0] * h[v] + R[i][1] * h[v + 1] + R[i][2] * h[v + 2];
  return out;
}

// Increments of a loading path: `a` along the direction d, then back by
// half of it for the last quarter.
Vec along(int k, int steps, double a, const Vec& d) {
  // With 60 steps, steps 0 to 44 load and the last 15 go back at half size, so the net strain is
  // (45 - 7.5) a = 37.5 a. With 80 steps the reversal starts at step 60 and the net is 50 a. A
  // negative a gives compression first and then release.
  const double s = k < steps * 3 / 4 ? a : -0.5 * a;
  Vec v(6);
  for (int j = 0; j < 6; ++j) v[j] = s * d[j];
  return v;
}

// exp of the symmetric strain (engineering shears): the stretch U (six
// components) and the deformation gradient F = U (nine, column by column),
// the kinematics of a path without rigid rotation.
void stretchOf(const double* eps, double* u, double* f = nullptr) {
  // Component order is xx, yy, zz, xy, yz, zx. The shears are halved here because the exponential
  // needs the tensor components.
  const double e[3][3] = {{eps[0], 0.5 * eps[3], 0.5 * eps[5]},
                          {0.5 * eps[3], eps[1], 0.5 * eps[4]},
                          {0.5 * eps[5], 0.5 * eps[4], eps[2]}};
  // m collects the sum of the series and t holds its current term; both start at the identity, the
  // term of order 0.
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, t[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Each pass multiplies the last term by e / k, so t becomes e^k / k!. Through k = 29 the terms
  // fall far below round-off for the strains of these paths. The product goes to n first because t
  // is still being read while it is formed.
  for (int k = 1; k < 30; ++k) {
    double n[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int l = 0; l < 3; ++l) n[i][j] += t[i][l] * e[l][j] / k;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = n[i][j], m[i][j] += n[i][j];
  }
  // The stretch keeps the component order of the strain but holds tensor shears, without a factor
  // of two.
  u[0] = m[0][0], u[1] = m[1][1], u[2] = m[2][2], u[3] = m[0][1], u[4] = m[1][2], u[5] = m[2][0];
  if (f)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) f[3 * j + i] = m[i][j];
}

// Gives 0 for an empty or all-zero vector, so callers that divide by the result first raise it to
// at least 1.
double largest(const Vec& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// Creep (lead, SI units).
constexpr double kLeadE = 1.6e10, kLeadNu = 0.44;
Vec creepRow() {
  Vec p(200, 0.0);
  p[0] = 11340, p[1] = kLeadE, p[2] = kLeadNu, p[6] = 5.0e6, p[7] = 2.0e7, p[8] = 0.5, p[9] = 3.0, p[10] = 2.0e7;
  // Shear and bulk modulus from E and nu: 1.6e10 / 2.88 = 5.56e9 and 1.6e10 / 0.36 = 4.44e10. They
  // go into entries 196 and 197, the slots the elastic model reads as G and K.
  p[196] = kLeadE / (2 * (1 + kLeadNu)), p[197] = kLeadE / (3 * (1 - 2 * kLeadNu));
  p[70] = 3 * 1.2e-5, p[71] = 477, p[73] = 0.9, p[74] = 300;
  return p;
}

// Holmquist-Johnson-Cook concrete (SI units), with the start-up's derived
// unloading modulus of the crushed state.
Vec hjcRow() {
  Vec p(200, 0.0);
  p[0] = 2440, p[1] = 14.86e9;
  const double v[] = {0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 1.0, 0.01, 7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0,
                      85.0e9, -171.0e9, 208.0e9};
  // The model's own parameters start at entry 6, so v[k] lands in p[6 + k]. Many rows below are
  // filled in this way, and inserting a value into such a list moves every later one by a slot.
  for (int k = 0; k < 18; ++k) p[6 + k] = v[k];
  // The bulk modulus is the quotient of entries 15 and 16: 16e6 / 0.001 = 1.6e10. The two must be
  // changed together with it.
  p[196] = 14.86e9, p[197] = 16.0e6 / 0.001;
  return p;
}

// Ceramic ICOCE (alumina, SI units); no damage strain: the first plastic
// step damages the point fully, as on the CPU.
Vec icoceRow() {
  Vec p(200, 0.0);
  p[0] = 3800, p[6] = 230.0e9, p[9] = 2.5e9, p[10] = 0.3e9, p[11] = 6.0e9, p[12] = 0.3, p[196] = 150.0e9;
  return p;
}

// Zerilli-Armstrong steel (SI units): bcc and fcc terms, power-law hardening.
Vec zaRow() {
  Vec p(200, 0.0);
  p[0] = 7850, p[1] = 2e11, p[2] = 0.3, p[6] = 50e6, p[9] = 266e6, p[10] = 0.289, p[11] = 1000e6, p[12] = 890e6;
  p[14] = 0.0028, p[15] = 0.000115, p[16] = 0.0070, p[17] = 0.000415, p[18] = 1.0;
  p[71] = 477, p[73] = 0.9, p[74] = 300;
  return p;
}

// Steinberg-Guinan copper (SI units).
Vec sgRow() {
  Vec p(200, 0.0);
  p[0] = 8930, p[6] = 120e6, p[7] = 640e6, p[8] = 36, p[9] = 0.45, p[11] = 1.35, p[12] = -18e6, p[13] = 0.0034;
  p[14] = 300, p[15] = 1790, p[16] = 1.5, p[71] = 383, p[73] = 0.9, p[74] = 300;
  p[196] = 47.7e9, p[197] = 137e9, p[199] = 2.02;
  return p;
}

// Visco-plastic steel (SI units) with an overstress curve (id 1).
Vec vpRow() {
  Vec p(200, 0.0);
  const double E = 2e11, nu = 0.3;
  p[0] = 7850, p[1] = E, p[2] = nu, p[6] = 300e6, p[7] = 100e6, p[8] = 20, p[9] = 50e6, p[10] = 200, p[11] = 1;
  p[12] = 1e-5, p[13] = 0.5, p[14] = 0.1, p[15] = 1.0, p[16] = 293, p[17] = 1800, p[18] = 2;
  // With nu = 0.3 the divisors are 2 * 1.3 = 2.6 and 3 * 0.4 = 1.2, giving G = 7.69e10 and K =
  // 1.67e11. Other rows write 2.6 and 1.2 directly.
  p[71] = 477, p[73] = 0.9, p[74] = 293, p[196] = E / (2 * (1 + nu)), p[197] = E / (3 * (1 - 2 * nu));
  return p;
}

// Johnson-Holmquist ceramic (alumina-like, SI units) of a formulation.
Vec jhRow(int form) {
  Vec p(200, 0.0);
  // The formulation number itself goes to entry 26, and entry 25 gets 2e6 for a non-zero
  // formulation and 0 otherwise. The last value, 1.5 * (2.79e9 - 1.46e9) = 1.995e9, is the
  // equivalent stress that belongs to entries 14 and 15.
  const double v[] = {0.93, 0.31, 0.007, 0.6, 0.6, 1.0, 0.2e9, 0, 2.79e9, 1.46e9, 1.0, 0.005, 1.0, 130e9, 0, 0, 0,
                      0, 0, form ? 2e6 : 0.0, static_cast<double>(form), 1.5 * (2.79e9 - 1.46e9)};
  for (int k = 0; k < 22; ++k) p[6 + k] = v[k];
  p[0] = 2500, p[196] = 90.16e9;
  return p;
}

// TRIP steel (SI units): austenite 100 to 300 MPa, martensite 1 to 1.5 GPa,
// transformation curve id 1.
Vec tripRow() {
  Vec p(200, 0.0);
  p[0] = 7800, p[1] = 2e11, p[2] = 0.3;
  p[6] = 0, p[7] = 0.161, p[8] = 1e-8, p[9] = 0, p[10] = 2.305, p[11] = 1e-8, p[12] = 10, p[13] = 0;
  p[14] = 0, p[15] = 9.307, p[16] = 1e-8, p[17] = 0, p[18] = 14.3, p[19] = 1e-8, p[20] = 20, p[21] = 0;
  p[22] = 700, p[23] = 0.003, p[24] = 100, p[25] = 1.5, p[26] = 1, p[27] = 6e4, p[30] = 0.05;
  p[49] = 3 * 2e-5, p[50] = 600, p[53] = 690, p[54] = 3 * 1e-5, p[55] = 600, p[58] = 690;
  return p;
}

Vec granularCapRow() {
  Vec p(200, 0.0);
  p[0] = 1800, p[1] = 50.0e6, p[2] = 0.3, p[6] = 1, p[7] = 0, p[8] = 0.5, p[9] = 1.0;
  p[10] = 1e20;
  // G = 1.92e7 and K = 4.17e7, from E = 50 MPa and nu = 0.3. If entry 1 or 2 changes, these two
  // must follow.
  p[196] = 50.0e6 / 2.6, p[197] = 50.0e6 / 1.2;
  return p;
}

// The granular cap's CPU start-up and update in the table's forms.
void granularCapInit(Vec& p, double*, double* h) {
  // The start-up returns two further values through references; the test has no use for them and
  // drops them.
  double a = 0, b = 0;
  init_mat_granular_cap(p.data(), h, a, b);
}
// This model reports no failed points, so the counter of the common signature stays unnamed and
// untouched.
void granularCapUpdate(const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
  mat_granular_cap(e, de, s, h, p.data());
}

// Cable: quadratic fibre law capped at 1 GPa (cap strain 0.073), failure
// strain 0.12, thermal expansion against 293 K.
Vec cableRow() {
  Vec p(200, 0.0);
  p[0] = 1500, p[1] = 1.0e9, p[2] = 0.3, p[196] = 1.0e9 / 2.6, p[197] = 1.0e9 / 1.2;
  // The cap strain follows from p[6] x + p[7] x^2 = p[10]: at x = 0.0732 the two terms are 7.32e8
  // and 2.68e8, together 1e9. The failure strain 0.12 lies beyond it, so a path can stop between
  // the two.
  p[6] = 1.0e10, p[7] = 5.0e10, p[8] = 2.0e10, p[9] = 0.12, p[10] = 1.0e9, p[70] = 1e-5, p[74] = 293.0;
  return p;
}

// Bergstrom-Boyce rubbers: mu 1 MPa, locking stretch 4, K 50 MPa.
Vec bbRow() {
  Vec p(200, 0.0);
  p[0] = 1100, p[1] = 3.0e6, p[2] = 0.49, p[196] = 1.0e6, p[197] = 5.0e7, p[6] = 1.0e6, p[7] = 4.0;
  return p;
}

// Adapts the CPU model to the common update signature. The deformation gradient is rebuilt from
// the total strain at each step, so the history of the point sits in h and s alone.
void bbCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
  double u[6], F[9], decay = 0;
  stretchOf(e, u, F);
  // The stored energy is per undeformed volume: the batch's initial volume 1.
  mat_bergstrom_boyce(e, de, s, F, h, p.data(), 1.0, decay, f);
}

// Same scheme as bbCpu, for a model that has no decay output.
void bbClassicCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
  double u[6], F[9];
  stretchOf(e, u, F);
  mat_bergstrom_boyce_classic(e, de, s, F, h, p.data(), 1.0, f);
}

// The start-up may complete the row and fills the state; the three moduli and damping values it
// also returns are not needed here.
void bbInit(Vec& p, double*, double* h) {
  double g = 0, k = 0, d = 0;
  init_mat_bergstrom_boyce(p.data(), h, g, k, d);
}

void bbClassicInit(Vec& p, double*, double* h) {
  double g = 0, k = 0;
  init_mat_bergstrom_boyce_classic(p.data(), h, g, k);
}

// High-strength steel (SI units): power-law hardening, a pressure term, a
// viscous stress of the filtered rate and heating.
Vec hssRow(double hosford) {
  Vec p(200, 0.0);
  // The argument goes to entry 12 as the exponent of the yield surface; 0 selects the von Mises
  // surface, as the cases with hssRow(0.0) show.
  p[0] = 7800, p[1] = 2.1e11, p[2] = 0.3, p[6] = 5.0e8, p[7] = 6.0e8, p[8] = 0.2, p[9] = 1.0e5, p[10] = 1e-5;
  p[11] = 0.1, p[12] = hosford, p[71] = 460, p[73] = 0.9, p[74] = 293;
  p[196] = 2.1e11 / 2.6, p[197] = 2.1e11 / 1.2;
  return p;
}

void hssInit(Vec& p, double*, double* h) { init_mat_hss(p.data(), h, 1.0); }

void hssCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
  double decay = 0, viscous = 0;
  // The model wants the volume ratio next to the strain. For a logarithmic strain this is the
  // exponential of its trace, the same value gpuStep stores as the volume of a unit element.
  mat_hss(e, de, s, h, p.data(), std::exp(e[0] + e[1] + e[2]), decay, viscous, f);
}

// Hot forming steel at 1173 K (SI units): flow stress of the Zener-Hollomon
// parameter; creep, recrystallisation, precipitation and grain sizes off.
Vec hotFormingRow() {
  Vec p(200, 0.0);
  p[0] = 7800, p[1] = 2.0e11, p[2] = 0.3, p[6] = 5.0e6, p[7] = 1.0e8, p[8] = 8.0e6, p[9] = 1.0e8, p[10] = 10;
  // Entry 74 is the start temperature in kelvin and entry 102 the gas constant, which the flow law
  // needs for its temperature term.
  p[11] = 3.0e5, p[12] = 1e-3, p[29] = 5e-5, p[71] = 650, p[73] = 0.9, p[74] = 1173, p[102] = 8.314;
  return p;
}

void hotFormingInit(Vec& p, double*, double* h) {
  double g = 0, k = 0;
  init_mat_hot_forming(p.data(), h, g, k);
}

void hotFormingCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
  mat_hot_forming(e, de, s, h, p.data(), f);
}

// F (nine, column by column) and U (six) of the path's kinematics.
Vec gradientOf(const double* eps) {
  // stretchOf writes the stretch in any case, so it gets a buffer although the gradient alone is
  // returned.
  Vec u(6), f(9);
  stretchOf(eps, u.data(), f.data());
  return f;
}
Vec stretchVec(const double* eps) {
  Vec u(6);
  stretchOf(eps, u.data());
  return u;
}

// MM ceramic and MM-Ost ceramic (alumina, SI units) with a rate factor, a
// tension limit and a viscous stress.
Vec mmCeramicRow() {
  Vec p(200, 0.0);
  const double v[] = {2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.3, 0.01, 1.0, 0.0, 230.0e9, 0.1, 0.05, 0.02, 1.0, 0.5, 1.0e3, 1e-6};
  for (int k = 0; k < 16; ++k) p[6 + k] = v[k];
  p[0] = 3800, p[1] = 150e9, p[196] = 75e9;
  // Has to come last: it works on the filled row and writes the constants derived from it back
  // into the same array.
  mm_ceramic_constants(p.data());
  return p;
}

Vec mmOstRow(int nsplit, int curve) {
  Vec p(200, 0.0);
  const double v[] = {2.5e9,   4.0e9, 3.0e9, 6.0e9, 0.5, 3.0e9, 0.01, 0.5, 230.0e9, 50.0e9, 30.0e9,
                      1.0, 0.1,     0.05,  0.02,  1.0, 0.5,   1.0e3, 1e-6};
  for (int k = 0; k < 19; ++k) p[6 + k] = v[k];
  // nsplit chooses between the mixed and the split strength surfaces, and curve is the id of the
  // fracture strain curve, with 0 for none. Both entries lie behind the range that the loop fills,
  // so neither is overwritten.
  p[0] = 3800, p[1] = 150e9, p[196] = 75e9, p[197] = 230e9, p[26] = nsplit, p[29] = curve;
  // Runs after all direct entries are set, because it derives further constants from them in
  // place.
  init_mat_mm_ost_ceramic_cmat(p.data());
  return p;
}

// MM concrete (SI units) with a compaction curve, a compressive rate curve,
// bulking, scatter of the strengths and a viscous stress.
Vec mmConcreteRow() {
  Vec p(200, 0.0);
  const double v[] = {16.7e9, 25.0e9, 1,   3.2e6, 40.0e6, 0.5, 0.5, 0.6, 0.3, 0.2, 0.002, 0.005,
                      0.5,    0.5,    1e-4, 1e-4, 1.0,    0.2, 0.01, 2,  0,   1e3, 0.1e6};
  for (int k = 0; k < 23; ++k) p[6 + k] = v[k];
  p[0] = 2300, p[1] = 12.5e9, p[30] = 0.1, p[196] = 12.5e9 / 2.4;
  // A return value other than 0 means that the routine rejected the card. EXPECT is used because
  // the ASSERT macros return without a value and so cannot stand in a function that returns a
  // vector.
  EXPECT_EQ(mm_concrete_parameters(p.data()), 0);
  return p;
}

// Sheet steel with R-values 2.0, 1.5 and 2.5 on a hardening curve (SI units).
Vec formingRow() {
  Vec p(200, 0.0);
  // Entries 8 to 10 are the three R-values. Entry 7 stays 0 here, which is purely isotropic
  // hardening; the case with a back stress sets it to 0.5.
  p[0] = 7800, p[1] = 2.1e11, p[2] = 0.3, p[6] = 1, p[8] = 2.0, p[9] = 1.5, p[10] = 2.5;
  p[196] = 2.1e11 / 2.6, p[197] = 2.1e11 / 1.2;
  return p;
}

void formingInit(Vec& p, double*, double* h) { init_mat_forming_r(p.data(), h); }

void formingCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
  mat_forming_r(e, de, s, f, h, p.data());
}

// Concretes (SI units) of the block decks, with rate terms, viscosity and
// dilatancy; the card's derived values from the input's parameter routine,
// the point length set as the start-up would. The viscous terms run from
// the second step on the CPU path: the time is set past the start.
Vec concrete2018Row() {
  Vec p(200, 0.0);
  const double v[] = {16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1, 0, 4.0e6, 40.0e6, 1.0e6, 0.5, 0.002, 0.02, 1.0e4, 1e-5,
                      0,      0.5,    0,      1.0,   1,   0.4};
  p[0] = 2300, p[1] = 12.5e9, p[196] = 5.2e9, p[197] = 16.7e9;
  for (int k = 0; k < 20; ++k) p[6 + k] = v[k];
  return p;
}

void concrete2018Init(Vec& p, double*, double* h) {
  // The derived values are formed here and not in the row function. A failing ASSERT leaves just
  // this helper, not the calling test, and the state below would then stay unset.
  ASSERT_EQ(concrete_2018_parameters(p.data()), 0);
  h[11] = 0.05;
  // The CPU model holds its viscous terms back at the start of a run. With the global time at 1.0
  // they act from the first step, as they do on the GPU path.
  rglobal(w::time) = 1.0;
}

void concrete2018Cpu(const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
  double b = 0, d = 0;
  mat_concrete_2018(e, de, s, h, p.data(), b, d);
}

// Legacy concrete: linear rate terms of shear (r_s) and cap (r_p), the cap
// return switch in slot 24 (1 stretched), the input's derived xi, p_s and eta.
Vec concreteLegacyRow(double stretched, int n) {
  Vec p(200, 0.0);
  // n goes to entry 11, where it selects the compaction law, and stretched to entry 23, which
  // chooses the cap return.
  const double v[] = {16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1, static_cast<double>(n), 4.0e6, 40.0e6, 1.0e5, 2.0e5,
                      0.002,  0.02,   1.0e4,  1e-5,  0,   0.5,                     0,     stretched};
  p[0] = 2300, p[1] = 12.5e9, p[196] = 5.2e9, p[197] = 16.7e9;
  for (int k = 0; k < 18; ++k) p[6 + k] = v[k];
  const double ft = p[12], fc = p[13];
  // Replaces the 0 that the loop wrote to entry 20: 40e6 / (2 * 40e6) = 0.5.
  p[20] = fc / (2.0 * p[8]);
  // With f_t = 4 MPa and f_c = 40 MPa this is 3 * 16 / 44 = 1.091.
  p[31] = 3.0 * (fc / 2.0 - ft) / (fc + ft);
  // Needs entry 31 from the line before: -1.5 * 3.636e6 / 1.091 = -5.0e6. The strengths must keep
  // f_c away from 2 f_t, where entry 31 is 0 and this quotient has no value.
  p[30] = -1.5 * (fc * ft / (fc + ft)) / p[31];
  return p;
}

void concreteLegacyInit(Vec&, double*, double* h) {
  h[11] = 0.05;
  rglobal(w::time) = 1.0;
}

void concreteLegacyCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
  double b = 0, d = 0;
  mat_concrete(e, de, s, h, p.data(), b, d);
}

Vec concrete2021Row() {
  Vec p(200, 0.0);
  const double v[] = {16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1,   0,    4.0e6, 40.0e6, 0,    0.6, 0,   0.3,
                      1.0e6,  0.5,    1.0e6,  1.0e6, 0.5,   0.5,  0.001, 0.002,  100,  1e4, 0.01, 0};
  p[0] = 2300, p[1] = 12.5e9, p[196] = 5.2e9, p[197] = 16.7e9;
  // The loop fills entries 6 to 29; entry 33 lies outside that range and is set on its own.
  for (int k = 0; k < 24; ++k) p[6 + k] = v[k];
  p[33] = 1.0;
  return p;
}

void concrete2021Init(Vec& p, double*, double* h) {
  // Like the 2018 model, this one forms its derived values at start-up, in the copy of the row
  // that both paths then use.
  ASSERT_EQ(concrete_2021_parameters(p.data()), 0);
  h[11] = 0.05;
  rglobal(w::time) = 1.0;
}

void concrete2021Cpu(const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
  double b = 0, d = 0;
  mat_concrete_2021(e, de, s, h, p.data(), b, d);
}

// Programmed-burn explosive (TNT, SI units) of the block deck; start-up
// values of a 1 cm element set as the start-up would, the time past the
// start. Lit before the time of the path: JWL products.
Vec jwlRow() {
  Vec p(200, 0.0);
  p[0] = 1630, p[1] = 8.0e9, p[2] = 0.3, p[196] = 8.0e9 / 2.6, p[197] = 8.0e9 / 1.2;
  p[6] = 50.0e6, p[7] = 30.0e6, p[8] = 20.0;
  p[14] = 371.2e9, p[15] = 3.231e9, p[16] = 4.15, p[17] = 0.95, p[18] = 0.3, p[19] = 7.0e9, p[20] = 6930;
  return p;
}

void jwlInit(double lighting, const Vec& p, double* h) {
  // State 4 is the lighting time, 5 the element length and 10 the start volume. State 8 is the
  // chemical energy of the point, volume times energy density: 1e-6 * 7e9 = 7000.
  h[4] = lighting, h[5] = 0.01, h[10] = 1e-6, h[15] = 1.0, h[8] = 1e-6 * p[19];
  rglobal(w::time) = 1.0;
}


// Woven fabric (SI units): fibre families along x and y in a plastic matrix
// with damage, compaction and viscosity.
Vec fabricRow() {
  Vec p(200, 0.0);
  p[0] = 1500, p[1] = 1.0e8, p[2] = 0.3, p[6] = 5.0e9, p[7] = 0.01, p[8] = 0.05, p[9] = 0.08, p[10] = 0.1;
  p[11] = 2.0e6, p[12] = 1.0e6, p[13] = 2.0, p[15] = 1.5707963267948966, p[18] = 0.3, p[19] = 0.3, p[22] = 10.0;
  p[23] = 0.1, p[24] = 0.1, p[25] = 1.0, p[26] = 1.0e5, p[27] = -0.05, p[196] = 1.0e8 / 2.6, p[197] = 1.0e8 / 1.2;
  return p;
}

void fabricInit(Vec& p, double*, double* h) {
  double g = 0, k = 0, v = 0;
  init_mat_fabric(p.data(), h, g, k, v);
}

// The CPU models take the right stretch and start their viscosity once the
// run has started.
void fabricCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
  // The global time is kept and put back after the call, so moving it past the start does not
  // outlast this update.
  const double t = rglobal(w::time);
  rglobal(w::time) = 1.0;
  mat_fabric(e, de, s, h, std::exp(e[0] + e[1] + e[2]), p.data(), stretchVec(e).data(), f);
  rglobal(w::time) = t;
}

void fabricIsotropicCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
  const double t = rglobal(w::time);
  rglobal(w::time) = 1.0;
  // The damping factor is an output of the model that the comparison does not use.
  double decay = 0;
  mat_fabric_isotropic(de, s, h, p.data(), stretchVec(e).data(), std::exp(e[0] + e[1] + e[2]), decay);
  rglobal(w::time) = t;
}

// Internal concrete (SI units) with a compaction curve, both rate curves,
// bulking bounded by L_ref, a viscous stress and the tension cut; the card's
// derived values from the input's parameter routine, the start-up state
// (length, regime, scattered tensile strength, tensile residual strain) set
// as the start-up would.
Vec concreteInternalRow(double nsplit) {
  Vec p(200, 0.0);
  // nsplit ends in entry 33. The values 2 and 3 in entries 25 and 26 are the ids of the two rate
  // curves, so a case with this row has to supply all three curves or clear both entries.
  const double v[] = {16.7e9, 25.0e9, 1,      3.6e6,  40.0e6, 0.5, 0.5, 0.6,   0.3,   0.2,   0.002,  0.005, 0.0002, 0.001,
                      1e-4,   1e-4,   1.0,    0.2,    0.01,   2,   3,   1e3,   0.1e6, 0,     0,      0,     0.1,    nsplit};
  for (int k = 0; k < 28; ++k) p[6 + k] = v[k];
  p[0] = 2300, p[1] = 12.5e9, p[196] = 12.5e9 / 2.4;
  EXPECT_EQ(concrete_internal_parameters(p.data()), 0);
  return p;
}

// State 5 is the length, 15 the regime, 16 the scattered tensile strength and 23 the tensile
// residual strain. The strength 3.7e6 differs from the card's 3.6e6, so a path that read the card
// instead of the state would show a difference.
void concreteInternalInit(Vec&, double*, double* h) { h[5] = 0.1, h[15] = 1, h[16] = 3.7e6, h[23] = 0.002; }

void concreteInternalCpu(const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
  double bulk = 0, decay = 0;
  rglobal(w::time) = 1.0;
  mat_concrete_internal(e, de, s, h, p.data(), bulk, decay);
}

// The order fixes the ids: the compaction curve is 1 and the two rate curves are 2 and 3. They
// have three, two and two points.
const std::vector<Vec> kConcreteInternalCurves = {
    {0.0, 40.0e6, 0.05, 400.0e6, 0.1, 1.0e9}, {0.0, 0.0, 100.0, 5.0e6}, {0.0, 0.0, 100.0, 1.0e6}};

// Explosive initiation (SI units): both reaction stages, co-volume,
// compaction exponent 4, a degraded solid; no CPU update (the GPU engine
// only). Start-up values of a 1 cm element.
Vec initiationRow() {
  Vec p(200, 0.0);
  const double v[] = {4.0, 50.0e6, 20.0e6, 0.5, 0.3,   4.0e9, 0.3, 0.02, 0.2e9, 2.0e-6, 1.5,
                      1.0, 1.0e9,  1.0e-6, 1.0, 0.0,   0.5,   0.1, 1e-4, 0,     -1e20,  0.005};
  // This list starts at entry 7, not 6: the exponent 4.0 is p[7] and the reaction energy 4.0e9 is
  // p[12].
  for (int k = 0; k < 22; ++k) p[7 + k] = v[k];
  p[0] = 1630, p[196] = 3.0e9, p[197] = 8.0e9;
  return p;
}

void initiationInit(Vec& p, double*, double* h) {
  // State 7 is the chemical energy of the point, energy density times volume: 4.0e9 * 1e-6 = 4000.
  // It takes the density from the row, so the row has to be filled first.
  h[1] = 0.01, h[5] = 0.01, h[13] = 1e-6, h[7] = p[12] * 1e-6;
}

// HVRB explosive (TNT-like, SI units): two Hugoniot segments (the second
// from a compression of 0.133), JWL products, the pressure closure, ignition
// at 0.2 GPa; no CPU update (the GPU engine only). Start-up values of a 1 cm
// element.
constexpr double kHvrbRho = 1630, kHvrbC0 = 2480;
Vec hvrbRow() {
  Vec p(200, 0.0);
  // The two Hugoniot lines meet where 2480 + 1.3 u = 2500 + 1.25 u, at a particle speed u = 400
  // and a wave speed of 3000. The compression there is 400 / 3000 = 0.133, the switch point named
  // above.
  const double v[] = {50.0e6, 20.0e6, 10.0, kHvrbC0, 1.3, 2500, 1.25,  0.9, 371.2e9, 3.231e9, 4.15,
                      0.95,   0.3,    7.0e9, 1.0,    0.0, 0.2e9, 1.0e9, 2.0, 1.5,     2.0,     1.0e-4};
  for (int k = 0; k < 22; ++k) p[6 + k] = v[k];
  // Bulk modulus rho c0^2 = 1630 * 2480^2 = 1.0025e10, the slope of the first Hugoniot at zero
  // compression.
  p[0] = kHvrbRho, p[196] = 3.0e9, p[197] = kHvrbRho * kHvrbC0 * kHvrbC0;
  return p;
}

// Entry 19 is the energy density, so state 8 starts at 7e9 * 1e-6 = 7000, the chemical energy
// still stored in the point; state 10 is its volume.
void hvrbInit(Vec& p, double*, double* h) { h[5] = 0.01, h[10] = 1e-6, h[8] = p[19] * 1e-6; }

const std::vector<ModelCase>& cases() {
  // Built on the first call and shared by the tests after that. The entries hold functions and no
  // finished rows, so every test makes its own row and start state once the fixture has reset the
  // globals.
  static const std::vector<ModelCase> table = {
      {"creep: creep and plastic flow in tension-shear", 24, 16, 1e-3, [](Vec& p) { p = creepRow(); }, {},
       [](Vec& p, double* s, double* h) { init_mat_creep(p.data(), s, h); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         // The update returns two moduli through references. The comparison covers stress and
         // state, so they are dropped here and in the similar wrappers below.
         double g = 0, k = 0;
         mat_creep(e, de, s, h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 2e-5, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9, {0, 1, 2, 3, 6, 7, 8, 9, 15},
       6,
       [](const Vec&, const Vec& h) {
         // These limits show that both inelastic parts took place on the path; without them an
         // agreement of two elastic answers would pass.
         EXPECT_GT(h[0], 1e-5) << "plastic strain";
         EXPECT_GT(h[1], 1e-7) << "creep strain";
         EXPECT_GT(h[3], 300.0) << "inelastic heating";
       }},
      {"creep: temperature curves of E and A", 24, 16, 1e-3,
       [](Vec& p) {
         p = creepRow();
         // Curve 1 gives E and curve 2 gives A over temperature. Halfway between 200 and 400, at
         // the start temperature 300, they give 1.6e10 and 5.0e6, the constants of creepRow, so
         // the curves matter as soon as the temperature moves away from 300.
         p[21] = 1, p[26] = 2;
       },
       {{200.0, 1.8e10, 400.0, 1.4e10}, {200.0, 6.0e6, 400.0, 4.0e6}},
       [](Vec& p, double* s, double* h) { init_mat_creep(p.data(), s, h); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double g = 0, k = 0;
         mat_creep(e, de, s, h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 2e-5, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-8, {0, 1, 2, 3, 6, 7, 8, 9},
       6, [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 1e-5) << "plastic strain"; }},
      {"granular cap: shear region in compression", 27, 5, 1e-6, [](Vec& p) { p = granularCapRow(); },
       {{0.0, 1.0e6, 0.1, 5.0e6}},
       granularCapInit, granularCapUpdate,
       [](int k) { return along(k, 80, 1e-4, {-1, 0.1, 0.1, 3.0, 1.0, -2.0}); }, 80, 1e-9, {0, 2, 3, 4}, -1,
       [](const Vec& s, const Vec& h) {
         // The direction has three times as much shear as axial compression, which keeps the point
         // in the shear region; the next case turns this round with nearly equal compression on
         // all axes to meet the cap.
         EXPECT_GT(h[0], 1e-4) << "plastic shear strain";
         EXPECT_LT(s[0] + s[1] + s[2], 0.0) << "compressed";
       }},
      {"granular cap: compaction on the cap", 27, 5, 1e-6, [](Vec& p) { p = granularCapRow(); },
       {{0.0, 1.0e6, 0.1, 5.0e6}},
       granularCapInit, granularCapUpdate,
       [](int k) { return along(k, 80, 3e-4, {-1, -1, -1, 0.1, 0.0, 0.0}); }, 80, 1e-6, {0, 2, 3}, -1,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[2], 1e-3) << "plastic compaction"; }},
      // Sheared in compression, then released into tension: a soil without
      // cohesion carries no shear there (the strength falls to nothing at P = 0
      // as the cone's does), and the tension limit damages it fully.
      {"granular cap: released into tension without cohesion", 27, 5, 1e-6, [](Vec& p) { p = granularCapRow(); },
       {{0.0, 1.0e6, 0.1, 5.0e6}},
       granularCapInit, granularCapUpdate,
       [](int k) {
         // The first 30 steps reach -3e-3 on each axis together with shear. The 20 steps after
         // them add 4.4e-3, so the point ends 1.4e-3 in tension while the shear strain stays where
         // it was.
         return k < 30 ? Vec{-1e-4, -1e-4, -1e-4, 3e-4, 1e-4, 0.0} : Vec{2.2e-4, 2.2e-4, 2.2e-4, 0.0, 0.0, 0.0};
       },
       50, 1e-9, {0, 2, 3, 4}, -1,
       [](const Vec& s, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic shear strain";
         // The damage is compared exactly, since it has to end on its upper limit and not merely
         // near it.
         EXPECT_EQ(h[4], 1.0) << "damaged by the tension limit";
         for (double v : s) EXPECT_EQ(v, 0.0) << "no stress at all";
       }},
      // The CPU model forms the volumetric strain from a single-precision
      // exponential: the paths agree to about 1e-4.
      {"HJC concrete: crushing under confined compression", 21, 8, 1e-7, [](Vec& p) { p = hjcRow(); }, {},
       [](Vec& p, double*, double* h) { init_mat_jhc_concrete(p.data(), h, 1, 2, 1); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         double k = 0;
         mat_jhc_concrete(e, de, s, f, h, p.data(), k);
       },
       [](int k) { return along(k, 80, -1e-4, {1, 0.05, 0.05, 0.0, 0.0, 0.0}); }, 80, 1e-3, {1, 2, 4}, -1,
       [](const Vec&, const Vec& h) {
         // Both tests read the GPU state: the permanent volume strain shows that the elastic range
         // was left, and the damage shows that the crushing had an effect.
         EXPECT_GT(h[2], 1e-4) << "plastic volumetric strain";
         EXPECT_GT(h[1], 0.0) << "damage from crushing";
       }},
      {"ceramic ICOCE: compression and shear to the residual strength", 73, 6, 1e-8, [](Vec& p) { p = icoceRow(); },
       {},
       [](Vec& p, double*, double* h) { ASSERT_EQ(init_mat_ceramic_icoce(p.data(), h, 1.0), 0); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0;
         // This model works on the strain increment and on the current and the reference volume,
         // here exp of the trace and 1, and does not take the total strain.
         mat_ceramic_icoce(de, s, k, h, p.data(), std::exp(e[0] + e[1] + e[2]), 1.0);
       },
       [](int k) { return along(k, 60, 1e-4, {-1, 0.2, 0.2, 4.0, 1.0, -3.0}); }, 60, 1e-9, {0, 2, 3}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         // Full damage is expected exactly; with no damage strain on the card the first plastic
         // step is enough to reach it.
         EXPECT_EQ(h[2], 1.0) << "damage";
       }},
      {"fluid: compression with viscosity and artificial shear stiffness", 8, 3, 1e-16,
       [](Vec& p) {
         p[0] = 1000.0, p[1] = 2.2e9, p[197] = 2.2e9, p[2] = 1e-9, p[3] = -1e5, p[6] = 1e6, p[70] = 2e-4;
         p[74] = 293.0;
       },
       {}, [](Vec&, double*, double* h) { h[0] = 313.0, h[1] = 0.0, h[2] = 0.01; },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) { mat_fluid(e, de, s, h, p.data()); },
       [](int k) { return along(k, 40, 1e-4, {-1, 0.3, -0.2, 0.5, 0.0, 0.1}); }, 40, 1e-6, {}, -1,
       [](const Vec& s, const Vec&) { EXPECT_LT(s[0] + s[1] + s[2], 0.0) << "compressed"; }, 1e-6},
      {"glass: tension and shear past its strength and flaw intensity, with viscosity", 47, 15, 1e-7,
       [](Vec& p) {
         // With nu = 0.22 the divisors are 2 * 1.22 = 2.44 for G and 3 * 0.56 = 1.68 for K.
         p[0] = 2500, p[1] = 70e9, p[2] = 0.22, p[196] = 70e9 / 2.44, p[197] = 70e9 / 1.68;
         p[6] = 10.0, p[7] = 1e-6, p[8] = 50e6, p[9] = 0.75e6, p[10] = 1e-6, p[11] = 2.0;
       },
       {},
       [](Vec& p, double*, double* h) {
         // These start values are placed before the start-up call, which works on the same array.
         h[7] = 1e-5, h[8] = 1.0, h[11] = 1.12;
         double g = 0, k = 0, v = 0;
         init_mat_glass(p.data(), h, g, k, v);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double f = 0;
         mat_glass(e, de, s, h, p.data(), f);
       },
       [](int k) { return along(k, 80, 2e-5, {1, -0.2, -0.2, 0.6, -0.3, 0.4}); }, 80, 1e-9, {0, 1, 2, 3, 4, 5, 6}, 1,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 1.0) << "damage of both tests"; }},
      {"foam: crushing in compression and shear", 22, 10, 1e-6,
       [](Vec& p) { p[0] = 50, p[6] = 1, p[7] = 1e6, p[196] = 5e6, p[197] = 1e7; },
       {{0.0, 1e5, 0.5, 1e6, 1.0, 1e8}}, [](Vec&, double*, double* h) { init_mat_foam(h); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         mat_foam(e, de, s, 0.01, h, p.data(), f);
       },
       [](int k) { return along(k, 80, 5e-4, {-1, -0.8, -0.6, 0.5, 0.2, -0.1}); }, 80, 1e-9, {6, 7}, -1,
       [](const Vec&, const Vec& h) {
         // At the reversal after 60 steps the volume strain is 60 * 5e-4 * 2.4 = 0.072, so the
         // limit 0.02 leaves ample room for the elastic part.
         EXPECT_GT(h[6], 0.02) << "compaction";
         EXPECT_GT(h[7], 1e-4) << "crush strain";
       }},
      // Creep and recrystallisation off: the flow law of the Zener-Hollomon
      // parameter alone, with the gas constant from the input's slot.
      {"hot forming (legacy): flow at constant temperature", 54, 10, 1e-5,
       [](Vec& p) {
         p[0] = 7800, p[1] = 2e11, p[2] = 0.3, p[6] = 1e7, p[7] = 1e8, p[8] = 1.5e7, p[9] = 1e8, p[10] = 1e7;
         // Entry 71 is the heat capacity. At 1e20 the plastic work raises the temperature by
         // practically nothing, which gives the constant temperature of this case.
         p[13] = -1e3, p[14] = 1, p[15] = 1, p[16] = 10, p[17] = 3e5, p[18] = 1e-3, p[71] = 1e20, p[73] = 0.9;
         p[74] = 1200, p[102] = 8.314;
       },
       {},
       [](Vec& p, double*, double* h) {
         double g = 0, k = 0;
         init_mat_hot_forming_legacy(p.data(), h, g, k);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         mat_hot_forming_legacy(e, de, s, h, p.data(), f);
       },
       [](int k) { return along(k, 80, 1e-4, {1, -0.5, -0.5, 0.4, 0.0, 0.2}); }, 80, 1e-6, {0, 5, 6}, -1,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 1e-3) << "plastic strain"; }},
      {"ceramic: compression to the fractured strength with bulking, spall in tension", 31, 6, 1e-8,
       [](Vec& p) {
         p[0] = 3800, p[196] = 150e9, p[197] = 230e9, p[6] = 2.0e9, p[7] = 1.0, p[8] = 0.2e9, p[9] = 0.5;
         p[10] = 0.01, p[11] = 1.0e9, p[14] = 230e9, p[15] = 115e9, p[16] = 46e9, p[17] = 1.0, p[19] = 1e20;
         // Entry 79 selects the failure criterion and entry 80 the erosion option, the same two
         // slots that the other cases with a criterion set.
         p[20] = 1e20, p[79] = 8, p[80] = 3;
       },
       {}, [](Vec& p, double*, double*) { init_mat_ceramic(p.data()); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0;
         mat_ceramic(e, de, s, h, p.data(), k);
       },
       [](int k) { return along(k, 80, 1e-4, {-1, 0.1, 0.1, 3.0, 1.0, -2.0}); }, 80, 1e-9, {0, 1, 3, 4, 5}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         EXPECT_GT(h[1], 0.0) << "bulking";
       }},
      // The two eigen routines of the stretch agree to about 1e-8.
      {"cable: fibres along the principal stretches past the cap, heated", 35, 3, 1e-6,
       [](Vec& p) { p = cableRow(); }, {},
       [](Vec& p, double*, double* h) {
         double g = 0, k = 0;
         init_mat_cable(p.data(), g, k);
         // The start-up of the cable takes no state, so the temperature is set here. It lies 57 K
         // above the reference of 293 K in entry 74, which brings the thermal expansion into the
         // comparison.
         h[2] = 350.0;
       },
       [](const double* e, const double*, double* s, double* h, const Vec& p, int& f) {
         double u[6], g = 0, k = 0;
         stretchOf(e, u);
         mat_cable(e, u, s, f, h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 2e-3, {1, -0.3, -0.2, 0.4, 0.1, -0.2}); }, 60, 1e-7, {0, 1}, -1,
       [](const Vec&, const Vec& h) {
         // The largest axial strain is 45 * 2e-3 = 0.09, between the cap strain 0.073 and the
         // failure strain 0.12: damage has to start but must not reach 1.
         EXPECT_GT(h[0], 0.0) << "fibre strain past the cap";
         EXPECT_GT(h[1], 0.0) << "fibre damage";
         EXPECT_LT(h[1], 1.0) << "no failure";
       }},
      {"cable: fibres broken past the failure strain", 35, 3, 1e-6, [](Vec& p) { p = cableRow(); }, {},
       [](Vec& p, double*, double* h) {
         double g = 0, k = 0;
         init_mat_cable(p.data(), g, k);
         // Starting at the reference temperature leaves thermal strain out. The doubled step takes
         // the axial strain to 45 * 4e-3 = 0.18, past the failure strain 0.12, so the fibres have
         // to break.
         h[2] = 293.0;
       },
       [](const double* e, const double*, double* s, double* h, const Vec& p, int& f) {
         double u[6], g = 0, k = 0;
         stretchOf(e, u);
         mat_cable(e, u, s, f, h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 4e-3, {1, -0.3, -0.2, 0.4, 0.1, -0.2}); }, 60, 1e-7, {0, 1}, -1,
       [](const Vec&, const Vec& h) { EXPECT_EQ(h[1], 1.0) << "fibres broken"; }},
      // Large stretches: the eigen routines' differences grow with the
      // flow iteration's sensitivity.
      {"Bergstrom-Boyce (legacy): hard phase, flowing network B, both damages", 40, 12, 1e-4,
       [](Vec& p) {
         p = bbRow();
         // Replaces the zeros that bbRow leaves in these entries. bbRow alone has neither the hard
         // phase nor the flow and damage terms, so each rubber case adds the ones named in its
         // title.
         p[8] = 0.5, p[9] = 1.0, p[10] = 0.3, p[11] = 1.0, p[12] = 0.05, p[13] = 1.0, p[14] = 1.0e5, p[17] = 1.0;
         p[20] = 1.0e5, p[21] = 3.0, p[25] = 5.0e5;
       },
       {}, bbInit, bbCpu, [](int k) { return along(k, 60, 5e-3, {1, -0.5, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-7,
       {0, 1, 2, 4, 5}, 6,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 0.0) << "hard-phase fraction";
         EXPECT_GT(h[4], 5e-4) << "viscous strain";
         EXPECT_GT(h[1], 0.0) << "damage";
       }},
      {"Bergstrom-Boyce (legacy): filtered viscous overstress of the power law", 40, 12, 1e-4,
       [](Vec& p) {
         p = bbRow();
         p[11] = 1.0, p[12] = 0.05, p[18] = 1e-3, p[22] = 1.0e5, p[23] = 1.0, p[24] = 0.5;
       },
       {}, bbInit, bbCpu, [](int k) { return along(k, 60, 5e-3, {1, -0.5, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9,
       {0, 1, 2, 4, 5}, 6, [](const Vec&, const Vec& h) { EXPECT_GT(h[4], 1e-3) << "viscous strain"; }},
      {"Bergstrom-Boyce: Mullins softening and a flowing network B above its yield stress", 63, 15, 1e-4,
       [](Vec& p) {
         p = bbRow();
         p[8] = 2.0, p[9] = 1.0e4, p[10] = 0.2, p[14] = 5.0e5, p[15] = 1.0e5, p[16] = 1.0, p[17] = 0.5;
         p[18] = 0.05, p[19] = 2.0e4, p[20] = 1.0, p[22] = 1.0e6;
       },
       {}, bbClassicInit, bbClassicCpu, [](int k) { return along(k, 60, 5e-3, {1, -0.5, -0.4, 0.6, 0.2, -0.3}); },
       60, 1e-7, {0, 1, 2, 4, 5, 6, 13, 14}, 7,
       [](const Vec&, const Vec& h) {
         // The factor is below 1 because the last quarter of the path unloads; a path that kept on
         // loading would not show the softening.
         EXPECT_LT(h[0], 1.0) << "Mullins softening on unloading";
         EXPECT_GT(h[4], 1e-3) << "viscous strain";
         EXPECT_GT(h[14], 0.0) << "energy damage";
       }},
      {"Bergstrom-Boyce: yield curve, stretch failure with erosion", 63, 15, 1e-4,
       [](Vec& p) {
         p = bbRow();
         // Entry 80 set to 1 switches erosion on, so a point that fails is taken down to its
         // pressure.
         p[14] = 5.0e5, p[18] = 0.05, p[20] = 1.0, p[23] = 1.01, p[28] = 1, p[80] = 1;
       },
       {{0.0, 1.0e4, 0.5, 5.0e4}}, bbClassicInit, bbClassicCpu,
       [](int k) { return along(k, 60, 5e-3, {1, -0.5, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-7, {1, 2, 4, 13}, 7,
       [](const Vec& s, const Vec& h) {
         EXPECT_EQ(h[1], 1.0) << "failed";
         // The shear has to be exactly 0 after the failure, while the normal components may still
         // hold the pressure.
         EXPECT_EQ(s[3], 0.0) << "pressure only";
       }},
      {"HSS: von Mises surface with a pressure term, viscous stress and heating", 50, 25, 1e-6,
       [](Vec& p) { p = hssRow(0.0); }, {}, hssInit, hssCpu,
       [](int k) { return along(k, 60, 2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9,
       {0, 1, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 8,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-3) << "plastic strain";
         // The point starts at 293, so half a kelvin of heating shows that plastic work reached
         // the temperature.
         EXPECT_GT(h[1], 293.5) << "heating";
       },
       1e-8, {14}},
      // The CPU return stops once the rate factors of the assumed and the
      // implied rate agree to 1e-3 (at c_rate 0.02 the two rates may still be
      // some 5 % apart), the GPU return once the rate itself settles to 1e-3.
      {"HSS: rate-dependent von Mises return with viscous stress, loading and unloading", 50, 25, 1e-6,
       [](Vec& p) {
         p = hssRow(0.0);
         // Entry 22 is the rate coefficient c_rate of the note above; at 0 the return has no rate
         // term.
         p[22] = 0.02, p[23] = 1.0;
       },
       {}, hssInit, hssCpu, [](int k) { return along(k, 60, 2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-3,
       {0, 1, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 8,
       [](const Vec& s, const Vec& h) {
         EXPECT_GT(h[0], 1e-3) << "plastic strain";
         // A return that stops on a wrong rate during load reversal would give a far too high
         // stress; 1 GPa lies above the flow stress expected on this path.
         EXPECT_LT(largest(s), 1.0e9) << "no stress spike";
       },
       1e-8, {14}},
      {"HSS: Hosford surface of exponent 8", 50, 25, 1e-6, [](Vec& p) { p = hssRow(8.0); }, {}, hssInit, hssCpu,
       [](int k) { return along(k, 60, 2e-4, {1, -0.2, -0.6, 0.3, 0.5, -0.2}); }, 60, 1e-5, {0, 1, 5}, 8,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 1e-3) << "plastic strain"; }, 1e-8, {14}},
      {"HSS: Cockcroft-Latham damage to erosion", 50, 25, 1e-6,
       [](Vec& p) {
         p = hssRow(0.0);
         // Criterion 2 with erosion option 1 and the limit 3.0e6 in entry 81. The limit is low
         // enough for the point to fail within the 60 steps.
         p[79] = 2, p[80] = 1, p[81] = 3.0e6;
       },
       {}, hssInit, hssCpu, [](int k) { return along(k, 60, 2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9,
       {0, 1, 2, 4}, 8,
       [](const Vec& s, const Vec& h) {
         EXPECT_EQ(h[4], 1.0) << "failed";
         // A tolerance of 1 Pa against stresses of several hundred MPa lets round-off through but
         // no real shear.
         EXPECT_NEAR(s[3], 0.0, 1.0) << "no shear stress after failure";
       },
       1e-8, {14}},
      // The bisection stops at 1e-5 in single precision and scales the
      // stress by its bracket's midpoint, the CPU model at 1e-6.
      {"hot forming: flow at 1173 K with heating", 56, 19, 1e-4, [](Vec& p) { p = hotFormingRow(); }, {},
       hotFormingInit, hotFormingCpu, [](int k) { return along(k, 80, 1e-4, {1, -0.5, -0.5, 0.4, 0.0, 0.2}); }, 80,
       1e-3, {0, 1, 2, 6},
       -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 3e-3) << "plastic strain";
         // The start temperature is 1173, so the limit asks for a rise of 0.05 K, enough to show
         // that heating is active.
         EXPECT_GT(h[2], 1173.05) << "heating";
       },
       1e-6},
      // The CPU model has its own recrystallisation and grain laws and no
      // precipitation: the path checks the erosion, frame and repeat rules
      // and what the microstructure must reach.
      {"hot forming: recrystallisation, grain growth, precipitation and creep", 56, 19, 1e-4,
       [](Vec& p) {
         // This adds to hotFormingRow the laws that it leaves off. The case has a tolerance of
         // 1e30 and an empty list of compared states, so the CPU run decides nothing and the
         // limits in the check carry the test.
         p = hotFormingRow();
         p[13] = 1e3, p[14] = 1e5, p[15] = 0.3, p[16] = 0.5, p[17] = 0.5, p[18] = 5.0e4, p[19] = 3.0, p[20] = 0.3;
         p[21] = 3.0e5, p[22] = 1.0e-27, p[23] = 1.0e10, p[24] = -0.2, p[25] = 0.3, p[26] = 5e-5, p[27] = 5e-5;
         p[28] = 1e-4, p[30] = 1e-12, p[31] = 1.0e5, p[32] = 1.0, p[33] = 0.01, p[34] = 1e3, p[35] = 10;
         p[36] = 0.01, p[37] = 0.001, p[38] = 1.0e5;
       },
       {}, hotFormingInit, hotFormingCpu, [](int k) { return along(k, 80, 1e-4, {1, -0.5, -0.5, 0.4, 0.0, 0.2}); },
       80, 1e30, {}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[11], 0.01) << "recrystallised fraction";
         EXPECT_LT(h[11], 1.0) << "recrystallised fraction";
         EXPECT_GT(h[15], 0.0) << "precipitate fraction";
         EXPECT_GT(h[9], 0.0) << "precipitation hardening";
         // 5e-5 is the grain size given on the card, so a different value shows that the
         // recrystallised grains have their own size.
         EXPECT_NE(h[13], 5e-5) << "recrystallised grain size";
         // The mean has to be the mixture of both grain sizes, weighted with the recrystallised
         // fraction h[11]; this ties four state variables together and would catch one that was
         // updated out of turn.
         EXPECT_NEAR(h[14], h[11] * h[13] + (1 - h[11]) * h[12], 1e-12) << "mean grain size";
       },
       1e-6},
      {"MHJC concrete: crushing and compaction under shear, Lode factor and rate bisection", 59, 6, 1e-5,
       [](Vec& p) {
         p[0] = 2440, p[196] = 14.86e9;
         const double v[] = {2.0, 0.8, 0.01, 7.0, 48.0e6, 4.0e6, 1.0, 0.6, 0.04, 1.0, 0.01, 16.0e6, 0.001, 0.8e9, 0.1,
                             0.0, 85.0e9, -171.0e9, 208.0e9};
         for (int k = 0; k < 19; ++k) p[6 + k] = v[k];
         // Slope of the pressure between the crushing point (0.001, 16 MPa) and the locking point
         // (0.1, 0.8 GPa): 7.84e8 / 0.099 = 7.92e9. This case has an empty start-up, so the
         // derived value must already be in the row.
         p[26] = (p[19] - p[17]) / (p[20] - p[18]);
       },
       {}, [](Vec&, double*, double*) {},
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0;
         mat_mhjc_concrete(e, de, s, h, p.data(), k);
       },
       [](int k) { return along(k, 80, 2e-3, {-1, 0.2, 0.2, 0.5, 0.2, -0.3}); }, 80, 1e-9, {0, 2, 3, 4, 5}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         EXPECT_GT(h[5], 0.05) << "crushed beyond the locking strain";
         EXPECT_GT(h[4], 0.0) << "damage";
       }},
      {"MM ceramic: compression and shear to damage with dilatation, tension limit, filtered viscous stress", 53, 13,
       1e-6, [](Vec& p) { p = mmCeramicRow(); }, {},
       [](Vec& p, double*, double* h) {
         double damping = 0;
         init_mat_mm_ceramic(p.data(), h, damping);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0, decay = 0;
         // The viscous stress of the CPU model needs a time past the start; setting it at each
         // call makes the wrapper independent of which case ran before.
         rglobal(w::time) = 1.0;
         mat_mm_ceramic(e, de, s, h, p.data(), k, decay);
       },
       [](int k) { return along(k, 80, 5e-4, {-0.3, 0.1, 0.1, 1.0, 0.5, -0.5}); }, 80, 1e-9, {0, 1, 3, 4, 5}, 6,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         EXPECT_GT(h[1], 0.0) << "dilatation";
         EXPECT_GT(h[5], 0.0) << "damage";
       }},
      {"MM-Ost ceramic: re-fitted surface mixed by damage, cubic pressure", 55, 14, 1e-6, [](Vec& p) { p = mmOstRow(0, 0); },
       {{-1.0e9, 0.004, 5.0e9, 0.02}},
       [](Vec& p, double*, double*) {
         double damping = 0;
         init_mat_mm_ost_ceramic(p.data(), damping);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0, decay = 0;
         rglobal(w::time) = 1.0;
         mat_mm_ost_ceramic(e, de, s, h, p.data(), k, decay);
       },
       [](int k) { return along(k, 80, 5e-4, {-0.3, 0.1, 0.1, 1.0, 0.5, -0.5}); }, 80, 1e-9, {0, 1, 3, 4, 5}, 6,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         EXPECT_GT(h[3], 0.0) << "compressive damage";
       }},
      {"MM-Ost ceramic: split surfaces, fracture strain from a curve", 55, 14, 1e-6, [](Vec& p) { p = mmOstRow(1, 1); },
       {{-1.0e9, 0.004, 5.0e9, 0.02}},
       [](Vec& p, double*, double*) {
         // This start-up gets the row alone, so the state stays at zero. Unlike the case before,
         // mmOstRow(1, 1) puts curve id 1 into the row, so the curve of the case is really used.
         double damping = 0;
         init_mat_mm_ost_ceramic(p.data(), damping);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0, decay = 0;
         rglobal(w::time) = 1.0;
         mat_mm_ost_ceramic(e, de, s, h, p.data(), k, decay);
       },
       [](int k) { return along(k, 80, 5e-4, {-0.3, 0.1, 0.1, 1.0, 0.5, -0.5}); }, 80, 1e-9, {0, 1, 3, 4, 5}, 6,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         EXPECT_GT(h[3], 0.0) << "compressive damage";
       }},
      {"Mooney-Rivlin: isochoric stretch and shear with a viscous term heating the point", 28, 69, 1e-4,
       [](Vec& p) {
         p[0] = 1100, p[6] = 0.5e6, p[7] = 0.1e6, p[8] = 0.2e6, p[9] = 2e-4, p[197] = 5.0e7;
         p[70] = 1e-4, p[71] = 1500, p[74] = 293;
       },
       {},
       [](Vec& p, double*, double* h) {
         double damping = 0;
         init_mat_mooney_rivlin(p.data(), h, 1.0, damping);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double decay = 1;
         // The temporary vector lives until the end of the full expression, so the pointer taken
         // from it stays valid during the call but must not be kept by the model.
         mat_mooney_rivlin(e, de, s, gradientOf(e).data(), h, p.data(), decay);
       },
       [](int k) { return along(k, 60, 4e-3, {1, -0.45, -0.45, 0.6, 0.2, -0.3}); }, 60, 1e-9, {0, 1, 3, 60, 61}, 0,
       [](const Vec& s, const Vec& h) {
         EXPECT_GT(std::abs(s[3]), 1e4) << "shear stress";
         EXPECT_GT(h[60], 0.0) << "viscous dissipation";
         // 293 is the start temperature from entry 74; a rise can come just from the viscous
         // dissipation checked in the line before, as the model has no plastic part here.
         EXPECT_GT(h[61], 293.0) << "viscous heating";
       }},
      {"Yeoh: loading and unloading below the largest energy (softening), viscous term", 62, 66, 1e-4,
       [](Vec& p) {
         p[0] = 1100, p[6] = 0.4e6, p[7] = -0.02e6, p[8] = 0.005e6, p[9] = 1.5, p[10] = 0.1e6, p[11] = 0.1;
         p[14] = 0.1e6, p[15] = 2e-4, p[197] = 5.0e7, p[70] = 1e-4, p[71] = 1500, p[74] = 293;
       },
       {},
       [](Vec& p, double*, double* h) {
         double damping = 0;
         init_mat_yeoh(p.data(), damping);
         // init_mat_yeoh does not get the state, so the start temperature has to be written here.
         h[1] = 293;
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& failed) {
         double shear = 0, decay = 1;
         mat_yeoh(e, de, s, gradientOf(e).data(), h, p.data(), shear, decay, failed);
       },
       [](int k) { return along(k, 60, 4e-3, {1, -0.45, -0.45, 0.6, 0.2, -0.3}); }, 60, 1e-9, {0, 1, 2, 3, 4, 5}, 6,
       [](const Vec&, const Vec& h) {
         // Softening compares the present energy with the largest one so far, so it shows in the
         // unloading quarter of the path.
         EXPECT_GT(h[3], 1e-3) << "softened on unloading";
         EXPECT_GT(h[4], 0.0) << "viscous dissipation";
       }},
      {"viscous foam: crushing to lock-up and unloading with re-expansion, viscous and deviatoric parts", 45, 18, 1e-4,
       [](Vec& p) {
         p[0] = 50, p[1] = 5.0e6, p[6] = 0.8, p[7] = 1, p[8] = 2, p[9] = 1e-4, p[10] = 1.0e5, p[11] = 2.0;
         p[12] = 0.1, p[13] = 1.0e5, p[14] = 5.0e4, p[196] = 1.0e6, p[197] = 2.0e6;
       },
       {{0.0, 0.0, 0.2, 2.0e5, 0.8, 4.0e5, 1.0, 5.0e6}, {0.0, 0.0, 1000.0, 1.0e4}},
       [](Vec& p, double*, double* h) {
         double g = 0, k = 0, v = 0;
         init_mat_viscous_foam(p.data(), h, g, k, v);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double decay = 0;
         mat_viscous_foam(de, stretchVec(e).data(), s, h, p.data(), std::exp(e[0] + e[1] + e[2]), decay);
       },
       [](int k) { return along(k, 80, 1e-2, {-1, -0.3, -0.3, 0.2, 0.1, -0.1}); }, 80, 1e-8,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0,
       [](const Vec& s, const Vec& h) {
         EXPECT_LT(s[0], 0.0) << "compressed";
         // The trace reaches 60 * -0.016 = -0.96 and goes back to -0.80, so the volume ratio is
         // 0.383 at its smallest and 0.449 at the end, both below the limit 0.5.
         EXPECT_LT(h[7], 0.5) << "crushed";
       },
       1e-8, {11}},
      {"orthotropic: matrix tension failure under shear in turned axes, filtered viscous stress", 9, 20, 1e-6,
       [](Vec& p) {
         p[0] = 1600, p[1] = 140e9, p[2] = 10e9, p[3] = 5e9, p[4] = 0.3, p[5] = 0.4, p[6] = 1e3, p[7] = 1e-6;
         p[8] = 1.5e9, p[9] = 1.2e9, p[10] = 50e6, p[11] = 200e6, p[12] = 0.5, p[13] = 70e6, p[15] = 0.1;
       },
       {},
       [](Vec& p, double*, double* h) {
         // Material axes turned by 30 degrees about z: (cos, sin, 0), (-sin, cos, 0) and z. Axes
         // that do not line up with the load make the turn into the material frame and back part
         // of the comparison.
         const double a[9] = {0.8660254037844386, 0.5, 0, -0.5, 0.8660254037844386, 0, 0, 0, 1};
         // The three axes lie in states 10 to 18, one vector after the other, which is why the
         // case lists 10, 13 and 16 as vectors that turn with the frame.
         std::copy(a, a + 9, h + 10);
         double k = 0, v = 0;
         init_mat_orthotropic(p.data(), h, k, v);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& failed) {
         double decay = 0;
         mat_orthotropic(e, de, s, failed, h, p.data(), decay);
       },
       [](int k) { return along(k, 80, 1e-4, {0.3, 1, -0.3, 0.8, 0.2, -0.2}); }, 80, 1e-9,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 19}, -1,
       [](const Vec&, const Vec& h) { EXPECT_EQ(h[8], 1.0) << "matrix tension failure"; }, 1e-8, {}, {10, 13, 16}},
      {"multi-layer orthotropic: ply strain failure to a hydrostatic stress, viscous stress", 26, 11, 1e-6,
       [](Vec& p) {
         p[0] = 1600, p[1] = 140e9, p[2] = 10e9, p[3] = 5e9, p[4] = 0.3, p[6] = 10e9, p[7] = 5e9, p[8] = 3.5e9;
         p[9] = 0.3, p[10] = 0.4, p[11] = 0.01, p[12] = -0.012, p[14] = 3, p[16] = 0.785, p[17] = -0.785, p[22] = 1e3;
       },
       {},
       [](Vec& p, double*, double* h) {
         const double a[9] = {0.8660254037844386, 0.5, 0, -0.5, 0.8660254037844386, 0, 0, 0, 1};
         // State 0 marks failure here, so the axes start at 1 and the case lists the vectors 1, 4
         // and 7.
         std::copy(a, a + 9, h + 1);
         double v = 0;
         init_mat_ml_orthotropic(p.data(), h, v);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& failed) {
         // The CPU model may compare the step with the critical one; with both equal it runs at
         // the step of the case.
         rglobal(w::dt_critical) = rglobal(w::dt);
         mat_ml_orthotropic(e, de, s, failed, h, p.data());
       },
       [](int k) { return along(k, 80, 2e-4, {1, -0.3, -0.3, 0.5, 0.1, 0.1}); }, 80, 1e-9, {0, 10}, -1,
       [](const Vec&, const Vec& h) { EXPECT_EQ(h[0], 1.0) << "failed ply"; }, 1e-8, {}, {1, 4, 7}},
      {"tissue: two exponential families at +-0.5 rad, tangent moduli", 30, 12, 1e-4,
       [](Vec& p) {
         p[0] = 1000, p[1] = 1.0e4, p[6] = 0.2, p[7] = 0.5, p[8] = 1.0e6, p[14] = 2, p[15] = 1.0e5, p[16] = 2.0;
         p[17] = 0, p[18] = 2, p[19] = 0.5, p[20] = 0;
       },
       {},
       [](Vec& p, double*, double* h) {
         const double a[6] = {0.8660254037844386, 0.5, 0, -0.5, 0.8660254037844386, 0};
         // Two axes are given and the state is then handed to the start-up. The frame test turns
         // the vectors at 0, 3 and 6, so the third axis takes part as well.
         std::copy(a, a + 6, h);
         init_mat_tissue_dispersed(h, p.data());
       },
       [](const double* e, const double*, double* s, double* h, const Vec& p, int&) {
         double g = 0, k = 0;
         // The model works from the deformation gradient and the stretch. Both are taken from the
         // same total strain, so they describe one and the same rotation-free deformation.
         mat_tissue_dispersed(s, gradientOf(e).data(), stretchVec(e).data(), h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 2e-3, {1, -0.45, -0.45, 0.6, 0.2, -0.3}); }, 60, 1e-9, {}, -1,
       [](const Vec& s, const Vec&) { EXPECT_GT(s[0], 0.0) << "stretched fibres carry tension"; }, 1e-8, {}, {0, 3, 6}},
      {"tissue: one crimped family straightening under stretch", 30, 12, 1e-4,
       [](Vec& p) {
         p[0] = 1000, p[1] = 1.0e4, p[6] = 0.2, p[7] = 0.5, p[8] = 1.0e6, p[14] = 1, p[15] = 1.0, p[16] = 0.1;
         p[17] = 1.0e7, p[18] = 1, p[19] = 0.5, p[20] = 1;
       },
       {},
       [](Vec& p, double*, double* h) {
         const double a[6] = {0.8660254037844386, 0.5, 0, -0.5, 0.8660254037844386, 0};
         std::copy(a, a + 6, h);
         init_mat_tissue_dispersed(h, p.data());
       },
       [](const double* e, const double*, double* s, double* h, const Vec& p, int&) {
         double g = 0, k = 0;
         mat_tissue_dispersed(s, gradientOf(e).data(), stretchVec(e).data(), h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 2e-3, {1, -0.45, -0.45, 0.6, 0.2, -0.3}); }, 60, 1e-9, {}, -1,
       [](const Vec& s, const Vec&) { EXPECT_GT(s[0], 0.0) << "stretched fibres carry tension"; }, 1e-8, {}, {0, 3, 6}},
      {"MM concrete: compaction into the cap under shear, bulking, rate curve, scatter", 61, 23, 1e-5, [](Vec& p) { p = mmConcreteRow(); },
       {{0.0, 40.0e6, 0.05, 400.0e6, 0.1, 1.0e9}, {0.0, 0.0, 100.0, 5.0e6}},
       [](Vec&, double*, double* h) { h[5] = 0.1, h[15] = 1, h[16] = 0.05; },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& failed) {
         // bulk and decay are outputs for the time step control of a solver and have no
         // counterpart in the comparison.
         double bulk = 0, decay = 0;
         rglobal(w::time) = 1.0;
         mat_mm_concrete(e, de, s, failed, h, p.data(), bulk, decay);
       },
       [](int k) { return along(k, 80, 3e-4, {-1, 0.1, 0.1, 0.8, 0.3, -0.2}); }, 80, 1e-9, {0, 1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 15}, 17,
       [](const Vec&, const Vec& h) {
         // Compression along x with strong shear: plastic flow and compaction must both appear, or
         // the path did not reach the cap.
         EXPECT_GT(h[0], 0.0) << "plastic strain";
         EXPECT_GT(h[1], 0.0) << "compaction";
       }},
      {"MM concrete: tension and shear to tensile damage, cut at the apex", 61, 23, 1e-5, [](Vec& p) { p = mmConcreteRow(); },
       {{0.0, 40.0e6, 0.05, 400.0e6, 0.1, 1.0e9}, {0.0, 0.0, 100.0, 5.0e6}},
       [](Vec&, double*, double* h) { h[5] = 0.1, h[15] = 1, h[16] = 0.05; },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& failed) {
         double bulk = 0, decay = 0;
         rglobal(w::time) = 1.0;
         mat_mm_concrete(e, de, s, failed, h, p.data(), bulk, decay);
       },
       [](int k) { return along(k, 60, 1e-4, {1, 0.2, 0.2, 0.5, 0.1, 0.0}); }, 60, 1e-9, {0, 1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 15}, 17,
       [](const Vec&, const Vec& h) {
         // Same row and curves as the case before with a tensile direction, so it is the other
         // branch of the strength surface that decides.
         EXPECT_GT(h[0], 0.0) << "plastic strain";
         EXPECT_GT(h[2], 0.0) << "tensile damage";
       }},
      {"forming with R-values: isotropic hardening in the sheet plane", 33, 30, 1e-6,
       [](Vec& p) { p = formingRow(); }, {{0.0, 2.0e8, 0.1, 3.0e8, 1.0, 5.0e8}}, formingInit, formingCpu,
       [](int k) { return along(k, 60, 2e-4, {1, -0.3, -0.5, 0.4, 0.1, -0.1}); }, 60, 1e-9, {0, 1, 19}, -1,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 5e-3) << "plastic strain"; }, 1e-8, {13}, {4, 7, 10}},
      {"forming with R-values: mixed hardening with a back stress", 33, 30, 1e-6,
       [](Vec& p) {
         p = formingRow();
         // Entry 7 is the share of kinematic hardening: at 0.5 part of the hardening moves the
         // yield surface, and the back stress in states 13 to 18 joins the compared variables.
         p[7] = 0.5;
       },
       {{0.0, 2.0e8, 0.1, 3.0e8, 1.0, 5.0e8}}, formingInit, formingCpu,
       [](int k) { return along(k, 60, 2e-4, {1, -0.3, -0.5, 0.4, 0.1, -0.1}); }, 60, 1e-9, {0, 1, 13, 14, 15, 16, 17, 18},
       -1, [](const Vec&, const Vec& h) { EXPECT_GT(std::abs(h[13]), 1e5) << "back stress"; }, 1e-8, {13}, {4, 7, 10}},
      // The GPU model's stress-state factor is its own: the CPU model's
      // differs by a few per cent.
      {"forming with R-values: stress-state factor on the yield stress", 33, 30, 1e-6,
       [](Vec& p) {
         p = formingRow();
         // Switches on the stress-state factor. The tolerance of the case is widened to 5 % and
         // the compared states are cut to the plastic strain, since the two factors are not the
         // same.
         p[14] = 0.2;
       },
       {{0.0, 2.0e8, 0.1, 3.0e8, 1.0, 5.0e8}}, formingInit, formingCpu,
       [](int k) { return along(k, 60, 2e-4, {1, -0.3, -0.5, 0.4, 0.1, -0.1}); }, 60, 0.05, {0}, -1,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 5e-3) << "plastic strain"; }, 1e-8, {13}, {4, 7, 10}},
      {"forming with R-values: Cockcroft-Latham damage to erosion", 33, 30, 1e-6,
       [](Vec& p) {
         p = formingRow();
         // Same criterion and erosion option as in the HSS case, with the limit 1.0e6 in entry 81.
         p[79] = 2, p[80] = 1, p[81] = 1.0e6;
       },
       {{0.0, 2.0e8, 0.1, 3.0e8, 1.0, 5.0e8}}, formingInit, formingCpu,
       [](int k) { return along(k, 60, 2e-4, {1, -0.3, -0.5, 0.4, 0.1, -0.1}); }, 60, 1e-9, {0, 1, 2}, -1,
       [](const Vec& s, const Vec& h) {
         EXPECT_EQ(h[2], 1.0) << "failed";
         EXPECT_EQ(s[3], 0.0) << "pressure only";
       },
       1e-8, {13}, {4, 7, 10}},
      // Per-point constants in the state (as the start-up writes them from
      // the card); critical-work damage below 1.
      {"Johnson-Cook field: plastic flow with heating, rate and critical-work damage", 29, 22, 1e-6,
       [](Vec& p) { p[0] = 7850, p[19] = 1; }, {},
       [](Vec&, double*, double* h) {
         const double E = 2e11, nu = 0.3;
         const double v[] = {7850, E / (2 * (1 + nu)), E / (3 * (1 - 2 * nu)), 350e6, 275e6, 0.36, 0.022, 1.0, 293, 1800, 1.0, 477, 0.9,
                             2e8, 0.1, 0.5};
         // The material constants fill states 0 to 15 of the point, so the row carries little more
         // than density. The evolving variables start at state 16, and the comparison covers just
         // those.
         for (int k = 0; k < 16; ++k) h[k] = v[k];
         // The start temperature and the start yield stress repeat the constants 293 and 350e6
         // above; the three lines have to agree.
         h[18] = 293, h[21] = 350e6;
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         mat_jc_field(e, de, s, f, h, p.data());
       },
       [](int k) { return along(k, 60, 2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9,
       {16, 17, 18, 19, 20, 21}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[16], 5e-3) << "plastic strain";
         EXPECT_GT(h[17], 1e-3) << "damage";
         // Staying below 1 matters: a failed point would drop its stress, and the path would stop
         // testing the flow law.
         EXPECT_LT(h[17], 1.0) << "damage";
         EXPECT_GT(h[18], 293.5) << "heating";
       }},
      // The GPU rate iteration carries its bracket and its convergence
      // measure in single precision (the CPU return in double): the paths
      // agree to about 1e-8, not to round-off.
      {"Zerilli-Armstrong: rate iteration over bcc and fcc terms with heating", 41, 6, 1e-6, [](Vec& p) { p = zaRow(); },
       {},
       [](Vec& p, double*, double* h) {
         double g = 0, k = 0;
         init_mat_za(p.data(), h, g, k);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         mat_za(e, de, s, h, p.data(), f);
       },
       [](int k) { return along(k, 60, 2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-6, {0, 1, 2}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 5e-3) << "plastic strain";
         EXPECT_GT(h[2], 300.5) << "heating";
       }},
      // Under the pressure of the equation of state (compressed by eta).
      {"Steinberg-Guinan: pressure- and temperature-dependent flow", 57, 8, 1e-6, [](Vec& p) { p = sgRow(); }, {},
       [](Vec& p, double* s, double* h) {
         init_mat_steinberg_guinan(p.data(), h);
         // Normal stresses of -2e9 match the pressure of 2e9 that the case hands to the GPU as its
         // equation of state, so both paths start under the same pressure.
         s[0] = s[1] = s[2] = -2e9;
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         double g = 0;
         mat_steinberg_guinan(e, de, s, h, p.data(), std::exp(e[0] + e[1] + e[2]), 1.0, g, f);
       },
       [](int k) { return along(k, 60, -2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9, {0, 1, 2, 6}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 5e-3) << "plastic strain";
         EXPECT_GT(h[2], 300.1) << "heating";
         // 120e6 is the initial yield stress of entry 6, so the value has to come from hardening,
         // pressure or both.
         EXPECT_GT(h[6], 120e6) << "hardened yield stress";
       },
       1e-8, {}, {}, 2e9},
      {"visco-plastic: Voce hardening, stiffening and rate overstress", 32, 20, 1e-6, [](Vec& p) { p = vpRow(); },
       {{0.0, 0.0, 1e3, 50e6, 1e5, 100e6}},
       [](Vec& p, double* s, double* h) {
         double scratch = 0;
         init_mat_visco_plastic(p.data(), s, h, scratch);
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         double a = 0, g = 0, v = 0;
         mat_visco_plastic(e, de, s, f, h, p.data(), a, g, v);
       },
       [](int k) { return along(k, 60, 2e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9, {0, 3, 19}, 7,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 5e-3) << "plastic strain";
         EXPECT_GT(h[3], 293.5) << "heating";
       },
       1e-8, {13}},
      // Material axes turned about z; tension damage in the plane, glue and
      // compression damage through the thickness.
      {"Hybrix: buckling shear, tension and compression damage, glue", 43, 17, 1e-6,
       [](Vec& p) {
         p[0] = 100, p[1] = 1e9, p[6] = 5e8, p[7] = 0.02, p[8] = 2, p[9] = 0.5, p[10] = 0.01, p[11] = 0.05;
         p[12] = 0.5, p[13] = 0.05, p[196] = 4e8, p[197] = 8e8;
       },
       {},
       [](Vec& p, double*, double* h) {
         const double r = std::sqrt(0.5);
         // The first two material axes, turned by 45 degrees about z: (r, r, 0) and (-r, r, 0).
         // The rest of the state is still zero when the start-up gets it.
         h[0] = r, h[1] = r, h[3] = -r, h[4] = r;
         double g = 0, k = 0;
         init_mat_hybrix(p.data(), h, g, k);
       },
       [](const double* e, const double*, double* s, double* h, const Vec& p, int&) {
         // The stress follows from the total strain and the volume ratio, so the increment stays
         // unused; the damage that remembers the path lives in h.
         mat_hybrix(e, s, h, std::exp(e[0] + e[1] + e[2]), p.data());
       },
       [](int k) { return along(k, 60, 5e-4, {0.2, 1.0, -1.0, 0.4, 0.3, -0.2}); }, 60, 1e-9, {9, 11, 12}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[11], 0.1) << "tension damage";
         EXPECT_GT(h[12], 0.1) << "compression damage";
         EXPECT_GT(h[9], 0.0) << "released energy";
       },
       1e-8, {}, {0, 3, 6}},
      // Loading along the compaction curve, then unloading on the bulk
      // modulus with plastic flow that damages.
      {"soil: compaction, unloading and damage", 7, 5, 1e-6,
       [](Vec& p) { p[0] = 1800, p[6] = 1, p[7] = 2, p[10] = 0.05, p[11] = 1, p[196] = 5e7, p[197] = 2e8; },
       {{0.0, 0.0, 0.05, 5e6, 0.2, 5e7}, {0.0, 1e5, 1e7, 5e6}},
       [](Vec&, double*, double* h) { init_mat_soil(h); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) { mat_soil(e, de, s, h, p.data()); },
       [](int k) {
         // These 60 steps add -1.6e-3 each to the volume strain, -0.096 in all, which leads along
         // the compaction curve.
         if (k < 60) return Vec{-1e-3, -0.3e-3, -0.3e-3, 0.5e-3, 0.1e-3, -0.2e-3};
         // Each of the remaining 20 steps gives back 1.8e-3 of volume, 0.036 in all, so the point
         // stays compressed, while the large shear drives plastic flow and damage during the
         // unloading.
         return Vec{0.6e-3, 0.6e-3, 0.6e-3, 2e-2, 0.0, 0.0};
       },
       80, 1e-6, {0, 1, 2, 3, 4}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 5e-4) << "plastic strain";
         EXPECT_GT(h[2], 0.05) << "compaction";
         EXPECT_GT(h[4], 0.0) << "damage while unloading";
       }},
      {"JH ceramic (formulation 0): compression and shear to the fractured strength", 20, 6, 1e-7,
       [](Vec& p) { p = jhRow(0); }, {},
       [](Vec& p, double*, double* h) { init_mat_jhc(p.data(), h); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         double k = 0;
         mat_jhc(de, s, f, h, p.data(), std::exp(e[0] + e[1] + e[2]), 1.0, k);
       },
       [](int k) { return along(k, 60, 1e-4, {-1, 0.2, 0.2, 3.0, 1.0, -2.0}); }, 60, 1e-9, {0, 1, 3, 4}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         EXPECT_GT(h[3], 0.1) << "damage";
         EXPECT_GT(h[1], 0.0) << "bulking";
       }},
      // The filtered equivalent stress is the model's state 2.
      {"JH ceramic (formulation 1): filtered stress, damage and bulking", 20, 6, 1e-7, [](Vec& p) { p = jhRow(1); },
       {},
       [](Vec& p, double*, double* h) { init_mat_jhc(p.data(), h); },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int& f) {
         double k = 0;
         mat_jhc(de, s, f, h, p.data(), std::exp(e[0] + e[1] + e[2]), 1.0, k);
       },
       [](int k) { return along(k, 60, 1e-4, {-1, 0.2, 0.2, 3.0, 1.0, -2.0}); }, 60, 1e-9, {0, 1, 2, 3, 4}, -1,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[0], 1e-4) << "plastic strain";
         // The limit 1e8 shows that state 2 holds a stress in this formulation; for formulation 0
         // it is left out of the compared variables.
         EXPECT_GT(h[2], 1e8) << "filtered stress";
       }},
      // Quenched 10 K below M_s at the start: martensite forms with latent
      // heat in the first step; transformation-induced relaxation on the
      // elastic steps, then the two-phase plastic return.
      {"TRIP: transformation, TRIP strain and two-phase plasticity", 48, 28, 1e-6, [](Vec& p) { p = tripRow(); },
       {{0.0, 700.0, 700.0, 0.0}},
       [](Vec& p, double* s, double* h) {
         double g = 0, k = 0;
         // The start-up runs at 690 and the temperature drops to 680 afterwards. The state is thus
         // set up before any martensite forms, and the first step meets the full drop of 10 K.
         h[4] = 690;
         init_mat_trip(p.data(), s, h, g, k);
         h[4] = 680;
       },
       [](const double* e, const double* de, double* s, double* h, const Vec& p, int&) {
         double g = 0, k = 0;
         mat_trip(e, de, s, h, p.data(), g, k);
       },
       [](int k) { return along(k, 60, 1e-4, {1, -0.4, -0.4, 0.6, 0.2, -0.3}); }, 60, 1e-9,
       {0, 1, 2, 3, 4, 6, 7, 19, 20, 21}, 13,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[7], 0.05) << "martensite";
         EXPECT_GT(h[0], 1e-3) << "plastic strain of the austenite";
         // The temperature must end above the 680 at which the path began, since both the
         // transformation and the plastic work release heat.
         EXPECT_GT(h[4], 680.0) << "latent and plastic heat";
       }},
      // Compression only (the GPU viscosity also acts in tension, the CPU
      // one does not); ignition at once, growth by the ignition term.
      {"Lee-Tarver: ignition, reaction and phase equilibrium under compression", 46, 15, 1e-7,
       [](Vec& p) {
         const double v[] = {0.2e9, 0,      1.0,    7.781e13, -5.031e9, 11.3, 1.13, 0.8938, 371.2e9, 3.231e9, 4.15, 0.95,
                             0.3,   10.2e9, 1.0,    0,        0.0,      0.667, 0.667, 0.333, 0.667, 1.0,  1.0e14, 4.0,
                             2.0,   3.0,    0.3,    0.5,      0.0,      0,    0,    1e-3};
         // Fills entries 6 to 37; the moduli and the density follow separately in their common
         // slots.
         for (int k = 0; k < 32; ++k) p[6 + k] = v[k];
         p[0] = 1842, p[196] = 1.77e9, p[197] = 1.18e9;
       },
       {},
       [](Vec& p, double*, double* h) {
         double g = 0, k = 0;
         init_mat_lee_tarver(p.data(), h, 1.0, g, k, 1, 2);
         // The CPU model runs as if the calculation were under way, not in its very first step.
         rglobal(w::time) = 1.0;
       },
       [](const double*, const double* de, double* s, double* h, const Vec& p, int&) {
         double k = 0;
         mat_lee_tarver(de, s, h, p.data(), k, 1, 1, 2);
       },
       [](int) { return Vec{-3e-4, -0.6e-4, -0.6e-4, 1e-4, 0.2e-4, -0.4e-4}; }, 60, 1e-9, {0, 1, 4, 5, 6, 7, 8, 9},
       -1,
       [](const Vec&, const Vec& h) {
         // The ignition flag is a switch and compared exactly, whereas the reacted fraction just
         // has to have grown past 1 %.
         EXPECT_EQ(h[3], 1.0) << "ignited";
         EXPECT_GT(h[1], 0.01) << "reacted fraction";
       }},
      {"concrete 2018: confined compression onto the cap, rate and viscosity", 51, 19, 1e-6,
       [](Vec& p) { p = concrete2018Row(); }, {}, concrete2018Init, concrete2018Cpu,
       [](int k) { return along(k, 60, -5e-4, {1, 0.2, 0.2, 0.1, 0.05, 0.0}); }, 60, 1e-9,
       {0, 1, 2, 3, 4, 6, 8, 18}, 12,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[1], 1e-4) << "compaction on the cap";
         EXPECT_GT(h[3], 0.0) << "crushing damage";
       }},
      {"concrete 2018: tension and shear to the cut-off", 51, 19, 1e-6, [](Vec& p) { p = concrete2018Row(); }, {},
       concrete2018Init, concrete2018Cpu,
       [](int k) { return along(k, 60, 2e-5, {1, -0.1, -0.1, 1.0, 0.5, -0.5}); }, 60, 1e-9, {0, 2, 3, 4, 6, 8, 18},
       12, [](const Vec&, const Vec& h) { EXPECT_GT(h[2], 0.0) << "tensile damage"; }},
      {"concrete legacy: confined compression onto the stretched cap, linear rates and viscosity", 34, 19, 1e-6,
       [](Vec& p) { p = concreteLegacyRow(1.0, 0); }, {}, concreteLegacyInit, concreteLegacyCpu,
       [](int k) { return along(k, 60, -5e-4, {1, 0.2, 0.2, 0.1, 0.05, 0.0}); }, 60, 1e-9,
       {0, 1, 2, 3, 4, 6, 8, 9, 18}, 12,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[1], 1e-4) << "compaction on the cap";
         EXPECT_GT(h[3], 0.0) << "crushing damage";
         // State 6 keeps the strain rate of the last plastic return, which the linear rate terms
         // use; at 0 they would have had no effect.
         EXPECT_GT(h[6], 0.0) << "rate of the last return";
       }},
      {"concrete legacy: radial cap return with a power compaction law", 34, 19, 1e-6,
       [](Vec& p) { p = concreteLegacyRow(2.0, 2); }, {}, concreteLegacyInit, concreteLegacyCpu,
       [](int k) { return along(k, 60, -5e-4, {1, 0.3, 0.3, 0.2, -0.1, 0.1}); }, 60, 1e-9,
       {0, 1, 2, 3, 4, 6, 8, 9, 18}, 12,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[1], 1e-4) << "compaction on the cap"; }},
      {"concrete legacy: tension and shear, tensile damage past 1 without a cut-off", 34, 19, 1e-6,
       [](Vec& p) { p = concreteLegacyRow(1.0, 0); }, {}, concreteLegacyInit, concreteLegacyCpu,
       [](int k) { return along(k, 60, 6e-5, {1, -0.1, -0.1, 1.0, 0.5, -0.5}); }, 60, 1e-9, {0, 2, 3, 4, 6, 8, 18},
       12,
       [](const Vec& s, const Vec& h) {
         EXPECT_GT(h[2], 1.0) << "tensile damage past 1";
         // The sum of the normal stresses is three times the mean stress, so the limit is 3 f_t
         // with f_t = 4 MPa. The value above it proves that no cut-off held the tension back, even
         // with the damage past 1.
         EXPECT_GT(s[0] + s[1] + s[2], 3.0 * 4.0e6) << "mean tension above f_t: no cut-off";
       }},
      {"concrete 2021: confined compression onto the cap with hardening and viscosity", 60, 21, 1e-6,
       [](Vec& p) { p = concrete2021Row(); }, {}, concrete2021Init, concrete2021Cpu,
       [](int k) { return along(k, 60, -5e-4, {1, 0.2, 0.2, 0.1, 0.05, 0.0}); }, 60, 1e-9,
       {0, 1, 2, 3, 4, 6, 8, 18, 19}, 12,
       [](const Vec&, const Vec& h) { EXPECT_GT(h[1], 1e-4) << "compaction on the cap"; }},
      {"concrete 2021: tension and shear, hardening then softening", 60, 21, 1e-6,
       [](Vec& p) { p = concrete2021Row(); }, {}, concrete2021Init, concrete2021Cpu,
       [](int k) { return along(k, 60, 6e-5, {1, -0.1, -0.1, 1.0, 0.5, -0.5}); }, 60, 1e-9,
       {0, 2, 3, 4, 6, 8, 18, 19}, 12,
       [](const Vec&, const Vec& h) {
         EXPECT_EQ(h[19], 1.0) << "fully hardened";
         // Hardening has to be complete before the softening starts, so full hardening and a
         // damage above 0 together show that both stages were passed.
         EXPECT_GT(h[2], 0.0) << "tensile damage";
       }},
      {"internal concrete: compaction into the cap under shear, bulking, rate curves", 69, 24, 1e-5,
       [](Vec& p) { p = concreteInternalRow(0); }, kConcreteInternalCurves, concreteInternalInit, concreteInternalCpu,
       [](int k) { return along(k, 80, 3e-4, {-1, 0.1, 0.1, 0.8, 0.3, -0.2}); }, 80, 1e-9,
       {0, 1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 15}, 17,
       [](const Vec&, const Vec& h) {
         EXPECT_GT(h[1], 0.0) << "compaction";
         EXPECT_GT(h[12], 0.0) << "strength";
         // State 10 holds the softening that comes from compaction; together with the two limits
         // above, it shows that the cap was not only touched.
         EXPECT_GT(h[10], 0.0) << "compaction softening";
       }},
      {"internal concrete: tension and shear to tensile damage, cut at the apex", 69, 24, 1e-5,
       [](Vec& p) { p = concreteInternalRow(0); }, kConcreteInternalCurves, concreteInternalInit, concreteInternalCpu,
       [](int k) { return along(k, 60, 1e-4, {1, 0.2, 0.2, 0.5, 0.1, 0.0}); }, 60, 1e-9,
       {0, 1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 15}, 17,
       [](const Vec& s, const Vec& h) {
         EXPECT_EQ(h[13], 1.0) << "fully hardened";
         EXPECT_EQ(h[2], 1.0) << "fully cracked";
         // Once fully cracked the point may carry pressure but no mean tension, so the sum is
         // bounded by 0 on one side alone.
         EXPECT_LE(s[0] + s[1] + s[2], 0.0) << "no tensile mean stress left";
       }},
      {"internal concrete: shear under confinement, softening, tension kept (nsplit 1), no rate curves", 69, 24,
       1e-5,
       [](Vec& p) {
         p = concreteInternalRow(1);
         // This case supplies the compaction curve alone. The ids 2 and 3 must therefore be
         // cleared, or the model would look for curves that the store does not hold.
         p[25] = p[26] = 0, p[27] = 0;
       },
       {kConcreteInternalCurves[0]}, concreteInternalInit, concreteInternalCpu,
       [](int k) { return along(k, 80, 2e-4, {-0.2, 0.05, 0.05, 1.0, -0.4, 0.3}); }, 80, 1e-9,
       {0, 1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 15}, 17,
       [](const Vec&, const Vec& h) {
         EXPECT_EQ(h[13], 1.0) << "fully hardened";
         EXPECT_GT(h[3], 0.0) << "compressive damage";
       }},
      {"explosive initiation: compaction igniting both stages under shear", 68, 20, 1e-7,
       [](Vec& p) { p = initiationRow(); }, {}, initiationInit, nullptr,
       [](int k) { return along(k, 60, -2e-3, {1, 0.3, 0.3, 0.4, 0.1, -0.2}); }, 60, 0.0, {}, 14,
       [](const Vec& s, const Vec& h) {
         EXPECT_GT(h[3], 0.0) << "stage 1 reacted";
         EXPECT_GT(h[4], 0.0) << "stage 2 reacted";
         // Entry 13 of the row gives stage 2 a share of 0.3, so the total is 0.7 of stage 1 plus
         // 0.3 of stage 2. The stored total has to follow from the fractions at the end of the
         // same step.
         EXPECT_DOUBLE_EQ(h[9], 0.3 * h[4] + 0.7 * h[3]) << "total reaction fraction";
         EXPECT_GT(h[0], 0.0) << "plastic strain";
         // State 12 is a pressure and positive in compression, so the mean stress enters with a
         // minus sign.
         EXPECT_NEAR(h[12], -(s[0] + s[1] + s[2]) / 3.0, 1e-6 * h[12]) << "pressure is the mean stress";
       }},
      {"explosive HVRB: compression igniting the burn, products held at the solid's pressure", 72, 18, 1e-7,
       [](Vec& p) { p = hvrbRow(); }, {}, hvrbInit, nullptr,
       [](int k) { return along(k, 60, -1.5e-3, {1, 0.3, 0.3, 0.4, 0.1, -0.2}); }, 60, 0.0, {}, -1,
       [](const Vec& s, const Vec& h) {
         EXPECT_GT(h[3], 0.0) << "reacted";
         EXPECT_LT(h[3], 1.0) << "still burning";
         EXPECT_GT(h[0], 0.0) << "plastic strain before the burn";
         EXPECT_EQ(s[3], 0.0) << "no shear once reacting";
         // The solid and products volumes in states 16 and 17, weighted with the reacted fraction,
         // must give the volume ratio of the element. The exponent is the trace of the whole path:
         // 45 * -0.0024 + 15 * 0.0012 = -0.09, so the value is 0.914.
         EXPECT_NEAR((1.0 - h[3]) * h[16] + h[3] * h[17], std::exp(60 * 0.75 * -1.6 * 1.5e-3 + 15 * 0.8 * 1.5e-3),
                     1e-9)
             << "phase volumes fill the element";
         EXPECT_NE(h[16], h[17]) << "the closure moved the phase volumes";
       }},
      {"fabric: fibres damaging in tension, plastic matrix with damage, compaction and viscosity", 44, 38, 1e-5,
       [](Vec& p) { p = fabricRow(); }, {}, fabricInit, fabricCpu,
       [](int k) { return along(k, 60, 2e-3, {1, -0.3, -0.2, 0.4, 0.1, -0.2}); }, 60, 1e-7,
       {0, 1, 2, 12, 13, 34, 35}, 6,
       [](const Vec&, const Vec& h) {
         // Fibre damage, matrix flow and dissipated energy each belong to a separate part of the
         // law; all three are asked for, so no part may stay idle on the path.
         EXPECT_GT(h[12], 0.0) << "fibre damage";
         EXPECT_GT(h[0], 1e-3) << "matrix plastic strain";
         EXPECT_GT(h[1], 0.0) << "dissipated energy";
       },
       1e-7, {28}, {3, 16, 19, 22, 25}},
      // Both families break past the erosion strain: the GPU model zeroes the
      // failed point's stress and leaves it; the CPU model keeps its stress
      // for the element's erosion.
      {"fabric: every family broken past the erosion strain", 44, 38, 1e-5, [](Vec& p) { p = fabricRow(); }, {},
       fabricInit, fabricCpu, [](int k) { return along(k, 60, 3e-3, {1, 1, -1.5, 0.0, 0.0, 0.0}); }, 60, 1e30,
       {12, 13}, 6,
       [](const Vec& s, const Vec& h) {
         // Each family counts up to 1, so the sum 2 needs both of them broken.
         EXPECT_EQ(h[12] + h[13], 2.0) << "both families broken";
         // The stress tolerance of 1e30 leaves the CPU stress out of this case; the zero stress of
         // the GPU point is checked here instead.
         for (int j = 0; j < 6; ++j) EXPECT_EQ(s[j], 0.0) << "failed point";
       },
       1e-7, {28}, {3, 16, 19, 22, 25}},
      {"fabric isotropic: principal strains through the softened law with decaying damping", 67, 10, 1e-5,
       [](Vec& p) {
         p[0] = 1200, p[1] = 1.0e8, p[2] = 0.3, p[6] = 0.3, p[7] = 0.01, p[8] = 0.01, p[14] = 50.0, p[15] = 1e-4;
         p[196] = 1.0e8 / 2.6, p[197] = 1.0e8 / 1.2;
       },
       {},
       [](Vec& p, double*, double*) {
         double g = 0, k = 0, v = 0;
         // The state is not passed to the start-up, so the path begins from the zeros that start()
         // has filled in.
         init_mat_fabric_isotropic(p.data(), g, k, v);
       },
       fabricIsotropicCpu, [](int k) { return along(k, 60, 2e-3, {1, -0.3, -0.4, 0.5, 0.2, -0.3}); }, 60, 1e-7,
       {0, 1, 2, 3, 4, 5, 6}, 1, [](const Vec&, const Vec& h) { EXPECT_GT(h[0], 0.0) << "damping work"; }, 1e-7},
  };
  return table;
}

// Gives each test an empty database, fresh global blocks and one worker thread. The helpers put a
// case into both worlds: curves() loads the store of the CPU models and the GPU batch, start()
// runs the CPU start-up, and gpuStep() drives the registry by one increment.
class GpuModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever an earlier test left in the store is released first; then the globals are reset,
    // and just after that the database is started again.
    db_release_all();
    reset_global_blocks();
    db_startup();
    gpu::emu::setWorkerThreads(1);
  }
  void TearDown() override {
    // The repeat test leaves eight workers behind. Going back to one keeps later tests independent
    // of the order in which they run.
    gpu::emu::setWorkerThreads(1);
    db_release_all();
  }
  template <char H, class T>
  void fill(db_slot<H> s, const std::vector<T>& v) {
    // db_resize takes the change in length, not the new length: going from 4 to 10 values passes
    // 6, and a shorter vector passes a negative number.
    db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
    // The view is taken after the resize, so it covers the new length. Its index starts at 1,
    // hence the k + 1 below.
    auto seg = db_segment(s);
    for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
  }
  // The case's curves in the store (user id = internal id) and in the batch.
  void curves(const ModelCase& c, Batch& b) {
    if (c.curves.empty()) return;
    // Each curve owns a record of ten integers in idat; map translates the user id to the internal
    // one, which here are the same.
    std::vector<int> idat(10 * c.curves.size(), 0), map(c.curves.size(), 0);
    Vec values;
    for (std::size_t k = 0; k < c.curves.size(); ++k) {
      idat[10 * k] = static_cast<int>(k + 1);
      // First and last point of the curve, counted from 1 over all curves together. Curves with
      // three, two and two points get the ranges 1 to 3, 4 to 5 and 6 to 7. The first is taken
      // before the values are appended and the last after.
      idat[10 * k + 1] = static_cast<int>(values.size() / 2 + 1);
      values.insert(values.end(), c.curves[k].begin(), c.curves[k].end());
      idat[10 * k + 2] = static_cast<int>(values.size() / 2);
      idat[10 * k + 3] = 1;
      map[k] = static_cast<int>(k + 1);
    }
    fill(ip_lc_idat, idat);
    // The real-valued records, ten per curve like the integer ones, stay at zero.
    fill(ip_lc_rdat, Vec(10 * c.curves.size(), 0.0));
    fill(ip_lc_val, values);
    fill(ip_lc_u2i, map);
    iglobal(w::largest_curve_id) = static_cast<int>(c.curves.size());
    iglobal(w::curve_count) = static_cast<int>(c.curves.size());
    iglobal(w::curve_records) = static_cast<int>(c.curves.size());
    // The batch gets the same curves in the same order, so an id in the row means the same curve
    // on both paths.
    b.curves(c.curves);
  }
  // Start-up of the case: the completed row, start stress and state.
  void start(const ModelCase& c, Vec& row, Vec& stress, Vec& hist) {
    // Set before the start-up, which may already use the step, and again by each case because the
    // steps differ from case to case.
    rglobal(w::dt) = c.dt;
    row.assign(200, 0.0);
    c.row(row);
    stress.assign(6, 0.0);
    hist.assign(c.nsv, 0.0);
    // The start-up may change the row. Callers therefore copy the row into the batch after this
    // call, not before, so that the GPU model sees the completed values.
    c.init(row, stress.data(), hist.data());
  }
  // One GPU step of every point of the batch with the same increment.
  static void kinematics(Batch& b, const Vec& eps) {
    // The two arrays have different layouts: the stretch keeps the six components of a point
    // together, while the gradient stores one component for all points before the next.
    Vec u(6 * b.n), f(9 * b.n);
    for (std::uint64_t i = 0; i < b.n; ++i) {
      double g[9];
      stretchOf(&eps[6 * i], &u[6 * i], g);
      // Component k of point i goes to k * n + i. With four points, component 2 of point 1 is
      // element 9.
      for (int k = 0; k < 9; ++k) f[k * b.n + i] = g[k];
    }
    b.stretch.set(u);
    b.defGrad.set(f);
  }
  static void gpuStep(const ModelCase& c, Batch& b, const Vec& eps, const Vec& de) {
    // Every point of the batch gets the same strain and increment. Tests that need different
    // points, such as the repeat test, fill the arrays themselves.
    Vec e, d, v, vol;
    for (std::uint64_t i = 0; i < b.n; ++i) {
      e.insert(e.end(), eps.begin(), eps.end());
      d.insert(d.end(), de.begin(), de.end());
      // The volume increment is the trace of the strain increment, and the volume is that of an
      // element of initial volume 1, which the CPU wrappers also assume.
      v.push_back(de[0] + de[1] + de[2]);
      vol.push_back(std::exp(eps[0] + eps[1] + eps[2]));
    }
    b.strain.set(e);
    b.strainInc.set(d);
    b.volInc.set(v);
    b.volume.set(vol);
    kinematics(b, e);
    if (c.eosPressure != 0.0) {
      Vec eos(2 * b.n, 0.0);
      // The array holds two blocks of n values; the pressure goes to the first block and the
      // second stays zero.
      std::fill(eos.begin(), eos.begin() + static_cast<std::ptrdiff_t>(b.n), c.eosPressure);
      b.eosState.set(eos);
    }
    const MaterialModel reg("");
    MatParam p = b.params(2, c.dt);
    // The properties of the type have to be in the parameters before the launch, since they belong
    // to the model and not to the batch.
    p.props = reg.getProperties(c.type);
    reg.runMaterialModel(c.type, b.arrays(), p, nullptr);
  }
  static Vec repeat(const Vec& v, std::uint64_t n) {
    Vec r;
    for (std::uint64_t i = 0; i < n; ++i) r.insert(r.end(), v.begin(), v.end());
    return r;
  }
};

TEST_F(GpuModels, EveryModelFollowsItsCpuModelAlongItsPath) {
  for (const ModelCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Batch b(1, 1, c.nsv);
    // The curves go into the store before the start-up runs, because a start-up may look one up.
    curves(c, b);
    Vec row, sig, hist;
    start(c, row, sig, hist);
    b.row = row;
    b.stress.set(sig);
    b.state.set(hist);
    const MaterialModel reg("");
    // A missing model ends the test here; the steps after it would have nothing to run.
    ASSERT_TRUE(reg.checkSupportedMaterial(c.type, row.data())) << "the registry has the model";
    Vec eps(6, 0.0);
    int failed = 0;
    double stressErr = 0.0, stateErr = 0.0;
    for (int k = 0; k < c.steps; ++k) {
      const Vec de = c.path(k);
      for (int j = 0; j < 6; ++j) eps[j] += de[j];
      // Both paths get the same total strain and increment, but each continues from its own stress
      // and state. Deviations can therefore add up along the path, and the largest one over all
      // steps is what counts.
      gpuStep(c, b, eps, de);
      if (!c.cpu) continue;  // no CPU update: closed forms below
      c.cpu(eps.data(), de.data(), sig.data(), hist.data(), row, failed);
      const Vec gs = b.stress.get(), gh = b.state.get();
      // At least 1, so the first tiny stresses do not blow up the relative error. Dividing by the
      // largest component keeps components near zero from being judged against themselves.
      const double scale = std::max(1.0, largest(sig));
      for (int j = 0; j < 6; ++j) stressErr = std::max(stressErr, std::abs(gs[j] - sig[j]) / scale);
      for (int s : c.compared)
        stateErr = std::max(stateErr, std::abs(gh[s] - hist[s]) / std::max(1.0, std::abs(hist[s])));
    }
    EXPECT_LE(stressErr, c.tol) << "stress against the CPU model, relative to the largest component";
    // State variables get ten times the stress tolerance, each relative to its own size or to 1
    // when it is smaller.
    EXPECT_LE(stateErr, 10 * c.tol) << "state variables against the CPU model";
    c.check(b.stress.get(), b.state.get());
  }
}

TEST_F(GpuModels, ErodedPointsAreLeftAlone) {
  for (const ModelCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Two elements of two points each. Points 0 and 1 belong to the active element, points 2 and 3
    // to the eroded one.
    Batch b(2, 2, c.nsv);
    curves(c, b);
    Vec row, sig, hist;
    start(c, row, sig, hist);
    b.row = row;
    // Replaces the start stress by six different non-zero values, so a component that was cleared,
    // swapped or scaled in the eroded element would be noticed.
    sig = {-1e5, 2e5, -3e5, 4e4, -5e4, 6e4};
    b.stress.set(repeat(sig, 4));
    b.state.set(repeat(hist, 4));
    // Any non-zero erosion code has to stop the update of the element; the code 3 stands for one
    // set in an earlier step.
    b.erosion.set({0, 3});
    Vec eps(6, 0.0);
    for (int k = 0; k < 3; ++k) {
      const Vec de = c.path(k);
      for (int j = 0; j < 6; ++j) eps[j] += de[j];
      gpuStep(c, b, eps, de);
    }
    const Vec s = b.stress.get(), h = b.state.get();
    for (int pt = 2; pt < 4; ++pt) {
      for (int j = 0; j < 6; ++j) EXPECT_EQ(s[6 * pt + j], sig[j]) << "stress of eroded point " << pt;
      for (int j = 0; j < c.nsv; ++j) EXPECT_EQ(h[c.nsv * pt + j], hist[j]) << "state " << j << " of eroded point " << pt;
    }
    // Shows that the batch did run: without it the test would also pass if nothing had been
    // updated.
    EXPECT_NE(s[0], sig[0]) << "the active element is updated";
  }
}

TEST_F(GpuModels, RotatedPathsGiveRotatedStresses) {
  double R[3][3];
  // The axis has unit length, 0.2304 + 0.36 + 0.4096 = 1, and no component is zero, so the turn
  // mixes all three directions.
  rotation({0.48, 0.6, 0.64}, 1.1, R);
  for (const ModelCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Vec out[2], state[2];
    for (int rot = 0; rot < 2; ++rot) {
      Batch b(1, 1, c.nsv);
      curves(c, b);
      Vec row, sig, hist;
      start(c, row, sig, hist);
      b.row = row;
      // The start values have to turn with the path. A start stress or a material axis left in the
      // old frame would describe another problem and not the same one seen from another frame.
      b.stress.set(rot ? rotate(sig, R, false) : sig);
      b.state.set(rot ? turned(c, hist, R) : hist);
      Vec eps(6, 0.0);
      for (int k = 0; k < c.steps; ++k) {
        const Vec d = c.path(k);
        for (int j = 0; j < 6; ++j) eps[j] += d[j];
        // Strains are turned as engineering shears, stresses as tensor shears. Each step turns the
        // summed strain afresh and does not sum turned increments.
        gpuStep(c, b, rot ? rotate(eps, R, true) : eps, rot ? rotate(d, R, true) : d);
      }
      out[rot] = b.stress.get();
      state[rot] = b.state.get();
    }
    // The answer of the unrotated run, turned afterwards, is the reference for the run with the
    // rotated path.
    const Vec want = rotate(out[0], R, false);
    const double scale = std::max(1.0, largest(out[0]));
    const double tol = c.rotationTol;
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(out[1][j], want[j], tol * scale) << "rotated stress component " << j;
    // Scalars in the state must come out the same in both frames; just the tensors and vectors
    // listed by the case are turned before the comparison.
    const Vec wantState = turned(c, state[0], R);
    for (int j = 0; j < c.nsv; ++j)
      EXPECT_NEAR(state[1][j], wantState[j], tol * std::max(1.0, std::abs(wantState[j]))) << "state " << j;
  }
}

TEST_F(GpuModels, RepeatedBatchesAreBitIdenticalOnOneAndEightWorkers) {
  for (const ModelCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Vec runs[3];
    for (int r = 0; r < 3; ++r) {
      // Runs 0 and 1 use one worker and show that a run repeats itself; run 2 uses eight and shows
      // that the split of the work does not matter.
      gpu::emu::setWorkerThreads(r == 2 ? 8 : 1);
      const std::uint64_t q = 8, elements = 300;
      Batch b(q, elements, c.nsv);
      curves(c, b);
      Vec row, sig, hist;
      start(c, row, sig, hist);
      b.row = row;
      b.stress.set(repeat(sig, b.n));
      b.state.set(repeat(hist, b.n));
      Vec eps(6 * b.n), de(6 * b.n), v(b.n);
      for (int k = 0; k < 10; ++k) {
        const Vec d = c.path(k);
        for (std::uint64_t i = 0; i < b.n; ++i) {
          // Scales the increment between 0.5 and 1.5 from point to point, so neighbours follow
          // different paths and a result written to the wrong point would change the outcome.
          const double f = 1.0 + 0.5 * std::sin(0.37 * static_cast<double>(i));
          for (int j = 0; j < 6; ++j) {
            de[6 * i + j] = f * d[j];
            eps[6 * i + j] += f * d[j];
          }
          v[i] = de[6 * i] + de[6 * i + 1] + de[6 * i + 2];
        }
        b.strain.set(eps);
        b.strainInc.set(de);
        b.volInc.set(v);
        kinematics(b, eps);
        const MaterialModel reg("");
        MatParam p = b.params(2, c.dt);
        p.props = reg.getProperties(c.type);
        reg.runMaterialModel(c.type, b.arrays(), p, nullptr);
      }
      // Stress, state and stiffness are joined into one vector per run, so one exact comparison
      // covers all three. A value that is not a number equals nothing, itself included, and would
      // make it fail.
      for (const Vec& x : {b.stress.get(), b.state.get(), b.stiffness.get()}) runs[r].insert(runs[r].end(), x.begin(), x.end());
    }
    EXPECT_TRUE(runs[0] == runs[1]) << "two runs differ";
    EXPECT_TRUE(runs[0] == runs[2]) << "1 and 8 worker threads differ";
  }
}

// Points that fail by their model's own criterion erode their element (a
// quarter of its points failed: code 4) also when the card sets no erosion
// option, as on the CPU path.
// The HSS deck value of the Hosford exponent is rounded to twice the
// nearest integer of its half on both paths: each value runs as its rounded
// exponent bit for bit, and the two paths agree. Exponents 6 and 8 part on
// this path, so a rounding to 6 would show.
TEST_F(GpuModels, HssHosfordExponentIsRoundedAsOnTheCpuPath) {
  struct Case {
    double given, used;
  };
  // The rule is 2 * round(given / 2), with halves going up: 0.4 gives round(0.2) = 0, 1.0 gives
  // round(0.5) = 1 and so 2, 3.0 gives round(1.5) = 2 and so 4, and 7.0 gives round(3.5) = 4 and
  // so 8. 6.0 stays as it is.
  const Case cases[] = {{0.4, 0.0}, {1.0, 2.0}, {1.6, 2.0}, {3.0, 4.0}, {7.0, 8.0}, {6.0, 6.0}};
  auto run = [&](double hosford, bool gpu) {
    // A case made on the spot to reuse start() and gpuStep(); its tolerance, compared states and
    // check are placeholders, since the comparisons are made below.
    ModelCase c{"HSS", 50, 25, 1e-6, [hosford](Vec& p) { p = hssRow(hosford); }, {}, hssInit, hssCpu,
                [](int k) { return along(k, 40, 2e-4, {1, -0.2, -0.6, 0.3, 0.5, -0.2}); }, 40, 0.0, {}, -1,
                [](const Vec&, const Vec&) {}};
    Batch b(1, 1, c.nsv);
    Vec row, sig, hist;
    start(c, row, sig, hist);
    b.row = row;
    b.stress.set(sig);
    b.state.set(hist);
    Vec eps(6, 0.0);
    int failed = 0;
    for (int k = 0; k < c.steps; ++k) {
      const Vec de = c.path(k);
      for (int j = 0; j < 6; ++j) eps[j] += de[j];
      if (gpu)
        gpuStep(c, b, eps, de);
      else
        c.cpu(eps.data(), de.data(), sig.data(), hist.data(), row, failed);
    }
    // One call advances one path, so the other path's data still holds the start values; the
    // return picks the stress that was updated.
    return gpu ? b.stress.get() : sig;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hosford " + std::to_string(c.given));
    const Vec gpu = run(c.given, true), cpu = run(c.given, false);
    // Exact equality is right here: a given value and its rounded exponent must lead to the same
    // arithmetic, down to the last bit.
    EXPECT_EQ(gpu, run(c.used, true)) << "GPU path runs exponent " << c.used;
    EXPECT_EQ(cpu, run(c.used, false)) << "CPU path runs exponent " << c.used;
    const double scale = largest(cpu);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(gpu[j], cpu[j], 1e-5 * scale) << "component " << j;
  }
  const Vec six = run(6.0, true), eight = run(8.0, true);
  double apart = 0.0;
  for (int j = 0; j < 6; ++j) apart = std::max(apart, std::abs(six[j] - eight[j]));
  // Without this the equalities above would prove little, as a wrong rounding could go unseen on a
  // path where the exponent has no influence.
  EXPECT_GT(apart, 1e-3 * largest(eight)) << "exponents 6 and 8 give the same stress on this path";
}

TEST_F(GpuModels, PointsFailedByTheirModelErodeTheirElement) {
  struct Case {
    const char* name;
    int type, nsv;
    std::function<void(Vec&)> row;
    std::function<void(Vec&, double*, double*)> init;
    Vec dir;
    double a;
    std::vector<Vec> curves;
  };
  const Case table[] = {
      {"Yeoh at its failure energy", 62, 66,
       [](Vec& p) { p[0] = 1100, p[6] = 0.4e6, p[12] = 2.0e4, p[197] = 5.0e7; },
       [](Vec&, double*, double* h) { h[1] = 293; }, {1, -0.45, -0.45, 0.2, 0, 0}, 4e-3, {}},
      {"multi-layer orthotropic, erode 1", 26, 11,
       [](Vec& p) {
         p[0] = 1600, p[1] = 140e9, p[2] = 10e9, p[3] = 5e9, p[4] = 0.3, p[6] = 10e9, p[7] = 5e9, p[8] = 3.5e9;
         p[9] = 0.3, p[10] = 0.4, p[11] = 0.01, p[12] = -0.012, p[13] = 1, p[14] = 1;
       },
       [](Vec& p, double*, double* h) {
         const double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
         std::copy(a, a + 9, h + 1);
         double v = 0;
         init_mat_ml_orthotropic(p.data(), h, v);
       },
       {1, -0.3, -0.3, 0, 0, 0}, 2e-4, {}},
      {"MM concrete, erode 2", 61, 23,
       [](Vec& p) {
         p = mmConcreteRow();
         p[33] = 2, p[34] = 1;
       },
       [](Vec&, double*, double* h) { h[5] = 0.1, h[15] = 1; }, {1, 0.2, 0.2, 0.5, 0, 0}, 1e-4,
       {{0.0, 40.0e6, 0.05, 400.0e6, 0.1, 1.0e9}, {0.0, 0.0, 100.0, 5.0e6}}},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    // The case has no CPU update, path or check. It serves curves(), start() and gpuStep() alone,
    // none of which touches those members.
    const ModelCase c{t.name, t.type, t.nsv, 1e-4, t.row, t.curves, t.init, nullptr, nullptr, 0, 0.0, {}, -1, nullptr};
    // One element with eight points that all follow the same strain, so they fail together and the
    // share of failed points goes from none to all.
    Batch b(8, 1, c.nsv);
    curves(c, b);
    Vec row, sig, hist;
    start(c, row, sig, hist);
    // With the option at 0 any erosion has to come from the model's own failure, which is the
    // point of this test.
    ASSERT_EQ(row[80], 0.0) << "no erosion option";
    b.row = row;
    b.stress.set(repeat(sig, b.n));
    b.state.set(repeat(hist, b.n));
    Vec eps(6, 0.0), de(6);
    for (int k = 0; k < 80; ++k) {
      // Constant steps without unloading; after 80 of them the strain is 80 a along the direction,
      // for Yeoh 0.32.
      for (int j = 0; j < 6; ++j) de[j] = t.a * t.dir[j], eps[j] += de[j];
      gpuStep(c, b, eps, de);
    }
    // The code 4 tells an element eroded by its failed points from one eroded for another reason.
    EXPECT_EQ(b.erosion.get()[0], 4) << "the element erodes";
    const std::vector<std::int32_t> failed = b.ipFailed.get();
    EXPECT_EQ(std::count(failed.begin(), failed.end(), 1), 8) << "every point failed";
  }
}

}  // namespace

namespace {

// A Lee-Tarver point whose pressure is not a number fails; its element
// erodes with code 7 through the element's erosion code (the other element
// goes on), and the point keeps no pressure.
TEST_F(GpuModels, LeeTarverPointWithoutAPressureErodesItsElement) {
  const ModelCase* lt = nullptr;
  for (const ModelCase& c : cases())
    if (c.type == 46) lt = &c;
  ASSERT_NE(lt, nullptr);
  Batch b(1, 2, lt->nsv);
  Vec row, sig, hist;
  start(*lt, row, sig, hist);
  b.row = row;
  Vec state = repeat(hist, 2);
  // Spoils state 4 of the second point alone. With one point per element, this is the whole of the
  // second element, while the first keeps its regular start state.
  state[lt->nsv + 4] = std::nan("");
  b.state.set(state);
  // For the first step the total strain is the increment itself, so the same vector is passed
  // twice.
  gpuStep(*lt, b, lt->path(0), lt->path(0));
  const auto codes = b.erosion.get();
  EXPECT_EQ(codes[0], 0) << "the sound element goes on";
  EXPECT_EQ(codes[1], 7) << "erosion code of the element with the failed point";
  const Vec s = b.stress.get();
  // The sound element has to have taken the step, so the failure next to it did not stop the whole
  // batch.
  EXPECT_NE(s[0], 0.0);
  // Entries 6 to 8 are the normal stresses of the second point; they must be finite again, or the
  // bad value would spread into the forces.
  EXPECT_TRUE(std::isfinite(s[6]) && std::isfinite(s[7]) && std::isfinite(s[8])) << "no pressure left";
}

}  // namespace

namespace {

// Steps of one explosive point at time 0 (no bulk viscosity), each with
// the same increment; returns the stress, state and bulk modulus.
struct PointRun {
  // Results after the last step, copied to the host, so the checks do not need the batch any more.
  Vec stress, state, bulk;
};

PointRun runExplosivePoint(int type, int nsv, const Vec& row, const Vec& stress0, const Vec& state0, const Vec& de,
                           int steps, double dt) {
  Batch b(1, 1, nsv);
  b.row = row;
  b.stress.set(stress0);
  b.state.set(state0);
  Vec eps(6, 0.0);
  const MaterialModel reg("");
  for (int k = 0; k < steps; ++k) {
    for (int j = 0; j < 6; ++j) eps[j] += de[j];
    b.strain.set(eps);
    b.strainInc.set(de);
    b.volInc.set({de[0] + de[1] + de[2]});
    MatParam p = b.params(2, dt);
    // Replaces the time that the batch parameters carry. The lighting times in the burn test are
    // to be read against this 0, and the start-up's global time of 1 does not count.
    p.time = 0.0;
    p.props = reg.getProperties(type);
    reg.runMaterialModel(type, b.arrays(), p, nullptr);
  }
  return {b.stress.get(), b.state.get(), b.bulk.get()};
}

// Explosive initiation against hand-computed steps: the compaction
// pressure of the unreacted solid, a first reaction step at constant volume,
// the products of a fully reacted point expanding adiabatically
// (e ~ J^-(1 + omega)), and the pressure cut-off.
TEST_F(GpuModels, ExplosiveInitiationFollowsItsClosedForms) {
  const double K = 8.0e9, G = 3.0e9, eb = 4.0e9, omega = 0.3;
  struct Case {
    const char* name;
    std::function<void(Vec& row, Vec& stress, Vec& state)> set;
    Vec de;
    int steps;
    std::function<void(const PointRun&)> check;
  };
  const Case table[] = {
      {"unreacted compaction, elastic shear", [](Vec&, Vec&, Vec&) {}, {-0.005, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         // x is the compression ratio exp(0.005), and the pressure is 2e9 * (exp(0.02) - 1) =
         // 4.04e7.
         const double x = std::exp(0.005), p = K / 4.0 * (std::pow(x, 4.0) - 1.0);
         EXPECT_NEAR(r.state[12], p, 1e-12 * p) << "compaction pressure (K / gamma)(r^gamma - 1)";
         // A uniaxial strain of -0.005 leaves a deviator of two thirds of it: 2 * 3e9 * 0.005 * 2
         // / 3 = 2.0e7, in compression like the pressure.
         EXPECT_NEAR(r.stress[0], -2.0 * G * 0.005 * 2.0 / 3.0 - p, 1e-12 * p) << "elastic deviator";
         // The pressure rises from 0 to p within the step, so the work is its mean, p / 2, times
         // the strain 0.005.
         EXPECT_NEAR(r.state[6], 0.5 * p * 0.005, 1e-12 * p) << "trapezoidal compression work";
         EXPECT_NEAR(r.bulk[0], 2.0 * K * std::pow(x, 4.0), 1e-12 * K) << "2 K_b with K_b = K r^gamma, e1 = 0";
         EXPECT_EQ(r.state[3] + r.state[4], 0.0) << "below both ignition pressures";
       }},
      {"first reaction step of stage 1 at constant volume",
       [](Vec& row, Vec&, Vec& h) {
         // Leaves the first reaction stage alone: without a share for stage 2 the total fraction
         // equals that of stage 1, and the start pressure of 0.5 GPa set below lies above its
         // ignition pressure of 0.2 GPa.
         row[13] = 0.0, row[14] = 1.0, row[25] = 0.0, row[28] = 0.0;
         h[12] = 0.5e9;
       },
       {0, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         // (0.5 / 0.2 - 1)^1.5 = 1.837, divided by 2e-6 and times half of 1e-7, gives 0.0459. The
         // products pressure is then 0.3 * 0.0459 * 4e9 = 5.5e7, below 0.2e9, so the second half
         // of the step adds nothing.
         const double dl = std::pow(0.5 / 0.2 - 1.0, 1.5) / 2.0e-6 * 1e-7 / 2.0, e1 = dl * eb;
         EXPECT_NEAR(r.state[3], dl, 1e-12) << "first half step only: the new pressure is below pb_1";
         EXPECT_NEAR(r.state[6], e1, 1e-12 * e1) << "reaction energy";
         EXPECT_NEAR(r.state[12], omega * e1, 1e-12 * e1) << "products pressure omega e";
         EXPECT_NEAR(r.state[8], 1e-6 * eb * dl / 1e-7, 1e-9 * eb) << "rate measure";
         EXPECT_EQ(r.state[9], r.state[3]) << "total fraction without stage 2";
       }},
      {"fully reacted products expanding to twice their volume",
       [&](Vec& row, Vec& s, Vec& h) {
         row[25] = 0.0;
         // Starts from products in balance: all fractions at 1, the full energy in the point, and
         // a stress in line with the pressure omega e, so the first step sees no jump.
         h[3] = h[4] = h[9] = 1.0, h[6] = eb, h[12] = omega * eb;
         s = {-omega * eb, -omega * eb, -omega * eb, 0, 0, 0};
       },
       {std::log(2.0) / 6000, std::log(2.0) / 6000, std::log(2.0) / 6000, 0, 0, 0}, 2000,
       [&](const PointRun& r) {
         // The pressure lags the energy by half a step: first order in the
         // step, 1.2e-4 here.
         const double e = eb * std::pow(2.0, -(1.0 + omega));
         EXPECT_NEAR(r.state[6], e, 3e-4 * e) << "adiabatic products energy";
         EXPECT_NEAR(r.state[12], omega * e, 3e-4 * omega * e) << "products pressure without compaction term";
         // The volume at the end is 2e-6, twice the start value, so the energy of the point is
         // that volume times the energy density.
         EXPECT_NEAR(r.state[11], 2e-6 * e, 3e-4 * 2e-6 * e) << "internal energy V e";
         EXPECT_NEAR(r.stress[0], -r.state[12], 1e-9 * e) << "no deviator under uniform expansion";
       }},
      {"expansion of the solid held at the cut-off pressure",
       [](Vec& row, Vec&, Vec&) { row[27] = 0.0; }, {0.002, 0.002, 0.002, 0, 0, 0}, 3,
       [&](const PointRun& r) {
         EXPECT_EQ(r.state[12], 0.0) << "p = max(p_c, p)";
         EXPECT_EQ(r.stress[0], 0.0);
         // With the pressure held at 0 over the whole expansion no work is done, so the energy has
         // to be exactly 0 and not just small.
         EXPECT_EQ(r.state[6], 0.0) << "energy stays at 0";
       }},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    Vec row = initiationRow(), stress(6, 0.0), state(20, 0.0);
    // The regular start values come first and the case then changes them; the other way round the
    // start-up would wipe out the case's own settings.
    initiationInit(row, stress.data(), state.data());
    t.set(row, stress, state);
    t.check(runExplosivePoint(68, 20, row, stress, state, t.de, t.steps, 1e-7));
  }
}

// JWL products at relative volume v and energy per reference volume E
// (TNT constants of the HVRB row).
double jwlOf(double v, double E) {
  const double A = 371.2e9, B = 3.231e9, R1 = 4.15, R2 = 0.95, w = 0.3;
  // Two exponential terms and the energy term w E / v. The energy is taken per reference volume,
  // so it is divided by v to reach the present one.
  return A * (1 - w / (R1 * v)) * std::exp(-R1 * v) + B * (1 - w / (R2 * v)) * std::exp(-R2 * v) + w * E / v;
}

// Programmed-burn JWL explosive against hand-computed steps: the unreacted
// solid on its Hugoniot, the burn over its duration once the lighting time
// has passed (strictly), the shear dropped once any of it burns, and the
// products' JWL pressure with the burn fraction of the step's start.
TEST_F(GpuModels, JwlExplosiveBurnsOverItsDuration) {
  const double e0 = 7.0e9, K = 8.0e9 / 1.2, G = 8.0e9 / 2.6, V0 = 1e-6, cp = 1000.0;
  struct Case {
    const char* name;
    double lighting, duration;
    Vec de;
    int steps;
    std::function<void(const PointRun&)> check;
  };
  const Case table[] = {
      {"unreacted solid on its Hugoniot", 1e8, 1e-6, {-0.03, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         const double s = 1.5, gamma = 0.9, J = std::exp(-0.03), eta = 1 - J, a = 1 - s * eta;
         // Pressure on the Hugoniot with slope s = 1.5: eta = 0.0296 and a = 0.956 give about
         // 2.13e8.
         const double p = K * eta * (1 - gamma * eta / 2) / (a * a);
         // The tangent modulus along that curve, J times dp / d eta; the second term comes from
         // the square of a in the denominator.
         const double ks = J * (K * (1 - gamma * eta) / (a * a) + 2 * s * K * eta * (1 - gamma * eta / 2) / (a * a * a));
         EXPECT_NEAR(r.state[9], p, 1e-12 * p) << "Hugoniot pressure";
         EXPECT_NEAR(-(r.stress[0] + r.stress[1] + r.stress[2]) / 3.0, p, 1e-9 * p) << "mean stress";
         const double m = (r.stress[0] + r.stress[1] + r.stress[2]) / 3.0;
         double j2 = 0;
         for (int k = 0; k < 3; ++k) j2 += 0.5 * (r.stress[k] - m) * (r.stress[k] - m);
         // In J2 a shear component counts in full, since it appears twice in the tensor product
         // and is then halved.
         for (int k = 3; k < 6; ++k) j2 += r.stress[k] * r.stress[k];
         const double q = std::sqrt(3 * j2);
         // The yield stress grows from 50 MPa towards 80 MPa with the plastic strain in state 0,
         // so the expected value is formed with the strain that the model itself arrived at.
         EXPECT_NEAR(q, 50.0e6 + 30.0e6 * (1 - std::exp(-20.0 * r.state[0])), 1e-3 * q) << "on the yield surface";
         EXPECT_NEAR(r.state[7], p * p / (2 * ks) + q * q / (4 * G), 1e-9 * r.state[7]) << "elastic energy";
         EXPECT_NEAR(r.state[12], r.state[0] * J * V0 * q, 1e-9 * r.state[12]) << "plastic work";
         EXPECT_NEAR(r.state[16], r.state[0] * q / (cp * 1630.0), 1e-9 * r.state[16]) << "plastic heating";
         EXPECT_EQ(r.state[3], 0.0) << "unlit";
       }},
      {"half burnt after half its duration", -1.0, 1e-6, {0, 0, 0, 0, 0, 0}, 5,
       [&](const PointRun& r) {
         // A step of 1e-7 over a duration of 1e-6 burns a tenth, so five steps give one half.
         EXPECT_NEAR(r.state[3], 0.5, 1e-12) << "burn fraction dt / t_B per step";
         EXPECT_NEAR(r.state[8], e0 * V0 * 0.5, 1e-9 * e0 * V0) << "chemical energy left";
         EXPECT_NEAR(r.state[6], 0.5 * e0, 1e-9 * e0) << "energy released into the point";
         // The fraction at the start of the fifth step is 0.4, and it enters twice: in the energy,
         // 0.4 * 7e9, and as the weight of the products. jwlOf gives about 7.12e9, so p is about
         // 2.85e9.
         const double p = 0.4 * jwlOf(1.0, 0.4 * e0);
         EXPECT_NEAR(r.state[9], p, 1e-9 * p) << "products pressure with the step's starting fraction";
         EXPECT_NEAR(r.stress[0], -p, 1e-9 * p);
         // The run starts with a shear of 1 MPa, so the zero shows that burning removed it.
         EXPECT_EQ(r.stress[3], 0.0) << "no shear once burning";
         EXPECT_NEAR(r.state[16], 0.5 * e0 / (cp / 1.3 * 1630.0), 1e-9 * r.state[16]) << "products temperature";
       }},
      {"lighting time equal to the time: not yet", 0.0, 1e-6, {0, 0, 0, 0, 0, 0}, 3,
       [&](const PointRun& r) {
         // The time is 0 and so is the lighting time. The burn needs a time strictly later than
         // that, so nothing may have reacted.
         EXPECT_EQ(r.state[3], 0.0);
         EXPECT_NEAR(r.stress[3], 1.0e6, 1e-3) << "the solid keeps its shear";
       }},
      {"fully burnt after its duration", -1.0, 1e-6, {0, 0, 0, 0, 0, 0}, 10,
       [&](const PointRun& r) {
         // Ten steps of a tenth each must end on exactly 1; round-off in the sum may not leave a
         // rest unburnt or go beyond it.
         EXPECT_EQ(r.state[3], 1.0);
         EXPECT_EQ(r.state[8], 0.0) << "no chemical energy left";
         EXPECT_NEAR(r.state[6], e0, 1e-9 * e0);
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Vec row = jwlRow(), stress(6, 0.0), state(17, 0.0);
    // Slope and Gamma of the solid and the heat capacity, which the first check uses under the
    // names s, gamma and cp. The other cases keep the same values.
    row[9] = 1.5, row[10] = 0.9, row[71] = cp;
    jwlInit(c.lighting, row, state.data());
    // jwlInit does not set the burn duration, so it is stored here, after that call.
    state[14] = c.duration;
    stress[3] = 1.0e6;
    c.check(runExplosivePoint(71, 17, row, stress, state, c.de, c.steps, 1e-7));
  }
}

// Hugoniot pressure and energy density of one segment at compression eta.
void hugoniot(double c, double s, double eta, double& p, double& e) {
  p = kHvrbRho * c * c * eta / ((1 - s * eta) * (1 - s * eta));
  // The Hugoniot energy per unit of mass is p eta / (2 rho0). Times the present density rho0 / (1
  // - eta) it becomes the energy per present volume, which is why 1 - eta appears in the divisor.
  e = eta * p / (2 * (1 - eta));
}

// HVRB explosive against hand-computed steps: the Mie-Gruneisen solid on
// each Hugoniot segment, the ignition step of the burn law, the products
// expanding along their isentrope (integrated independently), and the
// closure at constant volume.
TEST_F(GpuModels, HvrbExplosiveFollowsItsClosedForms) {
  const double e0 = 7.0e9, gamma = 0.9;
  struct Case {
    const char* name;
    std::function<void(Vec& row, Vec& stress, Vec& state)> set;
    Vec de;
    int steps;
    std::function<void(const PointRun&)> check;
  };
  const Case table[] = {
      {"solid on the first Hugoniot segment", [](Vec& row, Vec&, Vec&) { row[20] = 0, row[22] = 1e20; },
       {-0.03, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         double pH = 0, eH = 0;
         hugoniot(kHvrbC0, 1.3, 1 - std::exp(-0.03), pH, eH);
         // With no energy yet, Gamma (e - e_H) is -Gamma e_H, and the pressure is about 3.16e8.
         // That lies above the row's ignition pressure of 0.2e9, so the case raises the latter to
         // 1e20 to keep the point unreacted.
         const double p = pH - gamma * eH;
         EXPECT_NEAR(r.state[9], p, 1e-12 * p) << "p_H + Gamma (e - e_H) with e = 0 at the half step";
         EXPECT_NEAR(-(r.stress[0] + r.stress[1] + r.stress[2]) / 3.0, p, 1e-9 * p) << "mean stress";
         EXPECT_NEAR(r.state[6], 0.5 * 0.03 * p, 1e-12 * p) << "trapezoidal compression work";
         EXPECT_EQ(r.state[3], 0.0) << "below the ignition pressure";
       }},
      {"solid on the second Hugoniot segment", [](Vec& row, Vec&, Vec&) { row[20] = 0, row[22] = 1e20; },
       {-0.2, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         double pH = 0, eH = 0;
         // The compression 1 - exp(-0.2) = 0.181 lies past the switch at 0.133, so the constants
         // 2500 and 1.25 of the second segment apply.
         hugoniot(2500, 1.25, 1 - std::exp(-0.2), pH, eH);
         const double p = pH - gamma * eH;
         EXPECT_NEAR(r.state[9], p, 1e-12 * p) << "c1, s1 past the compression 0.133";
       }},
      {"ignition step", [](Vec& row, Vec&, Vec&) { row[20] = 0, row[24] = 1, row[25] = 1, row[26] = 1, row[27] = 1e-6; },
       {-0.05, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         const double j = std::exp(-0.05);
         double pH = 0, eH = 0;
         hugoniot(kHvrbC0, 1.3, 1 - j, pH, eH);
         // The solid pressure is about 5.45e8, so phi = (0.545 - 0.2) / 1.0 * 0.1 = 0.0345. The
         // exponents are set to 1 in this case, which keeps the law linear and the fraction equal
         // to phi.
         const double ps = pH - gamma * eH, phi = (ps - 0.2e9) / 1.0e9 * 1e-7 / 1e-6;
         EXPECT_NEAR(r.state[13], phi, 1e-12) << "history variable ((p - pI) / pR)^Z dt / tauR";
         EXPECT_NEAR(r.state[3], phi, 1e-12) << "lambda = phi with M = X = 1";
         // With the closure switched off both phases share the volume ratio j of the element, and
         // their pressures are weighted with the reacted fraction.
         const double p = (1 - phi) * ps + phi * jwlOf(j, e0);
         EXPECT_NEAR(r.state[9], p, 1e-12 * p) << "mixture of the solid and the new products at J";
         EXPECT_EQ(r.stress[3], 0.0) << "no shear once reacting";
         EXPECT_NEAR(r.state[8], 1e-6 * (1 - phi) * e0, 1e-12 * e0) << "chemical energy still stored";
       }},
      {"products expanding to twice their volume",
       [](Vec& row, Vec&, Vec& h) {
         row[20] = 0;
         // Starts fully reacted: the products hold the whole energy density in state 15 and no
         // chemical energy is left in state 8.
         h[3] = 1.0, h[15] = 7.0e9, h[8] = 0.0;
       },
       {std::log(2.0) / 6000, std::log(2.0) / 6000, std::log(2.0) / 6000, 0, 0, 0}, 2000,
       [&](const PointRun& r) {
         double E = e0;  // dE/dV = -p(V, E) by RK4
         // The reference integration takes 20000 steps from V = 1 to V = 2, ten times as many as
         // the model and with a method of fourth order, so its own error does not show in the
         // comparison.
         const int n = 20000;
         const double dV = 1.0 / n;
         for (int k = 0; k < n; ++k) {
           const double v = 1.0 + k * dV, k1 = -jwlOf(v, E), k2 = -jwlOf(v + dV / 2, E + dV / 2 * k1),
                        k3 = -jwlOf(v + dV / 2, E + dV / 2 * k2), k4 = -jwlOf(v + dV, E + dV * k3);
           E += dV / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
         }
         // State 11 is the energy of the whole point; dividing by the start volume 1e-6 gives the
         // energy per reference volume that jwlOf and the integration use.
         EXPECT_NEAR(r.state[11] / 1e-6, E, 1e-4 * e0) << "internal energy along the isentrope";
         EXPECT_NEAR(r.state[9], jwlOf(2.0, E), 1e-3 * jwlOf(2.0, E)) << "JWL products pressure";
         EXPECT_NEAR(-r.stress[0], r.state[9], 1e-12 * e0) << "pressure only";
       }},
      {"closure at constant volume",
       [](Vec& row, Vec&, Vec& h) {
         row[22] = 1e20;
         // Half the mass has reacted at full energy while both phases still have volume ratio 1.
         // The products then stand at several GPa against an unloaded solid, so the closure has to
         // shift volume between them.
         h[3] = 0.5, h[14] = 0.0, h[15] = 7.0e9, h[16] = h[17] = 1.0;
       },
       {0, 0, 0, 0, 0, 0}, 1,
       [&](const PointRun& r) {
         EXPECT_LT(r.state[16], 1.0) << "solid compressed";
         EXPECT_GT(r.state[17], 1.0) << "products expanded";
         // One phase can grow just by what the other gives up, with both shares at 0.5, because
         // the element keeps its volume.
         EXPECT_NEAR(0.5 * r.state[16] + 0.5 * r.state[17], 1.0, 1e-12) << "phase volumes fill the element";
         EXPECT_NEAR(r.state[6], 0.5 * e0, 1e-12 * e0) << "no work at constant volume";
       }},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    Vec row = hvrbRow(), stress(6, 0.0), state(18, 0.0);
    // Run before the case's own changes, which then replace single entries of the regular start
    // state, for example the stored energy in state 8.
    hvrbInit(row, stress.data(), state.data());
    t.set(row, stress, state);
    t.check(runExplosivePoint(72, 18, row, stress, state, t.de, t.steps, 1e-7));
  }
}

}  // namespace
