// *REFINE through the binary: elements split inside their geometries, the
// volume and mass kept, every child of positive volume, the refined region
// tied to its coarse neighbours (a wave crosses the border as in one mesh, a
// refined block spins without strain), the curved surface followed, and the
// refusals at their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/";

std::string with(const std::string& deck, const std::string& commands) {
  std::string d = deck;
  d.insert(d.rfind("*END"), commands);
  return d;
}

// Numeric rows of a text series.
std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Volume and mass of a part in the first rows of part.out.
struct PartRow {
  double volume = 0.0, mass = 0.0;
};
PartRow part_row(const std::string& text, int part) {
  for (const auto& r : rows_of(text))
    if (r.size() > 3 && static_cast<int>(r[1]) == part) return {r[2], r[3]};
  return {};
}

// A steel block of n x n x n linear hexahedra over [0, a]^3 from the box
// generator (part 1), ids 1 to n^3 in grid order, under the commands given.
std::string block(int n, double a, const std::string& commands, const std::string& time = "1.0e-6") {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << time << ", 0.6\n*OUTPUT\n" << time << ", 1.0e-7, 0, 0\n"
    << "*COMPONENT_BOX\n1, 1, " << n << ", " << n << ", " << n << "\n0.0, 0.0, 0.0, " << a << ", " << a << ", " << a
    << "\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    << commands << "*END\n";
  return d.str();
}

}  // namespace

// A 4 x 4 x 4 block refined at level 2 inside a sphere about one corner:
// exactly the elements whose centre lies inside become 8 children each (the
// first keeping the parent's id, the others numbered on from the largest),
// all of positive volume, the block's volume and mass the same to round-off.
TEST_F(DeckRunTest, RefineSplitsExactlyTheElementsInsideTheGeometry) {
  const int n = 4;
  const double a = 0.04, h = a / n, radius = 0.025;
  std::set<int> inside;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double c[3] = {(i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h};
        if (std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) < radius) inside.insert(1 + i + n * j + n * n * k);
      }
  ASSERT_GT(inside.size(), 2u);
  ASSERT_LT(inside.size(), 20u);
  const std::string deck =
      block(n, a, "*GEOMETRY_SPHERE\n9\n0.0, 0.0, 0.0, 0.025, 0.0\n*REFINE\nP, 1, 2, 9, 0, 0.0, 0.0, 0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.hex.size(), n * n * n + 7 * inside.size());
    std::set<int> ids(m.hex_ids.begin(), m.hex_ids.end());
    for (int id = 1; id <= n * n * n + 7 * static_cast<int>(inside.size()); ++id) EXPECT_EQ(ids.count(id), 1u) << id;
    // A parent's id stays with its first child, which keeps its first corner.
    for (size_t e = 0; e < m.hex.size(); ++e) {
      const int id = m.hex_ids[e];
      if (inside.count(id) == 0) continue;
      const auto& x = m.x(m.hex[e][1]);
      const int i = (id - 1) % n, j = (id - 1) / n % n, k = (id - 1) / (n * n);
      EXPECT_NEAR(x[0], (i + 0.5) * h, 1e-12) << "second corner of the first child of " << id;
      EXPECT_NEAR(x[1], j * h, 1e-12);
      EXPECT_NEAR(x[2], k * h, 1e-12);
    }
    const mesh_frame::Volumes v = mesh_frame::volumes(m);
    EXPECT_GT(v.smallest, 0.0);
    EXPECT_NEAR(v.smallest, h * h * h / 8, 1e-12 * h * h * h) << "the smallest children are the refined cubes";
    EXPECT_NEAR(v.total, a * a * a, 1e-12 * a * a * a);
    const PartRow p = part_row(out_file("part.out"), 1);
    EXPECT_NEAR(p.volume, a * a * a, 1e-6 * a * a * a);
    EXPECT_NEAR(p.mass, 7800.0 * a * a * a, 1e-6 * 7800.0 * a * a * a);
    expect_in(out_file("korvane.info"), "Number of refined elements  " + std::to_string(inside.size()));
  }
}

// One element of each family refined by itself, the counts of children and
// new nodes the splitting gives, every child of positive volume, the volume
// of the element kept to round-off.
struct FamilyCase {
  const char* name;
  const char* mesh;     // nodes and the element record
  const char* refine;   // the *REFINE line
  size_t hexahedra, prisms, tetrahedra, nodes;
  double volume;
};

const char* const kCube =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 1.0\n"
    "6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n";
// A distorted hexahedron: its new nodes lie on the trilinear map.
const char* const kSkewHex =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.2, 0.1, 0.0\n3, 1.0, 1.1, 0.2\n4, -0.1, 0.9, 0.0\n5, 0.1, 0.0, 1.0\n"
    "6, 1.1, 0.2, 1.3\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.2, 0.9\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n";
const char* const kTet =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 0.0, 1.0, 0.0\n4, 0.0, 0.0, 1.0\n*ELEMENT_LTET\n1, 1, 1, 2, 3, 4\n";
// Triangle (0,0) (1,0) (0,-1) at z = 0 (corners 1, 2, 5) below 4, 3, 6 at z = 1.
const char* const kPrism =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 0.0, 1.0\n4, 0.0, 0.0, 1.0\n5, 0.0, -1.0, 0.0\n"
    "6, 0.0, -1.0, 1.0\n*ELEMENT_LPRISM\n1, 1, 1, 2, 3, 4, 5, 6\n";
// The same prism written as a hexahedron with collapsed top edges.
const char* const kPrismEight =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 0.0, 1.0\n4, 0.0, 0.0, 1.0\n5, 0.0, -1.0, 0.0\n"
    "6, 0.0, -1.0, 1.0\n*ELEMENT_LPRISM\n1, 1, 1, 2, 3, 4, 5, 5, 6, 6\n";

