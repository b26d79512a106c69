// Bolt location for the pre-stressed bolts (and the bolt-failure set-up):
// the bodies of a part grouped by connectivity and located.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int32_t kw_prestress_bolt = 84;
inline constexpr int32_t kw_prestress_blind = 139;

namespace loads {

// Group lists: group g holds nodes[starts[g-1]-1 .. starts[g]-2] (1-based
// positions); per-group axis, centre (3 each), length and copy factor.
struct BoltGroups {
  std::vector<int32_t> nodes;
  std::vector<int32_t> starts{1};
  std::vector<double> axis, centre, length, factor;
  int32_t count() const { return static_cast<int32_t>(starts.size()) - 1; }
};

// Splits the corner nodes marked 1 in mark (one entry per node) into
// connected bodies; mark is scratch afterwards.
void prestress_sort(std::vector<int32_t>& mark, BoltGroups& groups);
// Centre, axis of revolution, length and symmetry copy factor of every
// group; errors are reported for the command (keyword, instance).
void prestress_location(int32_t keyword, int32_t instance, BoltGroups& groups);

}  // namespace loads
