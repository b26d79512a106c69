// Geomaterials: granular soil (7), granular soil with cap (27), modified Cam
// clay (49) and Hoek-Brown rock (42) against their closed forms; a rigid
// rotation keeps the invariants; no step dissipates negative work.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "solver/materials/mat_models.h"
#include "tests/solver/store_fill.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

// The curves live in the database that is released around every test, so a test has to load its
// own before it runs a model whose record refers to them.
class Soil : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-4;
    }
    void TearDown() override { db_release_all(); }
    // Each inner list is one curve as flat x, y pairs. Records refer to curves by one-based
    // position in the outer list, so an id of 3 means the third list.
    void curves(const std::vector<std::vector<double>>& list) { fill_curves(list); }
};

// eff_mises expects a deviator, so the mean stress is taken off the three normal components first.
double mises(const Tensor& s) {
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
    return eff_mises(d);
}
// Positive in compression, opposite in sign to the stress components.
double pressure(const Tensor& s) { return -(s[0] + s[1] + s[2]) / 3.0; }

struct Point {
    Tensor stress{}, strain{};
    std::array<double, 10> hist{};
    double g = 0.0, k = 0.0;  // running moduli (type 49)
};
using Update = std::function<void(Point&, const Tensor&)>;

// The closure keeps a reference to the record, not a copy. The record must outlive the closure, so
// a temporary must not be passed, and later edits to the record take effect in closures already
// made. The total strain is advanced before the model is called. The three factories below work
// the same way.
Update soil(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_soil(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data());
    };
}
Update cap(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_granular_cap(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data());
    };
}
// Also passes the running moduli of the point, so the point has to come from
// init_mat_modified_cam_clay; a plain Point would start with both at zero.
Update clay(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_modified_cam_clay(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.g, pt.k);
    };
}
Update rock(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_hoek_brown(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data());
    };
}

// Stores the shear and bulk moduli in p[196] and p[197], next to E and nu. For E = 300e6 and nu =
// 0.3 they are about 115e6 and 250e6. Changing p[1] or p[2] afterwards does not update them.
Record elastic(double e, double nu) {
    Record p{};
    p[0] = 1800;
    p[1] = e;
    p[2] = nu;
    p[196] = e / (2.0 * (1.0 + nu));
    p[197] = e / (3.0 * (1.0 - 2.0 * nu));
    return p;
}

// ------------------------------------------------------------ type 7

