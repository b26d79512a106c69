/*
 * Holds one choice of length, mass, time and temperature units and converts values from other
 * units into it; the choice comes from a system name or from explicit units.
 */
#pragma once
// Unit systems of the deck reader and the conversion factors between units.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace input_parser {

// The values start at 1, so zero is no unit. An enumerator also needs a factor in the conversion
// tables.
enum UnitSystemLength : int32_t { METER = 1, MILLIMETER = 2, CENTIMETER = 3, INCH = 4 };
enum UnitSystemMass : int32_t { KILOGRAM = 1, GRAM = 2, MILLIGRAM = 3, TON = 4, POUND = 5 };
enum UnitSystemTime : int32_t { SECOND = 1, MILLISECOND = 2, MICROSECOND = 3 };
enum UnitSystemTemperature : int32_t { KELVIN = 1, CELSIUS = 2, FAHRENHEIT = 3 };

class Units {
 public:
  // The four units that one system name stands for.
  struct Definition {
    UnitSystemLength length = METER;
    UnitSystemMass mass = KILOGRAM;
    UnitSystemTime time = SECOND;
    UnitSystemTemperature temperature = KELVIN;
  };

  Units();
  Units(std::string systemName, std::string temperature);
  Units(UnitSystemLength l, UnitSystemMass m, UnitSystemTime t, UnitSystemTemperature temp);
  Units(UnitSystemLength l, UnitSystemMass m, UnitSystemTime t, UnitSystemTemperature temp,
        std::string name, std::string temperatureName);

  bool isValidUnitSystem(std::string name) const;
  // The names a unit system may be given by, for messages: "SI, MMTONS, ...".
  static std::string unitSystemNames();
  bool isValidTemperature(std::string text) const;
  static std::string toUpper(const std::string& s);

  // The length, mass and time methods return a factor to multiply by; the temperature method
  // returns the converted value itself.
  double convertLengthFrom(UnitSystemLength from) const;
  double convertMassFrom(UnitSystemMass from) const;
  double convertTimeFrom(UnitSystemTime from) const;
  double convertTemperatureFrom(double value, UnitSystemTemperature from) const;

  UnitSystemLength length = METER;
  UnitSystemMass mass = KILOGRAM;
  UnitSystemTime time = SECOND;
  UnitSystemTemperature temperature = KELVIN;
  // Holds the upper-case spelling that was given, so "MMTONS" and "MM/TON/S" leave different names
  // for equal units.
  std::string name = "SI";
  std::string temperatureName = "Kelvin";
  // Both tables belong to the object, so copying a Units copies them too.
  std::unordered_set<std::string> validTemperatures;
  std::unordered_map<std::string, Definition> unitSystems;

 private:
  void fillTables();
};

}  // namespace input_parser
