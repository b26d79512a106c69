// Stable time step with conventional mass scaling, added mass, the time-step
// history and the kinetic energy sums.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/step/run_health.h"
#include "solver/step/sms.h"
#include "solver/step/frequency_cutoff.h"
#include "solver/bc/bc_motion.h"
#include "solver/elements/hexl.h"
#include "solver/rigid/rigid.h"
#include "solver/elements/shell_mass.h"
#include "solver/loads/loads.h"
#include "solver/util/curve.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/report/error.h"
#include "solver/elements/shellq.h"
#include "solver/elements/shellt.h"
#include "solver/util/math.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_element.h"
#include "solver/materials/mat_main.h"
#include "solver/run/timer.h"
#include "solver/util/host_pieces.h"
#include "gpu/include/gpu/gpu_entry.h"

namespace {

constexpr double absent = 1e20;
constexpr int dt_out_unit = 108;
constexpr db_slot<'r'> fam_tstiff[10] = DB_FAMILY_SLOTS('r', tstiff);

// Step limit a feature left in a global word: only a positive value limits.
inline double limit(double v) { return v > 0.0 ? v : absent; }

// Running smallest element step of one call.
struct Smallest {
  double dt = absent;
  int32_t element = 0;
  int32_t family = 0;
};

// Nodal weights of an element's extra mass, by family and local node.
double mass_weight(int32_t family, int32_t k) {
  switch (family) {
  case 1: return 0.25;
  case 2: return 0.125;
  case 3: return k <= 4 ? 0.15625 : 0.0625;
  case 4: return k <= 8 ? 125.0 / 1728 : k <= 20 ? 50.0 / 1728 : k <= 26 ? 20.0 / 1728 : 8.0 / 1728;
  case 5: return k <= 4 ? 0.09 : k <= 16 ? 0.032 : 0.064;
  case 6: return k <= 8 ? 1.0 / 27 : k <= 32 ? 1.0 / 54 : k <= 56 ? 1.0 / 108 : 1.0 / 216;
  case 7: return 1.0 / 6;
  case 8: return k <= 6 ? 0.088235 : k <= 15 ? 0.031372 : 0.062745;
  case 9:
    if (k <= 6) return 0.055803571428571425;
    if (k == 7 || k == 8 || k == 11 || k == 12 || (k >= 17 && k <= 24)) return 0.022321428571428572;
    if (k == 9 || k == 10 || (k >= 13 && k <= 16)) return 0.027901785714285712;
    if (k <= 36) return 0.011160714285714286;
    return k <= 38 ? 0.03198939732142857 : 0.015994977937745194;
  default: return 0.0;
  }
}

double& part_word(double* rdata, int32_t part, int32_t word) { return rdata[1000 * (int64_t{part} - 1) + word - 1]; }

// Adds to the orthonormal directions q (n of them, three reals each) the
// part of e across them, made a unit, unless they number cap already or e
// lies (nearly) in their span; returns their new number.
int add_orthonormal(double* q, int n, int cap, const double* e) {
  if (n >= cap) return n;
  double v[3] = {e[0], e[1], e[2]};
  for (int j = 0; j < n; ++j) {
    const double a = v[0] * q[3 * j] + v[1] * q[3 * j + 1] + v[2] * q[3 * j + 2];
    for (int r = 0; r < 3; ++r) v[r] -= a * q[3 * j + r];
  }
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(l > 1e-6)) return n;
  for (int r = 0; r < 3; ++r) q[3 * n + r] = v[r] / l;
  return n + 1;
}

// The directions records of *BC_MOTION hold or drive the nodes in at the
// time of the call, up to three a node (orthonormal): renewed once a step
// when such records exist, kept from call to call (grown, never shrunk).
struct MotionHeld {
  std::vector<double> dir;
  std::vector<unsigned char> count;
  int32_t step = -1;
  double time = 0.0;
  static void add(void* context, int64_t node, const double* e) {
    MotionHeld& m = *static_cast<MotionHeld*>(context);
    unsigned char& c = m.count[static_cast<size_t>(node)];
    c = static_cast<unsigned char>(add_orthonormal(m.dir.data() + 9 * node, c, 3, e));
  }
  const MotionHeld* renew(int64_t nodes) {
    if (iglobal(w::motion_node_records) <= 0 || nodes <= 0) return nullptr;
    if (step != iglobal(w::step_counter) || time != rglobal(w::time) || count.size() < static_cast<size_t>(nodes)) {
      if (count.size() < static_cast<size_t>(nodes)) {
        count.resize(static_cast<size_t>(nodes));
        dir.resize(9 * static_cast<size_t>(nodes));
      }
      std::fill(count.begin(), count.begin() + nodes, static_cast<unsigned char>(0));
      bc_motion_translations(rglobal(w::time), &MotionHeld::add, this);
      step = iglobal(w::step_counter);
      time = rglobal(w::time);
    }
    return this;
  }
};