// A prism twice as long (z from 0 to 2).
const char* const kTallPrism =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 0.0, 2.0\n4, 0.0, 0.0, 2.0\n5, 0.0, -1.0, 0.0\n"
    "6, 0.0, -1.0, 2.0\n*ELEMENT_LPRISM\n1, 1, 1, 2, 3, 4, 5, 6\n";

const FamilyCase kFamilies[] = {
    {"hexahedron level 2", kCube, "P, 1, 2, 0, 0, 0.0, 0.0, 0", 8, 0, 0, 27, 1.0},
    {"hexahedron level 3", kCube, "P, 1, 3, 0, 0, 0.0, 0.0, 0", 27, 0, 0, 64, 1.0},
    {"distorted hexahedron level 3", kSkewHex, "ALL, 0, 3, 0, 0, 0.0, 0.0, 0", 27, 0, 0, 64, 0.0},
    {"hexahedron, z excluded", kCube, "P, 1, 2, 0, 0, 0.0, 0.0, 3", 4, 0, 0, 18, 1.0},
    {"hexahedron, thick option", kCube, "P, 1, 3, 0, 1, 0.0, 0.0, 0", 9, 0, 0, 32, 1.0},
    {"hexahedron shorter than the minimum size", kCube, "P, 1, 4, 0, 0, 2.0, 0.0, 0", 1, 0, 0, 8, 1.0},
    {"tetrahedron", kTet, "P, 1, 2, 0, 0, 0.0, 0.0, 0", 4, 0, 0, 15, 1.0 / 6},
    {"prism level 2", kPrism, "P, 1, 2, 0, 0, 0.0, 0.0, 0", 6, 0, 0, 21, 0.5},
    {"prism level 2, one layer", kPrism, "P, 1, 2, 0, 1, 0.0, 0.0, 0", 3, 0, 0, 14, 0.5},
    {"prism level 4, two layers", kPrism, "P, 1, 4, 0, 2, 0.0, 0.0, 0", 24, 0, 0, 57, 0.5},
    {"prism of eight nodes", kPrismEight, "P, 1, 2, 0, 0, 0.0, 0.0, 0", 6, 0, 0, 21, 0.5},
    {"prism thinner than the minimum size", kTallPrism, "P, 1, 2, 0, 3, 1.2, 0.0, 0", 0, 3, 0, 12, 1.0},
    {"prism shorter than the minimum size", kPrism, "P, 1, 2, 0, 3, 1.2, 0.0, 0", 0, 1, 0, 6, 0.5},
};

TEST_F(DeckRunTest, RefineSplitsEachFamilyIntoValidElements) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n") +
                             c.mesh + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*REFINE\n" + c.refine +
                             "\n*END\n";
    // The volume of the element before refining (the distorted one has no
    // simple closed form).
    std::string plain = deck;
    plain.replace(plain.find("*REFINE"), plain.find("*END") - plain.find("*REFINE"), "");
    const RunResult p = run_deck(kRoutes[1], plain);
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const double before = mesh_frame::volumes(mesh_frame::read((dir_ / "out").string())).total;
    if (c.volume > 0.0) {
      EXPECT_NEAR(before, c.volume, 1e-14);
    }
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
      ASSERT_EQ(m.error, "");
      EXPECT_EQ(m.hex.size(), c.hexahedra);
      EXPECT_EQ(m.prism.size(), c.prisms);
      EXPECT_EQ(m.tet.size(), c.tetrahedra);
      EXPECT_EQ(m.node.size(), c.nodes);
      const mesh_frame::Volumes v = mesh_frame::volumes(m);
      EXPECT_GT(v.smallest, 1e-3 * before / static_cast<double>(v.count)) << "a child of no or negative volume";
      EXPECT_NEAR(v.total, before, 1e-13 * before);
    }
  }
}

