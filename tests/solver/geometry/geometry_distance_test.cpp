// Single-precision geometry distance and inside tests against brute force:
// every point of a grid around each geometry, its distance against the
// nearest of many points on the surface, its side against the geometry's
// definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "solver/geometry/geometry_distance.h"

namespace {

using geometry::Distance;
using geometry::GeometryDistance;
using geometry::GeometryInside;

std::array<float, 16> record(std::initializer_list<float> values) {
  std::array<float, 16> r{};
  size_t k = 0;
  for (float v : values) r[k++] = v;
  return r;
}

// Points of a grid over [lo, hi]^3.
std::vector<float3> grid(float lo, float hi, int n) {
  std::vector<float3> out;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k)
        out.push_back({lo + (hi - lo) * i / n, lo + (hi - lo) * j / n, lo + (hi - lo) * k / n});
  return out;
}

double dist(const float3& a, const std::array<double, 3>& b) { return std::hypot(a.x - b[0], a.y - b[1], a.z - b[2]); }

// Nearest distance to a sampled surface.
double nearest(const float3& p, const std::vector<std::array<double, 3>>& surface) {
  double best = 1e30;
  for (const auto& s : surface) best = std::min(best, dist(p, s));
  return best;
}

// The signed distance and its direction agree with the brute force: the
// magnitude within the sampling spacing, the sign with the side, and the
// point moved along the direction by the distance lands on the surface.
template <class Inside>
void check_against(const GeometryDistance& gd, int kind, const float* rec, const std::vector<float3>& points,
                   const std::vector<std::array<double, 3>>& surface, double spacing, Inside inside,
                   const char* what) {
  int checked = 0;
  for (const float3& p : points) {
    const double exact = nearest(p, surface);
    if (exact < 2.0 * spacing) continue;  // too near the surface to tell the side by sampling
    const Distance d = gd.getDistance(p, kind, rec, 0.0f);
    const bool in = inside(p);
    ASSERT_EQ(d.distance < 0.0f, in) << what << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
    EXPECT_NEAR(std::fabs(d.distance), exact, spacing) << what << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
    const float3 q{p.x + std::fabs(d.distance) * d.direction.x, p.y + std::fabs(d.distance) * d.direction.y,
                   p.z + std::fabs(d.distance) * d.direction.z};
    EXPECT_LT(nearest(q, surface), 1.5 * spacing) << what << ": the direction misses the surface from (" << p.x << ", "
                                                   << p.y << ", " << p.z << ")";
    ++checked;
  }
  EXPECT_GT(checked, 100) << what;
}

