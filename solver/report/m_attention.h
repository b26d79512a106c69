// The solver core's bridge to the attention log: fixed-width, blank-padded
// texts are trimmed and null-terminated before they are handed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace m_attention {
void attention_create(std::string_view path);
void attention_create_log(std::optional<int32_t> tag = std::nullopt);
void attention_add_string(std::string_view name, std::string_view text);
void attention_add_int(std::string_view name, int32_t value);
void attention_add_double(std::string_view name, double value);
void attention_add_ints(std::string_view name, const int32_t* values, int32_t count,
                        std::optional<int32_t> group = std::nullopt);
void attention_add_doubles(std::string_view name, const double* values, int32_t count,
                           std::optional<int32_t> group = std::nullopt);
void attention_add_strings(std::string_view name, const char* block, int32_t count, int32_t width);
void attention_push_log();
}  // namespace m_attention
