// Geometry set-up: face lists, bucket grids of part geometries, echo and
// the report of the nodes and faces inside each geometry.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/util/math_face.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/util/bucket_cell.h"

namespace {

// Takes the smaller of the face count word and the number of six-integer records stored in
// ip_face_1, so a loop up to this value stays inside the array. A negative word counts as 0.
int face_total() {
    return static_cast<int>(std::min<int64_t>(std::max(0, iglobal(w::face_count)), db_segment(ip_face_1).size() / 6));
}

// Pointer b of the geometry face lists, counted from 0.
int& ptr(int64_t b) { return db_segment(ip_geo_list_ptr)(b + 1); }

// Grows an integer segment to at least n entries and leaves a longer one as it is. db_resize is
// given the growth, not the new size.
void ensure(db_slot<'i'> s, int64_t n) {
    const int64_t have = db_segment(s).size();
    if (n > have) db_resize(s, 0, n - have);
}

// Faces that bound a part: +1 where the part's element is the face's first
// owner (the face normal points out of the part), -1 where it is the last.
std::vector<int> part_faces(int part) {
    std::vector<int> out;
    auto f2 = db_segment(ip_face_2);
    auto f3 = db_segment(ip_face_3);
    for (int f = 1; f <= face_total() && f + 1 <= f2.size(); ++f) {
        // Entry f of ip_face_2 is the position of the first owner of face f in ip_face_3, and
        // entry f + 1 closes the range. An owner is an (element, family) pair. A face whose range
        // is empty or runs past the array is passed over.
        const int first = f2(f), last = f2(f + 1) - 1;
        if (first < 1 || last < first || 2 * static_cast<int64_t>(last) > f3.size()) continue;
        const int p1 = element_pid(f3(2 * first - 1), f3(2 * first));
        const int p2 = element_pid(f3(2 * last - 1), f3(2 * last));
        // A face between two parts is listed for both, with opposite signs: with the first owner
        // in part 2 and the last in part 5, face 40 gives +40 for part 2 and -40 for part 5. When
        // both owners lie in the part, the face is interior and neither line lists it.
        if (last > first) {
            if (p1 == part && p2 != part) out.push_back(f);
            if (p1 != part && p2 == part) out.push_back(-f);
        } else if (p1 == part) {
            out.push_back(f);
        }
    }
    return out;
}

void corners(int f, int* nd) {
    auto f1 = db_segment(ip_face_1);
    for (int k = 0; k < 4; ++k) nd[k] = f1(6 * (f - 1) + 1 + k);
}

// Box around the nodes that get_face_nodes returns, so nodes beyond the four corners widen it too.
// Entries below 1 are unused places.
void face_box(int f, double* lo, double* hi) {
    int nodes[16];
    get_face_nodes(f, nodes);
    auto xyz = db_segment(ip_node_coord);
    for (int a = 0; a < 3; ++a) {
        lo[a] = 1e300;
        hi[a] = -1e300;
    }
    for (int k = 0; k < 16; ++k) {
        if (nodes[k] < 1) continue;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], xyz(3 * (nodes[k] - 1) + 1 + a));
            hi[a] = std::max(hi[a], xyz(3 * (nodes[k] - 1) + 1 + a));
        }
    }
}

// Label "  text" in its 30-column field.
std::string padded(const std::string& text) { return korvane::report_label("  " + text); }

const char* kind_word(int kind) {
    static const char* const w[] = {"",         "box",  "sphere",          "pipe",  "efp",       "seed_node",
                                    "part",     "",     "seed_coordinate", "plane", "composite", "ellipsoid"};
    return kind >= 1 && kind <= 11 ? w[kind] : "";
}

