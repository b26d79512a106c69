#pragma once
// Sequential record files: records framed by a signed 32-bit length before
// and after (negative markers chain the subrecords of a long record). Readers
// are registered by name and read a file on disk or a copy of a buffer handed
// over by the object library.
#include <cstdint>
#include <memory>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

namespace seqrec {

class SequentialRecordReader {
 public:
  SequentialRecordReader(std::string name, bool from_file);
  bool from_file;
  std::string name;
  std::unique_ptr<std::istream> stream;
  std::string buffer;  // the memory reader's own copy
  int64_t bytes_left = 0;
  int32_t marker = 0;
  int64_t end_position = 0;
};

SequentialRecordReader* get_seqrec_object(const std::string& name);
uint32_t get_seqrec_object_id(const std::string& name);

}  // namespace seqrec

// Flat entries: names NUL-terminated, the rest by reference.
void seqrec_open_(const char* name, const void* data, const int32_t& length, int32_t& status);
void seqrec_read_data_(const char* name, int32_t& end, void* buffer, const int32_t& count, const int32_t& item_size);
void seqrec_read_int_(const char* name, int32_t& end, void* buffer, const int32_t& count);
void seqrec_read_long_(const char* name, int32_t& end, void* buffer, const int32_t& count);
void seqrec_read_float_(const char* name, int32_t& end, void* buffer, const int32_t& count);
void seqrec_read_double_(const char* name, int32_t& end, void* buffer, const int32_t& count);
void seqrec_read_char_(const char* name, int32_t& end, void* buffer, const int32_t& count);
void seqrec_check_file_(const char* name, int32_t& answer);
void seqrec_close_(const char* name);
void seqrec_close_all_();
void seqrec_write_file_(const char* path, const void* data, const int32_t& length);
