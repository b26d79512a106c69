// Card readers of the concretes, ceramics, soils, rock and glass: granular (with cap), the
// concretes (HJC, MHJC, MM, internal, legacy, 2018 and the later one), the ceramics (ceramic, ICOCE, JH,
// MM, MM-Ost), Hoek-Brown, modified Cam clay and glass.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "solver/materials/cards/card_readers.h"
#include "solver/materials/mat_input.h"
#include "solver/materials/mat_models.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/store/database_access.h"
#include "solver/util/curve.h"

using korvane::error0;
using korvane::error1;

namespace mat_cards {

bool read_geomaterial_cards(int32_t type, double* s, [[maybe_unused]] int32_t id, [[maybe_unused]] int32_t record,
                            [[maybe_unused]] int32_t title_flag, [[maybe_unused]] double e, [[maybe_unused]] double nu,
                            [[maybe_unused]] double one_per_second, [[maybe_unused]] TypeResult& r) {
    switch (type) {
    case 7: {
        int32_t ids[4], found[4] = {0, 0, 0, 0};
        // The ids are rounded to the nearest integer and kept, since their slots are overwritten
        // with indices before the echo prints them.
        for (int k = 0; k < 4; ++k) ids[k] = nint(s[6 + k]);
        for (int k = 0; k < 4; ++k)
            if (ids[k] != 0) found[k] = find_curve(ids[k]);
        // With no curve records at all, an index from the lookup does not count as found.
        const bool empty = curve_records() <= 0;
        for (int k = 0; k < 4; ++k) {
            // lcid1 and lcid2 must be given, so an id of 0 is an error for them. lcid3 and lcid4
            // may be 0 and are checked only when set.
            const bool required = k < 2;
            if ((required || ids[k] != 0) && (found[k] == 0 || empty))
                error1(1007, record, 2 + title_flag, k + 1, 10, 1, ids[k], 0, 0);
        }
        // The index passes through single precision, which holds integers exactly up to 16777216;
        // a curve left out is stored as 0.
        for (int k = 0; k < 4; ++k) s[6 + k] = static_cast<double>(static_cast<float>(found[k]));
        echo_head(7, s, e, nu, true);
        echo_i("  lcid1", ids[0]);
        echo_i("  lcid2", ids[1]);
        echo_i("  lcid3", ids[2]);
        echo_i("  lcid4", ids[3]);
        echo_r("  B0", s[10]);
        echo_r("  B1", s[11]);
        break;
    }
    case 20: {
        // Isotropic shear modulus from E and nu: E = 200 and nu = 0.25 give 80.
        const double g = e / 2.0 / (1.0 + nu);
        const double phel_card = s[15];
        // Computes the pressure at the elastic limit from hel, G and K1 to K3, to fill in phel or
        // to test the one on the card.
        const double found = jhc_hel_pressure(s[14], phel_card, g, s[19], s[20], s[21]);
        // A phel of 0 takes the computed pressure. A given one may differ by 5 percent of its own
        // value: against a card value of 2.0, a computed 2.08 passes and 2.12 gives error 205.
        if (phel_card == 0.0) s[15] = found;
        else if (std::abs(found - phel_card) / phel_card > 0.05) error0(1020, record, 3 + title_flag, 2, 205, 1);
        // The strength at the elastic limit is 1.5 times the part of hel that is not pressure: hel
        // = 3.0 and phel = 1.4 give 2.4. It needs s[15] already filled in, or an omitted phel
        // would count as 0.
        s[27] = 1.5 * (s[14] - s[15]);
        // An omitted reference rate eps0 becomes one per second in the units of the model.
        if (s[11] == 0.0) s[11] = one_per_second;
        // A strength limit left at 0 means no limit, so it is replaced by big and is echoed as
        // such.
        if (s[23] == 0.0) s[23] = big;
        if (s[24] == 0.0) s[24] = big;
        echo_c("  Type", material_display_name(20));
        echo_r("  Density", s[0]);
        echo_r("  G", g);
        static constexpr const char* labels[] = {"  A", "  B", "  C", "  m", "  n", "  eps0", "  T", "  sfmax", "  hel",
                                                 "  phel"};
        for (int k = 0; k < 10; ++k) echo_r(labels[k], s[6 + k]);
        echo_r("  shel", s[27]);
        static constexpr const char* more[] = {"  beta", "  D1", "  D2", "  K1", "  K2", "  K3"};
        for (int k = 0; k < 6; ++k) echo_r(more[k], s[16 + k]);
        echo_i("  erode", static_cast<int32_t>(std::trunc(s[22])));
        echo_r("  Smax_i", s[23]);
        echo_r("  Smax_f", s[24]);
        // A second copy of the erode flag goes to s[80], as for type 21.
        s[80] = s[22];
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 21: {
        // Fields 5 to 8 of the fourth line take no value of the deck (the
        // derived slope, the curve's strain at the lock pressure, the echoed
        // flag and a spare one): the card check stops a value there.
        const int32_t lcid = static_cast<int32_t>(std::trunc(s[25]));
        // The curve is optional: with id 0 there is no lookup and s[25] stays as it is. Otherwise
        // the slot takes the index, while lcid keeps the user's id for the echo.
        if (lcid != 0) {
            const int32_t index = find_curve(lcid);
            if (index == 0) error1(1021, record, 4 + title_flag, 4, 10, 1, lcid, 0, 0);
            s[25] = index;
        }
        if (s[12] == 0.0) s[12] = one_per_second;
        // D1 becomes big when the larger of D1 and D2 is 0, as when both are left out. A card with
        // D1 = 0 and D2 = 1 keeps its zero.
        if (std::max(s[19], s[20]) == 0.0) s[19] = big;
        // Slope of the pressure line between the crush point (uc, pc) and the lock point (ul, pl):
        // pc = 20, uc = 0.01, pl = 800 and ul = 0.11 give 780 / 0.1 = 7800. Equal strains would
        // divide by zero, so s[26] is then left alone.
        if (s[18] != s[16]) s[26] = (s[17] - s[15]) / (s[18] - s[16]);
        echo_c("  Type", material_display_name(21));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  A",  "  B",  "  n",     "  C",  "  fc", "  T",  "  eps0",
                                                 "  efmin", "  sfmax", "  pc", "  uc",  "  pl", "  ul", "  D1",
                                                 "  D2", "  K1", "  K2",    "  K3"};
        for (int k = 0; k < 18; ++k) echo_r(labels[k], s[6 + k]);
        echo_i("  erode", static_cast<int32_t>(std::trunc(s[24])));
        echo_i("  lcid", lcid);
        echo_i("  legacy", static_cast<int32_t>(std::trunc(s[28])));
        s[80] = s[24];
        // The crushed material is expected to be at least as stiff as the intact one, whose bulk
        // modulus is pc / uc. With pc = 20 and uc = 0.01 that is 2000, so K1 = 1500 logs a note.
        // It is a note and not an error, so reading goes on; a uc of 0 skips the test and its
        // division.
        if (s[16] != 0.0 && s[21] < s[15] / s[16]) {
            m_attention::attention_create_log(15);
            m_attention::attention_add_string("note", "Suspicious material parameters in *MAT_HJC_CONCRETE.");
            m_attention::attention_add_int("material_id", id);
            m_attention::attention_add_double("initial_bulk_modulus", s[15] / s[16]);
            m_attention::attention_add_double("compacted_bulk_modulus", s[21]);
            m_attention::attention_push_log();
        }
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 59: {
        if (s[12] == 0.0) s[12] = 1.0;
        // The same crush-to-lock slope as for type 21, but the four values sit two places higher,
        // in s[17] to s[20]; the result goes to s[26] again.
        if (s[20] != s[18]) s[26] = (s[19] - s[17]) / (s[20] - s[18]);
        echo_c("  Type", material_display_name(59));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  B",     "  N",    "  C",        "  S_max", "  f_c", "  f_t",
                                                 "  edot_0", nullptr, "  alpha",    "  beta",  "  epsf_min",
                                                 "  p_c",   "  mu_c", "  p_l",      "  mu_l",  nullptr,
                                                 "  K1",    "  K2",   "  K3"};
        // The two null labels skip s[13] and s[21], which are not echoed.
        for (int k = 0; k < 19; ++k)
            if (labels[k] != nullptr) echo_r(labels[k], s[6 + k]);
        // The stiffness note of type 21 with this card's places: K1 is s[22], and the intact
        // modulus is s[17] / s[18].
        if (s[18] != 0.0 && s[22] < s[17] / s[18]) {
            m_attention::attention_create_log(15);
            m_attention::attention_add_string("note", "Suspicious material parameters in *MAT_MHJC.");
            m_attention::attention_add_int("material_id", id);
            m_attention::attention_add_double("initial_bulk_modulus", s[17] / s[18]);
            m_attention::attention_add_double("compacted_bulk_modulus", s[22]);
            m_attention::attention_push_log();
        }
        break;
    }
    case 27: {
        int32_t ids[2];
        for (int k = 0; k < 2; ++k) {
            // The user's id is kept in ids, because the slot receives the internal index at the
            // end of the loop body.
            ids[k] = nint(s[6 + k]);
            const int32_t index = ids[k] != 0 ? find_curve(ids[k]) : 0;
            // The crush curve is needed (the cap has no size without it);
            // the cohesion curve may be left out.
            if ((k == 0 || ids[k] != 0) && index == 0) error1(1027, record, 2 + title_flag, 1 + k, 10, 1, ids[k], 0, 0);
            // A curve whose integer entry 4 is 2 or more switches gpu_materials off for the whole
            // model, and nothing here switches it back on. The index test comes first so that a
            // curve that was not found is not looked up in the table.
            if (index != 0 && lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
            s[6 + k] = index;
        }
        // An omitted sig_cap becomes big, so it sets no practical limit.
        if (s[10] == 0.0) s[10] = big;
        echo_c("  Type", material_display_name(27));
        echo_r("  Density", s[0]);
        // Young's modulus and Poisson's ratio may each be given as a curve. Entries 1 and 2 of
        // current_fcn then hold the ids, which are echoed in place of the numbers in s[1] and
        // s[2].
        const int32_t* fcn = current_fcn;
        if (fcn != nullptr && fcn[1] != 0) echo_i("  Young's modulus (curve ID)", fcn[1]);
        else echo_r("  Young's modulus", s[1]);
        if (fcn != nullptr && fcn[2] != 0) echo_i("  Poisson's ratio (curve ID)", fcn[2]);
        else echo_r("  Poisson's ratio", s[2]);
        echo_i("  lcid1", ids[0]);
        echo_i("  lcid2", ids[1]);
        static constexpr const char* labels[] = {"  xi", "  eta", "  sig_cap", "  B0", "  B1"};
        for (int k = 0; k < 5; ++k) echo_r(labels[k], s[8 + k]);
        break;
    }
    case 42: {
        // The values of this type are echoed as entered: no defaults, range checks or derived
        // constants are applied here.
        echo_head(42, s, e, nu, true);
        static constexpr const char* labels[] = {"  sig_ci", "  m_i", "  GSI", "  D", "  psi_max", "  sig_psi"};
        for (int k = 0; k < 6; ++k) echo_r(labels[k], s[6 + k]);
        break;
    }
    case 49: {
        echo_c("  Type", material_display_name(49));
        echo_r("  Density", s[0]);
        // Poisson's ratio is printed straight from s[2], and no Young's modulus is echoed for this
        // type.
        echo_r("  Poisson's ratio", s[2]);
        static constexpr const char* labels[] = {"  M", "  l", "  k", "  e0", "  K_min", "  cp"};
        for (int k = 0; k < 6; ++k) echo_r(labels[k], s[6 + k]);
        break;
    }
    case 53: {
        // This has to run before the test and the echo below, which read the constants c1 to c4
        // from s[22] to s[25].
        mm_ceramic_constants(s);
        bool finite = true;
        for (int k = 22; k < 26; ++k) finite = finite && std::isfinite(s[k]);
        if (!finite) error0(1053, record, 2 + title_flag, 1, 503, 1);
        echo_c("  Type", material_display_name(53));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  sig_c", "  sig_x", "  pressure_x", "  cap on yield strength",
                                                 "  alpha", "  epsp_f", "  yield", nullptr, "  K", "  beta",
                                                 "  epsv_max", "  c", "  eps0", "  psi", "  d", "  d_dec",
                                                 "  c1", "  c2", "  c3", "  c4"};
        for (int k = 0; k < 20; ++k)
            if (labels[k] != nullptr) echo_r(labels[k], s[6 + k]);
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 55: {
        // The failure strain in s[12] may be a number or a curve. Entry 12 of current_fcn is the
        // curve's id, or 0 for a number.
        const int32_t ref = current_fcn != nullptr ? current_fcn[12] : 0;
        const int32_t index = ref != 0 ? curve_u2i(ref, 0) : 0;
        // Field 8 of line 4 is where the failure strain curve's index is
        // kept: a value written there would be taken as a curve index.
        if (s[29] != 0.0 || (current_fcn != nullptr && current_fcn[29] != 0))
            error0(1055, record, 4 + title_flag, 8, 16640, 1);
        // The index is stored after the check that s[29] is empty, since the check would otherwise
        // reject it. The number in s[12] is not replaced.
        if (index != 0) s[29] = index;
        init_mat_mm_ost_ceramic_cmat(s);
        bool finite = true;
        // The list leaves out s[36], so a value there that is not finite raises no error. The
        // others are the six constants and p_f, which are echoed further down.
        for (int k : {30, 31, 32, 33, 34, 35, 37}) finite = finite && std::isfinite(s[k]);
        if (!finite) error0(1055, record, 2 + title_flag, 1, 503, 1);
        echo_c("  Type", material_display_name(55));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* first[] = {"  sig_c", "  sig_x", "  p_x", "  cap_0", "  c1_f", "  cap_f"};
        for (int k = 0; k < 6; ++k) echo_r(first[k], s[6 + k]);
        if (ref != 0) echo_i("  Failure strain curve ID", ref);
        else echo_r("  epsp_f", s[12]);
        static constexpr const char* more[] = {"  soft", "  K1",  "  K2", "  K3",     "  yield", "  beta",
                                               "  epsv_max", "  c", "  edot_0", "  psi", "  d", "  d_dec"};
        for (int k = 0; k < 12; ++k) echo_r(more[k], s[13 + k]);
        echo_i("  nsplit", nint(s[25]));
        static constexpr const char* derived[] = {"  c1_0", "  c2_0", "  c3_0", "  c4_0", "  c3_f", "  c4_f"};
        for (int k = 0; k < 6; ++k) echo_r(derived[k], s[30 + k]);
        echo_r("  p_f", s[37]);
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 73: {
        // An omitted sig_cap is replaced by big, which leaves the strength without a practical
        // cap.
        if (s[11] == 0.0) s[11] = big;
        // The exponent k is either 0, meaning not given, or at least 1: 0.5 and -2 both give error
        // 336.
        if (s[17] != 0.0 && s[17] < 1.0) error0(1073, record, 3 + title_flag, 4, 336, 1);
        echo_c("  Type", material_display_name(73));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  K1",    "  K2", "  K3",     "  sig_c_bar", "  sig_t_bar",
                                                 "  sig_cap", "  alpha", "  t_s", "  c",        "  rate_0",
                                                 "  psi",   "  k",  "  V_eff",  "  nsplit"};
        for (int k = 0; k < 14; ++k) echo_r(labels[k], s[6 + k]);
        break;
    }
    case 61:
    case 69: {
        // The curves are resolved before the parameter helpers run, because these work on the same
        // array s.
        resolve_concrete_curves(s, type, record, title_flag);
        // Each fault names the field of its value on line 2: the compaction
        // curve (3), f_t (4), f_c (5) or xi (6).
        const bool fc_bad = !(s[10] > 0.0);
        // Both helpers share one set of fault codes, and a code outside 1 to 4 counts as success.
        // Code 3 covers two strengths: it points at f_c if that was not positive, a NaN included,
        // and at f_t otherwise.
        switch (type == 69 ? concrete_internal_parameters(s) : mm_concrete_parameters(s)) {
        case 1: error0(1000 + type, record, 2 + title_flag, 6, 268, 1); break;
        case 2: error0(1000 + type, record, 2 + title_flag, 4, 224, 1); break;
        case 3: error0(1000 + type, record, 2 + title_flag, fc_bad ? 5 : 4, 506, 1); break;
        case 4: error0(1000 + type, record, 2 + title_flag, 3, 266, 1); break;
        default: break;
        }
        // Types 61 and 69 part here because their slots differ beyond the shared ones: s[37] is
        // p_L for type 61 but p_s for type 69. A change to one label table must not be copied
        // blindly to the other.
        if (type == 61) {
            echo_c("  Type", material_display_name(61));
            echo_r("  Density", s[0]);
            echo_r("  G", e / 2.0 / (1.0 + nu));
            static constexpr const char* labels[] = {
                "  K_0",       "  K_L",       "  cid_cmp", "  f_t",     "  f_c",     "  xi",       "  lambda",
                "  gamma",     "  xi_y",      "  xi_r",    "  epsp_u0", "  epsp_r0", "  psi_p",    "  psi_r",
                "  epsp_umin", "  epsp_rmin", "  m",       "  bulking", "  bulking_cap", "  cid_src", "  cid_srt",
                "  c",         "  sig_ymin",  "  sig_ymax", "  mu",     "  G_r0",    "  L_ref",    "  erode",
                "  hts_cut",   nullptr,       "  p_0",     "  p_L",     "  eps_L",   "  p_s",      "  eta1"};
            for (int k = 0; k < 35; ++k) {
                // k counts from slot 7. Slots 9, 26 and 27 are the curves and slot 34 is the erode
                // flag, so these are printed as integers.
                const int slot = 7 + k;
                if (labels[k] == nullptr) continue;
                if (slot == 9 || slot == 26 || slot == 27 || slot == 34) echo_i(labels[k], nint(s[slot - 1]));
                else echo_r(labels[k], s[slot - 1]);
            }
            break;
        }
        // The plot works from the derived parameters, so it follows the helper call above; a false
        // result is reported as an error with the material id and no field.
        if (!mat_concrete_internal_plot(s, id)) error1(1069, record, -1, -1, 502, 1, id, 0, 0);
        echo_c("  Type", material_display_name(69));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {
            "  K_0",     "  K_L",       "  cid_cmp", "  f_bt",    "  f_c",      "  xi",       "  lambda",
            "  gamma",   "  xi_y",      "  xi_r",    "  epsp_u0", "  epsp_r0",  "  epsp_ut",  "  epsp_rt",
            "  epsp_umin", "  epsp_rmin", "  m",     "  bulking", "  bulking_cap", "  cid_src", "  cid_srt",
            "  c",       "  sig_ymin",  "  sig_ymax", "  mu",     "  G_rt",     "  L_ref",    "  nsplit",
            "  p_0",     "  p_L",       "  eps_L"};
        for (int k = 0; k < 31; ++k) {
            const int slot = 7 + k;
            if (slot == 9 || slot == 26 || slot == 27 || slot == 34) echo_i(labels[k], nint(s[slot - 1]));
            else if (slot == 20 && s[31] > 0.0) echo_c("  epsp_rt - controlled by G_rt", "");
            else echo_r(labels[k], s[slot - 1]);
        }
        double ft = 0.0, fbc = 0.0, fs = 0.0;
        // Fills the three strengths by reference from the finished parameters, so the user can
        // compare them with the values meant on the card.
        concrete_internal_strengths(s, ft, fbc, fs);
        korvane::write_blank();
        echo_c("  Calculated strengths:", "");
        echo_r("  p_s  (hydrostatic tension)", s[37]);
        echo_r("  f_t  (uniaxial tension)", ft);
        echo_r("  f_bc (biaxial compression)", fbc);
        echo_r("  f_s  (pure shear)", fs);
        break;
    }
    case 31: {
        // An omitted sig_spall becomes half of A0: A0 = 600 gives 300.
        if (s[11] == 0.0) s[11] = 0.5 * s[6];
        // The limits sig0_max and sigf_max are unlimited when left at 0.
        if (s[19] == 0.0) s[19] = big;
        if (s[20] == 0.0) s[20] = big;
        echo_c("  Type", material_display_name(31));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  A0",      "  B0",      "  Af",       "  Bf",       "  eps_fail",
                                                 "  sig_spall", "  t_spall", "  alpha_spall", "  K1",     "  K2",
                                                 "  K3",      "  beta",    "  Kc",       "  sig0_max", "  sigf_max"};
        for (int k = 0; k < 15; ++k) echo_r(labels[k], s[6 + k]);
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 51: {
        switch (concrete_2018_parameters(s)) {
        case 1: error0(1051, record, 2 + title_flag, 3, 190, 1); break;
        case 2: error0(1051, record, 2 + title_flag, 3, 224, 1); break;
        case 3: error0(1051, record, 2 + title_flag, 3, 501, 1); break;
        default: break;
        }
        echo_c("  Type", material_display_name(51));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  K_0",    "  K_L",    "  p_0", "  p_L",  "  eps_L", "  n",
                                                 "  f_t",    "  f_c",    "  r",   "  k",    "  epsf_t", "  epsf_c",
                                                 "  c",      "  G_I",    "  xi",  "  bfac", "  K_c",   "  edot_0",
                                                 "  Associated flow", "  gamma"};
        for (int k = 0; k < 20; ++k) {
            // k = 5 is s[11], the integer n, in the middle of the real values.
            if (k == 5) echo_i(labels[k], nint(s[11]));
            else echo_r(labels[k], s[6 + k]);
        }
        // p_s and eta are not card fields: they are read from s[30] and s[31], past the last
        // echoed input, and so must be echoed after the helper has run.
        echo_r("  p_s", s[30]);
        echo_r("  eta", s[31]);
        iglobal(w::fracture_energy_tracked) = 1;
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 60: {
        // The card's own e, p_0 and xi are saved before the helper works on s. The saved xi tells
        // a given value from one that was formed, and the other two let the echo show what the
        // user entered.
        const double e_card = s[15], p0_card = s[8], xi_card = s[16];
        switch (concrete_2021_parameters(s)) {
        case 1:
            // A cap start xi p0 below fc / 3: a given xi (line 3 field 3) is
            // named, else p0 (line 2 field 3), from which xi is formed.
            if (xi_card != 0.0) {
                korvane::error_detail("field 3 (xi) = " + korvane::info_real_text(xi_card) +
                                      ": the cap starts at xi p0 below fc / 3");
                error0(1060, record, 3 + title_flag, 3, 190, 1);
            }
            error0(1060, record, 2 + title_flag, 3, 190, 1);
            break;
        case 2: error0(1060, record, 2 + title_flag, 3, 224, 1); break;
        case 3: error0(1060, record, 2 + title_flag, 3, 501, 1); break;
        case 4: error0(1060, record, 2 + title_flag, 3, 500, 1); break;
        default: break;
        }
        // The reference rate goes into s[33] after the parameters are derived and before the plot,
        // which receives the same array.
        s[33] = one_per_second;
        if (!mat_concrete_plot(s, id)) error1(1060, record, -1, -1, 502, 1, id, 0, 0);
        echo_c("  Type", material_display_name(60));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {
            "  K_0",    "  K_L",     "  p_0",   "  p_L",    "  eps_L",  nullptr,   "  f_t",    "  f_c",
            "  S_max",  "  e",       "  xi",    "  bulking", "  r",     "  s",     "  c_dev",  "  c_vol",
            "  v",      "  xi_ym",   "  eps_ut", "  eps_uc", "  G_t",   "  G_c",   "  eps_fc"};
        for (int k = 0; k < 23; ++k) {
            const int slot = 7 + k;
            // This test must stay first: the label of slot 12 is null, and the last branch would
            // pass it on to echo_r.
            if (slot == 12) echo_i("  n", nint(s[11]));
            else if (slot == 9) echo_r(labels[k], p0_card);
            else if (slot == 16) echo_r(labels[k], e_card);
            else echo_r(labels[k], s[slot - 1]);
        }
        echo_i("  split", nint(s[29]));
        echo_i("  associated flow", nint(s[30]));
        echo_r("  edot_0", s[33]);
        echo_r("  p_s", s[31]);
        echo_r("  eta", s[32]);
        iglobal(w::fracture_energy_tracked) = 1;
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 47: {
        // This type needs no defaults or checks here; its six values are s[6] to s[11].
        echo_head(47, s, e, nu, true);
        static constexpr const char* labels[] = {"  c", "  c_dec", "  sig_c", "  K_c", "  t_c", "  a_c"};
        for (int k = 0; k < 6; ++k) echo_r(labels[k], s[6 + k]);
        break;
    }
    case 34: {
        const double fc = s[13], p0 = s[8], ft = s[12];
        // A xi of 0 is replaced by fc / (2 p0): fc = 30 and p0 = 15 give 1. With p0 = 0 it stays
        // 0, so there is no division by zero.
        const double xi = s[20] == 0.0 ? (p0 != 0.0 ? fc / (2.0 * p0) : 0.0) : s[20];
        // p0 must be at least fc / 2.1: for fc = 30, p0 = 15 passes because 2.1 * 15 = 31.5, while
        // p0 = 14 gives 29.4 and an error.
        if (fc > 2.1 * p0) error0(1034, record, 2 + title_flag, 3, 190, 1);
        // Slope of the shear line q = eta (p - ps), which runs through q = ft at p = -ft / 3 and q
        // = fc / 2 at p = fc / 3. With fc = 30 and ft = 3 it is 3 * 12 / 33, about 1.09. A tensile
        // strength above fc / 2 makes it negative, which is an error.
        const double eta = fc + ft != 0.0 ? 3.0 * (fc / 2.0 - ft) / (fc + ft) : 0.0;
        if (eta < 0.0) error0(1034, record, 2 + title_flag, 3, 224, 1);
        // Pressure at which the shear line reaches zero strength, negative because it is tension:
        // fc = 30 and ft = 3 give -3.75. When ft is exactly fc / 2 the slope is 0, the line has no
        // such point, and ps is set to 0.
        const double ps = eta != 0.0 ? -1.5 * (fc * ft / (fc + ft)) / eta : 0.0;
        // An omitted r_p counts as 1.
        if (s[15] == 0.0) s[15] = 1.0;
        // The derived values are stored before the echo, so xi is printed as used and not as
        // entered.
        s[20] = xi;
        s[30] = ps;
        s[31] = eta;
        echo_c("  Type", material_display_name(34));
        echo_r("  Density", s[0]);
        echo_r("  G", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  K_0",    "  K_L",    "  p_0", "  p_L", "  eps_L", nullptr,
                                                 "  f_t",    "  f_c",    "  r_s", "  r_p", "  epsf_t",
                                                 "  epsf_c", "  c",      "  G_I", "  xi",  "  bfac",  "  K_c"};
        for (int k = 0; k < 17; ++k) {
            // The null label is at k = 5, which is s[11]: the integer n is printed in its place.
            if (labels[k] != nullptr) echo_r(labels[k], s[6 + k]);
            else echo_i("  n", nint(s[11]));
        }
        echo_r("  p_s", ps);
        echo_r("  eta", eta);
        iglobal(w::fracture_energy_tracked) = 1;
        // Type 34 is the one type in this switch that reports back through r; the others leave it
        // unchanged.
        r.brittle = true;
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    // For a type with no case here, neither s, r nor a global has been changed.
    default:
        return false;
    }
    return true;
}

} // namespace mat_cards
