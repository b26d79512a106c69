#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/geometry/shadowing.h"

namespace {

// Squares facing -z (normal (0,0,-1)), given by centre and half width.
struct Scene {
    std::vector<double> xyz, cen, nrm, area;
    std::vector<int> face1;
    int add_square(double cx, double cy, double cz, double h, double nz = -1) {
        const int base = static_cast<int>(xyz.size() / 3);
        const double c[4][2] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};  // turns so the normal is -z
        for (int k = 0; k < 4; ++k) xyz.insert(xyz.end(), {cx + c[k][0], cy + c[k][1], cz});
        face1.insert(face1.end(), {base + 1, base + 2, base + 3, base + 4, 2, 0});
        if (nz > 0) std::swap(face1[face1.size() - 6], face1[face1.size() - 4]);
        cen.insert(cen.end(), {cx, cy, cz});
        nrm.insert(nrm.end(), {0, 0, nz});
        area.push_back(4 * h * h);
        return static_cast<int>(area.size());
    }
    ShadowModel model() {
        ShadowModel m;
        m.face_center = cen.data();
        m.face_norm = nrm.data();
        m.face_area = area.data();
        m.face1 = face1.data();
        m.node_coord = xyz.data();
        return m;
    }
};

}  // namespace

TEST(Shadowing, RayTriangleTest) {
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, up[3] = {0, 0, 1}, side[3] = {1, 0, 0};
    struct Case {
        double o[3];
        const double* dir;
        int mode;
        double tol;
        int hit;
        double dist;  // checked when mode != 0 and the line meets
    } cases[] = {
        {{0.2, 0.2, -1}, up, 1, 0, 1, 1},     {{0.2, 0.2, 1}, up, 1, 0, 0, -1},
        {{0.2, 0.2, 1}, up, 0, 0, 1, 0},      {{-0.005, 0.5, -1}, up, 0, 0, 1, 0},
        {{-0.02, 0.5, -1}, up, 0, 0, 0, 0},   {{-0.02, 0.5, -1}, up, 0, 0.03, 1, 0},
        {{0.2, 0.2, -1}, side, 0, 0, 0, 0},
    };
    for (const auto& k : cases) {
        int hit = 0;
        double dist = 99;
        shadow_parloc_tri(a, b, c, k.o, k.dir, hit, k.mode, dist, k.tol);
        EXPECT_EQ(hit, k.hit) << "origin " << k.o[0] << "," << k.o[1] << "," << k.o[2] << " mode " << k.mode;
        if (k.mode != 0 && k.dist != 0) {
            EXPECT_NEAR(dist, k.dist, 1e-12);
        }
    }
}

