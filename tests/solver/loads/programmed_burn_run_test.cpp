// End-to-end: *DETONATION gives the points of a JWL explosive their lighting
// times (distance over detonation speed, around an inner corner by the
// node-to-node propagation), the burn then drives a plate, and commands that
// cannot be computed stop at their field. The JWL explosive burns on the GPU
// path only (the host back end, one emulated device).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

constexpr double kD = 6930.0;  // detonation speed of the TNT card [m/s]

// TNT (JWL constants of the usual cylinder-test fit), per-volume energy e0.
const char* kTnt =
    "*MAT_EXPLOSIVE_JWL\n\"tnt\"\n1, 1630, 8.0e9, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0, 0, 0, 0, 0\n"
    "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930, 0\n";

// Hexahedra on a lattice of cubes of edge h: each cell (i, j, k) with its part.
struct Cells {
    double h = 1.0e-3;
    int node0 = 0, element0 = 0;  // id offsets of a second mesh
    std::map<std::tuple<int, int, int>, int> part;
    std::map<std::tuple<int, int, int>, int> node_ids;
    int node(int i, int j, int k) {
        auto [it, fresh] = node_ids.emplace(std::make_tuple(i, j, k), node0 + static_cast<int>(node_ids.size()) + 1);
        return it->second;
    }
    void add(int i0, int i1, int j0, int j1, int k0, int k1, int p) {
        for (int i = i0; i < i1; ++i)
            for (int j = j0; j < j1; ++j)
                for (int k = k0; k < k1; ++k) part[{i, j, k}] = p;
    }
    std::string mesh() {
        std::ostringstream el;
        el << "*ELEMENT_SOLID\n";
        int e = element0;
        for (const auto& [c, p] : part) {
            const auto [i, j, k] = c;
            el << ++e << ", " << p << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
               << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
               << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
        }
        std::ostringstream nd;
        nd.precision(17);
        nd << "*NODE\n";
        std::map<int, std::tuple<int, int, int>> by_id;
        for (const auto& [c, id] : node_ids) by_id[id] = c;
        for (const auto& [id, c] : by_id)
            nd << id << ", " << std::get<0>(c) * h << ", " << std::get<1>(c) * h << ", " << std::get<2>(c) * h << "\n";
        return nd.str() + el.str();
    }
};

std::string head(double end, double frame) {
    std::ostringstream s;
    s << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << ", 0.6\n*OUTPUT\n" << frame << ", " << frame / 10 << ", 0, 0\n";
    return s.str();
}

std::string detonation(const std::string& entity, double x, double y, double z, const std::string& td, double rd,
                       double phi) {
    std::ostringstream s;
    s.precision(17);
    s << "*DETONATION\n1, 0\n" << entity << ", " << x << ", " << y << ", " << z << ", " << td << ", " << rd << ", " << phi
      << "\n0\n";
    return s.str();
}

// Value of a labelled line of the run report's [ DETONATION ] block.
double echoed(const std::string& info, const std::string& label) {
    const size_t block = info.find("[ DETONATION ]");
    if (block == std::string::npos) return std::nan("");
    const size_t at = info.find("\n" + label, block);
    if (at == std::string::npos) return std::nan("");
    return std::stod(info.substr(at + 31, info.find('\n', at + 1) - at - 31));
}

// Latest point time of a bar of `cells` cubes of edge h along x, two by two
// across, lit at the centre of its end face: one of the eight points of an
// element at the far end, its time the trilinear mean of its corners'
// distance over speed.
double last_point_time(int cells, double h) {
    const double g = 0.5 * h * (1.0 - 1.0 / std::sqrt(3.0));
    double last = 0.0;
    for (int p = 0; p < 8; ++p) {
        const double xi[3] = {p & 1 ? g : h - g, p & 2 ? g : h - g, p & 4 ? g : h - g};
        double t = 0.0;
        for (int c = 0; c < 8; ++c) {
            const double corner[3] = {c & 1 ? cells * h : (cells - 1) * h, c & 2 ? h : 0.0, c & 4 ? h : 0.0};
            double w = 1.0;
            for (int a = 0; a < 3; ++a) w *= (c >> a & 1 ? xi[a] : h - xi[a]) / h;
            t += w * std::hypot(corner[0], corner[1] - h, corner[2] - h) / kD;
        }
        last = std::max(last, t);
    }
    return last;
}

