// The particle domain set-up pass: the domain record completed and echoed,
// the sub-domains put in their final slot order, every sub-domain filled
// and echoed, the sub-domain table written, the explosive particles handed
// to the detonation set-up, and the domain-wide values the particle step
// needs. A run whose particles come from a particle restart file generates
// none: it rebuilds and echoes the sub-domain ranges of the imported ones.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/materials/mat_input.h"
#include "solver/materials/mat_models.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_fill.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/topology/init_misc.h"
#include "solver/util/bucket_cell.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace ef = korvane::echo_fields;

namespace {

void section(const std::string& title) {
  korvane::write_iinfo(title, 0, static_cast<int32_t>(title.size()), 0);
  korvane::write_blank();
}

// An unknown code gives an empty name, on which domain_echo leaves the kernel line out.
std::string kernel_name(int32_t code) {
  return code == 0 ? "cubic spline" : code == 1 ? "Wendland C2" : code == 2 ? "Wendland C4" : "";
}

// Domain echo.
void domain_echo(const int32_t* codes) {
  // The boundary codes come in as an argument because the domain record holds them capped at 1 by
  // the time this runs; a code of 7 is stored as 1 but echoed as 7.
  section("[ PARTICLE DOMAIN ]");
  const auto rd = db_segment(ip_pdomain_rdata);
  const int32_t type = ival(kDomain, 1, 1), id = ival(kDomain, 2, 1);
  ef::echo_c("  Entity type", type == 0 && id == 0 ? std::string() : ef::entity_name(type));
  ef::echo_i("  Entity ID", id == -100 ? 0 : id);
  ef::echo_i("  Total number of particles", particles());
  ef::echo_r("  Friction coefficient", rd(18));
  ef::echo_r("  Penalty stiffness", std::fabs(rd(19)));
  ef::echo_r("  Temporal impulse smoothing", rd(27));
  ef::echo_c("  Spatial impulse smoothing", rd(28) >= 1.0f ? "yes" : "no");
  const char* box[6] = {"  x0", "  y0", "  z0", "  x1", "  y1", "  z1"};
  for (int k = 0; k < 6; ++k) ef::echo_r(box[k], rd(1 + k));
  const char* bc[6] = {"  bcx0", "  bcy0", "  bcz0", "  bcx1", "  bcy1", "  bcz1"};
  for (int k = 0; k < 6; ++k) ef::echo_i(bc[k], codes[k]);
  ef::echo_i("  ctype", iglobal(w::particle_contact_type));
  const std::string kernel = kernel_name(db_segment(ip_pdomain_idata)(38));
  if (!kernel.empty()) ef::echo_c("  SPH kernel type", kernel);
  korvane::write_blank();
}

// Largest steps the filled sub-domains allow, by kind. They start at 1e20 so that a kind without
// particles never wins the minimum at the end of the set-up. The explosive has two because its two
// limits go to different final values.
struct Bounds {
  double soil = 1e20, gas = 1e20, explosive1 = 1e20, explosive2 = 1e20;
};

// Writes the ten-word record of a slot; slot 3 owns words 21 to 30. The record is cleared first,
// so words 5 to 10 are 0 afterwards, among them word 10, which the restart pass tests.
void set_slot(int32_t slot, int32_t id, int32_t type_code, int32_t count, int32_t part_flag) {
  const int64_t base = 10LL * (slot - 1);
  for (int j = 1; j <= 10; ++j) db_word(ip_pdomain_ipart, base + j) = 0;
  db_word(ip_pdomain_ipart, base + 1) = id;
  db_word(ip_pdomain_ipart, base + 2) = type_code;
  db_word(ip_pdomain_ipart, base + 3) = count;
  db_word(ip_pdomain_ipart, base + 4) = part_flag;
}

// Titles are stored as exactly 100 characters without a terminator: longer ones are cut, shorter
// ones padded with blanks. slot_title reads the same 100 characters back, trailing blanks
// included.
void set_slot_title(int32_t slot, const std::string& title) {
  std::string t = title.substr(0, std::min<size_t>(title.size(), 100));
  t.resize(100, ' ');
  std::memcpy(db_span(ip_pdomain_title, 100LL * (slot - 1) + 1, 100), t.data(), 100);
}

std::string slot_title(int32_t slot) { return std::string(db_span(ip_pdomain_title, 100LL * (slot - 1) + 1, 100), 100); }

// Slots of sub-domain commands plus those of particle parts. The restart path sets the second
// counter to 0, so only imported sub-domains count there.
int32_t slot_count() { return iglobal(w::pdomain_subdomains) + iglobal(w::pdomain_extra_domains); }

// Gas, explosive and soil echo values after the fill.
void kind_echo(const Fill& f, int32_t filled) {
  const SubCommand& s = *f.cmd;
  const KindParams& p = f.p;
  ef::echo_c("  TITLE", ef::trimmed(s.title));
  ef::echo_i("  Sub-domain ID", s.id);
  ef::echo_i("  Geometry ID", s.gid);
  ef::echo_c("  Material type", p.name);
  ef::echo_r("  Density", p.rho);
  if (s.kind == kSoil) {
    ef::echo_r("  Grain contact stiffness", p.k);
    ef::echo_r("  Grain contact friction", p.mu);
    ef::echo_r("  Grain contact damping", p.zeta);
    ef::echo_r("  Fill fraction", p.F);
    ef::echo_r("  Shear cap", p.cap);
  } else {
    ef::echo_r("  Specific internal energy", p.e);
    ef::echo_r("  gamma", p.gamma);
    ef::echo_r("  Co-volume", p.F);
    if (s.kind == kExplosive) {
      // A negative velocity is a curve number with its sign turned: -12 is echoed as curve 12.
      if (p.D < 0.0) ef::echo_i("  Detonation velocity curve", static_cast<int32_t>(std::lround(-p.D)));
      else ef::echo_r("  Detonation velocity", p.D);
    }
  }
  ef::echo_r("  Deactivation time", p.td);
  // The particles placed hold the sub-domain's whole volume.
  const double volume = filled >= 1 ? f.V : 0.0;
  ef::echo_r("  Volume", volume);
  ef::echo_r("  Mass", p.rho * volume);
  // The energy p.e is multiplied by the volume, not by the mass, so it is an energy per unit
  // volume. Soil brings none.
  ef::echo_r("  Internal energy", (s.kind == kSoil ? 0.0 : p.e) * volume);
  ef::echo_i("  Number of particles", filled);
  ef::echo_r("  Particle mass (min)", p.m);
  ef::echo_r("  Particle mass (max)", p.m);
  ef::echo_r("  Particle radius", f.largest_radius);
  korvane::write_blank();
}

void sph_echo(const Fill& f, int32_t filled) {
  const SubCommand& s = *f.cmd;
  ef::echo_c("  TITLE", ef::trimmed(s.title));
  ef::echo_i("  Sub-domain ID", s.id);
  ef::echo_i("  Geometry ID", s.gid);
  ef::echo_i("  Material ID", mat_i2u(f.material));
  // A time of 0 on the command means no deactivation and is shown as 1e20, the value the particles
  // get as well.
  ef::echo_r("  Deactivation time", s.r[6] == 0.0 ? 1e20 : s.r[6]);
  ef::echo_i("  correction", f.corr);
  ef::echo_c("  E2S", f.e2s == 0 ? "no" : f.e2s == 1 ? "random packing" : "HCP");
  const bool relax = db_segment(ip_pdomain_idata)(50) != 0;
  ef::echo_c("  E2S relaxation", relax ? "yes" : "no");
  if (relax) {
    const auto rd = db_segment(ip_pdomain_rdata);
    ef::echo_r("  E2S relax max displacement", rd(90));
    ef::echo_r("  E2S relax support", rd(91));
    ef::echo_r("  E2S relax tolerance", rd(92));
  }
  ef::echo_i("  slide", static_cast<int32_t>(std::lround(s.r[5])));
  // A lattice's particles hold the sub-domain's whole volume, however many
  // it placed.
  const bool whole = !f.from_lists && f.e2s == 0 && filled >= 1 && count(kWaterTunnel) == 0;
  // Three cases: particles from lists carry their own summed volume, a full lattice the whole
  // volume, and otherwise the volume shrinks with the share placed. With V = 2, N = 1000 and 900
  // placed it is 1.8.
  const double volume = f.from_lists ? f.list_volume : whole ? f.V : static_cast<double>(filled) * f.V / std::max(f.N, 1);
  ef::echo_r("  Volume", volume);
  ef::echo_r("  Mass", f.from_lists ? f.list_mass : f.rho_sph * volume);
  ef::echo_r("  Internal energy", 0.0);
  ef::echo_i("  Number of particles", filled);
  ef::echo_r("  Particle mass (min)", f.mass_min);
  ef::echo_r("  Particle mass (max)", f.mass_max);
  ef::echo_r("  Smoothing length (min)", f.h_min);
  ef::echo_r("  Smoothing length (max)", f.h_max);
  korvane::write_blank();
}

// Energy particle q brings into the run as the set-up books it: a gas
// particle its thermal motion and internal energy, an explosive one its
// detonation motion and energy and its reactant.
double set_up_energy(int32_t kind, int32_t q) {
  // Reads the arrays the fill or the restart file has already written, so it must be called after
  // them, and before the detonation pass merges the explosive's separate motion into its velocity
  // and internal energy.
  const double mq = db_word(ip_pdomain_mass, q);
  if (kind == kGas) {
    const auto velo = db_segment(ip_pdomain_velo);
    double v2 = 0.0;
    for (int a = 0; a < 3; ++a) v2 += static_cast<double>(velo(4LL * (q - 1) + 1 + a)) * velo(4LL * (q - 1) + 1 + a);
    return 0.5 * mq * v2 + db_word(ip_pdomain_eint, q);
  }
  // An explosive particle has five words here: three components of the detonation motion, its
  // energy in the fourth, and a fifth not counted. Particle 3 starts at word 11.
  if (kind == kExplosive) {
    const auto edet = db_segment(ip_pdomain_edet);
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) d2 += static_cast<double>(edet(5LL * (q - 1) + 1 + a)) * edet(5LL * (q - 1) + 1 + a);
    return 0.5 * mq * d2 + edet(5LL * (q - 1) + 4) + db_word(ip_pdomain_reactant, q);
  }
  return 0.0;
}

