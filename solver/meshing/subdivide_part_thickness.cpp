// *SUBDIVIDE_PART_THICKNESS: the command and its echo, the sweep of the
// reference surface of the sheet with the node across the sheet from each of
// its nodes, and the node planes and element stacks of the layer table.
#include "solver/meshing/subdivide_part_thickness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math_inline.h"

namespace {

using korvane::error1;

constexpr int32_t kNode = 1, kHex = 3, kPrism = 34, kTable = 145, kCommand = 163;
// This value closes each table's rows in the shared real segment; read_table relies on meeting it
// to find where the next table starts.
constexpr double kTableEnd = -1e20;
// Messages of the layer table this set-up refuses.
constexpr int32_t kTooManyRows = 1077, kAllGaps = 1078, kClosingFlag = 1079, kClosedOnGaps = 1080;

// Corners count from 1. Faces 1-2, 3-4 and 5-6 lie across the element from each other, so (face -
// 1) / 2 selects the row of kTwinHex. With corners 1 to 4 below corners 5 to 8, each order gives
// an outward normal in normal_of, and the sweep needs that to tell a face from the opposite one.
constexpr int kHexFace[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
// The third corner is repeated so that loops over four face corners, and the diagonals in
// normal_of, also work for a triangle.
constexpr int kPriTri[2][4] = {{1, 2, 5, 5}, {3, 4, 6, 6}};  // prism faces 4 and 5
// The corner across the element from the face pair of each hexahedron face.
constexpr int kTwinHex[3][8] = {{2, 1, 4, 3, 6, 5, 8, 7}, {4, 3, 2, 1, 8, 7, 6, 5}, {5, 6, 7, 8, 1, 2, 3, 4}};
// Corners 1, 2 and 5 pair with 4, 3 and 6: a prism is layered from one triangle to the other,
// never across its quadrilateral faces.
constexpr int kTwinPrism[6] = {4, 3, 2, 1, 6, 5};

// Halves round away from zero. The negated comparisons also catch NaN, so NaN and values at or
// beyond the 32-bit limits give 0; in the part column of a table that reads as a gap.
int32_t nint(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0) || !(r < 2147483647.0)) return 0;
  return static_cast<int32_t>(r);
}

// The stored records of a keyword (width integers each).
struct Records {
  int32_t kw = 0, count = 0;
  int64_t width = 0;
  std::vector<int32_t> words;
  // Records count from 1, the words inside a record from 0.
  int32_t* rec(int32_t r) { return words.data() + (r - 1) * width; }
};

// The words are a copy: changes reach the store only when run_command writes them back. A keyword
// without records gets width 10, the width of the element records built here.
Records read_records(int32_t kw) {
  Records f;
  f.kw = kw;
  f.count = preprocess::records(kw);
  f.width = ip_pointer(kw, 2);
  if (f.count < 1 || f.width < 1) {
    f.count = 0;
    f.width = 10;
    return f;
  }
  const auto v = db_segment(ip_ikey, kw);
  f.words.assign(static_cast<size_t>(f.width * f.count), 0);
  for (int64_t p = 1; p <= f.width * f.count && p <= v.count; ++p) f.words[static_cast<size_t>(p - 1)] = v(p);
  return f;
}

struct Nodes {
  int32_t count = 0, largest = 0;
  std::vector<int32_t> id;       // by record (from 1)
  std::vector<double> xyz;       // 3 per record
  // Indexed by user id up to the largest one; 0 means that no node has the id.
  std::vector<int32_t> by_user;  // record of each user id
  double* x(int32_t r) { return xyz.data() + 3 * (r - 1); }
};

Nodes read_nodes() {
  Nodes n;
  n.count = preprocess::records(kNode);
  n.id.assign(static_cast<size_t>(n.count) + 1, 0);
  n.xyz.assign(3 * static_cast<size_t>(n.count), 0.0);
  for (int32_t r = 1; r <= n.count; ++r) {
    n.id[static_cast<size_t>(r)] = preprocess::record_int(kNode, 1, r);
    n.largest = std::max(n.largest, n.id[static_cast<size_t>(r)]);
    for (int c = 0; c < 3; ++c) n.xyz[3 * static_cast<size_t>(r - 1) + c] = preprocess::record_real(kNode, c + 1, r);
  }
  n.by_user.assign(static_cast<size_t>(n.largest) + 1, 0);
  // If two records share an id, the later one is found.
  for (int32_t r = 1; r <= n.count; ++r)
    if (const int32_t u = n.id[static_cast<size_t>(r)]; u >= 1) n.by_user[static_cast<size_t>(u)] = r;
  return n;
}

