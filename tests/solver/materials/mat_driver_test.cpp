// Material update driver, shell driver, set-up and element erosion on small
// element sets built directly in the store.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/database_test_support.h"
#include "tests/solver/mat_test_support.h"
#include "tests/solver/store_mesh_support.h"
#include "solver/store/database_access.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_main.h"
#include "solver/materials/mat_main_internal.h"
#include "solver/materials/mat_models.h"
#include "solver/util/math.h"

namespace {

using namespace mat_test;

// Johnson-Cook without hardening, rate or thermal terms: yield stress a.
Record plastic_record(double a) {
    Record p = elastic_record();
    p[6] = a;
    p[12] = 1.0e20;
    p[13] = 1.0;
    return p;
}

template <char H>
db_view<typename db_heap_type<H>::type> make(db_slot<H> s, int64_t n) {
    db_resize(s, 0, n - db_segment(s).size());
    return db_segment(s);
}

class MatDriver : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        set_history_info();
        rglobal(w::dt) = 1e-6;
    }
    void TearDown() override {
        close_eroded_element_list();
        StoreTest::TearDown();
    }

    // `elements` elements of solid family f in part 1 (user id 7) of one
    // material of the given type; all points of volume 1.
    void build(int f, int elements, int type, const Record& rec) {
        f_ = f;
        n_ = solid_points_per_element(f);
        const int64_t pts = int64_t{elements} * n_;
        const int nsv = number_of_state_variables(type);
        static constexpr db_slot<'i'> pid[10] = DB_FAMILY_SLOTS('i', pid), fail[10] = DB_FAMILY_SLOTS('i', fail),
                                      i2u[10] = DB_FAMILY_SLOTS('i', i2u);
        static constexpr db_slot<'r'> strain[10] = DB_FAMILY_SLOTS('r', strain),
                                      deps[10] = DB_FAMILY_SLOTS('r', deps),
                                      stress[10] = DB_FAMILY_SLOTS('r', stress),
                                      history[10] = DB_FAMILY_SLOTS('r', history),
                                      volume[10] = DB_FAMILY_SLOTS('r', volume),
                                      inivol[10] = DB_FAMILY_SLOTS('r', inivol),
                                      esize[10] = DB_FAMILY_SLOTS('r', esize),
                                      eosdata[10] = DB_FAMILY_SLOTS('r', eosdata),
                                      stiffness[10] = DB_FAMILY_SLOTS('r', stiffness),
                                      field[10] = DB_FAMILY_SLOTS('r', field);
        static constexpr db_slot<'l'> lochis[10] = DB_FAMILY_SLOTS('l', lochis);
        static constexpr db_slot<'s'> eint[10] = DB_FAMILY_SLOTS('s', eint);
        s_ = {pid[f], fail[f], strain[f], deps[f], stress[f], history[f], stiffness[f], lochis[f], eint[f]};
        make(pid[f], elements);
        make(i2u[f], elements);
        make(fail[f], elements);
        make(strain[f], 6 * pts);
        make(deps[f], 6 * pts);
        make(stress[f], 6 * pts);
        make(history[f], std::max<int64_t>(1, nsv * pts));
        make(lochis[f], elements);
        make(volume[f], pts);
        make(inivol[f], pts);
        make(esize[f], elements);
        make(eosdata[f], 3 * pts);
        make(stiffness[f], 6 * elements);
        make(field[f], pts);
        make(eint[f], pts);
        make(ip_solid_group, 20);
        make(ip_part_matid, 1);
        make(ip_part_eosid, 1);
        make(ip_part_i2u, 1);
        make(ip_part_rdata, 1000);
        make(ip_mat_type, 2);
        make(ip_mat_i2u, 2);
        make(ip_mat_parm, 400);
        make(ip_mat_fcn, 400);
        // Views are taken only once every segment has its room.
        for (int e = 1; e <= elements; ++e) {
            db_segment(pid[f])(e) = 1;
            db_segment(i2u[f])(e) = 100 + e;
            db_segment(lochis[f])(e) = int64_t{e - 1} * n_ * nsv + 1;
        }
        for (int64_t k = 1; k <= pts; ++k) db_segment(volume[f])(k) = db_segment(inivol[f])(k) = 1.0;
        db_segment(ip_solid_group)(f) = 1;
        db_segment(ip_solid_group)(10 + f) = elements + 1;
        iglobal(129 + f) = 1;
        iglobal(f) = elements;
        db_segment(ip_part_matid)(1) = 1;
        db_segment(ip_part_i2u)(1) = 7;
        iglobal(w::part_count) = 1;
        db_segment(ip_part_rdata)(91) = 100.0;
        db_segment(ip_mat_type)(1) = type;
        db_segment(ip_mat_i2u)(1) = 1;
        for (int k = 0; k < 200; ++k) db_segment(ip_mat_parm)(k + 1) = rec[k];
        iglobal(w::material_count) = 1;
    }
    double& part(int k) { return db_segment(ip_part_rdata)(k); }
    int32_t& status(int e) { return db_segment(s_.fail)(e); }
    // Component c (0..5) of point i of element e.
    double& at(db_slot<'r'> s, int e, int i, int c) { return db_segment(s)(6 * (int64_t{e - 1} * n_ + i - 1) + c + 1); }
    double& hist(int e, int i, int v, int type) {
        return db_segment(s_.history)(db_segment(s_.lochis)(e) + int64_t{i - 1} * number_of_state_variables(type) +
                                      v - 1);
    }
    // Adds the same strain increment to every point of every element.
    void strain_step(const std::array<double, 6>& d) {
        auto de = db_segment(s_.deps), e = db_segment(s_.strain);
        for (int64_t k = 0; k < de.count; ++k) {
            de(k + 1) = d[static_cast<size_t>(k % 6)];
            e(k + 1) += d[static_cast<size_t>(k % 6)];
        }
    }
    std::vector<std::string> eroded_rows() {
        close_eroded_element_list();
        std::ifstream in(dir_ / "eroded_elements.info");
        std::vector<std::string> rows;
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') rows.push_back(line);
        return rows;
    }
    struct Slots {
        db_slot<'i'> pid, fail;
        db_slot<'r'> strain, deps, stress, history, stiffness;
        db_slot<'l'> lochis;
        db_slot<'s'> eint;
    } s_{};
    int f_ = 0, n_ = 0;
};

