// Detonation times of the gas cells (*CFD_DETONATION): by straight distance
// from a point (or a geometry) at the grid's detonation speed, or along
// paths through explosive cells around blocked cells; deferred commands
// (with a part) fire during the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

using namespace gasgrid;
using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::trimmed;
using preprocess::record_fcn;
using preprocess::record_int;
using preprocess::record_real;

// One-based cell position. The front lists hold these triples so that the neighbour loops can step
// along the axes without decoding a cell number.
struct CellIndex {
  int32_t i, j, k;
};

// Left-adjusted text of a Fortran edit descriptor.
std::string left(const std::string& s) {
  // An all-blank string gives npos, and substr(npos) would throw, so that case returns an empty
  // string.
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

}  // namespace

// Spreads a burn front from seed cells around the point, pass by pass, through unblocked cells
// with eta above zero. Mode 1 takes the speed from vdet of the source cell; mode 2 takes the
// velocity argument and skips cells whose time has passed. Apart from the seeds, a cell that has a
// time gets a new one only if it is earlier. The command number serves only the error message.
void init_cfd_detonation_path(int32_t command, const double* point, double t0, float velocity, int32_t geometry,
                              int32_t mode) {
  const Grid g = grid();
  const int32_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  const int64_t n = g.cells;
  auto tdet = db_segment(ip_cfd_tdet);
  auto block = db_segment(ip_cfd_block);
  const auto eta = db_segment(ip_cfd_eta);
  const auto vdet = db_segment(ip_cfd_vdet);
  const double now = rglobal(w::time);
  // Front state of a cell: 0 not timed by this call, 1 usable as a source, 2 timed in the current
  // pass. A mark does not return to 0, so the passes must run out of new cells.
  std::vector<int32_t> mark(static_cast<size_t>(n), 0);
  std::vector<CellIndex> list;
  double geo[16] = {};
  int kind = 0;
  if (geometry != 0) {
    int id = geometry;
    get_geo_data(id, kind, geo, 0);
    // With kind 0 the seeds are chosen and timed by plain distance from the point, as if no
    // geometry had been given.
    if (id == -1) kind = 0;
  }
  auto centre = [&](int32_t i, int32_t j, int32_t k, double* x) {
    x[0] = g.centre(0, i), x[1] = g.centre(1, j), x[2] = g.centre(2, k);
  };
  int64_t counted = 0;
  // Seeds: the cell of the point and its neighbours.
  int64_t f[3];
  // One less than the point's cell, so the loops cover f to f + 2: a point in cell 5 gives 4, 5
  // and 6. The loop bounds clip this to the grid, and a point far outside yields no seeds.
  for (int a = 0; a < 3; ++a) f[a] = g.index(a, point[a]) - 1;
  const double reach = static_cast<double>(g.d[0]) + g.d[1] + g.d[2];
  for (int64_t i = std::max<int64_t>(1, f[0]); i <= std::min<int64_t>(nx, f[0] + 2); ++i)
    for (int64_t j = std::max<int64_t>(1, f[1]); j <= std::min<int64_t>(ny, f[1] + 2); ++j)
      for (int64_t k = std::max<int64_t>(1, f[2]); k <= std::min<int64_t>(nz, f[2] + 2); ++k) {
        const int64_t c = g.at(i, j, k);
        if (block(c) == 2) continue;
        // A run-time start may only seed cells still waiting at 1e20. Cells with a real time, or
        // with the -1e20 of an unset one, stay as they are.
        if (mode == 2 && tdet(c) < 1e10f) continue;
        double x[3];
        centre(static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(k), x);
        double d = 0.0;
        // Without a geometry, d is the distance to the point and delays the seed. With one, d
        // stays 0 and the cells of this same block whose centre lies inside it start at t0.
        if (kind == 0) {
          d = std::sqrt((x[0] - point[0]) * (x[0] - point[0]) + (x[1] - point[1]) * (x[1] - point[1]) +
                        (x[2] - point[2]) * (x[2] - point[2]));
          if (!(d < reach)) continue;
        } else {
          int in = 0;
          geometry_inside(x, geo, kind, in, 0.0);
          if (in == 0) continue;
        }
        const double v = mode == 1 ? vdet(c) : velocity;
        mark[static_cast<size_t>(c - 1)] = 1;
        block(c) = 0;
        list.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(k)});
        // With d = 0.4, v = 8 and t0 = 0.1 the seed fires at 0.15. A speed of zero or less would
        // break the division, so the seed then takes t0 itself.
        tdet(c) = static_cast<float>(v > 0.0 ? d / v + t0 : t0);
        ++counted;
      }
  // No seed means no front. That is reported for a path command at the start, while a run-time
  // start returns quietly and changes nothing.
  if (list.empty()) {
    if (mode == 1) korvane::error0(kDetonationKeyword, command, 0, 0, 288, 1);
    return;
  }
  double tmax = now;
  // In a pass, the unmarked neighbours of the last front are timed from cells marked 1. Newly
  // timed cells get mark 2 and are not read as sources until the pass is over, so the order of the
  // list does not affect the times.
  while (!list.empty()) {
    for (const CellIndex& e : list) {
      for (int32_t ii = std::max(1, e.i - 1); ii <= std::min(nx, e.i + 1); ++ii)
        for (int32_t jj = std::max(1, e.j - 1); jj <= std::min(ny, e.j + 1); ++jj)
          for (int32_t kk = std::max(1, e.k - 1); kk <= std::min(nz, e.k + 1); ++kk) {
            const int64_t c = g.at(ii, jj, kk);
            const size_t s = static_cast<size_t>(c - 1);
            if (block(c) == 2 || mark[s] != 0 || !(eta(c) > 0.0f)) continue;
            // Cells that burnt before now keep their time, so a later start cannot reignite them.
            if (mode == 2 && tdet(c) < now) continue;
            double xn[3];
            centre(ii, jj, kk, xn);
            float tmin = 1e20f;
            // Sources are sought up to four cells away, not just next door, so that paths can be
            // straighter than steps between neighbours. A cell offset by (2, 1) from a source is
            // 2.236 cell widths away directly, but 1 + 1.414 = 2.414 through the cell between.
            for (int32_t mi = std::max(1, ii - 4); mi <= std::min(nx, ii + 4); ++mi)
              for (int32_t mj = std::max(1, jj - 4); mj <= std::min(ny, jj + 4); ++mj)
                for (int32_t mk = std::max(1, kk - 4); mk <= std::min(nz, kk + 4); ++mk) {
                  const int64_t m = g.at(mi, mj, mk);
                  if (mark[static_cast<size_t>(m - 1)] != 1) continue;
                  double xm[3];
                  centre(mi, mj, mk, xm);
                  // Line of sight at five points between the centres.
                  bool seen = true;
                  static constexpr float kFractions[5] = {1.0f / 3.0f, 5.0f / 6.0f, 2.0f / 3.0f, 0.5f, 1.0f / 6.0f};
                  // A sample landing in a cell with block 2 hides the source. For cells four apart
                  // along an axis the samples lie 2/3 of a cell apart, so each cell between them
                  // is tested.
                  for (float w : kFractions) {
                    int64_t q[3];
                    for (int a = 0; a < 3; ++a) {
                      const float p = static_cast<float>(xn[a]) * (1.0f - w) + static_cast<float>(xm[a]) * w;
                      q[a] = std::clamp<int64_t>(g.index(a, p), 1, g.n[a]);
                    }
                    if (block(g.at(q[0], q[1], q[2])) == 2) {
                      seen = false;
                      break;
                    }
                  }
                  if (!seen) continue;
                  // The whole stretch is timed at the source cell's speed, even where it crosses
                  // cells with another vdet.
                  const double v = mode == 1 ? vdet(m) : velocity;
                  const double dist = std::sqrt((xn[0] - xm[0]) * (xn[0] - xm[0]) + (xn[1] - xm[1]) * (xn[1] - xm[1]) +
                                                (xn[2] - xm[2]) * (xn[2] - xm[2]));
                  const float t = static_cast<float>((v > 0.0 ? dist / v : 0.0) + tdet(m));
                  tmin = std::min(tmin, t);
                }
            // The -1e20 of an unset time is below any tmin and needs its own test. A cell already
            // at 3.0 takes 2.5 but refuses 3.2; it then stays unmarked, and this front does not
            // continue from it.
            if (tmin < 1e20f && (tdet(c) < -1e10f || tdet(c) > tmin)) {
              tdet(c) = tmin;
              block(c) = 0;
              mark[s] = 2;
              tmax = std::max(tmax, static_cast<double>(tmin));
            }
          }
    }
    // The next front is rebuilt from the marks instead of being collected above, so a cell reached
    // from several neighbours enters it once.
    list.clear();
    for (int32_t i = 1; i <= nx; ++i)
      for (int32_t j = 1; j <= ny; ++j)
        for (int32_t k = 1; k <= nz; ++k) {
          const int64_t c = g.at(i, j, k);
          if (mark[static_cast<size_t>(c - 1)] != 2) continue;
          mark[static_cast<size_t>(c - 1)] = 1;
          list.push_back({i, j, k});
          ++counted;
        }
  }
  if (mode == 2 && now > 0.0) {
    std::string line = " Detonating " + left(korvane::fortran_write("(i8)", static_cast<int32_t>(counted))) +
                       " CFD cells between time " + left(korvane::fortran_write("(e12.5)", now)) + " and " +
                       korvane::fortran_write("(e12.5)", tmax);
    line.resize(std::max<size_t>(line.size(), 80), ' ');
    screen_and_report(line);
    screen_and_report("");
  }
}

