/*
 * Turns the geometry commands of the keyword store into records of 16 reals and answers inside,
 * distance, bounds and volume queries on them in double precision. get_geo_data finds a command by
 * id and writes its resolved coordinate system into value 15, which geo_frame later reads to bring
 * points into the geometry's frame. geometry_inside and geometry_distance take composites apart
 * and call their _1 counterparts for single shapes. Parts are answered from the bucket grid and
 * face tables of the database, whose numbers start at 1. init_primitive_transform rewrites the
 * stored commands in place, so a second call would move the geometries again.
 */
#include "solver/geometry/primitive.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/report/error.h"
#include "solver/deck/keyword.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"
#include "solver/util/bucket_cell.h"

namespace {

// Record widths of the geometry command in the keyword store.
int geo_int_width() {
    // Without a positive stored width, 4 is used, the number of integers geo_command reads for a
    // geometry.
    const int w = static_cast<int>(ip_pointer(geo_keyword, 2));
    return w > 0 ? w : 4;
}
int geo_real_width() {
    // The fallback of 21 reaches just to the sixteenth coefficient, since geo_command reads
    // positions 6 to 21.
    const int w = static_cast<int>(ip_pointer(geo_keyword, 3));
    return w > 0 ? w : 21;
}

// Node numbers start at 1, so node 3 begins at entry 6 of the coordinate array.
inline const double* node(const double* xyz, int n) { return xyz + 3 * (n - 1); }

// Point in the geometry's frame.
void to_local(const double* p, const double* d, double* x) {
    // Without a frame the point is copied unchanged. The dot products are true coordinates only
    // for orthonormal axes, and nothing here normalises them.
    double o[3], e1[3], e2[3], e3[3];
    if (!geo_frame(d, o, e1, e2, e3)) {
        x[0] = p[0];
        x[1] = p[1];
        x[2] = p[2];
        return;
    }
    double q[3];
    sub(p, o, q);
    x[0] = dot(e1, q);
    x[1] = dot(e2, q);
    x[2] = dot(e3, q);
}

// Direction from the geometry's frame back to global axes.
void to_global_direction(const double* d, double* v) {
    // Applies the transposed axes of to_local. The origin is left out because a direction is not
    // shifted.
    double o[3], e1[3], e2[3], e3[3];
    if (!geo_frame(d, o, e1, e2, e3)) return;
    // The result goes through g because every component needs all three old values of v.
    const double g[3] = {e1[0] * v[0] + e2[0] * v[1] + e3[0] * v[2], e1[1] * v[0] + e2[1] * v[1] + e3[1] * v[2],
                         e1[2] * v[0] + e2[2] * v[1] + e3[2] * v[2]};
    v[0] = g[0];
    v[1] = g[1];
    v[2] = g[2];
}

// Euclidean distance from p to triangle (a, b, c).
double point_triangle_distance(const double* a, const double* b, const double* c, const double* p) {
    // Finds which corner, edge or the interior of the triangle is nearest, testing the regions in
    // turn from dot products, and measures to the nearest point there. For (0,0,0), (1,0,0),
    // (0,1,0) and p = (0.25, 0.25, 2) no corner or edge test applies, the weights of b and c
    // become 0.25, and the distance is 2.
    double ab[3], ac[3], ap[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(p, a, ap);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto dist = [&](const double* q) {
        double w[3];
        sub(p, q, w);
        return std::sqrt(dot(w, w));
    };
    if (d1 <= 0 && d2 <= 0) return dist(a);
    double bp[3];
    sub(p, b, bp);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return dist(b);
    // vc carries the sign of the weight of corner c. Zero or less means the projection lies on or
    // beyond edge ab, and d1 and d3 then tell whether it falls between the two ends.
    const double vc = d1 * d4 - d3 * d2;
    double q[3];
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        for (int k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k];
        return dist(q);
    }
    double cp[3];
    sub(p, c, cp);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return dist(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        for (int k = 0; k < 3; ++k) q[k] = a[k] + w * ac[k];
        return dist(q);
    }
    const double va = d3 * d6 - d5 * d4;
    // The same test for edge bc, with the two differences measuring the position from b and from
    // c.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        for (int k = 0; k < 3; ++k) q[k] = b[k] + w * (c[k] - b[k]);
        return dist(q);
    }
    const double den = 1.0 / (va + vb + vc);
    const double v = vb * den, w = vc * den;
    for (int k = 0; k < 3; ++k) q[k] = a[k] + ab[k] * v + ac[k] * w;
    return dist(q);
}

// Triangles (node positions 1..16) of a 16-node face.
const int face16_tris[18][3] = {{1, 5, 12},  {5, 13, 12}, {6, 14, 5},  {13, 5, 14}, {2, 7, 6},  {7, 14, 6},
                                {13, 16, 12}, {11, 12, 16}, {14, 15, 13}, {16, 13, 15}, {7, 8, 14}, {15, 14, 8},
                                {11, 16, 10}, {4, 11, 10}, {15, 9, 16},  {10, 16, 9}, {15, 8, 9},  {3, 9, 8}};

// Candidate list of the part ray cast, reused between calls.
std::vector<int>& candidate_buffer() {
    // One buffer serves the whole process, so calls that reach part_inside must not overlap in
    // time.
    static std::vector<int> v;
    return v;
}

// Sets inside to 1 when length and radii fit and to 0 when the sector excludes the point;
// otherwise the caller's value stands, so it has to come in as 0 for a fresh test.
void pipe_inside(const double* x, const double* d, int& inside, double t) {
    const double* p1 = d;
    double a[3], q[3];
    sub(d + 3, p1, a);
    sub(x, p1, q);
    const double la = std::sqrt(dot(a, a));
    const double ell = (dot(q, a) + t) / (la + 2 * t);
    const double f = ell / (la + 2 * t);
    // Rounding can make the difference slightly negative for a point on the axis, and the square
    // root would then not be a number.
    const double rho = std::sqrt(std::max(0.0, dot(q, q) - ell * ell));
    const double r12max = std::max(d[6], d[7]), r12min = std::min(d[6], d[7]);
    double r34max = std::max(d[8], d[9]), r34min = std::min(d[8], d[9]);
    // A zero radius at the far end takes the near end's value, separately for the outer and the
    // inner one.
    if (r34max == 0.0) r34max = r12max;
    if (r34min == 0.0) r34min = r12min;
    bool in = false;
    // The radii are interpolated along the length. With 1, 2 at the near end, 0, 4 at the far end
    // and f = 0.5, the wall reaches from 1 to 3, give or take the relative slack and t.
    if (f >= -1e-6 && f < 1.000001 && rho <= 1.000001 * ((r34max + t) * f + (r12max + t) * (1 - f)) &&
        rho >= 0.999999 * ((r12min - t) * (1 - f) + (r34min - t) * f)) {
        inside = 1;
        in = true;
    }
    const double alpha = d[13];
    if (alpha > 0 && (in || inside == 1)) {
        double an[3] = {a[0], a[1], a[2]}, len;
        normalize(an, len);
        double v[3] = {d[10], d[11], d[12]};
        const double va = dot(v, an);
        // Removes the axial part of the reference direction, so that the angle is measured in the
        // plane square to the axis.
        for (int k = 0; k < 3; ++k) v[k] -= va * an[k];
        double w[3];
        // w lies a quarter turn from v about the axis and fixes the sense in which the sector
        // opens.
        cross(a, v, w);
        normalize(v, len);
        normalize(w, len);
        double u[3] = {q[0], q[1], q[2]};
        const double ua = dot(u, an);
        for (int k = 0; k < 3; ++k) u[k] -= ua * an[k];
        normalize(u, len);
        // The clamp guards acos against dot products that rounding has pushed just past 1 or -1.
        double angle = std::acos(std::clamp(dot(u, v), -1.0, 1.0));
        // acos gives at most half a turn. A point opposite w has 90 degrees here and becomes 270.
        if (dot(u, w) < 0) angle = 6.283185 - angle;
        if (angle * 57.29579143313326 > alpha) inside = 0;
    }
}

