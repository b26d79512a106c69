// Cluster mass scaling (*SMS_CLUSTER): groups of neighbouring nodes whose
// motion relative to the group's rigid-body motion carries sf times the
// nodal mass on top, while the group's resultant force keeps its true
// inertia; solid elements inside clusters get their sizes enlarged per
// direction so that their stable step grows by sqrt(1 + sf).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/step/sms.h"
#include "solver/step/sms_variants.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math.h"

namespace {

// Groups the nodes picked by each command into clusters and later blends the nodal forces inside
// each cluster with its rigid-body motion. Set-up runs the same selection and growth twice: the
// first pass only counts, so that the segments can be sized, and the second fills the pointers,
// node lists and records and marks the elements inside. sms_cluster then works on those lists,
// keeping per-cluster state in the records and using the sign of a list entry to leave a node out.
// The work taken out by the blending gathers in the records, where sms_cluster_kinetic_energy sums
// it.
constexpr int32_t kKeyword = preprocess::kw::sms_cluster;
// Slots in use, from 0: command number, sf_rot, inertia flag, kept mass, kept inverse inertia,
// three components of the centre's velocity, and the summed work in slot 8.
constexpr int32_t kRecord = 20;                  // reals per cluster
constexpr int64_t kFrontLimit = 100000;          // nodes of one breadth-first front
// Indexed by family, with entry 0 as filler. The largest entry, 64, sets the size of the node
// buffers in cluster_pass.
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
// Tetrahedra have one entry for the whole element, hexahedra one per direction, and families 7 to
// 9 two. set_element_cluster_sf fills as many leading size factors as there are ids and leaves the
// last one of kSizeWords alone.
constexpr int32_t kIds[10] = {0, 1, 3, 1, 3, 1, 3, 2, 2, 2};      // cluster-id entries per element
constexpr int32_t kSizeWords[10] = {0, 2, 4, 2, 4, 2, 4, 3, 3, 3};  // size-factor entries per element
constexpr db_slot<'i'> fam_cluster_id[10] = DB_FAMILY_SLOTS('i', cluster_id);
constexpr db_slot<'r'> fam_size_sf[10] = DB_FAMILY_SLOTS('r', size_sf);
constexpr db_slot<'s'> fam_sms[10] = DB_FAMILY_SLOTS('s', sms);
// Hexahedron direction masks by code.
constexpr int32_t kMask[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};

bool is_tet(int32_t f) { return f == 1 || f == 3 || f == 5; }
bool is_hex(int32_t f) { return f == 2 || f == 4 || f == 6; }

// A zero count requests nothing, so segments sized by the number of kept clusters or nodes are
// fetched with seg::optional during the filling pass.
void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

void fail(int32_t l, int32_t line, int32_t field, int32_t message) { korvane::error0(kKeyword, l, line, field, message, 1); }

// Nodes of the command's entity, rigid-body nodes left out (marks 0/1).
void select_nodes(int32_t l, int32_t type, int32_t id, std::vector<int>& mark) {
  std::fill(mark.begin(), mark.end(), 0);
  switch (type) {
  case 1: {
    int set = id;
    // The call gets a local copy because the value is tested afterwards: -1 is reported against
    // field 2.
    mark_set(set, kw_set_node, mark.data(), 0);
    if (set == -1) fail(l, 1, 2, 7);
    break;
  }
  case 6:
    if (part_u2i(id, 0) == 0) fail(l, 1, 2, 1);
    mark_nodes_in_part(id, mark.data());
    break;
  case 7:
  case 100: {
    std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
    // Type 100 does not use the id of the command and passes -100 as the set instead.
    int count = 0, set = type == 100 ? -100 : id;
    mark_parts_in_set(parts.data(), count, set, 0);
    if (set == -1) fail(l, 1, 2, 2);
    for (int k = 0; k < count; ++k) mark_nodes_in_part(parts[static_cast<size_t>(k)], mark.data());
    break;
  }
  default:
    fail(l, 1, 1, 11);
  }
  // Without a rigid-node segment no node is left out here. sms_cluster tests the rigid marks again
  // at each force blending.
  const int32_t* rigid = seg::optional(ip_node_rigid, static_cast<int64_t>(mark.size()));
  if (rigid != nullptr)
    for (size_t n = 0; n < mark.size(); ++n)
      if (rigid[n] != 0) mark[n] = 0;
  // grow_clusters sums the marks to get the node count that sizes its list, so a mark of 3 would
  // count one node three times.
  for (int& m : mark) m = m != 0 ? 1 : 0;
}

// Single-linkage clusters of the marked nodes under dist_max, by
// breadth-first growth over a cell grid: label[n] = cluster number (from 1),
// 0 for unmarked nodes. Returns the number of clusters grown.
int32_t grow_clusters(int32_t l, const std::vector<int>& mark, double dist_max, std::vector<int32_t>& label) {
  const int64_t nodes = static_cast<int64_t>(mark.size());
  std::fill(label.begin(), label.end(), 0);
  int64_t count = 0;
  for (int m : mark) count += m;
  // A zero distance switches the growth off: all marked nodes form cluster 1, however far apart
  // they lie, and an empty selection gives no cluster.
  if (dist_max == 0.0) {
    for (int64_t n = 0; n < nodes; ++n)
      if (mark[static_cast<size_t>(n)] != 0) label[static_cast<size_t>(n)] = 1;
    return count > 0 ? 1 : 0;
  }
  if (count == 0) fail(l, 1, 2, 130);
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  // The limits start inverted so that the first marked node replaces both of them.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int64_t n = 0; n < nodes; ++n)
    if (mark[static_cast<size_t>(n)] != 0)
      for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], x[3 * n + d]), hi[d] = std::max(hi[d], x[3 * n + d]);
  const double L[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  // The cell edge follows the mean volume per node but is never below dist_max, so a linked node
  // cannot lie beyond the adjacent cells. A box of 10 x 10 x 10 with 1000 nodes and dist_max 0.5
  // gives h = 1; a flat selection has no volume and falls back to dist_max.
  const double h = std::max(std::cbrt(L[0] * L[1] * L[2] / static_cast<double>(count)), dist_max);
  int64_t nc[3];
  // Truncation only widens the cells: a length of 10 with h = 3 gives 3 cells of 3.33. An axis
  // shorter than h gets one cell.
  for (int d = 0; d < 3; ++d) nc[d] = std::max<int64_t>(1, static_cast<int64_t>(L[d] / h));
  // Keeps the grid no larger than the node count by lowering the largest axis counts: 4 x 3 x 2
  // cells for 20 nodes become 3 x 3 x 2. Cells only grow wider, so searching the adjacent ones
  // still suffices.
  while (nc[0] * nc[1] * nc[2] > count) {
    const int64_t top = std::max({nc[0], nc[1], nc[2]});
    for (int64_t& c : nc)
      if (c == top) c = std::max<int64_t>(1, c - 1);
  }
  auto cell_of = [&](int64_t n, int64_t* ijk) {
    for (int d = 0; d < 3; ++d) {
      int64_t i = 0;
      // An axis without extent keeps index 0, which avoids a division by zero. A node on the upper
      // face would get index nc, so the clamp puts it into the last cell.
      if (L[d] > 0.0) i = static_cast<int64_t>((x[3 * n + d] - lo[d]) / (L[d] / static_cast<double>(nc[d])));
      ijk[d] = std::clamp<int64_t>(i, 0, nc[d] - 1);
    }
  };
  const int64_t cells = nc[0] * nc[1] * nc[2];
  // Counts are stored one place up, so that after the running sum start[c] to start[c + 1] - 1 are
  // the list positions of cell c.
  std::vector<int64_t> start(static_cast<size_t>(cells) + 1, 0);
  std::vector<int32_t> list(static_cast<size_t>(count));
  std::vector<int64_t> cell(static_cast<size_t>(nodes), -1);
  for (int64_t n = 0; n < nodes; ++n) {
    if (mark[static_cast<size_t>(n)] == 0) continue;
    int64_t ijk[3];
    cell_of(n, ijk);
    cell[static_cast<size_t>(n)] = (ijk[2] * nc[1] + ijk[1]) * nc[0] + ijk[0];
    ++start[static_cast<size_t>(cell[static_cast<size_t>(n)]) + 1];
  }
  for (int64_t c = 0; c < cells; ++c) start[static_cast<size_t>(c + 1)] += start[static_cast<size_t>(c)];
  {
    // Each cell lists its nodes in descending number.
    std::vector<int64_t> end(start.begin() + 1, start.end());
    for (int64_t n = 0; n < nodes; ++n)
      if (cell[static_cast<size_t>(n)] >= 0) list[static_cast<size_t>(--end[static_cast<size_t>(cell[static_cast<size_t>(n)])])] = static_cast<int32_t>(n);
  }
  std::vector<int32_t> front, next;
  int32_t c = 0;
  const double d2 = dist_max * dist_max;
  // Grows one whole cluster from its seed, front by front, until a front finds no new node. Links
  // chain: nodes at 0, 0.9 and 1.8 with dist_max 1 share a cluster although the outer two are 1.8
  // apart.
  auto grow_from = [&](int32_t seed) {
    ++c;
    label[static_cast<size_t>(seed)] = c;
    front.assign(1, seed);
    while (!front.empty()) {
      next.clear();
      for (const int32_t p : front) {
        int64_t ijk[3];
        cell_of(p, ijk);
        for (int64_t i = std::max<int64_t>(0, ijk[0] - 1); i <= std::min(nc[0] - 1, ijk[0] + 1); ++i)
          for (int64_t j = std::max<int64_t>(0, ijk[1] - 1); j <= std::min(nc[1] - 1, ijk[1] + 1); ++j)
            for (int64_t k = std::max<int64_t>(0, ijk[2] - 1); k <= std::min(nc[2] - 1, ijk[2] + 1); ++k) {
              const int64_t cc = (k * nc[1] + j) * nc[0] + i;
              for (int64_t s = start[static_cast<size_t>(cc)]; s < start[static_cast<size_t>(cc + 1)]; ++s) {
                const int32_t q = list[static_cast<size_t>(s)];
                // Any nonzero label, negative ones included, means that the node is already taken.
                if (q == p || label[static_cast<size_t>(q)] != 0) continue;
                double r2 = 0.0;
                for (int d = 0; d < 3; ++d) r2 += (x[3 * int64_t{q} + d] - x[3 * int64_t{p} + d]) * (x[3 * int64_t{q} + d] - x[3 * int64_t{p} + d]);
                // The comparison is strict, so nodes exactly dist_max apart are not linked.
                // Squared lengths avoid the root.
                if (r2 >= d2) continue;
                // The test comes before the push, so the error is raised for the node that would
                // take the next front past kFrontLimit.
                if (static_cast<int64_t>(next.size()) >= kFrontLimit) fail(l, 0, 0, 111);
                // The negative label marks a node waiting in the next front. Being nonzero, it
                // stops another node of the current front from queuing it twice; it turns positive
                // once the front is done.
                label[static_cast<size_t>(q)] = -c;
                next.push_back(q);
              }
            }
      }
      for (const int32_t q : next) label[static_cast<size_t>(q)] = c;
      front.swap(next);
    }
  };
  // The first seed is the first node of the cell list, later seeds the
  // lowest-numbered node still unlabelled.
  grow_from(list[0]);
  for (int64_t n = 0; n < nodes; ++n)
    if (mark[static_cast<size_t>(n)] != 0 && label[static_cast<size_t>(n)] == 0) grow_from(static_cast<int32_t>(n));
  return c;
}

