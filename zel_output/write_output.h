#pragma once
// The one entry through which the solver core reaches the result database.

#include <memory>
#include <string>

#include "zel_output/output_manager.h"
#include "zel_output/views.h"

namespace zel_output {

// What the output driver hands over at one output time.
struct OutputCall {
    std::string folder;      // result folder, used as a path prefix
    int output_counter = 0;  // frame counter, already advanced: frame = counter - 1
    int restart_flag = 0;    // not 0 when the run continues from a dump
    double time = 0.0;
    double time_step = 0.0;
    // With the background writer: the value ranges of the element chunks are
    // formed by the frame's writer thread (where the pieces of a frame run in
    // turn on the caller) instead of in the pieces that form the chunks.
    bool later_ranges = true;
    OutputViews views;
};

extern std::unique_ptr<OutputManager> output_manager;

// Creates the manager on the first call (set-up and init file), then writes
// the state file of the frame. A missing result folder ends the run through
// the fatal path.
void write_output_(const OutputCall& call);

// As write_output_, but the frame's files are written by a thread of their
// own while the caller goes on: the frame is formed from the views before
// this returns (the views may change right after), and written after the
// frame before it. The set-up and the init file of the first call are
// written before it returns.
void write_output_in_background(const OutputCall& call);

// Waits until every frame handed over is written. A frame that could not be
// written ends the run through the fatal path, with the message of the
// failed write.
void finish_output_writes();

// As finish_output_writes, and the writer thread is joined (a later frame
// starts it again).
void end_output_writes();

// Drops the manager (a later call starts a new result database), after the
// frames handed over are written.
void reset_output_manager();

}  // namespace zel_output
