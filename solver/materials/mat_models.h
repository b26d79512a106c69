#pragma once
#include <cstdint>
#include <string>
#include <vector>
// Update and start-up routines of the material models run per integration
// point. Strains carry engineering shears (11, 22, 33, 12, 23, 31); parm is
// slot 1 of the material's 200-slot parameter record, hist the first real of
// the point's state-variable block.

// Type 1, elastic.
void init_mat_elastic(const double* parm, double* stress, const double* strain, double* hist, double& viscous,
                      int element, int family);
void mat_elastic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                 const double* parm, double& shear_acc, double& bulk_acc, double& decay_acc);
// mat_elastic for count consecutive points whose state blocks lie nsv apart.
// With volumes, energies and work given, and where mat_elastic_points_take_work
// says so, it also takes the points' stress work of the step before and after
// the update as mat_jc_points does.
void mat_elastic_points(const double* strain, const double* deps, double* stress, int& failed, double* hist, int nsv,
                        int count, const double* parm, double& shear_acc, double& bulk_acc, double& decay_acc,
                        const double* volume = nullptr, float* eint = nullptr, double* work = nullptr);
bool mat_elastic_points_take_work(const double* parm, int nsv);

// Type 2, Johnson-Cook. The start-up routine may fill defaults in slots
// 17, 18, 19, 87, 88 and 89 of the record.
void init_mat_jc(double* parm, double* stress, double* hist);
void mat_jc(const double* strain, const double* deps, double* stress, int& failed, double* hist, const double* parm);
// mat_jc for count consecutive points whose state blocks lie nsv apart.
// With volumes, energies and work given, and where mat_jc_points_take_work
// says so, it also takes the points' stress work of the step before and after
// the update (1/2 sigma:deps v each, into the point energies and onto work[0]
// and work[1], in point order, NaN points left out).
void mat_jc_points(const double* strain, const double* deps, double* stress, int& failed, double* hist, int nsv,
                   int count, const double* parm, const double* volume = nullptr, float* eint = nullptr,
                   double* work = nullptr);
bool mat_jc_points_take_work(const double* parm, int nsv);

// Type 29, Johnson-Cook with per-point parameters (slots 2-19, each from its
// function of the point position where fcn, the ip_mat_fcn row from entry 2,
// names one). Raises the element's stiffness slots 1 and 2.
void init_mat_jc_field(const double* parm, const int32_t* fcn, double* hist, double& shear_max, double& bulk_max,
                       int element, int point, int family);
void mat_jc_field(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                  const double* parm);

// Type 3, metal with a tabulated hardening curve (slot 7, internal curve id).
void init_mat_metal(const double* parm, double* stress, double* hist, const double* field, int element, int family);
// Shells: no field values and no material direction.
void init_mat_metal_shell(const double* parm, double* stress, double* hist, int element, int family);
void mat_metal(const double* strain, double* deps, double* stress, int& failed, double* hist, const double* parm,
               double volume, const double* field, int element);
// mat_metal for count consecutive points whose state blocks lie nsv apart and
// that have no field values; side by side where mat_metal_points_apply says
// the card allows it.
void mat_metal_points(const double* strain, double* deps, double* stress, int& failed, double* hist, int nsv,
                      int count, const double* parm, const double* volume, int element);
bool mat_metal_points_apply(const double* parm);

// Type 57, Steinberg-Guinan. G0 and K0 in slots 197 and 198, the Gruneisen
// coefficient of the part's equation of state in slot 200. Status 0 when the
// properties are valid.
void sg_properties(double v, double v0, double p, double t, double eps, const double* parm, double& g, double& sy,
                   double& tmelt, int& status);
// The card check: 0, or the first failing check 1 to 8.
int sg_card_status(const double* parm);
void init_mat_steinberg_guinan(const double* parm, double* hist);
// Deviatoric update over the pressure of the step's start; raises shear_acc
// to the point's shear modulus.
void mat_steinberg_guinan(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                          double v, double v0, double& shear_acc, int& failed);

// Type 41, Zerilli-Armstrong. Start-up writes slots 2, 3 (curves at 293),
// 30 and 196-198 and returns G and K.
void init_mat_za(double* parm, double* hist, double& g, double& k);
void mat_za(const double* strain, const double* deps, double* stress, double* hist, const double* parm, int& failed);

