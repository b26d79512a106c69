// Material input: material table, common fields, thermal and damage cards,
// checks and the run-report echo. The cards of each type are read by the
// family readers of solver/materials/cards/ (user materials here).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/materials/cards/card_ranges.h"
#include "solver/materials/cards/card_readers.h"
#include "solver/materials/eos.h"
#include "solver/report/error.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/report/messages_units.h"
#include "solver/report/run_summary.h"
#include "solver/materials/mat_input.h"
#include "solver/materials/mat_models.h"
#include "solver/deck/keyword.h"
#include "solver/deck/zellib.h"

using korvane::error0;
using korvane::error1;
using namespace mat_cards;

namespace mat_cards {

std::string label(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, std::min(text.size(), width)));
    s.resize(width, ' ');
    return s;
}
void echo_r(std::string_view text, double v) { korvane::write_rinfo(label(text), v, 30); }
void echo_i(std::string_view text, int32_t v) { korvane::write_iinfo(label(text), v, 30, 1); }
void echo_c(std::string_view text, std::string_view value) {
    korvane::write_cinfo(label(text), value, 30, static_cast<int32_t>(value.size()));
}

void echo_head(int32_t type, const double* s, double e, double nu, bool elastic_lines) {
    echo_c("  Type", material_display_name(type));
    echo_r("  Density", s[0]);
    if (elastic_lines) {
        echo_r("  Young's modulus", e);
        echo_r("  Poisson's ratio", nu);
    }
}

int32_t curve_records() { return iglobal(w::function_count) + iglobal(w::curve_count); }

int32_t find_curve(int32_t user_id) {
    const int32_t n = curve_records();
    auto idat = db_segment(ip_lc_idat);
    int32_t found = 0;
    for (int32_t k = 1; k <= n && 10 * int64_t{k} <= idat.count; ++k)
        if (idat(10 * int64_t{k - 1} + 1) == user_id) found = k;
    return found;
}

void resolve_hardening_curve(double* s, int32_t type, int32_t record, int32_t title_flag, int32_t& user_id) {
    user_id = static_cast<int32_t>(std::trunc(s[6]));
    const int32_t k = user_id != 0 ? find_curve(user_id) : 0;
    if (k == 0 || curve_records() <= 0) error1(1000 + type, record, 2 + title_flag, 1, 10, 1, user_id, 0, 0);
    s[6] = static_cast<double>(static_cast<float>(k));
}

void tabulated_yield(int32_t curve, TypeResult& r) {
    double y = 0.0;
    load_curve(curve, 0.0, y);
    r.yield = y;
    auto idat = db_segment(ip_lc_idat);
    auto val = db_segment(ip_lc_val);
    double fmin = 0.0, fmax = 0.0;
    load_curve_min_max(idat.ptr, val.ptr, curve, 0.0, big, fmin, fmax);
    r.softening = fmin;
}

void resolve_concrete_curves(double* s, int32_t type, int32_t record, int32_t title_flag) {
    for (const int slot : {9, 26, 27}) {
        const int32_t user = nint(s[slot - 1]);
        const int32_t index = user != 0 ? find_curve(user) : 0;
        if (user != 0 && index == 0) {
            int32_t line = 0, field = 0;
            mat_pos2row_and_col(slot, line, field);
            error1(1000 + type, record, line + title_flag, field, 10, 1, user, 0, 0);
        }
        if (index != 0 && lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
        s[slot - 1] = index;
    }
}

int32_t* current_fcn = nullptr;

} // namespace mat_cards

