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
#include "solver/contact/contact_pass.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_input.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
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
    double v = element_volume(e, fam);
    // A shell's point volumes are formed in its first step: its volume is
    // its mass over its material's density (area times thickness).
    if (!(v > 0.0) && (fam == 91 || fam == 92)) {
      const double rho = part_density_of(p);
      if (rho > 0.0) v = element_mass(e, fam) / rho;
    }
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

// ------------------------------------------------------------ pair stiffness
//
// The automatic penalty stiffness of a pair of parts is formed from both
// sides of the pair: from the surface masses of their contact faces and the
// step their elements allow, and from the pressure of the impact the pair
// meets at the start. A penalty pressed between two faces of surface masses
// per area mu_1 and mu_2 vibrates at omega = sqrt(s K / mu), mu = mu_1 mu_2 /
// (mu_1 + mu_2), s the faces' share of the penalty each side pushes with;
// the energy of the contact holds while omega dt / 2 stays at or below 0.25,
// or 0.30 for a pair at the stiffness the elements' step sets (the contact
// step keeps it there). The stiffness is the largest whose omega dt / 2 is
// 0.33 at the elements' own step (its contact step 0.30 / 0.33 of theirs),
// and, unless a side of a pair of solids yields, at least twenty times the
// impact pressure over the thinner element (a flat impact then takes a
// twentieth of it; more, up to the element ratio, where a coarse side's
// points push on finer faces), so that soft and fine partners are held; where that is the stiffer, the
// contact takes the step down further (the contact step of each pair,
// below). The impact pressure is the elastic impedances' at the speed of
// the start, or, where a side yields, a few times its flow stress and the
// ram pressure, if that is less. A pair of solids with a side that yields
// takes no such floor (a floor from its pressure took a projectile's run
// through a plate to a third of the elements' step); a pair with a shell
// side does. The stiffer part's value from its material and
// element size (with the velocity factor) is the most either asks for
// (against a rigid part, the rigid part's value bounds the impact's, the
// deformable side's the step's).

