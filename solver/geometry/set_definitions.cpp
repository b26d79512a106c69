/*
 * Turns the ways a command can name a piece of the model, such as a node, set, part or geometry,
 * into mark arrays over nodes, faces or elements, or into lists of part ids. Set records are
 * located in the raw keyword store by find_set and expanded by mark_set, while geometries go
 * through get_geo_data and an inside test. Several face and element results are derived from node
 * marks made first. The mark arrays belong to the caller and mostly accumulate, so they have to be
 * cleared beforehand. A name that is not found can come back as id -1 or end in error1, depending
 * on the context argument.
 */
#include "solver/geometry/set_definitions.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/set_member_places.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_solid.h"
#include "solver/report/info.h"
#include "solver/geometry/primitive.h"

namespace {

int node_count() { return std::max(0, iglobal(w::node_count)); }
int face_count() {
    return static_cast<int>(std::min<int64_t>(std::max(0, iglobal(w::face_count)), db_segment(ip_face_1).size() / 6));
}

// Elements of a solid family (1..9) or the shell list (100).
int element_count(int family) {
    // The first nine global words hold the solid element counts, indexed by family. An unknown
    // family counts as 0, so a loop over it does nothing.
    if (family >= 1 && family <= 9) return std::max(0, iglobal(family));
    if (family == 100) return std::max(0, iglobal(w::shell_count));
    return 0;
}

int nodes_per_element(int family) {
    if (family >= 1 && family <= 9) return db_family_nodes[family];
    return family == 100 ? 4 : 0;
}

// Calls fn(nodes, count) for every element of every family.
template <class Fn>
void for_each_element(Fn fn) {
    // One buffer serves all calls and is cleared before each element, so fn sees zeros where an
    // element has no node and must not keep the pointer.
    int nodes[64];
    for (int family : {1, 2, 3, 4, 5, 6, 7, 8, 9, 100})
        for (int e = 1; e <= element_count(family); ++e) {
            std::fill(nodes, nodes + 64, 0);
            element_nodes(e, family, nodes);
            fn(e, family, nodes, nodes_per_element(family));
        }
}

// Marks are set and not cleared, so calls add up over elements. In lists that are not four long
// the first 0 ends the nodes. Numbers outside the model are passed over.
void mark_element_nodes(const int* nodes, int n, int* marks) {
    const int nn = node_count();
    for (int k = 0; k < n; ++k) {
        const int v = nodes[k];
        if (v == 0) {
            if (n == 4) continue;  // shell: fourth node 0 on triangles
            break;
        }
        if (v >= 1 && v <= nn) marks[v - 1] = 1;
    }
}

// Faces whose corner nodes (fourth taken as the third when 0) are all marked.
void covered_faces(const int* node_marks, int* face_marks) {
    // A node mark has to be exactly 1 to count. face_marks is set but not cleared, so earlier
    // marks stay.
    auto f1 = db_segment(ip_face_1);
    const int nn = node_count();
    for (int f = 1; f <= face_count(); ++f) {
        int nd[4] = {f1(6 * (f - 1) + 1), f1(6 * (f - 1) + 2), f1(6 * (f - 1) + 3), f1(6 * (f - 1) + 4)};
        if (nd[3] == 0) nd[3] = nd[2];
        bool all = true;
        for (int v : nd)
            if (v < 1 || v > nn || node_marks[v - 1] != 1) all = false;
        if (all) face_marks[f - 1] = 1;
    }
}

}  // namespace

namespace {

// The distinct corner nodes of a face, ascending; a fourth node of 0 is a triangle.
int corner_key(const int* in, int* out) {
    // Sorting makes the key independent of the starting node and the sense of rotation: 7, 3, 9, 0
    // and 9, 7, 3, 3 both give 3, 7, 9 and a count of 3.
    std::copy(in, in + 4, out);
    if (out[3] == 0) out[3] = out[2];
    std::sort(out, out + 4);
    return static_cast<int>(std::unique(out, out + 4) - out);
}

}  // namespace

// Returns the number, from 1, of the first face with these corners, or 0. It can walk the whole
// face table on each call, so the cost of expanding a face set grows with its size times the face
// count.
int face_with_corner_nodes(const int* corners) {
    auto f1 = db_segment(ip_face_1);
    int want[4];
    const int n = corner_key(corners, want);
    for (int f = 1; f <= face_count(); ++f) {
        const int nd[4] = {f1(6 * (f - 1) + 1), f1(6 * (f - 1) + 2), f1(6 * (f - 1) + 3), f1(6 * (f - 1) + 4)};
        int have[4];
        if (corner_key(nd, have) == n && std::equal(have, have + n, want)) return f;
    }
    return 0;
}

