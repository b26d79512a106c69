// *TRIM through the binary: a steel blank of 20 x 20 x 1 mm, 10 x 10 cubic
// hexahedra of 2 x 2 x 1 mm (linear ones raised to cubic order), cut at 1 us
// along a closed trim line swept along z, the seed node at the centre: the
// disc or the square inside the line stays, the rest leaves the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

constexpr int kN = 10;
constexpr double kH = 2.0e-3, kT = 1.0e-3, kC = 10.0e-3, kPi = 3.14159265358979323846;
constexpr double kTrimTime = 1.0e-6;

int node_id(int i, int j, int k) { return 1 + i + (kN + 1) * (j + (kN + 1) * k); }
int element_id(int i, int j) { return 1 + i + kN * j; }

struct Point {
  double x, y;
};

Point turned(Point p, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {kC + c * (p.x - kC) - s * (p.y - kC), kC + s * (p.x - kC) + c * (p.y - kC)};
}

// A closed polygon: n corners on the circle of radius r about the centre,
// the first repeated at the end, starting at angle a0.
std::vector<Point> polygon(int n, double r, double a0) {
  std::vector<Point> p;
  for (int q = 0; q < n; ++q) {
    const double a = a0 + 2.0 * kPi * q / n;
    p.push_back({kC + r * std::cos(a), kC + r * std::sin(a)});
  }
  p.push_back(p.front());
  return p;
}

double polygon_area(const std::vector<Point>& p) {
  double a = 0.0;
  for (size_t k = 0; k + 1 < p.size(); ++k) a += p[k].x * p[k + 1].y - p[k + 1].x * p[k].y;
  return 0.5 * std::abs(a);
}

// Signed distance of a point from a closed polygon: negative inside.
double polygon_distance(const std::vector<Point>& p, Point x) {
  double d = 1e300;
  bool inside = false;
  for (size_t k = 0; k + 1 < p.size(); ++k) {
    const Point a = p[k], b = p[k + 1];
    const double ux = b.x - a.x, uy = b.y - a.y, L2 = ux * ux + uy * uy;
    const double t = std::clamp(((x.x - a.x) * ux + (x.y - a.y) * uy) / L2, 0.0, 1.0);
    d = std::min(d, std::hypot(x.x - a.x - t * ux, x.y - a.y - t * uy));
    if ((a.y > x.y) != (b.y > x.y) && x.x < a.x + (x.y - a.y) * ux / uy) inside = !inside;
  }
  return inside ? -d : d;
}

struct Blank {
  std::vector<Point> line;  // the trim line as the card gives it (z = 0)
  double turn = 0.0;        // the blank and its line turned about the centre
  double spin = 0.0;        // rad/s about the centre
  std::string card = "P, 1, 61, 1.0e-6, 0.0, 0.0, 1.0, 0";
  std::string extra;
  // Cells made of two prisms each: none, all but the 2 x 2 about the
  // centre, or all.
  enum { kNoPrisms, kPrismRing, kAllPrisms } prisms = kNoPrisms;
  // The upper half (rows j >= 5) a second part; part set 10 holds both.
  bool two_parts = false;
};

bool prism_cell(const Blank& b, int i, int j) {
  if (b.prisms == Blank::kAllPrisms) return true;
  return b.prisms == Blank::kPrismRing && !(i >= 4 && i <= 5 && j >= 4 && j <= 5);
}
// Prisms of cell (i, j): 1000 + 2 e and 1001 + 2 e, e its element id.
int prism_id(int i, int j, int half) { return 1000 + 2 * element_id(i, j) + half; }

