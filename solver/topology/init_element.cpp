#include "solver/topology/init_element.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/components/component.h"
#include "solver/deck/keyword.h"
#include "solver/deck/m_parser.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/elements/element_shape.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/report/screen.h"
#include "solver/util/bucket_cell.h"
#include "solver/util/output_pieces.h"

using namespace init_mesh;

namespace {


constexpr db_slot<'r'> fam_umat[10] = DB_FAMILY_SLOTS('r', umat);
constexpr db_slot<'r'> fam_uinv[10] = DB_FAMILY_SLOTS('r', uinv);
constexpr db_slot<'r'> fam_ini_fmat[10] = DB_FAMILY_SLOTS('r', ini_fmat);
constexpr db_slot<'r'> fam_rmat[10] = DB_FAMILY_SLOTS('r', rmat);

// Ones on the diagonal of each point's matrix (per words, the diagonal at
// d0, d1, d2) of every solid family.
template <int per, int d0, int d1, int d2>
void set_diagonal(const db_slot<'r'> (&segs)[10]) {
  for (int f = 1; f <= 9; ++f) {
    const int64_t points = int64_t{iglobal(f)} * element_nip(f);
    if (points <= 0) continue;
    auto v = db_segment(segs[f]);
    const int64_t n = std::min(points, v.count / per);
    double* row = v.data();
    for (int64_t p = 0; p < n; ++p, row += per) row[d0] = row[d1] = row[d2] = 1.0;
  }
}

} // namespace

void init_solid_6(int32_t pass) {
  for (int k = 0; k < 10; ++k) iglobal(w::tetl_groups + k) = 0;  // words 130 to 139
  auto tab = db_segment(ip_solid_group);
  auto entry = [&](int r, int64_t g) -> int32_t& {
    const int64_t p = (g - 1) * 10 + r;
    if (p > tab.count) db_fatal("solid group table not sized");
    return tab(p);
  };
  for (int f = 1; f <= 9; ++f) {
    int32_t groups = 0, prev = -1;
    for (int32_t i = 1; i <= iglobal(f); ++i) {
      const int32_t p = element_pid(i, f);
      if (i == 1 || p != prev) {
        ++groups;
        if (pass == 2) entry(f, groups) = 0;
      }
      if (pass == 2) entry(f, groups) += 1;
      prev = p;
    }
    iglobal(w::tetl_groups + (f - 1)) = groups;
  }
  if (pass != 2) return;
  for (int f = 1; f <= 9; ++f) {
    const int32_t G = iglobal(w::tetl_groups + (f - 1));
    for (int32_t g = 2; g <= G; ++g) entry(f, g) += entry(f, g - 1);
    for (int32_t g = G; g >= 1; --g) entry(f, g + 1) = entry(f, g) + 1;
  }
  for (int r = 1; r <= 10; ++r)
    if (tab.count >= r) entry(r, 1) = 1;
}

void init_umat() {
  set_diagonal<6, 0, 1, 2>(fam_umat);
}
void init_uinv() {
  set_diagonal<6, 0, 1, 2>(fam_uinv);
}
void init_ini_fmat() {
  set_diagonal<9, 0, 4, 8>(fam_ini_fmat);
}
void init_rmat() {
  set_diagonal<9, 0, 4, 8>(fam_rmat);
}

namespace {

constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);

// Corner centres and bounding boxes of one solid family's elements from the
// node rows and coordinates viewed once.
struct Measures {
  const int32_t* rows;
  int per, corners;
  db_view<double> x;
  Measures(int f, int32_t n)
      : rows(db_span(fam_node[f], 1, int64_t{n} * db_family_nodes[f])), per(db_family_nodes[f]),
        corners(db_family_corners[f]), x(db_segment(ip_node_coord)) {}
  // What node_list_centre and node_list_box give, inlined for the hexahedron.
  const double* at(int32_t node) const {
    if (node < 1 || 3 * int64_t{node} > x.count || x.data() == nullptr) db_fatal("Error: exceeding pointer array size");
    return x.data() + 3 * (int64_t{node} - 1);
  }
  void centre(int32_t e, double* out) const {
    if (corners != 8) return node_list_centre(rows + int64_t{e - 1} * per, corners, x.data(), x.count, out);
    const int32_t* r = rows + int64_t{e - 1} * per;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (r[k] == 0) continue;
      const double* v = at(r[k]);
      s0 += v[0], s1 += v[1], s2 += v[2];
    }
    out[0] = s0 / 8, out[1] = s1 / 8, out[2] = s2 / 8;
  }
  void box(int32_t e, double* b) const {
    if (per != 8) return node_list_box(rows + int64_t{e - 1} * per, per, x.data(), x.count, b);
    const int32_t* r = rows + int64_t{e - 1} * per;
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (r[k] == 0) continue;
      const double* v = at(r[k]);
      for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], v[d]), hi[d] = std::max(hi[d], v[d]);
    }
    for (int d = 0; d < 3; ++d) b[d] = lo[d], b[3 + d] = hi[d];
  }
};

