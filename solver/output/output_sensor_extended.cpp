/*
 * Runs a script module's update function for a range of point sensors and writes the values it
 * returns as rows of one text file per command. init_sensor_extended needs the sensor records
 * already in place: it parses the commands, sizes the store segments, writes the file headers and
 * stores the script's initial values. sensor_extended then runs on each pass, feeding every
 * sensor's last values back to the script. Both walk commands and sensor ids in the same order, so
 * a running slot number finds a sensor's state without a stored offset.
 */
#include "solver/output/output_sensor_extended.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "python/engine.h"
#include "solver/output/output_driver.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/info.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace korvane {

namespace {

// Stride of all four segments: words per command in iglob and rglob, words per sensor slot in
// idata and rdata.
constexpr int kWords = 100;
constexpr int kName = 160;
constexpr int kColumn = 40;
constexpr size_t kFileSlot = 80;
constexpr int kSensorInts = 20;
constexpr int kSensorReals = 100;
// Values per slot and inputs of the update function share 100 words.
constexpr int kRoom = 100;
// Counts in[0] to in[23] of sensor_extended. The curve values start at in[24], so a new fixed
// input has to change this count, that offset and the room check together.
constexpr int kFixedInputs = 24;

// One parsed command. first and last are user sensor ids, both included; a curve id of 0 means no
// curve, and an interval of 0 falls back to the series interval.
struct Command {
  int id = 0, first = 0, last = 0;
  int curves[5] = {};
  double interval = 0.0;
  std::string module;
  std::vector<std::string> columns;
};

// The commands as the keyword store holds them: eight integers and two
// reals (the interval and an end mark) each, the texts (module name, then
// the column names, then "*") one after the other.
std::vector<Command> commands() {
  const int n = ip_pointer_count(kw_output_sensor_extended);
  std::vector<Command> out;
  const auto ints = db_segment(ip_ikey.at(kw_output_sensor_extended));
  const auto reals = db_segment(ip_rkey.at(kw_output_sensor_extended));
  const auto text = db_segment(ip_ckey.at(kw_output_sensor_extended));
  const int64_t iw = std::max<int64_t>(ip_pointer(kw_output_sensor_extended, 2), 8);
  const int64_t rw = std::max<int64_t>(ip_pointer(kw_output_sensor_extended, 3), 1);
  int64_t c = 1;
  auto chars = [](int64_t from, int64_t count) { return keyword_store_text(kw_output_sensor_extended, from, count); };
  for (int m = 0; m < n; ++m) {
    Command cmd;
    // Words past the filled part read as 0, so a short record gives absent curves rather than a
    // read beyond the segment.
    auto word = [&](int k) { return iw * m + k <= ints.filled ? ints(iw * m + k) : 0; };
    cmd.id = word(1), cmd.first = word(2), cmd.last = word(3);
    for (int k = 0; k < 5; ++k) cmd.curves[k] = word(4 + k);
    cmd.interval = rw * m + 1 <= reals.filled ? reals(rw * m + 1) : 0.0;
    cmd.module = chars(c, kName);
    c += kName;
    // The number of columns varies, so c runs on through all commands instead of being computed
    // from m. With two columns a command takes 160 + 2 * 40 + 1 = 241 characters, and the next one
    // starts at 242.
    while (c <= text.filled && text(c) != '*') {
      cmd.columns.push_back(chars(c, kColumn));
      c += kColumn;
    }
    ++c;
    out.push_back(std::move(cmd));
  }
  return out;
}

// Turns a user id into the sensor's index from 1; 0 when no record has that id together with a 1
// in its word 20. For sensor 3 the words tested are 41 and 60.
int sensor_index(int id) {
  const auto idata = db_segment(ip_sensor_idata);
  const int n = iglobal(w::sensor_count);
  for (int i = 1; i <= n && int64_t{kSensorInts} * i <= idata.count; ++i)
    if (idata(int64_t{kSensorInts} * (i - 1) + 1) == id && idata(int64_t{kSensorInts} * (i - 1) + 20) == 1) return i;
  return 0;
}

// Path of command i's file, built from its 80-character slot; command 2 owns characters 81 to 160.
// Initialisation and the passes both call it, so they open the same file.
std::string stored_name(int i) {
  const auto t = db_segment(ip_senext_title);
  std::string s;
  for (size_t c = 0; c < kFileSlot; ++c) {
    const int64_t at = int64_t{kFileSlot} * (i - 1) + static_cast<int64_t>(c) + 1;
    s += at <= t.count ? t(at) : ' ';
  }
  return std::string(trim_right(file_names().output_folder.view())) + std::string(trim(s));
}

int32_t function_id(const std::string& name) {
  int32_t id = 0, error = 0;
  python_engine_get_id_(name.c_str(), id, error);
  return id;
}

}  // namespace

