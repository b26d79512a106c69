/*
 * Translates between user ids, internal indices and keyword positions, and answers topology and
 * state queries for elements named by an index and a family number. Solid families 1 to 9 select a
 * segment from parallel tables, while shells (91, 92, 100) and trusses (101, 200) take their own
 * branches. The id look-ups go through a checked read or a linear search and give 0 for an unknown
 * id, or stop the run when a context is passed. The element queries mostly use unchecked access,
 * so they rely on indices that came from a successful look-up. Neighbour and split-group queries
 * walk pointer arrays in which entry n and entry n + 1 bound the list of item n.
 */
#include "solver/store/database_functions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"

namespace {

using islot = db_slot<'i'>;

// Word k (from 1) of an integer segment; 0 outside its room.
int32_t iword(islot seg, int64_t k) {
  const auto v = db_segment(seg);
  return k >= 1 && k <= v.count ? v(k) : 0;
}

// Position of the first of count records (w words each) whose word `word`
// equals id; records beyond the segment's room are not read.
int32_t find_record(islot seg, int64_t count, int w, int word, int32_t id) {
  if (count <= 0) return 0;
  const auto v = db_segment(seg);
  count = std::min<int64_t>(count, v.count / w);
  // On duplicate ids the lowest position wins. The cost grows with the record count, so avoid
  // calling this inside loops over large tables.
  for (int64_t e = 1; e <= count; ++e)
    if (v((e - 1) * w + word) == id) return static_cast<int32_t>(e);
  return 0;
}

// Fatal report of an undefined id under the command whose keyword id is the
// context (a negative context keeps the command already set). A command
// that named the record, line and field of the id (error_code under its own
// keyword) before the look-up is reported there, with the id.
[[noreturn]] void report_undefined(int32_t context, int32_t message, int32_t id) {
  // All three position words must be set and belong to this same keyword; otherwise the report
  // would point at a line left over from another command.
  if (context > 0 && context == iglobal(w::error_keyword) && iglobal(w::error_instance) > 0 &&
      iglobal(w::error_row) > 0 && iglobal(w::error_field) > 0)
    error1(context, -1, -1, -1, message, 1, id, 0, 0);
  error0(context, 0, 0, 0, message, 1);
  stop_code(1);
}

// This table and those below are indexed directly by family number, so entry 0 is a filler and the
// order must stay the same in all of them: family 2 gives ip_hexl_node here and ip_hexl_pid in the
// next.
constexpr islot fam_node[10] = {ip_iend, ip_tetl_node, ip_hexl_node, ip_tetq_node, ip_hexq_node,
                                ip_tetc_node, ip_hexc_node, ip_pril_node, ip_priq_node, ip_pric_node};
constexpr islot fam_pid[10] = {ip_iend, ip_tetl_pid, ip_hexl_pid, ip_tetq_pid, ip_hexq_pid,
                               ip_tetc_pid, ip_hexc_pid, ip_pril_pid, ip_priq_pid, ip_pric_pid};
constexpr islot fam_fail[10] = {ip_iend, ip_tetl_fail, ip_hexl_fail, ip_tetq_fail, ip_hexq_fail,
                                ip_tetc_fail, ip_hexc_fail, ip_pril_fail, ip_priq_fail, ip_pric_fail};
constexpr islot fam_face[10] = {ip_iend, ip_tetl_face, ip_hexl_face, ip_tetq_face, ip_hexq_face,
                                ip_tetc_face, ip_hexc_face, ip_pril_face, ip_priq_face, ip_pric_face};
constexpr islot fam_edge[10] = {ip_iend, ip_tetl_edge, ip_hexl_edge, ip_tetq_edge, ip_hexq_edge,
                                ip_tetc_edge, ip_hexc_edge, ip_pril_edge, ip_priq_edge, ip_pric_edge};
constexpr islot fam_ext[10] = {ip_iend, ip_tetl_ext, ip_hexl_ext, ip_tetq_ext, ip_hexq_ext,
                               ip_tetc_ext, ip_hexc_ext, ip_pril_ext, ip_priq_ext, ip_pric_ext};
constexpr islot fam_restart[10] = {ip_iend, ip_tetl_restart, ip_hexl_restart, ip_tetq_restart,
                                   ip_hexq_restart, ip_tetc_restart, ip_hexc_restart, ip_pril_restart,
                                   ip_priq_restart, ip_pric_restart};
constexpr islot fam_i2u[10] = {ip_iend, ip_tetl_i2u, ip_hexl_i2u, ip_tetq_i2u, ip_hexq_i2u,
                               ip_tetc_i2u, ip_hexc_i2u, ip_pril_i2u, ip_priq_i2u, ip_pric_i2u};
constexpr db_slot<'s'> fam_thick[10] = {ip_send, ip_tetl_thick, ip_hexl_thick, ip_tetq_thick,
                                        ip_hexq_thick, ip_tetc_thick, ip_hexc_thick, ip_pril_thick,
                                        ip_priq_thick, ip_pric_thick};

// Word w of record i (w words per record) of an integer segment, unchecked.
int32_t& rec(islot seg, int64_t i, int64_t words, int64_t w) {
  // With 4 words per record, word 2 of record 3 lies 2 * 4 + 2 - 1 = 9 words past the segment
  // start. The result is a reference, so setters write through it too. Index 0 would reach words
  // in front of the segment.
  return db_arrays::ia[ipi_names(seg) + (i - 1) * words + w - 1];
}

// Truss records are 100 words long; the code here uses words 7 and 8 for the end nodes, 9 for the
// failure flag and 10 for the part.
int32_t truss_word(int32_t i, int w) { return rec(ip_rebar_itruss, i, 100, w); }

// Faces of an element in local order (solid families and shell-list entries).
int32_t element_faces(int32_t index, int32_t family, int32_t faces[6]) {
  // Clearing all six entries first lets callers treat 0 as no face when the family has fewer than
  // six.
  std::fill(faces, faces + 6, 0);
  if (is_solid_family(family)) {
    const int32_t n = db_family_faces[family];
    // The face count of the family is also the record length, so n serves as loop bound and stride
    // at once.
    for (int k = 1; k <= n; ++k) faces[k - 1] = rec(fam_face[family], index, n, k);
    return n;
  }
  if (family == 100) {
    faces[0] = rec(ip_shell_face, index, 1, 1);
    return 1;
  }
  return 0;
}

// Family 100 falls through to false, so a shell-list entry counts as intact here whatever its
// triangle or quad record says.
bool owner_failed(int32_t index, int32_t family) {
  if (is_solid_family(family)) return rec(fam_fail[family], index, 1, 1) != 0;
  if (family == 91) return rec(ip_shellt_fail, index, 1, 1) != 0;
  if (family == 92) return rec(ip_shellq_fail, index, 1, 1) != 0;
  if (family == 200) return truss_word(index, 9) != 0;
  return false;
}

// The group is the second word of a two-word node record; callers take zero or a negative value as
// no group.
int32_t split_group_of(int32_t node) { return rec(ip_split_n2g, node, 2, 2); }

} // namespace