// Elements of a piece when a loop over all elements runs on the host
// threads; buckets of a piece of the overlap search.
constexpr int64_t kElementPiece = 8192;
constexpr int64_t kBucketPiece = 4096;
// Overlapping pairs the report lists.
constexpr int64_t kListedPairs = 1000;

// Overlapping pairs found in a piece of buckets: their count and the first
// ones, as user ids.
struct Found {
  int64_t pairs = 0;
  std::vector<std::pair<int32_t, int32_t>> kept;
};

} // namespace

// Candidates are searched in an element's own bucket and in the next one,
// so that two copies on either side of a bucket boundary are found too.
void init_check_duplicated_elements() {
  // "Overlapping elements": two elements of one part in the same place.
  constexpr int32_t kOverlappingElements = 17305;
  int first_family = 0;
  int64_t pairs = 0;
  std::vector<std::pair<int32_t, int32_t>> kept;
  for (int f = 1; f <= 9; ++f) {
    const int32_t n = iglobal(f);
    if (n < 2) continue;
    const Measures m(f, n);
    std::vector<double> c(3 * static_cast<size_t>(n));
    output_pieces::run(n, kElementPiece, [&](int64_t first, int64_t last) {
      for (int32_t e = static_cast<int32_t>(first) + 1; e <= last; ++e) m.centre(e, &c[3 * static_cast<size_t>(e - 1)]);
    });
    int axis = 0;
    double extent = -1.0, cmin = 0.0;
    for (int d = 0; d < 3; ++d) {
      double lo = 1e300, hi = -1e300;
      for (int32_t e = 0; e < n; ++e) {
        lo = std::min(lo, c[3 * static_cast<size_t>(e) + static_cast<size_t>(d)]);
        hi = std::max(hi, c[3 * static_cast<size_t>(e) + static_cast<size_t>(d)]);
      }
      if (hi - lo > extent) extent = hi - lo, axis = d, cmin = lo;
    }
    const double w = std::max(extent / n, 1e-20);
    auto bucket = [&](int32_t e) {
      const double t = (c[3 * static_cast<size_t>(e - 1) + static_cast<size_t>(axis)] - cmin) / w;
      return korvane::bucket_cell(std::trunc(t), 1, n);
    };
    std::vector<int32_t> start(static_cast<size_t>(n) + 2, 0), list(static_cast<size_t>(n) + 1, 0);
    for (int32_t e = 1; e <= n; ++e) start[static_cast<size_t>(bucket(e))] += 1;
    for (int32_t k = 1; k <= n; ++k) start[static_cast<size_t>(k)] += start[static_cast<size_t>(k - 1)];
    for (int32_t e = 1; e <= n; ++e) list[static_cast<size_t>(start[static_cast<size_t>(bucket(e))]--)] = e;
    // Bucket k holds list positions start[k] + 1 .. start[k + 1].
    start[static_cast<size_t>(n) + 1] = n;
    // Within the window of bucket k and k + 1, a pair can only match when its
    // centres differ by less than t in every coordinate: the candidates of A
    // are looked up in a grid over the two other axes (cells as wide as the
    // largest t of the bucket) and tried in list order, as a scan of the
    // whole window would.
    const int ay = axis == 0 ? 1 : 0, az = axis == 2 ? 1 : 2;
    struct Cell {
      int64_t y, z;
      int32_t at;  // list position
      bool operator<(const Cell& o) const { return y != o.y ? y < o.y : z != o.z ? z < o.z : at < o.at; }
    };
    // The buckets go in pieces to the host threads; each piece counts its
    // pairs and keeps its first ones, joined in bucket order below.
    const int64_t pieces = (int64_t{n} + kBucketPiece - 1) / kBucketPiece;
    std::vector<Found> found(static_cast<size_t>(pieces));
    output_pieces::run(n, kBucketPiece, [&](int64_t k_first, int64_t k_last) {
      Found& out = found[static_cast<size_t>(k_first / kBucketPiece)];
      std::vector<Cell> grid;
      std::vector<double> tol, boxes;
      std::vector<int32_t> candidates;
      // The window's cells grouped into blocks of side x side cells, about one entry
      // per block: the entries of the blocks around A, each checked to lie
      // within one cell of A, are the candidates the sorted cells give.
      std::vector<int32_t> block_start, block_list;
      int64_t y_low = 0, z_low = 0, side = 1, y_blocks = 0, z_blocks = 0;
      bool blocked = false;
      for (int32_t k = static_cast<int32_t>(k_first) + 1; k <= k_last; ++k) {
        const int32_t first = start[static_cast<size_t>(k)] + 1, last = start[static_cast<size_t>(k) + 1];
        const int32_t reach = k < n ? start[static_cast<size_t>(k) + 2] : last;
        if (first > last) continue;
        tol.assign(static_cast<size_t>(last - first + 1), 0.0);
        boxes.resize(6 * static_cast<size_t>(last - first + 1));
        double h = 0.0;
        for (int32_t a = first; a <= last; ++a) {
          double* ba = &boxes[6 * static_cast<size_t>(a - first)];
          m.box(list[static_cast<size_t>(a)], ba);
          const double t = 1e-4 * std::sqrt((ba[3] - ba[0]) * (ba[3] - ba[0]) + (ba[4] - ba[1]) * (ba[4] - ba[1]) +
                                            (ba[5] - ba[2]) * (ba[5] - ba[2]));
          tol[static_cast<size_t>(a - first)] = t;
          if (t > h) h = t;  // NaN never widens
        }
        if (!(h > 0.0)) continue;  // no t above 0: no pair can match
        auto cell = [&](int32_t e, int d) {
          return std::floor(c[3 * static_cast<size_t>(e - 1) + static_cast<size_t>(d)] / h);
        };
        bool gridded = std::isfinite(h);  // otherwise every later element of the window is tried
        grid.clear();
        for (int32_t b = first; b <= reach && gridded; ++b) {
          const int32_t B = list[static_cast<size_t>(b)];
          const double y = cell(B, ay), z = cell(B, az);
          if (!(std::fabs(y) < 1e15) || !(std::fabs(z) < 1e15)) gridded = false;
          else grid.push_back({static_cast<int64_t>(y), static_cast<int64_t>(z), b});
        }
        blocked = false;
        if (gridded && grid.size() >= 16) {
          int64_t y_high = grid[0].y, z_high = grid[0].z;
          y_low = grid[0].y, z_low = grid[0].z;
          for (const Cell& g : grid) {
            y_low = std::min(y_low, g.y), y_high = std::max(y_high, g.y);
            z_low = std::min(z_low, g.z), z_high = std::max(z_high, g.z);
          }
          const double span = (static_cast<double>(y_high - y_low) + 1.0) * (static_cast<double>(z_high - z_low) + 1.0);
          side = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(span / static_cast<double>(grid.size())))));
          y_blocks = (y_high - y_low) / side + 1, z_blocks = (z_high - z_low) / side + 1;
          blocked = static_cast<double>(y_blocks) * static_cast<double>(z_blocks) <= 4.0 * static_cast<double>(grid.size()) + 64.0;
          if (blocked) {
            auto block = [&](const Cell& g) { return static_cast<size_t>((g.y - y_low) / side * z_blocks + (g.z - z_low) / side); };
            block_start.assign(static_cast<size_t>(y_blocks * z_blocks) + 1, 0);
            for (const Cell& g : grid) ++block_start[block(g) + 1];
            for (size_t i = 1; i < block_start.size(); ++i) block_start[i] += block_start[i - 1];
            block_list.resize(grid.size());
            std::vector<int32_t> fill(block_start.begin(), block_start.end() - 1);
            for (size_t i = 0; i < grid.size(); ++i) block_list[static_cast<size_t>(fill[block(grid[i])]++)] = static_cast<int32_t>(i);
          }
        }
        if (!blocked) std::sort(grid.begin(), grid.end());
        for (int32_t a = first; a <= last; ++a) {
          const int32_t A = list[static_cast<size_t>(a)];
          const double t = tol[static_cast<size_t>(a - first)];
          if (!(t > 0.0)) continue;  // dc < t cannot hold
          candidates.clear();
          if (blocked) {
            const int64_t y0 = static_cast<int64_t>(cell(A, ay)), z0 = static_cast<int64_t>(cell(A, az));
            const int64_t by = (y0 - y_low) / side, bz = (z0 - z_low) / side;
            for (int64_t y = std::max<int64_t>(by - 1, 0); y <= std::min(by + 1, y_blocks - 1); ++y)
              for (int64_t z = std::max<int64_t>(bz - 1, 0); z <= std::min(bz + 1, z_blocks - 1); ++z) {
                const size_t k0 = static_cast<size_t>(y * z_blocks + z);
                for (int32_t i = block_start[k0]; i < block_start[k0 + 1]; ++i) {
                  const Cell& g = grid[static_cast<size_t>(block_list[static_cast<size_t>(i)])];
                  if (g.at > a && g.y >= y0 - 1 && g.y <= y0 + 1 && g.z >= z0 - 1 && g.z <= z0 + 1) candidates.push_back(g.at);
                }
              }
            std::sort(candidates.begin(), candidates.end());
          } else if (gridded) {
            const int64_t y0 = static_cast<int64_t>(cell(A, ay)), z0 = static_cast<int64_t>(cell(A, az));
            // The three cells of a row lie together in the grid.
            for (int64_t dy = -1; dy <= 1; ++dy) {
              auto it = std::lower_bound(grid.begin(), grid.end(), Cell{y0 + dy, z0 - 1, a + 1});
              for (; it != grid.end() && it->y == y0 + dy && it->z <= z0 + 1; ++it)
                if (it->at > a) candidates.push_back(it->at);
            }
            std::sort(candidates.begin(), candidates.end());
          } else {
            for (int32_t b = a + 1; b <= reach; ++b) candidates.push_back(b);
          }
          if (candidates.empty()) continue;
          const int32_t pa = element_pid(A, f);
          const double* ba = &boxes[6 * static_cast<size_t>(a - first)];
          for (const int32_t b : candidates) {
            const int32_t B = list[static_cast<size_t>(b)];
            if (element_pid(B, f) != pa) continue;
            double dc = 0.0;
            for (int d = 0; d < 3; ++d)
              dc += std::fabs(c[3 * static_cast<size_t>(A - 1) + static_cast<size_t>(d)] -
                              c[3 * static_cast<size_t>(B - 1) + static_cast<size_t>(d)]);
            if (!(dc < t)) continue;
            double bb[6];
            m.box(B, bb);
            bool same = true;
            for (int d = 0; d < 6; ++d) same = same && std::fabs(bb[d] - ba[d]) < t;
            if (!same) continue;
            ++out.pairs;
            if (out.pairs <= kListedPairs) out.kept.emplace_back(element_i2u(A, f), element_i2u(B, f));
          }
        }
      }
    });
    for (const Found& piece : found) {
      pairs += piece.pairs;
      for (const auto& pair : piece.kept)
        if (kept.size() < static_cast<size_t>(kListedPairs)) kept.push_back(pair);
    }
    if (pairs > 0 && first_family == 0) first_family = f;
  }
  if (pairs == 0) return;
  auto pad40 = [](std::string s) {
    if (s.size() < 40) s.resize(40, ' ');
    return s;
  };
  korvane::write_blank();
  report_only(pad40(" Error: Overlapping elements (" + std::to_string(pairs) + " pairs)"));
  korvane::write_blank();
  report_only(pad40(" First " + std::to_string(std::min<int64_t>(pairs, kListedPairs)) + " pairs:"));
  for (const auto& [a, b] : kept) {
    char line[32];
    std::snprintf(line, sizeof line, "%12d%12d", a, b);
    report_only(line);
  }
  // Named at the line of the second element of the first pair, on both deck
  // routes, with the pair and the count.
  auto [a, b] = kept.front();
  // Each element's card (its place among the cards of the command it was
  // read or generated under; a card of a family that changed its order
  // stays under its own command): the one the deck gives later.
  const auto u2k = db_segment(ip_element_u2k);
  auto card_of = [&](int32_t id, int32_t& family) {
    family = 2 * int64_t{id} <= u2k.count ? u2k(2 * int64_t{id}) : 0;
    return family >= 1 && family <= 9 ? u2k(2 * int64_t{id} - 1) : 0;
  };
  int32_t family = first_family, family_a = first_family;
  int32_t record = card_of(b, family);
  const int32_t record_a = card_of(a, family_a);
  if (record == 0) record = 1, family = first_family;
  if (family_a == family && record_a > record) {
    std::swap(a, b);
    record = record_a;
  }
  // A generated element is named by the generator that made it (its card
  // carries the generator's place in the deck).
  if (!m_parser::name_reader_element(b) && keyword::command_origin(card_id[family], record) == nullptr) {
    const auto pos = db_segment(ip_ipos, card_id[family]);
    const auto gen = db_segment(ip_ipos, component_keyword);
    // Positions are kept for the cards stored from keyword lines and by
    // generators, which follow the cards the deck reader handed over.
    const int64_t at = record - (keyword::record_count(card_id[family]) - pos.filled / 3);
    if (at >= 1 && 3 * at <= pos.filled)
      for (int64_t r = 1; 3 * r <= gen.filled; ++r)
        if (gen(3 * r - 2) == pos(3 * at - 2) && gen(3 * r - 1) == pos(3 * at - 1)) {
          const int32_t file = pos(3 * at - 2), line = pos(3 * at - 1);
          const keyword::CommandOrigin* o = keyword::command_origin(component_keyword, static_cast<int32_t>(r));
          korvane::error_source(o ? o->name : std::string("COMPONENT"), keyword::deck_file_name(file), line);
          break;
        }
  }
  korvane::error_detail("elements " + std::to_string(a) + " and " + std::to_string(b) + " of one part take the same place" +
                        (pairs > 1 ? " (" + std::to_string(pairs) + " pairs in all, listed in korvane.info)" : std::string()));
  korvane::error0(card_id[family], record, 1, 1, kOverlappingElements, 1);
  korvane::stop_code(1);
}