// Hexahedra one element across in two or more of their directions (both
// faces of the direction on the free surface): a row of elements, an element
// alone. The highest mode of such a row is close to the element's own (its
// nodes carry the mass of one or two elements), and the element's own is the
// breathing of its mean pressure, sqrt(8 K / rho * sum |dV/dx_a / V|^2) for
// the linear hexahedron, above the wave speed over the element size for any
// Poisson's ratio above 0. The element's highest eigenvalue with its lumped
// mass bounds every mode of any body made of such elements; the rank-one
// mean pressure makes it, with the deviatoric rest bounded by R and the
// breathing's deviatoric share d, at most the larger root of
// [[b + d, s], [s, R]] with s^2 = d (R - d): exact for a cube (d = 0), where
// the step becomes 2 / sqrt(max(b, R)). R is the deviatoric wave of the
// size, 7.3728 G / (rho h^2), the highest deviatoric frequency of a cube
// (8 G / (rho a^2), h = 0.96 a). Surrounded elements hold one another's
// breathing back and keep the wave-speed step. A face whose corners are all
// held along its normal (node constraints, a symmetry plane, held or driven
// translations of *BC_MOTION) is no free surface: the column of a
// one-dimensional model, held at its sides, keeps its step. The cubic
// hexahedron's thin elements step as an element alone (0.75 of their size).
struct ThinHexes {
  int32_t family = 0;
  const int32_t* node = nullptr;
  const double* coord = nullptr;
  const int32_t* face = nullptr;
  const int32_t* ext = nullptr;
  const int32_t* corners = nullptr;
  const double* normal = nullptr;
  const int32_t* bc = nullptr;
  const int32_t* in_plane = nullptr;
  const MotionHeld* motion = nullptr;
  const double* merge = nullptr;
  int32_t faces = 0;
  int64_t nodes = 0;
  ThinHexes(int32_t f, int32_t count) {
    if (f != 2 && f != 6) return;
    const int32_t nf = iglobal(w::face_count);
    face = seg::optional(seg::fam_face[f], 6 * int64_t{count});
    ext = nf > 0 ? seg::optional(ip_face_ext, nf) : nullptr;
    if (face == nullptr || ext == nullptr) return;
    merge = seg::optional(f == 2 ? ip_hexl_size_sf : ip_hexc_size_sf, 4 * int64_t{count});
    nodes = iglobal(w::node_count);
    if (f == 2) {
      node = seg::optional(seg::fam_node[f], 8 * int64_t{count});
      coord = seg::optional(ip_node_coord, 3 * nodes);
      if (node == nullptr || coord == nullptr) return;
    }
    static MotionHeld motion_held;
    motion = motion_held.renew(nodes);
    bc = seg::optional(ip_node_bc, nodes);
    corners = seg::optional(ip_face_1, 6 * int64_t{nf});
    normal = seg::optional(ip_face_norm, 3 * int64_t{nf});
    if (corners == nullptr || normal == nullptr) bc = nullptr, motion = nullptr;
    if (iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0)
      in_plane = seg::optional(ip_symm_plane_face, nf);
    faces = nf;
    family = f;
  }
  // Whether every corner of face k is held along the face's normal: the
  // normal lies in the span of the directions the corner is held in (its
  // constraint code, the records of *BC_MOTION in force).
  bool held(int32_t k) const {
    if (in_plane != nullptr && in_plane[k - 1] == 1) return true;
    if (bc == nullptr && motion == nullptr) return false;
    const double* n = normal + 3 * (int64_t{k} - 1);
    const int32_t* c = corners + 6 * (int64_t{k} - 1);
    for (int j = 0; j < 4; ++j) {
      if (c[j] == 0) continue;
      if (c[j] < 1 || c[j] > nodes) return false;
      const int64_t a = c[j] - 1;
      // The normal less its parts along an orthonormal set of the held directions.
      double r[3] = {n[0], n[1], n[2]}, q[18];
      int held_dirs = 0;
      auto take = [&](const double* e) {
        const int before = held_dirs;
        held_dirs = add_orthonormal(q, held_dirs, 6, e);
        if (held_dirs == before) return;
        const double* u = q + 3 * before;
        const double p = r[0] * u[0] + r[1] * u[1] + r[2] * u[2];
        for (int d = 0; d < 3; ++d) r[d] -= p * u[d];
      };
      if (bc != nullptr) {
        const int32_t code = bc[a];
        const int32_t* fixed = active_symm_plane[code >= 0 && code <= 7 ? code : 0];
        static constexpr double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int d = 0; d < 3; ++d)
          if (fixed[d] != 0) take(axes[d]);
      }
      if (motion != nullptr)
        for (int i = 0; i < motion->count[static_cast<size_t>(a)]; ++i) take(motion->dir.data() + 9 * a + 3 * i);
      if (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] > 1e-2) return false;
    }
    return true;
  }
  bool free(int32_t k) const { return k >= 1 && k <= faces && ext[k - 1] != 0 && !held(k); }
  // Two or more directions (face pairs 1-2, 3-4, 5-6) with both faces free.
  bool thin(int64_t i) const {
    if (family == 0) return false;
    const int32_t* e = face + 6 * i;
    // The cheap test first: both faces on the surface, in two directions or
    // more (the inner elements of a plate have one such direction and stop
    // here).
    bool surface[3];
    int open = 0;
    for (int d = 0; d < 3; ++d) {
      const int32_t a = e[2 * d], b = e[2 * d + 1];
      surface[d] = a >= 1 && a <= faces && b >= 1 && b <= faces && ext[a - 1] != 0 && ext[b - 1] != 0;
      open += surface[d] ? 1 : 0;
    }
    if (open < 2) return false;
    int across = 0;
    for (int d = 0; d < 3; ++d)
      if (surface[d] && free(e[2 * d]) && free(e[2 * d + 1])) ++across;
    return across >= 2;
  }
  // The element's step for its wave step dt (the factor, its scales
  // included, times h) with the wave speed c.
  double step(int64_t i, double dt, double c, double g, double k, double rho, double h) const {
    if (family == 0 || !(dt > 0.0) || !(h > 0.0) || !(c > 0.0) || !thin(i)) return dt;
    // The overall size factor: 0.75 for an element alone, lower with merged nodes.
    const double s4 = merge != nullptr && merge[4 * i + 3] > 0.0 ? merge[4 * i + 3] : 1.0;
    if (family == 6) return std::min(0.75 / s4, 1.0) * dt;
    if (!(rho > 0.0)) return dt;
    const HexlBreathing m = hexl_breathing(node + 8 * i, coord);
    if (!(m.bulk > 0.0)) return dt;
    const double b = 8.0 * std::max(k, 0.0) / rho * m.bulk;
    const double d = std::max(g, 0.0) / rho * m.shear;
    const double size = h / s4;
    const double R = std::max(7.3728 * std::max(g, 0.0) / (rho * size * size), d);
    const double top = 0.5 * (b + d + R + std::sqrt((b + d - R) * (b + d - R) + 4.0 * d * (R - d)));
    if (!(top > 0.0)) return dt;
    // dt carries the scales of the wave step: they scale this step alike.
    return std::min(dt, dt * c / h * 2.0 / std::sqrt(top));
  }
};

