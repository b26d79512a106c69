// Set-up of the gas grid: *CFD_DOMAIN checked and reported, the cells, the
// ambient state, *CFD_GAS and *CFD_HE filling the cells inside geometries,
// the detonation times of *CFD_DETONATION, the structure interaction lists,
// the first cell blocking and the initial gas time step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/cfd/cfd_materials.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace gasgrid {

// Rebuilds the grid description from the control and real words, so it is only useful after
// store_words has filled them. If either segment holds fewer than 100 words the default Grid is
// returned, and callers that loop over its cells depend on that default.
Grid grid() {
  Grid g;
  const auto id = db_segment(ip_cfd_idata);
  const auto rd = db_segment(ip_cfd_rdata);
  if (id.count < 100 || rd.count < 100) return g;
  for (int a = 0; a < 3; ++a) {
    g.n[a] = id(iw::nx + a);
    g.lo[a] = rd(rw::box + a);
    g.hi[a] = rd(rw::box + 3 + a);
    // The cell size is derived from the box and the count, not from the size asked for in the
    // deck: a box from 0 to 2 with 40 cells gives 0.05. An axis without cells gets 0 instead of a
    // division by zero.
    g.d[a] = g.n[a] > 0 ? (g.hi[a] - g.lo[a]) / static_cast<float>(g.n[a]) : 0.0f;
  }
  // Widening the first factor makes the whole product 64-bit.
  g.cells = std::int64_t{g.n[0]} * g.n[1] * g.n[2];
  return g;
}

// Factors that store_words applies to its built-in constants, for example 340.0 times
// unit_velocity() for the ambient signal speed.
double unit_density() { return rglobal(10087); }
double unit_pressure() { return rglobal(10088); }
double unit_velocity() { return rglobal(10090); }
double unit_heat_capacity() { return rglobal(10101); }

// The *CFD_DOMAIN record.
Domain domain() {
  using preprocess::record_fcn;
  using preprocess::record_int;
  using preprocess::record_real;
  // Integer and real fields are numbered separately, each from 1. The box therefore takes reals 2
  // to 7 and the boundary flags integers 10 to 15, and a shifted index would silently read a
  // neighbouring field.
  Domain d;
  const int32_t k = kDomainKeyword;
  d.id = record_int(k, 1);
  d.scheme = record_int(k, 2);
  d.etype = record_int(k, 3);
  d.eid = record_int(k, 4);
  d.h = record_real(k, 1);
  d.airfill = record_int(k, 5);
  d.interval = record_int(k, 6);
  d.xsmooth = record_int(k, 7);
  d.fsi = record_int(k, 8);
  d.thick = record_int(k, 9);
  for (int j = 0; j < 6; ++j) d.box[j] = record_real(k, 2 + j);
  d.r8 = record_real(k, 8);
  for (int j = 0; j < 6; ++j) d.bc[j] = record_int(k, 10 + j);
  d.t_deact = record_real(k, 9);
  // Field 9 is read twice, as a time and as a function reference. check_domain looks at the
  // function first and uses the time only when there is none.
  d.fn_deact = record_fcn(k, 9);
  d.e2c = record_int(k, 16);
  d.cq = record_real(k, 10);
  d.title = preprocess::record_text(k, 1, 160);
  // A title made only of blanks counts as no title.
  d.titled = d.title.find_first_not_of(' ') != std::string::npos;
  return d;
}

}  // namespace gasgrid

namespace {

using namespace gasgrid;
using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::entity_name;
using korvane::echo_fields::trimmed;
using preprocess::record_fcn;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::records;

// Each pair is an output unit and the slot of its file name; open_series_files uses both.
constexpr int kCfdUnit = 159, kCfdSlot = 87;
// A model larger than the machine holds.
constexpr int32_t kModelMemory = 16262;
constexpr int kContactUnit = 163, kContactSlot = 97;

// Used for the report only. The width of 160 matches the text width that domain() reads.
std::string title_of(const std::string& raw) {
  std::string t;
  int32_t nonblank = 0;
  korvane::set_title(raw, t, nonblank, 160);
  return trimmed(t);
}

// The instance is always 1 because the gas set-up goes ahead only with exactly one domain record.
// The line number used by the checks passes through Domain::line before it is reported.
void domain_error(const Domain& d, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kDomainKeyword, 1, d.line(line), field, message, 1);
}

