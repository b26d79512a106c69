// Card readers of the metals and plasticity: elastic, Johnson-Cook (both forms), metal, rigid, forming (with
// R-values, hot forming in both forms), creep, visco-plastic, Zerilli-Armstrong, Steinberg-Guinan, Hybrix,
// TRIP, HSS and Vendrup.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "solver/deck/keyword.h"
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

// Fills in defaults, checks and echoes the cards of the metal types in the slot array s, one case
// per card form. Defaults are written before the echo, so the report shows the values in force.
// For fields that may be a constant or a curve, current_fcn is indexed by the one-based field
// number less one; a nonzero entry is an id that is printed instead of the constant. Several cases
// hand a yield value back in r, and some change global flags that no case here resets. A type
// without a case returns false.
bool read_metal_cards(int32_t type, double* s, [[maybe_unused]] int32_t id, [[maybe_unused]] int32_t record,
                      [[maybe_unused]] int32_t title_flag, [[maybe_unused]] double e, [[maybe_unused]] double nu,
                      [[maybe_unused]] double one_per_second, [[maybe_unused]] TypeResult& r) {
    switch (type) {
    case 1:
        echo_head(1, s, e, nu, true);
        echo_r("  a", s[6]);
        echo_r("  b", s[7]);
        echo_r("  c", s[8]);
        echo_r("  cdec", s[9]);
        // These two lines appear in the report only when the value is nonzero, so a missing line
        // means the field was zero or blank.
        if (s[10] != 0.0) korvane::write_rinfo(label("  damp", 29), s[10], 30);
        if (s[11] != 0.0) korvane::write_rinfo(label("  pc", 29), s[11], 30);
        break;
    case 2: {
        // A blank Tm has to be replaced before the T0 check below. With T0 = 300 and Tm left at 0
        // the card would be refused; with big_single in place it passes.
        if (s[12] == 0.0) s[12] = big_single;
        if (s[13] == 0.0) s[13] = one_per_second;
        if (s[16] == 0.0) s[16] = 1.0;
        if (s[17] == 0.0) s[17] = 1.0;
        echo_head(2, s, e, nu, true);
        // Each label belongs to slot s[6 + k], so a nullptr keeps the count in step for a slot
        // that is not printed: s[14] and s[15] are skipped and d is s[16].
        static constexpr const char* labels[] = {"  A",  "  B",  "  n",  "  C",  "  m",  "  T0", "  Tm", "  eps0",
                                                 nullptr, nullptr, "  d", "  e", "  Transition strain (WeldSim)",
                                                 "  Thermal softening limit", "  Thermal node split limit"};
        for (int k = 0; k < 15; ++k)
            if (labels[k] != nullptr) echo_r(labels[k], s[6 + k]);
        // T0 may equal Tm; only a T0 above it is refused.
        if (s[11] > s[12]) error0(1002, record, 2 + title_flag, 6, 80, 1);
        r.yield = s[6];
        // The softening value is A when B is zero or positive, and zero when B is negative.
        r.softening = s[7] >= 0.0 ? s[6] : 0.0;
        break;
    }
    case 3: {
        int32_t user_id = 0;
        // Replaces the user's id in s[6] by the internal index that the kind test and
        // tabulated_yield need further down; user_id is kept for the report.
        resolve_hardening_curve(s, 3, record, title_flag, user_id);
        // A zero eps0 becomes 1.0. Zero in Tm, s0 or the plastic strain limit becomes big_single,
        // so a blank field sets a very high limit instead of a limit of zero.
        if (s[10] == 0.0) s[10] = 1.0;
        if (s[13] == 0.0) s[13] = big_single;
        if (s[14] == 0.0) s[14] = big_single;
        if (s[21] == 0.0) s[21] = big_single;
        echo_head(3, s, e, nu, true);
        echo_i("  lcid", user_id);
        echo_r("  xi", s[7]);
        echo_i("  yield", nint(s[8]));
        static constexpr const char* labels[] = {"  C",  "  eps0", "  m",  "  T0",  "  Tm", "  s0",  "  s1",
                                                 "  evoid", "  mu", nullptr, nullptr, "  Thermal softening limit",
                                                 "  Plastic strain limit", "  Residual strength (SPH)"};
        for (int k = 0; k < 14; ++k)
            if (labels[k] != nullptr) echo_r(labels[k], s[9 + k]);
        // This is a notice only: a card with m = 12 is logged with its material id and is still
        // read to the end, and m = 10 is not reported.
        if (s[11] > 10.0) {
            m_attention::attention_create_log(15);
            m_attention::attention_add_string("note", "Unusual thermal softening parameter of material");
            m_attention::attention_add_int("material_id", id);
            m_attention::attention_add_double("m", s[11]);
            m_attention::attention_push_log();
        }
        const int32_t nfield = iglobal(w::field_count);
        // Clears one entry for each field in use, from rglobal(11429) upwards, and stops at 300
        // entries even if field_count is larger. The range does not depend on the material, so
        // each card of this type clears the same entries again.
        for (int32_t k = 1; k <= nfield && k <= 300; ++k) rglobal(11428 + k) = 0.0;
        const int32_t curve = nint(s[6]);
        // tabulated_yield is run only for a curve of kind below 2. For the others r.yield gets a
        // fixed negative marker, which must not be taken for a stress, and the global GPU flag is
        // cleared.
        if (lc_i(db_segment(ip_lc_idat).ptr, curve, 4) >= 2) {
            iglobal(w::gpu_materials) = 0;
            r.yield = -123456.0;
        } else {
            tabulated_yield(curve, r);
        }
        break;
    }
    case 4:
        echo_c("  Type", material_display_name(4));
        echo_r("  Density", s[0]);
        break;
    case 6: {
        int32_t user_id = 0;
        resolve_hardening_curve(s, 6, record, title_flag, user_id);
        echo_head(6, s, e, nu, true);
        echo_i("  lcid", user_id);
        // The four nullptr entries stand for s[10] to s[13], which are not printed; e11 is
        // therefore s[14] and s33 is s[19].
        static constexpr const char* labels[] = {"  xi", "  a0", "  a1", nullptr, nullptr, nullptr, nullptr,
                                                 "  e11", "  e22", "  e33", "  s11", "  s22", "  s33"};
        for (int k = 0; k < 13; ++k)
            if (labels[k] != nullptr) echo_r(labels[k], s[7 + k]);
        // Has to follow resolve_hardening_curve, because s[6] must be the internal index by now.
        tabulated_yield(nint(s[6]), r);
        break;
    }
    case 33: {
        int32_t user_id = 0;
        resolve_hardening_curve(s, 33, record, title_flag, user_id);
        // xi and the three R-values may each be a function of the plastic
        // strain; slots 24 to 27 hold their indices.
        int32_t refs[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            refs[k] = current_fcn != nullptr ? current_fcn[7 + k] : 0;
            const int32_t index = refs[k] != 0 ? find_curve(refs[k]) : 0;
            if (refs[k] != 0 && index == 0) error1(1033, record, 2 + title_flag, 2 + k, 10, 1, refs[k], 0, 0);
            // The kind is read only for an index that was found. A single reference of kind 2 or
            // more is enough to clear the global GPU flag.
            if (index != 0 && lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
            s[23 + k] = index;
        }
        echo_head(33, s, e, nu, true);
        echo_i("  lcid", user_id);
        static constexpr const char* labels[] = {"  xi", "  R00", "  R45", "  R90"};
        static constexpr const char* curves[] = {"  lcxi", "  lc00", "  lc45", "  lc90"};
        for (int k = 0; k < 4; ++k) {
            if (refs[k] != 0) echo_i(curves[k], refs[k]);
            else echo_r(labels[k], s[7 + k]);
        }
        echo_r("  s0", s[11]);
        echo_r("  s1", s[12]);
        echo_r("  a0", s[14]);
        echo_r("  a1", s[15]);
        tabulated_yield(nint(s[6]), r);
        break;
    }
    case 48: {
        // E and nu may be functions of the temperature (indices in slots 33
        // and 34), idlc the curve g(T) of the martensite fraction.
        const int32_t* fcn = current_fcn;
        const int32_t eref = fcn != nullptr ? fcn[1] : 0, nref = fcn != nullptr ? fcn[2] : 0;
        // Read before s[26] is overwritten with the index below; the report still needs the user's
        // id.
        const int32_t idlc = nint(s[26]);
        const int32_t ids[3] = {eref, nref, idlc};
        int32_t index[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            index[k] = ids[k] != 0 ? find_curve(ids[k]) : 0;
            if (index[k] != 0 && lc_i(db_segment(ip_lc_idat).ptr, index[k], 4) >= 2) iglobal(w::gpu_materials) = 0;
        }
        if (eref != 0 && index[0] == 0) error1(1048, record, 1 + title_flag, 3, 10, 1, eref, 0, 0);
        if (nref != 0 && index[1] == 0) error1(1048, record, 1 + title_flag, 4, 10, 1, nref, 0, 0);
        if (idlc != 0 && index[2] == 0) error1(1048, record, 4 + title_flag, 5, 10, 1, idlc, 0, 0);
        // Unused references store 0 here. The constants for E and nu stay in s[1] and s[2], so the
        // indices do not replace them.
        s[32] = index[0];
        s[33] = index[1];
        s[26] = index[2];
        // This flag is global: one card of this type sets it for the whole model.
        iglobal(w::phase_change_material) = 1;
        echo_c("  Type", material_display_name(48));
        echo_r("  Density", s[0]);
        if (eref != 0) echo_i("  Young's modulus (curve ID)", eref);
        else echo_r("  Young's modulus", s[1]);
        if (nref != 0) echo_i("  Poisson's ratio (curve ID)", nref);
        else echo_r("  Poisson's ratio", s[2]);
        static constexpr const char* labels[] = {"  a1_0", "  b1_0", "  alpha1_0", "  a1_s", "  b1_s", "  alpha1_s",
                                                 "  k1_0", "  k1_1", "  a2_0",     "  b2_0", "  alpha2_0", "  a2_s",
                                                 "  b2_s", "  alpha2_s", "  k2_0", "  k2_1", "  M_s",   "  cmpdff",
                                                 "  a_g",  "  b_g"};
        for (int k = 0; k < 20; ++k) echo_r(labels[k], s[6 + k]);
        echo_i("  idlc", idlc);
        echo_r("  L_pt", s[27]);
        echo_r("  x_0", s[30]);
        echo_r("  trip_sf", s[31]);
        break;
    }
    case 50: {
        // A negative exponent has no surface; a large one overflows the
        // powers of the Hosford value.
        if (!(s[12] > -1.0 && s[12] <= 100.0)) error0(1050, record, 2 + title_flag, 7, 711, 1);
        // A blank Tmax_soft becomes 1.0e20, which in practice is no limit, and a blank edot_0
        // becomes 1.0.
        if (s[18] == 0.0) s[18] = 1.0e20;
        if (s[23] == 0.0) s[23] = 1.0;
        echo_c("  Type", material_display_name(50));
        echo_r("  Density", s[0]);
        const int32_t* fcn = current_fcn;
        static constexpr int slots[] = {2, 3, 7, 8, 9, 10};
        static constexpr const char* labels[] = {"  Young's modulus", "  Poisson's ratio", "  A", "  B", "  n", "  c"};
        static constexpr const char* curves[] = {"  Young's modulus (curve ID)", "  Poisson's ratio (curve ID)",
                                                 "  A (curve ID)", "  B (curve ID)", "  n (curve ID)",
                                                 "  viscous stress (curve ID)"};
        // slots holds one-based field numbers that serve both arrays: A is field 7, with its
        // reference in fcn[6] and its constant in s[6]. Without a function list each field prints
        // as a constant.
        for (int j = 0; j < 6; ++j) {
            const int32_t ref = fcn != nullptr ? fcn[slots[j] - 1] : 0;
            if (ref != 0) echo_i(curves[j], ref);
            else echo_r(labels[j], s[slots[j] - 1]);
        }
        static constexpr const char* more[] = {"  c_dec",     "  triax",     "  hosford",   nullptr,
                                               "  edot_soft", "  eps0_soft", "  C_soft",    "  eta_soft",
                                               "  Tmax_soft", "  Lref_soft", "  dT_soft",   "  pref_soft",
                                               "  c_rate",    "  edot_0"};
        for (int j = 0; j < 14; ++j)
            if (more[j] != nullptr) korvane::write_rinfo(label(more[j], 34), s[10 + j], 34);
        r.yield = s[6];
        break;
    }
    case 52: {
        const int32_t burgers = nint(s[27]);
        const int32_t index = burgers != 0 ? find_curve(burgers) : 0;
        // The Burgers vector curve is required, so an id of zero is reported just like an id that
        // finds no curve.
        if (index == 0) error1(1052, record, 4 + title_flag, 6, 10, 1, burgers, 0, 0);
        echo_c("  Type", material_display_name(52));
        echo_r("  Density", s[0]);
        const int32_t* fcn = current_fcn;
        if (fcn != nullptr && fcn[1] != 0) echo_i("  Young's modulus (curve ID)", fcn[1]);
        else echo_r("  Young's modulus", s[1]);
        if (fcn != nullptr && fcn[2] != 0) echo_i("  Poisson's ratio (curve ID)", fcn[2]);
        else echo_r("  Poisson's ratio", s[2]);
        static constexpr const char* labels[] = {"  sig0", "  alpha", "  m",   "  rp",   "  fp",  "  r0",  "  L0",
                                                 "  L1",   "  L2",    "  ohm", "  k",    "  kv1", "  kv2", "  M0",
                                                 "  Dm0",  "  Qm0",   "  Qv",  "  Qmd",  "  Qg",  "  rho0",
                                                 "  rho_rec0"};
        for (int k = 0; k < 21; ++k) echo_r(labels[k], s[6 + k]);
        echo_i("  Burgers vector (curve ID)", burgers);
        // The loop above stops at s[26] and the one below starts at s[28], so s[27] is never
        // printed as a number; the report shows the saved id.
        s[27] = index;
        static constexpr const char* more[] = {"  gamma_gb", "  kg", "  Mg0", "  cd", "  cm", "  QN", "  kN", "  kr"};
        for (int k = 0; k < 8; ++k) echo_r(more[k], s[28 + k]);
        break;
    }
    case 54:
    case 56: {
        // The caller's one_per_second is used only when a unit system is set; otherwise the
        // default rates are given in plain numbers.
        const double rate_unit = iglobal(w::unit_system) != 0 ? one_per_second : 1.0;
        if (type == 54) {
            if (s[18] == 0.0) s[18] = rate_unit;
            if (s[8] == 0.0) s[8] = 1.0;
        } else {
            // edot_off sits in slot 13, just below the packed range, so its default is not moved.
            // With a rate_unit of 1 a blank becomes 0.1.
            if (s[12] == 0.0) s[12] = 0.1 * rate_unit;
            // Pack the card's spread fields into slots 14 to 40, every source
            // read before any target is written.
            double card[54];
            std::copy_n(s, 54, card);
            // Positions are one-based and the copies close the gaps between the card's blocks: M
            // comes from slot 23 and lands in slot 20, k_L goes from 39 to 31, and n_p from 53 to
            // 40. Slots above 40 are not cleared and keep what the card had there.
            auto move = [&](int to, int from, int n) {
                for (int k = 0; k < n; ++k) s[to - 1 + k] = card[from - 1 + k];
            };
            move(14, 15, 6);
            move(20, 23, 5);
            move(25, 31, 6);
            move(31, 39, 3);
            move(34, 47, 7);
        }
        echo_c("  Type", material_display_name(type));
        echo_r("  Density", s[0]);
        const int32_t* fcn = current_fcn;
        if (fcn != nullptr && fcn[1] != 0) echo_i("  Young's modulus (curve ID)", fcn[1]);
        else echo_r("  Young's modulus", s[1]);
        if (fcn != nullptr && fcn[2] != 0) echo_i("  Poisson's ratio (curve ID)", fcn[2]);
        else echo_r("  Poisson's ratio", s[2]);
        if (type == 54) {
            static constexpr const char* labels[] = {
                "  c_01", "  c_02", "  c_s1", "  c_s2", "  c_ss1", "  c_ss2", "  c_e1", "  c_e2", "  a",
                "  b",    "  B",    "  Q",    "  edot_min", "  t_avg", nullptr, nullptr, "  M", "  alpha",
                "  U_0",  "  V_0",  "  v_D",  "  c_r1", "  c_r2"};
            for (int k = 0; k < 23; ++k)
                if (labels[k] != nullptr) echo_r(labels[k], s[6 + k]);
        } else {
            // These labels describe the packed layout, so the loop gives the right names only
            // after the moves above: d_1 is read from s[13], the first packed slot.
            static constexpr const char* labels[] = {
                "  c_01", "  c_02", "  c_s1", "  c_s2", "  B",     "  Q",       "  edot_off", "  d_1",
                "  d_2",  "  d_3",  "  d_4",  "  d_5",  "  Q_rex", "  M",       "  alpha",    "  U_0",
                "  V_0",  "  v_D",  "  e_1",  "  e_2",  "  L_ref", "  L_0",     "  L_cap",    "  L_ini",
                "  k_L",  "  Q_L",  "  n_L",  "  alpha_p", "  beta_p", "  gamma_p", "  fmax_p", "  f0_p",
                "  Q_p",  "  n_p"};
            for (int k = 0; k < 34; ++k) echo_r(labels[k], s[6 + k]);
        }
        s[102] = keyword::convert_between_unit_systems(8.3144598, 31, 1);
        // The single precision literal is widened, so s[103] holds about 273.149994 and does not
        // compare equal to the double 273.15. With any other temperature_scale the slot keeps its
        // earlier value.
        if (iglobal(w::temperature_scale) == 1) s[103] = static_cast<double>(273.15f);
        // The card has been echoed by this point, so its values are already in the report when
        // this error is raised. The code follows the type: 1054 or 1056.
        if (nint(s[119]) == 0) error0(1000 + type, record, 1 + title_flag, 6, 203, 1);
        break;
    }
    case 57: {
        // Card check; a failing strength or temperature value is reported at
        // its own field.
        struct Position {
            int32_t line, field, message;
        };
        // Indexed by status - 1. The entries for 6 and 7 are only starting points, because each of
        // those statuses covers more than one field and is narrowed down below.
        static constexpr Position positions[] = {{1, 2, 36},  {1, 3, 345}, {1, 4, 346}, {1, 6, 347},
                                                 {1, 7, 348}, {2, 1, 350}, {3, 1, 351}, {1, 6, 352}};
        const int status = sg_card_status(s);
        // A status outside 1 to 8 raises no error and the card is read on.
        if (status >= 1 && status <= 8) {
            Position at = positions[status - 1];
            if (status == 6) {
                // First failing slot among Y0, Ymax, beta, n, eps_i and a.
                const int slot = !(s[6] > 0.0) ? 7 : s[6] > s[7] ? 8 : s[8] < 0.0 ? 9 : s[9] < 0.0 ? 10
                                 : s[10] < 0.0 ? 11 : 17;
                at.line = (slot + 1) / 8 + 1;
                at.field = (slot + 1) % 8 + 1;
            } else if (status == 7 && s[14] > 0.0) {
                at = {3, 2, 351};
            }
            error0(1057, record, at.line + title_flag, at.field, at.message, 1);
        }
        echo_c("  Type", material_display_name(57));
        echo_r("  Reference density", s[0]);
        echo_r("  Reference shear modulus G0", s[196]);
        echo_r("  Reference bulk modulus K0", s[197]);
        echo_r("  Derived Young's modulus", e);
        echo_r("  Derived Poisson's ratio", nu);
        echo_i("  Gruneisen EOS ID", nint(s[5]));
        static constexpr const char* labels[] = {"  Y0",    "  Ymax",  "  beta",
                                                 "  n",     "  eps_i", "  dG/dP",
                                                 "  dG/dT", "  dY/dP", "  SG reference temperature T0",
                                                 "  Reference melt temp. Tm0", "  Volume correction a"};
        for (int k = 0; k < 11; ++k) echo_r(labels[k], s[6 + k]);
        r.yield = s[6];
        break;
    }
    case 24: {
        iglobal(1965) = 1;
        echo_c("  Type", material_display_name(24));
        echo_r("  Density", s[0]);
        static constexpr int slots[] = {2, 3, 7, 8, 9, 10, 11, 12, 13};
        static constexpr const char* labels[] = {"  Young's modulus", "  Poisson's ratio", "  A", "  B", "  n",
                                                 "  c0", "  c1", "  c2", "  c3"};
        // The same field number picks the reference and the constant. A field given by a curve
        // prints its id with a suffix added to the label, so one label table serves both forms.
        for (int j = 0; j < 9; ++j) {
            const int32_t ref = current_fcn != nullptr ? current_fcn[slots[j] - 1] : 0;
            if (ref != 0) echo_i(std::string(labels[j]) + " (curve ID)", ref);
            else echo_r(labels[j], s[slots[j] - 1]);
        }
        break;
    }
    case 32: {
        const int32_t lcv = nint(s[11]);
        const int32_t index = lcv != 0 ? find_curve(lcv) : 0;
        if (lcv != 0 && index == 0) error1(1032, record, 2 + title_flag, 6, 10, 1, lcv, 0, 0);
        s[11] = index;
        echo_head(32, s, e, nu, true);
        static constexpr const char* labels[] = {"  sigy", "  Q1", "  C1", "  Q2", "  C2"};
        for (int k = 0; k < 5; ++k) echo_r(labels[k], s[6 + k]);
        echo_i("  lcv", lcv);
        // s[11] holds the curve index and has its own line, so this second block starts one slot
        // later, at s[12].
        static constexpr const char* more[] = {"  cdec", "  alpha", "  beta", "  m", "  T0", "  Tm"};
        for (int k = 0; k < 6; ++k) echo_r(more[k], s[12 + k]);
        if (index != 0 && lc_i(db_segment(ip_lc_idat).ptr, index, 4) >= 2) iglobal(w::gpu_materials) = 0;
        r.yield = s[6];
        break;
    }
    case 41: {
        if (s[18] == 0.0) s[18] = iglobal(w::unit_system) != 0 ? one_per_second : 1.0;
        // A blank l is set to 1.0 before the square root is taken below, which avoids a division
        // by zero.
        if (s[8] == 0.0) s[8] = 1.0;
        echo_c("  Type", material_display_name(41));
        echo_r("  Density", s[0]);
        const int32_t* fcn = current_fcn;
        if (fcn != nullptr && fcn[1] != 0) echo_i("  Young's modulus (curve ID)", fcn[1]);
        else echo_r("  Young's modulus", s[1]);
        if (fcn != nullptr && fcn[2] != 0) echo_i("  Poisson's ratio (curve ID)", fcn[2]);
        else echo_r("  Poisson's ratio", s[2]);
        // The numbers go from 13 to 15, so slot 14 is not printed.
        static constexpr int slots[] = {7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19};
        static constexpr const char* labels[] = {"  sig_g", "  k_h",     "  l",      "  K",       "  n",      "  B",
                                                 "  B0",    "  alpha_0", "  alpha_1", "  beta_0", "  beta_1", "  e0"};
        for (int k = 0; k < 12; ++k) echo_r(labels[k], s[slots[k] - 1]);
        // Adds k_h over the root of l to sig_g: with 100, 20 and 4 the result is 100 + 20 / 2 =
        // 110. A negative l leaves sig_g alone, and the defaulted l of 1 gives sig_g + k_h. The
        // sum is stored in s[29] and also returned as the yield.
        s[29] = s[8] > 0.0 ? s[6] + s[7] / std::sqrt(s[8]) : s[6];
        if (nint(s[119]) == 0) error0(1041, record, 1 + title_flag, 6, 203, 1);
        r.yield = s[29];
        break;
    }
    case 43: {
        echo_head(43, s, e, nu, true);
        static constexpr const char* labels[] = {"  Glue stiffness", "  eps_gap", "  beta", "  p_buckling",
                                                 "  t_0",            "  t_max",   "  s_0",  "  s_max"};
        for (int k = 0; k < 8; ++k) echo_r(labels[k], s[6 + k]);
        break;
    }
    case 29: {
        // Every parameter may be a function: its line then shows the
        // function's user id. A reference naming no curve stops at its field.
        if (current_fcn != nullptr)
            for (int k = 0; k < 19; ++k)
                if (current_fcn[k] != 0 && find_curve(current_fcn[k]) == 0) {
                    int32_t line = 0, field = 0;
                    mat_pos2row_and_col(k + 1, line, field);
                    error1(1029, record, line + title_flag, field, 10, 1, current_fcn[k], 0, 0);
                }
        if (s[13] == 0.0) s[13] = iglobal(w::unit_system) != 0 ? one_per_second : 1.0;
        echo_c("  Type", material_display_name(29));
        static constexpr int slots[] = {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        static constexpr const char* labels[] = {"  Density", "  Young's modulus", "  Poisson's ratio",
                                                 "  A",       "  B",                "  n",
                                                 "  C",       "  m",                "  T0",
                                                 "  Tm",      "  eps0",             "  Cp",
                                                 "  k",       "  Wc0",              "  c1",
                                                 "  c2"};
        // current_fcn must still hold the user's ids here; the pass further down replaces them.
        for (int j = 0; j < 16; ++j) {
            const int32_t ref = current_fcn != nullptr ? current_fcn[slots[j] - 1] : 0;
            if (ref != 0) echo_i(std::string(labels[j]) + " (function)", ref);
            else echo_r(labels[j], s[slots[j] - 1]);
        }
        echo_i("  erode", nint(s[19]));
        // This case puts the indices into current_fcn itself rather than into slots of s. It has
        // to come after the echo, and it must run only once per card, since a second pass would
        // look up an index as if it were an id.
        if (current_fcn != nullptr) {
            int32_t* fcn = current_fcn;
            for (int k = 0; k < 19; ++k)
                if (fcn[k] != 0) {
                    const int32_t index = find_curve(fcn[k]);
                    if (index != 0) fcn[k] = index;
                }
        }
        // The erode value is field 20, outside the 19 fields that may be functions, so it is
        // copied as a plain number.
        s[80] = s[19];
        iglobal(w::split_user_material) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    default:
        return false;
    }
    return true;
}

} // namespace mat_cards
