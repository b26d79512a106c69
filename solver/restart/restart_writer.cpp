// Restart deck writer: the parts of the restart list with their nodes,
// elements, joints and sensors as a keyword deck, the element state and node
// velocity companions, and the mesh and sensor side decks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/seqrec_writer.h"
#include "solver/cfd/cfd.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/global_words.h"
#include "solver/store/globals.h"

namespace restart {

namespace {

using korvane::deck_write;

// Slots of the file names.
constexpr int kDeckSlot = 17, kStateSlot = 31, kVeloSlot = 48, kMeshSlot = 82, kSensorSlot = 69, kContactSlot = 83;
constexpr int kBoltSlot = 54, kRebarSlot = 60, kMergeSlot = 68, kSpringSlot = 92;

// A failed write stops the run, and a model check too, in which the message
// alone would not stop.
[[noreturn]] void write_failed(const std::string& path) {
  // The message goes out before the stop. The function is declared noreturn, so code after a call
  // to it may rely on the write having succeeded.
  korvane::error_list(521, {path});
  korvane::stop_code(1);
}

// A text deck written line by line; a failed write stops the run.
class TextDeck {
 public:
  // Opens the deck and keeps its path for the message of a later failed write. Without a file
  // handle the run ends here, so once open() returns the deck has a file.
  void open(const std::string& path) {
    path_ = path;
    f_ = korvane::create_result_file(path, "w");
    if (!f_) write_failed(path);
  }
  // Tells an optional deck that was opened from one left closed. write_restart_ascii asks this
  // before it finishes the mesh and sensor decks.
  bool is_open() const { return f_ != nullptr; }
  // Does nothing on a deck that was not opened, so the node and element writers can send their
  // lines to the optional mesh deck without a test. The newline is added here, so the text must
  // come without one.
  void line(const std::string& text) {
    if (!f_) return;
    if (std::fputs(text.c_str(), f_) < 0 || std::fputc('\n', f_) == EOF) write_failed(path_);
  }
  // The qualifier is needed: inside the class the bare name would find this member instead of the
  // free function that shapes the line.
  void short_line(std::string_view buffer) { line(restart::short_line(buffer)); }
  void long_line(std::string_view buffer) { line(restart::long_line(buffer)); }
  // fclose flushes what is still buffered, so a full disk may show up only here, and its result
  // counts as a write failure. The handle is cleared on both paths, which keeps the destructor
  // from closing it again; a second close() does nothing.
  void close() {
    if (f_ && std::fclose(f_) != 0) {
      f_ = nullptr;
      write_failed(path_);
    }
    f_ = nullptr;
  }
  // Closes a file that was not closed by hand and drops the result. A deck whose contents matter
  // has to go through close(), which checks it.
  ~TextDeck() {
    if (f_) std::fclose(f_);
  }