void init_sensor_extended() {
  const std::vector<Command> cmds = commands();
  const int n = static_cast<int>(cmds.size());
  if (n <= 0) return;
  auto iglob = db_segment(ip_senext_iglob);
  auto rglob = db_segment(ip_senext_rglob);
  auto title = db_segment(ip_senext_title);
  int slots = 0;
  // A reversed range counts as zero slots here, so it can't reduce the room of other commands
  // before the check below rejects it. Sensors 3 to 5 take three slots.
  for (const Command& c : cmds) slots += std::max(0, c.last - c.first + 1);
  if (iglob.count < int64_t{kWords} * n) db_resize(ip_senext_iglob, 0, int64_t{kWords} * n - iglob.count);
  if (rglob.count < int64_t{kWords} * n) db_resize(ip_senext_rglob, 0, int64_t{kWords} * n - rglob.count);
  if (title.count < int64_t{kFileSlot} * n) db_resize(ip_senext_title, 0, int64_t{kFileSlot} * n - title.count);
  const auto have_i = db_segment(ip_senext_idata).count, have_r = db_segment(ip_senext_rdata).count;
  if (have_i < int64_t{kWords} * slots) db_resize(ip_senext_idata, 0, int64_t{kWords} * slots - have_i);
  if (have_r < int64_t{kWords} * slots) db_resize(ip_senext_rdata, 0, int64_t{kWords} * slots - have_r);
  // Fetched again because the resizing above may have left the earlier views with old addresses
  // and counts.
  iglob = db_segment(ip_senext_iglob);
  rglob = db_segment(ip_senext_rglob);
  title = db_segment(ip_senext_title);
  auto idata = db_segment(ip_senext_idata);
  auto rdata = db_segment(ip_senext_rdata);
  const auto sensor_title = db_segment(ip_sensor_title);
  int slot = 0;
  for (int i = 1; i <= n; ++i) {
    const Command& c = cmds[static_cast<size_t>(i - 1)];
    int32_t* gw = iglob.data() + int64_t{kWords} * (i - 1);
    double* gr = rglob.data() + int64_t{kWords} * (i - 1);
    std::string module;
    int32_t nonblank = 0;
    set_title(c.module, module, nonblank, kName);
    module = std::string(trim(module));
    // Record lines: 1 the module, 2 the id, 3 the sensors and curves, 4 on
    // the column names.
    if (c.last < c.first) error1(kw_output_sensor_extended, i, 3, 2, 570, 1, c.last, 0, 0);
    int packed = 0;
    // Curves are packed without gaps: ids 7, 0, 9, 0, 0 fill gw[5] and gw[6] and give packed = 2.
    // The error still names the original field through k.
    for (int k = 0; k < 5; ++k) {
      if (c.curves[k] == 0) continue;
      const int internal = curve_u2i(c.curves[k], 0);
      if (internal == 0) error1(kw_output_sensor_extended, i, 3, 4 + k, 143, 1, c.curves[k], 0, 0);
      gw[5 + packed++] = internal;
    }
    const int columns = static_cast<int>(c.columns.size());
    // The input array of a pass has to hold the values, the fixed inputs and the curves: with five
    // curves 71 columns just fit, as 71 + 24 + 5 = 100.
    if (columns > 99 || columns + kFixedInputs + packed > kRoom)
      error1(kw_output_sensor_extended, i, 4, 1, 571, 1, columns, 0, 0);
    // The file: module name and command id, one name in the output folder.
    const std::string name = output_name_component(module) + "_" + std::to_string(c.id) + ".out";
    if (name.size() > kFileSlot) error1(kw_output_sensor_extended, i, 2, 1, 564, 1, c.id, 0, 0);
    for (size_t k = 0; k < kFileSlot; ++k)
      title(int64_t{kFileSlot} * (i - 1) + static_cast<int64_t>(k) + 1) = k < name.size() ? name[k] : ' ';
    const std::string path = stored_name(i);
    // Mode "w" empties a file left by an earlier run; the passes reopen it with "a" to add rows
    // below this header.
    std::FILE* f = korvane::create_result_file(path.c_str(), "w");
    if (!f) error1(kw_output_sensor_extended, i, 2, 1, 565, 1, c.id, 0, 0);
    std::fprintf(f, "%s\n", unit_system_line().c_str());
    for (int j = c.first; j <= c.last; ++j) {
      const int s = sensor_index(j);
      if (s == 0) {
        std::fclose(f);
        error1(kw_output_sensor_extended, i, 3, j == c.first ? 1 : 2, 570, 1, j, 0, 0);
      }
      std::string t = sensor_title.count >= 80LL * s ? std::string(sensor_title.data() + 80LL * (s - 1), 80) : "";
      t = title_adjust(t, j, 80).substr(0, 60);
      std::fprintf(f, "%s\n", fortran_write("(a2,a60,i10)", "#%", t, j).c_str());
    }
    std::fprintf(f, "#\n#. Time\n#$ Sensor ID\n");
    for (const std::string& col : c.columns) std::fprintf(f, "#! %s\n", std::string(trim_right(col)).c_str());
    std::fprintf(f, "#\n");
    std::fclose(f);
    // Initial values, the same for every sensor of the range.
    std::vector<double> initial(static_cast<size_t>(std::max(columns, 1)), 0.0);
    int32_t values = columns;
    const int32_t init = function_id(module + ".init");
    python_engine_run_(init, 0, nullptr, values, initial.data());
    // The script may change the count. Clamping keeps the copy into rdata within the buffer of
    // initial values.
    values = std::clamp(values, 0, columns);
    // Layout read back by sensor_extended: first id, last id, number of values, number of curves,
    // update function, then the internal curve numbers from gw[5].
    gw[0] = c.first, gw[1] = c.last, gw[2] = values, gw[3] = packed, gw[4] = function_id(module + ".update");
    gr[0] = c.interval != 0.0 ? c.interval : rglobal(w::series_interval);
    // The elapsed time starts at a full interval, which makes the first pass due.
    gr[1] = gr[0];
    for (int j = c.first; j <= c.last; ++j, ++slot) {
      idata(int64_t{kWords} * slot + 1) = sensor_index(j);
      for (int k = 0; k < values; ++k) rdata(int64_t{kWords} * slot + 1 + k) = initial[static_cast<size_t>(k)];
    }
  }
  iglobal(w::scripted_sensor_count) = n;
}

