/*
 * Fetches raw pointers into the store once and uses them to find where an element's point
 * temperatures lie, which material it has and which points sit behind a face. thermal_view and
 * thermal_faces collect the arrays; temperatures and face_state then turn element and face numbers
 * into pointers into the state variables, so a write through them changes the store itself. The
 * local face numbers that face_state finds stay in two caches shared across calls. thermal_faces
 * sizes these caches, so it must run before the first face_state.
 */
#include "solver/thermal/thermal_view.h"

#include <cmath>
#include <vector>

#include "solver/elements/element_shape.h"
#include "solver/materials/mat_history_info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/thermal/thermal.h"
#include "solver/util/curve.h"

namespace {

constexpr db_slot<'l'> fam_lochis[10] = DB_FAMILY_SLOTS('l', lochis);
constexpr db_slot<'r'> fam_history[10] = DB_FAMILY_SLOTS('r', history);
constexpr db_slot<'r'> fam_tstiff[10] = DB_FAMILY_SLOTS('r', tstiff);

// Local face numbers of each face in the element of its first and of its
// last side, found on first use (0 unknown, -1 none); the face table does
// not change after the set-up.
std::vector<int8_t> g_local_first, g_local_last;

}  // namespace

ThermalView thermal_view() {
  ThermalView v;
  v.parts = iglobal(w::part_count);
  v.materials = iglobal(w::material_count);
  const seg::Materials m = seg::materials();
  v.part_matid = m.part_matid;
  v.mat_type = m.mat_type;
  v.mat_parm = m.mat_parm;
  v.coord = seg::optional(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t n = iglobal(f);
    // A family without elements keeps its null pointers and zero counts, which material() and
    // part() test before they index.
    if (n <= 0) continue;
    ThermalFamily& F = v.fam[f];
    F.elements = n;
    F.points = element_nip(f);
    const int64_t P = int64_t{n} * F.points;
    F.history = db_segment(fam_history[f]).ptr;
    F.lochis = seg::optional(fam_lochis[f], n);
    F.volume = seg::need(seg::fam_volume[f], P);
    F.mass = seg::need(seg::fam_mass[f], n);
    F.fail = seg::need(seg::fam_fail[f], n);
    F.pid = seg::need(seg::fam_pid[f], n);
    F.node = seg::need(seg::fam_node[f], int64_t{n} * db_family_nodes[f]);
    F.tstiff = seg::optional(fam_tstiff[f], n);
    F.stress = seg::optional(seg::fam_stress[f], 6 * P);
    F.eint = seg::optional(seg::fam_eint[f], P);
  }
  return v;
}

PointTemperatures ThermalView::temperatures(int32_t e, int32_t f, int32_t position) const {
  PointTemperatures t;
  const ThermalFamily& F = fam[f];
  if (position < 1 || F.history == nullptr || F.lochis == nullptr || e < 1 || e > F.elements) return t;
  const int32_t type = this->type(e, f);
  if (type < 1 || type > 100) return t;
  const int32_t n = number_of_state_variables(type);
  if (position > n) return t;
  // State variables lie in one block of n per point, so the stride is n. With lochis 21, position
  // 3 and n 8, point 1 is at history[22] and point 2 at history[30].
  t.first = F.history + (F.lochis[e - 1] - 1) + (position - 1);
  t.stride = n;
  return t;
}

PointTemperatures ThermalView::temperatures(int32_t e, int32_t f) const {
  const int32_t type = this->type(e, f);
  return type >= 1 && type <= 100 ? temperatures(e, f, location_of_temperature(type)) : PointTemperatures{};
}

double exchange_capacity(const double* parm, double volume, double temperature) {
  const int32_t curve = static_cast<int32_t>(std::lround(parm[77]));
  double c = parm[71];
  if (curve != 0) {
    // The constant from parm[71] is dropped first, so a lookup that leaves c untouched ends in the
    // 1e50 case below.
    c = 0.0;
    load_curve(curve, temperature, c);
  }
  const double C = volume * parm[0] * c;
  return C == 0.0 ? 1.0e50 : C;
}