TEST(Shadowing, FacesHiddenBehindOthersAndTurnedAway) {
    Scene s;
    s.add_square(0, 0, 1, 1);      // 2 x 2 at z = 1
    s.add_square(0, 0, 2, 0.5);    // behind it
    s.add_square(3.5, 0, 2, 0.5);  // off to the side
    s.add_square(0, 0, -2, 1);     // behind the source, turned away
    int faces[4] = {1, 2, 3, 4};
    double src[3] = {0, 0, 0}, axis[3] = {0, 0, 0}, sd[3] = {0, 0, 0}, plane[3] = {0, 0, 0}, nearest;
    shadowing_1(0, src, faces, 4, nearest, 0, plane, axis, 0.0, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(faces[0], 1);
    EXPECT_EQ(faces[1], -2);
    EXPECT_EQ(faces[2], 3);
    EXPECT_EQ(faces[3], -4);
    EXPECT_NEAR(nearest, 1.0, 1e-12);
    // Without mutual shadowing only the turned-away face is negated.
    int again[4] = {1, 2, 3, 4};
    double axis2[3] = {0, 0, 0};
    shadowing_1(0, src, again, 4, nearest, -1, plane, axis2, 0.0, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(again[1], 2);
    EXPECT_EQ(again[3], -4);
    int none[1] = {0};
    shadowing_1(0, src, none, 0, nearest, 0, plane, axis2, 0.0, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(nearest, 1e20);
}

TEST(Shadowing, GrazingFacesAndBlastSensors) {
    Scene s;
    // A face at distance 2 whose normal makes cos = 0.05 with the ray from the source.
    const double cs = 0.05, sn = std::sqrt(1 - cs * cs);
    s.xyz = {2, -0.1, -0.1, 2, -0.1, 0.1, 2, 0.1, 0.1, 2, 0.1, -0.1};
    s.face1 = {1, 2, 3, 4, 2, 0};
    s.cen = {2, 0, 0};
    s.nrm = {cs, sn, 0};
    s.area = {0.04};
    double src[3] = {0, 0, 0}, axis[3] = {0, 0, 0}, sd[3] = {0, 0, 0}, plane[3] = {0, 0, 0}, nearest;
    int f[1] = {1};
    shadowing_1(0, src, f, 1, nearest, 0, plane, axis, 0.0, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(f[0], -1) << "turned away without a grazing limit";
    f[0] = 1;
    double axis2[3] = {0, 0, 0};
    shadowing_1(0, src, f, 1, nearest, 0, plane, axis2, 0.1, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(f[0], 1) << "loaded with grazing limit 0.1";
    EXPECT_NEAR(nearest, 1.9975, 1e-4) << "measured from the moved source";

    // Sensors of type 5 behind and beside a blocking square.
    Scene b;
    b.add_square(0, 0, 1, 1);
    std::vector<int> sid(40, 0);
    sid[19] = 5;
    sid[39] = 5;
    std::vector<double> sr(200, 0.0);
    sr[2] = 3;                            // sensor 1 at (0, 0, 3): hidden
    sr[100] = 4, sr[101] = 0, sr[102] = 3;  // sensor 2 at (4, 0, 3): seen
    ShadowModel m = b.model();
    m.sensor_idata = sid.data();
    m.sensor_rdata = sr.data();
    m.sensors = 2;
    int g[1] = {1};
    double axis3[3] = {0, 0, 0};
    shadowing_1(0, src, g, 1, nearest, 0, plane, axis3, 0.0, 1, 0.5, 2.0, sd, 3, 0, m);
    EXPECT_EQ(sr[50 + 2], 0.0) << "hidden sensor keeps its slot";
    EXPECT_NEAR(sr[100 + 50 + 2], 0.5 + 5.0, 1e-12) << "arrival distance of the visible sensor";
    EXPECT_NEAR(sr[100 + 62 + 2], 0.5 * 2.0 * 2.0, 1e-12) << "arrival value without a direction";
}

TEST(Shadowing, ReflectedPathReachesFacesBehindABlocker) {
    Scene s;
    // Ground z = 0; source at height 1; a wall facing the source at x = 5
    // reached directly and by reflection.
    s.xyz = {5, -1, 0.5, 5, 1, 0.5, 5, 1, 2.5, 5, -1, 2.5};
    s.face1 = {1, 2, 3, 4, 2, 0};
    s.cen = {5, 0, 1.5};
    s.nrm = {-1, 0, 0};
    s.area = {4};
    double src[3] = {0, 0, 1}, q[3] = {0, 0, 1}, sd[3] = {0, 0, 0}, plane[3] = {0, 0, 0}, nearest;
    int f[1] = {1};
    shadowing_1(0, src, f, 1, nearest, 1, plane, q, 0.0, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(src[2], -1.0) << "image source";
    EXPECT_EQ(f[0], 1);
    EXPECT_NEAR(nearest, std::sqrt(25 + 2.5 * 2.5), 1e-12);
}

TEST(Shadowing, FaceOnTheAxisHidesTheFaceBehindIt) {
    // Far from the source, a square centred on the line of sight hides a
    // smaller one behind it, although no corner of the front square lies
    // near that line.
    Scene s;
    s.add_square(0, 0, 20, 1);
    s.add_square(0, 0, 21, 0.5);
    int faces[2] = {1, 2};
    double src[3] = {0, 0, 0}, axis[3] = {0, 0, 0}, sd[3] = {0, 0, 0}, plane[3] = {0, 0, 0}, nearest;
    shadowing_1(0, src, faces, 2, nearest, 0, plane, axis, 0.0, 0, 0, 0, sd, 1, 0, s.model());
    EXPECT_EQ(faces[0], 1);
    EXPECT_EQ(faces[1], -2);
    EXPECT_NEAR(nearest, 20.0, 1e-12);
}
