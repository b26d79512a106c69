// *CONTACT and *CONTACT_ACCURACY: per-contact records, the part-pair matrix,
// automatic penalty stiffness, the contact.out header and the run-report echo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

int32_t& csup_i(int32_t c, int32_t k) { return db_segment(ip_csup_idat)(100 * int64_t{c - 1} + k); }
double& csup_r(int32_t c, int32_t k) { return db_segment(ip_csup_rdat)(100 * int64_t{c - 1} + k); }

namespace contact_detail {

std::vector<int32_t> g_face_flag;   // faces selected by the definitions of a pass
std::vector<int32_t> g_face_geo;    // on-the-fly geometry of a selected face (-1 none yet)
std::vector<int32_t> g_face_level;  // accuracy pair per face is kept in the caller's work array
std::vector<std::vector<int32_t>> g_master_faces;

std::string command_title(int32_t keyword, int32_t k) {
  const init_mesh::Records rec(keyword);
  if (rec.cw > 0) return std::string(rec.text(k));
  const auto v = db_segment(ip_ckey.at(keyword));
  const int64_t p = 160 * (int64_t{k} - 1);
  if (p + 160 > v.count) return std::string(160, ' ');
  return std::string(v.data() + p, 160);
}

ContactDef read_contact(int32_t k) {
  const init_mesh::Records rec(kw_contact);
  ContactDef d;
  d.record = k;
  d.id = rec.i(k, 1);
  d.level = rec.i(k, 2);
  d.sharp = rec.i(k, 3);
  d.type[0] = rec.i(k, 4);
  d.entity[0] = rec.i(k, 5);
  d.type[1] = rec.i(k, 6);
  d.entity[1] = rec.i(k, 7);
  d.merged = rec.i(k, 8);
  d.geo_initial = rec.i(k, 9);
  d.geo_fly = rec.i(k, 10);
  d.wear[0] = rec.i(k, 11);
  d.wear[1] = rec.i(k, 12);
  d.thermal = rec.i(k, 13);
  d.one_way = rec.i(k, 14);
  d.internal_off = rec.i(k, 15);
  for (int j = 0; j < 4; ++j) {
    d.line2[j] = rec.r(k, j + 1);
    d.fcn[j] = static_cast<int32_t>(std::lround(rec.fcn(k, j + 1)));
  }
  d.damping = rec.r(k, 5);
  d.initial_offset = rec.r(k, 6);
  d.max_initial = rec.r(k, 7);
  d.max_offset = rec.r(k, 8);
  d.edge_angle = rec.r(k, 9);
  d.sticking = rec.r(k, 10);
  d.heat = rec.r(k, 11);
  if (d.level == 0) d.level = 2;
  if (d.edge_angle == 0.0) d.edge_angle = 20.0;
  if (d.line2[3] == 0.0) d.line2[3] = 1e20;
  if (d.damping == 0.0) d.damping = 0.2;
  d.title = command_title(kw_contact, k).substr(0, 80);
  d.titled = d.title.find_first_not_of(' ') != std::string::npos;
  return d;
}

// Record indices of the contacts in ascending CONTACT ID.
std::vector<int32_t> contact_order() {
  const int32_t n = iglobal(w::contact_count);
  std::vector<int32_t> order;
  const init_mesh::Records rec(kw_contact);
  int64_t previous = 0;
  for (;;) {
    int64_t best = 1000000000;
    for (int32_t k = 1; k <= n; ++k) {
      const int64_t id = rec.i(k, 1);
      if (id > previous && id < best) best = id;
    }
    if (best >= 1000000000) break;
    for (int32_t k = 1; k <= n; ++k)
      if (rec.i(k, 1) == best) order.push_back(k);
    previous = best;
  }
  return order;
}

}  // namespace contact_detail

using namespace contact_detail;

namespace {

constexpr int32_t et_part = 6, et_part_set = 7, et_all = 100;
// An automatic penalty stiffness beyond the single-precision range.
constexpr int32_t kStiffnessBeyondStore = 16900;

void fail(const ContactDef& d, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kw_contact, d.record, line + (d.titled ? 1 : 0), field, message, 1);
}
void fail_value(const ContactDef& d, int32_t line, int32_t field, int32_t message, int32_t value) {
  korvane::error1(kw_contact, d.record, line + (d.titled ? 1 : 0), field, message, 1, value, 0, 0);
}

