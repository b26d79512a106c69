// Foams: crushable foam (22) against its plateau under hydrostatic and
// uniaxial crushing, its tensile cutoff, viscosity and broken points; viscous
// foam (45) against its plateau, lock-up, unloading factor, tensile cap and
// viscous stress; both under a rotated frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "tests/solver/matrix3_support.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

constexpr double kYoung = 1.0e7, kPlateau = 2.0e5;

class Foam : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-5;
        // 1: plateau of 2e5 reached at 2 %; 2: steep wall; 3: viscous stress
        // over the rate, 1e3 Pa s; 4: crush stress from 1e5 up to the plateau.
        curves({{-1, -1e7, 0, 0, 0.02, kPlateau, 10, kPlateau},
                {0, 0, 0.5, kPlateau, 1, 1e7},
                {0, 0, 1e4, 1e7},
                {0, 1e5, 0.02, kPlateau, 10, kPlateau}});
    }
    void TearDown() override { db_release_all(); }
    template <char H, class T>
    void fill(db_slot<H> s, const std::vector<T>& v) {
        db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
        auto seg = db_segment(s);
        for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
    }
    void curves(const std::vector<std::vector<double>>& list) {
        std::vector<int> idat, map;
        std::vector<double> val;
        int first = 1;
        for (size_t c = 0; c < list.size(); ++c) {
            const int n = static_cast<int>(list[c].size() / 2);
            const int row[10] = {static_cast<int>(c + 1), first, first + n - 1, 1, 0, 0, 0, 0, 0, 0};
            idat.insert(idat.end(), row, row + 10);
            val.insert(val.end(), list[c].begin(), list[c].end());
            map.push_back(static_cast<int>(c + 1));
            first += n;
        }
        fill(ip_lc_idat, idat);
        fill(ip_lc_rdat, std::vector<double>(10 * list.size(), 0.0));
        fill(ip_lc_val, val);
        fill(ip_lc_u2i, map);
        iglobal(w::largest_curve_id) = static_cast<int>(list.size());
        iglobal(w::curve_count) = static_cast<int>(list.size());
        iglobal(w::curve_records) = static_cast<int>(list.size());
    }
};

Record crushable(double cutoff = 1e20, double damping = 0.0) {
    Record p{};
    p[0] = 100.0;
    p[1] = kYoung;
    p[6] = 4;  // curve index
    p[7] = cutoff;
    p[8] = damping;
    p[196] = kYoung / 2.0;  // nu = 0
    p[197] = kYoung / 3.0;
    return p;
}

struct Point22 {
    Tensor strain{}, stress{};
    std::array<double, 10> hist{};
    int failed = 0;
    void step(const Record& p, const Tensor& de, double size = 0.1) {
        for (int c = 0; c < 6; ++c) strain[c] += de[c];
        mat_foam(strain.data(), de.data(), stress.data(), size, hist.data(), p.data(), failed);
    }
};

TEST_F(Foam, CrushableFoamReachesItsPlateau) {
    struct Case {
        const char* name;
        Tensor de;
        int crushed;  // directions on the plateau
    };
    const Case cases[] = {
        {"hydrostatic", {-1e-3, -1e-3, -1e-3, 0, 0, 0}, 3},
        {"uniaxial strain", {-2e-3, 0, 0, 0, 0, 0}, 1},
    };
    const Record p = crushable();
    for (const Case& c : cases) {
        Point22 pt;
        for (int i = 0; i < 40; ++i) {
            const Tensor before = pt.stress;
            const double ec0 = pt.hist[7];
            pt.step(p, c.de);
            // Crush strain of the step: the excess of each trial principal
            // stress over the plateau, over 2G.
            const double g = p[196], k = p[197], dv = c.de[0] + c.de[1] + c.de[2];
            double excess = 0.0;
            for (int d = 0; d < 3; ++d) {
                const double trial = before[d] + k * dv + 2 * g * (c.de[d] - dv / 3);
                const double crush = std::min(kPlateau, 1e5 + 1e5 * pt.hist[6] / 0.02);
                excess += std::max(std::abs(trial) - crush, 0.0) / (2 * g);
            }
            EXPECT_NEAR(pt.hist[7] - ec0, excess, 1e-12) << c.name << ", step " << i;
        }
        const double x = 1 - std::exp(40 * (c.de[0] + c.de[1] + c.de[2]));
        EXPECT_NEAR(pt.hist[6], x, 1e-12) << c.name << ": largest compaction";
        EXPECT_NEAR(pt.stress[0], -kPlateau, 1e-6 * kPlateau) << c.name << ": on the plateau";
        int on = 0;
        for (int d = 0; d < 3; ++d) on += std::abs(std::abs(pt.stress[d]) - kPlateau) < 1e-3 ? 1 : 0;
        EXPECT_EQ(on, c.crushed) << c.name;
        // Unloading and reloading stay at the crushed strength.
        const Tensor back = {-c.de[0] / 4, -c.de[1] / 4, -c.de[2] / 4, 0, 0, 0};
        pt.step(p, back);
        EXPECT_GT(pt.stress[0], -kPlateau) << c.name << ": unloads elastically";
        EXPECT_NEAR(pt.hist[6], x, 1e-12) << c.name << ": compaction kept";
    }
}

