// Random initial fields through the program on both deck routes: surface
// flaws of glass drawn with the card's flaw density, and random flow-stress
// factors of high-strength steel with the card's mean and scatter; the same
// seed gives the same field, another seed another one.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// A plate of nx x ny x nz hexahedra of edge h, x fastest, all in part 1.
std::string plate(int nx, int ny, int nz, double h) {
  std::ostringstream d;
  d.precision(17);
  auto node = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) d << node(i, j, k) << ", " << h * i << ", " << h * j << ", " << h * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*PART\n\"plate\"\n1, 1\n";
  // Node set 30: the nodes of the top face.
  std::vector<int> top;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) top.push_back(node(i, j, nz));
  d << "*SET_NODE\n30\n";
  for (size_t k = 0; k < top.size(); ++k) d << top[k] << (k + 1 == top.size() || k % 8 == 7 ? "\n" : ", ");
  return d.str();
}

const char* const kGlass = "*MAT_GLASS\n\"g\"\n1, 2500, 7.0e10, 0.22, 0, 0, 0, 0\n0.5, 1.0e-5, 5.0e7, 7.0e5, 1.0e-3, 2.0\n";
const char* const kHss =
    "*MAT_HSS\n\"hss\"\n1, 7800, 2.1e11, 0.3, 0, 0, 0, 0\n5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0\n"
    "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";

// Element means of state variable k at the start, written by a user
// collection as file "field_9.out".
std::string collection(int k) {
  std::ostringstream d;
  d << "*FUNCTION\n137, 0, 0, 0, 0, 0\nhist(" << k << ")\n*OUTPUT_USER_COLLECTION\n\"field\"\n9, 1, 1\nP, 1, 4, 137, 0\n";
  return d.str();
}

double echoed(const std::string& info, const std::string& label) {
  const size_t at = info.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::stod(info.substr(at + 30, 20));
}

class RandomFieldsRun : public DeckRunTest {
 protected:
  std::vector<double> first_row(const std::string& name) const {
    const auto rows = text_series_rows(out_file(name));
    return rows.empty() ? std::vector<double>{} : std::vector<double>(rows.front().begin() + 1, rows.front().end());
  }
};

// The top of a 10 x 10 plate of 1 cm glass elements carries 400 corner
// points, each standing for a quarter of its face, ΔA = 25 mm². A point
// takes a flaw with probability 1 - (1 - ΔA/A_j)^(ρ A_j) (the chance of at
// least one flaw of density ρ on ΔA): the number of flaws is binomial about
// that mean, the total area is the top's 0.01 m², and only top elements
// hold flaws. The same seed gives the same flaws; another seed others.
TEST_F(RandomFieldsRun, SurfaceFlawsFollowTheCardsDensity) {
  const double rho = 27726.0, a_j = 1.0e-3, a_max = 2.0e-4, share = 2.5e-5;
  const double p = 1.0 - std::pow(1.0 - share / a_j, rho * a_j);
  const double mean = 400.0 * p, sigma = std::sqrt(400.0 * p * (1.0 - p));
  auto deck = [&](int seed) {
    std::ostringstream d;
    d << "*UNIT_SYSTEM\nSI\n*PARAMETER\nseed = " << seed << "\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n"
      << plate(10, 10, 2, 0.01) << kGlass << "*INITIAL_FLAW_SURFACE_RANDOM\n1\nNS, 30, " << rho << ", " << a_j << ", "
      << a_max << ", 0.5\n"
      << collection(8) << "*END\n";
    return d.str();
  };
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, deck(4));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ RANDOM SURFACE FLAWS ]");
    const double flaws = echoed(info, "  Number of flaws"), area = echoed(info, "  Total area");
    EXPECT_NEAR(flaws, mean, 4.0 * sigma) << route.label << ": flaws on the top";
    EXPECT_NEAR(area, 0.01, 1e-6) << route.label << ": total area of the shares";
    const std::vector<double> sizes = first_row("field_9.out");
    ASSERT_EQ(sizes.size(), 200u) << route.label;
    for (size_t e = 0; e < 100; ++e) EXPECT_EQ(sizes[e], 0.0) << route.label << ": bottom element " << e + 1 << " flawed";
    double largest = 0.0;
    for (size_t e = 100; e < 200; ++e) largest = std::max(largest, sizes[e]);
    EXPECT_GT(largest, 0.0) << route.label;
    EXPECT_LE(largest, a_max) << route.label;
    // The same seed again, then another seed.
    ASSERT_EQ(run_deck(route, deck(4)).status, 0);
    EXPECT_EQ(first_row("field_9.out"), sizes) << route.label << ": same seed, other flaws";
    ASSERT_EQ(run_deck(route, deck(9)).status, 0);
    EXPECT_NE(first_row("field_9.out"), sizes) << route.label << ": another seed, the same flaws";
  }
}