TEST_F(MatDriver, ElasticHexahedronFollowsHookeAndStoresItsWork) {
    build(2, 1, 1, elastic_record());
    init_mat_main();
    const double step = 1e-4;
    for (int k = 0; k < 10; ++k) {
        strain_step({step, 0, 0, 0, 0, 0});
        mat_main();
    }
    const double eps = 10 * step;
    for (int i = 1; i <= 8; ++i) {
        EXPECT_NEAR(at(s_.stress, 1, i, 0), (bulk + 4.0 * shear / 3.0) * eps, 1e-9) << "sxx at point " << i;
        EXPECT_NEAR(at(s_.stress, 1, i, 1), (bulk - 2.0 * shear / 3.0) * eps, 1e-9) << "syy at point " << i;
        EXPECT_NEAR(at(s_.stress, 1, i, 3), 0.0, 1e-12);
    }
    auto k = db_segment(s_.stiffness);
    EXPECT_DOUBLE_EQ(k(1), shear);
    EXPECT_DOUBLE_EQ(k(2), bulk);
    // Linear material: the trapezoidal work is exact, 1/2 sigma eps per point,
    // on each step's middle volume. The fixture holds every point's volume (1)
    // as the one each step ends at: the middle one is exp(-step / 2) of it.
    const double work = 8 * 0.5 * (bulk + 4.0 * shear / 3.0) * eps * eps * std::exp(-0.5 * step);
    EXPECT_NEAR(part(12), work, 1e-9 * work) << "part internal energy";
    float sum = 0;
    for (int i = 1; i <= 8; ++i) sum += db_segment(s_.eint)(i);
    EXPECT_NEAR(sum, work, 1e-5 * work);
}

// The work of the step before and after the elastic update of hexahedra,
// taken eight points side by side, against the same sums point by point over
// the whole group: each point's float energy and the part's internal energy
// bit for bit, with points whose first stress is not a number left out.
TEST_F(MatDriver, StepWorkOfHexahedraEqualsThePointByPointSums) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> stress;  // element, point, component (from 0) -> value below
        std::vector<double> values;
    } cases[] = {
        {"finite values", {}, {}},
        {"first stress of a point not a number", {{1, 3, 0}}, {nan}},
        {"a later stress of a point not a number", {{2, 5, 4}}, {nan}},
        {"infinite stress on a zero increment", {{1, 2, 5}}, {inf}},
        {"not a number in two points of one element", {{3, 1, 0}, {3, 8, 0}}, {nan, nan}},
    };
    for (const Case& c : cases) {
        SetUp();
        build(2, 3, 1, elastic_record());
        init_mat_main();
        strain_step({1e-4, -2e-5, 3e-5, 0, 0, 0});
        mat_main();
        const int64_t pts = 24;
        auto vol = db_segment(ip_hexl_volume);
        for (int64_t k = 1; k <= pts; ++k) vol(k) = 1.0 + 0.01 * static_cast<double>(k);
        strain_step({2e-5, 1e-5, -4e-5, 3e-5, -1e-5, 0.0});
        for (int e = 1; e <= 3; ++e) at(s_.deps, e, 2, 5) = 0.0;
        for (size_t k = 0; k < c.stress.size(); ++k) {
            const auto& w = c.stress[k];
            at(s_.stress, static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2])) = c.values[k];
        }
        const std::vector<double> before(db_segment(s_.stress).ptr, db_segment(s_.stress).ptr + 6 * pts);
        const std::vector<double> deps(db_segment(s_.deps).ptr, db_segment(s_.deps).ptr + 6 * pts);
        std::vector<float> eint(db_segment(s_.eint).ptr, db_segment(s_.eint).ptr + pts);
        const double energy = part(12);
        mat_main();
        const double* after = db_segment(s_.stress).ptr;
        const double* v = db_segment(ip_hexl_volume).ptr;
        const double w0 = update_solid_internal_energy(before.data(), deps.data(), v, eint.data(), 0.0, pts);
        const double w1 = update_solid_internal_energy(after, deps.data(), v, eint.data(), 0.0, pts);
        const double expected = (energy + w0) + w1;
        EXPECT_EQ(std::memcmp(&expected, &part(12), sizeof expected), 0)
            << c.name << ": part energy " << part(12) << " against " << expected;
        for (int64_t k = 0; k < pts; ++k)
            EXPECT_EQ(std::memcmp(&eint[k], &db_segment(s_.eint).ptr[k], sizeof(float)), 0)
                << c.name << ": energy of point " << k << " " << db_segment(s_.eint).ptr[k] << " against " << eint[k];
        TearDown();
    }
}

