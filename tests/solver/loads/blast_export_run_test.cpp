// Blast-load export through the program on both deck routes: a charge of
// compressed gas particles loads a plate; the deck blast_export.inc the run
// writes into its output folder groups the plate's faces by impulse per
// area and time of peak and loads each group with one pulse. The pulses
// integrate to the impulse the plate took (measured as its momentum), and a
// structural run that includes the deck gives the plate the same impulse,
// group by group. Fixed-column form, smoothing, a continued run, thread
// count and refused values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

std::string head(double end, double series, double dump, const std::string& step_scale = "") {
  std::ostringstream d;
  d.precision(10);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << step_scale << "\n*OUTPUT\n" << end << ", " << series << ", " << dump
    << ", 0\n";
  return d.str();
}

constexpr int kCells = 10;          // blocks per side
constexpr double kFace = 0.1;       // block face size (m)
constexpr double kFront = 0.55;     // x of the loaded faces

// The plate across x in [0.55, 0.6]: kCells x kCells steel blocks of their
// own nodes and part (block b: nodes 8 (b - 1) + 1 .. 8 b, element and part
// b), so that each block's momentum is the impulse on its front face; face
// set 900 holds the front faces. With `joined` one plate of shared nodes in
// part 1 instead (node (i, j, k) = 1 + i + 2 (j + 11 k), i across).
std::string plate(bool joined) {
  std::ostringstream d;
  d.precision(17);
  const std::string steel = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
  if (joined) {
    d << "*NODE\n";
    for (int k = 0; k <= kCells; ++k)
      for (int j = 0; j <= kCells; ++j)
        for (int i = 0; i <= 1; ++i)
          d << 1 + i + 2 * (j + (kCells + 1) * k) << ", " << kFront + 0.05 * i << ", " << kFace * j << ", " << kFace * k
            << "\n";
    auto n = [](int i, int j, int k) { return 1 + i + 2 * (j + (kCells + 1) * k); };
    d << "*ELEMENT_SOLID\n";
    int e = 1;
    for (int k = 0; k < kCells; ++k)
      for (int j = 0; j < kCells; ++j)
        d << e++ << ", 1, " << n(0, j, k) << ", " << n(1, j, k) << ", " << n(1, j + 1, k) << ", " << n(0, j + 1, k) << ", "
          << n(0, j, k + 1) << ", " << n(1, j, k + 1) << ", " << n(1, j + 1, k + 1) << ", " << n(0, j + 1, k + 1) << "\n";
    d << steel << "*PART\n\"plate\"\n1, 1\n";
    return d.str();
  }
  d << "*NODE\n";
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j) {
      const int b = 1 + j + kCells * k, first = 8 * (b - 1);
      const double x[2] = {kFront, kFront + 0.05}, y[2] = {kFace * j, kFace * (j + 1)}, z[2] = {kFace * k, kFace * (k + 1)};
      const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
      for (int c = 0; c < 8; ++c)
        d << first + c + 1 << ", " << x[corner[c][0]] << ", " << y[corner[c][1]] << ", " << z[corner[c][2]] << "\n";
    }
  d << "*ELEMENT_SOLID\n";
  for (int b = 1; b <= kCells * kCells; ++b) {
    d << b << ", " << b;
    for (int c = 1; c <= 8; ++c) d << ", " << 8 * (b - 1) + c;
    d << "\n";
  }
  d << steel;
  for (int b = 1; b <= kCells * kCells; ++b) d << "*PART\n\"block " << b << "\"\n" << b << ", 1\n";
  d << "*SET_FACE\n900\n";
  for (int b = 1; b <= kCells * kCells; ++b) {
    const int f = 8 * (b - 1);
    d << f + 1 << ", " << f + 4 << ", " << f + 8 << ", " << f + 5 << "\n";
  }
  return d.str();
}

