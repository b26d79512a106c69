// *TRIM_SLAB through the binary: a steel plate of 12 x 6 x 2 hexahedra of
// 1 mm loses the slab beyond the plane x = 7.9 mm at 2 us (the removal depth
// is 1.8 element sizes: the columns from x = 9 mm on go, the nodes they
// uncover are pulled onto the plane and the plate behind them is smoothed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kPlate = std::string(KORVANE_TEST_DECKS) + "/trim/slab_plate.k";
constexpr int kNx = 12, kNy = 6;
constexpr double kCut = 7.9e-3, kSpeed = 10.0, kElementMass = 7800.0 * 1e-9;
constexpr double kTime = 2.0e-6;  // the function t - 2 us turns positive

int node_id(int i, int j, int k) { return 1 + i + (kNx + 1) * (j + (kNy + 1) * k); }

std::string with(const std::string& deck, const std::string& from, const std::string& to) {
  std::string d = deck;
  const size_t at = d.find(from);
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

std::vector<double> frame_coordinates(const std::filesystem::path& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  const auto f = zel_reader::read((folder / name).string(), false);
  const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
  return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
}

// Rows of one sensor of sensor.out.
std::vector<std::vector<double>> sensor_rows(const std::string& text, double id) {
  std::vector<std::vector<double>> out;
  for (const auto& r : text_series_rows(text))
    if (r.size() > 4 && r[1] == id) out.push_back(r);
  return out;
}

}  // namespace

// The slab's elements leave the model with their mass and their kinetic
// energy (which the free nodes they leave behind carry on): the plate keeps
// 108 of its 144 elements, each with its own mass, fills exactly the box up
// to the plane, and the uncovered nodes lie on the plane and, at the
// surface, on the plate's faces. The sensor of the slab moves to the
// integration point nearest to it of the first element at the cut-surface
// node nearest to it; the sensor of the plate stays where it was. An ALL
// command cuts the same.
TEST_F(DeckRunTest, SlabCutOffDuringTheRunLeavesTheModel) {
  const std::string plate = read_file_text(kPlate);
  for (const std::string& deck : {plate, with(plate, "P, 1, 4, 9", "ALL, 0, 4, 9")})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (deck == plate ? ", part" : ", all parts"));
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "[ TRIM SLAB ]");
      expect_in(out_file("korvane.info"), "  Coordinate system ID        4");
      const auto parts = text_series_rows(out_file("part.out"));
      ASSERT_GT(parts.size(), 10u);
      for (const auto& row : parts) {
        const double elements = row[0] < kTime ? 144.0 : 108.0;
        EXPECT_NEAR(row[3], elements * kElementMass, 1e-9 * row[3]) << "mass at " << row[0];
        if (row[0] > kTime) {
          EXPECT_NEAR(row[2], kCut * 6e-3 * 2e-3, 1e-9 * row[2]) << "volume at " << row[0];
        }
      }
      const auto e = text_series_rows(out_file("energy.out"));
      const double ke0 = e.front()[7];
      EXPECT_NEAR(ke0, 0.5 * 144 * kElementMass * kSpeed * kSpeed, 1e-6 * ke0);
      for (const auto& row : e) {
        EXPECT_NEAR(row.back(), e.front().back(), 1e-6 * ke0) << "balance at " << row[0];
        if (row[0] <= kTime) continue;
        EXPECT_NEAR(row[7], ke0 * 108.0 / 144.0, 1e-6 * ke0) << "plate at " << row[0];
        EXPECT_NEAR(row[10], ke0 * 36.0 / 144.0, 1e-6 * ke0) << "free nodes at " << row[0];
      }
      // The cut surface: the layer x = 9 mm pulled onto the plane, on the faces.
      const auto x = frame_coordinates(dir_ / "out", 4);
      ASSERT_EQ(x.size(), 3u * 13 * 7 * 3);
      const double y0 = x[1];  // node 1, far from the cut, moves with the plate
      for (int k = 0; k <= 2; ++k)
        for (int j = 0; j <= kNy; ++j) {
          const double* p = &x[3 * static_cast<size_t>(node_id(9, j, k) - 1)];
          EXPECT_NEAR(p[0], kCut, 1e-12) << "node " << node_id(9, j, k);
          EXPECT_NEAR(p[1] - y0, 1e-3 * j, 1e-12) << "node " << node_id(9, j, k);
          EXPECT_NEAR(p[2], 1e-3 * k, 1e-12) << "node " << node_id(9, j, k);
        }
      // Sensors.
      const auto s5 = sensor_rows(out_file("sensor.out"), 5), s6 = sensor_rows(out_file("sensor.out"), 6);
      ASSERT_GT(s5.size(), 10u);
      ASSERT_EQ(s5.size(), s6.size());
      for (size_t k = 0; k < s5.size(); ++k) {
        const double y5 = s5[k][3] - kSpeed * s5[k][0], y6 = s6[k][3] - kSpeed * s6[k][0];
        EXPECT_NEAR(s6[k][2], 3.5e-3, 0.2e-3) << "sensor 6 at " << s6[k][0];
        EXPECT_NEAR(y6, 2.5e-3, 2e-7) << "sensor 6 at " << s6[k][0];
        if (s5[k][0] < kTime) {
          EXPECT_NEAR(s5[k][2], 11.5e-3, 1e-7) << "sensor 5 at " << s5[k][0];
          continue;
        }
        EXPECT_GT(s5[k][2], 7.0e-3) << "sensor 5 at " << s5[k][0];
        EXPECT_LE(s5[k][2], kCut) << "sensor 5 at " << s5[k][0];
        EXPECT_GT(y5, 1.0e-3);
        EXPECT_LT(y5, 2.0e-3);
        EXPECT_GT(s5[k][4], 0.0);
        EXPECT_LT(s5[k][4], 1.0e-3);
      }
    }
}