 private:
  // Null before open() and after close(); line(), close() and the destructor all take null to mean
  // that there is nothing to do.
  std::FILE* f_ = nullptr;
  std::string path_;
};

// Puts the restart number into a slot and renames its file with a leading
// "_" when it would replace a deck or a binary include the run read; the
// rename stays.
std::string slot_path(int slot, int number) {
  // The number goes into the slot before the path is read back, so that the collision test below
  // sees the numbered name.
  korvane::set_number_field(slot, number);
  std::string path = korvane::file_name_path(slot);
  if (korvane::is_input_deck(path) || is_binary_include(path)) {
    const std::filesystem::path p(path);
    // The underscore goes before the file name and not before the directory: "out/a.k" becomes
    // "out/_a.k", and a bare "a.k" becomes "_a.k".
    std::string renamed = (p.parent_path() / ("_" + p.filename().string())).string();
    if (p.parent_path().empty()) renamed = "_" + p.filename().string();
    if (korvane::file_names().slot(slot).assign(renamed)) path = renamed;
  }
  return path;
}

// Global word f holds the element count of solid family f, for f from 1 to 9; a negative word
// counts as no elements.
int32_t family_count(int32_t f) { return std::max(0, iglobal(f)); }
// Integration points per element of family f. A positive global word 259 + f overrides the table,
// so family 3 looks at word 262 and falls back to kSolidPoints[3] when that is zero. The callers
// here pass 1 to 9.
int32_t points_of(int32_t f) { return f >= 1 && f <= 9 && iglobal(259 + f) > 0 ? iglobal(259 + f) : kSolidPoints[f]; }

// What the restart takes along. select_parts works it out once and the section writers read the
// same copy, so that node, element, sensor and contact lines agree. The two vectors count
// differently: part has an unused entry 0, node starts with the first node at 0.
struct Selection {
  std::vector<char> part;   // restart part flags by internal part index
  std::vector<char> node;   // node marks by internal node index (from 0)
  // Index 0, negative indices and indices past the table give false, so part words read from
  // element arrays can be passed in unchecked.
  bool part_flagged(int32_t p) const { return p >= 1 && p < static_cast<int32_t>(part.size()) && part[p] != 0; }
};

// Marks nodes in three steps whose order matters: the nodes of the listed parts, then the rest of
// the node-list rigid bodies they touch, and last the removal of split copies, which either
// earlier step may have marked.
Selection select_parts() {
  Selection s;
  const int32_t parts = std::max(0, iglobal(w::part_count)), nodes = std::max(0, iglobal(w::node_count));
  s.part.assign(static_cast<size_t>(parts) + 1, 0);
  std::vector<int> marks(static_cast<size_t>(nodes) + 1, 0);
  const auto list = db_segment(ip_restart_list);
  // The loop follows the smaller of the count word and the stored length, so a short list is not
  // read past its end.
  const int32_t n = std::min<int64_t>(iglobal(w::restart_part_count), list.count);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t p = list(k);
    if (p < 1 || p > parts) continue;
    s.part[static_cast<size_t>(p)] = 1;
    // The rebar side deck writes the bar nodes.
    mark_nodes_in_part(part_i2u(p), marks.data(), false);
  }
  // Rigid bodies given by nodes come whole or not at all.
  const int32_t bodies = std::max(0, iglobal(w::rigid_body_count));
  // The nodes of body b are entries rptr(b) to rptr(b + 1) - 1 of rnode, counted from 1. With rptr
  // = 1, 5, 9 body 2 owns entries 5 to 8.
  const auto rpid = db_segment(ip_rigid_pid), rptr = db_segment(ip_rigid_nptr), rnode = db_segment(ip_rigid_node);
  for (int32_t b = 1; b <= bodies && b <= rpid.count && b + 1 <= rptr.count; ++b) {
    // A positive word is the master part of a body made of parts; its nodes follow from the part
    // list. Rigid connectors store a negative id here, and it is those that the loop completes.
    if (rpid(b) >= 1) continue;
    bool any = false;
    // A first pass looks for one marked node, and a second marks the whole list. A body with none
    // marked stays out entirely.
    for (int32_t m = rptr(b); m < rptr(b + 1) && m <= rnode.count; ++m)
      if (rnode(m) >= 1 && rnode(m) <= nodes && marks[static_cast<size_t>(rnode(m) - 1)]) any = true;
    if (!any) continue;
    for (int32_t m = rptr(b); m < rptr(b + 1) && m <= rnode.count; ++m)
      if (rnode(m) >= 1 && rnode(m) <= nodes) marks[static_cast<size_t>(rnode(m) - 1)] = 1;
  }
  // A node whose entry names another node is a split copy. Element lines name it by its origin
  // through node_user, so the copy gets no line of its own. An entry of 0 or the node's own index
  // leaves the mark alone.
  if (iglobal(w::split_group_count) > 0) {
    const auto n2m = db_segment(ip_split_n2m);
    for (int32_t i = 1; i <= nodes && i <= n2m.count; ++i)
      if (n2m(i) != 0 && n2m(i) != i) marks[static_cast<size_t>(i - 1)] = 0;
  }
  // The spare last mark is dropped, so the size of node is exactly the node count;
  // write_restart_ascii and the contact writer take the count from there.
  s.node.assign(marks.begin(), marks.begin() + nodes);
  return s;
}

// User id of a node as element lines name it (a split node by its origin).
int32_t node_user(int32_t n) {
  // One step of mapping, not a chain. Without split groups, or with a zero entry, the node keeps
  // its own user id.
  if (iglobal(w::split_group_count) > 0) {
    const auto n2m = db_segment(ip_split_n2m);
    if (n >= 1 && n <= n2m.count && n2m(n) != 0) n = n2m(n);
  }
  return node_i2u(n);
}

// Slots by solid family number, so that one loop body can serve the nine families.
constexpr db_slot<'i'> kPid[10] = DB_FAMILY_SLOTS('i', pid);
constexpr db_slot<'i'> kNode[10] = DB_FAMILY_SLOTS('i', node);

// Elements with fail state 1 stay out. The counting pass and the collecting pass of
// write_restart_ascii both use this test; if they differed, the entry count at the head of the
// solid block would not match the values after it.
bool solid_selected(const Selection& s, int32_t f, int32_t e) {
  return element_fail(e, f) != 1 && s.part_flagged(db_word(kPid[f], e));
}

// ------------------------------------------------------------ state companion

struct SolidArrays {
  // Views of one family's point data. Stress and strain hold six values per point, fmat nine,
  // inivol and eint one; history has no fixed stride and is found through lochis.
  db_view<double> inivol, fmat, stress, strain, history;
  db_view<int64_t> lochis;
  db_view<float> eint;
};

// Fetched once per family rather than per element. The result is filled by position, so this list
// must keep the order in which SolidArrays declares its members.
SolidArrays solid_arrays(int32_t f) {
  static constexpr db_slot<'r'> inivol[10] = DB_FAMILY_SLOTS('r', inivol), fmat[10] = DB_FAMILY_SLOTS('r', fmat),
                                stress[10] = DB_FAMILY_SLOTS('r', stress), strain[10] = DB_FAMILY_SLOTS('r', strain),
                                history[10] = DB_FAMILY_SLOTS('r', history);
  static constexpr db_slot<'l'> lochis[10] = DB_FAMILY_SLOTS('l', lochis);
  static constexpr db_slot<'s'> eint[10] = DB_FAMILY_SLOTS('s', eint);
  return {db_segment(inivol[f]), db_segment(fmat[f]),    db_segment(stress[f]), db_segment(strain[f]),
          db_segment(history[f]), db_segment(lochis[f]), db_segment(eint[f])};
}

// Read with an index from 1 that gives 0.0 outside the array. An array that is absent or short
// therefore yields zeros, and the record keeps its width.
double at(const db_view<double>& v, int64_t k) { return k >= 1 && k <= v.count ? v(k) : 0.0; }

// Appends the entries of every integration point of solid e of family f.
void collect_restart_bin(int32_t e, int32_t f, const SolidArrays& a, std::vector<int32_t>& ints,
                         std::vector<double>& reals) {
  // Each point appends 4 integers and 83 reals: volume 1, deformation gradient 9, stress 6, strain
  // 6, history 60, energy 1. A reader depends on this order and width.
  const int32_t n = points_of(f);
  const int32_t part = db_word(kPid[f], e);
  const int32_t t = part_mtype(part);
  // The number of history values per point, which is also their stride in the store. Material
  // types outside 1 to 100 count as having none.
  const int32_t nsv = t >= 1 && t <= 100 ? std::clamp(number_of_state_variables(t), 0, 100) : 0;
  const int32_t uid = element_i2u(e, f);
  for (int32_t k = 1; k <= n; ++k) {
    // Points are numbered through the family, element after element. Element 3 with 8 points per
    // element has its point 2 at q = 18, and that point's stress at entries 103 to 108. The 64-bit
    // product keeps large models from overflowing.
    const int64_t q = int64_t{e - 1} * n + k;  // point, from 1
    ints.insert(ints.end(), {uid, f, k, t});
    reals.push_back(at(a.inivol, q));
    // F on file row by row; stored column by column.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) reals.push_back(at(a.fmat, 9 * (q - 1) + 1 + 3 * c + r));
    for (int c = 1; c <= 6; ++c) reals.push_back(at(a.stress, 6 * (q - 1) + c));
    for (int c = 1; c <= 6; ++c) reals.push_back(at(a.strain, 6 * (q - 1) + c));
    // Position of the element's first history value, from 1; 0 means it has none, and zeros are
    // written.
    const int64_t start = e <= a.lochis.count ? a.lochis(e) : 0;
    // Sixty slots are filled whatever the material uses. With nsv = 5 and start = 101, point 2
    // takes entries 106 to 110 and then 55 zeros. A material with more than 60 values has its
    // first 60 written, while the stride stays nsv.
    for (int32_t j = 1; j <= 60; ++j)
      reals.push_back(j <= nsv && start >= 1 ? at(a.history, start + int64_t{k - 1} * nsv + j - 1) : 0.0);
    reals.push_back(q <= a.eint.count ? static_cast<double>(a.eint(q)) : 0.0);
  }
}

// The shell counterpart of SolidArrays, with thickness in place of volume and deformation
// gradient. It carries fail and pid as well, because shell_selected reads these views and not the
// family slot tables.
struct ShellArrays {
  db_view<double> thick, stress, strain, history;
  db_view<int64_t> lochis;
  db_view<float> eint;
  db_view<int32_t> fail, pid;
};

// 91 selects the ip_shellt arrays and any other number the ip_shellq arrays; the callers here pass
// 91 and 92. The order must follow the declaration of ShellArrays.
ShellArrays shell_arrays(int32_t family) {
  if (family == 91)
    return {db_segment(ip_shellt_thick),  db_segment(ip_shellt_stress), db_segment(ip_shellt_strain),
            db_segment(ip_shellt_history), db_segment(ip_shellt_lochis), db_segment(ip_shellt_eint),
            db_segment(ip_shellt_fail),   db_segment(ip_shellt_pid)};
  return {db_segment(ip_shellq_thick),  db_segment(ip_shellq_stress), db_segment(ip_shellq_strain),
          db_segment(ip_shellq_history), db_segment(ip_shellq_lochis), db_segment(ip_shellq_eint),
          db_segment(ip_shellq_fail),   db_segment(ip_shellq_pid)};
}

void collect_restart_bin_shell(int32_t e, int32_t family, const ShellArrays& a, std::vector<int32_t>& ints,
                               std::vector<double>& reals) {
  // The layout differs from the solid one: 74 reals per point, with stress and strain first, then
  // the 60 history slots, and thickness and energy at the end.
  const int32_t n = family == 91 ? iglobal(w::shellt_points) : iglobal(w::shellq_points);
  const int32_t part = e <= a.pid.count ? a.pid(e) : 0;
  const int32_t t = part_mtype(part);
  const int32_t nsv = t >= 1 && t <= 100 ? std::clamp(number_of_state_variables(t), 0, 100) : 0;
  const int32_t uid = element_i2u(e, family);
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t q = int64_t{e - 1} * n + k;
    ints.insert(ints.end(), {uid, family, k, t});
    for (int c = 1; c <= 6; ++c) reals.push_back(at(a.stress, 6 * (q - 1) + c));
    for (int c = 1; c <= 6; ++c) reals.push_back(at(a.strain, 6 * (q - 1) + c));
    const int64_t start = e <= a.lochis.count ? a.lochis(e) : 0;
    for (int32_t j = 1; j <= 60; ++j)
      reals.push_back(j <= nsv && start >= 1 ? at(a.history, start + int64_t{k - 1} * nsv + j - 1) : 0.0);
    reals.push_back(at(a.thick, q));
    reals.push_back(q <= a.eint.count ? static_cast<double>(a.eint(q)) : 0.0);
  }
}