std::string deck(const Blank& b) {
  std::string d = "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*NODE\n";
  char row[160];
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= kN; ++j)
      for (int i = 0; i <= kN; ++i) {
        const Point p = turned({i * kH, j * kH}, b.turn);
        std::snprintf(row, sizeof row, "%d, %.15g, %.15g, %.15g\n", node_id(i, j, k), p.x, p.y, k * kT);
        d += row;
      }
  // The hexahedra, when the blank holds any (a command without a line
  // stops the deck).
  if (b.prisms != Blank::kAllPrisms) d += "*ELEMENT_SOLID\n";
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) {
      if (prism_cell(b, i, j)) continue;
      std::snprintf(row, sizeof row, "%d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n", element_id(i, j),
                    b.two_parts && j >= 5 ? 2 : 1, node_id(i, j, 0),
                    node_id(i + 1, j, 0), node_id(i + 1, j + 1, 0), node_id(i, j + 1, 0), node_id(i, j, 1),
                    node_id(i + 1, j, 1), node_id(i + 1, j + 1, 1), node_id(i, j + 1, 1));
      d += row;
    }
  if (b.prisms != Blank::kNoPrisms) {
    d += "*ELEMENT_LPRISM\n";
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        if (!prism_cell(b, i, j)) continue;
        // Triangles (a b c) and (a c d) of the cell, each with its top.
        const int a = node_id(i, j, 0), c = node_id(i + 1, j + 1, 0);
        for (int half = 0; half < 2; ++half) {
          const int m = half == 0 ? node_id(i + 1, j, 0) : node_id(i, j + 1, 0);
          const int first = half == 0 ? m : a, second = half == 0 ? a : m;
          std::snprintf(row, sizeof row, "%d, 1, %d, %d, %d, %d, %d, %d\n", prism_id(i, j, half), first, second,
                        second + (kN + 1) * (kN + 1), first + (kN + 1) * (kN + 1), c, c + (kN + 1) * (kN + 1));
          d += row;
        }
      }
  }
  d += "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"blank\"\n1, 1\n*CHANGE_P-ORDER\nP, 1, 3\n";
  if (b.two_parts)
    d += "*PART\n\"upper half\"\n2, 1\n*CHANGE_P-ORDER\nP, 2, 3\n*SET_PART\n\"blank\"\n10\n1, 2\n";
  d += "*TRIM\n" + b.card + "\n";
  for (const Point& p : b.line) {
    const Point q = turned(p, b.turn);
    std::snprintf(row, sizeof row, "%.15g, %.15g, 0.0\n", q.x, q.y);
    d += row;
  }
  if (b.spin != 0.0) {
    std::snprintf(row, sizeof row, "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, %.15g\n%.15g, %.15g, 0.0005, 0.0, 0.0, 0.0\n",
                  b.spin, kC, kC);
    d += row;
  }
  return d + b.extra + "*END\n";
}

std::string with(const std::string& deck, const std::string& from, const std::string& to) {
  std::string d = deck;
  const size_t at = d.find(from);
  if (at != std::string::npos) d.replace(at, from.size(), to);
  return d;
}

struct Frame {
  std::vector<double> x;
  std::set<int> failed;
};

Frame frame(const std::filesystem::path& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  Frame out;
  const auto f = zel_reader::read((folder / name).string(), false);
  if (!f.error.empty()) return out;
  if (const auto* c = zel_reader::find(f.chunks, 1007, "Coordinate")) out.x = zel_reader::node_vector(*c).xyz;
  for (const auto& e : f.chunks)
    if (e.tag == 1016)
      for (size_t w = 1; w < e.words(); ++w) out.failed.insert(e.i32(w));
  return out;
}

// What a trimmed blank shows: the elements kept (by their mass: node masses
// are not moved), the kept area (from the part's volume), the failed
// elements of the frame after the cut and the corners of the kept ones.
struct Cut {
  int kept = 0;
  double area = 0.0;
  std::set<int> failed;
};

Cut check_cut(const DeckRunTest& t, const std::string& part_out, const Frame& after, const Blank& b, double tolerance) {
  Cut c;
  const auto rows = text_series_rows(part_out);
  EXPECT_GT(rows.size(), 10u);
  if (rows.size() < 2) return c;
  const double element_mass = rows.front()[3] / (kN * kN);
  EXPECT_NEAR(rows.front()[2], 20e-3 * 20e-3 * kT, 2e-4 * rows.front()[2]);
  for (const auto& row : rows) {
    if (row[0] < kTrimTime) {
      EXPECT_NEAR(row[3], kN * kN * element_mass, 1e-5 * row[3]);
      continue;
    }
    const double count = row[3] / element_mass;
    // part.out prints six digits.
    EXPECT_NEAR(count, std::round(count), 1e-4 * count) << "mass at " << row[0];
    c.kept = static_cast<int>(std::lround(count));
    c.area = row[2] / kT;
  }
  c.failed = after.failed;
  EXPECT_EQ(static_cast<int>(c.failed.size()), kN * kN - c.kept);
  // Every corner of every kept element inside the trim line or on it.
  std::vector<Point> line;
  for (const Point& p : b.line) line.push_back(turned(p, b.turn));
  EXPECT_GE(after.x.size(), 3u * node_id(kN, kN, 1));
  if (after.x.size() < 3u * node_id(kN, kN, 1)) return c;
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) {
      if (c.failed.count(element_id(i, j)) != 0) continue;
      for (int k = 0; k <= 1; ++k)
        for (int q = 0; q < 4; ++q) {
          const int node = node_id(i + (q == 1 || q == 2), j + (q >= 2), k);
          const Point p{after.x[3 * static_cast<size_t>(node - 1)], after.x[3 * static_cast<size_t>(node - 1) + 1]};
          EXPECT_LE(polygon_distance(line, p), tolerance) << "element " << element_id(i, j) << " node " << node;
          EXPECT_NEAR(after.x[3 * static_cast<size_t>(node - 1) + 2], k * kT, 1e-12);
        }
    }
  (void)t;
  return c;
}

}  // namespace

