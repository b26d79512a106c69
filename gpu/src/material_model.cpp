/*
 * Keeps a table of material models by number and runs the chosen one on the device for a batch of
 * points. The constructor fills the built-in rows and, given a library path, asks the library
 * which of its user models have device code; these get numbers from 10 to 17. runMaterialModel
 * looks a number up and wraps the model's kernel in shared steps: temperature in, equation of
 * state, stress, then temperature, damage, plastic strain and stiffness out. Steps that a row's
 * ownSteps claims for the model itself are left out. A number that is not found runs nothing.
 */
#include "gpu/material_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/gpu_entry.h"
#include "gpu/gpu_memory.h"
#include "gpu/material_elastic.h"
#include "gpu/material_damage.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "gpu/mat_user_dynload.h"

// Switches sit as doubles in the parameter array, so they are rounded to the nearest integer and
// not cut off: 1.9999999 gives 2, where a plain cast would give 1.
int roundSwitch(double x) { return static_cast<int>(std::lround(x)); }

MaterialModel::MaterialModel(const char* userLibraryPath) {
  models.clear();
  userModels.clear();
  // Null and an empty path both mean that there is no library. The pointer user is then never
  // followed, because each use depends on hasUserLibrary or on a number found in userModels.
  hasUserLibrary = userLibraryPath != nullptr && userLibraryPath[0] != '\0';
  if (hasUserLibrary) user = std::make_unique<MaterialModelUser>(userLibraryPath);
  setSupportedMaterialModels();
  // Has to follow the opening of the library, because each user model is asked for its settings
  // through it.
  if (hasUserLibrary) setSupportedUserMaterialModels();
  // Must hold at least the 200 values that runUserModel copies into it on each call.
  hostParams.assign(200, 0.0);
}

MaterialModel::~MaterialModel() = default;

