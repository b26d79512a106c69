// Forming models (types 6 and 33): the return to a linear hardening curve
// against the radial-return closed form, a stressed rigid rotation, the stress
// work of a load and unload path, the R-value interpolation and start-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/util/math.h"
#include "tests/solver/mat_test_support.h"
#include "tests/solver/matrix3_support.h"
#include "tests/solver/store_fill.h"

namespace {

using namespace mat_test;

constexpr double s0 = 300.0, slope = 2000.0;

class Forming : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-6;
        // Curve 7 (internal 1): s0 + slope * epsp.
        const std::vector<double> xy = {0.0, s0, 1.0, s0 + slope};
        fill_curve_with_id(7, xy);
    }
    void TearDown() override { db_release_all(); }
};

// One point of either type: record, state and stress.
struct Point {
    int type;
    Record p = elastic_record();
    std::array<double, 30> h{};
    double strain[6]{}, stress[6]{};
    int failed = 0;
    double work = 0.0;  // stress work per unit volume, trapezoidal

    Point(int t, double xi, double a0 = 0.0, double a1 = 0.0) : type(t) {
        p[6] = 1.0;
        p[7] = xi;
        if (t == 6) {
            p[8] = a0;
            p[9] = a1;
            init_mat_forming(p.data(), stress, h.data());
        } else {
            init_mat_forming_r(p.data(), h.data());
        }
    }
    void step(const double* deps) {
        double before[6];
        std::copy_n(stress, 6, before);
        for (int i = 0; i < 6; ++i) strain[i] += deps[i];
        if (type == 6)
            mat_forming(strain, deps, stress, failed, h.data(), p.data());
        else
            mat_forming_r(strain, deps, stress, failed, h.data(), p.data());
        for (int i = 0; i < 6; ++i) work += 0.5 * (before[i] + stress[i]) * deps[i];
    }
    double epsp() const { return h[0]; }
};

double deviator_vm(const double* sig) {
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    const double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    return eff_mises(s);
}

struct Case {
    const char* name;
    int type;
    double xi;
};
const Case kIsotropicAndMixed[] = {
    {"type 6 isotropic", 6, 0.0}, {"type 6 kinematic", 6, 1.0}, {"type 6 mixed", 6, 0.5},
    {"type 33 isotropic", 33, 0.0}, {"type 33 kinematic", 33, 1.0}, {"type 33 mixed", 33, 0.5},
};

// Uniaxial strain in 50 increments to 1 %: the deviatoric strain path is
// radial, so with isotropic coefficients every hardening mix reaches
// epsp = (2 G e - s0) / (3 G + H) and a von Mises stress of s0 + H epsp.
TEST_F(Forming, RadialPathFollowsTheHardeningCurve) {
    for (const Case& c : kIsotropicAndMixed) {
        Point pt(c.type, c.xi);
        const double de[6] = {2e-4, 0, 0, 0, 0, 0};
        for (int n = 0; n < 50; ++n) pt.step(de);
        const double e = 0.01;
        const double ep = (2 * shear * e - s0) / (3 * shear + slope);
        EXPECT_NEAR(pt.epsp(), ep, 1e-6 * ep) << c.name << ": plastic strain off the closed form";
        EXPECT_NEAR(deviator_vm(pt.stress), s0 + slope * ep, 2e-6 * s0) << c.name << ": von Mises stress off the curve";
        EXPECT_NEAR((pt.stress[0] + pt.stress[1] + pt.stress[2]) / 3, bulk * e, 1e-6 * bulk * e) << c.name << ": pressure";
        EXPECT_EQ(pt.failed, 0);
    }
}

