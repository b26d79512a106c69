// Everyday impacts with the default contact settings (automatic penalty,
// damping 0.2) through the binary, on the CPU path and on the GPU path with
// one worker: blocks dropped on plates of steel, aluminium and a rubber-like
// material (E = 10 MPa) of one to four layers, equal and finer elements,
// one- and two-way; the bar-on-bar impact of the manual; a Taylor bar on a
// held rigid wall; a ball on a shell plate; Hertz on a rigid wall and on an
// elastic block. Every row ends with status 0; the energy balance of
// energy.out stays within 1 % of its first row at the end and 2 % at its
// peak, on both paths alike within a point; the largest penetration stays
// within a tenth of the thinner element at 1 and 10 m/s and a quarter at
// 100 m/s. The run report names each pair's stiffness, where it came from
// and the step it allows; elements crushed inside out are named in a
// warning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/hertz_cap.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

constexpr size_t kContactFx = 2, kContactPenetration = 14, kPartId = 1, kPartMass = 3, kPartVx = 12, kPartSpin = 24;

// run(runs[k], k) for every k, the runs side by side; their results in order.
template <class Run, class F>
auto side_by_side(const std::vector<Run>& runs, F run) {
  using Result = decltype(run(runs.front(), size_t{0}));
  std::vector<std::future<Result>> running;
  for (size_t k = 0; k < runs.size(); ++k) running.push_back(std::async(std::launch::async, run, runs[k], k));
  std::vector<Result> out;
  for (auto& f : running) out.push_back(f.get());
  return out;
}

const char* const kContact =
    "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, %d, 0, 0.0, 0\n";

std::string contact(int one_way) {
  char s[256];
  std::snprintf(s, sizeof s, kContact, one_way);
  return s;
}

std::string num(double v) {
  std::ostringstream o;
  o.precision(12);
  o << v;
  return o.str();
}

struct Material {
  const char* name;
  double rho, E, nu;
};
constexpr Material kSteel{"steel", 7850.0, 210.0e9, 0.3}, kAluminium{"aluminium", 2700.0, 70.0e9, 0.33},
    kRubber{"rubber", 1000.0, 10.0e6, 0.45};

// A steel block (40 mm cube of 10 mm hexahedra, 0.5 kg) dropped at v on the
// middle of a free 60 x 60 mm plate of `layers` layers of `across` x
// `across` elements. The thinner element is the plate's.
std::string block_on_plate(const Material& plate, int layers, int across, double v, int one_way, double& thinner) {
  const double hp = 0.06 / across, gap = std::max(v * 1e-6, 1e-6);
  thinner = hp;
  const double end = plate.E < 1e9 ? 4e-4 : 1e-4;
  const double out = plate.E < 1e9 ? 5e-7 : v >= 100.0 ? 1e-7 : 2e-7;
  return "*UNIT_SYSTEM\nSI\n*TIME\n" + num(end) + "\n*OUTPUT\n1.0, " + num(out) + ", 0, 0\n" +
         "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " + num(gap) + ", 0.02, 0.02, " +
         num(gap + 0.04) + "\n*COMPONENT_BOX\n\"plate\"\n2, 2, " + std::to_string(across) + ", " +
         std::to_string(across) + ", " + std::to_string(layers) + ", 0\n-0.03, -0.03, " + num(-layers * hp) +
         ", 0.03, 0.03, 0.0\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_ELASTIC\n2, " + num(plate.rho) + ", " +
         num(plate.E) + ", " + num(plate.nu) + "\n*PART\n\"block\"\n1, 1\n*PART\n\"plate\"\n2, 2\n" +
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " + num(-v) + "\n0.0, 0.0, 0.0\n" + contact(one_way) + "*END\n";
}

// The block on a plate of elements `ratio` times finer than the block's.
std::string block_drop(const Material& plate, int layers, int ratio, double v, int one_way, double& thinner) {
  return block_on_plate(plate, layers, 6 * ratio, v, one_way, thinner);
}

// The block of a deck (40 mm, its bottom v x 1 us above z = 0) turned about
// its centre, by ax degrees about x and then ay about y, and raised so that
// its lowest corner keeps the gap: the mesh transform of the deck moves its
// nodes at set-up. Not turned, it is the deck as given.
std::string turned_block(std::string deck, double v, double ax, double ay) {
  if (ax == 0.0 && ay == 0.0) return deck;
  const double a = ax * M_PI / 180.0, b = ay * M_PI / 180.0, gap = std::max(v * 1e-6, 1e-6), zc = gap + 0.02;
  const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const double Ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
  double R[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) R[i][j] += Ry[i][k] * Rx[k][j];
  double low = 1e30;
  for (int c = 0; c < 8; ++c) {
    const double x[3] = {c & 1 ? 0.02 : -0.02, c & 2 ? 0.02 : -0.02, c & 4 ? 0.02 : -0.02};
    low = std::min(low, R[2][0] * x[0] + R[2][1] * x[1] + R[2][2] * x[2]);
  }
  std::string turn;
  for (int i = 0; i < 3; ++i) {
    turn += "*FUNCTION\n" + std::to_string(91 + i) + ", 0, 0, 0, 0, 0\n" + num(R[i][0] - (i == 0)) + " * x + " +
            num(R[i][1] - (i == 1)) + " * y + " + num(R[i][2] - (i == 2)) + " * (z - " + num(zc) + ")" +
            (i == 2 ? " + " + num(-0.02 - low) : std::string()) + "\n";
  }
  turn += "*TRANSFORM_MESH_CARTESIAN\n1, P, 1, 0, 91, 92, 93\n";
  deck.insert(deck.find("*CONTACT"), turn);
  return deck;
}

std::string turned_block_drop(const Material& plate, int layers, int ratio, double v, int one_way, double ax,
                              double ay, double& thinner) {
  return turned_block(block_drop(plate, layers, ratio, v, one_way, thinner), v, ax, ay);
}

// One block drop of a table: the plate, its layers and element ratio, the
// speed, one- or two-way, and the block's turn (degrees about x, then y).
struct Drop {
  const Material* plate;
  int layers, ratio;
  double v;
  int one_way;
  double ax = 0.0, ay = 0.0;
};

// The manual's bars: two steel bars of 100 x 10 x 10 mm (20 hexahedra each),
// bar 1 at v towards bar 2 at rest, 0.05 mm apart.
std::string bars(double v) {
  const double gap = 5e-5;
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.2e-4\n*OUTPUT\n1.0, " + num(v >= 100.0 ? 1e-7 : 5e-7) + ", 0, 0\n" +
         "*COMPONENT_BOX\n\"bar 1\"\n1, 1, 20, 1, 1, 0\n" + num(-0.1 - gap) + ", 0.0, 0.0, " + num(-gap) +
         ", 0.01, 0.01\n*COMPONENT_BOX\n\"bar 2\"\n2, 2, 20, 1, 1, 0\n0.0, 0.0, 0.0, 0.1, 0.01, 0.01\n" +
         "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n*INITIAL_VELOCITY\nP, 1, " + num(v) +
         ", 0.0, 0.0\n0.0, 0.0, 0.0\n" + contact(0) + "*END\n";
}

// A copper Taylor bar (Johnson-Cook, quarter model, 7.6 mm across, 25.4 mm
// long) at 190 m/s on a held rigid wall.
std::string taylor_bar() {
  return "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-5\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n"
         "*COMPONENT_CYLINDER\n\"bar\"\n1, 1, 12, 4, 0, 2\n0.0, 0.0, 1.0e-5, 0.0, 0.0, 0.02541, 0.0038, 0.0\n"
         "*COMPONENT_BOX\n\"wall\"\n2, 2, 6, 6, 1, 0\n0.0, 0.0, -0.002, 0.008, 0.008, 0.0\n"
         "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n"
         "*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n*PART\n\"bar\"\n1, 1\n*PART\n\"wall\"\n2, 2\n"
         "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -190.0\n0.0, 0.0, 0.0\n" +
         contact(0) + "*END\n";
}

// The nodes and shells (part 2) of a flat plate of n x n shells centred on
// the origin in the plane z = 0, 2 half across.
void shell_plate_cards(std::ostringstream& o, int n, double half) {
  o << "*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      o << 1 + i + (n + 1) * j << ", " << -half + 2 * half * i / n << ", " << -half + 2 * half * j / n << ", 0.0\n";
  o << "*ELEMENT_SHELL\n";
  for (int j = 0, e = 1; j < n; ++j)
    for (int i = 0; i < n; ++i, ++e) {
      const int a = 1 + i + (n + 1) * j;
      o << e << ", 2, " << a << ", " << a + 1 << ", " << a + n + 2 << ", " << a + n + 1 << "\n";
    }
}

// A steel ball (R = 5 mm, cube form) at 10 m/s on a free steel shell plate
// of 60 x 60 mm, 2 mm thick, 12 x 12 shells.
std::string ball_on_shell() {
  const int n = 12;
  const double half = 0.03, t = 0.002, R = 0.005, gap = 1e-5;
  std::ostringstream o;
  o.precision(12);
  o << "*UNIT_SYSTEM\nSI\n*TIME\n6.0e-5\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n";
  shell_plate_cards(o, n, half);
  o << "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 3, 0, 0, 0\n0.0, 0.0, " << R + t / 2 + gap << ", " << R << ", 0.0\n"
    << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n\"ball\"\n1, 1\n*PART\n\"plate\"\n2, 1, 0, " << t << "\n"
    << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n"
    << contact(0) << "*END\n";
  return o.str();
}

// The ball of the manual's first deck (steel, R = 6 mm, 4 layers, the cube
// form) thrown at 5 m/s, `angle` degrees off the normal, on the middle of a
// free steel plate of 60 x 60 x 15 mm (15 x 15 x 3 hexahedra of 4 mm), with
// friction `mu`: its pole lands on the point at the middle of the plate's
// middle face. The ball's surface elements are about 1.5 mm deep.
constexpr double kBallR = 0.006, kBallSpeed = 5.0;

std::string oblique_ball(double angle, double mu) {
  const double a = angle * M_PI / 180.0, gap = 1e-5;
  std::ostringstream o;
  o.precision(12);
  o << "*UNIT_SYSTEM\nSI\n*TIME\n4.5e-5\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n"
    << "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, " << kBallR + gap << ", " << kBallR << ", 0.0\n"
    << "*COMPONENT_BOX\n\"plate\"\n2, 2, 15, 15, 3, 0\n-0.03, -0.03, -0.015, 0.03, 0.03, 0.0\n"
    << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n\"ball\"\n1, 1\n*PART\n\"plate\"\n2, 1\n"
    << "*INITIAL_VELOCITY\nP, 1, " << kBallSpeed * std::sin(a) << ", 0.0, " << -kBallSpeed * std::cos(a)
    << "\n0.0, 0.0, 0.0\n*CONTACT\n1, 0, 0\nP, 1, P, 2, " << mu << ", 0.0, 0.0, 0.0\n"
    << "0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
  return o.str();
}