// Loading follows the pressure curve, unloading drops along K from the
// largest pressure, reloading past the largest compression follows the curve
// again; the deviator is held at the yield curve of the pressure.
TEST_F(Soil, GranularPressureFollowsItsCurveAndUnloadsAlongK) {
    // The first curve gives pressure against volumetric compression, the second the yield stress
    // against pressure.
    curves({{0, 0, 0.1, 5e6, 0.3, 40e6}, {-1e6, 0, 0, 20e3, 10e6, 5e6}});
    Record p = elastic(300e6, 0.3);
    p[6] = 1, p[7] = 2;
    // K is 250e6, steeper than the 175e6 of the curve's last segment, so unloading leaves the
    // loading curve visibly.
    const double k = p[197];
    Point pt;
    init_mat_soil(pt.hist.data());
    auto step = soil(p);
    // The first curve written out: slopes 5e6/0.1 = 5e7 and 35e6/0.2 = 175e6.
    auto law = [](double ev) { return ev <= 0.1 ? 5e7 * ev : 5e6 + 175e6 * (ev - 0.1); };
    for (int i = 1; i <= 40; ++i) {
        step(pt, {-5e-3, 0, 0, 0, 0, 0});
        const double ev = 5e-3 * i;
        EXPECT_NEAR(pressure(pt.stress), law(ev), 1e-6 * law(ev)) << "loading, step " << i;
        // Loading ends at a pressure of 22.5e6, beyond the last point of the yield curve at 10e6,
        // so the expected value relies on the curve continuing along its last segment.
        const double y = 20e3 + (5e6 - 20e3) * pressure(pt.stress) / 10e6;
        // Skips a step whose deviator is still well inside the yield curve, where the stress need
        // not equal the strength.
        if (mises(pt.stress) > 0.5 * y) {
            EXPECT_NEAR(mises(pt.stress), y, 1e-6 * y) << "yield curve, step " << i;
        }
    }
    const double pmax = law(0.2);
    // Five steps release a strain of 0.01, which lowers the pressure by 250e6*0.01 = 2.5e6, from
    // 22.5e6 to 20e6.
    for (int i = 1; i <= 5; ++i) {
        step(pt, {2e-3, 0, 0, 0, 0, 0});
        EXPECT_NEAR(pressure(pt.stress), pmax - k * 2e-3 * i, 1e-6 * pmax) << "unloading along K, step " << i;
    }
    // Recompresses by 0.02: the first half climbs back to the old maximum of 0.2 and the rest
    // follows the curve to 0.21, where the pressure is 24.25e6.
    for (int i = 0; i < 10; ++i) step(pt, {-2e-3, 0, 0, 0, 0, 0});
    EXPECT_NEAR(pressure(pt.stress), law(0.21), 1e-6 * pmax) << "reloaded past the largest compression";
    EXPECT_EQ(pt.hist[4], 0.0);
    // hist[2] holds the largest compression reached, which is why it moved from 0.2 to 0.21 and
    // ignored the unloading.
    EXPECT_NEAR(pt.hist[2], 0.21, 1e-12);
}

TEST_F(Soil, GranularBelowItsTensileLimitCarriesNoPressureAndIsDamaged) {
    // The third curve is constant at -1e4, so the tensile limit is the same wherever it is looked
    // up.
    curves({{-1, -1e6, 0, 0, 0.1, 5e6}, {-1e6, 0, 0, 20e3, 10e6, 5e6}, {0, -1e4, 1, -1e4}});
    Record p = elastic(300e6, 0.3);
    p[6] = 1, p[7] = 2, p[9] = 3;
    Point pt;
    init_mat_soil(pt.hist.data());
    // An expansion of 3e-3 along K = 250e6 would be a tension of 0.75e6, far past the limit of
    // 1e4. The pressure then drops to exactly zero and is not held at the limit.
    soil(p)(pt, {1e-3, 1e-3, 1e-3, 0, 0, 0});
    EXPECT_EQ(pressure(pt.stress), 0.0);
    EXPECT_EQ(pt.hist[4], 1.0) << "damage";
}

// ------------------------------------------------------------ type 27

Record cap_record() {
    Record p = elastic(50e6, 0.3);
    p[6] = 1;
    p[8] = 0.5, p[9] = 1.0, p[10] = 1e20;
    return p;
}