// One command's layer table: its rows of five values.
struct Table {
  int32_t record = 0, rows = 0, columns = 0, include = 0, line_offset = 0;
  std::vector<double> values;
  // Row and column both count from 1.
  double v(int32_t r, int c) const { return values[static_cast<size_t>(5 * (r - 1) + c - 1)]; }
};

// The table with the given id from the stored *TABLE records; false when
// there is none.
bool read_table(int32_t id, Table& t) {
  const int32_t n = preprocess::records(kTable);
  const auto reals = db_segment(ip_rkey, kTable);
  int64_t at = 1;
  for (int32_t r = 1; r <= n; ++r) {
    std::vector<double> rows;
    // The tables follow one another without an index, so the rows of every table before the wanted
    // one must be walked too. A first table of two rows takes reals 1 to 32, its end mark is real
    // 33, and the next table starts at 34.
    while (at <= reals.count && reals(at) != kTableEnd) {
      for (int k = 0; k < 16; ++k) rows.push_back(at + k <= reals.count ? reals(at + k) : 0.0);
      at += 16;
    }
    ++at;
    if (preprocess::record_int(kTable, 1, r) != id) continue;
    t.record = r;
    t.columns = preprocess::record_int(kTable, 2, r);
    // A count of 0 stands for the full 16 columns, which run_command then refuses because it wants
    // exactly 5.
    if (t.columns == 0) t.columns = 16;
    t.include = preprocess::record_int(kTable, 3, r);
    const std::string title = preprocess::record_text(kTable, 1, 160, r);
    // The explicit length 2 puts the zero character into the search set, so a title of blanks or
    // zero characters counts as absent. A title pushes the rows one line down, which table_fault
    // adds to the line it reports.
    t.line_offset = title.find_first_not_of(" \0", 0, 2) != std::string::npos ? 1 : 0;
    t.rows = static_cast<int32_t>(rows.size() / 16);
    t.values.clear();
    for (int32_t row = 0; row < t.rows; ++row)
      for (int c = 0; c < 5; ++c) t.values.push_back(rows[16 * static_cast<size_t>(row) + static_cast<size_t>(c)]);
    return true;
  }
  return false;
}

struct Command {
  int32_t record = 0, id = 0, part = 0, table = 0, type = 0, include = 0, t = 0;
  double x0[3] = {0, 0, 0};
  std::string title;
};

Command read_command(int32_t r) {
  Command c;
  c.record = r;
  c.id = preprocess::record_int(kCommand, 1, r);
  c.part = preprocess::record_int(kCommand, 2, r);
  c.table = preprocess::record_int(kCommand, 3, r);
  c.type = preprocess::record_int(kCommand, 4, r);
  c.include = preprocess::record_int(kCommand, 7, r);
  for (int k = 0; k < 3; ++k) c.x0[k] = preprocess::record_real(kCommand, k + 1, r);
  const std::string raw = preprocess::record_text(kCommand, 1, 160, r);
  int32_t nonblank = 0;
  korvane::set_title(raw, c.title, nonblank, 160);
  // As with tables, a title line shifts the command's data line by one in error messages, hence
  // the 2 + cmd.t in run_command.
  c.t = nonblank == 1 ? 1 : 0;
  if (c.include != 0) keyword::include_transform_coordinate(c.x0, c.include);
  return c;
}

// An element of the sheet: its record, the copy of its record as it was, its
// corners as node records and its face on the reference surface.
struct Listed {
  int32_t record = 0;
  std::array<int32_t, 10> copy{};
  int32_t c[8] = {};
  // 0 until the sweep reaches the element, then 1 to 6 for a hexahedron and 4 or 5 for a prism;
  // elements still at 0 are dropped from the lists.
  int32_t face = 0;
};

