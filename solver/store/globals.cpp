/*
 * Defines the solver's global control blocks as fixed-size arrays, zero from static initialisation
 * on, which the 1-based accessors index directly and one reset function clears together.
 */
#include "solver/store/globals.h"

namespace global_blocks {
std::array<int32_t, iglobal_words> iglobal{};
std::array<double, rglobal_words> rglobal{};
std::array<int64_t, long_global_words> long_global{};
std::array<float, timer_words> timer{};
std::array<int32_t, number_of_state_variables_words> number_of_state_variables{};
std::array<int32_t, location_of_damage_level_words> location_of_damage_level{};
std::array<int32_t, location_of_weldsim_yield_stress_words> location_of_weldsim_yield_stress{};
std::array<int32_t, location_of_crack_flag_words> location_of_crack_flag{};
std::array<int32_t, user_variable_words> user_variable{};
std::array<int32_t, ip_pointer_keywords> ip_pointer_count{};
// Keyword 13 with heap 3 sits at index 2 * 10000 + 12 = 20012.
std::array<int64_t, ip_pointer_keywords * 5> ip_pointer_word{};
} // namespace global_blocks

// Fills in place, so references obtained from the accessors stay valid and then read zero. A block
// added above needs its own fill here, or its old values survive.
void reset_global_blocks() {
  namespace g = global_blocks;
  g::iglobal.fill(0);
  g::rglobal.fill(0.0);
  g::long_global.fill(0);
  g::timer.fill(0.0f);
  g::number_of_state_variables.fill(0);
  g::location_of_damage_level.fill(0);
  g::location_of_weldsim_yield_stress.fill(0);
  g::location_of_crack_flag.fill(0);
  g::user_variable.fill(0);
  g::ip_pointer_count.fill(0);
  g::ip_pointer_word.fill(0);
}
