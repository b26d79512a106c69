// Particles in the gas grid: every particle carries an interaction type
// (none, blocking, porous) that *CFD_PARTICLE_INTERACTION sets per particle
// sub-domain (smoothed particles block by default); blocking smoothed
// particles mark the cells they cover at set-up (the GPU keeps the marking
// up to date), porous soil and smoothed particles share their momentum with
// the gas of their cell on every gas step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_list_file.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::trimmed;
using preprocess::record_int;
using preprocess::records;

constexpr int32_t kInteractionTypeKeyword = 240;
constexpr int kMeanSphSize = 70;  // ip_cfd_rdata word

struct Kinds {
  int64_t air = 0, he = 0, soil = 0, sph = 0;
  int64_t total() const { return air + he + soil + sph; }
  int64_t sph_first() const { return air + he + soil + 1; }
};

Kinds kinds() {
  Kinds k;
  if (iglobal(w::pdomain_count) == 0) return k;
  const auto pd = db_segment(ip_pdomain_idata);
  if (pd.count < 4) return k;
  k.air = pd(1), k.he = pd(2), k.soil = pd(3), k.sph = pd(4);
  return k;
}

bool titled(int32_t r) {
  const std::string t = preprocess::record_text(kInteractionTypeKeyword, 1, 160, r);
  return t.find_first_not_of(' ') != std::string::npos;
}

const char* type_name(int32_t t) { return t == 1 ? "blocking" : (t == 2 ? "porous" : "none"); }

}  // namespace

// Interaction types: smoothed particles block, the others are left to
// themselves; each *CFD_PARTICLE_INTERACTION sets the type of the particles
// of its sub-domain (a later command wins).
void init_cfd_pint() {
  const Kinds k = kinds();
  if (k.total() == 0) return;
  db_expand_long("ip_cfd_pint_type", 0, k.total(), "i");
  auto type = db_segment(ip_cfd_pint_type);
  for (int64_t p = 1; p <= k.total(); ++p) type(p) = p >= k.sph_first() ? 1 : 0;
  const int32_t n = records(kInteractionTypeKeyword);
  if (n < 1) return;
  korvane::write_iinfo("[ CFD PARTICLE INTERACTION ]", 0, 28, 0);
  korvane::write_blank();
  // The sub-domain table: 100 words per sub-domain, its particles from word
  // 5 to word 6, its id in word 7.
  const auto sub = db_segment(ip_pdomain_isub);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t id = record_int(kInteractionTypeKeyword, 1, r);
    const int32_t domain = record_int(kInteractionTypeKeyword, 2, r);
    const int32_t t = record_int(kInteractionTypeKeyword, 3, r);
    int64_t matched = 0;
    for (int64_t b = 0; b + 100 <= sub.count; b += 100) {
      if (sub(b + 7) != domain || sub(b + 5) < 1) continue;
      for (int64_t p = sub(b + 5); p <= sub(b + 6) && p <= k.total(); ++p) type(p) = t, ++matched;
    }
    if (matched == 0 && !pdomain::particle_domain_left_out())
      korvane::error1(kInteractionTypeKeyword, r, titled(r) ? 3 : 2, 1, 271, 1, domain, 0, 0);
    const std::string title = trimmed(preprocess::record_text(kInteractionTypeKeyword, 1, 160, r));
    echo_i("  COMMAND ID", id);
    echo_c("  TITLE", title.empty() ? "-no title-" : title);
    echo_i("  Sub-ID", domain);
    echo_i("  Number of particles", static_cast<int32_t>(matched));
    echo_c("  Interaction type", type_name(t));
    korvane::write_blank();
  }
}

