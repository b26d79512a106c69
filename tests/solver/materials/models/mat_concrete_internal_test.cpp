// Internal concrete (type 69) and MM concrete (type 61): derived strengths,
// returns onto the ultimate surface in uniaxial compression and tension,
// compaction on the cap along the tabulated curve, card checks, element
// failure, objectivity under a rigid rotation and the work balance of a
// shear path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "tests/solver/store_fill.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

constexpr double g = 12.5e9, k0 = 16.7e9, fc = 40e6, fbt = 3.6e6;

class ConcreteInternal : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-6;
        rglobal(w::time) = 1e-3;
        rglobal(w::start_time) = 0.0;
        fill_curves({{0, 40e6, 0.05, 400e6, 0.1, 1e9}});
    }
    void TearDown() override { db_release_all(); }
};

// No rate curves, no dilatancy, fully hardened from the start, damage out
// of reach.
Record card(double gamma = 0.6) {
    Record p{};
    p[0] = 2300, p[196] = g;
    const double nu = (3.0 * k0 - 2.0 * g) / (6.0 * k0 + 2.0 * g);
    p[1] = 2.0 * g * (1.0 + nu);
    p[6] = k0, p[7] = 25e9, p[8] = 1, p[9] = fbt, p[10] = fc, p[13] = gamma;
    p[17] = 1e20, p[21] = 1e20;  // residual strains: no crushing or tensile damage
    EXPECT_EQ(concrete_internal_parameters(p.data()), 0);
    return p;
}

double mises(const Tensor& s) {
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
    return eff_mises(d);
}
double pressure(const Tensor& s) { return -(s[0] + s[1] + s[2]) / 3.0; }

// MM concrete of the same strengths: f_t the uniaxial tensile strength.
constexpr double ft61 = 3.2e6;
Record mm_card() {
    Record p{};
    p[0] = 2300, p[196] = g;
    const double nu = (3.0 * k0 - 2.0 * g) / (6.0 * k0 + 2.0 * g);
    p[1] = 2.0 * g * (1.0 + nu);
    p[6] = k0, p[7] = 25e9, p[8] = 1, p[9] = ft61, p[10] = fc, p[13] = 0.6;
    p[16] = 0.7, p[20] = 0.3;  // cleared by xi_y = 1
    p[17] = 1e20, p[21] = 1e20;
    EXPECT_EQ(mm_concrete_parameters(p.data()), 0);
    return p;
}

struct Point {
    Tensor stress{}, strain{};
    std::array<double, 24> hist{};
    double bulk = 0.0, decay = 1.0;
    int failed = 0;
    bool mm = false;
    explicit Point(const Record& p, bool mm_type = false) : mm(mm_type) {
        hist[5] = 0.1;
        hist[15] = 1.0;
        if (!mm) {
            hist[16] = p[9];
            hist[23] = p[19];
        } else if (p[14] == 1.0) {
            hist[13] = 1.0;
        }
    }
    void step(const Tensor& de, const Record& p) {
        for (size_t i = 0; i < 6; ++i) strain[i] += de[i];
        if (mm)
            mat_mm_concrete(strain.data(), de.data(), stress.data(), failed, hist.data(), p.data(), bulk, decay);
        else
            mat_concrete_internal(strain.data(), de.data(), stress.data(), hist.data(), p.data(), bulk, decay);
    }
};

TEST_F(ConcreteInternal, DerivedValuesOfTheCard) {
    const Record p = card();
    EXPECT_DOUBLE_EQ(p[37], fc * fbt / (fbt - fc));
    EXPECT_DOUBLE_EQ(p[38], 3.0 * (fc - fbt) / (fc + 2.0 * fbt));
    EXPECT_EQ(p[34], 40e6);
    EXPECT_EQ(p[35], 1e9);
    EXPECT_NEAR(p[36], 0.1, 1e-12);
    EXPECT_EQ(p[11], 0.5) << "xi default";
    EXPECT_EQ(p[29], 1e20) << "sig_ymax default";
    // Equibiaxial tension on the compressive meridian meets f_bt.
    EXPECT_NEAR(p[38] * (-2.0 * fbt / 3.0 - p[37]), fbt, 1e-6 * fbt);
    double ft = 0.0, fbc = 0.0, fs = 0.0;
    concrete_internal_strengths(p.data(), ft, fbc, fs);
    const double kt = p[38] / (2.0 - 0.6);
    EXPECT_NEAR(ft, kt * (-ft / 3.0 - p[37]), 1e-6 * ft) << "uniaxial tension on the tensile meridian";
    struct Case {
        int slot;
        double value;
        int status;
    };
    // f_c/3 above xi p_0; f_bt above f_c; no compaction curve; no f_c.
    for (const Case& c : {Case{12, 0.2, 1}, Case{10, 50e6, 2}, Case{9, 0, 4}, Case{11, 0, 3}}) {
        Record q{};
        q[8] = 1, q[9] = fbt, q[10] = fc;
        q[c.slot - 1] = c.value;
        EXPECT_EQ(concrete_internal_parameters(q.data()), c.status) << "slot " << c.slot;
    }
}

