// Orthotropic solids (types 9 and 26): the stress of a strain in rotated
// material axes against the rotated compliance, a stressed rigid rotation of
// body and axes, the stored energy of the total-strain law, the ply failure
// indices and residual strength, and the ply-strain damage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"

namespace {

using matrix3::at;
using matrix3::Mat;

// Q T Q^T of a tensor (engineering shears when eng).
void rot(const Mat& r, const double* t, double* out, bool eng) {
    const double f = eng ? 0.5 : 1.0;
    const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
    double o[3][3]{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) o[i][k] += at(r, i, a) * m[a][b] * at(r, k, b);
    out[0] = o[0][0], out[1] = o[1][1], out[2] = o[2][2];
    out[3] = o[0][1] / f, out[4] = o[1][2] / f, out[5] = o[2][0] / f;
}

struct Card9 {
    std::array<double, 200> p{};
    std::array<double, 20> h{};
    double bulk = 0, visc = 0;
    explicit Card9(const Mat& q) {
        p[0] = 1.6e-9, p[1] = 140000, p[2] = 10000, p[3] = 5000, p[4] = 0.3, p[5] = 0.4;
        p[15] = 0.1;
        std::copy(q.begin(), q.end(), h.begin() + 10);
        init_mat_orthotropic(p.data(), h.data(), bulk, visc);
    }
};

struct Card26 {
    std::array<double, 200> p{};
    std::array<double, 11> h{};
    double visc = 0;
    explicit Card26(const Mat& q) {
        p[0] = 1.6e-9, p[1] = 140000, p[2] = 10000, p[6] = 9000, p[3] = 5000, p[7] = 4500, p[4] = 0.3, p[9] = 0.28,
        p[10] = 0.4;
        std::copy(q.begin(), q.end(), h.begin() + 1);
        init_mat_ml_orthotropic(p.data(), h.data(), visc);
    }
};

// Engineering strain of a stress in material axes by the compliance.
void compliance_strain(int type, const double* s, double* e) {
    const double e1 = 140000, e2 = 10000, e3 = type == 9 ? 10000 : 9000, g12 = 5000, g13 = type == 9 ? 5000 : 4500;
    const double n12 = 0.3, n13 = type == 9 ? 0.3 : 0.28, n23 = 0.4, g23 = e2 / (2 * (1 + n23));
    e[0] = s[0] / e1 - n12 / e1 * s[1] - n13 / e1 * s[2];
    e[1] = -n12 / e1 * s[0] + s[1] / e2 - n23 / e2 * s[2];
    e[2] = -n13 / e1 * s[0] - n23 / e2 * s[1] + s[2] / e3;
    e[3] = s[3] / g12, e[4] = s[4] / g23, e[5] = s[5] / g13;
}

class Orthotropic : public ::testing::Test {
protected:
    void SetUp() override { rglobal(w::dt) = 1e-6; }
};

// A stress in material axes, turned into a global strain through the rotated
// compliance, comes back as the rotated stress.
TEST_F(Orthotropic, StressOfTheRotatedComplianceStrain) {
    const double sm[6] = {50, -12, 7, 9, -4, 3};
    for (int type : {9, 26}) {
        for (double angle : {0.0, 0.7, 2.3}) {
            const Mat q = matrix3::rotation(angle, 1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0));
            double em[6], eg[6], want[6], s[6], zero[6]{};
            compliance_strain(type, sm, em);
            rot(q, em, eg, true);
            rot(q, sm, want, false);
            int failed = 0;
            double decay = 1;
            if (type == 9) {
                Card9 c(q);
                mat_orthotropic(eg, zero, s, failed, c.h.data(), c.p.data(), decay);
            } else {
                Card26 c(q);
                mat_ml_orthotropic(eg, zero, s, failed, c.h.data(), c.p.data());
            }
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(s[i], want[i], 1e-9 * 50) << "type " << type << " angle " << angle << ": component " << i;
            EXPECT_EQ(failed, 0);
        }
    }
}

