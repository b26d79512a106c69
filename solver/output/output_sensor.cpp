/*
 * Turns sensor definitions from the deck into fixed-size slots and, during the run, samples the
 * solution at them for text time series. init_output_sensor resolves each point to what it watches
 * (a solid element, a truss end, a particle or gas region, a blast gauge) and records that in
 * ip_sensor_idata and ip_sensor_rdata, which the later functions share. It has to run first,
 * because those functions return early or skip sensors when the segments are too short.
 * write_output_sensor then interpolates, stores and prints the element-bound sensors, while
 * write_output_sensor_air sums the blast sources of the gauges. The location helpers at the end
 * also serve callers that need a point in a solid element.
 */
#include "solver/output/output_sensor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/loads/loads.h"
#include "solver/materials/damage.h"
#include "solver/materials/mat_history_info.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/coordinate_system.h"

namespace korvane {

namespace {

constexpr int kKeyword = 100;
constexpr int kAirBlastKeyword = 148;
constexpr int kBlast1dKeyword = 224;
constexpr int kSensorUnit = 109;
constexpr int kBlastUnit = 155;
constexpr int kSensorSlot = 27;
constexpr int kBlastSlot = 81;
constexpr int kRebarUnit = 123;
constexpr int kRebarSlot = 37;
// Negative values in the second command integer select a sensor type; a positive value there is a
// user part ID and 0 means no part restriction.
constexpr int kRebarType = -8;
constexpr int kGasUnit = 158;
constexpr int kGasSlot = 86;
// Discrete-particle sensors of a particle domain.
constexpr int kParticleType = -7;
constexpr int kParticleUnit = 132;
constexpr int kParticleSlot = 50;
constexpr int kParticleDomainKeyword = 132;
constexpr int kSphType = -9;
constexpr int kSphUnit = 136;
constexpr int kSphSlot = 56;
// Words per sensor in the integer segment. Word 19 holds the sensor kind and decides how the
// others read: for kind 1, words 1 to 7 are nearest node, element, family, integration point,
// coordinate system, mode and exterior face, and word 8 a followed particle; for kind 3, words 1
// to 3 are node, rebar node and truss.
constexpr int kIntWords = 20;
// Words per sensor in the real segment. Words 0 to 3 hold the global point and radius, 4 to 6 the
// starting position and, for kind 1, 9 to 12 the parametric coordinates; the higher words are
// reused with different meanings by different kinds.
constexpr int kRealWords = 100;
constexpr int kTitle = 80;
// A sensor farther outside its element than this (parametric excess) is
// reported: it then follows the nearest element.
constexpr double kOutsideTolerance = 1.0e-3;

const char* const kRule = "#--------------------------------------------------------------|--------|";
const char* const kHead = "#                            title                             |   id   |";

// The integration point count of families 1 to 9 sits in global words 260 to 268; another family
// yields 0, so loops over its points do nothing.
int points_of(int family) { return family >= 1 && family <= 9 ? iglobal(259 + family) : 0; }

// How far the parametric point lies outside the element (<= 0 inside).
double excess(const double* p, int family) {
    // The result is the worst violation of any bound, in parametric units rather than length. A
    // hexahedral point (0.5, -1.2, 0) gives 1.2 - 1 = 0.2, and the centre (0, 0, 0) gives -1.
    switch (family) {
        case 1: case 3: case 5:
            // Four coordinates, each bounded by 0 and 1.
            return std::max({p[0] - 1, p[1] - 1, p[2] - 1, p[3] - 1, -p[0], -p[1], -p[2], -p[3]});
        case 2: case 4: case 6:
            return std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}) - 1.0;
        case 7: case 8: case 9:
            // Three coordinates bounded by 0 and 1, and a fourth that runs from -1 to 1.
            return std::max({p[0] - 1, p[1] - 1, p[2] - 1, std::abs(p[3]) - 1, -p[0], -p[1], -p[2]});
        default:
            // Equal to the initial value of Candidate::v, so the strict comparison in locate never
            // accepts an element of an unknown family.
            return 1e20;
    }
}

// A coordinate system as rotation, origin o and origin velocity u. The defaults are the global
// system, for which rotate returns its input unchanged.
struct Frame {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows: the system's axes
    double o[3] = {0, 0, 0};
    double u[3] = {0, 0, 0};
};

Frame output_frame(int csys, int mode) {
    Frame f;
    if (csys == 0) return f;
    int kind = 0;
    double x[3], y[3], z[3];
    get_csys_data(csys, 0, 0, kind, f.o, x, y, z, f.u);
    for (int k = 0; k < 3; ++k) f.r[k] = x[k], f.r[3 + k] = y[k], f.r[6 + k] = z[k];
    // Mode 1 keeps the rotation but drops origin and velocity, so results are global quantities
    // merely expressed along the system's axes.
    if (mode == 1) f.o[0] = f.o[1] = f.o[2] = f.u[0] = f.u[1] = f.u[2] = 0.0;
    return f;
}

void rotate(const Frame& f, const double* a, double* b) {
    // b is written while a is still being read, so the two must not overlap.
    for (int i = 0; i < 3; ++i) b[i] = f.r[3 * i] * a[0] + f.r[3 * i + 1] * a[1] + f.r[3 * i + 2] * a[2];
}

// Symmetric tensor (xx yy zz xy yz zx) into the frame: R t R^T.
void rotate_tensor(const Frame& f, const double* t, double* out) {
    // Unpacks the six components into a full matrix. The shear entries go in as they are, so
    // strains have to come as tensor components, not as doubled engineering shears.
    const double m[9] = {t[0], t[3], t[5], t[3], t[1], t[4], t[5], t[4], t[2]};
    double a[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) a[3 * i + j] += f.r[3 * i + k] * m[3 * k + j];
    double b[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) b[3 * i + j] += a[3 * i + k] * f.r[3 * j + k];
    // Repacks in the input order: b[1] is xy, b[5] is yz and b[2] is zx.
    out[0] = b[0], out[1] = b[4], out[2] = b[8], out[3] = b[1], out[4] = b[5], out[5] = b[2];
}

// Largest eigenvalue of a symmetric tensor (xx yy zz xy yz zx).
double largest_eigenvalue(const double* s) {
    // Closed trigonometric solution on the deviator. For a uniaxial (3, 0, 0, 0, 0, 0) the mean m
    // is 1, the deviator 2, -1, -1, p2 is 6 / 6 = 1 and det is 2, so q = 1, the angle is 0 and the
    // result is 1 + 2 = 3.
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double a = s[0] - m, b = s[1] - m, c = s[2] - m;
    const double p2 = (a * a + b * b + c * c + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])) / 6.0;
    // A purely hydrostatic or zero tensor has three equal eigenvalues; returning here avoids
    // dividing by zero below.
    if (p2 <= 1e-300) return m;
    const double p = std::sqrt(p2);
    const double det = a * (b * c - s[4] * s[4]) - s[3] * (s[3] * c - s[4] * s[5]) + s[5] * (s[3] * s[4] - b * s[5]);
    // Rounding can push the ratio slightly beyond 1, where acos would return NaN.
    const double q = std::clamp(det / (2.0 * p2 * p), -1.0, 1.0);
    return m + 2.0 * p * std::cos(std::acos(q) / 3.0);
}

