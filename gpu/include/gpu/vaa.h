/*
 * Holds the host state of the assessment: counts, grid parameters and host vectors, next to raw
 * device pointers grouped in one struct that mirrors the array records the kernels take.
 * Construction data without a record at upload time goes through the module's own vectors, while
 * the arrays of an evaluation arrive with each VaaParam. The grid parameters and the row multiple
 * are members, so the sizing, upload and evaluation steps of one object all work from the same
 * values.
 */
#pragma once

// The GPU module of the vulnerable area assessment: the frames of one
// assessment evaluated in batches of trajectory-grid rows (the row multiple,
// chosen from the module's predicted memory), with the per-trajectory
// results and the layers in front of each volume copied straight into the
// solver core's arrays.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"
#include "gpu/timer.h"
#include "gpu/vaa_params.h"
#include "gpu/vaa_kernels.h"

class Vaa {
 public:
  Vaa(const VaaInitParam& init, int debugOptions, int modelVersion, std::int32_t* stopRequest, bool report,
      const std::string& reportPath);
  ~Vaa();
  // A copy would hold the same device pointers and streams as its source, so two objects would
  // refer to one set of buffers.
  Vaa(const Vaa&) = delete;
  Vaa& operator=(const Vaa&) = delete;

  void setDevicePlan(const DevicePlan& p) { plan = p; }
  const DevicePlan& devicePlan() const { return plan; }
  std::vector<std::uint64_t> computeMemoryUsageEstimates();
  void setRowMultiple(int k);
  int rowMultiple() const { return static_cast<int>(m); }
  void allocateDeviceMemory(bool forReal);
  std::uint64_t getAllocatedSize();  // MB
  void allocateMemory() { allocateDeviceMemory(true); }
  // Takes no record, so it can upload only what the module already holds; arrays of a VaaParam
  // need setDeviceMemory.
  void setDeviceMemoryInit();
  // 0 after a complete evaluation, 1 when the record does not match the module.
  int executeVaa(const VaaParam& p);
  float getTimerTotal() const;
  void printTimerResult() const;
  int releaseMemory();

  // Points along one side of the square grid, not the total: 100 points mean 10,000 trajectories
  // per frame, and a batch of 10 rows with 50 samples has 50,000 slots.
  std::uint32_t gridPoints() const { return grid.grid_points; }
  std::uint32_t samplesPerTrajectory() const { return grid.samples; }

 private:
  void constructParams(const std::int32_t* I, const float* S);
  void allocateHostMemory();
  void setDeviceMemory(const VaaParam& p);
  void printProgress(int frame, int frames, float ms) const;

  // Counts.
  std::int64_t E = 0, nodes = 0, faces = 0, cellList = 0, cells = 0, curves = 0, materials = 0, edgeList = 0;
  std::int32_t vital = 0, V = 1, W = 1, partSlots = 1, frames = 0;
  bool masking = false, spall = false;
  std::int64_t familyCount[9] = {}, shells = 0, faceNodes = 0;
  std::uint64_t m = 1;
  vaa::VaaGridParams grid{};
  int debugOptions = 0, modelVersion = 0;
  std::int32_t* stopFlag = nullptr;
  bool report = false;
  std::string reportPath;
  int polyTypes = 0, highOrder = 0;
  bool hostReady = false;
  DevicePlan plan{};

  // Host copies uploaded once.
  std::vector<std::int32_t> familyFaces[9], shellFaces, faceExterior, curveInts, faceNodeStart, faceNodeList;
  // Single precision, as the kernels read the curves; the construction record supplies the pairs
  // as doubles, so values are narrowed here.
  std::vector<float> curveValues;
  // Index 0 is family 1. In the construction record the offsets count pairs, not words: offsets 0,
  // 2, 5 give the second element pairs 2 to 4, and equal offsets mean no neighbours.
  std::vector<std::int32_t> neighbourStart[9], neighbourList[9];
  std::vector<float> ipPosition[9], ipDamage[9];
  std::vector<std::int32_t> faceKind;

  // Device buffers.
  struct Buffers {
    gpu::Float4* node_coord = nullptr;
    std::int32_t *family_index = nullptr, *element_kind = nullptr, *connectivity = nullptr, *element_info = nullptr;
    float *element_rha = nullptr, *material_table = nullptr;
    std::int32_t *neighbour_list[9] = {}, *neighbour_start[9] = {};
    float *ip_position[9] = {}, *ip_damage[9] = {};
    std::int32_t *element_part = nullptr, *part_masking = nullptr;
    std::uint32_t* part_vital_bits = nullptr;
    std::int32_t* part_armour = nullptr;
    float* volume_sensitivity = nullptr;
    // One entry more than the other per-family arrays: indexes 0 to 8 are kinds 1 to 9, index 9
    // the shells.
    std::int32_t* element_faces[10] = {};
    std::int32_t *face_exterior = nullptr, *face_node_list = nullptr, *face_node_start = nullptr, *face_kind = nullptr,
                 *face_part = nullptr, *face_material = nullptr, *face_element = nullptr;
    float *face_eprop = nullptr, *face_normal = nullptr, *face_center = nullptr, *face_area = nullptr;
    std::int32_t *cell_element_start = nullptr, *cell_element_list = nullptr, *cell_face_start = nullptr,
                 *cell_face_list = nullptr;
    float *edge_factor = nullptr, *impact_cosine = nullptr;
    std::int32_t* slot_element = nullptr;
    std::uint32_t* slot_vital_bits = nullptr;
    std::int32_t *slot_masked = nullptr, *point_hit = nullptr, *layer_count = nullptr;
    std::uint32_t* reached_bits = nullptr;
    std::int32_t *compact_start = nullptr, *entry_overflow = nullptr, *volume_layer_count = nullptr,
                 *volume_overflow = nullptr, *trajectory_layers = nullptr;
    float *protection = nullptr, *hit_point = nullptr, *reach_thickness = nullptr, *reach_path = nullptr;
    // Sized by trajectory, unlike the layer arrays below, which are sized by volume: 1,000
    // trajectories with a stride of 64 need 64,000 records in each pool array.
    std::int32_t *pool_material_id = nullptr, *pool_part_id = nullptr;
    float *pool_thickness = nullptr, *pool_path = nullptr, *pool_angle = nullptr;
    std::int32_t *layer_material_id = nullptr, *layer_part_id = nullptr;
    float *layer_thickness = nullptr, *layer_path = nullptr, *layer_angle = nullptr;
    float* spall_probability = nullptr;
    std::int32_t* curve_words = nullptr;
    float* curve_points = nullptr;
  } d;

  gpu::rt::Stream streams[10] = {};
  CubStorage cub;
  Timer initTimer, vaaTimer;
  bool firstUpload = true;
};
