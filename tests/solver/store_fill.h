#pragma once
// Sets a store segment to exactly the given values (1-based positions).
#include <cstdint>
#include <vector>

#include "solver/store/database.h"

template <char H, class T>
void fill(db_slot<H> s, const std::vector<T>& v) {
    db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
    auto seg = db_segment(s);
    for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
}
