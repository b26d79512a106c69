/*
 * Stands in for the GPU entry points in a host build: the queries leave their output arguments
 * untouched and gpu_engine_exists answers false. The user material library is still loaded here,
 * by mat_user_create_, and its handle read through user_material_library.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/gpu_entry.h"

namespace {
void* g_user_material = nullptr;
}  // namespace

extern "C" void gpu_destroy_() {}

extern "C" void gpu_get_allocated_gpu_memory_(int32_t&) {}

extern "C" void gpu_get_memory_element_double_(int32_t&, int32_t&, int32_t&, double*) {}

extern "C" void gpu_get_memory_double_(int32_t&, int32_t&, double*) {}

bool gpu_engine_exists() { return false; }

extern "C" void gpu_list_available_gpus_() {
  // A host build sees no CUDA device: nothing to list.
  std::fflush(stdout);
  std::exit(0);
}

extern "C" void mat_user_create_(const char* path, int32_t) {
  // The first library loaded stays; later calls return here whatever path they pass.
  if (g_user_material) return;
  g_user_material = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!g_user_material) {
    const char* why = dlerror();
    std::printf(" Error loading %s\n", path);
    std::fflush(stdout);
    std::fprintf(stderr, " Error: %s\n", why ? why : "unknown error");
    std::exit(1);
  }
}

void* user_material_library() { return g_user_material; }
