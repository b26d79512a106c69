// Initial damage and yield-stress distributions and damage maps through the
// program: the free steel block of 16 x 4 x 4 linear hexahedra (10 mm) with
// its damage sampled by a map deck of 32 x 8 x 8 cells, so that every cell
// shows the integration point of its octant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace fs = std::filesystem;

namespace {

const char* const kRoutes[] = {"", " --disable-new-parser"};

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// The block deck run for 2 microseconds with the given commands before *END.
std::string block_deck(const std::string& commands, const std::string& material = "") {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/verification/energy_balance.k");
    text.replace(text.find("*TIME\n2e-4\n"), 11, "*TIME\n2e-6\n");
    if (!material.empty()) text.replace(text.find("*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"), 36, material);
    text.replace(text.find("*END"), 4, commands + "*END\n");
    return text;
}

// Map deck output of the whole block on 32 x 8 x 8 cells under id 12.
const char* const kFineMap = "*OUTPUT_DAMAGE_MAP\n\"fine\"\n12\n1, 32, 8, 8, 0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n";

struct Map {
    int id = 0, n[3] = {0, 0, 0};
    std::vector<double> v;
    double at(int i, int j, int k) const { return v[static_cast<size_t>(i + n[0] * (j + n[1] * k))]; }
};

// Reads a map deck: comment lines, *MAP, optional quoted title, "(4i10)",
// "(8e10.3)" rows, *END.
Map read_map(const fs::path& path) {
    Map m;
    std::istringstream in(read_file_text(path.string()));
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '*' || line[0] == '"') continue;
        if (!header) {
            std::istringstream h(line);
            h >> m.id >> m.n[0] >> m.n[1] >> m.n[2];
            header = true;
            continue;
        }
        for (size_t c = 0; c + 10 <= line.size(); c += 10) m.v.push_back(std::stod(line.substr(c, 10)));
    }
    return m;
}

// Position of the integration point a fine-map cell shows (Gauss points at
// ±1/√3 of the element's half width).
void point_of(int i, int j, int k, double* x) {
    const int c[3] = {i, j, k};
    for (int a = 0; a < 3; ++a) x[a] = 0.01 * (c[a] / 2) + 0.005 + (c[a] % 2 ? 1.0 : -1.0) * 0.005 / std::sqrt(3.0);
}

struct Runner {
    fs::path dir;
    explicit Runner(const std::string& tag) : dir(fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
    }
    ~Runner() { fs::remove_all(dir); }
    RunResult run(const std::string& deck, const char* route, const std::string& name = "deck.k") const {
        write_file(dir / name, deck);
        return run_korvane("-i " + (dir / name).string() + " -o " + (dir / "out").string() + route, dir.string());
    }
    Map map(int id) const { return read_map(dir / "out" / ("damage_map" + std::to_string(id) + ".k")); }
    std::string report() const { return read_file_text((dir / "out" / "korvane.info").string()); }
};

std::string random_damage(int seed, double radius, int element_level) {
    std::ostringstream s;
    s << "*PARAMETER\nseed = " << seed << "\n*INITIAL_DAMAGE_RANDOM\nP, 1, 1.0e9, 10.0, 0.9, " << radius
      << ", 0, 0\n" << element_level << "\n";
    return s.str();
}

}  // namespace

