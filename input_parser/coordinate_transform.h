#pragma once
// 4x4 homogeneous transform of include, transform and object contexts.

#include <array>
#include <cstdint>
#include <vector>

namespace input_parser {

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

class CoordinateTransform {
 public:
  using Matrix = double[4][4];

  CoordinateTransform();
  CoordinateTransform(const CoordinateTransform&) = default;
  CoordinateTransform& operator=(const CoordinateTransform&) = default;

  void reset();
  // Every set* call multiplies from the left: it applies after what is already held.
  void setTranslation(double tx, double ty, double tz);
  void setTranslation(const Vec3& t) { setTranslation(t.x, t.y, t.z); }
  void setScale(double sx, double sy, double sz);
  void setScale(const Vec3& s) { setScale(s.x, s.y, s.z); }
  // Local x along a, local xy plane through b; mode 1 mirrors the local z axis.
  void setRotation(const Vec3& a, const Vec3& b, std::int32_t mode);
  // Rebuilds the matrix: parent * S(unit_scale) * T(to-from) * T(from) * R * S(scale) * T(-from).
  void setupTransform(const CoordinateTransform& parent, Vec3 unit_scale, Vec3 from_point,
                      Vec3 to_point, Vec3 x_axis, Vec3 xy_vector, Vec3 scale, std::int32_t mode);
  void prependParentTransform(const CoordinateTransform& parent);
  // c = a * b; c must not alias a or b.
  static void multiplyMatrices(const Matrix& a, const Matrix& b, Matrix& c);

  Vec3 transformPoint(const Vec3& p) const;
  Vec3 transformVector(const Vec3& v) const;
  std::vector<std::array<double, 3>> transformPoints(
      const std::vector<std::array<double, 3>>& points) const;

  // Row by row: element (r, c) at [r][c].
  const Matrix& getMatrix() const { return matrix; }

 private:
  void leftMultiply(const Matrix& m);

  Matrix matrix;
};

}  // namespace input_parser