// A particle filling of the structure for a later run: the cells the
// structure blocks fully, in increasing cell index, one particle at each
// centre with the mean cell width as size and id 1. The run ends here.
void cfd_quillon_particle_list() {
  const Grid g = grid();
  const auto block = db_segment(ip_cfd_block);
  std::vector<float> xyz, size;
  std::vector<int32_t> ids;
  const float s = (g.d[0] + g.d[1] + g.d[2]) / 3.0f;
  for (int64_t kk = 1; kk <= g.n[2]; ++kk)
    for (int64_t j = 1; j <= g.n[1]; ++j)
      for (int64_t i = 1; i <= g.n[0]; ++i) {
        if (block(g.at(i, j, kk)) != 2) continue;
        xyz.push_back(static_cast<float>(g.centre(0, i)));
        xyz.push_back(static_cast<float>(g.centre(1, j)));
        xyz.push_back(static_cast<float>(g.centre(2, kk)));
        size.push_back(s);
        ids.push_back(1);
      }
  std::printf(" Number of SPH nodes: %lld\n", static_cast<long long>(ids.size()));
  std::fflush(stdout);
  const particle_list::Writer context{229, 1, 1, 1};
  particle_list::output_particle_distribution(xyz.data(), size.data(), ids.data(), static_cast<int64_t>(ids.size()),
                                              context);
  korvane::stop_code(1);
}

// Cells covered by blocking smoothed particles, right after the first
// blocking by the structure; the mean particle size sizes the coupling
// grid of the GPU.
void init_cfd_sph_geometry_block() {
  const Kinds k = kinds();
  auto rd = db_segment(ip_cfd_rdata);
  if (k.sph == 0) {
    rd(kMeanSphSize) = 0.0f;
    return;
  }
  const Grid g = grid();
  const auto id = db_segment(ip_cfd_idata);
  const int32_t flag = 2 - id(iw::thick);
  auto block = db_segment(ip_cfd_block);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto type = db_segment(ip_cfd_pint_type);
  float s = 0.0f, m = 1e-6f;
  for (int64_t p = k.sph_first(); p <= k.total(); ++p) {
    if (leak(p) != 0 || type(p) != 1) continue;
    const float a = coord(4 * (p - 1) + 4);
    s += a;
    m += 1.0f;
    int64_t lo[3], hi[3];
    bool reaches = true;
    // In single precision, as the GPU marks the cells during the run: a
    // cube whose face lands on a cell face blocks the same cells at set-up
    // and on the first marking.
    for (int c = 0; c < 3; ++c) {
      const float x = coord(4 * (p - 1) + 1 + c), r = 0.5f * a;
      lo[c] = static_cast<int64_t>(std::floor((x - r - g.lo[c]) / g.d[c])) + 1;
      hi[c] = static_cast<int64_t>(std::floor((x + r - g.lo[c]) / g.d[c])) + 1;
      reaches = reaches && hi[c] >= 1 && lo[c] <= g.n[c];
      lo[c] = std::max<int64_t>(lo[c], 1);
      hi[c] = std::min<int64_t>(hi[c], g.n[c]);
    }
    if (!reaches) continue;
    for (int64_t kk = lo[2]; kk <= hi[2]; ++kk)
      for (int64_t j = lo[1]; j <= hi[1]; ++j)
        for (int64_t i = lo[0]; i <= hi[0]; ++i) {
          // Never below the structure's own flag.
          int32_t& b = block(g.at(i, j, kk));
          if (b < flag) b = flag;
        }
  }
  rd(kMeanSphSize) = s / m;
  // The second pass of the marking the GPU repeats on every geometry
  // update: enclosed partly blocked cells closed (T = 1), or a layer of
  // partly blocked cells around the blocked ones, so that the first gas
  // step finds no cell newly blocked (whose gas, enclosed, would be lost).
  const int64_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  const bool close = id(iw::thick) == 1;
  for (int64_t kk = 1; kk <= nz; ++kk)
    for (int64_t j = 1; j <= ny; ++j)
      for (int64_t i = 1; i <= nx; ++i) {
        const int64_t c = g.at(i, j, kk);
        const int64_t nb[6] = {g.at(std::max<int64_t>(i - 1, 1), j, kk), g.at(std::min(i + 1, nx), j, kk),
                               g.at(i, std::max<int64_t>(j - 1, 1), kk), g.at(i, std::min(j + 1, ny), kk),
                               g.at(i, j, std::max<int64_t>(kk - 1, 1)), g.at(i, j, std::min(kk + 1, nz))};
        if (close) {
          if (block(c) != 1) continue;
          bool enclosed = true;
          for (int64_t q : nb) enclosed = enclosed && block(q) != 0;
          if (enclosed) block(c) = 2;
        } else if (block(c) == 0) {
          for (int64_t q : nb)
            if (block(q) == 2) {
              block(c) = 1;
              break;
            }
        }
      }
}

