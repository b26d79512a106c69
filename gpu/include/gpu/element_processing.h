#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/gpu_params.h"
#include "gpu/material_elastic.h"
#include "gpu/material_model.h"
#include "gpu/timer.h"

// One material run of an element block: consecutive elements with one
// material and the same four erosion limits of their parts.
struct MaterialParam {
  std::int32_t materialType;
  std::int32_t materialIndex;  // 0-based
  std::int32_t firstElement;   // within the block
  std::int32_t elementCount;
  std::int64_t historyOffset;  // from the block's first state variable
  std::int32_t numStateVariables;
  std::int32_t damageLocationA, damageLocationB, damageLocationC;  // 0-based, -1 none
  std::int32_t temperatureLocation;
  std::int32_t plasticStrainLocation;
  std::int32_t eosId;
  double erosionStrain, erosionVolStrain, erosionPlasticStrain, erosionTemperature, erosionDamage;
  // Largest magnitude of a strain-increment component (the part's limit,
  // 100 where it gives none): above it, or not a number, the element erodes
  // with code 8.
  double strainIncrementLimit;
  std::int32_t partIndex;  // 1-based
  MatProperties props;
};

// Element-processing module of one element type and device block: owns the
// block's device arrays and runs the element work of a step on its device
// (strains and rotations, stress update, internal forces), with the array
// exchange between the device and the solver core's family arrays, for the
// nine solid element types.
class ElementProcessing {
 public:
  ElementProcessing(int elementType, int blockNumber, const ElemProcessInitParam& init, const GlobalInitParam& global,
                    std::string userMaterialLibrary, std::string reportPath);
  ~ElementProcessing();
  ElementProcessing(const ElementProcessing&) = delete;
  ElementProcessing& operator=(const ElementProcessing&) = delete;

  static bool available() { return true; }
  // Element types with strain, force and energy kernels.
  static bool typeBuilt(int elementType);
  // Whether the stress update of a material (type and parameter row) runs on
  // the device: the models of the material registry, and rigid material.
  static bool materialBuilt(int materialType, const double* matParams);

  std::uint64_t getAllocatedSize();
  void allocateMemory();
  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  void setDeviceMemoryInit();
  void getMaterialInfo(const ElemProcessInitParam& init);
  bool checkMaterialExists(int materialType) const;
  void releaseMemory();
  ElemProcessInitParam getInitParam() const { return init; }
  int getNumElements() const { return init.numElements; }
  // Whether the block's element arrays come back to the host when asked
  // (a block of rigid elements only leaves them to the host).
  bool arraysReturned() const { return init.numElements <= 0 || (connectivity != nullptr && !allRigid); }
  // The host gave back its copy of array kind `kind`: the next request copies it.
  void hostCopyGivenBack(int kind) {
    if (kind >= 0 && kind < static_cast<int>(onHost.size())) onHost[static_cast<std::size_t>(kind)] = 0;
  }
  int getElementType() const { return elementType; }
  const DevicePlan& getDevicePlan() const { return devicePlan; }
  const GlobalInitParam& getGlobalParam() const { return global; }
  const std::vector<MaterialParam>& materialRuns() const { return runs; }
  bool isAllRigid() const { return allRigid; }
  float getTimerTotal() const;
  void printTimerResult() const;
  void getDampingEnergy(double& sum) const { sum += static_cast<double>(dampingEnergy); }

