// Binary time-series files (see bout.h).
#include "io/bout.h"
#include "solver/report/file_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace Korvane {

namespace {

namespace fs = std::filesystem;

// The version that goes into new headers is also the newest one the reader accepts; a higher
// number in a file is refused before the fields after it are read.
constexpr uint32_t kVersion = 2;

void err(const std::string& text) { std::cerr << text << '\n'; }

// Bytes left in the stream from its current position (0 when unknown).
uint64_t bytes_left(std::istream& in) {
  // tellg gives -1 on a failed stream, which counts as nothing left, so each non-empty length
  // checked against the result is refused. The position is restored before returning, because
  // callers go on reading from it.
  const std::streampos here = in.tellg();
  if (here < 0) return 0;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  return end > here ? static_cast<uint64_t>(end - here) : 0;
}

bool read_u32(std::istream& in, uint32_t& v) {
  unsigned char b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
  // Each byte is widened to unsigned before its shift; a byte of 128 or more shifted by 24 as a
  // signed int would overflow. The bytes 2C 01 00 00 give 300 on any host byte order.
  v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
      static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// A string whose length reaches past the end of the stream is a failed read.
bool read_string(std::istream& in, std::string& s) {
  uint32_t n = 0;
  // The length is checked before the string is sized, so a damaged length such as 0xFFFFFFFF fails
  // here instead of asking for 4 GiB.
  if (!read_u32(in, n) || n > bytes_left(in)) return false;
  s.assign(n, '\0');
  return n == 0 || static_cast<bool>(in.read(s.data(), n));
}

void put_u32(std::string& out, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  out.append(reinterpret_cast<const char*>(b), 4);
}

// The bit pattern is copied with memcpy and sent out lowest byte first, independent of the host's
// byte order. 1.0 is 0x3FF0000000000000 and becomes six zero bytes, then F0 and 3F.
void put_f64(std::string& out, double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(u >> (8 * k)));
}

void put_string(std::string& out, const std::string& s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

std::string absolute_of(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.string();
}

}  // namespace

// Reads the fields in the order writeHeaderIfNeeded puts them and stops at the first failure, so
// after false the members may be partly filled. On success the stream stands at the first time
// block.
template <class V, class I>
bool BinaryOutFileReader<V, I>::readHeaderInternal(std::istream& in) {
  std::string signature;
  if (!read_string(in, signature)) return err("Error reading signature"), false;
  if (signature != "BOUT") return err("Wrong signature: got '" + signature + "', expected 'BOUT'."), false;
  if (!read_u32(in, version)) return err("Error reading version"), false;
  if (version > kVersion)
    return err("File version mismatch: got " + std::to_string(version) + ", expected " + std::to_string(kVersion)),
           false;
  if (!read_string(in, this->unitSystem)) return err("Error reading unit system"), false;
  uint32_t count = 0, id_count = 0;
  if (!read_u32(in, count)) return err("Error reading attribute count"), false;
  // Headers before version 2 carry neither an id name nor an id count; id_count then stays 0 and
  // the id loop below does nothing.
  if (version >= 2) {
    if (!read_string(in, this->idName)) return err("Error reading id name"), false;
    if (!read_u32(in, id_count)) return err("Error reading id count"), false;
  }
  this->attributes.clear();
  this->ids.clear();
  this->titles.clear();
  this->idIndex.clear();
  // Every attribute takes at least 16 bytes and every id 8: larger counts
  // cannot be in the file and are not allowed to size anything.
  const uint64_t left = bytes_left(in);
  // The product is taken in 64 bits: a count of 0x10000000 times 16 would wrap to 0 in 32 bits and
  // pass the test. The 16 bytes are the u32 type and the three string lengths, with all texts
  // empty.
  if (uint64_t{count} * 16 > left) return err("Error reading attribute type"), false;
  this->attributes.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    typename BinaryOutFile<V, I>::Attribute a;
    if (!read_u32(in, a.type)) return err("Error reading attribute type"), false;
    if (a.type > 2) return err("Unknown attribute type: " + std::to_string(a.type)), false;
    if (!read_string(in, a.name)) return err("Error reading attribute name"), false;
    if (!read_string(in, a.quantity)) return err("Error reading attribute quantity"), false;
    if (!read_string(in, a.unit)) return err("Error reading attribute unit"), false;
    this->attributes.push_back(std::move(a));
  }
  // The remaining length is taken anew because the attributes have been consumed since the first
  // check. The 8 bytes are the id and the length of its title.
  if (uint64_t{id_count} * 8 > bytes_left(in)) return err("Error reading id"), false;
  for (uint32_t k = 0; k < id_count; ++k) {
    uint32_t id = 0;
    std::string title;
    if (!read_u32(in, id)) return err("Error reading id"), false;
    if (!read_string(in, title)) return err("Error reading title"), false;
    // addId replaces an empty title by the id's number, on this side as in the writer, so both
    // lists compare equal.
    this->addId(static_cast<I>(id), title);
  }
  return true;
}

