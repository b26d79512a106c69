// *SAED through the program on both deck routes and both paths. Mode 2
// writes the last coordinates of every node into a node file of the output
// folder; mode 1 takes two node files and moves every node in the first step
// by the first file's position less the second's, after which every step
// starts at rest and the model settles. A unit steel cube of 2^3 hexahedra:
// moved rigidly it stays where it was put, unstrained; stretched by 1 % it
// carries the stress of that strain after the first step and settles back to
// its own shape about its centre of mass, the energy balance holding. Faulty
// commands and node files stop at their field or line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

const int kN = 2;
int node_id(int i, int j, int k) { return 1 + i + (kN + 1) * (j + (kN + 1) * k); }

// Head, mesh (nodes at i / 2, j / 2, k / 2) and material; the end time and
// the time step scale factor of *TIME.
std::string cube(const std::string& time) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << time << "\n*OUTPUT\n1.0e-3, 1.0e-5, 0, 0\n*NODE\n";
  for (int k = 0; k <= kN; ++k)
    for (int j = 0; j <= kN; ++j)
      for (int i = 0; i <= kN; ++i)
        d << node_id(i, j, k) << ", " << 0.5 * i << ", " << 0.5 * j << ", " << 0.5 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i)
        d << ++e << ", 1, " << node_id(i, j, k) << ", " << node_id(i + 1, j, k) << ", " << node_id(i + 1, j + 1, k) << ", "
          << node_id(i, j + 1, k) << ", " << node_id(i, j, k + 1) << ", " << node_id(i + 1, j, k + 1) << ", "
          << node_id(i + 1, j + 1, k + 1) << ", " << node_id(i, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"cube\"\n1, 1\n";
  return d.str();
}

// Lines of a node file by node id: x, y, z.
std::map<int, std::vector<double>> node_file(const std::string& text) {
  std::map<int, std::vector<double>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 56) continue;
    out[std::stoi(line.substr(0, 8))] = {std::stod(line.substr(8, 16)), std::stod(line.substr(24, 16)),
                                         std::stod(line.substr(40, 16))};
  }
  return out;
}

std::string node_line(int id, double x, double y, double z) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%8d%16.6E%16.6E%16.6E\n", id, x, y, z);
  return buf;
}

// The original and a changed cube as node files.
std::string cube_file(double sx, double dx, double dy, double dz) {
  std::string s;
  for (int k = 0; k <= kN; ++k)
    for (int j = 0; j <= kN; ++j)
      for (int i = 0; i <= kN; ++i) s += node_line(node_id(i, j, k), sx * 0.5 * i + dx, 0.5 * j + dy, 0.5 * k + dz);
  return s;
}

const char* const kOutputs = "*OUTPUT_NODE\nN, 1\nN, 14\nN, 27\n*OUTPUT_ELEMENT\nE, 1\n";

class SaedRun : public DeckRunTest {
 protected:
  std::vector<std::vector<double>> rows(const std::string& file) const { return text_series_rows(out_file(file)); }
  std::map<std::string, size_t> columns(const std::string& file) const {
    return particle_files::columns(out_file(file));
  }
};

