// *FORMING through the binary: a steel sheet of 8 x 4 x 1 mm, one element
// through its thickness (hexahedra, or prisms with their triangles on the
// sheet's surfaces), pulled plastically to 20 % on its symmetry planes; the
// result frames carry the sheet thickness at the nodes and the thinning.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kHex = std::string(KORVANE_TEST_DECKS) + "/forming/sheet_hex.k";
const std::string kPrism = std::string(KORVANE_TEST_DECKS) + "/forming/sheet_prism.k";

struct Frame {
  std::vector<double> x;            // coordinates, 3 per node
  std::vector<float> thickness, thinning;
};

// A node scalar chunk (1020) of a frame by its name.
std::vector<float> node_scalar(const zel_reader::File& f, const std::string& name) {
  const auto* c = zel_reader::find(f.chunks, 1020, name);
  std::vector<float> v;
  if (c != nullptr)
    for (size_t w = 11; w < c->words(); ++w) v.push_back(c->f32(w));
  return v;
}

Frame frame(const std::string& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "/korvane_%04d.zel", k);
  const auto f = zel_reader::read(folder + name, false);
  Frame out;
  if (!f.error.empty()) return out;
  if (const auto* c = zel_reader::find(f.chunks, 1007, "Coordinate")) out.x = zel_reader::node_vector(*c).xyz;
  out.thickness = node_scalar(f, "Thickness");
  out.thinning = node_scalar(f, "Thickness reduction");
  return out;
}

// Node lists of the element cards of a deck.
std::vector<std::vector<int>> element_cards(const std::string& deck) {
  std::vector<std::vector<int>> out;
  std::istringstream in(deck);
  std::string line;
  bool elements = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '*') {
      elements = line == "*ELEMENT_SOLID" || line == "*ELEMENT_LPRISM";
      continue;
    }
    if (!elements) continue;
    std::vector<int> v;
    std::istringstream l(line);
    std::string field;
    while (std::getline(l, field, ',')) v.push_back(std::stoi(field));
    out.emplace_back(v.begin() + 2, v.end());
  }
  return out;
}

std::string with(const std::string& deck, const std::string& from, const std::string& to) {
  std::string d = deck;
  const size_t at = d.find(from);
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

// Area of the polygon through the points (3 reals each), about their centre.
double polygon_area(const std::vector<std::array<double, 3>>& p) {
  double c[3] = {0, 0, 0}, s[3] = {0, 0, 0};
  for (const auto& q : p)
    for (int d = 0; d < 3; ++d) c[d] += q[d] / static_cast<double>(p.size());
  for (size_t k = 0; k < p.size(); ++k) {
    const auto& q = p[k];
    const auto& r = p[(k + 1) % p.size()];
    const double a[3] = {q[0] - c[0], q[1] - c[1], q[2] - c[2]}, b[3] = {r[0] - c[0], r[1] - c[1], r[2] - c[2]};
    s[0] += 0.5 * (a[1] * b[2] - a[2] * b[1]);
    s[1] += 0.5 * (a[2] * b[0] - a[0] * b[2]);
    s[2] += 0.5 * (a[0] * b[1] - a[1] * b[0]);
  }
  return std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
}

}  // namespace