// Direction code of an element whose nodes carry cluster numbers L (1-based
// positions through L[p - 1]).
int32_t direction_code(int32_t f, const int32_t* L) {
  auto e = [&](int a, int b) { return L[a - 1] == L[b - 1]; };
  if (is_tet(f)) {
    // A tetrahedron counts only as a whole: one node in another cluster gives code 0.
    for (int p = 1; p < kNodes[f]; ++p)
      if (L[p] != L[0]) return 0;
    return 1;
  }
  if (is_hex(f)) {
    // Each flag asks whether the four edges along one direction have both ends in the same
    // cluster; the two ends are what matters, not all four edges sharing one cluster. Only the
    // eight corners are compared, for the larger hexahedra too. With nodes 1 to 4 in one cluster
    // and 5 to 8 in another, d1 and d2 hold and d3 does not, which gives code 4.
    const bool d1 = e(1, 2) && e(4, 3) && e(5, 6) && e(8, 7);
    const bool d2 = e(1, 4) && e(2, 3) && e(6, 7) && e(5, 8);
    const bool d3 = e(1, 5) && e(4, 8) && e(3, 7) && e(2, 6);
    // kMask holds all eight combinations of the three flags, so one of the codes matches.
    for (int32_t code = 0; code < 8; ++code)
      if (kMask[code][0] == (d1 ? 1 : 0) && kMask[code][1] == (d2 ? 1 : 0) && kMask[code][2] == (d3 ? 1 : 0)) return code;
    return 0;
  }
  // Here a means that the triangles 1-2-5 and 4-3-6 each lie in one cluster, and b that the three
  // edges joining them do. Two triangles in two different clusters give code 1; code 3 needs all
  // six corners in one cluster.
  const bool a = e(1, 2) && e(2, 5) && e(3, 4) && e(4, 6);
  const bool b = e(1, 4) && e(2, 3) && e(5, 6);
  return a && b ? 3 : a ? 1 : b ? 2 : 0;
}

