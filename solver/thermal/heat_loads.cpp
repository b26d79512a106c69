// Thermal loads of the heat step: body heat (*LOAD_THERMAL_BODY) and surface
// heat flux (*LOAD_THERMAL_SURFACE), each integrated over the accumulated
// heat interval; a temperature rise adds its expansion work to the points'
// internal energy.
#include "solver/thermal/heat_loads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/geometry/shadowing.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/thermal/thermal.h"
#include "solver/thermal/thermal_view.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace {

// The keyword numbers select the input records and also go to the error routines, so messages name
// the right command. The unit numbers below belong to the two text series, and title_table and the
// load routines must use the same one.
constexpr int32_t kBodyKeyword = 59, kSurfaceKeyword = 33;
constexpr int kBodyUnit = 147, kSurfaceUnit = 141;

// Indents by two blanks and pads to 30 characters, the width the callers pass to the write
// routines. A longer name is cut at 30.
std::string label(const char* name) {
  std::string s = std::string("  ") + name;
  s.resize(30, ' ');
  return s;
}

// The result starts at zero because load_curve returns its value through the third argument. The
// load routines below read a zero as "no load here" and skip the element or face.
double curve_at(int32_t curve, double x) {
  double v = 0.0;
  load_curve(curve, x, v);
  return v;
}

// Part user ids of a part, part set or all parts; fatal on an unknown id.
std::vector<int32_t> part_ids(int32_t keyword, int32_t record, int32_t line, int32_t field, int32_t kind,
                              int32_t id) {
  // The list holds user ids, not internal numbers. init_load_thermal_body converts them with
  // part_u2i, while init_load_thermal_face compares them with part_i2u of the element's part.
  std::vector<int32_t> ids;
  if (kind == 6) {
    if (part_u2i(id, 0) < 1) korvane::error1(keyword, record, line, field, 1, 1, id, 0, 0);
    ids.push_back(id);
    return ids;
  }
  // The buffer takes the larger of the part count and the length of the set list, so "all parts"
  // and a long set both fit. The extra one keeps it non-empty in a model with no parts.
  const int64_t room = std::max<int64_t>(iglobal(w::part_count), db_segment(ip_part_set_list).count) + 1;
  std::vector<int> users(static_cast<size_t>(room), 0);
  // The set number goes in as a copy because mark_parts_in_set may change it: a value of -1
  // afterwards means the set was not found, and the untouched id is still there for the message.
  int count = 0, set = id;
  mark_parts_in_set(users.data(), count, set, 0);
  if (set == -1) korvane::error1(keyword, record, line, field, 2, 1, id, 0, 0);
  ids.assign(users.begin(), users.begin() + count);
  return ids;
}

// The title table of a thermal load's text series.
void title_table(int unit, int file, int32_t k, int32_t commands, const std::string& title, int32_t id) {
  static const char* const rule =
      "#------------------------------------------------------------------------------------------------------|--------|";
  // The first command opens the file and writes the heading, later ones add a row, and the last
  // one closes the table with "#". Calls must therefore come in order k = 1 to commands; with a
  // single command one call does all three.
  if (k == 1) {
    if (!korvane::ascii_open(unit, korvane::file_name_path(file), korvane::AsciiStatus::unknown, true)) return;
    korvane::write_unit_system_out(unit);
    korvane::ascii_write_line(unit, rule);
    korvane::ascii_write_line(
        unit, "#                                                title                                                 |   id   |");
    korvane::ascii_write_line(unit, rule);
  }
  korvane::write_entity_row(unit, title, 100, id);
  if (k == commands) korvane::ascii_write_line(unit, "#");
}

// Notes a curve that stops before the load does. The load's end is capped at the end time of the
// run, so a load left open at 1e20 in a run to 2.0 is noted for a curve ending at 1.5 but not for
// one ending at 2.0. A curve id of zero means no curve and gives no note.
void curve_note(int32_t tag, const char* keyword, int32_t user_curve, double end) {
  if (user_curve == 0 || !(curve_end(user_curve) < std::min(end, rglobal(w::end_time)))) return;
  m_attention::attention_create_log(tag);
  m_attention::attention_add_string("note", std::string("Curve is being used beyond its last data point in *") + keyword);
  m_attention::attention_add_int("curve_id", user_curve);
  m_attention::attention_push_log();
}

// Heat capacity of an element at temperature t (TRIP points carry their own).
double element_heat_capacity(const ThermalView& v, int32_t e, int32_t f, const double* parm, double t) {
  if (v.type(e, f) == 48) {
    // Array 9 of a type 48 element is read here as the heat capacity of the points, and the result
    // is their mean weighted by point volume. Without the array or without volume the result is
    // zero, which the callers take as a reason to leave the element unheated.
    const PointTemperatures c = v.temperatures(e, f, 9);
    double sv = 0.0, sc = 0.0;
    for (int32_t p = 1; p <= v.fam[f].points && c; ++p) {
      const double vol = v.volume(e, f, p);
      sv += vol;
      sc += vol * c.at(p);
    }
    return sv > 0.0 ? sc / sv : 0.0;
  }
  return material_heat_capacity(parm, t);
}

// Secant volumetric expansion coefficient between t and t + dT.
double expansion(const double* parm, double t, double dT) {
  // The curve number is stored among real parameters, so it is rounded to the nearest integer
  // rather than cut.
  const int32_t curve = static_cast<int32_t>(std::lround(parm[76]));
  // With no curve the constant coefficient applies. A zero rise takes the same way out, since the
  // secant below would divide by it.
  if (curve == 0 || dT == 0.0) return parm[70];
  // The curve gives linear expansion, and three times that is the volumetric one. If it goes from
  // 0.0010 at 100 to 0.0012 at 120, the coefficient is 3 * 0.0002 / 20 = 3e-5.
  return 3.0 * (curve_at(curve, t + dT) - curve_at(curve, t)) / dT;
}

// Besides the regular interval, a row is due once the end time is reached, so the series ends with
// the final state.
bool text_row_due() {
  return rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time);
}

// Heat of the surface loads per face in the current heat step.
std::vector<double> face_heat;

}  // namespace