// The element steps of a family in pieces on the engine's workers, for the
// plain case: no selective or frequency-driven scaling, no heat step of an
// element, no petrified groups, past the start time. Every element's step and scales
// depend on its own data alone; the smallest step of the call and of each
// part, each part's largest scale and the critical step are kept per piece
// and joined in piece order with the comparisons of the element loop, so
// the results are those of the loop whatever the number of workers. A
// family that would erode an element for its step, or holds elements whose
// density is a state variable, goes through the loop (false, nothing done).
struct StepPiece {
  Smallest small;
  double critical = std::numeric_limits<double>::infinity();
  bool serial = false;
  // Per run of elements of one part: its smallest step and largest scale.
  struct PartRun {
    int32_t part;
    double dt;
    int32_t dt_element;
    double scale;
    int32_t scale_element;
  };
  std::vector<PartRun> runs;
};

bool compute_time_step_size_pieces(int32_t f, Smallest& small) {
  const int32_t count = iglobal(f);
  constexpr int64_t piece = host_pieces::kPiece;
  if (!gpu_engine_exists() || !host_pieces::spread() || count < 4 * piece) return false;
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  if (t == t0 || iglobal(w::sms_mode) == 1 || sms_in_force() || iglobal(w::freq_cut_count) != 0) return false;
  if (iglobal(w::petrify_count) > 0 && seg::optional(ip_petrify_solid.at(f), int64_t{count} + 1) != nullptr) return false;
  double T = std::min(limit(rglobal(w::dt_particles)), rglobal(w::dt_min));
  if (rglobal(w::dt) != 1e-20) T = std::min(T, 1.1 * rglobal(w::dt) / rglobal(w::dt_scale));
  const double scale_max = rglobal(w::mass_scale_max);
  const seg::Materials m = seg::materials();
  const int32_t* pid = seg::need(seg::fam_pid[f], count);
  const int32_t* fail = seg::need(seg::fam_fail[f], count);
  const double* esize = seg::need(seg::fam_esize[f], count);
  const double* stiff = seg::need(seg::fam_stiffness[f], 6 * int64_t{count});
  double* mscale = seg::need(seg::fam_mscale[f], 2 * int64_t{count});
  float* dt_word = seg::need(seg::fam_dt[f], count);
  const double* tstiff = seg::optional(fam_tstiff[f], count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)});
  const bool erodes = t > t0 && rdata != nullptr;
  const ThinHexes thin(f, count);
  const int64_t pieces = (count + piece - 1) / piece;
  // Kept from call to call: grown, never shrunk.
  static std::vector<StepPiece> kept;
  static std::vector<double> steps;
  static std::vector<unsigned char> counted;
  if (kept.size() < static_cast<size_t>(pieces)) kept.resize(static_cast<size_t>(pieces));
  if (steps.size() < static_cast<size_t>(count)) {
    steps.resize(static_cast<size_t>(count));
    counted.resize(static_cast<size_t>(count));
  }
  // First the element steps alone, and whether the loop must run instead.
  host_pieces::run(count, [&](int64_t first, int64_t last) {
    for (int64_t a = first; a < last; a += piece) {
      StepPiece& r = kept[static_cast<size_t>(a / piece)];
      r.serial = false;
      double last_g = 0.0, last_k = 0.0, last_rho = 0.0, last_factor = 0.0, last_c = 0.0;
      for (int64_t i = a; i < std::min(a + piece, last); ++i) {
        counted[static_cast<size_t>(i)] = 0;
        if (fail[i] == 1) continue;
        const int32_t p = pid[i];
        const int32_t type = seg::part_type(m, p);
        if (tstiff && tstiff[i] != 0.0 && (type != 4 || iglobal(w::thermal_analysis) == 1)) {
          r.serial = true;
          break;
        }
        if (type == 4) continue;
        if (type == 29) {
          r.serial = true;
          break;
        }
        const int32_t mat = (p >= 1 && m.part_matid) ? m.part_matid[p - 1] : 0;
        const double rho = mat >= 1 && m.mat_parm ? m.mat_parm[200 * (mat - 1)] : 0.0;
        const double h = esize[i];
        const double* st = stiff + 6 * i;
        const double g = st[0], k = st[1], L = st[2], D = st[3];
        if (g <= 0.0 && k <= 0.0) continue;
        if (!(g == last_g && k == last_k && rho == last_rho)) {
          last_factor = element_wave_factor(g, k, rho, 0.0, 1.0, last_c);
          last_g = g;
          last_k = k;
          last_rho = rho;
        }
        double dt_e = thin.step(i, last_factor * h, last_c, g, k, rho, h);
        if (h != 0.0 && L / h != 0.0) {
          const double zeta = (1.0 - D) * L / h;
          dt_e *= std::sqrt(zeta * zeta + 1.0) - zeta;
        }
        if (erodes && p >= 1 && dt_e < part_word(rdata, p, 6)) {
          r.serial = true;
          break;
        }
        steps[static_cast<size_t>(i)] = dt_e;
        counted[static_cast<size_t>(i)] = 1;
      }
    }
  });
  for (int64_t k = 0; k < pieces; ++k)
    if (kept[static_cast<size_t>(k)].serial) return false;
  // Then each element's step word and scales, and the piece's smallest and largest.
  host_pieces::run(count, [&](int64_t first, int64_t last) {
    for (int64_t a = first; a < last; a += piece) {
      StepPiece& r = kept[static_cast<size_t>(a / piece)];
      r.small = Smallest{};
      r.critical = std::numeric_limits<double>::infinity();
      r.runs.clear();
      StepPiece::PartRun* run = nullptr;
      for (int64_t i = a; i < std::min(a + piece, last); ++i) {
        if (counted[static_cast<size_t>(i)] == 0) continue;
        const int32_t p = pid[i];
        const int32_t e = static_cast<int32_t>(i) + 1;
        const double dt_e = steps[static_cast<size_t>(i)];
        dt_word[i] = static_cast<float>(dt_e);
        if (dt_e < r.small.dt) r.small = {dt_e, e, f};
        if (rdata && p >= 1 && (run == nullptr || run->part != p)) {
          r.runs.push_back({p, std::numeric_limits<double>::infinity(), 0, -std::numeric_limits<double>::infinity(), 0});
          run = &r.runs.back();
        }
        if (rdata && p >= 1 && dt_e < run->dt) {
          run->dt = dt_e;
          run->dt_element = e;
        }
        double step = dt_e;
        double* ms = mscale + 2 * i;
        if (T > dt_e) {
          ms[1] = std::max(ms[1], ms[0]);
          double M = (T / dt_e) * (T / dt_e);
          if (M > scale_max) {
            step = T * std::sqrt(scale_max / M);
            M = scale_max;
          } else {
            step = T;
          }
          ms[0] = M;
          if (rdata && p >= 1 && M > run->scale) {
            run->scale = M;
            run->scale_element = e;
          }
        } else {
          ms[0] = 0.0;
        }
        r.critical = min_keeping_nan(r.critical, step);
      }
    }
  });
  for (int64_t k = 0; k < pieces; ++k) {
    const StepPiece& r = kept[static_cast<size_t>(k)];
    if (r.small.element != 0 && r.small.dt < small.dt) small = r.small;
    for (const StepPiece::PartRun& run : r.runs) {
      if (run.dt_element != 0 && run.dt < part_word(rdata, run.part, 52)) {
        part_word(rdata, run.part, 51) = static_cast<float>(element_i2u(run.dt_element, f));
        part_word(rdata, run.part, 52) = run.dt;
      }
      if (run.scale_element != 0 && run.scale > part_word(rdata, run.part, 40)) {
        part_word(rdata, run.part, 40) = run.scale;
        part_word(rdata, run.part, 41) = static_cast<float>(element_i2u(run.scale_element, f));
      }
    }
    rglobal(w::dt_critical) = min_keeping_nan(rglobal(w::dt_critical), r.critical);
  }
  return true;
}

