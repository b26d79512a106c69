// Air-blast loads (*LOAD_AIR_BLAST): the empirical blast of a TNT charge on
// the exterior faces of an entity. The set-up traces which faces the charge
// (and its image in the ground) sees and turns every (face, source) pair into
// one face-load entry; the face-load routine of the hub evaluates each entry
// every step with air_blast_pressure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/geometry/shadowing.h"
#include "solver/loads/loads.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/table.h"
#include "solver/step/compute_segments.h"
#include "solver/report/echo_fields.h"

namespace {

constexpr int32_t kw_air_blast = 148;

// Message numbers of the air blast.
constexpr int32_t msg_charge_mass = 824;
constexpr int32_t msg_mirror_table = 825;
constexpr int32_t msg_mirror_system = 826;
constexpr int32_t msg_cannot_write = 1171;  // the generated file cannot be written
constexpr int32_t msg_over_input = 1172;    // it would replace an input of the run

// Unit factors of the active unit system (model units per SI unit).
double unit_length() { return rglobal(10085); }
double unit_time() { return rglobal(10086); }
double unit_pressure() { return rglobal(10088); }
double unit_velocity() { return rglobal(10090); }
double unit_impulse() { return rglobal(10094); }

// ---- Fits -----------------------------------------------------------------

// The coefficients of the fits are single-precision constants.
struct Fit {
  float lower;  // lower range limit (inclusive)
  int terms;
  float c[7];
};

constexpr Fit kIncident[] = {{0.0f, 5, {7.2106f, -2.1069f, -0.3229f, 0.1117f, 0.0685f}},
                             {2.9f, 5, {7.5938f, -3.0523f, 0.40977f, 0.0261f, -0.01267f}},
                             {23.8f, 2, {6.0536f, -1.4066f}}};
constexpr Fit kReflected[] = {
    {0.0f, 7, {9.006f, -2.6893f, -0.6295f, 0.1011f, 0.29255f, 0.13505f, 0.019736f}},
    {2.0f, 7, {8.8396f, -1.733f, -2.64f, 2.293f, -0.8232f, 0.14247f, -0.0099f}}};
constexpr Fit kDuration[] = {{0.0f, 6, {0.5426f, 3.2299f, -1.5931f, -5.9667f, -4.0815f, -0.9149f}},
                             {1.02f, 6, {0.5440f, 2.7082f, -9.7354f, 14.3425f, -9.7791f, 2.8535f}},
                             {2.8f, 6, {-2.4608f, 7.1639f, -5.6215f, 2.2711f, -0.44994f, 0.03486f}}};
constexpr Fit kImpulse[] = {{0.0f, 4, {6.7853f, -1.3466f, 0.101f, -0.01123f}}};

// Range of scaled distance over which the fits hold. Outside it they are not
// extrapolated (the polynomials turn over there): below the lower limit the
// values at the limit are kept; beyond the upper limit the peaks and the
// impulse fall off as 1/Z (acoustic decay) and the duration is kept. The
// duration fit rises without bound below 0.2.
constexpr double kZmin = static_cast<double>(0.06f), kZmax = 40.0, kZminDuration = 0.2;

template <size_t N>
double fit(const Fit (&table)[N], double Z) {
  const Fit* f = &table[0];
  for (size_t k = 1; k < N; ++k)
    if (Z >= static_cast<double>(table[k].lower)) f = &table[k];
  const double L = std::log(Z);
  double e = 0.0, p = 1.0;
  for (int k = 0; k < f->terms; ++k) {
    e += static_cast<double>(f->c[k]) * p;
    p *= L;
  }
  return std::exp(e);
}

struct Blast {
  double ps = 0, pr = 0, td = 0, ir = 0;  // kPa, kPa, ms/kg^(1/3), kPa ms/kg^(1/3)
};

Blast blast_fits(double Z) {
  Blast b;
  const double z = std::clamp(Z, kZmin, kZmax);
  const double far = Z > kZmax ? kZmax / Z : 1.0;
  b.ps = fit(kIncident, z) * far;
  b.pr = fit(kReflected, z) * far;
  b.ir = fit(kImpulse, z) * far;
  b.td = fit(kDuration, std::clamp(Z, kZminDuration, kZmax));
  return b;
}

// Arrival-time polynomial (ms per kg^(1/3)) over 0.06 <= Z <= 40.
double arrival_fit(double Z) {
  const double L = std::log(Z), L2 = L * L, L3 = L2 * L, L4 = L3 * L, L5 = L4 * L;
  if (Z < 1.59) return std::exp(-0.7604 + 1.8058 * L + 0.1257 * L2 - 0.0437 * L3 - 0.031 * L4 - 0.00669 * L5);
  return std::exp(-0.7137 + 1.5732 * L + 0.5561 * L2 - 0.4213 * L3 + 0.1054 * L4 - 0.00929 * L5);
}

constexpr double kMilli = static_cast<double>(0.001f);

// Shape factor of the positive phase: the integral over 0..1 of
// (1 - s) exp(-b s), so that the impulse is P Td shape(b).
double phase_shape(double b) {
  if (std::fabs(b) < 1e-4) return 0.5 - b / 6.0 + b * b / 24.0 - b * b * b / 120.0;
  return 1.0 / b + std::expm1(-b) / (b * b);
}
double phase_shape_slope(double b) {
  if (std::fabs(b) < 1e-3) return -1.0 / 6.0 + b / 12.0 - b * b / 40.0;
  const double e = std::exp(-b), b2 = b * b;
  return -1.0 / b2 - e / b2 - 2.0 * std::expm1(-b) / (b2 * b);
}

// Decay coefficient b whose positive phase delivers the fitted impulse:
// shape(b) = y with y = I / (P Td). shape falls from +inf to 0 over the
// reals, so the root is unique; a guess inside the bracket (the coefficient
// of the previous step) is taken first, and Newton steps that leave the
// bracket are replaced by halving.
double decay_coefficient(double y, double guess) {
  double lo, hi;  // shape(lo) >= y >= shape(hi)
  if (y < 0.5) {
    lo = 0.0;
    hi = 1.0 / y;
  } else {
    hi = 0.0;
    lo = -1.0;
    while (phase_shape(lo) < y && lo > -700.0) lo *= 2.0;
  }
  double b = guess > lo && guess < hi ? guess : 0.5 * (lo + hi);
  for (int it = 0; it < 200; ++it) {
    const double g = phase_shape(b) - y;
    if (std::fabs(g) <= 1e-14 * y) break;
    if (g > 0.0)
      lo = b;
    else
      hi = b;
    const double d = phase_shape_slope(b);
    double next = d != 0.0 ? b - g / d : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - b) <= 1e-15 * std::max(1.0, std::fabs(b))) {
      b = next;
      break;
    }
    b = next;
  }
  return b;
}

}  // namespace