// The checks of both passes (in this order), the box and the cell counts.
struct Checked {
  // Copy of the record with the defaults already applied, so the report and the stored words show
  // the values in effect and not the raw input.
  Domain d;
  float lo[3], hi[3];
  int32_t n[3];
  int64_t cells;
  // Stays 0 without a deactivation function. The id from the deck is kept in d.fn_deact for the
  // report, while store_words writes this one.
  int32_t fn_deact = 0;  // internal id
};

// Runs in both passes and must give the same result in each: the cell count of pass 1 sizes the
// arrays that pass 2 fills.
Checked check_domain() {
  Checked c;
  Domain& d = c.d;
  d = domain();
  for (int w = 11652; w <= 11656; ++w) rglobal(w) = 0.0;
  if (d.scheme == 0) d.scheme = 1;
  // The entity type is checked only when the model has parts. Without parts it is forced to 0,
  // which also keeps the conflict test with the interaction command below from firing.
  if (iglobal(w::part_count) > 0) {
    if (d.etype != 0 && d.etype != 6 && d.etype != 7 && d.etype != 100) domain_error(d, 2, 1, 11);
  } else {
    d.etype = 0;
  }
  if (d.interval == 1) d.interval = 2;
  // Written as a negated comparison so that a NaN cell size is refused along with zero and
  // negative ones.
  if (!(d.h > 0.0)) domain_error(d, 2, 3, 292);
  if (d.interval == 0 && records(kw_particle_domain) > 0) domain_error(d, 2, 5, 304);
  if (d.fn_deact != 0) {
    // Translates the deck's curve id into the internal one; 0 means that no such curve was found.
    c.fn_deact = curve_u2i(d.fn_deact, 0);
    if (c.fn_deact == 0) domain_error(d, 5, 1, 143);
  } else if (d.t_deact == 0.0) {
    // With neither a function nor a time, deactivation is put at 1e20, far beyond a normal run.
    d.t_deact = 1e20;
  }
  double q[3];
  for (int a = 0; a < 3; ++a) {
    // The two corners may be given in either order: x values of 3 and 1 become lo 1 and hi 3.
    // d.box keeps the order of the deck, which the error field further down relies on.
    c.lo[a] = static_cast<float>(std::min(d.box[a], d.box[3 + a]));
    c.hi[a] = static_cast<float>(std::max(d.box[a], d.box[3 + a]));
    const float width = c.hi[a] - c.lo[a];
    // A box far larger than its cells asks for more than an integer holds:
    // the count is formed in floating point and bounded first.
    q[a] = std::max(static_cast<double>(width) / d.h, 1.0);
    // The count is rounded to the nearest whole cell and is at least 1. A width of 1.04 with a
    // cell size of 0.1 gives 10.4, hence 10 cells, and grid() then works with 0.104. The cap of
    // 2.0e9 keeps the result within 32 bits.
    c.n[a] = static_cast<int32_t>(std::lround(std::min(q[a], 2.0e9)));
  }
  // Formed from the uncapped quotients, so the message can state the real demand even where the
  // stored axis counts were capped.
  const double asked = std::round(q[0]) * std::round(q[1]) * std::round(q[2]);
  // Converting a double beyond the 64-bit range is undefined, so very large products become
  // INT64_MAX, which still fails the limit below.
  c.cells = asked > 1e18 ? INT64_MAX : static_cast<int64_t>(asked);
  // The entity of the domain record and the separate interaction command exclude each other.
  if (d.etype != 0 && records(kInteractionKeyword) > 0) domain_error(d, 2, 1, 314);
  // A cube of side 10 with cells of 0.005 asks for 2000 cells per axis, 8e9 in all, and is refused
  // here. Its axes are equal, so the error points at the cell size.
  if (c.cells > 1000000000LL) {
    char detail[200];
    std::snprintf(detail, sizeof detail, "the box and the cell size %g ask for %.4g x %.4g x %.4g = %.4g cells; at most 1e9",
                  d.h, std::round(q[0]), std::round(q[1]), std::round(q[2]), asked);
    korvane::error_detail(detail);
    // A box far longer along one axis than along the others is the box's
    // corner there (the one farther out); else the cell size is.
    const int a = q[0] >= std::max(q[1], q[2]) ? 0 : (q[1] >= q[2] ? 1 : 2);
    // With quotients 5e6, 100 and 100 the first axis exceeds 1000 times the smallest, so the box
    // is named: field 1 if the first corner is at least as far from zero, otherwise field 4. The
    // fields for y and z follow in the same way, 2 or 5 and 3 or 6.
    if (q[a] > 1000.0 * std::min({q[0], q[1], q[2]}))
      domain_error(d, 3, std::fabs(d.box[a]) >= std::fabs(d.box[3 + a]) ? a + 1 : a + 4, 302);
    domain_error(d, 2, 3, 302);
  }
  // The grid's rows take 61 values of 4 bytes per cell (72 with the
  // structure blocking, one more in a wind tunnel): a grid the machine
  // cannot hold stops at the cell size before a row of it is made (a grid
  // under the cell limit took gigabytes before the store failed).
  const double words = 61.0 + (d.fsi != 0 ? 11.0 : 0.0) + (records(kWindKeyword) == 1 ? 1.0 : 0.0);
  // For 1e8 cells with structure blocking this is 1e8 x 72 x 4 bytes, about 28.8 GB. The product
  // is formed in double, as the limit it is compared with.
  const double need = static_cast<double>(c.cells) * words * 4.0, have = static_cast<double>(memory_limit_bytes());
  if (need > have) {
    char detail[240];
    std::snprintf(detail, sizeof detail,
                  "the box and the cell size %g ask for %.4g x %.4g x %.4g = %.4g cells: about %s; this machine allows %s",
                  d.h, std::round(q[0]), std::round(q[1]), std::round(q[2]), asked, memory_text(need).c_str(),
                  memory_text(have).c_str());
    korvane::error_detail(detail);
    domain_error(d, 2, 3, kModelMemory);
  }
  return c;
}

