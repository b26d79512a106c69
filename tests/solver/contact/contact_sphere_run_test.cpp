// Generated spheres (*COMPONENT_SPHERE, the cube form) striking at 1 m/s
// under the default *CONTACT, through the binary on the CPU path and on the
// GPU path with one worker: a steel sphere of R = 10 mm and 16 layers on a
// held rigid wall and on a steel block of 2 mm hexahedra held at its base,
// and two equal spheres of 12 layers meeting at 1 m/s each. Each is the
// quarter x >= 0, y >= 0 of its sphere on the symmetry planes x = 0 and
// y = 0 (the sphere's coordinate system turns its local y onto the global
// z axis, as the manual shows), so that the pole lies on both planes.
//
// The contact zone of these impacts (a radius of about 0.4 mm) is smaller
// than the faces round the pole (about 1.2 mm): the pole's node carries the
// impact. Its force must grow as long as the pole sinks: the node hands its
// push over to its faces' points as they touch by what those points put on
// it, not by a multiple of the deepest one (the force rose to 1070 N at
// 9.5 um and fell to 757 N while the pole sank to 18 um; on the block it
// peaked 54 % below Hertz's force). The partner's points next to the pole
// give that zone to the pole's node, so the node pushes for both sides of
// the contact: pushing for its own side alone, it held half the pair's
// stiffness and the sphere on the wall peaked 48 % below Hertz's force.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

constexpr double kR = 0.01, kRho = 7800.0, kE = 210.0e9, kNu = 0.3, kGap = 2e-6;

const char* const kContact =
    "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n";

std::string num(double v) {
  std::ostringstream o;
  o.precision(12);
  o << v;
  return o.str();
}

// The quarter of a sphere of `layers` layers, command id and part `id`,
// centred at height z on its own coordinate system `id`.
std::string quarter_sphere(int id, int layers, double z) {
  const std::string n = std::to_string(id);
  return "*COORDINATE_SYSTEM_FIXED\n" + n + ", 0.0, 0.0, " + num(z) + "\n1.0, 0.0, 0.0, 0.0, 0.0, 1.0\n" +
         "*COMPONENT_SPHERE\n\"ball " + n + "\"\n" + n + ", " + n + ", " + std::to_string(layers) + ", 0, " + n +
         ", 90\n0.0, 0.0, 0.0, " + num(kR) + ", 0.0\n";
}

std::string head(double end) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n" + num(end) + "\n*OUTPUT\n1.0, 5.0e-7, 0, 0\n";
}

const std::string kSteel = "1, 7800.0, 210.0e9, 0.3\n";

std::string on_wall() {
  return head(1.0e-4) + quarter_sphere(1, 16, kR + kGap) +
         "*COMPONENT_BOX\n\"wall\"\n2, 2, 3, 3, 1, 0\n0.0, 0.0, -0.001, 0.006, 0.006, 0.0\n*MAT_ELASTIC\n" + kSteel +
         "*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n*PART\n\"ball\"\n1, 1\n*PART\n\"wall\"\n2, 2\n"
         "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n" +
         kContact + "*END\n";
}

std::string on_block() {
  return head(1.2e-4) + quarter_sphere(1, 16, kR + kGap) +
         "*COMPONENT_BOX\n\"block\"\n2, 2, 5, 5, 10, 0\n0.0, 0.0, -0.02, 0.01, 0.01, 0.0\n"
         "*GEOMETRY_BOX\n\"base\"\n9, 0\n-0.1, -0.1, -0.0201, 0.1, 0.1, -0.0199\n*MAT_ELASTIC\n" + kSteel +
         "*PART\n\"ball\"\n1, 1\n*PART\n\"block\"\n2, 1\n"
         "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"held\"\n1\nG, 9, 7, 0, 0, 0, 0.0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n" +
         kContact + "*END\n";
}

std::string two_spheres() {
  return head(1.0e-4) + quarter_sphere(1, 12, kR + kGap) + quarter_sphere(2, 12, -kR - kGap) + "*MAT_ELASTIC\n" +
         kSteel + "*PART\n\"ball 1\"\n1, 1\n*PART\n\"ball 2\"\n2, 1\n*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 1.0\n"
         "0.0, 0.0, 0.0\n" +
         kContact + "*END\n";
}

// Hertz's peak force and duration: a sphere on a rigid or an equal elastic
// half-space, or two equal spheres (half the mass and radius, twice the
// speed, the modulus of two elastic bodies).
void hertz(int kind, double& force, double& duration) {
  double m = kRho * 4.0 / 3.0 * M_PI * std::pow(kR, 3), R = kR, v = 1.0, Es = kE / (1.0 - kNu * kNu);
  if (kind != 0) Es /= 2.0;
  if (kind == 2) m /= 2.0, R /= 2.0, v = 2.0;
  const double d = std::pow(15.0 * m * v * v / (16.0 * Es * std::sqrt(R)), 0.4);
  force = 4.0 / 3.0 * Es * std::sqrt(R) * std::pow(d, 1.5);
  duration = 2.9432 * d / v;
}