// The stored id is the command number l, not a cluster number, because set_element_cluster_sf uses
// it to index the factors kept per command.
void store_element_cluster_id(int32_t element, int32_t f, int32_t code, int32_t l) {
  if (f < 1 || f > 9) return;
  int32_t* id = seg::optional(fam_cluster_id[f], int64_t{kIds[f]} * iglobal(f));
  if (id == nullptr) return;
  id += int64_t{kIds[f]} * (element - 1);
  if (is_tet(f)) {
    if (code == 1) id[0] = l;
  } else if (is_hex(f)) {
    // All three directions are written, zeros included: code 4 under command 2 stores 2, 2, 0.
    for (int d = 0; d < 3; ++d) id[d] = l * kMask[code][d];
  } else {
    if (code == 1 || code == 3) id[0] = l;
    if (code == 2 || code == 3) id[1] = l;
  }
}

// Runs after the filling pass has stored the ids. An entry with id 0 keeps the size factor it
// already has.
void set_element_cluster_sf(const double* sf) {
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f);
    const int32_t* id = seg::optional(fam_cluster_id[f], int64_t{kIds[f]} * count);
    double* s = seg::optional(fam_size_sf[f], int64_t{kSizeWords[f]} * count);
    if (id == nullptr || s == nullptr) continue;
    for (int32_t e = 0; e < count; ++e) {
      const int32_t* ie = id + int64_t{kIds[f]} * e;
      double* se = s + int64_t{kSizeWords[f]} * e;
      for (int k = 0; k < kIds[f]; ++k)
        if (ie[k] != 0) se[k] = sf[ie[k] - 1];
      // Hexahedra hand the smallest direction factor to the contact.
      if (is_hex(f) && (ie[0] | ie[1] | ie[2]) != 0 && seg::optional(fam_sms[f], 3 * int64_t{count}) != nullptr)
        store_sms_factor_contact(e + 1, f, std::min({se[0], se[1], se[2]}));
    }
  }
}