// Below the cap the shear strength is eta Pc r + c with r = P/(xi Pc); on
// the cap the point returns to the ellipse and compacts; with xi = 0 the
// strength is the cohesion alone.
TEST_F(Soil, GranularCapShearLineCapAndCohesion) {
    curves({{0, 1e6, 0.1, 10e6, 0.3, 50e6}, {0, 2e4, 1, 2e4}});
    const Record p = cap_record();
    const double g = p[196], k = p[197];
    {
        Point pt;
        pt.hist[1] = 1.0;
        // Pc is 1e6 at zero compaction, so r = 0.2e6/(0.5*1e6) = 0.4 and the strength is 0.4e6.
        const double pr = 0.2e6;  // r = 0.4
        for (int i = 0; i < 3; ++i) pt.stress[static_cast<size_t>(i)] = -pr;
        // Pure shear leaves the pressure alone, so the strength is known in advance. The elastic
        // trial reaches about 0.67e6, and the excess over 0.4e6 divided by 3G gives a plastic
        // strain of about 4.6e-3.
        cap(p)(pt, {0, 0, 0, 0.02, 0, 0});
        EXPECT_NEAR(mises(pt.stress), 1e6 * 0.4, 1e-9 * 1e6) << "shear line";
        EXPECT_NEAR(pt.hist[0], (std::sqrt(3.0) * g * 0.02 - 0.4e6) / (3.0 * g), 1e-12) << "plastic strain";
    }
    {
        Point pt;
        const double pr = 0.9e6;  // beyond xi Pc = 0.5e6
        for (int i = 0; i < 3; ++i) pt.stress[static_cast<size_t>(i)] = -pr;
        // K is about 41.7e6, so the volume strain of 6e-3 lifts the trial pressure to 1.15e6, past
        // the cap's end at Pc = 1e6.
        cap(p)(pt, {-2e-3, -2e-3, -2e-3, 0.002, 0, 0});
        // Half-axes of the cap in pressure and in von Mises stress, centred at xi Pc = 0.5e6. They
        // use Pc = 1e6, its value at the start of the step; the compaction found in this step does
        // not enlarge the ellipse the point returns to.
        const double a = 0.5e6, b = 1e6;
        const double dp = pressure(pt.stress) - 0.5e6, q = mises(pt.stress);
        EXPECT_NEAR(std::sqrt((q / b) * (q / b) + (dp / a) * (dp / a)), 1.0, 2e-3) << "on the ellipse";
        EXPECT_GT(pt.hist[2], 0.0) << "compaction";
        EXPECT_NEAR(pressure(pt.stress), pr + k * 6e-3 - k * pt.hist[2], 1e-6 * pr) << "pressure lowered by K dec";
        EXPECT_EQ(pt.hist[3], b) << "strength on the cap";
    }
    {
        Record c = cap_record();
        c[7] = 2;
        // The ratio r = P/(xi Pc) has no value at xi = 0, so this case needs its own strength. The
        // point starts unstressed, and its trial of about 0.67e6 comes back to 2e4.
        c[8] = 0.0;
        Point pt;
        cap(c)(pt, {0, 0, 0, 0.02, 0, 0});
        EXPECT_NEAR(mises(pt.stress), 2e4, 1e-9 * 2e4) << "cohesion only";
    }
}

// ------------------------------------------------------------ type 49

Record clay_record() {
    Record p{};
    p[0] = 1800;
    p[1] = 0.3, p[2] = 0.3;
    p[6] = 1.2, p[7] = 0.2, p[8] = 0.05, p[9] = 1.0, p[10] = 5e6, p[11] = 100e3;
    return p;
}

