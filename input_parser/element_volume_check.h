#pragma once
// Element kinds of the deck reader and the signed-volume check of solids:
// the smallest weighted Jacobian determinant over a family's integration
// points, in the node order of each family.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace input_parser {

// 1 to 9 equal the solver's element family codes; shells are 100.
enum class ElementType : std::int32_t {
  LTET = 1,
  LHEX = 2,
  QTET = 3,
  QHEX = 4,
  CTET = 5,
  CHEX = 6,
  LPRISM = 7,
  QPRISM = 8,
  CPRISM = 9,
  SHELL = 100,
};

// Nodes of an element kind; 0 for an unknown kind.
int nodesOf(ElementType type);

struct VolumeCheckResult {
  bool applicable = false;
  double value = 0.0;
  std::int32_t integrationPoint = 0;  // 1-based; 0 when nothing was evaluated
};

VolumeCheckResult computeElementVolumeCheck(ElementType type, const std::vector<std::array<double, 3>>& coordinates);

std::string elementTypeToString(ElementType type);

}  // namespace input_parser