// A record in the store is an id, its members and set_terminator. first and last bound the
// members, with last = first - 1 for an empty set. In 4, 11, 12, end, 9, 30, end, the id 9 gives
// first = last = 6 and record_code = 7 * 1 + 1 = 8. An id that is not found becomes -1 and the
// other outputs stay 0. Node sets are also checked here, so an empty set or an unknown node is
// reported before a caller uses the range.
void find_set(int& id, int keyword, int& first, int& last, int& record_code, int& spare, int context) {
    (void)context;
    first = last = record_code = spare = 0;
    auto raw = db_segment(ip_ikey.at(keyword));
    const int64_t n = raw.size();
    int64_t start = 1;
    int records = 0;
    bool found = false;
    while (start <= n) {
        int64_t end = start;
        while (end <= n && raw(end) != set_terminator) ++end;
        // The comparison is made at record starts, so a member equal to id is not taken for a set.
        // start != end keeps an empty record from matching on its terminator.
        if (raw(start) == id && start != end) {
            first = static_cast<int>(start + 1);
            last = static_cast<int>(end - 1);
            record_code = 7 * records + 1;
            found = true;
            break;
        }
        ++records;
        start = end + 1;
    }
    if (!found) {
        id = -1;
        return;
    }
    if (keyword == kw_set_node) {
        if (last < first) error1(kw_set_node, records + 1, 1, 1, 32, 1, id, 0, 0);
        // A member that names no node stops at the line and field it was
        // written in (a range at its own field).
        for (int p = first; p <= last; ++p) {
            const int v = raw(p);
            if (v == 0 || node_u2i(v, 0) != 0) continue;
            int line = 0, field = 0;
            set_member_place(kw_set_node, records + 1, p - first, line, field);
            error1(kw_set_node, records + 1, line, field, 16, 1, v, 0, 0);
        }
    }
}

// The layout of out depends on the keyword. Node and face sets write 1 at number - 1; element sets
// write packed (index, family) pairs from the start, so out needs two places per member there.
// Other keywords write nothing. id becomes -1 when the set is missing.
void mark_set(int& id, int keyword, int* out, int context) {
    int first, last, code, spare;
    find_set(id, keyword, first, last, code, spare, context);
    if (id == -1) return;
    auto raw = db_segment(ip_ikey.at(keyword));
    if (keyword == kw_set_node) {
        for (int p = first; p <= last; ++p) {
            const int v = raw(p);
            if (v == 0) continue;
            const int n = v > 0 ? node_u2i(v, 0) : 0;
            // A node number of 0 has to end in error1, because the next line writes to out[n - 1].
            if (n == 0) error1(kw_set_node, -1, -1, -1, 16, 1, v, 0, 0);
            out[n - 1] = 1;
        }
    } else if (keyword == kw_set_face) {
        // A face set holds four node ids per face. A group that matches no face is left out
        // without a message, and a remainder of fewer than four values is not read.
        for (int p = first; p + 3 <= last; p += 4) {
            int c[4];
            for (int k = 0; k < 4; ++k) c[k] = raw(p + k) > 0 ? node_u2i(raw(p + k), 0) : 0;
            const int f = face_with_corner_nodes(c);
            if (f > 0) out[f - 1] = 1;
        }
    } else if (keyword == kw_set_element) {
        int pos = 0;
        for (int p = first; p <= last; ++p) {
            const int v = raw(p);
            if (v == 0) continue;
            int index = 0, family = 0;
            if (v >= 1 && v <= iglobal(w::largest_element_id)) element_u2i(v, index, family);
            if (index == 0) {
                int line = 0, field = 0;
                // (code - 1) / 7 + 1 undoes the packing done in find_set and gives the record
                // number from 1: code 8 is record 2. p - first counts zeros as well, which pos
                // does not, so the message points to the member as it was written.
                set_member_place(kw_set_element, (code - 1) / 7 + 1, p - first, line, field);
                error1(kw_set_element, (code - 1) / 7 + 1, line, field, 9, 1, v, 0, 0);
            }
            out[2 * pos] = index;
            out[2 * pos + 1] = family;
            ++pos;
        }
    }
}

// The two end nodes of every rebar truss whose part user id `in_part` takes.
template <typename Fn>
void mark_rebar_nodes(Fn in_part, int* node_marks) {
    const int32_t trusses = iglobal(w::rebar_truss_count);
    if (trusses < 1) return;
    const auto it = db_segment(ip_rebar_itruss);
    const int nn = node_count();
    // A truss record is 100 integers long, with the part's user id in word 10 and the end nodes in
    // words 7 and 8. The test against it.count stops before a record that is not fully stored.
    for (int32_t t = 1; t <= trusses && 100LL * t <= it.count; ++t) {
        if (!in_part(it(100LL * (t - 1) + 10))) continue;
        for (int k : {7, 8}) {
            const int v = it(100LL * (t - 1) + k);
            if (v >= 1 && v <= nn) node_marks[v - 1] = 1;
        }
    }
}

// Failed elements are left out, so a node that belongs to nothing else stays unmarked. An unknown
// part id marks nothing and gives no message; callers that need one test part_u2i first.
void mark_nodes_in_part(int part_user_id, int* node_marks, bool with_rebar) {
    const int p = part_u2i(part_user_id, 0);
    if (p == 0) return;
    for_each_element([&](int e, int family, const int* nodes, int n) {
        if (element_pid(e, family) != p || element_fail(e, family) != 0) return;
        mark_element_nodes(nodes, n, node_marks);
    });
    if (with_rebar) mark_rebar_nodes([&](int uid) { return uid == part_user_id; }, node_marks);
}

