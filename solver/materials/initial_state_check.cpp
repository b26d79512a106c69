// Checks of the *INITIAL_STATE cards against their elements.
#include "solver/materials/initial_state_check.h"

#include <cmath>
#include <cstdint>

#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"

namespace {

constexpr int32_t kInitialState = 60;
// Integration points of the solid families 1 to 9 as the cards count them.
constexpr int32_t kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
constexpr int32_t msg_point = 16511;
constexpr int32_t msg_volume = 16512;
constexpr int32_t msg_normal_strain = 16513;
constexpr int32_t msg_shear_strain = 16514;
constexpr int32_t msg_energy = 16515;
// Largest ratio between a point's initial volume and its share of the
// element's volume, either way.
constexpr double kVolumeFactor = 1000.0;
constexpr double kNormalStrain = 5.0;
constexpr double kShearStrain = 1.0;

// Card lines: 1 the element, family, point, material type and volume; 2 to 4
// the rows of the deformation gradient; 5 the stress; 6 the strain; 7 to 9
// the state variables and, last, the internal energy.
constexpr int32_t kHeadLine = 1, kStrainLine = 6, kEnergyLine = 9;

}  // namespace

void check_initial_state_cards() {
  const int32_t n = preprocess::records(kInitialState);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t uid = preprocess::record_int(kInitialState, 1, i);
    const int32_t family = preprocess::record_int(kInitialState, 2, i);
    const int32_t k = preprocess::record_int(kInitialState, 3, i);
    int32_t e = 0, found = 0;
    element_u2i(uid, e, found);
    if (e == 0 || found != family || family < 1 || family > 9) continue;
    if (k < 1 || k > kPoints[family]) korvane::error1(kInitialState, i, kHeadLine, 3, msg_point, 1, k, 0, 0);
    const double share = element_volume(e, family) / kPoints[family];
    const double volume = preprocess::record_real(kInitialState, 1, i);
    if (!(volume > 0.0) || !(share > 0.0) || !(volume <= kVolumeFactor * share) ||
        !(volume >= share / kVolumeFactor))
      korvane::error0(kInitialState, i, kHeadLine, 5, msg_volume, 1);
    for (int32_t c = 0; c < 6; ++c) {
      const double strain = preprocess::record_real(kInitialState, 17 + c, i);
      const bool normal = c < 3;
      if (!(std::abs(strain) <= (normal ? kNormalStrain : kShearStrain)) || (!normal && std::abs(strain) >= kShearStrain))
        korvane::error0(kInitialState, i, kStrainLine, c + 1, normal ? msg_normal_strain : msg_shear_strain, 1);
    }
    const double energy = preprocess::record_real(kInitialState, 46, i);
    if (!(energy >= 0.0) || !std::isfinite(energy)) korvane::error0(kInitialState, i, kEnergyLine, 8, msg_energy, 1);
  }
}
