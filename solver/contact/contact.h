// Contact between meshed bodies: contact definitions, contact triangles and
// points, the per-step set-up and bucket search on the main thread, the
// penalty pass on the contact thread, and the contact output.
#pragma once

#include <cstdint>
#include <functional>

// ------------------------------------------------------------ records
// Slot k (from 1) of the integer / real record of contact c (from 1).
int32_t& csup_i(int32_t c, int32_t k);
double& csup_r(int32_t c, int32_t k);

// Real slot of a contact's record that holds the work its press of initial
// penetrations (a contact giving an initial penetration offset) did in the
// step; the step's energy sums add it to the external work and clear it.
inline constexpr int32_t kPressWorkSlot = 71;

// Keyword ids of the contact commands.
inline constexpr int32_t kw_contact = 110;
inline constexpr int32_t kw_contact_accuracy = 185;
inline constexpr int32_t kw_contact_particle = 58;

// ------------------------------------------------------------ set-up (pre-processing)
// Contact stage of the pre-processing driver: every set-up routine of the
// contact definitions, surfaces and points, in order, with the segments
// created at their exact size between the counting and filling passes.
void init_contact_stage();
void contact_surfaces_stage();
// *INITIAL_CONTACT lines back into the contact points they name.
void read_initial_contact_super();
// Contact points that start behind their partner's surface: found at the
// set-up, kept as offsets (their depth), reported at their contact's line and
// in the run report.
void csup_initial_penetration();
void init_csup_id();
void init_csup_accuracy(int32_t* face_work, int32_t mode);
void init_csup_1(int32_t* face_work, int32_t pass);
// Whether the particle domain asks for the particle coupling definition
// (particle contact type 1 and an entity): its faces become contact faces of
// the particles, marked 4 in ip_face_contact, with or without contacts.
bool particle_coupling_requested();
void init_csup_2(const int32_t* face_work, int64_t& points, int32_t pass);

// Surfaces of one face: triangles of a face type (nodes are positions in the
// face's node list, 1-based), corner parametric coordinates, count.
void subdivide_face(int32_t type, int32_t nodes_out[18][3], float corners[18][6], int32_t& count);
// Contact points of a face before they are given to its triangles.
struct FacePoint {
  double xi[3];
  double w;
  int32_t code[2];
};
int32_t csup_face_quad_list(int32_t type, FacePoint* out, double& area_share, int32_t q1, int32_t q2,
                            int32_t level, int32_t sharp, bool exterior);
void csup_triangle_normal_and_area(const double* x1, const double* x2, const double* x3, double* n, double& area);
void csup_triangle_height(const double* x1, const double* x2, const double* x3, const double* n, double area,
                          double* h1, double* h2, double* h3);
int32_t csup_check_internal(int32_t part);
// The contact step of a pair of faces: a penalty of stiffness K per area
// (counted once for each way it pushes) between surface masses per area of
// reduced value mu vibrates at omega = sqrt(K / mu). The energy the pair
// exchanges holds while omega dt / 2 stays at or below kContactStepRatio at
// the run's step dt: the critical contact step is the step that keeps it
// there over the time step scale factor, which the run's step applies.
// (At 0.35 equal meshes struck at 100 m/s still gained or lost over a
// per cent of the energy; at 0.25 they hold within one.) A pair whose
// automatic stiffness the elements' own step sets is held at
// kStepHeldContactRatio: it meets its partner at the speeds the elements'
// step is made for, and at 0.30 the block drops, the turned drops and the
// drops on a rigid floor of such pairs keep their energy as at 0.25, while
// the run takes 0.82 of the elements' step where it took 0.68 (0.30 of the
// 0.33 the stiffness aims at there). A pair held by its impact pressure
// keeps 0.25: a rubber-like block landing flat on a rigid floor at 100 m/s
// lost 5.4 % of its energy at 0.30, 4.1 % at 0.25.
inline constexpr double kContactStepRatio = 0.25;
inline constexpr double kStepHeldContactRatio = 0.30;
// Critical contact step of a pair vibrating at omega under step scale s,
// holding omega dt / 2 at ratio.
inline double contact_critical_step(double omega, double scale, double ratio = kContactStepRatio) {
  return 2.0 * ratio / ((scale > 0.0 ? scale : 0.9) * omega);
}
// The pair stiffness of the contact set-up: its matrix of automatic
// stiffnesses per part pair, its contact steps and its run-report table.
void init_csup_pair_stiffness();
// Automatic penalty stiffness of slave part a against master part b
// (internal indices): the pair stiffness matrix's entry, formed from both
// parts (0 for a pair whose contact gives its stiffness).
double contact_pair_stiffness(int32_t a, int32_t b);
// Whether contact point p (from 1) of a triangle on face f is one of the
// face's corner points, which stand for their node beyond the face's other
// points and add no area of their own.
bool contact_point_on_corner(int32_t p, int32_t f);

// ------------------------------------------------------------ element-free components
// Set-up: bucket lists sized to the model's nodes; a component whose part has
// elements, a rigid material, a motion or a velocity stops the run.
void init_contact_efc();
// Every step after the contact thread has joined: nodes inside a component
// are pushed out; the opposite force and moment go to the component record.
void contact_efc();
void contact_efc_1(const int32_t* idata, double* rdata, int32_t* ptr, int32_t* buk, const double* coord,
                   const double* mass, float* force, const int32_t* ext, const int32_t* type2);
