// Mechanics of the explicit step on 8-node hexahedra: rigid motion, patch
// test, stable step, energy conservation and the energy rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/step/compute.h"
#include "solver/store/database_ip.h"
#include "solver/report/file_names.h"
#include "solver/elements/hexl.h"
#include "solver/materials/mat_main.h"
#include "solver/util/math.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/hex_mesh_support.h"

namespace {

using hex_mesh::Elastic;

// A skewed element: every corner moved off the unit cube.
void distort(double* p) {
  const double x = p[0], y = p[1], z = p[2];
  p[0] = x + 0.15 * y - 0.1 * z + 0.05 * x * y;
  p[1] = y + 0.1 * x + 0.08 * z - 0.04 * y * z;
  p[2] = z - 0.12 * x + 0.07 * y + 0.03 * x * z;
}

double max_abs_force() {
  const auto f = db_segment(ip_node_force);
  double m = 0.0;
  for (int64_t i = 0; i < 3 * int64_t{iglobal(w::node_count)}; ++i) m = std::max(m, std::fabs(f[i]));
  return m;
}

void element_pass() {
  compute_dxi_dx();
  compute_strain();
  mat_main();
  compute_internal_forces();
}

class Hexahedron : public StoreTest {};

TEST_F(Hexahedron, RigidMotionGivesNoInternalForce) {
  // Rotation of 30 degrees about (1, 2, 2)/3 and a shift.
  const double a = M_PI / 6, ux = 1.0 / 3, uy = 2.0 / 3, uz = 2.0 / 3, c = std::cos(a), s = std::sin(a);
  const double R[3][3] = {{c + ux * ux * (1 - c), ux * uy * (1 - c) - uz * s, ux * uz * (1 - c) + uy * s},
                          {uy * ux * (1 - c) + uz * s, c + uy * uy * (1 - c), uy * uz * (1 - c) - ux * s},
                          {uz * ux * (1 - c) - uy * s, uz * uy * (1 - c) + ux * s, c + uz * uz * (1 - c)}};
  struct Case {
    const char* name;
    bool rotate;
  } cases[] = {{"translation", false}, {"rotation", true}};
  for (const auto& k : cases) {
    SetUp();
    const Elastic m;
    hex_mesh::build(1, 1, 1, 0.02, 0.02, 0.02, m, distort);
    auto x = db_segment(ip_node_coord);
    for (int i = 0; i < 8; ++i) {
      double* p = x.ptr + 3 * i;
      const double q[3] = {p[0], p[1], p[2]};
      for (int r = 0; r < 3; ++r) p[r] = (k.rotate ? R[r][0] * q[0] + R[r][1] * q[1] + R[r][2] * q[2] : q[r]) + 0.7;
    }
    rglobal(w::time) = 1e-6;  // past the start time
    element_pass();
    // Scale: the force a strain of 1e-3 would give on a face.
    const double scale = 1e-3 * m.young * 0.02 * 0.02;
    EXPECT_LT(max_abs_force(), 1e-9 * scale) << k.name << ": largest nodal force " << max_abs_force();
    double e[6];
    get_strain_tensor(1, 2, 1, e);
    for (double v : e) EXPECT_NEAR(v, 0.0, 1e-12) << k.name;
    TearDown();
  }
}

TEST_F(Hexahedron, DistortedPatchReproducesUniformStress) {
  // 2 x 2 x 2 elements with the inner node moved off centre; a homogeneous
  // deformation of every node gives one stress everywhere and no force on
  // the inner node.
  const Elastic m;
  hex_mesh::build(2, 2, 2, 0.01, 0.01, 0.01, m, [](double* p) {
    if (std::fabs(p[0] - 0.01) < 1e-12 && std::fabs(p[1] - 0.01) < 1e-12 && std::fabs(p[2] - 0.01) < 1e-12) {
      p[0] += 0.0023;
      p[1] -= 0.0017;
      p[2] += 0.0011;
    }
  });
  const double H[3][3] = {{1.0e-4, 2.0e-5, 0.0}, {-1.0e-5, -3.0e-5, 4.0e-5}, {1.5e-5, 0.0, 5.0e-5}};
  auto x = db_segment(ip_node_coord);
  const auto x0 = db_segment(ip_node_ini_coord);
  for (int i = 0; i < iglobal(w::node_count); ++i)
    for (int r = 0; r < 3; ++r)
      x.ptr[3 * i + r] = x0.ptr[3 * i + r] + H[r][0] * x0.ptr[3 * i] + H[r][1] * x0.ptr[3 * i + 1] +
                         H[r][2] * x0.ptr[3 * i + 2];
  rglobal(w::time) = 1e-6;
  element_pass();
  // Small-strain closed form: sigma = lambda tr(eps) I + 2 G eps.
  const double G = m.shear(), K = m.bulk();
  double eps[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) eps[r][c] = 0.5 * (H[r][c] + H[c][r]);
  const double tr = eps[0][0] + eps[1][1] + eps[2][2];
  const double expected[6] = {K * tr + 2 * G * (eps[0][0] - tr / 3), K * tr + 2 * G * (eps[1][1] - tr / 3),
                              K * tr + 2 * G * (eps[2][2] - tr / 3), 2 * G * eps[0][1], 2 * G * eps[1][2],
                              2 * G * eps[2][0]};
  const double tol = 2e-3 * 2 * G * 1e-4;  // second-order terms of a strain of 1e-4
  for (int e = 1; e <= 8; ++e)
    for (int p = 1; p <= 8; ++p) {
      double s[6];
      get_stress_tensor_global(e, 2, p, s);
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(s[i], expected[i], tol) << "element " << e << " point " << p << " component " << i;
    }
  const auto f = db_segment(ip_node_force);
  const int inner = 1 + 1 + 3 * (1 + 3 * 1);
  const double scale = 2 * G * 1e-4 * 0.01 * 0.01;
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(f.ptr[3 * (inner - 1) + d], 0.0, 1e-6 * scale) << "inner node force component " << d;
}

TEST_F(Hexahedron, GpuSettingsWithoutAnEngineKeepTheElementWorkOnTheCpu) {
  hex_mesh::build(1, 1, 1, 0.01, 0.01, 0.01, Elastic{});
  iglobal(w::gpu_elements) = 1;  // element work asked of a GPU engine this build does not have
  iglobal(w::gpu_materials) = 1;
  auto x = db_segment(ip_node_coord);
  for (int i = 0; i < 8; ++i) x.ptr[3 * i] *= 1.001;
  rglobal(w::time) = 1e-6;
  element_pass();
  double e[6];
  get_strain_tensor(1, 2, 1, e);
  EXPECT_NEAR(e[0], std::log(1.001), 1e-9) << "strain of a 0.1 per cent stretch";
  EXPECT_GT(max_abs_force(), 0.0);
}

TEST_F(Hexahedron, InvertedPointErodesOnceAndStaysEroded) {
  hex_mesh::build(1, 1, 1, 0.01, 0.01, 0.01, Elastic{});
  auto x = db_segment(ip_node_coord);
  x.ptr[3 * 7] = -0.02;  // the corner at (1, 1, 1) pushed through the element
  rglobal(w::time) = 1e-6;
  // The step's passes up to the material update: an elastic block's
  // hexahedra form their Jacobians there, batch by batch.
  compute_dxi_dx();
  compute_strain();
  mat_main();
  EXPECT_EQ(get_failure_flag(1, 2), 1);
  EXPECT_EQ(iglobal(w::topology_changed), 1);
  // A force that is not a number at a node of the eroded element neither
  // revives nor re-flags it.
  std::vector<double> f(3 * 8, 0.0);
  f[3 * 2 + 1] = std::nan("");
  int32_t ccon1[9];
  std::vector<int32_t> ccon2;
  for (int i = 0; i <= 8; ++i) ccon1[i] = 1 + i;
  for (int i = 0; i < 8; ++i) ccon2.insert(ccon2.end(), {1, 2});
  infinite_force_check(f.data(), ccon1, ccon2.data());
  EXPECT_EQ(get_failure_flag(1, 2), 1);
}

TEST_F(Hexahedron, NonFiniteForceInAnyComponentIsClearedAndErodesTheElement) {
  struct Case {
    int component;
    double value;
  } cases[] = {{0, std::nan("")}, {1, std::nan("")}, {2, INFINITY}, {1, -INFINITY}};
  for (const auto& c : cases) {
    SetUp();
    hex_mesh::build(1, 1, 1, 0.01, 0.01, 0.01, Elastic{});
    auto s = db_segment(ip_hexl_stress);
    s.ptr[6 * 3 + 2] = std::nan("");  // point 4 carries an invalid stress
    std::vector<double> f(3 * 8, 1.0);
    f[3 * 4 + c.component] = c.value;
    int32_t ccon1[9];
    std::vector<int32_t> ccon2;
    for (int i = 0; i <= 8; ++i) ccon1[i] = 1 + i;
    for (int i = 0; i < 8; ++i) ccon2.insert(ccon2.end(), {1, 2});
    infinite_force_check(f.data(), ccon1, ccon2.data());
    for (int d = 0; d < 3; ++d) EXPECT_EQ(f[3 * 4 + d], 0.0) << "component " << c.component;
    EXPECT_EQ(f[0], 1.0) << "other nodes keep their forces";
    EXPECT_EQ(get_failure_flag(1, 2), 1) << "component " << c.component;
    TearDown();
  }
}

TEST_F(Hexahedron, StableStepOfACubeFollowsTheWaveSpeed) {
  struct Case {
    double G, K, rho, a;
  } cases[] = {{80e9, 166.67e9, 7800, 0.01}, {1e6, 1e9, 1000, 0.01}, {26e9, 70e9, 2700, 0.004}};
  for (const auto& c : cases) {
    SetUp();
    Elastic m;
    m.rho = c.rho;
    hex_mesh::build(1, 1, 1, c.a, c.a, c.a, m);
    auto st = db_segment(ip_hexl_stiffness);
    st.ptr[0] = c.G;
    st.ptr[1] = c.K;
    rglobal(w::end_time) = 1.0;
    compute_face_area(0);
    compute_element_size();
    compute_time_step_size();
    const double F = std::min(std::max(0.2 * c.K / c.G, 1.0), 2.0);
    const double speed = std::sqrt((1.333333 * c.G + F * c.K) / c.rho);
    const double h = 0.96 * c.a;  // 0.96 V / A of a cube
    EXPECT_NEAR(db_segment(ip_hexl_esize).ptr[0], h, 1e-12 * c.a);
    EXPECT_NEAR(rglobal(w::dt_critical), h / speed, 1e-9 * h / speed) << "critical step, G " << c.G;
    EXPECT_NEAR(rglobal(w::dt), 0.9 * h / speed, 1e-9 * h / speed) << "first step is the scaled critical step";
    EXPECT_NEAR(db_segment(ip_hexl_dt).ptr[0], h / speed, 1e-6 * h / speed);
    TearDown();
  }
  // The two cases given with the closed form: 1.6893e-6 and 7.0687e-6 for h = 0.01.
  double speed = 0.0;
  EXPECT_NEAR(element_wave_factor(80e9, 166.67e9, 7800, 0, 1, speed) * 0.01, 1.6893e-6, 1e-10);
  EXPECT_NEAR(speed, 5919.7, 0.1);
  EXPECT_NEAR(element_wave_factor(1e6, 1e9, 1000, 0, 1, speed) * 0.01, 7.0687e-6, 1e-10);
  EXPECT_NEAR(element_wave_factor(80e9, 166.67e9, 7800, 1.0, 1, speed) /
                  element_wave_factor(80e9, 166.67e9, 7800, 0, 1, speed),
              std::pow(1.9, 0.48), 1e-12);
}

TEST_F(Hexahedron, StepGrowthAndEndOfRun) {
  hex_mesh::build(1, 1, 1, 0.01, 0.01, 0.01, Elastic{});
  rglobal(w::end_time) = 1.0;
  rglobal(w::dt) = 1e-9;  // a previous step far below the critical one
  rglobal(w::time) = 0.5;
  rglobal(w::start_time) = 0.0;
  compute_face_area(0);
  compute_element_size();
  compute_time_step_size();
  EXPECT_DOUBLE_EQ(rglobal(w::dt), 1.1e-9) << "growth is limited to 10 per cent per step";
  EXPECT_DOUBLE_EQ(rglobal(w::dt_old), 1e-9);
  rglobal(w::time) = 1.0 - 1e-8;
  rglobal(w::dt) = 1e-5;
  compute_time_step_size();
  EXPECT_DOUBLE_EQ(rglobal(w::dt), 1.00001 * (1.0 - rglobal(w::time)));
}

TEST_F(Hexahedron, CriticalStepThatIsNotPositiveStopsTheRun) {
  for (double rho : {0.0, std::nan("")}) {
    EXPECT_EXIT(
        {
          Elastic m;
          m.rho = rho;
          hex_mesh::build(1, 1, 1, 0.01, 0.01, 0.01, m);
          rglobal(w::end_time) = 1.0;
          compute_face_area(0);
          compute_element_size();
          STORE_STDOUT_TO_STDERR(compute_time_step_size());
          std::exit(0);
        },
        testing::ExitedWithCode(1), "Critical time step size is not a positive number")
        << "density " << rho;
  }
}

// A step that is not a number stops the run whichever element has it: the
// first of two elements here, with a sound one after it.
TEST_F(Hexahedron, StepThatIsNotANumberInAnyElementStopsTheRun) {
  for (int bad : {0, 1}) {
    EXPECT_EXIT(
        {
          hex_mesh::build(2, 1, 1, 0.01, 0.01, 0.01, Elastic{});
          db_segment(ip_hexl_stiffness).ptr[6 * bad] = std::nan("");
          rglobal(w::end_time) = 1.0;
          compute_face_area(0);
          compute_element_size();
          STORE_STDOUT_TO_STDERR(compute_time_step_size());
          std::exit(0);
        },
        testing::ExitedWithCode(1), "Critical time step size is not a positive number")
        << "element " << bad + 1 << " of 2";
  }
  EXPECT_TRUE(std::isnan(min_keeping_nan(1.0, std::nan(""))));
  EXPECT_TRUE(std::isnan(min_keeping_nan(std::nan(""), 1.0))) << "a NaN minimum stays";
  EXPECT_EQ(min_keeping_nan(2.0, 1.0), 1.0);
}

TEST_F(Hexahedron, ThermalStepLimitsTheGlobalStepOnly) {
  // Element 1 has a small thermal step; element 2 none. The thermal minimum
  // reaches the global step but not element 2's own step and erosion test.
  hex_mesh::build(2, 1, 1, 0.01, 0.01, 0.01, Elastic{});
  auto kt = db_segment(ip_hexl_tstiff);
  db_resize(ip_hexl_tstiff, 0, 2 - kt.size());
  kt = db_segment(ip_hexl_tstiff);
  kt.ptr[0] = 1e-9 / (0.3 * 0.0096 * 0.0096);  // element 1: thermal step 1e-9
  kt.ptr[1] = 0.0;
  iglobal(w::thermal_analysis) = 1;
  rglobal(w::end_time) = 1.0;
  rglobal(w::time) = 1e-3;
  auto rd = db_segment(ip_part_rdata);
  rd.ptr[5] = 5e-9;  // the part erodes elements below this step
  compute_face_area(0);
  compute_element_size();
  compute_time_step_size();
  EXPECT_EQ(get_failure_flag(1, 2), 1) << "element 1 is below the limit by its own thermal step";
  EXPECT_EQ(get_failure_flag(2, 2), 0) << "element 2 must not be eroded by element 1's thermal step";
  EXPECT_GT(static_cast<double>(db_segment(ip_hexl_dt).ptr[1]), 1e-7) << "element 2 keeps its mechanical step";
  EXPECT_NEAR(rglobal(w::dt_critical), 1e-9, 1e-15) << "the thermal minimum limits the global step";
}

class HexBar : public StoreTest {};

TEST_F(HexBar, ElasticBarConservesEnergyOverAThousandSteps) {
  // A bar of ten elements with free ends, held laterally (constraint code
  // 5: x free), stretching at t = 0 with v = v0 (2X/L - 1).
  const Elastic m;
  const double L = 0.1, v0 = 5.0;
  hex_mesh::build(10, 1, 1, L / 10, 0.01, 0.01, m);
  auto v = db_segment(ip_node_velo);
  auto bc = db_segment(ip_node_bc);
  const auto x0 = db_segment(ip_node_ini_coord);
  for (int i = 0; i < iglobal(w::node_count); ++i) {
    v.ptr[3 * i] = v0 * (2.0 * x0.ptr[3 * i] / L - 1.0);
    bc.ptr[i] = 5;
  }
  rglobal(w::end_time) = 1.0;
  compute_energies(0);
  const double ke0 = rglobal(w::kinetic_energy_physical);
  const double e0 = rglobal(w::energy_balance);
  ASSERT_GT(ke0, 0.0);
  EXPECT_NEAR(e0, ke0, 1e-12 * ke0) << "at the start the balance is the kinetic energy";
  // The update leaves the velocities half a step after the stresses; the
  // balance is evaluated with the velocities of the stress state, the mean
  // of the two half-step velocities around it.
  const int64_t n3 = 3 * int64_t{iglobal(w::node_count)};
  std::vector<double> before(n3), after(n3);
  double largest_elastic = 0.0, worst_first = 0.0, worst_second = 0.0;
  for (int s = 1; s <= 1000; ++s) {
    const double* vel = db_segment(ip_node_velo).ptr;
    before.assign(vel, vel + n3);
    hex_mesh::step();
    if (s % 50 == 0) {
      double* w = db_segment(ip_node_velo).ptr;
      after.assign(w, w + n3);
      for (int64_t i = 0; i < n3; ++i) w[i] = 0.5 * (before[i] + after[i]);
      compute_energies(0);
      for (int64_t i = 0; i < n3; ++i) w[i] = after[i];
      largest_elastic = std::max(largest_elastic, db_segment(ip_part_rdata).ptr[23]);
      double& worst = s <= 500 ? worst_first : worst_second;
      worst = std::max(worst, std::fabs(rglobal(w::energy_balance) - e0));
    }
  }
  EXPECT_GT(largest_elastic, 0.3 * ke0) << "the bar must store a fair part of its energy elastically";
  // Central differences keep a modified energy: at full-step velocities the
  // energy departs from it by (omega dt)^2 / 4 of the elastic part, omega of
  // the bar's first mode (uniaxial strain, free ends). No drift on top.
  const double c = std::sqrt((m.bulk() + 4.0 / 3.0 * m.shear()) / m.rho);
  const double omega_dt = M_PI * c / L * rglobal(w::dt);
  const double bound = 1.5 * omega_dt * omega_dt / 4.0 * e0;
  EXPECT_LT(worst_first, bound) << "energy balance off by " << worst_first / e0 * 100 << " per cent";
  EXPECT_LT(worst_second, bound) << "energy balance off by " << worst_second / e0 * 100 << " per cent";
  EXPECT_LT(worst_second, worst_first + 0.002 * e0) << "energy balance drifts";
}

TEST_F(HexBar, EnergyRowsCarryTheHeadersAndTheBalance) {
  namespace fs = std::filesystem;
  iglobal(w::unit_system) = 1;
  korvane::set_unit_string("kg", "m", "s", "K");
  ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
  korvane::output_file_names();
  korvane::write_ascii_file_headers(0);
  hex_mesh::build(2, 1, 1, 0.01, 0.01, 0.01, Elastic{});
  auto v = db_segment(ip_node_velo);
  for (int i = 0; i < iglobal(w::node_count); ++i) v.ptr[3 * i + 1] = 1.0;
  iglobal(w::run_report) = 1;
  compute_energies(1);
  // The rows wait for the velocity update of the step (none here).
  finish_energy_rows();
  korvane::ascii_close_all();
  std::ifstream in(dir_ / "energy.out");
  std::vector<std::string> titles, rows;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#!", 0) == 0 || line.rfind("#.", 0) == 0) {
      const auto end = line.find(" {");
      titles.push_back(line.substr(3, end == std::string::npos ? std::string::npos : end - 3));
    } else if (!line.empty() && line[0] != '#') {
      rows.push_back(line);
    }
  }
  const std::vector<std::string> expected = {
      "Time",
      "Internal - elastic energy",
      "Internal - plastic and viscous work",
      "Internal - thermal energy",
      "Internal - chemical energy",
      "Internal - dissipated fracture and delamination energy",
      "Kinetic  - rigid bodies",
      "Kinetic  - physical energy of deformable bodies",
      "Kinetic  - non-physical energy of deformable bodies",
      "Kinetic  - non-physical due to artificial contact mass",
      "Kinetic  - energy of free nodes and added mass",
      "External - mechanical work",
      "External - thermal work",
      "External - artificial damping energy",
      "Contact  - elastic energy",
      "Contact  - friction energy",
      "Contact  - damping energy",
      "Particle - internal energy",
      "Particle - kinetic energy",
      "Particle - energy flux across boundary",
      "Particle/Structure interaction - dissipated energy",
      "Merge interface - total energy",
      "Joint and damper - elastic energy",
      "Joint and damper - dissipated energy",
      "Point connector - dissipated energy",
      "CFD - internal energy",
      "CFD - kinetic energy",
      "CFD - undetonated energy",
      "CFD - energy flux across boundary",
      "CFD - cooling energy",
      "Energy balance"};
  EXPECT_EQ(titles, expected);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 13u + 29u * 13u + 15u) << rows[0];
  const double mass = 7800.0 * 2e-6;
  const double ke = std::stod(rows[0].substr(13 + 6 * 13, 13));
  EXPECT_NEAR(ke, 0.5 * mass * 1.0, 1e-5 * mass) << "physical kinetic energy column";
  EXPECT_NEAR(std::stod(rows[0].substr(13 + 29 * 13, 15)), rglobal(w::energy_balance), 1e-7 * rglobal(w::energy_balance));
}

