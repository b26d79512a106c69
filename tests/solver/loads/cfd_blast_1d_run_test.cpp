// End-to-end: the one-dimensional blast solver (*CFD_BLAST_1D) run by the
// program before its first step: a 1 kg TNT charge in cold air (ambient
// pressure of a few pascal, so the shock stays strong) follows the
// Sedov-Taylor point explosion, R ~ t^(2/5), once the swept air outweighs the
// charge; its files read back: state files at the front's planned cells,
// the mapping deck equal to the last state, one step row per step starting
// at the burn's step. Values the solver cannot run with stop at their field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// The blast alone: no structure, the deck the analyst writes to make the
// mapping deck of a later run.
const std::string kModel = "*UNIT_SYSTEM\nSI\n*TIME\n0.3, 0.6\n";

// Cold air (e = 10 J/kg: 4.8 Pa) and built-in TNT.
const std::string kDefinitions =
    "*CFD_GAS\n1\nUSER, 0, 0\n1.2, 1.4, 10.0, 711.14, 0.0\n*CFD_HE\n2\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n";

std::string blast(const std::string& line2, const std::string& line3) {
    return "*CFD_BLAST_1D\n1, 0, 1, 2\n" + line2 + "\n" + line3 + "\n";
}

std::vector<std::vector<double>> rows_of(const std::string& text) {
    std::vector<std::vector<double>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '*' || line[0] == '"') continue;
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream l(line);
        std::vector<double> row;
        double v;
        while (l >> v) row.push_back(v);
        if (!row.empty()) out.push_back(row);
    }
    return out;
}

// A binary series: unit system, attribute names, and per time block the
// rows of the one data block.
struct Series {
    std::string unit_system;
    std::vector<std::string> attributes;
    std::vector<double> times;
    std::vector<std::vector<std::vector<double>>> rows;
};
Series read_series(const std::string& bytes) {
    Series s;
    size_t at = 0;
    auto u32 = [&] {
        uint32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    };
    auto f64 = [&] {
        double v = 0;
        if (at + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 8);
        at += 8;
        return v;
    };
    auto str = [&] {
        const uint32_t n = u32();
        std::string t = at + n <= bytes.size() ? bytes.substr(at, n) : std::string();
        at += n;
        return t;
    };
    if (str() != "BOUT") return s;
    u32();
    s.unit_system = str();
    const uint32_t attributes = u32();
    str();
    const uint32_t ids = u32();
    for (uint32_t k = 0; k < attributes; ++k) {
        u32();
        s.attributes.push_back(str());
        str();
        str();
    }
    for (uint32_t k = 0; k < ids; ++k) u32(), str();
    while (at < bytes.size() && str() == "TIME") {
        s.times.push_back(f64());
        const uint32_t n = u32();
        std::vector<std::vector<double>> block(n, std::vector<double>(attributes));
        for (auto& row : block)
            for (double& v : row) v = f64();
        s.rows.push_back(std::move(block));
    }
    return s;
}

class Blast1d : public DeckRunTest {};

