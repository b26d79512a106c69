// Quantity labels ("{Mass [kg]}") and unit texts ("kg/m^3") in the active
// unit system (iglobal(w::unit_system)) and temperature scale (iglobal(w::temperature_scale)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

struct QuantityLabel {
  std::int32_t id;
  const char* name;
  const char* unit[8];  // unit systems 1..8; empty: no unit there
};
struct QuantityUnit {
  std::int32_t id;
  const char* unit[8];
};
extern const QuantityLabel kQuantityLabels[];
extern const std::size_t kQuantityLabelCount;
extern const QuantityUnit kQuantityUnits[];
extern const std::size_t kQuantityUnitCount;

// Label of an output quantity id, blank-padded to 80 characters (all blanks
// for ids without a label).
std::string get_unit_string(std::int32_t quantity);
// Unit text of a conversion quantity id, blank-padded to 20 characters.
std::string get_quantity_string(std::int32_t quantity);

}  // namespace korvane
