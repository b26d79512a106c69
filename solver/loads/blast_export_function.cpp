// Blast-load export (*EXPORT_PRESSURE). During the run the particle
// contacts decrease word 2 of an export face's record by the normal momentum
// of every impact (so it grows with the impulse pressing on the face); every
// sampling interval the mean pressure of the interval is compared with the
// face's highest, which keeps its time. After the run each face's values are
// smoothed over the faces around it that face the same way, the faces are
// sorted into an n x n grid of impulse per area against time of peak, and
// every occupied cell becomes one face group loaded by one pulse of its mean
// peak pressure that delivers its mean impulse per area. The deck is written
// either in keyword form (*LOAD_PRESSURE, *CURVE, *SET_FACE) or in the
// fixed-column form of group and function blocks.
#include "solver/loads/blast_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/loads/loads.h"
#include "solver/particles/particle_domain.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

using namespace korvane::echo_fields;

constexpr int32_t kw_export = 128;
constexpr int32_t kWords = 10;             // reals per face
constexpr int32_t kLargestGrid = 46340;    // n * n cell numbers fit 32 bits
constexpr const char* kFileName = "blast_export.inc";

// Messages.
constexpr int32_t msg_no_particles = 13200;
constexpr int32_t msg_grid = 13201;
constexpr int32_t msg_negative = 13202;
constexpr int32_t msg_fixed_overflow = 13203;
constexpr int32_t msg_no_faces = 112;
constexpr int32_t msg_empty = 13205;
constexpr int32_t msg_cannot_write = 1171;
constexpr int32_t msg_over_input = 1172;

[[noreturn]] void fail(int32_t field, int32_t message) {
  korvane::error0(kw_export, 1, 1, field, message, 1);
  korvane::stop_code(1);
}

[[noreturn]] void fail_path(int32_t message, const std::string& path) {
  korvane::error2(kw_export, 1, 1, 1, message, 1, path, 1, static_cast<int32_t>(path.size()));
  korvane::stop_code(1);
}

std::string export_path() { return korvane::output_path(kFileName); }

// The deck would replace an input of the run, or a folder holds its name.
void check_target() {
  const std::string path = export_path();
  if (korvane::is_input_deck(path)) fail_path(msg_over_input, path);
  std::FILE* probe = std::fopen(path.c_str(), "r");
  if (probe != nullptr) {
    // fopen succeeds on a folder on some systems: reading tells.
    std::fgetc(probe);
    const bool folder = std::ferror(probe) != 0;
    std::fclose(probe);
    if (folder) fail_path(msg_cannot_write, path);
  }
}

struct Faces {
  int32_t n = 0;
  const int32_t *face_1 = nullptr, *face_2 = nullptr, *face_3 = nullptr, *neigh = nullptr, *ext = nullptr;
  const double *area = nullptr, *center = nullptr, *norm = nullptr;
};