  // Step work of the block. Each makes the block's device current and returns
  // at once when the block has no elements or only rigid material. The step
  // records address the block's own range (see ElementProcessingRepacker).
  void computeStrainsRotations(const DefgradRuntimeParam& p);
  // Whether the host reads the rotation rows after the next strain launch
  // (a result frame is due): that launch then stores them rather than
  // leaving them to be formed again.
  void setRotationReadNext(bool read) { rotationReadNext = read; }
  void computeStressUpdate(const StressParam& p);
  void computeInternalForces(const InternalForcesParam& p);
  // Pressure smoothing, in two phases with the nodal sums of all blocks and
  // devices formed in between: the block's corner values into its device's
  // node sums, then the smoothed pressure of its points from the sums.
  void computeNodePressure(const SmoothPressureParam& p);
  void computeSmoothedPressure();
  // Element arrays of the block's range between the device and a whole
  // host array of the family, by array kind (0 to 18). Kind 18 (get only):
  // the elastic energy of each element's stress (element::energy::
  // kernelStressEnergy) with the moduli of its material at the last stress
  // update, formed at every call.
  void getDeviceMemoryArrayD(int kind, double* family);
  // The block's own array of a kind (1 rotation, 6 stress, 7 strain) laid
  // out as getDeviceMemoryArrayD copies it, for the host to read in place
  // until the next launch; null on the CUDA back end (device memory) or
  // where the block does not begin the family.
  const double* deviceArrayOnHost(int kind);
  void getDeviceMemoryArrayF(int kind, float* family);
  void setDeviceMemoryArrayD(int kind, const double* family);
  void setDeviceMemoryArrayF(int kind, const float* family);
  void getDeviceMemoryElementD(int kind, int element, double* values);

  // One queued device-to-host copy of the internal-force step, with the
  // array kind whose already-on-host flag it sets.
  struct MemTransfer {
    std::uint64_t count;
    std::int32_t bytes;
    const void* source;
    void* destination;
    std::int32_t kind;
  };
  // Before the first completed step: page-locks the solver core's arrays the
  // force step reads and fills. Every step: uploads the stress when the
  // stress update runs on the host.
  void setDeviceMemory(const InternalForcesParam& p);
  // Issues the queued copies into the step's arrays on the copy stream and
  // marks their arrays as already on the host.
  void getDeviceMemory(const InternalForcesParam& p);
  // Measures each candidate copy (real copies of the current data).
  void copyArrayTiming(const InternalForcesParam& p, std::vector<std::pair<float, MemTransfer>>* timed);
  // The copies chosen by the first force step to overlap the force kernels.
  const std::vector<MemTransfer>& queuedCopies() const { return copies; }
  bool copiesTimed() const { return !timeCopies; }

  // Whether the initial deformation gradients differ from the identity.
  static bool sumFinit(const double* iniFmat, std::uint64_t points);
  bool multipliesInitial() const { return multiplyInitial; }

 private:
  void allocateDeviceMemory();
  std::uint64_t pointCount() const;
  int nComp() const;
  double* currentIncrement() const { return incrementIndex == 0 ? incrementA : incrementB; }
  double* previousIncrement() const { return incrementIndex == 0 ? incrementB : incrementA; }
  // One half of the step's stress work over the points of the batches whose
  // own pass does not book it.
  void energyStep(const StressParam& p, gpu::rt::Stream stream);
  // Whether a batch's material pass books both halves of its points' stress
  // work.
  bool stressWorkInPass(const StressParam& p, const MaterialParam& run) const;
  // stressWorkHalves: the halves the batch's pass books (MatParam's flags).
  // taken: the strain launch's update of the run is taken in its place.
  void materialUpdate(const StressParam& p, const MaterialParam& run, std::int32_t stressWorkHalves,
                      gpu::rt::Stream stream, bool taken = false);
  bool stressOnGpu() const { return init.materialOnGpu != 0; }
  void getStressEnergies(double* family);
  // Whether the block is one elastic run of linear hexahedra on the host
  // back end, whose update the strain step's launch can take (see
  // material::elastic::HexUpdate).
  bool hexUpdateBlock() const;
  // The elastic parameters of the block's run as the stress update p reads
  // them, when the strain launch may take that update (false otherwise).
  bool hexUpdateFrom(const StressParam& p, material::elastic::Params* c) const;
  // The rows the last strain launch left unstored, stored now; it runs
  // before every reader of rotation and dxiDx: the host fetches of kinds 1
  // and 15 and an element's rotation, a host write of kind 1, the stress
  // update's model pass when it is not taken, the force launch and the
  // background rotation copy, and a strain step that stores every row.
  // forRotation: only where the rotation rows were left (for a reader of them
  // alone).
  void ensureRows(bool forRotation = false);
  // The deformation gradient in the host's layout (the kept copy, else the
  // front of scratch), formed first where the step left it pending.
  const double* gradientRows();
  // Whether the strain step must leave its deformation gradient in defGrad.
  bool keepsDefGrad() const;
  // Whether the host reads the deformation gradient every step (a run with
  // node splitting): the strain step keeps it in defGradOut.
  bool keepDefgradCopy() const { return init.nodeSplitting != 0; }
  bool stiffnessDamping() const { return init.global507 != 0 && dampDataDevice != nullptr; }
  std::vector<MemTransfer> candidateCopies(const InternalForcesParam& p) const;
  double* outputStress() const { return scratch + 6 * pointCount(); }
  // The stress the background copy reads: the copy kept before the damping
  // stress is added in a damped force step, the stress itself otherwise.
  const double* stressToCopy() const { return stressKept ? outputStress() : stress; }
  bool stressKept = false;

