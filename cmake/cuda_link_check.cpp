// Link check of the CUDA back end (`make cuda`): the GPU library built by
// nvcc is linked whole into this program, so every kernel and host class of
// the engine must compile, device-link and resolve against the CUDA runtime.
// The solver core is not rebuilt for it: the few of its functions that the
// engine calls (the user-material driver's point queries and damage) stand in
// below with their declared signatures, and the global blocks come from
// solver/store/globals.cpp itself. A new call from the engine into the
// solver core fails this link until it is given a stand-in here.
// The program is never run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu_element_entry.h"
#include "gpu/gpu_entry.h"
#include "solver/materials/damage.h"
#include "solver/materials/mat_history_info.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"

namespace {
[[noreturn]] void stand_in(const char* name) {
  std::fprintf(stderr, "cuda link check: %s is a stand-in; this program does not run the solver\n", name);
  std::abort();
}
}  // namespace

void damage(int32_t, int32_t, const double*, const double*, double&, double&, const double*, double&, double&,
            const double*, double, double, double&, double, double, const double*, int32_t, double) {
  stand_in("damage");
}
void ip_coord(int32_t, int32_t, int32_t, double*) { stand_in("ip_coord"); }
double ip_volume(int32_t, int32_t, int32_t) { stand_in("ip_volume"); }
double ip_initial_volume(int32_t, int32_t, int32_t) { stand_in("ip_initial_volume"); }
void ip_external_face(int32_t, int32_t, int32_t, int32_t*, double*) { stand_in("ip_external_face"); }
double element_volume(int32_t, int32_t) { stand_in("element_volume"); }
double element_inivol(int32_t, int32_t) { stand_in("element_inivol"); }
void mat_user_set_damage(int32_t, int32_t, int32_t, int32_t) { stand_in("mat_user_set_damage"); }

int main(int argc, char**) {
  // The entry points the solver core starts the engine through; taken by
  // address so the program depends on them as the solver does.
  void (*const entries[])() = {
      reinterpret_cast<void (*)()>(&gpu_create_),
      reinterpret_cast<void (*)()>(&gpu_destroy_),
      reinterpret_cast<void (*)()>(&gpu_element_processing_create_),
      reinterpret_cast<void (*)()>(&gpu_time_integration_create_),
      reinterpret_cast<void (*)()>(&gpu_allocate_set_memory_),
      reinterpret_cast<void (*)()>(&gpu_check_cuda_compatibility_),
      reinterpret_cast<void (*)()>(&gpu_list_available_gpus_),
      reinterpret_cast<void (*)()>(&gpu_element_type_built),
      reinterpret_cast<void (*)()>(&gpu_stress_update_built),
      reinterpret_cast<void (*)()>(&gpu_stress_update_with_eos_built),
  };
  int linked = 0;
  for (auto* e : entries) linked += e != nullptr;
  return argc > 0 && linked == static_cast<int>(sizeof entries / sizeof entries[0]) ? 0 : 1;
}