// Start-ups of the explosive types on a one-point tetrahedron of unit point
// volume: lengths, energies held, detonation times and the products'
// pressure of a point that starts burnt.
TEST_F(MatDriver, ExplosiveStartUpsPrepareTheirStates) {
    struct Case {
        int type;
        std::vector<std::pair<int, double>> slots;        // slot (from 1), value
        std::vector<std::pair<int, double>> before;       // state (from 1) set before the start-up
        std::vector<std::pair<int, double>> states;       // state (from 1), expected value
        double sxx;                                       // expected normal stress
    };
    const double p0 = 371.2e9 * (1 - 0.3 / 4.15) * std::exp(-4.15) + 3.231e9 * (1 - 0.3 / 0.95) * std::exp(-0.95) +
                      0.3 * 7e9;
    const std::vector<std::pair<int, double>> jwl = {{15, 371.2e9}, {16, 3.231e9}, {17, 4.15}, {18, 0.95},
                                                     {19, 0.3},     {20, 7e9},     {21, 2.0},  {22, 0.25}};
    const Case cases[] = {
        // A detonation time still to come: solid until then, holds V0 e0.
        {71, jwl, {{5, 2e-3}}, {{5, 2e-3}, {4, 0}, {9, 7e9}, {6, 1}, {11, 1}, {15, 0.75}, {16, 1}}, 0.0},
        // A negative detonation time starts as products at the JWL pressure.
        {71, jwl, {{5, -1}}, {{5, -1}, {4, 1}, {7, 7e9}, {9, 0}, {12, 7e9}}, -p0},
        {72, {{20, 5e9}}, {}, {{6, 1}, {11, 1}, {9, 5e9}}, 0.0},
        // init0 = 1: burnt from the start, pressure omega e_b.
        {68, {{12, 0.4}, {13, 2e9}, {27, 1}, {29, 3.0}}, {}, {{2, 1}, {6, 1}, {8, 2e9}, {14, 1}, {7, 2e9},
                                                              {4, 1}, {5, 1}, {10, 1}}, -0.8e9},
    };
    for (const Case& c : cases) {
        Record rec = elastic_record();
        for (const auto& [slot, v] : c.slots) rec[static_cast<size_t>(slot - 1)] = v;
        build(1, 1, c.type, rec);
        for (int v = 1; v <= number_of_state_variables(c.type); ++v) hist(1, 1, v, c.type) = 0.0;
        for (int k = 0; k < 6; ++k) at(s_.stress, 1, 1, k) = 0.0;
        for (const auto& [v, x] : c.before) hist(1, 1, v, c.type) = x;
        init_mat_main();
        for (const auto& [v, x] : c.states)
            EXPECT_NEAR(hist(1, 1, v, c.type), x, 1e-9 * std::max(1.0, std::abs(x))) << c.type << " state " << v;
        EXPECT_NEAR(at(s_.stress, 1, 1, 0), c.sxx, 1e-9 * std::max(1.0, std::abs(c.sxx))) << c.type;
        if (c.type == 68) {
            EXPECT_EQ(db_segment(ip_mat_parm)(28), -1e20) << "p_c default";
            EXPECT_NEAR(db_segment(s_.stiffness)(3), 0.06 * 3.0 / std::sqrt(2.0), 1e-12) << "damping of l_ref";
        }
    }
}

TEST_F(MatDriver, PlasticTetrahedronStaysOnTheYieldSurfaceAndUnloadsElastically) {
    const double a = 300.0;
    build(1, 1, 2, plastic_record(a));
    init_mat_main();
    auto q_of = [this] {
        double s[6];
        for (int c = 0; c < 6; ++c) s[c] = at(s_.stress, 1, 1, c);
        const double m = (s[0] + s[1] + s[2]) / 3.0;
        for (int c = 0; c < 3; ++c) s[c] -= m;
        return eff_mises(s);
    };
    const double step = 1e-4;
    double first_yield = 0.0;
    for (int k = 1; k <= 40; ++k) {
        strain_step({step, 0, 0, 0, 0, 0});
        mat_main();
        const double elastic_q = 2.0 * shear * k * step;
        if (elastic_q <= a) {
            EXPECT_NEAR(q_of(), elastic_q, 1e-6) << "elastic step " << k;
        } else {
            EXPECT_NEAR(q_of(), a, 1e-6 * a) << "on the surface at step " << k;
            if (first_yield == 0.0) first_yield = k * step;
        }
    }
    EXPECT_GT(hist(1, 1, 1, 2), 0.0) << "plastic strain grows";
    const double epsp = hist(1, 1, 1, 2);
    strain_step({-step, 0, 0, 0, 0, 0});
    mat_main();
    EXPECT_NEAR(q_of(), a - 2.0 * shear * step, 1e-6 * a) << "elastic unloading";
    EXPECT_DOUBLE_EQ(hist(1, 1, 1, 2), epsp) << "no plastic flow on unloading";
}

