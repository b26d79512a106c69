// Programmed burn (*DETONATION). A detonation front leaves a point (or the
// surface of a geometry) at the start time, runs in straight lines through
// the explosive at the local detonation velocity (slower where the front is
// strongly curved), is stopped by the explosive's own outer surface, and
// reaches shadowed corners by a node-to-node propagation that may add a
// delay per radian of turn. Times are found at the vertex nodes of the
// region and interpolated into the integration points, where the earliest
// time of all commands wins (state variable 5 of the JWL explosive).
#include "solver/loads/programmed_burn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/elements/element_shape.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/geometry/shadowing.h"
#include "solver/materials/mat_input.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/report/echo_fields.h"

namespace {
using namespace korvane::echo_fields;

using preprocess::record_fcn;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::record_text;
using preprocess::records;

constexpr int32_t kDetonation = 223;
constexpr int32_t kJwl = 71;
// Start value of every node time. Node times are floats, hence the float constant; the later tests
// t < 1e10 and t < 1e8 tell a reached node from one still holding this value.
constexpr float kUnreached = 1.0e20f;
// Stored in state variable 5 of deferred parts and as their start time until the trigger. Any real
// front time is smaller, so the earliest-time rule in compute_record replaces it.
constexpr double kWaiting = 1.0e20;
// The direct line-of-sight pass counts as pass 1, so up to 99 propagation passes can follow it.
constexpr int kMaxPasses = 100;
constexpr int kEntityBuffer = 1000000;

// Indexed by element family 1 to 9, so entry 0 is a placeholder.
constexpr db_slot<'r'> f_history[10] = DB_FAMILY_SLOTS('r', history);

// ------------------------------------------------------------ small helpers


double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }


// Each material owns 200 words and both indices are 1-based: word 21 of material 3 is word 200 * 2
// + 21 = 421.
double parm(int32_t material, int32_t w) { return db_word(ip_mat_parm, 200LL * (material - 1) + w); }

// One *DETONATION record.
struct Record {
    // gid 0 means the front starts at the point x; otherwise it starts at the surface of that
    // geometry and x is not used for the times.
    int32_t coid = 0, entype = 0, enid = 0, gid = 0;
    // rd 0 means no radius limit and also enables the node-to-node propagation; a nonzero rd
    // lights just the nodes in direct sight closer than rd. phi is a delay per radian of turn.
    double x[3] = {}, td = 0.0, rd = 0.0, phi = 0.0;
    int32_t fcn[6] = {};  // function references of the six reals (user ids), 0 for numbers
    std::string title;
    int32_t h = 0;  // 1 when the record has a title line
};

// Reals 1 to 6 are xd, yd, zd, td, Rd and phi, and fcn holds their function references in the same
// order. A nonzero fcn[3], the one of td, is what makes a record deferred.
Record read_record(int32_t r) {
    Record c;
    c.coid = record_int(kDetonation, 1, r);
    c.entype = record_int(kDetonation, 3, r);
    c.enid = record_int(kDetonation, 4, r);
    c.gid = record_int(kDetonation, 5, r);
    for (int k = 0; k < 3; ++k) c.x[k] = record_real(kDetonation, k + 1, r);
    c.td = record_real(kDetonation, 4, r);
    c.rd = record_real(kDetonation, 5, r);
    c.phi = record_real(kDetonation, 6, r);
    for (int k = 0; k < 6; ++k) c.fcn[k] = record_fcn(kDetonation, k + 1, r);
    korvane::set_title(record_text(kDetonation, 1, 160, r), c.title, c.h, 160);
    c.h = c.h != 0 ? 1 : 0;
    return c;
}

// Five words per record: 1 to 3 are internal curve indices for xd, yd and zd (0 for a plain
// number), 4 is the trigger curve, 5 is the state: 0 static, 1 deferred and waiting, 2 triggered.
// Word 4 of record 2 is word 5 * 1 + 4 = 9.
int32_t idata(int32_t r, int32_t w) { return db_word(ip_detonation_idata, 5LL * (r - 1) + w); }
int32_t& idata_ref(int32_t r, int32_t w) { return db_segment(ip_detonation_idata)(5LL * (r - 1) + w); }
// Four words per record: the start point in 1 to 3 and the start time in 4. They are filled for
// deferred records; static ones take both from the record itself.
double& rdata_ref(int32_t r, int32_t w) { return db_segment(ip_detonation_rdata)(4LL * (r - 1) + w); }

// Internal part indices of an entity (parts or part sets), marked 1 in marks.
void mark_parts(int32_t entype, int32_t enid, std::vector<int32_t>& marks, int32_t context) {
    // The list receives user part ids, which part_u2i turns into internal indices. Marks are set
    // and never cleared here, so repeated calls with the same vector build the union of several
    // records, as init_cards and init_waiting_times need.
    std::vector<int32_t> list(kEntityBuffer, 0);
    int count = 0, id = enid;
    mark_parts_in_entity(list.data(), count, entype, id, context);
    for (int k = 0; k < count && k < kEntityBuffer; ++k) {
        const int32_t p = part_u2i(list[static_cast<size_t>(k)], 0);
        // An id without a valid internal index is passed over silently; internal part p sits at
        // marks[p - 1].
        if (p >= 1 && p <= static_cast<int32_t>(marks.size())) marks[static_cast<size_t>(p - 1)] = 1;
    }
}

int32_t part_count() { return iglobal(w::part_count); }

// Effective detonation velocity of a type-71 element.
double detonation_velocity(int32_t e, int32_t f, int32_t material) {
    // Word 21 is the nominal speed D. With D = 8000, kappa = 0.5 and a stored value of 0.9 the
    // result is 8000 * (1 - 0.1 * 0.5) = 7600.
    const double d = parm(material, 21), kappa = parm(material, 28);
    double rho = 0.0;
    // Taken from the first integration point and used for the whole element. A value of 0 or below
    // leaves D unscaled.
    get_history_variable(e, f, 1, 16, rho);
    return rho > 0.0 ? d * (1.0 - (1.0 - rho) * kappa) : d;
}

// Front time at distance d of the curved-front law (the speed is D - c/r0
// inside r0 and D - c/r beyond it), or of a plane front.
double front_time(double td, double r, double d, double r0, double c) {
    if (r0 > 0.0 && c > 0.0) {
        // The constant speed inside r0. node_data reports an element for which this would not be
        // positive, since the division and the logarithms below depend on it.
        const double inner = d - c / r0;
        if (r < r0) return td + r / inner;
        // Closed form of the integral of dr / (D - c/r) from r0 to r, added to the time spent
        // inside r0. With D = 8, r0 = 2, c = 4 and r = 4 this gives 2/6 + 2/8 + 0.053 = 0.636
        // after td, against 0.5 for a plane front. Both branches agree at r = r0.
        return td + r0 / inner + (r - r0) / d +
               (c / (d * d)) * (std::log(d * r) - std::log(d * r0) + std::log(1.0 - c / (d * r)) -
                                std::log(1.0 - c / (d * r0)));
    }
    // Needs d above 0, which compute_record checks for each region node before any time is
    // computed.
    return td + r / d;
}