// Gas particles of density rho and energy density e in the box x < 0.3,
// 0.3 < y, z < 0.7, in the open unit box.
std::string charge(double e, int particles = 6000, double rho = 10.0) {
  std::ostringstream d;
  d.precision(10);
  d << "*PARTICLE_DOMAIN\nALL, 0, " << particles << ", 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n"
    << "0, 0, 0, 0, 0, 0\n0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.3, 0.3, 0.3, 0.7, 0.7\n"
    << "*PARTICLE_AIR\n\"charge\"\n1, 0\nUSER, 5, 0, 0, 0, 0, 0, 0\n" << rho << ", " << e
    << ", 1.4, 0.001, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  return d.str();
}

// One group of the keyword deck.
struct Group {
  double sign = 1.0;
  std::vector<std::pair<double, double>> points;
  std::vector<std::vector<int>> faces;  // four node ids each
  double impulse() const {
    double s = 0.0;
    for (size_t k = 0; k + 1 < points.size(); ++k)
      s += 0.5 * (points[k].second + points[k + 1].second) * (points[k + 1].first - points[k].first);
    return sign * s;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// The groups of a keyword deck, in order; empty when it does not read.
std::vector<Group> read_keyword_deck(const std::string& text) {
  const std::vector<std::string> L = lines_of(text);
  std::map<int, Group> groups;
  for (size_t i = 0; i < L.size(); ++i) {
    if (L[i] == "*LOAD_PRESSURE" && i + 1 < L.size()) {
      const std::string& l = L[i + 1];
      if (l.rfind("FS,", 0) != 0) return {};
      const int g = std::stoi(l.substr(3, 4));
      if (std::stoi(l.substr(8, 4)) != g) return {};
      groups[g].sign = l.find("-1.0") != std::string::npos ? -1.0 : 1.0;
    } else if (L[i] == "*CURVE" && i + 6 < L.size()) {
      Group& G = groups[std::stoi(L[i + 1])];
      for (size_t j = 0; j < 5; ++j) {
        const std::string& p = L[i + 2 + j];
        const size_t comma = p.find(',');
        G.points.emplace_back(std::stod(p.substr(0, comma)), std::stod(p.substr(comma + 1)));
      }
    } else if (L[i] == "*SET_FACE" && i + 1 < L.size()) {
      Group& G = groups[std::stoi(L[i + 1])];
      for (size_t j = i + 2; j < L.size() && L[j][0] != '*'; ++j) {
        std::vector<int> ids;
        for (size_t c = 0; c + 10 <= L[j].size(); c += 10) ids.push_back(std::stoi(L[j].substr(c, 10)));
        G.faces.push_back(ids);
      }
    }
  }
  if (L.empty() || L.back() != "*END") return {};
  std::vector<Group> out;
  for (int g = 1; g <= static_cast<int>(groups.size()); ++g) {
    if (!groups.count(g)) return {};
    out.push_back(groups[g]);
  }
  return out;
}

// Last "Momentum in X-direction" of each part in part.out.
std::map<int, double> momenta(const std::string& text) {
  std::map<int, double> m;
  size_t column = 0, k = 0;
  bool found = false;
  for (const std::string& l : lines_of(text)) {
    if (l.rfind("#!", 0) == 0 || l.rfind("#.", 0) == 0 || l.rfind("#$", 0) == 0) {
      if (l.find("Momentum in X-direction") != std::string::npos) column = k, found = true;
      ++k;
      continue;
    }
    if (l.empty() || l[0] == '#' || !found) continue;
    std::istringstream in(l);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    if (v.size() > column) m[static_cast<int>(v[1])] = v[column];
  }
  return m;
}

class BlastExportRun : public DeckRunTest {
 protected:
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }
};

const std::string kExport = "*EXPORT_PRESSURE\nFS, 900, 1, 4, 0.0, 0.0\n";

// The loose blocks: every group's pulse delivers the impulse per area that
// its blocks took (their momentum over the group's area), the pulses
// together the plate's whole impulse; a structural run including the deck
// (its step resolving the shortest pulse) gives each group's blocks that
// impulse per area again within 1 %, keeping the balance of energy.out. So
// on the GPU path too (the export was refused there): its pulses deliver
// the CPU path's within 1 % (0.04 %), and the plate's impulse within 1 %,
// each group's within 5 %: part.out's last row comes before the last
// pass's gas contact, whose impulses the export holds (0.6 % of the whole
// in this run, most of it on one group; on the CPU path that pass had no
// hit).
TEST_F(BlastExportRun, PulsesDeliverTheImpulseThePlateTookGroupByGroup) {
  const std::string mesh = plate(false);
  struct Run {
    const Route& route;
    const char* path;
  };
  const Run runs[] = {{kRoutes[0], ""}, {kRoutes[1], ""}, {kRoutes[0], "--gpu 0"}};
  double cpu_pulses = 0.0;
  for (const Run& run : runs) {
    const bool gpu = run.path[0] != '\0';
    const Route& route = run.route;
    SCOPED_TRACE(std::string(route.label) + (run.path[0] ? ", GPU path" : ", CPU path"));
    const RunResult r = run_deck(route, head(6.0e-4, 5.0e-5, 0.0) + mesh + charge(2.5e6) + kExport + "*END\n", "", run.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string deck = out_file("blast_export.inc");
    const std::vector<Group> groups = read_keyword_deck(deck);
    ASSERT_GE(groups.size(), 4u) << deck;
    const std::map<int, double> taken = momenta(out_file("part.out"));
    double total = 0.0;
    for (const auto& [part, m] : taken)
      if (part >= 1) total += m;  // part 0: the model's total row
    ASSERT_GT(total, 5.0);
    expect_in(out_file("korvane.info"), "[ EXPORT PRESSURE ]");

    // The structural run of the exported deck.
    fs::copy_file(out("blast_export.inc"), dir_ / "blast_export.inc", fs::copy_options::overwrite_existing);
    write("rerun.k", head(6.0e-4, 5.0e-5, 0.0, ", 0.05") + mesh + "*INCLUDE\nblast_export.inc\n*END\n");
    fs::remove_all(dir_ / "rerun");
    fs::create_directories(dir_ / "rerun");
    const RunResult again = run_korvane(std::string(route.option) + " -i rerun.k -o rerun", dir_.string());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const std::map<int, double> loaded = momenta(read_file_text((dir_ / "rerun/part.out").string()));

    double pulses = 0.0;
    std::vector<int> seen(kCells * kCells + 1, 0);
    for (size_t g = 0; g < groups.size(); ++g) {
      const Group& G = groups[g];
      ASSERT_FALSE(G.faces.empty());
      const double area = kFace * kFace * static_cast<double>(G.faces.size());
      double before = 0.0, after = 0.0;
      for (const std::vector<int>& f : G.faces) {
        ASSERT_EQ(f.size(), 4u);
        const int block = (f[0] - 1) / 8 + 1;
        ASSERT_EQ(f[0], 8 * (block - 1) + 1) << "group " << g + 1 << ": not a front face";
        ++seen[static_cast<size_t>(block)];
        before += taken.at(block);
        after += loaded.at(block);
      }
      pulses += G.impulse() * area;
      EXPECT_NEAR(G.impulse() / (before / area), 1.0, gpu ? 0.05 : 0.01) << "group " << g + 1 << " exported against taken";
      EXPECT_NEAR((after / area) / G.impulse(), 1.0, 0.01) << "group " << g + 1 << " rerun against exported";
    }
    for (int b = 1; b <= kCells * kCells; ++b) EXPECT_LE(seen[static_cast<size_t>(b)], 1) << "block " << b;
    EXPECT_NEAR(pulses / total, 1.0, gpu ? 0.01 : 5e-3) << "pulses " << pulses << ", plate " << total;
    if (!gpu) cpu_pulses = pulses;
    else EXPECT_NEAR(pulses / cpu_pulses, 1.0, 0.01) << "pulses on the GPU path against the CPU path's";
    // The rerun's energy balance against the work of the pressures.
    const std::vector<std::string> e = lines_of(read_file_text((dir_ / "rerun/energy.out").string()));
    ASSERT_FALSE(e.empty());
    std::istringstream last(e.back());
    std::vector<double> v;
    double x;
    while (last >> x) v.push_back(x);
    ASSERT_GE(v.size(), 12u);
    EXPECT_GT(v[11], 0.0);
    EXPECT_LE(std::fabs(v.back()), 0.01 * v[11]) << "balance " << v.back() << ", work " << v[11];
  }
}

}  // namespace

namespace {

// The pulse points of the fixed-column deck's groups, their element lines
// and factors.
struct FixedGroup {
  std::vector<int> elements;
  double sign = 0.0;
  std::vector<std::pair<double, double>> points;
};

std::vector<FixedGroup> read_fixed_deck(const std::vector<std::string>& L, size_t first) {
  std::vector<FixedGroup> out;
  for (size_t i = first; i < L.size(); ++i) {
    if (L[i].rfind("GROUP / '", 0) == 0) out.emplace_back();
    if (out.empty()) continue;
    FixedGroup& G = out.back();
    if (L[i].rfind("        ELE        ", 0) == 0)
      for (size_t c = 19; c + 9 <= L[i].size() && L[i].substr(c, 9) != std::string(9, ' '); c += 9)
        G.elements.push_back(std::stoi(L[i].substr(c, 9)));
    if (L[i].rfind("PREFA / ", 0) == 0) G.sign = std::stod(L[i].substr(24, 8));
    if (L[i].rfind("NAME", 0) == 0 && i + 6 < L.size() && L[i - 1].rfind("FUNCT / ", 0) == 0)
      for (size_t j = 1; j <= 5; ++j) G.points.emplace_back(std::stod(L[i + j].substr(0, 32)), std::stod(L[i + j].substr(32, 16)));
  }
  return out;
}

// Front-face element of the joined plate from the face's corner node ids.
int front_element(const std::vector<int>& nodes) {
  const int n = *std::min_element(nodes.begin(), nodes.end()) - 1;  // 2 (j + 11 k)
  const int j = (n / 2) % (kCells + 1), k = (n / 2) / (kCells + 1);
  return 1 + j + kCells * k;
}

}  // namespace

// A smoothing radius beyond the plate makes the whole front face one region:
// every front face takes the mean impulse per area and the same time of
// peak, so the ranges are zero and all 100 faces form one group, whose pulse
// delivers the plate's momentum over the front's area; the faces the gas
// never reached (sides and back) are in no group.
TEST_F(BlastExportRun, OneRegionOverTheFrontGivesOneGroup) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, head(1.0e-3, 5.0e-5, 0.0) + plate(true) + charge(2.5e6, 4000) +
                                            "*EXPORT_PRESSURE\nP, 1, 1, 0, 0.0, 10.0\n*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<Group> groups = read_keyword_deck(out_file("blast_export.inc"));
    ASSERT_EQ(groups.size(), 1u) << out_file("blast_export.inc");
    EXPECT_EQ(groups[0].faces.size(), static_cast<size_t>(kCells * kCells));
    const double plate_momentum = momenta(out_file("part.out")).at(1);
    ASSERT_GT(plate_momentum, 5.0);
    // The impulse of the run's last pass is exported but reaches the plate
    // only in the pass after: a few impacts in thousands.
    EXPECT_NEAR(groups[0].impulse() * 1.0 / plate_momentum, 1.0, 5e-3);
  }
}

