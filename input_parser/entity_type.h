/*
 * Defines the entity codes and the single token table that the lookups in both directions walk
 * through.
 */
#pragma once
// Entity type tokens of "entype" fields and their entity_type codes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace input_parser {

// Negative values are valid codes, so a negative number cannot serve as a "not found" mark;
// parseEntityType returns an empty optional instead.
enum EntityType : int32_t {
  ET_NODE = 0,
  ET_NODE_SET = 1,
  ET_MATERIAL = 2,
  ET_FACE_SET = 3,
  ET_ELEMENT = 4,
  ET_ELEMENT_SET = 5,
  ET_PART = 6,
  ET_PART_SET = 7,
  ET_GEOMETRY_SET = 8,
  ET_GEOMETRY = 9,
  ET_LE = 10,
  ET_CR = 41,
  ET_ALL = 100,
  ET_RP = -6,
  ET_DISCRETE_PARTICLE = -7,
  ET_RB = -8,
  ET_SPH = -9,
  ET_CFD = -10,
  ET_PATH = -11
};

struct EntityTypeToken {
  std::string_view token;
  EntityType code;
};

// Keep the size equal to the number of rows: a larger one would add rows with an empty token and
// code 0, and empty text would then parse as ET_NODE.
inline constexpr std::array<EntityTypeToken, 20> kEntityTypeTokens{{
    {"0", ET_NODE},        {"N", ET_NODE},         {"NS", ET_NODE_SET},
    {"M", ET_MATERIAL},    {"FS", ET_FACE_SET},    {"E", ET_ELEMENT},
    {"ES", ET_ELEMENT_SET}, {"P", ET_PART},        {"PS", ET_PART_SET},
    {"GS", ET_GEOMETRY_SET}, {"G", ET_GEOMETRY},   {"LE", ET_LE},
    {"CR", ET_CR},         {"ALL", ET_ALL},        {"RP", ET_RP},
    {"DP", ET_DISCRETE_PARTICLE}, {"RB", ET_RB},   {"SPH", ET_SPH},
    {"CFD", ET_CFD},       {"PATH", ET_PATH},
}};

std::string toUpperEntityTypeToken(std::string_view token);
std::optional<EntityType> parseEntityType(std::string_view token);
std::string_view toEntityTypeToken(EntityType code);
std::vector<std::pair<std::string_view, EntityType>> entityTypeTokens();

}  // namespace input_parser