// Start-up moduli from the initial pressure; on the dry side the strength
// is M P; the wet side returns to the ellipse of pc; at zero pressure the
// strength is 0 and the tension mark is set.
TEST_F(Soil, CamClayDrySideWetSideAndTension) {
    Record p = clay_record();
    Point pt;
    // The stress has to be set before the start-up call, which reads the pressure from it.
    pt.stress = {-40e3, -40e3, -40e3, 0, 0, 0};
    init_mat_modified_cam_clay(p.data(), pt.stress.data(), pt.hist.data(), pt.g, pt.k);
    EXPECT_DOUBLE_EQ(p[197], 5e6) << "K_min above p0 (1 + e0)/kappa = 1.6e6";
    EXPECT_DOUBLE_EQ(p[196], 3.0 * 0.4 * 5e6 / 2.6);
    EXPECT_EQ(pt.hist[5], 100e3);
    EXPECT_EQ(pt.hist[6], 1.0);
    {
        // Each block works on its own copy of the started point, so hardening in one does not
        // reach the next.
        Point d = pt;
        // The pressure of 40e3 lies below pc/2 = 50e3, which makes this the dry side. The elastic
        // trial of about 200e3 falls back to 1.2*40e3 = 48e3.
        clay(p)(d, {0, 0, 0, 0.05, 0, 0});
        EXPECT_NEAR(mises(d.stress), 1.2 * 40e3, 1e-9 * 40e3) << "dry side: M P";
        EXPECT_NEAR(d.hist[7], 1.2 * 40e3, 1e-9 * 40e3);
    }
    {
        Point wet = pt;
        // Now above pc/2. The bulk modulus would still be at its floor, since 80e3*2/0.05 = 3.2e6
        // is below 5e6.
        wet.stress = {-80e3, -80e3, -80e3, 0, 0, 0};
        // The trial pressure is about 95e3 and the trial von Mises stress about 40e3, outside the
        // ellipse with centre 50e3 and half-axes 50e3 and 60e3.
        clay(p)(wet, {-1e-3, -1e-3, -1e-3, 0.01, 0, 0});
        const double pr = pressure(wet.stress), a = 50e3, b = 1.2 * 50e3;
        const double f = std::pow(mises(wet.stress) / b, 2) + std::pow((pr - a) / a, 2);
        EXPECT_NEAR(std::sqrt(f), 1.0, 2e-3) << "wet side ellipse";
        EXPECT_GT(wet.hist[1], 0.0) << "plastic volumetric strain of the step";
        const double pc_before = wet.hist[5];
        // Hardening lags by one step: pc grows from the plastic volumetric strain stored by the
        // step before. A zero increment therefore raises pc once, and a second one leaves it
        // unchanged, because the step in between was elastic.
        clay(p)(wet, {0, 0, 0, 0, 0, 0});
        EXPECT_GT(wet.hist[5], pc_before) << "hardened by the last step's compaction";
        const double pc_after = wet.hist[5];
        clay(p)(wet, {0, 0, 0, 0, 0, 0});
        EXPECT_EQ(wet.hist[5], pc_after) << "no hardening after an elastic step";
    }
    {
        Point t = pt;
        t.stress = {0, 0, 0, 0, 0, 0};
        // Stretching an unstressed point would give tension. The pressure is held at zero, and as
        // the strength is M P, the deviator vanishes too.
        clay(p)(t, {1e-3, 0, 0, 0, 0, 0});
        EXPECT_EQ(pressure(t.stress), 0.0);
        EXPECT_EQ(t.hist[4], 1.0) << "tension mark";
        EXPECT_EQ(mises(t.stress), 0.0);
    }
}

// ------------------------------------------------------------ type 42

Record rock_record(double psimax) {
    Record p = elastic(20e9, 0.25);
    p[0] = 2600;
    p[6] = 50e6, p[7] = 10.0, p[8] = 50.0, p[9] = 0.0, p[10] = psimax, p[11] = 1e6;
    init_mat_hoek_brown(p.data());
    return p;
}

// Start-up constants of the generalised criterion; a triaxial state beyond
// the strength returns onto sigma1 - sigma3 = f(sigma3).
TEST_F(Soil, HoekBrownReturnsOntoItsCriterion) {
    const Record p = rock_record(0.0);
    // The four constants come to about 1.677, 3.87e-3, 0.506 and 115e3. Here 50 is p[8], and the
    // exponents use 100 - 50 and p[9] = 0.
    EXPECT_NEAR(p[30], 10.0 * std::exp(-50.0 / 28.0), 1e-12);
    EXPECT_NEAR(p[31], std::exp(-50.0 / 9.0), 1e-15);
    EXPECT_NEAR(p[32], 0.5 + (std::exp(-50.0 / 15.0) - std::exp(-20.0 / 3.0)) / 6.0, 1e-9);
    EXPECT_NEAR(p[33], p[31] * 50e6 / p[30], 1e-6);
    for (double confinement : {2e6, 10e6}) {
        Point pt;
        pt.stress = {-confinement, -confinement, -confinement, 0, 0, 0};
        // Uniaxial strain adds about 120e6 along axis 1 and 40e6 across it, a trial difference of
        // 80e6 that exceeds the strength at both confinements.
        rock(p)(pt, {-5e-3, 0, 0, 0, 0, 0});
        // There are no shears on this path, so the normal stresses are the principal ones. The
        // signs are flipped to count compression as positive, and s3 is the smaller of the two
        // lateral compressions.
        const double s1 = -pt.stress[0], s3 = -std::max(pt.stress[1], pt.stress[2]);
        const double f = 50e6 * std::pow(p[30] * s3 / 50e6 + p[31], p[32]);
        EXPECT_NEAR(s1 - s3, f, 2e-3 * f) << "confinement " << confinement;
        EXPECT_GT(pt.hist[0], 0.0);
    }
}