// Load to 1 % and unload to zero stress along x: the stress work is the
// stored elastic energy plus the isotropic dissipation s0 ep + H ep^2 / 2.
TEST_F(Forming, StressWorkIsStoredPlusDissipatedEnergy) {
    for (const Case& c : kIsotropicAndMixed) {
        if (c.xi != 0.0) continue;
        for (double a : {0.0, 0.4}) {
            if (c.type == 33 && a != 0.0) continue;
            Point pt(c.type, 0.0, a, a);
            const double up[6] = {2e-4, 0, 0, 0, 0, 0}, down[6] = {-2e-5, 0, 0, 0, 0, 0};
            for (int n = 0; n < 50; ++n) pt.step(up);
            for (int n = 0; n < 200 && pt.stress[0] > 0; ++n) pt.step(down);
            const double m = (pt.stress[0] + pt.stress[1] + pt.stress[2]) / 3;
            double ss = 0;
            for (int i = 0; i < 3; ++i) ss += (pt.stress[i] - m) * (pt.stress[i] - m);
            const double stored = ss / (4 * shear) + m * m / (2 * bulk);
            const double ep = pt.epsp();
            const double dissipated = s0 * ep + 0.5 * slope * ep * ep;
            EXPECT_GT(ep, 1e-3) << c.name;
            EXPECT_NEAR(pt.work, stored + dissipated, 2e-3 * pt.work)
                << c.name << " a0 = a1 = " << a << ": stress work vs stored " << stored << " + dissipated " << dissipated;
        }
    }
}

// Rotating the stressed, plastically strained point with its back stress,
// plastic strain and material frame, then applying the rotated increment,
// gives the rotated stress of the unrotated point.
TEST_F(Forming, StressedRigidRotationRotatesTheResponse) {
    using matrix3::at;
    auto rot = [](const matrix3::Mat& r, const double* t, double* out, bool engineering) {
        const double f = engineering ? 0.5 : 1.0;
        const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3]{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) o[i][k] += at(r, i, a) * m[a][b] * at(r, k, b);
        out[0] = o[0][0], out[1] = o[1][1], out[2] = o[2][2];
        out[3] = o[0][1] / f, out[4] = o[1][2] / f, out[5] = o[2][0] / f;
    };
    struct Rcase {
        const char* name;
        int type;
        double xi, a0, a1, r00, r45, r90;
    };
    const Rcase cases[] = {{"type 6 anisotropic", 6, 0.5, 0.3, 0.6, 0, 0, 0},
                           {"type 33 R-values", 33, 0.5, 0, 0, 1.8, 1.2, 2.2}};
    const double d1[6] = {3e-4, -1e-4, -0.5e-4, 2e-4, 0.5e-4, -1e-4};
    const double d2[6] = {-1e-4, 2e-4, 0.3e-4, 1e-4, -2e-4, 0.6e-4};
    for (const Rcase& c : cases) {
        Point a(c.type, c.xi, c.a0, c.a1);
        if (c.type == 33) {
            a.p[8] = c.r00, a.p[9] = c.r45, a.p[10] = c.r90;
        }
        for (int n = 0; n < 20; ++n) a.step(d1);
        for (double angle : {0.5, 2.1}) {
            const matrix3::Mat r = matrix3::rotation(angle, 0.48, 0.6, 0.64);
            Point b = a;
            rot(r, a.stress, b.stress, false);
            rot(r, a.strain, b.strain, true);
            if (c.type == 6) {
                rot(r, a.h.data() + 1, b.h.data() + 1, false);
                rot(r, a.h.data() + 7, b.h.data() + 7, false);
            } else {
                rot(r, a.h.data() + 13, b.h.data() + 13, false);
                // Material frame: Q' = R Q.
                const matrix3::Mat q = {a.h[4], a.h[5], a.h[6], a.h[7], a.h[8], a.h[9], a.h[10], a.h[11], a.h[12]};
                const matrix3::Mat rq = matrix3::mul(r, q);
                std::copy(rq.begin(), rq.end(), b.h.begin() + 4);
            }
            Point ref = a;
            for (int n = 0; n < 10; ++n) ref.step(d2);
            double dr[6];
            rot(r, d2, dr, true);
            for (int n = 0; n < 10; ++n) b.step(dr);
            double want[6];
            rot(r, ref.stress, want, false);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(b.stress[i], want[i], 1e-7 * deviator_vm(ref.stress))
                    << c.name << " angle " << angle << ": component " << i;
            EXPECT_NEAR(b.epsp(), ref.epsp(), 1e-10) << c.name << " angle " << angle << ": plastic strain";
            EXPECT_NEAR(deviator_vm(b.stress), deviator_vm(ref.stress), 1e-7 * deviator_vm(ref.stress))
                << c.name << " angle " << angle << ": von Mises invariant";
        }
    }
}

