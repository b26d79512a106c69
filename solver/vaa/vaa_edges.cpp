// Edge faces of the armour: the exterior faces of armour material on the
// rims of plates rather than on their front or back surfaces. A thickness
// and its direction are measured at every node from pairs of opposite faces
// of one part; a face whose normal runs along the thickness direction of its
// thinnest nodes is a plate surface, the others are edge faces. Each edge
// face enters every cell of the target cell grid within its edge radius.
#include "solver/vaa/vaa_run_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "solver/output/thickness.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"

namespace vaa {

namespace {

// Finds the faces on plate rims and files them by target grid cell. Faces is a view over the
// store's arrays, taken anew in each vaa_edge_faces call. mark_active_faces picks the candidates,
// compute_node_thickness measures through the plate from them, and vaa_edge_faces then drops the
// plate surfaces and spreads the rest over the cells; the flags in active carry the selection
// through these steps. A filled list takes mode 1 and then mode 2 with the same inputs and the
// same start vector, because mode 2 consumes the offsets that mode 1 leaves.
struct Faces {
  int32_t count = 0;
  const int32_t* ext = nullptr;
  const int32_t* rec = nullptr;  // six per face
  const int32_t* owner_at = nullptr;
  const int32_t* owners = nullptr;
  const double* normal = nullptr;
  const double* centre = nullptr;
  const double* size = nullptr;
  const int32_t* n2m = nullptr;
  int32_t nodes = 0;
  const double* x = nullptr;