// ------------------------------------------------------------ user ids

int32_t node_u2i(int32_t id, int32_t context) {
  // The id is checked against the largest node id before the table is read. With context 0 an
  // unknown id quietly gives 0; any other context ends in the fatal report, so such callers need
  // not test the result.
  const int32_t i = id >= 1 && id <= iglobal(w::largest_node_id) ? iword(ip_node_u2i, id) : 0;
  if (i == 0 && context != 0) report_undefined(context, 16, id);
  return i;
}

int32_t node_i2u(int32_t index) { return iword(ip_node_i2u, index); }

// No inverse table is used: the node ids in the keyword segment are scanned in order, and the
// result is the position from 1, or 0 if absent.
int32_t node_u2k(int32_t id) {
  const auto v = db_segment(ip_ikey, 1);
  const int64_t n = std::min<int64_t>(ip_pointer_count(1), v.count);
  for (int64_t k = 1; k <= n; ++k)
    if (v(k) == id) return static_cast<int32_t>(k);
  return 0;
}

// Each user id owns three words, the first holding the index and the third the family: id 4 reads
// words 10 and 12. Both outputs are 0 for an id out of range.
void element_u2i(int32_t id, int32_t& index, int32_t& family) {
  index = 0;
  family = 0;
  if (id < 1 || id > iglobal(w::largest_element_id)) return;
  index = iword(ip_element_u2i, 3 * int64_t{id} - 2);
  family = iword(ip_element_u2i, 3 * int64_t{id});
}