// Hertz: the cap next to the pole of a steel sphere (R = 10 mm, 1 m/s,
// quarter model: 1.2 x 1.2 x 1.5 mm, 6 x 6 x 5 hexahedra whose bottom lies
// on the sphere) under a rigid lid carrying the rest of the sphere's mass,
// on a rigid wall, or on a steel block of 2 mm hexahedra 20 mm deep held at
// its base.
constexpr double kHertzR = 0.01, kHertzRho = 7800.0, kHertzE = 210.0e9, kHertzNu = 0.3, kHertzGap = 2e-6;

std::string hertz(bool on_block) {
  const double R = kHertzR, W = 0.0012, D = 0.0015;
  const int n = 6, nz = 5;
  const double m = kHertzRho * 4.0 / 3.0 * M_PI * R * R * R;
  std::ostringstream o;
  o.precision(12);
  o << "*UNIT_SYSTEM\nSI\n*TIME\n" << (on_block ? 1.0e-4 : 7.0e-5) << ", 0.6\n*OUTPUT\n1.0e-5, 5.0e-7, 0, 0\n*NODE\n";
  hertz_cap::write(o, R, W, D, n, nz, kHertzGap);
  const double cap = kHertzRho * (W * W * D - std::pow(W, 4) / (3.0 * R));
  if (on_block)
    o << "*COMPONENT_BOX\n\"block\"\n2, 2, 5, 5, 10\n0.0, 0.0, -0.02, 0.01, 0.01, 0.0\n"
      << "*GEOMETRY_BOX\n\"base\"\n9, 0\n0.0, 0.0, -0.0201, 0.0, 0.0, -0.0199\n";
  else
    o << "*COMPONENT_BOX\n\"wall\"\n2, 2, 12, 12, 2\n0.0, 0.0, -0.0003, " << 1.2 * W << ", " << 1.2 * W << ", 0.0\n";
  o << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n" << (on_block ? "*MAT_ELASTIC" : "*MAT_RIGID")
    << "\n2, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n3, 7800.0, 210.0e9, 0.3\n"
    << "*PART\n\"cap\"\n1, 1\n*PART\n\"wall\"\n2, 2\n*PART\n\"rest of the ball\"\n3, 3\n"
    << "*RIGID_BODY_INERTIA\n3, " << 0.25 * m - cap << ", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
    << "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"held\"\n1\n"
    << (on_block ? "G, 9, 7, 0, 0, 0, 0.0, 0.0\n" : "P, 2, 7, 7, 0, 0, 0.0, 0.0\n")
    << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n*INITIAL_VELOCITY\nP, 3, 0.0, 0.0, -1.0\n" << contact(0) << "*END\n";
  return o.str();
}

// Peak force and duration of Hertz's impact of the sphere at v on a
// half-space of the same steel (two elastic bodies) or on a rigid one.
void hertz_figures(bool elastic_partner, double& force, double& duration, double v = 1.0) {
  const double m = kHertzRho * 4.0 / 3.0 * M_PI * std::pow(kHertzR, 3);
  double Es = kHertzE / (1.0 - kHertzNu * kHertzNu);
  if (elastic_partner) Es /= 2.0;
  const double d = std::pow(15.0 * m * v * v / (16.0 * Es * std::sqrt(kHertzR)), 0.4);
  force = 4.0 / 3.0 * Es * std::sqrt(kHertzR) * std::pow(d, 1.5);
  duration = 2.9432 * d / v;
}

// The sphere of the Hertz rows generated (*COMPONENT_SPHERE, the cube form,
// `layers` layers): the quarter x, y >= 0 on the symmetry planes x = 0 and
// y = 0, its coordinate system `id` turning its y axis onto z, centred
// kHertzR + kHertzGap above the plane z = 0 (below it when `below`), so
// that its pole lies on both planes; command, part and coordinate system
// `id`.
std::string generated_quarter_sphere(int id, int layers, bool below) {
  const std::string n = std::to_string(id);
  return "*COORDINATE_SYSTEM_FIXED\n" + n + ", 0.0, 0.0, " + num((below ? -1 : 1) * (kHertzR + kHertzGap)) +
         "\n1.0, 0.0, 0.0, 0.0, 0.0, 1.0\n*COMPONENT_SPHERE\n\"ball " + n + "\"\n" + n + ", " + n + ", " +
         std::to_string(layers) + ", 0, " + n + ", 90\n0.0, 0.0, 0.0, " + num(kHertzR) + ", 0.0\n";
}

// The generated sphere at v on a held rigid wall, or (`two`) against an
// equal sphere coming the other way at v: the plane between the two then
// stays put and each sphere meets it as it would a rigid wall at v.
std::string generated_hertz(int layers, double v, bool two) {
  // A quarter longer than Hertz's impact, in whole microseconds; 200 rows.
  double force = 0, duration = 0;
  hertz_figures(false, force, duration, v);
  const double us = std::ceil(1e6 * (1.25 * duration + kHertzGap / v));
  std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n" + num(us * 1e-6) + "\n*OUTPUT\n1.0, " + num(us * 5e-9) + ", 0, 0\n" +
                     generated_quarter_sphere(1, layers, false);
  if (two)
    deck += generated_quarter_sphere(2, layers, true) +
            "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"ball 1\"\n1, 1\n*PART\n\"ball 2\"\n2, 1\n"
            "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, " + num(v) + "\n0.0, 0.0, 0.0\n";
  else
    deck += "*COMPONENT_BOX\n\"wall\"\n2, 2, 3, 3, 1, 0\n0.0, 0.0, -0.001, 0.006, 0.006, 0.0\n"
            "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n*PART\n\"ball 1\"\n1, 1\n"
            "*PART\n\"wall\"\n2, 2\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n";
  return deck + "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " + num(-v) +
         "\n0.0, 0.0, 0.0\n" + contact(0) + "*END\n";
}

struct Row {
  std::string name, deck;
  double thinner;      // the thinner element across the contact faces
  double speed;        // impact speed
  int hertz = 0;       // 1 on a rigid wall, 2 on an elastic block
};

struct Outcome {
  int status = -1;
  std::string console;
  double end = 0, peak = 0, penetration = 0, force = 0, first = -1, last = -1;
  std::string info;
  std::map<int, double> speed;  // last x speed of each part
  // Part 1: its first and last part.out rows, its largest spin and sideways
  // (x, y) speed over the run.
  std::vector<double> first_row, last_row;
  double spin = 0, sideways = 0;
};