// The fixed-column deck (format 0 with its ruler line, any other format
// without) holds the groups of the keyword deck: one element line entry per
// face (the face's element), the factor and the five points; a pressure
// beyond its 16 columns stops the run at the format instead of writing
// asterisks, and no deck is written.
TEST_F(BlastExportRun, FixedColumnDeckHoldsTheSameGroups) {
  const std::string body = head(6.0e-4, 5.0e-5, 0.0) + plate(true);
  auto deck = [&](int format, double energy) {
    return body + charge(energy, 4000, energy < 1e6 ? 1.0 : 10.0) + "*EXPORT_PRESSURE\nP, 1, " + std::to_string(format) + ", 3, 0.0, 0.0\n*END\n";
  };
  const Route& route = kRoutes[1];
  ASSERT_EQ(run_deck(route, deck(1, 4.0e5)).status, 0);
  const std::vector<Group> groups = read_keyword_deck(out_file("blast_export.inc"));
  ASSERT_GE(groups.size(), 3u);
  for (int format : {0, 2}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const RunResult r = run_deck(route, deck(format, 4.0e5));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> L = lines_of(out_file("blast_export.inc"));
    ASSERT_FALSE(L.empty());
    const std::string ruler = "#---5---10----5---20----5---30----5---40----5---50----5---60----5---70----5---80";
    EXPECT_EQ(L.front() == ruler, format == 0);
    for (const std::string& l : L) EXPECT_EQ(l.size(), 80u) << l;
    const std::vector<FixedGroup> fixed = read_fixed_deck(L, 0);
    ASSERT_EQ(fixed.size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      SCOPED_TRACE("group " + std::to_string(g + 1));
      const std::string name = "blast_load" + std::to_string(g + 1);
      expect_in(out_file("blast_export.inc"), "GROUP / '" + name + std::string(15 - name.size(), ' ') + "'");
      std::vector<int> expected;
      for (const std::vector<int>& f : groups[g].faces) expected.push_back(front_element(f));
      EXPECT_EQ(fixed[g].elements, expected);
      EXPECT_EQ(fixed[g].sign, groups[g].sign);
      ASSERT_EQ(fixed[g].points.size(), 5u);
      for (size_t j = 0; j < 5; ++j) {
        EXPECT_NEAR(fixed[g].points[j].first, groups[g].points[j].first, 1e-9) << "point " << j;
        EXPECT_NEAR(fixed[g].points[j].second, groups[g].points[j].second, 1e-8 * groups[g].points[2].second) << "point " << j;
      }
    }
  }
  // Pressures of the denser charge pass 1e6 Pa.
  const RunResult strong = run_deck(route, deck(0, 2.5e6));
  EXPECT_EQ(strong.status, 1);
  expect_in(strong.out, "does not fit the fixed-column deck");
  expect_in(strong.out, "*EXPORT_PRESSURE");
  EXPECT_FALSE(fs::exists(out("blast_export.inc")));
}