Faces faces() {
  Faces F;
  F.n = iglobal(w::face_count);
  F.face_1 = db_segment(ip_face_1).ptr;
  F.face_2 = db_segment(ip_face_2).ptr;
  F.face_3 = db_segment(ip_face_3).ptr;
  F.neigh = db_segment(ip_face_neigh).ptr;
  F.ext = db_segment(ip_face_ext).ptr;
  F.area = db_segment(ip_face_area).ptr;
  F.center = db_segment(ip_face_center).ptr;
  F.norm = db_segment(ip_face_norm).ptr;
  return F;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One face group: its faces in face order and its pulse.
struct Group {
  int32_t cell = 0;
  std::vector<int32_t> faces;
  double area = 0.0, impulse = 0.0, time = 0.0, pressure = 0.0;
  double t[5] = {}, p[5] = {};
  double sign = 1.0;
};

std::string pad80(std::string s) {
  if (s.size() < 80) s.resize(80, ' ');
  return s;
}

constexpr const char* kRuler = "#---5---10----5---20----5---30----5---40----5---50----5---60----5---70----5---80";

std::string group_name(int32_t g) {
  std::string name = "blast_load" + std::to_string(g);
  name.resize(15, ' ');
  return name;
}

// Owner element (user id) of a face.
int32_t owner_element(const Faces& F, int32_t f) {
  const int32_t q = F.face_2[f - 1];
  const int32_t e = F.face_3[2 * (int64_t{q} - 1)], fam = F.face_3[2 * (int64_t{q} - 1) + 1];
  return element_i2u(e, fam);
}

void write_keyword_deck(std::FILE* out, const Faces& F, const std::vector<Group>& groups) {
  using korvane::fmt_i;
  auto line = [&](const std::string& s) { std::fprintf(out, "%s\n", s.c_str()); };
  for (size_t k = 0; k < groups.size(); ++k) {
    const Group& G = groups[k];
    const int32_t g = static_cast<int32_t>(k + 1);
    line("*LOAD_PRESSURE");
    line("FS," + fmt_i(g, 4) + "," + fmt_i(g, 4) + (G.sign < 0.0 ? ", -1.0" : ""));
    line("*CURVE");
    line(fmt_i(g, 10));
    // Nine significant digits: with three, the end of a short pulse late in
    // the run moves by several per cent of its length, and so does the
    // impulse it delivers.
    for (int j = 0; j < 5; ++j)
      line(korvane::deck_write("(e16.9,a1,e16.9)", j == 0 ? 0.0 : G.t[j], ",", j == 0 ? 0.0 : G.p[j]));
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    line("*SET_FACE");
    line(fmt_i(static_cast<int64_t>(k + 1), 10));
    for (int32_t f : groups[k].faces) {
      const int32_t* c = F.face_1 + 6 * (int64_t{f} - 1);
      std::string s;
      for (int j = 0; j < 4; ++j) {
        const int32_t node = j == 3 && c[3] == 0 ? c[2] : c[j];
        s += fmt_i(node_i2u(node), 10);
      }
      line(s);
    }
  }
  line("*END");
}

void write_fixed_deck(std::FILE* out, const Faces& F, const std::vector<Group>& groups, int32_t format) {
  using korvane::fmt_f;
  using korvane::fmt_i;
  auto line = [&](const std::string& s) { std::fprintf(out, "%s\n", s.c_str()); };
  if (format == 0) line(kRuler);
  for (size_t k = 0; k < groups.size(); ++k) {
    const Group& G = groups[k];
    const int32_t g = static_cast<int32_t>(k + 1);
    const std::string name = group_name(g);
    line(pad80("GROUP / '" + name + "'"));
    for (size_t a = 0; a < G.faces.size(); a += 6) {
      std::string s = "        ELE        ";
      for (size_t b = a; b < std::min(a + 6, G.faces.size()); ++b) s += fmt_i(owner_element(F, G.faces[b]), 9);
      line(pad80(s));
    }
    line(pad80("        END"));
    line(pad80("PREFA / " + fmt_i(g, 8) + fmt_i(0, 8) + fmt_f(G.sign, 8, 1)));
    line(pad80("NAME" + name));
    line(pad80("        GRP  '" + name + "'"));
    line(pad80("        END"));
    line(pad80("#          IDFUN    NPTS   SCALX   SCALY  SHIFTX  SHIFTY IFLMEAS   ICOMP        "));
    line(pad80("FUNCT / " + fmt_i(g, 8)));
    line(pad80("NAME" + name));
    for (int j = 0; j < 5; ++j) line(pad80(fmt_f(G.t[j], 32, 9) + fmt_f(G.p[j], 16, 9)));
    line(pad80("                END"));
    line(kRuler);
  }
}

}  // namespace

