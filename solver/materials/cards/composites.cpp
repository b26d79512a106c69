// Card readers of the orthotropic and composite materials: orthotropic elastic, fibre
// composites, multi-layer orthotropic, composite damage, composites and woven composites, rebars, fabrics
// (both forms) and cables.

#include <cmath>
#include <cstdint>
#include <string>

#include "solver/materials/cards/card_readers.h"
#include "solver/materials/mat_input.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"

using korvane::error0;
using korvane::error1;

namespace mat_cards {

bool read_composite_cards(int32_t type, double* s, [[maybe_unused]] int32_t id, [[maybe_unused]] int32_t record,
                          [[maybe_unused]] int32_t title_flag, [[maybe_unused]] double e, [[maybe_unused]] double nu,
                          [[maybe_unused]] double one_per_second, [[maybe_unused]] TypeResult& r) {
    switch (type) {
    case 9: {
        echo_c("  Type", material_display_name(9));
        echo_r("  Density", s[0]);
        static constexpr const char* labels[] = {"  E1", "  E2", "  G12", "  pr12", "  pr23", "  c", "  cdec",
                                                 "  Xt", "  Xc", "  Yt", "  Yc", "  beta", "  S", nullptr,
                                                 "  Residual strength", "  Kc", "  tc", "  ac"};
        for (int k = 0; k < 18; ++k) {
            // The null label marks the integer flag in the middle of the reals: k = 13 reads
            // s[14], which is truncated and echoed as erode.
            if (labels[k] != nullptr)
                echo_r(labels[k], s[1 + k]);
            else
                echo_i("  erode", static_cast<int32_t>(std::trunc(s[14])));
        }
        break;
    }
    case 25: {
        // The matrix hardening curve is required.
        const int32_t lcid = static_cast<int32_t>(std::trunc(s[14]));
        // A zero or negative id skips the lookup and keeps index 0, so it is reported in the same
        // way as an id that names no curve.
        const int32_t index = lcid > 0 ? find_curve(lcid) : 0;
        if (index == 0) {
            int32_t line = 0, field = 0;
            // Turns slot 15, which is s[14], into the line and field that the message names; a
            // title line moves the line down by one.
            mat_pos2row_and_col(15, line, field);
            error1(1025, record, line + title_flag, field, 10, 1, lcid, 0, 0);
        }
        // From here on s[14] holds the internal index, so the echo below prints the user's id from
        // lcid.
        s[14] = index;
        // The reference fibre direction (line 2 fields 4 to 6) needs a length.
        if (s[9] == 0.0 && s[10] == 0.0 && s[11] == 0.0) {
            korvane::error_detail("field 4 (xn) = 0, yn = 0, zn = 0: the reference fibre direction has no length");
            error0(1025, record, 2 + title_flag, 4, 152, 1);
        }
        echo_c("  Type", material_display_name(25));
        echo_r("  Density", s[0]);
        static constexpr int slots[] = {2, 3, 4, 7, 8, 9, 10, 11, 12, 13};
        static constexpr const char* labels[] = {"  Young's modulus (matrix)", "  Poisson's ratio (matrix)",
                                                 "  Young's modulus (fiber)",  "  x0", "  y0", "  z0", "  xn",
                                                 "  yn", "  zn", "  alpha"};
        // The table holds 1-based slots. It leaps from 4 to 7, so x0 is read from s[6], and s[4]
        // and s[5] are not echoed.
        for (int k = 0; k < 10; ++k) echo_r(labels[k], s[slots[k] - 1]);
        echo_i("  lcid", lcid);
        static constexpr const char* more[] = {"  eta", "  c", "  Wc", "  sig_fail"};
        for (int k = 0; k < 4; ++k) echo_r(more[k], s[15 + k]);
        echo_i("  erode", nint(s[19]));
        break;
    }
    case 26: {
        // The signs are forced, so the deck may give either one: eps_c entered as 0.02 or -0.02 is
        // stored as -0.02, and eps_t ends up zero or positive.
        s[11] = std::abs(s[11]);
        s[12] = -std::abs(s[12]);
        echo_c("  Type", material_display_name(26));
        echo_r("  Density", s[0]);
        static constexpr int slots[] = {2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13};
        static constexpr const char* labels[] = {"  E1",  "  E2",   "  G12",  "  pr12",  "  E3",   "  G13",
                                                 "  G23", "  pr13", "  pr23", "  eps_t", "  eps_c"};
        for (int k = 0; k < 11; ++k) echo_r(labels[k], s[slots[k] - 1]);
        echo_i("  erode", nint(s[13]));
        echo_i("  ndir", nint(s[14]));
        // The seven directions are echoed whatever ndir says, and still in degrees.
        for (int k = 0; k < 7; ++k) echo_r("  dir" + std::to_string(k + 1), s[15 + k]);
        echo_r("  c", s[22]);
        // Degrees become radians, after the echo: 90 is stored as about 1.5708. Moving this above
        // the echo would print radians, and running it twice would shrink the angles again.
        for (int k = 0; k < 7; ++k) s[15 + k] *= 0.017453292519943295;
        // The erode flag is kept a second time in s[80], so a change to s[13] must come before
        // this line.
        s[80] = s[13];
        break;
    }
    case 44: {
        // An omitted eps_f0, eps_f1 or eps_erode becomes big. This has to precede the two order
        // checks, or an eps_f1 left at 0 would fail against a given eps_f0.
        for (int k = 8; k <= 10; ++k)
            if (s[k] == 0.0) s[k] = big;
        // The strains must satisfy eps_l <= eps_f0 <= eps_f1, and equal values pass. With eps_f0
        // omitted and eps_f1 = 0.05, eps_f0 is big by now and the second check reports it.
        if (s[8] < s[7]) error0(1044, record, 2 + title_flag, 3, 230, 1);
        if (s[8] > s[9]) error0(1044, record, 2 + title_flag, 4, 231, 1);
        echo_head(44, s, e, nu, true);
        static constexpr int slots[] = {7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
        static constexpr const char* labels[] = {"  E_f",  "  eps_l", "  eps_f0", "  eps_f1", "  eps_erode",
                                                 "  sig_y", "  ang_1", "  ang_2",  "  ang_3",  "  ang_4",
                                                 "  vf_1",  "  vf_2",  "  vf_3",   "  vf_4",   "  mu",
                                                 "  xi",    "  c",     "  eps_0",  "  W_c",    "  eps_fc"};
        for (int k = 0; k < 20; ++k) echo_r(labels[k], s[slots[k] - 1]);
        // The four fibre angles, s[14] to s[17], go from degrees to radians once they have been
        // echoed.
        for (int k = 14; k < 18; ++k) s[k] *= 0.017453292519943295;
        // The four fibre volume fractions together must lie above 0 and not exceed 1: 0.3 + 0.3
        // passes, while 0.6 + 0.5 = 1.1 gives error 248. Both faults are placed at the field of
        // vf_1.
        const double fill = s[18] + s[19] + s[20] + s[21];
        if (fill <= 0.0) error0(1044, record, 3 + title_flag, 5, 247, 1);
        if (fill > 1.0) error0(1044, record, 3 + title_flag, 5, 248, 1);
        break;
    }
    case 35:
        echo_head(35, s, e, nu, true);
        echo_r("  Ef", s[6]);
        echo_r("  Ef2", s[7]);
        break;
    case 67: {
        echo_head(67, s, e, nu, true);
        static constexpr int slots[] = {7, 8, 9, 15, 16};
        static constexpr const char* labels[] = {"  xi", "  eps_lt", "  eps_lc", "  c", "  cdec"};
        for (int k = 0; k < 5; ++k) echo_r(labels[k], s[slots[k] - 1]);
        break;
    }
    case 23: {
        echo_c("  Type", material_display_name(23));
        echo_r("  Density", s[0]);
        static constexpr const char* labels[] = {
            "  e11",  "  e22",  "  e33",  "  nu21", "  nu31", "  nu32", "  g12",  "  g23",  "  g13",  "  bmod",
            "  smod", "  xt",   "  xc",   "  yt",   "  yc",   "  zt",   "  zc",   "  sfs",  "  s12",  "  s23",
            "  s31",  "  sffc", "  phic", "  elim", "  sdel", "  omax", "  ecrh", "  eexp", "  crat", "  eref",
            "  am1",  "  am2",  "  am3",  "  am4",  "  cra2", "  cra3", "  cra4", "  erode"};
        for (int k = 0; k < 38; ++k) echo_r(labels[k], s[1 + k]);
        // The two vectors and alpha sit apart from the constants, in s[49] to s[55]; s[39] to
        // s[48] are not echoed.
        for (int k = 0; k < 3; ++k) echo_r("  x0(" + std::to_string(k + 1) + ")", s[49 + k]);
        for (int k = 0; k < 3; ++k) echo_r("  xn(" + std::to_string(k + 1) + ")", s[52 + k]);
        echo_r("  alpha", s[55]);
        break;
    }
    case 36:
    case 37: {
        echo_c("  Type", material_display_name(type));
        echo_r("  Density", s[0]);
        // Slots 5 and 6 are left out, so Ea, Eb and Ec come from s[1] to s[3] and nuba starts at
        // s[6].
        static constexpr int slots[] = {2,  3,  4,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
        static constexpr const char* labels[] = {"  Ea",   "  Eb",   "  Ec",   "  nuba", "  nuca", "  nucb",
                                                 "  Gab",  "  Gbc",  "  Gca",  "  Sat",  "  Sac",  "  Sbt",
                                                 "  Sbc",  "  Sfc",  "  Sfs",  "  S_ab", "  Sffc", "  elim",
                                                 "  omax", "  erch", "  eexp", "  cral", "  eref", "  am1",
                                                 "  am2",  "  am3",  "  am4",  "  cra2", "  cra3", "  cra4",
                                                 "  phic", "  erode"};
        for (int k = 0; k < 32; ++k) echo_r(labels[k], s[slots[k] - 1]);
        // Both flags belong to the whole model and are only ever set to 1 here, so one material of
        // this type is enough to turn them on.
        iglobal(w::split_copy_history) = 1;
        iglobal(w::split_copy_state) = 1;
        break;
    }
    case 38: {
        // The bar's stress-strain curve is required; tauf may be a function.
        const int32_t lcid = static_cast<int32_t>(std::trunc(s[6]));
        const int32_t index = lcid != 0 ? find_curve(lcid) : 0;
        // current_fcn runs parallel to s: entry 10 is the function id given in the field of s[10],
        // and 0 there means the field holds a plain number.
        const int32_t tauf = current_fcn != nullptr ? current_fcn[10] : 0;
        const int32_t tauf_index = tauf != 0 ? find_curve(tauf) : 0;
        // The stress-strain curve is reported when its id is 0 or unknown; tauf is reported only
        // when an id was given and not found.
        if (index == 0) error1(1038, record, 2 + title_flag, 1, 10, 1, lcid, 0, 0);
        if (tauf != 0 && tauf_index == 0) error1(1038, record, 2 + title_flag, 5, 10, 1, tauf, 0, 0);
        // Field 8 of line 2 is where the bond-slip curve's index is kept: a
        // value written there would be overwritten, so it must be left 0.
        if (s[13] != 0.0 || (current_fcn != nullptr && current_fcn[13] != 0))
            error0(1038, record, 2 + title_flag, 8, 16640, 1);
        s[6] = index;
        // The tauf index goes to s[13], leaving the plain number in s[10]; a 0 in s[13] means that
        // no function was given. The check on s[13] above must run before this write, or it would
        // trip over the index.
        s[13] = tauf_index;
        echo_c("  Type", material_display_name(38));
        echo_r("  Density", s[0]);
        echo_r("  Young's modulus", e);
        echo_i("  lcid", lcid);
        echo_r("  C", s[7]);
        echo_r("  eps0", s[8]);
        echo_r("  Wc", s[9]);
        if (tauf != 0) echo_i("  tauf (curve ID)", tauf);
        else echo_r("  tauf", s[10]);
        echo_i("  bend", nint(s[11]));
        echo_r("  k", s[12]);
        break;
    }
    // A type without a case leaves before s or a global has been changed.
    default:
        return false;
    }
    return true;
}

} // namespace mat_cards
