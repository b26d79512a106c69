// *SAED: node velocities of the first step from two node files (mode 1),
// node coordinates written to a node file at the end of the run (mode 2).
#include "solver/bc/bc_saed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kw = bc_saed_keyword;
constexpr int32_t kTime = 21;
constexpr int kNameWidth = 80;

// Mode 1: per node (internal order) the first file's values less the
// second's, read at the set-up.
std::vector<double> g_shift;
// The velocities of the nodes before the first phase of the step replaced them.
std::vector<double> g_before;

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// File name k (1 or 2) of the command: its text lines follow each other.
std::string file_name(int k) {
  const init_mesh::Records rec(kw);
  const std::string_view text = rec.text(1);
  const size_t at = static_cast<size_t>(k - 1) * kNameWidth;
  if (text.size() < at) return {};
  return trimmed(text.substr(at, kNameWidth));
}

// A relative name is looked for beside the deck that holds the command.
std::string resolve(const std::string& name) {
  std::error_code ec;
  if (name.empty() || name[0] == '/' || std::filesystem::exists(name, ec)) return name;
  const auto pos = db_segment(ip_ipos, kw);
  if (pos.filled < 1) return name;
  const int64_t file = pos(1);
  const auto files = db_segment(ip_file_list);
  if (file < 1 || 200 * file > files.filled) return name;
  std::string deck(files.data() + 200 * (file - 1), 200);
  deck.erase(deck.find_last_not_of(' ') + 1);
  const std::filesystem::path beside = std::filesystem::path(deck).parent_path() / name;
  return std::filesystem::exists(beside, ec) ? beside.string() : name;
}

// A number of a fixed column field; false for a blank field or other text.
bool field_number(const std::string& line, size_t first, size_t width, double& value) {
  if (line.size() <= first) return false;
  std::string f = trimmed(line.substr(first, width));
  if (f.empty()) return false;
  for (char& c : f)
    if (c == 'd' || c == 'D') c = 'e';
  errno = 0;
  char* end = nullptr;
  value = std::strtod(f.c_str(), &end);
  return end != nullptr && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Reads a node file into values (three per node, internal order); every
// node of the model once, nothing else.
void read_node_file(const std::string& name, std::vector<double>& values) {
  const std::string path = resolve(name);
  const int64_t n = iglobal(w::node_count);
  values.assign(static_cast<size_t>(3 * n), 0.0);
  std::ifstream in(path);
  if (!in) {
    korvane::error_list(16145, {"'" + path + "'"});
    return;
  }
  std::vector<char> seen(static_cast<size_t>(n), 0);
  std::string line;
  int64_t number = 0, count = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const std::string where = "'" + path + "' line " + std::to_string(number);
    double id = 0.0, v[3] = {0.0, 0.0, 0.0};
    bool ok = field_number(line, 0, 8, id) && id == std::floor(id) && std::fabs(id) < 2.0e9;
    for (int k = 0; k < 3 && ok; ++k) ok = field_number(line, 8 + 16 * static_cast<size_t>(k), 16, v[k]);
    if (!ok) {
      korvane::error_list(16146, {where, "'" + line + "'"});
      return;
    }
    const int32_t index = node_u2i(static_cast<int32_t>(id), 0);
    if (index < 1 || index > n || seen[static_cast<size_t>(index - 1)] != 0) {
      korvane::error_list(16147, {where, "node " + std::to_string(static_cast<int64_t>(id))});
      return;
    }
    seen[static_cast<size_t>(index - 1)] = 1;
    ++count;
    for (int k = 0; k < 3; ++k) values[static_cast<size_t>(3 * (index - 1) + k)] = v[k];
  }
  for (int64_t i = 0; i < n && count < n; ++i)
    if (seen[static_cast<size_t>(i)] == 0) {
      korvane::error_list(16148, {"'" + path + "'", "node " + std::to_string(node_i2u(static_cast<int32_t>(i + 1))),
                                  std::to_string(n - count) + " of " + std::to_string(n) + " nodes"});
      return;
    }
}

void read_shift() {
  std::vector<double> second;
  read_node_file(file_name(1), g_shift);
  read_node_file(file_name(2), second);
  for (size_t k = 0; k < g_shift.size(); ++k) g_shift[k] -= second[k];
}

// The file mode 2 writes: a plain name in the output folder, no input of the
// run and no file the run writes itself.
std::string written_path() {
  const std::string name = file_name(1);
  const std::string path = korvane::output_path(name);
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      korvane::written_file_name(name) || korvane::is_input_deck(path))
    korvane::error2(kw, 1, 2, 1, 16144, 1, name, 1, static_cast<int32_t>(name.size()));
  return path;
}

}  // namespace

int32_t bc_saed_mode() {
  if (ip_pointer_count(kw) < 1) return 0;
  return init_mesh::Records(kw).i(1, 1);
}

