// Vulnerable area assessment: a run mode of its own. Before the time loop
// the model is looked at from a grid of view directions (frames); for each
// frame a square grid of parallel trajectories is laid across the target, a
// fragment is followed along every trajectory through the armour parts in
// front of a protected volume, and the armour it crosses is summed as an
// equivalent thickness. Per frame the projected target area and the parts of
// it reached with a penetration ratio of 10 % to 200 % go to va.out; per
// trajectory the ratio, the hit point and the crossed layers go to the store
// (and from there to the result database).
//
// Two commands start it: *VAA (with *VAA_MASKING, *VAA_SPALL and
// *VAA_VITAL_VOLUME), evaluated on the GPU engine or on the CPU, and the
// older *VULNERABLE_AREA_ASSESSMENT, evaluated on the CPU.
#pragma once

#include <cstdint>
#include <vector>

namespace zel_output {
struct VaaView;
}

namespace vaa {

// Pre-processing stage "Vulnerable area assessment", every run: the checks
// of the companion commands; then, when the deck holds one assessment
// command and the run is no model check, the parameter blocks, the segments
// and the target cell grid of that command.
void preprocess_checks();
void preprocess_stage();

// GPU module of the assessment, created with the engine's other modules when
// the assessment runs on the GPU (after time integration, before the gas grid).
void create_gpu_module();

// The run, once, after the start-up report and before the main loop.
void run();

// *VAA run driver (the CPU or the GPU evaluation of every frame).
void vaa();

// The view of the result database writer on the assessment's results
// (records: three words per vital volume, kept by the caller); false when
// no assessment ran.
bool fill_output_view(zel_output::VaaView& v, std::vector<int>& records);

// The older command: modes 1 to 3 are its set-up, mode 4 its run.
void init_vulnerability(int32_t mode);

}  // namespace vaa
