// Fabric (44), isotropic fabric (67) and cable (35) against their closed
// forms along uniaxial and equibiaxial stretches; the fibre law against its
// energy; the matrix return; fibre damage and failure; rotated frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

// Checks the fabric, isotropic fabric and cable updates by prescribing a stretch tensor and a
// logarithmic strain and comparing the stress with sums of matrix and fibre terms written out in
// the tests. The stretch gives the fibres their directions and lengths, while the strain drives
// the matrix and sets the volume change, so a test has to keep the two consistent or part them on
// purpose. Records pass through the matching start-up call before the first update, and history
// carries damage and failure from one call to the next. The fixture resets the global blocks and
// sets the time step that the viscous check relies on.
class Fabric : public ::testing::Test {
protected:
    void SetUp() override {
        reset_global_blocks();
        rglobal(w::dt) = 1e-6;
    }
};

// Log strain of a diagonal stretch in the stored (engineering) order.
Tensor log_strain(double a, double b, double c) { return {std::log(a), std::log(b), std::log(c), 0, 0, 0}; }

TEST_F(Fabric, FibreLawIsTheDerivativeOfItsEnergyAndContinuous) {
    const double l = 3e9, xi = 0.2, el = 0.02;
    // The strains cover compression, the curved range below the locking strain 0.02, the locking
    // strain itself and the straight range beyond it. At 0.02 the central difference reaches to
    // both sides of the transition.
    for (double e : {-0.05, -0.001, 0.001, 0.01, 0.0199, 0.02, 0.05, 0.3}) {
        double s, w, sp, wp, sm, wm;
        const double h = 1e-7;
        fabric_fibre_law(e, l, xi, el, s, w);
        fabric_fibre_law(e + h, l, xi, el, sp, wp);
        fabric_fibre_law(e - h, l, xi, el, sm, wm);
        EXPECT_NEAR((wp - wm) / (2 * h), s, 1e-5 * l * (std::abs(e) + h)) << "e = " << e;
    }
    double below, wb, above, wa;
    // One call just under the locking strain and one exactly on it show that neither stress nor
    // energy jumps there. The common stress is 3e9 * 0.02 * 1.2 / 2 = 3.6e7.
    fabric_fibre_law(el * (1 - 1e-12), l, xi, el, below, wb);
    fabric_fibre_law(el, l, xi, el, above, wa);
    EXPECT_NEAR(below, above, 1e-9 * above);
    EXPECT_NEAR(wb, wa, 1e-9 * wa);
    EXPECT_NEAR(above, l * el * (1 + xi) / 2, 1e-6) << "stress at the locking strain";
}

// Poisson's ratio 0 gives G = 5e8 and K = 1e9/3, so 2G = 3K and the matrix stress along an axis
// reduces to 1e9 times the strain along it. Family 1 lies along x with fraction 0.3 and family 2
// along y with 0.2, which gives fibre stiffnesses of 1.5e10 and 1e10 and leaves 0.5 for the
// matrix.
Record fabric() {
    Record p{};
    p[0] = 1500;
    p[1] = 1e9;
    p[2] = 0.0;
    p[6] = 5e10;   // E_f
    p[7] = 0.02;   // eps_l
    p[8] = 0.1;    // eps_f0
    p[9] = 0.2;    // eps_f1
    p[10] = 1e20;  // eps_erode
    p[11] = 2e7;   // sig_y
    p[14] = 0.0;   // ang_1
    p[15] = M_PI / 2;
    p[18] = 0.3;
    p[19] = 0.2;
    p[23] = 0.1;  // xi
    p[197] = 1e9 / 3;
    return p;
}

struct Point44 {
    Tensor strain{}, stress{};
    std::array<double, 38> hist{};
    int failed = 0;
    // u is the whole stretch at the end of the step, whereas de is an increment added to the
    // running strain. A caller making several steps has to pass differences in de but not in u.
    void step(const Record& p, const Tensor& u, const Tensor& de) {
        for (int c = 0; c < 6; ++c) strain[c] += de[c];
        mat_fabric(strain.data(), de.data(), stress.data(), hist.data(), 1e-6, p.data(), u.data(), failed);
    }
};

// Takes the record by value and returns the copy that start-up has completed, so the caller's card
// stays as it was. Angles and fractions have to be set before this call, since start-up reorders
// the families and fills their directions into the history.
Record start(Record p, Point44& pt) {
    double g, k, l;
    init_mat_fabric(p.data(), pt.hist.data(), g, k, l);
    return p;
}

