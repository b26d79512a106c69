#pragma once
// Damage criteria evaluated by the material models once per integration
// point. Tensors have six components (xx, yy, zz, xy, yz, zx); strains carry
// engineering shears. Material slots 60-70 are the field references of the
// parameters, 80 the kind, 81 the failure type, 82-93 the parameters.
#include <cstdint>

#include "gpu/include/gpu/split_damage.h"

// kind 0..20; refs: 11 field references; params: 12 parameters; s the
// deviatoric stress; p the pressure (positive in compression); m: nine
// direction values (three vectors), may be null; v the point volume.
void damage(int32_t kind, int32_t failure_type, const double* refs, const double* params, double& d, double& d2,
            const double* s, double& seq, double& p, const double* strain, double epsp, double depsp, double& rate,
            double temperature, double epsv, const double* m, int32_t crack_tip, double v);

// The call of the models: the damage slots of the material record rec (slot 1
// first).
void damage_of_record(const double* rec, double& d, double& d2, const double* s, double& seq, double& p,
                      const double* strain, double epsp, double depsp, double& rate, double temperature, double epsv,
                      const double* m, int32_t crack_tip, double v);

double lode_parameter(const double* s);

// Damage levels of one point for sensors: (level, D, D2 selection).
void collect_damage(int32_t element, int32_t family, int32_t point, double* levels);
void collect_damage_2(double d, double d2, int32_t kind, double* levels);

// The damage of a point that node splitting accumulates, from the two damage
// variables of a damage card's criterion: the variable the criterion fails by
// (the rule the engine's damage arrays follow in a run with node splitting).
inline double damage_for_splitting(int32_t kind, double d, double d2) { return split_damage::criterion(kind, d, d2); }
