// Material axes of solid elements from *INITIAL_MATERIAL_DIRECTION_VECTOR,
// _WRAP and _PATH. Each command gives the elements of an entity a first
// direction (given, wrapped about an axis, or along a path) and a normal
// (the cross product with a given second direction, or the normal of the
// element's part-boundary face most nearly perpendicular to the first
// direction); elements without such a face take the mean triad of their
// neighbours in twenty passes. The triad goes into the texture state
// variables of every integration point.
#include "solver/materials/mat_direction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/materials/init_state_marks.h"
#include "solver/materials/mat_history_info.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"
#include "solver/report/echo_fields.h"

namespace {
using namespace korvane::echo_fields;

using preprocess::record_fcn;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::record_text;
using preprocess::records;
using init_state::curve_at;
using init_state::points_of;
using init_state::set_point;

// Integer, real, function and text fields are numbered separately, each from 1, so integer field 1
// (the command ID) and real field 1 (a vector or point component) are different values of the same
// record.
constexpr int32_t kDirection = 111;    // the three element-set commands
constexpr int32_t kNodeValues = 96;    // directions given per node
constexpr int32_t kCommandCode = 5000;  // + variant: the command named in messages
// "A material direction vector has length zero, or the second one lies along the first"
constexpr int32_t kDegenerateDirection = 15751;
// Degrees in one radian: an angle given as 90 becomes 90 / 57.29578 = 1.5708 before it reaches the
// cosine and sine.
constexpr double kDegree = 57.2957795130823;

// These numbers are compared directly with integer field 8 of the record and added to
// kCommandCode, so messages carry 5001 for wrap, 5002 for vector and 5003 for path. Renumbering
// them would change both the reading of records and the command named in errors.
enum Variant { kWrap = 1, kVector = 2, kPath = 3 };


double vdot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The result is written while a and b are still being read, so c must not be the same array as
// either input.
void vcross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
// A zero vector is left as it is instead of being divided by zero. Callers that need a real
// direction have to test for that themselves, before or after the call.
void unit(double* v) {
    const double l = std::sqrt(vdot(v, v));
    if (l > 0.0)
        for (int c = 0; c < 3; ++c) v[c] /= l;
}
// The comparison is exact on purpose of use: a second direction that was not given is stored as
// plain zeros, and unit() keeps those zeros unchanged.
bool zero(const double* v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

// One command read from its record.
struct Command {
    // read_command fills this line and the title flag; prepare fills the rest according to the
    // variant. What a variant does not use keeps its zero default.
    int32_t coid = 0, entype = 0, enid = 0, gid = 0, variant = 0;
    int32_t path = 0;                 // internal path index
    // The first direction keeps the length given in the input, since triad normalises what it
    // derives from it. A second direction given in numbers is scaled to unit length by prepare.
    double first[3] = {}, second[3] = {};
    int32_t first_fcn[3] = {}, second_fcn[3] = {};  // internal function indices, 0 for numbers
    // Used by the wrap variant alone: the axis is the first direction of its elements, and the
    // point serves to orient the normals in wrap_points.
    double point[3] = {}, axis[3] = {};
    // In radians. It stays 0 for vector and path commands, so the rotation in triad then changes
    // nothing.
    double angle = 0.0;
    bool listing = false;  // diagnostic line per element
    // A title takes up one input line, which moves the line numbers reported in errors down by
    // one.
    bool titled = false;
};

// Outward unit normal and area of global face F seen from an element with
// centre c.
void face_normal(int32_t F, const double* c, double* n) {
    int32_t nodes[16] = {};
    get_face_nodes(F, nodes);
    // A fourth node of 0 marks a triangle; otherwise the first four nodes are taken as the corners
    // of a quadrilateral.
    const bool tri = nodes[3] == 0;
    const auto coord = db_segment(ip_node_coord);
    double x[4][3] = {};
    for (int k = 0; k < (tri ? 3 : 4); ++k)
        for (int d = 0; d < 3; ++d) x[k][d] = coord(3LL * (nodes[k] - 1) + d + 1);
    // a and b span the face and m is the mean of its corners. A triangle uses two edges from its
    // first corner, a quadrilateral its two diagonals, which give one mean normal even when the
    // four corners do not lie in a plane.
    double a[3], b[3], m[3] = {0.0, 0.0, 0.0};
    for (int d = 0; d < 3; ++d) {
        a[d] = tri ? x[1][d] - x[0][d] : x[2][d] - x[0][d];
        b[d] = tri ? x[2][d] - x[0][d] : x[3][d] - x[1][d];
        for (int k = 0; k < (tri ? 3 : 4); ++k) m[d] += x[k][d] / (tri ? 3.0 : 4.0);
    }
    vcross(a, b, n);
    unit(n);
    // The node order of a face may give a normal pointing either way. The vector from the element
    // centre to the face centre settles it: a negative product means the normal points inward and
    // is reversed.
    const double out[3] = {m[0] - c[0], m[1] - c[1], m[2] - c[2]};
    if (vdot(n, out) < 0.0)
        for (int d = 0; d < 3; ++d) n[d] = -n[d];
}

// The faces of the store a part-boundary test needs.
struct FaceTables {
    // ptr(F) to ptr(F + 1) - 1 are the entries of face F in list, and each entry is a pair of
    // element and family. All indices start at 1.
    decltype(db_segment(ip_face_2)) ptr, list;
    decltype(db_segment(ip_face_area)) area;
    decltype(db_segment(ip_face_thickness)) thick;
    bool usable = false;

    FaceTables() {
        const int64_t faces = iglobal(w::face_count);
        ptr = db_segment(ip_face_2);
        list = db_segment(ip_face_3);
        area = db_segment(ip_face_area);
        thick = db_segment(ip_face_thickness);
        // ptr needs one value more than there are faces because qualifies reads ptr(F + 1) for the
        // last one. The length of list is checked per face instead. When a table is too short no
        // face qualifies, and elements without a second direction are left to propagate.
        usable = faces > 0 && ptr.count >= faces + 1 && area.count >= faces && thick.count >= faces;
    }
    // A face that may give the normal: measured through its part, and on a
    // part boundary (one element, or first and last of different parts).
    bool qualifies(int32_t F) const {
        if (!usable || F < 1 || F > iglobal(w::face_count) || thick(F) == 0.0f) return false;
        const int32_t first = ptr(F), last = ptr(F + 1) - 1;
        // One entry or none means that no second element shares the face, so it lies on the
        // outside.
        if (last <= first) return true;
        if (2LL * last > list.count) return false;
        // Entry n occupies words 2n - 1 and 2n: entry 5 has its element in word 9 and its family
        // in word 10.
        const int32_t e1 = list(2LL * first - 1), f1 = list(2LL * first);
        const int32_t e2 = list(2LL * last - 1), f2 = list(2LL * last);
        return element_pid(e1, f1) != element_pid(e2, f2);
    }
};

// The triad of one element from its first direction a and normal c.
void triad(const double* a, const double* c, double angle, double* m, double* e1) {
    // The second axis is c cross a, and the first is that result cross c, which is a without its
    // part along the normal. With a = (1, 0, 1) and c = (0, 0, 1) the products are (0, 1, 0) and
    // then (1, 0, 0), so the tilt of a out of the plane is dropped and the three axes are
    // right-handed.
    double ca[3], e2[3], e3[3] = {c[0], c[1], c[2]};
    vcross(c, a, ca);
    vcross(ca, c, e1);
    unit(e1);
    e2[0] = ca[0], e2[1] = ca[1], e2[2] = ca[2];
    unit(e2);
    unit(e3);
    // The first two axes turn about the normal by the angle; at 90 degrees the first row becomes
    // e2 and the second becomes -e1. The caller gets e1 before this turn, because wrap_points
    // applies the angle itself and would otherwise turn twice.
    const double co = std::cos(angle), si = std::sin(angle);
    for (int d = 0; d < 3; ++d) {
        m[d] = co * e1[d] + si * e2[d];
        m[3 + d] = co * e2[d] - si * e1[d];
        m[6 + d] = e3[d];
    }
}

void write_points(int32_t e, int32_t f, const double* m) {
    // A location of 0 or less means the material keeps no axes in its state variables, so there is
    // nothing to write. Otherwise nine consecutive variables receive the first direction, the
    // second direction and the normal, in that order, with the same values at every point.
    const int32_t location = location_of_texture(element_mat_type(e, f));
    if (location <= 0) return;
    for (int32_t i = 1; i <= points_of(f); ++i)
        for (int k = 0; k < 9; ++k) store_history_variable(e, f, i, location + k, m[k]);
}

// Working arrays by element user id.
struct Work {
    // 0 is an element outside the current command, 1 one whose triad was computed directly, and 2
    // one that waits for its neighbours. propagate changes only triads of state 2 and reads from
    // states 1 and 2.
    std::vector<signed char> state;
    std::vector<double> triads, snapshot;

    // User ids start at 1, so there is one slot more than the largest id and slot 0 stays unused.
    // Each id owns nine consecutive doubles in triads and in snapshot.
    explicit Work(int32_t largest)
        : state(static_cast<size_t>(largest) + 1, 0), triads(9 * (static_cast<size_t>(largest) + 1), 0.0),
          snapshot(triads.size(), 0.0) {}
    double* at(int32_t u) { return &triads[9 * static_cast<size_t>(u)]; }
};

Command read_command(int32_t r) {
    Command c;
    // Only the fields common to the variants are read here. The real fields mean different things
    // for each variant and are left to prepare.
    c.coid = record_int(kDirection, 1, r);
    c.entype = record_int(kDirection, 2, r);
    c.enid = record_int(kDirection, 3, r);
    c.gid = record_int(kDirection, 4, r);
    c.variant = record_int(kDirection, 8, r);
    c.titled = !trimmed(record_text(kDirection, 1, 160, r)).empty();
    return c;
}

// A direction of length zero, or a second direction along the first, gives
// no material axes: the run stops at the field of the direction.
[[noreturn]] void degenerate(int32_t code, int32_t r, int32_t line, int32_t field) {
    korvane::error0(code, r, line, field, kDegenerateDirection, 1);
    korvane::stop_code(1);
}

// The given vectors of a vector command (those given by functions are
// checked where they are evaluated): the first one not zero, the second
// one zero (the normal then comes from the part boundary) or across the
// first.
void refuse_degenerate(const Command& c, int32_t r, int32_t code) {
    const int32_t line = c.titled ? 3 : 2;
    // A vector counts as given only when none of its components comes from a function; otherwise
    // its value depends on the element and cannot be judged here.
    const bool first_given = c.first_fcn[0] == 0 && c.first_fcn[1] == 0 && c.first_fcn[2] == 0;
    const bool second_given = c.second_fcn[0] == 0 && c.second_fcn[1] == 0 && c.second_fcn[2] == 0;
    const double aa = vdot(c.first, c.first), bb = vdot(c.second, c.second);
    auto values = [&] {
        auto text = [](const double* v) {
            return "(" + korvane::info_real_text(v[0]) + ", " + korvane::info_real_text(v[1]) + ", " +
                   korvane::info_real_text(v[2]) + ")";
        };
        korvane::error_detail("first direction " + text(c.first) + ", second direction " + text(c.second));
    };
    if (first_given && aa == 0.0) {
        values();
        degenerate(code, r, line, 1);
    }
    // A zero second direction is valid input and asks for the boundary normal, so it must leave
    // before the parallel test, which it would fail with 0 <= 0.
    if (!first_given || !second_given || bb == 0.0) return;
    double n[3];
    vcross(c.first, c.second, n);
    // Parallel up to rounding: the sine of the angle between them below 1e-6.
    if (vdot(n, n) <= 1e-12 * aa * bb) {
        values();
        degenerate(code, r, line, 4);
    }
}

// Echo of the command and the values it works with; undefined functions and
// paths stop the run at their field.
void prepare(int32_t r, Command& c) {
    const int32_t code = kCommandCode + c.variant;
    const std::string title = trimmed(record_text(kDirection, 1, 160, r));
    echo_i("  COMMAND ID", c.coid);
    echo_c("  TITLE", title.empty() ? "-no title-" : title);
    const char* kind = c.variant == kVector ? "vector" : c.variant == kPath ? "path" : "wrap";
    echo_c("  Direction type", kind);
    echo_c("  Entity type", entity_name(c.entype));
    echo_i("  Entity ID", c.enid);
    if (c.variant == kVector) {
        // Fields 1 to 3 belong to the first direction and 4 to 6 to the second. For k = 5 the name
        // is y2 and the value goes to second[1].
        for (int k = 1; k <= 6; ++k) {
            const int32_t fid = record_fcn(kDirection, k, r);
            const double v = record_real(kDirection, k, r);
            const std::string name = std::string(k <= 3 ? "  x" : "  y") + static_cast<char>('0' + (k - 1) % 3 + 1);
            double& slot = k <= 3 ? c.first[k - 1] : c.second[k - 4];
            int32_t& fslot = k <= 3 ? c.first_fcn[k - 1] : c.second_fcn[k - 4];
            // A nonzero function ID takes precedence over the number in the same field, whose slot
            // then stays 0. A negative ID maps to index 0 and is reported like an undefined
            // function.
            if (fid != 0) {
                echo_i(name + " (function ID)", fid);
                fslot = fid > 0 ? curve_u2i(fid, 0) : 0;
                if (fslot < 1) korvane::error1(code, r, c.titled ? 3 : 2, k, 143, 1, fid, 0, 0);
            } else {
                echo_r(name, v);
                slot = v;
            }
        }
        // The check comes before the scaling so that its message shows the second direction as it
        // was given. Scaling leaves a zero vector zero, which still asks for the boundary normal.
        refuse_degenerate(c, r, code);
        unit(c.second);
    } else if (c.variant == kPath) {
        echo_i("  Path ID", c.gid);
        c.path = c.gid > 0 ? path_u2i(c.gid) : 0;
        if (c.path < 1) korvane::error1(code, r, c.titled ? 2 : 1, 4, 244, 1, c.gid, 0, 0);
    } else {
        for (int d = 0; d < 3; ++d) {
            c.point[d] = record_real(kDirection, 1 + d, r);
            c.axis[d] = record_real(kDirection, 4 + d, r);
        }
        // This test has to precede unit(), which would pass a zero axis through silently and leave
        // every element of the command without a first direction.
        if (vdot(c.axis, c.axis) == 0.0) {
            korvane::error_detail("axis (" + korvane::info_real_text(c.axis[0]) + ", " + korvane::info_real_text(c.axis[1]) +
                                  ", " + korvane::info_real_text(c.axis[2]) + ")");
            degenerate(code, r, c.titled ? 3 : 2, 4);
        }
        unit(c.axis);
        c.angle = record_real(kDirection, 7, r) / kDegree;
    }
    // Real field 8 is the listing switch of the wrap and vector variants; for a path it is not
    // read.
    c.listing = c.variant != kPath && record_real(kDirection, 8, r) == 1.0;
    korvane::write_blank();
}

// First direction of an element with centre p: the command's vector (its
// functions evaluated at p), the wrap axis, or the path's local tangent.
void first_direction(const Command& c, const double* p, double* a, double* b) {
    if (c.variant == kVector) {
        // The functions may depend on position, so the element centre is set before any component
        // is evaluated.
        set_point(p);
        for (int k = 159; k <= 161; ++k) curve_engine_variable(k, 0.0);
        bool second_given = false;
        for (int d = 0; d < 3; ++d) {
            a[d] = c.first_fcn[d] != 0 ? curve_at(c.first_fcn[d], 0.0) : c.first[d];
            b[d] = c.second_fcn[d] != 0 ? curve_at(c.second_fcn[d], 0.0) : c.second[d];
            second_given = second_given || c.second_fcn[d] != 0;
        }
        // Numbers were already scaled by prepare; only a second direction with a function in it
        // needs its length set here.
        if (second_given) unit(b);
        return;
    }
    // For wrap and path a zero second direction tells init_mat_direction to take the normal from a
    // boundary face.
    b[0] = b[1] = b[2] = 0.0;
    if (c.variant == kWrap) {
        for (int d = 0; d < 3; ++d) a[d] = c.axis[d];
        return;
    }
    // Path: the nearest piece, blended with the nearest piece on the other
    // side of the centre when there is one.
    const auto idat = db_segment(ip_lc3d_idat);
    // Each path has ten integer words, and words 2 and 3 bound the room needed: values 5 and 9
    // give 9 - 5 + 2 = 6 pieces. The arrays must be sized before the call below fills them, and a
    // minimum of one keeps them from being empty.
    const int32_t span = idat(10LL * (c.path - 1) + 3) - idat(10LL * (c.path - 1) + 2) + 2;
    std::vector<double> nearest(3 * static_cast<size_t>(std::max(span, 1))), tangent(nearest.size()),
        distance(static_cast<size_t>(std::max(span, 1)));
    int pieces = 0;
    nearest_point_along_path(p, c.path, nearest.data(), tangent.data(), distance.data(), pieces);
    a[0] = a[1] = a[2] = 0.0;
    if (pieces < 1) return;
    int best = 0;
    for (int k = 1; k < pieces; ++k)
        if (distance[static_cast<size_t>(k)] < distance[static_cast<size_t>(best)]) best = k;
    const double* ta = &tangent[3 * static_cast<size_t>(best)];
    const double* pa = &nearest[3 * static_cast<size_t>(best)];
    // The partner is the nearest piece whose closest point lies on the opposite side of the
    // centre, seen from a negative product of the two vectors from the centre. Without one, the
    // tangent of the nearest piece is used alone.
    int partner = -1;
    double closest = 1e20;
    for (int k = 0; k < pieces; ++k) {
        if (k == best) continue;
        const double* pb = &nearest[3 * static_cast<size_t>(k)];
        const double u[3] = {pa[0] - p[0], pa[1] - p[1], pa[2] - p[2]};
        const double v[3] = {pb[0] - p[0], pb[1] - p[1], pb[2] - p[2]};
        if (distance[static_cast<size_t>(k)] < closest && vdot(u, v) < 0.0) {
            closest = distance[static_cast<size_t>(k)];
            partner = k;
        }
    }
    for (int d = 0; d < 3; ++d) a[d] = ta[d];
    if (partner < 0) return;
    double tb[3];
    for (int d = 0; d < 3; ++d) tb[d] = tangent[3 * static_cast<size_t>(partner) + d];
    // Two pieces may run in opposite senses. Reversing the partner's tangent keeps the blend from
    // cancelling out.
    if (vdot(ta, tb) < 0.0)
        for (double& v : tb) v = -v;
    const double ra = distance[static_cast<size_t>(best)], rb = distance[static_cast<size_t>(partner)];
    // The nearer piece weighs more: distances 1 and 3 give w = 0.25, so the nearest tangent counts
    // 0.75 and the partner's 0.25. Two zero distances would divide zero by zero and share equally
    // instead.
    const double w = ra + rb > 0.0 ? ra / (ra + rb) : 0.5;
    for (int d = 0; d < 3; ++d) a[d] = (1.0 - w) * ta[d] + w * tb[d];
    // A blend of two unit vectors at an angle is shorter than one, so its length is restored.
    unit(a);
}

// The wrapped triads of the points of a quadratic or cubic hexahedron, each
// normal taken at the point itself; e1 starts as the element's.
void wrap_points(int32_t e, int32_t f, int32_t face, const double* centre, const Command& c, const double* e1_element) {
    const int32_t location = location_of_texture(element_mat_type(e, f));
    if (location <= 0) return;
    // e1 is carried from point to point: each point removes from the previous e1 the part along
    // its own normal, so the first direction follows the curved element smoothly.
    double e1[3] = {e1_element[0], e1_element[1], e1_element[2]};
    const double co = std::cos(c.angle), si = std::sin(c.angle);
    for (int32_t i = 1; i <= points_of(f); ++i) {
        double xi[3] = {}, cg[3], e2[3];
        ip_parloc(f, i, xi);
        init_state_normal(e, f, face, xi, cg);
        vcross(cg, e1, e2);
        unit(e2);
        vcross(e2, cg, e1);
        unit(e1);
        const double out[3] = {centre[0] - c.point[0], centre[1] - c.point[1], centre[2] - c.point[2]};
        if (vdot(out, cg) < 0.0)
            for (double& v : cg) v = -v;
        double q[9];
        for (int d = 0; d < 3; ++d) {
            q[d] = co * e1[d] + si * e2[d];
            q[3 + d] = co * e2[d] - si * e1[d];
            q[6 + d] = cg[d];
        }
        for (int k = 0; k < 9; ++k) store_history_variable(e, f, i, location + k, q[k]);
    }
}

// Twenty passes of neighbour means over the elements still without a triad.
void propagate(Work& w) {
    for (int pass = 1; pass <= 20; ++pass) {
        // All means of a pass read the copy from the pass before, so the result does not depend on
        // the order of the elements. One pass carries triads one layer further; a waiting element
        // more than twenty layers from a computed one keeps zeros.
        w.snapshot = w.triads;
        for (int32_t f = 1; f <= 9; ++f)
            for (int32_t e = 1; e <= iglobal(f); ++e) {
                const int32_t u = element_i2u(e, f);
                if (u < 1 || w.state[static_cast<size_t>(u)] != 2) continue;
                std::vector<int32_t> list;
                int32_t count = 0;
                element_neighbor_list(e, f, list, count);
                double s1[3] = {0.0, 0.0, 0.0};
                // The matrix sums |v|^2 I - v v^T over the neighbours' second directions v, and v
                // and -v contribute the same. Its eigenvector of smallest eigenvalue is the line
                // closest to them all. One neighbour with v = (0, 1, 0) gives the diagonal 1.001,
                // 0.001, 1.001, so y is found. The 0.001 keeps the matrix from vanishing while the
                // neighbours still hold zeros.
                double mm[6] = {0.001, 0.001, 0.001, 0.0, 0.0, 0.0};  // xx yy zz xy yz zx
                std::vector<const double*> used;
                for (int32_t k = 0; k < count; ++k) {
                    const int32_t v = element_i2u(list[2 * static_cast<size_t>(k)], list[2 * static_cast<size_t>(k) + 1]);
                    // Neighbours outside the command have state 0 and must not contribute, as
                    // their slots hold no triad.
                    if (v < 1 || w.state[static_cast<size_t>(v)] == 0) continue;
                    const double* t = &w.snapshot[9 * static_cast<size_t>(v)];
                    used.push_back(t);
                    for (int d = 0; d < 3; ++d) s1[d] += t[d];
                    const double* m2 = t + 3;
                    const double l2 = vdot(m2, m2);
                    mm[0] += l2 - m2[0] * m2[0];
                    mm[1] += l2 - m2[1] * m2[1];
                    mm[2] += l2 - m2[2] * m2[2];
                    mm[3] -= m2[0] * m2[1];
                    mm[4] -= m2[1] * m2[2];
                    mm[5] -= m2[2] * m2[0];
                }
                double* m = w.at(u);
                // With no neighbour in the command there is nothing to average, and the triad
                // stays zero.
                if (used.empty()) {
                    std::fill(m, m + 9, 0.0);
                    continue;
                }
                unit(s1);
                double ev[3], vec[9];
                eigval_3x3_symm(mm, ev);
                eigvec_3x3_symm(mm, ev, vec);
                int low = 0;
                for (int k = 1; k < 3; ++k)
                    if (ev[k] < ev[low]) low = k;
                double s2[3] = {vec[3 * low], vec[3 * low + 1], vec[3 * low + 2]};
                unit(s2);
                double t1[3] = {0.0, 0.0, 0.0}, t2[3] = {0.0, 0.0, 0.0};
                for (const double* t : used) {
                    // Axes that point against the reference are reversed before summing, so
                    // neighbours that differ only in sign reinforce each other.
                    const double g1 = vdot(t, s1) < 0.0 ? -1.0 : 1.0, g2 = vdot(t + 3, s2) < 0.0 ? -1.0 : 1.0;
                    for (int d = 0; d < 3; ++d) {
                        t1[d] += g1 * t[d];
                        t2[d] += g2 * t[3 + d];
                    }
                }
                unit(t1);
                unit(t2);
                double m3[3], m2[3];
                // The averaged t1 and t2 need not be at right angles. The first direction is kept
                // and the second is rebuilt from the normal, perpendicular to it.
                vcross(t1, t2, m3);
                vcross(m3, t1, m2);
                for (int d = 0; d < 3; ++d) {
                    m[d] = t1[d];
                    m[3 + d] = m2[d];
                    m[6 + d] = m3[d];
                }
            }
    }
}

}  // namespace

void init_state_normal(int32_t element, int32_t family, int32_t face, const double* xi, double* normal) {
    normal[0] = normal[1] = normal[2] = 0.0;
    // Only the hexahedron families 2, 4 and 6 have the three parametric axes and six faces assumed
    // below.
    if (family != 2 && family != 4 && family != 6) return;
    if (face < 1 || face > 6) return;
    double step[3] = {xi[0], xi[1], xi[2]};
    // Faces 1 and 2 belong to the first axis, 3 and 4 to the second, 5 and 6 to the third; odd
    // faces step up and even ones down. Face 4 gives axis index 3 / 2 = 1 and a step of -0.01.
    step[(face - 1) / 2] += face % 2 == 1 ? 0.01 : -0.01;
    double x0[3], x1[3];
    xi_coord(element, family, xi, x0);
    xi_coord(element, family, step, x1);
    // The difference of the two mapped points approximates the direction at xi itself, so it
    // varies over a curved element. Its length drops out in unit().
    for (int d = 0; d < 3; ++d) normal[d] = x1[d] - x0[d];
    unit(normal);
}

void init_mat_direction() {
    const int32_t count = records(kDirection);
    if (count < 1) return;
    const int32_t largest = std::max(iglobal(w::largest_element_id), 1);
    Work w(largest);
    const FaceTables faces;
    std::FILE* listing = nullptr;
    for (int32_t r = 1; r <= count; ++r) {
        Command c = read_command(r);
        // The heading is written once, and left out when directions per node are also present in
        // the input.
        if (r == 1 && records(kNodeValues) == 0) {
            korvane::write_iinfo("[ INITIAL MATERIAL DIRECTION ]", 0, 30, 0);
            korvane::write_blank();
        }
        prepare(r, c);
        // The arrays are shared by all commands and cleared for each, so one command's triads do
        // not enter the neighbour means of the next. An element named by two commands ends with
        // the later one's axes.
        std::fill(w.state.begin(), w.state.end(), 0);
        std::fill(w.triads.begin(), w.triads.end(), 0.0);
        const std::vector<int> marks =
            init_state::mark_entity(kCommandCode + c.variant, r, c.titled ? 2 : 1, 3, c.entype, c.enid);
        bool waiting = false;
        for (int32_t f = 1; f <= 9; ++f)
            for (int32_t e = 1; e <= iglobal(f); ++e) {
                if (!init_state::element_marked(marks, e, f, db_family_nodes[f])) continue;
                const int32_t u = element_i2u(e, f);
                if (u < 1 || u > largest) continue;
                // Set before the normal is known, and changed to 2 below if no face qualifies.
                w.state[static_cast<size_t>(u)] = 1;
                double centre[3], a[3], b[3], n[3] = {0.0, 0.0, 0.0};
                element_center(e, f, centre);
                first_direction(c, centre, a, b);
                int32_t chosen = 0;
                if (!zero(b)) {
                    vcross(a, b, n);
                    unit(n);
                } else {
                    int32_t list[6] = {}, nf = 0;
                    element_face_list(e, f, list, nf);
                    double best = 1.0, best_area = 0.0;
                    for (int32_t k = 0; k < nf; ++k) {
                        const int32_t F = list[k];
                        if (!faces.qualifies(F)) continue;
                        double fn[3];
                        face_normal(F, centre, fn);
                        const double s = std::fabs(vdot(a, fn));
                        const double area = faces.area(F);
                        // The smallest component along the face normal wins, and values within
                        // 0.001 count as equal, so the larger face decides. With best = 0.2 and
                        // area 2, a face with 0.2005 and area 3 replaces it, while one with 0.198
                        // does so at any area.
                        if (s < best - 0.001 || (s < best + 0.001 && area > best_area)) {
                            best = s;
                            best_area = area;
                            // Local face number from 1, with 0 kept for no face found.
                            // init_state_normal later derives the parametric axis from it.
                            chosen = k + 1;
                            for (int d = 0; d < 3; ++d) n[d] = fn[d];
                        }
                    }
                    if (chosen == 0) {
                        w.state[static_cast<size_t>(u)] = 2;
                        waiting = true;
                        // Nothing is written or listed for a waiting element here; its axes follow
                        // after the loop, when all direct triads of the command are known.
                        continue;
                    }
                }
                double* m = w.at(u);
                double e1[3];
                triad(a, n, c.angle, m, e1);
                // In the higher-order hexahedra the wrapped normal varies inside the element, so
                // each point gets its own triad. The element's triad in the work array still
                // serves its neighbours.
                if (c.variant == kWrap && (f == 4 || f == 6) && chosen != 0) wrap_points(e, f, chosen, centre, c, e1);
                else write_points(e, f, m);
                if (c.listing) {
                    // Opened at the first line to be listed and shared by the commands that
                    // follow, so a run without listing creates no file.
                    if (listing == nullptr) listing = korvane::create_result_file(korvane::output_path("material_direction.out"), "w");
                    if (listing != nullptr)
                        std::fprintf(listing, "%8d%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f\n", u, m[0], m[1], m[2], m[3], m[4],
                                     m[5]);
                }
            }
        if (!waiting) continue;
        propagate(w);
        for (int32_t f = 1; f <= 9; ++f)
            for (int32_t e = 1; e <= iglobal(f); ++e) {
                const int32_t u = element_i2u(e, f);
                // Only waiting elements are written. Writing the others again would replace the
                // per-point triads of wrap_points by the element's single one.
                if (u >= 1 && u <= largest && w.state[static_cast<size_t>(u)] == 2) write_points(e, f, w.at(u));
            }
    }
    if (listing != nullptr) std::fclose(listing);
}