// A refined region inside the bar of the wave test (the half beyond 100 mm
// refined at level 2): the new nodes on its border are tied to the coarse
// faces by the refined-region merge, and the front passes the border as in
// the bar of one mesh: arrival at 160 mm within 2 %, the particle velocity
// behind it within 3 %, the work put in found as internal and kinetic
// energy within 1 %.
namespace {

struct Front {
  double arrival = -1.0, amplitude = 0.0;
};

Front front_at(const std::string& folder, double xs) {
  Front f;
  std::vector<double> times;
  const auto init = zel_reader::read(folder + "/korvane.zel", true);
  for (const auto& ch : init.chunks)
    if (ch.tag == 1000) times.push_back(ch.f32(0));
  auto vector = [&](int frame, const char* what) {
    const auto s = zel_reader::read(mesh_frame::frame_path(folder, frame), false);
    const auto* c = s.error.empty() ? zel_reader::find(s.chunks, 1007, what) : nullptr;
    return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
  };
  const auto x0 = vector(0, "Coordinate");
  std::vector<size_t> section;
  for (size_t i = 0; i < x0.size() / 3; ++i)
    if (std::abs(x0[3 * i] - xs) < 1e-7) section.push_back(i);
  if (section.empty()) return f;
  double previous = 0.0, sum = 0.0;
  int n = 0;
  for (size_t k = 0; k < times.size(); ++k) {
    const auto v = vector(static_cast<int>(k), "Velocity");
    double s = 0.0;
    for (size_t i : section) s += v[3 * i];
    const double vx = s / static_cast<double>(section.size());
    if (f.arrival < 0.0 && k > 0 && vx >= 0.5) {
      f.arrival = times[k - 1] + (times[k] - times[k - 1]) * (0.5 - previous) / (vx - previous);
    } else if (f.arrival > 0.0 && times[k] >= f.arrival + 2e-6) {
      if (times[k] > f.arrival + 8e-6) break;
      sum += vx;
      ++n;
      f.amplitude = sum / n;
    }
    previous = vx;
  }
  return f;
}

// Largest difference over all frames between the x-velocity of a new node
// on the border plane x = xs and the mean of the coarse corners there (node
// ids up to the bar's largest): the tie holds the new nodes on the coarse
// face, which the plane wave moves as a whole.
double border_slip(const std::string& folder, double xs, int largest_coarse, int& new_nodes) {
  const auto init = zel_reader::read(folder + "/korvane.zel", true);
  const auto* ids = zel_reader::find(init.chunks, 1004);
  int frames = 0;
  for (const auto& ch : init.chunks) frames += ch.tag == 1000 ? 1 : 0;
  auto vector = [&](int frame, const char* what) {
    const auto s = zel_reader::read(mesh_frame::frame_path(folder, frame), false);
    const auto* c = s.error.empty() ? zel_reader::find(s.chunks, 1007, what) : nullptr;
    return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
  };
  const auto x0 = vector(0, "Coordinate");
  std::vector<size_t> corners, hanging;
  for (size_t i = 0; ids != nullptr && i < x0.size() / 3 && i < ids->words(); ++i)
    if (std::abs(x0[3 * i] - xs) < 1e-7) (ids->i32(i) <= largest_coarse ? corners : hanging).push_back(i);
  new_nodes = static_cast<int>(hanging.size());
  double worst = corners.empty() ? 1e30 : 0.0;
  for (int k = 0; k < frames && !corners.empty(); ++k) {
    const auto v = vector(k, "Velocity");
    double mean = 0.0;
    for (size_t i : corners) mean += v[3 * i] / static_cast<double>(corners.size());
    for (size_t i : hanging) worst = std::max(worst, std::abs(v[3 * i] - mean));
  }
  return worst;
}

}  // namespace

TEST_F(DeckRunTest, RefinedRegionCarriesTheWaveAcrossItsBorder) {
  const std::string bar = read_file_text(kDecks + "verification/bar_wave.k");
  const RunResult one = run_deck(kRoutes[0], bar);
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  const Front plain = front_at((dir_ / "out").string(), 0.16);
  ASSERT_GT(plain.arrival, 0.0);
  const std::string refined =
      with(bar, "*GEOMETRY_BOX\n5\n0.1, -1.0, -1.0, 0.3, 1.0, 1.0\n*REFINE\nP, 1, 2, 5, 0, 0.0, 0.0, 0\n");
  // Both deck routes, and the step on the GPU engine.
  const Route routes[] = {kRoutes[0], kRoutes[1], {"--gpu 0", "GPU path"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, refined);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "Number of refined elements  50");
    const Front f = front_at((dir_ / "out").string(), 0.16);
    ASSERT_GT(f.arrival, 0.0) << "no front at x = 160 mm in the refined half";
    EXPECT_NEAR(f.arrival, plain.arrival, 0.02 * plain.arrival)
        << "front at " << f.arrival << " s against " << plain.arrival << " s in one mesh, "
        << 100 * (f.arrival / plain.arrival - 1) << " %";
    EXPECT_NEAR(f.amplitude, plain.amplitude, 0.03 * plain.amplitude)
        << "particle velocity " << f.amplitude << " m/s against " << plain.amplitude << " m/s, "
        << 100 * (f.amplitude / plain.amplitude - 1) << " %";
    // The five new nodes of the border face move with its coarse corners
    // (untied they lag by up to 0.96 m/s as the front passes).
    int hanging = 0;
    const double slip = border_slip((dir_ / "out").string(), 0.1, 404, hanging);
    EXPECT_EQ(hanging, 5);
    EXPECT_LT(slip, 1e-4) << "new border nodes leave the coarse face's motion by " << slip << " m/s";
    const auto rows = rows_of(out_file("energy.out"));
    ASSERT_FALSE(rows.empty());
    const auto& last = rows.back();
    ASSERT_GT(last.size(), 11u);
    const double held = last[1] + last[2] + last[7], work = last[11];
    EXPECT_NEAR(held, work, 0.01 * work) << "internal + kinetic " << held << " J against the work " << work << " J";
  }
}

// A block refined in one corner spins about z at 200 rad/s: the tied
// border takes up no strain (internal energy below 0.1 % of the kinetic
// energy) and the kinetic energy stays.
TEST_F(DeckRunTest, RefinedBlockSpinsWithoutStrain) {
  const std::string deck =
      block(3, 0.03,
            "*GEOMETRY_SPHERE\n9\n0.0, 0.0, 0.0, 0.02, 0.0\n*REFINE\nP, 1, 2, 9, 0, 0.0, 0.0, 0\n"
            "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0\n0.015, 0.015, 0.015\n",
            "1.0e-4");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = rows_of(out_file("energy.out"));
    ASSERT_GE(rows.size(), 10u);
    const double k0 = rows.front()[7];
    ASSERT_GT(k0, 0.0);
    for (const auto& row : rows) {
      EXPECT_LT(row[1], 1e-3 * k0) << "elastic energy at t = " << row[0];
      EXPECT_NEAR(row[7] + row[1], k0, 1e-3 * k0) << "energy at t = " << row[0];
    }
  }
}

