#pragma once

// Kernels of the GPU vulnerable area assessment. A frame shoots a square
// grid of N x N parallel trajectories along the view direction, each sampled
// at `samples` equally spaced points from the threat side; a batch holds
// `rows` grid rows from `first_row` on. A slot is one sample of one
// trajectory of the batch, o = (k rows + r) N + c for sample k, row r (inside
// the batch) and column c; trajectory t = r N + c.
//
// Every kernel is a flat kernel: each thread writes only its own slot,
// trajectory or (volume, trajectory) entries, so a launch gives the same
// result for any number of host worker threads.

#include <cstdint>

#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"

namespace vaa {

// Frame geometry (also the layout of the constant block dp_params).
struct VaaGridParams {
  float box_min[3];
  float box_max[3];
  float centre[3];
  float cell_size[3];
  float direction[3];
  float axis_u[3];
  float axis_v[3];
  std::uint32_t cell_count[3];
  std::uint32_t grid_points;
  std::uint32_t samples;
  std::uint32_t first_row;
  std::uint32_t rows;
  std::int32_t curve_ids[4];  // gap distance, gap armour, gap angle, first layer; -1 none (0-based)
  float ray_half_length;
  float grid_half_width;
  float sample_spacing;
  float penetration_capacity;
  float max_edge_radius;
  std::int32_t edge_search_forced;
  std::int32_t keep_highest_rha;
};
static_assert(sizeof(VaaGridParams) == 156, "the frame record is 156 bytes");

struct GridArrays {
  float* edge_factor;
  float* impact_cosine;
  std::int32_t* slot_element;      // element index found at the slot, -1 none
  std::uint32_t* slot_vital_bits;  // bit_words per slot
  std::int32_t* slot_masked;
  std::int32_t* layer_count;       // per (volume, trajectory)
  std::int32_t* point_hit;         // per trajectory: 1 something met, 3 a volume met
};

struct PointerArrays {
  const std::int32_t* cell_element_start;  // cells + 1, 1-based positions
  const std::int32_t* cell_element_list;   // 1-based element identifiers
  const std::int32_t* cell_face_start;
  const std::int32_t* cell_face_list;      // 1-based face identifiers
};

struct ElementArrays {
  const gpu::Float4* node_coord;
  const std::int32_t* family_index;  // > 0 armour, < 0 other target element, 0 none
  const std::int32_t* element_kind;  // 1 to 9, 100 shells
  const std::int32_t* element_info;  // fragment number, material index, material id, part id
  const std::int32_t* connectivity;  // 8 per element, 1-based nodes
  const float* element_rha;
  const float* material_table;       // 10 per material; material m at 10 (m - 1)
  const std::int32_t* neighbour_list[9];
  const std::int32_t* neighbour_start[9];
  const float* ip_position[9];
  const float* ip_damage[9];
};

struct FaceArrays {
  const std::int32_t* element_faces[10];  // kinds 1 to 9 and shells
  const std::int32_t* face_exterior;
  const std::int32_t* face_kind;
  const std::int32_t* face_part;     // fragment number of the owner
  const std::int32_t* face_element;  // owner's element index, -1 none
  const float* face_normal;
  const float* face_center;
  const float* face_area;
  const std::int32_t* face_node_start;
  const std::int32_t* face_node_list;  // 0-based nodes
  const std::int32_t* face_material;
  const float* face_eprop;  // edge radius and factor per face
};

struct VitalVolumeArrays {
  const std::int32_t* element_part;
  const std::int32_t* part_masking;
  const std::uint32_t* part_vital_bits;
  std::uint32_t* reached_bits;     // bit_words per trajectory
  std::int32_t* compact_start;     // per (volume, trajectory)
  std::int32_t* entry_overflow;    // per (volume, trajectory)
  std::int32_t* volume_layer_count;
  std::int32_t* volume_overflow;
  float* protection;               // per (volume, trajectory)
  float* hit_point;                // 3 per (volume, trajectory)
  float* reach_thickness;          // equivalent thickness where the volume was entered
  float* reach_path;
  std::int32_t* trajectory_layers; // layers met by each trajectory (records kept: the first of its pool)
  // Pool: a record per layer met, pool_stride records per trajectory.
  std::int32_t* pool_material_id;
  std::int32_t* pool_part_id;
  float* pool_thickness;           // equivalent thickness at the start of the layer
  float* pool_path;
  float* pool_angle;
  // Layers in front of each volume, compacted by trajectory.
  std::int32_t* layer_material_id;
  std::int32_t* layer_part_id;
  float* layer_thickness;
  float* layer_path;
  float* layer_angle;
};

struct VaaVitalVolumeParams {
  std::int32_t volume_count;
  std::int32_t bit_words;
  std::int32_t part_count;
  std::int32_t volume_stride;          // entries per volume in the per-(volume, trajectory) arrays
  std::int32_t volume_layer_stride;    // layer entries per volume
  std::int32_t volume_layer_capacity;  // layer entries a volume may fill in this batch
  std::int32_t pool_stride;            // pool records per trajectory
  std::int32_t vital_mode;
  std::int32_t masking_mode;
};

struct FragmentArrays {
  const std::int32_t* part_armour;
  const float* volume_sensitivity;
  float* spall_probability;  // per (volume, trajectory)
};

struct VaaFragmentParams {
  std::int32_t face_count;
  std::int32_t element_count;
  std::int32_t material_count;
  std::int32_t spall_enabled;
};

// Curve tables: ten words per curve (words 1 and 2 the first and last pair,
// 1-based) and the (abscissa, value) pairs.
struct CurveArrays {
  const std::int32_t* words;
  const float* points;
};

// Launchers, all on the given stream; each checks its launch (__checkMsg).
void kernelVAAFindElements(const GridArrays& g, const PointerArrays& p, const ElementArrays& e,
                           const VitalVolumeArrays& v, const VaaGridParams& params, const VaaVitalVolumeParams& vp,
                           gpu::rt::Stream stream);
void kernelVAAPointHits(const GridArrays& g, const VaaGridParams& params, const VaaVitalVolumeParams& vp,
                        gpu::rt::Stream stream);
void kernelVAAFindEdges(const GridArrays& g, const PointerArrays& p, const ElementArrays& e, const FaceArrays& f,
                        int face_shapes, std::uint32_t N, std::uint32_t rows, std::uint32_t samples,
                        gpu::rt::Stream stream);
void kernelVAAFindAngles(const GridArrays& g, const ElementArrays& e, const FaceArrays& f, int face_shapes,
                         int curved, std::uint32_t N, std::uint32_t rows, std::uint32_t samples,
                         gpu::rt::Stream stream);
void kernelVAACompute(const GridArrays& g, const PointerArrays& p, const ElementArrays& e, const FaceArrays& f,
                      const VitalVolumeArrays& v, const FragmentArrays& fr, const CurveArrays& curves,
                      const VaaGridParams& params, const VaaVitalVolumeParams& vp, const VaaFragmentParams& fp,
                      int curves_flag, gpu::rt::Stream stream);

}  // namespace vaa
