// Component definitions: the dispatcher over the component commands, the
// driver protocol, shared record writers and the small geometric services.
#include "solver/components/component.h"
#include "solver/elements/mirror_nodes.h"
#include "solver/components/component_blocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_memory.h"
#include "solver/prep/model_memory.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/report/messages.h"
#include "solver/report/screen.h"

namespace {

constexpr int kNodeKeyword = 1;
constexpr int kHexaKeyword = 3;
constexpr int kPrismKeyword = 34;
constexpr int kShellKeyword = 26;
// "The model would need more memory than this machine allows".
constexpr int32_t kModelMemory = 16262;
// The first command of the counting pass from which the model would need
// more memory than the machine allows; the driver stops at it before the
// store grows.
struct MemoryRefusal {
  // False until a command is refused; from then on check_component_memory leaves the entry alone,
  // so the first refusal is the one reported.
  bool set = false;
  int32_t code = 0, position = 0, line = 0, field = 0;
  std::string detail;
};
// Filled during pass 1, where the component functions run, and read by generate_components, which
// clears it before each use.
MemoryRefusal g_memory_refusal;
// Keywords whose records begin with an element id.
constexpr int kElementKeywords[] = {2, 3, 4, 5, 6, 7, 26, 34, 50, 53};
constexpr int kTitleWidth = 160;

// Reals per data line of the component record, lines 1 to 11.
constexpr int kLineWidth[12] = {0, 8, 8, 7, 8, 8, 8, 8, 8, 8, 8, 8};

// Depends on the id being the first word of each record. With a width of 10 the third record's id
// is word 21. The loop also stops at the filled length, in case the count runs ahead of the data.
int32_t largest_record_id(int keyword) {
  const int64_t width = ip_pointer(keyword, 2);
  const int64_t n = ip_pointer_count(keyword);
  if (width < 1 || n < 1) return 0;
  const auto v = db_segment(ip_ikey, keyword);
  int32_t largest = 0;
  for (int64_t r = 0; r < n && width * r + 1 <= v.filled; ++r) largest = std::max(largest, v(width * r + 1));
  return largest;
}

// Each command has three position words: command 2 uses words 4 to 6. A position without a stored
// triple gives zeros.
void copy_source_position(int32_t position, std::array<int32_t, 3>& pos) {
  pos = {0, 0, 0};
  const auto v = db_segment(ip_ipos, component_keyword);
  if (position >= 1 && 3 * int64_t{position} <= v.filled)
    for (int i = 0; i < 3; ++i) pos[static_cast<size_t>(i)] = v(3 * (position - 1) + 1 + i);
}

// Every generated record receives the deck position of the command that made it. One triple per
// record keeps the position rows in step with the id rows.
void append_positions(const ComponentCommand& command, int keyword, int32_t n) {
  std::array<int32_t, 3> pos{};
  copy_source_position(command.position, pos);
  std::vector<int32_t> all(3 * static_cast<size_t>(n));
  for (int32_t r = 0; r < n; ++r) std::copy(pos.begin(), pos.end(), all.begin() + 3 * r);
  db_append(ip_ipos, keyword, all.data(), 3 * n);
}

// Gathers one command from the integer, real and text rows. Each part is read only if the whole
// record lies within the filled length; otherwise the defaults of ComponentCommand remain.
ComponentCommand read_command(int32_t p) {
  ComponentCommand c;
  c.position = p;
  const int64_t wi = ip_pointer(component_keyword, 2);
  const int64_t wr = ip_pointer(component_keyword, 3);
  // The title leads each record's text; the width word counts text fields only.
  const int32_t records = std::max(1, ip_pointer_count(component_keyword));
  // The text width is worked out from the filled length: 480 characters for two commands give 240
  // each. The count is taken as at least 1, which avoids a division by zero.
  const int64_t wc = db_segment(ip_ckey, component_keyword).filled / records;
  const auto ik = db_segment(ip_ikey, component_keyword);
  if (wi >= 1 && wi * p <= ik.filled) c.type = ik(wi * (p - 1) + 1);
  if (wi >= 2 && wi * p <= ik.filled) c.transform = ik(wi * (p - 1) + 2);
  const auto rk = db_segment(ip_rkey, component_keyword);
  if (wr >= 1 && wr * p <= rk.filled)
    for (int64_t s = 1; s <= std::min<int64_t>(wr, component_record_size); ++s)
      c.record[static_cast<size_t>(s - 1)] = rk(wr * (p - 1) + s);
  // Starts as blanks, so a record without enough text ends up with a blank title.
  std::string raw(kTitleWidth, ' ');
  const auto ck = db_segment(ip_ckey, component_keyword);
  if (wc >= kTitleWidth && wc * p <= ck.filled) raw.assign(ck.data() + wc * (p - 1), kTitleWidth);
  int32_t nonblank = 0;
  korvane::set_title(raw, c.title, nonblank, kTitleWidth);
  c.blank_title = nonblank == 1 ? 0 : 1;
  return c;
}

}  // namespace

