#pragma once

// Frames exchanged between the solver and the script worker over a pair of
// pipes: an 8-byte little-endian header (type, payload length) and a payload
// of little-endian fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pyipc {

inline constexpr std::size_t max_payload = 8388608;       // 8 MiB
inline constexpr std::size_t max_string = 1048576;        // 1 MiB
inline constexpr std::uint32_t max_array_count = 262144;  // 0x40000
inline constexpr std::int32_t protocol_version = 1;
inline constexpr const char* worker_package_version = "11.0.2";

enum class MessageType : std::uint32_t {
  Initialize = 1,
  RegisterModule = 2,
  Execute = 3,
  Shutdown = 4,
  WorkerEntryAck = 5,
  Response = 100,
  CallbackRequest = 101,
  CallbackResult = 102,
};

struct Message {
  std::int32_t type = 0;
  std::vector<std::uint8_t> payload;
};

bool writeAll(int fd, const void* bytes, std::size_t count);
bool readAll(int fd, void* buffer, std::size_t count);
bool writeMessage(int fd, MessageType type, const std::vector<std::uint8_t>& payload);
bool readMessage(int fd, Message& message);

class BufferWriter {
 public:
  void writeInt32(std::int32_t v);
  void writeUint32(std::uint32_t v);
  void writeDouble(double v);
  void writeBool(bool v);
  void writeString(const std::string& s);
  const std::vector<std::uint8_t>& data() const { return bytes_; }
  bool overflowed() const { return bytes_.size() > max_payload; }

 private:
  void append(const void* p, std::size_t n);
  void overflow();
  std::vector<std::uint8_t> bytes_;
};

class BufferReader {
 public:
  explicit BufferReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool readInt32(std::int32_t& v);
  bool readUint32(std::uint32_t& v);
  bool readDouble(double& v);
  bool readBool(bool& v);
  bool readString(std::string& s);
  // An array count: refused (flag cleared) above max_array_count, negative
  // counts included.
  bool readCount(std::int32_t& n);
  bool ok() const { return ok_; }
  bool complete() const { return ok_ && offset_ == bytes_.size(); }
  std::size_t remaining() const { return offset_ < bytes_.size() ? bytes_.size() - offset_ : 0; }

 private:
  bool take(void* out, std::size_t n);
  const std::vector<std::uint8_t>& bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

// Decoded Response payload; returns false when it does not decode completely
// or breaks the well-formedness rules on status, kind and values.
struct ResponseFields {
  std::int32_t status = 0;
  std::int32_t kind = 0;
  std::vector<double> values;
  std::string message;
  std::string directory;
};
bool decodeResponse(const std::vector<std::uint8_t>& payload, ResponseFields& out);
std::vector<std::uint8_t> encodeResponse(const ResponseFields& r);

}  // namespace pyipc
