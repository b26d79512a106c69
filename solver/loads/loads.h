// External loads: the per-step hub and the set-up and per-step routines of
// face pressure and shear, node forces, gravity and centrifugal loading.
#pragma once

#include <cstdint>

// Keyword slots of the load commands.
inline constexpr int32_t kw_load_pressure = 27;
inline constexpr int32_t kw_load_force = 32;
inline constexpr int32_t kw_load_gravity = 52;
inline constexpr int32_t kw_load_centrifugal = 69;
inline constexpr int32_t kw_load_shear = 97;

// Text series units of the loads.
inline constexpr int load_force_unit = 133;
inline constexpr int load_pressure_unit = 134;

// Once per step from the main loop, after the internal forces: clears the
// face pressure column and calls the load contributions in their fixed order.
void apply_external_forces();

// Set-ups, called by the pre-processing driver (pass 1 counts, pass 2 fills).
void init_load_face(int32_t pass);
void init_load_shear(int32_t& faces, int32_t pass);
void init_force(int32_t pass);
void init_gravity();
void init_centrifugal(int32_t& elements, int32_t pass);
// Pre-stressed bolts: entries counts the face-load records they add.
void init_prestress(int32_t& entries, int32_t pass);
void init_prestress_blind(int32_t& entries, int32_t pass);

// Per-step contributions of the hub.
void apply_load_face();
void apply_node_forces();
void gravity(int64_t sph_count);
void force_centrifugal();

// Contributions of features this build does not hold: each does nothing
// (their commands are refused at input).
void undex();
void node_splitting_csoft();
void force_interact();
void load_em_cable();
void apollo_exchange();
void load_surfsmooth();
void load_element_smooth();
void cfd(int32_t call_site);
void load_pressure_sph();

namespace loads {

// Integration rule of a face kind (1..6): point count, weights, and the
// face shape functions with their two parametric derivatives at the points
// (16 node slots per point).
struct FaceRule {
  int points = 0;
  int nodes = 0;
  double weight[16] = {};
  double n[16][16] = {};
  double d1[16][16] = {};
  double d2[16][16] = {};
};
const FaceRule& face_rule(int kind);

}  // namespace loads
