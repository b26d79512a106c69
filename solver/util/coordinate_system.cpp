/*
 * Keeps the local coordinate systems of the model: set-up passes turn the command data into an
 * origin and axes per system, and a time-step update moves the systems that follow curves, nodes
 * or a host element. Both work on fixed-size integer and real records in the store, which the
 * query and transform routines at the end read back. Set-up has to come before the update, since
 * it stores the node indices, curve indices and host locations the update uses. The update also
 * writes a text series in phase 1 and velocity curve files in phase 2, sharing the open file and a
 * start flag with the set-up.
 */
#include "solver/util/coordinate_system.h"
#include "solver/report/file_names.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/util/curve.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/util/math.h"
#include "solver/run/timer.h"

namespace {

// Integer fields of system k, with k and f counted from 1: 1 user id, 2 kind, 3 to 5 node indices,
// 8 and 9 host element and family, 11 to 19 curve indices, 20 the curve output flag. Check
// records_fit before using these references.
int& ci(int k, int f) { return db_segment(ip_csys_idat)(20 * (k - 1) + f); }
// Real fields: 1 to 3 origin, 4 to 12 the x, y and z axes, 13 a length, 14 how many directions
// were given, 15 to 17 origin velocity, 21 to 32 three parametric locations in the host element,
// 41 to 52 the preceding values of 1 to 12, 61 to 72 their values at the last curve output.
double& cr(int k, int f) { return db_segment(ip_csys_rdat)(100 * (k - 1) + f); }

bool records_fit(int n) {
    return db_segment(ip_csys_idat).size() >= 20 * static_cast<int64_t>(n) &&
           db_segment(ip_csys_rdat).size() >= 100 * static_cast<int64_t>(n);
}

const char* kind_name(int kind) {
    switch (kind) {
    case 0:
    case 3:
        return "fixed cartesian";
    case 1:
        return "node based cartesian";
    case 2:
        return "fixed cylindrical";
    case 4:
        return "function";
    default:
        return "Lagrangian";
    }
}

double length(const double* v) { return std::sqrt(dot(v, v)); }

// Axes from O, A, B (steps of the frame rule); returns |C| before normalising.
double frame_axes(double* a, double* b, double* c, double& given) {
    const double la = length(a), lb = length(b);
    double len;
    if (la != 0.0 && lb != 0.0) {
        given = 2;
        normalize(a, len);
        normalize(b, len);
    } else if (la != 0.0) {
        given = 1;
        normalize(a, len);
        // With one direction given, b is built perpendicular to it from the largest component of
        // a, so it cannot come out near zero. For a = (0, 0, 1) the last branch gives b = (1, 0,
        // 0).
        const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
        if (ax >= ay && ax >= az) {
            b[0] = -a[1], b[1] = a[0], b[2] = 0;
        } else if (ay >= az) {
            b[0] = 0, b[1] = -a[2], b[2] = a[1];
        } else {
            b[0] = a[2], b[1] = 0, b[2] = -a[0];
        }
    } else {
        given = 0;
        a[0] = 1, a[1] = 0, a[2] = 0;
        if (lb == 0.0) {
            b[0] = 0, b[1] = 1, b[2] = 0;
        } else {
            b[1] = 1.0;
        }
    }
    // The direction of a is kept and b is turned into the plane's perpendicular to it. With both
    // given as unit vectors, lc is the sine of their angle: (1, 0, 0) and (0.707, 0.707, 0) give
    // 0.707 and b ends as (0, 1, 0). Parallel vectors give 0, which the set-up tests.
    cross(a, b, c);
    const double lc = length(c);
    cross(c, a, b);
    normalize(a, len);
    normalize(b, len);
    normalize(c, len);
    return lc;
}

std::string command_title(int k) {
    auto v = db_segment(ip_ckey.at(csys_keyword));
    std::string t(160, ' ');
    for (int c = 0; c < 160; ++c) {
        const int64_t p = 160LL * (k - 1) + 1 + c;
        // Titles lie in blocks of 160 characters, one per command. Positions past the segment and
        // null characters stay blank, and a title that is wholly blank becomes the empty string,
        // which data_line and display_title test for.
        if (p <= v.size() && v(p) != '\0') t[c] = v(p);
    }
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// Null when the report is off or the file did not open, so every writer tests it first.
std::FILE* g_csys_out = nullptr;
// Set by the last set-up pass: the next phase-2 update starts new *CURVE files.
bool g_curve_start = false;

// How far a parametric location lies outside its element's cell (never below 0).
double outside_measure(int family, const double* xi) {
    // Families 2, 4 and 6 have three coordinates in [-1, 1], families 1, 3 and 5 four that must
    // not be negative, and the rest mix three of the latter with one in [-1, 1]. A first
    // coordinate of 1.2 with the others 0 gives 0.2 in family 2.
    double m = 0.0;
    if (family == 2 || family == 4 || family == 6)
        m = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) - 1.0;
    else if (family == 1 || family == 3 || family == 5)
        m = -std::min({xi[0], xi[1], xi[2], xi[3]});
    else
        m = std::max(std::fabs(xi[3]) - 1.0, -std::min({xi[0], xi[1], xi[2]}));
    return std::max(m, 0.0);
}

// Parametric location of x in an element, refined by Newton steps on the
// element map (the point search itself stops once inside or outside is clear).
void refine_location(int e, int family, const double* x, double* xi) {
    const bool tet = family == 1 || family == 3 || family == 5, prism = family >= 7;
    // Only three coordinates are independent. The dependent one, the fourth for tetrahedra and the
    // third for prisms, is recomputed after every change so that the sum stays 1.
    const int free[3] = {0, 1, prism ? 3 : 2};
    auto complete = [&](double* q) {
        if (tet) q[3] = 1.0 - q[0] - q[1] - q[2];
        if (prism) q[2] = 1.0 - q[0] - q[1];
    };
    complete(xi);
    const double h = 1e-7;
    for (int it = 0; it < 50; ++it) {
        double at[3], r[3], jac[9], inv[9], det;
        xi_coord(e, family, xi, at);
        for (int d = 0; d < 3; ++d) r[d] = x[d] - at[d];
        // The derivatives of the element map are taken by forward differences, one row of jac per
        // free coordinate. Since rows are coordinates rather than space directions, the step below
        // multiplies by the transpose of the inverse.
        for (int k = 0; k < 3; ++k) {
            double q[4] = {xi[0], xi[1], xi[2], xi[3]}, xk[3];
            q[free[k]] += h;
            complete(q);
            xi_coord(e, family, q, xk);
            for (int d = 0; d < 3; ++d) jac[3 * k + d] = (xk[d] - at[d]) / h;
        }
        inv_3x3(jac, inv, det);
        // A singular map ends the refinement with the location reached so far.
        if (det == 0.0) return;
        double step = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double c = inv[k] * r[0] + inv[3 + k] * r[1] + inv[6 + k] * r[2];
            xi[free[k]] += c;
            step = std::max(step, std::fabs(c));
        }
        complete(xi);
        if (step < 1e-13) return;
    }
}

