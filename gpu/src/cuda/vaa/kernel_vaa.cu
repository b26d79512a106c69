// Compute kernel of the GPU vulnerable area assessment: every trajectory of
// a batch is followed from the threat side through what the grid kernels
// stored per slot; armour is grouped into layers and summed as an equivalent
// thickness, and where the trajectory first enters a volume its capacity
// ratio, entry point and the layers in front of it are recorded. The layers
// met by a trajectory go to its own part of the layer pool; a scan over the
// per-volume layer counts and a compaction then lay the layers in front of
// each volume out in trajectory order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "gpu/constant.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/src/cuda/vaa/vaa_device.h"
#include "gpu/vaa_kernels.h"

namespace vaa {

namespace {

KORVANE_CONSTANT(VaaGridParams, dp_params, 1);

KORVANE_HD inline VaaGridParams params() {
#if defined(__CUDA_ARCH__) || !defined(__CUDACC__)
  return dp_params[0];
#else
  return VaaGridParams{};
#endif
}

using dev::F3;

constexpr float kFloatMax = 3.40282347e+38f;
// Integration points of the element kinds 1 to 9 (a switch, so that device
// code needs no table in device memory).
KORVANE_HD inline std::int32_t points_of_kind(std::int32_t kind) {
  switch (kind) {
    case 1: return 1;
    case 2: return 8;
    case 3: return 4;
    case 4: return 27;
    case 5: return 10;
    case 6: return 64;
    case 7: return 6;
    case 8: return 9;
    case 9: return 28;
    default: return 0;
  }
}

using dev::run;

template <bool Curves, bool Spall>
struct kernel_vaa_compute {
  GridArrays g;
  ElementArrays e;
  FaceArrays f;
  VitalVolumeArrays v;
  VaaVitalVolumeParams vp;
  PointerArrays p;
  FragmentArrays fr;
  VaaFragmentParams fp;
  CurveArrays cv;

  KORVANE_HD double curve(int which, double x) const {
    const VaaGridParams P = params();
    return P.curve_ids[which] >= 0 ? dev::curve_value(cv, P.curve_ids[which], x) : 1.0;
  }

