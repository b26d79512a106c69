// Run of *VAA: the run set-up, then every frame on the GPU engine or on the
// CPU. The CPU evaluation marches every trajectory of a frame sample by
// sample from the threat side: armour samples add h rho a g e to the
// equivalent thickness T (h the sample spacing, rho the armour factor, a the
// angle factor of the layer, g the gap factor, e the edge factor), and the
// trajectory's penetration ratio is D = min(P / max(T, 1e-20), 1e6) where it
// reaches the protected volume (or each vital volume).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "solver/report/error.h"
#include "solver/run/runtime_control.h"
#include "solver/run/timer.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/util/curve.h"
#include "solver/util/math_face.h"
#include "solver/util/util_korvane.h"
#include "solver/vaa/vaa.h"
#include "solver/vaa/vaa_commands.h"
#include "solver/vaa/vaa_run_internal.h"
#include "solver/vaa/vaa_search.h"
#include "solver/vaa/vaa_spall.h"

namespace vaa {

namespace {

// Integration points per element family, read by damaged_factor for families 1 to 9; entry 0 is a
// filler so that the family number indexes directly.
constexpr int32_t kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// y starts at 0, so that is the result if load_curve leaves it unset.
double curve_at(int32_t id, double x) {
  double y = 0.0;
  load_curve(id, x, y);
  return y;
}

// Frame geometry of the run (double precision).
struct Geometry {
  // gmin and gmax bound the search grid, while C is the centre of a second box, the target box, on
  // which the trajectories of each frame are centred.
  double gmin[3], gmax[3], cell[3], C[3];
  int32_t nx, ny, nz, n, nh, nv, frames;
  int64_t N;
  double Rg, Rt, P, h, A;
  int64_t M;
};

// Derives the run's lengths from the stored integer and real data, so the set-up must have filled
// both before this is called.
Geometry geometry() {
  Geometry g{};
  g.nh = idata(1), g.nv = idata(2), g.n = idata(3), g.N = idata(5);
  g.nx = idata(6), g.ny = idata(7), g.nz = idata(8), g.frames = idata(15);
  double rg = 0, rt = 0;
  const int32_t counts[3] = {g.nx, g.ny, g.nz};
  for (int d = 0; d < 3; ++d) {
    g.gmin[d] = sdata(9 + d), g.gmax[d] = sdata(12 + d);
    g.cell[d] = (g.gmax[d] - g.gmin[d]) / counts[d];
    const double bmin = sdata(15 + d), bmax = sdata(18 + d);
    g.C[d] = 0.5 * (bmin + bmax);
    rg += (g.gmax[d] - g.gmin[d]) * (g.gmax[d] - g.gmin[d]);
    rt += (bmax - bmin) * (bmax - bmin);
  }
  // Half the box diagonals: a sphere of this radius about the box centre holds the whole box, so
  // the same lengths serve every view direction.
  g.Rg = 0.5 * std::sqrt(rg);
  g.Rt = 0.5 * std::sqrt(rt);
  g.P = sdata(22);
  // The floor plus 1 makes the spacing h slightly smaller than the requested step, never larger.
  // With Rg = 1, P = 0.5 and sdata(21) = 1 the step is 0.125, 3.5 / 0.125 = 28 gives M = 29, and h
  // becomes 3.5 / 29 = 0.1207.
  g.M = static_cast<int64_t>(std::floor(3.5 * g.Rg / (0.25 * double{sdata(21)} * g.P))) + 1;
  g.h = 3.5 * g.Rg / static_cast<double>(g.M);
  // Area booked per trajectory: the square of side 2 Rt shared by n x n trajectories, hence (2 Rt
  // / n) squared.
  g.A = 4.0 * (g.Rt / g.n) * (g.Rt / g.n);
  return g;
}

// Offset of grid column (or row) i of n: -Rt to Rt; the centre line for n = 1.
double grid_offset(int32_t i, int32_t n, double Rt) {
  // A single trajectory has no spacing, and n - 1 would be a zero divisor. For n = 5 and Rt = 2,
  // columns 1, 3 and 5 give -2, 0 and 2.
  if (n < 2) return 0.0;
  return (2.0 * (i - 1) / static_cast<float>(n - 1) - 1.0) * Rt;
}

void print_trajectory_progress(int64_t t, int64_t total, int32_t& counter) {
  // Prints when the whole percentage passes the counter, and raises the counter by one per print.
  // With 1000 trajectories and a counter of 1, t = 19 (1 percent) is silent and t = 20 (2 percent)
  // prints. In a small run the counter lags behind the true percentage, because a call advances it
  // by one at most.
  if (static_cast<int32_t>(100.0f * static_cast<float>(t) / static_cast<float>(total)) <= counter) return;
  char text[64];
  std::snprintf(text, sizeof text, "Trajectory %-9lld", static_cast<long long>(t));
  std::string s(text);
  s.resize(60, ' ');
  print_progress_(counter, s.c_str(), s.size());
  ++counter;
}

// Everything the march of one trajectory reads.
struct March {
  // Held by reference, so the geometry and the work arrays must outlive the March. The raw
  // pointers below are not owned either: they point into database segments or into locals of
  // vaa_compute_cpu.
  const Geometry& geo;
  RunWork& w;
  CellGrid grid;
  EdgeData edges;
  SpallData* spall = nullptr;
  float* spall_prob = nullptr;
  // Part marks for the search; masking_count = 0 switches the masking test off altogether.
  std::vector<int32_t> masking_part;
  int32_t masking_count = 0, spall_count = 0, nvv = 0;
  int32_t keep_highest = 0;
  // Curve ids, where 0 means no curve and leaves the matching factor at 1.
  int32_t curve_gap = 0, curve_armour = 0, curve_angle = 0, curve_first = 0;
  double max_edge = 0.0;
  const int32_t* face_ext = nullptr;
  const double* face_norm = nullptr;
  // Vital volumes.
  std::vector<int32_t> volume_part;
  // Rows of volume_part per vital volume: the parts plus one, since part numbers start at 1.
  int64_t rows = 0;
  std::vector<int32_t> volume_inside, volume_hit, volume_layer_count;
  std::vector<double> multi;
  std::vector<float> sensitivity;
  // One trajectory.
  LayerList layers;
  int32_t neighbours[2000];