TEST_F(Fabric, FabricFibresFollowTheirLawAlongUniaxialAndEquibiaxialStretch) {
    struct Case {
        const char* name;
        double l1, l2;
    };
    // The logarithmic strains are 0.0488 (past locking at 0.02), 0.00995 (below it) and -0.0305
    // (compression), so each case tests a different range of the fibre law.
    const Case cases[] = {{"uniaxial 1.05", 1.05, 1.0}, {"equibiaxial 1.01", 1.01, 1.01}, {"uniaxial 0.97", 0.97, 1.0}};
    for (const Case& c : cases) {
        Point44 pt;
        Record p = start(fabric(), pt);
        p[11] = 1e20;  // elastic matrix
        const Tensor u = {c.l1, c.l2, 1, 0, 0, 0};
        pt.step(p, u, log_strain(c.l1, c.l2, 1));
        const double g = 5e8, k = 1e9 / 3, ev = std::log(c.l1) + std::log(c.l2);
        double f1, f2, w;
        fabric_fibre_law(std::log(c.l1), 0.3 * 5e10, 0.1, 0.02, f1, w);
        fabric_fibre_law(std::log(c.l2), 0.2 * 5e10, 0.1, 0.02, f2, w);
        const double m1 = 2 * g * (std::log(c.l1) - ev / 3) + k * ev, m2 = 2 * g * (std::log(c.l2) - ev / 3) + k * ev;
        EXPECT_NEAR(pt.stress[0], m1 + f1, 1e-6 * std::abs(m1 + f1)) << c.name;
        // In the uniaxial cases the matrix terms across the stretch cancel, as 2G = 3K, and family
        // 2 is unstrained. The expected value is then zero up to rounding, and the absolute 1e-3
        // keeps the tolerance from vanishing with it.
        EXPECT_NEAR(pt.stress[1], m2 + f2, 1e-6 * std::abs(m2 + f2) + 1e-3) << c.name;
        EXPECT_NEAR(pt.hist[34], std::log(c.l1), 1e-14) << c.name << ": fibre strain of family 1";
    }
}

TEST_F(Fabric, FabricMatrixReturnsWithTheExcessOverThreeG) {
    Point44 pt;
    const Record p = start(fabric(), pt);
    const double g = 5e8, gamma = 0.1;  // q = sqrt(3) G gamma = 8.66e7 > 2e7
    // The stretch stays the identity while the strain shears, so the fibres add nothing and the
    // shear stress is that of the matrix alone.
    pt.step(p, {1, 1, 1, 0, 0, 0}, {0, 0, 0, gamma, 0, 0});
    const double q = std::sqrt(3.0) * g * gamma;
    // With q = 8.66e7 the excess over the yield stress is 6.66e7, and divided by 3G = 1.5e9 it
    // gives a plastic strain of 0.0444.
    EXPECT_NEAR(pt.hist[0], (q - 2e7) / (3 * g), 1e-12) << "plastic strain";
    EXPECT_NEAR(pt.stress[3], 2e7 / std::sqrt(3.0), 1e-3) << "shear on the yield surface";
    EXPECT_NEAR(pt.hist[1], 0.5 * 1e-6 * 2e7 * pt.hist[0], 1e-9) << "matrix dissipation, fill 0.5";
}

TEST_F(Fabric, FabricFibreDamageAndFailure) {
    Point44 pt;
    Record p = start(fabric(), pt);
    p[11] = 1e20;
    p[10] = 0.25;  // eps_erode
    // Half-way between eps_f0 and eps_f1: N = 0.5, residual 1 - N^2.
    const double e = 0.15, l = std::exp(e);
    pt.step(p, {l, 1, 1, 0, 0, 0}, {e, 0, 0, 0, 0, 0});
    EXPECT_NEAR(pt.hist[12], 0.5, 1e-9);
    double f, w;
    // Damage (0.15 - 0.1) / (0.2 - 0.1) = 0.5 leaves 1 - 0.25 = 0.75 of the stiffness. The law is
    // linear in its stiffness, so the factor can go straight into that argument.
    fabric_fibre_law(e, 0.3 * 5e10 * 0.75, 0.1, 0.02, f, w);
    EXPECT_NEAR(pt.stress[0], 1e9 * e + f, 1e-6 * f);
    // Both families broken past eps_erode: the point fails.
    const double big = 0.3, lb = std::exp(big);
    // The x increment is the difference from the 0.15 already reached, while y starts from zero.
    // Both families end at 0.3, past full damage at 0.2 and past the erosion strain 0.25.
    pt.step(p, {lb, lb, 1, 0, 0, 0}, {big - e, big, 0, 0, 0, 0});
    EXPECT_EQ(pt.hist[12], 1.0);
    EXPECT_EQ(pt.hist[13], 1.0);
    EXPECT_EQ(pt.failed, 1);
}