namespace gasgrid {

// Reads the commands into the idet and rdet tables and times the cells for those without a part.
// Commands with a part are only stored here, for activate_element_cfd_detonation_path to fire
// later. The eta values must be in place before the call, because they decide which cells can be
// timed.
void init_cfd_detonations() {
  const int32_t n = preprocess::records(kDetonationKeyword);
  const Grid g = grid();
  const int64_t cells = g.cells;
  auto tdet = db_segment(ip_cfd_tdet);
  const auto eta = db_segment(ip_cfd_eta);
  // Zero is taken as no time set, and -1e20 stands for that from here on, so that a true time of 0
  // can be told apart. Nonzero times are kept and compete with the commands.
  for (int64_t c = 1; c <= cells; ++c)
    if (tdet(c) == 0.0f) tdet(c) = -1e20f;
  auto idet = db_segment(ip_cfd_idet);
  auto rdet = db_segment(ip_cfd_rdet);
  const auto rd = db_segment(ip_cfd_rdata);
  const float D = rd(8);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t kw = kDetonationKeyword;
    const std::string raw = preprocess::record_text(kw, 1, 160, r);
    // A title takes a line of its own, so the line numbers in the error messages move from 2 to 3.
    const bool titled = raw.find_first_not_of(' ') != std::string::npos;
    const int32_t line2 = 2 + (titled ? 1 : 0);
    const int32_t id = record_int(kw, 1, r), transform = record_int(kw, 2, r), path = record_int(kw, 3, r);
    const int32_t pid = record_int(kw, 4, r), further = record_int(kw, 5, r), gid = record_int(kw, 6, r);
    double x[3] = {record_real(kw, 1, r), record_real(kw, 2, r), record_real(kw, 3, r)};
    double td = record_real(kw, 4, r), R = record_real(kw, 5, r);
    if (transform != 0) {
      keyword::include_transform_coordinate(x, transform);
      keyword::include_transform_radius(R, transform);
    }
    if (r == 1) {
      korvane::write_iinfo("[ CFD DETONATION POINTS ]", 0, 25, 0);
      korvane::write_blank();
    }
    double geo[16] = {};
    int kind = 0;
    if (gid != 0) {
      int g2 = gid;
      get_geo_data(g2, kind, geo, 0);
      if (g2 == -1) korvane::error1(kw, r, line2 + 1, 1, 5, 1, gid, 0, 0);
    }
    int32_t fn[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const int32_t u = record_fcn(kw, k + 1, r);
      if (u == 0) continue;
      fn[k] = curve_u2i(u, 0);
      if (fn[k] == 0) korvane::error1(kw, r, line2, k + 1, 143, 1, u, 0, 0);
    }
    int32_t further_fn = 0;
    if (further != 0) {
      further_fn = curve_u2i(further, 0);
      if (further_fn == 0) korvane::error1(kw, r, line2, 8, 143, 1, further, 0, 0);
    }
    int32_t part = 0;
    if (pid != 0) {
      part = part_u2i(pid, 0);
      if (part == 0) korvane::error1(kw, r, line2, 7, 1, 1, pid, 0, 0);
    }
    // Slots of 100 words per command, read back by the run-time code. The integers hold id, path,
    // part, the functions of x, y, z and time in 3 to 6, a further function in 7, the geometry in
    // 8 and the fired flag in 10. The reals hold the point, the time, R and two speeds.
    int32_t* I = idet.data() + 100 * int64_t{r - 1};
    float* Rr = rdet.data() + 100 * int64_t{r - 1};
    I[0] = id, I[1] = path, I[2] = part;
    for (int k = 0; k < 4; ++k) I[3 + k] = fn[k];
    I[7] = further_fn, I[8] = gid;
    for (int k = 0; k < 3; ++k) Rr[k] = static_cast<float>(x[k]);
    Rr[3] = static_cast<float>(td), Rr[4] = static_cast<float>(R);
    Rr[5] = D, Rr[6] = 0.0f;
    if (part != 0) {
      const auto pr = db_segment(ip_part_rdata);
      // Words 308 and 328, counted from one, are the seventh entries of the two constant sets that
      // cfd_replace_eroded_element_with_gas reads from P + 301 and P + 321, so each set brings its
      // own speed.
      Rr[5] = static_cast<float>(pr(1000 * int64_t{part - 1} + 308));
      Rr[6] = static_cast<float>(pr(1000 * int64_t{part - 1} + 328));
    }
    std::string title;
    int32_t nb = 0;
    korvane::set_title(raw, title, nb, 160);
    echo_i("COMMAND ID", id);
    echo_c("TITLE", trimmed(title));
    const char* names[4] = {"xd", "yd", "zd", "td"};
    const double vals[4] = {x[0], x[1], x[2], td};
    for (int k = 0; k < 4; ++k) {
      if (fn[k] != 0)
        echo_i(std::string(names[k]) + " (function ID)", record_fcn(kw, k + 1, r));
      else
        echo_r(names[k], vals[k]);
    }
    echo_r("R", R);
    echo_i("path", path);
    echo_i("pid", pid);
    echo_i("gid", gid);
    korvane::write_blank();
    if (part != 0) continue;
    // Marks the command as fired, so that the run-time pass skips it.
    I[10] = 1;
    // Functions of the point and the time are taken at the start time.
    double p[3] = {x[0], x[1], x[2]}, t0 = td;
    for (int k = 0; k < 3; ++k)
      if (fn[k] != 0) load_curve(fn[k], rglobal(w::time), p[k]);
    if (fn[3] != 0) load_curve(fn[3], rglobal(w::time), t0);
    if (path == 1) {
      // Mode 1 reads its speed from vdet, so the zero velocity passed here has no effect, and R
      // does not limit the path.
      init_cfd_detonation_path(r, p, t0, 0.0f, gid, 1);
      continue;
    }
    for (int32_t k = 1; k <= g.n[2]; ++k)
      for (int32_t j = 1; j <= g.n[1]; ++j)
        for (int32_t i = 1; i <= g.n[0]; ++i) {
          const int64_t c = g.at(i, j, k);
          if (eta(c) == 0.0f) continue;
          const double xc[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
          double d;
          if (kind != 0) {
            double dir[3];
            geometry_distance(xc, geo, kind, 0.0, d, dir);
            // Distances of zero or below are raised to 1e-10, so those cells fire practically at
            // t0.
            d = std::max(d, 1e-10);
          } else {
            d = std::sqrt((xc[0] - p[0]) * (xc[0] - p[0]) + (xc[1] - p[1]) * (xc[1] - p[1]) +
                          (xc[2] - p[2]) * (xc[2] - p[2]));
          }
          // An R of zero means no limit; otherwise cells at R or beyond are left to other
          // commands.
          if (R != 0.0 && !(d < R)) continue;
          const float t = static_cast<float>(d / D + t0);
          // With several commands the earliest arrival wins, whatever their order in the deck.
          if (tdet(c) < -1e10f || tdet(c) > t) tdet(c) = t;
        }
  }
  // Cells without explosive take the latest positive time of their face
  // neighbours.
  std::vector<float> pending(static_cast<size_t>(cells), 0.0f);
  for (int32_t k = 1; k <= g.n[2]; ++k)
    for (int32_t j = 1; j <= g.n[1]; ++j)
      for (int32_t i = 1; i <= g.n[0]; ++i) {
        const int64_t c = g.at(i, j, k);
        if (eta(c) != 0.0f) continue;
        // At the border the clamped index points back to the cell itself, which adds nothing while
        // its own time is -1e20.
        const int32_t nb[6][3] = {{std::max(1, i - 1), j, k}, {std::min(g.n[0], i + 1), j, k},
                                  {i, std::max(1, j - 1), k}, {i, std::min(g.n[1], j + 1), k},
                                  {i, j, std::max(1, k - 1)}, {i, j, std::min(g.n[2], k + 1)}};
        float v = 0.0f;
        for (const auto& q : nb) {
          const float t = tdet(g.at(q[0], q[1], q[2]));
          if (t > 0.0f) v = std::max(t, tdet(c));
        }
        // Results are kept aside until the scan ends. Written straight into tdet, they would be
        // seen by the next cells and spread further than one neighbour.
        pending[static_cast<size_t>(c - 1)] = v;
      }
  for (int64_t c = 1; c <= cells; ++c)
    if (pending[static_cast<size_t>(c - 1)] > 0.0f) tdet(c) = pending[static_cast<size_t>(c - 1)];
  // Explosive cells that no command reached wait at 1e20. A run-time path looks for this value
  // when it picks its seeds.
  for (int64_t c = 1; c <= cells; ++c)
    if (eta(c) != 0.0f && tdet(c) < -1e10f) tdet(c) = 1e20f;
}

}  // namespace gasgrid