// Type 8, fluid. The state holds the temperature, the volumetric strain
// offset of the initial pressure and the element's length.
void init_mat_fluid(const double* parm, const double* stress, double* hist, int element, int family);
void mat_fluid(const double* strain, const double* deps, double* stress, const double* hist, const double* parm);

// Type 32, visco-plastic. Start-up writes slot 19 (the stiffening exponent,
// 2 when 0) and zeroes scratch; the update overwrites the whole stress and
// raises the decay, shear and viscous accumulators of the element.
void init_mat_visco_plastic(double* parm, double* stress, double* hist, double& scratch);
void mat_visco_plastic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                       const double* parm, double& decay_acc, double& shear_acc, double& viscous_acc);

// Type 24, creep. Start-up writes slots 10, 11 and 14 (defaults); the update
// overwrites the whole stress and raises the shear and bulk accumulators.
void init_mat_creep(double* parm, double* stress, double* hist);
void mat_creep(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
               double& shear_acc, double& bulk_acc);

// Type 28, Mooney-Rivlin on solids. f is the point's deformation gradient,
// nine reals column by column. The deviator is the Cauchy stress (Kirchhoff
// over J) in the unrotated frame of F = R U, R^T sigma R, formed from C; the
// element forces rotate it by R. s gets six components.
void mooney_rivlin_deviator(const double* f, double c10, double c01, double* s);
// The same deviator from a Cauchy-Green tensor b (stress order), in b's frame.
void mooney_rivlin_deviator_b(const double* b, double c10, double c01, double* s);
// Start-up: temperature (reference when unset), start volume and the
// element's damping term.
void init_mat_mooney_rivlin(const double* parm, double* hist, double volume, double& damping);
// decay_acc is lowered to the smallest decay factor of the viscous terms.
void mat_mooney_rivlin(const double* strain, const double* deps, double* stress, const double* f, double* hist,
                       const double* parm, double& decay_acc);
// Shells: B in state variables 63-68 grows by the increment each step; the
// increment's thickness component is solved for zero normal stress, and the
// total strain's 33 component and the point's thickness follow it.
void mat_mooney_rivlin_shell(double* strain, double* deps, double* stress, double* hist, const double* parm,
                             double& thick, double& decay_acc);
// Replaces deps[2] by the thickness increment that leaves no normal stress;
// eps0 is the strain at the step's start.
void mat_mooney_rivlin_shell_plane_stress(const double* eps0, double* deps, const double* hist, const double* parm);

// Type 62, Yeoh on solids. The start-up damping term is the same for every
// point. yeoh_deviator gives the deviatoric Cauchy stress of the deformation
// gradient f (column by column), in the unrotated frame R^T sigma R, with the softening of the largest energy
// wmax_old, the energy w, the new largest energy, eta and W'; returns det f.
void init_mat_yeoh(const double* parm, double& damping);
double yeoh_deviator(const double* f, const double* parm, double wmax_old, double* s, double& w, double& wmax,
                     double& eta, double& dw);
void mat_yeoh(const double* strain, const double* deps, double* stress, const double* f, double* hist,
              const double* parm, double& shear_acc, double& decay, int& failed);

// Type 60, concrete. The card's derived values: slot 16 becomes 1/e - 1,
// slots 15 and 17 get their defaults, slots 32 and 33 the apex pressure and
// slope of the failure surface. Returns 0, 1 (f_c above 3 xi p_0), 2 (no
// positive slope), 3 (f_t, f_c, p_0 or e not positive) or 4 (no convergence).
int concrete_2021_parameters(double* parm);
// Right-aligned 14-character scientific field with a leading zero
// (" 0.123456E+01") of the concrete plot files.
std::string concrete_plot_field(double v);
// Type 69, internal concrete. The card's defaults and derived slots 35 to 39
// from the compaction curve (slot 9, internal index): 0, or 1 when xi p_0 is
// below f_c/3, 2 when f_bt is not below f_c, 3 when a strength is not positive, 4
// without a compaction curve. The strengths of the echo; the meridian file.
int concrete_internal_parameters(double* parm);
void concrete_internal_strengths(const double* parm, double& ft, double& fbc, double& fs);
bool mat_concrete_internal_plot(const double* parm, int32_t id);
void init_mat_concrete_internal(const double* parm, double* hist, double& viscous, int element, int point,
                                int family);
void mat_concrete_internal(const double* strain, const double* deps, double* stress, double* hist,
                           const double* parm, double& bulk_acc, double& decay_acc);