// Families with no fill fraction before acting ones: the acting ones move to
// the front with their angles and act along their own directions (the
// updates loop over the first parm[29] families).
TEST_F(Fabric, FabricFamiliesWithoutFractionDoNotHideLaterOnes) {
    struct Case {
        const char* name;
        double vf[4], angle[4];
    };
    const double half = M_PI / 2;
    // The cases put empty families before, between and after acting ones. In the third, family 2
    // along y and family 4 along x have to take the first two places and keep their own angles.
    const Case cases[] = {
        {"family 2 of 2", {0.0, 0.2, 0.0, 0.0}, {0.0, half, 0.0, 0.0}},
        {"family 4 of 4", {0.0, 0.0, 0.0, 0.2}, {0.0, 0.0, 0.0, half}},
        {"families 2 and 4", {0.0, 0.2, 0.0, 0.1}, {0.0, half, 0.0, 0.0}},
        {"family 1 as given", {0.2, 0.0, 0.0, 0.0}, {half, 0.0, 0.0, 0.0}},
    };
    const double ly = 1.05, ey = std::log(ly);
    for (const Case& c : cases) {
        Point44 q;
        Record r = fabric();
        double acting = 0.0, along_y = 0.0, along_x = 0.0;
        for (int f = 0; f < 4; ++f) {
            r[18 + f] = c.vf[f];
            r[14 + f] = c.angle[f];
            // The comparison adds 1 for each family with a positive fraction; the total has to
            // match what start-up stores in slot 29.
            acting += c.vf[f] > 0.0;
            (c.angle[f] == half ? along_y : along_x) += c.vf[f];
        }
        r = start(r, q);
        EXPECT_EQ(r[29], acting) << c.name;
        r[11] = 1e20;
        q.step(r, {1, ly, 1, 0, 0, 0}, {0, ey, 0, 0, 0, 0});
        double fy = 0.0, w = 0.0;
        fabric_fibre_law(ey, along_y * 5e10, 0.1, 0.02, fy, w);
        EXPECT_NEAR(q.stress[1], 1e9 * ey + fy, 1e-9 * fy) << c.name;
        // Fibres along x see no strain.
        EXPECT_NEAR(q.stress[0], 0.0, 1e-3) << c.name << " " << along_x;
        // Starting again from the compacted record changes nothing.
        Point44 again;
        const Record twice = start(r, again);
        // Slots 14 to 17 hold the angles and 18 to 21 the fractions. Equal values after a second
        // start-up show that the reordering leaves a compacted record as it is.
        for (int k = 14; k < 22; ++k) EXPECT_EQ(twice[k], r[k]) << c.name;
    }
}

// Stretch and fibre directions turned together give the turned stress.
TEST_F(Fabric, FabricUnderARotatedFrame) {
    const matrix3::Mat q = matrix3::rotation(0.9, 0.36, 0.48, 0.8);
    Point44 a, b;
    Record p = start(fabric(), a);
    p[11] = 1e20;
    // The second point takes over the first one's history, and then its four fibre directions,
    // three components each from slot 16 on, are turned by q. Turning the stretch without them
    // would describe a different material.
    b.hist = a.hist;
    for (int f = 0; f < 4; ++f) {
        const double* d = a.hist.data() + 16 + 3 * f;
        for (int i = 0; i < 3; ++i)
            b.hist[16 + 3 * f + i] = matrix3::at(q, i, 0) * d[0] + matrix3::at(q, i, 1) * d[1] + matrix3::at(q, i, 2) * d[2];
    }
    const Tensor u = {1.04, 0.99, 1.01, 0.01, 0.0, 0.005};
    const Tensor e = {0.04, -0.01, 0.01, 0.0, 0.0, 0.0};  // volumetric part only is read
    a.step(p, u, e);
    Tensor ue = matrix3::turn(q, u);
    b.step(p, ue, e);
    const Tensor want = matrix3::turn(q, a.stress);
    // The matrix deviator is incremental; compare the fibre part.
    for (int c = 0; c < 6; ++c) {
        // Both points receive the same unturned strain, so their matrix deviators do not turn with
        // the frame. Slots 6 to 11 hold the matrix stress; taking it off each side leaves the
        // fibre stress, which does have to turn.
        const double fa = want[c] - matrix3::turn(q, {a.hist[6], a.hist[7], a.hist[8], a.hist[9], a.hist[10], a.hist[11]})[c];
        const double fb = b.stress[c] - b.hist[6 + c];
        EXPECT_NEAR(fb, fa, 1e-6 * std::abs(a.stress[0])) << c;
    }
}