// Runs in passes over the same input. The records are counted in each pass but written only in
// pass 2, so the storage has to be sized from the count between the passes. Messages and the
// printed summary belong to pass 1. The element selection must be identical in both passes, or the
// count no longer fits the records.
void init_load_thermal_body(int32_t pass) {
  // The running record count restarts at every call, so pass 2 numbers the records as pass 1
  // counted them. It is reset before the early return, which leaves zero records in a model
  // without such loads.
  iglobal(360) = 0;
  const init_mesh::Records rec(kBodyKeyword);
  const int32_t commands = iglobal(498);
  if (commands < 1) return;
  auto idata = db_segment(ip_load_therm_idata);
  auto iload = db_segment(ip_load_itherm);
  auto rload = db_segment(ip_load_rtherm);
  const bool text = iglobal(w::run_report) == 1;
  for (int32_t g = 1; g <= commands; ++g) {
    korvane::error_code(kBodyKeyword, g, 1, 0);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(g, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // A title takes up a line of its own, which moves the data fields one line down in the error
    // messages.
    const int32_t line = titled != 0 ? 2 : 1;
    const int32_t id = rec.i(g, 1), user_f = rec.i(g, 4), user_total = rec.i(g, 5);
    int32_t type = rec.i(g, 2), entity = rec.i(g, 3);
    double scale = rec.r(g, 1);
    const double on = rec.r(g, 2);
    double off = rec.r(g, 3);
    // Zero means "not given" here: the scale becomes 1 and the deactivation time 1e20, in effect
    // never. This has to come before the test of off against on, which would otherwise reject an
    // open-ended load with a positive start.
    if (scale == 0.0) scale = 1.0;
    if (off == 0.0) off = 1e20;
    // Ten words per command: first and last record, curve of total power, user id. The first
    // record is set before the elements are gathered, so a command that matches none ends with
    // last = first - 1, an empty range that heat_load_body recognises.
    const int64_t b = 10 * (int64_t{g} - 1);
    idata(b + 1) = iglobal(360) + 1;
    if (pass == 1) {
      curve_note(13, "LOAD_THERMAL_BODY", user_f, off);
      curve_note(13, "LOAD_THERMAL_BODY", user_total, off);
      if (text) title_table(kBodyUnit, 63, g, commands, title_adjust(titled != 0 ? title : "", id, 160), id);
      if (g == 1) {
        korvane::write_iinfo("[ THERMAL BODY LOAD ]", 0, 21, 0);
        korvane::write_blank();
      }
      korvane::write_iinfo(label("COMMAND ID"), id, 30, 1);
      const std::string shown = titled != 0 ? title.substr(0, 30) : "-no title-";
      korvane::write_cinfo(label("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
      const std::string name = type == 6 ? "Part" : type == 7 ? "Part set" : type == 100 ? "ALL" : "";
      korvane::write_cinfo(label("Entity type"), name, 30, static_cast<int32_t>(name.size()));
      korvane::write_iinfo(label("Entity ID"), entity, 30, 1);
      korvane::write_iinfo(label("Heat distribution function"), user_f, 30, 1);
      korvane::write_rinfo(label("Function scale factor"), scale, 30);
      korvane::write_rinfo(label("Activation time"), on, 30);
      korvane::write_rinfo(label("Deactivation time"), off, 30);
      korvane::write_iinfo(label("Total power function"), user_total, 30, 1);
      korvane::write_blank();
    }
    // "All parts" is handled as a part set with the reserved id -100. The switch comes after the
    // summary above, which still needs to show the type as ALL.
    if (type == 100) type = 7, entity = -100;
    // The activation window may have zero length but may not run backwards.
    if (off < on) korvane::error0(kBodyKeyword, g, line, 7, 53, 1);
    const int32_t f_id = curve_u2i(user_f, 0);
    if (f_id == 0) korvane::error1(kBodyKeyword, g, line, 4, 10, 1, user_f, 0, 0);
    int32_t total = 0;
    // The total power curve is optional. Zero stays stored as "none" and makes heat_load_body
    // apply the heat unscaled in one pass.
    if (user_total != 0) {
      total = curve_u2i(user_total, 0);
      if (total == 0) korvane::error1(kBodyKeyword, g, line, 8, 10, 1, user_total, 0, 0);
    }
    // This has to precede part_ids, which treats any kind other than 6 as a set.
    if (type != 6 && type != 7) korvane::error0(kBodyKeyword, g, line, 2, 11, 1);
    std::vector<int32_t> parts;
    for (const int32_t u : part_ids(kBodyKeyword, g, line, 3, type, entity)) parts.push_back(part_u2i(u, 0));
    for (const int32_t p : parts) {
      const int32_t m = part_mid(p);
      const auto parm = db_segment(ip_mat_parm);
      // Material type 48 is exempt from this test because its elements take their heat capacity
      // from the points, see element_heat_capacity.
      if (m >= 1 && mat_type(m) != 48 && parm(200 * (int64_t{m} - 1) + 72) == 0.0)
        korvane::error1(kBodyKeyword, g, line, 3, 263, 1, part_i2u(p), 0, 0);
    }
    // Elements are visited by ascending user id, so the order of the records follows the user's
    // numbering and not the internal storage. Ids without an element come back with e below 1 and
    // are passed over.
    const int32_t largest = iglobal(w::largest_element_id);
    for (int32_t u = 1; u <= largest; ++u) {
      int32_t e = 0, f = 0;
      element_u2i(u, e, f);
      if (e < 1 || !is_solid_family(f)) continue;
      const int32_t position = element_temperature_position(e, f);
      // An element without temperature storage cannot be heated and gets no record.
      if (position == 0) continue;
      const int32_t part = element_pid(e, f);
      // The loop does not stop at the first match: a part that occurs twice in the list gives its
      // elements two records, and so twice the heat.
      for (const int32_t listed : parts) {
        if (listed != part) continue;
        iglobal(360) += 1;
        if (pass != 2) continue;
        // Five integers and five reals per record, at the same offset in both stores. Record 3
        // starts after word 10 and fills words 11 to 15.
        const int64_t j = 5 * (int64_t{iglobal(360)} - 1);
        // Catches storage that does not match the count before anything is written beyond its end.
        if (j + 5 > iload.count || j + 5 > rload.count) db_fatal("init_load_thermal_body: records not sized");
        iload(j + 1) = g;
        iload(j + 2) = e;
        iload(j + 3) = f;
        iload(j + 4) = f_id;
        iload(j + 5) = position;
        rload(j + 1) = scale;
        rload(j + 2) = on;
        rload(j + 3) = off;
      }
    }
    idata(b + 2) = iglobal(360);
    idata(b + 3) = total;
    idata(b + 4) = id;
  }
}

namespace {

// Raises every point of an element by dT and adds the expansion work. The
// heat does that work on the structure: it goes into the points' internal
// energy and enters the energy balance as external mechanical work, so a
// heated body that expands into motion and stress keeps its balance.
void heat_element_points(const ThermalView& v, int32_t e, int32_t f, const PointTemperatures& T, const double* parm,
                         const double* dT, double beta_of_mean, bool per_point, double* rdata) {
  // Two ways of use: with per_point set, dT holds one rise per point and the expansion coefficient
  // may differ between points; otherwise dT holds a single rise for the whole element, with
  // beta_of_mean for all points.
  const int32_t P = v.fam[f].points;
  // The energies of a family lie one element after another with P values each, in single
  // precision. A family without such storage leaves the pointer null, and the work then goes only
  // to the part and global sums.
  float* energy = v.fam[f].eint != nullptr ? v.fam[f].eint + int64_t{e - 1} * P : nullptr;
  const double K = parm[197];
  const int32_t part = v.part(e, f);
  const int32_t curve = static_cast<int32_t>(std::lround(parm[76]));
  for (int32_t p = 1; p <= P; ++p) {
    // A reference into the stored temperatures. The coefficient has to be taken from the value
    // before the rise, which is why the rise is added as the last step of the loop.
    double& t = T.at(p);
    const double d = per_point ? dT[p - 1] : dT[0];
    const double beta = per_point && curve != 0 ? expansion(parm, t, d) : beta_of_mean;
    const double V = v.volume(e, f, p), pressure = v.pressure(e, f, p);
    // The volume strain is beta * d. The pressure grows by K * beta * d while the point heats, so
    // the work uses the pressure at the start plus half that growth. With K = 1e11, beta = 3e-5, d
    // = 10, no starting pressure and V = 1e-6 it is 1.5e7 * 1e-6 * 3e-4 = 4.5e-3.
    const double work = (0.5 * K * beta * d + pressure) * V * beta * d;
    if (work != 0.0) {
      // Parts have blocks of 1000 words. The sum is skipped when the caller found no part storage
      // or the element has no part.
      if (rdata && part >= 1) rdata[1000 * (int64_t{part} - 1) + 11] += work;
      // The sum is formed in double precision and narrowed only on storing.
      if (energy != nullptr) energy[p - 1] = static_cast<float>(static_cast<double>(energy[p - 1]) + work);
      rglobal(w::external_work) += work;
    }
    t += d;
  }
}

}  // namespace

// Turns the heat of each command's curve into temperature rises for the current heat interval. It
// relies on the record ranges that init_load_thermal_body left in idata, and it needs the heat
// interval in the globals to be up to date.
void heat_load_body() {
  const int32_t commands = iglobal(498);
  if (commands < 1) return;
  const auto idata = db_segment(ip_load_therm_idata);
  auto rdata_cmd = db_segment(ip_load_therm_rdata);
  const auto iload = db_segment(ip_load_itherm);
  const auto rload = db_segment(ip_load_rtherm);
  // Part sums are kept only if the store holds a full block for each part; otherwise the null
  // pointer switches them off in heat_element_points.
  double* parts = db_segment(ip_part_rdata).count >= 1000 * int64_t{iglobal(w::part_count)}
                      ? db_segment(ip_part_rdata).ptr
                      : nullptr;
  const double t = rglobal(w::time), dth = rglobal(w::heat_interval);
  const ThermalView v = thermal_view();
  for (int32_t k = 1; k <= commands; ++k) {
    const int64_t b = 10 * (int64_t{k} - 1);
    const int32_t first = idata(b + 1), last = idata(b + 2), total = idata(b + 3);
    // A prescribed total power needs two passes: the first only measures the heat S1 of the
    // unscaled distribution, the second applies it scaled. The first pass must leave the
    // temperatures alone, or the second would see other heat capacities and miss the target.
    const int passes = total != 0 ? 2 : 1;
    const double target = total != 0 ? curve_at(total, t) * dth : 0.0;
    double S1 = 0.0, S = 0.0, Q = -1e20;
    for (int u = 1; u <= passes; ++u) {
      // If the curve asks for a power of 500 over an interval of 0.01, the target is 5. With a
      // measured heat of 2 the factor becomes 2.5. A measured heat of zero cannot be scaled and
      // keeps the factor 1.
      const double phi = u == 2 && S1 != 0.0 ? target / S1 : 1.0;
      // Start value for a maximum. It is stored as it stands when no element takes heat in this
      // step.
      Q = -1e20;
      S = 0.0;
      if (last < first) break;
      const bool apply = u == passes;
      for (int32_t j = first; j <= last; ++j) {
        const int64_t r = 5 * (int64_t{j} - 1);
        const int32_t e = iload(r + 2), f = iload(r + 3), F = iload(r + 4), position = iload(r + 5);
        const double sf = rload(r + 1), on = rload(r + 2), off = rload(r + 3);
        // Both ends of the activation window count as active.
        if (v.failed(e, f) || t < on || t > off) continue;
        const PointTemperatures T = v.temperatures(e, f, position);
        if (!T) continue;
        const double mean = v.mean_temperature(e, f, T);
        double xc[3], x0[3];
        element_center(e, f, xc);
        element_center_initial(e, f, x0);
        // The load curve may be a function of position, so the current and initial centres and the
        // temperature have to be in place before it is evaluated. They are shared globals, set
        // anew for each element.
        for (int c = 0; c < 3; ++c) {
          rglobal(w::function_point_x + c) = xc[c];
          rglobal(11404 + c) = x0[c];
        }
        curve_engine_variable(engine_var_temperature, mean);
        // Argument type 3 marks a curve over temperature; other curves are read at the current
        // time.
        const double value = curve_at(F, argument_type(F) == 3 ? mean : t);
        if (value == 0.0) continue;
        const double* parm = v.parm(e, f);
        if (parm == nullptr) continue;
        const double rho = element_density(e, f), m = v.fam[f].mass[e - 1];
        const double c = element_heat_capacity(v, e, f, parm, mean);
        if (c == 0.0 || rho == 0.0) continue;
        // The curve value is heat per volume and time, so dividing by rho * c gives the rise. A
        // value of 1e6 over an interval of 0.01 with rho = 7800 and c = 500 raises the temperature
        // by 1e4 / 3.9e6, about 0.0026.
        const double dT = sf * phi * value * dth / (rho * c);
        // One coefficient for the whole element, taken from the mean temperature, to go with the
        // uniform rise.
        const double beta = expansion(parm, mean, dT);
        // The same heat seen from the element's mass. It is linear in dT, which is what allows the
        // single factor phi to reach the target.
        const double E = c * m * dT;
        S += E;
        Q = std::max(Q, sf * phi * value);
        if (!apply) continue;
        const double rise[1] = {dT};
        heat_element_points(v, e, f, T, parm, rise, beta, false, parts);
        rglobal(w::thermal_work) += E;
      }
      // Carries the heat of the measuring pass over to the next one, where S starts again from
      // zero.
      S1 = S;
    }
    // Word 1 adds up the heat over the whole run, while word 2 holds only the peak heat density of
    // the latest step.
    rdata_cmd(b + 1) += S;
    rdata_cmd(b + 2) = Q;
  }
  if (iglobal(w::run_report) == 1 && text_row_due())
    for (int32_t k = 1; k <= commands; ++k) {
      const int64_t b = 10 * (int64_t{k} - 1);
      korvane::ascii_write_line(kBodyUnit, korvane::fortran_write("(e13.6,i10,2e13.5)", t, idata(b + 4),
                                                                  rdata_cmd(b + 1), rdata_cmd(b + 2)));
    }
}

// Counts the face records in each call and writes them in pass 2, like the body load. It leaves
// ten words per command in itsurf and ten per record in the two face stores, which the shadowing
// update and heat_load_face read.
void init_load_thermal_face(int32_t pass) {
  iglobal(369) = 0;
  const init_mesh::Records rec(kSurfaceKeyword);
  const int32_t commands = iglobal(w::thermal_surface_load_records);
  if (commands < 1) return;
  const int64_t faces = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const auto area = db_segment(ip_face_area);
  auto itsurf = db_segment(ip_load_itsurf);
  auto iface = db_segment(ip_load_therm_iface);
  auto rface = db_segment(ip_load_therm_rface);
  const bool text = iglobal(w::run_report) == 1;
  if (pass == 2) {
    korvane::write_iinfo("[ LOAD THERMAL SURFACE ]", 0, 24, 0);
    korvane::write_blank();
  }
  // One mark per face plus one per node, and at least one entry so that an empty model still
  // passes a valid buffer.
  std::vector<int> marks(static_cast<size_t>(std::max<int64_t>(faces + iglobal(w::node_count), 1)), 0);
  std::vector<int32_t> list;
  for (int32_t k = 1; k <= commands; ++k) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const int32_t line = titled != 0 ? 2 : 1;
    korvane::error_code(kSurfaceKeyword, k, line, 0);
    const int32_t id = rec.i(k, 1), user_f = rec.i(k, 4), update = rec.i(k, 5), shadow = rec.i(k, 6);
    int32_t type = rec.i(k, 2), entity = rec.i(k, 3);
    double scale = rec.r(k, 1);
    const double start = rec.r(k, 2);
    double end = rec.r(k, 3);
    const int64_t b = 10 * (int64_t{k} - 1);
    // The words are cleared first, so a command without shadowing keeps zero in word 2. Its first
    // and last record stay zero until pass 2 fills them.
    for (int64_t j = 1; j <= 10; ++j) itsurf(b + j) = 0;
    itsurf(b + 1) = id;
    itsurf(b + 3) = rec.i(k, 7);
    // Word 6 holds the pass counter of the last shadowing evaluation; -1 stands for none so far.
    itsurf(b + 6) = -1;
    if (scale == 0.0) scale = 1.0;
    if (end == 0.0) end = 1e20;
    if (pass == 1) {
      curve_note(14, "LOAD_THERMAL_SURFACE", user_f, end);
      if (text) title_table(kSurfaceUnit, 62, k, commands, title_adjust(titled != 0 ? title : "", id, 160), id);
    }
    const int32_t F = curve_u2i(user_f, 0);
    if (F == 0) korvane::error1(kSurfaceKeyword, k, line, 4, 10, 1, user_f, 0, 0);
    if (start > end) korvane::error0(kSurfaceKeyword, k, line, 7, 53, 1);
    if (shadow != 0) {
      const int32_t system = csys_u2i(shadow, 0);
      if (system == 0) korvane::error1(kSurfaceKeyword, k, line + 1, 1, 13, 1, shadow, 0, 0);
      itsurf(b + 2) = system;
    }
    list.clear();
    std::fill(marks.begin(), marks.end(), 0);
    if (type == 3 || type == 8 || type == 9) {
      // Copies again, because the marking routine reports an unknown entity by setting the id to
      // -1 and the message needs the original.
      int kind = type, set = entity;
      mark_faces_in_entity(marks.data(), kind, set, 0);
      if (set == -1) korvane::error1(kSurfaceKeyword, k, line, 3, type == 3 ? 8 : type == 8 ? 89 : 5, 1, entity, 0, 0);
      for (int64_t i = 1; i <= faces; ++i) {
        if (marks[static_cast<size_t>(i - 1)] == 0) continue;
        if (type == 3) {
          // A face set contributes its faces that are exterior now, once each, whatever the update
          // option says.
          if (ext(i) != 0) list.push_back(static_cast<int32_t>(i));
          continue;
        }
        // Interior faces join the list only when the surface is to be updated at erosion. They
        // carry no load while inside, since heat_load_face tests in each step whether a face is
        // exterior.
        if (ext(i) == 0 && update != 1) continue;
        // One entry per element side of the face. The entries of a face stay next to each other,
        // which the search for repeats further down depends on.
        for (int32_t s = f2(i); s < f2(i + 1); ++s) list.push_back(static_cast<int32_t>(i));
      }
    } else if (type == 6 || type == 7 || type == 100) {
      if (type == 100) type = 7, entity = -100;
      const std::vector<int32_t> ids = part_ids(kSurfaceKeyword, k, line, 3, type, entity);
      for (int64_t i = 1; i <= faces; ++i) {
        // The same rule for parts, but a side enters only if its element belongs to a listed part.
        if (ext(i) == 0 && update != 1) continue;
        for (int32_t s = f2(i); s < f2(i + 1); ++s) {
          const int32_t e = f3(2 * s - 1), f = f3(2 * s);
          const int32_t u = part_i2u(element_pid(e, f));
          for (const int32_t listed : ids)
            if (listed == u) list.push_back(static_cast<int32_t>(i));
        }
      }
    } else {
      korvane::error0(kSurfaceKeyword, k, line, 2, 11, 1);
    }
    if (pass == 2) {
      double A = 0.0;
      // Interior faces kept for later exposure do not count towards the initial area.
      for (const int32_t i : list)
        if (ext(i) != 0) A += area(i);
      korvane::write_iinfo(label("DEFINITION"), k, 30, 1);
      if (id == 0)
        korvane::write_cinfo(label("COMMAND ID"), "not defined", 30, 11);
      else
        korvane::write_iinfo(label("COMMAND ID"), id, 30, 1);
      const std::string shown = titled != 0 ? title.substr(0, 31) : "not defined";
      korvane::write_cinfo(label("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
      if (type == 3) korvane::write_iinfo(label("Face set ID"), entity, 30, 1);
      if (type == 8) korvane::write_iinfo(label("Geometry set ID"), entity, 30, 1);
      if (type == 9) korvane::write_iinfo(label("Geometry ID"), entity, 30, 1);
      korvane::write_iinfo(label("Number of faces"), static_cast<int32_t>(list.size()), 30, 1);
      korvane::write_iinfo(label("Function ID"), user_f, 30, 1);
      korvane::write_rinfo(label("Function scale factor"), scale, 30);
      korvane::write_rinfo(label("Start time"), start, 30);
      korvane::write_rinfo(label("End time"), end, 30);
      korvane::write_rinfo(label("Initial area"), A, 30);
      const char* yes = update != 0 ? "yes" : "no";
      korvane::write_cinfo(label("Update surface at erosion"), yes, 30, static_cast<int32_t>(std::strlen(yes)));
      if (shadow == 0) {
        korvane::write_cinfo(label("Shadowing ID"), "not active", 30, 10);
      } else {
        korvane::write_iinfo(label("Shadowing ID"), shadow, 30, 1);
        korvane::write_iinfo(label("Shadowing update interval"), rec.i(k, 7), 30, 1);
      }
      korvane::write_blank();
      // Has to be read before the loop below advances the counter. An empty list then gives a last
      // record below the first.
      itsurf(b + 4) = iglobal(369) + 1;
    }
    int32_t previous = 0;
    for (const int32_t i : list) {
      iglobal(369) += 1;
      // A repeated face stands for its other side. With f2(i) = 7 and f2(i + 1) = 9 the first
      // entry takes side 7 and the repeat takes side 8, so whichever element survives erosion has
      // a record.
      const bool again = i == previous;
      previous = i;
      // The count above runs in both passes; what follows needs the storage sized from it.
      if (pass != 2) continue;
      const int32_t side = again ? f2(i + 1) - 1 : f2(i);
      const int32_t e = f3(2 * side - 1), f = f3(2 * side);
      const int64_t j = 10 * (int64_t{iglobal(369)} - 1);
      if (j + 10 > iface.count || j + 10 > rface.count) db_fatal("init_load_thermal_face: records not sized");
      for (int64_t w = 1; w <= 10; ++w) iface(j + w) = 0, rface(j + w) = 0.0;
      // Number of this face within its element, counted from 1. It stays zero for a non-solid or
      // when the face is not found, and such a record never receives heat.
      int32_t local = 0;
      if (is_solid_family(f)) {
        int32_t own[6] = {}, count = 0;
        element_face_list(e, f, own, count);
        for (int32_t q = 0; q < count; ++q)
          if (own[q] == i) local = q + 1;
      }
      iface(j + 1) = i;
      iface(j + 2) = e;
      iface(j + 3) = f;
      iface(j + 4) = F;
      iface(j + 5) = is_solid_family(f) ? element_temperature_position(e, f) : 0;
      iface(j + 6) = local;
      iface(j + 7) = k;
      // Word 8 is the lit flag. Faces start lit, and without shadowing nothing changes that.
      iface(j + 8) = 1;
      rface(j + 1) = scale;
      rface(j + 2) = start;
      rface(j + 3) = end;
    }
    if (pass == 2) {
      itsurf(b + 5) = iglobal(369);
      // Must come after word 5 is set, since the shadowing update walks from word 4 to word 5.
      if (itsurf(b + 2) != 0) update_load_thermal_shadowing(k);
    }
  }
  // Prepares the store that heat_load_face uses to collect heat by face number.
  if (pass == 2) face_heat.assign(static_cast<size_t>(std::max<int64_t>(faces, 1)), 0.0);
}

// Sets the lit flag of a command's records anew. Runs once at the end of pass 2 and then from
// heat_load_face whenever the command's update interval has passed.
void update_load_thermal_shadowing(int32_t k) {
  auto itsurf = db_segment(ip_load_itsurf);
  auto iface = db_segment(ip_load_therm_iface);
  const auto ext = db_segment(ip_face_ext);
  const int64_t b = 10 * (int64_t{k} - 1);
  const int32_t system = itsurf(b + 2), first = itsurf(b + 4), last = itsurf(b + 5);
  // Nothing to do without a shadowing system or with an empty record range.
  if (system == 0 || first <= 0 || last < first) return;
  // Exterior faces of the command take part; the others stay unlit until
  // the next evaluation.
  std::vector<int32_t> faces, records;
  for (int32_t j = first; j <= last; ++j) {
    const int64_t r = 10 * (int64_t{j} - 1);
    iface(r + 8) = 0;
    if (ext(iface(r + 1)) == 0) continue;
    // The two lists run in step: faces goes to the shadowing routine, records remembers which
    // record each entry came from.
    faces.push_back(iface(r + 1));
    records.push_back(j);
  }
  if (!faces.empty()) {
    double source[3] = {}, axis[3] = {}, direction[3] = {}, nearest = 0.0;
    const double plane[3] = {};
    shadowing(system, source, faces.data(), static_cast<int>(faces.size()), nearest, 0, plane, axis, 0.0, 0, 0.0, 1.0,
              direction, 0, 0.0);
    // The shadowing routine works on the list in place, and an entry still above zero afterwards
    // counts as lit. The others keep the zero set in the loop above.
    for (size_t q = 0; q < faces.size(); ++q)
      if (faces[q] > 0) iface(10 * (int64_t{records[q]} - 1) + 8) = 1;
  }
  // Stamped even if no face was exterior, so the next evaluation waits a full interval in that
  // case too.
  itsurf(b + 6) = iglobal(w::pass_counter);
}

// Works in two loops. The first turns the flux of each record into heat and collects it per face;
// the second spreads the collected heat over the points of the element behind the face. The split
// lets several commands on one face act as one heat input, with flux curves evaluated before any
// temperature changes.
void heat_load_face() {
  const int32_t records = iglobal(369), commands = iglobal(w::thermal_surface_load_records);
  if (records < 1 || commands < 1) return;
  const int64_t faces = iglobal(w::face_count);
  // Covers a face count that has grown since the store was sized.
  if (static_cast<int64_t>(face_heat.size()) < faces) face_heat.assign(static_cast<size_t>(faces), 0.0);
  const auto itsurf = db_segment(ip_load_itsurf);
  auto rtsurf = db_segment(ip_load_rtsurf);
  const auto iface = db_segment(ip_load_therm_iface);
  auto rface = db_segment(ip_load_therm_rface);
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  const auto corners = db_segment(ip_face_1);
  const auto velo = db_segment(ip_node_velo);
  const auto shield = db_segment(ip_face_shield);
  double* parts = db_segment(ip_part_rdata).count >= 1000 * int64_t{iglobal(w::part_count)}
                      ? db_segment(ip_part_rdata).ptr
                      : nullptr;
  const double t = rglobal(w::time), dth = rglobal(w::heat_interval);
  const ThermalView v = thermal_view();
  // Optional face values. A null pointer means they are not stored, and the curve then sees zeros.
  const float* fval = seg::optional(ip_face_val, 10 * faces);
  const float* fval0 = seg::optional(ip_face_ini_val, 6 * faces);
  // Shadowing of the commands whose update interval has passed.
  for (int32_t k = 1; k <= commands; ++k) {
    const int64_t b = 10 * (int64_t{k} - 1);
    // An interval below 1 keeps the initial shadowing for the whole run. With an interval of 10
    // and a last evaluation at pass 40, the next one comes at pass 50.
    if (itsurf(b + 2) != 0 && itsurf(b + 3) >= 1 && iglobal(w::pass_counter) - itsurf(b + 6) >= itsurf(b + 3))
      update_load_thermal_shadowing(k);
  }
  // Face heat belongs to a single heat step, so it starts from zero, as do the flux extremes of
  // each command. The total in word 1 is left to accumulate.
  std::fill(face_heat.begin(), face_heat.end(), 0.0);
  for (int32_t k = 1; k <= commands; ++k) rtsurf(10 * (int64_t{k} - 1) + 2) = rtsurf(10 * (int64_t{k} - 1) + 3) = 0.0;
  // Heat of the faces.
  for (int32_t j = 1; j <= records; ++j) {
    const int64_t r = 10 * (int64_t{j} - 1);
    const int32_t fc = iface(r + 1), e = iface(r + 2), f = iface(r + 3), F = iface(r + 4), position = iface(r + 5);
    const int32_t local = iface(r + 6), k = iface(r + 7);
    const double sf = rface(r + 1), start = rface(r + 2), end = rface(r + 3);
    // Shielded fraction of the face, zero when the store does not reach this face. Above 0.99 the
    // record is skipped, below that the heat is reduced by the fraction.
    const double sigma = shield.count >= fc ? shield(fc) : 0.0;
    if (iface(r + 8) != 1 || ext(fc) == 0 || !is_solid_family(f) || v.failed(e, f) || t < start || t > end ||
        sigma > 0.99)
      continue;
    if (position == 0 || local == 0) continue;
    const PointTemperatures T = v.temperatures(e, f, position);
    if (!T) continue;
    int32_t list[16], n = 0;
    // The surface temperature is the mean over the points next to this face, weighted by their
    // share of the element volume.
    element_face_ip_list(f, local, list, n);
    double sw = 0.0, st = 0.0;
    for (int q = 0; q < n; ++q) {
      const double w8 = element_ip_vfrac(list[q], f);
      sw += w8;
      st += w8 * T.at(list[q]);
    }
    const double Tf = sw > 0.0 ? st / sw : 0.0;
    // The face as a function of the face sees it: centre, mean corner
    // velocity, its normal and normal velocity, temperature, initial
    // centre and the six current and initial face values.
    double vel[3] = {0, 0, 0};
    const int64_t c0 = 6 * (int64_t{fc} - 1);
    // A zero fourth corner marks a triangle. Dividing by nc inside the sum gives the mean corner
    // velocity directly.
    const int nc = corners(c0 + 4) != 0 ? 4 : 3;
    for (int c = 1; c <= nc; ++c)
      for (int d = 0; d < 3; ++d) vel[d] += velo(3 * (int64_t{corners(c0 + c)} - 1) + 1 + d) / nc;
    double x0[3], vn = 0.0;
    face_center_initial(fc, x0);
    for (int d = 0; d < 3; ++d) {
      const double nd = normal(3 * (int64_t{fc} - 1) + 1 + d);
      vn += vel[d] * nd;
      // These globals are the input of a user function, so they must be complete before curve_at
      // is called below.
      rglobal(w::function_point_x + d) = centre(3 * (int64_t{fc} - 1) + 1 + d);
      rglobal(11383 + d) = vel[d];
      rglobal(11387 + d) = nd;
      rglobal(11404 + d) = x0[d];
    }
    rglobal(w::normal_velocity) = vn;
    for (int c = 0; c < 6; ++c) {
      // The values are stored column by column, all faces for one quantity and then the next. With
      // 100 faces, quantity 2 of face 3 is at 2 * 100 + 2 = 202.
      rglobal(11479 + c) = fval0 != nullptr ? fval0[c * faces + (fc - 1)] : 0.0;
      rglobal(11489 + c) = fval != nullptr ? fval[c * faces + (fc - 1)] : 0.0;
    }
    curve_engine_variable(engine_var_temperature, Tf);
    const double q = curve_at(F, argument_type(F) == 3 ? Tf : t);
    if (q == 0.0) continue;
    // Kept for the second loop, which takes the heat capacity at this temperature.
    rface(r + 4) = Tf;
    // A flux of 1000 on an area of 0.02 over an interval of 0.1, with a quarter shielded and scale
    // 1, gives 1000 * 0.75 * 0.02 * 0.1 = 1.5.
    const double H = sf * q * (1.0 - sigma) * area(fc) * dth;
    rglobal(w::thermal_work) += H;
    face_heat[static_cast<size_t>(fc - 1)] += H;
    const int32_t part = v.part(e, f);
    if (parts && part >= 1) parts[1000 * (int64_t{part} - 1) + 41] += H;
    const int64_t bk = 10 * (int64_t{k} - 1);
    rtsurf(bk + 1) += H;
    // The lowest negative and highest positive flux are kept apart, scaled but without the
    // shielding. A command with only heating therefore shows zero in the first column.
    if (q < 0.0) rtsurf(bk + 2) = std::min(rtsurf(bk + 2), sf * q);
    if (q > 0.0) rtsurf(bk + 3) = std::max(rtsurf(bk + 3), sf * q);
  }
  // Heat into the points behind each face, more into those near the face.
  for (int32_t j = 1; j <= records; ++j) {
    const int64_t r = 10 * (int64_t{j} - 1);
    const int32_t fc = iface(r + 1), e = iface(r + 2), f = iface(r + 3), position = iface(r + 5);
    const int32_t local = iface(r + 6);
    // A reference, so that clearing it below takes the heat out of the store. The first usable
    // record of a face takes the sum of all commands, and later records of the same face find zero
    // and are skipped.
    double& H = face_heat[static_cast<size_t>(fc - 1)];
    if (iface(r + 8) != 1 || !is_solid_family(f) || v.failed(e, f) || H == 0.0 || position == 0 || local == 0)
      continue;
    const double heat = H;
    H = 0.0;
    const double* parm = v.parm(e, f);
    const PointTemperatures T = v.temperatures(e, f, position);
    if (parm == nullptr || !T) continue;
    const double m = v.fam[f].mass[e - 1];
    const double c = element_heat_capacity(v, e, f, parm, rface(r + 4));
    if (c == 0.0 || m == 0.0) continue;
    const double mean = heat / (m * c);
    const int32_t P = v.fam[f].points;
    // The point arrays hold 64 entries, which is the upper limit for points per element here.
    double dmin = 1e30, dmax = -1e30, sv = 0.0, svd = 0.0, d[64];
    for (int32_t p = 1; p <= P; ++p) {
      d[p - 1] = parametric_distance(f, p, local);
      dmin = std::min(dmin, d[p - 1]);
      dmax = std::max(dmax, d[p - 1]);
      const double V = v.volume(e, f, p);
      sv += V;
      svd += V * d[p - 1];
    }
    const double dbar = sv > 0.0 ? svd / sv : 0.0;
    // Slope of a linear profile over the distance from the face, chosen so that the rise differs
    // by twice the mean between the nearest and farthest points. If the points are equally far, as
    // with a single point, the rise is uniform.
    const double slope = dmax != dmin ? 2.0 * mean / (dmax - dmin) : 0.0;
    double rise[64];
    // Measuring from the volume-weighted distance dbar keeps the volume mean of the rises equal to
    // mean. For two points of equal volume at distances 0.2 and 0.8 with a mean rise of 1.5, the
    // slope is 5 and the rises are 3.0 and 0.0.
    for (int32_t p = 1; p <= P; ++p) rise[p - 1] = mean + slope * (dbar - d[p - 1]);
    // The constant coefficient is passed for materials without an expansion curve; with a curve it
    // is evaluated at each point.
    heat_element_points(v, e, f, T, parm, rise, parm[70], true, parts);
  }
  if (iglobal(w::run_report) == 1 && text_row_due())
    for (int32_t k = 1; k <= commands; ++k) {
      const int64_t b = 10 * (int64_t{k} - 1);
      korvane::ascii_write_line(kSurfaceUnit,
                                korvane::fortran_write("(e13.6,i10,3e13.5)", t, itsurf(b + 1), rtsurf(b + 1),
                                                       rtsurf(b + 2), rtsurf(b + 3)));
    }
}

namespace {

constexpr int32_t kRadiationKeyword = 189;
// Words per command in the integer and real stores, and words per entry in the two face lists.
// Entry layout: face, element, family, temperature position, local face number, then first and
// last pair for emitters.
constexpr int64_t kRadInts = 100, kRadReals = 100, kEntry = 10;

struct Geometry {
  db_view<double> centre, normal, coord;
  db_view<int32_t> corners;
};

// Pair search of command k: receivers that face emitter i, lie within the
// cut-off and are not hidden behind a third face of the command. Stores the
// pairs only when store is set; returns through counter the last position.
void radiation_block(int32_t k, int64_t& counter, bool store, double cutoff) {
  auto idata = db_segment(ip_radiation_idata);
  auto list1 = db_segment(ip_radiation_list1);
  const auto list2 = db_segment(ip_radiation_list2);
  auto pairs = db_segment(ip_radiation_pair);
  const Geometry g{db_segment(ip_face_center), db_segment(ip_face_norm), db_segment(ip_node_coord),
                   db_segment(ip_face_1)};
  const int64_t b = kRadInts * (int64_t{k} - 1);
  const int32_t e0 = idata(b + 2), e1 = idata(b + 3), r0 = idata(b + 4), r1 = idata(b + 5);
  // Room reserved for the command's pairs. It is used only when storing; the counting call comes
  // before it is set.
  const int64_t capacity = idata(b + 8);
  int64_t own = 0;
  auto c = [&](int32_t face, int d) { return g.centre(3 * (int64_t{face} - 1) + 1 + d); };
  auto n = [&](int32_t face, int d) { return g.normal(3 * (int64_t{face} - 1) + 1 + d); };
  auto node = [&](int32_t id, double* x) {
    for (int d = 0; d < 3; ++d) x[d] = g.coord(3 * (int64_t{id} - 1) + 1 + d);
  };
  for (int32_t i = e0; i <= e1; ++i) {
    const int32_t fi = list1(kEntry * (int64_t{i} - 1) + 1);
    // First and last pair position of the emitter. An emitter without partners ends with first
    // above last, which radiation() tests for.
    list1(kEntry * (int64_t{i} - 1) + 6) = static_cast<int32_t>(counter + 1);
    for (int32_t j = r0; j <= r1; ++j) {
      // Comparing list positions is enough to exclude the face itself, because both lists hold the
      // same faces in the same order.
      if (j == i) continue;
      const int32_t fj = list2(kEntry * (int64_t{j} - 1) + 1);
      double u[3], nn = 0.0, H = 0.0;
      for (int d = 0; d < 3; ++d) {
        u[d] = c(fj, d) - c(fi, d);
        nn += n(fi, d) * n(fj, d);
        H += u[d] * u[d];
      }
      H = std::sqrt(H);
      // Keeps pairs whose normals point against each other and whose centres are apart but within
      // the cut-off. These cheap tests come first because the search for a blocking face runs
      // through the whole receiver range again for each remaining pair.
      if (!(nn < 0.0) || !(H > 0.0) || H > cutoff) continue;
      double un = 0.0;
      // Also turns u into a unit vector in place; the ray test below uses it as its direction. A
      // negative projection means the receiver lies behind the emitter.
      for (int d = 0; d < 3; ++d) un += (u[d] /= H) * n(fi, d);
      if (un < 0.0) continue;
      bool blocked = false;
      for (int32_t q = r0; q <= r1 && !blocked; ++q) {
        if (q == i || q == j) continue;
        const int32_t fk = list2(kEntry * (int64_t{q} - 1) + 1);
        double dk = 0.0, ahead = 0.0;
        for (int d = 0; d < 3; ++d) {
          const double v = c(fk, d) - c(fi, d);
          dk += v * v;
          ahead += v * n(fi, d);
        }
        // A face can only block if its centre is no farther away than the receiver's and not
        // behind the emitter.
        if (std::sqrt(dk) > H || ahead < 0.0) continue;
        const int64_t cb = 6 * (int64_t{fk} - 1);
        double p1[3], p2[3], p3[3], p4[3], origin[3];
        node(g.corners(cb + 1), p1);
        node(g.corners(cb + 2), p2);
        node(g.corners(cb + 3), p3);
        for (int d = 0; d < 3; ++d) origin[d] = c(fi, d);
        int hit = 0;
        double distance = 0.0;
        shadow_parloc_tri(p1, p2, p3, origin, u, hit, 0, distance, 0.0);
        const int32_t c4 = g.corners(cb + 4);
        // A four-cornered face is tested as two triangles. The second one is needed only if the
        // first was missed and the fourth corner is a real one, neither zero nor a repeat of the
        // third.
        if (hit == 0 && c4 != 0 && c4 != g.corners(cb + 3)) {
          node(c4, p4);
          shadow_parloc_tri(p1, p3, p4, origin, u, hit, 0, distance, 0.0);
        }
        blocked = hit != 0;
      }
      if (blocked) continue;
      // Pairs beyond the reserved room are dropped without moving the counter, so a command cannot
      // write into the block of the next one.
      if (store && own >= capacity) continue;
      ++counter;
      ++own;
      // Stores the position in the receiver list, not the face number, so the temperatures and
      // heats of the receiver can be indexed directly.
      if (store) pairs(counter) = j;
    }
    list1(kEntry * (int64_t{i} - 1) + 7) = static_cast<int32_t>(counter);
  }
}

// Owner element of a face: the side that ip_face_2 gives.
void face_owner(int32_t face, int32_t& element, int32_t& family) {
  // Element and family are stored in pairs, so side 5 occupies words 9 and 10. For a face with two
  // sides this is the first one.
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const int64_t at = f2(face);
  element = f3(2 * at - 1);
  family = f3(2 * at);
}

// Uses the same volume weighting as the surface load. A face without a solid element, temperature
// storage or points returns 0.0, in the model's own temperature scale.
double face_mean_temperature(const ThermalView& v, const db_view<int32_t>& list, int32_t entry) {
  const int64_t r = kEntry * (int64_t{entry} - 1);
  const int32_t e = list(r + 2), f = list(r + 3), position = list(r + 4), local = list(r + 5);
  if (!is_solid_family(f)) return 0.0;
  int32_t ips[16], n = 0;
  element_face_ip_list(f, local, ips, n);
  const PointTemperatures T = v.temperatures(e, f, position);
  if (!T || n == 0) return 0.0;
  double sw = 0.0, st = 0.0;
  for (int k = 0; k < n; ++k) {
    const double w = element_ip_vfrac(ips[k], f);
    sw += w;
    st += w * T.at(ips[k]);
  }
  return sw > 0.0 ? st / sw : 0.0;
}

}  // namespace

// Three passes in fixed order: pass 1 counts the faces, pass 2 fills the lists, counts the pairs
// and reserves room, pass 3 stores the pairs. Storage has to be sized after the first two. The
// emitter and receiver counts are valid after passes 1 and 2 but come back as zero from pass 3,
// and pair_count is set in pass 2 alone.
void init_radiation(int32_t pass, int32_t& emitters, int32_t& receivers, int64_t& pair_count) {
  const init_mesh::Records rec(kRadiationKeyword);
  const int32_t commands = iglobal(2988);
  emitters = receivers = 0;
  if (commands < 1) return;
  auto idata = db_segment(ip_radiation_idata);
  auto rdata = db_segment(ip_radiation_rdata);
  const int64_t faces = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  if (pass == 1) {
    korvane::write_iinfo("[ THERMAL RADIATION ]", 0, 21, 0);
    korvane::write_blank();
  }
  int64_t counter = 0;
  std::vector<int> marks(static_cast<size_t>(std::max<int64_t>(faces, 1)), 0);
  for (int32_t k = 1; k <= commands; ++k) {
    const int64_t b = kRadInts * (int64_t{k} - 1), rb = kRadReals * (int64_t{k} - 1);
    if (pass == 3) {
      // The counter stands on the last used position, hence one before the start of this command's
      // block.
      counter = idata(b + 6) - 1;
      radiation_block(k, counter, true, rdata(rb + 5));
      idata(b + 7) = static_cast<int32_t>(counter);
      continue;
    }
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const int32_t line = titled != 0 ? 2 : 1;
    korvane::error_code(kRadiationKeyword, k, line, 0);
    const int32_t id = rec.i(k, 1), type = rec.i(k, 3), entity = rec.i(k, 4);
    int32_t most = rec.i(k, 2);
    if (most == 0) most = 1000000;
    double cutoff = rec.r(k, 2), interval = rec.r(k, 3);
    // A missing cut-off or interval becomes 1e20, which means no distance limit and no repeated
    // pair search in practice.
    if (cutoff == 0.0) cutoff = 1e20;
    if (interval == 0.0) interval = 1e20;
    idata(b + 1) = id;
    idata(b + 2) = emitters + 1;
    idata(b + 4) = receivers + 1;
    rdata(rb + 2) = rec.r(k, 1);
    rdata(rb + 3) = interval;
    // Word 4 is the time of the next pair search and word 3 the step by which radiation() advances
    // it.
    rdata(rb + 4) = interval;
    rdata(rb + 5) = cutoff;
    std::fill(marks.begin(), marks.end(), 0);
    int kind = type == 100 ? 7 : type, set = type == 100 ? -100 : entity;
    mark_faces_in_entity(marks.data(), kind, set, 0);
    if (set == -1) korvane::error1(kRadiationKeyword, k, line + 1, 2, 141, 1, entity, 0, 0);
    auto list1 = db_segment(ip_radiation_list1);
    auto list2 = db_segment(ip_radiation_list2);
    auto face_map = db_segment(ip_radiation_face);
    for (int64_t i = 1; i <= faces; ++i) {
      // Only faces that are exterior at this moment take part in the exchange.
      if (ext(i) == 0 || marks[static_cast<size_t>(i - 1)] == 0) continue;
      // Both counts advance together, which keeps the two lists identical entry by entry.
      // radiation_block and radiation() depend on that.
      ++emitters;
      ++receivers;
      if (pass != 2) continue;
      int32_t e = 0, f = 0;
      face_owner(static_cast<int32_t>(i), e, f);
      int32_t local = 0;
      if (is_solid_family(f)) {
        int32_t own[6] = {}, count = 0;
        element_face_list(e, f, own, count);
        for (int32_t q = 0; q < count; ++q)
          if (own[q] == i) local = q + 1;
      }
      for (auto* list : {&list1, &list2}) {
        const int64_t r = kEntry * (int64_t{emitters} - 1);
        for (int64_t w = 1; w <= kEntry; ++w) (*list)(r + w) = 0;
        (*list)(r + 1) = static_cast<int32_t>(i);
        (*list)(r + 2) = e;
        (*list)(r + 3) = f;
        (*list)(r + 4) = is_solid_family(f) ? element_temperature_position(e, f) : 0;
        (*list)(r + 5) = local;
      }
      // Leads from a face number back to its list entry; radiation() needs it to hand reflected
      // heat to the right emitter.
      face_map(i) = emitters;
    }
    idata(b + 3) = emitters;
    idata(b + 5) = receivers;
    if (pass != 2) continue;
    idata(b + 6) = static_cast<int32_t>(counter + 1);
    // Counting runs on a copy, because the real counter has to jump over the reserved room and not
    // just over the pairs found.
    int64_t probe = counter;
    radiation_block(k, probe, false, cutoff);
    const int64_t found = probe - counter;
    // Room for twice the pairs found now, and at least the face count and the user's limit, since
    // motion can bring more faces into view. With 600000 pairs and the default limit of 1000000
    // the room is 1200000.
    const int64_t capacity = std::max<int64_t>({2 * found, faces, int64_t{most}});
    counter = idata(b + 6) + capacity - 1;
    idata(b + 7) = static_cast<int32_t>(probe);
    // Capped so that the value fits a 32-bit integer.
    idata(b + 8) = static_cast<int32_t>(std::min<int64_t>(capacity, 2000000000));
    auto label30 = [](const char* name) { return label(name); };
    korvane::write_iinfo(label30("COMMAND ID"), id, 30, 1);
    const std::string shown = titled != 0 ? title : "";
    korvane::write_cinfo(label30("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    char name[21] = {};
    get_entity_type(type, name);
    const std::string entity_name(name, strnlen(name, 20));
    korvane::write_cinfo(label30("Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
    korvane::write_iinfo(label30("Entity ID"), type == 100 ? 0 : entity, 30, 1);
    korvane::write_iinfo(label30("Number of faces"), idata(b + 3) - idata(b + 2) + 1, 30, 1);
    korvane::write_iinfo(label30("Initial coupling pair count"), static_cast<int32_t>(found), 30, 1);
    korvane::write_iinfo(label30("Maximum coupling pair count"), idata(b + 8), 30, 1);
    korvane::write_rinfo(label30("Cut-off distance"), cutoff, 30);
    korvane::write_rinfo(label30("Coupling update interval"), interval, 30);
    korvane::write_blank();
  }
  // The counter now stands at the end of the last reserved block, so this is the storage needed
  // and not the number of pairs found.
  if (pass == 2) pair_count = counter;
}

// Exchanges radiant heat between the faces of each command and with the ambient. Per command it
// renews the pairs if due, samples the face temperatures, distributes emitted and reflected heat,
// and then changes the element temperatures. Sampling first means the result within a command does
// not depend on the order in which elements are heated.
void radiation() {
  const int32_t commands = iglobal(2988);
  if (commands < 1) return;
  auto idata = db_segment(ip_radiation_idata);
  auto rdata = db_segment(ip_radiation_rdata);
  const auto list1 = db_segment(ip_radiation_list1);
  const auto list2 = db_segment(ip_radiation_list2);
  const auto pairs = db_segment(ip_radiation_pair);
  const auto face_map = db_segment(ip_radiation_face);
  auto t1 = db_segment(ip_radiation_t1);
  auto t2 = db_segment(ip_radiation_t2);
  auto q1 = db_segment(ip_radiation_q1);
  auto q2 = db_segment(ip_radiation_q2);
  auto r1 = db_segment(ip_radiation_r1);
  const auto area = db_segment(ip_face_area);
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  // A unit factor that is zero or negative counts as 1, so the division below stays defined.
  auto factor = [](int32_t q) {
    const double v = rglobal(10083 + q);
    return v > 0.0 ? v : 1.0;
  };
  const double tf = factor(8);
  // The Stefan-Boltzmann constant, converted to the units of the model. Its unit W/(m2 K4) equals
  // kg/(s3 K4), which explains the first, third and fourth powers.
  const double sigma = 5.67e-8 * factor(1) / (tf * tf * tf * tf * factor(3) * factor(3) * factor(3));
  const int32_t scale = iglobal(w::temperature_scale);
  // Offset to absolute temperature, which the fourth powers require: 273.16 for Celsius, 459.69
  // for Fahrenheit and none otherwise. The digits are those numbers in single precision.
  const double E = scale == 1 ? 273.1600036621094 : scale == 2 ? 459.69000244140625 : 0.0;
  const double t = rglobal(w::time), dth = rglobal(w::heat_interval);
  const ThermalView v = thermal_view();
  // A face without a solid element or material has emissivity zero: it emits nothing and passes on
  // what reaches it as reflected heat.
  auto emissivity = [&v](const db_view<int32_t>& list, int32_t entry) {
    const int64_t r = kEntry * (int64_t{entry} - 1);
    const double* parm = is_solid_family(list(r + 3)) ? v.parm(list(r + 2), list(r + 3)) : nullptr;
    return parm ? parm[75] : 0.0;
  };
  for (int32_t k = 1; k <= commands; ++k) {
    const int64_t b = kRadInts * (int64_t{k} - 1), rb = kRadReals * (int64_t{k} - 1);
    if (t >= rdata(rb + 4)) {
      // Moves on by one interval from the planned time, not from the current one, so the searches
      // keep their rhythm when a step overshoots.
      rdata(rb + 4) += rdata(rb + 3);
      int64_t counter = idata(b + 6) - 1;
      radiation_block(k, counter, true, rdata(rb + 5));
      idata(b + 7) = static_cast<int32_t>(counter);
    }
    const int32_t e0 = idata(b + 2), e1 = idata(b + 3), r0 = idata(b + 4), r1e = idata(b + 5);
    // Both lists hold the same faces in the same order.
    for (int32_t i = e0; i <= e1; ++i) q1(i) = 0.0, t1(i) = face_mean_temperature(v, list1, i);
    // Receiver temperatures are copied from the emitter list where the positions overlap, which
    // saves evaluating the same faces twice.
    for (int32_t j = r0; j <= r1e; ++j)
      q2(j) = 0.0, t2(j) = j >= e0 && j <= e1 ? t1(j) : face_mean_temperature(v, list2, j);
    const double Ta = rdata(rb + 2) + E;
    for (int32_t i = e0; i <= e1; ++i) {
      const int64_t ri = kEntry * (int64_t{i} - 1);
      const int32_t fi = list1(ri + 1);
      const double Ti = t1(i) + E, Ai = area(fi);
      // Net heat given off against the ambient. With emissivity 0.8, area 0.01, 500 against 300
      // absolute and an interval of 0.1 in SI units it is about 2.47. It turns negative for a face
      // colder than the ambient, which then gains heat.
      const double Z = sigma * emissivity(list1, i) * Ai * (Ti * Ti * Ti * Ti - Ta * Ta * Ta * Ta) * dth;
      q1(i) = -Z;
      // Reflected heat waiting at this face is taken and cleared. Heat reflected to an entry
      // further down the list is passed on in the same step, while heat for an entry already
      // handled waits for the next one.
      const double R = r1(i);
      r1(i) = 0.0;
      const int32_t first = list1(ri + 6), last = list1(ri + 7);
      if (first > last) continue;
      auto view = [&](int32_t j, double& ci, double& cj, double& D, double& Aj) {
        const int32_t fj = list2(kEntry * (int64_t{j} - 1) + 1);
        double d[3], dd = 0.0;
        for (int c = 0; c < 3; ++c) {
          // The vector points from the receiver to the emitter, hence the opposite signs for the
          // two cosines below.
          d[c] = centre(3 * (int64_t{fi} - 1) + 1 + c) - centre(3 * (int64_t{fj} - 1) + 1 + c);
          dd += d[c] * d[c];
        }
        const double len = std::sqrt(dd);
        ci = cj = 0.0;
        for (int c = 0; c < 3 && len > 0.0; ++c) {
          ci -= normal(3 * (int64_t{fi} - 1) + 1 + c) * d[c] / len;
          cj += normal(3 * (int64_t{fj} - 1) + 1 + c) * d[c] / len;
        }
        // Faces can turn away from each other between two pair searches; a negative cosine then
        // counts as no view.
        ci = std::max(0.0, ci);
        cj = std::max(0.0, cj);
        Aj = area(fj);
        // The usual pi * r * r is not allowed to fall below either area, which keeps the exchange
        // bounded for close faces. At a distance of 0.01 it is 3.1e-4, so an area of 1e-3 takes
        // its place.
        D = std::max({3.141592653589793 * dd, Ai, Aj});
      };
      double S = 0.0;
      for (int32_t p = first; p <= last; ++p) {
        double ci, cj, D, Aj;
        view(pairs(p), ci, cj, D, Aj);
        S += ci * Aj * cj / D;
      }
      // The view factors are scaled down only if they add up to more than 1. A sum of 1.25 gives
      // 0.8, while a sum of 0.6 stays as it is and the remaining 40 percent leaves to the
      // surroundings.
      const double f = S > 0.0 ? std::min(1.0, 1.0 / S) : 0.0;
      const double P = Z + R;
      for (int32_t p = first; p <= last; ++p) {
        const int32_t j = pairs(p);
        double ci, cj, D, Aj;
        view(j, ci, cj, D, Aj);
        const double a = P * f * Aj * ci * cj / D;
        const double ej = emissivity(list2, j);
        // The receiver absorbs the share given by its emissivity and the rest is kept as reflected
        // heat. Of an arriving 2.0 at emissivity 0.8, it takes 1.6 and reflects 0.4.
        q2(j) += ej * a;
        const int32_t fj = list2(kEntry * (int64_t{j} - 1) + 1);
        const int32_t at = face_map(fj);
        if (at > 0) r1(at) += (1.0 - ej) * a;
      }
    }
    // Temperatures of the owning elements.
    for (int pass = 0; pass < 2; ++pass) {
      const auto& list = pass == 0 ? list1 : list2;
      const int32_t a = pass == 0 ? e0 : r0, z = pass == 0 ? e1 : r1e;
      for (int32_t i = a; i <= z; ++i) {
        const double heat = pass == 0 ? q1(i) : q2(i);
        if (heat == 0.0) continue;
        const int64_t r = kEntry * (int64_t{i} - 1);
        const int32_t e = list(r + 2), f = list(r + 3), position = list(r + 4);
        if (!is_solid_family(f) || position == 0) continue;
        const double* parm = v.parm(e, f);
        const PointTemperatures T = v.temperatures(e, f, position);
        if (parm == nullptr || !T) continue;
        const double c = material_heat_capacity(parm, pass == 0 ? t1(i) : t2(i));
        const double m = v.fam[f].mass[e - 1];
        if (c == 0.0 || m == 0.0) continue;
        // The heat of the face is spread evenly, so all points of the element rise by the same
        // amount.
        const double dT = heat / (m * c);
        rglobal(w::thermal_work) += heat;
        for (int32_t p = 1; p <= v.fam[f].points; ++p) T.at(p) += dT;
      }
    }
  }
}
