// *ACTIVATE_ELEMENTS: records of the elements a command switches, one per
// selected element, and the per-step switch that removes and restores them.
// A switched-off element is eroded (its failure flag raised) and brought back
// from its present shape: each integration point's reference configuration
// is reset to the current one, so the element starts free of strain.
#include "solver/bc/activate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_main.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"
#include "gpu/include/gpu/gpu_entry.h"

namespace {

// Turns each activation command into one record per selected element and, at every call for a new
// time, compares each record's criteria with the element's present state, acting only where the
// two differ. Ordinary elements are eroded and re-activated in the mesh, while soft ones stay in
// it and carry an off word in their record. That word drives the stress scaling, the energy
// correction and the temporary failure flags. When the engine holds the stresses, the scaling
// factors are handed to it instead, and a flag tells whether its factors are still current.
constexpr int32_t kw = activate_keyword;
constexpr int32_t w_records = 471, w_rebar_count = 540, w_contact_update = 763;
constexpr int32_t w_start_time = 11637;
// Lies outside the solid families 1 to 9, so rebar records are told apart by this value and never
// index the per-family words.
constexpr int32_t rebar_family = 200;

// The engine updates the stresses itself: the scaling of the soft
// elements is its own, from the factors it holds.
bool engine_stress() { return iglobal(w::gpu_elements) > 0 && iglobal(w::gpu_materials) == 1 && gpu_engine_exists(); }

// The factors the engine holds are those of the soft records of now: false
// from a change of soft state (and in a new process) to the next hand-over.
bool g_engine_factors_current = false;

// Pads to 30 characters so that the echoed values line up; a longer name is not cut.
std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

}  // namespace

