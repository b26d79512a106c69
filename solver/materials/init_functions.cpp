// Integration-point quantities of solid elements given by functions of the
// position at set-up: stress (*INITIAL_STRESS_FUNCTION, elements by part),
// effective plastic strain, one state variable and strain components
// (*INITIAL_PLASTIC_STRAIN_FUNCTION, *INITIAL_STATE_FUNCTION,
// *INITIAL_STRAIN_FUNCTION, elements whose corner nodes the entity holds).
// Each function is evaluated at abscissa 0 with the point variables set to
// the integration point.
#include <cstdlib>
#include "solver/materials/init_functions.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/materials/init_state_marks.h"
#include "solver/materials/mat_history_info.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/report/echo_fields.h"

namespace {
using namespace korvane::echo_fields;

using init_state::curve_at;
using init_state::points_of;
using init_state::set_point;
using preprocess::record_int;
using preprocess::record_text;
using preprocess::records;

constexpr int32_t kStress = 105, kPlastic = 176, kStrain = 232, kState = 233;
constexpr int32_t kParticleDomain = -7, kParticles = -9, kGas = -10, kAll = 100;  // entity type codes

void section(std::string_view title) {
  korvane::write_iinfo(title, 0, static_cast<int32_t>(title.size()), 0);
  korvane::write_blank();
}


// Title of record r, "-no title-" when blank.
std::string title_of(int32_t kw, int32_t r) {
  const std::string t = trimmed(record_text(kw, 1, 160, r));
  return t.empty() ? "-no title-" : t;
}
bool titled(int32_t kw, int32_t r) { return !trimmed(record_text(kw, 1, 160, r)).empty(); }

// Internal index of a function user id; `message` at the field when undefined.
int32_t function_index(int32_t kw, int32_t r, int32_t line, int32_t field, int32_t id, int32_t message) {
  const int32_t c = id > 0 ? curve_u2i(id, 0) : 0;
  if (c < 1) korvane::error1(kw, r, line, field, message, 1, id, 0, 0);
  return c;
}

double word(int32_t material, int32_t w) {
  return db_segment(ip_mat_parm)(200LL * (material - 1) + w);
}

// Each integration point of the solid elements `selected` lets through.
template <class Selected, class Body>
void each_point(Selected selected, Body body) {
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (!selected(e, f)) continue;
      for (int32_t i = 1; i <= points_of(f); ++i) {
        double x[3];
        ip_coord(e, f, i, x);
        set_point(x);
        body(e, f, i);
      }
    }
}

}  // namespace

namespace init_state {
double& stored_elastic_energy() {
  static double energy = 0.0;
  return energy;
}
}  // namespace init_state

namespace {
// Particle and gas entities take their initial state from the particle and
// gas set-ups, which this build does not have: the command stops at the field.
[[noreturn]] void refuse_particle_entity(int32_t kw, int32_t r, int32_t line, int32_t field) {
  const std::string what = "initial state of particles or gas";
  korvane::error2(kw, r, line, field, 380, 1, what, 1, static_cast<int32_t>(what.size()));
  std::abort();
}
}  // namespace

