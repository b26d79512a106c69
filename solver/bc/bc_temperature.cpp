// Initial temperatures (*INITIAL_TEMPERATURE) and prescribed temperatures
// (*BC_TEMPERATURE) of the integration points of solid elements.
#include "solver/bc/bc_temperature.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_history_info.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_measures.h"
#include "solver/topology/init_misc.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"
#include "solver/thermal/thermal_view.h"

namespace {

// Writes temperatures into the history variables of solid integration points, once at the start
// and then each step for prescribed ones. init_temperature stores the starting values and sums the
// elastic energy they hold. init_bc_temperature runs in two passes over the same commands, first
// counting records per element family and then filling them, so the record segments must have
// their size before the second pass. bc_temperature walks those records family by family,
// overwrites the temperatures and books the heat this takes per command. Both stages share
// initial_value for functions of position, which hands the point to the curve through global
// words.
constexpr int32_t kInitialKeyword = 81;

// Elastic energy of the thermal strains the initial temperatures hold.
double held_energy = 0.0;

// Corner nodes of a family, whose integration point k is numbered like the
// element's k-th node.
constexpr int32_t kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};

// Zero for a family that isn't solid, so a loop over its points does nothing. The counts lie in
// consecutive global words: family 1 reads word 260.
int32_t points_of(int32_t family) { return is_solid_family(family) ? iglobal(259 + family) : 0; }

// Place of the temperature among the history variables of the element's material. Zero means there
// is none, and callers must skip the element then.
int32_t temperature_position(int32_t element, int32_t family) {
  const int32_t type = element_mat_type(element, family);
  return type >= 1 && type <= 100 ? location_of_temperature(type) : 0;
}

// Part indices of a part, part set or all parts; fatal on an unknown id.
std::vector<int32_t> part_list(int32_t keyword, int32_t record, int32_t line, int32_t field, int32_t kind,
                               int32_t id) {
  // Any kind other than 6 is looked up as a set, so callers turn "all parts" into kind 7 with id
  // -100 first.
  std::vector<int32_t> parts;
  if (kind == 6) {
    const int32_t p = part_u2i(id, 0);
    if (p < 1) korvane::error1(keyword, record, line, field, 1, 1, id, 0, 0);
    parts.push_back(p);
    return parts;
  }
  // Sized by the larger of the part count and the whole set list, so the lookup has room for
  // either.
  const int64_t room = std::max<int64_t>(iglobal(w::part_count), db_segment(ip_part_set_list).count) + 1;
  std::vector<int> users(static_cast<size_t>(room), 0);
  int count = 0, set = id;
  // set is a copy because the lookup returns -1 in it for an unknown set, while the message needs
  // the id as given.
  mark_parts_in_set(users.data(), count, set, 0);
  if (set == -1) korvane::error1(keyword, record, line, field, 2, 1, id, 0, 0);
  for (int k = 0; k < count; ++k) {
    // The lookup delivers user ids; those without a part in the model are dropped silently.
    const int32_t p = part_u2i(users[static_cast<size_t>(k)], 0);
    if (p >= 1) parts.push_back(p);
  }
  return parts;
}

// Temperature of a function of position at point p of the element, or the
// constant.
double initial_value(int32_t function, double constant, int32_t element, int32_t family, int32_t p) {
  if (function == 0) return constant;
  double x[3], x0[3];
  ip_coord(element, family, p, x);
  ip_coord_initial(element, family, p, x0);
  // The curve takes the position from these global words, current and initial, so they must be set
  // before load_curve is called. They keep the last point afterwards.
  for (int k = 0; k < 3; ++k) {
    rglobal(w::function_point_x + k) = x[k];
    rglobal(11404 + k) = x0[k];
  }
  double value = 0.0;
  load_curve(function, rglobal(w::time), value);
  return value;
}

}  // namespace