// Runs a deck through the binary in folder dir (its files in dir/out, the
// console in dir/console.txt); `gpu`: the GPU path with one worker; `env`:
// settings put before the command. Returns the exit status.
int run_deck(const fs::path& dir, const std::string& deck, bool gpu, const std::string& env = "") {
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << deck;
  const std::string cmd = "cd '" + dir.string() + "' && " + env +
                          (gpu ? std::string("KORVANE_GPU_EMULATION='threads=1' '") + KORVANE_BINARY + "' --gpu 0"
                               : std::string("env -u KORVANE_GPU_EMULATION '") + KORVANE_BINARY + "'") +
                          " -i deck.k -o out/ > console.txt 2>&1 < /dev/null";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs a row in its own folder; `gpu`: the GPU path with one worker.
Outcome run_row(const fs::path& root, const Row& row, bool gpu) {
  const fs::path dir = root / (row.name + (gpu ? "_gpu" : "_cpu"));
  Outcome o;
  o.status = run_deck(dir, row.deck, gpu);
  o.console = read_file_text((dir / "console.txt").string());
  o.info = read_file_text((dir / "out" / "korvane.info").string());
  const Rows energy = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
  if (!energy.empty() && energy.front().back() != 0.0) {
    const double e0 = energy.front().back();
    o.end = (energy.back().back() - e0) / e0;
    for (const auto& r : energy) o.peak = std::max(o.peak, std::abs(r.back() - e0) / e0);
  }
  for (const auto& r : text_series_rows(read_file_text((dir / "out" / "contact.out").string()))) {
    o.penetration = std::max(o.penetration, r[kContactPenetration]);
    const double f = std::hypot(r[kContactFx], r[kContactFx + 1], r[kContactFx + 2]);
    o.force = std::max(o.force, 4.0 * std::abs(r[kContactFx + 2]));  // the whole sphere of a quarter model
    if (f > 0.0) {
      if (o.first < 0.0) o.first = r[0];
      o.last = r[0];
    }
  }
  for (const auto& r : text_series_rows(read_file_text((dir / "out" / "part.out").string()))) {
    o.speed[static_cast<int>(r[kPartId])] = r[kPartVx];
    if (static_cast<int>(r[kPartId]) != 1) continue;
    if (o.first_row.empty()) o.first_row = r;
    o.last_row = r;
    o.spin = std::max(o.spin, std::hypot(r[kPartSpin], r[kPartSpin + 1], r[kPartSpin + 2]));
    o.sideways = std::max(o.sideways, std::hypot(r[kPartVx], r[kPartVx + 1]));
  }
  fs::remove_all(dir);
  return o;
}

// The table's rows of the drops, named by their settings.
template <std::size_t N>
std::vector<Row> drop_rows(const Drop (&drops)[N]) {
  std::vector<Row> rows;
  for (const Drop& d : drops) {
    Row r;
    r.name = std::string(d.plate->name) + "_" + std::to_string(d.layers) + "_layers_1_to_" + std::to_string(d.ratio) +
             "_" + num(d.v) + "_m_s_" + (d.one_way ? "one_way" : "two_way") +
             (d.ax != 0.0 || d.ay != 0.0 ? "_turned_" + num(d.ax) + "_" + num(d.ay) : std::string());
    r.deck = turned_block_drop(*d.plate, d.layers, d.ratio, d.v, d.one_way, d.ax, d.ay, r.thinner);
    r.speed = d.v;
    rows.push_back(r);
  }
  return rows;
}

class ContactStiffnessTable : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("korvane_pair_stiffness_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every row on both paths, four runs at a time; the checks of the table.
  using Table = std::map<std::string, std::array<Outcome, 2>>;
  void run_table(const std::vector<Row>& rows, Table& out) {
    std::vector<std::pair<const Row*, bool>> work;
    for (const Row& r : rows)
      for (bool gpu : {false, true}) work.emplace_back(&r, gpu);
    for (size_t k = 0; k < work.size(); k += 4) {
      std::vector<std::future<Outcome>> running;
      for (size_t j = k; j < std::min(work.size(), k + 4); ++j)
        running.push_back(std::async(std::launch::async, run_row, root_, *work[j].first, work[j].second));
      for (size_t j = k; j < std::min(work.size(), k + 4); ++j)
        out[work[j].first->name][work[j].second ? 1 : 0] = running[j - k].get();
    }
    for (const Row& r : rows) {
      for (int path = 0; path < 2; ++path) {
        const Outcome& o = out[r.name][path];
        const std::string label = r.name + (path == 1 ? ", GPU path" : ", CPU path");
        ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
        EXPECT_NE(o.info.find("[ CONTACT PAIR STIFFNESS ]"), std::string::npos) << label;
        // No row sets an erosion criterion: an element that erodes has turned
        // inside out, and the run says so (the first of each part).
        const bool eroded = o.info.find("Number of eroded elements:  0") == std::string::npos;
        EXPECT_EQ(o.console.find("An element turned inside out (negative volume) and was removed") != std::string::npos,
                  eroded)
            << label << ": eroded elements and the warning on them disagree\n" << o.console;
        EXPECT_LE(std::abs(o.end), 0.01) << label << ": energy balance ends " << 100 * o.end << " % off its start";
        EXPECT_LE(o.peak, 0.02) << label << ": energy balance " << 100 * o.peak << " % off its start at its peak";
        const double allowed = (r.speed >= 100.0 ? 0.25 : 0.10) * r.thinner;
        EXPECT_LE(o.penetration, allowed) << label << ": largest penetration " << o.penetration << " m, "
                                          << 100 * o.penetration / r.thinner << " % of the thinner element";
        if (r.hertz != 0) {
          double force = 0, duration = 0;
          hertz_figures(r.hertz == 2, force, duration);
          EXPECT_NEAR(o.force, force, 0.10 * force) << label << ": peak force " << o.force << " N, Hertz " << force;
          EXPECT_NEAR(o.last - o.first, duration, 0.15 * duration)
              << label << ": contact lasted " << o.last - o.first << " s, Hertz " << duration << " s";
        }
      }
      EXPECT_NEAR(out[r.name][1].end, out[r.name][0].end, 0.01)
          << r.name << ": end balances CPU " << 100 * out[r.name][0].end << " %, GPU " << 100 * out[r.name][1].end
          << " %";
    }
  }
  fs::path root_;
};

// The last two rows: the coarse block tears the fine rubber plate at
// 100 m/s, and its points slide onto the faces the erosions lay bare; a
// point is taken there only within the allowance the thinner of its own and
// the face's element sets (with the block's element setting it, points were
// taken up to 2 mm deep with all of it as a lasting offset: 38 % of the
// 2.5 mm plate element on both paths). Each of the block's points pushes on
// a plate four times finer and loads its light nodes unevenly; the pair's
// least stiffness rises by the element ratio (below it the one-layer plate
// was torn and, struck again, let a point 30 % of its element deep).
TEST_F(ContactStiffnessTable, BlockDropsHoldTheirEnergyAndTheirPartners) {
  const Drop drops[] = {{&kSteel, 1, 1, 1, 0},     {&kSteel, 2, 2, 10, 1},    {&kSteel, 1, 2, 100, 0},
               {&kSteel, 1, 4, 10, 1},    {&kSteel, 4, 2, 100, 1},   {&kAluminium, 1, 1, 100, 1},
               {&kAluminium, 2, 1, 1, 1}, {&kAluminium, 2, 4, 1, 1}, {&kAluminium, 4, 4, 10, 0},
               {&kRubber, 1, 1, 10, 0},   {&kRubber, 1, 1, 100, 0},  {&kRubber, 2, 2, 1, 1},
               {&kRubber, 4, 1, 10, 1},   {&kRubber, 1, 4, 10, 1},   {&kRubber, 2, 2, 100, 0},
               {&kSteel, 2, 1, 100, 1},   {&kSteel, 4, 1, 100, 0},   {&kRubber, 2, 4, 10, 0},
               {&kRubber, 4, 4, 10, 1},   {&kRubber, 4, 4, 10, 0},   {&kRubber, 2, 4, 100, 1},
               {&kRubber, 1, 4, 100, 1}};
  Table out;
  run_table(drop_rows(drops), out);
}

// A block turned off square lands on its corner and edge and rolls onto its
// face. A point of the plate deep under the block's face near its edge lies
// behind the side faces too, less deep: on the GPU path it keeps the face it
// was in contact with (the search had ranked that face out of its slots and
// handed the point to a side face, and its spring's energy was lost: 2.6 %
// at 100 m/s). As the block's edge passes over plate points pressed up
// beside it, each is let go with its spring compressed: what the spring
// held is booked as the contact's damping energy (it was lost from the
// balance: 2.1 % at 100 m/s with the block turned by 5 degrees). The block
// rolling on a fine rubber plate slides its points onto the plate's faces
// wrapped round its edge: taken only within the allowance the plate's
// element sets (on the CPU path one was taken 0.31 mm deep, 15.6 % of it).
// A block's corner landing on a plate four times finer at 100 m/s is held
// by the pair's least stiffness raised by the element ratio (without it,
// one way, the corner went half the plate's element deep).
TEST_F(ContactStiffnessTable, TiltedBlocksLandOnTheirCornersAlikeOnBothPaths) {
  const Drop drops[] = {{&kSteel, 2, 1, 100, 0, 10, 20}, {&kAluminium, 2, 1, 100, 0, 10, 20}, {&kSteel, 1, 1, 10, 1, 10, 20},
               {&kRubber, 1, 1, 10, 0, 10, 20}, {&kSteel, 1, 1, 100, 0, 0, 5},   {&kRubber, 2, 4, 10, 1, 10, 20},
               {&kSteel, 2, 4, 100, 1, 10, 20}};
  Table out;
  run_table(drop_rows(drops), out);
}

TEST_F(ContactStiffnessTable, BarsTaylorBarAndBallOnAShellPlate) {
  std::vector<Row> rows = {{"bars_1_m_s", bars(1.0), 0.005, 1.0},
                           {"bars_10_m_s", bars(10.0), 0.005, 10.0},
                           {"bars_100_m_s", bars(100.0), 0.005, 100.0},
                           {"taylor_bar", taylor_bar(), 0.0019, 190.0},
                           {"ball_on_shell_plate", ball_on_shell(), 0.002, 10.0}};
  Table out;
  run_table(rows, out);
  // The bars swap their speeds (the manual: 9.87 and 0.13 m/s at 10 m/s,
  // the damping taking its share); the 100 m/s impact runs to its end, its
  // stiffer penalty for the impact pressure damping a little less.
  for (const double v : {1.0, 10.0, 100.0})
    for (int path = 0; path < 2; ++path) {
      const std::string name = "bars_" + num(v) + "_m_s";
      auto& speed = out[name][path].speed;
      const double kept = v < 100.0 ? 0.013 : 0.008;
      EXPECT_NEAR(speed[2], (1.0 - kept) * v, 0.003 * v) << name << ": bar 2 leaves at " << speed[2] << " m/s";
      EXPECT_NEAR(speed[1], kept * v, 0.003 * v) << name << ": bar 1 keeps " << speed[1] << " m/s";
    }
  // The shell plate's stiffness from its material and thickness, not the
  // fallback of 1e13 Pa/m.
  const std::string& info = out["ball_on_shell_plate"][0].info;
  const size_t at = info.find("[ AUTOMATIC CONTACT STIFFNESS ]");
  ASSERT_NE(at, std::string::npos) << info;
  std::istringstream in(info.substr(at));
  std::string line;
  double shell = 0.0;
  while (std::getline(in, line) && shell == 0.0) {
    std::istringstream l(line);
    int id = 0;
    double k = 0.0;
    if (l >> id >> k && id == 2) shell = k;
  }
  // K / (A t)^(1/3): 175 GPa over the cube root of 5 x 5 x 2 mm, times 1.01.
  EXPECT_NEAR(shell, 1.75e11 * 1.01 / std::cbrt(0.005 * 0.005 * 0.002), 0.01e14) << "shell part stiffness";
}

// A given stiffness keeps its meaning and its pair takes the step down, but
// only while the contact's parts are within reach of each other: bar 1 at
// 100 m/s, 3 mm before bar 2, with a penalty a hundred times what the
// elements' step holds. Until the bars come within reach (a tenth of the
// bar's faces and four steps' travel, 1.6 mm, at 14 us; they meet at 30 us)
// the run keeps the scale factor's share of the elements' step and dt.out
// shows no contact step; while they touch the contact's step is taken. (The
// contact step limited the run from the start before: 0.03 of the elements'
// step.)
TEST_F(ContactStiffnessTable, AGivenStiffnessTakesTheStepOnlyWhileItsPartsAreNear) {
  std::string deck = bars(100.0);
  const std::string gap = num(-0.1 - 5e-5) + ", 0.0, 0.0, " + num(-5e-5);
  const size_t at = deck.find(gap);
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, gap.size(), num(-0.103) + ", 0.0, 0.0, " + num(-0.003));
  const std::string k = "P, 1, P, 2, 0.0, 0.0,";
  const size_t kat = deck.find(k);
  ASSERT_NE(kat, std::string::npos);
  deck.replace(kat, k.size(), "P, 1, P, 2, 0.0, 3.0e15,");
  for (const bool gpu : {false, true}) {
    const fs::path dir = root_ / (gpu ? "gpu" : "cpu");
    const char* name = gpu ? "GPU path" : "CPU path";
    ASSERT_EQ(run_deck(dir, deck, gpu), 0) << name;
    const Rows dt = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
    ASSERT_FALSE(dt.empty()) << name;
    double least_apart = 1.0, least_touching = 1.0, contact_apart = 0.0;
    for (const auto& r : dt) {
      if (r[2] <= 0.0) continue;
      if (r[0] < 1e-5) {
        least_apart = std::min(least_apart, r[1] / r[2]);
        contact_apart = std::max(contact_apart, r[5]);
      } else if (r[0] > 3.2e-5 && r[0] < 6e-5) {
        least_touching = std::min(least_touching, r[1] / r[2]);
      }
    }
    EXPECT_NEAR(least_apart, 0.9, 0.005) << name << ": the step before the bars meet";
    EXPECT_EQ(contact_apart, 0.0) << name << ": a contact step before the bars meet";
    EXPECT_LT(least_touching, 0.5) << name << ": the given penalty does not take the step down";
  }
}