void init_stress_function() {
  const int32_t count = records(kStress);
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t type = record_int(kStress, 1, r), id = record_int(kStress, 2, r);
    const int32_t mode = record_int(kStress, 9, r);
    // Smoothed particles take their stresses in the particle set-up.
    if ((type == kParticleDomain || type == kParticles) && iglobal(w::pdomain_count) != 0) continue;
    if (type == kParticleDomain || type == kParticles || type == kGas) refuse_particle_entity(kStress, r, 1, 1);
    int32_t fn[6] = {};
    for (int k = 0; k < 6; ++k) {
      const int32_t fid = record_int(kStress, 3 + k, r);
      if (fid != 0) fn[k] = function_index(kStress, r, 1, 3 + k, fid, 10);
    }
    // Parts of the entity: one part, the parts of a part set, or all.
    if (type != 6 && type != 7 && type != kAll) korvane::error1(kStress, r, 1, 1, 11, 1, type, 0, 0);
    std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, type == kAll ? 1 : 0);
    // A part or part set the model lacks stops at the entity field.
    if (type == 6) {
      const int32_t p = part_u2i(id, 0);
      if (p < 1) korvane::error1(kStress, r, 1, 2, 1, 1, id, 0, 0);
      parts[static_cast<size_t>(p)] = 1;
    } else if (type == 7) {
      std::vector<int> list(parts.size(), 0);
      int n = 0, set = id;
      mark_parts_in_set(list.data(), n, set, 0);
      if (set == -1) korvane::error1(kStress, r, 1, 2, 2, 1, id, 0, 0);
      for (int k = 0; k < n; ++k) {
        const int32_t p = part_u2i(list[static_cast<size_t>(k)], 0);
        if (p >= 1) parts[static_cast<size_t>(p)] = 1;
      }
    }
    auto selected = [&](int32_t e, int32_t f) {
      const int32_t p = element_pid(e, f);
      return p >= 1 && static_cast<size_t>(p) < parts.size() && parts[static_cast<size_t>(p)] != 0;
    };
    each_point(selected, [&](int32_t e, int32_t f, int32_t i) {
      double s[6];
      get_stress_tensor(e, f, i, s);
      for (int k = 0; k < 6; ++k) {
        if (fn[k] == 0) continue;
        const double v = curve_at(fn[k], 0.0);
        if (mode == 1) s[k] += v;
        else if (mode == 2) s[k] = std::fabs(v) > std::fabs(s[k]) ? v : s[k];
        else s[k] = v;
      }
      set_stress_tensor(e, f, i, s);
      const int32_t material = element_mat_id(e, f), mtype = element_mat_type(e, f);
      const double g = word(material, 197), k = word(material, 198);
      const double p = (s[0] + s[1] + s[2]) / 3.0;
      if (mtype == 1 && g > 0.0 && k > 0.0) {
        double eps[6], before[6];
        for (int c = 0; c < 3; ++c) eps[c] = (s[c] - p) / (2.0 * g) + p / (3.0 * k);
        for (int c = 3; c < 6; ++c) eps[c] = s[c] / g;
        get_strain_tensor(e, f, i, before);
        set_strain_tensor(e, f, i, eps);
        init_state::keep_elastic_energy(e, f, i, before, eps);
        set_ip_initial_volume(e, f, i, ip_volume(e, f, i) / std::exp(eps[0] + eps[1] + eps[2]));
      } else if ((mtype == 3 || mtype == 2 || mtype == 55) && k > 0.0) {
        store_history_variable(e, f, i, mtype == 3 ? 6 : mtype == 2 ? 8 : 14, p / k);
      }
    });
  }
}

void init_plastic_strain_function() {
  const int32_t count = records(kPlastic);
  if (count < 1) return;
  section("[ INITIAL PLASTIC STRAIN FUNCTION ]");
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t coid = record_int(kPlastic, 1, r), type = record_int(kPlastic, 2, r), id = record_int(kPlastic, 3, r);
    const int32_t fid = record_int(kPlastic, 4, r), multi = record_int(kPlastic, 5, r);
    const int32_t line = titled(kPlastic, r) ? 2 : 1;
    if (type == kParticleDomain) refuse_particle_entity(kPlastic, r, line, 2);
    const int32_t fn = function_index(kPlastic, r, line, 4, fid, 143);
    const std::vector<int> marks = init_state::mark_entity(kPlastic, r, line, 3, type, id);
    echo_i("  COMMAND ID", coid);
    echo_c("  TITLE", title_of(kPlastic, r));
    echo_c("  Entity type", entity_name(type));
    echo_i("  Entity ID", id);
    echo_i("  Function ID", fid);
    echo_i("  multi", multi);
    korvane::write_blank();
    auto selected = [&](int32_t e, int32_t f) { return init_state::element_marked(marks, e, f, db_family_corners[f]); };
    each_point(selected, [&](int32_t e, int32_t f, int32_t i) {
      const double v = curve_at(fn, 0.0);
      set_plastic_strain_level_cpu(e, f, i, multi == 1 ? v + plastic_strain_level_cpu(e, f, i) : v);
    });
  }
}