// Takes internal part numbers and drops those out of range. The flag table lets one walk over the
// elements serve the whole list, instead of one walk per part.
void mark_nodes_in_parts(const int* parts, int count, int* node_marks) {
    const int np = iglobal(w::part_count);
    std::vector<char> in(static_cast<size_t>(std::max(np, 0)) + 1, 0);
    bool any = false;
    for (int j = 0; j < count; ++j)
        if (parts[j] >= 1 && parts[j] <= np) in[static_cast<size_t>(parts[j])] = 1, any = true;
    if (!any) return;
    for_each_element([&](int e, int family, const int* nodes, int n) {
        const int p = element_pid(e, family);
        if (p < 1 || p > np || !in[static_cast<size_t>(p)] || element_fail(e, family) != 0) return;
        mark_element_nodes(nodes, n, node_marks);
    });
    // Truss records carry user ids, so they are converted before the lookup in the table of
    // internal numbers.
    mark_rebar_nodes([&](int uid) {
        const int p = part_u2i(uid, 0);
        return p >= 1 && p <= np && in[static_cast<size_t>(p)];
    }, node_marks);
}

// Converts user ids to the internal numbers that mark_nodes_in_parts expects. Ids without a part
// are dropped without a message.
void mark_nodes_in_part_ids(const int* part_user_ids, int count, int* node_marks) {
    std::vector<int> parts;
    for (int k = 0; k < count; ++k) {
        const int p = part_u2i(part_user_ids[k], 0);
        if (p != 0) parts.push_back(p);
    }
    mark_nodes_in_parts(parts.data(), static_cast<int>(parts.size()), node_marks);
}

// The result tells whether the set exists, not whether a node was marked: an empty set gives true.
// Unlike the part routines this one does not ask element_fail, so nodes of failed elements are
// marked too.
bool mark_nodes_in_element_set(int id, int* node_marks) {
    auto ids = db_segment(ip_element_set_id);
    auto ptr = db_segment(ip_element_set_ptr);
    auto list = db_segment(ip_element_set_list);
    for (int64_t s = 1; s <= ids.size(); ++s) {
        if (ids(s) != id) continue;
        if (s + 1 > ptr.size()) return true;
        int nodes[64];
        for (int64_t m = ptr(s); m < ptr(s + 1); ++m) {
            if (2 * m > list.size()) break;
            const int e = list(2 * m - 1), family = list(2 * m);
            // init_element_set stores index 0 for an id that names no element, and such members
            // are passed over here.
            if (e < 1) continue;
            std::fill(nodes, nodes + 64, 0);
            element_nodes(e, family, nodes);
            // A shell is passed with the length of the whole zero-filled buffer, and the first 0
            // ends its nodes.
            mark_element_nodes(nodes, family >= 1 && family <= 9 ? db_family_nodes[family] : 64, node_marks);
        }
        return true;
    }
    return false;
}

// Nodes of the outer-surface region grown from the outer face nearest to the
// point d1..d3 (of the part d5 when not 0); angle d4, direction d6..d8.
void seed_coordinate_nodes(const double* d, int* work) {
    const int nf = face_count();
    if (nf < 1) return;
    const int part_id = static_cast<int>(std::lround(d[4]));
    auto f1 = db_segment(ip_face_1);
    auto ext = db_segment(ip_face_ext);
    if (ext.size() < nf) return;
    const double* xyz = db_segment(ip_node_coord).data();
    // A distance still at 1e20 after the search means that no face was found.
    double none[3] = {0, 0, 0}, distance = 1e20;
    int nearest = 0, part = 0;
    if (part_id == 0) {
        distance_to_surface_1(d, nullptr, nf, distance, 0, 1, 0, none, nearest, xyz, f1.data(), ext.data());
    } else {
        part = part_u2i(part_id, 0);
        if (part == 0) error1(3008, -1, -1, -1, 1, 1, part_id, 0, 0);
        std::vector<int32_t> pairs;
        int32_t count = 0;
        get_external_part_faces(part, pairs, count);
        std::vector<int> list;
        for (int32_t k = 0; k < count; ++k) list.push_back(pairs[2 * static_cast<size_t>(k)]);
        int pos = 0;
        distance_to_surface_1(d, list.data(), static_cast<int>(list.size()), distance, 1, 1, 0, none, pos, xyz,
                              f1.data(), ext.data());
        // With a list the search returns a position in it, counted from 1, which has to be mapped
        // back to a face number. In the branch without a part, nearest already is one.
        if (pos >= 1 && pos <= static_cast<int>(list.size())) nearest = list[static_cast<size_t>(pos - 1)];
    }
    if (distance >= 1e20 || nearest < 1) return;
    const int seeds[2] = {nearest, 0};
    double dir[3] = {d[5], d[6], d[7]};
    // The seed is a face here, hence the 1 where the seed nodes of kind 5 pass 0. The region can
    // spread over the surface into other parts, which the filter below takes back when a part was
    // given.
    set_seed(seeds, kw_set_node, work, d[3], 1, dir);
    if (part == 0) return;
    // Only nodes of the part's elements stay.
    const int nn = node_count();
    std::vector<int> own(static_cast<size_t>(nn) + 1, 0);
    mark_nodes_in_part(part_id, own.data());
    for (int n = 0; n < nn; ++n)
        if (own[static_cast<size_t>(n)] == 0) work[n] = 0;
}