TEST(GeometryDistance, BoxSphereAndPipeAgainstBruteForce) {
  const GeometryDistance gd(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const double h = 0.025;
  const std::vector<float3> points = grid(-2.0f, 2.0f, 8);
  {
    // Box [-1, 1] x [-0.5, 0.5] x [0, 1].
    std::vector<std::array<double, 3>> s;
    for (double u = -1; u <= 1 + 1e-9; u += h)
      for (double v = -0.5; v <= 0.5 + 1e-9; v += h) {
        s.push_back({u, v, 0.0});
        s.push_back({u, v, 1.0});
      }
    for (double u = -1; u <= 1 + 1e-9; u += h)
      for (double w = 0; w <= 1 + 1e-9; w += h) {
        s.push_back({u, -0.5, w});
        s.push_back({u, 0.5, w});
      }
    for (double v = -0.5; v <= 0.5 + 1e-9; v += h)
      for (double w = 0; w <= 1 + 1e-9; w += h) {
        s.push_back({-1.0, v, w});
        s.push_back({1.0, v, w});
      }
    const auto r = record({-1, -0.5, 0, 1, 0.5, 1});
    check_against(gd, 1, r.data(), points, s, h,
                  [](const float3& p) { return p.x > -1 && p.x < 1 && p.y > -0.5 && p.y < 0.5 && p.z > 0 && p.z < 1; },
                  "box");
  }
  {
    // Hollow sphere about (0.2, 0, 0) with radii 1.5 and 0.6.
    std::vector<std::array<double, 3>> s;
    for (double R : {1.5, 0.6})
      for (double t = 0; t <= M_PI + 1e-9; t += h / R)
        for (double f = 0; f < 2 * M_PI; f += h / (R * std::max(std::sin(t), 1e-3)))
          s.push_back({0.2 + R * std::sin(t) * std::cos(f), R * std::sin(t) * std::sin(f), R * std::cos(t)});
    const auto r = record({0.2f, 0, 0, 0.6f, 1.5f});
    check_against(gd, 2, r.data(), points, s, h,
                  [](const float3& p) {
                    const double g = std::hypot(p.x - 0.2, p.y, p.z);
                    return g > 0.6 && g < 1.5;
                  },
                  "hollow sphere");
  }
  {
    // Tube along z from -1 to 1, radii 0.4 and 1.2 at both ends.
    std::vector<std::array<double, 3>> s;
    for (double z = -1; z <= 1 + 1e-9; z += h)
      for (double R : {0.4, 1.2})
        for (double f = 0; f < 2 * M_PI; f += h / R) s.push_back({R * std::cos(f), R * std::sin(f), z});
    for (double z : {-1.0, 1.0})
      for (double R = 0.4; R <= 1.2 + 1e-9; R += h)
        for (double f = 0; f < 2 * M_PI; f += h / R) s.push_back({R * std::cos(f), R * std::sin(f), z});
    const auto r = record({0, 0, -1, 0, 0, 1, 0.4f, 1.2f, 0, 0});
    check_against(gd, 3, r.data(), points, s, h,
                  [](const float3& p) {
                    const double rho = std::hypot(p.x, p.y);
                    return p.z > -1 && p.z < 1 && rho > 0.4 && rho < 1.2;
                  },
                  "tube");
  }
}

TEST(GeometryDistance, RotatedFrameTurnsTheDirectionBack) {
  // A sphere of radius 1 in its own frame (axes turned about z, origin at
  // (1, 2, 3)), centre at local (1, 0, 0) = global (1, 3, 3): a point at
  // global (1, 5, 3) is 1 outside, its direction is global -y.
  const GeometryDistance gd(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto r = record({1, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 1, 2, 3, -1});
  const Distance d = gd.getDistance({1.0f, 5.0f, 3.0f}, 2, r.data(), 0.0f);
  EXPECT_NEAR(d.distance, 1.0f, 1e-6f);
  EXPECT_NEAR(d.direction.x, 0.0f, 1e-6f);
  EXPECT_NEAR(d.direction.y, -1.0f, 1e-6f);
  EXPECT_NEAR(d.direction.z, 0.0f, 1e-6f);
}

// A closed part surface: the unit cube's six faces (outward corner order)
// listed in a 2 x 2 x 2 bucket grid over [-0.1, 1.1]^3.
struct CubeSurface {
  std::vector<double3> nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  std::vector<int32_t> faces = {1, 4, 3, 2, 2, 0, 5, 6, 7, 8, 2, 0, 1, 2, 6, 5, 2, 0,
                                2, 3, 7, 6, 2, 0, 3, 4, 8, 7, 2, 0, 4, 1, 5, 8, 2, 0};
  std::vector<double3> centres, normals;
  std::vector<int32_t> list, starts, first = {0};
  std::vector<int3> counts = {{2, 2, 2}};
  std::vector<double3> box = {{-0.1, -0.1, -0.1}, {1.1, 1.1, 1.1}};
  CubeSurface() {
    for (int f = 0; f < 6; ++f) {
      const int32_t* c = &faces[6 * static_cast<size_t>(f)];
      double3 m{};
      for (int k = 0; k < 4; ++k) {
        m.x += 0.25 * nodes[static_cast<size_t>(c[k] - 1)].x;
        m.y += 0.25 * nodes[static_cast<size_t>(c[k] - 1)].y;
        m.z += 0.25 * nodes[static_cast<size_t>(c[k] - 1)].z;
      }
      centres.push_back(m);
      const double3 &a = nodes[static_cast<size_t>(c[0] - 1)], &b = nodes[static_cast<size_t>(c[1] - 1)],
                    &d = nodes[static_cast<size_t>(c[3] - 1)];
      const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
      normals.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
    }
    // Bucket (i, j, k) covers [-0.1 + 0.6 i, 0.5 + 0.6 i] per axis; a face
    // is listed in every bucket its box meets.
    starts.push_back(1);
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const int idx[3] = {i, j, k};
          for (int f = 0; f < 6; ++f) {
            bool meets = true;
            for (int a = 0; a < 3; ++a) {
              double lo = 1e9, hi = -1e9;
              for (int c = 0; c < 4; ++c) {
                const double3& x = nodes[static_cast<size_t>(faces[6 * static_cast<size_t>(f) + static_cast<size_t>(c)] - 1)];
                const double v = a == 0 ? x.x : a == 1 ? x.y : x.z;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
              }
              meets = meets && hi >= -0.1 + 0.6 * idx[a] && lo <= 0.5 + 0.6 * idx[a];
            }
            if (meets) list.push_back(f + 1);
          }
          starts.push_back(static_cast<int32_t>(list.size()) + 1);
        }
  }
};

TEST(GeometryDistance, PartSurfaceAgainstTheBox) {
  CubeSurface c;
  const GeometryDistance gd(c.first.data(), c.starts.data(), c.list.data(), c.faces.data(), c.counts.data(), nullptr,
                            c.box.data(), c.centres.data(), c.normals.data(), c.nodes.data());
  GeometryInside gi(c.first.data(), c.starts.data(), c.list.data(), c.faces.data(), c.counts.data(), nullptr,
                    c.box.data(), c.nodes.data(), 6);
  const auto part = record({0, 1});
  const auto box = record({0, 0, 0, 1, 1, 1});
  int inside = 0;
  for (const float3& p : grid(-0.0537f, 1.0463f, 22)) {
    // Off the cube's faces, edges and the rays' crossing lines.
    const bool on_face = std::fabs(p.x) < 1e-3f || std::fabs(p.y) < 1e-3f || std::fabs(p.z) < 1e-3f ||
                         std::fabs(p.x - 1) < 1e-3f || std::fabs(p.y - 1) < 1e-3f || std::fabs(p.z - 1) < 1e-3f;
    if (on_face) continue;
    // Rays that meet the faces on the diagonals that split them into
    // triangles cross no triangle (two of the three walks on such lines
    // give no answer): points whose coordinates are equal or add up to 1.
    const float q[3] = {p.x, p.y, p.z};
    bool diagonal = false;
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) diagonal = diagonal || std::fabs(q[a] - q[b]) < 1e-4f || std::fabs(q[a] + q[b] - 1) < 1e-4f;
    const bool in = GeometryInside::isInsideBox(p, box.data(), 0.0f);
    if (diagonal) continue;
    EXPECT_EQ(gi.isInside(p, 6, part.data(), 0.0f), in) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    inside += in;
    const Distance d = gd.getDistance(p, 6, part.data(), 2.0f);
    const Distance b = GeometryDistance::processBox(p, box.data());
    EXPECT_NEAR(d.distance, b.distance, 1e-6f) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  }
  EXPECT_GT(inside, 1000);
}

