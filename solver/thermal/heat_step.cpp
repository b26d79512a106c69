// The heat step: sub-cycled thermal loads, radiation, conduction and
// prescribed temperatures over the heat interval accumulated since the last
// heat update; the face heat buffer; the part thermal energies.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/bc/bc_temperature.h"
#include "solver/materials/mat_history_info.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/thermal/heat_loads.h"
#include "solver/thermal/thermal.h"
#include "solver/thermal/thermal_view.h"
#include "solver/step/compute_segments.h"
#include "solver/util/curve.h"

namespace {

// Integration points next to each local face, by family; lists end at 0.
struct FaceList {
  // The number of valid entries in p. It is 0 for the faces a family lacks, so a loop over n does
  // nothing there; 16 is the largest list, needed by family 6.
  int8_t n;
  uint8_t p[16];
};
// Indexed by family, then by local face minus one; the point numbers inside are 1-based. Family 2,
// face 1 holds points 1, 5, 8 and 4, the four whose first sign in kSign8 is -1. Renumbering points
// means changing this table and the coordinate tables together.
constexpr FaceList kFaceIps[10][6] = {
    {},
    {{1, {1}}, {1, {1}}, {1, {1}}, {1, {1}}, {}, {}},
    {{4, {1, 5, 8, 4}}, {4, {2, 3, 7, 6}}, {4, {1, 2, 6, 5}}, {4, {4, 8, 7, 3}}, {4, {1, 4, 3, 2}}, {4, {5, 6, 7, 8}}},
    {{3, {1, 3, 2}}, {3, {1, 2, 4}}, {3, {3, 4, 2}}, {3, {1, 4, 3}}, {}, {}},
    {{9, {1, 5, 8, 4, 12, 16, 17, 20, 21}},
     {9, {2, 3, 7, 6, 10, 14, 18, 19, 22}},
     {9, {1, 2, 6, 5, 9, 13, 17, 18, 23}},
     {9, {4, 8, 7, 3, 11, 15, 19, 20, 24}},
     {9, {1, 4, 3, 2, 9, 10, 11, 12, 25}},
     {9, {5, 6, 7, 8, 13, 14, 15, 16, 26}}},
    {{6, {1, 3, 2, 7, 9, 10}}, {6, {1, 2, 4, 6, 7, 8}}, {6, {2, 3, 4, 5, 8, 10}}, {6, {1, 3, 4, 5, 6, 9}}, {}, {}},
    {{16, {1, 5, 8, 4, 15, 16, 23, 24, 25, 26, 31, 32, 33, 34, 35, 36}},
     {16, {2, 3, 7, 6, 11, 12, 19, 20, 27, 28, 29, 30, 37, 38, 39, 40}},
     {16, {1, 2, 6, 5, 9, 10, 17, 18, 25, 26, 27, 28, 41, 42, 43, 44}},
     {16, {4, 8, 7, 3, 13, 14, 21, 22, 29, 30, 31, 32, 45, 46, 47, 48}},
     {16, {1, 4, 3, 2, 9, 10, 11, 12, 13, 14, 15, 16, 49, 50, 51, 52}},
     {16, {5, 6, 7, 8, 17, 18, 19, 20, 21, 22, 23, 24, 53, 54, 55, 56}}},
    {{4, {1, 4, 3, 2}}, {4, {2, 3, 6, 5}}, {4, {5, 6, 4, 1}}, {3, {1, 2, 5}}, {3, {3, 4, 6}}, {}},
    {{6, {1, 4, 3, 2, 7, 8}}, {6, {2, 3, 6, 5, 8, 9}}, {6, {5, 6, 4, 1, 7, 9}}, {3, {1, 2, 5}}, {3, {3, 4, 6}}, {}},
    {{12, {1, 4, 3, 2, 7, 8, 9, 10, 11, 12, 19, 20}},
     {12, {2, 3, 6, 5, 8, 9, 13, 14, 16, 17, 21, 22}},
     {12, {5, 6, 4, 1, 11, 12, 13, 14, 15, 18, 23, 24}},
     {6, {1, 2, 5, 7, 15, 16}},
     {6, {3, 4, 6, 10, 17, 18}},
     {}},
};

// Points per family, with index 0 unused. The counts must agree with the coordinate tables: 8
// corners plus 19 rows of kHexq give 27, and 8 plus 56 rows of kHexc give 64.
constexpr int32_t kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

// Parametric coordinates of the integration points, per family.
constexpr double kA2 = 0.57735;
// Corner signs shared by all three hexahedral families: their points 1 to 8 come first in this
// order and differ only in the magnitude applied.
constexpr double kSign8[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// hexq points 9 to 27 as sign patterns (0 for the middle).
constexpr int8_t kHexq[19][3] = {{0, -1, -1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1}, {0, -1, 1}, {1, 0, 1}, {0, 1, 1},
                                 {-1, 0, 1},  {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},  {-1, 1, 0}, {-1, 0, 0}, {1, 0, 0},
                                 {0, -1, 0},  {0, 1, 0},   {0, 0, -1}, {0, 0, 1},  {0, 0, 0}};
// hexc points 9 to 64: per coordinate a signed magnitude code, 1 = A, 2 = B.
constexpr int8_t kHexc[56][3] = {
    {-2, -1, -1}, {2, -1, -1}, {1, -2, -1}, {1, 2, -1},  {2, 1, -1},  {-2, 1, -1}, {-1, 2, -1}, {-1, -2, -1},
    {-2, -1, 1},  {2, -1, 1},  {1, -2, 1},  {1, 2, 1},   {2, 1, 1},   {-2, 1, 1},  {-1, 2, 1},  {-1, -2, 1},
    {-1, -1, -2}, {-1, -1, 2}, {1, -1, -2}, {1, -1, 2},  {1, 1, -2},  {1, 1, 2},   {-1, 1, -2}, {-1, 1, 2},
    {-1, -2, -2}, {-1, -2, 2}, {-1, 2, 2},  {-1, 2, -2}, {1, -2, -2}, {1, 2, -2},  {1, 2, 2},   {1, -2, 2},
    {-2, -1, -2}, {2, -1, -2}, {2, -1, 2},  {-2, -1, 2}, {-2, 1, -2}, {-2, 1, 2},  {2, 1, 2},   {2, 1, -2},
    {-2, -2, -1}, {-2, 2, -1}, {2, 2, -1},  {2, -2, -1}, {-2, -2, 1}, {2, -2, 1},  {2, 2, 1},   {-2, 2, 1},
    {-2, -2, -2}, {2, -2, -2}, {2, 2, -2},  {-2, 2, -2}, {-2, -2, 2}, {2, -2, 2},  {2, 2, 2},   {-2, 2, 2}};

// Fills x[0..2] for the 1-based point p. There is no range check, so p must lie between 1 and the
// point count of the family; any family other than 2 and 4 is handled as family 6.
void hex_xi(int32_t family, int32_t p, double* x) {
  if (family == 2) {
    for (int k = 0; k < 3; ++k) x[k] = kA2 * kSign8[p - 1][k];
  } else if (family == 4) {
    // The constant is rounded to single precision before widening, so it differs slightly from the
    // double 0.7746. Dropping the f suffix would shift results in the last digits.
    const double a = static_cast<double>(0.7746f);
    for (int k = 0; k < 3; ++k) x[k] = a * (p <= 8 ? kSign8[p - 1][k] : kHexq[p - 9][k]);
  } else {
    const double a = static_cast<double>(0.8611f), b = static_cast<double>(0.34f);
    for (int k = 0; k < 3; ++k) {
      if (p <= 8) {
        x[k] = a * kSign8[p - 1][k];
      } else {
        // The sign of the code gives the side and its size the magnitude. Point 9 has the row -2,
        // -1, -1 and so lies at (-0.34, -0.8611, -0.8611).
        const int c = kHexc[p - 9][k];
        x[k] = (c < 0 ? -1.0 : 1.0) * (std::abs(c) == 1 ? a : b);
      }
    }
  }
}

// Barycentric coordinates of the tetrahedron points (families 3 and 5).
void tet_xi(int32_t family, int32_t p, double* L) {
  if (family == 3) {
    // The point's own vertex gets the large weight and the other three share the rest: 0.5854 + 3
    // * 0.1382 = 1.
    for (int k = 0; k < 4; ++k) L[k] = k == p - 1 ? 0.5854 : 0.1382;
    return;
  }
  if (p <= 4) {
    for (int k = 0; k < 4; ++k) L[k] = k == p - 1 ? 0.579 : 0.14033;
    return;
  }
  // Points 5 to 10 lean towards one edge each: two coordinates are 0.457 and two are 0.043, which
  // sum to 1. The row order has to match the family 5 lists in kFaceIps.
  static constexpr double mid[6][4] = {{0.043, 0.043, 0.457, 0.457}, {0.457, 0.043, 0.043, 0.457},
                                       {0.457, 0.457, 0.043, 0.043}, {0.043, 0.457, 0.043, 0.457},
                                       {0.457, 0.043, 0.457, 0.043}, {0.043, 0.457, 0.457, 0.043}};
  for (int k = 0; k < 4; ++k) L[k] = mid[p - 5][k];
}

// Triangle barycentric coordinates and the through-thickness coordinate of
// the prism points.
void prism_xi(int32_t family, int32_t p, double* L) {
  if (family == 7) {
    static constexpr double tri[3][3] = {{0.2, 0.2, 0.6}, {0.6, 0.2, 0.2}, {0.2, 0.6, 0.2}};
    for (int k = 0; k < 3; ++k) L[k] = tri[(p - 1) % 3][k];
    L[3] = p <= 3 ? -kA2 : kA2;
    return;
  }
  if (family == 8) {
    const double u = 0.6666, v = 0.1667, z = 0.7746;
    // tri names the coordinate that takes the large weight u, and zs the layer. Point 3 gives
    // (0.1667, 0.6666, 0.1667) with a thickness coordinate of +0.7746.
    static constexpr int tri[9] = {0, 1, 1, 0, 2, 2, 0, 1, 2};
    static constexpr int zs[9] = {-1, -1, 1, 1, -1, 1, 0, 0, 0};
    for (int k = 0; k < 3; ++k) L[k] = k == tri[p - 1] ? u : v;
    L[3] = zs[p - 1] * z;
    return;
  }
  const double a = 0.7974269, b = 0.1012865, c = 0.470142, d = 0.0597159, r = 0.3333333;
  const double P[3][3] = {{a, b, b}, {b, a, b}, {b, b, a}};
  const double Q[3][3] = {{c, c, d}, {c, d, c}, {d, c, c}};
  // Point: triangle code (1-3 P, 4-6 Q, 7 R) and zeta (2 = Z, 1 = Y, signed).
  static constexpr int8_t code[28][2] = {{1, -2}, {2, -2}, {2, 2}, {1, 2}, {3, -2}, {3, 2}, {4, -2},
                                         {2, -1}, {2, 1},  {4, 2}, {1, 1}, {1, -1}, {3, -1}, {3, 1},
                                         {5, -2}, {6, -2}, {6, 2}, {5, 2}, {4, -1}, {4, 1}, {6, -1},
                                         {6, 1},  {5, -1}, {5, 1}, {7, -2}, {7, 2}, {7, -1}, {7, 1}};
  // Point 19 has the code 4, -1: row 0 of Q gives (0.470142, 0.470142, 0.0597159), and the
  // thickness coordinate is -0.34.
  const int t = code[p - 1][0], z = code[p - 1][1];
  for (int k = 0; k < 3; ++k) L[k] = t <= 3 ? P[t - 1][k] : t <= 6 ? Q[t - 4][k] : r;
  L[3] = (z < 0 ? -1.0 : 1.0) * (std::abs(z) == 2 ? 0.8611 : 0.34);
}

}  // namespace

// Copies the 1-based point numbers next to a face into the caller's list, which needs room for up
// to 16 entries. An unknown family or face gives count 0 and leaves list untouched.
void element_face_ip_list(int32_t family, int32_t local_face, int32_t* list, int32_t& count) {
  if (family < 1 || family > 9 || local_face < 1 || local_face > 6) {
    count = 0;
    return;
  }
  const FaceList& f = kFaceIps[family][local_face - 1];
  count = f.n;
  for (int k = 0; k < f.n; ++k) list[k] = f.p[k];
}

// Returns 0 for an unknown family, so loops from 1 to this count simply do not run.
int32_t family_points(int32_t family) { return family >= 1 && family <= 9 ? kPoints[family] : 0; }

// Here q is the 1-based local face. For hexahedra and tetrahedra the result grows from 0 on that
// face to 1 at the opposite side or vertex. Neither p nor q is range-checked.
double parametric_distance(int32_t family, int32_t p, int32_t q) {
  static constexpr int hex_dir[6] = {0, 0, 1, 1, 2, 2};
  static constexpr double hex_sign[6] = {-1, 1, -1, 1, -1, 1};
  static constexpr int tet_dir[4] = {3, 2, 0, 1};
  static constexpr int pri_dir[5] = {0, 2, 1, 3, 3};
  static constexpr double pri_sign[5] = {1, 1, 1, -1, 1};
  switch (family) {
    case 1:
      return 0.3333333333333333;
    case 2:
    case 4:
    case 6: {
      double x[3];
      hex_xi(family, p, x);
      // Maps the coordinate from -1..1 to a distance from face q. Family 2, point 1 has x =
      // -0.57735, which gives about 0.211 from face 1 and 0.789 from face 2.
      return 0.5 * (1.0 - hex_sign[q - 1] * x[hex_dir[q - 1]]);
    }
    case 3:
    case 5: {
      double L[4];
      tet_xi(family, p, L);
      return L[tet_dir[q - 1]];
    }
    case 7:
    case 8:
    case 9: {
      double L[4];
      prism_xi(family, p, L);
      const int k = pri_dir[q - 1];
      return k <= 2 ? L[k] : 0.5 * (1.0 - pri_sign[q - 1] * L[3]);
    }
    default:
      return 1.0;
  }
}

// Returns a pointer into the material segment, not a copy, or null when the element has no
// material or the segment is too short. Callers must test for null.
const double* element_material_record(int32_t element, int32_t family) {
  const int32_t m = element_mat_id(element, family);
  if (m < 1) return nullptr;
  const auto parm = db_segment(ip_mat_parm);
  // Records are 200 doubles long and materials count from 1: material 3 needs at least 600 values
  // and starts at offset 400. The 64-bit product avoids overflow for large material numbers.
  return 200 * int64_t{m} <= parm.count ? parm.data() + 200 * (int64_t{m} - 1) : nullptr;
}

int32_t element_temperature_position(int32_t element, int32_t family) {
  const int32_t t = element_mat_type(element, family);
  return t >= 1 && t <= 100 ? location_of_temperature(t) : 0;
}

double material_heat_capacity(const double* parm, double t) {
  // The curve number is stored as a double, hence the rounding. Zero selects the constant capacity
  // in parm[71]; otherwise the curve is evaluated at t.
  const int32_t curve = static_cast<int32_t>(std::lround(parm[77]));
  if (curve == 0) return parm[71];
  double c = 0.0;
  load_curve(curve, t, c);
  return c;
}

double element_mean_temperature(int32_t element, int32_t family, int32_t position) {
  double sw = 0.0, st = 0.0;
  for (int32_t p = 1; p <= family_points(family); ++p) {
    double t = 0.0;
    get_history_variable(element, family, p, position, t);
    const double w = element_ip_vfrac(p, family);
    sw += w;
    st += w * t;
  }
  // Dividing by the summed weights keeps the mean right even if the fractions do not add up to
  // exactly 1. An element without points yields 0.
  return sw > 0.0 ? st / sw : 0.0;
}

void init_thermal_switch() {
  // Any heat input runs the heat step: conduction elements, body and surface
  // loads, radiation, prescribed temperatures, contact friction heat and
  // contacts with a thermal function.
  const bool any = iglobal(w::heat_conduction) > 0 || iglobal(498) > 0 || iglobal(500) > 0 ||
                   iglobal(369) > 0 || iglobal(2988) > 0 || iglobal(w::contact_friction_heat) > 0 ||
                   contact_heat_transfer();
  iglobal(w::thermal_analysis) = any ? 1 : 0;
}

void thermal() {
  if (iglobal(w::thermal_analysis) == 0) return;
  iglobal(w::heat_passes) += 1;
  rglobal(w::heat_interval) += rglobal(w::dt);
  // Steps are skipped until the interval reaches 90 percent of the scaled thermal step. With dt =
  // 1 and a scaled step of 5 the limit is 4.5, so the fifth call runs with an interval of 5. The
  // pass counter forces an update on the eleventh call at the latest, and nothing is skipped until
  // time has passed the start time.
  if (iglobal(w::heat_passes) <= 10 && rglobal(w::time) > rglobal(w::start_time) &&
      rglobal(w::heat_interval) < 0.9 * rglobal(w::dt_scale) * rglobal(w::dt_thermal))
    return;
  iglobal(w::heat_passes) = 0;
  timer_start_(25);
  heat_load_body();
  if (iglobal(369) != 0) heat_load_face();
  // Turns the heat buffered per face into point temperatures before radiation and conduction run.
  if (iglobal(w::contact_friction_heat) != 0) calculate_face_temperature();
  radiation();
  timer_stop_(25);
  timer_start_(23);
  heat_flux();
  timer_stop_(23);
  // Cleared only after the loads and conduction, since the loads are integrated over this
  // interval. Clearing it earlier would lose their heat.
  rglobal(w::heat_interval) = 0.0;
  // Runs after loads and conduction so that prescribed temperatures have the last word in this
  // update, and before the upload so that the GPU state includes them.
  bc_temperature();
  timer_start_(23);
  upload_thermal_state_to_gpu();
  timer_stop_(23);
}

// Spreads each face's buffered heat over the points next to it as one uniform temperature rise,
// and records the resulting face temperature if that array exists.
void calculate_face_temperature() {
  const int64_t faces = iglobal(w::face_count);
  double* dq = seg::optional(ip_face_dq, faces);
  if (faces < 1 || dq == nullptr) return;
  double* tf = seg::optional(ip_face_t, faces);
  const ThermalView v = thermal_view();
  const ThermalFaces F = thermal_faces();
  FaceState S;
  for (int64_t i = 1; i <= faces; ++i) {
    // The exact value -1e20 marks a face to leave alone; the marker is kept, not overwritten.
    if (dq[i - 1] == -1e20) continue;
    const int32_t flag = F.ext[i - 1];
    if (flag != 1 && flag != -1) continue;
    if (!face_state(v, F, static_cast<int32_t>(i), S)) continue;
    double M = 0.0, MT = 0.0;
    for (int k = 0; k < S.count; ++k) {
      const double m = S.parm[0] * v.volume(S.element, S.family, S.ip[k]);
      M += m;
      MT += m * S.T.at(S.ip[k]);
    }
    // Written as a negation so that a NaN mass is skipped too. A face skipped here or for zero
    // capacity keeps its heat in the buffer.
    if (!(M > 0.0)) continue;
    const double mean = MT / M;
    const double c = material_heat_capacity(S.parm, mean);
    if (c == 0.0) continue;
    // The capacity is taken at the mean before heating. With dq = 100, c = 500 and M = 0.002 the
    // rise is 100, so a mean of 300 gives a face temperature of 400.
    const double dT = dq[i - 1] / (c * M);
    // Emptying the buffer keeps the same heat from being applied again at the next update.
    dq[i - 1] = 0.0;
    if (tf != nullptr) tf[i - 1] = mean + dT;
    for (int k = 0; k < S.count; ++k) S.T.at(S.ip[k]) += dT;
  }
}

void compute_thermal_energy_by_part() {
  const int32_t parts = iglobal(w::part_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  if (rdata == nullptr) return;
  // Each part owns 1000 values, and the energy sits at offset 41, so part 2 uses index 1041.
  // Resetting first lets the routine be called repeatedly without adding up old results.
  for (int32_t p = 1; p <= parts; ++p) rdata[1000 * (int64_t{p} - 1) + 41] = 0.0;
  const ThermalView v = thermal_view();
  for (int32_t f = 1; f <= 9; ++f) {
    for (int32_t e = 1; e <= v.fam[f].elements; ++e) {
      const double* parm = v.parm(e, f);
      if (parm == nullptr || parm[71] == 0.0) continue;
      const PointTemperatures T = v.temperatures(e, f);
      if (!T) continue;
      const int32_t part = v.part(e, f);
      if (part < 1 || part > parts) continue;
      const double m = v.fam[f].mass[e - 1], tref = parm[74];
      const int32_t curve = static_cast<int32_t>(std::lround(parm[77]));
      double sum = 0.0;
      for (int32_t p = 1; p <= v.fam[f].points; ++p) {
        const double share = m * element_ip_vfrac(p, f), t = T.at(p);
        // Energy is measured from the reference temperature parm[74], so colder points count
        // negative. With a share of 0.5, a constant capacity of 400, tref = 300 and t = 350, a
        // point adds 10000.
        sum += curve != 0 ? share * integrate_curve(curve, tref, t) : share * parm[71] * (t - tref);
      }
      rdata[1000 * (int64_t{part} - 1) + 41] += sum;
    }
  }
}
