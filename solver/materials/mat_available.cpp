#include "solver/materials/mat_available.h"

#include "gpu/include/gpu/gpu_entry.h"

#include <algorithm>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

struct MaterialModel {
  int32_t type;
  bool solid;
  bool shell;
};

// Each material model adds its type here when it lands.
constexpr MaterialModel kMaterialModels[] = {
    {1, true, true},    // MAT_ELASTIC
    {2, true, false},   // MAT_JC
    {3, true, true},    // MAT_METAL
    {4, true, true},    // MAT_RIGID (rigid bodies)
    {6, true, false},   // MAT_FORMING
    {7, true, false},   // MAT_GRANULAR
    {8, true, false},   // MAT_FLUID
    {9, true, false},   // MAT_ORTHOTROPIC
    {20, true, false},  // MAT_JH_CERAMIC
    {21, true, false},  // MAT_HJC_CONCRETE
    {22, true, false},  // MAT_FOAM
    {24, true, false},  // MAT_CREEP
    {25, true, false},  // MAT_ORTHOTROPIC_2
    {26, true, false},  // MAT_MULTILAYER_ORTHOTROPIC
    {27, true, false},  // MAT_GRANULAR_CAP
    {28, true, true},   // MAT_MOONEY_RIVLIN
    {29, true, false},  // MAT_JC_FIELD
    {31, true, false},  // MAT_CERAMIC
    {30, true, false},  // MAT_TISSUE_DISPERSED
    {32, true, false},  // MAT_VISCO_PLASTIC
    {33, true, false},  // MAT_FORMING_R
    {34, true, false},  // MAT_CONCRETE_2017
    {35, true, false},  // MAT_CABLE
    {39, true, false},  // MAT_POWDER_BURN
    {40, true, false},  // MAT_BERGSTROM_BOYCE
    {41, true, false},  // MAT_ZA
    {42, true, false},  // MAT_HOEK_BROWN
    {43, true, false},  // MAT_HYBRIX
    {44, true, false},  // MAT_FABRIC
    {45, true, false},  // MAT_VISCOUS_FOAM
    {46, true, false},  // MAT_LEE_TARVER
    {47, true, false},  // MAT_GLASS
    {49, true, false},  // MAT_MCC
    {51, true, false},  // MAT_CONCRETE_2018
    {48, true, false},  // MAT_TRIP
    {50, true, false},  // MAT_HSS
    {53, true, false},  // MAT_MM_CERAMIC
    {52, true, false},  // MAT_VENDRUP
    {54, true, false},  // MAT_HOT_FORMING_LEGACY
    {55, true, false},  // MAT_MM_OST_CERAMIC
    {56, true, false},  // MAT_HOT_FORMING
    {57, true, false},  // MAT_STEINBERG_GUINAN
    {59, true, false},  // MAT_MHJC
    {60, true, false},  // MAT_CONCRETE_2021
    {61, true, false},  // MAT_MM_CONCRETE
    {62, true, false},  // MAT_YEOH
    {63, true, false},  // MAT_BB
    {64, true, false},  // MAT_FUNCTION_HYPO (also read as MAT_BRINTEL)
    {65, true, false},  // MAT_FUNCTION_HYPER
    {66, true, false},  // MAT_BATTERY
    {67, true, false},  // MAT_FABRIC_ISOTROPIC
    {68, true, false},  // MAT_EXPLOSIVE_INITIATION (GPU engine only)
    {69, true, false},  // MAT_CONCRETE_INTERNAL
    {70, true, false},  // MAT_POWDER_BURN_POROUS
    {71, true, false},  // MAT_EXPLOSIVE_JWL
    {72, true, false},  // MAT_EXPLOSIVE_HVRB (GPU engine only)
    {73, true, false},  // MAT_CERAMIC_ICOCE
};

constexpr int32_t kMatKeyword = 9;
constexpr int32_t kShellFamily = 100;

// Record of the *MAT_ command with user id `id` (1 when none matches).
int32_t material_record(int32_t id) {
  const int32_t n = ip_pointer_count(kMatKeyword);
  const auto ik = db_segment(ip_ikey, kMatKeyword);
  if (n <= 0) return 1;
  const int64_t width = ik.filled / n;
  for (int32_t r = 1; r <= n && width >= 1; ++r)
    if (width * (r - 1) + 1 <= ik.count && ik(width * (r - 1) + 1) == id) return r;
  return 1;
}

}  // namespace

bool material_model_available(int32_t type, bool shell) {
    // User materials on solids come from the library named on the command
    // line; a function it lacks stops the run at the point's start-up.
    if (type >= 10 && type <= 19) return !shell && mat_user_library_path()[0] != '\0';
  for (const MaterialModel& m : kMaterialModels)
    if (m.type == type) return shell ? m.shell : m.solid;
  return false;
}

void check_material_models() {
  const int32_t parts = iglobal(w::part_count), materials = iglobal(w::material_count);
  const auto ptr = db_segment(ip_part_eptr);
  const auto list = db_segment(ip_part_elist);
  const auto matid = db_segment(ip_part_matid);
  const auto type = db_segment(ip_mat_type);
  const auto i2u = db_segment(ip_mat_i2u);
  std::vector<int32_t> missing;  // material indices, each once
  for (int32_t p = 1; p <= parts && p + 1 <= ptr.count && p <= matid.count; ++p) {
    const int32_t m = matid(p);
    if (m < 1 || m > materials || m > type.count) continue;
    bool solid = false, shell = false;
    for (int32_t k = ptr(p); k < ptr(p + 1) && 2 * int64_t{k} <= list.count; ++k)
      (list(2 * int64_t{k}) == kShellFamily ? shell : solid) = true;
    const int32_t t = type(m);
    if ((solid && !material_model_available(t, false)) || (shell && !material_model_available(t, true)))
      if (std::find(missing.begin(), missing.end(), m) == missing.end()) missing.push_back(m);
  }
  // A user material needs the library whether a part takes it or not, as
  // the deck reader has it: one that no part names is refused too.
  for (int32_t m = 1; m <= materials && m <= type.count; ++m)
    if (type(m) >= 10 && type(m) <= 19 && !material_model_available(type(m), false) &&
        std::find(missing.begin(), missing.end(), m) == missing.end())
      missing.push_back(m);
  for (int32_t m : missing) {
    const int32_t id = m <= i2u.count ? i2u(m) : 0;
    const int32_t record = material_record(id);
    // Named as the deck wrote it, at its keyword line.
    if (const keyword::CommandOrigin* o = keyword::command_origin(kMatKeyword, record))
      korvane::error_source(o->name, keyword::deck_file_name(o->file), o->line);
    error1(1000 + type(m), record, 1, 0, 381, 0, id, 0, 0);
  }
  iglobal(w::message_value) = -12345;
  if (!missing.empty() && iglobal(w::model_check) == 0) korvane::stop_code(1);
}

void refuse_material(int32_t m, int32_t message) {
  const auto type = db_segment(ip_mat_type);
  const auto i2u = db_segment(ip_mat_i2u);
  const int32_t id = m >= 1 && m <= i2u.count ? i2u(m) : 0;
  const int32_t t = m >= 1 && m <= type.count ? type(m) : 0;
  const int32_t record = material_record(id);
  if (const keyword::CommandOrigin* o = keyword::command_origin(kMatKeyword, record))
    korvane::error_source(o->name, keyword::deck_file_name(o->file), o->line);
  error1(1000 + t, record, 1, 0, message, 1, id, 0, 0);
  korvane::stop_code(1);
}
