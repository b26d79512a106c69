// Sequential record reader (see seqrec_reader.h).
#include "io/seqrec_reader.h"
#include "solver/report/file_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace seqrec {

namespace {

// The registry owns the readers and is built on first use. seqrec_close_all_() leaves empty slots
// in it, so code that walks it must test for null.
std::vector<std::unique_ptr<SequentialRecordReader>>& v_binaries() {
  static std::vector<std::unique_ptr<SequentialRecordReader>> v;
  return v;
}

// Ends the process, so callers go on without handling an error return.
[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// Reads exactly n bytes (out may be null to discard); data that ends early
// is fatal: a file cut short never yields garbage.
void take(SequentialRecordReader& r, char* out, int64_t n) {
  std::istream& in = *r.stream;
  const auto here = static_cast<int64_t>(in.tellg());
  // Tested before moving, because a seek past the end of a file does not fail by itself and a
  // discarded block would pass unnoticed.
  if (here < 0 || n > r.end_position - here) fail(" Binary data ends inside a record: " + r.name);
  if (out) {
    in.read(out, static_cast<std::streamsize>(n));
  } else {
    in.seekg(static_cast<std::streamoff>(n), std::ios::cur);
  }
  if (!in) fail(" Binary data ends inside a record: " + r.name);
}

int32_t take_marker(SequentialRecordReader& r) {
  unsigned char b[4];
  take(r, reinterpret_cast<char*>(b), 4);
  // Put together byte by byte, lowest first, so the result does not depend on the host's byte
  // order: F8 FF FF FF gives -8.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Widened before negating, since the magnitude of the smallest 32-bit value, 2147483648, does not
// fit in 32 bits.
int64_t magnitude(int32_t m) { return m < 0 ? -int64_t{m} : int64_t{m}; }

}  // namespace

SequentialRecordReader::SequentialRecordReader(std::string n, bool file) : from_file(file), name(std::move(n)) {}

// The registry keeps ownership. The pointer survives the opening of other readers, because the
// vector holds pointers, but not the removal of this one.
SequentialRecordReader* get_seqrec_object(const std::string& name) {
  for (auto& r : v_binaries())
    if (r && r->name == name) return r.get();
  return nullptr;
}

// The id is the position in the registry, so removing a file reader that stands earlier lowers it
// by one. The largest 32-bit value means not found.
uint32_t get_seqrec_object_id(const std::string& name) {
  auto& v = v_binaries();
  for (std::size_t k = 0; k < v.size(); ++k)
    if (v[k] && v[k]->name == name) return static_cast<uint32_t>(k);
  return 4294967295u;
}

}  // namespace seqrec

using seqrec::SequentialRecordReader;

// A length below 1 selects the file called name; otherwise length bytes at data are copied, and
// the caller may release them afterwards.
void seqrec_open_(const char* name, const void* data, const int32_t& length, int32_t& status) {
  const std::string n = name ? name : "";
  // A name already registered keeps its reader and read position, and status is left as the caller
  // set it.
  if (seqrec::get_seqrec_object(n)) return;
  auto r = std::make_unique<SequentialRecordReader>(n, length < 1);
  if (length < 1) {
    // Opened at the end so that tellg gives the file size; the seek to 0 below brings the reader
    // back to the first marker.
    auto f = std::make_unique<std::ifstream>(n, std::ios::binary | std::ios::ate);
    if (!*f) {
      status = 1;
      return;
    }
    r->end_position = static_cast<int64_t>(f->tellg());
    r->stream = std::move(f);
  } else {
    if (!data) {
      status = 1;
      return;
    }
    r->buffer.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    r->end_position = length;
    r->stream = std::make_unique<std::istringstream>(r->buffer);
  }
  if (!*r->stream || r->end_position < 0) {
    status = 1;
    return;
  }
  r->stream->seekg(0);
  r->bytes_left = 0;
  status = 0;
  // Registered last, so a failed open leaves no entry behind.
  seqrec::v_binaries().push_back(std::move(r));
}

// Reads count items from the current record, which several calls may consume piece by piece;
// bytes_left carries the rest from call to call. end becomes 1 as soon as the data is used up,
// thus already on the call that takes the last record.
void seqrec_read_data_(const char* name, int32_t& end, void* buffer, const int32_t& count, const int32_t& item_size) {
  SequentialRecordReader* r = seqrec::get_seqrec_object(name ? name : "");
  if (!r) seqrec::fail(" Binary data not available!");
  std::istream& in = *r->stream;
  // Multiplied in 64 bits: 600000000 items of 8 bytes are 4800000000 bytes, more than 32 bits
  // hold.
  int64_t n = int64_t{count} * int64_t{item_size};
  if (n < 0) seqrec::fail(" Binary data: negative read size in " + r->name);
  char* out = static_cast<char*>(buffer);
  // At the end of the data nothing is read, and the buffer keeps its contents.
  if (static_cast<int64_t>(in.tellg()) != r->end_position) {
    // No bytes left means the position is at the leading marker of a record.
    if (r->bytes_left == 0) {
      const int32_t m = seqrec::take_marker(*r);
      r->marker = m;
      r->bytes_left = seqrec::magnitude(m);
      if (m <= 0) {
        // Joins subrecords until the rest of the request lies within one. For 10 bytes stored as
        // -8, 8 bytes, 8, then 2, 2 bytes, -2, the loop takes the first 8 bytes, passes the
        // closing 8, reads the marker 2 and leaves n = 2 for the code below.
        while (r->bytes_left < n) {
          seqrec::take(*r, out, r->bytes_left);
          out += r->bytes_left;
          n -= r->bytes_left;
          (void)seqrec::take_marker(*r);
          const int32_t next = seqrec::take_marker(*r);
          r->marker = next;
          r->bytes_left = seqrec::magnitude(next);
        }
      }
    }
    // A request must not run past the record: the bytes that follow are a marker, not data.
    if (n > r->bytes_left) {
      char text[160];
      std::snprintf(text, sizeof text, "File override! Trying to read %lld which is larger than %zu",
                    static_cast<long long>(n), static_cast<std::size_t>(r->bytes_left));
      seqrec::fail(text);
    }
    seqrec::take(*r, out, n);
    r->bytes_left -= n;
    // The payload is used up, so the closing marker is consumed now and the next call starts at a
    // leading marker. Only magnitudes are compared, because the closing marker of a continued
    // subrecord is negative: in the example above, -2 matches 2.
    if (r->bytes_left == 0 && n > 0) {
      const int32_t t = seqrec::take_marker(*r);
      if (seqrec::magnitude(t) != int64_t{r->marker}) {
        char text[160];
        std::snprintf(text, sizeof text, "Unmatched record marker size! %lld != %d",
                      static_cast<long long>(seqrec::magnitude(t)), r->marker);
        seqrec::fail(text);
      }
    } else if (r->bytes_left == 0 && n == 0 && r->marker == 0) {
      (void)seqrec::take_marker(*r);  // an empty record read with count 0
    }
  }
  end = static_cast<int64_t>(in.tellg()) == r->end_position ? 1 : 0;
}

void seqrec_read_int_(const char* name, int32_t& end, void* buffer, const int32_t& count) {
  seqrec_read_data_(name, end, buffer, count, 4);
}
void seqrec_read_long_(const char* name, int32_t& end, void* buffer, const int32_t& count) {
  seqrec_read_data_(name, end, buffer, count, 8);
}
void seqrec_read_float_(const char* name, int32_t& end, void* buffer, const int32_t& count) {
  seqrec_read_data_(name, end, buffer, count, 4);
}
void seqrec_read_double_(const char* name, int32_t& end, void* buffer, const int32_t& count) {
  seqrec_read_data_(name, end, buffer, count, 8);
}
void seqrec_read_char_(const char* name, int32_t& end, void* buffer, const int32_t& count) {
  seqrec_read_data_(name, end, buffer, count, 1);
}

void seqrec_check_file_(const char* name, int32_t& answer) {
  answer = seqrec::get_seqrec_object(name ? name : "") ? 1 : 0;
}

// A memory reader is rewound and stays registered, so it can be read again without handing over
// the data; a file reader is removed.
void seqrec_close_(const char* name) {
  auto& v = seqrec::v_binaries();
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!v[k] || v[k]->name != (name ? name : "")) continue;
    if (!v[k]->from_file) {
      // A stream in a failed state ignores seeks, so the state is cleared first.
      v[k]->stream->clear();
      v[k]->stream->seekg(0);
      v[k]->bytes_left = 0;
    } else {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(k));
    }
    // Names are unique in the registry, so the search ends here, which also avoids going on with
    // an index that erase has shifted.
    return;
  }
}

void seqrec_close_all_() {
  // Releases memory readers too, unlike seqrec_close_(). The slots stay, so ids given out later do
  // not reuse these positions.
  for (auto& r : seqrec::v_binaries()) r.reset();
}

void seqrec_write_file_(const char* path, const void* data, const int32_t& length) {
  // Length 0 is accepted even with null data; then no bytes are written.
  if (!path || length < 0 || (length > 0 && !data)) return;
  korvane::ResultFileStream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(static_cast<const char*>(data), length);
}