// A slab cut from a plate spinning at 2000 rad/s about its centre, along the
// plane through three nodes of the plate (x = 8 mm in the plate): the plate
// keeps the same 108 elements as at rest, every node it keeps lies on the
// plate's side of the plane that turned with it, and the balance holds. The
// velocities stay those of the rigid spin while the nodes near the cut are
// smoothed, so the plate takes up a small elastic energy (0.2 % of its
// kinetic energy).
TEST_F(DeckRunTest, SlabCutFromASpinningPlateTurnsWithIt) {
  const std::string plate = with(
      with(with(read_file_text(kPlate), "*COORDINATE_SYSTEM_FIXED\n\"cut\"\n4, 0.0079, 0.003, 0.001\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n",
                "*COORDINATE_SYSTEM_NODE\n\"cut\"\n4, " + std::to_string(node_id(8, 0, 0)) + ", " +
                    std::to_string(node_id(12, 0, 0)) + ", " + std::to_string(node_id(8, 6, 0)) + "\n"),
           "*INITIAL_VELOCITY\nP, 1, 0.0, 10.0, 0.0\n",
           "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 2000.0\n0.006, 0.003, 0.001, 0.0, 0.0, 0.0\n"),
      "*TIME\n4.0e-6", "*TIME\n6.0e-6");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, plate);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto parts = text_series_rows(out_file("part.out"));
    EXPECT_NEAR(parts.back()[3], 108 * kElementMass, 1e-9 * parts.back()[3]);
    const auto e = text_series_rows(out_file("energy.out"));
    for (const auto& row : e) {
      EXPECT_NEAR(row.back(), e.front().back(), 5e-4 * e.front().back()) << "balance at " << row[0];
      if (row[0] > kTime) {
        EXPECT_LT(row[1], 5e-3 * row[7]) << "elastic energy at " << row[0];
      }
    }
    const auto x = frame_coordinates(dir_ / "out", 6);
    ASSERT_EQ(x.size(), 3u * 13 * 7 * 3);
    // The plate's frame from its edge x = 0.
    const double* a = &x[3 * static_cast<size_t>(node_id(0, 0, 0) - 1)];
    const double* b = &x[3 * static_cast<size_t>(node_id(0, kNy, 0) - 1)];
    double ey[2] = {b[0] - a[0], b[1] - a[1]};
    const double l = std::hypot(ey[0], ey[1]);
    ey[0] /= l;
    ey[1] /= l;
    EXPECT_GT(std::abs(ey[0]), 0.01) << "the plate should have turned (by 12 mrad, 70 um over its width)";
    const double ex[2] = {ey[1], -ey[0]};
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= kNy; ++j)
        for (int i = 0; i <= 9; ++i) {
          const double* p = &x[3 * static_cast<size_t>(node_id(i, j, k) - 1)];
          EXPECT_LE((p[0] - a[0]) * ex[0] + (p[1] - a[1]) * ex[1], 8e-3 + 2e-6) << "node " << node_id(i, j, k);
        }
  }
}

