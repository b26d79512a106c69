#pragma once

#include <cstdint>

struct ParticlesInitParam;
struct CfdInitParam;
struct VaaInitParam;
struct VaaParam;

// Entry points of the GPU engine that the solver core calls. While no engine
// exists those that need one return at once; gpu_destroy_,
// gpu_check_cuda_compatibility_, gpu_check_material_model_ and
// gpu_list_available_gpus_ work without one.
extern "C" {
// Creates the engine (node count, engine version, output folder, user
// material library, device count, requested device, device priority, device
// table of 70 ids, 100 memory-cap pairs, debug bits, model version, benchmark
// switch, run-log switch, stop-request word) and registers the exit print of
// its report buffer.
void gpu_create_(int32_t& nodes, const char* version, const char* outputFolder, const char* userLibrary,
                 int32_t& devices, int32_t& requestedDevice, int32_t& priority, int32_t* deviceTable,
                 int32_t* memoryCaps, int32_t& debugBits, int32_t& modelVersion, int32_t& benchmark,
                 int32_t& runLog, int32_t* stopRequest);
// Releases the GPU engine and all GPU memory; nothing when none exists. A GPU
// failure reported during the release ends the process with status 1.
void gpu_destroy_();
void gpu_print_remaining_buffer_();
// Creates the element-processing module of one element type (1 to 9) from
// the type's segments and counts (the fields of its creation record in order).
void gpu_element_processing_create_(
    int32_t& type, int32_t* node, double* dxi_dy, double* ini_fmat, double* uinv, double* inivol,
    double* shape_derivatives, double* ip_coords, double* ip_weights, double* umat, double* stress, double* strain,
    double* size_sf, double* esize, double* stiffness, double* history, float* damp_data, float* damp_stress,
    int32_t* lc_idat, double* lc_rdat, double* lc_val, int32_t* pid, int32_t* nsv, int32_t* damage2,
    int32_t* damage4, int32_t* damage5, int32_t* temperature, int32_t* plastic, int32_t* part_matid,
    int32_t* mat_type, double* part_rdata, int32_t* part_eosid, int64_t* lochis, int32_t& elements,
    int32_t& elementsLow, int32_t& materialOnGpu, int32_t& nodesPerElement, int32_t& pointsPerElement,
    int32_t& nodes, int32_t& global19, int32_t& materials, int32_t& offset, int32_t& global507,
    int32_t& nodeSplitting);
// Plans the devices, sizes, allocates and uploads every module.
void gpu_allocate_set_memory_();
// Adds the engine's allocated memory in MB to mib; nothing without an engine.
void gpu_get_allocated_gpu_memory_(int32_t& mib);
void gpu_set_init_coord_(double* coords);
void gpu_set_node_split_(int32_t* map);
void gpu_set_init_force_();
void gpu_get_total_force_(double* force, double& dampingEnergy);
void gpu_internal_forces_sync_(double* force);
// Copies the values of array kind `kind` of one element of a solid family
// from the device that holds it; nothing without an engine.
void gpu_get_memory_element_double_(int32_t& family, int32_t& kind, int32_t& element, double* values);
// Copies array kind `kind` of every element of solid family `type` between
// the devices and the family's host array; nothing without an engine.
void gpu_get_memory_double_(int32_t& type, int32_t& kind, double* dest);
// The engine's array of a family and kind (1 rotation, 2 gradient, 4 stretch, 5 inverse
// stretch, 6 stress, 7 strain)
// in place, laid out as gpu_get_memory_double_ copies it, where the host may
// read it until the next launch; null otherwise.
const double* gpu_memory_double_in_place(int32_t type, int32_t kind);
// Whether the engine keeps and hands back the element arrays of every element
// of solid family `type` (false without an engine, or where a block of the
// family holds only rigid elements, whose arrays it leaves to the host).
bool gpu_element_arrays_returned(int32_t type);
// The host gave back its copy of array kind `kind` of solid family `type`
// (its pages read zero): the next copy from the engine is made even where
// one was made since the last launch.
void gpu_host_copy_given_back(int32_t type, int32_t kind);
void gpu_get_memory_float_(int32_t& type, int32_t& kind, float* dest);
// Kind 19 sets the stress factors of the family's soft inactive elements
// (one per element, 1 for every other element): the engine's update goes on
// from their material stress and stores xi times it.
void gpu_set_memory_double_(int32_t& type, int32_t& kind, double* src);
void gpu_set_memory_float_(int32_t& type, int32_t& kind, float* src);
// Whether the host reads the rotation rows after the next strain launches
// (read != 0: a result frame is due after the step); the launches then store
// them instead of leaving them to be formed again at the read.
void gpu_rotation_read_next_(int32_t& read);
// Per-step element work of one element type over every device that holds
// a block of it (the fields of the step records in order).
void gpu_strains_rotations_run_(int32_t& type, int32_t* fail, double* coord, double* esize, double* dxi_dx,
                                double* volume, double* deps, double* history);
void gpu_pressure_smoothing_run_(int32_t& rebuild);
void gpu_stress_update_run_(int32_t& type, int32_t* fail, double* stress, double* rmat, double* stiffness,
                            double* mat_parm, double* eos_parm, double* eosdata, float* gpu_dmg, int32_t& global207,
                            int32_t& global1111, double& previousTimeStep, double& timeStep, double& time,
                            int64_t& eosStride);
void gpu_internal_forces_run_(int32_t& type, double* stress, double* strain, double* fmat, double* rmat,
                              double* history, double& time, double& timeStep, double& global11637);
// Nodal time-integration module from the link, tie, level, rigid and
// symmetry-plane tables and the model counts (fields of its record in order).
void gpu_time_integration_create_(
    int32_t* split_ptr, int32_t* split_list, int32_t* jcon_free, int32_t* jcon_node, int32_t* node_rigid,
    int32_t* icon1, int32_t* icon2, double* rcon2, int32_t* jcon1, int32_t* jcon2, double* scon2,
    int32_t* symm_plane_node, double* symm_plane_dir, double* symm_plane_coord, int32_t& nodes, int32_t& ties,
    int32_t& levels, int32_t& petrify, int32_t& rebars, int32_t& damping, int32_t& dampers, int32_t& tiedEntries,
    int32_t& contacts, int32_t& splitGroups, int32_t& sms, int32_t& extraMass, int32_t& rebarContact,
    int32_t& plane1, int32_t& plane2, int32_t& plane3, double& velocityCap);
// Starts handing the per-step force arrays and free flags to the device.
void gpu_acceleration_setup_(int32_t* node_free, float* csup_force, double* eforce, double* dforce, double* jforce,
                             double* mforce, double* cforce);
// Force and mass sums with the level transfers and the accelerations; returns
// with the total force, the total mass, the tie records and (without
// selective mass scaling) the accelerations on the host.
void gpu_acceleration_run_(int32_t* jcon_ptr_free, int32_t* jcon_ptr_node, int32_t* split_list, int32_t* split_idata,
                           int32_t* merge_n2f, double* merge_rfail, double* mass, double* addmass, double* vecmass,
                           float* csup_addmass, double* acc, double* force, double* eff_mass, int32_t& splitChanged,
                           int32_t& contactMass);
// Velocity and coordinate update of the step; flag becomes 1 when the
// velocity cap changed a velocity.
void gpu_time_integration_run_(int32_t& flag, int32_t* jcon_ptr_free, int32_t* jcon_ptr_node, int32_t* node_bc,
                               int32_t* petrify_node, int32_t* merge_n2f, double* acc, double* velo, double* coord,
                               double* old_coord, double* petrify_coord, double* eforce, double* dforce,
                               double* mforce, double& externalWork, double& dampingEnergy, double& capEnergy,
                               double* vabs, double& cap, double& dtOld, double& dt, int32_t& petrifyChanged,
                               int32_t& coordChanged);
// Selective mass scaling: the matrix (values, row starts, columns, entry
// count, 3 x nodes), one solve per step, new values of the same pattern.
void gpu_conjugate_create_(float* values, int32_t* rows, int32_t* columns, int32_t& nonZeros, int32_t& dofCount);
void gpu_conjugate_run_(double* solution, double* rightHandSide, int32_t* mask);
void gpu_set_mass_matrix_val_(float* values);
// Contact and polygon modules: the face search, penetration and contact
// forces of the contact interfaces on the device.
void gpu_polygon_create_(int32_t& global255, int32_t& nodes, int32_t& faces, int32_t& polygons, int32_t& global557,
                         int32_t* ptr_pene, int32_t& global524, int32_t* conn, int32_t* edge, int32_t* gpu_part,
                         int32_t* face, int32_t* face_1, int32_t* part_matid, int32_t* mat_type, float* parloc,
                         float* tthick);
void gpu_contact_create_(int32_t& global255, int32_t& nodes, int32_t& faces, int32_t& polygons, int32_t& global557,
                         int32_t* ptr_pene, int32_t& global524, int32_t* conn, int32_t* edge, int32_t* gpu_part,
                         int32_t* face, int32_t* face_1, float* parloc, double* xi, float* pthick,
                         int32_t* p2e = nullptr);
// Particle and gas-grid modules, which have no GPU path in this build: each
// stops the run with the "not available in this build" message while an
// engine exists.
void gpu_particles_create_(const ParticlesInitParam* record);
void gpu_cfd_create_(const CfdInitParam* record);
// The vulnerable-area module: created with the others when the assessment
// runs on the GPU; false without an engine.
bool gpu_vaa_create_(const VaaInitParam* record);
// One evaluation of every frame (returns the module's result: 0 done, 1
// refused; -1 without a module).
int gpu_vaa_run_(const VaaParam* record);
// Per-step operations of the contact, polygon, gas-grid, particle and
// vulnerable-area modules, each packing its arguments into the module's
// record (fields in order); nothing while no such module exists.
void gpu_contact_pre_(float* force, float* distance, float* normal, float* slide, int32_t* face_ext, double* coord,
                      double* coordPrev, double* rdat, double& travelDistance, int32_t& forceSearch,
                      int32_t& searchRequested, double& maxVelocity, double& timeStep);
void gpu_polygon_setup_(int32_t* csup_element, int32_t* face_ext, float* penetration);
void gpu_contact_run_(int32_t* coll, float* gauss, int32_t* active, int32_t* conn, int32_t* nactive, double* coord,
                      float* normal, int32_t* element, double& searchDistance, int32_t& slots,
                      int32_t& flaggedTriangles, int32_t& forceSearch, double& timeStep, double& time,
                      const int32_t* lastMaster);
void gpu_contact_sync_();
// Mode 1: the contact module's search counters into `words` (7 reals) for
// a store dump; mode 2: those counters back in a run continued from the
// dump, taken at the module's first step.
void gpu_contact_search_state_(int32_t& mode, double* words);
// The contact module's whole search state as a block of words for a store
// dump: mode 1 forms it and gives its length in `count`, mode 2 copies the
// formed block into `words` (`count` words). Mode 3 hands a dumped block of
// `count` words back for the module's first step; `fault` (room for
// `faultSize` characters) then says what of it does not fit the model, and
// is empty when it fits.
void gpu_contact_search_block_(int32_t& mode, int32_t* words, int64_t& count, char* fault, int32_t faultSize);
void gpu_set_contact_active_list_(int32_t* active, int32_t* faces, int32_t* faceData, float* faceValues);
void gpu_set_contact_prev_coord_(double* coords);
// One gas step: the energy words (chemical, boundary, internal, kinetic),
// the new stable step, the largest sound speed and speed; the step length,
// the solver time, 100 x the ambient density, the geometry countdown (0 on a
// gas step with a geometry update), the blocked-cell energy factor and the
// reference pressure of the boundaries.
void gpu_cfd_run_(int32_t* block, float* ohm, float* eoff, float* tdet, float* densg, float* enrg, float* dbuf,
                  float* ebuf, float* imperm, double* chemical, double* boundary, double* internal, double* kinetic,
                  double* stableStep, float* maxSound, float* maxSpeed, double& dt, double& time,
                  double& ambientDensity100, int32_t& geometryCountdown, double& energyFactor,
                  double& ambientPressure);
// handed: the energy the call put into the gas's energy buffer (the work of
// the gas pressure on the smoothed particles over their last step).
void gpu_cfd_pressure_run_(float* ebuf, float* surfacePressure, float* force, double& timeStep, double& value,
                           double& handed);
void gpu_cfd_get_data_(float* density, float* pressure, float* velocity, float* eta, float* energy, float* gridSums,
                       int32_t& wait);
void gpu_cfd_set_data_(float* density, float* pressure, float* velocity, float* eta, float* energy);
// The host's mass and energy buffers of the gas cells into the engine's (a
// host operation emptied or changed them).
void gpu_cfd_set_buffers_(float* massBuffer, float* energyBuffer);
void gpu_cfd_get_database_data_(float* properties);
void gpu_cfd_set_database_data_(float* properties);
void gpu_set_particles_memory_(int32_t& kind, int32_t& block, float* array);
void gpu_particles_surface_calculation_(float* flags);
void gpu_particles_set_auto_surface_calculation_(int32_t& on, int32_t& interval);
void gpu_particles_free_memory_();
// The particle module's state for a dump (Particles::saveState); the face
// contact's state needs gpu_particles_contact_state_size_ words.
void gpu_particles_save_state_(int32_t* words, float* stress, float* perParticleA, float* perParticleB,
                               int32_t* contactState, int64_t& contactWords);
void gpu_particles_contact_state_size_(int64_t& words);
// The structure's exterior faces after its surface changed (contact type
// 1; layout of the init record's faces), regrouped by the next particle
// step.
void gpu_particles_contact_faces_(int32_t& count, const int32_t* nodes, const int32_t* type, const int32_t* part);
// The impulses the particles gave the faces of the contact's face table (the
// last one handed, in its order) in the last particle step (contact type 1),
// added into three doubles per face for the first `faces` faces.
void gpu_particles_contact_face_impulses_(double* out, int32_t& faces);
// The frame of the gas collisions of the next particle steps: the mean gas
// velocity of each gas particle's cell of the domain's gas grid (four
// floats per gas particle, held by the caller), or null for the local flow
// of the neighbours.
void gpu_particles_gas_flow_(const float* flow);
// The particle collision step (60 arguments).
void gpu_particles_collision_run_(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7, void* a8,
    void* a9, void* a10, void* a11, void* a12, void* a13, void* a14, void* a15, void* a16, void* a17, void* a18,
    void* a19, void* a20, void* a21, void* a22, void* a23, void* a24, void* a25, void* a26, void* a27, void* a28,
    void* a29, void* a30, void* a31, void* a32, void* a33, void* a34, void* a35, void* a36, void* a37, void* a38,
    void* a39, void* a40, void* a41, void* a42, void* a43, void* a44, void* a45, void* a46, void* a47, void* a48,
    void* a49, void* a50, double& a51, double& a52, double* a53, int32_t& a54, int32_t& a55, int32_t& a56,
    double& a57, int32_t& a58, double& a59, double& a60);
// Ends the process with status 1 when the driver is too old for the runtime.
void gpu_check_cuda_compatibility_();
// 1 (also stored in result) when the material type has a GPU model.
int32_t gpu_check_material_model_(const char* userLibrary, int32_t& type, int32_t& result);
// Writes the device listing and ends the process with status 0.
[[noreturn]] void gpu_list_available_gpus_();
// Bytes free on the device numbered `device` (with device -1, summed over
// every usable device) as the device planner finds them, before any engine
// exists; 0 when no such device answers. host is 1 when the devices are
// emulated in the host's memory (the host back end), else 0. A failing
// device call is reported as every other is (no device at all, or a driver
// too old, is left to the planner's report).
void gpu_device_free_memory_(int32_t& device, int64_t& bytes, int32_t& host);

// CPU user materials from the library named on the command line (user
// material n is material type 9 + n). create: loads the library (by its
// absolute path; a library that cannot be used ends the process with status
// 1). check: flags[n - 1] = 1 when the library has every function of user
// material n. config: the configuration of every flagged material into the
// per-type tables from type 10 on (eight entries each), the output tables
// (8 x 50 entries) and names (8 x 50 slots of 40 characters). init and calc:
// start-up and update of one point; a missing function ends the process with
// " Error, couldn't find function: %s", status 1.
void mat_user_create_(const char* path, int32_t length);
void mat_user_destroy_();
void mat_user_check_(int32_t* flags);
void mat_user_config_(int32_t* nsv, const int32_t* flags, int32_t* texture, int32_t* temperature,
                      int32_t* plasticStrain, int32_t* outputList, int32_t* outputFlags, char* outputNames);
void mat_user_init_(const char* name, const int32_t* passInt, const double* passReal, double* strain, double* stress,
                    double* stateVariables, int32_t nsv, double* params, double* stiffness, int32_t element,
                    int32_t ip, int32_t family, int32_t pointWord);
void mat_user_calc_(int32_t n, int32_t* failedCount, int32_t* solverWord, const int32_t* passInt,
                    const double* passReal, double* strain, double* strainIncrement, double* stress, double* defGrad,
                    double* tensor, double* stateVariables, int32_t nsv, double* params, double* stiffness,
                    int32_t element, int32_t ip, int32_t family, int32_t pointWord);
}

