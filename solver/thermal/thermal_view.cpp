#include "solver/thermal/thermal_view.h"

#include <cmath>

#include "solver/elements/element_shape.h"
#include "solver/materials/mat_history_info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

constexpr db_slot<'l'> fam_lochis[10] = DB_FAMILY_SLOTS('l', lochis);
constexpr db_slot<'r'> fam_history[10] = DB_FAMILY_SLOTS('r', history);

}  // namespace

ThermalView thermal_view() {
  ThermalView v;
  v.parts = iglobal(w::part_count);
  v.materials = iglobal(w::material_count);
  const seg::Materials m = seg::materials();
  v.part_matid = m.part_matid;
  v.mat_type = m.mat_type;
  v.mat_parm = m.mat_parm;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t n = iglobal(f);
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
    c = 0.0;
    load_curve(curve, temperature, c);
  }
  const double C = volume * parm[0] * c;
  return C == 0.0 ? 1.0e50 : C;
}
