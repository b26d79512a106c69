/*
 * Resolves unit system names to their base units and computes conversions into the units an object
 * holds. The constructors fill the name tables first, and the one taking a system name then looks
 * it up there. Length, mass and time conversions are ratios of two factors to a common SI unit,
 * while temperatures go through kelvin because their scales have different zero points.
 */
#include "input_parser/units.h"

#include <utility>

namespace input_parser {

namespace {
// Size of one unit in metres. The conversions look units up with at(), so a value without an entry
// throws std::out_of_range; a new enumerator needs a line here.
const std::unordered_map<int, double>& toMeters() {
  static const std::unordered_map<int, double> t{{METER, 1.0}, {MILLIMETER, 0.001}, {CENTIMETER, 0.01}, {INCH, 0.0254}};
  return t;
}
const std::unordered_map<int, double>& toKilograms() {
  static const std::unordered_map<int, double> t{
      {KILOGRAM, 1.0}, {GRAM, 0.001}, {MILLIGRAM, 1e-6}, {TON, 1000.0}, {POUND, 0.45359237}};
  return t;
}
const std::unordered_map<int, double>& toSeconds() {
  static const std::unordered_map<int, double> t{{SECOND, 1.0}, {MILLISECOND, 0.001}, {MICROSECOND, 1e-6}};
  return t;
}
}  // namespace

// The tables are members of each object, so every constructor has to call this before a name can
// be looked up.
void Units::fillTables() {
  validTemperatures = {"K", "F", "C"};
  using D = Definition;
  const D si{METER, KILOGRAM, SECOND, KELVIN};
  const D mmtons{MILLIMETER, TON, SECOND, KELVIN};
  const D cmgus{CENTIMETER, GRAM, MICROSECOND, KELVIN};
  const D mmkgms{MILLIMETER, KILOGRAM, MILLISECOND, KELVIN};
  const D cmgs{CENTIMETER, GRAM, SECOND, KELVIN};
  const D mmgms{MILLIMETER, GRAM, MILLISECOND, KELVIN};
  const D mmmgms{MILLIMETER, MILLIGRAM, MILLISECOND, KELVIN};
  // The one system here whose own temperature unit is not kelvin.
  const D ips{INCH, POUND, SECOND, FAHRENHEIT};
  // Every system by its compact name and, but for IPS, its slash name: the
  // same names the keyword route reads.
  unitSystems = {{"SI", si},           {"M/KG/S", si},       {"MMTONS", mmtons}, {"MM/TON/S", mmtons},
                 {"CMGUS", cmgus},     {"CM/G/US", cmgus},   {"MMKGMS", mmkgms}, {"MM/KG/MS", mmkgms},
                 {"CMGS", cmgs},       {"CM/G/S", cmgs},     {"MMGMS", mmgms},   {"MM/G/MS", mmgms},
                 {"MMMGMS", mmmgms},   {"MM/MG/MS", mmmgms}, {"IPS", ips}};
}

Units::Units() { fillTables(); }

Units::Units(std::string systemName, std::string temp) {
  fillTables();
  const std::string up = toUpper(systemName);
  auto it = unitSystems.find(up);
  // An unknown name leaves the SI defaults in place and ignores the temperature text too;
  // isValidUnitSystem tells the two cases apart.
  if (it == unitSystems.end()) return;
  length = it->second.length;
  mass = it->second.mass;
  time = it->second.time;
  temperature = it->second.temperature;
  std::string t = toUpper(temp);
  // A single letter K, C or F overrides the system's own temperature unit: "MMTONS" with "c" gives
  // millimetres, tons, seconds and Celsius. Other text leaves the unit alone but is still stored
  // as temperatureName.
  if (t.size() == 1) {
    if (t == "K") temperature = KELVIN;
    else if (t == "C") temperature = CELSIUS;
    else if (t == "F") temperature = FAHRENHEIT;
  }
  name = up;
  temperatureName = t;
}

Units::Units(UnitSystemLength l, UnitSystemMass m, UnitSystemTime t, UnitSystemTemperature temp)
    : length(l), mass(m), time(t), temperature(temp) {
  fillTables();
}

Units::Units(UnitSystemLength l, UnitSystemMass m, UnitSystemTime t, UnitSystemTemperature temp,
             std::string n, std::string tn)
    : length(l), mass(m), time(t), temperature(temp), name(std::move(n)), temperatureName(std::move(tn)) {
  fillTables();
}

std::string Units::toUpper(const std::string& s) {
  std::string r(s);
  // Only ASCII letters change, whatever the locale.
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool Units::isValidUnitSystem(std::string n) const { return unitSystems.count(toUpper(n)) > 0; }

std::string Units::unitSystemNames() {
  return "SI (M/KG/S), MMTONS (MM/TON/S), CMGUS (CM/G/US), MMKGMS (MM/KG/MS), CMGS (CM/G/S), MMGMS (MM/G/MS), "
         "MMMGMS (MM/MG/MS), IPS";
}

bool Units::isValidTemperature(std::string text) const { return validTemperatures.count(toUpper(text)) > 0; }

// Multiply a length in the unit from by this to get it in this object's unit: inches into
// millimetres give 0.0254 / 0.001 = 25.4.
double Units::convertLengthFrom(UnitSystemLength from) const {
  return toMeters().at(from) / toMeters().at(length);
}
double Units::convertMassFrom(UnitSystemMass from) const {
  return toKilograms().at(from) / toKilograms().at(mass);
}
double Units::convertTimeFrom(UnitSystemTime from) const {
  return toSeconds().at(from) / toSeconds().at(time);
}

double Units::convertTemperatureFrom(double value, UnitSystemTemperature from) const {
  // A value that is not Celsius or Fahrenheit is taken as kelvin. For 212 F, k becomes 180 * 5 / 9
  // + 273.15 = 373.15, which a Celsius object returns as 100.
  double k = value;
  if (from == CELSIUS) k = value + 273.15;
  else if (from == FAHRENHEIT) k = ((value - 32.0) * 5.0) / 9.0 + 273.15;
  if (temperature == CELSIUS) return k - 273.15;
  if (temperature == FAHRENHEIT) return ((k - 273.15) * 9.0) / 5.0 + 32.0;
  return k;
}

}  // namespace input_parser