// A seeded random field: the same seed draws the same field, another seed
// another one; values lie in [0, D_max); with R every point takes the
// largest damage of the points within R (closed form from the unsmoothed
// field); element level gives one draw per element.
TEST(InitialDamageRun, RandomFieldFollowsItsSeedAndSmoothsToTheNeighbourhoodMaximum) {
    const Runner r("korvane_dmg_random");
    for (const char* route : kRoutes) {
        ASSERT_EQ(r.run(block_deck(random_damage(7, 0.0, 0) + kFineMap), route).status, 0) << route;
        const std::string first = read_file_text((r.dir / "out" / "damage_map12.k").string());
        const Map plain = r.map(12);
        ASSERT_EQ(plain.v.size(), 32u * 8u * 8u);
        EXPECT_GE(*std::min_element(plain.v.begin(), plain.v.end()), 0.0);
        EXPECT_LT(*std::max_element(plain.v.begin(), plain.v.end()), 0.9);
        // Points differ from one another (one draw per point).
        EXPECT_NE(plain.at(0, 0, 0), plain.at(1, 0, 0));
        const std::string report = r.report();
        EXPECT_NE(report.find("[ INITIAL DAMAGE RANDOM ]"), std::string::npos);
        EXPECT_NE(report.find("  Element level               no"), std::string::npos);

        ASSERT_EQ(r.run(block_deck(random_damage(7, 0.0, 0) + kFineMap), route).status, 0);
        EXPECT_EQ(read_file_text((r.dir / "out" / "damage_map12.k").string()), first) << route;
        ASSERT_EQ(r.run(block_deck(random_damage(8, 0.0, 0) + kFineMap), route).status, 0);
        EXPECT_NE(r.map(12).v, plain.v) << route;

        // Smoothing over R = 6.5 mm reaches the points across one element
        // face and its edge diagonals, not the space diagonals.
        const double radius = 0.0065;
        ASSERT_EQ(r.run(block_deck(random_damage(7, radius, 0) + kFineMap), route).status, 0);
        const Map smooth = r.map(12);
        int raised = 0;
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 32; ++i) {
                    double xi[3], xj[3];
                    point_of(i, j, k, xi);
                    double expected = plain.at(i, j, k);
                    for (int kk = 0; kk < 8; ++kk)
                        for (int jj = 0; jj < 8; ++jj)
                            for (int ii = 0; ii < 32; ++ii) {
                                point_of(ii, jj, kk, xj);
                                const double d = std::hypot(xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]);
                                if (d <= radius) expected = std::max(expected, plain.at(ii, jj, kk));
                            }
                    EXPECT_EQ(smooth.at(i, j, k), expected) << route << " cell " << i << " " << j << " " << k;
                    raised += expected > plain.at(i, j, k);
                }
        EXPECT_GT(raised, 1000) << "smoothing changed too few points";

        // R beyond the block: every point ends with the largest draw.
        ASSERT_EQ(r.run(block_deck(random_damage(7, 1.0, 0) + kFineMap), route).status, 0);
        const Map all = r.map(12);
        const double top = *std::max_element(plain.v.begin(), plain.v.end());
        for (double v : all.v) ASSERT_EQ(v, top) << route;

        // Element level: the eight points of an element share one draw.
        ASSERT_EQ(r.run(block_deck(random_damage(7, 0.0, 1) + kFineMap), route).status, 0);
        const Map element = r.map(12);
        for (int k = 0; k < 8; k += 2)
            for (int j = 0; j < 8; j += 2)
                for (int i = 0; i < 32; i += 2)
                    for (int o = 1; o < 8; ++o)
                        ASSERT_EQ(element.at(i + (o & 1), j + ((o >> 1) & 1), k + ((o >> 2) & 1)), element.at(i, j, k));
        EXPECT_NE(element.at(0, 0, 0), element.at(2, 0, 0));
    }
}

// Damage given by a function of the point position (0.1 + x) and random
// damage of the points on the block's surface (interior points untouched).
TEST(InitialDamageRun, FunctionAndSurfaceDamageLandOnTheirPoints) {
    const Runner r("korvane_dmg_function");
    for (const char* route : kRoutes) {
        ASSERT_EQ(r.run(block_deck("*FUNCTION\n5\n0.1 + x\n*INITIAL_DAMAGE_FUNCTION\nP, 1, 5, 0\n" +
                                   std::string(kFineMap)),
                        route)
                      .status,
                  0)
            << route;
        const Map f = r.map(12);
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 32; ++i) {
                    double x[3];
                    point_of(i, j, k, x);
                    ASSERT_NEAR(f.at(i, j, k), 0.1 + x[0], 6e-4) << route << " cell " << i;
                }
        EXPECT_NE(r.report().find("[ INITIAL DAMAGE FUNCTION ]"), std::string::npos);

        const std::string surface = "*PARAMETER\nseed = 3\n*INITIAL_DAMAGE_SURFACE_RANDOM\nP, 1, 0.001, 2.0, 0.8, 0.0, 0, 0\n";
        ASSERT_EQ(r.run(block_deck(surface + kFineMap), route).status, 0) << route;
        const Map s = r.map(12);
        int outer = 0;
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 32; ++i) {
                    const bool on_face = i == 0 || i == 31 || j == 0 || j == 7 || k == 0 || k == 7;
                    if (on_face) {
                        ++outer;
                        EXPECT_GT(s.at(i, j, k), 0.0) << route << " cell " << i << " " << j << " " << k;
                        EXPECT_LE(s.at(i, j, k), 0.8);
                    } else {
                        EXPECT_EQ(s.at(i, j, k), 0.0) << route << " cell " << i << " " << j << " " << k;
                    }
                }
        EXPECT_EQ(outer, 32 * 8 * 8 - 30 * 6 * 6);
    }
}