namespace {

// omega dt / 2 that the automatic stiffness aims at, at the run's step from
// the elements' step: above the contact step's limit for such a pair
// (kStepHeldContactRatio), so that a live contact of such a pair takes the
// step down by about a tenth (a stiffer penalty
// at a shorter step holds soft and fine partners better than a softer one
// at the elements' step, and the energy the pair exchanges as well).
constexpr double kStepRatioAimed = 0.33;
// The impact pressure over the thinner element times this is the least
// automatic stiffness.
constexpr double kPressureFactor = 20.0;
// The element ratio's rise of that least stiffness (where a coarse side's
// points push on finer faces) is taken in part from the first strain of the
// impact on the finer side, wholly from the second (linearly between), and
// otherwise up to this many times the stiffness the elements' step holds.
constexpr double kCrushStrainFrom = 0.05, kCrushStrainTo = 0.1;
constexpr double kRatioRiseOverStep = 4.0;
// A shell's surface mass is stopped within its thickness over this.
constexpr double kShellStopFraction = 10.0;
// The impact pressure a yielding side carries: this many times its flow
// stress, and the ram pressure of the impact.
constexpr double kFlowStressFactor = 3.0;

struct PartContactData {
  bool faces = false, rigid = false, shell = false;
  double mu = 1e300;     // smallest surface mass per area of its contact faces
  double area = 0.0;     // mean area of its contact faces
  double h = 1e300;      // thinnest element across a contact face
  double z = 0.0;        // largest impedance rho c behind a contact face
  double rho = 0.0;      // largest density behind a contact face
  double dt = 1e300;     // smallest critical step of the elements behind them
  double v = 0.0;        // largest speed of a contact node at the start
  double flow = 0.0;     // the material's flow stress at no plastic strain, 0 if it states none
  int64_t count = 0;
};

// Critical step of the shell element behind face f: the membrane wave over
// the shortest in-plane length, with the bending term of its thickness t.
double shell_face_step(int32_t f, double g, double k, double rho, double t) {
  const double e = 9.0 * k * g / (3.0 * k + g), nu = (3.0 * k - 2.0 * g) / (2.0 * (3.0 * k + g));
  if (!(e > 0.0) || !(rho > 0.0) || !(nu < 1.0)) return 1e300;
  const double c = std::sqrt(e / (rho * (1.0 - nu * nu)));
  const auto f1 = db_segment(ip_face_1);
  const auto x = db_segment(ip_node_coord);
  int32_t n[4];
  int corners = 0;
  for (int j = 0; j < 4; ++j)
    if (const int32_t node = f1(6 * int64_t{f - 1} + j + 1); node > 0) n[corners++] = node;
  if (corners < 3) return 1e300;
  double lmin = 1e300, lmax = 0.0;
  for (int j = 0; j < corners; ++j) {
    const int32_t a = n[j], b = n[(j + 1) % corners];
    double d2 = 0.0;
    for (int i = 1; i <= 3; ++i) {
      const double dx = x(3 * int64_t{b - 1} + i) - x(3 * int64_t{a - 1} + i);
      d2 += dx * dx;
    }
    lmin = std::min(lmin, std::sqrt(d2));
    lmax = std::max(lmax, std::sqrt(d2));
  }
  const double area = db_segment(ip_face_area)(f);
  const double h = lmax > 0.0 ? std::min(lmin, area / lmax) : 0.0;
  if (!(h > 0.0)) return 1e300;
  return 1.0 / std::sqrt((c / h) * (c / h) + (c * t / (h * h)) * (c * t / (h * h)));
}

// Per part, over the faces of its contact triangles.
std::vector<PartContactData> part_contact_data() {
  const int32_t np = iglobal(w::part_count), ntri = iglobal(w::contact_triangles), nf = iglobal(w::face_count);
  std::vector<PartContactData> parts(static_cast<size_t>(np) + 1);
  for (int32_t p = 1; p <= np; ++p) {
    PartContactData& pd = parts[static_cast<size_t>(p)];
    pd.rigid = part_mtype(p) == 4;
    if (!pd.rigid) pd.flow = material_flow_stress(part_mid(p));
  }
  const auto face = db_segment(ip_csup_face);
  const auto part = db_segment(ip_csup_part);
  const auto ext = db_segment(ip_face_ext);
  const auto f1 = db_segment(ip_face_1);
  const auto f2 = db_segment(ip_face_2);
  const auto area = db_segment(ip_face_area);
  const auto tthick = db_segment(ip_csup_tthick);
  const auto velo = db_segment(ip_node_velo);
  std::vector<char> seen(static_cast<size_t>(nf) + 1, 0);
  for (int32_t t = 1; t <= ntri; ++t) {
    const int32_t f = face(t), p = part(t);
    if (f < 1 || f > nf || seen[static_cast<size_t>(f)] != 0 || p < 1 || p > np || ext(f) == 0) continue;
    seen[static_cast<size_t>(f)] = 1;
    const double a = area(f);
    if (!(a > 0.0)) continue;
    PartContactData& pd = parts[static_cast<size_t>(p)];
    for (int j = 1; j <= 4; ++j)
      if (const int32_t n = f1(6 * int64_t{f - 1} + j); n > 0 && velo.count >= 3 * int64_t{n}) {
        const double* vn = &velo(3 * int64_t{n} - 2);
        pd.v = std::max(pd.v, std::sqrt(vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2]));
      }
    pd.faces = true;
    pd.area += a;
    ++pd.count;
    if (pd.rigid) continue;
    int32_t e = 0, fam = 0;
    contact_owner(ext(f) == -1 ? f2(f) : f2(f + 1) - 1, e, fam);
    const double rho = part_density_of(p), mass = element_mass(e, fam);
    if (!(rho > 0.0) || !(mass > 0.0)) continue;
    const bool shell = fam == 91 || fam == 92;
    pd.shell = pd.shell || shell;
    const int32_t type = contact_face_type(f);
    pd.mu = std::min(pd.mu, mass * contact_face_mass_share(type, shell ? 100 : fam) / a);
    // Thickness across the face: the volume over the face, which a
    // tetrahedron's height is three times, a prism's across a side twice.
    const bool tet = fam == 1 || fam == 3 || fam == 5, prism_side = (fam >= 7 && fam <= 9) && type % 2 == 0;
    const double h = mass / (rho * a) * (tet ? 3.0 : prism_side ? 2.0 : 1.0);
    pd.h = std::min(pd.h, h);
    const double g = element_stiffness(e, fam, 1), k = element_stiffness(e, fam, 2);
    if (!(g > 0.0 || k > 0.0)) continue;
    pd.z = std::max(pd.z, std::sqrt(rho * std::max(1.333333 * g + k, 0.0)));
    pd.rho = std::max(pd.rho, rho);
    double dt = 1e300;
    if (shell) {
      dt = shell_face_step(f, g, k, rho, tthick.count >= t && tthick(t) > 0.0f ? 2.0 * tthick(t) : h);
    } else {
      double c = 0.0;
      const double size = element_size(e, fam);
      if (size > 0.0) dt = element_wave_factor(g, k, rho, 0.0, 1.0, c) * size;
    }
    pd.dt = std::min(pd.dt, dt);
  }
  for (PartContactData& pd : parts)
    if (pd.count > 0) pd.area /= static_cast<double>(pd.count);
  return parts;
}