// A cube moving at (1, 2, -1) m/s for 1 ms writes every node at its start
// position plus (1, 2, -1) mm, in the columns of (i8,3e16.6); the GPU path
// writes the same file.
TEST_F(SaedRun, WritesTheLastCoordinatesOfEveryNode) {
  const std::string deck =
      cube("1.0e-3") + "*INITIAL_VELOCITY\nP, 1, 1.0, 2.0, -1.0\n*SAED\n2\ncoords.txt\n*END\n";
  std::string first;
  for (const Route& route : kRoutes)
    for (const char* options : {"", "--gpu 0"}) {
      SCOPED_TRACE(std::string(route.label) + " " + options);
      const RunResult r = run_deck(route, deck, "", options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = out_file("coords.txt");
      const auto nodes = node_file(text);
      ASSERT_EQ(nodes.size(), 27u);
      for (int k = 0; k <= kN; ++k)
        for (int j = 0; j <= kN; ++j)
          for (int i = 0; i <= kN; ++i) {
            const auto& x = nodes.at(node_id(i, j, k));
            EXPECT_NEAR(x[0], 0.5 * i + 1.0e-3, 1e-6) << node_id(i, j, k);
            EXPECT_NEAR(x[1], 0.5 * j + 2.0e-3, 1e-6) << node_id(i, j, k);
            EXPECT_NEAR(x[2], 0.5 * k - 1.0e-3, 1e-6) << node_id(i, j, k);
          }
      EXPECT_EQ(text.substr(0, 57), "       1    0.100000E-02    0.200000E-02   -0.100000E-02\n");
      if (first.empty()) first = text;
      EXPECT_EQ(text, first);
    }
}

// Mode 1 from the files of two runs of mode 2, the cube at rest and moving:
// after the first step every node stands where the second run left it, and
// stays there unstrained. The kinetic energy of the first step (the
// displacement over the step) enters as external work and leaves again.
TEST_F(SaedRun, MovedRigidlyTheCubeStaysWhereItWasPut) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    ASSERT_EQ(run_deck(route, cube("1.0e-5") + "*SAED\n2\nstart.txt\n*END\n").status, 0);
    const std::string start = out_file("start.txt");
    ASSERT_EQ(run_deck(route, cube("1.0e-3") + "*INITIAL_VELOCITY\nP, 1, 1.0, 2.0, -1.0\n*SAED\n2\nmoved.txt\n*END\n").status,
              0);
    const std::string moved = out_file("moved.txt");
    write("start.txt", start);
    write("moved.txt", moved);
    const RunResult r = run_deck(route, cube("2.0e-3, 0.5") + kOutputs + "*SAED\n1\nmoved.txt\nstart.txt\n*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto nodes = rows("node.out");
    const auto c = columns("node.out");
    ASSERT_GE(nodes.size(), 30u);
    for (size_t k = 3; k < nodes.size(); ++k) {
      const auto& row = nodes[k];
      const int id = static_cast<int>(row[1]);
      const int i = (id - 1) % 3, j = (id - 1) / 3 % 3, l = (id - 1) / 9;
      EXPECT_NEAR(row[c.at("X-coordinate")], 0.5 * i + 1.0e-3, 2e-6) << "node " << id << " at " << row[0];
      EXPECT_NEAR(row[c.at("Y-coordinate")], 0.5 * j + 2.0e-3, 2e-6) << "node " << id << " at " << row[0];
      EXPECT_NEAR(row[c.at("Z-coordinate")], 0.5 * l - 1.0e-3, 2e-6) << "node " << id << " at " << row[0];
    }
    const auto e = rows("energy.out");
    const auto ec = columns("energy.out");
    ASSERT_GE(e.size(), 10u);
    const double ke1 = e[1][ec.at("Kinetic  - physical energy of deformable bodies")];
    // 7800 kg at (1, 2, -1) mm over the first step.
    const double dt = e[1][0];
    EXPECT_NEAR(ke1, 0.5 * 7800.0 * 6.0e-6 / (dt * dt), 1e-3 * ke1);
    EXPECT_NEAR(e[1][ec.at("External - mechanical work")], ke1, 1e-9 * ke1);
    for (const auto& row : e) {
      EXPECT_LT(std::fabs(row[ec.at("Internal - elastic energy")]), 1e-6 * ke1) << row[0];
      EXPECT_LT(std::fabs(row[ec.at("Energy balance")]), 1e-6 * ke1) << row[0];
    }
    EXPECT_LT(e.back()[ec.at("Kinetic  - physical energy of deformable bodies")], 1e-9 * ke1);
  }
}

