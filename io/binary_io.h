#pragma once

#include "solver/report/result_file.h"
// Result archive: beside each store dump, one file holding the text series
// and report files of the output folder and the result database's init file,
// first state file and binary run report. A continued run unpacks it into the
// output folder before anything is restored.
//
// Records (little-endian): u64 L = 4 + 128 + content length + 8, i32 type
// (1 header, 2 text member, 3 binary member, 4 dump identity), a 128-byte
// NUL-terminated name, the content, then a u64 checksum of the record's
// bytes before it (its length word, type, name and content). A record whose
// checksum does not match refuses the whole archive before anything is
// restored. Archives of earlier builds (format 2) have records without the
// checksum (L = 4 + 128 + content length); they are restored unchecked, and
// the caller says so.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace binary_io_detail {

// The folder members are restored into, held open; members are created
// relative to it and can never land outside it.
struct ExtractionRoot {
  int fd = -1;
};

}  // namespace binary_io_detail

class BinaryIO {
 public:
  static constexpr int32_t kFormat = 3;
  // Format of earlier builds: records without checksums.
  static constexpr int32_t kFormatUnchecked = 2;
  static constexpr std::size_t kChecksumBytes = 8;
  static constexpr std::size_t kNameField = 128;
  static constexpr const char* kHeaderName = "KORVANE DATABASE DATA";

  explicit BinaryIO(int32_t mode);
  BinaryIO(const BinaryIO&) = delete;
  BinaryIO& operator=(const BinaryIO&) = delete;
  ~BinaryIO();

  // Writes the archive of the dump at dump_path; folder ends in "/". Returns
  // 0, or 1 with the reason in failure() and no archive left behind. Members
  // are copied through a buffer of a fixed size, whatever their size; runs
  // of zero bytes are left as holes of the archive file.
  int pack(const std::string& folder, const std::string& dump_path);
  // Checks the whole archive of the data file (lengths, names, version, and
  // that it belongs to that very dump), then restores its members into the
  // folder. Returns 0, or 1 with a message on stderr; a refused archive
  // restores nothing.
  int unpack(const std::string& folder, const std::string& data_path);

  // The archive path: the dump path with its last four characters ".dat".
  static std::string archivePath(const std::string& dump_path);
  static bool isSafeMemberName(const std::string& name);
  // Folders inside the output folder whose text files are packed too, as
  // members named "<folder>/<file>".
  static constexpr const char* kOutputSubfolders[] = {"load_em_cable"};
  // A safe member name, or one of kOutputSubfolders, "/" and a safe name.
  static bool isSafeMemberPath(const std::string& name);
  // Reads a 128-byte name field and applies the acceptance test.
  static bool readMemberName(std::istream& in, std::string& name);
  // Paths of the folder's text files (names holding ".out" or ".info"),
  // sorted by name; names too long for the field are left out with a warning.
  static void getAsciiFileList(const std::string& folder, std::vector<std::string>& list);
  // Paths of the folder's binary time series (names ending in ".bout"),
  // sorted by name, packed as binary members after the result files.
  static void getBinarySeriesList(const std::string& folder, std::vector<std::string>& list);
  static std::string rtrim(const std::string& s);
  static std::string ltrim(const std::string& s);

  int32_t archiveFormat() const { return format_; }
  // Why the last pack failed (empty after an archive was written).
  const std::string& failure() const { return failure_; }
  // Why the last unpack refused the archive (empty after a restore).
  const std::string& refusal() const { return refusal_; }
  // The checksum of a record's bytes (its length word up to the end of its
  // content), as format 3 stores it behind them.
  static std::uint64_t recordChecksum(const char* bytes, std::size_t n);

 private:
  int setHeader();
  int packAscii(const std::string& path);
  int packBinary(const std::string& path);
  int packMember(int32_t type, const std::string& path, const std::string& name, bool text);
  int packIdentity(const std::string& dump_path);
  void writeRecord(int32_t type, const std::string& name, const char* data, std::uint64_t bytes);

  korvane::ResultStream archive_;
  int32_t format_ = 0;
  int32_t mode_ = 0;
  std::string refusal_;
  std::string failure_;
};

// Identity of a dump file: its size and a 64-bit hash of its bytes, taken
// in 64-bit words or, for archives of earlier builds, byte by byte. False
// when the file cannot be read.
bool dump_identity(const std::string& path, std::uint64_t& size, std::uint64_t& hash, bool words);

// Flat entries: texts NUL-terminated, the rest by reference.
void db_archive_output_(const char* folder, const char* dump_path, const int32_t& mode);
void db_archive_output_status_(const char* folder, const char* dump_path, const int32_t& mode, int32_t& status);
void db_extract_output_status_(const char* folder, const char* data_path, const int32_t& mode, int32_t& status);
void db_extract_output_(const char* folder, const char* data_path, const int32_t& mode);
