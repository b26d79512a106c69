// Initial density variation: the function of each command is evaluated at
// the centre of every element of its entity whose material keeps a relative
// density; the ratio to the reference density goes into every point.
#include "solver/materials/init_density.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solver/materials/init_state_marks.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/report/echo_fields.h"

namespace {
using namespace korvane::echo_fields;

constexpr int32_t kDensity = 244;

// State variable of the relative density by material type; 0 for none.
int32_t density_slot(int32_t type) { return type == 71 ? 16 : 0; }


}  // namespace

void init_density() {
  using preprocess::record_int;
  using preprocess::record_text;
  const int32_t count = preprocess::records(kDensity);
  if (count < 1) return;
  const std::string section = "[ INITIAL DENSITY VARIATIONS ]";
  korvane::write_iinfo(section, 0, static_cast<int32_t>(section.size()), 0);
  korvane::write_blank();
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t coid = record_int(kDensity, 1, r), type = record_int(kDensity, 2, r);
    const int32_t id = record_int(kDensity, 3, r), fid = record_int(kDensity, 4, r);
    const std::string title = trimmed(record_text(kDensity, 1, 160, r));
    const int32_t line = title.empty() ? 1 : 2;
    const int32_t fn = fid > 0 ? curve_u2i(fid, 0) : 0;
    if (fn < 1) korvane::error1(kDensity, r, line, 4, 143, 1, fid, 0, 0);
    const std::vector<int> marks = init_state::mark_entity(kDensity, r, line, 3, type, id);
    int32_t elements = 0;
    double largest = 0.0, smallest = 1e20;
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        if (!init_state::element_marked(marks, e, f, db_family_corners[f])) continue;
        // An element whose material keeps no relative density would take
        // nothing: the command stops at its entity with the element's part.
        const int32_t slot = density_slot(element_mat_type(e, f));
        if (slot == 0) korvane::error1(kDensity, r, line, 3, 16516, 1, part_i2u(element_pid(e, f)), 0, 0);
        const double reference = db_segment(ip_mat_parm)(200LL * (element_mat_id(e, f) - 1) + 1);
        double centre[3];
        element_center(e, f, centre);
        init_state::set_point(centre);
        const double rho = init_state::curve_at(fn, 0.0);
        ++elements;
        largest = std::max(largest, rho);
        smallest = std::min(smallest, rho);
        const double relative = reference > 0.0 ? rho / reference : 0.0;
        for (int32_t i = 1; i <= init_state::points_of(f); ++i) store_history_variable(e, f, i, slot, relative);
      }
    korvane::write_iinfo(label("  Command ID"), coid, 30, 1);
    const std::string shown = title.empty() ? "-no title-" : title;
    korvane::write_cinfo(label("  TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    char name[21] = {};
    get_entity_type(type, name);
    const std::string entity = trimmed(std::string(name, 20));
    korvane::write_cinfo(label("  Entity type"), entity, 30, static_cast<int32_t>(entity.size()));
    korvane::write_iinfo(label("  Entity ID"), id, 30, 1);
    korvane::write_iinfo(label("  Number of elements"), elements, 30, 1);
    korvane::write_rinfo(label("  Min density"), smallest, 30);
    korvane::write_rinfo(label("  Max density"), largest, 30);
    korvane::write_blank();
  }
}
