/*
 * Decides which faces of a list a point source reaches directly and turns the entries of the
 * others negative. shadowing collects the store arrays in a ShadowModel and passes them to
 * shadowing_1, which sorts the faces into a grid of directions seen from the source. Each face's
 * ray is then normally tested against the faces in its own grid cell, so the grid must be complete
 * before the first ray. In mode 1 the source is mirrored in a plane and mirrored faces join the
 * grid as negative entries, while a negative mode skips the grid and the blocking test. Sensors
 * can receive an arrival and a strength from the same source at the end.
 */
#include "solver/geometry/shadowing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"

namespace {

constexpr int grid = 100;

// u is the axis, and t1 and t2 complete it to a perpendicular frame. theta_max is the angle that
// the 100 bins cover.
struct Frame {
    double u[3], t1[3], t2[3];
    double theta_max = 0.001;
};

// Polar angle and azimuth of a unit direction; side: sign of w . t2.
void angles(const Frame& f, const double* n, double& theta, double& phi, double& side) {
    // The clamp keeps acos defined when rounding takes the product slightly past 1.
    theta = std::acos(std::clamp(dot(n, f.u), -1.0, 1.0));
    const double a = dot(n, f.u);
    double w[3] = {n[0] - a * f.u[0], n[1] - a * f.u[1], n[2] - a * f.u[2]}, len;
    normalize(w, len);
    // acos folds both sides of t1 onto 0 to pi, so side is needed to tell them apart.
    phi = std::acos(std::clamp(dot(w, f.t1), -1.0, 1.0));
    side = dot(w, f.t2);
}

// Unlimited bin of an angle (from 1).
int raw_bin(const Frame& f, double angle) { return static_cast<int>(angle * grid / f.theta_max) + 1; }
int bin(const Frame& f, double angle) { return std::clamp(raw_bin(f, angle), 1, grid); }

// q must have unit length. x and out may be the same array, since h is taken first and each
// component is read before it is written.
void mirror_point(const double* x, const double* p, const double* q, double* out) {
    double d[3];
    sub(x, p, d);
    const double h = dot(d, q);
    for (int k = 0; k < 3; ++k) out[k] = x[k] - 2 * h * q[k];
}

void mirror_vector(const double* v, const double* q, double* out) {
    const double h = dot(v, q);
    for (int k = 0; k < 3; ++k) out[k] = v[k] - 2 * h * q[k];
}

}  // namespace

// Flattens the triangle along direction onto the plane through origin and checks whether origin
// lies inside it. direction must have unit length. hit is set but not cleared, so the caller has
// to zero it first. distance is written only when mode is not 0 and the line meets the triangle.
void shadow_parloc_tri(const double* p1, const double* p2, const double* p3, const double* origin,
                       const double* direction, int& hit, int mode, double& distance, double tolerance) {
    double a[3], b[3], n[3], len;
    sub(p1, p2, a);
    sub(p3, p1, b);
    cross(a, b, n);
    normalize(n, len);
    // A triangle nearly parallel to the ray would flatten to a sliver, so it counts as missed.
    if (std::fabs(dot(n, direction)) < 0.001) return;
    const double* p[3] = {p1, p2, p3};
    double q[3][3];
    for (int i = 0; i < 3; ++i) {
        double d[3];
        sub(p[i], origin, d);
        const double s = dot(d, direction);
        for (int k = 0; k < 3; ++k) q[i][k] = p[i][k] - s * direction[k];
    }
    double l[3], pn[3], h[3];
    if (triangle_area_coordinates(q[0], q[1], q[2], origin, l, pn, h) == 0.0) return;
    const double l1 = l[0], l2 = l[1], l3 = l[2];
    const double tol = tolerance == 0.0 ? 0.01 : tolerance;
    // The tolerance widens the triangle a little. At 0.01, area coordinates of -0.005, 0.5 and
    // 0.505 still hit, while one of -0.02 misses.
    const bool meets = std::min({l1, l2, l3}) > -tol && std::max({l1, l2, l3}) < 1.0 + tol;
    if (!meets) return;
    // Mode 0 accepts the line in both directions, so the caller must already know that the
    // triangle lies ahead.
    if (mode == 0) {
        hit = 1;
        return;
    }
    double x[3];
    // Flattening along the ray keeps the area coordinates, so applied to the real corners they
    // give the meeting point, relative to origin.
    for (int k = 0; k < 3; ++k) x[k] = l1 * p1[k] + l2 * p2[k] + l3 * p3[k] - origin[k];
    distance = dot(x, direction);
    if (distance > 0.0) hit = 1;
}

