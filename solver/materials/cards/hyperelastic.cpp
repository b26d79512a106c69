// Card readers of the rubbers, foams and soft tissue: Mooney-Rivlin, Yeoh,
// Bergstrom-Boyce (both forms), Brintel, function hyper, foam, viscous foam, dispersed tissue and battery.

#include <cmath>
#include <cstdint>
#include <string>

#include "solver/materials/cards/card_readers.h"
#include "solver/materials/mat_input.h"
#include "solver/report/error.h"
#include "solver/report/m_attention.h"
#include "solver/store/database_access.h"
#include "solver/util/curve.h"

using korvane::error0;
using korvane::error1;

namespace mat_cards {

// Checks, completes and echoes one material card, working in place on its slot array s. Where a
// card names a curve or function, find_curve turns the user's id into an internal index that is
// stored in a slot, while the report shows the id the user wrote. An optional reference is an
// error only when a nonzero id finds nothing; a required one is also refused when it is zero. The
// card line in an error is shifted by title_flag. A type without a case returns false and leaves s
// untouched.
bool read_hyperelastic_cards(int32_t type, double* s, [[maybe_unused]] int32_t id, [[maybe_unused]] int32_t record,
                             [[maybe_unused]] int32_t title_flag, [[maybe_unused]] double e, [[maybe_unused]] double nu,
                             [[maybe_unused]] double one_per_second, [[maybe_unused]] TypeResult& r) {
    switch (type) {
    case 28: {
        echo_head(28, s, e, nu, false);
        echo_r("  Bulk modulus", s[1]);
        // The labels follow slot order from s[6]: after C1 and C2, G and beta alternate, so G3 is
        // s[12] and beta3 is s[13].
        static constexpr const char* labels[] = {"  C1", "  C2", "  G1", "  beta1", "  G2", "  beta2",
                                                 "  G3", "  beta3", "  G4", "  beta4"};
        for (int k = 0; k < 10; ++k) echo_r(labels[k], s[6 + k]);
        break;
    }
    case 62: {
        echo_head(62, s, e, nu, false);
        echo_r("  Bulk modulus", s[1]);
        static constexpr const char* labels[] = {"  C10", "  C20", "  C30", "  r", "  m", "  q", "  psi_fail"};
        for (int k = 0; k < 7; ++k) echo_r(labels[k], s[6 + k]);
        // The ten pairs are interleaved from s[14]: k = 0 reads s[14] and s[15], k = 9 reads s[32]
        // and s[33]. s[13] lies between the two blocks and is not printed.
        for (int k = 0; k < 10; ++k) {
            echo_r("  alpha" + std::to_string(k + 1), s[14 + 2 * k]);
            echo_r("  beta" + std::to_string(k + 1), s[15 + 2 * k]);
        }
        break;
    }
    case 22: {
        int32_t user_id = 0;
        // From here on s[6] is used as an internal curve index, and user_id keeps the number to
        // print.
        resolve_hardening_curve(s, 22, record, title_flag, user_id);
        echo_head(22, s, e, nu, true);
        echo_i("  lcid", user_id);
        echo_r("  Tensile stress cutoff", s[7]);
        echo_r("  Damping coefficient", s[8]);
        // Needs the index from resolve_hardening_curve, not the user's id. The flag is global, so
        // one card whose curve has a kind of 2 or more clears it for all materials.
        if (lc_i(db_segment(ip_lc_idat).ptr, nint(s[6]), 4) >= 2) iglobal(w::gpu_materials) = 0;
        break;
    }
    case 45: {
        // The ids are kept in locals because s[7] and s[8] are overwritten with indices before the
        // echo. lc_e is required; lc_v may be zero, and s[8] is then 0.
        const int32_t lce = nint(s[7]), lcv = nint(s[8]);
        const int32_t ie = lce != 0 ? find_curve(lce) : 0, iv = lcv != 0 ? find_curve(lcv) : 0;
        if (ie == 0) error1(1045, record, 2 + title_flag, 2, 10, 1, lce, 0, 0);
        if (lcv != 0 && iv == 0) error1(1045, record, 2 + title_flag, 3, 10, 1, lcv, 0, 0);
        s[7] = ie;
        s[8] = iv;
        // A blank cap is replaced by big, so zero means practically no cap rather than a cap at
        // zero stress.
        if (s[10] == 0.0) s[10] = big;
        // The steepest slope of lc_e may equal the modulus e but not exceed it. The function takes
        // the index, so the lookup has to come first.
        if (curve_max_slope(ie) > e) error0(1045, record, 1 + title_flag, 3, 284, 1);
        echo_head(45, s, e, nu, true);
        echo_r("  eta", s[6]);
        echo_i("  lc_e", lce);
        echo_i("  lc_v", lcv);
        echo_r("  cdec", s[9]);
        echo_r("  sig_cap", s[10]);
        echo_r("  gamma", s[11]);
        echo_r("  Tensile failure stretch", s[12]);
        echo_r("  Polymer shear modulus", s[13]);
        echo_r("  Polymer yield stress", s[14]);
        break;
    }
    case 66: {
        // The yield curve is required: an id naming no curve would read
        // another curve's values.
        const int32_t lcid = nint(s[6]);
        const int32_t index = lcid != 0 ? find_curve(lcid) : 0;
        if (index == 0) error1(1066, record, 2 + title_flag, 1, 10, 1, lcid, 0, 0);
        s[6] = index;
        echo_head(66, s, e, nu, true);
        echo_i("  lcid", lcid);
        static constexpr const char* labels[] = {"  T_trig",   "  epsp_trig", "  enrg_thermal",
                                                 "  enrg_gas", "  mass_gas",  "  t_release"};
        for (int k = 0; k < 6; ++k) echo_r(labels[k], s[7 + k]);
        iglobal(3019) = 1;
        break;
    }
    case 64: {
        // Fields 2, 3 and 7 to 22 may be functions: their internal indices go
        // to slot 100 + k; a reference naming none stops at its field.
        static constexpr int fields[] = {2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
        int32_t refs[23] = {};
        // refs is indexed by the one-based field number. A function in field 8 is read from
        // current_fcn[7], and its index goes to s[107]; a field without a reference leaves its
        // slot as it was.
        for (int k : fields) {
            refs[k] = current_fcn[k - 1];
            if (refs[k] == 0) continue;
            const int32_t index = find_curve(refs[k]);
            s[99 + k] = index;
            if (index == 0) {
                const int32_t line = k <= 3 ? 1 : k <= 14 ? 2 : 3;
                const int32_t col = k <= 3 ? k + 1 : k <= 14 ? k - 6 : k - 14;
                error1(1064, record, line + title_flag, col, 10, 1, refs[k], 0, 0);
            }
        }
        echo_c("  Type", material_display_name(64));
        echo_r("  Density", s[0]);
        if (refs[2] != 0) echo_i("  Young's modulus (function)", refs[2]);
        else echo_r("  Young's modulus", s[1]);
        if (refs[3] != 0) echo_i("  Poisson's ratio (function)", refs[3]);
        else echo_r("  Poisson's ratio", s[2]);
        // Unlike the modulus and Poisson's ratio above, these have no constant to fall back on in
        // the report, so a field that names no function prints as 0.
        for (int k = 0; k < 4; ++k) echo_i("  Flow stress function " + std::to_string(k + 1), refs[7 + k]);
        for (int k = 0; k < 4; ++k) echo_i("  Damage function " + std::to_string(k + 1), refs[11 + k]);
        for (int k = 0; k < 8; ++k) echo_i("  State variable function " + std::to_string(k + 1), refs[15 + k]);
        for (int k = 0; k < 8; ++k) echo_i("  State variable type " + std::to_string(k + 1), nint(s[22 + k]));
        echo_r("  beta", s[30]);
        echo_r("  evol_min", s[31]);
        echo_r("  evol_max", s[32]);
        echo_i("  m", nint(s[33]));
        echo_i("  erode_dmg2", nint(s[34]));
        echo_i("  erode_dmg3", nint(s[35]));
        echo_i("  dmg3_his", nint(s[36]));
        break;
    }
    case 65: {
        // The energy function is the whole model: an id naming no function
        // would read another record as W.
        if (s[0] <= 0.0) error0(1065, record, 1 + title_flag, 2, 36, 1);
        const int32_t wid = nint(s[6]);
        int32_t index = wid != 0 ? find_curve(wid) : 0;
        // The index is tested first so that the kind is read only for a curve that was found.
        // Setting it to 0 sends a table down the same error path as an unknown id.
        if (index != 0 && lc_i(db_segment(ip_lc_idat).ptr, index, 4) < 2) index = 0;  // a table, not a function
        if (index == 0) error1(1065, record, 2 + title_flag, 1, 10, 1, wid, 0, 0);
        s[6] = index;
        echo_head(65, s, e, nu, false);
        echo_i("  Energy function", wid);
        break;
    }
    case 30: {
        // Two fibre families need an angle between them: refused here, with
        // the card's line, before any model runs.
        if (nint(s[18]) == 2 && s[19] == 0.0) error0(1030, record, 3 + title_flag, 6, 104, 1);
        echo_c("  Type", material_display_name(30));
        echo_r("  Density", s[0]);
        echo_r("  Isotropic shear modulus", s[1]);
        echo_r("  zeta", s[6]);
        echo_r("  f", s[7]);
        echo_r("  kappa", s[8]);
        echo_i("  Type", nint(s[14]));
        echo_r("  (A/H0)", s[15]);
        echo_r("  (B/R0)", s[16]);
        echo_r("  Ef", s[17]);
        echo_i("  Number of fibers", nint(s[18]));
        echo_r("  theta", s[19]);
        echo_i("  Stiffness calculation", nint(s[20]));
        echo_i("  Texture", nint(s[22]));
        break;
    }
    case 40: {
        // The notice is created, filled and then pushed, in that order. It changes nothing in s,
        // and the card is read on as usual.
        m_attention::attention_create_log(15);
        m_attention::attention_add_string("note", "*MAT_BERGSTROM_BOYCE is obsolete (it is recommended to shift to *MAT_BB)");
        m_attention::attention_push_log();
        echo_c("  Type", material_display_name(40));
        echo_r("  Density", s[0]);
        echo_r("  bulk", s[1]);
        static constexpr const char* labels[] = {"  mu",    "  lam_lock", "  a0",     "  a1",   "  vf_max",
                                                 "  gamma0", "  xi",      "  B",      "  tau0", "  Q",
                                                 "  C",     "  m",        "  cdec",   "  beta", "  Wc",
                                                 "  lam_fail", "  b0",    "  b1",     "  b2",   "  mu_B"};
        for (int k = 0; k < 20; ++k) echo_r(labels[k], s[6 + k]);
        // Truncation drops the fraction, so an entry of 1.9 prints as 1.
        echo_i("  erode", static_cast<int32_t>(std::trunc(s[26])));
        break;
    }
    case 63: {
        // A flow stress curve named in sig_y that does not exist would leave
        // the constant in its place unnoticed.
        const int32_t ref = current_fcn != nullptr ? current_fcn[19] : 0;
        const int32_t index = ref != 0 ? find_curve(ref) : 0;
        if (ref != 0 && index == 0) error1(1063, record, 3 + title_flag, 6, 10, 1, ref, 0, 0);
        s[28] = index;
        // Filled in before the echo, so the report shows the gamma_0 in force and not the blank.
        if (s[20] == 0.0) s[20] = one_per_second;
        echo_c("  Type", material_display_name(63));
        echo_r("  Density", s[0]);
        echo_r("  bulk", s[1]);
        // These are one-based slot numbers, hence the minus one below. They jump from 11 to 15, so
        // mu_B is read from s[14].
        static constexpr int slots[] = {7, 8, 9, 10, 11, 15, 16, 17, 18, 19};
        static constexpr const char* labels[] = {"  mu_A", "  lam_lock", "  r",  "  m",  "  q",
                                                 "  mu_B", "  b0",       "  b1", "  b2", "  xi"};
        for (int k = 0; k < 10; ++k) echo_r(labels[k], s[slots[k] - 1]);
        if (ref != 0) echo_i("  Flow stress curve ID", ref);
        else echo_r("  sig_y", s[19]);
        echo_r("  gamma_0", s[20]);
        echo_r("  Wc", s[22]);
        echo_r("  lam_fail", s[23]);
        echo_i("  erode", static_cast<int32_t>(std::trunc(s[24])));
        // The type 29 reader also leaves its erode value in s[80]. The copy keeps the value as
        // entered, without the truncation used for printing.
        s[80] = s[24];
        break;
    }
    default:
        return false;
    }
    return true;
}

} // namespace mat_cards