TEST_F(Blast1d, PointExplosionGrowsAsTimeToTheTwoFifthsAndItsFilesReadBack) {
    const int cells = 1200;
    const double rmax = 12.0, dr = rmax / cells, rho_air = 1.2, charge = 1.0;
    const std::string deck = kModel + kDefinitions + blast("1.0, 0.0, 12.0, 11.0, 1200, 2", "0.0, 0.0, 0.0, 400, 0.5") + "*END\n";
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.label);
        const RunResult r = run_deck(route, deck);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        // Shock radius against arrival time where the swept air is more than
        // 20 times the charge: the fitted exponent of R ~ t^n.
        const double r20 = std::cbrt(20.0 * charge * 3.0 / (4.0 * M_PI * rho_air));
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0;
        const auto table = rows_of(out_file("cfd_blast_1d_coid1_airblast.out"));
        ASSERT_GT(table.size(), 900u);
        for (const auto& row : table) {
            ASSERT_EQ(row.size(), 6u);
            if (row[0] <= r20 || row[4] <= 0.0) continue;
            const double x = std::log(row[4]), y = std::log(row[0]);
            sx += x, sy += y, sxx += x * x, sxy += x * y, ++n;
        }
        ASSERT_GT(n, 500);
        const double exponent = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        EXPECT_NEAR(exponent, 0.4, 0.03 * 0.4) << "Sedov-Taylor: R ~ t^(2/5)";
        // The echo counts the charge that the cells hold.
        const std::string info = out_file("korvane.info");
        const size_t at = info.find("  Explosive mass");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_NEAR(std::stod(info.substr(at + 49, 20)), charge, 1e-4 * charge);
        // Step file: the first steps burn at cfl dr / D.
        const auto steps = rows_of(out_file("cfd_blast_1d_coid1_dt.out"));
        ASSERT_GT(steps.size(), 100u);
        EXPECT_NEAR(steps[0][1], 0.5 * dr / 6930.0, 1e-5 * steps[0][1]);
        EXPECT_EQ(steps.back()[2], static_cast<double>(steps.size())) << "one row per step";
        // Three state files (set-up, half way, termination); the mapping
        // deck holds the final state of every cell: that of the last file
        // (written there with four decimals).
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "cfd_blast_1d_coid1_state0003.out"));
        const auto last = rows_of(out_file("cfd_blast_1d_coid1_state0002.out"));
        const std::string mapping = out_file("cfd_blast_1d_coid1_mapping.k");
        ASSERT_EQ(mapping.rfind("*CFD_BLAST_1D_MAPPING\n\"Optional title\"\n1", 0), 0u) << mapping.substr(0, 200);
        const auto profile = rows_of(mapping);
        ASSERT_EQ(profile.size(), static_cast<size_t>(cells + 3)) << "coid, two constant lines, one row per cell";
        EXPECT_NEAR(profile[1][0], 1630.0, 1e-6) << "explosive density";
        EXPECT_NEAR(profile[2][0], 0.4, 1e-6) << "gamma - 1";
        // Binary series: a block after steps 1, 401, 801, ... at the clock
        // after the step (the next step row's time), n rows of position,
        // density, velocity, pressure, product fraction and temperature.
        const Series series = read_series(out_file("cfd_blast_1d_coid1_2D.bout"));
        ASSERT_EQ(series.attributes.size(), 6u);
        EXPECT_EQ(series.attributes[0], "Axial position");
        EXPECT_EQ(series.attributes[4], "Mass fraction combustion products");
        EXPECT_EQ(series.unit_system, "m/kg/s/K");
        ASSERT_EQ(series.times.size(), (steps.size() - 1) / 400 + 1);
        for (size_t j = 0; j < series.times.size(); ++j) {
            const size_t after = 400 * j + 1;  // steps done
            if (after < steps.size()) {
              EXPECT_NEAR(series.times[j], steps[after][0], 6e-6 * steps[after][0]);  // dt.out: six digits
            }
            ASSERT_EQ(series.rows[j].size(), static_cast<size_t>(cells));
            EXPECT_NEAR(series.rows[j][7][0], 7.5 * dr, 1e-12);
        }
        // The first block: the charge cells burnt half (two steps of cfl 0.5),
        // still at rest; the air outside untouched.
        EXPECT_EQ(series.rows[0][cells - 1][1], rho_air);
        EXPECT_EQ(series.rows[0][cells - 1][4], 0.0);
        EXPECT_NEAR(series.rows[0][0][4], 0.5, 1e-12) << "product fraction after the first step";
        ASSERT_EQ(last.size(), static_cast<size_t>(cells));
        for (int i = 0; i < cells; ++i) {
            const auto& m = profile[static_cast<size_t>(i) + 3];
            const auto& s = last[static_cast<size_t>(i)];
            ASSERT_EQ(m.size(), 5u);
            EXPECT_NEAR(m[0], (i + 0.5) * dr, 1e-9) << "cell " << i + 1;
            EXPECT_NEAR(m[1], s[1], 6e-4 * std::fabs(s[1])) << "density, cell " << i + 1;
            EXPECT_NEAR(m[2], s[2], 6e-4 * std::fabs(s[2]) + 1e-9) << "velocity, cell " << i + 1;
            EXPECT_NEAR(m[3], s[7], 6e-4 * std::fabs(s[7])) << "energy density, cell " << i + 1;
        }
    }
}