// source and axis are changed in place: source by the csys lookup and the mirroring, axis by
// normalizing. In mode 1 axis must come in with unit length, because the source is mirrored before
// axis is normalized. An exposed face keeps the sign it came with, so entries should come in
// positive for the result to be readable.
void shadowing_1(int csys, double* source, int* faces, int count, double& nearest, int mode,
                 const double* plane_point, double* axis, double grazing, int sensor_switch, double offset,
                 double factor, double* sensor_direction, int slot, double tolerance, const ShadowModel& m) {
    // This value stays if no face is exposed.
    nearest = 1e20;
    if (csys != 0 && m.csys_rdat)
        for (int k = 0; k < 3; ++k) source[k] = m.csys_rdat[100 * (csys - 1) + k];
    const double* q = axis;  // plane normal in mode 1
    if (mode == 1) mirror_point(source, plane_point, q, source);
    const double* s = source;

    auto center = [&](int f) { return m.face_center + 3 * (f - 1); };
    auto normal = [&](int f) { return m.face_norm + 3 * (f - 1); };
    auto corner = [&](int f, int k) { return m.face1[6 * (f - 1) + k]; };
    auto node = [&](int n) { return m.node_coord + 3 * (n - 1); };

    // Axis and frame.
    Frame fr;
    {
        double c[3] = {0, 0, 0}, at = 0;
        for (int i = 0; i < count; ++i) {
            const int f = std::abs(faces[i]);
            const double a = m.face_area[f - 1];
            for (int k = 0; k < 3; ++k) c[k] += a * center(f)[k];
            at += a;
        }
        if (at > 0)
            for (double& v : c) v /= at;
        double len;
        // A given axis wins; with a zero axis the frame points from the source to the
        // area-weighted centre of the faces.
        if (std::sqrt(dot(axis, axis)) != 0.0) {
            normalize(axis, len);
            for (int k = 0; k < 3; ++k) fr.u[k] = axis[k];
        } else {
            sub(c, s, fr.u);
            normalize(fr.u, len);
        }
        const double* u = fr.u;
        const double ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
        // t1 is built from the largest component of u so that it cannot vanish. For u = (0,0,1)
        // the last branch gives (-1,0,0).
        if (ax > ay && ax > az) {
            fr.t1[0] = u[1], fr.t1[1] = -u[0], fr.t1[2] = 0;
        } else if (ay > az) {
            fr.t1[0] = 0, fr.t1[1] = u[2], fr.t1[2] = -u[1];
        } else {
            fr.t1[0] = -u[2], fr.t1[1] = 0, fr.t1[2] = u[0];
        }
        normalize(fr.t1, len);
        cross(fr.u, fr.t1, fr.t2);
    }

    // Mirrored faces take part only well above the plane.
    auto mirrored_ok = [&](int f) {
        double d[3];
        sub(center(f), plane_point, d);
        // A face of area 4 needs its centre at least 2 above the plane.
        return dot(d, q) >= std::sqrt(m.face_area[f - 1]);
    };
    // Corner k of face f, mirrored for a negative entry.
    auto corner_point = [&](int e, int k, double* out) {
        const int f = std::abs(e);
        const double* x = node(corner(f, k));
        if (e < 0)
            mirror_point(x, plane_point, q, out);
        else
            for (int c = 0; c < 3; ++c) out[c] = x[c];
    };

    // Grid of signed face entries by direction.
    std::vector<int> start(grid * grid + 2, 0), entries;
    if (mode >= 0) {
        double r = 0.0;
        for (int pass = 0; pass < (mode == 1 ? 2 : 1); ++pass)
            for (int i = 0; i < count; ++i) {
                const int f = std::abs(faces[i]);
                if (pass == 1 && !mirrored_ok(f)) continue;
                for (int k = 0; k < 4; ++k) {
                    if (corner(f, k) == 0) break;
                    double x[3], d[3], len;
                    corner_point(pass == 1 ? -f : f, k, x);
                    sub(x, s, d);
                    normalize(d, len);
                    r = std::max(r, std::acos(std::clamp(dot(d, fr.u), -1.0, 1.0)));
                }
            }
        // Twice the largest corner angle puts the corners in the lower half of the polar bins: a
        // largest angle of 0.5 gives theta_max 1.0 and bin 51. The lower limit keeps raw_bin from
        // dividing by zero.
        fr.theta_max = std::max(2 * r, static_cast<double>(0.001f));
        struct Range {
            int entry, p0, p1, a0, a1;
        };
        std::vector<Range> ranges;
        for (int pass = 0; pass < (mode == 1 ? 2 : 1); ++pass)
            for (int i = 0; i < count; ++i) {
                const int f = std::abs(faces[i]);
                if (pass == 1 && !mirrored_ok(f)) continue;
                const int e = pass == 1 ? -f : f;
                double nf[3];
                if (e < 0)
                    mirror_vector(normal(f), q, nf);
                else
                    for (int c = 0; c < 3; ++c) nf[c] = normal(f)[c];
                // The ranges start inverted, so a face that no corner widens is recognised as
                // empty and dropped below.
                int p0 = grid, p1 = 1, a0 = grid, a1 = 1;
                bool whole = false, neg = false, pos = false;
                for (int k = 0; k < 4; ++k) {
                    if (corner(f, k) == 0) break;
                    double x[3], d[3], len;
                    corner_point(e, k, x);
                    sub(x, s, d);
                    normalize(d, len);
                    // So close to a face, its corner directions no longer bound what it covers, so
                    // it goes into all cells. For an area of 4 this means a corner nearer than 2.
                    if (len < std::sqrt(m.face_area[f - 1])) whole = true;
                    double th, ph, side;
                    angles(fr, d, th, ph, side);
                    (side < 0 ? neg : pos) = true;
                    // Only corners whose ray runs against the face normal widen the range, so a
                    // face seen wholly from behind stays out of the grid unless it is very close.
                    if (dot(d, nf) < 0) {
                        p0 = std::min(p0, raw_bin(fr, th));
                        p1 = std::max(p1, raw_bin(fr, th));
                        a0 = std::min(a0, raw_bin(fr, ph));
                        a1 = std::max(a1, raw_bin(fr, ph));
                    }
                }
                // A face that the frame's axis passes through spans every
                // azimuth and polar angles down to 0, whatever its corners say.
                if (!whole && p0 <= p1 && a0 <= a1) {
                    double c1[3], c2[3], c3[3], c4[3], dist = 0.0;
                    int hit = 0;
                    corner_point(e, 0, c1);
                    corner_point(e, 1, c2);
                    corner_point(e, 2, c3);
                    shadow_parloc_tri(c1, c2, c3, s, fr.u, hit, 1, dist, 0.0);
                    if (!hit && corner(f, 3) != 0 && corner(f, 3) != corner(f, 2)) {
                        corner_point(e, 3, c4);
                        shadow_parloc_tri(c1, c3, c4, s, fr.u, hit, 1, dist, 0.0);
                    }
                    // p1 is kept, so the face reaches from the axis out to its widest corner.
                    if (hit) {
                        p0 = a0 = 1;
                        a1 = grid;
                    }
                }
                if (whole) {
                    p0 = a0 = 1;
                    p1 = a1 = grid;
                } else {
                    const bool any = p0 <= p1 && a0 <= a1;
                    if (!any) continue;
                    p0 = std::clamp(p0, 1, grid);
                    p1 = std::clamp(p1, 1, grid);
                    // Corners on both sides of t1 are folded onto the same azimuths, so the range
                    // is extended to the last bin.
                    if ((neg && pos) || a1 > grid) a1 = grid;
                    a0 = std::clamp(a0, 1, grid);
                }
                ranges.push_back({e, p0, p1, a0, a1});
            }
        // Counts the entries of each cell, where azimuth bin 3 and polar bin 7 give cell 207. The
        // filling loop must walk the same ranges or the blocks will not fit.
        for (const auto& rg : ranges)
            for (int a = rg.a0; a <= rg.a1; ++a)
                for (int p = rg.p0; p <= rg.p1; ++p) ++start[grid * (a - 1) + p];
        // Running sums, then fill each cell's block from its end.
        for (int c = 1; c <= grid * grid; ++c) start[c] += start[c - 1];
        const int total = start[grid * grid];
        entries.assign(static_cast<size_t>(total), 0);
        for (const auto& rg : ranges)
            for (int a = rg.a0; a <= rg.a1; ++a)
                for (int p = rg.p0; p <= rg.p1; ++p) entries[--start[grid * (a - 1) + p]] = rg.entry;
        // Cell c holds entries start[c] .. start[c + 1] - 1 (0-based).
        start[grid * grid + 1] = total;
    }
    auto cell_of = [&](const double* n) {
        double th, ph, side;
        angles(fr, n, th, ph, side);
        return grid * (bin(fr, ph) - 1) + bin(fr, th);
    };
    // First-hit test of the ray from sp along n against the entries of cells [c0, c1].
    auto blocked = [&](int i_face, const double* sp, const double* n, double rho, double hi, int c0, int c1) {
        for (int c = c0; c <= c1; ++c)
            for (int k = start[c]; k < start[c + 1]; ++k) {
                const int e = entries[static_cast<size_t>(k)];
                const int b = std::abs(e);
                // Skips the target itself and its mirrored copy, which share one face number.
                if (b == i_face) continue;
                double cb[3];
                if (e < 0)
                    mirror_point(center(b), plane_point, q, cb);
                else
                    for (int x = 0; x < 3; ++x) cb[x] = center(b)[x];
                double d[3];
                sub(cb, sp, d);
                if (dot(n, d) < 0) continue;
                // In mode 1 an unmirrored face can block only if its centre lies between the plane
                // and the target's height hi.
                if (mode == 1 && e > 0) {
                    double hp[3];
                    sub(cb, plane_point, hp);
                    const double h = dot(hp, q);
                    if (h < 0 || h > hi) continue;
                }
                const double rb = std::sqrt(dot(d, d));
                // A face whose centre is no nearer than the target cannot block it.
                if (!(rb < rho)) continue;
                // The test starts beside the candidate's centre. Mode 0 takes the whole line, so
                // this shift does not change which line is tested.
                const double pt[3] = {sp[0] + rb * n[0], sp[1] + rb * n[1], sp[2] + rb * n[2]};
                double c1p[3], c2p[3], c3p[3], c4p[3];
                corner_point(e, 0, c1p);
                corner_point(e, 1, c2p);
                corner_point(e, 2, c3p);
                int hit = 0;
                double dist = 0;
                shadow_parloc_tri(c1p, c2p, c3p, pt, n, hit, 0, dist, tolerance);
                if (!hit && corner(b, 3) != 0 && corner(b, 3) != corner(b, 2)) {
                    corner_point(e, 3, c4p);
                    shadow_parloc_tri(c1p, c3p, c4p, pt, n, hit, 0, dist, tolerance);
                }
                if (hit) return true;
            }
        return false;
    };

    for (int i = 0; i < count; ++i) {
        const int f = std::abs(faces[i]);
        const double* ni = normal(f);
        double d[3], n[3], sp[3] = {s[0], s[1], s[2]};
        sub(center(f), s, d);
        double rho = std::sqrt(dot(d, d));
        // A face centred on the source gets a zero direction, which the facing test below counts
        // as hidden.
        for (int k = 0; k < 3; ++k) n[k] = rho > 0 ? d[k] / rho : 0.0;
        const double cn = dot(n, ni);
        bool all_cells = false;
        // A face turned only slightly away is still given a chance by moving the start along its
        // normal. With rho = 10 and cn = 0.02 the source lies 0.2 behind the face plane; the shift
        // of 0.202 puts it 0.002 in front. The grid was built around the unmoved source, so its
        // cell lookup no longer fits and all cells are searched.
        if (cn > 0 && cn < grazing) {
            for (int k = 0; k < 3; ++k) sp[k] = s[k] + 1.01 * cn * rho * ni[k];
            sub(center(f), sp, d);
            rho = std::sqrt(dot(d, d));
            for (int k = 0; k < 3; ++k) n[k] = rho > 0 ? d[k] / rho : 0.0;
            all_cells = true;
        }
        double hi = 0.0;
        bool exposed = true;
        if (mode == 1) {
            double hp[3];
            sub(center(f), plane_point, hp);
            hi = dot(hp, q);
            if (hi < 0) exposed = false;
        }
        // A face seen exactly edge-on counts as hidden.
        if (exposed && dot(n, ni) >= 0) exposed = false;
        if (exposed && mode >= 0) {
            const int c = cell_of(n);
            exposed = !(all_cells ? blocked(f, sp, n, rho, hi, 1, grid * grid) : blocked(f, sp, n, rho, hi, c, c));
        }
        if (exposed)
            nearest = std::min(nearest, rho);
        else
            faces[i] = -f;
    }

    // Slots 1 to 12 are the limit because arrivals use r[50] to r[61] and strengths r[62] to
    // r[73]; slot 13 would write its arrival over the first strength.
    if (sensor_switch != 1 || slot > 12 || slot < 1 || !m.sensor_idata || !m.sensor_rdata) return;
    double g[3] = {sensor_direction[0], sensor_direction[1], sensor_direction[2]}, gl;
    normalize(g, gl);
    if (gl != 0.0)
        for (int k = 0; k < 3; ++k) sensor_direction[k] = g[k];
    for (int j = 1; j <= m.sensors; ++j) {
        if (m.sensor_idata[20 * (j - 1) + 19] != 5) continue;
        double* r = m.sensor_rdata + 100 * (j - 1);
        double d[3], n[3];
        sub(r, s, d);
        const double rho = std::sqrt(dot(d, d));
        if (rho == 0.0) continue;
        for (int k = 0; k < 3; ++k) n[k] = d[k] / rho;
        double hi = 0.0;
        if (mode == 1) {
            double hp[3];
            sub(r, plane_point, hp);
            hi = dot(hp, q);
            if (hi < 0) continue;
        }
        if (mode >= 0) {
            const int c = cell_of(n);
            // Face numbers start at 1, so 0 excludes no face from blocking.
            if (blocked(0, s, n, rho, hi, c, c)) continue;
        }
        // Without a direction the weight is 2. With one it is 1 plus the cosine, so a cosine of
        // 0.5 gives a strength of 0.75 times factor, and sensors at or behind 90 degrees are
        // passed over.
        double w = 2.0;
        if (gl != 0.0) {
            const double gn = dot(g, n);
            if (!(gn > 0)) continue;
            w = 1.0 + gn;
        }
        double& arrival = r[50 + slot - 1];
        // An arrival of 0 means that none is stored yet. Otherwise the smaller value wins, and the
        // strength is replaced along with it.
        if (arrival == 0.0 || arrival > offset + rho) {
            arrival = offset + rho;
            r[62 + slot - 1] = 0.5 * factor * w;
        }
    }
}

