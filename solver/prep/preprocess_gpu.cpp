// GPU choices of the pre-processing and the face value names.
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/include/gpu/gpu_element_entry.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/materials/mat_main.h"

using preprocess::record_int;
using preprocess::records;
namespace kw = preprocess::kw;

// Turns the GPU records and the device argument into integer globals that the rest of the set-up
// reads. The first function sets the switches in words 30 to 37, the value lists of the groups and
// the device; the second fills a table of memory caps per device. The stress check comes later,
// once elements, parts and materials have their tables, and can only withdraw the material switch,
// not grant it. The last function is separate: it writes the fixed names of the 15 face values.
void set_gpu_flags(int32_t fresh_run, int32_t device) {
  for (int w = 46; w <= 115; ++w) iglobal(w) = -1;
  // Any other value keeps the switches and the device as the globals already hold them.
  if (fresh_run == 1) {
    for (int w = 30; w <= 37; ++w) iglobal(w) = 0;
    for (int w = 39; w <= 45; ++w) iglobal(w) = 0;
    iglobal(w::gpu_device) = -1;
  }
  // True for a real run, false for a model check, which takes no switch from the records or the
  // device argument.
  const bool check = iglobal(w::model_check) == 0;
  bool advanced = false;
  // The device count of group g stands first on line g of the record; a
  // model check refuses it as a run does.
  if (records(kw::gpu_advanced) > 0)
    for (int g = 1; g <= 7; ++g) {
      // A line has eight integers, the count and up to seven values, so the count of group 3 is
      // integer 17.
      const int32_t count = record_int(kw::gpu_advanced, 8 * (g - 1) + 1);
      if (count < 0 || count > 7) korvane::error1(kw::gpu_advanced, 1, g, 1, 16510, 1, count, 0, 0);
    }
  if (records(kw::gpu_advanced) > 0 && check) {
    advanced = true;
    gpu_check_cuda_compatibility_();
    for (int w = 30; w <= 37; ++w) iglobal(w) = 0;
    // Group g switches word kWord[g]; group 5 is not read.
    constexpr int kWord[8] = {0, 30, 31, 32, 33, 0, 35, 34};
    for (int g = 1; g <= 7; ++g) {
      if (kWord[g] == 0) continue;
      const int32_t count = record_int(kw::gpu_advanced, 8 * (g - 1) + 1);
      if (count < 1) continue;
      // Group 2 keeps its count as the switch value; the other groups store 1.
      iglobal(kWord[g]) = g == 2 ? count : 1;
      // Each group owns ten words from 36 + 10 g. Group 2 with three values copies integers 10 to
      // 12 into words 56 to 58; the rest of its block stays -1.
      for (int k = 1; k <= count; ++k) iglobal(36 + 10 * g + k - 1) = record_int(kw::gpu_advanced, 8 * (g - 1) + 1 + k);
    }
    iglobal(w::gpu_group4_tail) = 0;
  } else if (records(kw::gpu) > 0 && check) {
    // Of several records only the last one counts.
    const int32_t last = records(kw::gpu);
    for (int w = 30; w <= 37; ++w)
      if (iglobal(w) > 0) {
        gpu_check_cuda_compatibility_();
        break;
      }
    for (int k = 0; k < 8; ++k) iglobal(30 + k) = record_int(kw::gpu, k + 1, last);
  }
  // A device argument of 0 or more turns on all eight switches, over a plain record but not over
  // an advanced one.
  if (!advanced && device >= 0 && check) {
    gpu_check_cuda_compatibility_();
    for (int w = 30; w <= 37; ++w) iglobal(w) = 1;
  }
  // The features from here on must come after the blocks above, which would otherwise turn the
  // time integration on again.
  if (records(kw::bc_periodic) > 0) iglobal(w::gpu_time_integration) = 0;
  if (records(kw::trim) > 0 || records(kw::trim_slab) > 0) iglobal(w::gpu_time_integration) = 0;
  // The springback stage damps through the accelerations of the CPU update.
  if (records(kw::springback) > 0) iglobal(w::gpu_time_integration) = 0;
  if (records(kw::radial_deformation) > 0) iglobal(w::gpu_time_integration) = 0;
  if (records(kw::merge_failure) > 0) iglobal(w::gpu_time_integration) = 0;
  if (iglobal(w::model_version) > 2023) iglobal(w::gpu_group6) = 1;
  if (iglobal(w::vaa_count) > 0)
    for (int w = 30; w <= 34; ++w) iglobal(w) = 0;
  if (records(kw::gpu_device) > 0) iglobal(w::gpu_device) = record_int(kw::gpu_device, 1);
  // Written after the record's value, so the argument wins.
  if (device >= 0) iglobal(w::gpu_device) = device;
  if (records(kw::gpu_priority) > 0) iglobal(w::gpu_priority) = record_int(kw::gpu_priority, 1);
}

