// The control words of the global blocks that the reporting code reads and
// writes, reached through one accessor (iglobal numbering, 1-based).
#pragma once

#include <cstdint>

namespace korvane::msg {

std::int32_t& ig(int k);
double& rg(int k);

}  // namespace korvane::msg
