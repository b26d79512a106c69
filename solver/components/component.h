// Generated components: parametric bodies (`*COMPONENT_...`, keyword 92)
// meshed during pre-processing into node records (keyword 1) and 8-node
// hexahedron records (keyword 3) of the keyword store, beside the deck's own.
//
// Protocol with the pre-processing driver: define_component(pass 1) checks,
// echoes and counts; the driver grows the node and element sub-slots by the
// totals; define_component(pass 2) appends the records; the driver then adds
// the totals to the record counts. generate_components() runs that whole
// protocol.
#pragma once

#include <cstdint>
#include <array>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int component_keyword = 92;
// Reals per component record and the record's integers (type, include transform).
inline constexpr int component_record_size = 87;
inline constexpr int component_record_ints = 2;
// Command codes of the component commands in message contexts, by type 1..6.
inline constexpr int32_t component_command_code[7] = {0, 2001, 2002, 2003, 2004, 2005, 2006};

// Counters shared by the dispatcher and the generators during one pass.
struct ComponentCounters {
  int32_t node_base = 0;        // the next generated node gets node_base + 1
  int32_t largest_node = 0;     // iglobal(w::largest_node_id)
  int32_t largest_element = 0;  // iglobal(w::largest_element_id)
  int32_t nodes_written = 0;    // record counts of keywords 1, 3 and 34
  int32_t hexa_written = 0;
  int32_t prism_written = 0;
  int32_t shell_written = 0;
  int32_t node_total = 0;       // generated in this pass
  int32_t hexa_total = 0;
  int32_t prism_total = 0;
  int32_t shell_total = 0;
  int32_t pass = 1;             // 1 check, echo and count; 2 write
};

// One component command as the generators read it.
struct ComponentCommand {
  std::array<double, component_record_size> record{};  // data line l field f at component_slot(l, f)
  std::string title;               // 160 characters, "-no title-" when blank
  int32_t blank_title = 0;         // 1: the first data line is line 1, else line 2
  int32_t transform = 0;           // include transform in force at the command
  int32_t type = 0;                // 1 box ... 7 prepacked spheres
  int32_t position = 0;            // record position in keyword 92 (message instance)

  // Field f (from 1) of data line l (from 1); 0 outside the record.
  double field(int line, int f) const;
  // The same rounded to the nearest integer, halves away from zero.
  int32_t ifield(int line, int f) const;
  // Line number of data line l within the command, for message contexts.
  int32_t line_number(int line) const { return line + 1 - blank_title; }
};

// The generated model so far (the deck's nodes and solid elements and those
// generated up to this command) would need more memory at set-up than this
// machine allows: the first such command of the counting pass stops the run
// at its first data line, field `field`, with the estimate and the limit,
// once the counting pass is over and before the store grows.
void check_component_memory(const ComponentCommand& command, int32_t code, int32_t field, const ComponentCounters& n);

// Slot (from 1) of field f of data line l in the component record.
int component_slot(int line, int f);

// Dispatcher: every keyword-92 record in deck order, both passes.
void define_component(int32_t& node_total, int32_t& hexa_total, int32_t& prism_total, int32_t pass);

// The driver side of the protocol: remesh-box room, pass 1, store growth,
// pass 2, record counts and the node, hexl and pril counts of iglobal.
// Nothing happens when the deck holds no component command.
void generate_components();

// Box and irregular box (types 1 and 6).
void component_box(const ComponentCommand& command, ComponentCounters& counters);
// Solid or hollow sphere, whole, half or quarter, or a swept sector (type 2).
void component_sphere(const ComponentCommand& command, ComponentCounters& counters);
// The checks, echo (when asked), frame and unit mesh of a sphere command,
// and its nodes and elements placed at a centre.
struct SphereSetup;
bool sphere_setup(const ComponentCommand& command, bool echo, SphereSetup& setup);
void sphere_place(const ComponentCommand& command, ComponentCounters& counters, const SphereSetup& setup,
                  const double* centre);
// Spheres on the fixed random packing inside a geometry (type 7).
void component_sphere_prepacked(const ComponentCommand& command, ComponentCounters& counters);
// Coordinate (axis 0-2) of point 0-9999 of the packing of the unit cube.
double prepacked_sphere_centre(int32_t point, int32_t axis);
// O-grid cylinder or cone, whole, half or quarter (type 5 with divisions).
void component_cylinder(const ComponentCommand& command, ComponentCounters& counters);
// Tube, ring sector or solid bar with prisms on the axis (type 4).
void component_pipe(const ComponentCommand& command, ComponentCounters& counters);
// Bolt, nut and washers from template meshes, once or per table row (type 3).
void component_bolt(const ComponentCommand& command, ComponentCounters& counters);
// Once the elements are set up: a warning at its command for every bolt the
// bolt components placed whose shank crosses no hole of the plates it
// clamps (it runs through a plate's material, or no plate lies under its
// head down to its nut).
void check_bolt_holes();