// Each criterion of the driver erodes with its own code; the pending codes of
// other modules are applied by the element loop. Code 4 (material failure)
// has its own test below.
TEST_F(MatDriver, EveryErosionCodeIsRecordedAndTheElementCarriesNoStress) {
    struct Case {
        int code;
        const char* how;
    };
    const Case cases[] = {{1, "direct"},     {2, "geometric"},   {3, "volumetric"}, {5, "nan strain"},
                          {6, "pending"},     {7, "pending"},     {8, "increment"},  {9, "plastic"},
                          {10, "pending"},    {11, "temperature"}, {12, "damage"}};
    const int m = static_cast<int>(std::size(cases));
    // Type 3 keeps plastic strain, temperature and damage among its state
    // variables; every element is eroded before its model would run.
    build(2, m, 3, elastic_record());
    iglobal(w::run_report) = 1;
    rglobal(w::time) = 0.125e-2;
    for (int e = 1; e <= m; ++e) {
        const Case& c = cases[e - 1];
        const std::string how = c.how;
        if (how == "pending") status(e) = c.code;  // left by another module
        if (how == "direct") erode_element(e, 2, c.code);  // e.g. the time step
        if (how == "geometric") at(s_.strain, e, 3, 3) = 1.0;
        if (how == "volumetric")
            for (int j = 0; j < 3; ++j) at(s_.strain, e, 8, j) = 0.3;
        if (how == "nan strain") at(s_.strain, e, 2, 4) = std::nan("");
        if (how == "increment") at(s_.deps, e, 5, 2) = -150.0;
        if (how == "plastic") hist(e, 4, 1, 3) = 2.0;
        if (how == "temperature") hist(e, 6, 2, 3) = 2000.0;
        if (how == "damage") hist(e, 7, 3, 3) = 1.0;
        for (int i = 1; i <= 8; ++i) at(s_.stress, e, i, 0) = 50.0;
    }
    part(7) = 0.5;
    part(8) = 0.5;
    part(9) = 1.0;
    part(90) = 1500.0;
    part(92) = 0.99;
    mat_main();
    for (int e = 1; e <= m; ++e) EXPECT_EQ(status(e), 1) << cases[e - 1].how;
    // From the next pass on no eroded element carries stress.
    mat_main();
    const auto rows = eroded_rows();
    std::vector<int> codes;
    for (const auto& r : rows) codes.push_back(std::stoi(r.substr(39)));
    for (int e = 1; e <= m; ++e)
        for (int i = 1; i <= 8; ++i) EXPECT_EQ(at(s_.stress, e, i, 0), 0.0) << cases[e - 1].how;
    // Rows in the order of the driver: the criteria, the increment check,
    // damage, then the element loop.
    const std::vector<int> expected = {1, 2, 5, 3, 9, 11, 8, 12, 6, 7, 10};
    EXPECT_EQ(codes, expected);
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows[1], std::string("  ") + "     102" + "    " + "       7" + "    " + " 0.125000E-02" + "     2");
    std::ifstream in(dir_ / "eroded_elements.info");
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line) && header.size() < 20) header.push_back(line);
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(header[1], "# List of eroded elements");
    for (int k = 1; k <= erosion_code_count; ++k) {
        std::string t = erosion_code_text(k);
        t.resize(45, ' ');
        EXPECT_EQ(header[static_cast<size_t>(3 + k)], t) << "code text " << k;
    }
    EXPECT_EQ(header[18], "# element ID |  part ID  |     time     | code |");
}

TEST_F(MatDriver, MaterialFailureNeedsAQuarterOfThePoints) {
    Record rec = elastic_record();
    rec[79] = 5;     // strain limit damage
    rec[80] = 1;     // element erosion
    rec[81] = 0.01;  // equivalent strain limit
    build(2, 2, 1, rec);
    iglobal(w::run_report) = 1;
    at(s_.strain, 1, 1, 0) = 0.05;  // one failed point: the element stays
    at(s_.strain, 2, 2, 0) = 0.05;  // two failed points of eight: eroded with code 4
    at(s_.strain, 2, 5, 0) = 0.05;
    mat_main();
    EXPECT_EQ(status(1), 0);
    EXPECT_EQ(status(2), 1);
    const auto rows = eroded_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoi(rows[0].substr(39)), 4);
    // From the next pass on the failed element carries no stress and gets no update.
    strain_step({1e-4, 0, 0, 0, 0, 0});
    mat_main();
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(at(s_.stress, 2, i, 0), 0.0);
    EXPECT_GT(at(s_.stress, 1, 2, 0), 0.0);
}

TEST_F(MatDriver, ErodingTwiceWritesOneRowAndCode106IsRecordedAsSix) {
    build(1, 2, 1, elastic_record());
    iglobal(w::run_report) = 1;
    EXPECT_EQ(erode_element(1, 1, 106), 6);
    erode_element(1, 1, 3);
    EXPECT_EQ(iglobal(w::eroded_this_pass), 1);
    EXPECT_EQ(iglobal(w::topology_changed), 1);
    EXPECT_EQ(iglobal(w::element_eroded), 1);
    const auto rows = eroded_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoi(rows[0].substr(39)), 6);
    re_activate_element(1, 1);
    EXPECT_EQ(status(1), 0);
}

TEST_F(MatDriver, ErosionWithoutTextOutputWritesNoList) {
    build(1, 1, 1, elastic_record());
    iglobal(w::run_report) = 0;
    erode_element(1, 1, 2);
    EXPECT_EQ(status(1), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "eroded_elements.info"));
}

TEST_F(MatDriver, CriteriaLimitsAreInclusiveOrStrictAsStated) {
    build(1, 4, 1, elastic_record());
    // Pure engineering shear g gives q = g^2/3: q = 0.0625 for g = 0.25 sqrt(3).
    at(s_.strain, 1, 1, 3) = std::sqrt(3.0) * 0.25 * (1.0 + 1e-9);
    at(s_.strain, 2, 1, 3) = std::sqrt(3.0) * 0.25 * (1.0 - 1e-6);
    geometric_strain_erosion(db_segment(s_.strain).ptr, db_segment(s_.fail).ptr, 0.25, 1, 1, 2, 1, 2);
    EXPECT_EQ(status(1), 1) << "q reaching limit^2 erodes";
    EXPECT_EQ(status(2), 0);
    at(s_.strain, 3, 1, 0) = 0.3;
    at(s_.strain, 4, 1, 0) = 0.30001;
    volumetric_strain_erosion(db_segment(s_.strain).ptr, db_segment(s_.fail).ptr, 0.3, 1, 3, 4, 1, 3);
    EXPECT_EQ(status(3), 0) << "a trace equal to the limit stays";
    EXPECT_EQ(status(4), 1);
}