// Continued from the dump half way, the run writes the deck of the
// uninterrupted run; eight worker threads write it too.
TEST_F(BlastExportRun, ContinuedRunAndThreadsWriteTheSameDeck) {
  const std::string deck = head(4.0e-4, 5.0e-5, 2.0e-4) + plate(true) + charge(2.5e6, 3000) +
                           "*EXPORT_PRESSURE\nP, 1, 1, 5, 0.0, 0.15\n*END\n";
  ASSERT_EQ(run_deck(kRoutes[0], deck).status, 0);
  const std::string whole = out_file("blast_export.inc");
  ASSERT_FALSE(read_keyword_deck(whole).empty()) << whole;
  const fs::path cont = dir_ / "cont";
  fs::create_directories(cont);
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(out(f), cont / f);
  write("cont.k", "*TIME\n4.0e-4\n*END\n");
  const RunResult r = run_korvane("-i ../cont.k -d korvane_database01.bin -o .", cont.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(read_file_text((cont / "blast_export.inc").string()) == whole) << "continued run";
  ASSERT_EQ(run_deck(kRoutes[0], "*SMP\n8\n" + deck).status, 0);
  EXPECT_TRUE(out_file("blast_export.inc") == whole) << "8 threads";
}

// Values the export cannot use stop at their field, on both routes; so do
// a second command, a deck without particles, and a deck file that the
// export would replace or cannot create in the output folder.
TEST_F(BlastExportRun, RefusedValuesStopAtTheirField) {
  const std::string body = head(1.0e-5, 1.0e-6, 0.0) + plate(true);
  const std::string gas = charge(2.5e6, 500);
  struct Case {
    const char* name;
    std::string text;
    const char* message;
    int field;  // 0: no field check
  };
  const Case cases[] = {
      {"negative grid", gas + "*EXPORT_PRESSURE\nP, 1, 1, -1, 0.0, 0.0\n", "Grid size of the blast-load export", 4},
      {"grid beyond 46340", gas + "*EXPORT_PRESSURE\nP, 1, 1, 46341, 0.0, 0.0\n", "Grid size of the blast-load export", 4},
      {"negative interval", gas + "*EXPORT_PRESSURE\nP, 1, 1, 4, -1.0e-6, 0.0\n", "must not be negative", 5},
      {"negative radius", gas + "*EXPORT_PRESSURE\nP, 1, 1, 4, 0.0, -0.1\n", "must not be negative", 6},
      {"no particles", "*EXPORT_PRESSURE\nP, 1, 1, 4, 0.0, 0.0\n", "the deck has no *PARTICLE_DOMAIN", 1},
      {"undefined part", gas + "*EXPORT_PRESSURE\nP, 7, 1, 4, 0.0, 0.0\n", "Invalid part ID", 2},
      {"two commands", gas + "*EXPORT_PRESSURE\nP, 1, 1, 4, 0.0, 0.0\n*EXPORT_PRESSURE\nP, 1, 0, 4, 0.0, 0.0\n",
       "Multiple commands not allowed", 0},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const std::string deck = body + c.text + "*END\n";
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, "*EXPORT_PRESSURE");
      if (c.field > 0) {
        const size_t at = deck.find("*EXPORT_PRESSURE");
        const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(at), '\n') + 2;
        expect_in(r.out, "at line " + std::to_string(line) + "," + std::to_string(c.field));
      }
      EXPECT_FALSE(fs::exists(out("blast_export.inc")));
    }
  // The output folder: a folder in the deck's place, and an input of the
  // run under its name (which stays as it was).
  const std::string deck = body + gas + "*EXPORT_PRESSURE\nP, 1, 1, 4, 0.0, 0.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    write("deck.k", deck + "*END\n");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out" / "blast_export.inc");
    RunResult r = run_korvane(std::string(route.option) + " -i deck.k -o out", dir_.string());
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, "cannot be written into the output folder");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    write("out/blast_export.inc", "$ an earlier export\n");
    write("deck.k", deck + "*INCLUDE\nout/blast_export.inc\n*END\n");
    r = run_korvane(std::string(route.option) + " -i deck.k -o out", dir_.string());
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, "would replace an input of the run");
    EXPECT_EQ(read_file_text((dir_ / "out" / "blast_export.inc").string()), "$ an earlier export\n");
  }
}