// One set-up pass over the commands (1 counts, 2 fills); returns the
// cluster node total.
int64_t cluster_pass(int32_t pass) {
  const init_mesh::Records rec(kKeyword);
  const int32_t commands = iglobal(w::sms_cluster_commands);
  const int64_t nodes = iglobal(w::node_count);
  std::vector<int> mark(static_cast<size_t>(nodes));
  std::vector<int32_t> label(static_cast<size_t>(nodes));
  // Both passes add up the count from zero. They must find the same clusters, since the second
  // writes into segments sized by the first.
  iglobal(w::sms_cluster_count) = 0;
  int64_t total = 0, filled = 0;
  double* sf_of = seg::need(ip_sms_cluster_sf, commands);
  for (int32_t l = 1; l <= commands; ++l) {
    const int32_t type = rec.i(l, 1), id = rec.i(l, 2), flag = rec.i(l, 3);
    const double sf = rec.r(l, 1), dist_max = rec.r(l, 2);
    // A zero on the command means the default 1 + sf, so sf = 9 gives a rotational factor of 10.
    const double sf_rot = rec.r(l, 3) == 0.0 ? 1.0 + sf : rec.r(l, 3);
    // The last two reals of the line carry no meaning: a value there has no
    // effect (named in the counting pass).
    if (pass == 1)
      for (int k = 4; k <= 5; ++k)
        if (rec.r(l, k) != 0.0) korvane::warning_at_field(kKeyword, l, 1, k + 3, 912);
    sf_of[l - 1] = sf;
    select_nodes(l, type, id, mark);
    const int32_t grown = grow_clusters(l, mark, dist_max, label);
    // Clusters of two or more nodes are kept, numbered in growth order.
    std::vector<int64_t> size(static_cast<size_t>(grown) + 1, 0);
    for (int64_t n = 0; n < nodes; ++n)
      if (label[static_cast<size_t>(n)] > 0) ++size[static_cast<size_t>(label[static_cast<size_t>(n)])];
    // Zero marks a dropped cluster. Sizes 3, 1, 2 become numbers 1, 0, 2, with 2 clusters and 5
    // nodes kept.
    std::vector<int32_t> renumber(static_cast<size_t>(grown) + 1, 0);
    int32_t kept = 0;
    int64_t kept_nodes = 0;
    for (int32_t c = 1; c <= grown; ++c)
      if (size[static_cast<size_t>(c)] >= 2) renumber[static_cast<size_t>(c)] = ++kept, kept_nodes += size[static_cast<size_t>(c)];
    // Clusters of the earlier commands come first, so g0 is the offset from this command's numbers
    // to the global ones.
    const int32_t g0 = iglobal(w::sms_cluster_count);
    iglobal(w::sms_cluster_count) = g0 + kept;
    total += kept_nodes;
    // The counting pass ends here because the segments below are not grown until it has returned.
    if (pass != 2) continue;
    int32_t* ptr = seg::need(ip_sms_cluster_ptr, int64_t{g0} + kept + 1);
    int32_t* list = seg::optional(ip_sms_cluster_node, filled + kept_nodes);
    int32_t* n2c = seg::need(ip_sms_cluster_n2c, nodes);
    double* data = seg::optional(ip_sms_cluster_data, int64_t{kRecord} * (g0 + kept));
    // Pointers are 1-based positions in the node list, and the entry after the last cluster closes
    // it: sizes 3 and 2 give 1, 4, 6.
    ptr[0] = 1;
    for (int32_t c = 1; c <= grown; ++c) {
      const int32_t k = renumber[static_cast<size_t>(c)];
      if (k != 0) ptr[g0 + k] = ptr[g0 + k - 1] + static_cast<int32_t>(size[static_cast<size_t>(c)]);
    }
    // Slots are taken from each cluster's end, so a cluster lists its nodes
    // in descending number.
    std::vector<int32_t> slot(static_cast<size_t>(kept) + 1);
    for (int32_t k = 1; k <= kept; ++k) slot[static_cast<size_t>(k)] = ptr[g0 + k];
    for (int64_t n = 0; n < nodes; ++n) {
      const int32_t c = label[static_cast<size_t>(n)];
      const int32_t k = c > 0 ? renumber[static_cast<size_t>(c)] : 0;
      // The label now holds the kept number, so nodes of dropped clusters read as 0 in the element
      // loop below.
      label[static_cast<size_t>(n)] = k;
      if (k == 0) continue;
      // The slot starts one past the cluster's last position and is lowered before use. With
      // pointers 1 and 4 the lowest node goes to position 3, which is list[2].
      list[--slot[static_cast<size_t>(k)] - 1] = static_cast<int32_t>(n + 1);
      // A node may belong to one cluster only. Each command visits a node once, so a nonzero entry
      // means that an earlier command has claimed it.
      if (n2c[n] != 0) fail(l, 0, 0, 56);
      n2c[n] = g0 + k;
    }
    filled += kept_nodes;
    for (int32_t k = 1; k <= kept; ++k) {
      double* r = data + int64_t{kRecord} * (g0 + k - 1);
      // The command number is held as a real and cast back to an integer whenever it indexes the
      // factors.
      r[0] = l;
      r[1] = sf_rot;
      r[2] = flag;
    }
    korvane::write_iinfo("  COMMAND ID                  ", l, 30, 1);
    korvane::write_rinfo("  dist_max                    ", dist_max, 30);
    korvane::write_rinfo("  sf                          ", sf, 30);
    korvane::write_rinfo("  sf_rot                      ", sf_rot, 30);
    korvane::write_iinfo("  Inertia flag                ", flag, 30, 1);
    korvane::write_iinfo("  Number of clusters          ", kept, 30, 1);
    korvane::write_blank();
    // Solid elements lying inside the clusters of this command.
    int32_t nl[64], L[64];
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        element_nodes(e, f, nl);
        bool inside = true;
        for (int p = 0; p < kNodes[f] && inside; ++p) {
          // A node number outside the mesh counts as unclustered, which rules the element out.
          L[p] = nl[p] >= 1 && nl[p] <= nodes ? label[static_cast<size_t>(nl[p] - 1)] : 0;
          inside = L[p] != 0;
        }
        // The nodes may lie in different clusters of this command; direction_code then decides
        // which directions count.
        if (inside) store_element_cluster_id(e, f, direction_code(f, L), l);
      }
  }
  return total;
}

}  // namespace

