/*
 * Moves typed, length-prefixed messages over file descriptors and packs or unpacks their payload
 * fields byte by byte, so integers do not depend on host byte order. Sending runs from
 * BufferWriter through writeMessage to writeAll; receiving runs from readAll through readMessage
 * to BufferReader. Writer and reader each keep a sticky failure state, so a caller can chain calls
 * and test once at the end. Fields carry no tags, which means both ends must use the same order.
 */
#include "python/pyipc.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pyipc {

static_assert(sizeof(double) == 8);

// Loops because write may accept fewer bytes than asked, and repeats a call that a signal
// interrupted. On false, part of the data may already have been sent.
bool writeAll(int fd, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::read(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of input before count bytes arrived is a failure, so a close between frames and a
    // cut-off frame look the same to the caller.
    if (n == 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {
// Lowest byte first: 0x01020304 is stored as 04 03 02 01. get_u32 reverses this, so the two must
// change together.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace

bool writeMessage(int fd, MessageType type, const std::vector<std::uint8_t>& payload) {
  // Refused before the header goes out, so an oversized payload leaves the stream in step.
  if (payload.size() > max_payload) return false;
  std::uint8_t header[8];
  put_u32(header, static_cast<std::uint32_t>(type));
  put_u32(header + 4, static_cast<std::uint32_t>(payload.size()));
  if (!writeAll(fd, header, sizeof header)) return false;
  if (payload.empty()) return true;
  return writeAll(fd, payload.data(), payload.size());
}

bool readMessage(int fd, Message& message) {
  std::uint8_t header[8];
  if (!readAll(fd, header, sizeof header)) return false;
  const std::uint32_t length = get_u32(header + 4);
  // Checked before resize so that a corrupt length cannot demand a huge allocation. The payload
  // stays unread in that case, and the next read would not start at a header.
  if (length > max_payload) return false;
  message.type = static_cast<std::int32_t>(get_u32(header));
  message.payload.resize(length);
  if (length == 0) return true;
  return readAll(fd, message.payload.data(), length);
}

// Marks the overflow by growing the buffer to one byte past max_payload. append then ignores
// further data and writeMessage refuses the buffer.
void BufferWriter::overflow() {
  if (bytes_.size() <= max_payload) bytes_.resize(max_payload + 1, 0);
}

void BufferWriter::append(const void* p, std::size_t n) {
  if (bytes_.size() > max_payload) return;
  // The subtraction cannot wrap because larger sizes returned above. With 8388600 bytes held, 8
  // more fit and 9 overflow.
  if (max_payload - bytes_.size() < n) {
    overflow();
    return;
  }
  const auto* b = static_cast<const std::uint8_t*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
}

void BufferWriter::writeUint32(std::uint32_t v) {
  std::uint8_t b[4];
  put_u32(b, v);
  append(b, 4);
}

void BufferWriter::writeInt32(std::int32_t v) { writeUint32(static_cast<std::uint32_t>(v)); }

void BufferWriter::writeDouble(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  append(b, 8);
}

void BufferWriter::writeBool(bool v) { writeInt32(v ? 1 : 0); }

void BufferWriter::writeString(const std::string& s) {
  if (s.size() > max_string) {
    overflow();
    return;
  }
  writeUint32(static_cast<std::uint32_t>(s.size()));
  if (bytes_.size() > max_payload) return;
  append(s.data(), s.size());
}

// The first short read clears ok_ for good and leaves the offset alone, so later reads fail even
// if their bytes would fit.
bool BufferReader::take(void* out, std::size_t n) {
  if (!ok_) return false;
  if (remaining() < n) {
    ok_ = false;
    return false;
  }
  std::memcpy(out, bytes_.data() + offset_, n);
  offset_ += n;
  return true;
}

bool BufferReader::readUint32(std::uint32_t& v) {
  std::uint8_t b[4];
  if (!take(b, 4)) return false;
  v = get_u32(b);
  return true;
}

bool BufferReader::readInt32(std::int32_t& v) {
  std::uint32_t u;
  if (!readUint32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}

bool BufferReader::readDouble(double& v) {
  std::uint8_t b[8];
  if (!take(b, 8)) return false;
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  std::memcpy(&v, &u, 8);
  return true;
}

bool BufferReader::readBool(bool& v) {
  std::int32_t i;
  if (!readInt32(i)) return false;
  if (i != 0 && i != 1) {
    ok_ = false;
    return false;
  }
  v = i == 1;
  return true;
}

bool BufferReader::readString(std::string& s) {
  std::uint32_t n;
  if (!readUint32(n)) return false;
  if (n > max_string || n > remaining()) {
    ok_ = false;
    return false;
  }
  s.assign(reinterpret_cast<const char*>(bytes_.data() + offset_), n);
  offset_ += n;
  return true;
}

bool BufferReader::readCount(std::int32_t& n) {
  std::int32_t v;
  if (!readInt32(v)) return false;
  if (static_cast<std::uint32_t>(v) > max_array_count) {
    ok_ = false;
    return false;
  }
  n = v;
  return true;
}

bool decodeResponse(const std::vector<std::uint8_t>& payload, ResponseFields& out) {
  BufferReader r(payload);
  ResponseFields f;
  std::int32_t count = 0;
  // Results can be ignored here because one failed read makes the later ones fail, and complete()
  // catches that below along with leftover bytes.
  r.readInt32(f.status);
  r.readInt32(f.kind);
  r.readCount(count);
  for (std::int32_t i = 0; i < count && r.ok(); ++i) {
    double v = 0;
    if (r.readDouble(v)) f.values.push_back(v);
  }
  r.readString(f.message);
  r.readString(f.directory);
  if (!r.complete()) return false;
  // The unsigned casts reject negative numbers too: -1 becomes 4294967295.
  if (static_cast<std::uint32_t>(f.status) > 7 || static_cast<std::uint32_t>(f.kind) > 7) return false;
  if (f.status != 0) {
    if (f.kind != 0 || !f.values.empty()) return false;
  } else {
    // Value counts allowed with status 0: none or one for kind 0, exactly one for 1 and 2, no
    // further limit for 4, none for 7.
    switch (f.kind) {
      case 0: if (f.values.size() > 1) return false; break;
      case 1: case 2: if (f.values.size() != 1) return false; break;
      case 4: break;
      case 7: if (!f.values.empty()) return false; break;
      default: return false;
    }
  }
  out = std::move(f);
  return true;
}

// Field order mirrors decodeResponse. One value and two empty strings take 28 bytes: three
// integers, a double and two lengths. A string above max_string yields the overflow-marked buffer.
std::vector<std::uint8_t> encodeResponse(const ResponseFields& r) {
  BufferWriter w;
  w.writeInt32(r.status);
  w.writeInt32(r.kind);
  w.writeInt32(static_cast<std::int32_t>(r.values.size()));
  for (double v : r.values) w.writeDouble(v);
  w.writeString(r.message);
  w.writeString(r.directory);
  return w.data();
}

}  // namespace pyipc