void MaterialModel::setSupportedMaterialModels() {
  // A row starts with no ownSteps bits, so runMaterialModel does all the shared steps for it. A
  // model that does some of them itself gets its bits through models.back() directly after its own
  // row, before the next row is added.
  auto row = [this](std::int32_t id, MatProperties (*get)(), void (*run)(MatArray, MatParam, gpu::rt::Stream),
                    bool (*supports)(const double*)) {
    models.push_back(MmData{id, get, run, supports, 0});
  };
  // In the order of the registry table (first match).
  row(1, material::elastic::getProp, material::elastic::runMat, material::elastic::supports);
  // kStiffnessFolds makes runMaterialModel skip runSetStiffness for this model; kStressWork is the
  // bit that formsStressWork reports to callers.
  models.back().ownSteps = kStressWork | kStiffnessFolds;
  row(2, material::jc::getProp, material::jc::runMat, material::jc::supports);
  models.back().ownSteps = kStressWork | kPlasticStrainOutput;
  row(3, material::metal::getProp, material::metal::runMat, material::metal::supports);
  row(8, material::fluid::getProp, material::fluid::runMat, material::fluid::supports);
  row(9, material::ortho::getProp, material::ortho::runMat, material::ortho::supports);
  row(21, material::hjc_concrete::getProp, material::hjc_concrete::runMat, material::hjc_concrete::supports);
  row(22, material::foam::getProp, material::foam::runMat, material::foam::supports);
  row(24, material::creep::getProp, material::creep::runMat, material::creep::supports);
  row(26, material::ml_ortho::getProp, material::ml_ortho::runMat, material::ml_ortho::supports);
  row(27, material::granular_cap::getProp, material::granular_cap::runMat, material::granular_cap::supports);
  row(28, material::mooney_rivlin::getProp, material::mooney_rivlin::runMat, material::mooney_rivlin::supports);
  row(30, material::tissue_dispersed::getProp, material::tissue_dispersed::runMat,
      material::tissue_dispersed::supports);
  row(31, material::ceramic::getProp, material::ceramic::runMat, material::ceramic::supports);
  row(33, material::forming_r::getProp, material::forming_r::runMat, material::forming_r::supports);
  row(34, material::concrete_legacy::getProp, material::concrete_legacy::runMat, material::concrete_legacy::supports);
  row(35, material::cable::getProp, material::cable::runMat, material::cable::supports);
  row(40, material::bergstrom::getProp, material::bergstrom::runMat, material::bergstrom::supports);
  row(42, material::hoek_brown::getProp, material::hoek_brown::runMat, material::hoek_brown::supports);
  row(44, material::fabric::getProp, material::fabric::runMat, material::fabric::supports);
  row(45, material::viscous_foam::getProp, material::viscous_foam::runMat, material::viscous_foam::supports);
  row(47, material::glass::getProp, material::glass::runMat, material::glass::supports);
  row(50, material::hss::getProp, material::hss::runMat, material::hss::supports);
  row(51, material::concrete::getProp, material::concrete::runMat, material::concrete::supports);
  row(54, material::hot_forming_legacy::getProp, material::hot_forming_legacy::runMat,
      material::hot_forming_legacy::supports);
  row(56, material::hot_forming::getProp, material::hot_forming::runMat, material::hot_forming::supports);
  row(53, material::mm_ceramic::getProp, material::mm_ceramic::runMat, material::mm_ceramic::supports);
  row(55, material::mm_ost_ceramic::getProp, material::mm_ost_ceramic::runMat, material::mm_ost_ceramic::supports);
  row(59, material::mhjc_concrete::getProp, material::mhjc_concrete::runMat, material::mhjc_concrete::supports);
  row(60, material::concrete_2021::getProp, material::concrete_2021::runMat, material::concrete_2021::supports);
  row(61, material::mm_concrete::getProp, material::mm_concrete::runMat, material::mm_concrete::supports);
  row(62, material::yeoh::getProp, material::yeoh::runMat, material::yeoh::supports);
  row(63, material::bergstrom_classic::getProp, material::bergstrom_classic::runMat,
      material::bergstrom_classic::supports);
  row(67, material::fabric_isotropic::getProp, material::fabric_isotropic::runMat,
      material::fabric_isotropic::supports);
  row(68, material::explosive_init::getProp, material::explosive_init::runMat, material::explosive_init::supports);
  row(69, material::concrete_internal::getProp, material::concrete_internal::runMat,
      material::concrete_internal::supports);
  row(71, material::explosive_jwl::getProp, material::explosive_jwl::runMat, material::explosive_jwl::supports);
  row(72, material::explosive_hvrb::getProp, material::explosive_hvrb::runMat, material::explosive_hvrb::supports);
  row(73, material::ceramic_icoce::getProp, material::ceramic_icoce::runMat, material::ceramic_icoce::supports);
  row(29, material::jc_field::getProp, material::jc_field::runMat, material::jc_field::supports);
  row(41, material::za::getProp, material::za::runMat, material::za::supports);
  row(57, material::steinberg_guinan::getProp, material::steinberg_guinan::runMat,
      material::steinberg_guinan::supports);
  row(32, material::viso_plastic::getProp, material::viso_plastic::runMat, material::viso_plastic::supports);
  row(43, material::hybrix::getProp, material::hybrix::runMat, material::hybrix::supports);
  row(7, material::soil::getProp, material::soil::runMat, material::soil::supports);
  row(20, material::jh_ceramic::getProp, material::jh_ceramic::runMat, material::jh_ceramic::supports);
  row(48, material::trip::getProp, material::trip::runMat, material::trip::supports);
  row(46, material::lee_tarver::getProp, material::lee_tarver::runMat, material::lee_tarver::supports);
}

void MaterialModel::setSupportedUserMaterialModels() {
  for (int n = 1; n <= 8; ++n) {
    UserMatConfig config;
    UserMatProp prop;
    // User model n becomes type 9 + n, so model 3 is type 12. A model the library does not export,
    // or one that reports gpuFlag 0, is left out and later counts as unsupported.
    if (user->callFunctionConfig("mat_user_" + std::to_string(n) + "_config", &config, &prop) && config.gpuFlag != 0)
      userModels.push_back(9 + n);
  }
}