void compute_time_step_size_2(int32_t f, Smallest& small) {
  const int32_t count = iglobal(f);
  if (count <= 0) return;
  if (compute_time_step_size_pieces(f, small)) return;
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  double T = std::min(limit(rglobal(w::dt_particles)), rglobal(w::dt_min));
  if (rglobal(w::dt) != 1e-20) T = std::min(T, 1.1 * rglobal(w::dt) / rglobal(w::dt_scale));
  const seg::Materials m = seg::materials();
  const int32_t* pid = seg::need(seg::fam_pid[f], count);
  const int32_t* fail = seg::need(seg::fam_fail[f], count);
  const double* esize = seg::need(seg::fam_esize[f], count);
  const double* stiff = seg::need(seg::fam_stiffness[f], 6 * int64_t{count});
  double* mscale = seg::need(seg::fam_mscale[f], 2 * int64_t{count});
  float* dt_word = seg::need(seg::fam_dt[f], count);
  const double* tstiff = seg::optional(fam_tstiff[f], count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)});
  // The scaled step only once the solve is in force: before the start time
  // the elements run on their lumped masses.
  const bool sms = iglobal(w::sms_mode) == 1, scaled = sms_in_force();
  const bool cutoff = iglobal(w::freq_cut_count) != 0;
  const ThinHexes thin(f, count);
  double last_g = 0.0, last_k = 0.0, last_rho = 0.0, last_r = 1.0, last_factor = 0.0, last_c = 0.0;
  // Elements of petrified groups move rigidly and leave the step.
  const int32_t* petrified =
      iglobal(w::petrify_count) > 0 ? seg::optional(ip_petrify_solid.at(f), int64_t{count} + 1) : nullptr;
  for (int32_t e = 1; e <= count; ++e) {
    if (fail[e - 1] == 1) continue;
    const int32_t p = pid[e - 1];
    const bool stone = petrified != nullptr && petrified[e - 1] == 1;
    if (stone) mscale[2 * (int64_t{e} - 1)] = 0.0;
    const int32_t type = stone ? 4 : seg::part_type(m, p);
    const double h = esize[e - 1];
    const double kt = tstiff ? tstiff[e - 1] : 0.0;
    const double own_thermal = kt != 0.0 ? 0.3 * kt * h * h : absent;
    if (type == 4) {
      if (iglobal(w::thermal_analysis) == 1 && kt != 0.0) {
        rglobal(w::dt_thermal) = std::min(own_thermal, rglobal(w::dt_thermal));
        if (own_thermal < small.dt) small = {own_thermal, e, f};
        if (rdata && p >= 1 && own_thermal < part_word(rdata, p, 52)) {
          part_word(rdata, p, 51) = static_cast<float>(element_i2u(e, f));
          part_word(rdata, p, 52) = own_thermal;
        }
        rglobal(w::dt_critical) = min_keeping_nan(rglobal(w::dt_critical), std::max(rglobal(w::dt_thermal), T));
      }
      continue;
    }
    const double s = scaled ? sms_factor(e, f) : 0.0;
    const double r = scaled ? rms_factor(e, f) : 1.0;
    const int32_t mat = (p >= 1 && m.part_matid) ? m.part_matid[p - 1] : 0;
    const double rho = type == 29 ? element_density(e, f) : (mat >= 1 && m.mat_parm ? m.mat_parm[200 * (mat - 1)] : 0.0);
    const double* st = stiff + 6 * (int64_t{e} - 1);
    const double g = st[0], k = st[1], L = st[2], D = st[3];
    if (g <= 0.0 && k <= 0.0) continue;
    // The factor of the element before serves while its moduli, density and
    // rotational scaling are this element's and no selective factor applies.
    if (!(g == last_g && k == last_k && rho == last_rho && r == last_r && s == 0.0)) {
      last_factor = element_wave_factor(g, k, rho, s, r, last_c);
      last_g = g;
      last_k = k;
      last_rho = rho;
      last_r = r;
    }
    double dt_e = thin.step(e - 1, last_factor * h, last_c, g, k, rho, h);
    if (h != 0.0 && L / h != 0.0) {
      const double zeta = (1.0 - D) * L / h;
      dt_e *= std::sqrt(zeta * zeta + 1.0) - zeta;
    }
    if (t == t0) {
      rglobal(w::dt_old) = dt_e;
      update_list_of_smallest_elements(e, f);
    }
    if (kt != 0.0) {
      // The running thermal minimum limits the global step (below), not the
      // erosion and mass-scaling tests of later elements.
      rglobal(w::dt_thermal) = std::min(own_thermal, rglobal(w::dt_thermal));
      dt_e = std::min(dt_e, own_thermal);
    }
    dt_word[e - 1] = static_cast<float>(dt_e);
    if (t > t0 && rdata && p >= 1 && dt_e < part_word(rdata, p, 6)) {
      if (sms) sms_remove_element(e, f);
      erode_element(e, f, 1);
      continue;
    }
    if (dt_e < small.dt) small = {dt_e, e, f};
    if (rdata && p >= 1 && dt_e < part_word(rdata, p, 52)) {
      part_word(rdata, p, 51) = static_cast<float>(element_i2u(e, f));
      part_word(rdata, p, 52) = dt_e;
    }
    double step = dt_e;
    double* ms = mscale + 2 * (int64_t{e} - 1);
    if (T > dt_e) {
      // The matrix of a selectively scaled element keeps its own largest
      // applied scale (the added-mass pass sets it).
      if (!(sms && sms_factor(e, f) != 0.0)) ms[1] = std::max(ms[1], ms[0]);
      double M = (T / dt_e) * (T / dt_e);
      if (s != 0.0) {
        // A selectively scaled element reaches a step by its coupling
        // factor, not by its whole mass: the factor its step asks for,
        // relative to the one it has.
        M = sms_factor_for_step(s, T / dt_e) / s;
        if (M > rglobal(w::mass_scale_max)) {
          M = rglobal(w::mass_scale_max);
          step = dt_e * std::pow((1.0 + 0.9 * s * M) / (1.0 + 0.9 * s), 0.48);
        } else {
          step = T;
        }
      } else if (M > rglobal(w::mass_scale_max)) {
        step = T * std::sqrt(rglobal(w::mass_scale_max) / M);
        M = rglobal(w::mass_scale_max);
      } else {
        step = T;
      }
      ms[0] = M;
      if (rdata && p >= 1 && M > part_word(rdata, p, 40)) {
        part_word(rdata, p, 40) = M;
        part_word(rdata, p, 41) = static_cast<float>(element_i2u(e, f));
      }
    } else {
      ms[0] = 0.0;
    }
    // Members of a frequency cut-off report its target step; a command's
    // switch keeps them out of conventional mass scaling.
    if (cutoff) {
      if (freq_cut_unscaled(e, f)) {
        ms[0] = 0.0;
        step = dt_e;
      }
      freq_cut_element_dt(e, f, step, last_c, ms[0]);
    }
    rglobal(w::dt_critical) = min_keeping_nan(rglobal(w::dt_critical), step);
  }
}