// A ball striking a plate obliquely. Without friction the contact pushes
// along the surfaces' normal only: the ball keeps its speed along the plate
// and leaves without spin, no faster than it came. Its pole, a node where
// four of its faces meet a few degrees off the plate, landed on the plate's
// point at the middle of a face; that point pushed along the face of the
// ball that the search found first, an eighth to a quarter of its force
// along the plate: the ball left 1 % faster along the plate (1.5 % slower
// when it landed just short of the point) and spinning at 15 to 56 rad/s.
// The pole carries that contact alone now. With friction the ball slides
// throughout at 45 degrees and mu = 0.1 and at 70 degrees and mu = 0.3:
// Coulomb's closed form, the tangential impulse mu times the normal one and
// the spin the tangential impulse gives a solid sphere, 5 P_t / (2 m R). At
// 45 degrees and mu = 0.3 it does not (a solid sphere slides throughout only
// while tan(angle) > 3.5 mu (1 + e), 2.0 here): its contact point comes to
// rest and turns back, the tangential impulse stays within Coulomb's bound
// and the spin is still the one it gives.
TEST_F(ContactStiffnessTable, ObliqueBallKeepsItsSpeedAlongThePlateWithoutFrictionAndSlidesByCoulombWithIt) {
  struct Case {
    const char* name;
    double angle, mu;
    bool slides;  // throughout the impact
  } cases[] = {{"ball_45_degrees_frictionless", 45.0, 0.0, false},
               {"ball_45_degrees_friction_0.1", 45.0, 0.1, true},
               {"ball_70_degrees_friction_0.3", 70.0, 0.3, true},
               {"ball_45_degrees_friction_0.3", 45.0, 0.3, false}};
  std::vector<Row> rows;
  for (const Case& c : cases) rows.push_back({c.name, oblique_ball(c.angle, c.mu), 0.0015, kBallSpeed});
  Table out;
  run_table(rows, out);
  for (const Case& c : cases)
    for (int path = 0; path < 2; ++path) {
      const Outcome& o = out[c.name][path];
      const std::string label = std::string(c.name) + (path == 1 ? ", GPU path" : ", CPU path");
      ASSERT_FALSE(o.first_row.empty()) << label;
      const std::vector<double>&a = o.first_row, &b = o.last_row;
      const double m = a[kPartMass], along0 = a[kPartVx], up0 = a[kPartVx + 2];
      const double along = b[kPartVx], across = b[kPartVx + 1], up = b[kPartVx + 2];
      const double spin[3] = {b[kPartSpin], b[kPartSpin + 1], b[kPartSpin + 2]};
      const double restitution = -up / up0;
      EXPECT_GT(restitution, 0.8) << label << ": the ball leaves at " << up << " m/s";
      EXPECT_LE(restitution, 1.0) << label << ": normal restitution " << restitution;
      EXPECT_LE(std::abs(across), 1e-4 * kBallSpeed) << label << ": speed across " << across << " m/s";
      if (c.mu == 0.0) {
        EXPECT_NEAR(along, along0, 0.005 * along0) << label << ": speed along the plate " << along << " m/s of "
                                                    << along0;
        // A tip speed of 6e-4 m/s; 15 rad/s before.
        EXPECT_LE(o.spin, 0.1) << label << ": the ball spins at up to " << o.spin << " rad/s";
        continue;
      }
      const double tangential = m * (along0 - along), normal = m * (up - up0);
      ASSERT_GT(tangential, 0.0) << label << ": friction took nothing along";
      if (c.slides) {
        EXPECT_NEAR(tangential, c.mu * normal, 0.02 * c.mu * normal)
            << label << ": tangential impulse " << tangential << " N s, mu times the normal one " << c.mu * normal;
      } else {
        EXPECT_LT(tangential, c.mu * normal) << label << ": Coulomb's bound";
        EXPECT_GT(3.5 * tangential / m, along0) << label << ": the contact point kept sliding forward";
      }
      const double spun = 2.5 * tangential / (m * kBallR);
      EXPECT_NEAR(spin[1], spun, 0.03 * spun) << label << ": spin about y " << spin[1] << " rad/s, "
                                              << "from the tangential impulse " << spun;
      EXPECT_LE(std::hypot(spin[0], spin[2]), 1e-3 * spun) << label << ": spin about x and z";
    }
}

// A block dropped flat on the middle of a plate whose mesh is symmetric
// about the block's middle but does not line up with the block's (9 and 15
// elements across under the block's 4, the plate's nodes on the block's
// inner node lines, its rim over the plate's faces) stays centred. The
// plate's points right under the block's rim lie on either side of the
// block's side faces by round-off, and those found beside the block were
// let go on one side only: the block spun with a tip speed of 5.0 and 2.7 %
// of its impact speed and drifted sideways. Now its spin stays below 0.1 %
// of the impact speed at its corners and it keeps no sideways speed.
TEST_F(ContactStiffnessTable, CentredBlockOnAPlateOfAnotherMeshStaysCentred) {
  std::vector<Row> rows;
  for (const int across : {9, 15}) {
    Row r;
    r.name = "steel_block_on_" + std::to_string(across) + "_across";
    r.deck = block_on_plate(kSteel, 2, across, 10.0, 0, r.thinner);
    r.speed = 10.0;
    rows.push_back(r);
  }
  Table out;
  run_table(rows, out);
  const double corner = 0.02 * std::sqrt(3.0);
  for (const Row& r : rows)
    for (int path = 0; path < 2; ++path) {
      const Outcome& o = out[r.name][path];
      const std::string label = r.name + (path == 1 ? ", GPU path" : ", CPU path");
      EXPECT_LE(o.spin * corner, 1e-3 * r.speed)
          << label << ": spin of up to " << o.spin << " rad/s, a tip speed of " << 100 * o.spin * corner / r.speed
          << " % of the impact speed";
      EXPECT_LE(o.sideways, 1e-5 * r.speed) << label << ": sideways speed of up to " << o.sideways << " m/s";
    }
}

TEST_F(ContactStiffnessTable, HertzOnARigidWallAndOnAnElasticBlock) {
  Table out;
  run_table({{"hertz_on_a_rigid_wall", hertz(false), 0.00025, 1.0, 1},
             {"hertz_on_an_elastic_block", hertz(true), 0.00025, 1.0, 2}},
            out);
}

// Generated spheres whose faces resolve the contact zone: 20 layers (faces
// of 0.78 mm round the pole) at 30 m/s, where Hertz's contact radius is
// 1.64 mm, two faces; on a held rigid wall and against an equal
// sphere. The contact gives Hertz's peak force within 10 % and its duration
// within 15 %, with the energy balance of the table, on both paths alike.
// (At 1 m/s Hertz's radius, 0.42 mm, is narrower than one face: the pole's
// node carries the impact and its mesh, not the contact, sets the force.)
TEST_F(ContactStiffnessTable, GeneratedSpheresGiveHertzWhereTheirFacesResolveTheContactZone) {
  constexpr int kLayers = 20;
  constexpr double kSpeed = 30.0;
  std::vector<std::pair<Row, bool>> work;
  for (bool two : {false, true}) {
    Row r;
    r.name = two ? "two_spheres_of_20_layers_at_30_m_s" : "sphere_of_20_layers_at_30_m_s_on_a_rigid_wall";
    r.deck = generated_hertz(kLayers, kSpeed, two);
    r.speed = kSpeed;
    for (bool gpu : {false, true}) work.emplace_back(r, gpu);
  }
  const auto out = side_by_side(work, [&](const std::pair<Row, bool>& w, size_t) {
    return run_row(root_, w.first, w.second);
  });
  double force = 0, duration = 0;
  hertz_figures(false, force, duration, kSpeed);
  for (size_t k = 0; k < work.size(); ++k) {
    const Outcome& o = out[k];
    const std::string label = work[k].first.name + (work[k].second ? ", GPU path" : ", CPU path");
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    EXPECT_LE(std::abs(o.end), 0.01) << label << ": energy balance ends " << 100 * o.end << " % off its start";
    EXPECT_LE(o.peak, 0.02) << label << ": energy balance " << 100 * o.peak << " % off its start at its peak";
    EXPECT_NEAR(o.force, force, 0.10 * force)
        << label << ": peak force " << o.force << " N, " << 100 * (o.force / force - 1) << " % off Hertz's " << force;
    EXPECT_NEAR(o.last - o.first, duration, 0.15 * duration)
        << label << ": contact lasted " << o.last - o.first << " s, " << 100 * ((o.last - o.first) / duration - 1)
        << " % off Hertz's " << duration << " s";
    if (work[k].second) {
      EXPECT_NEAR(o.force, out[k - 1].force, 0.02 * out[k - 1].force)
          << work[k].first.name << ": peak forces CPU " << out[k - 1].force << " N, GPU " << o.force << " N";
    }
  }
}

// A sphere of 32 layers (faces of 0.49 mm round the pole) at 1 m/s on a held
// rigid wall, the pair's stiffness automatic or given (`stiffness`, 0:
// automatic), to 12 us: the pole's face comes flat on the wall at 8.9 and
// 10.7 us while the pole's corner pushes. Letting go of its spring there,
// the corner took 2.2 % of the impact's energy out of the balance unbooked
// by 12 us (6.2 % over the whole impact, seven flat spells); handed over as
// a falling reach is, the balance holds.
std::string flat_pole_deck(double stiffness) {
  std::string c = contact(0);
  if (stiffness > 0.0) c.replace(c.find("0.0, 0.0, 0.0, 0.0\n") + 5, 3, num(stiffness));  // line 2, field 6
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.2e-05\n*OUTPUT\n1.0, 2.0e-07, 1.0, 0\n" + generated_quarter_sphere(1, 32, false) +
         "*COMPONENT_BOX\n\"wall\"\n2, 2, 3, 3, 1, 0\n0.0, 0.0, -0.001, 0.006, 0.006, 0.0\n"
         "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n*PART\n\"ball 1\"\n1, 1\n"
         "*PART\n\"wall\"\n2, 2\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n" + c + "*END\n";
}

