#include "solver/store/database_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"

namespace {

constexpr int64_t default_size = 6553600;
constexpr int64_t default_size_c = 2000000;

// Reads "(a3, i10)": false when the number field is not an integer.
bool read_a3_i10(const std::string& text, std::string& label, int64_t& value) {
  std::string line = text;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line.resize(std::max<size_t>(line.size(), 13), ' ');
  label = line.substr(0, 3);
  const std::string field = line.substr(3, 10);
  bool digits = false, negative = false, sign_allowed = true;
  int64_t v = 0;
  for (char ch : field) {
    if (ch == ' ') continue;
    if ((ch == '+' || ch == '-') && sign_allowed) {
      negative = ch == '-';
      sign_allowed = false;
      continue;
    }
    if (ch < '0' || ch > '9') return false;
    sign_allowed = false;
    digits = true;
    v = v * 10 + (ch - '0');
  }
  (void)digits;  // an all-blank field reads as 0
  value = negative ? -v : v;
  return true;
}

void reserve(char heap, int64_t amount) {
  if (amount <= 0) return;
  const int h = db_heap_number(heap);
  db_memory_check::db_reserve(db_array_size(5 + h) + amount, std::string_view(&heap, 1));
}

int64_t g(int n) { return iglobal(n); }

// Amount times the float nearest to 1.2, formed in 32-bit float and truncated.
int64_t times_1_2(int64_t amount) {
  return static_cast<int64_t>(static_cast<float>(amount) * 1.2f);
}

} // namespace

std::string memory_usage_file_path() { return db_output_folder() + "korvane.mem"; }

void read_file_memory_usage(int64_t& size_i, int64_t& size_r, int64_t& size_s, int64_t& size_c) {
  const std::string path = memory_usage_file_path();
  {
    std::ifstream in(path);
    if (!in) return;
    std::string line, label;
    int64_t value = 0;
    while (std::getline(in, line)) {
      if (!read_a3_i10(line, label, value)) break;
      if (label == "ia ") size_i = value;
      else if (label == "ra ") size_r = value;
      else if (label == "sa ") size_s = value;
      else if (label == "ca ") size_c = value;
    }
  }
  std::remove(path.c_str());
}

void write_file_memory_usage() {
  std::FILE* f = korvane::create_result_file(memory_usage_file_path(), "w");
  if (!f) return;
  using korvane::fortran_write;
  const std::string lines[4] = {fortran_write("(a3,i10)", "ca ", db_array_size(5)),
                                fortran_write("(a3,i10)", "sa ", db_array_size(4)),
                                fortran_write("(a3,i10)", "ia ", db_array_size(2)),
                                fortran_write("(a3,i10)", "ra ", db_array_size(3))};
  for (const auto& l : lines) std::fprintf(f, "%s\n", l.c_str());
  std::fclose(f);
}

void allocate_initial_memory() {
  int64_t size_l = default_size, size_i = default_size, size_r = default_size, size_s = default_size;
  int64_t size_c = default_size_c;
  db_memory_check::tight_windows = address_space_limited();
  read_file_memory_usage(size_i, size_r, size_s, size_c);
  for (int64_t* s : {&size_l, &size_i, &size_r, &size_s, &size_c}) *s = std::max<int64_t>(*s, 1);
  db_memory_check::db_alloc(size_l, "l");
  db_memory_check::db_alloc(size_i, "i");
  db_memory_check::db_alloc(size_r, "r");
  db_memory_check::db_alloc(size_s, "s");
  db_memory_check::db_alloc(size_c, "c");
  // The first allocation hands out zeroed blocks: positions 1..size of l, i, r, s read 0.
  db_array_size(16) = 20000000;
  db_array_size(17) = 20000000;
  db_array_size(18) = 40000000;
  db_array_size(19) = 20000000;
  db_array_size(20) = 20000000;
}

void alloc_memory_global(int64_t count_r, int64_t count_s, int64_t count_i, int64_t count_c) {
  reserve('r', count_r);
  reserve('s', count_s);
  reserve('i', count_i);
  reserve('c', count_c);
}

