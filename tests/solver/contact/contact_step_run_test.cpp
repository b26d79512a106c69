// A default contact (no stiffness given) of two solids, one of them
// yielding, takes the stiffness the elements' step holds for the pair, not a
// floor from the impact pressure: the run keeps close to the scale factor's
// share of the elements' step while the bodies touch. Through the binary, on the CPU path
// and on the GPU path with one worker:
//  - a quarter model of a steel projectile (8 mm across, 12 mm long) at
//    400 m/s through a 4 mm Johnson-Cook plate of 1 mm hexahedra that erode;
//  - the manual's ball of the random flow stress variation: a 5 mm elastic
//    steel ball at 600 m/s on a 2 mm high-strength steel plate of flat
//    5 x 5 x 1 mm hexahedra with a Hosford surface (its points take strain
//    increments of several per cent in a step under the ball).
// Each run ends with status 0, averages at least 0.8 of the elements' step
// (time-weighted rows of dt.out; 0.9 is the scale factor), keeps the largest
// penetration within half the plate's element through its thickness, and
// the striking body ends at the same speed on both paths (the projectile
// within 3 %).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kContact =
    "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n";

std::string perforation() {
  return std::string(
             "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-5\n*OUTPUT\n1.0, 5.0e-7, 0, 0\n"
             "*COMPONENT_CYLINDER\n\"projectile\"\n1, 1, 12, 4, 0, 2\n0.0, 0.0, 1.0e-4, 0.0, 0.0, 0.0121, 0.004, 0.0\n"
             "*COMPONENT_BOX\n\"plate\"\n2, 2, 15, 15, 4, 0\n0.0, 0.0, -0.004, 0.015, 0.015, 0.0\n"
             "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
             "*MAT_JC\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
             "*PART\n\"projectile\"\n1, 1\n*PART\n\"plate\"\n2, 2\n"
             "*EROSION_CRITERION\n\"plate\"\n1\nP, 2, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0\n"
             "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
             "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -400.0\n0.0, 0.0, 0.0\n") +
         kContact + "*END\n";
}

std::string ball_on_hss_plate() {
  return std::string(
             "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n"
             "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
             "*COMPONENT_BOX\n\"plate\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n"
             "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
             "*MAT_HSS\n\"high-strength steel plate\"\n2, 7800.0, 2.1e11, 0.3, 0, 0, 0, 0\n"
             "5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
             "*PART\n1, 1\n2, 2\n"
             "*RANDOM_FLOW_STRESS_VARIATION\n\"scatter of the plate's flow stress\"\n1\nP, 2, 0.1, 1.0e-9, 0.2\n"
             "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -600.0\n0.0, 0.0, 0.0\n") +
         kContact + "*END\n";
}

struct Case {
  const char* name;
  std::string (*deck)();
  double element;  // the plate's element through its thickness (m)
  double apart;    // the striking body's end speeds on the two paths, at most this share apart
};

struct Outcome {
  int status = -1;
  std::string console;
  double mean_ratio = 0.0;   // taken over element step, time-weighted
  double penetration = 0.0;  // largest of contact.out
  double speed = 0.0;        // the striking body's speed along z at the end
};

Outcome run_case(const fs::path& dir, const Case& c, bool gpu) {
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << c.deck();
  const RunResult r = run_korvane_path_in("-i deck.k -o out/", dir.string(), gpu ? "threads=1" : nullptr);
  Outcome o;
  o.status = r.status;
  o.console = r.out;
  const std::string dt_text = read_file_text((dir / "out" / "dt.out").string());
  auto dc = series_columns(dt_text);
  const size_t dt = dc["Time step size"], el = dc["Element time step size"];
  const auto rows = text_series_rows(dt_text);
  double sum = 0.0, span = 0.0;
  for (size_t k = 1; k < rows.size(); ++k) {
    const double w = rows[k][0] - rows[k - 1][0];
    if (rows[k][el] > 0.0) sum += w * rows[k][dt] / rows[k][el], span += w;
  }
  o.mean_ratio = span > 0.0 ? sum / span : 0.0;
  const std::string contact_text = read_file_text((dir / "out" / "contact.out").string());
  const size_t pen = series_columns(contact_text)["Largest contact penetration"];
  for (const auto& row : text_series_rows(contact_text)) o.penetration = std::max(o.penetration, row[pen]);
  const std::string part_text = read_file_text((dir / "out" / "part.out").string());
  auto pc = series_columns(part_text);
  const size_t id = pc["Part id"], vz = pc["Velocity in Z-direction"];
  for (const auto& row : text_series_rows(part_text))
    if (std::lround(row[id]) == 1) o.speed = row[vz];
  fs::remove_all(dir);
  return o;
}

TEST(ContactStep, DefaultContactOfAYieldingPlateKeepsTheElementsStep) {
  const Case cases[] = {
      {"projectile through a Johnson-Cook plate at 400 m/s", perforation, 0.001, 0.03},
      // The plate's Hosford returns differ on the two paths (the engine's
      // takes at most four steps and then a radial one): its paths ended
      // 6 % apart under the impact-pressure stiffness.
      {"ball at 600 m/s on a high-strength steel plate", ball_on_hss_plate, 0.001, 0.05},
  };
  const fs::path root = fs::temp_directory_path() / ("korvane_contact_step_" + std::to_string(getpid()));
  fs::remove_all(root);
  int k = 0;
  for (const Case& c : cases) {
    auto cpu = std::async(std::launch::async, run_case, root / (std::to_string(k) + "_cpu"), c, false);
    auto gpu = std::async(std::launch::async, run_case, root / (std::to_string(k) + "_gpu"), c, true);
    ++k;
    const Outcome outcomes[2] = {cpu.get(), gpu.get()};
    for (int path = 0; path < 2; ++path) {
      const Outcome& o = outcomes[path];
      const std::string label = std::string(c.name) + (path == 1 ? ", GPU path" : ", CPU path");
      ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
      EXPECT_GE(o.mean_ratio, 0.8) << label << ": the run took " << o.mean_ratio
                                   << " of the elements' step on average";
      EXPECT_LE(o.penetration, 0.5 * c.element)
          << label << ": penetration " << 1e3 * o.penetration << " mm, the plate's element " << 1e3 * c.element
          << " mm";
    }
    const double a = outcomes[0].speed, b = outcomes[1].speed;
    EXPECT_LE(std::abs(a - b), c.apart * std::abs(a))
        << c.name << ": the striking body ends at " << a << " m/s on the CPU path, " << b << " m/s on the GPU path";
  }
  fs::remove_all(root);
}

}  // namespace
