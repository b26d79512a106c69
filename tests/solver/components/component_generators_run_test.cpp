// End-to-end: generated spheres, cylinders, pipes, bolts and prepacked
// spheres through the binary on both deck routes: part masses against the
// closed forms of the meshed volumes, rigid rotation without strain, and a
// generated Taylor rod against a rod meshed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

class GeneratorRun : public DeckRunTest {
 protected:
  // Part masses of the run report, by part id.
  std::map<int, double> part_masses() const {
    std::map<int, double> out;
    std::istringstream in(out_file("korvane.info"));
    int part = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  PART ID", 0) == 0) part = std::stoi(line.substr(30));
      if (line.rfind("  Mass  ", 0) == 0 && part != 0 && line.find("kg") == std::string::npos)
        out[part] = std::stod(line.substr(30));
    }
    return out;
  }
  std::vector<std::vector<double>> energy_rows() const {
    std::vector<std::vector<double>> rows;
    std::istringstream in(out_file("energy.out"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::vector<double> row;
      for (double v; ls >> v;) row.push_back(v);
      rows.push_back(row);
    }
    return rows;
  }
  // Node coordinates of a result frame.
  std::vector<double> coordinates(int frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto f = zel_reader::read((dir_ / "out" / name).string(), false);
    const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
    return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
  }
  int last_frame() const {
    int k = 0;
    for (;; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", k + 1);
      if (!std::filesystem::exists(dir_ / "out" / name)) return k;
    }
  }
};

constexpr size_t kElastic = 1, kPlastic = 2, kKinetic = 7;
const char* kHead = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n";

TEST_F(GeneratorRun, PartMassesAreTheMeshedVolumesOnBothRoutes) {
  // Density 1000: a cube-form sphere N = 8 of radius 10 mm (4/3 pi R^3 less
  // 1.05 / N^2), a cylinder of radius 5 mm, length 20 mm and N2 = 12 (the
  // 48-gon), a tube of radii 5 and 10 mm, length 20 mm, 32 around (the
  // 32-gon ring), a bolt, and the spheres packed into a box.
  std::string deck = kHead;
  deck += "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 8, 0, 0, 0\n0, 0, 0, 0.01, 0\n";
  deck += "*COMPONENT_CYLINDER\n\"rod\"\n2, 2, 4, 12, 0, 0\n0.03, 0, 0, 0.03, 0, 0.02, 0.005, 0\n";
  deck += "*COMPONENT_PIPE\n\"tube\"\n3, 3, 2, 32, 2, 0, 0, 0\n0, 0.03, 0, 0, 0.03, 0.02, 0.005, 0.01\n0, 0\n";
  deck += "*COMPONENT_BOLT\n\"bolt\"\n4, 4, 0, 0, 0, 0, 0\n0.012, 0.03, 0.01, 0\n";
  deck += "*GEOMETRY_BOX\n5\n0.1, 0.1, 0.1, 0.14, 0.14, 0.14\n*COMPONENT_SPHERE_PREPACKED\n\"packed\"\n"
          "5, 5, 2, 0, 0, 0\n5, 0.004, 0\n";
  for (int p = 1; p <= 5; ++p) deck += "*PART\n" + std::to_string(p) + ", 1\n";
  deck += "*END\n";
  std::map<int, double> first;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto m = part_masses();
    ASSERT_EQ(m.size(), 5u) << out_file("korvane.info");
    const double ball = 1000.0 * 4.0 / 3.0 * M_PI * 1e-6;
    EXPECT_NEAR(m.at(1) / (ball * (1.0 - 1.05 / 64.0)), 1.0, 0.002);
    EXPECT_NEAR(m.at(2) / (1000.0 * 24.0 * std::sin(M_PI / 24.0) * 25e-6 * 0.02), 1.0, 1e-4);
    EXPECT_NEAR(m.at(3) / (1000.0 * 16.0 * std::sin(M_PI / 16.0) * 75e-6 * 0.02), 1.0, 1e-4);
    expect_in(out_file("korvane.info"), "  Number of spheres           70\n");
    // 70 spheres of radius 4 mm, each meshed as the N = 2 cube form (76.6 %
    // of the sphere).
    EXPECT_NEAR(m.at(5) / (70 * 1000.0 * 4.0 / 3.0 * M_PI * 64e-9), 0.766, 0.01);
    if (first.empty()) first = m;
    for (const auto& [p, mass] : m) EXPECT_NEAR(mass, first.at(p), 1e-12 * mass) << "part " << p;
  }
}

