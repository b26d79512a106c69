// The fragment finder on small hand-made meshes: which elements join, and
// the measured mass, motion, spin and equivalent box of a piece.
#include "zel_output/fragment_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace {

using fragment::ElementData;
using fragment::FragmentFinder;
using fragment::NodeData;

// Element sets of the fragments, by 0-based element index of family 0.
std::vector<std::set<int>> groups(const std::vector<fragment::Fragment>& list) {
    std::vector<std::set<int>> out;
    for (const auto& f : list) {
        std::set<int> s;
        for (const auto& [family, k] : f.elementRefs) s.insert(100 * family + k);
        out.push_back(s);
    }
    return out;
}

struct Mesh {
    std::vector<std::int32_t> connectivity, failed, alias;
    ElementData family(int nodes_per_element, int link_nodes) const {
        ElementData e;
        e.nodesPerElement = nodes_per_element;
        e.linkNodes = link_nodes;
        e.count = static_cast<std::int32_t>(connectivity.size()) / nodes_per_element;
        e.connectivity = connectivity.data();
        e.failed = failed.empty() ? nullptr : failed.data();
        return e;
    }
};

}  // namespace

// Connection rules: shared link nodes join, nodes past the link nodes do not,
// aliased nodes join, failed elements neither join nor belong, no flag finds
// nothing; members are sorted and fragments ordered by their roots.
TEST(FragmentFinder, ElementsJoinThroughSharedLinkNodesOnly) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> connectivity, failed, alias;
        int flags;
        std::vector<std::set<int>> expected;
    } cases[] = {
        // Four-node elements whose first three nodes link.
        {"shared link node", {1, 2, 3, 4, 3, 5, 6, 7}, {}, {}, 1, {{0, 1}}},
        {"shared fourth node only", {1, 2, 3, 4, 5, 6, 7, 4}, {}, {}, 1, {{0}, {1}}},
        {"chain of three", {1, 2, 3, 9, 3, 5, 6, 9, 6, 7, 8, 9}, {}, {}, 1, {{0, 1, 2}}},
        {"aliased link nodes", {1, 2, 3, 4, 5, 6, 7, 8}, {}, {0, 0, 0, 0, 0, 0, 3, 0}, 1, {{0, 1}}},
        {"failed middle", {1, 2, 3, 9, 3, 5, 6, 9, 6, 7, 8, 9}, {0, 1, 0}, {}, 1, {{0}, {2}}},
        {"no flag", {1, 2, 3, 4, 3, 5, 6, 7}, {}, {}, 0, {}},
        {"SPH flag only", {1, 2, 3, 4, 3, 5, 6, 7}, {}, {}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m{c.connectivity, c.failed, c.alias};
        NodeData nodes;
        nodes.useAlias = c.alias.empty() ? 0 : 1;
        nodes.alias = c.alias.empty() ? nullptr : m.alias.data();
        FragmentFinder finder;
        const auto found = finder.findFragments(c.flags, {m.family(4, 3)}, nodes);
        EXPECT_EQ(groups(found), c.expected);
    }
}

// Two families: a hexahedron and a tetrahedron sharing a corner are one piece,
// listed family by family.
TEST(FragmentFinder, FamiliesJoinThroughSharedNodes) {
    Mesh tets{{8, 9, 10, 11}, {}, {}};
    Mesh hexes{{1, 2, 3, 4, 5, 6, 7, 8}, {}, {}};
    FragmentFinder finder;
    const auto found = finder.findFragments(1, {tets.family(4, 4), hexes.family(8, 8)}, NodeData{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].elementRefs, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {1, 0}}));
}