// A block of `block` (40 mm cube of 10 mm hexahedra) dropped at v on a
// held rigid floor of 10 mm elements, v x 1 us above it (1 um at least).
std::string block_on_rigid_floor(const Material& block, double v) {
  const double gap = std::max(v * 1e-6, 1e-6);
  const bool soft = block.E < 1e9;
  const double end = soft ? (v < 5.0 ? 2e-3 : v < 50.0 ? 1.2e-3 : 8e-4) : 1e-4;
  const double out = soft ? 2e-6 : v >= 100.0 ? 1e-7 : 2e-7;
  return "*UNIT_SYSTEM\nSI\n*TIME\n" + num(end) + "\n*OUTPUT\n1.0, " + num(out) + ", 0, 0\n" +
         "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " + num(gap) + ", 0.02, 0.02, " +
         num(gap + 0.04) + "\n"
         "*COMPONENT_BOX\n\"floor\"\n2, 2, 6, 6, 1, 0\n-0.03, -0.03, -0.01, 0.03, 0.03, 0.0\n"
         "*MAT_ELASTIC\n1, " + num(block.rho) + ", " + num(block.E) + ", " + num(block.nu) +
         "\n*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n*PART\n\"floor\"\n2, 2\n"
         "*BC_MOTION\n\"floor\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " + num(-v) +
         "\n0.0, 0.0, 0.0\n" + contact(0) + "*END\n";
}

// The momentum of parts 1 and 2 along component `along` of part.out's
// velocities at their last rows, against part 1's mass at `speed`, within
// half a per cent.
void expect_momentum(const Rows& parts, size_t along, double speed, const std::string& name) {
  std::map<int, std::vector<double>> last;
  for (const auto& r : parts) last[static_cast<int>(r[kPartId])] = r;
  ASSERT_EQ(last.count(1) + last.count(2), 2u) << name;
  const double p = last[1][kPartMass] * last[1][along] + last[2][kPartMass] * last[2][along];
  const double p0 = speed * last[1][kPartMass];
  EXPECT_NEAR(p, p0, 0.005 * std::abs(p0)) << name << ": momentum " << p << " N s of " << p0;
}

}  // namespace

// The pole's corner of a fine sphere pushing as its face comes flat on a
// rigid wall hands its push over and keeps what its spring held: the energy
// balance stays within 1 % of its start at the end and 2 % at its peak on
// both paths, with the automatic stiffness and with a given one (twice the
// automatic, the pole pushing for its side alone), and the run does not say
// that its balance fell.
TEST_F(ContactStiffnessTable, APolesCornerPushingAsItsFaceComesFlatKeepsWhatItsSpringHeld) {
  std::vector<std::pair<Row, bool>> work;
  for (const double k : {0.0, 1.036e15}) {
    Row r;
    r.name = k > 0.0 ? "sphere_of_32_layers_given_stiffness" : "sphere_of_32_layers_automatic_stiffness";
    r.deck = flat_pole_deck(k);
    r.speed = 1.0;
    for (bool gpu : {false, true}) work.emplace_back(r, gpu);
  }
  const auto out = side_by_side(work, [&](const std::pair<Row, bool>& w, size_t) {
    return run_row(root_, w.first, w.second);
  });
  for (size_t k = 0; k < work.size(); ++k) {
    const Outcome& o = out[k];
    const std::string label = work[k].first.name + (work[k].second ? ", GPU path" : ", CPU path");
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    EXPECT_GT(o.force, 0.0) << label << ": no contact force";
    EXPECT_LE(std::abs(o.end), 0.01) << label << ": energy balance ends " << 100 * o.end << " % off its start";
    EXPECT_LE(o.peak, 0.02) << label << ": energy balance " << 100 * o.peak << " % off its start at its peak";
    EXPECT_EQ(o.console.find("energy balance has fallen"), std::string::npos) << label << "\n" << o.console;
    if (work[k].second) {
      EXPECT_NEAR(o.end, out[k - 1].end, 0.002)
          << work[k].first.name << ": end balances CPU " << 100 * out[k - 1].end << " %, GPU " << 100 * o.end << " %";
    }
  }
}

// A block at 100 m/s sinks a third of the way into a rubber-like plate of
// four layers; its bottom corners hand their push over to the face's points
// as the rubber closes round them, and the points let go first as the block
// lifts off. With the default damping and with the contact's damping all
// but off (nothing then hides energy the contact makes) the balance holds.
TEST_F(ContactStiffnessTable, BlockSunkInASoftPlateLiftsOffWithoutMakingEnergy) {
  Row damped;
  damped.name = "rubber_4_layers_1_to_1_100_m_s_one_way";
  damped.deck = block_drop(kRubber, 4, 1, 100.0, 1, damped.thinner);
  damped.speed = 100.0;
  Row undamped = damped;
  undamped.name += "_undamped";
  const std::string line = "\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n";
  const size_t at = undamped.deck.find(line);
  ASSERT_NE(at, std::string::npos);
  undamped.deck.replace(at, line.size(), "\n0, 1e-6, 0, 0, 0.0, 0.0, 0.0\n");
  Table out;
  run_table({damped, undamped}, out);
}

// The contact step runs on its own thread beside the element work, which
// erodes elements of the plate under the block as they turn inside out; the
// step must read the surfaces as they stood when it was queued. Run once
// beside the element work and once after it on the main thread, each path
// gives the same files to the last bit (the GPU path gave another contact
// history from the first erosion under the block on when the step read the
// changed-surfaces word raised meanwhile).
TEST_F(ContactStiffnessTable, ErodingPlateGivesTheSameFilesWhereverTheContactStepRuns) {
  const Drop drop[] = {{&kRubber, 2, 4, 100, 0, 10, 20}};
  Row row = drop_rows(drop).front();
  const std::string time = "*TIME\n";
  const size_t at = row.deck.find(time) + time.size();
  row.deck.replace(at, row.deck.find('\n', at) - at, "1e-4");
  struct Files {
    int status = -1;
    std::string contact, energy, parts, eroded;
  };
  auto run = [&](bool gpu, bool inline_step) {
    const fs::path dir = root_ / (std::string(gpu ? "gpu" : "cpu") + (inline_step ? "_inline" : "_thread"));
    Files f;
    f.status = run_deck(dir, row.deck, gpu, inline_step ? "KORVANE_CONTACT_INLINE=1 " : "");
    const auto text = [&](const char* name) { return read_file_text((dir / "out" / name).string()); };
    f.contact = text("contact.out");
    f.energy = text("energy.out");
    f.parts = text("part.out");
    f.eroded = text("eroded_elements.info");
    return f;
  };
  std::vector<std::future<Files>> runs;
  for (bool gpu : {false, true})
    for (bool inline_step : {false, true}) runs.push_back(std::async(std::launch::async, run, gpu, inline_step));
  for (int path = 0; path < 2; ++path) {
    const Files thread = runs[2 * path].get(), inline_step = runs[2 * path + 1].get();
    const char* name = path == 1 ? "GPU path" : "CPU path";
    ASSERT_EQ(thread.status, 0) << name;
    ASSERT_EQ(inline_step.status, 0) << name;
    EXPECT_NE(thread.eroded.find("     5\n"), std::string::npos) << name << ": no element eroded under the block";
    EXPECT_EQ(thread.eroded, inline_step.eroded) << name;
    EXPECT_TRUE(thread.contact == inline_step.contact) << name << ": contact.out differs";
    EXPECT_TRUE(thread.energy == inline_step.energy) << name << ": energy.out differs";
    EXPECT_TRUE(thread.parts == inline_step.parts) << name << ": part.out differs";
  }
}

// Steel and rubber-like blocks on a held rigid floor, flat and corner first
// (turned by 10 and 20 degrees): the rows the table's marks hold. (The steel
// corner at 50 m/s goes 18 % of its element deep, the rubber corner at 1
// m/s 9.8 %, at 10 m/s 28 %.)
TEST_F(ContactStiffnessTable, BlocksOnARigidFloorFlatAndCornerFirst) {
  struct FloorDrop {
    const Material* block;
    double v, ax, ay;
  };
  const FloorDrop drops[] = {{&kSteel, 1, 0, 0},   {&kSteel, 10, 0, 0},       {&kSteel, 50, 0, 0},
                             {&kSteel, 100, 0, 0}, {&kSteel, 1, 10, 20},      {&kSteel, 10, 10, 20},
                             {&kSteel, 100, 10, 20}, {&kRubber, 1, 0, 0},     {&kRubber, 10, 0, 0}};
  std::vector<Row> rows;
  for (const FloorDrop& d : drops) {
    Row r;
    r.name = std::string(d.block->name) + "_block_on_a_rigid_floor_" + num(d.v) + "_m_s" +
             (d.ax != 0.0 ? "_corner_first" : "");
    r.deck = turned_block(block_on_rigid_floor(*d.block, d.v), d.v, d.ax, d.ay);
    r.thinner = 0.01;
    r.speed = d.v;
    rows.push_back(r);
  }
  Table out;
  run_table(rows, out);
}

// A rubber-like block (E = 10 MPa) dropped flat on a held rigid floor at 50
// and 100 m/s: its own step lets its bottom travel half an element a step.
// The pair's least stiffness for the impact pressure is capped by the
// stiffer side's own value, the rigid floor's included (capped by the
// rubber's own value, the penalty let the block 39 and 56 % of its element
// into the floor, and at 100 m/s the CPU path ended with the balance at
// -221 % and the GPU path stopped). The block is held within a tenth and a
// quarter of its element, bounces off no faster than it came, and makes no
// more energy than its landing shows (the balance ends no more than 0.25 %
// above its start; it stands 0.39 % up as the block lands at 50 m/s, and
// the springs the floor's points hold as the block lifts off give up what
// they hold as damping energy: dropped unbooked, they took 0.36 % off and
// the balance ended 0.03 % up); the balance holds within 1 % at the end and
// 2 % at its peak, alike on both paths. (At
// 100 m/s the rubber is crushed by half its height at the impact: with its
// stress work taken on the points' volumes at the end of each step the
// balance lost 4.1 % at the end, 4.4 % at its peak, and that shortfall kept
// the balance at 50 m/s below its start.)
TEST_F(ContactStiffnessTable, SoftBlockOnARigidFloorIsHeldByItsImpactPressure) {
  for (const double v : {50.0, 100.0}) {
    const Row row{"rubber_block_on_a_rigid_floor_" + num(v) + "_m_s", block_on_rigid_floor(kRubber, v), 0.01, v};
    std::array<Outcome, 2> o;
    for (int path = 0; path < 2; ++path) o[path] = run_row(root_, row, path == 1);
    for (int path = 0; path < 2; ++path) {
      const std::string label = row.name + (path == 1 ? ", GPU path" : ", CPU path");
      ASSERT_EQ(o[path].status, 0) << label << "\n" << o[path].console;
      const double allowed = (v >= 100.0 ? 0.25 : 0.10) * row.thinner;
      EXPECT_LE(o[path].penetration, allowed) << label << ": largest penetration " << o[path].penetration << " m, "
                                              << 100 * o[path].penetration / row.thinner << " % of the block's element";
      EXPECT_LE(o[path].peak, 0.02) << label << ": energy balance " << 100 * o[path].peak
                                    << " % off its start at its peak";
      EXPECT_LE(o[path].end, 0.0025) << label << ": the balance ends " << 100 * o[path].end << " % above its start";
      EXPECT_GE(o[path].end, -0.01) << label << ": the balance ends " << 100 * o[path].end << " % below its start";
      ASSERT_FALSE(o[path].last_row.empty()) << label;
      const double up = o[path].last_row[kPartVx + 2];
      EXPECT_GT(up, 0.3 * v) << label << ": the block leaves the floor at " << up << " m/s";
      EXPECT_LE(up, v) << label << ": the block leaves the floor at " << up << " m/s, faster than it came";
    }
    EXPECT_NEAR(o[1].end, o[0].end, 0.01) << row.name << ": end balances CPU " << 100 * o[0].end << " %, GPU "
                                          << 100 * o[1].end << " %";
  }
}