TEST_F(HexBar, PartInternalEnergyFollowsThePointEnergiesAtEveryEvaluation) {
  hex_mesh::build(1, 1, 1, 0.01, 0.01, 0.01, Elastic{});
  auto eint = db_segment(ip_hexl_eint);
  for (int p = 0; p < 8; ++p) eint.ptr[p] = 0.5f;
  rglobal(w::time) = 1e-6;
  compute_energies(0);
  EXPECT_DOUBLE_EQ(db_segment(ip_part_rdata).ptr[11], 4.0);
  for (int p = 0; p < 8; ++p) eint.ptr[p] = 1.0f;
  compute_energies(0);
  EXPECT_DOUBLE_EQ(db_segment(ip_part_rdata).ptr[11], 8.0);
}

}  // namespace

namespace {

class ElasticEnergy : public StoreTest {};

TEST_F(ElasticEnergy, FormulaByMaterialType) {
  hex_mesh::build(1, 1, 1, 0.1, 0.1, 0.1, Elastic{});
  const Elastic m;
  const double G = m.shear(), K = m.bulk(), V = 1e-3;
  auto type = [](int t) { db_segment(ip_mat_type).ptr[0] = t; };
  auto parm = [](int w) -> double& { return db_segment(ip_mat_parm).ptr[w - 1]; };
  auto fill = [](const double* sig, const double* eps) {
    auto s = db_segment(ip_hexl_stress);
    auto e = db_segment(ip_hexl_strain);
    for (int p = 0; p < 8; ++p)
      for (int i = 0; i < 6; ++i) {
        s.ptr[6 * p + i] = sig[i];
        e.ptr[6 * p + i] = eps[i];
      }
  };
  const double sig[6] = {3e8, -1e8, 2e8, 5e7, 0, -4e7};
  const double eps[6] = {-0.01, -0.01, -0.01, 0, 0, 0};
  fill(sig, eps);
  type(4);
  EXPECT_EQ(elastic_energy(1, 2), 0.0) << "rigid";
  // Elastic with the nonlinear law: a purely volumetric strain.
  type(1);
  parm(9) = 1.0;
  EXPECT_NEAR(elastic_energy(1, 2), K * (std::exp(0.03) - 0.03 - 1.0) * V, 1e-9 * K * V);
  // Elastic with the linear law: the point energies.
  parm(9) = 0.0;
  auto eint = db_segment(ip_hexl_eint);
  for (int p = 0; p < 8; ++p) eint.ptr[p] = 2.0f;
  EXPECT_DOUBLE_EQ(elastic_energy(1, 2), 16.0);
  // Any other type without an equation of state: deviatoric and volumetric parts.
  type(2);
  const double sm = 4e8 / 3, a = 3e8 - sm, b = -1e8 - sm, c = 2e8 - sm;
  const double ss = a * a + b * b + c * c + 2 * (5e7 * 5e7 + 4e7 * 4e7);
  const double expected = V * (ss / (4 * G) + sm * sm / (2 * K) * (1 - 0.3400000035762787 * sm / K));
  EXPECT_NEAR(elastic_energy(1, 2), expected, 1e-9 * expected);
  // A ceramic point with a negative energy counts 0.
  type(31);
  parm(15) = -1e12;
  const double zero[6] = {0, 0, 0, 0, 0, 0};
  fill(zero, eps);
  EXPECT_EQ(elastic_energy(1, 2), 0.0);
}

}  // namespace

