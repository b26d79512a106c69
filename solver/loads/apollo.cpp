// File coupling with an outside blast program (*COUPLING_APOLLO). At each
// exchange time the coupled surface, cut into triangles, goes with its
// corner velocities into <stem>.fsi (written as <stem>.tmp and renamed), and
// the program's answer <stem>.pre brings one pressure per triangle, which
// loads the surface every step until the next exchange. The files live in
// the output folder only; the stem is a plain file name, checked at set-up,
// and nothing read from the answer is trusted before it is checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/loads/loads.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

using namespace korvane::echo_fields;

constexpr int32_t kw_apollo = 188;
constexpr int apollo_unit = 153;
constexpr int apollo_slot = 79;

// Messages.
constexpr int32_t msg_stem = 983;      // the stem is not a plain file name
constexpr int32_t msg_timeout = 984;   // no answer within the timeout
constexpr int32_t msg_count = 985;     // triangle count of the answer differs
constexpr int32_t msg_value = 986;     // a value of the answer is not usable
constexpr int32_t msg_file = 987;      // an exchange file cannot be written, renamed or removed
constexpr int32_t msg_negative = 988;  // timeout or step sizes below 0

int32_t& iw(int32_t w) { return db_segment(ip_apollo_idata)(w); }
double& rw(int32_t w) { return db_segment(ip_apollo_rdata)(w); }

// The trimmed stem kept at set-up.
std::string stem() {
  const auto c = db_segment(ip_apollo_file);
  std::string s(c.data(), static_cast<size_t>(std::min<int64_t>(c.count, 80)));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string exchange_path(const char* extension) { return korvane::output_path(stem() + extension); }

// A stem names a file of the output folder: letters, digits, '.', '_' and
// '-', not beginning with '.' (no folder, no hidden or parent name).
bool plain_name(const std::string& s) {
  if (s.empty() || s.size() > 80 || s[0] == '.' || s[0] == '-') return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// Reports name the command as the deck wrote it, at line `line` of its
// record (1 the stem line), or at its keyword line when no line is named.
void name_command(int32_t line) {
  const keyword::CommandOrigin* o = keyword::command_origin(kw_apollo, 1);
  if (o == nullptr) return;
  int32_t file = o->file, at = o->line;
  const auto pos = db_segment(ip_ipos, kw_apollo);
  if (line >= 1 && 3 <= pos.filled) {
    file = pos(1);
    at = record_source_line(kw_apollo, file, pos(2), line);
  }
  korvane::error_source(o->name, keyword::deck_file_name(file), at);
}
[[noreturn]] void fail(int32_t line, int32_t field, int32_t message) {
  name_command(line);
  korvane::error0(kw_apollo, 1, line, field, message, 1);
  korvane::stop_code(1);
}
[[noreturn]] void fail_exchange(int32_t message, const std::string& detail) {
  screen_and_report(" " + detail);
  fail(0, 0, message);
}

// A file that must not be there (left by an earlier run): removed, unless
// it is not a plain file or is one of the run's inputs.
void remove_stale(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) || korvane::is_input_deck(path) || ::unlink(path.c_str()) != 0)
    fail_exchange(msg_file, "Exchange file in the way: " + path);
}

