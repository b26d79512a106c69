// Stages of the pre-processing driver (internal to the driver and its tests).
#pragma once

#include <array>
#include <cstdint>

#include "solver/prep/preprocess.h"

namespace preprocess {

// Whether the store holds the linear hexahedra's deformation gradients for
// the run: read between the steps by the restart deck of chosen parts, node
// splitting, section cuts and the J-integral, and by the Jacobian and strain
// passes of a run that does not step them batch by batch (which forms each
// batch's in a scratch before its strains, and reads them nowhere else). On
// the GPU path, whose engine forms its own, the host's serve those readers
// alone: asked before the engine exists, the rule gives the CPU path's answer.
// Without them the dump carries none: a continued run forms them in its
// first step before anything reads them.
bool hexl_gradients_held();
// The store's room for them made to fit that (the set-up's end, a continued
// run after its decks, fresh false): released where not held, made where
// held and missing.
void fit_hexl_gradients(bool fresh);

class Driver {
 public:
  // Stage flags by slot and the progress step (iglobal 3021).
  void set_stage_flags();
  // Tables before the stages: history layout, counts, part sets, coordinate
  // systems, paths, curves and functions.
  void model_tables();
  // Materials, parts and node tables before the stages.
  void node_splitting_set_up();
  void materials_parts_nodes();
  // The 34 stages in run order; work receives the node scratch size.
  void run_stages(int32_t& work);
  // End of the set-up.
  void finish();

  const std::array<int32_t, kStageSlots + 1>& flags() const { return flags_; }
  int32_t percent() const { return percent_; }

 private:
  // Prints the stage line of slot when printed and advances the percent.
  void stage(int slot, bool printed);

  void element_connectivity();
  void shell_tables(int64_t& history_t, int64_t& history_q);
  void faces_and_edges(int32_t& work);
  void rebar_records();
  void element_properties_1();
  void element_properties_2();
  void element_properties_3();
  void initial_velocities();
  void contact();
  void boundary_conditions();
  void user_springs();
  void springs();
  void glue_set_up();
  void rivets();
  void dampers();
  void spot_welds();
  void external_loads_1();
  void external_loads_2();
  void late_set_up();
  void added_mass_set_up();
  void activation_set_up();
  void cleanup_set_up();
  void bolt_failure_set_up();
  void initializing_gpu();

  std::array<int32_t, kStageSlots + 1> flags_{};
  int32_t percent_ = 0;
  bool model_ = false;    // *NODE or *COMPONENT records exist
  int32_t brittle_ = 0;  // a material needs the brittle damage tables
  int32_t largest_part_ = 0;  // largest part id named by an element
  int64_t largest_node_ = 0;     // id map sizes of the preamble
  int64_t largest_element_ = 0;
};

}  // namespace preprocess