// Called in pass 1 only, so the files are opened once although init_cfd runs twice. The unit
// system header is written only if the open succeeds.
void open_series_files(const Checked& c) {
  if (korvane::ascii_open(kCfdUnit, korvane::file_name_path(kCfdSlot), korvane::AsciiStatus::unknown))
    korvane::write_unit_system_out(kCfdUnit);
  // The contact file needs a structure to interact with, named either by the domain record or by
  // an interaction command, and also the run report switch.
  const bool interaction = c.d.etype != 0 || records(kInteractionKeyword) > 0;
  if (interaction && iglobal(w::run_report) == 1 &&
      korvane::ascii_open(kContactUnit, korvane::file_name_path(kContactSlot), korvane::AsciiStatus::unknown)) {
    korvane::write_unit_system_out(kContactUnit);
    write_contact_part_table(kContactUnit);
  }
}

// Called in pass 2 and prints the values after check_domain has adjusted them: an interval given
// as 1 appears as 2, and a scheme given as 0 appears as the mixed one.
void report_domain(const Checked& c, int32_t elements, int32_t faces) {
  const Domain& d = c.d;
  korvane::write_iinfo("[ CFD DOMAIN ]", 0, 14, 0);
  korvane::write_blank();
  echo_i("  COMMAND ID", d.id);
  echo_c("  TITLE", title_of(d.title));
  echo_c("  Advection scheme", d.scheme == 1 ? "mixed 1st/2nd order" : (d.scheme == 2 ? "2nd order" : "experimental"));
  // Shared by the two places that report deactivation. The label passed in is used only when a
  // function is set; otherwise the time is printed under its own fixed label.
  auto deactivation = [&](const char* function_label) {
    if (d.fn_deact != 0)
      echo_i(function_label, d.fn_deact);
    else
      echo_r("  Deactivation time", d.t_deact);
  };
  deactivation("  Deactivation function ID");
  echo_c("  Entity type", d.etype == 0 ? "0" : entity_name(d.etype));
  // An entity id of -100 is shown as 0.
  echo_i("  Entity ID", d.eid == -100 ? 0 : d.eid);
  echo_r("  Cell size", d.h);
  echo_c("  Air filling", d.airfill == 0 ? "no" : "yes");
  if (d.interval > 0)
    echo_i("  Geometry update interval", d.interval);
  else
    echo_c("  Geometry update interval", "never");
  echo_i("  xsmooth", d.xsmooth);
  echo_c("  FSI blocking", d.fsi > 0 ? "yes" : "no");
  if (d.thick <= 0)
    echo_c("  Thick structure treatment", "no");
  else if (d.thick == 1)
    echo_c("  Thick structure treatment", "yes");
  else if (d.thick == 2)
    echo_c("  Thick structure treatment", "mixed");
  // The bounds are held in single precision, while write_rlist is given spans of double, hence the
  // copies.
  const double lo[3] = {c.lo[0], c.lo[1], c.lo[2]}, hi[3] = {c.hi[0], c.hi[1], c.hi[2]};
  korvane::write_rlist(korvane::report_label("  (x0,y0,z0)"), std::span<const double>(lo, 3), 30, 3);
  korvane::write_rlist(korvane::report_label("  (x1,y1,z1)"), std::span<const double>(hi, 3), 30, 3);
  std::string bc;
  for (int j = 0; j < 6; ++j) {
    char b[8];
    // The clamp keeps each flag within two characters, so the six flags line up in twelve columns
    // and fit the small buffer.
    std::snprintf(b, sizeof b, "%2d", std::clamp(d.bc[j], -9, 99));
    bc += b;
  }
  echo_c("  bc", bc);
  echo_i("  Cells in x-direction", c.n[0]);
  echo_i("  Cells in y-direction", c.n[1]);
  echo_i("  Cells in z-direction", c.n[2]);
  echo_r("  Number of cells", static_cast<double>(c.cells));
  echo_i("  Number of elements", elements);
  echo_i("  Number of faces", faces);
  deactivation("  Deactivation function");
  echo_i("  E2C mass balance flag", d.e2c);
  korvane::write_blank();
}