TEST_F(GeneratorRun, GeneratedBodiesSpinWithoutStrain) {
  // Elastic steel bodies turned by about a radian about an oblique axis: the
  // internal energy stays below 0.1 % of the kinetic energy and the total
  // energy what it was. Hexahedra of the cube form, prisms and hexahedra of
  // a swept sector and of a solid bar, an O-grid cylinder.
  struct Case {
    const char* name;
    const char* component;
  } cases[] = {
      {"sphere", "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0, 0, 0, 0.01, 0\n"},
      {"sector", "*COMPONENT_SPHERE\n\"sector\"\n1, 1, 4, 6, 0, 120\n0, 0, 0, 0.01, 0.004\n"},
      {"bar", "*COMPONENT_PIPE\n\"bar\"\n1, 1, 4, 8, 2, 0, 0, 0\n0, 0, -0.01, 0, 0, 0.01, 0, 0.008\n0, 0\n"},
      {"cylinder", "*COMPONENT_CYLINDER\n\"rod\"\n1, 1, 4, 4, 0, 0\n0, 0, -0.01, 0, 0, 0.01, 0.008, 0.006\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0e-5, 2.0e-6, 0, 0\n") +
                             c.component + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
                             "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 5773.5, 5773.5, 5773.5\n0.0, 0.0, 0.0\n*END\n";
    const Route& route = kRoutes[c.name[0] == 's' ? 0 : 1];
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = energy_rows();
    ASSERT_GE(rows.size(), 40u);
    double worst = 0.0;
    for (const auto& row : rows) {
      worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
      EXPECT_NEAR(row.back(), rows.front().back(), 1e-4 * rows.front().back()) << "total energy at t = " << row[0];
    }
    EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy";
  }
}

// A rod of radius R and length L along z standing on z = 0, meshed by hand:
// a square core of (2c)^2 elements whose corners lie at half the radius,
// blended into the circle by r rings of 8c elements around.
std::string hand_rod(double R, double L, int c, int rings, int layers) {
  const int around = 8 * c;
  std::ostringstream nodes, elements;
  nodes.precision(17);
  int id = 0;
  std::vector<std::vector<int>> layer_ids;
  auto point = [&](int i, int j) {
    // Core grid (i, j) in [-c, c]^2: the square of half-width h.
    const double h = 0.5 * R / std::sqrt(2.0);
    return std::array<double, 2>{h * i / c, h * j / c};
  };
  // Square boundary point q (0 .. 8c - 1, counter-clockwise from (-c, -c)).
  auto square = [&](int q, int& i, int& j) {
    const int side = q / (2 * c), s = q % (2 * c);
    if (side == 0) i = -c + s, j = -c;
    else if (side == 1) i = c, j = -c + s;
    else if (side == 2) i = c - s, j = c;
    else i = -c, j = c - s;
  };
  std::vector<int> core((2 * c + 1) * (2 * c + 1)), ring(static_cast<size_t>(around) * rings);
  for (int k = 0; k <= layers; ++k) {
    const double z = L * k / layers;
    for (int j = -c; j <= c; ++j)
      for (int i = -c; i <= c; ++i) {
        const auto p = point(i, j);
        core[static_cast<size_t>((j + c) * (2 * c + 1) + (i + c))] = ++id;
        nodes << id << ", " << p[0] << ", " << p[1] << ", " << z << "\n";
      }
    for (int r = 1; r <= rings; ++r)
      for (int q = 0; q < around; ++q) {
        int i = 0, j = 0;
        square(q, i, j);
        const auto s = point(i, j);
        const double a = std::atan2(s[1], s[0]);
        const double t = static_cast<double>(r) / rings;
        const double x = (1 - t) * s[0] + t * R * std::cos(a), y = (1 - t) * s[1] + t * R * std::sin(a);
        ring[static_cast<size_t>((r - 1) * around + q)] = ++id;
        nodes << id << ", " << x << ", " << y << ", " << z << "\n";
      }
    std::vector<int> all(core);
    all.insert(all.end(), ring.begin(), ring.end());
    layer_ids.push_back(all);
  }
  const int per = static_cast<int>(layer_ids[0].size());
  (void)per;
  int eid = 0;
  auto core_at = [&](int k, int i, int j) { return layer_ids[static_cast<size_t>(k)][static_cast<size_t>((j + c) * (2 * c + 1) + (i + c))]; };
  auto ring_at = [&](int k, int r, int q) {
    q = (q + around) % around;
    if (r == 0) {
      int i = 0, j = 0;
      square(q, i, j);
      return core_at(k, i, j);
    }
    return layer_ids[static_cast<size_t>(k)][static_cast<size_t>((2 * c + 1) * (2 * c + 1) + (r - 1) * around + q)];
  };
  for (int k = 0; k < layers; ++k) {
    for (int j = -c; j < c; ++j)
      for (int i = -c; i < c; ++i) {
        elements << ++eid << ", 1, " << core_at(k, i, j) << ", " << core_at(k, i + 1, j) << ", " << core_at(k, i + 1, j + 1)
                 << ", " << core_at(k, i, j + 1) << ", " << core_at(k + 1, i, j) << ", " << core_at(k + 1, i + 1, j)
                 << ", " << core_at(k + 1, i + 1, j + 1) << ", " << core_at(k + 1, i, j + 1) << "\n";
      }
    for (int r = 0; r < rings; ++r)
      for (int q = 0; q < around; ++q) {
        // Inner ring r, outer r + 1; q runs counter-clockwise.
        elements << ++eid << ", 1, " << ring_at(k, r, q) << ", " << ring_at(k, r + 1, q) << ", " << ring_at(k, r + 1, q + 1)
                 << ", " << ring_at(k, r, q + 1) << ", " << ring_at(k + 1, r, q) << ", " << ring_at(k + 1, r + 1, q)
                 << ", " << ring_at(k + 1, r + 1, q + 1) << ", " << ring_at(k + 1, r, q + 1) << "\n";
      }
  }
  return "*NODE\n" + nodes.str() + "*ELEMENT_SOLID\n" + elements.str();
}