// The restart branch: sub-domain ranges and echoes of imported particles.
void restart_branch(Tables& t) {
  // Replaces the 2.5 that the caller has set before this branch.
  rglobal(w::sph_smoothing_max) = 3.0;
  const int32_t n = particles();
  const auto type = db_segment(ip_pdomain_type);
  const auto mass = db_segment(ip_pdomain_mass);
  const int32_t slots = slot_count();
  // Slots in the order of their particles.
  struct Slot {
    int32_t first, last, number;
    int32_t record[10];
    std::string title;
  };
  std::vector<Slot> list;
  for (int32_t k = 1; k <= slots; ++k) {
    // A slot without particles keeps first = n + 1 and last = 0, which sorts it behind the slots
    // that have some. Ranges are found by comparing each particle's type with the slot's id, so
    // this must run before the caller turns those ids into group numbers.
    Slot s{n + 1, 0, 0, {}, slot_title(k)};
    for (int j = 0; j < 10; ++j) s.record[j] = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 1 + j);
    for (int32_t p = 1; p <= n; ++p)
      if (type(p) == s.record[0]) s.first = std::min(s.first, p), s.last = std::max(s.last, p), ++s.number;
    list.push_back(s);
  }
  // The stable sort leaves empty slots, which share the same first, in their old order.
  std::stable_sort(list.begin(), list.end(), [](const Slot& a, const Slot& b) { return a.first < b.first; });
  for (size_t k = 0; k < list.size(); ++k) {
    Slot& s = list[k];
    const int32_t slot = static_cast<int32_t>(k + 1);
    s.record[2] = s.number;
    // The records and titles were copied into the list beforehand, so writing the sorted slots
    // over the old ones loses nothing.
    for (int j = 0; j < 10; ++j) db_word(ip_pdomain_ipart, 10LL * (slot - 1) + 1 + j) = s.record[j];
    // The title of the command with the slot's id; the id itself otherwise.
    for (size_t o = 0; o < t.sub.size(); ++o)
      if (t.sub[o].id == s.record[0]) {
        std::string title;
        int32_t has = 0;
        korvane::set_title(t.sub[o].title, title, has, 80);
        s.title = title_adjust(title, s.record[0], 160).substr(0, 100);
        // Writes word w, from 1, of the hundred-word record of command o, which counts from 0.
        auto isub = [&](int w, int32_t v) { db_word(ip_pdomain_isub, 100LL * o + w) = v; };
        isub(2, t.sub[o].kind);
        isub(3, t.sub[o].type_code % 1000);
        // An empty slot gets the reversed range n + 1 to 1, so with particles present a loop from
        // the first to the last word does not run.
        isub(5, s.number > 0 ? s.first : n + 1);
        isub(6, s.number > 0 ? s.last : 1);
        isub(7, s.record[0]);
        // Smoothed-particle type codes are 4000 plus the internal material number: 4007 is
        // material 7. The other kinds store 0.
        isub(8, kind_of(s.record[1]) == kSph ? s.record[1] - 4000 : 0);
      }
    set_slot_title(slot, s.title);
    // Echo.
    const int32_t kind = kind_of(s.record[1]);
    // The imported particles bring their energy as placed ones do: the
    // energy balance of the run (and its health check) starts from it.
    for (int32_t p = s.first; p <= s.last && s.number > 0; ++p)
      if (type(p) == s.record[0]) rglobal(w::particle_internal_energy) += set_up_energy(kind, p);
    double total = 0.0, last_mass = 0.0;
    for (int32_t p = s.first; p <= s.last && s.number > 0; ++p) total += mass(p), last_mass = mass(p);
    ef::echo_c("  Sub-domain type", kind == kGas ? "Air" : kind == kExplosive ? "High explosive" : kind == kSoil ? "Soil" : "SPH");
    ef::echo_c("  TITLE", ef::trimmed(s.title));
    ef::echo_i("  Sub-domain ID", s.record[0]);
    const float death = s.number > 0 ? db_word(ip_pdomain_tdeath, s.first) : 1e20f;
    if (kind == kSph) {
      const int32_t m = s.record[1] - 4000;
      ef::echo_i("  Material ID", m >= 1 ? mat_i2u(m) : 0);
      ef::echo_r("  Mass", total);
      ef::echo_i("  Number of particles", s.number);
      ef::echo_r("  Particle mass", last_mass);
      const int32_t ns = block(4), c123 = block(1) + block(2) + block(3);
      // This array is laid out in blocks of ns values, so adding ns to the particle's number
      // within its group picks the second block, the smoothing length.
      const double h = s.number > 0 ? db_word(ip_pdomain_cmat_sph, ns + s.last - c123) : 0.0;
      ef::echo_r("  Smoothing length", h);
      ef::echo_r("  Deactivation time", death);
      // Slide is the fourteenth history block, hence the offset of 13 * ns. The end of the set-up
      // writes the same place when a command overrides the imported value.
      const double slide = s.number > 0 ? db_word(ip_pdomain_hist, 13LL * ns + s.first - c123) : 0.0;
      ef::echo_i("  slide", static_cast<int32_t>(std::lround(slide)));
    } else {
      ef::echo_c("  Material type", preset_name(s.record[1]));
      if (kind == kGas) {
        ef::echo_r("  Particle mass", last_mass);
        ef::echo_i("  Number of particles", s.number);
        ef::echo_r("  Mass", total);
      } else {
        ef::echo_r("  Mass", total);
        ef::echo_i("  Number of particles", s.number);
        ef::echo_r("  Particle mass", last_mass);
      }
      ef::echo_r("  Deactivation time", death);
    }
    korvane::write_blank();
  }
}

}  // namespace