void shadowing(int csys, double* source, int* faces, int count, double& nearest, int mode,
               const double* plane_point, double* axis, double grazing, int sensor_switch, double offset,
               double factor, double* sensor_direction, int slot, double tolerance) {
    ShadowModel m;
    m.face_center = db_segment(ip_face_center).data();
    m.face_norm = db_segment(ip_face_norm).data();
    m.face_area = db_segment(ip_face_area).data();
    m.csys_rdat = db_segment(ip_csys_rdat).data();
    m.face1 = db_segment(ip_face_1).data();
    m.node_coord = db_segment(ip_node_coord).data();
    m.sensor_idata = db_segment(ip_sensor_idata).data();
    m.sensor_rdata = db_segment(ip_sensor_rdata).data();
    m.sensors = static_cast<int>(std::min<int64_t>(iglobal(w::sensor_count), db_segment(ip_sensor_idata).size() / 20));
    // Sensors need 100 real values each; if the segment is too short for the full count, all of
    // them are left out.
    if (db_segment(ip_sensor_rdata).size() < 100 * static_cast<int64_t>(m.sensors)) m.sensors = 0;
    shadowing_1(csys, source, faces, count, nearest, mode, plane_point, axis, grazing, sensor_switch, offset,
                factor, sensor_direction, slot, tolerance, m);
}
