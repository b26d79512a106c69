// End-to-end: a component whose counts make a model larger than the machine
// holds stops at its command before the store grows, naming the command, its
// line and the count's field, with the memory the model would need and what
// the machine allows; a model that fits is not refused. The machine's size is
// that of the run's address space (prlimit), on both deck routes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

std::string bar_deck(int elements) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-7, 1.0e-7\n*COMPONENT_BOX\n\"bar\"\n1, 1, 1, 1, " +
         std::to_string(elements) + "\n0.0, 0.0, 0.0, 0.01, 0.01, 42.4242\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
         "*PART\n1, 1\n*END\n";
}

class ComponentMemoryRun : public DeckRunTest {
 protected:
  // The deck's set-up (model check) in an address space of `bytes`.
  RunResult run_within(const Route& route, const std::string& deck, const std::string& bytes) {
    write("deck.k", deck);
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    return run_korvane_program("prlimit", "--as=" + bytes + " '" + std::string(KORVANE_BINARY) + "' " + route.option +
                                              " m=4 -i deck.k -o out",
                               dir_.string());
  }
};

TEST_F(ComponentMemoryRun, BoxLargerThanTheMachineStopsAtItsCounts) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    // 1 x 1 x 424242 hexahedra: some 4.7 GB at set-up and the first frame
    // (a bar of 1e5 of them, run, peaks at 0.82 GB; stepped batch by batch,
    // they hold no deformation gradients), in 2 GB of address space.
    const RunResult big = run_within(route, bar_deck(424242), "2000000000");
    EXPECT_EQ(big.status, 1) << big.out << big.err;
    expect_in(big.out, "Error in command *COMPONENT_BOX at line 9,5 in file");
    expect_in(big.out, "The model would need more memory than this machine allows");
    expect_in(big.out, "the model would hold 1696972 nodes and 424242 elements: about 4.68 GB at set-up and its first "
                       "frame, 6.56 GB of address space; the address-space limit allows 2.00 GB");
    // A tenth of it fits.
    const RunResult fits = run_within(route, bar_deck(4242), "2000000000");
    EXPECT_EQ(fits.status, 0) << fits.out << fits.err;
  }
}

}  // namespace