// Run-report lines: the contact impulse and angular impulse on each component.
void report_contact_efc();
// At the end of a run: a warning on the screen and in the message file
// naming every contact no point of which pushed in the whole run.
void report_untouched_contacts();

// ------------------------------------------------------------ per step
// Activation, curvature and edge angles.
void csup_activate();
void csup_face_crv();
double csup_tri_crv();
void csup_update_edge_angle();
// Set-up of a step on the main thread (CPU path).
void csup_cpu_setup();
void csup_face_coord(double* xf_cur, double* xf_prev);
// The same fill with the step's values of now, for later: the GPU path's
// set-up records it, the contact step takes it (csup_face_coord_take) and
// runs it beside the element work (its pass reads none of these
// coordinates). An empty record fills nothing.
struct ContactFaceCoords {
  double* cur = nullptr;
  double* prev = nullptr;
  int32_t faces = 0;
  bool ordinary = false;  // the previous coordinates stay
  bool start = false;     // the previous coordinates are the current ones
};
void csup_face_coord_defer(double* xf_cur, double* xf_prev);
ContactFaceCoords csup_face_coord_take();
void csup_face_coord_run(const ContactFaceCoords& fill);
void csup_contact_coord(double* xc_cur, double* xc_prev, const double* xf_cur, const double* xf_prev);
void cpu_contact_calc_normal_area();
double csup_compute_ndisp();
void csup_dt0();
double csup_mscale_factor(int32_t triangle);
void csup_node_penetration();
void calculate_shape_functions(double* n, const double* xi, int32_t face_type);
// GPU path, main thread: activation, the GPU preparation of points, normals
// and heights, the penetration reach (triangle_setup_gpu), then the search
// distance and the GPU search (csup_gpu_setup). contact_step_setup chooses
// the path of the step.
void triangle_setup_gpu(int32_t& search_requested, double& travel_distance);
// A continued run on the GPU path: the contact modules take the positions of
// the step before the dump as the previous ones, and the candidate distances
// of the dumped step are cleared as the module would have cleared them.
void csup_gpu_resume();
// Before a store dump: the GPU contact's search state into the first
// contact's real record (the next step then searches afresh, as the run
// continued from the dump does first).
void csup_gpu_dump_data();
void csup_node_penetration_gpu();
void csup_gpu_setup(int32_t& search_requested, double& travel_distance);
void contact_step_setup();
// Face nodes (16 entries) and contact face type of face f, for the GPU modules.
int32_t contact_gpu_face(int32_t f, int32_t* nodes);
// Bucket search of the CPU path: returns the new candidate count.
int32_t cpu_contact_run(int32_t previous_count);
// The contact pass of one step (contact thread).
void csup();
void csup_cpu();

// ------------------------------------------------------------ contact thread
// Queues the contact step of this step on the contact thread.
void c_contact_(int32_t& count1, int32_t& count2);
// Waits for the contact step, rethrows its failure, returns its seconds.
void c_thread_join_(int32_t& count1, int32_t& count2, float& seconds);
// Runs the contact step inline on the calling thread instead of the worker
// (the result is the same bit for bit).
void contact_set_inline(bool inline_run);
// Id of the thread that ran the last contact step.
std::size_t contact_last_thread_hash();
// The nodes' penetration records (5 words a node) as they stood before this
// step's contact step, for the element work beside it: a queued step
// rewrites them meanwhile, so the work reads a copy taken when it was
// queued. Null when there are fewer than `words` of them.
const float* contact_node_penetration_before_step(int64_t words);

// Energies of the contact into the energy sums after the join.
void contact_energy_sums();

// ------------------------------------------------------------ output
void contact_out();
// Nodal pressure (mode -1) or impulse (other modes) from the nodal loads
// gathered since the last call; the output driver's call at series times,
// which clears the loads afterwards.
void contact_pressure(const double* node_pforce, float* node_impulse, int32_t compressive_only);
void contact_pressure_output();
// *OUTPUT_CONTACT_FORCE: set-up (both passes), rows of contact_force.out.
void init_contact_force_output_stage();
void init_output_contact_force(int64_t& faces, int32_t pass);
void output_contact_force();
// Wear per part (energy pass) and the wear deck at the end of the run.
void csup_collect_wear();
void output_contact_wear_displacements();
// *CONTACT_PENETRATION_RELAXATION: set-up, the per-step velocity filter after
// the position update, and the relocation decks after the time loop.
void init_contact_penetration_relaxation();
void contact_penetration_relaxation();
void contact_penetration_relaxation_output();

// Bucket index (1..n) of coordinate v on an axis of n buckets over [lo, hi];
// a coordinate outside (or not a number) gives an end bucket.
int32_t contact_bucket_index(double v, double lo, double hi, int32_t n);
// Largest coordinate size of a contact node: the bucket grids of the search
// (single-precision cell edges and boxes on both paths) hold no more.
constexpr double kContactCoordinateLimit = 1.0e15;
// True when each coordinate of x (3 values) is finite and within the limit.
bool contact_node_in_range(const double* x);
// Stops the run with message 920 naming node n (internal index) and its
// coordinates, and the contact (user id) whose surface holds it when known.
[[noreturn]] void contact_node_out_of_range(int32_t n, int32_t contact = 0);
// Stops the run at the first contact node beyond the limit.
void contact_check_node_range();
// Run-wide values of the search back to their start values.
void contact_reset_run_values();