// Members of a composite apply in order: a positive one writes 1 and a negative one writes 0. So
// 3, -4 keeps what lies in 3 but not in 4, while -4, 3 keeps all of 3. The zeros also remove marks
// the caller had made before. id can come back as -1 or as the id of the last member, so a caller
// that still needs it passes a copy.
void mark_nodes_in_geometry(int& id, int* node_marks, int command_code) {
    int kind = 0;
    double d[16];
    int gid = id;
    get_geo_data(gid, kind, d, command_code);
    if (gid == -1) {
        id = -1;
        return;
    }
    std::vector<int> members;
    if (kind == 10) {
        for (int k = 0; k < 8; ++k) {
            const int m = static_cast<int>(std::lround(d[k]));
            if (m != 0) members.push_back(m);
        }
    } else {
        members.push_back(id);
    }
    const int nn = node_count(), nf = face_count();
    const double* xyz = db_segment(ip_node_coord).data();
    std::vector<int> work(2 * static_cast<size_t>(std::max(nn, nf)) + 1);
    for (int m : members) {
        std::fill(work.begin(), work.end(), 0);
        int mid = std::abs(m), mk = 0;
        double md[16];
        get_geo_data(mid, mk, md, command_code);
        if (mid == -1) {
            id = -1;
            return;
        }
        id = std::abs(m);
        if (mk == 5) {
            const int seeds[2] = {static_cast<int>(md[0]), static_cast<int>(md[1])};
            double dir[3] = {md[5], md[6], md[7]};
            set_seed(seeds, kw_set_node, work.data(), md[2], 0, dir);
        } else if (mk == 8) {
            seed_coordinate_nodes(md, work.data());
        } else if (mk == 10) {
            // A composite inside a composite adds nothing.
        } else if (mk == 0) {
            // A record that exists but has kind 0 takes in every node.
            std::fill(work.begin(), work.begin() + nn, 1);
        } else {
            for (int n = 1; n <= nn; ++n) {
                int in = 0;
                geometry_inside_1(xyz + 3 * (n - 1), md, mk, in, 0.0);
                if (in == 1) work[n - 1] = 1;
            }
        }
        for (int n = 0; n < nn; ++n)
            if (work[n] == 1) node_marks[n] = m > 0 ? 1 : 0;
    }
}

// Returns user part ids, not internal numbers. Id -100 selects the parts whose material number is
// in range. parts comes without a length, so the caller has to make it large enough for the set.
// When the set is missing, count is 0 and context decides between id -1 and error1.
void mark_parts_in_set(int* parts, int& count, int& id, int context) {
    count = 0;
    if (id == -100) {
        for (int p = 1; p <= iglobal(w::part_count); ++p) {
            const int m = part_mid(p);
            if (m >= 1 && m <= iglobal(w::material_count)) parts[count++] = part_i2u(p);
        }
        return;
    }
    auto ids = db_segment(ip_part_set_id);
    auto ptr = db_segment(ip_part_set_ptr);
    auto list = db_segment(ip_part_set_list);
    for (int64_t s = 1; s <= ids.size(); ++s) {
        if (ids(s) != id || s + 1 > ptr.size()) continue;
        for (int64_t m = ptr(s); m < ptr(s + 1) && m <= list.size(); ++m) parts[count++] = list(m);
        return;
    }
    if (context == 0) {
        id = -1;
        return;
    }
    error1(context, -1, -1, -1, 277, 1, id, 0, 0);
}

// Kind 6 passes the id through without testing that the part exists; other kinds are read as a
// part set.
void mark_parts_in_entity(int* parts, int& count, int kind, int& id, int context) {
    if (kind == 6) {
        parts[0] = id;
        count = 1;
        return;
    }
    mark_parts_in_set(parts, count, id, context);
}

namespace {

// Parts with a corner node inside the geometry, read from the stored node and
// element commands (part sets are built before the element tables exist).
void mark_parts_from_commands(int* part_marks, const double* geometry, int kind) {
    // The corner lists hold user node ids, so a map from id to record replaces a search per
    // corner. emplace keeps the first record when an id occurs twice.
    const init_mesh::Records nodes(init_mesh::kw_node);
    std::unordered_map<int, int> record_of;
    for (int r = 1; r <= nodes.count; ++r) record_of.emplace(nodes.i(r, 1), r);
    auto test = [&](int part_id, const int* corner_ids, int corners) {
        const int p = part_u2i(part_id, 0);
        // An id without a part has no place in part_marks, and a part already marked needs no
        // further test.
        if (p < 1 || part_marks[p - 1] == 1) return;
        for (int k = 0; k < corners; ++k) {
            const auto it = record_of.find(corner_ids[k]);
            if (corner_ids[k] == 0 || it == record_of.end()) continue;
            const double x[3] = {nodes.r(it->second, 1), nodes.r(it->second, 2), nodes.r(it->second, 3)};
            int in = 0;
            geometry_inside(x, geometry, kind, in, 0.0);
            if (in == 1) {
                part_marks[p - 1] = 1;
                return;
            }
        }
    };
    int ids[64];
    for (int family = 1; family <= 9; ++family) {
        const int cards = ip_pointer_count(init_mesh::card_id[family]);
        for (int r = 1; r <= cards; ++r) {
            int element_id = 0, part_id = 0;
            std::fill(ids, ids + 64, 0);
            get_element_keyword_data(r, family, element_id, part_id, ids);
            test(part_id, ids, db_family_corners[family]);
        }
    }
    const init_mesh::Records shells(init_mesh::kw_element_shell);
    for (int r = 1; r <= shells.count; ++r) {
        // Shell records hold the part id in field 2 and the four nodes in fields 3 to 6. The
        // fourth is 0 on a triangle, which test skips.
        for (int k = 0; k < 4; ++k) ids[k] = shells.i(r, k + 3);
        test(shells.i(r, 2), ids, 4);
    }
}

}  // namespace