double ThermalView::mean_temperature(int32_t /*e*/, int32_t f, const PointTemperatures& T) const {
  if (!T) return 0.0;
  double sw = 0.0, st = 0.0;
  for (int32_t p = 1; p <= fam[f].points; ++p) {
    // The shares depend on point and family only, which is why the element number is unused;
    // dividing by their sum keeps the mean right even if they do not add up to 1.
    const double w = element_ip_vfrac(p, f);
    sw += w;
    st += w * T.at(p);
  }
  return sw > 0.0 ? st / sw : 0.0;
}

void ThermalView::centre(int32_t e, int32_t f, double* x) const {
  x[0] = x[1] = x[2] = 0.0;
  const int32_t c = db_family_corners[f];
  const int32_t* nodes = fam[f].node + int64_t{e - 1} * db_family_nodes[f];
  for (int32_t k = 0; k < c; ++k) {
    const double* p = coord + 3 * int64_t{nodes[k] - 1};
    for (int d = 0; d < 3; ++d) x[d] += p[d];
  }
  for (int d = 0; d < 3; ++d) x[d] /= c;
}

ThermalFaces thermal_faces() {
  ThermalFaces F;
  F.count = iglobal(w::face_count);
  if (F.count < 1) return F;
  F.f2 = seg::need(ip_face_2, F.count + 1);
  F.f3 = db_segment(ip_face_3).ptr;
  F.ext = seg::need(ip_face_ext, F.count);
  F.area = seg::need(ip_face_area, F.count);
  F.normal = seg::need(ip_face_norm, 3 * F.count);
  F.centre = seg::need(ip_face_center, 3 * F.count);
  F.shield = seg::optional(ip_face_shield, F.count);
  // Cleared only when the face count differs; otherwise the numbers found in earlier calls are
  // kept.
  if (static_cast<int64_t>(g_local_first.size()) != F.count) {
    g_local_first.assign(static_cast<size_t>(F.count), 0);
    g_local_last.assign(static_cast<size_t>(F.count), 0);
  }
  return F;
}

int32_t local_face_of(int32_t element, int32_t family, int32_t face) {
  int32_t own[6] = {}, count = 0;
  element_face_list(element, family, own, count);
  for (int32_t q = 0; q < count; ++q)
    if (own[q] == face) return q + 1;
  return 0;
}

bool face_state(const ThermalView& v, const ThermalFaces& F, int32_t face, FaceState& s) {
  s.count = 0;
  s.local = 0;
  s.T = PointTemperatures{};
  s.parm = nullptr;
  const int32_t at = F.f2[face - 1] + (F.ext[face - 1] == -1 ? 1 : 0);
  // With f2 entries 7 and 9 and exterior flag -1, at is 8 and the side is read from f3[14] and
  // f3[15]. With entries 7 and 8 there is no second side, so the face has no owner; element and
  // family then keep whatever s held before.
  if (at >= F.f2[face]) return false;
  s.element = F.f3[2 * (at - 1)];
  s.family = F.f3[2 * (at - 1) + 1];
  if (s.family < 1 || s.family > 9) return false;
  s.T = v.temperatures(s.element, s.family);
  s.parm = v.parm(s.element, s.family);
  if (!s.T || s.parm == nullptr) return false;
  std::vector<int8_t>& cache = at != F.f2[face - 1] ? g_local_last : g_local_first;
  int8_t& known = cache[static_cast<size_t>(face - 1)];
  if (known == 0) {
    const int32_t q = local_face_of(s.element, s.family, face);
    // A failed search is stored as -1 so that it is not repeated at every heat step.
    known = q > 0 ? static_cast<int8_t>(q) : -1;
  }
  s.local = known > 0 ? known : 0;
  element_face_ip_list(s.family, s.local, s.ip, s.count);
  return s.count > 0;
}