// A uniaxial trial at p = f_c/3 returns onto q = f_c (compressive
// meridian); one at p = -f_t/3 onto f_t (tensile meridian).
TEST_F(ConcreteInternal, UniaxialTrialsReturnOntoTheUltimateSurface) {
    const Record p = card(), q = mm_card();
    double ft = 0.0, fbc = 0.0, fs = 0.0;
    concrete_internal_strengths(p.data(), ft, fbc, fs);
    struct Case {
        bool mm;
        double sigma;  // uniaxial strength, tension positive
    };
    for (const Case& c : {Case{false, -fc}, Case{false, ft}, Case{true, -fc}, Case{true, ft61}}) {
        const Record& r = c.mm ? q : p;
        Point pt(r, c.mm);
        const double pr = -c.sigma / 3.0, ev = pr / k0;
        pt.strain = {-ev / 3, -ev / 3, -ev / 3, 0, 0, 0};
        const double over = 1.1 * c.sigma;
        pt.stress = {2.0 * over / 3.0, -over / 3.0, -over / 3.0, 0, 0, 0};
        pt.step({0, 0, 0, 0, 0, 0}, r);
        EXPECT_NEAR(pressure(pt.stress), pr, 1e-9 * std::abs(pr)) << c.mm << " " << c.sigma;
        EXPECT_NEAR(mises(pt.stress), std::abs(c.sigma), 1e-5 * std::abs(c.sigma)) << c.mm << " " << c.sigma;
        EXPECT_GT(pt.hist[0], 0.0);
    }
}

// MM concrete: the derived apex and slope put uniaxial tension on the
// tensile meridian; xi_y = 1 clears the hardening strains; bad cards; a
// point pulled to its apex with hts_cut loses its tensile strength at once
// and, with erode = 2, fails its element.
TEST_F(ConcreteInternal, MmConcreteCardAndTensileCut) {
    const Record p = mm_card();
    const double ps = p[39], eta = p[40];
    EXPECT_NEAR(eta * (fc / 3.0 - ps), fc, 1e-6 * fc);
    EXPECT_NEAR(eta / (2.0 - 0.6) * (-ft61 / 3.0 - ps), ft61, 1e-6 * ft61);
    EXPECT_EQ(p[16], 0.0);
    EXPECT_EQ(p[20], 0.0);
    struct Bad {
        int slot;
        double value;
        int status;
    };
    for (const Bad& c : {Bad{12, 0.2, 1}, Bad{10, 30e6, 2}, Bad{9, 0, 4}, Bad{11, 0, 3}}) {
        Record q{};
        q[8] = 1, q[9] = ft61, q[10] = fc, q[13] = 0.6;
        q[c.slot - 1] = c.value;
        EXPECT_EQ(mm_concrete_parameters(q.data()), c.status) << "slot " << c.slot;
    }
    for (double erode : {0.0, 2.0}) {
        Record q = p;
        q[33] = erode;
        q[34] = 1.0;  // hts_cut
        Point pt(q, true);
        const double e = 2.0 * ps / k0 / 3.0;  // hydrostatic pull beyond the apex
        pt.stress = {0.5e6, -0.25e6, -0.25e6, 0, 0, 0};
        pt.step({-e, -e, -e, 3e-4, 0, 0}, q);
        EXPECT_EQ(pt.hist[2], 1.0) << "tensile damage";
        EXPECT_EQ(pt.failed, erode == 2.0 ? 1 : 0);
        if (erode == 0.0) {
            EXPECT_LE(pressure(pt.stress), 1e-6) << "no hydrostatic tension left";
        }
    }
}