// The state of the reshaped elements is mapped from the old mesh: a plastic
// strain of 0.1 everywhere stays 0.1 at every point of the elements next to
// the cut, which stay stress-free.
TEST_F(DeckRunTest, SlabCarriesAUniformPlasticStrainOntoTheReshapedElements) {
  const std::string deck = with(
      with(read_file_text(kPlate), "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n",
           "*MAT_METAL\n1, 7800.0, 210.0e9, 0.3\n3, 0, 0, 0, 0, 0, 0, 0\n*CURVE\n3\n0, 300.0e6\n1, 500.0e6\n"
           "*FUNCTION\n31, 0, 0, 0, 0, 0\n0.1\n*INITIAL_PLASTIC_STRAIN_FUNCTION\n1, P, 1, 31, 0\n"
           "*OUTPUT_ELEMENT\nE, 105\nE, 97\n"),
      "*INITIAL_VELOCITY\nP, 1, 0.0, 10.0, 0.0\n", "");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int after = 0;
    for (const auto& row : text_series_rows(out_file("element.out"))) {
      EXPECT_NEAR(row[16], 0.1, 1e-9) << "element " << row[1] << " point " << row[2] << " at " << row[0];
      for (int c = 3; c < 9; ++c) EXPECT_LT(std::abs(row[c]), 1e3) << "stress of element " << row[1];
      if (row[0] > kTime && row[1] == 105) {
        ++after;
        EXPECT_LT(row[15], 0.95e-9) << "element 105 should be squeezed by the smoothing";
      }
    }
    EXPECT_GE(after, 8);
  }
}

// Faulty commands stop at their field, on both routes; a value the cut does
// not read is taken with a warning at its field.
TEST_F(DeckRunTest, SlabRefusesFaultyCommands) {
  const std::string plate = read_file_text(kPlate);
  struct Case {
    const char* to;
    const char* message;
  } cases[] = {
      {"1\nP, 1, 8, 99", "Invalid coordinate system ID"},  // the system is checked first
      {"1\nP, 1, 4, 99", "Invalid function ID"},
      {"1\nP, 7, 4, 9", "Invalid part ID"},
      {"1\nPS, 7, 4, 9", "Invalid part set ID"},
      {"1\nNS, 1, 4, 9", "Invalid entity type"},
      {"0\nP, 1, 4, 9", "Invalid command ID"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.to);
      const RunResult r = run_deck(route, with(plate, "1\nP, 1, 4, 9", c.to));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, "TRIM_SLAB");
    }
  const std::string deck = with(plate, "1\nP, 1, 4, 9", "1\nP, 1, 4, 9, 1.0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    expect_unused_field_taken(run_deck(route, deck, "", "m=4"), deck_line_of(deck, "P, 1, 4, 9, 1.0"), 5);
  }
}