// The fibres take the volume change of the total strain (the element's)
// instead of their point's det U: the fibre stress is that of the shifted
// logarithmic strain.
TEST_F(Fabric, FabricFibreStrainTakesTheVolumeChangeOfTheTotalStrain) {
    struct Case {
        const char* name;
        double l1, l3, ev;  // U = diag(l1, 1, l3); ev the total volumetric strain
    };
    const Case cases[] = {{"point volume as the element's", 1.04, 1.0, std::log(1.04)},
                          {"point swollen, element not", 1.04, 1.05, std::log(1.04)},
                          {"point squeezed in thickness", 1.03, 0.9, 0.0},
                          {"fibre in compression", 0.98, 1.02, -0.03}};
    for (const Case& c : cases) {
        Point44 pt;
        Record p = start(fabric(), pt);
        p[11] = 1e20;
        // The gap between the prescribed volume change and ln det U is shared equally by the three
        // directions. For the swollen point this is -ln(1.05) / 3 = -0.0163, which lowers the
        // strain of fibre 1 from 0.0392 to 0.0230.
        const double shift = (c.ev - std::log(c.l1) - std::log(c.l3)) / 3.0;
        const Tensor strain = {std::log(c.l1) + shift, shift, std::log(c.l3) + shift, 0, 0, 0};
        pt.step(p, {c.l1, 1, c.l3, 0, 0, 0}, strain);
        const double e = std::log(c.l1) + shift;
        EXPECT_NEAR(pt.hist[34], e, 1e-14) << c.name << ": fibre strain of family 1";
        double f1, f2, w;
        fabric_fibre_law(e, 0.3 * 5e10, 0.1, 0.02, f1, w);
        // Family 2 has stretch 1, so its strain is the shift alone; it carries stress whenever
        // point and element volumes differ.
        fabric_fibre_law(shift, 0.2 * 5e10, 0.1, 0.02, f2, w);
        const double g = 5e8, k = 1e9 / 3;
        const double m1 = 2 * g * (strain[0] - c.ev / 3) + k * c.ev, m2 = 2 * g * (strain[1] - c.ev / 3) + k * c.ev;
        EXPECT_NEAR(pt.stress[0], m1 + f1, 1e-6 * std::abs(m1 + f1)) << c.name;
        EXPECT_NEAR(pt.stress[1], m2 + f2, 1e-6 * std::abs(m2 + f2) + 1e-3) << c.name;
    }
}

// Around a closed loop of stretch and point volume change at an elastic
// matrix the stress does no net work on the strain the element works with:
// the fibres store what they are given and give it back.
TEST_F(Fabric, FabricClosedStrainLoopDoesNoWork) {
    Point44 pt;
    Record p = start(fabric(), pt);
    p[11] = 1e20;
    // Damage would dissipate energy and leave the loop open, so both thresholds move out of reach
    // along with the yield stress.
    p[8] = p[9] = 1e20;  // no fibre damage
    // Corners in (fibre stretch, thickness stretch, total volumetric strain).
    const double corner[5][3] = {{1.0, 1.0, 0.0}, {1.05, 1.0, 0.0}, {1.05, 0.92, 0.0}, {1.0, 0.92, -0.02}, {1.0, 1.0, 0.0}};
    Tensor old_strain{}, old_stress{};
    double work = 0.0, peak = 0.0;
    const int steps = 400;
    for (int leg = 0; leg < 4; ++leg)
        for (int k = 1; k <= steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            double x[3];
            for (int i = 0; i < 3; ++i) x[i] = corner[leg][i] + t * (corner[leg + 1][i] - corner[leg][i]);
            const double shift = (x[2] - std::log(x[0]) - std::log(x[1])) / 3.0;
            const Tensor strain = {std::log(x[0]) + shift, shift, std::log(x[1]) + shift, 0, 0, 0};
            Tensor de;
            for (int c = 0; c < 6; ++c) de[c] = strain[c] - old_strain[c];
            pt.step(p, {x[0], 1, x[1], 0, 0, 0}, de);
            // Trapezoidal work per unit volume: the mean of the old and new stress times the
            // strain increment. The 400 steps per leg keep the integration error within the
            // tolerance.
            for (int c = 0; c < 6; ++c) work += 0.5 * (old_stress[c] + pt.stress[c]) * de[c];
            peak = std::max(peak, work);
            // The base for the next increment is the strain the point has accumulated, not the one
            // prescribed, so rounding is corrected at the next step instead of building up.
            old_strain = pt.strain;
            old_stress = pt.stress;
        }
    // Without this guard a loop that carried no stress at all would pass the check on the net
    // work.
    ASSERT_GT(peak, 1e6) << "the loop stores energy on its way";
    EXPECT_NEAR(work, 0.0, 1e-4 * peak) << "net work of the loop against the largest stored " << peak;
}

