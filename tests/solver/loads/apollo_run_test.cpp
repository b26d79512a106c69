// End-to-end: the file coupling with an outside blast program
// (*COUPLING_APOLLO) through the binary, with a small stand-in program in
// the outside program's place (tests/fixtures/apollo_standin): it answers
// every exchange with the pressure a + b t on each triangle, t the time the
// solver sent, and asks for the next exchange dtA later. A heavy plate
// coupled on its front face takes that pressure between exchanges: its
// momentum is the sum of the answered pressures over the times they held.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deck_run.h"

extern char** environ;

namespace {

using Rows = std::vector<std::vector<double>>;

constexpr double kA = 1.0e6, kB = 1.0e10, kDtA = 2.0e-5, kEnd = 2.0e-4;

// A plate 0.02 thick with its front face x = 0 of area 1 (normal -x), turned
// by `turn` degrees about z; the front face alone is coupled (face set 5).
std::string deck(const std::string& stem, double turn, const std::string& times = "0.0, 0.0, 2.0",
                 const std::string& gpu = "") {
  const double a = turn * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const double corner[8][3] = {{0, 0, 0}, {0.02, 0, 0}, {0.02, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0.02, 0, 1}, {0.02, 1, 1}, {0, 1, 1}};
  std::ostringstream d;
  d.precision(15);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << kEnd << ", 0.6, 0, 1e-6\n*OUTPUT\n1e-5, 1e-6, 0, 0\n*NODE\n";
  for (int n = 0; n < 8; ++n)
    d << n + 1 << ", " << c * corner[n][0] - s * corner[n][1] << ", " << s * corner[n][0] + c * corner[n][1] << ", "
      << corner[n][2] << "\n";
  d << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n1, 1\n*MAT_ELASTIC\n1, 7.8e4, 2e11, 0.3\n"
    << "*SET_FACE\n5\n1, 4, 8, 5\n*COUPLING_APOLLO\n" << stem << "\nFS, 5, 3, " << times << ", 1e-6, 2e-6\n" << gpu
    << "*END\n";
  return d.str();
}

class ApolloRun : public DeckRunTest {
 protected:
  // Starts the stand-in on the output folder, runs the deck on the route,
  // then stops the stand-in (by its file, else by its pid).
  RunResult run(const Route& route, const std::string& text, const char* mode, const std::string& stem = "blast",
                const char* emulation = nullptr) {
    write("deck.k", text);
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    for (const auto& [name, content] : stale_) write("out/" + name, content);
    return with_standin(mode, stem, "out", [&] {
      return run_korvane_path(std::string(route.option) + " -i deck.k -o out", dir_.string(), emulation);
    });
  }
  template <class F>
  RunResult with_standin(const char* mode, const std::string& stem, const std::string& out, F korvane) {
    const std::string folder = (dir_ / out).string();
    std::vector<std::string> args = {KORVANE_APOLLO_STANDIN, folder, stem, mode, std::to_string(kA), std::to_string(kB),
                                     std::to_string(kDtA), "20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const RunResult r = korvane();
    write(out + "/" + stem + ".stop", "");
    int status = 0;
    for (int k = 0; k < 200 && waitpid(pid, &status, WNOHANG) == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
    }
    return r;
  }
  // Exchange times and the pressures answered, from the stand-in's log.
  std::vector<double> exchanges() const {
    std::vector<double> t;
    std::istringstream in(out_file("standin.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("exchange ", 0) == 0) t.push_back(std::stod(line.substr(9)));
    return t;
  }
  std::vector<std::pair<std::string, std::string>> stale_;
};

// Face-on and turned by 30 degrees about z, on both routes: the stand-in
// receives the front face as two triangles with the face's outward normal
// and corners, the first exchange at the start with the larger of the
// card's initial step and the run's; apollo.out gives F = P A n, P, P and
// A; the plate's momentum along -n is the sum of the answered pressures
// over the times they held (each exchange dtA after the last); the work of
// the coupling is the plate's energy.
TEST_F(ApolloRun, SurfaceTakesTheAnsweredPressuresBetweenExchanges) {
  for (double turn : {0.0, 30.0}) {
    const double a = turn * M_PI / 180.0;
    const double n[3] = {-std::cos(a), -std::sin(a), 0.0};
    for (const Route& route : kRoutes) {
      if (turn != 0.0 && route.option[0] == '\0') continue;
      SCOPED_TRACE(std::string(route.label) + ", turned " + std::to_string(turn));
      const RunResult r = run(route, deck("blast", turn), "ok");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::vector<double> times = exchanges();
      ASSERT_GE(times.size(), 9u) << out_file("standin.log");
      EXPECT_EQ(times[0], 0.0);
      for (size_t k = 1; k < times.size(); ++k)
        EXPECT_NEAR(times[k] - times[k - 1], kDtA, 1.01e-6) << "exchange " << k << " one answered step after the last";
      // The first exchange: header and the two triangles of the face.
      std::istringstream log(out_file("standin.log"));
      std::string word;
      double t0, dt0, vmax, zero;
      int sub, ntri;
      log >> word >> t0 >> dt0 >> vmax >> zero >> sub >> ntri;
      EXPECT_NEAR(dt0, 2e-6, 1e-12) << "the card's initial step, larger than the run's";
      EXPECT_EQ(sub, 3);
      ASSERT_EQ(ntri, 2);
      for (int k = 0; k < 2; ++k) {
        double v[21];
        int z;
        for (double& x : v) log >> x;
        log >> z;
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(v[d], n[d], 1e-6) << "triangle normal";
        double area = 0.0;
        {
          const double e1[3] = {v[6] - v[3], v[7] - v[4], v[8] - v[5]}, e2[3] = {v[9] - v[3], v[10] - v[4], v[11] - v[5]};
          const double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
          area = 0.5 * std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
          for (int d = 0; d < 3; ++d) EXPECT_NEAR(m[d] / (2.0 * area), n[d], 1e-6) << "corners turn about the normal";
        }
        EXPECT_NEAR(area, 0.5, 1e-6);
        for (int j = 12; j < 21; ++j) EXPECT_EQ(v[j], 0.0) << "corner velocities at rest";
        EXPECT_EQ(z, 0);
      }
      // apollo.out: force P A n, mean and largest pressure P, area A.
      auto held = [&](double t) {
        double p = 0.0;
        for (double e : times)
          if (e <= t + 1e-9) p = kA + kB * static_cast<double>(static_cast<float>(e));
        return p;
      };
      int rows = 0;
      for (const auto& row : text_series_rows(out_file("apollo.out"))) {
        ASSERT_EQ(row.size(), 7u);
        const double p = held(row[0]);
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(row[1 + d], p * n[d], 1e-4 * p) << "force at t = " << row[0];
        EXPECT_NEAR(row[4], p, 1e-4 * p);
        EXPECT_NEAR(row[5], p, 1e-4 * p);
        EXPECT_NEAR(row[6], 1.0, 1e-5);
        ++rows;
      }
      EXPECT_GT(rows, 150);
      // Momentum: the held pressures over the steps that took them.
      const Rows part = text_series_rows(out_file("part.out"));
      ASSERT_FALSE(part.empty());
      double impulse = 0.0;
      for (size_t k = 0; k < times.size(); ++k) {
        const double until = k + 1 < times.size() ? times[k + 1] : part.back()[0];
        impulse += (kA + kB * static_cast<double>(static_cast<float>(times[k]))) * (until - times[k]);
      }
      const double along = -(part.back()[15] * n[0] + part.back()[16] * n[1]);
      EXPECT_NEAR(along / impulse, 1.0, 0.01) << "plate momentum " << along << ", held pressures over time " << impulse;
      const auto e = text_series_rows(out_file("energy.out")).back();
      EXPECT_NEAR(e[11] / (e[1] + e[7]), 1.0, 0.01) << "work of the coupling against the plate's energy";
      expect_in(out_file("korvane.info"), "[ APOLLO COUPLING ]\n\n  File name                   blast\n");
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "blast.pre")) << "the answer is removed once read";
    }
  }
}

// Before the coupling's start time nothing is exchanged and the surface
// takes no load; exchange files of an earlier run in the output folder are
// cleared at set-up; the GPU path takes the same load.
TEST_F(ApolloRun, StartTimeStaleFilesAndGpuPath) {
  stale_ = {{"blast.pre", "stale answer"}, {"blast.tmp", "stale"}, {"blast.fsi", "stale"}};
  const RunResult r = run(kRoutes[1], deck("blast", 0.0, "1.0e-4, 0.0, 2.0"), "ok");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<double> times = exchanges();
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times[0], 1.0e-4);
  EXPECT_LT(times[0], 1.0e-4 + 1.01e-6);
  for (const auto& row : text_series_rows(out_file("part.out")))
    if (row[0] < 1.0e-4) {
      EXPECT_EQ(row[15], 0.0) << "load before the start time";
    }
  const double cpu = text_series_rows(out_file("part.out")).back()[15];
  stale_.clear();
  const RunResult g = run(kRoutes[0], deck("blast", 0.0, "1.0e-4, 0.0, 2.0", "*GPU\n1, 0, 0, 0\n"), "ok", "blast",
                          "devices=1;threads=8");
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  expect_in(out_file("korvane.info"), "[ GPU ACCELERATION ]\n\n  Time integration            on");
  EXPECT_NEAR(text_series_rows(out_file("part.out")).back()[15] / cpu, 1.0, 1e-6) << "momentum on the GPU path";
}

// A run continued from a dump taken between two exchanges keeps the held
// pressures and the time of the next exchange: every text series equals the
// uninterrupted run's.
TEST_F(ApolloRun, ContinuedRunEqualsTheUninterruptedRun) {
  std::string text = deck("blast", 0.0);
  text.replace(text.find("*OUTPUT\n1e-5, 1e-6, 0, 0"), 24, "*OUTPUT\n1e-5, 1e-6, 1.1e-4, 0");
  const RunResult full = run(kRoutes[1], text, "ok");
  ASSERT_EQ(full.status, 0) << full.out << full.err;
  std::filesystem::create_directories(dir_ / "cont");
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"})
    std::filesystem::copy_file(dir_ / "out" / f, dir_ / "cont" / f);
  write("cont.k", "*TIME\n2.0e-4\n*END\n");
  const RunResult cont = with_standin("ok", "blast", "cont", [&] {
    return run_korvane("-i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  });
  ASSERT_EQ(cont.status, 0) << cont.out << cont.err;
  for (const char* series : {"apollo.out", "part.out", "energy.out"})
    EXPECT_EQ(read_file_text((dir_ / "cont" / series).string()), out_file(series)) << series << " differs";
}

// A stem that is not a plain file name, and answers that cannot be used,
// stop the run with their message and a status other than 0.
TEST_F(ApolloRun, UnsafeNamesAndBadAnswersStopTheRun) {
  struct Case {
    const char* name;
    const char* stem;
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"folder in the stem", "../blast", "ok", "must be a plain file name"},
      {"absolute stem", "/tmp/blast", "ok", "must be a plain file name"},
      {"hidden stem", ".blast", "ok", "must be a plain file name"},
      {"no answer", "blast", "silent", "No complete answer from the APOLLO program within the timeout"},
      {"answer never completed", "blast", "partial", "No complete answer from the APOLLO program within the timeout"},
      {"wrong triangle count", "blast", "count", "Mismatch in triangle count KORVANE/APOLLO"},
      {"pressure not a number", "blast", "nan", "not a finite number"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run(route, deck(c.stem, 0.0, "0.0, 0.0, 0.3"), c.mode, "blast");
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, "*COUPLING_APOLLO");
      EXPECT_FALSE(std::filesystem::exists(dir_ / "blast.fsi"));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/tmp/blast.fsi")));
    }
  // An answer name taken by a folder is refused, not read.
  std::filesystem::remove_all(dir_ / "out");
  std::filesystem::create_directories(dir_ / "out" / "blast.pre");
  write("deck.k", deck("blast", 0.0));
  const RunResult r = run_korvane("-i deck.k -o out", dir_.string());
  EXPECT_EQ(r.status, 1) << r.out;
  expect_in(r.out, "APOLLO exchange file cannot be created, written, renamed or removed");
}

}  // namespace