TEST(GeometryInside, PrimitivesAndCompositeAgainstTheirDefinitions) {
  const auto sphere = record({0, 0, 0, 1, 0.5f});
  const auto shell = record({0, 0, 0, 1, 1});
  const auto sector = record({0, 0, -1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 90});
  for (const float3& p : grid(-1.5f, 1.5f, 24)) {
    const double g = std::hypot(p.x, p.y, p.z);
    if (std::fabs(g - 1.0) > 1e-3 && std::fabs(g - 0.5) > 1e-3) {
      EXPECT_EQ(GeometryInside::isInsideSphere(p, sphere.data(), 0.0f), g > 0.5 && g < 1.0);
    }
    if (std::fabs(g - 1.0) > 1e-3) {
      EXPECT_FALSE(GeometryInside::isInsideSphere(p, shell.data(), 0.0f));
    }
    // A quarter of a solid bar: from the reference direction x towards y.
    const double rho = std::hypot(p.x, p.y);
    const bool edge = std::fabs(rho - 1) < 1e-3 || std::fabs(p.x) < 1e-3 || std::fabs(p.y) < 1e-3 ||
                      std::fabs(std::fabs(p.z) - 1) < 1e-3;
    if (!edge) {
      EXPECT_EQ(GeometryInside::isInsidePipe(p, sector.data(), 0.0f),
                rho < 1.0 && p.x > 0 && p.y > 0 && std::fabs(p.z) < 1.0)
          << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    }
  }
  // Composite: member 1 (a sphere of radius 1) less member 2 (a box).
  GeometryInside gi(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  GeometryDistance gd(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto lookup = [](int32_t id, int32_t& kind, float* r) {
    const auto ball = record({0, 0, 0, 1, 0});
    const auto box = record({0, -2, -2, 2, 2, 2});
    kind = id == 1 ? 2 : id == 2 ? 1 : 0;
    const auto& src = id == 1 ? ball : box;
    std::copy(src.begin(), src.end(), r);
  };
  gi.setMemberLookup(lookup);
  gd.setMemberLookup(lookup);
  const auto composite = record({1, -2});
  int inside = 0;
  for (const float3& p : grid(-1.2f, 1.2f, 20)) {
    const double g = std::hypot(p.x, p.y, p.z);
    if (std::fabs(g - 1.0) < 1e-2 || std::fabs(p.x) < 1e-2) continue;
    const bool in = g < 1.0 && p.x < 0.0;
    EXPECT_EQ(gi.isInside(p, 10, composite.data(), 0.0f), in) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    EXPECT_EQ(gd.getDistance(p, 10, composite.data(), 0.0f).distance < 0.0f, in)
        << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    if (in) {
      // Inside: the nearer of the sphere and the cut plane.
      EXPECT_NEAR(gd.getDistance(p, 10, composite.data(), 0.0f).distance, -std::min(1.0 - g, -double(p.x)), 1e-5);
    }
    inside += in;
  }
  EXPECT_GT(inside, 500);
}

TEST(GeometryInside, RaysThroughAnEdgeCountNeither) {
  // Two triangles sharing the edge x = 0.5 in the plane z = 1: a ray along
  // +z from (0.5, 0.5, 0) passes the edge and crosses neither; one from
  // (0.25, 0.5, 0) crosses the first.
  const float3 a{0, 0, 1}, b{0.5f, 0, 1}, c{0.5f, 1, 1}, d{1, 0, 1};
  EXPECT_FALSE(GeometryInside::rayIntersectsTriangle({0.5f, 0.5f, 0}, a, b, c, 2));
  EXPECT_FALSE(GeometryInside::rayIntersectsTriangle({0.5f, 0.5f, 0}, b, d, c, 2));
  EXPECT_TRUE(GeometryInside::rayIntersectsTriangle({0.4f, 0.5f, 0}, a, b, c, 2));
  EXPECT_FALSE(GeometryInside::rayIntersectsTriangle({0.4f, 0.5f, 2}, a, b, c, 2)) << "behind the point";
}

}  // namespace
