// End-to-end: *CONTACT_REBAR through the binary, on both deck routes: a free
// bar dropped onto the face of a held block bounces off it on the penalty
// the contact gives, against the closed form of that spring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/deck_run.h"

namespace {

const std::string kDrop = std::string(KORVANE_TEST_DECKS) + "/rebar/bar_drop.k";

class RebarContactRun : public DeckRunTest {};

// The deck with every node of its *NODE block and the bar's start velocity
// turned by the rotation R (rows of R).
std::string rotated(const std::string& deck, const double R[3][3]) {
  std::istringstream in(deck);
  std::ostringstream out;
  std::string line;
  bool nodes = false, velocity = false;
  auto turn = [&](const double* a, double* b) {
    for (int i = 0; i < 3; ++i) b[i] = R[i][0] * a[0] + R[i][1] * a[1] + R[i][2] * a[2];
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') {
      nodes = line == "*NODE";
      velocity = line == "*INITIAL_VELOCITY";
      out << line << "\n";
      continue;
    }
    if (nodes) {
      int id = 0;
      double a[3], b[3];
      if (std::sscanf(line.c_str(), "%d, %lf, %lf, %lf", &id, &a[0], &a[1], &a[2]) == 4) {
        turn(a, b);
        char buf[160];
        std::snprintf(buf, sizeof buf, "%d, %.15g, %.15g, %.15g", id, b[0], b[1], b[2]);
        out << buf << "\n";
        continue;
      }
    }
    if (velocity) {
      const double a[3] = {0.0, 0.0, -1.0};
      double b[3];
      turn(a, b);
      char buf[160];
      std::snprintf(buf, sizeof buf, "NS, 10, %.15g, %.15g, %.15g", b[0], b[1], b[2]);
      out << buf << "\n";
      velocity = false;
      continue;
    }
    out << line << "\n";
  }
  return out.str();
}

TEST_F(RebarContactRun, ABarDroppedOnABlockBouncesOffItsFace) {
  // The bar's nodes (m = rho A L / 2 each) meet the face when their gap is
  // the radius 0.01, 0.2 ms after the start. The contact spring is
  // k = 0.1 m / dt^2 (the face nodes are heavier): a node at 1 m/s sinks in
  // by v / omega = v dt sqrt(10), the face carries k times that for both
  // nodes, the spring holds the bar's kinetic energy at the deepest point,
  // and the bar leaves at its speed less what the damping (0.01 k dt vn)
  // takes, about 1 % of its energy.
  const double m = 7850.0 * 0.785398 * 0.02 * 0.02 * 0.05, ke0 = 2.0 * 0.5 * m * 1.0;
  const double c = std::cos(0.5), s = std::sin(0.5), c2 = std::cos(0.8), s2 = std::sin(0.8);
  const double turned[3][3] = {{c2, -s2 * c, s2 * s}, {s2, c2 * c, -c2 * s}, {0.0, s, c}};
  const double same[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    const double (*R)[3];
  } cases[] = {{"as meshed", same}, {"turned", turned}};
  for (const Route& route : kRoutes)
    for (const Case& cs : cases) {
      SCOPED_TRACE(std::string(route.label) + ", " + cs.name);
      RunResult r = run_deck(route, rotated(read_file_text(kDrop), cs.R));
      ASSERT_EQ(r.status, 0) << r.out;
      expect_in(out_file("contact.out"), "#%Rebar -> FE");
      // The contact rows (the legend line "#%Rebar -> FE" behind its blanks
      // is no row).
      std::vector<std::vector<double>> rows;
      for (auto& row : text_series_rows(out_file("contact.out")))
        if (row.size() >= 17) rows.push_back(row);
      const auto nodes = text_series_rows(out_file("node.out"));
      const auto energy = text_series_rows(out_file("energy.out"));
      ASSERT_GE(rows.size(), 30u);
      size_t first = 0, deepest = 0;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (first == 0 && rows[i][14] > 0.0) first = i;
        if (rows[i][14] > rows[deepest][14]) deepest = i;
      }
      ASSERT_GT(first, 0u) << "no contact";
      const double dt = rows[deepest][0] - rows[deepest - 1][0];
      EXPECT_GE(rows[first][0], 2.0e-4) << "contact before the gap closed";
      EXPECT_LT(rows[first][0], 2.0e-4 + 1.5 * dt) << "contact late";
      EXPECT_NEAR(rows[deepest][14], dt * std::sqrt(10.0), 0.01 * dt * std::sqrt(10.0)) << "largest penetration";
      EXPECT_TRUE(rows[deepest][16] == 101.0 || rows[deepest][16] == 102.0) << "the node that penetrates most";
      // The force on the face, along the face normal R e_z.
      const double F = rows[deepest][2] * cs.R[0][2] + rows[deepest][3] * cs.R[1][2] + rows[deepest][4] * cs.R[2][2];
      const double k = 0.1 * m / (dt * dt);
      EXPECT_NEAR(F, -2.0 * k * rows[deepest][14], 0.01 * 2.0 * k * rows[deepest][14]) << "face force";
      EXPECT_NEAR(rows[deepest][5], ke0, 0.02 * ke0) << "contact energy at the deepest point";
      EXPECT_EQ(rows.back()[4], 0.0) << "the bar has left the face";
      // The end node's velocity along the face normal after the bounce.
      const auto& end = nodes.back();
      const double vn = end[8] * cs.R[0][2] + end[9] * cs.R[1][2] + end[10] * cs.R[2][2];
      EXPECT_LT(vn, 1.0);
      EXPECT_GT(vn, 0.98) << "rebound speed";
      // The balance before and after the bounce.
      EXPECT_NEAR(energy.front().back(), ke0, 1e-3 * ke0);
      EXPECT_NEAR(energy.back().back(), ke0, 0.015 * ke0) << "balance after the bounce";
      expect_in(out_file("korvane.err"), "node ID=101");
    }
}