  Faces() {
    count = iglobal(w::face_count);
    nodes = iglobal(w::node_count);
    ext = db_segment(ip_face_ext).data();
    rec = db_segment(ip_face_1).data();
    owner_at = db_segment(ip_face_2).data();
    owners = db_segment(ip_face_3).data();
    normal = db_segment(ip_face_norm).data();
    centre = db_segment(ip_face_center).data();
    size = db_segment(ip_face_size).data();
    x = db_segment(ip_node_coord).data();
    if (iglobal(w::split_group_count) > 0 && db_segment(ip_split_n2m).size() >= nodes)
      n2m = db_segment(ip_split_n2m).data();
  }
  // owner_at holds an entry number counted from 1 and owners has two values per entry, so entry 3
  // is read at indexes 4 and 5.
  void owner(int32_t f, int32_t& element, int32_t& family) const {
    const int64_t k = owner_at[f - 1];
    element = owners[2 * k - 2], family = owners[2 * k - 1];
  }
  bool triangle(int32_t f) const { return rec[6 * int64_t{f - 1} + 4] % 2 == 1; }
  int32_t corner(int32_t f, int c) const { return rec[6 * int64_t{f - 1} + c]; }
  // Nodes without a positive entry in the map stand for themselves. Thickness is stored and read
  // under the mapped number, so faces whose nodes map to the same number share one measurement.
  int32_t mapped(int32_t n) const { return n2m != nullptr && n >= 1 && n <= nodes && n2m[n - 1] > 0 ? n2m[n - 1] : n; }
  const double* n(int32_t f) const { return normal + 3 * int64_t{f - 1}; }
  const double* xn(int32_t node) const { return x + 3 * int64_t{node - 1}; }
};

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// vaa_mark_active_faces: exterior faces of armour material with an edge
// radius whose own radius does not take them out.
double mark_active_faces(const Faces& F, const std::vector<float>& materials, const float* eprop,
                         std::vector<int32_t>& part, std::vector<int32_t>& active) {
  // The largest size among the accepted faces becomes the bucket size of the thickness search; it
  // stays 0 when no face qualifies.
  double largest = 0;
  for (int32_t f = 1; f <= F.count; ++f) {
    // A negative own radius removes a face; zero leaves it in, and the material's radius then
    // applies.
    if (F.ext[f - 1] != 1 || eprop[2 * int64_t{f - 1}] < 0.0f) continue;
    int32_t e = 0, fam = 0;
    F.owner(f, e, fam);
    const int32_t m = element_mat_id(e, fam);
    const size_t row = 10 * static_cast<size_t>(m);
    if (m < 1 || row + 10 > materials.size() || materials[row] == 0.0f || materials[row + 1] == 0.0f) continue;
    active[static_cast<size_t>(f)] = 1;
    part[static_cast<size_t>(f)] = element_pid(e, fam);
    largest = std::max(largest, F.size[f - 1]);
  }
  return largest;
}

// vaa_compute_node_thickness: per node the thickness and its direction.
void compute_node_thickness(const Faces& F, const std::vector<int32_t>& part, const std::vector<int32_t>& active,
                            double cref, double h, const double* dmin, const double* dmax,
                            std::vector<double>& thick) {
  if (!(h > 0.0)) return;
  int32_t m[3];
  double edge[3];
  for (int d = 0; d < 3; ++d) {
    const double extent = dmax[d] - dmin[d];
    // One bucket more than fits keeps the edge within h: an extent of 10 with h = 3 gives 4
    // buckets of 2.5.
    m[d] = static_cast<int32_t>(std::floor(extent / h)) + 1;
    edge[d] = extent / static_cast<float>(m[d]);
  }
  auto index = [&](const double* p, int d) {
    return edge[d] > 0.0 ? static_cast<int32_t>(std::floor((p[d] - dmin[d]) / edge[d])) + 1 : 1;
  };
  const int64_t cells = int64_t{m[0]} * m[1] * m[2];
  auto cell_of = [&](int32_t i, int32_t j, int32_t k) { return i + int64_t{m[0]} * (j - 1) + int64_t{m[0]} * m[1] * (k - 1); };
  // start and list form a counting sort. Counts go in at cell + 1, so after the running sum the
  // faces of cell c lie from start[c] up to, but not including, start[c + 1]. Counts of 2, 0 and 3
  // give offsets 0, 2, 2 and 5.
  std::vector<int32_t> start(static_cast<size_t>(cells) + 2, 0), list;
  std::vector<int64_t> face_cell(static_cast<size_t>(F.count) + 1, 0);
  for (int32_t f = 1; f <= F.count; ++f) {
    if (!active[static_cast<size_t>(f)]) continue;
    const double* c = F.centre + 3 * int64_t{f - 1};
    const int32_t i = index(c, 0), j = index(c, 1), k = index(c, 2);
    if (i < 1 || i > m[0] || j < 1 || j > m[1] || k < 1 || k > m[2]) continue;
    face_cell[static_cast<size_t>(f)] = cell_of(i, j, k);
    ++start[static_cast<size_t>(face_cell[static_cast<size_t>(f)]) + 1];
  }
  for (int64_t c = 1; c <= cells + 1; ++c) start[static_cast<size_t>(c)] += start[static_cast<size_t>(c - 1)];
  list.assign(static_cast<size_t>(start[static_cast<size_t>(cells) + 1]), 0);
  {
    std::vector<int32_t> fill(start.begin(), start.end());
    for (int32_t f = 1; f <= F.count; ++f)
      if (face_cell[static_cast<size_t>(f)] > 0) list[static_cast<size_t>(fill[static_cast<size_t>(face_cell[static_cast<size_t>(f)])]++)] = f;
  }
  // Limit of the widening search, in buckets: cref = 10 with h = 4 rounds 2.5 up to 3 and gives 5.
  const int32_t L = static_cast<int32_t>(std::lround(cref / h)) + 2;
  // Holds the last face that tested each entry. Face numbers start at 1, so the vector needs no
  // clearing between faces.
  std::vector<int32_t> seen(static_cast<size_t>(F.count) + 1, 0);
  int32_t nodes[16];
  for (int32_t fi = 1; fi <= F.count; ++fi) {
    if (!active[static_cast<size_t>(fi)]) continue;
    get_face_nodes(fi, nodes);
    const double* ni = F.n(fi);
    int32_t e = 0, fam = 0;
    F.owner(fi, e, fam);
    const double si = element_size(e, fam);
    double xi[3] = {0, 0, 0};
    if (F.triangle(fi)) xi[0] = xi[1] = xi[2] = 1.0 / 3.0;
    double p[3];
    face_coord_at_parametric_location(fi, xi, p);
    const int32_t ci = index(p, 0), cj = index(p, 1), ck = index(p, 2);
    double K = 1e20;
    if (ci >= 1 && ci <= m[0] && cj >= 1 && cj <= m[1] && ck >= 1 && ck <= m[2]) {
      // Each pass scans the whole cube of half-width H again; the stamps in seen stop a face from
      // being measured twice. The first pass that yields a thickness ends the search, once its
      // cube is complete.
      for (int32_t H = 0; H <= L; ++H) {
        for (int32_t k = std::max(1, ck - H); k <= std::min(m[2], ck + H); ++k)
          for (int32_t j = std::max(1, cj - H); j <= std::min(m[1], cj + H); ++j)
            for (int32_t i = std::max(1, ci - H); i <= std::min(m[0], ci + H); ++i) {
              const int64_t c = cell_of(i, j, k);
              for (int32_t q = start[static_cast<size_t>(c)]; q < start[static_cast<size_t>(c) + 1]; ++q) {
                const int32_t fj = list[static_cast<size_t>(q)];
                if (seen[static_cast<size_t>(fj)] == fi || fj == fi) continue;
                seen[static_cast<size_t>(fj)] = fi;
                if (part[static_cast<size_t>(fj)] != part[static_cast<size_t>(fi)]) continue;
                // Opposite means nearly antiparallel: -0.9 allows about 26 degrees of tilt.
                if (dot3(ni, F.n(fj)) > -0.9) continue;
                int32_t cn[4];
                for (int a = 0; a < 4; ++a) cn[a] = F.mapped(F.corner(fj, a));
                int32_t hit = 0;
                double lambda[3] = {0, 0, 0};
                korvane::thickness_parloc_tri(F.xn(cn[0]), F.xn(cn[1]), F.xn(cn[2]), p, ni, hit, lambda);
                double eta[3] = {0, 0, 0};
                const bool tri = F.triangle(fj);
                if (hit) {
                  // Triangle weights become quad coordinates through the corner positions (-1,-1),
                  // (1,-1) and (1,1): weights 0, 0, 1 give (1, 1), the third corner. The second
                  // half of a quad uses corners 3, 4 and 1, hence its other signs.
                  if (tri) eta[0] = lambda[0], eta[1] = lambda[1], eta[2] = lambda[2];
                  else eta[0] = -lambda[0] + lambda[1] + lambda[2], eta[1] = -lambda[0] - lambda[1] + lambda[2];
                } else if (!tri && cn[3] > 0) {
                  korvane::thickness_parloc_tri(F.xn(cn[2]), F.xn(cn[3]), F.xn(cn[0]), p, ni, hit, lambda);
                  if (hit) eta[0] = lambda[0] - lambda[1] - lambda[2], eta[1] = lambda[0] + lambda[1] - lambda[2];
                }
                if (!hit) continue;
                double q3[3];
                face_coord_at_parametric_location(fj, eta, q3);
                const double dv[3] = {p[0] - q3[0], p[1] - q3[1], p[2] - q3[2]};
                const double len = std::sqrt(dot3(dv, dv));
                // The partner must lie behind the face, against its normal, and farther off than
                // 0.9 of the element size: for a size of 10, a gap of 8 is ignored and 9.5 counts.
                if (dot3(dv, ni) > 0.0 && len > 0.9 * si) K = std::min(K, len);
              }
            }
        if (K < 1e20) break;
      }
    }
    const int corners = F.triangle(fi) ? 3 : 4;
    for (int a = 0; a < corners; ++a) {
      const int32_t node = F.mapped(nodes[a]);
      if (node < 1 || node > F.nodes) continue;
      // The first three values hold thickness times normal, so their length is the thinnest result
      // so far. The 1e20 start values have a length of about 1.7e20, which even a face without a
      // partner undercuts.
      double* t = &thick[4 * static_cast<size_t>(node - 1)];
      if (K < std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]))
        for (int d = 0; d < 3; ++d) t[d] = K * ni[d];
    }
  }
  for (int32_t node = 1; node <= F.nodes; ++node) {
    double* t = &thick[4 * static_cast<size_t>(node - 1)];
    const double w = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    // A length of 1e10 or more means nothing was measured and becomes zeros. Otherwise (0, 0, 2)
    // splits into direction (0, 0, 1) and thickness 2.
    if (w < 1e10) {
      for (int d = 0; d < 3; ++d) t[d] /= w;
      t[3] = w;
    } else {
      t[0] = t[1] = t[2] = t[3] = 0.0;
    }
  }
}

}  // namespace