int32_t element_i2u(int32_t index, int32_t family) {
  if (is_solid_family(family)) return iword(fam_i2u[family], index);
  // Triangles and quads have no id table of their own, so their index is first turned into a
  // shell-list index. A missing link gives 0, which the outer read again turns into 0.
  if (family == 91) return iword(ip_shell_i2u, iword(ip_shellt_to_shell, index));
  if (family == 92) return iword(ip_shell_i2u, iword(ip_shellq_to_shell, index));
  if (family == 100) return iword(ip_shell_i2u, index);
  if (family == 200) return index;
  return 0;
}

// Goes through the user id, since the position table is ordered by it: id 5 reads words 9 and 10.
// Families 91, 92 and 200 leave both outputs 0.
void element_i2k(int32_t index, int32_t family, int32_t& position, int32_t& family_read) {
  position = 0;
  family_read = 0;
  if (!is_solid_family(family) && family != 100) return;
  const int32_t u = element_i2u(index, family);
  position = iword(ip_element_u2k, 2 * int64_t{u} - 1);
  family_read = u >= 1 ? iword(ip_element_u2k, 2 * int64_t{u}) : 0;
}

int32_t part_u2i(int32_t id, int32_t context) {
  const int32_t p = find_record(ip_part_i2u, iglobal(w::part_count), 1, 1, id);
  if (p == 0 && context != 0) report_undefined(context, 1, id);
  return p;
}

// The segment may have room beyond the parts in use, so the part count is tested as well as the
// segment's own bounds.
int32_t part_i2u(int32_t index) { return index <= iglobal(w::part_count) ? iword(ip_part_i2u, index) : 0; }

// Part records vary in length, so they must be walked from the start. A record holds its length
// word n, then n + 3 more words, the id first and a transform number last. With n = 8 the id is at
// pos + 1, the transform at pos + 11 and the next record at pos + 12.
int32_t part_u2k(int32_t id) {
  const auto key = db_segment(ip_ikey, 10);
  const auto tr = db_segment(ip_transform_idat);
  const int64_t filled = std::min(key.filled, key.count);
  int64_t pos = 1;
  for (int32_t k = 1; k <= iglobal(w::part_count); ++k) {
    if (pos > filled) break;
    const int64_t n = key(pos);
    // A length below 1 or a record running past the filled words ends the walk, which keeps every
    // later read in range and the loop moving forward.
    if (n < 1 || pos + n + 3 > filled) break;
    const int64_t t = key(pos + n + 3);
    // The third word of the six-word transform record is added to the part id, so the match is
    // made on the shifted id. Without a valid transform the offset is 0.
    const int64_t offset = t >= 1 && 6 * t <= tr.count ? tr(6 * (t - 1) + 3) : 0;
    if (key(pos + 1) + offset == id) return k;
    pos += n + 4;
  }
  return 0;
}

// Gives the position of the part in the rigid body list, and 0 for a part that is not in it.
int32_t part2rigid(int32_t part) { return find_record(ip_rigid_pid, iglobal(w::rigid_body_count), 1, 1, part); }
int32_t part_i2r(int32_t part) { return part2rigid(part); }
int32_t mat_u2i(int32_t id) { return find_record(ip_mat_i2u, iglobal(w::material_count), 1, 1, id); }
int32_t mat_i2u(int32_t index) { return iword(ip_mat_i2u, index); }
int32_t eos_i2u(int32_t index) { return iword(ip_eos_i2u, index); }
// Curve records are ten words with the id first, so curve 3 is read from word 21.
int32_t curve_i2u(int32_t index) { return index >= 1 ? iword(ip_lc_idat, 10 * int64_t{index} - 9) : 0; }
// Here the id itself is the table subscript, unlike the searches around it; an id outside the
// table gives 0.
int32_t curve_3d_u2i(int32_t id) { return iword(ip_lc3d_u2i, id); }
int32_t path_u2i(int32_t id) { return find_record(ip_lc3d_idat, iglobal(w::path_count), 10, 1, id); }

