// Kernels of the particle step on small fixtures: the adaptive collision
// grid, a hard-sphere collision, a soil contact, the kinetic temperature of
// a neighbourhood, the location of a particle on a face, the face load
// shares and the face bucket grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/particles/particle_dynamics.h"
#include "solver/particles/particle_faces.h"

namespace {

using namespace pdomain;

// Particles at the points given (radius in the fourth value).
std::vector<float> cloud(const std::vector<std::array<float, 3>>& x, float r) {
  std::vector<float> c;
  for (const auto& p : x) c.insert(c.end(), {p[0], p[1], p[2], r});
  return c;
}

// The grid has at most one cell per particle (ties of the largest counts
// reduced together), every listed particle stands in the cell of its
// position, the highest index first; skipped particles stand nowhere.
TEST(ParticleKernels, BucketSortGridAndLists) {
  std::vector<std::array<float, 3>> x;
  for (int i = 0; i < 10; ++i) x.push_back({0.1f * i, 0.05f * (i % 3), 0.02f * (i % 2)});
  const std::vector<float> c = cloud(x, 0.01f);
  std::vector<int32_t> skip(10, 0), ptr(11), list(10);
  skip[4] = 1;
  skip[7] = 2;  // only 1 leaves a particle out
  SortGrid g;
  ASSERT_TRUE(particle_bucket_sort(1, 10, c.data(), skip.data(), 0.01f, ptr.data(), list.data(), g));
  EXPECT_LE(g.cells(), 10);
  EXPECT_EQ(ptr[0], 1);
  EXPECT_EQ(ptr[g.cells()], 10);  // nine listed particles
  for (int64_t b = 1; b <= g.cells(); ++b)
    for (int32_t e = ptr[b - 1]; e < ptr[b]; ++e) {
      const int32_t p = list[e - 1];
      EXPECT_NE(p, 5);
      int64_t cell[3];
      for (int a = 0; a < 3; ++a)
        cell[a] = std::min<int64_t>(static_cast<int64_t>((c[4 * (p - 1) + a] - g.lo[a]) / g.d[a]) + 1, g.n[a]);
      EXPECT_EQ(cell[0] + (cell[1] - 1) * g.n[0] + (cell[2] - 1) * g.n[0] * g.n[1], b) << "particle " << p;
      if (e > ptr[b - 1]) {
        EXPECT_LT(p, list[e - 2]);
      }
    }
  // A range without particles writes nothing.
  SortGrid h = g;
  h.n[0] = 77;
  EXPECT_FALSE(particle_bucket_sort(5, 4, c.data(), skip.data(), 0.01f, ptr.data(), list.data(), h));
  EXPECT_EQ(h.n[0], 77);
  // Coincident particles without a radius: one cell holds them all.
  const std::vector<float> same = cloud({{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}, 0.0f);
  std::vector<int32_t> s3(3, 0), p3(4), l3(3);
  ASSERT_TRUE(particle_bucket_sort(1, 3, same.data(), s3.data(), 0.0f, p3.data(), l3.data(), g));
  EXPECT_EQ(g.cells(), 1);
  EXPECT_EQ(p3[1], 4);
}

// A head-on and an oblique collision of two gas particles keep momentum and
// the pair's kinetic plus internal energy and leave each internal energy xi
// times its kinetic energy relative to the reference; separating particles
// do not collide.
TEST(ParticleKernels, CollisionKeepsMomentumAndEnergy) {
  struct Case {
    float xb[3], vb[3];
    double mb, u[3];
  } cases[] = {{{0.1f, 0.0f, 0.0f}, {-300.0f, 0.0f, 0.0f}, 1.0, {0.0, 0.0, 0.0}},
               {{0.08f, 0.05f, 0.0f}, {-200.0f, -50.0f, 30.0f}, 2.5, {20.0, -10.0, 5.0}}};
  for (const Case& c : cases) {
    float xa[4] = {0, 0, 0, 0}, va[4] = {400.0f, 10.0f, 0.0f, 0}, xb[4] = {c.xb[0], c.xb[1], c.xb[2], 0},
          vb[4] = {c.vb[0], c.vb[1], c.vb[2], 0};
    const double ma = 1.0, mb = c.mb, xi = (5.0 / 3.0 - 1.4) / 0.4;
    auto rel2 = [&](const float* v) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += (v[k] - c.u[k]) * (v[k] - c.u[k]);
      return s;
    };
    float ea = static_cast<float>(0.5 * xi * ma * rel2(va)), eb = static_cast<float>(0.5 * xi * mb * rel2(vb));
    auto energy = [&]() {
      double e = ea + eb;
      for (int k = 0; k < 3; ++k) e += 0.5 * ma * va[k] * va[k] + 0.5 * mb * vb[k] * vb[k];
      return e;
    };
    double p0[3];
    for (int k = 0; k < 3; ++k) p0[k] = ma * va[k] + mb * vb[k];
    const double e0 = energy();
    ASSERT_TRUE(particle_collide(xa, xb, va, vb, ma, mb, ea, eb, xi, xi, c.u, 1.0e-4));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ma * va[k] + mb * vb[k], p0[k], 1e-3);
    EXPECT_NEAR(energy() / e0, 1.0, 1e-6);
    EXPECT_NEAR(ea, 0.5 * xi * ma * rel2(va), 1e-4 * ea);
    EXPECT_NEAR(eb, 0.5 * xi * mb * rel2(vb), 1e-4 * eb);
  }
  // A separating pair does not collide and keeps its values.
  float xa[4] = {0, 0, 0, 0}, xb[4] = {0.1f, 0, 0, 0}, va[4] = {-10.0f, 0, 0, 0}, vb[4] = {10.0f, 0, 0, 0}, ea = 1, eb = 1;
  const double u[3] = {0.0, 0.0, 0.0};
  EXPECT_FALSE(particle_collide(xa, xb, va, vb, 1.0, 1.0, ea, eb, 0.5, 0.5, u, 0.0));
  EXPECT_EQ(va[0], -10.0f);
  EXPECT_EQ(xb[0], 0.1f);
}

