// The particle step on the CPU: the kernels of one step over the particle
// arrays of the store (collision grid, gas collisions, soil contacts, the
// motion with the domain walls, the face location of the structure
// contacts), named so that the tests can call them on small fixtures.
// Internal to solver/particles.
#pragma once

#include <cstdint>

namespace pdomain {

// Adaptive grid of the particle bucket sort: origin, far corner, cell sizes
// and counts (cells numbered ix + (iy - 1) nx + (iz - 1) nx ny, from 1).
struct SortGrid {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, d[3] = {1, 1, 1};
  int32_t n[3] = {1, 1, 1};
  int64_t cells() const { return int64_t{n[0]} * n[1] * n[2]; }
};

// Sorts particles first .. last (from 1) whose skip flag is not 1 into a grid
// of at most one cell per particle laid over them; ptr gets cells + 1 start
// positions (from 1) into list, each cell's particles in decreasing index
// order. coord holds 4 values per particle; r1 widens the grid. Nothing is
// written when last < first. Returns false then.
bool particle_bucket_sort(int32_t first, int32_t last, const float* coord, const int32_t* skip, float r1,
                          int32_t* ptr, int32_t* list, SortGrid& g);

// One hard-sphere collision of particles a and b at time of impact t_hit
// within the step, relative to the reference velocity u: momentum and the
// pair's kinetic plus internal energy are kept, each internal energy becomes
// xi times the kinetic energy relative to u. x, v: 4 values each (x, y, z
// used). Returns true when the collision took place.
bool particle_collide(float* xa, float* xb, float* va, float* vb, double ma, double mb, float& ea, float& eb,
                      double xia, double xib, const double* u, double t_hit);

// Soil contact of particles i and j (spring, damper, tangential spring with a
// Coulomb limit); hist holds the tangential spring (3) and three carried
// values; adds to force, fforce, dforce (4 values per particle, from 0) and
// to wes. dt is the step of the tangential update.
void particle_soil_force(int32_t i, int32_t j, double ri, double rj, const double* n, const double* w, double s,
                         double kn, double mu, double cd, double c4, float* force, float* fforce, float* dforce,
                         double* hist, double& wes, double dt);

// Kinetic temperature (K) of the particles within 5 radii of particle p on
// the collision grid (p from 1); velocities divided by the velocity unit.
double particle_kinetic_temperature(int32_t p, const SortGrid& g, const int32_t* ptr, const int32_t* list,
                                    const float* coord, const float* velo, const float* mass, const float* rad,
                                    double unit_velocity);

// Wall rule of one direction: reflects with restitution e past a wall whose
// face flag is 1, else marks the particle leaked; returns the energy taken
// by the restitution.
double particle_check_boundary(int32_t face, double wall, double& pos, double& vel, int32_t& leak, double e,
                               double m);

}  // namespace pdomain
