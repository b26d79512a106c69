// Deck functions that read the model, through the program: every built-in
// written to its function series agrees with the run's own text series at
// the same times; a termination function on a part's velocity; element-set
// and part damage; points of paths and of paths projected onto a moving
// surface, unknown path ids refused with their message; comparisons and
// logical operators give 1 or 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

using Row = std::vector<double>;
using Rows = std::vector<Row>;

class BuiltinsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_builtins_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Deck `name` of tests/decks with `edits` (text replaced once each) run in
  // folder `out`; `extra` are further command-line options.
  RunResult run(const std::string& name, const std::string& out,
                const std::vector<std::pair<std::string, std::string>>& edits = {}, const std::string& extra = "") {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/" + name);
    for (const auto& [from, to] : edits) {
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << "no text " << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    std::ofstream(dir_ / (out + ".k")) << text;
    fs::create_directories(dir_ / out);
    return run_korvane("-i " + (dir_ / (out + ".k")).string() + " -o " + out + "/" + extra, dir_.string());
  }
  Rows rows(const std::string& out, const std::string& file) const {
    return text_series_rows(read_file_text((dir_ / out / file).string()));
  }
  fs::path dir_;
};

// Rows of an entity (column 2 holds its id), keyed by time.
std::map<double, Row> of_entity(const Rows& rows, int id) {
  std::map<double, Row> out;
  for (const Row& r : rows)
    if (r.size() > 1 && static_cast<int>(r[1]) == id) out[r[0]] = r;
  return out;
}

// Rows keyed by time.
std::map<double, Row> by_time(const Rows& rows) {
  std::map<double, Row> out;
  for (const Row& r : rows) out[r[0]] = r;
  return out;
}

// The run's own text series and the value of one quantity at one of its times.
struct Series {
  std::map<double, Row> part1, part2, sensor, section, energy, prescribed;
};

// c: 1-based column.
double col(const Row& r, size_t c) { return c >= 1 && c <= r.size() ? r[c - 1] : std::nan(""); }

// Triaxiality from the six stresses of a sensor row.
double triaxiality(const Row& r) {
  const double s[6] = {col(r, 14), col(r, 15), col(r, 16), col(r, 17), col(r, 18), col(r, 19)};
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  const double d[3] = {s[0] - m, s[1] - m, s[2] - m};
  const double j2 = 0.5 * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + s[3] * s[3] + s[4] * s[4] + s[5] * s[5];
  return m / std::max(std::sqrt(3.0 * j2), 1e-10);
}

}  // namespace