double load_air_blast_time(double Z, double Wc) {
  if (!(Z > 0.0)) return 0.0;
  double ms;
  if (Z < kZmin)
    ms = arrival_fit(kZmin) * Z / kZmin;  // joins the polynomial at its lower limit
  else if (Z <= kZmax)
    ms = arrival_fit(Z);
  else
    ms = arrival_fit(kZmax) + 2.4 * (Z - kZmax);  // the front moves on at 1/0.0024 m/s per scaled metre
  return ms * kMilli * Wc;
}

double air_blast_pressure(double W, double s, double R, double& b, double theta, int32_t g) {
  if (!(W > 0.0) || !(R > 0.0)) return 0.0;
  const double fL = unit_length(), fT = unit_time();
  double Wc = std::pow(W, 0.3333333333333333);
  if (g == 0) Wc *= 0.82207;
  const double Z = R / (Wc * fL);
  const double ta = load_air_blast_time(Z, Wc) * fT;
  const double T = rglobal(w::time) + s;
  if (ta > T) return 0.0;
  Blast f = blast_fits(Z);
  if (g != 0) {
    f.ps *= 0.5;
    f.pr *= 0.5;
    f.ir *= 0.5;
  }
  const double Ps = 1000.0 * f.ps * unit_pressure(), Pr = 1000.0 * f.pr * unit_pressure();
  const double I = f.ir * Wc * unit_impulse(), Td = kMilli * f.td * Wc * fT;
  b = decay_coefficient(I / (Pr * Td), b);
  const double tau = T - ta;
  const double P = Ps + (Pr - Ps) * std::max(std::cos(theta), 0.0);
  if (tau < Td) return P * (1.0 - tau / Td) * std::exp(-b * tau / Td);
  const double k = Z < 0.3 ? 0.0104 : Z < 1.9 ? 0.01201 + 0.003125 * std::log(Z) : 0.0139;
  const double Tn = k * Wc * fT;
  const double sigma = (tau - Td) / Tn;
  if (sigma >= 1.0) return 0.0;
  // The suction impulse (2/3 A Tn) is at most the positive impulse.
  const double share = std::min(0.5 * (1.0 - std::exp(-1.3 * Z)) + 1.5 * (1.0 - std::exp(-static_cast<double>(0.042f) * Z)), 1.0);
  const double A = 1.5 * I / Tn * share;
  return -(P / Pr) * A * 4.0 * sigma * (1.0 - sigma);
}

double air_blast_step_limit(double t, double reached) {
  const int64_t records = iglobal(w::face_load_records);
  if (records <= 0) return 1e20;
  const int32_t* li = seg::optional(ip_load_iface, 10 * records);
  const double* lr = seg::optional(ip_load_rface, 10 * records);
  if (li == nullptr || lr == nullptr) return 1e20;
  const double fL = unit_length(), fT = unit_time();
  double limit = 1e20;
  for (int64_t e = 0; e < records; ++e) {
    const int32_t* iw = li + 10 * e;
    const double* rw = lr + 10 * e;
    if (iw[2] != kAirBlastEntry) continue;
    const double W = rw[7], R = rw[6];
    if (!(W > 0.0) || !(R > 0.0)) continue;
    double Wc = std::pow(W, 0.3333333333333333);
    if (iw[4] == 0) Wc *= 0.82207;
    const double Z = R / (Wc * fL);
    // The wave reaches the face when t + shift reaches its arrival time.
    const double ta = load_air_blast_time(Z, Wc) * fT - rw[8];
    const Blast f = blast_fits(Z);
    const double Td = kMilli * f.td * Wc * fT;
    // The pressure jumps to its peak at the arrival and falls over about its
    // impulse over its peak: ten steps of that, and the step onto the
    // arrival a tenth of one, so that the jump adds little before its time.
    const double fall = f.pr > 0.0 ? std::min(Td, f.ir / f.pr * Wc * kMilli * fT) : Td;
    if (ta > t + reached) {
      const double last = 0.01 * fall;
      limit = std::min(limit, ta - t > last + reached ? ta - t - last : ta - t);
      continue;
    }
    if (t < ta + Td) {
      limit = std::min(limit, 0.1 * fall);
      continue;
    }
    if (iw[8] == 1) continue;  // the positive phase alone
    const double k = Z < 0.3 ? 0.0104 : Z < 1.9 ? 0.01201 + 0.003125 * std::log(Z) : 0.0139;
    const double Tn = k * Wc * fT;
    if (t < ta + Td + Tn) limit = std::min(limit, 0.1 * Tn);
  }
  return limit;
}

