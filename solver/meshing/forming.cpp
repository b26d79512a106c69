// *FORMING (*OUTPUT_FORMING) and *INITIAL_THICKNESS: the forming direction of
// every hexahedron and prism of a sheet meshed with solids (the pair of
// opposite faces on its two surfaces) and the sheet thickness at the nodes,
// measured along the element's through-thickness lines, with its initial
// value and the thinning in per cent.
#include "solver/meshing/forming.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"

namespace {

// Keyword numbers under which preprocess keeps the records of the two commands; the error calls
// take the same numbers to place a message.
constexpr int32_t kForming = 45, kInitialThickness = 104;

// Families with forming directions, in visiting order, and their segments.
constexpr int32_t kFamilies[6] = {2, 4, 6, 7, 8, 9};
// Entry k here, in kDirectionName and in kFamilies belongs to one family, and the loops below walk
// the tables with one index. A family added to one table has to go into all three at the same
// position.
constexpr db_slot<'i'> kDirection[6] = {ip_hexl_forming_dir, ip_hexq_forming_dir, ip_hexc_forming_dir,
                                        ip_pril_forming_dir, ip_priq_forming_dir, ip_pric_forming_dir};
constexpr const char* kDirectionName[6] = {"ip_hexl_forming_dir", "ip_hexq_forming_dir", "ip_hexc_forming_dir",
                                           "ip_pril_forming_dir", "ip_priq_forming_dir", "ip_pric_forming_dir"};

bool prism(int32_t family) { return family >= 7 && family <= 9; }

// Through-thickness lines (bottom, inner, inner, top) in local node numbers.
constexpr int8_t kHexl[3][4][4] = {{{1, 0, 0, 2}, {5, 0, 0, 6}, {8, 0, 0, 7}, {4, 0, 0, 3}},
                                   {{1, 0, 0, 4}, {2, 0, 0, 3}, {6, 0, 0, 7}, {5, 0, 0, 8}},
                                   {{1, 0, 0, 5}, {4, 0, 0, 8}, {3, 0, 0, 7}, {2, 0, 0, 6}}};
// These lines have a single inner node. element_thickness_node moves the third column to slot 3
// and leaves slot 2 at 0, so the top node is in slot 3 for every family.
constexpr int8_t kHexq[3][9][3] = {
    {{1, 9, 2}, {12, 25, 10}, {4, 11, 3}, {17, 23, 18}, {21, 27, 22}, {20, 24, 19}, {5, 13, 6}, {16, 26, 14}, {8, 15, 7}},
    {{1, 12, 4}, {9, 25, 11}, {2, 10, 3}, {17, 21, 20}, {23, 27, 24}, {18, 22, 19}, {5, 16, 8}, {13, 26, 15}, {6, 14, 7}},
    {{1, 17, 5}, {9, 23, 13}, {2, 18, 6}, {12, 21, 16}, {25, 27, 26}, {10, 22, 14}, {4, 20, 8}, {11, 24, 15}, {3, 19, 7}}};
constexpr int8_t kHexc[3][16][4] = {
    {{1, 9, 10, 2}, {25, 41, 42, 27}, {26, 44, 43, 28}, {5, 17, 18, 6}, {16, 49, 52, 11}, {33, 57, 58, 37},
     {34, 61, 62, 40}, {24, 53, 54, 19}, {15, 50, 51, 12}, {36, 60, 59, 38}, {35, 64, 63, 39}, {23, 56, 55, 20},
     {4, 14, 13, 3}, {31, 45, 48, 29}, {32, 46, 47, 30}, {8, 22, 21, 7}},
    {{1, 16, 15, 4}, {25, 33, 36, 31}, {26, 34, 35, 32}, {5, 24, 23, 8}, {9, 49, 50, 14}, {41, 57, 60, 45},
     {44, 61, 64, 46}, {17, 53, 56, 22}, {10, 52, 51, 13}, {42, 58, 59, 48}, {43, 62, 63, 47}, {18, 54, 55, 21},
     {2, 11, 12, 3}, {27, 37, 38, 29}, {28, 40, 39, 30}, {6, 19, 20, 7}},
    {{1, 25, 26, 5}, {9, 41, 44, 17}, {10, 42, 43, 18}, {2, 27, 28, 6}, {16, 33, 34, 24}, {49, 57, 61, 53},
     {52, 58, 62, 54}, {11, 37, 40, 19}, {15, 36, 35, 23}, {50, 60, 64, 56}, {51, 59, 63, 55}, {12, 38, 39, 20},
     {4, 31, 32, 8}, {14, 45, 46, 22}, {13, 48, 47, 21}, {3, 29, 30, 7}}};
// The prism tables have no direction index, because their lines run only between the two
// triangular faces.
constexpr int8_t kPril[3][4] = {{1, 0, 0, 4}, {2, 0, 0, 3}, {5, 0, 0, 6}};
constexpr int8_t kPriq[6][4] = {{1, 10, 0, 4}, {12, 18, 0, 15}, {5, 11, 0, 6},
                                {7, 16, 0, 9}, {13, 17, 0, 14}, {2, 8, 0, 3}};
constexpr int8_t kPric[10][4] = {{1, 14, 13, 4},   {7, 25, 26, 12},  {8, 28, 27, 11},  {2, 9, 10, 3},
                                 {17, 36, 35, 23}, {37, 39, 40, 38}, {19, 29, 30, 21}, {18, 33, 34, 24},
                                 {20, 32, 31, 22}, {5, 15, 16, 6}};

// Grows the segment by the shortfall alone, so one that is already long enough stays as it is.
void room(const char* name, db_slot<'i'> slot, int64_t want) {
  const int64_t have = db_segment(slot).count;
  if (have < want) db_expand_long(name, 0, want - have, "i");
}

// Mean of a face's corners in the current coordinates.
void face_centre(const int32_t* corners, const double* x, double* c) {
  // A triangle is stored with a fourth corner of 0 or a repeat of the third. Counting the repeat
  // would pull the mean towards that corner, and a 0 would index in front of the coordinates.
  const bool tri = corners[3] == 0 || corners[3] == corners[2];
  const int n = tri ? 3 : 4;
  c[0] = c[1] = c[2] = 0.0;
  for (int k = 0; k < n; ++k)
    for (int d = 0; d < 3; ++d) c[d] += x[3 * (corners[k] - 1) + d] / n;
}

}  // namespace

