// Electromagnetic forces between two cables (*LOAD_EM_CABLE): each cable's
// centre line ordered into a chain of points fixed in elements, and every
// step the magnetic force between each pair of segments of the two cables.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/loads/loads.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace {

constexpr int32_t kw_em_cable = 216;
constexpr int em_cable_unit = 164;
constexpr int32_t kForceFileNotWritten = 14480;
constexpr int kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Orders raw centre-line points into a chain from one end; start_near (when
// given) picks, of the two ends, the one nearer to it.
std::vector<double> order_points(std::vector<double> p, int32_t M, const double* start_near) {
  std::vector<double> out;
  if (M <= 0) return out;
  auto P = [&](int32_t i) { return &p[3 * static_cast<size_t>(i)]; };
  int32_t fa = 0, fb = 0;
  double D = 0.0;
  for (int32_t a = 0; a < M; ++a)
    for (int32_t b = a + 1; b < M; ++b)
      if (dist(P(a), P(b)) > D) {
        D = dist(P(a), P(b));
        fa = a;
        fb = b;
      }
  // Points closer than a thousandth of the largest distance count as the same point: with a span
  // of 100 that is 0.1.
  const double tol = 0.001 * D;
  int32_t end = fa;
  double best = 0.0;
  for (int32_t i = 0; i < M; ++i) {
    // m1 becomes the distance to the nearest neighbour and m2 that to the nearest one on the
    // opposite side. The directions start as zero vectors, so the first candidate passes the c1 >=
    // 0 test.
    double m1 = 1e20, m2 = 1e20, u1[3] = {}, u2[3] = {};
    for (int32_t j = 0; j < M; ++j) {
      if (j == i) continue;
      const double d = dist(P(j), P(i));
      if (d < tol || !(d > 0.0)) continue;
      const double u[3] = {(P(j)[0] - P(i)[0]) / d, (P(j)[1] - P(i)[1]) / d, (P(j)[2] - P(i)[2]) / d};
      const double c1 = u[0] * u1[0] + u[1] * u1[1] + u[2] * u1[2];
      const double c2 = u[0] * u2[0] + u[1] * u2[1] + u[2] * u2[2];
      if (d < m1 && c1 >= 0.0) {
        m1 = d;
        std::copy(u, u + 3, u1);
      } else if (d < m2 && c1 < 0.0 && c2 >= 0.0) {
        m2 = d;
        std::copy(u, u + 3, u2);
      }
    }
    // A point at an end has no neighbour on the other side, so m2 stays 1e20 and wins. For points
    // at 0, 1, 2 and 3 on a line, the point at 1 scores 1 and the point at 0 scores 1e20. The
    // strict comparison keeps the first such point.
    const double score = std::max(m1, m2);
    if (score > best) {
      best = score;
      end = i;
    }
  }
  int32_t start = end;
  // The candidates are the scored end and the second point of the farthest pair; a tie goes to the
  // latter.
  if (start_near != nullptr && dist(P(fb), start_near) <= dist(P(end), start_near)) start = fb;
  // The coordinates are saved before the point is marked as used in the line below, as cur is the
  // reference for the next search.
  double cur[3] = {P(start)[0], P(start)[1], P(start)[2]};
  out.insert(out.end(), cur, cur + 3);
  for (int k = 0; k < 3; ++k) P(start)[k] = 1e20;
  for (;;) {
    int32_t pick = -1;
    double dmin = 1e10;
    for (int32_t j = 0; j < M; ++j) {
      // The exact comparison works because used points were assigned this same literal.
      if (P(j)[0] == 1e20) continue;
      const double d = dist(P(j), cur);
      // Duplicates of the current point are removed for good here; otherwise they would be picked
      // next and form segments of almost no length.
      if (d < tol) {
        for (int k = 0; k < 3; ++k) P(j)[k] = 1e20;
        continue;
      }
      if (d < dmin) {
        dmin = d;
        pick = j;
      }
    }
    // Ends the walk once no usable point remains. Until then a pass uses up at least the point it
    // picks, so the loop terminates.
    if (pick < 0) break;
    std::copy(P(pick), P(pick) + 3, cur);
    out.insert(out.end(), cur, cur + 3);
    for (int k = 0; k < 3; ++k) P(pick)[k] = 1e20;
  }
  return out;
}

std::string label(std::string_view name) {
  std::string s = "  ";
  s += name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

}  // namespace

namespace {

// The force files' folder inside the output folder; one already there is kept.
void force_folder_ready() { ::mkdir((db_output_folder() + "load_em_cable").c_str(), 0777); }

}  // namespace

// Runs in two passes over the same records. Both rebuild the chains in the same way, so the point
// counts returned by pass 1 also hold for pass 2, which writes the chains and needs ten words per
// point in the segments by then. Pass 1 writes the table of commands to the text output, pass 2
// the echo of the input.
void init_load_em_cable(int32_t pass, int32_t& count_a, int32_t& count_b) {
  // The counts are running totals: during pass 2 they are also the offsets at which the points of
  // the current command are stored.
  count_a = count_b = 0;
  const init_mesh::Records rec(kw_em_cable);
  const int32_t n = iglobal(w::em_cable_records);
  const bool out = pass == 1 && iglobal(w::run_report) == 1;
  if (out) {
    korvane::ascii_open(em_cable_unit, korvane::file_name_path(98), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(em_cable_unit);
  }
  std::vector<int32_t> faces, elements[2];
  for (int32_t I = 1; I <= n; ++I) {
    const int32_t id = rec.i(I, 1), part_user[2] = {rec.i(I, 2), rec.i(I, 3)}, fn_user[2] = {rec.i(I, 4), rec.i(I, 5)};
    double mu = rec.r(I, 1);
    std::string title(rec.text(I, 160)), shown;
    title.resize(160, ' ');
    int32_t titled = 0;
    korvane::set_title(title, shown, titled, 160);
    // A title occupies a line of its own, so the data line named in the error messages moves from
    // 2 to 3.
    const int32_t line = 2 + (titled != 0 ? 1 : 0);
    int32_t part[2], fn[2];
    for (int s = 0; s < 2; ++s) {
      part[s] = part_u2i(part_user[s], 0);
      if (part[s] == 0) korvane::error1(kw_em_cable, I, line, 1 + s, 1, 1, part_user[s], 0, 0);
    }
    // Zero selects the magnetic constant of vacuum, given in SI units and converted to those of
    // the model.
    if (mu == 0.0) mu = keyword::convert_between_unit_systems(1.256637e-6, 10, 1);
    for (int s = 0; s < 2; ++s) {
      fn[s] = curve_u2i(fn_user[s], 0);
      if (fn[s] == 0) korvane::error1(kw_em_cable, I, line, 3 + s, 10, 1, fn_user[s], 0, 0);
    }
    if (pass == 2 && I == 1) {
      korvane::write_iinfo("[ ELECTROMAGNETIC CONDUCTOR INTERACTION ]", 0, 41, 0);
      korvane::write_blank();
    }
    for (auto& l : elements) l.clear();
    for (int f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        const int32_t p = element_pid(e, f);
        // The search for the centre points is limited to the elements of the cable's own part,
        // listed as pairs of element and family.
        for (int s = 0; s < 2; ++s)
          if (p == part[s]) elements[s].insert(elements[s].end(), {e, f});
      }
    std::vector<double> chain[2];
    for (int s = 0; s < 2; ++s) {
      int32_t count = 0, npoints = 0;
      std::vector<double> raw;
      get_external_part_faces(part[s], faces, count);
      loads::center_line(faces, count, raw, npoints);
      // The second chain starts at the end nearer to the first chain's start. The direction
      // matters: the force law in load_em_cable is linear in the segment vector, so reversing one
      // chain would reverse the sign of the force for the same currents.
      chain[s] = order_points(raw, npoints, s == 1 && !chain[0].empty() ? chain[0].data() : nullptr);
    }
    const int32_t N1 = static_cast<int32_t>(chain[0].size() / 3), N2 = static_cast<int32_t>(chain[1].size() / 3);
    if (pass == 2) {
      int32_t* r = db_span(ip_em_cable_idata, 100 * (int64_t{I} - 1) + 1, 100);
      // The ranges count from 1 and include both ends. After 5 earlier points, a cable of 4 points
      // gets 6 to 9, and one without points gets 6 to 5, which the loops in load_em_cable treat as
      // empty.
      r[0] = count_a + 1;
      r[1] = count_a + N1;
      r[2] = count_b + 1;
      r[3] = count_b + N2;
      r[4] = fn[0];
      r[5] = fn[1];
      r[6] = id;
      db_word(ip_em_cable_rdata, 100 * (int64_t{I} - 1) + 1) = mu;
      korvane::write_iinfo(label("COMMAND ID"), id, 30, 1);
      std::string t = titled != 0 ? shown : std::string();
      t.erase(t.find_last_not_of(' ') + 1);
      korvane::write_cinfo(label("TITLE"), t, 30, static_cast<int32_t>(t.size()));
      korvane::write_iinfo(label("Part ID cable 1"), part_user[0], 30, 1);
      korvane::write_iinfo(label("Part ID cable 2"), part_user[1], 30, 1);
      korvane::write_iinfo(label("Current function cable 1"), fn_user[0], 30, 1);
      korvane::write_iinfo(label("Current function cable 2"), fn_user[1], 30, 1);
      korvane::write_rinfo(label("Magnetic constant"), mu, 30);
      korvane::write_iinfo(label("Number of segments cable 1"), N1, 30, 1);
      korvane::write_iinfo(label("Number of segments cable 2"), N2, 30, 1);
      korvane::write_blank();
      for (int s = 0; s < 2; ++s) {
        const int32_t N = s == 0 ? N1 : N2;
        // Zero is the element number that evaluate takes as lying in no element.
        std::vector<int32_t> located(2 * static_cast<size_t>(N), 0);
        std::vector<double> xi(4 * static_cast<size_t>(N), 0.0);
        loads::center_point_location(elements[s].data(), 1, static_cast<int32_t>(elements[s].size() / 2),
                                     chain[s].data(), located.data(), xi.data(), N);
        const int64_t first = s == 0 ? count_a : count_b;
        for (int32_t p = 0; p < N; ++p) {
          int32_t* iv = db_span(s == 0 ? ip_em_cable_ival_a : ip_em_cable_ival_b, 10 * (first + p) + 1, 10);
          double* rv = db_span(s == 0 ? ip_em_cable_rval_a : ip_em_cable_rval_b, 10 * (first + p) + 1, 10);
          iv[0] = located[2 * static_cast<size_t>(p)];
          iv[1] = located[2 * static_cast<size_t>(p) + 1];
          // Layout of the ten real words of a point: 0 to 3 the parametric position, 4 to 6 the
          // force per length, 7 to 9 the coordinates. load_em_cable, the curvature routine and the
          // force files rely on it.
          for (int k = 0; k < 4; ++k) rv[k] = xi[4 * static_cast<size_t>(p) + k];
          for (int k = 0; k < 3; ++k) rv[7 + k] = chain[s][3 * static_cast<size_t>(p) + k];
        }
      }
    }
    // Advanced after the points are stored, because the old totals served as offsets above.
    count_a += N1;
    count_b += N2;
    if (out) {
      if (I == 1) {
        static const char* const rule = "#--------------------------------------------------------------|--------|";
        korvane::ascii_write_line(em_cable_unit, rule);
        korvane::ascii_write_line(em_cable_unit,
                                  "#                            title                             |   id   |");
        korvane::ascii_write_line(em_cable_unit, rule);
      }
      korvane::write_entity_row(em_cable_unit, title_adjust(shown, id, 160), 60, id);
      if (I == n) korvane::ascii_write_line(em_cable_unit, "#");
    }
  }
  if (pass == 2) force_folder_ready();
}

// Returns the largest curvature of a point range in result[0] and its position in result[1] to
// result[3]. A range of fewer than three points has no inner point and yields zeros.
void load_em_cable_curvature(const double* points, int32_t first, int32_t last, double* result) {
  std::fill(result, result + 4, 0.0);
  if (last <= first + 1) return;
  // Point numbers count from 1, and the coordinates start at word 7 of a point.
  auto X = [&](int32_t j) { return points + 10 * (int64_t{j} - 1) + 7; };
  for (int32_t j = first + 1; j <= last - 1; ++j) {
    const double* a = X(j - 1);
    const double* b = X(j);
    const double* c = X(j + 1);
    double u[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    double v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const double L = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Coinciding points have no direction and would lead to a division by zero.
    if (!(ul > 0.0) || !(L > 0.0)) continue;
    const double cs = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (ul * L);
    // Twice the sine of the angle at c, divided by the distance from b to c; for evenly spaced
    // points this is one over the radius of the circle through them. Points (0,0), (1,1) and (2,0)
    // give cs = 0.707 and k = 2 * 0.707 / 1.414 = 1. The min keeps rounding from making the root's
    // argument negative.
    const double k = 2.0 * std::sqrt(1.0 - std::min(1.0, cs * cs)) / L;
    // With >= the later of equal values wins, and a perfectly straight cable still reports the
    // position of an inner point.
    if (k >= result[0]) {
      result[0] = k;
      std::copy(b, b + 3, result + 1);
    }
  }
}

namespace {

struct CablePoint {
  int32_t element = 0, family = 0;
  // Sized for the 64 nodes of family 6, the largest; smaller families fill the front part.
  int32_t nodes[64];
  double N[64];
  double x[3];
};

// Position and shape values of point p of a cable; false for a point that lies in no element.
bool evaluate(const int32_t* iv, double* rv, CablePoint& c) {
  c.element = iv[0];
  c.family = iv[1];
  if (c.element <= 0 || c.family < 1 || c.family > 9) return false;
  element_nodes(c.element, c.family, c.nodes);
  coordinate_at_parametric_location(c.element, c.family, rv, c.x);
  element_sfun(rv, c.family, c.N);
  std::copy(c.x, c.x + 3, rv + 7);
  return true;
}

// Distributes s times F over the element's nodes by the shape values at the point, which keeps the
// load at the cable's centre line.
void spread(const CablePoint& c, const double* F, double s, double* ef) {
  for (int q = 0; q < kNodes[c.family]; ++q) {
    const int64_t nd = c.nodes[q] - 1;
    for (int d = 0; d < 3; ++d) ef[3 * nd + d] += s * c.N[q] * F[d];
  }
}

// Writes one cable's points with force per length and coordinates, numbered from 1 within the
// cable. A file that cannot be opened or completed is reported through the error routine.
void write_force_file(int32_t I, int32_t id, int cable, const int32_t* ival, const double* rval, int32_t first,
                      int32_t last) {
  std::string name = "load_em_cable/force_" + std::to_string(id) + "_" + std::to_string(cable) + "_" +
                     std::to_string(iglobal(w::frame_counter) - 1) + ".out";
  if (name.size() > 160) name.resize(160);
  // A continued run does not pass the set-up that made the folder.
  force_folder_ready();
  std::FILE* f = korvane::create_result_file((db_output_folder() + name).c_str(), "w");
  if (f == nullptr) {
    korvane::error0(kw_em_cable, I, 1, 1, kForceFileNotWritten, 1);
    return;
  }
  std::fprintf(f, "%s\n", korvane::fortran_write("(a7,e12.4)", std::string("# time:"), rglobal(w::time)).c_str());
  for (const char* l : {"#.ID", "#!fx", "#!fy", "#!fz", "#!x", "#!y", "#!z"}) std::fprintf(f, "%s\n", l);
  for (int32_t p = first; p <= last; ++p) {
    const double* r = rval + 10 * (int64_t{p} - 1);
    std::fprintf(f, "%s\n",
                 korvane::fortran_write("(i10,6e12.4)", p - first + 1, r[4], r[5], r[6], r[7], r[8], r[9]).c_str());
  }
  (void)ival;
  // The stream's error state is read before fclose, after which the stream may no longer be used.
  // The result of fclose counts too, since buffered data may reach the disk only then.
  const bool written = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !written) korvane::error0(kw_em_cable, I, 1, 1, kForceFileNotWritten, 1);
}

}  // namespace

// Loops over pairs of segments, one from each cable, and adds equal and opposite forces to the
// nodes of both. Force files and the text row come after the loops, because they need the finished
// sums and the coordinates refreshed by evaluate.
void load_em_cable() {
  const int32_t n = iglobal(w::em_cable_records);
  if (n == 0) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_em_cable_idata, 100 * int64_t{n});
  const double* rdata = seg::need(ip_em_cable_rdata, 100 * int64_t{n});
  const int32_t* ia = db_segment(ip_em_cable_ival_a).ptr;
  const int32_t* ib = db_segment(ip_em_cable_ival_b).ptr;
  double* ra = db_segment(ip_em_cable_rval_a).ptr;
  double* rb = db_segment(ip_em_cable_rval_b).ptr;
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  const double t = rglobal(w::time);
  const bool row_due = iglobal(w::run_report) == 1 &&
                       (rglobal(w::since_series) >= rglobal(w::series_interval) || t >= rglobal(w::end_time));
  const bool files_due = rglobal(w::since_frame) > rglobal(w::frame_interval);
  CablePoint x0, x1, y0, y1;
  for (int32_t I = 0; I < n; ++I) {
    const int32_t* R = idata + 100 * I;
    // The force words are summed over segment pairs, so they have to start from zero in each step.
    for (int32_t p = R[0]; p <= R[1]; ++p) std::fill(ra + 10 * (int64_t{p} - 1) + 4, ra + 10 * (int64_t{p} - 1) + 7, 0.0);
    for (int32_t p = R[2]; p <= R[3]; ++p) std::fill(rb + 10 * (int64_t{p} - 1) + 4, rb + 10 * (int64_t{p} - 1) + 7, 0.0);
    double i1 = 0.0, i2 = 0.0;
    load_curve(R[4], t, i1);
    load_curve(R[5], t, i2);
    // Gathers the factors shared by the segment pairs of this command, so the currents are looked
    // up once per step.
    const double C = rdata[100 * I] * i1 * i2 / 25.132741228718345;
    double total[3] = {0.0, 0.0, 0.0}, qmax = 0.0;
    if (R[1] >= R[0]) {
      // The first point is evaluated ahead of the loop; after that the end of one segment is
      // handed on as the start of the next.
      bool ok0 = evaluate(ia + 10 * (int64_t{R[0]} - 1), ra + 10 * (int64_t{R[0]} - 1), x0);
      for (int32_t k = R[0] + 1; k <= R[1]; ++k) {
        const bool ok1 = evaluate(ia + 10 * (int64_t{k} - 1), ra + 10 * (int64_t{k} - 1), x1);
        const double a[3] = {x1.x[0] - x0.x[0], x1.x[1] - x0.x[1], x1.x[2] - x0.x[2]};
        const double L1 = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        double S[3] = {0.0, 0.0, 0.0};
        if (R[3] >= R[2]) {
          bool oky0 = evaluate(ib + 10 * (int64_t{R[2]} - 1), rb + 10 * (int64_t{R[2]} - 1), y0);
          for (int32_t m = R[2] + 1; m <= R[3]; ++m) {
            const bool oky1 = evaluate(ib + 10 * (int64_t{m} - 1), rb + 10 * (int64_t{m} - 1), y1);
            const bool shared = x0.element == y0.element || x0.element == y1.element || x1.element == y0.element ||
                                x1.element == y1.element;
            const double b[3] = {y1.x[0] - y0.x[0], y1.x[1] - y0.x[1], y1.x[2] - y0.x[2]};
            const double L2 = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
            double r[3];
            // r runs from the midpoint of the first cable's segment to the midpoint of the
            // second's.
            for (int d = 0; d < 3; ++d) r[d] = 0.5 * (y0.x[d] + y1.x[d] - x0.x[d] - x1.x[d]);
            const double dd = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            // Points outside every element, shared elements and degenerate segments give no force.
            if (ok0 && ok1 && oky0 && oky1 && !shared && dd > 0.0 && L1 > 0.0 && L2 > 0.0) {
              // From here r is a unit vector; the distance enters through P.
              for (double& v : r) v /= dd;
              const double P = C / (dd * dd);
              const double rb_ = r[0] * b[0] + r[1] * b[1] + r[2] * b[2];
              const double ra_ = r[0] * a[0] + r[1] * a[1] + r[2] * a[2];
              const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
              double F[3];
              // This is the force on the second cable's segment. For two parallel segments side by
              // side, ra_ and rb_ are zero and F = -P * ab * r, which pulls the second towards the
              // first when C and ab are positive. Swapping the cables turns F into -F, so one
              // evaluation serves both.
              for (int d = 0; d < 3; ++d) F[d] = P * (rb_ * a[d] + ra_ * b[d] - (ab + 3.0 * ra_ * rb_) * r[d]);
              spread(y0, F, 0.5, ef);
              spread(y1, F, 0.5, ef);
              spread(x0, F, -0.5, ef);
              spread(x1, F, -0.5, ef);
              for (int d = 0; d < 3; ++d) {
                // Half of the segment's force per length goes to either end point. Under a uniform
                // load q an inner point collects q/2 from both neighbouring segments and shows q,
                // while the chain's end points show q/2.
                ra[10 * (int64_t{k} - 2) + 4 + d] -= F[d] / (2 * L1);
                ra[10 * (int64_t{k} - 1) + 4 + d] -= F[d] / (2 * L1);
                rb[10 * (int64_t{m} - 2) + 4 + d] += F[d] / (2 * L2);
                rb[10 * (int64_t{m} - 1) + 4 + d] += F[d] / (2 * L2);
                S[d] += F[d];
                total[d] += F[d];
              }
            }
            // The hand-over stands outside the force test, so a pair without force does not stop
            // the walk along the cable.
            y0 = y1;
            oky0 = oky1;
          }
        }
        // S is the force of the whole second cable on this one segment, so qmax is the largest
        // force per length along the first cable.
        if (L1 > 0.0) qmax = std::max(qmax, std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]) / L1);
        x0 = x1;
        ok0 = ok1;
      }
    }
    if (files_due) {
      write_force_file(I + 1, R[6], 1, ia, ra, R[0], R[1]);
      write_force_file(I + 1, R[6], 2, ib, rb, R[2], R[3]);
    }
    if (row_due) {
      double c1[4], c2[4];
      load_em_cable_curvature(ra, R[0], R[1], c1);
      load_em_cable_curvature(rb, R[2], R[3], c2);
      // The totals are the force on the second cable; the first carries the opposite force.
      korvane::ascii_write(em_cable_unit, "(e13.6,i10,12e13.5)", t, R[6], total[0], total[1], total[2], qmax, c1[0],
                           c1[1], c1[2], c1[3], c2[0], c2[1], c2[2], c2[3]);
    }
  }
}
