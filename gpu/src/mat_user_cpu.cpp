// CPU user materials: the library's configuration, start-up and update
// functions called point by point from the solver core's material driver,
// followed by the damage criterion of the material's parameter row.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu_entry.h"
#include "gpu/mat_user_dynload.h"
#include "solver/materials/damage.h"
#include "solver/materials/mat_history_info.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace {

// Runs material routines from a loaded library for one integration point at a time, with the
// extern "C" functions at the end as the way in. They share a single user_mat object, which must
// exist before the check, configure, initialise or update calls, otherwise the run stops.
// Configuration stores each material's properties and damage slots, and the update later reads
// them to apply the damage criterion to the stress the library returned. Point data passes through
// one shared Work, so calls must not overlap. Material indices count from zero inside the class
// and from one in the routine names.
class LoadUserMaterial {
 public:
  explicit LoadUserMaterial(const std::string& path)
      : path_(user_material::absolutePath(path)), handle(user_material::openLibrary(path_)), loaded(true) {}
  LoadUserMaterial(const LoadUserMaterial&) = delete;
  LoadUserMaterial& operator=(const LoadUserMaterial&) = delete;

  bool checkPath() const { return loaded; }
  const std::string& path() const { return path_; }

  // A material gets flag 1 only if all five of its symbols resolve. For n = 3 these are
  // mat_user_3_config, init_mat_user_3, mat_user_3 and the two names ending in _gpu, so a library
  // with CPU routines alone is reported as 0.
  void checkRequiredFunctions(std::int32_t* flags) const {
    for (int n = 1; n <= 8; ++n) {
      const std::string d = std::to_string(n);
      flags[n - 1] = 1;
      for (const std::string& name : {"mat_user_" + d + "_config", "init_mat_user_" + d, "mat_user_" + d,
                                      "init_mat_user_" + d + "_gpu", "mat_user_" + d + "_gpu"})
        if (!user_material::findSymbol(handle, name)) {
          flags[n - 1] = 0;
          break;
        }
    }
  }

  // Looks up and calls the configuration routine, then spreads its answers over the caller's
  // arrays and the members that the update uses. Returns false, with nothing written, if the
  // symbol is not found.
  bool callFunctionConfig(const std::string& name, int m, std::int32_t* nsv, std::int32_t* texture,
                          std::int32_t* temperature, std::int32_t* plasticStrain, std::int32_t* outputList,
                          std::int32_t* outputFlags, char* outputNames) {
    const UserConfigFn f = configFunctions.get(handle, name);
    if (!f) return false;
    UserMatConfig config;
    UserMatProp prop;
    f(&config, &prop);
    userProps[m] = prop;
    // The maximum taken here over all materials sizes the shared state array in allocateArrays().
    // A count of zero leaves the caller's entry as it was.
    if (config.numStateVariables > 0) {
      nsv[m] = config.numStateVariables;
      maxStateVariables = std::max(maxStateVariables, config.numStateVariables);
    }
    // Locations count from zero in the library and from one in the caller's arrays, so slot 6 is
    // passed on as 7. A negative location means none and leaves the caller's value untouched.
    if (config.plasticStrainLocation >= 0) plasticStrain[m] = config.plasticStrainLocation + 1;
    if (config.temperatureLocation >= 0) temperature[m] = config.temperatureLocation + 1;
    if (config.textureLocation >= 0) texture[m] = config.textureLocation + 1;
    // Each material owns a row of 50 entries; -1 ends the list early.
    for (int i = 0; i < 50 && config.outputList[i] != -1; ++i) outputList[m * 50 + i] = config.outputList[i] + 1;
    for (int i = 0; i < 50 && config.outputNames[i].position != -1; ++i) {
      const std::int32_t at = config.outputNames[i].position;
      // A position outside the row is skipped, because writing it would land in another material's
      // row or beyond the arrays.
      if (at < 0 || at >= 50) continue;
      outputFlags[m * 50 + at] = 1;
      // The prefix takes 6 of the 40 characters, so at most 34 characters of the library's name
      // survive. strnlen bounds the read for a name that fills its field without a terminator.
      const std::string label =
          "User: " + std::string(config.outputNames[i].name, strnlen(config.outputNames[i].name, 40));
      // Fixed-width text, padded with blanks and without a terminating zero. For m = 1 and
      // position 3 the entry is 53 and its text starts at character 2120.
      char* slot = outputNames + 40 * (m * 50 + at);
      std::memset(slot, ' ', 40);
      std::memcpy(slot, label.data(), std::min<std::size_t>(40, label.size()));
    }
    // Kept counting from one, with 0 for no damage variable; callFunctionCPU subtracts the one
    // again before indexing.
    damageLocation[m] = config.damageLocation > -1 ? config.damageLocation + 1 : 0;
    damageFlag[m] = std::max(0, config.damageFlag);
    damageLocation2[m] = config.damageLocation2 > -1 ? config.damageLocation2 + 1 : 0;
    // The damage level of the type for output and sensors, and its failure
    // setting for the material input.
    failureType[m] = config.failureType;
    // The type and slot are kept here as declared, negative values included, while the call below
    // passes them on with negatives raised to 0.
    failureSlot[m] = config.failureSlot;
    mat_user_set_damage(m + 1, damageLocation[m], std::max(0, config.failureType), std::max(0, config.failureSlot));
    // The slots that hold curve or function ids, for the material input.
    const int t = 10 + m;
    // All 25 entries are cleared first, so ids from an earlier configuration cannot remain behind
    // a shorter list. For m = 0 they are variables 5501 to 5525.
    for (int k = 0; k < 25; ++k) user_variable(5001 + 50 * t + k) = 0;
    for (int k = 0, j = 0; k < 25; ++k) {
      const std::int32_t slot = config.curveSlots[k];
      if (slot == 0) break;
      // The separate counter j packs the accepted slots together: 12, 300, 7, 0 stores 12 and 7
      // next to each other, as 300 is out of range and 0 ends the list.
      if (slot >= 1 && slot <= 200) user_variable(5001 + 50 * t + j++) = slot;
    }
    configured[m] = true;
    return true;
  }

