#pragma once
// Material input: the stored *MAT_, *PROP_DAMAGE_ and *PROP_THERMAL commands
// become the material table (200 real slots per material, 1-based), with
// defaults, derived moduli, checks and the run-report echo.
#include <cstdint>
#include <string_view>

// Fills ip_mat_i2u, ip_mat_type, ip_mat_parm and ip_mat_fcn (sized here when
// short) from the keyword store; sets brittle_flag to 1 when a material gets
// a brittle damage. Stops the run on bad input with the numbered message.
void init_mat_data(int32_t& brittle_flag);

// Conceal flag of material m, kept apart from the material record (1 when the
// command came from concealed input).
int32_t material_conceal_flag(int32_t m);

// The command field that set the failure type of material m (slot 81): the
// command code, record, line and field for a numbered message.
struct FailureTypeSource {
    int32_t code = 0, record = 0, line = 0, field = 0;
};
FailureTypeSource material_failure_source(int32_t m);
// The record of material m's card and the title lines before its data.
struct MaterialCardPlace {
    int32_t record = 0, title_lines = 0;
};
MaterialCardPlace material_card_place(int32_t m);
// The flow stress material m's card states at no plastic strain (a metal's
// initial yield stress), 0 where it states none (elastic, rubber-like, rigid,
// or a yield given as a function of the run).
double material_flow_stress(int32_t m);
// Stops the run with 337 for a point of a material of type 73 whose
// compressive strength lies above the strength cap: at the cap's field, or
// at the reference volume's field when the mean strength is within the cap.
void stop_icoce_point_above_cap(int32_t m, const double* rec);

void check_material_properties(double density, double young, double poisson, double yield_stress,
                               double softening_stress, int32_t id, int32_t type, bool hidden);
void mat_pos2row_and_col(int32_t slot, int32_t& line, int32_t& field);
// 40-character display name of a material type ("" for 0, 5, 58 and out of range).
std::string_view material_display_name(int32_t type);

// Thermal card lookup: values and refs hold six entries each.
// The card id stands at field 6 of the first data line unless line and field
// name another place (line counted from the first data line).
void get_thermal_parameters(int32_t id, int32_t& kind, double* values, double* refs, int32_t material_type,
                            int32_t id_line = 1, int32_t id_field = 6);
void write_thermal_parameters(int32_t id, int32_t kind, const double* values, const double* refs,
                              std::string_view title);

// Damage card lookup: params and refs hold 16 entries each.
void get_damage_parameters(int32_t id, int32_t& kind, int32_t& failure_type, double& split_increment,
                           int32_t& interface_flag, double* params, double* refs, int32_t material_type);
void write_damage_parameters(int32_t id, int32_t kind, int32_t failure_type, int32_t interface_flag,
                             const double* params, double split_increment, std::string_view title);
