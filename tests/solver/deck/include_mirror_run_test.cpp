// End-to-end: an *INCLUDE whose transform turns handedness (the mirror mode,
// a negative scale factor) keeps every solid element upright: the file's
// hexahedron, tetrahedra (linear card, collapsed solid card, quadratic card),
// prisms (paired solid card, prism card) and the boxes, irregular boxes,
// cylinders, spheres, pipes and bolts the components generate in it all keep
// a positive volume, so the parts weigh what they weigh unmirrored and
// nothing erodes, on both deck routes and on the GPU path. Before, the deck reader inverted the generated elements and
// the keyword route every element but the hexahedra (the negative scale
// factor inverted every element there), and the run ended with status 0 and
// the inverted elements eroded at time 0.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class IncludeMirrorRun : public DeckRunTest {
 protected:
  struct Part {
    double mass = 0, z = 0;
  };
  // Mass and centre height of every part of the run report, by part id.
  std::map<int, Part> parts() const {
    std::map<int, Part> out;
    std::istringstream in(out_file("korvane.info"));
    int part = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  PART ID", 0) == 0) part = std::stoi(line.substr(30));
      if (part == 0) continue;
      // The value follows the label (a sign may stand in the label's last column).
      if (line.rfind("  Mass  ", 0) == 0) out[part].mass = std::stod(line.substr(6));
      if (line.rfind("  z-center of gravity", 0) == 0) out[part].z = std::stod(line.substr(21));
    }
    return out;
  }
};

// Part 1: a unit hexahedron (z 0-1), a linear tetrahedron (z 2-3), the same
// tetrahedron as a collapsed solid card (z 3-4), a prism as a paired solid
// card and one as a prism card (half a unit cube each, z 4-5 and 10-11) and
// a quadratic tetrahedron (z 13-14): 1 + 1/6 + 1/6 + 1/2 + 1/2 + 1/6 m^3.
// Part 2: a generated unit box of eight elements (z 7-8). Part 3: a
// generated cylinder of radius 0.5 along z (z 20-22). Parts 4-7: an
// irregular box, a sphere, a pipe and a bolt generated.
const char* kInner =
    "*NODE\n"
    "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
    "9, 0, 0, 2\n10, 1, 0, 2\n11, 0, 1, 2\n12, 0, 0, 3\n"
    "13, 1, 0, 3\n14, 0, 1, 3\n15, 0, 0, 4\n"
    "20, 0, 0, 4\n21, 0, 1, 4\n22, 0, 1, 5\n23, 0, 0, 5\n24, 1, 0, 4\n25, 1, 0, 5\n"
    "30, 0, 0, 10\n31, 0, 1, 10\n32, 0, 1, 11\n33, 0, 0, 11\n34, 1, 0, 10\n35, 1, 0, 11\n"
    "40, 0, 0, 13\n41, 1, 0, 13\n42, 0, 1, 13\n43, 0, 0, 14\n44, 0.5, 0, 13\n45, 0.5, 0.5, 13\n"
    "46, 0, 0.5, 13\n47, 0.5, 0, 13.5\n48, 0, 0.5, 13.5\n49, 0, 0, 13.5\n"
    "*ELEMENT_SOLID\n"
    "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "3, 1, 20, 21, 22, 23, 24, 24, 25, 25\n"
    "6, 1, 12, 13, 14, 15, 15, 15, 15, 15\n"
    "*ELEMENT_LTET\n2, 1, 9, 10, 11, 12\n"
    "*ELEMENT_LPRISM\n5, 1, 30, 31, 32, 33, 34, 35\n"
    "*ELEMENT_QTET\n7, 1\n40, 41, 42, 43, 44, 45, 46, 47, 48, 49\n"
    "*COMPONENT_BOX\n\"gen\"\n4, 2, 2, 2, 2\n0, 0, 7, 1, 1, 8\n"
    "*COMPONENT_CYLINDER\n\"rod\"\n5, 3, 4, 8, 0, 0\n0, 0, 20, 0, 0, 22, 0.5, 0\n"
    "*COMPONENT_BOX_IRREGULAR\n6, 4, 2, 1, 1\n0, 0, 30, 2, 0, 30\n2, 1, 30, 0, 1, 30\n0, 0, 31, 2, 0, 31\n"
    "2, 1, 31, 0, 1, 31\n"
    "*COMPONENT_SPHERE\n\"ball\"\n7, 5, 4, 0, 0, 0\n0, 0, 35, 0.5, 0\n"
    "*COMPONENT_PIPE\n\"tube\"\n8, 6, 2, 16, 2, 0, 0, 0\n0, 0, 40, 0, 0, 42, 0.5, 1\n0, 0\n"
    "*COMPONENT_BOLT\n\"bolt\"\n9, 7, 0, 0, 0, 0, 0\n0.012, 0.03, 0.01, 0\n";

std::string deck(const std::string& scale, int mode) {
  return "*MAT_ELASTIC\n1, 1000.0, 1.0e9, 0.3\n*PART\n\"hand\"\n1, 1\n*PART\n\"box\"\n2, 1\n*PART\n\"rod\"\n3, 1\n"
         "*PART\n4, 1\n*PART\n5, 1\n*PART\n6, 1\n*PART\n7, 1\n"
         "*INCLUDE\ninner.k\n" +
         scale + ", 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, " + std::to_string(mode) +
         "\n*TIME\n1.0e-5\n*END\n";
}

TEST_F(IncludeMirrorRun, MirroredSolidsKeepTheirVolumeOnBothRoutesAndPaths) {
  write("inner.k", kInner);
  // The same include unmirrored gives the reference masses and heights.
  const RunResult plain = run_deck(kRoutes[0], deck("1, 1, 1", 0));
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const std::map<int, Part> reference = parts();
  ASSERT_EQ(reference.size(), 7u);
  EXPECT_NEAR(reference.at(1).mass, 1000.0 * 2.5, 1e-2);
  EXPECT_NEAR(reference.at(2).mass, 1000.0, 1e-6);
  EXPECT_GT(reference.at(3).mass, 0.9 * 1000.0 * 3.14159265 * 0.25 * 2.0);
  EXPECT_NEAR(reference.at(4).mass, 2000.0, 1e-6);
  for (int id = 5; id <= 7; ++id) EXPECT_GT(reference.at(id).mass, 0.0) << "part " << id;

  struct Case {
    const char* name;
    std::string scale;
    int mode;
    double z_sign;  // what the transform does to heights
    const char* options;
  };
  const Case cases[] = {
      {"mirror mode", "1, 1, 1", 1, -1.0, ""},
      {"negative y scale", "1, -1, 1", 0, 1.0, ""},
      {"negative z scale", "1, 1, -1", 0, -1.0, ""},
      {"mirror mode on the GPU path", "1, 1, 1", 1, -1.0, "--gpu 0"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, deck(c.scale, c.mode), "", c.options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Number of eroded elements:  0"), std::string::npos) << r.out << r.err;
      const std::map<int, Part> got = parts();
      ASSERT_EQ(got.size(), 7u);
      for (const auto& [id, p] : reference) {
        EXPECT_NEAR(got.at(id).mass, p.mass, 1e-6 * p.mass) << "part " << id;
        EXPECT_NEAR(got.at(id).z, c.z_sign * p.z, 1e-4) << "part " << id;
      }
    }
}

}  // namespace
