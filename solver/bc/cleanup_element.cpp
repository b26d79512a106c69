// *CLEANUP_ELEMENT: set-up of the element lists and the per-step clean-up.
#include "solver/bc/cleanup_element.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_main.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"

namespace {

// Lists the elements that belong to a command's entity and, during the run, erodes those for which
// the cleanup function is positive while the trigger function is positive. The set-up runs twice
// with the same selection: pass 1 counts and echoes, pass 2 also fills the shared element list. A
// command's integer record links both stages, holding its curves, its repeat flag and its range in
// that list.
constexpr int32_t kw = cleanup_element_keyword;
constexpr int32_t w_commands = 1969, w_gpu_material = 186;

std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

}  // namespace

void init_cleanup_element(int32_t& listed, int32_t pass) {
  listed = 0;
  const init_mesh::Records rec(kw);
  const int32_t commands = std::min(iglobal(w_commands), rec.count);
  if (commands < 1) return;
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  if (pass == 1) {
    write_iinfo("[ ELEMENT CLEANUP CRITERIA ]", 0, 28, 0);
    write_blank();
  }
  // The record is rewritten in both passes: command id, trigger curve, cleanup curve, repeat flag,
  // then first and last list position.
  int32_t* idata = seg::need(ip_cleanup_idata, 100 * int64_t{commands});
  int32_t* list = pass == 2 ? db_segment(ip_cleanup_list).ptr : nullptr;
  const int32_t nodes = iglobal(w::node_count);
  std::vector<int> marks(static_cast<size_t>(std::max(nodes, 1)), 0);
  for (int32_t k = 1; k <= commands; ++k) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const int32_t line = titled != 0 ? 3 : 2;
    korvane::error_code(kw, k, line, 0);
    const int32_t cid = rec.i(k, 1), type = rec.i(k, 3), entity = rec.i(k, 4);
    const int32_t trigger_user = rec.i(k, 5), cleanup_user = rec.i(k, 6), repeat = rec.i(k, 7);
    const int32_t trigger = curve_u2i(trigger_user, 0);
    if (trigger == 0) korvane::error1(kw, k, line, 3, 143, 1, trigger_user, 0, 0);
    const int32_t cleanup = curve_u2i(cleanup_user, 0);
    if (cleanup == 0) korvane::error1(kw, k, line, 4, 143, 1, cleanup_user, 0, 0);
    int32_t* id = idata + 100 * int64_t{k - 1};
    id[0] = cid, id[1] = trigger, id[2] = cleanup, id[3] = repeat, id[4] = listed + 1;
    // Type 100 is passed on as kind 7 with id -100. The copies are tested for -1 after the marking
    // call, while the user's own values stay available for messages and the echo.
    int kind = type == 100 ? 7 : type, eid = type == 100 ? -100 : entity;
    std::fill(marks.begin(), marks.end(), 0);
    mark_nodes_in_entity(marks.data(), kind, eid, 0);
    // An entity that names nothing would clean up nothing in silence.
    if (kind == -1) korvane::error1(kw, k, line, 1, 11, 1, type, 0, 0);
    if (eid == -1) korvane::error1(kw, k, line, 2, 141, 1, entity, 0, 0);
    int32_t selected = 0, en[64];
    for (int32_t family = 1; family <= 9; ++family) {
      const int32_t corners = db_family_corners[family];
      for (int32_t e = 1; e <= iglobal(family); ++e) {
        element_nodes(e, family, en);
        bool all = true;
        // An element is selected only if all its corner nodes are marked; other nodes of
        // higher-order elements are not looked at. An element selected by two commands is listed
        // twice.
        for (int32_t c = 0; c < corners && all; ++c) all = en[c] >= 1 && en[c] <= nodes && marks[static_cast<size_t>(en[c] - 1)] != 0;
        if (!all) continue;
        ++listed;
        ++selected;
        if (list != nullptr) list[2 * (listed - 1)] = e, list[2 * (listed - 1) + 1] = family;
      }
    }
    // Selections of 3, 0 and 2 elements give the ranges 1 to 3, 4 to 3 and 4 to 5. The reversed
    // range makes the step loop skip an empty command.
    id[5] = listed;
    if (pass != 1) continue;
    write_iinfo(label("COMMAND ID"), cid, 30, 1);
    write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    char name[21] = {};
    get_entity_type(type, name);
    // The bounded length copes with a name that fills all 20 characters.
    const std::string entity_name(name, strnlen(name, 20));
    write_cinfo(label("Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
    write_iinfo(label("Entity ID"), type == 100 ? -100 : entity, 30, 1);
    write_iinfo(label("Number of elements"), selected, 30, 1);
    write_iinfo(label("Trigger function"), trigger_user, 30, 1);
    write_iinfo(label("Cleanup function"), cleanup_user, 30, 1);
    write_blank();
  }
}

void cleanup_element() {
  const int32_t commands = iglobal(w_commands);
  if (commands < 1) return;
  int32_t* idata = seg::need(ip_cleanup_idata, 100 * int64_t{commands});
  const int32_t* list = db_segment(ip_cleanup_list).ptr;
  const double t = rglobal(w::time);
  bool fetched = false;
  for (int32_t k = 0; k < commands; ++k) {
    int32_t* id = idata + 100 * int64_t{k};
    // -1 marks a single-use command that has already fired.
    if (id[3] == -1) continue;
    double trigger = 0.0;
    load_curve(id[1], t, trigger);
    if (!(trigger > 0.0)) continue;
    // A repeat flag of 0 allows one firing, at the first step with a positive trigger. Other
    // values let the command act at each step while the trigger stays positive.
    if (id[3] == 0) id[3] = -1;
    // The damage levels live on the engine while it updates the materials.
    if (!fetched && iglobal(w_gpu_material) == 1) {
      // Families start at 1, so entry 0 is only a filler that keeps the index equal to the family
      // number.
      static constexpr db_slot<'r'> history[10] = {ip_tetl_history, ip_tetl_history, ip_hexl_history,
                                                   ip_tetq_history, ip_hexq_history, ip_tetc_history,
                                                   ip_hexc_history, ip_pril_history, ip_priq_history,
                                                   ip_pric_history};
      for (int32_t f = 1; f <= 9; ++f) {
        double* data = db_segment(history[f]).ptr;
        if (iglobal(f) <= 0 || data == nullptr) continue;
        int32_t type = f, kind = 9;
        gpu_get_memory_double_(type, kind, data);
      }
      fetched = true;
    }
    for (int32_t p = id[4]; p <= id[5]; ++p) {
      const int32_t e = list[2 * (p - 1)], family = list[2 * (p - 1) + 1];
      double c[3];
      element_center(e, family, c);
      const int32_t points = iglobal(259 + family);
      double sum = 0.0;
      for (int32_t ip = 1; ip <= points; ++ip) sum += damage_level(e, family, ip);
      // These global words are shared by all elements and must be set before the cleanup curve is
      // evaluated, so that a function reading them sees the current element's centre and mean
      // damage.
      for (int d = 0; d < 3; ++d) rglobal(11380 + d) = c[d];
      // Point damages of 0.2 and 0.6 give 0.4; an element without points gets 0 instead of a
      // division by zero.
      rglobal(11399) = points > 0 ? sum / points : 0.0;
      double value = 0.0;
      load_curve(id[2], t, value);
      if (value > 0.0) erode_element(e, family, 6);
    }
  }
}