int32_t element_thickness_node(int32_t family, int32_t direction, const int32_t* nodes, int32_t* lines) {
  std::fill(lines, lines + 64, 0);
  auto put = [&](int line, int slot, int local) {
    if (local > 0) lines[4 * line + slot] = nodes[local - 1];
  };
  int count = 0;
  const bool hex = family == 2 || family == 4 || family == 6;
  // The direction indexes the hexahedron tables as direction - 1, so 0 (none) has to leave here
  // with no lines. Prisms ignore the direction.
  if (hex && (direction < 1 || direction > 3)) return 0;
  switch (family) {
  case 2:
    count = 4;
    for (int l = 0; l < 4; ++l)
      for (int s = 0; s < 4; ++s) put(l, s, kHexl[direction - 1][l][s]);
    break;
  case 4:
    count = 9;
    for (int l = 0; l < 9; ++l) {
      put(l, 0, kHexq[direction - 1][l][0]);
      put(l, 1, kHexq[direction - 1][l][1]);
      put(l, 3, kHexq[direction - 1][l][2]);
    }
    break;
  case 6:
    count = 16;
    for (int l = 0; l < 16; ++l)
      for (int s = 0; s < 4; ++s) put(l, s, kHexc[direction - 1][l][s]);
    break;
  case 7:
    count = 3;
    for (int l = 0; l < 3; ++l)
      for (int s = 0; s < 4; ++s) put(l, s, kPril[l][s]);
    break;
  case 8:
    count = 6;
    for (int l = 0; l < 6; ++l)
      for (int s = 0; s < 4; ++s) put(l, s, kPriq[l][s]);
    break;
  case 9:
    count = 10;
    for (int l = 0; l < 10; ++l)
      for (int s = 0; s < 4; ++s) put(l, s, kPric[l][s]);
    break;
  default:
    return 0;
  }
  return count;
}