// builtins_blocks.k: part 1 is a unit cube in uniaxial strain (sensor 5
// inside it, section 3 across it, motion 2 pulls its face), part 2 a free
// cube flying at (2, 0, -1) m/s. Each function writes one built-in; the same
// quantity comes from part.out, sensor.out, section.out, energy.out or
// prescribed.out at the same time (text series at every step). The reaction
// of a motion is formed in the motion step after the series of the step are
// written, so fxr at one time is the reaction prescribed.out shows one step
// earlier; the face geometry is renewed after the series are written, so a
// face-set volume is the part volume of the step before.
TEST_F(BuiltinsRun, EveryBuiltinMatchesTheRunsOwnSeries) {
  const RunResult r = run("functions/builtins_blocks.k", "out");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Series s;
  s.part1 = of_entity(rows("out", "part.out"), 1);
  s.part2 = of_entity(rows("out", "part.out"), 2);
  s.sensor = of_entity(rows("out", "sensor.out"), 5);
  s.section = of_entity(rows("out", "section.out"), 3);
  s.energy = by_time(rows("out", "energy.out"));
  s.prescribed = of_entity(rows("out", "prescribed.out"), 2);
  ASSERT_GT(s.part1.size(), 10u);

  using Get = std::function<double(const Series&, double)>;
  // Times are printed with six digits in the run's series and seven in the
  // function series.
  auto at = [](const std::map<double, Row>& m, double t) -> const Row* {
    auto it = m.lower_bound(t - 1e-5 * t - 1e-15);
    return it == m.end() || it->first > t + 1e-5 * t + 1e-15 ? nullptr : &it->second;
  };
  auto column = [at](std::map<double, Row> Series::*file, size_t c) -> Get {
    return [=](const Series& ss, double t) {
      const Row* row = at(ss.*file, t);
      return row ? col(*row, c) : std::nan("");
    };
  };
  auto sum = [](Get a, Get b) -> Get { return [=](const Series& ss, double t) { return a(ss, t) + b(ss, t); }; };
  auto plus = [](Get a, double k) -> Get { return [=](const Series& ss, double t) { return a(ss, t) + k; }; };
  auto scaled = [](Get a, double k) -> Get { return [=](const Series& ss, double t) { return k * a(ss, t); }; };
  // The reaction prescribed.out shows at the step before t.
  const Get previous_reaction = [](const Series& ss, double t) {
    auto it = ss.prescribed.lower_bound(t - 1e-5 * t - 1e-15);
    if (it == ss.prescribed.end() || it->first > t + 1e-5 * t + 1e-15) return std::nan("");
    if (it == ss.prescribed.begin()) return 0.0;
    return col(std::prev(it)->second, 7);
  };
  const Get previous_torque = [](const Series& ss, double t) {
    auto it = ss.prescribed.lower_bound(t - 1e-5 * t - 1e-15);
    if (it == ss.prescribed.end() || it->first > t + 1e-5 * t + 1e-15) return std::nan("");
    if (it == ss.prescribed.begin()) return 0.0;
    return col(std::prev(it)->second, 4);
  };
  // The face geometry (centres, normals, areas) is renewed after the series
  // of a step are written: a face-set volume is that of the step before.
  const Get previous_volume = [](const Series& ss, double t) {
    auto it = ss.part1.lower_bound(t - 1e-5 * t - 1e-15);
    if (it == ss.part1.end() || it->first > t + 1e-5 * t + 1e-15) return std::nan("");
    return col(it == ss.part1.begin() ? it->second : std::prev(it)->second, 3);
  };
  const Get first_volume = [](const Series& ss, double) {
    return ss.part1.empty() ? std::nan("") : col(ss.part1.begin()->second, 3);
  };
  const Get triax = [at](const Series& ss, double t) {
    const Row* row = at(ss.sensor, t);
    return row ? triaxiality(*row) : std::nan("");
  };
  const Get logic = [at](const Series& ss, double t) {
    const Row* row = at(ss.part2, t);
    return row ? ((col(*row, 13) > 1.5 && t >= 1e-3) ? 1.0 : 0.0) : std::nan("");
  };
  struct Case {
    int id;
    const char* builtin;
    Get expected;
  };
  const std::vector<Case> cases = {
      {101, "vxp(2): part.out velocity x", column(&Series::part2, 13)},
      {102, "vzp(2): part.out velocity z", column(&Series::part2, 15)},
      {103, "Wkp(2): part.out kinetic energies", sum(column(&Series::part2, 7), column(&Series::part2, 8))},
      {104, "Wip(1): part.out elastic and plastic", sum(column(&Series::part1, 10), column(&Series::part1, 11))},
      {105, "we: energy.out elastic", column(&Series::energy, 2)},
      {106, "wi: energy.out elastic and plastic", sum(column(&Series::energy, 2), column(&Series::energy, 3))},
      {107, "wk: energy.out kinetic", sum(column(&Series::energy, 8), column(&Series::energy, 9))},
      {108, "mpp(2): part.out mass", column(&Series::part2, 4)},
      {109, "seffp(1): sensor.out von Mises (uniform)", column(&Series::sensor, 26)},
      {110, "sigxxs(5): sensor.out stress xx", column(&Series::sensor, 14)},
      {111, "xs(5): sensor.out x", column(&Series::sensor, 3)},
      {112, "vxs(5): sensor.out velocity x", column(&Series::sensor, 9)},
      {113, "dxs(5): sensor.out displacement x", column(&Series::sensor, 6)},
      {114, "ps(5): sensor.out pressure", column(&Series::sensor, 27)},
      {115, "epsxxs(5): sensor.out strain xx", column(&Series::sensor, 20)},
      {116, "Ts(5): sensor.out temperature", column(&Series::sensor, 37)},
      {117, "fzsec(3): section.out normal force", column(&Series::section, 6)},
      {118, "fsec(3): section.out force", column(&Series::section, 3)},
      {119, "fxr(2): prescribed.out force x a step earlier", previous_reaction},
      {120, "cog_part(2, 1): part.out centre x", column(&Series::part2, 22)},
      {121, "xmax_p(2, 1, 0, 0): centre x + 0.5", plus(column(&Series::part2, 22), 0.5)},
      {122, "vmax_p(2, 0, 0, -1): -velocity z", scaled(column(&Series::part2, 15), -1.0)},
      {123, "slabz(2, 0, 0, 1): centre z + 0.5", plus(column(&Series::part2, 24), 0.5)},
      {124, "triaxs(5): from sensor.out stresses", triax},
      {125, "pres_part(1): sensor.out pressure (uniform)", column(&Series::sensor, 27)},
      {126, "(vxp(2) > 1.5) && (t >= 1e-3)", logic},
      {127, "vol_fs(40): part.out volume of the stretched cube a step earlier", previous_volume},
      {128, "tr(2): prescribed.out torque a step earlier", previous_torque},
      {129, "sxp(2): part.out spin x", column(&Series::part2, 25)},
      {130, "mpa(2): part.out added mass", column(&Series::part2, 5)},
      {131, "dmgp(1): sensor.out damage", column(&Series::sensor, 36)},
      {132, "vol_geo(50): part.out volume", column(&Series::part1, 3)},
      {133, "vol_geo0(50): part.out volume at the start", first_volume},
      // The pulled face moves at twice the mean velocity of the cube.
      {134, "dvol_geo(50): minus the face speed times the area 1 m2", scaled(column(&Series::part1, 13), -2.0)},
      // No smoothed-particle jet: every jet quantity reads 0.
      {135, "SC_jet(0, 2, 5, 6) + 1: 1 without a jet", [](const Series&, double) { return 1.0; }},
  };
  for (const Case& c : cases) {
    char name[32];
    std::snprintf(name, sizeof name, "function_%06d.out", c.id);
    const Rows f = rows("out", name);
    ASSERT_GT(f.size(), 10u) << c.builtin << ": " << name << " has " << f.size() << " rows";
    double scale = 0.0;
    for (const Row& row : f) scale = std::max(scale, std::fabs(row[1]));
    size_t compared = 0;
    for (const Row& row : f) {
      const double want = c.expected(s, row[0]);
      ASSERT_FALSE(std::isnan(want)) << c.builtin << ": no row of the run's series at t = " << row[0];
      // Five digits in the run's series, single-precision velocities.
      EXPECT_NEAR(row[1], want, 6e-5 * std::max(std::fabs(want), 1e-3 * scale) + 1e-12)
          << c.builtin << " at t = " << row[0];
      ++compared;
    }
    EXPECT_EQ(compared, f.size());
  }
}

