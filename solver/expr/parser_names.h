// Built-in name table of the expression language.
#pragma once

#include <cstdint>

struct ParserName {
  const char* name;
  int32_t code;
  int8_t cls;          // evaluation class the name raises the expression to
  int8_t offset_word;  // include id-offset word for the number after the name
  int8_t effect;       // see ParserNameEffect
};

enum ParserNameEffect : int8_t {
  kEffectNone = 0,
  kEffectMineDry = 1,      // iglobal 217
  kEffectAccMax = 2,       // iglobal 519
  kEffectDamage = 3,       // iglobal 1111
  kEffectArgStrain = 4,    // argument flag 1
  kEffectArgRate = 5,      // argument flag 2
  kEffectArgTemp = 6,      // argument flag 3
  kEffectCurve = 7,        // class 2 only without the curve flag
};

extern const ParserName kParserNames[];
extern const int kParserNameCount;