namespace {

// Half of a simply supported steel strip of span 1 m and thickness t =
// 50 mm, one element (b = 50 mm) wide with y held everywhere (cylindrical
// bending), symmetric about x = 0 and held in z along the mid-surface line
// at x = 0.5 m: nx x nz hexahedra (part 1, ids in x, then z), a pressure q
// on its top face and mass damping near the first mode's critical value
// that settles it within the 10 ms run. Supports, symmetry and load take
// their nodes and faces from geometries, so a refined mesh gets them too.
// Node 1 is the bottom node at the centre of the span.
constexpr double kStripT = 0.05, kStripQ = 1.0e5;
std::string strip(int nx, int nz, const std::string& commands) {
  const double h = 0.5 / nx, dz = kStripT / nz;
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n0.01\n*OUTPUT\n0.01, 2.5e-4, 0, 0\n*NODE\n";
  auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + 2 * k); };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i <= nx; ++i) d << id(i, j, k) << ", " << i * h << ", " << j * 0.05 << ", " << k * dz << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int k = 0, e = 1; k < nz; ++k)
    for (int i = 0; i < nx; ++i, ++e) {
      const int c[4] = {id(i, 0, k), id(i + 1, 0, k), id(i + 1, 1, k), id(i, 1, k)};
      d << e << ", 1";
      for (int up = 0; up < 2; ++up)
        for (int n : c) d << ", " << n + up * 2 * (nx + 1);
      d << "\n";
    }
  const double t = kStripT, eps = 1e-6;
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"strip\"\n1, 1\n"
    << "*GEOMETRY_BOX\n1\n" << -eps << ", -1, -1, " << eps << ", 1, 1\n*GEOMETRY_BOX\n2\n-1, -1, -1, 1, 1, 1\n"
    << "*GEOMETRY_BOX\n3\n" << 0.5 - eps << ", -1, " << t / 2 - eps << ", " << 0.5 + eps << ", 1, " << t / 2 + eps
    << "\n*GEOMETRY_BOX\n4\n-1, -1, " << t - eps << ", 1, 1, " << t + eps << "\n"
    << "*BC_MOTION\nG, 1, 1, 0, 0, 0, 0.0, 0.0\n*BC_MOTION\nG, 2, 2, 0, 0, 0, 0.0, 0.0\n"
    << "*BC_MOTION\nG, 3, 3, 0, 0, 0, 0.0, 0.0\n*CURVE\n7\n0, " << kStripQ << "\n1, " << kStripQ
    << "\n*LOAD_PRESSURE\nG, 4, 7, 1.0, 0, 0, 0, 0\n*CURVE\n8\n0, 1500\n1, 1500\n"
    << "*LOAD_DAMPING\nP, 1, 8, 0.0, 0.0, 0.0, 0\n"
    << commands << "*OUTPUT_NODE\nN, 1\n*END\n";
  return d.str();
}

// Plate theory for the strip: bending 5 q L^4 / (384 D), D = E t^3 / (12 (1 -
// nu^2)), and shear q L^2 / (8 k G t), k = 5/6 (0.7 % of it).
double strip_theory() {
  const double E = 210.0e9, nu = 0.3, t = kStripT, L = 1.0, D = E * t * t * t / (12.0 * (1.0 - nu * nu));
  const double G = E / (2.0 * (1.0 + nu));
  return 5.0 * kStripQ * L * L * L * L / (384.0 * D) + kStripQ * L * L / (8.0 * 5.0 / 6.0 * G * t);
}

// Settled centre deflection (the last row of node.out, column dz) and what
// energy.out says at the end: the work of the pressure is held by the
// elastic energy and what the damping took, and half of it is elastic once
// the strip is at rest (linear elasticity, load held constant).
struct Settled {
  double w = 0.0, elastic = 0.0, kinetic = 0.0, work = 0.0, damped = 0.0;
};
Settled settled(const std::string& node_out, const std::string& energy_out) {
  Settled s;
  const auto nodes = rows_of(node_out), energy = rows_of(energy_out);
  if (nodes.empty() || energy.empty() || nodes.back().size() < 8 || energy.back().size() < 14) return s;
  s.w = -nodes.back()[7];
  s.elastic = energy.back()[1];
  s.kinetic = energy.back()[7];
  s.work = energy.back()[11];
  s.damped = energy.back()[13];
  return s;
}

void expect_balanced(const Settled& s) {
  ASSERT_GT(s.work, 0.0);
  EXPECT_NEAR(s.elastic + s.kinetic + s.damped, s.work, 1e-3 * s.work)
      << "elastic " << s.elastic << " J + kinetic " << s.kinetic << " J + damped " << s.damped << " J against the work "
      << s.work << " J";
  EXPECT_NEAR(s.elastic, 0.5 * s.work, 3e-3 * s.work) << "not at rest: elastic energy " << s.elastic
                                                       << " J, half the work " << 0.5 * s.work << " J";
}

}  // namespace

// The strip meshed coarsely (5 x 1 hexahedra, one through the thickness) and
// refined at level 4 along x and z (y excluded) bends under its pressure
// exactly as the same strip meshed uniformly at 20 x 4 from the start: same
// elements, volume and mass, the same settled centre deflection; both lie
// on the stiff side of plate theory by the error of linear hexahedra at this
// mesh (-5.5 %; measured -1.5 % at 40 x 8, -18 % at 10 x 2), and the energy
// balances.
TEST_F(DeckRunTest, RefinedPlateBendsAsTheUniformlyFineOne) {
  const double theory = strip_theory(), volume = 0.5 * 0.05 * kStripT;
  const RunResult fine = run_deck(kRoutes[0], strip(20, 4, ""));
  ASSERT_EQ(fine.status, 0) << fine.out << fine.err;
  const Settled uniform = settled(out_file("node.out"), out_file("energy.out"));
  ASSERT_GT(uniform.w, 0.0);
  EXPECT_LT(uniform.w, theory);
  EXPECT_GT(uniform.w, 0.94 * theory) << "uniform 20 x 4 deflection " << uniform.w << " m against plate theory "
                                      << theory << " m, " << 100 * (uniform.w / theory - 1) << " %";
  expect_balanced(uniform);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, strip(5, 1, "*REFINE\nP, 1, 4, 0, 0, 0.0, 0.0, 2\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.hex.size(), 80u);
    EXPECT_EQ(m.node.size(), 21u * 2u * 5u);
    const mesh_frame::Volumes v = mesh_frame::volumes(m);
    EXPECT_NEAR(v.total, volume, 1e-13 * volume);
    EXPECT_NEAR(v.smallest, volume / 80.0, 1e-12 * volume);
    const PartRow p = part_row(out_file("part.out"), 1);
    EXPECT_NEAR(p.mass, 7800.0 * volume, 1e-6 * 7800.0 * volume);
    const Settled s = settled(out_file("node.out"), out_file("energy.out"));
    EXPECT_NEAR(s.w, uniform.w, 2e-5 * uniform.w)
        << "refined strip's centre deflection " << s.w << " m against " << uniform.w << " m on the uniform mesh";
    expect_balanced(s);
  }
}

