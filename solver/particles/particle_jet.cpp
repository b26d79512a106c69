// Jets of smoothed particles.
//
// *PARTICLE_SPH_JET follows the particles of one SPH sub-domain along a
// fixed axis (the jet of a shaped charge): at the steps it selects it builds
// an axial profile of the jet (mass, occupied length, fragments, tip), the
// jet radius from the free-surface particles, the centroid, mean velocity
// and strain rates of every cross-section and the mass, momentum and energy
// the jet carries; optionally it pulls surface particles that stray from the
// radius back towards it, so that the jet keeps a compact round section.
// Rows go to sph_jet.out, axial profiles and the mass over axial velocity to
// the binary series sph_jet.bout and sph_jet_cumulative_mass.bout, and the
// tip and momenta are offered to the deck functions (SC_jet).
//
// *PARTICLE_SPH_JET_LSC instead holds the particles of a thin slab on a
// rectangle against moving away from the rectangle's plane, with a
// relaxation time, and writes the impulse it applied to
// particle_sph_jet_lsc.out.
//
// Both share the mode word (iglobal word 3003) and the state segments
// ip_pdomain_ijet / ip_pdomain_rjet; the slab grid lives in ip_pdomain_gjet.
// The kinetic energy the velocity changes add or take is booked as external
// work, so that energy.out keeps its balance.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "io/bout.h"
#include "solver/deck/keyword.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/report/messages_units.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace pdomain {

