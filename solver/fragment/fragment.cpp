// Fragments of the solid mesh. At result output steps the live solid elements
// are grouped into pieces joined through shared corner nodes (and through the
// tied copies of a split node), every piece is measured from its nodes, and
// the *FRAGMENT_CLEANUP commands erode the elements of their part that lie in
// pieces below a mass or kinetic-energy threshold.
#include "solver/fragment/fragment.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/materials/mat_main.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math.h"

namespace korvane {

namespace {

// Keyword number under which the clean-up commands are read and their errors reported.
constexpr int32_t kKwCleanup = 48;
constexpr int32_t kKwPetrify = 187;
// Leading nodes of an element that count as corners, indexed by solid family 1 to 9; entry 0 is a
// filler because families start at 1. Pieces are joined through these nodes, so changing an entry
// changes what counts as connected.
constexpr int32_t kCornerNodes[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
// Words per command in both clean-up tables. Command 3 starts after word 20, so its part is
// iclean(21) and its time, mass and energy limits are rclean(21), rclean(22) and rclean(23).
constexpr int64_t kCleanupWords = 10;
// Control words: fragments of the last report (0 on steps without one) and
// the number of clean-up commands.
constexpr int32_t kFragmentCountWord = 1081;
constexpr int32_t kCleanupCountWord = 3031;

std::string label(const char* text) { return report_label(text); }

// Only lengthens a table: n is the length wanted, have the present one, and the difference is
// added. A table that is already long enough is left alone.
void grow_to(const char* name, const char* heap, int64_t n, int64_t have) {
  if (n > have) db_expand_long(name, 0, n - have, heap);
}

bool solid(int32_t family) { return family >= 1 && family <= 9; }

}  // namespace

// error_code is the only call here that receives c, so it has to run before the file lookup, which
// gets just the keyword.
void name_fragment_cleanup(int32_t c, int32_t line) {
  error_code(kKwCleanup, c, line, -1);
  char file[101] = {};
  int32_t at = 0, field = 0;
  ::get_file_and_line(kKwCleanup, file, at, field);
  std::string name(file, 100);
  // Trailing blanks go first. For an all-blank name find_last_not_of returns npos, npos + 1 wraps
  // to 0 and the whole string is erased; the next line then works on an empty string without harm.
  name.erase(name.find_last_not_of(' ') + 1);
  name.erase(0, name.find_first_not_of(' '));
  error_source("FRAGMENT_CLEANUP", name, at);
}

// Leaves without growing a table when nothing in the run needs fragments; the output bit is
// therefore settled before it is tested.
void init_fragment_tables() {
  iglobal(kFragmentCountWord) = 0;
  // The vulnerable area assessment numbers the connected pieces of its target.
  if (preprocess::records(175) > 0) iglobal(w::fragment_output) |= 1;
  const bool wanted = (iglobal(w::fragment_output) & 1) != 0 || preprocess::records(kKwPetrify) > 0 ||
                      preprocess::records(kKwCleanup) > 0;
  if (!wanted) return;
  // One entry per element; a fragment of a lone node past that is not kept.
  const int64_t ne = std::max<int64_t>(iglobal(w::element_count), 1);
  grow_to("ip_frag_num", "i", ne, db_segment(ip_frag_num).count);
  grow_to("ip_frag_list", "i", ne, db_segment(ip_frag_list).count);
  grow_to("ip_frag_mass", "s", ne, db_segment(ip_frag_mass).count);
  // Vectors take three reals per fragment and the shape nine, so fragment 2 has its centre in
  // words 4 to 6 and its shape in words 10 to 18.
  grow_to("ip_frag_cog", "s", 3 * ne, db_segment(ip_frag_cog).count);
  grow_to("ip_frag_velo", "s", 3 * ne, db_segment(ip_frag_velo).count);
  grow_to("ip_frag_spin", "s", 3 * ne, db_segment(ip_frag_spin).count);
  grow_to("ip_frag_shape", "s", 9 * ne, db_segment(ip_frag_shape).count);
  init_fragment_cleanup();
}

// Copies the commands into the tables that the worker reads at run time. The count is stored
// before the early return, so a run without commands also sets the word that the worker and the
// main loop entry test.
void init_fragment_cleanup() {
  const init_mesh::Records rec(kKwCleanup);
  const int32_t commands = rec.count;
  iglobal(kCleanupCountWord) = commands;
  if (commands < 1) return;
  grow_to("ip_frag_iclean", "i", kCleanupWords * commands, db_segment(ip_frag_iclean).count);
  grow_to("ip_frag_rclean", "r", kCleanupWords * commands, db_segment(ip_frag_rclean).count);
  auto iclean = db_segment(ip_frag_iclean);
  auto rclean = db_segment(ip_frag_rclean);
  write_iinfo("[ FRAGEMENT CLEANUP ]", 0, 21, 0);
  write_blank();
  for (int32_t c = 1; c <= commands; ++c) {
    std::string title;
    int32_t titled = 0;
    set_title(init_mesh::record_title(rec.text(c, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // Line within the command that holds the data, for the error reports: 2 without a title line,
    // 3 with one.
    const int32_t line = (titled != 0 ? 2 : 1) + 1;
    const int32_t pid = rec.i(c, 3);
    // The table keeps the internal part number, because the worker compares it with element_pid;
    // messages show pid, the number from the input.
    const int32_t part = part_u2i(pid, 0);
    if (part < 1) {
      name_fragment_cleanup(c, line);
      error1(kKwCleanup, c, line, 1, 1, 1, pid, 0, 0);
    }
    // Time, minimum mass, minimum energy. Only the last two are refused when negative: a negative
    // time passes and makes the command due at the first report that reaches the clean-up.
    const double values[3] = {rec.r(c, 1), rec.r(c, 2), rec.r(c, 3)};
    // A time, a mass and an energy that are not finite numbers compare with
    // nothing: refused like a negative threshold, which could never fire.
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(values[k]) || (k > 0 && values[k] < 0.0)) {
        name_fragment_cleanup(c, line);
        error0(kKwCleanup, c, line, 2 + k, 857, 1);
      }
    const int64_t b = kCleanupWords * (c - 1);
    iclean(b + 1) = part;
    for (int k = 0; k < 3; ++k) rclean(b + 1 + k) = values[k];
    write_iinfo(label("  COMMAND ID"), rec.i(c, 1), 30, 1);
    write_cinfo(label("  TITLE"), title.empty() ? std::string("-no title-") : title, 30, 160);
    write_iinfo(label("  Part ID"), pid, 30, 1);
    write_rinfo(label("  Cleanup time"), values[0], 30);
    write_rinfo(label("  Minimum fragment mass"), values[1], 30);
    write_rinfo(label("  Minimum kinetic energy"), values[2], 30);
    write_blank();
  }
}

// Builds the box from the principal moments. For a box with edges 1, 2, 3 these are proportional
// to 13, 10, 5 (sums of two squared edges), which is enough to recover the proportions; the volume
// then fixes the size.
void write_fragment_model(int32_t, int32_t, int32_t, const float*, const float*, const float*, float, double volume,
                          const double* inertia, float* shape) {
  // Six distinct entries xx, yy, zz, xy, yz, zx, scaled by the largest.
  double t[6] = {inertia[0], inertia[4], inertia[8], inertia[3], inertia[7], inertia[2]};
  double s = 0.0;
  for (double x : t) s = std::max(s, std::abs(x));
  std::fill(shape, shape + 9, 0.0f);
  // A fragment without extent (one node, or all nodes on its centre) has no
  // box.
  if (!(s > 0.0) || !std::isfinite(s)) return;
  // The solver gets entries no larger than 1. The eigenvectors do not depend on the scale, but
  // they must be found while ev still belongs to the scaled t; only afterwards are the eigenvalues
  // multiplied back.
  for (double& x : t) x /= s;
  double ev[3], vec[9];
  eigval_3x3_symm(t, ev);
  eigvec_3x3_symm(t, ev, vec);
  for (double& l : ev) l *= s;
  // Adding two moments and taking off the third leaves twice one squared edge, up to a common
  // factor: 13, 10, 5 give 2, 8, 18, whose roots stand as 1 : 2 : 3.
  double a[3] = {ev[1] + ev[2] - ev[0], ev[0] + ev[2] - ev[1], ev[0] + ev[1] - ev[2]};
  // A combination below zero by rounding only (a flat or thin piece) is 0.
  for (double& x : a) x = x > 0.0 ? std::sqrt(x) : 0.0;
  const double product = a[0] * a[1] * a[2];
  // Cube root, because f stretches all three edges. With roots 1.414, 2.828, 4.243 the product is
  // 16.97; a volume of 6 gives f = 0.707 and edges 1, 2, 3. If an edge or the volume is zero, f
  // stays 1 and the vectors show directions and proportions, not true lengths.
  const double f = product > 0.0 && volume > 0.0 ? std::pow(volume / product, 0.3333333333333333) : 1.0;
  for (int k = 0; k < 3; ++k)
    for (int d = 0; d < 3; ++d) shape[3 * k + d] = static_cast<float>(f * a[k] * vec[3 * k + d]);
}

// Three stages that share map, the fragment number of each node: a flood fill from seed nodes sets
// it, sums over the nodes measure each piece, and the due clean-up commands look up the piece of
// an element through its first node. The early returns before the sums also skip the clean-up, so
// a due command stays pending for a later report.
int32_t node_splitting_fragment_distribution_zel(int32_t mode, const int32_t* mark, int32_t* result) {
  const int32_t nn = iglobal(w::node_count);
  const int64_t ne = iglobal(w::element_count);
  iglobal(kFragmentCountWord) = 0;
  auto num = db_segment(ip_frag_num);
  auto list = db_segment(ip_frag_list);
  if (nn < 1 || num.count < ne || list.count < ne) return 0;
  const int32_t* c1 = seg::optional(ip_node_ccon1, int64_t{nn} + 1);
  const auto c2 = db_segment(ip_node_ccon2);
  if (c1 == nullptr) return 0;
  const int32_t groups = iglobal(w::split_group_count);
  const int32_t* sptr = groups > 0 ? seg::optional(ip_split_ptr, int64_t{groups} + 1) : nullptr;
  const auto slist = db_segment(ip_split_list);
  const int32_t* n2g = groups > 0 ? seg::optional(ip_split_n2g, 2 * int64_t{nn}) : nullptr;
  const bool split = groups > 0 && sptr != nullptr && n2g != nullptr;
  // Split rows are 12 words long and counted from 1, so column 2 of row 3 is word 26. The code
  // below uses column 1 as the node, column 2 as the key that tied copies share, and column 6 as
  // the flag that lets a node be a seed.
  auto split_col = [&](int64_t row, int col) { return slist(12 * (row - 1) + col); };
  auto n2g_row = [&](int32_t n) { return n2g[2 * int64_t{n - 1}]; };
  auto n2g_group = [&](int32_t n) { return n2g[2 * int64_t{n - 1} + 1]; };
  // Node n owns rows c1[n-1] to c1[n] - 1 of c2, each an element number followed by its family.
  // With c1 = 1, 4 node 1 has rows 1 to 3, in words 1 to 6, and its first family is word 2.
  auto first_family = [&](int32_t n) { return c2(2 * int64_t{c1[n - 1]}); };
  auto connected = [&](int32_t n) { return c1[n] > c1[n - 1]; };

  std::vector<int32_t> map(static_cast<size_t>(nn) + 1, 0);
  // Indexed by the user element number, which is unique across families, unlike the pair of k and
  // c that the connection rows hold.
  std::vector<char> taken(static_cast<size_t>(std::max(iglobal(w::largest_element_id), 1)) + 1, 0);
  std::vector<int32_t> queue, fresh;
  queue.reserve(static_cast<size_t>(nn));
  fresh.reserve(static_cast<size_t>(nn));
  for (int64_t f = 1; f <= ne; ++f) num(f) = 0;

  // Seeds in ascending node order. A node passed over once never qualifies
  // again (its map entry only leaves 0, its mark and connections stay), so
  // each rule's search goes on from where it stopped: one sweep of the nodes
  // per report, however many pieces.
  int32_t split_from = 1, element_from = 1;
  // Without usable split tables this yields no seed and the grouping runs on element connections
  // alone.
  auto split_seed = [&]() -> int32_t {
    if (!split) return 0;
    for (; split_from <= nn; ++split_from) {
      const int32_t n = split_from;
      if (map[n] != 0 || mark[n - 1] != 0) continue;
      const int32_t r = n2g_row(n);
      if (r >= 1 && split_col(r, 6) != 0) return n;
    }
    return 0;
  };
  // connected() must be tested before first_family(): a node without rows would read the family
  // from the row of a later node.
  auto element_seed = [&]() -> int32_t {
    for (; element_from <= nn; ++element_from) {
      const int32_t n = element_from;
      if (map[n] == 0 && mark[n - 1] == 0 && connected(n) && solid(first_family(n))) return n;
    }
    return 0;
  };

  int32_t fragments = 0;
  int64_t listed = 0;
  int32_t nodes[64];
  // First seed: a qualifying member among the first rows of the split list.
  int32_t seed = 0;
  if (split)
    for (int32_t p = 1; p <= groups && seed == 0; ++p) {
      const int32_t n = split_col(p, 1);
      if (split_col(p, 6) != 0 && n >= 1 && n <= nn && mark[n - 1] == 0 && n2g_row(n) >= 1) seed = n;
    }
  if (seed == 0) seed = element_seed();
  while (seed != 0) {
    // A fragment past the table length (pieces of lone nodes) is not kept.
    if (fragments >= ne) break;
    const int32_t f = ++fragments;
    map[seed] = f;
    queue.assign(1, seed);
    // Each pass expands the nodes reached by the one before, and the piece is complete when a pass
    // reaches no new node.
    while (!queue.empty()) {
      // Nodes reached in this pass (map -f), expanded by the next one in
      // ascending order.
      fresh.clear();
      for (int32_t q : queue) {
        for (int32_t p = c1[q - 1]; p < c1[q]; ++p) {
          const int32_t k = c2(2 * int64_t{p} - 1), c = c2(2 * int64_t{p});
          // Failed elements join nothing, and this is how a body comes apart: parts linked only
          // through them get different numbers.
          if (!solid(c) || element_fail(k, c) != 0) continue;
          element_nodes(k, c, nodes);
          if (mode == 1) {
            // In mode 1 a single node marked 1 keeps the whole element out, so the fill cannot
            // cross it.
            bool left_out = false;
            for (int j = 0; j < db_family_nodes[c] && !left_out; ++j)
              left_out = nodes[j] >= 1 && nodes[j] <= nn && mark[nodes[j] - 1] == 1;
            if (left_out) continue;
          }
          const int32_t u = element_i2u(k, c);
          if (u < 1 || static_cast<size_t>(u) >= taken.size() || taken[static_cast<size_t>(u)] != 0) continue;
          taken[static_cast<size_t>(u)] = 1;
          num(f) += 1;
          // Elements are stored piece after piece, so num gives the ranges: with num = 3, 2 the
          // elements of fragment 2 are entries 4 and 5.
          if (listed < ne) list(++listed) = u;
          for (int j = 0; j < db_family_nodes[c]; ++j) {
            const int32_t m = nodes[j];
            if (m < 1 || m > nn || map[m] != 0) continue;
            // Nodes after the corners take the number at once but are never expanded, so two
            // pieces that touch only there stay apart. The first piece to reach such a node keeps
            // it.
            map[m] = j < kCornerNodes[c] ? -f : f;
            if (j < kCornerNodes[c]) fresh.push_back(m);
          }
        }
        if (split && n2g_group(q) > 0) {
          const int32_t g = n2g_group(q);
          // Copies in a group count as still tied only while their key equals that of q; a copy
          // with another key is left for a different piece or seed.
          const int32_t key = split_col(n2g_row(q), 2);
          for (int32_t p = sptr[g - 1]; p < sptr[g]; ++p) {
            const int32_t m = split_col(p, 1);
            if (m < 1 || m > nn || m == q || mark[m - 1] != 0 || n2g_row(m) <= 0) continue;
            if (split_col(p, 2) == key && map[m] == 0) {
              map[m] = -f;
              fresh.push_back(m);
            }
          }
        }
      }
      // The fixed order makes the element list independent of the order in which nodes were
      // reached within a pass.
      std::sort(fresh.begin(), fresh.end());
      for (int32_t n : fresh) map[n] = f;
      queue.swap(fresh);
    }
    // Split nodes are used up as seeds before ordinary element nodes, so they influence the
    // numbering of the pieces.
    seed = split_seed();
    if (seed == 0) seed = element_seed();
  }
  iglobal(kFragmentCountWord) = fragments;
  if (fragments == 0) {
    if (mode == 1 && result != nullptr) std::fill(result, result + nn, 0);
    return 0;
  }

  // Properties: mass, centre, velocity, inertia about the centre, spin.
  auto mass = db_segment(ip_frag_mass);
  auto cog = db_segment(ip_frag_cog);
  auto velo = db_segment(ip_frag_velo);
  auto spin = db_segment(ip_frag_spin);
  const double* x = seg::optional(ip_node_coord, 3 * int64_t{nn});
  const double* v = seg::optional(ip_node_velo, 3 * int64_t{nn});
  const double* m = seg::optional(ip_node_mass, nn);
  if (x == nullptr || v == nullptr || m == nullptr) return fragments;
  for (int32_t f = 1; f <= fragments; ++f) {
    mass(f) = 0.0f;
    for (int d = 1; d <= 3; ++d) cog(3 * int64_t{f - 1} + d) = velo(3 * int64_t{f - 1} + d) = spin(3 * int64_t{f - 1} + d) = 0.0f;
  }
  // Entry 0 stays idle so that fragment numbers index directly. J and K hold nine doubles per
  // fragment, by columns.
  std::vector<double> V(static_cast<size_t>(fragments) + 1, 0.0), J(9 * (static_cast<size_t>(fragments) + 1), 0.0),
      K(9 * (static_cast<size_t>(fragments) + 1), 0.0);
  // The order of the node sweeps matters: sums of mass, momentum and first moment, then the
  // division into means, then inertia about the finished centre, and last the spin, which needs
  // the inverse inertia.
  for (int32_t n = 1; n <= nn; ++n) {
    const int32_t f = map[n];
    if (f <= 0) continue;
    const double mn = m[n - 1];
    mass(f) = static_cast<float>(double{mass(f)} + mn);
    for (int d = 0; d < 3; ++d) {
      float& vf = velo(3 * int64_t{f - 1} + d + 1);
      float& cf = cog(3 * int64_t{f - 1} + d + 1);
      vf = static_cast<float>(double{vf} + mn * v[3 * int64_t{n - 1} + d]);
      cf = static_cast<float>(double{cf} + mn * x[3 * int64_t{n - 1} + d]);
    }
  }
  for (int32_t f = 1; f <= fragments; ++f) {
    const float M = mass(f);
    // A piece without mass (nodes of zero mass only) keeps zero means.
    if (!(M > 0.0f)) continue;
    for (int d = 1; d <= 3; ++d) {
      velo(3 * int64_t{f - 1} + d) /= M;
      cog(3 * int64_t{f - 1} + d) /= M;
    }
  }
  for (int32_t n = 1; n <= nn; ++n) {
    const int32_t f = map[n];
    if (f <= 0) continue;
    const double mn = m[n - 1];
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = x[3 * int64_t{n - 1} + k] - double{cog(3 * int64_t{f - 1} + k + 1)};
    // Only one half of the off-diagonal terms is summed (3 is xy, 2 is xz, 7 is yz); the next loop
    // mirrors them before the inversion.
    double* j = &J[9 * static_cast<size_t>(f)];
    j[0] += mn * (d[1] * d[1] + d[2] * d[2]);
    j[4] += mn * (d[0] * d[0] + d[2] * d[2]);
    j[8] += mn * (d[0] * d[0] + d[1] * d[1]);
    j[3] -= mn * d[0] * d[1];
    j[2] -= mn * d[0] * d[2];
    j[7] -= mn * d[1] * d[2];
  }
  for (int32_t f = 1; f <= fragments; ++f) {
    double* j = &J[9 * static_cast<size_t>(f)];
    j[1] = j[3];
    j[5] = j[7];
    j[6] = j[2];
    double det = 0.0;
    inv_3x3(j, &K[9 * static_cast<size_t>(f)], det);
    // A singular inertia, as for a lone node, has no inverse. Zeros in K make the spin come out as
    // 0 instead of infinite or undefined.
    if (det == 0.0 || !std::isfinite(det)) std::fill(&K[9 * static_cast<size_t>(f)], &K[9 * static_cast<size_t>(f)] + 9, 0.0);
  }
  for (int32_t n = 1; n <= nn; ++n) {
    const int32_t f = map[n];
    if (f <= 0) continue;
    const double mn = m[n - 1];
    double d[3], w[3], c[3];
    for (int k = 0; k < 3; ++k) {
      d[k] = x[3 * int64_t{n - 1} + k] - double{cog(3 * int64_t{f - 1} + k + 1)};
      w[k] = v[3 * int64_t{n - 1} + k] - double{velo(3 * int64_t{f - 1} + k + 1)};
    }
    // Position and velocity are both relative to the piece's means, so the spin does not pick up
    // its common motion.
    cross(d, w, c);
    const double* k = &K[9 * static_cast<size_t>(f)];
    for (int r = 0; r < 3; ++r) {
      float& s = spin(3 * int64_t{f - 1} + r + 1);
      // Inverse inertia times this node's angular momentum; the sum over the nodes is the spin of
      // the piece.
      s = static_cast<float>(double{s} + mn * (k[r] * c[0] + k[3 + r] * c[1] + k[6 + r] * c[2]));
    }
  }
  for (int32_t c = 1; c <= 9; ++c)
    for (int32_t k = 1; k <= iglobal(c); ++k) {
      element_nodes(k, c, nodes);
      if (nodes[0] < 1 || nodes[0] > nn) continue;
      const int32_t f = map[nodes[0]];
      // An element's volume goes to the piece of its first node, so it is counted once.
      if (f > 0) V[static_cast<size_t>(f)] += element_volume(k, c);
    }
  auto shape = db_segment(ip_frag_shape);
  for (int32_t f = 1; f <= fragments; ++f)
    write_fragment_model(f, 0, 0, &cog(3 * int64_t{f - 1} + 1), &velo(3 * int64_t{f - 1} + 1),
                         &spin(3 * int64_t{f - 1} + 1), mass(f), V[static_cast<size_t>(f)], &J[9 * static_cast<size_t>(f)],
                         &shape(9 * int64_t{f - 1} + 1));

  if (mode == 1 && result != nullptr) {
    // Spreads the first node's number over the other nodes in element order, so a node shared by
    // elements with different numbers ends with the last one. This changes map itself, which the
    // clean-up below also reads.
    for (int32_t c = 1; c <= 9; ++c)
      for (int32_t k = 1; k <= iglobal(c); ++k) {
        element_nodes(k, c, nodes);
        if (nodes[0] < 1 || nodes[0] > nn) continue;
        const int32_t f = map[nodes[0]];
        if (f == 0) continue;
        for (int j = 0; j < db_family_nodes[c]; ++j)
          if (nodes[j] >= 1 && nodes[j] <= nn) map[nodes[j]] = f;
      }
    for (int32_t n = 1; n <= nn; ++n) result[n - 1] = std::max(map[n], 0);
  }

  // Clean-up commands whose time has come, each once.
  const int32_t commands = iglobal(kCleanupCountWord);
  if (commands > 0) {
    auto iclean = db_segment(ip_frag_iclean);
    auto rclean = db_segment(ip_frag_rclean);
    for (int32_t i = 1; i <= commands; ++i) {
      const int64_t b = kCleanupWords * (i - 1);
      if (!(rglobal(w::time) >= rclean(b + 1))) continue;
      // Pushes the due time out of reach, so that the command does not fire again at the next
      // report.
      rclean(b + 1) = 1e20;
      const int32_t part = iclean(b + 1);
      const double mass_min = rclean(b + 2), energy_min = rclean(b + 3);
      for (int32_t c = 1; c <= 9; ++c)
        for (int32_t k = 1; k <= iglobal(c); ++k) {
          if (element_pid(k, c) != part) continue;
          element_nodes(k, c, nodes);
          if (nodes[0] < 1 || nodes[0] > nn) continue;
          const int32_t f = map[nodes[0]];
          if (f <= 0) continue;
          const double M = mass(f);
          double u2 = 0.0;
          for (int d = 1; d <= 3; ++d) u2 += double{velo(3 * int64_t{f - 1} + d)} * velo(3 * int64_t{f - 1} + d);
          // Energy of the mean motion only; the spin of the piece adds nothing to it.
          const double E = 0.5 * M * u2;
          bool erode = false;
          // A zero limit is switched off, and two limits must both be undercut. M = 2 at speed 3
          // has E = 9: limits of mass 5 and energy 10 erode it, mass 5 and energy 8 do not. With
          // both limits zero every element of the part that lies in a piece goes.
          if (energy_min != 0.0) erode = E < energy_min && (mass_min == 0.0 || M < mass_min);
          else if (mass_min == 0.0) erode = true;
          else erode = M < mass_min;
          // The fragment tables were filled before this point and still describe the pieces as
          // they were before the erosion.
          if (erode) erode_element(k, c, 6);
        }
    }
  }
  return fragments;
}

// Decides whether this step reports. The count is cleared ahead of the early returns, so a skipped
// step does not show the number of an earlier report.
void node_splitting_fragment_distribution() {
  iglobal(kFragmentCountWord) = 0;
  // Fragment lists asked for, or a clean-up to apply: the clean-up acts
  // only inside a report, so its commands start the report themselves.
  if ((iglobal(w::fragment_output) & 1) == 0 && iglobal(kCleanupCountWord) == 0) return;
  if (iglobal(w::benchmark_run) == 1 && db_output_folder().empty()) return;
  const bool due = rglobal(w::since_frame) >= rglobal(w::frame_interval) || rglobal(w::time) > rglobal(w::end_time) ||
                   iglobal(w::output_request) == 1 || iglobal(w::last_pass) == 1;
  if (!due) return;
  const int32_t nn = iglobal(w::node_count);
  const int32_t* free_flags = seg::optional(ip_node_free, nn);
  std::vector<int32_t> none;
  // Without free-node flags a zero array stands in, so that the worker can read a mark for every
  // node and none is barred from being a seed.
  if (free_flags == nullptr) {
    none.assign(static_cast<size_t>(std::max(nn, 1)), 0);
    free_flags = none.data();
  }
  node_splitting_fragment_distribution_zel(0, free_flags, nullptr);
}

}  // namespace korvane