  // Runs the library's start-up routine on copies of the point's data. Only state variables,
  // params and stiffness are copied back, so changes the routine makes to strain or stress are
  // dropped.
  bool callFunctionInit(const std::string& name, const std::int32_t* passInt, const double* passReal, double* strain,
                        double* stress, double* sv, std::int32_t nsv, double* params, double* stiffness,
                        std::int32_t element, std::int32_t ip, std::int32_t family, std::int32_t pointWord) {
    const UserInitFn f = initFunctions.get(handle, name);
    if (!f) return false;
    // work() comes first because it may resize the state array and clears what the copies below do
    // not overwrite.
    Work& w = work(nsv);
    std::copy_n(strain, 6, w.strain);
    std::copy_n(stress, 6, w.stress);
    std::copy_n(sv, nsv, w.sv.data());
    std::copy_n(params, 200, w.params);
    std::copy_n(stiffness, 4, w.stiffness);
    faces(element, family, ip, w);
    ip_coord(element, family, ip, w.ipCoord);
    f(UserMatInitCPU{passInt, passReal, w.strain, w.stress, w.ipCoord, w.sv.data(), w.params, w.stiffness, element, ip,
                     family, pointWord, w.faces, w.faceValues, w.faceVectors});
    std::copy_n(w.sv.data(), nsv, sv);
    std::copy_n(w.params, 200, params);
    std::copy_n(w.stiffness, 4, stiffness);
    return true;
  }

