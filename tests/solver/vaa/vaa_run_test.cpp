// The vulnerable area assessment through the binary: projected areas of a
// cube against its faces and its diagonal hexagon, penetration ratios and
// damage levels of plates against D = P / (t rho), the layers, the edge
// factor and the oblique path, vital volumes with masking and spall, the
// older command, the GPU path against the CPU path and over worker threads,
// and the refusals; va.out and the chunks 1069 to 1073 of the result
// database are read back by the test readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/vaa/";

std::string deck_file(const std::string& name) { return read_file_text(kDecks + name); }

std::string replaced(std::string deck, const std::string& from, const std::string& to) {
  const std::size_t at = deck.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) deck.replace(at, from.size(), to);
  return deck;
}

// A frame row of va.out: frame, psi, theta, area and the 20 fractions.
struct Row {
  int frame = 0;
  double psi = 0, theta = 0, area = 0;
  std::vector<double> fraction;
  std::string text;
};

struct FrameFile {
  std::vector<std::string> header;
  std::vector<Row> rows;                    // without vital volumes
  std::map<int, std::vector<Row>> volumes;  // vital volume id -> its rows
  std::map<int, std::string> names;
};

FrameFile frame_file(const std::string& text) {
  FrameFile f;
  std::istringstream in(text);
  std::string line;
  int volume = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#% VITAL VOLUME ID ", 0) == 0) {
      volume = std::stoi(line.substr(19, 10));
      f.names[volume] = line.substr(29 + 7);
      continue;
    }
    if (!line.empty() && line[0] == '#') {
      if (line != "#") f.header.push_back(line);
      continue;
    }
    if (line.empty()) continue;
    Row r;
    r.text = line;
    std::istringstream ls(line);
    ls >> r.frame >> r.psi >> r.theta >> r.area;
    double x;
    while (ls >> x) r.fraction.push_back(x);
    if (volume == 0) f.rows.push_back(r);
    else f.volumes[volume].push_back(r);
  }
  return f;
}

// Chunks of the assessment in the init file.
struct Grid {
  int frame = 0, volume = 0, nx = 0, ny = 0;
  float psi = 0, theta = 0, grid_values[2] = {}, origin[3] = {}, axes[6] = {};
  std::vector<float> cells;
};
struct Hits {
  int frame = 0, volume = 0, nx = 0, ny = 0;
  std::vector<float> xyz;
};
struct Layers {
  int frame = 0, volume = 0, cell = 0;
  std::vector<int> material, part;
  std::vector<float> thickness, angle, path;
};
struct Results {
  std::vector<Grid> damage, spall;
  std::vector<Hits> hits, spall_hits;
  std::vector<Layers> layers;
  std::vector<std::pair<int, std::vector<unsigned char>>> raw;  // tag, payload of every chunk 1069 to 1073
};

Results results(const std::string& path) {
  const zel_reader::File f = zel_reader::read(path, true);
  EXPECT_TRUE(f.error.empty()) << path << ": " << f.error;
  Results r;
  for (const zel_reader::Chunk& c : f.chunks) {
    if (c.tag < 1069 || c.tag > 1073) continue;
    r.raw.emplace_back(c.tag, c.payload);
    EXPECT_EQ(c.frame, 0) << "assessment chunks are written with frame 0";
    EXPECT_EQ(c.i32(0), 1);
    if (c.tag == 1069 || c.tag == 1072) {
      Grid g;
      g.frame = c.i32(1), g.volume = c.i32(2), g.nx = c.i32(3), g.ny = c.i32(4);
      g.psi = c.f32(5), g.theta = c.f32(6), g.grid_values[0] = c.f32(7), g.grid_values[1] = c.f32(8);
      for (int k = 0; k < 3; ++k) g.origin[k] = c.f32(9 + k);
      for (int k = 0; k < 6; ++k) g.axes[k] = c.f32(12 + k);
      EXPECT_EQ(c.payload.size() + 8, 80u + 4u * g.nx * g.ny) << "grid chunk: 80 bytes and the cells";
      for (std::size_t w = 18; w < c.words(); ++w) g.cells.push_back(c.f32(w));
      (c.tag == 1069 ? r.damage : r.spall).push_back(g);
    } else if (c.tag == 1071 || c.tag == 1073) {
      Hits h;
      h.frame = c.i32(1), h.volume = c.i32(2), h.nx = c.i32(3), h.ny = c.i32(4);
      EXPECT_EQ(c.payload.size() + 8, 28u + 12u * h.nx * h.ny) << "hit point chunk: 28 bytes and the points";
      for (std::size_t w = 5; w < c.words(); ++w) h.xyz.push_back(c.f32(w));
      (c.tag == 1071 ? r.hits : r.spall_hits).push_back(h);
    } else {
      Layers l;
      l.frame = c.i32(1), l.volume = c.i32(2), l.cell = c.i32(3);
      const std::size_t n = (c.words() - 4) / 5;
      EXPECT_EQ(c.words(), 4 + 5 * n) << "layer chunk of whole layers";
      for (std::size_t k = 0; k < n; ++k) {
        l.material.push_back(c.i32(4 + k));
        l.thickness.push_back(c.f32(4 + n + k));
        l.angle.push_back(c.f32(4 + 2 * n + k));
        l.part.push_back(c.i32(4 + 3 * n + k));
        l.path.push_back(c.f32(4 + 4 * n + k));
      }
      r.layers.push_back(l);
    }
  }
  return r;
}

