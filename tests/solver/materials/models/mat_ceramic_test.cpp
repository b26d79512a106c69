// Ceramic (31), MM ceramic (53) and ceramic ICOCE (73): surface constants and returns
// against their closed forms, damage, rate and viscous terms, objectivity
// under a rigid rotation and the work balance of a shear path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

class Ceramic : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-7;
        rglobal(w::time) = 1e-6;
        rglobal(w::start_time) = 0.0;
    }
    void TearDown() override { db_release_all(); }
};

double mises(const Tensor& s) {
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
    return eff_mises(d);
}
double pressure(const Tensor& s) { return -(s[0] + s[1] + s[2]) / 3.0; }

constexpr double g = 150e9, k = 230e9;

Record mm() {
    Record p{};
    p[0] = 3800, p[1] = 9.0 * k * g / (3.0 * k + g), p[196] = g;
    p[6] = 2.5e9, p[7] = 4.0e9, p[8] = 3.0e9, p[9] = 6.0e9, p[10] = 0.3, p[11] = 0.01;
    p[14] = k, p[18] = 1.0;
    mm_ceramic_constants(p.data());
    return p;
}

struct Point {
    Tensor stress{}, strain{};
    std::array<double, 14> hist{};
    double bulk = 0.0, decay = -1.0, v = 1.0, v0 = 1.0;
};
using Update = std::function<void(Point&, const Tensor&)>;

Update mm_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_mm_ceramic(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.bulk, pt.decay);
    };
}
Update icoce_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_ceramic_icoce(de.data(), pt.stress.data(), pt.bulk, pt.hist.data(), p.data(), pt.v, pt.v0);
    };
}

Record ceramic31() {
    Record p{};
    p[0] = 3800, p[196] = g;
    p[6] = 2.0e9, p[7] = 1.0, p[8] = 0.2e9, p[9] = 0.5, p[10] = 0.01, p[11] = 1.0e9;
    p[14] = k, p[15] = 0.5 * k, p[16] = 0.2 * k, p[17] = 1.0;
    p[19] = 1e20, p[20] = 1e20;
    p[79] = 8, p[80] = 3;  // spall criterion of the damage service
    init_mat_ceramic(p.data());
    return p;
}
Update c31_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_ceramic(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.bulk);
    };
}

// Ceramic (31): hydrostatic compression follows the polynomial without
// flow; a uniaxial strain path yields on A0 + B0 P and bulks; at the
// bulking limit the return is radial; a tensile spall grows Ds.
TEST_F(Ceramic, CeramicStrengthLinesBulkingAndSpall) {
    const Record p = ceramic31();
    EXPECT_EQ(p[21], 0.1) << "bulking limit max(eps_fail, 0.1)";
    const Update step = c31_step(p);
    Point h;
    step(h, {-0.01, -0.01, -0.01, 0, 0, 0});
    const double mu = std::exp(0.03) - 1.0;
    EXPECT_NEAR(pressure(h.stress), k * mu + 0.5 * k * mu * mu + 0.2 * k * mu * mu * mu, 1e-9 * k * mu);
    EXPECT_EQ(mises(h.stress), 0.0);
    EXPECT_EQ(h.hist[0], 0.0);
    EXPECT_NEAR(h.bulk, (k + k * mu + 0.6 * k * mu * mu) * std::exp(mu), 1e-9 * k);

    Point u;
    double bulked = 0.0;
    for (int i = 0; i < 80 && u.hist[0] == 0.0; ++i) step(u, {-5e-4, 0, 0, 0, 0, 0});
    ASSERT_GT(u.hist[0], 0.0);
    bulked = u.hist[1];
    EXPECT_GT(bulked, 0.0) << "compressive flow bulks";
    const double d = u.hist[3];
    EXPECT_NEAR(d, u.hist[0] / 0.01, 1e-12);
    const double a = (1 - d) * 2.0e9 + d * 0.2e9, b = (1 - d) * 1.0 + d * 0.5;
    EXPECT_NEAR(mises(u.stress), a + b * pressure(u.stress), 2e-2 * mises(u.stress)) << "on the strength line";

    Record low = p;
    low[21] = 1e-4;
    Point limit;
    limit.hist[1] = low[21];
    c31_step(low)(limit, {-0.05, 0, 0, 0, 0, 0});
    ASSERT_GT(limit.hist[0], 0.0);
    EXPECT_EQ(limit.hist[1], low[21]) << "no bulking at the limit";

    Point spall;
    step(spall, {2e-3, 2e-3, 2e-3, 0, 0, 0});
    EXPECT_GT(spall.hist[4], 1.0 - 1e-12) << "hydrostatic tension above sig_spall";
    EXPECT_EQ(spall.hist[5], std::max(spall.hist[3], spall.hist[4]));
}