namespace {

constexpr int kJetUnit = 150, kLscUnit = 157;
constexpr int kJetFile = 71, kJetStem = 70, kLscFile = 85;
constexpr int32_t kTwoJets = 14700;
// The slab grid: nodes along one edge of the rectangle and in the whole grid.
constexpr double kSlabEdgeNodes = 1e6, kSlabNodes = 4e6;
constexpr int32_t kSlabEdgeTooFine = 16400, kSlabGridTooFine = 16401;
// Largest number of axial intervals. Nodes run from 0 to N, so the arrays hold one entry more.
constexpr int kMaxNodes = 2000;
constexpr int kRows = 1000;

// A run continued from a store dump resumes the jet's binary series.
bool g_continued = false;

// Working arrays of one analysis: nodes 0..2000, reset at every call.
struct Nodes {
  std::array<double, kMaxNodes + 1> M, C, P, V, Lc, F, SR, SW, Rmin, Rad, W, WS, ER1, ER2, MJ, PJ, EJ;
  std::array<double, 3 * (kMaxNodes + 1)> XP, VV, XS;
  std::array<double, 2 * (kMaxNodes + 1)> JC;
  std::array<double, 10 * (kMaxNodes + 1)> profile;
  std::array<double, 2 * kRows> table;
};
// The single static instance keeps some 0.6 MB of arrays off the stack and reuses them at every
// call. Two analyses therefore cannot run at the same time, and values left by the last call
// remain until they are cleared.
Nodes& nodes() {
  static Nodes n;
  return n;
}

double velocity_factor() { return length_factor() / time_factor(); }
double pressure_factor() { return mass_factor() / (length_factor() * time_factor() * time_factor()); }
double rate_factor() { return 1.0 / time_factor(); }

// The output folder's path of a series name.
std::string series_path(const std::string& tail) { return korvane::file_name_path(kJetStem) + tail; }

std::string unit_text(int32_t quantity) {
  std::string u = korvane::get_quantity_string(quantity);
  u.erase(u.find_last_not_of(' ') + 1);
  return u;
}

bool series_due() { return korvane::ascii_series_due(); }
// The profile pass and the series output both ask this, so the series is written from a profile
// built in the same call.
bool frame_due() { return rglobal(w::since_frame) >= rglobal(w::frame_interval); }
bool at_start() { return rglobal(w::time) == rglobal(w::start_time); }

// Sub-domain record k (1..100) of a user id naming SPH particles, with the
// first and last particle of its slot; 0 when none.
int32_t sph_slot(int32_t sub_id, bool nonzero, int32_t& first, int32_t& last) {
  // Walks the slots in order and adds up their particle counts, because a slot's first particle
  // follows from the sizes before it. With slots of 500, 200 and 300, a match on the third gives
  // 701 to 1000. Type codes from 4000 up are smoothed particles; with nonzero set, id 0 matches
  // nothing.
  const auto ipart = db_segment(ip_pdomain_ipart);
  int32_t before = 0;
  for (int32_t k = 1; k <= 100 && 10LL * k <= ipart.count; ++k) {
    const int64_t b = 10LL * (k - 1);
    const int32_t n = ipart(b + 3);
    if (ipart(b + 1) == sub_id && ipart(b + 2) >= 4000 && (!nonzero || sub_id != 0)) {
      first = before + 1;
      last = before + n;
      return k;
    }
    before += n;
  }
  return 0;
}

// Volume of one particle of the slot starting at particle `first`: its mass
// over the density of its material.
double particle_volume(int32_t first) {
  // The first particle's mass (fourth velocity word) stands for the whole slot. The result is 0
  // when no record, material or density is found; the spacing derived from it is then 0, and the
  // node counts fall back to 2000 along the jet and 2 per slab edge.
  const auto idata = db_segment(ip_pdomain_idata);
  const auto isph = db_segment(ip_pdomain_isph);
  const auto velo = db_segment(ip_pdomain_velo);
  const auto parm = db_segment(ip_mat_parm);
  const int32_t ahead = idata(1) + idata(2) + idata(3);
  double volume = 0.0;
  for (int32_t j = 1; j <= idata(40) && 100LL * j <= isph.count; ++j) {
    const int64_t b = 100LL * (j - 1);
    if (isph(b + 3) + ahead != first) continue;
    const int32_t mat = isph(b + 1);
    const double rho = mat >= 1 && 200LL * mat <= parm.count ? parm(200LL * (mat - 1) + 1) : 0.0;
    if (4LL * first <= velo.count && rho != 0.0) volume = velo(4LL * first) / rho;
  }
  return volume;
}

// Removes the numbered profile files an earlier run may have left.
void remove_stale_files() {
  namespace fs = std::filesystem;
  // Matches the stem followed by four digits and .out, with or without cumulative_mass_ between
  // them. Other names, symbolic links and input decks are left alone, and file system errors are
  // ignored, so a failed removal does not stop the run.
  const std::string stem = korvane::file_name_path(kJetStem);
  const fs::path p(stem);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string base = p.filename().string();
  std::error_code ec;
  auto digits = [](const std::string& s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Names are gathered first and removed after the loop, so the directory does not change while it
  // is being read.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.size() < base.size() + 8 || name.compare(0, base.size(), base) != 0) continue;
    if (name.compare(name.size() - 4, 4, ".out") != 0) continue;
    std::string mid = name.substr(base.size(), name.size() - base.size() - 4);
    const std::string cm = "cumulative_mass_";
    if (mid.compare(0, cm.size(), cm) == 0) mid = mid.substr(cm.size());
    if (digits(mid) && !korvane::is_input_deck(it->path().string())) stale.push_back(it->path());
  }
  for (const fs::path& f : stale) fs::remove(f, ec);
}

void echo_triple(const char* label, const float* v) {
  const double x[3] = {v[0], v[1], v[2]};
  korvane::write_rlist(korvane::report_label(label), x, 30, 3);
}

// The jet command's set-up.
void init_particle_sph_jet() {
  namespace ef = korvane::echo_fields;
  auto ijet = db_segment(ip_pdomain_ijet);
  auto rjet = db_segment(ip_pdomain_rjet);
  const int32_t sub_id = ival(kJet, 1, 1);
  const int32_t interval = std::max(ival(kJet, 2, 1), 1);
  double R[17] = {};
  for (int k = 1; k <= 16; ++k) R[k] = rval(kJet, k, 1);
  // A negative value switches the surface correction off, while 0 means not given and becomes 0.1.
  double eps = R[8];
  if (eps < 0.0) eps = 0.0;
  else if (eps == 0.0) eps = 0.1;
  double ecc = R[11];
  // Two or more symmetry planes, or field 11 equal to 1, cut eps to a tenth (the default 0.1
  // becomes 0.01) and set the flag that makes offsets count from the jet's own centroid. Field 12
  // is tested afterwards, so it can still switch the correction off altogether.
  if (iglobal(165) + iglobal(166) + iglobal(167) > 1 || R[11] == 1.0) {
    eps *= 0.1;
    ecc = 1.0;
  }
  if (R[12] == 1.0) eps = 0.0;
  // An end time of 0 means no end; 1e20 lies beyond any model time.
  const double tend = R[14] == 0.0 ? 1e20 : R[14];
  for (int k = 1; k <= 7; ++k) rjet(k) = static_cast<float>(R[k]);
  rjet(9) = static_cast<float>(R[9]);
  rjet(13) = static_cast<float>(R[13]);
  rjet(15) = static_cast<float>(R[10]);
  rjet(16) = static_cast<float>(ecc);
  // Words 17, 23 and 24 hold 1000 m/s, 1e10 Pa and 1e4 per second in model units. The surface
  // correction takes its speed floor, pressure limit and rate margin from them.
  rjet(17) = static_cast<float>(1000.0 * velocity_factor());
  rjet(19) = static_cast<float>(tend);
  rjet(22) = static_cast<float>(eps);
  rjet(23) = static_cast<float>(1e10 * pressure_factor());
  rjet(24) = static_cast<float>(1e4 * rate_factor());
  std::string title;
  int32_t has_title = 0;
  korvane::set_title(text(kJet, 1, 160, 1), title, has_title, 160);
  int32_t first = 0, last = 0;
  const int32_t k = sph_slot(sub_id, false, first, last);
  if (k != 0) {
    const auto idata = db_segment(ip_pdomain_idata);
    ijet(1) = k, ijet(2) = first, ijet(3) = last;
    // Word 6 is the update interval and word 7 its countdown. Starting the countdown at 1 makes
    // the first counted call refresh the surface data.
    ijet(6) = interval, ijet(7) = 1;
    ijet(8) = idata(1) + idata(2) + idata(3);
    // Marks the binary series as not yet created; write_series creates them at its first output
    // and clears the mark.
    ijet(9) = 1;
    rjet(10) = static_cast<float>(particle_volume(first));
  }
  // A slot number of 0 means that the id names no smoothed particles, and the run stops with that
  // id in the message.
  if (ijet(1) == 0) stop_value(kJet, 1, 1 + has_title, 1, 271, sub_id);
  korvane::write_iinfo("[ PARTICLE SPH JET ]", 0, 20, 0);
  korvane::write_blank();
  ef::echo_c("TITLE", ef::trimmed(title));
  ef::echo_i("Sub-domain ID", sub_id);
  ef::echo_i("Update interval", interval);
  echo_triple("x_1", &rjet(1));
  echo_triple("x_2", &rjet(4));
  ef::echo_r("R", R[7]);
  ef::echo_r("eps", eps);
  ef::echo_r("v_min", R[9]);
  ef::echo_r("mf_min", R[10]);
  ef::echo_c("Eccentricity correction", ecc == 0.0 ? "on" : "off");
  ef::echo_c("Jet correction", R[12] == 0.0 ? "on" : "off");
  ef::echo_r("x0_tip", R[13]);
  ef::echo_r("tend_ecc", tend);
  korvane::write_blank();
  if (iglobal(w::run_report) == 1) {
    korvane::ascii_open(kJetUnit, korvane::file_name_path(kJetFile), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(kJetUnit);
  }
  remove_stale_files();
}

// The slab command's set-up; returns the grid's node count.
int32_t init_particle_sph_jet_lsc() {
  namespace ef = korvane::echo_fields;
  auto ijet = db_segment(ip_pdomain_ijet);
  auto rjet = db_segment(ip_pdomain_rjet);
  const int32_t sub_id = ival(kJetLsc, 1, 1);
  double R[15] = {};
  for (int k = 1; k <= 14; ++k) R[k] = rval(kJetLsc, k, 1);
  const double xi = R[5] == 0.0 ? 1.0 : R[5];
  const float x1[3] = {static_cast<float>(R[1]), static_cast<float>(R[2]), static_cast<float>(R[3])};
  const float x2[3] = {static_cast<float>(R[9]), static_cast<float>(R[10]), static_cast<float>(R[11])};
  const float x3[3] = {static_cast<float>(R[12]), static_cast<float>(R[13]), static_cast<float>(R[14])};
  for (int a = 0; a < 3; ++a) rjet(1 + a) = x1[a], rjet(4 + a) = x2[a], rjet(7 + a) = x3[a];
  rjet(10) = static_cast<float>(R[4]);
  rjet(11) = static_cast<float>(xi);
  // The relaxation time is one microsecond divided by xi, in model units: xi = 2 gives half a
  // microsecond and so a stronger hold.
  rjet(12) = static_cast<float>(static_cast<double>(1e-6f) * time_factor() / xi);
  std::string title;
  int32_t has_title = 0;
  korvane::set_title(text(kJetLsc, 1, 160, 1), title, has_title, 160);
  int32_t first = 0, last = 0;
  const int32_t k = sph_slot(sub_id, true, first, last);
  if (k != 0) ijet(1) = k, ijet(2) = first, ijet(3) = last;
  if (k != 0) rjet(13) = static_cast<float>(particle_volume(first));
  double la = 0.0, lb = 0.0;
  for (int a = 0; a < 3; ++a) {
    // The edges are measured from the stored single-precision corners, the same values the step
    // routine reads, so the node counts fit the rectangle it works with.
    la += (double{rjet(4 + a)} - rjet(1 + a)) * (double{rjet(4 + a)} - rjet(1 + a));
    lb += (double{rjet(7 + a)} - rjet(1 + a)) * (double{rjet(7 + a)} - rjet(1 + a));
  }
  la = std::sqrt(la), lb = std::sqrt(lb);
  // Cube root of the particle volume, taken as the particle spacing.
  const double hp = std::cbrt(static_cast<double>(rjet(13)));
  if (ijet(1) == 0) stop_value(kJetLsc, 1, 1 + has_title, 1, 271, sub_id);
  // Grid nodes along each edge, one per particle spacing, counted in double
  // before any whole number is formed: an edge or a grid past its bound stops
  // at the point that makes it (the corner when both edges are too long).
  const double ex = hp > 0.0 ? std::max(std::floor(la / hp), 2.0) : 2.0;
  const double ey = hp > 0.0 ? std::max(std::floor(lb / hp), 2.0) : 2.0;
  // The count in the message is capped first, since converting a double beyond the int32 range is
  // undefined.
  auto clamp_count = [](double v) { return static_cast<int32_t>(std::min(v, 2147483647.0)); };
  const bool long_a = !(ex <= kSlabEdgeNodes), long_b = !(ey <= kSlabEdgeNodes);
  if (long_a && long_b) stop_value(kJetLsc, 1, 2 + has_title, 1, kSlabEdgeTooFine, clamp_count(std::max(ex, ey)));
  if (long_a) stop_value(kJetLsc, 1, 3 + has_title, 1, kSlabEdgeTooFine, clamp_count(ex));
  if (long_b) stop_value(kJetLsc, 1, 4 + has_title, 1, kSlabEdgeTooFine, clamp_count(ey));
  // Two edges within their own bound could still make 1e12 nodes. The bound on the product also
  // keeps the returned nx * ny within int32.
  if (!(ex * ey <= kSlabNodes)) stop_value(kJetLsc, 1, 2 + has_title, 1, kSlabGridTooFine, clamp_count(ex * ey));
  const int32_t nx = static_cast<int32_t>(ex), ny = static_cast<int32_t>(ey);
  ijet(4) = nx, ijet(5) = ny;
  if (iglobal(w::run_report) == 1) {
    korvane::ascii_open(kLscUnit, korvane::file_name_path(kLscFile), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(kLscUnit);
  }
  korvane::write_iinfo("[ PARTICLE SPH JET LSC ]", 0, 24, 0);
  korvane::write_blank();
  ef::echo_c("TITLE", ef::trimmed(title));
  ef::echo_i("Sub-domain ID", sub_id);
  echo_triple("x_1", &rjet(1));
  echo_triple("x_2", &rjet(4));
  echo_triple("x_3", &rjet(7));
  ef::echo_r("w", R[4]);
  ef::echo_r("xi", xi);
  ef::echo_i("nx", nx);
  ef::echo_i("ny", ny);
  korvane::write_blank();
  return nx * ny;
}

// Mass over axial velocity: table of kRows rows (velocity, mass of the jet
// at that velocity and above).
void cumulative_mass(const double* x, const double* m, double* table, int32_t n) {
  std::fill(table, table + 2 * kRows, 0.0);
  // The upper end starts at 0, so the table reaches at least up to velocity 0 even when all nodes
  // move backwards.
  double lo = static_cast<double>(1e20f), hi = 0.0;
  for (int32_t j = 0; j < n; ++j) lo = std::min(lo, x[j]), hi = std::max(hi, x[j]);
  const double span = hi - lo;
  for (int32_t j = 0; j < n; ++j) {
    // Rounds to the nearest of 1000 rows. Between 1000 and 3000, a node at 2000 goes to row 500;
    // the lowest velocity rounds to 0 and is moved to row 1. With equal velocities the floor on
    // span avoids 0 / 0.
    const long b = std::lround(1000.0 * (x[j] - lo) / std::max(span, 1e-20));
    const long row = std::clamp(b, 1L, static_cast<long>(kRows));
    table[2 * (row - 1) + 1] += m[j];
  }
  for (int b = 1; b <= kRows; ++b)
    table[2 * (b - 1)] = lo + span * static_cast<double>(static_cast<float>(b - 1) / 999.0f);
  // Summing from the fastest row down turns mass per row into mass at that velocity and above, so
  // row 1 holds the total.
  for (int b = kRows - 1; b >= 1; --b) table[2 * (b - 1) + 1] += table[2 * b + 1];
}

// Binary series of one analysis at an output time.
void write_series(double t, int32_t N, const double* profile, const double* table) {
  auto ijet = db_segment(ip_pdomain_ijet);
  const std::string prof = series_path(".bout"), cum = series_path("_cumulative_mass.bout");
  if (ijet(9) == 1) {
    struct Column {
      int32_t type;
      const char *name, *quantity;
      int32_t unit;
    };
    static constexpr Column kProfile[10] = {
        {0, "Axial position", "Length", 2},        {2, "Velocity", "Velocity", 7},
        {2, "Radius", "Length", 2},                {2, "Radial strain rate", "Rate", 12},
        {2, "Axial strain rate", "Rate", 12},      {2, "Eccentricity", "Length", 2},
        {2, "Cumulative mass", "Mass", 1},         {2, "Cumulative momentum", "Momentum", 42},
        {2, "Cumulative energy", "Energy", 6},     {2, "Cumulative jet length", "Length", 2}};
    static constexpr Column kMass[2] = {{0, "Velocity", "Velocity", 7}, {2, "Mass", "Mass", 1}};
    const std::string units = [] {
      std::string u = keyword::unit_system_name();
      u.erase(u.find_last_not_of(' ') + 1);
      return u;
    }();
    auto create = [&](const std::string& name, const char* system, const Column* c, int n) {
      // A fresh run deletes what an earlier run left under this name. A continued run keeps the
      // file and, once the columns are declared again, resumes it.
      if (!g_continued) bin_out_delete_(name.c_str());
      bin_out_create_(name.c_str(), system);
      for (int k = 0; k < n; ++k)
        bin_out_add_attribute_(name.c_str(), c[k].type, c[k].name, c[k].quantity, unit_text(c[k].unit).c_str());
      if (g_continued) {
        int32_t status = 0;
        bin_out_resume_(name.c_str(), status);
      }
    };
    create(prof, units.c_str(), kProfile, 10);
    create(cum, "m/kg/s/K", kMass, 2);
    ijet(9) = 0;
  }
  // One row for each node 0 to N, so the row count changes between output times as the jet
  // lengthens.
  const int32_t id = -1, ten = 10, two = 2, rows = N + 1, table_rows = kRows;
  if (bin_out_registered(prof.c_str())) {
    bin_out_begin_time_(prof.c_str(), t);
    bin_out_add_data_(prof.c_str(), id, profile, ten, rows);
    bin_out_end_time_(prof.c_str());
  }
  if (bin_out_registered(cum.c_str())) {
    bin_out_begin_time_(cum.c_str(), t);
    bin_out_add_data_(cum.c_str(), id, table, two, table_rows);
    bin_out_end_time_(cum.c_str());
  }
}

// One analysis of the jet.
void particle_sph_jet_1() {
  auto ijet = db_segment(ip_pdomain_ijet);
  auto rjet = db_segment(ip_pdomain_rjet);
  if (ijet(1) == 0) return;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  // E = 1 measures transverse offsets from the jet's smoothed centroid, E = 0 from the fixed axis.
  // After tend_ecc it is 1 whatever the command asked for.
  const int32_t E = t > rjet(19) ? 1 : static_cast<int32_t>(std::lround(rjet(16)));
  const bool on_gpu = iglobal(w::gpu_particles) >= 1;
  const int32_t n_all = particles();
  // Four values per particle, a surface normal and the value q. If the table is too small, normals
  // and q read as 0, no particle counts as surface, the radii stay 0 and nothing is corrected.
  float* vec = db_segment(ip_cfd_sph_vec).count >= 4LL * n_all ? db_segment(ip_cfd_sph_vec).data() : nullptr;
  if (on_gpu) {
    const auto cfd = db_segment(ip_cfd_rdata);
    const bool gas = iglobal(w::gas_grid) == 1 && cfd.count >= 20 && t <= cfd(20);
    if (!gas) {
      // With an interval of 5 the surface data are refreshed at every fifth call. The calls
      // between return here, except at the start or when a row is due; those go on with the
      // earlier surface data. While the gas grid is active the countdown is bypassed and each call
      // runs the analysis.
      ijet(7) -= 1;
      if (ijet(7) < 1) {
        if (vec) gpu_particles_surface_calculation_(vec);
        ijet(7) = ijet(6);
      } else if (!series_due() && !at_start()) {
        return;
      }
    }
  }
  const int32_t p0 = ijet(2), p1 = ijet(3);
  float* coord = db_segment(ip_pdomain_coord).data();
  float* velo = db_segment(ip_pdomain_velo).data();
  const int32_t* leak = db_segment(ip_pdomain_leak).data();
  const auto cmat = db_segment(ip_pdomain_cmat_sph);
  const int32_t n_sph = db_segment(ip_pdomain_idata)(4);
  const int32_t ahead = ijet(8);
  // The slot must lie wholly within the current particles, as the loops below index the raw arrays
  // without further checks.
  if (!coord || !velo || !leak || p1 > n_all) return;
  Nodes& A = nodes();

  // Frame of the axis.
  double x1[3], e1[3], e2[3], e3[3];
  double D12 = 0.0;
  for (int a = 0; a < 3; ++a) {
    x1[a] = rjet(1 + a);
    e1[a] = double{rjet(4 + a)} - rjet(1 + a);
    D12 += e1[a] * e1[a];
  }
  D12 = std::sqrt(D12);
  // The floor keeps two coinciding axis points from dividing by zero.
  for (double& c : e1) c /= std::max(D12, 1e-30);
  {
    // Building e2 from the largest component of e1 means it cannot vanish. An axis along z gives
    // e2 = (1, 0, 0) and e3 = e1 x e2 = (0, 1, 0).
    int big = 0;
    for (int a = 1; a < 3; ++a)
      if (std::fabs(e1[a]) > std::fabs(e1[big])) big = a;
    if (big == 0) e2[0] = -e1[1], e2[1] = e1[0], e2[2] = 0.0;
    else if (big == 1) e2[0] = 0.0, e2[1] = -e1[2], e2[2] = e1[1];
    else e2[0] = e1[2], e2[1] = 0.0, e2[2] = -e1[0];
    const double l = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    for (double& c : e2) c /= std::max(l, 1e-30);
    e3[0] = e1[1] * e2[2] - e1[2] * e2[1];
    e3[1] = e1[2] * e2[0] - e1[0] * e2[2];
    e3[2] = e1[0] * e2[1] - e1[1] * e2[0];
  }
  const int32_t sym[3] = {iglobal(165), iglobal(166), iglobal(167)};
  // Nonzero when e2 or e3 stands normal to an active symmetry plane. Only one side of the jet is
  // modelled in that direction, so the centroid's offset there is later set to 0.
  int A2 = 0, A3 = 0;
  for (int a = 0; a < 3; ++a) {
    if (sym[a] == 1 && std::fabs(e2[a]) > static_cast<double>(0.99f)) A2 = a + 1;
    if (sym[a] == 1 && std::fabs(e3[a]) > static_cast<double>(0.99f)) A3 = a + 1;
  }
  const double hp = std::cbrt(static_cast<double>(rjet(10)));
  const double R = rjet(7), eps = rjet(22), v_min = rjet(9), mf_min = rjet(15);

  // Per particle: axial and transverse coordinates and velocities.
  struct Local {
    // Here rho is the fourth coordinate word, the particle's radius and not a density: its square
    // times a pressure gives a force. The fourth velocity word is the mass.
    double s, a2, a3, r, vax, v2, v3, m, rho, h, n[3], q;
  };
  auto local = [&](int32_t p) {
    Local L;
    const float* c = coord + 4LL * (p - 1);
    const float* v = velo + 4LL * (p - 1);
    const double d[3] = {c[0] - x1[0], c[1] - x1[1], c[2] - x1[2]};
    L.s = d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2];
    L.a2 = d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2];
    L.a3 = d[0] * e3[0] + d[1] * e3[1] + d[2] * e3[2];
    L.r = std::sqrt(L.a2 * L.a2 + L.a3 * L.a3);
    L.vax = v[0] * e1[0] + v[1] * e1[1] + v[2] * e1[2];
    L.v2 = v[0] * e2[0] + v[1] * e2[1] + v[2] * e2[2];
    L.v3 = v[0] * e3[0] + v[1] * e3[1] + v[2] * e3[2];
    L.m = v[3];
    L.rho = c[3];
    // The smoothing length is in the second column of the table, behind n_sph values. An index
    // outside the table gives 0, and band then finds no particle near a plane.
    const int64_t k = int64_t{n_sph} + (p - ahead);
    L.h = k >= 1 && k <= cmat.count ? static_cast<double>(cmat(k)) : 0.0;
    const float* nv = vec ? vec + 4LL * (p - 1) : nullptr;
    for (int a = 0; a < 3; ++a) L.n[a] = nv ? nv[a] : 0.0;
    L.q = nv ? nv[3] : 0.0;
    return L;
  };
  // Surface normal near a symmetry plane: false when the particle takes no
  // part in the pass.
  auto band = [&](int32_t p, Local& L) {
    const float* c = coord + 4LL * (p - 1);
    for (int a = 0; a < 3; ++a) {
      // Within one smoothing length of a symmetry plane, a normal pointing mainly at the plane
      // rules the particle out. Otherwise that component is removed and the rest rescaled: near
      // the plane x = 0, (0.6, 0.8, 0) becomes (0, 1, 0). This changes L, so callers pass their
      // own copy.
      if (sym[a] != 1 || !(std::fabs(double{c[a]}) < L.h)) continue;
      if (std::fabs(L.n[a]) > static_cast<double>(0.7f)) return false;
      L.n[a] = 0.0;
      const double l = std::max(std::sqrt(L.n[0] * L.n[0] + L.n[1] * L.n[1] + L.n[2] * L.n[2]), 1e-20);
      for (double& c2 : L.n) c2 /= l;
    }
    return true;
  };
  auto n2 = [&](const Local& L) { return L.n[0] * e2[0] + L.n[1] * e2[1] + L.n[2] * e2[2]; };
  auto n3 = [&](const Local& L) { return L.n[0] * e3[0] + L.n[1] * e3[1] + L.n[2] * e3[2]; };

  // Extent and nodes.
  double s_lo = 1e20, s_hi = -1e20;
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    const Local L = local(p);
    s_lo = std::min(s_lo, L.s), s_hi = std::max(s_hi, L.s);
  }
  // The profile starts no earlier than x_1; particles behind it fall outside place and are left
  // out of the node sums.
  s_lo = std::max(s_lo, 0.0);
  const double Lx = std::max(s_hi - s_lo, 1e-10);
  // Aims at one interval per particle spacing, within 50 to 2000: a length of 0.3 at spacing 0.001
  // gives 300, a length of 0.03 gives 30 and is raised to 50. The cap of 1e9 keeps the conversion
  // to int32 in range.
  const int32_t N = std::clamp(hp > 0.0 ? static_cast<int32_t>(std::min(Lx / hp, 1e9)) : kMaxNodes, 50, kMaxNodes);
  // From here on D12 is the distance from the first node to x_2; the surface correction uses it as
  // its far limit.
  D12 -= s_lo;
  struct Place {
    bool in;
    int j0, j1;
    double w0, w1;
  };
  auto place = [&](double s) {
    Place P{false, 0, 0, 0.0, 0.0};
    // Linear shares between two nodes: with N = 100 and s at 0.257 of the length, x = 25.7, so
    // node 25 takes 0.3 and node 26 takes 0.7. At the far end both indices are N and the whole
    // weight is on j0, so no index passes N.
    const double tt = (s - s_lo) / Lx;
    if (!(tt >= 0.0 && tt <= 1.0)) return P;
    const double x = tt * N, fl = std::floor(x);
    const int k = static_cast<int>(fl) + 1;
    P.in = true, P.j0 = k - 1, P.j1 = std::min(k, N);
    P.w1 = x - fl, P.w0 = 1.0 - P.w1;
    return P;
  };
  auto clear = [](auto& a, double v) { std::fill(a.begin(), a.end(), v); };
  for (auto* a : {&A.M, &A.C, &A.P, &A.V, &A.Lc, &A.F}) clear(*a, 0.0);