// Area of a frame from its grid: the reached trajectories (D > 0) times the
// area one trajectory carries, 4 (Rt / n)^2 with Rt the half of the grid value.
double reached_area(const Grid& g) {
  const double Rt = 0.5 * g.grid_values[0];
  const double a = 4.0 * (Rt / g.nx) * (Rt / g.nx);
  int reached = 0;
  for (float d : g.cells) reached += d > 0.0f ? 1 : 0;
  return reached * a;
}

class VaaRun : public DeckRunTest {
 protected:
  FrameFile frames() const { return frame_file(out_file("va.out")); }
  Results chunks() const { return results((dir_ / "out" / "korvane.zel").string()); }
  RunResult run_gpu(const std::string& deck, const char* emulation) const {
    write("deck.k", deck);
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    const RunResult r = run_korvane_path("--disable-new-parser -i deck.k -o out", dir_.string(), emulation);
    unsetenv("KORVANE_GPU_EMULATION");
    return r;
  }
};

// The frame file's header is fixed: 24 lines.
TEST_F(VaaRun, FrameFileStartsWithItsTwentyFourHeaderLines) {
  const RunResult r = run_deck(kRoutes[1], deck_file("plates.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const FrameFile f = frames();
  std::vector<std::string> expected = {"#.Frame ID", "#*psi", "#$theta", "#!Projected target area"};
  for (int i = 1; i <= 20; ++i) expected.push_back("#!D > " + std::to_string(10 * i) + "%");
  EXPECT_EQ(f.header, expected);
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].text.size(), 154u) << "(i8,2f8.2,e10.3,20f6.3)";
  EXPECT_EQ(f.rows[0].fraction.size(), 20u);
  expect_in(out_file("korvane.info"), "[ VULNERABLE AREA ASSESSMENT ]");
  expect_in(out_file("korvane.info"), "  Number of trajectories      3364");
}

// Six axis views of a unit cube: each frame's projected area is the face
// area 1. The grid of 401 trajectories per side biases the area by about
// -2/n (the count of trajectories across a face is (n - 1) / (2 Rt) per unit
// length, each carrying (2 Rt / n)^2): 0.99552, -0.45 %.
TEST_F(VaaRun, CubeSeenAlongTheAxesShowsItsFaceArea) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck_file("cube_axes.k"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Results res = chunks();
    ASSERT_EQ(res.damage.size(), 12u);
    const FrameFile f = frames();
    ASSERT_EQ(f.rows.size(), 12u);
    for (std::size_t k = 0; k < 12; ++k) {
      const Grid& g = res.damage[k];
      SCOPED_TRACE("frame psi " + std::to_string(g.psi) + " theta " + std::to_string(g.theta));
      EXPECT_EQ(g.nx, 401);
      EXPECT_EQ(g.frame, static_cast<int>(k) + 1);
      const double area = reached_area(g);
      EXPECT_NEAR(area, 1.0, 0.01) << "projected area against the face area";
      EXPECT_NEAR(area, 0.99552, 1e-4) << "the discrete count of the 401 x 401 grid";
      EXPECT_NEAR(f.rows[k].area, area, 0.0006) << "va.out row";
      // Nothing shields the cube: D = 1e6, every level reached.
      for (double x : f.rows[k].fraction) EXPECT_EQ(x, 1.0);
      // The hit points lie on the face seen: the first sample inside the cube.
      const Hits& h = res.hits[k];
      const double d[3] = {std::cos(g.theta * M_PI / 180) * std::cos(g.psi * M_PI / 180),
                           std::cos(g.theta * M_PI / 180) * std::sin(g.psi * M_PI / 180),
                           std::sin(g.theta * M_PI / 180)};
      int checked = 0;
      for (std::size_t c = 0; c < g.cells.size(); ++c) {
        if (!(g.cells[c] > 0.0f)) {
          EXPECT_TRUE(std::isnan(h.xyz[3 * c])) << "an unreached trajectory has no hit point";
          continue;
        }
        // Distance behind the face along the view direction: below one sample spacing (0.05).
        const double depth = 0.5 - ((h.xyz[3 * c] - 0.5) * d[0] + (h.xyz[3 * c + 1] - 0.5) * d[1] +
                                    (h.xyz[3 * c + 2] - 0.5) * d[2]);
        EXPECT_GE(depth, -1e-6);
        EXPECT_LE(depth, 0.051);
        ++checked;
      }
      EXPECT_EQ(checked, 231 * 231) << "231 trajectories across each face";
    }
  }
}