// Plastic flow keeps the volume: the mean thickness of every element's
// through-thickness lines times the area of its mid-surface stays its
// initial volume (the sheet thins unevenly, by 2 to 20 % along its length,
// as the plastic front runs in from the pulled end); the thinning is
// (1 - t / t0) 100 of the thickness at set-up, which is 1 mm everywhere.
TEST_F(DeckRunTest, SheetThicknessFollowsVolumeConstancy) {
  for (const std::string& path : {kHex, kPrism}) {
    const std::string deck = read_file_text(path);
    const auto cards = element_cards(deck);
    ASSERT_FALSE(cards.empty());
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(path + ", " + route.label);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Frame start = frame((dir_ / "out").string(), 0);
      const Frame end = frame((dir_ / "out").string(), 2);
      ASSERT_EQ(start.thickness.size(), 30u);
      ASSERT_EQ(end.thickness.size(), 30u);
      ASSERT_EQ(end.thinning.size(), 30u);
      ASSERT_EQ(end.x.size(), 90u);
      for (size_t i = 0; i < 30; ++i) {
        EXPECT_FLOAT_EQ(start.thickness[i], 1.0f) << "node " << i + 1;
        EXPECT_FLOAT_EQ(start.thinning[i], 0.0f) << "node " << i + 1;
        EXPECT_NEAR(end.thinning[i], (1.0 - end.thickness[i]) * 100.0, 1e-3) << "node " << i + 1;
      }
      float thinnest = 1.0f, thickest = 0.0f;
      for (float t : end.thickness) {
        thinnest = std::min(thinnest, t);
        thickest = std::max(thickest, t);
      }
      EXPECT_LT(thinnest, 0.93f) << "the sheet should have thinned";
      for (const auto& n : cards) {
        // Through-thickness lines: bottom and top nodes of the element.
        std::vector<std::pair<int, int>> lines;
        if (n.size() == 8) lines = {{n[0], n[4]}, {n[1], n[5]}, {n[2], n[6]}, {n[3], n[7]}};
        else lines = {{n[0], n[3]}, {n[1], n[2]}, {n[4], n[5]}};
        std::vector<std::array<double, 3>> mid;
        double t = 0.0;
        for (const auto& [b, top] : lines) {
          std::array<double, 3> m;
          for (int d = 0; d < 3; ++d) m[d] = 0.5 * (end.x[3 * (b - 1) + d] + end.x[3 * (top - 1) + d]);
          mid.push_back(m);
          t += 0.5 * (end.thickness[b - 1] + end.thickness[top - 1]) / static_cast<double>(lines.size());
        }
        const double volume0 = n.size() == 8 ? 4.0 : 2.0;
        EXPECT_NEAR(t * polygon_area(mid) / volume0, 1.0, 2e-3) << "element of node " << n[0];
      }
    }
  }
}

// *INITIAL_THICKNESS sets the reference of the thinning of its nodes (the
// rest keep their set-up thickness), also under the keyword *OUTPUT_FORMING;
// the restart deck carries the reference on.
TEST_F(DeckRunTest, InitialThicknessIsTheReferenceOfTheThinning) {
  const std::string deck = with(with(read_file_text(kHex), "*FORMING\n1\n",
                                     "*OUTPUT_FORMING\n1\n*INITIAL_THICKNESS\n5, 1.25\n20, 1.25\n"),
                                "*OUTPUT\n4.0e-5, 4.0e-6, 0, 0", "*OUTPUT\n4.0e-5, 4.0e-6, 8.0e-5, 0\n0, 0, P, 1");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Frame start = frame((dir_ / "out").string(), 0);
    const Frame end = frame((dir_ / "out").string(), 2);
    ASSERT_EQ(end.thinning.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
      const double t0 = (i == 4 || i == 19) ? 1.25 : 1.0;
      EXPECT_NEAR(start.thinning[i], (1.0 - 1.0 / t0) * 100.0, 1e-3) << "node " << i + 1;
      EXPECT_NEAR(end.thinning[i], (1.0 - end.thickness[i] / t0) * 100.0, 1e-3) << "node " << i + 1;
    }
    const std::string state = out_file("korvane_state01.k");
    expect_in(state, "*INITIAL_THICKNESS\n1, 0.100E+01");
    expect_in(state, "\n5, 0.125E+01");
    expect_in(state, "\n20, 0.125E+01");
  }
}