// Type 61, MM concrete: the card's defaults and derived slots 37 to 41 (the
// status codes of type 69); the update sets element_failed when a damage
// reaches 1 under erode = 2.
int mm_concrete_parameters(double* parm);
void init_mat_mm_concrete(const double* parm, double* hist, double& viscous, int element, int point, int family);
void mat_mm_concrete(const double* strain, const double* deps, double* stress, int& element_failed, double* hist,
                     const double* parm, double& bulk_acc, double& decay_acc);
// Writes the meridians of the failure surface to mat_concrete_<id>.out in
// the working directory; false when the file cannot be written.
bool mat_concrete_plot(const double* parm, int32_t id);
// Start-up: characteristic length of the point (state 12) and the viscous
// term of the element's stiffness record.
void init_mat_concrete_2021(const double* parm, double* hist, double& viscous, int element, int points, int family);
// Overwrites the whole stress; raises bulk_acc to the point's bulk modulus
// and sets decay_acc to 0.
void mat_concrete_2021(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc, double& decay_acc);

// Type 6, forming. Start-up may store the softening defaults in slots 11 and
// 12 and writes the normal stresses of the point's temperature.
void init_mat_forming(double* parm, double* stress, double* hist);
void mat_forming(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                 const double* parm);

// Type 33, forming with R-values. Start-up may store defaults in slots 9 to
// 13. target_r: the R-value between the three directions for a direction n.
double target_r(const double* n, double r00, double r45, double r90);
void init_mat_forming_r(double* parm, double* hist);
void mat_forming_r(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                   const double* parm);

// Type 51, concrete 2018. Card values as type 60 (slots 21, 24, 31, 32);
// same status codes without 4.
int concrete_2018_parameters(double* parm);
// Start-up: slot 24 defaults to 1, state 12 is the cube root of the point's
// volume, viscous is c / sqrt(2 E rho).
void init_mat_concrete_2018(double* parm, double* hist, double& viscous, int element, int point, int family);
// Type 34, legacy concrete: the layout and arguments of type 51.
void init_mat_concrete(const double* parm, double* hist, double& viscous, int element, int point, int family);
void mat_concrete(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                  double& bulk_acc, double& decay_acc);
// Overwrites the whole stress; raises bulk_acc to the point's bulk modulus
// and sets decay_acc to the strain-rate filter's decay factor.
void mat_concrete_2018(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc, double& decay_acc);
// Types 56 (hot forming) and 54 (its legacy form). Start-up writes E and nu at
// 293 K into slots 2 and 3, E, G and K into slots 196 to 198 and returns G
// and K; an unset temperature becomes the reference temperature (293 K when
// none). The gas constant is slot 103.
void init_mat_hot_forming(double* parm, double* hist, double& g, double& k);
void mat_hot_forming(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                     int& failed);
void init_mat_hot_forming_legacy(double* parm, double* hist, double& g, double& k);
void mat_hot_forming_legacy(const double* strain, const double* deps, double* stress, double* hist,
                            const double* parm, int& failed);

// Type 20, Johnson-Holmquist ceramic. The pressure at the Hugoniot elastic
// limit found from hel by searching the compression (the card's phel when
// hel is 0). Start-up writes the defaults of slots 12 and 18 and state 5.
// The update sets failed to 1 when the element fails.
double jhc_hel_pressure(double hel, double phel_card, double g, double k1, double k2, double k3);
void init_mat_jhc(double* parm, double* hist);
void mat_jhc(const double* deps, double* stress, int& failed, double* hist, const double* parm, double v, double v0,
             double& bulk_acc);

// Type 21, Holmquist-Johnson-Cook concrete. Start-up writes slots 13, 20,
// 27 (and with a curve 22 to 24 and 28) and the random start values;
// returns 1 when K1 is below pc/uc. The update adds 1 to failed for each
// failing point.
int init_mat_jhc_concrete(double* parm, double* hist, int element, int family, int point);
void mat_jhc_concrete(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                      const double* parm, double& bulk_acc);

// Type 59, modified Holmquist-Johnson-Cook concrete. mhjc_lode_factor: the
// meridian factor r of the deviator s (von Mises stress seq).
double mhjc_lode_factor(const double* s, double seq, double pstar, double e0);
void mat_mhjc_concrete(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc);
// Type 50, HSS. Start-up with the mean point volume of the element fixes the
// size ratio, yield scale and initial yield stress unless a yield stress is
// already set. The update sets decay_acc to the rate filter's weight and
// raises viscous_acc to the viscous term.
void init_mat_hss(const double* parm, double* hist, double mean_volume);
void mat_hss(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
             double volume, double& decay_acc, double& viscous_acc, int& failed);