// Where the penalty stiffness of a part pair comes from, as the run report
// names it.
enum class PairSource { given, function, step, material, pressure, rigid };
const char* pair_source_text(PairSource s) {
  switch (s) {
    case PairSource::given: return "given";
    case PairSource::function: return "function (value at time 0)";
    case PairSource::step: return "automatic: time step";
    case PairSource::material: return "automatic: material";
    case PairSource::pressure: return "automatic: impact pressure";
    case PairSource::rigid: return "automatic: both rigid";
  }
  return "";
}

struct PairValue {
  double k = 0.0, dt = 1e20;
  PairSource from = PairSource::given;
};

// Stiffness and contact step of slave part a against master part b under
// contact c (two-way when the reversed pair is c's too). run_dt: the run's
// first step as the elements and the other pairs set it (a shell part's
// contact with itself is formed from it, below).
PairValue pair_value(int32_t c, int32_t a, int32_t b, bool two_way, const std::vector<PartContactData>& parts,
                     double run_dt = 1e300) {
  const PartContactData& A = parts[static_cast<size_t>(a)];
  const PartContactData& B = parts[static_cast<size_t>(b)];
  const auto ps = db_segment(ip_csup_pstiff);
  // The penalty a slave point pushes with is lowered by the master face's
  // share of a larger slave face (the pair law's area balance): the faces'
  // share of the penalty, each way it pushes. The impact is held by the
  // weaker way: in a two-way contact the coarse side's points (a block's
  // corners and edges entering a finer plate) push with the fine faces'
  // share alone.
  const double ab = A.area > 0.0 && B.area > 0.0 ? std::min(1.0, B.area / A.area) : 1.0;
  const double ba = A.area > 0.0 && B.area > 0.0 ? std::min(1.0, A.area / B.area) : 1.0;
  const double share = two_way ? ab + ba : ab, hold = two_way ? std::min(ab, ba) : ab;
  double mu = 0.0;
  if (!A.rigid && !B.rigid) mu = A.mu < 1e299 && B.mu < 1e299 ? A.mu * B.mu / (A.mu + B.mu) : 0.0;
  else if (!A.rigid) mu = A.mu < 1e299 ? A.mu : 0.0;
  else if (!B.rigid) mu = B.mu < 1e299 ? B.mu : 0.0;
  PairValue out;
  const double scale = rglobal(w::dt_scale) > 0.0 ? rglobal(w::dt_scale) : 0.9;
  double k = csup_r(c, 1);
  if (const int32_t fn = csup_i(c, 18); fn != 0) {
    load_curve(fn, 0.0, k);
    out.from = PairSource::function;
  } else if (k == 0.0) {
    const double ka = ps(a), kb = ps(b);
    if (A.rigid && B.rigid) {
      k = std::min(ka, kb);
      out.from = PairSource::rigid;
    } else {
      // The stiffer part's own value from its material and element size (of
      // the deformable side when the other is rigid) is the most the step's
      // rule asks for; the impact's is capped by the stiffer of both
      // values, a rigid part's included (below).
      const double cap = A.rigid ? kb : B.rigid ? ka : std::max(ka, kb);
      // At the run's step from the elements' critical step: the pair's
      // critical contact step a little above theirs.
      const double dt = std::min(A.rigid ? 1e300 : A.dt, B.rigid ? 1e300 : B.dt);
      double k_step = cap;
      if (mu > 0.0 && dt < 1e299) {
        const double w = 2.0 * kStepRatioAimed / (scale * dt);
        k_step = w * w * mu / share;
      }
      // A shell part against itself (the walls of its folds) is as stiff as
      // the run's step allows: its pair's contact step the step the run
      // takes anyway (a striker's contact on a thin wall takes it far below
      // the shells' own), so that a fold's walls, pressed together at the
      // crushing speed, are held within a small part of the wall.
      if (a == b && A.shell && mu > 0.0 && run_dt < dt) {
        const double w = 2.0 * kContactStepRatio / (scale * run_dt);
        k_step = std::max(k_step, w * w * mu / share);
      }
      k = std::min(k_step, cap);
      out.from = k_step <= cap ? PairSource::step : PairSource::material;
      // The impact: the speeds of the two sides towards each other at most,
      // against the impedances of the two in series, each rho (c + v) as the
      // shock a fast impact drives (the ram pressure rho v^2 of an impact
      // faster than the partner's waves).
      const double speed = A.v + B.v;
      const double za = A.rigid ? 0.0 : A.z + A.rho * speed, zb = B.rigid ? 0.0 : B.z + B.rho * speed;
      const double z = za > 0.0 && zb > 0.0 ? za * zb / (za + zb) : std::max(za, zb);
      const double h = std::min(A.rigid ? 1e300 : A.h, B.rigid ? 1e300 : B.h);
      // A side that yields (a material that states a flow stress, eroding
      // or not) carries no more than a few times its flow stress and the ram
      // pressure rho v^2 of the impact soon after the first shock (the
      // pressure under a bar mushrooming on an anvil, or under a nose
      // entering a plate). A pair of solids (or of a solid and a rigid part)
      // with such a side takes no floor from the impact at all: it is held
      // at what the elements' step holds. What a point's penalty holds
      // against a face whose element erodes is given up as the contact's
      // damping energy (see the contact pass). A pair with a shell side
      // keeps the floor of that pressure and its shell stop: the folds of a
      // shell part's contact with itself are formed for the step such a
      // pair takes (above).
      double pressure = speed * z;
      const PartContactData* yielding = nullptr;
      for (const PartContactData* side : {&A, &B})
        if (!side->rigid && side->flow > 0.0 && (yielding == nullptr || side->flow < yielding->flow)) yielding = side;
      if (yielding != nullptr)
        pressure = std::min(pressure, kFlowStressFactor * yielding->flow + yielding->rho * speed * speed);
      const bool held_at_step = yielding != nullptr && !A.shell && !B.shell;
      if (!held_at_step && h < 1e299 && h > 0.0) {
        // A coarse side's points pushing on finer faces load the fine nodes
        // under them unevenly (through the faces' shape functions a node near
        // a point takes up to the ratio of the element sizes of an even
        // share, and one between points next to nothing), and the fine
        // side's light surface nodes meet that load alone: the floor rises by
        // the element ratio, the square root of the faces' area ratio. It
        // rises wholly where the impact crushes the fine side (the strain of
        // the impact, its pressure over the fine side's modulus, a tenth or
        // more; in part from a twentieth), and otherwise only as far as a
        // few times what the elements' step holds: an impact whose pressure
        // already takes the step far below the elements' (a fast ball on a
        // plate) holds the fine faces within a small part of their element,
        // and the rise would slow its run by half again.
        const double flat = kPressureFactor * pressure / (h * hold);
        const double ratio = 1.0 / std::sqrt(hold);
        const PartContactData& fine = A.area <= B.area ? A : B;
        const double modulus = fine.rho > 0.0 ? fine.z * fine.z / fine.rho : 0.0;
        const double strain = modulus > 0.0 ? pressure / modulus : 0.0;
        const double crushed =
            std::clamp((strain - kCrushStrainFrom) / (kCrushStrainTo - kCrushStrainFrom), 0.0, 1.0);
        double k_pressure = std::max(std::min(flat * ratio, std::max(flat, kRatioRiseOverStep * k_step)),
                                     flat * std::pow(ratio, crushed));
        // A shell struck on its face carries no wave through its thickness,
        // but its surface mass is stopped by the penalty of the side that
        // holds it alone, within speed / omega, which a tenth of the
        // thickness bounds; struck on its edge (the walls of a box landing
        // on its bottom) its membrane drives the impact pressure a solid's
        // would: the stiffer of the two holds.
        if ((A.shell || B.shell) && mu > 0.0) {
          const double g = h / kShellStopFraction;
          k_pressure = std::max(k_pressure, mu * speed * speed / (hold * g * g));
        }
        // The stiffer part's own value is the most the impact asks for, a
        // rigid part's too: a soft part landing on a rigid floor is held by
        // its impact pressure and the step its surface mass allows, not by
        // its own soft value (a rubber-like block at 100 m/s went half its
        // element into the floor and lost its energy balance). One way, as
        // the penalty the slave points push with: a coarse slave's point
        // entering fine faces pushes with their share of its area alone, and
        // the pair vibrates as a pair of equal faces at the part's value
        // would. (Two ways, the fine side's points push with the whole value,
        // and the contact would take the step down by the square root of the
        // area ratio.)
        const double cap_impact = std::max(ka, kb);
        k_pressure = std::min(k_pressure, two_way ? cap_impact : cap_impact / hold);
        if (k_pressure > k) {
          k = k_pressure;
          out.from = PairSource::pressure;
        }
      }
    }
  }
  out.k = k;
  // A pair of two parts at the stiffness the elements' step sets (or below
  // it, at the stiffer part's own value) is held at omega dt / 2 of 0.30, any
  // other at 0.25 (see kStepHeldContactRatio): a shell part against itself
  // too, whose folds' walls are formed for the run's step at 0.25.
  const bool step_held =
      (out.from == PairSource::step || out.from == PairSource::material) && !(a == b && A.shell);
  if (mu > 0.0 && k > 0.0)
    out.dt = contact_critical_step(std::sqrt(share * k / mu), scale, step_held ? kStepHeldContactRatio : kContactStepRatio);
  return out;
}

}  // namespace

