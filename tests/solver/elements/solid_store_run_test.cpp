// End-to-end: what the store holds for a block of linear hexahedra of an
// elastic material, with no contact and in contact with itself, and of other
// materials and features, by the run report's count of the store's used
// memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class SolidStoreRun : public DeckRunTest {
 protected:
  static constexpr int n = 40;
  static constexpr const char* elastic = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
  // Bytes the store holds a hexahedron after the set-up of a block of n^3
  // of them, with `more` (commands) in the deck, by the report's "CPU:" row;
  // with `emulation` on the GPU path of that many emulated workers.
  double store_bytes_a_hexahedron(const std::string& more, const char* emulation = nullptr,
                                  const std::string& material = elastic) {
    const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*COMPONENT_BOX\n1, 1, 40, 40, 40\n0, 0, 0, 0.4, 0.4, 0.4\n" +
                             material + "*PART\n1, 1\n" + more + "*END\n";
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
// faces instead of the exterior ones made it 6.56 KiB. Stepped batch by
// batch, the block keeps its points' derivatives (576 B an element) in a
// batch's scratch, not in the store: with them it holds 6.34 KiB; and its
// points' deformation gradients (576 B an element) as well, which no other
// pass of the block reads: with them it holds 5.78 KiB.
TEST_F(SolidStoreRun, ABlockOfHexahedraHoldsUnderSevenKilobytesAnElement) {
  const double per = store_bytes_a_hexahedron("");
  EXPECT_LT(per, 5.4 * 1024.0) << "store bytes a hexahedron of " << n * n * n;
  EXPECT_GT(per, 5.0 * 1024.0) << "store bytes a hexahedron of " << n * n * n;
}

// The points' derivatives of the linear hexahedra (eight points of nine
// values, 576 B an element) are held in the store only where a pass reads
// them from it: not on the GPU path (the engine forms and keeps its own), not
// on the CPU path where the block's only elements step batch by batch (each
// batch's in a scratch: elastic and Johnson-Cook points), but where
// stiffness damping (which reads the points' strain increments between the
// material update and the forces) steps the block in passes over the whole
// model; its own arrays take about 230 B an element. Each block's store
// against the elastic block's on the CPU path.
TEST_F(SolidStoreRun, TheHexahedraHoldTheirPointDerivativesOnlyWhereTheyStepInWholeModelPasses) {
  const std::string jc = "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n";
  const std::string damping = "*LOAD_DAMPING\nP, 1, 0, 1.0e3, 0.0, 0.0, 0\n";
  const struct {
    const char* label;
    std::string material, more;
    const char* emulation;
    bool held;
  } cases[] = {
      {"elastic, GPU path", elastic, "", "threads=1", false},
      {"Johnson-Cook, CPU path", jc, "", nullptr, false},
      {"elastic with stiffness damping, CPU path", elastic, damping, nullptr, true},
  };
  const double base = store_bytes_a_hexahedron("");
  for (const auto& c : cases) {
    const double per = store_bytes_a_hexahedron(c.more, c.emulation, c.material);
    if (c.held) {
      EXPECT_GT(per - base, 500.0) << c.label << ": store bytes a hexahedron " << per << ", elastic on the CPU path "
                                   << base;
    } else {
      EXPECT_LT(per - base, 100.0) << c.label << ": store bytes a hexahedron " << per
                                   << ", elastic on the CPU path " << base;
    }
  }
}

// The points' deformation gradients of the linear hexahedra (eight points of
// nine values, 576 B an element) are held in the store only where a pass
// reads them between the steps: a block stepped batch by batch forms each
// batch's in a scratch, on the GPU path the engine forms its own, but a
// section cut (its stresses along the cut's directions), a slab trim (the
// new reference of the elements it leaves) and whole-model passes (here
// those of stiffness damping) keep them. Each block's store against the
// elastic block's on the CPU path.
TEST_F(SolidStoreRun, TheHexahedraHoldTheirDeformationGradientsOnlyWherePassesReadThemBetweenSteps) {
  const std::string cut = "*COORDINATE_SYSTEM_FIXED\n\"cut\"\n4, 0.2, 0.2, 0.2\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n";
  const struct {
    const char* label;
    std::string more;
    const char* emulation;
    bool held;
  } cases[] = {
      {"GPU path", "", "threads=1", false},
      {"a section cut", cut + "*OUTPUT_SECTION\n\"mid\"\n3, P, 1, 4, 0.0, 0.0, 100\n", nullptr, true},
      {"a slab trim", cut + "*FUNCTION\n9, 0, 0, 0, 0, 0\nt - 2.0e-6\n*TRIM_SLAB\n\"end off\"\n1\nP, 1, 4, 9\n", nullptr,
       true},
  };
  const double base = store_bytes_a_hexahedron("");
  for (const auto& c : cases) {
    const double per = store_bytes_a_hexahedron(c.more, c.emulation);
    if (c.held) {
      EXPECT_GT(per - base, 560.0) << c.label << ": store bytes a hexahedron " << per << ", elastic on the CPU path "
                                   << base;
    } else {
      EXPECT_LT(per - base, 100.0) << c.label << ": store bytes a hexahedron " << per << ", elastic on the CPU path "
                                   << base;
    }
  }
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