void init_blast_export_function() {
  const init_mesh::Records rec(kw_export);
  if (rec.count != 1) return;
  int32_t type = rec.i(1, 1), id = rec.i(1, 2);
  const int32_t format = rec.i(1, 3), grid = rec.i(1, 4);
  const double ds = rec.r(1, 1), rs = rec.r(1, 2);
  // A model check that leaves the particle domain out leaves the export out.
  if (iglobal(w::pdomain_count) == 0 && pdomain::particle_domain_left_out()) return;
  if (iglobal(w::pdomain_count) == 0) fail(1, msg_no_particles);
  if (grid < 0 || grid > kLargestGrid) fail(4, msg_grid);
  if (!(ds >= 0.0) || !std::isfinite(ds)) fail(5, msg_negative);
  if (!(rs >= 0.0) || !std::isfinite(rs)) fail(6, msg_negative);
  check_target();

  const Faces F = faces();
  auto idata = db_segment(ip_blastexp_idata);
  auto rdata = db_segment(ip_blastexp_rdata);
  auto iface = db_segment(ip_blastexp_iface);
  idata(1) = type;
  idata(2) = grid == 0 ? 100 : grid;
  idata(3) = format;
  idata(4) = id;
  rdata(1) = ds == 0.0 ? rglobal(w::end_time) / 100.0 : ds;
  rdata(2) = 0.0;
  rdata(3) = rs;
  // The exterior faces of the entity (every face for type 100).
  int32_t marked = 0;
  if (type == 100) {
    for (int32_t f = 1; f <= F.n; ++f) iface(f) = 1;
  } else {
    std::vector<int32_t> list;
    int32_t eid = id;
    korvane::error_code(kw_export, 1, 1, 2);
    const int32_t message = load_faces_of_entity(type, eid, kw_export, list);
    if (message == 11) fail(1, 11);
    if (message != 0) fail(2, message);
    for (int32_t f : list)
      if (f >= 1 && f <= F.n) iface(f) = 1;
  }
  for (int32_t f = 1; f <= F.n; ++f) {
    if (F.ext[f - 1] == 0) iface(f) = 0;
    marked += iface(f);
  }
  if (marked == 0) fail(2, msg_no_faces);
  idata(5) = marked;
  iglobal(w::blast_export) = 1;

  korvane::write_iinfo("[ EXPORT PRESSURE ]", 0, 19, 0);
  korvane::write_blank();
  echo_c("  Entity type", entity_name(type == 100 ? 100 : type));
  echo_i("  Entity ID", type == 100 ? 0 : id);
  echo_i("  Number of faces", marked);
  echo_i("  Output format", format);
  echo_i("  Grid size", idata(2));
  echo_r("  Sampling interval", rdata(1));
  echo_r("  Smoothing radius", rs);
  echo_c("  File", kFileName);
  korvane::write_blank();
}

BlastExportFaces blast_export_faces() {
  BlastExportFaces b;
  if (iglobal(w::blast_export) != 1) return b;
  const int64_t n = iglobal(w::face_count);
  const auto i = db_segment(ip_blastexp_iface);
  const auto r = db_segment(ip_blastexp_rface);
  if (i.count < n || r.count < kWords * n) return b;
  b.iface = i.ptr;
  b.rface = r.ptr;
  return b;
}

void blast_export_function_update() {
  if (iglobal(w::blast_export) != 1) return;
  auto rdata = db_segment(ip_blastexp_rdata);
  const double t = rglobal(w::time), delta = t - rdata(2);
  if (delta < rdata(1)) return;
  rdata(2) = t;
  const BlastExportFaces b = blast_export_faces();
  const double* area = db_segment(ip_face_area).ptr;
  if (b.iface == nullptr || area == nullptr) return;
  const int32_t n = iglobal(w::face_count);
  for (int32_t f = 0; f < n; ++f) {
    if (b.iface[f] != 1) continue;
    double* w = b.rface + int64_t{kWords} * f;
    const double denominator = area[f] * delta;
    const double p = denominator > 0.0 ? std::fabs(w[1] - w[0]) / denominator : 0.0;
    if (p > w[3]) {
      w[2] = t;
      w[3] = p;
    }
    w[0] = w[1];
  }
}

