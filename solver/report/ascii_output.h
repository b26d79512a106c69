// Text time-history files (".out"): fixed I/O units 99..166, the
// self-describing header lines, the catalogue of the files and the flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <string_view>

#include "solver/report/fortran_format.h"

namespace korvane {

// ---- Units ---------------------------------------------------------------

enum class AsciiStatus { unknown, new_file, old_append };

// Connects unit to path. unknown: created or replaced; new_file: refused when
// the file exists; old_append: refused when it does not exist. A path that
// names an input deck is refused. On refusal nothing is connected, a clear
// message goes to standard error unless quiet, and false is returned.
bool ascii_open(int unit, const std::string& path, AsciiStatus status, bool quiet = false);
// The stream connected to unit, or nullptr.
std::FILE* ascii_unit(int unit);
void ascii_close(int unit);
void ascii_close_all();
// Appends one line (a line end is added) to unit; nothing when not connected.
void ascii_write_line(int unit, std::string_view line);
// Appends the records of a Fortran format, e.g.
// ascii_write(101, "(e13.6,i10,14e13.5,2i10,2e13.6)", t, id, ...).
template <class... A>
void ascii_write(int unit, std::string_view format, const A&... a) {
  if (ascii_unit(unit)) ascii_write_line(unit, fortran_write(format, a...));
}

// ---- Header lines --------------------------------------------------------

// text: prefix and column name closed by "*" (e.g. "#! Internal - elastic
// energy*"); quantity: output quantity id (0 for none).
void write_ascii_header_line(int unit, std::string_view text, std::int32_t quantity);
void write_ascii_header_line_abscissa(int unit, std::string_view text, std::int32_t quantity);
// Composes the header line (without writing it); field is 120 or 60.
std::string ascii_header_line(std::string_view text, std::int32_t quantity, std::size_t field);

// "# UNIT SYSTEM: ..." and "#".
void write_unit_system_out(int unit);
std::string unit_system_line();
// Entity row: "#%", title blank-padded to width, id in 10 columns.
void write_entity_row(int unit, std::string_view title, int width, std::int32_t id);

// Unit names of the run: mass, length, time, temperature (15 characters each).
void set_unit_string(std::string_view mass, std::string_view length, std::string_view time,
                     std::string_view temperature);
std::string& unit_string();

// ---- Catalogue -----------------------------------------------------------

struct AsciiColumn {
  const char* text;       // header text as passed to write_ascii_header_line
  std::int16_t quantity;  // output quantity id
  std::int16_t condition; // 0: unconditional; else "#!" only while it holds
};
struct AsciiVariant {
  const char* name;
  int slot;
  const AsciiColumn* columns;
  int column_count;
  const char* const* banner_rows;  // cells separated by '|'
  int banner_row_count;
};
enum class AsciiOpen { setup, here_unknown, here_new, expected };
enum class AsciiReopen { unknown, new_file, new_with_unit_line, new_without_unit_line };
struct AsciiFile {
  int number;  // handling order
  int unit;
  AsciiVariant variants[2];  // the second where the deck chooses between two
  int variant_count;
  AsciiOpen fresh_open;
  AsciiReopen continued_open;
  int title_width;            // entity rows of the set-up, 0 for none
  const char* record_format;  // data line format where the writer fixes one
  int condition;
};
extern const AsciiFile kAsciiFiles[];
extern const std::size_t kAsciiFileCount;

// Whether a catalogue condition holds in the current model.
bool ascii_condition(int id);
// The variant a file uses in this run.
const AsciiVariant& ascii_variant(const AsciiFile& f);
// Column header lines and banner of a file variant, as written.
std::string ascii_column_block(const AsciiFile& f, const AsciiVariant& v);
// Banner of a file: cell widths (one per column, from the record format) and
// the lines. A banner row lists its cells in column order, '|' between them;
// "text>k" spans k columns, "-" draws a ruled cell, missing cells are blank.
std::vector<std::size_t> ascii_banner_widths(const AsciiFile& f, const AsciiVariant& v);
std::vector<std::string> ascii_banner_lines(const AsciiFile& f, const AsciiVariant& v);

// Opens the files of the features in use and writes their headers;
// continued 0 on a fresh run, 1 on a run continued from a store dump.
void write_ascii_file_headers(std::int32_t continued);
// request 1: flush units 99..163, then request becomes 0.
void flush_ascii_buffers(std::int32_t& request);
// Flushes every connected unit, those beyond 163 included (a store dump
// archives the files as they stand); false when a flush failed.
bool flush_open_ascii_units();

// Model data of other parts that the conditions consult.
struct AsciiCatalogueHooks {
  // Particle counts per kind: 1 air, 2 high explosive, 3 soil, 4 SPH.
  std::int32_t (*particle_count)(int kind) = nullptr;
  // Word k of the particle-domain control segment.
  std::int32_t (*particle_domain_control)(int k) = nullptr;
  // Word k of the gas-grid integer control segment.
  std::int32_t (*cfd_control)(int k) = nullptr;
};
void set_ascii_catalogue_hooks(const AsciiCatalogueHooks& hooks);
void set_ascii_cfd_control_hook(std::int32_t (*hook)(int k));

namespace detail {
std::int32_t kw(int keyword_id);
std::int32_t pc(int kind);
std::int32_t particle_domain_control(int k);
std::int32_t cfd_control(int k);
}  // namespace detail

}  // namespace korvane