bool MaterialModel::checkSupportedMaterialModel(int type) const {
  // Type 4 has no row in the table and is accepted without one. runMaterialModel finds nothing to
  // run for it, and getProperties returns default values.
  if (type == 4) return true;
  for (const MmData& m : models)
    if (m.id == type) return true;
  for (std::int32_t id : userModels)
    if (id == type) return true;
  return false;
}

bool MaterialModel::checkSupportedMaterial(int type, const double* matParams) const {
  if (type == 4) return true;
  // Stricter than checkSupportedMaterialModel: a listed model may still turn down particular
  // parameter values. With null parameters, or a row without a check function, the type alone
  // decides, as it does for user models.
  for (const MmData& m : models)
    if (m.id == type) return matParams == nullptr || !m.supports || m.supports(matParams);
  for (std::int32_t id : userModels)
    if (id == type) return true;
  return false;
}

MatProperties MaterialModel::getProperties(int type) const {
  for (const MmData& m : models)
    if (m.id == type) return m.getProp();
  if (!hasUserLibrary || std::find(userModels.begin(), userModels.end(), type) == userModels.end())
    return MatProperties{};
  UserMatConfig config;
  UserMatProp prop;
  // Subtracting 9 undoes the numbering of setSupportedUserMaterialModels: type 12 asks for
  // mat_user_3_config. The constructor got an answer from the same function when it listed the
  // type, so a failure now ends the program.
  if (!user->callFunctionConfig("mat_user_" + std::to_string(type - 9) + "_config", &config, &prop)) {
    std::fprintf(stderr, " Error, couldn't find user properties for *MAT_USER_%d\n", type - 9);
    std::fflush(stderr);
    std::exit(1);
  }
  return prop.props;
}

bool MaterialModel::formsStressWork(int type) const {
  for (const MmData& m : models)
    if (m.id == type) return (m.ownSteps & kStressWork) != 0;
  return false;
}

void MaterialModel::runUserModel(int type, const MatArray& a, const MatParam& p, gpu::rt::Stream stream) const {
  // The library's host record points at this copy, so a.matParams, whose switches are read again
  // further down, is not exposed to it. The buffer belongs to the object and is overwritten by the
  // next user model call.
  std::copy_n(a.matParams, 200, hostParams.begin());
  const bool thermal = p.thermalCoupling != 0 && p.thermalEnabled;
  if (thermal) runModifyThermal(a, p, stream);
  runEos(a, p, stream);
  const UserMatHost host{hostParams.data()};
  // Filled by position, so the order here has to follow the field order of UserMatDevice.
  const UserMatDevice device{a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.strain, a.strainIncrement,
                             a.stress, a.defGradSoA, a.stretch, a.initialVolume, a.volume, a.stateVariables,
                             a.eosState, nullptr, a.shearModulus, a.bulkModulus, a.bulkViscosity, a.stiffnessAux,
                             p.eosId, p.numStateVariables, static_cast<std::int32_t>(p.ipPerElement), 0, p.pointCount,
                             p.pointStride, p.timeValue, p.dt, p.time};
  // The library reports the points that fail in this step, as the CPU
  // path counts them element by element in each update.
  __setArrayValueAsync(0, p.pointCount, sizeof(std::int32_t), a.ipFailed, stream, __FILE__, __LINE__);
  if (!user->callFunction("mat_user_" + std::to_string(type - 9) + "_gpu", host, device, stream)) {
    std::fprintf(stderr, " Error, couldn't find user material for *MAT_USER_%d\n", type - 9);
    std::fflush(stderr);
    std::exit(1);
  }
  // Runs after the library's function and before the failure mark, since the mark reads the damage
  // from the state variables. All these steps are queued on one stream, which keeps them in this
  // order.
  if (roundSwitch(a.matParams[79]) != 0) runPropDamage(a, p, stream);
  // With element erosion as its failure type, a point whose declared damage
  // has reached 1 has failed, reported by the library or not.
  if (roundSwitch(a.matParams[80]) == 1)
    kernelMatMarkDamageFailure(a.ipFailed, a.elementErosion, a.stateVariables, p.numStateVariables,
                               p.damageSplitLocation, p.ipPerElement, p.pointCount, stream);
  runExtractEffPlasticStrain(a, p, stream);
  if (thermal) runExtractThermal(a, p, stream);
  runExtractDamage(type, a, p, stream);
  runSetStiffness(p.props.stiffnessMode, a, p, stream);
}