TEST_F(RebarContactRun, WithTheContactOffTheBarPassesThroughTheFace) {
  std::string deck = read_file_text(kDrop);
  deck.replace(deck.find("*CONTACT_REBAR\n1"), 16, "*CONTACT_REBAR\n0");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto nodes = text_series_rows(out_file("node.out"));
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.back()[10], -1.0) << route.label;
    EXPECT_EQ(out_file("contact.out"), "") << route.label << ": no contact list without a contact";
  }
}

TEST_F(RebarContactRun, RefusedSwitchesStopAtTheirField) {
  const std::string deck = read_file_text(kDrop);
  auto with = [&](const std::string& text) {
    std::string d = deck;
    d.replace(d.find("*CONTACT_REBAR\n1\n"), 17, text);
    return d;
  };
  struct Case {
    std::string deck;
    const char* message;
  } cases[] = {
      {with("*CONTACT_REBAR\n2\n"), "Invalid number"},
      {with("*CONTACT_REBAR\n-1\n"), "Invalid number"},
      {with("*CONTACT_REBAR\n1\n*CONTACT_REBAR\n1\n"), "Maximum one command allowed"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, c.deck);
      EXPECT_NE(r.status, 0) << route.label << ": " << c.message;
      expect_in(r.out, c.message);
      expect_in(r.out, "CONTACT_REBAR");
    }
}

TEST_F(RebarContactRun, TheGpuPathAndEightWorkerThreadsGiveTheCpuResult) {
  // The contact runs on the host on both paths; the engine adds its slice
  // to the node forces. One and eight worker threads give the same bits.
  const std::string deck = read_file_text(kDrop);
  RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out;
  const std::string contact = out_file("contact.out"), node = out_file("node.out");
  std::filesystem::create_directories(dir_ / "gpu");
  const RunResult g = run_korvane_path("-i deck.k -o gpu", dir_.string(), "devices=1;threads=1");
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(g.status, 0) << g.out;
  const auto a = text_series_rows(contact), b = text_series_rows(read_file_text((dir_ / "gpu" / "contact.out").string()));
  ASSERT_EQ(a.size(), b.size());
  double peak = 0.0;
  for (const auto& row : a) peak = std::max(peak, std::fabs(row[4]));
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i][4], b[i][4], 1e-3 * peak) << "face force at t = " << a[i][0];
  std::string smp = deck;
  smp.replace(smp.find("*UNIT_SYSTEM"), 12, "*SMP\n8\n*UNIT_SYSTEM");
  RunResult eight = run_deck(kRoutes[0], smp);
  ASSERT_EQ(eight.status, 0) << eight.out;
  EXPECT_EQ(out_file("contact.out"), contact);
  EXPECT_EQ(out_file("node.out"), node);
}


TEST_F(RebarContactRun, ABlockLandingOnTheTipOfItsBarBouncesOffTheFaceBelow) {
  // The bar's free tip (mass m = rho A L / 2) meets the held block's face;
  // the contact spring k = 0.1 m / dt^2 acts in series with the bar's axial
  // stiffness E A / L, and the bond hands the force to the moving block of
  // mass M: the face carries at most v sqrt(k_s M), k_s the series
  // stiffness, for pi sqrt(M / k_s), and its impulse is the momentum the
  // block and its bar turn round.
  const double pi = 3.14159265358979, A = 0.785398 * 0.01 * 0.01, L = 0.25 - 0.1952;
  const double m_tip = 0.5 * 7850.0 * A * L, m_bar = 2.0 * m_tip, M = 2400.0 * 1e-3 + m_bar;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run_deck(route, read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/bar_tip_impact.k"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = text_series_rows(out_file("contact.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    std::vector<std::vector<double>> block;
    for (const auto& row : text_series_rows(out_file("part.out")))
      if (row[1] == 1.0) block.push_back(row);
    ASSERT_GE(rows.size(), 250u);
    double impulse = 0.0, peak = 0.0, start = 0.0, end = 0.0, dt = 0.0;
    for (size_t i = 1; i < rows.size(); ++i) {
      impulse += rows[i][4] * (rows[i][0] - rows[i - 1][0]);
      if (rows[i][4] != 0.0) {
        if (start == 0.0) start = rows[i][0];
        end = rows[i][0];
      }
      if (-rows[i][4] > peak) {
        peak = -rows[i][4];
        dt = rows[i][0] - rows[i - 1][0];
      }
    }
    const double k = 0.1 * m_tip / (dt * dt), kb = 200e9 * A / L, ks = k * kb / (k + kb);
    EXPECT_NEAR(start, 2.0e-4, 1.5 * dt) << "the tip meets the face when its gap is the radius";
    EXPECT_NEAR(peak, std::sqrt(ks * M), 0.01 * std::sqrt(ks * M)) << "peak force on the face";
    EXPECT_NEAR(end - start, pi * std::sqrt(M / ks), 3.0 * dt) << "contact duration";
    // The block rings after the bounce: its mean velocity once it has left.
    double v_after = 0.0;
    int count = 0;
    for (const auto& row : block)
      if (row[0] > end + 2.0e-4) v_after += row[14], ++count;
    ASSERT_GT(count, 50);
    v_after /= count;
    EXPECT_GT(v_after, 0.98) << "the block bounces back";
    EXPECT_LE(v_after, 1.0 + 1e-4);
    EXPECT_NEAR(-impulse, M * (v_after + 1.0), 0.01 * M * 2.0) << "impulse of the face";
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 2e-3 * energy.front().back()) << "balance";
  }
}

}  // namespace