  // Runs the library's update on copies, applies the damage criterion to the result and only then
  // writes back. Unlike at start-up, params are not returned, so a change to them lasts just for
  // this call. The pointers defGrad, tensor and solverWord may be null; the library then sees
  // zeros.
  bool callFunctionCPU(const std::string& name, int m, std::int32_t* failedCount, std::int32_t* solverWord,
                       const std::int32_t* passInt, const double* passReal, double* strain, double* deps,
                       double* stress, double* defGrad, double* tensor, double* sv, std::int32_t nsv, double* params,
                       double* stiffness, std::int32_t element, std::int32_t ip, std::int32_t family,
                       std::int32_t pointWord) {
    const UserCpuFn f = cpuFunctions.get(handle, name);
    if (!f) return false;
    Work& w = work(nsv);
    std::copy_n(strain, 6, w.strain);
    std::copy_n(deps, 6, w.deps);
    std::copy_n(stress, 6, w.stress);
    if (defGrad) std::copy_n(defGrad, 9, w.defGrad);
    if (tensor) std::copy_n(tensor, 6, w.tensor);
    std::copy_n(sv, nsv, w.sv.data());
    std::copy_n(params, 200, w.params);
    std::copy_n(stiffness, 4, w.stiffness);
    // Local counters start from the caller's values, so that the test after applyDamage() can tell
    // whether this point has already been counted.
    std::int32_t failed = *failedCount, word = solverWord ? *solverWord : 0;
    faces(element, family, ip, w);
    UserMatCPU c{&failed, &word, passInt, passReal, w.strain, w.deps, w.stress, w.defGrad, w.tensor, w.sv.data(),
                 w.params, w.stiffness, element_inivol(element, family), element_volume(element, family),
                 ip_initial_volume(element, family, ip), ip_volume(element, family, ip), element, ip, family, 0,
                 rglobal(w::dt), rglobal(w::time), pointWord, 0, w.faces, w.faceValues, w.faceVectors};
    f(c);
    // Properties and damage slots exist for eight materials only, while mat_user_calc_ accepts
    // numbers up to 10. Materials 9 and 10 therefore run without this block.
    if (m >= 0 && m < 8) {
      applyDamage(c, nsv, userProps[m]);
      // With element erosion as its failure type, a point whose declared
      // damage has reached 1 has failed: counted once, whether the library
      // counted it or not.
      const std::int32_t at = damageLocation[m] - 1;
      // With a count of 4 on entry, a library that sets its damage to 1.0 without counting gives 5
      // here. If the library or applyDamage() has already made it 5, the first condition fails and
      // it stays 5.
      if (failed == *failedCount && std::lround(w.params[80]) == 1 && at >= 0 && at < nsv && w.sv[at] >= 1.0)
        ++failed;
    }
    std::copy_n(w.strain, 6, strain);
    std::copy_n(w.deps, 6, deps);
    std::copy_n(w.stress, 6, stress);
    if (defGrad) std::copy_n(w.defGrad, 9, defGrad);
    if (tensor) std::copy_n(w.tensor, 6, tensor);
    std::copy_n(w.sv.data(), nsv, sv);
    std::copy_n(w.stiffness, 4, stiffness);
    *failedCount = failed;
    if (solverWord) *solverWord = word;
    return true;
  }

  // Returns false with both outputs zero for an index out of range or a material not yet
  // configured, so a true result with zeros means the library declared zeros.
  bool failureSetting(int m, std::int32_t& type, std::int32_t& slot) const {
    type = slot = 0;
    if (m < 0 || m >= 8 || !configured[m]) return false;
    type = failureType[m], slot = failureSlot[m];
    return true;
  }

  void damageLocations(int m, std::int32_t& location, std::int32_t& flag, std::int32_t& location2) const {
    location = flag = location2 = 0;
    if (m < 0 || m >= 8 || !configured[m]) return;
    location = damageLocation[m], flag = damageFlag[m], location2 = damageLocation2[m];
  }

 private:
  // One point's data, copied in before and out after each call.
  struct Work {
    double strain[6] = {}, deps[6] = {}, stress[6] = {}, tensor[6] = {}, defGrad[9] = {}, params[200] = {},
           stiffness[4] = {}, ipCoord[3] = {}, faceValues[3] = {}, faceVectors[9] = {};
    std::int32_t faces[3] = {};
    std::vector<double> sv;
  };

  // The one set of work arrays, cleared for the point; the state variables
  // are sized at configuration and grow only for a larger count.
  Work& work(std::int32_t nsv) {
    // At least one element is kept, so the array has storage even for a material without state
    // variables.
    const std::size_t n = static_cast<std::size_t>(std::max(nsv, 1));
    if (work_.sv.size() < n) work_.sv.resize(n);
    // The whole array is cleared, not just the first nsv entries, so a material with fewer
    // variables finds no values of the previous point behind its own.
    std::fill(work_.sv.begin(), work_.sv.end(), 0.0);
    std::fill(std::begin(work_.tensor), std::end(work_.tensor), 0.0);
    std::fill(std::begin(work_.defGrad), std::end(work_.defGrad), 0.0);
    std::fill(std::begin(work_.faces), std::end(work_.faces), 0);
    std::fill(std::begin(work_.faceValues), std::end(work_.faceValues), 0.0);
    std::fill(std::begin(work_.faceVectors), std::end(work_.faceVectors), 0.0);
    return work_;
  }

  // Fills the face numbers only; the scratch values are discarded, and faceValues and faceVectors
  // keep the zeros set by work().
  static void faces(std::int32_t element, std::int32_t family, std::int32_t ip, Work& w) {
    double scratch[3];
    ip_external_face(element, family, ip, w.faces, scratch);
  }