int32_t shell_count(int32_t family) {
  return std::max(0, family == 91 ? iglobal(w::shellt_count) : iglobal(w::shellq_count));
}

// A missing fail entry counts as intact, a missing part entry as not selected. As for solids, the
// counting and the collecting pass must share this test.
bool shell_selected(const Selection& s, const ShellArrays& a, int32_t e) {
  return !(e <= a.fail.count && a.fail(e) == 1) && e <= a.pid.count && s.part_flagged(a.pid(e));
}

// Writes kind and count, then the integers in one go, then the reals in one go. The count is the
// number of entries, not the vector length: a point entry has 4 integers, a node entry 1 integer
// and 3 reals.
void write_block(seqrec::SequentialRecordWriter& w, int32_t kind, int32_t count, const std::vector<int32_t>& ints,
                 const std::vector<double>& reals) {
  const int32_t head[2] = {kind, count};
  if (!w.values(head, 2) || !w.values(ints.data(), static_cast<int64_t>(ints.size())) ||
      !w.values(reals.data(), static_cast<int64_t>(reals.size())))
    write_failed(w.path());
}

// ------------------------------------------------------------ element sections

std::string id_list(const std::vector<int32_t>& v, size_t from, size_t n) {
  // Joins n ids from position from with commas, each in a ten-character field. The caller must
  // keep from + n within the vector.
  std::string s;
  for (size_t k = 0; k < n; ++k) s += (k == 0 ? "" : ",") + korvane::fmt_i(v[from + k], 10);
  return s;
}

