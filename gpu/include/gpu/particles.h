#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpu/cfd.h"
#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/module_params.h"
#include "gpu/particle_kernels.h"
#include "gpu/particles_contact.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"
#include "gpu/timer.h"

class Poly;

// Words of the per-step record (ParticlesPpCollisionParam::arrays).
namespace particle_words {
enum : int {
  status = 0, coordinates, velocities, force, mass, referenceGap, flowVariance, history, stress, surface,
  density, pressure, density0, pressure0, internalEnergy, reactant, oxygen, reducedFlag, polygonIndexA,
  polygonIndexB, polygonReal, nodeCoordinates, nodeForce, nodeMass, airFlowEnergy, airKineticEnergy,
  heFlowEnergy, heKineticEnergy, soilFrictionEnergy, soilDampingEnergy, soilContactEnergy, soilKineticEnergy,
  sphPlasticWork, sphDampingEnergy, sphVolumetricEnergy, sphContactEnergy, sphKineticEnergy, contactDissipation,
  materialPlasticWork, airMomentum, heMomentum, soilMomentum, sphMomentum, partLoads, airMaxSpeed, heMaxSpeed,
  soilMaxSpeed, sphMaxSpeed, collisionCounter, contactStep
};
}  // namespace particle_words

// One smoothed-particle material of the module.
struct SphMaterialParam {
  std::int64_t materialIndex = 0;  // 0-based
  std::int64_t materialType = 0;
  std::int64_t first = 0;  // 0-based index among the smoothed particles
  std::int64_t count = 0;
  std::int64_t smoothingMode = 0;
  // The sub-domain's particles are the material of eroded elements: they
  // carry their failure on, and the material's erosion does not remove them.
  bool converted = false;
  std::vector<double> matParams;  // the material's 200 parameters
};

// Every particle of the particle domain (air, explosive products, soil,
// smoothed particles, in this order) on one device, advanced one step at a
// time by executeCollision: upload of the host state, hash grid and sort,
// local gas flow, neighbour lists and impulse partners, the smoothed-particle
// phases, velocities, coordinates and the read-back of state, energies and
// momenta.
class Particles {
 public:
  Particles(const ParticlesInitParam& init, int deviceIndex, int moduleIndex, const std::string& reportPath);
  ~Particles();
  Particles(const Particles&) = delete;
  Particles& operator=(const Particles&) = delete;

  // Grid parameters for the box (lower corner, upper corner).
  particles::ParticleParams constructParams(const float* box);
  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  std::uint64_t getAllocatedSize();
  void allocateMemory();
  void setDeviceMemoryInit(Poly* polygons, double* nodeForce);
  void executeCollision(const ParticlesPpCollisionParam& p);
  void executeSurfaceCalculation(float* out);
  void setAutoSurfaceCalculation(int on, int wait);
  void setDeviceMemoryArray(int kind, int block, float* values);
  // The structure's exterior faces after a change of the surface (layout of
  // the init record's faces); the next step with its surface-changed word
  // set regroups the contact triangles on them (updateFacePartArrays).
  void setContactFaces(std::int32_t count, const std::int32_t* nodes, const std::int32_t* type,
                       const std::int32_t* part);
  bool updateFacePartArrays();
  // The impulses the particles gave the faces of the contact's face table in
  // the last step, added into three doubles per face; nothing when the step
  // found no contact.
  void addContactFaceImpulses(double* out, std::int32_t faces) const {
    if (structureContact && contact && contactCount != 0) contact->addFaceImpulses(out, faces);
  }
  // The mean gas velocity of each gas particle's cell of the particle
  // domain's gas grid (four floats per gas particle), formed by the host
  // from the state the step starts from: the frame of the gas collisions,
  // as on the CPU path. Null: the local flow of the neighbours.
  void setGasFlow(const float* flow) { hostFlow = flow; }
  // Writes what the next step reads and no host array holds, so that a
  // run continued from a dump repeats the uninterrupted one: the control
  // words (saved flag, sweep counter, dynamic-grid switch, gas flow count,
  // first-step flag, active count, particle count), the deviatoric stress
  // into the host stress (component-major), and six floats per particle in
  // each of two host arrays: A the accumulated elastic strain of fluid
  // particles, B the mean gas flow of gas particles and the gas-impulse
  // share of smoothed particles. With contact type 1 the face contact's
  // state goes into contactState (contactStateWords() 32-bit words): the
  // previous positions of the particles, their contact histories, the node
  // positions and particle overlaps of the last search; a word of the
  // control words keeps the largest speed that sizes the next search grid.
  // setDeviceMemoryInit takes them back.
  static constexpr int kStateWords = 9;
  std::uint64_t contactStateWords() const;
  void saveState(std::int32_t* words, float* stressHost, float* perParticleA, float* perParticleB,
                 std::int32_t* contactState, std::uint64_t contactWords);
  CfdParticleParam getCfdParticleParams();
  int getParticleStructureFlag() const { return particleStructureFlag; }
  float getTimerTotal() const;
  void printTimerResult() const;
  void releaseMemory();

