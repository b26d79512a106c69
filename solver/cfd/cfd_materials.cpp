/*
 * Serves two lookups for the gas and explosive commands: a material code becomes a row of a
 * constant table by plain arithmetic, and an instance number becomes a struct filled from the
 * keyword store. Nothing is cached, so each call reads the store again; instances run from 1 to
 * the record count.
 */
#include "solver/cfd/cfd_materials.h"

#include "solver/prep/preprocess.h"

namespace gasgrid {

namespace {

// Codes -2 .. -17 in order.
constexpr BuiltinExplosive kExplosives[16] = {
    {"TNT", 1630, 3.712e11f, 3.23e9f, 4.15f, 0.95f, 0.30f, 7.0e9f, 6930},
    {"C4", 1601, 6.098e11f, 1.295e10f, 4.5f, 1.4f, 0.25f, 9.0e9f, 8193},
    {"PETN", 1770, 6.17e11f, 1.693e10f, 4.4f, 1.2f, 0.25f, 1.01e10f, 8300},
    {"ANFO", 782, 7.52e10f, -8.2e8f, 4.1f, 1.25f, 0.44f, 2.9e9f, 5000},
    {"M46", 1500, 7.599e11f, 1.256e10f, 5.1f, 1.5f, 0.29f, 7.05e9f, 7680},
    {"HMX", 1891, 7.783e11f, 7.07e9f, 4.2f, 1.0f, 0.30f, 1.05e10f, 9110},
    {"COMPA", 1650, 6.113e11f, 1.065e10f, 4.4f, 1.2f, 0.32f, 8.9e9f, 8300},
    {"COMPB", 1717, 5.242e11f, 7.68e9f, 4.2f, 1.1f, 0.34f, 8.5e9f, 7980},
    {"OCTOL", 1821, 7.486e11f, 1.338e10f, 4.5f, 1.2f, 0.38f, 9.6e9f, 8480},
    {"LX-10-1", 1865, 8.807e11f, 1.836e10f, 4.62f, 1.32f, 0.38f, 1.04e10f, 8820},
    {"PBXN-9010", 1787, 5.814e11f, 6.8e9f, 4.1f, 1.0f, 0.35f, 9.0e9f, 8390},
    {"TETRYL", 1730, 5.868e11f, 1.067e10f, 4.4f, 1.2f, 0.28f, 8.2e9f, 7910},
    {"PBXN-110", 1672, 9.504e11f, 1.098e10f, 5.0f, 1.4f, 0.40f, 8.7e9f, 8330},
    {"MCX-6100", 1710, 7.598e11f, 7.0e9f, 4.88f, 1.1f, 0.35f, 7.6e9f, 7486},
    {"NSP-711", 1500, 7.599e11f, 1.256e10f, 5.1f, 1.5f, 0.29f, 7.05e9f, 7680},
    {"LX-14-0", 1835, 8.261e11f, 1.724e10f, 4.55f, 1.32f, 0.38f, 1.02e10f, 8800},
};

}  // namespace

// Code -2 gives row 0 (TNT) and -17 gives row 15 (LX-14-0), so the row order is part of a code's
// meaning and the range test must match the table size. The pointer refers to static storage.
const BuiltinExplosive* builtin_explosive(std::int32_t code) {
  return code <= -2 && code >= -17 ? &kExplosives[-code - 2] : nullptr;
}

std::int32_t definition_count() { return preprocess::records(kDefinitionKeyword); }

Definition definition(std::int32_t r) {
  using preprocess::record_int;
  using preprocess::record_real;
  Definition d;
  d.record = r;
  d.id = record_int(kDefinitionKeyword, 1, r);
  d.kind = record_int(kDefinitionKeyword, 2, r);
  d.code = record_int(kDefinitionKeyword, 4, r);
  d.geometry = record_int(kDefinitionKeyword, 5, r);
  d.e2c = record_int(kDefinitionKeyword, 6, r);
  // Store fields count from 1, the array from 0: real[0] holds field 1.
  for (int k = 0; k < 24; ++k) d.real[k] = record_real(kDefinitionKeyword, k + 1, r);
  d.title = preprocess::record_text(kDefinitionKeyword, 1, 160, r);
  // An all-blank title counts as none; otherwise line() would shift by one.
  d.titled = d.title.find_first_not_of(' ') != std::string::npos;
  return d;
}

}  // namespace gasgrid