// Runs the whole set-up, and its order matters. Boundary codes and counters are prepared first,
// then particle restart files are read. Depending on the flag after that read, either
// restart_branch rebuilds the slots or the commands are filled one by one, each adding its energy
// and tightening the step bounds. Only then are explosive particles given detonation times,
// sub-domain ids replaced by group numbers, and the step limits, bucket grid and defaults stored,
// since these need the final particles and radii.
void init_particle_domain_2() {
  Tables& t = tables();
  // Particle lists.
  {
    int32_t n = 0;
    // The first call, with null arrays, asks only for the number of entries; the arrays are then
    // sized and the second call fills them.
    particle_sph_read_list(1, n, nullptr, nullptr, nullptr, nullptr, nullptr);
    t.list_id.assign(static_cast<size_t>(n), 0);
    t.list_spacing.assign(static_cast<size_t>(n), 0.0f);
    t.list_x = t.list_y = t.list_z = t.list_spacing;
    if (n >= 1) particle_sph_read_list(2, n, t.list_id.data(), t.list_spacing.data(), t.list_x.data(), t.list_y.data(), t.list_z.data());
  }
  // Must be 0 before either branch below, because both only add to it.
  rglobal(w::particle_internal_energy) = 0.0;
  rglobal(w::sph_smoothing_max) = 2.5;
  reseed();
  rglobal(w::dt_sph) = 1e20;
  // Boundary codes: the codes as read, with 1 where a symmetry plane lies on a face.
  auto id = db_segment(ip_pdomain_idata);
  auto rd = db_segment(ip_pdomain_rdata);
  int32_t codes[6];
  for (int k = 0; k < 6; ++k) codes[k] = id(20 + k);
  {
    const auto dir = db_segment(ip_symm_plane_dir);
    const auto at = db_segment(ip_symm_plane_coord);
    const double tol = std::max(rglobal(w::symmetry_tolerance), 0.0);
    for (int a = 0; a < 3; ++a) {
      // The index 3 * a + a + 1 gives 1, 5 and 9, the diagonal of three direction vectors: plane a
      // counts only if its normal has the component 1 along axis a. The test against the count
      // comes before the read.
      if (iglobal(165 + a) == 0 || 3 * a + a + 1 > dir.count || dir(3 * a + a + 1) != 1.0) continue;
      const double c = 3 * a + a + 1 <= at.count ? at(3 * a + a + 1) : 0.0;
      if (std::fabs(c - rd(1 + a)) <= tol) codes[a] = 1;
      if (std::fabs(c - rd(4 + a)) <= tol) codes[3 + a] = 1;
    }
  }
  // From here on the record holds at most 1, while codes keeps the larger values for the echo and
  // for the fill.
  for (int k = 0; k < 6; ++k) id(20 + k) = std::min(codes[k], 1);
  if (iglobal(w::unit_system) < 1) stop(kDomain, 1, 1, 1, 22);
  domain_echo(codes);
  // Particles of particle restart files.
  if (t.restart_flag > 0) {
    // The imported sub-domains are the only slots.
    iglobal(w::pdomain_subdomains) = t.imported_subdomains;
    iglobal(w::pdomain_extra_domains) = 0;
  }
  // The flag is cleared and then tested again after the reading call, so the branch taken below
  // depends on what that call leaves in it, not on the value it had on entry.
  t.restart_flag = 0;
  particle_read_restart_bin_1(t);
  const bool restarted = t.restart_flag > 0;
  // Words 45 to 48 hold the detonation and step values of the earlier run. They are saved here
  // because the end of the set-up writes the same words; in a fresh run 1e20 leaves every minimum
  // unchanged.
  double rb[4] = {1e20, 1e20, 1e20, 1e20};
  if (restarted)
    for (int k = 0; k < 4; ++k) rb[k] = rd(45 + k);
  // Imported particles must belong to a sub-domain command.
  {
    const auto type = db_segment(ip_pdomain_type);
    for (int32_t p = 1; p <= particles(); ++p) {
      const int32_t sid = type(p);
      // A particle with type 0 belongs to no sub-domain and is let through.
      if (sid == 0) continue;
      bool known = false;
      for (const SubCommand& s : t.sub) known = known || s.id == sid;
      if (!known) stop_value(kDomain, 1, 1, 1, 326, sid);
    }
  }
  section("[ PARTICLE SUB-DOMAINS ]");
  Bounds b;
  double det_a = 1e20, det_b = 1e20;
  if (restarted) {
    det_a = rb[0], det_b = rb[1];
    restart_branch(t);
  } else {
    // Slots: commands of each kind in ordinal order, the particle parts of
    // their kind behind them.
    int32_t kinds[5] = {};
    for (const SubCommand& s : t.sub)
      if (s.count > 0 && s.type_code != 1003) ++kinds[s.kind];
    // Commands with type code 1003 or without particles are not counted here and get no slot.
    int32_t blocks[5] = {kinds[1], kinds[2], kinds[3], 0, 0};
    const int32_t total_slots = kinds[1] + kinds[2] + kinds[3] + kinds[4];
    for (int32_t k = 1; k <= std::min(total_slots, 100); ++k) set_slot(k, 0, 0, 0, 0);
    init_pdomain_part_count(t, blocks[2], blocks[1], blocks, 3);
    // The start of each kind's slots is computed after the part count call, which is handed the
    // block sizes. With 2, 1, 1 and 1 commands of the four kinds and no parts, the kinds start at
    // slots 1, 3, 4 and 5.
    int32_t next_slot[5] = {0, 1, 1 + blocks[0], 1 + blocks[0] + blocks[1], 1 + blocks[0] + blocks[1] + blocks[2]};
    iglobal(w::pdomain_subdomains) = total_slots;
    if (iglobal(w::run_report) == 1 && korvane::ascii_unit(kSubUnit)) {
      const std::string rule =
          "#------------------------------------------------------------------------------------------------------|--------|";
      korvane::ascii_write_line(kSubUnit, rule);
      korvane::ascii_write_line(kSubUnit,
                                "#                                                title                                                 |   id   |");
      korvane::ascii_write_line(kSubUnit, rule);
    }
    int32_t next_particle[5] = {0, 1, block(1) + 1, block(1) + block(2) + 1, block(1) + block(2) + block(3) + 1};
    int32_t isph_record = 0, last_isph = 0;
    auto ptype = db_segment(ip_pdomain_type);
    auto pid = db_segment(ip_pdomain_id);
    for (size_t o = 0; o < t.sub.size(); ++o) {
      SubCommand& s = t.sub[o];
      const int32_t ordinal = static_cast<int32_t>(o + 1);
      // Word 6 of the latest smoothed-particle record moves on with every later command, up to and
      // including the one that opens the next record. For commands smoothed, gas, smoothed, the
      // first record ends with 3 and the second with 3.
      if (last_isph > 0) db_word(ip_pdomain_isph, 100LL * (last_isph - 1) + 6) = ordinal;
      const int32_t first = next_particle[s.kind];
      const int32_t N = s.type_code == 1003 ? 0 : s.count;
      if (s.kind == kSph && N > 0) {
        last_isph = ++isph_record;
        db_word(ip_pdomain_isph, 100LL * (last_isph - 1) + 6) = ordinal;
      }
      if (N <= 0) continue;
      // The cursor moves on by the number planned, not the number placed, so later sub-domains
      // keep their ranges even if this one is not filled completely.
      next_particle[s.kind] += N;
      Fill f;
      f.ordinal = ordinal;
      f.first = first;
      f.N = N;
      f.V = s.volume;
      f.cmd = &s;
      for (int k = 0; k < 6; ++k) f.box[k] = rd(1 + k), f.codes[k] = codes[k];
      sub_domain_boxes(f);
      std::string title;
      int32_t has = 0;
      korvane::set_title(s.title, title, has, 80);
      if (s.kind != kSph) {
        sub_domain_parameters(f);
      } else {
        f.isph_record = isph_record;
        f.material = s.type_code - 4000;
        f.mtype = mat_type(f.material);
        f.e2s = static_cast<int32_t>(std::lround(s.r[4]));
        sph_parameters(f);
      }
      // Slots are handed out per kind, so the slot order follows the kinds although the commands
      // may come in mixed order.
      const int32_t slot = next_slot[s.kind]++;
      set_slot(slot, s.id, s.type_code, N, 0);
      ef::echo_c("  Sub-domain type", s.kind == kGas ? "Air" : s.kind == kExplosive ? "High explosive" : s.kind == kSoil ? "Soil" : "SPH");
      const int32_t placed = s.kind == kSph ? fill_sph(f) : fill_random_packing(f);
      if (placed <= 0) stop(kSubContext + s.kind, s.record, title_lines(kSub, s.record), 1, 287);
      // The fill may report more than was planned; the range of this sub-domain must not run into
      // the next one.
      int32_t filled = std::min(placed, N);
      // Deactivation time of the slots.
      auto tdeath = db_segment(ip_pdomain_tdeath);
      // A negative entry names a curve by its user number. It is stored as minus the internal
      // curve number, so the sign tells curve and time apart: user curve 12 found at position 3
      // gives -3. A curve that is not found stops the run.
      if (s.r[6] < 0.0) {
        const int32_t uid = static_cast<int32_t>(std::lround(-s.r[6]));
        const int32_t k = curve_u2i(uid, 0);
        if (k < 1) stop_value(kSubContext + s.kind, s.record, title_lines(kSub, s.record) + 1, 8, 143, uid);
        for (int32_t q = first; q < first + N; ++q) tdeath(q) = static_cast<float>(-k);
      } else {
        for (int32_t q = first; q < first + N; ++q) tdeath(q) = static_cast<float>(s.r[6] == 0.0 ? 1e20 : s.r[6]);
      }
      if (s.kind == kSoil && f.p.grains >= 1) write_grain_deck(ordinal, s.record, f.p.grains, first, filled);
      const double m = s.kind == kSph ? (f.from_lists ? 0.0 : f.rho_sph * f.V / N) : f.p.m;
      // Planned particles that were not placed are marked as leaked but still get a mass, which
      // also goes into the fourth velocity word. With first = 101, N = 50 and 48 placed, these are
      // particles 149 and 150.
      for (int32_t q = first + filled; q < first + N; ++q) {
        db_word(ip_pdomain_leak, q) = 1;
        db_word(ip_pdomain_mass, q) = static_cast<float>(m);
        db_word(ip_pdomain_velo, 4LL * (q - 1) + 4) = static_cast<float>(m);
        db_word(ip_pdomain_xi, q) = static_cast<float>(s.kind == kGas || s.kind == kExplosive ? f.p.xi : 0.0);
      }
      // Only placed particles get the sub-domain id. The group numbering and the default ids
      // further down treat a 0 in these arrays as unassigned.
      for (int32_t q = first; q < first + filled; ++q) ptype(q) = s.id, pid(q) = ordinal;
      const int64_t ib = 100LL * (ordinal - 1);
      for (int j = 1; j <= 100; ++j) db_word(ip_pdomain_isub, ib + j) = 0;
      db_word(ip_pdomain_isub, ib + 2) = s.kind;
      db_word(ip_pdomain_isub, ib + 3) = s.type_code % 1000;
      db_word(ip_pdomain_isub, ib + 5) = first;
      // With a water tunnel in the run the range covers all planned particles; otherwise it ends
      // at the last one placed.
      db_word(ip_pdomain_isub, ib + 6) = count(kWaterTunnel) > 0 ? first + N - 1 : first + filled - 1;
      db_word(ip_pdomain_isub, ib + 7) = s.id;
      db_word(ip_pdomain_isub, ib + 8) = s.kind == kSph ? f.material : 0;
      db_word(ip_pdomain_rsub, ib + 11) = static_cast<float>(s.kind == kSph ? 0.0 : s.kind == kSoil ? f.p.Mair : f.p.M);
      // Energies of the placed particles.
      for (int32_t q = first; q < first + filled; ++q) rglobal(w::particle_internal_energy) += set_up_energy(s.kind, q);
      if (s.kind == kSph && f.mtype == 73 && filled > 0) {
        const int32_t c123 = block(1) + block(2) + block(3);
        // Material records are 200 words long. The particle range is passed as numbers within the
        // smoothed group, hence c123 taken off both ends.
        double* rec = db_segment(ip_mat_parm).ptr + 200LL * (f.material - 1);
        if (init_mat_ceramic_icoce_sph(rec, db_segment(ip_pdomain_hist).ptr, first - c123, first + filled - 1 - c123,
                                       f.V, N, block(4)) != 0)
          stop_icoce_point_above_cap(f.material, rec);
      }
      if (s.kind == kSph) {
        if (count(kStressFunction) > 0) init_stress_function_sph(s.id, f.material, f.mtype, first, first + filled - 1);
        if (count(kFlowVariation) > 0) random_flow_stress_variation_sph(s.id, f.material, f.mtype, first, first + filled - 1);
      }
      const std::string shown = title_adjust(title, s.id, 160);
      if (s.kind == kSph) sph_echo(f, filled);
      else kind_echo(f, filled);
      set_slot_title(slot, shown.substr(0, 100));
      // Step bounds.
      const double c = f.p.Mair > 0.0 ? std::sqrt(3.0 * f.p.R * f.p.T / f.p.Mair) : 0.0;
      // The first particle's radius stands for the whole sub-domain in these bounds.
      const double r1 = db_word(ip_pdomain_rad, first);
      // The time a particle at that speed needs to travel its own radius.
      if (s.kind == kGas && c > 0.0) b.gas = std::min(b.gas, r1 / c);
      if (s.kind == kExplosive && c > 0.0) {
        b.explosive1 = std::min(b.explosive1, static_cast<double>(0.04f) * r1 / c);
        b.explosive2 = std::min(b.explosive2, 3.5 * r1 / c);
      }
      if (s.kind == kSoil) {
        const double kp = f.p.k * f.tile / length_factor();
        // Contact limit of a damped spring: sqrt(m / k) times a factor that falls as damping
        // rises. With zeta = 0 the bracket is 1, with zeta = 0.5 it is 1.118 - 0.5 = 0.618. Zero
        // stiffness sets no limit.
        if (kp > 0.0)
          b.soil = std::min(b.soil, std::sqrt(f.p.m / kp) * static_cast<double>(0.45f) *
                                        (std::sqrt(f.p.zeta * f.p.zeta + 1.0) - f.p.zeta));
      }
      // Smoothed particles have a limit of their own, kept apart from the contact step that is
      // built from the other kinds.
      if (s.kind == kSph && f.c2 > 0.0 && f.f > 0.0)
        rglobal(w::dt_sph) = std::min(rglobal(w::dt_sph), static_cast<double>(0.7f) * f.h_min / (f.c2 * f.f));
    }
    // Parts reserved for particles.
    if (iglobal(w::pdomain_extra_domains) > 0) {
      int32_t slot = 0;
      for (int32_t k = 1; k <= slot_count(); ++k) {
        // Word 4 is the part flag of set_slot; slots of ordinary commands have 0 there. The parts
        // come after the command loop, so the cursors passed on already stand behind the particles
        // of the commands.
        if (db_word(ip_pdomain_ipart, 10LL * (k - 1) + 4) == 0) continue;
        slot = k;
        reserve_part_particles(t, slot, next_particle[kExplosive], next_particle[kSoil], b.soil);
      }
    }
    // Sub-domain table rows.
    for (int32_t k = 1; k <= slot_count(); ++k) {
      const int32_t sid = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 1);
      korvane::ascii_write(kSubUnit, "(a2,a100,i10)", std::string("#%"), slot_title(k), sid);
      db_word(ip_pdomain_subid, k) = sid;
    }
    korvane::ascii_write_line(kSubUnit, "#");
  }
  // Explosive particles: detonation times, then group numbers.
  {
    const int32_t h0 = block(1) + 1, h1 = block(1) + block(2);
    auto tdet = db_segment(ip_pdomain_tdet);
    // Imported explosive particles keep the detonation times they were read with.
    if (!restarted) {
      for (int32_t p = h0; p <= h1; ++p) tdet(p) = 1e10f;
      init_particle_domain_det_time(h0, h1, det_a, det_b);
    }
    auto type = db_segment(ip_pdomain_type);
    const int32_t n = particles();
    int32_t group = 1;
    for (int32_t p = 1; p <= n; ++p) {
      const int32_t current = type(p);
      type(p) = group;
      // The next particle still holds its sub-domain id when it is compared, since the loop
      // overwrites only the current one. A change to 0 opens no new group: ids 7, 7, 0, 9, 9
      // become 1, 1, 1, 2, 2.
      if (p < n && type(p + 1) != current && type(p + 1) != 0) ++group;
    }
    auto active = db_segment(ip_pdomain_active);
    auto coord = db_segment(ip_pdomain_coord);
    auto rad = db_segment(ip_pdomain_rad);
    auto velo = db_segment(ip_pdomain_velo);
    auto eint = db_segment(ip_pdomain_eint);
    auto edet = db_segment(ip_pdomain_edet);
    auto cinit = db_segment(ip_pdomain_cinit);
    auto mass = db_segment(ip_pdomain_mass);
    for (int32_t p = h0; p <= h1; ++p) {
      // A negative detonation time means the particle has already detonated when the run starts,
      // so it is switched to its burnt state here instead of in a later step.
      if (!restarted && tdet(p) < 0.0f && db_word(ip_pdomain_leak, p) == 0 && db_word(ip_pdomain_vdet, p) != 0.0f) {
        active(p) = 1;
        // The radius is kept twice, in its own array and in the fourth position word, and both
        // must change together.
        rad(p) = coord(4LL * (p - 1) + 4) = cinit(5LL * (p - 1) + 5);
        double v[3], d[3], v2 = 0, d2 = 0, w2 = 0;
        for (int a = 0; a < 3; ++a) {
          v[a] = velo(4LL * (p - 1) + 1 + a), d[a] = edet(5LL * (p - 1) + 1 + a);
          v2 += v[a] * v[a], d2 += d[a] * d[a], w2 += (v[a] + d[a]) * (v[a] + d[a]);
          velo(4LL * (p - 1) + 1 + a) = static_cast<float>(v[a] + d[a]);
        }
        const double m = mass(p);
        // Adding the two velocities changes the kinetic energy, so the internal energy takes up
        // the difference. With m = 2, v = 1 and d = 3 along one axis and energies of 10 and 5, the
        // total is 10 + 15 = 25; the new motion holds 16, leaving 9.
        eint(p) = static_cast<float>((0.5 * m * (v2 + d2) + eint(p) + edet(5LL * (p - 1) + 4)) - 0.5 * m * w2);
        // The detonation share is now part of the velocity and the internal energy; left here it
        // would be counted twice.
        for (int j = 1; j <= 5; ++j) edet(5LL * (p - 1) + j) = 0.0f;
      }
    }
  }
  // Sub-domains read back from particle restart files keep the commands'
  // deactivation time and slide.
  if (restarted) {
    // Slots lie in the order of their particles, so the first particle of each is found by adding
    // up the counts in word 3.
    int32_t first = 1;
    for (int32_t k = 1; k <= slot_count(); ++k) {
      const int32_t sid = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 1), n = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 3);
      if (db_word(ip_pdomain_ipart, 10LL * (k - 1) + 10) == 1)
        for (const SubCommand& s : t.sub) {
          if (s.id != sid) continue;
          // A 0 on the command leaves the imported deactivation time in place, and the slide below
          // is treated the same way.
          if (s.r[6] != 0.0)
            for (int32_t p = first; p < first + n; ++p) db_word(ip_pdomain_tdeath, p) = static_cast<float>(s.r[6]);
          if (kind_of(db_word(ip_pdomain_ipart, 10LL * (k - 1) + 2)) == kSph && s.r[5] != 0.0) {
            const int32_t ns = block(4), c123 = block(1) + block(2) + block(3);
            for (int32_t p = first; p < first + n; ++p)
              db_word(ip_pdomain_hist, 13LL * ns + p - c123) = static_cast<float>(s.r[5]);
          }
        }
      first += n;
    }
  }
  // Step bounds.
  rglobal(w::dt_particle_contact) = std::min({rb[2], b.soil, b.gas, b.explosive1});
  rd(45) = static_cast<float>(det_a);
  rd(46) = static_cast<float>(det_b);
  rd(47) = static_cast<float>(rglobal(w::dt_particle_contact));
  rd(48) = static_cast<float>(std::min({rb[3], b.soil, b.gas, b.explosive2}));
  // Bucket grid of the particle step.
  {
    double vol = 1.0, ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = rd(4 + a) - rd(1 + a), vol *= ext[a];
    // Bucket edge chosen so that a bucket holds about 100 particles on average. A box of 10 by 10
    // by 10 with 100000 particles gives an edge of 1 and 1000 buckets.
    const double edge = std::cbrt(vol * 100.0 / std::max(particles(), 1));
    // The bucket rows hold one cell per particle (and the cell index of the
    // step one more): a long, thin box would ask for more along its long side.
    int32_t n[3];
    // The cap of 2.0e9 keeps the quotient within a 32-bit integer before the cast, and a side
    // thinner than one edge still gets one bucket.
    for (int a = 0; a < 3; ++a) n[a] = std::max(1, static_cast<int32_t>(std::floor(std::min(ext[a] / edge, 2.0e9))));
    korvane::limit_cell_counts(n, std::max(particles() - 1, 1));
    for (int a = 0; a < 3; ++a) id(10 + a) = n[a];
    for (int k = 0; k < 6; ++k) rd(7 + k) = rd(1 + k);
  }
  // Per-particle defaults.
  {
    auto pid = db_segment(ip_pdomain_id);
    auto tdeath = db_segment(ip_pdomain_tdeath);
    auto crad = db_segment(ip_pdomain_crad);
    const auto rad = db_segment(ip_pdomain_rad);
    int32_t first = 1;
    for (int32_t k = 1; k <= std::min(slot_count(), 100); ++k) {
      const int32_t n = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 3);
      // Particles that still have id 0, such as planned ones that were not placed, take the number
      // of the slot whose range they lie in.
      for (int32_t p = first; p < first + n && p <= particles(); ++p)
        if (pid(p) == 0) pid(p) = k;
      first += n;
    }
    for (int32_t p = 1; p <= particles(); ++p) {
      // A time of 0 stands for no deactivation and becomes a time the run does not reach.
      if (tdeath(p) == 0.0f) tdeath(p) = 1e20f;
      // Taken after the detonation pass, so particles burnt at the start use their new radius.
      crad(p) = -rad(p);
    }
  }
  // The particle lists serve only the fill, so they are emptied once it is done.
  t.list_id.clear();
  t.list_spacing.clear();
  t.list_x.clear();
  t.list_y.clear();
  t.list_z.clear();
}

}  // namespace pdomain