namespace {

constexpr int32_t mat_keyword = 9, damage_keyword = 78, thermal_keyword = 80;

std::vector<int32_t> conceal_flags;  // per material, 1-based through material_conceal_flag
std::vector<MaterialCardPlace> card_places;  // per material, 1-based through material_card_place
std::vector<FailureTypeSource> failure_sources;  // per material, 1-based through material_failure_source
std::vector<double> flow_stresses;  // per material, 1-based through material_flow_stress

// Title flag of the command being read: its first data line is line 1 + flag.
int32_t current_title_flag = 0;
int32_t first_line() { return 1 + current_title_flag; }

// Keyword store access of one keyword's records (record r from 1).
struct Records {
    int32_t keyword, count, wi, wr, wc;
    int32_t ints(int32_t r, int32_t f) const {
        auto v = db_segment(ip_ikey.at(keyword));
        const int64_t p = int64_t{r - 1} * wi + f;
        return f <= wi && p <= v.count ? v(p) : 0;
    }
    double reals(int32_t r, int32_t f) const {
        auto v = db_segment(ip_rkey.at(keyword));
        const int64_t p = int64_t{r - 1} * wr + f;
        return f <= wr && p <= v.count ? v(p) : 0.0;
    }
    double refs(int32_t r, int32_t f) const {
        auto v = db_segment(ip_rfcn.at(keyword));
        const int64_t p = int64_t{r - 1} * wr + f;
        return f <= wr && p <= v.count ? v(p) : 0.0;
    }
    std::string title(int32_t r) const {
        auto v = db_segment(ip_ckey.at(keyword));
        std::string s;
        for (int32_t c = 1; c <= wc; ++c) {
            const int64_t p = int64_t{r - 1} * wc + c;
            s += p <= v.count && v(p) != '\0' ? v(p) : ' ';
        }
        return s;
    }
    int32_t conceal(int32_t r) const { return conceal_flag(keyword, r); }
    // First record in store order with the id; 0 when none.
    int32_t find(int32_t id) const {
        for (int32_t k = 1; k <= count; ++k)
            if (ints(k, 1) == id) return k;
        return 0;
    }
};

Records records(int32_t keyword, int32_t wi, int32_t wr, int32_t wc) {
    Records r{keyword, ip_pointer_count(keyword), wi, wr, wc};
    if (ip_pointer(keyword, 2) > 0) r.wi = static_cast<int32_t>(ip_pointer(keyword, 2));
    if (ip_pointer(keyword, 3) > 0) r.wr = static_cast<int32_t>(ip_pointer(keyword, 3));
    return r;
}

bool title_nonblank(const std::string& t) { return t.find_first_not_of(' ') != std::string::npos; }
std::string prepared_title(const std::string& raw, int32_t width, int32_t& nonblank) {
    std::string t;
    korvane::set_title(raw, t, nonblank, width);
    if (!nonblank) t = "-no title-";
    const auto e = t.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : t.substr(0, e + 1);
}

TypeResult handle_type(int32_t type, double* s, int32_t id, int32_t record, int32_t title_flag, double e, double nu,
                       double one_per_second) {
    TypeResult r;
    if (read_metal_cards(type, s, id, record, title_flag, e, nu, one_per_second, r) ||
        read_geomaterial_cards(type, s, id, record, title_flag, e, nu, one_per_second, r) ||
        read_composite_cards(type, s, id, record, title_flag, e, nu, one_per_second, r) ||
        read_hyperelastic_cards(type, s, id, record, title_flag, e, nu, one_per_second, r) ||
        read_explosive_cards(type, s, id, record, title_flag, e, nu, one_per_second, r))
        return r;
    switch (type) {
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19: {
        // User materials: the library's parameters as the card holds them,
        // up to the last nonzero slot of 7 to 79, zeros in between included.
        echo_head(type, s, e, nu, true);
        int last = 0;
        for (int k = 79; k >= 7 && last == 0; --k)
            if (s[k - 1] != 0.0) last = k;
        for (int k = 7; k <= last; ++k) echo_r("  cmat" + std::to_string(k - 1), s[k - 1]);
        // Failure type from the library's setting: the type itself, or the
        // value of the record slot it names.
        // A setting the library gives outside the types or the card's own
        // parameters, or a card field that holds no failure type, stops here.
        int32_t library_type = 0, library_slot = 0;
        if (mat_user_failure_setting(type - 9, library_type, library_slot) &&
            (library_slot != 0 ? library_slot < 7 || library_slot > 61 : library_type < 0 || library_type > 4))
            error1(1000 + type, record, 1 + title_flag, 0, library_slot != 0 ? 16001 : 16002, 1,
                   library_slot != 0 ? library_slot : library_type, 0, 0);
        const int32_t setting = user_variable(5991 + type);
        s[80] = setting < 0 && -setting <= 200 ? s[-setting - 1] : static_cast<double>(std::max(setting, 0));
        if (setting < 0 && -setting <= 200 &&
            !(s[80] >= 0.0 && s[80] <= 4.0 && s[80] == std::floor(s[80]))) {
            int32_t line = 0, field = 0;
            mat_pos2row_and_col(-setting, line, field);
            const std::string value = korvane::info_real_text(s[80]);
            korvane::error2(1000 + type, record, line + title_flag, field, 16000, 1, value, 1,
                            static_cast<int32_t>(value.size()));
        }
        // Slots the library declares to hold curve or function ids: each id
        // must name one; the library receives its internal index minus one.
        for (int j = 0; j < 25; ++j) {
            const int32_t slot = user_variable(5001 + 50 * type + j);
            if (slot < 1 || slot > 200) continue;
            const int32_t user = nint(s[slot - 1]);
            const int32_t index = curve_u2i(user, 0);
            if (index <= 0) {
                int32_t line = 0, field = 0;
                mat_pos2row_and_col(slot, line, field);
                error1(1000 + type, record, line + title_flag, field, 10, 1, user, 0, 0);
            }
            s[slot - 1] = static_cast<double>(index - 1);
        }
        iglobal(w::split_user_material) = 1;
        break;
    }
    default:
        // Types handled elsewhere (or not at all in this build) show their name.
        if (!material_display_name(type).empty()) echo_c("  Type", material_display_name(type));
        echo_r("  Density", s[0]);
        break;
    }
    (void)id;
    return r;
}

bool in_list(int32_t id, int32_t first_word, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        if (iglobal(first_word + k) == id) return true;
    return false;
}

bool has_damage_reference(int32_t t) {
    return t == 1 || t == 2 || t == 3 || t == 6 || (t >= 10 && t <= 19) || t == 22 || t == 24 || t == 32 ||
           t == 33 || t == 39 || t == 41 || t == 50 || t == 54 || t == 56 || t == 57 || t == 64 || t == 65;
}
bool has_thermal_reference(int32_t t) {
    return (t >= 1 && t <= 4) || t == 6 || (t >= 10 && t <= 19) || t == 24 || t == 28 || t == 32 || t == 35 ||
           t == 41 || t == 50 || t == 52 || t == 54 || t == 56 || t == 57 || t == 62 || t == 64 || t == 65 ||
           t == 66 || t == 71;
}
bool has_eos_reference(int32_t t) {
    return (t >= 0 && t <= 3) || (t >= 10 && t <= 14) || t == 28 || t == 41 || t == 50 || t == 54 || t == 57 ||
           t == 62 || t == 63 || t == 68;
}


// The card slot (1-based) whose value decides the failure type of a material
// without a damage card; 0 when the type fixes it.
int32_t failure_type_slot(int32_t t, const double* s) {
    switch (t) {
    case 9: return 15;
    case 20: return 23;
    case 21: case 63: return 25;
    case 23: return 39;
    case 26: return 14;
    case 29: return 20;
    case 31: return s[21] != 0.0 ? 22 : 23;
    case 36: case 37: return 35;
    case 40: case 51: return 27;
    case 53: return 23;
    case 55: return 26;
    case 60: return 30;
    case 61: case 69: return 34;
    case 73: return 20;
    default: return 0;
    }
}

// Internal damage description of types without a damage card (slots 1-based
// through S).
void apply_damage_defaults(int32_t t, double* s, int32_t& brittle_flag) {
    auto S = [s](int k) -> double& { return s[k - 1]; };
    switch (t) {
    case 21:
        if (S(25) == 2.0) {
            S(86) = 1.0;
            if (S(26) > 0.0) {
                S(80) = 100.0;
                S(83) = S(26);
                S(84) = S(85) = 0.0;
                iglobal(w::fracture_energy_tracked) = 1;
            }
        }
        break;
    case 31:
        if (S(19) == 0.0) S(19) = 1.0e20;
        if (S(23) == 0.0) S(23) = 3.0;
        S(80) = 8.0;
        S(81) = S(22) != 0.0 ? S(22) : S(23);
        S(82) = S(7);
        S(83) = S(19);
        S(84) = S(13);
        S(85) = S(14);
        brittle_flag = 1;
        break;
    case 34:
        S(81) = 3.0;
        if (S(23) != 0.0) {
            S(80) = 8.0;
            S(83) = S(23);
            S(84) = S(85) = 0.0;
        }
        break;
    case 20:
        if (S(23) > 0.0) {
            S(81) = 3.0;
            brittle_flag = 1;
        }
        break;
    case 23:
        if (S(39) > 1.0) {
            S(80) = 0.0;
            S(81) = 3.0;
        }
        break;
    case 36:
    case 37:
        if (S(35) > 1.0) {
            S(80) = 0.0;
            S(81) = 3.0;
        }
        break;
    case 40: S(81) = S(27); break;
    case 47:
        S(80) = 8.0;
        S(81) = 5.0;
        S(83) = S(10);
        S(84) = S(11);
        S(85) = S(12);
        brittle_flag = 1;
        break;
    case 51:
        if (S(27) == 0.0) S(81) = 3.0;
        if (S(23) != 0.0) {
            S(80) = 8.0;
            S(82) = 1.0e20;
            S(83) = S(23);
            S(84) = S(85) = 0.0;
        }
        break;
    case 53:
        if (S(23) == 1.0) {
            S(80) = 0.0;
            S(81) = 3.0;
            brittle_flag = 1;
        }
        break;
    case 55:
        if (S(26) >= 1.0) {
            S(80) = 0.0;
            S(81) = S(26) + 2.0;
            brittle_flag = 1;
        }
        break;
    case 60: if (S(30) == 1.0) S(81) = 2.0; break;
    case 61:
        if (S(34) == 1.0) S(81) = 3.0;
        if (S(34) == 2.0) S(81) = 1.0;
        break;
    case 69: if (S(34) == 1.0) S(81) = 3.0; break;
    case 73: if (S(20) == 1.0) S(81) = 3.0; break;
    default: break;
    }
}

} // namespace

// ------------------------------------------------------------ public

std::string_view material_display_name(int32_t type) {
    static constexpr const char* names[74] = {
        "",
        "elastic",
        "Johnson-Cook",
        "metal",
        "rigid",
        "",
        "forming",
        "granular",
        "fluid",
        "orthotropic elastic",
        "user defined 1",
        "user defined 2",
        "user defined 3",
        "user defined 4",
        "user defined 5",
        "user defined 6",
        "user defined 7",
        "user defined 8",
        "user defined 9",
        "user defined 10",
        "Johnson-Holmquist ceramic",
        "Holmquist-Johnson-Cook concrete",
        "foam",
        "composite damage",
        "creep",
        "orthotropic for fiber composites",
        "multi-layer orthotropic",
        "granular with cap",
        "Mooney-Rivlin",
        "Johnson-Cook (field version)",
        "tissue dispersed",
        "ceramic",
        "visco-plastic",
        "forming with R-values",
        "concrete legacy",
        "cable",
        "composite",
        "woven composite",
        "rebar",
        "powder burn",
        "Bergstrom-Boyce (legacy)",
        "Zerilli-Armstrong",
        "Hoek-Brown",
        "Hybrix",
        "fabric",
        "viscous foam",
        "Lee-Tarver",
        "glass",
        "TRIP",
        "modified Cam clay",
        "HSS",
        "concrete 2018",
        "Vendrup",
        "MM ceramic",
        "hot forming (legacy)",
        "MM-Ost ceramic",
        "hot forming",
        "Steinberg-Guinan",
        "",
        "MHJC concrete",
        "concrete",
        "MM concrete",
        "Yeoh",
        "Bergstrom-Boyce",
        "Brintel",
        "function hyper",
        "battery",
        "fabric isotropic",
        "explosive initiation",
        "concrete internal",
        "powder burn porous",
        "explosive JWL",
        "explosive HVRB",
        "ceramic ICOCE",
    };
    return type >= 0 && type <= 73 ? names[type] : "";
}