// The unit normal is the cross product of the two face diagonals, which also serves warped
// quadrilaterals. For the prism face 1, 2, 5, 5 the diagonals become the edges 1-5 and 2-5, and
// the product is the normal of the triangle.
void normal_of(Nodes& n, const int32_t* corners, const int* face, double* out) {
  double a[3], b[3];
  for (int d = 0; d < 3; ++d) {
    a[d] = n.x(corners[face[2] - 1])[d] - n.x(corners[face[0] - 1])[d];
    b[d] = n.x(corners[face[3] - 1])[d] - n.x(corners[face[1] - 1])[d];
  }
  mathk::cross(a, b, out);
  double len = 0.0;
  mathk::normalize(out, len);
}

// Per table row, from index 1: part p (0 is a gap), thickness s, layers n, closing flag c, first
// and last new node plane j0 and j1, and their number. R and C are running sums with different
// ends: R[r] counts the new nodes up to and including row r, C[r] the thickness before row r. L is
// the number of element layers, T the sum of all thicknesses.
struct Rows {
  std::vector<int32_t> p, n, c, j0, j1, planes, R;
  std::vector<double> s, C;
  int32_t L = 0, last_elements = 0;  // last row that is not a gap
  double T = 0.0;
};

[[noreturn]] void table_fault(const Table& t, int32_t row, int32_t field, int32_t message, int32_t value) {
  error1(kTable, t.record, t.line_offset + row + 1, field, message, 1, value, 0, 0);
  korvane::stop_code(1);
}

Rows row_offsets(const Table& t, int32_t nsurf) {
  Rows w;
  const int32_t rows = t.rows;
  if (rows > 999) table_fault(t, 1000, 1, kTooManyRows, rows);
  w.p.assign(static_cast<size_t>(rows) + 1, 0);
  w.n = w.c = w.j0 = w.j1 = w.planes = w.p;
  w.R.assign(static_cast<size_t>(rows) + 1, 0);
  w.s.assign(static_cast<size_t>(rows) + 1, 0.0);
  w.C = w.s;
  double sum = 0.0;
  for (int32_t r = 1; r <= rows; ++r) {
    const size_t i = static_cast<size_t>(r);
    w.p[i] = nint(t.v(r, 1));
    w.s[i] = t.v(r, 2);
    // An empty or negative layer count means one layer.
    w.n[i] = std::max(1, nint(t.v(r, 3)));
    w.c[i] = r < rows ? nint(t.v(r, 4)) : 0;
    if (r < rows && w.c[i] != 0 && w.c[i] != 1) table_fault(t, r, 4, kClosingFlag, w.c[i]);
    // A row of n layers has planes 1 to n + 1. Plane 1 of the first row is the reference surface
    // and plane n + 1 of the last row the opposite side, so neither gets new nodes.
    w.j0[i] = r == 1 ? 2 : 1;
    // With flag 1 the row leaves out its top plane and shares the first plane of the next row;
    // with 0 both rows have their own nodes there and stay unconnected. Two element rows of 2 and
    // 3 layers get 1 + 3 planes when joined and 2 + 3 when not.
    w.j1[i] = r == rows ? w.n[i] : w.n[i] + 1 - w.c[i];
    w.planes[i] = w.p[i] != 0 ? std::max(0, w.j1[i] - w.j0[i] + 1) : 0;
    // A gap adds nothing, so R stays level across it.
    w.R[i] = w.R[i - 1] + w.planes[i] * nsurf;
    w.C[i] = sum;
    sum += w.s[i];
    if (w.p[i] != 0) {
      w.L += w.n[i];
      w.last_elements = r;
    }
  }
  w.T = sum;
  if (w.L == 0) table_fault(t, 1, 1, kAllGaps, 0);
  // A layer joined to the next needs a next layer of elements.
  for (int32_t r = 1; r < rows; ++r)
    if (w.p[static_cast<size_t>(r)] != 0 && w.c[static_cast<size_t>(r)] == 1 && r >= w.last_elements)
      table_fault(t, r, 4, kClosedOnGaps, 1);
  return w;
}

