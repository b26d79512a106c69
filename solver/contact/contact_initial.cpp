// *INITIAL_CONTACT: contact state carried into a run. Each line names a
// contact point by its position in its slave triangle's point list and the
// nodes of the slave and master triangles, with the point's penetration and
// stick vector; the line is put back into the point it came from.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kw_initial_contact = 116;

// A node under node splitting stands for the node it was split from.
int32_t origin_node(int32_t n, const int32_t* n2m) {
  if (n2m == nullptr || n < 1) return n;
  return n2m[n - 1] != 0 ? n2m[n - 1] : n;
}

}  // namespace

void read_initial_contact_super() {
  const init_mesh::Records rec(kw_initial_contact);
  const int32_t lines = rec.count;
  if (lines <= 0) return;
  // Internal nodes of every line: slave (fields 2-4) and master (5-7).
  std::vector<int32_t> nodes(6 * static_cast<size_t>(lines));
  for (int32_t r = 1; r <= lines; ++r)
    for (int32_t k = 0; k < 6; ++k) {
      const int32_t id = rec.i(r, 2 + k);
      const int32_t n = node_u2i(id, 0);
      if (n == 0) error1(kw_initial_contact, r, 1, 2 + k, 16, 1, id, 0, 0);
      nodes[6 * static_cast<size_t>(r - 1) + static_cast<size_t>(k)] = n;
    }
  const int64_t nn = iglobal(w::node_count);
  const int32_t ntri = iglobal(w::contact_triangles);
  if (ntri <= 0 || iglobal(w::contact_count) <= 0) return;
  // Lines grouped by their first slave node and by their first master node.
  std::vector<int32_t> slave_ptr(static_cast<size_t>(nn) + 2, 0), master_ptr(static_cast<size_t>(nn) + 2, 0);
  for (int32_t r = 0; r < lines; ++r) {
    ++slave_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r)])];
    ++master_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r) + 3])];
  }
  for (size_t k = 1; k < slave_ptr.size(); ++k) {
    slave_ptr[k] += slave_ptr[k - 1];
    master_ptr[k] += master_ptr[k - 1];
  }
  std::vector<int32_t> slave_list(static_cast<size_t>(lines)), master_list(static_cast<size_t>(lines));
  for (int32_t r = lines - 1; r >= 0; --r) {
    slave_list[static_cast<size_t>(--slave_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r)])])] = r;
    master_list[static_cast<size_t>(--master_ptr[static_cast<size_t>(nodes[6 * static_cast<size_t>(r) + 3])])] = r;
  }
  const auto split = db_segment(ip_split_n2m);
  const int32_t* n2m = iglobal(w::split_group_count) > 0 && split.count >= nn ? split.data() : nullptr;
  const auto conn = db_segment(ip_csup_conn);
  std::vector<int32_t> slave_of(static_cast<size_t>(lines), 0), master_of(static_cast<size_t>(lines), 0);
  auto sum_min = [](int32_t a, int32_t b, int32_t c, int64_t& sum, int32_t& low) {
    sum = int64_t{a} + b + c;
    low = std::min({a, b, c});
  };
  for (int32_t t = 1; t <= ntri; ++t) {
    int32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = origin_node(conn(3 * int64_t{t - 1} + 1 + k), n2m);
    int64_t S;
    int32_t M;
    sum_min(c[0], c[1], c[2], S, M);
    const size_t first = static_cast<size_t>(c[0]);
    for (int32_t q = slave_ptr[first]; q < slave_ptr[first + 1]; ++q) {
      const size_t r = static_cast<size_t>(slave_list[static_cast<size_t>(q)]);
      int64_t s;
      int32_t m;
      sum_min(nodes[6 * r], nodes[6 * r + 1], nodes[6 * r + 2], s, m);
      if (s == S && m == M) slave_of[r] = t;
    }
    for (int32_t q = master_ptr[first]; q < master_ptr[first + 1]; ++q) {
      const size_t r = static_cast<size_t>(master_list[static_cast<size_t>(q)]);
      int64_t s;
      int32_t m;
      sum_min(nodes[6 * r + 3], nodes[6 * r + 4], nodes[6 * r + 5], s, m);
      if (s == S && m == M) master_of[r] = t;
    }
  }
  const auto ptr = db_segment(ip_csup_ptr_pene);
  auto master = db_segment(ip_csup_master);
  auto pene = db_segment(ip_csup_pene);
  auto fvec = db_segment(ip_csup_fvec);
  for (int32_t r = 1; r <= lines; ++r) {
    const int32_t ds = slave_of[static_cast<size_t>(r - 1)], dm = master_of[static_cast<size_t>(r - 1)];
    if (ds == 0 || dm == 0) continue;
    // A position beyond the slave triangle's own points names no point of
    // it: the line restores nothing and says so.
    const int32_t position = rec.i(r, 1);
    if (position < 1 || ptr(ds) + position - 1 >= ptr(ds + 1)) {
      korvane::warning0(kw_initial_contact, r, 1, 1, 524);
      continue;
    }
    const int64_t q = ptr(ds) + position - 1;
    master(q) = dm;
    pene(q) = static_cast<float>(rec.r(r, 1));
    for (int k = 0; k < 3; ++k) fvec(3 * (q - 1) + 1 + k) = static_cast<float>(rec.r(r, 2 + k));
  }
}