TEST_F(MatDriver, RigidPartGetsNoIncrementCheckAndNoWork) {
    build(1, 1, 4, elastic_record());
    at(s_.deps, 1, 1, 0) = 1.0e3;
    at(s_.stress, 1, 1, 0) = 5.0;
    mat_main();
    EXPECT_EQ(status(1), 0);
    EXPECT_EQ(at(s_.stress, 1, 1, 0), 5.0);
    EXPECT_EQ(part(12), 0.0);
}

TEST_F(MatDriver, NotANumberIncrementErodesWhateverTheLimit) {
    build(1, 1, 1, elastic_record());
    part(91) = 1.0e30;
    at(s_.deps, 1, 1, 5) = std::nan("");
    mat_main();
    EXPECT_EQ(status(1), 1);
}

// An elastic group checks each element's increments just before its update;
// against the group pass (forced by a damage limit that erodes nothing) every
// stress, point energy, status and the part's work match bit for bit, and the
// eroded rows come in the same order.
TEST_F(MatDriver, ElasticIncrementCheckInTheUpdateErodesAsTheGroupPass) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int family, elements;
        std::vector<std::array<int, 3>> out;  // element, point, component (from 0) beyond the limit
        std::vector<int> eroded;
        bool nan_increment = false;  // the first one not a number instead
    };
    const Case cases[] = {
        {"none out", 2, 4, {}, {}},
        {"elements 4 and 2 out", 2, 5, {{4, 8, 5}, {2, 1, 0}}, {2, 4}},
        {"a point not a number", 2, 3, {{3, 5, 2}, {1, 2, 4}}, {1, 3}, true},
        {"tetrahedra, first and last out", 1, 6, {{6, 1, 3}, {1, 1, 1}}, {1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> stress[2], deps;
        std::vector<float> eint[2];
        std::vector<int32_t> fail[2];
        std::vector<std::string> rows[2];
        double energy[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            SetUp();
            build(c.family, c.elements, 1, elastic_record());
            iglobal(w::run_report) = 1;
            part(92) = pass == 0 ? 0.0 : 1e30;
            strain_step({1e-4, -2e-5, 3e-5, 0, 0, 0});
            mat_main();
            strain_step({2e-5, 1e-5, -4e-5, 3e-5, -1e-5, 2e-5});
            for (size_t k = 0; k < c.out.size(); ++k) {
                const auto& o = c.out[k];
                at(s_.deps, o[0], std::min(o[1], n_), o[2]) = c.nan_increment && k == 0 ? nan : -250.0;
            }
            mat_main();
            const auto st = db_segment(s_.stress);
            stress[pass].assign(st.ptr, st.ptr + st.count);
            const auto en = db_segment(s_.eint);
            eint[pass].assign(en.ptr, en.ptr + en.count);
            const auto fl = db_segment(s_.fail);
            fail[pass].assign(fl.ptr, fl.ptr + c.elements);
            energy[pass] = part(12);
            for (const auto& r : eroded_rows()) rows[pass].push_back(r.substr(0, 10));
            TearDown();
        }
        std::vector<int> eroded;
        for (int e = 1; e <= c.elements; ++e)
            if (fail[0][e - 1] == 1) eroded.push_back(e);
        EXPECT_EQ(eroded, c.eroded);
        EXPECT_EQ(fail[0], fail[1]);
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(rows[0].size(), c.eroded.size());
        ASSERT_EQ(stress[0].size(), stress[1].size());
        EXPECT_EQ(std::memcmp(stress[0].data(), stress[1].data(), 8 * stress[0].size()), 0);
        EXPECT_EQ(std::memcmp(eint[0].data(), eint[1].data(), 4 * eint[0].size()), 0);
        EXPECT_EQ(std::memcmp(&energy[0], &energy[1], 8), 0) << energy[0] << " against " << energy[1];
        for (int e : c.eroded)
            for (int i = 1; i <= n_; ++i) EXPECT_EQ(stress[0][6 * (int64_t{e - 1} * n_ + i - 1)], 0.0);
    }
}

// Johnson-Cook elements whose state blocks follow one another are updated
// together: every intact point ends as the one-point update leaves it, bit for
// bit, and the part's work and the point energies are those of the group pass,
// whatever breaks the runs (failed or pending elements, state blocks out of
// order) and however the points fill the batches.
TEST_F(MatDriver, JohnsonCookElementRunsEqualTheOnePointUpdate) {
    struct Case {
        const char* name;
        int family, elements;
        std::vector<int> failed, pending;  // status 1; a code left by another module (6)
        bool reversed;                      // state blocks in reverse element order
    };
    const Case cases[] = {
        {"hexahedra, a failed and a pending element", 2, 6, {3}, {5}, false},
        {"one-point elements, runs of 16 and 23 points", 1, 40, {17}, {}, false},
        {"27 points, state blocks reversed", 4, 3, {}, {}, true},
        {"4 points, one run of 36", 3, 9, {}, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Record rec = plastic_record(250.0);
        rec[7] = 400.0, rec[8] = 0.4, rec[9] = 0.02, rec[10] = 1.1, rec[11] = 293.0, rec[12] = 1700.0;
        rec[16] = 1.0, rec[17] = 1.0, rec[71] = 4.5e8, rec[73] = 0.9, rec[74] = 293.0;
        build(k.family, k.elements, 2, rec);
        const int nsv = number_of_state_variables(2);
        if (k.reversed)
            for (int e = 1; e <= k.elements; ++e)
                db_segment(s_.lochis)(e) = int64_t{k.elements - e} * n_ * nsv + 1;
        init_mat_main();
        // Strain increments from elastic to well past yield, different at
        // every point; some points start plastic and hot.
        for (int e = 1; e <= k.elements; ++e)
            for (int i = 1; i <= n_; ++i) {
                const int q = (e - 1) * n_ + i;
                for (int c = 0; c < 6; ++c) {
                    at(s_.deps, e, i, c) = 1e-6 * (q % 7) * std::sin(1.0 + q + 2.0 * c);
                    at(s_.strain, e, i, c) = 3e-6 * (q % 5) * std::cos(0.5 * q + c);
                    at(s_.stress, e, i, c) = 60.0 * std::sin(0.3 * q - c);
                }
                if (q % 4 == 3) hist(e, i, 1, 2) = 1e-3 * q;
                if (q % 3 == 0) hist(e, i, 3, 2) = 900.0;
            }
        for (int e : k.failed) status(e) = 1;
        for (int e : k.pending) status(e) = 6;
        const int64_t pts = int64_t{k.elements} * n_;
        auto stress = db_segment(s_.stress), deps = db_segment(s_.deps), strain = db_segment(s_.strain);
        auto history = db_segment(s_.history);
        std::vector<double> s0(stress.ptr, stress.ptr + 6 * pts), h0(history.ptr, history.ptr + nsv * pts);
        std::vector<double> v(pts, 1.0);
        std::vector<float> eint(pts, 0.0f);
        for (int e : k.failed) std::fill_n(&s0[6 * int64_t{e - 1} * n_], 6 * n_, 0.0);
        const double before = update_solid_internal_energy(s0.data(), deps.ptr, v.data(), eint.data(), 0.0, pts);

        mat_main();
        int flowed = 0;
        for (int e = 1; e <= k.elements; ++e) {
            if (status(e) != 0) continue;
            for (int i = 1; i <= n_; ++i) {
                const int64_t q = int64_t{e - 1} * n_ + i - 1;
                double* h = &h0[db_segment(s_.lochis)(e) - 1 + int64_t{i - 1} * nsv];
                int failed = 0;
                const double epsp = h[0];
                mat_jc(&strain.ptr[6 * q], &deps.ptr[6 * q], &s0[6 * q], failed, h, rec.data());
                flowed += h[0] > epsp;
                for (int c = 0; c < 6; ++c)
                    ASSERT_EQ(std::memcmp(&s0[6 * q + c], &at(s_.stress, e, i, c), sizeof(double)), 0)
                        << "element " << e << " point " << i << " stress " << c;
                for (int j = 0; j < nsv; ++j)
                    ASSERT_EQ(std::memcmp(&h[j], &hist(e, i, j + 1, 2), sizeof(double)), 0)
                        << "element " << e << " point " << i << " state " << j;
            }
        }
        EXPECT_GT(flowed, 0) << "some points flow";
        for (int e : k.failed) EXPECT_EQ(at(s_.stress, e, 1, 0), 0.0) << "failed element " << e;
        for (int e : k.pending) EXPECT_EQ(status(e), 1) << "pending element " << e << " eroded";
        const std::vector<double> s1(stress.ptr, stress.ptr + 6 * pts);
        const double total = update_solid_internal_energy(s1.data(), deps.ptr, v.data(), eint.data(), before, pts);
        EXPECT_EQ(part(12), total) << "work of the step before and after the update";
        auto energies = db_segment(s_.eint);
        for (int64_t q = 0; q < pts; ++q) ASSERT_EQ(energies.ptr[q], eint[q]) << "energy of point " << q;
        TearDown();
        SetUp();
    }
}

TEST_F(MatDriver, SetUpSkipsFailedElementsAndFillsTheStiffness) {
    build(2, 2, 2, plastic_record(250.0));
    status(2) = 1;
    init_mat_main();
    auto k = db_segment(s_.stiffness);
    EXPECT_DOUBLE_EQ(k(1), shear);
    EXPECT_DOUBLE_EQ(k(2), bulk);
    EXPECT_EQ(k(7), 0.0) << "failed element left as it was";
    EXPECT_EQ(hist(1, 8, 6, 2), 250.0) << "initial yield stress A at every point";
    EXPECT_EQ(hist(2, 1, 6, 2), 0.0);
    EXPECT_EQ(iglobal(w::user_materials), 0) << "no user material in use";
}

void user_material_group() {
    ::dup2(fileno(stderr), fileno(stdout));
    init_mat_main();
}

TEST_F(MatDriver, UserMaterialWithoutItsLibraryStops) {
    build(1, 1, 12, elastic_record());
    status(1) = 1;  // stops even when every element of the group has failed
    EXPECT_EXIT(user_material_group(), ::testing::ExitedWithCode(1),
                " Error, user material file not specified!");
}

// A GPU engine hands back status words; the driver erodes with them, except a
// powder-burn element flagged for a large strain increment.
void fake_gpu_update(int32_t family) {
    auto fail = db_segment(ip_tetl_fail);
    if (family != 1) return;
    fail(1) = 3;
    fail(2) = 8;
}

TEST_F(MatDriver, GpuRouteErodesWithTheReturnedStatus) {
    build(1, 2, 1, elastic_record());
    iglobal(w::run_report) = 1;
    iglobal(w::gpu_elements) = 1;
    iglobal(w::gpu_materials) = 1;
    set_gpu_stress_update(fake_gpu_update);
    mat_main();
    set_gpu_stress_update(nullptr);
    EXPECT_EQ(status(1), 1);
    EXPECT_EQ(status(2), 1);
    auto rows = eroded_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::stoi(rows[0].substr(39)), 3);
    EXPECT_EQ(std::stoi(rows[1].substr(39)), 8);

    db_segment(ip_mat_type)(1) = 39;
    status(1) = status(2) = 0;
    set_gpu_stress_update(fake_gpu_update);
    mat_main();
    set_gpu_stress_update(nullptr);
    EXPECT_EQ(status(1), 1) << "code 3 erodes";
    EXPECT_EQ(status(2), 0) << "type 39 is not eroded for a strain increment on this route";
}

TEST_F(MatDriver, EquationOfStateReplacesThePressureAndTheBulkStiffness) {
    Record rec = plastic_record(300.0);
    build(1, 1, 2, rec);
    db_resize(ip_eos_parm, 0, 50);
    db_segment(ip_eos_parm)(50) = 1;  // Gruneisen with all coefficients 0: K ln(V0/V)
    db_segment(ip_part_eosid)(1) = 1;
    iglobal(w::eos_in_use) = 1;
    init_mat_main();
    db_segment(s_.stiffness)(3) = 7.0;
    // The compression is that of the point's volumetric strain; the point
    // volume, swollen, is not read for it.
    db_segment(ip_tetl_volume)(1) = 1.01;
    at(s_.strain, 1, 1, 0) = std::log(0.99);
    mat_main();
    EXPECT_NEAR(-at(s_.stress, 1, 1, 0), bulk * std::log(1.0 / 0.99), 1e-9) << "pressure of the EOS";
    EXPECT_EQ(db_segment(s_.stiffness)(2), bulk) << "largest tangent bulk modulus";
    EXPECT_EQ(db_segment(s_.stiffness)(3), 0.0) << "no viscosity at the start time";
}

// Johnson-Cook with per-point parameters: set-up from the card, the surface
// stays at A, and the plastic-work damage fails the element with code 4 once
// the work per volume reaches Wc0.
TEST_F(MatDriver, JohnsonCookFieldFailsByPlasticWork) {
    Record rec = elastic_record();
    rec[6] = 300.0;  // A
    rec[12] = 1e20;  // Tm
    rec[16] = 2.0;   // Wc0
    rec[19] = 1.0;   // erode
    build(1, 2, 29, rec);
    store_mesh::build_solid(1);
    iglobal(w::run_report) = 1;
    init_mat_main();
    EXPECT_NEAR(hist(1, 1, 2, 29), shear, 1e-9);
    EXPECT_NEAR(hist(1, 1, 3, 29), bulk, 1e-9);
    EXPECT_EQ(hist(1, 1, 22, 29), 300.0);
    EXPECT_EQ(hist(1, 1, 11, 29), 1.0) << "eps0 default";
    EXPECT_NEAR(db_segment(s_.stiffness)(1), shear, 1e-9);
    double work = 0.0;
    bool failed = false;
    for (int k = 1; k <= 400 && !failed; ++k) {
        const double epsp = hist(1, 1, 17, 29);
        strain_step({1e-3, 0, 0, 0, 0, 0});
        mat_main();
        failed = status(1) == 1;
        if (failed) break;
        double s[6];
        for (int c = 0; c < 6; ++c) s[c] = at(s_.stress, 1, 1, c);
        const double m = (s[0] + s[1] + s[2]) / 3.0;
        work += std::max(s[0], 0.0) * (hist(1, 1, 17, 29) - epsp);
        EXPECT_NEAR(hist(1, 1, 18, 29), work / 2.0, 1e-9 * work) << "D = plastic work / Wc0, step " << k;
        if (hist(1, 1, 17, 29) > epsp) {
            for (int c = 0; c < 3; ++c) s[c] -= m;
            EXPECT_NEAR(eff_mises(s), 300.0, 1e-6) << "on the surface";
        }
    }
    EXPECT_TRUE(failed);
    const auto rows = eroded_rows();
    ASSERT_EQ(rows.size(), 2u) << "both elements strained alike";
    EXPECT_EQ(std::stoi(rows[0].substr(39)), 4);
}

TEST_F(MatDriver, ErodedElementOfAParticleLinkedPartHandsOverItsMass) {
    build(1, 2, 1, elastic_record());
    store_mesh::build_solid(1);
    make(ip_tetl_mass, 2);
    make(ip_node_addstat, 8);
    db_segment(ip_tetl_mass)(1) = db_segment(ip_tetl_mass)(2) = 4.0;
    for (int k = 1; k <= 8; ++k) db_segment(ip_node_addstat)(k) = 10.0;
    erode_element(2, 1, 3);
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k) sum += db_segment(ip_node_addstat)(k);
    EXPECT_EQ(sum, 80.0) << "a part without a linked sub-domain keeps its node masses";
    part(132) = 1.0;
    erode_element(1, 1, 3);
    sum = 0.0;
    for (int k = 1; k <= 8; ++k) sum += db_segment(ip_node_addstat)(k);
    EXPECT_NEAR(80.0 - sum, 0.99 * 4.0, 1e-12) << "99 per cent of the element mass leaves its nodes";
}

