// Card readers of the fluids and energetic materials: fluid, powder burn (both forms),
// Lee-Tarver, explosive initiation, JWL and HVRB.

#include <cmath>
#include <cstdint>

#include "solver/materials/cards/card_readers.h"
#include "solver/materials/mat_input.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

using korvane::error0;
using korvane::error1;

namespace mat_cards {

bool read_explosive_cards(int32_t type, double* s, [[maybe_unused]] int32_t id, [[maybe_unused]] int32_t record,
                          [[maybe_unused]] int32_t title_flag, [[maybe_unused]] double e, [[maybe_unused]] double nu,
                          [[maybe_unused]] double one_per_second, [[maybe_unused]] TypeResult& r) {
    switch (type) {
    case 8:
        if (s[3] == 0.0) s[3] = -big;
        echo_c("  Type", material_display_name(8));
        echo_r("  Density", s[0]);
        echo_r("  Bulk modulus", s[1]);
        echo_r("  Viscosity", s[2]);
        echo_r("  Pressure cut-off", s[3]);
        echo_r("  Artificial shear stiffness", s[6]);
        break;
    case 39: {
        // Slot 9 (e0) and slot 14 (ti) may name functions; slot 11 names the
        // burn-rate function. Each is replaced by its internal index.
        const int32_t energy_fn = current_fcn != nullptr ? current_fcn[8] : 0;
        const int32_t heat = current_fcn != nullptr ? current_fcn[13] : 0;
        const int32_t rate_fn = static_cast<int32_t>(std::trunc(s[10]));
        // The burn releases its gas into the gas grid or recedes in a
        // particle domain: a card that asks for one in a model with neither
        // stops at the value that asks.
        if (iglobal(w::gas_grid) != 1 && init_mesh::Records(132).count == 0) {
            const bool energy = energy_fn != 0 || s[8] != 0.0;
            if (energy || s[9] != 0.0 || rate_fn != 0)
                error0(1039, record, 2 + title_flag, energy ? 3 : s[9] != 0.0 ? 4 : 5, 13401, 1);
        }
        const int32_t energy_index = energy_fn != 0 ? find_curve(energy_fn) : 0;
        const int32_t rate_index = rate_fn != 0 ? find_curve(rate_fn) : 0;
        const int32_t heat_index = heat != 0 ? find_curve(heat) : 0;
        if (energy_fn != 0 && energy_index == 0) error1(1039, record, 2 + title_flag, 3, 10, 1, energy_fn, 0, 0);
        if (rate_fn != 0 && rate_index == 0) error1(1039, record, 2 + title_flag, 5, 10, 1, rate_fn, 0, 0);
        if (heat != 0 && heat_index == 0) error1(1039, record, 2 + title_flag, 8, 10, 1, heat, 0, 0);
        iglobal(w::chemical_energy) = 1;
        echo_head(type, s, e, nu, true);
        echo_r("  cv", s[6]);
        echo_r("  gamma", s[7]);
        if (energy_fn != 0) echo_i("  Internal energy function", energy_fn);
        else echo_r("  e0", s[8]);
        echo_r("  b", s[9]);
        echo_i("  lcid", rate_fn);
        echo_r("  Ti", s[11]);
        echo_r("  pi", s[12]);
        if (heat != 0) echo_i("  Grain heating function", heat);
        else echo_r("  ti", s[13]);
        echo_r("  Local burn", s[14]);
        static constexpr const char* hardening[] = {"  A", "  B", "  n", "  T0"};
        for (int k = 0; k < 4; ++k) echo_r(hardening[k], s[15 + k]);
        static constexpr const char* more[] = {"  eta", "  ad", "  md", "  nd", "  pd"};
        for (int k = 0; k < 5; ++k) echo_r(more[k], s[22 + k]);
        s[10] = rate_index;
        s[19] = energy_index;
        s[20] = heat_index;
        const double eta = s[22], e0 = s[8];
        s[8] = (1.0 - eta) * e0;
        s[22] = eta * e0;
        // A card that asks for a burn sets the powder burn on.
        if (energy_fn != 0 || e0 != 0.0 || s[9] != 0.0 || rate_fn != 0) iglobal(w::powder_burn) = 1;
        break;
    }
    case 70: {
        // The burn function (slot 11, truncated) and the heating function of
        // field 14 are replaced by their internal indices; the heating
        // function's index goes to slot 19, which the echo shows as T0.
        const int32_t burn = static_cast<int32_t>(std::trunc(s[10]));
        const int32_t heat = current_fcn != nullptr ? current_fcn[13] : 0;
        const int32_t burn_index = burn != 0 ? find_curve(burn) : 0;
        const int32_t heat_index = heat != 0 ? find_curve(heat) : 0;
        if (burn != 0 && burn_index == 0) error1(1000 + type, record, 2 + title_flag, 5, 10, 1, burn, 0, 0);
        if (heat != 0 && heat_index == 0) error1(1000 + type, record, 2 + title_flag, 8, 10, 1, heat, 0, 0);
        s[10] = burn_index;
        s[18] = heat_index;
        iglobal(w::chemical_energy) = 1;
        iglobal(w::porous_powder) = 1;
        echo_head(type, s, e, nu, true);
        static constexpr const char* gas[] = {"  cv", "  gamma", "  e0", "  b"};
        for (int k = 0; k < 4; ++k) echo_r(gas[k], s[6 + k]);
        echo_i("  fid_burn", burn);
        echo_r("  Ti", s[11]);
        echo_r("  pi", s[12]);
        if (heat != 0) echo_i("  Powder heating function", heat);
        else echo_r("  ti", s[13]);
        static constexpr const char* hardening[] = {"  eta", "  A", "  B", "  n", "  T0"};
        for (int k = 0; k < 5; ++k) echo_r(hardening[k], s[14 + k]);
        break;
    }
    case 46: {
        iglobal(w::chemical_energy) = 1;
        echo_c("  Type", material_display_name(46));
        echo_r("  Density", s[0]);
        echo_r("  Shear modulus", e / 2.0 / (1.0 + nu));
        static constexpr const char* labels[] = {"  A",   "  B",   "  n",    "  A_u", "  B_u",  "  R1_u", "  R2_u",
                                                 "  ohm_u", "  A_r", "  B_r", "  R1_r", "  R2_r", "  ohm_r", "  e0_r",
                                                 "  p0",  nullptr, "  a",   "  b",   "  c",    "  d",    "  e",
                                                 "  g",   "  I",   "  x",   "  y",   "  z",    "  F1",   "  F2",
                                                 "  F3",  "  G1",  "  G2",  "  L"};
        for (int k = 0; k < 32; ++k)
            if (labels[k] != nullptr) echo_r(labels[k], s[6 + k]);
        s[1] = e;
        s[2] = nu;
        break;
    }
    case 71: {
        // The burn of this type runs only on the GPU engine.
        if (iglobal(w::gpu_elements) == 0 && iglobal(w::model_check) == 0) error0(1071, record, -1, -1, 306, 1);
        iglobal(w::chemical_energy) = 1;
        echo_head(71, s, e, nu, true);
        static constexpr int slots[] = {7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28};
        static constexpr const char* labels[] = {"  s0", "  Q",   "  C",  "  s (Gruneisen EOS)", "  Gamma (Gruneisen EOS)",
                                                 "  A",  "  B",   "  R1", "  R2",   "  ohm", "  e0", "  D",
                                                 "  eab", "  a",  "  m",  "  n",    "  p0",  "  kappa"};
        for (int k = 0; k < 18; ++k) echo_r(labels[k], s[slots[k] - 1]);
        break;
    }
    case 68: {
        // The stress of this type runs only on the GPU engine.
        if (iglobal(w::gpu_elements) == 0 && iglobal(w::model_check) == 0) error0(1068, record, -1, -1, 306, 1);
        iglobal(w::chemical_energy) = 1;
        echo_c("  Type", material_display_name(68));
        echo_r("  Density", s[0]);
        echo_r("  Shear modulus", e / 2.0 / (1.0 + nu));
        echo_r("  Bulk modulus", e / 3.0 / (1.0 - 2.0 * nu));
        static constexpr const char* labels[] = {
            "  gamma", "  A",     "  B",    "  n",     "  ohm",  "  e_b",  "  eps",     "  xi_1",
            "  pb_1",  "  tb_1",  "  alpha_1", "  xi_2", "  pb_2", "  tb_2", "  alpha_2", "  c",
            "  beta",  "  delta", "  b"};
        for (int k = 0; k < 19; ++k) echo_r(labels[k], s[7 + k]);
        echo_i("  init0", nint(s[26]));
        echo_r("  p_c", s[27]);
        echo_r("  l_ref", s[28]);
        s[104] = 1.0;
        // A reaction rate divides by pb and tb of each stage that can react.
        for (int stage = 0; stage < 2; ++stage) {
            if (stage == 1 && !(s[13] > 0.0)) break;
            const int pb = 15 + 4 * stage;
            if (!(s[pb] > 0.0)) error0(1068, record, 3 + title_flag, 2 + 4 * stage, 700, 1);
            if (!(s[pb + 1] > 0.0)) error0(1068, record, 3 + title_flag, 3 + 4 * stage, 700, 1);
        }
        break;
    }
    case 72: {
        // The stress of this type runs only on the GPU engine.
        if (iglobal(w::gpu_elements) == 0 && iglobal(w::model_check) == 0) error0(1072, record, -1, -1, 306, 1);
        iglobal(w::chemical_energy) = 1;
        if (s[22] == 0.0) s[22] = big;
        if (s[25] == 0.0) s[25] = 1.0;
        if (s[26] == 0.0) s[26] = 1.0e-6 / one_per_second;
        echo_c("  Type", material_display_name(72));
        echo_r("  Density", s[0]);
        echo_r("  Shear modulus", e / 2.0 / (1.0 + nu));
        echo_r("  Bulk modulus", e / 3.0 / (1.0 - 2.0 * nu));
        static constexpr int slots[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28};
        static constexpr const char* labels[] = {
            "  sigy0", "  Q", "  C", "  c0 (Gruneisen EOS)", "  s0 (Gruneisen EOS)", "  c1 (Gruneisen EOS)",
            "  s1 (Gruneisen EOS)", "  Gamma (Gruneisen EOS)", "  A", "  B", "  R1", "  R2", "  ohm", "  e0",
            "  pI", "  pR", "  Z", "  M", "  X", "  tauR"};
        for (int k = 0; k < 20; ++k) echo_r(labels[k], s[slots[k] - 1]);
        // The reaction rate divides by pR and tauR once pI can be reached.
        if (s[22] < big) {
            if (!(s[23] > 0.0)) error0(1072, record, 4 + title_flag, 2, 701, 1);
            if (!(s[27] > 0.0)) error0(1072, record, 4 + title_flag, 6, 701, 1);
        }
        break;
    }
    default:
        return false;
    }
    return true;
}

} // namespace mat_cards