void update_list_of_smallest_elements(int32_t element, int32_t family) {
  const double x = rglobal(w::dt_old);
  const int32_t L = std::clamp(iglobal(w::smallest_element_count), 0, 20);
  const int32_t n = std::min(L + 1, 20);
  iglobal(w::smallest_element_count) = n;
  if (!(x < rglobal(w::smallest_steps + (n - 1)))) return;
  int32_t c = 1;
  while (c < n && !(rglobal(w::smallest_steps + (c - 1)) > x)) ++c;
  for (int32_t k = n; k > c; --k) {
    rglobal(w::smallest_steps + (k - 1)) = rglobal(w::smallest_steps + (k - 2));
    iglobal(w::smallest_element_ids + (k - 1)) = iglobal(w::smallest_element_ids + (k - 2));
  }
  rglobal(w::smallest_steps + (c - 1)) = x;
  iglobal(w::smallest_element_ids + (c - 1)) = element_i2u(element, family);
}

void write_list_of_smallest_elements() {
  const int32_t n = std::clamp(iglobal(w::smallest_element_count), 0, 20);
  if (n == 0 || iglobal(w::run_report) == 0) return;
  korvane::write_iinfo("[ ELEMENTS WITH SMALLEST CRITICAL TIME STEPS ]", 0, 46, 0);
  korvane::write_blank();
  report_only("  Element ID    Time step size");
  for (int32_t k = 1; k <= n; ++k) {
    char id[16];
    std::snprintf(id, sizeof id, "%-8d", iglobal(w::smallest_element_ids + (k - 1)));
    std::string line = "  " + std::string(id) + "    " + korvane::fmt_e(rglobal(w::smallest_steps + (k - 1)), 12, 4);
    line.resize(30, ' ');
    report_only(line);
  }
  korvane::write_blank();
}
