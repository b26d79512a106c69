/*
 * Replaces the lumped nodal mass by a sparse matrix that couples the nodes of solid elements, and
 * solves it for the accelerations. Set-up reads the commands, numbers the nodes, counts and fills
 * the sparsity pattern, assembles the element terms and scales the matrix by its diagonal. Each
 * step then solves by conjugate gradients, on the host or in the GPU module. Element removal and
 * scale changes add differences to the stored values, through the scaling fixed at set-up. The CPU
 * layout keeps one triangle with a halved diagonal; the GPU layout keeps both triangles, a whole
 * diagonal and, once set up, indices from 0.
 */
#include "solver/step/sms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kKeyword = 37;
// Nodes per element by family, also the stride of the element node lists. The largest, 64, fixes
// the 64 x 64 size of the X arrays.
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int32_t kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
// Mass divisor of the coupling weight by family.
constexpr double kDivisor[10] = {0, 12, 56, 20, 54, 40, 128, 30, 36, 80};
// Families whose node pairs share one coupling value; the others weigh a pair by the sum of its
// two mass weights.
constexpr bool kLinear[10] = {false, true, true, false, false, false, false, true, false, false};
// Mask of the constraint codes 0 to 7 (1 free, 0 held) in x, y, z.
constexpr int32_t kCodeMask[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0},
                                     {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};

// Mass weight of local node k (from 1) of a family.
double weight(int32_t f, int32_t k) {
  // The weights of an element add up to 1, to within about 0.00002 for the rounded constants.
  // Family 3 gives 4 x 0.15625 + 6 x 0.0625 = 1.
  switch (f) {
  case 1: return 0.25;
  case 2: return 0.125;
  case 7: return 1.0 / 6.0;
  case 3: return k <= 4 ? 0.15625 : 0.0625;
  case 4: return k <= 8 ? 0.052734375 : k <= 20 ? 0.03515625 : k <= 26 ? 0.0234375 : 0.015625;
  case 5: return k <= 4 ? 0.080153 : k <= 16 ? 0.034335 : 0.066843;
  case 6: return k <= 8 ? 1.0 / 27.0 : k <= 32 ? 1.0 / 54.0 : k <= 56 ? 1.0 / 108.0 : 1.0 / 216.0;
  case 8: return k <= 6 ? 0.075 : k <= 15 ? 0.05 : 1.0 / 30.0;
  case 9:
    if (k <= 6) return 0.055803571428571425;
    if (k == 7 || k == 8 || k == 11 || k == 12 || (k >= 17 && k <= 24)) return 0.022321428571428572;
    if (k <= 16) return 0.027901785714285712;
    if (k <= 36) return 0.011160714285714286;
    return k <= 38 ? 0.03198939732142857 : 0.015994977937745194;
  default: return 0.0;
  }
}

// X is stored by columns with a fixed stride of 64, whatever the family, and is addressed from 1.
inline float& at(float* X, int32_t i, int32_t j) { return X[64 * (j - 1) + (i - 1)]; }
inline float value_at(const float* X, int32_t i, int32_t j) { return X[64 * (j - 1) + (i - 1)]; }

// Adds t to a stored 32-bit value in 64-bit arithmetic.
inline void add_to(float& v, double t) { v = static_cast<float>(static_cast<double>(v) + t); }

// Row range of matrix index k (from 1) as 0-based positions [first, last).
struct Range {
  int64_t first, last;
};
// `shift` is 0 while the arrays count from 1 and 1 once they count from 0. Row pointers 1 and 4
// with shift 0, or 0 and 3 with shift 1, both give positions [0, 3).
inline Range row_range(const int32_t* row, int32_t k, int32_t shift) {
  return {int64_t{row[k - 1]} + shift - 1, int64_t{row[k]} + shift - 1};
}

bool solid(int32_t f) { return f >= 1 && f <= 9; }

}  // namespace

int32_t sms_family_nodes(int32_t family) { return solid(family) ? kNodes[family] : 0; }

double sms_scale_factor(double x) { return 1.2 * x; }

// Forms the element's coupling values (off the diagonal) and its added mass (on it);
// sms_add_to_global turns a coupling into matrix entries. `r` scales what goes in and `s` what
// comes out: r = 1, s = 0 gives the full terms, r = 0, s = v gives minus v times the couplings.
void sms_element_terms_of(int32_t family, double m, double p, double& q, double r, double s, float* X) {
  // Raised in the caller's variable too, so callers pass a copy of the stored factor.
  q = std::max(1.0, q);
  const double R = q, S = p;
  if (!solid(family)) return;
  const int32_t N = kNodes[family];
  // Without a factor the loop below writes the diagonal alone, so the couplings are cleared here.
  if (S == 0.0)
    for (int32_t j = 1; j <= N; ++j)
      for (int32_t i = 1; i <= N; ++i) at(X, i, j) = 0.0f;
  const double D = kDivisor[family];
  // The coupling weight carries the element's factor S: the terms added and
  // removed at run time are differences of factors.
  const double H = family == 4 ? 1.1 * S * R * m / 54.0 : S * R * m / D;
  // Mass that the rotational factor R adds to the diagonal. It is 0 for R = 1, so the couplings
  // then stand alone and the total mass is unchanged.
  const double C = (R - 1.0) * m / std::max(1.0, S);
  // For r = 1, s = 0 and for r = 0, s > 0 this makes r - d zero, and the diagonal keeps just the C
  // term. The share of the couplings reaches the diagonal later, in sms_add_to_global.
  const double d = (r == 0.0 && s > 0.0) ? 0.0 : std::max(1.0, s);
  const bool linear = kLinear[family];
  for (int32_t i = 1; i <= N; ++i) {
    const double wi = weight(family, i);
    at(X, i, i) = static_cast<float>(linear ? (r - d) * (N - 1) * H + C * wi : (r - d) * D * H * wi + C * wi);
    if (S == 0.0) continue;
    for (int32_t j = i + 1; j <= N; ++j) {
      const double x = linear ? (r - s) * H : (r - s) * H * (wi + weight(family, j));
      at(X, i, j) = at(X, j, i) = static_cast<float>(x);
    }
  }
}

void sms_element_terms(int32_t element, int32_t family, double p, double& q, double r, double s, int32_t* nodes,
                       float* X) {
  element_nodes(element, family, nodes);
  sms_element_terms_of(family, solid(family) ? element_mass(element, family) : 0.0, p, q, r, s, X);
}

