#pragma once
// Decisions of the output-time driver: which outputs are due at the end of a
// pass of the main loop. The tests on the control words are kept here as
// plain functions so the driver and its callers share one rule.

namespace korvane {

// Frame test: rglobal 15 (time since the last frame) against rglobal 5 (frame
// interval), the end time (rglobal 2) unless iglobal 125 overrides it, the
// first-frame flag (iglobal 23) and the final pass (iglobal 118).
bool output_frame_due(double since_frame, double frame_interval, double time, double end_time, int end_time_override,
                      int first_frame, int final_pass);

// Series test: rglobal 16 against rglobal 6, or the final pass.
bool output_series_due(double since_series, double series_interval, int final_pass);

// Dump test: never with iglobal 29 set or in call mode 1; otherwise when
// rglobal 17 reached rglobal 11, on the final pass or on request (iglobal 175).
bool output_dump_due(int dumps_suppressed, int mode, double since_dump, double dump_interval, int final_pass,
                     int dump_request);

// Next store dump index (iglobal 142), cycling through 1..kept (iglobal 1961).
int next_dump_index(int current, int kept);

// Result frame number handed to the writer: the frame counter after it has
// been advanced for this frame, minus one.
inline int frame_number(int frame_counter) { return frame_counter - 1; }

}  // namespace korvane