  // Axial profile.
  double tip_s = 0.0, tip_v = 0.0;
  // A positive mf_min needs this pass at every analysis, because the tip then depends on fragment
  // masses. With mf_min = 0 the radius pass below also follows the tip particle by particle.
  if (frame_due() || series_due() || at_start() || mf_min > 0.0) {
    for (int32_t p = p0; p <= p1; ++p) {
      if (leak[p - 1] == 1) continue;
      const Local L = local(p);
      const Place P = place(L.s);
      if (!(L.r < R) || !P.in) continue;
      for (int j : {P.j0, P.j1}) {
        // Half the mass goes to each neighbouring node, so the total is kept. Tip position and
        // speed come only from the inner half of the radius, which keeps stray particles at the
        // rim from setting the tip.
        A.M[j] += L.m / 2, A.C[j] += 1.0;
        if (L.r < R / 2) A.P[j] = std::max(A.P[j], L.s), A.V[j] = std::max(A.V[j], L.vax);
      }
    }
    const double dl = Lx / N;
    // Lc sums the occupied length from the far end back to each node. Nodes without a particle add
    // nothing, so gaps between fragments do not count as jet.
    auto O = [&](int j) { return A.C[j] >= 1.0 ? 1.0 : 0.0; };
    A.Lc[N] = 0.0;
    A.Lc[N - 1] = (O(N - 1) + O(N)) / 2 * dl;
    for (int j = N - 2; j >= 0; --j) A.Lc[j] = O(j) * dl + A.Lc[j + 1];
    int32_t runs = 0;
    for (int j = 0; j < N; ++j) {
      // A node belongs to a fragment when more than 4 counts fell on it, and neighbouring ones
      // share a number. Counts of 6, 7, 2, 9 give numbers 1, 1, 0, 2 and so two fragments.
      if (A.C[j] > 4.0) {
        if (j == 0 || A.F[j - 1] == 0.0) ++runs;
        A.F[j] = runs;
      }
    }
    ijet(4) = runs;
    int start = 0;
    double sum = A.M[0];
    for (int j = 1; j < N; ++j) {
      if (A.F[j] == A.F[j - 1]) {
        sum += A.M[j];
        continue;
      }
      // Each node of a fragment receives the fragment's whole mass, so the mf_min test below
      // judges fragments and not single nodes.
      for (int i = start; i < j; ++i) A.M[i] = sum;
      start = j;
      sum = A.F[j] != 0.0 ? A.M[j] : 0.0;
    }
    for (int i = start; i < N; ++i) A.M[i] = sum;
    // Searched from the far end: the first node whose fragment is heavy enough and which has a
    // forward-moving particle near the axis gives the tip.
    for (int j = N - 1; j >= 0; --j)
      if (A.M[j] > mf_min && A.V[j] != 0.0) {
        tip_s = A.P[j], tip_v = A.V[j];
        break;
      }
  }

