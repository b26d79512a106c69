// Run control of the pre-processing: seed, switches, unit system, velocity
// caps, *TIME and *OUTPUT with their report sections.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "input_parser/keyword_catalogue.h"
#include "solver/report/ascii_output.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/report/m_attention.h"
#include "solver/report/messages.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/deck/m_parser.h"
#include "solver/expr/parser.h"
#include "solver/fragment/fragment.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/screen.h"

namespace preprocess {

namespace {

void fatal(int32_t kw, int32_t instance, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kw, instance, line, field, message, 1);
}

void section(std::string_view title) {
  korvane::write_iinfo(title, 0, static_cast<int32_t>(title.size()), 0);
  korvane::write_blank();
}

// A report label: two leading blanks, blank padded to 30 characters.
std::string label(std::string_view text) {
  std::string out(text);
  out.resize(30, ' ');
  return out;
}

void label_only(std::string_view text) { korvane::write_iinfo(label(text), 0, 30, 0); }

// First stored record of a command that may occur once: error `message`
// against the second instance.
void single(int32_t kw, int32_t message) {
  if (records(kw) >= 2) fatal(kw, 2, 0, 0, message);
}

// Values of *TIME and *OUTPUT as given (before defaults and checks).
struct TimeInput {
  int32_t count = 0;
  double end = 0.0, scale = 0.0, dt_min = 0.0, dt_max = 0.0, mass_scaling = 0.0, start = 0.0;
  int32_t f_end = 0, f_min = 0, f_max = 0;
};

struct OutputInput {
  int32_t count = 0;
  double global = 0.0, ascii = 0.0, dump = 0.0;
  int32_t f_global = 0, f_ascii = 0, f_dump = 0;
  int32_t fragments = 0;
  int32_t mode_a = 0, mode_b = 0, entity_type = 0, entity_id = 0, rotation = 0;
};

// The first six reals, function references and integers of the first
// instance of a command: on the deck reader route from the reader's
// instance (its count is the reader's), else from the keyword store.
struct Fields {
  int32_t count = 0;
  bool reader = false;
  double real[6] = {};
  int32_t fcn[6] = {};
  int32_t integer[6] = {};
};

template <class T>
T value_at(std::span<const T> values, size_t k) {
  return k < values.size() ? values[k] : T{};
}

Fields fetch(int32_t reader_id, int32_t keyword) {
  Fields f;
  f.reader = iglobal(w::deck_reader) == 1;
  if (f.reader) {
    f.count = m_parser::num_cmds(reader_id);
    int32_t status = 1;
    if (f.count >= 1) m_parser::parser_get_command(reader_id, 1, status);
    if (status != 0) return f;
    const auto& c = m_parser::cmd_data;
    for (size_t k = 0; k < 6; ++k) {
      f.real[k] = value_at(c.real_values, k);
      f.fcn[k] = value_at(c.fcn_refs, k);
      f.integer[k] = value_at(c.int_values, k);
    }
    return f;
  }
  f.count = records(keyword);
  for (int k = 0; k < 6; ++k) {
    f.real[k] = record_real(keyword, k + 1);
    f.fcn[k] = record_fcn(keyword, k + 1);
    f.integer[k] = record_int(keyword, k + 1);
  }
  return f;
}

TimeInput read_time() {
  const Fields f = fetch(input_parser::TIME + 1, kw::time);
  TimeInput t;
  t.count = f.count;
  t.end = f.real[0];
  t.scale = f.real[1];
  t.dt_min = f.real[2];
  t.dt_max = f.real[3];
  t.mass_scaling = f.real[4];
  t.start = f.real[5];
  t.f_end = f.fcn[0];
  t.f_min = f.fcn[2];
  t.f_max = f.fcn[3];
  return t;
}

OutputInput read_output() {
  const Fields f = fetch(input_parser::OUTPUT + 1, kw::output);
  OutputInput o;
  o.count = f.count;
  o.global = f.real[0];
  o.ascii = f.real[1];
  o.dump = f.real[2];
  o.f_global = f.fcn[0];
  o.f_ascii = f.fcn[1];
  o.f_dump = f.fcn[2];
  // The fragment selector: the reader's first integer, or the fourth real
  // of the stored record; the second line follows it.
  const int32_t* line2 = f.reader ? f.integer + 1 : f.integer;
  o.fragments = f.reader ? f.integer[0] : static_cast<int32_t>(std::lround(f.real[3]));
  o.mode_a = line2[0];
  o.mode_b = line2[1];
  o.entity_type = line2[2];
  o.entity_id = line2[3];
  o.rotation = line2[4];
  return o;
}

// Defaults and checks of *TIME; every error is fatal and names the command.
void check_time(TimeInput& t) {
  if (t.count >= 2) fatal(kw::time, 2, 0, 0, 20);
  if (t.count < 1) {
    t.scale = 0.9;
    t.dt_max = 1e10;
    return;
  }
  // A run that ends at or before time zero takes no step: nothing is checked
  // and nothing is computed, so it is refused here.
  if (t.f_end == 0 && !(t.end > 0.0)) fatal(kw::time, 1, 1, 1, 830);
  if (t.dt_min < 0.0 && t.f_min == 0) fatal(kw::time, 1, 1, 3, 175);
  if (t.scale == 0.0) t.scale = 0.9;
  if (t.scale > 1.0) {
    m_attention::attention_create_log(26);
    m_attention::attention_add_string("note", "Suspicious time step scale factor");
    m_attention::attention_add_double("dt_sf", t.scale);
    m_attention::attention_push_log();
    // Steps beyond the stable one: said where the user looks, not only in
    // the attention log.
    char value[32];
    std::snprintf(value, sizeof value, "%g", t.scale);
    screen_and_report(std::string(" Attention: time step scale factor ") + value +
                      " is above 1: steps beyond the stable step make the solution unstable");
  }
  if (t.scale < 0.0) fatal(kw::time, 1, 1, 2, 125);
  if (t.f_max != 0) {
    t.dt_max = 1e10;
  } else {
    if (t.dt_max == 0.0) t.dt_max = 1e10;
    if (t.dt_max < 0.0) fatal(kw::time, 1, 1, 4, 126);
  }
  if (t.mass_scaling == 0.0) t.mass_scaling = 1e20;
}

// Defaults and checks of *OUTPUT over the run from start to end.
void check_output(OutputInput& o, double start, double end) {
  if (o.count >= 2) fatal(kw::output, 2, 0, 0, 20);
  if (o.count < 1) {
    o.global = end / 100.0;
    o.ascii = end / 1000.0;
    o.dump = 1e20;
    o.rotation = 9;
    return;
  }
  if (o.global < 0.0 && o.f_global == 0) fatal(kw::output, 1, 1, 1, 131);
  if (o.ascii < 0.0 && o.f_ascii == 0) fatal(kw::output, 1, 1, 2, 131);
  if (o.dump < 0.0 && o.f_dump == 0) fatal(kw::output, 1, 1, 3, 131);
  if (o.global == 0.0) o.global = (end - start) / 100.0;
  if (o.ascii == 0.0) o.ascii = (end - start) / 1000.0;
  // Fragment lists: 1 finite elements, 2 smoothed particles, 3 both;
  // other values select nothing.
  if (o.fragments < 0 || o.fragments > 3) korvane::error1(kw::output, 1, 1, 4, 806, 1, o.fragments, 0, 0);
  if (o.mode_a < 0 || o.mode_a > 2) fatal(kw::output, 1, 2, 1, 171);
  if (o.mode_b < 0 || o.mode_b > 2) fatal(kw::output, 1, 2, 2, 171);
  if (o.rotation == 0) o.rotation = 9;
  if (o.rotation > 99) o.rotation = 99;
}

}  // namespace