// A pair held for its impact pressure takes the step down only while its
// parts are within reach of each other, as every pair does: the steel block
// at 100 m/s on a free steel plate of equal elements (the elements' step
// holds a third of the pressure's stiffness) hands its momentum to the plate
// within about 25 us; the plate then leaves the block at some 80 m/s, and
// once their faces are further apart than the reach (a twentieth of their
// faces and four steps' travel) the run is back at the scale factor's share
// of the elements' step and dt.out shows no contact step. (The contact step
// held the run at 0.45 of the elements' step to the end before.) The impact
// itself is unchanged: its step is taken while they touch, the energy
// balance and the momentum hold.
TEST_F(ContactStiffnessTable, AnImpactHeldForItsPressureGivesTheStepBackOnceItsPartsPart) {
  double thinner = 0.0;
  const std::string deck = block_on_plate(kSteel, 2, 6, 100.0, 0, thinner);
  for (const bool gpu : {false, true}) {
    const fs::path dir = root_ / (gpu ? "gpu" : "cpu");
    const char* name = gpu ? "GPU path" : "CPU path";
    ASSERT_EQ(run_deck(dir, deck, gpu), 0) << name;
    const Rows dt = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
    const Rows contact = text_series_rows(read_file_text((dir / "out" / "contact.out").string()));
    const Rows energy = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
    const Rows parts = text_series_rows(read_file_text((dir / "out" / "part.out").string()));
    ASSERT_FALSE(dt.empty() || contact.empty() || energy.empty() || parts.empty()) << name;
    double parted = 0.0;
    for (const auto& r : contact)
      if (std::hypot(r[kContactFx], r[kContactFx + 1], r[kContactFx + 2]) > 0.0) parted = r[0];
    ASSERT_GT(parted, 1e-5) << name << ": the block never pushed on the plate";
    EXPECT_LT(parted, 4e-5) << name << ": the block still pushes at " << parted << " s";
    double least_touching = 1.0, least_apart = 1.0, contact_apart = 0.0;
    // The last row's step is cut to the end time.
    for (size_t i = 0; i + 1 < dt.size(); ++i) {
      const std::vector<double>& r = dt[i];
      if (r[2] <= 0.0) continue;
      if (r[0] < 1e-5) least_touching = std::min(least_touching, r[1] / r[2]);
      if (r[0] > 7e-5) {
        least_apart = std::min(least_apart, r[1] / r[2]);
        contact_apart = std::max(contact_apart, r[5]);
      }
    }
    EXPECT_LT(least_touching, 0.6) << name << ": the impact's step is not taken while they touch";
    EXPECT_NEAR(least_apart, 0.9, 0.01) << name << ": the step once the plate has left the block";
    EXPECT_EQ(contact_apart, 0.0) << name << ": a contact step once the plate has left the block";
    const double e0 = energy.front().back();
    for (const auto& r : energy)
      EXPECT_LE(std::abs(r.back() - e0), 0.02 * e0) << name << ": energy balance " << 100 * (r.back() - e0) / e0
                                                    << " % off its start at " << r[0] << " s";
    expect_momentum(parts, kPartVx + 2, -100.0, name);
  }
}

// A part that yields carries no more impact pressure than a few times its
// flow stress and the ram pressure of the impact; the elastic figure (for
// copper at 190 m/s 8 GPa, some forty times the copper's) took the step
// down to half of its elements' for the whole run. The copper Taylor bar
// (Johnson-Cook) on its held rigid wall now takes the stiffness its
// elements' step holds: the run keeps at least 0.8 of the elements' step
// (it kept 0.46), holds its energy and its wall, and ends as long as with a
// penalty four times stiffer than the pressure's was (whose step is a
// quarter of the elements'). The same bar of an elastic copper carries the
// elastic pressure and keeps the pair held for it; the yielding bar given an
// erosion limit takes the yielding bar's stiffness and step (what a point's
// penalty holds against a face whose element erodes is booked, not lost).
TEST_F(ContactStiffnessTable, AYieldingBarOnARigidWallTakesTheStepItsElementsHold) {
  const std::string jc = "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n";
  const std::string elastic = "*MAT_ELASTIC\n1, 8960, 117e9, 0.355\n";
  const std::string eroding = "*EROSION_CRITERION\n\"bar\"\n1\nP, 1, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0\n";
  const std::string automatic = "P, 1, P, 2, 0.0, 0.0,", given = "P, 1, P, 2, 0.0, 1.1e15,";
  // Every node of the model (the bar's and the wall's) into node.out.
  const std::string nodes = "*SET_NODE\n1\n1..345\n*OUTPUT_NODE\nNS, 1, 0\n*END\n";
  auto with = [&](const std::string& material, bool stiff) {
    std::string deck = taylor_bar();
    if (material != jc) deck.replace(deck.find(jc), jc.size(), material);
    if (stiff) deck.replace(deck.find(automatic), automatic.size(), given);
    deck.replace(deck.find("*END\n"), 5, nodes);
    return deck;
  };
  struct Run {
    std::string name, deck;
    bool gpu;
    const char* source;  // where the pair's stiffness comes from
    double least, most;  // the run's step over the elements', time-averaged over the first 10 us
  };
  const std::vector<Run> runs = {
      {"yielding bar", with(jc, false), false, "automatic: time step", 0.6, 0.91},
      {"yielding bar", with(jc, false), true, "automatic: time step", 0.6, 0.91},
      {"elastic bar", with(elastic, false), false, "automatic: impact pressure", 0.2, 0.4},
      {"elastic bar", with(elastic, false), true, "automatic: impact pressure", 0.2, 0.4},
      {"eroding bar", with(jc + eroding, false), false, "automatic: time step", 0.6, 0.91},
      {"eroding bar", with(jc + eroding, false), true, "automatic: time step", 0.6, 0.91},
      {"yielding bar under a stiff given penalty", with(jc, true), false, "given", 0.05, 0.25}};
  struct Result {
    int status = -1;
    std::string info, console;
    double early = 0.0, ratio = 0.0, length = 0.0, penetration = 0.0, end = 1.0, peak = 1.0;
  };
  auto run = [&](const Run& r, size_t k) {
    const fs::path dir = root_ / ("run_" + std::to_string(k));
    Result o;
    o.status = run_deck(dir, r.deck, r.gpu);
    o.console = read_file_text((dir / "console.txt").string());
    o.info = read_file_text((dir / "out" / "korvane.info").string());
    const Rows dt = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
    // The run's step over the elements', time-averaged over the first 10 us
    // (both bars on the wall; the elastic one leaves it at about 14 us) and
    // over the whole run.
    for (const double until : {1e-5, 1.0}) {
      double sum = 0.0, span = 0.0;
      for (size_t i = 0; i + 1 < dt.size() && dt[i + 1][0] <= until; ++i)
        if (dt[i][2] > 0.0) {
          sum += (dt[i + 1][0] - dt[i][0]) * dt[i][1] / dt[i][2];
          span += dt[i + 1][0] - dt[i][0];
        }
      (until < 1.0 ? o.early : o.ratio) = span > 0.0 ? sum / span : 0.0;
    }
    for (const auto& c : text_series_rows(read_file_text((dir / "out" / "contact.out").string())))
      o.penetration = std::max(o.penetration, c[kContactPenetration]);
    const Rows energy = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
    if (!energy.empty() && energy.front().back() != 0.0) {
      const double e0 = energy.front().back();
      o.end = std::abs(energy.back().back() - e0) / e0;
      o.peak = 0.0;
      for (const auto& e : energy) o.peak = std::max(o.peak, std::abs(e.back() - e0) / e0);
    }
    // The bar's length: its nodes are those above the wall at the start.
    const Rows node = text_series_rows(read_file_text((dir / "out" / "node.out").string()));
    std::map<int, double> start, last;
    for (const auto& n : node) {
      const int id = static_cast<int>(n[1]);
      if (n[0] == node.front()[0]) start[id] = n[4];
      last[id] = n[4];
    }
    double lo = 1e30, hi = -1e30;
    for (const auto& [id, z] : start)
      if (z > 0.0) lo = std::min(lo, last[id]), hi = std::max(hi, last[id]);
    o.length = hi - lo;
    fs::remove_all(dir);
    return o;
  };
  const std::vector<Result> out = side_by_side(runs, run);
  const double element = 0.02541 / 12.0;
  const Result& stiff = out.back();
  ASSERT_EQ(stiff.status, 0) << stiff.console;
  ASSERT_GT(stiff.length, 0.5 * 0.0254) << "the bar's length under the stiff penalty";
  ASSERT_LT(stiff.length, 0.9 * 0.0254) << "the bar's length under the stiff penalty: it did not mushroom";
  for (size_t k = 0; k < runs.size(); ++k) {
    const Run& r = runs[k];
    const Result& o = out[k];
    const std::string label = r.name + (r.gpu ? ", GPU path" : ", CPU path");
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    const size_t at = o.info.find("[ CONTACT PAIR STIFFNESS ]");
    ASSERT_NE(at, std::string::npos) << label;
    const std::string pair = o.info.substr(at, o.info.find("\n\n", o.info.find("Taken from", at)) - at);
    EXPECT_NE(pair.find(r.source), std::string::npos) << label << ": the pair's stiffness is not from \"" << r.source
                                                      << "\"\n" << pair;
    EXPECT_GE(o.early, r.least) << label << ": the run's step is " << o.early << " of the elements' over 10 us";
    EXPECT_LE(o.early, r.most) << label << ": the run's step is " << o.early << " of the elements' over 10 us";
    EXPECT_LE(o.end, 0.01) << label << ": energy balance ends " << 100 * o.end << " % off its start";
    EXPECT_LE(o.peak, 0.02) << label << ": energy balance " << 100 * o.peak << " % off its start at its peak";
    EXPECT_LE(o.penetration, 0.1 * element)
        << label << ": largest penetration " << 100 * o.penetration / element << " % of the bar's element";
    if (r.name == "yielding bar" || r.name == "eroding bar") {
      EXPECT_GE(o.ratio, 0.75) << label << ": the run's step is " << o.ratio << " of the elements' over the run";
      EXPECT_NEAR(o.length, stiff.length, 0.01 * stiff.length)
          << label << ": the bar ends " << 1e3 * o.length << " mm long, under the stiff penalty " << 1e3 * stiff.length
          << " mm";
    }
  }
}