// Hydrostatic compression beyond the cap compacts the point: its pressure,
// less the bulk viscosity, stays on the compaction curve at its compaction
// strain.
TEST_F(ConcreteInternal, HydrostaticCompressionFollowsTheCompactionCurve) {
    const Record p = card();
    Point pt(p);
    for (int i = 0; i < 60; ++i) pt.step({-2e-4, -2e-4, -2e-4, 0, 0, 0}, p);
    const double x = pt.hist[1];
    ASSERT_GT(x, 0.0);
    const double curve = x < 0.05 ? 40e6 + (400e6 - 40e6) * x / 0.05 : 400e6 + (1e9 - 400e6) * (x - 0.05) / 0.05;
    EXPECT_GT(pt.hist[14], 0.0) << "bulk viscosity of the compressing step";
    // The return scales the cap about its old start, so it trails the curve
    // by half a step's hardening.
    EXPECT_NEAR(pressure(pt.stress) - pt.hist[14], curve, 1e-2 * curve);
    EXPECT_EQ(pt.hist[15], 3.0) << "cap region";
    EXPECT_NEAR(mises(pt.stress), 0.0, 1e-6 * curve);
    EXPECT_GT(pt.bulk, k0) << "the bulk modulus stiffens with the compaction";
}

// A stressed point and its rotated twin give rotated stresses and equal
// states (shear region and cap).
TEST_F(ConcreteInternal, RigidRotationOfAStressedPointKeepsItsInvariants) {
    Record p = card(0.8);
    p[23] = 0.2;  // dilatancy
    const double a = 0.6, b = -0.5;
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
    Record q = mm_card();
    q[23] = 0.2;
    for (const auto& [mm, ev] : std::vector<std::pair<bool, double>>{{false, -1e-3}, {false, -4e-3}, {true, -1e-3},
                                                                     {true, -4e-3}}) {
        const Record& r = mm ? q : p;
        Point plain(r, mm);
        plain.strain = {ev, ev / 2, ev / 3, 2e-4, 0, -1e-4};
        plain.stress = {-20e6, -12e6, -9e6, 4e6, -2e6, 3e6};
        Point turned = plain;
        turned.strain = rotate(plain.strain, 0.5);
        turned.stress = rotate(plain.stress, 1.0);
        const Tensor de{-2e-4, 5e-5, 2e-5, 1e-3, -6e-4, 8e-4};
        plain.step(de, r);
        turned.step(rotate(de, 0.5), r);
        ASSERT_GT(plain.hist[0], 0.0) << ev;
        const Tensor expected = rotate(plain.stress, 1.0);
        const double scale = std::max(mises(plain.stress), std::abs(pressure(plain.stress)));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(turned.stress[i], expected[i], 1e-8 * scale) << mm << " " << ev << " " << i;
        for (size_t i = 0; i < 17; ++i)
            EXPECT_NEAR(turned.hist[i], plain.hist[i], 1e-8 * std::max(1.0, std::abs(plain.hist[i])))
                << mm << " " << ev << " " << i;
    }
}

// Pure shear at a fixed confinement, loaded and unloaded: the work is the
// elastic energy plus strength times plastic strain.
TEST_F(ConcreteInternal, ShearWorkIsElasticEnergyPlusPlasticWork) {
    const Record p = card(), q = mm_card();
    for (bool mm : {false, true}) {
        const Record& r = mm ? q : p;
        Point pt(r, mm);
        pt.step({-4e-4, -4e-4, -4e-4, 0, 0, 0}, r);
        double work = 0.0, plastic = 0.0;
        std::vector<double> path(120, 2e-5);
        path.insert(path.end(), 50, -2e-5);
        for (double d : path) {
            const double before = pt.stress[3], lambda = pt.hist[0];
            pt.step({0, 0, 0, d, 0, 0}, r);
            work += 0.5 * (before + pt.stress[3]) * d;
            plastic += mises(pt.stress) * (pt.hist[0] - lambda);
        }
        ASSERT_GT(pt.hist[0], 0.0) << mm;
        const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * g);
        EXPECT_NEAR(work, elastic + plastic, 2e-3 * work) << mm << ": elastic " << elastic << " plastic " << plastic;
    }
}

}  // namespace