// A cylinder of radius d[8] whose far end is hollowed within radius d[6] by a sphere of radius
// d[7]. No tolerance is applied, and an axis without length leaves inside as it was.
void efp_inside(const double* x, const double* d, int& inside) {
    double a[3], q[3];
    sub(d + 3, d, a);
    sub(x, d, q);
    const double l = std::sqrt(dot(a, a));
    if (l == 0.0) return;
    const double o = dot(q, a) / l;
    const double rho = std::sqrt(std::max(0.0, dot(q, q) - o * o));
    const double r1 = d[6], r2 = d[7], r3 = d[8];
    const double h0 = std::sqrt(std::max(0.0, r2 * r2 - r1 * r1));
    if (rho < r1) {
        // The upper limit follows the sphere and meets the full length at rho = r1. With l = 10,
        // r1 = 3 and r2 = 5, h0 is 4, so the limit is 9 on the axis and 10 at rho = 3.
        if (o >= 0 && o < r2 - std::sqrt(std::max(0.0, r2 * r2 - rho * rho)) + (l - r2 + h0)) inside = 1;
    } else if (rho < r3 && o >= 0 && o < l) {
        inside = 1;
    }
}

// A round bar with radius d[6] at the ends and d[7] in the middle, the radius chosen by e, the
// fraction of the length. The shape is symmetric about e = 0.5.
void specimen_inside(const double* x, const double* d, int& inside) {
    double a[3], q[3];
    sub(d + 3, d, a);
    sub(x, d, q);
    const double l = std::sqrt(dot(a, a));
    if (l == 0.0) return;
    const double f = dot(q, a) / l, e = f / l;
    const double rend = d[6], rmid = d[7], c = static_cast<double>(0.3f);
    double rad;
    if (e < 0.2) {
        // Points before the start have a negative e and can land only in this branch, so the lower
        // end is checked here alone.
        if (f < 0) return;
        rad = rend;
    } else if (e < 0.3) {
        // The radius falls quadratically to rmid. With end radius 10 and middle radius 5, e = 0.2
        // gives 6.5, e = 0.25 gives 5.375 and e = 0.3 gives 5.
        rad = rmid + c * (rend - rmid) * ((0.3 - e) / 0.1) * ((0.3 - e) / 0.1);
    } else if (e < 0.7) {
        rad = rmid;
    } else if (e < 0.8) {
        rad = rmid + c * (rend - rmid) * ((e - 0.7) / 0.1) * ((e - 0.7) / 0.1);
    } else {
        rad = rend;
    }
    if (l > f && std::sqrt(std::max(0.0, dot(q, q) - f * f)) <= rad) inside = 1;
}

// Gathers the faces in the column of buckets ahead of the point and lets geo_point_inside_part
// judge the nearest hit. Unlike the shape tests above it clears inside first, so each early return
// means outside.
void part_inside(const double* x, const double* d, int& inside, double t) {
    inside = 0;
    const int g = static_cast<int>(std::lround(d[1]));
    auto bbuk = db_segment(ip_geo_list_bbuk);
    auto nbuk = db_segment(ip_geo_list_nbuk);
    // Guards the 1-based reads below: six box values and three bucket counts for every geometry up
    // to g.
    if (g < 1 || 6 * g > bbuk.size() || 3 * g > nbuk.size()) return;
    const double* box = &bbuk(6 * (g - 1) + 1);
    const int nb[3] = {nbuk(3 * (g - 1) + 1), nbuk(3 * (g - 1) + 2), nbuk(3 * (g - 1) + 3)};
    if (nb[0] < 1 || nb[1] < 1 || nb[2] < 1) return;
    for (int a = 0; a < 3; ++a)
        if (x[a] < box[a] || x[a] > box[3 + a]) return;
    int b[3];
    for (int a = 0; a < 3; ++a) {
        // A grid without extent in a direction has no bucket width to divide by, so bucket 1 is
        // taken.
        const double w = (box[3 + a] - box[a]) / nb[a];
        b[a] = w > 0 ? korvane::bucket_cell(std::trunc((x[a] - box[a]) / w) + 1, 1, nb[a]) : 1;
    }
    // The ray runs along the direction with the fewest buckets, which keeps the column short.
    // Counts 4, 2, 2 choose axis 1, since a tie goes to the lower axis.
    const int axis = nb[0] <= std::min(nb[1], nb[2]) ? 0 : (nb[1] <= nb[2] ? 1 : 2);
    const int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
    auto buk0 = db_segment(ip_geo_buk0);
    auto ptr = db_segment(ip_geo_list_ptr);
    auto list = db_segment(ip_geo_list);
    auto face1 = db_segment(ip_face_1);
    const double* xyz = db_segment(ip_node_coord).data();
    auto& cand = candidate_buffer();
    cand.clear();
    for (int s = b[axis]; s <= nb[axis]; ++s) {
        int c[3] = {b[0], b[1], b[2]};
        c[axis] = s;
        // buk0 holds a 0-based offset with x running fastest, while ptr is read from 1. Hence the
        // entries of this bucket run from ptr(bucket + 1) to one before ptr(bucket + 2).
        const int64_t bucket = buk0(g) + (c[0] - 1) + static_cast<int64_t>(nb[0]) * (c[1] - 1) +
                               static_cast<int64_t>(nb[0]) * nb[1] * (c[2] - 1);
        if (bucket + 2 > ptr.size()) continue;
        for (int64_t e = ptr(bucket + 1); e < ptr(bucket + 2); ++e) {
            if (e < 1 || e > list.size()) continue;
            const int f = std::abs(list(e));
            if (f < 1 || 6 * f > face1.size()) continue;
            int nd[4] = {face1(6 * (f - 1) + 1), face1(6 * (f - 1) + 2), face1(6 * (f - 1) + 3),
                         face1(6 * (f - 1) + 4)};
            // A triangle repeats its third corner, so the loop over four nodes needs no special
            // case.
            if (nd[3] == 0) nd[3] = nd[2];
            bool ok = true;
            for (int ax : {o1, o2}) {
                double lo = 1e300, hi = -1e300;
                for (int k = 0; k < 4; ++k) {
                    lo = std::min(lo, node(xyz, nd[k])[ax]);
                    hi = std::max(hi, node(xyz, nd[k])[ax]);
                }
                // The face's extent across the ray is widened by a tenth on both sides, so this
                // quick screen does not drop a face that the tolerant hit test would still accept
                // near its edge.
                const double w = 0.1 * (hi - lo);
                if (x[ax] < lo - w || x[ax] > hi + w) ok = false;
            }
            // The signed entry is kept because its sign gives the face's orientation. A face met
            // in several buckets may be stored more than once, which does no harm because the
            // nearest hit decides and not a count.
            if (ok) cand.push_back(list(e));
        }
    }
    if (cand.empty()) return;
    // The axis is passed counted from 1.
    geo_point_inside_part(x, cand.data(), 1, static_cast<int>(cand.size()), xyz, face1.data(), t, inside,
                          axis + 1);
}

}  // namespace

