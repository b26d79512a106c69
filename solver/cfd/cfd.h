// The gas grid (*CFD_DOMAIN): its set-up in the pre-processing stage
// "Computational fluid dynamics", the per-step driver called by the load
// hub (mode 2), the main loop (mode 1) and the restart writer (mode 3), the
// output-time series, and the hand-over of removed and eroded elements.
#pragma once

#include <cstdint>

// Pre-processing stage of the gas grid: checks, segments, the two set-up
// passes, structure interaction, sources, reactive particles and the
// underwater-explosion control. A deck with *CFD_DOMAIN and no GPU
// acceleration stops with 306 (not in a model check).
void cfd_set_up();

// Set-up of the grid: pass 1 checks the commands and returns the counts,
// pass 2 fills the segments and writes the report sections.
struct CfdCounts {
  std::int64_t cells = 0;
  std::int32_t elements = 0, faces = 0, fsi = 0;
};
CfdCounts init_cfd(int pass);
void init_cfd_structure_interaction_info();

// Per-step driver: 1 advance the gas (main loop), 2 apply it to the
// structure (load hub), 3 write the gas-map file (restart writer).
void cfd(std::int32_t mode);
// Output-time work: the gas series, sensors and reactive particles.
void cfd_out();
// After the time loop: the face data deck of the structure interactions.
void cfd_sint_face_data();
// *INITIAL_FACE_DATA: the gas state of a face data deck into the faces' values.
void initial_face_data();

// Detonation times along paths around blocked cells (mode 1 at set-up,
// 2 during the run).
void init_cfd_detonation_path(std::int32_t command, const double* point, double t0, float velocity,
                              std::int32_t geometry, std::int32_t mode);

// Blocked cells, blocked fractions and owners from the structure elements.
void cfd_geometry_update();

// Face pressure of the grid on the structure (load hub, mode 2).
void cfd_apply_pressure(std::int32_t database_flag);

// A removed element of a part with gas data fills the blocked cells inside it.
void cfd_replace_eroded_element_with_gas(std::int32_t element, std::int32_t family, std::int32_t part,
                                         std::int32_t& explosive);
// Deferred *CFD_DETONATION commands (with a part) that are due now.
void activate_element_cfd_detonation_path(std::int32_t selector);
// After an activation pass that placed elements: the cells go to the GPU and
// the deferred detonations are checked.
void cfd_activation_done(std::int32_t selector);
void cfd_mapping_cleanup();

// Eroded explosive elements into gas cells (erosion codes 2, 3 and 6).
void map_element_state_to_cfd_get_data(std::int32_t family);
void map_element_state_to_cfd(std::int32_t element, std::int32_t family, std::int32_t code);
void map_element_state_to_cfd_set_data();

// The gas state of the GPU in the store for a result frame (with the
// explosive fraction and temperature fields) and before a dump.
void cfd_frame_data();
void cfd_dump_data();

// Word k of ip_cfd_idata (0 without a grid), for the text-file catalogue.
std::int32_t cfd_control_word(int k);