void blast_export_function_sort() {
  if (iglobal(w::blast_export) != 1) return;
  if (rglobal(w::time) == rglobal(w::start_time)) return;
  const Faces F = faces();
  const BlastExportFaces b = blast_export_faces();
  if (b.iface == nullptr || F.area == nullptr || F.center == nullptr || F.norm == nullptr) return;
  auto idata = db_segment(ip_blastexp_idata);
  auto rdata = db_segment(ip_blastexp_rdata);
  const int32_t n = idata(2), format = idata(3);
  const double rs = rdata(3);
  const int32_t N = F.n;
  auto word = [&](int32_t f, int k) -> double& { return b.rface[int64_t{kWords} * (f - 1) + (k - 1)]; };

  // 1. Smoothing over the region grown from each export face, from the
  // unsmoothed values.
  std::vector<double> smooth(3 * static_cast<size_t>(N), 0.0);
  std::vector<int32_t> stamp(static_cast<size_t>(N) + 1, 0), region, frontier, next;
  for (int32_t s = 1; s <= N; ++s) {
    if (b.iface[s - 1] != 1) continue;
    region.assign(1, s);
    frontier.assign(1, s);
    stamp[s] = s;
    const double* ns = F.norm + 3 * (int64_t{s} - 1);
    const double* cs = F.center + 3 * (int64_t{s} - 1);
    while (!frontier.empty() && F.neigh != nullptr) {
      next.clear();
      for (int32_t q : frontier)
        for (int k = 0; k < 4; ++k) {
          const int32_t g = F.neigh[4 * (int64_t{q} - 1) + k];
          if (g < 1 || g > N || b.iface[g - 1] != 1 || stamp[g] == s) continue;
          const double* ng = F.norm + 3 * (int64_t{g} - 1);
          const double* cg = F.center + 3 * (int64_t{g} - 1);
          const double d[3] = {cg[0] - cs[0], cg[1] - cs[1], cg[2] - cs[2]};
          if (dot3(ns, ng) < 0.8 || std::sqrt(dot3(d, d)) > rs) continue;
          stamp[g] = s;
          region.push_back(g);
          next.push_back(g);
        }
      frontier.swap(next);
    }
    double sum_i = 0.0, sum_a = 0.0, sum_w = 0.0, sum_t = 0.0, sum_p = 0.0;
    for (int32_t f : region) {
      const double w = std::fabs(word(f, 2));
      sum_i += word(f, 2);
      sum_a += F.area[f - 1];
      sum_w += w;
      sum_t += w * word(f, 3);
      sum_p += w * word(f, 4);
    }
    double* out = smooth.data() + 3 * (static_cast<size_t>(s) - 1);
    out[0] = sum_a > 0.0 ? sum_i / sum_a * F.area[s - 1] : 0.0;
    out[1] = sum_t / std::max(sum_w, 1e-20);
    out[2] = sum_p / std::max(sum_w, 1e-20);
  }
  for (int32_t f = 1; f <= N; ++f)
    if (b.iface[f - 1] == 1)
      for (int k = 0; k < 3; ++k) word(f, 2 + k) = smooth[3 * (static_cast<size_t>(f) - 1) + k];

  // 2. Ranges of impulse per area and time of peak.
  double i_min = 1e300, i_max = -1e300, t_min = 1e300, t_max = -1e300;
  std::vector<int32_t> classified;
  for (int32_t f = 1; f <= N; ++f) {
    if (b.iface[f - 1] != 1 || word(f, 2) == 0.0) continue;
    word(f, 2) /= F.area[f - 1];
    i_min = std::min(i_min, word(f, 2)), i_max = std::max(i_max, word(f, 2));
    t_min = std::min(t_min, word(f, 3)), t_max = std::max(t_max, word(f, 3));
    classified.push_back(f);
  }
  // 3. Classification. A range of zero puts every face in the first bin; so
  // does a range of round-off (faces smoothed over one region share their
  // impulse per area to the last bits only).
  const double nf = static_cast<double>(static_cast<float>(n));
  auto bin = [&](double v, double lo, double hi) {
    if (!(hi - lo > 1e-9 * std::max(std::fabs(lo), std::fabs(hi)))) return int64_t{1};
    const double x = std::floor((v - lo) * nf / (hi - lo));
    return std::min<int64_t>(static_cast<int64_t>(x) + 1, n);
  };
  std::vector<std::pair<int64_t, int32_t>> cells;  // (cell, face), faces in order
  for (int32_t f = 1; f <= N; ++f)
    if (b.iface[f - 1] == 1 && word(f, 2) == 0.0) b.iface[f - 1] = 0;
  for (int32_t f : classified) {
    const int64_t cell = (bin(word(f, 2), i_min, i_max) - 1) * n + bin(word(f, 3), t_min, t_max);
    b.iface[f - 1] = static_cast<int32_t>(cell);
    cells.emplace_back(cell, f);
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& a, const auto& c) { return a.first < c.first; });
  // 4. Groups in increasing cell number; 5. their pulses.
  std::vector<Group> groups;
  for (size_t k = 0; k < cells.size();) {
    Group G;
    G.cell = static_cast<int32_t>(cells[k].first);
    double sa = 0.0, si = 0.0, st = 0.0, sp = 0.0;
    size_t e = k;
    for (; e < cells.size() && cells[e].first == cells[k].first; ++e) {
      const int32_t f = cells[e].second;
      const double A = F.area[f - 1];
      sa += A, si += word(f, 2) * A, st += word(f, 3) * A, sp += word(f, 4) * A;
      G.faces.push_back(f);
    }
    k = e;
    if (sa == 0.0 || sp == 0.0) continue;
    G.area = sa, G.pressure = sp / sa, G.impulse = si / sa, G.time = st / sa;
    // The pulse rises over 2 half around t0 and falls to 0 at t1; it
    // delivers the group's mean impulse per area exactly, whatever the
    // length of the rise (a pulse lengthened by a share of the earliest
    // peak time would deliver more, by several per cent for a short pulse
    // late in the run). A group of vanishing impulse keeps a length of
    // 0.001 t_min.
    const double t0 = G.time - 0.99 * t_min;
    const double length = std::max(2.0 * std::fabs(G.impulse) / std::max(G.pressure, 1e-20), 0.001 * t_min);
    const double half = 0.5 * std::min(0.01 * length, t0);
    const double t1 = t0 + length - half;
    const double t[5] = {0.0, t0 - half, t0 + half, t1, std::max(2.0 * t1, 1.0)};
    const double p[5] = {0.0, 0.0, G.pressure, 0.0, 0.0};
    std::copy(t, t + 5, G.t);
    std::copy(p, p + 5, G.p);
    G.sign = G.impulse > 0.0 ? 1.0 : -1.0;
    groups.push_back(std::move(G));
  }

  // The fixed-column form holds times below 1e22 and pressures below 1e6
  // (9 decimals in 32 and 16 columns): a value beyond stops before the file
  // is written, rather than a file of asterisks.
  if (format != 1)
    for (const Group& G : groups)
      for (int j = 0; j < 5; ++j)
        if (korvane::fmt_f(G.t[j], 32, 9).find('*') != std::string::npos ||
            korvane::fmt_f(G.p[j], 16, 9).find('*') != std::string::npos) {
          korvane::error0(kw_export, 1, 1, 3, msg_fixed_overflow, 1);
          korvane::stop_code(1);
        }

  const std::string path = export_path();
  check_target();
  std::FILE* out = korvane::create_result_file(path, "w");
  if (out == nullptr) fail_path(msg_cannot_write, path);
  if (format == 1) write_keyword_deck(out, F, groups);
  else write_fixed_deck(out, F, groups, format);
  const bool bad = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || bad) fail_path(msg_cannot_write, path);

  korvane::write_iinfo("[ EXPORT PRESSURE ]", 0, 19, 0);
  korvane::write_blank();
  echo_i("  Faces with an impulse", static_cast<int32_t>(classified.size()));
  echo_i("  Face groups written", static_cast<int32_t>(groups.size()));
  korvane::write_blank();
  if (groups.empty()) korvane::warning0(kw_export, 1, 1, 1, msg_empty);
}
