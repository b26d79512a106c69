// Pieces of the *VAA run shared by its set-up, its evaluations and its
// result files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/vaa/vaa_internal.h"

namespace vaa {

// Work arrays of one run: filled by the run set-up, read by the evaluations.
struct RunWork {
  Command cmd;
  std::vector<int32_t> armour_parts;   // by internal part index, entries 0 to parts
  std::vector<float> materials;        // ten values per material, row m at 10 m (row 0 unused)
  std::vector<int32_t> fragment_map;   // fragment number by element user id
  std::vector<double> frame_table;     // kFrameTable values
  std::vector<int32_t> face_material;  // by face, entries 0 to faces
  std::vector<int32_t> edge_start;     // cells + 1 start positions (1-based, entry 0 unused)
  std::vector<int32_t> edge_list;      // edge faces of the cells (1-based, entry 0 unused)
  int64_t edge_count = 0;
  std::FILE* frame_file = nullptr;     // va.out
  int32_t edge_search_switch = 0;
};

// Material rows of the material property table (value 1 the armour factor,
// 2 the edge radius, 3 the edge factor, 4 the corner factor, 5 the damage
// weight, 6 and 7 the angle curve and its scale); faces of the face property
// table get their edge radius and factor in ip_va_face_eprop. With report
// false undefined ids are passed over instead of stopping the run. Returns
// the largest edge radius.
double build_property_records(const Command& c, std::vector<float>& materials, bool report);

// Edge faces: mode 0 counts, 1 counts per cell and writes the edge-face
// deck, 2 fills the cell lists. Returns the length of the list.
int64_t vaa_edge_faces(const std::vector<float>& materials, const float* eprop, std::vector<int32_t>& start,
                       std::vector<int32_t>& list, std::vector<int32_t>& face_material, double cref,
                       const int32_t* cells, const double* dmin, const double* dmax, int mode);
// Length of the edge-face list, for the GPU module before the run set-up.
int64_t vaa_count_face_edge_list();

// The run set-up in its two passes.
void init_vaa_2(RunWork& w, int pass);
// Armour part marks of the command's armour entity (entries 0 to parts).
void vaa_build_armour_parts(const Command& c, std::vector<int32_t>& marks);

// Frame result file va.out: opened with its 24 header lines.
std::FILE* open_frame_file();
// One frame row ("(i8,2f8.2,e10.3,20f6.3)", angle fields 7 wide for the older command).
void vaa_write_frame_summary(std::FILE* f, int64_t frame, double psi, double theta, const double* values,
                             int angle_width = 8);
// One block per vital volume: heading and nh x nv rows of its frame table.
void vaa_write_vital_volume_summaries(std::FILE* f, int32_t nvv, int32_t nh, int32_t nv, const float* angles,
                                      const std::vector<double>& multi);

// Per-volume part table (parts + 1 rows by nvv columns: volume_part[p + (parts + 1) v]).
void vaa_build_vital_volume_parts(std::vector<int32_t>& volume_part);

// Layer list of one trajectory as it is marched.
struct LayerList {
  int32_t count = 0;
  int32_t mat[kMaxLayers];
  int32_t pid[kMaxLayers];
  double thick[kMaxLayers];  // totals at the end of each layer
  double path[kMaxLayers];
  double angle[kMaxLayers];
};

// Books trajectory t for vital volume v (0-based): damage, hit point, frame
// table and layers (those in front of the volume).
void vaa_store_vital_volume_result(int32_t v, int64_t t, int64_t N, int ih, int iv, double P, double T, double L,
                                   double A, const double* hit, const LayerList& layers,
                                   std::vector<int32_t>& volume_layer_count, std::vector<double>& multi);

// Evaluations of all frames.
void vaa_compute_cpu(RunWork& w);
void vaa_compute_gpu(RunWork& w);

}  // namespace vaa