void run_control_start(int32_t gpu_device) {
  RunControl& rc = run_control();
  // 1. Seed from %seed unless the generator was seeded already.
  if (iglobal(w::random_seeded) == 0) {
    double v = 0.0;
    int pos = 1;
    char text[21] = "%seed               ";
    get_variable_value(text, pos, 1, 20, v, 0, 20);
    int seed = static_cast<int>(std::lround(v));
    set_random_generator_seed(seed);
  }
  // 2. A deck without a stored command (transforms do not count).
  int64_t stored = 0;
  for (int k = 1; k <= ip_pointer_keywords; ++k) {
    if (k == kw::transform || k == kw::transform_end) continue;
    if (k == keyword::kRepeatStore || k == keyword::kBinaryBuffer || k == keyword::kMergedStore) continue;
    stored += ip_pointer_count(k);
  }
  if (stored == 0) {
    std::printf("\n");
    screen_and_report("Error: There are no input commands");
    korvane::stop_code(1);
  }
  // 3-4. Switches read from single commands.
  iglobal(w::vaa_count) = records(kw::vaa);
  if (iglobal(w::model_check) != 0) iglobal(w::vaa_count) = 0;
  if (records(kw::cfd_domain) == 1) rc.gas_grid = 1;
  iglobal(w::gas_grid) = rc.gas_grid;
  if (records(kw::beta) == 1) iglobal(w::model_version) = record_int(kw::beta, 1);
  if (records(kw::debug) == 1) {
    rc.debug = record_int(kw::debug, 1);
    iglobal(w::archive_option) = rc.debug;
  }
  // 5. GPU choices; the gas grid and radial deformation keep time
  // integration on the CPU.
  set_gpu_flags(1, gpu_device);
  if (rc.gas_grid == 1 || records(kw::radial_deformation) > 0) iglobal(w::gpu_time_integration) = 0;
  set_gpu_memory_cap();
}