void alloc_memory_nodes(int32_t stage) {
  const int64_t e[10] = {0, g(1), g(2), g(3), g(4), g(5), g(6), g(7), g(8), g(9)};
  const int64_t T = e[1] + e[3] + e[5], H = e[2] + e[4] + e[6], P = e[7] + e[8] + e[9];
  const int64_t N = g(11), F = g(16), D = g(22), E = g(170), Nmax = g(147), Emax = g(149);
  if (stage == 1) {
    reserve('r', 3 * N);
    reserve('i', 3 * N + 2 * Nmax + 8 * T + 16 * H + 12 * P + 8 * D + 5 * Emax + 1);
  } else if (stage == 2) {
    reserve('r', 38 * N + std::max(F, 6 * N));
    reserve('s', N + F);
    reserve('i', std::max({3 * F, 6 * N, 3 * E}) + 3 + 55 * N + F + 2 * E + 11);
  }
}

void alloc_memory_elements(int32_t stage) {
  const int64_t e[10] = {0, g(1), g(2), g(3), g(4), g(5), g(6), g(7), g(8), g(9)};
  const int64_t D = g(22), V = g(249);
  if (stage == 1) {
    const int64_t r = (V + 100) * e[1] + (8 * V + 670) * e[2] + (4 * V + 364) * e[3] +
                      (27 * V + 2209) * e[4] + (10 * V + 786) * e[5] + (64 * V + 5206) * e[6] +
                      (6 * V + 495) * e[7] + (9 * V + 802) * e[8] + (28 * V + 2455) * e[9] + 2 * D;
    const int64_t s = 12 * e[1] + 76 * e[2] + 36 * e[3] + 220 * e[4] + 94 * e[5] + 516 * e[6] +
                      52 * e[7] + 77 * e[8] + 228 * e[9];
    const int64_t i = 23 * e[1] + 38 * e[2] + 39 * e[3] + 57 * e[4] + 39 * e[5] + 94 * e[6] +
                      31 * e[7] + 43 * e[8] + 65 * e[9] + 11 * D +
                      10 * *std::max_element(e + 1, e + 10);
    alloc_memory_global(r, s, i, 0);
  } else if (stage == 2) {
    const int64_t T = e[1] + e[3] + e[5], H = e[2] + e[4] + e[6], P = e[7] + e[8] + e[9];
    const int64_t B = 4 * T + 6 * H + 5 * P + D;
    const int64_t G = 6 * T + 12 * H + 9 * P + 4 * D;
    int64_t Hs = 0;
    for (int w = 3; w <= 11; ++w) Hs += long_global(w);
    alloc_memory_global(times_1_2(Hs + 4 * G + 10 * B), times_1_2(6 * B), times_1_2(40 * B + 18 * G + 3), 0);
  }
}

void alloc_memory_node_split(int32_t stage, int32_t a32, int32_t b32) {
  const int64_t a = a32, b = b32, N = g(11), E = g(170), F = g(16), Ed = g(17), S = g(215);
  switch (stage) {
  case 1:
    reserve('r', 5 * a + 15 * S);
    reserve('i', 11 * S + 12 * N + 13 * a + 1);
    break;
  case 2:
    reserve('r', 2 * N);
    reserve('s', 10 * E);
    reserve('i', 3 * N + 12 * a + F + 2 * E);
    break;
  case 3:
    reserve('r', 15 * a);
    reserve('i', 11 * a + 12 * b);
    break;
  case 4: reserve('i', a + Ed + 1); break;
  default: break;
  }
}

void alloc_memory_constraint_factors(int32_t a32, int32_t b32) {
  const int64_t a = a32, b = b32;
  reserve('r', a + 3 * b);
  reserve('i', a + b + 2 * g(11) + 40000);
}

void alloc_memory_contact(int32_t stage, int32_t a32, int32_t b32) {
  const int64_t a = a32, b = b32, N = g(11), Pa = g(14), F = g(16), Cf = g(517), G33 = g(33);
  const int64_t g21 = g(21), g516 = g(516), g524 = g(524), g1075 = g(1075);
  switch (stage) {
  case 1:
    reserve('r', 100 * a + 96 * F);
    reserve('s', 3 * N * (std::max(g516, g21) + 2) + Pa + 6 * F);
    // The part-by-part contact tables come with contacts (a the contact
    // count): a model of many parts without them reserves none of it (1e5
    // parts asked 40 GB here and stopped).
    reserve('i', (a > 0 ? Pa * Pa : 0) + N);
    break;
  case 2:
    reserve('s', 5 * F + 2 * b + 40 * Cf + N * (g516 + 15));
    reserve('i', a + F + 18 * Cf + 1 + (G33 == 0 ? 40 * Cf : 0));
    break;
  case 3:
    reserve('r', 10 * a);
    reserve('s', 12 * a + Cf);
    reserve('i', 5 * a + N + Cf + g524 * g1075 + (G33 == 1 ? 28 * g1075 : g524 * g1075));
    break;
  default: break;
  }
}

