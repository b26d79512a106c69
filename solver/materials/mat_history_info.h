#pragma once
// State-variable counts and locations by material type (1-based indices into
// a point's state-variable block, 0 = the type has no such quantity).
#include <array>
#include <cstdint>

#include "solver/store/globals.h"

namespace global_blocks {
extern std::array<int32_t, 100> location_of_plastic_strain_level;
extern std::array<int32_t, 100> location_of_temperature;
extern std::array<int32_t, 100> location_of_rate;
extern std::array<int32_t, 100> location_of_yield_stress;
extern std::array<int32_t, 100> location_of_texture;
} // namespace global_blocks

inline int32_t& location_of_plastic_strain_level(int t) { return global_blocks::location_of_plastic_strain_level[t - 1]; }
inline int32_t& location_of_temperature(int t) { return global_blocks::location_of_temperature[t - 1]; }
inline int32_t& location_of_rate(int t) { return global_blocks::location_of_rate[t - 1]; }
inline int32_t& location_of_yield_stress(int t) { return global_blocks::location_of_yield_stress[t - 1]; }
inline int32_t& location_of_texture(int t) { return global_blocks::location_of_texture[t - 1]; }
// Column c (1..5) of the damage locations of type t.
inline int32_t& damage_location(int t, int c) { return location_of_damage_level((c - 1) * 100 + t); }

// Clears every table and stores the program's constants.
void set_history_info();

// Where user material n (type 9 + n) keeps its damage variable (1-based
// position among its state variables, 0 none) and its failure setting: the
// failure type itself, or, when failure_slot is above 0, the slot of the
// material record that holds it.
void mat_user_set_damage(int32_t n, int32_t location, int32_t failure_type, int32_t failure_slot);
