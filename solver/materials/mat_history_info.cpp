/*
 * Fills the per-type lookup tables that say how many state variables a material type keeps at a
 * point and where the damage, plastic strain, temperature and other quantities sit among them. A
 * constant table supplies the built-in types. set_history_info clears the global arrays, copies
 * that table in and then, when a user library path is set, hands the user types' entries to the
 * library. mat_user_set_damage stores one user material's damage location and failure setting
 * separately; a location stored before set_history_info runs is wiped by it.
 */
#include "solver/materials/mat_history_info.h"

#include "gpu/include/gpu/gpu_entry.h"

namespace global_blocks {
// Entry t - 1 belongs to type t, as the header's accessors subtract one, so a type number must lie
// in 1 to 100.
std::array<int32_t, 100> location_of_plastic_strain_level{};
std::array<int32_t, 100> location_of_temperature{};
std::array<int32_t, 100> location_of_rate{};
std::array<int32_t, 100> location_of_yield_stress{};
std::array<int32_t, 100> location_of_texture{};
} // namespace global_blocks

namespace {
// type, state variables, damage columns 1-5, plastic strain, temperature,
// rate, yield stress, texture, weld yield stress, crack flag. The plastic strain
// column names every model that accumulates one (the soils, the fabric's
// matrix, the powders and the unreacted explosives included): erosion, sensors,
// element.out and the result database all read it from here.
struct HistoryRow {
    // The position in v is the meaning: set_history_info reads each column by a fixed index, so a
    // new or moved column has to change there too. A row written with too few values compiles and
    // ends in zeros.
    int v[14];
};
// Rows are matched by their first value, not by their order, and a repeated type would let the
// later row win. No location exceeds the count in its row. Type 2, for example, has 8 state
// variables, damage at 4 in columns 1, 2 and 4, plastic strain at 1, rate at 2, temperature at 3,
// yield stress at 7, weld yield stress at 6, and neither texture nor crack flag.
constexpr HistoryRow history_rows[] = {
    {{1, 10, 8, 9, 8, 8, 9, 0, 7, 0, 0, 0, 0, 0}},
    {{2, 8, 4, 4, 0, 4, 5, 1, 3, 2, 7, 0, 6, 0}},
    {{3, 31, 3, 3, 0, 3, 4, 1, 2, 7, 8, 16, 25, 0}},
    {{4, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
    {{5, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{6, 27, 15, 15, 0, 15, 16, 1, 17, 0, 0, 19, 0, 0}},
    {{7, 5, 5, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{8, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
    {{9, 20, 20, 7, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0}},
    {{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{20, 6, 4, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{21, 8, 2, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{22, 10, 9, 9, 0, 9, 10, 8, 0, 0, 0, 0, 0, 0}},
    {{23, 60, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{24, 16, 5, 5, 0, 5, 6, 1, 4, 16, 13, 0, 0, 0}},
    {{25, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{26, 11, 1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
    {{27, 5, 5, 5, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0}},
    {{28, 69, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 0, 0}},
    {{29, 22, 18, 18, 0, 0, 0, 17, 19, 20, 22, 0, 4, 0}},
    {{30, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    {{31, 6, 6, 5, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{32, 20, 2, 2, 0, 2, 3, 1, 4, 0, 0, 0, 7, 0}},
    {{33, 30, 3, 3, 0, 3, 4, 1, 0, 0, 20, 5, 2, 0}},
    {{34, 19, 8, 3, 6, 0, 0, 10, 0, 7, 19, 0, 0, 0}},
    {{35, 3, 2, 2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0}},
    {{36, 39, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    {{37, 39, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    {{38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{39, 7, 6, 6, 0, 6, 7, 5, 1, 0, 0, 0, 0, 0}},
    {{40, 12, 2, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0}},
    {{41, 6, 4, 6, 0, 4, 5, 1, 3, 0, 2, 0, 0, 0}},
    {{42, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{43, 17, 12, 12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    {{44, 38, 3, 3, 0, 0, 0, 1, 0, 0, 0, 17, 0, 0}},
    {{45, 18, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{46, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{47, 15, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{48, 28, 0, 0, 0, 0, 0, 21, 5, 0, 20, 0, 0, 0}},
    {{49, 10, 0, 0, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0}},
    {{50, 25, 5, 5, 3, 3, 4, 1, 2, 0, 6, 0, 0, 0}},
    {{51, 19, 8, 3, 6, 0, 0, 10, 0, 7, 19, 0, 0, 0}},
    {{52, 20, 3, 3, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0}},
    {{53, 13, 6, 5, 3, 0, 0, 1, 0, 0, 0, 0, 0, 13}},
    {{54, 10, 4, 6, 0, 4, 5, 1, 3, 0, 0, 0, 0, 0}},
    {{55, 14, 6, 5, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{56, 19, 4, 4, 0, 4, 5, 1, 3, 0, 6, 0, 0, 0}},
    {{57, 8, 4, 4, 0, 4, 5, 1, 3, 0, 7, 0, 0, 0}},
    {{58, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{59, 6, 5, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{60, 21, 8, 3, 0, 0, 0, 10, 0, 0, 19, 0, 0, 0}},
    {{61, 23, 8, 3, 0, 0, 0, 10, 0, 7, 13, 0, 0, 0}},
    {{62, 66, 1, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
    {{63, 15, 2, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0}},
    {{64, 30, 11, 15, 14, 11, 12, 9, 10, 0, 0, 0, 0, 0}},
    {{65, 20, 11, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{66, 20, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0}},
    {{67, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{68, 20, 2, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{69, 24, 8, 3, 0, 0, 0, 10, 0, 7, 13, 0, 0, 0}},
    {{70, 6, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0}},
    {{71, 17, 1, 1, 0, 0, 0, 1, 17, 0, 0, 0, 0, 0}},
    {{72, 18, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    {{73, 6, 3, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
};
} // namespace

void mat_user_set_damage(int32_t n, int32_t location, int32_t failure_type, int32_t failure_slot) {
    // An n outside 1 to 10 is ignored without a message; the accepted range maps to types 10 to
    // 19.
    if (n < 1 || n > 10) return;
    // Only damage columns 1 and 2 are set; columns 3 to 5 keep what they held.
    damage_location(9 + n, 1) = location;
    damage_location(9 + n, 2) = location;
    // The sign tells the two meanings apart: a negative value is a record slot, zero or above is
    // the failure type itself. With n = 3 and failure_slot = 12, entry 6003 holds -12, and
    // handle_type, reading entry 5991 + 12 for type 12, takes the failure type from slot 12 of the
    // record.
    user_variable(6000 + n) = failure_slot > 0 ? -failure_slot : failure_type;
}

void set_history_info() {
    // Clearing first makes types without a row read 0 and keeps a repeated call from retaining
    // values of an earlier one.
    global_blocks::number_of_state_variables.fill(0);
    global_blocks::location_of_damage_level.fill(0);
    global_blocks::location_of_weldsim_yield_stress.fill(0);
    global_blocks::location_of_crack_flag.fill(0);
    global_blocks::location_of_plastic_strain_level.fill(0);
    global_blocks::location_of_temperature.fill(0);
    global_blocks::location_of_rate.fill(0);
    global_blocks::location_of_yield_stress.fill(0);
    global_blocks::location_of_texture.fill(0);
    for (const HistoryRow& r : history_rows) {
        const int t = r.v[0];
        ::number_of_state_variables(t) = r.v[1];
        // Columns 1 to 5 come from v[2] to v[6]. The damage table is stored column by column with
        // 100 types each, so type 3, column 2 lands at index 103.
        for (int c = 1; c <= 5; ++c) damage_location(t, c) = r.v[1 + c];
        ::location_of_plastic_strain_level(t) = r.v[7];
        ::location_of_temperature(t) = r.v[8];
        ::location_of_rate(t) = r.v[9];
        ::location_of_yield_stress(t) = r.v[10];
        ::location_of_texture(t) = r.v[11];
        ::location_of_weldsim_yield_stress(t) = r.v[12];
        ::location_of_crack_flag(t) = r.v[13];
    }
    // User materials 1..8 (types 10..17) take their counts and locations from
    // the library's configuration.
    if (mat_user_library_path()[0] != '\0') {
        // Room for 400 entries, with 40 characters per name. Being static, the buffers are zeroed
        // once only, and nothing in this function reads them after the call.
        static std::array<int32_t, 400> output_list{}, output_flags{};
        static std::array<char, 400 * 40> output_names{};
        std::array<int32_t, 8> flags{};
        mat_user_check_(flags.data());
        // This has to follow the table loop, whose zero rows for types 10 to 17 would otherwise
        // overwrite the library's values. Each pointer addresses the entry of type 10, from which
        // the following user types lie consecutively.
        mat_user_config_(&::number_of_state_variables(10), flags.data(), &::location_of_texture(10),
                         &::location_of_temperature(10), &::location_of_plastic_strain_level(10), output_list.data(),
                         output_flags.data(), output_names.data());
    }
}