// Order matters: the same columns or ids listed in another sequence do not match. Sizes are
// compared before the elements, which keeps the indexing in range, and reason, when given,
// receives the first difference found. The file's version is not compared.
template <class V, class I>
bool BinaryOutFileWriter<V, I>::metadataMatches(const BinaryOutFileReader<V, I>& r, std::string* reason) const {
  auto differ = [&](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  if (this->unitSystem != r.unitSystem) return differ("unit system mismatch");
  if (this->idName != r.idName) return differ("id name mismatch");
  if (this->attributes.size() != r.attributes.size()) return differ("attribute count mismatch");
  for (size_t i = 0; i < this->attributes.size(); ++i) {
    const auto &a = this->attributes[i], &b = r.attributes[i];
    if (a.type != b.type || a.name != b.name || a.quantity != b.quantity || a.unit != b.unit)
      return differ("attribute[" + std::to_string(i) + "] mismatch");
  }
  if (this->ids.size() != r.ids.size()) return differ("id count mismatch");
  for (size_t i = 0; i < this->ids.size(); ++i) {
    if (this->ids[i] != r.ids[i]) return differ("id[" + std::to_string(i) + "] mismatch");
    if (this->titles[i] != r.titles[i]) return differ("title[" + std::to_string(i) + "] mismatch");
  }
  return true;
}

// Decides from the header alone whether new blocks can be appended to the existing file, and does
// not change the file. Once headerWritten is set, endTime appends without looking at the header
// again.
template <class V, class I>
bool BinaryOutFileWriter<V, I>::tryResume(std::string* reason) {
  std::error_code ec;
  // A missing file is not reported and leaves reason untouched.
  if (!fs::exists(this->path, ec)) return false;
  std::ifstream in(this->path, std::ios::binary);
  if (!in) err("Failed to open file: " + this->path);
  BinaryOutFileReader<V, I> reader;
  if (!in || !reader.readHeaderInternal(in)) {
    if (reason) *reason = "could not read existing header";
    return false;
  }
  if (!metadataMatches(reader, reason)) return false;
  headerWritten = true;
  return true;
}

// A file whose header matches is kept with its time blocks. Anything else at that path, including
// a file whose header cannot be read, is truncated and starts again with a new header.
template <class V, class I>
bool BinaryOutFileWriter<V, I>::writeHeaderIfNeeded() {
  if (headerWritten) return true;
  std::error_code ec;
  if (fs::exists(this->path, ec)) {
    std::ifstream in(this->path, std::ios::binary);
    if (!in) err("Failed to open file: " + this->path);
    BinaryOutFileReader<V, I> reader;
    if (in && reader.readHeaderInternal(in) && metadataMatches(reader, nullptr)) return headerWritten = true;
  }
  korvane::ResultFileStream out(absolute_of(this->path), std::ios::binary | std::ios::trunc);
  if (!out) return err("Failed to open file (truncate): " + this->path), false;
  std::string h;
  put_string(h, "BOUT");
  put_u32(h, kVersion);
  put_string(h, this->unitSystem);
  put_u32(h, static_cast<uint32_t>(this->attributes.size()));
  put_string(h, this->idName);
  put_u32(h, static_cast<uint32_t>(this->ids.size()));
  for (const auto& a : this->attributes) {
    put_u32(h, a.type);
    put_string(h, a.name);
    put_string(h, a.quantity);
    put_string(h, a.unit);
  }
  for (size_t i = 0; i < this->ids.size(); ++i) {
    put_u32(h, static_cast<uint32_t>(this->ids[i]));
    put_string(h, this->titles[i]);
  }
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  // Flushing first lets a write that fails only when the buffer is emptied show up in the test
  // below.
  out.flush();
  if (!out) return err("Failed to open file (truncate): " + this->path), false;
  return headerWritten = true;
}

template <class V, class I>
void BinaryOutFileWriter<V, I>::beginTime(double t) {
  time = t;
  // One block per id, or a single block for a series without ids. Rows of the previous time are
  // dropped here, so ids should be registered before the time begins.
  blocks.assign(std::max<size_t>(1, this->ids.size()), {});
  currentBlock = 0;
}

// Rows are only collected in memory; endTime writes them. An id of 0 or less adds to the block
// chosen last. With ids 10, 20, 10 the index maps 10 to block 0, so the third block stays empty
// and is written with a row count of 0.
template <class V, class I>
void BinaryOutFileWriter<V, I>::addData(int32_t id, const V* values, int32_t per_row, int32_t rows) {
  if (id > 0) {
    const auto it = this->idIndex.find(static_cast<I>(id));
    if (it != this->idIndex.end()) currentBlock = it->second;
    else err("Failed to begin id block");
  }
  if (blocks.empty()) blocks.assign(std::max<size_t>(1, this->ids.size()), {});
  if (currentBlock >= blocks.size()) currentBlock = 0;
  const int32_t width = std::max(0, per_row);
  // Values lie row after row, so row i starts at i * width. The offset is computed in 64 bits,
  // since 50000 rows of 50000 values exceed the int32_t range.
  for (int32_t i = 0; i < rows; ++i)
    blocks[currentBlock].emplace_back(values + int64_t{i} * width, values + int64_t{i} * width + width);
}

// Builds the whole time block in memory and appends it with one write. Without ids, two rows of
// three values take 68 bytes: 8 for the marker, 8 for the time, 4 for the row count and 48 for the
// values. The row width itself is not stored.
template <class V, class I>
bool BinaryOutFileWriter<V, I>::endTime() {
  if (!writeHeaderIfNeeded()) return err("Failed to end time block"), false;
  korvane::ResultFileStream out(absolute_of(this->path), std::ios::binary | std::ios::app);
  if (!out) {
    err("Failed to open file (append): " + this->path);
    return err("Failed to end time block"), false;
  }
  std::string b;
  put_string(b, "TIME");
  put_f64(b, time);
  // The number of row counts follows the id list, not the collected blocks; an id added after
  // beginTime still gets its count, as 0.
  const size_t count = std::max<size_t>(1, this->ids.size());
  for (size_t k = 0; k < count; ++k) {
    const auto* rows = k < blocks.size() ? &blocks[k] : nullptr;
    put_u32(b, rows ? static_cast<uint32_t>(rows->size()) : 0u);
    if (rows)
      for (const auto& row : *rows)
        for (V v : row) put_f64(b, static_cast<double>(v));
  }
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  out.flush();
  if (!out) {
    err("Failed to open file (append): " + this->path);
    return err("Failed to end time block"), false;
  }
  return true;
}

// The member templates are defined in this source file, so other sources can link only against the
// combinations instantiated here.
template class BinaryOutFileReader<double, uint32_t>;
template class BinaryOutFileWriter<double, uint32_t>;

}  // namespace Korvane