  // Spall cone of material m from apex Q along the flight direction: raises
  // the spall probabilities of the vital volumes of trajectory t.
  KORVANE_HD void throw_cone(const VaaGridParams& P, std::uint32_t t, std::int32_t m, F3 Q, std::int32_t e_cur) const {
    const float* row = e.material_table + 10 * static_cast<std::int64_t>(m - 1);
    const F3 d = dev::f3(P.direction);
    const float dl = dev::len(d);
    if (!(row[7] > 0.0f) || vp.volume_count <= 0 || !(row[9] > 0.0f) || !(dl > 0.0f)) return;
    const F3 a = dev::mul(d, -1.0f / dl);
    const float alpha = 0.5f * row[7] * 3.14159265358979f / 180.0f, H = row[8], F = row[9];
    const float rb = H * std::tan(alpha);
    const F3 tip = dev::add(Q, dev::mul(a, H));
    const float lo[3] = {fminf(Q.x, tip.x) - rb, fminf(Q.y, tip.y) - rb, fminf(Q.z, tip.z) - rb};
    const float hi[3] = {fmaxf(Q.x, tip.x) + rb, fmaxf(Q.y, tip.y) + rb, fmaxf(Q.z, tip.z) + rb};
    std::int64_t c0[3], c1[3];
    for (int q = 0; q < 3; ++q) {
      const std::int64_t n = P.cell_count[q];
      if (!std::isfinite(rb)) {
        c0[q] = 0, c1[q] = n - 1;
      } else {
        c0[q] = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor((lo[q] - P.box_min[q]) / P.cell_size[q])) - 1, 0);
        c1[q] = std::min<std::int64_t>(n - 1, static_cast<std::int64_t>(std::floor((hi[q] - P.box_min[q]) / P.cell_size[q])) + 1);
      }
      if (c1[q] < c0[q]) return;
    }
    const float step = 10.0f * P.sample_spacing;
    for (std::int32_t vol = 0; vol < vp.volume_count; ++vol) {
      const float s = fr.volume_sensitivity[vol];
      const std::int64_t idx = static_cast<std::int64_t>(vol) * vp.volume_stride + t;
      const float p_old = fr.spall_probability[idx];
      if (!(s > 0.0f) || !(p_old < 1.0f)) continue;
      float coverage = 0.0f;
      for (std::int64_t z = c0[2]; z <= c1[2]; ++z)
        for (std::int64_t y = c0[1]; y <= c1[1]; ++y)
          for (std::int64_t x = c0[0]; x <= c1[0]; ++x) {
            const std::int64_t cell = (z * P.cell_count[1] + y) * P.cell_count[0] + x;
            for (std::int32_t q = p.cell_element_start[cell]; q < p.cell_element_start[cell + 1]; ++q) {
              const std::int32_t e2 = p.cell_element_list[q - 1] - 1;
              if (e2 < 0 || e2 >= fp.element_count) continue;
              // Each element once: in the cell of its first node (clamped to the range).
              const std::int32_t n1 = e.connectivity[8 * e2];
              if (n1 < 1) continue;
              const F3 x1 = dev::node(e, n1);
              const float xs[3] = {x1.x, x1.y, x1.z};
              std::int64_t own[3];
              for (int a2 = 0; a2 < 3; ++a2) {
                const std::int64_t ci = static_cast<std::int64_t>(std::floor((xs[a2] - P.box_min[a2]) / P.cell_size[a2]));
                own[a2] = std::min(std::max(ci, c0[a2]), c1[a2]);
              }
              if (own[0] != x || own[1] != y || own[2] != z) continue;
              if (e.family_index[e2] == 0) continue;
              const std::int32_t p2 = v.element_part[e2];
              if (p2 < 1 || p2 >= vp.part_count) continue;
              if ((v.part_vital_bits[static_cast<std::int64_t>(p2) * vp.bit_words + vol / 32] & (1u << (vol % 32))) == 0)
                continue;
              const std::int32_t kind = e.element_kind[e2];
              const int nf = kind == 100 ? 1 : (kind == 1 || kind == 3 || kind == 5) ? 4 : (kind >= 7) ? 5 : 6;
              const std::int32_t* table = f.element_faces[kind == 100 ? 9 : kind - 1];
              const std::int32_t fi = e.family_index[e2] < 0 ? -e.family_index[e2] : e.family_index[e2];
              if (table == nullptr) continue;
              for (int m2 = 0; m2 < nf; ++m2) {
                const std::int32_t face = table[static_cast<std::int64_t>(fi - 1) * nf + m2];
                if (face < 1 || face > fp.face_count) continue;
                const std::int32_t f0 = face - 1;
                if (f.face_exterior[f0] == 0 || f.face_element[f0] != e2) continue;
                const F3 C = dev::f3(f.face_center + 3 * f0);
                const F3 w = dev::sub(C, Q);
                const float sa = dev::dot(w, a);
                const float tol = fmaxf(1.0f, fmaxf(H, fabsf(sa))) * 3.814697265625e-6f;
                if (sa < -tol || sa > H + tol) continue;
                const float rr = fmaxf(0.0f, sa) * std::tan(alpha) + tol;
                if (fmaxf(0.0f, dev::dot(w, w) - sa * sa) > rr * rr) continue;
                const float dist = dev::len(w);
                const F3 u = dist > 0.0f ? dev::mul(w, -1.0f / dist) : dev::mul(d, 1.0f / dl);
                const float A = f.face_area[f0] * fmaxf(0.0f, dev::dot(u, dev::f3(f.face_normal + 3 * f0)));
                if (!(A > 0.0f)) continue;
                bool visible = true;
                if (dist > step && step > 0.0f) {
                  const std::int64_t msteps = static_cast<std::int64_t>(std::ceil((dist - step) / step));
                  const F3 dir = dev::mul(w, 1.0f / dist);
                  for (std::int64_t i = 1; i < msteps && visible; ++i) {
                    const F3 pt = dev::add(Q, dev::mul(dir, step + (dist - step) * static_cast<float>(i) / msteps));
                    const std::int64_t pc = dev::cell_of(P, pt);
                    if (pc < 0) continue;
                    for (std::int32_t q3 = p.cell_element_start[pc]; q3 < p.cell_element_start[pc + 1]; ++q3) {
                      const std::int32_t e3 = p.cell_element_list[q3 - 1] - 1;
                      if (e3 == e2 || e3 == e_cur || e.family_index[e3] == 0) continue;
                      const std::int32_t p3 = v.element_part[e3];
                      if (p3 < 1 || p3 >= vp.part_count || fr.part_armour[p3] == 0) continue;
                      if (dev::contains(e, e3, pt, 1e-8f, dir)) {
                        visible = false;
                        break;
                      }
                    }
                  }
                }
                if (!visible) continue;
                const float rad = fmaxf(dist, P.sample_spacing) * std::sin(alpha);
                const float S = 3.14159265358979f * rad * rad;
                float I = kFloatMax;
                if (std::isfinite(S) && S > 0.0f && (S >= 1.0f || A < S * kFloatMax)) I = A / S;
                coverage = (!std::isfinite(I) || coverage + I >= kFloatMax) ? kFloatMax : coverage + I;
              }
            }
          }
      if (coverage > 0.0f) {
        float q = 0.0f;
        const float x = F * s;
        if (!std::isfinite(s) || !std::isfinite(F) || !std::isfinite(coverage) || !std::isfinite(x) ||
            x >= 1.0f / coverage)
          q = 1.0f;
        else
          q = fminf(1.0f, x * coverage);
        fr.spall_probability[idx] = p_old + (1.0f - p_old) * q;
      }
    }
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const VaaGridParams P = params();
    const std::uint32_t N = P.grid_points;
    const std::uint64_t T = static_cast<std::uint64_t>(P.rows) * N;
    const std::uint64_t tl = dev::thread_id(idx);
    if (tl >= T) return;
    const std::uint32_t t = static_cast<std::uint32_t>(tl);
    const std::uint32_t r = t / N, c = t % N;
    const std::int32_t W = vp.bit_words, V = vp.volume_count;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::int32_t w = 0; w < W; ++w) v.reached_bits[static_cast<std::int64_t>(t) * W + w] = 0;
    auto unreached_hits = [&](bool entered, F3 E) {
      for (std::int32_t vol = 0; vol < V; ++vol) {
        if ((v.reached_bits[static_cast<std::int64_t>(t) * W + vol / 32] & (1u << (vol % 32))) != 0) continue;
        float* h = v.hit_point + 3 * (static_cast<std::int64_t>(vol) * vp.volume_stride + t);
        const bool keep = vp.vital_mode && entered;
        h[0] = keep ? E.x : nan, h[1] = keep ? E.y : nan, h[2] = keep ? E.z : nan;
      }
    };
    if (!Spall && (g.point_hit[t] & 2) == 0) {
      unreached_hits(false, F3{0, 0, 0});
      return;
    }
    double P0[3];
    dev::trajectory_start(P, r, c, P0);
    const float cap = P.penetration_capacity;
    const float spacing = P.sample_spacing;
    double acc = 0.0, path = 0.0;
    std::int32_t layers = 0, cur_frag = 0, cur_mat = 0, transitions = 0, reached = 0;
    double fa = 1.0, mg = 1.0, f1 = 1.0, f2 = 1.0, f3 = 1.0, G = 0.0;
    int gap_state = 2;
    bool entered = false, was_in = false;
    F3 E{0, 0, 0};
    std::int32_t sm_cur = 0, e_cur = -1;
    const std::int64_t pool = static_cast<std::int64_t>(t) * vp.pool_stride;
    for (std::uint32_t k = 0; k < P.samples; ++k) {
      const std::uint64_t o = static_cast<std::uint64_t>(k) * T + t;
      const F3 Q = dev::sample_point(P, P0, k);
      if (vp.masking_mode && g.slot_masked[o] != 0) break;
      for (std::int32_t w = 0; w < W; ++w) {
        std::uint32_t fresh = g.slot_vital_bits[o * W + w] & ~v.reached_bits[static_cast<std::int64_t>(t) * W + w];
        if (w == W - 1 && V % 32 != 0) fresh &= (1u << (V % 32)) - 1u;
        for (int b = 0; b < 32 && fresh != 0; ++b) {
          if ((fresh & (1u << b)) == 0) continue;
          fresh &= ~(1u << b);
          const std::int32_t vol = 32 * w + b;
          if (vol >= V) continue;
          const std::int64_t i = static_cast<std::int64_t>(vol) * vp.volume_stride + t;
          v.protection[i] = static_cast<float>(fmin(cap / fmax(1e-20, acc), 1e6));
          const F3 hp = entered ? E : Q;
          v.hit_point[3 * i] = hp.x, v.hit_point[3 * i + 1] = hp.y, v.hit_point[3 * i + 2] = hp.z;
          v.reach_thickness[i] = static_cast<float>(acc);
          v.reach_path[i] = static_cast<float>(path);
          if (layers > vp.pool_stride) {
            g.layer_count[i] = 0;
            v.entry_overflow[i] = 3;
          } else {
            g.layer_count[i] = layers;
          }
          v.reached_bits[static_cast<std::int64_t>(t) * W + w] |= 1u << b;
          ++reached;
        }
      }
      if (!Spall && reached >= V) break;
      const std::int32_t el = g.slot_element[o];
      if (Spall) {
        std::int32_t sm = 0;
        if (el >= 0 && el < fp.element_count) {
          const std::int32_t pp = v.element_part[el];
          if (pp >= 1 && pp < vp.part_count && e.family_index[el] >= 1 && fr.part_armour[pp] != 0)
            sm = e.element_info[4 * el + 1];
        }
        if (sm == sm_cur) {
          if (sm_cur > 0) e_cur = el;
        } else {
          if (sm_cur >= 1 && sm_cur <= fp.material_count && acc <= cap) throw_cone(P, t, sm_cur, Q, e_cur);
          e_cur = sm > 0 ? el : -1;
          sm_cur = sm;
        }
      }
      const bool in = el >= 0;
      if (in != was_in) {
        ++transitions;
        if (transitions % 2 == 0 && layers > 0) cur_frag = cur_mat = 0;
      }
      was_in = in;
      if (!in || e.family_index[el] < 1) {
        if (gap_state == 0) gap_state = 1, G = spacing;
        else if (gap_state == 1) G += spacing;
        continue;
      }
      const std::int32_t m = e.element_info[4 * el + 1], frag = e.element_info[4 * el];
      const float ef = P.max_edge_radius > 0.0f ? g.edge_factor[o] : 1.0f;
      double rha = e.element_rha[el];
      const float* row = e.material_table + 10 * static_cast<std::int64_t>(m - 1);
      if (G > 0.0) {
        if (Curves && (P.curve_ids[0] >= 0 || P.curve_ids[1] >= 0)) {
          if (P.curve_ids[0] >= 0) f1 = curve(0, G);
          if (P.curve_ids[1] >= 0) f2 = curve(1, acc / cap);
          mg = f1 * f2 * f3 + 1.0;
        }
        G = 0.0;
      }
      if (frag != cur_frag || m != cur_mat) {
        if (Curves && layers == 1 && P.curve_ids[3] >= 0) acc = acc * curve(3, path);
        const float cosine = g.impact_cosine[o];
        double theta = 0.0;
        if (std::isnan(cosine)) {
          fa = 1.0;
        } else {
          theta = std::acos(fmin(1.0, fabs(static_cast<double>(cosine)))) * 57.29577951308232;
          const std::int32_t ac = static_cast<std::int32_t>(std::lround(row[5]));
          fa = ac != 0 ? fabs(static_cast<double>(cosine)) * cap /
                             (rha * fmax(1e-6, dev::curve_value(cv, ac - 1, theta) * row[6]))
                       : 1.0;
        }
        if (layers < vp.pool_stride) {
          v.pool_material_id[pool + layers] = e.element_info[4 * el + 2];
          v.pool_part_id[pool + layers] = e.element_info[4 * el + 3];
          v.pool_thickness[pool + layers] = static_cast<float>(acc);
          v.pool_path[pool + layers] = static_cast<float>(path);
          v.pool_angle[pool + layers] = static_cast<float>(theta);
        }
        ++layers;
        cur_frag = frag, cur_mat = m;
        if (Curves && P.curve_ids[2] >= 0) f3 = curve(2, theta);
      }
      const std::int32_t kind = e.element_kind[el];
      if (kind >= 1 && kind <= 9 && row[4] != 0.0f && e.ip_position[kind - 1] != nullptr) {
        const std::int32_t count = points_of_kind(kind);
        const std::int32_t fi = e.family_index[el];
        const std::int64_t base = static_cast<std::int64_t>(fi - 1) * count;
        float best = std::numeric_limits<float>::infinity();
        std::int64_t at = base;
        for (std::int32_t i = 0; i < count; ++i) {
          const F3 x = dev::f3(e.ip_position[kind - 1] + 3 * (base + i));
          const F3 dd = dev::sub(x, Q);
          const float d2 = dev::dot(dd, dd);
          if (d2 < best) best = d2, at = base + i;
        }
        rha = rha * fmax(0.0, 1.0 - row[4] * static_cast<double>(e.ip_damage[kind - 1][at]));
      }
      acc += static_cast<double>(ef) * mg * fa * rha * spacing;
      path += spacing;
      gap_state = 0;
      if (!entered) E = Q, entered = true;
    }
    unreached_hits(entered, E);
  }
};