// A 1 kg TNT charge in the built-in air at its ambient state: the peak
// incident overpressure and the arrival time of the air-blast table follow
// the empirical surface-burst curves of a free-air charge (the mass over
// 1.8, scale 0.82207 W^(1/3)), evaluated here, within 15 % and 10 % over
// scaled distances 2 to 4.5 (measured on 4 mm cells: 11 % and 8.4 %, the
// first-order scheme smearing the front).
TEST_F(Blast1d, BlastInAmbientAirFollowsTheEmpiricalCurves) {
  auto poly = [](std::initializer_list<double> c, double Z) {
    const double L = std::log(Z);
    double e = 0.0, p = 1.0;
    for (double k : c) e += k * p, p *= L;
    return std::exp(e);
  };
  auto incident_kpa = [&](double Z) {
    if (Z < 2.9) return poly({7.2106, -2.1069, -0.3229, 0.1117, 0.0685}, Z);
    return poly({7.5938, -3.0523, 0.40977, 0.0261, -0.01267}, Z);
  };
  auto arrival_ms = [&](double Z) {
    if (Z < 1.59) return poly({-0.7604, 1.8058, 0.1257, -0.0437, -0.031, -0.00669}, Z);
    return poly({-0.7137, 1.5732, 0.5561, -0.4213, 0.1054, -0.00929}, Z);
  };
  std::string model = kModel;
  model.replace(model.find("*TIME\n0.3, 0.6"), 14, "*TIME\n0.012, 0.6");
  const std::string deck = model + "*CFD_GAS\n1\nAIR, 0, 0\n0, 0, 0, 0, 0\n" + kDefinitions.substr(kDefinitions.find("*CFD_HE")) +
                           blast("1.0, 0.0, 4.8, 4.0, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5") + "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    const double scale = 0.82207;
    double worst_p = 0.0, worst_t = 0.0;
    int rows = 0;
    for (const auto& row : rows_of(out_file("cfd_blast_1d_coid1_airblast.out"))) {
      const double Z = row[0] / scale;
      if (Z < 2.0 || Z > 4.5) continue;
      worst_p = std::max(worst_p, std::fabs(row[1] / (1e3 * incident_kpa(Z)) - 1.0));
      worst_t = std::max(worst_t, std::fabs(row[4] / (1e-3 * arrival_ms(Z) * scale) - 1.0));
      ++rows;
    }
    EXPECT_GT(rows, 500);
    EXPECT_LT(worst_p, 0.15) << "peak incident overpressure off the empirical curve by " << worst_p;
    EXPECT_LT(worst_t, 0.10) << "arrival time off the empirical curve by " << worst_t;
    // After the blast the run has nothing left to step: one step to the end
    // time, not the blast's last step over and over.
    const auto steps = rows_of(out_file("dt.out"));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back()[13], 1.0) << "steps after the blast";
    EXPECT_NEAR(steps.back()[0] + steps.back()[1], 0.012, 1e-6) << "the step reaches the end time";
  }
}