void MaterialModel::runMaterialModel(int type, const MatArray& a, const MatParam& p, gpu::rt::Stream stream,
                                     bool passTaken) const {
  for (const MmData& m : models) {
    if (m.id != type) continue;
    // Temperature is written into the state variables before the model's kernel and read back
    // after it. One flag guards both halves, so they run as a pair or not at all.
    const bool thermal = p.thermalCoupling != 0 && p.thermalEnabled;
    if (thermal) runModifyThermal(a, p, stream);
    runEos(a, p, stream);
    // With passTaken set just the model's own kernel is left out; the equation of state before it
    // and the output steps after it still run.
    if (!passTaken) m.runMat(a, p, stream);
    if (thermal) runExtractThermal(a, p, stream);
    runExtractDamage(type, a, p, stream);
    if ((m.ownSteps & kPlasticStrainOutput) == 0) runExtractEffPlasticStrain(a, p, stream);
    if ((m.ownSteps & kStiffnessFolds) == 0) runSetStiffness(p.props.stiffnessMode, a, p, stream);
    return;
  }
  for (std::int32_t id : userModels)
    if (id == type) {
      runUserModel(type, a, p, stream);
      return;
    }
}

void MaterialModel::runEos(const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  // A material without an equation of state leaves the element stiffness to the model and to
  // runSetStiffness.
  if (p.eosId <= 0) return;
  const double* m = a.matParams;
  const double* e = a.eosParams;
  // Value 49 of the equation-of-state parameters picks the form: 4 takes the curve-based kernel,
  // anything else the Gruneisen one.
  if (static_cast<int>(e[49]) == 4) {
    // Values 1 and 2 count from 1 on the card and from 0 in the kernel: 3 becomes 2, and 0 becomes
    // -1.
    eos::GenericEos r{m[0], m[1], e[0], static_cast<std::int32_t>(e[1]) - 1, static_cast<std::int32_t>(e[2]) - 1,
                      p.dt, p.time};
    kernelEOSGeneric(a.elementErosion, a.curveTable, a.curvePoints, a.volStrainIncrementEos, a.strain,
                     a.initialVolume, a.elementSize, a.eosState, a.bulkModulus, a.bulkViscosity, r, p.pointStride,
                     p.ipPerElement, p.pointCount, stream);
  } else {
    // The viscosity handed to the time step is scaled with the modulus the
    // CPU path's equation of state uses (value 1), so both paths step alike.
    // The card's values 4 and 5 are S2 and S3 of the Hugoniot fit; the
    // viscosity takes the coefficients of the host path (1.5 and 0.06).
    eos::Gruneisen r{m[0], m[1], m[197], e[0], e[1], e[2], 0.0, 0.0, p.dt, p.time, e[3], e[4]};
    kernelEOSGruneisen(a.elementErosion, a.volStrainIncrementEos, a.strain, a.volume, a.initialVolume, a.elementSize,
                       a.eosState, a.bulkModulus, a.bulkViscosity, r, p.pointStride, p.ipPerElement, p.pointCount,
                       stream);
  }
  // Done for both forms, after the kernel has updated the two arrays. The numbers 1 and 2 are the
  // slots that runSetStiffness also uses for bulk modulus and bulk viscosity.
  kernelMatStiffMax(a.bulkModulus, a.elementStiffness, 1, p.ipPerElement, p.pointCount, p.elementType, stream);
  kernelMatStiffMax(a.bulkViscosity, a.elementStiffness, 2, p.ipPerElement, p.pointCount, p.elementType, stream);
}

void MaterialModel::runModifyThermal(const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  if (p.thermalCoupling == 0 || !p.thermalEnabled) return;
  kernelMatModifyThermal(a.temperature, a.stateVariables, p.numStateVariables, p.temperatureLocation, p.pointCount,
                         stream);
}

