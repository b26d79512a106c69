// Include transforms: composites of nested transform blocks and their readers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"

namespace keyword {

namespace {
// Builds one composite transform per transform event and applies the composites to coordinates,
// directions, tensors and ids. update_transformation turns the event list in TransformState into
// rows of two stores, one for integers and one for reals, and the include_transform functions read
// those rows back by event number. A call appends at most one row, so it has to run after an event
// and before the next one is added for row k to belong to event k. The number 0 means no
// transform.
constexpr int kTransformKeyword = 74;

// In ints, entries 0 to 4 are the accumulated nid, eid, pid, mid and gid offsets; entry 5 is a
// mirror flag that is not accumulated.
struct Composite {
  std::array<int32_t, 6> ints{};
  std::array<double, 15> reals{};  // t(3), R row by row (9), 3 reserved
};

Composite identity() {
  Composite c;
  c.reals[3] = c.reals[7] = c.reals[11] = 1.0;
  return c;
}

// k counts from 1. A number below 1, or a row not yet in both stores, gives the identity, so
// callers need no check of their own.
Composite composite(int32_t k) {
  if (k < 1) return identity();
  const auto id = db_segment(ip_transform_idat);
  const auto rd = db_segment(ip_transform_rdat);
  if (6 * int64_t{k} > id.filled || 15 * int64_t{k} > rd.filled) return identity();
  Composite c;
  std::copy_n(id.data() + 6 * (k - 1), 6, c.ints.begin());
  std::copy_n(rd.data() + 15 * (k - 1), 15, c.reals.begin());
  return c;
}

// d counts from 1 and must be positive. A blank text adds nothing; otherwise prefix "A/" and text
// "B" give "A/B/".
void append_text(std::string& prefix, int32_t d) {
  const auto text = db_segment(ip_ckey, kTransformKeyword);
  if (80 * int64_t{d} > text.filled) return;
  std::string t(text.data() + 80 * (d - 1), 80);
  t.resize(kLine, ' ');
  parse_and_evaluate_comment(t.data(), 0);
  const size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return;
  const std::string body = t.substr(a, t.find_last_not_of(' ') - a + 1);
  const size_t b = prefix.find_last_not_of(' ');
  std::string p = b == std::string::npos ? std::string() : prefix.substr(0, b + 1);
  p += body + "/";
  prefix = pad(p);
}

// A vector of length 0, such as an axis left blank, becomes the fallback instead of dividing by
// zero.
void normalize(double* v, const double* fallback) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n == 0.0) {
    std::copy_n(fallback, 3, v);
    return;
  }
  for (int i = 0; i < 3; ++i) v[i] /= n;
}
}  // namespace