void run_control_settings() {
  RunControl& rc = run_control();
  // 7. Unit system.
  const int32_t systems = records(kw::unit_system);
  if (systems == 0) {
    iglobal(w::unit_system) = 0;
    iglobal(w::temperature_scale) = 0;
    for (int32_t k : {kw::fragment_cleanup, kw::output_sensor_path, kw::powder_burn_shape_function})
      if (records(k) > 0) {
        // Keyword id 48 names another command in the message table.
        if (k == kw::fragment_cleanup) korvane::name_fragment_cleanup(1, 0);
        fatal(k, 1, 0, 0, 73);
      }
  } else if (systems == 1) {
    iglobal(w::unit_system) = record_int(kw::unit_system, 1);
    std::string label;
    int32_t nonblank = 0;
    korvane::set_title(record_text(kw::unit_system, 1, 15), label, nonblank, 15);
    std::string& units = korvane::unit_string();
    if (units.size() < 60) units.resize(60, ' ');
    units.replace(45, 15, label);
    keyword::unit_system_scale_factors();
    const char c = units[45];
    iglobal(w::temperature_scale) = c == 'C' ? 1 : c == 'F' ? 2 : 0;
  } else {
    fatal(kw::unit_system, 2, 0, 0, 64);
  }
  // 8. Material directions.
  if (records(kw::initial_material_direction) > 0) rc.material_direction = 1;
  // 9. Random generator; duplicated materials and parts.
  initialize_random_number_generator(0);
  remove_duplicated_command(kw::mat);
  remove_duplicated_command(kw::part);
  // 10. Particle contact and velocity caps.
  iglobal(w::largest_node_id) = 0;
  if (records(kw::particle_contact) == 1)
    for (int k = 0; k < 8; ++k) rc.particle_contact[k] = record_real(kw::particle_contact, k + 1);
  single(kw::velocity_cap, 201);
  if (records(kw::velocity_cap) == 1) {
    rglobal(w::velocity_cap_node) = record_real(kw::velocity_cap, 1);
    rglobal(w::velocity_cap_sph) = record_real(kw::velocity_cap, 2);
    rglobal(w::velocity_cap_gas) = record_real(kw::velocity_cap, 3);
    rc.gas_grid_velocity_cap = record_real(kw::velocity_cap, 4);
    if (rglobal(w::velocity_cap_sph) == 0.0) rglobal(w::velocity_cap_sph) = 1e20;
    if (rglobal(w::velocity_cap_gas) == 0.0) rglobal(w::velocity_cap_gas) = 1e20;
  } else {
    rglobal(w::velocity_cap_node) = 0.0;
    rglobal(w::velocity_cap_sph) = 1e20;
    rglobal(w::velocity_cap_gas) = 1e20;
    rc.gas_grid_velocity_cap = 0.0;
  }
  // 11. Early end time.
  if (const TimeInput t = read_time(); t.count == 1) rglobal(w::end_time) = t.end;
  // 12. Switches.
  rc.added_mass = records(kw::add_mass);
  if (records(kw::speed) == 1)
    for (int k = 0; k < 8; ++k) rc.speed[k] = record_int(kw::speed, k + 1);
  if (records(kw::rigid_body_update) > 0) rc.rigid_body_update = record_int(kw::rigid_body_update, 1);
  iglobal(w::rigid_update_level) = rc.rigid_body_update;
  if (records(kw::contact) > 0) db_expand("ip_csup_idat", 0, 100 * records(kw::contact), "i");
  rc.polygon_mode = 900;
  // 13. Run report.
  section("[ ANALYSIS TYPE ]");
  label_only(iglobal(w::vaa_count) > 0 ? "  Vulnerable area assessment  " : "  Transient explicit          ");
  korvane::write_blank();
  if (records(kw::velocity_cap) == 1) {
    section("[ VELOCITY CAP ]");
    korvane::write_rinfo(label("  Nodes"), rglobal(w::velocity_cap_node), 30);
    korvane::write_rinfo(label("  DP soil / Surface SPH"), rglobal(w::velocity_cap_sph), 30);
    korvane::write_rinfo(label("  DP gas"), rglobal(w::velocity_cap_gas), 30);
    korvane::write_rinfo(label("  CFD"), rc.gas_grid_velocity_cap, 30);
    korvane::write_blank();
  }
  // 14. *SMP: the last command counts.
  const int32_t smp = records(kw::smp);
  rc.smp = 1;
  if (smp >= 1) rc.smp = std::max(1, record_int(kw::smp, 1, smp));
  if (smp >= 2) {
    m_attention::attention_create_log(24);
    m_attention::attention_add_string("note", "Multiple SMP commands defined, using the last one.");
    m_attention::attention_add_int("flag", smp);
    m_attention::attention_push_log();
  }
  // 15. Rebar contact.
  single(kw::contact_rebar, 201);
  iglobal(w::rebar_contact) = 0;
  if (records(kw::contact_rebar) == 1) {
    const int32_t v = record_int(kw::contact_rebar, 1);
    if (v >= 2 || v < 0) fatal(kw::contact_rebar, 1, 1, 1, 202);
    iglobal(w::rebar_contact) = v;
  }
}