// Writes the selected elements to both decks in one walk: to the restart deck in the form of their
// family, to the mesh deck in the linear form. When the mesh deck is not open, its lines vanish in
// TextDeck::line.
void element_sections(const Selection& s, TextDeck& deck, TextDeck& mesh) {
  // Shells, one table for both kinds.
  {
    bool header = false;
    const int32_t n = std::max(0, iglobal(w::shell_count));
    const auto pid = db_segment(ip_shell_pid), nodes = db_segment(ip_shell_node);
    // The 64-bit factor keeps 4 * e from overflowing, and the loop ends with the shorter of the
    // two arrays.
    for (int32_t e = 1; e <= n && e <= pid.count && 4LL * e <= nodes.count; ++e) {
      if (!s.part_flagged(pid(e))) continue;
      if (!header) {
        deck.short_line("*ELEMENT_SHELL");
        mesh.short_line("*ELEMENT_SHELL");
        header = true;
      }
      std::vector<int32_t> v = {element_i2u(e, 100), part_i2u(pid(e))};
      for (int k = 1; k <= 4; ++k) v.push_back(node_user(nodes(4LL * (e - 1) + k)));
      const std::string line = id_list(v, 0, 6);
      deck.long_line(line);
      mesh.long_line(line);
    }
  }
  // Set once the common header of families 1, 2 and 7 is out; the other families each use their
  // own flag inside the loop.
  bool solid_header = false;
  auto solid_line = [&](int32_t f, int32_t e, const std::vector<int32_t>& n) {
    // The linear form: 8 nodes, repeated for tetrahedra and prisms.
    std::vector<int32_t> v = {element_i2u(e, f), part_i2u(db_word(kPid[f], e))};
    // Only corner nodes are used. A tetrahedron 11, 12, 13, 14 becomes 11, 12, 13, 14, 14, 14, 14,
    // 14, and a prism 1 to 6 becomes 1, 2, 3, 4, 5, 5, 6, 6. The remaining families give their
    // first eight nodes.
    if (f == 1 || f == 3 || f == 5) v.insert(v.end(), {n[0], n[1], n[2], n[3], n[3], n[3], n[3], n[3]});
    else if (f == 7 || f == 8 || f == 9) v.insert(v.end(), {n[0], n[1], n[2], n[3], n[4], n[4], n[5], n[5]});
    else v.insert(v.end(), n.begin(), n.begin() + 8);
    return id_list(v, 0, 10);
  };
  static constexpr const char* kDeckHeader[10] = {"", "*ELEMENT_SOLID", "*ELEMENT_SOLID", "*ELEMENT_QTET",
                                                  "*ELEMENT_QHEX", "*ELEMENT_CTET", "*ELEMENT_CHEX",
                                                  "*ELEMENT_SOLID", "*ELEMENT_QPRISM", "*ELEMENT_CPRISM"};
  // The mesh deck has no higher-order headers, since its lines carry corner nodes only: families 3
  // and 5 go under the linear tetrahedron keyword and the rest under the solid one.
  static constexpr const char* kMeshHeader[10] = {"", "*ELEMENT_SOLID", "*ELEMENT_SOLID", "*ELEMENT_LTET",
                                                  "*ELEMENT_SOLID", "*ELEMENT_LTET", "*ELEMENT_SOLID",
                                                  "*ELEMENT_SOLID", "*ELEMENT_SOLID", "*ELEMENT_SOLID"};
  // Families 1, 2 and 7 come first and together because they share one header. Were 7 to follow
  // family 3, its lines would land under the *ELEMENT_QTET header.
  for (int32_t f : {1, 2, 7, 3, 4, 5, 6, 8, 9}) {
    bool header = false;
    const int32_t nn = db_family_nodes[f];
    // Reused for each element of the family; the loop below overwrites every entry before it is
    // read.
    std::vector<int32_t> n(static_cast<size_t>(nn));
    for (int32_t e = 1; e <= family_count(f); ++e) {
      if (!solid_selected(s, f, e)) continue;
      const int32_t* raw = db_span(kNode[f], int64_t{e - 1} * nn + 1, nn);
      for (int32_t k = 0; k < nn; ++k) n[static_cast<size_t>(k)] = node_user(raw[k]);
      const bool shared = f == 1 || f == 2 || f == 7;
      if (shared ? !solid_header : !header) {
        deck.short_line(kDeckHeader[f]);
        mesh.short_line(kMeshHeader[f]);
        (shared ? solid_header : header) = true;
      }
      const int32_t uid = element_i2u(e, f), pid = part_i2u(db_word(kPid[f], e));
      const std::string id_line = korvane::fmt_i(uid, 10) + "," + korvane::fmt_i(pid, 10);
      // A line holds at most ten ids, so the node lists are cut into tens: 27 nodes as 10 + 10 +
      // 7, 64 as six tens and 4. Family 8 puts its two ids and 8 nodes on the first line and 10
      // nodes on the next; families 1, 2 and 7 fit on one line.
      switch (f) {
      case 1: case 2: case 7:
        deck.long_line(solid_line(f, e, n));
        break;
      case 3:
        deck.short_line(id_line);
        deck.long_line(id_list(n, 0, 10));
        break;
      case 4:
        deck.short_line(id_line);
        deck.long_line(id_list(n, 0, 10));
        deck.long_line(id_list(n, 10, 10));
        deck.long_line(id_list(n, 20, 7));
        break;
      case 5:
        deck.short_line(id_line);
        deck.long_line(id_list(n, 0, 10));
        deck.long_line(id_list(n, 10, 10));
        break;
      case 6:
        deck.short_line(id_line);
        for (size_t b = 0; b < 60; b += 10) deck.long_line(id_list(n, b, 10));
        deck.long_line(id_list(n, 60, 4));
        break;
      case 8: {
        std::vector<int32_t> v = {uid, pid};
        v.insert(v.end(), n.begin(), n.begin() + 8);
        deck.long_line(id_list(v, 0, 10));
        deck.long_line(id_list(n, 8, 10));
        break;
      }
      case 9:
        deck.short_line(id_line);
        for (size_t b = 0; b < 40; b += 10) deck.long_line(id_list(n, b, 10));
        break;
      default: break;
      }
      mesh.long_line(solid_line(f, e, n));
    }
  }
}