  March(const Geometry& g, RunWork& work) : geo(g), w(work) {}
};

// Impact face of a layer: exterior faces of the element (else of its
// neighbours) close to p and facing d.
bool impact_face(March& m, int32_t e, int32_t fam, const double* p, const double* d, double* normal) {
  // The start values admit a first face up to 2 h away, because its facing beats -1 whatever it
  // is.
  double best = m.geo.h, best_c = -1.0;
  bool found = false;
  auto try_faces = [&](int32_t el, int32_t fa) {
    int32_t faces[8], count = 0;
    element_face_list(el, fa, faces, count);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t f = faces[k];
      if (f < 1 || m.face_ext[f - 1] != 1) continue;
      double coords[3], dist = 0, outside = 0;
      face_parloc_point(p, f, coords, dist, outside, 1);
      const double delta = std::hypot(dist, outside);
      const double* nf = m.face_norm + 3 * int64_t{f - 1};
      const double cf = std::fabs(dot(nf, d));
      // A face wins by being nearer, or by facing d better while less than h farther than the best
      // so far. With h = 1, a face at 0.2 with cosine 0.3 loses to one at 0.9 with cosine 0.95,
      // since 0.9 < 1.2. The result can therefore depend on the order in which faces are tried.
      if (delta < best || (delta < best + m.geo.h && cf > best_c)) {
        best = delta, best_c = cf, found = true;
        std::copy(nf, nf + 3, normal);
      }
    }
  };
  try_faces(e, fam);
  // An element inside a solid may have no exterior face of its own, so the neighbours are tried
  // only then. The list holds element and family pairs, so 1000 pairs fill the 2000 entries.
  if (!found) {
    int32_t count = 0;
    element_neighbor_list(e, fam, m.neighbours, count);
    for (int32_t k = 0; k < count && k < 1000; ++k) try_faces(m.neighbours[2 * k], m.neighbours[2 * k + 1]);
  }
  return found;
}

// Damage of the integration point nearest to p, weighted.
double damaged_factor(int32_t e, int32_t fam, const double* p, double weight, double rho) {
  // Families outside 1 to 9 have no entry in kPoints, and a zero weight would change nothing, so
  // both skip the point search.
  if (weight == 0.0 || fam < 1 || fam > 9) return rho;
  double best = std::numeric_limits<double>::infinity();
  int32_t point = 1;
  for (int32_t q = 1; q <= kPoints[fam]; ++q) {
    double x[3];
    ip_coord(e, fam, q, x);
    const double r[3] = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
    const double d2 = dot(r, r);
    if (d2 < best) best = d2, point = q;
  }
  // The reduction stops at 0, so a damaged sample never takes thickness away. Damage 0.4 with
  // weight 0.5 leaves 0.8 rho; damage 1 with weight 2 leaves 0.
  return std::max(1.0 - damage_level(e, fam, point) * weight, 0.0) * rho;
}

// Defaults stand for a trajectory that was masked or missed the grid. With vital volumes reached
// stays false, as those results are booked during the march itself.
struct Outcome {
  bool reached = false;
  double T = 0, L = 0;
  double hit[3] = {0, 0, 0};
};

// The march of trajectory t (1-based over the run) between p_back and p_front.
Outcome march(March& m, int64_t t, int ih, int iv, const double* p_front, const double* d) {
  const Geometry& geo = m.geo;
  Outcome out;
  double T = 0, L = 0, G = 0, g = 1, e = 1, a = 1, f1 = 1, f2 = 1, f3 = 1;
  // 2 means no armour met yet, 0 that the last sample was armour, 1 that a gap is open. Starting
  // at 2 keeps the air in front of the first armour from counting as a gap.
  int gap_state = 2;
  int32_t prev_material = 0, prev_element = 0, prev_family = 0;
  int32_t layer_mat = 0, layer_frag = 0;
  bool first_hit = false, closed_gap = false;
  double first_point[3] = {0, 0, 0};
  int32_t countdown = 0;
  LayerList& layers = m.layers;
  layers.count = 0;
  SearchCache cache;
  const double md[3] = {-d[0], -d[1], -d[2]};
  const bool vital = m.nvv > 0;
  const float* mats = m.w.materials.data();
  // Only the samples near the grid box can lie in it: the others are
  // passed over without a test (the countdown still counts them).
  int64_t r_first = 1, r_last = geo.M;
  for (int k = 0; k < 3; ++k) {
    if (d[k] == 0.0) {
      // A direction without a component along this axis never changes that coordinate, so the
      // trajectory is either inside the slab throughout or misses the grid; it also avoids a zero
      // divisor below.
      if (p_front[k] < geo.gmin[k] || p_front[k] > geo.gmax[k]) return out;
      continue;
    }
    // Here a and b are sample numbers at which the two grid planes of this axis are crossed. With
    // p_front 10, a grid from 0 to 4, h = 0.5 and d = 1 they are 12 and 20, which the margins
    // below widen to 11 and 21.
    double a = (p_front[k] - geo.gmax[k]) / (geo.h * d[k]), b = (p_front[k] - geo.gmin[k]) / (geo.h * d[k]);
    if (a > b) std::swap(a, b);
    if (!(b >= 0.0) || a > static_cast<double>(geo.M) + 1.0) return out;
    const double top = static_cast<double>(geo.M) + 2.0;
    // Clamped before the cast, since a nearly parallel direction can give numbers too large for an
    // integer. The extra sample at each end absorbs rounding; the box test in the loop drops those
    // that are really outside.
    r_first = std::max<int64_t>(r_first, static_cast<int64_t>(std::floor(std::clamp(a, -1.0, top))) - 1);
    r_last = std::min<int64_t>(r_last, static_cast<int64_t>(std::ceil(std::clamp(b, -1.0, top))) + 1);
  }
  countdown -= static_cast<int32_t>(std::min<int64_t>(r_first - 1, 1 << 30));
  for (int64_t r = r_first; r <= r_last; ++r) {
    --countdown;
    const double s = static_cast<double>(static_cast<float>(r)) * geo.h;
    const double p[3] = {p_front[0] - s * d[0], p_front[1] - s * d[1], p_front[2] - s * d[2]};
    bool outside = false;
    int64_t c[3];
    const int32_t counts[3] = {geo.nx, geo.ny, geo.nz};
    for (int k = 0; k < 3 && !outside; ++k) {
      if (p[k] < geo.gmin[k] || p[k] > geo.gmax[k]) outside = true;
      // Cells count from 1 with x running fastest. With nx = 4 and ny = 3, cell (2, 3, 1) is
      // number 2 + 4 * 2 = 10. A point exactly on the upper grid plane falls into column count + 1
      // and is treated as outside.
      c[k] = static_cast<int64_t>(std::floor((p[k] - geo.gmin[k]) / geo.cell[k])) + 1;
      if (c[k] < 1 || c[k] > counts[k]) outside = true;
    }
    if (outside) continue;
    const int64_t cell = c[0] + geo.nx * ((c[1] - 1) + int64_t{geo.ny} * (c[2] - 1));
    SearchResult res;
    if (vital) {
      // The multi-volume search only ever sets marks, so those of the previous sample have to be
      // cleared first.
      std::fill(m.volume_inside.begin(), m.volume_inside.end(), 0);
      vaa_search_cell_multi(m.grid, p, cell, m.keep_highest, m.masking_part.data(), m.masking_count,
                            m.volume_part.data(), m.rows, m.nvv, m.volume_inside.data(), res, d);
    } else {
      vaa_search_cell(m.grid, p, cell, m.keep_highest, m.masking_part.data(), m.masking_count, res, cache, d);
    }
    // A masking part ends the trajectory without a result. Vital volumes booked at earlier samples
    // keep theirs.
    if (res.masked) return out;
    if (vital)
      for (int32_t v = 0; v < m.nvv; ++v)
        if (m.volume_inside[static_cast<size_t>(v)] == 1 && m.volume_hit[static_cast<size_t>(v)] == 0) {
          // Each volume is booked at most once per trajectory, with the T and L gathered before
          // this sample is added, so it is credited with what lies in front of it. The march then
          // goes on, since other volumes may lie deeper.
          m.volume_hit[static_cast<size_t>(v)] = 1;
          vaa_store_vital_volume_result(v, t, geo.N, ih, iv, geo.P, T, L, geo.A, first_hit ? first_point : p,
                                        layers, m.volume_layer_count, m.multi);
        }
    if (res.found == 1.0) {
      const int32_t el = res.element, fam = res.family;
      const int32_t u = element_i2u(el, fam);
      const int32_t frag = u >= 1 && u < static_cast<int32_t>(m.w.fragment_map.size()) ? m.w.fragment_map[static_cast<size_t>(u)] : 0;
      const int32_t mat = element_mat_id(el, fam);
      const int32_t part = element_pid(el, fam);
      const float* row = mats + 10 * int64_t{mat};
      double rho = res.rha;
      // Leaving one material directly for another counts as leaving its back face. prev_element
      // still names the element being left, which is why it is updated only after this call.
      if (m.spall_count >= 1 && prev_material != 0 && mat != prev_material &&
          mats[10 * int64_t{prev_material} + 7] > 0.0f &&
          vaa_fragment_perforated(static_cast<float>(T), static_cast<float>(geo.P))) {
        const float* pr = mats + 10 * int64_t{prev_material};
        vaa_fragment_apply_cone(*m.spall, p, md, geo.h, pr[7], pr[8], pr[9], prev_element, prev_family, t, geo.N,
                                m.spall_prob);
      }
      prev_element = el, prev_family = fam;
      const bool new_identity = mat != layer_mat || frag != layer_frag;
      // The edge search is costly, so e is reused for neighbouring samples: a change of material
      // or fragment forces a new value, and otherwise one is due ten samples after the last. Empty
      // samples count down too.
      if ((new_identity || closed_gap || countdown <= 0) && m.max_edge > 0.0) {
        e = vaa_edge_effect(m.edges, mat, frag, cell, p);
        countdown = 10;
      }
      if (!first_hit) {
        std::copy(p, p + 3, first_point);
        // Volumes not yet reached get the armour entry point as their hit point, so a trajectory
        // stopped by armour still shows where it struck.
        if (vital) {
          auto hits = db_segment(ip_va_hit_coord);
          for (int32_t v = 0; v < m.nvv; ++v)
            if (m.volume_hit[static_cast<size_t>(v)] == 0)
              for (int k = 0; k < 3; ++k) hits(3 * (int64_t{v} * geo.N + t - 1) + k + 1) = static_cast<float>(p[k]);
        }
      }
      bool new_layer = false;
      closed_gap = false;
      // The first armour sample after a gap. f1 depends on the gap length, f2 on the armour
      // already passed, and f3 still belongs to the layer in front of the gap, because the new
      // angle is found further down. With f1 = 0.2, f2 = 0.5 and f3 = 1, g becomes 1.1 and holds
      // until another gap closes.
      if (G > 0.0) {
        if (m.curve_gap > 0 || m.curve_armour > 0) {
          if (m.curve_gap > 0) f1 = curve_at(m.curve_gap, G);
          if (m.curve_armour > 0) f2 = curve_at(m.curve_armour, T / geo.P);
          g = f1 * f2 * f3 + 1.0;
        }
        G = 0.0;
        new_layer = true;
        closed_gap = true;
      } else {
        new_layer = new_identity;
      }
      if (new_layer) {
        int32_t& c_layers = layers.count;
        // Past the room of the list the last entry takes each further layer
        // and the one before it the layers up to the last but one.
        if (c_layers < kMaxLayers) ++c_layers;
        const int32_t k = c_layers - 1;
        layers.mat[k] = mat_i2u(mat);
        layers.pid[k] = part_i2u(part);
        // Opening the second layer completes the first, which is the moment its total can be
        // scaled by the curve at its path length. A trajectory with a single layer is not scaled.
        if (c_layers == 2 && m.curve_first > 0) T = T * curve_at(m.curve_first, L);
        // Running totals at the end of the layer before; vaa_compute_cpu turns them into values
        // per layer.
        if (c_layers >= 2) layers.thick[k - 1] = T, layers.path[k - 1] = L;
        double n[3];
        double theta = 0.0;
        if (impact_face(m, el, fam, p, d, n)) {
          theta = std::acos(std::fabs(std::min(dot(n, d), 1.0))) * kDeg;
          const int32_t curve = static_cast<int32_t>(std::lround(row[5]));
          // Dividing by rho cancels the rho of the sum below, so the curve value times its scale
          // acts as the thickness defeated at this angle. A plate 20 thick hit at 60 degrees has a
          // path of 40; with P = 100 and a curve value of 40, rho a is 0.5 * 100 / 40 = 1.25, T is
          // 50 and D is 2, which equals 40 / 20.
          a = curve != 0 ? std::fabs(dot(n, d)) * geo.P / (std::max(curve_at(curve, theta) * row[6], 1e-6) * rho) : 1.0;
        } else {
          a = 1.0;
        }
        layers.angle[k] = theta;
        if (m.curve_angle > 0) f3 = curve_at(m.curve_angle, theta);
        layer_mat = mat, layer_frag = frag;
      }
      // Applied after the angle factor was formed from the undamaged rho, otherwise the division
      // there would cancel the damage as well.
      if (fam != 100) rho = damaged_factor(el, fam, p, row[4], rho);
      T += geo.h * rho * a * g * e;
      L += geo.h;
      gap_state = 0;
      first_hit = true;
      prev_material = mat;
    } else {
      // Leaving armour for empty space also counts as a back face. prev_material is reset below,
      // so the following gap samples do not repeat the cone.
      if (m.spall_count >= 1 && prev_material != 0 && mats[10 * int64_t{prev_material} + 7] > 0.0f &&
          vaa_fragment_perforated(static_cast<float>(T), static_cast<float>(geo.P))) {
        const float* pr = mats + 10 * int64_t{prev_material};
        vaa_fragment_apply_cone(*m.spall, p, md, geo.h, pr[7], pr[8], pr[9], prev_element, prev_family, t, geo.N,
                                m.spall_prob);
      }
      if (!vital && res.target_reached) {
        // The protected volume ends the march, so armour behind it adds nothing. The hit point is
        // the first armour point, or this sample if the volume is met bare.
        out.reached = true;
        std::copy(first_hit ? first_point : p, (first_hit ? first_point : p) + 3, out.hit);
        break;
      }
      // The gap length grows by h per empty sample: three of them in a row give G = 3 h.
      if (gap_state == 0) gap_state = 1, G = geo.h;
      else if (gap_state == 1) G += geo.h;
      prev_material = 0, prev_element = 0, prev_family = 0;
    }
  }
  out.T = T, out.L = L;
  return out;
}

}  // namespace

