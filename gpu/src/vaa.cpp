// GPU module of the vulnerable area assessment.
#include "gpu/vaa.h"
#include "solver/report/result_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gpu/gpu_error.h"
#include "gpu/sort_reduce.h"
#include "tracked_copies.h"

namespace {

using tracked::download;
using tracked::upload;
using tracked::zero;

template <class T>
T* dalloc(std::uint64_t count) {
  // A zero count still requests one element, so an empty table gets an allocation like the others.
  // The upload helpers skip empty counts, so that element is never filled from the host.
  return static_cast<T*>(__allocDevice(count == 0 ? 1 : count, sizeof(T), __FILE__, __LINE__));
}

// Takes the pointer by reference and nulls it, so a second release finds null and does nothing, as
// does the release of an optional buffer that was left null.
template <class T>
void dfree(T*& p) {
  if (p) __freeDevice(p, __FILE__, __LINE__);
  p = nullptr;
}

// Unlike zero, this takes the fill value as a byte. With 0xff each 32-bit integer reads -1, which
// executeVaa uses to mark sample slots that hold no element.
template <class T>
void fill_bytes(T* p, int byte, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || p == nullptr) return;
  __setArrayValueAsync(byte, count, sizeof(T), p, s, __FILE__, __LINE__);
}

// Faces per element for each of the nine element families. The constructor multiplies it by the
// family's element count to get the table length: 100 elements of family 1 bring 600 entries.
constexpr int kFacesPerElement[9] = {4, 6, 4, 6, 4, 6, 5, 5, 5};
// Doubles per vital volume in volumeAreaTable. A row has 21 columns, so this is 32400 rows, or 90
// blocks of 360, matching the row index computed in executeVaa.
constexpr std::int64_t kAreaTable = 680400;

double length3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

}  // namespace

// Copies counts and the tables that stay fixed for the object's life into host vectors; no stream
// or device buffer is created yet. Optional tables are copied only if their count is positive and
// their pointer is set, so a missing one leaves an empty vector that later sizes and uploads treat
// as nothing.
Vaa::Vaa(const VaaInitParam& init, int debug, int version, std::int32_t* stopRequest, bool reportOn,
         const std::string& path)
    : debugOptions(debug), modelVersion(version), stopFlag(stopRequest), report(reportOn), reportPath(path),
      initTimer(path), vaaTimer(path) {
  const std::int32_t* I = init.integerData;
  const float* S = init.scalarData;
  if (I == nullptr || S == nullptr) throw std::invalid_argument("missing parameter blocks");
  edgeList = init.faceEdgeCount;
  E = I[9];
  nodes = init.nodeCount;
  faces = init.faceCount;
  cellList = I[8];
  // The first factor is widened to 64 bits so that the product of the three cell counts is not
  // formed in 32 bits.
  cells = static_cast<std::int64_t>(I[5]) * I[6] * I[7];
  curves = init.curveCount;
  materials = init.materialCount;
  vital = init.vitalVolumeCount;
  // Without vital volumes the run still works on one volume, index 0, so V never drops below 1. W
  // is the number of 32-bit words holding one bit per volume: 32 volumes need one word, 33 need
  // two.
  V = std::max(vital, 1);
  W = (V + 31) / 32;
  partSlots = init.partSlots;
  masking = init.maskingOn != 0;
  spall = init.fragmentsOn != 0;
  frames = I[14];
  constructParams(I, S);
  setRowMultiple(1);
  if (curves > 0 && init.curveInts != nullptr) {
    curveInts.assign(init.curveInts, init.curveInts + 10 * curves);
    // Each curve has a record of ten integers, and word 2 of the last record gives the number of
    // points in the whole value array, two numbers per point. With three curves the word read is
    // index 22; if it holds 40, then 80 values are copied.
    const std::int64_t values = 2LL * curveInts[static_cast<std::size_t>(10 * (curves - 1) + 2)];
    for (std::int64_t k = 0; k < values && init.curveValues; ++k) curveValues.push_back(static_cast<float>(init.curveValues[k]));
  }
  if (faces > 0 && init.faceNodeStart != nullptr) {
    faceNodeStart.assign(init.faceNodeStart, init.faceNodeStart + faces + 1);
    // The start table has one entry more than there are faces, and its last entry is the length of
    // the node list.
    faceNodes = faceNodeStart.back();
    faceNodeList.assign(init.faceNodeList, init.faceNodeList + faceNodes);
  }
  for (int k = 0; k < 9; ++k) {
    familyCount[k] = init.globalInts ? init.globalInts[k] : 0;
    if (familyCount[k] > 0 && init.familyFaces[k])
      familyFaces[k].assign(init.familyFaces[k], init.familyFaces[k] + familyCount[k] * kFacesPerElement[k]);
    if (familyCount[k] > 0 && init.neighbourStart[k]) {
      neighbourStart[k].assign(init.neighbourStart[k], init.neighbourStart[k] + familyCount[k] + 1);
      // Each unit of the start offsets stands for two integers in the list, hence the factor of
      // two on the last offset.
      neighbourList[k].assign(init.neighbourList[k], init.neighbourList[k] + 2 * neighbourStart[k].back());
    }
    // Points per element of each family; a point has three position values and one damage value.
    // Ten elements of family 3 have 270 points, so 810 positions and 270 damages are copied.
    static constexpr int kPoints[9] = {1, 8, 4, 27, 10, 64, 6, 9, 28};
    if (familyCount[k] > 0 && init.ipPosition[k]) {
      ipPosition[k].assign(init.ipPosition[k], init.ipPosition[k] + 3 * familyCount[k] * kPoints[k]);
      ipDamage[k].assign(init.ipDamage[k], init.ipDamage[k] + familyCount[k] * kPoints[k]);
    }
  }
  shells = init.shellCount;
  if (shells > 0 && init.shellFaces) shellFaces.assign(init.shellFaces, init.shellFaces + shells);
  if (faces > 0 && init.faceExterior) faceExterior.assign(init.faceExterior, init.faceExterior + faces);
  // One element of these families is enough to set the flag, which executeVaa hands to the angle
  // kernel.
  for (int k : {2, 3, 4, 5, 7, 8})
    if (familyCount[k] > 0) highOrder = 1;
}

