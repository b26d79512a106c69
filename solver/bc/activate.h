// *ACTIVATE_ELEMENTS: solid elements and rebar trusses absent for part of a
// run, switched on at a time or when a function turns positive and switched
// off again at a later time or function.
#pragma once

#include <cstdint>

inline constexpr int32_t activate_keyword = 46;

// Set-up, two passes: pass 1 counts the activation records into iglobal word
// 471; pass 2 (after the caller has made ip_activate_idata with 8 and
// ip_activate_rdata with 3 words per record) fills them and echoes each
// command.
void init_activate(int32_t pass);

// Switches the recorded elements on or off for the present time: once before
// the first pass and once per pass after the time advance.
void activate_element();

// Soft elements (records with a non-zero stress factor xi) that are off keep
// xi times their material stress between material updates: mode 1 scales
// the stored stress by xi (end of the update), any other mode by 1/xi (its
// start, so that the material goes on from its own stress).
void activate_element_scale(int32_t mode);

// Soft elements that are off count as failed inside the brackets of the
// step that should ignore them: mode 1 raises their failure flags, mode 2
// clears them.
void activate_element_set_fail_flag(int32_t mode);

// Whether the model has element activation records (soft elements).
bool element_activation_records();