namespace {

// Position (0-based) of column `column` among the entries of row k after its
// first one; -1 when not stored.
int64_t find_entry(const SmsMatrix& m, int32_t k, int32_t column, int32_t shift) {
  // The scan is linear because the columns of a row are not sorted; only the diagonal has a fixed
  // place, at the front.
  const Range rg = row_range(m.row, k, shift);
  for (int64_t e = rg.first + 1; e < rg.last; ++e)
    if (m.col[e] + shift == column) return e;
  return -1;
}

// Adds t to the diagonal of row k: its first entry, when that entry is the
// diagonal (a row whose zero diagonal was dropped receives nothing).
void add_diagonal(const SmsMatrix& m, int32_t k, double t, int32_t shift) {
  const Range rg = row_range(m.row, k, shift);
  if (rg.first < rg.last && m.col[rg.first] + shift == k) add_to(m.val[rg.first], t);
}

}  // namespace

// Adds the terms of one element to the stored matrix, at set-up and at run time alike. `base_flag`
// is 1 while the arrays still count from 1 and 0 after set-up; it matters for the GPU layout,
// whose indices sms_gpu_init moves.
void sms_add_to_global(int32_t family, const int32_t* nodes, const float* X, const SmsMatrix& m, const SmsMerge& merge,
                       int32_t base_flag) {
  if (!solid(family)) return;
  const int32_t N = kNodes[family];
  // The CPU layout stores half the diagonal, since its product applies each entry both ways and so
  // counts the diagonal twice.
  const double c = m.gpu ? 1.0 : 0.5;
  const int32_t shift = (m.gpu && base_flag == 0) ? 1 : 0;
  // All 1 during assembly, so plain terms go in; later 1 / sqrt(D), which brings a run-time term
  // to the scale of the stored values.
  const double* a = m.precon;
  for (int32_t i = 1; i <= N; ++i) {
    const int32_t ni = nodes[i - 1];
    const int32_t pi = m.reorder[2 * (int64_t{ni} - 1)];
    const int32_t mi = merge.merge ? merge.merge[ni - 1] : 0;
    for (int32_t j = i; j <= N; ++j) {
      const int32_t nj = nodes[j - 1];
      const int32_t pj = m.reorder[2 * (int64_t{nj} - 1)];
      const int32_t lo = std::min(pi, pj), hi = std::max(pi, pj);
      if (pi == pj) {
        const double x = value_at(X, i, i);
        if (mi == 0) {
          // A merged node takes the other branch: its diagonal term goes to the nodes it depends
          // on, times the third of the three reals kept for each dependence.
          add_diagonal(m, lo, c * x * a[lo - 1] * a[lo - 1], shift);
        } else if (merge.jcon1 != nullptr) {
          for (int32_t k = merge.jcon1[2 * (ni - 1)]; k < merge.jcon1[2 * ni]; ++k) {
            const int32_t g = merge.jcon2[k - 1];
            const int32_t q = m.reorder[2 * (int64_t{g} - 1)];
            const double w = merge.scon2[3 * (int64_t{k} - 1) + 2];
            add_diagonal(m, q, c * w * x * a[q - 1] * a[q - 1], shift);
          }
        }
        continue;
      }
      if (mi != 0) continue;
      const double f = value_at(X, i, j);
      // A coupling f adds to both diagonals and is taken from the pair, so row sums, and with them
      // the mass in a common translation, stay as they were. Masses 7 and 7 with f = 2 give rows
      // (9, -2) and (-2, 9): a common unit acceleration still needs a force of 7.
      add_diagonal(m, lo, c * f * a[lo - 1] * a[lo - 1], shift);
      add_diagonal(m, hi, c * f * a[hi - 1] * a[hi - 1], shift);
      const double off = f * a[lo - 1] * a[hi - 1];
      if (const int64_t e = find_entry(m, lo, hi, shift); e >= 0) add_to(m.val[e], -off);
      if (m.gpu)
        if (const int64_t e = find_entry(m, hi, lo, shift); e >= 0) add_to(m.val[e], -off);
    }
  }
}

// Moves the pattern to indices from 0. The columns go first, because their loop reads the row
// pointers as counted from 1. It must run once per pattern: a second call would shift everything
// again.
void sms_gpu_init(int32_t nodes, int32_t* row, int32_t* col) {
  for (int32_t k = 1; k <= nodes; ++k)
    for (int32_t e = row[k - 1]; e < row[k]; ++e) col[e - 1] -= 1;
  for (int32_t k = 0; k <= nodes; ++k) row[k] -= 1;
}

// Fills two interleaved maps: the even words give the matrix index of a node, the odd words the
// node of an index, both from 1. The CPU keeps the identity. For the GPU, nodes are numbered front
// by front through the elements, which keeps coupled nodes close in the matrix.
void init_sms_1(const SmsMesh& mesh, bool gpu, int32_t* reorder) {
  const int32_t n = mesh.nodes;
  if (n <= 0) return;
  if (!gpu) {
    for (int32_t k = 1; k <= n; ++k) reorder[2 * (k - 1)] = reorder[2 * (k - 1) + 1] = k;
    return;
  }
  std::fill(reorder, reorder + 2 * int64_t{n}, 0);
  int64_t offset[11] = {};
  // Gives the elements of all families one run of flags. With 100 elements in family 1, element 3
  // of family 2 has flag 100 + 3 - 1 = 102.
  for (int32_t f = 1; f <= 9; ++f) offset[f + 1] = offset[f] + mesh.count[f];
  std::vector<uint8_t> visited(static_cast<size_t>(offset[10]), 0);
  std::vector<int32_t> frontier, next;
  frontier.reserve(static_cast<size_t>(n));
  next.reserve(static_cast<size_t>(n));
  int32_t index = 0, numbered = 0, lowest = 1;
  auto number = [&](int32_t node) {
    ++index;
    ++numbered;
    reorder[2 * (node - 1)] = index;
    reorder[2 * (index - 1) + 1] = node;
  };
  number(1);
  frontier.push_back(1);
  while (true) {
    for (int32_t a : frontier)
      for (int32_t j = mesh.ccon1[a - 1]; j < mesh.ccon1[a]; ++j) {
        const int32_t e = mesh.ccon2[2 * (j - 1)], f = mesh.ccon2[2 * (j - 1) + 1];
        if (!solid(f)) continue;  // shells: their nodes join through the solids only
        uint8_t& flag = visited[static_cast<size_t>(offset[f] + e - 1)];
        if (flag) continue;
        flag = 1;
        const int32_t* list = mesh.node[f] + int64_t{kNodes[f]} * (e - 1);
        for (int32_t k = 1; k <= kNodes[f]; ++k) {
          const int32_t b = list[k - 1];
          if (b < 1 || reorder[2 * (b - 1)] != 0) continue;
          number(b);
          // Edge, face and interior nodes get a number but do not carry the front on: elements
          // that share an edge or a face meet at its corners too.
          if (k <= kCorners[f]) next.push_back(b);
        }
      }
    if (numbered == n) return;
    if (!next.empty()) {
      frontier.swap(next);
      next.clear();
      continue;
    }
    while (reorder[2 * (lowest - 1)] != 0) ++lowest;
    // The front has died out with nodes left over, as with separate bodies or nodes outside any
    // solid. A new front starts at the lowest node without a number; `lowest` only moves up, so
    // these searches cost one sweep over the nodes in total.
    number(lowest);
    frontier.assign(1, lowest);
  }
}

