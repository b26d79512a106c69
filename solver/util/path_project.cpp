/*
 * Projects the points of paths onto exterior faces of an entity, then turns a parameter s from 0
 * to 1 into a position, direction and normal. Set-up numbers the points in pass 1; pass 2 stores
 * each point's face, parametric coordinates and cumulative s in the ip_path_proj segments. Lookups
 * find an instance by id, pick the pair of points around s and rebuild both from their stored
 * faces, so they need pass 2 done first. Database indices here are 1-based.
 */
#include "solver/util/path_project.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"
#include "solver/geometry/set_definitions.h"

namespace {

// Five integers per instance, so field 3 of instance 2 is entry 8; an entry past the end reads as
// 0.
int instance_int(int k, int f) {
    auto v = db_segment(ip_ikey.at(path_project_keyword));
    const int64_t p = 5LL * (k - 1) + f;
    return p <= v.size() ? v(p) : 0;
}

// Fixed width of 160: entries that are absent or NUL stay blank, so a title counts as given only
// if it has a non-blank character.
std::string instance_title(int k) {
    auto v = db_segment(ip_ckey.at(path_project_keyword));
    std::string s(160, ' ');
    for (int c = 0; c < 160; ++c) {
        const int64_t p = 160LL * (k - 1) + 1 + c;
        if (p <= v.size() && v(p) != '\0') s[c] = v(p);
    }
    return s;
}

// Passes only the shortfall to db_resize, so asking again for a size already reached, as pass 2
// does, changes nothing.
void grow_i(db_slot<'i'> s, int64_t n) {
    const int64_t have = db_segment(s).size();
    if (n > have) db_resize(s, 0, n - have);
}
void grow_r(db_slot<'r'> s, int64_t n) {
    const int64_t have = db_segment(s).size();
    if (n > have) db_resize(s, 0, n - have);
}

}  // namespace