// The interval and the radius are a time and a length: given in mm/kg/ms
// they are echoed in seconds and metres.
TEST_F(BlastExportRun, IntervalAndRadiusConvertAsTimeAndLength) {
  const std::string command = "~CONVERT_FROM MM/KG/MS\n*EXPORT_PRESSURE\nP, 1, 1, 4, 0.002, 150.0\n~END_CONVERT\n";
  const RunResult r = run_deck(kRoutes[1], head(1.0e-5, 1.0e-6, 0.0) + plate(true) + charge(2.5e6, 500) + command + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = out_file("korvane.info");
  expect_in(info, "  Sampling interval           2.0000E-06\n");
  expect_in(info, "  Smoothing radius            0.15\n");
}

// A link in the output folder under the deck's name is replaced by the deck,
// never written through: the file it named stays as it was.
TEST_F(BlastExportRun, LinkInTheOutputFolderIsReplacedNotFollowed) {
  write("deck.k", head(1.0e-5, 1.0e-6, 0.0) + plate(true) + charge(2.5e6, 500) +
                      "*EXPORT_PRESSURE\nP, 1, 1, 4, 0.0, 0.0\n*END\n");
  write("elsewhere.inc", "kept\n");
  fs::create_directories(dir_ / "out");
  fs::create_symlink(dir_ / "elsewhere.inc", out("blast_export.inc"));
  const RunResult r = run_korvane("-i deck.k -o out", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file_text((dir_ / "elsewhere.inc").string()), "kept\n");
  EXPECT_FALSE(fs::is_symlink(out("blast_export.inc")));
  expect_in(out_file("blast_export.inc"), "*END");
}

// Soil grains dropped on a fixed floor under gravity: the floor takes the
// impulse m g T - (p_z(T) - p_z(0)) by the end time T, and the export, fed by
// the soil contact, hands it on in its pulses (within 1 %): on both paths,
// with the soil contact of the domain and with the smoothed-particle contact
// (contact type 1; on the GPU path the engine's, whose face impulses the
// export did not see).
TEST_F(BlastExportRun, SoilOnAFloorExportsItsWeightOverTime) {
  std::ostringstream d;
  d.precision(17);
  const int cells = 8;
  auto node = [&](int i, int j, int k) { return 1 + i + (cells + 1) * (j + (cells + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i)
        d << node(i, j, k) << ", " << -1.0 + 2.0 * i / cells << ", " << -1.0 + 2.0 * j / cells << ", " << 0.3 + 0.2 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i)
      d << e++ << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0) << ", "
        << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", " << node(i + 1, j + 1, 1) << ", "
        << node(i, j + 1, 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e6, 0.3\n*PART\n\"floor\"\n1, 1\n*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n"
    << "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
    << "*PARTICLE_DOMAIN\nP, 1, 150, 0.5, 1.0e9, 0.0, 0.0, 0.0\n-1.0, -1.0, 0.0, 1.0, 1.0, 2.0\n0, 0, 0, 0, 0, 0\n0.0, CONTACT, 0\n"
    << "*GEOMETRY_BOX\n5\n-0.1, -0.1, 0.5, 0.1, 0.1, 0.7\n*PARTICLE_SOIL\n\"soil\"\n1, 0\nUSER, 5, 0, 0, 0, 0, 0, 0\n"
    << "2000.0, 1.0e6, 0.5, 0.3, 0.5, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*EXPORT_PRESSURE\nP, 1, 1, 4, 0.0, 0.0\n*END\n";
  const double T = 0.1, g = 9.81, area = 0.25 * 0.25;
  struct Run {
    const Route& route;
    const char* path;
    const char* contact;
  };
  const Run runs[] = {{kRoutes[0], "", "0"},       {kRoutes[1], "", "0"}, {kRoutes[0], "--gpu 0", "0"},
                      {kRoutes[0], "", "1"},       {kRoutes[0], "--gpu 0", "1"}, {kRoutes[1], "--gpu 0", "1"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(run.route.label) + (run.path[0] ? ", GPU path" : ", CPU path") + ", contact type " +
                 run.contact);
    std::string deck = d.str();
    deck.replace(deck.find("CONTACT"), 7, run.contact);
    const RunResult r = run_deck(run.route, "*UNIT_SYSTEM\nSI\n*TIME\n0.1\n*OUTPUT\n0.1, 0.01, 0.1, 0\n" + deck, "", run.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<Group> groups = read_keyword_deck(out_file("blast_export.inc"));
    ASSERT_FALSE(groups.empty());
    double exported = 0.0;
    for (const Group& G : groups) exported += G.impulse() * area * static_cast<double>(G.faces.size());
    const particle_files::StateFile s = particle_files::read_state(out("korvane_state_particle01.bin").string());
    ASSERT_TRUE(s.ok);
    double m = 0.0, p1 = 0.0;
    for (size_t q = 0; q < s.size(); ++q) {
      m += s.mass[q];
      p1 += s.mass[q] * s.velo[4 * q + 2];
    }
    ASSERT_GT(m, 1.0);
    // The soil's momentum at the start: the first row of particle_domain.out
    // (column 25, z of the soil).
    double p0 = 0.0;
    for (const std::string& l : lines_of(out_file("particle_domain.out"))) {
      if (l.empty() || l[0] == '#') continue;
      std::istringstream in(l);
      std::vector<double> v;
      double x;
      while (in >> x) v.push_back(x);
      ASSERT_GT(v.size(), 24u);
      p0 = v[24];
      break;
    }
    const double expected = m * g * T + (p1 - p0);
    EXPECT_NEAR(exported / expected, 1.0, 0.01) << "exported " << exported << ", m g T + dp " << expected;
  }
}

namespace {

// The example deck of *EXPORT_PRESSURE in the keyword manual.
std::string manual_example() {
  const std::string text = read_file_text(std::string(KORVANE_SOURCE_DIR) + "/docs/keywords/blast.md");
  const size_t entry = text.find("\n## *EXPORT_PRESSURE\n");
  if (entry == std::string::npos) return "";
  const size_t open = text.find("\n```deck\n", entry), next = text.find("\n## ", entry + 5);
  if (open == std::string::npos || open > next) return "";
  const size_t from = open + 9, to = text.find("\n```", from);
  return to == std::string::npos ? "" : text.substr(from, to - from + 1);
}

}  // namespace

// The manual's example on both paths and routes: the 10 front faces the gas
// reaches form 8 groups (it exported nothing before, the charge too far to
// reach the cube in its time, and the GPU path refused it); the pulses
// deliver the plate's impulse within 2 % (part.out's last row, which comes
// before the last pass's gas hits: 0.8 % on the CPU path, 1.8 % on the GPU
// path), and the GPU path's pulses the CPU path's within 1 % (0.5 %).
TEST_F(BlastExportRun, TheManualsExampleExportsItsGroupsOnBothPaths) {
  const std::string deck = manual_example();
  ASSERT_FALSE(deck.empty()) << "no example deck in the manual's entry";
  struct Run {
    const Route& route;
    const char* path;
  };
  const Run runs[] = {{kRoutes[0], ""}, {kRoutes[1], ""}, {kRoutes[0], "--gpu 0"}, {kRoutes[1], "--gpu 0"}};
  double cpu = 0.0;
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(run.route.label) + (run.path[0] ? ", GPU path" : ", CPU path"));
    const RunResult r = run_deck(run.route, deck, "", run.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("No export face took an impulse"), std::string::npos) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "  Faces with an impulse       10\n");
    expect_in(info, "  Face groups written         8\n");
    const std::vector<Group> groups = read_keyword_deck(out_file("blast_export.inc"));
    ASSERT_EQ(groups.size(), 8u);
    double pulses = 0.0;
    for (const Group& G : groups) {
      for (const std::vector<int>& f : G.faces) {
        ASSERT_EQ(f.size(), 4u);
        for (int n : f) EXPECT_EQ((n - 1) % 2, 0) << "node " << n << ": not on the front face x = 0";
      }
      pulses += G.impulse() * 0.25 * 0.25 * static_cast<double>(G.faces.size());
    }
    const double plate = momenta(out_file("part.out")).at(1);
    EXPECT_NEAR(pulses / plate, 1.0, 0.02) << "pulses " << pulses << " N s, plate " << plate << " N s";
    if (!run.path[0]) cpu = pulses;
    else EXPECT_NEAR(pulses / cpu, 1.0, 0.01) << "GPU path against CPU path";
  }
}