// Both passes make the same selection, so the count of pass 1 is the size pass 2 needs. In pass 1
// the data pointers stay null and nothing is stored.
void init_activate(int32_t pass) {
  const init_mesh::Records rec(kw);
  // Cleared before the early return, so that without commands the other functions here find no
  // records and leave at once.
  iglobal(w_records) = 0;
  if (rec.count < 1) return;
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  if (pass == 2) {
    write_iinfo("[ ELEMENT ACTIVATION CRITERIA ]", 0, 31, 0);
    write_blank();
  }
  const int32_t nodes = iglobal(w::node_count);
  std::vector<int> marks(static_cast<size_t>(std::max(nodes, 1)), 0), inside;
  int32_t* idata = nullptr;
  double* rdata = nullptr;
  if (pass == 2) {
    auto i = db_segment(ip_activate_idata);
    auto r = db_segment(ip_activate_rdata);
    idata = i.data();
    rdata = r.data();
  }
  int32_t count = 0;
  for (int32_t k = 1; k <= rec.count; ++k) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // A title takes up a line of its own, which moves the data line that error messages name from
    // 1 to 2.
    const int32_t line = titled != 0 ? 2 : 1;
    korvane::error_code(kw, k, line, 0);
    const int32_t cid = rec.i(k, 1), type = rec.i(k, 2), entity = rec.i(k, 3);
    const int32_t no_conversion = rec.i(k, 4), quiet = rec.i(k, 5), position = rec.i(k, 6), geometry = rec.i(k, 7);
    double t_on = rec.r(k, 1), t_off = rec.r(k, 2);
    const double xi = rec.r(k, 3);
    // A zero off time means never: 1e20 lies beyond any practical run time.
    if (t_off == 0.0) t_off = 1e20;
    if (position != 0 && position != 1) korvane::error1(kw, k, line + 1, 1, 886, 1, position, 0, 0);
    const int32_t on_user = static_cast<int32_t>(std::lround(rec.fcn(k, 1)));
    const int32_t off_user = static_cast<int32_t>(std::lround(rec.fcn(k, 2)));
    int32_t on_fn = 0, off_fn = 0;
    if (on_user != 0) {
      on_fn = curve_u2i(on_user, 0);
      if (on_fn == 0) korvane::error1(kw, k, line, 4, 10, 1, on_user, 0, 0);
    }
    if (off_user != 0) {
      off_fn = curve_u2i(off_user, 0);
      if (off_fn == 0) korvane::error1(kw, k, line, 5, 10, 1, off_user, 0, 0);
    }
    int kind = type, id = entity;
    // Type 100 selects the whole model, passed on as part set -100.
    if (type == 100) kind = 7, id = -100;
    std::fill(marks.begin(), marks.end(), 0);
    // Failure comes back as -1 in kind or id, so these are copies and the messages can still name
    // the values the user gave.
    mark_nodes_in_entity(marks.data(), kind, id, 0);
    if (kind == -1) korvane::error1(kw, k, line, 2, 11, 1, type, 0, 0);
    if (id == -1) korvane::error1(kw, k, line, 3, 141, 1, entity, 0, 0);
    // A geometry narrows the selection: a node stays marked only if it also lies inside.
    if (geometry != 0) {
      inside.assign(marks.size(), 0);
      int gid = geometry;
      mark_nodes_in_geometry(gid, inside.data(), 0);
      if (gid == -1) korvane::error1(kw, k, line + 1, 2, 5, 1, geometry, 0, 0);
      for (size_t n = 0; n < marks.size(); ++n)
        if (inside[n] == 0) marks[n] = 0;
    }
    auto marked = [&](int32_t n) { return n >= 1 && n <= nodes && marks[static_cast<size_t>(n - 1)] != 0; };
    int32_t selected = 0;
    // Appends one record. Integer words: element, family, switch state, on function, off function,
    // soft-off flag, the choice of erosion code, and whether to leave the element out of the
    // reported counts. Real words: on time, off time and xi. An element picked by two commands
    // gets two records.
    auto add = [&](int32_t e, int32_t family) {
      ++count;
      ++selected;
      if (pass != 2) return;
      int32_t* id8 = idata + 8 * int64_t{count - 1};
      double* r3 = rdata + 3 * int64_t{count - 1};
      id8[0] = e, id8[1] = family, id8[2] = 0, id8[3] = on_fn, id8[4] = off_fn, id8[5] = 0;
      id8[6] = family == rebar_family ? 0 : no_conversion;
      id8[7] = family == rebar_family ? 0 : quiet;
      r3[0] = t_on, r3[1] = t_off, r3[2] = xi;
      // Here the function's value is itself a switching time, taken once at the element's centre.
      // Clearing the function ids afterwards makes the later checks compare plain times.
      if (family != rebar_family && position == 1 && (on_fn != 0 || off_fn != 0)) {
        double c[3];
        element_center(e, family, c);
        for (int d = 0; d < 3; ++d) rglobal(11380 + d) = c[d];
        if (on_fn != 0) load_curve(on_fn, 0.0, r3[0]);
        if (off_fn != 0) load_curve(off_fn, 0.0, r3[1]);
        id8[3] = 0, id8[4] = 0;
      }
    };
    int32_t en[64];
    for (int32_t family = 1; family <= 9; ++family) {
      const int32_t corners = db_family_corners[family];
      for (int32_t e = 1; e <= iglobal(family); ++e) {
        element_nodes(e, family, en);
        bool all = true;
        // Only the corner nodes decide, and all of them must be marked; an element partly inside
        // the selection is left out.
        for (int32_t c = 0; c < corners && all; ++c) all = marked(en[c]);
        if (all) add(e, family);
      }
    }
    for (int32_t e = 1; e <= iglobal(w_rebar_count); ++e) {
      element_nodes(e, rebar_family, en);
      if (marked(en[0]) && marked(en[1])) add(e, rebar_family);
    }
    if (pass != 2) continue;
    write_iinfo(label("COMMAND ID"), cid, 30, 1);
    write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    const char* type_name = kind == 6 ? "Part" : kind == 7 ? "Part set" : kind == 9 ? "Geometry" : nullptr;
    if (type_name != nullptr) write_cinfo(label("Entity type"), type_name, 30, static_cast<int32_t>(std::string(type_name).size()));
    write_iinfo(label("Entity ID"), type == 100 ? -100 : entity, 30, 1);
    write_iinfo(label("Number of elements"), selected, 30, 1);
    if (on_fn != 0)
      write_iinfo(label("Activation function"), on_user, 30, 1);
    else
      write_rinfo(label("Activation time"), t_on, 30);
    if (off_fn != 0)
      write_iinfo(label("De-activation function"), off_user, 30, 1);
    else
      write_rinfo(label("De-activation time"), t_off, 30);
    write_rinfo(label("xi"), xi, 30);
    write_cinfo(label("Allow E2S"), no_conversion == 0 ? "yes" : "no", 30, no_conversion == 0 ? 3 : 2);
    write_iinfo(label("Geometry ID"), geometry, 30, 1);
    write_blank();
  }
  iglobal(w_records) = count;
}