// Type 7, granular soil; curves of slots 7 to 10 are internal indices.
void init_mat_soil(double* hist);
void mat_soil(const double* strain, const double* deps, double* stress, double* hist, const double* parm);

// Type 27, granular soil with cap. Start-up returns E/2 and the bulk modulus
// of the largest E and nu for the element's stiffness record.
void init_mat_granular_cap(const double* parm, double* hist, double& stiff1, double& stiff2);
void mat_granular_cap(const double* strain, const double* deps, double* stress, double* hist, const double* parm);

// Type 49, modified Cam clay. Start-up writes slots 2, 197 and 198 from the
// initial pressure; both routines raise the running shear and bulk moduli.
void init_mat_modified_cam_clay(double* parm, const double* stress, double* hist, double& shear_acc,
                                double& bulk_acc);
void mat_modified_cam_clay(const double* strain, const double* deps, double* stress, double* hist,
                           const double* parm, double& shear_acc, double& bulk_acc);

// Type 42, Hoek-Brown. Start-up writes mb, s, a and the tensile strength in
// slots 31 to 34.
void init_mat_hoek_brown(double* parm);
void mat_hoek_brown(const double* strain, const double* deps, double* stress, double* hist, const double* parm);
// Type 48, TRIP. Start-up reads the point's stress and raises the shear and
// bulk accumulators; an unset temperature becomes phase 1's reference
// temperature (293 K when none). The update raises them too.
void init_mat_trip(const double* parm, const double* stress, double* hist, double& g_acc, double& k_acc);
void mat_trip(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
              double& g_acc, double& k_acc);

// Type 53, MM ceramic. mm_ceramic_constants: defaults of slots 10 and 17 and
// the surface constants c1 to c4 (slots 23 to 26). Start-up moves an initial
// damage into the damage states and returns the damping length d/sqrt(2 E rho).
// The update sets bulk_acc to K and decay to the rate filter's weight.
void mm_ceramic_constants(double* parm);
void init_mat_mm_ceramic(const double* parm, double* hist, double& damping);
void mat_mm_ceramic(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                    double& bulk_acc, double& decay);

// Type 73, ceramic ICOCE. Start-up writes slots 31 to 34 and the point's
// strengths (Weibull scatter over the point volume); returns 1 when the
// compressive strength is above the cap.
int init_mat_ceramic_icoce(double* parm, double* hist, double volume);
// Smoothed particles of type 73: slots 31 to 34, then for particles first to
// last (1-based smoothed indices, ns of them in all) one strength factor per
// particle into their history values 18 and 19 (component-major), from the
// scatter over the domain volume shared by count particles; returns 1 when
// the compressive strength of the last particle is above the cap.
int init_mat_ceramic_icoce_sph(double* parm, float* hist, int32_t first, int32_t last, double volume, int32_t count,
                               int32_t ns);
void mat_ceramic_icoce(const double* deps, double* stress, double& bulk_acc, double* hist, const double* parm,
                       double v, double v0);

// Type 31, ceramic. Start-up fills the defaults of beta (slot 18) and the
// bulking limit (slot 22). The update raises bulk_acc to the tangent bulk
// modulus; the spall damage comes from the damage service of slot 80.
void init_mat_ceramic(double* parm);
void mat_ceramic(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                 double& bulk_acc);

// Powder burn (type 39) and porous powder burn (type 70): the stress of the
// grains; failed counts the failed points of the element.
void mat_powder_burn(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                     const double* parm);
void init_mat_powder_burn_porous(const double* parm, double* hist, int element, int point, int family);
void mat_powder_burn_porous(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                            const double* parm);

// JWL form of the detonation products: pressure and tangent bulk modulus
// (never negative) at relative volume v and energy e per current volume.
double jwl_pressure(double a, double b, double r1, double r2, double w, double v, double e);
double jwl_bulk(double a, double b, double r1, double r2, double w, double v, double e, double p);
// Type 71, programmed-burn explosive: solid until the detonation time of
// state 5, then JWL products.
void init_mat_explosive_jwl(const double* parm, double* stress, double* hist, int element, int point, int family);
void mat_explosive_jwl(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc);
// Type 68, explosive initiation: start-up only (the stress runs on the GPU
// engine); p_c (slot 28) becomes -1e20 when 0; damping for the stiffness
// record's third field.
void init_mat_explosive_initiation(double* parm, double* hist, double* stress, double& damping, int element,
                                   int point, int family);
