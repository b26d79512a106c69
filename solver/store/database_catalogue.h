#pragma once
// Segment names of the data store as typed slot constants, expanded from the
// one catalogue table in database_catalogue.def.
#include <algorithm>
#include <cstdint>

// Slot (or run of sub-slots) of a segment in heap H ('l', 'i', 'r', 's', 'c').
// Converts to its first slot number; at(j) selects sub-slot j (j <= 0 selects 1).
template <char H>
struct db_slot {
  int32_t first;
  int32_t limit;
  static constexpr char heap = H;
  constexpr operator int32_t() const { return first; }
  constexpr int32_t subs() const { return limit - first; }
  constexpr db_slot at(int32_t j) const {
    const int32_t s = first + std::max(j, 1) - 1;
    return db_slot{s, s + 1};
  }
};

#define DB_SEGMENT(h, name, first, limit) inline constexpr db_slot<#h[0]> name{first, limit};
#include "solver/store/database_catalogue.def"
#undef DB_SEGMENT

// The catalogue as data: one entry per segment name, in heap and slot order.
struct db_catalogue_entry {
  char heap;
  const char* name;
  int32_t first;
  int32_t limit;
};

inline constexpr db_catalogue_entry db_catalogue[] = {
#define DB_SEGMENT(h, name, first, limit) {#h[0], #name, first, limit},
#include "solver/store/database_catalogue.def"
#undef DB_SEGMENT
};
