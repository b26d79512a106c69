#pragma once
// Programmed burn: detonation times of the integration points of explosive
// (JWL, type 71) elements from *DETONATION commands. A static command's
// times are computed once before the material start-up; a deferred one
// (start time given as a function) waits until its function turns
// positive and is then computed from the trigger time and place.
#include <cstdint>

// Before the material start-up, when the deck holds *DETONATION records.
void init_programmed_burn();

// Once per pass after the element activation and clean-up: the trigger of
// deferred commands.
void programmed_burn();
