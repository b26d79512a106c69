#pragma once
// Card readers of the material types, one file per family of models, and the
// pieces of the material input they share. A reader completes the defaults of
// its types' slots, resolves their curve and function references (a reference
// naming nothing stops the run at its field), checks what the card alone can
// check and echoes it into the run report. The common reading (material
// table, thermal and damage cards, derived moduli) is mat_input.cpp's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mat_cards {

constexpr double big = 1.0e20;
constexpr double big_single = 1.0000000200408773e20;  // 1.0e20 as a single-precision value

// Yield and softening stresses of a material for the property checks, and
// whether its card makes it brittle.
struct TypeResult {
    double yield = big, softening = big;
    bool brittle = false;
};

inline int32_t nint(double x) { return static_cast<int32_t>(std::lround(x)); }

// Blank-padded label of the echo (30 characters, or the given width).
std::string label(std::string_view text, std::size_t width = 30);
void echo_r(std::string_view text, double v);
void echo_i(std::string_view text, int32_t v);
void echo_c(std::string_view text, std::string_view value);
// Type name, density and, with elastic_lines, Young's modulus and Poisson's ratio.
void echo_head(int32_t type, const double* s, double e, double nu, bool elastic_lines);

int32_t curve_records();
// Last curve record with the user id; 0 when none.
int32_t find_curve(int32_t user_id);
// Hardening curve of slot 7: user id returned, internal index stored.
void resolve_hardening_curve(double* s, int32_t type, int32_t record, int32_t title_flag, int32_t& user_id);
// Yield and softening stresses from a tabulated hardening curve.
void tabulated_yield(int32_t curve, TypeResult& r);
// Compaction and rate curves of the concrete types 61 and 69 (slots 9, 26
// and 27): user ids replaced by internal indices.
void resolve_concrete_curves(double* s, int32_t type, int32_t record, int32_t title_flag);

// Function references of the material being read (entry 1 is slot 1).
extern int32_t* current_fcn;

// One reader per family: s holds the material's slots (s[0] is slot 1), e and
// nu the elastic constants read so far, record and title_flag place the card
// for messages. Each returns false for a type that is not of its family.
bool read_metal_cards(int32_t type, double* s, int32_t id, int32_t record, int32_t title_flag, double e, double nu,
                      double one_per_second, TypeResult& r);
bool read_geomaterial_cards(int32_t type, double* s, int32_t id, int32_t record, int32_t title_flag, double e,
                            double nu, double one_per_second, TypeResult& r);
bool read_composite_cards(int32_t type, double* s, int32_t id, int32_t record, int32_t title_flag, double e,
                          double nu, double one_per_second, TypeResult& r);
bool read_hyperelastic_cards(int32_t type, double* s, int32_t id, int32_t record, int32_t title_flag, double e,
                             double nu, double one_per_second, TypeResult& r);
bool read_explosive_cards(int32_t type, double* s, int32_t id, int32_t record, int32_t title_flag, double e,
                          double nu, double one_per_second, TypeResult& r);

}  // namespace mat_cards
