#pragma once
// The node order of a solid element seen in a mirror. A map that turns
// handedness (a mirroring or negatively scaled include transform, a
// left-handed frame) turns an element's node order inside out: exchanging
// the node pairs below gives the same element in the order its family reads,
// with a positive volume again. One table per node count: 4 linear tetrahedron,
// 6 linear prism, 8 linear hexahedron, 10 quadratic tetrahedron, 18 quadratic
// prism, 20 cubic tetrahedron, 27 quadratic hexahedron, 40 cubic prism, 64
// cubic hexahedron. Pairs are 1-based.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace mirror_nodes {

template <std::size_t N>
constexpr auto pairs() {
  if constexpr (N == 4) return std::array<std::array<int, 2>, 1>{{{1, 2}}};
  else if constexpr (N == 6) return std::array<std::array<int, 2>, 3>{{{1, 4}, {2, 3}, {5, 6}}};
  else if constexpr (N == 8) return std::array<std::array<int, 2>, 4>{{{1, 5}, {2, 6}, {3, 7}, {4, 8}}};
  else if constexpr (N == 10) return std::array<std::array<int, 2>, 3>{{{1, 2}, {6, 7}, {8, 10}}};
  else if constexpr (N == 18)
    return std::array<std::array<int, 2>, 6>{{{1, 4}, {2, 3}, {5, 6}, {7, 9}, {12, 15}, {13, 14}}};
  else if constexpr (N == 20)
    return std::array<std::array<int, 2>, 7>{{{1, 2}, {5, 6}, {7, 10}, {8, 9}, {11, 15}, {12, 16}, {19, 20}}};
  else if constexpr (N == 27)
    return std::array<std::array<int, 2>, 9>{
        {{1, 5}, {2, 6}, {3, 7}, {4, 8}, {9, 13}, {10, 14}, {11, 15}, {12, 16}, {25, 26}}};
  else if constexpr (N == 40)
    return std::array<std::array<int, 2>, 20>{{{1, 4},   {2, 3},   {5, 6},   {7, 12},  {8, 11},  {9, 10},  {13, 14},
                                               {15, 16}, {17, 23}, {18, 24}, {19, 21}, {20, 22}, {25, 26}, {27, 28},
                                               {29, 30}, {31, 32}, {33, 34}, {35, 36}, {37, 38}, {39, 40}}};
  else
    return std::array<std::array<int, 2>, 32>{
        {{1, 5},   {2, 6},   {3, 7},   {4, 8},   {9, 17},  {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 22}, {15, 23},
         {16, 24}, {25, 26}, {27, 28}, {29, 30}, {31, 32}, {33, 34}, {35, 36}, {37, 40}, {38, 39}, {41, 44}, {42, 43},
         {45, 46}, {47, 48}, {49, 53}, {50, 56}, {51, 55}, {52, 54}, {57, 61}, {58, 62}, {59, 63}, {60, 64}}};
}

template <std::size_t N, class T>
void mirror(T* nodes) {
  for (const auto& p : pairs<N>()) std::swap(nodes[p[0] - 1], nodes[p[1] - 1]);
}

// The nodes of an element of `count` nodes mirrored in place; false (and
// nothing changed) for a count that is no solid family's.
template <class T>
bool mirror(int count, T* nodes) {
  switch (count) {
  case 4: mirror<4>(nodes); return true;
  case 6: mirror<6>(nodes); return true;
  case 8: mirror<8>(nodes); return true;
  case 10: mirror<10>(nodes); return true;
  case 18: mirror<18>(nodes); return true;
  case 20: mirror<20>(nodes); return true;
  case 27: mirror<27>(nodes); return true;
  case 40: mirror<40>(nodes); return true;
  case 64: mirror<64>(nodes); return true;
  default: return false;
  }
}

// The eight node slots of a linear solid card (hexahedron; tetrahedron when
// its last four repeat; prism n1 n2 n3 n4 n5 n5 n6 n6) or of a linear prism
// card (n1 .. n6, then 0 0 or n5 n5 n6 n6) mirrored in place, the card's form
// kept.
inline void mirror_linear_card(std::int32_t* n) {
  const bool tet = n[4] == n[5] && n[5] == n[6] && n[6] == n[7];
  const bool paired = n[4] == n[5] && n[6] == n[7] && n[4] != n[6];
  const bool six = n[6] == 0 && n[7] == 0 && n[4] != 0 && n[5] != 0;
  if (tet) {
    std::swap(n[0], n[1]);
  } else if (paired) {
    std::swap(n[0], n[3]);
    std::swap(n[1], n[2]);
    std::swap(n[4], n[6]);
    std::swap(n[5], n[7]);
  } else if (six) {
    mirror<6>(n);
  } else {
    mirror<8>(n);
  }
}

}  // namespace mirror_nodes
