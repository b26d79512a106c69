/*
 * Checks the material stress updates against closed-form answers and against each other. The
 * single-point tests fill a property record p, run the model's init routine where there is one,
 * and compare stress and state words after a strain step with values worked out by hand. The batch
 * tests give equal starting arrays to a loop of one-point calls and to the many-point routine,
 * then compare the results bit for bit. The return-mapping tests work directly on deviators,
 * mostly passing what the yield test computes into the return. Fixture tests share the global
 * database and its time step, so a curve must be stored before the metal card that reads it is
 * initialised.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/solver/mat_test_support.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_main_internal.h"
#include "solver/materials/mat_models.h"
#include "solver/util/math.h"

namespace {

using namespace mat_test;

// Gives each fixture test a fresh database and cleared globals, so a curve or count left by one
// test cannot reach the next. The return-mapping tests use plain TEST because they take their
// input as arguments.
class MaterialModels : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        // Rates are strain increments divided by this step, so an increment of 1e-6 means a rate
        // of 1. It is stored last, after the global blocks are reset, so that the reset cannot
        // wipe it out.
        rglobal(w::dt) = 1e-6;
    }
    void TearDown() override { db_release_all(); }
    template <char H, class T>
    void fill(db_slot<H> s, const std::vector<T>& v) {
        // db_resize takes a change in length, not a new length: a slot of 10 words about to
        // receive 7 values gets -3. The segment is fetched again afterwards so that the copy works
        // on the resized slot.
        db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
        auto seg = db_segment(s);
        // Segments count from one and vectors from zero, hence the shift.
        for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
    }
    // One tabulated curve, user id 7, internal id 1.
    void curve(const std::vector<double>& xy) {
        std::vector<int> idat(10, 0);
        // Word 2 holds the number of points, which is half the length of xy because abscissa and
        // ordinate alternate: six values make three points.
        idat[0] = 7, idat[1] = 1, idat[2] = static_cast<int>(xy.size() / 2), idat[3] = 1;
        fill(ip_lc_idat, idat);
        fill(ip_lc_rdat, std::vector<double>(10, 0.0));
        fill(ip_lc_val, xy);
        // The map has one entry per possible user id, starting with id 1, so id 7 sits at map[6]
        // and the map needs seven entries. The value stored there is the internal id.
        std::vector<int> map(7, 0);
        map[6] = 1;
        fill(ip_lc_u2i, map);
        iglobal(w::largest_curve_id) = 7;
        iglobal(w::curve_count) = 1;
        iglobal(w::curve_records) = 1;
    }
};

// Von Mises stress of a full stress (its deviator first).
double axial_q(const double* sig) {
    // eff_mises expects a deviator, so the mean stress is taken off the three normal components.
    // The shear components pass through unchanged.
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    const double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    return eff_mises(s);
}

// One metal point with the Hosford surface of exponent 8 and curve 7,
// started and given a shear-tension strain increment.
struct HosfordPoint {
    Record p = elastic_record();
    std::vector<double> hist = std::vector<double>(31, 0.0);
    double sig[6] = {};
    // Total strain and increment are equal, which makes this the first step away from an
    // unstrained state.
    double eps[6] = {4e-3, -1e-3, 0, 2e-3, 0, 0}, deps[6] = {4e-3, -1e-3, 0, 2e-3, 0, 0};
    int failed = 0;
    HosfordPoint() {
        p[6] = 1;
        // p[8] is the surface exponent. The damage softening start p[14] and the plastic strain
        // limit p[21] are set to 1e20, far out of reach, so that the result depends on the surface
        // and the hardening curve alone.
        p[8] = 8;
        p[10] = 1;
        p[13] = 1e20;
        p[14] = 1e20;
        p[21] = 1e20;
        // The initial yield stress comes from the stored curve, so curve() has to run before a
        // HosfordPoint is constructed.
        init_mat_metal(p.data(), sig, hist.data(), nullptr, 1, 2);
    }
};

} // namespace

TEST_F(MaterialModels, ElasticIsHookesLawOfTheTotalStrain) {
    Record p = elastic_record();
    // Lame's first constant from the bulk and shear moduli, so that the normal stress is lambda
    // times the volume strain plus 2G times the strain itself.
    const double lambda = bulk - 2.0 * shear / 3.0;
    // Uniaxial strain, pure shear, equal strain in all directions and a mixed state. The third
    // reduces to three times the bulk modulus times 1e-3 in each normal stress, as the shear parts
    // cancel. The fourth has volume strain -4e-4 + 3e-4 + 1e-4 = 0, so its normal stresses are
    // purely 2G times the strain.
    const std::array<std::array<double, 6>, 4> cases = {{{1e-3, 0, 0, 0, 0, 0},
                                                         {0, 0, 0, 2e-3, 0, 0},
                                                         {1e-3, 1e-3, 1e-3, 0, 0, 0},
                                                         {-4e-4, 3e-4, 1e-4, 1e-4, -2e-4, 5e-4}}};
    for (const auto& eps : cases) {
        // The increments stay zero while the total strain does not, so a stress built from
        // increments would come out as zero and fail.
        double sig[6] = {}, hist[10] = {}, deps[6] = {};
        double ga = 0, ka = 0, la = 0;
        int failed = 0;
        mat_elastic(eps.data(), deps, sig, failed, hist, p.data(), ga, ka, la);
        const double tr = eps[0] + eps[1] + eps[2];
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(sig[i], lambda * tr + 2.0 * shear * eps[i], 1e-9 * young) << "normal stress " << i + 1;
        // Shear strains are engineering strains, twice the tensor components, so the factor is G
        // and not 2G.
        for (int i = 3; i < 6; ++i) EXPECT_NEAR(sig[i], shear * eps[i], 1e-9 * young) << "shear stress " << i - 2;
        EXPECT_EQ(ga, shear);
        EXPECT_EQ(ka, bulk);
        EXPECT_EQ(failed, 0);
    }
}

TEST_F(MaterialModels, ElasticPressureCutOffAndViscousRate) {
    Record p = elastic_record();
    // The cut-off is a pressure, negative in tension, so -100 limits the mean tensile stress to
    // +100. Equal strains of 1e-2 ask for three times the bulk modulus times 1e-2, far more than
    // that.
    p[11] = -100.0;  // pc
    double eps[6] = {1e-2, 1e-2, 1e-2, 0, 0, 0}, deps[6] = {}, sig[6] = {}, hist[10] = {};
    double ga = 0, ka = 0, la = 0;
    int failed = 0;
    mat_elastic(eps, deps, sig, failed, hist, p.data(), ga, ka, la);
    EXPECT_NEAR(sig[0], 100.0, 1e-9) << "hydrostatic tension held at -pc";
    p[11] = 0.0;
    p[8] = 50.0;  // c, no filter (cdec 0)
    // With zero total strain the elastic part vanishes and the viscous part stands alone. At a
    // time step of 1e-6 the normal rate is 1, giving 50 * 1 = 50, and the shear rate is 2, giving
    // 0.5 * 50 * 2 = 50.
    double e2[6] = {0, 0, 0, 0, 0, 0}, d2[6] = {1e-6, 0, 0, 2e-6, 0, 0}, s2[6] = {};
    // Starts at a nonzero value so that the check for 0 proves the update writes it.
    la = 0.7;
    mat_elastic(e2, d2, s2, failed, hist, p.data(), ga, ka, la);
    EXPECT_NEAR(s2[0], 50.0, 1e-9) << "viscous normal stress c * rate";
    EXPECT_NEAR(s2[3], 50.0, 1e-9) << "viscous shear stress 0.5 c * engineering rate";
    EXPECT_EQ(la, 0.0) << "decay factor without filter memory";
}

// Uniaxial strain ramp: q = 2G (eps - 1.5 epsp) = s0 + H epsp once yielding.
TEST_F(MaterialModels, MetalYieldsAtItsYieldStressAndFollowsTheHardeningCurve) {
    const double s0 = 200.0, h = 1000.0;
    // The first segment has slope h = 1000 and runs from 200 at plastic strain 0 to 300 at 0.1.
    // Plastic strain stays below two thirds of the final strain of 0.01, so the test never reaches
    // the flatter second segment and one linear law holds throughout.
    curve({0.0, s0, 0.1, s0 + 0.1 * h, 1.1, s0 + 0.1 * h + 100.0});
    Record p = elastic_record();
    p[6] = 1;
    p[10] = 1;
    p[13] = 1e20;
    p[14] = 1e20;
    p[21] = 1e20;
    std::vector<double> hist(31, 0.0);
    double sig[6] = {};
    init_mat_metal(p.data(), sig, hist.data(), nullptr, 1, 2);
    ASSERT_EQ(hist[4], s0) << "static yield stress at start";
    // In uniaxial strain the effective stress is 2G times the axial strain, because lateral strain
    // is held at zero. Yield therefore begins at s0 / (2G), not at s0 divided by Young's modulus.
    const double eps_y = s0 / (2.0 * shear);
    const int steps = 200;
    const double eps_end = 0.01, de = eps_end / steps;
    double eps[6] = {};
    for (int k = 1; k <= steps; ++k) {
        double deps[6] = {de, 0, 0, 0, 0, 0};
        // The total strain is recomputed from the step number and must stay in line with the
        // increment passed beside it.
        eps[0] = k * de;
        int failed = 0;
        mat_metal(eps, deps, sig, failed, hist.data(), p.data(), 1.0, nullptr, 1);
        const double e = eps[0];
        // Solves 2G (e - 1.5 epsp) = s0 + h epsp for epsp, which gives the denominator 3G + h.
        // Below the yield strain the formula would turn negative, hence the separate elastic
        // branch.
        const double epsp = e <= eps_y ? 0.0 : (2.0 * shear * e - s0) / (3.0 * shear + h);
        const double q = e <= eps_y ? 2.0 * shear * e : s0 + h * epsp;
        ASSERT_NEAR(hist[0], epsp, 1e-9) << "plastic strain at strain " << e;
        ASSERT_NEAR(axial_q(sig), q, 1e-6 * q) << "effective stress at strain " << e;
        // Plastic flow keeps the volume, so the mean stress follows the bulk modulus before and
        // after yield alike.
        ASSERT_NEAR((sig[0] + sig[1] + sig[2]) / 3.0, bulk * e, 1e-6 * bulk * e) << "mean stress at strain " << e;
        // Compared only once the point has flowed: before that the effective stress lies inside
        // the surface and need not equal the yield stress held in hist[7].
        if (hist[0] > 0.0) {
            EXPECT_NEAR(axial_q(sig), hist[7], 1e-6 * q) << "return leaves the point on its yield surface";
        }
    }
    // Elastic unloading: a strain step back changes the stress by Hooke's law.
    const std::array<double, 6> before = {sig[0], sig[1], sig[2], sig[3], sig[4], sig[5]};
    // The step back is small enough that the stress does not reach yield on the opposite side, so
    // the response stays elastic with K + 4G/3 along the axis and K - 2G/3 across it.
    const double epsp = hist[0], back = -1e-3;
    double deps[6] = {back, 0, 0, 0, 0, 0};
    eps[0] += back;
    int failed = 0;
    mat_metal(eps, deps, sig, failed, hist.data(), p.data(), 1.0, nullptr, 1);
    EXPECT_EQ(hist[0], epsp) << "no plastic flow on unloading";
    EXPECT_NEAR(sig[0] - before[0], (bulk + 4.0 * shear / 3.0) * back, 1e-6) << "axial stress change";
    EXPECT_NEAR(sig[1] - before[1], (bulk - 2.0 * shear / 3.0) * back, 1e-6) << "lateral stress change";
}

// Strains from nothing to well past yield (at scale 1), turned in every
// plane, point after point; stresses of the same scale.
void load_points(double scale, std::vector<double>& strain, std::vector<double>& deps, std::vector<double>& stress) {
    // The three vectors must already have equal length, six words per point; the length of strain
    // sets the count. Point 0 gets zero strain and zero increment but a nonzero stress, and the
    // amplitude grows by 4e-4 per point, so point 7 reaches 2.8e-3 at scale 1.
    for (size_t i = 0; i < strain.size() / 6; ++i) {
        const double amp = 4e-4 * static_cast<double>(i) * scale;
        for (size_t j = 0; j < 6; ++j) {
            const double x = static_cast<double>(i), y = static_cast<double>(j);
            deps[6 * i + j] = amp * std::sin(1.0 + x + 2.0 * y);
            strain[6 * i + j] = 3.0 * amp * std::cos(0.5 * x + y);
            stress[6 * i + j] = 40.0 * std::sin(0.3 * x - y) * scale;
        }
    }
}

// The batched metal update gives the one-point update's bits for every point:
// yielding and elastic points, hot and cold, batches shorter and longer than
// the lanes; points past the damage softening start or the plastic strain
// limit, cards with a rate term and NaN input take the one-point update.
TEST_F(MaterialModels, MetalPointsEqualOnePoint) {
    struct Case {
        const char* name;
        double m, cp, c, s0, eplim;  // thermal exponent, heat capacity, rate term, damage softening start, strain limit
        int count;
        double scale = 1.0;  // strain increments and stresses
        int yielding = 1;    // 1: some points flow, 0: none
        bool nan = false;    // a NaN strain increment at point 2
        double hot = 900.0;  // temperature of every third point; NaN: point 4 instead
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"yielding and elastic points, heating", 0.0, 4.5e8, 0.0, 1e20, 1e20, 8},
        {"cold points and a NaN temperature", 1.1, 4.5e8, 0.0, 1e20, 1e20, 8, 1.0, 1, false, nan},
        {"thermal softening, hot and cold points", 1.1, 4.5e8, 0.0, 1e20, 1e20, 11},
        {"damage past its softening start, plastic strain limit", 0.0, 4.5e8, 0.0, 0.5, 0.02, 8},
        {"rate term", 0.0, 0.0, 0.01, 1e20, 1e20, 5},
        {"no point flows", 1.1, 4.5e8, 0.0, 1e20, 1e20, 16, 1e-6, 0},
        {"a NaN strain increment", 0.0, 4.5e8, 0.0, 1e20, 1e20, 8, 1.0, 1, true},
    };
    curve({0.0, 200.0, 0.01, 260.0, 0.1, 300.0, 1.1, 400.0});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Record p = elastic_record();
        p[6] = 1, p[9] = k.c, p[10] = 1.0, p[11] = k.m, p[12] = 300.0, p[13] = 1700.0, p[14] = k.s0, p[15] = 0.5;
        p[20] = 0.05, p[21] = k.eplim, p[70] = 1.2e-5, p[71] = k.cp, p[73] = 0.9, p[74] = 293.0;
        const int nsv = 31;
        std::vector<double> strain(6 * k.count), deps(6 * k.count), stress(6 * k.count, 0.0), hist(nsv * k.count, 0.0);
        // Runs before load_points because it takes the stress array too; the loading then replaces
        // the stresses. State words not overwritten below keep the values set here.
        for (int i = 0; i < k.count; ++i) init_mat_metal(p.data(), &stress[6 * i], &hist[nsv * i], nullptr, 1, 2);
        load_points(k.scale, strain, deps, stress);
        for (int i = 0; i < k.count; ++i) {
            double* h = &hist[nsv * i];
            // Points 3, 7, 11 and so on start with plastic strain. In the damage case point 3
            // begins at 0.03, already beyond the limit of 0.02. The case without flow starts every
            // point at zero.
            h[0] = i % 4 == 3 && k.yielding != 0 ? 0.01 * i : 0.0;
            h[1] = std::isnan(k.hot) ? (i == 4 ? k.hot : 293.0) : (i % 3 == 0 ? k.hot : 293.0);
            // Damage of 0.7 at points 1, 6, 11 is past the softening start of 0.5 in the damage
            // case, yet far below the 1e20 used in the others.
            h[2] = i % 5 == 1 ? 0.7 : 0.0;
            h[5] = 1e-5 * i;
        }
        if (k.nan) deps[6 * 2] = std::nan("");
        // Each route gets its own copies, increments included, since those are compared after the
        // calls as well. The untouched hist stays as the reference for counting the points that
        // flowed.
        std::vector<double> s1 = stress, h1 = hist, s2 = stress, h2 = hist, d1 = deps, d2 = deps, vol(k.count, 1.0);
        int f1 = 0, f2 = 0;
        for (int i = 0; i < k.count; ++i)
            mat_metal(&strain[6 * i], &d1[6 * i], &s1[6 * i], f1, &h1[nsv * i], p.data(), 1.0, nullptr, 1);
        mat_metal_points(strain.data(), d2.data(), s2.data(), f2, h2.data(), nsv, k.count, p.data(), vol.data(), 1);
        int yielded = 0;
        // A point counts as flowing when its plastic strain has grown. A comparison with NaN is
        // false, so a point whose plastic strain is NaN is not counted.
        for (int i = 0; i < k.count; ++i) yielded += h1[nsv * i] > hist[nsv * i];
        if (k.yielding == 1) {
            EXPECT_GT(yielded, 0) << "some points flow";
        } else {
            EXPECT_EQ(yielded, 0) << "no point flows";
        }
        // Comparing bytes lets equal NaNs match, which == would reject, and tells +0 from -0,
        // which == would accept. Word j belongs to point j / 6.
        for (size_t j = 0; j < s1.size(); ++j)
            ASSERT_EQ(std::memcmp(&s1[j], &s2[j], sizeof(double)), 0) << "stress word " << j << ": " << s1[j] << " " << s2[j];
        for (size_t j = 0; j < h1.size(); ++j)
            ASSERT_EQ(std::memcmp(&h1[j], &h2[j], sizeof(double)), 0) << "state word " << j << ": " << h1[j] << " " << h2[j];
        for (size_t j = 0; j < d1.size(); ++j) ASSERT_EQ(std::memcmp(&d1[j], &d2[j], sizeof(double)), 0) << "increment " << j;
        EXPECT_EQ(f1, f2);
        if (k.eplim < 1.0) {
            EXPECT_GE(h2[nsv * 3 + 2], 1.0) << "a point past the strain limit is damaged";
        }
    }
}

TEST_F(MaterialModels, MetalHosfordSurfaceReturnsOntoItsSurface) {
    // A straight line of slope 1000 from 200, so the hardened yield stress is 200 + 1000 times the
    // plastic strain in hist[0].
    curve({0.0, 200.0, 1.0, 1200.0});
    HosfordPoint pt;
    Record& p = pt.p;
    std::vector<double>& hist = pt.hist;
    double* sig = pt.sig;
    double *eps = pt.eps, *deps = pt.deps;
    int& failed = pt.failed;
    mat_metal(eps, deps, sig, failed, hist.data(), p.data(), 1.0, nullptr, 1);
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    // The surface is evaluated afresh from the principal values of the returned deviator,
    // independently of any yield stress the update stored.
    double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]}, lam[3];
    eigval_3x3_symm(s, lam);
    ASSERT_GT(hist[0], 0.0);
    EXPECT_NEAR(hosford_value(8, lam), 200.0 + 1000.0 * hist[0], 1e-3) << "Hosford stress against hardened yield";
}

TEST_F(MaterialModels, JohnsonCookRateAndThermalTerms) {
    Record p = elastic_record();
    // At 900 degrees the thermal factor is 1 - (600 / 1500)^1.5, about 0.747. The rate 2e-3 / 1e-6
    // = 2000 gives the factor 1 + 0.02 ln 2000, about 1.152. Together they put the flow stress
    // near 300 * 1.152 * 0.747 = 258.
    const double a = 300.0, c = 0.02, m = 1.5, t0 = 300.0, tm = 1800.0, eps0 = 1.0;
    p[6] = a;
    p[9] = c;
    p[10] = m;
    p[11] = t0;
    p[12] = tm;
    p[13] = eps0;
    std::vector<double> hist(8, 0.0);
    double sig[6] = {};
    init_mat_jc(p.data(), sig, hist.data());
    ASSERT_EQ(hist[2], t0);
    ASSERT_EQ(hist[5], a);
    const double t = 900.0, dt = rglobal(w::dt);
    hist[2] = t;
    // A deviatoric step whose rate equals the smoothed rate already held.
    const double de = 2e-3;
    // The lateral strains are minus half the axial one, so the volume does not change and the
    // equivalent strain equals de exactly. That makes the equivalent rate de / dt.
    double deps[6] = {de, -0.5 * de, -0.5 * de, 0, 0, 0}, eps[6] = {de, -0.5 * de, -0.5 * de, 0, 0, 0};
    const double rate = de / dt;
    hist[1] = rate;
    int failed = 0;
    mat_jc(eps, deps, sig, failed, hist.data(), p.data());
    const double r = 1.0 + c * std::log(rate / eps0);
    const double z = 1.0 - std::pow((t - t0) / (tm - t0), m);
    EXPECT_NEAR(axial_q(sig), a * r * z, 1e-6 * a) << "flow stress A * rate factor * thermal factor";
    EXPECT_NEAR(hist[6], a * z, 1e-6 * a) << "yield stress without the rate factor";
    // The elastic trial stress is 3G de, and the return lowers it by 3G for each unit of plastic
    // strain. The drop to the flow stress divided by 3G is thus the plastic strain.
    EXPECT_NEAR(hist[0], (2.0 * shear * 1.5 * de - a * r * z) / (3.0 * shear), 1e-9) << "plastic strain";
    EXPECT_NEAR(hist[1], rate, 1e-9 * rate);
}

TEST_F(MaterialModels, JohnsonCookAdiabaticHeatingAndHardening) {
    Record p = elastic_record();
    const double a = 300.0, b = 500.0, n = 1.0;
    p[6] = a;
    p[7] = b;
    p[8] = n;
    p[12] = 1e20;
    p[13] = 1.0;
    p[71] = 4.5e8;  // cp
    p[73] = 0.9;    // beta
    std::vector<double> hist(8, 0.0);
    double sig[6] = {};
    init_mat_jc(p.data(), sig, hist.data());
    const double de = 4e-3;
    double deps[6] = {de, -0.5 * de, -0.5 * de, 0, 0, 0};
    int failed = 0;
    // The same array serves as total strain and increment, as this is the first step.
    mat_jc(deps, deps, sig, failed, hist.data(), p.data());
    // Linear hardening: q = 3G (eff trial strain - epsp) = A + B epsp.
    const double qt = 3.0 * shear * de;
    const double epsp = (qt - a) / (3.0 * shear + b);
    EXPECT_NEAR(hist[0], epsp, 1e-9) << "plastic strain";
    EXPECT_NEAR(axial_q(sig), a + b * epsp, 1e-6) << "flow stress on the hardening line";
    // The heat is taken from the stress at the end of the step times the whole plastic increment,
    // not from an average over the step. The state starts at temperature zero here, so hist[2] can
    // be read directly as the rise.
    EXPECT_NEAR(hist[2], 0.9 * (a + b * epsp) * epsp / (p[0] * p[71]), 1e-9) << "adiabatic temperature rise";
}

// The batched elastic update gives the one-point update's bits and moduli:
// plain, with the pressure cut-off, nonlinear shear and decaying viscosity.
// Taking the step's work as well, it gives the bits of the work before and
// after the one-point updates, point energies and sums alike, with points
// whose stress is not a number (left out when the first word is).
TEST_F(MaterialModels, ElasticPointsEqualOnePoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double a, b, c, cdec, pc;
        int count, nsv;
        int nan_word = -1;  // stress word set to NaN before the update
    };
    // Words count across all points, six each: 18 is the first word of point 3, 40 the fifth word
    // of point 6 and 6 * 10 the first word of point 10. The decaying case also has a wider state
    // block, 12 words instead of 9.
    const Case cases[] = {
        {"linear", 0.0, 0.0, 0.0, 0.0, 0.0, 8, 9},
        {"pressure cut-off", 0.0, 0.0, 0.0, 0.0, -20.0, 8, 9},
        {"nonlinear shear", 3.0, 40.0, 0.0, 0.0, 0.0, 8, 9},
        {"viscous, decaying", 0.0, 0.0, 2e-4, 3e-6, 0.0, 11, 12},
        {"viscous, no decay", 1.0, 0.0, 2e-4, 0.0, 0.0, 3, 9},
        {"first stress word of point 3 not a number", 0.0, 0.0, 0.0, 0.0, 0.0, 8, 9, 18},
        {"a later stress word of point 6 not a number", 0.0, 0.0, 0.0, 0.0, 0.0, 16, 9, 40},
        {"not a number past the lanes", 2.0, 0.0, 1e-4, 0.0, 0.0, 13, 10, 6 * 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Record p = elastic_record();
        p[6] = k.a, p[7] = k.b, p[8] = k.c, p[9] = k.cdec, p[11] = k.pc;
        p[70] = 1.2e-5, p[74] = 293.0;
        std::vector<double> strain(6 * k.count), deps(6 * k.count), stress(6 * k.count, 0.0), hist(k.nsv * k.count);
        std::vector<double> volume(k.count);
        std::vector<float> eint(k.count);
        for (int i = 0; i < k.count; ++i) {
            for (int j = 0; j < 6; ++j) {
                // The growing offset on the normal strains drives later points into compression.
                // The mean strain is positive at point 0 and negative at point 7, so the cut-off
                // case sees both signs.
                strain[6 * i + j] = 1e-3 * std::sin(0.7 * i + 1.3 * j) - (j < 3 ? 2e-4 * i : 0.0);
                deps[6 * i + j] = 1e-5 * std::cos(0.4 * i - j);
                stress[6 * i + j] = 1e6 * std::cos(0.9 * i + j);
                hist[k.nsv * i + j] = 3.0 * std::sin(i + j);
            }
            hist[k.nsv * i + 6] = 293.0 + 40.0 * i;
            volume[i] = 1e-6 * (1.0 + 0.1 * i);
            eint[i] = static_cast<float>(0.25 * i);
        }
        if (k.nan_word >= 0) stress[k.nan_word] = nan;
        for (const bool with_work : {false, true}) {
            SCOPED_TRACE(with_work ? "with the work" : "update alone");
            std::vector<double> s1 = stress, h1 = hist, s2 = stress, h2 = hist;
            std::vector<float> e1 = eint, e2 = eint;
            int f1 = 0, f2 = 0;
            double g1 = 0.0, k1 = 0.0, l1 = 0.0, g2 = 0.0, k2 = 0.0, l2 = 0.0;
            double w1[2] = {0.0, 0.0}, w2[2] = {0.0, 0.0};
            // The reference takes work in two parts: the increments against the old stress before
            // the update and against the new stress after it. Both calls add to e1, so their order
            // around the update must match what the batch does in one pass.
            if (with_work)
                w1[0] = update_solid_internal_energy(s1.data(), deps.data(), volume.data(), e1.data(), w1[0], k.count);
            for (int i = 0; i < k.count; ++i)
                mat_elastic(&strain[6 * i], &deps[6 * i], &s1[6 * i], f1, &h1[k.nsv * i], p.data(), g1, k1, l1);
            if (with_work) {
                w1[1] = update_solid_internal_energy(s1.data(), deps.data(), volume.data(), e1.data(), w1[1], k.count);
                mat_elastic_points(strain.data(), deps.data(), s2.data(), f2, h2.data(), k.nsv, k.count, p.data(), g2,
                                   k2, l2, volume.data(), e2.data(), w2);
            } else {
                mat_elastic_points(strain.data(), deps.data(), s2.data(), f2, h2.data(), k.nsv, k.count, p.data(), g2,
                                   k2, l2);
            }
            for (size_t j = 0; j < s1.size(); ++j) ASSERT_EQ(std::memcmp(&s1[j], &s2[j], 8), 0) << "stress word " << j;
            // Compared by value, unlike the stresses, so a NaN in the state would fail here.
            for (size_t j = 0; j < h1.size(); ++j) ASSERT_EQ(h1[j], h2[j]) << "state word " << j;
            for (int i = 0; i < k.count; ++i) ASSERT_EQ(std::memcmp(&e1[i], &e2[i], 4), 0) << "energy of point " << i;
            for (int h = 0; h < 2; ++h) EXPECT_EQ(std::memcmp(&w1[h], &w2[h], 8), 0) << "work " << h;
            // The references hold what the last one-point call left in them, so the batch has to
            // report the values of its final point.
            EXPECT_EQ(g1, g2);
            EXPECT_EQ(k1, k2);
            EXPECT_EQ(l1, l2);
            EXPECT_EQ(f1, f2);
        }
    }
}

// The batched Johnson-Cook update gives the one-point update's bits for
// every point of a batch: points below and above yield, hot and cold, with
// and without the rate term, batches shorter and longer than the lanes;
// batches where no point flows, none is hot or none is fast enough for the
// rate term; points at the melting temperature and a point with NaN input.
TEST_F(MaterialModels, JohnsonCookPointsEqualOnePoint) {
    struct Case {
        const char* name;
        double b, n, c, m, cp, eoff;
        int count, nsv;
        double scale = 1.0, hot = 900.0, eps0 = 1.0;  // strain increments, hot points' temperature, reference rate
        int yielding = 1;                             // 1: some points flow, 0: none, -1: not checked
        bool nan = false;                             // a NaN strain increment at point 2
    };
    // The one-point case asks for no particular flow result because point 0 has a zero strain
    // increment. In the case without flow, scaled strains, a temperature equal to p[11] and a
    // reference rate of 1e9 keep hardening, softening and rate terms idle together.
    const Case cases[] = {
        {"hardening, rate and heat", 500.0, 0.3, 0.02, 1.1, 4.5e8, 0.0, 8, 8},
        {"no hardening term", 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 8, 8},
        {"linear hardening, wide state blocks", 300.0, 1.0, 0.01, 0.0, 4.5e8, 0.5, 5, 12},
        {"more points than lanes", 400.0, 0.45, 0.03, 0.8, 4.5e8, 0.0, 27, 8},
        {"one point", 400.0, 0.45, 0.03, 0.8, 4.5e8, 0.0, 1, 8, 1.0, 900.0, 1.0, -1},
        {"no point flows, none hot, rates below the reference", 500.0, 0.3, 0.02, 1.1, 4.5e8, 0.0, 16, 8, 1e-6, 300.0,
         1e9, 0},
        {"points at the melting temperature", 500.0, 0.3, 0.02, 1.1, 4.5e8, 0.0, 16, 8, 1.0, 1700.0},
        {"a NaN strain increment", 500.0, 0.3, 0.02, 1.1, 4.5e8, 0.0, 8, 8, 1.0, 900.0, 1.0, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Record p = elastic_record();
        p[6] = 250.0, p[7] = k.b, p[8] = k.n, p[9] = k.c, p[10] = k.m;
        p[11] = 300.0, p[12] = 1700.0, p[13] = k.eps0, p[14] = k.eoff;
        p[16] = 1.0, p[17] = 1.0, p[19] = 0.05;
        p[70] = 1.2e-5, p[71] = k.cp, p[73] = 0.9, p[74] = 293.0;
        std::vector<double> strain(6 * k.count), deps(6 * k.count), stress(6 * k.count), hist(k.nsv * k.count, 0.0);
        load_points(k.scale, strain, deps, stress);
        for (int i = 0; i < k.count; ++i) {
            // Every third point hot, every fourth already plastic.
            double* h = &hist[k.nsv * i];
            h[0] = i % 4 == 3 && k.yielding != 0 ? 0.01 * i : 0.0;
            h[1] = 50.0 * i;
            h[2] = i % 3 == 0 ? k.hot : 300.0;
            // No init routine runs here, so the state is written by hand. This word gets the value
            // init_mat_jc gives it, the initial yield stress.
            h[5] = p[6];
            h[7] = 1e-5 * i;
        }
        if (k.nan) deps[6 * 2] = std::nan("");
        std::vector<double> s1 = stress, h1 = hist, s2 = stress, h2 = hist;
        int f1 = 0, f2 = 0;
        for (int i = 0; i < k.count; ++i)
            mat_jc(&strain[6 * i], &deps[6 * i], &s1[6 * i], f1, &h1[k.nsv * i], p.data());
        mat_jc_points(strain.data(), deps.data(), s2.data(), f2, h2.data(), k.nsv, k.count, p.data());
        int yielded = 0;
        for (int i = 0; i < k.count; ++i) yielded += h1[k.nsv * i] > hist[k.nsv * i];
        if (k.yielding == 1) {
            EXPECT_GT(yielded, 0) << "some points flow";
        } else if (k.yielding == 0) {
            EXPECT_EQ(yielded, 0) << "no point flows";
        }
        // Bit for bit, NaN and the sign of zero included.
        for (size_t j = 0; j < s1.size(); ++j)
            ASSERT_EQ(std::memcmp(&s1[j], &s2[j], sizeof(double)), 0) << "stress word " << j << ": " << s1[j] << " " << s2[j];
        for (size_t j = 0; j < h1.size(); ++j)
            ASSERT_EQ(std::memcmp(&h1[j], &h2[j], sizeof(double)), 0) << "state word " << j << ": " << h1[j] << " " << h2[j];
        EXPECT_EQ(f1, f2);
        if (k.nan) {
            EXPECT_TRUE(std::isnan(s2[6 * 2])) << "the NaN point's stress is NaN";
            // Checks point 3, the next one in the batch, to show that the NaN does not spread
            // across lanes.
            EXPECT_FALSE(std::isnan(s2[6 * 3 + 1])) << "its neighbours do not take it";
        }
        if (k.hot >= p[12]) {
            EXPECT_EQ(h2[2], p[12]) << "a point at the melting temperature stays there";
        }

        // The stress work taken in the update equals the group pass's own
        // before and after it, word for word (a NaN point is left out).
        std::vector<double> s3 = stress, h3 = hist, vol(k.count);
        for (int i = 0; i < k.count; ++i) vol[i] = 1e-6 * (1.0 + 0.1 * i);
        // Puts a NaN in the first stress word of point 1. The guard keeps index 6 inside the
        // array, as the one-point case holds only six stress words. It must come before the copy
        // into before, so that both routes start from the same stresses.
        if (k.count > 2) s3[6] = std::nan("");
        // e3 is copied before e1 is changed, so both energies start at 0.25.
        std::vector<float> e1(k.count, 0.25f), e3 = e1;
        std::vector<double> before = s3, h4 = hist;
        const double w0 = update_solid_internal_energy(before.data(), deps.data(), vol.data(), e1.data(), 0.0, k.count);
        for (int i = 0; i < k.count; ++i) mat_jc(&strain[6 * i], &deps[6 * i], &before[6 * i], f1, &h4[k.nsv * i], p.data());
        const double w1 = update_solid_internal_energy(before.data(), deps.data(), vol.data(), e1.data(), 0.0, k.count);
        double work[2] = {0.0, 0.0};
        mat_jc_points(strain.data(), deps.data(), s3.data(), f2, h3.data(), k.nsv, k.count, p.data(), vol.data(),
                      e3.data(), work);
        // Not every card and state width lets the batch take the work, so the sums are compared
        // only where the query says it does.
        if (mat_jc_points_take_work(p.data(), k.nsv)) {
            EXPECT_EQ(work[0], w0) << "work before the update";
            EXPECT_EQ(work[1], w1) << "work after the update";
            for (int i = 0; i < k.count; ++i) ASSERT_EQ(e3[i], e1[i]) << "energy of point " << i;
            // With a single point there is only point 0, whose increment is zero, and its work is
            // rightly zero.
            if (k.count > 1) {
                EXPECT_NE(w1, 0.0) << "the points do work";
            }
        }
    }
}

TEST(ReturnMappings, YieldTestAndRadialReturnEdges) {
    const double g = 1000.0, sy = 100.0;
    // A uniaxial deviator (2/3, -1/3, -1/3) times a stress has exactly that stress as its
    // effective value, here 1.00001 sy. The preset flag 5 and dp0 -7 show which outputs are
    // written when the point does not yield: the flag is, dp0 is not.
    double s[6] = {2.0 / 3.0 * sy * 1.00001, -1.0 / 3.0 * sy * 1.00001, -1.0 / 3.0 * sy * 1.00001, 0, 0, 0};
    double q = 0, dp0 = -7.0;
    int flag = 5;
    vonmises_1(g, sy, q, s, dp0, flag);
    EXPECT_EQ(flag, 0) << "1.00001 sy exactly does not yield";
    EXPECT_EQ(dp0, -7.0);
    // Doubling gives an effective stress of 200.002, an overshoot of about 100 and a trial
    // increment of 100.002 / 3000, about 0.0333.
    for (double& x : s) x *= 2.0;
    vonmises_1(g, sy, q, s, dp0, flag);
    ASSERT_EQ(flag, 1);
    double s_perf[6], s_soft[6], epsp = 0, dp = 0;
    // The returns scale the deviator in place, so each one works on its own copy of the trial
    // state.
    std::copy(s, s + 6, s_perf);
    std::copy(s, s + 6, s_soft);
    double qp = q;
    vonmises_2(sy, sy, qp, s_perf, dp0, epsp, dp);
    EXPECT_NEAR(qp, sy, 1e-12) << "perfect plasticity returns onto sy";
    EXPECT_NEAR(dp, dp0, 1e-15);
    double qs = q;
    epsp = 0;
    // The yield stress falls by 1e6 against an overshoot of only 100, an extreme slope that forces
    // the cap on dp / dp0 to act.
    vonmises_2(sy, sy - 1e6, qs, s_soft, dp0, epsp, dp);
    EXPECT_LE(dp / dp0, 2.0 + 1e-12) << "softening ratio capped at 2";
    // A negative additive coefficient ignores the rate.
    double s_rate[6], s_plain[6], qr = q, qn = q, er = 0, en = 0, dr = 0, dn = 0, rate = 5.0;
    std::copy(s, s + 6, s_rate);
    std::copy(s, s + 6, s_plain);
    vonmises_2_rate(g, sy, sy + 10.0, qr, s_rate, er, dr, 0.1, 1.0, -1.0, 1e-3, rate);
    vonmises_2(sy, sy + 10.0, qn, s_plain, dp0, en, dn);
    EXPECT_NEAR(qr, qn, 1e-9);
    EXPECT_NEAR(dr, dn, 1e-12);
}

TEST(ReturnMappings, HosfordValueLimits) {
    const double s[6] = {120.0, -50.0, -70.0, 40.0, -20.0, 15.0};
    double lam[3], q = 0, dp0 = 0;
    int flag = 0;
    // The yield stress of 1e9 is far above the stresses, so the call serves only to measure q.
    // With n = 1 half the sum of the three principal differences equals the largest one, since the
    // two smaller add up to it.
    tresca_1(2, 1000.0, 1e9, q, s, lam, dp0, flag);
    EXPECT_NEAR(q, eff_mises(s), 1e-4 * q) << "n = 2 is von Mises";
    tresca_1(1, 1000.0, 1e9, q, s, lam, dp0, flag);
    EXPECT_NEAR(q, eff_tresca(s), 1e-4 * q) << "n = 1 is the largest principal difference";
}

TEST(ReturnMappings, RateReturnMatchesTheRateLaw) {
    // Perfect plasticity with multiplicative rate law: q_end = sy (1 + rate/eps0)^C at the converged rate.
    const double g = 1000.0, sy = 100.0, dt = 1e-3, c = 0.1, eps0 = 1.0;
    double s[6] = {200.0, -100.0, -100.0, 0, 0, 0};
    double q = eff_mises(s), epsp = 0, dp = 0, rate = 0;
    // Starts at q = 300 and must satisfy 300 - 3000 dp = 100 (1 + 1000 dp)^0.1. The two sides meet
    // near dp = 0.0506, where both are about 148.
    vonmises_2_rate(g, sy, sy, q, s, epsp, dp, c, eps0, 0.0, dt, rate);
    const double implied = dp / dt;
    // The rate is rebuilt from the returned increment instead of read from rate, so the check ties
    // stress and increment together directly. The tolerance leaves room for the iteration's
    // stopping error.
    EXPECT_NEAR(q, sy * std::pow(1.0 + implied / eps0, c), 2e-3 * q) << "dynamic yield stress at implied rate";
    EXPECT_NEAR(q, eff_mises(s), 1e-9 * q);
}

// Without a time step the rate returns give the rate-free results.
TEST(ReturnMappings, RateReturnsWithoutATimeStepAreRateFree) {
    const double g = 1000.0, sy = 100.0;
    double s[6] = {200.0, -100.0, -100.0, 0, 0, 0}, plain[6];
    std::copy(s, s + 6, plain);
    double q = eff_mises(s), qn = q, epsp = 0, en = 0, dp = 0, dn = 0, rate = 7.0;
    vonmises_2_rate(g, sy, sy + 10.0, q, s, epsp, dp, 0.1, 1.0, 0.0, 0.0, rate);
    // No yield test ran here, so the trial increment is formed by hand as overshoot over 3G. The
    // argument is evaluated before the call replaces qn with the returned stress.
    vonmises_2(sy, sy + 10.0, qn, plain, (qn - sy) / (3.0 * g), en, dn);
    EXPECT_NEAR(q, qn, 1e-9 * q);
    EXPECT_NEAR(dp, dn, 1e-15);
    EXPECT_EQ(rate, 0.0);
    // In this block dt is the plastic strain increment the return hands back, not a time step; d0
    // is the trial increment from the yield test.
    double t[6] = {200.0, -100.0, -100.0, 30, 0, 0}, lam[3], qt = 0, d0 = 0, et = 0, dt = 0;
    int flag = 0, count = 0;
    tresca_1(4, g, sy, qt, t, lam, d0, flag);
    rate = 3.0;
    tresca_2_rate(4, g, sy, 0.0, qt, t, lam, d0, et, dt, 0.1, 1.0, 0.0, rate, count);
    EXPECT_TRUE(std::isfinite(qt));
    EXPECT_NEAR(qt, sy, 1e-3 * sy) << "one rate-free step onto sy";
}

// The signed-difference Hosford pair: even n measures like the absolute
// form; the return lands on the yield stress of the plastic strain it books
// for linear hardening, on a stress of the same principal directions.
TEST(ReturnMappings, HosfordPairReturnsOntoItsSurface) {
    const double g = 80e9, sy = 300e6, h = 2e9;
    struct Case {
        int n;
        double s[6];
    };
    // The normal components of each case add up to zero, as the functions expect a deviator. The n
    // = 6 case has no shear, so its principal axes are the coordinate axes, while the other two
    // are turned.
    for (const Case& c : {Case{2, {900e6, -400e6, -500e6, 100e6, 0, 50e6}}, Case{6, {700e6, -200e6, -500e6, 0, 0, 0}},
                          Case{8, {600e6, -100e6, -500e6, 200e6, -80e6, 30e6}}}) {
        double s[6], lam[3], abs_lam[3], q = 0, phi = 0, dp0 = 0, qa = 0, da = 0;
        std::copy(c.s, c.s + 6, s);
        int flag = 0, fa = 0;
        hosford_1(g, c.n, sy, q, phi, s, lam, dp0, flag);
        tresca_1(c.n, g, sy, qa, s, abs_lam, da, fa);
        ASSERT_EQ(flag, 1) << c.n;
        EXPECT_NEAR(q, qa, 1e-6 * qa) << "even n: signed and absolute powers agree";
        // phi is the surface value before the root is taken, so it equals q to the power n.
        EXPECT_NEAR(std::pow(phi, 1.0 / c.n), q, 1e-5 * q);
        // Starting from 0.01 shows that the return adds its increment to the plastic strain
        // instead of replacing it.
        double epsp = 0.01, dp = 0;
        // The fourth argument is the yield stress after the full trial increment. The return books
        // a smaller dp when the material hardens, and q must match the line at that dp, not at
        // dp0.
        hosford_2(g, c.n, sy, sy + h * dp0, q, phi, s, lam, dp0, epsp, dp);
        EXPECT_GT(dp, 0.0);
        EXPECT_NEAR(epsp, 0.01 + dp, 1e-15);
        EXPECT_NEAR(q, sy + h * dp, 1e-4 * sy) << c.n;
        double ev[3], check = 0, dd = 0;
        eigval_3x3_symm(s, ev);
        // Measures the rebuilt stress anew, so an error in reassembling it from principal values
        // would show even if q itself were right.
        tresca_1(c.n, g, sy, check, s, ev, dd, fa);
        EXPECT_NEAR(check, q, 1e-6 * q) << "the rebuilt stress carries q";
    }
}

TEST(HistoryInfo, TablesAreConstantsAndRunTwiceAlike) {
    set_history_info();
    const auto first = global_blocks::location_of_damage_level;
    // The second call must leave the table as the first did; a setup that added to earlier values
    // would drift.
    set_history_info();
    EXPECT_EQ(first, global_blocks::location_of_damage_level);
    // The count of 31 agrees with the state length the metal tests allocate. Places count from
    // one, so the yield stress at place 8 is the hist[7] those tests read.
    EXPECT_EQ(number_of_state_variables(3), 31);
    EXPECT_EQ(number_of_state_variables(38), 0);
    EXPECT_EQ(number_of_state_variables(4), 1);
    EXPECT_EQ(damage_location(2, 5), 5);
    EXPECT_EQ(location_of_yield_stress(3), 8);
    EXPECT_EQ(location_of_weldsim_yield_stress(29), 4);
    EXPECT_EQ(location_of_crack_flag(53), 13);
    EXPECT_EQ(location_of_texture(44), 17);
    EXPECT_EQ(number_of_state_variables(74), 0);
}

// A Hosford return that cannot reach the surface (here a hardening curve that
// runs off to infinity) stops the run with an input error instead of leaving
// the stress off the surface after the last pass.
TEST_F(MaterialModels, MetalHosfordReturnThatDoesNotConvergeStops) {
    // The strain step is much larger than the 2e-3 at which the ordinate becomes infinite, so the
    // iteration runs into the unbounded segment.
    curve({0.0, 200.0, 1e-3, 300.0, 2e-3, std::numeric_limits<double>::infinity()});
    HosfordPoint pt;
    Record& p = pt.p;
    std::vector<double>& hist = pt.hist;
    double* sig = pt.sig;
    double *eps = pt.eps, *deps = pt.deps;
    int& failed = pt.failed;
    EXPECT_EXIT(
        {
            ::dup2(fileno(stderr), fileno(stdout));
            mat_metal(eps, deps, sig, failed, hist.data(), p.data(), 1.0, nullptr, 1);
        },
        ::testing::ExitedWithCode(1), "MAT_METAL(.|\n)*Invalid value");
}
