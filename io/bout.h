#pragma once
// Binary time-series files (.bout): a header naming the unit system, the
// value columns and the ids that own rows, then one time block per output
// time. Integers are u32, values and times f64, strings a u32 length and
// their bytes, all little-endian, without padding. Series are registered by
// file name; each completed time block is appended and the file closed.
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Korvane {

template <class V, class I>
struct BinaryOutFile {
  struct Attribute {
    uint32_t type = 2;
    std::string name, quantity, unit;
  };
  std::string path;
  std::string unitSystem;
  std::string idName;
  std::vector<Attribute> attributes;
  std::vector<I> ids;
  std::vector<std::string> titles;
  std::unordered_map<I, size_t> idIndex;

  // An id keeps its first position; a repeated id is listed again.
  void addId(I id, const std::string& title) {
    idIndex.emplace(id, ids.size());
    ids.push_back(id);
    titles.push_back(title.empty() ? std::to_string(id) : title);
  }
};

template <class V, class I>
class BinaryOutFileReader : public BinaryOutFile<V, I> {
 public:
  uint32_t version = 0;
  // Reads a header of version 0 to 2; false with a message on stderr. No
  // length or count read from the stream can reach past its end.
  bool readHeaderInternal(std::istream& in);
};

template <class V, class I>
class BinaryOutFileWriter : public BinaryOutFile<V, I> {
 public:
  bool headerWritten = false;
  double time = 0.0;
  size_t currentBlock = 0;
  std::vector<std::vector<std::vector<V>>> blocks;

  bool writeHeaderIfNeeded();
  bool tryResume(std::string* reason);
  bool metadataMatches(const BinaryOutFileReader<V, I>& reader, std::string* reason) const;
  void beginTime(double t);
  void addData(int32_t id, const V* values, int32_t per_row, int32_t rows);
  bool endTime();
};

using BoutWriter = BinaryOutFileWriter<double, uint32_t>;
using BoutReader = BinaryOutFileReader<double, uint32_t>;

}  // namespace Korvane

namespace binary_out {
// The registered writer of a name; an unknown name throws "File not found".
Korvane::BoutWriter& bin_out_fetch(const std::string& name);
}  // namespace binary_out

// Flat entries: texts NUL-terminated, the rest by reference. None lets an
// exception out: a failure is reported on stderr, and an unknown series name
// (a fault of the caller) stops the run with status 1.
void bin_out_create_(const char* name, const char* unit_system);
void bin_out_delete_(const char* name);
void bin_out_add_attribute_(const char* name, const int32_t& type, const char* attribute, const char* quantity,
                            const char* unit);
void bin_out_set_id_name_(const char* name, const char* id_name);
void bin_out_add_id_(const char* name, const int32_t& id, const char* title);
void bin_out_resume_(const char* name, int32_t& status);
void bin_out_begin_time_(const char* name, const double& time);
void bin_out_add_data_(const char* name, const int32_t& id, const double* values, const int32_t& per_row,
                       const int32_t& rows);
void bin_out_end_time_(const char* name);
void bin_out_destroy_();
// True when a series of that name is registered.
bool bin_out_registered(const char* name);
