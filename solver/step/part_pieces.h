#pragma once
// Sums over elements onto the part records, formed in fixed pieces of
// elements: every piece sums its elements in order into words of its own,
// one set per part it meets, and the pieces' words are then added to the
// part records piece after piece, each piece's parts in the order it met
// them. The pieces follow from the element count alone, so the sums are the
// same bits whatever the number of threads that formed them; a family of
// one piece sums as one pass over its elements does.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "solver/util/output_pieces.h"

namespace part_pieces {

// Elements of a piece.
inline constexpr std::int64_t kElements = 1024;
// Words kept per part: word k of a part record at index k (1 to 95).
inline constexpr int kWords = 96;

// One piece's words of the parts it meets.
class Partials {
 public:
  void clear() {
    parts_.clear();
    last_ = -1;
  }
  // Words of part p (w[k] is word k), zero when the piece first meets p.
  double* of(std::int32_t p) {
    if (last_ >= 0 && parts_[static_cast<std::size_t>(last_)] == p) return at(last_);
    for (std::size_t i = 0; i < parts_.size(); ++i)
      if (parts_[i] == p) return at(last_ = static_cast<std::int64_t>(i));
    last_ = static_cast<std::int64_t>(parts_.size());
    parts_.push_back(p);
    if (words_.size() < parts_.size() * kWords) words_.resize(parts_.size() * kWords);
    double* w = at(last_);
    for (int k = 0; k < kWords; ++k) w[k] = 0.0;
    return w;
  }
  // Adds the listed words of every part met onto the part records (1000
  // words per part, word k of part p at 1000 (p - 1) + k - 1).
  void add_to(double* rdata, std::initializer_list<int> list) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      double* r = rdata + 1000 * (std::int64_t{parts_[i]} - 1) - 1;
      const double* w = words_.data() + i * kWords;
      for (const int k : list) r[k] += w[k];
    }
  }

 private:
  double* at(std::int64_t i) { return words_.data() + i * kWords; }
  std::vector<std::int32_t> parts_;
  std::vector<double> words_;
  std::int64_t last_ = -1;
};

// The pieces' words, kept from pass to pass.
inline std::vector<Partials>& partials(std::size_t pieces) {
  static std::vector<Partials> kept;
  if (kept.size() < pieces) kept.resize(pieces);
  return kept;
}

// sum(words, first, last) over the pieces of elements [0, count) (from 0),
// on the output threads, then the listed words of every piece added onto
// the part records in piece order.
template <class F>
void sum(std::int64_t count, double* rdata, std::initializer_list<int> list, F&& per_piece) {
  if (count <= 0) return;
  const std::int64_t pieces = (count + kElements - 1) / kElements;
  std::vector<Partials>& kept = partials(static_cast<std::size_t>(pieces));
  output_pieces::run(count, kElements, [&](std::int64_t first, std::int64_t last) {
    Partials& words = kept[static_cast<std::size_t>(first / kElements)];
    words.clear();
    per_piece(words, first, last);
  });
  for (std::int64_t k = 0; k < pieces; ++k) kept[static_cast<std::size_t>(k)].add_to(rdata, list);
}

}  // namespace part_pieces