// Writes a complete deck in one call. The lines must already have their final shape, and a failure
// at any stage stops the run.
void write_side_deck(const std::string& path, const std::vector<std::string>& lines) {
  TextDeck d;
  d.open(path);
  for (const std::string& l : lines) d.line(l);
  d.close();
}

// ------------------------------------------------------------ joints and sensors

std::string title_line(std::string_view title, std::string_view suffix) {
  // A blank title gives an empty string, which the callers take as "write no title line"; the
  // suffix does not appear alone. The title Hinge with the suffix -1 gives "Hinge-1" in quotes.
  const std::string_view t = korvane::trim(title);
  if (t.empty()) return {};
  return "\"" + std::string(t) + std::string(suffix) + "\"";
}

// Codes outside 0 to 7 are written as "0", the same as no constraint.
const char* constraint_text(int32_t code) {
  static constexpr const char* kText[8] = {"0", "X", "Y", "Z", "XY", "YZ", "ZX", "XYZ"};
  return code >= 0 && code <= 7 ? kText[code] : "0";
}

// The lines of a text deck as the writer forms them.
struct LineList {
  // Offers the two line methods of TextDeck but keeps the result in memory, so joint_lines can
  // hand the text to a caller without a file.
  std::vector<std::string> lines;
  void short_line(std::string_view buffer) { lines.push_back(restart::short_line(buffer)); }
  void long_line(std::string_view buffer) { lines.push_back(restart::long_line(buffer)); }
};