// Fires the stored commands that have become due, each at most once. A selector of 1 uses the
// first stored speed, any other value the second.
void activate_element_cfd_detonation_path(int32_t selector) {
  const int32_t n = iglobal(w::gas_detonations);
  if (n < 1 || !gasgrid::gas_grid_on()) return;
  auto idet = db_segment(ip_cfd_idet);
  const auto rdet = db_segment(ip_cfd_rdet);
  const double t = rglobal(w::time);
  for (int32_t r = 1; r <= n; ++r) {
    int32_t* I = idet.data() + 100 * int64_t{r - 1};
    const float* R = rdet.data() + 100 * int64_t{r - 1};
    if (I[10] == 1) continue;
    bool due;
    // Here a time function is a trigger that fires when its value is above zero; for commands
    // without a part, its value is the start time itself.
    if (I[6] != 0) {
      double v = 0.0;
      load_curve(I[6], t, v);
      due = v > 0.0;
    } else {
      due = R[3] <= t;
    }
    if (!due) continue;
    double p[3] = {R[0], R[1], R[2]};
    for (int k = 0; k < 3; ++k)
      if (I[3 + k] != 0) load_curve(I[3 + k], t, p[k]);
    const float v = selector == 1 ? R[5] : R[6];
    // Set before the path runs and whatever it finds, so a command without usable seeds is not
    // tried again.
    I[10] = 1;
    // The front starts at the current time and not at R[3], since the command may have come due
    // between two calls.
    init_cfd_detonation_path(I[0], p, t, v, I[8], 2);
  }
}