// Uniform grid over the region nodes, shared by nodes and boundary faces.
struct Grid {
    // x0 is the low corner, dx the cell size and n the cell count per direction; make_grid fills
    // them.
    double x0[3] = {}, dx[3] = {1, 1, 1};
    int32_t n[3] = {1, 1, 1};
    int64_t cells() const { return int64_t{n[0]} * n[1] * n[2]; }
    int32_t axis(const double* x, int a) const {
        const int32_t i = static_cast<int32_t>(std::floor((x[a] - x0[a]) / dx[a]));
        // Clamping puts a point outside the grid into the nearest edge cell, so search boxes that
        // stick out of the region still give valid cell indices.
        return std::clamp(i, 0, n[a] - 1);
    }
    // Cells are numbered from 0 with x running fastest, then y, then z. The loops that compute a
    // cell number by hand must use the same order.
    int64_t cell(const double* x) const { return axis(x, 0) + int64_t{n[0]} * (axis(x, 1) + int64_t{n[1]} * axis(x, 2)); }
};

// Counting sort of items into cells: ptr has cells + 1 entries, a cell's
// items in descending item order.
void bucket(const Grid& g, const std::vector<int64_t>& cell_of, const std::vector<int32_t>& items,
            std::vector<int32_t>& ptr, std::vector<int32_t>& list) {
    // Counts go in one place late, so that the running sum turns ptr[c] into the start of cell c
    // and ptr[c + 1] into its end. Items 3, 5, 7 in cells 0, 1, 0 of two give ptr = 0, 2, 3.
    ptr.assign(static_cast<size_t>(g.cells() + 1), 0);
    for (int32_t k : items) ptr[static_cast<size_t>(cell_of[static_cast<size_t>(k)] + 1)] += 1;
    for (size_t c = 1; c < ptr.size(); ++c) ptr[c] += ptr[c - 1];
    list.assign(items.size(), 0);
    // Each cell is filled from its end backwards, which reverses the ascending input. In the
    // example above the list becomes 7, 3 for cell 0 and 5 for cell 1.
    std::vector<int32_t> fill(ptr.begin() + 1, ptr.end());
    for (int32_t k : items) {
        const size_t c = static_cast<size_t>(cell_of[static_cast<size_t>(k)]);
        list[static_cast<size_t>(--fill[c])] = k;
    }
}

// Everything one computation works on.
struct Burn {
    // Nodes and faces are numbered from 1, so the per-node and per-face vectors have one extra
    // entry at index 0.
    int32_t nodes = 0, faces = 0;
    // False during set-up, where each element is in scope; true for a triggered record, where
    // part_marks and element failure limit the scope.
    bool runtime = false;
    std::vector<int32_t> part_marks;                // runtime: parts of the record
    // h is the largest corner distance seen at a node, dn, r0n and cn the largest speed and
    // curvature data of the explosive elements around it, and t the front time of the current
    // record.
    std::vector<float> h, dn, r0n, cn, t;           // per node, 1-based
    // Unit travel direction of the front on arrival, from which the next hop measures its turn.
    std::vector<std::array<float, 3>> dir;          // per node
    // status is 0 for a node not reached, 1 for one lit in direct sight, and otherwise the number
    // of the pass that last improved it. region and vertex are 0 or 1.
    std::vector<int32_t> status, region, vertex;    // per node
    std::vector<int32_t> stalled;                   // per node: an explosive whose speed is not above 0 (0: none)
    // After region_faces, use is 1 on boundary faces of the region and 0 elsewhere. pair is 1 for
    // a face that lets the front through, -1 for one that must not be paired, 0 otherwise.
    std::vector<int32_t> use, pair;                 // per face
    std::vector<std::array<double, 3>> normal, centre;  // per face
    std::vector<double> size;                       // per face
    std::vector<int32_t> region_nodes, boundary;
    Grid grid;
    // Start pointers and item lists per grid cell, as built by bucket.
    std::vector<int32_t> node_ptr, node_list, face_ptr, face_list;
    // spacing is the mean node distance that scales the geometric tolerances, fmax the largest
    // boundary face size that pads the face searches.
    double spacing = 0.0, fmax = 0.0;
    // Borrowed from the node coordinate segment of the database; Burn does not own it.
    const double* x = nullptr;  // node coordinates

    const double* xn(int32_t k) const { return x + 3 * int64_t{k - 1}; }

    bool element_in_scope(int32_t e, int32_t f) const {
        // At run time eroded elements and parts outside the record drop out, so the faces they
        // leave behind count as boundary.
        if (!runtime) return true;
        if (element_fail(e, f) == 1) return false;
        const int32_t p = element_pid(e, f);
        return p >= 1 && p <= static_cast<int32_t>(part_marks.size()) && part_marks[static_cast<size_t>(p - 1)] == 1;
    }
};