// Rotating the body with its material axes rotates the stress and keeps the
// invariants; the stored energy density is 1/2 sigma:eps.
TEST_F(Orthotropic, RigidRotationOfBodyAndAxesRotatesTheStress) {
    const double eps[6] = {2e-4, -1e-4, 5e-5, 3e-4, -1e-4, 2e-4};
    const Mat q = matrix3::rotation(0.4, 1, 0, 0);
    for (int type : {9, 26}) {
        double s0[6], zero[6]{};
        int failed = 0;
        double decay = 0;
        Card9 a9(q);
        Card26 a26(q);
        if (type == 9)
            mat_orthotropic(eps, zero, s0, failed, a9.h.data(), a9.p.data(), decay);
        else
            mat_ml_orthotropic(eps, zero, s0, failed, a26.h.data(), a26.p.data());
        for (double angle : {0.9, 2.6}) {
            const Mat r = matrix3::rotation(angle, 0.48, 0.6, 0.64);
            const Mat rq = matrix3::mul(r, q);
            double er[6], s[6], want[6];
            rot(r, eps, er, true);
            rot(r, s0, want, false);
            if (type == 9) {
                Card9 b(rq);
                mat_orthotropic(er, zero, s, failed, b.h.data(), b.p.data(), decay);
            } else {
                Card26 b(rq);
                mat_ml_orthotropic(er, zero, s, failed, b.h.data(), b.p.data());
                EXPECT_NEAR(b.h[10], a26.h[10], 1e-12 * a26.h[10]) << "energy density";
            }
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(s[i], want[i], 1e-9 * std::abs(s0[0])) << "type " << type << " angle " << angle;
        }
        if (type == 26) {
            double w = 0;
            for (int i = 0; i < 6; ++i) w += 0.5 * s0[i] * eps[i];
            EXPECT_NEAR(a26.h[10], w, 1e-12 * w) << "stored energy 1/2 sigma:eps";
        }
    }
}

// Type 9 indices: fibre tension at Xt gives 1 exactly and the residual
// strength scales the stress; transverse compression at -Yc gives 1.
TEST_F(Orthotropic, PlyFailureIndicesAndResidualStrength) {
    const Mat q = matrix3::diag(1, 1, 1);
    {
        Card9 c(q);
        c.p[8] = 99.9;  // Xt just below the stress: the index caps at 1
        double sm[6] = {100, 0, 0, 0, 0, 0}, e[6], s[6], zero[6]{}, decay = 0;
        compliance_strain(9, sm, e);
        int failed = 0;
        mat_orthotropic(e, zero, s, failed, c.h.data(), c.p.data(), decay);
        EXPECT_EQ(c.h[6], 1.0) << "fibre tension index";
        EXPECT_NEAR(s[0], 10.0, 1e-9) << "stress scaled by the residual strength";
        EXPECT_EQ(failed, 0) << "failure mode 0 keeps the element";
        c.p[80] = 1.0;
        mat_orthotropic(e, zero, s, failed, c.h.data(), c.p.data(), decay);
        EXPECT_EQ(failed, 1) << "failure mode 1 fails the element";
    }
    {
        Card9 c(q);
        c.p[11] = 80.0, c.p[13] = 30.0;  // Yc, S
        double sm[6] = {0, -80, 0, 0, 0, 0}, e[6], s[6], zero[6]{}, decay = 0;
        compliance_strain(9, sm, e);
        int failed = 0;
        mat_orthotropic(e, zero, s, failed, c.h.data(), c.p.data(), decay);
        EXPECT_NEAR(c.h[9], 1.0, 1e-12) << "transverse compression index";
        EXPECT_EQ(c.h[19], c.h[9]) << "largest index";
    }
    // Viscous stress of the unfiltered rate.
    {
        Card9 c(q);
        c.p[6] = 2.0;
        double e[6]{}, de[6] = {1e-6, 0, 0, 0, 0, 0}, s[6], decay = 1;
        int failed = 0;
        mat_orthotropic(e, de, s, failed, c.h.data(), c.p.data(), decay);
        EXPECT_NEAR(s[0], 2.0 * 1.0, 1e-12) << "c times the rate";
        EXPECT_EQ(decay, 0.0);
    }
}

// Type 26: a ply strain beyond eps_t breaks the point; with failure mode 1 it
// then carries only the volumetric stress; an increment above 1 breaks it.
TEST_F(Orthotropic, PlyStrainDamage) {
    const Mat q = matrix3::diag(1, 1, 1);
    Card26 c(q);
    c.p[11] = 0.01;
    c.p[13] = 1.0;  // erode 1
    c.p[14] = 2.0;
    c.p[15] = 0.0, c.p[16] = 3.14159265358979 / 2;
    double e[6] = {0.0, 0.005, 0, 0, 0, 0}, zero[6]{}, s[6];
    int failed = 0;
    mat_ml_orthotropic(e, zero, s, failed, c.h.data(), c.p.data());
    EXPECT_NEAR(c.h[0], 0.5, 1e-9) << "ply at 90 degrees half way to its failure strain";
    e[1] = 0.02;
    mat_ml_orthotropic(e, zero, s, failed, c.h.data(), c.p.data());
    EXPECT_EQ(c.h[0], 1.0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_NEAR(s[0], s[1], 1e-12) << "broken point: volumetric stress only";
    Card26 d(q);
    double big[6] = {0, 0, 0, 1.5, 0, 0};
    failed = 0;
    mat_ml_orthotropic(big, big, s, failed, d.h.data(), d.p.data());
    EXPECT_EQ(d.h[0], 1.0);
    EXPECT_EQ(s[3], 0.0);
}

}  // namespace