// With no instances this returns early and leaves total as the caller set it.
void init_path_project(int& total, int pass) {
    const int n = ip_pointer_count(path_project_keyword);
    if (n < 1) return;
    grow_i(ip_path_proj_idata, 100LL * n);
    grow_r(ip_path_proj_rdata, 100LL * n);
    if (pass == 1) {
        korvane::write_iinfo("[ PATH PROJECTION ]", 0, 19, 0);
        korvane::write_blank();
    }
    // Capped by the face records held, six integers each, so the loops below stay inside
    // ip_face_1.
    const int nf = static_cast<int>(std::min<int64_t>(std::max(0, iglobal(w::face_count)), db_segment(ip_face_1).size() / 6));
    int running = 0;
    for (int k = 1; k <= n; ++k) {
        error_code(path_project_keyword, k, -1, -1);
        db_segment(ip_path_proj_idata)(100 * (k - 1) + 1) = instance_int(k, 1);
        const std::string title = instance_title(k);
        const bool titled = title.find_first_not_of(' ') != std::string::npos;
        // A title takes up an input line, which moves the line number reported in errors from 2 to
        // 3.
        const int line = titled ? 3 : 2;
        const int kind = instance_int(k, 3), eid = instance_int(k, 4), pid = instance_int(k, 5);
        const int path = path_u2i(pid);
        if (path == 0) error1(path_project_keyword, k, line, 5, 244, 1, pid, 0, 0);
        auto prec = db_segment(ip_lc3d_idat);
        auto ppts = db_segment(ip_lc3d_val);
        const int f0 = prec(10 * (path - 1) + 2), f1 = prec(10 * (path - 1) + 3);
        const int npts = std::max(0, f1 - f0 + 1);
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int j = f0; j <= f1; ++j)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], ppts(3 * (j - 1) + 1 + a));
                hi[a] = std::max(hi[a], ppts(3 * (j - 1) + 1 + a));
            }
        // The margin is a tenth of the longest side and goes on every axis: a straight path from 0
        // to 10 along x gets 1 all round, so its box is not flat in y and z. The 0.0 keeps the
        // margin from going negative when the path has no points and the box is still inverted.
        const double grow = 0.1 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 0.0});
        for (int a = 0; a < 3; ++a) {
            lo[a] -= grow;
            hi[a] += grow;
        }
        std::vector<int> marks(static_cast<size_t>(std::max(nf, 1)), 0);
        // A copy, because the marking call can set it to -1 to report failure; eid keeps the input
        // value for the message and the echo.
        int id = eid;
        mark_faces_in_entity(marks.data(), kind, id, 0);
        if (id == -1) error1(path_project_keyword, k, line, 2, 141, 1, eid, 0, 0);
        std::vector<int> cand;
        auto ext = db_segment(ip_face_ext);
        auto area = db_segment(ip_face_area);
        auto xyz = db_segment(ip_node_coord);
        auto face1 = db_segment(ip_face_1);
        for (int f = 1; f <= nf; ++f) {
            if (marks[f - 1] != 1 || f > ext.size() || ext(f) == 0) continue;
            // The square root of the area is a length of the face's own size; it widens the face's
            // box, so an area of 4 adds 2 on each side.
            const double w = f <= area.size() ? std::sqrt(std::max(0.0, area(f))) : 0.0;
            bool overlap = true;
            for (int a = 0; a < 3; ++a) {
                double flo = 1e300, fhi = -1e300;
                for (int c = 0; c < 4; ++c) {
                    const int v = face1(6 * (f - 1) + 1 + c);
                    if (v < 1) continue;
                    flo = std::min(flo, xyz(3 * (v - 1) + 1 + a));
                    fhi = std::max(fhi, xyz(3 * (v - 1) + 1 + a));
                }
                if (fhi + w < lo[a] || flo - w > hi[a]) overlap = false;
            }
            if (overlap) cand.push_back(f);
        }
        // Instances share one run of points: with 5 and then 3 points, the first indices are 1 and
        // 6 and the last 5 and 8.
        db_segment(ip_path_proj_idata)(100 * (k - 1) + 2) = running + 1;
        const int first = running + 1;
        running += npts;
        // Pass 1 needs only the running count; the last index and the point records wait for pass
        // 2.
        if (pass != 2) continue;
        db_segment(ip_path_proj_idata)(100 * (k - 1) + 3) = running;
        grow_i(ip_path_proj_ipoint, 10LL * running);
        grow_r(ip_path_proj_rpoint, 10LL * running);
        for (int j = 0; j < npts; ++j) {
            // Growing the point segments may move the heaps: fetch the path points again.
            double q[3];
            for (int a = 0; a < 3; ++a) q[a] = db_segment(ip_lc3d_val)(3 * (f0 + j - 1) + 1 + a);
            if (cand.empty()) error1(path_project_keyword, k, line, 3, 310, 1, j + 1, 0, 0);
            int best = 0;
            double rank = 1e20, bc[3] = {0, 0, 0};
            for (int f : cand) {
                double c[3], d, o;
                face_parloc_point(q, f, c, d, o, 1);
                // o counts in full and d at a tenth: d = 1 with o = 0 ranks 0.1 and beats o = 0.2
                // with d = 0. On a tie the lower face number stays, as the comparison is strict.
                const double r = std::sqrt(o * o + 0.01 * d * d);
                if (r < rank) {
                    rank = r;
                    best = f;
                    for (int a = 0; a < 3; ++a) bc[a] = c[a];
                }
            }
            double pos[3];
            face_coord_at_parametric_location(best, bc, pos);
            const int pt = first + j;
            db_segment(ip_path_proj_ipoint)(10 * (pt - 1) + 1) = best;
            auto rp = db_segment(ip_path_proj_rpoint);
            // Of the ten reals per point, 1-3 hold the position, 4-6 the parametric coordinates
            // and 7 the path parameter s.
            for (int a = 0; a < 3; ++a) {
                rp(10 * (pt - 1) + 1 + a) = pos[a];
                rp(10 * (pt - 1) + 4 + a) = bc[a];
            }
        }
        auto rp = db_segment(ip_path_proj_rpoint);
        // The whole length has to be known before any s can be formed, hence two loops over the
        // same chords.
        double length = 0.0;
        for (int pt = first + 1; pt <= running; ++pt) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double d = rp(10 * (pt - 1) + 1 + a) - rp(10 * (pt - 2) + 1 + a);
                d2 += d * d;
            }
            length += std::sqrt(d2);
        }
        if (npts > 0) rp(10 * (first - 1) + 7) = 0.0;
        for (int pt = first + 1; pt <= running; ++pt) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double d = rp(10 * (pt - 1) + 1 + a) - rp(10 * (pt - 2) + 1 + a);
                d2 += d * d;
            }
            // Points at distances 0, 1 and 4 get s = 0, 0.25 and 1. A path of zero length keeps s
            // = 0 throughout.
            const double step = length > 0 ? std::sqrt(d2) / length : 0.0;
            rp(10 * (pt - 1) + 7) = std::min(1.0, rp(10 * (pt - 2) + 7) + step);
        }
        // The last point is at 1 exactly, so that the end of the path is
        // found at s = 1 whatever the sum of the pieces rounds to.
        if (npts > 1 && length > 0) rp(10 * (running - 1) + 7) = 1.0;
        std::string t = title;
        // For a blank title the search gives npos, and npos + 1 wraps to 0, so the whole string is
        // erased.
        t.erase(t.find_last_not_of(' ') + 1);
        char name[20];
        get_entity_type(kind, name);
        korvane::write_iinfo("  PROJECTION ID               ", instance_int(k, 1), 30, 1);
        korvane::write_cinfo("  TITLE                       ", t, 30, 160);
        korvane::write_cinfo("  Entity type                 ", std::string(name, 20), 30, 20);
        korvane::write_iinfo("  Entity ID                   ", eid == -100 ? 0 : eid, 30, 1);
        korvane::write_iinfo("  Path ID                     ", pid, 30, 1);
        korvane::write_rinfo("  Path length                 ", length, 30);
        korvane::write_blank();
    }
    total = running;
}