// Works only in mode 1. Records are applied in input order, so where two cover the same point the
// later one is stored last. The energy is summed after all records, from the final temperatures.
void init_temperature(int32_t mode) {
  const init_mesh::Records rec(kInitialKeyword);
  if (mode != 1) return;
  const int32_t largest = iglobal(149);
  for (int32_t k = 1; k <= rec.count; ++k) {
    iglobal(513) = k;
    korvane::error_code(kInitialKeyword, k, 1, 0);
    int32_t kind = rec.i(k, 1), id = rec.i(k, 2);
    const int32_t user_function = rec.i(k, 3);
    const double temperature = rec.r(k, 1);
    int32_t function = 0;
    if (user_function != 0) {
      function = curve_u2i(user_function, 0);
      if (function == 0) korvane::error1(kInitialKeyword, k, 1, 3, 10, 1, user_function, 0, 0);
    }
    // Particle domains have no element points.
    if (kind == -9) korvane::error1(kInitialKeyword, k, 1, 2, 141, 1, id, 0, 0);
    // "All parts" becomes the set -100, which leaves node, part and part set as the only kinds to
    // handle below.
    if (kind == 100) kind = 7, id = -100;
    if (kind != 0 && kind != 6 && kind != 7) korvane::error0(kInitialKeyword, k, 1, 1, 11, 1);
    if (kind == 0) {
      const int32_t node = node_u2i(id, 0);
      if (node < 1) korvane::error1(kInitialKeyword, k, 1, 2, 16, 1, id, 0, 0);
      auto ccon1 = db_segment(ip_node_ccon1);
      auto ccon2 = db_segment(ip_node_ccon2);
      if (node + 1 > ccon1.count) continue;
      // ccon1 gives where a node's entries start and the next node's start ends them, which is why
      // node + 1 must exist. Entry c is a pair in ccon2: for c = 5, word 9 is the element and word
      // 10 its family.
      for (int32_t c = ccon1(node); c < ccon1(node + 1); ++c) {
        const int32_t element = ccon2(2 * c - 1), family = ccon2(2 * c);
        if (!is_solid_family(family)) continue;
        const int32_t position = temperature_position(element, family);
        if (position == 0) continue;
        // An element of this family takes the value at its point 1 from whichever of its nodes is
        // named; with several nodes given, the last one stored stands.
        if (family == 1) {
          store_history_variable(element, family, 1, position, temperature);
          continue;
        }
        int32_t nodes[64] = {};
        element_nodes(element, family, nodes);
        // Only the point with the same number as the node is set, so the other points of the
        // element keep their temperature. A node beyond the corners matches nothing.
        for (int32_t p = 1; p <= kCorners[family]; ++p)
          if (nodes[p - 1] == node) store_history_variable(element, family, p, position, temperature);
      }
      continue;
    }
    const std::vector<int32_t> parts = part_list(kInitialKeyword, k, 1, 2, kind, id);
    // Runs over user element ids, which may have gaps; an unused id comes back with element below
    // 1 and is skipped.
    for (int32_t u = 1; u <= largest; ++u) {
      int32_t element = 0, family = 0;
      element_u2i(u, element, family);
      if (element < 1 || !is_solid_family(family)) continue;
      const int32_t position = temperature_position(element, family);
      if (position == 0) continue;
      const int32_t part = element_pid(element, family);
      for (const int32_t listed : parts) {
        if (listed != part) continue;
        for (int32_t p = 1; p <= points_of(family); ++p)
          store_history_variable(element, family, p, position,
                                 initial_value(function, temperature, element, family, p));
      }
    }
  }
  // A point held away from its reference temperature at its reference shape
  // stores the elastic energy of the thermal strain it is kept from, which
  // the run may turn into motion.
  held_energy = 0.0;
  const auto parm = db_segment(ip_mat_parm);
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t position = temperature_position(e, f), m = element_mat_id(e, f);
      // Each material owns 200 words, so the last of them must lie inside the segment before p0 is
      // used.
      if (position == 0 || m < 1 || 200 * int64_t{m} > parm.count) continue;
      const double* p0 = parm.data() + 200 * (int64_t{m} - 1);
      const double beta = p0[70], tref = p0[74], K = p0[197];
      // Without thermal expansion or with no positive stiffness K there is no energy to hold.
      if (beta == 0.0 || K <= 0.0) continue;
      for (int32_t p = 1; p <= points_of(f); ++p) {
        double t = 0.0;
        get_history_variable(e, f, p, position, t);
        // A stored temperature of exactly 0 counts as not given and adds nothing.
        if (t == 0.0) continue;
        const double strain = beta * (t - tref);
        // With beta = 3e-5, t = 400 and tref = 300 the strain is 0.003; for K = 1e11 that is 0.5 *
        // 1e11 * 9e-6 = 4.5e5 per unit volume. The square makes heating and cooling count alike.
        held_energy += 0.5 * K * strain * strain * ip_volume(e, f, p);
      }
    }
}

