// *CONNECTOR_SPRING: set-up of the user springs and the force step of every
// spring of the store (user springs first, then the generated ones).
#include "solver/connectors/spring.h"
#include "solver/connectors/spring_3d.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"

namespace {

// Keeps two kinds of springs in one store and turns their elongation into nodal forces at each
// step. init_spring_element() writes the user springs first; define_spring_connectivity() appends
// springs between a node and a face, and define_spring_data() completes the records of these
// generated ones. spring_forces() reads both kinds through the same records, where the sign of the
// stiffness word tells a given stiffness from one taken from the time step. It also sums energies,
// lowers the spring step limit, marks springs as failed or suspended, and runs the element-point
// springs at its end.
constexpr int32_t kw = connector_spring_keyword;
constexpr int kSpringUnit = 113;  // spring.out
// init_spring_element() writes the record through a view that counts from 1, the other routines
// through a pointer that counts from 0: data(b + 3) there is r[2] in spring_forces().
constexpr int64_t kRecord = 20;   // words of a spring record
// Means no limit, both as a failure force and as the starting value of the spring step limit.
constexpr double kNoFailure = 1e20;
// Elongation step of the forward differences that give the slope of a stiffness curve.
constexpr double kSlopeStep = 1e-9;

std::string label(std::string_view s) { return korvane::report_label(s); }

// v starts at 0, so a curve that sets nothing counts as zero.
double spring_curve(int32_t id, double x) {
  double v = 0.0;
  load_curve(id, x, v);
  return v;
}


// Ids and flags are kept as reals in the records and cards; rounding, not truncation, brings back
// the whole number.
int32_t rounded(double v) { return static_cast<int32_t>(std::lround(v)); }

// Nodes of a face by kind: linear, quadratic and cubic triangles and quadrilaterals.
constexpr int32_t kFaceNodes[7] = {0, 3, 4, 6, 9, 10, 16};
// Mass factor by node kind (single-precision values where the decimals are not exact).
constexpr double kNodeKindMass[13] = {1.0,    0.10000000149011612, 3.497999906539917, 0.10000000149011612,
                                      0.15000000596046448, 16.0, 0.3555999994277954, 2.3541998863220215,
                                      7.0625, 0.1406, 0.8438, 5.0625, 0.1};

}  // namespace

// Appends the entries of spring j behind those of spring j - 1. Calls must come in rising order of
// j, because the start of each spring is the end that the previous one left. The first side is the
// single node, the second the face. Each entry has two weights: wa serves positions and forces, wb
// serves velocities.
void define_spring_connectivity(int32_t j, int32_t node, const int32_t* face_nodes, const double* wa,
                                const double* wb, int32_t kind, int32_t tie) {
  // A kind outside 1 to 6 is taken as a face of 4 nodes.
  const int32_t nfn = kFaceNodes[kind >= 1 && kind <= 6 ? kind : 2];
  int32_t* psn = seg::need(ip_spring_ptr_sn, int64_t{j} + 1);
  int32_t* pmn = seg::need(ip_spring_ptr_mn, int64_t{j} + 1);
  // The pointers are 1-based, so the very first spring starts at entry 1.
  if (j == 1) psn[0] = pmn[0] = 1;
  int32_t* sn = seg::need(ip_spring_sn, int64_t{psn[j - 1]});
  double* ssf = seg::need(ip_spring_ssf, 2 * int64_t{psn[j - 1]});
  sn[psn[j - 1] - 1] = node;
  ssf[2 * (psn[j - 1] - 1)] = 1.0;
  ssf[2 * (psn[j - 1] - 1) + 1] = 1.0;
  psn[j] = psn[j - 1] + 1;
  int32_t* mn = seg::need(ip_spring_mn, int64_t{pmn[j - 1]} - 1 + nfn);
  double* msf = seg::need(ip_spring_msf, 2 * (int64_t{pmn[j - 1]} - 1 + nfn));
  for (int32_t i = 0; i < nfn; ++i) {
    // With a start pointer of 5 and a face of 4 nodes, e runs from 4 to 7 and the next start
    // becomes 9.
    const int64_t e = int64_t{pmn[j - 1]} - 1 + i;
    mn[e] = face_nodes[i];
    msf[2 * e] = wa[i];
    msf[2 * e + 1] = wb[i];
  }
  pmn[j] = pmn[j - 1] + nfn;
  double* data = seg::need(ip_spring_data, kRecord * j);
  // Number of the tie record that takes the spring's energy in spring_forces().
  data[kRecord * (j - 1) + 5] = static_cast<float>(tie);
}

