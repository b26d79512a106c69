// Gases and high explosives of *CFD_GAS and *CFD_HE, shared by the gas grid
// and the one-dimensional blast solver: the record layout, the built-in
// explosive table and the material codes the keyword route substitutes for
// the names.
#pragma once

#include <cstdint>
#include <string>

namespace gasgrid {

// Keyword-store id of both commands; the pseudo ids name them in reports.
inline constexpr std::int32_t kDefinitionKeyword = 200;
inline constexpr std::int32_t kGasKeyword = 9101;
inline constexpr std::int32_t kExplosiveKeyword = 9102;

// One *CFD_GAS or *CFD_HE record: integer 1 command id, 2 kind (1 gas,
// 2 explosive), 4 material code, 5 geometry id, 6 E2C flag; the reals in
// deck order (24 kept, 16 read).
struct Definition {
  std::int32_t record = 0;  // instance, from 1
  std::int32_t id = 0, kind = 0, code = 0, geometry = 0, e2c = 0;
  double real[24] = {};
  std::string title;  // 160 characters as stored
  bool titled = false;
  // The keyword that names the command in reports (9101 or 9102).
  std::int32_t keyword() const { return kind == 2 ? kExplosiveKeyword : kGasKeyword; }
  // Line of data line `line` counted from the keyword line.
  std::int32_t line(std::int32_t data_line) const { return data_line + (titled ? 1 : 0); }
};

std::int32_t definition_count();
Definition definition(std::int32_t record);

// A built-in explosive (codes -2 to -17): name, rho0 [kg/m^3], A, B [Pa], R1,
// R2, omega, e0 [J/m^3], D [m/s], as single-precision values.
struct BuiltinExplosive {
  const char* name;
  float rho0, A, B, R1, R2, omega, e0, D;
};
// The table row of a code, or nullptr when the code is not -2 to -17.
const BuiltinExplosive* builtin_explosive(std::int32_t code);

// Heat capacity of air: 711.14 J/(kg K) in single precision.
inline constexpr double kAirHeatCapacity = 711.1400146484375;

}  // namespace gasgrid