// Seen along (1, 1, 1) the cube projects as the regular hexagon of area
// sqrt(3): 1.72344 against 1.73205 (-0.50 %, the -2/n of the grid).
TEST_F(VaaRun, CubeSeenAlongItsDiagonalShowsTheHexagon) {
  const RunResult r = run_deck(kRoutes[1], deck_file("cube_diagonal.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Results res = chunks();
  ASSERT_EQ(res.damage.size(), 1u);
  const double area = reached_area(res.damage[0]);
  EXPECT_NEAR(area, std::sqrt(3.0), 0.01 * std::sqrt(3.0)) << "hexagon area";
  EXPECT_NEAR(area / std::sqrt(3.0) - 1.0, -2.0 / 401.0, 0.001) << "bias of the grid";
}

// D of the trajectories of a frame behind the plate halves (grid axes: u =
// y, v = -x for the view from +z).
struct Halves {
  std::vector<float> a, b;
};
Halves halves(const Grid& g) {
  Halves h;
  const double Rt = 0.5 * g.grid_values[0];
  for (int j = 0; j < g.ny; ++j)
    for (int i = 0; i < g.nx; ++i) {
      const float D = g.cells[static_cast<std::size_t>(j * g.nx + i)];
      if (!(D > 0.0f)) continue;
      const double x = 0.05 - (2.0 * j / (g.ny - 1) - 1.0) * Rt;
      const double y = 0.05 + (2.0 * i / (g.nx - 1) - 1.0) * Rt;
      if (y < 0.001 || y > 0.099) continue;
      if (x < 0.049) h.a.push_back(D);
      if (x > 0.051) h.b.push_back(D);
    }
  return h;
}

// Plate A (16 mm) is perforated by the 20 mm capacity, plate B (23.5 mm)
// is not: behind A D = 1.25, behind B 0.851, each to the sample spacing
// (0.05 mm over the thickness: 0.3 %). Levels 1 to 8 take the whole area,
// 9 to 12 the half behind A, 13 to 20 none; every trajectory crosses one
// layer of its plate's thickness, at normal incidence.
TEST_F(VaaRun, PlatesSwitchDamageLevelsAtThePerforationLimit) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck_file("plates.k"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const FrameFile f = frames();
    ASSERT_EQ(f.rows.size(), 1u);
    for (int i = 1; i <= 20; ++i) {
      const double expected = i <= 8 ? 1.0 : i <= 12 ? 0.5 : 0.0;
      EXPECT_EQ(f.rows[0].fraction[static_cast<std::size_t>(i - 1)], expected) << "level " << i;
    }
    const Results res = chunks();
    ASSERT_EQ(res.damage.size(), 1u);
    const Halves h = halves(res.damage[0]);
    ASSERT_GT(h.a.size(), 700u);
    ASSERT_GT(h.b.size(), 700u);
    for (float D : h.a) EXPECT_NEAR(D, 20.0 / 16.0, 0.004 * 20.0 / 16.0) << "behind plate A";
    for (float D : h.b) EXPECT_NEAR(D, 20.0 / 23.5, 0.004 * 20.0 / 23.5) << "behind plate B";
    EXPECT_NEAR(reached_area(res.damage[0]), 0.01, 0.04 * 0.01) << "0.1 x 0.1 m target, n = 58";
    std::size_t cells = 0;
    for (const Layers& l : res.layers) {
      ASSERT_EQ(l.material.size(), 1u) << "one layer";
      EXPECT_EQ(l.material[0], 1);
      const double t = l.part[0] == 1 ? 0.016 : 0.0235;
      EXPECT_TRUE(l.part[0] == 1 || l.part[0] == 2);
      EXPECT_NEAR(l.thickness[0], t, 1e-4) << "equivalent thickness of the layer (armour factor 1)";
      EXPECT_NEAR(l.path[0], t, 1e-4) << "path length in the layer";
      EXPECT_NEAR(l.angle[0], 0.0, 1e-3) << "normal incidence";
      ++cells;
    }
    std::size_t reached = 0;
    for (float D : res.damage[0].cells) reached += D > 0.0f ? 1 : 0;
    EXPECT_EQ(cells, reached) << "one layer chunk per reached trajectory";
  }
}

// Seen 30 degrees off the plates' normal (theta = 60), a trajectory crosses
// t / cos 30 of plate: D = P cos 30 / t (1.0825 behind A, 0.737 behind B),
// and the layer's impact angle is 30 degrees.
TEST_F(VaaRun, ObliquePathThroughAPlateCountsItsLength) {
  const std::string deck = replaced(deck_file("plates.k"), "0.0, 0.0, 1, 90.0, 90.0, 1, 0", "0.0, 0.0, 1, 60.0, 60.0, 1, 0");
  const RunResult r = run_deck(kRoutes[1], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Results res = chunks();
  // Layers entered through a plate's top face meet it at 30 degrees, those
  // entered through a plate's side (the rim of B, the side of A below B) at
  // 60. The trajectories through one top face only give D and the path.
  std::map<int, std::vector<float>> D, path;
  for (const Layers& l : res.layers) {
    for (float a : l.angle) EXPECT_TRUE(std::fabs(a - 30.0f) < 0.01f || std::fabs(a - 60.0f) < 0.01f) << a;
    if (l.part.size() != 1 || std::fabs(l.angle[0] - 30.0f) > 0.01f) continue;
    D[l.part[0]].push_back(static_cast<float>(0.020 / l.thickness[0]));
    path[l.part[0]].push_back(l.path[0]);
  }
  ASSERT_GT(D[1].size(), 300u);
  ASSERT_GT(D[2].size(), 300u);
  auto median = [](std::vector<float> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  EXPECT_NEAR(median(D[1]), 1.25 * std::cos(M_PI / 6), 0.005);
  EXPECT_NEAR(median(D[2]), (20.0 / 23.5) * std::cos(M_PI / 6), 0.005);
  EXPECT_NEAR(median(path[1]), 0.016 / std::cos(M_PI / 6), 1e-4);
  EXPECT_NEAR(median(path[2]), 0.0235 / std::cos(M_PI / 6), 1e-4);
}

// With the command's angle dependency curve (0.8 at every angle) the layer
// met at 30 degrees counts cos 30 P / (0.8 capacity) per unit of path: the
// path t / cos 30 gives T = t / 0.8, D = 0.8 P / t (1.0 behind A, 0.681
// behind B) whatever the angle. Both paths.
TEST_F(VaaRun, AngleCurveSetsTheResistanceOfAnObliquePlate) {
  std::string deck = replaced(deck_file("plates.k"), "0.0, 0.0, 1, 90.0, 90.0, 1, 0", "0.0, 0.0, 1, 60.0, 60.0, 1, 0");
  deck = replaced(replaced(deck, "0, 0, 0.0, 0, 0, 0, 0, 0\n", "0, 5, 0.0, 0, 0, 0, 0, 0\n"), "*END",
                  "*CURVE\n5\n0.0, 0.8\n90.0, 0.8\n*END");
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=4"}) {
    SCOPED_TRACE(emulation ? "GPU path" : "CPU path");
    const RunResult r = run_gpu(deck, emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::map<int, std::vector<float>> D;
    for (const Layers& l : chunks().layers)
      if (l.part.size() == 1 && std::fabs(l.angle[0] - 30.0f) < 0.01f)
        D[l.part[0]].push_back(static_cast<float>(0.020 / l.thickness[0]));
    ASSERT_GT(D[1].size(), 300u);
    ASSERT_GT(D[2].size(), 300u);
    for (auto& [part, v] : D) {
      std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
      const double expected = 0.8 * 0.020 / (part == 1 ? 0.016 : 0.0235);
      EXPECT_NEAR(v[v.size() / 2], expected, 0.005 * expected) << "plate " << part;
    }
  }
}

// Two 8 mm plates 5 mm apart: two layers of 8 mm each, D = 1.25 as for one
// 16 mm plate; the layers come in flight order (upper plate first).
TEST_F(VaaRun, PlatesWithAnAirGapMakeTwoLayers) {
  const RunResult r = run_deck(kRoutes[0], deck_file("stacked.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Results res = chunks();
  ASSERT_GT(res.layers.size(), 1000u);
  for (const Layers& l : res.layers) {
    ASSERT_EQ(l.part.size(), 2u);
    EXPECT_EQ(l.part[0], 1);
    EXPECT_EQ(l.part[1], 2);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(l.thickness[static_cast<std::size_t>(k)], 0.008, 1e-4);
      EXPECT_NEAR(l.path[static_cast<std::size_t>(k)], 0.008, 1e-4);
    }
  }
  for (float D : res.damage[0].cells) {
    if (D > 0.0f) {
      EXPECT_NEAR(D, 1.25, 0.006);
    }
  }
}

// The layer model's curves on the two 8 mm plates 5 mm apart (D = 1.25
// without them). The gap closed by the lower plate multiplies the plate's
// thickness by g = f + 1: a gap distance curve 100 G (f = 0.5 at 5 mm)
// gives T = 0.008 + 1.5 x 0.008, D = 1; a gap armour curve of T / P
// (f = 0.4) gives D = 0.020 / 0.0192 = 1.0417. The first-layer curve scales
// the first plate at the second layer's start by its value at the path
// length: 62.5 L = 0.5 gives D = 0.020 / 0.012 = 1.667. Both paths.
TEST_F(VaaRun, LayerCurvesScaleThePlatesBehindAGap) {
  const struct {
    const char* what;
    const char* fields;
    const char* curve;  // points of curve 5
    double D;
  } cases[] = {
      {"gap distance curve", "0, 0, 0.0, 0, 5, 0, 0, 0\n", "0.0, 0.0\n0.01, 1.0\n", 0.020 / 0.020},
      {"gap armour curve", "0, 0, 0.0, 0, 0, 5, 0, 0\n", "0.0, 0.0\n1.0, 1.0\n", 0.020 / 0.0192},
      {"first-layer curve", "0, 0, 0.0, 0, 0, 0, 0, 5\n", "0.0, 0.0\n0.016, 1.0\n", 0.020 / 0.012},
  };
  for (const auto& c : cases)
    for (const char* emulation : {static_cast<const char*>(nullptr), "threads=4"}) {
      SCOPED_TRACE(std::string(c.what) + (emulation ? ", GPU path" : ", CPU path"));
      const std::string deck = replaced(replaced(deck_file("stacked.k"), "0, 0, 0.0, 0, 0, 0, 0, 0\n", c.fields), "*END",
                                        std::string("*CURVE\n5\n") + c.curve + "*END");
      const RunResult r = run_gpu(deck, emulation);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Results res = chunks();
      ASSERT_EQ(res.damage.size(), 1u);
      std::vector<float> D;
      for (float x : res.damage[0].cells)
        if (x > 0.0f) D.push_back(x);
      ASSERT_GT(D.size(), 1000u);
      std::nth_element(D.begin(), D.begin() + static_cast<long>(D.size() / 2), D.end());
      EXPECT_NEAR(D[D.size() / 2], c.D, 0.01 * c.D) << "median D";
    }
}

// A 5 mm edge radius with the constant edge factor 0.4: trajectories within
// 5 mm of the plate's rim see 0.4 of its thickness, D = 3.125 (every level),
// the others D = 1.25. The rim band holds (0.1^2 - 0.09^2) / 0.1^2 = 19 % of
// the target. The rim faces (and only they) are the edge faces.
TEST_F(VaaRun, EdgeFactorWeakensThePlateNearItsRim) {
  const RunResult r = run_deck(kRoutes[1], deck_file("plate_edges.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const FrameFile f = frames();
  ASSERT_EQ(f.rows.size(), 1u);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(f.rows[0].fraction[static_cast<std::size_t>(i - 1)], 1.0) << i;
  for (int i = 13; i <= 20; ++i) EXPECT_NEAR(f.rows[0].fraction[static_cast<std::size_t>(i - 1)], 0.19, 0.01) << i;
  // The edge-face deck: its 32 rim faces (4 sides, 4 x 2 hexahedra each).
  const std::string edges = out_file("vaa_edge_face_set.k");
  std::istringstream in(edges);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_EQ(lines.front(), "*SET_FACE");
  EXPECT_EQ(lines[1], "4321");
  EXPECT_EQ(lines.back(), "*END");
  EXPECT_EQ(lines[2], "       1,       2,       5,       4");
}


// The GPU engine's evaluation samples its trajectories otherwise (2 R /
// samples from the far end of a ray of 2 R, against 3.5 Rg / M from
// 1.5 Rg in front of the target): on the plates both paths give the same
// level fractions and the areas agree within 0.5 %; D of each trajectory
// agrees to the sample spacings. One and eight worker threads of the host
// back end give the same bits of va.out and of every result chunk.
TEST_F(VaaRun, GpuPathAgreesWithTheCpuPathAndOverWorkerThreads) {
  const std::string deck = deck_file("plates.k");
  ASSERT_EQ(run_gpu(deck, nullptr).status, 0);
  const FrameFile cpu = frames();
  const Results cpu_res = chunks();
  std::string first_out;
  Results first;
  for (const char* emulation : {"threads=1", "threads=8"}) {
    SCOPED_TRACE(emulation);
    const RunResult r = run_gpu(deck, emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("gpu.info"), "Vulnerability analysis:");
    const FrameFile gpu = frames();
    ASSERT_EQ(gpu.rows.size(), 1u);
    EXPECT_EQ(gpu.rows[0].fraction, cpu.rows[0].fraction) << "level fractions";
    EXPECT_NEAR(gpu.rows[0].area, cpu.rows[0].area, 0.005 * cpu.rows[0].area);
    const Results res = chunks();
    ASSERT_EQ(res.damage.size(), 1u);
    EXPECT_NEAR(reached_area(res.damage[0]), reached_area(cpu_res.damage[0]), 0.005 * reached_area(cpu_res.damage[0]));
    ASSERT_EQ(res.damage[0].cells.size(), cpu_res.damage[0].cells.size());
    for (std::size_t c = 0; c < res.damage[0].cells.size(); ++c) {
      const float a = res.damage[0].cells[c], b = cpu_res.damage[0].cells[c];
      if (a > 0.0f && b > 0.0f) {
        EXPECT_NEAR(a, b, 0.006 * b) << "D of trajectory " << c;
      }
    }
    EXPECT_EQ(res.layers.size(), cpu_res.layers.size());
    if (first_out.empty()) {
      first_out = out_file("va.out");
      first = res;
    } else {
      EXPECT_EQ(out_file("va.out"), first_out) << "va.out of 1 and 8 worker threads";
      EXPECT_TRUE(res.raw == first.raw) << "result chunks of 1 and 8 worker threads";
    }
  }
}

// Debug bit 8 dumps the layers of the engine's pass to data.txt in the
// output folder, nowhere else; a folder in its place stops the run before it
// starts.
TEST_F(VaaRun, EngineLayerDumpGoesToTheOutputFolderOrStopsTheRun) {
  std::string deck = deck_file("plates.k");
  const std::size_t end = deck.rfind("*END");
  ASSERT_NE(end, std::string::npos);
  deck.insert(end, "*DEBUG\n8\n");
  RunResult r = run_gpu(deck, "threads=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string dump = out_file("data.txt");
  EXPECT_EQ(dump.rfind("angle\tthick\n", 0), 0u) << dump;
  EXPECT_GT(std::count(dump.begin(), dump.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data.txt")) << "nothing written outside the output folder";

  write("deck.k", deck);
  std::filesystem::remove_all(dir_ / "out");
  std::filesystem::create_directories(dir_ / "out" / "data.txt");
  r = run_korvane_path("--disable-new-parser -i deck.k -o out", dir_.string(), "threads=1");
  unsetenv("KORVANE_GPU_EMULATION");
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("has the name of a file the run writes"), std::string::npos) << r.out << r.err;
}

// The older command on the target of plates.k: its point march gives the
// same levels (D = 20 / (t rho) behind each plate), in rows of 152
// characters with 7 columns per angle; on both routes.
TEST_F(VaaRun, OlderCommandRunsItsOwnDeck) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck_file("plates_legacy.k"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const FrameFile f = frames();
    ASSERT_EQ(f.rows.size(), 1u);
    EXPECT_EQ(f.rows[0].text.size(), 152u) << "(i8,2f7.2,e10.3,20f6.3)";
    for (int i = 1; i <= 20; ++i)
      EXPECT_EQ(f.rows[0].fraction[static_cast<std::size_t>(i - 1)], i <= 8 ? 1.0 : i <= 12 ? 0.5 : 0.0) << i;
    const Results res = chunks();
    ASSERT_EQ(res.damage.size(), 1u);
    const Halves h = halves(res.damage[0]);
    ASSERT_GT(h.a.size(), 700u);
    for (float D : h.a) EXPECT_NEAR(D, 1.25, 0.005);
    for (float D : h.b) EXPECT_NEAR(D, 20.0 / 23.5, 0.004);
    expect_in(out_file("korvane.info"), "  Critical RHA thickness      0.02");
  }
}

// The older command's zone-sampling march (a sampling radius of 3 mm in
// column 3 of its table): where the whole sampling disc (its centre and the
// ring of 3 mm) lies in the plate, D = 20/16 = 1.25 as in the point march;
// within 3 mm of the rim the disc is partly outside and the covered share
// (with the coverage weight 0.5) raises D.
TEST_F(VaaRun, OlderCommandSamplesItsZones) {
  const RunResult r = run_deck(kRoutes[1], deck_file("zone_legacy.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Results res = chunks();
  ASSERT_EQ(res.damage.size(), 1u);
  const Grid& g = res.damage[0];
  const double Rt = 0.5 * g.grid_values[0];
  int inner = 0, rim = 0;
  for (int j = 0; j < g.ny; ++j)
    for (int i = 0; i < g.nx; ++i) {
      const float D = g.cells[static_cast<std::size_t>(j * g.nx + i)];
      if (!(D > 0.0f)) continue;
      const double x = 0.005 - (2.0 * j / (g.ny - 1) - 1.0) * Rt, y = 0.005 + (2.0 * i / (g.nx - 1) - 1.0) * Rt;
      const double to_rim = std::min({x, y, 0.01 - x, 0.01 - y});
      if (to_rim > 0.0032) {
        EXPECT_NEAR(D, 1.25, 0.005) << "disc inside the plate at " << x << ", " << y;
        ++inner;
      } else if (to_rim < 0.0028 && to_rim > 0.0002) {
        EXPECT_GT(D, 1.3) << "disc over the rim at " << x << ", " << y;
        ++rim;
      }
    }
  EXPECT_GE(inner, 9) << "trajectories with the disc inside";
  EXPECT_GE(rim, 50) << "trajectories with the disc over the rim";
}

// Two vital volumes under the plates ("left" under A, "right" under B):
// no frame rows, one block per volume with its area and levels; the chunks
// 1069 to 1073 per volume. A masking block over a corner of the left
// volume takes its area out; spall of the plate steel hits only the
// volumes behind a perforated plate, on both paths alike.
TEST_F(VaaRun, VitalVolumesWithMaskingAndSpall) {
  const RunResult r = run_deck(kRoutes[0], deck_file("vital.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  FrameFile f = frames();
  EXPECT_TRUE(f.rows.empty()) << "no frame rows with vital volumes";
  ASSERT_EQ(f.volumes.size(), 2u);
  EXPECT_EQ(f.names[11], "left");
  EXPECT_EQ(f.names[12], "right");
  const double left = f.volumes[11][0].area, right = f.volumes[12][0].area;
  EXPECT_NEAR(left, 0.005, 0.05 * 0.005);
  EXPECT_NEAR(right, left, 1e-6);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(f.volumes[11][0].fraction[static_cast<std::size_t>(i - 1)], i <= 12 ? 1.0 : 0.0) << i;
    EXPECT_EQ(f.volumes[12][0].fraction[static_cast<std::size_t>(i - 1)], i <= 8 ? 1.0 : 0.0) << i;
  }
  Results res = chunks();
  ASSERT_EQ(res.damage.size(), 2u);
  EXPECT_EQ(res.spall.size(), 2u);
  EXPECT_EQ(res.hits.size(), 2u);
  EXPECT_EQ(res.spall_hits.size(), 2u);
  EXPECT_EQ(res.damage[0].volume, 11);
  EXPECT_EQ(res.damage[1].volume, 12);

  // A masking block over 0.02 x 0.02 of the left volume.
  const std::string mask =
      "*NODE\n9001, 0.0, 0.0, 0.08\n9002, 0.02, 0.0, 0.08\n9003, 0.02, 0.02, 0.08\n9004, 0.0, 0.02, 0.08\n"
      "9005, 0.0, 0.0, 0.09\n9006, 0.02, 0.0, 0.09\n9007, 0.02, 0.02, 0.09\n9008, 0.0, 0.02, 0.09\n"
      "*ELEMENT_SOLID\n9001, 5, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008\n*PART\n\"mask\"\n5, 1\n"
      "*VAA_MASKING\n\"mask\"\n1, P, 5\n*END";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    ASSERT_EQ(run_deck(route, replaced(deck_file("vital.k"), "*END", mask)).status, 0);
    f = frames();
    EXPECT_NEAR(f.volumes[11][0].area, left - 0.0004, 0.0001) << "masked corner";
    EXPECT_NEAR(f.volumes[12][0].area, right, 1e-6);
  }

  // Spall cones of the plate steel.
  const std::string spall = replaced(deck_file("vital.k"), "*END", "*VAA_SPALL\n1, 60.0, 0.05, 10.0\n*END");
  std::vector<float> cpu_p[2];
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=4"}) {
    SCOPED_TRACE(emulation ? "GPU path" : "CPU path");
    ASSERT_EQ(run_gpu(spall, emulation).status, 0);
    res = chunks();
    ASSERT_EQ(res.spall.size(), 2u);
    for (int v = 0; v < 2; ++v) {
      const Grid& g = res.spall[static_cast<std::size_t>(v)];
      const double Rt = 0.5 * g.grid_values[0];
      int hit = 0;
      for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i) {
          const float p = g.cells[static_cast<std::size_t>(j * g.nx + i)];
          EXPECT_GE(p, 0.0f);
          EXPECT_LE(p, 1.0f);
          // Behind plate B (not perforated: x > 0.05 plus the cone's reach) no spall.
          const double x = 0.05 - (2.0 * j / (g.ny - 1) - 1.0) * Rt;
          if (x > 0.06) {
            EXPECT_EQ(p, 0.0f) << "spall behind the stopping plate";
          }
          if (p > 0.0f) ++hit;
        }
      EXPECT_GT(hit, 0) << "volume " << v + 1;
      if (!emulation) {
        cpu_p[v] = g.cells;
        continue;
      }
      // The engine's cone visits the faces in single precision with its
      // own shadow samples: the same trajectories carry spall, and their
      // mean probability agrees.
      double mean_cpu = 0, mean_gpu = 0;
      int differ = 0;
      for (std::size_t c = 0; c < g.cells.size(); ++c) {
        mean_cpu += cpu_p[v][c], mean_gpu += g.cells[c];
        differ += (cpu_p[v][c] > 0.0f) != (g.cells[c] > 0.0f) ? 1 : 0;
      }
      EXPECT_NEAR(mean_gpu, mean_cpu, 0.05 * mean_cpu) << "volume " << v + 1;
      EXPECT_LE(differ, static_cast<int>(g.cells.size() / 100)) << "volume " << v + 1;
    }
  }
}

// A steel plate over a vital slab (0.05 x 0.05 m of 1 mm hexahedra, its
// top 20 mm below the plate): every trajectory through the plate perforates
// it (D = 1.25) and throws a spall cone of 60 degrees. The top faces inside
// the cone cover sum a cos(phi) / (pi (d sin 30)^2), which over the disc the
// cone cuts from the slab's top is (2 / sin^2 30) (1 - cos 30) = 1.0718
// whatever the distance; with sensitivity 0.5 and intensity 0.2 the slab is
// hit with the probability 0.5 x 0.2 x 1.0718 = 0.1072 wherever the disc lies
// on the slab (0.10737 on the CPU path, 0.10736 on the GPU path over 100
// trajectories, +0.2 %, each within 0.6 %), and never where the cone misses
// it.
std::string spall_slab_deck() {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 1\n*NODE\n";
  // Plate: 10 x 10 hexahedra over 0.1 x 0.1, z 0.030 to 0.046; slab: 50 x 50
  // over 0.025 to 0.075, z 0.005 to 0.010.
  struct Block {
    int first_node, first_element, part, n;
    double x0, h, z0, z1;
  } blocks[] = {{1, 1, 1, 10, 0.0, 0.01, 0.030, 0.046}, {1001, 1001, 2, 50, 0.025, 0.001, 0.005, 0.010}};
  for (const Block& b : blocks)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j <= b.n; ++j)
        for (int i = 0; i <= b.n; ++i)
          d << b.first_node + i + (b.n + 1) * (j + (b.n + 1) * k) << ", " << b.x0 + b.h * i << ", " << b.x0 + b.h * j
            << ", " << (k == 0 ? b.z0 : b.z1) << "\n";
  d << "*ELEMENT_SOLID\n";
  for (const Block& b : blocks)
    for (int j = 0; j < b.n; ++j)
      for (int i = 0; i < b.n; ++i) {
        const int n0 = b.first_node + i + (b.n + 1) * j, up = (b.n + 1) * (b.n + 1);
        d << b.first_element + i + b.n * j << ", " << b.part << ", " << n0 << ", " << n0 + 1 << ", " << n0 + b.n + 2
          << ", " << n0 + b.n + 1 << ", " << n0 + up << ", " << n0 + 1 + up << ", " << n0 + b.n + 2 + up << ", "
          << n0 + b.n + 1 + up << "\n";
      }
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_ELASTIC\n2, 2700.0, 70.0e9, 0.3\n"
       "*PART\n\"plate\"\n1, 1\n*PART\n\"slab\"\n2, 2\n"
       "*TABLE\n\"armour capacities\"\n7, 2, 0\n1, 0.020\n"
       "*VAA\n\"spall over a slab\"\n1, 0\nP, 1, P, 2, 7, 0.020, 0.0025, 0, 0\n0.0, 0.0, 1, 90.0, 90.0, 1, 0\n"
       "0, 0, 0.0, 0, 0, 0, 0, 0\n1\n"
       "*VAA_VITAL_VOLUME\n\"slab\"\n11, P, 2, 0.5\n*VAA_SPALL\n1, 60.0, 0.021, 0.2\n*END\n";
  return d.str();
}

TEST_F(VaaRun, SpallConeHitsAVitalSlabWithTheCoveredShareOfTheCone) {
  const double alpha = M_PI / 6, expected = 0.5 * 0.2 * 2.0 * (1.0 - std::cos(alpha)) / (std::sin(alpha) * std::sin(alpha));
  const double r = 0.020 * std::tan(alpha);  // radius of the disc the cone cuts from the slab's top
  const std::string deck = spall_slab_deck();
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=4"}) {
    SCOPED_TRACE(emulation ? "GPU path" : "CPU path");
    const RunResult run = run_gpu(deck, emulation);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Results res = chunks();
    ASSERT_EQ(res.spall.size(), 1u);
    ASSERT_EQ(res.damage.size(), 1u);
    const Grid& g = res.spall[0];
    const double Rt = 0.5 * g.grid_values[0];
    double sum = 0, lowest = 1, highest = 0;
    int inside = 0, missed = 0;
    for (int j = 0; j < g.ny; ++j)
      for (int i = 0; i < g.nx; ++i) {
        const float p = g.cells[static_cast<std::size_t>(j * g.nx + i)];
        const double x = 0.05 - (2.0 * j / (g.ny - 1) - 1.0) * Rt, y = 0.05 + (2.0 * i / (g.nx - 1) - 1.0) * Rt;
        const double off = std::max(std::fabs(x - 0.05), std::fabs(y - 0.05));
        if (off < 0.025 - r - 0.0015) {
          sum += p, lowest = std::min<double>(lowest, p), highest = std::max<double>(highest, p);
          ++inside;
          const float D = res.damage[0].cells[static_cast<std::size_t>(j * g.nx + i)];
          EXPECT_NEAR(D, 1.25, 0.005) << "the slab is reached through the perforated plate";
        } else if (off > 0.025 + r + 0.0015) {
          missed += p > 0.0f ? 1 : 0;
        }
      }
    ASSERT_GT(inside, 60);
    EXPECT_NEAR(sum / inside, expected, 0.005 * expected) << "mean over " << inside << " trajectories";
    EXPECT_GT(lowest, 0.985 * expected);
    EXPECT_LT(highest, 1.015 * expected);
    EXPECT_EQ(missed, 0) << "trajectories whose cone misses the slab";
  }
}

// Refusals, each at its command and field on both routes.
TEST_F(VaaRun, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* what;
    std::string deck;
    std::string message;
  };
  const std::string plates = deck_file("plates.k"), vital = deck_file("vital.k");
  const Case cases[] = {
      {"spall without a vital volume", replaced(plates, "*END", "*VAA_SPALL\n1, 60.0, 0.05, 10.0\n*END"),
       "Requires at least one *VAA_VITAL_VOLUME command"},
      {"spall cone of 180 degrees", replaced(vital, "*END", "*VAA_SPALL\n1, 180.0, 0.05, 10.0\n*END"),
       "ragment cone angle must be finite and between 0 and 180 degrees"},
      {"spall material outside the table", replaced(vital, "*END", "*VAA_SPALL\n2, 60.0, 0.05, 10.0\n*END"),
       "Fragment material is not present in the VAA material property table"},
      {"vital volume outside the protected volume", replaced(vital, "12, P, 4, 0.5", "12, P, 2, 0.5"),
       "Vital volume part is not contained in the protected entity"},
      {"two masking commands of one id",
       replaced(plates, "*END", "*VAA_MASKING\n\"a\"\n5, P, 1\n*VAA_MASKING\n\"b\"\n5, P, 2\n*END"),
       "Error: Duplicate *VAA_MASKING command ID: 5"},
      {"masking with the older command",
       replaced(deck_file("plates_legacy.k"), "*END", "*VAA_MASKING\n\"a\"\n5, P, 1\n*END"),
       "Error: *VAA_MASKING is not supported with *VULNERABLE_AREA_ASSESSMENT"},
      {"vital volume with the older command",
       replaced(deck_file("plates_legacy.k"), "*END", "*VAA_VITAL_VOLUME\n\"v\"\n11, P, 3, 1.0\n*END"),
       "Not supported with *VULNERABLE_AREA_ASSESSMENT"},
      {"two assessment commands",
       replaced(plates, "*END", "*VAA\n\"again\"\n2, 0\nPS, 10, P, 3, 7, 0.020, 0.0025, 0, 0\n"
                                "0.0, 0.0, 1, 90.0, 90.0, 1, 0\n0, 0, 0.0, 0, 0, 0, 0, 0\n1\n*END"),
       "Multiple commands not allowed"},
      {"material table that does not exist", replaced(plates, "PS, 10, P, 3, 7,", "PS, 10, P, 3, 8,"),
       "Invalid table ID"},
      {"material of the table that does not exist", replaced(plates, "7, 2, 0\n1, 0.020", "7, 2, 0\n9, 0.020"),
       "Invalid material ID"},
      {"capacity of the table not positive", replaced(plates, "7, 2, 0\n1, 0.020", "7, 2, 0\n1, 0.0"),
       "Penetration capacity must be larger than 0"},
      {"reference capacity not positive", replaced(plates, "PS, 10, P, 3, 7, 0.020,", "PS, 10, P, 3, 7, 0.0,"),
       "Penetration capacity must be larger than 0"},
      {"protected volume part that does not exist", replaced(plates, "PS, 10, P, 3, 7,", "PS, 10, P, 33, 7,"),
       "No valid parts found"},
      {"more than 360 horizontal frames",
       replaced(plates, "0.0, 0.0, 1, 90.0, 90.0, 1, 0", "0.0, 360.0, 361, 90.0, 90.0, 1, 0"),
       "Frame count outside 1 to 360"},
      {"undefined gap curve", replaced(plates, "0, 0, 0.0, 0, 0, 0, 0, 0\n1\n", "0, 0, 0.0, 0, 77, 0, 0, 0\n1\n"),
       "Invalid curve/function ID"},
      {"critical thickness given twice",
       replaced(replaced(deck_file("plates_legacy.k"), "PS, 10, P, 3, 7, 0.020, 0, 0, 0",
                         "PS, 10, P, 3, 7, 0.020, 5, 0, 0"),
                "*END", "*CURVE\n5\n0.0, 0.02\n1.0, 0.02\n*END"),
       "Ambiguous definitions of critical equivalent RHA thickness"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_NE(r.status, 0);
      expect_in(r.out + r.err, c.message);
    }
  // A value in a field the assessment does not read has no effect: the
  // assessment runs as without it, with a warning at the field.
  const RunResult sound = run_deck(kRoutes[0], plates);
  ASSERT_EQ(sound.status, 0) << sound.out;
  const std::string areas = out_file("va.out");
  const int line = static_cast<int>(std::count(plates.begin(), plates.begin() + plates.find("0.0025, 0, 0\n"), '\n')) + 1;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string("a value in a field the command does not read, ") + route.label);
    const RunResult r = run_deck(route, replaced(plates, "0.0025, 0, 0\n", "0.0025, 0, 1.5\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    expect_in(out_file("korvane.err"), "#VAA#deck.k#" + std::to_string(line) +
                                           ",9#Field not read by this program; it has no effect: field 9 = 1.5 as written#");
    EXPECT_EQ(unused_field_warnings(r.out + r.err, out_file("korvane.err")), 1);
    EXPECT_EQ(out_file("va.out"), areas);
  }
}

}  // namespace