// vaa_edge_faces (vaa_calc_edge_faces at the end): mode 0 counts, mode 1
// counts per cell and writes the edge-face deck, mode 2 fills.
int64_t vaa_edge_faces(const std::vector<float>& materials, const float* eprop, std::vector<int32_t>& start,
                       std::vector<int32_t>& list, std::vector<int32_t>& face_material, double cref,
                       const int32_t* cells, const double* dmin, const double* dmax, int mode) {
  // The selection is worked out afresh in every mode. Entries of list run from 1 to the returned
  // count, so it needs count + 1 places before mode 2.
  const Faces F;
  std::vector<int32_t> part(static_cast<size_t>(F.count) + 1, 0), active(static_cast<size_t>(F.count) + 1, 0);
  std::vector<double> thick(4 * static_cast<size_t>(std::max(F.nodes, 1)), 1e20);
  const double h = mark_active_faces(F, materials, eprop, part, active);
  compute_node_thickness(F, part, active, cref, h, dmin, dmax, thick);
  // Plate surfaces are no edge faces.
  for (int32_t f = 1; f <= F.count; ++f) {
    if (!active[static_cast<size_t>(f)] || F.ext[f - 1] != 1) continue;
    int32_t cn[4];
    for (int a = 0; a < 4; ++a) cn[a] = F.corner(f, a);
    if (F.triangle(f) || cn[3] == 0) cn[3] = cn[2];
    double t[4], tmin = 1e10;
    for (int a = 0; a < 4; ++a) {
      const int32_t node = F.mapped(cn[a]);
      t[a] = node >= 1 && node <= F.nodes ? thick[4 * static_cast<size_t>(node - 1) + 3] : 0.0;
      // Unmeasured corners hold 0 and must not become the minimum, or the limit would shut out the
      // measured ones.
      if (t[a] > 0.0) tmin = std::min(tmin, t[a]);
    }
    // Thicknesses 2, 2, 5 and 5 give a limit of 3, so the first two corners decide.
    const double limit = 1.5 * tmin;
    for (int a = 0; a < 4; ++a) {
      const int32_t node = F.mapped(cn[a]);
      if (node < 1 || node > F.nodes || t[a] > limit) continue;
      // Above 0.5 the normal lies within 60 degrees of the thickness line, either way round. An
      // unmeasured corner has a zero direction and cannot clear the flag, so a face with no
      // measured corner stays an edge face.
      if (std::fabs(dot3(F.n(f), &thick[4 * static_cast<size_t>(node - 1)])) > 0.5) {
        active[static_cast<size_t>(f)] = 0;
        break;
      }
    }
  }
  const int64_t ncell = int64_t{cells[0]} * cells[1] * cells[2];
  double cell[3];
  for (int d = 0; d < 3; ++d) cell[d] = (dmax[d] - dmin[d]) / cells[d];
  std::FILE* deck = nullptr;
  if (mode == 1) {
    const std::string path = korvane::file_name_path(103);
    deck = korvane::create_result_file(path, "w");
    if (deck == nullptr) korvane::error1(kKeyword, 1, 1, 1, 1152, 1, 103, 0, 0);
    std::fputs("*SET_FACE\n4321\n", deck);
  }
  if (mode == 1) start.assign(static_cast<size_t>(ncell) + 2, 0);
  int64_t count = 0;
  for (int32_t f = 1; f <= F.count; ++f) {
    if (!active[static_cast<size_t>(f)]) continue;
    int32_t e = 0, fam = 0;
    F.owner(f, e, fam);
    const int32_t m = element_mat_id(e, fam);
    if (mode != 0) face_material[static_cast<size_t>(f)] = m;
    const size_t row = 10 * static_cast<size_t>(m);
    const double r = std::max<double>(eprop[2 * int64_t{f - 1}], row + 10 <= materials.size() ? materials[row + 1] : 0.0f);
    int32_t cn[4];
    for (int a = 0; a < 4; ++a) cn[a] = F.corner(f, a);
    if (deck) {
      // The deck also gets faces that reach no cell below; triangles repeat their third node to
      // fill four columns.
      const int32_t c4 = F.triangle(f) || cn[3] == 0 ? cn[2] : cn[3];
      std::fprintf(deck, "%8d,%8d,%8d,%8d\n", node_i2u(cn[0]), node_i2u(cn[1]), node_i2u(cn[2]), node_i2u(c4));
    }
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    for (int a = 0; a < 4; ++a) {
      if (cn[a] <= 0) continue;
      const double* p = F.xn(cn[a]);
      for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
    }
    int64_t a[3], b[3];
    bool none = false;
    for (int d = 0; d < 3; ++d) {
      // The face's bounding box grows by r and is clipped to the grid. With cells of 10 from 0, a
      // face from 12 to 18 and r = 5 spans 7 to 23 and covers cells 1 to 3.
      a[d] = std::max<int64_t>(1, static_cast<int64_t>(std::floor((lo[d] - r - dmin[d]) / cell[d])) + 1);
      b[d] = std::min<int64_t>(cells[d], static_cast<int64_t>(std::floor((hi[d] + r - dmin[d]) / cell[d])) + 1);
      none = none || b[d] < a[d];
    }
    if (none) continue;
    for (int64_t k = a[2]; k <= b[2]; ++k)
      for (int64_t j = a[1]; j <= b[1]; ++j)
        for (int64_t i = a[0]; i <= b[0]; ++i) {
          const int64_t c = i + cells[0] * (j - 1) + int64_t{cells[0]} * cells[1] * (k - 1);
          if (mode == 1) ++start[static_cast<size_t>(c)];
          // Filling runs from the cell's last slot downwards, so a cell lists its faces in falling
          // order of number.
          if (mode == 2) list[static_cast<size_t>(start[static_cast<size_t>(c)])] = f, --start[static_cast<size_t>(c)];
        }
    count += (b[0] - a[0] + 1) * (b[1] - a[1] + 1) * (b[2] - a[2] + 1);
  }
  if (mode == 1) {
    std::fputs("*END\n", deck);
    std::fflush(deck);
    std::fclose(deck);
    // The running sum leaves start[c] at the last slot of cell c: counts 2, 0 and 3 give 2, 2, 5
    // and a closing 5.
    for (int64_t c = 2; c <= ncell + 1; ++c) start[static_cast<size_t>(c)] += start[static_cast<size_t>(c - 1)];
    start[static_cast<size_t>(ncell) + 1] = static_cast<int32_t>(count);
  }
  // After the fill, offsets sit one before each cell's first entry. Adding 1 gives 1, 3, 3 and 6
  // in the same example, so cell c owns start[c] to start[c + 1] - 1.
  if (mode == 2)
    for (int64_t c = 1; c <= ncell + 1; ++c) ++start[static_cast<size_t>(c)];
  return count;
}

}  // namespace vaa