// Random yield-stress levels of a Johnson-Cook block, read as the flow
// stress of three sensors: the same seed gives the same levels, another
// seed other ones, all within [s_min, s_max]; smoothing over the whole
// block leaves every point at the smallest level.
TEST(InitialYieldStressRun, LevelsFollowTheSeedStayInTheirBoundsAndSmoothToTheSmallest) {
    const Runner r("korvane_yield_random");
    const std::string jc = "*MAT_JC\n1, 7800.0, 210.0e9, 0.3\n300.0e6, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n";
    const std::string sensors =
        "*OUTPUT_SENSOR\n\"a\"\n1, 1, 0.003, 0.003, 0.003, 0.0\n\"b\"\n2, 1, 0.083, 0.017, 0.027, 0.0\n"
        "\"c\"\n3, 1, 0.155, 0.035, 0.035, 0.0\n";
    auto levels = [&](int seed, double radius, const char* route) {
        std::ostringstream s;
        s << "*PARAMETER\nseed = " << seed << "\n*INITIAL_YIELD_STRESS_RANDOM\nP, 1, 2.0e6, 3.0, 2.0e8, 6.0e8, "
          << radius << ", 0.0\n" << sensors;
        const RunResult run = r.run(block_deck(s.str(), jc), route);
        EXPECT_EQ(run.status, 0) << route << run.out;
        std::vector<double> flow;
        const auto rows = text_series_rows(read_file_text((r.dir / "out" / "sensor.out").string()));
        for (const auto& row : rows)
            if (row[0] == 0.0) flow.push_back(row.back());
        return flow;
    };
    for (const char* route : kRoutes) {
        const std::vector<double> a = levels(5, 0.0, route);
        ASSERT_EQ(a.size(), 3u);
        for (double v : a) {
            EXPECT_GE(v, 2.0e8);
            EXPECT_LE(v, 6.0e8);
        }
        EXPECT_FALSE(a[0] == a[1] && a[1] == a[2]) << "three points drew one level";
        EXPECT_EQ(levels(5, 0.0, route), a) << route;
        EXPECT_NE(levels(6, 0.0, route), a) << route;
        const std::vector<double> smooth = levels(5, 1.0, route);
        ASSERT_EQ(smooth.size(), 3u);
        EXPECT_EQ(smooth[0], smooth[1]);
        EXPECT_EQ(smooth[1], smooth[2]);
        EXPECT_LE(smooth[0], *std::min_element(a.begin(), a.end()));
        EXPECT_GE(smooth[0], 2.0e8);
    }
}