void mat_pos2row_and_col(int32_t slot, int32_t& line, int32_t& field) {
    line = (slot + 1) / 8 + 1;
    field = ((slot + 1) % 8) + (line != 1 ? 1 : 0);
}

FailureTypeSource material_failure_source(int32_t m) {
    return m >= 1 && m <= static_cast<int32_t>(failure_sources.size()) ? failure_sources[m - 1] : FailureTypeSource{};
}

double material_flow_stress(int32_t m) {
    return m >= 1 && m <= static_cast<int32_t>(flow_stresses.size()) ? flow_stresses[m - 1] : 0.0;
}

MaterialCardPlace material_card_place(int32_t m) {
    return m >= 1 && m <= static_cast<int32_t>(card_places.size()) ? card_places[m - 1] : MaterialCardPlace{};
}

void stop_icoce_point_above_cap(int32_t m, const double* rec) {
    const MaterialCardPlace at = material_card_place(m);
    // With the mean strength within the cap, the Weibull scatter of the
    // reference volume raised the point above it: that field is named.
    if (rec[9] <= rec[11] && rec[17] != 0.0 && rec[18] != 0.0) {
        if (material_conceal_flag(m) == 0)
            korvane::error_detail("field 5 (V_eff) = " + korvane::info_real_text(rec[18]) +
                                  ": the scatter of the strengths gives a point a compressive strength above the cap " +
                                  korvane::info_real_text(rec[11]));
        korvane::error0(1073, at.record, 3 + at.title_lines, 5, 337, 1);
    }
    korvane::error0(1073, at.record, 2 + at.title_lines, 6, 337, 1);
}

int32_t material_conceal_flag(int32_t m) {
    return m >= 1 && m <= static_cast<int32_t>(conceal_flags.size()) ? conceal_flags[m - 1] : 0;
}

namespace {

// Card slots that E and nu of a type stand on (slot 2 and 3 unless the type
// derives them): E from a shear modulus in slot 2, nu from the bulk modulus
// (or the value it is taken from) where the type derives both.
struct ElasticSlots {
    int32_t young = 2, poisson = 3;
};

ElasticSlots elastic_slots(int32_t type) {
    switch (type) {
    case 9: case 26: case 23: return {2, 5};
    case 36: case 37: return {2, 7};
    case 49: return {2, 2};
    case 20: return {2, 20};
    case 21: return {2, 22};
    case 31: case 53: case 55: return {2, 15};
    case 34: case 51: case 60: case 61: case 68: case 69: case 73: return {2, 7};
    case 59: return {2, 18};
    case 72: return {2, 10};
    default: return {};
    }
}

}  // namespace

void check_material_properties(double density, double young, double poisson, double yield_stress,
                               double softening_stress, int32_t id, int32_t type, bool hidden) {
    if (type == 65) return;
    const int32_t code = type + 1000;
    if (density <= 0.0) error0(code, -1, first_line(), 2, 36, 1);
    // A fault of E or nu names the field it comes from: the card's own E or
    // nu, or the shear and bulk moduli they are derived from.
    const ElasticSlots from = elastic_slots(type);
    int32_t line = 0, field = 0;
    mat_pos2row_and_col(from.young, line, field);
    if (young <= 0.0) {
        if (type == 20)
            error0(1020, -1, first_line() + line - 1, field, 235, 1);
        else
            error0(code, -1, first_line() + line - 1, field, 37, 1);
    }
    // Above what the store keeps, E becomes infinite and the wave speeds and
    // contact stiffnesses formed from it are no numbers.
    mat_cards::check_card_value(mat_cards::CardFamily::material, type, "E", "(0, inf)", false, young, -1,
                                first_line() + line - 1, field, hidden);
    if (type == 4 || type == 29) return;
    if (!(poisson < 0.5 && poisson >= 0.0)) {
        mat_pos2row_and_col(from.poisson, line, field);
        error0(code, -1, first_line() + line - 1, field, 38, 1);
    }
    if (iglobal(w::unit_system) == 0) return;
    // The value in the model's units, with the unit's text beside it.
    auto note = [id](const char* text, const char* name, double value, bool with_value, int32_t quantity) {
        m_attention::attention_create_log(15);
        m_attention::attention_add_string("note", text);
        m_attention::attention_add_int("material_id", id);
        if (with_value) {
            m_attention::attention_add_double(name, value);
            const std::string unit(korvane::trim(korvane::get_quantity_string(quantity)));
            m_attention::attention_add_string(std::string(name) + "_unit", unit);
        }
        m_attention::attention_push_log();
        korvane::attention_echo_once(std::string(text) + " ID " + std::to_string(id));
    };
    const double kgm3 = rglobal(w::unit_density), pa = rglobal(w::unit_pressure), ms = rglobal(w::unit_time);
    if (type != 22 && kgm3 > 0.0) {
        const double r = density / kgm3;
        if (r < 500.0 || r > 20000.0) note("Unusual density of material", "density", density, true, 4);
    }
    // The bulk sound speed (K / rho)^(1/2), K = E / (3 (1 - 2 nu)); a fluid
    // gives its bulk modulus itself.
    const double c2 = type == 8 ? young / density : young / ((1.0 - 2.0 * poisson) * 3.0 * density);
    const double c = c2 > 0.0 ? std::sqrt(c2) : 0.0;
    if (ms > 0.0 && (c / ms < 100.0 || c / ms > 10000.0)) note("Unusual speed-of-sound in material", "c", c, true, 7);
    if ((type == 2 || type == 3 || type == 6) && yield_stress != -123456.0 && pa > 0.0) {
        const double y = yield_stress / pa;
        if (y < 1.0e6 || y > 3.0e9) note("Unusual yield stress in material", "yield_stress", yield_stress, true, 5);
        if (softening_stress < 0.5 * yield_stress) note("Unusual softening in material", "", 0.0, false, 0);
    }
}

void get_thermal_parameters(int32_t id, int32_t& kind, double* values, double* refs, int32_t material_type,
                            int32_t id_line, int32_t id_field) {
    kind = 0;
    std::fill_n(values, 6, 0.0);
    std::fill_n(refs, 6, 0.0);
    const Records th = records(thermal_keyword, 2, 6, 80);
    const int32_t r = th.find(id);
    if (r == 0) error1(material_type + 1000, -1, first_line() + id_line - 1, id_field, 63, 1, id, 0, 0);
    kind = th.ints(r, 2);
    for (int k = 0; k < 6; ++k) {
        values[k] = th.reals(r, k + 1);
        refs[k] = th.refs(r, k + 1);
    }
    if (values[3] == 0.0) values[3] = 0.9;
    for (int k = 0; k < 3; ++k) {
        if (refs[k] == 0.0) continue;
        const int32_t index = curve_u2i(nint(refs[k]), 0);
        if (index == 0) error1(thermal_keyword, r, 1, k + 2, 10, 1, nint(refs[k]), 0, 0);
        if (values[3] == 0.0) values[3] = 0.9;
        if (k == 0) {
            refs[3] = index;
            refs[0] = index + curve_records();
        } else {
            refs[k] = index;
        }
    }
    values[0] *= 3.0;
    if (values[1] == 0.0 && material_type != 57) values[1] = big;
}