// Gives each generated spring its mass, free length and failure limit, and adds the spring mass to
// the nodes. It changes the nodal masses in place, so a second call would add the mass again. User
// springs are left alone, since init_spring_element() has already filled them.
void define_spring_data() {
  const int32_t n_user = iglobal(w::spring_count), n = n_user + iglobal(w::spring_generated_count);
  if (n <= n_user) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* psn = seg::need(ip_spring_ptr_sn, int64_t{n} + 1);
  const int32_t* pmn = seg::need(ip_spring_ptr_mn, int64_t{n} + 1);
  const int32_t* sn = seg::need(ip_spring_sn, psn[n] - 1);
  const int32_t* mn = seg::need(ip_spring_mn, pmn[n] - 1);
  const double* ssf = seg::need(ip_spring_ssf, 2LL * (psn[n] - 1));
  const double* msf = seg::need(ip_spring_msf, 2LL * (pmn[n] - 1));
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  double* mass = seg::need(ip_node_mass, nodes);
  const int32_t* kind = seg::optional(ip_node_type2, nodes);
  double* data = seg::need(ip_spring_data, kRecord * n);
  // The effective masses are those of the nodes before any spring's share.
  const std::vector<double> m0(mass, mass + nodes);
  // Without a node kind table, or with a kind outside 1 to 13, the factor is 1.
  auto factor = [&](int32_t node) {
    const int32_t k = kind != nullptr ? kind[node - 1] : 1;
    return k >= 1 && k <= 13 ? kNodeKindMass[k - 1] : 1.0;
  };
  // Interpolates one side of a spring: X is its point and m its effective mass. Entries without a
  // node are passed over. Negative weights, which a face may have, count for the position but not
  // for the mass.
  auto side = [&](const int32_t* list, const double* w, int32_t first, int32_t last, double* X, double& m) {
    X[0] = X[1] = X[2] = 0.0;
    m = 0.0;
    for (int32_t e = first; e < last; ++e) {
      const int32_t q = list[e - 1];
      if (q < 1) continue;
      const double a = w[2 * (e - 1)];
      for (int d = 0; d < 3; ++d) X[d] += a * x[3 * (int64_t{q} - 1) + d];
      if (a > 0.0) m += a * factor(q) * m0[static_cast<size_t>(q - 1)];
    }
  };
  for (int32_t j = n_user + 1; j <= n; ++j) {
    double X1[3], X2[3], g = 0.0, h = 0.0;
    side(sn, ssf, psn[j - 1], psn[j], X1, g);
    side(mn, msf, pmn[j - 1], pmn[j], X2, h);
    // The lighter side sets the mass for both. A node of mass 2 on four face nodes of mass 1, with
    // weights 0.25 and factors 1, gives g = 2 and h = 1: the node gains 1 and each face node 0.25.
    const double mh = std::min(g, h);
    double* r = data + kRecord * (j - 1);
    r[0] = mh;
    // The free length is the present distance, so the spring starts without elongation.
    r[1] = std::sqrt((X2[0] - X1[0]) * (X2[0] - X1[0]) + (X2[1] - X1[1]) * (X2[1] - X1[1]) +
                     (X2[2] - X1[2]) * (X2[2] - X1[2]));
    r[4] = static_cast<double>(static_cast<float>(kNoFailure));
    // The spring's mass moves with the sides' start velocities; the force
    // step renews this energy from the first step on.
    if (const double* v = seg::optional(ip_node_velo, 3 * nodes)) {
      double V1[3] = {0, 0, 0}, V2[3] = {0, 0, 0};
      for (int32_t e = psn[j - 1]; e < psn[j]; ++e)
        if (sn[e - 1] >= 1)
          for (int d = 0; d < 3; ++d) V1[d] += ssf[2 * (e - 1) + 1] * v[3 * (int64_t{sn[e - 1]} - 1) + d];
      for (int32_t e = pmn[j - 1]; e < pmn[j]; ++e)
        if (mn[e - 1] >= 1)
          for (int d = 0; d < 3; ++d) V2[d] += msf[2 * (e - 1) + 1] * v[3 * (int64_t{mn[e - 1]} - 1) + d];
      rglobal(w::spring_kinetic_energy) +=
          0.5 * mh * (V1[0] * V1[0] + V1[1] * V1[1] + V1[2] * V1[2] + V2[0] * V2[0] + V2[1] * V2[1] + V2[2] * V2[2]);
    }
    // The absolute weight keeps a node with a negative weight from losing mass.
    for (int32_t e = psn[j - 1]; e < psn[j]; ++e)
      if (sn[e - 1] >= 1) mass[sn[e - 1] - 1] += std::abs(ssf[2 * (e - 1)]) * mh;
    for (int32_t e = pmn[j - 1]; e < pmn[j]; ++e)
      if (mn[e - 1] >= 1) mass[mn[e - 1] - 1] += std::abs(msf[2 * (e - 1)]) * mh;
  }
}

