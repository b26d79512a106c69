// The one way a run creates or changes a file it writes.
//
// A file is never opened through a symbolic link and never written while
// another name (a hard link) shares it: in place of a link, a shared file
// or no file, a new file is made in the folder under a hidden name and
// renamed over the name, which leaves the file a link named as it was.
//  - A file of the form "grows" (series, reports, logs) is written while
//    the run goes on: a file of its own under the name is cut back and
//    written in place (another open stream of it goes on with it), else the
//    new file takes the name at once.
//  - A file of the form "whole" (decks, dumps, tables, frames, lists) keeps
//    its hidden name until it is closed; a run that ends before the close
//    removes it, so the earlier file of the name stays whole.
//  - Appending or updating ("a", "r+") opens the file without following a
//    link; a hard-linked file is first copied into a new file of its own,
//    a link in its place is replaced by a new file ("a") or refused ("r+").
//  - A device, a pipe or a socket under the name is written as it is.
// The form comes from the catalogue of output names (grows for a name it
// does not hold). Read modes open as std::fopen does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

#include "solver/report/output_names.h"

namespace korvane {

std::FILE* open_result_file(const std::string& path, const char* mode);
std::FILE* open_result_file(const std::string& path, const char* mode, OutputForm form);

// A write to a file opened above that failed (a full disk, a file-size
// limit, an I/O error) is kept, with the system's reason, until the run
// reports it: the first such fault counts. The file was cut back to its
// last whole line or record, and a whole file keeps its hidden name, which
// goes when it is closed.
bool write_fault_pending();
// The fault not yet reported, taken: its path and reason; false when none.
bool take_write_fault(std::string& path, std::string& reason);
// The reason of the fault not yet reported when it is of this path, taken;
// empty otherwise.
std::string take_write_fault_reason(const std::string& path);
// The path a stream of open_result_file was opened under; empty for others.
std::string result_file_path(const std::FILE* file);

// A file created whole through a descriptor: the file written under a
// hidden name in folder `dir_fd` takes `leaf` on commit(); without a commit
// it is removed.
class ResultDescriptor {
 public:
  ResultDescriptor() = default;
  ResultDescriptor(const ResultDescriptor&) = delete;
  ResultDescriptor& operator=(const ResultDescriptor&) = delete;
  ~ResultDescriptor();
  // False (errno set) when no new file can be made in the folder.
  bool create(int dir_fd, const std::string& leaf, unsigned mode_bits = 0666);
  int fd() const { return fd_; }
  // Closes the file and gives it its name; false when either fails.
  bool commit();
  void discard();

 private:
  int dir_ = -1, fd_ = -1;
  std::string leaf_, hidden_;
};

// An output stream over open_result_file, in place of std::ofstream.
class ResultStreamBuffer : public std::streambuf {
 public:
  ResultStreamBuffer() = default;
  ResultStreamBuffer(const ResultStreamBuffer&) = delete;
  ResultStreamBuffer& operator=(const ResultStreamBuffer&) = delete;
  ~ResultStreamBuffer() override { close(); }
  bool open(const std::string& path, std::ios::openmode mode);
  bool is_open() const { return file_ != nullptr; }
  bool close();
  // Moves on by n bytes without writing them: a hole of zero bytes, which
  // a later write (or the end of the writing) closes.
  bool skip(std::uint64_t n);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  std::FILE* file_ = nullptr;
  char buffer_[1 << 16];
};

class ResultStream : public std::ostream {
 public:
  ResultStream() : std::ostream(nullptr) { init(&buf_); }
  ResultStream(const std::string& path, std::ios::openmode mode = std::ios::out) : ResultStream() { open(path, mode); }
  void open(const std::string& path, std::ios::openmode mode = std::ios::out);
  bool is_open() const { return buf_.is_open(); }
  void close();
  // n zero bytes, left as a hole where the file system keeps holes.
  void skip(std::uint64_t n);

 private:
  ResultStreamBuffer buf_;
};

}  // namespace korvane
