#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/device_plan.h"
#include "gpu/conjugate_gradient.h"
#include "gpu/element_processing.h"
#include "gpu/feature_modules.h"
#include "gpu/module_params.h"
#include "gpu/gpu_params.h"
#include "gpu/runtime.h"
#include "gpu/thread_pool.h"
#include "gpu/time_integration.h"
#include "gpu/vaa.h"
#include "gpu/timer.h"

// Module kinds of the placement rule.
enum GpuMemoryModules : int {
  ModuleContact = 2,
  ModuleSelectiveMassScaling = 3,
  ModuleTimeIntegration = 4,
  ModuleParticles = 5,
  ModuleElementProcessing = 6,
  ModuleVaa = 7,
  ModuleCfd = 8,
};

// The single object of the GPU engine: device plans, pools, timers, modules,
// per-device node buffers and the report buffer of gpu.info.
class KorvaneSolver {
 public:
  KorvaneSolver(std::int32_t nodeCount, std::uint64_t requestedDevices, const std::int32_t* deviceTable,
                std::int32_t requestedDevice, std::int32_t devicePriority, const std::int32_t* memoryCapPairs,
                std::int32_t debugOptions, std::int32_t modelVersion, std::int32_t benchmarkMode,
                std::int32_t runLog, std::string engineVersion, std::string outputFolder,
                std::string userMaterialLibrary, std::int32_t* stopRequest);
  ~KorvaneSolver();
  KorvaneSolver(const KorvaneSolver&) = delete;
  KorvaneSolver& operator=(const KorvaneSolver&) = delete;

  // Module creation.
  void createElementProcessing(int elementType, const ElemProcessInitParam& init);
  void createConjugateGradient(const ConjugateInitParam& init);
  void createTimeIntegration(const TimeIntegrationInitParam& init);
  // Contact and polygon modules (a new one replaces the one before).
  void createContact(const ContactInitParam& init);
  void createPolygon(const PolygonInitParam& init);
  // Particle and gas-grid modules: features without a GPU path in this
  // build, refused (the run stops with the "not available in this build"
  // message).
  void createParticles(const ParticlesInitParam& init);
  void createCfd(const CfdInitParam& init);
  // The vulnerable-area module (a construction failure ends the run).
  void createVaa(const VaaInitParam& init);
  bool attachVaa(Vaa* module);
  Vaa* vaaModule() const { return vaa; }
  int vaaDeviceId() const { return vaaDevice; }

  // Planning, sizing and placement.
  void setAndAllocateMemory();
  void gpuPlanner(int requestedDevice, int priority);
  int getModuleDevice(int module, std::uint64_t mb);
  void createMultiElementProcessing(int elementType, const std::vector<double>& fractions,
                                    const ElemProcessInitParam& init, std::vector<ElementProcessing*>& blocks);
  void allocateDeviceMemory();
  // Device fractions of the element processing figure (equal split or greedy fill).
  std::vector<double> elementFractions(std::uint64_t figure, std::uint64_t devices);

  // Element work across devices.
  void runElementStrainsRotations(int elementType, const DefgradRuntimeParam& p);
  void runElementStressUpdate(int elementType, const StressParam& p);
  void runElementForces(int elementType, const InternalForcesParam& p);
  void runElementPressureSmoothing(const SmoothPressureParam& p);
  void getElementProcessingArray(int elementType, int kind, double* array);
  // A family's array of a kind in place where one block on host memory holds it, else null.
  const double* elementProcessingArrayOnHost(int elementType, int kind);
  // Whether every block of the family hands its element arrays back.
  bool elementProcessingArraysReturned(int elementType);
  // The host gave back its copy of a family's array of a kind.
  void elementProcessingHostCopyGivenBack(int elementType, int kind);
  void getElementProcessingArray(int elementType, int kind, float* array);
  void setElementProcessingArray(int elementType, int kind, const double* array);
  void setElementProcessingArray(int elementType, int kind, const float* array);
  void getElementProcessingElement(int elementType, int kind, int element, double* result);

