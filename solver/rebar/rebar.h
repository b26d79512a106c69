// Rebars: two-node trusses of reinforcing bar embedded in solid hosts. The
// set-up builds the group, node and truss records (100 words each), finds the
// host element of every rebar node and the hinges of bending-stiff bars; every
// step the bars turn their lengths into axial forces, the forces go to the
// hosts through a bond that holds or slips, and the bonded nodes take their
// velocities back from the hosts.
#pragma once

#include <cstdint>
#include <functional>

// Keyword store ids of the rebar commands.
inline constexpr int32_t rebar_component_keyword = 117;
inline constexpr int32_t rebar_element_keyword = 118;
inline constexpr int32_t rebar_coupling_keyword = 191;
inline constexpr int32_t rebar_state_keyword = 170;
inline constexpr int32_t rebar_merge_keyword = 93;
// Text time-history units of rebar.out and sensor_rebar.out.
inline constexpr int rebar_unit = 124;
inline constexpr int rebar_sensor_unit = 123;

// Sizing pass: sets the group, node and truss counts (iglobal 543, 539, 540)
// and returns the number of nodes the components add.
void init_rebar_1(int32_t& new_nodes);
// Build pass, with the ten rebar segments in place: numbers groups, rebar
// nodes and trusses, fills their records, adds the truss masses to the end
// nodes and writes the head of rebar.out. Only with at least one truss.
void init_rebar_2();
// *MERGE_DUPLICATED_NODES of rebar parts: rebar nodes of the first selection
// closer than the tolerance to one of the second join it (its mass and truss
// ends go to the one that stays). A selection naming other parts stops at
// its field: the merging of element nodes is not in this build.
void init_rebar_merge();
// *CHANGE_PART_ID of the rebar trusses: the trusses of user part `from`
// (every part for 0) whose midpoint the test accepts take the bar material
// of user part `to` (their mass, the node masses and the rebar time step
// follow); a target that is no rebar part stops at the command's field.
// Returns the number of trusses changed.
int32_t rebar_change_part(int32_t from, int32_t to, const std::function<bool(const double*)>& inside,
                          int32_t keyword, int32_t instance, int32_t line, int32_t field);
// *INITIAL_STATE_REBAR: diameter, reference length, damage, plastic strain
// and axial stress of the trusses its lines name (the last line of an id).
void init_rebar_state();
// Host search: the solid element holding each rebar node and the node's
// parametric coordinates in it.
void init_rebar_3();
// Coupling springs: trusses with the penalty option are tied to their host
// material at equally spaced points by element-point springs.
void init_rebar_4();
// *COUPLING_REBAR: trusses or their ends that reach outside the named
// concrete parts are deleted or untied.
void init_rebar_5();
// Hinges: rebar nodes where exactly two bending-stiff trusses meet.
void init_rebar_hinge();
// Start velocities of tied rebar nodes: a bar node bonded to its host moves
// as the host does at its point. The part of a start velocity a bar node has
// beyond its host's (a command that gave the bar alone, or the bar and the
// host different ones) goes as momentum to the host nodes, by the same
// weights that carry the bar's mass to them; the bar node then takes the
// host's velocity. Momentum is kept; a field the host already carries (one
// translation, a spin) is left as it is. Returns the number of bar nodes
// whose velocity was shared.
int32_t rebar_share_start_velocity();
// *CONTACT_REBAR on: the contact segments and the rebar contact force slice.
void init_rebar_contact();

// Per-step routines; each returns at once without rebar trusses.
// Rebar contact: rebar nodes pushed out of the exterior faces of other parts
// (only with *CONTACT_REBAR on), into the slice ip_node_cforce.
void contact_rebar();
void rebar_force_update();
void rebar_transfer_forces();
void rebar_update_velo();
// Kinetic energy of the rebar nodes into their groups, from the velocities
// as they stand (the set-up calls it once the initial velocities are in).
void rebar_kinetic_energy();
// Rows of rebar.out, one per group.
void rebar_ascii_output();
// Rows of sensor_rebar.out, one per rebar sensor of *OUTPUT_SENSOR.
void rebar_sensor();

// Stress update of one truss (exposed for the unit tests): the axial stress
// sig, plastic strain eps and damage D from the strain increment de.
struct RebarMaterialState {
  double E = 0.0, sig = 0.0, eps = 0.0, D = 0.0;
  double q = 0.0, eps0 = 0.0;            // rate exponent and reference rate
  double Wc = 0.0, k = 0.0, eps_n = 1e20; // failure work, localisation, necking strain
  double L0 = 0.0, d0 = 0.0;
  int32_t curve = 0;
};
// Returns the plastic strain increment of the step.
double rebar_stress_update(RebarMaterialState& s, double de, double dt);

// Location of point P on a face offset along the node normals (exposed for
// the unit tests): triangles (kinds 1, 3, 5) give area coordinates L[3],
// quadrilaterals (kinds 2, 4, 6) xi[3] from the start values given; both give
// the offset d, the shape values N (10 or 16) and the distance from P to the
// point of the face. A failed location sets d and the distance to 1e10.
void rebar_face_parloc_tri(const double* xyz, const double* P, const double* node_normal, const int32_t* nodes,
                           int32_t kind, double* L, double& d, double* N, double& distance);
void rebar_face_parloc_quad(const double* xyz, const double* P, const double* node_normal, const double* face_normal,
                            const int32_t* nodes, int32_t kind, double* xi, double& d, double* N, int32_t face_flag,
                            double& distance);