void echo(int g, const int* in, double* c, const std::string& title) {
    const int kind = in[2];
    korvane::write_iinfo("  GEOMETRY ID                 ", in[0], 30, 1);
    korvane::write_cinfo("  TITLE                       ", title, 30, 80);
    if (kind == 7) return;
    korvane::write_cinfo("  Type                        ", kind_word(kind), 30, 20);
    auto real = [&](const char* l, double v) { korvane::write_rinfo(padded(l), v, 30); };
    const bool has_frame = kind == 1 || kind == 2 || kind == 3 || kind == 4 || kind == 9 || kind == 11;
    if (has_frame) {
        if (in[1] == 0 || (kind == 1 && in[1] < 1))
            korvane::write_cinfo("  Coordinate system ID        ", "global", 30, 6);
        else
            korvane::write_iinfo("  Coordinate system ID        ", in[1], 30, 1);
    }
    switch (kind) {
    case 1:
        // The values of an oriented box are not stored in printing order: idx takes the origin
        // from c[12..14] first, then the lengths from c[3..5] and the two axis vectors from
        // c[6..11].
        if (c[15] == -1.0) {
            const char* l[] = {"x0", "y0", "z0", "Lx", "Ly", "Lz", "xn1", "yn1", "zn1", "xn2", "yn2", "zn2"};
            const int idx[] = {12, 13, 14, 3, 4, 5, 6, 7, 8, 9, 10, 11};
            for (int k = 0; k < 12; ++k) real(l[k], c[idx[k]]);
        } else {
            const char* l[] = {"x1", "y1", "z1", "x2", "y2", "z2"};
            for (int k = 0; k < 6; ++k) real(l[k], c[k]);
        }
        break;
    case 2: {
        const char* l[] = {"x", "y", "z", "R1", "R2"};
        for (int k = 0; k < 5; ++k) real(l[k], c[k]);
        break;
    }
    case 3: {
        const char* l[] = {"x1", "y1", "z1", "x2", "y2", "z2", "R1", "R2", "R3", "R4", "vx", "vy", "vz", "alpha"};
        for (int k = 0; k < 14; ++k) real(l[k], c[k]);
        break;
    }
    case 4: {
        const char* l[] = {"x1", "y1", "z1", "x2", "y2", "z2", "R1", "R2", "R3"};
        for (int k = 0; k < 9; ++k) real(l[k], c[k]);
        break;
    }
    case 5:
        korvane::write_iinfo("  nid1                        ", static_cast<int>(c[0]), 30, 1);
        korvane::write_iinfo("  nid2                        ", static_cast<int>(c[1]), 30, 1);
        real("ang", c[2]);
        break;
    case 6:
        korvane::write_iinfo("  Part ID                     ", static_cast<int>(std::lround(c[0])), 30, 1);
        break;
    case 8: {
        const char* l[] = {"x", "y", "z", "ang"};
        for (int k = 0; k < 4; ++k) real(l[k], c[k]);
        korvane::write_iinfo("  Part ID                     ", static_cast<int>(std::lround(c[4])), 30, 1);
        real("xn", c[5]);
        real("yn", c[6]);
        real("zn", c[7]);
        korvane::write_blank();
        break;
    }
    case 9: {
        const char* l[] = {"x0", "y0", "z0", "xn", "yn", "zn"};
        for (int k = 0; k < 6; ++k) real(l[k], c[k]);
        break;
    }
    case 10:
        for (int k = 0; k < 8; ++k)
            korvane::write_iinfo(padded("Geometry " + std::to_string(k + 1)), static_cast<int>(std::lround(c[k])), 30, 1);
        break;
    case 11: {
        const char* l[] = {"x", "y", "z", "Rx", "Ry", "Rz"};
        for (int k = 0; k < 6; ++k) real(l[k], c[k]);
        break;
    }
    default:
        break;
    }
    (void)g;
}

}  // namespace

