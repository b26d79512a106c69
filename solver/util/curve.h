// Curves and functions by id: evaluation, queries, integration, necking
// strain, and the three-dimensional paths.
//
// Record arrays (1-based records and fields): curve record `idat` ten
// integers per record (user_id, first_pair, last_pair, type, arg_type, -,
// diff_level, abscissa_unit, ordinate_unit, no_output_file), state record
// `rdat` ten reals per record, pair table `val` with pair j at 2j-1 (x), 2j (y).
#pragma once

// Field access, 1-based record n and field f.
inline int& lc_i(int* idat, int n, int f) { return idat[10 * (n - 1) + f - 1]; }
inline int lc_i(const int* idat, int n, int f) { return idat[10 * (n - 1) + f - 1]; }
inline double& lc_r(double* rdat, int n, int f) { return rdat[10 * (n - 1) + f - 1]; }

// Evaluation of a function record by the expression engine: the value of
// internal id `id` with the given cache mode. Set by the engine; without an
// engine a function evaluates to 0.
using curve_function_evaluator = double (*)(int id, int cache_mode);
// Sets expression-engine variable k (token code 3000 + k).
using curve_variable_setter = void (*)(int k, double value);
void set_curve_function_hooks(curve_function_evaluator evaluate, curve_variable_setter set_variable);
void curve_engine_variable(int k, double value);
// Engine variable numbers used by the curve store.
inline constexpr int engine_var_p = 151, engine_var_epsp = 162, engine_var_sigy0 = 163, engine_var_t = 165,
                     engine_var_temperature = 168, engine_var_rate = 170, engine_var_dmg = 171;
// The invariants an energy function reads: I1bar, I2bar and Jvol.
inline constexpr int engine_var_i1bar = 247, engine_var_i2bar = 248, engine_var_jvol = 249;
// The same three under the numbers that energy functions read as well: 231
// (no name), 232 (I1) and 234 (J3).
inline constexpr int engine_var_w231 = 231, engine_var_w232 = 232, engine_var_w234 = 234;

// Evaluation on caller-given segments.
void load_curve_1(const int* idat, double* rdat, const double* val, int id, double x, double& result,
                  int cache_mode);
double curve_value_1(const int* idat, const double* val, int id, double time);

// Queries (the *_1 twins take the segments).
void curve_xmax_and_fval_1(const int* idat, const double* val, int id, double& x, double& y);
double curve_xmin_fmax_1(const int* idat, const double* val, int id);
double curve_xmin_f0_1(const int* idat, const double* val, int id);
void curve_max_f_1(const int* idat, const double* val, int id, double& r);
void curve_max_f_over_x_1(const int* idat, const double* val, int id, double& r);
void curve_max_slope_1(const int* idat, const double* val, int id, double& r);
void load_curve_min_max(const int* idat, const double* val, int id, double xa, double xb, double& fmin,
                        double& fmax);
void load_curve_x_f_1(const int* idat, const double* val, int id, double v, double& x);
void load_curve_df_f_1(const int* idat, double* rdat, const double* val, int id, double v, double& slope,
                       double& x, double dx, int variable);
void integrate_curve_1(const int* idat, const double* val, int id, double a, double b, double& r);
double necking_strain_1(const int* idat, double* rdat, const double* val, int id);

// Integral curves: record C+F+k gets the cumulative trapezoid integral of
// curve k. `val` must hold room for the added pairs. Returns the new pair count.
int init_load_curve_integral_1(int* idat, double* val, int curves, int functions);

// Steps of the inverse march of a function before it gives up.
inline constexpr int curve_march_limit = 1000000;

// Paths on caller-given segments: records `pidat` ten integers per path
// (user id, first point, last point), points `pts` three reals per point,
// arc lengths `plen` one per point.
void path_coordinate_1(const int* pidat, const double* pts, const double* plen, int npath, int user_id, double s,
                       int mode, double* point);
void nearest_point_along_path_1(const int* pidat, const double* pts, const double* point, int path,
                                double* nearest, double* direction, double* distance, int& pieces);
void distance_to_path_1(const int* pidat, const double* pts, const double* point, int path, double* nearest,
                        double& distance);

// ---------------------------------------------------------------------------
// The curve store in the data store (`ip_lc_idat`, `ip_lc_rdat`, `ip_lc_val`,
// `ip_lc_u2i`; counts in iglobal 1921 curves, 201 functions, 19 records,
// 150 largest user id).

// Internal id of a user id; an undefined id is fatal (message 10, naming
// the id) when keyword is not 0, else 0.
int curve_u2i(int user_id, int keyword);
void load_curve(int id, double x, double& result);
void load_curve_force(int id, double x, double& result);
void load_function(int id, double x, double& result, double p, double epsp, double sigy0, double temperature,
                   double dmg);
double curve_value(int id, double time);
void load_curve_f_of_t();
void function_reset();
void function_reset_1(double* part_rdata, int parts);
int function_type(int id);
int lc_arg_type(int id);
int function_diff_level(int id);
void load_curve_output_mark();
bool python_curve_internal_valid(int id);

double curve_end(int user_id);
// Marks the curve as one that a load or a prescribed motion reads against
// the time (word 6 of its record).
void mark_time_curve(int id);
// The longest step from time t that passes no breakpoint of a marked curve
// (breakpoints within `reached` of t count as passed) and takes no more than
// a tenth of the curve's piece it lies in; 1e20 when there is none ahead.
double time_curves_step_limit(double t, double reached);
void curve_xmax_and_fval(int id, double& x, double& y);
double curve_xmin_fmax(int id);
double curve_xmin_f0(int id);
double curve_max_f(int id);
void curve_max_f_over_x(int id, double& r);
double curve_max_slope(int id);
void load_curve_x_f(int id, double v, double& x);
void load_curve_df_f(int id, double v, double& slope, double& x, double dx, int variable);
double integrate_curve(int id, double a, double b);
double necking_strain(int id);
// Integral curves of the stored curves; sets iglobal 1922 and 19.
void init_load_curve_integral();

// Paths in the data store (`ip_lc3d_*`, count iglobal 179, keyword 62).
void init_curve_3d_1(int& values, int& largest_id);
void init_curve_3d_2();
void path_coordinate(int user_id, double s, int mode, double* point);
void nearest_point_along_path(const double* point, int path, double* nearest, double* direction,
                              double* distance, int& pieces);
void distance_to_path(const double* point, int path, double* nearest, double& distance);
