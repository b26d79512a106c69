// Particle list files: a set of particles (id, position and size each)
// carried from a generator to the particle domains of this or a later run.
//
// A sequential record file of five records: the tag 203, the particle count
// n, the n particle ids (32-bit integers), the coordinates (x, y, z of each
// particle, 32-bit reals) and the n particle sizes (lengths, 32-bit reals).
// This module is the one writer and the one reader of the layout: the
// generators write through output_particle_distribution, the particle
// domain import of *INCLUDE_BINARY reads through read_after_tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace particle_list {

inline constexpr int32_t kTag = 203;

// "plist_" (or "_plist_" when the file is registered for the particle domains
// of the run), the id of the first particle in full, ".bin".
std::string file_name(int32_t first_id, bool registered);

// The records after the tag of the list file `path`, opened with the
// sequential record reader and its tag read. bytes is the file's size; with
// values false only the count is read. False with the fault when the records
// cannot lie in the file.
struct Contents {
  int64_t n = 0;
  std::vector<int32_t> ids;
  std::vector<float> xyz;    // three per particle
  std::vector<float> sizes;
};
bool read_after_tag(const std::string& path, int64_t bytes, bool values, Contents& out, std::string& fault);

// Writes the file (created or replaced); false when it cannot be written.
bool write(const std::string& path, const float* xyz, const float* sizes, const int32_t* ids, int64_t n);

// Command context of a writer's messages: the keyword id, instance, line and
// field its errors name.
struct Writer {
  int32_t keyword = 0, instance = 0, line = 0, field = 0;
};

// The one writer of the generators: the file goes into the output folder,
// never over an input of the run; when particle domains are in force
// (iglobal particle_domains > 0) it is registered as one more *INCLUDE_BINARY
// record, which the particle domain set-up of this run imports. Returns the
// path written. A list of no particles, a name that an input of the run
// holds, a second registration of one name and a write failure stop the run
// with their messages in the writer's context.
std::string output_particle_distribution(const float* coordinates, const float* sizes, const int32_t* ids, int64_t n,
                                         const Writer& context);

}  // namespace particle_list