// Sums mass, first moments and inertia about the origin over list positions first to last
// (1-based, both included), then shifts the inertia to the centre of mass, scales it by q and
// inverts it. Negative list entries are skipped.
void sms_cluster_inertia(const int32_t* list, const double* mass, const double* x, double q, double* inv,
                         double& total, double* centre, int32_t isotropic, int64_t first, int64_t last) {
  double M = 0.0, s[3] = {0.0, 0.0, 0.0}, I[3] = {0.0, 0.0, 0.0}, P[3] = {0.0, 0.0, 0.0};
  for (int64_t j = first; j <= last; ++j) {
    const int32_t n = list[j - 1];
    if (n < 0) continue;
    const double m = mass[n - 1];
    const double* p = x + 3 * int64_t{n - 1};
    M += m;
    for (int d = 0; d < 3; ++d) s[d] += m * p[d];
    I[0] += m * (p[1] * p[1] + p[2] * p[2]);
    I[1] += m * (p[0] * p[0] + p[2] * p[2]);
    I[2] += m * (p[0] * p[0] + p[1] * p[1]);
    // The products of inertia carry their minus sign from here on, in the order xy, yz, xz.
    P[0] -= m * p[0] * p[1];
    P[1] -= m * p[1] * p[2];
    P[2] -= m * p[0] * p[2];
  }
  total = M;
  // Returns before the division by the mass and leaves inv unwritten, so the caller has to preset
  // it or test the total.
  if (M == 0.0) {
    centre[0] = centre[1] = centre[2] = 0.0;
    return;
  }
  for (int d = 0; d < 3; ++d) centre[d] = s[d] / M;
  const double* C = centre;
  // Parallel-axis shift. Unit masses at x = 1 and x = 3 give 10 about the y axis through the
  // origin; taking off 2 x 2 squared leaves 2 about their centre.
  I[0] -= M * (C[1] * C[1] + C[2] * C[2]);
  I[1] -= M * (C[0] * C[0] + C[2] * C[2]);
  I[2] -= M * (C[0] * C[0] + C[1] * C[1]);
  const double jmax = std::max({I[0], I[1], I[2]});
  double J[9] = {};
  // The isotropic form puts the largest moment on all three axes and drops the products, so a
  // single number describes the inverse.
  if (isotropic != 0) {
    J[0] = J[4] = J[8] = jmax * q;
  } else {
    // One percent of the largest moment is mixed in to keep the matrix invertible for nodes on a
    // line: moments 0, 2, 2 become 0.02, 2, 2 before the factor q.
    J[0] = (0.99 * I[0] + 0.01 * jmax) * q;
    J[4] = (0.99 * I[1] + 0.01 * jmax) * q;
    J[8] = (0.99 * I[2] + 0.01 * jmax) * q;
    J[1] = J[3] = (P[0] + M * C[0] * C[1]) * q;
    J[5] = J[7] = (P[1] + M * C[1] * C[2]) * q;
    J[2] = J[6] = (P[2] + M * C[0] * C[2]) * q;
  }
  // All the mass sits in one point, so the inverse is zero and the cluster gets no angular
  // acceleration.
  if (jmax == 0.0) {
    std::fill_n(inv, 9, 0.0);
    return;
  }
  double det = 0.0;
  inv_3x3(J, inv, det);
}