TEST_F(Forming, TargetRValueInterpolatesBetweenTheDirections) {
    const double pi = 3.14159265358979323846;
    struct Rcase {
        double n11, n22, n12, want;
    };
    const double r00 = 1.8, r45 = 1.2, r90 = 2.2;
    const Rcase cases[] = {
        {1.0, 1.0, 0.3, pi * pi / 16 * r45 + (1 - pi * pi / 16) * r90},
        {1.0, -0.5, 0.0, r00},
        {-0.5, 1.0, 0.0, r90},
        {1.0, 0.0, 1.0, pi / 8 * r45 + (1 - pi / 8) * r00},
    };
    for (const Rcase& c : cases) {
        const double n[6] = {c.n11, c.n22, 0.0, c.n12, 0.0, 0.0};
        EXPECT_NEAR(target_r(n, r00, r45, r90), c.want, 1e-14) << c.n11 << " " << c.n22 << " " << c.n12;
    }
}

TEST_F(Forming, StartUpAndEdgeCases) {
    // Type 33: an imported yield stress stays and leaves no back stress; an
    // unset frame is the global axes, also for the initial back stress.
    {
        Record p = elastic_record();
        p[6] = 1.0;
        p[16] = 20.0;
        std::array<double, 30> h{};
        h[1] = 450.0;
        init_mat_forming_r(p.data(), h.data());
        EXPECT_EQ(h[1], 450.0);
        EXPECT_EQ(h[19], 450.0);
        for (int i = 13; i < 19; ++i) EXPECT_EQ(h[i], 0.0) << "back stress " << i;
        EXPECT_EQ(p[8], 1.0) << "R00 default";
        std::array<double, 30> g{};
        init_mat_forming_r(p.data(), g.data());
        EXPECT_EQ(g[1], s0);
        EXPECT_EQ(g[13], 20.0) << "initial back stress along the first material axis";
        EXPECT_EQ(g[4] + g[8] + g[12], 3.0) << "identity frame stored";
    }
    // Type 6: a yield stress of 1e26 never corrects; damage 1 with failure
    // type 1 leaves only the pressure and counts the point.
    {
        Point pt(6, 0.0);
        pt.h[13] = 1e26;
        const double de[6] = {0.05, 0, 0, 0, 0, 0};
        pt.step(de);
        EXPECT_NEAR(deviator_vm(pt.stress), 2 * shear * 0.05, 1e-6 * shear) << "trial stress kept";
    }
    {
        Point pt(6, 0.0);
        pt.p[80] = 1.0;
        pt.h[14] = 1.0;
        const double de[6] = {0.01, 0, 0, 0.01, 0, 0};
        pt.step(de);
        EXPECT_EQ(pt.failed, 1);
        EXPECT_EQ(pt.stress[3], 0.0);
        EXPECT_NEAR(pt.stress[0], bulk * 0.01, 1e-9);
        EXPECT_NEAR(pt.stress[1], bulk * 0.01, 1e-9);
    }
    // Type 6 heated start-up: normal stresses of the blocked expansion.
    {
        Record p = elastic_record();
        p[6] = 1.0;
        p[70] = 1e-5;
        p[74] = 293.0;
        std::array<double, 30> h{};
        h[16] = 393.0;
        double stress[6]{};
        init_mat_forming(p.data(), stress, h.data());
        EXPECT_NEAR(stress[0], -bulk * 1e-5 * 100, 1e-9);
        EXPECT_EQ(h[13], s0);
        EXPECT_EQ(p[10], 1e20);
    }
}

}  // namespace