// Prepares the pointers and tables of the march, then loops over frames and their n x n
// trajectories. Without vital volumes the results are booked here from each Outcome; with them the
// march books them and the summaries follow after the last frame.
void vaa_compute_cpu(RunWork& w) {
  timer_start_(28);
  const Geometry geo = geometry();
  March m(geo, w);
  m.grid = cell_grid();
  // boxes must live until the end of the function, because the grid only points to it.
  const std::vector<double> boxes = element_boxes(m.grid);
  m.grid.box = boxes.data();
  m.edges.start = w.edge_start.data();
  m.edges.list = w.edge_list.data();
  m.edges.face_material = w.face_material.data();
  m.edges.eprop = db_segment(ip_va_face_eprop).data();
  m.edges.materials = w.materials.data();
  m.edges.fragment_map = w.fragment_map.data();
  m.edges.switch_on = w.edge_search_switch;
  m.masking_count = vaa_num_masking();
  m.spall_count = vaa_num_fragments();
  m.nvv = vaa_num_vital_volumes();
  m.keep_highest = idata(16);
  m.curve_gap = idata(21), m.curve_armour = idata(22), m.curve_angle = idata(23), m.curve_first = idata(24);
  m.max_edge = sdata(27);
  m.face_ext = db_segment(ip_face_ext).data();
  m.face_norm = db_segment(ip_face_norm).data();
  vaa_build_masking_parts(m.masking_part);
  const int64_t N = geo.N;
  const int32_t nvv = m.nvv;
  auto fragment = db_segment(ip_va_fragment);
  std::fill(fragment.begin(), fragment.end(), 0.0f);
  auto damage = db_segment(ip_va_damage);
  auto hits = db_segment(ip_va_hit_coord);
  auto ptr = db_segment(ip_va_layer_ptr);
  SpallData spall;
  if (nvv >= 1) {
    vaa_build_vital_volume_parts(m.volume_part);
    m.rows = static_cast<int64_t>(std::max(iglobal(w::part_count), 0)) + 1;
    m.volume_inside.assign(static_cast<size_t>(nvv), 0);
    m.volume_hit.assign(static_cast<size_t>(nvv), 0);
    m.volume_layer_count.assign(static_cast<size_t>(nvv), 0);
    m.multi.assign(static_cast<size_t>(nvv) * static_cast<size_t>(kFrameTable), 0.0);
    for (int32_t v = 1; v <= nvv; ++v) {
      std::string title;
      int32_t coid = 0, type = 0, id = 0;
      float s = 0;
      vaa_get_vital_volume(v, title, coid, type, id, s);
      m.sensitivity.push_back(s);
    }
    for (int64_t k = 1; k <= N * nvv; ++k) damage(k) = 0.0f, ptr(k) = 0;
    // NaN marks a trajectory without a hit point, which a real coordinate such as 0 could not do.
    for (int64_t k = 1; k <= 3 * N * nvv; ++k) hits(k) = kNaN;
    // Copied after the box pointer was set, so that the spall search gets the same element boxes.
    spall.grid = m.grid;
    for (int d = 0; d < 3; ++d) spall.gmin[d] = geo.gmin[d], spall.gmax[d] = geo.gmax[d];
    spall.cells[0] = geo.nx, spall.cells[1] = geo.ny, spall.cells[2] = geo.nz;
    spall.face_ext = m.face_ext;
    spall.face_norm = m.face_norm;
    spall.face_center = db_segment(ip_face_center).data();
    spall.face_area = db_segment(ip_face_area).data();
    spall.volume_part = m.volume_part.data();
    spall.rows = m.rows;
    spall.sensitivity = m.sensitivity.data();
    spall.armour_parts = w.armour_parts.data();
    spall.nvv = nvv;
    spall.element_stamp.assign(static_cast<size_t>(m.grid.elements) + 1, 0);
    spall.face_stamp.assign(static_cast<size_t>(iglobal(w::face_count)) + 1, 0);
    m.spall = &spall;
    m.spall_prob = fragment.data();
  }
  // Four values per trajectory of the current frame: D and the hit point.
  std::vector<float> rgrid(4 * static_cast<size_t>(geo.n) * geo.n);
  int64_t t = 0;
  int32_t progress = 1;
  int64_t frames_done = 0;
  for (int32_t k = 1; k <= geo.frames; ++k) {
    // Looked at between frames, so a frame that has begun is always finished.
    if (iglobal(118) == 1) break;
    const float* ang = db_segment(ip_va_angle).data() + 2 * int64_t{k - 1};
    const double psi = ang[0] * kRad, theta = ang[1] * kRad;
    // The second angle index runs fastest: with nv = 3, frame 5 has ih = 2 and iv = 2.
    const int ih = (k - 1) / geo.nv + 1, iv = (k - 1) % geo.nv + 1;
    // d points from the target towards the threat. u comes from psi alone, so the frame axes stay
    // defined when looking straight down, and v = d x u completes them.
    const double d[3] = {std::cos(theta) * std::cos(psi), std::cos(theta) * std::sin(psi), std::sin(theta)};
    const double u[3] = {-std::sin(psi), std::cos(psi), 0.0};
    const double v[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
    std::fill(rgrid.begin(), rgrid.end(), 0.0f);
    double* frame = w.frame_table.data() + frame_entry(ih, iv);
    for (int32_t j = 1; j <= geo.n; ++j)
      for (int32_t i = 1; i <= geo.n; ++i) {
        const double s = grid_offset(i, geo.n, geo.Rt), q = grid_offset(j, geo.n, geo.Rt);
        double back[3], front[3];
        for (int a = 0; a < 3; ++a) {
          // front lies 1.5 Rg before the centre. The 3.5 Rg covered by the samples therefore end 2
          // Rg behind it, beyond the back of the grid.
          back[a] = geo.C[a] - geo.Rg * d[a] + s * u[a] + q * v[a];
          front[a] = back[a] + 2.5 * geo.Rg * d[a];
        }
        ++t;
        print_trajectory_progress(t, int64_t{geo.nh} * geo.nv * geo.n * geo.n, progress);
        if (nvv == 0) {
          // ptr is a running total: the layers of trajectory t are entries ptr(t - 1) + 1 to
          // ptr(t). Carrying the total forward before any early exit gives a miss an empty range.
          ptr(t) = t == 1 ? 0 : ptr(t - 1);
        } else {
          std::fill(m.volume_hit.begin(), m.volume_hit.end(), 0);
          for (int32_t vv = 0; vv < nvv; ++vv) ptr(int64_t{vv} * N + t) = m.volume_layer_count[static_cast<size_t>(vv)];
        }
        bool skip = false;
        for (int a = 0; a < 3; ++a)
          if ((back[a] < geo.gmin[a] && front[a] < geo.gmin[a]) || (back[a] > geo.gmax[a] && front[a] > geo.gmax[a]))
            skip = true;
        if (skip) continue;
        const Outcome o = march(m, t, ih, iv, front, d);
        if (nvv > 0 || !o.reached) continue;
        // The floor on T covers a volume reached with no armour in front, where D ends at the cap
        // of 1e6.
        const double D = std::min(geo.P / std::max(o.T, 1e-20), 1e6);
        float* rec = &rgrid[4 * (static_cast<size_t>(j - 1) * geo.n + (i - 1))];
        rec[0] = static_cast<float>(D);
        for (int a = 0; a < 3; ++a) rec[1 + a] = static_cast<float>(o.hit[a]);
        // Entry 0 sums the area that reaches the volume, entry l the part of it with D of at least
        // 0.1 l. A trajectory with D = 0.75 counts in entries 0 to 7.
        frame[0] += geo.A;
        for (int l = 1; l <= 20; ++l)
          if (D >= 0.1 * l) frame[l] += geo.A;
        LayerList& ly = m.layers;
        const int32_t c = ly.count;
        const int64_t before = t == 1 ? 0 : ptr(t - 1);
        // Layers that no longer fit in the tables are left out whole and ptr keeps its carried
        // value; the trajectory's damage and area are still counted.
        if (c >= 1 && before + c <= 10 * N - 1) {
          auto mat = db_segment(ip_va_layer_mat);
          auto pid = db_segment(ip_va_layer_pid);
          auto thick = db_segment(ip_va_layer_thick);
          auto lof = db_segment(ip_va_layer_lof);
          auto angl = db_segment(ip_va_layer_ang);
          ly.thick[c - 1] = o.T, ly.path[c - 1] = o.L;
          double prev_t = 0, prev_l = 0;
          for (int32_t l = 0; l < c; ++l) {
            mat(before + l + 1) = ly.mat[l];
            pid(before + l + 1) = ly.pid[l];
            // Totals become differences: 0.02 and 0.05 are stored as 0.02 and 0.03.
            thick(before + l + 1) = static_cast<float>(ly.thick[l] - prev_t);
            lof(before + l + 1) = static_cast<float>(ly.path[l] - prev_l);
            angl(before + l + 1) = static_cast<float>(ly.angle[l]);
            prev_t = ly.thick[l], prev_l = ly.path[l];
          }
          ptr(t) = static_cast<int32_t>(before + c);
        }
      }
    ++frames_done;
    if (nvv == 0) vaa_write_frame_summary(w.frame_file, frames_done, psi, theta, frame);
    auto dir = db_segment(ip_va_dir);
    auto coord = db_segment(ip_va_coord);
    for (int a = 0; a < 3; ++a) {
      dir(6 * int64_t{k - 1} + a + 1) = static_cast<float>(u[a]);
      dir(6 * int64_t{k - 1} + a + 4) = static_cast<float>(v[a]);
      coord(3 * int64_t{k - 1} + a + 1) = static_cast<float>(geo.C[a] + 2.0 * geo.Rg * d[a]);
    }
    if (nvv == 0) {
      const int64_t base = int64_t{k - 1} * geo.n * geo.n;
      for (int64_t q = 0; q < int64_t{geo.n} * geo.n; ++q) {
        const float* rec = &rgrid[4 * static_cast<size_t>(q)];
        damage(base + q + 1) = rec[0];
        // A zero ratio means the trajectory did not reach the volume, so its hit point is written
        // as NaN instead of the zeros of rgrid.
        for (int a = 0; a < 3; ++a) hits(3 * (base + q) + a + 1) = rec[0] == 0.0f ? kNaN : rec[1 + a];
      }
    }
    check_interactive_command();
  }
  if (nvv >= 1) {
    vaa_write_vital_volume_summaries(w.frame_file, nvv, geo.nh, geo.nv, db_segment(ip_va_angle).data(), m.multi);
    int64_t total = 0;
    for (int32_t v : m.volume_layer_count) total += v;
    idata(11) = static_cast<int32_t>(total);
  } else {
    // The last running total is also the number of layer entries stored.
    idata(11) = N >= 1 ? ptr(N) : 0;
  }
  timer_stop_(28);
}

void vaa() {
  iglobal(w::dumps_off) = 1;
  RunWork w;
  w.cmd = read_command();
  w.frame_table.assign(static_cast<size_t>(kFrameTable), 0.0);
  // Pass 1 comes before pass 2 on the same RunWork, and both before the evaluation, which reads
  // the arrays without checking that they are filled.
  init_vaa_2(w, 1);
  init_vaa_2(w, 2);
  vaa_build_armour_parts(w.cmd, w.armour_parts);
  vaa_load_fragment_materials(w.materials);
  if (iglobal(w::gpu_group6) >= 1)
    vaa_compute_gpu(w);
  else
    vaa_compute_cpu(w);
  if (w.frame_file != nullptr) std::fclose(w.frame_file);
  w.frame_file = nullptr;
}

void run() {
  if (iglobal(w::vaa_count) != 1 || iglobal(w::model_check) != 0) return;
  // The size is tested before idata(12) is read, as a smaller segment means there is no run data
  // to decide on.
  if (db_segment(ip_va_idata).size() < 100) return;
  if (idata(12) != 0)
    vaa();
  else
    init_vulnerability(4);
}

}  // namespace vaa
