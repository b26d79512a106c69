// Element smoothing load (*LOAD_ELEMENT_SMOOTHING): inside a time window the
// velocity of every non-corner node of a selected quadratic or cubic solid
// relaxes towards the velocity its corners give it by interpolation; the
// corners take the opposite momentum by their weights, and the kinetic
// energy removed goes to the damping energy.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/loads/loads.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kKeyword = 219;
// Both the integer and the real segment hold 100 words per command. The 64-bit type makes kWords *
// n a 64-bit product, so a long command list does not overflow it.
constexpr int64_t kWords = 100;
constexpr int32_t kFamilies[6] = {3, 4, 5, 6, 8, 9};
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

// A request for zero words is dropped here, so commands that select no element leave the list
// segment as it was; load_element_smooth therefore tests the list pointer for null.
void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

// One higher-order node: its local number and up to eight corners with
// their weights (local numbers from 1).
struct Tie {
  // Both node and corner count from 1 inside the element, so 1 is taken off before they index the
  // node list of an element.
  int32_t node;
  int32_t count;
  int32_t corner[8];
  float weight[8];
};

// Row order fixes the node numbers: edge e carries node 5 + e in family 3 and nodes 5 + 2e and 6 +
// 2e in family 5. The order within a pair matters for family 5, whose first edge node lies nearer
// the first corner.
constexpr int kTetEdges[6][2] = {{1, 2}, {2, 3}, {3, 1}, {2, 4}, {3, 4}, {1, 4}};
constexpr int kHexEdges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                  {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};
// Corners run around the face, so for corner j the entries j + 1 and j + 3 (modulo 4) are its
// neighbours and j + 2 is the opposite one. The weights of family 6 rely on this cycle.
constexpr int kHexFaces[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
constexpr int kTetFaces[4][3] = {{1, 3, 2}, {1, 2, 4}, {3, 4, 2}, {1, 4, 3}};
// Hexahedron corners in parametric position (-1 or +1 per axis).
constexpr int kHexCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Builds the tie table of one family from the edge, face and corner tables. The weights of a tie
// add up to 1 within their rounding, so a uniform velocity gives practically no correction. An
// unlisted family returns an empty table.
std::vector<Tie> ties_of(int32_t family) {
  std::vector<Tie> t;
  auto add = [&](int32_t node, std::initializer_list<std::pair<int, float>> cw) {
    Tie x{node, 0, {}, {}};
    for (const auto& [c, w] : cw) {
      x.corner[x.count] = c;
      x.weight[x.count++] = w;
    }
    t.push_back(x);
  };
  switch (family) {
  case 3:
    for (int e = 0; e < 6; ++e) add(5 + e, {{kTetEdges[e][0], 0.5f}, {kTetEdges[e][1], 0.5f}});
    break;
  case 4:
    for (int e = 0; e < 12; ++e) add(9 + e, {{kHexEdges[e][0], 0.5f}, {kHexEdges[e][1], 0.5f}});
    for (int f = 0; f < 6; ++f)
      add(21 + f, {{kHexFaces[f][0], 0.25f}, {kHexFaces[f][1], 0.25f}, {kHexFaces[f][2], 0.25f}, {kHexFaces[f][3], 0.25f}});
    add(27, {{1, 0.125f}, {2, 0.125f}, {3, 0.125f}, {4, 0.125f}, {5, 0.125f}, {6, 0.125f}, {7, 0.125f}, {8, 0.125f}});
    break;
  case 5:
    for (int e = 0; e < 6; ++e) {
      add(5 + 2 * e, {{kTetEdges[e][0], 2.0f / 3.0f}, {kTetEdges[e][1], 1.0f / 3.0f}});
      add(6 + 2 * e, {{kTetEdges[e][0], 1.0f / 3.0f}, {kTetEdges[e][1], 2.0f / 3.0f}});
    }
    for (int f = 0; f < 4; ++f)
      add(17 + f, {{kTetFaces[f][0], 1.0f / 3.0f}, {kTetFaces[f][1], 1.0f / 3.0f}, {kTetFaces[f][2], 1.0f / 3.0f}});
    break;
  case 6:
    for (int e = 0; e < 12; ++e) {
      add(9 + 2 * e, {{kHexEdges[e][0], 2.0f / 3.0f}, {kHexEdges[e][1], 1.0f / 3.0f}});
      add(10 + 2 * e, {{kHexEdges[e][0], 1.0f / 3.0f}, {kHexEdges[e][1], 2.0f / 3.0f}});
    }
    for (int f = 0; f < 6; ++f)
      for (int j = 0; j < 4; ++j) {
        const int* c = kHexFaces[f];
        // A face node takes 4/9 from its nearest corner, 2/9 from the two neighbours and 1/9 from
        // the opposite corner, rounded to four digits.
        add(33 + 4 * f + j, {{c[j], 0.4444f}, {c[(j + 1) % 4], 0.2222f}, {c[(j + 3) % 4], 0.2222f}, {c[(j + 2) % 4], 0.1111f}});
      }
    for (int i = 0; i < 8; ++i) {
      Tie x{57 + i, 8, {}, {}};
      for (int k = 0; k < 8; ++k) {
        int differ = 0;
        // The number of axes on which two corners differ selects the weight: 0 is the nearest
        // corner, 3 the one across the body diagonal. With one corner at 0, three at 1, three at 2
        // and one at 3, the sum is 0.2963 + 0.44445 + 0.22221 + 0.03704 = 1.
        for (int a = 0; a < 3; ++a) differ += kHexCorner[i][a] != kHexCorner[k][a] ? 1 : 0;
        static constexpr float w[4] = {0.2963f, 0.14815f, 0.07407f, 0.03704f};
        x.corner[k] = k + 1;
        x.weight[k] = w[differ];
      }
      t.push_back(x);
    }
    break;
  default:
    break;
  }
  return t;
}

}  // namespace