// False means global axes and leaves the outputs unset. Value 15 must hold the position of the
// coordinate system in the store, as get_geo_data writes it, not its id.
bool geo_frame(const double* d, double* o, double* e1, double* e2, double* e3) {
    const int k = static_cast<int>(std::lround(d[15]));
    if (k == -1) {
        // Only two axes are stored in the record; the third is their cross product, so the frame
        // is right-handed.
        for (int c = 0; c < 3; ++c) {
            o[c] = d[12 + c];
            e1[c] = d[6 + c];
            e2[c] = d[9 + c];
        }
        cross(e1, e2, e3);
        return true;
    }
    if (k >= 1) {
        auto r = db_segment(ip_csys_rdat);
        // A position past the end of the store is treated like no frame.
        if (100 * k > r.size()) return false;
        for (int c = 0; c < 3; ++c) {
            // The first twelve of the 100 reals are used: the origin, then the three axes.
            o[c] = r(100 * (k - 1) + 1 + c);
            e1[c] = r(100 * (k - 1) + 4 + c);
            e2[c] = r(100 * (k - 1) + 7 + c);
            e3[c] = r(100 * (k - 1) + 10 + c);
        }
        return true;
    }
    return false;
}

int geo_count() { return ip_pointer_count(geo_keyword); }

// ints receives the id, the coordinate system, the kind and the transformation id, in that order.
// Positions past the end of the store read as zero.
bool geo_command(int g, int* ints, double* c) {
    if (g < 1 || g > geo_count()) return false;
    const int wi = geo_int_width(), wr = geo_real_width();
    auto ik = db_segment(ip_ikey.at(geo_keyword));
    auto rk = db_segment(ip_rkey.at(geo_keyword));
    for (int k = 0; k < 4; ++k) {
        const int64_t pos = static_cast<int64_t>(g - 1) * wi + 1 + k;
        ints[k] = pos <= ik.size() ? ik(pos) : 0;
    }
    for (int k = 0; k < 16; ++k) {
        // The coefficients begin at the sixth real of a record. With a width of 21, geometry 2
        // reads positions 27 to 42.
        const int64_t pos = static_cast<int64_t>(g - 1) * wr + 6 + k;
        c[k] = pos <= rk.size() ? rk(pos) : 0.0;
    }
    return true;
}

// The counterpart of geo_command with the same layout. Values whose position lies past the end of
// the store are dropped.
void geo_command_store(int g, const int* ints, const double* c) {
    if (g < 1 || g > geo_count()) return;
    const int wi = geo_int_width(), wr = geo_real_width();
    auto ik = db_segment(ip_ikey.at(geo_keyword));
    auto rk = db_segment(ip_rkey.at(geo_keyword));
    for (int k = 0; k < 4; ++k) {
        const int64_t pos = static_cast<int64_t>(g - 1) * wi + 1 + k;
        if (pos <= ik.size()) ik(pos) = ints[k];
    }
    for (int k = 0; k < 16; ++k) {
        const int64_t pos = static_cast<int64_t>(g - 1) * wr + 6 + k;
        if (pos <= rk.size()) rk(pos) = c[k];
    }
}

// The first command with the id decides. Zero stands both for an unknown id and for a geometry
// without transformation.
int geo_transformation_id(int id) {
    int ints[4];
    double c[16];
    for (int g = 1; g <= geo_count(); ++g)
        if (geo_command(g, ints, c) && ints[0] == id) return ints[3];
    return 0;
}

// Scans all commands for the id, then fills d with the coefficients and value 15 with the frame.
// On failure kind stays 0 and d stays zero, so callers test kind.
void get_geo_data(int& id, int& kind, double* d, int command_code, int* position) {
    kind = 0;
    if (position) *position = 0;
    for (int k = 0; k < 16; ++k) d[k] = 0.0;
    int match = 0;
    int ints[4], mi[4];
    double c[16], mc[16];
    for (int g = 1; g <= geo_count(); ++g) {
        if (!geo_command(g, ints, c) || ints[0] != id) continue;
        // The scan goes on after a match so that a repeated id is reported. If error0 returns, the
        // later command is the one used.
        if (match != 0) error0(geo_keyword, g, 1, 1, 35, 1);
        match = g;
        for (int k = 0; k < 4; ++k) mi[k] = ints[k];
        for (int k = 0; k < 16; ++k) mc[k] = c[k];
    }
    if (match == 0) {
        // Command code 0 asks quietly: nothing is reported and id comes back as -1. The composite
        // loops below rely on this form and pass a copy of the member id for that reason.
        if (command_code == 0) {
            id = -1;
            return;
        }
        error1(command_code, -1, -1, -1, 5, 1, id, 0, 0);
        return;
    }
    kind = mi[2];
    if (position) *position = match;
    double frame = 0.0;
    if (mi[1] == -1) {
        frame = -1.0;
    } else if (mi[1] >= 1) {
        // Translates the coordinate system id into its position in the store, 20 integers per
        // system. geo_frame uses this position to find the 100 reals.
        auto ci = db_segment(ip_csys_idat);
        int found = 0;
        for (int k = 1; 20 * k <= ci.size(); ++k)
            if (ci(20 * (k - 1) + 1) == mi[1]) found = k;
        if (found == 0) error1(geo_keyword, match, 1, 2, 13, 1, mi[1], 0, 0);
        frame = found;
    }
    // A part is kept as stored and gets no frame, because its faces and grid are used in global
    // axes.
    if (kind == 6) {
        for (int k = 0; k < 16; ++k) d[k] = mc[k];
        d[15] = 0.0;
        return;
    }
    for (int k = 0; k < 15; ++k) d[k] = mc[k];
    d[15] = frame;
    if (kind == 1 && frame != -1.0) {
        // A direction in which both corners are zero is unbounded. Corners (0,0,0) and (5,0,2)
        // give a box that is limited in x and z and runs from -1e20 to 1e20 in y. A box in its own
        // axes does not come here.
        for (int a = 0; a < 3; ++a) {
            const double u = mc[a], v = mc[3 + a];
            if (u == 0.0 && v == 0.0) {
                d[a] = -1e20;
                d[3 + a] = 1e20;
            } else {
                d[a] = std::min(u, v);
                d[3 + a] = std::max(u, v);
            }
        }
        for (int k = 6; k < 15; ++k) d[k] = mc[k];
    } else if (kind == 9 && mc[6] == 0.0) {
        // A zero offset limit for the half space is replaced by a small length drawn from the
        // model, so points on the plane itself still pass the strict test in geometry_inside_1.
        // Node extents of 200, 50 and 10 give 2e-4.
        auto xyz = db_segment(ip_node_coord);
        const int nn = static_cast<int>(std::min<int64_t>(iglobal(w::node_count), xyz.size() / 3));
        if (nn < 1) {
            // With no nodes there is no model size to measure, and the large negative limit turns
            // away practically every point.
            d[6] = -2e14;
        } else {
            double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
            for (int n = 1; n <= nn; ++n)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], xyz(3 * (n - 1) + 1 + a));
                    hi[a] = std::max(hi[a], xyz(3 * (n - 1) + 1 + a));
                }
            d[6] = 1e-6 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        }
    } else if (kind == 5) {
        auto u2i = db_segment(ip_node_u2i);
        auto ext = db_segment(ip_node_ext);
        for (int k = 0; k < 2; ++k) {
            const int nid = static_cast<int>(d[k]);
            // The second node is optional and zero leaves it out, whereas the first must be given.
            if (k == 1 && nid == 0) continue;
            // Ids outside the table count as unknown and are reported like ids with a zero entry.
            const int n = nid >= 1 && nid <= u2i.size() ? u2i(nid) : 0;
            if (n == 0) error1(3005, -1, 2, k + 1, 16, 1, nid, 0, 0);
            if (n > ext.size() || ext(n) == 0) error1(3005, -1, 2, k + 1, 31, 1, nid, 0, 0);
        }
    }
}

