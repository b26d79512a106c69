/*
 * Checks how a text and the variable KORVANE_PYTHON_MODE become a mode number, returned through
 * reference arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "python/python_mode.h"

namespace {

TEST(PythonMode, NamesAndEnvironment) {
  // Only length characters count: "unrestrictedX" with 12 is read as "unrestricted". Unknown text
  // gives mode 1 with valid 0.
  struct Case {
    const char* text;
    int32_t length;
    int32_t mode, valid;
  } cases[] = {{"disabled", 8, 0, 1},      {" Sandboxed\t", 11, 1, 1}, {"UNRESTRICTED", 12, 2, 1},
               {"unrestrictedX", 12, 2, 1}, {"sand\0boxed", 10, 1, 0},  {"", 0, 1, 0},
               {"none", 4, 1, 0}};
  for (const auto& c : cases) {
    // No case expects -7, so an output left unset fails.
    int32_t mode = -7, valid = -7;
    python_mode_parse_(c.text, c.length, mode, valid);
    EXPECT_EQ(mode, c.mode) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
  }
  struct Env {
    const char* value;
    int32_t mode;
  } envs[] = {{nullptr, 1}, {"", 1}, {" 0 ", 0}, {"2", 2}, {"disabled", 0}, {"7", 1}};
  for (const auto& e : envs) {
    if (e.value)
      setenv("KORVANE_PYTHON_MODE", e.value, 1);
    else
      unsetenv("KORVANE_PYTHON_MODE");
    int32_t mode = -7;
    python_mode_default_(mode);
    EXPECT_EQ(mode, e.mode) << (e.value ? e.value : "(unset)");
  }
  // Later tests in this process must not inherit the last value.
  unsetenv("KORVANE_PYTHON_MODE");
}

}  // namespace