// A face share larger than the reference area always takes the largest
// flaw: every point of a lone glass cube sits on three faces, so all eight
// carry a_max and the shares add up to the cube's surface. A marked face of
// an element that is not glass stops the run at the command.
TEST_F(RandomFieldsRun, LargeSharesTakeTheLargestFlawAndOnlyGlassTakesFlaws) {
  for (const Route& route : kRoutes) {
    std::ostringstream d;
    d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n" << plate(1, 1, 1, 0.01) << kGlass
      << "*INITIAL_FLAW_SURFACE_RANDOM\n1\nP, 1, 1.0e5, 1.0e-6, 3.0e-4, 0.5\n" << collection(8) << "*END\n";
    const RunResult r = run_deck(route, d.str());
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const std::string info = out_file("korvane.info");
    EXPECT_EQ(echoed(info, "  Number of flaws"), 8.0) << route.label;
    EXPECT_NEAR(echoed(info, "  Total area"), 6.0e-4, 1e-10) << route.label;
    const std::vector<double> sizes = first_row("field_9.out");
    ASSERT_EQ(sizes.size(), 1u) << route.label;
    EXPECT_NEAR(sizes[0], 3.0e-4, 1e-9) << route.label;
    std::string steel = d.str();
    steel.replace(steel.find(kGlass), std::string(kGlass).size(), "*MAT_ELASTIC\n1, 7800.0, 2.1e11, 0.3\n");
    const RunResult bad = run_deck(route, steel);
    EXPECT_EQ(bad.status, 1) << route.label << bad.out;
    expect_in(bad.out, "Error in command *INITIAL_FLAW_SURFACE_RANDOM");
    expect_in(bad.out, "Invalid material type");
  }
}

// Random flow-stress factors at V = V_ref are uniform in [1 - α, 1 + α):
// over 216 elements the element means of eight factors have mean 1 and a
// spread of α/√24. A card whose scatter can reach a factor of zero (no cap,
// α √(V_ref/V) ≥ 1) would leave points without strength and stops at the
// command.
TEST_F(RandomFieldsRun, FlowStressFactorsHaveTheCardsMeanAndSpread) {
  const double alpha = 0.2;
  auto deck = [&](const std::string& card) {
    std::ostringstream d;
    d << "*UNIT_SYSTEM\nSI\n*PARAMETER\nseed = 4\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n" << plate(6, 6, 6, 0.01)
      << kHss << "*RANDOM_FLOW_STRESS_VARIATION\n\"scatter\"\n5\n" << card << "\n" << collection(24) << "*END\n";
    return d.str();
  };
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, deck("P, 1, 0.2, 1.25e-7, 0.0"));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const std::vector<double> means = first_row("field_9.out");
    ASSERT_EQ(means.size(), 216u) << route.label;
    double sum = 0.0, squares = 0.0;
    for (double m : means) sum += m;
    const double n = static_cast<double>(means.size()), average = sum / n;
    for (double m : means) squares += (m - average) * (m - average);
    const double spread = std::sqrt(squares / (n - 1.0)), expected = alpha / std::sqrt(24.0);
    EXPECT_NEAR(average, 1.0, 4.0 * expected / std::sqrt(n)) << route.label << ": mean factor";
    EXPECT_NEAR(spread, expected, 0.2 * expected) << route.label << ": spread of the element means";
    const RunResult zero = run_deck(route, deck("P, 1, 1.0, 1.25e-7, 0.0"));
    EXPECT_EQ(zero.status, 1) << route.label << zero.out;
    expect_in(zero.out, "Error in command *RANDOM_FLOW_STRESS_VARIATION");
    expect_in(zero.out, "Random flow-stress factor can reach zero");
    // A cap below 1 keeps every factor positive.
    EXPECT_EQ(run_deck(route, deck("P, 1, 1.0, 1.25e-7, 0.5")).status, 0) << route.label;
  }
}

}  // namespace