class ProgrammedBurn : public DeckRunTest {
 protected:
    void TearDown() override {
        unsetenv("KORVANE_GPU_EMULATION");
        DeckRunTest::TearDown();
    }
    // Runs the deck on the GPU path (or the CPU path) on a route.
    RunResult run(const std::string& deck, const Route& route = kRoutes[0], const char* emulation = "devices=1;threads=1",
                  const std::string& folder = "out") {
        write("deck.k", deck);
        std::filesystem::remove_all(dir_ / folder);
        std::filesystem::create_directories(dir_ / folder);
        return run_korvane_path(std::string(route.option) + " -i deck.k -o " + folder, dir_.string(), emulation);
    }
    std::string file(const std::string& name, const std::string& folder = "out") const {
        return read_file_text((dir_ / folder / name).string());
    }
};

// A bar lit at the centre of one end face gives its points distance over
// speed; an L-shaped charge lit at the end of one leg is reached around the
// inner corner, later than the straight line would have it; a radius limit
// leaves the far points unlit (the part is named once) and runs no
// propagation; a delay per radian of turn makes the corner later still.
TEST_F(ProgrammedBurn, LightingTimesFollowDistanceOverSpeed) {
    const double h = 1.0e-3, g = 0.5 * h * (1.0 - 1.0 / std::sqrt(3.0));  // Gauss point inset
    Cells bar;
    bar.add(0, 20, 0, 2, 0, 2, 1);
    const std::string bar_mesh = bar.mesh();
    Cells ell;
    ell.add(0, 10, 0, 2, 0, 1, 1);
    ell.add(8, 10, 2, 12, 0, 1, 1);
    const std::string ell_mesh = ell.mesh();
    auto deck = [&](const std::string& mesh, const std::string& command) {
        return head(2.0e-7, 1.0e-7) + mesh + "*PART\n\"tnt\"\n1, 1\n" + kTnt + command + "*END\n";
    };
    const double last_point = last_point_time(20, h);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.label);
        const RunResult r = run(deck(bar_mesh, detonation("P, 1", 0.0, h, h, "0.0", 0.0, 0.0)), route);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string info = file("korvane.info");
        EXPECT_NEAR(echoed(info, "  td (last element)"), last_point, 1e-4 * last_point) << info;
        EXPECT_NEAR(echoed(info, "  td (first element)"), std::hypot(g, 0.5 * h) / kD, 0.25 * h / kD);
        EXPECT_EQ(echoed(info, "  Number of iterations"), 1.0) << "every node in sight of the point";
        EXPECT_EQ(r.out.find("no detonation reaches"), std::string::npos) << r.out;
    }
    // L shape: source at the middle of the first leg's free end; the far end
    // of the second leg is reached around the inner corner (8h, 2h).
    const double sx = 0.0, sy = h;
    const double around = std::hypot(8 * h - sx, 2 * h - sy) + std::hypot(9 * h - 8 * h, 12 * h - g - 2 * h);
    const double straight = std::hypot(9 * h - sx, 12 * h - sy);
    const RunResult l0 = run(deck(ell_mesh, detonation("P, 1", sx, sy, 0.5 * h, "0.0", 0.0, 0.0)));
    ASSERT_EQ(l0.status, 0) << l0.out;
    const std::string info0 = file("korvane.info");
    const double last0 = echoed(info0, "  td (last element)");
    EXPECT_GT(echoed(info0, "  Number of iterations"), 1.0) << info0;
    EXPECT_GT(last0, 1.15 * straight / kD) << "the straight line leaves the charge: the front goes round the corner";
    EXPECT_NEAR(last0, around / kD, 0.08 * around / kD) << "path round the inner corner";
    // A delay of 0.2 us per radian: the front turns a quarter turn at the corner.
    const double phi = 0.2e-6;
    const RunResult l1 = run(deck(ell_mesh, detonation("P, 1", sx, sy, 0.5 * h, "0.0", 0.0, phi)));
    ASSERT_EQ(l1.status, 0) << l1.out;
    const double last1 = echoed(file("korvane.info"), "  td (last element)");
    EXPECT_GT(last1 - last0, 0.4 * phi * M_PI / 2) << "turning costs time";
    EXPECT_LT(last1 - last0, 1.6 * phi * M_PI / 2) << "about a quarter turn in all";
    // Radius limit of 10.5 h on the bar: no point beyond it gets a time, and
    // the part with unlit points is named once.
    const RunResult rd = run(deck(bar_mesh, detonation("P, 1", 0.0, h, h, "0.0", 10.5 * h, 0.0)));
    ASSERT_EQ(rd.status, 0) << rd.out;
    const std::string info2 = file("korvane.info");
    EXPECT_LT(echoed(info2, "  td (last element)"), 10.6 * h / kD) << info2;
    EXPECT_GT(echoed(info2, "  td (last element)"), 9.0 * h / kD) << info2;
    EXPECT_EQ(echoed(info2, "  Number of iterations"), 1.0);
    const std::string messages = file("korvane.err");
    const std::string warning = "#W#PART#deck.k#";
    const size_t warn = messages.find(warning);
    ASSERT_NE(warn, std::string::npos) << messages;
    EXPECT_NE(messages.find("#Explosive part that no detonation reaches: it stays unreacted; part ID=1#", warn),
              std::string::npos)
        << messages;
    EXPECT_EQ(messages.find(warning, warn + 1), std::string::npos) << "named once\n" << messages;
}

