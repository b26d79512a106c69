/*
 * Sets up cross sections and reports the force and moment they carry. Setup turns a keyword entry
 * into a list of faces with the elements behind them, or into a grid of points on a plane bound to
 * integration points. At output iw[7] tells the two apart: 0 leads to a sum of nodal element
 * forces, another value to an integral of traction, and both end in the same projection and row.
 * The sections share their list segments, with ranges in the integer record that count from 1 and
 * include both ends, so setup must run before output.
 */
#include "solver/output/output_section.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "solver/elements/hex_higher.h"
#include "solver/elements/hexl.h"
#include "solver/geometry/set_definitions.h"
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
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/math_face.h"
#include "solver/util/bucket_cell.h"

namespace korvane {

namespace {

// A bucket grid over the section's plane: for each cell the hosts (by their
// index, in order) whose element bounding box, projected onto the plane,
// covers the cell.
class HostCells {
 public:
  // Projects the host boxes onto the plane and files the host indices by cell, packed into one
  // array with start offsets. The hosts are referred to by position, so the caller must keep its
  // vector in the same order while it uses the grid.
  HostCells(const std::vector<std::pair<int, int>>& hosts, const double* o, const double* e1, const double* e2) {
    ranges_.reserve(4 * hosts.size());
    for (const auto& [e, f] : hosts) {
      double box[6];
      element_bounding_box(e, f, box);
      double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
      for (int c = 0; c < 8; ++c) {
        // The bits of c pick the low or high side on the three axes: c = 5 takes box[3], box[1]
        // and box[5].
        const double q[3] = {box[(c & 1) ? 3 : 0] - o[0], box[(c & 2) ? 4 : 1] - o[1], box[(c & 4) ? 5 : 2] - o[2]};
        const double u = q[0] * e1[0] + q[1] * e1[1] + q[2] * e1[2], v = q[0] * e2[0] + q[1] * e2[1] + q[2] * e2[2];
        lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u), lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
      }
      // A little wider than the box: a point on its side stays in.
      for (int d = 0; d < 2; ++d) {
        const double pad = 1e-9 * std::max(1.0, std::abs(lo[d]) + std::abs(hi[d]));
        lo[d] -= pad, hi[d] += pad;
      }
      ranges_.insert(ranges_.end(), {lo[0], hi[0], lo[1], hi[1]});
      ulo_ = std::min(ulo_, lo[0]), uhi_ = std::max(uhi_, hi[0]), vlo_ = std::min(vlo_, lo[1]), vhi_ = std::max(vhi_, hi[1]);
    }
    if (hosts.empty()) return;
    // About as many cells as hosts: 100 hosts give n_ = 11 and 121 cells. The upper limit keeps
    // the table to 1024 x 1024 cells.
    n_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(hosts.size()))) + 1, 1, 1024);
    start_.assign(static_cast<size_t>(n_) * n_ + 1, 0);
    // The first pass counts the hosts of a cell, the second writes them. Both must visit the same
    // cells, or the second would write past the place reserved for a cell.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
      for (size_t h = 0; h < hosts.size(); ++h) {
        const double* r = ranges_.data() + 4 * h;
        for (int i = cell(r[0], ulo_, uhi_); i <= cell(r[1], ulo_, uhi_); ++i)
          for (int j = cell(r[2], vlo_, vhi_); j <= cell(r[3], vlo_, vhi_); ++j) {
            const size_t c = static_cast<size_t>(i) * n_ + j;
            if (pass == 0) ++start_[c + 1];
            else list_[static_cast<size_t>(fill[c]++)] = static_cast<int32_t>(h);
          }
      }
      if (pass == 0) {
        // Running sums turn counts into offsets: cells with 2, 0 and 1 hosts, stored as 0, 2, 0,
        // 1, become 0, 2, 2, 3. Cell c then owns the entries from start_[c] up to, but not
        // including, start_[c + 1].
        for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        list_.resize(static_cast<size_t>(start_.back()));
      }
    }
  }
  // The hosts whose projected boxes may hold the point (u, v) of the plane.
  std::span<const int32_t> at(double u, double v) const {
    // Outside the common range no box can hold the point. The test has to come before cell(),
    // which would clamp such a point into a border cell. An empty grid returns here as well.
    if (n_ == 0 || u < ulo_ || u > uhi_ || v < vlo_ || v > vhi_) return {};
    const size_t c = static_cast<size_t>(cell(u, ulo_, uhi_)) * n_ + cell(v, vlo_, vhi_);
    return std::span<const int32_t>(list_.data() + start_[c], static_cast<size_t>(start_[c + 1] - start_[c]));
  }

 private:
  int cell(double x, double lo, double hi) const {
    // A range without width has a single cell; this also avoids a division by zero.
    if (!(hi > lo)) return 0;
    // A value at the upper end computes to n_, one past the last cell, and is pulled back to n_ -
    // 1.
    return std::clamp(static_cast<int>(std::floor((x - lo) / (hi - lo) * n_)), 0, n_ - 1);
  }
  // Four values per host: low and high u, then low and high v, with the padding included.
  std::vector<double> ranges_;
  // Common range of the boxes, started inside out so that the first host sets both ends.
  double ulo_ = 1e300, uhi_ = -1e300, vlo_ = 1e300, vhi_ = -1e300;
  int n_ = 0;
  std::vector<int32_t> start_, list_;
};

}  // namespace