// A blank at rest trimmed by a circle (a closed 48-gon of radius 7 mm) and by
// a square of half-diagonal 8 mm turned by 0.3 rad: the kept elements keep
// their masses (a whole number of elements), every corner of every kept
// element lies inside the line or on it, and the kept area lies below the
// area inside the line by less than the lens areas of chords one element
// diagonal long: pi d^2 / 6 per full turn, d = 2.83 mm (4.19 mm^2), and for
// the square the four corners the chords cut off, d^2 / 2 each. The cut
// comes out the same when blank and line are turned by 0.7 rad together.
TEST_F(DeckRunTest, ClosedTrimLineKeepsTheInside) {
  struct Case {
    const char* label;
    std::vector<Point> line;
    double lens;  // the shortfall the chords between pulled corners allow
  } cases[] = {
      {"circle", polygon(48, 7.0e-3, 0.0), kPi * 8.0e-6 / 6.0 * 1.1},
      // A chord between pulled corners on the two sides cuts off each corner.
      {"square", polygon(4, 8.0e-3, 0.3), 4 * 8.0e-6 / 2.0},
  };
  for (const Case& c : cases) {
    Cut straight;
    for (double turn : {0.0, 0.7})
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.label) + ", " + c.label + ", turned by " + std::to_string(turn));
        Blank b;
        b.line = c.line;
        b.turn = turn;
        const RunResult r = run_deck(route, deck(b));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string info = out_file("korvane.info");
        expect_in(info, "[ TRIM LINES ]");
        expect_in(info, "  Seed node ID                61");
        expect_in(info, "  Trim line points:");
        if (turn == 0.0 && c.line.size() == 49) expect_in(info, "\n      0.0170      0.0100      0.0000\n      0.0169      0.0109      0.0000\n");
        const Cut cut = check_cut(*this, out_file("part.out"), frame(dir_ / "out", 2), b, 1e-9);
        const double inside = polygon_area(c.line);
        EXPECT_LE(cut.area, inside * (1.0 + 1e-5));
        EXPECT_GE(cut.area, inside - c.lens - 2e-4 * inside) << cut.area << " against " << inside;
        std::printf("  %s: %d elements kept, area %.6g mm^2 against %.6g inside the line\n", c.label, cut.kept,
                    cut.area * 1e6, inside * 1e6);
        if (turn == 0.0 && route.option == kRoutes[0].option) {
          straight = cut;
          continue;
        }
        EXPECT_EQ(cut.failed, straight.failed);
        EXPECT_NEAR(cut.area, straight.area, 1e-5 * straight.area);
      }
  }
}