// A steel projectile (8 mm across, 8 mm long, elastic) at 400 m/s on a 4 mm
// plate of 1 mm elements (quarter model, to 10 us) of the material given
// (its cards), eroding at a plastic strain of 0.5 when asked, under the
// stiffness given (0.0: the automatic one).
std::string projectile_on_plate(const std::string& plate, bool erodes, const std::string& stiffness) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*OUTPUT\n1.0, 5.0e-7, 0, 0\n"
         "*COMPONENT_CYLINDER\n\"projectile\"\n1, 1, 8, 4, 0, 2\n0.0, 0.0, 1.0e-4, 0.0, 0.0, 0.0081, 0.004, 0.0\n"
         "*COMPONENT_BOX\n\"plate\"\n2, 2, 12, 12, 4, 0\n0.0, 0.0, -0.004, 0.012, 0.012, 0.0\n"
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n" +
         plate + "*PART\n\"projectile\"\n1, 1\n*PART\n\"plate\"\n2, 2\n" +
         std::string(erodes ? "*EROSION_CRITERION\n\"plate\"\n1\nP, 2, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0\n" : "") +
         "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -400.0\n0.0, 0.0, 0.0\n"
         "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, " +
         stiffness + ", 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
}
const char* const kJohnsonCookPlate =
    "*MAT_JC\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n";

// The energy balance of energy.out: where it ends and how far it falls from
// its highest row, over the first row's energy.
void balance_figures(const Rows& energy, double& end, double& fall, double& peak) {
  end = fall = peak = 1.0;
  if (energy.empty() || energy.front().back() == 0.0) return;
  const double e0 = energy.front().back();
  double high = e0;
  end = (energy.back().back() - e0) / e0;
  fall = peak = 0.0;
  for (const auto& e : energy) {
    peak = std::max(peak, std::abs(e.back() - e0) / e0);
    high = std::max(high, e.back());
    fall = std::max(fall, (high - e.back()) / e0);
  }
}

// The projectile on a Johnson-Cook plate that erodes at a plastic strain of
// 0.5 (the nose's first layers erode from 3.4 us).
// The eroding plate yields as one that does not erode, and the pair takes
// the same stiffness: the one the elements' step holds (a yielding side
// takes no floor from the impact pressure), so that the run keeps at least
// 0.8 of the elements' step (a floor from the flow stress kept 0.35, the
// elastic figure 0.23), the projectile within half the plate's element.
// What a point's penalty holds against a face whose element
// erodes leaves the model with the element and is booked as the contact's
// damping energy: the energy balance does not fall as the struck faces
// erode, under the automatic stiffness nor under a soft one given by hand
// (whose springs hold more; dropped, the balance fell from its highest row
// by 1.1 % of the impact's energy on the CPU path and 1.9 % on the GPU
// path, and by 0.46 % under the elastic figure on the GPU path).
TEST_F(ContactStiffnessTable, AProjectileThroughAnErodingPlateTakesItsYieldingStiffnessAndKeepsItsEnergy) {
  auto perforation = [](bool erodes, const std::string& stiffness) {
    return projectile_on_plate(kJohnsonCookPlate, erodes, stiffness);
  };
  struct Run {
    std::string name, deck;
    bool gpu;
  };
  const std::vector<Run> runs = {{"eroding plate", perforation(true, "0.0"), false},
                                 {"eroding plate", perforation(true, "0.0"), true},
                                 {"eroding plate under a given soft penalty", perforation(true, "3.8e13"), false},
                                 {"eroding plate under a given soft penalty", perforation(true, "3.8e13"), true},
                                 {"plate that does not erode", perforation(false, "0.0"), false}};
  struct Result {
    int status = -1;
    std::string console, pair;
    double ratio = 0.0, speed = 0.0, penetration = 0.0, end = 1.0, peak = 1.0, fall = 1.0;
    size_t eroded = 0;
  };
  auto run = [&](const Run& r, size_t k) {
    const fs::path dir = root_ / ("run_" + std::to_string(k));
    Result o;
    o.status = run_deck(dir, r.deck, r.gpu);
    o.console = read_file_text((dir / "console.txt").string());
    // The pair table's row: stiffness, step and where they come from.
    const std::string info = read_file_text((dir / "out" / "korvane.info").string());
    if (const size_t at = info.find("Taken from", info.find("[ CONTACT PAIR STIFFNESS ]")); at != std::string::npos) {
      const size_t row = info.find('\n', at) + 1;
      o.pair = info.substr(row, info.find('\n', row) - row);
    }
    const Rows dt = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
    double sum = 0.0, span = 0.0;
    for (size_t i = 0; i + 1 < dt.size(); ++i)
      if (dt[i][2] > 0.0) {
        sum += (dt[i + 1][0] - dt[i][0]) * dt[i][1] / dt[i][2];
        span += dt[i + 1][0] - dt[i][0];
      }
    o.ratio = span > 0.0 ? sum / span : 0.0;
    for (const auto& c : text_series_rows(read_file_text((dir / "out" / "contact.out").string())))
      o.penetration = std::max(o.penetration, c[kContactPenetration]);
    balance_figures(text_series_rows(read_file_text((dir / "out" / "energy.out").string())), o.end, o.fall, o.peak);
    o.end = std::abs(o.end);
    for (const auto& p : text_series_rows(read_file_text((dir / "out" / "part.out").string())))
      if (static_cast<int>(p[kPartId]) == 1) o.speed = -p[kPartVx + 2];
    o.eroded = text_series_rows(read_file_text((dir / "out" / "eroded_elements.info").string())).size();
    fs::remove_all(dir);
    return o;
  };
  const std::vector<Result> out = side_by_side(runs, run);
  const Result& kept = out.back();
  ASSERT_EQ(kept.status, 0) << kept.console;
  for (size_t k = 0; k < runs.size(); ++k) {
    const Run& r = runs[k];
    const Result& o = out[k];
    const std::string label = r.name + (r.gpu ? ", GPU path" : ", CPU path");
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    // The balance never falls from its highest row by more than 0.2 % of
    // the impact's energy (it rises by up to 1 % as the soft penalty loads).
    EXPECT_LE(o.fall, 0.002) << label << ": energy balance falls " << 100 * o.fall << " % of the start's energy";
    if (r.name != "eroding plate") continue;
    EXPECT_GT(o.eroded, 4u) << label << ": " << o.eroded << " elements eroded";
    EXPECT_NE(o.pair.find("automatic: time step"), std::string::npos) << label << "\n" << o.pair;
    EXPECT_EQ(o.pair, kept.pair) << label << ": the eroding plate's pair is not the plate's that does not erode";
    EXPECT_GE(o.ratio, 0.8) << label << ": the run's step is " << o.ratio << " of the elements' over the run";
    EXPECT_LE(o.end, 0.01) << label << ": energy balance ends " << 100 * o.end << " % off its start";
    EXPECT_LE(o.peak, 0.02) << label << ": energy balance " << 100 * o.peak << " % off its start at its peak";
    EXPECT_LE(o.penetration, 0.5e-3) << label << ": largest penetration " << 100 * o.penetration / 1e-3
                                      << " % of the plate's element";
  }
  EXPECT_NEAR(out[1].speed, out[0].speed, 0.03 * out[0].speed)
      << "the projectile's speed at the end: GPU path " << out[1].speed << " m/s, CPU path " << out[0].speed;
}

// The projectile on a plate that does not erode, under a soft penalty given
// by hand (3.75e13 and half of it; its springs hold deep) on a Johnson-Cook
// plate, and on an elastic plate of the same steel as a control. A spring
// held from step to step keeps the stiffness it was caught with, and one the
// search drops still compressed gives its energy up as the contact's damping
// energy, so that the contact books the work its forces do: the balance ends
// within 0.5 % of its start and never falls from its highest row by more
// than 0.2 %. With the stiffness re-read every step over the faces' areas of
// now, the denting plate's stretched faces stiffened the held springs, which
// let go compressed: the yielding plate's balance ended 1.1 % up on both
// paths, the elastic plate's 0.7 % down (its faces shrink back as the
// springs unload).
TEST_F(ContactStiffnessTable, SoftSpringsOnADentingPlateBookTheWorkOfTheirForces) {
  struct Run {
    std::string name, deck;
    bool gpu;
  };
  const char* const elastic = "*MAT_ELASTIC\n2, 7850.0, 2.05e11, 0.29\n";
  std::vector<Run> runs;
  for (bool gpu : {false, true}) {
    runs.push_back({"yielding plate, 3.75e13", projectile_on_plate(kJohnsonCookPlate, false, "3.75e13"), gpu});
    runs.push_back({"yielding plate, 1.875e13", projectile_on_plate(kJohnsonCookPlate, false, "1.875e13"), gpu});
    runs.push_back({"elastic plate, 3.75e13", projectile_on_plate(elastic, false, "3.75e13"), gpu});
  }
  struct Result {
    int status = -1;
    std::string console;
    double end = 1.0, fall = 1.0, peak = 1.0;
  };
  auto run = [&](const Run& r, size_t k) {
    const fs::path dir = root_ / ("run_" + std::to_string(k));
    Result o;
    o.status = run_deck(dir, r.deck, r.gpu);
    o.console = read_file_text((dir / "console.txt").string());
    balance_figures(text_series_rows(read_file_text((dir / "out" / "energy.out").string())), o.end, o.fall, o.peak);
    fs::remove_all(dir);
    return o;
  };
  const std::vector<Result> out = side_by_side(runs, run);
  for (size_t k = 0; k < runs.size(); ++k) {
    const std::string label = runs[k].name + (runs[k].gpu ? ", GPU path" : ", CPU path");
    const Result& o = out[k];
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    EXPECT_LE(std::abs(o.end), 0.005) << label << ": energy balance ends " << 100 * o.end << " % off its start";
    EXPECT_LE(o.fall, 0.002) << label << ": energy balance falls " << 100 * o.fall
                             << " % of the start's energy from its highest row";
  }
}