TEST_F(Foam, CrushableFoamTensileCutoffViscosityAndBrokenPoints) {
    // Tension capped at the cutoff.
    {
        const Record p = crushable(5e4);
        Point22 pt;
        for (int i = 0; i < 10; ++i) pt.step(p, {1e-3, 0, 0, 0, 0, 0});
        EXPECT_DOUBLE_EQ(pt.stress[0], 5e4);
    }
    // Without damping the viscous part is cleared; with it the stress
    // carries eta de/dt, eta = c L rho sqrt((4G/3 + K)/rho).
    {
        Point22 pt;
        pt.hist[0] = 7.0;
        pt.step(crushable(), {-1e-5, 0, 0, 0, 0, 0});
        EXPECT_EQ(pt.hist[0], 0.0);
        const Record p = crushable(1e20, 0.5);
        Point22 q;
        const Tensor de = {-1e-5, 0, 0, 2e-5, 0, 0};
        q.step(p, de, 0.2);
        const double rho = 100.0 / std::exp(-1e-5);
        const double eta = 0.5 * 0.2 * rho * std::sqrt((4.0 / 3.0 * p[196] + p[197]) / rho);
        EXPECT_NEAR(q.hist[0], eta * de[0] / 1e-5, 1e-9 * std::abs(q.hist[0]));
        EXPECT_NEAR(q.hist[3], eta * de[3] / 1e-5, 1e-9 * std::abs(q.hist[3]));
        EXPECT_NEAR(q.stress[3], p[196] * de[3] + q.hist[3], 1e-6);
    }
    // A broken point of failure mode 1 drops its largest principal stress
    // and counts; three equal ones leave only the viscous stress.
    {
        Record p = crushable();
        p[80] = 1;
        Point22 pt;
        pt.hist[8] = 1.0;
        pt.step(p, {1e-3, -1e-3, 0, 0, 0, 0});
        EXPECT_NEAR(pt.stress[0], 0.0, 1e-9) << "largest (tensile) principal stress dropped";
        EXPECT_LT(pt.stress[1], 0.0);
        EXPECT_EQ(pt.failed, 1);
        Point22 h;
        h.hist[8] = 1.0;
        h.step(p, {-1e-4, -1e-4, -1e-4, 0, 0, 0});
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(h.stress[c], 0.0, 1e-9) << "component " << c;
    }
}

// The principal limits follow the frame: a rotated path gives the rotated
// stress, with the same invariants.
TEST_F(Foam, CrushableFoamUnderARotatedFrame) {
    const Record p = crushable(8e4);
    const matrix3::Mat q = matrix3::rotation(0.7, 0.48, 0.6, 0.64);
    Point22 a, b;
    const Tensor path[] = {{-2e-3, 1e-3, 0, 1e-3, 0, 0}, {-1e-3, -2e-3, 5e-4, 0, 2e-3, 0}, {2e-3, 0, 1e-3, 0, 0, 1e-3}};
    for (int i = 0; i < 30; ++i) {
        const Tensor& de = path[i % 3];
        a.step(p, de);
        b.step(p, matrix3::turn(q, de, true));
        const Tensor want = matrix3::turn(q, a.stress);
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(b.stress[c], want[c], 1e-7 * kPlateau) << "step " << i << " component " << c;
    }
    EXPECT_NEAR(a.hist[7], b.hist[7], 1e-12) << "crush strain";
}

Record viscous(double eta = 0.8, double lcv = 0) {
    Record p{};
    p[0] = 50.0;
    p[1] = kYoung;
    p[2] = 0.0;
    p[6] = eta;
    p[7] = 1;
    p[8] = lcv;
    p[9] = 0.0;
    p[10] = 0.0;
    p[11] = 2.0;
    p[12] = 0.1;
    p[196] = kYoung / 2.0;
    p[197] = kYoung / 3.0;
    return p;
}

struct Point45 {
    Tensor stress{};
    std::array<double, 18> hist{};
    double decay = 0.0;
    void step(const Record& p, const Tensor& u, const Tensor& de = {}) {
        mat_viscous_foam(de.data(), u.data(), stress.data(), hist.data(), p.data(), 1e-3, decay);
    }
};

Record started(Record p, Point45& pt) {
    double g, k, l;
    init_mat_viscous_foam(p.data(), pt.hist.data(), g, k, l);
    return p;
}

