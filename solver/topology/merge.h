// Merged nodes: the *MERGE definitions and *MERGE_NODE_TO_FACE records, the
// search that ties each slave node to a master face, and the constraint rows
// of the ties in the node tie lists (ip_jcon1, ip_jcon2, ip_scon2) that the
// acceleration and the nodal update walk level by level.
#pragma once
#include <cstdint>
#include <vector>

// Definitions, lists and the partner search in its sizing form: the length
// and merge level of each tied node's constraint go to ip_jcon1 (created
// here) before the higher-order node lists are counted. Writes the
// relocation deck "_node_merge_project.k". Nothing happens without merge
// commands.
void init_merge_setup();
// Ties of the nodes flagged in spring_request (the inner nodes of mixed-order
// edges and faces, which the higher-order node lists tie to their corners)
// become spring ties, numbered with the other spring ties; before the fill.
void init_merge_spring_requests(const std::vector<char>& spring_request);
// Once the tie lists have room: the masters and factors of every tie.
void init_merge_fill();
// Ties whose masters are tied back to their node: the tie of the node on the
// larger face is dropped (ip_jcon_free 1, merge level 0), which the
// dependency levels of the tie lists then treat as a free node.
void init_merge_4();
// Ties made by springs (penalty ties, rigid slave nodes, a node's second
// tie): their number, and their springs appended to the spring store behind
// the springs already there (the store has room for them).
int32_t merge_spring_tie_count();
void init_merge_springs();
// Springs of the nodes the dependency levels of the tie lists released:
// chosen once the levels are set (numbered behind the tie springs), counted,
// and appended to the spring store behind the tie springs.
void init_merge_constraint_springs();
int32_t merge_constraint_spring_count();
void init_spring_merge();

// Failure records of the ties whose definition names a failure command;
// after the dependency levels of the tie lists are set.
void init_merge_fail();
// The node-to-face ties (constraints, not springs) for the heat across ties:
// ip_merge_heat, five reals per tie: node, face, the node's (u, v) on the face
// and the node's share of the area its faces tie.
void init_merge_heat();
// Mode 1, after the nodal update: tie forces summed per definition and the
// failure criterion; failing ties are released (their node moves on its own).
void merge_fail(int32_t mode);

// Merge scale factor of an element (the last of its size factors, 0 read as
// 1): lowered to factor when that is smaller; other families are ignored.
void set_element_merge_sf(int32_t element, int32_t family, double factor);
// Elements with constraint-tied higher-order nodes whose masters carry too
// little mass get a merge scale factor below 1 (a shorter stable step);
// items 4003 and 4004 of the binary info file list them.
void init_merge_3();

// Echo of the definitions in the run report ("[ MERGE DEFINITIONS ]").
void init_merge_info();
// Tied nodes (user ids) and their master faces per merge number, items 4001
// and 4002 of the binary info file.
void write_merge_nodes();
// Energy held and dissipated in the tied interfaces (their springs' elastic
// energy and what the ties dissipate), for the energy balance.
double merge_interface_energy();

// Location of point p on a face (node list of nfn(kind) nodes, corners
// first) offset along the node normals. coords: triangle (L1, L2, L3),
// quadrilateral (xi, eta, 0); d the signed distance (1e10 when the search
// failed); shape the face shape values at the point; found set to 1 when
// the point lies on the face within the tolerance (never cleared); outside
// the length by which the point lies beyond the face edges.
struct FaceLocation {
  double coords[3] = {0, 0, 0};
  double d = 0.0;
  double normal[3] = {0, 0, 0};
  double shape[16] = {};
  int32_t found = 0;
  double outside = 0.0;
};
void face_parloc_merge(const double* xyz, const double* p, const double* node_normal, const int32_t* nodes,
                       int32_t kind, int32_t slave, double tolerance, const double* face_normal, double face_area,
                       FaceLocation& loc);
