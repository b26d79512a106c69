// End-to-end: the bubble mass control of the gas grid (*UNDEX_CONTROL) on
// the GPU path (host back end). A box of detonation products at five times
// the ambient pressure whose wall at x = 0.8 is a steel plate, with air
// beyond it: the products push the plate; with the control on, the work of
// the plate on the gas waits in the cells' buffers only until the control's
// next call, which returns it to the bubble or takes it out of the gas, and
// energy.out books what it took and gave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

using gas_rows::rows_of;

// The plate: 2 x 2 hexahedra, 0.1 thick over 0.5 x 0.5. The products: an
// explosive without its JWL terms (an ideal gas of gamma 1.4) detonated at
// time 0, p = 0.4 (2.5e5 + 1e6) = 5e5.
std::string bubble_deck(const std::string& control) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n2.0e-4, 1.0e-4, 0, 0\n*NODE\n";
  int id = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) d << ++id << ", " << 0.8 + 0.1 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
  auto node = [](int i, int j, int k) { return 1 + i + 2 * j + 6 * k; };
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      d << ++e << ", 1, " << node(0, j, k) << ", " << node(1, j, k) << ", " << node(1, j + 1, k) << ", "
        << node(0, j + 1, k) << ", " << node(0, j, k + 1) << ", " << node(1, j, k + 1) << ", " << node(1, j + 1, k + 1)
        << ", " << node(0, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"plate\"\n1, 1\n*GEOMETRY_BOX\n1\n-1, -1, -1, 0.8, 1, 1\n"
       "*CFD_DOMAIN\n1, 2\nP, 1, 0.05, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
       "*CFD_HE\n1\nUSER, 1, 0\n2.4, 0, 0, 1, 1, 0.4, 1.0e6, 1.0e4\n0, 0, 0\n"
       "*CFD_DETONATION\n1\n0.4, 0.25, 0.25, -1.0, 0.0, 0, 0, 0\n0\n"
    << control << "*END\n";
  return d.str();
}

class BubbleControl : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck) const { return run_deck(route, deck, "", "--gpu 0"); }
};

// The plate takes the impulse and work of the products either way; with the
// control on, energy.out still balances within 5 % of that work, from the
// first row to the last, on both routes and on 1 and 8 workers alike.
TEST_F(BubbleControl, WorkOfThePlateOnTheBubbleIsBookedAndTheBalanceHolds) {
  const std::string on = "*UNDEX_CONTROL\n\"bubble\"\n7, 1, 0.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, bubble_deck(on));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = out_file("korvane.info");
    const size_t at = info.find("[ CFD UNDEX CONTROL ]");
    ASSERT_NE(at, std::string::npos) << info;
    expect_in(info.substr(at, 400), "bubble");
    expect_in(info.substr(at, 400), "Command ID");
    const size_t yes = info.find("Bubble mass control", at);
    ASSERT_NE(yes, std::string::npos);
    EXPECT_EQ(info.substr(yes + 28, 3), "yes");
    const auto contact = rows_of(out_file("cfd_contact.out"));
    const auto series = rows_of(out_file("cfd.out"));
    ASSERT_GT(contact.size(), 15u);
    const double work = contact.back()[8];
    ASSERT_GT(work, 10.0) << "the products pushed the plate";
    EXPECT_NEAR(contact[3][2], 4e5 * 0.25, 0.01 * 4e5 * 0.25) << "force of the overpressure on the plate";
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GT(energy.size(), 15u);
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), energy.front().back(), 0.05 * work) << "energy balance at t = " << row[0];
    EXPECT_GT(series.back()[12], 0.0);
  }
  write("deck.k", bubble_deck(on));
  for (const char* folder : {"one", "eight"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"cfd.out", "energy.out", "cfd_contact.out"})
    EXPECT_TRUE(read_file_text((dir_ / "one" / f).string()) == read_file_text((dir_ / "eight" / f).string()))
        << f << ": 1 and 8 workers differ";
}

// The control keeps the bubble's mass of its last call: a run continued
// from the dump at 1 ms writes the rows of the uninterrupted run.
TEST_F(BubbleControl, ContinuedRunEqualsTheUninterruptedOne) {
  std::string deck = bubble_deck("*UNDEX_CONTROL\n\"bubble\"\n7, 1, 0.0\n");
  deck.replace(deck.find("2.0e-4, 1.0e-4, 0, 0"), 20, "2.0e-4, 1.0e-4, 1.0e-3, 0");
  write("deck.k", deck);
  for (const char* folder : {"whole", "cont"}) fs::create_directories(dir_ / folder);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "whole").string());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"})
    fs::copy_file(dir_ / "whole" / f, dir_ / "cont" / f);
  write("cont.k", "*TIME\n2.0e-3\n*END\n");
  r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"cfd.out", "energy.out", "cfd_contact.out"}) {
    const std::string whole = read_file_text((dir_ / "whole" / f).string());
    ASSERT_GT(whole.size(), 500u) << f;
    EXPECT_TRUE(whole == read_file_text((dir_ / "cont" / f).string())) << f << ": the continued run differs";
  }
}

// Switched off (flag 0), the command changes nothing of the run.
TEST_F(BubbleControl, ControlSwitchedOffLeavesTheRunAsItWas) {
  const RunResult plain = run(kRoutes[0], bubble_deck(""));
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::string cfd = out_file("cfd.out"), energy = out_file("energy.out");
  const RunResult off = run(kRoutes[0], bubble_deck("*UNDEX_CONTROL\n7, 0, 0.0\n"));
  ASSERT_EQ(off.status, 0) << off.out;
  EXPECT_TRUE(out_file("cfd.out") == cfd) << "cfd.out with the control off";
  EXPECT_TRUE(out_file("energy.out") == energy) << "energy.out with the control off";
  const std::string info = out_file("korvane.info");
  const size_t at = info.find("Bubble mass control");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(info.substr(at + 28, 2), "no");
}

TEST_F(BubbleControl, FaultsStopAtTheirField) {
  struct Case {
    const char* label;
    std::string deck, message;
  };
  const std::string no_grid =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n"
      "6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n*UNDEX_CONTROL\n7, 1, 0.0\n*END\n";
  const Case cases[] = {
      {"flag 2", bubble_deck("*UNDEX_CONTROL\n7, 2, 0.0\n"), "Invalid value"},
      {"two commands", bubble_deck("*UNDEX_CONTROL\n7, 1, 0.0\n*UNDEX_CONTROL\n8, 1, 0.0\n"),
       "Maximum one command allowed"},
      {"no gas grid", no_grid, "the deck has no *CFD_DOMAIN"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      const RunResult r = run(route, c.deck);
      EXPECT_NE(r.status, 0);
      expect_in(r.out, "*UNDEX_CONTROL");
      expect_in(r.out, c.message);
    }
}

}  // namespace
