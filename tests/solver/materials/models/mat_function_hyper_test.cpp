// Energy-function hyperelastic solid (type 65): neo-Hookean and
// Mooney-Rivlin energies written in I1bar, I2bar and Jvol give their
// closed-form stresses in uniaxial and equibiaxial stretch, the derivative
// of W elsewhere, the same stored stress under a rigid rotation, and the
// small-strain moduli at start-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "tests/solver/matrix3_support.h"
#include "tests/solver/store_fill.h"

namespace {

using matrix3::at;
using matrix3::det;
using matrix3::diag;
using matrix3::Mat;
using matrix3::mul;

struct Energy {
    double c10, c01, k0;
    double operator()(double i1, double i2, double j) const {
        return c10 * (i1 - 3) + c01 * (i2 - 3) + 0.5 * k0 * (j - 1) * (j - 1);
    }
};

Energy g_energy{0.0, 0.0, 0.0};
double g_vars[3] = {0.0, 0.0, 0.0};

// The engine as the model sees it: the three variables and one function.
void set_variable(int k, double v) {
    if (k >= engine_var_i1bar && k <= engine_var_jvol) g_vars[k - engine_var_i1bar] = v;
}
double evaluate(int, int) { return g_energy(g_vars[0], g_vars[1], g_vars[2]); }

// W as a function of F, for a stress from dW/dF independent of the model's
// invariant form.
double energy_of(const Mat& f, const Energy& w) {
    const Mat c = mul({at(f, 0, 0), at(f, 0, 1), at(f, 0, 2), at(f, 1, 0), at(f, 1, 1), at(f, 1, 2), at(f, 2, 0),
                       at(f, 2, 1), at(f, 2, 2)},
                      f);
    const double j = det(f);
    const double i1 = c[0] + c[4] + c[8];
    double cc = 0.0;
    for (double v : c) cc += v * v;
    const double i2 = 0.5 * (i1 * i1 - cc);
    return w(i1 / std::cbrt(j * j), i2 / std::cbrt(j * j * j * j), j);
}

std::array<double, 6> energy_stress(const Mat& f, const Energy& w) {
    double p[3][3]{};
    const double h = 1e-6;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            Mat a = f, b = f;
            a[3 * c + r] += h;
            b[3 * c + r] -= h;
            p[r][c] = (energy_of(a, w) - energy_of(b, w)) / (2 * h);
        }
    double s[3][3]{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) s[r][c] += p[r][k] * at(f, c, k) / det(f);
    return matrix3::unrotated(f, {s[0][0], s[1][1], s[2][2], s[0][1], s[1][2], s[2][0]});
}

class FunctionHyper : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        // One function record (type 3, evaluated per point).
        std::vector<int> idat(10, 0);
        idat[0] = 7, idat[3] = 3;
        fill(ip_lc_idat, idat);
        fill(ip_lc_rdat, std::vector<double>(10, 0.0));
        iglobal(w::function_count) = 1;
        iglobal(w::curve_records) = 1;
        set_curve_function_hooks(evaluate, set_variable);
        parm[6] = 1.0;  // internal index of W
    }
    void TearDown() override {
        set_curve_function_hooks(nullptr, nullptr);
        db_release_all();
    }
    std::array<double, 6> stress(const Mat& f, const Energy& w) {
        g_energy = w;
        std::array<double, 6> s{};
        mat_function_hyper(f.data(), s.data(), parm.data());
        return s;
    }
    std::array<double, 200> parm{};
};

const Energy kNeoHooke{0.4, 0.0, 500.0};
const Energy kMooneyRivlin{0.4, 0.1, 500.0};