namespace {

// A deck without *TIME runs to the default end time: said on the console, in
// the run report, the attention log and the message file.
void no_time_warning() {
  char end[32];
  std::snprintf(end, sizeof end, "%g", rglobal(w::end_time));
  const std::string text = std::string(korvane::trim(korvane::message_text(384))) + " (" + end + ")";
  screen_and_report(" Warning: " + text);
  m_attention::attention_create_log(std::nullopt);
  m_attention::attention_add_string("note", text);
  m_attention::attention_push_log();
  korvane::warning0(kw::time, 0, 0, 0, 384);
}

}  // namespace

void time_settings() {
  TimeInput t = read_time();
  check_time(t);
  rglobal(w::time) = 0.0;
  rglobal(w::start_time) = 0.0;
  rglobal(w::dt_scale) = t.scale;
  rglobal(w::dt_min) = t.dt_min;
  rglobal(w::dt_max) = t.dt_max;
  iglobal(w::termination_curve) = 0;
  iglobal(w::dt_min_curve) = 0;
  iglobal(w::dt_max_curve) = 0;
  if (t.count == 1) {
    rglobal(w::end_time) = t.end;
    rglobal(w::mass_scale_max) = t.mass_scaling;
    rglobal(w::start_time) = t.start;
    rglobal(w::time) = t.start;
  } else {
    rglobal(w::mass_scale_max) = 1e20;
  }
  section("[ TIME ]");
  if (t.f_end != 0) korvane::write_iinfo(label("  Termination function"), t.f_end, 30, 1);
  else korvane::write_rinfo(label("  Termination time"), rglobal(w::end_time), 30);
  korvane::write_rinfo(label("  Time step scale factor"), rglobal(w::dt_scale), 30);
  if (t.f_min != 0) korvane::write_iinfo(label("  Minimum time step function"), t.f_min, 30, 1);
  else korvane::write_rinfo(label("  Minimum allowed time step"), rglobal(w::dt_min), 30);
  if (t.f_max != 0) korvane::write_iinfo(label("  Maximum time step function"), t.f_max, 30, 1);
  else korvane::write_rinfo(label("  Maximum allowed time step"), rglobal(w::dt_max), 30);
  korvane::write_rinfo(label("  Maximum mass scaling factor"), rglobal(w::mass_scale_max), 30);
  korvane::write_rinfo(label("  Start time"), rglobal(w::start_time), 30);
  korvane::write_blank();
  if (t.count == 0) no_time_warning();
  const int32_t user[3] = {t.f_end, t.f_min, t.f_max};
  const int32_t field[3] = {1, 3, 4};
  int32_t* words[3] = {&iglobal(w::termination_curve), &iglobal(w::dt_min_curve), &iglobal(w::dt_max_curve)};
  for (int k = 0; k < 3; ++k) {
    if (user[k] == 0) continue;
    const int32_t id = curve_u2i(user[k], 0);
    if (id == 0) fatal(kw::time, 1, 1, field[k], 10);
    *words[k] = id;
  }
  if (iglobal(w::termination_curve) != 0) rglobal(w::end_time) = 1e20;
}