// Two charges meshed separately (each with its own nodes) and touching: the
// faces lying on each other with opposite normals let the front through, so
// the far charge is lit in straight lines from the point, with no
// propagation pass.
TEST_F(ProgrammedBurn, TouchingChargesMeshedSeparatelyLetTheFrontThrough) {
    const double h = 1.0e-3;
    Cells near, far;
    near.add(0, 6, 0, 2, 0, 2, 1);
    far.add(6, 12, 0, 2, 0, 2, 2);
    far.node0 = 1000, far.element0 = 1000;
    const std::string deck = head(2.0e-7, 1.0e-7) + near.mesh() + far.mesh() + "*PART\n\"near\"\n1, 1\n*PART\n\"far\"\n2, 1\n" +
                             kTnt + "*SET_PART\n3\n1, 2\n" + detonation("PS, 3", 0.0, h, h, "0.0", 0.0, 0.0) + "*END\n";
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = file("korvane.info");
    EXPECT_EQ(echoed(info, "  Number of iterations"), 1.0) << info;
    const double expected = last_point_time(12, h);
    EXPECT_NEAR(echoed(info, "  td (last element)"), expected, 1e-4 * expected) << "straight from the point to the far end";
}

// Column of TNT lit at its free end driving a steel plate bonded to its far
// end, held to move along the column only: the open-faced sandwich of
// Gurney's model, V = sqrt(2E) [((1 + 2M/C)^3 + 1) / (6 (1 + M/C)) + M/C]^(-1/2),
// with TNT's published Gurney constant sqrt(2E) = 2440 m/s. M/C = 1 gives
// 1336 m/s. The energy balance holds to 2 % of the charge's energy, and 1
// and 8 worker threads give the same bits.
TEST_F(ProgrammedBurn, ChargeLitAtOneEndDrivesAPlateToItsGurneyVelocity) {
    const double gurney = 2440.0, ratio = 1.0;
    const double expected = gurney / std::sqrt((std::pow(1.0 + 2.0 * ratio, 3) + 1.0) / (6.0 * (1.0 + ratio)) + ratio);
    const double le = 0.02, tp = ratio * 1630.0 * le / 7850.0, w = 1.0e-3;
    std::ostringstream nodes, elements;
    nodes.precision(17);
    nodes << "*NODE\n";
    elements << "*ELEMENT_SOLID\n";
    std::vector<double> xs;
    for (int i = 0; i <= 40; ++i) xs.push_back(le * i / 40);
    for (int i = 1; i <= 8; ++i) xs.push_back(le + tp * i / 8);
    const double yz[4][2] = {{0, 0}, {w, 0}, {w, w}, {0, w}};
    for (size_t i = 0; i < xs.size(); ++i)
        for (int j = 0; j < 4; ++j) nodes << 4 * i + j + 1 << ", " << xs[i] << ", " << yz[j][0] << ", " << yz[j][1] << "\n";
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        elements << i + 1 << ", " << (i < 40 ? 1 : 2);
        for (size_t k : {i, i + 1})
            for (int j = 0; j < 4; ++j) elements << ", " << 4 * k + j + 1;
        elements << "\n";
    }
    const std::string deck = head(3.0e-5, 3.0e-6) + nodes.str() + elements.str() +
                             "*PART\n\"tnt\"\n1, 1\n*PART\n\"plate\"\n2, 2\n" + kTnt +
                             "*MAT_ELASTIC\n2, 7850.0, 200.0e9, 0.3\n*BC_MOTION\n1\nP, 1, 5, 0\n*BC_MOTION\n2\nP, 2, 5, 0\n" +
                             detonation("P, 1", 0.0, 0.5 * w, 0.5 * w, "0.0", 0.0, 0.0) + "*END\n";
    const RunResult one = run(deck, kRoutes[0], "devices=1;threads=1", "t1");
    ASSERT_EQ(one.status, 0) << one.out;
    const RunResult eight = run(deck, kRoutes[0], "devices=1;threads=8", "t8");
    ASSERT_EQ(eight.status, 0) << eight.out;
    for (const char* series : {"part.out", "energy.out"})
        EXPECT_EQ(file(series, "t8"), file(series, "t1")) << series << ": 1 and 8 worker threads differ";
    double velocity = 0.0;
    for (const auto& row : text_series_rows(file("part.out", "t1")))
        if (row.size() > 12 && row[1] == 2.0) velocity = row[12];
    EXPECT_NEAR(velocity, expected, 0.10 * expected) << "plate velocity [m/s] against Gurney's";
    const auto energy = text_series_rows(file("energy.out", "t1"));
    ASSERT_GT(energy.size(), 10u);
    const double charge = energy.front()[4];
    EXPECT_NEAR(charge, 7.0e9 * le * w * w, 1e-6 * charge) << "chemical energy stored at the start";
    EXPECT_LT(energy.back()[4], 1e-6 * charge) << "the whole charge has burnt";
    for (const auto& row : energy) EXPECT_NEAR(row.back(), charge, 0.02 * charge) << "energy balance at t = " << row[0];
}