// ------------------------------------------------------------ all four

struct Model {
    const char* name;
    std::function<Update()> make;
    Tensor start;
    Tensor de;
    bool started_clay = false;  // from the clay's start-up state
};

// Rotating a stressed point and its increment rotates the answer.
TEST_F(Soil, RigidRotationOfAStressedPointKeepsItsInvariants) {
    curves({{0, 0, 0.1, 5e6, 0.3, 40e6}, {-1e6, 0, 0, 20e3, 10e6, 5e6}, {0, 1e6, 0.1, 10e6, 0.3, 50e6}});
    Record sp = elastic(300e6, 0.3);
    sp[6] = 1, sp[7] = 2;
    Record cp = cap_record();
    // The cap's curve is third in this list, so the id 1 from cap_record has to be replaced.
    cp[6] = 3;
    Record clp = clay_record();
    Point cl;
    cl.stress = {-80e3, -80e3, -80e3, 0, 0, 0};
    // Fills the moduli in clp as well as the history and running moduli of cl. It must run before
    // the clay model is stepped with that record.
    init_mat_modified_cam_clay(clp.data(), cl.stress.data(), cl.hist.data(), cl.g, cl.k);
    const Record rp = rock_record(10.0);
    const double a = 0.4, b = 1.1;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    // Shears are multiplied by f on the way in and divided by f on the way out: 1 for stress, 0.5
    // for engineering strains.
    auto rotate = [&](const Tensor& t, double f) {
        const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    const Model models[] = {
        {"granular", [&] { return soil(sp); }, {-0.5e6, -0.4e6, -0.3e6, 0.1e6, 0.05e6, -0.02e6},
         {-2e-2, -1e-2, -1e-2, 8e-3, -4e-3, 5e-3}},
        {"cap", [&] { return cap(cp); }, {-0.8e6, -0.6e6, -0.7e6, 0.1e6, 0.05e6, -0.02e6},
         {-1e-3, 5e-4, 1e-4, 4e-2, -2e-2, 2.5e-2}},
        {"clay", [&] { return clay(clp); }, {-90e3, -70e3, -80e3, 5e3, -2e3, 1e3}, {-1e-3, 5e-4, 1e-4, 8e-3, -4e-3, 5e-3},
         true},
        {"rock", [&] { return rock(rp); }, {-12e6, -8e6, -5e6, 2e6, -1e6, 1.5e6}, {-4e-3, 1e-3, 5e-4, 2e-3, -1e-3, 1e-3}},
    };
    for (const Model& m : models) {
        // The clay needs its whole start-up state, including pc and the running moduli, while the
        // others start from an empty point. The copy for the turned point is taken once the
        // history is ready, so both share it.
        Point plain = m.started_clay ? cl : Point{};
        if (!m.started_clay) plain.hist[1] = 1.0;
        Point turned = plain;
        // An equal strain in the three directions is unchanged by rotation, so the turned point
        // can take it over as it stands.
        plain.strain = {-1e-2, -1e-2, -1e-2, 0, 0, 0};
        turned.strain = plain.strain;
        plain.stress = m.start;
        turned.stress = rotate(m.start, 1.0);
        m.make()(plain, m.de);
        m.make()(turned, rotate(m.de, 0.5));
        ASSERT_GT(plain.hist[0], 0.0) << m.name << ": the step must be plastic";
        const Tensor expected = rotate(plain.stress, 1.0);
        // The stresses range from about 1e4 for the clay to 1e7 for the rock, so the tolerance is
        // scaled by the model's own result.
        const double scale = std::max(mises(plain.stress), std::abs(pressure(plain.stress)));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(turned.stress[i], expected[i], 1e-8 * scale) << m.name << " component " << i;
        EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-9 * plain.hist[0]) << m.name << " plastic strain";
    }
}