// Gas sensors of the one-dimensional run (part field -10) at 1.8, 2.3 and
// 2.8 m from a 1 kg TNT charge in the built-in air: one row per step each,
// at the step's clock of _dt.out, with the state of the sensor's cell
// (round(x / dr)). Each reads the empirical free-air wave: peak incident
// overpressure within 15 % and arrival within 10 % (Z = 2.2 to 3.4). Its
// impulse, the sum of (p - p0) dt, equals at the end of the positive phase
// the air-blast table's incident impulse of its cell within 1 %. In a deck
// that also holds a structure, 20 m off, a finite-element sensor on it gets
// no row and is not stopped by lying outside the grid.
TEST_F(Blast1d, GasSensorsReadTheBlastWaveAtTheirCells) {
    auto poly = [](std::initializer_list<double> c, double Z) {
        const double L = std::log(Z);
        double e = 0.0, p = 1.0;
        for (double k : c) e += k * p, p *= L;
        return std::exp(e);
    };
    auto incident_kpa = [&](double Z) {
        if (Z < 2.9) return poly({7.2106, -2.1069, -0.3229, 0.1117, 0.0685}, Z);
        return poly({7.5938, -3.0523, 0.40977, 0.0261, -0.01267}, Z);
    };
    auto arrival_ms = [&](double Z) {
        if (Z < 1.59) return poly({-0.7604, 1.8058, 0.1257, -0.0437, -0.031, -0.00669}, Z);
        return poly({-0.7137, 1.5732, 0.5561, -0.4213, 0.1054, -0.00929}, Z);
    };
    std::string model = kModel;
    model.replace(model.find("*TIME\n0.3, 0.6"), 14, "*TIME\n0.02, 0.6");
    const double at[3] = {1.8, 2.3, 2.8};
    std::string sensors;
    for (int k = 0; k < 3; ++k)
        sensors += "*OUTPUT_SENSOR\n\"gauge " + std::to_string(k + 1) + "\"\n" + std::to_string(k + 1) + ", -10, " +
                   std::to_string(at[k]) + ", 0.0, 0.0, 0.0, 0, 0, 0\n";
    const std::string deck = model + "*CFD_GAS\n1\nAIR, 0, 0\n0, 0, 0, 0, 0\n" + kDefinitions.substr(kDefinitions.find("*CFD_HE")) +
                             blast("1.0, 0.0, 6.0, 5.6, 1500, 0", "0.0, 0.0, 0.0, 0, 0.5") + sensors + "*END\n";
    const double dr = 6.0 / 1500, scale = 0.82207;
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.label);
        const RunResult r = run_deck(route, deck);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string file = out_file("cfd_blast_1d_coid1_sensor.out");
        expect_in(file, "#%gauge 1");
        expect_in(file, "#    time    |   id    |  radius    |  velocity  |    pres    |  dens      |      T     |  impulse   |");
        const auto steps = rows_of(out_file("cfd_blast_1d_coid1_dt.out"));
        const auto rows = rows_of(file);
        ASSERT_EQ(rows.size(), 3 * steps.size());
        const auto table = rows_of(out_file("cfd_blast_1d_coid1_airblast.out"));
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("gauge at " + std::to_string(at[k]) + " m");
            const int cell = static_cast<int>(std::lround(at[k] / dr));
            // Ambient pressure as the file prints it (the cell at rest), so
            // that its rounding does not add up over the rows.
            const double p0 = rows[static_cast<size_t>(k)][4];
            double peak = 0.0, arrival = -1.0, at_end = 0.0;
            bool ended = false;
            for (size_t j = 0; j < steps.size(); ++j) {
                const auto& row = rows[3 * j + static_cast<size_t>(k)];
                ASSERT_EQ(row[1], k + 1);
                EXPECT_EQ(row[0], steps[j][0]) << "row " << j;
                EXPECT_EQ(row[2], at[k]);
                const double over = row[4] - p0;
                peak = std::max(peak, over);
                if (arrival < 0.0 && over > 50.0) arrival = row[0];
                if (arrival >= 0.0 && !ended && over < 0.0) ended = true, at_end = row[7];
            }
            const double Z = (cell - 0.5) * dr / scale;
            EXPECT_NEAR(peak / (1e3 * incident_kpa(Z)), 1.0, 0.15) << "peak incident overpressure";
            EXPECT_NEAR(arrival / (1e-3 * arrival_ms(Z) * scale), 1.0, 0.10) << "arrival time";
            ASSERT_TRUE(ended) << "the positive phase ends within the run";
            const auto cell_row = std::find_if(table.begin(), table.end(), [&](const std::vector<double>& t) {
                return std::fabs(t[0] - (cell - 0.5) * dr) < 1e-6;
            });
            ASSERT_NE(cell_row, table.end()) << "the table holds the sensor's cell";
            EXPECT_NEAR(at_end / (*cell_row)[2], 1.0, 0.01) << "impulse at the end of the positive phase";
        }
    }
    // With a steel cube 20 m off and a sensor of its part: the gauges' rows
    // as before, none for the structure's sensor.
    const std::string structure =
        "*NODE\n1, 20, 0, 0\n2, 20.01, 0, 0\n3, 20.01, 0.01, 0\n4, 20, 0.01, 0\n5, 20, 0, 0.01\n6, 20.01, 0, 0.01\n"
        "7, 20.01, 0.01, 0.01\n8, 20, 0.01, 0.01\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"cube\"\n1, 1\n"
        "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*OUTPUT_SENSOR\n9, 1, 20.005, 0.005, 0.005, 0.0, 0, 0, 0\n";
    const auto gauges = rows_of(out_file("cfd_blast_1d_coid1_sensor.out"));
    const RunResult r = run_deck(kRoutes[0], structure + deck);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(rows_of(out_file("cfd_blast_1d_coid1_sensor.out")) == gauges) << "rows of the gauges";
}

