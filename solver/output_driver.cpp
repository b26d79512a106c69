/*
 * Plain comparisons on the values passed in, elapsed times against intervals plus overriding
 * flags; no state is kept between calls.
 */
#include "solver/output_driver.h"

namespace korvane {

// The end-time clause is strict: a pass landing exactly on end_time is not due through it.
bool output_frame_due(double since_frame, double frame_interval, double time, double end_time, int end_time_override,
                      int first_frame, int final_pass) {
    return since_frame >= frame_interval || (time > end_time && end_time_override != 1) || first_frame == 1 ||
           final_pass == 1;
}

bool output_series_due(double since_series, double series_interval, int final_pass) {
    return since_series >= series_interval || final_pass == 1;
}

bool output_dump_due(int dumps_suppressed, int mode, double since_dump, double dump_interval, int final_pass,
                     int dump_request) {
    if (dumps_suppressed != 0 || mode == 1) return false;
    return since_dump >= dump_interval || final_pass == 1 || dump_request == 1;
}

// With kept 3 the index runs 1, 2, 3, 1; kept below 1 gives 1 on every call.
int next_dump_index(int current, int kept) {
    const int next = current + 1;
    return (kept < 1 || next > kept) ? 1 : next;
}

}  // namespace korvane
