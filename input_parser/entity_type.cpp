/*
 * Translates between entity type tokens and codes by linear search through kEntityTypeTokens,
 * ignoring ASCII case when reading a token.
 */
#include "input_parser/entity_type.h"

namespace input_parser {

std::string toUpperEntityTypeToken(std::string_view token) {
  std::string s(token);
  // Only a to z change, independently of the locale; other bytes pass through.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<EntityType> parseEntityType(std::string_view token) {
  const std::string up = toUpperEntityTypeToken(token);
  for (const auto& e : kEntityTypeTokens)
    if (e.token == up) return e.code;
  return std::nullopt;
}

std::string_view toEntityTypeToken(EntityType code) {
  // The first match wins, so ET_NODE yields "0" and not "N".
  for (const auto& e : kEntityTypeTokens)
    if (e.code == code) return e.token;
  return {};
}

std::vector<std::pair<std::string_view, EntityType>> entityTypeTokens() {
  std::vector<std::pair<std::string_view, EntityType>> out;
  for (const auto& e : kEntityTypeTokens) out.emplace_back(e.token, e.code);
  return out;
}

}  // namespace input_parser