void init_state_function() {
  const int32_t count = records(kState);
  if (count < 1) return;
  section("[ INITIAL STATE VARIABLE FUNCTION ]");
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t coid = record_int(kState, 1, r), type = record_int(kState, 2, r), id = record_int(kState, 3, r);
    const int32_t variable = record_int(kState, 4, r), fid = record_int(kState, 5, r);
    const int32_t line = titled(kState, r) ? 3 : 2;  // the fields stand on the line after the id
    if (type == kParticleDomain) refuse_particle_entity(kState, r, line, 1);
    // Line 2 holds the entity type, its id, the variable and the function.
    const int32_t fn = function_index(kState, r, line, 4, fid, 143);
    const std::vector<int> marks = init_state::mark_entity(kState, r, line, 2, type, id);
    echo_i("  COMMAND ID", coid);
    echo_c("  TITLE", title_of(kState, r));
    echo_c("  Entity type", entity_name(type));
    echo_i("  Entity ID", id);
    echo_i("  Variable ID", variable);
    echo_i("  Function ID", fid);
    korvane::write_blank();
    auto selected = [&](int32_t e, int32_t f) { return init_state::element_marked(marks, e, f, db_family_corners[f]); };
    each_point(selected, [&](int32_t e, int32_t f, int32_t i) {
      // A number outside the material's state variables would write into
      // the next point's or element's values.
      const int32_t held = number_of_state_variables(element_mat_type(e, f));
      if (variable < 1 || variable > held) korvane::error1(kState, r, line, 3, 910, 1, variable, 0, 0);
      store_history_variable(e, f, i, variable, curve_at(fn, 0.0));
    });
  }
}

void init_strain_function() {
  const int32_t count = records(kStrain);
  if (count < 1) return;
  section("[ INITIAL STRAIN FUNCTION ]");
  static constexpr const char* kLabels[6] = {"  Function Strain XX", "  Function Strain YY", "  Function Strain ZZ",
                                             "  Function Strain XY", "  Function Strain YZ", "  Function Strain ZX"};
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t coid = record_int(kStrain, 1, r), type = record_int(kStrain, 2, r), id = record_int(kStrain, 3, r);
    const int32_t line = titled(kStrain, r) ? 3 : 2;  // the fields stand on the line after the id
    if (type == kParticleDomain) refuse_particle_entity(kStrain, r, line, 1);
    int32_t fid[6], fn[6] = {};
    for (int k = 0; k < 6; ++k) {
      fid[k] = record_int(kStrain, 4 + k, r);
      if (fid[k] != 0) fn[k] = function_index(kStrain, r, line, 3 + k, fid[k], 143);
    }
    // Line 2 holds the entity type, its id and the six functions.
    const std::vector<int> marks = init_state::mark_entity(kStrain, r, line, 2, type, id);
    echo_i("  COMMAND ID", coid);
    echo_c("  TITLE", title_of(kStrain, r));
    echo_c("  Entity type", entity_name(type));
    echo_i("  Entity ID", id);
    for (int k = 0; k < 6; ++k) echo_i(kLabels[k], fid[k]);
    korvane::write_blank();
    auto selected = [&](int32_t e, int32_t f) { return init_state::element_marked(marks, e, f, db_family_corners[f]); };
    each_point(selected, [&](int32_t e, int32_t f, int32_t i) {
      double eps[6], old[6];
      get_strain_tensor(e, f, i, eps);
      std::copy(eps, eps + 6, old);
      const double before = eps[0] + eps[1] + eps[2];
      for (int k = 0; k < 6; ++k)
        if (fn[k] != 0) eps[k] = curve_at(fn[k], 0.0);
      set_strain_tensor(e, f, i, eps);
      init_state::keep_elastic_energy(e, f, i, old, eps);
      // The elements measure their volumetric strain against the initial
      // volume: it takes the volume change the new strain stands for.
      const double after = eps[0] + eps[1] + eps[2];
      if (after != before) set_ip_initial_volume(e, f, i, ip_initial_volume(e, f, i) * std::exp(before - after));
    });
  }
}

double initial_state_elastic_energy() { return std::fabs(init_state::stored_elastic_energy()); }