namespace {

constexpr int kKeyword = 157;
constexpr int kUnit = 139;
constexpr int kSlot = 59;
constexpr int kWords = 100;
constexpr int kAll = 100;
constexpr int kGrid = 20;
// Refinement passes of the sampling grid before it is taken as it stands.
constexpr int kMaxRefinements = 60;

const char* const kRule =
    "#------------------------------------------------------------------------------------------------------|--------|";
const char* const kHead =
    "#                                                title                                                 |   id   |";

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
double normalize(double* a) {
    const double l = std::sqrt(dot(a, a));
    if (l > 0) a[0] /= l, a[1] /= l, a[2] /= l;
    return l;
}

// Integration points of a family, read from consecutive globals; 0 for a family outside 1 to 9,
// which makes loops over the points empty.
int points_of(int family) { return family >= 1 && family <= 9 ? iglobal(259 + family) : 0; }

// A grid point bound to an integration point. weight counts the grid points merged into it; 0
// marks a merged duplicate or padding.
struct Record {
    int element, family, point, weight;
};

// Current unit normal, area and centre of a face from its corners (interior
// faces carry no stored normal).
double face_geometry(int f, double* normal, double* centre) {
    int32_t fn[16] = {};
    get_face_nodes(f, fn);
    const double* coord = db_segment(ip_node_coord).data();
    // A triangle is recognised by a missing fourth node or by one that repeats the third.
    const int corners = fn[3] != 0 && fn[3] != fn[2] ? 4 : 3;
    const double* x[4];
    for (int j = 0; j < corners; ++j) x[j] = coord + 3LL * (fn[j] - 1);
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        // A quadrilateral uses its diagonals, a triangle two edges from its first corner; in both
        // cases half the length of the cross product is the area. A unit square has diagonals (1,
        // 1, 0) and (-1, 1, 0), their product is (0, 0, 2), and the area is 1.
        a[k] = corners == 4 ? x[2][k] - x[0][k] : x[1][k] - x[0][k];
        b[k] = corners == 4 ? x[3][k] - x[1][k] : x[2][k] - x[0][k];
        centre[k] = 0;
        for (int j = 0; j < corners; ++j) centre[k] += x[j][k] / corners;
    }
    cross(a, b, normal);
    return 0.5 * normalize(normal);
}

// Plain mean of the element's nodes; the node list ends at the first zero. It serves to tell on
// which side of a face the element lies.
void element_centre(int e, int f, double* x) {
    int32_t en[64] = {};
    element_nodes(e, f, en);
    const double* coord = db_segment(ip_node_coord).data();
    int count = 0;
    x[0] = x[1] = x[2] = 0;
    for (int j = 0; j < 64 && en[j] != 0; ++j, ++count)
        for (int k = 0; k < 3; ++k) x[k] += coord[3LL * (en[j] - 1) + k];
    for (int k = 0; k < 3 && count > 0; ++k) x[k] /= count;
}

// Lists of all face sections one after another. build_face_section appends to them, and its caller
// notes the sizes before and after to get the range of a section.
struct FaceLists {
    std::vector<int32_t> faces, nodes, elements;  // elements: (index, family) pairs
};