// One element corner inside the geometry is enough to mark a part, so parts that cross the
// boundary count too. While node coordinates are not yet stored, the same test runs on the keyword
// commands. Marks already set on entry are kept, and those parts are not tested again.
void mark_parts_in_set_2(int* part_marks, const double* geometry, int kind) {
    if (db_segment(ip_node_coord).size() < 3LL * node_count()) {
        mark_parts_from_commands(part_marks, geometry, kind);
        return;
    }
    const double* xyz = db_segment(ip_node_coord).data();
    int corners[64];
    for (int family : {1, 2, 3, 4, 5, 6, 7, 8, 9, 100})
        for (int e = 1; e <= element_count(family); ++e) {
            const int p = element_pid(e, family);
            if (p < 1 || part_marks[p - 1] == 1) continue;
            std::fill(corners, corners + 64, 0);
            element_corner_nodes(e, family, corners);
            const int nc = family == 100 ? 4 : db_family_corners[family];
            for (int k = 0; k < nc; ++k) {
                if (corners[k] < 1) continue;
                int in = 0;
                geometry_inside(xyz + 3 * (corners[k] - 1), geometry, kind, in, 0.0);
                if (in == 1) {
                    part_marks[p - 1] = 1;
                    break;
                }
            }
        }
}

// With context 0 a caller learns of a failure through its own arguments: kind becomes -1 when it
// has no case here, and id becomes -1 for, say, a missing node, set or part. Both therefore have
// to be variables the caller can afford to lose.
void mark_nodes_in_entity(int* node_marks, int& kind, int& id, int context) {
    const int nn = node_count();
    switch (kind) {
    case 0: {
        const int n = id >= 1 ? node_u2i(id, 0) : 0;
        if (n == 0) {
            if (context != 0) error1(context, -1, -1, -1, 16, 1, id, 0, 0);
            id = -1;
            return;
        }
        node_marks[n - 1] = 1;
        return;
    }
    case 1: {
        // mark_set overwrites id with -1 on failure, so the requested id is kept for the message.
        const int asked = id;
        mark_set(id, kw_set_node, node_marks, context);
        if (id == -1 && context != 0) error1(context, -1, -1, -1, 7, 1, asked, 0, 0);
        return;
    }
    case 2:
        for_each_element([&](int e, int family, const int* nodes, int n) {
            // The element's material number is converted to a user id to compare it with id. A
            // material that no element uses marks nothing, and failed elements are not left out.
            if (mat_i2u(element_mat_id(e, family)) == id) mark_element_nodes(nodes, n, node_marks);
        });
        return;
    case 5:
        // An element set no command defines stops here when the caller names
        // its own line; else the caller sees id -1.
        if (!mark_nodes_in_element_set(id, node_marks)) {
            if (context != 0) error1(context, -1, -1, -1, 144, 1, id, 0, 0);
            id = -1;
        }
        return;
    case 6:
        if (part_u2i(id, 0) == 0) {
            if (context != 0) error1(context, -1, -1, -1, 1, 1, id, 0, 0);
            id = -1;
            return;
        }
        mark_nodes_in_part(id, node_marks);
        return;
    case 7: {
        std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
        int count = 0;
        mark_parts_in_set(parts.data(), count, id, context);
        mark_nodes_in_part_ids(parts.data(), count, node_marks);
        return;
    }
    case 8: {
        int first, last, code, spare;
        find_set(id, kw_set_geometry, first, last, code, spare, context);
        if (id == -1) return;
        auto raw = db_segment(ip_ikey.at(kw_set_geometry));
        std::vector<int> members;
        for (int p = first; p <= last; ++p)
            if (raw(p) != 0) members.push_back(raw(p));
        for (int m : members) {
            int g = std::abs(m);
            if (m > 0) {
                // Code 0 lets an undefined member pass without marks; init_geo_set is where such
                // members are reported.
                mark_nodes_in_geometry(g, node_marks, 0);
            } else {
                // A negative member is taken away through the value 2: marked nodes become 2,
                // nodes inside g are set to 1, and then 2 turns into 1 and the rest into 0. Marks
                // 1, 1, 0 with the last two nodes inside go to 2, 2, 0, then 2, 1, 1, and end as
                // 1, 0, 0.
                for (int n = 0; n < nn; ++n) node_marks[n] *= 2;
                // A separate buffer is needed because g may be a composite, whose own negative
                // members write zeros.
                std::vector<int> inside(static_cast<size_t>(nn) + 1, 0);
                mark_nodes_in_geometry(g, inside.data(), 0);
                for (int n = 0; n < nn; ++n) {
                    if (inside[n] == 1) node_marks[n] = 1;
                    node_marks[n] = node_marks[n] == 2 ? 1 : 0;
                }
            }
        }
        return;
    }
    case 9: {
        int g = id;
        mark_nodes_in_geometry(g, node_marks, context == 0 ? 0 : context);
        if (g == -1) id = -1;
        return;
    }
    case 10:
        mark_nodes_in_logical_expression(id, node_marks, context);
        return;
    case 100:
        for (int n = 0; n < nn; ++n) node_marks[n] = 1;
        return;
    default:
        if (context != 0) error1(context, -1, -1, -1, 123, 1, kind, 0, 0);
        kind = -1;
        return;
    }
}