// Largest corner distance per node, and the explosive's velocity data per node.
void node_data(Burn& b, int32_t context_record, int32_t context_line) {
    // Depends on the scope but not on the record's region, so compute_setup calls it once for all
    // records. At run time it also builds the region, which fresh_burn must have zeroed before.
    const size_t nn = static_cast<size_t>(b.nodes) + 1;
    b.h.assign(nn, 0.0f);
    b.dn.assign(nn, 0.0f);
    b.r0n.assign(nn, 0.0f);
    b.cn.assign(nn, 0.0f);
    b.vertex.assign(nn, 0);
    b.stalled.assign(nn, 0);
    int32_t corners[8];
    for (int32_t f = 1; f <= 9; ++f) {
        const int32_t nc = db_family_corners[f];
        for (int32_t e = 1; e <= iglobal(f); ++e) {
            if (!b.element_in_scope(e, f)) continue;
            element_corner_nodes(e, f, corners);
            for (int i = 0; i < nc; ++i) {
                // Marks corner nodes. compute_record later drops region nodes without this mark,
                // such as mid-side nodes.
                b.vertex[static_cast<size_t>(corners[i])] = 1;
                for (int j = i + 1; j < nc; ++j) {
                    const double* a = b.xn(corners[i]);
                    const double* c = b.xn(corners[j]);
                    const float d = static_cast<float>(
                        std::sqrt((a[0] - c[0]) * (a[0] - c[0]) + (a[1] - c[1]) * (a[1] - c[1]) + (a[2] - c[2]) * (a[2] - c[2])));
                    // Each pair of corners updates both ends, so h covers face and body diagonals
                    // too. It is gathered from elements of every material in scope and later sets
                    // the search radius of the propagation.
                    b.h[static_cast<size_t>(corners[i])] = std::max(b.h[static_cast<size_t>(corners[i])], d);
                    b.h[static_cast<size_t>(corners[j])] = std::max(b.h[static_cast<size_t>(corners[j])], d);
                }
            }
            if (element_mat_type(e, f) != kJwl) continue;
            const int32_t m = element_mat_id(e, f);
            const double d = detonation_velocity(e, f, m), r0 = parm(m, 29), c = parm(m, 30);
            // The curved-front law needs a positive speed at r0.
            if (r0 > 0.0 && c > 0.0 && !(d * r0 > c))
                korvane::error1(kDetonation, context_record, context_line, 2, 894, 1, mat_i2u(m), 0, 0);
            int32_t all[64];
            element_nodes(e, f, all);
            const int32_t count = db_family_nodes[f];
            for (int i = 0; i < count; ++i) {
                const size_t k = static_cast<size_t>(all[i]);
                // Entries of 0 are skipped, and so are negative ones, which become huge when cast
                // to size_t.
                if (k < 1 || k >= nn) continue;
                // At a node shared by several explosives the largest value wins, separately for
                // the speed, r0 and c.
                b.dn[k] = std::max(b.dn[k], static_cast<float>(d));
                // Remembers a material to name in the error message. It matters just for nodes
                // whose dn stays 0, because another explosive at the node can still supply a
                // speed.
                if (!(d > 0.0)) b.stalled[k] = m;
                b.r0n[k] = std::max(b.r0n[k], static_cast<float>(r0));
                b.cn[k] = std::max(b.cn[k], static_cast<float>(c));
                // At run time the region is the set of nodes of explosive elements in scope, so
                // inert elements of the marked parts add none. In set-up compute_record takes the
                // region from the record's entity instead.
                if (b.runtime) b.region[k] = 1;
            }
        }
    }
}

// Face centre and size at the current node positions.
void face_geometry(Burn& b, int32_t F) {
    int32_t nodes[16] = {};
    get_face_nodes(F, nodes);
    // A zero fourth node marks a triangle; nodes was zeroed before the call so that this test
    // holds for a three-node answer.
    const int nc = nodes[3] == 0 ? 3 : 4;
    std::array<double, 3> c = {0, 0, 0};
    for (int k = 0; k < nc; ++k)
        for (int a = 0; a < 3; ++a) c[static_cast<size_t>(a)] += b.xn(nodes[k])[a] / nc;
    b.centre[static_cast<size_t>(F)] = c;
    auto dist2 = [&](int i, int j) {
        const double* p = b.xn(nodes[i]);
        const double* q = b.xn(nodes[j]);
        return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
    };
    b.size[static_cast<size_t>(F)] = nc == 4 ? std::sqrt(std::max(dist2(0, 1), dist2(3, 2)))
                                             : std::sqrt(std::max(dist2(0, 1), dist2(0, 2)));
}

// Region elements, their boundary faces, the grid and the face buckets.
void region_faces(Burn& b) {
    const size_t nf = static_cast<size_t>(b.faces) + 1;
    // These are rebuilt for each record, as one Burn serves several records in set-up and the
    // boundary depends on the region.
    b.use.assign(nf, 0);
    b.pair.assign(nf, 0);
    b.normal.assign(nf, {0, 0, 0});
    b.centre.assign(nf, {0, 0, 0});
    b.size.assign(nf, 0.0);
    int32_t corners[8], list[6];
    for (int32_t f = 1; f <= 9; ++f) {
        const int32_t nc = db_family_corners[f];
        for (int32_t e = 1; e <= iglobal(f); ++e) {
            if (!b.element_in_scope(e, f)) continue;
            element_corner_nodes(e, f, corners);
            bool inside = true;
            // An element belongs to the region when every corner does; one that merely touches the
            // region adds no faces.
            for (int i = 0; i < nc && inside; ++i) inside = b.region[static_cast<size_t>(corners[i])] == 1;
            if (!inside) continue;
            int32_t count = 0;
            element_face_list(e, f, list, count);
            for (int32_t k = 0; k < count && k < 6; ++k) {
                const int32_t F = list[k];
                if (F < 1 || F > b.faces) continue;
                // Counts the region elements on the face: 2 for a face between two of them, 1 for
                // a face on the outside.
                b.use[static_cast<size_t>(F)] += 1;
                double n[3] = {0, 0, 0};
                element_face_normal(e, f, k + 1, n);
                // The last element visited wins, which is unambiguous for boundary faces because a
                // single region element uses them.
                b.normal[static_cast<size_t>(F)] = {n[0], n[1], n[2]};
                if (b.runtime) {
                    // A face shared with an element outside the record (or
                    // eroded) is a true boundary.
                    const int32_t p = db_word(ip_face_2, F), q = db_word(ip_face_2, int64_t{F} + 1);
                    for (int32_t j = p; j < q; ++j) {
                        const int32_t oe = db_word(ip_face_3, 2LL * (j - 1) + 1), of = db_word(ip_face_3, 2LL * (j - 1) + 2);
                        if (oe == e && of == f) continue;
                        // The -1 stops coincident_pairs from opening this face to the front.
                        // Neighbours that are not solids do not count.
                        if (is_solid_family(of) && !b.element_in_scope(oe, of)) b.pair[static_cast<size_t>(F)] = -1;
                    }
                }
            }
        }
    }
    b.boundary.clear();
    for (int32_t F = 1; F <= b.faces; ++F) {
        // The count is turned into a flag here: shared and untouched faces become 0, and just the
        // faces with a count of 1 go into the boundary list.
        if (b.use[static_cast<size_t>(F)] != 1) {
            b.use[static_cast<size_t>(F)] = 0;
            continue;
        }
        b.use[static_cast<size_t>(F)] = 1;
        b.boundary.push_back(F);
        face_geometry(b, F);
    }
}