// The circle cut from a blank spinning at 2000 rad/s about its centre: the
// same elements go as at rest, the kinetic energy is the same just after
// the cut as before it (the nodes keep their speeds; the elements cut off
// leave theirs on the free nodes), and energy.out stays balanced as the
// trimmed disc spins on.
TEST_F(DeckRunTest, SpinningBlankTrimmedRunsOnBalanced) {
  Blank rest;
  rest.line = polygon(48, 7.0e-3, 0.0);
  Blank spinning = rest;
  spinning.spin = 2000.0;
  const RunResult r0 = run_deck(kRoutes[0], deck(rest));
  ASSERT_EQ(r0.status, 0) << r0.out;
  const std::set<int> failed = frame(dir_ / "out", 2).failed;
  ASSERT_FALSE(failed.empty());
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(spinning));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(frame(dir_ / "out", 2).failed, failed);
    const auto e = text_series_rows(out_file("energy.out"));
    ASSERT_GT(e.size(), 10u);
    const double ke0 = e.front()[7];
    // Square of 20 mm spinning about its centre: (1/2) (m a^2 / 6) w^2 (the
    // lumped masses of the cubic elements give 1 % more).
    const double mass = 7800.0 * 20e-3 * 20e-3 * kT;
    EXPECT_NEAR(ke0, 0.5 * mass * 20e-3 * 20e-3 / 6.0 * 2000.0 * 2000.0, 1.5e-2 * ke0);
    bool after = false;
    for (const auto& row : e) {
      // The pulled corners keep their speeds, so the disc rings after the cut
      // (2.8e-4 J of elastic energy): the balance holds.
      EXPECT_NEAR(row.back(), e.front().back(), 1e-4 * ke0) << "balance at " << row[0];
      if (row[0] > kTrimTime && !after) {
        after = true;
        EXPECT_NEAR(row[7] + row[10], ke0, 1e-3 * ke0) << "kinetic energy just after the cut";
        EXPECT_LT(row[7], 0.5 * ke0);
      }
    }
    EXPECT_TRUE(after);
  }
}

// Open trim lines. Without a seed node a straight cut across the blank along
// x = 9.5 mm removes the column of elements it crosses and pulls their
// corners onto the line: both halves stay, 90 elements filling the whole
// blank. A line that misses the blank moves nothing and, with the seed,
// keeps every element.
TEST_F(DeckRunTest, OpenTrimLines) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    Blank b;
    b.line = {{9.5e-3, -1e-3}, {9.5e-3, 21e-3}};
    b.card = "P, 1, 0, 1.0e-6, 0.0, 0.0, 1.0, 0";
    RunResult r = run_deck(route, deck(b));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Frame after = frame(dir_ / "out", 2);
    EXPECT_EQ(after.failed.size(), 10u);
    for (int j = 0; j < kN; ++j) EXPECT_EQ(after.failed.count(element_id(4, j)), 1u) << "row " << j;
    auto rows = text_series_rows(out_file("part.out"));
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.back()[3], 0.9 * rows.front()[3], 1e-5 * rows.front()[3]);
    EXPECT_NEAR(rows.back()[2], rows.front()[2], 1e-5 * rows.front()[2]);
    for (int j = 0; j <= kN; ++j) {
      EXPECT_NEAR(after.x[3 * static_cast<size_t>(node_id(4, j, 0) - 1)], 9.5e-3, 1e-12);
      EXPECT_NEAR(after.x[3 * static_cast<size_t>(node_id(5, j, 1) - 1)], 9.5e-3, 1e-12);
    }
    b.line = {{25e-3, -1e-3}, {25e-3, 21e-3}};
    b.card = "P, 1, 61, 1.0e-6, 0.0, 0.0, 1.0, 0";
    r = run_deck(route, deck(b));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    after = frame(dir_ / "out", 2);
    EXPECT_TRUE(after.failed.empty());
    rows = text_series_rows(out_file("part.out"));
    EXPECT_NEAR(rows.back()[3], rows.front()[3], 1e-5 * rows.front()[3]);
    EXPECT_NEAR(rows.back()[2], rows.front()[2], 1e-5 * rows.front()[2]);
  }
}