// Restart switches of *OUTPUT_STATE (fields 3 to 6): a switch that is not 0
// leaves that output out of the restart deck.
void output_state_switches() {
  int32_t* words[4] = {&iglobal(w::restart_no_velocity), &iglobal(w::restart_no_element_state),
                       &iglobal(w::restart_no_contact), &iglobal(w::restart_no_merge)};
  for (int k = 0; k < 4; ++k) *words[k] = records(kw::output_state) >= 1 ? record_int(kw::output_state, 3 + k) : 0;
}

void output_settings() {
  RunControl& rc = run_control();
  OutputInput o = read_output();
  check_output(o, rglobal(w::start_time), rglobal(w::end_time));
  rglobal(w::frame_interval) = o.global;
  rglobal(w::series_interval) = o.ascii;
  iglobal(w::dumps_off) = 0;
  // No dump falls within a run shorter than its interval, unless a springback
  // stage carries the run past its end time.
  if (o.count == 1 && o.dump > rglobal(w::end_time) && records(kw::springback) == 0) iglobal(w::dumps_off) = 1;
  rglobal(w::dump_interval) = o.dump == 0.0 ? 1e20 : o.dump;
  iglobal(w::dumps_kept) = o.rotation;
  iglobal(w::restart_entity_type) = o.entity_type;
  iglobal(w::restart_entity_id) = o.entity_id;
  iglobal(w::fragment_output) = o.fragments == 1 ? 1 : o.fragments == 2 ? 2 : o.fragments == 3 ? 3 : 0;
  rc.output_mode_a = o.mode_a;
  rc.output_mode_b = o.mode_b;
  if (records(kw::compute_eigenmode) > 0) rglobal(w::frame_interval) = 1e20;
  if (records(kw::output_state) == 1) {
    iglobal(w::restart_entity_type) = record_int(kw::output_state, 1);
    iglobal(w::restart_entity_id) = record_int(kw::output_state, 2);
  }
  output_state_switches();
  if (iglobal(w::model_check) != 0 && iglobal(w::model_check_bit2) == 0) {
    rc.output_mode_a = 1;
    rc.output_mode_b = 2;
  }
  section("[ OUTPUT ]");
  if (o.f_global != 0) korvane::write_iinfo(label("  Global output function ID"), o.f_global, 30, 1);
  else korvane::write_rinfo(label("  Global output interval"), rglobal(w::frame_interval), 30);
  if (o.f_ascii != 0) korvane::write_iinfo(label("  ASCII output function ID"), o.f_ascii, 30, 1);
  else korvane::write_rinfo(label("  ASCII output interval"), rglobal(w::series_interval), 30);
  if (o.f_dump != 0) korvane::write_iinfo(label("  Dump output function ID"), o.f_dump, 30, 1);
  else korvane::write_rinfo(label("  Dump file output interval"), rglobal(w::dump_interval), 30);
  const char* fragments = o.fragments == 1 ? "FE" : o.fragments == 2 ? "SPH" : o.fragments == 3 ? "FE+SPH" : "no";
  korvane::write_cinfo(label("  Fragment list output"), fragments, 30, static_cast<int32_t>(std::string_view(fragments).size()));
  const int32_t type = iglobal(w::restart_entity_type);
  if (type == 0 || type == 7) korvane::write_iinfo(label("  Part set in restart file"), iglobal(w::restart_entity_id), 30, 1);
  else if (type == 6) korvane::write_iinfo(label("  Part ID in restart file"), iglobal(w::restart_entity_id), 30, 1);
  else if (type == 100) korvane::write_iinfo(label("  All parts in restart file"), 0, 30, 1);
  korvane::write_blank();
  iglobal(w::frame_interval_curve) = o.f_global != 0 ? curve_u2i(o.f_global, 0) : 0;
  iglobal(w::series_interval_curve) = o.f_ascii != 0 ? curve_u2i(o.f_ascii, 0) : 0;
  iglobal(w::dump_interval_curve) = o.f_dump != 0 ? curve_u2i(o.f_dump, 0) : 0;
}

