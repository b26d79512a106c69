#pragma once
// *REGULARIZE: element groups for which the run keeps, every step of the
// split decision, a summary of the plastic strain and damage levels of each
// element's integration points (lowest and highest plastic strain, highest
// damage, and the centre levels of quadratic and cubic hexahedra). The six
// values of a command are stored as given.
#include <cstdint>

// Set-up: the record number of every covered element, the values of each
// command (iglobal(771) := 1 when a command exists).
void init_regularize();
// The summaries of every covered element, refreshed; nothing without a
// command.
void regularize_compute_eps_min_max();
// The command covering element k of family f (0 for none).
int32_t regularize_id(int32_t k, int32_t f);
// Writes the summary row of element k of family f: all five entries for
// quadratic and cubic hexahedra, the plastic strain range for the others.
void regularize_set_eps_min_max(int32_t k, int32_t f, double lowest, double highest, double damage, double centre,
                                double centre_damage);