// Interior faces across the cut near o, flood-filled over faces aligned with
// e3; each face contributes the element on its side opposite to e3.
bool build_face_section(const double* o, const double* e3, FaceLists& out) {
    const int faces = iglobal(w::face_count), nodes = iglobal(w::node_count);
    const auto ext = db_segment(ip_face_ext);
    const auto f2 = db_segment(ip_face_2);
    const auto f3 = db_segment(ip_face_3);
    // Without full face tables no section can be built; the lists are left untouched and the
    // caller reports the entry.
    if (ext.count < faces || f2.count < faces) return false;
    auto facing = [&](int f) {
        double n[3], c[3];
        face_geometry(f, n, c);
        return dot(n, e3);
    };
    // The sign of the normal depends on the node order of the face, so the size of the cosine
    // decides. The limit of 0.8 allows a tilt of about 37 degrees from e3.
    auto aligned = [&](int f) { return std::abs(facing(f)); };
    int seed = 0;
    double best = 1e20;
    for (int f = 1; f <= faces; ++f) {
        // The seed must be an interior face; the flood below has no such test, so the cut may also
        // take in exterior faces.
        if (ext(f) != 0 || aligned(f) < 0.8) continue;
        double coords[4] = {}, r = 0, q = 0;
        face_parloc_point(o, f, coords, r, q, 0);
        // Combines the two distances returned for the face into one, so that a face whose plane
        // passes near o but which lies far to the side does not win.
        const double d = std::sqrt(r * r + q * q);
        if (d < best) best = d, seed = f;
    }
    if (seed == 0) return false;
    std::vector<char> face_mark(static_cast<size_t>(faces) + 1, 0), node_mark(static_cast<size_t>(nodes) + 1, 0);
    face_mark[static_cast<size_t>(seed)] = 1;
    std::vector<int32_t> front{seed}, next, around;
    while (!front.empty()) {
        next.clear();
        for (int f : front) {
            int32_t fn[16] = {};
            get_face_nodes(f, fn);
            // All nodes of the face join the cut, since forces are later collected at them, while
            // the flood spreads through the first four entries.
            for (int j = 0; j < 16; ++j)
                if (fn[j] >= 1 && fn[j] <= nodes) node_mark[static_cast<size_t>(fn[j])] = 1;
            for (int j = 0; j < 4 && fn[j] != 0; ++j) {
                int32_t count = 0;
                get_faces_using_node(fn[j], around, count);
                for (int a = 0; a < count; ++a) {
                    const int g = around[static_cast<size_t>(a)];
                    // Marking a face as soon as it is queued keeps it from being queued again
                    // through another shared node, and so makes the loop end.
                    if (g < 1 || g > faces || face_mark[static_cast<size_t>(g)] || aligned(g) <= 0.8) continue;
                    face_mark[static_cast<size_t>(g)] = 1;
                    next.push_back(g);
                }
            }
        }
        front.swap(next);
    }
    const int largest = iglobal(w::largest_element_id);
    // Marks by user id keep an element that touches the cut with several faces from being listed
    // twice; its nodal forces would otherwise be added twice.
    std::vector<char> element_mark(static_cast<size_t>(largest) + 1, 0);
    for (int f = 1; f <= faces; ++f) {
        if (!face_mark[static_cast<size_t>(f)]) continue;
        out.faces.push_back(f);
        // The element on the side opposite to e3 (its centre behind the face);
        // an exterior face has one element only, taken on either side.
        int64_t p = f2(f);
        // p numbers an (element, family) pair in ip_face_3, which holds pair p at 2p - 1 and 2p. A
        // face without a pair stays in the area but adds no element.
        if (p < 1 || 2 * p > f3.count) continue;
        if (ext(f) == 0 && 2 * p + 2 <= f3.count) {
            double n[3], c[3], x[3];
            face_geometry(f, n, c);
            element_centre(f3(2 * p - 1), f3(2 * p), x);
            const double d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
            // The first element lies on the e3 side, so the second one, in the next pair, is
            // taken. Mixing the two sides would make the forces at the cut cancel.
            if (dot(d, e3) > 0) ++p;
        }
        const int uid = element_i2u(f3(2 * p - 1), f3(2 * p));
        if (uid >= 1 && uid <= largest) element_mark[static_cast<size_t>(uid)] = 1;
    }
    // Nodes are appended in ascending order; the binary search in face_section depends on it.
    for (int n = 1; n <= nodes; ++n)
        if (node_mark[static_cast<size_t>(n)]) out.nodes.push_back(n);
    for (int uid = 1; uid <= largest; ++uid)
        if (element_mark[static_cast<size_t>(uid)]) {
            int e = 0, f = 0;
            element_u2i(uid, e, f);
            out.elements.push_back(e);
            out.elements.push_back(f);
        }
    return true;
}

// Declared ahead because setup calls it before its definition. A kept of -1 makes it print the
// number of faces instead of the sampling points.
void echo(int k, int id, const std::string& title, int entity_type, int entity_id, int csys_id, double radius, int kept,
          int faces);

}  // namespace