// Values the command cannot take stop at their field, on both routes.
TEST_F(DeckRunTest, FormingRefusesWhatItCannotUse) {
  const std::string deck = read_file_text(kHex);
  struct Case {
    std::string from, to;
    const char* message;
  } cases[] = {
      {"*FORMING\n1\n", "*FORMING\n2\n", "Invalid value"},
      {"*FORMING\n1\n", "*FORMING\n1\n*OUTPUT_FORMING\n1\n", "Multiple commands not allowed"},
      {"*FORMING\n1\n", "*FORMING\n1\n*INITIAL_THICKNESS\n99, 1.0\n", "Invalid node ID"},
      {"*FORMING\n1\n", "*FORMING\n1\n*INITIAL_THICKNESS\n3, -1.0\n", "Initial sheet thickness must not be negative"},
      {"*FORMING\n1\n", "*FORMING\n0\n*INITIAL_THICKNESS\n3, 1.0\n", "Initial sheet thickness needs sheet forming"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.to);
      const RunResult r = run_deck(route, with(deck, c.from, c.to));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
    }
}

// The GPU path (emulated device) gives the CPU path's sheet thickness and
// springback stage, with the same bits on 1 and 8 worker threads.
TEST_F(DeckRunTest, FormingAndSpringbackAgreeOnTheGpuPath) {
  const std::string sheet = read_file_text(kHex);
  std::string strip = read_file_text(std::string(KORVANE_TEST_DECKS) + "/forming/springback_strip.k");
  strip = with(strip, "*OUTPUT\n1.0, 1.0e-9, 0, 0", "*OUTPUT\n1.0, 2.0e-5, 0, 0");  // rows far apart
  write("sheet.k", sheet);
  write("strip.k", strip);
  auto run = [&](const char* deck, const char* folder, const char* emulation) {
    std::filesystem::remove_all(dir_ / folder);
    std::filesystem::create_directories(dir_ / folder);
    const RunResult r = run_korvane_path(std::string("-i ") + deck + " -o " + folder, dir_.string(), emulation);
    EXPECT_EQ(r.status, 0) << folder << "\n" << r.out;
    return r;
  };
  run("sheet.k", "cpu", nullptr);
  run("sheet.k", "gpu1", "devices=1;threads=1");
  run("sheet.k", "gpu8", "devices=1;threads=8");
  const Frame cpu = frame((dir_ / "cpu").string(), 2), gpu = frame((dir_ / "gpu1").string(), 2);
  ASSERT_EQ(cpu.thickness.size(), 30u);
  ASSERT_EQ(gpu.thickness.size(), 30u);
  for (size_t i = 0; i < 30; ++i) EXPECT_NEAR(gpu.thickness[i], cpu.thickness[i], 1e-5) << "node " << i + 1;
  EXPECT_EQ(read_file_text((dir_ / "gpu1" / "korvane_0002.zel").string()),
            read_file_text((dir_ / "gpu8" / "korvane_0002.zel").string()));
  const RunResult c = run("strip.k", "cpu", nullptr);
  const RunResult g1 = run("strip.k", "gpu1", "devices=1;threads=1");
  const RunResult g8 = run("strip.k", "gpu8", "devices=1;threads=8");
  auto end = [](const RunResult& r) {
    const size_t at = r.out.find("Termination at time");
    return at == std::string::npos ? -1.0 : std::strtod(r.out.c_str() + at + 19, nullptr);
  };
  EXPECT_NEAR(end(g1), end(c), 1e-9 * end(c)) << "the stage ended elsewhere on the GPU path";
  const auto ec = text_series_rows(read_file_text((dir_ / "cpu" / "energy.out").string()));
  const auto eg = text_series_rows(read_file_text((dir_ / "gpu1" / "energy.out").string()));
  ASSERT_EQ(ec.size(), eg.size());
  for (size_t k = 0; k < ec.size(); ++k) EXPECT_NEAR(eg[k].back(), ec[k].back(), 1e-4 * ec[0].back()) << ec[k][0];
  EXPECT_EQ(read_file_text((dir_ / "gpu1" / "energy.out").string()),
            read_file_text((dir_ / "gpu8" / "energy.out").string()));
  EXPECT_NEAR(end(g8), end(g1), 0.0);
}
