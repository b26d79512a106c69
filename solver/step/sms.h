// Selective mass scaling: the *SMS command, the added-mass matrix over the
// nodes (compressed sparse rows, one scalar row per node for x, y and z),
// its set-up and the per-step solve M a = F.
//
// Rows and columns are matrix indices: reorder[2(n-1)] is the matrix index
// of node n, reorder[2(k-1)+1] the node of matrix index k. On the CPU path
// the matrix keeps its upper triangle with halved diagonals; on the GPU path
// both triangles with whole diagonals, in a breadth-first node order. Every
// stored value is symmetrically scaled by precon (1/sqrt of the diagonal).
#pragma once
#include <cstdint>

// Node count of a solid family 1 to 9, 0 otherwise.
int32_t sms_family_nodes(int32_t family);

// Terms of one element of mass m for the factors p, q, r, s into the leading
// N x N block of X (64 x 64, column by column); q is raised to at least 1.
void sms_element_terms_of(int32_t family, double m, double p, double& q, double r, double s, float* X);
// The same for element `element` of `family` of the store, with its node
// list into `nodes` (64 words).
void sms_element_terms(int32_t element, int32_t family, double p, double& q, double r, double s, int32_t* nodes,
                       float* X);

// The matrix arrays; row and col are 1-based on the CPU path and during the
// set-up, 0-based on the GPU path once sms_gpu_init has run.
struct SmsMatrix {
  int32_t nodes = 0;
  bool gpu = false;
  int32_t base = 1;  // index base of row and col
  const int32_t* reorder = nullptr;
  int32_t* row = nullptr;
  int32_t* col = nullptr;
  float* val = nullptr;
  double* precon = nullptr;
};
// Merged nodes: merge[n-1] != 0 marks a node that follows masters; its
// masters are positions jcon1[2(n-1)] .. jcon1[2n] - 1 of jcon2, with the
// weight in the third of three scon2 reals per position.
struct SmsMerge {
  const int32_t* merge = nullptr;
  const int32_t* jcon1 = nullptr;
  const int32_t* jcon2 = nullptr;
  const double* scon2 = nullptr;
};
// Adds an element's terms (X as sms_element_terms gives them) into the
// matrix. base_flag 1: row and col still 1-based (GPU set-up); 0: 0-based
// on the GPU path. Entries not in the pattern are skipped.
void sms_add_to_global(int32_t family, const int32_t* nodes, const float* X, const SmsMatrix& m, const SmsMerge& merge,
                       int32_t base_flag);
// Makes row (nodes + 1 words) and col 0-based.
void sms_gpu_init(int32_t nodes, int32_t* row, int32_t* col);
// The raise factor of an element's mass scale: 1.2 x.
double sms_scale_factor(double x);

// Mesh tables the pattern is built from (1-based contents as in the store).
struct SmsMesh {
  int32_t nodes = 0;
  int32_t count[10] = {};
  const int32_t* node[10] = {};  // node lists, sms_family_nodes(f) per element
  const int32_t* ccon1 = nullptr;
  const int32_t* ccon2 = nullptr;
  int32_t edges = 0;
  const int32_t* edge1 = nullptr;
  const int32_t* edge2 = nullptr;
  const int32_t* edge3 = nullptr;
  int32_t faces = 0;
  const int32_t* face1 = nullptr;
  const int32_t* face2 = nullptr;
  const int32_t* face3 = nullptr;
  const int32_t* face4 = nullptr;
  const int32_t* face5 = nullptr;
};
// Matrix index of every node: identity on the CPU path, a breadth-first walk
// over the elements on the GPU path. reorder holds 2 words per node.
void init_sms_1(const SmsMesh& mesh, bool gpu, int32_t* reorder);
// Pass 1 counts the entries into row (nodes + 1 words) and returns the
// entry-count word (entries + 1); pass 2 fills col with the diagonal first in
// every row. marker holds nodes + 1 words.
int32_t sms_pattern(const SmsMesh& mesh, bool gpu, const int32_t* reorder, int32_t* row, int32_t* col, int32_t* marker,
                    int32_t pass);

// Removes the couplings of nodes that must move on their own, forms the
// nodal scale factors (nsf, by node) and the preconditioner, scales the
// matrix and drops the zero entries; returns the new entry-count word.
// keep_coupling[n-1] == 0 marks a node whose off-diagonal entries go.
int32_t sms_finish_matrix(const SmsMatrix& m, const double* node_mass, const uint8_t* keep_coupling, double* nsf);

// Outcome of a solve.
struct SmsSolveResult {
  int32_t status = 0;  // 0 converged (or nothing to solve), 1 iteration limit, 2 breakdown
  int32_t iterations = 0;
  int32_t direction = 0;
  double ratio = 0.0;
};
inline constexpr int32_t kSmsMaxIterations = 200;
inline constexpr double kSmsTolerance = 1e-8;
// Preconditioned conjugate gradients per direction on the matrix (either
// layout); mask (3 per matrix index) comes set by the prescribed motion and
// is completed here from the constraint codes and the rigid bodies. extra:
// lumped mass of the step beyond the matrix, by node (added and contact
// masses), or nullptr. p, r, q: work vectors of n reals.
SmsSolveResult sms_solve(const SmsMatrix& m, double* acc, int32_t* mask, const double* force, const double* extra,
                         double* p, double* r, double* q, const int32_t* node_bc, int32_t bodies,
                         const int32_t* rigid_nptr, const int32_t* rigid_node, double tolerance);
// Packs the scaled right-hand side by matrix index and completes the mask.
void sms_gpu_dbl1(const SmsMatrix& m, const double* force, double* sms_force, int32_t* mask, const int32_t* node_bc,
                  int32_t bodies, const int32_t* rigid_nptr, const int32_t* rigid_node);
// Unpacks the solution into the nodal accelerations.
void sms_gpu_dbl2(const SmsMatrix& m, const double* sms_acc, double* acc);

// The matrix of the store (CPU or GPU layout, after the set-up).
SmsMatrix sms_store_matrix();
SmsMerge sms_store_merge();

// Set-up from the *SMS commands of the keyword store: the echo, the part
// words 4, 5 and 86, the switch iglobal(27) and the start time.
void init_sms_info();
// The stage "Selective mass scaling": segments, numbering, pattern, values
// and, on the GPU path, the 0-based indices.
void init_sms_setup();
// True when the solve replaces the division by the masses in this step.
bool sms_in_force();
// The solve of the acceleration step on the forces in ip_node_force: the CPU
// solve or the GPU sequence, by the GPU path switch. A solve that does not
// converge stops the run.
void sms_acceleration();
// Mass a node carries in this step beyond the matrix: its added mass and its
// contact masses; true when any node has some.
bool sms_extra_mass(double* extra);
// The mass scale built into the matrix for an element: its applied scale,
// at least 1.
double sms_applied_scale(int32_t element, int32_t family);
// Removes the terms of an element about to erode for a small step.
void sms_remove_element(int32_t element, int32_t family);
// Adds the change of an element's mass scale from `applied` to `scale`.
void sms_change_element_scale(int32_t element, int32_t family, double applied, double scale);
// Hands changed matrix values to the GPU module.
void sms_upload_values();