void set_gpu_memory_cap() {
  // Slot p is a pair of words, device then cap, up to words 3267 and 3268. Device -1 marks a free
  // slot, and a model check leaves all slots free.
  for (int p = 0; p < 100; ++p) {
    iglobal(3069 + 2 * p) = -1;
    iglobal(3070 + 2 * p) = 0;
  }
  const int32_t n = records(kw::gpu_memory);
  if (n == 0 || iglobal(w::model_check) != 0) return;
  gpu_check_cuda_compatibility_();
  for (int r = 1; r <= n; ++r) {
    int32_t dev = record_int(kw::gpu_memory, 1, r);
    const int32_t cap = record_int(kw::gpu_memory, 2, r);
    if (cap <= 0) continue;
    // A negative device becomes 0, so no stored device can look like the free mark -1.
    if (dev < 0) dev = 0;
    int slot = -1;
    // A device listed before keeps its slot: records (0, 500), (1, 300), (0, 800) end with 800 in
    // slot 0 and 300 in slot 1.
    for (int p = 0; p < 100 && slot < 0; ++p)
      if (iglobal(3069 + 2 * p) == dev && iglobal(3070 + 2 * p) > 0) slot = p;
    for (int p = 0; p < 100 && slot < 0; ++p)
      if (iglobal(3069 + 2 * p) == -1) slot = p;
    if (slot < 0) break;
    iglobal(3069 + 2 * slot) = dev;
    iglobal(3070 + 2 * slot) = cap;
  }
}

void stress_on_gpu() {
  if (iglobal(w::gpu_elements) == 0) {
    iglobal(w::gpu_materials) = 0;
    return;
  }
  iglobal(w::gpu_history_copy) = 0;
  iglobal(w::gpu_material_group2) = 0;
  for (int f = 1; f <= 9; ++f) {
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t m = element_mat_type(e, f);
      // The stress update goes to the engine only when it has a model for
      // every solid material of the run; with an equation of state the model
      // must take its pressure from it on both paths.
      const int32_t part = element_pid(e, f);
      const int32_t material = part >= 1 ? db_word(ip_part_matid, part) : 0;
      // Each material has 200 reals counted from 1, so material 3 starts at 401. An element
      // without a material passes a null row.
      const double* row = material >= 1 ? &db_word(ip_mat_parm, 200 * int64_t{material - 1} + 1) : nullptr;
      const bool eos = part >= 1 && db_word(ip_part_eosid, part) > 0;
      // One element without a fitting model withdraws the switch for the whole run. The loop still
      // goes on, because the flags below need every element.
      if (!gpu_stress_update_built(m, row) || (eos && !(gpu_stress_update_with_eos_built(m) && has_eos_step(m))))
        iglobal(w::gpu_materials) = 0;
      if ((m >= 10 && m <= 17) || m == 28 || m == 40 || m == 45) iglobal(w::gpu_history_copy) = 1;
      if (m == 30 || m == 35 || m == 44 || m == 45 || m == 67) iglobal(w::gpu_material_group2) = 1;
      if (m == 40) iglobal(w::sensor_or_mat40) = 1;
    }
  }
  // Both flags matter only when the material update is not on the GPU, so they are cleared if the
  // switch survived the loop.
  if (iglobal(w::gpu_materials) == 1) {
    iglobal(w::gpu_history_copy) = 0;
    iglobal(w::gpu_material_group2) = 0;
  }
}

// The caller provides at least 600 characters, 15 slots of 40.
void init_set_face_attribute_names(char* block600) {
  static constexpr const char* kNames[15] = {
      "Gas pressure (CFD)", "Gas density (CFD)", "Gas temperature (CFD)", "Gas flow velocity (CFD)",
      "Impulse intensity",  "Peak surface pressure", "Contact pressure", "Contact wear",
      "Normalized friction", "Applied pressure", "Total pressure", "Burn distance",
      "Peak impulse intensity", "", ""};
  std::memset(block600, ' ', 600);
  for (int s = 0; s < 15; ++s) {
    const size_t n = std::strlen(kNames[s]);
    // The two unnamed slots stay blank and get no terminator.
    if (n == 0) continue;
    std::memcpy(block600 + 40 * s, kNames[s], n);
    // The terminator ends the name inside its blanks: slot 6 starts at 240, its name has 16
    // characters, and the zero goes to 256.
    block600[40 * s + n] = '\0';
  }
}