// Per volume: start of each trajectory's layers in the volume's region, in
// trajectory order; lists that no longer fit are dropped.
struct kernel_vaa_scan_layers {
  GridArrays g;
  VitalVolumeArrays v;
  VaaVitalVolumeParams vp;
  std::uint32_t trajectories;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t vol = dev::thread_id(idx);
    if (vol >= static_cast<std::uint64_t>(vp.volume_count)) return;
    std::int64_t running = 0;
    std::int32_t overflow = 0;
    for (std::uint32_t t = 0; t < trajectories; ++t) {
      const std::int64_t i = static_cast<std::int64_t>(vol) * vp.volume_stride + t;
      std::int32_t n = g.layer_count[i];
      overflow |= v.entry_overflow[i];
      if (n > 0 && running + n > vp.volume_layer_capacity) {
        g.layer_count[i] = n = 0;
        overflow |= 1;
      }
      v.compact_start[i] = static_cast<std::int32_t>(running);
      running += n;
    }
    v.volume_layer_count[vol] = static_cast<std::int32_t>(running);
    v.volume_overflow[vol] = overflow;
  }
};

struct kernel_vaa_compact_layers {
  GridArrays g;
  VitalVolumeArrays v;
  VaaVitalVolumeParams vp;
  std::uint32_t trajectories;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t q = dev::thread_id(idx);
    if (q >= static_cast<std::uint64_t>(vp.volume_count) * trajectories) return;
    const std::uint64_t vol = q / trajectories, t = q % trajectories;
    const std::int64_t i = static_cast<std::int64_t>(vol) * vp.volume_stride + static_cast<std::int64_t>(t);
    const std::int32_t n = g.layer_count[i];
    const std::int64_t pool = static_cast<std::int64_t>(t) * vp.pool_stride;
    const std::int64_t dst = static_cast<std::int64_t>(vol) * vp.volume_layer_stride + v.compact_start[i];
    for (std::int32_t j = 0; j < n; ++j) {
      const bool last = j + 1 == n;
      v.layer_material_id[dst + j] = v.pool_material_id[pool + j];
      v.layer_part_id[dst + j] = v.pool_part_id[pool + j];
      v.layer_angle[dst + j] = v.pool_angle[pool + j];
      v.layer_thickness[dst + j] = (last ? v.reach_thickness[i] : v.pool_thickness[pool + j + 1]) - v.pool_thickness[pool + j];
      v.layer_path[dst + j] = (last ? v.reach_path[i] : v.pool_path[pool + j + 1]) - v.pool_path[pool + j];
    }
  }
};

}  // namespace

