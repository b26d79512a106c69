// The set-up's loops over all edges, faces and elements run in pieces on the
// host threads: the store a run dumps after its set-up and steps, its frames
// and series are the bytes of the run with every piece in turn on one thread
// (KORVANE_SERIAL_OUTPUT=1), and an overlapping mesh is reported with the
// same pair count and the same listed pairs. The blocks have more edges and
// faces than a piece holds, and the overlapping pair more elements.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

std::int32_t word_at(const std::string& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The records of a store dump (a record longer than a subrecord spans several).
std::vector<std::string> records_of(const std::string& b) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    std::string record;
    while (true) {
      const std::int32_t lead = word_at(b, at);
      const std::size_t n = static_cast<std::size_t>(lead < 0 ? -lead : lead);
      record.append(b, at + 4, n);
      at += 8 + n;
      if (lead >= 0 || at + 8 > b.size()) break;
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Why the dumps a and b differ beyond their timers, or empty: the 50 timer
// records stand before the 500 records of the tables and the five heaps.
std::string dump_difference(const std::string& a, const std::string& b) {
  const auto ra = records_of(a), rb = records_of(b);
  if (ra.size() != rb.size() || ra.size() < 555) return "record count";
  for (std::size_t k = 0; k < ra.size(); ++k)
    if (ra[k] != rb[k] && (k < ra.size() - 555 || k >= ra.size() - 505)) return "record " + std::to_string(k);
  return {};
}

// A block of nx x nx x nx hexahedra of the given order, moving and spinning,
// two steps with a frame at each and a dump at the end.
std::string block_deck(int nx, int order) {
  const double side = 0.01 * nx;
  return "*UNIT_SYSTEM\nSI\n*TIME\n2e-6\n*OUTPUT\n1e-6, 0, 2e-6\n*CHANGE_P-ORDER\nP, 1, " + std::to_string(order) +
         "\n*COMPONENT_BOX\n1, 1, " + std::to_string(nx) + ", " + std::to_string(nx) + ", " + std::to_string(nx) +
         "\n0, 0, 0, " + std::to_string(side) + ", " + std::to_string(side) + ", " + std::to_string(side) +
         "\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n" +
         std::to_string(side / 2) + ", " + std::to_string(side / 2) + ", " + std::to_string(side / 2) +
         ", 100.0, 0.0, 0.0\n*END\n";
}

class SetupThreadsRun : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_SERIAL_OUTPUT");
    DeckRunTest::TearDown();
  }

  // Runs deck.k into folder `name`, every piece in turn or on the threads.
  RunResult run_into(const std::string& name, const Route& route, bool serial) {
    fs::remove_all(dir_ / name);
    fs::create_directories(dir_ / name);
    if (serial)
      setenv("KORVANE_SERIAL_OUTPUT", "1", 1);
    else
      unsetenv("KORVANE_SERIAL_OUTPUT");
    return run_korvane(std::string(route.option) + " -i deck.k -o " + name, dir_.string());
  }

  std::string file(const std::string& folder, const std::string& name) const {
    return read_file_text((dir_ / folder / name).string());
  }
};

struct BlockCase {
  const char* label;
  int nx, order;
};
// 14^3 hexahedra: 9450 edges and 8820 faces, two pieces of each.
constexpr BlockCase kBlocks[] = {{"linear hexahedra", 14, 1}, {"quadratic hexahedra", 14, 2}};

TEST_F(SetupThreadsRun, StoreFramesAndSeriesAreTheBytesOfOneThread) {
  for (const BlockCase& c : kBlocks)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      write("deck.k", block_deck(c.nx, c.order));
      const RunResult serial = run_into("serial", route, true);
      ASSERT_EQ(serial.status, 0) << serial.out << serial.err;
      const RunResult threaded = run_into("threaded", route, false);
      ASSERT_EQ(threaded.status, 0) << threaded.out << threaded.err;
      for (const char* name : {"korvane_0000.zel", "korvane_0001.zel", "korvane_0002.zel", "energy.out", "part.out"}) {
        const std::string a = file("serial", name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == file("threaded", name)) << name;
      }
      const std::string dump = file("serial", "korvane_database01.bin");
      ASSERT_FALSE(dump.empty());
      EXPECT_EQ(dump_difference(dump, file("threaded", "korvane_database01.bin")), "");
    }
}

// The overlap report of the run in run report `info`: its heading and the
// pairs it lists.
std::string overlap_report(const std::string& info) {
  const std::size_t at = info.find(" Error: Overlapping elements");
  if (at == std::string::npos) return {};
  const std::size_t end = info.find("\n\n", info.find("pairs:", at));
  return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(SetupThreadsRun, OverlappingBlocksListTheSamePairs) {
  // Two blocks of 4320 hexahedra each in the same place and part: every
  // element overlaps one of the other block's.
  const std::string box = "1, 12, 12, 30\n0, 0, 0, 0.12, 0.12, 0.3\n";
  write("deck.k", "*UNIT_SYSTEM\nSI\n*TIME\n1e-9\n*OUTPUT\n1.0, 0, 1.0\n*COMPONENT_BOX\n1, " + box + "*COMPONENT_BOX\n2, " + box +
                      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n");
  const Route& route = kRoutes[0];
  const RunResult serial = run_into("serial", route, true);
  EXPECT_NE(serial.status, 0);
  const RunResult threaded = run_into("threaded", route, false);
  EXPECT_NE(threaded.status, 0);
  expect_in(threaded.out, " Overlapping elements\n elements ");
  const std::string report = overlap_report(file("threaded", "korvane.info"));
  expect_in(report, "Overlapping elements (4320 pairs)");
  expect_in(report, "First 1000 pairs:");
  // Each listed pair is an element of the second block and its copy in the
  // first (4320 apart), in the order of the search along the blocks' long
  // axis: the bottom layer (elements 1 to 144 and their copies) first, from
  // its last element down.
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t at = report.find("pairs:") + 6; (at = report.find('\n', at)) != std::string::npos; ++at) {
    int a = 0, b = 0;
    if (std::sscanf(report.c_str() + at + 1, "%d %d", &a, &b) == 2) pairs.emplace_back(a, b);
  }
  ASSERT_EQ(pairs.size(), 1000u);
  for (const auto& [a, b] : pairs) EXPECT_EQ(a - b, 4320) << a << " " << b;
  EXPECT_EQ(pairs.front(), std::make_pair(4464, 144));
  EXPECT_EQ(pairs[143], std::make_pair(4321, 1));
  EXPECT_EQ(report, overlap_report(file("serial", "korvane.info")));
}

}  // namespace