// Needs region_nodes and the boundary data of region_faces. It aims at roughly one node per cell,
// so that neighbour and face searches visit few items.
void make_grid(Burn& b) {
    const size_t n = b.region_nodes.size();
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int32_t k : b.region_nodes)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], b.xn(k)[a]);
            hi[a] = std::max(hi[a], b.xn(k)[a]);
        }
    double len[3];
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, hi[a] - lo[a]);
    // Covers a region whose nodes all coincide, which would otherwise give a zero cell size.
    if (!(extent > 0.0)) extent = 1.0;
    for (int a = 0; a < 3; ++a) {
        double l = hi[a] - lo[a];
        // A flat region still gets a cell of some depth.
        if (!(l > 1e-6 * extent)) l = 1e-6 * extent;
        // A margin of 1 percent on each side keeps the outermost nodes off the edge of the grid.
        b.grid.x0[a] = lo[a] - 0.01 * l;
        len[a] = 1.02 * l;
    }
    // Edge of a cube holding one node on average. 500 nodes in a 20 x 10 x 5 box give lengths
    // 20.4, 10.2 and 5.1, an edge of 1.285, and so 15 x 7 x 3 cells.
    const double e = std::cbrt(len[0] * len[1] * len[2] / static_cast<double>(n));
    for (int a = 0; a < 3; ++a) {
        const double k = e > 0.0 ? std::floor(len[a] / e) : 1.0;
        b.grid.n[a] = static_cast<int32_t>(std::clamp(k, 1.0, 1.0e6));
        b.grid.dx[a] = len[a] / b.grid.n[a];
    }
    // Keep the cell count near the node count.
    while (b.grid.cells() > 8 * static_cast<int64_t>(n) + 8) {
        // Halves the direction with the most cells. This matters for flat regions: 100 nodes on a
        // 1 x 1 sheet start with 464 x 464 x 1 cells and end with 14 x 29 x 1, below the limit of
        // 808.
        const int a = static_cast<int>(std::max_element(b.grid.n, b.grid.n + 3) - b.grid.n);
        b.grid.n[a] = std::max(1, b.grid.n[a] / 2);
        b.grid.dx[a] = len[a] / b.grid.n[a];
    }
    std::vector<int64_t> cell_of(static_cast<size_t>(b.nodes) + 1, 0);
    for (int32_t k : b.region_nodes) cell_of[static_cast<size_t>(k)] = b.grid.cell(b.xn(k));
    bucket(b.grid, cell_of, b.region_nodes, b.node_ptr, b.node_list);
    // Empty cells are left out of the volume, so a hollow or L-shaped region does not get too
    // large a node spacing.
    int64_t filled = 0;
    for (size_t c = 0; c + 1 < b.node_ptr.size(); ++c) filled += b.node_ptr[c + 1] > b.node_ptr[c] ? 1 : 0;
    b.spacing = std::cbrt(b.grid.dx[0] * b.grid.dx[1] * b.grid.dx[2] * static_cast<double>(filled) / static_cast<double>(n));
    std::vector<int64_t> face_cell(static_cast<size_t>(b.faces) + 1, 0);
    b.fmax = 0.0;
    for (int32_t F : b.boundary) {
        // A face is filed in the one cell that holds its centre, so searches must widen their box
        // to find faces that reach in from neighbouring cells.
        face_cell[static_cast<size_t>(F)] = b.grid.cell(b.centre[static_cast<size_t>(F)].data());
        b.fmax = std::max(b.fmax, b.size[static_cast<size_t>(F)]);
    }
    bucket(b.grid, face_cell, b.boundary, b.face_ptr, b.face_list);
}

// Visits the faces bucketed in cells overlapping the box [lo, hi]; the
// visitor returns true to stop.
template <class Visit>
bool faces_in_box(const Burn& b, const double* lo, const double* hi, Visit visit) {
    int32_t i0[3], i1[3];
    for (int a = 0; a < 3; ++a) {
        // Box corners outside the grid are clamped by axis, so callers may pad the box freely.
        i0[a] = b.grid.axis(lo, a);
        i1[a] = b.grid.axis(hi, a);
    }
    for (int32_t k = i0[2]; k <= i1[2]; ++k)
        for (int32_t j = i0[1]; j <= i1[1]; ++j)
            for (int32_t i = i0[0]; i <= i1[0]; ++i) {
                const int64_t c = i + int64_t{b.grid.n[0]} * (j + int64_t{b.grid.n[1]} * k);
                for (int32_t q = b.face_ptr[static_cast<size_t>(c)]; q < b.face_ptr[static_cast<size_t>(c + 1)]; ++q)
                    if (visit(b.face_list[static_cast<size_t>(q)])) return true;
            }
    return false;
}

// Two boundary faces lying on each other with opposite normals (where two
// separately meshed explosive bodies touch) let the front pass.
void coincident_pairs(Burn& b) {
    // 0.7 of the largest face size is about half the diagonal of a square face of that size.
    const double r = 0.7 * b.fmax;
    for (int32_t F : b.boundary) {
        // A face against an element outside the record stays closed even when another face lies on
        // it.
        if (b.pair[static_cast<size_t>(F)] < 0) continue;
        const auto& cf = b.centre[static_cast<size_t>(F)];
        const auto& nf = b.normal[static_cast<size_t>(F)];
        const double lo[3] = {cf[0] - r, cf[1] - r, cf[2] - r}, hi[3] = {cf[0] + r, cf[1] + r, cf[2] + r};
        faces_in_box(b, lo, hi, [&](int32_t G) {
            if (G == F || b.pair[static_cast<size_t>(G)] < 0) return false;
            const auto& cg = b.centre[static_cast<size_t>(G)];
            const auto& ng = b.normal[static_cast<size_t>(G)];
            // Opposite within about 26 degrees, as the cosine of the angle between the normals
            // must be -0.9 or less.
            if (dot3(nf.data(), ng.data()) > -0.9) return false;
            double v[3] = {cg[0] - cf[0], cg[1] - cf[1], cg[2] - cf[2]};
            const double d = std::sqrt(dot3(v, v));
            // The centres may be apart by half the larger face size, so meshes that do not match
            // across the interface still pair.
            if (d > 0.5 * std::max(b.size[static_cast<size_t>(F)], b.size[static_cast<size_t>(G)])) return false;
            // The offset between the centres must lie almost in the face plane. Faces across a
            // real gap have an offset along the normal and stay closed; d = 0 is a perfect match
            // and skips the division.
            if (d > 0.0 && std::fabs(dot3(nf.data(), v)) / d > 0.2) return false;
            b.pair[static_cast<size_t>(F)] = b.pair[static_cast<size_t>(G)] = 1;
            // Returning false goes on with the search, so one face can open several smaller faces
            // lying on it.
            return false;
        });
    }
}