namespace {

constexpr int32_t kPrescribedKeyword = 79;
// Opened and given its header in the first pass of init_bc_temperature, then written to by
// bc_temperature_output during the run.
constexpr int kPrescribedUnit = 119;

// Integration points numbered like the element's nodes, by family.
constexpr int32_t kNodePoints[10] = {0, 1, 8, 4, 27, 4, 64, 6, 6, 6};

void echo_command(const std::string& title, int32_t type, int32_t id, int32_t curve, double scale, double start,
                  double end) {
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  auto label = [](const char* name) {
    std::string s = std::string("  ") + name;
    s.resize(30, ' ');
    return s;
  };
  const std::string shown = title.empty() ? "not defined" : title;
  write_cinfo(label("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
  char name[21] = {};
  get_entity_type(type, name);
  const std::string entity(name, strnlen(name, 20));
  write_cinfo(label("Entity type"), entity, 30, static_cast<int32_t>(entity.size()));
  write_iinfo(label("Entity ID"), id, 30, 1);
  write_iinfo(label("Curve ID"), curve, 30, 1);
  write_rinfo(label("Curve scale factor"), scale, 30);
  write_rinfo(label("Start time"), start, 30);
  write_rinfo(label("End time"), end, 30);
  korvane::write_blank();
}

}  // namespace

// Pass 1 echoes the commands and counts; the other pass writes the records. Both must create the
// same records, since the second relies on the offsets left by the first. count returns the number
// of records created in the pass.
void init_bc_temperature(int32_t& count, int32_t pass) {
  count = 0;
  const init_mesh::Records rec(kPrescribedKeyword);
  const int32_t commands = rec.count;
  auto ptr = db_segment(ip_pre_temp_ptr);
  // ptr serves as counter, then as fill position and finally as start offset per family; its 101
  // words are needed in each role.
  if (commands < 1 || ptr.count < 101) return;
  if (pass == 1)
    for (int64_t j = 1; j <= 101; ++j) ptr(j) = 0;
  const bool text = iglobal(w::run_report) == 1;
  auto idata = db_segment(ip_pre_temp_idata);
  auto rdata = db_segment(ip_pre_temp_rdata);
  const int32_t largest = iglobal(w::largest_element_id);
  auto create = [&](int32_t element, int32_t family, int32_t curve, int32_t position, int32_t t, int32_t point,
                    double start, double end, double scale) {
    ++count;
    if (pass == 1) {
      ptr(family) += 1;
      return;
    }
    // ptr(family) points to the last free slot of the family and moves down after each record.
    // Records of a family thus lie in reverse order of creation, and of two commands on the same
    // point the earlier one is applied last in bc_temperature.
    const int64_t at = ptr(family);
    if (at < 1 || 10 * at > idata.count || 10 * at > rdata.count) db_fatal("init_bc_temperature: records not sized");
    const int64_t b = 10 * (at - 1);
    for (int64_t j = 1; j <= 10; ++j) idata(b + j) = 0, rdata(b + j) = 0.0;
    idata(b + 1) = element;
    idata(b + 2) = curve;
    idata(b + 3) = position;
    idata(b + 4) = t;
    idata(b + 5) = point;
    rdata(b + 1) = start;
    rdata(b + 2) = end;
    rdata(b + 3) = scale;
    ptr(family) -= 1;
  };
  if (pass == 1) {
    korvane::write_iinfo("[ BC TEMPERATURE ]", 0, 18, 0);
    korvane::write_blank();
  }
  for (int32_t t = 1; t <= commands; ++t) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(t, 80), 80), title, titled, 80);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // Data line of the command for the error messages, one further down when a title line is
    // present.
    const int32_t line = titled != 0 ? 2 : 1;
    korvane::error_code(kPrescribedKeyword, t, line, 0);
    int32_t type = rec.i(t, 1), id = rec.i(t, 2);
    const int32_t user_curve = rec.i(t, 3);
    double scale = rec.r(t, 1);
    const double start = rec.r(t, 2);
    double end = rec.r(t, 3);
    // Zero means "not given" for both: the scale becomes 1 and the end so late that the command
    // never stops.
    if (scale == 0.0) scale = 1.0;
    if (end == 0.0) end = 1e20;
    if (start > end && pass == 1) korvane::error0(kPrescribedKeyword, t, line, 6, 53, 0);
    if (type == 100) type = 7, id = -100;
    if (pass == 1) {
      // The end is cut to that of the run first, so an open-ended command doesn't raise the note
      // when its curve covers the whole run.
      if (std::min(end, rglobal(w::end_time)) > curve_end(user_curve)) {
        m_attention::attention_create_log(2);
        m_attention::attention_add_string("note", "Curve is being used beyond its last data point in *BC_THERMAL");
        m_attention::attention_add_int("curve_id", user_curve);
        m_attention::attention_push_log();
      }
      echo_command(title, type, id, user_curve, scale, start, end);
      if (text) {
        // Only the first command opens the file and writes the header; each command then adds its
        // own title row.
        if (t == 1 && korvane::ascii_open(kPrescribedUnit, korvane::file_name_path(29), korvane::AsciiStatus::unknown,
                                          true)) {
          korvane::write_unit_system_out(kPrescribedUnit);
          korvane::ascii_write_line(kPrescribedUnit, "#------------------------------------------|--------|");
          korvane::ascii_write_line(kPrescribedUnit, "#                  title                   |   id   |");
          korvane::ascii_write_line(kPrescribedUnit, "#------------------------------------------|--------|");
        }
        std::string head = title.substr(0, std::min<size_t>(title.size(), 40));
        head.resize(40, ' ');
        korvane::ascii_write_line(kPrescribedUnit, korvane::fortran_write("(a2,a40,i10)", std::string("#%"), head, t));
      }
    }
    const int32_t curve = curve_u2i(user_curve, 0);
    if (curve == 0) korvane::error1(kPrescribedKeyword, t, line, 3, 10, 1, user_curve, 0, 0);
    if (type == 6 || type == 7) {
      const std::vector<int32_t> parts = part_list(kPrescribedKeyword, t, line, 2, type, id);
      for (int32_t u = 1; u <= largest; ++u) {
        int32_t element = 0, family = 0;
        element_u2i(u, element, family);
        if (element < 1 || !is_solid_family(family)) continue;
        const int32_t position = temperature_position(element, family);
        if (position == 0) continue;
        const int32_t part = element_pid(element, family);
        // Point 0 stands for all points of the element, so one record per element is enough here.
        for (const int32_t listed : parts)
          if (listed == part) create(element, family, curve, position, t, 0, start, end, scale);
      }
      continue;
    }
    // A face entity: the points numbered like the face's nodes in the
    // elements that own the faces.
    const int64_t faces = iglobal(w::face_count);
    std::vector<int> marks(static_cast<size_t>(std::max<int64_t>(faces, 1)), 0);
    int face_id = id;
    mark_faces_in_entity(marks.data(), type, face_id, 0);
    if (face_id == -1) korvane::error1(kPrescribedKeyword, t, line, 2, 11, 1, id, 0, 0);
    // Flags per element and node point, collected over all faces before any record is made. A node
    // shared by two marked faces of one element thus gets one record, and its heat isn't handled
    // twice within the command.
    std::vector<std::vector<uint8_t>> picked(10);
    for (int32_t f = 1; f <= 9; ++f)
      picked[f].assign(static_cast<size_t>(std::max(iglobal(f), 0)) * kNodePoints[f], 0);
    const auto f2 = db_segment(ip_face_2);
    const auto f3 = db_segment(ip_face_3);
    for (int64_t i = 1; i <= faces; ++i) {
      if (marks[static_cast<size_t>(i - 1)] != 1) continue;
      int32_t nodes[16] = {};
      get_face_nodes(static_cast<int32_t>(i), nodes);
      // f2 gives the face's entry in f3, where words 2 * at - 1 and 2 * at hold the element and
      // its family.
      const int64_t at = f2(i);
      const int32_t element = f3(2 * at - 1), family = f3(2 * at);
      if (!is_solid_family(family)) continue;
      int32_t en[64] = {};
      element_nodes(element, family, en);
      // Zeros in nodes are unused places of the fixed array and must not match. A face node whose
      // number lies beyond the family's node points is left out.
      for (int32_t k = 1; k <= kNodePoints[family]; ++k)
        for (int32_t n : nodes)
          if (n != 0 && en[k - 1] == n)
            picked[family][static_cast<size_t>(element - 1) * kNodePoints[family] + (k - 1)] = 1;
    }
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        const int32_t position = temperature_position(e, f);
        for (int32_t k = 1; k <= kNodePoints[f]; ++k)
          if (picked[f][static_cast<size_t>(e - 1) * kNodePoints[f] + (k - 1)] != 0 && position != 0)
            create(e, f, curve, position, t, k, start, end, scale);
      }
  }
  if (pass == 1) {
    // Turns counts into the last slot of each family: 3 records in family 1 and 2 in family 2 give
    // ptr(1) = 3 and ptr(2) = 5, with 5 in the words after them.
    for (int64_t j = 2; j <= 101; ++j) ptr(j) += ptr(j - 1);
  } else {
    // Filling has moved each pointer to just before its family's first record; one more makes it
    // the start. In the same example ptr becomes 1, 4, 6, so family 2 owns records 4 to ptr(3) - 1
    // = 5.
    for (int64_t j = 1; j <= 101; ++j) ptr(j) += 1;
  }
}