// Newton iterations on the parametric coordinates of a hexahedron, from a
// start inside or near it, until the point is met within 1e-12 of the element.
void refine_hex(int e, int f, const double* x, double* xi) {
    // A start that is not finite or is far outside is replaced by the element centre, component by
    // component, since Newton may not recover from it.
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(xi[k]) || std::abs(xi[k]) > 10.0) xi[k] = 0.0;
    // At most 50 steps. There is no status to return: when the limit is reached, xi holds the last
    // iterate.
    for (int it = 0; it < 50; ++it) {
        double at[3];
        xi_coord(e, f, xi, at);
        const double r[3] = {x[0] - at[0], x[1] - at[1], x[2] - at[2]};
        double J[9];
        // Jacobian by forward differences: column c is the change in global position for a step of
        // 1e-6 in xi[c], so each iteration costs four evaluations of xi_coord.
        for (int c = 0; c < 3; ++c) {
            double q[4] = {xi[0], xi[1], xi[2], xi[3]}, b[3];
            q[c] += 1e-6;
            xi_coord(e, f, q, b);
            for (int k = 0; k < 3; ++k) J[3 * k + c] = (b[k] - at[k]) / 1e-6;
        }
        const double det = J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) +
                           J[2] * (J[3] * J[7] - J[4] * J[6]);
        // With a singular Jacobian there is no step to take, and xi stays at the current estimate.
        if (std::abs(det) < 1e-300) return;
        double d[3];
        // Cramer's rule: the residual replaces column c, and the ratio of the determinants is the
        // correction of coordinate c.
        for (int c = 0; c < 3; ++c) {
            double m[9];
            std::copy(J, J + 9, m);
            for (int k = 0; k < 3; ++k) m[3 * k + c] = r[k];
            d[c] = (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                    m[2] * (m[3] * m[7] - m[4] * m[6])) / det;
        }
        for (int c = 0; c < 3; ++c) xi[c] += d[c];
        // The test is on the size of the step in parametric units, after it has been applied, so
        // the last correction is kept.
        if (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]) < 1e-12) return;
    }
}

// The best element so far in a search. Element 0 means that none was accepted, and v is the value
// of excess for it.
struct Candidate {
    int element = 0, family = 0;
    double xi[4] = {};
    double v = 1e20;
};

// The solid element holding the point (the one it lies least outside of),
// among the elements of part (0: every part).
Candidate locate(const double* x, int part) {
    Candidate best;
    // A full scan of all nine families, whose element counts are global words 1 to 9; the cost is
    // one parametric location per eligible element and call.
    for (int f = 1; f <= 9; ++f) {
        const int n = iglobal(f);
        for (int e = 1; e <= n; ++e) {
            // The cheap part and failure tests come before the parametric location, which is
            // iterative for hexahedra.
            if (part != 0 && element_pid(e, f) != part) continue;
            if (element_fail(e, f)) continue;
            double xi[4] = {};
            solid_parametric_location(e, f, x, xi);
            const double v = excess(xi, f);
            // Strictly less, so on an exact tie, as on a shared face, the lower family and then
            // the lower element number wins. A point outside the mesh still gets an element, with
            // v above zero; callers must judge v themselves.
            if (v < best.v) {
                best.element = e, best.family = f, best.v = v;
                std::copy(xi, xi + 4, best.xi);
            }
        }
    }
    return best;
}

// The truss nearest to point p and its nearer end (the first end when the
// foot of p lies in the first half); truss 0 when the model has none.
struct RebarEnd {
    // rebar_node numbers the rebar's own node table and node the structural node it refers to,
    // whose coordinates are used. All zeros means no truss was found.
    int32_t truss = 0, rebar_node = 0, node = 0;
};

RebarEnd nearest_rebar_end(const double* p) {
    RebarEnd best;
    const int32_t trusses = iglobal(w::rebar_truss_count), rebar_nodes = iglobal(w::rebar_node_count);
    if (trusses < 1) return best;
    const auto it = db_segment(ip_rebar_itruss);
    const auto in = db_segment(ip_rebar_inode);
    const auto coord = db_segment(ip_node_coord);
    // Both tables have 100 words per entry. The 64-bit factor keeps the products from overflowing
    // with large models, and a table that is too short is treated like a model without trusses.
    if (it.count < 100LL * trusses || in.count < 100LL * rebar_nodes) return best;
    double nearest = 1e300;
    for (int32_t t = 1; t <= trusses; ++t) {
        const int32_t r1 = it(100LL * (t - 1) + 1), r2 = it(100LL * (t - 1) + 2);
        const int32_t n1 = in(100LL * (r1 - 1) + 2), n2 = in(100LL * (r2 - 1) + 2);
        const double* x1 = coord.data() + 3LL * (n1 - 1);
        const double* x2 = coord.data() + 3LL * (n2 - 1);
        double d[3], q[3];
        for (int k = 0; k < 3; ++k) d[k] = x2[k] - x1[k], q[k] = p[k] - x1[k];
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Position of the foot along the truss, clamped to its ends; a truss of zero length uses
        // its first end. From (0,0,0) to (10,0,0) with p = (4,3,0), u is 40 / 100 = 0.4.
        const double u = dd > 0.0 ? std::clamp((q[0] * d[0] + q[1] * d[1] + q[2] * d[2]) / dd, 0.0, 1.0) : 0.0;
        // Squared distance from p to the foot. With u = 0.4 in that example it is 0 + 9 = 9, and
        // the first end is chosen because u does not exceed 0.5.
        double dist = 0.0;
        for (int k = 0; k < 3; ++k) dist += (q[k] - u * d[k]) * (q[k] - u * d[k]);
        if (dist < nearest) {
            nearest = dist;
            best.truss = t;
            best.rebar_node = u <= 0.5 ? r1 : r2;
            best.node = u <= 0.5 ? n1 : n2;
        }
    }
    return best;
}

void open_sensor_file(int unit, int slot) {
    // When the file can't be opened the header is skipped and the caller is not told.
    if (!ascii_open(unit, file_name_path(slot), AsciiStatus::unknown)) return;
    write_unit_system_out(unit);
    ascii_write_line(unit, kRule);
    ascii_write_line(unit, kHead);
    ascii_write_line(unit, kRule);
}


}  // namespace