void kernelVAACompute(const GridArrays& g, const PointerArrays& p, const ElementArrays& e, const FaceArrays& f,
                      const VitalVolumeArrays& v, const FragmentArrays& fr, const CurveArrays& curves,
                      const VaaGridParams& params, const VaaVitalVolumeParams& vp, const VaaFragmentParams& fp,
                      int curves_flag, gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(dp_params, &params, 1, stream), __FILE__, __LINE__);
  const std::uint32_t T = params.rows * params.grid_points;
  const bool spall = fp.spall_enabled != 0;
  if (curves_flag != 0 && spall)
    run(kernel_vaa_compute<true, true>{g, e, f, v, vp, p, fr, fp, curves}, T, stream, "kernel_vaa_compute");
  else if (curves_flag != 0)
    run(kernel_vaa_compute<true, false>{g, e, f, v, vp, p, fr, fp, curves}, T, stream, "kernel_vaa_compute");
  else if (spall)
    run(kernel_vaa_compute<false, true>{g, e, f, v, vp, p, fr, fp, curves}, T, stream, "kernel_vaa_compute");
  else
    run(kernel_vaa_compute<false, false>{g, e, f, v, vp, p, fr, fp, curves}, T, stream, "kernel_vaa_compute");
  run(kernel_vaa_scan_layers{g, v, vp, T}, static_cast<std::uint64_t>(vp.volume_count), stream,
      "kernel_vaa_scan_layers");
  run(kernel_vaa_compact_layers{g, v, vp, T}, static_cast<std::uint64_t>(vp.volume_count) * T, stream,
      "kernel_vaa_compact_layers");
}

}  // namespace vaa