// Applies the transformation named by the fourth integer to the coefficients of each command that
// has one. Points, directions and radii go through different keyword calls, so each kind has to
// say which of its values are which.
void init_primitive_transform() {
    int in[4];
    double c[16];
    for (int g = 1; g <= geo_count(); ++g) {
        if (!geo_command(g, in, c) || in[3] == 0) continue;
        const int t = in[3];
        switch (in[2]) {
        case 1: {
            // A box that already refers to a coordinate system keeps its coefficients; it is
            // written back unchanged.
            if (in[1] != 0) break;
            keyword::include_transform_coordinate(c, t);
            keyword::include_transform_coordinate(c + 3, t);
            // Sending the unit x and y axes through the transformation shows how it turns the box.
            double e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0};
            keyword::include_transform_vector(e1, t);
            keyword::include_transform_vector(e2, t);
            for (int k = 0; k < 3; ++k) {
                c[6 + k] = e1[k];
                c[9 + k] = e2[k];
            }
            // When both axes come back unchanged the box is still parallel to the global axes and
            // the two moved corners describe it. Otherwise the corners alone would lose the turn.
            if (e1[0] != 1.0 || e2[1] != 1.0) {
                // Oriented box in the frame (p1, e1, e2, e1 x e2).
                double e3[3], d[3];
                cross(e1, e2, e3);
                sub(c + 3, c, d);
                in[1] = -1;
                c[15] = -1.0;
                // The moved first corner becomes the frame origin and has to be saved here, before
                // c[0] to c[2] are zeroed.
                for (int k = 0; k < 3; ++k) c[12 + k] = c[k];
                // The diagonal is expressed in the turned axes. A 2 x 1 x 1 box at the origin,
                // turned 90 degrees about z, has its far corner at (-1, 2, 1), and the three dot
                // products give back 2, 1, 1.
                c[3] = dot(e1, d);
                c[4] = dot(e2, d);
                c[5] = dot(e3, d);
                c[0] = c[1] = c[2] = 0.0;
            }
            break;
        }
        case 2:
            keyword::include_transform_coordinate(c, t);
            keyword::include_transform_radius(c[3], t);
            keyword::include_transform_radius(c[4], t);
            break;
        case 3:
        case 4:
            keyword::include_transform_coordinate(c, t);
            keyword::include_transform_coordinate(c + 3, t);
            keyword::include_transform_radius(c[6], t);
            keyword::include_transform_radius(c[7], t);
            break;
        case 8:
            keyword::include_transform_coordinate(c, t);
            keyword::include_transform_vector(c + 5, t);
            break;
        // The point on the plane is transformed as a coordinate, the normal as a vector.
        case 9:
            keyword::include_transform_coordinate(c, t);
            keyword::include_transform_vector(c + 3, t);
            break;
        default:
            break;
        }
        geo_command_store(g, in, c);
    }
}

// For most kinds inside is only ever raised to 1, never cleared, so the caller sets it to 0 first.
// Kinds 5, 8 and 10 and numbers outside 1 to 11 leave it untouched.
void geometry_inside_1(const double* point, const double* d, int kind, int& inside, double tolerance) {
    // The positive floor keeps the divisor in pipe_inside above zero even for a pipe without
    // length.
    const double t = std::max(tolerance, 1e-20);
    if (kind == 5 || kind == 8 || kind == 10 || kind < 1 || kind > 11) return;
    if (kind == 6) {
        part_inside(point, d, inside, t);
        return;
    }
    double x[3];
    to_local(point, d, x);
    switch (kind) {
    case 1: {
        for (int a = 0; a < 3; ++a) {
            // The slack is relative to the side length plus t: a side from 0 to 10 reaches 1e-5
            // further at both ends.
            const double lo = d[a], hi = d[3 + a], dl = (hi - lo) * 1e-6 + t;
            if (!(lo - dl < x[a] && x[a] < hi + dl)) return;
        }
        inside = 1;
        return;
    }
    case 2: {
        double q[3];
        sub(x, d, q);
        const double r = std::sqrt(dot(q, q));
        // With a smaller radius of zero the lower limit is negative, so the sphere is solid.
        const double rmax = std::max(d[3], d[4]), rmin = std::min(d[3], d[4]);
        if (r < rmax + 1e-6 * rmax + t && r >= rmin - (1e-6 * rmin + t)) inside = 1;
        return;
    }
    case 3:
        pipe_inside(x, d, inside, t);
        return;
    case 4:
        efp_inside(x, d, inside);
        return;
    case 7:
        specimen_inside(x, d, inside);
        return;
    case 9: {
        // s is the offset from the plane along the direction in d[3] to d[5], a true distance only
        // if that direction has unit length. Points behind the plane have negative s and are
        // inside.
        const double s = (x[0] - d[0]) * d[3] + (x[1] - d[1]) * d[4] + (x[2] - d[2]) * d[5];
        if (s < d[6]) inside = 1;
        return;
    }
    case 11: {
        double s = 0;
        for (int a = 0; a < 3; ++a) {
            // Dividing by the semi-axes turns the ellipsoid into a unit sphere. The test is strict
            // and uses no tolerance.
            const double u = (x[a] - d[a]) / d[3 + a];
            s += u * u;
        }
        if (std::sqrt(s) < 1.0) inside = 1;
        return;
    }
    default:
        return;
    }
}

// Kind 0 holds every point. For composites the members act in order: with 3, -5, 7 and a point in
// all three, inside goes 1, 0, 1.
void geometry_inside(const double* point, const double* d, int kind, int& inside, double tolerance) {
    if (kind == 0) {
        inside = 1;
        return;
    }
    if (kind != 10) {
        geometry_inside_1(point, d, kind, inside, tolerance);
        return;
    }
    inside = 0;
    for (int k = 0; k < 8; ++k) {
        const int m = static_cast<int>(std::lround(d[k]));
        if (m == 0) break;
        int id = std::abs(m), mk = 0, in = 0;
        double md[16];
        get_geo_data(id, mk, md, 0);
        // Unknown members are passed over, and so are composites, which keeps the nesting to one
        // level.
        if (mk == 0 || mk == 10) continue;
        // Members that could not change the current state are not tested, which saves a ray cast
        // for parts.
        if (m > 0 && inside == 0) {
            geometry_inside_1(point, md, mk, in, tolerance);
            if (in == 1) inside = 1;
        } else if (m < 0 && inside == 1) {
            geometry_inside_1(point, md, mk, in, tolerance);
            if (in == 1) inside = 0;
        }
    }
}