void alloc_memory_particles(int32_t a1_, int32_t a2_, int32_t a3_, int32_t a4_) {
  const int64_t a1 = a1_, a2 = a2_, a3 = a3_, a4 = a4_;
  const int64_t Q = g(151), N = g(11), F = g(16), g145 = g(145), g163 = g(163);
  int64_t s = 104 * Q + 6 * N + a2 + 46 * a3 + 6 * F + 4 * a4 + 1;
  int64_t i = 44 * Q + 49 * a2 + F * g145 + a1 + 1;
  if (g(32) != 0) {
    s += 100 * g145;
    i += 100 * g145;
  } else {
    i += 3 * Q * g163;
    if ((g(1077) == 0 && g(767) == 0) || (g(1077) == 1 && a4 > 0)) s += 6 * Q * g163;
  }
  if (g(1084) > 0) {
    s += 19 * a3;
    i += 2 * a3;
  }
  reserve('s', s);
  reserve('i', i);
}

void db_remove_keyword_data() {
  static constexpr int32_t keywords[] = {1,  2,  3,  4,  5,  6,   7,   21,  26,  30, 34,
                                         36, 40, 50, 60, 71, 101, 103, 150, 998, 999};
  // All rooms released at once: each heap moves once instead of once per keyword.
  std::vector<db_expansion> releases;
  for (int32_t k : keywords) {
    releases.push_back({"ip_ikey", k, ipi_names(ip_ikey.at(k)) - ipi_names(ip_ikey.at(k) + 1), 'i'});
    releases.push_back({"ip_rkey", k, ipr_names(ip_rkey.at(k)) - ipr_names(ip_rkey.at(k) + 1), 'r'});
    releases.push_back({"ip_ckey", k, ipc_names(ip_ckey.at(k)) - ipc_names(ip_ckey.at(k) + 1), 'c'});
  }
  db_expand_batch(releases);
  for (int32_t k : keywords) {
    ip_pointer_count(k) = 0;
    db_pointer(2, ip_ikey.at(k), 2) = ipi_names(ip_ikey.at(k)) - 1;
    db_pointer(2, ip_rkey.at(k), 3) = ipr_names(ip_rkey.at(k)) - 1;
    db_pointer(2, ip_ckey.at(k), 5) = ipc_names(ip_ckey.at(k)) - 1;
  }
}

namespace {
char g_activity[151] = "the start-up";
}  // namespace

void set_memory_activity(std::string_view what) {
  const size_t n = std::min(what.size(), sizeof g_activity - 1);
  std::memcpy(g_activity, what.data(), n);
  g_activity[n] = '\0';
}

const char* memory_activity() { return g_activity; }

bool address_space_limited() {
  for (const int kind : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit r {};
    if (getrlimit(kind, &r) == 0 && r.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

uint64_t memory_limit_bytes() { return std::min(resident_limit_bytes(), address_space_limit_bytes()); }

uint64_t address_space_limit_bytes() {
  struct rlimit r {};
  return getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? static_cast<uint64_t>(r.rlim_cur) : UINT64_MAX;
}

uint64_t data_limit_bytes() {
  struct rlimit r {};
  return getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? static_cast<uint64_t>(r.rlim_cur) : UINT64_MAX;
}

uint64_t resident_limit_bytes() {
  uint64_t limit = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) limit = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  for (const int kind : {RLIMIT_DATA}) {
    struct rlimit r {};
    if (getrlimit(kind, &r) == 0 && r.rlim_cur != RLIM_INFINITY) limit = std::min<uint64_t>(limit, r.rlim_cur);
  }
  // The control group's limit ("max" when there is none).
  for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream in(path);
    unsigned long long v = 0;
    if (in >> v && v > 0) limit = std::min<uint64_t>(limit, v);
  }
  return limit;
}

uint64_t available_memory_bytes() {
  // What the system can give without taking memory from other processes
  // (free memory and the caches it may drop); a model beyond it would be
  // stopped by the system's out-of-memory killer part-way through its
  // set-up, with no message.
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return std::min<uint64_t>(resident_limit_bytes(), static_cast<uint64_t>(kib) * 1024);
  }
  return resident_limit_bytes();
}