void init_sms_cluster_stage() {
  const int32_t commands = preprocess::records(kKeyword);
  iglobal(w::sms_cluster_commands) = std::max(commands, 0);
  iglobal(w::sms_cluster_count) = 0;
  if (commands <= 0 || iglobal(w::node_count) <= 0) return;
  // This segment comes before the counting pass, which already writes the factors; the others wait
  // for the counted sizes.
  grow("ip_sms_cluster_sf", "r", commands);
  const int64_t total = cluster_pass(1);
  // An error found while counting stops the set-up before anything is sized from the counts.
  if (iglobal(w::error_state) != 0) return;
  const int64_t clusters = iglobal(w::sms_cluster_count);
  // One word more than there are clusters, for the closing pointer.
  grow("ip_sms_cluster_ptr", "i", clusters + 1);
  grow("ip_sms_cluster_data", "r", kRecord * clusters);
  grow("ip_sms_cluster_node", "i", total);
  grow("ip_sms_cluster_n2c", "i", iglobal(w::node_count));
  korvane::write_iinfo("[ SMS CLUSTER ]", 0, 15, 0);
  korvane::write_blank();
  cluster_pass(2);
  set_element_cluster_sf(seg::need(ip_sms_cluster_sf, commands));
}

// The first count is of kept clusters, so commands whose groups all have a single node do not make
// it positive.
bool sms_variants_present() {
  return iglobal(w::sms_cluster_count) > 0 || iglobal(w::sms_linear_count) > 0 || iglobal(w::sms_rolling_count) > 0;
}

