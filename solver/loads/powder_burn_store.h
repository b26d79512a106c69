// Store access and set-up pieces shared by the two powder burn modules (the
// grains in a gas grid and the grains of a particle domain).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "solver/elements/element_reference.h"
#include "solver/materials/mat_main.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"

namespace powder_burn_store {

constexpr int32_t kGrainInts = 100, kGrainReals = 100;

inline int32_t& idata(int w) { return db_segment(ip_pburn_idata)(w); }
inline double& rdata(int w) { return db_segment(ip_pburn_rdata)(w); }
inline int32_t& ig(int32_t g, int w) { return db_segment(ip_pburn_igrain)(int64_t{kGrainInts} * (g - 1) + w); }
inline double& rg(int32_t g, int w) { return db_segment(ip_pburn_rgrain)(int64_t{kGrainReals} * (g - 1) + w); }

inline void grow(const char* name, const char* heap, int64_t n) {
  db_expand_long(name, 0, std::max<int64_t>(n, 1), heap);
}

inline bool series_due() {
  return iglobal(w::run_report) == 1 &&
         (rglobal(w::since_series) >= rglobal(w::series_interval) || rglobal(w::time) >= rglobal(w::end_time));
}

[[noreturn]] inline void stop(int32_t keyword, int32_t instance, int32_t line, int32_t field, int32_t message) {
  korvane::error0(keyword, instance, line, field, message, 1);
  korvane::stop_code(1);
}

struct Elem {
  int32_t e, f;
};

// Marks every corner node of the powder elements (material type 39) of the
// given families with the element's material and part; `corners` gives a
// family's corner count.
template <typename Corners>
void mark_powder_nodes(std::initializer_list<int32_t> families, Corners corners, std::vector<int32_t>& mark_mat,
                       std::vector<int32_t>& mark_part) {
  for (int32_t f : families)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (element_mat_type(e, f) != 39) continue;
      int32_t c[8];
      element_corner_nodes(e, f, c);
      for (int k = 0; k < corners(f); ++k)
        mark_mat[static_cast<size_t>(c[k])] = element_mat_id(e, f), mark_part[static_cast<size_t>(c[k])] = element_pid(e, f);
    }
}

}  // namespace powder_burn_store