std::string memory_text(double bytes) {
  char text[32];
  if (bytes >= 1e9) std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  else std::snprintf(text, sizeof text, "%.0f MB", std::max(bytes / 1e6, 1.0));
  return text;
}

namespace {

// The estimate's coefficients, in one table so that they are fitted again in
// one place when the store's arrays or the frames change. They were fitted
// to peak resident sizes (the set-up's store, the deck's records and the
// first result frame, whose image the writer keeps within a bound) of runs
// of one step with a frame at the start and the end. To fit them again:
// run `benchmarks/deck_run.py --only-setup --large` (blocks of 1e4, 1e5 and
// 1e6 hexahedra, plates of 2.5e5 and 1e6 shells) on both paths; a family's
// bytes are the largest model's peak less its nodes' share (at the per-node
// figure below, which the families' figures take apart) and the fixed
// share, per element; the device's are the GPU path's peak less the CPU
// path's, less the devices' node and fixed shares; then add the spare.
// (The linear hexahedra's figure is the larger of the 1e5 and 1e6 blocks'
// fits, so that the estimate stays at or above each of their peaks. The
// shells' figures are set so that plates of 4e4, 2.5e5 and 1e6
// quadrilaterals are estimated between 1.0 and 1.1 times their peaks on
// both paths: a small plate's peak holds more than its share of fixed
// bytes (the frame's bounded image), a large one's less, so one figure
// can lie only between their fits, not a spare above the largest.)
// The other families' figures were fitted alike to blocks of about 1e5
// elements cut from a block of hexahedra (six tetrahedra or two prisms a
// hexahedron; the quadratic ones by an order change) and slabs one or two
// elements thick, and to plates of 1e5 and 3.2e5 triangles, each alone and
// in contact with itself, on both paths, with a twenty-fifth to spare
// (blocks of 4e5 linear tetrahedra and prisms bear them out); the
// triangles' and the quadrilaterals' contact figures lie between their
// plates' fits as their own figures do. The cubic families' figures come
// from blocks and slabs of 6.4e3 hexahedra and 2.5e4 tetrahedra and prisms
// (the devices' share with contact of the cubic hexahedra and prisms from
// their blocks alone).
struct EstimateFit {
  // Bytes per element of each solid family (1 to 9), per quadrilateral
  // shell (index 0) and per triangular shell (index 10): blocks of each
  // family written out as cards whose material keeps ten state variables a
  // point, the corner nodes' share taken apart (the higher orders' own
  // nodes, which an order change makes after the check, are in their
  // elements' figures), with a spare as said above.
  double host_per_element[11];
  // Bytes the GPU engine places on its devices per element, alike; for a
  // shell less than its nodes' share (a shell model's node keeps less on
  // the devices than a solid's), so the shells' figures may be below 0. (The
  // devices keep an initial deformation gradient only for a model that gives
  // one, and the linear hexahedra and prisms, whose strains go in one launch,
  // no lagging inverse stretch.)
  double device_per_element[11];
  // With contact definitions, bytes more per element: the faces' value
  // table (which only the features that write it hold), the faces' contact
  // temperatures and heat and the edges' sharpness, the
  // faces' contact marks and exterior neighbours, the faces around each
  // edge and the edges' owners kept for the run; a shell is a contact face
  // itself, so its figure holds its triangles, their points and the edges'
  // cylinders too. The linear hexahedra's figure was fitted to blocks of 1e5
  // and 2e5 hexahedra in contact with themselves, with a fiftieth to spare.
  double contact_per_element[11];
  // With contact definitions, bytes more per exterior face of the linear
  // solids: its contact triangles and their points (each point's search
  // slots, coordinates and state) and its contact face coordinates (two
  // buffers of its nodes), on the CPU path; the GPU path's more on
  // the host (the points' ranked slots) and on the devices. Fitted alike to
  // a block of 50 x 50 x 40 and a slab of 200 x 250 x 2 hexahedra (1.3e4
  // and 1.0e5 exterior faces for 1e5 elements), each in contact with
  // itself, and for the triangles of tetrahedra and prisms to blocks and
  // slabs of them. Faces are made after the check, so a model's exterior
  // faces are counted from the nodes its elements leave over: a block of
  // a x b x c hexahedra has ab + bc + ca + a + b + c + 1 nodes more than
  // elements and 2(ab + bc + ca) exterior faces, one of tetrahedra (six a
  // hexahedron) as many nodes more than a sixth of its elements and
  // 4(ab + bc + ca) exterior triangles, one of prisms (two a hexahedron)
  // as many more than half its elements and 4ab triangles and 2(bc + ca)
  // quadrilaterals, counted here as triangles too (the safe side, as a bar
  // one element across).
  double contact_per_exterior_face, contact_gpu_host_per_exterior_face, contact_device_per_exterior_face;
  double contact_per_exterior_triangle, contact_gpu_host_per_exterior_triangle, contact_device_per_exterior_triangle;
  // With contact definitions on the GPU path, bytes more on the devices per
  // element.
  double contact_device_per_element[11];
  // Of the address space under an address-space limit (and of what a data
  // limit counts), bytes per element:
  // the figures the run's resident bytes were fitted to when frames were
  // held whole, which blocks of 3e5 to 4e6 hexahedra under a 6 GiB limit
  // bear out. Under such a limit the store's heaps take windows as large as
  // their capacities (a tenth above what they hold, a fifth for the
  // character heap), and the capacities, not the bytes held, set what the
  // run spans: its resident figures above are too small for it.
  double address_per_element[11];
  // Per (corner) node: its store rows, its records and its values in the
  // frame, and the faces and edges that come with it (a bar of hexahedra
  // one element across has four nodes, five faces and eight edges an
  // element, a block one, three and three); on the devices its state.
  double host_per_node, device_per_node;
  // The program itself; and, under an address-space limit, the address
  // space the run takes beyond what it holds (thread stacks and heaps of the
  // allocator, the growth room of the store's heaps).
  double host_fixed, device_fixed, address_space_fixed, address_space_share;
};
constexpr EstimateFit kFit = {
    {6150, 1550, 5122, 4480, 23530, 11650, 70730, 4710, 9980, 32780, 5540},
    {-100, 1080, 6330, 4670, 26720, 12300, 85200, 4700, 10900, 38750, -120},
    {9580, 470, 870, 630, 1420, 820, 3220, 220, 470, 1200, 9150},
    7060.0, 800.0, 4550.0,
    7620.0, 800.0, 5000.0,
    {5150, 200, 300, 230, 500, 350, 860, 0, 100, 400, 6000},
    {8650, 2200, 7392, 5700, 26700, 12900, 74100, 7600, 16100, 46900, 8650},
    1750.0, 250.0,
    40e6, 12e6, 350e6, 1.1,
};
constexpr int32_t kPoints[11] = {20, 1, 8, 4, 27, 10, 64, 6, 9, 28, 20};
// Corner nodes an element of each solid family brings to a large block of
// them (hexahedra one, prisms a half, tetrahedra a sixth), and the exterior
// faces each node left over brings, as quadrilaterals of linear hexahedra
// and as triangles of linear tetrahedra, in their contact's bytes (the
// higher orders' faces hold more: fitted to their slabs as said above).
constexpr double kCornersPerElement[10] = {0, 1.0 / 6, 1, 1.0 / 6, 1, 1.0 / 6, 1, 0.5, 0.5, 0.5};
constexpr double kExteriorQuadrilaterals[10] = {0, 0, 2, 0, 2.72, 0, 4.87, 0, 0, 0};
constexpr double kExteriorTriangles[10] = {0, 4, 0, 4.66, 0, 5.66, 0, 4, 4.83, 5.96};
// Of a linear hexahedron, its points' derivatives (eight points of nine
// values), with the twentieth to spare: not held on the host where the
// force pass forms them again or the GPU engine keeps its own.
constexpr double kHexlDerivatives = 1.05 * 8 * 9 * 8;
// Of a linear hexahedron, its points' deformation gradients (eight points of
// nine values): not held where the run steps them batch by batch.
constexpr double kHexlGradients = 8 * 9 * 8;
constexpr int32_t kMeasuredStateVariables = 10;
// Of a solid point, its stretches and inverse stretches (twelve values) less
// a tenth: the host holds them no more once the GPU engine keeps them.
constexpr double kPointStretches = 0.9 * 12 * 8;
// Of a solid point, its strain increments and deformation gradient (fifteen
// values) less a tenth, where the GPU engine keeps them alone.
constexpr double kPointFormedArrays = 0.9 * 15 * 8;
// Of a solid point, its stress and strain (twelve values) less a tenth.
constexpr double kPointState = 0.9 * 12 * 8;

}  // namespace