void write_thermal_parameters(int32_t id, int32_t kind, const double* values, const double* refs,
                              std::string_view title) {
    static constexpr const char* kinds[3] = {"none", "constant", "temperature dependent"};
    korvane::write_iinfo(label("  THERMAL ID"), id, 30, 1);
    echo_c("  TITLE", title.substr(0, std::min<std::size_t>(title.size(), 80)));
    if (kind >= 0 && kind <= 2) echo_c("  Type", kinds[kind]);
    double v[6];
    std::copy_n(values, 6, v);
    if (v[1] == 0.0) v[1] = big;
    if (v[5] == 0.0) v[5] = 1.0;
    if (kind == 1) {
        static constexpr const char* curve_labels[3] = {"  Heat expansion curve", "  Heat capacity curve",
                                                        "  Thermal conductivity curve"};
        static constexpr const char* value_labels[3] = {"  Heat expansion coefficient", "  Heat capacity",
                                                        "  Thermal conductivity"};
        for (int k = 0; k < 3; ++k) {
            if (refs[k] != 0.0)
                echo_i(curve_labels[k], nint(refs[k]));
            else
                echo_r(value_labels[k], v[k]);
        }
        echo_r("  Plastic work conversion", v[3]);
        echo_r("  Reference temperature", v[4]);
        echo_r("  Emissivity", v[5]);
    }
    korvane::write_blank();
}

void get_damage_parameters(int32_t id, int32_t& kind, int32_t& failure_type, double& split_increment,
                           int32_t& interface_flag, double* params, double* refs, int32_t material_type) {
    kind = failure_type = interface_flag = 0;
    split_increment = 0.0;
    std::fill_n(params, 16, 0.0);
    std::fill_n(refs, 16, 0.0);
    const Records dm = records(damage_keyword, 4, 18, 80);
    const int32_t r = dm.find(id);
    if (r == 0) error1(material_type + 1000, -1, first_line(), 5, 61, 1, id, 0, 0);
    failure_type = dm.ints(r, 2);
    interface_flag = dm.ints(r, 3);
    kind = dm.ints(r, 4);
    // Data lines as the deck counts them: a title line comes first.
    const int32_t first = title_nonblank(dm.title(r)) ? 2 : 1;
    // The card knows failure types 0 to 4 only.
    if (failure_type < 0 || failure_type > 4) error1(6000 + kind, r, first, 2, 815, 1, failure_type, 0, 0);
    if (kind == 4) error0(6000 + kind, r, first, 0, 801, 1);
    split_increment = dm.reals(r, 1);
    if (split_increment == 0.0) split_increment = 1.0;
    bool any_ref = false;
    for (int k = 0; k < 16; ++k) {
        params[k] = dm.reals(r, k + 3);
        refs[k] = dm.refs(r, k + 3);
        any_ref = any_ref || refs[k] != 0.0;
    }
    if (failure_type == 4) iglobal(w::split_damage_mean) = iglobal(w::split_copy_state) = 1;
    if (failure_type == 2) iglobal(w::split_user_material) = 1;
    if (failure_type == 3) iglobal(w::split_copy_state) = 1;
    if (any_ref) iglobal(w::gpu_materials) = 0;
    auto one_when_zero = [params](std::initializer_list<int> ks) {
        for (int k : ks)
            if (params[k - 1] == 0.0) params[k - 1] = 1.0;
    };
    switch (kind) {
    case 1: case 11: one_when_zero({6}); break;
    case 4: iglobal(w::gpu_materials) = 0; break;
    case 8:
        if (params[1] == 0.0) params[1] = big;
        iglobal(w::split_copy_history) = 1;
        break;
    case 14: iglobal(w::damage_regularised) = 1; one_when_zero({2, 4}); break;
    case 16: iglobal(w::damage_regularised) = 1; one_when_zero({6, 10, 12}); break;
    case 17: iglobal(w::damage_regularised) = 1; one_when_zero({4, 6}); break;
    case 18:
    case 19:
        if (params[0] <= 0.0) error0(6000 + kind, r, first + 1, 1, 171, 1);
        if (params[1] < 0.0 || params[1] > 1.0) error0(6000 + kind, r, first + 1, 2, 171, 1);
        if (params[2] < 0.0) error0(6000 + kind, r, first + 1, 3, 171, 1);
        if (kind == 19) {
            iglobal(w::damage_regularised) = 1;
            one_when_zero({4, 6});
        }
        break;
    default: break;
    }
}

void write_damage_parameters(int32_t id, int32_t kind, int32_t failure_type, int32_t interface_flag,
                             const double* params, double split_increment, std::string_view title) {
    static constexpr const char* kinds[21] = {
        "none",           "Johnson-Cook",         "Cockcroft-Latham", "Korvane isotropic",  "Korvane anisotropic",
        "strain",         "Korvane",              "MTSB",             "brittle",            "C-L anisotropic",
        "C-L (0/45/90)",  "Adiabatic shear band", "Hosford-Coulomb",  "Xue-Wierzbicki",     "C-L regularize",
        "Goldthorpe",     "J-C regularize",       "C-L (0/45/90) regularize", "C-L extended",
        "C-L extended regularize", "J-C modified"};
    static const std::vector<std::vector<const char*>> names = {
        {},
        {"D1", "D2", "D3", "D4", "D5", "eps0", "T0", "Tm", "eps_m"},
        {"Wc", "GI", "sigs", "ts", "as", "bs"},
        {"Azel", "Bzel", "Wzel"},
        {"Azel", "Bzel", "Czel", "Wzel"},
        {"Egeo_fail", "Emax_fail", "Emin_fail", "Evol_fail", "Edev_fail"},
        {"Wc", "n", "GI", "sigs", "ts", "as", "ns"},
        {"a", "b", "alpha", "eps_m"},
        {"sigs", "Kc", "ts", "as", "bs"},
        {"Wc1", "Wc2", "Wc3"},
        {"Wc0", "Wc45", "Wc90"},
        {"h0", "h1", "h2", "h3", "h4", "dmg_max"},
        {"a", "b", "c", "n", "Ta", "Tb", "sigs", "ts", "as", "cr", "edot_r", "GI"},
        {"c1", "c2", "c3", "c4", "n"},
        {"Wc", "ratio0", "dmg0", "c"},
        {"S", "A", "cap"},
        {"D1", "D2", "D3", "D4", "D5", "eps0", "T0", "Tm", "eps_m", "ratio0", "dmg0", "c"},
        {"Wc0", "Wc45", "Wc90", "ratio0", "dmg0", "c"},
        {"Wc", "phi", "gamma", "sigs", "ts", "as", "bs"},
        {"Wc", "phi", "gamma", "ratio0", "dmg0", "c"},
        {"D1", "epsc", "epst", "alpha"},
    };
    korvane::write_iinfo(label("  DAMAGE ID"), id, 30, 1);
    echo_c("  TITLE", title.substr(0, std::min<std::size_t>(title.size(), 80)));
    if (kind >= 0 && kind <= 20) echo_c("  Type", kinds[kind]);
    if (failure_type == 0) echo_c("  Failure type", "zero stress");
    if (failure_type == 1) echo_c("  Failure type", "element erosion");
    if (failure_type >= 2 && failure_type <= 4) {
        static constexpr const char* dirs[3] = {"strain based", "stress based", "mixed"};
        echo_c("  Failure type", "node splitting");
        echo_c("  Crack direction", dirs[failure_type - 2]);
        echo_r("  Split damage increment", split_increment);
    }
    if (failure_type > 1) echo_c("  Material interface cracks", interface_flag == 0 ? "allowed" : "not allowed");
    if (kind >= 1 && kind <= 20) {
        const auto& n = names[static_cast<std::size_t>(kind)];
        for (std::size_t k = 0; k < n.size(); ++k) {
            double v = params[k];
            if ((kind == 1 || kind == 16) && k == 2) v = std::abs(v);
            echo_r(std::string("  ") + n[k], v);
        }
    }
    if ((kind == 2 && params[1] > 0.0) || (kind == 12 && params[11] > 0.0)) iglobal(w::crack_tip_marking) = 1;
    if ((kind == 8 && failure_type > 1) || (kind == 2 && params[1] > 0.0 && failure_type > 1)) iglobal(w::fracture_energy_tracked) = 1;
    korvane::write_blank();
}