// Two soil grains pressed together: the normal spring pushes them apart by
// kn overlap, the tangential spring is capped by mu times the normal force
// (sliding), equal and opposite on the pair; the elastic energy is booked.
TEST(ParticleKernels, SoilForceSpringFrictionAndCap) {
  std::vector<float> force(8, 0.0f), fforce(8, 0.0f), dforce(8, 0.0f);
  const double n[3] = {1.0, 0.0, 0.0}, w[3] = {0.0, 5.0, 0.0};  // j slides along y
  double hist[6] = {0, 0, 0, 0, 0, 0}, wes = 0.0;
  const double kn = 1.0e6, mu = 0.4, delta = 1.0e-4;
  particle_soil_force(1, 2, 0.01, 0.01, n, w, 0.02 - delta, kn, mu, 0.0, 1.0, force.data(), fforce.data(), dforce.data(),
                      hist, wes, 1.0e-3);
  EXPECT_NEAR(force[0], -kn * delta, 1e-3);
  EXPECT_NEAR(force[4], kn * delta, 1e-3);
  // 5 m/s over 1 ms exceeds the cap mu delta: the spring holds mu delta.
  EXPECT_NEAR(hist[1], mu * delta, 1e-12);
  EXPECT_NEAR(force[1], kn * mu * delta, 1e-3);
  EXPECT_NEAR(force[5], -kn * mu * delta, 1e-3);
  EXPECT_NEAR(fforce[1], kn * mu * delta, 1e-3);
  EXPECT_NEAR(wes, 0.5 * kn * delta * delta, 1e-9);
  // Touching grains make no force.
  std::vector<float> f2(8, 0.0f);
  double h2[6] = {}, w2 = 0.0;
  particle_soil_force(1, 2, 0.01, 0.01, n, w, 0.02, kn, mu, 0.0, 1.0, f2.data(), fforce.data(), dforce.data(), h2, w2,
                      1.0e-3);
  EXPECT_EQ(f2[0], 0.0f);
  EXPECT_EQ(w2, 0.0);
}

