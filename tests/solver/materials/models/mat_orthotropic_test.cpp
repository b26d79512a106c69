// Orthotropic solids (types 9 and 26): the stress of a strain in rotated
// material axes against the rotated compliance, a stressed rigid rotation of
// body and axes, the stored energy of the total-strain law, the ply failure
// indices and residual strength, and the ply-strain damage. The fibre
// composite (type 25): its small-strain stress against the compliance of the
// mixture in rotated fibre axes, a stressed rotation of body and fibre, the
// fibre direction from the element face, plasticity, damage and fibre failure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"
#include "tests/solver/store_fill.h"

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

// ---------------------------------------------------------------- type 25

constexpr double kEm = 3000, kNum = 0.3, kEf = 70000, kEta = 0.4;
constexpr double kG = kEm / (2 * (1 + kNum)), kK = kEm / (3 * (1 - 2 * kNum));

class FibreComposite : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        // 1: flat yield at 50; 2: yield out of reach.
        fill_curves({{0, 50, 10, 50}, {0, 1e12, 10, 1e12}});
    }
    void TearDown() override { db_release_all(); }
    struct Point {
        std::array<double, 200> p{};
        std::array<double, 12> h{};
        Point(double eta, int curve, const double* a0) {
            p[0] = 1.6e-9, p[1] = kEm, p[2] = kNum, p[3] = kEf, p[14] = curve, p[15] = eta;
            p[196] = kG, p[197] = kK;
            std::copy(a0, a0 + 3, h.begin() + 3);
        }
        // One step from the stored state to the total strain eps (engineering
        // shears) with right stretch I + eps.
        std::array<double, 6> step(const std::array<double, 6>& eps, const std::array<double, 6>& from, int& failed) {
            std::array<double, 6> de, s, u = {1 + eps[0], 1 + eps[1], 1 + eps[2], 0.5 * eps[3], 0.5 * eps[4], 0.5 * eps[5]};
            for (int i = 0; i < 6; ++i) de[i] = eps[i] - from[i];
            mat_orthotropic_2(eps.data(), de.data(), s.data(), h.data(), u.data(), failed, p.data());
            return s;
        }
    };
};

// Strain of a stress in fibre axes (fibre along 1) by the compliance of the
// mixture: (1 - eta) isotropic matrix plus eta Ef along the fibre.
std::array<double, 6> mixture_strain(const double* s) {
    const double lam = kK - 2 * kG / 3, m = 1 - kEta;
    const double c[3][3] = {{m * (lam + 2 * kG) + kEta * kEf, m * lam, m * lam},
                            {m * lam, m * (lam + 2 * kG), m * lam},
                            {m * lam, m * lam, m * (lam + 2 * kG)}};
    const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                       c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                       c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
    std::array<double, 6> e{};
    for (int i = 0; i < 3; ++i) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) t[r][k] = k == i ? s[r] : c[r][k];
        e[i] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) - t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) / det;
    }
    for (int i = 3; i < 6; ++i) e[i] = s[i] / (m * kG);
    return e;
}

// A small stress in fibre axes, turned into a global strain through the
// rotated compliance of the mixture, comes back as the rotated stress.
TEST_F(FibreComposite, SmallStrainStressOfTheRotatedCompliance) {
    const double sm[6] = {0.05, -0.012, 0.007, 0.009, -0.004, 0.003};
    for (double angle : {0.0, 0.7, 2.3}) {
        const Mat q = matrix3::rotation(angle, 1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0));
        const auto eg = matrix3::turn(q, mixture_strain(sm), true);
        const auto want = matrix3::turn(q, {sm[0], sm[1], sm[2], sm[3], sm[4], sm[5]});
        const double a0[3] = {q[0], q[1], q[2]};
        Point pt(kEta, 2, a0);
        int failed = 0;
        const auto s = pt.step(eg, {}, failed);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(s[i], want[i], 2e-5 * 0.05) << "angle " << angle << ": component " << i;
        EXPECT_EQ(pt.h[0], 0.0) << "elastic";
    }
}