namespace {

// Calls enter(i, j) once for every pair of matrix indices i < j of nodes that
// share an element, row kinds in the order corner, edge, face, interior.
template <class Enter>
void traverse(const SmsMesh& mesh, const int32_t* reorder, int32_t* marker, Enter enter) {
  const int32_t n = mesh.nodes;
  auto idx = [&](int32_t node) { return reorder[2 * (node - 1)]; };
  auto clear = [&] { std::fill(marker, marker + n + 1, 0); };
  auto try_enter = [&](int32_t i, int32_t b) {
    if (b < 1) return;
    const int32_t j = idx(b);
    // marker[j] == i tells that row i already has column j. This works because the elements of one
    // row are visited in one go, before the next row starts.
    if (j > i && marker[j] != i) {
      marker[j] = i;
      enter(i, j);
    }
  };
  auto element_row = [&](int32_t i, int32_t e, int32_t f) {
    const int32_t* list = mesh.node[f] + int64_t{kNodes[f]} * (e - 1);
    for (int32_t k = 0; k < kNodes[f]; ++k) try_enter(i, list[k]);
  };
  // Marks left by the counting pass would make the filling pass take pairs for entered and lose
  // them.
  clear();
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= mesh.count[f]; ++e) {
      const int32_t* list = mesh.node[f] + int64_t{kNodes[f]} * (e - 1);
      for (int32_t c = 0; c < kCorners[f]; ++c) {
        const int32_t a = list[c];
        bool first = true;
        // A corner shared by several elements gets its row once, from the first solid that holds
        // it by family and then by number.
        for (int32_t j = mesh.ccon1[a - 1]; j < mesh.ccon1[a] && first; ++j) {
          const int32_t e2 = mesh.ccon2[2 * (j - 1)], f2 = mesh.ccon2[2 * (j - 1) + 1];
          if (solid(f2) && (f2 < f || (f2 == f && e2 < e))) first = false;
        }
        if (!first) continue;
        const int32_t i = idx(a);
        for (int32_t j = mesh.ccon1[a - 1]; j < mesh.ccon1[a]; ++j) {
          const int32_t e2 = mesh.ccon2[2 * (j - 1)], f2 = mesh.ccon2[2 * (j - 1) + 1];
          if (solid(f2)) element_row(i, e2, f2);
        }
      }
    }
  auto higher_order = [](int32_t f, bool face) {
    return face ? (f == 4 || f == 5 || f == 6 || f == 8 || f == 9)
                : (f == 3 || f == 4 || f == 5 || f == 6 || f == 8 || f == 9);
  };
  clear();
  // Nodes inside an edge get their rows from the elements along that edge. The record keeps them
  // from its third word on, q - 1 of them: q = 3 gives words 3 and 4, q = 2 word 3 alone, and
  // below 2 there are none.
  for (int32_t k = 1; k <= mesh.edges; ++k) {
    const int32_t* rec = mesh.edge1 + 6 * (int64_t{k} - 1);
    const int32_t q = rec[4];
    if (q < 2 || mesh.edge2[k] <= mesh.edge2[k - 1]) continue;
    for (int32_t s = 3; s <= q + 1; ++s) {
      const int32_t a = rec[s - 1];
      if (a < 1) continue;
      const int32_t i = idx(a);
      for (int32_t j = mesh.edge2[k - 1]; j < mesh.edge2[k]; ++j) {
        const int32_t e2 = mesh.edge3[2 * (j - 1)], f2 = mesh.edge3[2 * (j - 1) + 1];
        if (higher_order(f2, false)) element_row(i, e2, f2);
      }
    }
  }
  clear();
  // Nodes inside a face couple with the elements on that face alone. Kinds other than 4, 5 and 6
  // get no rows here.
  for (int32_t k = 1; k <= mesh.faces; ++k) {
    const int32_t kind = mesh.face1[6 * (int64_t{k} - 1) + 4];
    const int32_t skip = kind == 4 ? 4 : kind == 5 ? 6 : kind == 6 ? 8 : -1;
    if (skip < 0 || mesh.face2[k] <= mesh.face2[k - 1]) continue;
    for (int32_t s = mesh.face4[k - 1] + skip; s < mesh.face4[k]; ++s) {
      const int32_t a = mesh.face5[s - 1];
      if (a < 1) continue;
      const int32_t i = idx(a);
      for (int32_t j = mesh.face2[k - 1]; j < mesh.face2[k]; ++j) {
        const int32_t e2 = mesh.face3[2 * (j - 1)], f2 = mesh.face3[2 * (j - 1) + 1];
        if (higher_order(f2, true)) element_row(i, e2, f2);
      }
    }
  }
  // The families with nodes in the element's interior: 27 of family 4, 57 to 64 of family 6, 39
  // and 40 of family 9. Such a node belongs to one element, so its pairs need no marker.
  for (int32_t f : {4, 6, 9}) {
    const int32_t first = f == 4 ? 27 : f == 6 ? 57 : 39;
    for (int32_t e = 1; e <= mesh.count[f]; ++e) {
      const int32_t* list = mesh.node[f] + int64_t{kNodes[f]} * (e - 1);
      for (int32_t c = first; c <= kNodes[f]; ++c) {
        const int32_t i = idx(list[c - 1]);
        for (int32_t k = 0; k < kNodes[f]; ++k)
          if (idx(list[k]) > i) enter(i, idx(list[k]));
      }
    }
  }
}

}  // namespace

// Builds the row pointers and columns in two passes over the same pairs; mesh and numbering must
// not change in between. Pass 1 leaves in `row` the end of each row, pass 2 fills each row from
// its end and leaves its start. Both return the number of entries plus 1. The GPU layout enters a
// pair in both rows.
int32_t sms_pattern(const SmsMesh& mesh, bool gpu, const int32_t* reorder, int32_t* row, int32_t* col, int32_t* marker,
                    int32_t pass) {
  const int32_t n = mesh.nodes;
  if (pass == 1) {
    // Starting at 1 makes room for the diagonal. With three nodes and pairs (1, 2) and (1, 3) on
    // the CPU the counts 3, 1, 1, 1 add up to 3, 4, 5, 6: five entries.
    std::fill(row, row + n + 1, 1);
    traverse(mesh, reorder, marker, [&](int32_t i, int32_t j) {
      ++row[i - 1];
      if (gpu) ++row[j - 1];
    });
    for (int32_t k = 1; k <= n; ++k) row[k] += row[k - 1];
    return row[n];
  }
  traverse(mesh, reorder, marker, [&](int32_t i, int32_t j) {
    col[row[i - 1] - 1] = j;
    --row[i - 1];
    if (gpu) {
      col[row[j - 1] - 1] = i;
      --row[j - 1];
    }
  });
  // One place is left at the front of each row, and the diagonal goes there. In the example above
  // `row` ends as 1, 4, 5, 6 and `col` as 1, 3, 2, 2, 3. Assembly relies on the diagonal being
  // first.
  for (int32_t k = 1; k <= n; ++k) col[row[k - 1] - 1] = k;
  return row[n];
}