  // Nodal, selective-mass-scaling, contact, particle, gas and
  // vulnerable-area operations on the device of their module.
  void runConjugateGradient(const ConjugateRuntimeParam& p);
  void setMassMatrixVal(const float* values);
  void runAccelerationSetup(const AccelerationSetupParam& p);
  void runAcceleration(const AccelerationParam& p);
  void runTimeIntegration(const TimeintParam& p);
  void runParticles(const ParticlesPpCollisionParam& p);
  void runParticlesSurfaceCalculation(float* flags);
  void runParticlesFreeMemory();
  void setParticlesAutoSurface(int on, int interval);
  void setParticlesArray(int kind, int block, float* array);
  void saveParticlesState(std::int32_t* words, float* stress, float* perParticleA, float* perParticleB,
                          std::int32_t* contactState, std::int64_t contactWords);
  std::int64_t particlesContactStateWords() const;
  void setParticlesGasFlow(const float* flow);
  void setParticlesContactFaces(std::int32_t count, const std::int32_t* nodes, const std::int32_t* type,
                                const std::int32_t* part);
  void addParticlesContactFaceImpulses(double* out, std::int32_t faces) const;
  void runCfd(const CfdParam& p);
  void runCfdPressure(const CfdPressureParam& p);
  void getCfdDatabaseData(const CfdDatabaseDataParam& p);
  void setCfdDatabaseData(const CfdDatabaseDataParam& p);
  void getCfdData(const CfdDataParam& p);
  void setCfdData(const CfdDataParam& p);
  void setCfdBuffers(const float* mass, const float* energy);
  void runContact(const ContactParam& p);
  int runVaa(const VaaParam& p);
  void runContactPre(const ContactPreParam& p);
  void runPolygonSetup(const PolygonSetupParam& p);
  void runContactSync();
  void setContactActiveList(const std::int32_t* active, const std::int32_t* faces, const std::int32_t* faceData,
                            const float* faceValues);
  void setContactUpdatePrevCoord(const double* coords);
  // The contact search counters for a store dump, and their restore in a
  // continued run, held until the contact module's first step.
  void saveContactSearchState(double* words);
  void restoreContactSearchState(const double* words);
  // The contact module's whole search state as a block for a store dump
  // (formed by the first call, copied out by the second), and a dumped block
  // back in a continued run, held until the module's first step: the answer
  // is what of it does not fit the model (empty when it fits).
  std::int64_t formContactSearchBlock();
  void copyContactSearchBlock(std::int32_t* words, std::int64_t count) const;
  std::string restoreContactSearchBlock(const std::int32_t* words, std::int64_t count);

  // Node data across devices.
  void setDeviceMemory();
  void setInitForce();
  void setInitCoord(double* coords);
  void setNodeMapping(std::int32_t* map);
  void getTotalForce(double* force, double& dampingEnergy);
  void getTotalForceSync(double* force);
  template <class T>
  void setNodeBasedData(std::vector<T*> device, const T* host, std::vector<std::future<void>>& futures,
                        std::uint64_t count, gpu::rt::Stream* streams);
  template <class T>
  void getNodeBasedData(T* host, std::vector<T*> device, std::vector<T*> staging,
                        std::vector<std::future<void>>& futures, std::uint64_t count, gpu::rt::Stream* streams,
                        int dataType);
  template <class T>
  void getNodeBasedDataSync(T* host, std::vector<T*> staging, std::vector<std::future<void>>& futures,
                            std::uint64_t count);

  std::uint32_t getTotalAllocatedSize() const { return totalAllocatedSize; }
  std::vector<ElementProcessing*> getElementProcessingVector(int elementType) const;
  // Every block: the host reads the rotation rows after the next strain
  // launch (ElementProcessing::setRotationReadNext).
  void setRotationReadNext(bool read);
  bool checkP2p();
  void printRemainingBuffer();
  void printTimerResult();

  // Read access for the entry points and tests.
  const std::vector<DevicePlan>& plans() const { return devicePlans; }
  const std::vector<std::uint32_t>& ids() const { return deviceIds; }
  std::uint64_t deviceCount() const { return numDevices; }
  std::uint64_t elementDeviceCount() const { return numElementDevices; }
  std::uint32_t modules() const { return moduleCount; }
  bool reportOn() const { return reportEnabled; }
  bool peerEnabled() const { return p2pEnabled; }
  const std::string& reportFile() const { return reportPath; }
  std::string pendingReport() const { return reportBuffer.str(); }
  const std::unordered_map<std::int32_t, std::int32_t>& caps() const { return memoryCaps; }
  const std::vector<double*>& forcesOnDevices() const { return deviceForces; }
  const std::vector<double*>& coordsOnDevices() const { return deviceCoords; }
  std::uint64_t usableDevices() const { return numValidDevices; }
  TimeIntegration* timeIntegrationModule() const { return timeIntegration; }
  ConjugateGradient* conjugateGradientModule() const { return conjugateGradient; }
  int timeIntegrationDeviceId() const { return timeIntegrationDevice; }
  int conjugateGradientDeviceId() const { return conjugateGradientDevice; }