// Control and real words, and the ambient state.
void store_words(const Checked& c, int32_t elements, int32_t faces) {
  // This step has to come before everything in pass 2 that calls grid() or reads the ambient
  // words, since both take their values from the segments filled here.
  const Domain& d = c.d;
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  id(1) = d.id;
  for (int a = 0; a < 3; ++a) id(iw::nx + a) = c.n[a];
  id(iw::elements) = elements;
  id(iw::faces) = faces;
  id(iw::interval) = d.interval;
  id(iw::update_on) = d.interval >= 1 ? 1 : 0;
  id(iw::deact_fn) = c.fn_deact;
  for (int j = 0; j < 6; ++j) id(iw::bc + j) = d.bc[j];
  // A positive interval starts the countdown at 1 and not at the full interval: an interval of 5
  // stores 5, update_on 1 and countdown 1. Zero or a negative value is copied as it is.
  id(iw::countdown) = d.interval >= 1 ? 1 : d.interval;
  id(iw::xsmooth) = d.xsmooth;
  id(iw::thick) = d.thick;
  id(iw::fsi) = d.fsi;
  id(iw::fsi_countdown) = d.fsi > 0 ? 1 : d.fsi;
  id(iw::e2c) = d.e2c;
  id(iw::scheme) = d.scheme;
  for (int k = 41; k <= 49; ++k) id(k) = 1;
  bool explosive = false;
  // One part with material type 68, 71 or 72 is enough to set the flag.
  for (int32_t p = 1; p <= iglobal(w::part_count); ++p) {
    const int32_t t = part_mtype(p);
    explosive = explosive || t == 68 || t == 71 || t == 72;
  }
  id(iw::mapped) = explosive ? 1 : 0;
  // A sensor moving with the gas needs the state after every gas step.
  const auto sid = db_segment(ip_sensor_idata);
  // Each sensor takes 20 words, and the bound on the segment length stops the loop before an
  // incomplete record. For sensor 3 the words tested are 59 and 60.
  for (int32_t s = 1; s <= iglobal(w::sensor_count) && 20 * int64_t{s} <= sid.count; ++s)
    if (sid(20 * int64_t{s - 1} + 19) == 1 && sid(20 * int64_t{s - 1} + 20) == 6) id(iw::sensors) = 1;

  rd(1) = static_cast<float>(1600.0 * unit_density());
  // Word 8 starts at zero and is read again by initial_time_step, which uses it as the signal
  // speed if it exceeds the ambient one.
  for (int k = 2; k <= 8; ++k) rd(k) = 0.0f;
  rd(rw::p_amb) = static_cast<float>(100000.0 * unit_pressure());
  rd(rw::rho_amb) = static_cast<float>(static_cast<double>(1.2f) * unit_density());
  rd(rw::c_amb) = static_cast<float>(340.0 * unit_velocity());
  double p_wind = 0.0, c_wind = 0.0;
  // When a wind state is found it replaces the ambient pressure and signal speed, while the
  // ambient density stays as set above. This must be done before initial_cells reads the pressure.
  if (wind_ambient_state(p_wind, c_wind)) {
    rd(rw::p_amb) = static_cast<float>(p_wind);
    rd(rw::c_amb) = static_cast<float>(c_wind);
  }
  for (int a = 0; a < 3; ++a) {
    rd(rw::box + a) = c.lo[a];
    rd(rw::box + 3 + a) = c.hi[a];
  }
  rd(18) = static_cast<float>(d.r8);
  rd(rw::velocity_cap) = static_cast<float>(preprocess::run_control().gas_grid_velocity_cap);
  // With a deactivation function the time is set to 1e20, so that the time word does not compete
  // with the function.
  rd(rw::t_deact) = static_cast<float>(d.fn_deact != 0 ? 1e20 : d.t_deact);
  rd(22) = static_cast<float>(rglobal(5));
  rd(23) = static_cast<float>(rglobal(6));
  rd(rw::cv_air) = static_cast<float>(kAirHeatCapacity * unit_heat_capacity());
  rd(rw::viscosity) = static_cast<float>(d.cq);
}

