#pragma once
// Global words and keyword ids of the mesh, node and part set-up.
#include <cstdint>
#include <string>
#include <string_view>
#include <algorithm>
#include <unordered_map>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"

namespace init_mesh {


// Keyword ids.
inline constexpr int kw_node = 1;
inline constexpr int kw_change_p_order = 8;
inline constexpr int kw_part = 10;
inline constexpr int kw_initial_velocity = 24;
inline constexpr int kw_element_shell = 26;
inline constexpr int kw_erosion_criterion = 196;
// Element command of each solid family 1..9.
inline constexpr int card_id[10] = {0, 2, 3, 4, 5, 6, 7, 34, 53, 50};
// Node slots of a stored card of families 1..9 (a linear prism card has eight).
inline constexpr int card_slots[10] = {0, 4, 8, 10, 27, 20, 64, 8, 18, 40};
// Polynomial order of families 1..9.
inline constexpr int family_order[10] = {0, 1, 1, 2, 2, 3, 3, 1, 2, 3};

// Stored records of a keyword: integer width, real width, count.
struct Records {
  int keyword = 0;
  int64_t iw = 0, rw = 0, cw = 0;
  int32_t count = 0;
  explicit Records(int k)
      : keyword(k), iw(ip_pointer(k, 2)), rw(ip_pointer(k, 3)), cw(ip_pointer(k, 5)),
        count(ip_pointer_count(k)) {}
  // Integer j (from 1) of record r (from 1); 0 outside the stored values.
  int32_t i(int32_t r, int64_t j) const {
    const auto v = db_segment(ip_ikey.at(keyword));
    const int64_t p = (r - 1) * iw + j;
    return j >= 1 && j <= iw && p >= 1 && p <= v.count ? v(p) : 0;
  }
  int32_t* iptr(int32_t r) const {
    const auto v = db_segment(ip_ikey.at(keyword));
    return r * iw <= v.count ? v.data() + (r - 1) * iw : nullptr;
  }
  double r(int32_t rec, int64_t j) const {
    const auto v = db_segment(ip_rkey.at(keyword));
    const int64_t p = (rec - 1) * rw + j;
    return j >= 1 && j <= rw && p >= 1 && p <= v.count ? v(p) : 0.0;
  }
  void set_r(int32_t rec, int64_t j, double x) const {
    const auto v = db_segment(ip_rkey.at(keyword));
    const int64_t p = (rec - 1) * rw + j;
    if (j >= 1 && j <= rw && p >= 1 && p <= v.count) v(p) = x;
  }
  double fcn(int32_t rec, int64_t j) const {
    const auto v = db_segment(ip_rfcn.at(keyword));
    const int64_t p = (rec - 1) * rw + j;
    return j >= 1 && j <= rw && p >= 1 && p <= v.count ? v(p) : 0.0;
  }
  // Text of record r (cw characters).
  std::string_view text(int32_t rec) const {
    const auto v = db_segment(ip_ckey.at(keyword));
    const int64_t p = (rec - 1) * cw;
    if (cw <= 0 || p + cw > v.count) return {};
    return std::string_view(v.data() + p, static_cast<size_t>(cw));
  }
  // Title (first width characters) of record rec; the records of the text
  // heap hold the title and then the keyword's other text fields.
  std::string_view text(int32_t rec, int64_t width) const {
    const auto v = db_segment(ip_ckey.at(keyword));
    const int64_t filled = std::min(v.filled, v.count);
    const int64_t stride = count > 0 && filled % count == 0 && filled / count >= width ? filled / count : width + cw;
    const int64_t p = (rec - 1) * stride;
    if (rec < 1 || p + width > filled) return {};
    return std::string_view(v.data() + p, static_cast<size_t>(width));
  }
};

// Run-report label in its 30-column field.
inline std::string lab(std::string_view s) { return korvane::report_label(s); }

// Stored title of a record (blank when the command has none), width characters.
inline std::string record_title(std::string_view text, size_t width) {
  std::string t(text.substr(0, std::min(text.size(), width)));
  t.resize(width, ' ');
  return t;
}

// Segment of a slot grown or shrunk to n elements (new room reads zero).
template <char H>
inline db_view<typename db_heap_type<H>::type> size_segment(db_slot<H> s, int64_t n) {
  const int64_t now = db_segment(s).size();
  if (n != now) db_resize(s, 0, n - now);
  return db_segment(s);
}

// Part index of a user id (0 when there is none), as part_u2i(id, 0) gives
// it (the first part with that id), from a table built once.
struct PartIndex {
  std::unordered_map<int32_t, int32_t> first;
  PartIndex() {
    const auto ids = db_segment(ip_part_i2u);
    const int64_t n = std::min<int64_t>(iglobal(w::part_count), ids.count);
    first.reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
    for (int64_t k = 1; k <= n; ++k) first.emplace(ids(k), static_cast<int32_t>(k));
  }
  int32_t operator()(int32_t id) const {
    const auto it = first.find(id);
    return it == first.end() ? 0 : it->second;
  }
};

} // namespace init_mesh