// Joint records take 100 integers and 100 reals each. A joint is written only when both of its
// parts go along, as its lines name both.
void joint_sections(const std::vector<char>& part_flags, LineList& deck) {
  auto flagged = [&](int32_t p) { return p >= 1 && p < static_cast<int32_t>(part_flags.size()) && part_flags[static_cast<size_t>(p)] != 0; };
  const auto idata = db_segment(ip_joint_idata);
  const auto rdata = db_segment(ip_joint_rdata);
  const auto title = db_segment(ip_joint_title);
  // The number of joints comes from the array lengths, the shorter one deciding; an incomplete
  // last record falls away in the division.
  const int64_t joints = std::min(idata.count / 100, rdata.count / 100);
  for (int64_t j = 1; j <= joints; ++j) {
    auto iv = [&](int k) { return idata(100 * (j - 1) + k); };
    auto rv = [&](int k) { return rdata(100 * (j - 1) + k); };
    if (iv(7) == 0) continue;
    // The lines below write both sides with the letter P and read words 10 and 12 as user part
    // ids, which fits this one pair of kinds; other joints are passed over.
    if (iv(9) != 6 || iv(11) != 6) continue;
    if (!flagged(part_u2i(iv(12), 0)) || !flagged(part_u2i(iv(10), 0))) continue;
    // Curves are stored by internal index and written by user id. Zero means no curve and is kept
    // as zero instead of being translated.
    int32_t curve[6];
    const int cpos[6] = {13, 14, 15, 18, 19, 20};
    for (int k = 0; k < 6; ++k) curve[k] = iv(cpos[k]) != 0 ? curve_i2u(iv(cpos[k])) : 0;
    std::string name;
    // Titles are fixed fields of 80 characters. When the table ends before this joint the name
    // stays empty and the title lines drop out.
    if (80 * j <= title.count) name.assign(title.data() + 80 * (j - 1), 80);
    deck.short_line("*RIGID_BODY_JOINT");
    if (const std::string t = title_line(name, ""); !t.empty()) deck.short_line(t);
    deck.short_line(compress_restart_line(deck_write("(i10)", iv(7))));
    deck.short_line(compress_restart_line(deck_write("(a10,i10,a10,i10,2a10,2i10)", "         P", iv(10), "         P",
                                                     iv(12), korvane::fmt_a(constraint_text(iv(5)), 10),
                                                     korvane::fmt_a(constraint_text(iv(6)), 10), iv(16), iv(17))));
    // The stored angles are in radians and the deck takes degrees, so a stored 1.5707963 is
    // written as 90. Results beyond 1e10 in size are cut to that bound.
    auto degrees = [&](int k) { return std::clamp(rv(k) * 57.29577951308232, -1e10, 1e10); };
    deck.long_line(compress_restart_line(deck_write("(9e11.3)", degrees(41), degrees(42), degrees(43), degrees(44),
                                                    degrees(45), degrees(46), rv(15), rv(16), rv(7))));
    // A long line: six ten-digit curve ids and three reals overrun 80 characters.
    deck.long_line(compress_restart_line(deck_write("(3i10,3e11.3,3i10)", curve[0], curve[1], curve[2], rv(32), rv(33),
                                                    rv(34), curve[3], curve[4], curve[5])));
    // The joint's two coordinate systems. The first uses id word 16, reals 1 to 3 as origin and 51
    // to 56 as axes; the second uses word 17, reals 4 to 6 and 61 to 66, and is left out when its
    // id is 0.
    for (int c = 0; c < 2; ++c) {
      const int32_t id = iv(16 + c);
      if (c == 1 && id == 0) break;
      deck.short_line("*COORDINATE_SYSTEM_FIXED");
      if (const std::string t = title_line(name, c == 0 ? "-1" : "-2"); !t.empty()) deck.short_line(t);
      deck.short_line(
          compress_restart_line(deck_write("(i10,3e13.5)", id, rv(1 + 3 * c), rv(2 + 3 * c), rv(3 + 3 * c))));
      auto a = [&](int k) { return rv(51 + 10 * c + k); };
      deck.short_line(compress_restart_line(deck_write("(6f10.6)", a(0), a(1), a(2), a(3), a(4), a(5))));
    }
  }
}

void sensor_deck(const Selection& s, TextDeck& out) {
  const auto idata = db_segment(ip_sensor_idata);
  const auto rdata = db_segment(ip_sensor_rdata);
  const auto title = db_segment(ip_sensor_title);
  const int32_t n = iglobal(w::sensor_count);
  for (int32_t i = 1; i <= n && 20LL * i <= idata.count && 100LL * i <= rdata.count; ++i) {
    auto iv = [&](int k) { return idata(20LL * (i - 1) + k); };
    // Sensors with another value in word 20 have no lines in this deck, not even as comments.
    if (iv(20) != 1) continue;
    const int32_t part = element_pid(iv(3), iv(4));
    const bool kept = s.part_flagged(part);
    // A sensor whose part stays behind is still written, but with "#" before each line, so the
    // deck shows it without using it.
    auto put = [&](const std::string& text) {
      if (kept) out.short_line(text);
      else out.short_line("#" + std::string(korvane::trim_left(text)));
    };
    put("*OUTPUT_SENSOR");
    std::string name;
    if (80LL * i <= title.count) name.assign(title.data() + 80LL * (i - 1), 80);
    if (const std::string t = title_line(name, ""); !t.empty()) put(t);
    const double* r = rdata.data() + 100LL * (i - 1);
    // The pointer counts from 0, so r[35] to r[37] are reals 36 to 38 of the record. A sensor
    // without a part gets part id 0.
    put(compress_restart_line(deck_write("(2i10,3e13.5)", iv(1), part >= 1 ? part_i2u(part) : 0, r[35], r[36], r[37])));
  }
  out.short_line("*END");
}

