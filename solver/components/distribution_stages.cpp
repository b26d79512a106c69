// Pre-processing stages of the distribution and weld generators (see
// distribution_stages.h).
#include "solver/components/distribution_stages.h"

#include "input_parser/keyword_catalogue.h"
#include "solver/components/component_distribution.h"
#include "solver/components/particle_distribution.h"
#include "solver/components/quillon.h"
#include "solver/components/weld.h"
#include "solver/deck/m_parser.h"
#include "solver/prep/preprocess.h"
#include "solver/store/globals.h"

namespace distribution_stages {

namespace {

constexpr int32_t kGenerateParticleDistribution = 220;

}  // namespace

void weld_stage() { weld::generate_weld(); }

void particle_distribution_stage() {
  if (preprocess::records(kGenerateParticleDistribution) < 1) return;
  // Commands the deck reader read come from it; the keyword route's
  // records serve a run without the deck reader.
  const bool reader = iglobal(w::deck_reader) == 1 &&
                      m_parser::num_cmds(input_parser::GENERATE_PARTICLE_DISTRIBUTION + 1) > 0;
  if (reader) particle_distribution::particle_distribution_new_();
  else particle_distribution::particle_distribution_();
}

void component_distribution_stage() { component_distribution::generate_component_distribution(); }

void quillon_stage() { quillon(); }

}  // namespace distribution_stages
