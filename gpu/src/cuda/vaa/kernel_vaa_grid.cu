// Grid kernels of the GPU vulnerable area assessment: the element found at
// every sample of a batch (with its masking and volume marks), the
// trajectories that met anything, the edge factor and the impact cosine.
#include <algorithm>
#include <cmath>
#include <cstdint>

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

using dev::run;

struct kernel_find_element {
  GridArrays g;
  PointerArrays p;
  ElementArrays e;
  VitalVolumeArrays v;
  VaaVitalVolumeParams vp;
  std::uint64_t slots;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t o = dev::thread_id(idx);
    if (o >= slots) return;
    const VaaGridParams P = params();
    const std::uint32_t N = P.grid_points;
    const std::uint32_t c = static_cast<std::uint32_t>(o % N);
    const std::uint64_t kr = o / N;
    const std::uint32_t r = static_cast<std::uint32_t>(kr % P.rows);
    const std::uint32_t k = static_cast<std::uint32_t>(kr / P.rows);
    double P0[3];
    dev::trajectory_start(P, r, c, P0);
    if (dev::misses_box(P, P0)) return;
    const F3 Q = dev::sample_point(P, P0, k);
    const std::int64_t cell = dev::cell_of(P, Q);
    if (cell < 0) return;
    const F3 d = dev::f3(P.direction);
    std::int32_t best = -1;
    float best_rha = 0.0f;
    for (std::int32_t q = p.cell_element_start[cell]; q < p.cell_element_start[cell + 1]; ++q) {
      const std::int32_t el = p.cell_element_list[q - 1] - 1;
      const std::int32_t fi = e.family_index[el];
      if (fi == 0) continue;
      const float eps = (vp.vital_mode || vp.masking_mode || fi < 0) ? 1e-8f : 1e-7f;
      if (!dev::contains(e, el, Q, eps, d)) continue;
      if (vp.vital_mode || vp.masking_mode) {
        const std::int32_t part = v.element_part[el];
        if (part >= 0 && part < vp.part_count) {
          if (vp.masking_mode && v.part_masking[part] != 0) g.slot_masked[o] = 1;
          if (vp.vital_mode)
            for (std::int32_t w = 0; w < vp.bit_words; ++w) {
              const std::uint32_t bits = v.part_vital_bits[static_cast<std::int64_t>(part) * vp.bit_words + w];
              if (bits != 0) g.slot_vital_bits[o * vp.bit_words + w] |= bits;
            }
        }
      }
      if (!vp.vital_mode && fi < 0) g.slot_vital_bits[o * vp.bit_words] |= 1u;
      if (fi >= 1 && (best == -1 || (P.keep_highest_rha != 0 && e.element_rha[el] > best_rha))) {
        best = el;
        best_rha = e.element_rha[el];
      }
    }
    g.slot_element[o] = best;
  }
};

// Per trajectory: 1 when a sample met an armour element or a volume, 3 when
// it met a volume.
struct kernel_point_hits {
  GridArrays g;
  std::uint32_t trajectories, samples, bit_words;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = dev::thread_id(idx);
    if (t >= trajectories) return;
    std::int32_t hit = 0;
    for (std::uint32_t k = 0; k < samples; ++k) {
      const std::uint64_t o = static_cast<std::uint64_t>(k) * trajectories + t;
      if (g.slot_element[o] >= 0) hit |= 1;
      for (std::uint32_t w = 0; w < bit_words; ++w)
        if (g.slot_vital_bits[o * bit_words + w] != 0) hit |= 3;
    }
    g.point_hit[t] = hit;
  }
};