// Little-endian stream writer and reader of 32-bit values.
struct Out {
  std::vector<unsigned char> bytes;
  void f32(double v) {
    const float f = static_cast<float>(v);
    unsigned char b[4];
    std::memcpy(b, &f, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  void i32(int32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
};
float f32_at(const std::vector<unsigned char>& b, size_t at) {
  float f = 0.0f;
  std::memcpy(&f, b.data() + at, 4);
  return f;
}
int32_t i32_at(const std::vector<unsigned char>& b, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Reads the answer when it is complete: false while it is absent or
// shorter than a header and count; a file whose count is read but whose
// pressures are not all there yet is incomplete too (the program may still
// be writing it in place).
enum class Answer { absent, incomplete, ready };
Answer read_answer(const std::string& path, std::vector<unsigned char>& bytes, int32_t ntri) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Answer::absent;
  if (!S_ISREG(st.st_mode)) fail_exchange(msg_file, "Answer is not a plain file: " + path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return Answer::absent;
  bytes.clear();
  unsigned char buf[65536];
  const size_t limit = 20 + 4 * static_cast<size_t>(std::max(ntri, 0)) + 1;
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof(buf));
    if (got <= 0) break;
    bytes.insert(bytes.end(), buf, buf + got);
    if (bytes.size() > limit) break;  // longer than any answer to this exchange
  }
  ::close(fd);
  if (bytes.size() < 20) return Answer::incomplete;
  const int32_t count = i32_at(bytes, 16);
  if (count != ntri) {
    screen_and_report("Error: Mismatch in triangle count KORVANE/APOLLO");
    fail_exchange(msg_count, "Triangles sent " + std::to_string(ntri) + ", answered " + std::to_string(count));
  }
  const size_t want = 20 + 4 * static_cast<size_t>(ntri);
  if (bytes.size() < want) return Answer::incomplete;
  if (bytes.size() > want) fail_exchange(msg_count, "Answer longer than its triangle count: " + path);
  return Answer::ready;
}

// Corner nodes of a face in the order the exchange uses: stored order for
// an exterior flag of 1, reversed otherwise; count 3 or 4.
int corners(int32_t f, int32_t ext, int32_t* c) {
  const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
  const int kind = fc[4];
  const int n = kind % 2 == 1 || fc[3] == fc[2] || fc[3] == 0 ? 3 : 4;
  for (int k = 0; k < n; ++k) c[k] = ext == 1 ? fc[k] : fc[n - 1 - k];
  return n;
}

bool series_due() {
  return iglobal(w::run_report) == 1 &&
         (rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time));
}

// One exchange at time t: surface out, pressures in.
void exchange(double t) {
  const int64_t nfaces = iglobal(w::face_count), nodes = iglobal(w::node_count);
  const int32_t* marked = seg::need(ip_apollo_faces, nfaces);
  const int32_t* ext = seg::need(ip_face_ext, nfaces);
  const double* area = seg::need(ip_face_area, nfaces);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* v = seg::need(ip_node_velo, 3 * nodes);
  double* pressure = seg::need(ip_apollo_pressure, nfaces);
  int32_t* t2f = seg::need(ip_apollo_t2f, 2 * nfaces);

  // Triangles of the marked exterior faces, in face order.
  Out body;
  int32_t ntri = 0;
  float v2max = 0.0f;
  std::vector<double> tri_area;
  for (int64_t fi = 0; fi < nfaces; ++fi) {
    if (marked[fi] == 0 || ext[fi] == 0) continue;
    int32_t c[4];
    const int n = corners(static_cast<int32_t>(fi + 1), ext[fi], c);
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int k = 0; k < (n == 4 ? 2 : 1); ++k) {
      const double* p[3];
      const double* u[3];
      for (int j = 0; j < 3; ++j) {
        p[j] = x + 3 * (int64_t{c[tris[k][j]]} - 1);
        u[j] = v + 3 * (int64_t{c[tris[k][j]]} - 1);
        const float s = static_cast<float>(u[j][0] * u[j][0] + u[j][1] * u[j][1] + u[j][2] * u[j][2]);
        v2max = std::max(v2max, s);
      }
      const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double m[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      for (int d = 0; d < 3; ++d) body.f32(ml > 0.0 ? m[d] / ml : 0.0);
      for (int j = 0; j < 3; ++j)
        for (int d = 0; d < 3; ++d) body.f32(p[j][d]);
      for (int j = 0; j < 3; ++j)
        for (int d = 0; d < 3; ++d) body.f32(u[j][d]);
      body.i32(0);
      t2f[ntri] = static_cast<int32_t>(fi + 1);
      tri_area.push_back(0.5 * ml);
      ++ntri;
    }
  }
  const double vmax = static_cast<double>(std::sqrt(v2max));
  double dt = rglobal(w::dt);
  if (t == rglobal(w::start_time)) dt = std::max(static_cast<double>(static_cast<float>(rw(6))), dt);
  Out file;
  file.f32(t);
  file.f32(dt);
  file.f32(vmax);
  file.f32(0.0);
  file.i32(iw(1));
  file.i32(ntri);
  file.bytes.insert(file.bytes.end(), body.bytes.begin(), body.bytes.end());

  // Hand-over: a new .tmp (none may be there), renamed to .fsi.
  const std::string tmp = exchange_path(".tmp"), fsi = exchange_path(".fsi"), pre = exchange_path(".pre");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) fail_exchange(msg_file, "Cannot create " + tmp + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t w = ::write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (w <= 0) {
      ::close(fd);
      fail_exchange(msg_file, "Cannot write " + tmp);
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) fail_exchange(msg_file, "Cannot write " + tmp);
  if (std::rename(tmp.c_str(), fsi.c_str()) != 0) {
    screen_and_report("Error: Unable to rename APOLLO exchange file");
    screen_and_report("       Source:      " + tmp);
    screen_and_report("       Destination: " + fsi);
    fail_exchange(msg_file, "Rename failed: " + std::string(std::strerror(errno)));
  }

  // Wait for the answer, checking every 10 ms, up to the timeout (seconds).
  const double timeout = rw(4);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<unsigned char> bytes;
  int64_t waited = 0;
  for (;;) {
    if (read_answer(pre, bytes, ntri) == Answer::ready) break;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Named at the timeout of the command's data line.
    if (seconds >= timeout) {
      screen_and_report(" No complete answer " + pre + " after " + std::to_string(timeout) + " s");
      fail(2, 6, msg_timeout);
    }
    if (static_cast<int64_t>(seconds) > waited) {
      waited = static_cast<int64_t>(seconds);
      screen_and_report("Waiting for APOLLO at time " + korvane::info_real_text(t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::unlink(pre.c_str()) != 0) fail_exchange(msg_file, "Cannot remove " + pre);
  const double tA = f32_at(bytes, 0), dtA = f32_at(bytes, 4), Lc = f32_at(bytes, 8);
  const int32_t nA = i32_at(bytes, 12);
  if (!std::isfinite(tA) || !std::isfinite(dtA) || !std::isfinite(Lc) || dtA < 0.0 || Lc < 0.0 || nA < 0)
    fail_exchange(msg_value, "Answer header: time, step, length, subcycles");
  std::fill(pressure, pressure + nfaces, 0.0);
  for (int32_t k = 0; k < ntri; ++k) {
    const double p = f32_at(bytes, 20 + 4 * static_cast<size_t>(k));
    if (!std::isfinite(p)) fail_exchange(msg_value, "Pressure of triangle " + std::to_string(k + 1));
    pressure[t2f[k] - 1] += p * tri_area[static_cast<size_t>(k)];
  }
  for (int64_t fi = 0; fi < nfaces; ++fi)
    if (area[fi] > 0.0) pressure[fi] /= area[fi];

  // Next exchange.
  const double dtx = std::min(Lc / std::max(vmax, 1e-10), static_cast<double>(static_cast<float>(nA) * static_cast<float>(dtA)));
  rw(3) = std::max(t + std::min(rglobal(w::dt), dtx), static_cast<double>(static_cast<float>(tA) + static_cast<float>(dtA)));
}

}  // namespace

void init_apollo() {
  const init_mesh::Records rec(kw_apollo);
  if (rec.count != 1) return;
  const int64_t nfaces = iglobal(w::face_count);
  std::string name(rec.text(1, 80));
  name.erase(name.find_last_not_of(' ') + 1);
  name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size() : name.find_first_not_of(' '));
  if (!plain_name(name)) fail(1, 1, msg_stem);
  const int32_t type = rec.i(1, 1);
  int32_t entity = rec.i(1, 2);
  const int32_t subcycles = rec.i(1, 3);
  const double start = rec.r(1, 1), end = rec.r(1, 2) == 0.0 ? 1e20 : rec.r(1, 2), timeout = rec.r(1, 3);
  const double dt_apollo = rec.r(1, 4), dt_solver = rec.r(1, 5);
  if (!(timeout >= 0.0)) fail(2, 6, msg_negative);
  if (!(dt_apollo >= 0.0)) fail(2, 7, msg_negative);
  if (!(dt_solver >= 0.0)) fail(2, 8, msg_negative);
  std::vector<int32_t> faces;
  const int32_t message = load_faces_of_entity(type, entity, kw_apollo, faces);
  if (message == 11) fail(2, 1, 11);
  if (message != 0) fail(2, 2, message);

  auto marks = db_segment(ip_apollo_faces);
  for (int32_t f : faces)
    if (f >= 1 && f <= nfaces) marks(f) = 1;
  auto file = db_segment(ip_apollo_file);
  std::string padded = name;
  padded.resize(static_cast<size_t>(file.count), ' ');
  std::copy(padded.begin(), padded.end(), file.data());
  rw(1) = start;
  rw(2) = end;
  rw(3) = start;
  rw(4) = timeout;
  rw(5) = dt_apollo;
  rw(6) = dt_solver;
  iw(1) = std::max(1, subcycles);

  // Exchange files of an earlier run in the output folder.
  for (const char* e : {".tmp", ".fsi", ".pre"}) remove_stale(exchange_path(e));

  korvane::ascii_open(apollo_unit, korvane::file_name_path(apollo_slot), korvane::AsciiStatus::unknown);
  korvane::write_unit_system_out(apollo_unit);
  korvane::write_iinfo("[ APOLLO COUPLING ]", 0, 19, 0);
  korvane::write_blank();
  echo_c("  File name", name);
  echo_c("  Entity type", entity_name(type == 100 ? 7 : type));
  echo_i("  Entity ID", type == 100 ? 0 : rec.i(1, 2));
  echo_i("  Max number of subcycle", subcycles);
  echo_r("  Coupling start time", start);
  echo_r("  Coupling end time", end);
  echo_r("  Timeout", timeout);
  echo_r("  Initial APOLLO step size", dt_apollo);
  echo_r("  Initial KORVANE step size", dt_solver);
  korvane::write_blank();
}

void apollo_exchange() {
  if (iglobal(w::apollo_records) != 1) return;
  const int64_t nfaces = iglobal(w::face_count), nodes = iglobal(w::node_count);
  const double t = rglobal(w::time);
  if (rw(1) <= t && t <= rw(2) && t >= rw(3)) exchange(t);

  // Every step: the received pressures on the surface.
  const int32_t* marked = seg::need(ip_apollo_faces, nfaces);
  const int32_t* face1 = seg::need(ip_face_1, 6 * nfaces);
  const int32_t* ext = seg::need(ip_face_ext, nfaces);
  const double* area = seg::need(ip_face_area, nfaces);
  const double* norm = seg::need(ip_face_norm, 3 * nfaces);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* pressure = seg::need(ip_apollo_pressure, nfaces);
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  float* fval = seg::optional(ip_face_val, 10 * nfaces);
  float* pcol = fval != nullptr ? fval + 9 * nfaces : nullptr;
  double pmax = 0.0, psum = 0.0, asum = 0.0, force[3] = {0.0, 0.0, 0.0};
  for (int64_t fi = 0; fi < nfaces; ++fi) {
    if (pcol != nullptr) pcol[fi] += static_cast<float>(pressure[fi]);
    if (marked[fi] == 0 || ext[fi] == 0) continue;
    const double P = pressure[fi], A = area[fi];
    pmax = std::max(pmax, P);
    psum += P * A;
    asum += A;
    for (int d = 0; d < 3; ++d) force[d] += P * A * norm[3 * fi + d];
    if (P == 0.0) continue;
    const loads::FaceRule& rule = loads::face_rule(face1[6 * fi + 4]);
    double wsum = 0.0;
    for (int q = 0; q < rule.points; ++q) wsum += rule.weight[q];
    int32_t fn[16];
    get_face_nodes(static_cast<int32_t>(fi + 1), fn);
    for (int q = 0; q < rule.points; ++q) {
      double a1[3] = {0.0, 0.0, 0.0}, a2[3] = {0.0, 0.0, 0.0};
      for (int j = 0; j < rule.nodes; ++j) {
        const double* xj = x + 3 * (int64_t{fn[j]} - 1);
        for (int d = 0; d < 3; ++d) {
          a1[d] += rule.d1[q][j] * xj[d];
          a2[d] += rule.d2[q][j] * xj[d];
        }
      }
      const double m[3] = {a1[1] * a2[2] - a1[2] * a2[1], a1[2] * a2[0] - a1[0] * a2[2], a1[0] * a2[1] - a1[1] * a2[0]};
      const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      if (!(ml > 0.0)) continue;
      const double s = -P * A * rule.weight[q] / wsum / ml;
      for (int j = 0; j < rule.nodes; ++j) {
        double* e = ef + 3 * (int64_t{fn[j]} - 1);
        for (int d = 0; d < 3; ++d) e[d] += s * rule.n[q][j] * m[d];
      }
    }
  }
  if (series_due())
    korvane::ascii_write(apollo_unit, "(e13.6,6e13.5)", t, force[0], force[1], force[2], psum / std::max(asum, 1e-10),
                         pmax, asum);
}