struct Row {
  std::string name, deck;
  int kind;  // 0 rigid wall, 1 elastic block, 2 two spheres
  // The least share of Hertz's peak force and the most of its duration the
  // pole's node reaches on this mesh.
  double force_share, duration_share;
};

struct Outcome {
  int status = -1;
  std::string console;
  double end = 0, peak = 0;
  double force = 0, first = -1, last = -1;
  // The force at the row of the largest penetration, and the most the force
  // fell below the largest before it up to that row.
  double force_deepest = 0, fall = 0;
};

Outcome run_row(const fs::path& root, const Row& row, bool gpu) {
  const fs::path dir = root / (row.name + (gpu ? "_gpu" : "_cpu"));
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << row.deck;
  Outcome o;
  const RunResult r = run_korvane_path_in("-i deck.k -o out/", dir.string(), gpu ? "threads=1" : nullptr);
  o.status = r.status;
  o.console = r.out;
  const std::string energy_text = read_file_text((dir / "out" / "energy.out").string());
  const auto energy = text_series_rows(energy_text);
  const size_t balance = series_columns(energy_text)["Energy balance"];
  if (!energy.empty() && energy.front()[balance] != 0.0) {
    const double e0 = energy.front()[balance];
    o.end = (energy.back()[balance] - e0) / e0;
    for (const auto& e : energy) o.peak = std::max(o.peak, std::abs(e[balance] - e0) / e0);
  }
  const std::string contact_text = read_file_text((dir / "out" / "contact.out").string());
  auto col = series_columns(contact_text);
  const size_t fz = col["Contact force in Z-direction"], pen = col["Largest contact penetration"];
  std::vector<double> force, depth, time;
  for (const auto& c : text_series_rows(contact_text)) {
    time.push_back(c[0]);
    force.push_back(4.0 * std::abs(c[fz]));  // the whole sphere of the quarter model
    depth.push_back(c[pen]);
  }
  size_t deepest = 0;
  for (size_t k = 0; k < force.size(); ++k) {
    if (force[k] > 0.0) {
      if (o.first < 0.0) o.first = time[k];
      o.last = time[k];
    }
    o.force = std::max(o.force, force[k]);
    if (depth[k] > depth[deepest]) deepest = k;
  }
  double most = 0.0;
  for (size_t k = 0; k <= deepest && k < force.size(); ++k) {
    most = std::max(most, force[k]);
    o.fall = std::max(o.fall, most - force[k]);
  }
  if (!force.empty()) o.force_deepest = force[deepest];
  fs::remove_all(dir);
  return o;
}

class ContactSphere : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvane_contact_sphere_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ContactSphere, PoleOfAGeneratedSpherePushesHarderAsItSinks) {
  const std::vector<Row> rows = {{"sphere_16_layers_on_a_rigid_wall", on_wall(), 0, 0.6, 1.4},
                                 {"sphere_16_layers_on_a_steel_block", on_block(), 1, 0.68, 1.25},
                                 {"two_spheres_of_12_layers", two_spheres(), 2, 0.7, 1.2}};
  std::map<std::string, Outcome> out[2];
  // The rows of one path at a time, side by side.
  for (int path = 0; path < 2; ++path) {
    std::vector<std::future<Outcome>> running;
    for (const Row& r : rows) running.push_back(std::async(std::launch::async, run_row, root_, r, path == 1));
    for (size_t k = 0; k < rows.size(); ++k) out[path][rows[k].name] = running[k].get();
  }
  for (const Row& r : rows) {
    double hertz_force = 0, hertz_time = 0;
    hertz(r.kind, hertz_force, hertz_time);
    for (int path = 0; path < 2; ++path) {
      const Outcome& o = out[path][r.name];
      const std::string label = r.name + (path == 1 ? ", GPU path" : ", CPU path");
      ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
      EXPECT_LE(std::abs(o.end), 0.01) << label << ": energy balance ends " << 100 * o.end << " % off its start";
      EXPECT_LE(o.peak, 0.02) << label << ": energy balance " << 100 * o.peak << " % off its start at its peak";
      ASSERT_GT(o.force, 0.0) << label << ": no contact force";
      EXPECT_LE(o.fall, 0.03 * o.force) << label << ": the force fell " << o.fall << " N below its largest (" << o.force
                                        << " N) while the pole sank";
      EXPECT_GE(o.force_deepest, 0.97 * o.force)
          << label << ": force " << o.force_deepest << " N at the largest penetration, " << o.force << " N at its peak";
      EXPECT_GE(o.force, r.force_share * hertz_force)
          << label << ": peak force " << o.force << " N, " << 100 * (o.force / hertz_force - 1) << " % off Hertz's "
          << hertz_force << " N";
      EXPECT_LE(o.last - o.first, r.duration_share * hertz_time)
          << label << ": contact lasted " << o.last - o.first << " s, " << 100 * ((o.last - o.first) / hertz_time - 1)
          << " % off Hertz's " << hertz_time << " s";
    }
    EXPECT_NEAR(out[1][r.name].force, out[0][r.name].force, 0.02 * out[0][r.name].force)
        << r.name << ": peak forces CPU " << out[0][r.name].force << " N, GPU " << out[1][r.name].force << " N";
  }
}

}  // namespace
