/*
 * Hands out integer and real global words by reference, so callers read and write shared state; a
 * number outside 1 to 20000 aborts the process.
 */
#include "solver/messages_globals.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace korvane::msg {

namespace {

// Local blocks until the store's global blocks are linked in.
struct Blocks {
  // Word k sits at index k, up to 20000; index 0 is never handed out.
  std::array<std::int32_t, 20001> i{};
  std::array<double, 20001> r{};
  Blocks() { i[1087] = -12345; }
};

Blocks& blocks() {
  // Built on first use, so initialisers of other static objects can already reach the words.
  static Blocks b;
  return b;
}

[[noreturn]] void out_of_range(int k) {
  std::fprintf(stderr, " Error: global word %d out of range\n", k);
  std::abort();
}

}  // namespace

std::int32_t& ig(int k) {
  if (k < 1 || k > 20000) out_of_range(k);
  return blocks().i[static_cast<std::size_t>(k)];
}

double& rg(int k) {
  if (k < 1 || k > 20000) out_of_range(k);
  return blocks().r[static_cast<std::size_t>(k)];
}

}  // namespace korvane::msg