  // The damage criterion of the row after the user's update.
  static void applyDamage(UserMatCPU& c, std::int32_t nsv, const UserMatProp& prop) {
    const double* P = c.params;
    // Element 79 of the row selects the criterion and element 80 the failure mode. Both are stored
    // as reals, hence the rounding. Criterion 0 leaves stress and state as the library returned
    // them.
    const int criterion = static_cast<int>(std::lround(P[79]));
    if (criterion == 0) return;
    const int mode = static_cast<int>(std::lround(P[80]));
    double* sv = c.stateVariables;
    // Reads a state variable by its zero-based location and gives 0.0 for one that is absent or
    // beyond nsv, so undeclared quantities enter the criterion as zero.
    auto at = [&](std::int32_t loc) { return loc >= 0 && loc < nsv ? sv[loc] : 0.0; };
    const MatProperties& q = prop.props;
    const double epsp = at(q.plasticStrainLoc), dep = at(q.plasticStrainIncLoc);
    double rate = at(q.plasticStrainRateLoc);
    const double T = at(q.temperatureLoc);
    double D = at(q.damageLoc), aux = at(q.damageAuxLoc);
    const double* e = c.strain;
    // Without a usable slot for it, the volumetric strain is the sum of the three normal strains.
    const double ev = q.volStrainLoc >= 0 && q.volStrainLoc < nsv ? sv[q.volStrainLoc] : e[0] + e[1] + e[2];
    // A location of -1 means no gate. Otherwise the criterion runs only while the gate variable is
    // positive; a location beyond nsv reads as 0 and so also skips it.
    if (prop.damageGateLoc != -1 && !(at(prop.damageGateLoc) > 0.0)) return;
    double* sig = c.stress;
    // Pressure is positive in compression. A uniaxial stress of 300 gives p = -100, a deviator of
    // 200, -100, -100 and an equivalent stress of sqrt(1.5 * 60000) = 300.
    double p = -(sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] + p, sig[1] + p, sig[2] + p, sig[3], sig[4], sig[5]};
    double seq = std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) + 3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
    const bool directions = criterion == 9 || criterion == 10 || criterion == 14 || criterion == 16 || criterion == 19;
    // The nine direction values occupy state variables 15 to 23, which is why at least 24 are
    // needed; otherwise the criterion receives a null pointer.
    const double* m = directions && nsv >= 24 ? sv + 15 : nullptr;
    damage(criterion, mode, P + 59, P + 81, D, aux, s, seq, p, e, epsp, dep, rate, T, ev, m, 0, c.pointVolume);
    bool failed = false;
    // In modes 0 and 1 either variable can bring failure. D is capped at 1, while aux fails the
    // point by itself once it reaches 1 and exceeds D, as with D = 0.4 and aux = 1.0.
    if (mode <= 1) {
      if (D >= 1.0) {
        D = 1.0;
        failed = true;
      } else {
        failed = aux > D && aux >= 1.0;
      }
    } else {
      // Of the higher modes only 6 can fail the point here, and D is then stored without the cap.
      failed = mode == 6 && std::max(D, aux) >= 1.0;
    }
    if (failed) {
      for (int k = 0; k < 6; ++k) sig[k] = 0.0;
      // Failure removes the stress in modes 0, 1 and 6, but only mode 1 adds to the count.
      if (mode == 1) ++*c.failedCount;
    } else {
      // Inverts the split made above: with s and p unchanged, 200 - (-100) restores 300.
      for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
      for (int k = 3; k < 6; ++k) sig[k] = s[k];
    }
    // Written after failure too, so the state records the damage that removed the stress.
    if (q.damageLoc >= 0 && q.damageLoc < nsv) sv[q.damageLoc] = D;
    if (q.damageAuxLoc >= 0 && q.damageAuxLoc < nsv) sv[q.damageAuxLoc] = aux;
  }

  // Must stay declared ahead of handle: members are initialised in declaration order, and opening
  // the library reads this path.
  std::string path_;
  void* handle = nullptr;
  bool loaded = false;
  user_material::Cache<UserConfigFn> configFunctions;
  user_material::Cache<UserInitFn> initFunctions;
  user_material::Cache<UserCpuFn> cpuFunctions;
  UserMatProp userProps[8];
  bool configured[8] = {};
  std::int32_t damageLocation[8] = {}, damageFlag[8] = {}, damageLocation2[8] = {};
  std::int32_t failureType[8] = {}, failureSlot[8] = {};
  std::int32_t maxStateVariables = 0;
  Work work_;

 public:
  // Called once all materials are configured, when the largest state count is known.
  void allocateArrays() { work_.sv.assign(static_cast<std::size_t>(std::max(maxStateVariables, 1)), 0.0); }
};

std::unique_ptr<LoadUserMaterial> user_mat;