// Whether the segment from a to node n (unit direction u) is blocked by a
// boundary face; faces of node `exclude` never block.
bool blocked(const Burn& b, const double* a, int32_t n, const double* u, int32_t exclude) {
    if (b.boundary.empty()) return false;
    const double* p = b.xn(n);
    // Faces are filed by their centre, so the box around the segment grows by about half a face
    // diagonal.
    const double r = 0.7 * b.fmax;
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(a[k], p[k]) - r;
        hi[k] = std::max(a[k], p[k]) + r;
    }
    const double s = b.spacing;
    return faces_in_box(b, lo, hi, [&](int32_t F) {
        // Interfaces opened by coincident_pairs let the front pass.
        if (b.pair[static_cast<size_t>(F)] == 1) return false;
        const double* nf = b.normal[static_cast<size_t>(F)].data();
        // A segment within about 0.6 degrees of the face plane counts as running along the face
        // and not through it.
        if (std::fabs(dot3(nf, u)) < 0.01) return false;
        const double* cf = b.centre[static_cast<size_t>(F)].data();
        double c[3], dp[3], da[3];
        for (int k = 0; k < 3; ++k) {
            // The plane is moved along the normal by 5 percent of the node spacing, so that a node
            // lying on the face is not cut off by it. With the face at z = 0, normal +z and
            // spacing 1, a node at z = 0 and a start at z = -3 are both below 0.05 and on the same
            // side.
            c[k] = cf[k] + 0.05 * s * nf[k];
            dp[k] = p[k] - c[k];
            da[k] = a[k] - c[k];
        }
        // Both ends on one side means no crossing. This also ties the test to the segment, because
        // the ray test below gets the start and direction but not the end node.
        if (dot3(dp, nf) * dot3(da, nf) > 0.0) return false;
        int32_t nodes[16] = {};
        get_face_nodes(F, nodes);
        const bool tri = nodes[3] == 0;
        for (int k = 0; k < (tri ? 3 : 4); ++k)
            if (nodes[k] == exclude) return false;
        double q[4][3];
        for (int k = 0; k < (tri ? 3 : 4); ++k)
            for (int d = 0; d < 3; ++d) q[k][d] = b.xn(nodes[k])[d] + 0.01 * s * nf[d];
        int hit = 0;
        double distance = 0.0;
        double origin[3] = {a[0], a[1], a[2]}, dir[3] = {u[0], u[1], u[2]};
        shadow_parloc_tri(q[0], q[1], q[2], origin, dir, hit, 0, distance, 0.0);
        // A quadrilateral is tested as the triangles 0-1-2 and 0-2-3; the second is needed just
        // when the first is missed.
        if (hit == 0 && !tri) shadow_parloc_tri(q[0], q[2], q[3], origin, dir, hit, 0, distance, 0.0);
        return hit != 0;
    });
}

// Whether the propagation from m to n crosses a gap between two boundary
// faces facing each other.
bool gap(const Burn& b, int32_t n, int32_t m, const double* u) {
    const int32_t pn = db_word(ip_node_face_ptr, n), qn = db_word(ip_node_face_ptr, int64_t{n} + 1);
    const int32_t pm = db_word(ip_node_face_ptr, m), qm = db_word(ip_node_face_ptr, int64_t{m} + 1);
    const auto flag = [&](int32_t F) {
        if (F < 1 || F > b.faces) return false;
        // At run time the boundary is that of the record after erosion, so the flags of
        // region_faces are used and not the stored exterior-face flags.
        return b.runtime ? b.use[static_cast<size_t>(F)] != 0 : db_word(ip_face_ext, F) != 0;
    };
    for (int32_t i = pn; i < qn; ++i) {
        const int32_t B = db_word(ip_node_face_list, i);
        if (!flag(B)) continue;
        for (int32_t j = pm; j < qm; ++j) {
            const int32_t L = db_word(ip_node_face_list, j);
            if (!flag(L)) continue;
            // Faces that no region element uses have a zero normal, so their product is 0 and they
            // never count as facing.
            const double* nb = b.normal[static_cast<size_t>(B)].data();
            const double* nl = b.normal[static_cast<size_t>(L)].data();
            if (dot3(nb, nl) < -0.8 && dot3(nl, u) > 0.2 * b.h[static_cast<size_t>(n)]) return true;
        }
    }
    return false;
}

// Result of one record's computation.
struct Outcome {
    // first and last start reversed, so the first time found replaces both; they keep these values
    // when no integration point gets a time.
    double first = 1e20, last = -1e20;
    int32_t iterations = 1;
    bool computed = false;
};

