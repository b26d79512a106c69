// The particle step of the main loop. Particle motion, contact and the
// detonations of the run are not in this build: a run with particles keeps
// them at their set-up state (positions, velocities, detonation times),
// says so at its first step, writes its frames, dumps and particle restart
// files as usual, and ends with exit status 1.
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/error.h"
#include "solver/report/ascii_output.h"
#include "solver/report/screen.h"

namespace pdomain {

namespace {
bool g_held = false;
}  // namespace

void particle_domain_run() {
  if (iglobal(w::pdomain_present) == 0 || iglobal(w::particle_count) < 1 || g_held) return;
  g_held = true;
  korvane::warning0(kDomain, 1, 1, 1, 962);
  screen_and_report(" Attention: the particle step is not available in this build; the particles keep their"
                    " set-up state through the run, which ends with exit status 1");
}

void particle_domain_end_of_run() {
  if (!g_held) return;
  korvane::error0(kDomain, 1, 1, 1, 961, 1);
}

}  // namespace pdomain

namespace {

// The particle counts and domain words the text-series catalogue consults.
int32_t particle_kind_count(int kind) {
  if (iglobal(w::pdomain_present) == 0 || !db_arrays::ia) return 0;
  return pdomain::block(kind);
}
int32_t domain_word(int k) {
  if (iglobal(w::pdomain_present) == 0 || !db_arrays::ia) return 0;
  const auto d = db_segment(ip_pdomain_idata);
  return k >= 1 && k <= d.count ? d(k) : 0;
}

const bool g_hooks = [] {
  korvane::AsciiCatalogueHooks h;
  h.particle_count = &particle_kind_count;
  h.particle_domain_control = &domain_word;
  korvane::set_ascii_catalogue_hooks(h);
  return true;
}();

}  // namespace