// A piece of two tetrahedra sharing three nodes, moving as a rigid body with
// velocity u and spin w: the shared nodes count once in the mass, the
// velocity is the momentum over the mass, the spin is w, the element ids come
// from the id array.
TEST(FragmentFinder, RigidMotionGivesVelocityAndSpin) {
    const std::vector<std::array<double, 3>> x = {
        {0.0, 0.0, 0.0}, {0.03, 0.002, 0.0}, {0.004, 0.02, 0.001}, {0.001, 0.003, 0.015}, {0.025, 0.022, 0.018}};
    const std::vector<double> mass = {1.0, 2.0, 0.5, 1.5, 0.75};
    const std::array<double, 3> u = {3.0, -1.0, 2.0}, w = {40.0, -25.0, 60.0};
    double M = 0.0, c[3] = {};
    for (std::size_t n = 0; n < x.size(); ++n) {
        M += mass[n];
        for (int d = 0; d < 3; ++d) c[d] += mass[n] * x[n][d];
    }
    for (double& v : c) v /= M;
    std::vector<double> coords, velocity;
    for (const auto& p : x) {
        const double r[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const double wr[3] = {w[1] * r[2] - w[2] * r[1], w[2] * r[0] - w[0] * r[2], w[0] * r[1] - w[1] * r[0]};
        for (int d = 0; d < 3; ++d) {
            coords.push_back(p[d]);
            velocity.push_back(u[d] + wr[d]);
        }
    }
    Mesh m{{1, 2, 3, 4, 2, 3, 4, 5}, {}, {}};
    const std::int32_t ids[2] = {71, 72};
    const double volumes[2] = {1e-6, 2e-6};
    ElementData e = m.family(4, 4);
    e.userIds = ids;
    e.volumes = volumes;
    e.volumesPerElement = 1;
    NodeData nodes;
    nodes.mass = mass.data();
    nodes.coordinates = coords.data();
    nodes.velocity = velocity.data();
    FragmentFinder finder;
    auto found = finder.findFragments(1, {e}, nodes);
    ASSERT_EQ(found.size(), 1u);
    finder.getFragmentProperties(found, {e}, nodes);
    const auto& f = found[0];
    EXPECT_NEAR(f.mass, M, 1e-6 * M);
    EXPECT_EQ(f.elementIds, (std::vector<std::int32_t>{71, 72}));
    for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(f.velocity[d], u[d], 1e-5) << d;
        EXPECT_NEAR(f.centre[d], c[d], 1e-7) << d;
        EXPECT_NEAR(f.spin[d], w[d], 1e-3 * 60.0) << d;
    }
    double edges = 1.0;
    for (int k = 0; k < 3; ++k)
        edges *= std::sqrt(f.shape[3 * k] * f.shape[3 * k] + f.shape[3 * k + 1] * f.shape[3 * k + 1] +
                           f.shape[3 * k + 2] * f.shape[3 * k + 2]);
    EXPECT_NEAR(edges, 3e-6, 1e-4 * 3e-6) << "the box has the piece's volume";
}

// The box of a solid block a x b x c turned by a rotation: edges a, b, c
// along the turned sides; a cube gives three edges of its side.
TEST(FragmentFinder, BoxOfATurnedBlockHasItsSides) {
    struct Case {
        double a, b, c;
    } cases[] = {{0.04, 0.02, 0.01}, {0.01, 0.03, 0.02}, {0.02, 0.02, 0.02}, {0.05, 0.01, 0.01}};
    // Rotation: 30 degrees about z, then 50 degrees about x.
    const double p = 30.0 * M_PI / 180.0, q = 50.0 * M_PI / 180.0;
    const double Rz[3][3] = {{std::cos(p), -std::sin(p), 0}, {std::sin(p), std::cos(p), 0}, {0, 0, 1}};
    const double Rx[3][3] = {{1, 0, 0}, {0, std::cos(q), -std::sin(q)}, {0, std::sin(q), std::cos(q)}};
    double R[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) R[i][j] += Rx[i][k] * Rz[k][j];
    for (const Case& s : cases) {
        SCOPED_TRACE(std::to_string(s.a) + " x " + std::to_string(s.b) + " x " + std::to_string(s.c));
        const double M = 2.0, V = s.a * s.b * s.c;
        const double I[3] = {M * (s.b * s.b + s.c * s.c) / 12, M * (s.a * s.a + s.c * s.c) / 12,
                             M * (s.a * s.a + s.b * s.b) / 12};
        double J[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) J[i][j] += R[i][k] * I[k] * R[j][k];
        const double t[6] = {J[0][0], J[1][1], J[2][2], J[0][1], J[1][2], J[0][2]};
        float shape[9];
        FragmentFinder::getShape(t, V, 0.0, shape);
        const double sides[3] = {s.a, s.b, s.c};
        double product = 1.0;
        for (int e = 0; e < 3; ++e) {
            const double v[3] = {shape[3 * e], shape[3 * e + 1], shape[3 * e + 2]};
            const double L = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            product *= L;
            // The side whose turned direction this edge follows.
            int best = 0;
            double dot_best = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double dot = std::abs(v[0] * R[0][k] + v[1] * R[1][k] + v[2] * R[2][k]) / L;
                if (dot > dot_best) dot_best = dot, best = k;
            }
            EXPECT_NEAR(L, sides[best], 1e-5 * sides[best]) << "edge " << e;
            if (s.a != s.b && s.b != s.c && s.a != s.c) {
                EXPECT_NEAR(dot_best, 1.0, 1e-5) << "edge " << e;
            }
        }
        EXPECT_NEAR(product, V, 1e-5 * V);
    }
}

