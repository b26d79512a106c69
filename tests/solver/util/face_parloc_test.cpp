/*
 * Points are projected onto triangular and quadrilateral faces, and the local coordinates, the
 * signed distance and the outside measure are compared with values worked out from the geometry.
 * The flat and curved cases call the point routines with plain arrays. The last test goes through
 * the entry point, which reads the faces from the global store and applies their orientation. When
 * no foot is found, 1e10 takes the place of a result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/util/math_face.h"

namespace {

struct Case {
    double x[3];
    // With 1 the outside measure is a length, with 0 it is in face coordinates.
    int flag;
    // Triangles use three coordinates that sum to 1, in node order. Quadrilaterals use two from -1
    // to 1 across the face, and the third is expected to be 0.
    double c0, c1, c2, dist, outside;  // outside < 0: not checked
    const char* what;
};

void check(const double* xyz, const int* nodes, int code, const Case& k) {
    double c[3], d, o;
    // Odd face codes are triangles and even ones quadrilaterals.
    if (code % 2)
        face_parloc_point_tri(xyz, k.x, nodes, code, c, d, o, k.flag);
    else
        face_parloc_point_quad(xyz, k.x, nodes, code, c, d, o, k.flag);
    EXPECT_NEAR(c[0], k.c0, 1e-6) << k.what << ": first coordinate";
    EXPECT_NEAR(c[1], k.c1, 1e-6) << k.what << ": second coordinate";
    EXPECT_NEAR(c[2], k.c2, 1e-6) << k.what << ": third coordinate";
    // The tolerance grows with the expected value, so that 1e10 can be compared as well as a small
    // distance.
    EXPECT_NEAR(d, k.dist, 1e-6 * std::max(1.0, std::fabs(k.dist))) << k.what << ": distance";
    if (k.outside >= 0) {
        EXPECT_NEAR(o, k.outside, 1e-6 * std::max(1.0, k.outside)) << k.what << ": outside";
    }
}

}  // namespace

TEST(FaceLocation, FlatTriangle) {
    const double xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int nodes[] = {1, 2, 3};
    // Distance from node 1 to the edge 2-3. A first coordinate of -0.5 therefore lies 0.5 * s
    // beyond that edge, which combines with the height 0.1 to give the expected length.
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        {{0.2, 0.3, 0.5}, 1, 0.5, 0.2, 0.3, 0.5, 0.5, "above"},
        {{0.2, 0.3, -0.5}, 1, 0.5, 0.2, 0.3, -0.5, 0.5, "below"},
        {{1.2, 0.3, 0.1}, 1, -0.5, 1.2, 0.3, 0.1, std::sqrt(0.25 * s * s + 0.01), "beyond edge 2-3, length"},
        {{1.2, 0.3, 0.1}, 0, -0.5, 1.2, 0.3, 0.1, 0.5, "beyond edge 2-3, parametric"},
        {{2.0, 0.3, 0.1}, 1, -1.3, 2.0, 0.3, 0.1, 1e10, "far outside: flat start only"},
        {{0.2, 0.3, 5.0}, 1, 0.5, 0.2, 0.3, 5.0, 1e10, "far above: flat start only"},
    };
    for (const auto& k : cases) check(xyz, nodes, 1, k);
}

TEST(FaceLocation, CurvedSixNodeTriangle) {
    const double xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, 0, 0.1, 0.5, 0.5, 0.1, 0, 0.5, 0.1};
    const int nodes[] = {1, 2, 3, 4, 5, 6};
    const double third = 1.0 / 3.0;
    // At the centroid each mid-side node has the weight 4/9 and is raised by 0.1, so the surface
    // is at 0.4 / 3. The corners lie at height 0 and add nothing.
    check(xyz, nodes, 3, {{third, third, 1}, 1, third, third, third, 1 - 0.4 / 3, -1, "centroid above"});
}

TEST(FaceLocation, FlatSquare) {
    const double xyz[] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    const int nodes[] = {1, 2, 3, 4};
    const Case cases[] = {
        {{0.5, 1.5, 0.3}, 1, -0.5, 0.5, 0, 0.3, 0.3, "inside"},
        {{1, 1, -0.2}, 1, 0, 0, 0, -0.2, 0.2, "centre below"},
        {{2.5, 1, 0.1}, 1, 1.5, 0, 0, 0.1, std::sqrt(1.0 + 0.01), "on the bound, length"},
        {{2.5, 1, 0.1}, 0, 1.5, 0, 0, 0.1, 0.5, "on the bound, parametric"},
    };
    for (const auto& k : cases) check(xyz, nodes, 2, k);
    double c[3], d, o;
    // The first point is too far to the side and the second too high. Here the distance is
    // replaced by 1e10 too, whereas the flat triangle keeps its plane distance.
    for (const auto& p : {std::vector<double>{4, 1, 0.1}, std::vector<double>{1, 1, 3}}) {
        face_parloc_point_quad(xyz, p.data(), nodes, 2, c, d, o, 1);
        EXPECT_EQ(d, 1e10) << "no foot for point " << p[0] << "," << p[1] << "," << p[2];
        EXPECT_EQ(o, 1e10);
    }
}

TEST(FaceLocation, CurvedQuadrilateralsAgreeWithTheirSurface) {
    // Biquadratic and bicubic faces of a paraboloid patch z = 0.1 (x^2 + y^2).
    for (int code : {4, 6}) {
        const int nn = code == 4 ? 9 : 16;
        std::vector<double> xyz(3 * nn);
        std::vector<int> nodes(nn);
        double n[16], dn[32];
        // The node's place is found by scanning the node grid for the largest value of its shape
        // function, so the test does not depend on the order in which a face code numbers its
        // nodes.
        for (int k = 0; k < nn; ++k) {
            // Node k sits where its own shape function is 1.
            double best = -1;
            double at[2] = {0, 0};
            const int m = code == 4 ? 3 : 4;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < m; ++j) {
                    // With m = 4 the grid values are -1, -1/3, 1/3 and 1.
                    const double c[2] = {-1 + 2.0 * i / (m - 1), -1 + 2.0 * j / (m - 1)};
                    shapefun_quad(n, dn, c, code);
                    if (n[k] > best) {
                        best = n[k];
                        at[0] = c[0];
                        at[1] = c[1];
                    }
                }
            xyz[3 * k] = at[0];
            xyz[3 * k + 1] = at[1];
            xyz[3 * k + 2] = 0.1 * (at[0] * at[0] + at[1] * at[1]);
            nodes[k] = k + 1;
        }
        // Straight above the apex: the foot is the apex, exactly.
        const double top[3] = {0, 0, 1};
        double c[3], d, o;
        face_parloc_point_quad(xyz.data(), top, nodes.data(), code, c, d, o, 1);
        EXPECT_NEAR(c[0], 0, 1e-12) << "code " << code;
        EXPECT_NEAR(c[1], 0, 1e-12) << "code " << code;
        EXPECT_NEAR(d, 1, 1e-12) << "code " << code;
        // Off the apex the Newton stop (residual squared at most 1e-7 a1 a2,
        // with the normal of the pass start) leaves the foot within about a
        // hundredth; the foot itself lies on the curved surface.
        const double p[3] = {0.3, -0.2, 1.0};
        face_parloc_point_quad(xyz.data(), p, nodes.data(), code, c, d, o, 1);
        double foot[3] = {0, 0, 0};
        shapefun_quad2(n, c, code);
        for (int k = 0; k < nn; ++k)
            for (int a = 0; a < 3; ++a) foot[a] += n[k] * xyz[3 * k + a];
        // The upward normal of z = 0.1 (x^2 + y^2) is (-0.2 x, -0.2 y, 1). Going the signed
        // distance along it from the foot has to lead back to the point.
        const double nx = -0.2 * foot[0], ny = -0.2 * foot[1], nz = 1.0;
        const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
        EXPECT_NEAR(foot[0] + d * nx / nl, p[0], 0.02) << "code " << code;
        EXPECT_NEAR(foot[1] + d * ny / nl, p[1], 0.02) << "code " << code;
        EXPECT_NEAR(foot[2] + d * nz / nl, p[2], 0.002) << "code " << code;
        // Both face types reproduce a quadratic surface exactly, so this holds to rounding even
        // where the foot itself is only approximate.
        EXPECT_NEAR(foot[2], 0.1 * (foot[0] * foot[0] + foot[1] * foot[1]), 1e-12) << "on the surface";
        EXPECT_EQ(o, d) << "inside the face: outside measure is the distance";
    }
}

// This test uses the global store without a fixture, so it sets the store up itself and releases
// it at the end.
TEST(FaceLocation, EntryPointReversesTheSignOnReversedFaces) {
    db_release_all();
    reset_global_blocks();
    db_startup();
    const double xyz[] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    // Six integers per face: four nodes, then the face code. The triangle repeats its third node
    // to fill the fourth place.
    const int f[] = {1, 2, 3, 4, 2, 0, 1, 2, 3, 3, 1, 0};  // a square and a triangle
    db_expand("ip_node_coord", 0, 12, "r");
    db_expand("ip_face_1", 0, 12, "i");
    db_expand("ip_face_ext", 0, 2, "i");
    db_expand("ip_face_4", 0, 3, "i");  // no nodes beyond the corners
    for (int k = 1; k <= 3; ++k) db_segment(ip_face_4)(k) = 1;
    for (int k = 0; k < 12; ++k) {
        db_segment(ip_node_coord)(k + 1) = xyz[k];
        db_segment(ip_face_1)(k + 1) = f[k];
    }
    db_segment(ip_face_ext)(1) = 1;
    db_segment(ip_face_ext)(2) = -1;
    const double p[3] = {1.5, 0.5, 0.3}, far[3] = {9, 9, 0.3};
    double c[3], d, o;
    EXPECT_NEAR(face_parloc_point(p, 1, c, d, o, 1), 0.3, 1e-9);
    EXPECT_NEAR(face_parloc_point(p, 2, c, d, o, 1), -0.3, 1e-9) << "face with exterior flag -1";
    EXPECT_EQ(face_parloc_point(far, 2, c, d, o, 1), -0.3) << "flat start keeps the plane distance";
    // Lies 1.5 beyond the square's edge, too far for a foot. The exterior flag also turns the sign
    // of the failure value, so a caller has to expect both 1e10 and -1e10.
    const double way[3] = {3.5, 0.5, 0.3};
    face_parloc_point(way, 1, c, d, o, 1);
    EXPECT_EQ(d, 1e10);
    db_segment(ip_face_ext)(1) = -1;
    face_parloc_point(way, 1, c, d, o, 1);
    EXPECT_EQ(d, -1e10) << "failure value with the reversed sign";
    db_release_all();
}
