// GPU evaluation of *VAA: the engine's assessment module runs every frame on
// the solver core's arrays; the solver core hands it the lists it reads from
// the store (face nodes, element neighbours, integration points, element
// and face information).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "gpu/include/gpu/vaa_params.h"
#include "solver/report/error.h"
#include "solver/run/runtime_control.h"
#include "solver/run/timer.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/util/curve.h"
#include "solver/vaa/vaa.h"
#include "solver/vaa/vaa_commands.h"
#include "solver/vaa/vaa_run_internal.h"
#include "solver/vaa/vaa_spall.h"

namespace vaa {

namespace {

// Runs the assessment through the GPU module. create_gpu_module hands over the model data: face
// nodes, neighbours, integration points, curves and sizes. vaa_compute_gpu then resets the result
// arrays of the store, derives the element and face tables and passes them by pointer in a single
// gpu_vaa_run_ call. Frame rows come back through write_row when there are no vital volumes; with
// them, the tables in multi are written after the run. Several vectors here keep entry 0 unused
// while the module counts from 0, so their pointers are shifted on the way.
constexpr int32_t kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lists the module reads of the store, kept while the module is built.
struct ModuleLists {
  // Offsets count from 0 with one entry more than there are faces: faces of 4 and 3 nodes give 0,
  // 4 and 7. The lists end with create_gpu_module, so pointers to them hold no longer than that
  // call.
  std::vector<int32_t> face_start, face_nodes;
  std::vector<int32_t> neighbour_start[9], neighbour_list[9];
  std::vector<float> ip_position[9], ip_damage[9];
  int32_t element_counts[9] = {};
};

void build_lists(ModuleLists& l) {
  const int32_t faces = iglobal(w::face_count);
  l.face_start.push_back(0);
  int32_t nodes[16];
  for (int32_t f = 1; f <= faces; ++f) {
    get_face_nodes(f, nodes);
    // A zero ends a face's nodes; the numbers stored are shifted to count from 0.
    for (int k = 0; k < 16 && nodes[k] != 0; ++k) l.face_nodes.push_back(nodes[k] - 1);
    l.face_start.push_back(static_cast<int32_t>(l.face_nodes.size()));
  }
  std::vector<int32_t> buffer(2000, 0);
  for (int32_t fam = 1; fam <= 9; ++fam) {
    const int32_t n = iglobal(fam);
    l.element_counts[fam - 1] = n;
    if (n <= 0) continue;
    auto& start = l.neighbour_start[fam - 1];
    auto& list = l.neighbour_list[fam - 1];
    start.push_back(0);
    for (int32_t e = 1; e <= n; ++e) {
      int32_t count = 0;
      element_neighbor_list(e, fam, buffer.data(), count);
      // The buffer has room for 1000 pairs, so no more are copied from it.
      count = std::min(count, 1000);
      list.insert(list.end(), buffer.begin(), buffer.begin() + 2 * count);
      // Each neighbour takes two values but the offsets count neighbours, hence the half: 3
      // neighbours of the first element add six values and the next offset is 3.
      start.push_back(static_cast<int32_t>(list.size() / 2));
      // kPoints is indexed by family number, so its entry 0 is filler. Points follow in element
      // order: with 4 per element in family 3, the first point of element 2 is at index 4.
      for (int32_t q = 1; q <= kPoints[fam]; ++q) {
        double x[3];
        ip_coord(e, fam, q, x);
        for (double c : x) l.ip_position[fam - 1].push_back(static_cast<float>(c));
        l.ip_damage[fam - 1].push_back(static_cast<float>(damage_level(e, fam, q)));
      }
    }
  }
}

// A curve the GPU engine reads must be a table of points.
void require_table_curve(int32_t id) {
  // Ids below 1 mean no curve and pass. Records have ten integers, so the size is tested before
  // the record's fourth value is read.
  if (id < 1) return;
  const auto idat = db_segment(ip_lc_idat);
  if (idat.size() >= 10LL * id && lc_i(idat.data(), id, 4) == 1) return;
  korvane::error1(kKeyword, 1, 4, 2, 1153, 1, lc_i(idat.data(), id, 1), 0, 0);
}

// Adapts the summary writer to the module's callback; context is the frame file that
// vaa_compute_gpu puts in frameContext.
void write_row(void* context, int64_t frame, double psi, double theta, const double* values) {
  vaa_write_frame_summary(static_cast<std::FILE*>(context), frame, psi, theta, values);
}

}  // namespace

void create_gpu_module() {
  // Nothing is built unless the store has exactly one record and its integer 12 is nonzero. The
  // size test has to come before idata(12) is read.
  if (iglobal(w::vaa_count) != 1 || db_segment(ip_va_idata).size() < 100 || idata(12) == 0) return;
  ModuleLists lists;
  build_lists(lists);
  VaaInitParam init;
  init.integerData = db_segment(ip_va_idata).data();
  init.scalarData = db_segment(ip_va_sdata).data();
  init.curveCount = iglobal(w::curve_records);
  if (init.curveCount > 0) {
    init.curveInts = db_segment(ip_lc_idat).data();
    init.curveValues = db_segment(ip_lc_val).data();
  }
  for (int32_t fam = 1; fam <= 9; ++fam) {
    if (iglobal(fam) <= 0) continue;
    init.familyFaces[fam - 1] = db_segment(seg::fam_face[fam]).data();
    init.neighbourStart[fam - 1] = lists.neighbour_start[fam - 1].data();
    init.neighbourList[fam - 1] = lists.neighbour_list[fam - 1].data();
    init.ipPosition[fam - 1] = lists.ip_position[fam - 1].data();
    init.ipDamage[fam - 1] = lists.ip_damage[fam - 1].data();
  }
  init.shellCount = iglobal(w::shell_count);
  if (init.shellCount > 0) init.shellFaces = db_segment(ip_shell_face).data();
  init.faceExterior = db_segment(ip_face_ext).data();
  init.globalInts = lists.element_counts;
  init.nodeCount = iglobal(w::node_count);
  init.faceCount = iglobal(w::face_count);
  init.materialCount = iglobal(w::material_count);
  init.faceEdgeCount = static_cast<int32_t>(vaa_count_face_edge_list());
  init.vitalVolumeCount = vaa_num_vital_volumes();
  init.partSlots = iglobal(w::part_count) + 1;
  init.maskingOn = vaa_num_masking() > 0 ? 1 : 0;
  init.fragmentsOn = vaa_num_fragments() > 0 ? 1 : 0;
  init.faceNodeStart = lists.face_start.data();
  init.faceNodeList = lists.face_nodes.data();
  gpu_vaa_create_(&init);
}

void vaa_compute_gpu(RunWork& w) {
  timer_start_(28);
  // Curves the module evaluates: the layer curves and the angle curves.
  for (int k = 21; k <= 24; ++k) require_table_curve(idata(k));
  // Row 0 of the table is unused, so m starts at 1. The sixth value is a curve id held as a float
  // and is rounded back to an integer.
  for (size_t m = 1; 10 * m < w.materials.size(); ++m)
    require_table_curve(static_cast<int32_t>(std::lround(w.materials[10 * m + 5])));
  const int64_t N = idata(5);
  const int32_t nvv = vaa_num_vital_volumes();
  // One result set per vital volume, or a single one without them: N = 100 with 3 volumes gives
  // 300 damage values and 900 hit coordinates.
  const int64_t NV = N * std::max(nvv, 1);
  auto damage = db_segment(ip_va_damage);
  auto hits = db_segment(ip_va_hit_coord);
  auto ptr = db_segment(ip_va_layer_ptr);
  auto fragment = db_segment(ip_va_fragment);
  for (int64_t k = 1; k <= NV; ++k) damage(k) = 0.0f, ptr(k) = 0;
  // NaN stays wherever the module writes no hit point, which keeps a missing point distinct from
  // one at the origin.
  for (int64_t k = 1; k <= 3 * NV; ++k) hits(k) = kNaN;
  std::fill(fragment.begin(), fragment.end(), 0.0f);
  // Element and face information.
  const int64_t E = idata(10);
  const auto ids = db_segment(ip_va_element_id);
  const auto kinds = db_segment(ip_va_element_type);
  std::vector<int32_t> info(4 * static_cast<size_t>(std::max<int64_t>(E, 1))), part(static_cast<size_t>(std::max<int64_t>(E, 1)));
  // The map is indexed by user element number; numbers it does not cover give 0.
  auto fragment_of = [&](int32_t e, int32_t fam) {
    const int32_t u = element_i2u(e, fam);
    return u >= 1 && u < static_cast<int32_t>(w.fragment_map.size()) ? w.fragment_map[static_cast<size_t>(u)] : 0;
  };
  for (int64_t i = 0; i < E; ++i) {
    // Stored ids can carry a sign, which is dropped here and in the lookup keys below, so both
    // name the same element.
    const int32_t e = std::abs(ids(i + 1)), fam = kinds(i + 1);
    const int32_t m = element_mat_id(e, fam), p = element_pid(e, fam);
    // Four values per element: fragment number, internal material, user material and user part.
    // The internal part goes to its own array.
    info[4 * static_cast<size_t>(i)] = fragment_of(e, fam);
    info[4 * static_cast<size_t>(i) + 1] = m;
    info[4 * static_cast<size_t>(i) + 2] = mat_i2u(m);
    info[4 * static_cast<size_t>(i) + 3] = part_i2u(p);
    part[static_cast<size_t>(i)] = p;
  }
  const int32_t faces = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto at = db_segment(ip_face_2);
  const auto owners = db_segment(ip_face_3);
  std::vector<int32_t> face_part(static_cast<size_t>(std::max(faces, 1))), face_element(face_part.size(), -1);
  std::vector<int64_t> index_of;  // assessment element of (family, element)
  {
    // Family times 2^32 plus element makes one sortable key, so element 7 of family 2 sorts after
    // all of family 1. The stable sort keeps equal keys in list order, and lower_bound finds the
    // first of them.
    std::vector<std::pair<int64_t, int32_t>> keys;
    for (int64_t i = 0; i < E; ++i) keys.emplace_back(int64_t{kinds(i + 1)} * 4294967296LL + std::abs(ids(i + 1)), static_cast<int32_t>(i));
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int32_t f = 1; f <= faces; ++f) {
      const int64_t k = at(f);
      // face_part receives the fragment number of the owner at entry k, not a part number.
      face_part[static_cast<size_t>(f - 1)] = fragment_of(owners(2 * k - 1), owners(2 * k));
      // A face flagged -1 looks up the owner entry after its own. Where that owner is not among
      // the assessment elements, face_element keeps its -1.
      const int64_t q = ext(f) != -1 ? k : k + 1;
      if (2 * q > owners.size()) continue;
      const int64_t key = int64_t{owners(2 * q)} * 4294967296LL + std::abs(owners(2 * q - 1));
      const auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, -1),
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
      if (it != keys.end() && it->first == key) face_element[static_cast<size_t>(f - 1)] = it->second;
    }
  }
  std::vector<int32_t> masking_part, volume_part;
  vaa_build_masking_parts(masking_part);
  std::vector<double> multi;
  std::vector<float> sensitivity;
  if (nvv >= 1) {
    vaa_build_vital_volume_parts(volume_part);
    multi.assign(static_cast<size_t>(nvv) * static_cast<size_t>(kFrameTable), 0.0);
    for (int32_t v = 1; v <= nvv; ++v) {
      std::string title;
      int32_t coid = 0, type = 0, id = 0;
      float s = 0;
      vaa_get_vital_volume(v, title, coid, type, id, s);
      sensitivity.push_back(s);
    }
  }
  // The block holds plain pointers into store segments, w and locals of this method, so none of
  // these may be resized or released before gpu_vaa_run_ returns.
  VaaParam p;
  p.frameOrigins = db_segment(ip_va_coord).data();
  p.frameAxes = db_segment(ip_va_dir).data();
  p.damage = damage.data();
  p.spallProbability = fragment.data();
  p.hitPoints = hits.data();
  p.layerPointer = ptr.data();
  p.layerMaterial = db_segment(ip_va_layer_mat).data();
  p.layerPart = db_segment(ip_va_layer_pid).data();
  p.layerThickness = db_segment(ip_va_layer_thick).data();
  p.layerPath = db_segment(ip_va_layer_lof).data();
  p.layerAngle = db_segment(ip_va_layer_ang).data();
  p.nodeCoordinates = db_segment(ip_node_coord).data();
  p.searchStart = db_segment(ip_va_search_ptr).data();
  p.searchList = db_segment(ip_va_search_list).data();
  p.face1 = db_segment(ip_face_1).data();
  p.faceNormals = db_segment(ip_face_norm).data();
  p.faceCenters = db_segment(ip_face_center).data();
  p.faceAreas = db_segment(ip_face_area).data();
  // The shift drops the unused entry 0. The offsets and face numbers inside stay unchanged and
  // still count from 1.
  p.edgeFaceStart = w.edge_start.data() + 1;
  p.edgeFaceList = w.edge_list.data() + 1;
  p.edgeFaceMaterials = w.face_material.data() + 1;
  p.edgeFaceProperties = db_segment(ip_va_face_eprop).data();
  p.elementIds = ids.data();
  p.elementTypes = kinds.data();
  p.elementConnectivity = db_segment(ip_va_element_conn).data();
  p.elementRha = db_segment(ip_va_element_rha).data();
  p.materialData = w.materials.data() + 10;
  p.elementInfo = info.data();
  p.elementPart = part.data();
  p.facePart = face_part.data();
  p.faceElement = face_element.data();
  p.integerData = db_segment(ip_va_idata).data();
  p.scalarData = db_segment(ip_va_sdata).data();
  p.angles = db_segment(ip_va_angle).data();
  p.edgePropertyActive = w.edge_search_switch;
  p.volumeParts = nvv >= 1 ? volume_part.data() + 1 : nullptr;
  p.armourParts = w.armour_parts.data() + 1;
  p.fragmentSensitivity = nvv >= 1 ? sensitivity.data() : nullptr;
  p.volumeAreaTable = nvv >= 1 ? multi.data() : nullptr;
  p.maskingParts = masking_part.data() + 1;
  p.vitalVolumeCount = nvv;
  p.partSlots = iglobal(w::part_count) + 1;
  p.maskingOn = vaa_num_masking() > 0 ? 1 : 0;
  p.fragmentsOn = vaa_num_fragments() > 0 ? 1 : 0;
  p.frameSummary = nvv >= 1 ? nullptr : &write_row;
  p.frameContext = w.frame_file;
  p.pollCommands = &check_interactive_command;
  const int result = gpu_vaa_run_(&p);
  if (result != 0) korvane::error1(kKeyword, 1, 1, 1, 1154, 1, result, 0, 0);
  if (nvv >= 1) {
    if (vaa_num_fragments() >= 1) {
      SpallData s;
      s.grid = cell_grid();
      const std::vector<double> boxes = element_boxes(s.grid);
      // boxes owns the memory that the grid points to and has to outlive the spall call.
      s.grid.box = boxes.data();
      for (int d = 0; d < 3; ++d) {
        s.gmin[d] = sdata(9 + d), s.gmax[d] = sdata(12 + d);
        s.cells[d] = idata(6 + d);
      }
      s.rows = iglobal(w::part_count) + 1;
      // Unlike the module, SpallData takes this vector from entry 0, without the shift.
      s.armour_parts = w.armour_parts.data();
      s.nvv = nvv;
      double centre[3], rd = 0, rt = 0;
      for (int d = 0; d < 3; ++d) {
        centre[d] = 0.5 * (double{sdata(15 + d)} + sdata(18 + d));
        rd += (double{sdata(12 + d)} - sdata(9 + d)) * (double{sdata(12 + d)} - sdata(9 + d));
        rt += (double{sdata(18 + d)} - sdata(15 + d)) * (double{sdata(18 + d)} - sdata(15 + d));
      }
      // Half the diagonals of the two boxes: sides of 3, 4 and 12 have a diagonal of 13 and give
      // 6.5.
      rd = 0.5 * std::sqrt(rd), rt = 0.5 * std::sqrt(rt);
      // Splits the length 3.5 rd into M equal steps shorter than a quarter of sdata(21) times
      // sdata(22). With rd = 100 and values of 10 and 0.5, the bound is 1.25 and 350 / 1.25 is
      // 280, so M is 281 and the step about 1.246.
      const int64_t M = static_cast<int64_t>(std::floor(3.5 * rd / (0.25 * double{sdata(21)} * sdata(22)))) + 1;
      vaa_fragment_store_hit_points(s, fragment.data(), hits.data(), N, idata(15), idata(3),
                                    db_segment(ip_va_angle).data(), centre, rd, rt, M, 3.5 * rd / M);
    }
    vaa_write_vital_volume_summaries(w.frame_file, nvv, idata(1), idata(2), db_segment(ip_va_angle).data(), multi);
  }
  timer_stop_(28);
}

}  // namespace vaa