// A step below this fraction of the first one of the run, or one that would
// need more than this many steps to reach the end time, and that no erosion
// lifts, would take the run forever: it stops naming the element. The count
// rules need an end time: a run ended by its termination function has none
// (its end time is the open 1e20). An end time given that far with nothing
// else to end the run is one no run reaches: the rules refuse it.
constexpr double kVanishingStep = 1.0e-6;
constexpr double kMostSteps = 1.0e12;
constexpr double kUnreachableEndTime = 1.0e19;
// "The run needs more steps than the step limit allows".
constexpr int32_t kStepLimit = 16260;
constexpr int32_t kTimeKeyword = 21;

// The element of the smallest step, named for the user.
std::string smallest_element_text(const Smallest& small) {
  const bool shell = small.family == 91 || small.family == 92;
  const int32_t part = element_pid(small.element, small.family);
  std::string element = std::string(shell ? "shell element ID " : "element ID ") +
                        std::to_string(element_i2u(small.element, small.family));
  if (part > 0) element += ", part ID " + std::to_string(part_i2u(part));
  return "smallest step in " + element;
}

void check_vanishing_step(double dt, const Smallest& small) {
  static double first = 0.0;
  if (iglobal(w::pass_counter) == 0 || !(first > 0.0)) first = dt;
  const double left = rglobal(w::end_time) - rglobal(w::time);
  const bool open_end = iglobal(w::termination_curve) != 0;
  // Before the first step: the steps the run needs at its first step.
  const bool beyond_bound = iglobal(w::pass_counter) == 0 && rglobal(w::time) == rglobal(w::start_time) && !open_end && dt > 0.0 && left > step_count_bound() * dt;
  const bool too_many = !open_end && left > kMostSteps * dt;
  if (!(left > 0.0) || (!(dt < kVanishingStep * first) && !too_many && !beyond_bound)) return;
  std::vector<std::string> items;
  char line[240];
  std::snprintf(line, sizeof line, "time step %.4E, first step %.4E, at time %.4E", dt, first, rglobal(w::time));
  items.emplace_back(line);
  if (beyond_bound) {
    std::snprintf(line, sizeof line,
                  "the end time %.4E needs about %.4E steps at the first step; at most %.4E steps are run "
                  "(command-line option --max-steps)",
                  rglobal(w::end_time), left / dt, step_count_bound());
    items.emplace_back(line);
  }
  if (small.element > 0) items.push_back(smallest_element_text(small));
  // The step limit names the end time unless the step itself has vanished
  // (below the first step, or a step no end time could wait for); an end
  // time beyond what any run reaches is the end time's fault whatever the step.
  const bool unreachable = !open_end && !(rglobal(w::end_time) < kUnreachableEndTime);
  if (beyond_bound && (unreachable || !(dt < kVanishingStep * first || too_many))) {
    // The end time of *TIME asks for the steps: named at its field.
    items.emplace_back("Hint: shorten the end time, or raise the limit with --max-steps");
    std::string detail;
    for (const std::string& item : items) detail += (detail.empty() ? "" : "\n") + item;
    korvane::error_detail(detail);
    iglobal(w::message_value) = -12345;
    if (db_segment(ip_ipos, kTimeKeyword).filled >= 3) korvane::error0(kTimeKeyword, 1, 1, 1, kStepLimit, 0);
    else korvane::error0(0, 0, 0, 0, kStepLimit, 0);
    if (iglobal(w::model_check) == 0) korvane::stop_code(1);
    return;
  }
  items.emplace_back("Hint: check that element's shape and material, or let its part erode elements below a step");
  korvane::error_list(385, items);
}