void sensor_extended() {
  const int n = iglobal(w::scripted_sensor_count);
  if (n <= 0) return;
  const auto iglob = db_segment(ip_senext_iglob);
  auto rglob = db_segment(ip_senext_rglob);
  const auto idata = db_segment(ip_senext_idata);
  auto rdata = db_segment(ip_senext_rdata);
  const auto sensor_i = db_segment(ip_sensor_idata);
  const auto sensor_r = db_segment(ip_sensor_rdata);
  if (iglob.count < int64_t{kWords} * n) return;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const bool at_end = t >= rglobal(w::end_time);
  int slot = 0;
  double input[kRoom], result[kRoom];
  for (int i = 1; i <= n; ++i) {
    const int32_t* gw = iglob.data() + int64_t{kWords} * (i - 1);
    double* gr = rglob.data() + int64_t{kWords} * (i - 1);
    // gr[1] is the time since the last due row, and the excess is carried over so that rows don't
    // drift. With interval 1.0 and dt 0.4 the first pass is due and leaves 0.4, the second reaches
    // 0.8, the third reaches 1.2, writes and leaves 0.2.
    const bool due = gr[0] <= gr[1] + dt;
    gr[1] = due ? gr[1] + dt - gr[0] : gr[1] + dt;
    std::FILE* f = nullptr;
    if (due || at_end) f = korvane::create_result_file(stored_name(i).c_str(), "a");
    double curve_values[5] = {};
    // Evaluated once per command, since its sensors all share the same time.
    for (int k = 0; k < gw[3]; ++k) load_curve(gw[5 + k], t, curve_values[k]);
    int values = gw[2];
    for (int j = gw[0]; j <= gw[1]; ++j, ++slot) {
      const int s = int64_t{kWords} * (slot + 1) <= idata.count ? idata(int64_t{kWords} * slot + 1) : 0;
      // Skips a slot without a usable sensor record; the loop header still advances slot, so the
      // following sensors keep their own state.
      if (s < 1 || int64_t{kSensorInts} * s > sensor_i.count || int64_t{kSensorReals} * s > sensor_r.count) continue;
      const int32_t* si = sensor_i.data() + int64_t{kSensorInts} * (s - 1);
      const double* sr = sensor_r.data() + int64_t{kSensorReals} * (s - 1);
      double* slot_values = rdata.data() + int64_t{kWords} * slot;
      std::copy(slot_values, slot_values + values, input);
      // The fixed inputs follow the returned values directly, so their place depends on the count:
      // with two values the time is input[2], the stress starts at input[8] and the curves at
      // input[26].
      double* in = input + values;
      in[0] = t, in[1] = dt, in[2] = sr[38], in[3] = sr[48];
      const int e = si[2], fam = si[3], q = si[4];
      in[4] = e != 0 && q != 0 ? damage_level(e, fam, q) : 0.0;
      in[5] = sr[8];
      std::fill(in + 6, in + 18, 0.0);
      // Without an element or an integration point the damage, stress and strain inputs stay zero,
      // and the script is still called.
      if (e != 0 && q != 0) {
        get_stress_tensor_global(e, fam, q, in + 6);
        get_strain_tensor_global(e, fam, q, in + 12);
      }
      std::copy(sr + 29, sr + 32, in + 18);
      std::copy(sr + 23, sr + 26, in + 21);
      std::copy(curve_values, curve_values + gw[3], in + 24);
      int32_t returned = values;
      // Called on every pass, whether or not a row is due, because the returned values are the
      // state for the next call.
      python_engine_run_(gw[4], values + kFixedInputs + gw[3], input, returned, result);
      returned = std::clamp(returned, 0, values);
      std::copy(result, result + returned, slot_values);
      values = returned;
      if (f) {
        std::string row = fortran_write("(e13.6,i10)", t, j);
        for (int k = 0; k < values; ++k) row += fmt_e(result[k], 13, 5);
        std::fprintf(f, "%s\n", row.c_str());
      }
    }
    if (f) std::fclose(f);
  }
}

}  // namespace korvane