TEST_F(Blast1d, ValuesItCannotRunWithStopAtTheirField) {
    struct Case {
        const char* name;
        std::string cards;
        const char* command;
        int line, field;  // data line after the keyword, field
        const char* message;
    };
    const std::string gas = "*CFD_GAS\n1\nUSER, 0, 0\n1.2, 1.4, 10.0, 711.14, 0.0\n";
    const Case cases[] = {
        {"termination inside the charge", kDefinitions + blast("1.0, 0.0, 12.0, 0.01, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5"),
         "CFD_BLAST_1D", 2, 4, "the termination radius must lie beyond the charge radius"},
        {"no cells", kDefinitions + blast("1.0, 0.0, 12.0, 11.0, 0, 0", "0.0, 0.0, 0.0, 0, 0.5"), "CFD_BLAST_1D", 2, 5,
         "cells, outer radius and mass must be above 0"},
        {"no explosive definition", gas + blast("1.0, 0.0, 12.0, 11.0, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5"), "CFD_BLAST_1D", 1,
         4, "no usable gas or explosive definition"},
        {"binary series interval below 0", kDefinitions + blast("1.0, 0.0, 12.0, 11.0, 1200, 0", "0.0, 0.0, 0.0, -5, 0.5"),
         "CFD_BLAST_1D", 3, 4, "the step interval of the binary series must not be negative"},
        {"gas sensor beyond the grid", kDefinitions + blast("1.0, 0.0, 12.0, 11.0, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5") +
                                           "*OUTPUT_SENSOR\n5, -10, 12.01, 0.0, 0.0, 0.0, 0, 0, 0\n",
         "OUTPUT_SENSOR", 1, 3, "Gas sensor of the one-dimensional blast outside its grid"},
        {"definitions without a blast", gas, "CFD_GAS", 1, 1, "Commands not available in this build"},
        {"gas filling a geometry", "*CFD_GAS\n1\nUSER, 4, 0\n1.2, 1.4, 10.0, 711.14, 0.0\n" + kDefinitions.substr(gas.size()) +
                                       blast("1.0, 0.0, 12.0, 11.0, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5"),
         "CFD_GAS", 2, 2, "Commands not available in this build"},
        {"explosive of a JWL material",
         gas + "*CFD_HE\n2\n7, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n" + blast("1.0, 0.0, 12.0, 11.0, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5"),
         "CFD_HE", 2, 1, "Commands not available in this build"},
        {"afterburn", gas + "*CFD_HE\n2\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n1.0e9, 0, 0\n" +
                          blast("1.0, 0.0, 12.0, 11.0, 1200, 0", "0.0, 0.0, 0.0, 0, 0.5"),
         "CFD_HE", 4, 1, "Commands not available in this build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string deck = kModel + c.cards + "*END\n";
        const size_t keyword = deck.find(std::string("*") + c.command + "\n");
        ASSERT_NE(keyword, std::string::npos);
        const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(keyword), '\n') + 1 + c.line;
        const std::string where = std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                                  std::to_string(c.field) + " in file";
        for (const Route& route : kRoutes) {
            const RunResult r = run_deck(route, deck);
            EXPECT_EQ(r.status, 1) << route.label << r.out;
            EXPECT_NE(r.out.find(where), std::string::npos) << route.label << " " << where << "\n" << r.out;
            EXPECT_NE(r.out.find(c.message), std::string::npos) << route.label << r.out;
        }
    }
}

// The files of the blast never replace an input of the run, and a file that
// cannot be created stops the run: each case names the file, and an input
// under its name is left as it was. The text series are result files of
// any run (checked before the set-up); the mapping deck and the binary
// series are checked by the blast as it writes them, at its command.
TEST_F(Blast1d, FileThatCannotBeWrittenStopsTheRun) {
    const std::string model = kModel + kDefinitions + blast("1.0, 0.0, 12.0, 11.0, 200, 0", "0.0, 0.0, 0.0, 0, 0.5");
    const std::string kept = "$ an input of the run\n";
    struct Case {
        const char* name;
        bool input;  // an input of the run under the name, else a folder in the output folder
        const char* message;
        bool at_command;
    };
    const char* over = "The generated file would replace an input of the run:";
    const char* cannot = "The generated file cannot be written into the output folder:";
    const Case cases[] = {
        {"cfd_blast_1d_coid1_mapping.k", true, over, true},
        {"cfd_blast_1d_coid1_2D.bout", true, over, true},
        {"cfd_blast_1d_coid1_mapping.k", false, cannot, true},
        {"cfd_blast_1d_coid1_dt.out", true, "A deck of the run has the name of a result file", false},
        {"cfd_blast_1d_coid1_airblast.out", false, "A folder in the output folder has the name of a file the run writes",
         false},
    };
    for (const Case& c : cases)
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(c.name) + (c.input ? " input, " : " folder, ") + route.label);
            std::filesystem::remove_all(dir_ / "out");
            std::filesystem::create_directories(dir_ / "out");
            if (c.input) {
                write(c.name, kept);
                write("deck.k", model + "*INCLUDE\n" + c.name + "\n*END\n");
            } else {
                write("deck.k", model + "*END\n");
                std::filesystem::create_directories(dir_ / "out" / c.name);
            }
            const RunResult r = run_korvane(std::string(route.option) + (c.input ? " -i deck.k -o ." : " -i deck.k -o out"),
                                            dir_.string());
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            expect_in(r.out, c.message);
            expect_in(r.out, c.name);
            if (c.at_command) expect_in(r.out, "*CFD_BLAST_1D");
            if (c.input) {
                EXPECT_EQ(read_file_text((dir_ / c.name).string()), kept);
                std::filesystem::remove(dir_ / c.name);
            }
        }
}

}  // namespace