// The linear and exponential parts of the intact surface meet at p1 with
// equal value and slope, and reach the cap.
TEST_F(Ceramic, MmSurfaceConstantsJoinTheTwoParts) {
    for (double px : {3.0e9, 0.5e9}) {
        Record p = mm();
        p[8] = px;
        mm_ceramic_constants(p.data());
        const double c1 = p[22], c2 = p[23], c3 = p[24], c4 = p[25], cap = p[9];
        const double p1 = std::max(px, 2.5e9 / 3.0);
        EXPECT_NEAR(c1 * p1 + c2, cap * (1.0 - std::exp(c4 - c3 * p1)), 1e-9 * cap) << "value at p1, px " << px;
        EXPECT_NEAR(c1, cap * c3 * std::exp(c4 - c3 * p1), 1e-9 * std::abs(c1)) << "slope at p1, px " << px;
        EXPECT_NEAR(c1 * 2.5e9 / 3.0 + c2, 2.5e9, 1e-3) << "uniaxial compression on the line";
    }
}

// A confined point sheared past the surface returns onto it; its plastic
// strain over epsp_f is the compressive damage; with zero strength in
// tension the tensile damage is 1.
TEST_F(Ceramic, MmReturnsOntoItsSurfaceAndDamages) {
    const Record p = mm();
    for (double ev : {-2e-3, -2e-2}) {
        Point pt;
        pt.strain = {ev / 3, ev / 3, ev / 3, 0, 0, 0};
        const double pr = k * (std::exp(-ev) - 1.0);
        mm_step(p)(pt, {0, 0, 0, 0.03, 0, 0});
        const double line = p[22] * pr + p[23];
        const double expo = p[9] * (1.0 - std::exp(p[25] - p[24] * pr));
        const double sy = pr >= std::max(3.0e9, 2.5e9 / 3.0) ? expo : line;
        EXPECT_NEAR(pressure(pt.stress), pr, 1e-9 * pr) << "pressure, no dilatancy";
        EXPECT_NEAR(mises(pt.stress), sy, 1e-9 * sy) << "on the surface at " << pr;
        EXPECT_NEAR(pt.hist[3], std::min(1.0, pt.hist[0] / 0.01), 1e-12) << "compressive damage";
        EXPECT_EQ(pt.bulk, k);
    }
    Point t;
    t.strain = {1e-2, 1e-2, 1e-2, 0, 0, 0};
    mm_step(p)(t, {0, 0, 0, 1e-3, 0, 0});
    EXPECT_EQ(t.hist[4], 1.0) << "tensile damage at zero strength";
    EXPECT_EQ(t.hist[5], 1.0);
}

// The rate stress: none at the start time; without a decay time it is d
// times the strain rate and is taken off again before the next update.
TEST_F(Ceramic, MmViscousStressOfTheFilteredRate) {
    Record p = mm();
    p[20] = 1.0e3;
    Point pt;
    rglobal(w::time) = 0.0;
    mm_step(p)(pt, {0, 0, 0, 1e-5, 0, 0});
    EXPECT_NEAR(pt.stress[3], g * 1e-5, 1e-9 * g * 1e-5) << "no rate stress at the start time";
    rglobal(w::time) = 1e-6;
    mm_step(p)(pt, {0, 0, 0, 1e-5, 0, 0});
    EXPECT_NEAR(pt.stress[3], g * 2e-5 + 1.0e3 * 0.5e-5 / 1e-7, 1e-9 * g * 2e-5) << "elastic + d rate";
    EXPECT_EQ(pt.decay, 0.0);
    mm_step(p)(pt, {0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(pt.stress[3], g * 2e-5, 1e-9 * g * 2e-5) << "rate stress gone at rest";
}

// ------------------------------------------------------------ type 55

Record ost(int form) {
    Record p{};
    p[0] = 3800, p[1] = 9.0 * k * g / (3.0 * k + g), p[196] = g;
    p[6] = 2.5e9, p[7] = 4.0e9, p[8] = 3.0e9, p[9] = 6.0e9, p[10] = 0.5, p[11] = 3.0e9, p[12] = 0.01;
    p[14] = k, p[21] = 1.0, p[26] = form;
    init_mat_mm_ost_ceramic_cmat(p.data());
    return p;
}

Update ost_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_mm_ost_ceramic(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.bulk,
                           pt.decay);
    };
}

