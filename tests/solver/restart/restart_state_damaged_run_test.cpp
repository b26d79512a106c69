// A restart deck whose element state companion is damaged (a block of a kind
// no reader knows, a block counting more entries than the file holds) stops
// with message 522, the file and what is wrong, and status 1: in the run and
// in a model check (m=1), on both deck routes. The model check ended with
// the message and a signal (SIGABRT, status 134).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"
#include "tests/support/deck_run.h"

namespace {

namespace fs = std::filesystem;

// A block of 64 hexahedra moving along x, its restart deck written with the
// dump at 10 us.
constexpr const char* kBlock =
    "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n4.0e-6, 1.0e-6, 1.0e-5\n*OUTPUT_STATE\nALL, 0, 0, 0, 0, 0, 0, 0\n"
    "*COMPONENT_BOX\n1, 1, 4, 4, 4\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
    "*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 10.0, 0.0, 0.0\n0.0, 0.0, 0.0\n*END\n";

class RestartStateDamaged : public DeckRunTest {};

TEST_F(RestartStateDamaged, StopsTheRunAndTheModelCheckWithItsMessage) {
  const RunResult whole = run_deck(kRoutes[0], kBlock);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const std::string good = out_file("korvane_state01.bin");
  // The head record (the file kind 1), then the first block's descriptor
  // record: its kind and its count.
  ASSERT_GE(good.size(), 24u);
  std::int32_t head[6] = {};
  std::memcpy(head, good.data(), sizeof head);
  ASSERT_EQ(head[1], 1) << "element and node state";
  ASSERT_EQ(head[3], 8) << "a descriptor of two words";
  ASSERT_EQ(head[4], 1003) << "the solids' block";
  const std::int32_t count = head[5];
  ASSERT_GT(count, 0);
  const struct {
    const char* damage;
    std::size_t at;
    std::int32_t value;
    std::string what;
  } damages[] = {
      {"a block of no known kind", 16, 999, "block kind 999 is not a kind of element or node state"},
      {"a block longer than the file", 20, 1 << 28, "block of 268435456 entries is longer than the file"},
  };
  write("r.k", "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-6\n*INCLUDE\nkorvane_state01.k\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
               "*PART\n1, 1\n*END\n");
  for (const auto& d : damages) {
    std::string damaged = good;
    std::memcpy(damaged.data() + d.at, &d.value, 4);
    for (const char* f : {"korvane_state01.k", "korvane_state_mesh01.k", "korvane_state_velo01.bin"})
      fs::copy_file(dir_ / "out" / f, dir_ / f, fs::copy_options::overwrite_existing);
    write("korvane_state01.bin", damaged);
    for (const Route& route : kRoutes)
      for (const char* mode : {"", "m=1"}) {
        SCOPED_TRACE(std::string(d.damage) + ", " + route.label + (*mode != '\0' ? ", model check" : ", run"));
        fs::remove_all(dir_ / "o");
        const RunResult r = run_korvane(std::string(route.option) + " " + mode + " -i r.k -o o", dir_.string());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expect_in(r.out, " Error: " + std::string(korvane::trim(korvane::message_text(522))) + "\n");
        expect_in(r.out, "korvane_state01.bin\n   " + d.what + "\n");
      }
  }
}

}  // namespace
