// External loads: the per-step hub and the set-up and per-step routines of
// face pressure and shear, node forces, gravity and centrifugal loading.
#pragma once

#include <cstdint>
#include <vector>

// Keyword slots of the load commands.
inline constexpr int32_t kw_load_pressure = 27;
inline constexpr int32_t kw_load_force = 32;
inline constexpr int32_t kw_load_gravity = 52;
inline constexpr int32_t kw_load_centrifugal = 69;
inline constexpr int32_t kw_load_shear = 97;

// Marker (integer 3) of an air-blast face-load entry. Its other words:
// integer 1 the face, 5 the ground axis (burst kind), 9 the positive-phase
// switch; real 1 the weight, 2 and 3 the active time window, 4 the angle of
// incidence, 7 the distance to the source, 8 the charge mass, 9 the time
// shift, 10 the decay coefficient of the last evaluation.
inline constexpr int32_t kAirBlastEntry = -2;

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
// Force interaction: pass 1 counts the side-1 and side-2 nodes and elements.
void init_force_interact(int32_t pass, int32_t& nodes_1, int32_t& nodes_2, int32_t& elements_1, int32_t& elements_2);
// Cables: pass 1 counts the centre-line points of cable 1 and cable 2.
void init_load_em_cable(int32_t pass, int32_t& count_a, int32_t& count_b);
// Surface smoothing: pass 1 counts the face entries of all commands.
void init_surfsmooth(int32_t& face_count, int32_t pass);
// Radial deformation: pass 1 counts the listed surface nodes.
void init_radial_def(int32_t& count, int32_t pass);
// From the acceleration step, before the forces are divided by mass.
void radial_def(const double* mass);
// Largest curvature along a cable's current centre line and where it lies.
void load_em_cable_curvature(const double* points, int32_t first, int32_t last, double* result);

// Faces of a load's entity (part, part set, face set, geometry, geometry
// set, logical expression; ALL is every part with a material): 0, or the
// message number that names the failure (11: entity type not allowed).
int32_t load_faces_of_entity(int32_t type, int32_t& id, int32_t kw, std::vector<int32_t>& faces);

// Air blast (*LOAD_AIR_BLAST): pass 1 counts the face-load entries of all
// commands, pass 2 writes them after the existing ones, echoes the commands
// and writes their free-field tables.
void init_load_air_blast(int32_t& entries, int32_t pass);
// Overpressure of a TNT charge of mass W (kg) at distance R (model length)
// at the local time t + s; b receives the decay coefficient of the positive
// phase once the wave has arrived. g = 0: free-air burst; 1 to 3: a burst
// whose ground reflection is an image charge on that axis.
double air_blast_pressure(double W, double s, double R, double& b, double theta, int32_t g);
// Arrival time (seconds) at scaled distance Z (m/kg^(1/3)) for the charge
// scale Wc (kg^(1/3)).
double load_air_blast_time(double Z, double Wc);
// The longest step from time t that lands on the next arrival of an air
// blast at one of its faces (arrivals within `reached` of t count as passed)
// and takes a tenth of the positive phase (of the suction phase) of every
// face in that phase; 1e20 when no blast is coming or acting.
double air_blast_step_limit(double t, double reached);

// Per-step contributions of the hub.
void apply_load_face();
void apply_node_forces();
void gravity(int64_t sph_count);
void force_centrifugal();
void force_interact();
void load_em_cable();
void load_surfsmooth();

// Underwater explosions (*LOAD_UNDEX): pass 1 counts the loaded faces of
// all commands (and echoes them), pass 2 fills the command records and the
// face list. undex() advances every command's bubble and loads its faces.
void init_undex(int32_t& faces, int32_t pass);
void undex();
// File coupling with an outside blast program (*COUPLING_APOLLO): set-up of
// the one command, and the per-step exchange and surface load.
void init_apollo();
void apollo_exchange();

// Contributions of features this build does not hold: each does nothing
// (their commands are refused at input).
void load_element_smooth();
// Set-up of *LOAD_ELEMENT_SMOOTHING: element lists per command and the echo.
void init_element_smoothing_stage();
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

// Centre line of a part from its exterior face list (pairs face, side):
// mid-points between opposite faces of its thinnest direction.
void center_line(const std::vector<int32_t>& faces, int32_t count, std::vector<double>& points, int32_t& npoints);
// Elements first..last of a pair list that hold each point, with the
// point's natural coordinates; unlocated points keep their entries.
void center_point_location(const int32_t* elements, int32_t first, int32_t last, const double* points,
                           int32_t* located, double* xi, int32_t npoints);
// Position (from 1) of the nearest point; 0 for none.
int32_t nearest_center_point(const double* point, const std::vector<double>& points, int32_t npoints);

}  // namespace loads