 private:
  void writeMemoryTable(const char* prefix, std::ostream& out, const std::array<std::uint64_t, 11>& figures,
                        bool all);
  void appendBuffer();
  void refuseModule();
  int placeModule(int module, std::uint64_t mb);
  void placeVaa();
  template <class Record, class Cut, class Run>
  void runBlocks(int elementType, const Record& record, Cut cut, Run run);
  void zeroOnDevices(bool forces, bool counts, std::vector<std::future<void>>& futures);
  std::string deviceShareText(const std::vector<std::pair<int, double>>& shares, bool showShares) const;

  std::uint64_t numValidDevices = 0;
  std::uint64_t numDevices = 0;
  std::uint64_t numElementDevices = 0;
  std::uint32_t totalAllocatedSize = 0;
  std::uint32_t moduleCount = 0;
  std::int32_t nodeDofCount = 0;
  std::int32_t nodeCount = 0;
  std::uint64_t contextSize = 0;
  std::int32_t deviceTableRows = 7;
  std::int32_t benchmarkMode = 0;
  std::int32_t requestedDevice = -1;
  std::int32_t devicePriority = 0;
  std::int32_t* deviceTable = nullptr;
  std::int32_t* stopRequest = nullptr;
  std::int32_t debugOptions = 0;
  std::int32_t modelVersion = 0;
  bool reportEnabled = false;
  bool p2pEnabled = false;
  bool p2pChecked = false;
  std::string engineVersion;
  std::string outputFolder;
  std::string reportPath;
  std::string userMaterialLibrary;
  std::vector<double*> hostForceBuffers;
  std::vector<std::int32_t*> hostCountBuffers;
  std::vector<DevicePlan> devicePlans;
  std::vector<double*> deviceCoords;
  std::vector<double*> deviceForces;
  std::vector<std::int32_t*> deviceNodeMaps;
  std::vector<std::int32_t*> deviceNodeCounts;
  std::array<std::vector<ElementProcessing*>, 9> elementBlocks;
  std::unique_ptr<ElementProcessingRepacker> repacker;
  std::array<ElementProcessing*, 9> elementTemplates{};
  ConjugateGradient* conjugateGradient = nullptr;
  Particles* particles = nullptr;
  TimeIntegration* timeIntegration = nullptr;
  Contact* contact = nullptr;
  std::vector<double> pendingContactSearchState;
  std::vector<std::int32_t> contactSearchBlock, pendingContactSearchBlock;
  Poly* polygonTemplate = nullptr;
  Vaa* vaa = nullptr;
  Cfd* cfd = nullptr;
  std::vector<Poly*> polygons;
  std::vector<std::int32_t> polygonDevices;
  std::int32_t conjugateGradientDevice = -1;
  std::int32_t particlesDevice = -1;
  std::int32_t timeIntegrationDevice = -1;
  std::int32_t contactDevice = -1;
  std::int32_t vaaDevice = -1;
  std::uint64_t vaaMemory = 0;
  std::int32_t cfdDevice = -1;
  std::future<void> contactFuture;
  std::vector<std::uint32_t> deviceIds;
  std::vector<std::future<void>> pendingForceCopies;
  std::unique_ptr<gpu::ThreadPool> devicePool;
  std::unique_ptr<gpu::ThreadPool> singlePool;
  std::unique_ptr<Timer> transferTimer;
  std::unique_ptr<Timer> forceTimer;
  std::unordered_map<std::int32_t, std::int32_t> memoryCaps;
  std::ostringstream reportBuffer;
  gpu::rt::Stream* streams = nullptr;
  bool forceLocked = false;
  bool coordLocked = false;
  bool mapLocked = false;
};

// The engine while it exists (between gpu_create_ and gpu_destroy_).
extern KorvaneSolver* korvane_solver;

// Slot of an element type (1 to 9) in member order, -1 for any other number.
int elementTypeSlot(int elementType);
