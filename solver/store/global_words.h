#pragma once
// Named words of the global control blocks, expanded from the one catalogue
// table in global_words.def.
#include <cstdint>

// A word of the integer block (iglobal) or of the real block (rglobal).
struct iglobal_word {
  int32_t number;
};
struct rglobal_word {
  int32_t number;
};

// The word k places after a named word that starts a run (a word per family,
// a list): iglobal(w::tetl_groups + (f - 1)) is the groups word of family f.
constexpr iglobal_word operator+(iglobal_word word, int32_t k) { return {word.number + k}; }
constexpr rglobal_word operator+(rglobal_word word, int32_t k) { return {word.number + k}; }

namespace w {
#define GLOBAL_WORD(block, number, name, meaning) inline constexpr block##global_word name{number};
#include "solver/store/global_words.def"
#undef GLOBAL_WORD
} // namespace w

// The catalogue as data: one entry per named word, integer block first.
struct global_word_entry {
  char block;
  int32_t number;
  const char* name;
  const char* meaning;
};

inline constexpr global_word_entry global_word_catalogue[] = {
#define GLOBAL_WORD(block, number, name, meaning) {#block[0], number, #name, meaning},
#include "solver/store/global_words.def"
#undef GLOBAL_WORD
};