// Shells: a quadrilateral elastic shell follows Hooke; failed points beyond
// the threshold only flag it.
class ShellDriver : public MatDriver {
protected:
    void build_shells(int count, int type, const Record& rec) {
        const int n = 20;
        const int nsv = number_of_state_variables(type);
        const int64_t pts = int64_t{count} * n;
        make(ip_shellq_to_shell, count);
        make(ip_shell_pid, count);
        make(ip_shellq_fail, count);
        make(ip_shellq_strain, 6 * pts);
        make(ip_shellq_deps, 6 * pts);
        make(ip_shellq_stress, 6 * pts);
        make(ip_shellq_volume, pts);
        make(ip_shellq_thick, pts);
        make(ip_shellq_history, nsv * pts);
        make(ip_shellq_lochis, count);
        make(ip_shellq_stiffness, 6 * count);
        make(ip_shellq_eint, pts);
        make(ip_part_matid, 1);
        make(ip_part_rdata, 1000);
        make(ip_mat_type, 2);
        make(ip_mat_parm, 400);
        for (int s = 1; s <= count; ++s) {
            db_segment(ip_shellq_to_shell)(s) = s;
            db_segment(ip_shell_pid)(s) = 1;
            db_segment(ip_shellq_lochis)(s) = int64_t{s - 1} * n * nsv + 1;
        }
        for (int64_t k = 1; k <= pts; ++k) db_segment(ip_shellq_volume)(k) = 0.5;
        db_segment(ip_part_matid)(1) = 1;
        db_segment(ip_part_rdata)(91) = 100.0;
        db_segment(ip_mat_type)(1) = type;
        for (int k = 0; k < 200; ++k) db_segment(ip_mat_parm)(k + 1) = rec[k];
        iglobal(w::shellq_count) = count;
    }
};