namespace {

TEST_F(ElasticEnergy, RigidBodyPartReportsTheBodyMotion) {
  hex_mesh::build(1, 1, 1, 0.1, 0.1, 0.1, Elastic{});
  iglobal(w::rigid_body_count) = 1;
  hex_mesh::sized(ip_rigid_rdata, 100);
  hex_mesh::sized(ip_rigid_pid, 1);
  double* R = db_segment(ip_rigid_rdata).ptr - 1;
  R[1] = 2.0;
  R[2] = 1.0, R[3] = 2.0, R[4] = 3.0;
  R[5] = 1.0;
  R[19] = 1.0;  // spin about z
  R[41] = R[45] = R[49] = 3.0;
  R[23] = 1.0;
  R[60] = 1.0;
  db_segment(ip_rigid_pid).ptr[0] = 1;
  compute_part_sums();
  const double* w = db_segment(ip_part_rdata).ptr - 1;
  EXPECT_EQ(w[10], 2.0);
  EXPECT_EQ(w[20], 1.0);
  EXPECT_EQ(w[22], 3.0);
  EXPECT_EQ(w[25], 2.0);
  EXPECT_DOUBLE_EQ(w[13], 0.5 * (2.0 * 1.0 + 3.0 * 1.0));
  EXPECT_NEAR(w[23], 1e-3, 1e-15) << "the volume still comes from the elements";
}

}  // namespace