void init_mat_data(int32_t& brittle_flag) {
    const Records mt = records(mat_keyword, 2, 62, 160);
    const Records dm = records(damage_keyword, 4, 18, 80);
    const Records th = records(thermal_keyword, 2, 6, 80);

    // Duplicate ids.
    for (int32_t i = 1; i <= mt.count; ++i) {
        iglobal(w::error_instance) = i;
        for (int32_t j = i + 1; j <= mt.count; ++j) {
            if (mt.ints(i, 1) != mt.ints(j, 1)) continue;
            const int32_t id = mt.ints(i, 1);
            error1(mt.ints(i, 2) + 1000, i, 1 + title_nonblank(mt.title(i)), 1, 50, 0, id, 0, 4);
            error1(mt.ints(j, 2) + 1000, j, 1 + title_nonblank(mt.title(j)), 1, 50, 1, id, 0, 4);
        }
    }
    for (int32_t i = 1; i <= mt.count; ++i) {
        const int32_t id = mt.ints(i, 1);
        if (id < 1 || id > 999999999) {
            iglobal(w::error_instance) = i;
            error1(mt.ints(i, 2) + 1000, i, 1 + title_nonblank(mt.title(i)), 1, 3, 1, id, 0, 0);
        }
        const int32_t t = mt.ints(i, 2);
        if (t < 0 || t > 73) error0(1000, i, 1, 1, 4, 1);
    }

    // Order by ascending id (stable on ties).
    const int32_t nmat = mt.count;
    std::vector<int32_t> order(static_cast<std::size_t>(nmat));
    for (int32_t k = 0; k < nmat; ++k) order[static_cast<std::size_t>(k)] = k + 1;
    std::stable_sort(order.begin(), order.end(),
                     [&mt](int32_t a, int32_t b) { return mt.ints(a, 1) < mt.ints(b, 1); });
    iglobal(w::material_count) = nmat;

    auto grow = [](auto slot, int64_t need) {
        const int64_t have = db_segment(slot).count;
        if (have < need) db_resize(slot, 0, need - have);
    };
    grow(ip_mat_i2u, nmat + 1);
    grow(ip_mat_type, nmat + 1);
    grow(ip_mat_parm, 200 * int64_t{nmat} + 200);
    grow(ip_mat_fcn, 200 * int64_t{nmat} + 200);
    conceal_flags.assign(static_cast<std::size_t>(nmat + 1), 0);
    card_places.assign(static_cast<std::size_t>(nmat + 1), MaterialCardPlace{});
    failure_sources.assign(static_cast<std::size_t>(nmat + 1), FailureTypeSource{});
    flow_stresses.assign(static_cast<std::size_t>(nmat + 1), 0.0);

    for (int32_t m = 1; m <= nmat; ++m) {
        const int32_t r = order[static_cast<std::size_t>(m - 1)];
        db_word(ip_mat_i2u, m) = mt.ints(r, 1);
        db_word(ip_mat_type, m) = mt.ints(r, 2);
        auto parm = db_segment(ip_mat_parm);
        auto fcn = db_segment(ip_mat_fcn);
        for (int32_t k = 1; k <= 200; ++k) {
            parm(200 * int64_t{m - 1} + k) = k <= mt.wr ? mt.reals(r, k) : 0.0;
            fcn(200 * int64_t{m - 1} + k) = k <= mt.wr ? nint(mt.refs(r, k)) : 0;
        }
        // The conceal flag comes from the command's position record; the
        // card's own fields are all the user's.
        conceal_flags[static_cast<std::size_t>(m - 1)] = mt.conceal(r) != 0 ? 1 : 0;
    }

    const int32_t units = iglobal(w::unit_system);
    const double one_per_second = units == 3 ? 1.0e-6 : (units == 5 || units == 7 || units == 8) ? 1.0e-3 : 1.0;

    if (nmat >= 1) {
        korvane::write_iinfo("[ MATERIAL PROPERTIES ]", 0, 23, 0);
        korvane::write_blank();
    }
    // Damage cards: every parameter within its range, referenced or not.
    for (int32_t i = 1; i <= dm.count; ++i) {
        std::vector<double> card(static_cast<std::size_t>(dm.wr)), card_refs(card.size());
        for (int32_t k = 1; k <= dm.wr; ++k) {
            card[static_cast<std::size_t>(k - 1)] = dm.reals(i, k);
            card_refs[static_cast<std::size_t>(k - 1)] = dm.refs(i, k);
        }
        iglobal(w::error_instance) = i;
        const int32_t title_lines = title_nonblank(dm.title(i)) ? 1 : 0;
        // An id of 0 or below names the card for no material: it stops here
        // rather than at the field of the material that names the card.
        check_card_value(CardFamily::damage, dm.ints(i, 4), "damage card id", "[1, inf)", true, dm.ints(i, 1), i,
                         1 + title_lines, 1, dm.conceal(i) != 0);
        check_card_ranges(CardFamily::damage, dm.ints(i, 4), card.data(), card_refs.data(), dm.wr, i, title_lines,
                          dm.conceal(i) != 0);
    }
    std::vector<int32_t> withheld_damage, withheld_thermal;
    bool damage_needed = false, thermal_needed = false, failure_type_3 = false;
    double yield = big, softening = big;

    for (int32_t m = 1; m <= nmat; ++m) {
        const int32_t r = order[static_cast<std::size_t>(m - 1)];
        iglobal(w::error_instance) = r;
        const int32_t id = db_word(ip_mat_i2u, m);
        const int32_t t = db_word(ip_mat_type, m);
        double* s = &db_word(ip_mat_parm, 200 * int64_t{m - 1} + 1);
        const int32_t conceal = material_conceal_flag(m);
        iglobal(w::secret_flag) = conceal;
        iglobal(w::echo_off) = conceal;

        int32_t eos_id = 0;
        if (has_eos_reference(t)) eos_id = nint(s[5]);
        if (t == 8) eos_id = nint(s[4]);
        s[99] = eos_id;
        if (eos_id != 0) iglobal(w::eos_in_use) = 1;

        int32_t title_flag = 0;
        const std::string title = prepared_title(mt.title(r), 160, title_flag);
        current_title_flag = title_flag;
        card_places[static_cast<std::size_t>(m - 1)] = {r, title_flag};
        // The elastic and Mooney-Rivlin steps keep the pressure of their own
        // bulk modulus: an equation of state named there would be read and
        // never run, so the card is refused at its field.
        if ((t == 1 || t == 28) && eos_id != 0)
            korvane::error1(1000 + t, r, 1 + title_flag, 7, 16620, 1, eos_id, 0, 0);
        {
            // The card's values as written, before defaults replace zeros.
            std::vector<double> card(static_cast<std::size_t>(mt.wr)), card_refs(card.size());
            for (int32_t k = 1; k <= mt.wr; ++k) {
                card[static_cast<std::size_t>(k - 1)] = mt.reals(r, k);
                card_refs[static_cast<std::size_t>(k - 1)] = mt.refs(r, k);
            }
            check_card_ranges(CardFamily::material, t, card.data(), card_refs.data(), mt.wr, r,
                              title_flag, conceal != 0);
            // Every card's density: above what the store keeps it becomes
            // infinite, and so do the masses, moduli and wave speeds formed
            // from it (0 or below stops with the property check's message).
            if (card[0] > 0.0)
                check_card_value(CardFamily::material, t, "density", "(0, inf)", false, card[0], r, 1 + title_flag, 2,
                                 conceal != 0);
            // Below the smallest number the store keeps in full precision it
            // becomes 0 there, and the wave speeds formed from it infinite.
            if (card[0] > 0.0 && card[0] < static_cast<double>(std::numeric_limits<float>::min()))
                check_card_value(CardFamily::material, t, "density", "[1.2e-38, inf)", false, card[0], r,
                                 1 + title_flag, 2, conceal != 0);
        }

        // Elastic constants.
        double e = s[1], nu = s[2];
        auto from_moduli = [&](double gs, double kb, bool store) {
            nu = (3.0 * kb - 2.0 * gs) / (6.0 * kb + 2.0 * gs);
            e = 2.0 * gs * (1.0 + nu);
            if (store) {
                s[1] = e;
                s[2] = nu;
            }
        };
        switch (t) {
        case 57:
            if (s[0] <= 0.0) error0(1057, r, 1 + title_flag, 2, 36, 1);
            if (s[1] <= 0.0) error0(1057, r, 1 + title_flag, 3, 345, 1);
            if (s[2] <= 0.0) error0(1057, r, 1 + title_flag, 4, 346, 1);
            s[196] = s[1];
            s[197] = s[2];
            from_moduli(s[1], s[2], true);
            break;
        case 20: from_moduli(s[1], s[19], true); break;
        case 21: from_moduli(s[1], s[21], true); break;
        case 31: case 53: case 55: from_moduli(s[1], s[14], true); break;
        case 34: case 51: case 60: case 61: case 68: case 69: case 73: from_moduli(s[1], s[6], true); break;
        case 59: from_moduli(s[1], s[18] != 0.0 ? s[17] / s[18] : 0.0, true); break;
        case 46: from_moduli(s[1], jwl_bulk(s[9], s[10], s[11], s[12], s[13], 1.0, lee_tarver_zero_pressure_energy(s), 0.0), false); break;
        case 72: {
            const double g_card = s[1];
            from_moduli(s[1], s[9] * s[9] * s[0], true);
            // The bulk modulus rho0 c0^2 comes from c0 (line 2 field 4): a c0
            // of 0 leaves none; a bulk modulus below 2 G / 3 leaves a negative
            // Poisson's ratio, and c0 (of either sign: below 0 selects the
            // logarithmic pressure) is held to the speed that G and rho0 ask.
            if (nu < 0.0) {
                if (s[9] == 0.0) error0(1072, r, 2 + title_flag, 4, 220, 1);
                const double least = std::sqrt(2.0 * g_card / (3.0 * s[0]));
                if (std::isfinite(least) && least > 0.0) {
                    char bound[40];
                    std::snprintf(bound, sizeof bound, "%.6g", least * (1.0 + 1.0e-6));
                    const std::string range = std::string("(-inf, -") + bound + "] or [" + bound + ", inf)";
                    check_card_value(CardFamily::material, t, "c0", range.c_str(), false, s[9], r, 2 + title_flag, 4,
                                     conceal != 0);
                }
                error0(1072, r, 1 + title_flag, 3, 220, 1);
            }
            break;
        }
        case 24: {
            // Nine fields may be functions of temperature: their indices go
            // to slots 22, 23 and 27 to 33; E and nu work with their values at 0.
            static constexpr int slots[] = {2, 3, 7, 8, 9, 10, 11, 12, 13};
            static constexpr int targets[] = {22, 23, 27, 28, 29, 30, 31, 32, 33};
            const auto idat = db_segment(ip_lc_idat);
            for (int j = 0; j < 9; ++j) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + slots[j]);
                int32_t index = 0;
                bool analytic = false;
                for (int32_t c = 1; ref != 0 && c <= curve_records() && 10 * int64_t{c} <= idat.count; ++c)
                    if (idat(10 * int64_t{c - 1} + 1) == ref) {
                        index = c;
                        analytic = analytic || idat(10 * int64_t{c - 1} + 4) >= 2;
                    }
                if (ref != 0 && !analytic)
                    error1(1024, r, (j < 2 ? 1 : 2) + title_flag, j < 2 ? 3 + j : j - 1, 10, 1, ref, 0, 0);
                s[targets[j] - 1] = static_cast<double>(static_cast<float>(analytic ? index : 0));
                if (analytic && j < 2) load_curve(index, 0.0, j == 0 ? e : nu);
            }
            break;
        }
        case 41: {
            // E and nu may be curves over temperature; the working values are
            // theirs at 0. A reference naming no curve stops the run.
            for (int k = 0; k < 2; ++k) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 2 + k);
                const int32_t index = ref != 0 ? curve_u2i(ref, 0) : 0;
                if (ref != 0 && index == 0) error1(1041, r, 1 + title_flag, 3 + k, 10, 1, ref, 0, 0);
                s[30 + k] = index;
                if (index != 0) {
                    if (lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
                    load_curve(index, 0.0, k == 0 ? e : nu);
                }
            }
            break;
        }
        case 50: {
            // E, nu, A, B, n and the viscous stress may be curves: their
            // indices go to slots 31 to 36; E and nu work with their values
            // at 0. A reference naming no curve stops the run at its field.
            static constexpr int slots[] = {2, 3, 7, 8, 9, 10};
            for (int j = 0; j < 6; ++j) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + slots[j]);
                const int32_t index = ref != 0 ? find_curve(ref) : 0;
                if (ref != 0 && index == 0)
                    error1(1050, r, (j < 2 ? 1 : 2) + title_flag, j < 2 ? 3 + j : j - 1, 10, 1, ref, 0, 0);
                if (index != 0 && lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
                s[30 + j] = index;
                if (index != 0 && j < 2) {
                    load_curve(index, 0.0, j == 0 ? e : nu);
                    s[1 + j] = j == 0 ? e : nu;
                }
            }
            s[36] = s[37] = s[38] = 0.0;
            break;
        }
        case 52: {
            // E and nu may be curves over temperature (indices in slots 38
            // and 39, values at 0 working); slot 28 names the Burgers vector
            // curve, which the model needs: an id naming no curve stops.
            for (int k = 0; k < 2; ++k) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 2 + k);
                const int32_t index = ref != 0 ? find_curve(ref) : 0;
                if (ref != 0 && index == 0) error1(1052, r, 1 + title_flag, 3 + k, 10, 1, ref, 0, 0);
                s[37 + k] = index;
                if (index != 0) {
                    load_curve(index, 0.0, k == 0 ? e : nu);
                    s[1 + k] = k == 0 ? e : nu;
                }
            }
            break;
        }
        case 54:
        case 56: {
            // E and nu may be curves over temperature: their indices go to
            // slots 31, 32 (type 54) or 101, 102 (type 56); the working
            // values are theirs at 0 while the card values stay.
            for (int k = 0; k < 2; ++k) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 2 + k);
                const int32_t index = ref != 0 ? find_curve(ref) : 0;
                // A reference naming no curve would leave the modulus at 0.
                if (ref != 0 && index == 0) error1(1000 + t, r, 1 + title_flag, 3 + k, 10, 1, ref, 0, 0);
                s[(t == 54 ? 30 : 100) + k] = index;
                if (index != 0) {
                    if (lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
                    load_curve(index, 0.0, k == 0 ? e : nu);
                }
            }
            break;
        }
        case 27:
            // E and nu may be curves of the compaction; the working values are
            // theirs at 0. A reference naming no curve stops the run.
            for (int k = 0; k < 2; ++k) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 2 + k);
                const int32_t index = ref != 0 ? curve_u2i(ref, 0) : 0;
                if (ref != 0 && index == 0) error1(1027, r, 1 + title_flag, 3 + k, 10, 1, ref, 0, 0);
                s[30 + k] = index;
                if (index != 0) {
                    if (lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
                    load_curve(index, 0.0, k == 0 ? e : nu);
                    s[1 + k] = k == 0 ? e : nu;
                }
            }
            break;
        case 64:
            // Working moduli of E and nu at 0 when they are functions; the
            // slots keep the card values.
            for (int k = 0; k < 2; ++k) {
                const int32_t ref = db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 2 + k);
                const int32_t index = ref != 0 ? find_curve(ref) : 0;
                if (index != 0) load_curve(index, 0.0, k == 0 ? e : nu);
            }
            break;
        case 9: nu = s[4]; break;
        case 26: e = std::max({s[1], s[2], s[6]}); nu = s[4]; break;
        case 23: nu = s[2] != 0.0 ? s[4] * s[1] / s[2] : 0.0; break;
        case 36: case 37: nu = s[2] != 0.0 ? s[6] * s[1] / s[2] : 0.0; break;
        case 49: nu = s[1]; s[2] = s[1]; break;
        case 4: e = 1.0; break;
        default: break;
        }
        double g = e / (2.0 * (1.0 + nu));
        double gp = e / 2.0 / (1.0 + nu);
        double kp = e / 3.0 / (1.0 - 2.0 * nu);
        if (t == 8) {
            nu = 0.0;
            gp = s[6];
            kp = e;
        }
        if (t == 28 || t == 40 || t == 62 || t == 63) kp = s[1];
        if (t == 28) {
            // E from the two constants, Poisson's ratio from E and the card's K.
            e = 6.0 * (s[6] + s[7]);
            nu = kp != 0.0 ? (3.0 * kp - e) / (6.0 * kp) : -1.0;
            // C1 + C2 too large for K, or below 0: the larger of the two
            // constants is named.
            if (!(nu >= 0.0 && nu <= 0.5))
                error1(1028, r, 2 + title_flag, std::fabs(s[7]) > std::fabs(s[6]) ? 2 : 1, 220, 1, id, 0, 0);
            g = gp = e / (2.0 * (1.0 + nu));
        }
        if (t == 62) {
            // Small-strain shear modulus of the Yeoh energy, 2 C10.
            g = gp = 2.0 * s[6];
            nu = (3.0 * kp - 2.0 * gp) / (6.0 * kp + 2.0 * gp);
            e = 2.0 * gp * (1.0 + nu);
            // C10 too large for K, or below 0.
            if (!(nu >= 0.0 && nu <= 0.5)) error1(1062, r, 2 + title_flag, 1, 220, 1, id, 0, 0);
        }
        if (t == 40 || t == 63) {
            // Shear modulus of network A; E and nu follow it.
            g = gp = s[6];
            nu = 0.49;
            e = 3.0 * s[6];
        }
        if (t == 30) kp = s[8];
        if (t == 30) {
            nu = 0.0;
            e = std::max(2.0 * s[1], s[17]);
            g = gp = e / 2.0;
        }

        // Damage reference.
        int32_t damage_id = 0;
        if (has_damage_reference(t)) damage_id = nint(s[3]);
        if (damage_id != 0) {
            int32_t kind = 0, ftype = 0, iface = 0;
            double split = 0.0, params[16], refs[16];
            get_damage_parameters(damage_id, kind, ftype, split, iface, params, refs, t);
            // The energy-function solid never fails a point and keeps no
            // strain a criterion could read: a damage card would be taken
            // and do nothing.
            if (t == 65) error0(1065, r, first_line(), 5, 16320, 1);
            if (t != 3) {
                if (kind == 14) error0(t + 1000, r, 1 + title_flag, 5, 260, 1);
                if (kind == 16) error0(t + 1000, r, 1 + title_flag, 5, 333, 1);
                if (kind == 19) error0(t + 1000, r, 1 + title_flag, 5, 335, 1);
                if (kind == 17) error0(t + 1000, r, 1 + title_flag, 5, 334, 1);
            }
            // The high-strength steel keeps no material axes for the
            // direction-dependent criteria.
            if (t == 50 && (kind == 9 || kind == 10)) error0(t + 1000, r, 1 + title_flag, 5, 710, 1);
            s[79] = kind;
            s[80] = ftype;
            for (int k = 0; k < 16; ++k) s[81 + k] = params[k];
            s[98] = 0.0;
            s[68] = 0.0;
            s[97] = iface;
            s[103] = split;
            // With a damage card slot 62 holds the field id of its third
            // parameter: 0 unless that parameter is given as a field.
            s[61] = 0.0;
            for (int k = 0; k < 8; ++k)
                if (refs[k] != 0.0) s[59 + k] = field_u2i(nint(refs[k]));
            if (t == 1 && kind != 5 && kind != 6 && kind != 8) error0(1001, r, first_line(), 5, 62, 1);
            // The elastic material has no plastic strain: the stretch-weighted
            // criterion adds to it only its stress damage past sigs, which
            // only node splitting acts on.
            if (t == 1 && kind == 6) {
                const int32_t card = dm.find(damage_id), card_line = 1 + title_nonblank(dm.title(card));
                if (!(params[3] > 0.0) && refs[3] == 0.0) {
                    korvane::error_detail("field 4 (sigs) = " + std::string(korvane::trim(korvane::fmt_g(params[3], 14, 6))) +
                                          "; allowed: above 0");
                    error0(6006, card, card_line + 1, 4, 16340, 1);
                }
                if (ftype <= 1) error1(6006, card, card_line, 2, 16341, 1, ftype, 0, 0);
            }
        }
        if (damage_id == 0) apply_damage_defaults(t, s, brittle_flag);
        if (t == 9) {
            const double erode = s[14];
            if (erode >= 2.0) {
                s[79] = 8;
                s[80] = 3;
                s[81] = s[8];
                s[82] = s[16];
                s[83] = s[17];
                s[84] = s[18];
                brittle_flag = 1;
            } else {
                s[80] = erode;
            }
        }

        // Thermal reference.
        int32_t thermal_id = 0;
        if (has_thermal_reference(t)) thermal_id = nint(s[4]);
        if (thermal_id != 0) {
            int32_t kind = 0;
            double values[6], refs[6];
            get_thermal_parameters(thermal_id, kind, values, refs, t);
            for (int k = 0; k < 6; ++k) s[70 + k] = values[k];
            for (int k = 0; k < 3; ++k) s[76 + k] = refs[k];
            s[119] = kind;
        }
        if (t == 48) {
            // Two thermal cards, one per phase: values into slots 50 to 54
            // and 55 to 59, curve references into 60 to 63 and 64 to 67.
            for (int c = 0; c < 2; ++c) {
                int32_t kind = 0;
                double values[6], refs[6];
                get_thermal_parameters(nint(s[28 + c]), kind, values, refs, t, 4, 7 + c);
                for (int k = 0; k < 5; ++k) s[49 + 5 * c + k] = values[k];
                for (int k = 0; k < 4; ++k) s[59 + 4 * c + k] = refs[k];
                if (c == 0) s[119] = kind;
            }
        }

        // Echo.
        iglobal(w::echo_off) = 0;
        echo_i("  MATERIAL ID", id);
        echo_c("  TITLE", title);
        {
            int32_t calibration = 0, revision = 0;
            std::string identifier, object_title;
            if (zellib::zellib_get_object_data(1, id, calibration, revision, identifier, object_title) != 0) {
                const auto e2 = identifier.find_last_not_of(' ');
                echo_c("  Type", "Object");
                echo_c("  OBJECT ID", e2 == std::string::npos ? std::string() : identifier.substr(0, e2 + 1));
                korvane::write_iinfo(label("  Calibration number"), calibration, 30, 1);
                korvane::write_iinfo(label("  Revision number"), revision, 30, 1);
            }
        }
        iglobal(w::echo_off) = conceal;
        if (in_list(id, 562, 200) || in_list(id, 1979, 1000)) {
            iglobal(w::echo_off) = 1;
            if (damage_id != 0) withheld_damage.push_back(damage_id);
            if (thermal_id != 0) withheld_thermal.push_back(thermal_id);
        }
        if (iglobal(w::echo_off) == 0) {
            if (damage_id != 0) echo_i("  Damage property ID", damage_id);
            if (thermal_id != 0) echo_i("  Thermal property ID", thermal_id);
            if (t == 48 && nint(s[28]) != 0) {
                echo_i("  Thermal property ID1", nint(s[28]));
                echo_i("  Thermal property ID2", nint(s[29]));
            }
            damage_needed = damage_needed || damage_id != 0;
            thermal_needed = thermal_needed || thermal_id != 0;
        }

        current_fcn = &db_word(ip_mat_fcn, 200 * int64_t{m - 1} + 1);
        const TypeResult tr = handle_type(t, s, id, r, title_flag, e, nu, one_per_second);
        if (tr.yield != big) yield = tr.yield;
        flow_stresses[static_cast<std::size_t>(m - 1)] = tr.yield != big && tr.yield > 0.0 ? tr.yield : 0.0;
        if (tr.softening != big) softening = tr.softening;
        if (tr.brittle) brittle_flag = 1;
        if (t == 8) kp = s[1];
        if (t == 62) {
            s[1] = e;
            s[2] = nu;
            s[80] = 1.0;
        }
        if (t == 40 || t == 63) {
            s[1] = e;
            s[2] = nu;
        }
        if (t == 65) {
            // Working moduli of W at the undeformed state.
            function_hyper_moduli(s, gp, kp);
            if (!(gp > 0.0 && kp > 0.0)) error1(1065, r, -1, -1, 220, 1, id, 0, 0);
            g = gp;
            nu = (3.0 * kp - 2.0 * gp) / (6.0 * kp + 2.0 * gp);
            e = 2.0 * gp * (1.0 + nu);
        }
        if (t == 28) {
            // The echo showed the card's bulk modulus; the slots now take E and nu.
            s[1] = e;
            s[2] = nu;
        }

        if (nint(s[79]) == 8) brittle_flag = 1;
        if (t == 60 || t == 51) brittle_flag = 1;
        if (eos_id != 0) write_eos_parameters(eos_id, r, t, s);
        korvane::write_blank();

        s[41] = s[195] = g;
        s[42] = s[196] = gp;
        s[43] = s[197] = kp;
        if (nint(s[80]) == 3) failure_type_3 = true;
        // Where the failure type came from: the damage card's field, the
        // card field that selects it, or the card itself.
        {
            FailureTypeSource& src = failure_sources[static_cast<std::size_t>(m - 1)];
            if (damage_id != 0) {
                src = {6000 + nint(s[79]), records(damage_keyword, 4, 18, 80).find(damage_id), 1, 2};
            } else {
                // A type default (the card's slot left empty) points at the card.
                const int32_t slot = failure_type_slot(t, s);
                int32_t line = 1, field = 0;
                if (slot > 0 && slot <= mt.wr && mt.reals(r, slot) != 0.0) mat_pos2row_and_col(slot, line, field);
                src = {1000 + t, r, line + title_flag, field};
            }
        }

        const bool unchecked = (t >= 10 && t <= 19) || t == 28 || t == 29 || t == 30 || t == 39 || t == 48 || t == 62;
        // A composite's working Poisson's ratio is nuba Ea / Eb (nu21 e11 / e22
        // with damage): where the card's ratio alone is sound, the moduli make
        // the product none, and the message stands on Eb.
        if (t == 23 || t == 36 || t == 37) {
            const double ratio = t == 23 ? s[4] : s[6];
            const char* const names = t == 23 ? " (e22) = " : " (Eb) = ";
            const char* const product = t == 23 ? ": nu21 e11 / e22 = " : ": nuba Ea / Eb = ";
            if (!(nu >= 0.0 && nu < 0.5) && ratio >= 0.0 && ratio < 0.5 && s[2] != 0.0) {
                int32_t line = 0, field = 0;
                mat_pos2row_and_col(3, line, field);
                korvane::error_detail("field " + std::to_string(field) + names + korvane::info_real_text(s[2]) +
                                      product + korvane::info_real_text(nu) + ", allowed [0, 0.5): " +
                                      (t == 23 ? "e22" : "Eb") + " above " + korvane::info_real_text(2.0 * ratio * s[1]));
                error0(1000 + t, r, line + title_flag, field, 38, 1);
            }
        }
        if (!unchecked) {
            iglobal(w::error_instance) = r;
            check_material_properties(s[0], t == 8 ? s[1] : e, t == 8 ? 0.0 : nu, yield, softening, id, t,
                                      conceal != 0);
        } else if (!(s[0] > 0.0)) {
            // These types check their own elastic constants, but every one
            // of them needs a mass: a density of 0 or below ended the run
            // later on a critical step that is not a number.
            error0(1000 + t, r, 1 + title_flag, 2, 36, 1);
        }
        iglobal(w::echo_off) = 0;
    }
    current_title_flag = 0;

    bool all_rigid = true;
    for (int32_t m = 1; m <= nmat; ++m) all_rigid = all_rigid && db_word(ip_mat_type, m) == 4;
    if (all_rigid) iglobal(w::gpu_elements) = 0;

    if (dm.count > 0 && damage_needed) {
        korvane::write_iinfo("[ DAMAGE PROPERTIES ]", 0, 21, 0);
        korvane::write_blank();
        for (int32_t i = 1; i <= dm.count; ++i)
            for (int32_t j = i + 1; j <= dm.count; ++j)
                if (dm.ints(i, 1) == dm.ints(j, 1))
                    error0(damage_keyword, j, 1 + title_nonblank(dm.title(j)), 1, 229, 1);
        for (int32_t i = 1; i <= dm.count; ++i) {
            const int32_t did = dm.ints(i, 1);
            if (did == 0 || std::find(withheld_damage.begin(), withheld_damage.end(), did) != withheld_damage.end())
                continue;
            iglobal(w::echo_off) = dm.conceal(i) != 0 ? 1 : 0;  // a concealed card is not echoed
            double params[16];
            for (int k = 0; k < 16; ++k) params[k] = dm.reals(i, k + 3);
            int32_t nb = 0;
            write_damage_parameters(did, dm.ints(i, 4), dm.ints(i, 2), dm.ints(i, 3), params, dm.reals(i, 1),
                                    prepared_title(dm.title(i), 80, nb));
        }
    }
    if (th.count > 0 && thermal_needed) {
        korvane::write_iinfo("[ THERMAL PROPERTIES ]", 0, 22, 0);
        korvane::write_blank();
        for (int32_t i = 1; i <= th.count; ++i) {
            const int32_t tid = th.ints(i, 1);
            if (tid == 0 ||
                std::find(withheld_thermal.begin(), withheld_thermal.end(), tid) != withheld_thermal.end())
                continue;
            iglobal(w::echo_off) = th.conceal(i) != 0 ? 1 : 0;
            double values[6], refs[6];
            for (int k = 0; k < 6; ++k) {
                values[k] = th.reals(i, k + 1);
                refs[k] = th.refs(i, k + 1);
            }
            int32_t nb = 0;
            write_thermal_parameters(tid, th.ints(i, 2), values, refs, prepared_title(th.title(i), 80, nb));
        }
    }
    iglobal(w::echo_off) = 0;
    if (failure_type_3) iglobal(w::failure_type3) = 1;

    db_word(ip_mat_type, nmat + 1) = 4;
    db_word(ip_mat_i2u, nmat + 1) = 0;
    db_word(ip_mat_parm, 200 * int64_t{nmat} + 1) = 1.0e-30;
}
