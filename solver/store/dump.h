#pragma once
// Store dump file: the five heaps, the store's control blocks, the keyword
// store index and the global blocks, written at dump times and read back at
// the start of a continued run.
#include <cstdint>
#include <string>
#include <string_view>

// Writes dump number n (1..99) to the dump path (slot 16 of the file names,
// its "00" field set to n), then hands folder and path to the archive packer.
void write_dump_file(int32_t n);

// Reads a dump: checks the version, validates every record and the store's
// invariants before anything is restored, then restores the blocks, allocates
// and fills the heaps, publishes the starts and registers the script code.
// A foreign, truncated or inconsistent file ends the run with error 103; a
// dump of another build's store layout with 15915 or 15917.
void read_dump_file(std::string_view path);

// Why the file is no store dump (it is missing, no regular file, can not be
// read or does not begin with the version record of a dump); empty when it
// begins as a dump does. A dump of this version written by a build that lays
// out the store otherwise (other segments, 15915; per-entity state of
// another width, 15917) ends the run here, before the output folder is
// written; read_dump_file refuses the same dumps.
std::string store_dump_fault(const std::string& path);

// Services of other parts of the solver that the dump calls; unset ones are
// skipped. Texts are NUL-terminated.
struct dump_services {
  void (*archive_output)(const char* folder, const char* dump_path, int32_t option) = nullptr;
  void (*python_code_restore)(const char* buffer, const int32_t* positions, int32_t count) = nullptr;
  void (*python_engine_add_module)(const char* name) = nullptr;
  void (*python_engine_get_id)(const char* name, int32_t& id, int32_t& status) = nullptr;
  void (*attention_create_log)(int32_t id) = nullptr;
  void (*attention_add_string)(const char* key, const char* value) = nullptr;
  void (*attention_push_log)() = nullptr;
};
void set_dump_services(const dump_services& services);

// Largest byte count of one framed subrecord (a test may lower it).
extern int64_t dump_max_subrecord;
