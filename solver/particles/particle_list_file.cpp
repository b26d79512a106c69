// Particle list files (see particle_list_file.h).
#include "solver/particles/particle_list_file.h"

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "io/seqrec_reader.h"
#include "io/seqrec_writer.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace particle_list {

namespace {

// Writes a particle list as a sequence of binary records (tag, count, ids, coordinates, sizes) and
// reads back what follows the tag. The output path goes through its checks first, then the records
// are written, and only a successful write may be registered. Registration happens when the model
// has particle domains: the path then joins a set kept for the whole run and the database gains an
// include entry. Writer errors end the run, while the reader returns false with a fault text.
constexpr int32_t kIncludeBinary = 108;
constexpr int kNameWidth = 160;

// Messages of the writer.
constexpr int32_t kNoParticles = 1170;
constexpr int32_t kCannotWrite = 1171;
constexpr int32_t kOverInput = 1172;
constexpr int32_t kRegisteredTwice = 1173;
constexpr int32_t kNameTooLong = 1174;

// Paths registered for the particle domains by this run.
std::set<std::string>& registered_paths() {
  static std::set<std::string> s;
  return s;
}

// The path argument is simply the text shown with the message, so callers also pass an empty
// string or a plain phrase.
[[noreturn]] void stop_at(const Writer& c, int32_t message, const std::string& path) {
  korvane::error2(c.keyword, c.instance, c.line, c.field, message, 1, path, 1, static_cast<int32_t>(path.size()));
  korvane::stop_code(1);
}

// n values of one record, read in parts (a part of a long record at a time).
template <class T>
void read_values(const std::string& path, std::vector<T>& v, int64_t n) {
  v.assign(static_cast<size_t>(n), T{});
  int32_t end = 0;
  // An empty record still gets its own reader call, with no buffer and length 0.
  if (n == 0) {
    seqrec_read_int_(path.c_str(), end, nullptr, 0);
    return;
  }
  int64_t done = 0;
  while (done < n) {
    // A part is at most 268435456 values, which keeps the length within 32 bits even when 3 * n
    // exceeds that range.
    const int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, 1 << 28));
    if constexpr (std::is_same_v<T, float>) seqrec_read_float_(path.c_str(), end, v.data() + done, part);
    else seqrec_read_int_(path.c_str(), end, v.data() + done, part);
    done += part;
  }
}

// Adds the file as one more *INCLUDE_BINARY record: its 160-character name,
// two integers 0 (no include transform, no unit system) and a source
// position of none.
void register_include(const std::string& path) {
  std::string name(static_cast<size_t>(kNameWidth), ' ');
  std::copy(path.begin(), path.end(), name.begin());
  const int32_t ints[2] = {0, 0};
  const int32_t pos[3] = {0, 0, 0};
  db_append(ip_ckey, kIncludeBinary, name.data(), kNameWidth);
  db_append(ip_ikey, kIncludeBinary, ints, 2);
  db_append(ip_ipos, kIncludeBinary, pos, 3);
  // Raises the entry to at least 2 and leaves a larger value alone.
  if (ip_pointer(kIncludeBinary, 2) < 2) ip_pointer(kIncludeBinary, 2) = 2;
  ++ip_pointer_count(kIncludeBinary);
}

}  // namespace

std::string file_name(int32_t first_id, bool registered) {
  return std::string(registered ? "_plist_" : "plist_") + std::to_string(first_id) + ".bin";
}

// The tag record must already have been consumed, and bytes must count the whole file including
// it. The size test is a lower bound: one particle needs 20 + 24 + 24 = 68 bytes, and extra bytes
// are accepted. With values false only the count is filled in.
bool read_after_tag(const std::string& path, int64_t bytes, bool values, Contents& out, std::string& fault) {
  out = Contents{};
  std::vector<int32_t> head;
  if (bytes < 24) {
    fault = "the particle count record is missing";
    return false;
  }
  read_values(path, head, 1);
  const int64_t n = head[0];
  // Tag and count records with their markers, then 20 bytes per particle.
  if (n < 0 || 20 * n + 24 + 24 > bytes) {
    fault = "the particle count " + std::to_string(n) + " does not fit the file";
    return false;
  }
  out.n = n;
  if (!values) return true;
  read_values(path, out.ids, n);
  read_values(path, out.xyz, 3 * n);
  read_values(path, out.sizes, n);
  return true;
}

// The caller must keep n within 32 bits, since the count is narrowed. The record order has to
// match read_after_tag.
bool write(const std::string& path, const float* xyz, const float* sizes, const int32_t* ids, int64_t n) {
  seqrec::SequentialRecordWriter w;
  if (!w.open(path)) return false;
  const int32_t tag = kTag, count = static_cast<int32_t>(n);
  w.values(&tag, 1);
  w.values(&count, 1);
  w.values(ids, n);
  w.values(xyz, 3 * n);
  w.values(sizes, n);
  return w.close();
}

std::string output_particle_distribution(const float* coordinates, const float* sizes, const int32_t* ids, int64_t n,
                                         const Writer& context) {
  if (n < 1) stop_at(context, kNoParticles, "");
  // The count is one 32-bit record.
  if (n > 2147483647) stop_at(context, kCannotWrite, "more than 2147483647 particles");
  const bool registered = iglobal(w::pdomain_count) > 0;
  // The first id alone distinguishes the names, so id 17 gives _plist_17.bin when registered and
  // plist_17.bin otherwise. The n < 1 stop above guarantees that ids[0] exists.
  const std::string path = korvane::output_path(file_name(ids[0], registered));
  // Tested before anything is opened, so an input of this run is not overwritten.
  if (korvane::is_input_deck(path) || restart::is_binary_include(path)) stop_at(context, kOverInput, path);
  if (registered) {
    if (!korvane::fits_fixed(path, kNameWidth)) stop_at(context, kNameTooLong, path);
    // Two registered lists with the same first id share a path; stopping here keeps the earlier
    // file intact.
    if (registered_paths().count(path) != 0) stop_at(context, kRegisteredTwice, path);
  }
  if (!write(path, coordinates, sizes, ids, n)) stop_at(context, kCannotWrite, path);
  if (registered) {
    registered_paths().insert(path);
    register_include(path);
  }
  return path;
}

}  // namespace particle_list