int component_slot(int line, int f) {
  if (line < 1 || line > 11 || f < 1 || f > kLineWidth[line]) return 0;
  int slot = f;
  for (int l = 1; l < line; ++l) slot += kLineWidth[l];
  return slot;
}

// A field that does not exist reads as 0.0, the same as one left at zero, so callers cannot tell
// the two apart.
double ComponentCommand::field(int line, int f) const {
  const int s = component_slot(line, f);
  return s >= 1 && static_cast<size_t>(s) <= record.size() ? record[static_cast<size_t>(s - 1)] : 0.0;
}

// Rounds to the nearest integer and limits the result to the 32-bit range: 2.6 gives 3 and 1e12
// gives 2147483647. The conversion itself would be undefined for values outside the range.
int32_t ComponentCommand::ifield(int line, int f) const {
  const double v = std::round(field(line, f));
  // The negated test also catches NaN, which becomes the smallest integer.
  if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Shells the components make (counted in the first pass).
namespace {
// define_component has no argument for shells, so their total leaves through this variable.
int32_t g_shell_total = 0;
}  // namespace

// Runs all commands once with fresh counters. Pass 1 determines the totals and pass 2 writes the
// records, so a component function has to count the same in both, or the rows will not match what
// is written. The record counts in the store are not changed here; generate_components raises them
// afterwards.
void define_component(int32_t& node_total, int32_t& hexa_total, int32_t& prism_total, int32_t pass) {
  // The record widths are set first because largest_record_id steps through the records with them.
  ip_pointer(kNodeKeyword, 2) = 1;
  ip_pointer(kNodeKeyword, 3) = 5;
  ip_pointer(kHexaKeyword, 2) = 10;
  ip_pointer(kPrismKeyword, 2) = 10;
  ip_pointer(kShellKeyword, 2) = 6;

  ComponentCounters n;
  n.pass = pass;
  n.largest_node = std::max(0, largest_record_id(kNodeKeyword));
  // New node ids continue from the largest one in the deck: if that is 500, the first generated
  // node is 501.
  n.node_base = n.largest_node;
  n.nodes_written = ip_pointer_count(kNodeKeyword);
  n.hexa_written = ip_pointer_count(kHexaKeyword);
  n.prism_written = ip_pointer_count(kPrismKeyword);
  n.shell_written = ip_pointer_count(kShellKeyword);
  // Generated ids follow the deck's: never below an id the element records hold.
  int32_t deck_largest_element = std::max(0, iglobal(w::largest_element_id));
  for (int k : kElementKeywords) deck_largest_element = std::max(deck_largest_element, largest_record_id(k));
  n.largest_element = deck_largest_element;

  const int32_t count = ip_pointer_count(component_keyword);
  for (int32_t p = 1; p <= count; ++p) {
    // Records which command is being processed.
    iglobal(w::error_instance) = p;
    if (pass == 1 && p == 1) {
      korvane::write_iinfo("[ COMPONENT DEFINITIONS ]", 0, 25, 0);
      korvane::write_blank();
    }
    const ComponentCommand command = read_command(p);
    switch (command.type) {
    case 1:
    case 6: component_box(command, n); break;
    case 2: component_sphere(command, n); break;
    case 3: component_bolt(command, n); break;
    case 4: component_pipe(command, n); break;
    case 5:
      // A cylinder with both of these fields zero takes the element-free route; if either is
      // non-zero it is meshed.
      if (command.ifield(1, 3) == 0 && command.ifield(1, 4) == 0) component_cylinder_element_free(command, n);
      else component_cylinder(command, n);
      break;
    case 7: component_sphere_prepacked(command, n); break;
    // Other types are passed over without a message here.
    default: break;
    }
  }

  iglobal(w::largest_node_id) = n.largest_node;
  // Pass 2 reads this word again when it starts. Pass 1 therefore puts back the deck's value, so
  // that both passes begin numbering elements from the same id.
  iglobal(w::largest_element_id) = pass == 1 ? deck_largest_element : n.largest_element;
  node_total = n.node_total;
  hexa_total = n.hexa_total;
  prism_total = n.prism_total;
  g_shell_total = n.shell_total;
}

// Counts in pass 1, grows the rows, writes in pass 2 and only then publishes the new totals. With
// no component command nothing is touched.
void generate_components() {
  const int32_t commands = ip_pointer_count(component_keyword);
  if (commands < 1) return;
  db_resize(ip_efc_idata, 0, 100LL * commands);
  db_resize(ip_efc_rdata, 0, 100LL * commands);
  db_resize(ip_efc_ptr, 0, 1001);
  db_resize(ip_efc_buk, 0, std::max(0, ip_pointer_count(kNodeKeyword)));
  db_resize(ip_remesh_box, 0, 100LL * commands);
  int32_t nodes = 0, hexa = 0, prisms = 0;
  // Emptied before pass 1 and after pass 2 but not in between, so a mesh cached while counting is
  // still there for writing.
  component_blocks::clear_mesh_cache();
  g_memory_refusal = MemoryRefusal{};
  define_component(nodes, hexa, prisms, 1);
  // Tested before the rows for nodes and elements are grown, since growing them is what would
  // exhaust the memory.
  if (const MemoryRefusal r = g_memory_refusal; r.set) {
    korvane::error_detail(r.detail);
    iglobal(w::message_value) = -12345;
    error0(r.code, r.position, r.line, r.field, kModelMemory, 1);
  }
  // The factors follow the record layouts: one id and five reals per node, ten integers per solid,
  // six per shell and three position words for each. For 1000 nodes that is 1000, 5000 and 3000.
  db_resize(ip_ikey, kNodeKeyword, nodes);
  db_resize(ip_rkey, kNodeKeyword, 5LL * nodes);
  db_resize(ip_ipos, kNodeKeyword, 3LL * nodes);
  db_resize(ip_ikey, kHexaKeyword, 10LL * hexa);
  db_resize(ip_ipos, kHexaKeyword, 3LL * hexa);
  db_resize(ip_ikey, kPrismKeyword, 10LL * prisms);
  db_resize(ip_ipos, kPrismKeyword, 3LL * prisms);
  // Copied now because pass 2 sets the variable again.
  const int32_t shells = g_shell_total;
  db_resize(ip_ikey, kShellKeyword, 6LL * shells);
  db_resize(ip_ipos, kShellKeyword, 3LL * shells);
  define_component(nodes, hexa, prisms, 2);
  component_blocks::clear_mesh_cache();
  // Raised only after pass 2, because define_component reads these counts as the number of records
  // present before generation. Raising them earlier would make pass 2 start from the wrong place.
  ip_pointer_count(kNodeKeyword) += nodes;
  ip_pointer_count(kHexaKeyword) += hexa;
  ip_pointer_count(kPrismKeyword) += prisms;
  ip_pointer_count(kShellKeyword) += shells;
  ip_pointer(kShellKeyword, 2) = 6;
  ip_pointer(kHexaKeyword, 2) = 10;
  // The global counts cover deck and generated records together.
  iglobal(w::node_count) = ip_pointer_count(kNodeKeyword);
  iglobal(w::hexl_count) = ip_pointer_count(kHexaKeyword);
  iglobal(w::pril_count) = ip_pointer_count(kPrismKeyword);
  iglobal(w::shell_count) = ip_pointer_count(kShellKeyword);
}

void component_store_nodes(const ComponentCommand& command, const int32_t* ids, const double* xyz, int32_t n) {
  if (n < 1) return;
  // A node record has five reals. The coordinates go into the first three and the other two stay
  // zero.
  std::vector<double> values(5 * static_cast<size_t>(n), 0.0);
  for (int32_t r = 0; r < n; ++r)
    for (int c = 0; c < 3; ++c) values[5 * static_cast<size_t>(r) + c] = xyz[3 * r + c];
  db_append(ip_ikey, kNodeKeyword, ids, n);
  db_append(ip_rkey, kNodeKeyword, values.data(), 5 * n);
  append_positions(command, kNodeKeyword, n);
}

// Each record is ten integers: the element id, the part and eight node ids.
void component_store_hexahedra(const ComponentCommand& command, const int32_t* records, int32_t n) {
  if (n < 1) return;
  db_append(ip_ikey, kHexaKeyword, records, 10 * n);
  append_positions(command, kHexaKeyword, n);
}

// Origin plus the local coordinates along the three axes. For local (1, 2, 0), origin (10, 0, 0),
// e1 = (0, 1, 0) and e2 = (-1, 0, 0) the result is (8, 1, 0). x must not share storage with local,
// which is still being read while x is written.
void component_map_coordinate(double* x, const double* local, const double* origin, const double* e1,
                              const double* e2, const double* e3) {
  for (int c = 0; c < 3; ++c) x[c] = origin[c] + local[0] * e1[c] + local[1] * e2[c] + local[2] * e3[c];
}

// Applies only the linear part of a transformation, so it suits directions and not points.
// Transformation 0, or one outside the table, leaves the vector as it was.
void include_transform_linear_vector(double* v, int32_t t) {
  if (t == 0) return;
  const auto rd = db_segment(ip_transform_rdat);
  if (t < 1 || 15 * int64_t{t} > rd.count) return;
  // Each transformation has 15 values, and the first three are passed over. For transformation 2
  // the matrix starts at offset 18, and m[0] to m[2] are the image of the x axis.
  const double* m = rd.data() + 15 * (t - 1) + 3;  // values 4..12, by columns
  // The old components are saved because v is overwritten in place.
  const double x = v[0], y = v[1], z = v[2];
  v[0] = m[0] * x + m[3] * y + m[6] * z;
  v[1] = m[1] * x + m[4] * y + m[7] * z;
  v[2] = m[2] * x + m[5] * y + m[8] * z;
}

// The sign of the determinant tells whether the three axes form a left-handed set. Axes (1,0,0),
// (0,0,1), (0,1,0) give -1 and so true. Flat axes with determinant 0 count as not mirrored. With
// transformed set, the command's transformation is applied first, so two reflections cancel out.
bool component_frame_mirrors(const ComponentCommand& command, const double* a, const double* b, const double* c,
                             bool transformed) {
  double u[3] = {a[0], a[1], a[2]}, v[3] = {b[0], b[1], b[2]}, w[3] = {c[0], c[1], c[2]};
  if (transformed) {
    include_transform_linear_vector(u, command.transform);
    include_transform_linear_vector(v, command.transform);
    include_transform_linear_vector(w, command.transform);
  }
  const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                     u[2] * (v[0] * w[1] - v[1] * w[0]);
  return det < 0.0;
}

// Starts from the global axes at the origin, which is also the result for system id 0. An unknown
// id is reported, and so are systems of kind 2 or 4, which component_frame_any accepts.
void component_frame(const ComponentCommand& command, int32_t csys_id, int32_t field, double* origin, double* e1,
                     double* e2, double* e3) {
  for (int c = 0; c < 3; ++c) origin[c] = e1[c] = e2[c] = e3[c] = 0.0;
  e1[0] = e2[1] = e3[2] = 1.0;
  if (csys_id == 0) return;
  // Only types 1 to 6 are looked up in the code table; others use the entry of type 1, which keeps
  // the index in range.
  const int32_t code = component_command_code[command.type >= 1 && command.type <= 6 ? command.type : 1];
  const int32_t s = csys_u2i(csys_id, 0);
  if (s == 0) error1(code, command.position, command.line_number(1), field, 13, 1, csys_id, 0, 0);
  const int32_t kind = csys_type(s);
  if (kind == 2 || kind == 4) error0(code, command.position, command.line_number(1), field, 151, 1);
  const auto rd = db_segment(ip_csys_rdat);
  if (s < 1 || 100 * int64_t{s} > rd.count) return;
  // Each system takes 100 reals: the origin comes first and the three axes start at offset 72.
  const double* r = rd.data() + 100 * (s - 1);
  for (int c = 0; c < 3; ++c) {
    origin[c] = r[c];
    e1[c] = r[72 + c];
    e2[c] = r[75 + c];
    e3[c] = r[78 + c];
  }
}

// Same result as component_frame but without the test on the kind of system. Errors are reported
// at field 5, and the fallback entry of the code table is that of type 2.
void component_frame_any(const ComponentCommand& command, int32_t csys_id, double* origin, double* e1, double* e2,
                         double* e3) {
  for (int c = 0; c < 3; ++c) origin[c] = e1[c] = e2[c] = e3[c] = 0.0;
  e1[0] = e2[1] = e3[2] = 1.0;
  if (csys_id == 0) return;
  const int32_t code = component_command_code[command.type >= 1 && command.type <= 6 ? command.type : 2];
  const int32_t s = csys_u2i(csys_id, 0);
  if (s == 0) error1(code, command.position, command.line_number(1), 5, 13, 1, csys_id, 0, 0);
  const auto rd = db_segment(ip_csys_rdat);
  if (s < 1 || 100 * int64_t{s} > rd.count) return;
  const double* r = rd.data() + 100 * (s - 1);
  for (int c = 0; c < 3; ++c) {
    origin[c] = r[c];
    e1[c] = r[72 + c];
    e2[c] = r[75 + c];
    e3[c] = r[78 + c];
  }
}

std::string component_label(std::string_view text) { return keyword::pad("  " + std::string(text), 30); }

void component_store_shells(const ComponentCommand& command, const int32_t* records, int32_t n) {
  if (n < 1) return;
  db_append(ip_ikey, kShellKeyword, records, 6 * n);
  append_positions(command, kShellKeyword, n);
}

void component_store_prisms(const ComponentCommand& command, const int32_t* records, int32_t n) {
  if (n < 1) return;
  db_append(ip_ikey, kPrismKeyword, records, 10 * n);
  append_positions(command, kPrismKeyword, n);
}

// Only pass 1 checks, using the running totals, so the first command that takes the model over the
// limit is the one named. The error is stored and not raised here; generate_components raises it
// after the pass.
void check_component_memory(const ComponentCommand& command, int32_t code, int32_t field, const ComponentCounters& n) {
  if (n.pass != 1 || g_memory_refusal.set) return;
  const std::string shortfall =
      preprocess::model_memory_shortfall(preprocess::model_size_of_records(n.node_total, n.hexa_total, n.prism_total));
  if (shortfall.empty()) return;
  g_memory_refusal = {true, code, command.position, command.line_number(1), field, shortfall};
}

// Adds a finished mesh to the totals and, in pass 2, writes it to the store. xyz holds three
// values per node. elements holds eight entries per element, prisms included, and counts the nodes
// of this mesh from 1.
void component_add_mesh(const ComponentCommand& command, ComponentCounters& n, int32_t part,
                        const std::vector<double>& xyz, const std::vector<int32_t>& elements,
                        const std::vector<uint8_t>& is_prism, int32_t field, bool mirrored) {
  const int32_t code = component_command_code[command.type >= 1 && command.type <= 6 ? command.type : 2];
  const int64_t nodes = static_cast<int64_t>(xyz.size() / 3);
  const int64_t count = static_cast<int64_t>(is_prism.size());
  int64_t prisms = 0;
  // Summing the flags counts the prisms, so each flag has to be 0 or 1.
  for (uint8_t p : is_prism) prisms += p;
  const int64_t room = std::numeric_limits<int32_t>::max();
  // The sums are formed in 64 bits, so an overflow is found before the 32-bit counters are
  // changed. A single mesh may have at most 10 million elements.
  if (count > 10000000 || int64_t{n.largest_node} + n.node_total + nodes > room ||
      int64_t{n.largest_element} + n.hexa_total + n.prism_total + count > room)
    error0(code, command.position, command.line_number(1), field, 308, 1);
  n.node_total += static_cast<int32_t>(nodes);
  n.hexa_total += static_cast<int32_t>(count - prisms);
  n.prism_total += static_cast<int32_t>(prisms);
  // Called after the totals have grown, so that the estimate includes this mesh.
  check_component_memory(command, code, field, n);
  // Pass 1 ends here with only the totals changed; ids are handed out in pass 2.
  if (n.pass != 2) return;
  // Has to be taken before the loop below moves largest_node on. With a base of 500, local node 3
  // becomes 503.
  const int32_t base = n.largest_node;
  std::vector<int32_t> ids(static_cast<size_t>(nodes));
  for (int64_t r = 0; r < nodes; ++r) ids[static_cast<size_t>(r)] = ++n.largest_node;
  component_store_nodes(command, ids.data(), xyz.data(), static_cast<int32_t>(nodes));
  n.nodes_written += static_cast<int32_t>(nodes);
  std::vector<int32_t> hexa, prism;
  hexa.reserve(10 * static_cast<size_t>(count - prisms));
  prism.reserve(10 * static_cast<size_t>(prisms));
  for (int64_t e = 0; e < count; ++e) {
    // Hexahedra and prisms go to separate rows but share one id sequence in mesh order, so the ids
    // within either row may have gaps.
    std::vector<int32_t>& to = is_prism[static_cast<size_t>(e)] ? prism : hexa;
    to.push_back(++n.largest_element);
    to.push_back(part);
    const int slots = is_prism[static_cast<size_t>(e)] ? 6 : 8;
    // A prism uses six node slots and the last two are filled with 0, which keeps both record
    // types at ten integers.
    for (int a = 0; a < 8; ++a)
      to.push_back(a < slots ? base + elements[8 * static_cast<size_t>(e) + static_cast<size_t>(a)] : 0);
    // Works on the eight node slots just added, so it must come after they are all in place.
    if (mirrored) mirror_nodes::mirror(slots, to.data() + to.size() - 8);
  }
  component_store_hexahedra(command, hexa.data(), static_cast<int32_t>(hexa.size() / 10));
  component_store_prisms(command, prism.data(), static_cast<int32_t>(prism.size() / 10));
  n.hexa_written += static_cast<int32_t>(hexa.size() / 10);
  n.prism_written += static_cast<int32_t>(prism.size() / 10);
  n.node_base = n.largest_node;
}