// Device buffers and streams are given back by releaseMemory, which the owner has to call before
// the object goes away.
Vaa::~Vaa() = default;

// Builds the whole grid description from the two parameter blocks and replaces the old one, so
// anything set on grid beforehand is lost. The constructor calls it to size the buffers and
// executeVaa calls it again for the run; the run's blocks must therefore not give more samples or
// grid points than the buffers were allocated for.
void Vaa::constructParams(const std::int32_t* I, const float* S) {
  vaa::VaaGridParams g{};
  double cA[3], cB[3], dA[3], dB[3];
  for (int a = 0; a < 3; ++a) {
    g.box_min[a] = S[8 + a];
    g.box_max[a] = S[11 + a];
    cB[a] = 0.5 * (static_cast<double>(S[14 + a]) + S[17 + a]);
    g.centre[a] = static_cast<float>(cB[a]);
    g.cell_count[a] = static_cast<std::uint32_t>(I[5 + a]);
    g.cell_size[a] = (g.box_max[a] - g.box_min[a]) / static_cast<float>(I[5 + a]);
    cA[a] = 0.5 * (static_cast<double>(S[8 + a]) + S[11 + a]);
    dA[a] = static_cast<double>(S[11 + a]) - S[8 + a];
    dB[a] = static_cast<double>(S[17 + a]) - S[14 + a];
  }
  // Axis-aligned starting values; executeVaa overwrites all three vectors for each frame.
  g.direction[0] = 1, g.axis_u[1] = 1, g.axis_v[2] = 1;
  g.grid_points = static_cast<std::uint32_t>(I[2]);
  const double off[3] = {cB[0] - cA[0], cB[1] - cA[1], cB[2] - cA[2]};
  // Half the diagonal of the first box plus the distance between the two box centres. A sphere of
  // this radius about the second centre encloses the first box, so a ray of length 2R through that
  // centre spans it from any direction. A diagonal of 10 and an offset of 1 give R = 6.
  const double R = 0.5 * length3(dA) + length3(off);
  g.ray_half_length = static_cast<float>(R);
  g.grid_half_width = static_cast<float>(0.5 * length3(dB));
  // The ray is cut into steps no longer than a quarter of S[20] * S[21]. Adding one after the
  // floor makes the final spacing smaller than that limit: with R = 6 and a limit of 1 there are
  // 13 samples, spaced 12/13, about 0.92.
  g.samples = static_cast<std::uint32_t>(std::floor(2.0 * R / (0.25 * static_cast<double>(S[20]) * S[21]))) + 1;
  g.sample_spacing = static_cast<float>(2.0 * R / g.samples);
  // Curve numbers come in counted from one. Zero becomes -1, which executeVaa takes as no curve in
  // its test for values of at least 0.
  for (int k = 0; k < 4; ++k) g.curve_ids[k] = I[20 + k] - 1;
  g.penetration_capacity = S[21];
  g.max_edge_radius = S[26];
  g.edge_search_forced = 0;
  g.keep_highest_rha = I[15];
  grid = g;
}

// Sets how many grid rows one kernel pass handles. The clamp to 1 keeps the row loop of executeVaa
// advancing. Buffers scale with m, so it must be set before allocateDeviceMemory and left alone
// while those buffers are in use.
void Vaa::setRowMultiple(int k) { m = static_cast<std::uint64_t>(std::max(k, 1)); }

// Creates the streams once; the flag makes later calls return at once until releaseMemory clears
// it.
void Vaa::allocateHostMemory() {
  if (hostReady) return;
  for (auto& s : streams) GPU_CHECK(gpu::rt::streamCreate(&s));
  hostReady = true;
}