// A step that has collapsed without vanishing: the run would step on for
// hours with its energy still in balance. Its cost is the steps still to go
// at the present step over the steps the whole run needed at its start (the
// time to go at its first step over the smallest step of its first ten
// steps, which lets the steps that features only set after the first pass
// settle). More than kCollapseWarn times is reported once; more than
// kCollapseStop times stops the run. A step the analyst's maximum step sets
// is the analyst's choice, and a step nothing bounds follows the loads:
// neither counts. Kept per run, like the first step above: a continued run
// starts its own count.
constexpr int32_t kCollapseSettle = 10;
constexpr double kCollapseWarn = 10.0;
constexpr double kCollapseStop = 100.0;
constexpr int32_t kStepCollapsing = 389;
constexpr int32_t kStepCollapsed = 399;

void check_collapsing_step(bool unbounded, const Smallest& small) {
  static double start_left = 0.0, start_step = 0.0;
  static int32_t calls = 0;
  static bool warned = false;
  const int32_t pass = iglobal(w::pass_counter);
  const double left = rglobal(w::end_time) - rglobal(w::time);
  const double stable = rglobal(w::dt_scale) * rglobal(w::dt_critical);
  const bool counts = !unbounded && stable < rglobal(w::dt_max) && iglobal(w::termination_curve) == 0;
  if (pass == 0 || calls == 0) {
    start_left = left < kUnreachableEndTime ? left : 0.0;
    start_step = absent;
    warned = false;
    calls = 0;
  }
  if (calls < kCollapseSettle) {
    ++calls;
    if (counts && stable > 0.0) start_step = std::min(start_step, stable);
    return;
  }
  if (!counts || !(start_left > 0.0) || !(left > 0.0) || !(stable > 0.0) || !(start_step < absent)) return;
  const double cost = (left / stable) / (start_left / start_step);
  const bool stop = cost > kCollapseStop;
  if (!(cost > kCollapseWarn) || (warned && !stop)) return;
  std::vector<std::string> items;
  char line[320];
  std::snprintf(line, sizeof line,
                "time step %.4E at time %.4E, step %d; at its start %.4E: %.4E steps to go, %.1f times the "
                "%.4E steps the run needed at its start",
                stable, rglobal(w::time), pass, start_step, left / stable, cost, start_left / start_step);
  items.emplace_back(line);
  if (small.element > 0 && small.dt <= rglobal(w::dt_critical)) items.push_back(smallest_element_text(small));
  else if (rglobal(w::dt_contact) <= rglobal(w::dt_critical)) items.emplace_back("the contact step sets the step");
  if (stop) {
    items.emplace_back("Hint: check that element's shape and material; the erosion time step of *PART, or a minimum "
                       "time step, keeps such a run going");
    korvane::error_list(kStepCollapsed, items);
    return;
  }
  std::snprintf(line, sizeof line, "the run goes on; beyond %.0f times it stops", kCollapseStop);
  items.emplace_back(line);
  warned = true;
  korvane::warning_list(kStepCollapsing, items);
}

// The step of a model that nothing bounds, or absent when the analyst's
// maximum step (or its function) is to be the step, or when nothing in the
// model moves (no node, no rigid body: a run of the one-dimensional blast
// alone).
double unbounded_step() {
  if (rglobal(w::dt_max) < 1e10 || iglobal(w::dt_max_curve) != 0) return absent;
  if (iglobal(w::node_count) <= 0 && iglobal(w::rigid_body_count) <= 0) return absent;
  double dt = absent;
  const double span = rglobal(w::end_time) - rglobal(w::start_time);
  if (span > 0.0 && span < kUnreachableEndTime) dt = span / 1000.0;
  if (rglobal(w::series_interval) > 0.0) dt = std::min(dt, rglobal(w::series_interval));
  if (rglobal(w::frame_interval) > 0.0) dt = std::min(dt, rglobal(w::frame_interval));
  double spin = 0.0;
  for (int32_t b = 1; b <= iglobal(w::rigid_body_count); ++b) {
    const double wx = rigid_word(b, 17), wy = rigid_word(b, 18), wz = rigid_word(b, 19);
    spin = std::max(spin, std::sqrt(wx * wx + wy * wy + wz * wz));
  }
  if (spin > 0.0) dt = std::min(dt, 0.01 / spin);
  return dt;
}

void write_dt_row(double dt, const Smallest& small) {
  const double dp = rglobal(w::dt_particles) >= 9.9e19 || rglobal(w::dt_particles) <= 0.0 ? 0.0 : rglobal(w::dt_particles);
  auto shown = [](double v) { return (v == absent || v <= 0.0) ? 0.0 : v; };
  const double sph = shown(rglobal(w::dt_sph));
  const double contact = shown(rglobal(w::dt_contact));
  const double el = small.element != 0 ? small.dt : 0.0;
  const double p_dt = rglobal(w::last_dt), p_sph = rglobal(w::last_dt_sph), p_dp = rglobal(w::last_dt_particles), p_c = rglobal(w::last_dt_contact);
  const double change = std::max({std::fabs(dt - p_dt) / p_dt, (sph - p_sph) / p_sph, (dp - p_dp) / p_dp,
                                  (contact - p_c) / p_c});
  const bool due = rglobal(w::since_series) >= rglobal(w::series_interval) || (rglobal(w::time) >= rglobal(w::end_time) && iglobal(w::springback_running) == 0) || change > 0.01;
  if (due) {
    if (rglobal(w::time) == rglobal(w::start_time)) {
      korvane::write_iinfo("[ SIMULATION OUTPUT ]", 0, 21, 0);
      korvane::write_blank();
    }
    const int32_t id = small.element != 0 ? element_i2u(small.element, small.family) : 0;
    if (iglobal(w::run_report) == 1)
      korvane::ascii_write(dt_out_unit, "(1p,12e15.7,2i10,e13.5)", rglobal(w::time), dt, el, sph, dp, contact,
                           shown(rglobal(w::dt_springs)), shown(rglobal(w::dt_thermal)), shown(rglobal(w::dt_joints)), shown(rglobal(w::dt_rebars)),
                           shown(rglobal(w::dt_dampers)), shown(rglobal(w::dt_gas)), id, iglobal(w::step_counter), static_cast<double>(timer(12)));
  }
  rglobal(w::last_dt) = std::max(dt, 1e-20);
  rglobal(w::last_dt_sph) = std::max(sph, 1e-20);
  rglobal(w::last_dt_particles) = std::max(dp, 1e-20);
  rglobal(w::last_dt_contact) = std::max(contact, 1e-20);
}

}  // namespace