// Casts a ray from p along the positive axis (1 to 3) against one triangle. A hit nearer than
// nearest updates both outputs; otherwise they keep their values, so one pair can be carried
// through all the triangles of a face.
void geo_check_inside_b(const double* a, const double* b, const double* c, const double* p, double& hit,
                        double& nearest, int axis) {
    // The two other axes are taken in cyclic order, so that cz is the component along the ray of
    // the triangle's normal, times its length.
    const int ax = axis - 1, b1 = (ax + 1) % 3, b2 = (ax + 2) % 3;
    const double cz = (b[b1] - a[b1]) * (c[b2] - a[b2]) - (b[b2] - a[b2]) * (c[b1] - a[b1]);
    const double s = 0.5 * std::fabs(cz);
    if (s < 1e-20) return;
    const double la = ((b[b1] - p[b1]) * (c[b2] - p[b2]) - (b[b2] - p[b2]) * (c[b1] - p[b1])) / cz;
    const double lb = ((c[b1] - p[b1]) * (a[b2] - p[b2]) - (c[b2] - p[b2]) * (a[b1] - p[b1])) / cz;
    const double lc = 1.0 - la - lb;
    // The weights may be slightly negative, so a ray through a shared edge hits both neighbours
    // instead of slipping between them.
    if (la < -1e-5 || lb < -1e-5 || lc < -1e-5) return;
    const double u = la * a[ax] + lb * b[ax] + lc * c[ax];
    const double vp = p[ax];
    const double dd = std::fabs(vp - u);
    const double cc = 1e-6 * std::sqrt(s);
    // Accepts surfaces ahead of p, or behind it by no more than cc, a length scaled from the
    // projected area.
    if (dd < nearest && u - vp >= -cc) {
        nearest = dd;
        // Zero or less means p is on the inner side. With p at 2 and the surface at 5, cz > 0
        // gives -3, cleared to 0 on the next line, and cz < 0 gives 3, outside.
        hit = (vp - u) * (cz < 0 ? -1.0 : 1.0);
        if (hit < cc) hit = 0.0;
    }
}

// Judges the point by the nearest face ahead of it: inside if its hit value is at most the
// threshold. best_v starts far above that, so a point with no hit is outside. The list entries
// from first to last are counted from 1.
void geo_point_inside_part(const double* point, const int* list, int first, int last, const double* xyz,
                           const int* face1, double threshold, int& inside, int axis) {
    double best_d = 1e20, best_v = 1e20;
    for (int e = first; e <= last; ++e) {
        const int f = std::abs(list[e - 1]);
        const double sigma = list[e - 1] < 0 ? -1.0 : 1.0;
        const int type = face1[6 * (f - 1) + 4];
        double hit = 0.0, near = 1e20;
        // Orientation -1: the stored normal points into the part; the
        // triangles are turned so that the hit is classified against the
        // part's outward normal before small values are cleared.
        auto tri = [&](int i, int j, int k, const int* nd) {
            if (sigma < 0) std::swap(j, k);
            geo_check_inside_b(node(xyz, nd[i - 1]), node(xyz, nd[j - 1]), node(xyz, nd[k - 1]), point, hit, near,
                               axis);
        };
        int nd[16];
        for (int k = 0; k < 4; ++k) nd[k] = face1[6 * (f - 1) + k];
        // Types 1, 3 and 5 are tested as one triangle, 2 and 4 as two, and 6 as the eighteen
        // triangles of a 16-node face.
        if (type == 1 || type == 3 || type == 5) {
            tri(1, 2, 3, nd);
        } else if (type == 2 || type == 4) {
            if (nd[3] == 0) nd[3] = nd[2];
            tri(1, 2, 3, nd);
            tri(1, 3, 4, nd);
        } else if (type == 6) {
            get_face_nodes(f, nd);
            bool ok = true;
            for (int k = 0; k < 16; ++k)
                if (nd[k] < 1) ok = false;
            // A 16-node face with a missing node is left out as a whole.
            if (ok)
                for (const auto& t : face16_tris) tri(t[0], t[1], t[2], nd);
        }
        if (near >= 1e20) continue;
        const double v = hit;
        bool replace;
        if (v > threshold) {
            // Near ties favour the answer outside. A first outside hit at 5 is stored as 4.95, so
            // an inside hit at 4.96 does not displace it; that one would have to lie below 0.9999
            // * 4.95.
            if (std::fabs(best_v) > v) near *= 0.99;
            replace = near < 1.0001 * best_d;
        } else {
            replace = near < 0.9999 * best_d;
        }
        if (replace) {
            best_v = v;
            best_d = near;
        }
    }
    inside = best_v <= threshold ? 1 : 0;
}