// The contact points of the restart parts as *INITIAL_CONTACT lines: the
// point's position in its slave triangle's list, the user ids of the slave
// and master triangle nodes, the penetration, the stick vector and the
// offset (what the point held from the start inside its partner).
void write_initial_contact_super(const Selection& s, TextDeck& out) {
  // Walks the points of each slave triangle d, entries ptr(d) to ptr(d + 1) - 1, and finds the
  // master triangle of each.
  const int32_t triangles = std::max(0, iglobal(w::contact_triangles));
  const auto ptr = db_segment(ip_csup_ptr_pene), master = db_segment(ip_csup_master), conn = db_segment(ip_csup_conn);
  const auto pene = db_segment(ip_csup_pene), fvec = db_segment(ip_csup_fvec), offset = db_segment(ip_csup_offset);
  const auto coll = db_segment(ip_csup_gpu_coll);
  const bool gpu = iglobal(w::gpu_contact) == 1;
  const int64_t columns = std::max(0, iglobal(w::contact_points));
  const auto split = db_segment(ip_split_n2m);
  const int32_t nodes = static_cast<int32_t>(s.node.size());
  // Same mapping as node_user but staying with internal indices, because the result is tested
  // against s.node. select_parts cleared the marks of split copies, so without the mapping the
  // points on split nodes would be dropped.
  auto origin = [&](int32_t n) {
    if (iglobal(w::split_group_count) > 0 && n >= 1 && n <= split.count && split(n) != 0) return split(n);
    return n;
  };
  // A triangle beyond the connectivity array gives node 0, which fails the mark test below and
  // drops the point.
  auto corner = [&](int32_t t, int k) { return 3LL * t <= conn.count ? origin(conn(3LL * (t - 1) + 1 + k)) : 0; };
  bool first = true;
  for (int32_t d = 1; d <= triangles && d + 1 <= ptr.count; ++d)
    for (int64_t i = ptr(d); i < ptr(d + 1) && i <= master.count; ++i) {
      int32_t m = master(i);
      // With GPU contact the stored word is a row number from 1 into coll, which has one column
      // per contact point. With 1000 columns, row 3 and point 7 the triangle is at entry 2007.
      if (gpu && m != 0) m = (m - 1) * columns + i <= coll.count ? coll((m - 1) * columns + i) : 0;
      if (m < 1 || m > triangles) continue;
      int32_t n[6];
      bool marked = true;
      for (int k = 0; k < 3; ++k) {
        n[k] = corner(d, k);
        n[3 + k] = corner(m, k);
      }
      // The line names six nodes, so each of them must be among those written to the restart deck.
      for (int32_t v : n) marked = marked && v >= 1 && v <= nodes && s.node[static_cast<size_t>(v - 1)];
      if (!marked) continue;
      if (first) out.line("*INITIAL_CONTACT");
      first = false;
      const double p = i <= pene.count ? pene(i) : 0.0;
      double f[3] = {};
      for (int k = 0; k < 3; ++k) f[k] = 3 * i <= fvec.count ? fvec(3 * (i - 1) + 1 + k) : 0.0;
      // The position takes a full integer field: four digits cut lists of
      // 10,000 points and more to "****".
      const double o = i <= offset.count ? offset(i) : 0.0;
      // The position counts the skipped points too: the third point of a triangle is written as 3
      // even when the first two were left out.
      out.line(deck_write("(i10,6(\",\",i10),5(\",\",e12.4))", static_cast<int32_t>(i - ptr(d) + 1), node_i2u(n[0]),
                          node_i2u(n[1]), node_i2u(n[2]), node_i2u(n[3]), node_i2u(n[4]), node_i2u(n[5]), p, f[0], f[1],
                          f[2], o));
    }
  out.line("*END");
}

}  // namespace

// The joint lines for callers outside this file. The flags are indexed by internal part index,
// with entry 0 unused.
std::vector<std::string> joint_lines(const std::vector<char>& part_flags) {
  LineList out;
  joint_sections(part_flags, out);
  return out.lines;
}

std::string restart_slot_path(int slot, int number) { return slot_path(slot, number); }

}  // namespace restart