// Cylinder without divisions: an element-free component (checks, echo in
// pass 1, record in pass 1); no nodes or elements in either pass.
void component_cylinder_element_free(const ComponentCommand& command, ComponentCounters& counters);
// Next element-free component record: kind, internal part index, end points
// ends[0..5] placed in the global system, radii ends[6] at the first end and
// ends[7] (0: ends[6]) at the second; raises the count.
void define_element_free_component(const double* ends, const double* origin, const double* e1, const double* e2,
                                   const double* e3, int32_t kind, int32_t part, int32_t instance);

// Mass properties of every element-free component from the density of its
// part's material: mass, centre, axes and the inertia about the centre in
// those axes (called once, before the rigid bodies are set up).
void define_element_free_component_2();

// x = origin + local1 e1 + local2 e2 + local3 e3.
void component_map_coordinate(double* x, const double* local, const double* origin, const double* e1,
                              const double* e2, const double* e3);
// Matrix part of include transform t applied to v in place (t = 0: unchanged).
void include_transform_linear_vector(double* v, int32_t t);
// Whether the map that places a generator's nodes, origin + l1 a + l2 b +
// l3 c (then the include transform when `transformed`), turns handedness:
// its elements then take their nodes mirrored (mirror_nodes), or they would
// be inside out.
bool component_frame_mirrors(const ComponentCommand& command, const double* a, const double* b, const double* c,
                             bool transformed);

// Origin and unit axes of a generator's frame: the global frame for id 0,
// else the coordinate system's origin (values 1-3) and placement basis
// (73-81). An unknown id stops the run (message 13); a cylindrical or
// function system is refused (message 151, first data line, field).
void component_frame(const ComponentCommand& command, int32_t csys_id, int32_t field, double* origin, double* e1,
                     double* e2, double* e3);
// The same for a generator that takes a coordinate system of any type.
void component_frame_any(const ComponentCommand& command, int32_t csys_id, double* origin, double* e1, double* e2,
                         double* e3);

// Counts a generated mesh into the totals (both passes) and, in pass 2,
// appends it: the nodes (global positions, ids from the largest node id + 1)
// and the elements in their order with consecutive ids from the largest
// element id + 1, hexahedra to the hexahedron store and prisms (six nodes,
// one triangle then the other) to the prism store. Element nodes are node
// numbers of the mesh, from 1. Ids and totals beyond 32 bits, or more than
// ten million elements, stop the run with message 308 at the given field.
// Mirrored (component_frame_mirrors): each element's nodes mirrored.
void component_add_mesh(const ComponentCommand& command, ComponentCounters& counters, int32_t part,
                        const std::vector<double>& xyz, const std::vector<int32_t>& elements,
                        const std::vector<uint8_t>& is_prism, int32_t field, bool mirrored = false);
void component_store_prisms(const ComponentCommand& command, const int32_t* records, int32_t n);
// Label of an echo line: the text after two blanks, padded to 30 characters.
std::string component_label(std::string_view text);

// Appends generated records to the keyword store with the command's source
// position: nodes (id, x, y, z, constraint 0) and hexahedra (ten integers).
void component_store_nodes(const ComponentCommand& command, const int32_t* ids, const double* xyz, int32_t n);
void component_store_hexahedra(const ComponentCommand& command, const int32_t* records, int32_t n);
// Shell records of six integers: id, part and four nodes.
void component_store_shells(const ComponentCommand& command, const int32_t* records, int32_t n);

// ------------------------------------------------------------ block operations

// Node blocks: x(c, i, j, k), c = 1..3, i = 0..d1 fastest, j = 0..d2, k = 0..d3.
// Faces 1..6: i = 0, i = ni, j = 0, j = nj, k = 0, k = nk; other: whole range.
// Projection kinds: 1 sphere (centre, radius), 2 cylinder (P0, P1, radius),
// 3 bend about y (angle); other kinds only smooth.
void component_project(double* x, double* work, int32_t d1, int32_t d2, int32_t d3, int32_t ni, int32_t nj,
                       int32_t nk, int32_t face, int32_t ray_mode, const double* ray_origin, int32_t kind,
                       const double* surface);
// Marks boundary nodes of block B that coincide with boundary nodes of block
// A: flag_b = -flag_a. A negative tolerance means A and B are one block.
void component_merge(const double* xa, const double* xb, const int32_t* flag_a, int32_t* flag_b, int32_t na1,
                     int32_t na2, int32_t na3, int32_t nb1, int32_t nb2, int32_t nb3, int32_t ia, int32_t ja,
                     int32_t ka, int32_t ib, int32_t jb, int32_t kb, float tolerance);
// flag 1 when two of the eight ids are equal; the ids are then brought into
// the prism layout (5 = 6 and 7 = 8 over the quadrilateral 1-4) when a
// collapsed face is recognised.
void component_check_penta(int32_t* ids, int32_t& flag);