namespace {

// Value of a switching function for one element at time t.
double switch_value(int32_t fn, int32_t element, int32_t family, double t) {
  // A rebar has no centre worked out, so its function sees zeros for both positions.
  double c[3] = {0, 0, 0}, c0[3] = {0, 0, 0};
  if (family != rebar_family) {
    element_center(element, family, c);
    element_center_initial(element, family, c0);
  }
  // The present centre, the initial centre and the time are placed in global words before the
  // function is evaluated.
  for (int d = 0; d < 3; ++d) rglobal(11380 + d) = c[d], rglobal(11404 + d) = c0[d];
  rglobal(11393) = t;
  double v = 0.0;
  load_curve(fn, t, v);
  return v;
}

// The element measures its deformation from its present shape.
void reset_reference(int32_t element, int32_t family) {
  const int32_t points = iglobal(259 + family);
  double f[9], inv[9], det = 0.0;
  for (int32_t p = 1; p <= points; ++p) {
    compute_fmat(element, family, p, f, 0);
    // The inverse of the present deformation matrix becomes the initial one, so that their product
    // is the identity: a stretch of 1.25 is stored as 0.8.
    inv_3x3(f, inv, det);
    set_ini_fmat(element, family, p, inv);
  }
}

std::string count_text(int32_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

void report(const std::string& text) {
  // Longer messages are cut at 160 characters.
  std::string line = text.substr(0, 160);
  screen_and_report("");
  screen_and_report(" " + line);
  screen_and_report("");
}

}  // namespace

// For each record, finds whether the element is off, decides whether it should be, and acts only
// on a change, so a call with nothing to switch leaves the elements alone. Transfers to the engine
// and the gas update are gathered and done once after the loop.
void activate_element() {
  const int32_t records = iglobal(w_records);
  if (records < 1) return;
  const int32_t parts = iglobal(w::part_count);
  int32_t* idata = seg::need(ip_activate_idata, 8 * int64_t{records});
  double* rdata = seg::need(ip_activate_rdata, 3 * int64_t{records});
  double* part = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  auto face_ext = db_segment(ip_face_ext);
  const double t = rglobal(w::time);
  // An exact comparison: the call made at the start time sets the first state and reports nothing.
  const bool initial = t == rglobal(w_start_time);
  int32_t activated = 0, deactivated = 0;
  bool upload = false, gas_changed = false;
  // Soft elements switched on: their stored stress is taken xi times once
  // more (on the engine's copy when the engine holds the stresses).
  std::vector<std::pair<int32_t, int32_t>> soft_on;
  std::vector<double> soft_on_xi;
  const bool gas = iglobal(w::gas_grid) != 0;
  int32_t selector = 0;
  // Reuse of a time-only function's value by the next record naming it.
  int32_t last_fn[2] = {0, 0};
  double last_value[2] = {0.0, 0.0};
  // The index which is 0 for the on criterion and 1 for the off criterion, each with its own
  // remembered value. Without a function the time limit decides; with one, a value above zero
  // does.
  auto criterion = [&](int which, int32_t fn, double time_limit, int32_t e, int32_t family) {
    if (fn == 0) return t >= time_limit;
    const int type = function_type(fn);
    // Functions of types 1 and 2 are reused from record to record. Others are evaluated for each
    // element, and storing 0 as the last function keeps their value from being reused.
    if (fn != last_fn[which] || (type != 1 && type != 2)) {
      last_value[which] = switch_value(fn, e, family, t);
      last_fn[which] = (type == 1 || type == 2) ? fn : 0;
    }
    return last_value[which] > 0.0;
  };
  for (int32_t r = 0; r < records; ++r) {
    int32_t* id = idata + 8 * int64_t{r};
    double* rd = rdata + 3 * int64_t{r};
    const int32_t e = id[0], family = id[1];
    // A soft record (non-zero stress factor, a NaN counts) stays in the mesh
    // while off: its off state is its own word, not the failure flag.
    const bool soft = family != rebar_family && !(rd[2] == 0.0);
    const bool off = soft ? id[5] == 1 : element_fail(e, family) == 1;
    // An element on from the start and removed later is never brought back
    // by a zero activation time.
    if (rd[0] == 0.0 && iglobal(506) >= 2) rd[0] = 1e20;
    const bool on_met = criterion(0, id[3], rd[0], e, family);
    const bool off_met = criterion(1, id[4], rd[1], e, family);
    bool want_off;
    // An element waiting to be switched on needs its on criterion met and its off criterion not
    // met. One that is off although its record last switched it on, as after a material failure,
    // stays off. With on at 1 and off at 5 it is off at 0.5, on at 2 and off again at 6.
    if (off && id[2] == 0) want_off = !on_met || off_met;
    else if (off) want_off = true;
    else want_off = off_met;
    // The rules above leave a present element in place until its off criterion is met. At the
    // start, one whose on time or function is still to come must be taken out here: on time 2 at
    // start time 0 gives off.
    if (initial) {
      if (id[3] != 0 && !on_met) want_off = true;
      else if (id[3] == 0 && rd[0] > 0.0 && (id[2] != 0 || rd[0] > t)) want_off = true;
    }
    const bool counted = id[7] == 0;
    if (soft) {
      if (!off && want_off) {
        id[5] = 1;
        // State 2 keeps a soft element off for good. It is not set at the start, where the state
        // must stay 0 so that the element can still be switched on later.
        if (!initial) id[2] = 2;
        iglobal(w_contact_update) = 1;
        g_engine_factors_current = false;
        if (counted && !initial) ++deactivated;
      } else if (off && !want_off) {
        id[5] = 0;
        id[2] = 1;
        // The reference is reset only once the element is active again, and the stress is scaled
        // after that.
        re_activate_element(e, family);
        reset_reference(e, family);
        // With the stresses held by the engine, the scaling waits until its copy has been fetched
        // after the loop.
        if (engine_stress()) {
          soft_on.emplace_back(e, family);
          soft_on_xi.push_back(rd[2]);
        } else {
          scale_stress_tensor(e, family, rd[2]);
        }
        g_engine_factors_current = false;
        upload = true;
        iglobal(w_contact_update) = 1;
        if (counted) ++activated;
      }
      continue;
    }
    if (!off && want_off) {
      if (family != rebar_family) {
        const int32_t p = element_pid(e, family);
        if (part != nullptr && p >= 1 && p <= parts) {
          // The part gives up the element's elastic energy, read before the erosion. Word 200 is
          // -1 from here until an element of the part is switched on again, which sets it back to
          // 0.
          part[1000 * int64_t{p - 1} + 11] -= elastic_energy(e, family);
          part[1000 * int64_t{p - 1} + 200] = -1.0;
        }
        // Code 106 is used when the command does not allow conversion, code 6 otherwise.
        erode_element(e, family, id[6] == 1 ? 106 : 6);
        int32_t faces[6] = {}, nf = 0;
        element_face_list(e, family, faces, nf);
        // Clears the external mark of the element's faces, skipping numbers outside the face
        // table.
        for (int32_t j = 0; j < nf && j < 6; ++j)
          if (faces[j] >= 1 && faces[j] <= face_ext.count) face_ext(faces[j]) = 0;
        // A part with gas data leaves its gas in the cells the element frees.
        if (gas && part != nullptr && p >= 1 && p <= parts && part[1000 * int64_t{p - 1} + 299] != 0.0) {
          cfd_replace_eroded_element_with_gas(e, family, p, selector);
          gas_changed = true;
        }
      } else {
        erode_element(e, family, 6);
      }
      // State 0 means waiting again: an element removed here can come back once its on criterion
      // is met and its off criterion is not.
      id[2] = 0;
      iglobal(w_contact_update) = 1;
      if (counted && !initial) ++deactivated;
    } else if (off && !want_off) {
      re_activate_element(e, family);
      upload = true;
      if (family != rebar_family) {
        const int32_t p = element_pid(e, family);
        if (part != nullptr && p >= 1 && p <= parts) part[1000 * int64_t{p - 1} + 200] = 0.0;
        reset_reference(e, family);
      }
      id[2] = 1;
      iglobal(w_contact_update) = 1;
      if (counted) ++activated;
    }
  }
  // The engine's stresses of the soft elements switched on, family by family.
  if (!soft_on.empty()) {
    static constexpr db_slot<'r'> stress[10] = DB_FAMILY_SLOTS('r', stress);
    for (int32_t f = 1; f <= 9; ++f) {
      double* data = db_segment(stress[f]).ptr;
      if (iglobal(f) <= 0 || data == nullptr) continue;
      // A family without a newly switched soft element is skipped, which saves moving its whole
      // stress array both ways.
      if (std::none_of(soft_on.begin(), soft_on.end(), [f](const auto& s) { return s.second == f; })) continue;
      int32_t type = f, kind = 6;
      // Fetch, scale and send back, in this order: the fetch overwrites the local stresses, so
      // scaling before it would be lost.
      gpu_get_memory_double_(type, kind, data);
      for (size_t k = 0; k < soft_on.size(); ++k)
        if (soft_on[k].second == f) scale_stress_tensor(soft_on[k].first, f, soft_on_xi[k]);
      gpu_set_memory_double_(type, kind, data);
    }
  }
  // The engine works from its own copy of the reference configurations.
  if (upload && iglobal(w::gpu_elements) > 0) {
    // Indexed by family number from 1; entry 0 only fills the slot and is not read.
    static constexpr db_slot<'r'> ini_fmat[10] = {ip_tetl_ini_fmat, ip_tetl_ini_fmat, ip_hexl_ini_fmat,
                                           ip_tetq_ini_fmat, ip_hexq_ini_fmat, ip_tetc_ini_fmat,
                                           ip_hexc_ini_fmat, ip_pril_ini_fmat, ip_priq_ini_fmat,
                                           ip_pric_ini_fmat};
    for (int32_t f = 1; f <= 9; ++f) {
      double* data = db_segment(ini_fmat[f]).ptr;
      if (iglobal(f) <= 0 || data == nullptr) continue;
      int32_t type = f, kind = 3;
      gpu_set_memory_double_(type, kind, data);
    }
    if (double* volume = db_segment(ip_hexl_inivol).ptr; volume != nullptr && iglobal(2) > 0) {
      int32_t type = 2, kind = 17;
      gpu_set_memory_double_(type, kind, volume);
    }
  }
  // Called once, after the last element has left its gas, with the selector the replacement calls
  // shared.
  if (gas_changed) cfd_activation_done(selector);
  if (gas) map_element_state_to_cfd_set_data();
  if (initial) return;
  if (activated > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", t);
    report("Activating " + count_text(activated) + " at time " + buf);
  }
  if (deactivated > 0) {
    std::string time = korvane::fmt_e(t, 12, 5);
    time.erase(0, time.find_first_not_of(' '));
    report("Deactivating " + count_text(deactivated) + " at time " + time);
  }
}

namespace {

// Calls f(element, family, xi) for every soft record that is off.
template <class F>
void for_each_soft_off(F&& f) {
  const int32_t records = iglobal(w_records);
  if (records < 1) return;
  const int32_t* idata = seg::need(ip_activate_idata, 8 * int64_t{records});
  const double* rdata = seg::need(ip_activate_rdata, 3 * int64_t{records});
  for (int32_t r = 0; r < records; ++r) {
    const int32_t* id = idata + 8 * int64_t{r};
    const double xi = rdata[3 * int64_t{r} + 2];
    // Records are visited in storage order, on which the running offset into the saved energies
    // depends.
    if (id[1] == rebar_family || xi == 0.0 || id[5] != 1) continue;
    f(id[0], id[1], xi);
  }
}

}  // namespace

// Point energies of the soft elements before the material update: the
// element takes xi times the work its material does.
std::vector<float> g_soft_energy;

namespace {

// The soft records' stress factors to the engine, family by family (1 for
// every element that is not soft and off).
void hand_soft_factors_to_engine() {
  static std::vector<double> factor;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t n = iglobal(f);
    if (n <= 0) continue;
    factor.assign(static_cast<size_t>(n), 1.0);
    for_each_soft_off([f](int32_t e, int32_t family, double xi) {
      // Factors multiply, so an element in two off records with 0.5 and 0.1 gets 0.05, the same as
      // scaling its stress once per record.
      if (family == f && e >= 1 && e <= static_cast<int32_t>(factor.size())) factor[static_cast<size_t>(e - 1)] *= xi;
    });
    int32_t type = f, kind = 19;
    gpu_set_memory_double_(type, kind, factor.data());
  }
  g_engine_factors_current = true;
}

}  // namespace