// Writes every cell, so it must run before the sub-domains, mappings and geometry filling; run
// later, it would wipe out what they had placed.
void initial_cells(const Checked& c) {
  const auto rd = db_segment(ip_cfd_rdata);
  const int64_t n = c.cells;
  const float p = rd(rw::p_amb), rho = rd(rw::rho_amb), cv = rd(rw::cv_air);
  auto pres = db_segment(ip_cfd_pres), enrg = db_segment(ip_cfd_enrg), dens = db_segment(ip_cfd_densg);
  auto ohm = db_segment(ip_cfd_ohm), prop = db_segment(ip_cfd_prop), eta = db_segment(ip_cfd_eta);
  const bool air = c.d.airfill == 1;
  // A cell without air keeps a tiny density instead of zero: an ambient density of 1.2 gives 1e-6.
  const float empty = static_cast<float>(rho / 1.2 * 1e-6);
  for (int64_t k = 1; k <= n; ++k) {
    pres(k) = air ? p : 0.0f;
    // The factor 2.5 is 1 / 0.4 and belongs to the 0.4 stored in ohm below. At a pressure of
    // 100000 the energy is 250000, and cfd_jwl_pressure returns 0.4 x 250000 = 100000 again.
    // Changing one factor without the other would start the air out of balance.
    enrg(k) = air ? 2.5f * p : 0.0f;
    dens(k) = air ? rho : empty;
    ohm(k) = air ? 0.4f : 0.0f;
    // prop is stored as planes of n cells, so an offset of 12 * n is the thirteenth and last plane
    // that cfd_set_up makes room for.
    prop(12 * n + k) = air ? cv : 0.0f;
    eta(k) = 0.0f;
  }
}

// Undetonated energy: dx dy dz times the sum of rho eta (eoff + plane 7).
void undetonated_energy() {
  // Must run after the cells are filled and before detonate_at_time_zero, which subtracts from the
  // total set here.
  const Grid g = grid();
  const int64_t n = g.cells;
  const auto dens = db_segment(ip_cfd_densg), eta = db_segment(ip_cfd_eta), eoff = db_segment(ip_cfd_eoff);
  const auto prop = db_segment(ip_cfd_prop);
  double s = 0.0;
  // The sum is kept in double, because adding many millions of small terms in single precision
  // would lose them.
  for (int64_t k = 1; k <= n; ++k) s += static_cast<double>(dens(k)) * eta(k) * (eoff(k) + prop(6 * n + k));
  rglobal(w::gas_undetonated_energy) = static_cast<double>(g.volume()) * s;
}