int32_t csys_u2i(int32_t id, int32_t context) {
  const int32_t c = find_record(ip_csys_idat, ip_pointer_count(38), 20, 1, id);
  if (c == 0 && context != 0) report_undefined(context, 13, id);
  return c;
}

int32_t field_u2i(int32_t id) { return find_record(ip_field_idata, iglobal(w::field_count), 10, 1, id); }
int32_t table_u2i(int32_t id) { return find_record(ip_table_idata, iglobal(w::table_count), 100, 1, id); }
int32_t sensor_u2i(int32_t id) { return find_record(ip_sensor_idata, iglobal(w::sensor_count), 20, 1, id); }
int32_t sensor_thickness_u2i(int32_t id) { return find_record(ip_sensor_thk_idata, iglobal(w::thickness_sensor_count), 100, 1, id); }
// Joint records keep the searched id in word 7, not in word 1 as the other tables here do.
int32_t joint_u2i(int32_t id) { return find_record(ip_joint_idata, iglobal(w::joint_count), 100, 7, id); }
int32_t section_u2i(int32_t id) { return find_record(ip_section_idata, iglobal(w::section_count), 100, 1, id); }

// The position counts from 1 so that 0 can mean absent; subtract 1 before using it as a C++
// subscript.
int32_t search_in_array(int32_t value, const int32_t* array, int32_t n) {
  for (int32_t j = 0; j < n; ++j)
    if (array[j] == value) return j + 1;
  return 0;
}

int32_t mat_type(int32_t material) { return iword(ip_mat_type, material); }
int32_t part_mid(int32_t part) { return iword(ip_part_matid, part); }
int32_t part_mtype(int32_t part) { return mat_type(part_mid(part)); }
// Word 2 of a 20-word record: system 2 is read from word 22.
int32_t csys_type(int32_t csys) { return csys >= 1 ? iword(ip_csys_idat, 20 * int64_t{csys} - 18) : 0; }
int32_t argument_type(int32_t curve) { return curve >= 1 ? iword(ip_lc_idat, 10 * int64_t{curve} - 5) : 0; }

// Titles are fixed fields of 160 characters with no terminator added, so the caller's buffer needs
// 160 bytes and must not be handled as a C string. An unknown part gives blanks.
void get_part_title(int32_t part, char* title) {
  const auto v = db_segment(ip_part_title);
  if (part >= 1 && 160 * int64_t{part} <= v.count) std::memcpy(title, v.data() + 160 * (part - 1), 160);
  else std::memset(title, ' ', 160);
}

// ------------------------------------------------------------ element topology

namespace {

// The corner switch matters for solids alone. An unlisted family leaves the output untouched, so
// callers should not read it in that case.
void copy_nodes(int32_t index, int32_t family, int32_t* nodes, bool corners_only) {
  if (is_solid_family(family)) {
    const int32_t n = db_family_nodes[family];
    const int32_t m = corners_only ? db_family_corners[family] : n;
    // The stride stays the full node count n even when just the m corners are copied; using m
    // would land in the wrong record.
    for (int j = 1; j <= m; ++j) nodes[j - 1] = rec(fam_node[family], index, n, j);
  } else if (family == 91 || family == 92 || family == 100) {
    const int32_t s = family == 91   ? rec(ip_shellt_to_shell, index, 1, 1)
                      : family == 92 ? rec(ip_shellq_to_shell, index, 1, 1)
                                     : index;
    // Shell nodes are stored four per shell even for triangles. Family 91 drops the fourth word,
    // while family 100 passes it on, and there it may be 0 or repeat the third node.
    const int m = family == 91 ? 3 : 4;
    for (int j = 1; j <= m; ++j) nodes[j - 1] = rec(ip_shell_node, s, 4, j);
  } else if (family == 101 || family == 200) {
    nodes[0] = truss_word(index, 7);
    nodes[1] = truss_word(index, 8);
  }
}

} // namespace

void element_nodes(int32_t index, int32_t family, int32_t* nodes) { copy_nodes(index, family, nodes, false); }
void element_corner_nodes(int32_t index, int32_t family, int32_t* nodes) { copy_nodes(index, family, nodes, true); }