// Type 72, HVRB explosive: start-up only (the stress runs on the GPU engine).
void init_mat_explosive_hvrb(const double* parm, double* hist, int element, int point, int family);
// Type 46, Lee-Tarver reactive explosive. eu0 of the unreacted phase at zero
// pressure and unit relative volume; start-up returns G and K.
double lee_tarver_zero_pressure_energy(const double* parm);
void init_mat_lee_tarver(double* parm, double* hist, double volume, double& shear, double& bulk, int element,
                         int family);
void mat_lee_tarver(const double* deps, double* stress, double* hist, const double* parm, double& bulk_acc,
                    int element, int point, int family);
// Type 52, Vendrup. Start-up sets the densities, vacancy concentrations,
// radii and recrystallised fraction; an unset temperature becomes the
// reference temperature (293 K when none).
void init_mat_vendrup(const double* parm, double* hist);
void mat_vendrup(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                 int& failed);

// Type 55, MM-Ost ceramic. The card's constants (slots 31 to 36 and 38, the
// caps of slots 10 and 12); start-up returns the damping length; the update
// sets bulk_acc to the tangent bulk modulus and decay to the rate filter's
// weight.
void init_mat_mm_ost_ceramic_cmat(double* parm);
void init_mat_mm_ost_ceramic(const double* parm, double& damping);
void mat_mm_ost_ceramic(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                        double& bulk_acc, double& decay);
// Type 9, orthotropic elastic in the material axes of state variables 11 to
// 19 (a missing first axis stops the run with message 105). Start-up writes
// the stiffness slots 24 to 29 and returns the bulk modulus and viscous
// length; the update sets element_failed to 1 for a fibre tension failure
// with failure mode 1 and returns the filter's decay factor.
void init_mat_orthotropic(double* parm, const double* hist, double& bulk, double& viscous);
void mat_orthotropic(const double* strain, const double* deps, double* stress, int& element_failed, double* hist,
                     const double* parm, double& decay);
// Type 25, matrix and fibre mixture. The fibre direction a0 (state variables
// 4 to 6) comes from the reference direction turned about the normal of the
// largest face of a hexahedron (corner positions; nullptr: the reference
// direction itself); start-up also writes the stiffness record reals 1 and 2.
// The update takes the right stretch u (11, 22, 33, 12, 23, 31) and raises
// failed for a fully damaged point when erode is set.
void fibre_direction_orthotropic_2(const double* parm, const double (*corner)[3], double* a0);
void init_mat_orthotropic_2(const double* parm, double* hist, double* stiff, int32_t element, int32_t family);
void mat_orthotropic_2(const double* strain, const double* deps, double* stress, double* hist, const double* u,
                       int& failed, const double* parm);
// Type 26, multi-layer orthotropic, axes in state variables 2 to 10.
void init_mat_ml_orthotropic(double* parm, const double* hist, double& viscous);
void mat_ml_orthotropic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                        const double* parm);
// Type 22, crushable foam. size is the element size; failed counts broken
// points of failure mode 1.
void init_mat_foam(double* hist);
void mat_foam(const double* strain, const double* deps, double* stress, double size, double* hist,
              const double* parm, int& failed);
// Type 45, viscous foam on the point's right stretch tensor u (stress
// order). Start-up writes slots 11 and 31; decay is written only with a
// viscous curve.
void init_mat_viscous_foam(double* parm, double* hist, double& shear, double& bulk, double& viscous);
void mat_viscous_foam(const double* deps, const double* u, double* stress, double* hist, const double* parm,
                      double volume, double& decay);
// Type 44, fabric: directions in state variables 17 to 25, families of
// slots 15 to 22; start-up writes slots 26, 28 and 30.
void init_mat_fabric(double* parm, double* hist, double& shear, double& bulk, double& viscous);
void mat_fabric(const double* strain, const double* deps, double* stress, double* hist, double volume,
                const double* parm, const double* u, int& failed);