// Along a compression-shear-unloading path no step gives back more work
// than it received: the work of each step minus the change of the stored
// elastic energy (linear elasticity, G and K of the record) is never
// negative, and the total stress work is the stored energy plus the
// dissipation.
TEST_F(Soil, NoStepDissipatesNegativeWork) {
    curves({{0, 0, 0.1, 5e6, 0.3, 40e6}, {-1e6, 0, 0, 20e3, 10e6, 5e6}, {0, 1e6, 0.1, 10e6, 0.3, 50e6}});
    Record sp = elastic(300e6, 0.3);
    sp[6] = 1, sp[7] = 2;
    Record cp = cap_record();
    cp[6] = 3;
    const Record rp = rock_record(0.0);
    struct Case {
        const char* name;
        Update step;
        // The strain step differs by model because the rock is 400 times stiffer than the cap
        // material: 5e-5 against 1e-3.
        double g, k, de;
        bool elastic_pressure;  // the pressure is elastic in K (not a loading curve)
    };
    const Case cases[] = {
        {"cap", cap(cp), cp[196], cp[197], 1e-3, true},
        {"rock", rock(rp), rp[196], rp[197], 5e-5, true},
    };
    for (const Case& c : cases) {
        Point pt;
        pt.hist[1] = 1.0;
        double work = 0.0, dissipated = 0.0, min_step = 0.0;
        // Elastic energy as p^2/(2K) plus s:s/(4G). The shears count twice, because each occurs
        // twice in the symmetric tensor. This holds only for constant G and K.
        auto stored = [&](const Tensor& s) {
            const double p = pressure(s), m = -p;
            const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
            const double ss = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 2.0 * (d[3] * d[3] + d[4] * d[4] + d[5] * d[5]);
            return p * p / (2.0 * c.k) + ss / (4.0 * c.g);
        };
        std::vector<Tensor> path;
        for (int i = 0; i < 60; ++i) path.push_back({-c.de, 0, 0, 0, 0, 0});
        for (int i = 0; i < 40; ++i) path.push_back({0, 0, 0, c.de, 0, 0});
        // Takes back half the axial strain and three quarters of the shear strain at the same
        // time, so the point unloads without returning to its start.
        for (int i = 0; i < 60; ++i) path.push_back({0.5 * c.de, 0, 0, -0.5 * c.de, 0, 0});
        for (const Tensor& de : path) {
            const Tensor before = pt.stress;
            c.step(pt, de);
            double w = 0.0;
            // Uses the mean of the stresses before and after the step. As the shears in de are
            // engineering strains, the six products add up to the work without a factor of 2.
            for (size_t i = 0; i < 6; ++i) w += 0.5 * (before[i] + pt.stress[i]) * de[i];
            const double d = w - (stored(pt.stress) - stored(before));
            work += w;
            dissipated += d;
            // Relative to the step's own work, with a floor that avoids dividing by zero. Starting
            // at 0, min_step records the worst negative step and ignores positive ones.
            min_step = std::min(min_step, d / std::max(std::abs(w), 1e-30));
        }
        ASSERT_GT(pt.hist[0], 0.0) << c.name;
        EXPECT_GT(min_step, -1e-6) << c.name << ": a step dissipated negative work (relative " << min_step << ")";
        // The stored terms telescope from an unstressed start, so work minus dissipation is the
        // elastic energy left at the end, which must be positive.
        EXPECT_LT(dissipated, work) << c.name << ": energy stored at the end";
        EXPECT_GT(dissipated, 0.0) << c.name;
    }
}

}  // namespace