int32_t part_offset(int32_t include) {
  int32_t nid = 0, eid = 0, pid = 0;
  if (include != 0) keyword::include_transform_id_off(nid, eid, pid, include);
  return pid;
}

// New records take over the stored positions of the records they come from. Nothing is added if
// the segment does not hold three values for each present record.
void append_positions(int32_t kw, const std::vector<int32_t>& from) {
  const int32_t n = preprocess::records(kw);
  const auto pos = db_segment(ip_ipos, kw);
  if (n < 1 || pos.count < 3LL * n || from.empty()) return;
  std::vector<int32_t> p;
  for (int32_t r : from)
    for (int k = 0; k < 3; ++k) p.push_back(r >= 1 && r <= n ? pos(3 * (r - 1) + 1 + k) : 0);
  db_append(ip_ipos, kw, p.data(), static_cast<int32_t>(p.size()));
}

// One command on the current records.
void run_command(const Command& cmd) {
  // Records are read afresh for each command, so that it sees the nodes and elements of the
  // commands before it. The work then runs in a fixed order: collect the part, sweep the reference
  // surface, number its nodes, lay out the planes, build the layers, and only then change the
  // store.
  Nodes nodes = read_nodes();
  Records hex = read_records(kHex), pri = read_records(kPrism);
  const int32_t N0 = nodes.count, U0 = nodes.largest, E0 = iglobal(w::largest_element_id);
  const int32_t H0 = hex.count, P0 = pri.count;
  auto node_of = [&](int32_t u) { return u >= 1 && u <= nodes.largest ? nodes.by_user[static_cast<size_t>(u)] : 0; };
  // Collect the part's elements.
  std::vector<Listed> hexes, prisms;
  // Slot 0 takes the corners whose node was not found.
  std::vector<char> marked(static_cast<size_t>(N0) + 1, 0);
  auto collect = [&](Records& f, int corners, std::vector<Listed>& to) {
    for (int32_t r = 1; r <= f.count; ++r) {
      const int32_t* w = f.rec(r);
      if (f.width < 2 || w[1] != cmd.part) continue;
      Listed e;
      e.record = r;
      for (int64_t k = 0; k < std::min<int64_t>(f.width, 10); ++k) e.copy[static_cast<size_t>(k)] = w[k];
      for (int k = 0; k < corners; ++k) {
        int32_t u = w[k + 2];
        // A prism may be stored as a hexahedron with repeated corners: 1 2 3 4 5 5 6 6 has equal
        // words 6 and 7, and its sixth corner is then in word 8.
        if (corners == 6 && k == 5 && f.width >= 9 && w[6] == w[7]) u = w[8];
        e.c[k] = node_of(u);
        if (e.c[k] == 0) error1(f.kw, r, 1, k + 3, 16, 1, u, 0, 1);
        marked[static_cast<size_t>(e.c[k])] = 1;
      }
      to.push_back(e);
    }
  };
  collect(hex, 8, hexes);
  collect(pri, 6, prisms);
  if (hexes.empty() && prisms.empty()) error1(kCommand, cmd.record, 2 + cmd.t, 1, 1, 1, cmd.part, 0, 0);
  Table table;
  if (!read_table(cmd.table, table)) error1(kCommand, cmd.record, 2 + cmd.t, 2, 216, 1, cmd.table, 0, 0);
  if (table.columns != 5) error1(kCommand, cmd.record, 2 + cmd.t, 2, 255, 1, cmd.table, 0, 0);
  // Seed node: the marked node nearest to the reference point.
  int32_t seed = 0;
  double best = 1e20;
  for (int32_t r = 1; r <= N0; ++r) {
    if (!marked[static_cast<size_t>(r)]) continue;
    double d2 = 0.0;
    for (int d = 0; d < 3; ++d) d2 += (nodes.x(r)[d] - cmd.x0[d]) * (nodes.x(r)[d] - cmd.x0[d]);
    // The strict comparison keeps the first record among equally near nodes.
    if (std::sqrt(d2) < best) {
      best = std::sqrt(d2);
      seed = r;
    }
  }
  // A node the sweep has not reached holds a zero normal. Its dot product with any face normal is
  // 0, below the limit of 0.5, so the surface can only grow from nodes that already have a normal.
  std::vector<std::array<double, 3>> norm(static_cast<size_t>(N0) + 1, {0.0, 0.0, 0.0});
  std::vector<int32_t> local(static_cast<size_t>(N0) + 1, 0), opposite(static_cast<size_t>(N0) + 1, 0);
  auto has = [&](const Listed& e, int corners, int32_t node) { return std::find(e.c, e.c + corners, node) != e.c + corners; };
  auto store_normal = [&](const Listed& e, const int* face, const double* n) {
    for (int i = 0; i < 4; ++i) norm[static_cast<size_t>(e.c[face[i] - 1])] = {n[0], n[1], n[2]};
  };
  // These point into the lists and must not be used after the erase_if calls below, which move the
  // elements.
  const Listed* seed_hex = nullptr;
  const Listed* seed_pri = nullptr;
  for (const Listed& e : hexes)
    if (has(e, 8, seed)) {
      seed_hex = &e;
      break;
    }
  if (seed_hex == nullptr)
    for (const Listed& e : prisms)
      if (has(e, 6, seed)) {
        seed_pri = &e;
        break;
      }
  if (seed_hex != nullptr) {
    for (const auto& face : kHexFace) {
      bool contains = false;
      for (int i = 0; i < 4; ++i) contains = contains || seed_hex->c[face[i] - 1] == seed;
      if (!contains) continue;
      bool interior = false;
      for (const Listed& o : hexes) {
        if (&o == seed_hex || interior) continue;
        for (const auto& g : kHexFace) {
          int same = 0;
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) same += seed_hex->c[face[i] - 1] == o.c[g[j] - 1] ? 1 : 0;
          // Three or more common corners mean that the two hexahedra share this face, so it lies
          // inside the sheet and cannot start the surface.
          if (same > 2) interior = true;
        }
      }
      if (interior) continue;
      double n[3];
      normal_of(nodes, seed_hex->c, face, n);
      // If several free faces meet at the seed, the last one in kHexFace order sets the normal at
      // the corners they share.
      store_normal(*seed_hex, face, n);
    }
  } else if (seed_pri != nullptr) {
    for (const auto& face : kPriTri) {
      bool contains = false;
      for (int i = 0; i < 3; ++i) contains = contains || seed_pri->c[face[i] - 1] == seed;
      if (!contains) continue;
      double n[3];
      normal_of(nodes, seed_pri->c, face, n);
      store_normal(*seed_pri, face, n);
    }
  }
  // Sweep over the faces whose normal lies within 60 degrees of a node's.
  for (;;) {
    int32_t count = 0;
    auto sweep = [&](std::vector<Listed>& list, const int (*faces)[4], int nf, int first) {
      for (Listed& e : list) {
        if (e.face != 0) continue;
        for (int f = 0; f < nf; ++f) {
          double n[3];
          normal_of(nodes, e.c, faces[f], n);
          bool accepted = false;
          for (int i = 0; i < 4 && !accepted; ++i)
            accepted = mathk::dot(n, norm[static_cast<size_t>(e.c[faces[f][i] - 1])].data()) > 0.5;
          if (!accepted) continue;
          // Only a mark here; the running number replaces it once the sweep is over.
          for (int i = 0; i < 4; ++i) local[static_cast<size_t>(e.c[faces[f][i] - 1])] = 1;
          store_normal(e, faces[f], n);
          e.face = first + f;
          ++count;
        }
      }
    };
    sweep(hexes, kHexFace, 6, 1);
    if (!prisms.empty()) sweep(prisms, kPriTri, 2, 4);
    if (count == 0) break;
  }
  // Elements without a face on the surface keep their records unchanged.
  std::erase_if(hexes, [](const Listed& e) { return e.face == 0; });
  std::erase_if(prisms, [](const Listed& e) { return e.face == 0; });
  int32_t nsurf = 0;
  for (int32_t r = 1; r <= N0; ++r)
    if (local[static_cast<size_t>(r)] != 0) local[static_cast<size_t>(r)] = ++nsurf;
  // Opposite nodes.
  auto hex_face = [](const Listed& e) { return kHexFace[e.face - 1]; };
  auto tri_face = [](const Listed& e) { return kPriTri[e.face - 4]; };
  for (const Listed& e : hexes)
    for (int c = 1; c <= 8; ++c) opposite[static_cast<size_t>(e.c[c - 1])] = e.c[kTwinHex[(e.face - 1) / 2][c - 1] - 1];
  for (const Listed& e : prisms)
    for (int c = 1; c <= 6; ++c) opposite[static_cast<size_t>(e.c[c - 1])] = e.c[kTwinPrism[c - 1] - 1];
  const Rows w = row_offsets(table, nsurf);
  const int32_t rows = table.rows, offset = part_offset(table.include);
  // Every part of the table must exist.
  for (int32_t r = 1; r <= rows; ++r) {
    if (w.p[static_cast<size_t>(r)] == 0) continue;
    // Part ids in the table are local to its include, whose offset is added before the lookup and
    // again when the layers are built.
    const int32_t P = w.p[static_cast<size_t>(r)] + offset;
    bool found = false;
    for (int32_t k = 1; k <= iglobal(w::part_count) && !found; ++k) found = part_i2u(k) == P;
    if (!found) table_fault(table, r, 2, 1, P);
  }
  // Node planes.
  const int32_t added_nodes = w.R[static_cast<size_t>(rows)];
  std::vector<double> xyz(3 * static_cast<size_t>(added_nodes), 0.0);
  std::vector<double> thick(static_cast<size_t>(N0) + 1, 0.0);
  for (int32_t r = 1; r <= rows; ++r) {
    const size_t i = static_cast<size_t>(r);
    if (w.p[i] == 0) continue;
    for (int32_t j = w.j0[i]; j <= w.j1[i]; ++j) {
      // The division is done in single precision and then widened: 1/3 becomes 0.33333334.
      // Dividing in double would move the new nodes slightly.
      const double f = static_cast<double>(static_cast<float>(j - 1) / static_cast<float>(w.n[i]));
      for (int32_t k = 1; k <= N0; ++k) {
        const int32_t m = local[static_cast<size_t>(k)];
        if (m == 0) continue;
        const int32_t o = opposite[static_cast<size_t>(k)] != 0 ? opposite[static_cast<size_t>(k)] : k;
        // The layers compute the same index, so both formulas must change together. With nsurf =
        // 100 and R[1] = 100, surface node 7 on plane 3 of row 2 is new node 100 + 2 * 100 + 7 =
        // 307, with user id U0 + 307.
        double* x = xyz.data() + 3 * static_cast<size_t>(w.R[i - 1] + (j - w.j0[i]) * nsurf + m - 1);
        if (cmd.type != 1) {
          // Thicknesses are fractions of the distance to the opposite node. With rows of 0.25 and
          // 0.75, plane 2 of three layers in the second row lies at 0.25 + 0.75 / 3 = 0.5.
          const double t = f * w.s[i] + w.C[i];
          for (int d = 0; d < 3; ++d) x[d] = t * nodes.x(o)[d] + (1 - t) * nodes.x(k)[d];
        } else {
          double u[3], lambda = 0.0;
          for (int d = 0; d < 3; ++d) u[d] = nodes.x(o)[d] - nodes.x(k)[d];
          mathk::normalize(u, lambda);
          // For type 1 the thicknesses are lengths, and a row with 0 or less takes what the others
          // leave at this node. For rows 0.5, 0 and 0.5 across a sheet of 2.0, T is 1.0 and the
          // middle row gets 1.0; with two layers its mid plane lies at 0.5 + 0.5 * 1.0 = 1.0.
          const double depth = thick[static_cast<size_t>(k)] + (w.s[i] > 0.0 ? f * w.s[i] : (lambda - w.T) * f);
          for (int d = 0; d < 3; ++d) x[d] = nodes.x(k)[d] + depth * u[d];
        }
      }
    }
    if (cmd.type == 1)
      for (int32_t k = 1; k <= N0; ++k) {
        if (local[static_cast<size_t>(k)] == 0) continue;
        const int32_t o = opposite[static_cast<size_t>(k)] != 0 ? opposite[static_cast<size_t>(k)] : k;
        double d2 = 0.0;
        for (int d = 0; d < 3; ++d) d2 += (nodes.x(o)[d] - nodes.x(k)[d]) * (nodes.x(o)[d] - nodes.x(k)[d]);
        // Added after the planes of the row, which need the depth at its start. It is kept per
        // node because the remaining thickness varies with the local distance across the sheet.
        thick[static_cast<size_t>(k)] += w.s[i] > 0.0 ? w.s[i] : std::sqrt(d2) - w.T;
      }
  }
  // Element stacks: the element's own record becomes the last layer of the
  // last row that is not a gap.
  const int32_t listed_hex = static_cast<int32_t>(hexes.size());
  std::vector<int32_t> new_hex, new_pri, hex_from, pri_from;
  int32_t khex = 0, kpri = 0;
  auto user = [&](int32_t node) { return node <= N0 ? nodes.id[static_cast<size_t>(node)] : U0 + (node - N0); };
  for (int32_t r = 1; r <= rows; ++r) {
    const size_t i = static_cast<size_t>(r);
    if (w.p[i] == 0) continue;
    const int32_t P = w.p[i] + offset;
    for (int32_t j = 1; j <= w.n[i]; ++j) {
      auto layer = [&](Listed& e, bool is_hex) {
        int32_t c[8];
        // Starting from the element's own corners and replacing them in place keeps its corner
        // order, and leaves the old nodes on the two outer sides.
        std::copy(e.c, e.c + 8, c);
        const int* face = is_hex ? hex_face(e) : tri_face(e);
        const int na = is_hex ? 4 : 3;
        for (int q = 0; q < na; ++q) {
          const int a = face[q];
          const int32_t m = local[static_cast<size_t>(e.c[a - 1])];
          const int b = is_hex ? kTwinHex[(e.face - 1) / 2][a - 1] : kTwinPrism[a - 1];
          // The side towards the reference surface takes plane j. The very first layer is left out
          // because j0 is 2 there and plane 1 is the surface itself.
          if (!(r == 1 && j == 1)) c[a - 1] = N0 + w.R[i - 1] + (j - w.j0[i]) * nsurf + m;
          // The far side takes plane j + 1. In the top layer of a joined row this runs into the
          // next planes: with 2 layers in row 1 it is new node (3 - 2) * nsurf + m, which is also
          // R[1] + m, the first plane of row 2.
          if (!(r == rows && j == w.n[i])) c[b - 1] = N0 + w.R[i - 1] + (j + 1 - w.j0[i]) * nsurf + m;
        }
        std::array<int32_t, 10> rec{};
        rec[1] = P;
        for (int k = 0; k < (is_hex ? 8 : 6); ++k) rec[static_cast<size_t>(k + 2)] = user(c[k]);
        if (r == w.last_elements && j == w.n[i]) {
          Records& f = is_hex ? hex : pri;
          int32_t* own = f.rec(e.record);
          // Word 0 is left alone, so the element keeps its user id while its part and corners
          // change.
          for (int k = 1; k < (is_hex ? 10 : 8); ++k) own[k] = rec[static_cast<size_t>(k)];
          // The six corners now stand in consecutive words; the last two words may still hold
          // corners of the repeated form.
          if (!is_hex && f.width >= 10) own[8] = own[9] = 0;
          return;
        }
        if (is_hex) {
          rec[0] = E0 + ++khex;
          new_hex.insert(new_hex.end(), rec.begin(), rec.end());
          hex_from.push_back(e.record);
        } else {
          rec[0] = E0 + (w.L - 1) * listed_hex + ++kpri;
          new_pri.insert(new_pri.end(), rec.begin(), rec.end());
          pri_from.push_back(e.record);
        }
      };
      for (Listed& e : hexes) layer(e, true);
      for (Listed& e : prisms) layer(e, false);
    }
  }
  // The records: the rewritten ones, then the new nodes and elements.
  auto write_back = [](Records& f) {
    if (f.count < 1) return;
    auto v = db_segment(ip_ikey, f.kw);
    for (int64_t p = 1; p <= f.width * f.count && p <= v.count; ++p) v(p) = f.words[static_cast<size_t>(p - 1)];
  };
  // The rewritten records go back before anything is appended.
  write_back(hex);
  write_back(pri);
  if (added_nodes > 0) {
    const int64_t iw = std::max<int64_t>(ip_pointer(kNode, 2), 1), rw = std::max<int64_t>(ip_pointer(kNode, 3), 5);
    std::vector<int32_t> ints(static_cast<size_t>(iw * added_nodes), 0);
    std::vector<double> reals(static_cast<size_t>(rw * added_nodes), 0.0);
    for (int32_t k = 0; k < added_nodes; ++k) {
      ints[static_cast<size_t>(iw * k)] = U0 + k + 1;
      for (int d = 0; d < 3; ++d) reals[static_cast<size_t>(rw * k + d)] = xyz[3 * static_cast<size_t>(k) + d];
    }
    // New nodes have no deck line of their own and take the position of the first node record.
    append_positions(kNode, std::vector<int32_t>(static_cast<size_t>(added_nodes), 1));
    const auto fcn = db_segment(ip_rfcn, kNode);
    // Where this segment runs parallel to the node reals it must grow with them; the new entries
    // are zero.
    if (N0 > 0 && fcn.count >= rw * N0) {
      std::vector<double> z(reals.size(), 0.0);
      db_append(ip_rfcn, kNode, z.data(), static_cast<int32_t>(z.size()));
    }
    db_append(ip_ikey, kNode, ints.data(), static_cast<int32_t>(ints.size()));
    db_append(ip_rkey, kNode, reals.data(), static_cast<int32_t>(reals.size()));
    ip_pointer_count(kNode) += added_nodes;
  }
  auto append = [](int32_t kw, Records& f, std::vector<int32_t>& words, const std::vector<int32_t>& from) {
    if (from.empty()) return;
    // All records of a keyword share one width. Present records are rebuilt from the working copy,
    // which already holds the changed elements, padded with zeros or cut to 10 words; the old
    // segment is emptied first.
    if (f.count > 0 && f.width != 10) {
      // Records of another width take the width of the new ones.
      std::vector<int32_t> wide;
      for (int32_t r = 1; r <= f.count; ++r)
        for (int64_t k = 0; k < 10; ++k) wide.push_back(k < f.width ? f.rec(r)[k] : 0);
      db_resize(ip_ikey, kw, -db_segment(ip_ikey, kw).count);
      db_append(ip_ikey, kw, wide.data(), static_cast<int32_t>(wide.size()));
    }
    append_positions(kw, from);
    db_append(ip_ikey, kw, words.data(), static_cast<int32_t>(words.size()));
    ip_pointer_count(kw) += static_cast<int32_t>(from.size());
    ip_pointer(kw, 2) = 10;
  };
  append(kHex, hex, new_hex, hex_from);
  append(kPrism, pri, new_pri, pri_from);
  // The model counts must follow the records. The next command takes its first free element id
  // from largest_element_id.
  iglobal(w::node_count) = preprocess::records(kNode);
  iglobal(w::largest_node_id) = U0 + added_nodes;
  iglobal(w::hexl_count) = preprocess::records(kHex);
  iglobal(w::pril_count) = preprocess::records(kPrism);
  iglobal(w::largest_element_id) = E0 + khex + kpri;
  (void)H0;
  (void)P0;
  using namespace korvane::echo_fields;
  echo_c("  TITLE", trimmed(cmd.title));
  echo_i("  Command ID", cmd.id);
  echo_i("  Part ID", cmd.part);
  echo_i("  Table ID", cmd.table);
  echo_r("  x0", cmd.x0[0]);
  echo_r("  y0", cmd.x0[1]);
  echo_r("  z0", cmd.x0[2]);
  echo_i("  Number of layers", rows);
  echo_i("  Number of added elements", khex + kpri);
  echo_i("  Number of added nodes", added_nodes);
  korvane::write_blank();
}

}  // namespace

void subdivide_part_thickness() {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1) return;
  korvane::write_iinfo("[ SUBDIVIDE PART THICKNESS ]", 0, 28, 0);
  korvane::write_blank();
  // Commands run in deck order, each on the mesh the previous one left, so a later command can
  // split layers that an earlier one has put into its part.
  for (int32_t r = 1; r <= commands; ++r) run_command(read_command(r));
}
