// Seed regions: outer faces grown from a seed face across neighbouring outer
// faces while the surface bends less than a feature angle (or, with a
// direction, while the faces keep facing it).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/geometry/set_definitions.h"

namespace {

int face_total() {
    // A face takes 6 words, so the stored size caps the count and corners() stays inside the
    // segment for faces 1 to this total.
    return static_cast<int>(std::min<int64_t>(std::max(0, iglobal(w::face_count)), db_segment(ip_face_1).size() / 6));
}

void corners(int f, int* c) {
    auto f1 = db_segment(ip_face_1);
    for (int k = 0; k < 4; ++k) c[k] = f1(6 * (f - 1) + 1 + k);
}

// Unit normal from the face diagonals (fourth corner taken as the third).
void face_normal(int f, double* n) {
    int c[4];
    corners(f, c);
    // For a triangle the second diagonal becomes the edge from corner 2 to corner 3, so the two
    // vectors still span the face.
    if (c[3] == 0) c[3] = c[2];
    auto x = db_segment(ip_node_coord);
    double d1[3], d2[3], len;
    for (int a = 0; a < 3; ++a) {
        d1[a] = x(3 * (c[2] - 1) + 1 + a) - x(3 * (c[0] - 1) + 1 + a);
        d2[a] = x(3 * (c[3] - 1) + 1 + a) - x(3 * (c[1] - 1) + 1 + a);
    }
    cross(d1, d2, n);
    normalize(n, len);
}

// One nonzero word among the face's four is enough. A face beyond the end of the segment counts as
// not free.
bool face_free(int f) {
    auto f6 = db_segment(ip_face_6);
    if (4LL * f > f6.size()) return false;
    for (int k = 1; k <= 4; ++k)
        if (f6(4 * (f - 1) + k) != 0) return true;
    return false;
}

int faces_per_element(int family) {
    if (family == 1 || family == 3 || family == 5) return 4;
    if (family == 7 || family == 8 || family == 9) return 5;
    if (family == 2 || family == 4 || family == 6) return 6;
    return 1;
}

// Returns 0 for a node past the end of the table, which callers read as no group. The node number
// must be at least 1.
int split_group(int node) {
    auto n2g = db_segment(ip_split_n2g);
    return 2LL * node <= n2g.size() ? n2g(2 * (node - 1) + 1) : 0;
}

// Calls fn(element, family) for every element at node c, then, with node
// splitting on, for the elements of c's split group (flag true).
template <class Fn>
void elements_at(int c, Fn fn) {
    auto c1 = db_segment(ip_node_ccon1);
    auto c2 = db_segment(ip_node_ccon2);
    // c1 holds the start of each node's run in c2, and the next node's start ends it. With c1(5) =
    // 9 and c1(6) = 11, node 5 owns pairs 9 and 10, which are words 17 to 20 of c2.
    if (c >= 1 && c + 1 <= c1.size())
        for (int64_t p = c1(c); p < c1(c + 1); ++p)
            if (p >= 1 && 2 * p <= c2.size()) fn(c2(2 * p - 1), c2(2 * p), false);
    const int g = iglobal(w::split_group_count) > 0 ? split_group(c) : 0;
    if (g <= 0) return;
    auto ptr = db_segment(ip_split_ptr);
    auto list = db_segment(ip_split_list);
    if (g + 1 > ptr.size()) return;
    for (int64_t m = ptr(g); m < ptr(g + 1); ++m)
        if (m >= 1 && 12 * m <= list.size()) fn(list(12 * (m - 1) + 4), list(12 * (m - 1) + 5), true);
}

}  // namespace