TEST_F(ShellDriver, ElasticShellStressAndFailureFlag) {
    Record rec = elastic_record();
    rec[79] = 5;
    rec[80] = 1;
    rec[81] = 0.01;
    build_shells(2, 1, rec);
    init_mat_main_shell();
    EXPECT_DOUBLE_EQ(db_segment(ip_shellq_stiffness)(1), shear);
    auto de = db_segment(ip_shellq_deps), e = db_segment(ip_shellq_strain);
    for (int64_t k = 0; k < de.count; k += 6) de(k + 1) = e(k + 1) = 1e-4;
    for (int p = 1; p <= 5; ++p) e(6 * (20 + p - 1) + 1) = 0.05;  // shell 2: 5 failed points of 20
    mat_main_shell();
    EXPECT_NEAR(db_segment(ip_shellq_stress)(1), (bulk + 4.0 * shear / 3.0) * 1e-4, 1e-9);
    EXPECT_EQ(db_segment(ip_shellq_fail)(1), 0);
    EXPECT_EQ(db_segment(ip_shellq_fail)(2), 1) << "5 failed points of 20 flag the shell";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "eroded_elements.info")) << "material failure writes no row";
    EXPECT_GT(db_segment(ip_part_rdata)(12), 0.0);
}

TEST_F(ShellDriver, ShellStrainIncrementAboveTheLimitErodesWithCode8) {
    build_shells(1, 1, elastic_record());
    iglobal(w::run_report) = 1;
    db_segment(ip_shellq_deps)(6 * 7 + 2) = 101.0;
    mat_main_shell();
    EXPECT_EQ(db_segment(ip_shellq_fail)(1), 1);
    const auto rows = eroded_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoi(rows[0].substr(39)), 8);
}