// Absolute path of the loaded user material library, "" without one.
const char* mat_user_library_path();
// The failure setting user material n's configuration gave, as given (the
// type, and the card slot holding it or 0); false when n is not configured.
bool mat_user_failure_setting(int32_t n, int32_t& type, int32_t& slot);
// The damage positions a user material's configuration reported, 1-based
// (0 none): location, flag, second location; zeros for other types.
void mat_user_damage_locations(int32_t type, int32_t& location, int32_t& flag, int32_t& location2);

// True while a GPU engine with devices exists.
bool gpu_engine_exists();
// Routine that ends the run (exit status) after flushing the reports.
void gpu_set_stop_hook(void (*hook)(int));

// True when the engine holds a placed time-integration module.
bool gpu_time_integration_ready();
// True when the engine holds a placed conjugate-gradient module.
bool gpu_conjugate_ready();
// Routine that clears the host's external, damping and tie force vectors
// while the results of a GPU step come back.
void gpu_set_force_reset_hook(void (*hook)());
// Routine that writes a numbered message with a value and ends the run.
void gpu_set_model_error_hook(void (*hook)(int message, int value));
// Largest coordinate size of a contact node the search grids hold (the
// solver core's contact search holds the same).
inline constexpr double gpu_contact_coordinate_limit = 1.0e15;
// Routine that names a contact node (internal number, from 1) beyond the
// range of the contact search and ends the run.
void gpu_set_contact_node_hook(void (*hook)(int node));

// Face nodes of face f (1-based; 16 entries counted from 1, 0 after the
// last) and its face type 1 to 6 (0 for none) as the solver's contact uses
// them; set before the contact modules are created.
using ContactFaceHook = int32_t (*)(int32_t face, int32_t* nodes);
void gpu_set_contact_face_hook(ContactFaceHook hook);

// True while a GPU engine exists (created, devices planned or not).
bool gpu_engine_created();