  // Gas particles still in the domain: (count, count/20), or (0, count/20)
  // as soon as fewer than a twentieth remain.
  static std::pair<std::uint64_t, std::uint64_t> countActiveGas(const std::int32_t* status, std::uint64_t count);

  std::uint64_t kindCountOf(int k) const { return kindCount[k]; }
  const particles::ParticleParams& currentParams() const { return params; }
  bool dynamicGridOn() const { return dynamicGrid; }

 private:
  void calculateParticleProperties();
  void checkPropertiesSoil();
  void checkPropertiesSph();
  void allocateHostMemory();
  void allocateDeviceMemory(bool allocate);

  void setDeviceMemory(const ParticlesPpCollisionParam& p);
  void calculateSort(const ParticlesPpCollisionParam& p, bool upload);
  // The grid over the box of the active particles (minima, then maxima) of
  // the positions on the device.
  void calculateDynamicGrid(const float* positions);
  void calculateFlow();
  // The contact with the structure's faces; the largest candidate count.
  std::uint32_t calculateStructure(const ParticlesPpCollisionParam& p);
  void calculateCollision(const ParticlesPpCollisionParam& p);
  // The smoothed-particle phases of the step: velocity gradients and the
  // particle material models, material by material (runSphMaterial).
  void calculateStress(const ParticlesPpCollisionParam& p);
  void runSphMaterial(const SphMaterialParam& material, std::size_t k, const ParticlesPpCollisionParam& p);
  void calculateVelocity(const ParticlesPpCollisionParam& p);
  void calculateCoordinate(const ParticlesPpCollisionParam& p);
  void calculateSmoothCoord();
  void calculateSurface(float* out);
  // The structure-contact depth of every module particle (the largest
  // overlap of the step's contact, in particle order as the smoothed-particle
  // kernels index them), null while the module runs no structure contact.
  const float* depthsForSph() const { return structureContact && contact ? contact->depths() : nullptr; }
  void getDeviceMemory(const ParticlesPpCollisionParam& p);
  void restoreState();

  ParticlesInitParam init{};
  DevicePlan devicePlan{};
  std::string reportPath;
  int deviceIndex = 0, moduleIndex = 0;
  int particleStructureFlag = 0;
  std::int32_t stepCounter = -1;
  float time = 0.0f, dtMid = 0.0f, dt = 0.0f, dtPrevious = 0.0f;
  int autoSurface = 0, autoSurfaceWait = 0;
  float domainBox[6] = {};
  std::int32_t wallFlags[6] = {};
  std::int32_t symmetryPlanes[3] = {};
  int octantTable[24] = {};
  std::uint64_t n = 0;
  std::uint64_t kindStart[4] = {}, kindCount[4] = {};
  std::uint64_t gasCount = 0, continuumCount = 0, flowActive = 0;
  std::uint64_t maxNeighbours = 0, neighbourListSize = 0;
  std::uint64_t historyCount = 0, historySize = 0;
  std::uint64_t maxCells = 0;
  std::uint64_t activeCount = 0;
  float rMax = 0.0f, hMax = 0.0f;
  float staticGridVolume = 0.0f, gridVolume = 0.0f;
  bool dynamicGrid = true, firstStep = true, memoryAllocated = false;
  particles::SoilMatProperties soilProperties{};
  bool soilUniform = false;
  particles::SphMatProperties sphProperties[particles::kMaxSubParts] = {};
  std::vector<SphMaterialParam> sphMaterials;
  std::uint64_t sphMaterialCount = 0, elasticMaterialCount = 0, viscousMaterialCount = 0, fluidMaterialCount = 0;
  std::vector<std::uint32_t> subDomainEnd, subDomainStride;
  particles::ParticleParams params{};