// Node times of one record, then the integration points.
Outcome compute_record(Burn& b, const Record& c, int32_t r, const double* point, double td) {
    Outcome out;
    const int32_t line = c.h + 2;
    const size_t nn = static_cast<size_t>(b.nodes) + 1;
    if (!b.runtime) {
        // Set-up rebuilds the region for each record. At run time node_data has already filled it.
        b.region.assign(nn, 0);
        std::vector<int> marks(static_cast<size_t>(b.nodes), 0);
        int kind = c.entype, id = c.enid;
        korvane::error_code(kDetonation, r, line, 1);
        mark_nodes_in_entity(marks.data(), kind, id, kDetonation);
        for (int32_t k = 1; k <= b.nodes; ++k) b.region[static_cast<size_t>(k)] = marks[static_cast<size_t>(k - 1)] != 0 ? 1 : 0;
    }
    b.region_nodes.clear();
    for (int32_t k = 1; k <= b.nodes; ++k) {
        // Times are found at corner nodes alone; clearing the flag keeps other nodes out of the
        // region.
        if (b.region[static_cast<size_t>(k)] == 1 && b.vertex[static_cast<size_t>(k)] == 0) b.region[static_cast<size_t>(k)] = 0;
        if (b.region[static_cast<size_t>(k)] != 1) continue;
        // A region node without a positive speed would lead to a division by zero in front_time,
        // so it is an error: either no explosive element touches it or the explosive there has no
        // speed.
        if (!(b.dn[static_cast<size_t>(k)] > 0.0f)) {
            // An explosive of no detonation speed D is named at its own
            // field (line 3 field 7 of its card) with the value.
            const int32_t m = b.stalled[static_cast<size_t>(k)];
            // Names the material when its own D is the cause. If D is positive and the scaling
            // brought the speed to 0 or below, the general message for the command applies.
            if (m != 0 && !(parm(m, 21) > 0.0)) {
                const MaterialCardPlace at = material_card_place(m);
                korvane::error_detail("field 7 (D) = " + korvane::info_real_text(parm(m, 21)) +
                                      "; a *DETONATION lights this explosive: D must be above 0");
                korvane::error0(1000 + kJwl, at.record, 3 + at.title_lines, 7, 315, 1);
            }
            korvane::error0(kDetonation, r, line, 2, 315, 1);
        }
        b.region_nodes.push_back(k);
    }
    if (b.region_nodes.empty()) {
        // An empty region is an error in set-up, but at run time it is accepted, for example when
        // all explosive elements of the record have eroded.
        if (!b.runtime) korvane::error0(kDetonation, r, line, 2, 141, 1);
        return out;
    }
    out.computed = true;
    // The order is fixed: make_grid files the boundary faces found here, and coincident_pairs
    // searches those cells with fmax from make_grid.
    region_faces(b);
    make_grid(b);
    coincident_pairs(b);

    int geo_kind = 0;
    double geo[16] = {};
    if (c.gid != 0) {
        int id = c.gid;
        get_geo_data(id, geo_kind, geo, 0);
        if (id <= 0) korvane::error0(kDetonation, r, c.h + 3, 1, 5, 1);
    }
    // Times, directions and states start afresh for each record; the earliest time across records
    // is settled at the integration points.
    b.t.assign(nn, kUnreached);
    b.dir.assign(nn, {0.0f, 0.0f, 0.0f});
    b.status.assign(nn, 0);
    const double limit = c.rd != 0.0 ? c.rd : 1e20;
    int32_t reached = 0;
    for (int32_t k : b.region_nodes) {
        const double* p = b.xn(k);
        double a[3], u[3] = {0, 0, 0}, d = 0.0;
        if (c.gid != 0) {
            double toward[3] = {0, 0, 0};
            geometry_distance(p, geo, geo_kind, 0.0, d, toward);
            if (d > 0.0) {
                for (int q = 0; q < 3; ++q) {
                    // The start of the ray is the point of the geometry reached by going the
                    // distance d from the node along toward.
                    a[q] = p[q] + d * toward[q];
                    u[q] = -toward[q];  // the way the front travels
                }
            } else {
                // A node with no positive distance to the geometry is lit at the start time and
                // needs no blocking test.
                d = 0.0;
                for (int q = 0; q < 3; ++q) a[q] = p[q];
            }
        } else {
            for (int q = 0; q < 3; ++q) {
                a[q] = point[q];
                u[q] = p[q] - point[q];
            }
            d = std::sqrt(dot3(u, u));
            if (d > 0.0)
                for (double& v : u) v /= d;
        }
        // Strictly closer than the limit; written as a negation so that a NaN distance is rejected
        // as well.
        if (!(d < limit)) continue;
        // A node in shadow keeps the unreached time and is left to the propagation passes.
        if (d > 0.0 && blocked(b, a, k, u, 0)) continue;
        const size_t s = static_cast<size_t>(k);
        b.t[s] = static_cast<float>(front_time(td, d, b.dn[s], b.r0n[s], b.cn[s]));
        b.status[s] = 1;
        b.dir[s] = {static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])};
        ++reached;
    }
    const int32_t n_region = static_cast<int32_t>(b.region_nodes.size());
    // Runs when some node was not lit directly and no radius is given; with a radius, nodes beyond
    // it must stay unlit.
    if (c.rd == 0.0 && reached < n_region) {
        const bool gap_test = iglobal(w::model_version) == 1;
        for (int pass = 2; pass <= kMaxPasses; ++pass) {
            out.iterations = pass;
            int32_t count = 0;
            for (int32_t n : b.region_nodes) {
                const size_t sn = static_cast<size_t>(n);
                // Hops are limited to twice the largest corner distance at the node, and to ten
                // node spacings where elements are very large or long.
                const float radius = std::min(2.0f * b.h[sn], static_cast<float>(10.0 * b.spacing));
                const double* pn = b.xn(n);
                int32_t lo[3], hi[3];
                for (int a = 0; a < 3; ++a) {
                    const int32_t i = b.grid.axis(pn, a);
                    // Whole cells covering the radius, rounded up: a radius of 2.5 with cells of
                    // 1.0 gives 3 cells each way.
                    const int32_t reach = static_cast<int32_t>(radius / b.grid.dx[a]) + 1;
                    lo[a] = std::max(0, i - reach);
                    hi[a] = std::min(b.grid.n[a] - 1, i + reach);
                }
                for (int32_t kz = lo[2]; kz <= hi[2]; ++kz)
                    for (int32_t ky = lo[1]; ky <= hi[1]; ++ky)
                        for (int32_t kx = lo[0]; kx <= hi[0]; ++kx) {
                            const int64_t cell = kx + int64_t{b.grid.n[0]} * (ky + int64_t{b.grid.n[1]} * kz);
                            for (int32_t q = b.node_ptr[static_cast<size_t>(cell)]; q < b.node_ptr[static_cast<size_t>(cell + 1)]; ++q) {
                                const int32_t m = b.node_list[static_cast<size_t>(q)];
                                const size_t sm = static_cast<size_t>(m);
                                // A source must be reached already and not be later than n. One
                                // improved in this same pass waits for the next, so the front
                                // advances by at most one hop per pass.
                                if (m == n || b.t[sm] > b.t[sn] || b.status[sm] == 0 || b.status[sm] == pass) continue;
                                const double* pm = b.xn(m);
                                double u[3] = {pn[0] - pm[0], pn[1] - pm[1], pn[2] - pm[2]};
                                const double d = std::sqrt(dot3(u, u));
                                if (d > radius || !(d > 0.0)) continue;
                                for (double& v : u) v /= d;
                                // Rounding can push the product of two unit vectors just past 1,
                                // where acos gives NaN and the candidate would be lost at the test
                                // below.
                                const double cosine = std::clamp(u[0] * b.dir[sm][0] + u[1] * b.dir[sm][1] + u[2] * b.dir[sm][2], -1.0, 1.0);
                                // Source time plus travel at the mean speed plus the turning
                                // delay. From t = 1.0 over d = 2 with speeds 7 and 9, and a 90
                                // degree turn at phi = 0.1, this is 1.0 + 0.25 + 0.157 = 1.407.
                                const double candidate = b.t[sm] + d / ((b.dn[sn] + b.dn[sm]) / 2.0) + std::acos(cosine) * c.phi;
                                // A new time must be more than 0.1 percent earlier, so tiny gains
                                // do not cause endless updates: against 2.0 it must be below
                                // 1.998. This cheap test comes before the costly face searches.
                                if (!(0.999 * b.t[sn] > candidate)) continue;
                                if (blocked(b, pm, n, u, m)) continue;
                                if (gap_test && gap(b, n, m, u)) continue;
                                b.t[sn] = static_cast<float>(candidate);
                                // Marks the node as changed in this pass, which bars it as a
                                // source until the next one.
                                b.status[sn] = pass;
                                b.dir[sn] = {static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])};
                            }
                        }
                if (b.t[sn] < 1.0e10f) ++count;
            }
            // Ends once every region node has a time. A node that can never be reached keeps the
            // loop going up to the last pass, and that number is echoed.
            if (count >= n_region) break;
        }
    }

    // Integration points: corner times weighted by the linear shape functions.
    int32_t corners[8];
    double xi[4] = {}, w[8] = {};
    for (int32_t f = 1; f <= 9; ++f) {
        const int32_t nc = db_family_corners[f];
        // Selects the linear shape functions by corner count: 4, 8 or the remaining families.
        const int32_t shape = nc == 4 ? 1 : (nc == 8 ? 2 : 7);
        const int32_t nip = element_nip(f);
        for (int32_t e = 1; e <= iglobal(f); ++e) {
            if (element_mat_type(e, f) != kJwl || !b.element_in_scope(e, f)) continue;
            element_corner_nodes(e, f, corners);
            for (int32_t g = 1; g <= nip; ++g) {
                std::fill(xi, xi + 4, 0.0);
                ip_parloc(f, g, xi);
                std::fill(w, w + 8, 0.0);
                element_sfun_geo(xi, shape, w);
                double sw = 0.0, swt = 0.0;
                for (int k = 0; k < nc; ++k) {
                    const float tk = b.t[static_cast<size_t>(corners[k])];
                    // Corners without a time are left out and the weights of the others rescaled
                    // by sw. Weights 0.5, 0.3, 0.1, 0.1 with times 1, 2, none, 3 give 1.4 / 0.9 =
                    // 1.556.
                    if (!(tk < 1.0e8f)) continue;
                    sw += w[k];
                    swt += w[k] * tk;
                }
                // No reached corner carries weight, so the stored time stays as it was.
                if (!(sw > 0.0)) continue;
                double time = swt / sw;
                out.first = std::min(out.first, time);
                out.last = std::max(out.last, time);
                double stored = 0.0;
                get_history_variable(e, f, g, 5, stored);
                // A stored 0 means no time yet, so a true time of 0 is saved as a tiny positive
                // number; otherwise a later record could overwrite it.
                if (time == 0.0) time = static_cast<double>(1.0e-20f);
                // Keeps the earliest time over all records, whatever their order.
                if (time < stored || stored == 0.0) store_history_variable(e, f, g, 5, time);
            }
        }
    }
    return out;
}

