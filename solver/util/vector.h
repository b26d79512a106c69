// Growable vectors of 32-bit integers and 64-bit reals with value semantics,
// indexed from 1, for set-up code that gathers items one at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <type_traits>

// Owns an array of capacity_ elements of which the first size_ are in use; callers count from 1,
// the storage from 0. Bad indices print a message and the run goes on, nothing is thrown.
template <class T>
class GrowableVector {
 public:
  GrowableVector() = default;
  GrowableVector(const GrowableVector& o) { *this = o; }
  GrowableVector& operator=(const GrowableVector& o) {
    if (this == &o) return *this;
    // The old storage goes before the new is allocated, so an allocation that throws leaves this
    // vector empty. The copy takes over the capacity as well as the elements.
    data_.reset();
    size_ = capacity_ = 0;
    if (o.capacity_ > 0) {
      data_ = std::make_unique<T[]>(static_cast<size_t>(o.capacity_));
      for (int32_t i = 0; i < o.size_; ++i) data_[static_cast<size_t>(i)] = o.data_[static_cast<size_t>(i)];
      capacity_ = o.capacity_;
      size_ = o.size_;
    }
    return *this;
  }
  GrowableVector(GrowableVector&&) noexcept = default;
  GrowableVector& operator=(GrowableVector&&) noexcept = default;

  void push_back(T value) {
    if (size_ == capacity_) {
      // Capacity runs 0, 20, 40, 80 and so on. Doubling in 64 bits avoids overflow before the cap
      // is applied.
      const int64_t doubled = 2 * int64_t{capacity_};
      replace_storage(static_cast<int32_t>(doubled > 20 ? (doubled > INT32_MAX ? INT32_MAX : doubled) : 20));
    }
    // Reached when the capacity already stands at the 32-bit limit; the value is then dropped
    // without a message.
    if (size_ == capacity_) return;  // no room left in 32-bit indices
    data_[static_cast<size_t>(size_++)] = value;
  }
  void pop_back() {
    if (size_ > 0) --size_;
  }
  T get(int32_t i) const {
    if (i < 1 || i > size_) {
      std::printf("Error: Index out of bounds in get()\n");
      // A caller cannot tell this zero from a stored one, so indices should be checked against
      // get_size() first.
      return T{};
    }
    return data_[static_cast<size_t>(i - 1)];
  }
  void set(int32_t i, T value) {
    if (i < 1 || i > size_) {
      std::printf("Error: Index out of bounds in set()\n");
      return;
    }
    data_[static_cast<size_t>(i - 1)] = value;
  }
  int32_t get_size() const { return size_; }
  int32_t get_capacity() const { return capacity_; }
  void clear() {
    data_.reset();
    size_ = capacity_ = 0;
  }
  void reserve(int32_t n) {
    if (capacity_ < n) replace_storage(n);
  }
  // Sets the capacity, not the element count: 5 elements in room for 20 stay 5 after resize(50)
  // and are cut to 3 by resize(3).
  void resize(int32_t n) {
    if (n == capacity_) return;
    if (n <= 0) {
      clear();
      return;
    }
    if (size_ > n) size_ = n;
    replace_storage(n);
  }
  // Both ends are included, so slice(2, 4) holds three elements. An empty range is refused like a
  // bad one.
  GrowableVector slice(int32_t first, int32_t last) const {
    GrowableVector out;
    if (first < 1 || first > last || last > size_) {
      std::printf("Error: Invalid slice indices\n");
      return out;
    }
    for (int32_t i = first; i <= last; ++i) out.push_back(data_[static_cast<size_t>(i - 1)]);
    return out;
  }
  // Copies the elements into target (every stride-th slot); status 0, or -1
  // when the target is too small.
  void copy_to_array(std::span<T> target, int32_t& status, size_t stride = 1) const {
    // Four elements with stride 3 need 10 slots, since nothing is required after the last one.
    // Slots in between keep their contents.
    if (stride == 0 || target.size() < (size_ == 0 ? 0 : (static_cast<size_t>(size_) - 1) * stride + 1)) {
      std::printf("Error: Target array is too small for vector data\n");
      status = -1;
      return;
    }
    for (int32_t i = 0; i < size_; ++i) target[static_cast<size_t>(i) * stride] = data_[static_cast<size_t>(i)];
    status = 0;
  }
  void output() const {
    std::printf("Vector size:%d, capacity:%d\n", size_, capacity_);
    if (size_ == 0) std::printf("  Empty vector\n");
    for (int32_t i = 0; i < size_; ++i) {
      if constexpr (std::is_integral_v<T>) std::printf("  %d: %d\n", i + 1, static_cast<int>(data_[static_cast<size_t>(i)]));
      else std::printf("  %d: %.15g\n", i + 1, static_cast<double>(data_[static_cast<size_t>(i)]));
    }
  }
  // The pair forms a half-open range of positions: three elements give 1 and 4.
  int32_t iter_begin() const { return 1; }
  int32_t iter_end() const { return size_ + 1; }

 private:
  void replace_storage(int32_t n) {
    // make_unique zeroes the new array, so room beyond the copied elements starts as 0.
    auto fresh = std::make_unique<T[]>(static_cast<size_t>(n));
    for (int32_t i = 0; i < size_ && i < n; ++i) fresh[static_cast<size_t>(i)] = data_[static_cast<size_t>(i)];
    data_ = std::move(fresh);
    capacity_ = n;
  }
  std::unique_ptr<T[]> data_;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};

using Vector_int = GrowableVector<int32_t>;
using Vector_double = GrowableVector<double>;