// Cells that hold products and a detonation time below zero (above -1e10)
// detonate at once: the held-apart energy joins the cell's energy.
void detonate_at_time_zero() {
  // Relies on the detonation times being in place and on the total from undetonated_energy, from
  // which the released part is taken off at the end.
  const Grid g = grid();
  const int64_t n = g.cells;
  auto dens = db_segment(ip_cfd_densg), eta = db_segment(ip_cfd_eta), eoff = db_segment(ip_cfd_eoff);
  auto enrg = db_segment(ip_cfd_enrg), pres = db_segment(ip_cfd_pres), tdet = db_segment(ip_cfd_tdet);
  const auto ohm = db_segment(ip_cfd_ohm), prop = db_segment(ip_cfd_prop);
  double released = 0.0;
  for (int64_t k = 1; k <= n; ++k) {
    const float t = tdet(k);
    // A time of -0.5 detonates now, 0 or later is left for the run, and -1e10 or below is left
    // alone. Cells without products are skipped whatever their time.
    if (eta(k) == 0.0f || !(t > -1e10f && t < 0.0f)) continue;
    // The cell keeps the energy it held (air and products at ambient
    // pressure) and takes the detonation energy of its products, which
    // leaves the undetonated energy summed before.
    const float de = eoff(k) * dens(k) * eta(k);
    enrg(k) += de;
    released += de;
    // The pressure is computed from the stored energy, so it has to follow the addition above.
    pres(k) = cfd_jwl_pressure(k, n, dens.data(), enrg.data(), ohm.data(), prop.data());
    // With the held energy cleared, a second visit to this cell would release nothing, so the
    // energy cannot be counted twice.
    eoff(k) = 0.0f;
    tdet(k) = -1.0f;
  }
  // Uses the same cell volume factor as undetonated_energy, which keeps the two amounts
  // comparable.
  rglobal(w::gas_undetonated_energy) -= static_cast<double>(g.volume()) * released;
}

// Cells fully inside the structure are emptied.
void empty_blocked_cells() {
  // Acts only on cells whose block value is 2; other values keep their gas. It follows the
  // detonation step, so energy released into such a cell is cleared as well.
  const Grid g = grid();
  const auto rd = db_segment(ip_cfd_rdata);
  auto block = db_segment(ip_cfd_block);
  auto enrg = db_segment(ip_cfd_enrg), ohm = db_segment(ip_cfd_ohm);
  auto eta = db_segment(ip_cfd_eta), dens = db_segment(ip_cfd_densg), pres = db_segment(ip_cfd_pres);
  const float empty = static_cast<float>(rd(rw::rho_amb) / 1.3 * 1e-6);
  for (int64_t k = 1; k <= g.cells; ++k) {
    if (block(k) != 2) continue;
    enrg(k) = 0.0f, ohm(k) = 0.0f, eta(k) = 0.0f, dens(k) = empty, pres(k) = 0.0f;
  }
}

// The first step is one hundredth of the time a signal needs to cross a cell length: with a length
// of 0.01 and a speed of 340 it is about 2.9e-7. A faster signal from the detonations shortens it,
// so init_cfd_detonations has to run first.
void initial_time_step() {
  const Grid g = grid();
  const auto rd = db_segment(ip_cfd_rdata);
  double signal = rd(rw::c_amb);
  if (records(kDetonationKeyword) > 0 && rd(8) > signal) signal = rd(8);
  const double dt = 0.01 * static_cast<double>(g.h()) / signal;
  rglobal(w::gas_step_limit) = dt;
  rglobal(w::dt_gas) = dt;
}

}  // namespace

// Takes a cell number counted from 1 and raw arrays counted from 0. In prop, the first plane is
// the reference density and the third to sixth planes hold A, B, R1 and R2, each ncell values
// long. A change to that layout must be made here too.
float cfd_jwl_pressure(int64_t c, int64_t ncell, const float* density, const float* energy, const float* omega,
                       const float* prop) {
  const int64_t k = c - 1;
  const float rho = density[k];
  // Relative volume: a reference density of 1600 and a current density of 800 give 2. Zero density
  // gives 0, which leads to the short form below.
  const float V = rho != 0.0f ? prop[k] / rho : 0.0f;
  const float A = prop[2 * ncell + k], B = prop[3 * ncell + k], R1 = prop[4 * ncell + k], R2 = prop[5 * ncell + k];
  const float w = omega[k], E = energy[k];
  // Cells without R1 or R2, such as plain air, follow the ideal gas form, pressure = omega times
  // energy. The test also keeps the divisions in the full form away from zero.
  if (!(V > 0.0f) || R1 == 0.0f || R2 == 0.0f) return w * E;
  return A * (1.0f - w / (R1 * V)) * std::exp(-R1 * V) + B * (1.0f - w / (R2 * V)) * std::exp(-R2 * V) + w * E;
}

// Passed to the ASCII output as a hook by cfd_set_up. An index outside the segment gives 0 instead
// of a read beyond it.
std::int32_t cfd_control_word(int k) {
  const auto id = db_segment(ip_cfd_idata);
  return k >= 1 && k <= id.count ? id(k) : 0;
}

