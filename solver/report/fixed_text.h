// Fixed-width, blank-padded text slots (file paths of 1000 characters, names
// of 40 or 200, command texts of 512 ...). Text that does not fit is refused:
// the slot is left unchanged and the call says so.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Text without its trailing blanks (and NULs).
inline std::string_view trim_right(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

inline std::string_view trim_left(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

inline std::string_view trim(std::string_view s) { return trim_left(trim_right(s)); }

// The free-format fields of a line: split at commas outside quotes and
// brackets, each as written (blanks kept).
inline std::vector<std::string> split_free_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string cur;
  bool quoted = false;
  int depth = 0;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '(' || c == '[')) ++depth;
    if (!quoted && (c == ')' || c == ']') && depth > 0) --depth;
    if (c == ',' && !quoted && depth == 0) {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  fields.push_back(cur);
  return fields;
}

// Whether text fits a slot of width n: trailing blanks do not count.
inline bool fits_fixed(std::string_view text, std::size_t n) { return trim_right(text).size() <= n; }

// Writes text into a slot of slot.size() characters, blank-padded. Refuses
// (returns false, slot unchanged) text that does not fit.
[[nodiscard]] inline bool put_fixed(std::span<char> slot, std::string_view text) {
  text = trim_right(text);
  if (text.size() > slot.size()) return false;
  std::copy(text.begin(), text.end(), slot.begin());
  std::fill(slot.begin() + static_cast<std::ptrdiff_t>(text.size()), slot.end(), ' ');
  return true;
}

// The slot's text without trailing blanks.
inline std::string_view get_fixed(std::span<const char> slot) {
  return trim_right(std::string_view(slot.data(), slot.size()));
}

inline void blank_fixed(std::span<char> slot) { std::fill(slot.begin(), slot.end(), ' '); }

// A slot of N characters held by value.
template <std::size_t N>
class FixedText {
 public:
  FixedText() { data_.fill(' '); }

  // The slot with text, or nothing when the text does not fit.
  static std::optional<FixedText> from(std::string_view text) {
    FixedText t;
    if (!t.assign(text)) return std::nullopt;
    return t;
  }

  [[nodiscard]] bool assign(std::string_view text) { return put_fixed(data_, text); }
  void clear() { data_.fill(' '); }

  // The whole slot, blanks included.
  std::string_view raw() const { return std::string_view(data_.data(), N); }
  // The text without trailing blanks.
  std::string_view view() const { return trim_right(raw()); }
  std::string str() const { return std::string(view()); }
  bool blank() const { return view().empty(); }

  char& operator[](std::size_t i) { return data_[i]; }
  char operator[](std::size_t i) const { return data_[i]; }
  std::span<char> span() { return data_; }
  static constexpr std::size_t size() { return N; }

  bool operator==(const FixedText&) const = default;

 private:
  std::array<char, N> data_;
};

}  // namespace korvane