// Host element of an embedded system: the first element (families 1-9 in
// order) whose cell holds the origin best; 0 when none lies within 0.001.
bool find_host(int k, int part, const double* o, const double* x, const double* y) {
    double best = 1e20;
    for (int family = 1; family <= 9 && best > 0.0; ++family)
        for (int e = 1; e <= std::max(0, iglobal(family)); ++e) {
            if (part != 0 && element_pid(e, family) != part) continue;
            double box[6];
            element_bounding_box(e, family, box);
            bool in = true;
            for (int d = 0; d < 3; ++d) {
                // The box is widened by a tenth of its size on each side, so the costly point
                // search runs only for elements near the origin, while a point slightly outside
                // still gets its chance.
                const double w = 0.1 * (box[3 + d] - box[d]);
                if (o[d] < box[d] - w || o[d] > box[3 + d] + w) in = false;
            }
            if (!in) continue;
            double xi[4] = {0, 0, 0, 0};
            parloc(e, family, o, xi, 0.0);
            const double m = outside_measure(family, xi);
            // On a tie the element found first stays the host, so the result depends on the order
            // of families and elements.
            if (m > 0.001 || m >= best) continue;
            best = m;
            // Two more points are placed a short way along the axes, at about a thousandth of the
            // shortest box side. They move with the element, and their differences from the origin
            // give the axes later. The step length drops out when those are normalised.
            const double s = static_cast<double>(0.001f) *
                             std::min({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
            double px[3], py[3], lx[4] = {0, 0, 0, 0}, ly[4] = {0, 0, 0, 0};
            for (int d = 0; d < 3; ++d) {
                px[d] = o[d] + s * x[d];
                py[d] = o[d] + s * y[d];
            }
            parloc(e, family, px, lx, 0.0);
            parloc(e, family, py, ly, 0.0);
            refine_location(e, family, o, xi);
            refine_location(e, family, px, lx);
            refine_location(e, family, py, ly);
            for (int j = 0; j < 4; ++j) {
                cr(k, 21 + j) = xi[j];
                cr(k, 25 + j) = lx[j];
                cr(k, 29 + j) = ly[j];
            }
            ci(k, 8) = e;
            ci(k, 9) = family;
            // Leaves only the element loop; the family loop then ends through its own test on
            // best.
            if (best == 0.0) break;
        }
    return best <= 1.0;
}

// Axes of system k from a direction a and a second direction b in the xy-plane.
void store_axes(int k, double* a, double* b) {
    double c[3], len;
    cross(a, b, c);
    cross(c, a, b);
    normalize(a, len);
    normalize(b, len);
    normalize(c, len);
    // The first direction is stored unchanged but for its length. The second is replaced by its
    // part perpendicular to the first, so the stored axes are right-handed.
    for (int d = 0; d < 3; ++d) {
        cr(k, 4 + d) = a[d];
        cr(k, 7 + d) = b[d];
        cr(k, 10 + d) = c[d];
    }
}

// Data line l of system k: one further down when the command has a title line.
int data_line(int k, int l) { return l + (command_title(k).empty() ? 0 : 1); }

// Display title: the title and the id in parentheses, the id alone when blank.
std::string display_title(const std::string& t, int id) {
    if (t == "-no title-") return {};
    if (t.empty()) return std::to_string(id);
    return t + " (" + std::to_string(id) + ")";
}

}  // namespace

void close_coordinate_system_file() {
    if (g_csys_out) std::fclose(g_csys_out);
    g_csys_out = nullptr;
}

void reopen_coordinate_system_file() {
    close_coordinate_system_file();
    if (iglobal(w::run_report) != 1) return;
    const std::string path = db_output_folder() + "coordinate_system.out";
    std::error_code ec;
    // Appends only to a file that already exists, so reopening never starts one without the header
    // lines that the first set-up pass writes.
    if (std::filesystem::exists(path, ec)) g_csys_out = korvane::create_result_file(path.c_str(), "a");
}

int csys_count() { return ip_pointer_count(csys_keyword); }

void component_coordinate_system_basis(double* a, double* b, double* c) {
    double len;
    // Without a first direction the global axes are returned and any given b is ignored.
    if (length(a) == 0.0) {
        a[0] = 1, a[1] = 0, a[2] = 0;
        b[0] = 0, b[1] = 1, b[2] = 0;
        c[0] = 0, c[1] = 0, c[2] = 1;
        return;
    }
    normalize(a, len);
    if (length(b) != 0.0) {
        double bn[3] = {b[0], b[1], b[2]};
        normalize(bn, len);
        cross(a, bn, c);
    } else {
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(a[i]) > std::fabs(a[k])) k = i;
        // Reference axis: z for a mostly along x, x for y, y for z.
        double e[3] = {0, 0, 0};
        e[(k + 2) % 3] = 1.0;
        // Removing the part of e along a leaves c perpendicular to a. For a = (0, 0, 2) the
        // reference is y, so c = (0, 1, 0) and b = c x a = (1, 0, 0).
        const double p = dot(e, a);
        for (int i = 0; i < 3; ++i) c[i] = e[i] - p * a[i];
    }
    normalize(c, len);
    cross(c, a, b);
    normalize(b, len);
}

