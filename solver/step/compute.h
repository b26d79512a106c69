// The explicit time step of the solver core: the element pipeline, nodal
// acceleration, velocity and position update, face and element geometry,
// stable time step with added mass, node normals, damping and energies.
//
// All routines work in place on the data store's segments and the global
// blocks; per-step routines allocate nothing.
#pragma once
#include <cstdint>

// ------------------------------------------------------------ element pipeline
// Whether the solid element work runs on the GPU engine: set once the engine
// has taken every solid family of the model (set_element_work_on_gpu).
bool element_work_on_gpu();
void set_element_work_on_gpu(bool on);
// Temperatures and point energies that the heat step changed, from the data
// store to the engine.
void upload_thermal_state_to_gpu();
// Temperatures only (state variables at the temperature position) to the
// engine that updates the materials.
void upload_temperatures_to_gpu();
// The state variables of one solid family, as the host now holds them, to
// the engine that updates the materials (marks the host set on them).
void upload_state_variables_to_gpu(int32_t family);
// GPU path of one solid family: strains and rotations, and the stress update
// (when every material of the run is updated on the engine).
void gpu_family_strains(int32_t family);
void gpu_family_stress(int32_t family);
// Element arrays of every solid family between the store and the engine:
// rotations at a frame (mode 0), with deformation gradients and stretches
// for a dump (mode 1), and the stress update's arrays when it runs on the
// engine; deformation gradients for the material directions; the series
// arrays; and, after the engine placed its modules, the start state.
void collect_element_data_from_gpu(int32_t mode);
// Brings every element array still held on the devices to the host (before
// the engine goes away at the end of the run), but the point arrays the
// engine alone keeps, which nothing reads then.
void fetch_element_data_held_on_gpu();
// While the stress of solid family f is held on the devices: the elastic
// energy of each of its elements' stress formed there (the sum over the
// points in order of V (s:s/4G + p^2/2K (1 - 0.34 p/K)) with the moduli of the
// element's material, as the host forms it), one value per element; nullptr
// when the host has the stress.
const double* engine_stress_energies(int32_t f);
// The engine's own copy of a held array (slot of the double heap: the
// rotation, strain or stress) of solid family f, to be read in place before
// the next launch without fetching it, as the result frames read it; nullptr
// when the slot is not held or the engine's memory cannot be read in place
// (then typed access fetches it).
const double* held_element_array_in_place(int32_t f, int32_t slot);
void collect_fmat_from_gpu();
void collect_series_data_from_gpu();
// At a series time of a run whose material update is on the GPU: the
// internal energy of every part (word 12 of its record) from the engine's
// element energies and the shells' point energies.
void gpu_part_energies();
void upload_element_data_to_gpu();
// The engine alone keeps point arrays of the solids where no host pass of
// the run reads them: the stretches (`umat`, `uinv`) where no host material
// reads them, and the strain increments (`deps`) and deformation gradients
// (`fmat`), which it forms again at every step, where the host work between
// launches reads no engine array. After the start state went up, after a
// frame and after a dump, their host pages go back to the system and the
// slots are held, so that a dump takes them from the engine and any other
// reader fetches them first (where the engine cannot keep them, the host
// makes again the start rows it left to the engine).
// point_arrays_left_to_gpu(f), before the engine places family f: the
// family's arrays of those kinds that hold their start rows only (unit
// stretches, identity gradients, zero increments) give back their host pages
// at once, before the engine's memory is taken (the engine makes or forms
// them itself); true when the stretches are among them (the engine then
// takes none from the host).
bool point_arrays_left_to_gpu(int32_t family);
// Whether family f's start rows of engine array `kind` (2 gradient, 4, 5
// stretches, 6 stress, 7 strain, 8 increments) were left to the engine.
bool start_rows_left_to_gpu(int32_t f, int32_t kind);
// Whether every keyword of the deck is one whose host work between a launch
// and the end of the step's force step reads no engine array.
bool quiet_keywords_only();
void keep_point_arrays_on_gpu();
// The increments of family f the engine alone keeps from a collection after
// the start on; false where it cannot (the host copies them).
bool keep_increments_on_gpu(int32_t f);
// After a force launch of family f that leaves the array in `slot` (its
// rotations, stress or strain) on the engine: kept by the engine alone
// where it may keep it, else held until read.
void keep_or_hold_on_gpu(int32_t f, int32_t slot);
void compute_dxi_dx();
void compute_dxi_dx_shell();
void compute_strain();
void compute_strain_shell();
void compute_internal_forces();
void compute_internal_forces_shell();
// Deformation gradient of one point of one solid element (nine reals).
void compute_fmat(int32_t element, int32_t family, int32_t ip, double* f, int32_t with_initial);
// strain += deps over every point of every element of one family.
void add_strain_increment(int32_t family, double* strain, const double* deps);
// Jacobian pass of every solid family on the initial coordinates (set-up):
// fills the reference inverse Jacobians and the initial point volumes.
void compute_reference_jacobians();