// Follows two rules. Node sets, parts and part sets are turned into node marks, and a face counts
// when its corners are marked; geometries with an inside test look at the face itself. Kinds
// without a case do nothing. With no faces stored the call returns before id is looked up.
void mark_faces_in_entity(int* face_marks, int kind, int& id, int context) {
    const int nf = face_count();
    if (nf == 0) return;
    const int nn = node_count();
    std::vector<int> nodes(static_cast<size_t>(std::max(nn, nf)) + 1, 0);
    // value is 1 to mark faces and 0 to take them away. single is true when the geometry was named
    // directly and not as a member of a set or composite.
    auto faces_of_geometry = [&](int g, bool single, int value) {
        int gid = g, gk = 0;
        double d[16];
        get_geo_data(gid, gk, d, 0);
        if (gid == -1) {
            id = -1;
            return;
        }
        // These two kinds grow from a seed and have no volume to test against, so their nodes are
        // marked first and the covered faces follow. fm keeps the result apart, so that a value of
        // 0 clears just these faces.
        if (gk == 5 || gk == 8) {
            std::fill(nodes.begin(), nodes.end(), 0);
            int gg = g;
            mark_nodes_in_geometry(gg, nodes.data(), 0);
            std::vector<int> fm(static_cast<size_t>(nf), 0);
            covered_faces(nodes.data(), fm.data());
            for (int f = 0; f < nf; ++f)
                if (fm[f] == 1) face_marks[f] = value;
            return;
        }
        auto f1 = db_segment(ip_face_1);
        auto cen = db_segment(ip_face_center);
        auto size = db_segment(ip_face_size);
        const double* xyz = db_segment(ip_node_coord).data();
        for (int f = 1; f <= nf; ++f) {
            int in = 0;
            if (gk == 6 && single) {
                int nd[4] = {f1(6 * (f - 1) + 1), f1(6 * (f - 1) + 2), f1(6 * (f - 1) + 3), f1(6 * (f - 1) + 4)};
                if (nd[3] == 0) nd[3] = nd[2];
                // Corners on the part's own boundary lie right on its surface, where a test
                // without tolerance could go either way. The tolerance scales with the face: a
                // size of 5 gives 0.0005. One corner outside is enough to reject the face.
                const double tol = f <= size.size() ? 1e-4 * size(f) : 0.0;
                in = 1;
                for (int v : nd) {
                    int one = 0;
                    if (v >= 1) geometry_inside(xyz + 3 * (v - 1), d, gk, one, tol);
                    if (one != 1) {
                        in = 0;
                        break;
                    }
                }
            } else if (3 * f <= cen.size()) {
                // Here the face centre alone decides, without tolerance, so a face may reach out
                // of the geometry and still count.
                geometry_inside(&cen(3 * (f - 1) + 1), d, gk, in, 0.0);
            }
            if (in == 1) face_marks[f - 1] = value;
        }
    };
    auto geometry_set = [&](const std::vector<int>& members) {
        for (int m : members) {
            if (m == 0) continue;
            // Order matters: a later positive member can bring back a face that an earlier
            // negative one took away.
            faces_of_geometry(std::abs(m), false, m > 0 ? 1 : 0);
        }
    };
    switch (kind) {
    case 1:
        mark_set(id, kw_set_node, nodes.data(), context);
        if (id != -1) covered_faces(nodes.data(), face_marks);
        return;
    case 3:
        mark_set(id, kw_set_face, face_marks, context);
        return;
    case 6:
        mark_nodes_in_part(id, nodes.data());
        covered_faces(nodes.data(), face_marks);
        return;
    case 7: {
        std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
        int count = 0;
        mark_parts_in_set(parts.data(), count, id, context);
        mark_nodes_in_part_ids(parts.data(), count, nodes.data());
        covered_faces(nodes.data(), face_marks);
        return;
    }
    case 8: {
        int first, last, code, spare;
        find_set(id, kw_set_geometry, first, last, code, spare, context);
        if (id == -1) return;
        auto raw = db_segment(ip_ikey.at(kw_set_geometry));
        std::vector<int> members;
        for (int p = first; p <= last; ++p) members.push_back(raw(p));
        geometry_set(members);
        return;
    }
    case 9: {
        int gid = id, gk = 0;
        double d[16];
        get_geo_data(gid, gk, d, 0);
        if (gid == -1) {
            id = -1;
            return;
        }
        if (gk == 10) {
            std::vector<int> members;
            for (int k = 0; k < 8; ++k) {
                const int m = static_cast<int>(std::lround(d[k]));
                // The first 0 ends the member list, so 3, -4, 0, 7 uses 3 and -4.
                if (m == 0) break;
                members.push_back(m);
            }
            geometry_set(members);
        } else {
            faces_of_geometry(id, true, 1);
        }
        return;
    }
    default:
        return;
    }
}