Burn fresh_burn(bool runtime) {
    Burn b;
    b.runtime = runtime;
    b.nodes = iglobal(w::node_count);
    b.faces = iglobal(w::face_count);
    b.x = db_segment(ip_node_coord).ptr;
    // node_data sets region flags at run time, so the vector must exist before it is called.
    if (runtime) b.region.assign(static_cast<size_t>(b.nodes) + 1, 0);
    return b;
}

void echo_deferred(const Record& c, int32_t r) {
    echo_i("  COMMAND ID", c.coid);
    echo_c("  TITLE", c.title.empty() ? std::string("-no title-") : c.title);
    echo_c("  Entity type", entity_name(c.entype));
    echo_i("  Entity ID", c.enid == -100 ? 0 : c.enid);
    static constexpr const char* names[3] = {"  xd", "  yd", "  zd"};
    static constexpr const char* fnames[3] = {"  xd (function ID)", "  yd (function ID)", "  zd (function ID)"};
    for (int k = 0; k < 3; ++k) {
        // A coordinate given by a function has no number before the trigger, so the user id of the
        // function is shown instead.
        const int32_t id = idata(r, k + 1);
        if (id != 0) echo_i(fnames[k], curve_i2u(id));
        else echo_r(names[k], c.x[k]);
    }
    echo_i("  td (function ID)", curve_i2u(idata(r, 4)));
    korvane::write_blank();
}

// Set-up mode: every static record computed and echoed; deferred records echoed.
void compute_setup() {
    const int32_t n = records(kDetonation);
    Burn b = fresh_burn(false);
    // Node data does not depend on the record, so one call serves them all; its errors are
    // therefore reported against record 1.
    node_data(b, 1, 2);
    korvane::write_iinfo("[ DETONATION ]", 0, 30, 0);
    korvane::write_blank();
    for (int32_t r = 1; r <= n; ++r) {
        const Record c = read_record(r);
        // init_cards must have set this flag. A deferred record has no start time yet and is
        // computed by compute_runtime after its trigger.
        if (idata(r, 5) == 1) {
            echo_deferred(c, r);
            continue;
        }
        const Outcome o = compute_record(b, c, r, c.x, c.td);
        echo_i("  COMMAND ID", c.coid);
        echo_c("  TITLE", c.title.empty() ? std::string("-no title-") : c.title);
        echo_c("  Entity type", entity_name(c.entype));
        echo_i("  Entity ID", c.enid == -100 ? 0 : c.enid);
        echo_r("  xd", c.x[0]);
        echo_r("  yd", c.x[1]);
        echo_r("  zd", c.x[2]);
        echo_r("  td", c.td);
        echo_r("  td (first element)", o.first);
        echo_r("  td (last element)", o.last);
        echo_r("  Rd", c.rd);
        echo_r("  phi", c.phi);
        echo_i("  Geometry ID", c.gid);
        echo_i("  Number of iterations", o.iterations);
        korvane::write_blank();
    }
}

// Run-time mode for one triggered record.
void compute_runtime(int32_t r) {
    const Record c = read_record(r);
    Burn b = fresh_burn(true);
    b.part_marks.assign(static_cast<size_t>(std::max(part_count(), 1)), 0);
    mark_parts(c.entype, c.enid, b.part_marks, 0);
    node_data(b, r, c.h + 2);
    // Point and time are those stored by programmed_burn at the trigger, not the reals of the
    // record, which may be functions.
    const double point[3] = {rdata_ref(r, 1), rdata_ref(r, 2), rdata_ref(r, 3)};
    compute_record(b, c, r, point, rdata_ref(r, 4));
}