// A map deck written by one run is read back by the next (*INCLUDE and
// *INITIAL_DAMAGE_MAP) and written again unchanged; a scale factor doubles
// the damage up to 1; empty space of a map erodes the elements there unless
// the flag keeps them; a later activation applies the map once; the
// impulse adds its momentum.
TEST(DamageMapRun, WrittenMapsReadBackAndApplyAtTheirActivation) {
    const Runner r("korvane_dmg_map");
    auto mapping = [](const char* map_id, double time, double impulse, double scale, int keep) {
        std::ostringstream s;
        s << "*INITIAL_DAMAGE_MAP\n\"apply\"\n3\nP, 1, " << map_id << ", 0, " << time << ", " << impulse << ", 0.0, 0.0, "
          << scale << "\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04, " << keep << "\n";
        return s.str();
    };
    const std::string again = "*OUTPUT_DAMAGE_MAP\n\"again\"\n13\n1, 32, 8, 8, 0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n";
    for (const char* route : kRoutes) {
        ASSERT_EQ(r.run(block_deck(random_damage(7, 0.0, 1) + kFineMap), route).status, 0) << route;
        const Map written = r.map(12);
        const std::string text = read_file_text((r.dir / "out" / "damage_map12.k").string());
        const std::string head =
            "#\n# x0:  0.000E+00  0.000E+00  0.000E+00\n# x1:  0.160E+00  0.400E-01  0.400E-01\n#\n*MAP\n\"";
        EXPECT_EQ(text.substr(0, head.size()), head);
        EXPECT_EQ(text.substr(text.size() - 5), "*END\n");
        EXPECT_NE(text.find("\"fine\"" + std::string(154, ' ') + "\n        12        32         8         8\n"),
                  std::string::npos);
        const std::string include = "*INCLUDE\nout/damage_map12.k\n";

        ASSERT_EQ(r.run(block_deck(include + mapping("12", 0.0, 0.0, 0.0, 0) + again), route, "read.k").status, 0);
        EXPECT_EQ(r.map(13).v, written.v) << route;
        EXPECT_NE(r.report().find("  Erode empty space           yes"), std::string::npos);

        ASSERT_EQ(r.run(block_deck(include + mapping("12", 0.0, 0.0, 2.0, 0) + again), route, "read.k").status, 0);
        const Map doubled = r.map(13);
        for (size_t k = 0; k < written.v.size(); ++k)
            ASSERT_NEAR(doubled.v[k], std::min(1.0, 2.0 * written.v[k]), 1.5e-3) << route;

        // Half the map is empty space: the 128 elements there erode.
        const std::string halves = "*MAP\n21, 2, 1, 1\n0.5, -1.0\n";
        const RunResult eroding = r.run(block_deck(halves + mapping("21", 0.0, 0.0, 0.0, 0) + again), route);
        ASSERT_EQ(eroding.status, 0) << eroding.out;
        EXPECT_NE(eroding.out.find("Number of eroded elements:  128"), std::string::npos) << eroding.out;
        const Map half = r.map(13);
        EXPECT_EQ(half.at(0, 0, 0), 0.5);
        EXPECT_EQ(half.at(31, 7, 7), -1.0);
        const RunResult kept = r.run(block_deck(halves + mapping("21", 0.0, 0.0, 0.0, 1) + again), route);
        EXPECT_NE(kept.out.find("Number of eroded elements:  0"), std::string::npos) << kept.out;

        // Activation within the run: applied once (0.3, not more).
        const std::string flat = "*MAP\n22, 1, 1, 1\n0.3\n";
        ASSERT_EQ(r.run(block_deck(flat + mapping("22", 1.0e-6, 0.0, 0.0, 0) + again), route).status, 0);
        for (double v : r.map(13).v) ASSERT_EQ(v, 0.3) << route;

        // An impulse of 1.5 Ns along x at set-up.
        auto momentum_x = [&]() {
            const auto rows = text_series_rows(read_file_text((r.dir / "out" / "part.out").string()));
            return rows.at(0).at(15);
        };
        ASSERT_EQ(r.run(block_deck(flat + mapping("22", 0.0, 0.0, 0.0, 0)), route).status, 0);
        const double p0 = momentum_x();
        ASSERT_EQ(r.run(block_deck(flat + mapping("22", 0.0, 1.5, 0.0, 0)), route).status, 0);
        EXPECT_NEAR(momentum_x() - p0, 1.5, 0.002) << route;
    }
}