// Called once per pass with 5 integers, 9 reals and optionally 9 function references per system.
// Pass 1 opens the text file and takes node positions from the raw input, pass 3 writes the title
// table and reports unknown nodes, and pass 4 stores what the update needs and prints the report.
void init_csys_1(const int* ints, const double* reals, const int* frefs, int n, int pass) {
    if (n < 1 || !records_fit(n)) return;
    if (pass == 1 && iglobal(w::run_report) == 1) {
        close_coordinate_system_file();
        g_csys_out = korvane::create_result_file((db_output_folder() + "coordinate_system.out").c_str(), "w");
        if (g_csys_out) std::fprintf(g_csys_out, "%s\n#\n", korvane::unit_system_line().c_str());
    }
    if (pass == 3 && g_csys_out) {
        const char* rule = "#----------------------------------------------------------------------------------|--------|";
        std::fprintf(g_csys_out, "%s\n#                                      title                                       |   id   |\n%s\n",
                     rule, rule);
        for (int k = 1; k <= n; ++k) {
            std::string t = display_title(command_title(k), ints[5 * (k - 1)]);
            t.resize(80, ' ');
            std::fprintf(g_csys_out, "#%%%s%s\n", t.c_str(), korvane::fmt_i(ints[5 * (k - 1)], 10).c_str());
        }
        std::fprintf(g_csys_out, "#\n");
        std::fflush(g_csys_out);
    }
    if (pass == 4) {
        g_curve_start = true;
        korvane::write_iinfo("[ LOCAL COORDINATE SYSTEMS ]", 0, 28, 0);
        korvane::write_blank();
    }
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (ints[5 * (i - 1)] == ints[5 * (j - 1)]) error1(csys_keyword, j, data_line(j, 1), 1, 127, 1, ints[5 * (j - 1)], 0, 0);
    auto xyz = db_segment(ip_node_coord);
    for (int k = 1; k <= n; ++k) {
        const int* in = ints + 5 * (k - 1);
        const double* re = reals + 9 * (k - 1);
        const int* fr = frefs ? frefs + 9 * (k - 1) : nullptr;
        const int id = in[0], kind = in[3];
        double o[3] = {re[0], re[1], re[2]}, a[3] = {re[3], re[4], re[5]}, b[3] = {re[6], re[7], re[8]}, c[3];
        ci(k, 1) = id;
        ci(k, 2) = kind;
        // Kind 3 gives points rather than directions, so the origin is subtracted to get the two
        // vectors.
        if (kind == 3) {
            for (int d = 0; d < 3; ++d) {
                a[d] = re[3 + d] - o[d];
                b[d] = re[6 + d] - o[d];
            }
        }
        if (kind == 4 && pass == 4 && fr) {
            double* vals[9] = {&o[0], &o[1], &o[2], &a[0], &a[1], &a[2], &b[0], &b[1], &b[2]};
            for (int m = 0; m < 9; ++m) {
                ci(k, 11 + m) = 0;
                if (fr[m] <= 0) continue;
                const int cid = curve_u2i(fr[m], 0);
                if (cid == 0) error1(csys_keyword, k, data_line(k, m < 3 ? 1 : 2), m < 3 ? m + 2 : m - 2, 143, 1, fr[m], 0, 0);
                ci(k, 11 + m) = cid;
                load_curve(cid, 0.0, *vals[m]);
            }
        }
        if (kind == 5 && in[1] != 0 && part_u2i(in[1], 0) == 0) error1(csys_keyword, k, data_line(k, 1), 5, 1, 1, in[1], 0, 0);
        if (kind == 1) {
            int nodes[3];
            double x[3][3] = {};
            // The node ids took the node offset of their block as they were read.
            for (int m = 0; m < 3; ++m) {
                const int uid = static_cast<int>(std::lround(re[m]));
                nodes[m] = 0;
                if (uid == 0) continue;
                // In the first pass the position comes from the raw node records, five reals each
                // with the coordinates in front. Later passes use the internal node number and the
                // coordinate array.
                if (pass == 1) {
                    const int pos = node_u2k(uid);
                    auto raw = db_segment(ip_rkey.at(1));
                    if (pos > 0 && 5 * static_cast<int64_t>(pos) <= raw.size()) {
                        nodes[m] = pos;
                        for (int d = 0; d < 3; ++d) x[m][d] = raw(5 * (pos - 1) + 1 + d);
                    }
                } else {
                    const int idx = node_u2i(uid, 0);
                    if (idx == 0 && pass == 3) error1(csys_keyword, k, data_line(k, 1), m + 2, 16, 1, uid, 0, 0);
                    if (idx > 0 && 3 * static_cast<int64_t>(idx) <= xyz.size()) {
                        nodes[m] = idx;
                        for (int d = 0; d < 3; ++d) x[m][d] = xyz(3 * (idx - 1) + 1 + d);
                    }
                }
            }
            if (pass == 3) continue;  // the set-up values stay
            // Clearing first lets missing nodes show: with node 1 alone the axes stay zero and
            // field 14 stays 0, and without node 3 only the x axis is set.
            for (int f = 1; f <= 14; ++f) cr(k, f) = 0.0;
            if (nodes[0] != 0) {
                for (int d = 0; d < 3; ++d) cr(k, 1 + d) = x[0][d];
                if (nodes[1] != 0) {
                    cr(k, 14) = 1;
                    double ax[3], len;
                    for (int d = 0; d < 3; ++d) ax[d] = x[1][d] - x[0][d];
                    normalize(ax, len);
                    cr(k, 13) = len;
                    for (int d = 0; d < 3; ++d) cr(k, 4 + d) = ax[d];
                    if (nodes[2] != 0) {
                        cr(k, 14) = 2;
                        double bx[3], cx[3];
                        for (int d = 0; d < 3; ++d) bx[d] = x[2][d] - x[0][d];
                        cross(ax, bx, cx);
                        cross(cx, ax, bx);
                        normalize(bx, len);
                        normalize(cx, len);
                        for (int d = 0; d < 3; ++d) {
                            cr(k, 7 + d) = bx[d];
                            cr(k, 10 + d) = cx[d];
                        }
                    }
                }
            }
            // Stored only in the last pass, when nodes holds internal numbers. In pass 1 it holds
            // positions in the raw records, which the update could not use.
            if (pass == 4)
                for (int m = 0; m < 3; ++m) ci(k, 3 + m) = pass == 4 && nodes[m] ? nodes[m] : 0;
            for (int f = 73; f <= 81; ++f) cr(k, f) = cr(k, f - 69);
        } else {
            if (kind == 0 || kind == 2 || kind == 3) {
                // Works on copies, because the basis routine and the transform change their
                // arguments and the frame rule below still needs the directions as given.
                double pa[3] = {a[0], a[1], a[2]}, pb[3] = {b[0], b[1], b[2]}, pc[3];
                component_coordinate_system_basis(pa, pb, pc);
                if (in[4] != 0)
                    for (double* v : {pa, pb, pc}) keyword::include_transform_vector(v, in[4]);
                for (int d = 0; d < 3; ++d) {
                    cr(k, 73 + d) = pa[d];
                    cr(k, 76 + d) = pb[d];
                    cr(k, 79 + d) = pc[d];
                }
            }
            // Include transform: origin as a point, given directions as vectors.
            if (in[4] != 0) {
                keyword::include_transform_coordinate(o, in[4]);
                // A zero direction means not given and is kept out of the transform, so that
                // frame_axes still sees it as zero.
                if (length(a) != 0.0) keyword::include_transform_vector(a, in[4]);
                if (length(b) != 0.0) keyword::include_transform_vector(b, in[4]);
            }
            double given = 0;
            const double lc = frame_axes(a, b, c, given);
            if (lc == 0.0 && (kind == 0 || kind == 2 || kind == 5)) error1(csys_keyword, k, data_line(k, 2), 1, 211, 1, id, 0, 0);
            for (int d = 0; d < 3; ++d) {
                cr(k, 1 + d) = o[d];
                cr(k, 4 + d) = a[d];
                cr(k, 7 + d) = b[d];
                cr(k, 10 + d) = c[d];
            }
            cr(k, 13) = (kind == 4 || kind == 5) ? lc : 0.0;
            cr(k, 14) = given;
            // In the last pass a cylindrical system keeps only its central axis in the record. The
            // radial axis printed in the report therefore comes from the local b.
            if (kind == 2 && pass == 4)
                for (int f = 7; f <= 12; ++f) cr(k, f) = 0.0;
            // These kinds skipped the basis routine above, so fields 73 to 81 take the frame axes
            // instead.
            if (kind == 4 || kind == 5)
                for (int f = 73; f <= 81; ++f) cr(k, f) = cr(k, f - 69);
            if (kind == 5 && pass == 4) {
                // The host is cleared before the search, so a system that finds none is skipped by
                // the update.
                ci(k, 8) = ci(k, 9) = 0;
                const int part = in[1] != 0 ? part_u2i(in[1], 0) : 0;
                if (!find_host(k, part, o, a, b)) error1(csys_keyword, k, data_line(k, 1), 2, 261, 1, id, 0, 0);
            }
        }
        for (int f = 1; f <= 12; ++f) cr(k, 40 + f) = cr(k, f);
        ci(k, 20) = in[2];
        if (pass == 4) {
            korvane::write_iinfo("  COORDINATE SYSTEM ID        ", id, 30, 1);
            korvane::write_cinfo("  TITLE                       ", command_title(k), 30, 160);
            korvane::write_cinfo("  System type                 ", kind_name(kind), 30, 30);
            auto vec = [&](const char* label, int f) {
                korvane::write_rinfo(label, cr(k, f), 30);
                korvane::write_rinfo("", cr(k, f + 1), 30);
                korvane::write_rinfo("", cr(k, f + 2), 30);
            };
            if (kind == 1) {
                korvane::write_iinfo("  Node 1 (origin)             ", static_cast<int>(std::lround(re[0])), 30, 1);
                korvane::write_iinfo("  Node 2                      ", static_cast<int>(std::lround(re[1])), 30, 1);
                korvane::write_iinfo("  Node 3                      ", static_cast<int>(std::lround(re[2])), 30, 1);
            } else if (kind == 2) {
                vec("  Origin                      ", 1);
                vec("  Central axis                ", 4);
                korvane::write_rinfo("  Radial axis                 ", b[0], 30);
                korvane::write_rinfo("", b[1], 30);
                korvane::write_rinfo("", b[2], 30);
            } else {
                vec("  Origin                      ", 1);
                vec("  Local x-axis                ", 4);
                vec("  Local y-axis                ", 7);
                vec("  Local z-axis                ", 10);
                if (kind == 5) korvane::write_cinfo("  *CURVE file generation      ", in[2] == 1 ? "yes" : "no", 30, 3);
            }
            korvane::write_blank();
        }
    }
}

