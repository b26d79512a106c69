// Ties of particles made by *MERGE: a particle sub-domain (entity type SPH or
// DP) as the slave side, tied either to the exterior faces of the structure
// (a damped penalty spring per particle, between the particle and a point of
// its closest face) or, with a particle sub-domain as the master side too,
// to the master particles near each slave particle (linear springs).
#pragma once
#include <cstdint>

// Checks of a *MERGE definition k (record of the keyword store, from 1,
// data line `line`) that names a particle entity on either side: a particle
// master needs a particle slave (843), a value in a field the particle ties
// do not read has no effect and is named with warning 14100 when `warn` is
// set (the merge set-up checks the definitions before the particle tie
// set-up, which names the values), the face master
// must exist. Returns false when neither side is a particle entity.
bool check_particle_tie_definition(int32_t k, int32_t line, bool warn = true);

// Set-up of both kinds of ties, once the particle domain is set up; stops
// with 271 when a slave sub-domain has no particles. Echoes the tie counts
// under "[ MERGE PARTICLE TIES ]".
void init_merge_sph();

// Mode 1 (connector forces of the step): the face ties put their forces on
// the face nodes and keep the reactions for the particles; the particle
// ties put theirs on the particles. Mode 2 (particle step): the kept
// reactions are added to the particle forces.
void merge_sph(int32_t mode);
