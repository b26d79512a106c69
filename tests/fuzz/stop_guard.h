// A reader of the program ends the process with a message when its input is
// refused. In a fuzz target such an end is an answer, not a finding, so the
// two ways out are wrapped at link time (-Wl,--wrap=stop_code_,--wrap=exit):
// while an input is being read, the solver core's process end throws back to
// the target (the reader's memory is released on the way), and a direct exit
// jumps back (the memory its callers held then stays allocated; leak
// detection is off for these targets).
#pragma once

#include <csetjmp>
#include <cstdint>

namespace fuzz_stop {

struct Stopped {};
inline std::jmp_buf g_back;
inline bool g_reading = false;

}  // namespace fuzz_stop

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __real_stop_code_(std::int32_t code);

extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (fuzz_stop::g_reading) {
    fuzz_stop::g_reading = false;
    std::longjmp(fuzz_stop::g_back, 1);
  }
  __real_exit(status);
}

extern "C" [[noreturn]] void __wrap_stop_code_(std::int32_t code) {
  if (fuzz_stop::g_reading) throw fuzz_stop::Stopped{};
  __real_stop_code_(code);
}

// Runs f; true when it returned, false when it stopped the run.
#define FUZZ_READ(f)                                    \
  ([&]() -> bool {                                      \
    if (setjmp(fuzz_stop::g_back) != 0) return false;   \
    fuzz_stop::g_reading = true;                        \
    try {                                               \
      f;                                                \
    } catch (const fuzz_stop::Stopped&) {               \
      fuzz_stop::g_reading = false;                     \
      return false;                                     \
    }                                                   \
    fuzz_stop::g_reading = false;                       \
    return true;                                        \
  }())