// Internal part indices of one entity of a definition.
std::vector<int32_t> entity_parts(const ContactDef& d, int side) {
  std::vector<int32_t> parts;
  int32_t type = d.type[side];
  int32_t id = d.entity[side];
  const int32_t field = side == 0 ? 2 : 4;
  if (type == et_all) {
    type = et_part_set;
    id = -100;
  }
  if (type == et_part_set) {
    std::vector<int> users(static_cast<size_t>(std::max(1, iglobal(w::part_count))) + 1);
    int count = 0;
    int probe = id;
    mark_parts_in_set(users.data(), count, probe, 0);
    if (probe == -1 && id != -100) fail_value(d, 2, field, 277, id);
    for (int c = 0; c < count; ++c)
      if (const int32_t p = part_u2i(users[static_cast<size_t>(c)], 0); p > 0) parts.push_back(p);
    if (parts.empty()) {
      if (id == -100) fail(d, 2, field, 324);
      else fail_value(d, 2, field, 324, id);
    }
    return parts;
  }
  const int32_t p = part_u2i(id, 0);
  if (p == 0) fail_value(d, 2, field, 1, id);
  if (part_mid(p) < 1 || part_mid(p) > iglobal(w::material_count)) fail_value(d, 2, field, 320, id);
  parts.push_back(p);
  return parts;
}

// The particle coupling definition: with particle contact type 1 the
// structure faces of the particle domain's entity become contact faces of the
// particles (accuracy 1, one-way, internal contact on, nothing else).
constexpr int32_t kw_particle_domain = 132;

ContactDef coupling_definition() {
  const init_mesh::Records rec(kw_particle_domain);
  ContactDef d;
  d.record = 1;
  d.level = 1;
  d.sharp = 0;
  d.type[0] = d.type[1] = rec.i(1, 1);
  d.entity[0] = d.entity[1] = rec.i(1, 2);
  d.one_way = 1;
  d.internal_off = 0;
  d.line2[3] = 1e20;
  return d;
}

// Internal part indices of the coupling's entity, its faults reported at the
// entity fields of *PARTICLE_DOMAIN.
std::vector<int32_t> coupling_parts(const ContactDef& d) {
  const int32_t type = d.type[0], id = d.entity[0];
  std::vector<int32_t> parts;
  if (type == et_all || type == et_part_set) {
    std::vector<int> users(static_cast<size_t>(std::max(1, iglobal(w::part_count))) + 1);
    int count = 0;
    int probe = type == et_all ? -100 : id;
    mark_parts_in_set(users.data(), count, probe, 0);
    if (probe == -1 && type != et_all) korvane::error1(kw_particle_domain, 1, 1, 2, 277, 1, id, 0, 0);
    for (int c = 0; c < count; ++c)
      if (const int32_t p = part_u2i(users[static_cast<size_t>(c)], 0);
          p > 0 && part_mid(p) >= 1 && part_mid(p) <= iglobal(w::material_count))
        parts.push_back(p);
  } else if (type == et_part) {
    const int32_t p = part_u2i(id, 0);
    if (p == 0) korvane::error1(kw_particle_domain, 1, 1, 2, 1, 1, id, 0, 0);
    if (part_mid(p) >= 1 && part_mid(p) <= iglobal(w::material_count)) parts.push_back(p);
  } else {
    korvane::error0(kw_particle_domain, 1, 1, 1, 11, 1);
  }
  if (parts.empty()) {
    if (type == et_all) korvane::error0(kw_particle_domain, 1, 1, 2, 312, 1);
    else korvane::error1(kw_particle_domain, 1, 1, 2, 312, 1, id, 0, 0);
  }
  return parts;
}

