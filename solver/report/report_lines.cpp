/*
 * Formats the run's date line, the memory summary and the list of GPU features, and keeps a small
 * table of key and value texts about the run. The table is one shared character block;
 * customer_info_reset has to run before the version and date are stored, since it blanks the
 * values. The memory summary goes to the screen as well as through the info writers.
 */
#include "solver/report/report_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/run/version.h"
#include "gpu/include/gpu/gpu_entry.h"

std::array<char, 2 * kCustomerInfoPairs * kCustomerInfoSlot> customer_info;

namespace {

// k counts from 1 and is not checked. Keys come first, so the value of pair k lies in slot
// kCustomerInfoPairs + k.
char* slot(int k) { return customer_info.data() + static_cast<std::size_t>(k - 1) * kCustomerInfoSlot; }

void put_slot(int k, const std::string& text) {
  char* s = slot(k);
  std::memset(s, ' ', kCustomerInfoSlot);
  const std::size_t n = std::min(text.size(), kCustomerInfoSlot);
  std::memcpy(s, text.data(), n);
  // A text that fills the slot, or is cut to it, gets no terminator, so readers must stop at the
  // slot width as slot_text does.
  if (n < kCustomerInfoSlot) s[n] = '\0';
}

std::string slot_text(int k) {
  const char* s = slot(k);
  const void* nul = std::memchr(s, '\0', kCustomerInfoSlot);
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - s) : kCustomerInfoSlot;
  return std::string(s, n);
}

std::string label_width(const std::string& label, std::size_t width) {
  std::string s = label;
  s.resize(width, ' ');
  return s;
}

}  // namespace

void customer_info_reset() {
  put_slot(1, "Solver Version");
  put_slot(2, "Simulation Date");
  // An empty text puts a NUL first, so both values are blanked again below; slot_text then returns
  // a full slot of blanks, not an empty string.
  put_slot(3, "");
  put_slot(4, "");
  // A blank value holds no NUL.
  std::memset(slot(3), ' ', 2 * kCustomerInfoSlot);
}

std::string customer_info_key(int k) { return slot_text(k); }
std::string customer_info_value(int k) { return slot_text(kCustomerInfoPairs + k); }
void customer_info_set_value(int k, const std::string& value) { put_slot(kCustomerInfoPairs + k, value); }

void customer_info_set_version() {
  char field[25];
  get_engine_version(field, sizeof field);
  std::string v(field, sizeof field);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  customer_info_set_value(1, v);
}

// For 14:07:09 on 5 March 2024 the text is "3/5/2024 2:07:09 PM", 19 characters; 29 dashes in
// front, two bars and 30 dashes behind bring the line to 80.
std::string dated_line(const std::tm& t) {
  int year = t.tm_year + 1900;
  if (year < 2000) year += 2000;
  const int hour24 = t.tm_hour;
  const int hour = hour24 > 12 ? hour24 - 12 : hour24;
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d %s", t.tm_mon + 1, t.tm_mday, year, hour, t.tm_min,
                t.tm_sec, hour24 < 12 ? "AM" : "PM");
  std::string line(29, '-');
  line += "|";
  line += text;
  line += "|";
  if (line.size() < 80) line.append(80 - line.size(), '-');
  line.resize(80, '-');
  return line;
}

void write_date() {
  // With the report off, the date value is not stored in the table either.
  if (iglobal(w::run_report) == 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const std::string line = dated_line(t);
  report_only(line);
  // The opening bar sits at index 29, so a search from 30 finds the closing one.
  const std::size_t end = line.find('|', 30);
  customer_info_set_value(2, line.substr(30, end - 30));
}

void write_memory_report(int32_t gpu_memory) {
  const double used = 4.0 * static_cast<double>(db_array_size(7)) + 8.0 * static_cast<double>(db_array_size(8)) +
                      4.0 * static_cast<double>(db_array_size(9)) + 4.0 * static_cast<double>(db_array_size(10));
  const float m = static_cast<float>(used / 1048576.0);
  char buf[64];
  // The casts truncate: half a megabyte shows as 512 kB on the screen, while the info line further
  // down keeps to MB and shows 0.
  if (m < 1.0f)
    std::snprintf(buf, sizeof buf, "%17s%6d%3s", "Used CPU memory:", static_cast<int>(m * 1024.0f), " kB");
  else
    std::snprintf(buf, sizeof buf, "%17s%6d%3s", "Used CPU memory:", static_cast<int>(m), " MB");
  std::puts(buf);
  // The figure is printed as passed in, under the unit MB; zero or less drops the GPU line here
  // and below.
  if (gpu_memory > 0) {
    std::snprintf(buf, sizeof buf, "%17s%6d%3s", "Used GPU memory:", static_cast<int>(gpu_memory), " MB");
    std::puts(buf);
  }
  std::fflush(stdout);
  korvane::write_iinfo("[ MEMORY USAGE ]", 0, 16, 0);
  korvane::write_iinfo("", 0, 0, 0);
  std::snprintf(buf, sizeof buf, "%6d%3s", static_cast<int>(m), " MB");
  std::string v = buf;
  korvane::write_cinfo("  CPU: ", v, 7, static_cast<int32_t>(v.size()));
  if (gpu_memory > 0) {
    std::snprintf(buf, sizeof buf, "%6d%3s", static_cast<int>(gpu_memory), " MB");
    v = buf;
    korvane::write_cinfo("  GPU: ", v, 7, static_cast<int32_t>(v.size()));
  }
  std::puts("");
  std::fflush(stdout);
  korvane::write_blank();
}

void write_gpu_acceleration_report() {
  korvane::write_iinfo("[ GPU ACCELERATION ]", 0, 20, 0);
  korvane::write_blank();
  int64_t solids = 0;
  for (int k = 1; k <= 9; ++k) solids += iglobal(k);
  // Changes the global itself, not just the printed text: the stress update line below and later
  // readers of the switch see 0.
  if (solids == 0) iglobal(w::gpu_materials) = 0;
  int64_t particles = 0, surface_sph = 0;
  // A null integer array or a segment of fewer than four words leaves both counts at 0, so their
  // two lines read "off".
  if (db_arrays::ia) {
    auto pd = db_segment(ip_pdomain_idata);
    if (pd.size() >= 4) {
      particles = static_cast<int64_t>(pd(1)) + pd(2) + pd(3);
      surface_sph = pd(4);
    }
  }
  // Shows "on" for exactly 1, so a switch is capped by a count: 5 contacts and a switch of 1 give
  // 1, no contacts give 0.
  auto line = [](const char* label, int64_t v) {
    const std::string value = v == 1 ? "on" : "off";
    korvane::write_cinfo(label_width(label, 30), value, 30, static_cast<int32_t>(value.size()));
  };
  // On when the engine holds the nodal time-integration module, the way the
  // module set-up decides it (GPU switch, nodes, no SMS cluster).
  line("  Time integration", gpu_time_integration_ready() ? 1 : 0);
  line("  Element processing", std::min<int64_t>({iglobal(w::gpu_elements), 1, solids}));
  line("  Stress update", iglobal(w::gpu_materials));
  line("  Contact", std::min(iglobal(w::contact_count), iglobal(w::gpu_contact)));
  line("  Discrete particle", std::min<int64_t>(iglobal(w::gpu_particles), particles));
  line("  Surface SPH", std::min<int64_t>(iglobal(w::gpu_particles), surface_sph));
  line("  CFD", std::min(iglobal(w::gpu_gas_grid), iglobal(w::gas_grid)));
  korvane::write_blank();
}