void init_output_sensor() {
    using init_mesh::Records;
    using init_mesh::lab;
    const Records rec(kKeyword);
    const int n = rec.count;
    // Set before the early return, so a deck without sensors leaves 0 here and the other functions
    // stop at once. It counts sensors of every type; loops over it must filter on word 19 of the
    // slot.
    iglobal(w::sensor_count) = n;
    if (n <= 0) return;
    write_iinfo("[ OUTPUT SENSOR ]", 0, 17, 0);
    write_blank();

    // Counts by type; finite-element and rebar sensors and, with a gas grid,
    // gas point sensors (-10) and sensors on reactive gas particles (-6).
    // Discrete-particle sensors (-7) with a particle domain. Without a gas
    // grid, gas point sensors (-10) of a deck with a one-dimensional blast
    // are that blast's: it writes their rows before the first step, and the
    // run keeps no data for them.
    int fe = 0, blast = 0, rebar = 0, gas = 0, particle = 0, sph = 0;
    // Which types are accepted depends on the rest of the deck: a gas grid, a particle domain or a
    // one-dimensional blast has to be present for the matching negative types.
    const bool grid = iglobal(w::gas_grid) != 0;
    const bool particles = Records(kParticleDomainKeyword).count > 0;
    const bool blast_1d = !grid && Records(kBlast1dKeyword).count > 0;
    for (int i = 1; i <= n; ++i) {
        const int type = rec.i(i, 2);
        if (type > 0) ++fe;
        else if (type == 0) ++blast;
        else if (type == kRebarType) ++rebar;
        else if (grid && (type == -10 || type == -6)) ++gas;
        else if (particles && type == kParticleType) ++particle;
        else if (particles && type == kSphType) ++sph;
        // Particle and smoothed-particle sensors watch the particle domain:
        // without one they would have nothing to measure.
        else if (type == kParticleType || type == kSphType) error1(kKeyword, i, 1, 2, 14500, 1, type, 0, 0);
        else if (!(blast_1d && type == -10)) error1(kKeyword, i, 1, 2, 560, 1, type, 0, 0);
    }
    // The counters are added to, not assigned, so whatever they already hold is kept.
    iglobal(w::particle_sensor_count) += particle;
    iglobal(w::sph_sensor_count) += sph;
    iglobal(w::structural_sensor_count) += fe;
    // Type 0 counts as a blast sensor here even when the deck has no air-blast load and the sensor
    // ends up bound to an element.
    iglobal(w::blast_sensor_count) += blast;
    iglobal(w::rebar_sensor_count) += rebar;
    iglobal(w::gas_sensor_count) += gas;

    // Titles first, so that a duplicate report can name both instances.
    std::vector<std::string> titles(static_cast<size_t>(n));
    // The slots later copy exactly kTitle characters from each string, so each one must be at
    // least that long.
    for (int i = 1; i <= n; ++i) {
        int32_t nonblank = 0;
        set_title(rec.text(i, kTitle), titles[static_cast<size_t>(i - 1)], nonblank, kTitle);
    }
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (rec.i(i, 1) == rec.i(j, 1)) {
                error1(kKeyword, i, 1, 1, 110, 0, rec.i(i, 1), 0, 0);
                error1(kKeyword, j, 1, 1, 110, 1, rec.i(j, 1), 0, 0);
            }

    // Every finite-element sensor writes to sensor.out, type 0 included.
    if (iglobal(w::run_report) == 1) {
        if (fe + blast > 0) open_sensor_file(kSensorUnit, kSensorSlot);
        if (rebar > 0) open_sensor_file(kRebarUnit, kRebarSlot);
        if (blast > 0) open_sensor_file(kBlastUnit, kBlastSlot);
        if (gas > 0) open_sensor_file(kGasUnit, kGasSlot);
        if (particle > 0) open_sensor_file(kParticleUnit, kParticleSlot);
        if (sph > 0) open_sensor_file(kSphUnit, kSphSlot);
    }

    const bool air_blast = Records(kAirBlastKeyword).count > 0;
    // Slot i starts at kIntWords or kRealWords times (i - 1). The 64-bit constant keeps the size
    // from overflowing.
    auto idata = init_mesh::size_segment(ip_sensor_idata, int64_t{kIntWords} * n);
    auto rdata = init_mesh::size_segment(ip_sensor_rdata, int64_t{kRealWords} * n);
    init_mesh::size_segment(ip_sensor_title, int64_t{kTitle} * n);
    for (int i = 1; i <= n; ++i) {
        // Each special type fills its slot, echoes itself and continues with the next sensor; what
        // reaches the end of the loop body is bound to a solid element.
        int32_t* iw = idata.data() + int64_t{kIntWords} * (i - 1);
        double* rw = rdata.data() + int64_t{kRealWords} * (i - 1);
        const int id = rec.i(i, 1);
        int part_id = rec.i(i, 2);
        const int csys_id = rec.i(i, 3), mode = rec.i(i, 4), transform = rec.i(i, 7);
        double x[3] = {rec.r(i, 1), rec.r(i, 2), rec.r(i, 3)};
        double radius = rec.r(i, 4);
        // The include transform acts on the numbers as given in the deck, so it must come before
        // the conversion from the local system below.
        if (transform != 0) {
            keyword::include_transform_coordinate(x, transform);
            keyword::include_transform_radius(radius, transform);
            int32_t nid = 0, eid = 0, pid = 0;
            keyword::include_transform_id_off(nid, eid, pid, transform);
            // A zero or negative value is a type code, not a part ID, and must not be shifted.
            // Part 5 with an offset of 100 becomes 105.
            if (part_id > 0) part_id += pid;
        }
        int csys = 0;
        // Kept because x is overwritten with global coordinates, while the echo shows the values
        // in the sensor's own system.
        const double local[3] = {x[0], x[1], x[2]};
        if (csys_id != 0) {
            csys = csys_u2i(csys_id, 0);
            if (csys == 0) error1(kKeyword, i, 1, 3, 90, 1, csys_id, 0, 0);
            int kind = 0;
            double o[3], e1[3], e2[3], e3[3], u[3];
            get_csys_data(csys, 0, 0, kind, o, e1, e2, e3, u);
            // From local to global. With origin (10,0,0), e1 = (0,1,0) and e2 = (-1,0,0), the
            // local point (2,3,0) becomes (10 - 3, 2, 0) = (7, 2, 0).
            for (int k = 0; k < 3; ++k) x[k] = o[k] + local[0] * e1[k] + local[1] * e2[k] + local[2] * e3[k];
        }
        rw[0] = x[0], rw[1] = x[1], rw[2] = x[2], rw[3] = radius;
        int part = 0;
        if (part_id > 0) {
            // Zero is the "not found" result and is reported, because locate would read part 0 as
            // permission to search all parts.
            part = part_u2i(part_id, 0);
            if (part == 0) error1(kKeyword, i, 1, 2, 1, 1, part_id, 0, 0);
        }
        const int type = rec.i(i, 2);
        if (blast_1d && type == -10) {
            // The slot receives just the ID and the title; the distance is echoed straight from
            // the command and is not kept.
            iw[0] = id;
            std::string& t = titles[static_cast<size_t>(i - 1)];
            std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));
            if (iglobal(w::run_report) == 1 && i == n && fe + blast > 0) ascii_write_line(kSensorUnit, "#");
            write_cinfo(lab("  TITLE"), t, 30, kTitle);
            write_iinfo(lab("  Sensor ID"), id, 30, 1);
            write_cinfo(lab("  Sensor type"), "CFD BLAST 1D", 30, 12);
            write_rinfo(lab("  Distance"), rec.r(i, 1), 30);
            write_blank();
            continue;
        }
        const bool gas_sensor = grid && (type == -10 || type == -6);
        // Written as a negated comparison so that a NaN radius is rejected along with zero and
        // negative ones.
        if (type == kParticleType && !(radius > 0.0)) error1(kKeyword, i, 1, 4, 147, 1, id, 0, 0);
        if (iglobal(w::run_report) == 1) {
            // The row goes to the file of the sensor's type. Types without a file of their own,
            // including type 0, are listed in sensor.out.
            const int unit = gas_sensor ? kGasUnit
                             : type == kParticleType ? kParticleUnit
                             : type == kSphType ? kSphUnit
                             : (rec.i(i, 2) == kRebarType ? kRebarUnit : kSensorUnit);
            write_entity_row(unit, titles[static_cast<size_t>(i - 1)], 60, id);
            if (i == n) ascii_write_line(unit, "#");
        }
        // Gas sensors: the point (moving with the gas when Lagrangian) and,
        // for -10, the largest search radius of a cell with gas.
        if (gas_sensor) {
            // Kind 6 is a gas point sensor and kind 7 one on reactive gas particles; word 18
            // carries the Lagrangian switch as given in the command.
            iw[0] = id, iw[18] = rec.i(i, 5), iw[19] = type == -10 ? 6 : 7;
            // Starting position (4 to 6) and current position (29 to 31) both begin at the sensor
            // point.
            std::copy(rw, rw + 3, rw + 4);
            std::copy(rw + 4, rw + 7, rw + 29);
            std::string& t = titles[static_cast<size_t>(i - 1)];
            std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));
            write_cinfo(lab("  TITLE"), t, 30, kTitle);
            write_iinfo(lab("  Sensor ID"), id, 30, 1);
            write_cinfo(lab("  Sensor type"), "CFD", 30, 3);
            write_rinfo(lab("  x0"), x[0], 30);
            write_rinfo(lab("  y0"), x[1], 30);
            write_rinfo(lab("  z0"), x[2], 30);
            if (type == -10) write_rinfo(lab("  Max search radius"), radius, 30);
            // Type -6 is reported as Lagrangian whatever the command says.
            const char* lagrangian = type == -6 || rec.i(i, 5) == 1 ? "yes" : "no";
            write_cinfo(lab("  lagrangian"), lagrangian, 30, static_cast<int32_t>(std::string_view(lagrangian).size()));
            write_blank();
            continue;
        }
        // A discrete-particle sensor: a sphere of the particle domain, moving
        // with the particles when Lagrangian.
        if (type == kParticleType) {
            iw[0] = id, iw[2] = 0, iw[18] = rec.i(i, 5), iw[19] = 2;
            std::copy(rw, rw + 3, rw + 4);
            std::copy(rw + 4, rw + 7, rw + 29);
            std::string& t = titles[static_cast<size_t>(i - 1)];
            std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));
            write_cinfo(lab("  TITLE"), t, 30, kTitle);
            write_iinfo(lab("  Sensor ID"), id, 30, 1);
            write_cinfo(lab("  Sensor type"), "discrete particle", 30, 17);
            write_rinfo(lab("  x0"), x[0], 30);
            write_rinfo(lab("  y0"), x[1], 30);
            write_rinfo(lab("  z0"), x[2], 30);
            write_rinfo(lab("  Radius"), radius, 30);
            write_blank();
            continue;
        }
        // A smoothed-particle sensor: a point that follows the particle
        // nearest to it (always Lagrangian), a sphere that averages the
        // particles inside it, or a column that follows the highest particle
        // along an axis (command integer 6: 1, 2, 3 for x, y, z).
        if (type == kSphType) {
            // A missing, zero or negative radius means there is no sphere to average over, so the
            // sensor has to follow a particle.
            const bool lagrangian = rec.i(i, 5) == 1 || !(radius > 0.0);
            // Word 18 is set to 1 for a sensor forced to be Lagrangian, so later readers need not
            // repeat the radius test. Word 17 keeps the column axis.
            iw[0] = id, iw[2] = 0, iw[17] = rec.i(i, 6), iw[18] = lagrangian ? 1 : rec.i(i, 5), iw[19] = 4;
            std::copy(rw, rw + 3, rw + 4);
            std::copy(rw + 4, rw + 7, rw + 29);
            std::string& t = titles[static_cast<size_t>(i - 1)];
            std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));
            write_cinfo(lab("  TITLE"), t, 30, kTitle);
            write_iinfo(lab("  Sensor ID"), id, 30, 1);
            write_cinfo(lab("  Sensor type"), "SPH", 30, 3);
            write_rinfo(lab("  x0"), x[0], 30);
            write_rinfo(lab("  y0"), x[1], 30);
            write_rinfo(lab("  z0"), x[2], 30);
            write_rinfo(lab("  Radius"), radius, 30);
            write_cinfo(lab("  lagrangian"), lagrangian ? "yes" : "no", 30, lagrangian ? 3 : 2);
            write_blank();
            continue;
        }
        // A rebar sensor follows the nearer end of the truss nearest to it.
        if (rec.i(i, 2) == kRebarType) {
            const RebarEnd end = nearest_rebar_end(x);
            if (end.truss == 0) error1(kKeyword, i, 1, 2, 193, 1, id, 0, 0);
            // Words 2 and 3 hold a rebar node and a truss here, not an element and a family, so a
            // reader must check for kind 3 or kind 1 before using them.
            iw[0] = id, iw[1] = end.node, iw[2] = end.rebar_node, iw[3] = end.truss, iw[19] = 3;
            std::string& t = titles[static_cast<size_t>(i - 1)];
            std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));
            write_cinfo(lab("  TITLE"), t, 30, kTitle);
            write_iinfo(lab("  Sensor ID"), id, 30, 1);
            write_cinfo(lab("  Sensor type"), "rebar", 30, 5);
            write_rinfo(lab("  x0"), x[0], 30);
            write_rinfo(lab("  y0"), x[1], 30);
            write_rinfo(lab("  z0"), x[2], 30);
            write_blank();
            continue;
        }
        // In a deck with air-blast loads a sensor of type 0 is an air-blast
        // gauge: the side-on overpressure at its point, in no element.
        if (rec.i(i, 2) == 0 && air_blast) {
            // Only ID and kind are needed in the integer slot; the point itself is already in real
            // words 0 to 2.
            iw[0] = id, iw[19] = 5;
            std::string& t = titles[static_cast<size_t>(i - 1)];
            std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));
            write_cinfo(lab("  TITLE"), t, 30, kTitle);
            write_iinfo(lab("  Sensor ID"), id, 30, 1);
            write_cinfo(lab("  Sensor type"), "air blast", 30, 9);
            write_rinfo(lab("  x0"), x[0], 30);
            write_rinfo(lab("  y0"), x[1], 30);
            write_rinfo(lab("  z0"), x[2], 30);
            write_blank();
            continue;
        }

        // Part 0, from a type 0 sensor, searches the whole mesh.
        Candidate c = locate(x, part);
        if (c.element == 0) error1(kKeyword, i, 1, 1, 194, 1, id, 0, 0);
        // A warning, not an error: the sensor is kept and its shape functions are evaluated at the
        // point outside. An excess of 0.0005 passes silently.
        if (c.v > kOutsideTolerance) warning0(kKeyword, i, 1, 3, 561);
        // Nearest node of the element.
        int32_t nodes[64] = {};
        element_nodes(c.element, c.family, nodes);
        const auto coord = db_segment(ip_node_coord);
        int nearest = 0;
        double dn = 1e300;
        // The node list is ended by its first zero, or by the end of the array.
        for (int k = 0; k < 64 && nodes[k] != 0; ++k) {
            const double* p = coord.data() + 3LL * (nodes[k] - 1);
            const double d = (p[0] - x[0]) * (p[0] - x[0]) + (p[1] - x[1]) * (p[1] - x[1]) + (p[2] - x[2]) * (p[2] - x[2]);
            if (d < dn) dn = d, nearest = nodes[k];
        }
        // Nearest integration point.
        int ip = 0;
        double dip = 1e300;
        // ip stays 0 for a family without integration points; the writer then reads no stress,
        // strain or history for the sensor.
        for (int p = 1; p <= points_of(c.family); ++p) {
            double q[3];
            ip_coord(c.element, c.family, p, q);
            const double d = (q[0] - x[0]) * (q[0] - x[0]) + (q[1] - x[1]) * (q[1] - x[1]) + (q[2] - x[2]) * (q[2] - x[2]);
            if (d < dip) dip = d, ip = p;
        }
        // This call may snap c.xi onto the element's faces, so it has to come before the
        // coordinates are stored and mapped back to space below.
        const int face = hex_exterior_face(c.element, c.family, c.xi);
        iw[0] = id, iw[1] = nearest, iw[2] = c.element, iw[3] = c.family, iw[4] = ip, iw[5] = csys, iw[6] = mode;
        iw[7] = face, iw[19] = 1;
        std::copy(c.xi, c.xi + 4, rw + 9);
        double at[3];
        // The position is recomputed from the stored parametric coordinates, so the starting
        // position is that of the bound point, which can differ slightly from the one in the deck.
        xi_coord(c.element, c.family, c.xi, at);
        const Frame f = output_frame(csys, 0);
        double rel[3] = {at[0] - f.o[0], at[1] - f.o[1], at[2] - f.o[2]};
        // Starting position relative to the system's origin, along its axes; the output row
        // subtracts it to print the displacement.
        rotate(f, rel, rw + 4);
        std::copy(rw + 4, rw + 7, rw + 29);
        std::string& t = titles[static_cast<size_t>(i - 1)];
        std::copy(t.begin(), t.begin() + kTitle, db_segment(ip_sensor_title).data() + int64_t{kTitle} * (i - 1));

        write_cinfo(lab("  TITLE"), t, 30, kTitle);
        write_iinfo(lab("  Sensor ID"), id, 30, 1);
        write_cinfo(lab("  Sensor type"), "finite element", 30, 14);
        write_iinfo(lab("  Part ID"), part_i2u(element_pid(c.element, c.family)), 30, 1);
        write_iinfo(lab("  Element ID"), element_i2u(c.element, c.family), 30, 1);
        write_iinfo(lab("  Integration point"), ip, 30, 1);
        write_iinfo(lab("  Local coordinate system ID"), csys_id, 30, 1);
        const std::string disp = (csys_id == 0 || mode != 0) ? "relative global system" : "relative local system";
        write_cinfo(lab("  Displacement output"), disp, 30, static_cast<int32_t>(disp.size()));
        // A sensor given in a local system is echoed with its local coordinates, after any include
        // transform.
        const double* shown = csys_id != 0 ? local : x;
        write_rinfo(lab("  x0"), shown[0], 30);
        write_rinfo(lab("  y0"), shown[1], 30);
        write_rinfo(lab("  z0"), shown[2], 30);
        write_rinfo(lab("  Distance to ip"), std::sqrt(dip), 30);
        write_blank();
    }
}