// Automatic penalty stiffness of the parts of a definition.
void automatic_stiffness(const ContactDef& d, const std::vector<int32_t>* lists) {
  if (iglobal(w::unit_system) == 0) fail(d, 2, 6, 172);
  const double uv = rglobal(10090);
  const double vmax = get_maximum_node_velocity();
  const double q = vmax / (100.0 * (uv != 0.0 ? uv : 1.0));
  const double f = std::min(1.0 + q * q, 100.0);
  std::vector<char> in(static_cast<size_t>(iglobal(w::part_count)) + 1, 0);
  for (int side = 0; side < 2; ++side)
    for (const int32_t p : lists[side]) in[static_cast<size_t>(p)] = 1;
  auto ps = db_segment(ip_csup_pstiff);
  auto raise = [&](int32_t e, int32_t fam) {
    const int32_t p = element_pid(e, fam);
    if (p < 1 || p > iglobal(w::part_count) || in[static_cast<size_t>(p)] == 0) return;
    const double v = element_volume(e, fam);
    if (!(v > 0.0)) return;
    const double L = std::cbrt(v);
    if (L == 0.0) return;
    const double k = element_stiffness(e, fam, 2) * f / L;
    // The store keeps the stiffness in single precision: one beyond it
    // would be infinite in every contact force.
    if (!(k <= static_cast<double>(std::numeric_limits<float>::max()))) {
      char detail[200];
      std::snprintf(detail, sizeof detail, "part ID %d: %.4g from a bulk modulus of %.4g over an element size of %.4g",
                    part_i2u(p), k, element_stiffness(e, fam, 2), L);
      korvane::error_detail(detail);
      iglobal(w::message_value) = -12345;  // the detail shows the figures
      fail(d, 2, 6, kStiffnessBeyondStore);
    }
    ps(p) = std::max(ps(p), static_cast<float>(k));
  };
  for (int32_t fam = 1; fam <= 9; ++fam)
    for (int32_t e = 1; e <= iglobal(fam); ++e) raise(e, fam);
  for (int32_t s = 1; s <= iglobal(w::shell_count); ++s) {
    int32_t fam = 100, e = s;
    shell_to_tri_or_quad(fam, e);
    if (fam == 91 || fam == 92) raise(e, fam);
  }
  const double uf = rglobal(10093), ul = rglobal(10085);
  const double fallback = 9999999827968.0 * f * (uf != 0.0 ? uf : 1.0) / std::pow(ul != 0.0 ? ul : 1.0, 3);
  for (int side = 0; side < 2; ++side)
    for (const int32_t p : lists[side])
      if (ps(p) == 0.0f) ps(p) = static_cast<float>(fallback);
}

}  // namespace

double contact_pair_stiffness(int32_t a, int32_t b) {
  const auto ps = db_segment(ip_csup_pstiff);
  if (a < 1 || b < 1 || a > ps.count || b > ps.count) return 0.0;
  return contact_pair_stiffness(ps(a), ps(b), part_mtype(a) == 4, part_mtype(b) == 4);
}

