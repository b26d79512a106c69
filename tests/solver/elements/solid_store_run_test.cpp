// End-to-end: what the store holds for a block of linear hexahedra of an
// elastic material, with no contact and in contact with itself, by the run
// report's count of the store's used memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class SolidStoreRun : public DeckRunTest {
 protected:
  static constexpr int n = 40;
  // Bytes the store holds a hexahedron after the set-up of a block of n^3
  // of them, with `more` (commands) in the deck, by the report's "CPU:" row;
  // with `emulation` on the GPU path of that many emulated workers.
  double store_bytes_a_hexahedron(const std::string& more, const char* emulation = nullptr) {
    const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*COMPONENT_BOX\n1, 1, 40, 40, 40\n0, 0, 0, 0.4, 0.4, 0.4\n"
                             "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n" +
                             more + "*END\n";
    if (emulation != nullptr) setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const RunResult r = run_deck(kRoutes[0], deck, "", emulation != nullptr ? "--gpu 0" : "");
    unsetenv("KORVANE_GPU_EMULATION");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = out_file("korvane.info");
    const std::string row = "  CPU: ";
    const std::size_t at = text.find(row, text.find("[ MEMORY USAGE ]"));
    EXPECT_NE(at, std::string::npos) << text;
    if (r.status != 0 || at == std::string::npos) return 0.0;
    return std::stod(text.substr(at + row.size())) * 1048576.0 / (n * n * n);
  }
};

// A 40 x 40 x 40 block: the points' state, the element and node tables and
// the face and edge lists the run reads, under 6.45 KiB an element. The face
// lists that only contacts, particles, seeded sets, split nodes or surface
// smoothing read (free and exterior neighbours, contact marks, the faces
// around each edge, a second copy of the face table) and the edges' owners
// past the set-up are not held: with them the block holds 7.1 KiB an
// element. The time step and the part thickness are held once an element
// (not once a point and four times an element) and the cluster marks only
// with clusters: with them as they were the block holds 6.61 KiB an element.
// The face value table (which nothing of this block writes), the owners'
// local face numbers (which nothing reads) and a bucket table sized by all
// faces instead of the exterior ones made it 6.56 KiB.
TEST_F(SolidStoreRun, ABlockOfHexahedraHoldsUnderSevenKilobytesAnElement) {
  const double per = store_bytes_a_hexahedron("");
  EXPECT_LT(per, 6.45 * 1024.0) << "store bytes a hexahedron of " << n * n * n;
  EXPECT_GT(per, 5.0 * 1024.0) << "store bytes a hexahedron of " << n * n * n;
}

// On the GPU path the engine forms and keeps the points' derivatives of the
// linear hexahedra on its devices, and no host pass reads the host's: the
// host holds none (eight points of nine values, 576 B an element), so the
// block's store holds at least 400 B an element less than on the CPU path.
// Held on both, the GPU path's store held more than the CPU path's.
TEST_F(SolidStoreRun, OnTheGpuPathTheHostHoldsNoPointDerivativesOfTheHexahedra) {
  const double cpu = store_bytes_a_hexahedron("");
  const double gpu = store_bytes_a_hexahedron("", "threads=1");
  EXPECT_GT(cpu - gpu, 400.0) << "store bytes a hexahedron of " << n * n * n << ": CPU path " << cpu
                              << ", GPU path " << gpu;
}

// The same block in contact with itself: the contact's face coordinates are
// held only for the faces that carry contact triangles (here the exterior
// ones), each for its own four nodes, under 9 KiB an element; two rows of
// sixteen nodes for every face of the mesh, interior ones too, made it
// 10.4 KiB.
TEST_F(SolidStoreRun, ABlockOfHexahedraInContactWithItselfHoldsUnderNineKilobytesAnElement) {
  const double per = store_bytes_a_hexahedron(
      "*CONTACT\n1, 0, 0\nP, 1, P, 1, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n");
  EXPECT_LT(per, 9.0 * 1024.0) << "store bytes a hexahedron of " << n * n * n << " in contact";
  EXPECT_GT(per, 5.0 * 1024.0) << "store bytes a hexahedron of " << n * n * n << " in contact";
}

}  // namespace
