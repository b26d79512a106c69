// Built-ins of deck functions that read the model: part, sensor, section,
// prescribed-motion, geometry and energy quantities, and the part built-ins
// with their per-step caches in the part blocks.
#pragma once

#include <cstdint>

// First name of the built-in of code in the name table ("?" when none).
const char* expr_builtin_name(int code);
// Stops the run: message 371 naming the built-in that has no quantity.
[[noreturn]] void expr_refuse_builtin(int code, int function_user_id);

// Whether the program of function id reads results that the solver forms
// within a step (sensors, sections, part sums, reactions, contact forces):
// such a function is evaluated anew at every call, not taken from the value
// stored for the current time. expr_program_changed forgets what was found
// for a function compiled again.
bool expr_reads_model(int function_id);
void expr_program_changed(int function_id);

// One-operand model quantities (x the operand, user_id the function's id
// for messages). Returns false when the slot keeps its value (an unknown
// prescribed motion during pre-processing).
bool expr_model_unary(int code, double x, int user_id, double& result);
// Model quantities without operand: we, wk, wi, amax.
double expr_model_plain(int code);
// Model quantities of an argument list (a1 ... an), the context word of the
// evaluation (1 while the curve input evaluates every function in advance).
double expr_model_list(int code, const double* args, int nargs, int user_id, int context);
// hists: history variable var of the integration point of sensor id.
double expr_sensor_history(double id, double var);

// Part built-ins (internal part index p, component selector k).
double rate_part(int part_user_id, int k);
double dmg_part(int part_user_id, int k);
double epsp_part(int part_user_id, int k);
double pres_part(int part_user_id, int k);
double crr_part(int part_user_id, int k, double tau);
void get_part_damage(int p, double& damage);
void get_part_mass(int p, double& mass, double& added);
double part_vmax(int part_user_id, const double* direction);
double part_xmax(int part_user_id, const double* direction);
void part_bounding_box(int part_user_id, double* centre, double* extents, double* axes);

// Geometry volumes and the nearest exterior face.
double geo_volume(int id, int mode, double tolerance, int axis_option);
double geo_volume_rate(int id);
double face_set_volume(int index);
void dist_surf(const double* point, double& distance, int mode, double* direction, int& face);
