#include "zel_output/write_output.h"

namespace zel_output {

std::unique_ptr<OutputManager> output_manager;

void reset_output_manager() { output_manager.reset(); }

void write_output_(const OutputCall& call) {
    const int frame = call.output_counter - 1;
    const auto& v = call.views;
    if (!output_manager) {
        output_manager = std::make_unique<OutputManager>("korvane.zel", call.folder);
        if (output_manager->setup(call.restart_flag, frame, v.flags.header_option, v.flags.compress_request) &&
            output_manager->setupError() == " Error: Folder does not exist.") {
            // Without its folder the run would end "successfully" with no results.
            fatal(" Error: Result folder '" + call.folder + "' does not exist.");
        }
        output_manager->writeInit(v);
        if (output_manager->getInitFrame() != 0) output_manager->writeOutput(0.0f, 0.0f, 0, v);
    }
    output_manager->writeOutput(static_cast<float>(call.time), static_cast<float>(call.time_step), frame, v);
}

}  // namespace zel_output
