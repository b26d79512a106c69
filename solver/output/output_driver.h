#pragma once
// Output-time driver: at the end of every pass of the main loop it decides
// what is due and hands the solver's arrays to the result database.

#include <cstdint>
#include <string>
#include <string_view>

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

// One file-name component made from a deck title or script name: path
// separators and NUL become "_", and "", "." and ".." get a leading "_", so
// the name always stays inside the output folder.
std::string output_name_component(std::string_view text);

// count characters of the keyword store text of keyword from position from
// (1-based); NUL and positions past the filled text read as blanks.
std::string keyword_store_text(int keyword, std::int64_t from, std::int64_t count);

// Fatal errors of the result writer go through stop_code(1).
void install_result_fatal_path();

// Forms one frame of the result database from the data store and the
// global blocks (frame number from iglobal 143); its files are written on a
// thread of their own while the run goes on.
void write_result_frame();

// Waits until the frames handed over are written; a frame that could not be
// written stops the run with its message.
void finish_result_frames();

// As finish_result_frames, and the writer thread is joined.
void end_result_frames();

}  // namespace korvane

// Called at the end of every pass (mode 0), on the first pass and at
// pre-processing exits (mode 1) and after a GPU error (mode -1).
void output(std::int32_t mode);
// Sets the first-frame flag and writes the result output once more.
void output_zel();
// Face element and part of every face (iglobal 16 faces).
void update_face_element_part_arrays();