// One tabulated curve, user id 7, internal id 1.
void linear_curve(double x0, double y0, double x1, double y1) {
    make(ip_lc_idat, 10);
    make(ip_lc_rdat, 10);
    make(ip_lc_val, 4);
    make(ip_lc_u2i, 7);
    const int idat[10] = {7, 1, 2, 1, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 10; ++k) db_segment(ip_lc_idat)(k + 1) = idat[k];
    const double v[4] = {x0, y0, x1, y1};
    for (int k = 0; k < 4; ++k) db_segment(ip_lc_val)(k + 1) = v[k];
    db_segment(ip_lc_u2i)(7) = 1;
    iglobal(w::largest_curve_id) = 7;
    iglobal(w::curve_count) = 1;
    iglobal(w::curve_records) = 1;
}

TEST_F(ShellDriver, MetalShellFollowsItsHardeningCurve) {
    linear_curve(0.0, 200.0, 1.0, 1200.0);
    Record rec = elastic_record();
    rec[6] = 1;      // curve record
    rec[10] = 1.0;   // eps0
    rec[13] = 1e20;  // Tm
    rec[14] = 1e20;  // s0
    rec[21] = 1e20;  // plastic strain limit
    build_shells(1, 3, rec);
    init_mat_main_shell();
    auto h = [](int v) { return db_segment(ip_shellq_history)(v); };  // point 1 of the shell
    EXPECT_EQ(h(5), 200.0) << "initial static yield stress";
    EXPECT_EQ(h(16), 0.0) << "no material direction for shells";
    for (int k = 0; k < 30; ++k) {
        auto de = db_segment(ip_shellq_deps), e = db_segment(ip_shellq_strain);
        for (int64_t j = 0; j < de.count; j += 6) {
            de(j + 1) = 2e-4;
            e(j + 1) += 2e-4;
        }
        mat_main_shell();
    }
    double s[6];
    for (int c = 0; c < 6; ++c) s[c] = db_segment(ip_shellq_stress)(c + 1);
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    for (int c = 0; c < 3; ++c) s[c] -= m;
    const double epsp = h(1);
    ASSERT_GT(epsp, 0.0);
    EXPECT_NEAR(eff_mises(s), 200.0 + 1000.0 * epsp, 1e-6) << "on the hardening curve";
    EXPECT_DOUBLE_EQ(db_segment(ip_shellq_stiffness)(1), shear);
}

} // namespace