TEST_F(FunctionHyper, StretchesGiveTheClosedFormStresses) {
    struct Case {
        const char* name;
        Energy w;
        double lambda;
        bool equibiaxial;
    };
    const Case cases[] = {
        {"neo-Hookean uniaxial 3", kNeoHooke, 3.0, false},
        {"neo-Hookean uniaxial 0.6", kNeoHooke, 0.6, false},
        {"neo-Hookean equibiaxial 2", kNeoHooke, 2.0, true},
        {"Mooney-Rivlin uniaxial 3", kMooneyRivlin, 3.0, false},
        {"Mooney-Rivlin uniaxial 0.5", kMooneyRivlin, 0.5, false},
        {"Mooney-Rivlin equibiaxial 2", kMooneyRivlin, 2.0, true},
    };
    for (const Case& c : cases) {
        const double l = c.lambda, c10 = c.w.c10, c01 = c.w.c01;
        // Incompressible stretches: the difference of the principal
        // stresses is free of the pressure.
        if (!c.equibiaxial) {
            const auto s = stress(diag(l, 1 / std::sqrt(l), 1 / std::sqrt(l)), c.w);
            const double closed = 2 * (l * l - 1 / l) * (c10 + c01 / l);
            EXPECT_NEAR(s[0] - s[1], closed, 1e-6 * std::abs(closed)) << c.name;
            EXPECT_NEAR(s[1], s[2], 1e-9) << c.name << ": lateral stresses differ";
        } else {
            const auto s = stress(diag(l, l, 1 / (l * l)), c.w);
            const double closed = 2 * (l * l - std::pow(l, -4)) * (c10 + l * l * c01);
            EXPECT_NEAR(s[0] - s[2], closed, 1e-6 * std::abs(closed)) << c.name;
            EXPECT_NEAR(s[0], s[1], 1e-9) << c.name << ": in-plane stresses differ";
        }
        for (int i = 3; i < 6; ++i) EXPECT_NEAR(stress(diag(l, 1, 1 / l), c.w)[i], 0.0, 1e-12) << c.name;
    }
}

TEST_F(FunctionHyper, CompressedShearedPointFollowsTheEnergyDerivative) {
    const Mat f{0.8, 0.1, 0.0, 0.3, 0.9, 0.05, 0.0, -0.2, 1.1};
    for (const Energy& w : {kNeoHooke, kMooneyRivlin}) {
        const auto s = stress(f, w);
        const auto g = energy_stress(f, w);
        // The forward differences of W are off by h/2 of its second
        // derivative, for J that is k0 h / 2.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], g[i], 1e-5 * (1 + std::abs(g[i])) + w.k0 * 1e-6)
                << "component " << i << " off the derivative of W by " << s[i] - g[i];
    }
}

TEST_F(FunctionHyper, StressedRigidRotationKeepsTheStoredStress) {
    const Mat f{1.4, 0.1, -0.05, 0.2, 0.8, 0.1, 0.0, 0.15, 0.95};
    const auto s = stress(f, kMooneyRivlin);
    for (const Mat& r : {matrix3::rotation(1.1, 0, 0, 1), matrix3::rotation(2.5, 0.6, 0.0, 0.8),
                         matrix3::rotation(-0.7, 1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0))}) {
        const auto sr = stress(mul(r, f), kMooneyRivlin);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(sr[i], s[i], 1e-9 * (1 + std::abs(s[i]))) << "component " << i;
        const auto g = energy_stress(mul(r, f), kMooneyRivlin);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(sr[i], g[i], 1e-5 * (1 + std::abs(g[i])) + 1e-3) << "component " << i;
    }
}

TEST_F(FunctionHyper, UndeformedPointAndStartUpModuli) {
    const auto s = stress(diag(1, 1, 1), kMooneyRivlin);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i], 0.5e-6 * kMooneyRivlin.k0, 1e-9) << "only dJ of the forward step";
    const auto r = stress(matrix3::rotation(0.9, 0, 1, 0), kMooneyRivlin);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r[i], s[i], 1e-9) << "a rotated point is undeformed";
    double g = 0.0, k = 0.0;
    g_energy = kMooneyRivlin;
    init_mat_function_hyper(parm.data(), g, k);
    EXPECT_NEAR(g, 2 * (0.4 + 0.1), 1e-6) << "shear modulus 2 (C10 + C01)";
    EXPECT_NEAR(k, kMooneyRivlin.k0, 1e-6 * kMooneyRivlin.k0) << "bulk modulus d2W/dJ2, not half of it";
    const auto inverted = stress(diag(-1, 1, 1), kMooneyRivlin);
    for (double v : inverted) EXPECT_EQ(v, 0.0) << "an inverted point has no J";
}

}  // namespace