void init_forming() {
  using preprocess::records;
  iglobal(w::thickness_output) = 0;
  iglobal(204) = 0;
  const int32_t commands = records(kForming);
  if (commands > 1) korvane::error0(kForming, 2, 1, 1, 20, 1);
  if (commands == 1) {
    const int32_t value = preprocess::record_int(kForming, 1);
    if (value != 0 && value != 1) korvane::error0(kForming, 1, 1, 1, 171, 1);
    iglobal(w::thickness_output) = value;
  }
  // An initial thickness is the reference of the thinning: without sheet
  // forming support nothing would read it.
  if (iglobal(w::thickness_output) == 0 && records(kInitialThickness) > 0)
    korvane::error0(kInitialThickness, 1, 1, 1, 1092, 1);
  if (iglobal(w::thickness_output) == 0) return;
  const int64_t n = iglobal(w::node_count);
  // Three columns of n values: current thickness, initial thickness and thinning in per cent.
  if (const int64_t have = db_segment(ip_forming_thick).count; have < 3 * n)
    db_expand_long("ip_forming_thick", 0, 3 * n - have, "s");
  for (int k = 0; k < 6; ++k) room(kDirectionName[k], kDirection[k], iglobal(kFamilies[k]));
  // The order of the three calls matters: the thickness needs the directions, and
  // initial_sheet_thickness clears column 2 before it reads the records, so it has to run before
  // compute_sheet_thickness(1) fills the gaps there.
  init_forming_2();
  initial_sheet_thickness();
  compute_sheet_thickness(1);
}

// Flags each face of an element as exterior (1), on the boundary between two parts (-1) or inside
// the part (0), then takes the closest pair of opposite faces that can be the two surfaces of a
// sheet.
void init_forming_2() {
  const int64_t n = iglobal(w::node_count), faces = iglobal(w::face_count);
  const double* x = seg::optional(ip_node_coord, 3 * n);
  const int32_t* f1 = seg::optional(ip_face_1, 6 * faces);
  const int32_t* f2 = seg::optional(ip_face_2, faces + 1);
  if (x == nullptr || f1 == nullptr || f2 == nullptr) return;
  const int32_t* f3 = seg::optional(ip_face_3, 2 * (int64_t{f2[faces]} - 1));
  if (f3 == nullptr) return;
  for (int k = 0; k < 6; ++k) {
    const int32_t family = kFamilies[k];
    int32_t* dir = seg::optional(kDirection[k], iglobal(family));
    for (int32_t e = 1; dir != nullptr && e <= iglobal(family); ++e) {
      int32_t ids[6] = {}, count = 0;
      element_face_list(e, family, ids, count);
      int32_t flag[6] = {};
      double centre[6][3] = {};
      // Only faces 4 and 5 of a prism, its triangles, can be sheet surfaces; the other entries
      // keep flag 0.
      const int first = prism(family) ? 3 : 0, last = prism(family) ? 5 : 6;
      for (int j = first; j < last; ++j) {
        const int32_t f = ids[j];
        if (f < 1 || f > faces) continue;
        // ip_face_2 holds 1-based starts into the owner list of ip_face_3, which has two words per
        // owner, element and family. With starts 5 and 7 a face has two owners, at words 8 and 10
        // of f3.
        const int32_t owners = f2[f] - f2[f - 1];
        if (owners == 1) {
          flag[j] = 1;
        } else if (owners >= 2) {
          const int32_t* a = f3 + 2 * (int64_t{f2[f - 1]} - 1);
          const int32_t* b = f3 + 2 * (int64_t{f2[f]} - 2);
          if (element_pid(a[0], a[1]) != element_pid(b[0], b[1])) flag[j] = -1;
        }
        face_centre(f1 + 6 * (int64_t{f} - 1), x, centre[j]);
      }
      // A pair counts when both faces are flagged and at least one is exterior, so a sheet lying
      // on another part still qualifies, while a layer enclosed between other parts on both sides
      // does not. Rejected pairs get 1e20, which the 1e10 tests below sort out.
      auto distance = [&](int a, int b) {
        if (std::abs(flag[a]) != 1 || std::abs(flag[b]) != 1 || (flag[a] != 1 && flag[b] != 1)) return 1e20;
        const double d[3] = {centre[b][0] - centre[a][0], centre[b][1] - centre[a][1], centre[b][2] - centre[a][2]};
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      };
      if (prism(family)) {
        if (distance(3, 4) < 1e10) dir[e - 1] = 1;
        continue;
      }
      const double d1 = distance(0, 1), d2 = distance(2, 3), d3 = distance(4, 5);
      const double m = std::min({d1, d2, d3});
      // Without a valid pair the element's entry is not written.
      if (!(m < 1e10)) continue;
      // On equal distances the higher direction wins: a cube with all six faces exterior gets 3.
      // With distances 10, 10 and 2 the result is 3 as well, the thin way through.
      dir[e - 1] = d3 == m ? 3 : d2 == m ? 2 : 1;
    }
  }
}