// Turns the assembled matrix into the one that is solved: removes unwanted couplings, records each
// node's mass factor, scales by the diagonal and closes the gaps. The order matters, as the
// scaling needs the final diagonal and the closing needs the final zeros. Returns the number of
// entries plus 1.
int32_t sms_finish_matrix(const SmsMatrix& m, const double* node_mass, const uint8_t* keep_coupling, double* nsf) {
  const int32_t n = m.nodes;
  auto node_of = [&](int32_t k) { return m.reorder[2 * (k - 1) + 1]; };
  // A pair survives only when both nodes keep their couplings; the diagonals are left alone,
  // including what the removed couplings added to them.
  if (keep_coupling != nullptr)
    for (int32_t i = 1; i <= n; ++i) {
      const Range rg = row_range(m.row, i, 0);
      for (int64_t e = rg.first + 1; e < rg.last; ++e)
        if (!keep_coupling[node_of(i) - 1] || !keep_coupling[node_of(m.col[e]) - 1]) m.val[e] = 0.0f;
    }
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t node = node_of(i);
    const Range rg = row_range(m.row, i, 0);
    const double stored = rg.first < rg.last ? m.val[rg.first] : 0.0;
    const double D = m.gpu ? stored : 2.0 * stored;
    const double mass = node_mass[node - 1];
    // A node without lumped mass keeps the factor 1.
    nsf[node - 1] = mass != 0.0 ? D / mass : 1.0;
    // A row with a zero diagonal keeps the factor 1 set before assembly, which avoids a division
    // by zero.
    if (D != 0.0) m.precon[i - 1] = 1.0 / std::sqrt(D);
  }
  // A loop of its own, because an entry needs the factors of both its row and its column. A full
  // diagonal of 9 gives 1/3 on both sides: stored as 4.5 on the CPU it becomes 0.5, and a coupling
  // of -2 between two such rows becomes -2/9.
  for (int32_t i = 1; i <= n; ++i) {
    const Range rg = row_range(m.row, i, 0);
    for (int64_t e = rg.first; e < rg.last; ++e)
      m.val[e] = static_cast<float>(m.precon[i - 1] * static_cast<double>(m.val[e]) * m.precon[m.col[e] - 1]);
  }
  int32_t write = 1;
  for (int32_t i = 1; i <= n; ++i) {
    const Range rg = row_range(m.row, i, 0);
    // Closing up in place works because the write position never passes the read position, and the
    // old start of a row is read just before it is overwritten.
    m.row[i - 1] = write;
    for (int64_t e = rg.first; e < rg.last; ++e) {
      if (m.val[e] == 0.0f) continue;
      m.col[write - 1] = m.col[e];
      m.val[write - 1] = m.val[e];
      ++write;
    }
  }
  m.row[n] = write;
  return write;
}

namespace {

// Mask from the constraint codes and the rigid bodies, by matrix index.
void complete_mask(const SmsMatrix& m, int32_t* mask, const int32_t* node_bc, int32_t bodies,
                   const int32_t* rigid_nptr, const int32_t* rigid_node) {
  auto index = [&](int32_t node) { return int64_t{m.reorder[2 * (node - 1)]} - 1; };
  if (node_bc != nullptr)
    for (int32_t g = 1; g <= m.nodes; ++g) {
      const int32_t code = node_bc[g - 1];
      // Codes outside 1 to 7 leave the mask as it stands, so the caller has to supply a mask with
      // valid values.
      if (code < 1 || code > 7) continue;
      for (int d = 0; d < 3; ++d) mask[3 * index(g) + d] = kCodeMask[code][d];
    }
  // Nodes of rigid bodies are held in all three directions, whatever their code, so the solve
  // returns zero acceleration for them.
  if (rigid_nptr != nullptr && rigid_node != nullptr)
    for (int32_t b = 1; b <= bodies; ++b)
      for (int32_t k = rigid_nptr[b - 1]; k < rigid_nptr[b]; ++k)
        for (int d = 0; d < 3; ++d) mask[3 * index(rigid_node[k - 1]) + d] = 0;
}

}  // namespace

// Conjugate gradients on the scaled matrix, one direction after the other. With A the diagonal of
// `precon`, the stored matrix is A M A: the loop solves A M A y = A f and the acceleration is A y.
// Status 0 means solved, 1 no convergence and 2 breakdown; on 1 and 2 the function returns at once
// and `acc` is not a usable solution.
SmsSolveResult sms_solve(const SmsMatrix& m, double* acc, int32_t* mask, const double* force, const double* extra,
                         double* p, double* r, double* q, const int32_t* node_bc, int32_t bodies,
                         const int32_t* rigid_nptr, const int32_t* rigid_node, double tolerance) {
  const int32_t n = m.nodes;
  const double* a = m.precon;
  const int32_t shift = m.base == 0 ? 1 : 0;
  auto node_of = [&](int32_t i) { return int64_t{m.reorder[2 * i + 1]} - 1; };  // i from 0
  complete_mask(m, mask, node_bc, bodies, rigid_nptr, rigid_node);
  SmsSolveResult result;
  for (int d = 0; d < 3; ++d) {
    for (int32_t i = 0; i < n; ++i) {
      acc[3 * i + d] = 0.0;
      // Held directions start with a zero residual and search vector; zeroing q for them in each
      // iteration keeps both at zero.
      r[i] = mask[3 * i + d] == 0 ? 0.0 : force[3 * node_of(i) + d] * a[i];
      p[i] = r[i];
    }
    double rho0 = 0.0;
    for (int32_t i = 0; i < n; ++i) rho0 += r[i] * r[i];
    // A direction without force on its free nodes has zero acceleration, already stored, and rho0
    // could not serve as a divisor below.
    if (rho0 == 0.0) continue;
    double rho = rho0;
    for (int32_t it = 1; it <= kSmsMaxIterations; ++it) {
      // The CPU product also writes into rows ahead of the current one, so q has to start from
      // zero and row i adds its sum instead of setting it.
      std::fill(q, q + n, 0.0);
      for (int32_t i = 0; i < n; ++i) {
        double qi = 0.0;
        const double pi = p[i];
        const int64_t first = int64_t{m.row[i]} + shift - 1, last = int64_t{m.row[i + 1]} + shift - 1;
        if (m.gpu) {
          for (int64_t e = first; e < last; ++e) qi += static_cast<double>(m.val[e]) * p[m.col[e] + shift - 1];
        } else {
          // One triangle applied both ways; the halved diagonal comes out whole.
          for (int64_t e = first; e < last; ++e) {
            const int32_t j = m.col[e] - 1;
            const double v = m.val[e];
            qi += v * p[j];
            q[j] += v * pi;
          }
        }
        // The step's extra mass is a pure diagonal term and is scaled like the matrix, without
        // touching the stored values.
        if (extra != nullptr) qi += extra[node_of(i)] * a[i] * a[i] * pi;
        q[i] += qi;
      }
      double pq = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        if (mask[3 * i + d] == 0) q[i] = 0.0;
        pq += p[i] * q[i];
      }
      // The matrix is positive on the free directions: a product that is not
      // positive (or not a number) leaves nothing to solve with.
      if (!(pq > 0.0)) return {2, it, d + 1, rho / rho0};
      const double alpha = rho / pq;
      double rho_new = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        acc[3 * i + d] += alpha * p[i];
        r[i] -= alpha * q[i];
        rho_new += r[i] * r[i];
      }
      const double beta = rho_new / rho;
      for (int32_t i = 0; i < n; ++i) p[i] = beta * p[i] + r[i];
      rho = rho_new;
      result.iterations = std::max(result.iterations, it);
      if (std::isnan(rho)) return {2, it, d + 1, rho / rho0};
      // Both are squared norms: a tolerance of 1e-10 would ask for a residual 1e-5 times its
      // starting size.
      const bool done = rho / rho0 <= tolerance;
      // The warning also appears when the last permitted iteration does converge; only an
      // unfinished solve returns status 1.
      if (it == kSmsMaxIterations) {
        std::printf(" Warning: Slow convergence in SMS\n");
        std::fflush(stdout);
        if (!done) return {1, it, d + 1, rho / rho0};
      }
      if (done) break;
    }
    for (int32_t i = 0; i < n; ++i) acc[3 * i + d] *= a[i];
  }
  // Back from matrix indices to nodes (the identity on the CPU layout).
  if (m.gpu) {
    // The result is in matrix order and cannot be permuted in place, so the three work vectors,
    // free by now, hold one direction each.
    double* component[3] = {p, r, q};
    for (int32_t i = 0; i < n; ++i)
      for (int d = 0; d < 3; ++d) component[d][i] = acc[3 * i + d];
    for (int32_t i = 0; i < n; ++i)
      for (int d = 0; d < 3; ++d) acc[3 * node_of(i) + d] = component[d][i];
  }
  return result;
}