// Gives the signed distance, negative inside, and the direction towards the nearest surface. A
// distance of 1e20 with a zero direction means no result, which is also the answer for kinds
// without a case below.
void geometry_distance_1(const double* point, const double* d, int kind, double radius, double& distance,
                         double* direction, const double* xyz) {
    distance = 1e20;
    direction[0] = direction[1] = direction[2] = 0.0;
    if (kind == 6) {
        const int g = static_cast<int>(std::lround(d[1]));
        auto bbuk = db_segment(ip_geo_list_bbuk);
        auto nbuk = db_segment(ip_geo_list_nbuk);
        // The radius is used for parts alone. It selects the buckets to search and is no cut-off
        // on the distance returned.
        if (g < 1 || 6 * g > bbuk.size() || 3 * g > nbuk.size() || radius <= 0) return;
        const double* box = &bbuk(6 * (g - 1) + 1);
        const int nb[3] = {nbuk(3 * (g - 1) + 1), nbuk(3 * (g - 1) + 2), nbuk(3 * (g - 1) + 3)};
        int lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            if (nb[a] < 1) return;
            const double w = (box[3 + a] - box[a]) / nb[a];
            if (!(w > 0)) return;
            // The buckets that the cube of half-width radius about the point touches, counted from
            // 1. If the cube misses the grid, the result stays at 1e20.
            const double l = std::floor((point[a] - radius - box[a]) / w) + 1;
            const double h = std::floor((point[a] + radius - box[a]) / w) + 1;
            if (!(h >= 1 && l <= nb[a])) return;
            lo[a] = korvane::bucket_cell(l, 1, nb[a]);
            hi[a] = korvane::bucket_cell(h, 1, nb[a]);
        }
        auto buk0 = db_segment(ip_geo_buk0);
        auto ptr = db_segment(ip_geo_list_ptr);
        auto list = db_segment(ip_geo_list);
        auto face1 = db_segment(ip_face_1);
        auto cen = db_segment(ip_face_center);
        auto nrm = db_segment(ip_face_norm);
        double best = 1e20;
        for (int j = lo[1]; j <= hi[1]; ++j)
            for (int k = lo[2]; k <= hi[2]; ++k) {
                const int64_t b0 = buk0(g) + (lo[0] - 1) + static_cast<int64_t>(nb[0]) * (j - 1) +
                                   static_cast<int64_t>(nb[0]) * nb[1] * (k - 1);
                // Buckets next to each other in x have consecutive numbers, so a single run of
                // list entries covers the whole row from b0 to b1.
                const int64_t b1 = b0 + (hi[0] - lo[0]);
                if (b1 + 2 > ptr.size()) continue;
                for (int64_t e = ptr(b0 + 1); e < ptr(b1 + 2); ++e) {
                    // Negative entries, faces whose normal points into the part, are left out, so
                    // the sign of s below can be read directly as outside or inside.
                    if (e < 1 || e > list.size() || list(e) <= 0) continue;
                    const int f = list(e);
                    if (3 * f > cen.size() || 3 * f > nrm.size()) continue;
                    const double* c = &cen(3 * (f - 1) + 1);
                    const double* n = &nrm(3 * (f - 1) + 1);
                    double q[3];
                    sub(point, c, q);
                    const double s = dot(q, n);
                    // No point of a face is nearer than its plane, so a plane farther away than
                    // the best face spares the exact test.
                    if (std::fabs(s) > best) continue;
                    const int* nd = &face1(6 * (f - 1) + 1);
                    double ex = point_triangle_distance(node(xyz, nd[0]), node(xyz, nd[1]), node(xyz, nd[2]), point);
                    if (nd[3] != 0 && nd[3] != nd[2])
                        ex = std::min(ex, point_triangle_distance(node(xyz, nd[2]), node(xyz, nd[3]),
                                                                  node(xyz, nd[0]), point));
                    // Faces are ranked by the exact distance, but the value returned is the signed
                    // distance to the plane of the winner.
                    if (ex < best) {
                        best = ex;
                        distance = s;
                        // Inside, the way to the surface runs along the normal; outside, against
                        // it.
                        for (int a = 0; a < 3; ++a) direction[a] = s < 0 ? n[a] : -n[a];
                    }
                }
            }
        return;
    }
    double x[3];
    to_local(point, d, x);
    double v[3] = {0, 0, 0}, len;
    switch (kind) {
    case 1: {
        // m is the largest overshoot past any of the six sides: positive outside, otherwise minus
        // the distance to the nearest side.
        double lo_e[3], hi_e[3], m = -1e300;
        for (int a = 0; a < 3; ++a) {
            lo_e[a] = d[a] - x[a];
            hi_e[a] = x[a] - d[3 + a];
            m = std::max({m, lo_e[a], hi_e[a]});
        }
        if (m > 0) {
            // For a box from 0 to 2 in all directions and the point (3, 4, 1) the gaps give v =
            // (-1, -2, 0) and a distance of 2.236. The point (1.5, 1, 1) takes the other branch
            // with -0.5 and direction x.
            for (int a = 0; a < 3; ++a) v[a] = lo_e[a] > 0 ? lo_e[a] : (hi_e[a] > 0 ? -hi_e[a] : 0.0);
            normalize(v, len);
            distance = len;
        } else {
            distance = m;
            for (int a = 0; a < 3; ++a) v[a] = hi_e[a] == m ? 1.0 : (lo_e[a] == m ? -1.0 : 0.0);
        }
        break;
    }
    case 2: {
        double e[3];
        sub(x, d, e);
        double r;
        normalize(e, r);
        const double rmin = std::min(d[3], d[4]), rmax = std::max(d[3], d[4]);
        // The nearer of the two spherical surfaces counts. With radii 4 and 10, r = 5 gives -1
        // pointing inwards, and r = 3, in the hollow, gives 1 pointing outwards.
        if (rmin <= 0 || std::fabs(r - rmax) <= std::fabs(rmin - r)) {
            distance = r - rmax;
            const double s = distance > 0 ? -1.0 : 1.0;
            for (int a = 0; a < 3; ++a) v[a] = s * e[a];
        } else {
            distance = rmin - r;
            const double s = distance < 0 ? -1.0 : 1.0;
            for (int a = 0; a < 3; ++a) v[a] = s * e[a];
        }
        break;
    }
    case 3: {
        double y[3], q[3];
        sub(d + 3, d, y);
        double la;
        normalize(y, la);
        sub(x, d, q);
        const double i = dot(q, y);
        double er[3] = {q[0] - i * y[0], q[1] - i * y[1], q[2] - i * y[2]};
        double f;
        normalize(er, f);
        // The fraction is not limited to 0 to 1, so beyond the ends the radii go on along the same
        // taper.
        const double e = la > 0 ? i / la : 0.0;
        const double r12min = std::min(d[6], d[7]), r12max = std::max(d[6], d[7]);
        const double r34min = std::min(d[8], d[9]) != 0 ? std::min(d[8], d[9]) : r12min;
        const double r34max = std::max(d[8], d[9]) != 0 ? std::max(d[8], d[9]) : r12max;
        const double rin = r12min * (1 - e) + r34min * e;
        const double rout = r34max * e + r12max * (1 - e);
        // Overshoot past the start, past the end, beyond the outer wall and into the bore; a
        // positive value means outside in that respect. e4 counts only if there is a bore.
        const double e1 = -i, e2 = i - la, e3 = f - rout, e4 = rin - f;
        double dm = std::max({e1, e2, e3});
        if (rin > 0) dm = std::max(dm, e4);
        // Outside, the axial and radial gaps are at right angles and add up as a vector: 3 past
        // the end and 4 beyond the outer wall give 5.
        if (dm >= 0) {
            if (i < 0)
                for (int a = 0; a < 3; ++a) v[a] = e1 * y[a];
            if (e2 > 0)
                for (int a = 0; a < 3; ++a) v[a] = -e2 * y[a];
            if (rin > 0 && e4 > 0)
                for (int a = 0; a < 3; ++a) v[a] += e4 * er[a];
            if (e3 > 0)
                for (int a = 0; a < 3; ++a) v[a] -= e3 * er[a];
            normalize(v, len);
            distance = len;
        } else {
            // In the wall all values are negative and the largest belongs to the nearest surface.
            // On a tie the later test wins, the outer wall last.
            distance = dm;
            if (e1 == dm)
                for (int a = 0; a < 3; ++a) v[a] = -y[a];
            if (e2 == dm)
                for (int a = 0; a < 3; ++a) v[a] = y[a];
            if (rin > 0 && e4 == dm)
                for (int a = 0; a < 3; ++a) v[a] = -er[a];
            if (e3 == dm)
                for (int a = 0; a < 3; ++a) v[a] = er[a];
        }
        break;
    }
    default:
        return;
    }
    // The distance is the same in every frame, but the direction has to be turned back.
    to_global_direction(d, v);
    for (int a = 0; a < 3; ++a) direction[a] = v[a];
}

// For composites, adding members take the smallest distance and cutting members turn or limit it,
// in list order.
void geometry_distance(const double* point, const double* d, int kind, double radius, double& distance,
                       double* direction) {
    const double* xyz = db_segment(ip_node_coord).data();
    if (kind != 10) {
        geometry_distance_1(point, d, kind, radius, distance, direction, xyz);
        return;
    }
    distance = 1e20;
    direction[0] = direction[1] = direction[2] = 0.0;
    for (int k = 0; k < 8; ++k) {
        const int m = static_cast<int>(std::lround(d[k]));
        if (m == 0) break;
        int id = std::abs(m), mk = 0;
        double md[16], dd, dir[3];
        get_geo_data(id, mk, md, 0);
        if (mk == 0 || mk == 10) continue;
        // Once the point is inside, further adding members are skipped.
        if (m > 0 && distance > 0) {
            geometry_distance_1(point, md, mk, radius, dd, dir, xyz);
            if (dd < distance) {
                distance = dd;
                for (int a = 0; a < 3; ++a) direction[a] = dir[a];
            }
        } else if (m < 0 && distance <= 0) {
            geometry_distance_1(point, md, mk, radius, dd, dir, xyz);
            // The point lies in the volume cut away, so it is outside the composite, at the
            // distance to the cut's surface.
            if (dd <= 0) {
                distance = std::fabs(dd);
                for (int a = 0; a < 3; ++a) direction[a] = dir[a];
            } else if (distance < 0 && distance < -dd) {
                // The point stays inside, but the surface of the cut is nearer than the one known
                // so far: distance -5 with the cut 2 away becomes -2, while -1 would stay.
                distance = -dd;
                for (int a = 0; a < 3; ++a) direction[a] = dir[a];
            }
        }
    }
}

