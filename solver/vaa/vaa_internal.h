// Shared pieces of the vulnerable area assessment (*VAA with its companion
// commands, and the older *VULNERABLE_AREA_ASSESSMENT): keyword ids, the two
// parameter blocks, the command record of the keyword store and the services
// the set-up, the run and the result files share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace vaa {

// Keyword ids of the keyword store.
inline constexpr int32_t kKeyword = 175;  // *VAA and *VULNERABLE_AREA_ASSESSMENT
inline constexpr int32_t kKwVital = 241;
inline constexpr int32_t kKwMasking = 242;
inline constexpr int32_t kKwSpall = 243;
inline constexpr int32_t kKwTable = 145;

// Frame tables: 21 values per frame for at most 360 horizontal and 90
// vertical frames; value 1 the projected area, value 1 + i the area reached
// with D >= 0.1 i.
inline constexpr int kMaxHorizontal = 360;
inline constexpr int kMaxVertical = 90;
inline constexpr int64_t kFrameTable = 21LL * kMaxHorizontal * kMaxVertical;
inline int64_t frame_entry(int ih, int iv) { return 21LL * ((ih - 1) + int64_t{kMaxHorizontal} * (iv - 1)); }

// Layers of one trajectory kept while it is marched.
inline constexpr int kMaxLayers = 1000;

inline constexpr double kDeg = 57.29577951308232;
inline constexpr double kRad = 0.017453292519943295;

// 1-based words of the integer and real parameter blocks.
inline int32_t& idata(int k) { return db_segment(ip_va_idata)(k); }
inline float& sdata(int k) { return db_segment(ip_va_sdata)(k); }

// The first record of keyword 175 as the keyword store holds it: integers
// 1 to 17, reals 1 to 10 (the older command: integers 1 to 15, reals 1 to
// 12), the 160-character title.
struct Command {
  std::vector<int32_t> ints;
  std::vector<double> reals;
  std::string raw_title;  // 160 characters
  std::string title;      // trimmed, "-no title-" when blank
  int32_t has_title = 0;  // added to the data-line numbers of messages
  int32_t i(int k) const { return k >= 1 && k <= static_cast<int>(ints.size()) ? ints[static_cast<size_t>(k - 1)] : 0; }
  double r(int k) const {
    return k >= 1 && k <= static_cast<int>(reals.size()) ? reals[static_cast<size_t>(k - 1)] : -1e20;
  }
};
Command read_command();
// Number of keyword-175 records, and whether the one record is *VAA (its
// form flag, field 27, is 1).
int32_t command_count();
bool command_is_vaa();

// Part user ids of a part set (every part with a material for -100); an
// unknown set gives an empty list and id -1 when context is 0, otherwise a
// fatal 277 in that context.
std::vector<int32_t> parts_of_set(int32_t& id, int32_t context);

// Mark arrays indexed by internal index from 1 (entry 0 unused): the pointer
// the set services take, which index marks[k - 1].
inline int* marks_from_1(std::vector<int32_t>& v) { return v.data() + 1; }

// Fragment number of every element user id: the connected pieces of the
// solid mesh, numbered from 1 in the order the fragment lists give them
// (0 for an element in no piece).
std::vector<int32_t> element_fragment_map();

// Fatal errors of the companion commands: "Error: " and the text on the
// screen and the run report, exit status 1.
[[noreturn]] void fatal_text(const std::string& text);

}  // namespace vaa