  int elementType;
  int blockNumber;
  ElemProcessInitParam init;
  GlobalInitParam global;
  std::string userMaterialLibrary;
  std::string reportPath;
  DevicePlan devicePlan{};
  std::vector<MaterialParam> runs;
  // Shear and bulk modulus of each run's material at the last stress update.
  std::vector<double> runModuli;
  std::vector<std::int32_t> rigidHost;
  std::int64_t historyStart = 0;  // block's first state variable in the family array
  bool allRigid = true;
  bool multiplyInitial = false;
  bool energyPrimed = false;
  bool defgradReordered = false;
  // The last strain step left its deformation gradient out of defGrad (no
  // reader on the device): a host fetch forms it again from the node
  // coordinates and codes of that step, kept in gradientCoord/gradientCodes.
  bool defGradPending = false;
  // stretchInvOld lags stretchInv (the one-launch strain step keeps the
  // inverse stretch in stretchInv alone).
  bool inverseOldBehind = false;
  bool hasEos = false;          // some run's part has an equation of state
  double incrementLimit = 100.0;  // largest strain-increment limit of the non-rigid runs
  bool eosStateLoaded = false;  // the host's EOS state reached the device
  // The elastic update of the block's one run taken by the strain step's
  // launch: planned from the last stress update (the parameters it read),
  // left by the launch in stressNext and energyNext while the stress and
  // point energies stay as they were; the stress update takes it in their
  // place when the parameters are still the same and nothing the update
  // reads reached the device in between, else runs the pass itself.
  bool hexUpdatePlanned = false;
  bool hexUpdateTaken = false;
  bool hexForcesTaken = false;  // and the step's force slots from it
  material::elastic::Params hexUpdateParams{};
  // The last strain launch left the rotation and inverse rows of the blocks
  // rowFlags marks unstored (element::strains::HexRows): its coordinates and
  // codes in gradientCoord and gradientCodes form them again (ensureRows)
  // before any reader of rotation or dxiDx. The previous launch's arrays are
  // the Back ones while a launch forms its own.
  bool rowsPending = false;
  bool rowsRotation = false;  // the rotation rows among them
  // Forming the rotations again costs about half a strain launch: rotation
  // rows read again within a few launches of being left make the next
  // launches store them (the inverses, read only when the force launch runs
  // or the host asks for them, are left all the same).
  int rowsLeftRun = 0;     // launches that left rotation rows since they were last formed again
  int rowsStoreSteps = 0;  // launches still to store the rotation rows
  bool rotationReadNext = false;  // the next launch stores them (setRotationReadNext)
  int incrementIndex = 0;
  float dampingEnergy = 0.0f;
  std::array<std::int32_t, 20> onHost{};
  // Background copies of the force step: chosen once by timing on the first
  // call, then issued every step on streams[0] while the force kernels run on
  // streams[1].
  std::vector<MemTransfer> copies;
  bool timeCopies = true;
  bool firstStepDone = false;
  gpu::rt::Stream streams[2] = {nullptr, nullptr};
  std::unique_ptr<Timer> strainsTimer, stressTimer, forcesTimer;