int32_t element_pid(int32_t index, int32_t family) {
  if (is_solid_family(family)) return rec(fam_pid[family], index, 1, 1);
  switch (family) {
  case 91: return rec(ip_shellt_pid, index, 1, 1);
  case 92: return rec(ip_shellq_pid, index, 1, 1);
  case 100: return rec(ip_shell_pid, index, 1, 1);
  case 200: return truss_word(index, 10);
  default: return 0;
  }
}

// The rebar truss (200) is served through its part like every other family.
int32_t element_mat_id(int32_t index, int32_t family) {
  // A part of 0 means the family has none, and the 0 is passed on as no material.
  const int32_t p = element_pid(index, family);
  return p >= 1 ? part_mid(p) : 0;
}

int32_t element_mat_type(int32_t index, int32_t family) {
  const int32_t m = element_mat_id(index, family);
  return m >= 1 ? mat_type(m) : 0;
}

int32_t element_eos(int32_t index, int32_t family) {
  const int32_t p = element_pid(index, family);
  return p >= 1 ? iword(ip_part_eosid, p) : 0;
}

int32_t element_fail(int32_t index, int32_t family) {
  if (is_solid_family(family)) return rec(fam_fail[family], index, 1, 1);
  switch (family) {
  case 91: return rec(ip_shellt_fail, index, 1, 1);
  case 92: return rec(ip_shellq_fail, index, 1, 1);
  case 200: return truss_word(index, 9);
  default: return 0;
  }
}

// Calls for shells and trusses are ignored without notice, although element_fail can read their
// flags.
void set_element_failure(int32_t index, int32_t family, int32_t value) {
  if (is_solid_family(family)) rec(fam_fail[family], index, 1, 1) = value;
}

void element_face_list(int32_t element, int32_t family, int32_t* faces, int32_t& count) {
  count = element_faces(element, family, faces);
}

// Local faces count from 1, and the range is not checked.
int32_t element_face(int32_t local_face, int32_t index, int32_t family) {
  if (is_solid_family(family)) return rec(fam_face[family], index, db_family_faces[family], local_face);
  if (family == 100) return rec(ip_shell_face, index, 1, 1);
  return 0;
}

int32_t element_edge(int32_t local_edge, int32_t index, int32_t family) {
  if (is_solid_family(family)) return rec(fam_edge[family], index, db_family_edges[family], local_edge);
  if (family == 100) return rec(ip_shell_edge, index, 4, local_edge);
  return 0;
}

// Counts the corners that belong to one element alone. If the pointer entries of a node and its
// successor are 40 and 41, its list holds a single element, which must be this one.
int32_t element_global_corner(int32_t index, int32_t family) {
  if (!is_solid_family(family)) return 0;
  int32_t corners[8];
  element_corner_nodes(index, family, corners);
  int32_t count = 0;
  for (int j = 0; j < db_family_corners[family]; ++j) {
    const int32_t n = corners[j];
    if (n == 0) continue;
    // Nodes in a split group are left out, because their attached elements are listed in the split
    // table and not in the node pointer array.
    if (iglobal(w::split_group_count) >= 1 && split_group_of(n) >= 1) continue;
    if (rec(ip_node_ccon1, n + 1, 1, 1) == rec(ip_node_ccon1, n, 1, 1) + 1) ++count;
  }
  return count;
}

// Families without corner nodes here (91, 92, 101, 200) have no neighbours.
void element_neighbor_list(int32_t index, int32_t family, int32_t* out, int32_t& count) {
  // The list is built in a vector first and then copied, so the caller's array must have room for
  // two words per neighbour found.
  std::vector<int32_t> list;
  element_neighbor_list(index, family, list, count);
  std::copy(list.begin(), list.end(), out);
}