// Stretched by 1 % along x (the first file the second's x times 1.01), the
// cube carries after the first step the stress of uniaxial strain,
// sigma_xx = (lambda + 2 mu) 0.01 and sigma_yy = sigma_zz = lambda 0.01, its
// elastic energy (lambda + 2 mu) 0.01^2 / 2 per unit volume. Free, it then
// settles back to its own shape about its centre of mass, which the internal
// forces leave where the stretch put it: every node ends at its start plus
// 5 mm in x. The energy it settles off leaves as the work of the resets.
// The first step balances to round-off: the stress work of the stretch,
// taken on the points' volumes at the middle of the step, is the work the
// nodal forces do over it (on the volume at the end it is half the stretch,
// 0.5 %, more). The step grows by 1 % once the cube is stretched, and each
// reset books its work as the change of the kinetic energy of the whole
// step, whose pairing takes the step before the reset: paired with the mean
// of the steps around it, the first settling step would lose another 0.5 %.
TEST_F(SaedRun, StretchedTheCubeCarriesTheStrainsStressAndSettlesBack) {
  const double E = 210.0e9, nu = 0.3, lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  write("start.txt", cube_file(1.0, 0.0, 0.0, 0.0));
  write("stretched.txt", cube_file(1.01, 0.0, 0.0, 0.0));
  const std::string deck = cube("4.0e-3, 0.5") + kOutputs + "*SAED\n1\nstretched.txt\nstart.txt\n*END\n";
  std::vector<double> cpu_end;
  for (const Route& route : kRoutes)
    for (const char* options : {"", "--gpu 0"}) {
      if (&route != &kRoutes[0] && *options != 0) continue;
      SCOPED_TRACE(std::string(route.label) + " " + options);
      const RunResult r = run_deck(route, deck, "", options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // The first step: the stresses at the eight points of element 1.
      const auto s = rows("element.out");
      const auto sc = columns("element.out");
      ASSERT_GE(s.size(), 16u);
      for (size_t k = 8; k < 16; ++k) {
        EXPECT_NEAR(s[k][sc.at("Stress XX")], (lambda + 2 * mu) * 0.01, 0.01 * (lambda + 2 * mu) * 0.01);
        EXPECT_NEAR(s[k][sc.at("Stress YY")], lambda * 0.01, 0.01 * lambda * 0.01);
        EXPECT_NEAR(s[k][sc.at("Stress ZZ")], lambda * 0.01, 0.01 * lambda * 0.01);
      }
      const auto e = rows("energy.out");
      const auto ec = columns("energy.out");
      const size_t ie = ec.at("Internal - elastic energy"), bal = ec.at("Energy balance");
      const size_t ke = ec.at("Kinetic  - physical energy of deformable bodies");
      ASSERT_GE(e.size(), 50u);
      const double w1 = 0.5 * (lambda + 2 * mu) * 1.0e-4;
      EXPECT_NEAR(e[1][ie], w1, 0.01 * w1) << "elastic energy of the first step";
      EXPECT_LT(std::fabs(e[1][bal]), 1e-4 * w1) << "energy balance after the first step";
      for (size_t k = 2; k < e.size(); ++k) EXPECT_LE(e[k][ie], e[k - 1][ie] * (1 + 1e-9)) << "settling at " << e[k][0];
      EXPECT_LT(e.back()[ie], 0.02 * w1);
      EXPECT_LT(e.back()[ke], 1e-9 * w1);
      EXPECT_LT(std::fabs(e.back()[bal]), 5e-3 * w1) << "energy balance";
      // The last positions of nodes 1, 14 and 27.
      const auto n = rows("node.out");
      const auto nc = columns("node.out");
      ASSERT_GE(n.size(), 3u);
      std::vector<double> end;
      for (size_t k = n.size() - 3; k < n.size(); ++k) {
        const int id = static_cast<int>(n[k][1]);
        const int i = (id - 1) % 3, j = (id - 1) / 3 % 3, l = (id - 1) / 9;
        EXPECT_NEAR(n[k][nc.at("X-coordinate")], 0.5 * i + 0.005, 1e-5) << "node " << id;
        EXPECT_NEAR(n[k][nc.at("Y-coordinate")], 0.5 * j, 1e-5) << "node " << id;
        EXPECT_NEAR(n[k][nc.at("Z-coordinate")], 0.5 * l, 1e-5) << "node " << id;
        for (const char* a : {"X-coordinate", "Y-coordinate", "Z-coordinate"}) end.push_back(n[k][nc.at(a)]);
      }
      if (cpu_end.empty()) cpu_end = end;
      for (size_t k = 0; k < end.size(); ++k) EXPECT_NEAR(end[k], cpu_end[k], 1e-7) << "CPU and GPU paths";
    }
}

// Faults stop at their field, with the value; faults of a node file at its
// line, with the file and the line.
TEST_F(SaedRun, FaultyCommandsAndNodeFilesStop) {
  write("start.txt", cube_file(1.0, 0.0, 0.0, 0.0));
  std::string twice = cube_file(1.0, 0.0, 0.0, 0.0), unknown = twice, bad = twice, missing = twice;
  twice += node_line(5, 0.0, 0.0, 0.0);
  unknown.replace(0, 8, "      99");
  bad.replace(8, 16, "     0.1 0.2 0.3");
  missing.erase(0, 57);  // the line of node 1
  write("twice.txt", twice);
  write("unknown.txt", unknown);
  write("bad.txt", bad);
  write("missing.txt", missing);
  const std::string head = cube("1.0e-3, 0.5");
  const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n')) + 1;  // of *SAED
  auto at = [](int l, int f) { return " at line " + std::to_string(l) + "," + std::to_string(f) + " in file deck.k"; };
  struct Case {
    const char* name;
    std::string deck;
    std::vector<std::string> texts;
  } const cases[] = {
      {"mode 0", head + "*SAED\n0\ncoords.txt\n*END\n", {at(line + 1, 1), "The mode of *SAED is 1", "(0)"}},
      {"mode 3", head + "*SAED\n3\ncoords.txt\n*END\n", {at(line + 1, 1), "The mode of *SAED is 1", "(3)"}},
      {"no file", head + "*SAED\n2\n*END\n", {at(line + 2, 1), "the line names none"}},
      {"mode 1 with one file", head + "*SAED\n1\nstart.txt\n*END\n", {at(line + 3, 1), "the line names none"}},
      {"mode 2 outside the output folder", head + "*SAED\n2\n../coords.txt\n*END\n",
       {at(line + 2, 1), "into the output folder", "../coords.txt"}},
      {"mode 2 over a file of the run", head + "*SAED\n2\nkorvane.info\n*END\n",
       {at(line + 2, 1), "into the output folder", "korvane.info"}},
      {"mode 1 at a step scale factor of 0.9", cube("1.0e-3, 0.9") + "*SAED\n1\nstart.txt\nstart.txt\n*END\n",
       {"Error in command *TIME at line 4,2 in file deck.k", "stable for a step scale factor to 0.7", "0.9"}},
      {"a file that is not there", head + "*SAED\n1\nnone.txt\nstart.txt\n*END\n",
       {"A node file of *SAED cannot be read", "none.txt"}},
      {"a line without numbers in its columns", head + "*SAED\n1\nbad.txt\nstart.txt\n*END\n",
       {"holds no node id and three numbers", "bad.txt' line 1", "0.1 0.2 0.3"}},
      {"a node the model lacks", head + "*SAED\n1\nstart.txt\nunknown.txt\n*END\n",
       {"names a node the model does not have", "unknown.txt' line 1", "node 99"}},
      {"a node twice", head + "*SAED\n1\ntwice.txt\nstart.txt\n*END\n",
       {"names a node the model does not have, or a node twice", "twice.txt' line 28", "node 5"}},
      {"a node left out", head + "*SAED\n1\nmissing.txt\nstart.txt\n*END\n",
       {"leaves out nodes of the model", "node 1", "1 of 27 nodes"}},
      {"two commands", head + "*SAED\n2\na.txt\n*SAED\n2\nb.txt\n*END\n", {"Error in command *SAED at line " + std::to_string(line + 4) + " in file deck.k",
        "Multiple commands not allowed"}},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_EQ(r.status, 1);
      for (const std::string& t : c.texts) expect_in(r.out + r.err, t);
    }
  // Values no step reads have no effect: the run goes on and writes its
  // file, with a warning at the field that shows the value.
  struct Unused {
    const char* name;
    std::string deck;
    int line, field;
    const char* shown;
  } const unused[] = {
      {"a value in field 5", head + "*SAED\n2, 0, 0, 0, 4\ncoords.txt\n*END\n", line + 1, 5, "field 5 (unused) = 4"},
      {"mode 2 with two files", head + "*SAED\n2\ncoords.txt\nstart.txt\n*END\n", line + 3, 1, "field 1 = start.txt"},
  };
  for (const Unused& u : unused)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(u.name) + ", " + route.label);
      const RunResult r = run_deck(route, u.deck);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string messages = out_file("korvane.err");
      if (u.field == 5) {
        EXPECT_TRUE(unused_field_warned(r.out + r.err, messages, u.line, u.field)) << r.err << messages;
        EXPECT_EQ(unused_field_warnings(r.out + r.err, messages), 1) << r.err << messages;
      }
      else expect_in(messages, "#SAED#deck.k#" + std::to_string(u.line) +
                                   ",1#No step of the solver reads this field: the value has no effect: field 1 = start.txt#");
      expect_in(r.out + r.err + messages, u.shown);
      EXPECT_FALSE(out_file("coords.txt").empty()) << "the node file of mode 2";
    }
}

}  // namespace