  // Device arrays (null when the block has no elements).
  std::int32_t* connectivity = nullptr;
  std::int32_t* elementErosion = nullptr;
  std::int32_t* rigidFlag = nullptr;
  float* pointEnergy = nullptr;
  float* elementEnergy = nullptr;
  double* dnDxiTable = nullptr;
  double* volume = nullptr;
  double* initialVolume = nullptr;
  double* stretchInv = nullptr;
  double* stretchInvOld = nullptr;
  double* stretch = nullptr;
  double* incrementA = nullptr;
  double* incrementB = nullptr;
  double* strain = nullptr;
  double* stress = nullptr;
  double* stressNext = nullptr;  // the update taken by the strain launch
  float* energyNext = nullptr;   // the same
  double* rotation = nullptr;
  double* defGrad = nullptr;
  double* defGradInitial = nullptr;
  double* gradientCoord = nullptr;         // one-launch strain families on the engine's materials
  std::int32_t* gradientCodes = nullptr;   // the same
  double* gradientCoordBack = nullptr;     // elastic hexahedra with the update in the strain launch
  std::int32_t* gradientCodesBack = nullptr;
  std::uint8_t* rowFlags = nullptr;
  std::uint8_t* rowFlagsBack = nullptr;
  double* dxiDyInitial = nullptr;
  double* dxiDx = nullptr;
  double* scratch = nullptr;
  // The deformation gradient in the host's layout (9 per point), formed by
  // every strain step when the gradient is kept for the host (node
  // splitting).
  double* defGradOut = nullptr;
  std::uint32_t* forceKey = nullptr;
  std::uint32_t* forceSlot = nullptr;
  std::uint32_t* forceSortedSlot = nullptr;
  std::uint32_t* forceNodeStart = nullptr;
  std::uint32_t* forceNodeEnd = nullptr;
  double* slotForce = nullptr;
  float* dampDataDevice = nullptr;
  float* dampStress = nullptr;
  float* dampEnergy = nullptr;
  std::int32_t* ipFailed = nullptr;
  float* effPlasticStrain = nullptr;
  float* damage = nullptr;
  double* temperature = nullptr;
  double* history = nullptr;
  double* elementSize = nullptr;
  double* sizeScale = nullptr;  // cubic hexahedra
  double* elementStiffness = nullptr;
  double* eosState = nullptr;  // pressure, then energy (2 x points)
  // Soft inactive elements (array kind 19 from the host): each element's
  // factor of its stored stress over its material's, 1 for every other
  // element; the point energies at the start of the update. Unused while
  // no element of the block is soft.
  double* softFactor = nullptr;
  float* softEnergy = nullptr;
  bool softElements = false;
  float* smoothedPressure = nullptr;
  std::uint32_t* smoothKey = nullptr;
  std::uint32_t* smoothValue = nullptr;
  std::uint32_t* smoothSortedIndex = nullptr;
  std::uint32_t* smoothNodeStart = nullptr;
  std::uint32_t* smoothNodeEnd = nullptr;
  float* cornerPressure = nullptr;
  bool smoothIndexBuilt = false;
  std::vector<double> pointCoordinates;
  float* elementFlag = nullptr;
  std::int32_t* curveIndex = nullptr;
  double* curveValues = nullptr;
  std::uint64_t curveValueCount = 0;
  std::unique_ptr<MaterialModel> model;
  std::vector<double> weights;
  std::vector<double> staging;
  std::vector<float> stagingF;
  std::unique_ptr<CachedAllocator> allocator;

 public:
  // Device arrays of the force index, for checks.
  const std::uint32_t* getForceKey() const { return forceKey; }
  const std::uint32_t* getForceSortedSlot() const { return forceSortedSlot; }
  const std::uint32_t* getForceNodeStart() const { return forceNodeStart; }
  const std::uint32_t* getForceNodeEnd() const { return forceNodeEnd; }
  std::uint64_t getSlotCount() const;
};

// Cuts engine-wide records into per-block records: pointers move to the
// block's first element, point or state variable.
class ElementProcessingRepacker {
 public:
  // The record cut to elements first .. first + count - 1, the count limited
  // to the elements that exist.
  ElemProcessInitParam repackInitParam(const ElemProcessInitParam& init, int elementType, int first, int count) const;
  DefgradRuntimeParam repackDefgradParam(const DefgradRuntimeParam& p, int elementType, int first,
                                         int ipPerElement) const;
  StressParam repackStressParam(const StressParam& p, int elementType, int first, int ipPerElement) const;
  InternalForcesParam repackInternalForceParam(const InternalForcesParam& p, int elementType, int first,
                                               int ipPerElement) const;
};

// Parametric components per point of an element type (12 for the types
// with four natural coordinates, 9 otherwise).
int elementComponents(int elementType);