void init_csys(int pass) {
    const int n = csys_count();
    if (n < 1) return;
    auto ik = db_segment(ip_ikey.at(csys_keyword));
    auto rk = db_segment(ip_rkey.at(csys_keyword));
    auto fk = db_segment(ip_rfcn.at(csys_keyword));
    if (ik.size() < 5 * static_cast<int64_t>(n) || rk.size() < 9 * static_cast<int64_t>(n)) return;
    // One function reference per real field, 0 for a plain number.
    std::vector<int> refs;
    // References are used only when the segment covers every system. Otherwise a null pointer is
    // passed and the reals count as plain numbers.
    if (fk.size() >= 9 * static_cast<int64_t>(n))
        for (int64_t p = 1; p <= 9 * static_cast<int64_t>(n); ++p) refs.push_back(static_cast<int>(std::lround(fk(p))));
    init_csys_1(ik.data(), rk.data(), refs.empty() ? nullptr : refs.data(), n, pass);
}

// Moves the systems of kinds 1, 4 and 5; the others keep their set-up axes. Phase 1 adds the text
// lines and phase 2 the velocity curves, while the axes are refreshed in either. The early return
// comes before the timer starts, so start and stop stay paired.
void update_csys(int phase) {
    const int n = csys_count();
    if (n < 1 || !records_fit(n)) return;
    timer_start_(14);
    auto xyz = db_segment(ip_node_coord);
    auto vel = db_segment(ip_node_velo);
    const double t = rglobal(w::time);
    for (int k = 1; k <= n; ++k) {
        for (int f = 1; f <= 12; ++f) cr(k, 40 + f) = cr(k, f);
        const int kind = ci(k, 2);
        if (kind == 4) {
            for (int m = 0; m < 9; ++m) {
                const int cid = ci(k, 11 + m);
                // Only components with a curve are replaced. Entry m of the curve list belongs to
                // field 1 + m, so 0 to 2 are the origin and 3 to 8 the two directions.
                if (cid > 0) load_curve(cid, t, cr(k, 1 + m));
            }
            double a[3] = {cr(k, 4), cr(k, 5), cr(k, 6)}, b[3] = {cr(k, 7), cr(k, 8), cr(k, 9)};
            store_axes(k, a, b);
        } else if (kind == 5) {
            const int e = ci(k, 8), family = ci(k, 9);
            // Without a valid host the system keeps its last origin and axes.
            if (e < 1 || family < 1 || family > 9 || e > iglobal(family)) continue;
            double o[3], p2[3], p3[3], a[3], b[3];
            xi_coord(e, family, &cr(k, 21), o);
            xi_coord(e, family, &cr(k, 25), p2);
            xi_coord(e, family, &cr(k, 29), p3);
            for (int d = 0; d < 3; ++d) {
                cr(k, 1 + d) = o[d];
                a[d] = p2[d] - o[d];
                b[d] = p3[d] - o[d];
            }
            store_axes(k, a, b);
        } else if (kind == 1) {
            const int n1 = ci(k, 3), n2 = ci(k, 4), n3 = ci(k, 5);
            auto x = [&](int node, int d) { return xyz(3 * (node - 1) + 1 + d); };
            if (n1 < 1 || 3 * static_cast<int64_t>(n1) > xyz.size()) continue;
            for (int d = 0; d < 3; ++d) {
                cr(k, 1 + d) = x(n1, d);
                cr(k, 15 + d) = 3 * static_cast<int64_t>(n1) <= vel.size() ? vel(3 * (n1 - 1) + 1 + d) : 0.0;
            }
            // With node 1 alone the system has the global axes and only its origin moves. With two
            // nodes the y and z axes are zero, and with three they are built as in the set-up.
            double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1}, len;
            if (n2 > 0) {
                for (int d = 0; d < 3; ++d) a[d] = x(n2, d) - x(n1, d);
                if (n3 > 0) {
                    for (int d = 0; d < 3; ++d) b[d] = x(n3, d) - x(n1, d);
                    cross(a, b, c);
                    cross(c, a, b);
                    normalize(b, len);
                    normalize(c, len);
                } else {
                    b[0] = b[1] = b[2] = 0.0;
                    c[0] = c[1] = c[2] = 0.0;
                }
                normalize(a, len);
            }
            for (int d = 0; d < 3; ++d) {
                cr(k, 4 + d) = a[d];
                cr(k, 7 + d) = b[d];
                cr(k, 10 + d) = c[d];
            }
        }
    }
    // Text series: one line per system when the text output is due.
    const bool due = rglobal(w::since_series) >= rglobal(w::series_interval) || (rglobal(w::time) >= rglobal(w::end_time) && iglobal(w::springback_running) == 0);
    if (phase == 1 && g_csys_out && iglobal(w::run_report) == 1 && due) {
        for (int k = 1; k <= n; ++k) {
            std::string line = korvane::fmt_e(t, 13, 6) + korvane::fmt_i(ci(k, 1), 10) + korvane::fmt_i(ci(k, 2), 10);
            for (int f = 1; f <= 12; ++f) line += korvane::fmt_e(cr(k, f), 13, 5);
            std::fprintf(g_csys_out, "%s\n", line.c_str());
        }
        std::fflush(g_csys_out);
    }
    if (phase == 2 && iglobal(w::run_report) == 1) {
        const bool start = g_curve_start;
        // Cleared in the first phase-2 call after set-up, so the files are started once and
        // appended to from then on.
        g_curve_start = false;
        int ordinal = 0;
        for (int k = 1; k <= n; ++k) {
            if (ci(k, 20) != 1) continue;
            ++ordinal;
            double v[3] = {0, 0, 0}, w[3] = {0, 0, 0};
            if (!start) {
                // Skipping here leaves fields 61 to 73 alone, so the next difference spans the
                // whole time since the last output and not just one step.
                if (!due) continue;
                const double dt = t - cr(k, 73);
                if (dt > 0.0) {
                    double dx[3], dy[3], dz[3];
                    for (int d = 0; d < 3; ++d) {
                        // Mean velocity since the last output, in global components.
                        v[d] = (cr(k, 1 + d) - cr(k, 61 + d)) / dt;
                        dx[d] = (cr(k, 4 + d) - cr(k, 64 + d)) / dt;
                        dy[d] = (cr(k, 7 + d) - cr(k, 67 + d)) / dt;
                        dz[d] = (cr(k, 10 + d) - cr(k, 70 + d)) / dt;
                    }
                    // Angular velocity about the local axes, averaging two estimates from the
                    // change of the axes. They use the current axes, so a turn of 0.1 about z in
                    // time 0.1 gives sin(0.1) / 0.1 = 0.998 instead of 1. The value is good for
                    // small turns between outputs.
                    w[0] = 0.5 * (dot(dy, &cr(k, 10)) - dot(dz, &cr(k, 7)));
                    w[1] = 0.5 * (dot(dz, &cr(k, 4)) - dot(dx, &cr(k, 10)));
                    w[2] = 0.5 * (dot(dx, &cr(k, 7)) - dot(dy, &cr(k, 4)));
                }
            }
            // At the start the velocities are zero, as there is no earlier state to compare with.
            csys_output_curve(ci(k, 1), v, w, ordinal, start ? 0 : 1);
            for (int f = 1; f <= 12; ++f) cr(k, 60 + f) = cr(k, f);
            cr(k, 73) = t;
        }
    }
    timer_stop_(14);
}