// Measures p against one triangle and, if it beats best, stores the new best together with the
// signed distance to the triangle's plane. A triangle without area changes nothing.
void geo_check_inside(const double* a, const double* b, const double* c, const double* p, double& plane_distance,
                      double& best) {
    double ab[3], ac[3], n[3], len;
    sub(b, a, ab);
    sub(c, a, ac);
    cross(ab, ac, n);
    normalize(n, len);
    if (len == 0.0) return;
    double ap[3];
    sub(p, a, ap);
    const double g = dot(ap, n);
    // The foot of the perpendicular from p on the plane; the edge tests below work with it.
    const double q[3] = {p[0] - g * n[0], p[1] - g * n[1], p[2] - g * n[2]};
    const double* starts[3] = {a, b, c};
    const double* ends[3] = {b, c, a};
    double sig[3], m[3];
    for (int e = 0; e < 3; ++e) {
        double t[3], w[3], tw[3], el;
        sub(ends[e], starts[e], t);
        normalize(t, el);
        sub(q, starts[e], w);
        // s becomes the overshoot past the ends of the edge: zero alongside the edge, negative
        // before its start, positive beyond its end.
        double s = dot(w, t);
        if (s >= 0 && s <= el)
            s = 0;
        else if (s > el)
            s -= el;
        sig[e] = s;
        cross(t, w, tw);
        // In-plane distance from the edge line, positive on the triangle's side.
        m[e] = dot(n, tw);
    }
    const double mmin = std::min({m[0], m[1], m[2]});
    auto vd = [&](const double* v) {
        double w[3];
        sub(p, v, w);
        return std::sqrt(dot(w, w));
    };
    double dist;
    if (mmin >= 0) {
        // Scaling by 0.999 lets a face that p projects onto win over a neighbour that reaches p
        // only at a shared edge.
        dist = 0.999 * std::fabs(g);
    } else {
        // One negative edge means the nearest point is sought on that edge, two mean their common
        // corner. With g = 3, 4 beyond one edge and no overshoot, the result is sqrt(0.999 * 9 +
        // 16), about 4.9991. At a corner the small term in g separates faces that share it, in
        // favour of the one with positive g.
        const bool nab = m[0] < 0, nbc = m[1] < 0, nca = m[2] < 0;
        if (nab && nbc && nca)
            dist = std::min({vd(a), vd(b), vd(c)});
        else if (nab && nbc)
            dist = vd(b) - 0.001 * g;
        else if (nab && nca)
            dist = vd(a) - 0.001 * g;
        else if (nab)
            dist = std::sqrt(0.999 * g * g + mmin * mmin + sig[0] * sig[0]);
        else if (nbc && nca)
            dist = vd(c) - 0.001 * g;
        else if (nbc)
            dist = std::sqrt(0.999 * g * g + mmin * mmin + sig[1] * sig[1]);
        else
            dist = std::sqrt(sig[2] * sig[2] + 0.999 * g * g + mmin * mmin);
    }
    if (dist < best) {
        best = dist;
        plane_distance = g;
    }
}

// Finds the nearest of n faces, taken from list when list_mode is 1 and otherwise numbered 1 to n.
// With a list, nearest is the position in it, not the face number. It starts at 1 even if no face
// qualifies, so callers have to check distance for 1e20.
void distance_to_surface_1(const double* point, const int* list, int n, double& distance, int list_mode,
                           int outer_only, int direction_filter, double* filter_direction, int& nearest,
                           const double* xyz, const int* face1, const int* face_ext) {
    distance = 1e20;
    nearest = 1;
    double fl = 0.0;
    // This normalises the caller's array in place. A zero direction switches the filter off below.
    if (direction_filter == 1) normalize(filter_direction, fl);
    for (int k = 1; k <= n; ++k) {
        const int f = list_mode == 1 ? list[k - 1] : k;
        if (f < 1) continue;
        if (outer_only == 1 && face_ext[f - 1] == 0) continue;
        int nd[4] = {face1[6 * (f - 1)], face1[6 * (f - 1) + 1], face1[6 * (f - 1) + 2], face1[6 * (f - 1) + 3]};
        if (nd[3] == 0) nd[3] = nd[2];
        double d1[3], d2[3], nrm[3], len;
        // The cross product of the diagonals gives the normal for quadrilaterals, and for
        // triangles too once the third corner is repeated.
        sub(node(xyz, nd[2]), node(xyz, nd[0]), d1);
        sub(node(xyz, nd[3]), node(xyz, nd[1]), d2);
        cross(d1, d2, nrm);
        normalize(nrm, len);
        if (len == 0.0) continue;
        // Keeps faces whose normal is within about 72.5 degrees of the filter direction.
        if (direction_filter == 1 && fl != 0.0 && dot(nrm, filter_direction) < 0.3) continue;
        const int type = face1[6 * (f - 1) + 4];
        double g = 0, best = 1e10;
        geo_check_inside(node(xyz, nd[0]), node(xyz, nd[1]), node(xyz, nd[2]), point, g, best);
        if (!(type == 1 || type == 3 || type == 5))
            geo_check_inside(node(xyz, nd[0]), node(xyz, nd[2]), node(xyz, nd[3]), point, g, best);
        // The comparison is strict, so the first of several equally near faces is kept.
        if (best < distance) {
            distance = best;
            nearest = k;
            if (list_mode != 1) nearest = f;
        }
    }
}

void distance_to_surface(const double* point, const int* list, int n, double& distance, int list_mode,
                         int outer_only, int direction_filter, double* filter_direction, int& nearest) {
    distance_to_surface_1(point, list, n, distance, list_mode, outer_only, direction_filter, filter_direction,
                          nearest, db_segment(ip_node_coord).data(), db_segment(ip_face_1).data(),
                          db_segment(ip_face_ext).data());
}