// The kinetic temperature of a neighbourhood: M <|v - mean|^2> / (3 R) of
// the particles within five radii (velocities in m/s through the velocity
// unit), 0 for uniform motion; a particle at exactly five radii is left out.
TEST(ParticleKernels, KineticTemperatureOfANeighbourhood) {
  std::vector<std::array<float, 3>> x = {{0.0f, 0.0f, 0.0f}, {0.02f, 0.0f, 0.0f}, {0.0f, 0.03f, 0.0f}, {0.05f, 0.0f, 0.0f}};
  const std::vector<float> c = cloud(x, 0.01f);
  std::vector<float> v = {100, 0, 0, 0, -100, 0, 0, 0, 0, 0, 300, 0, 9000, 0, 0, 0};
  const std::vector<float> m = {1.0f, 1.0f, 2.0f, 1.0f}, r = {0.01f, 0.01f, 0.01f, 0.01f};
  std::vector<int32_t> skip(4, 0), ptr(5), list(4);
  SortGrid g;
  particle_bucket_sort(1, 4, c.data(), skip.data(), 0.01f, ptr.data(), list.data(), g);
  // Particles 1 to 3: mean velocity (0, 0, 150), spread 100^2 + 100^2 + 2 * 150^2 + ... by mass.
  const double mean[3] = {0.0, 0.0, 600.0 / 4.0};
  double S = 0.0;
  const double vv[3][3] = {{100, 0, 0}, {-100, 0, 0}, {0, 0, 300}};
  for (int q = 0; q < 3; ++q)
    for (int a = 0; a < 3; ++a) S += m[q] * (vv[q][a] - mean[a]) * (vv[q][a] - mean[a]);
  const double T = 0.029 * (S / 4.0) / 24.94349956512451;
  EXPECT_NEAR(particle_kinetic_temperature(1, g, ptr.data(), list.data(), c.data(), v.data(), m.data(), r.data(), 1.0), T,
              1e-9 * T);
  // In cm/us velocities are 1e-4 of m/s: the same temperature from them.
  std::vector<float> vc = v;
  for (float& e : vc) e *= 1.0e-4f;
  EXPECT_NEAR(particle_kinetic_temperature(1, g, ptr.data(), list.data(), c.data(), vc.data(), m.data(), r.data(), 1.0e-4),
              T, 1e-5 * T);
  std::vector<float> uniform = {50, 50, 50, 0, 50, 50, 50, 0, 50, 50, 50, 0, 50, 50, 50, 0};
  EXPECT_EQ(particle_kinetic_temperature(1, g, ptr.data(), list.data(), c.data(), uniform.data(), m.data(), r.data(), 1.0),
            0.0);
}