// Prepares the right side for the GPU solve: completes the mask and puts A f into matrix order.
// Held directions keep their force here; the mask passed along with it tells which they are.
void sms_gpu_dbl1(const SmsMatrix& m, const double* force, double* sms_force, int32_t* mask, const int32_t* node_bc,
                  int32_t bodies, const int32_t* rigid_nptr, const int32_t* rigid_node) {
  complete_mask(m, mask, node_bc, bodies, rigid_nptr, rigid_node);
  for (int32_t g = 1; g <= m.nodes; ++g) {
    const int64_t k = int64_t{m.reorder[2 * (g - 1)]} - 1;
    for (int d = 0; d < 3; ++d) sms_force[3 * k + d] = m.precon[k] * force[3 * (int64_t{g} - 1) + d];
  }
}

// Undoes the scaling and the numbering of sms_gpu_dbl1, giving A y in node order.
void sms_gpu_dbl2(const SmsMatrix& m, const double* sms_acc, double* acc) {
  for (int32_t k = 1; k <= m.nodes; ++k) {
    const int64_t g = int64_t{m.reorder[2 * (k - 1) + 1]} - 1;
    for (int d = 0; d < 3; ++d) acc[3 * g + d] = m.precon[k - 1] * sms_acc[3 * (int64_t{k} - 1) + d];
  }
}

// ---------------------------------------------------------------------------
// The store side.