void csys_output_curve(int user_id, const double* velocity, const double* angular, int ordinal, int append) {
    static const char* const names[6] = {"csys_curve_vx_",   "csys_curve_vy_",   "csys_curve_vz_",
                                         "csys_curve_ohmx_", "csys_curve_ohmy_", "csys_curve_ohmz_"};
    const double values[6] = {velocity[0], velocity[1], velocity[2], angular[0], angular[1], angular[2]};
    for (int k = 0; k < 6; ++k) {
        // System 7 gives csys_curve_vx_7.1 to csys_curve_ohmz_7.6, one file per component.
        const std::string name = std::string(names[k]) + std::to_string(user_id) + "." + std::to_string(k + 1);
        std::FILE* f = korvane::create_result_file(korvane::output_path(name), append ? "a" : "w");
        if (!f) continue;
        // The curve id joins the ordinal and the component, so the fourth component of the second
        // output system is 204. The header is written only when a file is started; later calls add
        // one time and value pair.
        if (!append) std::fprintf(f, "*CURVE\n%s\n", korvane::fmt_i(ordinal * 100 + k + 1, 8).c_str());
        std::fprintf(f, "%s\n", korvane::deck_write("(e12.4,a1,e12.4)", rglobal(w::time), ",", values[k]).c_str());
        std::fclose(f);
    }
}

