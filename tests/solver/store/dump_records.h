#pragma once
// A store dump as its records, to write the dump another build would have
// written: each record's payload, framed again on writing. Records: the
// version, the store's sizes, the slot table (a record per slot and heap,
// heaps in the order i, r, s, c, l), the keyword index, the global blocks
// and the small tables, then the five heaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "solver/store/database.h"

struct DumpRecords {
  std::vector<std::string> records;

  explicit DumpRecords(const std::string& file) {
    for (std::size_t at = 0; at + 4 <= file.size();) {
      std::int32_t n = 0;
      std::memcpy(&n, file.data() + at, 4);
      EXPECT_GE(n, 0) << "a record split in subrecords at " << at;
      records.push_back(file.substr(at + 4, static_cast<std::size_t>(n)));
      at += 8 + static_cast<std::size_t>(n);
    }
  }
  std::string file() const {
    std::string f;
    for (const std::string& r : records) {
      const auto n = static_cast<std::int32_t>(r.size());
      f.append(reinterpret_cast<const char*>(&n), 4).append(r).append(reinterpret_cast<const char*>(&n), 4);
    }
    return f;
  }
  template <class T> T get(std::size_t record, std::size_t k) const {
    T v{};
    std::memcpy(&v, records.at(record).data() + sizeof(T) * k, sizeof(T));
    return v;
  }
  template <class T> void set(std::size_t record, std::size_t k, T v) {
    std::memcpy(records.at(record).data() + sizeof(T) * k, &v, sizeof(T));
  }
  static constexpr std::size_t kSizes = 1, kSlots = 2;
  // The slot record of the double heap's slot (position 1 of i, r, s, c, l).
  static std::size_t double_slot(int slot) { return kSlots + 5 * static_cast<std::size_t>(slot - 1) + 1; }
  std::int32_t iglobal(int word) const {
    return get<std::int32_t>(kSlots + 5 * 10000 + 10000 + 1, static_cast<std::size_t>(word - 1));
  }
  std::size_t double_heap() const { return records.size() - 4; }
  // Words the double heap's segment in `slot` holds.
  std::int64_t double_count(int slot) const {
    return get<std::int64_t>(double_slot(slot + 1), 0) - get<std::int64_t>(double_slot(slot), 0);
  }

  // The double heap's segment in `slot` laid out in rows of `width` words in
  // place of its rows of `words`, as a build keeping that many a row would
  // have written it: each row's first words kept, the words it keeps more
  // 0; the segments behind it move with it.
  void relayout_double_segment(int slot, std::int64_t rows, std::int64_t words, std::int64_t width) {
    const std::int64_t used = get<std::int64_t>(kSizes, 6), start = get<std::int64_t>(double_slot(slot), 0);
    ASSERT_EQ(double_count(slot), words * rows) << "the segment holds its rows";
    std::string& heap = records[double_heap()];
    ASSERT_EQ(heap.size(), static_cast<std::size_t>(8 * used));
    std::string other(static_cast<std::size_t>(8 * width * rows), '\0');
    for (std::int64_t e = 0; e < rows; ++e)
      std::memcpy(other.data() + 8 * width * e, heap.data() + 8 * (start - 1 + words * e),
                  static_cast<std::size_t>(8 * std::min(words, width)));
    heap = heap.substr(0, static_cast<std::size_t>(8 * (start - 1))) + other +
           heap.substr(static_cast<std::size_t>(8 * (start - 1 + words * rows)));
    const std::int64_t grown = (width - words) * rows;
    set<std::int64_t>(kSizes, 6, used + grown);
    set<std::int64_t>(kSizes, 1, std::max(get<std::int64_t>(kSizes, 1), used + grown));
    const std::int64_t last = get<std::int64_t>(double_slot(slot), 1);
    set<std::int64_t>(double_slot(slot), 1, std::min(last, start - 1 + width * rows));
    for (int s = slot + 1; s <= db_slot_count_r; ++s)
      for (std::size_t k = 0; k < 2; ++k) set<std::int64_t>(double_slot(s), k, get<std::int64_t>(double_slot(s), k) + grown);
  }
};