// A pair whose stiffness the elements' step sets (the everyday 1 m/s block
// on a steel plate of equal elements; a split bar's striker, 100 mm, at
// 10 m/s on its incident bar, 500 mm, of equal elements) is held at omega
// dt / 2 of 0.30 while its parts are near, the stiffness aiming at 0.33:
// the run takes 0.9 x 0.30 / 0.33 of the elements' step. (Held at 0.25,
// such runs took 0.68-0.71 of it to their end.) The energy balance holds,
// the block hands the plate its momentum, and the striker sends rho c v / 2
// down the incident bar.
TEST_F(ContactStiffnessTable, AStepHeldPairTakesFourFifthsOfTheElementsStep) {
  double thinner = 0.0;
  const std::string block = block_on_plate(kSteel, 2, 6, 1.0, 0, thinner);
  const std::string bar =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.2e-4\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n"
      "*COMPONENT_BOX\n\"striker\"\n1, 1, 20, 1, 1, 0\n-0.10005, 0.0, 0.0, -5.0e-5, 0.01, 0.01\n"
      "*COMPONENT_BOX\n\"incident bar\"\n2, 2, 100, 1, 1, 0\n0.0, 0.0, 0.0, 0.5, 0.01, 0.01\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n*OUTPUT_ELEMENT\nE, 71\n"
      "*INITIAL_VELOCITY\nP, 1, 10.0, 0.0, 0.0\n0.0, 0.0, 0.0\n" +
      contact(0) + "*END\n";
  for (const bool is_bar : {false, true})
    for (const bool gpu : {false, true}) {
      const fs::path dir = root_ / ((is_bar ? "bar_" : "block_") + std::string(gpu ? "gpu" : "cpu"));
      const std::string name = std::string(is_bar ? "split bar" : "block at 1 m/s") + (gpu ? ", GPU path" : ", CPU path");
      ASSERT_EQ(run_deck(dir, is_bar ? bar : block, gpu), 0) << name;
      const Rows dt = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
      const Rows energy = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
      const Rows parts = text_series_rows(read_file_text((dir / "out" / "part.out").string()));
      ASSERT_FALSE(dt.size() < 3 || energy.empty() || parts.empty()) << name;
      // Time-weighted over the rows; the last row's step is cut to the end.
      double weighted = 0.0, span = 0.0, contact_step = 0.0;
      for (size_t i = 0; i + 1 < dt.size(); ++i) {
        if (dt[i][2] <= 0.0) continue;
        weighted += (dt[i + 1][0] - dt[i][0]) * dt[i][1] / dt[i][2];
        span += dt[i + 1][0] - dt[i][0];
        contact_step = std::max(contact_step, dt[i][5]);
      }
      ASSERT_GT(span, 0.0) << name;
      EXPECT_GT(contact_step, 0.0) << name << ": the contact step never counted";
      EXPECT_GE(weighted / span, 0.8) << name << ": the run took " << weighted / span << " of the elements' step";
      const double e0 = energy.front().back();
      EXPECT_LE(std::abs(energy.back().back() - e0), 0.01 * e0)
          << name << ": energy balance ends " << 100 * (energy.back().back() - e0) / e0 << " % off its start";
      for (const auto& r : energy)
        EXPECT_LE(std::abs(r.back() - e0), 0.02 * e0)
            << name << ": energy balance " << 100 * (r.back() - e0) / e0 << " % off its start at " << r[0] << " s";
      expect_momentum(parts, is_bar ? kPartVx : kPartVx + 2, is_bar ? 10.0 : -1.0, name);
      if (is_bar) {
        const Rows el = text_series_rows(read_file_text((dir / "out" / "element.out").string()));
        ASSERT_FALSE(el.empty()) << name;
        double peak = 0.0;
        for (const auto& r : el) peak = std::max(peak, std::abs(r[3]));
        std::vector<double> plateau;
        for (const auto& r : el)
          if (std::abs(r[3]) > 0.8 * peak) plateau.push_back(std::abs(r[3]));
        std::sort(plateau.begin(), plateau.end());
        const double stress = plateau[plateau.size() / 2], half = 7800.0 * std::sqrt(210.0e9 / 7800.0) * 10.0 / 2.0;
        EXPECT_NEAR(stress / half, 1.0, 0.03) << name << ": incident stress " << stress / half << " of rho c v / 2";
      }
    }
}

// The steel block of 10 mm hexahedra at v on the middle of a free steel
// shell plate of 60 x 60 mm, 6 x 6 shells t thick, its bottom 0.1 mm off the
// plate's surface (t / 2 above its mid-surface).
namespace {
std::string block_on_shell_plate(double v, double t) {
  const int n = 6;
  const double half = 0.03, z = t / 2 + 1e-4;
  std::ostringstream o;
  o.precision(12);
  o << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n";
  shell_plate_cards(o, n, half);
  o << "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " << z << ", 0.02, 0.02, " << z + 0.04 << "\n"
    << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n*PART\n\"plate\"\n2, 1, 0, " << t << "\n"
    << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " << -v << "\n0.0, 0.0, 0.0\n"
    << contact(0) << "*END\n";
  return o.str();
}
}  // namespace

// A contact's step counts while a point of it pushes, and while its parts
// close on each other within reach, but not while they part: the steel block at 100 m/s on a free steel plate of equal elements
// hands the plate its momentum within 30 us, and the plate moves away from
// it; within 12 us of the last push (three steps and the rise of the step
// by a tenth a step) the run is back at the scale factor's share of the
// elements' step (the step of the impact's pair counted on for
// 20 us before, while the plate moved 1.5 mm off the block: 0.67 of the
// elements' step over the run, now 0.76). On a 5 mm shell plate the block pushes from
// 2.5 mm off the plate's mid-surface, where the shell's contact surface
// lies: the pair's step counts from its first push on (nine steps of the
// push did not take it, the first eight from the first push on, while the
// step rose from 0.35 to 0.75 of the elements' under the impact's
// stiffness). The lighter plate leaves the block at 108 against 70 m/s
// within 40 us, bent: its edges, outside the block's footprint, curl up
// past the block's bottom, and the middle of the plate and the block ring;
// once what of the plate lies under the block opens from it, the run is
// back at the scale factor's share 23 us after the last push (the curling
// edges held the pair's step to the end of the run: 0.35 of the elements'
// step over it, now 0.56). Each run holds its energy and the momentum the
// block brought.
TEST_F(ContactStiffnessTable, APairsStepCountsOnlyWhileItsPartsAreWithinReach) {
  struct Case {
    const char* name;
    const char* dir;
    std::string deck;
    double parted_by;  // the last push comes before this time
    double back_in;    // and the step is back this long after it
  };
  double thinner = 0.0;
  const Case cases[] = {
      {"block on a plate of equal elements", "solid_", block_on_plate(kSteel, 2, 6, 100.0, 0, thinner), 3.5e-5, 1.5e-5},
      {"block on a 5 mm shell plate", "shell_", block_on_shell_plate(100.0, 0.005), 4.5e-5, 3.0e-5}};
  for (const Case& k : cases)
    for (const bool gpu : {false, true}) {
      const fs::path dir = root_ / (std::string(k.dir) + (gpu ? "gpu" : "cpu"));
      const std::string name = std::string(k.name) + (gpu ? ", GPU path" : ", CPU path");
      ASSERT_EQ(run_deck(dir, k.deck, gpu), 0) << name;
      const Rows dt = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
      const Rows contact = text_series_rows(read_file_text((dir / "out" / "contact.out").string()));
      const Rows energy = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
      const Rows parts = text_series_rows(read_file_text((dir / "out" / "part.out").string()));
      ASSERT_FALSE(dt.size() < 3 || contact.empty() || energy.empty() || parts.empty()) << name;
      // Every step at whose start the contact pushes takes the contact's step
      // (dt.out's row of that step, at the same time as contact.out's).
      double parted = 0.0;
      int pushing = 0, uncounted = 0;
      double first_uncounted = -1.0;
      size_t i = 0;
      for (const auto& r : contact) {
        if (!(std::hypot(r[kContactFx], r[kContactFx + 1], r[kContactFx + 2]) > 0.0)) continue;
        parted = r[0];
        while (i + 1 < dt.size() && dt[i + 1][0] <= r[0] * (1.0 + 1e-9)) ++i;
        if (std::abs(dt[i][0] - r[0]) > 1e-3 * dt[i][1]) continue;
        ++pushing;
        if (!(dt[i][5] > 0.0)) {
          if (uncounted++ == 0) first_uncounted = r[0];
        }
      }
      EXPECT_GT(pushing, 10) << name << ": the block pushed on " << pushing << " steps";
      EXPECT_EQ(uncounted, 0) << name << ": " << uncounted << " steps of " << pushing
                              << " on which the block pushes do not take the contact's step, the first at "
                              << first_uncounted << " s";
      ASSERT_GT(parted, 1e-5) << name;
      EXPECT_LT(parted, k.parted_by) << name << ": the block still pushes at " << parted << " s";
      // The first step after the last push that is back at the scale
      // factor's share of the elements' step (the step rises by a tenth a
      // step, from 0.45 in seven).
      double back = -1.0;
      for (const auto& r : dt)
        if (r[0] > parted && r[2] > 0.0 && r[1] / r[2] > 0.895) {
          back = r[0];
          break;
        }
      EXPECT_GT(back, 0.0) << name << ": the step never came back after the last push at " << parted << " s";
      if (back > 0.0) {
        EXPECT_LT(back - parted, k.back_in) << name << ": the step came back " << back - parted
                                            << " s after the last push";
      }
      const double e0 = energy.front().back();
      for (const auto& r : energy)
        EXPECT_LE(std::abs(r.back() - e0), 0.01 * e0)
            << name << ": energy balance " << 100 * (r.back() - e0) / e0 << " % off its start at " << r[0] << " s";
      expect_momentum(parts, kPartVx + 2, -100.0, name);
    }
}