struct kernel_find_edges {
  GridArrays g;
  PointerArrays p;
  ElementArrays e;
  FaceArrays f;
  int shapes;
  std::uint64_t slots;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t o = dev::thread_id(idx);
    if (o >= slots) return;
    const VaaGridParams P = params();
    const std::uint32_t N = P.grid_points;
    const std::uint32_t c = static_cast<std::uint32_t>(o % N);
    const std::uint64_t kr = o / N;
    const std::uint32_t r = static_cast<std::uint32_t>(kr % P.rows);
    const std::uint32_t k = static_cast<std::uint32_t>(kr / P.rows);
    if (g.point_hit[static_cast<std::uint64_t>(N) * r + c] == 0) return;
    const std::int32_t el = g.slot_element[o];
    if (el == -1) return;
    if (e.family_index[el] < 1) {
      g.edge_factor[o] = 1.0f;
      return;
    }
    const std::int32_t m = e.element_info[4 * el + 1];
    const std::int32_t frag = e.element_info[4 * el];
    const float* row = e.material_table + 10 * static_cast<std::int64_t>(m - 1);
    const float X0 = row[1], Y0 = row[2], C = row[3];
    if (X0 <= 0.0f && P.edge_search_forced != 1) {
      g.edge_factor[o] = 1.0f;
      return;
    }
    double P0[3];
    dev::trajectory_start(P, r, c, P0);
    const F3 Q = dev::sample_point(P, P0, k);
    const std::int64_t cell = dev::cell_of(P, Q);
    double best = 1.0;
    float db = 1e20f, dother = 1e20f, X = X0, Y = Y0;
    F3 nb{0, 0, 0}, no{0, 0, 0};
    bool same = false, other = false;
    if (cell >= 0)
      for (std::int32_t q = p.cell_face_start[cell]; q < p.cell_face_start[cell + 1]; ++q) {
        const std::int32_t face = p.cell_face_list[q - 1] - 1;
        if (f.face_material[face] != m) continue;
        F3 n;
        const float dist = dev::face_distance(e, f, face, Q, shapes, n);
        const float own = f.face_eprop[2 * face];
        X = own > 0.0f ? own : X0;
        Y = own > 0.0f ? f.face_eprop[2 * face + 1] : Y0;
        if (!(dist < X)) continue;
        if (f.face_part[face] == frag) {
          const double val = (Y >= -1.0f && Y <= 0.0f) ? -static_cast<double>(Y)
                                                       : Y + (1.0 - Y) * static_cast<double>(dist) / X;
          if (val < best) best = val, db = dist, nb = n, same = true;
        } else if (dist < dother) {
          dother = dist, no = n, other = true;
        }
      }
    if (same && other && db < X && dev::dot(nb, no) < -0.5f && C > 0.0f && fmaxf(db, dother) < X && fabsf(Y) <= 1.0f)
      best += (1.0 - static_cast<double>(fmaxf(db, dother)) / X) * (1.0 - fabsf(Y)) * C;
    // The factor stays between 0 and 1, as on the CPU path.
    g.edge_factor[o] = static_cast<float>(best < 0.0 ? 0.0 : best > 1.0 ? 1.0 : best);
  }
};

struct kernel_find_angles {
  GridArrays g;
  ElementArrays e;
  FaceArrays f;
  int shapes;
  std::uint64_t slots;