TEST_F(GeneratorRun, GeneratedTaylorRodMatchesARodMeshedByHand) {
  // A Johnson-Cook steel rod of radius 5 mm and length 30 mm hits the rigid
  // plane z = 0 at 200 m/s and mushrooms: the generated O-grid cylinder and
  // a rod meshed by hand end at the same length within 1 %, well short of
  // the length they started with.
  const std::string body =
      "*MAT_JC\n\"steel\"\n1, 7850.0, 205.0e9, 0.29, 0, 0, 0, 0\n792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
      "*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -200.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
      "*BC_SYMMETRY\n3, 0, 0, 0, 0.0\n*END\n";
  // The plastic work has settled by 32 microseconds.
  const std::string head = "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-5\n*OUTPUT\n4.0e-5, 1.0e-6, 0, 0\n";
  auto final_length = [&](const std::string& mesh, const Route& route) {
    const RunResult r = run_deck(route, head + mesh + body);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> x = coordinates(last_frame());
    double top = 0.0;
    for (size_t n = 2; n < x.size(); n += 3) top = std::max(top, x[n]);
    return top;
  };
  const double generated =
      final_length("*COMPONENT_CYLINDER\n\"rod\"\n1, 1, 20, 6, 0, 0\n0, 0, 0, 0, 0, 0.03, 0.005, 0\n", kRoutes[0]);
  const double by_hand = final_length(hand_rod(0.005, 0.03, 3, 3, 20), kRoutes[1]);
  std::printf("L_f / L0: generated %.5f, by hand %.5f\n", generated / 0.03, by_hand / 0.03);
  EXPECT_LT(generated / 0.03, 0.95) << "the rod did not shorten";
  EXPECT_NEAR(generated / by_hand, 1.0, 0.01) << "L_f / L0: generated " << generated / 0.03 << ", by hand "
                                               << by_hand / 0.03;
}

