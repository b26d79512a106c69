// The particle arrays of the store as one step sees them: plain pointers
// (from 0) fetched from the segment start tables at the start of a step and
// valid until a heap grows. Internal to solver/particles.
#pragma once

#include <cstdint>

namespace pdomain {

struct Arrays {
  int32_t* idata = nullptr;  // 100 words of the domain record
  float* rdata = nullptr;    // 100 values
  int32_t n_air = 0, n_he = 0, n_soil = 0, n_sph = 0, n = 0;
  // Per particle.
  float *coord = nullptr, *velo = nullptr, *old_coord = nullptr, *ini_coord = nullptr;  // 4, 4, 4, 3
  float *mass = nullptr, *rad = nullptr, *crad = nullptr, *eint = nullptr, *xi = nullptr;
  float *force = nullptr, *fforce = nullptr, *dforce = nullptr, *eforce = nullptr;  // 4, 4, 4, 3
  int32_t *leak = nullptr, *active = nullptr, *collide = nullptr, *type = nullptr, *clamp = nullptr;
  int32_t *element = nullptr, *fdet = nullptr, *xdet = nullptr;  // 2, 1, 3
  float *parloc = nullptr, *tdet = nullptr, *vdet = nullptr, *edet = nullptr, *cinit = nullptr;  // 4, 1, 1, 5, 5
  float *tdeath = nullptr, *vthermal = nullptr, *oxygen = nullptr, *reactant = nullptr;
  float* removed_mass = nullptr;  // mass the slot's particles have taken out of the domain
  float* disp = nullptr;  // 3: displacement below the position's resolution
  float *tsearch = nullptr, *eta = nullptr, *fdisp = nullptr, *cont_fdp = nullptr;  // 1, 1, 3, 3
  int32_t *cflg2 = nullptr, *nearface = nullptr;                                    // 1, 20
  // Buckets of the particle step.
  int32_t *ptr_pbuk = nullptr, *pbuk = nullptr;
  float *bukpres = nullptr, *bukvelo = nullptr, *bukmass = nullptr;  // 1, 4, 2 per gas cell
  float *bukcvol = nullptr, *bukrmax = nullptr, *bukvmax = nullptr;
  // Soil contact lists: capacity nc per particle.
  int32_t nc = 0;
  int32_t* clist = nullptr;
  float *cdisp = nullptr, *mdisp = nullptr;  // 3 per slot
  float* cmat_soil = nullptr;                // 4 columns of max(n_soil, 1)
  int32_t* damp = nullptr;                   // damping definition per particle
};

// Fetches the pointers from the store (null for segments that are too short).
Arrays fetch_arrays();

}  // namespace pdomain