// Extends marks from corners to the further nodes on edges and faces, so the corners have to be
// marked before the call. An edge record holds two end nodes and up to four more, which are marked
// when both ends are.
void add_higher_order_nodes(int* node_marks) {
    const int nn = node_count();
    auto edges = db_segment(ip_edge_1);
    for (int64_t e = 1; 6 * e <= edges.size(); ++e) {
        const int a = edges(6 * (e - 1) + 1), b = edges(6 * (e - 1) + 2);
        if (a < 1 || b < 1 || a > nn || b > nn || node_marks[a - 1] != 1 || node_marks[b - 1] != 1) continue;
        for (int k = 3; k <= 6; ++k) {
            const int v = edges(6 * (e - 1) + k);
            if (v >= 1 && v <= nn) node_marks[v - 1] = 1;
        }
    }
    auto f1 = db_segment(ip_face_1);
    auto f4 = db_segment(ip_face_4);
    auto f5 = db_segment(ip_face_5);
    for (int f = 1; f <= face_count() && f + 1 <= f4.size(); ++f) {
        int nd[4] = {f1(6 * (f - 1) + 1), f1(6 * (f - 1) + 2), f1(6 * (f - 1) + 3), f1(6 * (f - 1) + 4)};
        if (nd[3] == 0) nd[3] = nd[2];
        bool all = true;
        for (int v : nd)
            if (v < 1 || v > nn || node_marks[v - 1] != 1) all = false;
        if (!all) continue;
        // Entries f and f + 1 of ip_face_4 bound the further nodes of face f in ip_face_5, the
        // second being one past the end.
        for (int64_t k = f4(f); k < f4(f + 1); ++k) {
            if (k < 1 || k > f5.size()) continue;
            const int v = f5(k);
            if (v >= 1 && v <= nn) node_marks[v - 1] = 1;
        }
    }
}

// Unlike mark_nodes_in_entity, a node set here also takes in the further nodes on edges and faces
// whose corners it covers. Kinds without a case mark nothing and leave kind and id as they are, so
// the caller gets no sign of them.
void mark_nodes_in_set(int kind, int& id, int* node_marks, int context) {
    switch (kind) {
    case 0: {
        const int n = node_u2i(id, context);
        if (n > 0) node_marks[n - 1] = 1;
        return;
    }
    case 1: {
        // The lookup works on a copy, so id still has the requested value for the message.
        int sid = id;
        mark_set(sid, kw_set_node, node_marks, context);
        if (sid != -1) add_higher_order_nodes(node_marks);
        else if (context != 0) error1(context, -1, -1, -1, 7, 1, id, 0, 0);
        else id = -1;
        return;
    }
    case 5:
        // An element set no command defines stops here when the caller names
        // its own line; else the caller sees id -1.
        if (!mark_nodes_in_element_set(id, node_marks)) {
            if (context != 0) error1(context, -1, -1, -1, 144, 1, id, 0, 0);
            id = -1;
        }
        return;
    case 6:
        if (part_u2i(id, context) != 0) mark_nodes_in_part(id, node_marks);
        return;
    case 7: {
        std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
        int count = 0;
        mark_parts_in_set(parts.data(), count, id, context);
        mark_nodes_in_part_ids(parts.data(), count, node_marks);
        return;
    }
    default:
        return;
    }
}

// Marks an element when its non-zero nodes are all marked and writes 0 otherwise, so old element
// marks do not survive. The table is flat, with nodes_per_element entries per element, and the
// widened product keeps the index from overflowing. Node numbers are used without a range test, so
// they must fit node_marks.
void mark_elements_in_set_1(const int* node_table, int nodes_per_element, int elements, const int* node_marks,
                            int* element_marks) {
    for (int e = 1; e <= elements; ++e) {
        bool all = true;
        for (int k = 0; k < nodes_per_element; ++k) {
            const int v = node_table[static_cast<int64_t>(e - 1) * nodes_per_element + k];
            if (v != 0 && node_marks[v - 1] != 1) all = false;
        }
        element_marks[e - 1] = all ? 1 : 0;
    }
}