namespace {

TEST_F(Hexahedron, SingleElementForcesAreTheForcePassWithTheOtherSign) {
  hex_mesh::build(1, 1, 1, 0.02, 0.02, 0.02, Elastic{}, distort);
  auto x = db_segment(ip_node_coord);
  for (int i = 0; i < 8; ++i) x.ptr[3 * i] *= 1.002;  // stretched along x
  rglobal(w::time) = 1e-6;
  element_pass();
  double f[24];
  hexl_internal_forces_single(1, f);
  const auto nf = db_segment(ip_node_force);
  const auto node = db_segment(ip_hexl_node);
  for (int k = 0; k < 24; ++k)
    EXPECT_NEAR(f[k], -nf.ptr[3 * (node.ptr[k / 3] - 1) + k % 3], 1e-9 * max_abs_force()) << "entry " << k;
  // A stretched element pulls its faces back: the nodes at larger x get negative x forces.
  const auto x0 = db_segment(ip_node_ini_coord);
  for (int i = 0; i < 8; ++i)
    EXPECT_LT((x0.ptr[3 * i] > 0.01 ? 1.0 : -1.0) * nf.ptr[3 * i], 0.0) << "node " << i + 1;
}

TEST_F(Hexahedron, ReferenceResetKeepsTheDeformationGradient) {
  hex_mesh::build(1, 1, 1, 0.02, 0.02, 0.02, Elastic{}, distort);
  auto x = db_segment(ip_node_coord);
  for (int i = 0; i < 8; ++i) x.ptr[3 * i + 1] += 0.001 * x.ptr[3 * i];  // some shear
  rglobal(w::time) = 1e-6;
  compute_dxi_dx();
  std::vector<double> before(db_segment(ip_hexl_fmat).ptr, db_segment(ip_hexl_fmat).ptr + 72);
  // The nodes are moved (trimming): scaled by 1.1 about the origin.
  double v0 = 0.0;
  for (int p = 0; p < 8; ++p) v0 += db_segment(ip_hexl_volume).ptr[p];
  for (int i = 0; i < 24; ++i) x.ptr[i] *= 1.1;
  double ratio = 0.0;
  hexl_inifmat(db_segment(ip_hexl_fmat).ptr, db_segment(ip_hexl_ini_fmat).ptr, db_segment(ip_hexl_dxi_dx).ptr,
               db_segment(ip_hexl_dxi_dy).ptr, db_segment(ip_hexl_volume).ptr, db_segment(ip_hexl_inivol).ptr,
               db_segment(ip_hexl_esize).ptr, db_segment(ip_hexl_node).ptr, db_segment(ip_hexl_fail).ptr, x.ptr,
               ratio, 1);
  EXPECT_NEAR(ratio, 1.331, 1e-9) << "new over old volume";
  db_segment(ip_hexl_inifmat_flg).ptr[0] = 1;
  compute_dxi_dx();
  const auto after = db_segment(ip_hexl_fmat);
  for (int k = 0; k < 72; ++k) EXPECT_NEAR(after.ptr[k], before[k], 1e-12) << "entry " << k;
}

}  // namespace