// Pass 1 checks the input, opens the files and returns the counts for sizing; pass 2 repeats the
// checks and fills the arrays grown in between. Unless there is exactly one domain record, the
// default counts are returned and nothing is set.
CfdCounts init_cfd(int pass) {
  CfdCounts out;
  if (records(kDomainKeyword) != 1) return out;
  const Checked c = check_domain();
  // The selection is made once, ahead of the lists that are built in both passes.
  if (pass == 1) select_interaction_parts(c.d);
  const InteractionLists lists = interaction_lists(pass);
  out.cells = c.cells;
  out.elements = lists.elements;
  out.faces = lists.faces;
  out.fsi = c.d.fsi;
  if (pass == 1) {
    open_series_files(c);
    return out;
  }
  report_domain(c, lists.elements, lists.faces);
  store_words(c, lists.elements, lists.faces);
  store_interaction_words();
  initial_cells(c);
  apply_sub_domains();
  cfd_bin_mapping();
  cfd_1d_mapping();
  cfd_geometry_update();
  if (iglobal(w::pdomain_count) > 0) init_cfd_sph_geometry_block();
  // The energy total is taken once the products are in the cells. The detonation times follow,
  // then the release of cells already due, which corrects this total.
  undetonated_energy();
  initial_impermeability();
  init_cfd_detonations();
  detonate_at_time_zero();
  empty_blocked_cells();
  initial_time_step();
  init_cfd_wind_tunnel();
  if (records(229) == 1) cfd_quillon_particle_list();
  return out;
}

void cfd_check_commands();

// Commands that only act on a gas grid stop at their first line without one.
void cfd_orphan_commands() {
  using namespace gasgrid;
  if (records(kMappingKeyword) > 0) korvane::error0(kMappingKeyword, 1, 1, 1, 12200, 1);
  if (records(kWindKeyword) > 0) korvane::error0(kWindKeyword, 1, 1, 1, 12200, 1);
  if (records(kReactiveKeyword) > 0) korvane::error0(kReactiveKeyword, 1, 1, 1, 12200, 1);
  if (records(kUndexKeyword) > 0) korvane::error0(kUndexKeyword, 1, 1, 1, 12200, 1);
  // (States and sources share their store; the first names its kind.)
  if (records(kSourceKeyword) > 0) korvane::error0(9200 + record_int(kSourceKeyword, 2, 1), 1, 1, 1, 12200, 1);
}