// Faulty commands stop at their fields on both routes.
TEST_F(DeckRunTest, TrimRefusesFaultyCommands) {
  Blank b;
  b.line = polygon(4, 8.0e-3, 0.3);
  const std::string blank = deck(b);
  const std::string card = "P, 1, 61, 1.0e-6, 0.0, 0.0, 1.0, 0";
  struct Case {
    const char* to;
    const char* message;
  } cases[] = {
      {"NS, 1, 61, 1.0e-6, 0.0, 0.0, 1.0, 0", "Invalid entity type"},
      {"P, 7, 61, 1.0e-6, 0.0, 0.0, 1.0, 0", "Invalid part ID"},
      {"PS, 7, 61, 1.0e-6, 0.0, 0.0, 1.0, 0", "Invalid part set ID"},
      {"P, 1, 9999, 1.0e-6, 0.0, 0.0, 1.0, 0", "Invalid node ID"},
      {"P, 1, 61, 1.0e-6, 0.0, 0.0, 0.0, 0", "The cut direction has no length"},
      // The first stretch runs along the cut direction.
      {"P, 1, 61, 1.0e-6, 0.65, 0.33, 0.0, 0", "runs along the cut direction"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.to);
      std::string d = with(blank, card, c.to);
      if (std::string(c.message).find("along") != std::string::npos) {
        // A line whose first stretch points along (0.65, 0.33).
        const size_t at = d.find(c.to) + std::string(c.to).size() + 1;
        d.insert(at, "0.001, 0.001, 0.0\n0.0075, 0.0043, 0.0\n");
      }
      const RunResult r = run_deck(route, d);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, "TRIM");
    }
  // A point given twice makes a stretch of no length.
  {
    std::string d = blank;
    const size_t at = d.find(card) + card.size() + 1;
    d.insert(at, "0.001, 0.001, 0.0\n0.001, 0.001, 0.0\n");
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, d);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, "A trim line stretch has no length");
    }
  }
  // The ninth value of the first line is no field of the command (the
  // keyword route keeps the command's include there): it has no effect, and
  // each route warns of it at its line, the deck reader as a ninth value of
  // a line of eight.
  const std::string ninth = with(blank, card, card + ", 3");
  const int line = deck_line_of(ninth, card + ", 3");
  const RunResult reader = run_deck(kRoutes[0], ninth, "", "m=4");
  EXPECT_EQ(reader.status, 0) << reader.out << reader.err;
  expect_in(reader.err, "Warning at line " + std::to_string(line) +
                            " in file deck.k\nParameter count mismatch for command *TRIM: expected 8, received 9.");
  expect_unused_field_taken(run_deck(kRoutes[1], ninth, "", "m=4"), line, 9);
}

// A blank whose cells are prisms but for the 2 x 2 hexahedra about the
// centre (where the seed sits), trimmed by the circle: the cubic prisms the
// line crosses are cut as well, kept with their far corners on the line or
// removed, the kept ones (a whole number of prisms by their mass) inside
// the line. A blank of prisms alone has no hexahedron to hold the seed.
TEST_F(DeckRunTest, PrismsAreTrimmedToo) {
  Blank b;
  b.line = polygon(48, 7.0e-3, 0.0);
  b.prisms = Blank::kPrismRing;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(b));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Frame after = frame(dir_ / "out", 2);
    const auto rows = text_series_rows(out_file("part.out"));
    ASSERT_GT(rows.size(), 10u);
    const double prism_mass = rows.front()[3] / (2.0 * kN * kN);  // a hexahedron weighs two
    const double kept = rows.back()[3] / prism_mass;
    EXPECT_NEAR(kept, std::round(kept), 1e-4 * kept);
    int kept_prisms = 0, on_line = 0, pulled_prisms = 0;
    ASSERT_GE(after.x.size(), 3u * node_id(kN, kN, 1));
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        if (!prism_cell(b, i, j)) continue;
        for (int half = 0; half < 2; ++half) {
          if (after.failed.count(prism_id(i, j, half)) != 0) continue;
          ++kept_prisms;
          const int m = half == 0 ? node_id(i + 1, j, 0) : node_id(i, j + 1, 0);
          bool touches = false;
          for (int node : {node_id(i, j, 0), m, node_id(i + 1, j + 1, 0)}) {
            const Point p{after.x[3 * static_cast<size_t>(node - 1)], after.x[3 * static_cast<size_t>(node - 1) + 1]};
            const double d = polygon_distance(b.line, p);
            EXPECT_LE(d, 1e-9) << "prism " << prism_id(i, j, half) << " node " << node << " at " << p.x << ", " << p.y;
            if (std::abs(d) < 1e-9) {
              ++on_line;
              touches = true;
            }
          }
          pulled_prisms += touches ? 1 : 0;
        }
      }
    EXPECT_GT(kept_prisms, 8);
    EXPECT_GT(pulled_prisms, 8);
    EXPECT_GT(on_line, 16);
    std::printf("  %d prisms kept, %d of them on the line\n", kept_prisms, pulled_prisms);
    EXPECT_LE(rows.back()[2] / kT, polygon_area(b.line) * (1.0 + 1e-5));
    const auto e = text_series_rows(out_file("energy.out"));
    for (const auto& row : e) EXPECT_NEAR(row.back(), e.front().back(), 1e-9) << "balance at " << row[0];
  }
  b.prisms = Blank::kAllPrisms;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(b));
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, "Invalid element type");
  }
}