// Works as a pair around the material update: the call at its start restores the material's own
// stress and saves the energies, and mode 1 at its end scales the stress again and corrects the
// energies. Both calls must see the same off records, since the saved energies are found by
// position and not by element.
void activate_element_scale(int32_t mode) {
  if (iglobal(w_records) < 1) return;
  // The engine scales its own stresses from the factors it holds.
  if (engine_stress()) {
    // Handed over only when a soft state has changed since the last time.
    if (mode == 2 && !g_engine_factors_current) hand_soft_factors_to_engine();
    return;
  }
  size_t at = 0;
  for_each_soft_off([mode, &at](int32_t e, int32_t family, double xi) {
    // Limited to the size of the local buffers.
    const int32_t points = std::min(iglobal(259 + family), 64);
    float before[64], now[64];
    if (mode == 1) {
      scale_stress_tensor(e, family, xi);
      if (at + static_cast<size_t>(points) > g_soft_energy.size()) return;
      get_element_internal_energy(e, family, now);
      for (int32_t p = 0; p < points; ++p) {
        before[p] = g_soft_energy[at + static_cast<size_t>(p)];
        // The update has added the material's full work, so all but xi of it is taken back. With
        // xi 0.1 and an energy going from 10 to 14, -3.6 is added and 10.4 remains.
        add_internal_energy(e, family, p + 1, (xi - 1.0) * (static_cast<double>(now[p]) - before[p]));
      }
    } else {
      // The division is sound because records with a zero xi are not visited.
      scale_stress_tensor(e, family, 1.0 / xi);
      get_element_internal_energy(e, family, now);
      // Grows once to the soft elements' points, then reused every step.
      if (at + static_cast<size_t>(points) > g_soft_energy.size()) g_soft_energy.resize(at + static_cast<size_t>(points));
      std::copy(now, now + points, g_soft_energy.begin() + static_cast<std::ptrdiff_t>(at));
    }
    at += static_cast<size_t>(points);
  });
}

bool element_activation_records() { return iglobal(w_records) > 0; }

void activate_element_set_fail_flag(int32_t mode) {
  // Soft records keep their off state in their own word, so raising or clearing these flags does
  // not change what the switching logic sees.
  if (mode == 1) {
    for_each_soft_off([](int32_t e, int32_t family, double) {
      if (element_fail(e, family) == 0) set_failure_flag(e, family, 1);
    });
  } else if (mode == 2) {
    for_each_soft_off([](int32_t e, int32_t family, double) { set_failure_flag(e, family, 0); });
  }
}