// Refined only about the centre of the span (x < 0.25 m, level 2 in x and
// z), the 10 x 2 strip carries its bending across the tied border: the
// centre deflection comes nearer plate theory than on the coarse mesh alone
// (-7.6 % against -18 %) and stays on its stiff side, the energy balances.
TEST_F(DeckRunTest, PartlyRefinedPlateCarriesItsBendingAcrossTheBorder) {
  const double theory = strip_theory();
  const RunResult coarse = run_deck(kRoutes[0], strip(10, 2, ""));
  ASSERT_EQ(coarse.status, 0) << coarse.out << coarse.err;
  const Settled plain = settled(out_file("node.out"), out_file("energy.out"));
  ASSERT_GT(plain.w, 0.0);
  const RunResult r =
      run_deck(kRoutes[1], strip(10, 2, "*GEOMETRY_BOX\n9\n-1, -1, -1, 0.25, 1, 1\n*REFINE\nP, 1, 2, 9, 0, 0.0, 0.0, 2\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_in(out_file("korvane.info"), "Number of refined elements  10");
  const Settled s = settled(out_file("node.out"), out_file("energy.out"));
  EXPECT_LT(s.w, theory);
  EXPECT_LT(theory - s.w, 0.5 * (theory - plain.w))
      << "partly refined: " << 100 * (s.w / theory - 1) << " % off plate theory, coarse " << 100 * (plain.w / theory - 1)
      << " %";
  expect_balanced(s);
}

// New surface nodes follow the part's curvature: a ring of 12 hexahedra
// about z (radii 1 and 2, one element thick), refined at level 2 with an
// angle limit of 40 degrees, puts the new nodes of its outer face nearer to
// the circle of radius 2 than the chords they were made on (the chord
// midpoints lie at 2 cos 15 degrees).
TEST_F(DeckRunTest, RefinedSurfaceNodesFollowTheCurvature) {
  std::ostringstream mesh;
  mesh.precision(17);
  const double pi = std::acos(-1.0);
  mesh << "*NODE\n";
  for (int q = 0; q < 12; ++q)
    for (int layer = 0; layer < 2; ++layer)
      for (int ring = 0; ring < 2; ++ring) {
        const double t = q * pi / 6, radius = 1.0 + ring;
        mesh << 1 + q + 12 * ring + 24 * layer << ", " << radius * std::cos(t) << ", " << radius * std::sin(t) << ", "
             << 0.5 * layer << "\n";
      }
  mesh << "*ELEMENT_SOLID\n";
  for (int q = 0; q < 12; ++q) {
    const int a = 1 + q, b = 1 + (q + 1) % 12;
    mesh << q + 1 << ", 1, " << a << ", " << a + 12 << ", " << b + 12 << ", " << b << ", " << a + 24 << ", " << a + 36
         << ", " << b + 36 << ", " << b + 24 << "\n";
  }
  const std::string base = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n") +
                           mesh.str() + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";
  struct Case {
    const char* name;
    const char* refine;
    double low, high;  // range of the outer new nodes' mean radius
  } cases[] = {{"flat (no angle limit)", "P, 1, 2, 0, 0, 0.0, 0.0, 0", 2 * std::cos(pi / 12) - 1e-9, 2 * std::cos(pi / 12) + 1e-9},
               {"curved (40 degrees)", "P, 1, 2, 0, 0, 0.0, 40.0, 0", 2 * std::cos(pi / 12) + 0.01, 2.0 + 1e-3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_deck(kRoutes[0], base + "*REFINE\n" + c.refine + "\n*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.hex.size(), 96u);
    double sum = 0.0;
    int count = 0;
    for (const auto& [id, x] : m.node) {
      if (id <= 48) continue;
      const double radius = std::hypot(x[0], x[1]);
      const double angle = std::atan2(x[1], x[0]) * 6 / pi;
      // The new nodes half way between two corners on the outer face.
      if (radius > 1.8 && std::abs(angle - std::round(angle)) > 0.4) {
        sum += radius;
        ++count;
      }
    }
    ASSERT_EQ(count, 36) << "outer face nodes between the corners";
    EXPECT_GT(sum / count, c.low);
    EXPECT_LT(sum / count, c.high);
    EXPECT_GT(mesh_frame::volumes(m).smallest, 0.0);
  }
}

// Faulty requests stop at their field with their message and exit status 1,
// on both routes.
TEST_F(DeckRunTest, RefineRefusesWhatItCannotDo) {
  struct Case {
    const char* name;
    const char* mesh;
    const char* commands;
    const char* message;
    const char* where = "REFINE";
  } cases[] = {
      {"tetrahedron level 3", kTet, "*REFINE\nP, 1, 3, 0, 0, 0.0, 0.0, 0\n", "Refine level must not exceed 2 for tetrahedra elements"},
      {"prism odd level", kPrism, "*REFINE\nP, 1, 3, 0, 0, 0.0, 0.0, 0\n", "Refine level must be an even number for pentahedra elements"},
      {"entity type", kCube, "*REFINE\nNS, 1, 2, 0, 0, 0.0, 0.0, 0\n", "Invalid entity type"},
      {"part", kCube, "*REFINE\nP, 7, 2, 0, 0, 0.0, 0.0, 0\n", "Invalid part ID"},
      {"part set", kCube, "*REFINE\nPS, 7, 2, 0, 0, 0.0, 0.0, 0\n", "Invalid part set ID"},
      {"element set", kCube, "*REFINE\nES, 7, 2, 0, 0, 0.0, 0.0, 0\n", "Invalid element set ID"},
      {"geometry", kCube, "*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n", "Invalid geometry ID"},
      {"thick option inside a block", "",
       "*COMPONENT_BOX\n1, 1, 3, 3, 3\n0.0, 0.0, 0.0, 0.03, 0.03, 0.03\n*REFINE\nP, 1, 2, 0, 1, 0.0, 0.0, 0\n",
       "Refine thick option can not be used at element"},
      {"part geometry of a part with shells", kCube,
       "*ELEMENT_SHELL\n2, 1, 1, 2, 3, 4\n*GEOMETRY_PART\n4\n1\n*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n",
       "Refinement in a part geometry takes linear solids only; the part has other elements: ID=1"},
      {"seed geometry of a model with shells", kCube,
       "*ELEMENT_SHELL\n2, 1, 1, 2, 3, 4\n*GEOMETRY_SEED_NODE\n4\n5, 0, 0.0\n*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n",
       "Refinement in a seed geometry takes linear solids only; the model has other elements: ID=4"},
      {"part geometry of no part", kCube, "*GEOMETRY_PART\n4\n3\n*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n",
       "Invalid part ID (3)", "GEOMETRY_PART"},
      {"seed node of no node", kCube, "*GEOMETRY_SEED_NODE\n4\n9, 0, 0.0\n*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n",
       "Invalid node ID (9)", "GEOMETRY_SEED_NODE"},
      {"seed nodes on no common face", kCube,
       "*GEOMETRY_SEED_NODE\n4\n1, 7, 0.0\n*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n",
       "Seed nodes must belong to the same face", "GEOMETRY_SEED_NODE"},
      {"seed coordinate of no part", kCube,
       "*GEOMETRY_SEED_COORDINATE\n4\n0.5, 0.5, 1.1, 0.0, 3\n*REFINE\nP, 1, 2, 4, 0, 0.0, 0.0, 0\n",
       "Invalid part ID (3)", "GEOMETRY_SEED_COORDINATE"},
      {"face found three times", kCube,
       "*ELEMENT_SOLID\n2, 1, 1, 2, 3, 4, 5, 6, 7, 8\n3, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*REFINE\nP, 1, 2, 0, 0, 0.0, 0.0, 0\n",
       "Bad nodal connectivity at element", "ELEMENT_SOLID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n") + c.mesh +
                             "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n" + c.commands + "*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, c.message);
      expect_in(r.out, c.where);
    }
  }
}

// A *REFINE_INTERFACE record flags the border face its corner nodes make.
// One naming a node the model lacks, or nodes that make no face, flags
// nothing: the run goes on, and the message file holds a warning at the
// node's field or at the record (its fourth field for a triangle).
TEST_F(DeckRunTest, RefineInterfaceRecordsOfNoFaceAreWarnedOfAndPassedOver) {
  const struct {
    const char* name;
    const char* record;
    const char* warning;
  } cases[] = {
      {"interface node", "5, 6, 7, 99", "21,4#Invalid node ID (99)#"},
      {"interface node 0", "5, 0, 7, 8", "21,2#Invalid node ID (0)#"},
      {"interface face", "1, 2, 7, 8", "21,1#No face of the model has these corner nodes: nodes 1, 2, 7, 8: the record flags no face#"},
      // A 0 in the fourth field makes a triangle, which the hexahedron has not.
      {"interface triangle", "1, 2, 7, 0",
       "21,4#No face of the model has these corner nodes: nodes 1, 2, 7, 0: the record flags no face#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n") + kCube +
                             "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*REFINE_INTERFACE\n" + c.record +
                             "\n*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string messages = out_file("korvane.err");
      expect_in(messages, std::string("#W#REFINE_INTERFACE#deck.k#") + c.warning);
      EXPECT_EQ(messages.find("#W#"), messages.rfind("#W#")) << "one warning\n" << messages;
      expect_in(r.out, "Normal termination");
    }
  }
}

// A restart deck of a refined bar carries the refined mesh, the ties of its
// border (as node-to-face ties) and the coarse border face (as a
// *REFINE_INTERFACE record); a run continued from it keeps the border's new
// nodes on the coarse face while the front goes on.
TEST_F(DeckRunTest, RestartDeckOfARefinedBarKeepsItsTies) {
  std::string bar = with(read_file_text(kDecks + "verification/bar_wave.k"),
                         "*GEOMETRY_BOX\n5\n0.1, -1.0, -1.0, 0.3, 1.0, 1.0\n*REFINE\nP, 1, 2, 5, 0, 0.0, 0.0, 0\n");
  const std::string output = "*OUTPUT\n5.0e-7, 1.0e-5, 0, 0\n";
  ASSERT_NE(bar.find(output), std::string::npos);
  bar.replace(bar.find(output), output.size(), "*OUTPUT\n5.0e-7, 1.0e-5, 1.5e-5, 0\n0, 0, P, 1\n");
  const RunResult a = run_deck(kRoutes[1], bar);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  const std::string state = out_file("korvane_state01.k");
  expect_in(state, "*MERGE_NODE_TO_FACE\n       405,        51,       152,       354,       253\n");
  expect_in(state, "*REFINE_INTERFACE\n        51,       152,       354,       253\n");
  EXPECT_EQ(state.find("*REFINE\n"), std::string::npos) << "the refined mesh is not refined again";
  for (const char* f : {"korvane_state01.k", "korvane_state01.bin", "korvane_state_velo01.bin"})
    write(f, out_file(f));
  // The bar's commands without its mesh, on the deck's nodes and elements.
  std::string commands = bar.substr(bar.find("*MAT_ELASTIC"));
  commands = commands.substr(0, commands.find("*GEOMETRY_BOX"));
  const std::string continued = "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-5, 0.6\n*OUTPUT\n5.0e-7, 1.0e-5, 0, 0\n*INCLUDE\n"
                                "korvane_state01.k\n*INCLUDE_BINARY\nkorvane_state_velo01.bin\n" + commands + "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult b = run_deck(route, continued);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    int hanging = 0;
    const double slip = border_slip((dir_ / "out").string(), 0.1, 404, hanging);
    EXPECT_EQ(hanging, 5);
    EXPECT_LT(slip, 1e-4) << "new border nodes leave the coarse face's motion by " << slip << " m/s";
  }
}

// A level beyond what an element can hold is taken as 98 with a warning
// (here the minimum size then leaves the element whole).
TEST_F(DeckRunTest, RefineLevelBeyondTheGridIsCapped) {
  const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n") + kCube +
                           "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*REFINE\nP, 1, 150, 0, 0, 2.0, 0.0, 0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.err"), "Refinement level above 98");
    expect_in(r.out, "Number of warnings:         1");
  }
}