// Reads the commands once and packs them for load_element_smooth: parameters in two segments, the
// chosen elements as one flat list, and a pointer array that tells which part of the list belongs
// to which command. The command count is stored even when it is zero, because the step routine
// decides by it.
void init_element_smoothing_stage() {
  const int32_t n = preprocess::records(kKeyword);
  iglobal(3048) = std::max(n, 0);
  if (n <= 0) return;
  const init_mesh::Records rec(kKeyword);
  grow("ip_elsmooth_idata", "i", kWords * n);
  grow("ip_elsmooth_rdata", "r", kWords * n);
  grow("ip_elsmooth_ptr", "i", n + 1);
  std::vector<int32_t> pairs;
  // Entry c is one past the last pair of command c, counted from 1. Commands with 3, 0 and 2
  // elements give 1, 4, 4, 6, so an empty command has equal neighbours.
  std::vector<int32_t> first(static_cast<size_t>(n) + 1, 1);
  korvane::write_iinfo("[ ELEMENT SMOOTHING ]", 0, 21, 0);
  korvane::write_blank();
  for (int32_t c = 1; c <= n; ++c) {
    const int32_t type = rec.i(c, 3), id = rec.i(c, 4);
    // A zero xi stands for 1, and below a zero t_end stands for 1e20, which leaves the window
    // open.
    const double tdec = rec.r(c, 1), xi = rec.r(c, 2) == 0.0 ? 1.0 : rec.r(c, 2), t_beg = rec.r(c, 3);
    const double t_end = rec.r(c, 4) == 0.0 ? 1e20 : rec.r(c, 4), vdiff = rec.r(c, 5);
    const int32_t before = static_cast<int32_t>(pairs.size() / 2);
    // An undefined entity is named at its id (field 2 of the data line
    // after the title and the id line), whether or not the model holds
    // elements the smoothing acts on.
    korvane::error_code(kKeyword, c, 1, 2);
    if (type != 100) {
      // The marked nodes are not used afterwards; the call is made for its check of the entity.
      std::vector<int> nodes(static_cast<size_t>(std::max<int64_t>(iglobal(w::node_count), 0)) + 1);
      int kind = type, eid = id;
      mark_nodes_in_set(kind, eid, nodes.data(), kKeyword);
    }
    for (const int32_t f : kFamilies) {
      const int32_t count = iglobal(f);
      if (count <= 0) continue;
      std::vector<int> marks(static_cast<size_t>(count));
      int kind = type == 100 ? 7 : type, eid = type == 100 ? -100 : id;
      mark_elements_in_set(kind, eid, f, marks.data(), kKeyword);
      for (int32_t e = 1; e <= count; ++e)
        if (marks[static_cast<size_t>(e - 1)] != 0) pairs.insert(pairs.end(), {e, f});
    }
    const int32_t listed = static_cast<int32_t>(pairs.size() / 2) - before;
    first[static_cast<size_t>(c)] = static_cast<int32_t>(pairs.size() / 2) + 1;
    int32_t* idata = seg::need(ip_elsmooth_idata, kWords * n) + kWords * (c - 1);
    double* rdata = seg::need(ip_elsmooth_rdata, kWords * n) + kWords * (c - 1);
    idata[0] = rec.i(c, 1);
    idata[1] = listed;
    // load_element_smooth reads these words by position: 0 is the decay time, 2 and 3 the window,
    // 4 the factor xi.
    rdata[0] = tdec;
    rdata[1] = vdiff;
    rdata[2] = t_beg;
    rdata[3] = t_end;
    rdata[4] = xi;
    std::string title;
    int32_t nonblank = 0;
    korvane::set_title(rec.text(c, 160), title, nonblank, 160);
    // For an all-blank title find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased and the placeholder below takes over.
    title.erase(title.find_last_not_of(' ') + 1);
    if (title.empty()) title = "-no title-";
    char entity[21] = {};
    get_entity_type(type == 100 ? 7 : type, entity);
    std::string entity_name(entity, 20);
    entity_name.erase(entity_name.find_last_not_of(' ') + 1);
    korvane::write_iinfo("  COMMAND ID                  ", rec.i(c, 1), 30, 1);
    korvane::write_cinfo("  TITLE                       ", title, 30, static_cast<int32_t>(title.size()));
    korvane::write_cinfo("  Entity type                 ", entity_name, 30, static_cast<int32_t>(entity_name.size()));
    korvane::write_iinfo("  Entity ID                   ", type == 100 ? 0 : id, 30, 1);
    korvane::write_rinfo("  tdec                        ", tdec, 30);
    korvane::write_rinfo("  xi                          ", xi, 30);
    korvane::write_rinfo("  t_beg                       ", t_beg, 30);
    korvane::write_rinfo("  t_end                       ", t_end, 30);
    korvane::write_iinfo("  Number of elements          ", listed, 30, 1);
    korvane::write_rinfo("  vdiff_min                   ", vdiff, 30);
    korvane::write_blank();
  }
  int32_t* ptr = seg::need(ip_elsmooth_ptr, n + 1);
  for (int32_t c = 0; c <= n; ++c) ptr[c] = first[static_cast<size_t>(c)];
  grow("ip_elsmooth_list", "i", static_cast<int64_t>(pairs.size()));
  if (!pairs.empty()) std::copy(pairs.begin(), pairs.end(), seg::need(ip_elsmooth_list, static_cast<int64_t>(pairs.size())));
}

