/*
 * Writes byte blocks as length-framed records, splitting long ones into subrecords. The first
 * failure is remembered, so callers may write many records and look at the result of close()
 * alone.
 */
#include "io/seqrec_writer.h"
#include "solver/report/file_names.h"

#include <algorithm>
#include <bit>

namespace seqrec {

namespace {

bool put_marker(std::FILE* f, int32_t m) {
  unsigned char b[4];
  const auto u = static_cast<uint32_t>(m);
  // Lowest byte first: -8 goes out as F8 FF FF FF.
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
  return std::fwrite(b, 1, 4, f) == 4;
}

}  // namespace

SequentialRecordWriter::~SequentialRecordWriter() {
  if (file_) std::fclose(file_);
}

bool SequentialRecordWriter::open(const std::string& path) {
  if (file_) close();
  path_ = path;
  file_ = korvane::create_result_file(path.c_str(), "wb");
  ok_ = file_ != nullptr;
  return ok_;
}

bool SequentialRecordWriter::record(const void* data, int64_t bytes) {
  static_assert(std::endian::native == std::endian::little, "records are written little-endian");
  // A refused call also marks the writer as failed until the next open().
  if (!file_ || !ok_ || bytes < 0) return ok_ = false;
  const auto* p = static_cast<const unsigned char*>(data);
  int64_t done = 0;
  bool first = true;
  // With max_subrecord 8, 10 bytes go out as -8, 8 bytes, 8, then 2, 2 bytes, -2. The body runs
  // once even for 0 bytes, giving an empty record of two zero markers.
  do {
    const int64_t part = std::min(bytes - done, max_subrecord);
    const bool last = done + part >= bytes;
    const auto len = static_cast<int32_t>(part);
    ok_ = ok_ && put_marker(file_, last ? len : -len);
    if (part > 0) ok_ = ok_ && std::fwrite(p + done, 1, static_cast<size_t>(part), file_) == static_cast<size_t>(part);
    ok_ = ok_ && put_marker(file_, first ? len : -len);
    done += part;
    first = false;
  } while (done < bytes && ok_);
  return ok_;
}

bool SequentialRecordWriter::close() {
  if (!file_) return ok_;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

}  // namespace seqrec