double sms_factor_for_step(double s, double ratio) {
  // The step grows with (1 + 0.9 s)^0.48 (element_wave_factor).
  return ((1.0 + 0.9 * s) * std::pow(ratio, 1.0 / 0.48) - 1.0) / 0.9;
}

double element_wave_factor(double g, double k, double rho, double sms, double rms, double& wave_speed) {
  const double F = g <= 0.0 ? 2.0 : std::min(std::max(0.2 * k / g, 1.0), 2.0);
  wave_speed = std::sqrt((1.333333 * g + F * k) / rho);
  return std::pow(1.0 + 0.9 * sms, 0.48) * std::sqrt(rms) / wave_speed;
}

void compute_contact_time_step_size() {
  const double o = rglobal(w::dt_contact);
  double n = absent;
  const int32_t c = iglobal(w::contact_count);
  if (c > 0) {
    if (const double* rd = seg::optional(ip_csup_rdat, 100 * int64_t{c})) {
      for (int32_t j = 0; j < c; ++j) n = std::min(n, limit(rd[100 * j + 2]));
      if (rglobal(w::time) == rglobal(w::start_time)) n = std::min(n, limit(rd[33]));
    }
    if (iglobal(w::pdomain_count) != 0) n = std::min(n, limit(rglobal(w::dt_particle_contact)));
  } else if (iglobal(w::pdomain_count) != 0) {
    n = std::min(absent, limit(rglobal(w::dt_particle_contact)));
  }
  rglobal(w::dt_contact) = n;
  if (o != absent && n != absent && o > 0.0) rglobal(w::dt_contact) = std::min(0.99 * o + 0.01 * n, n);
}

double kinetic_energy(int32_t kind) {
  const int64_t n = iglobal(w::node_count);
  if ((kind != 1 && kind != 2) || n <= 0) return 0.0;
  const double* m = seg::need(ip_node_mass, n);
  const double* a = seg::optional(ip_node_addmass, n);
  const double* v = seg::need(ip_node_velo, 3 * n);
  double e = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double v2 = v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2];
    const double add = a ? a[i] : 0.0;
    e += 0.5 * (kind == 1 ? m[i] + add : add) * v2;
  }
  return e;
}

void add_mass() {
  const int64_t n = iglobal(w::node_count);
  double* addmass = seg::optional(ip_node_addmass, n);
  if (addmass == nullptr) return;
  const double* addstat = seg::optional(ip_node_addstat, n);
  // On the GPU path the nodes in pieces on the engine's workers, and a
  // family none of whose elements is scaled is looked at in pieces alone.
  const bool pieces = gpu_engine_exists() && host_pieces::spread();
  const auto reset = [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) addmass[i] = addstat ? addstat[i] : 0.0;
  };
  if (pieces) host_pieces::run(n, reset);
  else reset(0, n);
  // Before the solve is in force the elements run on their lumped masses
  // and take the plain nodal added mass.
  const bool in_force = sms_in_force();
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f);
    if (count <= 0) continue;
    const int32_t nn = db_family_nodes[f];
    const int32_t* node = seg::need(seg::fam_node[f], int64_t{nn} * count);
    const int32_t* fail = seg::need(seg::fam_fail[f], count);
    double* mscale = seg::need(seg::fam_mscale[f], 2 * int64_t{count});
    const double* mass = seg::need(seg::fam_mass[f], count);
    if (pieces && !in_force) {
      // An element adds mass only when its scale is above 1.
      std::atomic<bool> scaled{false};
      host_pieces::run(count, [&](int64_t first, int64_t last) {
        for (int64_t e = first; e < last; ++e)
          if (fail[e] != 1 && mscale[2 * e] > 1.0) {
            scaled.store(true, std::memory_order_relaxed);
            return;
          }
      });
      if (!scaled.load()) continue;
    }
    for (int32_t e = 0; e < count; ++e) {
      if (fail[e] == 1) continue;
      const double Y = std::max(mscale[2 * e], 1.0);
      // Elements of parts without selective scaling take the plain nodal
      // added mass: the matrix holds no terms for them.
      if (in_force && sms_factor(e + 1, f) != 0.0) {
        // The matrix keeps the applied scale while the asked one stays
        // within [0.8, 1] of it.
        const double Z = std::max(mscale[2 * e + 1], 1.0);
        const double N = Y > Z ? sms_scale_factor(Y) : Y < 0.8 * Z ? Y : 0.0;
        if (N == 0.0) continue;
        mscale[2 * e] = mscale[2 * e + 1] = N;
        sms_change_element_scale(e + 1, f, Z, N);
        continue;
      }
      if (!(Y > 1.0)) continue;
      const double extra = (Y - 1.0) * mass[e];
      for (int32_t k = 1; k <= nn; ++k) addmass[node[int64_t{nn} * e + k - 1] - 1] += extra * mass_weight(f, k);
    }
  }
  sms_upload_values();
}

namespace {

// Smallest rise of the step, as a factor over the step before, and the
// passes between two rises.
constexpr double kStepRise = 1.001;
constexpr int32_t kRisePasses = 1;

}  // namespace

