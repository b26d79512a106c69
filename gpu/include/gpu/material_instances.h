#pragma once

#include <utility>

// Runs f.template operator()<N>() for the instance N = n of 0 .. Count - 1;
// nothing (and false) for any other n.
template <int Count, class F>
bool withInstance(int n, F&& f) {
  return [&]<int... N>(std::integer_sequence<int, N...>) {
    return ((n == N ? (f.template operator()<N>(), true) : false) || ...);
  }(std::make_integer_sequence<int, Count>{});
}