void element_neighbor_list(int32_t index, int32_t family, std::vector<int32_t>& list, int32_t& count) {
  count = 0;
  list.clear();
  int32_t corners[8];
  int32_t ncorner = 0;
  if (is_solid_family(family)) ncorner = db_family_corners[family];
  else if (family == 100) ncorner = 4;
  else return;
  element_corner_nodes(index, family, corners);
  // Elements that share a face meet at several corners, so each pair is compared with those
  // already listed. A neighbour across a four-node face is met four times but stored once, and the
  // element itself is left out.
  auto add = [&](int32_t ci, int32_t cf) {
    if (ci == index && cf == family) return;
    for (int32_t k = 0; k < count; ++k)
      if (list[2 * k] == ci && list[2 * k + 1] == cf) return;
    list.push_back(ci);
    list.push_back(cf);
    ++count;
  };
  for (int j = 0; j < ncorner; ++j) {
    const int32_t n = corners[j];
    // The fourth corner of a triangular shell can be 0 and has no list to walk.
    if (n <= 0) continue;
    const int32_t g = iglobal(w::split_group_count) > 0 ? split_group_of(n) : 0;
    if (g > 0) {
      // For a split node the group's records stand in for the node's own list; words 4 and 5 of
      // each 12-word record hold the element index and family.
      const int32_t first = rec(ip_split_ptr, g, 1, 1), last = rec(ip_split_ptr, g + 1, 1, 1) - 1;
      for (int32_t r = first; r <= last; ++r) add(rec(ip_split_list, r, 12, 4), rec(ip_split_list, r, 12, 5));
    } else {
      const int32_t first = rec(ip_node_ccon1, n, 1, 1), last = rec(ip_node_ccon1, n + 1, 1, 1) - 1;
      for (int32_t p = first; p <= last; ++p) add(rec(ip_node_ccon2, p, 2, 1), rec(ip_node_ccon2, p, 2, 2));
    }
  }
}

// The slot in pairs follows the local face: the neighbour over face 3 goes to pairs[4] and
// pairs[5], and zeros mean that no intact neighbour was found. The array must hold 12 words.
void element_face_neighbor_list(int32_t index, int32_t family, int32_t* pairs) {
  int32_t faces[6];
  const int32_t nface = element_faces(index, family, faces);
  std::fill(pairs, pairs + 12, 0);
  for (int k = 0; k < nface; ++k) {
    const int32_t f = faces[k];
    if (f <= 0) continue;
    const int32_t first = rec(ip_face_2, f, 1, 1), last = rec(ip_face_2, f + 1, 1, 1) - 1;
    for (int32_t p = first; p <= last; ++p) {
      const int32_t oi = rec(ip_face_3, p, 2, 1), of = rec(ip_face_3, p, 2, 2);
      if (oi == index && of == family) continue;
      // A failed neighbour is passed over, so its face looks open. If several intact elements
      // share the face, the last one listed stays.
      if (owner_failed(oi, of)) continue;
      pairs[2 * k] = oi;
      pairs[2 * k + 1] = of;
    }
  }
}

// Flags set by mark_exterior_element stay until this clears them, so call it before marking
// afresh. Global words 1 to 9 hold the element counts of the solid families.
void reset_exterior_element() {
  for (int f = 1; f <= 9; ++f) {
    auto v = db_segment(fam_ext[f]);
    const int64_t n = std::min<int64_t>(iglobal(f), v.count);
    for (int64_t i = 1; i <= n; ++i) v(i) = 0;
  }
}

void mark_exterior_element(int32_t index, int32_t family) {
  if (is_solid_family(family)) rec(fam_ext[family], index, 1, 1) = 1;
}

int32_t get_element_restart(int32_t index, int32_t family) {
  return is_solid_family(family) ? rec(fam_restart[family], index, 1, 1) : 0;
}

void set_element_restart(int32_t index, int32_t family) {
  if (is_solid_family(family)) rec(fam_restart[family], index, 1, 1) = 1;
}

namespace {
// All solid families share one mapping segment, stacked in family order. With 100 elements in
// family 1 and 200 in family 2, element 5 of family 3 uses word 305. A change in an earlier
// family's count therefore moves the later entries.
int64_t mapping_word(int32_t index, int32_t family) {
  int64_t w = index;
  for (int f = 1; f < family; ++f) w += iglobal(f);
  return w;
}
} // namespace

int32_t element_erode_mapping(int32_t index, int32_t family) {
  return is_solid_family(family) ? iword(ip_element_mapping, mapping_word(index, family)) : 0;
}

void set_element_erode_mapping(int32_t index, int32_t family, int32_t value) {
  if (!is_solid_family(family)) return;
  auto v = db_segment(ip_element_mapping);
  const int64_t w = mapping_word(index, family);
  if (w >= 1 && w <= v.count) v(w) = value;
}

