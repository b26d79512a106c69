#pragma once

#include <cstdint>

// Scripting modes: 0 disabled, 1 sandboxed, 2 unrestricted.
extern "C" {
// Mode from the environment variable KORVANE_PYTHON_MODE (0, 1 or 2, or the
// mode names); 1 when it is unset, empty or unknown.
void python_mode_default_(int32_t& mode);
// Mode from the first `length` characters of text (cut at a NUL, trimmed,
// case-insensitive); valid 0 and mode 1 for an unknown name.
void python_mode_parse_(const char* text, int32_t length, int32_t& mode, int32_t& valid);
}