namespace {

using init_mesh::Records;
using namespace korvane::echo_fields;

// A report of a record names the command as the deck wrote it, at line
// `line` of the record (1 its first line): several records of one command
// are told apart by their lines.
void name_record(int32_t record, int32_t line) {
  const keyword::CommandOrigin* o = keyword::command_origin(kw_air_blast, record);
  if (o == nullptr) return;
  int32_t file = o->file, at = o->line;
  const auto pos = db_segment(ip_ipos, kw_air_blast);
  if (record >= 1 && 3 * int64_t{record} <= pos.filled) {
    file = pos(3 * (int64_t{record} - 1) + 1);
    at = record_source_line(kw_air_blast, file, pos(3 * (int64_t{record} - 1) + 2), line);
  }
  korvane::error_source(o->name, keyword::deck_file_name(file), at);
}

// The command stops at a field of its record: the command named as the
// deck wrote it, then the numbered message with the command's context.
[[noreturn]] void refuse(int32_t record, int32_t line, int32_t field, int32_t message) {
  name_record(record, line);
  iglobal(w::message_value) = -12345;
  korvane::error0(kw_air_blast, record, line, field, message, 1);
  korvane::stop_code(1);
}

// One face-load entry before it is written.
struct Entry {
  int32_t face = 0, ground = 0, positive = 0, command = 0;
  double weight = 1.0, R = 0.0, theta = 0.0, end = 1e20, W = 0.0, shift = 0.0;
};

struct Command {
  int32_t id = 0, type = 0, entity = 0, entity_shown = 0, diffraction = 0, offset = 0, ground = 0, positive = 0;
  double W = 0, xc[3] = {}, end = 1e20, detonation = 0, grazing = 0;
  std::string title;
  double arrival = 1e20;  // first arrival of this command's direct source (model time)
};

// A reflecting rectangle: corner O, sides a along e1 and b along e2, normal e3.
struct Mirror {
  double O[3] = {}, e1[3] = {}, e2[3] = {}, e3[3] = {};
  double a = 0.0, b = 0.0;
};

// Weight of a reflected ray from a face centre x towards the image along u:
// 0 when the ray misses the rectangle (its border included), else 1, and
// min(a, b)/|s| beyond the distance min(a, b) from the face to the plane.
double mirror_weight(const Mirror& m, const double* x, const double* u) {
  // x - O = s u + alpha e1 + beta e2, by Cramer's rule.
  const double r[3] = {x[0] - m.O[0], x[1] - m.O[1], x[2] - m.O[2]};
  auto det = [](const double* c0, const double* c1, const double* c2) {
    return c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c1[0] * (c0[1] * c2[2] - c0[2] * c2[1]) +
           c2[0] * (c0[1] * c1[2] - c0[2] * c1[1]);
  };
  const double D = det(u, m.e1, m.e2);
  if (std::fabs(D) < 1e-12) return 0.0;
  const double sv = det(r, m.e1, m.e2) / D, alpha = det(u, r, m.e2) / D, beta = det(u, m.e1, r) / D;
  if (!(alpha > 0.0 && alpha < m.a && beta > 0.0 && beta < m.b)) return 0.0;
  const double side = std::min(m.a, m.b);
  return std::fabs(sv) > side ? side / std::fabs(sv) : 1.0;
}

// What diffraction needs of a command's sources, per source slot (0: the
// charge and its ground image, 1: the reflecting-surface images): per node
// the shortest path from the charge through a face centre and the face that
// gives it; per face its direct-hit and diffracted-entry counts and the
// entries of both groups.
struct Trace {
  std::vector<double> path[2];
  std::vector<int32_t> light[2];
  std::vector<int32_t> hits[2], diffracted[2];
  std::unordered_map<int64_t, std::vector<int32_t>> groups;  // key: 4 face + 2 slot + group
  Trace(int64_t nodes, int64_t faces) {
    for (int z = 0; z < 2; ++z) {
      path[z].assign(static_cast<size_t>(nodes + 1), 1e20);
      light[z].assign(static_cast<size_t>(nodes + 1), 0);
      hits[z].assign(static_cast<size_t>(faces + 1), 0);
      diffracted[z].assign(static_cast<size_t>(faces + 1), 0);
    }
  }
  static int64_t key(int32_t face, int z, int group) { return 4 * int64_t{face} + 2 * z + group; }
};

// Corner nodes of a face (three or four; 0 where there is none).
void face_corners(int32_t f, int32_t* m) {
  const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
  for (int q = 0; q < 4; ++q) m[q] = fc[q];
  if (m[3] == m[2]) m[3] = 0;
}

// Entries of a visible source: one per listed face that the source sees.
void add_entries(const std::vector<int32_t>& faces, const double* source, const Command& c, int32_t k,
                 std::vector<Entry>& entries, const Mirror* mirror = nullptr, Trace* trace = nullptr, int slot = 0) {
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  for (int32_t e : faces) {
    if (e <= 0) continue;
    const double* x = centre.data() + 3 * (int64_t{e} - 1);
    const double* n = normal.data() + 3 * (int64_t{e} - 1);
    const double d[3] = {source[0] - x[0], source[1] - x[1], source[2] - x[2]};
    const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double c_theta = R > 0.0 ? (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / R : 1.0;
    double weight = 1.0;
    if (mirror != nullptr) {
      if (!(R > 0.0)) continue;
      const double u[3] = {d[0] / R, d[1] / R, d[2] / R};
      weight = mirror_weight(*mirror, x, u);
      if (weight == 0.0) continue;
    }
    Entry en;
    en.weight = weight;
    en.face = e;
    en.ground = c.ground;
    en.positive = c.positive;
    en.command = k;
    en.R = R;
    en.theta = std::acos(std::clamp(c_theta, -1.0, 1.0));
    en.end = c.end;
    en.W = c.W;
    en.shift = -c.detonation;
    entries.push_back(en);
    if (trace != nullptr) {
      int32_t m[4];
      face_corners(e, m);
      for (int32_t node : m)
        if (node > 0 && R < trace->path[slot][static_cast<size_t>(node)]) {
          trace->path[slot][static_cast<size_t>(node)] = R;
          trace->light[slot][static_cast<size_t>(node)] = e;
        }
      ++trace->hits[slot][static_cast<size_t>(e)];
      trace->groups[Trace::key(e, slot, 0)].push_back(static_cast<int32_t>(entries.size() - 1));
    }
  }
}

// Kinds of sources, for the sensor slots.
enum class SourceKind { direct, ground, mirror, diffracted };
struct Source {
  int32_t command = 0;  // from 0
  SourceKind kind = SourceKind::direct;
};

// Diffraction around shadow edges: at each level the corner nodes between
// faces the slot's wave reaches and faces it does not become virtual
// sources just outside the surface; the shadowed faces behind the lighting
// face that such a source sees take copies of the lighting face's entries,
// the path led through the edge node and the weight falling with the turn.
void diffract(const Command& c, int32_t command, const std::vector<int32_t>& faces, int slots, Trace& tr,
              std::vector<Entry>& entries, int32_t& k, std::vector<Source>& sources) {
  const int64_t nodes = iglobal(w::node_count), nfaces = iglobal(w::face_count);
  const auto x = db_segment(ip_node_coord);
  const auto node_norm = db_segment(ip_node_norm);
  const auto node_area = db_segment(ip_node_area);
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  if (x.count < 3 * nodes || node_norm.count < 3 * nodes || node_area.count < nodes) return;
  auto X = [&](int32_t n) { return x.data() + 3 * (int64_t{n} - 1); };
  auto C = [&](int32_t f) { return centre.data() + 3 * (int64_t{f} - 1); };
  auto N = [&](int32_t f) { return normal.data() + 3 * (int64_t{f} - 1); };
  auto dist = [](const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  };
  const int count = static_cast<int>(faces.size());
  std::vector<int32_t> list(faces), candidate(faces.size(), 0), edge_of(static_cast<size_t>(nfaces + 1), 0);
  std::vector<int32_t> previous(static_cast<size_t>(nodes + 1), 0);
  std::vector<char> lit(static_cast<size_t>(nodes + 1), 0), edge(static_cast<size_t>(nodes + 1), 0);
  std::vector<double> best(static_cast<size_t>(nfaces + 1), 1e20);
  // Unit incidence direction at node n: from its previous edge node, or
  // else from the charge.
  auto incidence = [&](int32_t n, double* e) {
    const int32_t p = previous[static_cast<size_t>(n)];
    const double* from = p > 0 ? X(p) : c.xc;
    const double* to = X(n);
    for (int d = 0; d < 3; ++d) e[d] = to[d] - from[d];
    const double l = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (l > 0.0)
      for (int d = 0; d < 3; ++d) e[d] /= l;
  };
  for (int z = 0; z < slots; ++z) {
    std::fill(edge_of.begin(), edge_of.end(), 0);
    std::fill(previous.begin(), previous.end(), 0);
    for (int level = 1; level <= c.diffraction; ++level) {
      ++k;
      sources.push_back({command, SourceKind::diffracted});
      std::fill(lit.begin(), lit.end(), 0);
      std::fill(edge.begin(), edge.end(), 0);
      std::fill(candidate.begin(), candidate.end(), 0);
      int32_t m[4];
      for (int32_t f : faces) {
        if (tr.hits[z][static_cast<size_t>(f)] == 0 && tr.diffracted[z][static_cast<size_t>(f)] == 0) continue;
        face_corners(f, m);
        for (int32_t node : m)
          if (node > 0) lit[static_cast<size_t>(node)] = 1;
      }
      for (int32_t f : faces) {
        if (tr.hits[z][static_cast<size_t>(f)] != 0 || tr.diffracted[z][static_cast<size_t>(f)] != 0) continue;
        face_corners(f, m);
        for (int32_t node : m)
          if (node > 0 && lit[static_cast<size_t>(node)]) edge[static_cast<size_t>(node)] = 1;
      }
      for (int32_t n = 1; n <= nodes; ++n) {
        if (!edge[static_cast<size_t>(n)]) continue;
        const double p = tr.path[z][static_cast<size_t>(n)];
        const int32_t L = tr.light[z][static_cast<size_t>(n)];
        const double h = 0.1 * std::sqrt(std::max(node_area(n), 0.0));
        double S[3], plane_normal[3] = {0.0, 0.0, 0.0}, e[3];
        for (int d = 0; d < 3; ++d) S[d] = X(n)[d] + h * node_norm(3 * (int64_t{n} - 1) + d + 1);
        if (c.ground != 0) {
          S[c.ground - 1] = std::max(S[c.ground - 1], 0.0);
          plane_normal[c.ground - 1] = 1.0;
        }
        for (int32_t& f : list) f = std::abs(f);
        incidence(n, e);
        const double origin[3] = {0.0, 0.0, 0.0};
        double nearest = 1e20;
        shadowing(0, S, list.data(), count, nearest, 0, origin, plane_normal, 0.0, 1, p, c.ground != 0 ? 0.5 : 1.0,
                  e, k, 0.0);
        if (L == 0 || !(p < 1e20)) continue;
        for (int j = 0; j < count; ++j) {
          const int32_t f = list[static_cast<size_t>(j)];
          if (f <= 0 || tr.hits[z][static_cast<size_t>(f)] >= 1 || tr.diffracted[z][static_cast<size_t>(f)] >= 1) continue;
          const double* cf = C(f);
          const double d[3] = {S[0] - cf[0], S[1] - cf[1], S[2] - cf[2]};
          const double D = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          if (!(D > 0.0)) continue;
          const double* nl = N(L);
          if ((d[0] * nl[0] + d[1] * nl[1] + d[2] * nl[2]) / D < 0.05) continue;  // not behind the lit face
          candidate[static_cast<size_t>(j)] = f;
          if (best[static_cast<size_t>(f)] > p + D) {
            best[static_cast<size_t>(f)] = p + D;
            edge_of[static_cast<size_t>(f)] = n;
          }
        }
      }
      for (int32_t f : candidate) {
        if (f == 0) continue;
        const int32_t n = edge_of[static_cast<size_t>(f)];
        const int32_t L = tr.light[z][static_cast<size_t>(n)];
        const std::vector<int32_t> group = tr.groups[Trace::key(L, z, level == 1 ? 0 : 1)];
        tr.diffracted[z][static_cast<size_t>(f)] += static_cast<int32_t>(group.size());
        face_corners(f, m);
        for (int32_t node : m)
          if (node > 0 && tr.path[z][static_cast<size_t>(node)] > tr.path[z][static_cast<size_t>(n)] + dist(X(n), X(node))) {
            tr.light[z][static_cast<size_t>(node)] = f;
            tr.path[z][static_cast<size_t>(node)] = best[static_cast<size_t>(f)];
          }
        const double* cf = C(f);
        const double D = dist(cf, X(n));
        if (!(D > 0.0)) continue;
        const double u[3] = {(cf[0] - X(n)[0]) / D, (cf[1] - X(n)[1]) / D, (cf[2] - X(n)[2]) / D};
        const double* nf = N(f);
        for (int32_t index : group) {
          Entry en = entries[static_cast<size_t>(index)];
          en.face = f;
          en.R += D;
          for (int32_t node : m)
            if (node > 0 && en.R < tr.path[z][static_cast<size_t>(node)]) previous[static_cast<size_t>(node)] = n;
          double e[3];
          incidence(n, e);
          en.weight *= 0.5 * (1.0 + e[0] * u[0] + e[1] * u[1] + e[2] * u[2]);
          en.theta = std::acos(std::clamp(-(u[0] * nf[0] + u[1] * nf[1] + u[2] * nf[2]), -1.0, 1.0));
          entries.push_back(en);
          tr.groups[Trace::key(f, z, 1)].push_back(static_cast<int32_t>(entries.size() - 1));
        }
      }
      for (int32_t f : faces) best[static_cast<size_t>(f)] = 1e20;
    }
  }
}

// Free-field table of a command: time, front radius, reflected and incident
// peak overpressure and front speed at 101 times.
// A table that would replace an input of the run, or that cannot be
// created, stops the run at the command's id.
void write_free_field(const Command& c, int32_t record, double first_arrival) {
  const std::string name = "load_air_blast_" + std::to_string(c.id) + ".out";
  const std::string path = korvane::output_path(name);
  auto stop = [&](int32_t message) {
    name_record(record, c.title.empty() ? 1 : 2);
    korvane::error2(kw_air_blast, record, c.title.empty() ? 1 : 2, 1, message, 1, path, 1,
                    static_cast<int32_t>(path.size()));
    korvane::stop_code(1);
  };
  if (korvane::is_input_deck(path)) stop(msg_over_input);
  std::FILE* f = korvane::create_result_file(path.c_str(), "w");
  if (f == nullptr) stop(msg_cannot_write);
  auto line = [&](const std::string& s) {
    std::fputs(s.c_str(), f);
    std::fputc('\n', f);
  };
  line(korvane::unit_system_line());
  line(korvane::ascii_header_line("#. Time*", 3, 120));
  line(korvane::ascii_header_line("#! Radius*", 2, 120));
  line(korvane::ascii_header_line("#! Reflected overpressure*", 27, 120));
  line(korvane::ascii_header_line("#! Incident overpressure*", 27, 120));
  line(korvane::ascii_header_line("#! Velocity*", 7, 120));
  const double scale = (c.ground != 0 ? 1.0 : 0.7937) * std::pow(c.W, 0.3333333333333333);
  const double fT = unit_time(), end = rglobal(w::end_time);
  const double t0 = c.offset == 1 ? first_arrival : 0.0;
  const double step = (end - t0) / 100.0;
  for (int j = 0; j <= 100; ++j) {
    const double t = t0 + j * step;  // model time
    const double ts = t / fT;         // seconds
    // Front position: the scaled distance whose arrival time is ts.
    double hi = 1.0;
    while (load_air_blast_time(hi, scale) < ts && hi < 1e12) hi *= 2.0;
    double lo = 0.0;
    for (int it = 0; it < 200 && hi - lo > 1e-12 * hi; ++it) {
      const double mid = 0.5 * (lo + hi);
      (load_air_blast_time(mid, scale) < ts ? lo : hi) = mid;
    }
    const double Z = ts > 0.0 ? 0.5 * (lo + hi) : 0.0;
    const double radius = scale * Z;
    double v[5] = {t, 0.0, 0.0, 0.0, 0.0};
    if (radius > 0.0) {
      const Blast b = blast_fits(Z);
      const double h = 1e-4;
      const double dt = load_air_blast_time(Z + h, scale) - load_air_blast_time(std::max(Z - h, 0.0), scale);
      const double dz = Z + h - std::max(Z - h, 0.0);
      v[1] = radius * unit_length();
      v[2] = 1000.0 * b.pr * unit_pressure();
      v[3] = 1000.0 * b.ps * unit_pressure();
      v[4] = dt > 0.0 ? scale * dz / dt * unit_velocity() : 0.0;
    }
    line(korvane::fortran_write("(5e13.4)", v[0], v[1], v[2], v[3], v[4]));
  }
  std::fclose(f);
}

void echo_command(const Command& c, double first_arrival) {
  char type_name[21] = {};
  get_entity_type(c.type, type_name);
  std::string tn(type_name, 20);
  tn.erase(tn.find_last_not_of(' ') + 1);
  echo_i("  COMMAND ID", c.id);
  echo_c("  TITLE", c.title);
  echo_c("  Entity type", tn);
  echo_i("  Entity ID", c.entity_shown);
  echo_r("  Charge size (kg TNT)", c.W);
  echo_r("  xc", c.xc[0]);
  echo_r("  yc", c.xc[1]);
  echo_r("  zc", c.xc[2]);
  echo_i("  Diffraction level", c.diffraction);
  echo_r("  Detonation time", c.detonation);
  static const char* const axes[] = {"no", "X", "Y", "Z"};
  echo_c("  Ground reflection", axes[c.ground]);
  echo_r("  Arrival time", first_arrival + c.detonation);
  echo_r("  Time offset", c.offset == 1 ? first_arrival : 0.0);
  echo_r("  End time", c.end);
  korvane::write_blank();
}

// Air-blast slots of the sensors (kind 5) for the first 12 sources: the
// visibility test has written the path of every sensor a source sees (and
// the weight of a diffracted source); here go the charge mass, the time
// shift and the weight of the other sources. The sensor evaluates every slot
// as a free-air burst; a source of a command with ground reflection is given
// the mass whose free-air scale is the surface burst's and half the weight,
// so a sensor takes the law the faces take. A sensor that the charge (or
// its ground image) or an earlier diffraction level of the command reaches
// takes nothing from the command's later diffracted sources.
void write_sensor_slots(const std::vector<Source>& sources, const std::vector<Command>& commands,
                        double first_arrival) {
  const int64_t n = iglobal(w::sensor_count);
  const auto idata = db_segment(ip_sensor_idata);
  const auto rdata = db_segment(ip_sensor_rdata);
  if (n <= 0 || idata.count < 20 * n || rdata.count < 100 * n) return;
  constexpr double free_air = 0.82207 * 0.82207 * 0.82207;
  std::vector<char> reached(static_cast<size_t>(n), 0);
  int32_t command = -1;
  for (size_t s = 0; s < sources.size() && s < 12; ++s) {
    const int k = static_cast<int>(s) + 1;
    const Source& src = sources[s];
    const Command& c = commands[static_cast<size_t>(src.command)];
    if (src.command != command) {
      command = src.command;
      std::fill(reached.begin(), reached.end(), 0);
    }
    const bool diffracted = src.kind == SourceKind::diffracted;
    const double mass = c.ground != 0 ? c.W / free_air : c.W;
    const double shift = -c.detonation + (c.offset == 1 ? first_arrival : 0.0);
    for (int64_t j = 0; j < n; ++j) {
      if (idata.data()[20 * j + 19] != 5) continue;
      double* r = rdata.data() + 100 * j;
      r[73 + k] = mass;
      r[85 + k] = shift;
      if (diffracted && reached[static_cast<size_t>(j)]) r[49 + k] = r[61 + k] = 0.0;
      if (!diffracted) r[61 + k] = r[49 + k] != 0.0 ? (c.ground != 0 ? 0.5 : 1.0) : 0.0;
      const bool marks = src.kind == SourceKind::direct || src.kind == SourceKind::ground || diffracted;
      if (marks && r[49 + k] != 0.0) reached[static_cast<size_t>(j)] = 1;
    }
  }
}

}  // namespace

void init_load_air_blast(int32_t& entries_out, int32_t pass) {
  const Records rec(kw_air_blast);
  const int32_t n = rec.count;
  entries_out = 0;
  if (n <= 0) return;
  const int32_t nfaces = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  const auto area = db_segment(ip_face_area);
  const double fL = unit_length(), fT = unit_time();

  std::vector<Command> commands(static_cast<size_t>(n));
  std::vector<Entry> entries;
  std::vector<int32_t> faces;
  double first_arrival = 1e20;  // over the whole call
  int32_t k = 0;                // source number (sensor slot)
  std::vector<Source> sources;  // command and kind of each source
  for (int32_t i = 1; i <= n; ++i) {
    Command& c = commands[static_cast<size_t>(i - 1)];
    int32_t nonblank = 0;
    korvane::set_title(rec.text(i, 160), c.title, nonblank, 160);
    c.title.erase(c.title.find_last_not_of(' ') + 1);
    const int32_t title_lines = nonblank == 1 ? 1 : 0;
    const int32_t line2 = 2 + title_lines;
    c.id = rec.i(i, 1);
    c.type = rec.i(i, 2);
    c.entity = rec.i(i, 3);
    c.entity_shown = c.type == 100 ? 0 : c.entity;
    c.W = rec.r(i, 1);
    for (int d = 0; d < 3; ++d) c.xc[d] = rec.r(i, 2 + d);
    const int32_t table = rec.i(i, 4);
    c.diffraction = std::min(rec.i(i, 5), 2);
    c.offset = rec.i(i, 6);
    const int32_t axis = rec.i(i, 7);
    c.ground = axis >= 1 && axis <= 3 ? axis : 0;
    c.end = rec.r(i, 5) == 0.0 ? 1e20 : rec.r(i, 5);
    c.detonation = rec.r(i, 6);
    c.positive = rec.i(i, 8);
    c.grazing = rec.r(i, 7) == 1.0 ? 0.0 : rec.r(i, 7);
    if (!(c.W > 0.0)) refuse(i, line2, 3, msg_charge_mass);
    // Reflecting surfaces: one rectangle per table row (coordinate system,
    // side a along its first axis, side b along its second).
    std::vector<Mirror> mirrors;
    if (table != 0) {
      const int32_t t = table_u2i(table);
      if (t == 0) refuse(i, line2, 7, 221);
      const auto tr = db_segment(ip_table_idata);
      const int32_t columns = tr(100 * (int64_t{t} - 1) + 2), rows = tr(100 * (int64_t{t} - 1) + 3);
      if (rows > 0 && columns < 3) refuse(i, line2, 7, msg_mirror_table);
      for (int32_t row = 1; row <= rows; ++row) {
        double cell[3];
        for (int col = 1; col <= 3; ++col) {
          const double args[3] = {static_cast<double>(table), static_cast<double>(row), static_cast<double>(col)};
          get_table_value(args, &cell[col - 1]);
        }
        Mirror m;
        const int32_t system = csys_u2i(static_cast<int32_t>(std::lround(cell[0])), 0);
        if (system == 0) refuse(i, line2, 7, msg_mirror_system);
        int kind = 0;
        double velocity[3];
        get_csys_data(system, 0, 0, kind, m.O, m.e1, m.e2, m.e3, velocity);
        m.a = cell[1];
        m.b = cell[2];
        mirrors.push_back(m);
      }
    }

    int32_t entity = c.entity;
    const int32_t message = load_faces_of_entity(c.type, entity, kw_air_blast, faces);
    if (message == 11) refuse(i, line2, 1, 11);
    if (message != 0) refuse(i, line2, 2, message);
    if (c.type == 100) c.type = 7;
    // Exterior faces only; with a ground, none below it and none lying on it
    // face down.
    std::vector<int32_t> list;
    list.reserve(faces.size());
    for (int32_t f : faces) {
      if (f < 1 || f > nfaces || ext(f) != 1) continue;
      if (c.ground != 0) {
        const double h = centre(3 * (int64_t{f} - 1) + c.ground);
        const double na = normal(3 * (int64_t{f} - 1) + c.ground);
        if (h < 0.0) continue;
        if (na < -0.999 && h < std::sqrt(area(f))) continue;
      }
      list.push_back(f);
    }
    const int count = static_cast<int>(list.size());
    const double Wc = std::pow(c.W, 0.3333333333333333) * (c.ground == 0 ? 0.82207 : 1.0);

    // Direct source.
    ++k;
    sources.push_back({i - 1, SourceKind::direct});
    std::unique_ptr<Trace> trace;
    if (c.diffraction > 0) trace = std::make_unique<Trace>(iglobal(w::node_count), nfaces);
    double source[3] = {c.xc[0], c.xc[1], c.xc[2]};
    double axis_vec[3] = {0.0, 0.0, 0.0};
    if (c.ground != 0) axis_vec[c.ground - 1] = 1.0;
    const double origin[3] = {0.0, 0.0, 0.0};
    double nearest = 1e20, none[3] = {0.0, 0.0, 0.0};
    if (count > 0)
      shadowing(0, source, list.data(), count, nearest, 0, origin, axis_vec, c.grazing, 1, 0.0, 1.0, none, k, 0.0);
    c.arrival = load_air_blast_time(nearest / (Wc * fL), Wc) * fT;
    first_arrival = std::min(first_arrival, c.arrival);
    add_entries(list, source, c, i, entries, nullptr, trace.get(), 0);

    // Ground image.
    if (c.ground != 0) {
      ++k;
      sources.push_back({i - 1, SourceKind::ground});
      for (int32_t& f : list) f = std::abs(f);
      double image[3] = {c.xc[0], c.xc[1], c.xc[2]};
      double plane_normal[3] = {0.0, 0.0, 0.0};
      plane_normal[c.ground - 1] = 1.0;
      double near_image = 1e20;
      if (count > 0)
        shadowing(0, image, list.data(), count, near_image, 1, origin, plane_normal, c.grazing, 1, 0.0, 1.0, none, k,
                  0.0);
      add_entries(list, image, c, i, entries, nullptr, trace.get(), 0);
    }

    // Images of the charge (and of its ground image) in the reflecting
    // surfaces, each seen only through its rectangle.
    for (const Mirror& m : mirrors) {
      const double behind = (c.xc[0] - m.O[0]) * m.e3[0] + (c.xc[1] - m.O[1]) * m.e3[1] + (c.xc[2] - m.O[2]) * m.e3[2];
      for (int from_ground = 0; from_ground <= (c.ground != 0 ? 1 : 0); ++from_ground) {
        ++k;
        sources.push_back({i - 1, SourceKind::mirror});
        if (behind < 0.0) continue;  // the charge lies behind the surface
        for (int32_t& f : list) f = std::abs(f);
        double image[3] = {c.xc[0], c.xc[1], c.xc[2]};
        if (from_ground == 1) image[c.ground - 1] = -image[c.ground - 1];
        double plane_normal[3] = {m.e3[0], m.e3[1], m.e3[2]};
        double near_mirror = 1e20;
        if (count > 0)
          shadowing(0, image, list.data(), count, near_mirror, 1, m.O, plane_normal, 0.0, 1, 0.0, 1.0, none, k, 0.0);
        add_entries(list, image, c, i, entries, &m, trace.get(), 1);
      }
    }

    // Diffraction from the charge's slot, and from the surfaces' slot when
    // the table has two rows or more; none when the table has no rows.
    if (trace && count > 0 && !(table != 0 && mirrors.empty())) {
      for (int32_t& f : list) f = std::abs(f);
      diffract(c, i - 1, list, mirrors.size() >= 2 ? 2 : 1, *trace, entries, k, sources);
    }
  }

  write_sensor_slots(sources, commands, first_arrival);

  // Entries ordered by face, sources in the order they were traced.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.face < b.face; });
  entries_out = static_cast<int32_t>(entries.size());
  if (pass != 2) return;

  // The time offset starts the run when the blast first reaches the
  // structure: the same shift for every command that asks for it.
  const int64_t first = iglobal(w::face_load_records);
  for (size_t e = 0; e < entries.size(); ++e) {
    const Entry& en = entries[e];
    const Command& c = commands[static_cast<size_t>(en.command - 1)];
    int32_t* iw = db_span(ip_load_iface, 10 * (first + static_cast<int64_t>(e)) + 1, 10);
    double* rw = db_span(ip_load_rface, 10 * (first + static_cast<int64_t>(e)) + 1, 10);
    std::fill(iw, iw + 10, 0);
    std::fill(rw, rw + 10, 0.0);
    iw[0] = en.face;
    iw[2] = kAirBlastEntry;
    iw[4] = en.ground;
    iw[8] = en.positive == 1 ? 1 : 0;
    rw[0] = en.weight;
    rw[1] = -1e20;
    rw[2] = en.end;
    rw[3] = en.theta;
    rw[6] = en.R;
    rw[7] = en.W;
    rw[8] = en.shift + (c.offset == 1 ? first_arrival : 0.0);
  }
  iglobal(w::face_load_records) += entries_out;

  const std::string section = "[ LOAD AIR BLAST ]";
  korvane::write_iinfo(section, 0, static_cast<int32_t>(section.size()), 0);
  korvane::write_blank();
  for (size_t i = 0; i < commands.size(); ++i) {
    echo_command(commands[i], first_arrival);
    write_free_field(commands[i], static_cast<int32_t>(i + 1), first_arrival);
  }
}