void compute_time_step_size() {
  timer_stop_(8);
  const int32_t parts = iglobal(w::part_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  if (rdata)
    for (int32_t p = 1; p <= parts; ++p)
      if (!(part_word(rdata, p, 53) == 1.0)) {
        part_word(rdata, p, 51) = 0.0;
        part_word(rdata, p, 52) = absent;
      }
  iglobal(w::sms_matrix_changed) = 0;
  if (iglobal(w::dt_min_curve) != 0 || iglobal(w::dt_max_curve) != 0) {
    rglobal(w::function_kinetic_energy) = kinetic_energy(1);
    rglobal(w::function_added_mass_energy) = kinetic_energy(2);
    rglobal(w::function_dt) = rglobal(w::dt);
    rglobal(w::function_time) = rglobal(w::time);
    if (iglobal(w::dt_min_curve) != 0) load_curve(iglobal(w::dt_min_curve), rglobal(w::time), rglobal(w::dt_min));
    if (iglobal(w::dt_max_curve) != 0) load_curve(iglobal(w::dt_max_curve), rglobal(w::time), rglobal(w::dt_max));
  }
  compute_contact_time_step_size();
  const double r9 = rglobal(w::dt_min);
  rglobal(w::dt_critical) = std::min({limit(rglobal(w::dt_dampers)), std::max(limit(rglobal(w::dt_rebars)), r9), std::max(r9, rglobal(w::dt_contact)),
                         std::max(limit(rglobal(w::dt_springs)), r9)});
  if (rglobal(w::dt_particle_contact) > 0.0) rglobal(w::dt_critical) = std::min(rglobal(w::dt_critical), rglobal(w::dt_particle_contact));
  rglobal(w::dt_critical) = std::min({rglobal(w::dt_critical), limit(rglobal(w::dt_particles)), limit(rglobal(w::dt_sph)), limit(rglobal(w::dt_joints)),
                         limit(rglobal(w::dt_gas))});
  rglobal(w::dt_thermal) = absent;
  Smallest small;
  // Frequency cut-off: the other candidates are divided by the square root
  // of the largest cut-off factor of the last step, and the factors start
  // over for this step's member elements.
  if (iglobal(w::freq_cut_count) != 0) {
    rglobal(w::dt_critical) /= std::sqrt(freq_cut_xi_max());
    freq_cut(nullptr, 2);
  }
  for (int32_t f = 1; f <= 9; ++f) compute_time_step_size_2(f, small);
  // The smallest shell step is that of this call.
  rglobal(w::dt_shell_min) = 1e20;
  if (iglobal(w::shellt_count) > 0) compute_time_step_size_shellt(shellt_arrays(), small.dt, small.element, small.family);
  if (iglobal(w::shellq_count) > 0) compute_time_step_size_shellq(shellq_arrays(), small.dt, small.element, small.family);
  double T = std::min(limit(rglobal(w::dt_particles)), rglobal(w::dt_min));
  if (rglobal(w::dt) != 1e-20) T = std::min(T, 1.1 * rglobal(w::dt) / rglobal(w::dt_scale));
  if (rglobal(w::dt_thermal) < absent) rglobal(w::dt_critical) = std::min(rglobal(w::dt_critical), std::max(rglobal(w::dt_thermal), T));
  add_mass();
  add_mass_shell();
  if (iglobal(w::pass_counter) == 0) write_list_of_smallest_elements();

  // Nothing bounded the step (a model of rigid parts alone, of loads and
  // masses) and no maximum step was given: the step follows the run instead,
  // a thousandth of its time, no more than the output intervals, and turning
  // no rigid body by more than 0.01 rad.
  const bool unbounded = rglobal(w::dt_critical) >= absent;
  if (unbounded) rglobal(w::dt_critical) = unbounded_step();
  // A critical step that is not a positive number would stall the run.
  if (!(rglobal(w::dt_critical) > 0.0)) korvane::error0(0, 0, 0, 0, 111, 1);
  const double old = rglobal(w::dt);
  rglobal(w::dt_old) = old;
  double dt = std::min(rglobal(w::dt_scale) * rglobal(w::dt_critical), rglobal(w::dt_max));
  // Past the end time only the springback stage steps on, with its own steps.
  if (!(iglobal(w::springback_running) == 1 && rglobal(w::time) >= rglobal(w::end_time)))
    dt = std::min(dt, 1.00001 * (rglobal(w::end_time) - rglobal(w::time)));
  if (old != 1e-20) dt = std::min(dt, 1.1 * old);
  // The step falls at once where the stable step asks for it, but rises
  // only once it may rise by a thousandth: held
  // against the small swings of the stable step as the elements vibrate.
  // The central difference scheme keeps the energy of a vibration exactly
  // while its step holds; a step that follows small swings at the elements'
  // own frequency pumps energy into them every cycle (a steel plate one
  // element thick poked at a node gained 4 % in 70000 steps from swings of
  // 5e-5 of its step). Larger swings (a rubber block squashed by a fifth)
  // the step follows as before.
  if (old != 1e-20 && dt > old && (dt < kStepRise * old || iglobal(w::step_counter) % kRisePasses != 0)) dt = old;
  // A step that nothing else bounds also follows the loads: it lands on the
  // breakpoints of the curves the loads and prescribed motions read against
  // the time and on the arrival of a blast at a face, and resolves the
  // curve's piece and the blast's phases it lies in by ten steps at least,
  // so that a short pulse is not stepped over.
  if (unbounded && rglobal(w::dt_critical) < absent) {
    const double span = rglobal(w::end_time) - rglobal(w::start_time);
    const double reached = 1e-9 * (span > 0.0 && span < kUnreachableEndTime ? span : dt);
    dt = std::min({dt, time_curves_step_limit(rglobal(w::time), reached),
                   air_blast_step_limit(rglobal(w::time), reached)});
  }
  if (!(dt > 0.0) && rglobal(w::time) < rglobal(w::end_time)) korvane::error0(0, 0, 0, 0, 111, 1);
  rglobal(w::dt) = dt;
  iglobal(w::step_counter) += 1;
  write_dt_row(dt, small);
  check_vanishing_step(dt, small);
  check_collapsing_step(unbounded, small);
}
