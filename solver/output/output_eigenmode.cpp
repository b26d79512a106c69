/*
 * Correlates the displacements of chosen nodes with sines at tabulated frequencies during the run,
 * then at the end time plays each resulting shape as an animation and stops. The tables must be
 * built before pass 1 of init_eigenmode, which takes the frequencies from them; pass 2 fills the
 * node list. compute_eigenmode then adds to the sums at each due series sample. Both its halves
 * walk those sums in the same order: command, frequency, node, component.
 */
#include "solver/output/output_eigenmode.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/output/output_driver.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/table.h"

namespace korvane {

namespace {

constexpr int kKeyword = 156;
constexpr int kTableKeyword = 145;
constexpr int kWords = 100;
// Equal to kWords, since a command's frequencies must fit in its block of kWords reals.
constexpr int kMaxFrequencies = 100;
constexpr int kFramesPerPeriod = 20;
constexpr double kTwoPi = 6.2831854820251465;     // 2 pi in single precision
constexpr double kAmplitude = 0.10000000149011612;  // 0.1 in single precision
constexpr double kTableEnd = -1e20;

// Frequencies refused at the set-up are kept as 0: they give no frames.
bool usable(double f) { return f > 0.0 && std::isfinite(f); }

}  // namespace

// All commands share one stream of reals, so the read position carries over from command to
// command. Two rows take reals 1 to 32, the end mark sits at 33 and the next command starts at 34.
void init_tables_from_store() {
  const init_mesh::Records rec(kTableKeyword);
  if (rec.count <= 0) return;
  const auto reals = db_segment(ip_rkey.at(kTableKeyword));
  std::vector<TableCommand> commands(static_cast<size_t>(rec.count));
  int64_t at = 1;
  for (int r = 1; r <= rec.count; ++r) {
    TableCommand& c = commands[static_cast<size_t>(r - 1)];
    c.id = rec.i(r, 1);
    c.columns = rec.i(r, 2);
    c.third = rec.i(r, 3);
    c.title = std::string(rec.text(r, 160));
    // Rows of 16 reals up to the end mark of the command.
    while (at <= reals.count && reals(at) != kTableEnd) {
      // A row cut short by the end of the store is filled up with zeros, so rows stay 16 wide.
      for (int k = 0; k < 16; ++k) c.rows.push_back(at + k <= reals.count ? reals(at + k) : 0.0);
      at += 16;
    }
    ++at;
    c.texts.assign(c.rows.size(), std::string());
  }
  int64_t count = 0;
  init_table(commands, 1, count);
  init_table(commands, 2, count);
}

// Pass 1 counts the nodes and stores the frequencies; pass 2 repeats the count and writes the
// list, which must by then hold that many entries. values counts node-frequency pairs, each
// needing three reals in the sums.
void init_eigenmode(std::int32_t& nodes, std::int64_t& values, std::int32_t pass) {
  const init_mesh::Records rec(kKeyword);
  const int n = rec.count;
  nodes = 0;
  values = 0;
  if (n <= 0) return;
  auto idata = init_mesh::size_segment(ip_eigen_idata, int64_t{kWords} * n);
  auto rdata = init_mesh::size_segment(ip_eigen_rdata, int64_t{kWords} * n);
  const int node_total = iglobal(w::node_count);
  std::vector<int> marks(static_cast<size_t>(std::max(node_total, 1)), 0);
  for (int i = 1; i <= n; ++i) {
    int32_t* iw = idata.data() + int64_t{kWords} * (i - 1);
    double* rw = rdata.data() + int64_t{kWords} * (i - 1);
    // Marks are cleared per command, so a node picked by two commands is listed once in each
    // range.
    std::fill(marks.begin(), marks.end(), 0);
    int kind = rec.i(i, 2), id = rec.i(i, 3);
    mark_nodes_in_entity(marks.data(), kind, id, kKeyword);
    iw[0] = rec.i(i, 1);
    // Words 1 and 2 are the first and last list positions, 1-based and inclusive: sets of 4 and 3
    // nodes give 1..4 and 5..7. An empty set ends one before its start, which makes its count 0.
    iw[1] = nodes + 1;
    for (int k = 1; k <= node_total; ++k) {
      if (marks[static_cast<size_t>(k - 1)] == 0) continue;
      ++nodes;
      if (pass == 2) db_segment(ip_eigen_list)(nodes) = k;
    }
    iw[2] = nodes;
    if (pass == 1) {
      const int table_id = rec.i(i, 4);
      const int t = table_u2i(table_id);
      if (t == 0) error1(kKeyword, i, 2, 3, 216, 1, table_id, 0, 0);
      const auto tables = db_segment(ip_table_idata);
      const auto val = db_segment(ip_table_val);
      const int32_t* tr = tables.data() + int64_t{kWords} * (t - 1);
      // Every value of the table is a frequency, row by row.
      const int64_t c = int64_t{tr[1]} * tr[2];
      if (c > kMaxFrequencies) error1(kKeyword, i, 2, 3, 569, 1, table_id, 0, 0);
      for (int64_t k = 0; k < c; ++k) {
        const double f = tr[3] + k <= val.count ? val(tr[3] + k) : 0.0;
        rw[k] = f;
        if (!usable(f)) {
          warning0(kKeyword, i, 2, 3, 567);
          // The slot is kept at 0 instead of being removed, so the later frequencies and their
          // sums keep their places.
          rw[k] = 0.0;
        }
      }
      iw[3] = static_cast<int32_t>(c);
    }
    values += int64_t{iw[3]} * (iw[2] - iw[1] + 1);
  }
}

void compute_eigenmode() {
  const int n = ip_pointer_count(kKeyword);
  if (n <= 0 || rglobal(w::since_series) < rglobal(w::series_interval)) return;
  const auto idata = db_segment(ip_eigen_idata);
  const auto rdata = db_segment(ip_eigen_rdata);
  const auto list = db_segment(ip_eigen_list);
  auto val = db_segment(ip_eigen_val);
  auto x = db_segment(ip_node_coord);
  auto disp = db_segment(ip_node_disp);
  const auto x0 = db_segment(ip_node_ini_coord);
  if (idata.count < int64_t{kWords} * n) return;
  const double t = rglobal(w::time);
  // v advances for every node and frequency, even where a sum is skipped, to keep the layout
  // aligned.
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t* iw = idata.data() + int64_t{kWords} * i;
    const double* rw = rdata.data() + int64_t{kWords} * i;
    for (int k = 0; k < iw[3]; ++k) {
      const double s = std::sin(kTwoPi * rw[k] * t);
      for (int32_t p = iw[1]; p <= iw[2]; ++p, v += 3) {
        const int64_t b = 3LL * (list(p) - 1);
        if (v + 3 > val.count) continue;
        // The sum carries no time-step weight or normalisation; only its shape matters, because
        // the frames rescale it.
        for (int c = 0; c < 3; ++c) val(v + 1 + c) += s * (x(b + 1 + c) - x0(b + 1 + c));
      }
    }
  }
  if (t < rglobal(w::end_time)) return;

