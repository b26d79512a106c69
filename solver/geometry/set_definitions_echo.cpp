// Part and face sets, and the echo of every set kind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/report/attention_log.h"
#include "solver/store/database.h"
#include "solver/store/database_measures.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/store/set_member_places.h"
#include "solver/report/info.h"
#include "solver/expr/parser.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"

namespace {

// User id the part tables hold for a part without a valid id.
constexpr int kNoPartId = 1000000000;

// Growth only: db_resize gets the number of entries to add, so with 10 present and 12 wanted it is
// asked for 2, and with 8 wanted it isn't called. A second pass with the same counts therefore
// leaves the table as it is.
void grow_i(db_slot<'i'> s, int64_t n) {
    const int64_t have = db_segment(s).size();
    if (n > have) db_resize(s, 0, n - have);
}
void grow_c(db_slot<'c'> s, int64_t n) {
    const int64_t have = db_segment(s).size();
    if (n > have) db_resize(s, 0, n - have);
}

// Largest user id of the parts that are read; a part whose *PART record is
// refused (no valid id) takes no part in the sets.
int largest_part_id() {
    // Stays 0 when no part has a valid id; init_part_set then returns without building any table.
    int m = 0;
    for (int p = 1; p <= iglobal(w::part_count); ++p) {
        const int id = part_i2u(p);
        if (id > 0 && id < kNoPartId) m = std::max(m, id);
    }
    return m;
}

// Instances of a list command: (first member, last member) positions and id.
struct Instance {
    // Both ends are inclusive positions in the integer segment of the keyword. An instance without
    // members has last = first - 1, so loops from first to last run zero times.
    int id;
    int64_t first, last;
};
// Walks the records in store order: an id, its members, then the terminator. For 7 101 102 -14378
// 9 ... the first instance has id 7, first 2, last 3, and the next one starts at 5. A last record
// without a terminator runs to the end of the segment.
std::vector<Instance> instances(int keyword) {
    std::vector<Instance> out;
    auto raw = db_segment(ip_ikey.at(keyword));
    const int n = ip_pointer_count(keyword);
    int64_t p = 1;
    for (int k = 1; k <= n && p <= raw.size(); ++k) {
        Instance in{raw(p), p + 1, p};
        int64_t e = p + 1;
        while (e <= raw.size() && raw(e) != set_terminator) ++e;
        in.last = e - 1;
        out.push_back(in);
        p = e + 1;
    }
    return out;
}

// Each title takes 81 places, 80 characters and one more, so title 2 starts at position 82. The
// result has 80 characters in every case: NUL, '*' and places past the end of the segment become
// blanks.
std::string title81(int keyword, int k) {
    auto v = db_segment(ip_ckey.at(keyword));
    std::string s(80, ' ');
    for (int c = 0; c < 80; ++c) {
        const int64_t p = 81LL * (k - 1) + 1 + c;
        if (p <= v.size() && v(p) != '\0' && v(p) != '*') s[c] = v(p);
    }
    return s;
}

// Cuts to n characters first and trims trailing blanks after. For an all-blank text
// find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is erased.
std::string shown(const std::string& t, size_t n) {
    std::string s = t.substr(0, std::min(n, t.size()));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The entry is opened, filled and pushed in this order. The id goes in by address; it is this
// function's own copy, which lives until after the push.
void attention(int tag, const char* note, const char* key, int id) {
    attention_create_log(tag);
    attention_add_string("note", note);
    attention_add_int(key, &id);
    attention_push_log();
}

// One id or range of a part set's data line: its text without brackets,
// the field (from 1) it stands in, and whether it is a range a..b.
struct SetLineItem {
    std::string text;
    int field;
    bool range;
};

// The ids and ranges of a data line: fields are separated by commas outside
// brackets and parentheses, and a bracket may list several ids and ranges
// of its field, separated by commas.
std::vector<SetLineItem> set_line_items(const std::string& line) {
    std::vector<SetLineItem> out;
    int field = 1, parens = 0, brackets = 0;
    std::string cur;
    auto flush = [&]() {
        const size_t a = cur.find_first_not_of(" \t");
        if (a != std::string::npos) {
            const std::string t = cur.substr(a, cur.find_last_not_of(" \t") - a + 1);
            out.push_back({t, field, t.find("..") != std::string::npos});
        }
        cur.clear();
    };
    for (const char c : line) {
        if (c == '(') ++parens;
        if (c == ')' && parens > 0) --parens;
        if (c == '[' || c == ']') {
            brackets += c == '[' ? 1 : (brackets > 0 ? -1 : 0);
            continue;
        }
        // A comma inside parentheses belongs to the text of the item, so an argument list stays in
        // one piece.
        if (c == ',' && parens == 0) {
            // The item is stored before the field number moves on, since it belongs to the field
            // the comma closes. Within a bracket the number stays, as all its ids share one field.
            flush();
            if (brackets == 0) ++field;
            continue;
        }
        cur += c;
    }
    // The last item has no comma after it and would be lost without this call.
    flush();
    return out;
}

// Part-set record of the keyword store: fixed width, and its text.
int part_set_width() {
    // The fallback of 8 covers the highest word init_part_set reads from a record, word 4 + 4.
    const int w = static_cast<int>(ip_pointer(kw_set_part, 2));
    return w > 0 ? w : 8;
}

}  // namespace

// Both passes work out the members of every set from the keyword data and fill the id, title and
// pointer tables; only pass 2 writes the member list. The members are collected per set in local
// vectors first, because the pointers and the list size follow from their counts.
void init_part_set(int& total, int pass) {
    total = 0;
    const int largest = largest_part_id();
    const int n = ip_pointer_count(kw_set_part);
    if (largest == 0 || n < 1) return;
    const int w = part_set_width();
    // Word f of record k, both from 1; a place past the stored data reads as 0. The segment is
    // fetched again at each call, so no view of it is held while other tables are resized.
    auto word = [&](int k, int f) {
        const int64_t p = static_cast<int64_t>(k - 1) * w + f;
        return p <= db_segment(ip_ikey.at(kw_set_part)).size() ? db_segment(ip_ikey.at(kw_set_part))(p) : 0;
    };
    // Compares every pair of records, and the later one of two with the same id is named in the
    // error.
    for (int a = 1; a <= n; ++a)
        for (int b = a + 1; b <= n; ++b)
            if (word(a, 1) == word(b, 1)) error1(kw_set_part, b, 1, 1, 51, 1, word(b, 1), 0, 0);
    grow_i(ip_part_set_id, n);
    // One entry more than there are sets, so that the end of the last set can be read the same way
    // as that of the others.
    grow_i(ip_part_set_ptr, n + 1);
    grow_c(ip_part_set_title, 80LL * n);
    // Text of the instances: title, data lines of 80 characters, end mark "*".
    std::vector<std::string> titles(static_cast<size_t>(n));
    std::vector<std::vector<std::string>> lines(static_cast<size_t>(n));
    {
        auto ck = db_segment(ip_ckey.at(kw_set_part));
        int64_t p = 1;
        // The end mark is looked for only at the start of a data line, so a '*' further along in a
        // line is part of its text. The title is taken without that test and must fill its 80
        // places even when blank, or the lines after it would be read out of step.
        for (int k = 1; k <= n; ++k) {
            std::string t;
            for (int c = 0; c < 80 && p <= ck.size(); ++c, ++p) t += ck(p) == '\0' ? ' ' : ck(p);
            titles[static_cast<size_t>(k - 1)] = t;
            while (p <= ck.size() && ck(p) != '*') {
                std::string l;
                for (int c = 0; c < 80 && p <= ck.size(); ++c, ++p) l += ck(p) == '\0' ? ' ' : ck(p);
                lines[static_cast<size_t>(k - 1)].push_back(l);
            }
            // Steps over the end mark to the title of the next record.
            ++p;
        }
    }
    std::vector<std::vector<int>> members(static_cast<size_t>(n));
    // Marks per internal part (internal order is ascending user id), and one
    // value buffer for the lines: both sized by counts, never by an id.
    const int nparts = iglobal(w::part_count);
    // Entry 0 is unused. For the set in hand 0 means not named, 1 taken in and -1 taken out.
    std::vector<int> marks(static_cast<size_t>(nparts) + 1);
    std::vector<int32_t> vals(static_cast<size_t>(nparts) + 1000000, 0);
    for (int k = 1; k <= n; ++k) {
        db_segment(ip_part_set_id)(k) = word(k, 1);
        auto tt = db_segment(ip_part_set_title);
        for (int c = 0; c < 80; ++c) tt(80LL * (k - 1) + 1 + c) = titles[static_cast<size_t>(k - 1)][static_cast<size_t>(c)];
        std::fill(marks.begin(), marks.end(), 0);
        auto& mem = members[static_cast<size_t>(k - 1)];
        // A non-zero second word makes this a set defined by a geometry, and its data lines are
        // then not evaluated.
        const int gid = word(k, 2);
        if (gid != 0) {
            int id = gid, kind = 0;
            double d[16];
            get_geo_data(id, kind, d, 0);
            // With context 0 an undefined geometry comes back as id -1, so the error has to name
            // gid, which still holds the id as written.
            if (id == -1) error1(kw_set_part, k, 1, 2, 5, 1, gid, 0, 0);
            std::vector<int> pm(static_cast<size_t>(std::max(iglobal(w::part_count), 1)), 0);
            mark_parts_in_set_2(pm.data(), d, kind);
            // These marks start at 0 for part 1, unlike the marks vector above. Parts for which
            // part_mid gives 0 are left out here and in the branch for listed ids alike.
            for (int p = 1; p <= iglobal(w::part_count); ++p)
                if (pm[static_cast<size_t>(p - 1)] == 1 && part_mid(p) != 0) mem.push_back(part_i2u(p));
        } else {
            for (int r = 0; r < 5; ++r) iglobal(370 + r) = word(k, 4 + r);
            // The part id offset of the include or transform block the set
            // stands in moves every id of its lines.
            int nid_offset = 0, eid_offset = 0, pid_offset = 0;
            keyword::include_transform_id_off(nid_offset, eid_offset, pid_offset, word(k, 3));
            // The offset is added to the size of the id and the sign is left to the caller: with
            // offset 1000 both 5 and -5 look up part 1005. The sum is formed in 64 bits so it
            // can't overflow, and anything outside 1..largest gives 0 without a lookup.
            auto part_of = [&](int v) {
                const int64_t uid = std::abs(int64_t{v}) + pid_offset;
                return uid < 1 || uid > largest ? 0 : part_u2i(static_cast<int>(uid), 0);
            };
            const bool titled = titles[static_cast<size_t>(k - 1)].find_first_not_of(' ') != std::string::npos;
            int line_no = titled ? 3 : 2;
            // The values of a text of the line (the whole line, or one of
            // its ids), in the value buffer.
            auto evaluate = [&](const std::string& text) {
                const int sid = function_store().functions + 1;
                function_store_resize(sid);
                std::vector<char> buf(text.begin(), text.end());
                // Padded with blanks to the 160 characters passed on below, since a line has at
                // most 80 and a single item may be shorter.
                buf.resize(160, ' ');
                int cls = 0;
                int32_t flags[10] = {};
                init_function_stack(sid, buf.data(), 1, 80, cls, flags, 1, word(k, 3), 0, 160);
                std::fill(vals.begin(), vals.end(), 0);
                int written = 0;
                function_evaluate(sid, nullptr, vals.data(), static_cast<int>(vals.size()), 1, 0, 1, 0, 0, &written);
                return std::clamp(written, 0, static_cast<int>(vals.size()));
            };
            for (auto& l : lines[static_cast<size_t>(k - 1)]) {
                const int this_line = line_no++;
                error_code(kw_set_part, k, this_line, -1);
                const int scanned = evaluate(l);
                for (int q = 0; q < scanned; ++q) {
                    const int v = vals[static_cast<size_t>(q)];
                    // 0 names no part, and the lowest int has no positive counterpart that fits an
                    // int.
                    if (v == 0 || v == std::numeric_limits<int>::min()) continue;
                    const int p = part_of(v);
                    // An id without a part is passed over in silence here, because it may come
                    // from a gap in a range; the loop over single items below reports the ones
                    // written on their own.
                    if (p < 1 || p > nparts || part_mid(p) == 0) continue;
                    // An exclusion wins whatever the order: -1 overwrites 1, but a positive id
                    // only changes a 0. Both "5,-5" and "-5,5" leave part 5 out, also when the two
                    // stand on different lines of the set.
                    if (v < 0)
                        marks[static_cast<size_t>(p)] = -1;
                    else if (marks[static_cast<size_t>(p)] == 0)
                        marks[static_cast<size_t>(p)] = 1;
                }
                // An id written on its own must name a part: a mistyped id
                // would leave its part out unseen. The ids of a range a..b
                // may have gaps and name only the parts there are. (A fault
                // of the line's text is reported above, by the line's own
                // evaluation.)
                for (const SetLineItem& item : set_line_items(l)) {
                    if (item.range) continue;
                    const int got = evaluate(item.text);
                    for (int q = 0; q < got; ++q) {
                        const int v = vals[static_cast<size_t>(q)];
                        if (v == 0 || v == std::numeric_limits<int>::min()) continue;
                        const int p = part_of(v);
                        if (p >= 1 && p <= nparts) continue;
                        // The id as the model knows it, with its sign kept: -5 under offset 1000
                        // is reported as -1005. The clamp below brings the 64-bit sum back into
                        // int range.
                        const int64_t named = v < 0 ? int64_t{v} - pid_offset : int64_t{v} + pid_offset;
                        error1(kw_set_part, k, this_line, item.field, 1, 1,
                               static_cast<int>(std::clamp<int64_t>(named, INT32_MIN, INT32_MAX)), 0, 0);
                    }
                }
            }
            // Going through the marks rather than the lines gives each part once and in ascending
            // user id, however often or in whatever order it was written.
            for (int p = 1; p <= nparts; ++p)
                if (marks[static_cast<size_t>(p)] == 1) mem.push_back(part_i2u(p));
        }
        total += static_cast<int>(mem.size());
    }
    auto ptr = db_segment(ip_part_set_ptr);
    // Each entry is the list position where its set starts. Sets of 3, 0 and 2 members give 1, 4,
    // 4, 6: the empty set has the same start as the one after it, and the last entry is one past
    // the end of the list.
    int run = 1;
    for (int k = 1; k <= n; ++k) {
        ptr(k) = run;
        run += static_cast<int>(members[static_cast<size_t>(k - 1)].size());
    }
    ptr(n + 1) = run;
    if (pass != 2) return;
    grow_i(ip_part_set_list, total);
    auto list = db_segment(ip_part_set_list);
    int pos = 1;
    // The sets must be written in record order, as the pointers above were summed in that order.
    for (const auto& mem : members)
        for (int v : mem) list(pos++) = v;
}

// Pass 1 stores the ids and counts the faces; pass 2 resolves the nodes, fills the list and the
// pointers and echoes each set. Faces are kept as internal face indices.
void init_face_set(int& total, int pass) {
    total = 0;
    const auto sets = instances(kw_set_face);
    const int n = static_cast<int>(sets.size());
    if (n < 1) return;
    grow_i(ip_face_set_id, n);
    grow_i(ip_face_set_ptr, n + 1);
    for (int k = 1; k <= n; ++k) {
        const auto& s = sets[static_cast<size_t>(k - 1)];
        db_segment(ip_face_set_id)(k) = s.id;
        // Four words make a face, so 8 words count as 2 faces; a remainder of fewer than four is
        // dropped by the division, just as the loop in pass 2 skips it.
        total += static_cast<int>((s.last - s.first + 1) / 4);
    }
    if (pass != 2) return;
    grow_i(ip_face_set_list, total);
    int count = 0;
    db_segment(ip_face_set_ptr)(1) = 1;
    for (int k = 1; k <= n; ++k) {
        const auto& s = sets[static_cast<size_t>(k - 1)];
        const std::string title = title81(kw_set_face, k);
        std::vector<int> faces;
        // The line and field a node of the face was written in.
        int line = 0, field = 0;
        // The place is counted from the first member, starting at 0, and comes back as the line
        // and field for the message.
        auto place = [&](int64_t p) { set_member_place(kw_set_face, k, p - s.first, line, field); };
        for (int64_t p = s.first; p + 3 <= s.last; p += 4) {
            int c[4], u[4];
            for (int q = 0; q < 4; ++q) {
                u[q] = db_segment(ip_ikey.at(kw_set_face))(p + q);
                c[q] = u[q] > 0 ? node_u2i(u[q], 0) : 0;
                // A 0 is allowed only as the fourth node, where it marks a triangle. Any other id
                // that finds no node is reported at its own field.
                if (c[q] == 0 && !(q == 3 && u[q] == 0)) {
                    place(p + q);
                    error1(kw_set_face, k, line, field, 16, 1, u[q], 0, 0);
                }
            }
            const int f = face_with_corner_nodes(c);
            if (f == 0) {
                // Named at the face's line with its node ids: at the fourth
                // node when the first three bound a triangle (a tetrahedron's
                // or a prism's end face), else at the first.
                std::string msg = "Invalid face with nodes:";
                for (int q = 0; q < (u[3] == 0 ? 3 : 4); ++q) msg += " " + std::to_string(u[q]);
                const int tri[4] = {c[0], c[1], c[2], 0};
                const bool triangle = u[3] != 0 && face_with_corner_nodes(tri) != 0;
                // The detail text is handed over before the error it belongs to is raised.
                korvane::error_detail(msg);
                place(triangle ? p + 3 : p);
                korvane::error0(kw_set_face, k, line, field, triangle ? 16691 : 16550, 1);
            }
            faces.push_back(f);
            db_segment(ip_face_set_list)(++count) = f;
        }
        // The start of the next set is known only once this one's faces are stored; an empty set
        // repeats its own start.
        db_segment(ip_face_set_ptr)(k + 1) = count + 1;
        if (k == 1) {
            korvane::write_iinfo("[ FACE SETS ]", 0, 13, 0);
            korvane::write_blank();
        }
        korvane::write_iinfo("  FACE SET ID                 ", s.id, 30, 1);
        korvane::write_cinfo("  TITLE                       ", shown(title, 40), 30, 40);
        korvane::write_iinfo("  Number of faces in set      ", static_cast<int>(faces.size()), 30, 1);
        korvane::write_blank();
        if (!faces.empty()) korvane::write_ibnfo(2002, s.id, std::span<const int>(faces), static_cast<int>(faces.size()));
    }
}

void write_face_list() {
    // A face takes six words in the table, of which the first four are its nodes. The count is
    // held to the complete records present.
    const int nf = static_cast<int>(std::min<int64_t>(std::max(0, iglobal(w::face_count)), db_segment(ip_face_1).size() / 6));
    if (nf < 1) return;
    std::vector<int> list(4 * static_cast<size_t>(nf), 0);
    auto f1 = db_segment(ip_face_1);
    const auto i2u = db_segment(ip_node_i2u);
    for (int f = 1; f <= nf; ++f)
        for (int q = 0; q < 4; ++q) {
            const int v = f1(6 * (f - 1) + 1 + q);
            // A triangle is stored with its third node repeated as the fourth. The entry then
            // keeps its initial 0, so nodes 8 9 12 12 go out as three user ids and a 0.
            if (q == 3 && v == f1(6 * (f - 1) + 3)) continue;
            list[4 * static_cast<size_t>(f - 1) + q] = v > 0 && v <= i2u.count ? i2u(v) : 0;
        }
    korvane::write_ibnfo(1001, 0, std::span<const int>(list), static_cast<int>(list.size()));
}

void write_node_set_info() {
    const auto sets = instances(kw_set_node);
    if (sets.empty()) return;
    korvane::write_iinfo("[ NODE SETS ]", 0, 13, 0);
    korvane::write_blank();
    const int nn = iglobal(w::node_count);
    std::vector<int> marks(static_cast<size_t>(std::max(nn, 1)));
    for (size_t k = 0; k < sets.size(); ++k) {
        std::fill(marks.begin(), marks.end(), 0);
        // mark_set takes the id by reference and may change it, so it gets a copy and the echo
        // uses the stored id.
        int id = sets[k].id;
        mark_set(id, kw_set_node, marks.data(), kw_set_node);
        std::vector<int> users;
        // Reading the marks back lists each node once, in internal order, even if the set names it
        // several times.
        for (int n = 1; n <= nn; ++n)
            if (marks[static_cast<size_t>(n - 1)] == 1) users.push_back(node_i2u(n));
        if (!users.empty()) korvane::write_ibnfo(2001, sets[k].id, std::span<const int>(users), static_cast<int>(users.size()));
        korvane::write_iinfo("  SET ID                      ", sets[k].id, 30, 1);
        korvane::write_cinfo("  TITLE                       ", shown(title81(kw_set_node, static_cast<int>(k) + 1), 40), 30, 40);
        korvane::write_iinfo("  Number of nodes             ", static_cast<int>(users.size()), 30, 1);
        korvane::write_blank();
        if (users.empty()) attention(22, "Empty node set", "node_set_id", sets[k].id);
    }
}

void write_element_set_info() {
    const auto sets = instances(kw_set_element);
    if (sets.empty()) return;
    korvane::write_iinfo("[ ELEMENT SETS ]", 0, 16, 0);
    korvane::write_blank();
    for (size_t k = 0; k < sets.size(); ++k) {
        const std::string title = title81(kw_set_element, static_cast<int>(k) + 1);
        // Unlike the node sets, the ids are listed as they are stored: order and repeats are kept,
        // and a repeated element counts twice in the number shown.
        std::vector<int> ids;
        for (int64_t p = sets[k].first; p <= sets[k].last; ++p) {
            const int v = db_segment(ip_ikey.at(kw_set_element))(p);
            if (v == 0) continue;
            int index = 0, family = 0;
            // Only ids within 1..largest element id are looked up; for others index stays 0, which
            // leads to the same error as an id without an element.
            if (v >= 1 && v <= iglobal(w::largest_element_id)) element_u2i(v, index, family);
            if (index == 0) {
                // Named at the line and field the id (or its range) was written in.
                int line = 0, field = 0;
                set_member_place(kw_set_element, static_cast<int>(k) + 1, p - sets[k].first, line, field);
                error1(kw_set_element, static_cast<int>(k) + 1, line, field, 9, 1, v, 0, 0);
            }
            ids.push_back(v);
        }
        if (!ids.empty()) korvane::write_ibnfo(2003, sets[k].id, std::span<const int>(ids), static_cast<int>(ids.size()));
        korvane::write_iinfo("  SET ID                      ", sets[k].id, 30, 1);
        korvane::write_cinfo("  TITLE                       ", shown(title, 40), 30, 40);
        korvane::write_iinfo("  Number of elements          ", static_cast<int>(ids.size()), 30, 1);
        korvane::write_blank();
        if (ids.empty()) attention(21, "Empty element set", "element_set_id", sets[k].id);
    }
}

// Reads the id, title, pointer and list tables, so pass 2 of init_part_set must have run before.
// The set count is also held to the length of the id table, which that function doesn't grow when
// no part has a valid id.
void write_part_set_info() {
    auto ids = db_segment(ip_part_set_id);
    const int n = static_cast<int>(std::min<int64_t>(ip_pointer_count(kw_set_part), ids.size()));
    if (n < 1) return;
    korvane::write_iinfo("[ PART SETS ]", 0, 13, 0);
    korvane::write_blank();
    for (int k = 1; k <= n; ++k) {
        std::string title(80, ' ');
        auto tt = db_segment(ip_part_set_title);
        for (int c = 0; c < 80; ++c)
            if (80LL * (k - 1) + 1 + c <= tt.size() && tt(80LL * (k - 1) + 1 + c) != '\0') title[c] = tt(80LL * (k - 1) + 1 + c);
        std::string t = shown(title, 80);
        if (t.empty()) t = "-no title-";
        const int id = db_segment(ip_part_set_id)(k);
        // Mass and centre of gravity of the elements whose nodes all lie on the set's parts.
        double mass = 0.0, mom[3] = {0, 0, 0}, cg[3] = {0, 0, 0};
        for (int family : {1, 2, 3, 4, 5, 6, 7, 8, 9, 100}) {
            // The element count of families 1 to 9 stands in the global of the same number, that
            // of family 100 in global 22.
            const int ne = std::max(0, iglobal(family == 100 ? 22 : family));
            if (ne < 1) continue;
            std::vector<int> marks(static_cast<size_t>(ne), 0);
            // A copy for each family, because the call takes the id by reference and may change
            // it.
            int sid = id;
            mark_elements_in_set(7, sid, family, marks.data(), 0);
            for (int e = 1; e <= ne; ++e) {
                if (marks[static_cast<size_t>(e - 1)] != 1) continue;
                const double m = element_mass(e, family);
                double c[3];
                element_center(e, family, c);
                mass += m;
                // Sums mass times centre; dividing by the total mass gives the centre of gravity.
                // Masses 2 at x = 1 and 6 at x = 5 give 32 / 8 = 4. Without mass the division is
                // skipped and the centre stays at the origin.
                for (int a = 0; a < 3; ++a) mom[a] += m * c[a];
            }
        }
        if (mass > 0)
            for (int a = 0; a < 3; ++a) cg[a] = mom[a] / mass;
        // Components below a ten-thousandth of the largest one are shown as 0: for (250, 0.01, 3)
        // the limit is 0.025, so only y is cleared. The limit is relative and so doesn't depend on
        // the length unit.
        const double big = std::max({std::fabs(cg[0]), std::fabs(cg[1]), std::fabs(cg[2])});
        for (double& v : cg)
            if (std::fabs(v) < 0.0001 * big) v = 0.0;
        korvane::write_iinfo("  SET ID                      ", id, 30, 1);
        korvane::write_cinfo("  TITLE                       ", t, 30, 80);
        korvane::write_rinfo("  Mass                        ", mass, 30);
        korvane::write_rinfo("  x-center of gravity         ", cg[0], 30);
        korvane::write_rinfo("  y-center of gravity         ", cg[1], 30);
        korvane::write_rinfo("  z-center of gravity         ", cg[2], 30);
        korvane::write_blank();
        korvane::write_iinfo("  Parts in set:               ", 0, 30, 0);
        auto ptr = db_segment(ip_part_set_ptr);
        auto list = db_segment(ip_part_set_list);
        std::vector<int> mem;
        // The members of set k end just before the start of set k + 1; the second test keeps the
        // read within the list.
        for (int64_t m = ptr(k); m < ptr(k + 1) && m <= list.size(); ++m) mem.push_back(list(m));
        if (!mem.empty()) korvane::write_ilist(std::span<const int>(mem), 1, static_cast<int>(mem.size()), 0);
        korvane::write_blank();
        // Written for an empty set too, whereas the node, element and face sets leave out the
        // binary record when they have no members.
        korvane::write_ibnfo(2004, id, std::span<const int>(mem), static_cast<int>(mem.size()));
        if (mem.empty()) attention(23, "Empty part set", "part_set_id", id);
    }
}