// The intact and fractured surfaces of the card join their linear and
// exponential parts with equal value and slope (at p1 and p_f); a cap not
// above max(sig_c, sig_x) is lifted to 1e20.
TEST_F(Ceramic, OstSurfaceConstantsJoinTheirParts) {
    const Record p = ost(0);
    const double c1 = p[30], c2 = p[31], c3 = p[32], c4 = p[33], y0 = p[9], p1 = 3.0e9;
    EXPECT_NEAR(c1 * p1 + c2, y0 * (1.0 - std::exp(c4 - c3 * p1)), 1e-9 * y0);
    EXPECT_NEAR(c1, y0 * c3 * std::exp(c4 - c3 * p1), 1e-9 * c1);
    const double c1f = p[10], c3f = p[34], c4f = p[35], pf = p[37], yf = p[11];
    EXPECT_NEAR(c1f * pf, yf * (1.0 - std::exp(c4f - c3f * pf)), 1e-9 * yf) << "fractured line through 0";
    EXPECT_NEAR(c1f, yf * c3f * std::exp(c4f - c3f * pf), 1e-9 * c1f);
    Record low = ost(0);
    low[9] = 3.0e9;
    init_mat_mm_ost_ceramic_cmat(low.data());
    EXPECT_EQ(low[9], 1.0e20);
}

// Both formulations return a confined point onto the intact line and damage
// it by the plastic strain over epsp_f; a fully crushed point with soft = 0
// follows the fractured surface.
TEST_F(Ceramic, OstReturnsOntoItsSurfaces) {
    for (int form : {0, 1}) {
        const Record p = ost(form);
        Point pt;
        const double ev = -2e-3;
        pt.strain = {ev / 3, ev / 3, ev / 3, 0, 0, 0};
        const double pr = k * (std::exp(-ev) - 1.0);
        ost_step(p)(pt, {0, 0, 0, 0.03, 0, 0});
        EXPECT_NEAR(pressure(pt.stress), pr, 1e-9 * pr) << "form " << form;
        EXPECT_NEAR(mises(pt.stress), p[30] * pr + p[31], 1e-9 * pr) << "intact line, form " << form;
        EXPECT_NEAR(pt.hist[3], std::min(1.0, pt.hist[0] / 0.01), 1e-12);
        Point crushed;
        crushed.hist[3] = 1.0;
        crushed.strain = pt.strain;
        ost_step(p)(crushed, {0, 0, 0, 0.03, 0, 0});
        EXPECT_NEAR(mises(crushed.stress), p[10] * pr, 1e-9 * pr) << "fractured line, form " << form;
    }
}