void write_restart_ascii() {
  using namespace restart;
  // Element energies are kept on the host: the GPU element path does not run
  // in this build (decks asking for it stop at the set-up).
  if (iglobal(w::restart_part_count) <= 0) return;
  // One number goes into all the slots, so the files of one dump belong together by name.
  const int32_t number = iglobal(w::dump_number);
  const std::string deck_path = slot_path(kDeckSlot, number);
  const std::string velo_path = slot_path(kVeloSlot, number);

  // Only the restart deck is opened without a condition; the other two stay closed when the model
  // has no elements or no sensors.
  TextDeck deck, mesh, sensors;
  deck.open(deck_path);
  // The velocity switch of *OUTPUT_STATE leaves the velocity companion out:
  // no file is made for it.
  const bool with_velocity = iglobal(w::restart_no_velocity) == 0;
  seqrec::SequentialRecordWriter velo;
  // Opened before any section is formed, so a path that cannot be written stops the run early.
  if (with_velocity && !velo.open(velo_path)) write_failed(velo_path);
  if (iglobal(w::largest_element_id) >= 1) mesh.open(slot_path(kMeshSlot, number));
  if (iglobal(w::sensor_count) > 0) sensors.open(slot_path(kSensorSlot, number));

  const Selection s = select_parts();

  // State companion entries.
  int64_t solid_entries = 0, shell_entries = 0;
  // A counting pass comes first: the deck names the binary include near its top, and each block
  // writes its count ahead of its values. With no entries, neither the include line nor the file
  // is made.
  if (iglobal(w::restart_no_element_state) == 0) {
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= family_count(f); ++e)
        if (solid_selected(s, f, e)) solid_entries += points_of(f);
    for (int32_t family : {91, 92}) {
      const ShellArrays a = shell_arrays(family);
      const int32_t n = family == 91 ? iglobal(w::shellt_points) : iglobal(w::shellq_points);
      for (int32_t e = 1; e <= shell_count(family); ++e)
        if (shell_selected(s, a, e)) shell_entries += n;
    }
  }
  // Declared out here because it is opened now, filled after the text sections and closed at the
  // very end.
  seqrec::SequentialRecordWriter state;
  if (solid_entries > 0 || shell_entries > 0) {
    deck.short_line("*INCLUDE_BINARY");
    const std::string state_path = slot_path(kStateSlot, number);
    // The deck names the file actually written, which lies beside the deck.
    deck.short_line(std::filesystem::path(state_path).filename().string());
    if (!state.open(state_path)) write_failed(state_path);
  }

  // Nodes.
  const int32_t nodes = static_cast<int32_t>(s.node.size());
  bool header = false;
  for (int32_t n = 1; n <= nodes; ++n) {
    if (!s.node[static_cast<size_t>(n - 1)]) continue;
    if (!header) {
      deck.short_line("*NODE");
      mesh.short_line("*NODE");
      header = true;
    }
    const double* x = db_span(ip_node_coord, 3LL * (n - 1) + 1, 3);
    const std::string line = deck_write("(i10,3(\",\",e16.8e3))", node_i2u(n), x[0], x[1], x[2]);
    deck.long_line(line);
    mesh.long_line(line);
  }

  // Velocity companion.
  if (with_velocity) {
    // Collects ids and velocities in the same node order as the *NODE lines, three reals to each
    // id.
    std::vector<int32_t> ids;
    std::vector<double> v;
    for (int32_t n = 1; n <= nodes; ++n) {
      if (!s.node[static_cast<size_t>(n - 1)]) continue;
      ids.push_back(node_i2u(n));
      const double* p = db_span(ip_node_velo, 3LL * (n - 1) + 1, 3);
      v.insert(v.end(), p, p + 3);
    }
    const int32_t head = 1;
    if (!velo.values(&head, 1)) write_failed(velo_path);
    // With no node selected the file holds just its leading word and no block.
    if (!ids.empty()) write_block(velo, kNodeBlock, static_cast<int32_t>(ids.size()), ids, v);
    if (!velo.close()) write_failed(velo_path);
  }

  // Initial sheet thickness.
  if (iglobal(w::thickness_output) == 1) {
    // The thickness written is in the second half of the array, after one value for each node:
    // with 100 nodes, node 5 is read at entry 105. Nodes with zero thickness get no line, and the
    // header appears only before the first line written.
    const auto thick = db_segment(ip_forming_thick);
    bool first = true;
    for (int32_t n = 1; n <= nodes; ++n) {
      if (!s.node[static_cast<size_t>(n - 1)] || int64_t{nodes} + n > thick.count) continue;
      const float t = thick(int64_t{nodes} + n);
      if (t == 0.0f) continue;
      if (first) deck.short_line("*INITIAL_THICKNESS");
      first = false;
      deck.short_line(deck_write("(i10,(\",\",e10.3))", node_i2u(n), static_cast<double>(t)));
    }
  }

  element_sections(s, deck, mesh);
  if (mesh.is_open()) {
    mesh.line("*END");
    mesh.close();
  }
  for (const std::string& l : joint_lines(s.part)) deck.line(l);
  if (sensors.is_open()) {
    sensor_deck(s, sensors);
    sensors.close();
  }

  if (state.is_open()) {
    const int32_t head = 1;
    if (!state.values(&head, 1)) write_failed(state.path());
    if (solid_entries > 0) {
      std::vector<int32_t> ints;
      std::vector<double> reals;
      // The sizes come from the counting pass: four integers per point, as collect_restart_bin
      // appends them.
      ints.reserve(static_cast<size_t>(4 * solid_entries));
      reals.reserve(static_cast<size_t>(kSolidWidth * solid_entries));
      for (int32_t f = 1; f <= 9; ++f) {
        const SolidArrays a = solid_arrays(f);
        for (int32_t e = 1; e <= family_count(f); ++e)
          if (solid_selected(s, f, e)) collect_restart_bin(e, f, a, ints, reals);
      }
      write_block(state, kSolidBlock, static_cast<int32_t>(solid_entries), ints, reals);
    }
    if (shell_entries > 0) {
      std::vector<int32_t> ints;
      std::vector<double> reals;
      for (int32_t family : {91, 92}) {
        const ShellArrays a = shell_arrays(family);
        for (int32_t e = 1; e <= shell_count(family); ++e)
          if (shell_selected(s, a, e)) collect_restart_bin_shell(e, family, a, ints, reals);
      }
      write_block(state, kShellBlock, static_cast<int32_t>(shell_entries), ints, reals);
    }
  }
  if (iglobal(w::contact_count) > 0 && iglobal(w::restart_no_contact) == 0) {
    TextDeck contact;
    contact.open(slot_path(kContactSlot, number));
    write_initial_contact_super(s, contact);
    contact.close();
  }
  if (iglobal(w::restart_no_merge) == 0) {
    // merge_lines sorts its output into lines for the restart deck and lines for a side deck of
    // their own.
    std::vector<std::string> in_deck, side;
    if (iglobal(w::merge_interface_records) > 0 || iglobal(w::tie_count) > 0) {
      const std::string path = slot_path(kMergeSlot, number);
      merge_lines(s.node, in_deck, side);
      // With nothing for the side deck, a file of that name from an earlier run is removed so that
      // it cannot be taken for this dump's. The error code form is used so that a file that does
      // not exist raises no exception.
      if (side.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
      } else {
        write_side_deck(path, side);
      }
    }
    for (const std::string& l : in_deck) deck.line(l);
    for (const std::string& l : refine_interface_lines(s.node)) deck.line(l);
  }
  // Each of these side decks is made only when the model has records of its kind.
  if (iglobal(w::bolt_records) > 0) write_side_deck(slot_path(kBoltSlot, number), bolt_deck_lines());
  if (iglobal(w::rebar_node_count) > 0) write_side_deck(slot_path(kRebarSlot, number), rebar_deck_lines());
  if (iglobal(w::spring_count) > 0) write_side_deck(slot_path(kSpringSlot, number), spring_deck_lines());
  deck.line("*END");
  deck.close();
  // Closing can still fail on buffered data, so its result is checked like that of a write.
  if (state.is_open() && !state.close()) write_failed(state.path());
  // The gas grid's state goes into its gas-map file with the deck.
  if (iglobal(w::gas_grid) != 0) cfd(3);
}
