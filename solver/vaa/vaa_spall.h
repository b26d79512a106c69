// Spall cones: a material named by *VAA_SPALL throws a cone of secondary
// fragments (full opening angle ANG, height H, intensity F) when a
// trajectory perforates it. Every exterior face of a vital volume inside the
// cone that faces the apex and is not hidden by armour catches the share of
// the cone its projected area covers; the volume's hit probability on that
// trajectory grows by the sensitivity-weighted expected number of hits.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/vaa/vaa_search.h"

namespace vaa {

struct SpallData {
  CellGrid grid;
  int32_t cells[3] = {1, 1, 1};
  double gmin[3] = {0, 0, 0}, gmax[3] = {0, 0, 0};
  const int32_t* face_ext = nullptr;
  const double* face_norm = nullptr;
  const double* face_center = nullptr;
  const double* face_area = nullptr;
  const int32_t* volume_part = nullptr;  // volume_part[p + rows v]
  int64_t rows = 0;
  const float* sensitivity = nullptr;
  const int32_t* armour_parts = nullptr;  // by internal part index
  int32_t nvv = 0;
  std::vector<int32_t> element_stamp, face_stamp;
  int32_t stamp = 0;
};

bool vaa_fragment_perforated(float thickness, float capacity);
bool vaa_fragment_point_in_cone(const double* apex, const double* axis, double height, double angle,
                                const double* point);
double vaa_fragment_projected_area(double area, const double* normal, const double* w);
double vaa_fragment_face_intensity(double area, double distance, double step, double angle);
int64_t vaa_fragment_visibility_steps(double distance, double step);
float vaa_fragment_update_probability(float probability, float sensitivity, float intensity, float coverage);

// Raises P(t, v) (probability[t - 1 + N v], t from 1) for every vital volume.
void vaa_fragment_apply_cone(SpallData& s, const double* apex, const double* direction, double step,
                             double cone_angle, double cone_height, double intensity, int32_t source_element,
                             int32_t source_kind, int64_t t, int64_t N, float* probability);

// GPU path: the first armour point of every trajectory that carries a spall
// probability becomes the hit point of every volume on it.
void vaa_fragment_store_hit_points(const SpallData& s, const float* probability, float* hit_coord, int64_t N,
                                   int32_t frames, int32_t n, const float* angles, const double* centre, double Rd,
                                   double Rt, int64_t samples, double step);

}  // namespace vaa
