/*
 * Builds a 4 by 4 matrix for column vectors out of translation, scale and rotation steps, and
 * applies it to points and directions. The setters do not replace the matrix: each multiplies its
 * step onto the left, so steps act on a point in the order of the calls. setupTransform clears the
 * matrix and chains the full sequence, ending with the parent's transform.
 */
#include "input_parser/coordinate_transform.h"

#include <cmath>

namespace input_parser {

namespace {

// "Differs from 0": unordered (NaN) or unequal.
bool nonZero(double v) { return !(v == 0.0); }

double norm(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void setIdentity(CoordinateTransform::Matrix& m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
  }
}

}  // namespace

CoordinateTransform::CoordinateTransform() { setIdentity(matrix); }

void CoordinateTransform::reset() { setIdentity(matrix); }

void CoordinateTransform::leftMultiply(const Matrix& m) {
  Matrix result;
  // The product goes to a temporary because multiplyMatrices writes its output while still reading
  // its inputs.
  multiplyMatrices(m, matrix, result);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) matrix[r][c] = result[r][c];
  }
}

void CoordinateTransform::setTranslation(double tx, double ty, double tz) {
  Matrix t;
  setIdentity(t);
  t[0][3] = tx;
  t[1][3] = ty;
  t[2][3] = tz;
  leftMultiply(t);
}

void CoordinateTransform::setScale(double sx, double sy, double sz) {
  Matrix s;
  setIdentity(s);
  s[0][0] = sx;
  s[1][1] = sy;
  s[2][2] = sz;
  leftMultiply(s);
}

// Builds axes from two directions and stores them as columns. The first follows a, the third is
// perpendicular to a and b, and the second completes them in the plane of both. For a = (1,0,0)
// and b = (1,1,0) they are x, y and z. A zero a or b falls back to the x or y direction.
void CoordinateTransform::setRotation(const Vec3& a, const Vec3& b, std::int32_t mode) {
  Vec3 u{1.0, 0.0, 0.0};
  double na = norm(a);
  if (nonZero(na)) u = {a.x / na, a.y / na, a.z / na};
  Vec3 w{0.0, 1.0, 0.0};
  double nb = norm(b);
  if (nonZero(nb)) w = {b.x / nb, b.y / nb, b.z / nb};
  Vec3 n = cross(u, w);
  double nn = norm(n);
  if (nonZero(nn)) {
    n = {n.x / nn, n.y / nn, n.z / nn};
  } else {
    n = {0.0, 0.0, 0.0};
  }
  Vec3 v = cross(n, u);
  double nv = norm(v);
  if (nonZero(nv)) {
    v = {v.x / nv, v.y / nv, v.z / nv};
  } else {
    v = {0.0, 0.0, 0.0};
  }
  // Flipped only after v was derived from n, so mode 1 mirrors the third axis and leaves the
  // second alone.
  if (mode == 1) n = {-n.x, -n.y, -n.z};
  Matrix r;
  setIdentity(r);
  r[0][0] = u.x; r[0][1] = v.x; r[0][2] = n.x;
  r[1][0] = u.y; r[1][1] = v.y; r[1][2] = n.y;
  r[2][0] = u.z; r[2][1] = v.z; r[2][2] = n.z;
  leftMultiply(r);
}

void CoordinateTransform::setupTransform(const CoordinateTransform& parent, Vec3 unit_scale,
                                         Vec3 from_point, Vec3 to_point, Vec3 x_axis,
                                         Vec3 xy_vector, Vec3 scale, std::int32_t mode) {
  // The steps below accumulate, so old content must go first. The parent must be another object,
  // since this would wipe it too.
  reset();
  // Scale and rotation act about the origin, so from_point is moved there first and moved back
  // afterwards. With no rotation, from x = 1, to x = 5 and scale 2, a point at x = 2 goes through
  // 1, 2 and 3 to 7, before unit scale and parent.
  setTranslation(-from_point.x, -from_point.y, -from_point.z);
  setScale(scale);
  setRotation(x_axis, xy_vector, mode);
  setTranslation(from_point);
  setTranslation(to_point.x - from_point.x, to_point.y - from_point.y, to_point.z - from_point.z);
  setScale(unit_scale);
  prependParentTransform(parent);
}

void CoordinateTransform::prependParentTransform(const CoordinateTransform& parent) {
  leftMultiply(parent.matrix);
}

void CoordinateTransform::multiplyMatrices(const Matrix& a, const Matrix& b, Matrix& c) {
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[r][k] * b[k][col];
      c[r][col] = sum;
    }
  }
}

Vec3 CoordinateTransform::transformPoint(const Vec3& p) const {
  const Matrix& m = matrix;
  double x = m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3];
  double y = m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3];
  double z = m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3];
  double w = m[3][0] * p.x + m[3][1] * p.y + m[3][2] * p.z + m[3][3];
  // The setters keep the last row at 0, 0, 0, 1, so for their matrices w is 1 and the division
  // changes nothing.
  if (nonZero(w)) return {x / w, y / w, z / w};
  return {x, y, z};
}

// Leaves out the translation column, since a direction has no position; scaling still changes its
// length.
Vec3 CoordinateTransform::transformVector(const Vec3& v) const {
  const Matrix& m = matrix;
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

std::vector<std::array<double, 3>> CoordinateTransform::transformPoints(
    const std::vector<std::array<double, 3>>& points) const {
  std::vector<std::array<double, 3>> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    Vec3 q = transformPoint({p[0], p[1], p[2]});
    out.push_back({q.x, q.y, q.z});
  }
  return out;
}

}  // namespace input_parser