// With real set to false the same requests run in prediction mode, so the size tally follows from
// the very code that allocates. A dry run overwrites the pointers in d and then clears them, so it
// belongs before the real allocation; afterwards it would lose the live buffers.
void Vaa::allocateDeviceMemory(bool real) {
  if (!real) gpu_api::setPredictionMode(true);
  const std::uint64_t N = grid.grid_points;
  // A slot is one sample on one ray, for the rows of a full batch. With 100 samples, N = 50 and m
  // = 2 there are 10000 slots and per = 100 rays; with V = 3 the layer arrays then hold 10 * 300 =
  // 3000 entries.
  const std::uint64_t slots = static_cast<std::uint64_t>(grid.samples) * N * m;
  const std::uint64_t per = N * m, perV = per * V, pool = per * 10 * V, layers = 10 * perV;
  d.node_coord = dalloc<gpu::Float4>(nodes);
  d.family_index = dalloc<std::int32_t>(E);
  d.element_kind = dalloc<std::int32_t>(E);
  d.connectivity = dalloc<std::int32_t>(8 * E);
  d.element_info = dalloc<std::int32_t>(4 * E);
  d.element_rha = dalloc<float>(E);
  d.material_table = dalloc<float>(10 * materials);
  for (int k = 0; k < 9; ++k) {
    // Sizes come from the host vectors, and setDeviceMemoryInit empties some of them after the
    // upload. The real allocation therefore has to run before that call.
    d.neighbour_list[k] = dalloc<std::int32_t>(neighbourList[k].size());
    d.neighbour_start[k] = dalloc<std::int32_t>(neighbourStart[k].size());
    d.ip_position[k] = dalloc<float>(ipPosition[k].size());
    d.ip_damage[k] = dalloc<float>(ipDamage[k].size());
    d.element_faces[k] = dalloc<std::int32_t>(familyFaces[k].size());
  }
  d.element_faces[9] = dalloc<std::int32_t>(shellFaces.size());
  if (vital || masking) d.element_part = dalloc<std::int32_t>(E);
  if (masking) d.part_masking = dalloc<std::int32_t>(partSlots);
  if (vital) d.part_vital_bits = dalloc<std::uint32_t>(static_cast<std::uint64_t>(partSlots) * W);
  // Buffers of features that are off are not requested here, and the upload helper skips null
  // destinations.
  if (spall) {
    d.part_armour = dalloc<std::int32_t>(partSlots);
    d.volume_sensitivity = dalloc<float>(V);
    d.face_element = dalloc<std::int32_t>(faces);
    d.face_normal = dalloc<float>(3 * faces);
    d.face_center = dalloc<float>(3 * faces);
    d.face_area = dalloc<float>(faces);
    d.spall_probability = dalloc<float>(perV);
  }
  d.face_exterior = dalloc<std::int32_t>(faces);
  d.face_node_list = dalloc<std::int32_t>(faceNodes);
  d.face_node_start = dalloc<std::int32_t>(faces + 1);
  d.face_kind = dalloc<std::int32_t>(faces);
  d.face_part = dalloc<std::int32_t>(faces);
  d.face_material = dalloc<std::int32_t>(faces);
  d.face_eprop = dalloc<float>(2 * faces);
  d.cell_element_start = dalloc<std::int32_t>(cells + 1);
  d.cell_element_list = dalloc<std::int32_t>(cellList);
  d.cell_face_start = dalloc<std::int32_t>(cells + 1);
  d.cell_face_list = dalloc<std::int32_t>(edgeList);
  d.edge_factor = dalloc<float>(slots);
  d.impact_cosine = dalloc<float>(slots);
  d.slot_element = dalloc<std::int32_t>(slots);
  d.slot_vital_bits = dalloc<std::uint32_t>(slots * W);
  if (masking) d.slot_masked = dalloc<std::int32_t>(slots);
  d.point_hit = dalloc<std::int32_t>(per);
  d.layer_count = dalloc<std::int32_t>(perV);
  d.reached_bits = dalloc<std::uint32_t>(per * W);
  d.compact_start = dalloc<std::int32_t>(perV);
  d.entry_overflow = dalloc<std::int32_t>(perV);
  d.volume_layer_count = dalloc<std::int32_t>(V);
  d.volume_overflow = dalloc<std::int32_t>(V);
  d.protection = dalloc<float>(perV);
  d.hit_point = dalloc<float>(3 * perV);
  d.reach_thickness = dalloc<float>(perV);
  d.reach_path = dalloc<float>(perV);
  d.pool_material_id = dalloc<std::int32_t>(pool);
  d.pool_part_id = dalloc<std::int32_t>(pool);
  d.pool_thickness = dalloc<float>(pool);
  d.pool_path = dalloc<float>(pool);
  d.pool_angle = dalloc<float>(pool);
  d.layer_material_id = dalloc<std::int32_t>(layers);
  d.layer_part_id = dalloc<std::int32_t>(layers);
  d.layer_thickness = dalloc<float>(layers);
  d.layer_path = dalloc<float>(layers);
  d.layer_angle = dalloc<float>(layers);
  if (curves > 0) {
    d.curve_words = dalloc<std::int32_t>(curveInts.size());
    d.curve_points = dalloc<float>(curveValues.size());
  }
  if (!real) {
    gpu_api::setPredictionMode(false);
    d = Buffers{};
  }
}