// Porous soil and smoothed particles take, with the gas of their cell, the
// velocity of their common centre of mass.
void cfd_pint() {
  if (records(kInteractionTypeKeyword) < 1) return;
  const Kinds k = kinds();
  if (k.total() == 0) return;
  const Grid g = grid();
  const double dx = (static_cast<double>(g.hi[0]) - g.lo[0]) / g.n[0];
  const double dy = (static_cast<double>(g.hi[1]) - g.lo[1]) / g.n[1];
  const double dz = (static_cast<double>(g.hi[2]) - g.lo[2]) / g.n[2];
  const double V = dx * dy * dz;
  const double d[3] = {dx, dy, dz};
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto type = db_segment(ip_cfd_pint_type);
  auto velo = db_segment(ip_pdomain_velo), gas = db_segment(ip_cfd_velo);
  const auto dens = db_segment(ip_cfd_densg);
  auto enrg = db_segment(ip_cfd_enrg);
  auto speed2 = [](const db_view<float>& v, int64_t p) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s += static_cast<double>(v(4 * (p - 1) + c)) * v(4 * (p - 1) + c);
    return s;
  };
  double handed = 0.0;
  for (int64_t p = k.air + k.he + 1; p <= k.total(); ++p) {
    if (type(p) != 2 || leak(p) == 1) continue;
    int64_t ic[3];
    bool inside = true;
    for (int c = 0; c < 3; ++c) {
      ic[c] = static_cast<int64_t>((coord(4 * (p - 1) + 1 + c) - static_cast<double>(g.lo[c])) / d[c]) + 1;
      inside = inside && ic[c] >= 1 && ic[c] <= g.n[c];
    }
    if (!inside) continue;
    const int64_t cell = g.at(ic[0], ic[1], ic[2]);
    const double mp = velo(4 * (p - 1) + 4), mg = static_cast<double>(dens(cell)) * V;
    if (mp + mg <= 0.0) continue;
    double lost = 0.0;
    const double v2 = speed2(velo, p);
    for (int c = 0; c < 3; ++c) {
      const double vg = gas(4 * (cell - 1) + 1 + c), vp = velo(4 * (p - 1) + 1 + c);
      const float v = static_cast<float>((mg * vg + mp * vp) / (mg + mp));
      lost += 0.5 * (mg * vg * vg + mp * vp * vp - (mg + mp) * static_cast<double>(v) * v);
      velo(4 * (p - 1) + 1 + c) = v;
      gas(4 * (cell - 1) + 1 + c) = v;
    }
    // The kinetic energy the merge of the two motions gives up heats the gas.
    enrg(cell) += static_cast<float>(lost / V);
    handed += 0.5 * mp * (v2 - speed2(velo, p));
  }
  // Both sides at once: the grains' kinetic energy until their next step
  // sums it, the air's until its next gas step does.
  rglobal(w::particle_kinetic_energy) -= handed;
  cfd_coupling_book_now(handed);
}

// The pressure of the gas on the free surfaces of the coupled smoothed
// particles, and its work into the gas (on the GPU).
void cfd_particle_pressure() {
  if (iglobal(w::pdomain_count) == 0) return;
  double dt = rglobal(w::dt), since = db_segment(ip_cfd_rdata)(rw::accumulated), handed = 0.0;
  gpu_cfd_pressure_run_(db_segment(ip_cfd_ebuf).data(), db_segment(ip_pdomain_surfpres).data(),
                        db_segment(ip_pdomain_force).data(), dt, since, handed);
  // The particles' kinetic energy holds that work already; the gas takes it
  // with its next step.
  if (handed != 0.0) cfd_coupling_book_now(handed);
}

}  // namespace gasgrid