// Fibre stress and stored energy of type 44 at logarithmic strain e for the
// fibre stiffness l.
void fabric_fibre_law(double e, double l, double xi, double el, double& sig, double& w);
// Shift of the logarithmic fibre strains of type 44 from the point's own
// volume change to that of the total strain.
double fabric_volume_shift(const double* strain, const double* u);
// Type 67, isotropic fabric; start-up writes slot 9.
void init_mat_fabric_isotropic(double* parm, double& shear, double& bulk, double& viscous);
double fabric_isotropic_law(double e, double g, double xi, double et, double ec);
void mat_fabric_isotropic(const double* deps, double* stress, double* hist, const double* parm, const double* u,
                          double volume, double& decay);
// Type 35, cable: start-up (once per element) writes slots 10, 11, 15 to 17;
// the accumulators are raised to the point's stiffness.
void init_mat_cable(double* parm, double& shear, double& bulk);
void mat_cable(const double* strain, const double* u, double* stress, int& failed, double* hist, const double* parm,
               double& shear_acc, double& bulk_acc);
// Type 43, Hybrix sandwich core: axes in state variables 1 to 9 (global
// axes when none were given); start-up writes slots 12, 14 and 15.
void init_mat_hybrix(double* parm, double* hist, double& shear, double& bulk);
void mat_hybrix(const double* strain, double* stress, double* hist, double volume, const double* parm);
// Type 47, glass: start-up turns the flaw shape ratio into its geometry
// factor; decay is written only with a viscosity.
double glass_flaw_factor(double x);
void init_mat_glass(const double* parm, double* hist, double& shear, double& bulk, double& viscous);
void mat_glass(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
               double& decay);
// Type 66, battery: start-up sets an unset trigger time to 1e20.
void init_mat_battery(double* hist);
void mat_battery(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                 double volume);
// Thermal runaway list: every element of type 66, family by family (element,
// family pairs). Mode 1 counts, mode 2 counts and lists; the count goes to
// iglobal word 3019. set_up_thermal_runaway lists them when a battery card
// was read.
int32_t init_thermal_runaway(int mode);
void set_up_thermal_runaway();
const std::vector<int32_t>& thermal_runaway_list();
// Bergstrom-Boyce rubbers, type 40 (legacy) and 63, on the deformation
// gradient f of the point. linv is the inverse Langevin approximation with
// its cut-off; cauchygreenright gives C = F^T F in the stress order.
double linv(double x, double cut);
void cauchygreenright(const double* f, double* c);
void init_mat_bergstrom_boyce(double* parm, double* hist, double& shear, double& bulk, double& damping);
void mat_bergstrom_boyce(const double* strain, const double* deps, double* stress, const double* f, double* hist,
                         const double* parm, double volume, double& decay, int& failed);
void init_mat_bergstrom_boyce_classic(double* parm, double* hist, double& shear, double& bulk);
void mat_bergstrom_boyce_classic(const double* strain, const double* deps, double* stress, const double* f,
                                 double* hist, const double* parm, double volume, int& failed);
// Type 30, dispersed-fibre tissue: axes and weights from the given
// directions at start-up (two families at one angle stop with message 104);
// the update forms the stress from F and U and raises the two time-step
// moduli.
void init_mat_tissue_dispersed(double* hist, const double* parm);
void mat_tissue_dispersed(double* stress, const double* f, const double* u, const double* hist, const double* parm,
                          double& shear_acc, double& bulk_acc);
// Type 65, energy-function hyperelastic solid: start-up moduli from W at
// the reference state; the update forms the stress from F alone.
void function_hyper_moduli(const double* parm, double& shear, double& bulk);
void init_mat_function_hyper(const double* parm, double& shear, double& bulk);
// Strain energy per unit initial volume W(F) - W(I) of a type 65 point,
// 0 for an inverted point.
// F of a type 65 point with the volume change of the total strain (the
// element's) in place of its own det F.
void function_hyper_volume_f(const double* f, const double* strain, double* out);
double function_hyper_energy(const double* f, const double* parm);
void mat_function_hyper(const double* f, double* stress, const double* parm);
// Type 64, function-defined plasticity: start-up sets the user state
// variables and the length of the point and returns the moduli of E and nu
// at 0; the update raises the bulk stiffness accumulator to K.
void init_mat_function(double* parm, double* hist, double& shear, double& bulk, int32_t element, int32_t point,
                       int32_t family);
void mat_function(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                  int& failed, double& bulk_acc);