namespace {

// A steel block of n x n x n linear hexahedra of edge h over [0, n h]^3,
// ids 1 + i + n (j + n k), node ids 1 + i + (n + 1) (j + (n + 1) k); the
// part of element (i, j, k) from `part`, the commands given.
template <class Part>
std::string numbered_block(int n, double h, Part part, const std::string& commands) {
  std::ostringstream d;
  d.precision(17);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*NODE\n";
  auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << id(i, j, k) << ", " << i * h << ", " << j * h << ", " << k * h << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[4] = {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k)};
        d << 1 + i + n * (j + n * k) << ", " << part(i, j, k);
        for (int up = 0; up < 2; ++up)
          for (int v : c) d << ", " << v + up * (n + 1) * (n + 1);
        d << "\n";
      }
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"one\"\n1, 1\n*PART\n\"two\"\n2, 1\n" << commands << "*END\n";
  return d.str();
}

}  // namespace

// *REFINE inside the geometries made of the mesh, on both routes: exactly
// the elements the geometry holds are split (the parents whose first child
// has an eighth of their volume), every other keeps its volume. A part
// geometry is the volume inside the part's outer faces: an L-shaped part
// holds its own elements and none of the concave corner. A seed node inside
// the top face grows over the top face within 45 degrees, over the whole
// surface within 100; a seed point above the top face seeds from the face
// nearest to it; with a part the region keeps that part's nodes only; a
// composite takes a box out of a seed region grown from a corner node (three
// sides of the cube).
TEST_F(DeckRunTest, RefineInsideMeshGeometriesSplitsTheElementsTheyHold) {
  struct Case {
    const char* name;
    int n;
    int (*part)(int, int, int);
    const char* commands;
    bool (*refined)(int, int, int);
  };
  const Case cases[] = {
      {"L-shaped part", 4, [](int i, int j, int) { return i == 0 || j == 0 ? 2 : 1; },
       "*GEOMETRY_PART\n5\n2\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n",
       [](int i, int j, int) { return i == 0 || j == 0; }},
      {"seed node on the top face", 3, [](int, int, int) { return 1; },
       "*GEOMETRY_SEED_NODE\n5\n54, 0, 0.0\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n",
       [](int, int, int k) { return k == 2; }},
      {"seed node, the whole surface within 100 degrees", 3, [](int, int, int) { return 1; },
       "*GEOMETRY_SEED_NODE\n5\n54, 0, 100.0\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n",
       [](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1); }},
      {"seed point above the top face", 3, [](int, int, int) { return 1; },
       "*GEOMETRY_SEED_COORDINATE\n5\n0.012, 0.018, 0.031, 0.0, 0\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n",
       [](int, int, int k) { return k == 2; }},
      {"seed point beside the lower part, region of the upper part", 3,
       [](int, int, int k) { return k == 2 ? 2 : 1; },
       "*GEOMETRY_SEED_COORDINATE\n5\n-0.001, 0.015, 0.015, 0.0, 2\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n",
       [](int i, int, int k) { return i == 0 && k == 2; }},
      {"seed corner less a box", 3, [](int, int, int) { return 1; },
       "*GEOMETRY_SEED_NODE\n5\n49, 0, 0.0\n*GEOMETRY_BOX\n6\n0.0, 0.0, 0.0, 0.011, 0.03, 0.03\n"
       "*GEOMETRY_COMPOSITE\n7\n5, -6\n*REFINE\nALL, 0, 2, 7, 0, 0.0, 0.0, 0\n",
       [](int i, int j, int k) { return i != 0 && (j == 0 || k == 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double h = 0.01;
    const int n = c.n;
    std::set<int> want;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (c.refined(i, j, k)) want.insert(1 + i + n * (j + n * k));
    const std::string deck = numbered_block(n, h, c.part, c.commands);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "Number of refined elements  " + std::to_string(want.size()));
      const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
      ASSERT_EQ(m.error, "");
      ASSERT_EQ(m.hex.size(), static_cast<size_t>(n * n * n) + 7 * want.size());
      std::set<int> split;
      double total = 0.0;
      for (size_t e = 0; e < m.hex.size(); ++e) {
        const mesh_frame::Point& a = m.x(m.hex[e][0]);
        const mesh_frame::Point& g = m.x(m.hex[e][6]);
        const double v = std::abs((g[0] - a[0]) * (g[1] - a[1]) * (g[2] - a[2]));
        total += v;
        if (m.hex_ids[e] > n * n * n) continue;
        if (std::abs(v - h * h * h / 8) < 1e-9 * h * h * h) split.insert(m.hex_ids[e]);
        else EXPECT_NEAR(v, h * h * h, 1e-9 * h * h * h) << "element " << m.hex_ids[e];
      }
      EXPECT_EQ(split, want);
      EXPECT_NEAR(total, n * n * n * h * h * h, 1e-9 * n * n * n * h * h * h);
    }
  }
}