// Without a gas grid only the orphan check runs. Otherwise the order is: check the commands, grow
// the fixed-size rows, count in pass 1, grow the rows per cell, and fill in pass 2. The sources,
// particles and control set up at the end come after the filled grid.
void cfd_set_up() {
  if (iglobal(w::gas_grid) != 1) {
    cfd_orphan_commands();
    return;
  }
  cfd_check_commands();
  korvane::set_ascii_cfd_control_hook(&cfd_control_word);
  if (iglobal(w::gpu_gas_grid) == 0 && iglobal(w::model_check) == 0 && records(229) == 0)
    korvane::error0(kDomainKeyword, 1, 0, 0, 306, 1);
  // Requests of zero length are dropped, so a row that depends on an absent feature is simply not
  // grown.
  auto grow = [](const char* name, const char* heap, int64_t n) {
    if (n > 0) db_expand_long(name, 0, n, heap);
  };
  const int64_t nodes = iglobal(w::node_count), parts = iglobal(w::part_count), faces = iglobal(w::face_count);
  // grid() returns an empty description below 100 words, and store_words writes into these rows,
  // so both must exist before pass 2.
  grow("ip_cfd_idata", "i", 100);
  grow("ip_cfd_rdata", "s", 100);
  grow("ip_cfd_cont_plist", "i", parts + 1);
  iglobal(w::gas_detonations) = records(kDetonationKeyword);
  if (iglobal(w::gas_detonations) >= 1) {
    grow("ip_cfd_idet", "i", 100LL * iglobal(w::gas_detonations));
    grow("ip_cfd_rdet", "s", 100LL * iglobal(w::gas_detonations));
  }
  const int64_t interactions = records(kInteractionKeyword);
  iglobal(w::gas_face_data) = static_cast<int32_t>(interactions);
  // One block of 100 is added, so the row exists even without interactions; three interactions
  // give 400.
  grow("ip_cfd_sint_idata", "i", 100 * interactions + 100);
  grow("ip_cfd_sint_rdata", "s", 100 * interactions + 100);
  grow("ip_cfd_sint_pdata", "i", 2 * parts + 1);
  const CfdCounts n1 = init_cfd(1);
  const int64_t N = n1.cells;
  int64_t largest = 1;
  for (int f = 1; f <= 9; ++f) largest = std::max<int64_t>(largest, iglobal(f));
  // The rows of N values grown from here on add up to 61 per cell, the figure check_domain uses
  // for its memory estimate. A row added or removed here needs the same change there.
  for (const char* s : {"ip_cfd_enrg", "ip_cfd_temp", "ip_cfd_etot", "ip_cfd_ebuf", "ip_cfd_ohm", "ip_cfd_otot",
                        "ip_cfd_densg", "ip_cfd_dbuf", "ip_cfd_eoff"})
    grow(s, "s", N);
  if (records(kWindKeyword) == 1) {
    grow("ip_cfd_wind_geo", "i", N);
    grow("ip_cfd_wind_node", "i", nodes);
  }
  grow("ip_cfd_mass", "s", 3 * N);
  grow("ip_cfd_velo", "s", 4 * N);
  grow("ip_cfd_mom", "s", 3 * N);
  grow("ip_cfd_eta", "s", N);
  // Thirteen planes per cell; cfd_jwl_pressure and initial_cells address them by fixed offsets.
  grow("ip_cfd_prop", "s", 13 * N);
  for (const char* s : {"ip_cfd_edet", "ip_cfd_vdet", "ip_cfd_tdet"}) grow(s, "s", N);
  grow("ip_cfd_sf", "s", 6 * N);
  for (const char* s : {"ip_cfd_pres", "ip_cfd_rate", "ip_cfd_ekin"}) grow(s, "s", N);
  grow("ip_cfd_diff", "s", 3 * N);
  grow("ip_cfd_block", "i", N);
  grow("ip_cfd_mapped", "i", N);
  for (const char* s : {"ip_cfd_porosity", "ip_cfd_imperm", "ip_cfd_fracblock"}) grow(s, "s", N);
  grow("ip_cfd_sint_eid", "i", 2 * N);
  grow("ip_cfd_sint_ecell", "i", 9 * largest);
  grow("ip_cfd_sint_face", "i", n1.faces);
  grow("ip_cfd_sint_parloc", "s", 3 * N);
  grow("ip_cfd_sint_dmin", "s", N);
  // These two rows are the extra 11 values per cell that the memory estimate adds for structure
  // blocking.
  if (n1.fsi != 0) {
    grow("ip_cfd_ptr", "i", N + 1);
    grow("ip_cfd_buk", "i", 10 * N);
  }
  grow("ip_cfd_fblock", "i", n1.faces);
  grow("ip_cfd_db", "s", N);
  grow("ip_cfd_mtype", "s", N);
  grow("ip_node_cfd_force", "r", 3 * nodes);
  grow("ip_cfd_solid", "i", 2LL * n1.elements);
  grow("ip_cfd_face", "i", n1.faces);
  grow("ip_cfd_psmooth", "s", 2 * faces);
  init_cfd_pint();
  // The counts are not needed again, since they repeat those of pass 1.
  init_cfd(2);
  init_cfd_structure_interaction_info();
  init_cfd_sources();
  init_cfd_reactive_particles();
  init_cfd_undex_control();
}

// Values of the gas commands that select a branch this build does not have.
void cfd_check_commands() {
  using namespace gasgrid;
  if (records(kDomainKeyword) != 1) return;
  const Domain d = domain();
  for (int32_t k = 1; k <= records(kInteractionKeyword); ++k) {
    const std::string title = preprocess::record_text(kInteractionKeyword, 1, 160, k);
    const int32_t h = title.find_first_not_of(' ') != std::string::npos ? 1 : 0;
    // Write face data flag: 0 or 1.
    const int32_t faces = record_int(kInteractionKeyword, 2, k);
    if (faces != 0 && faces != 1) korvane::error0(kInteractionKeyword, k, 1 + h, 2, 171, 1);
    // Interaction types: 0 or 1 blocked, 2 porous, 3 blocked (alternative).
    const int32_t type = record_int(kInteractionKeyword, 5, k);
    if (type < 0 || type > 3) korvane::error0(kInteractionKeyword, k, 2 + h, 3, 171, 1);
  }
  // A sensor on a reactive gas particle needs particles to follow.
  const auto rec_count = records(100);
  for (int32_t k = 1; k <= rec_count; ++k)
    if (record_int(100, 2, k) == -6 && records(kReactiveKeyword) == 0) korvane::error0(100, k, 1, 2, 15300, 1);
}