double element_part_thickness(int32_t index, int32_t family) {
  if (!is_solid_family(family)) return 0.0;
  return db_arrays::sa[ips_names(fam_thick[family]) + index - 1];
}

// The value is stored in single precision, so reading it back may not give exactly the double
// passed in.
void set_element_part_thickness(int32_t index, int32_t family, double value) {
  if (is_solid_family(family)) db_arrays::sa[ips_names(fam_thick[family]) + index - 1] = static_cast<float>(value);
}

// The group count is tested first so that the split table is not read when there are no groups;
// negative entries are reported as 0.
int32_t node_splitting_group(int32_t node) {
  if (iglobal(w::split_group_count) == 0) return 0;
  return std::max(split_group_of(node), 0);
}

namespace {
// Word 1 of each group record is a member node. The list has no length check, so the caller must
// provide room for the whole group.
int32_t group_members(int32_t g, int32_t* list) {
  const int32_t first = rec(ip_split_ptr, g, 1, 1), last = rec(ip_split_ptr, g + 1, 1, 1) - 1;
  int32_t count = 0;
  for (int32_t r = first; r <= last; ++r) list[count++] = rec(ip_split_list, r, 12, 1);
  return count;
}
} // namespace

void node_splitting_group_list(int32_t node, int32_t* list, int32_t& count) {
  const int32_t g = split_group_of(node);
  // An ungrouped node is returned as a list of itself, so callers can loop without a special case.
  // split_node_2_node_list gives a count of 0 for the same node.
  if (g <= 0) {
    list[0] = node;
    count = 1;
    return;
  }
  count = group_members(g, list);
}

void split_node_2_node_list(int32_t node, int32_t& count, int32_t* list) {
  const int32_t g = split_group_of(node);
  count = g <= 0 ? 0 : group_members(g, list);
}

// On entry index must be a shell-list index. Both arguments change together, or stay as they were
// when the shell has neither a triangle nor a quad entry.
void shell_to_tri_or_quad(int32_t& family, int32_t& index) {
  const int32_t t = rec(ip_shell_to_shellt, index, 1, 1);
  if (t > 0) {
    family = 91;
    index = t;
    return;
  }
  const int32_t q = rec(ip_shell_to_shellq, index, 1, 1);
  if (q > 0) {
    family = 92;
    index = q;
  }
}

// Looks at the first element listed for the face and no further, giving its index if it is a
// family 100 shell and 0 otherwise.
int32_t face_shell(int32_t face) {
  const int32_t p = rec(ip_face_2, face, 1, 1);
  return rec(ip_face_3, p, 2, 2) == 100 ? rec(ip_face_3, p, 2, 1) : 0;
}

int32_t local_shell_edge(int32_t shell, int32_t node_a, int32_t node_b) {
  int32_t k[4];
  for (int j = 0; j < 4; ++j) k[j] = rec(ip_shell_node, shell, 4, j + 1);
  // A triangle is marked by a fourth node that is 0 or repeats the third. Using n = 3 makes the
  // last edge close back to the first node.
  const int n = (k[3] == 0 || k[3] == k[2]) ? 3 : 4;
  for (int j = 0; j < n; ++j) {
    if (node_a != k[j]) continue;
    if (node_b == k[(j + 1) % n]) return j + 1;
    // The code gives the place of node_a, with the sign for direction. In a quad with nodes 7, 8,
    // 9, 10 the pair (8, 9) gives 2 but (9, 8) gives -3, so the absolute values differ for the
    // same edge.
    if (node_b == k[(j + n - 1) % n]) return -(j + 1);
  }
  return 0;
}

// Gives the highest plane active in both codes: if they share planes 1 and 3 the answer is 3. The
// range test comes first because the codes index an eight-row table.
int32_t edge_symm(int32_t code_1, int32_t code_2) {
  if (code_1 < 0 || code_1 > 7 || code_2 < 0 || code_2 > 7) return 0;
  const auto& a = active_symm_plane[code_1];
  const auto& b = active_symm_plane[code_2];
  if (a[2] && b[2]) return 3;
  if (a[1] && b[1]) return 2;
  if (a[0] && b[0]) return 1;
  return 0;
}