void update_transformation(TransformState& s, std::array<int32_t, 6>& ints) {
  const int32_t n = static_cast<int32_t>(s.events.size());
  // Once the last event has its composite, a repeated call just returns the stored integers and
  // appends nothing.
  if (s.composites >= n) {
    ints.fill(0);
    if (n >= 1) ints = composite(n).ints;
    return;
  }
  // Open transforms in event order. A transform number opens once and a
  // closing event names the innermost open one, so the events before the
  // last one still open are exactly those not yet closed.
  for (; s.scanned < n; ++s.scanned) {
    // The open list holds event positions, not transform numbers: events 3, 5, -5 first give {1,
    // 2}, then -5 removes position 2 and leaves {1}.
    const int32_t e = s.events[static_cast<size_t>(s.scanned)];
    if (e > 0) {
      s.open.push_back(s.scanned + 1);
    } else if (e < 0) {
      for (size_t k = s.open.size(); k-- > 0;)
        if (s.events[static_cast<size_t>(s.open[k] - 1)] == -e) {
          s.open.erase(s.open.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
    }
  }
  s.title_prefix.assign(kLine, ' ');
  int32_t open_last = 0;
  for (const int32_t i : s.open) {
    // The top event is left out here, because its text and definition are handled below through d.
    if (i >= n) break;
    append_text(s.title_prefix, s.events[static_cast<size_t>(i - 1)]);
    open_last = i;
  }
  const int32_t d = s.events[static_cast<size_t>(n - 1)];
  if (d > 0) {
    error_code(kTransformKeyword, d, 0, 0);
    append_text(s.title_prefix, d);
  }
  // The parent of the top event is the composite after the last open event.
  Composite parent = open_last > 0 ? composite(open_last) : identity();
  // A closing event stores this copy unchanged: after events 3, 5, -5 the third composite equals
  // the first.
  Composite out = parent;
  if (d > 0) {
    const auto ik = db_segment(ip_ikey, kTransformKeyword);
    const auto rk = db_segment(ip_rkey, kTransformKeyword);
    int32_t def_ints[6] = {};
    double r[15] = {};
    // A definition that is not in the store leaves zeros, which the defaults below turn into unit
    // scales, the x and y axes and no shift, so the parent comes through unchanged.
    if (6 * int64_t{d} <= ik.filled) std::copy_n(ik.data() + 6 * (d - 1), 6, def_ints);
    if (15 * int64_t{d} <= rk.filled) std::copy_n(rk.data() + 15 * (d - 1), 15, r);
    double sc[3] = {r[0], r[1], r[2]};
    for (double& v : sc)
      if (v == 0.0) v = 1.0;
    const double* O = r + 3;
    const double* Q = r + 6;
    double A[3] = {r[9], r[10], r[11]}, B[3] = {r[12], r[13], r[14]};
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
    normalize(A, ex);
    normalize(B, ey);
    double C[3] = {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
    // Reversing C makes the determinant of M negative, which is what include_transform_mirrors
    // tests.
    const int32_t mirror = def_ints[5];
    if (mirror == 1)
      for (double& v : C) v = -v;
    double M[3][3];
    for (int c = 0; c < 3; ++c) {
      M[0][c] = sc[0] * A[c];
      M[1][c] = sc[1] * B[c];
      M[2][c] = sc[2] * C[c];
    }
    const double* Rp = parent.reals.data() + 3;
    const double* tp = parent.reals.data();
    // Points are row vectors, so M * Rp applies this transform first and its parent afterwards.
    double R[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0;
        for (int k = 0; k < 3; ++k) v += M[i][k] * Rp[3 * k + j];
        R[3 * i + j] = v;
      }
    // Expands ((x - O) M + Q) Rp + tp into x R + t. Without a parent, with scale 2, O = (1,0,0)
    // and Q = (5,0,0), t is 5 - 2 = 3, and x = 2 goes to 7.
    for (int c = 0; c < 3; ++c) {
      double v = tp[c];
      for (int k = 0; k < 3; ++k) v += Q[k] * Rp[3 * k + c] - O[k] * R[3 * k + c];
      out.reals[static_cast<size_t>(c)] = v;
    }
    std::copy_n(R, 9, out.reals.begin() + 3);
    out.reals[12] = out.reals[13] = out.reals[14] = 0.0;
    // Offsets of nested includes add up: 1000 in the parent and 500 here give 1500.
    for (int i = 0; i < 5; ++i) out.ints[static_cast<size_t>(i)] = parent.ints[static_cast<size_t>(i)] + def_ints[i];
    out.ints[5] = mirror;
  }
  ++s.composites;
  db_append(ip_transform_idat, 1, out.ints.data(), 6);
  db_append(ip_transform_rdat, 1, out.reals.data(), 15);
  ints = out.ints;
}

void include_transform_coefficients(int32_t k, double* c12) {
  const Composite c = composite(k);
  std::copy_n(c.reals.begin(), 12, c12);
}

// Uses the determinant rather than the stored flag, since that flag covers one level and two
// nested mirrors cancel.
bool include_transform_mirrors(int32_t t) {
  if (t < 1) return false;
  const Composite c = composite(t);
  const double* R = c.reals.data() + 3;
  const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                     R[2] * (R[3] * R[7] - R[4] * R[6]);
  return det < 0.0;
}

// M(i, j) of the readers is R(j, i) of the composite: x' = M x + T = x R + t.
void include_transform_coordinate(double* x, int32_t t) {
  if (t == 0) return;
  const Composite c = composite(t);
  const double* R = c.reals.data() + 3;
  double y[3];
  for (int j = 0; j < 3; ++j) y[j] = c.reals[static_cast<size_t>(j)] + x[0] * R[j] + x[1] * R[3 + j] + x[2] * R[6 + j];
  std::copy_n(y, 3, x);
}

// Scales by the length of the first row of R, so the scales along the other two axes have no
// influence.
void include_transform_radius(double& radius, int32_t t) {
  if (t == 0) return;
  const Composite c = composite(t);
  const double* R = c.reals.data() + 3;
  radius *= std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
}

namespace {
// Rotation columns u, v, w (rows of R normalised); false when u has length 0.
bool rotation(int32_t t, double rot[3][3]) {
  const Composite c = composite(t);
  const double* R = c.reals.data() + 3;
  double u[3] = {R[0], R[1], R[2]}, v[3] = {R[3], R[4], R[5]};
  const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (lu == 0.0) return false;
  for (double& a : u) a /= lu;
  const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (lv != 0.0)
    for (double& a : v) a /= lv;
  // w is u x v and not the third row of R, so a mirroring transform still gives a right-handed
  // set.
  const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  for (int i = 0; i < 3; ++i) {
    rot[i][0] = u[i];
    rot[i][1] = v[i];
    rot[i][2] = w[i];
  }
  return true;
}
}  // namespace

// Applies rotation without translation or scale; x stays as it is when the first row of R has no
// length.
void include_transform_vector(double* x, int32_t t) {
  double r[3][3];
  if (t == 0 || !rotation(t, r)) return;
  double y[3];
  for (int i = 0; i < 3; ++i) y[i] = r[i][0] * x[0] + r[i][1] * x[1] + r[i][2] * x[2];
  std::copy_n(y, 3, x);
}

// The matrix is stored column by column, and each column is turned as a vector.
void include_transform_matrix(double* a, int32_t t) {
  double r[3][3];
  if (t == 0 || !rotation(t, r)) return;
  for (int c = 0; c < 3; ++c) {
    double* col = a + 3 * c;
    double y[3];
    for (int i = 0; i < 3; ++i) y[i] = r[i][0] * col[0] + r[i][1] * col[1] + r[i][2] * col[2];
    std::copy_n(y, 3, col);
  }
}

// Forms r S r^T. The six components are ordered xx, yy, zz, xy, yz, xz, and the result is written
// back in that order.
void include_transform_symm_tensor(double* s6, int32_t t) {
  double r[3][3];
  if (t == 0 || !rotation(t, r)) return;
  const double S[3][3] = {{s6[0], s6[3], s6[5]}, {s6[3], s6[1], s6[4]}, {s6[5], s6[4], s6[2]}};
  double T[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) T[i][j] += r[i][k] * S[k][l] * r[j][l];
  s6[0] = T[0][0];
  s6[1] = T[1][1];
  s6[2] = T[2][2];
  s6[3] = T[0][1];
  s6[4] = T[1][2];
  s6[5] = T[0][2];
}

void include_transform_id_off(int32_t& nid, int32_t& eid, int32_t& pid, int32_t t) {
  nid = eid = pid = 0;
  if (t == 0) return;
  const Composite c = composite(t);
  nid = c.ints[0];
  eid = c.ints[1];
  pid = c.ints[2];
}

void include_transform_id_off2(int32_t& mid, int32_t& gid, int32_t t) {
  mid = gid = 0;
  if (t == 0) return;
  const Composite c = composite(t);
  mid = c.ints[3];
  gid = c.ints[4];
}

// first and last are 1-based and inclusive, and are clipped to the text: "a.b.c" with 1 to 3
// becomes "a_b.c".
void replace_dot(std::string& text, int32_t first, int32_t last) {
  for (int32_t p = std::max(first, 1); p <= last && p <= static_cast<int32_t>(text.size()); ++p)
    if (text[static_cast<size_t>(p - 1)] == '.') text[static_cast<size_t>(p - 1)] = '_';
}

}  // namespace keyword