  static constexpr int kStreams = 10;
  gpu::rt::Stream streams[kStreams] = {};
  gpu::rt::Event events[kStreams] = {};
  CubStorage cub;
  // Timers: dyngrid, setup, flow, collision, sph, velocity, update, structure.
  Timer timers[8];
  std::unique_ptr<particles_contact::ParticlesContact> contact;
  bool structureContact = false, previousPositions = false;
  std::uint32_t contactCount = 0;
  float largestSpeed = 0.0f;
  Poly* polygons = nullptr;
  double* nodeForceDevice = nullptr;

  // Device arrays.
  std::uint32_t* status = nullptr;
  std::uint32_t* impulseFlag = nullptr;
  std::uint32_t* neighbourCount = nullptr;  // 2n: counts, then collidedFlag
  std::uint32_t* collidedFlag = nullptr;
  std::int32_t* neighbourList = nullptr;
  std::int32_t* impulsePartner = nullptr;
  float* positionBuffers = nullptr;
  int currentBuffer = 0;
  float* velocities = nullptr;
  float* stepPosition = nullptr;
  float* stepVelocity = nullptr;
  float* force = nullptr;  // holds the momenta after the coordinate update
  float* zeroArray = nullptr;
  float* mass = nullptr;
  float* internalEnergy = nullptr;
  float* internalEnergyOut = nullptr;
  float* contactTimeStep = nullptr;  // the speed after the coordinate update
  float* energyRatio = nullptr;
  std::uint32_t* couplingIndex = nullptr;
  std::uint32_t* keyStore = nullptr;    // 2n
  std::uint32_t* indexStore = nullptr;  // 2n
  gpu::DoubleBuffer<std::uint32_t> particleKey, particleIndex;
  std::uint32_t* cellStart = nullptr;
  std::uint32_t* cellEnd = nullptr;
  float* gasKineticEnergy = nullptr;
  float* flowVelocity = nullptr;
  const float* hostFlow = nullptr;
  float* flowKineticEnergy = nullptr;
  float* flowVariance = nullptr;
  float *reactant = nullptr, *oxygen = nullptr, *releaseRate = nullptr, *threshold = nullptr;
  float* frictionEnergy = nullptr;
  float *grainStiffness = nullptr, *grainFriction = nullptr, *grainDamping = nullptr, *shearCap = nullptr;
  float *continuumKineticEnergy = nullptr, *contactEnergy = nullptr, *dampingEnergy = nullptr,
        *referenceGap = nullptr, *reducedFlag = nullptr, *dissipatedEnergy = nullptr;
  std::uint16_t* contactHistory = nullptr;
  float *volumetricEnergy = nullptr, *plasticWork = nullptr, *velGrad = nullptr,
        *gradCorrection = nullptr;
  float *sphKernelSum = nullptr, *pressure = nullptr, *initialPressure = nullptr, *volStrainInc = nullptr,
        *smoothingLength = nullptr, *couplingScalar = nullptr, *devStrainInc = nullptr;
  float *smoothDisplacement = nullptr, *impulseWeight = nullptr, *extraForce = nullptr, *surfaceOut = nullptr,
        *surfaceWork = nullptr;
  float *stress = nullptr, *viscousStress = nullptr, *history = nullptr;
  std::int32_t* curveIndex = nullptr;
  double* curveData = nullptr;
  std::uint64_t curveIndexSize = 0, curveDataSize = 0;
  double* sumPartials = nullptr;
  double* sums = nullptr;  // results of the read-back reductions
  float* boxRuns = nullptr;          // the dynamic grid's box per run of particles
  std::vector<float> boxRunsHost;
};