// Body and fibre turned together: the stress turns with them and keeps its
// invariants, through an elastic and a plastic step.
TEST_F(FibreComposite, StressedRigidRotationOfBodyAndFibre) {
    const double a0[3] = {0.6, 0.8, 0.0};
    const std::array<double, 6> e1 = {2e-3, -1e-3, 5e-4, 3e-3, -1e-3, 2e-3}, e2 = {0.03, -0.012, -0.01, 0.02, 0.0, 0.01};
    Point ref(kEta, 1, a0);
    int failed = 0;
    ref.step(e1, {}, failed);
    const auto s0 = ref.step(e2, e1, failed);
    ASSERT_GT(ref.h[0], 0.0) << "the second step yields";
    for (double angle : {0.9, 2.6}) {
        const Mat r = matrix3::rotation(angle, 0.48, 0.6, 0.64);
        const double b0[3] = {at(r, 0, 0) * a0[0] + at(r, 0, 1) * a0[1], at(r, 1, 0) * a0[0] + at(r, 1, 1) * a0[1],
                              at(r, 2, 0) * a0[0] + at(r, 2, 1) * a0[1]};
        Point pt(kEta, 1, b0);
        const auto r1 = matrix3::turn(r, e1, true), r2 = matrix3::turn(r, e2, true);
        pt.step(r1, {}, failed);
        const auto s = pt.step(r2, r1, failed);
        const auto want = matrix3::turn(r, {s0[0], s0[1], s0[2], s0[3], s0[4], s0[5]});
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(s[i], want[i], 1e-9 * std::abs(s0[0])) << "angle " << angle;
        EXPECT_NEAR(pt.h[0], ref.h[0], 1e-12) << "plastic strain";
        double i1 = 0, j1 = 0;
        for (int i = 0; i < 3; ++i) i1 += s[i] - s0[i];
        for (int i = 0; i < 6; ++i) j1 += (i < 3 ? 1 : 2) * (s[i] * s[i] - s0[i] * s0[i]);
        EXPECT_NEAR(i1, 0.0, 1e-9 * std::abs(s0[0])) << "trace";
        EXPECT_NEAR(j1, 0.0, 1e-9 * s0[0] * s0[0]) << "norm";
    }
}

// Fibre direction: the reference direction turned by alpha about the normal
// of the largest face, which points away from the reference point; on a
// tetrahedron the unit reference direction.
TEST_F(FibreComposite, FibreDirectionFromTheLargestFace) {
    // A flat hexahedron: its bottom face (the first of the two largest) wins.
    const double corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 0.1}, {1, 0, 0.1}, {1, 1, 0.1}, {0, 1, 0.1}};
    struct Case {
        double zref;
        bool hex;
        double want[3];
    };
    const double c = std::cos(30 * 0.0174532925), s = std::sin(30 * 0.0174532925);
    for (const Case& k : {Case{-1, true, {c, -s, 0}}, Case{1, true, {c, s, 0}}, Case{1, false, {0.6, 0, 0.8}}}) {
        std::array<double, 200> p{};
        p[8] = k.zref;
        if (k.hex)
            p[9] = 2;
        else
            p[9] = 3, p[11] = 4;
        p[12] = 30;
        double a0[3];
        fibre_direction_orthotropic_2(p.data(), k.hex ? corner : nullptr, a0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a0[i], k.want[i], 1e-12) << "reference point z " << k.zref;
    }
}

// Plastic flow to the flat yield stress, the elastic band up to 1.0001 of it,
// ductile damage and its broken point, fibre failure in tension only.
TEST_F(FibreComposite, PlasticityDamageAndFibreFailure) {
    const double a0[3] = {1, 0, 0};
    int failed = 0;
    {
        // Pure matrix in shear: q = sqrt(3) G gamma.
        Point pt(0.0, 1, a0);
        const double gamma = 50 * 1.00005 / (std::sqrt(3.0) * kG);
        auto s = pt.step({0, 0, 0, gamma, 0, 0}, {}, failed);
        EXPECT_EQ(pt.h[0], 0.0) << "within 1.0001 sigma_y the step stays elastic";
        s = pt.step({0, 0, 0, 10 * gamma, 0, 0}, {0, 0, 0, gamma, 0, 0}, failed);
        EXPECT_NEAR(std::sqrt(3.0) * s[3], 50.0, 1e-9) << "back on the flat yield stress";
        EXPECT_NEAR(pt.h[0], (std::sqrt(3.0) * kG * 10 * gamma - 50) / (3 * kG), 1e-12) << "(q - sigma_y) / 3G";
    }
    {
        // Damage from the largest principal stress over the plastic work limit.
        Point pt(0.0, 1, a0);
        pt.p[17] = 1e-3, pt.p[19] = 1;
        const std::array<double, 6> e = {0.1, -0.05, -0.05, 0.02, 0, 0};
        const auto s = pt.step(e, {}, failed);
        EXPECT_EQ(pt.h[1], 1.0) << "damage capped at 1";
        EXPECT_EQ(s[3], 0.0) << "broken point keeps no shear";
        EXPECT_EQ(failed, 1) << "counted with erode";
    }
    for (double stretch : {2e-3, -2e-3}) {
        Point pt(1.0, 2, a0);
        pt.p[18] = 100;  // Ef * 2e-3 = 140 breaks a fibre in tension
        failed = 0;
        const auto s = pt.step({stretch, 0, 0, 0, 0, 0}, {}, failed);
        if (stretch > 0) {
            EXPECT_EQ(pt.h[2], 1.0);
            EXPECT_EQ(s[0], 0.0) << "broken fibre";
        } else {
            EXPECT_EQ(pt.h[2], 0.0) << "compression never breaks";
            EXPECT_NEAR(s[0], kEf * stretch, 1e-9);
        }
    }
}

}  // namespace