namespace binary_out {

namespace {

// The registry is built on first use, so it does not depend on the order in which static objects
// are initialised.
std::unordered_map<std::string, std::unique_ptr<Korvane::BoutWriter>>& bin_files() {
  static std::unordered_map<std::string, std::unique_ptr<Korvane::BoutWriter>> files;
  return files;
}

// Being a runtime_error, it has to be caught ahead of std::exception in guarded, or an unknown
// name would be reported without stopping the run.
struct NotFound : std::runtime_error {
  NotFound() : std::runtime_error("File not found") {}
};

// Runs an entry's work; no exception crosses a flat entry. An unknown name
// is the caller's fault and stops the run.
template <class F>
void guarded(const char* name, F&& work) {
  try {
    work();
  } catch (const NotFound& e) {
    std::cerr << "Binary series '" << (name ? name : "") << "': " << e.what() << '\n';
    std::exit(1);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "Error: unknown failure in a binary series" << '\n';
  }
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

Korvane::BoutWriter& bin_out_fetch(const std::string& name) {
  const auto it = bin_files().find(name);
  if (it == bin_files().end()) throw NotFound();
  return *it->second;
}

}  // namespace binary_out

using binary_out::bin_out_fetch;
using binary_out::guarded;
using binary_out::text;

// Registers the series without touching the disk. Creating a name again replaces its writer, along
// with the attributes, ids and uncommitted rows it held.
void bin_out_create_(const char* name, const char* unit_system) {
  try {
    auto w = std::make_unique<Korvane::BoutWriter>();
    w->path = text(name);
    w->unitSystem = text(unit_system);
    binary_out::bin_files()[text(name)] = std::move(w);
  } catch (const std::exception& e) {
    std::cerr << "Failed to create binary file: " << e.what() << '\n';
  }
}

// Removes the file but leaves the registration in place. A file that does not exist is not an
// error.
void bin_out_delete_(const char* name) {
  try {
    std::filesystem::remove(text(name));
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "Filesystem error: " << e.what() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << '\n';
  }
}

void bin_out_add_attribute_(const char* name, const int32_t& type, const char* attribute, const char* quantity,
                            const char* unit) {
  guarded(name, [&] {
    Korvane::BoutWriter::Attribute a;
    // Any value other than 0 or 1 is stored as 2, which keeps the type within the range the header
    // reader accepts.
    a.type = type == 0 ? 0u : type == 1 ? 1u : 2u;
    a.name = text(attribute);
    a.quantity = text(quantity);
    a.unit = text(unit);
    bin_out_fetch(text(name)).attributes.push_back(std::move(a));
  });
}

void bin_out_set_id_name_(const char* name, const char* id_name) {
  guarded(name, [&] { bin_out_fetch(text(name)).idName = text(id_name); });
}

void bin_out_add_id_(const char* name, const int32_t& id, const char* title) {
  guarded(name, [&] { bin_out_fetch(text(name)).addId(static_cast<uint32_t>(id), text(title)); });
}

// A matching file is continued; otherwise a fresh header is written, discarding what the file
// held. Status becomes 1 when that header cannot be written.
void bin_out_resume_(const char* name, int32_t& status) {
  status = 0;
  guarded(name, [&] {
    Korvane::BoutWriter& w = bin_out_fetch(text(name));
    if (w.tryResume(nullptr)) return;
    if (!w.writeHeaderIfNeeded()) status = 1;
  });
}

void bin_out_begin_time_(const char* name, const double& time) {
  guarded(name, [&] { bin_out_fetch(text(name)).beginTime(time); });
}

void bin_out_add_data_(const char* name, const int32_t& id, const double* values, const int32_t& per_row,
                       const int32_t& rows) {
  guarded(name, [&] { bin_out_fetch(text(name)).addData(id, values, per_row, rows); });
}

void bin_out_end_time_(const char* name) {
  guarded(name, [&] { bin_out_fetch(text(name)).endTime(); });
}

// Drops the writers, and with them rows not yet written by an end-time call. The files stay on
// disk.
void bin_out_destroy_() { binary_out::bin_files().clear(); }

// count looks the name up without adding it, where operator[] would insert an empty writer
// pointer.
bool bin_out_registered(const char* name) { return binary_out::bin_files().count(text(name)) != 0; }