// Bad commands stop at their line and field with their message on both
// routes (the block's *END is at line 700; a title counts as a line).
TEST(DamageFieldRun, BadCommandsStopAtTheirLine) {
    const Runner r("korvane_dmg_bad");
    struct Bad {
        const char* commands;
        const char* message;
        const char* where;
    };
    const Bad cases[] = {
        {"*INITIAL_DAMAGE_RANDOM\nP, 9, 1.0e9, 10.0, 0.9, 0.0, 0, 0\n0\n", "Invalid part ID", "line 701,2"},
        {"*INITIAL_DAMAGE_RANDOM\nP, 1, 1.0e9, 10.0, 0.9, 0.0, 0, 3\n0\n", "(did) must be 0, 1 or 2", "line 701,8"},
        {"*INITIAL_DAMAGE_RANDOM\nP, 1, 1.0e9, 10.0, 0.9, -0.1, 0, 0\n0\n", "radius must not be negative", "line 701,6"},
        {"*INITIAL_DAMAGE_RANDOM\nP, 1, 1.0e9, 10.0, 0.9, 0.0, 44, 0\n0\n", "Invalid curve/function ID (44)", "line 701,7"},
        {"*INITIAL_DAMAGE_RANDOM\nM, 4, 1.0e9, 10.0, 0.9, 0.0, 0, 0\n0\n", "Invalid material ID", "line 701,2"},
        {"*INITIAL_DAMAGE_FUNCTION\nE, 1, 0, 0\n", "Invalid curve/function ID (0)", "line 701,3"},
        {"*FUNCTION\n5\n0.1\n*INITIAL_DAMAGE_FUNCTION\nE, 1, 5, 0\n", "Invalid entity type", "line 704,1"},
        {"*INITIAL_DAMAGE_SURFACE_RANDOM\nPS, 4, 0.5, 2.0, 0.8, 0.0, 0, 0\n", "Invalid part set ID", "line 701,2"},
        {"*INITIAL_DAMAGE_SURFACE_RANDOM\nP, 1, 0.5, 0.0, 0.8, 0.0, 0, 0\n", "surface damage law must not be zero",
         "line 701,4"},
        {"*INITIAL_YIELD_STRESS_RANDOM\nP, 1, 2.0e7, 0.0, 2.0e8, 6.0e8, 0.0, 0.0\n", "Weibull modulus must be positive",
         "line 701,4"},
        {"*INITIAL_YIELD_STRESS_RANDOM\nM, 1, 2.0e7, 3.0, 2.0e8, 6.0e8, 0.0, 0.0\n", "Invalid entity type", "line 701,1"},
        {"*OUTPUT_DAMAGE_MAP\n\"x\"\n12\n3, 4, 4, 4, 0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n", "Invalid part ID",
         "line 703,1"},
        {"*OUTPUT_DAMAGE_MAP\n12\n1, 4, 4, 4, 0\n0.0, 0.0, 0.0, 0.16, 0.0, 0.04\n", "positive extent", "line 703,2"},
        {"*OUTPUT_DAMAGE_MAP\n12\n1, 4, 4, 4, 7\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n", "Invalid coordinate system ID",
         "line 702,5"},
        {"*INITIAL_DAMAGE_MAP\n3\nP, 1, 77, 0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04, 0\n",
         "No *MAP command has this map ID: (77)", "line 702,3"},
        {"*MAP\n21, 3, 4, 1\n0.5, -1.0, 0.2\n", "fewer values than cells; values given: (8)", "line 702,1"},
    };
    for (const char* route : kRoutes) {
        for (const Bad& b : cases) {
            const RunResult run = r.run(block_deck(b.commands), route);
            EXPECT_EQ(run.status, 1) << route << b.commands;
            EXPECT_NE(run.out.find(b.message), std::string::npos) << route << b.commands << run.out;
            EXPECT_NE(run.out.find(b.where), std::string::npos) << route << b.commands << run.out;
        }
    }
}

// On the GPU path the state variables live on the devices: the initial
// field reaches them, the map written at the end reads them back, and a map
// applied during the run is copied to them and back (0.3 once). A map
// command without a title writes no title line.
TEST(DamageMapRun, GpuPathKeepsTheInitialAndTheMappedDamage) {
    const Runner r("korvane_dmg_gpu");
    const std::string plain = "*OUTPUT_DAMAGE_MAP\n13\n1, 16, 4, 4, 0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n";
    ASSERT_EQ(r.run(block_deck(random_damage(7, 0.0, 0) + plain), "").status, 0);
    const std::string cpu = read_file_text((r.dir / "out" / "damage_map13.k").string());
    EXPECT_EQ(cpu.find('"'), std::string::npos) << "no title line";
    EXPECT_NE(cpu.find("#\n*MAP\n        13        16         4         4\n"), std::string::npos);
    const RunResult gpu = r.run(block_deck(random_damage(7, 0.0, 0) + plain), " --gpu 0");
    ASSERT_EQ(gpu.status, 0) << gpu.out;
    EXPECT_NE(gpu.out.find("Used GPU memory"), std::string::npos) << "the run did not take the GPU path";
    EXPECT_EQ(read_file_text((r.dir / "out" / "damage_map13.k").string()), cpu);
    const std::string late = "*MAP\n22, 1, 1, 1\n0.3\n*INITIAL_DAMAGE_MAP\n3\nP, 1, 22, 0, 1.0e-6, 0.0, 0.0, 0.0, 0.0\n"
                             "0.0, 0.0, 0.0, 0.16, 0.04, 0.04, 0\n";
    ASSERT_EQ(r.run(block_deck(late + plain), " --gpu 0").status, 0);
    const Map m = r.map(13);
    ASSERT_EQ(m.v.size(), 256u);
    for (double v : m.v) ASSERT_EQ(v, 0.3);
}