// A reflecting wall mirrors the particle and reverses its velocity without
// loss; an open face lets it out; restitution 0 stops it on the wall and
// books its energy.
TEST(ParticleKernels, WallRule) {
  double x = -0.1, v = -10.0;
  int32_t leak = 0;
  EXPECT_EQ(particle_check_boundary(1, 0.0, x, v, leak, 1.0, 2.0), 0.0);
  EXPECT_NEAR(x, 0.1, 1e-15);
  EXPECT_EQ(v, 10.0);
  EXPECT_EQ(leak, 0);
  x = -0.1, v = -10.0;
  EXPECT_EQ(particle_check_boundary(1, 0.0, x, v, leak, 0.0, 2.0), 100.0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(v, -0.0);
  particle_check_boundary(0, 0.0, x, v, leak, 1.0, 2.0);
  EXPECT_EQ(leak, 1);
}

// Location on faces: a particle above a unit square and a unit triangle
// (flat, node normals along the face normal) lies at its parametric point
// with its height as the distance; a point beyond a corner of a triangle is
// outside; a quadrilateral of the second order (nine nodes) locates alike.
TEST(ParticleKernels, FaceLocation) {
  // Nodes 1 to 4: the square; 5 to 9: its mid-side and centre nodes.
  const double xyz[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0, 0, 1, 0.5, 0, 0.5, 1, 0, 0, 0.5, 0, 0.5, 0.5, 0};
  std::vector<double> nn(27, 0.0);
  for (int k = 0; k < 9; ++k) nn[3 * k + 2] = 1.0;
  const double centre[3] = {0.5, 0.5, 0.0};
  {
    const int32_t nodes[16] = {1, 2, 3, 4};
    const double p[3] = {0.25, 0.75, 0.2};
    FaceLocation loc;
    particle_domain_face_parloc(xyz, p, nn.data(), nodes, 2, loc, 0, 0.1, 0.5, centre, 0);
    EXPECT_NEAR(loc.xi[0], -0.5, 1e-9);
    EXPECT_NEAR(loc.xi[1], 0.5, 1e-9);
    EXPECT_NEAR(loc.d, 0.2, 1e-9);
    EXPECT_NEAR(loc.normal[2], 1.0, 1e-12);
    EXPECT_EQ(loc.contact, 1);
    EXPECT_EQ(loc.measure, 0.0);
    EXPECT_NEAR(loc.size, 1.0, 1e-12);
    double sum = 0.0;
    for (double s : loc.sf) sum += s;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Beyond the reach in front: no contact.
    FaceLocation far;
    particle_domain_face_parloc(xyz, p, nn.data(), nodes, 2, far, 0, 0.1, 0.15, centre, 0);
    EXPECT_EQ(far.contact, 0);
  }
  {
    const int32_t nodes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double p[3] = {0.6, 0.3, -0.05};
    FaceLocation loc;
    particle_domain_face_parloc(xyz, p, nn.data(), nodes, 4, loc, 0, 0.1, 0.1, centre, 0);
    EXPECT_NEAR(loc.xi[0], 0.2, 1e-6);
    EXPECT_NEAR(loc.xi[1], -0.4, 1e-6);
    EXPECT_NEAR(loc.d, -0.05, 1e-7);
    EXPECT_EQ(loc.contact, 1);
  }
  {
    const int32_t nodes[16] = {1, 2, 4};
    const double p[3] = {0.2, 0.3, 0.1};
    FaceLocation loc;
    particle_domain_face_parloc(xyz, p, nn.data(), nodes, 1, loc, 0, 0.2, 0.2, centre, 0);
    EXPECT_NEAR(loc.xi[1], 0.2, 1e-9);
    EXPECT_NEAR(loc.xi[2], 0.3, 1e-9);
    EXPECT_NEAR(loc.xi[0], 0.5, 1e-9);
    EXPECT_NEAR(loc.d, 0.1, 1e-9);
    EXPECT_NEAR(loc.factor, 1.0, 1e-12);
    EXPECT_EQ(loc.contact, 1);
    const double q[3] = {-0.8, -0.8, 0.05};
    FaceLocation out;
    particle_domain_face_parloc(xyz, q, nn.data(), nodes, 1, out, 0, 0.2, 0.2, centre, 0);
    EXPECT_GT(out.measure, 0.5);
    EXPECT_EQ(out.contact, 0);
  }
}

// Face load shares: uniform shares by face type (type 1 with six decimals);
// weighted by the nodes' normal speeds with a shift of at least 1000 m/s,
// summing to 1.
TEST(ParticleKernels, FaceLoadShares) {
  double sf[16];
  get_sf(3, sf);
  EXPECT_EQ(sf[0], 0.0);
  EXPECT_NEAR(sf[3], 1.0 / 3.0, 1e-15);
  get_sf(1, sf);
  EXPECT_EQ(sf[0], 0.333333);
  get_sf(7, sf);
  for (double s : sf) EXPECT_EQ(s, 0.0);
  get_sf(6, sf);
  double sum = 0.0;
  for (double s : sf) sum += s;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  get_sf(2, sf);
  const int32_t nodes[4] = {1, 2, 3, 4};
  const double normal[3] = {0, 0, 1}, v[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000.0};
  adjust_sf2(sf, nodes, 4, normal, v, 1.0);
  EXPECT_NEAR(sf[0], 0.2, 1e-12);
  EXPECT_NEAR(sf[3], 0.4, 1e-12);
  get_sf(1, sf);
  const double still[9] = {};
  adjust_sf2(sf, nodes, 3, normal, still, 1.0);
  EXPECT_NEAR(sf[0], 1.0 / 3.0, 1e-15);
}

// The face bucket grid: a face goes into every cell its box (swept by its
// nodes' velocities, widened by 0.3 of its size) overlaps, a face off the
// grid into none (its range starts with -1), a face flagged not exterior
// nowhere; too many entries report the shrink factor.
TEST(ParticleKernels, FaceBucketGrid) {
  // Two triangles: one in the grid, one far off; a third not exterior.
  const int32_t face_1[18] = {1, 2, 3, 0, 1, 0, 4, 5, 6, 0, 1, 0, 1, 2, 3, 0, 1, 0};
  const int32_t face_4[4] = {1, 1, 1, 1}, ext[3] = {1, 1, 0};
  const double xyz[18] = {0.1, 0.1, 0.5, 0.3, 0.1, 0.5, 0.1, 0.3, 0.5, 5, 5, 5, 6, 5, 5, 5, 6, 5};
  const double velo[18] = {};
  const int32_t list[3] = {1, 2, 3}, counts[3] = {4, 4, 4};
  const double box[6] = {0, 0, 0, 1, 1, 1}, size[3] = {0.25, 0.25, 0.25};
  std::vector<int32_t> ptr(65), buk(120), ranges(18, 7);
  double scale = 0.0;
  ASSERT_TRUE(particle_domain_bucket_sort_faces(face_1, face_4, nullptr, ext, xyz, velo, list, 3, ptr.data(), buk.data(),
                                                ranges.data(), counts, box, size, 1, 0.0, scale, 1.0));
  // The first face spans x, y in [0.04, 0.36]: cells 1 and 2 of x and y, cell 2 and 3 of z.
  EXPECT_EQ(ranges[0], 1);
  EXPECT_EQ(ranges[3], 2);
  EXPECT_EQ(ranges[6], -1);
  EXPECT_EQ(ranges[12], 7);  // not exterior: left as it was
  int entries = ptr[64] - 1;
  EXPECT_EQ(entries, (ranges[3] - ranges[0] + 1) * (ranges[4] - ranges[1] + 1) * (ranges[5] - ranges[2] + 1));
  for (int e = 0; e < entries; ++e) EXPECT_EQ(buk[e], 1);
  // Overflow: one face listed, a grid of 64 cells all covered by a large face.
  const double big[18] = {-1, -1, 0.5, 2, -1, 0.5, -1, 2, 0.5};
  ASSERT_FALSE(particle_domain_bucket_sort_faces(face_1, face_4, nullptr, ext, big, velo, list, 1, ptr.data(), buk.data(),
                                                 ranges.data(), counts, box, size, 1, 0.0, scale, 1.0));
  EXPECT_NEAR(scale, 0.99 * 40.0 / 64.0, 1e-6);
  // Bounding box of the exterior, fixed nodes.
  const int32_t nodes[3] = {1, 2, 4}, mark[6] = {1, 1, 1, 0, 1, 1}, free[6] = {0, 1, 0, 0, 0, 0};
  double b[6];
  particle_domain_bucket_boundary(xyz, nodes, mark, free, 3, b);
  EXPECT_EQ(b[0], 0.1);
  EXPECT_EQ(b[3], 0.1);
  particle_domain_bucket_boundary(xyz, nodes, mark, free, 0, b);
  EXPECT_EQ(b[0], 1.0e20);
  EXPECT_EQ(b[3], -1.0e20);
}

}  // namespace