namespace {

constexpr db_slot<'s'> fam_sms[10] = DB_FAMILY_SLOTS('s', sms);
// Must stay in the order of the family numbers, as set-up builds the names of the store arrays
// from these strings.
const char* const kFamilyNames[10] = {"", "tetl", "hexl", "tetq", "hexq", "tetc", "hexc", "pril", "priq", "pric"};

bool gpu_path() { return iglobal(w::gpu_time_integration) >= 1; }

double& part_word(double* rdata, int32_t part, int32_t word) { return rdata[1000 * (int64_t{part} - 1) + word - 1]; }

// Collects pointers into the store, not copies, so set-up takes a new mesh for each use between
// its allocations.
SmsMesh store_mesh() {
  SmsMesh mesh;
  mesh.nodes = iglobal(w::node_count);
  const int64_t n = mesh.nodes;
  for (int32_t f = 1; f <= 9; ++f) {
    mesh.count[f] = std::max(0, iglobal(f));
    mesh.node[f] = seg::need(seg::fam_node[f], int64_t{kNodes[f]} * mesh.count[f]);
  }
  mesh.ccon1 = seg::need(ip_node_ccon1, n + 1);
  mesh.ccon2 = db_segment(ip_node_ccon2).ptr;
  mesh.edges = iglobal(w::edge_count);
  if (mesh.edges > 0) {
    mesh.edge1 = seg::need(ip_edge_1, 6 * int64_t{mesh.edges});
    mesh.edge2 = seg::need(ip_edge_2, int64_t{mesh.edges} + 1);
    mesh.edge3 = db_segment(ip_edge_3).ptr;
  }
  mesh.faces = iglobal(w::face_count);
  if (mesh.faces > 0) {
    mesh.face1 = seg::need(ip_face_1, 6 * int64_t{mesh.faces});
    mesh.face2 = seg::need(ip_face_2, int64_t{mesh.faces} + 1);
    mesh.face3 = db_segment(ip_face_3).ptr;
    mesh.face4 = seg::need(ip_face_4, int64_t{mesh.faces} + 1);
    mesh.face5 = db_segment(ip_face_5).ptr;
  }
  return mesh;
}

void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

// The stable step of an element as the time step forms it without scaling.
double own_step(int32_t e, int32_t f) {
  const double rho = element_density(e, f);
  const double G = element_stiffness(e, f, 1), K = element_stiffness(e, f, 2);
  const double g3 = element_stiffness(e, f, 3), g4 = element_stiffness(e, f, 4);
  const double h = element_size(e, f);
  // The factor on the bulk stiffness is 0.2 K / G held between 1 and 2: K / G = 2 gives 1, K / G =
  // 8 gives 1.6. Without shear stiffness it is 2.
  const double r = G > 0.0 ? std::min(std::max(0.2 * K / G, 1.0), 2.0) : 2.0;
  const double c = std::sqrt((1.333333 * G + r * K) / rho);
  double dt = h / c;
  const double xi = g3 / h;
  if (xi != 0.0) {
    const double a = (1.0 - g4) * xi;
    // Shortens the step when a is positive: a = 0.75 gives 1.25 - 0.75 = 0.5, half the step.
    dt *= std::sqrt(a * a + 1.0) - a;
  }
  return dt;
}

// Element factors and assembly, ties, couplings, scaling (the fill pass).
void sms_values(const SmsMatrix& m) {
  const int32_t n = m.nodes;
  const double* mass = seg::need(ip_node_mass, n);
  // Unit factors let sms_add_to_global add plain, unscaled terms until sms_finish_matrix sets the
  // real ones.
  std::fill(m.precon, m.precon + n, 1.0);
  std::fill(m.val, m.val + (m.row[n] - 1), 0.0f);
  // The matrix starts as the lumped mass on the first entry of each row, halved on the CPU.
  for (int32_t i = 1; i <= n; ++i)
    m.val[m.row[i - 1] - 1] = static_cast<float>((m.gpu ? 1.0 : 0.5) * mass[m.reorder[2 * (i - 1) + 1] - 1]);
  double* rdata = seg::need(ip_part_rdata, 1000 * int64_t{std::max(1, iglobal(w::part_count))});
  const SmsMerge merge = sms_store_merge();
  std::vector<float> X(64 * 64);
  int32_t nodes[64];
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f);
    if (count <= 0) continue;
    double* mscale = seg::need(seg::fam_mscale[f], 2 * int64_t{count});
    for (int32_t e = 1; e <= count; ++e) {
      const int32_t p = element_pid(e, f);
      if (p < 1) continue;
      const double sf_sms = part_word(rdata, p, 5), sf_rms = part_word(rdata, p, 4), T = part_word(rdata, p, 86);
      if (sf_sms == 0.0) continue;
      double s = sf_sms;
      if (T != 0.0) {
        // The stable step grows with the square root of the mass, so the factor is the square of
        // the ratio. A target of 2e-6 over an own step of 1e-6 asks for 4, capped at the part's
        // sf_sms.
        const double ratio = T / own_step(e, f);
        s = std::min(ratio * ratio, sf_sms);
      }
      store_sms_factor(e, f, s, sf_rms);
      store_sms_factor_contact(e, f, s);
      std::fill(X.begin(), X.end(), 0.0f);
      double q = sf_rms;
      sms_element_terms(e, f, s, q, 1.0, 0.0, nodes, X.data());
      sms_add_to_global(f, nodes, X.data(), m, merge, 1);
      // Records the scale in the matrix as 1; sms_applied_scale reads the second word back when
      // the element is removed.
      mscale[2 * (e - 1)] = mscale[2 * (e - 1) + 1] = 1.0;
    }
  }
  // Tied nodes: their mass also goes to their masters, last group first;
  // their couplings go.
  std::vector<uint8_t> keep(static_cast<size_t>(n), 1);
  const int32_t levels = iglobal(w::constraint_levels);
  const int32_t* ptr = levels >= 1 ? seg::optional(ip_jcon_ptr_node, int64_t{levels} + 1) : nullptr;
  const int32_t* list = db_segment(ip_jcon_node).ptr;
  if (ptr != nullptr && list != nullptr) {
    for (int32_t g = 1; g <= levels; ++g)
      for (int32_t k = ptr[g - 1]; k < ptr[g]; ++k) keep[static_cast<size_t>(list[k - 1] - 1)] = 0;
    // Going down through the groups, a master that is itself tied in a lower group has received
    // its share before it passes its own value on.
    for (int32_t g = levels; g >= 1; --g)
      for (int32_t k = ptr[g - 1]; k < ptr[g]; ++k) {
        const int32_t t = list[k - 1];
        if (merge.jcon1 == nullptr) continue;
        const double own = m.val[m.row[m.reorder[2 * (t - 1)] - 1] - 1];
        for (int32_t s = merge.jcon1[2 * (t - 1)]; s < merge.jcon1[2 * t]; ++s) {
          const int32_t master = merge.jcon2[s - 1];
          float& d = m.val[m.row[m.reorder[2 * (master - 1)] - 1] - 1];
          add_to(d, own * merge.scon2[3 * (int64_t{s} - 1) + 2]);
        }
      }
  }
  // Prescribed motion in local axes, or translations beside rotations.
  if (const int32_t* pre = seg::optional(ip_node_ptr_pre, 6 * (int64_t{n} + 1))) {
    const int32_t* rec = db_segment(ip_node_ipresc).ptr;
    std::vector<uint8_t> trans(static_cast<size_t>(n), 0), rot(static_cast<size_t>(n), 0);
    for (int32_t node = 1; node <= n; ++node)
      for (int32_t d = 1; d <= 6; ++d)
        for (int32_t k = pre[6 * (node - 1) + d - 1]; k < pre[6 * node + d - 1]; ++k) {
          (d <= 3 ? trans : rot)[static_cast<size_t>(node - 1)] = 1;
          if (rec != nullptr && rec[10 * (int64_t{k} - 1) + 3] != 0) keep[static_cast<size_t>(node - 1)] = 0;
        }
    // Translations on one side of a pair and rotations on either side part
    // the pair.
    for (int32_t i = 1; i <= n; ++i) {
      const size_t a = static_cast<size_t>(m.reorder[2 * (i - 1) + 1] - 1);
      // row[i - 1] counts from 1, so used as a position from 0 it is already the entry after the
      // diagonal.
      for (int64_t e = m.row[i - 1]; e < m.row[i] - 1; ++e) {
        const size_t b = static_cast<size_t>(m.reorder[2 * (m.col[e] - 1) + 1] - 1);
        if ((trans[a] || trans[b]) && (rot[a] || rot[b])) m.val[e] = 0.0f;
      }
    }
  }
  // The value kept is one more than the number of entries that remain, as sms_finish_matrix
  // returns it.
  iglobal(w::sms_entries) = sms_finish_matrix(m, mass, keep.data(), seg::need(ip_sms_nsf, n));
}

}  // namespace

SmsMatrix sms_store_matrix() {
  SmsMatrix m;
  m.nodes = iglobal(w::node_count);
  m.gpu = gpu_path();
  const int64_t n = m.nodes;
  m.reorder = seg::need(ip_sms_reorder, 2 * n);
  m.row = seg::need(ip_sms_row, n + 1);
  m.col = db_segment(ip_sms_col).ptr;
  m.val = db_segment(ip_sms_val).ptr;
  m.precon = seg::need(ip_sms_precon, n);
  // On the GPU path base 0 holds once sms_gpu_init has run. The set-up calls before that do not
  // read it; they count from 1.
  m.base = m.gpu ? 0 : 1;
  return m;
}