TEST_F(GeneratorRun, GeneratedTubeAndBoltUnderLoadKeepTheEnergyBalance) {
  // Elastic steel bodies pulled at one end by a velocity ramped to 10 m/s
  // over 20 microseconds: a tube (radii 5 and 10 mm, 20 mm long), the same
  // tube quadratic and smoothed, and a bolt of diameter 12 mm drawn at the
  // end of its shank. The work done on each goes into its kinetic and
  // elastic energy: the balance of energy.out stays within 1 % of the
  // largest work, which is of the size of the body's kinetic energy at
  // 10 m/s.
  struct Case {
    const char* name;
    const char* body;
    const char* end;  // box of the driven end nodes
    int direction;
    double mass;
  } cases[] = {
      {"tube", "*COMPONENT_PIPE\n\"tube\"\n1, 1, 3, 16, 2, 0, 0, 0\n0, 0, 0, 0, 0, 0.02, 0.005, 0.01\n0, 0\n",
       "-0.02, -0.02, -0.0001, 0.02, 0.02, 0.0001", 3, 7800.0 * M_PI * 75e-6 * 0.02},
      {"smoothed quadratic tube",
       "*COMPONENT_PIPE\n\"tube\"\n1, 1, 3, 16, 2, 0, 0, 0\n0, 0, 0, 0, 0, 0.02, 0.005, 0.01\n0, 0\n"
       "*CHANGE_P-ORDER\nP, 1, 2\n*SMOOTH_MESH\nP, 1, 45.0\n",
       "-0.02, -0.02, -0.0001, 0.02, 0.02, 0.0001", 3, 7800.0 * M_PI * 75e-6 * 0.02},
      {"bolt", "*COMPONENT_BOLT\n\"bolt\"\n1, 1, 0, 0, 0, 0, 0\n0.012, 0.03, 0.01, 0\n",
       "-0.02, -0.0302, -0.02, 0.02, -0.0298, 0.02", 2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bolt's shank points down y: it is drawn downwards.
    const std::string speed = c.direction == 2 ? "-10.0" : "10.0";
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n4.0e-5, 0.45\n*OUTPUT\n4.0e-5, 1.0e-6, 0, 0\n") +
                             "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n" + c.body + "*GEOMETRY_BOX\n3\n" +
                             c.end + "\n*CURVE\n7\n0.0, 0.0\n2.0e-5, " + speed + "\n1.0, " + speed + "\n*BC_MOTION\n1\nG, 3, 0, 0, 0, 0, 0.0, 0.0\n1, " +
                             std::to_string(c.direction) + ", 7, 1.0, 0\n*END\n";
    const RunResult r = run_deck(kRoutes[c.name[0] == 'b' ? 1 : 0], deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = energy_rows();
    ASSERT_GE(rows.size(), 30u);
    double work = 0.0, worst = 0.0;
    for (const auto& row : rows) {
      work = std::max(work, row[11]);
      worst = std::max(worst, std::fabs(row.back()));
    }
    const double mass = c.mass > 0.0 ? c.mass : part_masses().at(1);
    EXPECT_GT(work, 0.5 * 0.5 * mass * 100.0) << "the driven end did little work";
    EXPECT_LT(worst, 0.01 * work) << "energy balance " << worst << " against the work " << work;
    std::printf("%s: balance %.3g of the work %.4g J\n", c.name, worst / work, work);
  }
}

}  // namespace

TEST_F(GeneratorRun, ShellFormsOfTheBoxAreItsSidesOnBothRoutes) {
  // A box of 0.1 x 0.2 x 0.3 m at the mid-surface, 2 x 4 x 6 elements, in
  // shells 2 mm thick of density 1000: the closed box covers its six sides,
  // a tube along one direction the four around it; each part's mass is the
  // density times the thickness times those sides' area. A form outside 0
  // to 4 stops at its field with the value.
  const double a = 0.1, b = 0.2, c = 0.3, t = 0.002;
  const double area[5] = {0.0, 2.0 * (a * b + b * c + c * a), 2.0 * (a * c + a * b), 2.0 * (b * c + a * b),
                          2.0 * (b * c + a * c)};
  std::string deck = kHead;
  for (int form = 1; form <= 4; ++form) {
    const double dx = 0.5 * form;  // the boxes side by side
    char text[400];
    std::snprintf(text, sizeof text, "*COMPONENT_BOX\n\"form %d\"\n%d, %d, 2, 4, 6, 0, %d\n%g, 0, 0, %g, %g, %g\n", form,
                  form, form, form, dx, dx + a, b, c);
    deck += text;
    deck += "*PART\n" + std::to_string(form) + ", 1, 0, 0.002\n";
  }
  deck += "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto m = part_masses();
    ASSERT_EQ(m.size(), 4u) << out_file("korvane.info");
    for (int form = 1; form <= 4; ++form)
      EXPECT_NEAR(m.at(form) / (1000.0 * t * area[form]), 1.0, 1e-6) << "form " << form << ": mass " << m.at(form);
    expect_in(out_file("korvane.info"), "  Shell form                  closed box of shells\n");
    expect_in(out_file("korvane.info"), "  Shell form                  shell tube along z\n");
    const RunResult bad = run_deck(route, std::string(kHead) +
                                              "*COMPONENT_BOX\n\"box\"\n1, 1, 2, 2, 2, 0, 5\n0, 0, 0, 1, 1, 1\n"
                                              "*PART\n1, 1, 0, 0.002\n*END\n");
    EXPECT_NE(bad.status, 0) << bad.out;
    expect_in(bad.out, "Error in command *COMPONENT_BOX at line 9,7");
    expect_in(bad.out, "form=5");
    // The remesh after the run is one of hexahedra: the shell form reads
    // neither of its fields, says so at each and runs on without a remesh
    // deck (it warned at the end of the run of nodes that no longer exist).
    const RunResult remesh = run_deck(route, std::string(kHead) +
                                                 "*COMPONENT_BOX\n\"tube\"\n1, 1, 2, 2, 3, 0, 4\n0, 0, 0, 0.1, 0.1, 0.3, 1, 2\n"
                                                 "*PART\n1, 1, 0, 0.002\n*END\n");
    ASSERT_EQ(remesh.status, 0) << remesh.out << remesh.err;
    const std::string err = out_file("korvane.err");
    expect_in(err, "#W#COMPONENT_BOX#deck.k#10,7#Field not read by this program; it has no effect: field 7 = 1");
    expect_in(err, "#W#COMPONENT_BOX#deck.k#10,8#Field not read by this program; it has no effect: field 8 = 2");
    EXPECT_EQ(err.find("Remesh box"), std::string::npos) << err;
    EXPECT_EQ(out_file("remesh_box_1.k"), "") << "a remesh deck of the shell tube";
  }
}
