// Type 65, hyperelastic solid of a deck energy function W(I1bar, I2bar, J),
// also readable as W(231, I1, J3):
// forward differences of W give the stress of a compressible isotropic
// solid, formed from C = F^T F in the unrotated frame of F = R U.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

constexpr double kStep = 1.0e-6;

// W with the three energy variables set; the function is slot 7's index.
// Each value goes under two numbers: the names I1bar, I2bar and Jvol, and
// 231, I1 (232) and J3 (234).
void set_energy_variables(double i1, double i2, double j) {
    curve_engine_variable(engine_var_i1bar, i1);
    curve_engine_variable(engine_var_i2bar, i2);
    curve_engine_variable(engine_var_jvol, j);
    curve_engine_variable(engine_var_w231, i1);
    curve_engine_variable(engine_var_w232, i2);
    curve_engine_variable(engine_var_w234, j);
}

double energy(int32_t w, double i1, double i2, double j) {
    set_energy_variables(i1, i2, j);
    double v = 0.0;
    load_curve(w, rglobal(w::time), v);
    return v;
}

// d1, d2, dJ by forward differences; the variables are left at the point.
void derivatives(int32_t w, double i1, double i2, double j, double& d1, double& d2, double& dj) {
    const double w0 = energy(w, i1, i2, j);
    d1 = (energy(w, i1 + kStep, i2, j) - w0) * 1.0e6;
    d2 = (energy(w, i1, i2 + kStep, j) - w0) * 1.0e6;
    dj = (energy(w, i1, i2, j + kStep) - w0) * 1.0e6;
    set_energy_variables(i1, i2, j);
}

int32_t energy_function(const double* parm) { return static_cast<int32_t>(std::lround(parm[6])); }

// C = F^T F and J = det F from the stored columns of F.
struct Stretch {
    double c11, c22, c33, c12, c23, c13, j;
};

Stretch right_cauchy_green(const double* f) {
    return {f[0] * f[0] + f[1] * f[1] + f[2] * f[2],
            f[3] * f[3] + f[4] * f[4] + f[5] * f[5],
            f[6] * f[6] + f[7] * f[7] + f[8] * f[8],
            f[0] * f[3] + f[1] * f[4] + f[2] * f[5],
            f[3] * f[6] + f[4] * f[7] + f[5] * f[8],
            f[0] * f[6] + f[1] * f[7] + f[2] * f[8],
            f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) +
                f[6] * (f[1] * f[5] - f[4] * f[2])};
}

}  // namespace

void function_hyper_moduli(const double* parm, double& shear, double& bulk) {
    const int32_t w = energy_function(parm);
    double d1 = 0.0, d2 = 0.0, dj = 0.0;
    derivatives(w, 3.0, 3.0, 1.0, d1, d2, dj);
    shear = 2.0 * (d1 + d2);
    // Bulk modulus d2W/dJ2 at the reference by a central difference: the
    // forward difference of W alone gives half of it, and a step sized on
    // that half is beyond the stable one of a nearly incompressible W.
    const double h = 1.0e-3;
    bulk = (energy(w, 3.0, 3.0, 1.0 + h) - 2.0 * energy(w, 3.0, 3.0, 1.0) + energy(w, 3.0, 3.0, 1.0 - h)) / (h * h);
    set_energy_variables(3.0, 3.0, 1.0);
}

void function_hyper_volume_f(const double* f, const double* strain, double* out) {
    const double j = right_cauchy_green(f).j;
    const double scale = j > 1e-20 ? std::cbrt(std::exp(strain[0] + strain[1] + strain[2]) / j) : 1.0;
    for (int i = 0; i < 9; ++i) out[i] = scale * f[i];
}

double function_hyper_energy(const double* f, const double* parm) {
    const auto [c11, c22, c33, c12, c23, c13, j] = right_cauchy_green(f);
    if (!(j > 1e-20)) return 0.0;
    const double i1 = c11 + c22 + c33;
    const double i2 = c11 * c22 + c22 * c33 + c11 * c33 - c12 * c12 - c23 * c23 - c13 * c13;
    const double j23 = 1.0 / std::cbrt(j * j);
    const int32_t w = energy_function(parm);
    const double w0 = energy(w, 3.0, 3.0, 1.0);
    const double at = energy(w, j23 * i1, j23 * j23 * i2, j);
    return std::max(at - w0, 0.0);
}

void init_mat_function_hyper(const double* parm, double& shear, double& bulk) {
    function_hyper_moduli(parm, shear, bulk);
}

void mat_function_hyper(const double* f, double* stress, const double* parm) {
    // C from the stored columns of F.
    const auto [c11, c22, c33, c12, c23, c13, j] = right_cauchy_green(f);
    if (!(j > 1e-20)) {
        // An inverted point has no real J; the element's own volume check
        // stops such a run.
        for (int i = 0; i < 6; ++i) stress[i] = 0.0;
        return;
    }
    const double i1 = c11 + c22 + c33;
    const double i2 = c11 * c22 + c22 * c33 + c11 * c33 - c12 * c12 - c23 * c23 - c13 * c13;
    const double j23 = 1.0 / std::cbrt(j * j), j43 = j23 * j23;
    const double i1b = j23 * i1, i2b = j43 * i2;
    double d1 = 0.0, d2 = 0.0, dj = 0.0;
    derivatives(energy_function(parm), i1b, i2b, j, d1, d2, dj);
    const double a = 2.0 / j * j23 * (d1 + i1b * d2);
    const double b = 2.0 / j * j43 * d2;
    const double c = 2.0 / (3.0 * j) * (i1b * d1 + 2.0 * i2b * d2) - dj;
    // C^2, symmetric.
    const double q11 = c11 * c11 + c12 * c12 + c13 * c13;
    const double q22 = c12 * c12 + c22 * c22 + c23 * c23;
    const double q33 = c13 * c13 + c23 * c23 + c33 * c33;
    const double q12 = c11 * c12 + c12 * c22 + c13 * c23;
    const double q23 = c12 * c13 + c22 * c23 + c23 * c33;
    const double q13 = c11 * c13 + c12 * c23 + c13 * c33;
    stress[0] = a * c11 - b * q11 - c;
    stress[1] = a * c22 - b * q22 - c;
    stress[2] = a * c33 - b * q33 - c;
    stress[3] = a * c12 - b * q12;
    stress[4] = a * c23 - b * q23;
    stress[5] = a * c13 - b * q13;
}