void MaterialModel::runExtractThermal(const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  if (p.thermalCoupling == 0 || !p.thermalEnabled) return;
  kernelMatExtractThermal(a.temperature, a.stateVariables, p.numStateVariables, p.temperatureLocation, p.pointCount,
                          stream);
}

void MaterialModel::runExtractEffPlasticStrain(const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  // A location of -1 means that the model keeps no plastic strain among its state variables; the
  // output array then stays as it was.
  if (p.plasticStrainLocation == -1) return;
  kernelMatExtractEqPlStrain(a.effPlasticStrainOut, a.stateVariables, p.numStateVariables, p.plasticStrainLocation,
                             p.pointCount, stream);
}

void MaterialModel::runExtractDamage(int type, const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  const int mode = roundSwitch(a.matParams[80]);
  const int output = roundSwitch(a.matParams[109]);
  // A material that fails by node splitting hands out the damage its splits
  // accumulate.
  if (p.splitDamage && mode >= 2 && mode <= 6 && p.damageOutput != 0) {
    kernelMatExtractSplitDamage(a.damageOut, a.stateVariables, roundSwitch(a.matParams[79]), p.numStateVariables,
                                p.damageSplitLocation, p.damageLocation, p.damageLocation2, p.pointCount, stream);
  } else if (output == 1 || p.damageOutput != 0) {
    // The split kernel needs one location, damageSplitLocation, while the other kernel takes two.
    // User types, types 41 and 50, and a model that has either of the two at -1 therefore go to
    // the split kernel.
    const bool split = (type >= 10 && type <= 19) || type == 41 || type == 50 || p.damageLocation == -1 ||
                       p.damageLocation2 == -1;
    if (split)
      kernelMatExtractDamageSplit(a.damageOut, a.stateVariables, p.numStateVariables, p.damageSplitLocation,
                                  p.pointCount, stream);
    else
      kernelMatExtractPropDamage(a.damageOut, a.stateVariables, roundSwitch(a.matParams[79]), p.numStateVariables,
                                 p.damageLocation, p.damageLocation2, p.pointCount, stream);
  }
  // A user material's reported failures erode whatever its failure type, as
  // the CPU path's count does.
  if (mode > 0 || (type >= 10 && type <= 19))
    kernelMatCheckFailure(a.ipFailed, a.elementErosion, p.ipPerElement, p.pointCount, p.elementType, stream);
}

void MaterialModel::runPropDamage(const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  if (roundSwitch(a.matParams[79]) == 0) return;
  const MatProperties& q = p.props;
  material::damage::kernelPropDamage(q.plasticStrainLoc, q.plasticStrainIncLoc, q.plasticStrainRateLoc,
                                     q.temperatureLoc, q.volStrainLoc, q.damageLoc, q.damageAuxLoc, a, p, stream);
}

void MaterialModel::runSetStiffness(int mode, const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  const double* src[4] = {a.shearModulus, a.bulkModulus, a.bulkViscosity, a.stiffnessAux};
  const int shift[4] = {6, 4, 2, 0};
  for (int slot = 0; slot < 4; ++slot) {
    // mode packs four codes of two bits, slot 0 in the highest: 1 folds by minimum, 2 by maximum,
    // 0 and 3 leave the slot out. With mode 96, binary 01 10 00 00, the shear modulus goes through
    // the minimum kernel, the bulk modulus through the maximum kernel, and the last two slots are
    // skipped.
    const int code = (mode >> shift[slot]) & 3;
    if (code == 1)
      kernelMatStiffMin(src[slot], a.elementStiffness, slot, p.ipPerElement, p.pointCount, p.elementType, stream);
    else if (code == 2)
      kernelMatStiffMax(src[slot], a.elementStiffness, slot, p.ipPerElement, p.pointCount, p.elementType, stream);
  }
}

extern "C" int32_t gpu_check_material_model_(const char* userLibrary, int32_t& type, int32_t& result) {
  // Built once, by the first call and with the path given then; later calls reuse the same table
  // whatever path they pass. A library that cannot be loaded ends the program at this point.
  static const MaterialModel registry(userLibrary != nullptr ? userLibrary : "");
  result = registry.checkSupportedMaterialModel(type) ? 1 : 0;
  return result;
}