Record isotropic(double xi = 0.3, double et = 0.05, double ec = -0.04) {
    Record p{};
    p[0] = 1200;
    p[1] = 2e8;
    p[6] = xi;
    p[7] = et;
    p[8] = ec;
    p[196] = 1e8;
    p[197] = 3e8;
    return p;
}

TEST_F(Fabric, IsotropicFabricAlongUniaxialAndEquibiaxialStretch) {
    Record p = isotropic();
    double g, k, l;
    init_mat_fabric_isotropic(p.data(), g, k, l);
    EXPECT_EQ(p[8], -0.04);
    // The first two stretches keep the volume. The third has J = 0.945 and deviatoric strains of
    // -0.0865, 0.0189 and 0.0676, so one call reaches the compressive straight range, the curved
    // range and the tensile straight range.
    for (const auto& s : {std::array<double, 3>{2.0, 1 / std::sqrt(2.0), 1 / std::sqrt(2.0)},
                          std::array<double, 3>{1.3, 1.3, 1 / 1.69}, std::array<double, 3>{0.9, 1.0, 1.05}}) {
        std::array<double, 10> h{};
        Tensor stress{};
        double decay = 0;
        const Tensor u = {s[0], s[1], s[2], 0, 0, 0};
        mat_fabric_isotropic(Tensor{}.data(), stress.data(), h.data(), p.data(), u.data(), 1.0, decay);
        const double j = s[0] * s[1] * s[2];
        for (int i = 0; i < 3; ++i) {
            // Dividing by the cube root of J takes the volume change out of the stretch; it
            // returns through the separate term 3e8 ln J.
            const double e = std::log(s[i] / std::cbrt(j));
            const double want = fabric_isotropic_law(e, 1e8, 0.3, 0.05, -0.04) + 3e8 * std::log(j);
            EXPECT_NEAR(stress[i], want, 1e-6 * std::abs(want) + 1e-6) << s[0] << " direction " << i;
        }
        // The law: 2G e (xi + (1 - xi) e / (2 eps)) below, linear beyond.
        const double e0 = std::log(s[0] / std::cbrt(j));
        // The branches meet at the transition strains. At 0.05 both give 2e8 * 0.05 * 0.65 =
        // 6.5e6, since 0.3 + 0.7 / 2 = 1 - 0.7 / 2 = 0.65.
        const double closed = e0 > 0.05 ? 2e8 * (e0 - 0.7 * 0.05 / 2) : e0 > 0 ? 2e8 * e0 * (0.3 + 0.7 * e0 / 0.1)
                              : e0 > -0.04 ? 2e8 * e0 * (0.3 + 0.7 * e0 / -0.08) : 2e8 * (e0 + 0.7 * 0.04 / 2);
        EXPECT_NEAR(fabric_isotropic_law(e0, 1e8, 0.3, 0.05, -0.04), closed, 1e-6 * std::abs(closed));
    }
    // Turned stretch, turned stress.
    const matrix3::Mat q = matrix3::rotation(2.2, 0.6, 0.0, 0.8);
    const Tensor u = {1.2, 0.9, 0.95, 0, 0, 0};
    Tensor a{}, b{};
    std::array<double, 10> h{};
    double decay = 0;
    mat_fabric_isotropic(Tensor{}.data(), a.data(), h.data(), p.data(), u.data(), 1.0, decay);
    mat_fabric_isotropic(Tensor{}.data(), b.data(), h.data(), p.data(), matrix3::turn(q, u).data(), 1.0, decay);
    const Tensor want = matrix3::turn(q, a);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(b[c], want[c], 1e-6 * std::abs(a[0])) << c;
}