// ------------------------------------------------------------ acceleration, update
// Whether the acceleration and the velocity and position update run on the
// engine's time-integration module (GPU switch on, nodes, no mass-scaling
// clusters, gas grid or vulnerable-area run, and a placed module).
bool nodal_update_on_gpu();
void compute_acceleration();
void infinite_force_check(double* force, const int32_t* ccon1, const int32_t* ccon2);
void time_integration();
void time_integration_1();
void time_integration_2();
void reset_external_force_vector();

// ------------------------------------------------------------ geometry
void compute_face_area(int32_t check_collapsed);
void compute_element_size();
// Size of one element from its smallest point volume and largest face area.
double element_size_init(int32_t element, int32_t family);
void element_size_init_2(int32_t element, int32_t family, const double* face_area, double& result);
// Area of one face integrated over its curved shape.
void get_face_area(int32_t face, double& area);
void update_node_normal();
void mark_exterior_faces();
void mark_crack_tip_elements();
void update_node_normal_2();

// ------------------------------------------------------------ time step
void compute_time_step_size();
void compute_contact_time_step_size();
double kinetic_energy(int32_t kind);
void add_mass();
// Wave-speed factor of the stable step: dt_e = factor * h.
double element_wave_factor(double g, double k, double rho, double sms, double rms, double& wave_speed);
// The selective-scaling factor that raises an element of factor s by the
// step ratio `ratio` (the inverse of element_wave_factor's growth).
double sms_factor_for_step(double s, double ratio);

// ------------------------------------------------------------ damping
// Damping set-up from the "LOAD_DAMPING" commands: pass 1 counts the listed
// nodes (listed) and fills the pointers, pass 2 fills the lists and echoes
// the definitions in the run report.
void init_damping(int32_t pass, int32_t& listed);
void damping();
void damping_stiff(int32_t flag);
// The same for the 3- and 4-node shells, around their force pass.
void damping_stiff_shells(int32_t flag);
void damping_stiff_2();

// Linear hexahedra stepped batch by batch on the CPU path: the Jacobians,
// strains, material update and forces of a batch one after another, its
// points' derivatives in a scratch made once (the store holds none where
// the set-up knew the model would step so). Decided at the step's Jacobian
// pass (hexl_step_in_batches); the material pass drives the batches.
inline constexpr int32_t kHexlBatch = 512;
bool hexl_step_in_batches();
// Whether the model's linear hexahedra can be stepped so (the rule above
// hexl_batches_fit in compute.cpp).
bool hexl_batches_fit();
// The start of the batch step: its arrays fetched, the node forces cleared
// before the first batch adds its forces.
void hexl_step_begin();
// Jacobians and strains of elements e0 ... e1 - 1 (0-based) of a batch.
void hexl_step_kinematics(int32_t e0, int32_t e1);
// Node forces of the batch's elements; eroded[e - e0] != 0 marks those the
// pass erodes after it (they act no more).
void hexl_step_forces(int32_t e0, int32_t e1, const char* eroded);
// ------------------------------------------------------------ energies
// Elastic energy stored in one element: a solid or a quadrilateral shell (92),
// and a triangular shell.
double elastic_energy(int32_t element, int32_t family);
// Elastic energy of the P points of one solid element of the stress form
// (Johnson-Cook, no equation of state) with shear modulus g and bulk modulus
// k, from its stress (6 per point) and point volumes in place: what the part
// sums add for such an element.
double stress_form_elastic_energy(const double* stress, const double* volume, int32_t P, double g, double k);
double elastic_energy_shellt(int32_t element);
// write_flag 1 writes the rows of energy.out and part.out; 0 evaluates only;
// 2 is the run-health pass between the rows, which leaves the words the rows
// and stiffness damping keep from one row to the next as they are.
void compute_energies(int32_t write_flag);
// The rows of energy.out and part.out that compute_energies formed in this
// pass, written once the velocity update of the step has run: with the
// kinetic energies of the whole step, the velocities of the row's pass
// paired with those of the update (called at the end of the time
// integration). flush_energy_rows writes rows still waiting as they are.
void finish_energy_rows();
void flush_energy_rows();
// The nodes' velocities as the velocity update of the step starts (called at
// the start of the time integration): what the prescriptions set after the
// row stays out of its kinetic energies.
void note_velocity_update_start();
void compute_chemical_energy_by_part();
// Per-part sums of mass, momentum, kinetic and elastic energy (first step of
// the energy evaluation).
void compute_part_sums();
// The part sums of compute_part_sums and the parts' internal energies, formed
// again when the time has moved since they were last formed (deck functions
// read them between two energy passes).
void refresh_part_sums();