void path_project_coordinate_at_parametric_location(int id, double s, double* position, double* direction,
                                                    double* normal) {
    // Zeros are what the caller gets for an unknown id, a projection of fewer than two points, or
    // an s beyond the last point.
    for (int a = 0; a < 3; ++a) position[a] = direction[a] = normal[a] = 0.0;
    const int n = ip_pointer_count(path_project_keyword);
    auto idata = db_segment(ip_path_proj_idata);
    auto ip = db_segment(ip_path_proj_ipoint);
    auto rp = db_segment(ip_path_proj_rpoint);
    auto nrm = db_segment(ip_face_norm);
    for (int k = 1; k <= n && 100LL * k <= idata.size(); ++k) {
        if (idata(100 * (k - 1) + 1) != id) continue;
        const int first = idata(100 * (k - 1) + 2), last = idata(100 * (k - 1) + 3);
        if (last - first + 1 < 2 || 10LL * last > rp.size() || 10LL * last > ip.size()) continue;
        int j = 0;
        // Starts at the second point so that j - 1 is always a point of this path; s = 0 falls on
        // the first pair.
        for (int p = first + 1; p <= last; ++p)
            if (rp(10 * (p - 1) + 7) >= s) {
                j = p;
                break;
            }
        if (j == 0) return;
        double a[3], b[3], c0[3], c1[3];
        for (int x = 0; x < 3; ++x) {
            c0[x] = rp(10 * (j - 2) + 4 + x);
            c1[x] = rp(10 * (j - 1) + 4 + x);
        }
        const int fa = ip(10 * (j - 2) + 1), fb = ip(10 * (j - 1) + 1);
        // The ends come from face and parametric coordinates, not from the positions stored at
        // set-up, so they follow the coordinates this call reads now.
        face_coord_at_parametric_location(fa, c0, a);
        face_coord_at_parametric_location(fb, c1, b);
        const double s0 = rp(10 * (j - 2) + 7), s1 = rp(10 * (j - 1) + 7);
        // Coincident points share one s, and the test avoids dividing by zero. With s0 = 0.25, s1
        // = 1 and s = 0.5, c is 1/3.
        const double c = s1 != s0 ? (s - s0) / (s1 - s0) : 0.0;
        double len;
        for (int x = 0; x < 3; ++x) {
            position[x] = c * b[x] + (1 - c) * a[x];
            direction[x] = b[x] - a[x];
            const double na = 3LL * fa <= nrm.size() ? nrm(3 * (fa - 1) + 1 + x) : 0.0;
            const double nb = 3LL * fb <= nrm.size() ? nrm(3 * (fb - 1) + 1 + x) : 0.0;
            normal[x] = c * nb + (1 - c) * na;
        }
        normalize(direction, len);
        // A blend of two unit normals is shorter than one where the faces are at an angle, so it
        // is scaled again.
        normalize(normal, len);
        return;
    }
}

// Looks only at the id, so it is also true for a projection of fewer than two points, whose lookup
// gives zeros.
bool path_project_exists(int id) {
    const int n = ip_pointer_count(path_project_keyword);
    auto idata = db_segment(ip_path_proj_idata);
    for (int k = 1; k <= n && 100LL * k <= idata.size(); ++k)
        if (idata(100 * (k - 1) + 1) == id) return true;
    return false;
}

// Each call repeats the full lookup for one component; 5, for example, returns d[1].
double path_proj(int id, double s, int component) {
    double p[3], d[3], n[3];
    path_project_coordinate_at_parametric_location(id, s, p, d, n);
    if (component >= 1 && component <= 3) return p[component - 1];
    if (component >= 4 && component <= 6) return d[component - 4];
    if (component >= 7 && component <= 9) return n[component - 7];
    return 0.0;
}