namespace {

// Internal id of a function the continuation deck names: error 10 naming its
// field when the dumped run has no such function.
int32_t continued_curve(int32_t kw, int32_t line, int32_t field, int32_t user) {
  const int32_t id = curve_u2i(user, 0);
  if (id == 0) fatal(kw, 1, line, field, 10);
  return id;
}

// User id of the function with internal id `internal` (0 when none).
int32_t curve_user_id(int32_t internal) {
  if (internal == 0) return 0;
  const auto map = db_segment(ip_lc_u2i);
  const int64_t largest = std::min<int64_t>(iglobal(w::largest_curve_id), map.size());
  for (int64_t u = 1; u <= largest; ++u)
    if (map(u) == internal) return static_cast<int32_t>(u);
  return 0;
}

// A setting given by a function (its user id echoed) or by a value.
void echo_function_or_value(std::string_view function_label, std::string_view value_label, int32_t curve,
                            double value) {
  if (const int32_t f = curve_user_id(curve); f != 0)
    korvane::write_iinfo(label(function_label), f, 30, 1);
  else
    korvane::write_rinfo(label(value_label), value, 30);
}

std::string shown(double v) { return std::string(korvane::trim(korvane::fmt_g(v, 14, 6))); }

// A value outside what a continued run can take: its message with the values
// on a line of its own, at the field of the command's first line.
[[noreturn]] void continued_fatal(int32_t kw, int32_t field, int32_t message, const std::string& detail) {
  korvane::error_detail(detail);
  fatal(kw, 1, 1, field, message);
  korvane::stop_code(1);
}

constexpr int32_t kEndBeforeDump = 16470;
constexpr int32_t kStartTimeChanged = 16471;

// *TIME of a continuation deck: the end time (or termination function) it
// gives; each other field it gives replaces the dumped run's value, and a
// field left 0 keeps it (the scale factor, the mass-scaling step with its
// function, the largest step with its function, the largest mass scaling
// factor). The run goes on from the time of the dump: a start time other
// than the dumped run's, or an end time not beyond the dump (unless a
// springback stage carries the run on), stops the run; an end time at the
// dump's time leaves the run nothing to do.
void continued_time() {
  TimeInput t = read_time();
  if (t.count < 1) return;
  const bool scale_given = t.scale != 0.0;
  const bool min_given = t.dt_min != 0.0 || t.f_min != 0;
  const bool max_given = t.dt_max != 0.0 || t.f_max != 0;
  const bool mass_given = t.mass_scaling != 0.0;
  check_time(t);
  if (t.start != 0.0 && t.start != rglobal(w::start_time))
    continued_fatal(kw::time, 6, kStartTimeChanged,
                    "start time = " + shown(t.start) + ", start time of the dumped run = " + shown(rglobal(w::start_time)));
  if (t.f_end != 0) {
    iglobal(w::termination_curve) = continued_curve(kw::time, 1, 1, t.f_end);
    rglobal(w::end_time) = 1e20;
  } else {
    // A springback stage carries the run on past its end time.
    if (t.end < rglobal(w::time) && records(kw::springback) == 0)
      continued_fatal(kw::time, 1, kEndBeforeDump,
                      "end time = " + shown(t.end) + ", time of the dump = " + shown(rglobal(w::time)));
    iglobal(w::termination_curve) = 0;
    rglobal(w::end_time) = t.end;
  }
  if (scale_given) rglobal(w::dt_scale) = t.scale;
  if (min_given) {
    rglobal(w::dt_min) = t.dt_min;
    iglobal(w::dt_min_curve) = t.f_min != 0 ? continued_curve(kw::time, 1, 3, t.f_min) : 0;
  }
  if (max_given) {
    rglobal(w::dt_max) = t.dt_max;
    iglobal(w::dt_max_curve) = t.f_max != 0 ? continued_curve(kw::time, 1, 4, t.f_max) : 0;
  }
  if (mass_given) rglobal(w::mass_scale_max) = t.mass_scaling;
  // The settings the continued run goes on with.
  section("[ TIME ]");
  echo_function_or_value("  Termination function", "  Termination time",
                         iglobal(w::termination_curve), rglobal(w::end_time));
  korvane::write_rinfo(label("  Time step scale factor"), rglobal(w::dt_scale), 30);
  echo_function_or_value("  Minimum time step function", "  Minimum allowed time step",
                         iglobal(w::dt_min_curve), rglobal(w::dt_min));
  echo_function_or_value("  Maximum time step function", "  Maximum allowed time step",
                         iglobal(w::dt_max_curve), rglobal(w::dt_max));
  korvane::write_rinfo(label("  Maximum mass scaling factor"), rglobal(w::mass_scale_max), 30);
  korvane::write_rinfo(label("  Start time"), rglobal(w::start_time), 30);
  korvane::write_rinfo(label("  Continued from time"), rglobal(w::time), 30);
  korvane::write_blank();
}

// *OUTPUT of a continuation deck, checked as in a fresh run: each interval
// (or its function), the fragment lists, the restart part selection and the
// number of dumps kept that it gives replace the dumped run's; a field left 0
// keeps it.
void continued_output() {
  OutputInput o = read_output();
  if (o.count < 1) return;
  const bool global_given = o.global != 0.0 || o.f_global != 0;
  const bool ascii_given = o.ascii != 0.0 || o.f_ascii != 0;
  const bool dump_given = o.dump != 0.0 || o.f_dump != 0;
  const bool rotation_given = o.rotation != 0;
  const bool entity_given = o.entity_id != 0 || o.entity_type == 100;
  check_output(o, rglobal(w::start_time), rglobal(w::end_time));
  if (global_given) {
    rglobal(w::frame_interval) = o.global;
    iglobal(w::frame_interval_curve) = o.f_global != 0 ? curve_u2i(o.f_global, 0) : 0;
  }
  if (ascii_given) {
    rglobal(w::series_interval) = o.ascii;
    iglobal(w::series_interval_curve) = o.f_ascii != 0 ? curve_u2i(o.f_ascii, 0) : 0;
  }
  if (dump_given) {
    rglobal(w::dump_interval) = o.dump == 0.0 ? 1e20 : o.dump;
    iglobal(w::dump_interval_curve) = o.f_dump != 0 ? curve_u2i(o.f_dump, 0) : 0;
    // As in a fresh run: no dump falls within the rest of a run shorter than
    // its interval, unless a springback stage carries the run on.
    iglobal(w::dumps_off) = o.dump > rglobal(w::end_time) && records(kw::springback) == 0 ? 1 : 0;
  }
  if (o.fragments != 0) iglobal(w::fragment_output) = o.fragments;
  if (entity_given) {
    iglobal(w::restart_entity_type) = o.entity_type;
    iglobal(w::restart_entity_id) = o.entity_id;
  }
  if (rotation_given) iglobal(w::dumps_kept) = o.rotation;
  section("[ OUTPUT ]");
  echo_function_or_value("  Global output function ID", "  Global output interval",
                         iglobal(w::frame_interval_curve), rglobal(w::frame_interval));
  echo_function_or_value("  ASCII output function ID", "  ASCII output interval",
                         iglobal(w::series_interval_curve), rglobal(w::series_interval));
  echo_function_or_value("  Dump output function ID", "  Dump file output interval",
                         iglobal(w::dump_interval_curve), rglobal(w::dump_interval));
  const int32_t bits = iglobal(w::fragment_output);
  const char* fragments = bits == 1 ? "FE" : bits == 2 ? "SPH" : bits == 3 ? "FE+SPH" : "no";
  korvane::write_cinfo(label("  Fragment list output"), fragments, 30, static_cast<int32_t>(std::string_view(fragments).size()));
  korvane::write_blank();
}

}  // namespace

void continued_time_and_output() {
  continued_time();
  continued_output();
  // *OUTPUT_STATE replaces the restart part selection and switches; without
  // it the dumped run's stay.
  if (records(kw::output_state) == 1) {
    iglobal(w::restart_entity_type) = record_int(kw::output_state, 1);
    iglobal(w::restart_entity_id) = record_int(kw::output_state, 2);
  }
  if (records(kw::output_state) >= 1) output_state_switches();
}

}  // namespace preprocess