// Mode 1 only rewrites the added mass of tied nodes; any other mode blends the forces in place,
// three reals per node.
void sms_cluster(double* force, const double* total_mass, int32_t mode) {
  const int32_t clusters = iglobal(w::sms_cluster_count);
  if (clusters <= 0) return;
  const int64_t n = iglobal(w::node_count);
  const int32_t* ptr = seg::need(ip_sms_cluster_ptr, int64_t{clusters} + 1);
  int32_t* list = seg::need(ip_sms_cluster_node, int64_t{ptr[clusters]} - 1);
  double* data = seg::need(ip_sms_cluster_data, int64_t{kRecord} * clusters);
  const double* sf = seg::need(ip_sms_cluster_sf, iglobal(w::sms_cluster_commands));
  const double* node_mass = seg::need(ip_node_mass, n);
  const int32_t* merge = seg::optional(ip_node_merge, n);
  if (mode == 1) {
    // Tied nodes carry their scaled mass explicitly and are not blended.
    double* addmass = seg::optional(ip_node_addmass, n);
    if (merge == nullptr || addmass == nullptr) return;
    for (int32_t c = 0; c < clusters; ++c) {
      const double s = sf[static_cast<int32_t>(data[kRecord * c]) - 1];
      for (int32_t j = ptr[c]; j < ptr[c + 1]; ++j) {
        // The force blending may already have negated the entry, so the node number is its
        // absolute value.
        const int32_t k = std::abs(list[j - 1]);
        // The result replaces the added mass: s = 4 with added mass 1 and nodal mass 2 gives 12. A
        // second call on that value would give 56, so addmass must be fresh each time.
        if (merge[k - 1] != 0) addmass[k - 1] = s * (addmass[k - 1] + node_mass[k - 1]);
      }
    }
    return;
  }
  const double* x = seg::need(ip_node_coord, 3 * n);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  // The velocity update's step, over which the blended forces work.
  const double dt = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
  for (int32_t c = 0; c < clusters; ++c) {
    double* rec = data + int64_t{kRecord} * c;
    const int32_t first = ptr[c], last = ptr[c + 1] - 1;
    if (first > last) continue;
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      // The minus sign stays in the stored list and nothing here turns it back, so a node once
      // found tied or rigid stays out of the blending in later calls.
      if (k > 0 && ((merge != nullptr && merge[k - 1] != 0) || (rigid != nullptr && rigid[k - 1] != 0))) list[j - 1] = -k;
    }
    // The zeros matter: the branch with kept values sets only the diagonal of inv.
    double inv[9] = {}, M = 0.0, C[3];
    // With flag 0 the full inertia is formed anew in each call. Otherwise the isotropic one is
    // formed once, and its mass and inverse are kept in slots 3 and 4; a zero in slot 3 means not
    // yet formed.
    if (rec[2] == 0.0 || rec[3] == 0.0) {
      sms_cluster_inertia(list, total_mass, x, rec[1], inv, M, C, rec[2] != 0.0 ? 1 : 0, first, last);
      if (M == 0.0) continue;
      if (rec[2] != 0.0) rec[3] = M, rec[4] = inv[0];
    } else {
      M = rec[3];
      inv[0] = inv[4] = inv[8] = rec[4];
      // The centre moves with the nodes, so it is formed anew from current positions and masses
      // even when mass and inertia are kept.
      double s[3] = {0.0, 0.0, 0.0}, m = 0.0;
      for (int32_t j = first; j <= last; ++j) {
        const int32_t k = list[j - 1];
        if (k < 0) continue;
        m += total_mass[k - 1];
        for (int d = 0; d < 3; ++d) s[d] += total_mass[k - 1] * x[3 * int64_t{k - 1} + d];
      }
      for (int d = 0; d < 3; ++d) C[d] = m != 0.0 ? s[d] / m : 0.0;
    }
    double G[3] = {0.0, 0.0, 0.0}, F[3] = {0.0, 0.0, 0.0}, K[3] = {0.0, 0.0, 0.0};
    // Momentum, resultant force and moment about the centre must be complete before the second
    // loop, which overwrites the forces they are summed from.
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      if (k < 0) continue;
      const double* f = force + 3 * int64_t{k - 1};
      const double* vk = v + 3 * int64_t{k - 1};
      const double m = total_mass[k - 1];
      const double r[3] = {x[3 * int64_t{k - 1}] - C[0], x[3 * int64_t{k - 1} + 1] - C[1], x[3 * int64_t{k - 1} + 2] - C[2]};
      for (int d = 0; d < 3; ++d) G[d] += m * vk[d], F[d] += f[d];
      K[0] += r[1] * f[2] - r[2] * f[1];
      K[1] += r[2] * f[0] - r[0] * f[2];
      K[2] += r[0] * f[1] - r[1] * f[0];
    }
    for (int d = 0; d < 3; ++d) rec[5 + d] = G[d] / M;
    const double aC[3] = {F[0] / M, F[1] / M, F[2] / M};
    // Angular acceleration on the inertia scaled by sf_rot.
    double alpha[3];
    // The inverse is symmetric, so reading it by rows or by columns gives the same result.
    for (int i = 0; i < 3; ++i) alpha[i] = inv[i] * K[0] + inv[3 + i] * K[1] + inv[6 + i] * K[2];
    // Share of its own force that a node keeps: sf = 3 gives 0.25.
    const double keep = 1.0 / (1.0 + sf[static_cast<int32_t>(rec[0]) - 1]);
    double work = 0.0;
    for (int32_t j = first; j <= last; ++j) {
      const int32_t k = list[j - 1];
      if (k < 0) continue;
      double* f = force + 3 * int64_t{k - 1};
      const double r[3] = {x[3 * int64_t{k - 1}] - C[0], x[3 * int64_t{k - 1} + 1] - C[1], x[3 * int64_t{k - 1} + 2] - C[2]};
      // Rigid-body acceleration at the node: that of the centre plus the cross product of alpha
      // and r.
      const double rig[3] = {aC[0] + alpha[1] * r[2] - alpha[2] * r[1], aC[1] + alpha[2] * r[0] - alpha[0] * r[2],
                             aC[2] + alpha[0] * r[1] - alpha[1] * r[0]};
      const double m = total_mass[k - 1];
      for (int d = 0; d < 3; ++d) {
        // Two unit masses on the x axis with x forces 8 and 0 and sf = 3 have a centre
        // acceleration of 4 and get 5 and 3. The sum stays 8, while the difference falls from 8 to
        // 2, a quarter.
        const double blended = keep * f[d] + (1.0 - keep) * m * rig[d];
        // The velocity at the step's middle, as the velocity update forms it.
        const double mid = v[3 * int64_t{k - 1} + d] + (m != 0.0 ? 0.5 * dt * blended / m : 0.0);
        // Counts the power of the force part that the blending removes, so it must come before
        // f[d] is overwritten.
        work += (f[d] - blended) * mid;
        f[d] = blended;
      }
    }
    // Adds to the total of the earlier steps; nothing in this function resets it.
    rec[8] += work * dt;
  }
}

// Returns the running sum of work from slot 8 of all records, not a value formed from the current
// velocities.
double sms_cluster_kinetic_energy() {
  const int32_t clusters = iglobal(w::sms_cluster_count);
  const double* data = seg::optional(ip_sms_cluster_data, int64_t{kRecord} * clusters);
  if (data == nullptr) return 0.0;
  double e = 0.0;
  for (int32_t c = 0; c < clusters; ++c) e += data[int64_t{kRecord} * c + 8];
  return e;
}
