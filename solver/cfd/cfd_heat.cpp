// Heat convection between the gas and the faces of a structure interaction
// that names a heat transfer function: on every heat exchange call of the
// face pressure coupling, each sampling point that found a gas cell moves
// Q = A h dt (T_gas - T_face) between the cell and the integration points of
// the element behind the face. The function may read the time, the sample's
// pressure, the gas density and temperature and the gas speed relative to
// the face. What leaves the gas is booked as the grid's convection total;
// the face's points change temperature (the part's heat word keeps the sum).
#include <algorithm>
#include <cmath>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/expr/parser.h"
#include "solver/materials/mat_history_info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/thermal/thermal.h"
#include "solver/util/curve.h"

namespace gasgrid {

namespace {

// Function variables (codes less 3000) the exchange sets.
constexpr int kVarPressure = 151, kVarTime = 165, kVarTemperature = 168, kVarSpeed = 169, kVarDensity = 246;

// The integration points of the element behind a face with their heat
// capacities m_q = V_q rho c_q and temperatures.
struct FacePoints {
  int32_t e = 0, f = 0, position = 0, count = 0;
  int32_t ip[16] = {};
  double m[16] = {}, T[16] = {};
  double capacity = 0.0, temperature = 0.0;
};

bool face_points(int32_t face, FacePoints& fp) {
  const auto at = db_segment(ip_face_2), owners = db_segment(ip_face_3), fext = db_segment(ip_face_ext);
  const int64_t k = at(face);
  const int64_t q = fext(face) != -1 ? k : k + 1;
  if (k < 1 || 2 * q > owners.count) return false;
  fp.e = std::abs(owners(2 * q - 1));
  fp.f = owners(2 * q);
  if (fp.e < 1 || fp.f < 1 || fp.f > 9) return false;
  const int32_t type = element_mat_type(fp.e, fp.f);
  fp.position = type >= 1 && type <= 100 ? location_of_temperature(type) : 0;
  if (fp.position == 0) return false;
  int32_t faces[6] = {}, nf = 0;
  element_face_list(fp.e, fp.f, faces, nf);
  int32_t local = 0;
  for (int s = 0; s < nf; ++s)
    if (faces[s] == face) local = s + 1;
  if (local == 0) return false;
  element_face_ip_list(fp.f, local, fp.ip, fp.count);
  if (fp.count < 1) return false;
  const int32_t mid = element_mat_id(fp.e, fp.f);
  const auto parm = db_segment(ip_mat_parm);
  if (mid < 1 || 200 * int64_t{mid} > parm.count) return false;
  const double* mp = parm.data() + 200 * (int64_t{mid} - 1);
  const int32_t curve = static_cast<int32_t>(std::lround(mp[77]));
  double sm = 0.0, smt = 0.0;
  for (int32_t a = 0; a < fp.count; ++a) {
    get_history_variable(fp.e, fp.f, fp.ip[a], fp.position, fp.T[a]);
    double c = mp[71];
    if (curve != 0) load_curve(curve, fp.T[a], c);
    double m = ip_volume(fp.e, fp.f, fp.ip[a]) * mp[0] * c;
    if (m == 0.0) m = 1e50;
    fp.m[a] = m;
    sm += m;
    smt += m * fp.T[a];
  }
  if (!(sm > 0.0) || sm >= 1e49) return false;
  fp.capacity = sm;
  fp.temperature = smt / sm;
  return true;
}

}  // namespace

// The elements' state variables between the GPU engine's material update
// and the host around a heat exchange call.
void cfd_hconv_fe_state(bool to_device) {
  if (iglobal(w::gpu_elements) <= 0 || iglobal(w::gpu_materials) != 1) return;
  static constexpr db_slot<'r'> history[10] = DB_FAMILY_SLOTS('r', history);
  for (int32_t f = 1; f <= 9; ++f) {
    if (iglobal(f) <= 0) continue;
    int32_t type = f, kind = 9;
    if (to_device) gpu_set_memory_double_(type, kind, db_segment(history[f]).data());
    else gpu_get_memory_double_(type, kind, db_segment(history[f]).data());
  }
}

void cfd_hconv_coupling(int32_t part, int32_t face, int64_t cell, double area, double volume, double interval,
                        double pressure, const double* face_velocity) {
  if (part < 1 || !(interval > 0.0)) return;
  const auto pdata = db_segment(ip_cfd_sint_pdata), si = db_segment(ip_cfd_sint_idata);
  const int32_t k = part < pdata.count ? pdata(part) : 0;
  const int32_t curve = k > 0 ? si(100 * int64_t{k - 1} + 4) : 0;
  if (curve == 0) return;
  // A face without temperatures behind it exchanges nothing.
  FacePoints fp;
  if (!face_points(face, fp)) return;
  const Grid g = grid();
  auto enrg = db_segment(ip_cfd_enrg);
  const auto dens = db_segment(ip_cfd_densg), prop = db_segment(ip_cfd_prop), velo = db_segment(ip_cfd_velo);
  const double rho = dens(cell), e = enrg(cell), cv = prop(12 * g.cells + cell);
  if (!(rho * cv > 0.0)) return;
  const double Tg = e / (cv * rho);
  double vrel = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double d = static_cast<double>(velo(4 * (cell - 1) + a + 1)) - face_velocity[a];
    vrel += d * d;
  }
  vrel = std::sqrt(vrel);
  const double t = rglobal(w::time);
  parser_set_variable(kVarTime, t);
  parser_set_variable(kVarPressure, pressure);
  parser_set_variable(kVarDensity, rho);
  parser_set_variable(kVarTemperature, Tg);
  parser_set_variable(kVarSpeed, vrel);
  double h = 0.0;
  load_curve(curve, t, h);
  if (h == 0.0 || Tg == fp.temperature) return;
  // At most half of the cell's energy leaves in one exchange, and at most
  // half of the face's heat above zero enters the gas.
  double Q = static_cast<float>(area * h * interval * (Tg - fp.temperature));
  Q = std::min(Q, 0.5 * e * volume);
  Q = std::max(Q, -0.5 * fp.capacity * std::max(fp.temperature, 0.0));
  if (Q == 0.0) return;
  rglobal(w::gas_cooling_energy) += Q;
  enrg(cell) = static_cast<float>(e - Q / volume);
  const double dT = Q / fp.capacity;
  for (int32_t a = 0; a < fp.count; ++a) store_history_variable(fp.e, fp.f, fp.ip[a], fp.position, fp.T[a] + dT);
  const int32_t owner = element_pid(fp.e, fp.f);
  if (owner >= 1) db_segment(ip_part_rdata)(1000 * int64_t{owner - 1} + 42) += Q;
}

}  // namespace gasgrid
