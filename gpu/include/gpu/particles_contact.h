#pragma once

// Contact between the particles of the particle module and the structure's
// faces: gas particles (air, explosive products) by the impulse law that
// puts a particle that crossed a face back onto it and mirrors its normal
// velocity relative to the moving face; soil and smoothed particles by a
// penalty spring-damper with Coulomb friction and a two-slot contact
// history. The reactions go to the face nodes with the uniform-pressure
// weights of the face type and are summed per node in double precision;
// per contact triangle the impulse of each particle kind and the largest
// overlap are kept for the per-part loads.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/device_plan.h"
#include "gpu/module_params.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"
#include "gpu/timer.h"

namespace particles_contact {

// Search grid over the structure box (with the margin).
struct ParticleContactParams {
  float min[3];
  float max[3];
  float cellSize[3];
  float extent[3];
  std::uint32_t cellCount[3];
  std::int32_t searchRange[3];
  float dt;
  float time;
  std::uint64_t startIndex[4];
};

// The arrays of one search (device memory unless marked host).
struct ParticlesPsCollisionParam {
  const double* hostNodeCoord;    // host, 3 per node
  double* hostNodeForce;          // host, 3 per node
  const double* hostNodeMass;     // host, 1 per node
  float* hostReferenceGap;        // host, per penalty particle
  const std::uint32_t* hostReducedFlag;  // host, per penalty particle
  std::int32_t* candidateList;    // maxCandidates x n, slot-major
  std::uint32_t* candidateCount;  // n
  const std::uint32_t* exclusionFlag;
  std::uint32_t* impulseFlag;
  float* forceOut;          // float4 per particle
  float* velocity;          // float4 per particle, w = mass
  float* position;          // float4 per particle, w = radius
  const float* previousPosition;  // float4 per particle
  float* contactTimeStep;   // per particle
  float* referenceGap;      // per penalty particle
  float* dissipatedEnergy;  // per penalty particle: dissipated, then (at + W) stored in the springs
  std::uint32_t* reducedFlag;     // per penalty particle
  std::uint16_t* contactHistory;  // 2 x 4 halves per penalty particle
  double dt;
  double time;
  std::uint32_t penaltyCount, particleCount;
};

// Launch records (fields in kernel_particles_contact).
struct TriangleArrays {
  const float* nodeCurrent;   // float4 per node
  const float* nodePrevious;  // float4 per node
  const std::int32_t* corner;     // 3 per triangle: nodes
  const std::int32_t* face;       // per triangle: its face
  const std::int32_t* faceNodes;  // 16 per face, -1 beyond its count
  const std::int32_t* faceType;   // 0 triangle, 1 quadrilateral
  const float* parametric;        // 6 per triangle: (xi, eta) of the corners
  float* normal;   // float4 per triangle: unit normal, area
  float* centre;   // float4 per triangle: centroid, bounding radius
  float* bulge;    // 2 per triangle: outward, inward
  const double* nodeMass;
};

class ParticlesContact {
 public:
  ParticlesContact(const ParticlesInitParam& init, const float* box, std::uint64_t count1, std::uint64_t count2,
                   std::uint64_t count3, std::uint64_t count4, int deviceIndex, int moduleIndex,
                   const std::string& name);
  ~ParticlesContact();
  ParticlesContact(const ParticlesContact&) = delete;
  ParticlesContact& operator=(const ParticlesContact&) = delete;