void init_bc_saed() {
  g_shift.clear();
  const init_mesh::Records rec(kw);
  if (rec.count == 0) return;
  if (rec.count >= 2) korvane::error0(kw, 2, 0, 0, 20, 1);
  const int32_t mode = rec.i(1, 1);
  if (mode != 1 && mode != 2) {
    korvane::error1(kw, 1, 1, 1, 16142, 1, mode, 0, 0);
    return;
  }
  if (file_name(1).empty()) korvane::error0(kw, 1, 2, 1, 16143, 1);
  if (mode == 1) {
    // The settling steps start at rest: x gains a c dt in each, stable while
    // the step stays within 1/sqrt(2) of the critical one.
    if (rglobal(w::dt_scale) > 0.7) {
      const std::string value = korvane::info_real_text(rglobal(w::dt_scale));
      if (ip_pointer_count(kTime) > 0)
        korvane::error2(kTime, 1, 1, 2, 16150, 1, value, 1, static_cast<int32_t>(value.size()));
      else
        korvane::error2(kw, 1, 1, 1, 16150, 1, value, 1, static_cast<int32_t>(value.size()));
    }
    if (file_name(2).empty()) korvane::error0(kw, 1, 3, 1, 16143, 1);
    if (!file_name(1).empty() && !file_name(2).empty()) read_shift();
  } else {
    const std::string second = file_name(2);
    // A second file name is read by no step of mode 2: it has no effect.
    if (!second.empty()) {
      korvane::error_detail("field 1 = " + second);
      korvane::warning0(kw, 1, 3, 1, 16140);
    }
    written_path();
  }
}

void bc_saed(int32_t phase) {
  if (bc_saed_mode() != 1) return;
  const int64_t n = iglobal(w::node_count);
  const bool start = rglobal(w::time) == rglobal(w::start_time);
  // A run continued from a dump of its start reads the files again.
  if (start && static_cast<int64_t>(g_shift.size()) < 3 * n) read_shift();
  if (static_cast<int64_t>(g_before.size()) < 3 * n) g_before.resize(static_cast<size_t>(3 * n), 0.0);
  double* v = seg::need(ip_node_velo, 3 * n);
  const double dt = rglobal(w::dt);
  const int64_t shifted = start ? std::min<int64_t>(n, static_cast<int64_t>(g_shift.size()) / 3) : 0;
  auto target = [&](int64_t i, int d) {
    return i < shifted && dt > 0.0 ? g_shift[static_cast<size_t>(3 * i + d)] / dt : 0.0;
  };
  if (phase == 1) {
    // The velocities replaced here count when the step's accelerations are
    // known, after the second phase.
    for (int64_t i = 0; i < 3 * n; ++i) g_before[static_cast<size_t>(i)] = v[i];
    for (int64_t i = 0; i < n; ++i)
      for (int d = 0; d < 3; ++d) v[3 * i + d] = target(i, d);
    return;
  }
  // A velocity replaced by another in a free direction does the work the
  // replacement adds to the kinetic energy of the whole step, which the
  // energy balance pairs as 1/2 m v(n-1/2).(v(n-1/2) + dt(n-1/2) a(n)): the
  // work m (set - before) (set + before + dt(n-1/2) a) / 2, external work.
  // With the velocity update's c a in its place (c the mean of the steps
  // before and after) the balance would take a step that changes across
  // the reset as a loss of m (set - before) (c - dt(n-1/2)) a / 2: half the
  // step's relative growth times the work of the forces over the jump (in
  // the first settling step of a stretched body, that share of its elastic
  // energy). At the start the step before is nought.
  const double* a = seg::need(ip_node_acc, 3 * n);
  const double* m = seg::optional(ip_node_mass, n);
  const int32_t* bc = seg::optional(ip_node_bc, n);
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  const double lead = rglobal(w::dt_old);
  double work = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t code = bc != nullptr && bc[i] >= 0 && bc[i] <= 7 ? bc[i] : 0;
    const bool moves = rigid == nullptr || rigid[i] == 0;
    double push = 0.0;
    for (int d = 0; d < 3; ++d) {
      double& u = v[3 * i + d];
      const double set = target(i, d);
      // A direction the prescribed motion has set since the first phase
      // would have had that velocity either way.
      const double before = u == set ? g_before[static_cast<size_t>(3 * i + d)] : u;
      u = set;
      if (active_symm_plane[code][d] != 0) continue;
      const double da = moves ? lead * a[3 * i + d] : 0.0;
      push += (set - before) * (set + before + da);
    }
    if (m != nullptr) work += 0.5 * m[i] * push;
  }
  rglobal(w::external_work) += work;
}

void bc_saed_write() {
  if (bc_saed_mode() != 2) return;
  const std::string path = written_path();
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * n);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    korvane::error_list(16149, {"'" + path + "'"});
    return;
  }
  bool ok = true;
  for (int64_t i = 0; i < n && ok; ++i) {
    const std::string line = korvane::fmt_i(node_i2u(static_cast<int32_t>(i + 1)), 8) + korvane::fmt_e(x[3 * i], 16, 6) +
                             korvane::fmt_e(x[3 * i + 1], 16, 6) + korvane::fmt_e(x[3 * i + 2], 16, 6) + "\n";
    ok = std::fputs(line.c_str(), f) >= 0;
  }
  if (std::fclose(f) != 0 || !ok) korvane::error_list(16149, {"'" + path + "'"});
}