// A start time given as a function waits until the function turns positive:
// the trigger is echoed with its time and place, the plate stays at rest
// before it and moves after it.
TEST_F(ProgrammedBurn, DeferredDetonationWaitsForItsTrigger) {
    Cells column;
    column.add(0, 10, 0, 1, 0, 1, 1);
    column.add(10, 12, 0, 1, 0, 1, 2);
    const std::string deck = head(6.0e-6, 3.0e-7) + column.mesh() + "*PART\n\"tnt\"\n1, 1\n*PART\n\"plate\"\n2, 2\n" +
                             kTnt + "*MAT_ELASTIC\n2, 7850.0, 200.0e9, 0.3\n*BC_MOTION\n1\nP, 1, 5, 0\n*BC_MOTION\n2\nP, 2, 5, 0\n" +
                             "*FUNCTION\n5, 0, 0, 0, 0, 0\nt - 2.0e-6\n" + detonation("P, 1", 0.0, 0.0005, 0.0005, "fcn(5)", 0.0, 0.0) + "*END\n";
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.label);
        const RunResult r = run(deck, route);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string info = file("korvane.info");
        EXPECT_NE(info.find("  td (function ID)            5\n"), std::string::npos) << info;
        const size_t trigger = info.find("[ DETONATION TRIGGER ]");
        ASSERT_NE(trigger, std::string::npos) << info;
        const size_t time = info.find("  Time", trigger);
        ASSERT_NE(time, std::string::npos);
        const double at = std::stod(info.substr(time + 30, 20));
        EXPECT_GT(at, 2.0e-6);
        EXPECT_LT(at, 2.3e-6) << "the first pass past the function's zero";
        for (const auto& row : text_series_rows(file("part.out")))
            if (row.size() > 12 && row[1] == 2.0) {
                if (row[0] < 2.0e-6) {
                    EXPECT_LT(std::fabs(row[12]), 1e-3) << "the plate waits, t = " << row[0];
                }
                if (row[0] > 5.0e-6) {
                    EXPECT_GT(row[12], 100.0) << "the plate is driven, t = " << row[0];
                }
            }
    }
}