// The library must be there and loaded at every entry point.
void requireLibrary() {
  if (!user_mat) {
    std::fprintf(stderr, " Error, user material file not specified!\n");
    std::exit(1);
  }
  if (!user_mat->checkPath()) {
    std::fprintf(stderr, " Error, couldn't find user material file!\n");
    std::exit(1);
  }
}

[[noreturn]] void missingFunction(const std::string& name) {
  std::printf(" Error, couldn't find function: %s\n", name.c_str());
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

// Does nothing if a library is already held; changing to another needs mat_user_destroy_ first.
// The path ends at length characters or at the first zero byte, and a null or empty one creates
// nothing.
extern "C" void mat_user_create_(const char* path, int32_t length) {
  if (user_mat || path == nullptr) return;
  const std::string p(path, strnlen(path, static_cast<std::size_t>(std::max(length, 0))));
  if (p.empty()) return;
  user_mat = std::make_unique<LoadUserMaterial>(p);
}

extern "C" void mat_user_destroy_() { user_mat.reset(); }

extern "C" void mat_user_check_(int32_t* flags) {
  requireLibrary();
  user_mat->checkRequiredFunctions(flags);
}

// Configures the materials whose flag is nonzero, as set by mat_user_check_. A flagged material
// whose routine cannot be found ends the run.
extern "C" void mat_user_config_(int32_t* nsv, const int32_t* flags, int32_t* texture, int32_t* temperature,
                                 int32_t* plasticStrain, int32_t* outputList, int32_t* outputFlags,
                                 char* outputNames) {
  requireLibrary();
  for (int n = 1; n <= 8; ++n) {
    if (flags[n - 1] == 0) continue;
    const std::string name = "mat_user_" + std::to_string(n) + "_config";
    if (!user_mat->callFunctionConfig(name, n - 1, nsv, texture, temperature, plasticStrain, outputList, outputFlags,
                                      outputNames))
      missingFunction(name);
  }
  user_mat->allocateArrays();
}

extern "C" void mat_user_init_(const char* name, const int32_t* passInt, const double* passReal, double* strain,
                               double* stress, double* stateVariables, int32_t nsv, double* params, double* stiffness,
                               int32_t element, int32_t ip, int32_t family, int32_t pointWord) {
  requireLibrary();
  if (!user_mat->callFunctionInit(name, passInt, passReal, strain, stress, stateVariables, nsv, params, stiffness,
                                  element, ip, family, pointWord))
    missingFunction(name);
}

// Takes the material number counting from one. A number outside 1 to 10, or a routine the library
// lacks, ends the run.
extern "C" void mat_user_calc_(int32_t n, int32_t* failedCount, int32_t* solverWord, const int32_t* passInt,
                               const double* passReal, double* strain, double* strainIncrement, double* stress,
                               double* defGrad, double* tensor, double* stateVariables, int32_t nsv, double* params,
                               double* stiffness, int32_t element, int32_t ip, int32_t family, int32_t pointWord) {
  requireLibrary();
  // The update names of user materials 1 to 10, formed once.
  static const std::array<std::string, 10> names = [] {
    std::array<std::string, 10> a;
    for (int k = 1; k <= 10; ++k) a[static_cast<std::size_t>(k - 1)] = "mat_user_" + std::to_string(k);
    return a;
  }();
  if (n < 1 || n > 10) missingFunction("mat_user_" + std::to_string(n));
  const std::string& name = names[static_cast<std::size_t>(n - 1)];
  if (!user_mat->callFunctionCPU(name, n - 1, failedCount, solverWord, passInt, passReal, strain, strainIncrement,
                                 stress, defGrad, tensor, stateVariables, nsv, params, stiffness, element, ip, family,
                                 pointWord))
    missingFunction(name);
}

// The pointer belongs to the held object and must not be used after mat_user_destroy_. Without a
// library the result is an empty string, not null.
const char* mat_user_library_path() { return user_mat ? user_mat->path().c_str() : ""; }

// Material types start at 10 here, so type 12 reads the entries of mat_user_3. The locations count
// from one; all three outputs are 0 without a library or for another type.
void mat_user_damage_locations(int32_t type, int32_t& location, int32_t& flag, int32_t& location2) {
  location = flag = location2 = 0;
  if (user_mat) user_mat->damageLocations(type - 10, location, flag, location2);
}

bool mat_user_failure_setting(int32_t n, int32_t& type, int32_t& slot) {
  type = slot = 0;
  return user_mat && user_mat->failureSetting(n - 1, type, slot);
}