  // Mode frames. They carry the mode shapes in place of the model's state
  // and times that restart within each period: no store dump, archive or
  // restart deck goes with them, so the dumps of the run (the one a later
  // run continues from among them) keep the states of their times.
  iglobal(w::dumps_off) = 1;
  v = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t* iw = idata.data() + int64_t{kWords} * i;
    const double* rw = rdata.data() + int64_t{kWords} * i;
    const int64_t count = iw[2] - iw[1] + 1;
    // The last frequency that writes frames drops its last frame.
    int last = -1;
    std::vector<double> lambda(static_cast<size_t>(iw[3]), 0.0);
    for (int k = 0; k < iw[3]; ++k) {
      double L = 0.0;
      bool finite = true;
      for (int64_t p = 0; p < count; ++p) {
        const int64_t a = v + 3 * (k * count + p);
        if (a + 3 > val.count) continue;
        const double q = std::sqrt(val(a + 1) * val(a + 1) + val(a + 2) * val(a + 2) + val(a + 3) * val(a + 3));
        // std::max keeps L when q is NaN, so a broken sum would go unnoticed without this flag.
        finite = finite && std::isfinite(q);
        L = std::max(L, q);
      }
      lambda[static_cast<size_t>(k)] = finite && usable(rw[k]) ? L : 0.0;
      if (!finite || (usable(rw[k]) && !(L > 0.0))) warning0(kKeyword, i + 1, 2, 2, 568);
      if (lambda[static_cast<size_t>(k)] > 0.0) last = k;
    }
    // With no nodes these bounds stay inverted, but then every lambda is 0 and E is never used.
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    for (int32_t p = iw[1]; p <= iw[2]; ++p)
      for (int c = 0; c < 3; ++c) {
        const double xc = x(3LL * (list(p) - 1) + 1 + c);
        lo[c] = std::min(lo[c], xc), hi[c] = std::max(hi[c], xc);
      }
    // The largest displacement shown is a tenth of the diagonal of the set's bounding box: a 3 by
    // 4 by 0 box gives E = 0.5.
    const double E = kAmplitude * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                            (hi[2] - lo[2]) * (hi[2] - lo[2]));
    for (int k = 0; k < iw[3]; ++k) {
      const double L = lambda[static_cast<size_t>(k)], f = rw[k];
      if (!(L > 0.0)) continue;
      for (int m = 1; m <= kFramesPerPeriod; ++m) {
        // Twenty steps cover one period: at f = 50 they are 0.001 apart, with the positive peak at
        // m = 5 and the shape back at zero at m = 20.
        const double tm = static_cast<float>(m) / kFramesPerPeriod / f;
        rglobal(w::time) = tm;
        const double amp = (E / L) * std::sin(kTwoPi * f * tm);
        for (int64_t p = 0; p < count; ++p) {
          const int64_t a = v + 3 * (k * count + p);
          const int64_t b = 3LL * (list(iw[1] + p) - 1);
          for (int c = 0; c < 3; ++c) {
            // Built from the initial coordinates, not the current ones, so the frames do not add
            // up. Nodes outside the set stay where the run left them.
            const double to = x0(b + 1 + c) + amp * val(a + 1 + c);
            x(b + 1 + c) = to;
            if (disp.count >= b + 3) disp(b + 1 + c) = to - x0(b + 1 + c);
          }
        }
        // Makes the frame test due at each call, whatever time had passed since the last frame.
        rglobal(w::since_frame) = rglobal(w::frame_interval);
        if (!(k == last && m == kFramesPerPeriod)) output(0);
      }
    }
    v += 3 * count * iw[3];
  }
  // Time and coordinates now hold the last mode frame, so the solution cannot go on from here.
  stop_code(0);
}

}  // namespace korvane