// The spinning blank trimmed on the GPU path (one emulated device): the CPU
// path's masses, volumes and energies and the same elements cut off, and
// the same bits on 1 and 8 worker threads.
TEST_F(DeckRunTest, TrimmedBlankAgreesOnTheGpuPath) {
  Blank b;
  b.line = polygon(48, 7.0e-3, 0.0);
  b.spin = 2000.0;
  write("blank.k", deck(b));
  auto run = [&](const char* folder, const char* emulation) {
    std::filesystem::remove_all(dir_ / folder);
    std::filesystem::create_directories(dir_ / folder);
    const RunResult r = run_korvane_path(std::string("-i blank.k -o ") + folder, dir_.string(), emulation);
    EXPECT_EQ(r.status, 0) << folder << "\n" << r.out;
  };
  run("cpu", nullptr);
  run("gpu1", "devices=1;threads=1");
  run("gpu8", "devices=1;threads=8");
  auto file = [&](const char* folder, const char* name) { return read_file_text((dir_ / folder / name).string()); };
  const auto c = text_series_rows(file("cpu", "part.out")), g = text_series_rows(file("gpu1", "part.out"));
  ASSERT_EQ(c.size(), g.size());
  ASSERT_FALSE(c.empty());
  for (size_t k = 0; k < c.size(); ++k)
    for (size_t j = 0; j < 4 && j < c[k].size(); ++j)
      EXPECT_NEAR(g[k][j], c[k][j], 1e-5 * std::max(1e-12, std::abs(c[k][j]))) << "row " << k << " column " << j;
  const auto ec = text_series_rows(file("cpu", "energy.out")), eg = text_series_rows(file("gpu1", "energy.out"));
  ASSERT_EQ(ec.size(), eg.size());
  for (size_t k = 0; k < ec.size(); ++k) {
    EXPECT_NEAR(eg[k][7], ec[k][7], 1e-5 * ec[0][7]) << "kinetic energy, row " << k;
    EXPECT_NEAR(eg[k].back(), ec[k].back(), 1e-5 * ec[0].back()) << "balance, row " << k;
  }
  EXPECT_EQ(frame(dir_ / "gpu1", 2).failed, frame(dir_ / "cpu", 2).failed);
  const std::string state = file("gpu1", "korvane_0002.zel");
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state, file("gpu8", "korvane_0002.zel"));
  EXPECT_EQ(file("gpu1", "energy.out"), file("gpu8", "energy.out"));
}

// The count tolerance (eighth value) with a seed node on the left of a
// straight cut along x = 9.5 mm: the column it crosses has four corners on
// the seed's side 1.5 mm deep (more than 0.4 of the element's diagonal), so
// with the tolerance 4 (also given as 0, its default, or 4.0) those elements
// stay with their far corners pulled onto the line (50 elements kept); 3
// (also written 3.0) asks for five corners on the seed's side: the column
// goes with all its corners pulled and the column before it stretches to
// the line (40 kept). The kept part fills the blank up to the line. A
// count of corners takes no fraction: 2.6 and 4.4 stop at their field.
TEST_F(DeckRunTest, CountToleranceDecidesWhatTheCutKeeps) {
  for (const Route& route : kRoutes)
    for (const char* fraction : {"2.6", "4.4"}) {
      SCOPED_TRACE(std::string(route.label) + ", tolerance " + fraction);
      Blank b;
      b.line = {{9.5e-3, -1e-3}, {9.5e-3, 21e-3}};
      b.card = "P, 1, " + std::to_string(node_id(2, 5, 0)) + ", 1.0e-6, 0.0, 0.0, 1.0, " + fraction;
      const RunResult r = run_deck(route, deck(b));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, std::string("field 8 (count tolerance) = ") + fraction +
                                   "; allowed: a whole number in [0, 3.4e38]");
    }
  struct Case {
    const char* tolerance;
    double kept;
  } cases[] = {{"4", 50}, {"0", 50}, {"4.0", 50}, {"3", 40}, {"3.0", 40}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ", tolerance " + c.tolerance);
      Blank b;
      b.line = {{9.5e-3, -1e-3}, {9.5e-3, 21e-3}};
      b.card = "P, 1, " + std::to_string(node_id(2, 5, 0)) + ", 1.0e-6, 0.0, 0.0, 1.0, " + c.tolerance;
      const RunResult r = run_deck(route, deck(b));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("part.out"));
      ASSERT_FALSE(rows.empty());
      EXPECT_NEAR(rows.back()[3], c.kept / 100.0 * rows.front()[3], 1e-5 * rows.front()[3]);
      EXPECT_NEAR(rows.back()[2], 9.5 / 20.0 * rows.front()[2], 1e-4 * rows.front()[2]);
      const Frame after = frame(dir_ / "out", 2);
      ASSERT_FALSE(after.x.empty());
      for (int j = 0; j <= kN; ++j)
        for (int k = 0; k <= 1; ++k) {
          const int node = node_id(c.kept == 50 ? 5 : 4, j, k);
          EXPECT_NEAR(after.x[3 * static_cast<size_t>(node - 1)], 9.5e-3, 1e-12) << "node " << node;
        }
    }
}