// Looks up a system by its index, or by user id when by_user is 1. An unknown user id is reported
// only when context is nonzero.
void get_csys_data(int id, int by_user, int context, int& kind, double* origin, double* x, double* y, double* z,
                   double* velocity) {
    int k = id;
    const int n = csys_count();
    if (by_user == 1) {
        k = 0;
        for (int i = 1; i <= n && records_fit(i); ++i)
            if (ci(i, 1) == id) {
                k = i;
                break;
            }
        if (k == 0 && context != 0) error1(context, -1, -1, -1, 13, 1, id, 0, 0);
    }
    // Outputs are cleared before the range check, so an unknown system returns kind 0 with zero
    // axes. Kind 0 is also a fixed cartesian system, so a caller has to look at the axes to tell
    // them apart.
    kind = 0;
    for (int d = 0; d < 3; ++d) origin[d] = x[d] = y[d] = z[d] = velocity[d] = 0.0;
    if (k < 1 || !records_fit(k)) return;
    kind = ci(k, 2);
    for (int d = 0; d < 3; ++d) {
        origin[d] = cr(k, 1 + d);
        x[d] = cr(k, 4 + d);
        y[d] = cr(k, 7 + d);
        z[d] = cr(k, 10 + d);
        velocity[d] = cr(k, 15 + d);
    }
}

void csys_transform_coordinate(const double* in, double* out, int index, int direction) {
    if (index == 0) {
        for (int d = 0; d < 3; ++d) out[d] = in[d];
        return;
    }
    int kind;
    double o[3], x[3], y[3], z[3], v[3];
    get_csys_data(index, 0, 0, kind, o, x, y, z, v);
    // The result is gathered in r and copied at the end, so in and out may be the same array.
    double r[3];
    // A nonzero direction goes from global to local, zero goes back. With origin (1, 0, 0), x axis
    // (0, 1, 0) and y axis (-1, 0, 0), the global point (1, 2, 0) becomes (2, 0, 0). The two undo
    // each other only while the axes are orthogonal unit vectors.
    if (direction != 0) {
        const double p[3] = {in[0] - o[0], in[1] - o[1], in[2] - o[2]};
        r[0] = dot(p, x);
        r[1] = dot(p, y);
        r[2] = dot(p, z);
    } else {
        for (int d = 0; d < 3; ++d) r[d] = o[d] + in[0] * x[d] + in[1] * y[d] + in[2] * z[d];
    }
    for (int d = 0; d < 3; ++d) out[d] = r[d];
}