SmsMerge sms_store_merge() {
  const int64_t n = iglobal(w::node_count);
  SmsMerge g;
  g.merge = seg::optional(ip_node_merge, n);
  g.jcon1 = seg::optional(ip_jcon1, 2 * n + 2);
  if (g.jcon1 != nullptr) {
    const int64_t entries = int64_t{g.jcon1[2 * n]} - 1;
    g.jcon2 = seg::optional(ip_jcon2, entries);
    g.scon2 = seg::optional(ip_scon2, 3 * entries);
    // Without the lists that go with it the pointer array is dropped, and with it the merge map. A
    // merged node seen by sms_add_to_global therefore has its dependences at hand.
    if (entries > 0 && (g.jcon2 == nullptr || g.scon2 == nullptr)) g.jcon1 = nullptr;
  }
  if (g.jcon1 == nullptr) g.merge = nullptr;
  return g;
}

void init_sms_info() {
  const int32_t count = preprocess::records(kKeyword);
  if (count <= 0) return;
  const init_mesh::Records rec(kKeyword);
  iglobal(w::sms_mode) = 0;
  korvane::write_iinfo("[ SELECTIVE MASS SCALING ]", 0, 26, 0);
  korvane::write_blank();
  for (int32_t l = 1; l <= count; ++l) {
    std::string title;
    int32_t nonblank = 0;
    korvane::set_title(rec.text(l, 160), title, nonblank, 160);
    title.erase(title.find_last_not_of(' ') + 1);
    char entity[21] = {};
    get_entity_type(rec.i(l, 1), entity);
    std::string entity_name(entity, 20);
    entity_name.erase(entity_name.find_last_not_of(' ') + 1);
    korvane::write_iinfo("  COMMAND ID                  ", l, 30, 1);
    korvane::write_cinfo("  TITLE                       ", title, 30, static_cast<int32_t>(title.size()));
    korvane::write_cinfo("  Entity type                 ", entity_name, 30, static_cast<int32_t>(entity_name.size()));
    korvane::write_iinfo("  Entity ID                   ", rec.i(l, 2), 30, 1);
    korvane::write_rinfo("  sf_sms                      ", rec.r(l, 1), 30);
    korvane::write_rinfo("  sf_rms                      ", rec.r(l, 2), 30);
    korvane::write_rinfo("  Target time step            ", rec.r(l, 3), 30);
    korvane::write_rinfo("  Start time                  ", rec.r(l, 4), 30);
    korvane::write_blank();
  }
  const int32_t parts = iglobal(w::part_count);
  if (parts <= 0) return;
  double* rdata = seg::need(ip_part_rdata, 1000 * int64_t{parts});
  std::vector<int> listed(static_cast<size_t>(parts) + 1);
  // Commands are applied in order, so for a part named twice the later one holds. The start time
  // is a single value and comes from the last command.
  for (int32_t l = 1; l <= count; ++l) {
    const int32_t type = rec.i(l, 1);
    int32_t id = rec.i(l, 2);
    const double sf_sms = rec.r(l, 1), sf_rms = rec.r(l, 2), target = rec.r(l, 3);
    if (sf_sms > 0.0) iglobal(w::sms_mode) = 1;
    rglobal(w::sms_start_time) = rec.r(l, 4);
    // An entity that does not exist stops the run at the command's data line.
    std::string title;
    int32_t line = 0;
    korvane::set_title(rec.text(l, 160), title, line, 160);
    line += 1;
    int matched = 0;
    if (type == 100 || type == 7) {
      int set = type == 100 ? -100 : id;
      mark_parts_in_set(listed.data(), matched, set, 0);
      // The lookup reports an unknown set by turning `set` into -1, which is why it works on a
      // copy and the message still has the ID.
      if (set == -1) korvane::error1(kKeyword, l, line, 2, 277, 1, id, rec.i(l, 3), 0);
    } else if (type == 6) {
      int32_t nid = 0, eid = 0, pid = 0;
      keyword::include_transform_id_off(nid, eid, pid, rec.i(l, 3));
      if (part_u2i(id + pid, 0) == 0) korvane::error1(kKeyword, l, line, 2, 1, 1, id, rec.i(l, 3), 3);
      listed[0] = id + pid;
      matched = 1;
    }
    for (int k = 0; k < matched; ++k) {
      const int32_t p = part_u2i(listed[static_cast<size_t>(k)], 0);
      if (p < 1) continue;
      // A factor of 0 or left out means no rotational scaling, which is a factor of 1.
      part_word(rdata, p, 4) = sf_rms == 0.0 ? 1.0 : sf_rms;
      part_word(rdata, p, 5) = sf_sms;
      part_word(rdata, p, 86) = target;
    }
  }
}

// Allocates and fills the matrix in the order its steps depend on: numbering, count of entries,
// columns, values. The switch to indices from 0 comes last, since all steps before it count from
// 1. Call it after init_sms_info, which sets the mode and the part factors.
void init_sms_setup() {
  const int64_t n = iglobal(w::node_count);
  if (iglobal(w::sms_mode) != 0)
    for (int32_t f = 1; f <= 9; ++f)
      grow((std::string("ip_") + kFamilyNames[f] + "_sms").c_str(), "s", 3 * int64_t{std::max(0, iglobal(f))});
  if (iglobal(w::sms_mode) != 1 || n <= 0) return;
  grow("ip_sms_nsf", "r", n);
  const bool gpu = gpu_path();
  grow("ip_sms_reorder", "i", 2 * n);
  grow("ip_sms_row", "i", n + 1);
  // Asks only for what the scratch array lacks; one that is long enough is left as it is.
  grow("ip_scratch_1", "i", std::max<int64_t>(0, n + 1 - db_segment(ip_scratch_1).count));
  init_sms_1(store_mesh(), gpu, seg::need(ip_sms_reorder, 2 * n));
  // sms_values compares a target step with own_step, which reads the element sizes, so they are
  // formed before it.
  compute_face_area(0);
  compute_element_size();
  // The counting pass writes no columns, hence the null pointer; its result sizes the column and
  // value arrays.
  const int32_t entries = sms_pattern(store_mesh(), gpu, seg::need(ip_sms_reorder, 2 * n), seg::need(ip_sms_row, n + 1),
                                      nullptr, seg::need(ip_scratch_1, n + 1), 1);
  iglobal(w::sms_entries) = entries;
  grow("ip_sms_col", "i", entries);
  // The mask, then the constraint codes of the set-up: the prescribed
  // motion rebuilds the codes every step and keeps these.
  grow("ip_sms_bc", "i", 4 * n);
  if (gpu) {
    grow("ip_sms_acc", "r", 3 * n);
    grow("ip_sms_force", "r", 3 * n);
  }
  grow("ip_sms_val", "s", entries);
  grow("ip_sms_precon", "r", n);
  // The acceleration step lends the solve 7 vectors of n: the working force,
  // three work vectors and the step's extra mass.
  grow("ip_scratch_2", "r", std::max<int64_t>(0, 7 * n - db_segment(ip_scratch_2).count));
  // The first 3n words are the mask by matrix index, free (1) to begin with; the last n are the
  // constraint codes by node.
  int32_t* mask = seg::need(ip_sms_bc, 4 * n);
  std::fill(mask, mask + 3 * n, 1);
  const int32_t* codes = seg::optional(ip_node_bc, n);
  for (int64_t i = 0; i < n; ++i) mask[3 * n + i] = codes ? codes[i] : 0;
  SmsMatrix m = sms_store_matrix();
  sms_pattern(store_mesh(), gpu, m.reorder, m.row, m.col, seg::need(ip_scratch_1, n + 1), 2);
  sms_values(m);
  if (gpu) sms_gpu_init(m.nodes, m.row, m.col);
}