void initial_sheet_thickness() {
  const int64_t n = iglobal(w::node_count);
  float* thick = seg::optional(ip_forming_thick, 3 * n);
  if (thick == nullptr) return;
  // Zero marks a node without a given thickness; compute_sheet_thickness(1) replaces it by the
  // measured one. A record with thickness 0 therefore acts like no record.
  std::fill(thick + n, thick + 2 * n, 0.0f);
  for (int32_t r = 1; r <= preprocess::records(kInitialThickness); ++r) {
    const double t = preprocess::record_real(kInitialThickness, 1, r);
    if (t < 0.0) korvane::error0(kInitialThickness, r, 1, 2, 1093, 1);
    // An undefined node stops at its field with the id.
    const int32_t id = preprocess::record_int(kInitialThickness, 1, r);
    const int32_t node = node_u2i(id, 0);
    if (node < 1) korvane::error1(kInitialThickness, r, 1, 1, 16, 1, id, 0, 0);
    // A later record for the same node overwrites the earlier one.
    thick[n + node - 1] = static_cast<float>(t);
  }
}

// Projects the vector between the end nodes of each line on a mean surface normal, so a line that
// leans does not read as a thicker sheet. The initial column is not cleared here, as it has to
// last from set-up through the later calls.
void compute_sheet_thickness(int32_t initialise) {
  const int64_t n = iglobal(w::node_count);
  float* thick = seg::optional(ip_forming_thick, 3 * n);
  const double* x = seg::optional(ip_node_coord, 3 * n);
  const double* normal = seg::optional(ip_node_norm, 3 * n);
  const int32_t* free_flag = seg::optional(ip_node_free, n);
  if (thick == nullptr || x == nullptr) return;
  float* current = thick;
  float* initial = thick + n;
  float* thinning = thick + 2 * n;
  std::fill(current, current + n, 0.0f);
  std::fill(thinning, thinning + n, 0.0f);
  int32_t nodes[64], lines[64];
  for (int k = 0; k < 6; ++k) {
    const int32_t family = kFamilies[k];
    const int32_t* dir = seg::optional(kDirection[k], iglobal(family));
    for (int32_t e = 1; dir != nullptr && e <= iglobal(family); ++e) {
      const int32_t d = dir[e - 1];
      if (d == 0 || element_fail(e, family) != 0) continue;
      element_nodes(e, family, nodes);
      const int32_t count = element_thickness_node(family, d, nodes, lines);
      // Direction d joins faces 2d - 1 and 2d, the same pairs that init_forming_2 compared: d = 2
      // gives faces 3 and 4.
      const int32_t face_a = element_face(prism(family) ? 4 : 2 * d - 1, e, family);
      const int32_t face_b = element_face(prism(family) ? 5 : 2 * d, e, family);
      if (face_a < 1 || face_b < 1) continue;
      for (int32_t l = 0; l < count; ++l) {
        const int32_t b = lines[4 * l], t = lines[4 * l + 3];
        if (b < 1 || t < 1) continue;
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = x[3 * (b - 1) + c] - x[3 * (t - 1) + c];
        double xa[3], xb[3], na[3], nb[3];
        face_parloc_at_face_node(face_a, b, xa);
        face_parloc_at_face_node(face_b, t, xb);
        for (int c = 0; c < 3; ++c) {
          // The face normal is taken at 0.7 of the way from the face centre to the node instead of
          // at the node itself.
          xa[c] *= 0.7;
          xb[c] *= 0.7;
        }
        face_normal_at_parametric_location(face_a, xa, na);
        face_normal_at_parametric_location(face_b, xb, nb);
        const double* Nb = normal != nullptr ? normal + 3 * (b - 1) : nullptr;
        const double* Nt = normal != nullptr ? normal + 3 * (t - 1) : nullptr;
        // Tells how well the node normal agrees with the face normal. Without node normals it is
        // 0, which selects the face normals below and keeps the null pointers from being read.
        const double pa = Nb ? Nb[0] * na[0] + Nb[1] * na[1] + Nb[2] * na[2] : 0.0;
        const double pb = Nt ? Nt[0] * nb[0] + Nt[1] * nb[1] + Nt[2] * nb[2] : 0.0;
        // The two normals have to oppose each other, or their difference below would cancel out.
        // The flip comes after pb, which needs nb as the face gave it.
        if (na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2] > 0.0)
          for (double& c : nb) c = -c;
        double m[3];
        // Node normals are used only if both agree with their faces (product at least 0.5, within
        // 60 degrees for unit vectors); at a sheet edge, for instance, a node normal can point
        // well away from the face.
        for (int c = 0; c < 3; ++c) m[c] = (pa < 0.5 || pb < 0.5) ? na[c] - nb[c] : Nb[c] - Nt[c];
        const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // For a flat sheet of thickness 2 with normals (0, 0, -1) and (0, 0, 1), m is (0, 0, -2)
        // and v is (0, 0, -2), so the value is 4 / 2 = 2. A zero m gives 0 instead of a division
        // by zero.
        const float value =
            len > 0.0 ? static_cast<float>(std::abs((v[0] * m[0] + v[1] * m[1] + v[2] * m[2]) / len)) : 0.0f;
        // Inner nodes get the value of their whole line. A node shared by several elements keeps
        // the value written last; nothing is averaged.
        for (int s = 0; s < 4; ++s)
          if (const int32_t node = lines[4 * l + s]; node >= 1) current[node - 1] = value;
      }
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    // Only gaps are filled, so values from *INITIAL_THICKNESS survive.
    if (initialise == 1 && initial[i] == 0.0f) initial[i] = current[i];
    if (initial[i] == 0.0f) continue;
    // Nodes with a non-zero ip_node_free entry report no thickness at all. Their initial value
    // goes too, so later calls skip them at the zero test above, which also guards the division
    // below.
    if (free_flag != nullptr && free_flag[i] != 0) {
      current[i] = initial[i] = thinning[i] = 0.0f;
      continue;
    }
    // Initial 2.0 and current 1.5 give 25 per cent; a sheet that has thickened gives a negative
    // value.
    thinning[i] = (1.0f - current[i] / initial[i]) * 100.0f;
  }
}
