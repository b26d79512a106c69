// End-to-end: face data decks. A run whose gas structure interaction asks
// for face data writes, at its end, the gas state in front of the faces
// (_cfd_face_data.k, one *INITIAL_FACE_DATA command); a later run that
// reads such a deck finds the values in the faces' initial face values,
// where a pressure load's function takes them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '*') continue;
    std::istringstream l(line);
    std::vector<double> row;
    double v;
    while (l >> v) row.push_back(v);
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

// A steel plate 0.1 thick across the middle of the box (2 x 2 hexahedra
// over 0.5 x 0.5, x from 0.45 to 0.55); its nodes at x = 0.45 have odd ids.
std::string plate() {
  std::ostringstream d;
  d << "*NODE\n";
  int id = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) d << ++id << ", " << 0.45 + 0.1 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
  auto node = [](int i, int j, int k) { return 1 + i + 2 * j + 6 * k; };
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      d << ++e << ", 1, " << node(0, j, k) << ", " << node(1, j, k) << ", " << node(1, j + 1, k) << ", "
        << node(0, j + 1, k) << ", " << node(0, j, k + 1) << ", " << node(1, j, k + 1) << ", " << node(1, j + 1, k + 1)
        << ", " << node(0, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"plate\"\n1, 1\n";
  return d.str();
}

// The plate in a closed box of gas at rest, 2.4 kg/m^3 at 293 K, whose
// interaction asks for face data (flag).
std::string gas_deck(int flag) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n*OUTPUT\n2.5e-4, 1.0e-4, 0, 0\n" + plate() +
         "*GEOMETRY_BOX\n1\n-1, -1, -1, 2, 2, 2\n"
         "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
         "*CFD_STRUCTURE_INTERACTION\n\"plate\"\n1, " +
         std::to_string(flag) + ", 0.0\nP, 1, 1, 0, 0, 0, 0, 0\n0\n*CFD_GAS\n1\nUSER, 1, 0\n2.4, 1.4, 5.0e5, 0, 0\n*END\n";
}

class FaceData : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck, const std::string& options = "") const {
    return run_deck(route, deck, "", options);
  }
};

// Every exterior face of the plate gets a line with its four corner nodes;
// the faces on both sides of the plate carry the gas state in front of
// them, p = (gamma - 1) Cv rho T with T = 293 K, at rest; the faces on the
// box's walls find no cell and are written with zeros. Without the flag no
// deck is written.
TEST_F(FaceData, TheRunWritesTheGasStateInFrontOfItsFaces) {
  const double rho = 2.4, T = 293.0, p = 0.4 * 711.14 * rho * T;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run(route, gas_deck(1), "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string deck = out_file("_cfd_face_data.k");
    ASSERT_EQ(deck.rfind("# N1, N2, N3, N4, pressure, density, temperature, relative velocity\n*INITIAL_FACE_DATA\n", 0),
              0u)
        << deck;
    EXPECT_EQ(deck.substr(deck.size() - 5), "*END\n");
    const auto lines = rows_of(deck);
    ASSERT_EQ(lines.size(), 16u) << deck;
    int sampled = 0;
    for (const auto& l : lines) {
      ASSERT_EQ(l.size(), 8u);
      const int odd = static_cast<int>(l[0]) % 2 + static_cast<int>(l[1]) % 2 + static_cast<int>(l[2]) % 2 +
                      static_cast<int>(l[3]) % 2;
      if (odd == 4 || odd == 0) {
        ++sampled;
        EXPECT_NEAR(l[4], p, 1e-3 * p) << "pressure";
        EXPECT_NEAR(l[5], rho, 1e-3 * rho) << "density";
        EXPECT_NEAR(l[6], T, 1e-3 * T) << "temperature";
        EXPECT_LT(l[7], 0.01) << "relative speed";
      } else {
        for (int k = 4; k < 8; ++k) EXPECT_EQ(l[k], 0.0) << "a face on the box's wall";
      }
    }
    EXPECT_EQ(sampled, 8) << "four faces on either side of the plate";
    r = run(route, gas_deck(0), "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(out_file("_cfd_face_data.k").empty()) << "no deck without the flag";
  }
}

// The face data of the plate's x = 0.45 side (2e5 Pa; the other faces 0)
// read by a run without a gas grid whose pressure load on the plate is the
// function face_val0(1): the plate takes the force p A of the 0.25 m^2
// side.
TEST_F(FaceData, AReadFaceDataDeckGivesTheFacesTheirGasPressure) {
  const double p = 2.0e5, area = 0.25;
  std::ostringstream faces;
  faces << "*INITIAL_FACE_DATA\n";
  // The four faces of the x = 0.45 side, and one of the other side at 0.
  faces << "1, 7, 9, 3, " << p << ", 2.4, 293.0, 0.0\n3, 9, 11, 5, " << p << ", 2.4, 293.0, 0.0\n"
        << "7, 13, 15, 9, " << p << ", 2.4, 293.0, 0.0\n9, 15, 17, 11, " << p << ", 2.4, 293.0, 0.0\n"
        << "2, 4, 10, 8, 0.0, 2.4, 293.0, 0.0\n";
  const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n*OUTPUT\n2.5e-4, 1.0e-4, 0, 0\n" + plate() +
                           faces.str() +
                           "*FUNCTION\n5, 0, 0, 0, 0, 0\nface_val0(1)\n*LOAD_PRESSURE\n\"gas\"\nP, 1, 5, 0, 0, 0, 0, 0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::vector<double>> rows;
    for (const auto& row : rows_of(out_file("part.out")))
      if (row[1] == 1.0) rows.push_back(row);
    ASSERT_GT(rows.size(), 3u);
    // The force is the slope of the momentum (the rows lag the load by a
    // step).
    const auto& a = rows[1];
    const auto& b = rows.back();
    EXPECT_NEAR((b[15] - a[15]) / (b[0] - a[0]), p * area, 1e-3 * p * area) << "gas force on the plate";
    EXPECT_NEAR(b[13], 0.0, 1e-9) << "no sideways push";
  }
}

TEST_F(FaceData, AFaceDataLineNamingNoNodeStops) {
  const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n" + plate() +
                           "*INITIAL_FACE_DATA\n1, 7, 9, 3, 1.0e5, 2.4, 293.0, 0.0\n1, 7, 99, 3, 1.0e5, 2.4, 293.0, 0.0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *INITIAL_FACE_DATA at line ");
    expect_in(r.out, "Invalid node ID (99)");
  }
}

// A line whose nodes are the model's but make no face of it is said and
// passed over; the run goes on.
TEST_F(FaceData, AFaceDataLineMakingNoFaceIsSaid) {
  const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n" + plate() +
                           "*INITIAL_FACE_DATA\n1, 7, 9, 3, 1.0e5, 2.4, 293.0, 0.0\n1, 17, 9, 3, 1.0e5, 2.4, 293.0, 0.0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string err = out_file("korvane.err");
    expect_in(err, "#W#INITIAL_FACE_DATA#");
    expect_in(err, "make no face of the model");
  }
}

}  // namespace
