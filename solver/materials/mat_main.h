#pragma once
// Material update of the solid and shell families, the material set-up before
// the first step, and element erosion. All indices count from 1.
#include <cstdint>

// Per pass of the main loop, after the strains and before the internal forces.
void mat_main();
// One solid family (code 1..9) with n integration points per element.
void mat_main_2(int32_t family, int32_t n);
// Whether the linear hexahedra's material groups can take the step batch by
// batch; and that step (Jacobians, strains, update, forces a batch at a time).
bool hexl_groups_take_batches();
void mat_main_hexl_batches();
// Shells (triangular, then quadrilateral), after mat_main.
void mat_main_shell();
void mat_main_shell_1(int32_t kind, int32_t n);

// Once per run during pre-processing: initial state variables and element
// stiffness records of the solids, then of the shells.
void init_mat_main();
void init_mat_main_2(int32_t family, int32_t n);
void init_mat_main_shell();
void init_mat_main_shell_1(int32_t kind, int32_t n);

// Integration points per element of solid family 1..9 (0 otherwise).
int32_t solid_points_per_element(int32_t family);

// Whether the solid update of a material type adds the pressure of its
// part's equation of state.
bool has_eos_step(int32_t type);

// The GPU stress update of one solid family, when a GPU engine is present.
// It fills the family's status words (0, 1 or an erosion code of 2 or more).
// Without it every family takes the CPU route.
using gpu_stress_update_fn = void (*)(int32_t family);
void set_gpu_stress_update(gpu_stress_update_fn fn);

// ------------------------------------------------------------ erosion

// Erosion codes: 1 small time step, 2 large geometric strain, 3 large
// volumetric strain, 4 material failure, 5 negative volume, 6 programmed
// deactivation, 7 invalid stress component, 8 large strain increment,
// 9 large effective plastic strain, 10 bolt failure, 11 high temperature,
// 12 large damage. 106 is a deactivation whose state is not handed on; it is
// recorded as 6.
inline constexpr int32_t erosion_code_count = 12;
// Text of code k (1..12) in the eroded-element list, 45 characters.
const char* erosion_code_text(int32_t code);

// Removes an element (solid families 1..9, shells 91/92, rebar trusses 200).
// Returns the code as recorded (106 becomes 6). An element already failed is
// left alone.
int32_t erode_element(int32_t element, int32_t family, int32_t code);
void re_activate_element(int32_t element, int32_t family);
// mode 1 detaches the element's faces and nodes from their split neighbours,
// any other mode re-attaches them.
void reset_split_face_neighbor(int32_t element, int32_t family, int32_t mode);
// Closes the eroded-element list (end of run, tests).
void close_eroded_element_list();

// Criteria over elements first..last of a family with nip points per element;
// fail is the family's status array (element 1 first).
void geometric_strain_erosion(const double* strain, const int32_t* fail, double limit, int32_t nip, int32_t first,
                              int32_t last, int32_t family, int32_t code);
void volumetric_strain_erosion(const double* strain, const int32_t* fail, double limit, int32_t nip,
                               int32_t first, int32_t last, int32_t family, int32_t code);
void effective_plastic_strain_erosion(const int32_t* fail, int32_t type, double limit, int32_t nip, int32_t first,
                                      int32_t last, int32_t family, int32_t code);
void temperature_erosion(const int32_t* fail, int32_t type, double limit, int32_t nip, int32_t first,
                         int32_t last, int32_t family, int32_t code);
void damage_erosion(const int32_t* fail, int32_t type, double limit, int32_t nip, int32_t first, int32_t last,
                    int32_t family, int32_t code);