// The GPU path (emulated device) cuts the same slab and gives the CPU path's
// masses, energies and sensors, with the same bits on 1 and 8 worker threads.
TEST_F(DeckRunTest, SlabCutAgreesOnTheGpuPath) {
  write("plate.k", read_file_text(kPlate));
  auto run = [&](const char* folder, const char* emulation) {
    std::filesystem::remove_all(dir_ / folder);
    std::filesystem::create_directories(dir_ / folder);
    const RunResult r = run_korvane_path(std::string("-i plate.k -o ") + folder, dir_.string(), emulation);
    EXPECT_EQ(r.status, 0) << folder << "\n" << r.out;
  };
  run("cpu", nullptr);
  run("gpu1", "devices=1;threads=1");
  run("gpu8", "devices=1;threads=8");
  auto file = [&](const char* folder, const char* name) { return read_file_text((dir_ / folder / name).string()); };
  for (const char* name : {"part.out", "sensor.out"}) {
    const auto c = text_series_rows(file("cpu", name)), g = text_series_rows(file("gpu1", name));
    ASSERT_EQ(c.size(), g.size()) << name;
    for (size_t k = 0; k < c.size(); ++k)
      for (size_t j = 0; j < 6 && j < c[k].size(); ++j)
        EXPECT_NEAR(g[k][j], c[k][j], 1e-6 * std::max(1e-3, std::abs(c[k][j]))) << name << " row " << k << " column " << j;
  }
  const auto ec = text_series_rows(file("cpu", "energy.out")), eg = text_series_rows(file("gpu1", "energy.out"));
  ASSERT_EQ(ec.size(), eg.size());
  for (size_t k = 0; k < ec.size(); ++k) EXPECT_NEAR(eg[k].back(), ec[k].back(), 1e-6 * ec[0].back());
  EXPECT_EQ(file("gpu1", "korvane_0004.zel"), file("gpu8", "korvane_0004.zel"));
  EXPECT_EQ(file("gpu1", "sensor.out"), file("gpu8", "sensor.out"));
}

// A plate raised to cubic order is cut like the linear one: the nodes its
// raise adds come behind the corners and have no elements listed, and the
// corners behind the cut are smoothed all the same. The layer x = 8 mm,
// 0.1 mm beyond the plane when its neighbours are pulled onto it, is drawn
// back behind the plane, so the column in front of the cut keeps its shape
// and the plate keeps the linear plate's 108 elements (unsmoothed, that
// column came out inverted and failed: 96). Every corner ends where it ends
// in the linear plate. A plate raised to quadratic order is refused: its
// mid-side nodes would stay where they stood while its corners move.
TEST_F(DeckRunTest, SlabCutOfARaisedPlateSmoothsAsTheLinearOne) {
  const std::string plate = read_file_text(kPlate);
  const std::string raise = "*PART\n\"plate\"\n1, 1\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run_deck(route, plate);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto linear = frame_coordinates(dir_ / "out", 4);
    ASSERT_EQ(linear.size(), 3u * 13 * 7 * 3);
    r = run_deck(route, with(plate, raise, raise + "*CHANGE_P-ORDER\nP, 1, 3\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto parts = text_series_rows(out_file("part.out"));
    ASSERT_GT(parts.size(), 10u);
    EXPECT_NEAR(parts.back()[3], parts.front()[3] * 108.0 / 144.0, 1e-5 * parts.back()[3]);  // part.out: 6 digits
    const auto e = text_series_rows(out_file("energy.out"));
    for (const auto& row : e) EXPECT_NEAR(row.back(), e.front().back(), 1e-4 * e.front().back()) << "balance at " << row[0];
    const auto cubic = frame_coordinates(dir_ / "out", 4);
    ASSERT_GT(cubic.size(), linear.size());
    const double y0 = cubic[1] - linear[1];  // both move with the plate, at their own steps
    for (int k = 0; k <= 2; ++k)
      for (int j = 0; j <= kNy; ++j)
        for (int i = 0; i <= 9; ++i) {
          const size_t at = 3 * static_cast<size_t>(node_id(i, j, k) - 1);
          EXPECT_NEAR(cubic[at], linear[at], 1e-7) << "node " << node_id(i, j, k);
          EXPECT_NEAR(cubic[at + 1] - y0, linear[at + 1], 1e-7) << "node " << node_id(i, j, k);
          EXPECT_NEAR(cubic[at + 2], linear[at + 2], 1e-7) << "node " << node_id(i, j, k);
          if (i == 8) {
            EXPECT_LT(cubic[at], kCut - 0.5e-3) << "node " << node_id(i, j, k) << " should be drawn behind the plane";
          }
        }
    r = run_deck(route, with(plate, raise, raise + "*CHANGE_P-ORDER\nP, 1, 2\n"));
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, "Slab removal is not available for quadratic elements");
    expect_in(r.out, "TRIM_SLAB");
  }
}
