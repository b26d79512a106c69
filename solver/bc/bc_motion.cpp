// *BC_MOTION: commands, prescription records per node and rigid body, and the
// constraints that rigid bodies take from the nodes a command selects.
#include "solver/bc/bc_motion.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/report/fixed_text.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/deck/keyword.h"
#include "solver/report/m_attention.h"
#include "solver/util/math.h"
#include "solver/geometry/set_definitions.h"

namespace {

// Turns the commands into records in two passes over the same input. Pass 1 checks and echoes each
// command and counts its records per direction and owner, a node or a rigid body. Running sums of
// those counts place the groups, and pass 2 fills them from the back, which leaves the pointers
// one short of each group's start until a final shift. A selection by set, geometry or expression
// first hands the nodes it shares with a rigid body to that body. The finished groups are then
// searched for records that clash in time. A separate check tests the constraint codes given with
// the nodes.
constexpr int32_t kw = bc_motion_keyword;

// Entity types of a command.
constexpr int32_t et_node = 0, et_node_set = 1, et_face_set = 3, et_part = 6, et_part_set = 7, et_geo_set = 8,
                  et_geometry = 9, et_logical = 10, et_rigid_connector = 41, et_all_parts = 100;

// One prescription of a command. It yields a record only when both dof and curve are nonzero;
// counting and filling apply that same test.
struct Line {
  int32_t kind = 0;   // stored kind: 0 acceleration, 1 velocity, 2 displacement
  // Kept as read, because an unused line (dof 0) is accepted only with the deck values 0 or 9,
  // which the stored kind no longer tells apart.
  int32_t deck_kind = 0;
  int32_t dof = 0;    // 0 unused, 1-3 translations, 4-6 rotations
  int32_t curve = 0;  // internal index
  int32_t curve_user = 0;
  int32_t function = 0;  // internal index of the activation function
  int32_t function_user = 0;
  double scale = 1.0;
};

// Holds user numbers beside internal ones: the user ids go to the echo, the internal ones to the
// records. An internal system of 0 is the global one.
struct Command {
  int32_t id = 0, type = 0, entity = 0, tcode = 0, rcode = 0;
  int32_t tsys = 0, rsys = 0, tsys_user = 0, rsys_user = 0, rsign = 0;
  double start = 0.0, end = 1e20;
  Line line[6];
  // Line of the entity line within the record, counted from its first line:
  // the title and the id line, each optional, come before it.
  int32_t entity_line = 1;
  int32_t prescription_line(int j) const { return entity_line + 1 + j; }
};

// Reports an error at a line and field of command k, the line counted within the command's own
// text.
void fail(int32_t k, int32_t line, int32_t field, int32_t message) { korvane::error0(kw, k, line, field, message, 1); }
// "Edge or face nodes without their corner nodes take no prescribed motion; nodes left out="
constexpr int32_t kLoneHigherOrderNodes = 17161;

std::string padded_label(std::string_view name, size_t width = 30) {
  std::string s = "  ";
  s += name;
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

// The 160-character title slot of command k (the text width of the record
// is not counted when the line structure has no text field).
std::string_view command_title(const init_mesh::Records& rec, int32_t k) {
  if (rec.cw > 0) return rec.text(k);
  const auto v = db_segment(ip_ckey.at(kw));
  const int64_t p = 160 * (int64_t{k} - 1);
  // A slot that would run past the stored text gives an empty title, which the callers treat as
  // untitled.
  if (p + 160 > v.count) return {};
  return std::string_view(v.data() + p, 160);
}

// Decodes one record and checks it. It runs in both passes, so the internal indices are looked up
// afresh and both passes see the same command.
Command read_command(const init_mesh::Records& rec, int32_t k, int32_t pass) {
  Command c;
  c.id = rec.i(k, 1);
  c.type = rec.i(k, 2);
  c.entity = rec.i(k, 3);
  c.tcode = rec.i(k, 4);
  c.rcode = rec.i(k, 5);
  c.tsys_user = rec.i(k, 6);
  const std::string_view title = command_title(rec, k);
  const bool titled = title.find_first_not_of(' ') != std::string_view::npos;
  c.entity_line = 1 + (titled ? 1 : 0) + (c.id != 0 && c.id != -1 ? 1 : 0);
  const int32_t rsys = rec.i(k, 7);
  // The entity id holds the offset of the include transform around the
  // command already (the deck reading adds it by the entity type).
  if (c.tcode < 0 || c.tcode > 7) fail(k, c.entity_line, 3, 136);
  if (c.rcode < 0 || c.rcode > 7) fail(k, c.entity_line, 4, 137);
  c.start = rec.r(k, 1);
  c.end = rec.r(k, 2);
  // An end time of 0 means no end. This has to come before the comparison below, or a command with
  // a positive start and no end would be refused.
  if (c.end == 0.0) c.end = 1e20;
  // The end time that stands before the start is named: the start is often 0.
  if (c.start > c.end) fail(k, c.entity_line, 8, 53);
  if (c.tsys_user != 0) {
    c.tsys = csys_u2i(c.tsys_user, 0);
    if (c.tsys == 0) fail(k, c.entity_line, 5, 13);
  }
  // The sign of the rotational system id is a switch of its own: -5 means system 5 with rsign 1.
  // Only the rigid-body records carry rsign.
  c.rsign = rsys < 0 ? 1 : 0;
  c.rsys_user = std::abs(rsys);
  if (c.rsys_user != 0) {
    c.rsys = csys_u2i(c.rsys_user, 0);
    if (c.rsys == 0) fail(k, c.entity_line, 6, 13);
  }
  for (int j = 0; j < 6; ++j) {
    Line& l = c.line[j];
    // Each prescription takes four integer words and one real word. For j = 1 these are integer
    // words 12 to 15 and real word 4.
    const int64_t w = 8 + 4 * j;
    l.deck_kind = rec.i(k, w);
    l.dof = rec.i(k, w + 1);
    l.curve_user = rec.i(k, w + 2);
    l.function_user = rec.i(k, w + 3);
    l.scale = rec.r(k, 3 + j);
    const int32_t line = c.prescription_line(j);
    // Deck kinds 9 and 7 are stored as 0 and 1, so nothing after this function distinguishes them
    // from plain acceleration and velocity.
    switch (l.deck_kind) {
      case 0: case 9: l.kind = 0; break;
      case 1: case 7: l.kind = 1; break;
      case 2: l.kind = 2; break;
      default: fail(k, line, 1, 171);
    }
    if (l.dof < 0 || l.dof > 6) fail(k, line, 2, 135);
    if (l.dof == 0 && l.deck_kind != 0 && l.deck_kind != 9) fail(k, line, 2, 135);
    if (l.function_user != 0) {
      l.function = curve_u2i(l.function_user, 0);
      if (l.function == 0) fail(k, line, 5, 143);
    }
    // A scale of 0 stands for the default 1, so a curve cannot be switched off through its scale.
    if (l.scale == 0.0) l.scale = 1.0;
    if (l.curve_user != 0) {
      l.curve = curve_u2i(l.curve_user, 0);
      if (l.curve == 0) fail(k, line, 3, 10);
      mark_time_curve(l.curve);
      // The curve has to reach the earlier of the command's end and the end of the run. With no
      // end given and a run to 0.01, a curve ending at 0.008 is noted. Testing in pass 1 alone
      // keeps the note from appearing twice.
      if (pass == 1 && curve_end(l.curve_user) < std::min(c.end, rglobal(w::end_time))) {
        m_attention::attention_create_log(1);
        m_attention::attention_add_string("note", "Curve is being used beyond its last data point in *BC_MOTION");
        m_attention::attention_add_int("curve_id", l.curve_user);
        m_attention::attention_push_log();
      }
    }
    // Clears the curve of a line without a direction. A line with a direction but no curve is
    // accepted and gives no record.
    if (l.dof == 0 || l.curve == 0) l.curve = 0;
  }
  return c;
}

// Grouped record lists of one kind of owner (nodes or rigid bodies).
struct Owners {
  int32_t count = 0;  // N or R
  db_view<int32_t> ptr;
  // Owner numbers and directions both start at 1: owner 2, direction 3 is word 9.
  int32_t* entry(int32_t owner, int32_t d) const { return &ptr(6 * (int64_t{owner} - 1) + d); }
};

// Adds one per record to the owner's six counters. The conditions must stay the same as in
// fill_node_records, since the counts fix the room each group gets. The counters are only added
// to, so they have to be zero before pass 1.
void count_records(const Owners& o, int32_t owner, const Command& c) {
  for (const Line& l : c.line)
    if (l.dof != 0 && l.curve != 0) ++*o.entry(owner, l.dof);
  for (int d = 0; d < 3; ++d) {
    // A constraint code expands to three flags, one per axis, and each flag set makes a record of
    // its own, so one command can give a node several records.
    if (active_symm_plane[c.tcode][d]) ++*o.entry(owner, d + 1);
    if (active_symm_plane[c.rcode][d]) ++*o.entry(owner, d + 4);
  }
}

// Writes the records of one node in pass 2. A held direction is stored with curve 0, kind 0 and
// scale 0, and the conflict check recognises a hold by that zero curve.
void fill_node_records(const Owners& o, int32_t node, const Command& c, int32_t k, const double* x) {
  auto ip = db_segment(ip_node_ipresc);
  auto rp = db_segment(ip_node_rpresc);
  auto put = [&](int32_t d, int32_t curve, int32_t kind, int32_t function, double scale) {
    int32_t* e = o.entry(node, d);
    // On entry the pointer holds the last record number of the group, and each record written
    // lowers it by one. Later commands thus stand before earlier ones in a group. A group ending
    // at 12 with two records uses 12, then 11, and leaves 10.
    const int64_t r = *e;
    --*e;
    const int64_t b = 10 * (r - 1);
    ip(b + 1) = curve;
    ip(b + 2) = kind;
    // The command number is word 3 here but word 5 in a rigid-body record, where word 3 holds
    // rsign; check_conflicts depends on the difference.
    ip(b + 3) = k;
    ip(b + 4) = d <= 3 ? c.tsys : c.rsys;
    ip(b + 5) = node;
    ip(b + 6) = function;
    rp(b + 1) = scale;
    rp(b + 2) = c.start;
    rp(b + 3) = c.end;
    // The position of the node at the time of filling is kept with the record.
    for (int q = 0; q < 3; ++q) rp(b + 4 + q) = x[3 * (int64_t{node} - 1) + q];
    rp(b + 7) = 0.0;
  };
  for (const Line& l : c.line)
    if (l.dof != 0 && l.curve != 0) put(l.dof, l.curve, l.kind, l.function, l.scale);
  for (int d = 0; d < 3; ++d) {
    if (active_symm_plane[c.tcode][d]) put(d + 1, 0, 0, 0, 0.0);
    if (active_symm_plane[c.rcode][d]) put(d + 4, 0, 0, 0, 0.0);
  }
}

// Rigid-body records; derived ones (from node constraints) take the six flags
// and leave the activation function unwritten.
void fill_rigid_records(const Owners& o, int32_t body, const Command& c, int32_t k, const int32_t* flags,
                        bool derived) {
  auto ip = db_segment(ip_rigid_ipresc);
  auto rp = db_segment(ip_rigid_rpresc);
  auto put = [&](int32_t d, int32_t curve, int32_t kind, int32_t function, double scale) {
    int32_t* e = o.entry(body, d);
    const int64_t r = *e;
    --*e;
    const int64_t b = 10 * (r - 1);
    ip(b + 1) = curve;
    ip(b + 2) = kind;
    // From here the word order departs from the node records: rsign takes word 3 and the command
    // number word 5, and no body number is stored.
    ip(b + 3) = c.rsign;
    ip(b + 4) = d <= 3 ? c.tsys : c.rsys;
    ip(b + 5) = k;
    if (!derived) ip(b + 6) = function;
    rp(b + 1) = scale;
    rp(b + 2) = c.start;
    rp(b + 3) = c.end;
  };
  for (const Line& l : c.line)
    if (l.dof != 0 && l.curve != 0) put(l.dof, l.curve, l.kind, l.function, l.scale);
  for (int d = 1; d <= 6; ++d)
    if (flags[d - 1] != 0) put(d, 0, 0, 0, 0.0);
}

// Counterpart of fill_rigid_records for pass 1. Both must be given the same six flags for a
// command and body, or the groups overlap or leave gaps.
void count_rigid_records(const Owners& o, int32_t body, const Command& c, const int32_t* flags) {
  for (const Line& l : c.line)
    if (l.dof != 0 && l.curve != 0) ++*o.entry(body, l.dof);
  for (int d = 1; d <= 6; ++d)
    if (flags[d - 1] != 0) ++*o.entry(body, d);
}

// The six flags of a command applied to a body directly: three translations, then three rotations.
// A body reached through its nodes gets its flags from set_rigid_bc_from_node_constraints instead.
void code_flags(const Command& c, int32_t* flags) {
  for (int d = 0; d < 3; ++d) {
    flags[d] = active_symm_plane[c.tcode][d];
    flags[d + 3] = active_symm_plane[c.rcode][d];
  }
}

// Split copies of the marked nodes are marked too.
void mark_split_copies(int32_t* marks, int32_t n) {
  if (iglobal(w::split_group_count) == 0) return;
  const auto n2g = db_segment(ip_split_n2g);
  const auto ptr = db_segment(ip_split_ptr);
  const auto list = db_segment(ip_split_list);
  // Copies are collected first and marked after the scan, so a copy marked here does not bring in
  // its own group in the same call.
  std::vector<int32_t> add;
  for (int32_t i = 1; i <= n; ++i) {
    if (marks[i - 1] == 0 || 2 * int64_t{i} > n2g.count) continue;
    // Two words per node, the second being its group; a node with group 0 or less has no copies.
    const int32_t g = n2g(2 * int64_t{i});
    if (g <= 0 || g + 1 > ptr.count) continue;
    // A list entry has 12 words and its first is the node, so entry 3 is read from word 25.
    for (int32_t r = ptr(g); r < ptr(g + 1); ++r)
      if (12 * int64_t{r} - 11 <= list.count) add.push_back(list(12 * int64_t{r} - 11));
  }
  for (int32_t m : add)
    if (m >= 1 && m <= n) marks[m - 1] = 1;
}

int32_t rigid_material_parts() {
  int32_t count = 0;
  for (int32_t p = 1; p <= iglobal(w::part_count); ++p)
    if (part_mtype(p) == 4) ++count;
  return count;
}

// Tells apart two reasons why a rigid part has no body, so that the error can say which one
// applies. A part number outside the pointer array counts as having no elements.
bool part_has_elements(int32_t part) {
  const auto ptr = db_segment(ip_part_eptr);
  if (part < 1 || part + 1 > ptr.count) return false;
  return ptr(part + 1) > ptr(part);
}

void write_header() {
  using korvane::ascii_write_line;
  static const char* const rule =
      "#----------------------------------------------------------------------------------|--------|";
  ascii_write_line(bc_prescribed_unit, rule);
  ascii_write_line(bc_prescribed_unit,
                   "#                                      title                                       |   id   |");
  ascii_write_line(bc_prescribed_unit, rule);
}

// Writes the command to the report. It shows user ids and the stored kind, so deck kinds 9 and 7
// appear as acceleration and velocity.
void echo_command(int32_t k, const Command& c, std::string_view title, bool titled, int32_t nodes, bool rigid) {
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  if (k == 1) {
    write_iinfo("[ BC MOTION ]", 0, 13, 0);
    write_blank();
  }
  write_iinfo(padded_label("DEFINITION"), k, 30, 1);
  if (c.id != 0)
    write_iinfo(padded_label("COMMAND ID"), c.id, 30, 1);
  else
    write_cinfo(padded_label("COMMAND ID"), "not defined", 30, 11);
  const std::string t = titled ? std::string(title) : std::string("not defined");
  write_cinfo(padded_label("TITLE"), t, 30, static_cast<int32_t>(t.size()));
  const char* entity = nullptr;
  switch (c.type) {
    case et_node: entity = "Node ID"; break;
    case et_node_set: entity = "Node set ID"; break;
    case et_part: entity = "Part ID"; break;
    case et_part_set: entity = c.entity == -100 ? "All parts included" : "Part set ID"; break;
    case et_geo_set: entity = "Geometry set ID"; break;
    case et_geometry: entity = "Geometry ID"; break;
    case et_rigid_connector: entity = "Rigid connector ID"; break;
    default: break;
  }
  if (entity != nullptr) {
    if (c.type == et_part_set && c.entity == -100)
      write_iinfo(padded_label(entity), 0, 30, 0);
    else
      write_iinfo(padded_label(entity), c.entity, 30, 1);
  }
  write_cinfo(padded_label("Translational constraint"), bc_code_name[c.tcode], 30, 4);
  write_cinfo(padded_label("Rotational constraint"), bc_code_name[c.rcode], 30, 4);
  if (c.tsys_user != 0)
    write_iinfo(padded_label("Coord. system ID (transl)"), c.tsys_user, 30, 1);
  else
    write_cinfo(padded_label("Coord. system ID (transl)"), "global", 30, 6);
  if (c.rsys_user != 0)
    write_iinfo(padded_label("Coord. system ID (rot)"), c.rsys_user, 30, 1);
  else
    write_cinfo(padded_label("Coord. system ID (rot)"), "global", 30, 6);
  // The node count is left out as soon as a rigid body took part of the command, even when
  // deformable nodes were selected too.
  if (!rigid) write_iinfo(padded_label("Number of nodes"), nodes, 30, 1);
  write_blank();
  static const char* const kind_t[3] = {"Prescribed acceleration:", "Prescribed velocity:", "Prescribed displacement:"};
  static const char* const kind_r[3] = {"Prescribed angular acceleration:", "Prescribed spin:", "Prescribed rotation:"};
  for (const Line& l : c.line) {
    if (l.dof == 0) continue;
    if (l.dof <= 3) {
      write_iinfo(padded_label(kind_t[l.kind]), 0, 30, 0);
      write_cinfo(padded_label("Direction"), bc_code_name[l.dof], 30, 4);
    } else {
      write_iinfo(padded_label(kind_r[l.kind], 34), 0, 34, 0);
      write_cinfo(padded_label("Rotational axis"), bc_code_name[l.dof - 3], 30, 4);
    }
    write_iinfo(padded_label("Curve ID"), l.curve_user, 30, 1);
    write_iinfo(padded_label("Activation function ID"), l.function_user, 30, 1);
    write_rinfo(padded_label("Curve scale factor"), l.scale, 30);
    write_blank();
  }
}

// Conflicting records of one owner and degree of freedom.
void check_conflicts(const Owners& o, bool rigid) {
  const auto ip = rigid ? db_segment(ip_rigid_ipresc) : db_segment(ip_node_ipresc);
  const auto rp = rigid ? db_segment(ip_rigid_rpresc) : db_segment(ip_node_rpresc);
  const int command_word = rigid ? 5 : 3;
  for (int32_t d = 1; d <= 6; ++d)
    for (int32_t n = 1; n <= o.count; ++n) {
      // For the last owner the end comes from the extra row, which is why the array has count + 1
      // owners.
      const int32_t first = *o.entry(n, d), last = *o.entry(n + 1, d);
      for (int32_t a = first; a < last; ++a)
        for (int32_t b = a + 1; b < last; ++b) {
          const int64_t A = 10 * (int64_t{a} - 1), B = 10 * (int64_t{b} - 1);
          const double sa = rp(A + 2), ea = rp(A + 3), sb = rp(B + 2), eb = rp(B + 3);
          bool conflict;
          if (rigid) {
            // Two records with the same curve and kind are let through for a rigid body, which
            // also covers two holds, both 0 and 0.
            if (ip(A + 1) == ip(B + 1) && ip(A + 2) == ip(B + 2)) continue;
            // Record b belongs to the same command as a or to an earlier one, as groups are filled
            // from the back. Intervals that only touch do not clash: an earlier command ending at
            // 0.5 and a later one starting at 0.5 pass.
            conflict = eb > sa && ea != sb;
          } else {
            // Two holds of the same direction agree with each other, whatever their times.
            if (ip(A + 1) == 0 && ip(B + 1) == 0) continue;
            // Node records in the same system that start together but end at different times are
            // accepted.
            if (sa == sb && ea != eb && ip(A + 4) == ip(B + 4)) continue;
            conflict = eb > sa;
          }
          if (conflict) {
            // The error is placed at the later command and the text names the earlier one. Both
            // numbers are equal when one command holds and prescribes the same direction.
            const int32_t k = std::max(ip(A + command_word), ip(B + command_word));
            const int32_t other = std::min(ip(A + command_word), ip(B + command_word));
            // The node (or rigid body), the direction and the other command.
            static const char* const kDirections[6] = {"x", "y", "z", "rotation about x", "rotation about y",
                                                       "rotation about z"};
            // Points the error position at the other command so that get_file_and_line returns its
            // place; the error0 call below then names command k itself.
            korvane::error_code(kw, other, 1, 0);
            char file[101];
            std::memset(file, ' ', 100);
            file[100] = '\0';
            int32_t line = 0, field = 0;
            get_file_and_line(kw, file, line, field);
            std::string at = std::string(korvane::trim(std::string_view(file, 100)));
            at = line > 0 ? "line " + std::to_string(line) + " in file " + at : at;
            korvane::error_detail((rigid ? "rigid body " + std::to_string(n) : "node " + std::to_string(node_i2u(n))) +
                                  ", direction " + kDirections[d - 1] +
                                  (other == k ? std::string("; held and prescribed by this command")
                                              : "; also prescribed by *BC_MOTION at " + at));
            korvane::error0(kw, k, 1, 0, rigid ? 12 : 15, 1);
          }
        }
    }
}

// Turns counts into the last record number of each group. Directions are the outer loop, so all
// owners of direction 1 come first. With two owners and counts 2 and 1 in direction 1 the row
// becomes 2, 3, 3; after filling and the final shift it is 1, 3, 4.
void running_sums(const Owners& o, int64_t& total) {
  total = 0;
  for (int32_t d = 1; d <= 6; ++d)
    for (int32_t n = 1; n <= o.count + 1; ++n) {
      total += *o.entry(n, d);
      *o.entry(n, d) = static_cast<int32_t>(total);
    }
}

}  // namespace

// Decides whether a body takes over the constraints of its marked nodes, and with which flags.
// With two or more marked nodes it sets applies to 1; a single one stays a node constraint. The
// marks array is changed for that single node.
void set_rigid_bc_from_node_constraints(int32_t* marks, int32_t translational_code, int32_t rotational_code,
                                        int32_t body, int32_t* flags, int32_t& applies) {
  const auto nptr = db_segment(ip_rigid_nptr);
  const auto rnode = db_segment(ip_rigid_node);
  const auto x = db_segment(ip_node_coord);
  applies = 0;
  for (int d = 0; d < 6; ++d) flags[d] = 0;
  if (body < 1 || body + 1 > nptr.count) return;
  std::vector<int32_t> sel;
  for (int32_t p = nptr(body); p < nptr(body + 1); ++p) {
    const int32_t n = rnode(p);
    if (n >= 1 && marks[n - 1] == 1) sel.push_back(n);
  }
  if (sel.size() < 2) {
    // Mark 2 keeps this node through the later sweep that removes the nodes of rigid bodies: the
    // sweep turns 2 back into 1 and 1 into 0.
    if (sel.size() == 1) marks[sel[0] - 1] = 2;
    return;
  }
  auto pos = [&](int32_t n, int q) { return x(3 * (int64_t{n} - 1) + q + 1); };
  double p0[3], e1[3] = {0, 0, 0}, e2[3] = {0, 0, 0}, e3[3] = {0, 0, 0};
  for (int q = 0; q < 3; ++q) p0[q] = pos(sel[0], q);
  auto unit = [](double* v) {
    double length = 0.0;
    normalize(v, length);
  };
  // The first axis runs from the first selected node to the second, so it depends on the order of
  // the body's node list.
  for (int q = 0; q < 3; ++q) e1[q] = pos(sel[1], q) - p0[q];
  unit(e1);
  // Starts above any possible cosine, so a value still at 2 afterwards means that no third node
  // gave a direction.
  double best = 2.0;
  for (size_t i = 2; i < sel.size(); ++i) {
    double e[3];
    for (int q = 0; q < 3; ++q) e[q] = pos(sel[i], q) - p0[q];
    // A node in the same place as the first has no direction to normalize.
    if (e[0] == 0.0 && e[1] == 0.0 && e[2] == 0.0) continue;
    unit(e);
    const double c = std::fabs(dot(e, e1));
    // The smallest cosine picks the node direction farthest from parallel to e1, which gives the
    // best-conditioned second axis.
    if (c < best) {
      best = c;
      for (int q = 0; q < 3; ++q) e2[q] = e[q];
    }
  }
  if (best < 2.0) {
    // Removes the part along e1, so that e2 is perpendicular to it and e3 completes the frame.
    const double c = dot(e2, e1);
    for (int q = 0; q < 3; ++q) e2[q] -= c * e1[q];
    unit(e2);
    cross(e1, e2, e3);
  }
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  const double* axes[3] = {e1, e2, e3};
  for (int32_t n : sel) {
    double r[3];
    for (int q = 0; q < 3; ++q) r[q] = pos(n, q) - p0[q];
    for (int a = 0; a < 3; ++a) {
      const double s = dot(r, axes[a]);
      lo[a] = std::min(lo[a], s);
      hi[a] = std::max(hi[a], s);
    }
  }
  applies = 1;
  for (int d = 0; d < 3; ++d) {
    flags[d] = active_symm_plane[translational_code][d];
    flags[d + 3] = active_symm_plane[rotational_code][d];
  }
  // Width of the selection along e2. With only two nodes e2 stays zero, the width is 0 and the
  // selection counts as a line.
  const double w2 = hi[1] - lo[1];
  const double w = std::max(hi[0] - lo[0], hi[2] - lo[2]);
  // Rotations held by a held translation: x -> y, z; y -> x, z; z -> x, y.
  auto hold_with = [&](int t) {
    if (flags[t] == 0) return;
    for (int r = 0; r < 3; ++r)
      if (r != t) flags[3 + r] = 1;
  };
  const int32_t tflags[3] = {flags[0], flags[1], flags[2]};
  // The limit is relative to the size of the selection: a patch 100 long and 0.005 wide is below
  // 0.01 and counts as a line, one 1 wide counts as a surface.
  if (w2 > 1e-4 * std::max(w, w2)) {
    for (int t = 0; t < 3; ++t)
      if (tflags[t]) hold_with(t);
  } else {
    for (int t = 0; t < 3; ++t)
      if (std::fabs(e1[t]) > 0.999) {
        hold_with(t);
        break;
      }
  }
}

// Called with pass 1, then pass 2, with the record arrays sized in between from
// motion_node_records and rigid_records. Pass 2 continues from the pointer values pass 1 left, so
// nothing may change them or the commands between the calls.
void init_bc_motion(int32_t& rigid_records, int32_t pass) {
  // When an error was recorded the pointers keep the form of running sums and no records are
  // filled.
  if (pass == 2 && iglobal(w::error_state) != 0) return;
  const init_mesh::Records rec(kw);
  const int32_t commands = std::min(iglobal(w::motion_commands), rec.count);
  const int32_t nodes = iglobal(w::node_count), bodies = iglobal(w::rigid_body_count);
  const int32_t rigid_parts = rigid_material_parts();
  const bool text = iglobal(w::run_report) == 1;
  if (pass == 1 && text &&
      korvane::ascii_open(bc_prescribed_unit, korvane::file_name_path(4), korvane::AsciiStatus::unknown, true))
    korvane::write_unit_system_out(bc_prescribed_unit);
  Owners node_owner{nodes, db_segment(ip_node_ptr_pre)};
  Owners rigid_owner{bodies, db_segment(ip_rigid_ptr_pre)};
  // Without room for the rigid-body pointers, commands on rigid bodies are still checked and
  // echoed but give no records.
  const bool have_rigid = bodies > 0 && rigid_owner.ptr.count >= 6 * (int64_t{bodies} + 1);
  if (node_owner.ptr.count < 6 * (int64_t{nodes} + 1)) db_fatal("init_bc_motion: node pointers not sized");
  // Shared by the commands and cleared for each. 1 means selected; 2 occurs only between the
  // rigid-body test and the sweep after it.
  std::vector<int32_t> marks(static_cast<size_t>(std::max(nodes, 1)), 0);
  const auto x = db_segment(ip_node_coord);
  bool first_has_id = false;
  for (int32_t k = 1; k <= commands; ++k) {
    korvane::error_code(kw, k, 1, 0);
    Command c = read_command(rec, k, pass);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(command_title(rec, k), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // The first command sets the rule: either each command has an id or none has.
    if (k == 1) first_has_id = c.id != 0;
    else if ((c.id != 0) != first_has_id) fail(k, 1, 1, 68);
    // Commands without an id are known by their position, so the third one gets 3.
    if (pass == 2) db_word(ip_presc_id, k) = c.id != 0 ? c.id : k;
    std::fill(marks.begin(), marks.end(), 0);
    bool to_rigid = false;
    // Counts in pass 1 and fills in pass 2 through one call, which keeps the two passes in step.
    // to_rigid is set even when no records can be stored, because the echo uses it.
    auto rigid_receives = [&](int32_t body, const int32_t* flags, bool derived) {
      to_rigid = true;
      if (!have_rigid) return;
      if (pass == 1)
        count_rigid_records(rigid_owner, body, c, flags);
      else
        fill_rigid_records(rigid_owner, body, c, k, flags, derived);
    };
    int32_t cflags[6];
    code_flags(c, cflags);
    bool node_selection = false;
    // The all-parts type is handled as a part set with the reserved id -100.
    const int32_t type = c.type == et_all_parts ? et_part_set : c.type;
    int32_t set_id = c.type == et_all_parts ? -100 : c.entity;
    switch (type) {
      case et_node: {
        const int32_t n = c.entity >= 1 ? node_u2i(c.entity, 0) : 0;
        if (n == 0) korvane::error1(kw, k, c.entity_line, 2, 16, 1, c.entity, 0, 1);
        marks[static_cast<size_t>(n - 1)] = 1;
        break;
      }
      case et_node_set:
        // Rotations can be held by code on a single node or a rigid body; for a selection of nodes
        // a rotational code is an error.
        if (c.rcode != 0) fail(k, c.entity_line, 4, 65);
        // The id is passed as a variable because a set that is not found comes back as -1. The
        // other selections by set or geometry use the same signal.
        mark_set(set_id, kw_set_node, marks.data(), 0);
        if (set_id == -1) fail(k, c.entity_line, 2, 7);
        node_selection = true;
        break;
      case et_face_set: {
        // The nodes of the set's faces (corner, edge and interior nodes).
        if (c.rcode != 0) fail(k, c.entity_line, 4, 65);
        const int32_t faces = iglobal(w::face_count);
        std::vector<int> face_marks(static_cast<size_t>(std::max(faces, 1)), 0);
        mark_faces_in_entity(face_marks.data(), et_face_set, set_id, 0);
        if (set_id == -1) fail(k, c.entity_line, 2, 8);
        for (int32_t f = 1; f <= faces; ++f) {
          if (face_marks[static_cast<size_t>(f - 1)] == 0) continue;
          // Zeroed for each face, so slots without a node fail the range test below instead of
          // repeating nodes of the previous face.
          int32_t fn[16] = {};
          get_face_nodes(f, fn);
          for (int32_t n : fn)
            if (n >= 1 && n <= nodes) marks[static_cast<size_t>(n - 1)] = 1;
        }
        node_selection = true;
        break;
      }
      case et_geo_set: {
        if (c.rcode != 0) fail(k, c.entity_line, 4, 65);
        int kind = et_geo_set;
        mark_nodes_in_entity(marks.data(), kind, set_id, 0);
        if (set_id == -1) fail(k, c.entity_line, 2, 89);
        node_selection = true;
        break;
      }
      case et_geometry:
        if (c.rcode != 0) fail(k, c.entity_line, 4, 65);
        mark_nodes_in_geometry(set_id, marks.data(), 0);
        if (set_id == -1) fail(k, c.entity_line, 2, 5);
        node_selection = true;
        break;
      case et_logical:
        if (c.rcode != 0) fail(k, c.entity_line, 4, 65);
        mark_nodes_in_logical_expression(c.entity, marks.data(), kw);
        node_selection = true;
        break;
      case et_part:
      case et_part_set: {
        std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
        int count = 0;
        if (type == et_part) {
          if (part_u2i(c.entity, 0) == 0) korvane::error1(kw, k, c.entity_line, 2, 1, 1, c.entity, 0, 3);
          // The list holds user ids, which the loop below converts one by one.
          parts[0] = c.entity;
          count = 1;
        } else {
          mark_parts_in_set(parts.data(), count, set_id, 0);
          if (set_id == -1) fail(k, c.entity_line, 2, 2);
        }
        for (int q = 0; q < count; ++q) {
          const int32_t p = part_u2i(parts[static_cast<size_t>(q)], 0);
          if (p == 0) continue;
          // A rigid part passes the command to its body and marks none of its nodes. In a mixed
          // set the deformable parts are marked and the rigid ones are not.
          if (part_mtype(p) == 4) {
            const int32_t body = part2rigid(p);
            if (body == 0) fail(k, c.entity_line, 2, part_has_elements(p) ? 57 : 204);
            rigid_receives(body, cflags, false);
            continue;
          }
          // Reached by deformable parts only, so a part set with a rotational code is accepted
          // just when its parts are rigid.
          if (c.rcode != 0) fail(k, c.entity_line, 4, 65);
          mark_nodes_in_part(parts[static_cast<size_t>(q)], marks.data());
          if (pass == 1 && text) {
            m_attention::attention_create_log(1);
            m_attention::attention_add_string("note", "*BC_MOTION applied to a deformable part");
            m_attention::attention_add_int("part_id", parts[static_cast<size_t>(q)]);
            m_attention::attention_push_log();
          }
        }
        mark_split_copies(marks.data(), nodes);
        break;
      }
      case et_rigid_connector: {
        int32_t body = 0;
        // A body made by a rigid connector is found by the negative of the connector id: connector
        // 12 is the body whose stored id is -12.
        const auto pid = db_segment(ip_rigid_pid);
        for (int32_t r = 1; r <= bodies && r <= pid.count && body == 0; ++r)
          if (pid(r) == -c.entity) body = r;
        if (body == 0) fail(k, c.entity_line, 2, 307);
        rigid_receives(body, cflags, false);
        break;
      }
      default:
        fail(k, c.entity_line, 1, 11);
    }
    // Skipped for a single node, for parts and for connectors, whose target is already settled
    // above.
    if (node_selection) {
      // Has to come before the rigid-body test, so that split copies count among the marked nodes
      // of a body.
      mark_split_copies(marks.data(), nodes);
      const auto nptr = db_segment(ip_rigid_nptr);
      const auto rnode = db_segment(ip_rigid_node);
      // Bodies numbered past the count of rigid-material parts get no derived constraint, yet the
      // sweep below still removes their marked nodes.
      for (int32_t r = 1; r <= std::min(rigid_parts, bodies); ++r) {
        int32_t flags[6], applies = 0;
        set_rigid_bc_from_node_constraints(marks.data(), c.tcode, c.rcode, r, flags, applies);
        if (applies != 0) rigid_receives(r, flags, true);
      }
      // A body that took the constraint moves its nodes itself, so their marks go and they get no
      // records of their own.
      for (int32_t r = 1; r <= bodies && r + 1 <= nptr.count; ++r)
        for (int32_t p = nptr(r); p < nptr(r + 1); ++p) {
          const int32_t n = rnode(p);
          if (n < 1 || n > nodes) continue;
          int32_t& m = marks[static_cast<size_t>(n - 1)];
          m = m == 1 ? 0 : (m == 2 ? 1 : m);
        }
      // Edge and face nodes of higher-order elements hold coefficients of
      // the element's field: they move with their corner nodes, and a
      // selected one whose corners are not all selected is left out.
      std::vector<char> chosen;
      // Taken after the sweep, so nodes handed to a rigid body are not reported as left out
      // further down.
      if (pass == 1) {
        chosen.resize(static_cast<size_t>(nodes));
        for (int32_t n = 0; n < nodes; ++n) chosen[static_cast<size_t>(n)] = marks[static_cast<size_t>(n)] == 1;
      }
      const auto edge = db_segment(ip_edge_1);
      for (int64_t e = 1; e <= iglobal(w::edge_count) && 6 * e <= edge.count; ++e) {
        const int64_t b = 6 * (e - 1);
        // Words 1 and 2 of an edge are its corners, 3 and 4 the nodes on it. The edge nodes follow
        // the corners both ways: with both corners selected they are added even if the command did
        // not list them, otherwise they are removed.
        const bool both = edge(b + 1) >= 1 && edge(b + 2) >= 1 && marks[static_cast<size_t>(edge(b + 1) - 1)] == 1 &&
                          marks[static_cast<size_t>(edge(b + 2) - 1)] == 1;
        for (int w = 3; w <= 4; ++w)
          if (edge(b + w) >= 1 && edge(b + w) <= nodes) marks[static_cast<size_t>(edge(b + w) - 1)] = both ? 1 : 0;
      }
      const auto face = db_segment(ip_face_1);
      const auto f4 = db_segment(ip_face_4);
      const auto f5 = db_segment(ip_face_5);
      static constexpr int skip[7] = {0, 0, 0, 3, 4, 6, 8};
      for (int64_t f = 1; f <= iglobal(w::face_count) && 6 * f <= face.count && f + 1 <= f4.count; ++f) {
        const int64_t b = 6 * (f - 1);
        bool all = true;
        for (int w = 1; w <= 4; ++w) {
          const int32_t n = face(b + w);
          // A zero in the fourth place is a face with three corners and does not count against it.
          if (w == 4 && n == 0) continue;
          if (n < 1 || marks[static_cast<size_t>(n - 1)] != 1) all = false;
        }
        const int32_t t = face(b + 5);
        // Number of leading entries of the face's node list to pass over, by face type. For type 5
        // with a list starting at 41 the loop begins at 47; types outside 1 to 6 start at the
        // first entry.
        const int m = t >= 1 && t <= 6 ? skip[t] : 0;
        for (int64_t p = f4(f) + m; p < f4(f + 1) && p <= f5.count; ++p) {
          const int32_t n = f5(p);
          if (n >= 1 && n <= nodes) marks[static_cast<size_t>(n - 1)] = all ? 1 : 0;
        }
      }
      if (pass == 1) {
        // kept also counts nodes added through their corners, so it can exceed the number of nodes
        // the command chose.
        int32_t dropped = 0, kept = 0;
        for (int32_t n = 0; n < nodes; ++n) {
          kept += marks[static_cast<size_t>(n)] == 1;
          dropped += chosen[static_cast<size_t>(n)] && marks[static_cast<size_t>(n)] != 1;
        }
        // A command left with no node prescribes nothing: it stops; one that
        // keeps some nodes is warned.
        if (dropped > 0 && kept == 0) korvane::error1(kw, k, c.entity_line, 2, kLoneHigherOrderNodes, 1, dropped, 0, 0);
        if (dropped > 0) korvane::warning1(kw, k, c.entity_line, 2, kLoneHigherOrderNodes, dropped);
      }
    }
    // Both passes must arrive at the same marks here, because pass 2 writes into exactly the room
    // pass 1 counted.
    int32_t selected = 0;
    for (int32_t n = 1; n <= nodes; ++n) {
      if (marks[static_cast<size_t>(n - 1)] != 1) continue;
      ++selected;
      if (pass == 1)
        count_records(node_owner, n, c);
      else
        fill_node_records(node_owner, n, c, k, x.data());
    }
    if (pass == 1) {
      echo_command(k, c, title, titled != 0, selected, to_rigid);
      if (text) {
        if (k == 1) write_header();
        // In the table an untitled command gets a placeholder title, and one without an id its
        // position as number.
        korvane::write_entity_row(bc_prescribed_unit, title_adjust(titled != 0 ? title : "-no title-", k, 160), 80,
                                  c.id != 0 ? c.id : k);
        if (k == commands) korvane::ascii_write_line(bc_prescribed_unit, "#");
      }
    }
  }
  if (pass == 1) {
    int64_t total = 0;
    running_sums(node_owner, total);
    iglobal(w::motion_node_records) = static_cast<int32_t>(total);
    // Set to 0 first, so the caller gets a defined size when there are no rigid bodies.
    rigid_records = 0;
    if (have_rigid) {
      running_sums(rigid_owner, total);
      rigid_records = static_cast<int32_t>(total);
    }
    return;
  }
  // Filling left each pointer one below the first record of its group; adding 1 makes it the
  // start. The extra row, never lowered, becomes the end of the last group.
  for (int64_t w = 1; w <= 6 * (int64_t{nodes} + 1); ++w) node_owner.ptr(w) += 1;
  if (have_rigid)
    for (int64_t w = 1; w <= 6 * (int64_t{bodies} + 1); ++w) rigid_owner.ptr(w) += 1;
  // Comes after the shift, since the search reads the pointers as group starts.
  check_conflicts(node_owner, false);
  if (have_rigid) check_conflicts(rigid_owner, true);
}

// Tests the code in real word 4 of the node records, where it is held as a floating-point number.
void check_node_constraint_codes() {
  constexpr int32_t node_keyword = 1;
  const init_mesh::Records rec(node_keyword);
  // Records with fewer than four real words have no constraint code to test.
  if (rec.rw < 4) return;
  for (int32_t r = 1; r <= rec.count; ++r) {
    const double code = rec.r(r, 4);
    // Accepts what rounds to 0 through 7: 7.4 passes and 7.6 is reported. Written as a negated
    // range so that a value that is not a number fails too.
    if (!(code > -0.5 && code < 7.5)) {
      char detail[96];
      std::snprintf(detail, sizeof detail, "field 5 (constraint code) = %.6g; allowed: 0 to 7", code);
      // The value is withheld for concealed input or when the echo is off; the error itself is
      // raised either way.
      if (conceal_flag(node_keyword, r) == 0 && iglobal(w::echo_off) != 1) korvane::error_detail(detail);
      korvane::error0(node_keyword, r, 1, 5, 171, 1);
    }
  }
}