// A flaw density given as a function (A = fcn(5), 1e9·exp(-10·dmg)) is
// the volume law's density: one draw per element, and since the function
// law re-seeds without discarding the ten numbers the volume law discards,
// element e + 10 of the function law takes the draw of element e of the
// volume law (trapezoids of D_max/100: within the printed digits).
TEST(InitialDamageRun, FunctionLawOfTheVolumeDensityDrawsTenNumbersEarlier) {
    const Runner r("korvane_dmg_flaw_function");
    const std::string map = "*OUTPUT_DAMAGE_MAP\n12\n1, 16, 4, 4, 0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n";
    const std::string volume = random_damage(7, 0.0, 1);
    std::string function = volume;
    function.replace(function.find("1.0e9, 10.0"), 11, "fcn(5), 10.0");
    function = "*FUNCTION\n5\n1.0e9 * exp(-10 * dmg)\n" + function;
    for (const char* route : kRoutes) {
        ASSERT_EQ(r.run(block_deck(volume + map), route).status, 0) << route;
        const Map v = r.map(12);
        const RunResult run = r.run(block_deck(function + map), route);
        ASSERT_EQ(run.status, 0) << route << run.out;
        const Map f = r.map(12);
        ASSERT_EQ(v.v.size(), 256u);
        ASSERT_EQ(f.v.size(), 256u);
        for (size_t e = 0; e + 10 < 256; ++e) ASSERT_NEAR(f.v[e + 10], v.v[e], 2.5e-3) << route << " element " << e;
        EXPECT_NE(r.report().find("  A (function)                5\n"), std::string::npos) << route;
    }
}