// Reads the user springs, reports bad input, echoes the values and fills the first records of the
// store. It also adds the spring mass to the nodes and the starting kinetic energy to the global
// sum. If one of the spring segments tested below is too short, it returns before anything is
// written.
void init_spring_element() {
  const int32_t n = iglobal(w::spring_count);
  if (n < 1) return;
  const init_mesh::Records rec(kw);
  auto i2u = db_segment(ip_spring_i2u);
  auto psn = db_segment(ip_spring_ptr_sn), pmn = db_segment(ip_spring_ptr_mn);
  auto sn = db_segment(ip_spring_sn), mn = db_segment(ip_spring_mn);
  auto ssf = db_segment(ip_spring_ssf), msf = db_segment(ip_spring_msf);
  auto data = db_segment(ip_spring_data);
  auto mass = db_segment(ip_node_mass);
  const auto x = db_segment(ip_node_coord);
  if (i2u.count < n || psn.count < n + 1 || pmn.count < n + 1 || data.count < kRecord * n || sn.count < n ||
      mn.count < n || ssf.count < 2LL * n || msf.count < 2LL * n)
    return;
  // A limit of zero or less would win every minimum below, so it is replaced by the no-limit value
  // first.
  if (rglobal(w::dt_springs) <= 0.0) rglobal(w::dt_springs) = kNoFailure;

  using korvane::write_blank;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  write_iinfo("[ SPRING CONNECTORS ]", 0, 21, 0);
  write_blank();

  // Ids must be positive and unique (looked up by value: a large id sizes
  // nothing).
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t line = 1 + (rec.cw > 0 && rec.text(j).find_first_not_of(' ') != std::string_view::npos ? 1 : 0);
    const int32_t id = rec.i(j, 1);
    if (id < 1) korvane::error1(kw, j, line, 1, 850, 1, id, 0, 0);
  }
  {
    // insert() reports false for an id already seen, so the error names the second spring with
    // that id and not the first.
    std::unordered_set<int32_t> seen;
    seen.reserve(static_cast<size_t>(n));
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t id = rec.i(j, 1);
      const int32_t line = 1 + (rec.cw > 0 && rec.text(j).find_first_not_of(' ') != std::string_view::npos ? 1 : 0);
      if (!seen.insert(id).second) korvane::error1(kw, j, line, 1, 232, 1, id, 0, 0);
    }
  }

  for (int32_t j = 1; j <= n; ++j) {
    // A title line moves the data line down by one.
    const int32_t line = 1 + (rec.cw > 0 && rec.text(j).find_first_not_of(' ') != std::string_view::npos ? 1 : 0);
    const int32_t id = rec.i(j, 1), u1 = rec.i(j, 2), u2 = rec.i(j, 3), dir = rec.i(j, 4);
    const int32_t n1 = node_u2i(u1, 0);
    if (n1 < 1) korvane::error1(kw, j, line, 2, 16, 1, u1, 1, 1);
    const int32_t n2 = node_u2i(u2, 0);
    if (n2 < 1) korvane::error1(kw, j, line, 3, 16, 1, u2, 1, 1);
    const double m = rec.r(j, 1);
    double k = rec.r(j, 2);
    const double c_given = rec.r(j, 3);
    double c = c_given;
    double f_fail = rec.r(j, 4);
    // A blank or zero failure force means that the spring does not fail.
    if (f_fail == 0.0) f_fail = kNoFailure;
    double l0 = rec.r(j, 5);
    const int32_t kf_user = rounded(rec.fcn(j, 2)), cf_user = rounded(rec.fcn(j, 3));
    int32_t kf = 0, cf = 0;
    if (kf_user != 0) {
      kf = curve_u2i(kf_user, 0);
      if (kf == 0) korvane::error1(kw, j, line, 5, 143, 1, kf_user, 0, 0);
      // The global elongation is set along with the argument, so both agree at each evaluation of
      // the curve.
      rglobal(w::function_elongation) = 0.0;
      const double f0 = spring_curve(kf, 0.0);
      rglobal(w::function_elongation) = kSlopeStep;
      const double f1 = spring_curve(kf, kSlopeStep);
      // Slope at zero elongation, used for the step limit and the stored stiffness. A constant
      // part of the curve cancels: 5 + 1000 x gives k = 1000.
      k = (f1 - f0) / kSlopeStep;
    }
    if (cf_user != 0) {
      cf = curve_u2i(cf_user, kw);
      // The damping curve replaces the constant, so a value given in the damping field is echoed
      // only if there is no curve.
      c = 0.0;
    }
    // A negative mass, and a stiff spring without mass (its stable step
    // would be zero), cannot be run.
    if (m < 0.0 || (m == 0.0 && (k > 0.0 || kf != 0))) korvane::error0(kw, j, line, 4, 851, 1);

    // For m = 2 and k = 100 the undamped step is sqrt(0.5 * 2 / 100) = 0.1. Damping shortens it: c
    // = 0.75 gives the factor sqrt(1.5625) - 0.75 = 0.5 and a step of 0.05. Without stiffness
    // there is no oscillation to resolve, hence the large value.
    const double dt = k > 0.0 ? (std::sqrt(c * c + 1.0) - c) * std::sqrt(0.5 * m / k) : 1e10;
    rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), dt);

    write_iinfo(label("SPRING ID"), id, 30, 1);
    write_iinfo(label("Node 1"), u1, 30, 1);
    write_iinfo(label("Node 2"), u2, 30, 1);
    write_rinfo(label("Mass"), m, 30);
    // The echo takes the stiffness from the card again, because k may hold a curve slope by now.
    if (kf_user != 0)
      write_iinfo(label("Stiffness function ID"), kf_user, 30, 1);
    else
      write_rinfo(label("Stiffness"), rec.r(j, 2), 30);
    if (cf_user != 0)
      write_iinfo(label("Damping function ID"), cf_user, 30, 1);
    else
      write_rinfo(label("Damping"), c_given, 30);
    write_rinfo(label("Failure force"), f_fail, 30);
    write_iinfo(label("Force direction flag"), dir, 30, 1);
    write_blank();

    i2u(j) = id;
    // A user spring has one node on each side, so psn(j) and pmn(j) equal j, and the generated
    // springs continue from entry n + 1.
    if (j == 1) psn(1) = 1, pmn(1) = 1;
    sn(psn(j)) = n1;
    ssf(2 * int64_t{psn(j)} - 1) = 1.0;
    ssf(2 * int64_t{psn(j)}) = 1.0;
    mn(pmn(j)) = n2;
    msf(2 * int64_t{pmn(j)} - 1) = 1.0;
    msf(2 * int64_t{pmn(j)}) = 1.0;
    psn(j + 1) = psn(j) + 1;
    pmn(j + 1) = pmn(j) + 1;

    // Zero stands for the distance at the start: nodes at (0,0,0) and (3,4,0) give a free length
    // of 5.
    if (l0 == 0.0) {
      double d2 = 0.0;
      for (int i = 1; i <= 3; ++i) {
        const double d = x(3 * int64_t{n2 - 1} + i) - x(3 * int64_t{n1 - 1} + i);
        d2 += d * d;
      }
      l0 = std::sqrt(d2);
    }
    // Each end carries half of the spring mass, the same half that goes to the first word of the
    // record.
    if (mass.count >= std::max(n1, n2)) {
      mass(n1) += 0.5 * m;
      mass(n2) += 0.5 * m;
    }
    const int64_t b = kRecord * (j - 1);
    data(b + 1) = 0.5 * m;
    data(b + 2) = l0;
    // The minus sign marks a given stiffness. spring_forces() tests for a negative word before it
    // uses the value and turns the sign back.
    data(b + 3) = -k;
    data(b + 4) = c;
    data(b + 5) = f_fail;
    data(b + 7) = dir;
    data(b + 8) = kf;
    data(b + 9) = cf;
    // The energies the springs hold at the start (initial velocities, a
    // free length other than the initial distance) belong to the first
    // balance; the force step renews them from the first step on.
    const auto v = db_segment(ip_node_velo);
    if (v.count >= 3 * int64_t{std::max(n1, n2)}) {
      double v2 = 0.0;
      for (int i = 1; i <= 3; ++i) {
        const double a = v(3 * int64_t{n1 - 1} + i), c2 = v(3 * int64_t{n2 - 1} + i);
        v2 += a * a + c2 * c2;
      }
      // 0.25 is one half times the half mass at each end, with both squared speeds summed in v2.
      rglobal(w::spring_kinetic_energy) += 0.25 * m * v2;
    }
  }
  write_blank();
}