bool sms_in_force() { return iglobal(w::sms_mode) == 1 && rglobal(w::time) >= rglobal(w::sms_start_time); }

void sms_acceleration() {
  const int32_t gpu = iglobal(w::gpu_time_integration);
  if (gpu < 0) return;
  const int64_t n = iglobal(w::node_count);
  if (n <= 0) return;
  const SmsMatrix m = sms_store_matrix();
  const double* force = seg::need(ip_node_force, 3 * n);
  double* acc = seg::need(ip_node_acc, 3 * n);
  int32_t* mask = seg::need(ip_sms_bc, 3 * n);
  const int32_t bodies = iglobal(w::rigid_body_count);
  const int32_t* nptr = bodies > 0 ? seg::optional(ip_rigid_nptr, int64_t{bodies} + 1) : nullptr;
  const int32_t* rnode = nptr ? db_segment(ip_rigid_node).ptr : nullptr;
  const int32_t* bc = seg::optional(ip_node_bc, n);
  double* work = seg::need(ip_scratch_2, 7 * n);
  // A null pointer tells the solve, and the choice of solver below, that no node carries extra
  // mass in this step.
  const double* extra = sms_extra_mass(work + 6 * n) ? work + 6 * n : nullptr;
  // The GPU module knows the matrix alone: a step with added or contact mass
  // is solved on the host, on the same matrix.
  if (gpu == 0 || extra != nullptr) {
    const SmsSolveResult r = sms_solve(m, acc, mask, force, extra, work + 3 * n, work + 4 * n, work + 5 * n, bc, bodies,
                                       nptr, rnode, kSmsTolerance);
    if (r.status == 0) return;
    char line[160];
    std::snprintf(line, sizeof line, "  Selective mass scaling: %s at iteration %d in direction %c (squared residual ratio %.3E)",
                  r.status == 1 ? "no convergence" : "breakdown", r.iterations, "xyz"[r.direction - 1], r.ratio);
    screen_and_report(line);
    korvane::error1(0, 0, 0, 0, r.status == 1 ? 481 : 482, 1, r.iterations, 0, 0);
  }
  // The GPU module solves; without it no step may run on unsolved forces.
  if (!gpu_conjugate_ready()) korvane::error0(0, 0, 0, 0, 480, 1);
  // sms_force and sms_acc are in matrix order and scaled; the two conversions around the run lead
  // from nodal force to nodal acceleration.
  double* rhs = seg::need(ip_sms_force, 3 * n);
  double* solution = seg::need(ip_sms_acc, 3 * n);
  sms_gpu_dbl1(m, force, rhs, mask, bc, bodies, nptr, rnode);
  gpu_conjugate_run_(solution, rhs, mask);
  sms_gpu_dbl2(m, solution, acc);
}

double sms_applied_scale(int32_t element, int32_t family) {
  const int32_t count = iglobal(family);
  const double* mscale = seg::need(seg::fam_mscale[family], 2 * int64_t{count});
  return std::max(1.0, mscale[2 * (int64_t{element} - 1) + 1]);
}

// Sums the added mass and the contact mass of each node into `extra` and tells whether any node
// has some. The array is written in full even when the answer is false, which clears what the
// scratch memory held.
bool sms_extra_mass(double* extra) {
  const int64_t n = iglobal(w::node_count);
  const double* added = seg::optional(ip_node_addmass, n);
  for (int64_t i = 0; i < n; ++i) extra[i] = added ? added[i] : 0.0;
  if (iglobal(w::contact_forces) == 1 && iglobal(w::contact_count) > 0) {
    const int64_t c = iglobal(w::contact_count);
    if (const float* a = seg::optional(ip_csup_addmass, c * n))
      for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < c; ++k) extra[i] += static_cast<double>(a[i * c + k]);
  }
  for (int64_t i = 0; i < n; ++i)
    if (extra[i] != 0.0) return true;
  return false;
}

void sms_remove_element(int32_t element, int32_t family) {
  const double s = sms_factor(element, family);
  if (s == 0.0) return;
  // The terms in the matrix are those of the applied scale; the scale the
  // step asks for is 0 whenever the element needs none.
  const double v = sms_applied_scale(element, family);
  iglobal(w::sms_matrix_changed) = 1;
  float X[64 * 64];
  int32_t nodes[64];
  double q = rms_factor(element, family);
  // r = 0 and s = v give minus the couplings now in the matrix. For a coupling of 2 the diagonals
  // go from 9 back to 7 and the pair from -2 to 0.
  sms_element_terms(element, family, s, q, 0.0, v, nodes, X);
  // The terms come back with the set-up diagonal (R - 1) m w_i / max(1, s)
  // of a rotational factor R above 1: it leaves with the element, as the
  // couplings do.
  for (int32_t i = 0; i < sms_family_nodes(family); ++i) X[64 * i + i] = -X[64 * i + i];
  sms_add_to_global(family, nodes, X, sms_store_matrix(), sms_store_merge(), 0);
}

// Adds the difference between two scales instead of assembling again. It does not record the new
// scale in the element's mscale words, which sms_remove_element reads later, so the caller must
// keep them in step with the matrix.
void sms_change_element_scale(int32_t element, int32_t family, double applied, double scale) {
  iglobal(w::sms_matrix_changed) = 1;
  float X[64 * 64];
  int32_t nodes[64];
  // The coupling carries the rotational factor as the set-up terms do (and
  // the energy and erosion passes read it so); no diagonal mass is added.
  double q = 1.0;
  const double r = std::max(1.0, rms_factor(element, family));
  // For a factor of 4 and a scale going from 1 to 1.5 the difference is 0.5 x 4 = 2, so the
  // couplings grow from 4 to 6 units. Removal at scale 1.5 takes away 1.5 x 4 = 6.
  sms_element_terms(element, family, (scale - applied) * sms_factor(element, family) * r, q, 1.0, 0.0, nodes, X);
  sms_add_to_global(family, nodes, X, sms_store_matrix(), sms_store_merge(), 0);
}

void sms_upload_values() {
  if (iglobal(w::gpu_time_integration) < 1 || iglobal(w::sms_mode) != 1 || iglobal(w::sms_matrix_changed) != 1) return;
  // Run-time changes touch values alone, so the pattern on the GPU stays valid and the value array
  // is all that has to go over.
  gpu_set_mass_matrix_val_(db_segment(ip_sms_val).ptr);
}