  // First radius estimate.
  clear(A.SR, 0.0), clear(A.SW, 0.0), clear(A.Rmin, 1e20);
  double s_top = -1e20;
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    Local L = local(p);
    s_top = std::max(s_top, L.s);
    if (mf_min == 0.0 && L.r < R / 2 && L.s > tip_s) tip_s = L.s, tip_v = L.vax;
    if (!band(p, L)) continue;
    const Place P = place(L.s);
    // Only a normal within 60 degrees of the outward radial direction counts, as n . a > r / 2
    // requires. The smallest such radius per node is the reference that keeps distant particles
    // out of the average.
    if (P.in && L.q > 0.0 && n2(L) * L.a2 + n3(L) * L.a3 > L.r / 2)
      for (int j : {P.j0, P.j1}) A.Rmin[j] = std::min(A.Rmin[j], L.r);
  }
  // Excludes q = 0, which is also what local returns without surface data.
  auto surface = [](const Local& L) { return L.q != 0.0 && L.q <= 2.0; };
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    Local L = local(p);
    if (!surface(L) || !band(p, L)) continue;
    const Place P = place(L.s);
    if (!P.in || !(n2(L) * L.a2 + n3(L) * L.a3 > 0.0)) continue;
    // The radius is an average weighted by axial share and q, over particles inside twice the
    // smallest outer radius, so spray far from the jet does not inflate it.
    if (L.r < 2 * A.Rmin[P.j0]) A.SR[P.j0] += P.w0 * L.q * L.r, A.SW[P.j0] += P.w0 * L.q;
    if (L.r < 2 * A.Rmin[P.j1]) A.SR[P.j1] += P.w1 * L.q * L.r, A.SW[P.j1] += P.w1 * L.q;
  }
  // A node without surface particles has both sums at 0 and gets radius 0.
  for (int j = 0; j <= kMaxNodes; ++j) A.Rad[j] = A.SR[j] / std::max(A.SW[j], 1e-20);

  // Cross sections.
  clear(A.XP, 0.0), clear(A.VV, 0.0), clear(A.WS, 0.0), clear(A.ER1, 0.0);
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    const Local L = local(p);
    const Place P = place(L.s);
    // A cross-section takes particles out to twice the radius interpolated at their own position,
    // so this pass needs the radii finished first.
    if (!P.in || !(L.r <= 2 * (P.w0 * A.Rad[P.j0] + P.w1 * A.Rad[P.j1]))) continue;
    const double re = std::max(L.r, static_cast<double>(0.01f) * R);
    // Rate at which the particle closes in on the axis, positive inwards: 10 m/s inwards at 2 mm
    // gives 5000 per second. The floor of one hundredth of R on the radius keeps particles near
    // the axis from dominating the mean.
    const double er = -(L.a2 * L.v2 + L.a3 * L.v3) / (re * re);
    const int js[2] = {P.j0, P.j1};
    const double ws[2] = {P.w0, P.w1};
    for (int k = 0; k < 2; ++k) {
      const int j = js[k];
      const double w = ws[k];
      A.XP[3 * j] += w * (L.s - s_lo), A.XP[3 * j + 1] += w * L.a2, A.XP[3 * j + 2] += w * L.a3;
      A.VV[3 * j] += w * L.vax, A.VV[3 * j + 1] += w * L.v2, A.VV[3 * j + 2] += w * L.v3;
      A.WS[j] += w;
      A.ER1[j] += w * er;
    }
  }
  for (int j = 0; j <= kMaxNodes; ++j) {
    // The divisor is at least 1, so a node holding less than one particle's weight gets values
    // drawn towards 0 and not a full mean: a weight of 0.25 yields a quarter of the mean.
    const double d = std::max(A.WS[j], 1.0);
    for (int c = 0; c < 3; ++c) A.XP[3 * j + c] /= d, A.VV[3 * j + c] /= d;
    A.ER1[j] /= d;
  }
  for (int j = 0; j <= N; ++j) {
    if (A2 != 0) A.XP[3 * j + 1] = 0.0;
    if (A3 != 0) A.XP[3 * j + 2] = 0.0;
  }

  // Smoothed centroid and axial strain rate.
  const int ws = static_cast<int>(std::lround(5 * hp / (Lx / N)));
  for (int j = 0; j <= N; ++j) {
    const int lo = std::max(j - ws, 0), hi = std::min(j + ws, N);
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int i = lo; i <= hi; ++i) sum += A.XP[3 * i + c];
      A.XS[3 * j + c] = sum / (hi - lo + 1);
    }
    const int l4 = std::max(j - 4, 0), h4 = std::min(j + 4, N);
    // Velocity difference over up to eight intervals: 80 m/s across 8 intervals of 1 mm gives 10
    // 000 per second. The wide span damps the noise of single nodes.
    A.ER2[j] = h4 > l4 ? (A.VV[3 * h4] - A.VV[3 * l4]) * N / ((h4 - l4) * Lx) : 0.0;
  }

  // Jet mass and momenta.
  clear(A.MJ, 0.0), clear(A.PJ, 0.0), clear(A.EJ, 0.0);
  double AM = 0.0, RM = 0.0;
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    const Local L = local(p);
    AM += L.m * L.vax;
    // RM is the momentum towards the axis, positive while the jet collapses. AM and RM take the
    // slot's live particles at any radius, unlike the node sums below, which stop at 1.4 times the
    // jet radius.
    if (L.r > 0.0) RM -= L.m * (L.a2 * L.v2 + L.a3 * L.v3) / L.r;
    const Place P = place(L.s);
    if (!P.in) continue;
    const int js[2] = {P.j0, P.j1};
    const double wv[2] = {P.w0, P.w1};
    for (int k = 0; k < 2; ++k) {
      const int j = js[k];
      if (!(L.r < 1.4 * A.Rad[j])) continue;
      A.MJ[j] += wv[k] * L.m, A.PJ[j] += wv[k] * L.m * L.vax, A.EJ[j] += wv[k] * L.m * L.vax * L.vax / 2;
    }
  }

  // Offsets from the centroid when the eccentricity correction is off.
  auto offsets = [&](const Local& L, const Place& P, double& b2, double& b3) {
    b2 = L.a2, b3 = L.a3;
    if (E == 1) {
      b2 -= P.w0 * A.XS[3 * P.j0 + 1] + P.w1 * A.XS[3 * P.j1 + 1];
      b3 -= P.w0 * A.XS[3 * P.j0 + 2] + P.w1 * A.XS[3 * P.j1 + 2];
    }
    return std::sqrt(b2 * b2 + b3 * b3);
  };
  // Second radius estimate and node validity.
  clear(A.W, 1.0), clear(A.SR, 0.0), clear(A.SW, 0.0), clear(A.Rmin, 1e20);
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    Local L = local(p);
    if (!surface(L) || !band(p, L)) continue;
    const Place P = place(L.s);
    if (!P.in) continue;
    double b2, b3;
    const double rr = offsets(L, P, b2, b3);
    if (n2(L) * b2 + n3(L) * b3 > rr / 2)
      for (int j : {P.j0, P.j1}) A.Rmin[j] = std::min(A.Rmin[j], rr);
  }
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    Local L = local(p);
    if (!surface(L) || !band(p, L)) continue;
    const Place P = place(L.s);
    if (!P.in) continue;
    double b2, b3;
    const double rr = offsets(L, P, b2, b3);
    // A surface facing inwards near the jet radius means that the section is not a solid core
    // there. The node is barred, and with it the correction of the particles between it and its
    // neighbours.
    if (n2(L) * b2 + n3(L) * b3 <= 0.0) {
      if (rr < 2 * A.Rmin[P.j0]) A.W[P.j0] = 0.0;
      if (rr < 2 * A.Rmin[P.j1]) A.W[P.j1] = 0.0;
    } else {
      if (rr < 2 * A.Rmin[P.j0]) A.SR[P.j0] += P.w0 * L.q * rr, A.SW[P.j0] += P.w0 * L.q;
      if (rr < 2 * A.Rmin[P.j1]) A.SR[P.j1] += P.w1 * L.q * rr, A.SW[P.j1] += P.w1 * L.q;
    }
  }
  for (int j = 0; j <= kMaxNodes; ++j) {
    A.Rad[j] = A.SR[j] / std::max(A.SW[j], 1e-20);
    // A centroid farther from the axis than the jet radius means that the axis runs outside the
    // section, so the node is barred as well.
    if (A.Rad[j] < std::sqrt(A.XP[3 * j + 1] * A.XP[3 * j + 1] + A.XP[3 * j + 2] * A.XP[3 * j + 2])) A.W[j] = 0.0;
  }

  // Surface correction.
  double impulse = rjet(11);
  if (eps > 0.0) {
    clear(A.JC, 0.0);
    // Particles beyond x_2 are not corrected. If x_2 lies behind the first node the limit is
    // negative and none are.
    const double t_max = std::min(D12 / Lx, 1.0);
    const double v_floor = static_cast<double>(0.001f) * rjet(17), g_max = rjet(23), tau = rjet(24);
    double work = 0.0;
    for (int32_t p = p0; p <= p1; ++p) {
      if (leak[p - 1] == 1) continue;
      Local L = local(p);
      if (!surface(L) || !band(p, L)) continue;
      const Place P = place(L.s);
      if (!P.in || (L.s - s_lo) / Lx > t_max || A.W[P.j0] == 0.0 || A.W[P.j1] == 0.0) continue;
      double b2, b3;
      const double rr = offsets(L, P, b2, b3);
      const double Rint = P.w0 * A.Rad[P.j0] + P.w1 * A.Rad[P.j1];
      // Corrected are outward-facing particles with an axial speed of at least 1 m/s, inside R and
      // twice the local radius, and at least four particle radii from the centre. The last test
      // leaves a jet too thin to have a distinct surface alone.
      if (!(n2(L) * b2 + n3(L) * b3 > 0.0) || !(std::fabs(L.vax) >= v_floor) || !(rr <= R) || !(rr <= 2 * Rint) ||
          !(rr >= 4 * L.rho) || !(rr > 0.0))
        continue;
      // Pressure grows with the distance from the local radius and is limited to g_max. With eps =
      // 0.1, R = 10 mm, a local radius of 1 mm and a particle 0.1 mm outside it, the factor is 0.1
      // * 10 * 0.1 / 1 = 0.1, or 1e9 Pa. A particle inside the radius gets a negative value and is
      // pushed outwards.
      const double g = std::clamp((rr - Rint) * 10 * eps / std::max(0.01 * R, Rint), -1.0, 1.0) * g_max;
      const double dv = g * L.rho * L.rho * dt / L.m;
      const double v2 = L.v2 - b2 / rr * dv, v3 = L.v3 - b3 / rr * dv;
      // The rate is formed with the corrected velocity, so the test below judges the motion the
      // push would leave.
      const double rate = -(b2 * v2 + b3 * v3) / (rr * rr);
      const double er = P.w0 * A.ER1[P.j0] + P.w1 * A.ER1[P.j1];
      // An inward push is allowed only while the particle would then close in no faster than 1.2
      // times the section's mean rate plus the margin; an outward push has the mirrored limit.
      // This keeps the correction from driving particles far from the motion of their section.
      const bool apply = (g > 0.0 && rate < static_cast<double>(1.2f) * er + tau) ||
                         (g < 0.0 && rate > static_cast<double>(0.8f) * er - tau);
      if (!apply) continue;
      float* v = velo + 4LL * (p - 1);
      // The energy change is taken from the stored single-precision velocities before and after,
      // so the booked work matches what the particles really gained or lost.
      const double before = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
      for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(L.vax * e1[a] + v2 * e2[a] + v3 * e3[a]);
      const double after = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
      work += 0.5 * L.m * (after - before);
      const double J = g * L.rho * L.rho * dt / rr;
      A.JC[2 * P.j0] += P.w0 * J * b2, A.JC[2 * P.j0 + 1] += P.w0 * J * b3;
      A.JC[2 * P.j1] += P.w1 * J * b2, A.JC[2 * P.j1 + 1] += P.w1 * J * b3;
    }
    // Pushes are summed as vectors per node and only then turned into lengths, so opposite pushes
    // on a round section cancel. The running impulse thus counts the net sideways push, added up
    // over the calls.
    for (int j = 0; j <= kMaxNodes; ++j) impulse += std::sqrt(A.JC[2 * j] * A.JC[2 * j] + A.JC[2 * j + 1] * A.JC[2 * j + 1]);
    rglobal(w::external_work) += work;
  }

  // State.
  double x0 = rjet(13);
  // Without a given x0_tip the foremost particle at the start becomes the origin, and it is stored
  // so that later calls measure the tip's travel from the same point.
  if (at_start() && rjet(13) == 0.0f) {
    rjet(13) = static_cast<float>(s_top);
    x0 = s_top;
  }
  const double dtip = tip_s - x0;
  rjet(11) = static_cast<float>(impulse);
  rjet(12) = static_cast<float>(dtip);
  rjet(21) = static_cast<float>(tip_v);
  rjet(25) = static_cast<float>(AM);
  rjet(26) = static_cast<float>(RM);
  const double old = rjet(27);
  // Word 27 keeps the largest inward momentum so far and word 28 the latest time it was reached,
  // so the old maximum must be compared before it is replaced.
  if (RM >= old) rjet(28) = static_cast<float>(t);
  rjet(27) = static_cast<float>(std::max(old, RM));

  if (series_due() || at_start()) {
    double l = 0.0;
    // Jet length above v_min. The scan runs from the far end to the base and overwrites l, so the
    // crossing nearest the base counts. With v_min = 2000 between nodes at 1500 and 2500, phi =
    // 0.5 and l is the mean of their two lengths.
    for (int j = N - 1; j >= 0; --j) {
      const double a = A.VV[3 * j], b = A.VV[3 * (j + 1)];
      if (a > v_min) l = A.Lc[j];
      else if (b > v_min) {
        const double phi = (v_min - a) / (b - a);
        l = (1 - phi) * A.Lc[j] + phi * A.Lc[j + 1];
      }
    }
    if (iglobal(w::run_report) == 1)
      korvane::ascii_write(kJetUnit, "(5e13.3,i10,2e13.3)", t, impulse, dtip, tip_v, l, ijet(4), AM, RM);
  }
  if (!(frame_due() || at_start())) return;
  std::array<double, kMaxNodes + 1> vax{};
  for (int j = 0; j < N; ++j) vax[static_cast<size_t>(j)] = A.VV[3 * j];
  // Must come before the sums in the next loop: this table needs the mass of each single node,
  // which that loop replaces by totals from the far end.
  cumulative_mass(vax.data(), A.MJ.data(), A.table.data(), N);
  for (int j = N - 1; j >= 0; --j) A.MJ[j] += A.MJ[j + 1], A.PJ[j] += A.PJ[j + 1], A.EJ[j] += A.EJ[j + 1];
  for (int j = 0; j <= N; ++j) {
    double* row = A.profile.data() + 10 * j;
    // Axial position counted from x0, so the tip's starting place reads 0.
    row[0] = static_cast<double>(j) / N * Lx + s_lo - x0;
    row[1] = A.VV[3 * j];
    row[2] = A.Rad[j];
    row[3] = A.ER1[j];
    row[4] = A.ER2[j];
    row[5] = std::sqrt(A.XS[3 * j + 1] * A.XS[3 * j + 1] + A.XS[3 * j + 2] * A.XS[3 * j + 2]);
    row[6] = A.MJ[j], row[7] = A.PJ[j], row[8] = A.EJ[j], row[9] = A.Lc[j];
  }
  write_series(t, N, A.profile.data(), A.table.data());
}