void list_of_sensors_inside_element(std::int32_t element, std::int32_t family, std::vector<std::int32_t>& sensors,
                                    std::vector<double>& positions) {
    // Cleared before the early returns, so a caller never sees results left from another element.
    sensors.clear();
    positions.clear();
    const int n = iglobal(w::sensor_count);
    if (n <= 0) return;
    const auto idata = db_segment(ip_sensor_idata);
    const auto rdata = db_segment(ip_sensor_rdata);
    if (idata.count < int64_t{kIntWords} * n || rdata.count < int64_t{kRealWords} * n) return;
    const double* coord = db_segment(ip_node_coord).data();
    for (int i = 0; i < n; ++i) {
        const int32_t* iw = idata.data() + int64_t{kIntWords} * i;
        const double* rw = rdata.data() + int64_t{kRealWords} * i;
        // The kind is tested first because words 2 and 3 mean something else in other kinds.
        if (iw[19] != 1 || iw[2] != element || iw[3] != family) continue;
        // The current position is rebuilt from the nodal coordinates, so it moves with the
        // deforming element.
        double shape[64] = {};
        element_sfun(rw + 9, family, shape);
        int32_t nodes[64] = {};
        element_nodes(element, family, nodes);
        double x[3] = {};
        for (int k = 0; k < 64 && nodes[k] != 0; ++k)
            for (int c = 0; c < 3; ++c) x[c] += shape[k] * coord[3LL * (nodes[k] - 1) + c];
        // Sensor numbers start at 1, as set_sensor_sph_id expects them. The position of the j-th
        // entry, counted from 0, is at 3 * j to 3 * j + 2.
        sensors.push_back(i + 1);
        positions.insert(positions.end(), x, x + 3);
    }
}