// The blank made of two parts (the upper half the second): the part set of
// both is cut as the single part was (the same elements go); the lower part
// alone loses only its crossed elements: the rest of it is connected to the
// seed's side through the upper half, which is not cut.
TEST_F(DeckRunTest, PartSetsAndSinglePartsAreCut) {
  Blank one;
  one.line = polygon(48, 7.0e-3, 0.0);
  const RunResult r0 = run_deck(kRoutes[0], deck(one));
  ASSERT_EQ(r0.status, 0) << r0.out;
  const std::set<int> failed = frame(dir_ / "out", 2).failed;
  Blank two = one;
  two.two_parts = true;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    two.card = "PS, 10, 61, 1.0e-6, 0.0, 0.0, 1.0, 0";
    RunResult r = run_deck(route, deck(two));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(frame(dir_ / "out", 2).failed, failed);
    expect_in(out_file("korvane.info"), "  Entity ID                   10");
    two.card = "P, 1, 61, 1.0e-6, 0.0, 0.0, 1.0, 0";
    r = run_deck(route, deck(two));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The crossed elements of the lower part that went with all their
    // corners pulled (a corner of each inside the line); those outside stay,
    // held to the seed's side through the upper half, which is not cut.
    std::set<int> crossed;
    for (int e : failed) {
      const int i = (e - 1) % kN, j = (e - 1) / kN;
      bool inside = false;
      for (int q = 0; q < 4; ++q)
        inside = inside || polygon_distance(one.line, {(i + (q == 1 || q == 2)) * kH, (j + (q >= 2)) * kH}) < 0.0;
      if (j < 5 && inside) crossed.insert(e);
    }
    EXPECT_FALSE(crossed.empty());
    EXPECT_EQ(frame(dir_ / "out", 2).failed, crossed);
  }
}

// A seed on an inner node of a cubic hexahedron stands for that element's
// first corner: node 243, the first node the raise to cubic order adds (on
// an edge of the first element, at the blank's corner), puts the seed side
// outside the circle: the ring stays (68 elements) with every corner of its
// elements outside the line, on it, or (where the straightening of a folded
// element puts a corner midway between two on the line) on a chord an
// element diagonal long (sagitta 0.15 mm), reaching into it no further than
// the lens areas of such chords (4.19 mm^2).
TEST_F(DeckRunTest, SeedOnAnInnerNodeStandsForTheFirstCorner) {
  Blank b;
  b.line = polygon(48, 7.0e-3, 0.0);
  b.card = "P, 1, 243, 1.0e-6, 0.0, 0.0, 1.0, 0";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(b));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("part.out"));
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.back()[3], 0.68 * rows.front()[3], 1e-5 * rows.front()[3]);
    const double outside = 20e-3 * 20e-3 - polygon_area(b.line), area = rows.back()[2] / kT;
    EXPECT_GE(area, outside);
    EXPECT_LE(area, outside + kPi * 8.0e-6 / 6.0 * 1.1);
    const Frame after = frame(dir_ / "out", 2);
    ASSERT_GE(after.x.size(), 3u * node_id(kN, kN, 1));
    EXPECT_EQ(after.failed.size(), 32u);
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        if (after.failed.count(element_id(i, j)) != 0) continue;
        for (int q = 0; q < 4; ++q) {
          const int node = node_id(i + (q == 1 || q == 2), j + (q >= 2), 0);
          const Point p{after.x[3 * static_cast<size_t>(node - 1)], after.x[3 * static_cast<size_t>(node - 1) + 1]};
          EXPECT_GE(polygon_distance(b.line, p), -0.2e-3) << "element " << element_id(i, j) << " node " << node;
        }
      }
  }
}