// Goes through the store once: measures each spring, finds its elastic and damping force, applies
// the tie laws, tests for failure, and only then books energies and nodal forces. The elastic and
// kinetic sums restart at zero in each call, while the dissipated energy keeps growing.
void spring_forces() {
  const int32_t n_user = iglobal(w::spring_count);
  const int32_t n = n_user + iglobal(w::spring_generated_count);
  rglobal(w::spring_elastic_energy) = 0.0;
  rglobal(w::spring_kinetic_energy) = 0.0;
  if (n < 1) {
    // The element-point springs run even when the store is empty; the step limit is then left as
    // it was.
    spring_3d_forces_1();
    return;
  }
  rglobal(w::dt_springs) = kNoFailure;
  const int64_t nodes = iglobal(w::node_count);
  double* data = seg::need(ip_spring_data, kRecord * n);
  const int32_t* i2u = seg::need(ip_spring_i2u, n);
  const int32_t* psn = seg::need(ip_spring_ptr_sn, int64_t{n} + 1);
  const int32_t* pmn = seg::need(ip_spring_ptr_mn, int64_t{n} + 1);
  const int32_t* sn = seg::need(ip_spring_sn, psn[n] - 1);
  const int32_t* mn = seg::need(ip_spring_mn, pmn[n] - 1);
  const double* ssf = seg::need(ip_spring_ssf, 2LL * (psn[n] - 1));
  const double* msf = seg::need(ip_spring_msf, 2LL * (pmn[n] - 1));
  int32_t* fail = seg::need(ip_spring_fail, n);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* v = seg::need(ip_node_velo, 3 * nodes);
  double* force = seg::need(ip_node_force, 3 * nodes);
  const double* madd = seg::optional(ip_node_addmass, nodes);
  const int32_t* free_flag = seg::optional(ip_node_free, nodes);

  // Interface energy of the tie records that the springs feed; the records
  // of particle ties keep theirs.
  const int64_t tie_records = iglobal(w::merge_interface_records);
  // The records are fetched only if generated springs exist; otherwise ties is null and the tie
  // laws below are skipped.
  double* ties = n > n_user ? seg::optional(ip_merge_data, 50 * (tie_records + 1)) : nullptr;
  if (ties != nullptr)
    for (int64_t k = 0; k <= tie_records; ++k)
      if (ties[50 * k + 19] != -7.0) ties[50 * k + 13] = 0.0;
  // Node-to-face ties carry the number after the definitions.
  const int64_t tie_last = tie_records + 1;
  // Failure records of breakable ties.
  const int32_t tie_failures = ties != nullptr ? iglobal(w::tie_count) : 0;
  const int32_t* ifail = tie_failures > 0 ? seg::optional(ip_merge_ifail, 10 * int64_t{tie_failures}) : nullptr;
  double* rfail = tie_failures > 0 ? seg::optional(ip_merge_rfail, 20 * int64_t{tie_failures}) : nullptr;

  const double time = rglobal(w::time), dt = rglobal(w::dt), dt_min = rglobal(w::dt_min);
  const bool rows = iglobal(w::run_report) == 1 && rglobal(w::since_series) >= rglobal(w::series_interval);
  const bool at_start = time == rglobal(w::start_time);

  for (int32_t j = 1; j <= n; ++j) {
    double* r = data + kRecord * (j - 1);  // r[0] is word 1
    const bool user = j <= n_user;
    // State 1 is final. State 2, set below for a suspended spring, is looked at again in the next
    // step.
    if (fail[j - 1] == 1) {
      // A broken user spring keeps its row with zeros, so the output has the same ids at each
      // output time.
      if (rows && user) korvane::ascii_write(kSpringUnit, "(e13.6,i10,3e13.5)", time, i2u[j - 1], 0.0, 0.0, 0.0);
      // The mass of a broken tie spring stays on its nodes and moves with them.
      if (!user) {
        double V1[3] = {0, 0, 0}, V2[3] = {0, 0, 0};
        for (int32_t e = psn[j - 1]; e < psn[j]; ++e)
          for (int i = 0; i < 3; ++i) V1[i] += ssf[2 * (e - 1) + 1] * v[3 * int64_t{sn[e - 1] - 1} + i];
        for (int32_t e = pmn[j - 1]; e < pmn[j]; ++e)
          for (int i = 0; i < 3; ++i) V2[i] += msf[2 * (e - 1) + 1] * v[3 * int64_t{mn[e - 1] - 1} + i];
        rglobal(w::spring_kinetic_energy) += 0.5 * r[0] *
                                             (V1[0] * V1[0] + V1[1] * V1[1] + V1[2] * V1[2] + V2[0] * V2[0] +
                                              V2[1] * V2[1] + V2[2] * V2[2]);
      }
      continue;
    }
    fail[j - 1] = 0;
    // Side sums.
    double X1[3] = {0, 0, 0}, X2[3] = {0, 0, 0}, V1[3] = {0, 0, 0}, V2[3] = {0, 0, 0}, M1 = 0.0, M2 = 0.0;
    // A generated spring is suspended while one of its nodes has a nonzero free flag. It then
    // gives no force and no energy in this step, and its history words stay as they are.
    bool suspended = false;
    for (int32_t e = psn[j - 1]; e < psn[j]; ++e) {
      const int64_t q = 3 * int64_t{sn[e - 1] - 1};
      const double a = ssf[2 * (e - 1)], bw = ssf[2 * (e - 1) + 1];
      // Positions use the first weight of the entry and velocities the second.
      for (int i = 0; i < 3; ++i) X1[i] += a * x[q + i], V1[i] += bw * v[q + i];
      if (madd) M1 += a * madd[sn[e - 1] - 1];
      if (!user && free_flag && free_flag[sn[e - 1] - 1] != 0) suspended = true;
    }
    for (int32_t e = pmn[j - 1]; e < pmn[j]; ++e) {
      const int64_t q = 3 * int64_t{mn[e - 1] - 1};
      const double a = msf[2 * (e - 1)], bw = msf[2 * (e - 1) + 1];
      for (int i = 0; i < 3; ++i) X2[i] += a * x[q + i], V2[i] += bw * v[q + i];
      // Negative face weights must not reduce the mass that enters the stiffness and the step
      // limit.
      if (madd) M2 += std::max(a, 0.0) * madd[mn[e - 1] - 1];
      if (!user && free_flag && free_flag[mn[e - 1] - 1] != 0) suspended = true;
    }
    if (suspended) {
      fail[j - 1] = 2;
      continue;
    }
    const double mh = r[0], l0 = r[1], s = r[2];
    double xi = r[3];
    const double f_fail = r[4];
    const int32_t dir = rounded(r[6]), kf = rounded(r[7]), cf = rounded(r[8]);

    // Geometry.
    double d[3] = {X2[0] - X1[0], X2[1] - X1[1], X2[2] - X1[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double u[3] = {0, 0, 0};
    // If both points coincide there is no direction: u stays zero and the spring gives no force.
    if (len > 0.0)
      for (int i = 0; i < 3; ++i) u[i] = d[i] / len;
    const double q_raw = len - l0;
    // The extremes follow the elongation before the direction flag cuts it. They go back to the
    // record at the end of the loop, so a spring that fails or is suspended does not update them.
    const double qmin = std::min(r[14], q_raw), qmax = std::max(r[15], q_raw);
    double delta = q_raw;
    // Flag 1 acts in extension only, flag 2 in compression only. With l0 = 10, a length of 9 gives
    // q_raw = -1, and flag 1 turns it into delta = 0.
    if (dir == 1) delta = std::max(q_raw, 0.0);
    else if (dir == 2) delta = std::min(q_raw, 0.0);
    // Positive when the two ends move apart.
    const double rate = (V2[0] - V1[0]) * u[0] + (V2[1] - V1[1]) * u[1] + (V2[2] - V1[2]) * u[2];
    rglobal(w::normal_velocity) = rate;
    rglobal(w::function_elongation) = delta;
    rglobal(w::function_elongation_min) = qmin;
    rglobal(w::function_elongation_max) = qmax;

    // Elastic force.
    double k = 0.0, fe = 0.0;
    // The curve gives the force itself; k is its local slope, needed for the damping and the step
    // limit. The global elongation is put back afterwards, since the damping curve is evaluated
    // later.
    if (kf != 0) {
      fe = spring_curve(kf, delta);
      rglobal(w::function_elongation) = delta + kSlopeStep;
      k = (spring_curve(kf, delta + kSlopeStep) - fe) / kSlopeStep;
      rglobal(w::function_elongation) = delta;
    } else if (s < 0.0 || cf != 0) {
      k = -s;
      fe = k * delta;
    } else {
      // Stiffness for a record without a given one, scaled to mass over step squared: mass 1 and
      // dt 0.001 give 0.2 / 1e-6 = 200000. dt_min keeps a tiny step from blowing it up. At the
      // start time it is zero.
      const double ka = at_start ? 0.0 : 0.2 * (std::min(M1, M2) + mh) / std::pow(std::max(dt, dt_min), 2);
      k = std::min(ka, s);
      // The stored value is the cap of the next step, so the stiffness can only fall: candidates
      // of 500, 400 and 450 give 500, 400 and 400. A zero is stored as 1e20, which lets the next
      // step choose freely.
      r[2] = k == 0.0 ? 1e20 : k;
      fe = k * delta;
    }
    double F[3] = {fe * u[0], fe * u[1], fe * u[2]};

    // Damping.
    double c = 0.0;
    // The curve gives the force for the rate. c is the matching secant coefficient, used for the
    // output and the dissipated energy, and xi the ratio for the step limit. At zero rate nothing
    // is added, which avoids the division.
    if (cf != 0) {
      rglobal(w::normal_velocity) = rate;
      const double fd = spring_curve(cf, rate);
      if (rate != 0.0) {
        c = fd / rate;
        for (int i = 0; i < 3; ++i) F[i] += fd * u[i];
        xi = k * mh > 0.0 ? c / (2.0 * std::sqrt(k * mh)) : 0.0;
      }
    } else {
      // r[3] is a damping ratio, not a coefficient: xi = 0.1, k = 100 and mh = 1 give c = 0.1 *
      // 2.828 * 10 = 2.83.
      c = s < 0.0 ? xi * 2.8284271247461903 * std::sqrt(k * mh) : 0.0;
      for (int i = 0; i < 3; ++i) F[i] += c * rate * u[i];
    }

    // Only springs with a given stiffness limit the step; the others took theirs from the step
    // itself.
    if (s < 0.0) {
      const double dts = (std::sqrt(xi * xi + 1.0) - xi) * std::sqrt((std::min(M1, M2) + mh) / std::max(k, 1e-20));
      rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), dts);
    }

    // Tie failure of a generated spring: the cohesive law softens the force
    // past the strength of the tie's area and ends it at the fracture
    // energy; the summed-force law scales it by the definition's failure
    // state. elastic is the energy the spring holds after the law.
    double elastic = 0.5 * k * delta * delta;
    // q is the number of the failure record; zero means that the tie cannot break, and user
    // springs are always given zero.
    if (const int32_t q = user ? 0 : rounded(r[9]); q >= 1 && q <= tie_failures && ifail != nullptr && rfail != nullptr) {
      const int32_t* iq = ifail + 10 * (q - 1);
      double* rq = rfail + 20 * (q - 1);
      const int32_t tie = rounded(r[5]);
      double* R = tie >= 1 && tie <= tie_last ? ties + 50 * (tie - 1) : nullptr;
      const double magnitude = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
      if (iq[4] == 1 && R != nullptr) {
        const double sigma = std::min(rq[2], rq[3]);
        if (sigma > 0.0) {
          const double G = std::min(rq[4], rq[5]), A = rq[8];
          // d0 is the elongation at peak force and df the one at separation. With A = 2, sigma =
          // 5, k = 100 and G = 0.5, d0 = 0.1 and df = 0.3; the falling part has the area 0.5 * 10
          // * 0.2 = 1 = G * A.
          const double d0 = A * sigma / std::max(k, 1e-20), df = d0 + 2.0 * G / sigma;
          // The work taken up to the peak stays with the tie: what the tie
          // does not hold as secant energy is dissipated (at separation the
          // fracture energy and the energy up to the peak).
          const double peak = 0.5 * A * sigma * d0;
          // The force is zeroed here, so the failure test further down does not fire as well; the
          // spring is skipped from the next step on.
          if (delta >= df) {
            r[4] = 0.0;
            fail[j - 1] = 1;
            R[8] += A;
            rq[14] = G * A + peak;
            for (double& v : F) v = 0.0;
            elastic = 0.0;
          } else if (delta > d0) {
            // With the numbers above, delta = 0.2 gives f = 0.5 and a factor of 0.25, which takes
            // the elastic force from 20 to 5, half of the peak of 10. The held energy is 0.5 and
            // the dissipated one 0.5 + 0.75 - 0.5 = 0.75.
            const double f = std::max(0.0, (delta - d0) / (df - d0));
            for (double& v : F) v *= (1.0 - f) * d0 / delta;
            elastic = 0.5 * (1.0 - f) * magnitude * d0;
            rq[14] = peak + G * A * (2.0 * f - f * f) - elastic;
          } else {
            elastic = 0.5 * magnitude * delta;
            rq[14] = 0.0;
          }
        } else {
          elastic = 0.5 * magnitude * delta;
        }
      } else if (iq[4] == 2 && R != nullptr) {
        double D = 0.0;
        if (R[7] == 1.0) {
          D = 1.0;
        } else {
          // Compression does not count towards failure; only a positive normal force enters S.
          const double normal = std::max(R[3], 0.0), shear = std::sqrt(R[4] * R[4] + R[5] * R[5] + R[6] * R[6]);
          double S = std::sqrt(std::pow(normal / rq[2], rq[4]) + std::pow(shear / rq[3], rq[5]));
          // A zero strength makes the quotient infinite or NaN; S = 0 then means no failure.
          if (!std::isfinite(S)) S = 0.0;
          // Damage grows over the time rq[6], or jumps to 1 if that is zero. From R[10] = 0.3, dt
          // = 0.001 and rq[6] = 0.01 give 0.4. R is shared by the springs of the tie, and R[10] is
          // not changed here, so the increment does not pile up from spring to spring.
          if (S >= 1.0) D = rq[6] == 0.0 ? 1.0 : std::min(1.0, R[10] + dt / rq[6]);
          R[7] = D;
        }
        for (double& v : F) v *= 1.0 - D;
        elastic *= (1.0 - D) * (1.0 - D);
      } else if ((iq[4] == 3 || iq[4] == 4) && R != nullptr && R[7] >= 1.0) {
        // Function and bolt failures release every tie of the definition
        // together (the tie step sets its failure state): the spring lets go.
        for (double& v : F) v = 0.0;
        elastic = 0.0;
      }
      // The force on the tied node, as its tie force. The definition's sums
      // take it here only where the tie step does not count it (released
      // ties, and cohesive ties, which fail in their springs alone).
      for (int i = 0; i < 3; ++i) rq[9 + i] = -F[i];
      if (R != nullptr && (iq[2] != 0 || iq[4] == 1))
        for (int i = 0; i < 3; ++i) R[i] += F[i];
    }

    // Axial force including damping, positive when the spring pulls its ends together.
    const double f_ax = F[0] * u[0] + F[1] * u[1] + F[2] * u[2];
    if (rows && user) korvane::ascii_write(kSpringUnit, "(e13.6,i10,3e13.5)", time, i2u[j - 1], delta, f_ax, c * rate);

    // Only a pulling force can exceed the limit. The output row above still shows the force that
    // broke the spring, but the nodes do not receive it, because the loop moves on before energies
    // and forces are booked.
    if (f_ax > f_fail) {
      r[4] = 0.0;
      fail[j - 1] = 1;
      if (iglobal(w::run_report) == 1) {
        korvane::write_blank();
        const std::string t = " Spring failure at time " + korvane::fmt_es(time, 15, 7) + "\n";
        korvane::write_rawinfo(t, static_cast<int32_t>(t.size()));
        const std::string ids = "    ID:    " + std::to_string(i2u[j - 1]) + " " + std::to_string(j) + "\n";
        korvane::write_rawinfo(ids, static_cast<int32_t>(ids.size()));
        const std::string fl = "    force: " + korvane::fmt_es(f_fail, 15, 7) + "\n";
        korvane::write_rawinfo(fl, static_cast<int32_t>(fl.size()));
        korvane::flush_run_report();
      }
      continue;
    }

    // Energies.
    rglobal(w::spring_dissipated_energy) += c * rate * rate * dt;
    if (kf != 0) {
      // The energy under a curve has no closed form, so it is summed by the trapezoidal rule: a
      // force rising from 0 to 10 while delta goes from 0 to 0.2 adds 1. The old delta and force
      // are in r[11] and r[12], which must be renewed only after this line.
      r[13] += 0.5 * (f_ax + r[12]) * (delta - r[11]);
      rglobal(w::spring_elastic_energy) += r[13];
    } else if (const int32_t tie = user ? 0 : rounded(r[5]); ties != nullptr && tie >= 1 && tie <= tie_last) {
      // A tie spring's energy is its interface's, counted there once.
      ties[50 * (tie - 1) + 13] += elastic;
    } else {
      rglobal(w::spring_elastic_energy) += 0.5 * k * delta * delta;
    }
    r[11] = delta;
    r[12] = f_ax;
    rglobal(w::spring_kinetic_energy) += 0.5 * mh *
                                         (V1[0] * V1[0] + V1[1] * V1[1] + V1[2] * V1[2] + V2[0] * V2[0] +
                                          V2[1] * V2[1] + V2[2] * V2[2]);

    // Forces on the nodes.
    for (int32_t e = psn[j - 1]; e < psn[j]; ++e) {
      const int64_t q = 3 * int64_t{sn[e - 1] - 1};
      const double a = ssf[2 * (e - 1)];
      // The weights that gave the end points also spread the force. The first side is pulled along
      // u and the second against it, so a stretched spring draws the two together.
      for (int i = 0; i < 3; ++i) force[q + i] += a * F[i];
    }
    for (int32_t e = pmn[j - 1]; e < pmn[j]; ++e) {
      const int64_t q = 3 * int64_t{mn[e - 1] - 1};
      const double a = msf[2 * (e - 1)];
      for (int i = 0; i < 3; ++i) force[q + i] -= a * F[i];
    }
    r[10] = 0.0;
    r[14] = qmin;
    r[15] = qmax;
  }
  // Element-point springs after all springs of the store.
  spring_3d_forces_1();
}