// Reads the entries, binds each to faces or sampling points, and writes the shared lists once at
// the end, when their full size is known. Needs the node coordinates, the element tables and the
// coordinate systems to be in place.
void init_section_output() {
    using init_mesh::Records;
    const Records rec(kKeyword);
    const int n = rec.count;
    iglobal(w::section_count) = n;
    if (n <= 0) return;
    write_iinfo("[ OUTPUT SECTION ]", 0, 18, 0);
    write_blank();
    auto idata = init_mesh::size_segment(ip_section_idata, int64_t{kWords} * n);
    auto rdata = init_mesh::size_segment(ip_section_rdata, int64_t{kWords} * n);
    const int largest = iglobal(w::largest_element_id);
    // Indexed by user id: 0 is not a candidate, 1 a candidate cut by the plane, 2 a host that may
    // receive sampling points.
    std::vector<int> marks(static_cast<size_t>(largest) + 1, 0), family_marks;
    std::vector<Record> records;
    FaceLists face_lists;
    std::vector<int32_t> neighbours;
    const auto coord = db_segment(ip_node_coord);
    for (int k = 1; k <= n; ++k) {
        int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
        double* rw = rdata.data() + int64_t{kWords} * (k - 1);
        const int id = rec.i(k, 1), entity_type = rec.i(k, 2), csys_id = rec.i(k, 4);
        int entity_id = rec.i(k, 3);
        const double radius = rec.r(k, 1), spacing_limit = rec.r(k, 2);
        int wanted = rec.i(k, 5);
        // A count of 0 means 100000 points, while -1 selects a section made of faces.
        if (wanted == 0) wanted = 100000;
        iw[0] = id;
        double o[3], e1[3], e2[3], e3[3], u[3];
        int kind = 0;
        // Undefined ids are named at their fields (the line after the title).
        error_code(kKeyword, k, 1, 4);
        get_csys_data(csys_id, 1, kKeyword, kind, o, e1, e2, e3, u);
        // Words 0 to 8 keep the reference axes. The output step reads them from here, so a later
        // change of the coordinate system does not move the section.
        std::copy(e1, e1 + 3, rw), std::copy(e2, e2 + 3, rw + 3), std::copy(e3, e3 + 3, rw + 6);
        std::string title;
        int32_t nonblank = 0;
        set_title(rec.text(k, 160), title, nonblank, 160);
        title = title_adjust(title, id, 160);
        if (iglobal(w::run_report) == 1) {
            if (k == 1 && ascii_open(kUnit, file_name_path(kSlot), AsciiStatus::unknown)) {
                write_unit_system_out(kUnit);
                ascii_write_line(kUnit, kRule);
                ascii_write_line(kUnit, kHead);
                ascii_write_line(kUnit, kRule);
            }
            write_entity_row(kUnit, title.substr(0, 100), 100, id);
        }
        if (wanted == -1) {
            // Sizes before the build; together with the sizes after it they give the ranges. If
            // earlier sections left 12 nodes and this one adds 8, the range is 13 to 20. Elements
            // are stored as pairs, hence the halving.
            const size_t node0 = face_lists.nodes.size(), element0 = face_lists.elements.size() / 2,
                         face0 = face_lists.faces.size();
            if (!build_face_section(o, e3, face_lists)) error1(kKeyword, k, 1, 4, 562, 1, id, 0, 0);
            iw[1] = static_cast<int32_t>(node0) + 1, iw[2] = static_cast<int32_t>(face_lists.nodes.size());
            iw[3] = static_cast<int32_t>(element0) + 1, iw[4] = static_cast<int32_t>(face_lists.elements.size() / 2);
            iw[5] = static_cast<int32_t>(face0) + 1, iw[6] = static_cast<int32_t>(face_lists.faces.size());
            // Point ranges count from 1, so 0 cannot be a real start and marks a face section for
            // the output step.
            iw[7] = iw[8] = 0;
            echo(k, id, title, entity_type, entity_id, csys_id, radius, -1, iw[6] - iw[5] + 1);
            continue;
        }

        // Candidates: elements of the entity that straddle the plane.
        std::fill(marks.begin(), marks.end(), 0);
        error_code(kKeyword, k, 1, 3);
        for (int f = 1; f <= 9; ++f) {
            const int count = iglobal(f);
            if (count <= 0) continue;
            family_marks.assign(static_cast<size_t>(count) + 1, 0);
            if (entity_type == kAll) std::fill(family_marks.begin(), family_marks.end(), 1);
            else mark_elements_in_set(entity_type, entity_id, f, family_marks.data(), kKeyword);
            for (int e = 1; e <= count; ++e) {
                if (family_marks[static_cast<size_t>(e)] == 0 && family_marks[static_cast<size_t>(e - 1)] == 0) continue;
                if (entity_type != kAll && family_marks[static_cast<size_t>(e - 1)] == 0) continue;
                int32_t nodes[64] = {};
                element_nodes(e, f, nodes);
                bool above = false, below = false;
                double radial = 0;
                for (int j = 0; j < 64 && nodes[j] != 0; ++j) {
                    const double* x = coord.data() + 3LL * (nodes[j] - 1);
                    const double d[3] = {x[0] - o[0], x[1] - o[1], x[2] - o[2]};
                    const double s = dot(d, e3);
                    // Both tests include zero, so an element that merely touches the plane with a
                    // node is a candidate, on either side of it. Distances 0, 1 and 2 set both
                    // flags, 0.5, 1 and 2 just the first.
                    above |= s >= 0, below |= s <= 0;
                    radial = std::sqrt(std::max(dot(d, d) - s * s, 0.0));
                }
                if (!above || !below) continue;
                if (radius != 0 && radial > radius) continue;
                const int uid = element_i2u(e, f);
                if (uid >= 1 && uid <= largest) marks[static_cast<size_t>(uid)] = 1;
            }
        }
        // Hosts (mark 2).
        if (radius == 0) {
            // Without a radius the section is one connected piece: the flood starts at the
            // candidate with the integration point nearest to the origin of the system. Another
            // part cut by the same plane is left out if no chain of candidates leads to it.
            int seed = 0;
            double best = 1e20;
            for (int uid = 1; uid <= largest; ++uid) {
                if (marks[static_cast<size_t>(uid)] != 1) continue;
                int e = 0, f = 0;
                element_u2i(uid, e, f);
                double d = 0;
                // d is a squared distance, which is enough to find the smallest.
                nearest_integration_point(e, f, o, &d);
                if (d < best) best = d, seed = uid;
            }
            if (seed == 0) error0(kKeyword, k, nonblank ? 2 : 1, 4, 21, 1);
            marks[static_cast<size_t>(seed)] = 2;
            std::vector<int> front{seed}, next;
            while (!front.empty()) {
                next.clear();
                for (int uid : front) {
                    int e = 0, f = 0, count = 0;
                    element_u2i(uid, e, f);
                    element_neighbor_list(e, f, neighbours, count);
                    for (int j = 0; j < count; ++j) {
                        const int nu = element_i2u(neighbours[2 * j], neighbours[2 * j + 1]);
                        // A neighbour is taken at mark 1 and raised to 2 at once, so it enters the
                        // front a single time and the flood stays within the candidates.
                        if (nu >= 1 && nu <= largest && marks[static_cast<size_t>(nu)] == 1) {
                            marks[static_cast<size_t>(nu)] = 2;
                            next.push_back(nu);
                        }
                    }
                }
                front.swap(next);
            }
        } else {
            bool any = false;
            // With a radius all candidates become hosts, connected or not.
            for (int& m : marks)
                if (m == 1) m = 2, any = true;
            if (!any) error0(kKeyword, k, nonblank ? 2 : 1, 5, 303, 1);
        }
        // Collected by ascending user id. This order decides which host takes a point that lies on
        // a shared face.
        std::vector<std::pair<int, int>> hosts;
        for (int uid = 1; uid <= largest; ++uid)
            if (marks[static_cast<size_t>(uid)] == 2) {
                int e = 0, f = 0;
                element_u2i(uid, e, f);
                hosts.emplace_back(e, f);
            }
        // Plane box and occupancy grid.
        double umin = 1e20, umax = -1e20, vmin = 1e20, vmax = -1e20;
        std::vector<double> ranges;
        for (const auto& [e, f] : hosts) {
            int32_t nodes[64] = {};
            element_nodes(e, f, nodes);
            double lo[2] = {1e20, 1e20}, hi[2] = {-1e20, -1e20};
            for (int j = 0; j < 64 && nodes[j] != 0; ++j) {
                const double* x = coord.data() + 3LL * (nodes[j] - 1);
                const double d[3] = {x[0] - o[0], x[1] - o[1], x[2] - o[2]};
                const double a = dot(d, e1), b = dot(d, e2);
                lo[0] = std::min(lo[0], a), hi[0] = std::max(hi[0], a), lo[1] = std::min(lo[1], b), hi[1] = std::max(hi[1], b);
            }
            umin = std::min(umin, lo[0]), umax = std::max(umax, hi[0]), vmin = std::min(vmin, lo[1]), vmax = std::max(vmax, hi[1]);
            ranges.insert(ranges.end(), {lo[0], hi[0], lo[1], hi[1]});
        }
        const double Lu = umax - umin, Lv = vmax - vmin, A = Lu * Lv;
        // Cell number from 1 to kGrid. The low end gives 1; the high end computes to 21, which is
        // why the limits 1 and 20 go into bucket_cell. A direction without length has the single
        // cell 1.
        auto cell = [](double value, double low, double length) {
            if (!(length > 0)) return 1;
            return korvane::bucket_cell(std::floor(kGrid * (value - low) / length) + 1, 1, kGrid);
        };
        // Coarse map of the box cells that some host covers. Grid points in uncovered cells are
        // dropped before any search, which saves work when the cut fills little of its box.
        int grid[kGrid][kGrid] = {};
        for (size_t h = 0; h < hosts.size(); ++h) {
            const double* r = ranges.data() + 4 * h;
            for (int i = cell(r[0], umin, Lu); i <= cell(r[1], umin, Lu); ++i)
                for (int j = cell(r[2], vmin, Lv); j <= cell(r[3], vmin, Lv); ++j) grid[i - 1][j - 1] = 1;
        }
        // The hosts by the cells of the plane their bounding boxes cover
        // (each box's corners projected onto the plane): a sampling point is
        // tried against the hosts of its cell, in the order of the hosts,
        // which holds every host whose box holds the point.
        const HostCells host_cells(hosts, o, e1, e2);
        // Sampling grid, refined while it finds fewer points than asked for.
        const size_t first = records.size();
        // Start of the section's points in the shared list. If no grid is laid, iw[8] ends one
        // below it and the output loop does not run.
        iw[7] = static_cast<int32_t>(first) + 1;
        // Spacing that would spread the points asked for over the box. With a box of 10 x 5 and
        // 200 points, m = 0.5, so nu = 21 and nv = 11, which lays 22 x 12 = 264 points.
        double m = wanted >= 1 ? std::sqrt(A / static_cast<float>(wanted)) : 0.0;
        // A given limit can make the grid finer than the count asks for, never coarser.
        if (spacing_limit != 0) m = std::min(m, spacing_limit);
        int found = 0, nu = 1, nv = 1, previous = -1;
        std::vector<Record> pass;
        for (int refinement = 0; wanted >= 1 && hosts.size() > 0 && m > 0; ++refinement) {
            nu = static_cast<int>(std::floor(Lu / m)) + 1;
            nv = static_cast<int>(std::floor(Lv / m)) + 1;
            pass.clear();
            for (int i = 1; i <= nu + 1; ++i)
                for (int j = 1; j <= nv + 1; ++j) {
                    // The fractions run from 0 to 1 inclusive, so points lie on both edges of the
                    // box: nu = 4 puts them at 0, 0.25, 0.5, 0.75 and 1 of Lu.
                    const double a = umin + static_cast<float>(static_cast<float>(i - 1) / static_cast<float>(nu)) * Lu;
                    const double b = vmin + static_cast<float>(static_cast<float>(j - 1) / static_cast<float>(nv)) * Lv;
                    if (grid[cell(a, umin, Lu) - 1][cell(b, vmin, Lv) - 1] != 1) continue;
                    const double p[3] = {o[0] + a * e1[0] + b * e2[0], o[1] + a * e1[1] + b * e2[1],
                                         o[2] + a * e1[2] + b * e2[2]};
                    // The first host that holds the point takes it and ends the search, so a point
                    // on a face between two hosts counts once.
                    for (const int32_t h : host_cells.at(a, b)) {
                        const auto [e, f] = hosts[static_cast<size_t>(h)];
                        if (element_hosts_point(e, f, p)) {
                            pass.push_back({e, f, nearest_integration_point(e, f, p), 1});
                            break;
                        }
                    }
                }
            found = static_cast<int>(pass.size());
            rw[99] = m;
            // Stop when enough points are found, or when a finer grid finds
            // no more than the last one did.
            if (found >= wanted || found <= previous || refinement >= kMaxRefinements) break;
            previous = found;
            // Shrinks the spacing by the root of the hit ratio and another tenth: with a quarter
            // of the points found the factor is 0.5 * 0.9 = 0.45. The floor of 0.2 keeps a grid
            // that found nothing from shrinking it to zero.
            m = m * std::max(static_cast<double>(std::sqrt(static_cast<float>(found) / static_cast<float>(wanted))), 0.2) * 0.9;
        }
        // Merge records that share an integration point.
        for (size_t a = 0; a < pass.size(); ++a) {
            // A record of weight 0 has already been merged into an earlier one. The first record
            // of a group keeps the sum: four points on one integration point leave a weight of 4
            // there.
            if (pass[a].weight == 0) continue;
            for (size_t b = a + 1; b < pass.size(); ++b)
                if (pass[b].weight != 0 && pass[b].element == pass[a].element && pass[b].family == pass[a].family &&
                    pass[b].point == pass[a].point)
                    pass[a].weight += 1, pass[b].weight = 0;
        }
        int kept = 0;
        for (const Record& r : pass)
            if (r.weight != 0) records.push_back(r), ++kept;
        // Padding keeps the length of the section at found, the number iw[8] is computed from. The
        // zero records stand behind the kept ones, and the output loop stops at the first.
        for (int j = kept; j < found; ++j) records.push_back({0, 0, 0, 0});
        iw[8] = static_cast<int32_t>(first) + found;
        // Each of the (nu + 1) x (nv + 1) grid points stands for an equal share
        // of the box; A / (nu nv) would count the box's area (nu + 1)(nv + 1) / (nu nv)
        // times over.
        rw[9] = A / (static_cast<double>(nu + 1) * static_cast<double>(nv + 1));

        echo(k, id, title, entity_type, entity_id, csys_id, radius, kept, 0);
    }
    // Four integers per point, in the order element, family, point, weight. The writer reads them
    // with the same stride.
    auto list = init_mesh::size_segment(ip_section_ip, 4 * static_cast<int64_t>(records.size()));
    for (size_t r = 0; r < records.size(); ++r) {
        list.data()[4 * r] = records[r].element;
        list.data()[4 * r + 1] = records[r].family;
        list.data()[4 * r + 2] = records[r].point;
        list.data()[4 * r + 3] = records[r].weight;
    }
    // Copies a list into a segment of its own length. For the elements that is twice the number of
    // pairs.
    auto copy = [](auto slot, const std::vector<int32_t>& v) {
        auto seg = init_mesh::size_segment(slot, static_cast<int64_t>(v.size()));
        std::copy(v.begin(), v.end(), seg.data());
    };
    copy(ip_section_node, face_lists.nodes);
    copy(ip_section_element, face_lists.elements);
    copy(ip_section_face, face_lists.faces);
}