// The pair stiffness matrix (ip_csup_p2p_data, the automatic stiffness of
// slave part a against master part b, 0 where the contact gives one), each
// contact's smallest pair step at the start (real slot 40), whether one
// of its pairs takes its stiffness from the impact (slot 41) and the
// smallest step of the elements behind its parts' faces (slot 42, 0 when
// all are rigid: the first step's travel of the reach), and the run
// report's table of every pair.
void init_csup_pair_stiffness() {
  const int32_t np = iglobal(w::part_count), nc = iglobal(w::contact_count);
  if (nc < 1) return;
  const auto p2p = db_segment(ip_csup_p2p_cid);
  auto kp = db_segment(ip_csup_p2p_data);
  std::fill(kp.begin(), kp.end(), 0.0f);
  for (int32_t c = 1; c <= nc; ++c) csup_r(c, 40) = 1e20, csup_r(c, 41) = 0.0, csup_r(c, 42) = 0.0;
  // The element sizes the step of the first pass is formed with.
  compute_element_size();
  timer_stop_(8);
  const std::vector<PartContactData> parts = part_contact_data();
  const bool report = iglobal(w::run_report) == 1;
  // The run's first step as the elements behind the contact faces and every
  // pair but a shell part's with itself set it.
  double run_dt = 1e300;
  for (const PartContactData& pd : parts)
    if (pd.faces && !pd.rigid) run_dt = std::min(run_dt, pd.dt);
  for (int32_t a = 1; a <= np; ++a)
    for (int32_t b = a; b <= np; ++b) {
      const int32_t ab = p2p(a + int64_t{np} * (b - 1)), ba = p2p(b + int64_t{np} * (a - 1));
      if (a == b && parts[static_cast<size_t>(a)].shell) continue;
      const int32_t governing[2] = {std::abs(ab), std::abs(ba) == std::abs(ab) ? 0 : std::abs(ba)};
      for (const int32_t c : governing) {
        if (c == 0) continue;
        const bool a_slave = std::abs(ab) == c && (ab > 0 || std::abs(ba) != c);
        const PairValue v = pair_value(c, a_slave ? a : b, a_slave ? b : a,
                                       std::abs(ab) == c && std::abs(ba) == c, parts);
        run_dt = std::min(run_dt, v.dt);
      }
    }
  bool first = true;
  for (int32_t a = 1; a <= np; ++a)
    for (int32_t b = a; b <= np; ++b) {
      const int32_t ab = p2p(a + int64_t{np} * (b - 1)), ba = p2p(b + int64_t{np} * (a - 1));
      const int32_t governing[2] = {std::abs(ab), std::abs(ba) == std::abs(ab) ? 0 : std::abs(ba)};
      for (const int32_t c : governing) {
        if (c == 0) continue;
        const bool two_way = std::abs(ab) == c && std::abs(ba) == c;
        // The slave side is entity 1 (a positive entry).
        const bool a_slave = std::abs(ab) == c && (ab > 0 || std::abs(ba) != c);
        const int32_t slave = a_slave ? a : b, master = a_slave ? b : a;
        const PairValue v = pair_value(c, slave, master, two_way, parts, run_dt);
        if (v.from != PairSource::given && v.from != PairSource::function) {
          if (!(v.k <= static_cast<double>(std::numeric_limits<float>::max()))) {
            char detail[200];
            std::snprintf(detail, sizeof detail, "part IDs %d and %d: %.4g", part_i2u(slave), part_i2u(master), v.k);
            korvane::error_detail(detail);
            iglobal(w::message_value) = -12345;
            ContactDef d = read_contact(c);
            fail(d, 2, 6, kStiffnessBeyondStore);
          }
          if (std::abs(ab) == c) kp(a + int64_t{np} * (b - 1)) = static_cast<float>(v.k);
          if (std::abs(ba) == c) kp(b + int64_t{np} * (a - 1)) = static_cast<float>(v.k);
        }
        csup_r(c, 40) = std::min(csup_r(c, 40), v.dt);
        for (const int32_t q : {slave, master})
          if (const PartContactData& pd = parts[static_cast<size_t>(q)]; pd.faces && !pd.rigid && pd.dt < 1e299)
            csup_r(c, 42) = csup_r(c, 42) > 0.0 ? std::min(csup_r(c, 42), pd.dt) : pd.dt;
        // A contact with a pair held for its impact (real slot 41) keeps the
        // pair law's rules for such pairs.
        if (v.from == PairSource::pressure) csup_r(c, 41) = 1.0;
        if (!report) continue;
        if (first) {
          line("[ CONTACT PAIR STIFFNESS ]");
          korvane::write_blank();
          line("  Contact ID   Part ID 1   Part ID 2   Penalty stiffness   Time step  Taken from");
          first = false;
        }
        line(korvane::fortran_write("(i12,2i12,e20.3,e12.3,2x,a)", csup_i(c, 1), part_i2u(a), part_i2u(b), v.k,
                                    v.dt < 1e19 ? v.dt : 0.0, std::string(pair_source_text(v.from))));
      }
    }
  if (!first) korvane::write_blank();
}

double contact_pair_stiffness(int32_t a, int32_t b) {
  const auto kp = db_segment(ip_csup_p2p_data);
  const int64_t np = iglobal(w::part_count);
  if (a < 1 || b < 1 || a > np || b > np || kp.count < np * np) return 0.0;
  return kp(a + np * (b - 1));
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
  }
  if (pass == 2) init_csup_pair_stiffness();
}