// One step of the slab correction.
void particle_sph_jet_lsc_1() {
  auto ijet = db_segment(ip_pdomain_ijet);
  auto rjet = db_segment(ip_pdomain_rjet);
  if (ijet(1) == 0) return;
  const int32_t nx = ijet(4), ny = ijet(5);
  auto grid = db_segment(ip_pdomain_gjet);
  // Two nodes per edge are the least that form a cell, and the grid needs four values per node.
  // The command does nothing otherwise.
  if (nx < 2 || ny < 2 || grid.count < 4LL * nx * ny) return;
  float* g = grid.data();
  const double dt = rglobal(w::dt), t = rglobal(w::time);
  double x1[3], ea[3], eb[3], la = 0.0, lb = 0.0;
  for (int a = 0; a < 3; ++a) {
    x1[a] = rjet(1 + a);
    ea[a] = double{rjet(4 + a)} - rjet(1 + a), eb[a] = double{rjet(7 + a)} - rjet(1 + a);
    la += ea[a] * ea[a], lb += eb[a] * eb[a];
  }
  la = std::sqrt(la), lb = std::sqrt(lb);
  if (!(la > 0.0) || !(lb > 0.0)) return;
  for (int a = 0; a < 3; ++a) ea[a] /= la, eb[a] /= lb;
  // The normal's direction follows the order of the corners. Swapping x_2 and x_3 flips it, which
  // changes the sign of z and of the normal speed together and so leaves the correction the same.
  const double nv[3] = {ea[1] * eb[2] - ea[2] * eb[1], ea[2] * eb[0] - ea[0] * eb[2], ea[0] * eb[1] - ea[1] * eb[0]};
  const double tau = rjet(12) != 0.0f ? double{rjet(12)} : 100.0 * dt;
  const double wz = rjet(10);
  // The grid is built anew at each step. Per node it holds the weight, the summed offset from the
  // plane, the summed normal speed and, last, the velocity change to apply.
  std::fill(g, g + 4LL * nx * ny, 0.0f);
  const double dx = la / static_cast<double>(static_cast<float>(nx - 1));
  const double dy = lb / static_cast<double>(static_cast<float>(ny - 1));
  float* coord = db_segment(ip_pdomain_coord).data();
  float* velo = db_segment(ip_pdomain_velo).data();
  const int32_t* leak = db_segment(ip_pdomain_leak).data();
  const int32_t p0 = ijet(2), p1 = std::min(ijet(3), particles());
  struct Cell {
    bool in;
    int64_t node[4];
    double w[4], z;
  };
  auto cell = [&](int32_t p) {
    Cell C{};
    const float* c = coord + 4LL * (p - 1);
    const double d[3] = {c[0] - x1[0], c[1] - x1[1], c[2] - x1[2]};
    const double pa = d[0] * ea[0] + d[1] * ea[1] + d[2] * ea[2];
    const double qb = d[0] * eb[0] + d[1] * eb[1] + d[2] * eb[2];
    C.z = d[0] * nv[0] + d[1] * nv[1] + d[2] * nv[2];
    // Takes particles strictly inside the rectangle and within w on either side of its plane, so
    // the slab is 2 w thick.
    if (!(pa > 0.0 && pa < la && qb > 0.0 && qb < lb && std::fabs(C.z) <= wz)) return C;
    // Cells count from 1 and the clamp leaves room for node i + 1. With dx = 1, a particle at 2.3
    // lies in cell 3 with fa = 0.3, so 0.7 goes to node 3 and 0.3 to node 4 along that edge.
    const int i = std::clamp(static_cast<int>(std::floor(pa / dx + 1)), 1, nx - 1);
    const int j = std::clamp(static_cast<int>(std::floor(qb / dy + 1)), 1, ny - 1);
    const double fa = pa / dx + 1 - i, fb = qb / dy + 1 - j;
    auto at = [&](int ii, int jj) { return 4LL * ((ii - 1) + int64_t{jj - 1} * nx); };
    C.node[0] = at(i, j), C.node[1] = at(i + 1, j), C.node[2] = at(i, j + 1), C.node[3] = at(i + 1, j + 1);
    C.w[0] = (1 - fa) * (1 - fb), C.w[1] = fa * (1 - fb), C.w[2] = (1 - fa) * fb, C.w[3] = fa * fb;
    C.in = true;
    return C;
  };
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    const Cell C = cell(p);
    if (!C.in) continue;
    const float* v = velo + 4LL * (p - 1);
    const double vn = v[0] * nv[0] + v[1] * nv[1] + v[2] * nv[2];
    for (int k = 0; k < 4; ++k) {
      float* G = g + C.node[k];
      G[0] = static_cast<float>(G[0] + C.w[k]);
      G[1] = static_cast<float>(G[1] + C.w[k] * C.z);
      G[2] = static_cast<float>(G[2] + C.w[k] * vn);
    }
  }
  // A relaxation time shorter than the step takes the layer's whole normal
  // speed in that step, never more (more would turn the layer round).
  const double share = std::min(dt / tau, 1.0);
  for (int64_t k = 0; k < int64_t{nx} * ny; ++k) {
    float* G = g + 4 * k;
    const float d = std::max(G[0], 1e-20f);
    G[1] /= d, G[2] /= d;
    // After the division the node holds the layer's mean offset and mean normal speed. Only a
    // layer moving away from the plane, with both of one sign, is slowed: at dt / tau = 0.1, a
    // mean offset above the plane and a mean speed of 50 give -5. A layer moving towards the plane
    // is left alone.
    G[3] = (G[1] > 0.0f && G[2] > 0.0f) || (G[1] < 0.0f && G[2] < 0.0f) ? static_cast<float>(-(G[2] * share)) : 0.0f;
  }
  double impulse = rjet(14), work = 0.0;
  for (int32_t p = p0; p <= p1; ++p) {
    if (leak[p - 1] == 1) continue;
    // Positions have not changed since the first pass, so each particle finds the same nodes and
    // weights it contributed to.
    const Cell C = cell(p);
    if (!C.in) continue;
    double dv = 0.0;
    for (int k = 0; k < 4; ++k) dv += C.w[k] * g[C.node[k] + 3];
    if (dv == 0.0) continue;
    float* v = velo + 4LL * (p - 1);
    const double before = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
    // The change acts along the normal only; motion within the plane stays as it was.
    for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] + dv * nv[a]);
    const double after = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
    work += 0.5 * v[3] * (after - before);
    // Sums the size of each push, so pushes on the two sides of the plane add up instead of
    // cancelling. The total continues from the stored value over the whole run.
    impulse += std::fabs(dv) * v[3];
  }
  rjet(14) = static_cast<float>(impulse);
  rglobal(w::external_work) += work;
  if ((series_due() || at_start()) && iglobal(w::run_report) == 1)
    korvane::ascii_write(kLscUnit, "(2e13.3)", t, impulse);
}

}  // namespace