// Works in two phases: momentum corrections of the listed elements are summed in scratch memory,
// then applied to the velocities together. Since no velocity changes during the first phase,
// elements sharing a node see the same starting state and their order does not matter beyond
// rounding.
void load_element_smooth() {
  const int32_t n = iglobal(3048);
  if (n <= 0) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_elsmooth_idata, kWords * n);
  const double* rdata = seg::need(ip_elsmooth_rdata, kWords * n);
  const int32_t* ptr = seg::need(ip_elsmooth_ptr, n + 1);
  const int32_t* list = db_segment(ip_elsmooth_list).ptr;
  double* v = seg::need(ip_node_velo, 3 * nodes);
  const double* m = seg::need(ip_node_mass, nodes);
  double* p = seg::need(ip_scratch_2, 3 * nodes);
  // Indexed by element family and built on the first call.
  static const std::vector<Tie> kTies[10] = {{}, {}, {}, ties_of(3), ties_of(4), ties_of(5), ties_of(6), {}, {}, {}};
  std::fill_n(p, 3 * nodes, 0.0);
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  bool any = false;
  int32_t nl[64];
  for (int32_t c = 0; c < n; ++c) {
    const double* r = rdata + kWords * c;
    // Both window ends are excluded, so a command with t_beg = 0 does nothing at time 0.
    if (!(r[2] < t && t < r[3]) || idata[kWords * c + 1] == 0 || list == nullptr) continue;
    for (int32_t j = ptr[c]; j < ptr[c + 1]; ++j) {
      const int32_t e = list[2 * (j - 1)], f = list[2 * (j - 1) + 1];
      const std::vector<Tie>& ties = kTies[f];
      // Failed elements and families without a tie table take no part.
      if (ties.empty() || element_fail(e, f) != 0) continue;
      element_nodes(e, f, nl);
      const double kappa = (f == 3 || f == 5) ? 0.025 : 0.00625;
      const double dte = element_dt(e, f);
      // This is a mass: the share of the element mass that takes part in this step. The decay time
      // is not allowed below the element's own time step, which also covers tdec = 0. With dt a
      // tenth of the decay time, 1 - exp(-0.1) = 0.095, so a tetrahedron with xi = 1 uses 0.025 *
      // 0.095 = 0.0024 of its mass.
      const double w = kappa * r[4] * (1.0 - std::exp(-dt / std::max(r[0], dte))) * element_mass(e, f);
      any = true;
      for (const Tie& tie : ties) {
        const int64_t h = nl[tie.node - 1] - 1;
        double D[3];
        // D becomes the interpolated corner velocity minus the node's own. A mid-edge node at 3
        // between corners at 0 and 2 gives D = -3 + 0 + 1 = -2: the node receives -2w and the
        // corners +w each.
        for (int d = 0; d < 3; ++d) D[d] = -v[3 * h + d];
        for (int k = 0; k < tie.count; ++k) {
          const int64_t q = nl[tie.corner[k] - 1] - 1;
          for (int d = 0; d < 3; ++d) D[d] += tie.weight[k] * v[3 * q + d];
        }
        for (int d = 0; d < 3; ++d) p[3 * h + d] += w * D[d];
        for (int k = 0; k < tie.count; ++k) {
          const int64_t q = nl[tie.corner[k] - 1] - 1;
          for (int d = 0; d < 3; ++d) p[3 * q + d] -= tie.weight[k] * w * D[d];
        }
      }
    }
  }
  // Without an active element the velocities and the damping energy stay untouched.
  if (!any) return;
  // Nodes of a radial deformation keep their velocities.
  if (const int32_t rc = iglobal(w::radial_deformation_commands); rc > 0)
    if (const int32_t* rd = seg::optional(ip_radial_def_idata, 10 * int64_t{rc})) {
      const int32_t* rl = db_segment(ip_radial_def_list).ptr;
      for (int32_t k = 0; k < rc && rl != nullptr; ++k)
        for (int32_t i = rd[10 * k]; i <= rd[10 * k + 1]; ++i) {
          const int64_t q = rl[i - 1] - 1;
          // Done after the summation, because several elements may have added to the same node.
          p[3 * q] = p[3 * q + 1] = p[3 * q + 2] = 0.0;
        }
    }
  double removed = 0.0;
  for (int64_t i = 0; i < nodes; ++i) {
    // A node without mass cannot turn momentum into velocity, so it is passed over before the
    // division.
    if (m[i] == 0.0) continue;
    double before = 0.0, after = 0.0;
    for (int d = 0; d < 3; ++d) {
      before += v[3 * i + d] * v[3 * i + d];
      v[3 * i + d] += p[3 * i + d] / m[i];
      after += v[3 * i + d] * v[3 * i + d];
    }
    // Nodes that speed up count negative here, so the sum is the net loss of kinetic energy.
    removed += 0.5 * m[i] * (before - after);
  }
  rglobal(w::damping_energy) += removed;
}