// A crushed point holding a dilatation mu_d opens without shear: its
// pressure is K1 (mu + mu_d) until it has opened by its dilatation and 0
// beyond, so the work the pressure does while the point opens is the
// energy K1 mu_d^2 / 2 it held (per volume), not more however far it opens.
TEST_F(Ceramic, OstCrushedPointReleasesItsDilatationAsItOpens) {
    for (int form : {0, 1}) {
        const Record p = ost(form);
        const double mud = 0.01;
        Point pt;
        pt.hist[3] = 1.0, pt.hist[1] = mud;
        const double step = 1e-4;
        double work = 0.0;
        for (int n = 1; n <= 300; ++n) {
            const double before = pressure(pt.stress);
            ost_step(p)(pt, {step / 3, step / 3, step / 3, 0, 0, 0});
            const double ev = n * step, mu = std::exp(-ev) - 1.0, want = std::max(0.0, k * (mu + mud));
            ASSERT_NEAR(pressure(pt.stress), want, 1e-9 * k * mud) << "form " << form << ", opened by " << ev;
            if (n > 1) work += 0.5 * (before + pressure(pt.stress)) * step;
        }
        EXPECT_EQ(pressure(pt.stress), 0.0) << "form " << form;
        EXPECT_LE(work, 0.5 * k * mud * mud * 1.01) << "form " << form;
        EXPECT_GE(work, 0.5 * k * mud * mud * 0.9) << "form " << form;
    }
}

// ------------------------------------------------------------ type 73

Record icoce() {
    Record p{};
    p[0] = 3800, p[196] = g;
    p[6] = k, p[9] = 2.5e9, p[10] = 0.3e9, p[11] = 6.0e9, p[12] = 0.3;
    return p;
}

// Without a Weibull modulus every point gets the card strengths; with one
// the tensile strength scatters and the compressive one follows it; a cap
// below the compressive strength is refused.
TEST_F(Ceramic, IcoceStrengthsOfThePoint) {
    Record p = icoce();
    std::array<double, 14> h{};
    EXPECT_EQ(init_mat_ceramic_icoce(p.data(), h.data(), 1e-6), 0);
    EXPECT_EQ(h[4], 0.3e9);
    EXPECT_EQ(h[5], 2.5e9);
    EXPECT_NEAR(p[32], 3.0 / (6.0e9 - 2.5e9), 1e-25);
    p[17] = 10.0, p[18] = 1e-6;
    double lo = 1e30, hi = 0.0;
    for (int i = 0; i < 50; ++i) {
        init_mat_ceramic_icoce(p.data(), h.data(), 1e-6);
        lo = std::min(lo, h[4]);
        hi = std::max(hi, h[4]);
        EXPECT_NEAR(h[5] / h[4], 2.5e9 / 0.3e9, 1e-9) << "compressive strength follows";
    }
    EXPECT_LT(lo, hi) << "scatter";
    EXPECT_GT(lo, 0.0);
    p[17] = 0.0;
    p[11] = 2.0e9;
    EXPECT_EQ(init_mat_ceramic_icoce(p.data(), h.data(), 1e-6), 1) << "cap below the compressive strength";
}

// The intact line q = a P + k up to the cap part; the first plastic step
// fully damages the point; without a time step there is no viscous pressure.
TEST_F(Ceramic, IcoceIntactLineAndDamageAtFirstYield) {
    Record p = icoce();
    Point pt;
    init_mat_ceramic_icoce(p.data(), pt.hist.data(), 1e-6);
    pt.v = 1.0 / 1.002;
    const double pr = k * 0.002, a = 3.0 * (2.5e9 - 0.3e9) / 2.8e9;
    const double line = a * pr + (1.0 - a / 3.0) * 2.5e9;
    Point elastic = pt;
    icoce_step(p)(elastic, {0, 0, 0, 0.5 * line / (std::sqrt(3.0) * g), 0, 0});
    EXPECT_EQ(elastic.hist[2], 0.0) << "below the line";
    icoce_step(p)(pt, {0, 0, 0, 2.0 * line / (std::sqrt(3.0) * g), 0, 0});
    EXPECT_EQ(pt.hist[2], 1.0) << "damaged at first yield";
    EXPECT_NEAR(mises(pt.stress), line, 1e-9 * line) << "returned to the intact line";
    EXPECT_NEAR(pt.hist[0], line / (3.0 * g), 1e-12);
    rglobal(w::dt) = 0.0;
    Point z;
    z.v = 1.0 / 1.002;
    init_mat_ceramic_icoce(p.data(), z.hist.data(), 1e-6);
    icoce_step(p)(z, {-1e-3, -1e-3, -1e-3, 0, 0, 0});
    EXPECT_EQ(z.hist[3], 0.0) << "no viscous pressure without a time step";
    EXPECT_NEAR(pressure(z.stress), pr, 1e-9 * pr);
}