namespace {

std::string entity_name(int32_t code) {
  char name[21] = {};
  get_entity_type(code, name);
  std::string s(name, 20);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A run-report line as it stands, and a label in its 30-column field.
void line(const std::string& text) {
  korvane::write_iinfo(text, 0, static_cast<int32_t>(text.size()), 0);
}
std::string pad(std::string s) {
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

void echo(const ContactDef& d, const int32_t* fcn_user) {
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  write_iinfo(pad("  CONTACT ID"), d.id, 30, 1);
  write_cinfo(pad("  TITLE"), d.title, 30, 80);
  write_iinfo(pad("  Accuracy level"), d.level, 30, 1);
  write_iinfo(pad("  Sharp edge accuracy"), d.sharp, 30, 1);
  for (int s = 0; s < 2; ++s) {
    const std::string n = std::to_string(s + 1);
    write_cinfo(pad("  Entity type " + n), entity_name(d.type[s]), 30, 20);
    write_iinfo(pad("  Entity ID " + n), d.type[s] == et_all ? 0 : d.entity[s], 30, 1);
  }
  static const char* const fn[4] = {"  Friction function ID", "  Penalty stiffness function",
                                    "  Activation function ID", "  Deactivation function ID"};
  static const char* const rn[4] = {"  Friction coefficient", "  Penalty stiffness", "  Activation time",
                                    "  Deactivation time"};
  for (int j = 0; j < 4; ++j) {
    if (fcn_user[j] != 0) write_iinfo(pad(fn[j]), fcn_user[j], 30, 1);
    else write_rinfo(pad(rn[j]), d.line2[j], 30);
  }
  write_cinfo(pad("  Merged faces"), d.merged != 0 ? "active" : "inactive", 30, 8);
  write_rinfo(pad("  Damping coefficient"), d.damping, 30);
  write_iinfo(pad("  Geometry ID (initial)"), d.geo_initial, 30, 1);
  write_iinfo(pad("  Geometry ID (on-the-fly)"), d.geo_fly, 30, 1);
  write_rinfo(pad("  Initial penetration offset"), d.initial_offset, 30);
  write_rinfo(pad("  Max initial penetration"), d.max_initial, 30);
  write_rinfo(pad("  Max penetration offset"), d.max_offset, 30);
  write_iinfo(pad("  Wear function ID 1"), d.wear[0], 30, 1);
  write_iinfo(pad("  Wear function ID 2"), d.wear[1], 30, 1);
  write_iinfo(pad("  Thermal function ID"), d.thermal, 30, 1);
  write_rinfo(pad("  Edge angle"), d.edge_angle, 30);
  write_cinfo(pad("  One-way contact"), d.one_way != 0 ? "yes" : "no", 30, 3);
  write_cinfo(pad("  Internal contact"), d.internal_off == 0 ? "yes" : "no", 30, 3);
  write_rinfo(pad("  Sticking strength"), d.sticking, 30);
  write_cinfo(pad("  Friction work to heat"), d.heat != 0.0 ? "yes" : "no", 30, 3);
  korvane::write_blank();
}

void write_contact_out_header(const std::vector<int32_t>& order) {
  if (iglobal(w::run_report) != 1) return;
  if (!korvane::ascii_open(contact_out_unit, korvane::file_name_path(2), korvane::AsciiStatus::unknown, true))
    return;
  korvane::write_unit_system_out(contact_out_unit);
  static const char* const rule = "#--------------------------------------------------------------|--------|";
  korvane::ascii_write_line(contact_out_unit, rule);
  korvane::ascii_write_line(contact_out_unit,
                            "#                            title                             |   id   |");
  korvane::ascii_write_line(contact_out_unit, rule);
  for (const int32_t k : order) {
    const ContactDef d = read_contact(k);
    const std::string t = title_adjust(d.title, d.id, 80);
    korvane::write_entity_row(contact_out_unit, t.substr(0, 60), 60, d.id);
  }
  if (iglobal(w::rebar_truss_count) == 0) korvane::ascii_write_line(contact_out_unit, "#");
}

}  // namespace

bool particle_coupling_requested() {
  if (iglobal(w::particle_contact_type) != 1 || iglobal(w::part_count) < 1) return false;
  const init_mesh::Records rec(kw_particle_domain);
  return rec.count >= 1 && !(rec.i(1, 1) == 0 && rec.i(1, 2) == 0);
}

void init_csup_id() {
  const int32_t n = iglobal(w::contact_count);
  if (n == 0) return;
  const init_mesh::Records rec(kw_contact);
  for (int32_t k = 1; k <= n; ++k) csup_i(k, 1) = rec.i(k, 1);
}

void init_csup_accuracy(int32_t* face_work, int32_t mode) {
  const init_mesh::Records rec(kw_contact_accuracy);
  const int32_t nf = iglobal(w::face_count), nn = iglobal(w::node_count);
  std::vector<int> marks(2 * static_cast<size_t>(nf + nn) + 2);
  for (int32_t k = 1; k <= rec.count; ++k) {
    const int32_t id = rec.i(k, 1), type = rec.i(k, 2);
    int entity = rec.i(k, 3);
    int32_t level = rec.i(k, 4);
    const int32_t sharp = rec.i(k, 5);
    if (level == 0) level = 2;
    std::fill(marks.begin(), marks.end(), 0);
    mark_faces_in_entity(marks.data(), type, entity, kw_contact_accuracy);
    int32_t faces = 0;
    for (int32_t f = 1; f <= nf; ++f) {
      if (marks[static_cast<size_t>(f - 1)] == 0) continue;
      ++faces;
      if (mode == 1) {
        face_work[2 * (f - 1)] = std::max(face_work[2 * (f - 1)], level);
        face_work[2 * (f - 1) + 1] = std::max(face_work[2 * (f - 1) + 1], sharp);
      }
    }
    if (mode == 2) {
      if (k == 1) {
        line("[ CONTACT ACCURACY ]");
        korvane::write_blank();
      }
      std::string title;
      int32_t nonblank = 0;
      korvane::set_title(command_title(kw_contact_accuracy, k), title, nonblank, 160);
      korvane::write_iinfo(pad("  COMMAND ID"), id, 30, 1);
      korvane::write_cinfo(pad("  TITLE"), title, 30, 160);
      korvane::write_iinfo(pad("  Accuracy level"), level, 30, 1);
      korvane::write_iinfo(pad("  Sharp edge accuracy"), sharp, 30, 1);
      korvane::write_iinfo(pad("  Number of faces"), faces, 30, 1);
      korvane::write_blank();
    }
  }
}

// Where the penalty stiffness of a part pair comes from, as the run report
// names it.
enum class PairSource { given, function, smaller, deformable, both_rigid };
const char* pair_source_text(PairSource s) {
  switch (s) {
    case PairSource::given: return "given";
    case PairSource::function: return "function (value at time 0)";
    case PairSource::smaller: return "automatic, the smaller part value";
    case PairSource::deformable: return "automatic, the deformable part (the other is rigid)";
    case PairSource::both_rigid: return "automatic, the smaller part value (both rigid)";
  }
  return "";
}

// The penalty stiffness that every pair of parts in contact uses: one line
// per unordered part pair and contact that governs it, in part order.
void echo_pair_stiffness() {
  const int32_t np = iglobal(w::part_count);
  const auto p2p = db_segment(ip_csup_p2p_cid);
  const auto ps = db_segment(ip_csup_pstiff);
  bool first = true;
  for (int32_t a = 1; a <= np; ++a)
    for (int32_t b = a; b <= np; ++b) {
      const int32_t ab = std::abs(p2p(a + int64_t{np} * (b - 1))), ba = std::abs(p2p(b + int64_t{np} * (a - 1)));
      const int32_t governing[2] = {ab, ba == ab ? 0 : ba};
      for (const int32_t c : governing) {
        if (c == 0) continue;
        double k = csup_r(c, 1);
        PairSource from = PairSource::given;
        if (const int32_t fn = csup_i(c, 18); fn != 0) {
          load_curve(fn, 0.0, k);
          from = PairSource::function;
        } else if (k == 0.0) {
          const bool ra = part_mtype(a) == 4, rb = part_mtype(b) == 4;
          k = contact_pair_stiffness(ps(a), ps(b), ra, rb);
          from = ra != rb ? PairSource::deformable : ra ? PairSource::both_rigid : PairSource::smaller;
        }
        if (first) {
          line("[ CONTACT PAIR STIFFNESS ]");
          korvane::write_blank();
          line("  Contact ID   Part ID 1   Part ID 2   Penalty stiffness  Taken from");
          first = false;
        }
        line(korvane::fortran_write("(i12,2i12,e20.3,2x,a)", csup_i(c, 1), part_i2u(a), part_i2u(b), k,
                                    std::string(pair_source_text(from))));
      }
    }
  if (!first) korvane::write_blank();
}

void init_csup_1(int32_t* face_work, int32_t pass) {
  const int32_t nc = iglobal(w::contact_count), np = iglobal(w::part_count), nf = iglobal(w::face_count), nn = iglobal(w::node_count);
  const std::vector<int32_t> order = contact_order();
  auto p2p = db_segment(ip_csup_p2p_cid);
  std::fill(p2p.begin(), p2p.end(), 0);
  g_face_flag.assign(static_cast<size_t>(nf) + 1, 0);
  g_face_geo.assign(static_cast<size_t>(nf) + 1, -1);
  iglobal(w::contact_slots) = 30;
  if (pass == 2 && nc > 0 && iglobal(w::run_report) == 1) {
    line("[ CONTACT DEFINITIONS ]");
    korvane::write_blank();
  }
  if (pass == 1) write_contact_out_header(order);
  if (pass == 2) contact_exclude_opposite_faces();
  if (pass == 2) g_master_faces.assign(static_cast<size_t>(nc), {});

  std::vector<int> marks1(static_cast<size_t>(nn) + 1), marks2(static_cast<size_t>(nn) + 1);
  for (const int32_t k : order) {
    const ContactDef d = read_contact(k);
    if (d.id == 0 || d.type[0] == 0) fail(d, 1, 1, 246);
    std::vector<int32_t> lists[2] = {entity_parts(d, 0), entity_parts(d, 1)};
    // Curve and function references (internal indices).
    int32_t fcn_index[4] = {};
    for (int j = 0; j < 4; ++j)
      if (d.fcn[j] != 0) {
        fcn_index[j] = curve_u2i(d.fcn[j], 0);
        if (fcn_index[j] == 0) fail(d, 2, 5 + j, 10);
      }
    int32_t wear_index[3] = {};
    const int32_t wear_user[3] = {d.wear[0], d.wear[1], d.thermal};
    for (int j = 0; j < 3; ++j)
      if (wear_user[j] != 0) {
        wear_index[j] = curve_u2i(wear_user[j], 0);
        if (wear_index[j] == 0) fail(d, 4, 1 + j, 10);
      }
    if (pass == 1 && d.line2[1] == 0.0 && d.fcn[1] == 0) automatic_stiffness(d, lists);
    for (const int32_t a : lists[0])
      for (const int32_t b : lists[1]) {
        if (a == b && part_mtype(a) == 4) continue;
        p2p(a + int64_t{np} * (b - 1)) = k;
        if (d.one_way == 0) p2p(b + int64_t{np} * (a - 1)) = -k;
      }
    // Nodes of the two entities, then the faces they select.
    std::fill(marks1.begin(), marks1.end(), 0);
    for (int s = 0; s < 2; ++s) {
      int type = d.type[s] == et_all ? et_part_set : d.type[s];
      int id = d.type[s] == et_all ? -100 : d.entity[s];
      if (type == et_part_set) {
        for (const int32_t p : lists[s]) {
          int pid = part_i2u(p);
          int pt = et_part;
          mark_nodes_in_entity(marks1.data(), pt, pid, 0);
        }
      } else {
        if (type != et_part) type = et_part;
        mark_nodes_in_entity(marks1.data(), type, id, 0);
      }
    }
    if (d.geo_initial != 0) {
      std::fill(marks2.begin(), marks2.end(), 0);
      int gid = d.geo_initial;
      int kind = 0;
      double data[64];
      get_geo_data(gid, kind, data, 0);
      if (gid == -1 || kind == 0) fail(d, 3, 3, 5);
      gid = d.geo_initial;
      mark_nodes_in_geometry(gid, marks2.data(), kw_contact);
      for (int32_t n = 0; n < nn; ++n) marks1[static_cast<size_t>(n)] &= (marks2[static_cast<size_t>(n)] != 0);
    }
    if (d.geo_fly != 0) {
      int gid = d.geo_fly, kind = 0;
      double data[64];
      get_geo_data(gid, kind, data, 0);
      if (gid == -1 || kind == 0) fail(d, 3, 4, 5);
    }
    std::vector<int32_t> chosen;
    contact_select_faces(d, marks1.data(), face_work, 1, pass == 2 ? &chosen : nullptr);
    if (pass == 2) {
      // Master faces: the selected faces of the master parts.
      std::vector<char> master(static_cast<size_t>(np) + 1, 0);
      for (int s = d.one_way == 0 ? 0 : 1; s < 2; ++s)
        for (const int32_t p : lists[s]) master[static_cast<size_t>(p)] = 1;
      const auto f2 = db_segment(ip_face_2);
      auto& faces = g_master_faces[static_cast<size_t>(k - 1)];
      faces.clear();
      for (const int32_t f : chosen) {
        bool owned = false;
        for (int32_t p = f2(f); p < f2(f + 1) && !owned; ++p) {
          int32_t e = 0, fam = 0;
          contact_owner(p, e, fam);
          const int32_t part = element_pid(e, fam);
          owned = part >= 1 && part <= np && master[static_cast<size_t>(part)] != 0;
        }
        if (owned) faces.push_back(f);
      }
    }
    // Friction work turns to heat when the switch is positive; the heat step
    // turns the faces' heat into temperatures.
    if (d.heat < 0.0) fail(d, 4, 8, 892);
    if (d.heat > 0.0) {
      iglobal(w::contact_friction_heat) = 1;
      if (auto dq = db_segment(ip_face_dq); dq.count >= nf)
        for (int32_t f = 1; f <= nf; ++f)
          if (g_face_flag[static_cast<size_t>(f)] != 0) dq(f) = 0.0;
    }
    if (pass == 1) {
      csup_i(k, 1) = d.id;
      csup_i(k, 2) = wear_index[0];
      csup_i(k, 3) = wear_index[1];
      csup_i(k, 4) = wear_index[2];
      csup_i(k, 5) = fcn_index[2];
      csup_i(k, 6) = fcn_index[3];
      csup_i(k, 13) = 20;
      csup_i(k, 14) = fcn_index[0];
      csup_i(k, 15) = d.merged;
      csup_i(k, 16) = d.one_way;
      csup_i(k, 18) = fcn_index[1];
      csup_r(k, 1) = std::abs(d.line2[1]);
      csup_r(k, 2) = d.line2[0];
      csup_r(k, 5) = d.edge_angle;
      csup_r(k, 6) = std::cos((90.0 - d.edge_angle) * 0.017453);
      csup_r(k, 24) = d.max_initial;
      csup_r(k, 25) = d.initial_offset;
      csup_r(k, 26) = d.damping;
      csup_r(k, 28) = fcn_index[2] != 0 ? 1e20 : d.line2[2];
      csup_r(k, 29) = fcn_index[3] != 0 ? 1e20 : d.line2[3];
      csup_r(k, 33) = d.max_offset;
      csup_r(k, 37) = d.sticking;
      if (wear_index[0] != 0 || wear_index[1] != 0) {
        iglobal(w::contact_wear) = 1;
        iglobal(3060) = 1;
      }
    } else if (iglobal(w::run_report) == 1) {
      int32_t fcn_user[4];
      for (int j = 0; j < 4; ++j) fcn_user[j] = fcn_index[j] != 0 ? d.fcn[j] : 0;
      echo(d, fcn_user);
    }
  }
  // The particle coupling last. It takes no entries in the part-pair matrix:
  // its index has no contact records, and its pairs would take those of the
  // domain's parts from their contacts.
  if (particle_coupling_requested()) {
    const ContactDef d = coupling_definition();
    const std::vector<int32_t> parts = coupling_parts(d);
    std::fill(marks1.begin(), marks1.end(), 0);
    for (const int32_t p : parts) {
      int pid = part_i2u(p);
      int pt = et_part;
      mark_nodes_in_entity(marks1.data(), pt, pid, 0);
    }
    contact_select_faces(d, marks1.data(), face_work, 4);
  }
  iglobal(3059) = iglobal(3060) = iglobal(3061) = 1;
  if (pass == 1) rglobal(w::contact_search_distance) = 0.0;
  contact_triangulate(pass);

  if (pass == 2 && nc > 0 && iglobal(w::run_report) == 1) {
    const auto ps = db_segment(ip_csup_pstiff);
    bool any = false;
    for (int32_t p = 1; p <= np && p <= ps.count; ++p) any = any || ps(p) != 0.0f;
    if (any) {
      line("[ AUTOMATIC CONTACT STIFFNESS ]");
      korvane::write_blank();
      line("  Part ID   Penalty stiffness  ");
      for (int32_t p = 1; p <= np; ++p)
        if (ps(p) != 0.0f) {
          line(korvane::fortran_write("(i9,a10,e10.3)", part_i2u(p), std::string(10, ' '), static_cast<double>(ps(p))));
        }
      korvane::write_blank();
    }
    echo_pair_stiffness();
  }
}