// Checks the records and fills the two segments.
void init_cards() {
    const int32_t n = records(kDetonation);
    auto id = db_segment(ip_detonation_idata);
    auto rd = db_segment(ip_detonation_rdata);
    for (int64_t k = 1; k <= std::min<int64_t>(5LL * n, id.count); ++k) id(k) = 0;
    for (int64_t k = 1; k <= std::min<int64_t>(4LL * n, rd.count); ++k) rd(k) = 0.0;
    // Collects the parts of every deferred record. The second loop needs the complete set, so the
    // two loops cannot be merged.
    std::vector<int32_t> deferred(static_cast<size_t>(std::max(part_count(), 1)), 0);
    for (int32_t r = 1; r <= n; ++r) {
        const Record c = read_record(r);
        // A record is deferred exactly when td refers to a function; the checks below apply to
        // deferred records alone.
        if (c.fcn[3] == 0) continue;
        // Deferred records must name parts, since the run-time scope and the waiting times are
        // both kept per part.
        if (c.entype != 6 && c.entype != 7) korvane::error0(kDetonation, r, c.h + 2, 1, 340, 1);
        if (c.gid != 0) korvane::error0(kDetonation, r, c.h + 3, 1, 344, 1);
        if (c.fcn[4] != 0 || c.fcn[5] != 0) korvane::error0(kDetonation, r, c.h + 2, 7, 341, 1);
        for (int k = 0; k < 4; ++k) {
            if (c.fcn[k] == 0) continue;
            const int32_t internal = curve_u2i(c.fcn[k], 0);
            // Field k + 3 because the two entity fields come first on the line: xd is field 3 and
            // td field 6.
            if (internal == 0) korvane::error1(kDetonation, r, c.h + 2, k + 3, 143, 1, c.fcn[k], 0, 0);
            idata_ref(r, k + 1) = internal;
        }
        idata_ref(r, 5) = 1;
        for (int k = 0; k < 3; ++k) rdata_ref(r, k + 1) = c.x[k];
        // No start time is known until the trigger curve becomes positive.
        rdata_ref(r, 4) = kWaiting;
        korvane::error_code(kDetonation, r, c.h + 2, 2);
        mark_parts(c.entype, c.enid, deferred, kDetonation);
    }
    for (int32_t r = 1; r <= n; ++r) {
        if (idata(r, 5) == 1) continue;
        const Record c = read_record(r);
        std::vector<int32_t> parts(deferred.size(), 0);
        korvane::error_code(kDetonation, r, c.h + 2, 2);
        if (c.entype == 6 || c.entype == 7) {
            mark_parts(c.entype, c.enid, parts, kDetonation);
        } else {
            // A static record may name other entities, so its parts are found through the elements
            // that have a marked corner node.
            std::vector<int> marks(static_cast<size_t>(iglobal(w::node_count)), 0);
            int kind = c.entype, eid = c.enid;
            mark_nodes_in_entity(marks.data(), kind, eid, kDetonation);
            int32_t corners[8];
            for (int32_t f = 1; f <= 9; ++f)
                for (int32_t e = 1; e <= iglobal(f); ++e) {
                    element_corner_nodes(e, f, corners);
                    for (int k = 0; k < db_family_corners[f]; ++k)
                        if (marks[static_cast<size_t>(corners[k] - 1)] != 0) {
                            const int32_t p = element_pid(e, f);
                            if (p >= 1 && p <= static_cast<int32_t>(parts.size())) parts[static_cast<size_t>(p - 1)] = 1;
                            // One marked corner is enough to count the part.
                            break;
                        }
                }
        }
        // A static and a deferred record must not share a part, because init_waiting_times would
        // overwrite the static times there with 1e20.
        for (size_t p = 0; p < parts.size(); ++p)
            if (parts[p] == 1 && deferred[p] == 1)
                korvane::error1(kDetonation, r, c.h + 2, 2, 342, 1, part_i2u(static_cast<int32_t>(p + 1)), 0, 3);
    }
}

// Points of deferred commands wait with time 1e20.
void init_waiting_times() {
    const int32_t n = records(kDetonation);
    std::vector<int32_t> parts(static_cast<size_t>(std::max(part_count(), 1)), 0);
    bool any = false;
    for (int32_t r = 1; r <= n; ++r) {
        // Static records keep the times that compute_setup stored.
        if (idata(r, 5) != 1) continue;
        mark_parts(record_int(kDetonation, 3, r), record_int(kDetonation, 4, r), parts, 0);
        any = true;
    }
    if (!any) return;
    for (int32_t f = 1; f <= 9; ++f)
        for (int32_t e = 1; e <= iglobal(f); ++e) {
            const int32_t p = element_pid(e, f);
            if (p < 1 || p > static_cast<int32_t>(parts.size()) || parts[static_cast<size_t>(p - 1)] != 1) continue;
            if (element_mat_type(e, f) != kJwl) continue;
            // Without this a point would hold 0, which means no time yet and not a front still to
            // come.
            for (int32_t g = 1; g <= element_nip(f); ++g) store_history_variable(e, f, g, 5, kWaiting);
        }
}

// When true, the current state variables live on the engine and the store must be refreshed before
// it is read.
bool histories_on_gpu() { return iglobal(w::gpu_materials) == 1 && gpu_engine_exists(); }

// State variables of every solid family between the engine and the store.
void gpu_history(int direction) {
    // Direction 1 copies from the engine to the store, any other value from the store to the
    // engine. Families without elements or without a history segment are passed over.
    for (int32_t f = 1; f <= 9; ++f) {
        if (iglobal(f) <= 0) continue;
        double* history = db_segment(f_history[f]).ptr;
        if (history == nullptr) continue;
        int32_t type = f, kind = 9;
        if (direction == 1) gpu_get_memory_double_(type, kind, history);
        else gpu_set_memory_double_(type, kind, history);
    }
}

}  // namespace

// The order matters: init_cards sets the deferred flags that the other two read, compute_setup
// stores the static times, and the waiting times go in last.
void init_programmed_burn() {
    init_cards();
    compute_setup();
    init_waiting_times();
}

// Finds the records whose trigger curve has become positive at the current time, fixes their start
// point and time, and then computes them. Steps without a trigger cost just the curve evaluations
// and move no histories.
void programmed_burn() {
    const int32_t n = records(kDetonation);
    if (n < 1) return;
    const double t = rglobal(w::time);
    std::vector<int32_t> triggered;
    for (int32_t r = 1; r <= n; ++r) {
        if (idata(r, 5) != 1) continue;
        double v = 0.0;
        // For a deferred record the function given as td is a switch, not a time: the front starts
        // at the first call where its value is above 0.
        load_curve(idata(r, 4), t, v);
        if (!(v > 0.0)) continue;
        double x[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = record_real(kDetonation, k + 1, r);
            // Coordinate functions are evaluated once, at the trigger time, so the start point
            // does not move afterwards.
            if (idata(r, k + 1) != 0) load_curve(idata(r, k + 1), t, x[k]);
            if (!std::isfinite(x[k])) korvane::error0(kDetonation, r, 0, k + 3, 343, 1);
        }
        // State 2 fails the test at the top of the loop, so a record fires once.
        idata_ref(r, 5) = 2;
        for (int k = 0; k < 3; ++k) rdata_ref(r, k + 1) = x[k];
        rdata_ref(r, 4) = t;
        triggered.push_back(r);
        korvane::write_iinfo("[ DETONATION TRIGGER ]", 0, 30, 0);
        echo_i("  COMMAND ID", record_int(kDetonation, 1, r));
        echo_r("  Time", t);
        echo_r("  xd", x[0]);
        echo_r("  yd", x[1]);
        echo_r("  zd", x[2]);
        korvane::write_blank();
    }
    if (triggered.empty()) return;
    const bool gpu = histories_on_gpu();
    // compute_runtime reads the stored times and the speed scaling, and the whole history block is
    // sent back afterwards. Without this fetch old values would be used and would overwrite the
    // engine's current ones.
    if (gpu) gpu_history(1);
    for (int32_t r : triggered) compute_runtime(r);
    if (gpu) gpu_history(2);
}