TEST_F(Fabric, IsotropicFabricViscousStressAndItsWork) {
    Record p = isotropic();
    p[14] = 50.0;  // c
    p[15] = 1e-5;  // cdec
    rglobal(w::time) = 1e-3;
    std::array<double, 10> h{};
    Tensor stress{};
    double decay = 0;
    const Tensor de = {1e-6, 0, 0, 0, 0, 0};
    // With an identity stretch the elastic stress is zero, so what is left is viscous.
    const Tensor u = {1, 1, 1, 0, 0, 0};
    mat_fabric_isotropic(de.data(), stress.data(), h.data(), p.data(), u.data(), 2.0, decay);
    // The decay over one step is exp(-1e-6 / 1e-5) = 0.905. The deviatoric part of the strain rate
    // along x is 2/3, which gives 2 * 0.0952 * 50 * 2/3 = 6.34.
    const double g = std::exp(-0.1), sv = 2 * (1 - g) * 50.0 * (2.0 / 3.0) * 1e-6 / 1e-6;
    EXPECT_NEAR(decay, g, 1e-15);
    EXPECT_NEAR(h[1], sv, 1e-9);
    EXPECT_NEAR(stress[0], sv, 1e-9);
    // The viscous stress grows from 0 to sv during the step, hence the factor 0.5, and x is the
    // one direction with a strain increment.
    EXPECT_NEAR(h[0], 0.5 * sv * 1e-6 * 2.0, 1e-15) << "viscous work of the step times the volume";
}

Record cable() {
    Record p{};
    p[0] = 7800;
    p[1] = 1e8;
    p[6] = 1e10;   // E0
    p[7] = 5e10;   // b
    p[8] = 2e10;   // E1
    p[9] = 0.3;    // failure strain
    p[10] = 2e9;   // sigma_max
    p[196] = 5e7;
    p[197] = 1e8 / 3;
    return p;
}

TEST_F(Fabric, CableStartUpDerivesItsTransitionAndPeak) {
    Record p = cable();
    double g, k;
    init_mat_cable(p.data(), g, k);
    // The transition is where the slope of the quadratic law, E0 + 2 b e, reaches E1. Here that is
    // at 0.1 with stress 5e8 + 1e9 = 1.5e9, and the straight part needs another 5e8 / 2e10 = 0.025
    // to reach sigma_max, so the peak is at 0.125.
    const double et = (2e10 - 1e10) / (2 * 5e10), st = 5e10 * et * et + 1e10 * et;
    EXPECT_NEAR(p[16], et, 1e-15);
    EXPECT_NEAR(p[15], st, 1e-3);
    EXPECT_NEAR(p[14], (2e9 - st) / 2e10 + et, 1e-12) << "peak strain";
    EXPECT_NEAR(g, 5e7 + 5e9, 1e-3);
    Record q = cable();
    // Zero for E1, the failure strain and sigma_max means not given. Start-up then sets the
    // transition out of reach, and the peak strain is the positive root of b e^2 + E0 e = 1e20.
    q[8] = q[9] = q[10] = 0;
    init_mat_cable(q.data(), g, k);
    EXPECT_EQ(q[9], 1e20);
    EXPECT_EQ(q[16], 1e20) << "no transition";
    EXPECT_NEAR(q[14], std::sqrt(0.01 + 1e20 / 5e10) - 0.1, 1e-9 * q[14]) << "peak of the quadratic law";
}

