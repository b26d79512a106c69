#pragma once
// Writer of sequential record files: each record framed by its signed 32-bit
// length before and after; a record longer than a marker can hold goes out as
// subrecords with negative markers, as the sequential record reader expects.
#include <cstdint>
#include <cstdio>
#include <string>

namespace seqrec {

class SequentialRecordWriter {
 public:
  SequentialRecordWriter() = default;
  SequentialRecordWriter(const SequentialRecordWriter&) = delete;
  SequentialRecordWriter& operator=(const SequentialRecordWriter&) = delete;
  ~SequentialRecordWriter();
  // Creates or truncates the file; false when it cannot be created.
  bool open(const std::string& path);
  // One record of bytes payload bytes; false once any write failed.
  bool record(const void* data, int64_t bytes);
  template <class T>
  bool values(const T* v, int64_t n) { return record(v, n * static_cast<int64_t>(sizeof(T))); }
  // Closes the file; false when a write or the close failed.
  bool close();
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // Largest payload of one subrecord (changeable for tests).
  int64_t max_subrecord = 2147483639;

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool ok_ = true;
};

}  // namespace seqrec