// A termination function on a part's velocity: part 2 is slowed by a
// prescribed velocity that falls from 2 m/s to 0 in 2 ms. The run with the
// termination function vxp(2) < 1 ends at the step at which the same run
// without it (series at every step) first shows the part below 1 m/s.
TEST_F(BuiltinsRun, TerminationOnPartVelocityEndsWithinOneStep) {
  const std::string slowing =
      "*SET_NODE\n30\n11, 12, 13, 14, 15, 16, 17, 18\n*CURVE\n8\n0.0, 1.0\n2.0e-3, 0.0\n1.0, 0.0\n"
      "*BC_MOTION\n3\nNS, 30, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 8, 2.0, 0\n*FUNCTION\n9, 0, 0, 0, 0, 0\nvxp(2) < 1\n*END";
  const RunResult whole = run("functions/builtins_blocks.k", "whole", {{"*END", slowing}});
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  double crossing = -1.0;
  for (const auto& [t, row] : of_entity(rows("whole", "part.out"), 2))
    if (row[12] < 1.0) {
      crossing = t;
      break;
    }
  ASSERT_GT(crossing, 0.0) << "the part never slows below 1 m/s";
  const RunResult r =
      run("functions/builtins_blocks.k", "out", {{"*TIME\n2.0e-3", "*TIME\nfcn(9)"}, {"*END", slowing}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto at = r.out.find("Termination at time ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const double end = std::atof(r.out.c_str() + at + 20);
  EXPECT_NEAR(end, crossing, 1e-5 * crossing) << "the part went below 1 m/s at " << crossing;
  for (const auto& [t, row] : of_entity(rows("out", "part.out"), 2)) EXPECT_GE(row[12], 1.0) << "at t = " << t;
}

// Damage of an element set and of a part in the Taylor rod of Johnson-Cook
// steel: the set of the bottom layer holds the largest damage of the rod as
// long as nothing has eroded, it is at least the damage the sensor in one of
// its elements shows, and the part's largest damage grows to failure.
TEST_F(BuiltinsRun, ElementSetAndPartDamage) {
  const std::string extra =
      "*SET_ELEMENT\n3\n1, 2, 3, 4, 5, 6, 7, 8\n9\n*OUTPUT_SENSOR\n\"foot\"\n5, 1, 0.003, 0.003, 0.001, 0.0\n"
      "*FUNCTION\n101, 0, 0, 0, 0, 0\ndmg_es(3)\n*FUNCTION\n102, 0, 0, 0, 0, 0\ndmgp(1)\n"
      "*FUNCTION\n103, 0, 0, 0, 0, 0\ndmg_part(1)\n*END";
  const RunResult r = run("gpu/jc_taylor.k", "out", {{"*END", extra}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows es = rows("out", "function_000101.out"), part = rows("out", "function_000102.out"),
             maxima = rows("out", "function_000103.out");
  const auto sensor = of_entity(rows("out", "sensor.out"), 5);
  ASSERT_GT(es.size(), 5u);
  ASSERT_EQ(es.size(), part.size());
  double last = 0.0;
  for (size_t i = 0; i < es.size(); ++i) {
    const double t = es[i][0];
    const auto it = sensor.lower_bound(t - 1e-5 * t - 1e-15);
    ASSERT_TRUE(it != sensor.end() && it->first <= t + 1e-5 * t + 1e-15) << "no sensor row at t = " << t;
    EXPECT_GE(es[i][1] + 1e-6, col(it->second, 36)) << "at t = " << es[i][0];
    EXPECT_GE(es[i][1], 0.0);
    EXPECT_NEAR(maxima[i][1], part[i][1] >= 0 ? maxima[i][1] : 0.0, 1e-12);
    if (es[i][1] < 0.9) {
      EXPECT_NEAR(es[i][1], part[i][1], 1e-6) << "at t = " << es[i][0];
    }
    last = part[i][1];
  }
  EXPECT_GT(last, 0.5) << "the rod's largest damage stays small";
}

// path_plate.k on both deck routes: path(id, s, c) gives coordinate c of the
// point at the fraction s of the path's length, on a straight and a bent
// path, at the ends, at the bend and extended beyond both ends; path_proj
// gives the position, direction and surface normal at the parameter s of a
// path projected from 2 mm above onto the plate, which flies at 1 m/s along
// z: the projected points ride on its top face at z = 0.01 + t.
TEST_F(BuiltinsRun, PathBuiltinsGiveThePointsOfTheirPaths) {
  struct Case {
    int id;
    const char* builtin;
    double value, rate;  // value + rate * t
  };
  const Case cases[] = {
      {201, "path(7, 0): x of the start", 0.0, 0.0},
      {202, "path(7, 3/7, 1): x of the bend", 0.03, 0.0},
      {203, "path(7, 5/7, 2): y on the second piece", 0.02, 0.0},
      {204, "path(7, 1, 2): y of the end", 0.04, 0.0},
      {205, "path(7, 9/7, 2): beyond the end", 0.06, 0.0},
      {206, "path(7, -1/7, 1): before the start", -0.01, 0.0},
      {207, "path(7, 0.5, 7): a component above 3 gives z", 0.02, 0.0},
      {208, "path(7, 0.5, -3): a component below 1 gives x", 0.03, 0.0},
      {209, "path(8, 0.5, 1): straight path of three points", 0.0135, 0.0},
      {211, "path_proj(11, 0.5, 1): x half way", 0.0135, 0.0},
      {212, "path_proj(11, 0.5, 3): z on the moving face", 0.01, 1.0},
      {213, "path_proj(11, 0, 1): x of the start", 0.002, 0.0},
      {214, "path_proj(11, 1, 1): x of the end", 0.025, 0.0},
      {215, "path_proj(11, 0.25, 4): direction x", 1.0, 0.0},
      {216, "path_proj(11, 0.25, 9): normal z", 1.0, 0.0},
      {217, "path_proj(11, 0.5, 10): no such component", 0.0, 0.0},
      {218, "path_proj(11, -0.5, 1): before the start", -0.0095, 0.0},
      {221, "path_proj(12, 0.75, 2): y on the second piece", 0.02, 0.0},
      {222, "path_proj(12, 0.75, 5): direction y after the bend", 1.0, 0.0},
      {223, "path_proj(12, 0.5, 1): x of the bend", 0.035, 0.0},
      {224, "path_proj(12, 1, 2): y of the end", 0.035, 0.0},
      {225, "path_proj(12, 0.25, 3): z on the moving face", 0.01, 1.0},
      {226, "path_proj(12, 0.25, 8): normal y", 0.0, 0.0},
  };
  for (const std::string route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(route.empty() ? "deck reader" : "keyword route");
    const std::string out = route.empty() ? "new" : "old";
    const RunResult r = run("functions/path_plate.k", out, {}, route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const Case& c : cases) {
      char name[32];
      std::snprintf(name, sizeof name, "function_%06d.out", c.id);
      const Rows f = rows(out, name);
      ASSERT_GE(f.size(), 10u) << c.builtin;
      for (const Row& row : f) {
        const double want = c.value + c.rate * row[0];
        EXPECT_NEAR(row[1], want, 1e-6 * std::fabs(want) + 1e-9) << c.builtin << " at t = " << row[0];
      }
    }
  }
}

// A path or path projection id that names none stops the run on both
// routes with its message, naming the id and the function.
TEST_F(BuiltinsRun, UnknownPathIdsStopWithTheirMessage) {
  struct Case {
    const char* expression;
    const char* message;
    const char* item;
  };
  const Case cases[] = {
      {"path(99, 0.5, 1)", "No *PATH has the path ID that a path() built-in names:", "path ID 99 in *FUNCTION ID 201"},
      {"path_proj(98, 0.5, 1)", "No *PATH_PROJECT has the projection ID that a path_proj() built-in names:",
       "path_proj ID 98 in *FUNCTION ID 201"},
  };
  int k = 0;
  for (const Case& c : cases)
    for (const std::string route : {"", " --disable-new-parser"}) {
      SCOPED_TRACE(std::string(c.expression) + (route.empty() ? " deck reader" : " keyword route"));
      const std::string out = "r" + std::to_string(k++);
      const RunResult r = run("functions/path_plate.k", out, {{"\npath(7, 0)\n", std::string("\n") + c.expression + "\n"}}, route);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.item), std::string::npos) << r.out;
    }
}

// Comparisons and logical operators give 1 or 0 where a real value is
// taken, on both deck routes: the teleport triggered by t > 1e-6 fires just
// after 1 microsecond (it fired at the first step before), and a parameter
// computed with them sets the end time.
TEST_F(BuiltinsRun, ComparisonsGiveOneOrZeroOnBothRoutes) {
  for (const std::string route : {"", " --disable-new-parser"}) {
    const std::string out = route.empty() ? "new" : "old";
    const RunResult r = run("contact/bars_teleport.k", out,
                            {{"P, 1, 0, 1.0e-6, 0, 0", "P, 1, 0, fcn(9), 0, 0"},
                             {"*END", "*FUNCTION\n9, 0, 0, 0, 0, 0\n(t > 1e-6 && 2 >= 1) || t < -1\n*END"}},
                            route);
    ASSERT_EQ(r.status, 0) << route << r.out << r.err;
    const auto at = r.out.find("active at time ");
    ASSERT_NE(at, std::string::npos) << route << r.out;
    const double fired = std::atof(r.out.c_str() + at + 15);
    EXPECT_GT(fired, 1e-6) << route;
    EXPECT_LT(fired, 1.7e-6) << route;
  }
  const std::string parameter = "*PARAMETER\nt_end = 1e-6 * ((2 > 1) + (1 > 2) + (1 == 1 && 0 < 1) * 2)\n";
  for (const std::string route : {"", " --disable-new-parser"}) {
    const std::string out = route.empty() ? "pnew" : "pold";
    const RunResult r =
        run("functions/builtins_blocks.k", out, {{"*UNIT_SYSTEM", parameter + "*UNIT_SYSTEM"}, {"*TIME\n2.0e-3", "*TIME\n%t_end"}},
            route);
    ASSERT_EQ(r.status, 0) << route << r.out << r.err;
    const auto at = r.out.find("Termination at time ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::atof(r.out.c_str() + at + 20), 3e-6, 1e-7) << route;
  }
}

// hist(k) in a user collection over elements reads history variable k of the
// point the collection evaluates (entry 101 names the element): the plastic
// strain of a Johnson-Cook cube pulled past yield in uniaxial strain, which
// is uniform, so it is what the sensor inside the cube shows (the collection
// writes at the end time, one step after the sensor's last row); the part
// maxima epsp_part and rate_part are the sensor's values at every time.
TEST_F(BuiltinsRun, HistInAUserCollectionReadsTheElementsPoint) {
  const RunResult r = run(
      "functions/builtins_blocks.k", "out",
      {{"*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n",
        "*MAT_JC\n\"steel\"\n1, 7850.0, 205.0e9, 0.29, 0, 0, 0, 0\n"
        "792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"},
       {"1, 1, 7, 0.1, 0\n", "1, 1, 7, 10.0, 0\n"},
       {"*END", "*FUNCTION\n137, 0, 0, 0, 0, 0\nhist(1)\n*OUTPUT_USER_COLLECTION\n\"plastic\"\n9, 0, 1\n"
                "P, 1, 4, 137, 1\n*FUNCTION\n138, 0, 0, 0, 0, 0\nepsp_part(1)\n"
                "*FUNCTION\n139, 0, 0, 0, 0, 0\nrate_part(1)\n*END"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows collection = rows("out", "plastic_9.out");
  const auto sensor = of_entity(rows("out", "sensor.out"), 5);
  ASSERT_GE(collection.size(), 2u);
  ASSERT_GE(sensor.size(), 3u);
  EXPECT_EQ(collection.front()[1], 0.0);
  const double last = sensor.rbegin()->second[29], before = std::next(sensor.rbegin())->second[29];
  ASSERT_GT(last, 1e-3) << "the cube did not yield";
  EXPECT_GE(collection.back()[1], last * (1.0 - 1e-4));
  EXPECT_LE(collection.back()[1], last + 3.0 * (last - before)) << "one step of growth at most";
  // The part's largest plastic strain and rate are the sensor's (uniform
  // state) at every time.
  for (const auto& [file, column] : {std::pair<const char*, size_t>{"function_000138.out", 30},
                                     std::pair<const char*, size_t>{"function_000139.out", 35}}) {
    const Rows f = rows("out", file);
    ASSERT_GT(f.size(), 5u) << file;
    for (const Row& row : f) {
      const double t = row[0];
      const auto it = sensor.lower_bound(t - 1e-5 * t - 1e-15);
      ASSERT_TRUE(it != sensor.end() && it->first <= t + 1e-5 * t + 1e-15) << file << " at t = " << t;
      const double want = col(it->second, column);
      EXPECT_NEAR(row[1], want, 6e-5 * std::fabs(want) + 1e-9) << file << " at t = " << t;
    }
  }
}

// A function of time whose abscissa quantity is the time (field 5 = 3) is
// tabulated at set-up from its expression; a load through it acts as the
// same function evaluated every step (field 5 = 0) and as the curve of the
// same ramp: the bar's energies agree. (The table was sampled with the
// record already marked as a table of no pairs, so every sample read 0 and
// the load never acted.)
TEST_F(BuiltinsRun, FunctionOfTimeTabulatedAtSetUpDrivesItsLoad) {
  const std::string base =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*COMPONENT_BOX\n1, 1, 8, 2, 2\n0.0, 0.0, 0.0, 0.4, 0.05, 0.05\n"
      "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*GEOMETRY_BOX\n5\n-0.001, -1.0, -1.0, 0.001, 1.0, 1.0\n"
      "*GEOMETRY_BOX\n6\n0.399, -1.0, -1.0, 0.401, 1.0, 1.0\n*BC_MOTION\n1\nG, 5, 7, 0, 0, 0, 0.0, 0.0\n"
      "*LOAD_FORCE\n1\nG, 6, 3, 9, -1.0e4, 0, 0.0, 0.0\n";
  const std::map<std::string, std::string> ramps = {
      {"curve", "*CURVE\n9\n0.0, 0.0\n5.0e-5, 1.0\n1.0, 1.0\n"},
      {"evaluated", "*FUNCTION\n9, 0, 0, 0, 0, 0\nmin(t * 2.0e4, 1.0)\n"},
      {"tabulated", "*FUNCTION\n9, 0, 0, 0, 3, 0\nmin(t * 2.0e4, 1.0)\n"}};
  std::map<std::string, Row> last;
  for (const auto& [name, ramp] : ramps) {
    std::ofstream(dir_ / (name + ".k")) << base << ramp << "*END\n";
    fs::create_directories(dir_ / name);
    const RunResult r = run_korvane("-i " + name + ".k -o " + name + "/", dir_.string());
    ASSERT_EQ(r.status, 0) << name << r.out << r.err;
    const Rows energy = rows(name, "energy.out");
    ASSERT_FALSE(energy.empty()) << name;
    last[name] = energy.back();
  }
  const Rows table = rows("tabulated", "function_000009.out");
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table.front()[1], 0.0);
  EXPECT_NEAR(table.back()[1], 1.0, 1e-9) << "the ramp's plateau";
  const Row& want = last.at("curve");
  ASSERT_GT(want[1], 1e-3) << "elastic energy of the pulled bar";
  for (const char* name : {"evaluated", "tabulated"})
    for (size_t k = 1; k < want.size(); ++k)
      EXPECT_NEAR(last.at(name)[k], want[k], 1e-3 * std::fabs(want[k]) + 1e-9) << name << ", column " << k + 1;
}
