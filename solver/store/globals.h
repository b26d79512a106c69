#pragma once
// Global control blocks of the solver core. Words are numbered from 1 as the
// solver core numbers them: iglobal(31) is word 31 of the integer block.
// Named words (iglobal(w::gpu_elements)) are listed in global_words.def.
#include <array>
#include <cstdint>

#include "solver/store/global_words.h"

inline constexpr int iglobal_words = 3381;
inline constexpr int rglobal_words = 11765;
inline constexpr int long_global_words = 12;
// 100 stopwatch accumulators and the two words of the time-to-finish
// estimate; the store dump carries words 1 to 50.
inline constexpr int timer_words = 102;
inline constexpr int number_of_state_variables_words = 100;
inline constexpr int location_of_damage_level_words = 500;
inline constexpr int location_of_weldsim_yield_stress_words = 100;
inline constexpr int location_of_crack_flag_words = 100;
// User material configuration: words 5001 + 50t to 5025 + 50t the slots of
// type t (10 to 19) that hold curve or function ids, word 5991 + t its
// failure setting.
inline constexpr int user_variable_words = 6010;
inline constexpr int ip_pointer_keywords = 10000;

// Storage of the blocks, 0-based. Use the accessors below in solver code.
namespace global_blocks {
extern std::array<int32_t, iglobal_words> iglobal;
extern std::array<double, rglobal_words> rglobal;
extern std::array<int64_t, long_global_words> long_global;
extern std::array<float, timer_words> timer;
extern std::array<int32_t, number_of_state_variables_words> number_of_state_variables;
extern std::array<int32_t, location_of_damage_level_words> location_of_damage_level;
extern std::array<int32_t, location_of_weldsim_yield_stress_words> location_of_weldsim_yield_stress;
extern std::array<int32_t, location_of_crack_flag_words> location_of_crack_flag;
extern std::array<int32_t, user_variable_words> user_variable;
// Record index of the keyword store: one instance count per keyword id, then
// 10000 x 5 64-bit words (keyword id fastest, then heap number 1..5).
extern std::array<int32_t, ip_pointer_keywords> ip_pointer_count;
extern std::array<int64_t, ip_pointer_keywords * 5> ip_pointer_word;
} // namespace global_blocks

inline int32_t& iglobal(int n) { return global_blocks::iglobal[n - 1]; }
inline double& rglobal(int n) { return global_blocks::rglobal[n - 1]; }
inline int32_t& iglobal(iglobal_word word) { return iglobal(word.number); }
inline double& rglobal(rglobal_word word) { return rglobal(word.number); }
inline int64_t& long_global(int n) { return global_blocks::long_global[n - 1]; }
inline float& timer(int n) { return global_blocks::timer[n - 1]; }
inline int32_t& number_of_state_variables(int n) { return global_blocks::number_of_state_variables[n - 1]; }
inline int32_t& location_of_damage_level(int n) { return global_blocks::location_of_damage_level[n - 1]; }
inline int32_t& location_of_weldsim_yield_stress(int n) {
  return global_blocks::location_of_weldsim_yield_stress[n - 1];
}
inline int32_t& location_of_crack_flag(int n) { return global_blocks::location_of_crack_flag[n - 1]; }
inline int32_t& user_variable(int n) { return global_blocks::user_variable[n - 1]; }

// ip_pointer_count(k): instance count of keyword id k.
// ip_pointer(k, h): word of keyword id k and heap number h (1 l, 2 i, 3 r, 4 s, 5 c).
inline int32_t& ip_pointer_count(int k) { return global_blocks::ip_pointer_count[k - 1]; }
inline int64_t& ip_pointer(int k, int h) {
  return global_blocks::ip_pointer_word[(h - 1) * ip_pointer_keywords + (k - 1)];
}

// Sets every block above to zero (process start).
void reset_global_blocks();