  void setDevicePlan(const DevicePlan& p) { plan = p; }
  std::uint32_t triangleCount() const { return np; }
  // Contact triangles the arrays have room for (at least the set-up's).
  std::uint32_t triangleCapacity() const { return capacity; }
  // The structure's exterior faces of now (same layout as the faces of the
  // init record), held until updateFaces regroups the triangles on them.
  void setFaces(std::int32_t count, const std::int32_t* nodes, const std::int32_t* type, const std::int32_t* part);
  // Triangles, face-node lists and part rows rebuilt from the faces of
  // setFaces and uploaded: eroded or split faces drop out, faces laid bare
  // join. False (nothing changed) when they do not fit the arrays.
  bool updateFaces();
  std::int32_t partCount() const { return parts; }
  void allocateMemory(std::uint64_t maxCandidates);
  // Largest particle radius and the largest distance a particle travels in
  // a step: they size the search grid.
  void setReach(float largestRadius, float largestTravel) {
    rMax = largestRadius;
    travel = largestTravel;
  }
  const float* depths() const { return maxDepth; }
  // What the next search reads of the last one and no host array holds:
  // the node positions of the last search (the next one's previous
  // positions) and the largest overlap of every particle, in 32-bit words;
  // restoreState takes them back (a run continued from a dump).
  std::uint64_t stateWords() const { return allocated ? 4ull * nn + n : 0; }
  void saveState(std::int32_t* out);
  void restoreState(const std::int32_t* in);
  // One whole search; the largest candidate count of any particle, 0 when
  // no particle has a candidate.
  std::uint32_t calculateSearch(const ParticlesPsCollisionParam& p, const std::uint64_t* startIndex, int step);
  // Smallest contact time step of the last search over n particles.
  double minimumTimeStep(const float* contactTimeStep, std::uint64_t n);
  // The per-part loads of the last search that found candidates, added into
  // records of 20 doubles per part (impulses accumulate, forces and depth
  // of the step are set), for the kinds present.
  void addPartLoads(double* partLoads, const std::uint64_t* kindCount, double dtMid);
  // The impulses of the last search that found candidates on the faces of
  // the face table it used, all kinds together, added into three doubles per
  // face (faces of the table beyond `faces` are left out).
  void addFaceImpulses(double* out, std::int32_t faces) const;
  float getTimerTotal() const;
  void printTimerResult() const;
  void releaseMemory();

 private:
  void constructParams(float margin, float cellSize, double dt, double time, const std::uint64_t* startIndex,
                       ParticleContactParams* out) const;
  void buildTriangles(std::int32_t F, const std::int32_t* nodes, const std::int32_t* type, const std::int32_t* part);
  void uploadTables();

  DevicePlan plan{};
  Timer timers[5];
  gpu::rt::Stream streams[4] = {};
  CubStorage cub;
  std::uint64_t count[4] = {}, impulseCount = 0;
  float friction = 0.0f, stiffness = 0.0f;
  std::uint32_t np = 0, nn = 0, capacity = 0, faceCapacity = 0;
  bool pendingFaces = false;
  std::vector<std::int32_t> nextNodes, nextType, nextPart;
  std::int32_t parts = 0;
  std::uint64_t maxCells = 0, maxCandidates = 0, n = 0;
  bool allocated = false, firstSearch = true, debugBit8 = false;
  float margin = 0.0f, rMax = 0.0f, travel = 0.0f;

  // Host tables built once from the faces.
  std::vector<std::int32_t> faceNodesHost, faceTypeHost, triCorner, triFace, triRow;
  std::vector<float> triParam;
  std::vector<std::uint32_t> nodeStartHost, nodeEndHost, faceNodeSlotHost;
  std::vector<std::int32_t> partStart, partEnd;
  std::vector<std::int32_t> contactNodes;  // nodes of the faces (0-based)
  std::uint64_t faceNodeEntries = 0, entryCapacity = 0;
  float largestTriangle = 0.0f;
  std::vector<float> hostImpulse, hostDepth;

