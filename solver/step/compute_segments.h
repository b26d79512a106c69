// Segment starts for the time-step routines: element 1 of a segment whose
// room covers what a pass reads, fetched once per pass.
#pragma once
#include <cstdint>

#include "solver/store/database.h"
#include "solver/store/database_access.h"

namespace seg {

// Element 1 of a segment with room for n elements; nullptr for n = 0; a
// segment short of n is a store fault.
template <char H>
inline typename db_heap_type<H>::type* need(db_slot<H> s, int64_t n) {
  if (n <= 0) return nullptr;
  return db_span(s, 1, n);
}
// Element 1 of a segment when it has room for n elements, else nullptr
// (arrays of features that may be absent).
template <char H>
inline typename db_heap_type<H>::type* optional(db_slot<H> s, int64_t n) {
  const auto v = db_segment(s);
  return (n > 0 && v.ptr != nullptr && v.count >= n) ? v.ptr : nullptr;
}

inline constexpr db_slot<'i'> fam_fail[10] = DB_FAMILY_SLOTS('i', fail);
inline constexpr db_slot<'i'> fam_pid[10] = DB_FAMILY_SLOTS('i', pid);
inline constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
inline constexpr db_slot<'r'> fam_volume[10] = DB_FAMILY_SLOTS('r', volume);
inline constexpr db_slot<'r'> fam_mass[10] = DB_FAMILY_SLOTS('r', mass);
inline constexpr db_slot<'r'> fam_mscale[10] = DB_FAMILY_SLOTS('r', mscale);
inline constexpr db_slot<'r'> fam_stiffness[10] = DB_FAMILY_SLOTS('r', stiffness);
inline constexpr db_slot<'r'> fam_esize[10] = DB_FAMILY_SLOTS('r', esize);
inline constexpr db_slot<'r'> fam_stress[10] = DB_FAMILY_SLOTS('r', stress);
inline constexpr db_slot<'r'> fam_strain[10] = DB_FAMILY_SLOTS('r', strain);
inline constexpr db_slot<'r'> fam_deps[10] = DB_FAMILY_SLOTS('r', deps);
inline constexpr db_slot<'s'> fam_dt[10] = DB_FAMILY_SLOTS('s', dt);
inline constexpr db_slot<'s'> fam_eint[10] = DB_FAMILY_SLOTS('s', eint);
inline constexpr db_slot<'i'> fam_face[10] = DB_FAMILY_SLOTS('i', face);

// Material tables: part -> material, material -> type, parameters.
struct Materials {
  const int32_t* part_matid = nullptr;
  const int32_t* mat_type = nullptr;
  const double* mat_parm = nullptr;
};
inline Materials materials() {
  Materials m;
  m.part_matid = optional(ip_part_matid, iglobal(w::part_count));
  m.mat_type = optional(ip_mat_type, iglobal(w::material_count));
  m.mat_parm = optional(ip_mat_parm, 200 * int64_t{iglobal(w::material_count)});
  return m;
}
// Material type of an element's part; 0 when the tables do not say.
inline int32_t part_type(const Materials& m, int32_t part) {
  if (part < 1 || part > iglobal(w::part_count) || m.part_matid == nullptr) return 0;
  const int32_t mat = m.part_matid[part - 1];
  if (mat < 1 || mat > iglobal(w::material_count) || m.mat_type == nullptr) return 0;
  return m.mat_type[mat - 1];
}

}  // namespace seg