// Builds a box parallel to the axes. It starts inverted, so that the first member merged in
// replaces both limits.
void get_geo_bounds(const double* d, int kind, float* lo, float* hi, int frame_mode) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = 1e10f;
        hi[a] = -1e10f;
    }
    // Merges the box of one geometry into lo and hi. With carry set, a box in a frame of its own
    // is first turned into global axes.
    auto member_box = [&](const double* md, int mk, bool carry) {
        double bl[3] = {0, 0, 0}, bh[3] = {0, 0, 0};
        const double* p1 = md;
        const double* p2 = md + 3;
        switch (mk) {
        case 1:
            for (int a = 0; a < 3; ++a) {
                bl[a] = md[a];
                bh[a] = md[3 + a];
            }
            break;
        case 2: {
            const double r = std::max(md[3], md[4]);
            for (int a = 0; a < 3; ++a) {
                bl[a] = md[a] - r;
                bh[a] = md[a] + r;
            }
            break;
        }
        case 3: {
            const double r = std::max({md[6], md[7], md[8], md[9]});
            double u[3];
            sub(p2, p1, u);
            double len;
            normalize(u, len);
            for (int a = 0; a < 3; ++a) {
                // A disc of radius r square to the unit axis u reaches r * sqrt(1 - u[a]^2) along
                // axis a: nothing along its own axis, the full r across it.
                const double w = r * std::sqrt(std::max(0.0, 1 - u[a] * u[a]));
                bl[a] = std::min(p1[a], p2[a]) - w;
                bh[a] = std::max(p1[a], p2[a]) + w;
            }
            break;
        }
        case 4:
            for (int a = 0; a < 3; ++a) {
                bl[a] = std::min(p1[a], p2[a]) - md[8] - md[7];
                bh[a] = std::max(p1[a], p2[a]) + md[8] + md[7];
            }
            break;
        case 6: {
            const int g = static_cast<int>(std::lround(md[1]));
            auto bb = db_segment(ip_geo_list_bbuk);
            if (g >= 1 && 6 * g <= bb.size())
                for (int a = 0; a < 3; ++a) {
                    bl[a] = bb(6 * (g - 1) + 1 + a);
                    bh[a] = bb(6 * (g - 1) + 4 + a);
                }
            break;
        }
        case 7:
            for (int a = 0; a < 3; ++a) {
                bl[a] = std::min(p1[a], p2[a]) - md[6];
                bh[a] = std::max(p1[a], p2[a]) + md[6];
            }
            break;
        case 11:
            for (int a = 0; a < 3; ++a) {
                bl[a] = md[a] - md[3 + a];
                bh[a] = md[a] + md[3 + a];
            }
            break;
        default:
            break;
        }
        double o[3], e[3][3];
        // Each global limit is the origin plus the smaller or larger product per axis, which
        // encloses all eight turned corners without forming them. A square of half-width 1 turned
        // by 45 degrees gets limits of 1.414.
        if (carry && md[15] != 0.0 && geo_frame(md, o, e[0], e[1], e[2])) {
            double nl[3], nh[3];
            for (int i = 0; i < 3; ++i) {
                nl[i] = nh[i] = o[i];
                for (int j = 0; j < 3; ++j) {
                    const double u = e[j][i] * bl[j], v = e[j][i] * bh[j];
                    nl[i] += std::min(u, v);
                    nh[i] += std::max(u, v);
                }
            }
            for (int i = 0; i < 3; ++i) {
                bl[i] = nl[i];
                bh[i] = nh[i];
            }
        }
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], static_cast<float>(bl[a]));
            hi[a] = std::max(hi[a], static_cast<float>(bh[a]));
        }
    };
    if (kind == 10) {
        for (int k = 0; k < 8; ++k) {
            // Cutting members are merged like adding ones, so the box can be larger than the
            // composite. A zero is skipped here and does not end the list.
            const int m = static_cast<int>(std::lround(d[k]));
            if (m == 0) continue;
            int id = std::abs(m), mk = 0;
            double md[16];
            get_geo_data(id, mk, md, 0);
            member_box(md, mk, true);
        }
        double o[3], e[3][3];
        if (frame_mode == 1 && d[15] != 0.0 && geo_frame(d, o, e[0], e[1], e[2])) {
            double cl[3], ch[3];
            const double c0[3] = {lo[0] - o[0], lo[1] - o[1], lo[2] - o[2]};
            const double c1[3] = {hi[0] - o[0], hi[1] - o[1], hi[2] - o[2]};
            for (int j = 0; j < 3; ++j) {
                const double u = dot(e[j], c0), v = dot(e[j], c1);
                cl[j] = std::min(u, v);
                ch[j] = std::max(u, v);
            }
            for (int j = 0; j < 3; ++j) {
                lo[j] = static_cast<float>(cl[j]);
                hi[j] = static_cast<float>(ch[j]);
            }
        }
        return;
    }
    // For a single geometry, frame mode 0 asks for global axes; any other mode leaves the box in
    // the geometry's frame.
    member_box(d, kind, frame_mode == 0);
}

// Computes closed formulas for simple shapes and a surface sum for parts; kinds without a case
// give zero.
void get_geo_volume(const double* d, int kind, double& volume) {
    volume = 0.0;
    switch (kind) {
    case 1:
        volume = (d[3] - d[0]) * (d[4] - d[1]) * (d[5] - d[2]);
        break;
    case 2: {
        const double rmax = std::max(d[3], d[4]), rmin = std::min(d[3], d[4]);
        // Full sphere minus hollow: radii 2 and 1 give 4 pi * 7 / 3, about 29.32.
        volume = 12.566370614359172 * (rmax * rmax * rmax - rmin * rmin * rmin) / 3.0;
        break;
    }
    case 3: {
        double a[3];
        sub(d + 3, d, a);
        volume = 3.141592653589793 * std::fabs(d[6] * d[6] - d[7] * d[7]) * std::sqrt(dot(a, a));
        break;
    }
    case 11:
        volume = 12.566370614359172 * d[3] * d[4] * d[5] / 3.0;
        break;
    case 6: {
        // Divergence theorem over the part's outer faces, each once, with the
        // outward normal: x-centre times x-normal times area.
        const int g = static_cast<int>(std::lround(d[1]));
        auto buk0 = db_segment(ip_geo_buk0);
        auto ptr = db_segment(ip_geo_list_ptr);
        auto list = db_segment(ip_geo_list);
        auto cen = db_segment(ip_face_center);
        auto nrm = db_segment(ip_face_norm);
        auto area = db_segment(ip_face_area);
        // The buckets of g end where those of g + 1 begin, so that entry must exist as well.
        if (g < 1 || g + 1 > buk0.size()) break;
        std::vector<int> seen;
        for (int64_t b = buk0(g); b < buk0(g + 1) && b + 2 <= ptr.size(); ++b)
            for (int64_t e = ptr(b + 1); e < ptr(b + 2); ++e) {
                if (e < 1 || e > list.size()) continue;
                seen.push_back(list(e));
            }
        // A face listed in several buckets would otherwise be added several times.
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (int s : seen) {
            const int f = std::abs(s);
            if (f < 1 || 3 * f > cen.size() || f > area.size()) continue;
            // Sign -1: the stored normal points into the part.
            const double sg = s < 0 ? -1.0 : 1.0;
            // For a unit cube at the origin only the face at x = 1 contributes, 1 * 1 * 1; the
            // face at x = 0 gives zero and the other four have no x-normal.
            volume += cen(3 * (f - 1) + 1) * sg * nrm(3 * (f - 1) + 1) * area(f);
        }
        break;
    }
    default:
        break;
    }
}

// Resets the second of the ten reals of each geometry to zero, except where it holds exactly
// -1e20, which is left standing.
void update_geo_data() {
    auto r = db_segment(ip_geo_rdata);
    for (int64_t g = 1; 10 * g <= r.size(); ++g)
        if (r(10 * (g - 1) + 2) != -1e20) r(10 * (g - 1) + 2) = 0.0;
}

// Returns the list entries of the geometry's first bucket as an inclusive range, or 0, 0 if the id
// is not found. An empty bucket gives last = first - 1, so a loop from first to last does nothing.
void geo_face_list_range(int id, int& first, int& last) {
    first = last = 0;
    auto idata = db_segment(ip_geo_idata);
    auto buk0 = db_segment(ip_geo_buk0);
    auto ptr = db_segment(ip_geo_list_ptr);
    for (int64_t g = 1; 10 * g <= idata.size(); ++g) {
        if (idata(10 * (g - 1) + 1) != id) continue;
        if (g > buk0.size()) return;
        const int64_t b = buk0(g);
        if (b + 2 > ptr.size()) return;
        first = ptr(b + 1);
        // The next bucket's start is one past this one's end: starts 11 and 15 give the range 11
        // to 14.
        last = ptr(b + 2) - 1;
        return;
    }
}