  // Device arrays.
  double *nodeCoord = nullptr, *nodeMass = nullptr, *nodeForce = nullptr, *partials = nullptr;
  float *nodeBuffers = nullptr, *normal = nullptr, *centre = nullptr, *bulge = nullptr, *parametric = nullptr;
  int currentNodes = 0;
  std::int32_t *corner = nullptr, *face = nullptr, *faceNodes = nullptr, *faceType = nullptr;
  std::uint32_t *triKeyStore = nullptr, *triIndexStore = nullptr, *cellStart = nullptr, *cellEnd = nullptr;
  std::uint32_t *slotKeyStore = nullptr, *slotIndexStore = nullptr, *slotStart = nullptr, *slotEnd = nullptr;
  float *slotForce = nullptr, *maxDepth = nullptr, *faceNodeForce = nullptr, *kindImpulse = nullptr,
        *triangleMaxDepth = nullptr;
  std::uint32_t *faceNodeSlot = nullptr, *nodeStart = nullptr, *nodeEnd = nullptr, *trianglePartPosition = nullptr;
};

// Launchers (kernel_particles_contact).
void kernelContactNodeCoord(const double* coord, float* out, std::uint32_t nodes, gpu::rt::Stream s);
void kernelContactTriangles(const TriangleArrays& a, const ParticleContactParams& grid, std::uint32_t* keys,
                            std::uint32_t* indices, std::uint32_t np, gpu::rt::Stream s);
void kernelContactSlots(std::uint32_t* slotTriangle, std::uint32_t* slotIndex, std::uint64_t count,
                        std::uint32_t np, gpu::rt::Stream s);
void kernelContactCellRange(const std::uint32_t* sortedKeys, std::uint32_t* start, std::uint32_t* end,
                            std::uint32_t count, std::uint32_t cells, gpu::rt::Stream s);
struct BroadArrays {
  const std::uint32_t* exclusionFlag;
  std::uint32_t* candidateCount;
  std::int32_t* candidateList;
  const float* position;
  const float* previousPosition;
  const float* maxDepth;
  const std::uint32_t* cellStart;
  const std::uint32_t* cellEnd;
  const std::uint32_t* sortedIndex;
};
void kernelContactBroad(const BroadArrays& b, const TriangleArrays& t, const ParticleContactParams& grid,
                        float margin, std::uint64_t n, std::uint64_t maxCandidates, gpu::rt::Stream s);
struct FineArrays {
  const std::uint32_t* exclusionFlag;
  const std::uint32_t* candidateCount;
  const std::int32_t* candidateList;
  std::uint32_t* impulseFlag;
  float* position;
  const float* previousPosition;
  float* velocity;
  float* forceOut;
  float* referenceGap;
  float* dissipatedEnergy;
  const std::uint32_t* reducedFlag;
  float* maxDepth;
  std::uint16_t* contactHistory;
  float* contactTimeStep;
  std::uint32_t* slotTriangle;
  float* slotForce;
};
void kernelContactFineSearch(const FineArrays& f, const TriangleArrays& t, const ParticleContactParams& grid,
                             float friction, float stiffness, std::uint64_t impulseCount, std::uint64_t n,
                             gpu::rt::Stream s);
struct FaceForceArrays {
  const std::uint32_t* slotStart;
  const std::uint32_t* slotEnd;
  const std::uint32_t* sortedSlot;
  const float* slotForce;
  const float* maxDepth;
  const std::uint32_t* faceNodeSlot;
  const std::uint32_t* trianglePartPosition;
  float* faceNodeForce;
  float* kindImpulse;  // 4 x np float4
  float* triangleMaxDepth;
};
void kernelContactFaceForce(const FaceForceArrays& a, const TriangleArrays& t, const ParticleContactParams& grid,
                            std::uint32_t np, std::uint64_t n, gpu::rt::Stream s);
void kernelContactSumForces(const std::uint32_t* nodeStart, const std::uint32_t* nodeEnd, const float* faceNodeForce,
                            double* nodeForce, std::uint32_t nodes, gpu::rt::Stream s);
// Largest (mode 1) or smallest (mode 0) value of n entries into *out.
void kernelContactExtreme(const float* in, std::uint64_t n, int mode, double* partials, double* out,
                          gpu::rt::Stream s);
void kernelContactLargestCount(const std::uint32_t* in, std::uint64_t n, double* partials, double* out,
                               gpu::rt::Stream s);
std::uint64_t contactPartialCount(std::uint64_t n);

}  // namespace particles_contact