std::uint64_t Vaa::getAllocatedSize() {
  allocateDeviceMemory(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

// Entry k - 1 is the estimate for a row multiple of k, up to all N rows in one pass. The loop
// leaves the multiple at N, so the caller has to set the chosen value again before the real
// allocation.
std::vector<std::uint64_t> Vaa::computeMemoryUsageEstimates() {
  allocateHostMemory();
  std::vector<std::uint64_t> mb;
  const int N = static_cast<int>(grid.grid_points);
  for (int k = 1; k <= N; ++k) {
    setRowMultiple(k);
    mb.push_back(getAllocatedSize());
  }
  return mb;
}

// Uploads the tables the constructor copied, which do not change from run to run. It needs the
// device buffers in place: uploads to null pointers are skipped without any error.
void Vaa::setDeviceMemoryInit() {
  allocateHostMemory();
  vaaTimer.startTimer(1);
  gpu::rt::Stream s = streams[0];
  for (int k = 0; k < 9; ++k) {
    upload(d.neighbour_list[k], neighbourList[k].data(), neighbourList[k].size(), s);
    upload(d.neighbour_start[k], neighbourStart[k].data(), neighbourStart[k].size(), s);
    upload(d.ip_position[k], ipPosition[k].data(), ipPosition[k].size(), s);
    upload(d.ip_damage[k], ipDamage[k].data(), ipDamage[k].size(), s);
    upload(d.element_faces[k], familyFaces[k].data(), familyFaces[k].size(), s);
  }
  upload(d.element_faces[9], shellFaces.data(), shellFaces.size(), s);
  upload(d.face_exterior, faceExterior.data(), faceExterior.size(), s);
  upload(d.face_node_list, faceNodeList.data(), faceNodeList.size(), s);
  upload(d.face_node_start, faceNodeStart.data(), faceNodeStart.size(), s);
  if (curves > 0) {
    upload(d.curve_words, curveInts.data(), curveInts.size(), s);
    upload(d.curve_points, curveValues.data(), curveValues.size(), s);
  }
  // The copies are asynchronous and still read the host vectors, so they must finish before the
  // vectors below are released.
  GPU_CHECK(gpu::rt::streamSynchronize(s));
  for (int k = 0; k < 9; ++k) {
    // Swapping with an empty vector gives the memory back, which clear would not do. A second call
    // finds these tables empty and leaves their device copies untouched.
    std::vector<std::int32_t>().swap(neighbourList[k]);
    std::vector<float>().swap(ipPosition[k]);
    std::vector<float>().swap(ipDamage[k]);
  }
  vaaTimer.stopTimer(1);
}

// Uploads the model data of one run. Arrays in matching types go straight from the caller's
// buffers; the others are converted into local vectors first.
void Vaa::setDeviceMemory(const VaaParam& p) {
  vaaTimer.startTimer(1);
  gpu::rt::Stream s = streams[0];
  const std::uint64_t N = grid.grid_points;
  // Results per output array: one for each volume, frame and grid point. Two volumes, three frames
  // and N = 100 give 60000, with ten times that for each layer array.
  const std::uint64_t F = static_cast<std::uint64_t>(frames), total = static_cast<std::uint64_t>(V) * F * N * N;
  // The caller's result arrays are page-locked on the first run only, so later runs are expected
  // to bring the same buffers.
  if (firstUpload) {
    __pageLockMemory(p.damage, total, sizeof(float), __FILE__, __LINE__);
    if (spall) __pageLockMemory(p.spallProbability, total, sizeof(float), __FILE__, __LINE__);
    __pageLockMemory(p.hitPoints, 3 * total, sizeof(float), __FILE__, __LINE__);
    if (vital) __pageLockMemory(p.layerPointer, total, sizeof(std::int32_t), __FILE__, __LINE__);
    __pageLockMemory(p.layerMaterial, 10 * total, sizeof(std::int32_t), __FILE__, __LINE__);
    __pageLockMemory(p.layerPart, 10 * total, sizeof(std::int32_t), __FILE__, __LINE__);
    __pageLockMemory(p.layerThickness, 10 * total, sizeof(float), __FILE__, __LINE__);
    __pageLockMemory(p.layerPath, 10 * total, sizeof(float), __FILE__, __LINE__);
    __pageLockMemory(p.layerAngle, 10 * total, sizeof(float), __FILE__, __LINE__);
    firstUpload = false;
  }
  // Coordinates arrive as three values per node and go to the device as four floats, the last one
  // zero.
  std::vector<gpu::Float4> coords(static_cast<std::size_t>(nodes));
  for (std::int64_t n = 0; n < nodes; ++n)
    coords[static_cast<std::size_t>(n)] = {static_cast<float>(p.nodeCoordinates[3 * n]),
                                           static_cast<float>(p.nodeCoordinates[3 * n + 1]),
                                           static_cast<float>(p.nodeCoordinates[3 * n + 2]), 0.0f};
  upload(d.node_coord, coords.data(), coords.size(), s);
  upload(d.cell_element_start, p.searchStart, cells + 1, s);
  upload(d.cell_element_list, p.searchList, cellList, s);
  upload(d.cell_face_start, p.edgeFaceStart, cells + 1, s);
  upload(d.cell_face_list, p.edgeFaceList, edgeList, s);
  upload(d.face_material, p.edgeFaceMaterials, faces, s);
  upload(d.face_eprop, p.edgeFaceProperties, 2 * faces, s);
  upload(d.family_index, p.elementIds, E, s);
  upload(d.element_kind, p.elementTypes, E, s);
  upload(d.connectivity, p.elementConnectivity, 8 * E, s);
  upload(d.element_rha, p.elementRha, E, s);
  upload(d.material_table, p.materialData, 10 * materials, s);
  upload(d.element_info, p.elementInfo, 4 * E, s);
  if (vital || masking) upload(d.element_part, p.elementPart, E, s);
  // Face shapes and parts.
  faceKind.assign(static_cast<std::size_t>(faces), 0);
  for (std::int64_t f = 0; f < faces; ++f) {
    // Each face takes six integers in face1, and the fifth is its kind.
    faceKind[static_cast<std::size_t>(f)] = p.face1[6 * f + 4];
    // Odd kinds set bit 1 and even kinds set bit 2, so a mesh with both gives 3. The bits are
    // added to those of earlier runs, and the edge and angle kernels receive the result.
    polyTypes |= (faceKind[static_cast<std::size_t>(f)] % 2 == 1) ? 1 : 2;
  }
  upload(d.face_kind, faceKind.data(), faceKind.size(), s);
  upload(d.face_part, p.facePart, faces, s);
  // Declared outside the branch because the asynchronous uploads read these vectors until the
  // stream is synchronized near the end. Inside the branch they would be destroyed while copies
  // could still be pending. The bit and flag vectors below follow the same rule.
  std::vector<float> normal, centre, area;
  if (spall) {
    normal.resize(3 * static_cast<std::size_t>(faces));
    centre.resize(3 * static_cast<std::size_t>(faces));
    area.resize(static_cast<std::size_t>(faces));
    for (std::int64_t k = 0; k < 3 * faces; ++k) {
      normal[static_cast<std::size_t>(k)] = static_cast<float>(p.faceNormals[k]);
      centre[static_cast<std::size_t>(k)] = static_cast<float>(p.faceCenters[k]);
    }
    for (std::int64_t k = 0; k < faces; ++k) area[static_cast<std::size_t>(k)] = static_cast<float>(p.faceAreas[k]);
    upload(d.face_element, p.faceElement, faces, s);
    upload(d.face_normal, normal.data(), normal.size(), s);
    upload(d.face_center, centre.data(), centre.size(), s);
    upload(d.face_area, area.data(), area.size(), s);
  }
  std::vector<std::uint32_t> bits;
  std::vector<std::int32_t> maskFlags, armourFlags;
  if (vital) {
    // One row of W words per part, with bit v set when the part belongs to volume v. Volume 40 is
    // bit 8 of word 1. The host table starts at part 1, hence part - 1 on reading; row 0 stays
    // empty.
    bits.assign(static_cast<std::size_t>(partSlots) * W, 0u);
    for (std::int32_t v = 0; v < vital; ++v)
      for (std::int32_t part = 1; part < partSlots; ++part)
        if (p.volumeParts[static_cast<std::int64_t>(v) * partSlots + part - 1] != 0)
          bits[static_cast<std::size_t>(part) * W + v / 32] |= 1u << (v % 32);
    upload(d.part_vital_bits, bits.data(), bits.size(), s);
  }
  if (masking) {
    // Shifts the host flags by one so that the device table is indexed directly by part number;
    // entry 0 stays zero. The armour flags are built the same way.
    maskFlags.assign(static_cast<std::size_t>(partSlots), 0);
    for (std::int32_t part = 1; part < partSlots; ++part) maskFlags[static_cast<std::size_t>(part)] = p.maskingParts[part - 1];
    upload(d.part_masking, maskFlags.data(), maskFlags.size(), s);
  }
  if (spall) {
    armourFlags.assign(static_cast<std::size_t>(partSlots), 0);
    for (std::int32_t part = 1; part < partSlots; ++part) armourFlags[static_cast<std::size_t>(part)] = p.armourParts[part - 1];
    upload(d.part_armour, armourFlags.data(), armourFlags.size(), s);
    upload(d.volume_sensitivity, p.fragmentSensitivity, static_cast<std::uint64_t>(vital), s);
  }
  GPU_CHECK(gpu::rt::streamSynchronize(s));
  vaaTimer.stopTimer(1);
}

// Ends in a carriage return, so each frame overwrites the last line; executeVaa prints the newline
// after its loop. The percentage is truncated and the bar has one mark per three percent, rounded:
// frame 1 of 8 shows 12% and 4 marks, and 100% fills all 33.
void Vaa::printProgress(int frame, int framesAll, float ms) const {
  const int pct = static_cast<int>(static_cast<float>(frame) * 100.0f / static_cast<float>(framesAll));
  char time[64];
  if (ms > 1000.0f)
    std::snprintf(time, sizeof time, "%.2f s", ms / 1000.0f);
  else
    std::snprintf(time, sizeof time, "%.0f ms", ms);
  const int bars = static_cast<int>(std::floor(pct / 3.0 + 0.5));
  std::string bar(33, ' ');
  for (int k = 0; k < bars && k < 33; ++k) bar[static_cast<std::size_t>(k)] = '=';
  std::printf(" %3d%% |%s| Frame %3d (%s)\r", pct, bar.c_str(), frame, time);
  std::fflush(stdout);
}

// Runs all frames: check the input, upload, then trace the grid for each frame in batches of rows,
// copy the results to the host and sum the areas. Device buffers, streams and the fixed tables
// must be ready. Returns 1 for refused input or a failed layer dump, otherwise 0, also when
// stopped early.
int Vaa::executeVaa(const VaaParam& p) {
  initTimer.startTimer(0);
  // Each refusal leaves through here, so the init timer is stopped on those paths as well.
  auto refuse = [&](const char* text) {
    std::fputs(text, stderr);
    initTimer.stopTimer(0);
    return 1;
  };
  // Device buffers were sized and chosen from the constructor's values, so a run with other
  // dimensions or switches is turned away before anything is uploaded.
  if (p.vitalVolumeCount != vital || p.partSlots != partSlots || (p.maskingOn != 0) != masking ||
      (p.fragmentsOn != 0) != spall)
    return refuse(" Inconsistent VAA membership dimensions\n");
  if (vital && (!p.volumeParts || !p.volumeAreaTable)) return refuse(" Missing VAA vital-volume host buffers\n");
  if (masking && !p.maskingParts) return refuse(" Missing VAA masking host buffer\n");
  // Fragments also need at least one vital volume.
  if (spall && (!vital || !p.spallProbability || !p.armourParts || !p.fragmentSensitivity || !p.faceNormals ||
                !p.faceCenters || !p.faceAreas || !p.faceElement))
    return refuse(" Missing VAA fragment host buffers\n");
  initTimer.stopTimer(0);
  vaaTimer.startTimer(0);
  setDeviceMemory(p);
  constructParams(p.integerData, p.scalarData);
  // Has to follow constructParams, which resets this field to zero.
  grid.edge_search_forced = p.edgePropertyActive;
  const std::uint64_t N = grid.grid_points;
  const std::uint64_t F = static_cast<std::uint64_t>(frames);
  // Host results are laid out by volume, then frame, then grid point. With three frames and N =
  // 100 a volume's segment has 30000 trajectories and room for 300000 layers, an average of ten
  // each.
  const std::uint64_t perFrame = N * N, segment = F * perFrame, capacity = 10 * segment;
  // Area of one grid cell. The grid is twice the half width across and has N cells per side: a
  // half width of 5 and N = 100 give a side of 0.1 and an area of 0.01.
  const double a = 4.0 * (static_cast<double>(grid.grid_half_width) / N) * (static_cast<double>(grid.grid_half_width) / N);
  const std::uint64_t per = N * m;
  const std::uint64_t slots = static_cast<std::uint64_t>(grid.samples) * per;
  // Layers already written for each volume. It carries on across batches and frames, so the lists
  // of one volume lie one after another in its part of the layer arrays.
  std::vector<std::uint64_t> cursor(static_cast<std::size_t>(V), 0);
  std::vector<std::int32_t> hostLayers(static_cast<std::size_t>(V)), hostOverflow(static_cast<std::size_t>(V));

  vaa::GridArrays g{d.edge_factor, d.impact_cosine, d.slot_element, d.slot_vital_bits, d.slot_masked, d.layer_count,
                    d.point_hit};
  vaa::PointerArrays ptrs{d.cell_element_start, d.cell_element_list, d.cell_face_start, d.cell_face_list};
  vaa::ElementArrays el{};
  el.node_coord = d.node_coord, el.family_index = d.family_index, el.element_kind = d.element_kind;
  el.element_info = d.element_info, el.connectivity = d.connectivity, el.element_rha = d.element_rha;
  el.material_table = d.material_table;
  for (int k = 0; k < 9; ++k) {
    // Empty families do have a one-element buffer from dalloc, but the kernels get null for them.
    el.neighbour_list[k] = familyCount[k] > 0 ? d.neighbour_list[k] : nullptr;
    el.neighbour_start[k] = familyCount[k] > 0 ? d.neighbour_start[k] : nullptr;
    el.ip_position[k] = familyCount[k] > 0 ? d.ip_position[k] : nullptr;
    el.ip_damage[k] = familyCount[k] > 0 ? d.ip_damage[k] : nullptr;
  }
  vaa::FaceArrays fa{};
  // Index 9 stands for the shells, whose count is kept apart from the nine families.
  for (int k = 0; k < 10; ++k) fa.element_faces[k] = (k < 9 ? familyCount[k] : shells) > 0 ? d.element_faces[k] : nullptr;
  fa.face_exterior = d.face_exterior, fa.face_kind = d.face_kind, fa.face_part = d.face_part;
  fa.face_element = d.face_element, fa.face_normal = d.face_normal, fa.face_center = d.face_center;
  fa.face_area = d.face_area, fa.face_node_start = d.face_node_start, fa.face_node_list = d.face_node_list;
  fa.face_material = d.face_material, fa.face_eprop = d.face_eprop;
  vaa::VitalVolumeArrays vv{};
  vv.element_part = d.element_part, vv.part_masking = d.part_masking, vv.part_vital_bits = d.part_vital_bits;
  vv.reached_bits = d.reached_bits, vv.compact_start = d.compact_start, vv.entry_overflow = d.entry_overflow;
  vv.volume_layer_count = d.volume_layer_count, vv.volume_overflow = d.volume_overflow;
  vv.protection = d.protection, vv.hit_point = d.hit_point, vv.reach_thickness = d.reach_thickness;
  vv.reach_path = d.reach_path, vv.pool_material_id = d.pool_material_id, vv.pool_part_id = d.pool_part_id;
  vv.pool_thickness = d.pool_thickness, vv.pool_path = d.pool_path, vv.pool_angle = d.pool_angle;
  vv.layer_material_id = d.layer_material_id, vv.layer_part_id = d.layer_part_id;
  vv.layer_thickness = d.layer_thickness, vv.layer_path = d.layer_path, vv.layer_angle = d.layer_angle;
  vaa::VaaVitalVolumeParams vp{V, W, partSlots, static_cast<std::int32_t>(per), static_cast<std::int32_t>(10 * per), 0,
                               10 * V, vital > 0 ? 1 : 0, masking ? 1 : 0};
  vaa::FragmentArrays fr{d.part_armour, d.volume_sensitivity, d.spall_probability};
  vaa::VaaFragmentParams fp{static_cast<std::int32_t>(faces), static_cast<std::int32_t>(E),
                            static_cast<std::int32_t>(materials), spall ? 1 : 0};
  vaa::CurveArrays cv{d.curve_words, d.curve_points};
  bool curveFlag = false;
  for (int k = 0; k < 4; ++k) curveFlag = curveFlag || grid.curve_ids[k] >= 0;
  if (debug_flags::getFlag(8)) {
    std::printf(" row multiple:  %zu / %d\n", static_cast<std::size_t>(m), static_cast<int>(N));
    std::printf(" steps:         %d\n", static_cast<int>(grid.samples));
    std::printf(" poly_types:    %d\n", polyTypes);
    std::printf(" high order:    %d\n", highOrder);
    std::printf(" num faces:     %zd\n", static_cast<std::ptrdiff_t>(faces));
    std::printf(" target center: (%g, %g, %g)\n", grid.centre[0], grid.centre[1], grid.centre[2]);
    std::printf(" target radius: %g\n", grid.grid_half_width);
    std::printf(" grid radius:   %g\n\n", grid.ray_half_length);
    std::fflush(stdout);
  }
  gpu::rt::Stream s = streams[0];
  std::uint64_t t0 = 0;
  for (std::int32_t f = 0; f < frames; ++f) {
    // Read between frames only, so a frame in progress is completed first. The totals after the
    // loop are still formed for a stopped run.
    if (stopFlag != nullptr && *stopFlag != 0) break;
    const auto start = std::chrono::steady_clock::now();
    // Angles come in degrees, two per frame. They give a unit direction, a second axis with no
    // third component and their cross product. The second axis has unit length at any theta, so
    // looking straight along the third axis needs no special case. Both angles at zero give the
    // three coordinate axes.
    const double psi = p.angles[2 * f] * 3.14159265358979323846 / 180.0;
    const double theta = p.angles[2 * f + 1] * 3.14159265358979323846 / 180.0;
    const double dir[3] = {std::cos(theta) * std::cos(psi), std::cos(theta) * std::sin(psi), std::sin(theta)};
    const double u[3] = {-std::sin(psi), std::cos(psi), 0.0};
    const double w[3] = {dir[1] * u[2] - dir[2] * u[1], dir[2] * u[0] - dir[0] * u[2], dir[0] * u[1] - dir[1] * u[0]};
    for (int q = 0; q < 3; ++q) {
      grid.direction[q] = static_cast<float>(dir[q]);
      grid.axis_u[q] = static_cast<float>(u[q]);
      grid.axis_v[q] = static_cast<float>(w[q]);
    }
    std::uint64_t remaining = N;
    // With N = 10 and m = 4 the batches have 4, 4 and 2 rows. The last one uses only the front of
    // the buffers.
    for (std::uint64_t r0 = 0; r0 < N; r0 += m) {
      grid.first_row = static_cast<std::uint32_t>(r0);
      grid.rows = static_cast<std::uint32_t>(std::min(remaining, m));
      const std::uint64_t count = static_cast<std::uint64_t>(grid.rows) * N;
      const std::uint64_t batchSlots = static_cast<std::uint64_t>(grid.samples) * count;
      // The buffers are reused by each batch, so old results have to be cleared first. Most clears
      // cover a full batch; point_hit needs only the rows in use because the reduction below reads
      // no further.
      zero(d.layer_count, per * V, s);
      zero(d.point_hit, count, s);
      zero(d.protection, per * V, s);
      if (spall) zero(d.spall_probability, per * V, s);
      zero(d.hit_point, 3 * per * V, s);
      fill_bytes(d.slot_element, 0xff, slots, s);
      zero(d.slot_vital_bits, slots * W, s);
      if (masking) zero(d.slot_masked, slots, s);
      zero(d.edge_factor, slots, s);
      zero(d.impact_cosine, slots, s);
      zero(d.reached_bits, per * W, s);
      zero(d.compact_start, per * V, s);
      zero(d.entry_overflow, per * V, s);
      zero(d.volume_layer_count, V, s);
      zero(d.volume_overflow, V, s);
      // The layer limit follows the rows really in this batch, while the distance between volumes
      // in the layer buffers stays at 10 * per.
      vp.volume_layer_capacity = static_cast<std::int32_t>(10 * count);
      vaa::kernelVAAFindElements(g, ptrs, el, vv, grid, vp, s);
      vaa::kernelVAAPointHits(g, grid, vp, s);
      // The largest point_hit of the batch decides: a maximum of 1 or 0 skips the costlier
      // kernels, while 2 or 3 runs them. With fragments on they run in any case. A skipped batch
      // downloads nothing, so its part of the host arrays keeps what the caller put there.
      const std::int32_t anyHit =
          __kernelReductionCubIntMax(d.point_hit, cub, count, s, __FILE__, __LINE__) & 2;
      (void)batchSlots;
      if (anyHit != 0 || spall) {
        vaa::kernelVAAFindEdges(g, ptrs, el, fa, polyTypes, static_cast<std::uint32_t>(N), grid.rows, grid.samples, s);
        vaa::kernelVAAFindAngles(g, el, fa, polyTypes, highOrder, static_cast<std::uint32_t>(N), grid.rows,
                                 grid.samples, s);
        vaa::kernelVAACompute(g, ptrs, el, fa, vv, fr, cv, grid, vp, fp, curveFlag ? 1 : 0, s);
        download(hostLayers.data(), d.volume_layer_count, static_cast<std::uint64_t>(V), s);
        download(hostOverflow.data(), d.volume_overflow, static_cast<std::uint64_t>(V), s);
        GPU_CHECK(gpu::rt::streamSynchronize(s));
        bool poolFull = false;
        for (std::int32_t v = 0; v < V; ++v) {
          // Device arrays step from volume to volume by per, the host arrays by segment. With a
          // segment of 30000 and 400 trajectories done, volume 1 goes to 30400.
          const std::uint64_t out = static_cast<std::uint64_t>(v) * segment + t0;
          download(p.layerPointer + out, d.layer_count + static_cast<std::uint64_t>(v) * per, count, s);
          download(p.damage + out, d.protection + static_cast<std::uint64_t>(v) * per, count, s);
          if (spall) download(p.spallProbability + out, d.spall_probability + static_cast<std::uint64_t>(v) * per, count, s);
          download(p.hitPoints + 3 * out, d.hit_point + 3 * static_cast<std::uint64_t>(v) * per, 3 * count, s);
        }
        // The loop below reads the layer counts and overflow flags on the host, so the copies have
        // to be finished here.
        GPU_CHECK(gpu::rt::streamSynchronize(s));
        for (std::int32_t v = 0; v < V; ++v) {
          std::uint64_t n = static_cast<std::uint64_t>(hostLayers[static_cast<std::size_t>(v)]);
          bool overflow = hostOverflow[static_cast<std::size_t>(v)] != 0;
          // Bit 2 of the flag is reported separately as a full shared pool; any nonzero flag also
          // gives the message for its volume.
          poolFull = poolFull || (hostOverflow[static_cast<std::size_t>(v)] & 2) != 0;
          std::uint64_t& c = cursor[static_cast<std::size_t>(v)];
          // The layers that fit the segment: whole trajectory lists in order.
          std::int32_t* counts = p.layerPointer + static_cast<std::uint64_t>(v) * segment + t0;
          if (c + n > capacity) {
            overflow = true;
            std::uint64_t kept = 0;
            for (std::uint64_t t = 0; t < count; ++t) {
              const std::uint64_t k = static_cast<std::uint64_t>(counts[t]);
              if (c + kept + k > capacity) counts[t] = 0;
              else kept += k;
            }
            n = kept;
          }
          if (n > 0) {
            // The source step is that of a full batch even when this one is short. The destination
            // is the volume's own range, moved on by the layers it already holds.
            const std::uint64_t src = static_cast<std::uint64_t>(v) * 10 * per;
            const std::uint64_t dst = static_cast<std::uint64_t>(v) * capacity + c;
            download(p.layerMaterial + dst, d.layer_material_id + src, n, s);
            download(p.layerPart + dst, d.layer_part_id + src, n, s);
            download(p.layerThickness + dst, d.layer_thickness + src, n, s);
            download(p.layerPath + dst, d.layer_path + src, n, s);
            download(p.layerAngle + dst, d.layer_angle + src, n, s);
          }
          // Replaces the device count by the number really copied, so the cursor below moves on by
          // exactly that much.
          hostLayers[static_cast<std::size_t>(v)] = static_cast<std::int32_t>(n);
          hostOverflow[static_cast<std::size_t>(v)] = overflow ? 1 : 0;
        }
        GPU_CHECK(gpu::rt::streamSynchronize(s));
        if (poolFull) std::fputs(" VAA shared layer path exceeds capacity; affected layer snapshots were omitted\n", stderr);
        for (std::int32_t v = 0; v < V; ++v) {
          if (hostOverflow[static_cast<std::size_t>(v)] != 0)
            std::fprintf(stderr, " Number of layers for VAA volume %zu exceeds segment capacity\n",
                         static_cast<std::size_t>(v + 1));
          cursor[static_cast<std::size_t>(v)] += static_cast<std::uint64_t>(hostLayers[static_cast<std::size_t>(v)]);
        }
      }
      // Moves on even when the batch was skipped, so the place of a trajectory in the host arrays
      // depends only on its frame and grid point.
      t0 += count;
      remaining -= std::min(remaining, m);
    }
    // Frame origin and axes.
    for (int q = 0; q < 3; ++q) {
      // The origin lies two ray half lengths from the grid centre along the frame's direction. The
      // two axes follow each other in six floats per frame.
      p.frameOrigins[3 * f + q] = static_cast<float>(grid.centre[q] + 2.0 * grid.ray_half_length * dir[q]);
      p.frameAxes[6 * f + q] = grid.axis_u[q];
      p.frameAxes[6 * f + 3 + q] = grid.axis_v[q];
    }
    if (vital) {
      const std::int32_t nv = p.integerData[1];
      // Frames run through the first index fastest. With nv = 10, frame 23 gives vf = 3 and hf =
      // 2, so row 3 * 360 + 2 = 1082. The table's size requires vf below 90 and hf below 360, and
      // nv must not be zero.
      const std::int32_t vf = f % nv, hf = f / nv;
      for (std::int32_t v = 0; v < vital; ++v) {
        double* row = p.volumeAreaTable + static_cast<std::int64_t>(v) * kAreaTable + (static_cast<std::int64_t>(vf) * 360 + hf) * 21;
        const float* dmg = p.damage + static_cast<std::uint64_t>(v) * segment + static_cast<std::uint64_t>(f) * perFrame;
        for (std::uint64_t t = 0; t < perFrame; ++t) {
          const float x = dmg[t];
          // Written as a negated comparison so that NaN is skipped along with zero and negative
          // values.
          if (!(x > 0.0f)) continue;
          row[0] += a;
          // Column 0 takes any positive value, and column i those of at least i / 10. A value of
          // 0.35 adds the cell area to columns 0 to 3, so each column includes the cells of the
          // higher ones. Areas are added to what the table already holds.
          for (int i = 1; i <= 20; ++i)
            if (x >= static_cast<float>(i) / 10.0f) row[i] += a;
        }
      }
    } else {
      // Without vital volumes the same 21 sums are kept per frame and given to the callback, with
      // frame numbers from one and angles in radians. The array is local, so the callback must not
      // keep its address.
      double sums[21] = {};
      const float* dmg = p.damage + static_cast<std::uint64_t>(f) * perFrame;
      for (std::uint64_t t = 0; t < perFrame; ++t) {
        const float x = dmg[t];
        if (!(x > 0.0f)) continue;
        sums[0] += a;
        for (int i = 1; i <= 20; ++i)
          if (x >= static_cast<float>(i) / 10.0f) sums[i] += a;
      }
      if (p.frameSummary) p.frameSummary(p.frameContext, f + 1, psi, theta, sums);
    }
    GPU_CHECK(gpu::rt::streamSynchronize(s));
    const float ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
    printProgress(f + 1, frames, ms);
    // Called before the stop flag is read again, so a stop raised in here takes effect before the
    // next frame.
    if (p.pollCommands) p.pollCommands();
  }
  std::printf("\n");
  std::fflush(stdout);
  // Per-trajectory counts into running totals per volume.
  for (std::int32_t v = 0; v < V; ++v) {
    // Runs after all batches, which work with plain counts. Counts of 2, 0 and 3 become 2, 2 and
    // 5: each entry is the end of its trajectory's layers within the volume, and the previous
    // entry is their start.
    std::int64_t running = 0;
    std::int32_t* counts = p.layerPointer + static_cast<std::uint64_t>(v) * segment;
    for (std::uint64_t t = 0; t < segment; ++t) {
      running += counts[t];
      counts[t] = static_cast<std::int32_t>(running);
    }
  }
  std::uint64_t totalLayers = 0;
  for (std::uint64_t c : cursor) totalLayers += c;
  p.integerData[10] = static_cast<std::int32_t>(vital ? totalLayers : cursor[0]);
  // The layer dump of debug bit 8 goes next to the engine report, inside the
  // output folder; an engine without a report folder writes none.
  if (debug_flags::getFlag(8) && !reportPath.empty()) {
    // Keeps the folder part of the report path: out/run.txt gives out/data.txt. Without a slash
    // the search returns npos, which wraps to zero when one is added, so the bare file name
    // remains.
    const std::string path = reportPath.substr(0, reportPath.find_last_of('/') + 1) + "data.txt";
    std::FILE* out = korvane::open_result_file(path, "w");
    bool written = out != nullptr && std::fputs("angle\tthick\n", out) >= 0;
    for (std::int32_t v = 0; written && v < V; ++v)
      for (std::uint64_t k = 0; written && k < cursor[static_cast<std::size_t>(v)]; ++k) {
        const std::uint64_t at = static_cast<std::uint64_t>(v) * capacity + k;
        written = std::fprintf(out, "%e\t%e\n", p.layerAngle[at], p.layerThickness[at]) >= 0;
      }
    // Buffered text may reach the disk only on closing, so a failed close counts as a failed
    // write. The file is closed even when an earlier write failed.
    if (out != nullptr && std::fclose(out) != 0) written = false;
    // A failed dump makes the run return 1, though the results in the caller's arrays are already
    // complete by then.
    if (!written) {
      std::fprintf(stderr, " VAA layer dump %s cannot be written\n", path.c_str());
      vaaTimer.stopTimer(0);
      return 1;
    }
  }
  vaaTimer.stopTimer(0);
  return 0;
}

float Vaa::getTimerTotal() const { return initTimer.getTotalTime() + vaaTimer.getTotalTime(); }

void Vaa::printTimerResult() const {
  // A nonzero first argument sends the row to the result file instead of standard output.
  initTimer.printTimerResult(1, "init");
  vaaTimer.printTimerResult(1, "vaa");
}

// Destroys the streams and frees every buffer listed, nulling each pointer, so a repeated call
// does nothing more. Clearing the flag lets allocateHostMemory create new streams later.
int Vaa::releaseMemory() {
  for (auto& s : streams) {
    if (s) GPU_CHECK(gpu::rt::streamDestroy(s));
    s = nullptr;
  }
  hostReady = false;
  dfree(d.node_coord);
  // The list needs pointers of one type, hence separate loops for integers and floats and single
  // calls for the unsigned arrays. A buffer added to allocateDeviceMemory must be entered here
  // too, or it is never freed.
  for (auto* p : {&d.family_index, &d.element_kind, &d.connectivity, &d.element_info, &d.element_part,
                  &d.part_masking, &d.part_armour, &d.face_exterior, &d.face_node_list, &d.face_node_start,
                  &d.face_kind, &d.face_part, &d.face_material, &d.face_element, &d.cell_element_start,
                  &d.cell_element_list, &d.cell_face_start, &d.cell_face_list, &d.slot_element, &d.slot_masked,
                  &d.point_hit, &d.layer_count, &d.compact_start, &d.entry_overflow, &d.volume_layer_count,
                  &d.volume_overflow, &d.trajectory_layers, &d.pool_material_id, &d.pool_part_id,
                  &d.layer_material_id, &d.layer_part_id, &d.curve_words})
    dfree(*p);
  for (auto* p : {&d.element_rha, &d.material_table, &d.volume_sensitivity, &d.face_eprop, &d.face_normal,
                  &d.face_center, &d.face_area, &d.edge_factor, &d.impact_cosine, &d.protection, &d.hit_point,
                  &d.reach_thickness, &d.reach_path, &d.pool_thickness, &d.pool_path, &d.pool_angle,
                  &d.layer_thickness, &d.layer_path, &d.layer_angle, &d.spall_probability, &d.curve_points})
    dfree(*p);
  dfree(d.part_vital_bits);
  dfree(d.slot_vital_bits);
  dfree(d.reached_bits);
  // Ten entries, one more than the families, because the last one holds the shell faces.
  for (int k = 0; k < 10; ++k) dfree(d.element_faces[k]);
  for (int k = 0; k < 9; ++k) {
    dfree(d.neighbour_list[k]);
    dfree(d.neighbour_start[k]);
    dfree(d.ip_position[k]);
    dfree(d.ip_damage[k]);
  }
  return 0;
}