// Links of smoothed particles: a particle joins when it lies closer than 0.6
// of the expanding particle's link length (equality does not link), two
// fully damaged particles never link (a partly damaged one between them
// does), a flood starts only from a particle below 0.99 damage, inactive
// particles are in no fragment, and with elements selected too a particle
// bound to an element joins the element's fragment. Numbers come back
// 1-based among all particles; mass and centre are the particles'.
TEST(FragmentFinder, SmoothedParticlesLinkWithinTheirReach) {
    struct Case {
        const char* name;
        std::vector<float> x, damage;
        std::vector<std::int32_t> inactive;
        std::vector<std::set<int>> expected;  // particle numbers (first particle number 11)
    } cases[] = {
        {"within reach", {0.0f, 0.5f, 1.0f}, {0, 0, 0}, {0, 0, 0}, {{11, 12, 13}}},
        {"at the reach", {0.0f, 0.6f}, {0, 0}, {0, 0}, {{11}, {12}}},
        {"two broken", {0.0f, 0.5f}, {1, 1}, {0, 0}, {{11}, {12}}},
        {"broken beside a sound one", {0.0f, 0.5f, 1.0f}, {1, 0.5f, 1}, {0, 0, 0}, {{11, 12, 13}}},
        {"all past 0.99", {0.0f, 0.5f}, {0.995f, 0.995f}, {0, 0}, {{11}, {12}}},
        {"inactive gap", {0.0f, 0.5f, 1.0f}, {0, 0, 0}, {0, 1, 0}, {{11}, {13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.x.size();
        std::vector<float> position(4 * n, 0.0f), vm(4 * n, 0.0f), link(n, 1.0f);
        for (std::size_t i = 0; i < n; ++i) position[4 * i] = c.x[i], position[4 * i + 3] = 0.1f, vm[4 * i + 3] = 2.0f;
        fragment::SphData sph;
        sph.count = static_cast<std::int32_t>(n);
        sph.firstIndex = 10;
        sph.inactive = c.inactive.data();
        sph.position = position.data();
        sph.velocityMass = vm.data();
        sph.linkLength = link.data();
        sph.damage = c.damage.data();
        sph.densities = {{10, 1000.0f}};
        FragmentFinder finder;
        std::vector<fragment::Fragment> list = finder.findFragments(2, {}, NodeData{}, sph);
        finder.getFragmentProperties(list, {}, NodeData{}, sph);
        std::vector<std::set<int>> got;
        for (const auto& f : list) {
            got.emplace_back(f.particles.begin(), f.particles.end());
            EXPECT_FLOAT_EQ(f.mass, 2.0f * static_cast<float>(f.particles.size()));
            double x = 0.0;
            for (int p : f.particles) x += c.x[static_cast<std::size_t>(p - 11)];
            EXPECT_NEAR(f.centre[0], x / static_cast<double>(f.particles.size()), 1e-6);
        }
        EXPECT_EQ(got, c.expected);
    }
    // Elements and particles together: particle 1 (0-based) is bound to
    // element 1, which shares no node with element 0; particle 0 lies within
    // the reach of particle 1 only.
    Mesh m;
    m.connectivity = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::vector<std::int32_t>> bound = {{}, {1}};
    std::vector<ElementData> families = {m.family(4, 4)};
    families[0].particleLists = &bound;
    std::vector<float> position = {0.0f, 0, 0, 0.1f, 0.5f, 0, 0, 0.1f, 5.0f, 0, 0, 0.1f}, vm(12, 1.0f), link(3, 1.0f),
                       damage(3, 0.0f);
    std::vector<std::int32_t> inactive(3, 0);
    fragment::SphData sph;
    sph.count = 3, sph.inactive = inactive.data(), sph.position = position.data(), sph.velocityMass = vm.data();
    sph.linkLength = link.data(), sph.damage = damage.data();
    FragmentFinder finder;
    const auto list = finder.findFragments(3, families, NodeData{}, sph);
    std::vector<std::pair<std::set<int>, std::set<int>>> got;
    for (const auto& f : list) {
        std::set<int> e;
        for (const auto& [family, k] : f.elementRefs) e.insert(k);
        got.emplace_back(e, std::set<int>(f.particles.begin(), f.particles.end()));
    }
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::set<int>, std::set<int>>> want = {{{}, {2}}, {{0}, {}}, {{1}, {0, 1}}};
    EXPECT_EQ(got, want);
}