// Runs each step after both passes of init_bc_temperature. Only records whose time window, ends
// included, contains the current time act; outside it the temperatures are left as they are.
void bc_temperature() {
  const int32_t commands = iglobal(500);
  if (commands < 1) return;
  const auto ptr = db_segment(ip_pre_temp_ptr);
  const auto idata = db_segment(ip_pre_temp_idata);
  const auto rdata = db_segment(ip_pre_temp_rdata);
  auto q = db_segment(ip_bc_rtherm);
  // The heat totals take two words per command.
  if (ptr.count < 101 || q.count < 2 * int64_t{commands}) return;
  const double time = rglobal(w::time);
  const ThermalView v = thermal_view();
  const auto lc = db_segment(ip_lc_idat);
  int32_t last_curve = 0;
  double value = 0.0;
  for (int32_t f = 1; f <= 9; ++f) {
    for (int64_t r = ptr(f); r < ptr(f + 1); ++r) {
      const int64_t b = 10 * (r - 1);
      if (b + 10 > idata.count) break;
      const double start = rdata(b + 1), end = rdata(b + 2);
      if (time < start || time > end) continue;
      const double scale = rdata(b + 3) == 0.0 ? 1.0 : rdata(b + 3);
      const int32_t element = idata(b + 1), curve = idata(b + 2), position = idata(b + 3), t = idata(b + 4);
      const int32_t point = idata(b + 5);
      const int32_t first = point != 0 ? point : 1, last = point != 0 ? point : points_of(f);
      // Without material data c is 0: the temperature is still prescribed, but no heat is booked
      // for it.
      const double* material = v.parm(element, f);
      const double c = material != nullptr ? material[71] : 0.0;
      const double mass = v.fam[f].mass[element - 1];
      const PointTemperatures Tp = v.temperatures(element, f, position);
      if (!Tp) continue;
      // Word 4 of the curve's ten words tells whether it depends on position; if so, it has to be
      // evaluated at each point.
      const bool positional = lc.count >= 10 * int64_t{curve} && lc(10 * int64_t{curve} - 6) == 3;
      for (int32_t p = first; p <= last; ++p) {
        if (positional) {
          value = initial_value(curve, 0.0, element, f, p);
        } else if (curve != last_curve) {
          load_curve(curve, time, value);
        }
        // A curve of time is loaded once for a run of records that use it. A positional value
        // overwrites the shared variable, so the memory is cleared to force the next time curve to
        // load again.
        last_curve = positional ? 0 : curve;
        const double T = scale * value;
        // Heat needed to bring the point to T, so it must be taken before the old temperature is
        // overwritten. With mass 2, c = 500, a rise from 300 to 310 and a volume fraction of 1/8,
        // it is 2 * 500 * 10 / 8 = 1250.
        const double dQ = mass * c * (T - Tp.at(p)) * element_ip_vfrac(p, f);
        rglobal(w::thermal_work) += dQ;
        // Heat put in goes to the odd word of command t and heat taken out to the even one, so the
        // two never cancel. Both keep adding up from step to step.
        q(2 * int64_t{t} - (dQ > 0.0 ? 1 : 0)) += dQ;
        Tp.at(p) = T;
      }
    }
  }
  // Last, so that the rows contain the heat of this step.
  bc_temperature_output();
}

void bc_temperature_output() {
  const int32_t commands = iglobal(500);
  if (commands < 1 || iglobal(w::run_report) != 1) return;
  // Rows are written only when a time series output is due.
  if (!(rglobal(w::since_series) >= rglobal(w::series_interval))) return;
  const auto q = db_segment(ip_bc_rtherm);
  // One row per command: time, command number, heat put in and heat taken out.
  for (int32_t t = 1; t <= commands && 2 * int64_t{t} <= q.count; ++t)
    korvane::ascii_write_line(kPrescribedUnit, korvane::fortran_write("(e13.6,i10,2e13.5)", rglobal(w::time), t,
                                                                      q(2 * int64_t{t} - 1), q(2 * int64_t{t})));
}

// Meaningful only after init_temperature has run in mode 1; before that it is 0.
double initial_thermal_strain_energy() { return held_energy; }