  KORVANE_HD int faces_of(std::int32_t kind) const {
    switch (kind) {
      case 1: case 3: case 5: return 4;
      case 2: case 4: case 6: return 6;
      case 7: case 8: case 9: return 5;
      default: return 1;
    }
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t o = dev::thread_id(idx);
    if (o >= slots) return;
    const VaaGridParams P = params();
    const std::uint32_t N = P.grid_points;
    const std::uint32_t c = static_cast<std::uint32_t>(o % N);
    const std::uint64_t kr = o / N;
    const std::uint32_t r = static_cast<std::uint32_t>(kr % P.rows);
    const std::uint32_t k = static_cast<std::uint32_t>(kr / P.rows);
    if (g.point_hit[static_cast<std::uint64_t>(N) * r + c] == 0) return;
    const std::int32_t el = g.slot_element[o];
    if (el == -1) return;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (e.family_index[el] < 1) {
      g.impact_cosine[o] = nan;
      return;
    }
    double P0[3];
    dev::trajectory_start(P, r, c, P0);
    const F3 Q = dev::sample_point(P, P0, k);
    const F3 d = dev::f3(P.direction);
    float bestd = P.sample_spacing, bestc = 0.0f;
    F3 kept{0, 0, 0};
    bool found = false;
    auto visit = [&](std::int32_t fi, std::int32_t kind) {
      const int n = faces_of(kind);
      const std::int32_t* table = f.element_faces[kind == 100 ? 9 : kind - 1];
      if (table == nullptr) return;
      for (int m = 0; m < n; ++m) {
        const std::int32_t face = table[static_cast<std::int64_t>(fi - 1) * n + m] - 1;
        if (face < 0 || f.face_exterior[face] != 1) continue;
        F3 nn;
        const float dist = dev::face_distance(e, f, face, Q, shapes, nn);
        const float cf = fabsf(dev::dot(nn, d));
        if (dist < bestd || (cf > bestc && dist < bestd + P.sample_spacing)) {
          bestd = dist, bestc = cf, kept = nn, found = true;
        }
      }
    };
    const std::int32_t fi = e.family_index[el], kind = e.element_kind[el];
    visit(fi, kind);
    if (!found && kind >= 1 && kind <= 9 && e.neighbour_start[kind - 1] != nullptr) {
      const std::int32_t* start = e.neighbour_start[kind - 1];
      const std::int32_t* list = e.neighbour_list[kind - 1];
      for (std::int32_t q = start[fi - 1]; q < start[fi]; ++q) visit(list[2 * q], list[2 * q + 1]);
    }
    g.impact_cosine[o] = found ? dev::dot(kept, d) : nan;
  }
};

}  // namespace

void kernelVAAFindElements(const GridArrays& g, const PointerArrays& p, const ElementArrays& e,
                           const VitalVolumeArrays& v, const VaaGridParams& params, const VaaVitalVolumeParams& vp,
                           gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(dp_params, &params, 1, stream), __FILE__, __LINE__);
  const std::uint64_t slots = static_cast<std::uint64_t>(params.samples) * params.rows * params.grid_points;
  run(kernel_find_element{g, p, e, v, vp, slots}, slots, stream, "kernel_find_element");
}

void kernelVAAPointHits(const GridArrays& g, const VaaGridParams& params, const VaaVitalVolumeParams& vp,
                        gpu::rt::Stream stream) {
  const std::uint32_t trajectories = params.rows * params.grid_points;
  run(kernel_point_hits{g, trajectories, params.samples, static_cast<std::uint32_t>(vp.bit_words)}, trajectories,
      stream, "kernel_point_hits");
}

void kernelVAAFindEdges(const GridArrays& g, const PointerArrays& p, const ElementArrays& e, const FaceArrays& f,
                        int face_shapes, std::uint32_t N, std::uint32_t rows, std::uint32_t samples,
                        gpu::rt::Stream stream) {
  const std::uint64_t slots = static_cast<std::uint64_t>(samples) * rows * N;
  if (face_shapes < 1 || face_shapes > 3) return;
  run(kernel_find_edges{g, p, e, f, face_shapes, slots}, slots, stream, "kernel_find_edges");
}

void kernelVAAFindAngles(const GridArrays& g, const ElementArrays& e, const FaceArrays& f, int face_shapes,
                         int curved, std::uint32_t N, std::uint32_t rows, std::uint32_t samples,
                         gpu::rt::Stream stream) {
  (void)curved;
  const std::uint64_t slots = static_cast<std::uint64_t>(samples) * rows * N;
  if (face_shapes < 1 || face_shapes > 3) {
    __checkMsg("kernel_find_angles", __FILE__, __LINE__);
    return;
  }
  run(kernel_find_angles{g, e, f, face_shapes, slots}, slots, stream, "kernel_find_angles");
}

}  // namespace vaa
