// Checked record access for the store accessors: a record that does not lie
// inside its segment's room is refused with the store's fault message.
#pragma once
#include <cstdint>

#include "solver/store/database.h"

// Per-family slot table: entries for codes 0..9 (0 unused).
#define DB_FAMILY_SLOTS(H, suffix)                                                                   \
  {                                                                                                  \
    db_slot<H>{0, 0}, ip_tetl_##suffix, ip_hexl_##suffix, ip_tetq_##suffix, ip_hexq_##suffix,        \
        ip_tetc_##suffix, ip_hexc_##suffix, ip_pril_##suffix, ip_priq_##suffix, ip_pric_##suffix     \
  }

// Elements first .. first + n - 1 (from 1) of a segment; fatal when they leave its room.
template <char H>
inline typename db_heap_type<H>::type* db_span(db_slot<H> seg, int64_t first, int64_t n) {
  const auto v = db_segment(seg);
  if (first < 1 || n < 0 || first - 1 + n > v.count || v.ptr == nullptr)
    db_fatal("Error: exceeding pointer array size");
  return v.ptr + (first - 1);
}
// Element k of a segment, checked.
template <char H>
inline typename db_heap_type<H>::type& db_word(db_slot<H> seg, int64_t k) {
  return *db_span(seg, k, 1);
}
// Point q of an element with P points must lie in 1..P.
inline void db_check_point(int32_t q, int32_t P) {
  if (q < 1 || q > P) db_fatal("Error: exceeding pointer array size");
}
