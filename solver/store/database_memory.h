#pragma once
// Heap sizing over the life of a run: initial sizing, the memory-usage file
// korvane.mem, stage reservations before bursts of resizes, and the release of
// consumed keyword data.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

void allocate_initial_memory();
// Each size holds a default on entry; replaced when the file has its line.
void read_file_memory_usage(int64_t& size_i, int64_t& size_r, int64_t& size_s, int64_t& size_c);
void write_file_memory_usage();
// Path of the memory-usage file in the output folder.
std::string memory_usage_file_path();

// Makes room for count more positions behind the used end of heaps r, s, i, c
// (only positive counts reserve).
void alloc_memory_global(int64_t count_r, int64_t count_s, int64_t count_i, int64_t count_c);
void alloc_memory_nodes(int32_t stage);
void alloc_memory_elements(int32_t stage);
void alloc_memory_node_split(int32_t stage, int32_t a, int32_t b);
void alloc_memory_constraint_factors(int32_t a, int32_t b);
void alloc_memory_contact(int32_t stage, int32_t a, int32_t b);
void alloc_memory_particles(int32_t a1, int32_t a2, int32_t a3, int32_t a4);

// Bytes this process may hold at most: the least of the machine's memory,
// the process's address-space and data limits and its control group's
// memory limit.
uint64_t memory_limit_bytes();
// Whether the process has an address-space or a data limit (then every
// reservation of address space, or every writable mapping, counts against
// it, not only the memory in use).
bool address_space_limited();
// A byte count as reports show it ("4.87 GB", "512 MB").
std::string memory_text(double bytes);
// The address-space limit of the process (RLIMIT_AS), and the least of the
// machine's memory, the data limit and the control group's limit: what the
// process may take in address space and hold resident.
uint64_t address_space_limit_bytes();
// The data limit (RLIMIT_DATA), or UINT64_MAX.
uint64_t data_limit_bytes();
uint64_t resident_limit_bytes();
// The memory the system has available now, at most the resident limit.
uint64_t available_memory_bytes();

// The counts that size a run: nodes, solid elements per family (index 1 to
// 9), shells, the most state variables a point of the model's materials
// keeps, and whether the solids' element work runs on the GPU engine.
struct ModelSize {
  double nodes = 0.0;
  std::array<double, 10> solids{};
  double shells = 0.0;
  // Of the shells, the triangles.
  double triangles = 0.0;
  int32_t state_variables = 0;
  bool gpu_elements = false;
  // A powder-burn material is in the model (its linear hexahedra keep their
  // points' derivatives from step to step).
  bool powder_burn = false;
  // The linear hexahedra keep no points' derivatives on the host: the force
  // pass forms them again rather than keep them from the Jacobian pass, or
  // the GPU engine keeps its own.
  bool hexl_derivatives_formed = false;
  // The linear hexahedra keep no deformation gradients in the store: a run
  // that steps them batch by batch forms each batch's in a scratch.
  bool hexl_gradients_formed = false;
  // Every material is elastic or Johnson-Cook.
  bool elastic_or_jc = false;
  // The GPU engine alone keeps the solids' points' stretches after the
  // start state went up (the host gives back its pages).
  bool stretches_on_the_engine = false;
  // It also keeps their strain increments and deformation gradients (the
  // host gives back its pages before the engine's memory is taken).
  bool formed_arrays_on_the_engine = false;
  // And, where every material is elastic or Johnson-Cook, their stress and
  // strain (start rows left to the engine).
  bool point_state_on_the_engine = false;
  // Parts, and whether contact definitions pair them (the contact keeps a
  // table of every pair of parts).
  double parts = 0.0;
  bool contact = false;
};
// What a run of that size takes at its peak (the set-up and its first result
// frame): bytes held (host), address space taken (address_space), bytes on
// the GPU engine's devices (device; not in host).
struct ModelMemory {
  double host = 0.0;
  double address_space = 0.0;
  double device = 0.0;
  // Of host, the contact's table of part pairs.
  double part_pairs = 0.0;
  // What a data limit counts (the private writable mappings): under it the
  // store's heaps map their capacities, so it takes more than host.
  double data = 0.0;
};
ModelMemory model_memory(const ModelSize& size);

// What the run is doing, for a report of memory the machine would not give
// ("the set-up stage "Faces and edges"", "the time steps"); kept without
// allocating, at most 150 characters.
void set_memory_activity(std::string_view what);
const char* memory_activity();

// Ends the run with the numbered report of memory the machine would not give:
// the bytes asked (0: not known) and what they were for, what the store holds
// and what the machine allows.
[[noreturn]] void memory_shortage(double bytes, std::string_view what_for);

// Empties the raw keyword data of the keywords that the set-up has consumed.
void db_remove_keyword_data();
