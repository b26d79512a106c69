#include "zel_output/write_output.h"

#include "zel_output/frame_files.h"

namespace zel_output {

std::unique_ptr<OutputManager> output_manager;

namespace {

// Frames being written while the run goes on: each frame is formed in the
// one set of files once the frame before it is written, so that the run
// holds one frame image, not two (a frame image is about as large as the
// store's state of the model).
struct BackgroundFrames {
    FrameFiles files;
    FrameWriterThread writer;
};

// Never destroyed: its thread is joined when the run ends or stops, and a
// process forked from the run (which has no such thread) must not wait for
// it at its exit.
BackgroundFrames& background() {
    static BackgroundFrames* const frames = new BackgroundFrames;
    return *frames;
}

// The manager of the result database, created with its set-up and init
// file on the first call.
OutputManager& manager(const OutputCall& call) {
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
    return *output_manager;
}

}  // namespace

void reset_output_manager() {
    finish_output_writes();
    output_manager.reset();
}

void write_output_(const OutputCall& call) {
    finish_output_writes();
    manager(call).writeOutput(static_cast<float>(call.time), static_cast<float>(call.time_step),
                              call.output_counter - 1, call.views);
}

void write_output_in_background(const OutputCall& call) {
    OutputManager& m = manager(call);
    BackgroundFrames& b = background();
    FrameFiles& files = b.files;
    OutputManager::reportWrite(b.writer.waitFor(&files));
    m.formOutput(static_cast<float>(call.time), static_cast<float>(call.time_step), call.output_counter - 1,
                 call.views, files, call.later_ranges);
    OutputManager::reportWrite(b.writer.submit(&files));
}

void finish_output_writes() { OutputManager::reportWrite(background().writer.wait()); }

void end_output_writes() { OutputManager::reportWrite(background().writer.finish()); }

}  // namespace zel_output