// Random flow-stress factors of a high-strength steel element (type 50):
// with a huge scatter capped at 0.05 every point's flow stress is A·0.95 or
// A·1.05 at the first output (eight sensors on the eight points); without a
// cap the factors lie in [1 - α, 1 + α) at V = V_ref and follow the seed;
// the GPU path takes the same factors.
TEST(RandomFlowStressRun, FactorsScaleTheFlowStressWithinTheirBounds) {
    const Runner r("korvane_flow_variation");
    std::string sensors = "*OUTPUT_SENSOR\n";
    const double g[2] = {0.005 - 0.005 / std::sqrt(3.0), 0.005 + 0.005 / std::sqrt(3.0)};
    for (int k = 0; k < 8; ++k) {
        std::ostringstream s;
        s.precision(8);
        s << "\"s" << k + 1 << "\"\n" << k + 1 << ", 1, " << g[k & 1] << ", " << g[(k >> 1) & 1] << ", " << g[k >> 2]
          << ", 0.0\n";
        sensors += s.str();
    }
    const std::string block = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/hss_block.k");
    auto deck = [&](int seed, const char* line) {
        std::string text = block;
        std::ostringstream s;
        s << "*PARAMETER\nseed = " << seed << "\n*RANDOM_FLOW_STRESS_VARIATION\n\"scatter\"\n5\n" << line << "\n" << sensors
          << "*END";
        text.replace(text.find("*END"), 4, s.str());
        return text;
    };
    auto flows = [&](const std::string& text, const char* options, bool first) {
        const RunResult run = r.run(text, options);
        EXPECT_EQ(run.status, 0) << options << run.out;
        const auto rows = text_series_rows(read_file_text((r.dir / "out" / "sensor.out").string()));
        std::vector<double> out;
        if (rows.empty()) return out;
        const double t = first ? rows.front()[0] : rows.back()[0];
        for (const auto& row : rows)
            if (row[0] == t) out.push_back(row.back());
        return out;
    };
    std::string without = block;
    without.replace(without.find("*END"), 4, sensors + "*END");
    const std::vector<double> plain = flows(without, "", true);
    ASSERT_EQ(plain.size(), 8u);
    for (double v : plain) ASSERT_EQ(v, 5.0e8) << "the flow stress without factors";
    for (const char* options : {"", " --disable-new-parser", " --gpu 0"}) {
        const std::vector<double> capped = flows(deck(4, "P, 1, 100.0, 1.25e-7, 0.05"), options, true);
        ASSERT_EQ(capped.size(), 8u) << options;
        int up = 0;
        for (double v : capped) {
            EXPECT_TRUE(v == 5.25e8 || v == 4.75e8) << options << " " << v;
            up += v > 5.0e8;
        }
        EXPECT_GT(up, 0);
        EXPECT_LT(up, 8);
        const std::vector<double> a = flows(deck(4, "P, 1, 0.1, 1.25e-7, 0.0"), options, true);
        for (double v : a) {
            EXPECT_GE(v, 0.9 * 5.0e8 - 1e4) << options;
            EXPECT_LT(v, 1.1 * 5.0e8 + 1e4) << options;
        }
        EXPECT_EQ(flows(deck(4, "P, 1, 0.1, 1.25e-7, 0.0"), options, true), a) << options;
        EXPECT_NE(flows(deck(9, "P, 1, 0.1, 1.25e-7, 0.0"), options, true), a) << options;
        EXPECT_NE(r.report().find("[ RANDOM FLOW STRESS VARIATION ]"), std::string::npos) << options;
    }
    // The squeezed element ends the same on both paths.
    EXPECT_EQ(flows(deck(4, "P, 1, 0.1, 1.25e-7, 0.0"), "", false),
              flows(deck(4, "P, 1, 0.1, 1.25e-7, 0.0"), " --gpu 0", false));
}

// A yield-stress distribution on an elastic block (no yield-stress level)
// changes nothing and says so with a numbered warning; the run goes on.
TEST(DamageFieldRun, CommandsThatChangeNothingWarn) {
    const Runner r("korvane_dmg_warn");
    for (const char* route : kRoutes) {
        const RunResult run = r.run(block_deck("*INITIAL_YIELD_STRESS_RANDOM\nP, 1, 2.0e6, 3.0, 2.0e8, 6.0e8, 0.0, 0.0\n"), route);
        EXPECT_EQ(run.status, 0) << route << run.out;
        EXPECT_NE(run.out.find("Number of warnings:         1"), std::string::npos) << route << run.out;
        EXPECT_NE(read_file_text((r.dir / "out" / "korvane.err").string())
                      .find("No selected element keeps the state variable this command sets"),
                  std::string::npos)
            << route;
    }
}

// The expression function map(id, u, v, w) interpolates a value map
// linearly: a function damage of map(21, x / 0.16, 0.5, 0.5) over the map
// 0.2 .. 0.6 along x is 0.2 + 2.5 x at the element's first point (the point
// the map output takes when all eight are equally near the cell centre).
TEST(ValueMapRun, MapFunctionInterpolatesInAnExpression) {
    const Runner r("korvane_value_map");
    const std::string commands =
        "*MAP\n21, 2, 1, 1\n0.2, 0.6\n*FUNCTION\n5\nmap(21, x / 0.16, 0.5, 0.5)\n*INITIAL_DAMAGE_FUNCTION\nP, 1, 5, 0\n"
        "*OUTPUT_DAMAGE_MAP\n13\n1, 16, 1, 1, 0\n0.0, 0.0, 0.0, 0.16, 0.04, 0.04\n";
    for (const char* route : kRoutes) {
        ASSERT_EQ(r.run(block_deck(commands), route).status, 0) << route;
        const Map m = r.map(13);
        ASSERT_EQ(m.v.size(), 16u);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(m.v[static_cast<size_t>(i)], 0.2 + 2.5 * (0.01 * i + 0.005 - 0.005 / std::sqrt(3.0)), 6e-4)
                << route << " cell " << i;
    }
}