// Walks the geometries in the same order in both passes. Pass 1 fixes the bucket grid of each part
// geometry and records in ip_geo_buk0 where the pointers of g start. Pass 2 reads those grids
// back, so b advances by the same amounts. Between geometries ptr(b) holds the number of list
// entries written so far; once finished, bucket q runs from ptr(b + q) to ptr(b + q + 1) - 1. A
// geometry that is not a part takes a single bucket.
void init_primitive(int& listed, int pass) {
    const int ng = geo_count();
    if (ng < 1) return;
    ensure(ip_geo_buk0, ng + 1);
    ensure(ip_geo_list_nbuk, 3LL * ng);
    ensure(ip_geo_idata, 10LL * ng);
    {
        const int64_t have = db_segment(ip_geo_list_bbuk).size();
        if (6LL * ng > have) db_resize(ip_geo_list_bbuk, 0, 6LL * ng - have);
        const int64_t hr = db_segment(ip_geo_rdata).size();
        if (10LL * ng > hr) db_resize(ip_geo_rdata, 0, 10LL * ng - hr);
    }
    if (pass == 1) listed = 0;
    const int nf = face_total();
    std::vector<int> fmarks(static_cast<size_t>(std::max(nf, 1)));
    int64_t b = 0;
    for (int g = 1; g <= ng; ++g) {
        int in[4];
        double c[16];
        geo_command(g, in, c);
        error_code(54, g, -1, -1);
        const int kind = in[2];
        db_segment(ip_geo_idata)(10 * (g - 1) + 1) = in[0];
        if (pass == 1) db_segment(ip_geo_buk0)(g) = static_cast<int>(b);
        std::string title(80, ' ');
        {
            auto ck = db_segment(ip_ckey.at(geo_keyword));
            for (int k = 0; k < 80; ++k) {
                const int64_t p = 80LL * (g - 1) + 1 + k;
                if (p <= ck.size() && ck(p) != '\0') title[k] = ck(p);
            }
        }
        // Line of the values within the command, for messages: 2, or 3 when a title line comes
        // before them.
        const int line = 2 + (title.find_first_not_of(' ') != std::string::npos ? 1 : 0);
        if (kind != 6) {
            std::fill(fmarks.begin(), fmarks.end(), 0);
            int id = in[0];
            mark_faces_in_entity(fmarks.data(), 9, id, 0);
            int m = 0;
            for (int f = 0; f < nf; ++f) m += fmarks[f];
            if (pass == 1) {
                listed += m;
            } else {
                ensure(ip_geo_list_ptr, b + 2);
                // p is the number of entries written for earlier geometries; for the first one it
                // comes from ptr(0), which must be 0 then. Faces go in from the back, so they end
                // up in descending order. With p = 10 and faces 4 and 9, the list gets 9 at 11 and
                // 4 at 12, ptr(b) ends as 11, and ptr(b + 1) as 12, the total the next geometry
                // starts from.
                const int p = ptr(b);
                ensure(ip_geo_list, static_cast<int64_t>(p) + m + 1);
                ptr(b + 1) = p + m;
                int pos = p + m;
                for (int f = 1; f <= nf; ++f)
                    if (fmarks[f - 1] == 1) db_segment(ip_geo_list)(pos--) = f;
                ptr(b) = p + 1;
                // After the last geometry nothing else raises the closing pointer to one past the
                // list, so it is done here.
                if (g == ng) ptr(b + 1) += 1;
            }
            b += 1;
        } else {
            int part_id = static_cast<int>(std::lround(c[0]));
            const int part = part_u2i(part_id, 0);
            if (part == 0) error1(3006, g, line, 1, 1, 1, part_id, 0, 0);
            const std::vector<int> faces = part_faces(part);
            int nb[3];
            double box[6];
            if (pass == 1) {
                // Puts the geometry's own index into the second value and writes the record back,
                // so that pass 2 and later readers of the command find it there.
                c[1] = g;
                geo_command_store(g, in, c);
                const int mp = static_cast<int>(faces.size());
                if (mp == 0) error1(3006, g, line, 1, 112, 1, part_id, 0, 0);
                // Counts a face once, although pass 2 stores it in every bucket its box touches;
                // ensure then grows ip_geo_list to the real length.
                listed += mp;
                double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300}, s = 0.0;
                auto size = db_segment(ip_face_size);
                auto xyz = db_segment(ip_node_coord);
                for (int sf : faces) {
                    const int f = std::abs(sf);
                    if (f <= size.size()) s += size(f) * size(f) * size(f);
                    int nd[4];
                    corners(f, nd);
                    for (int v : nd) {
                        if (v < 1) continue;
                        for (int a = 0; a < 3; ++a) {
                            lo[a] = std::min(lo[a], xyz(3 * (v - 1) + 1 + a));
                            hi[a] = std::max(hi[a], xyz(3 * (v - 1) + 1 + a));
                        }
                    }
                }
                // The margin gives a flat part some thickness: a sheet of 100 by 50 by 0 has dl =
                // 0.1 and lengths 100.2, 50.2 and 0.2, so the volume used below is not zero.
                const double dl = 0.001 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
                double len[3];
                for (int a = 0; a < 3; ++a) {
                    box[a] = lo[a] - dl;
                    box[3 + a] = hi[a] + dl;
                    len[a] = box[3 + a] - box[a];
                }
                // h is the side of a cube that would give about one bucket per face. For a cube of
                // side 10 with 600 faces (margin left out) h is 1.186, and each side gets
                // floor(8.43) + 1 = 9 cells. As 729 exceeds 600, the loop below lowers the largest
                // sides, ties together, to 8, which gives 512.
                const double h = std::cbrt(len[0] * len[1] * len[2] / mp);
                for (int a = 0; a < 3; ++a)
                    nb[a] = h > 0 ? korvane::bucket_cell(std::floor(len[a] / h) + 1, 1, std::max(mp, 1)) : 1;
                while (static_cast<int64_t>(nb[0]) * nb[1] * nb[2] > mp) {
                    const int mx = std::max({nb[0], nb[1], nb[2]});
                    if (mx <= 1) break;
                    for (int& v : nb)
                        if (v == mx) v = std::max(1, v - 1);
                }
                // Coarsen when the faces are large against the cells (average over the part's faces).
                const double cell = (len[0] / nb[0]) * (len[1] / nb[1]) * (len[2] / nb[2]);
                // s / mp is the mean cubed face size, and rho compares it with 25 cell volumes. At
                // rho = 8 the factor f is 2, so the cell side doubles and a side of 8 cells asks
                // for 4.
                const double rho = cell > 0 ? s / (mp * 25.0 * cell) : 0.0;
                if (rho > 1.0) {
                    const double f = std::cbrt(rho);
                    for (int a = 0; a < 3; ++a)
                        nb[a] = korvane::bucket_count(len[a] / ((len[a] / nb[a]) * f), nb[a]);
                }
                for (int a = 0; a < 3; ++a) db_segment(ip_geo_list_nbuk)(3 * (g - 1) + 1 + a) = nb[a];
                for (int a = 0; a < 6; ++a) db_segment(ip_geo_list_bbuk)(6 * (g - 1) + 1 + a) = box[a];
            } else {
                for (int a = 0; a < 3; ++a) nb[a] = db_segment(ip_geo_list_nbuk)(3 * (g - 1) + 1 + a);
                for (int a = 0; a < 6; ++a) box[a] = db_segment(ip_geo_list_bbuk)(6 * (g - 1) + 1 + a);
                const int64_t nbk = static_cast<int64_t>(nb[0]) * nb[1] * nb[2];
                ensure(ip_geo_list_ptr, b + nbk + 2);
                // Bucket index ranges of each face, clamped to the grid.
                auto ranges = [&](int f, int* r0, int* r1) {
                    double lo[3], hi[3];
                    face_box(f, lo, hi);
                    for (int a = 0; a < 3; ++a) {
                        const double w = (box[3 + a] - box[a]) / nb[a];
                        // The grid box was built from corner nodes alone, so other nodes of a face
                        // may lie outside it; the clamp puts them into the edge buckets.
                        r0[a] = w > 0 ? korvane::bucket_cell(std::floor((lo[a] - box[a]) / w), 0, nb[a] - 1) : 0;
                        r1[a] = w > 0 ? korvane::bucket_cell(std::floor((hi[a] - box[a]) / w), 0, nb[a] - 1) : 0;
                    }
                };
                // ptr(b) is left out because it holds the total of the earlier geometries, which
                // the sums below have to carry on from.
                for (int64_t k = 1; k <= nbk; ++k) ptr(b + k) = 0;
                for (int sf : faces) {
                    int r0[3], r1[3];
                    ranges(std::abs(sf), r0, r1);
                    for (int k = r0[2]; k <= r1[2]; ++k)
                        for (int j = r0[1]; j <= r1[1]; ++j)
                            for (int i = r0[0]; i <= r1[0]; ++i) ++ptr(b + i + static_cast<int64_t>(nb[0]) * (j + static_cast<int64_t>(nb[1]) * k));
                }
                // Turns counts into bucket ends. Counts 2, 0, 3 after a total of 10 give 12, 12,
                // 15, and 15 in the entry past the grid. Filling from the back lowers the first
                // three to 10, 12, 12, and the final + 1 makes them the starts 11, 13, 13. Bucket
                // 1 is empty because its start equals the next one.
                for (int64_t k = b + 1; k <= b + nbk; ++k) ptr(k) += ptr(k - 1);
                ensure(ip_geo_list, ptr(b + nbk) + 1LL);
                for (int sf : faces) {
                    int r0[3], r1[3];
                    ranges(std::abs(sf), r0, r1);
                    for (int k = r0[2]; k <= r1[2]; ++k)
                        for (int j = r0[1]; j <= r1[1]; ++j)
                            for (int i = r0[0]; i <= r1[0]; ++i) {
                                int& slot = ptr(b + i + static_cast<int64_t>(nb[0]) * (j + static_cast<int64_t>(nb[1]) * k));
                                db_segment(ip_geo_list)(slot) = sf;
                                --slot;
                            }
                }
                // Stops before b + nbk, whose entry stays a plain total for the next geometry to
                // read.
                for (int64_t k = b; k < b + nbk; ++k) ptr(k) += 1;
                if (g == ng) ptr(b + nbk) += 1;
            }
            b += static_cast<int64_t>(nb[0]) * nb[1] * nb[2];
        }
        if (pass == 2) {
            if (kind == 4) {
                const double r1 = c[6], r2 = c[7];
                if (r1 > r2) error0(3004, g, line, 8, 148, 1);
                // An arc of radius R2 over a half-width R1 is R2 - sqrt(R2 * R2 - R1 * R1) deep,
                // and this depth must not exceed the axis length. R1 = 3 and R2 = 5 give 5 - 4 =
                // 1.
                const double dx = c[3] - c[0], dy = c[4] - c[1], dz = c[5] - c[2];
                if (r2 - std::sqrt(std::max(0.0, r2 * r2 - r1 * r1)) > std::sqrt(dx * dx + dy * dy + dz * dz))
                    error0(3004, g, line, 8, 149, 1);
            }
            if (g == 1) {
                korvane::write_iinfo("[ GEOMETRIES ]", 0, 14, 0);
                korvane::write_blank();
            }
            std::string t = title;
            t.erase(t.find_last_not_of(' ') + 1);
            echo(g, in, c, t);
            // Nodes and faces inside.
            const int nn = iglobal(w::node_count);
            std::vector<int> nodes(static_cast<size_t>(std::max(nn, 1)), 0);
            int id = in[0];
            mark_nodes_in_geometry(id, nodes.data(), 54);
            std::vector<int> users, faces;
            for (int n = 1; n <= nn; ++n)
                if (nodes[n - 1] == 1) users.push_back(node_i2u(n));
            for (int f = 1; f <= nf; ++f) {
                int nd[4];
                corners(f, nd);
                // Without this copy the range test below would reject a triangle, whose fourth
                // node is 0.
                if (nd[3] == 0) nd[3] = nd[2];
                bool all = true;
                for (int v : nd)
                    if (v < 1 || v > nn || nodes[v - 1] != 1) all = false;
                // The report goes by corner nodes, while the stored list of a box or sphere was
                // built from face centres, so the two can differ at the boundary.
                if (all) faces.push_back(f);
            }
            if (kind != 10) {
                korvane::write_iinfo("  Number of nodes             ", static_cast<int>(users.size()), 30, 1);
                korvane::write_iinfo("  Number of faces             ", static_cast<int>(faces.size()), 30, 1);
            }
            korvane::write_blank();
            if (!users.empty())
                korvane::write_ibnfo(3001, in[0], std::span<const int>(users), static_cast<int>(users.size()));
            if (!faces.empty())
                korvane::write_ibnfo(3002, in[0], std::span<const int>(faces), static_cast<int>(faces.size()));
        }
    }
    // Closes the offsets: geometry g owns the pointers from ip_geo_buk0(g) up to, but not
    // including, ip_geo_buk0(g + 1), counted from 0.
    if (pass == 1) db_segment(ip_geo_buk0)(ng + 1) = static_cast<int>(b);
}