// ------------------------------------------------------------ both

TEST_F(Ceramic, RigidRotationOfAStressedPointKeepsItsInvariants) {
    Record pm = mm(), pi = icoce();
    pm[15] = 0.1;  // dilatancy
    const double a = 0.8, b = 0.3;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    auto rotate = [&](const Tensor& t, double f) {
        const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int q = 0; q < 3; ++q)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][q] * m[q][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    struct Case {
        const char* name;
        Update step;
    };
    Record po = ost(1);
    po[18] = 0.1;
    const Record pc = ceramic31();
    for (const Case& c : {Case{"mm", mm_step(pm)}, Case{"icoce", icoce_step(pi)}, Case{"ost", ost_step(po)},
                          Case{"c31", c31_step(pc)}}) {
        Point plain;
        init_mat_ceramic_icoce(pi.data(), plain.hist.data(), 1e-6);
        if (c.name[0] != 'i') plain.hist = {};
        plain.v = 1.0 / 1.003;
        plain.strain = {-2e-3, -0.5e-3, -0.5e-3, 0, 0, 0};
        plain.stress = {-1.2e9, -0.5e9, -0.6e9, 0.3e9, -0.1e9, 0.2e9};
        Point turned = plain;
        turned.strain = rotate(plain.strain, 0.5);
        turned.stress = rotate(plain.stress, 1.0);
        const Tensor de{-1e-3, 2e-4, 1e-4, 2e-2, -1e-2, 1.5e-2};
        c.step(plain, de);
        c.step(turned, rotate(de, 0.5));
        ASSERT_GT(plain.hist[0], 0.0) << c.name << ": the step must be plastic";
        const Tensor expected = rotate(plain.stress, 1.0);
        const double scale = std::max(mises(plain.stress), std::abs(pressure(plain.stress)));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(turned.stress[i], expected[i], 1e-8 * scale) << c.name << " component " << i;
        EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-9 * plain.hist[0]) << c.name;
    }
}

// Shear at fixed confinement, loaded and unloaded, at a constant strength
// (MM: damage out of reach; ICOCE: fully damaged from the start, fractured
// strength): the shear work is the elastic energy plus strength * plastic
// strain.
TEST_F(Ceramic, ShearWorkIsElasticEnergyPlusPlasticWork) {
    Record pm = mm(), pi = icoce(), po = ost(0), pc = ceramic31();
    pm[11] = 1e20;
    po[12] = 1e20;
    pc[7] = pc[9] = 0.0;  // pressure-free strength lines: no bulking
    pc[10] = 1e20;
    struct Case {
        const char* name;
        Update step;
        double damage;
    };
    for (const Case& c :
         {Case{"mm", mm_step(pm), 0.0}, Case{"icoce", icoce_step(pi), 1.0}, Case{"ost", ost_step(po), 0.0},
          Case{"c31", c31_step(pc), 0.0}}) {
        Point pt;
        init_mat_ceramic_icoce(pi.data(), pt.hist.data(), 1e-6);
        if (c.name[0] != 'i') pt.hist = {};
        if (c.name[0] == 'i') pt.hist[2] = c.damage;
        pt.v = 1.0 / 1.004;
        pt.strain = {-4e-3 / 3, -4e-3 / 3, -4e-3 / 3, 0, 0, 0};
        c.step(pt, {0, 0, 0, 0, 0, 0});
        double work = 0.0, plastic = 0.0;
        std::vector<double> path(120, 2e-4);
        path.insert(path.end(), 50, -2e-4);
        for (double d : path) {
            const double before = pt.stress[3], lambda = pt.hist[0];
            c.step(pt, {0, 0, 0, d, 0, 0});
            work += 0.5 * (before + pt.stress[3]) * d;
            plastic += mises(pt.stress) * (pt.hist[0] - lambda);
        }
        ASSERT_GT(pt.hist[0], 0.0) << c.name;
        const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * g);
        EXPECT_NEAR(work, elastic + plastic, 2e-3 * work)
            << c.name << ": shear work " << work << " against elastic " << elastic << " + plastic " << plastic;
    }
}

}  // namespace
