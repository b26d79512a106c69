#pragma once
// Damage maps: *OUTPUT_DAMAGE_MAP samples the damage of a part on a regular
// box grid at the end of a run and writes it as a keyword deck holding a
// *MAP card (damage_map<id>.k in the working directory); *INITIAL_DAMAGE_MAP
// applies such a map to the elements of parts at an activation time, erodes
// elements in empty space of the map and can give the nodes an impulse.
#include <cstdint>

// Set-up and echo of *OUTPUT_DAMAGE_MAP ("[ OUTPUT DAMAGE MAPS ]").
void init_output_damage_map();
// Writes the map decks; nothing without commands.
void output_damage_map();
// Set-up and echo of *INITIAL_DAMAGE_MAP ("[ DAMAGE MAPPING ]").
void init_damage_map();
// Applies every mapping whose activation time has come (call kind 1 at
// set-up, 0 every step); each is applied once.
void runtime_damage_map(int32_t call_kind);
// Number of *INITIAL_DAMAGE_MAP commands set up.
int32_t damage_mapping_count();