// A command given in another unit system (here lengths in mm, times in s)
// takes the point and the radius limit as lengths and the start time and
// the delay per radian as times (the line-based route converts them).
TEST_F(ProgrammedBurn, CommandInAnotherUnitSystemConvertsItsLengthsAndTimes) {
    Cells bar;
    bar.add(0, 2, 0, 1, 0, 1, 1);
    const std::string deck = head(1.0e-7, 1.0e-7) + bar.mesh() + "*PART\n\"tnt\"\n1, 1\n" + kTnt + "~CONVERT_FROM MM/TON/S\n" +
                             detonation("P, 1", 0.5, 0.25, 0.75, "1.0e-3", 2.0, 0.1) + "~END_CONVERT\n*END\n";
    const RunResult r = run(deck, kRoutes[1]);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = file("korvane.info");
    EXPECT_NEAR(echoed(info, "  xd"), 0.5e-3, 1e-12);
    EXPECT_NEAR(echoed(info, "  yd"), 0.25e-3, 1e-12);
    EXPECT_NEAR(echoed(info, "  zd"), 0.75e-3, 1e-12);
    EXPECT_NEAR(echoed(info, "  td"), 1.0e-3, 1e-12);
    EXPECT_NEAR(echoed(info, "  Rd"), 2.0e-3, 1e-12);
    EXPECT_NEAR(echoed(info, "  phi"), 0.1, 1e-12);
}

// Commands that cannot be computed stop at their field; JWL explosive on
// the CPU path stops at its card.
TEST_F(ProgrammedBurn, CommandsThatCannotBeComputedStopAtTheirField) {
    Cells two;
    two.add(0, 4, 0, 1, 0, 1, 1);
    two.add(4, 6, 0, 1, 0, 1, 2);
    const std::string mesh = two.mesh();
    const std::string base = head(1.0e-7, 1.0e-7) + mesh + "*PART\n\"tnt\"\n1, 1\n*PART\n\"steel\"\n2, 2\n" + kTnt +
                             "*MAT_ELASTIC\n2, 7850.0, 200.0e9, 0.3\n*SET_NODE\n7\n1, 2\n*FUNCTION\n5, 0, 0, 0, 0, 0\nt - 1.0e-6\n";
    struct Case {
        const char* name;
        std::string command;
        const char* where;
        const char* message;
    };
    const Case cases[] = {
        {"deferred on a node set", detonation("NS, 7", 0, 0, 0, "fcn(5)", 0, 0), "*DETONATION at line",
         "Deferred detonation only supports parts and part sets"},
        {"static and deferred on one part",
         detonation("P, 1", 0, 0, 0, "fcn(5)", 0, 0) + detonation("NS, 7", 0, 0, 0, "0.0", 0, 0), "*DETONATION at line",
         "Static and deferred detonation overlap on part ID="},
        {"region without explosive", detonation("P, 2", 0, 0, 0, "0.0", 0, 0), "*DETONATION at line",
         "Invalid part or material with zero detonation velocity"},
        {"undefined trigger function", detonation("P, 1", 0, 0, 0, "fcn(9)", 0, 0), "*DETONATION", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(base + c.command + "*END\n", kRoutes[1]);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.where), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    for (const Route& route : kRoutes) {
        const RunResult r = run(base + detonation("P, 1", 0, 0, 0, "0.0", 0, 0) + "*END\n", route, nullptr);
        EXPECT_EQ(r.status, 1) << route.label << r.out;
        EXPECT_NE(r.out.find("Please activate GPU acceleration"), std::string::npos) << route.label << r.out;
    }
}

}  // namespace