void set_sensor_sph_id(const std::vector<std::int32_t>& sensors, const std::vector<std::int32_t>& particles) {
    auto idata = db_segment(ip_sensor_idata);
    // Pairs are taken up to the end of the shorter list.
    for (size_t i = 0; i < sensors.size() && i < particles.size(); ++i) {
        // Index from 1 of word 8 in the sensor's slot. Sensor 3 gives 20 * 2 + 9 = 49, which is
        // offset 48, or word 8 after the 40 words of the first two sensors.
        const int64_t at = int64_t{kIntWords} * (sensors[i] - 1) + 9;
        if (sensors[i] >= 1 && at <= idata.count) idata(at) = particles[i];
    }
}

namespace {

// State of the smoothed particle a sensor follows: pressure (the particle's
// own, positive in compression), von Mises stress, plastic strain,
// volumetric strain, damage, temperature, position and velocity.
struct SphState {
    double pressure = 0, mises = 0, plastic = 0, volumetric = 0, damage = 0, temperature = 0, x[3] = {}, v[3] = {};
};
bool output_sensor_collect_sph_data(int32_t particle, SphState& s) {
    const auto id = db_segment(ip_pdomain_idata);
    const auto coord = db_segment(ip_pdomain_coord);
    const auto velo = db_segment(ip_pdomain_velo);
    const auto hist = db_segment(ip_pdomain_hist);
    const auto pres = db_segment(ip_pdomain_pres);
    if (id.count < 4 || particle < 1 || 4LL * particle > coord.count || 4LL * particle > velo.count) return false;
    // Smoothed particles come after the three groups counted by id(1) to id(3), and j is the place
    // within their own group. With counts 100, 20 and 30, particle 155 has j = 5.
    const int64_t ns = id(4), j = particle - (int64_t{id(1)} + id(2) + id(3));
    if (j < 1 || j > ns) return false;
    // The history is stored column by column, ns values each: with ns = 10 and j = 5, column 2 is
    // at 15. A column beyond the end of the segment reads as 0.
    auto column = [&](int c) { return int64_t{c - 1} * ns + j <= hist.count ? double{hist(int64_t{c - 1} * ns + j)} : 0.0; };
    s.plastic = column(1), s.mises = column(2), s.damage = column(3), s.temperature = column(4), s.volumetric = column(8);
    // Pressure, position and velocity are indexed by the overall particle number, not by j.
    s.pressure = particle <= pres.count ? double{pres(particle)} : 0.0;
    for (int a = 0; a < 3; ++a) {
        s.x[a] = coord(4LL * (particle - 1) + 1 + a);
        s.v[a] = velo(4LL * (particle - 1) + 1 + a);
    }
    return true;
}

}  // namespace