namespace {

// Prints the entry as it was read, with the kept number of integration points after merging, which
// can be far below the number of grid points. An entity id of -100 is shown as 0.
void echo(int, int id, const std::string& title, int entity_type, int entity_id, int csys_id, double radius, int kept,
          int faces) {
    using init_mesh::lab;
    char entity[21] = {};
    get_entity_type(entity_type, entity);
    std::string entity_name(entity, 20);
    entity_name.erase(entity_name.find_last_not_of(' ') + 1);
    std::string shown = title;
    shown.erase(shown.find_last_not_of(' ') + 1);
    write_iinfo(lab("  SECTION ID"), id, 30, 1);
    write_cinfo(lab("  TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    write_cinfo(lab("  Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
    write_iinfo(lab("  Entity ID"), entity_id == -100 ? 0 : entity_id, 30, 1);
    write_iinfo(lab("  Coordinate system ID"), csys_id, 30, 1);
    write_rinfo(lab("  Section radius"), radius, 30);
    if (kept >= 0) write_iinfo(lab("  Number of sampling points"), kept, 30, 1);
    else write_iinfo(lab("  Number of faces"), faces, 30, 1);
    write_blank();
}

}  // namespace

namespace {

// Projects and stores the results, and writes the row when due.
void finish(const int32_t* iw, double* rw, const double* F, const double* M, double A, double T, const double* c,
            const double* a1, const double* a2, const double* nn) {
    // Words 10 to 13 hold the force along the three axes and its magnitude, words 14 to 17 the
    // moment likewise. They are stored on each call, while the row below waits for a series time.
    rw[10] = dot(F, a1), rw[11] = dot(F, a2), rw[12] = dot(F, nn), rw[13] = std::sqrt(dot(F, F));
    rw[14] = dot(M, a1), rw[15] = dot(M, a2), rw[16] = dot(M, nn), rw[17] = std::sqrt(dot(M, M));
    if (ascii_series_due())
        ascii_write(kUnit, "(e13.6,i10,22e13.5)", rglobal(w::time), iw[0], rw[13], rw[10], rw[11], rw[12], rw[17],
                    rw[14], rw[15], rw[16], A, T, c[0], c[1], c[2], a1[0], a1[1], a1[2], a2[0], a2[1], a2[2], nn[0],
                    nn[1], nn[2]);
}

// Force and moment of a face section from the resisting forces of the
// elements on one side, at the nodes of the cut; the reference axes are
// reported.
void face_section(const int32_t* iw, double* rw) {
    const auto faces = db_segment(ip_section_face);
    const auto nodes = db_segment(ip_section_node);
    const auto elements = db_segment(ip_section_element);
    const double* coord = db_segment(ip_node_coord).data();
    double A = 0, c[3] = {}, F[3] = {}, M[3] = {};
    for (int j = iw[5]; j >= 1 && j <= iw[6] && j <= faces.count; ++j) {
        double normal[3], centre[3];
        const double area = face_geometry(faces(j), normal, centre);
        A += area;
        // Face centres weighted by area give the centroid of the cut, the point the moment refers
        // to.
        for (int k = 0; k < 3; ++k) c[k] += area * centre[k];
    }
    if (A > 0)
        for (double& v : c) v /= A;
    double force[64 * 3];
    // Elements on one side of the cut are used; at the cut nodes their resisting forces balance
    // what the other side transmits, so the sum is the section force.
    for (int j = iw[3]; j >= 1 && j <= iw[4] && 2LL * j <= elements.count; ++j) {
        const int e = elements(2LL * j - 1), fam = elements(2LL * j);
        // Cleared for each element so that no force of the previous one remains in the array.
        std::fill(force, force + 64 * 3, 0.0);
        // Families 2, 4 and 6 have a routine for single-element forces; elements of other families
        // add nothing to the section.
        if (fam == 2) hexl_internal_forces_single(e, force);
        else if (fam == 4) hexq_internal_forces_single(e, force);
        else if (fam == 6) hexc_internal_forces_single(e, force);
        else continue;
        int32_t en[64] = {};
        element_nodes(e, fam, en);
        for (int a = 0; a < 64 && en[a] != 0; ++a) {
            // Binary search in the section's own ascending part of the node list. Nodes away from
            // the cut are skipped, as their forces do not act across it.
            const int32_t* hit = std::lower_bound(nodes.data() + iw[1] - 1, nodes.data() + iw[2], en[a]);
            if (hit == nodes.data() + iw[2] || *hit != en[a]) continue;
            const double* x = coord + 3LL * (en[a] - 1);
            const double d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
            double m[3];
            cross(d, force + 3 * a, m);
            for (int k = 0; k < 3; ++k) F[k] += force[3 * a + k], M[k] += m[k];
        }
    }
    // The mean value is passed as 0, as no integration points are visited here, and the axes are
    // the reference ones from words 0 to 8.
    finish(iw, rw, F, M, A, 0.0, c, rw, rw + 3, rw + 6);
}

}  // namespace

void section_output() {
    const int n = iglobal(w::section_count);
    const auto idata = db_segment(ip_section_idata);
    const auto rdata = db_segment(ip_section_rdata);
    // Leaves without output when there are no sections or when the records are shorter than the
    // count implies, as before setup.
    if (n <= 0 || idata.count < int64_t{kWords} * n || rdata.count < int64_t{kWords} * n) return;
    const auto list = db_segment(ip_section_ip);
    for (int k = 0; k < n; ++k) {
        const int32_t* iw = idata.data() + int64_t{kWords} * k;
        double* rw = rdata.data() + int64_t{kWords} * k;
        const double *e1 = rw, *e2 = rw + 3;
        double A = 0, F[3] = {}, M0[3] = {}, Sa[3] = {}, Sn[3] = {}, Sx[3] = {}, St = 0;
        // Face sections have no point range and go their own way, including their row.
        if (iw[7] == 0) {
            face_section(iw, rw);
            continue;
        }
        // The lower bound of 1 and the length of the list guard the pointer below against a range
        // that does not fit the segment.
        for (int r = iw[7]; r >= 1 && r <= iw[8] && 4LL * r <= list.count; ++r) {
            const int32_t* q = list.data() + 4LL * (r - 1);
            const int e = q[0], f = q[1], p = q[2], w = q[3];
            if (w == 0) break;
            double h = 0;
            // h stays 0 for a material type without a stored location, so such points pull the
            // area mean towards zero.
            const int t = element_mat_type(e, f);
            if (t >= 1 && t <= 100 && location_of_temperature(t) != 0)
                get_history_variable(e, f, p, location_of_temperature(t), h);
            double s[6], fd[9], x[3];
            get_stress_tensor_global(e, f, p, s);
            get_deformation_gradient(e, f, p, fd);
            ip_coord(e, f, p, x);
            double a[3], b[3], np[3];
            for (int i = 0; i < 3; ++i) {
                // F is stored by columns, so this is F times e1, the reference axis carried along
                // by the deformation; b does the same for e2.
                a[i] = fd[i] * e1[0] + fd[i + 3] * e1[1] + fd[i + 6] * e1[2];
                b[i] = fd[i] * e2[0] + fd[i + 3] * e2[1] + fd[i + 6] * e2[2];
            }
            cross(a, b, np);
            // The length of a x b is the ratio of current to reference area of the plane.
            // Stretching by 2 along e1 alone gives 2, and the unit normal left in np follows the
            // turned plane.
            const double stretch = normalize(np);
            // rw[9] is the reference area of one grid point, w the number of grid points bound
            // here. With w = 3, a stretch of 2 and rw[9] = 0.1 the area is 0.6.
            const double dA = w * stretch * rw[9];
            A += dA, St += dA * h;
            // Traction, the stress times the normal, with s ordered xx, yy, zz, xy, yz, zx.
            const double tr[3] = {s[0] * np[0] + s[3] * np[1] + s[5] * np[2], s[3] * np[0] + s[1] * np[1] + s[4] * np[2],
                                  s[5] * np[0] + s[4] * np[1] + s[2] * np[2]};
            double m[3];
            const double df[3] = {dA * tr[0], dA * tr[1], dA * tr[2]};
            // Moment about the global origin for now, since the centroid is known after the last
            // point.
            cross(x, df, m);
            for (int c = 0; c < 3; ++c) {
                Sa[c] += dA * a[c], Sn[c] += dA * np[c], Sx[c] += dA * x[c];
                F[c] += df[c], M0[c] += m[c];
            }
        }
        double c[3] = {}, T = 0, M[3] = {M0[0], M0[1], M0[2]};
        if (A > 0) {
            for (int i = 0; i < 3; ++i) c[i] = Sx[i] / A;
            T = St / A;
            double cf[3];
            cross(c, F, cf);
            // Moves the moment from the origin to the centroid: M = M0 - c x F. Without area c
            // stays zero and the moment is left about the origin.
            for (int i = 0; i < 3; ++i) M[i] -= cf[i];
        }
        // Area-weighted sums of the carried axis and the normal; scaled to unit length they are
        // the mean directions of the deformed section.
        double a1[3] = {Sa[0], Sa[1], Sa[2]}, nn[3] = {Sn[0], Sn[1], Sn[2]}, a2[3];
        // Without sampling area the reference axes stand in.
        if (normalize(a1) == 0) std::copy(e1, e1 + 3, a1);
        if (normalize(nn) == 0) std::copy(rw + 6, rw + 9, nn);
        // The order nn x a1 gives a right-handed set, matching e3 x e1 = e2 of the reference axes.
        cross(nn, a1, a2);
        normalize(a2);
        finish(iw, rw, F, M, A, T, c, a1, a2, nn);
    }
}

// The section writer joins the text-series writers.
const bool section_writer_registered = [] {
    ascii_row_writers().section_output = section_output;
    return true;
}();

// Returns the point number counted from 1, or 0 if the family has no points. Distances are
// compared as squares, and best_distance, which may be null, receives the square: a point 3 away
// gives 9.
int nearest_integration_point(int e, int f, const double* x, double* best_distance) {
    int best = 0;
    double d = 1e20;
    for (int p = 1; p <= points_of(f); ++p) {
        double q[3];
        ip_coord(e, f, p, q);
        const double s = (q[0] - x[0]) * (q[0] - x[0]) + (q[1] - x[1]) * (q[1] - x[1]) + (q[2] - x[2]) * (q[2] - x[2]);
        // The strict comparison keeps the lowest point number on a tie, so repeated searches bind
        // a point the same way.
        if (s < d) d = s, best = p;
    }
    if (best_distance) *best_distance = d;
    return best;
}

// Tests the bounding box first, which is cheap, and asks parloc for the local coordinates of
// points that pass. The limits are inclusive, so two neighbours can both hold a point on their
// common face; callers stop at the first.
bool element_hosts_point(int e, int f, const double* p) {
    double box[6];
    element_bounding_box(e, f, box);
    for (int k = 0; k < 3; ++k)
        if (p[k] < box[k] || p[k] > box[3 + k]) return false;
    double xi[4] = {};
    parloc(e, f, p, xi, 1e-6);
    switch (f) {
        case 1: case 3: case 5:
            // Four coordinates between 0 and 1, as for the corner weights of a tetrahedron: (0.5,
            // 0.5, 0, 0) lies on an edge and is accepted.
            return std::min({xi[0], xi[1], xi[2], xi[3]}) >= 0.0 && std::max({xi[0], xi[1], xi[2], xi[3]}) <= 1.0;
        case 2: case 4: case 6:
            // Three coordinates from -1 to 1; (1, 0, 0) is the middle of a side and still inside.
            return std::max({std::abs(xi[0]), std::abs(xi[1]), std::abs(xi[2])}) <= 1.0;
        case 7: case 8: case 9:
            // Three coordinates between 0 and 1 across the triangle and a fourth from -1 to 1
            // along the axis of the wedge.
            return std::min({xi[0], xi[1], xi[2]}) >= 0.0 && std::max({xi[0], xi[1], xi[2]}) <= 1.0 &&
                   std::abs(xi[3]) <= 1.0;
        default:
            return false;
    }
}

}  // namespace korvane