// Applies the same rule to one family of the stored model, with node marks from mark_nodes_in_set.
// If the entity is not found and the call returns, no node is marked and elements with nodes come
// out as 0. For an unknown family element_marks is left untouched.
void mark_elements_in_set(int kind, int& id, int family, int* element_marks, int context) {
    if (!((family >= 1 && family <= 9) || family == 100)) return;
    std::vector<int> nodes(static_cast<size_t>(node_count()) + 1, 0);
    mark_nodes_in_set(kind, id, nodes.data(), context);
    int nd[64];
    for (int e = 1; e <= element_count(family); ++e) {
        std::fill(nd, nd + 64, 0);
        element_nodes(e, family, nd);
        bool all = true;
        for (int k = 0; k < nodes_per_element(family); ++k)
            if (nd[k] != 0 && nodes[nd[k] - 1] != 1) all = false;
        element_marks[e - 1] = all ? 1 : 0;
    }
}

// Pass 1 counts the non-zero members so that the list can be sized, and pass 2 stores them too.
// ids and ptr are filled in either pass as far as they are long enough. ptr counts members from 1:
// sets of 3 and 2 members give 1, 4, 6, and member m lies at 2 * m - 1 and 2 * m of the list.
void init_element_set(int& total, int pass) {
    total = 0;
    if (iglobal(w::largest_element_id) == 0) return;
    const int n = ip_pointer_count(kw_set_element);
    auto raw = db_segment(ip_ikey.at(kw_set_element));
    auto ids = db_segment(ip_element_set_id);
    auto ptr = db_segment(ip_element_set_ptr);
    auto list = db_segment(ip_element_set_list);
    if (ptr.size() >= 1) ptr(1) = 1;
    int64_t p = 1;
    std::vector<int> seen;
    for (int k = 1; k <= n && p <= raw.size(); ++k) {
        const int id = raw(p);
        for (int s : seen)
            if (s == id) error1(kw_set_element, k, 1, 1, 225, 1, id, 0, 0);
        seen.push_back(id);
        if (k <= ids.size()) ids(k) = id;
        for (++p; p <= raw.size() && raw(p) != set_terminator; ++p) {
            const int v = raw(p);
            if (v == 0) continue;
            ++total;
            if (pass == 2 && 2 * total <= list.size()) {
                int index = 0, family = 0;
                // An id beyond the largest element id keeps index 0 but still takes its place in
                // the list, so total and ptr agree between the passes.
                if (v >= 1 && v <= iglobal(w::largest_element_id)) element_u2i(v, index, family);
                list(2 * total - 1) = index;
                list(2 * total) = family;
            }
        }
        ++p;
        if (k + 1 <= ptr.size()) ptr(k + 1) = total + 1;
    }
}

// Checks the geometry sets and echoes them to the report; it stores nothing itself. get_geo_data
// is called with code 0 so that an undefined member comes back as -1 and can be reported at its
// own line and field.
void init_geo_set() {
    const int n = ip_pointer_count(kw_set_geometry);
    if (n < 1) return;
    auto raw = db_segment(ip_ikey.at(kw_set_geometry));
    std::vector<int> seen;
    int64_t p = 1;
    for (int k = 1; k <= n && p <= raw.size(); ++k) {
        const int id = raw(p);
        for (int s : seen)
            if (s == id) error1(kw_set_geometry, k, 1, 1, 173, 1, id, 0, 0);
        seen.push_back(id);
        int pos = 0;
        std::vector<int> members;
        // pos advances over zeros too, because the place of a member is counted as written.
        for (++p; p <= raw.size() && raw(p) != set_terminator; ++p, ++pos) {
            const int m = raw(p);
            members.push_back(m);
            if (m == 0) continue;
            int g = std::abs(m), kind = 0;
            double d[16];
            get_geo_data(g, kind, d, 0);
            if (g == -1) {
                int line = 0, field = 0;
                set_member_place(kw_set_geometry, k, pos, line, field);
                error1(kw_set_geometry, k, line, field, 5, 1, m, 0, 0);
            }
        }
        ++p;
        if (k == 1) {
            korvane::write_iinfo("[ GEOMETRY SETS ]", 0, 17, 0);
            korvane::write_blank();
        }
        korvane::write_iinfo("  SET ID                      ", id, 30, 1);
        {
            auto ck = db_segment(ip_ckey.at(kw_set_geometry));
            std::string t(40, ' ');
            for (int c = 0; c < 40; ++c) {
                // Title fields are 81 characters apart and the first 40 are shown. NUL characters
                // and asterisks become blanks.
                const int64_t q = 81LL * (k - 1) + 1 + c;
                if (q <= ck.size() && ck(q) != '\0' && ck(q) != '*') t[c] = ck(q);
            }
            t.erase(t.find_last_not_of(' ') + 1);
            korvane::write_cinfo("  TITLE                       ", t, 30, 40);
        }
        korvane::write_blank();
        korvane::write_iinfo("  Geometries in set:          ", 0, 30, 0);
        while (!members.empty() && members.back() == 0) members.pop_back();
        // Trailing zeros are gone by now, while zeros between members stay in the printed list. A
        // set of zeros alone prints no list.
        if (!members.empty())
            korvane::write_ilist(std::span<const int>(members), 1, static_cast<int>(members.size()), 0);
        korvane::write_blank();
    }
}
