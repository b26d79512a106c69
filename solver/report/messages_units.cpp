/*
 * Turns a quantity id into blank-padded text by finding its row and taking the column of the
 * active unit system, one less than the system's number. Two tables feed two functions, and their
 * ids are numbered apart, so an id must go to the function it belongs to. The unit system and
 * temperature scale are read afresh at each call, so a change of either shows in the next text.
 */
#include "solver/report/messages_units.h"

#include "solver/report/fixed_text.h"
#include "solver/store/globals.h"

namespace korvane {

// Rows are found by id, not by position, so gaps such as 11 are allowed and yield a blank label.
// An empty unit, as in row 31 for system 3, drops the bracket and gives "{Energy per unit area}".
const QuantityLabel kQuantityLabels[] = {
    {1, "Mass", {"kg", "tonne", "g", "slinch", "kg", "g", "g", "mg"}},
    {2, "Displacement", {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {3, "Time", {"s", "s", "us", "s", "ms", "s", "ms", "ms"}},
    {4, "Density", {"kg/m^3", "tonne/mm^3", "g/cm^3", "slinch/in^3", "kg/mm^3", "g/cm^3", "g/mm^3", "mg/mm^3"}},
    {5, "Stress", {"Pa", "MPa", "Mbar", "psi", "GPa", "dPa", "MPa", "kPa"}},
    {6, "Energy", {"J", "mJ", "g*cm^2/us^2", "in*lbf", "J", "g*cm^2/s^2", "mJ", "uJ"}},
    {7, "Velocity", {"m/s", "mm/s", "cm/us", "in/s", "mm/ms", "cm/s", "mm/ms", "mm/ms"}},
    {8, "Temperature", {"K", "K", "K", "F", "K", "K", "K", "K"}},
    {9, "Acceleration", {"m/s^2", "mm/s^2", "cm/us^2", "in/s^2", "mm/ms^2", "cm/s^2", "mm/ms^2", "mm/ms^2"}},
    {10, "Force", {"N", "N", "g*cm/us^2", "lbf", "kN", "g*cm/s^2", "N", "mN"}},
    {12, "Strain rate", {"1/s", "1/s", "1/us", "1/s", "1/ms", "1/s", "1/ms", "1/ms"}},
    {13, "Rotation", {"rad", "rad", "rad", "rad", "rad", "rad", "rad", "rad"}},
    {14, "Spin", {"rad/s", "rad/s", "rad/us", "rad/s", "rad/ms", "rad/s", "rad/ms", "rad/ms"}},
    {15, "Moment", {"Nm", "Nmm", "g*cm^2/us^2", "in*lbf", "Nm", "g*cm^2/s^2", "Nmm", "uNm"}},
    {16, "Momentum", {"Ns", "Ns", "g*cm/us", "lbf*in/s", "Ns", "g*cm/s", "mNs", "uNs"}},
    {17, "Impulse intensity", {"Pa*s", "MPa*s", "g/(cm*us)", "psi*s", "MPa*s", "dPa*s", "kPa*s", "Pa*s"}},
    {18, "Volume", {"m^3", "mm^3", "cm^3", "in^3", "mm^3", "cm^3", "mm^3", "mm^3"}},
    {19, "Area", {"m^2", "mm^2", "cm^2", "in^2", "mm^2", "cm^2", "mm^2", "mm^2"}},
    {20, "Time step size", {"s", "s", "us", "s", "ms", "s", "ms", "ms"}},
    {21, "Coordinate", {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {22, "Distance", {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {23, "Penetration", {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {24, "Damage", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {25, "Effective plastic strain", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {26, "Impulse", {"Ns", "Ns", "g*cm/us", "lbf*in/s", "Ns", "g*cm/s", "mNs", "uNs"}},
    {27, "Pressure", {"Pa", "MPa", "Mbar", "psi", "GPa", "dPa", "MPa", "kPa"}},
    {28, "Strain", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {29, "Flow", {"kg/s", "tonne/s", "g/us", "slinch/s", "kg/ms", "g/s", "g/ms", "mg/ms"}},
    {30, "Torque", {"Nm", "Nmm", "g*cm^2/us^2", "in*lbf", "Nm", "g*cm^2/s^2", "Nmm", "uNm"}},
    {31, "Energy per unit area", {"J/m^2", "mJ/mm^2", "", "", "GJ/m^2", "dJ/m^2", "MJ/m^2", "kJ/m^2"}},
    {32, "Heat flux", {"W/m^2", "mW/mm^2", "TW/m^2", "", "GW/m^2", "dW/m^2", "MW/m^2", "kW/m^2"}},
    {33, "Thickness", {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {34, "Power density", {"W/m^3", "mW/mm^3", "TW/m^3", "", "GW/m^3", "dW/m^3", "MW/m^3", "kW/m^3"}},
    {35, "Length", {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {36, "Angle", {"deg", "deg", "deg", "deg", "deg", "deg", "deg", "deg"}},
    {37, "Angle", {"rad", "rad", "rad", "rad", "rad", "rad", "rad", "rad"}},
    {48, "Curvature", {"1/m", "1/mm", "1/cm", "1/in", "1/mm", "1/cm", "1/mm", "1/mm"}},
    {100, "Time", {"s", "s", "s", "s", "s", "s", "s", "s"}},
};
const std::size_t kQuantityLabelCount = sizeof(kQuantityLabels) / sizeof(kQuantityLabels[0]);

// The ids differ in meaning from those of the labels: 17 is a reciprocal temperature here and an
// impulse intensity above. A new row also needs its id let through by the first test of
// get_quantity_string, which turns away whole ranges before the table is read.
const QuantityUnit kQuantityUnits[] = {
    {1, {"kg", "tonne", "g", "slinch", "kg", "g", "g", "mg"}},
    {2, {"m", "mm", "cm", "in", "mm", "cm", "mm", "mm"}},
    {3, {"s", "s", "us", "s", "ms", "s", "ms", "ms"}},
    {4, {"kg/m^3", "tonne/mm^3", "g/cm^3", "slinch/in^3", "kg/mm^3", "g/cm^3", "g/mm^3", "mg/mm^3"}},
    {5, {"Pa", "MPa", "Mbar", "psi", "GPa", "dPa", "MPa", "kPa"}},
    {6, {"J", "mJ", "g*cm^2/us^2", "in*lbf", "J", "g*cm^2/s^2", "mJ", "uJ"}},
    {7, {"m/s", "mm/s", "cm/us", "in/s", "mm/ms", "cm/s", "mm/ms", "mm/ms"}},
    {8, {"K", "K", "K", "F", "K", "K", "K", "K"}},
    {9, {"m/s^2", "mm/s^2", "cm/us^2", "in/s^2", "mm/ms^2", "cm/s^2", "mm/ms^2", "mm/ms^2"}},
    {10, {"N", "N", "g*cm/us^2", "lbf", "kN", "g*cm/s^2", "N", "mN"}},
    {11, {"Pa*s", "MPa*s", "Mbar*us", "psi*s", "GPa*ms", "dPa*s", "MPa*ms", "kPa*ms"}},
    {12, {"1/s", "1/s", "1/us", "1/s", "1/ms", "1/s", "1/ms", "1/ms"}},
    {13, {"J/m^2", "mJ/mm^2", "g/us^2", "lbf/in^2", "J/mm^2", "g/s^2", "mJ/mm^2", "uJ/mm^2"}},
    {14, {"Pa*m^(1/2)", "MPa*mm^(1/2)", "Mbar*cm^(1/2)", "psi*in^(1/2)", "GPa*mm^(1/2)", "dPa*cm^(1/2)", "MPa*mm^(1/2)", "kPa*mm^(1/2)"}},
    {15, {"Pa/m", "MPa/mm", "Mbar/cm", "psi/in", "GPa/mm", "dPa/cm", "MPa/mm", "kPa/mm"}},
    {16, {"m^3", "mm^3", "cm^3", "in^3", "mm^3", "cm^3", "mm^3", "mm^3"}},
    {17, {"1/K", "1/K", "1/K", "1/F", "1/K", "1/K", "1/K", "1/K"}},
    {18, {"J/(kg*K)", "m*J/(tonne*K)", "cm^2/(us^2*K)", "in*lbf/(slinch*F)", "J/(kg*K)", "cm^2/(s^2*K)", "J/(kg*K)", "J/(kg*K)"}},
    {19, {"W/(m^2*K)", "W/(m^2*K)", "g*cm/(us^3*K)", "slinch*in/(s^3*F)", "kg*mm/(ms^3*K)", "g*cm/(s^3*K)", "g*mm/(ms^3*K)", "mg*mm/(ms^3*K)"}},
    {26, {"N*s", "N*s", "g*cm/us", "lbf*in/s", "N*s", "g*cm/s", "mN*s", "uN*s"}},
    {29, {"kg/s", "tonne/s", "g/us", "slinch/s", "kg/ms", "g/s", "g/ms", "mg/ms"}},
    {30, {"N*m", "N*mm", "g*cm^2/us^2", "in*lbf", "N*m", "g*cm^2/s^2", "N*mm", "uN*m"}},
    {36, {"deg", "deg", "deg", "deg", "deg", "deg", "deg", "deg"}},
    {37, {"rad", "rad", "rad", "rad", "rad", "rad", "rad", "rad"}},
    {38, {"Pa/m", "MPa/mm", "Mbar/cm", "psi/in", "GPa/mm", "dPa/cm", "MPa/mm", "kPa/mm"}},
    {39, {"N/m", "N/mm", "g/us^2", "lbf/in", "kN/mm", "dN/cm", "N/mm", "N/m"}},
    {40, {"rad/s", "rad/s", "rad/us", "rad/s", "rad/ms", "rad/s", "rad/ms", "rad/ms"}},
    {41, {"deg/s", "deg/s", "deg/us", "deg/s", "deg/ms", "deg/s", "deg/ms", "deg/ms"}},
    {42, {"N*s", "N*s", "g*cm/us", "lbf*in/s", "Ns", "g*cm/s", "mN*s", "uN*s"}},
    {43, {"Pa*s", "MPa*s", "g/(cm*us)", "psi*s", "GPa*s", "dPa*s", "kPa*s", "Pa*s"}},
    {44, {"kg/s", "tonne/s", "g/us", "slinch/s", "kg/ms", "g/s", "g/ms", "g/s"}},
    {45, {"N*m/rad", "N*mm/rad", "mN*cm/rad", "in*lbf/rad", "N*m/rad", "g*cm^2/(s^2*rad)", "N*mm/rad", "uN*m/rad"}},
    {46, {"m^2", "mm^2", "cm^2", "in^2", "mm^2", "cm^2", "mm^2", "mm^2"}},
    {47, {"W", "mW", "g*cm^2/us^3", "in*lbf", "kW", "g*cm^2/s^3", "W", "mW"}},
};
const std::size_t kQuantityUnitCount = sizeof(kQuantityUnits) / sizeof(kQuantityUnits[0]);

namespace {

// Values other than 1 and 2, zero included, count as kelvin.
const char* temperature_letter() {
  switch (iglobal(w::temperature_scale)) {
    case 1:
      return "C";
    case 2:
      return "F";
    default:
      return "K";
  }
}

// Longer text is cut to n as well, so a new unit must fit 20 characters and a new label 80.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The eight columns of these label rows are alike, so the first can stand for all of them, even
// with no unit system set. Id 100 is thus seconds in system 3, where id 3 reads "us".
bool fixed_unit(std::int32_t q) { return q == 13 || q == 24 || q == 25 || q == 28 || q == 36 || q == 37 || q == 100; }

}  // namespace

std::string get_unit_string(std::int32_t q) {
  const QuantityLabel* row = nullptr;
  // The scan runs to the end, so if an id were listed twice the last row would win;
  // get_quantity_string stops at the first.
  for (std::size_t i = 0; i < kQuantityLabelCount; ++i)
    if (kQuantityLabels[i].id == q) row = &kQuantityLabels[i];
  if (!row) return std::string(80, ' ');
  const std::int32_t us = iglobal(w::unit_system);
  std::string unit;
  if (fixed_unit(q)) {
    unit = row->unit[0];
  } else if (us >= 1 && us <= 8) {
    unit = row->unit[us - 1];
    // The scale setting overrides the table's K except in system 4, whose F stays. With system 1
    // and scale 1, id 8 gives "{Temperature [C]}".
    if (q == 8 && us != 4) unit = temperature_letter();
  } else if (us != 0 && q == 8) {
    // A unit system outside 1..8 has no column, yet a nonzero one still names the temperature
    // unit; with 0 the label has no bracket.
    unit = temperature_letter();
  }
  std::string label = "{" + std::string(row->name);
  if (!unit.empty()) label += " [" + unit + "]";
  label += "}";
  return padded(label, 80);
}

std::string get_quantity_string(std::int32_t q) {
  // Ids turned away here get a dash under any unit system, so a label id cannot be passed on: 21
  // gives "-", not a length unit.
  if (q <= 0 || (q >= 20 && q <= 25) || q == 27 || q == 28 || (q >= 31 && q <= 35) || q > 48)
    return padded("-", 20);
  // Curvature has no row in the unit table, so the whole label is borrowed, name and braces
  // included: "{Curvature [1/m]}" in system 1. With its longest unit it takes 18 of the 20
  // characters.
  if (q == 48) return padded(std::string(trim_right(get_unit_string(48))), 20);
  const std::int32_t us = iglobal(w::unit_system);
  if (us >= 1 && us <= 8) {
    for (std::size_t i = 0; i < kQuantityUnitCount; ++i) {
      if (kQuantityUnits[i].id != q) continue;
      // Just the plain temperature and its reciprocal follow the scale setting: scale 1 gives "C"
      // for 8 and "1/C" for 17. Rows where temperature is one factor among others, such as 18,
      // come out as the table has them.
      if ((q == 8 || q == 17) && us != 4) return padded(std::string(q == 17 ? "1/" : "") + temperature_letter(), 20);
      return padded(kQuantityUnits[i].unit[us - 1], 20);
    }
    return padded("-", 20);
  }
  // From here on no column applies. Time and density get a dash, angles keep their unit, and 8 and
  // 17 need a nonzero system; the rest, such as mass, read "-unknown-".
  if (q == 3 || q == 4) return padded("-", 20);
  if (q == 36) return padded("deg", 20);
  if (q == 37) return padded("rad", 20);
  if (us != 0 && (q == 8 || q == 17)) return padded(std::string(q == 17 ? "1/" : "") + temperature_letter(), 20);
  return padded("-unknown-", 20);
}

}  // namespace korvane