TEST_F(Fabric, CableFibresCarryTensionOnlyAndFail) {
    Record p = cable();
    double g, k;
    init_mat_cable(p.data(), g, k);
    const double et = p[16], st = p[15], peak = p[14];
    struct Case {
        const char* name;
        double l1, l2, l3;
    };
    const Case cases[] = {{"uniaxial 1.05", 1.05, 1 / std::sqrt(1.05), 1 / std::sqrt(1.05)},
                          {"equibiaxial 1.02", 1.02, 1.02, 1 / 1.0404},
                          {"volumetric compression", 0.9, 0.9, 0.9}};
    for (const Case& c : cases) {
        std::array<double, 3> h{};
        Tensor stress{};
        int failed = 0;
        double sa = 0, ba = 0;
        const Tensor strain = log_strain(c.l1, c.l2, c.l3);
        const Tensor u = {c.l1, c.l2, c.l3, 0, 0, 0};
        mat_cable(strain.data(), u.data(), stress.data(), failed, h.data(), p.data(), sa, ba);
        const double ev = strain[0] + strain[1] + strain[2];
        const double l[3] = {c.l1, c.l2, c.l3};
        for (int i = 0; i < 3; ++i) {
            // A shortened direction gets fibre strain zero. With all three stretches at 0.9 the
            // stress is therefore that of the matrix alone.
            const double e = std::max(std::log(l[i]), 0.0);
            const double f = std::min(e <= et ? 1e10 * e + 5e10 * e * e : st + 2e10 * (e - et), 2e9);
            const double want = 2 * 5e7 * (strain[i] - ev / 3) + p[197] * ev + f;
            EXPECT_NEAR(stress[i], want, 1e-6 * std::abs(want) + 1e-6) << c.name << " direction " << i;
        }
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(h[0], 0.0) << c.name << ": below the peak strain " << peak;
    }
    // Past the failure strain the fibres drop and the point counts as failed.
    std::array<double, 3> h{};
    Tensor stress{};
    int failed = 0;
    double sa = 0, ba = 0;
    const double l = std::exp(0.35);
    const Tensor strain = {0.35, 0, 0, 0, 0, 0};
    const Tensor u = {l, 1, 1, 0, 0, 0};
    mat_cable(strain.data(), u.data(), stress.data(), failed, h.data(), p.data(), sa, ba);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(h[1], 1.0);
    const double ev = 0.35;
    EXPECT_NEAR(stress[0], 2 * 5e7 * (0.35 - ev / 3) + p[197] * ev, 1e-3) << "matrix only";
    // Unloaded to a strain below the peak: the broken fibres stay at zero and
    // the point still counts as failed.
    const double l2 = std::exp(0.02);
    const Tensor back = {0.02, 0, 0, 0, 0, 0};
    const Tensor u2 = {l2, 1, 1, 0, 0, 0};
    // The flag is cleared but h is kept, so the second call can report failure again through the
    // history alone: its strain of 0.02 is far below both the peak and the failure strain.
    failed = 0;
    mat_cable(back.data(), u2.data(), stress.data(), failed, h.data(), p.data(), sa, ba);
    EXPECT_EQ(failed, 1) << "failed again after unloading";
    EXPECT_EQ(h[1], 1.0);
    EXPECT_NEAR(stress[0], 2 * 5e7 * (0.02 - 0.02 / 3) + p[197] * 0.02, 1e-3) << "matrix only after unloading";
}

// A heated cable: the thermal strain enters the pressure only, the deviator
// is that of the total strain.
TEST_F(Fabric, CableThermalStrainLeavesTheDeviator) {
    Record p = cable();
    p[70] = 1e-5;
    p[74] = 300;
    double g, k;
    init_mat_cable(p.data(), g, k);
    std::array<double, 3> h{0, 0, 400};
    Tensor stress{};
    int failed = 0;
    double sa = 0, ba = 0;
    const Tensor strain = {1e-3, 1e-3, 1e-3, 0, 0, 0};
    const double l = std::exp(1e-3);
    const Tensor u = {l, l, l, 0, 0, 0};
    mat_cable(strain.data(), u.data(), stress.data(), failed, h.data(), p.data(), sa, ba);
    // The temperature rise of 100 takes 1e-3 off the volumetric strain of 3e-3 and leaves 2e-3.
    // The three strains are equal, so the deviator is zero and does not appear in the expected
    // stress.
    const double ev = 3e-3 - 1e-5 * 100;
    // A third of the thermal strain also comes off the fibre strain: 1e-3 - 1e-3 / 3 = 6.67e-4,
    // for a fibre stress of about 6.69e6.
    const double e = std::log(l) + (ev - 3 * std::log(l)) / 3;
    const double f = 1e10 * e + 5e10 * e * e;
    // Equal stretches come out of the eigen solution to about 1e-8.
    EXPECT_NEAR(stress[0], p[197] * ev + f, 1e-4 * std::abs(f));
}

}  // namespace