// work must hold twice the larger of the node and face counts: the result comes first, the face
// marks second. For a node set only ones are written to the result, so its other entries keep what
// the caller put there. direction is normalized in place, and its length decides how faces are
// compared.
void set_seed(const int* seeds, int set_kind, int* work, double angle, int seed_kind, double* direction) {
    double length;
    normalize(direction, length);
    const int nn = std::max(0, iglobal(w::node_count)), nf = face_total();
    const int half = std::max(nn, nf);
    int* result = work;
    int* marks = work + half;
    // An angle of 0 selects 45 degrees; other values are converted from degrees, so 30 becomes
    // about 0.524.
    const double a = angle == 0.0 ? 0.7853981633974483 : angle * 3.141592653589793 / 180.0;
    if (nf >= 1) std::fill(marks, marks + nf, 0);
    std::vector<int> wave;
    if (seed_kind == 1) {
        if (seeds[0] >= 1 && seeds[0] <= nf) {
            marks[seeds[0] - 1] = 1;
            wave.push_back(seeds[0]);
        }
    } else {
        const int n1 = seeds[0] != 0 ? node_u2i(seeds[0], 0) : 0;
        const int n2 = seeds[1] != 0 ? node_u2i(seeds[1], 0) : 0;
        // A second node that was given but not found stops the search, rather than letting the
        // first node alone pick the seeds.
        if (n1 > 0 && (seeds[1] == 0 || n2 > 0))
            for (int f = 1; f <= nf; ++f) {
                int nodes[16];
                get_face_nodes(f, nodes);
                const bool h1 = std::find(nodes, nodes + 16, n1) != nodes + 16;
                const bool h2 = n2 == 0 || std::find(nodes, nodes + 16, n2) != nodes + 16;
                if (h1 && h2 && face_free(f)) {
                    marks[f - 1] = 1;
                    wave.push_back(f);
                }
            }
        if (wave.empty()) {
            if (seeds[1] != 0) error0(3005, -1, 2, 0, 33, 1);
            error1(3005, -1, 2, 0, 16, 1, seeds[0], 0, 0);
        }
    }
    auto ext = db_segment(ip_face_ext);
    // Marks are 0 for untouched, 1 for in the region and -1 for accepted in this round. New faces
    // wait as -1 because adding to wave while it is being walked would invalidate the loop. A face
    // is accepted once at most, so the growth ends.
    while (!wave.empty() && nf >= 1) {
        for (int f : wave) {
            double nf_[3];
            face_normal(f, nf_);
            int c[4];
            corners(f, c);
            if (c[3] == 0) c[3] = c[2];
            for (int node : c) {
                const int group = iglobal(w::split_group_count) > 0 ? split_group(node) : 0;
                elements_at(node, [&](int e, int family, bool split) {
                    for (int i = 1; i <= faces_per_element(family); ++i) {
                        const int g = element_face(i, e, family);
                        if (g < 1 || g > nf || g == f || marks[g - 1] != 0) continue;
                        if (g > ext.size() || ext(g) == 0) continue;
                        int gc[4];
                        corners(g, gc);
                        bool shares = false;
                        // Nodes of one split group have different numbers, so elements found
                        // through the group are matched by group and the others by node number.
                        // The v > 0 test keeps a triangle's empty corner out of the lookup.
                        for (int v : gc)
                            if (v > 0 && (split ? split_group(v) == group : v == node)) shares = true;
                        if (!shares) continue;
                        double ng[3];
                        face_normal(g, ng);
                        // Without a direction the bend is measured from the current wave face, so
                        // it can add up: with a 45 degree limit, faces turning 30 degrees each are
                        // followed right round a curve. With a direction, each face is held
                        // against that fixed vector. The clamp keeps rounding from pushing acos
                        // out of its domain.
                        const double cs = std::clamp(length > 0.0 ? dot(ng, direction) : dot(ng, nf_), -1.0, 1.0);
                        if (std::acos(cs) < a) marks[g - 1] = -1;
                    }
                });
            }
        }
        wave.clear();
        for (int g = 1; g <= nf; ++g)
            if (marks[g - 1] == -1) {
                marks[g - 1] = 1;
                wave.push_back(g);
            }
    }
    if (set_kind == kw_set_face) {
        for (int f = 1; f <= nf; ++f) result[f - 1] = marks[f - 1];
    } else if (set_kind == kw_set_node) {
        auto mark = [&](int v) {
            if (v >= 1 && v <= nn) result[v - 1] = 1;
        };
        for (int f = 1; f <= nf; ++f) {
            if (marks[f - 1] != 1) continue;
            int nodes[16], c[4];
            get_face_nodes(f, nodes);
            corners(f, c);
            // Index of the first entry after the corners: 4 for a quadrilateral, 3 when the fourth
            // corner is 0 or repeats the third.
            const int first_other = c[3] != 0 && c[3] != c[2] ? 4 : 3;
            for (int k = 0; k < 16; ++k) {
                if (nodes[k] == 0) continue;
                mark(nodes[k]);
                // From that index on, an entry also marks the other nodes listed for its split
                // group.
                const int g = k >= first_other && iglobal(w::split_group_count) > 0 ? split_group(nodes[k]) : 0;
                if (g <= 0) continue;
                auto ptr = db_segment(ip_split_ptr);
                auto list = db_segment(ip_split_list);
                if (g + 1 > ptr.size()) continue;
                // Word 1 of a 12-word record is the node; elements_at reads the element and family
                // from words 4 and 5 of the same records.
                for (int64_t m = ptr(g); m < ptr(g + 1); ++m)
                    if (m >= 1 && 12 * m <= list.size()) mark(list(12 * (m - 1) + 1));
            }
        }
    }
}
