// Run report ("korvane.info", unit 7) and binary info file ("korvane.bnfo",
// unit 98) writers. Nothing is written while iglobal(w::run_report) is 0; the labelled
// and list writers are silent while iglobal(w::echo_off) (echo of secret input) is 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// Opens the run report on slot 11 (append for a continued run) and the
// binary info file on slot 25 (append for a continued run: the records of
// the set-up its archive restored stay). On failure a clear message goes to
// standard error and false is returned. A path equal to an input deck is
// refused.
bool open_run_report(bool append);
bool open_binary_info(bool append = false);
void close_binary_info();
void close_run_report();
// The open run report stream, or nullptr.
std::FILE* run_report_stream();
void flush_run_report();

void write_blank();
// mode 0: the label alone set into width columns (a section title), an empty
// line for width 0; otherwise label and integer.
void write_iinfo(std::string_view label, std::int32_t value, std::int32_t width, std::int32_t mode);
void write_rinfo(std::string_view label, double value, std::int32_t width, std::int32_t unused = 0);
void write_cinfo(std::string_view label, std::string_view text, std::int32_t width, std::int32_t length);
void write_rawinfo(std::string_view text, std::int32_t length);
// Positions first..last (1-based, stepping down when first > last); mode 0
// the entries, mode 1 the node user ids of the entries.
void write_ilist(std::span<const std::int32_t> list, std::int32_t first, std::int32_t last,
                 std::int32_t mode);
void write_ilist_compact(std::span<const std::int32_t> list, std::int32_t first, std::int32_t last,
                         std::int32_t mode);
void write_rlist(std::string_view label, std::span<const double> values, std::int32_t width,
                 std::int32_t count);
void write_ibnfo(std::int32_t kind, std::int32_t id, std::span<const std::int32_t> values, std::int32_t count);
void write_sbnfo(std::int32_t kind, std::int32_t id, std::span<const float> values, std::int32_t count);

// A label left-aligned in the 30-column label field of the labelled lines
// (blank padded, or cut).
std::string report_label(std::string_view text);

// Number texts of the labelled lines (without the label).
std::string info_integer_text(std::int32_t value);
std::string info_real_text(double value);
// A labelled line: label set into width columns (cut, or right-aligned),
// one column less when the value text begins with "-", then the value text.
std::string info_line(std::string_view label, std::string_view value, std::int32_t width);

// Command title: width characters, left-adjusted and blank padded; nonblank
// 1 when the raw title holds a non-blank character. An all-blank title of
// 80 or more characters becomes "-no title-".
void set_title(std::string_view raw, std::string& title, std::int32_t& nonblank, std::int32_t width);

// True while secret input is being echoed (iglobal(w::echo_off) = 1): writers of
// their own report lines must then write nothing that came from the input.
bool secret_echo_active();

// Node user id of an internal node index, for the list writers' mode 1.
void set_info_node_i2u(std::int32_t (*fn)(std::int32_t));

}  // namespace korvane