TEST_F(Foam, ViscousFoamFollowsItsPlateauLockUpAndUnloading) {
    Point45 pt;
    const Record p = started(viscous(), pt);
    EXPECT_EQ(p[10], 1e20) << "no tensile cap";
    EXPECT_EQ(p[30], kPlateau) << "crush curve at eta";
    // At U = I the foam is unstressed.
    pt.step(p, {1, 1, 1, 0, 0, 0});
    for (double s : pt.stress) EXPECT_EQ(s, 0.0);
    // Uniaxial compression: the skeleton stress follows the crush curve of
    // the compaction 1 - lambda.
    for (double l : {0.99, 0.9, 0.6}) {
        Point45 q;
        const Record r = started(viscous(), q);
        q.step(r, {l, 1, 1, 0, 0, 0});
        const double e = 1 - l, want = std::min(e * kYoung, e < 0.02 ? kPlateau * e / 0.02 : kPlateau);
        // Equal stretches come out of the eigen solution to about 1e-8.
        EXPECT_NEAR(q.stress[0], -want, 1e-6 * want) << "lambda " << l;
        EXPECT_NEAR(q.stress[1], 0.0, 1e-5 * want);
    }
    // Hydrostatic compression past lock-up (J = 0.5 < 1 - eta = 0.2 no;
    // eta = 0.3: J < 0.7): the skeleton keeps 0.7, the excess goes into K.
    {
        Point45 q;
        const Record r = started(viscous(0.3), q);
        const double l = std::cbrt(0.5), lp = std::cbrt(0.7), w = std::log(0.5 / 0.7);
        q.step(r, {l, l, l, 0, 0, 0});
        const double d = (1 - lp) * kYoung - r[197] * w;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(q.stress[c], -d, 1e-6 * d) << "component " << c;
        EXPECT_NEAR(q.hist[7], 0.5, 1e-12) << "densest state";
        // Unloading from J = 0.5 to 0.8 scales the foam stress by
        // (0.5 / 0.8)^2.
        const double m = std::cbrt(0.8);
        Point45 fresh;
        const Record r2 = started(viscous(0.3), fresh);
        fresh.step(r2, {m, m, m, 0, 0, 0});
        q.step(r, {m, m, m, 0, 0, 0});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(q.stress[c], 0.390625 * fresh.stress[c], 1e-6 * std::abs(fresh.stress[c]));
    }
}

TEST_F(Foam, ViscousFoamTensileCapDamageAndViscosity) {
    // Tension beyond a cap of 1e4: capped, damage grows over the stretch
    // range 0.1 past the stretch where the cap was first met.
    Point45 pt;
    Record p = viscous();
    p[10] = 1e4;
    p = started(p, pt);
    pt.step(p, {1.01, 1, 1, 0, 0, 0});
    EXPECT_NEAR(pt.stress[0], 1e4, 1e-6);
    EXPECT_NEAR(pt.hist[10], 1.01, 1e-12) << "stretch where the cap was met";
    pt.step(p, {1.06, 1, 1, 0, 0, 0});
    EXPECT_NEAR(pt.hist[9], 0.5, 1e-12) << "damage";
    pt.step(p, {1.2, 1, 1, 0, 0, 0});
    EXPECT_EQ(pt.hist[9], 1.0);
    pt.step(p, {1.3, 1, 1, 0, 0, 0});
    EXPECT_EQ(pt.stress[0], 0.0) << "no tension once broken";
    // Viscous stress: sigma_r(rate) r / rate with a memory of cdec.
    Point45 v;
    Record q = viscous(0.8, 3);
    q[9] = 1e-4;
    q = started(q, v);
    const Tensor de = {-1e-5, 0, 0, 0, 0, 0};
    v.step(q, {1, 1, 1, 0, 0, 0}, de);
    const double g = std::exp(-0.1), rate = 1.0, sr = 1e3 * rate;
    EXPECT_NEAR(v.decay, g, 1e-15);
    EXPECT_NEAR(v.hist[0], -(1 - g) * sr, 1e-9);
    EXPECT_NEAR(v.stress[0], v.hist[0], 1e-12);
    EXPECT_NEAR(v.hist[6], (1 - g) * sr * rate * 1e-3 * 1e-5, 1e-15) << "viscous dissipation";
}

// Stretches along rotated principal directions give the rotated stress.
TEST_F(Foam, ViscousFoamUnderARotatedFrame) {
    const matrix3::Mat q = matrix3::rotation(1.1, 0.0, 0.6, 0.8);
    for (const Tensor u : {Tensor{0.8, 1.05, 0.95, 0, 0, 0}, Tensor{0.5, 0.6, 0.9, 0, 0, 0}}) {
        Point45 a, b;
        const Record p = started(viscous(0.3), a);
        started(viscous(0.3), b);
        a.step(p, u);
        b.step(p, matrix3::turn(q, u));
        const Tensor want = matrix3::turn(q, a.stress);
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(b.stress[c], want[c], 1e-6 * std::abs(a.stress[0])) << c;
    }
}

}  // namespace