void write_output_sensor(std::int32_t write) {
    const int n = iglobal(w::sensor_count);
    if (n <= 0) return;
    const auto idata = db_segment(ip_sensor_idata);
    const auto rdata = db_segment(ip_sensor_rdata);
    if (idata.count < int64_t{kIntWords} * n || rdata.count < int64_t{kRealWords} * n) return;
    const double* coord = db_segment(ip_node_coord).data();
    const double* initial = db_segment(ip_node_ini_coord).data();
    const double* velo = db_segment(ip_node_velo).data();
    const double* acc = db_segment(ip_node_acc).data();
    // At the start time there is no previous state, so accelerations are zeroed and the previous
    // position is made equal to the current one.
    const bool at_start = rglobal(w::time) == rglobal(w::start_time);
    // This gates just the printed row. The slots are updated on every call, so the increments and
    // previous values in them refer to the last call and not to the last row.
    const bool due = write == 1 && iglobal(w::run_report) == 1 && ascii_series_due();
    for (int i = 0; i < n; ++i) {
        const int32_t* iw = idata.data() + int64_t{kIntWords} * i;
        double* rw = rdata.data() + int64_t{kRealWords} * i;
        if (iw[19] != 1) continue;
        const int e = iw[2], fam = iw[3], ip = iw[4];
        if (e == 0 && iw[1] == 0) continue;
        // The old current position becomes the previous one and must be saved before words 29 to
        // 31 are overwritten further down.
        std::copy(rw + 29, rw + 32, rw + 32);
        double shape[64] = {}, geo[64] = {};
        // Two sets of weights at the same parametric point: shape interpolates current and initial
        // coordinates, geo interpolates velocity and acceleration.
        element_sfun(rw + 9, fam, shape);
        element_sfun_geo(rw + 9, fam, geo);
        int32_t nodes[64] = {};
        element_nodes(e, fam, nodes);
        double x[3] = {}, x0[3] = {}, v[3] = {}, a[3] = {};
        for (int k = 0; k < 64 && nodes[k] != 0; ++k) {
            const int64_t b = 3LL * (nodes[k] - 1);
            for (int c = 0; c < 3; ++c) {
                x[c] += shape[k] * coord[b + c];
                x0[c] += shape[k] * initial[b + c];
                v[c] += geo[k] * velo[b + c];
                a[c] += geo[k] * acc[b + c];
            }
        }
        if (at_start) a[0] = a[1] = a[2] = 0.0;
        // The global position on the element is stored before x may be replaced by that of a
        // particle.
        std::copy(x, x + 3, rw + 35);
        // Fetched on each call, so the row uses the axes, origin and velocity that the system has
        // at this moment.
        const Frame f = output_frame(iw[5], iw[6]);
        // The displacement stays the one of the element's nodes when the
        // sensor has moved onto a particle.
        double dx[3];
        for (int c = 0; c < 3; ++c) dx[c] = x[c] - x0[c];

        double s[6] = {}, eps[6] = {};
        double flow = 0, temperature = 0, rate = 0, plastic = 0, damage = 0, creep = 0;
        double burn = 0, mart = 0, austenite = 0, martensite = 0;
        // For a failed element the tensors and history values keep their zeros, unless a particle
        // takes over below.
        if (e != 0 && !element_fail(e, fam)) {
            const int t = element_mat_type(e, fam);
            // Material types outside 1 to 100 are not looked up, and their temperature, flow
            // stress and rate stay 0.
            const bool known = t >= 1 && t <= 100;
            auto history = [&](int at) {
                double value = 0;
                // A location of 0 means the material has no such variable, and the result is 0.
                if (ip != 0 && at != 0) get_history_variable(e, fam, ip, at, value);
                return value;
            };
            if (known) {
                temperature = history(location_of_temperature(t));
                // A material without a yield stress gets a huge value, so the ratio p / flow
                // printed below is practically zero: 5e8 / 1e20 = 5e-12.
                flow = (ip != 0 && location_of_yield_stress(t) != 0) ? history(location_of_yield_stress(t)) : 1e20;
                rate = history(location_of_rate(t));
            }
            // Written just while the element is alive, so after failure the slot keeps the last
            // temperature.
            rw[8] = temperature;
            // These history slots belong to particular material types; for other types the columns
            // print as 0.
            if (t == 24) creep = history(2);
            if (t == 46) burn = history(2);
            if (t == 68) burn = history(10);
            if (t == 71 || t == 72) burn = history(4);
            if (t == 48) austenite = history(1), martensite = history(2), mart = history(8);
            if (t != 4 && ip != 0) {
                get_stress_tensor_global(e, fam, ip, s);
                get_strain_tensor_global(e, fam, ip, eps);
                plastic = plastic_strain_level(e, fam, ip);
                double levels[5] = {};
                collect_damage(e, fam, ip, levels);
                // Of the five damage levels collected, the first is the one reported and stored.
                damage = levels[0];
            }
        }
        // An element turned into smoothed particles: the sensor reads the
        // particle chosen for it.
        SphState sph;
        // All conditions are needed: a particle has been assigned through set_sensor_sph_id, the
        // element has failed, and the particle lies in the smoothed-particle range.
        const bool on_particle = e != 0 && iw[8] != 0 && element_fail(e, fam) && output_sensor_collect_sph_data(iw[8], sph);
        // The stress and strain tensors are not replaced and stay zero; pressure, von Mises stress
        // and volumetric strain are taken from the particle further down.
        if (on_particle) {
            std::copy(sph.x, sph.x + 3, x);
            std::copy(sph.v, sph.v + 3, v);
            plastic = sph.plastic, damage = sph.damage, temperature = sph.temperature;
        }
        // Surface strains at the nearest node, in the plane normal to its normal.
        double smax = 0, smin = 0;
        if (iw[1] != 0 && db_segment(ip_node_norm).count >= 3LL * iw[1]) {
            const double* m = db_segment(ip_node_norm).data() + 3LL * (iw[1] - 1);
            // A node without a normal leaves both surface strains at 0.
            if (m[0] != 0 || m[1] != 0 || m[2] != 0) {
                double t1[3];
                const double q[3] = {m[0] * m[0], m[1] * m[1], m[2] * m[2]};
                // Building the tangent from the largest component of the normal keeps its length
                // away from zero. For m = (0,0,1) the last case gives t1 = (1,0,0), and t2 below
                // becomes (0,1,0).
                if (q[0] >= q[1] && q[0] >= q[2]) t1[0] = -m[1], t1[1] = m[0], t1[2] = 0;
                else if (q[1] >= q[2]) t1[0] = 0, t1[1] = -m[2], t1[2] = m[1];
                else t1[0] = m[2], t1[1] = 0, t1[2] = -m[0];
                const double l = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
                for (double& c : t1) c /= l;
                // t2 = m x t1 completes the tangent plane; it has the length of m, so the strains
                // below rely on a normal of unit length.
                const double t2[3] = {m[1] * t1[2] - m[2] * t1[1], m[2] * t1[0] - m[0] * t1[2], m[0] * t1[1] - m[1] * t1[0]};
                const double E[9] = {eps[0], eps[3], eps[5], eps[3], eps[1], eps[4], eps[5], eps[4], eps[2]};
                // Bilinear form p E r: the normal strain along a direction when both vectors are
                // equal, the shear between them otherwise.
                auto form = [&](const double* p, const double* r) {
                    double sum = 0;
                    for (int j = 0; j < 3; ++j)
                        for (int k = 0; k < 3; ++k) sum += p[j] * E[3 * j + k] * r[k];
                    return sum;
                };
                const double aa = form(t1, t1), bb = form(t2, t2), cc = form(t1, t2);
                // Principal values of the 2 x 2 in-plane strain, as mean plus and minus radius.
                // For 0.03, 0.01 and no shear, r = 0.02 and d = 0.01, giving 0.03 and 0.01. The
                // lower bound of 0 keeps rounding from producing the root of a negative number.
                const double r = 0.5 * (aa + bb), d = std::sqrt(std::max(r * r - (aa * bb - cc * cc), 0.0));
                smax = r + d, smin = r - d;
            }
        }
        // Positive in compression, so adding p to the normal stresses gives the deviator. A
        // uniaxial stress of 300 has p = -100 and deviator 200, -100, -100, hence mises = sqrt(1.5
        // * 60000) = 300.
        const double p = on_particle ? sph.pressure : -(s[0] + s[1] + s[2]) / 3.0;
        const double dxx = s[0] + p, dyy = s[1] + p, dzz = s[2] + p;
        const double mises = on_particle ? sph.mises : std::sqrt(1.5 * (dxx * dxx + dyy * dyy + dzz * dzz +
                                                                        2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
        const double volumetric = on_particle ? sph.volumetric : eps[0] + eps[1] + eps[2];
        // Face pressure and impulse.
        double pressure = 0, impulse = 0;
        const int face = iw[7];
        const auto fv = db_segment(ip_face_val);
        const int64_t faces = iglobal(w::face_count);
        // The face values are stored in columns of one entry per face. With 1000 faces, face 7
        // sums entries 7, 6007 and 9007 for the pressure and reads the impulse from 4007.
        if (face != 0 && fv.count >= 10 * faces && face <= faces) {
            pressure = fv(face) + fv(6 * faces + face) + fv(9 * faces + face);
            if (iglobal(w::pdomain_impulse) != 0) impulse = fv(4 * faces + face);
        } else if (face == 0 && iglobal(w::pdomain_impulse) != 0 && iw[1] != 0) {
            // A sensor that is not on an exterior face reports the impulse of its nearest node,
            // and its pressure stays 0.
            const auto imp = db_segment(ip_node_impulse);
            if (imp.count >= iw[1]) impulse = imp(iw[1]);
        }
        double sl[6], el[6], d[3];
        rotate_tensor(f, s, sl);
        rotate_tensor(f, eps, el);
        // Stress and strain are kept in the output frame on every call, whether or not a row is
        // printed.
        std::copy(sl, sl + 6, rw + 40);
        std::copy(el, el + 6, rw + 90);
        rotate(f, a, rw + 20);
        rotate(f, v, rw + 23);
        for (int c = 0; c < 3; ++c) d[c] = dx[c];
        rotate(f, d, rw + 26);
        rotate(f, x, rw + 29);
        if (at_start) std::copy(rw + 29, rw + 32, rw + 32);
        // The old values have to be read before they are overwritten; the differences stored in
        // words 39 and 49 are the increments since the last call.
        const double previous_plastic = rw[38], previous_creep = rw[48];
        rw[38] = plastic, rw[39] = plastic - previous_plastic, rw[47] = damage;
        rw[48] = creep, rw[49] = creep - previous_creep, rw[50] = pressure, rw[96] = impulse;
        double first = 0;
        if (due) {
            double rel[3] = {x[0] - f.o[0], x[1] - f.o[1], x[2] - f.o[2]}, pos[3], vel[3];
            rotate(f, rel, pos);
            // Velocity is taken relative to the moving origin, which in mode 1 has been set to
            // zero.
            const double vr[3] = {v[0] - f.u[0], v[1] - f.u[1], v[2] - f.u[2]};
            rotate(f, vr, vel);
            first = largest_eigenvalue(sl);
            const bool positive = flow > 0;
            // Rounds to single precision and back, so the printed digits are those of a float.
            auto single = [](double value) { return static_cast<double>(static_cast<float>(value)); };
            // The 40 values after time and ID must match the repeat count in the format. The
            // displacement columns subtract the start from the printed position, so on a particle
            // they follow the particle, unlike the stored dx.
            ascii_write(kSensorUnit, "(e13.6,i10,40e13.5)", rglobal(w::time), iw[0], pos[0], pos[1], pos[2],
                        pos[0] - rw[4], pos[1] - rw[5], pos[2] - rw[6], single(vel[0]), single(vel[1]),
                        single(vel[2]), single(pressure), single(impulse), sl[0], sl[1], sl[2], sl[3], sl[4], sl[5],
                        el[0], el[1], el[2], el[3], el[4], el[5], mises, p, first, positive ? p / flow : 0.0,
                        plastic, creep, volumetric, single(smax), single(smin), single(rate), damage, temperature,
                        burn, mart, austenite, martensite, positive ? flow : 0.0);
        } else {
            // Eigenvalues don't depend on the axes, so the global tensor gives the same largest
            // principal stress as the rotated one, up to rounding.
            first = largest_eigenvalue(s);
        }
        rw[46] = first;
    }
}

void write_output_sensor_air() {
    const int n = iglobal(w::sensor_count);
    // The count can be nonzero although no gauge exists, because type 0 sensors bound to elements
    // are included; the kind test in the loop sorts them out.
    if (n <= 0 || iglobal(w::blast_sensor_count) == 0 || !ascii_series_due()) return;
    const auto idata = db_segment(ip_sensor_idata);
    const auto rdata = db_segment(ip_sensor_rdata);
    if (idata.count < int64_t{kIntWords} * n || rdata.count < int64_t{kRealWords} * n) return;
    for (int i = 0; i < n; ++i) {
        const int32_t* iw = idata.data() + int64_t{kIntWords} * i;
        const double* rw = rdata.data() + int64_t{kRealWords} * i;
        if (iw[19] != 5) continue;
        // Slot k: path length (real 50+k), weight (62+k), charge mass
        // (74+k) and time shift (86+k) of source k; side-on pressure only.
        double p = 0.0;
        for (int k = 1; k <= 12; ++k) {
            // A path length of exactly 0 marks an unused source slot; skipping it also keeps the
            // zero out of the pressure formula.
            if (rw[49 + k] == 0.0) continue;
            double b = 0.0;
            // Contributions add up linearly: weights 1 and 0.5 with pressures 100 and 40 give 120.
            p += rw[61 + k] * air_blast_pressure(rw[73 + k], rw[85 + k], rw[49 + k], b, 1.570796327, 0);
        }
        ascii_write(kBlastUnit, "(e13.6,i10,4e13.5)", rglobal(w::time), iw[0], rw[0], rw[1], rw[2], p);
    }
}

// The sensor writers join the text-series writers.
const bool sensor_writer_registered = [] {
    // This runs during static initialisation, so the writers are in place without an explicit
    // registration call once the object is linked in.
    ascii_row_writers().write_output_sensor = write_output_sensor;
    ascii_row_writers().write_output_sensor_air = write_output_sensor_air;
    return true;
}();

void solid_parametric_location(std::int32_t e, std::int32_t f, const double* x, double* xi) {
    parloc(e, f, x, xi, 0.0);
    // parloc supplies the starting point and for hexahedral families Newton iterations sharpen it;
    // for the other families its result is final.
    if (f == 2 || f == 4 || f == 6) refine_hex(e, f, x, xi);
}

std::int32_t hex_exterior_face(std::int32_t e, std::int32_t f, double* xi) {
    if (f != 2 && f != 4 && f != 6) return 0;
    // Coordinates near or beyond a face are set to exactly 1 or -1 in the caller's array: 0.9995
    // becomes 1 and -1.2 becomes -1. The exact comparison below depends on this.
    for (int k = 0; k < 3; ++k)
        if (std::abs(xi[k]) > 0.999) xi[k] = xi[k] > 0 ? 1.0 : -1.0;
    int face = 0;
    for (int local_face = 1; local_face <= 6; ++local_face) {
        // Local faces come in pairs per axis, the odd one on the negative side. Face 1 is xi[0] =
        // -1, and face 4 has k = 3 / 2 = 1, so it is xi[1] = 1.
        const int k = (local_face - 1) / 2;
        const double side = local_face % 2 == 1 ? -1.0 : 1.0;
        if (xi[k] != side) continue;
        const int g = element_face(local_face, e, f);
        // Interior faces are skipped. At an edge or corner where several exterior faces meet, the
        // one with the highest local number is returned.
        if (g > 0 && db_segment(ip_face_ext)(g) != 0) face = g;
    }
    return face;
}

bool locate_in_part(const double* x, std::int32_t part, std::int32_t& element, std::int32_t& family, double* xi) {
    // A part number below 1 is refused here, because locate would take 0 to mean all parts.
    const Candidate c = part >= 1 ? locate(x, part) : Candidate{};
    // Stricter than for sensors: a point beyond the tolerance counts as not found, and the outputs
    // are then set to zero instead of naming the nearest element.
    const bool inside = c.element != 0 && c.v <= kOutsideTolerance;
    element = inside ? c.element : 0;
    family = inside ? c.family : 0;
    for (int k = 0; k < 4; ++k) xi[k] = inside ? c.xi[k] : 0.0;
    return inside;
}

}  // namespace korvane