// The wave bar with its half beyond 100 mm as part 2, refined at level 2 in
// a part geometry of part 2 and in a seed point geometry beside it that
// keeps the nodes of part 2 (both over all elements), and in a seed node
// geometry on two of its sides (over part 2): both parts keep their mass
// (7800 kg/m3 x 0.1 m x 4 mm2), the front driven at 1 m/s from x = 0
// reaches x = 160 mm at the bar speed sqrt(E / rho) within 2 % (+1.2 %),
// the particle velocity behind it is the driving 1 m/s within 3 % (-0.6 %),
// and the work put in is held as internal and kinetic energy within 1 %
// (0.1 %). The seed node geometry also on the GPU path.
TEST_F(DeckRunTest, RefinedPartInsideMeshGeometriesKeepsItsMassAndCarriesTheWave) {
  std::string bar = read_file_text(kDecks + "verification/bar_wave.k");
  {
    // Elements 51 to 100 (x from 100 to 200 mm) to part 2.
    std::istringstream in(bar);
    std::ostringstream out;
    bool elements = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '*') elements = line == "*ELEMENT_SOLID";
      else if (elements && !line.empty() && std::stoi(line) > 50) line.replace(line.find(", 1,"), 4, ", 2,");
      out << line << "\n";
    }
    bar = out.str();
    bar.replace(bar.find("*PART\n1, 1\n"), 11, "*PART\n1, 1\n*PART\n2, 1\n");
  }
  struct Case {
    const char* name;
    const char* commands;
    bool gpu;
  } cases[] = {
      {"part geometry", "*GEOMETRY_PART\n5\n2\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n", false},
      {"seed node geometry", "*GEOMETRY_SEED_NODE\n5\n76, 0, 0.0\n*REFINE\nP, 2, 2, 5, 0, 0.0, 0.0, 0\n", true},
      {"seed point geometry", "*GEOMETRY_SEED_COORDINATE\n5\n0.15, -0.001, 0.001, 0.0, 2\n*REFINE\nALL, 0, 2, 5, 0, 0.0, 0.0, 0\n",
       false},
  };
  const double E = 210.0e9, rho = 7800.0, c0 = std::sqrt(E / rho), half = rho * 0.1 * 0.002 * 0.002;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Route> routes(std::begin(kRoutes), std::end(kRoutes));
    if (c.gpu) routes.push_back({"--gpu 0", "GPU path"});
    for (const Route& route : routes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, with(bar, c.commands));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "Number of refined elements  50");
      const std::string parts = out_file("part.out");
      EXPECT_NEAR(part_row(parts, 1).mass, half, 1e-6 * half) << "mass of the coarse half";
      EXPECT_NEAR(part_row(parts, 2).mass, half, 1e-6 * half) << "mass of the refined half";
      const Front f = front_at((dir_ / "out").string(), 0.16);
      ASSERT_GT(f.arrival, 0.0) << "no front at x = 160 mm in the refined half";
      EXPECT_NEAR(f.arrival, 0.16 / c0, 0.02 * 0.16 / c0)
          << "front at " << f.arrival << " s, at the bar speed " << 0.16 / c0 << " s, "
          << 100 * (f.arrival * c0 / 0.16 - 1) << " %";
      EXPECT_NEAR(f.amplitude, 1.0, 0.03) << "particle velocity behind the front " << f.amplitude << " m/s";
      const auto rows = rows_of(out_file("energy.out"));
      ASSERT_FALSE(rows.empty());
      const auto& last = rows.back();
      ASSERT_GT(last.size(), 11u);
      const double held = last[1] + last[2] + last[7], work = last[11];
      EXPECT_NEAR(held, work, 0.01 * work) << "internal + kinetic " << held << " J against the work " << work << " J";
    }
  }
}

namespace {

// The echo names the entity kind as the other echoes do, for each kind the
// command takes, and the cube is refined through each.
TEST_F(DeckRunTest, RefineEchoNamesItsEntityKind) {
  struct Case {
    const char* sets;
    const char* entity;
    const char* shown;
  };
  const Case cases[] = {
      {"", "P, 1", "  Entity type                 Part\n  Entity ID                   1\n"},
      {"*SET_PART\n4\n1\n", "PS, 4", "  Entity type                 Part set\n  Entity ID                   4\n"},
      {"*SET_ELEMENT\n7\n1\n", "ES, 7", "  Entity type                 Element set\n  Entity ID                   7\n"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.entity) + ", " + route.label);
      const RunResult r = run_deck(route, std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n") + kCube +
                                              "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n" + c.sets +
                                              "*REFINE\n" + c.entity + ", 2, 0, 0, 0.0, 0.0, 0\n*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      expect_in(info, std::string("[ REFINE ]\n\n  Command number              1\n") + c.shown);
      expect_in(info, "Number of refined elements  1");
    }
}

}  // namespace