ModelMemory model_memory(const ModelSize& size) {
  ModelMemory m;
  m.host = kFit.host_fixed + kFit.host_per_node * size.nodes;
  // What the address space must hold beyond its fixed share and the heaps'
  // room (address_space_share).
  double spanned = m.host;
  const double extra_state = 8.0 * (std::max(size.state_variables, 0) - kMeasuredStateVariables);
  const double triangles = std::min(std::max(size.triangles, 0.0), size.shells);
  for (int f = 0; f <= 10; ++f) {
    const double n = f == 0 ? size.shells - triangles : f == 10 ? triangles : size.solids[static_cast<size_t>(f)];
    if (!(n > 0.0)) continue;
    const bool shell = f == 0 || f == 10;
    m.host += n * std::max(0.0, kFit.host_per_element[f] + extra_state * kPoints[f]);
    spanned += n * std::max(0.0, kFit.address_per_element[f] + extra_state * kPoints[f]);
    if (size.contact) {
      m.host += n * kFit.contact_per_element[f];
      spanned += n * kFit.contact_per_element[f];
    }
    if (size.gpu_elements) {
      m.device += n * (shell ? kFit.device_per_element[f]
                             : std::max(0.0, kFit.device_per_element[f] + extra_state * kPoints[f]));
      if (size.contact) m.device += n * kFit.contact_device_per_element[f];
    }
  }
  if (size.contact) {
    // The nodes the solids leave over, and the exterior faces they make.
    double left = size.nodes - size.shells, solids = 0.0, quads = 0.0, tris = 0.0;
    for (int f = 1; f <= 9; ++f) {
      const double n = size.solids[static_cast<size_t>(f)];
      left -= kCornersPerElement[f] * n;
      solids += n;
      quads += kExteriorQuadrilaterals[f] * n;
      tris += kExteriorTriangles[f] * n;
    }
    if (left > 0.0 && solids > 0.0) {
      // Each family's share of the nodes left over, by its elements.
      quads *= left / solids;
      tris *= left / solids;
      const bool gpu = size.gpu_elements;
      const double more =
          quads * (kFit.contact_per_exterior_face + (gpu ? kFit.contact_gpu_host_per_exterior_face : 0.0)) +
          tris * (kFit.contact_per_exterior_triangle + (gpu ? kFit.contact_gpu_host_per_exterior_triangle : 0.0));
      m.host += more;
      spanned += more;
      if (size.gpu_elements)
        m.device += quads * kFit.contact_device_per_exterior_face + tris * kFit.contact_device_per_exterior_triangle;
    }
  }
  if (size.hexl_derivatives_formed) {
    m.host -= kHexlDerivatives * size.solids[2];
    spanned -= kHexlDerivatives * size.solids[2];
  }
  if (size.hexl_gradients_formed) {
    m.host -= kHexlGradients * size.solids[2];
    spanned -= kHexlGradients * size.solids[2];
  }
  // The address space still spans the stretches' room.
  if (size.stretches_on_the_engine)
    for (int f = 1; f <= 9; ++f) m.host -= kPointStretches * kPoints[f] * size.solids[static_cast<size_t>(f)];
  if (size.formed_arrays_on_the_engine)
    for (int f = 1; f <= 9; ++f) m.host -= kPointFormedArrays * kPoints[f] * size.solids[static_cast<size_t>(f)];
  if (size.point_state_on_the_engine)
    for (int f = 1; f <= 9; ++f) m.host -= kPointState * kPoints[f] * size.solids[static_cast<size_t>(f)];
  // The contact's pair table: a contact id and a stiffness for every
  // ordered pair of parts.
  if (size.contact) m.part_pairs = 8.0 * size.parts * size.parts;
  m.host += m.part_pairs;
  spanned += m.part_pairs;
  if (size.gpu_elements) m.device += kFit.device_fixed + kFit.device_per_node * size.nodes;
  m.data = std::max(spanned, m.host);
  m.address_space = kFit.address_space_share * m.data + kFit.address_space_fixed;
  return m;
}