void stage_particle_jet() {
  // The state tables are made even when no jet command is given, and the mode starts at 0, for
  // which particle_sph_jet does nothing.
  db_expand_batch({{"ip_pdomain_ijet", 0, 1000, 'i'}, {"ip_pdomain_rjet", 0, 1000, 's'}});
  iglobal(w::particle_jet) = 0;
  // A model check that leaves the particle domain out leaves its jet out too.
  if (particle_domain_left_out()) return;
  const int32_t jets = count(kJet), slabs = count(kJetLsc);
  if (jets > 1) korvane::warning0(kJet, 2, 1, 1, kTwoJets);
  // The jet command takes precedence: with exactly one, a slab command is not set up. With several
  // jet commands none of them is used, though a single slab command still is.
  if (jets == 1) {
    iglobal(w::particle_jet) = 1;
    init_particle_sph_jet();
  } else if (slabs == 1) {
    iglobal(w::particle_jet) = 2;
    const int32_t n = init_particle_sph_jet_lsc();
    // The grid can be sized only after the set-up has derived the node counts from the particle
    // spacing.
    if (n > 0) db_expand_batch({{"ip_pdomain_gjet", 0, 4LL * n, 's'}});
  } else if (slabs > 1) {
    korvane::warning0(kJetLsc, 2, 1, 1, kTwoJets);
  }
}

void particle_sph_jet_continued() {
  // Setting word 9 again makes the next write declare the series anew, as the registration does
  // not outlive the earlier process; the flag makes it resume the files instead of deleting them.
  g_continued = true;
  if (iglobal(w::particle_jet) == 1) {
    auto jet = db_segment(ip_pdomain_ijet);
    if (jet.count >= 9) jet(9) = 1;
  }
}

void particle_sph_jet() {
  if (iglobal(w::particle_jet) == 1) particle_sph_jet_1();
  else if (iglobal(w::particle_jet) == 2) particle_sph_jet_lsc_1();
}

}  // namespace pdomain
