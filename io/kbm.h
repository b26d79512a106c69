#pragma once
// KBM binary mesh files: a 24-byte header, then records of nodes or of
// elements of one type, each payload optionally one LZ4 block.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Korvane::KBM {

static_assert(std::endian::native == std::endian::little, "KBM files are read in native little-endian order");

enum class Compression : std::uint8_t { None = 0, LZ4 = 1 };

enum class ElementType : std::uint8_t {
  LinearTet = 0,
  LinearPrism = 1,
  LinearHex = 2,
  QuadraticTet = 3,
  QuadraticPrism = 4,
  QuadraticHex = 5,
  CubicTet = 6,
  CubicPrism = 7,
  CubicHex = 8,
  Triangle = 9,
  Quad = 10,
};
inline constexpr int kElementTypeCount = 11;

// Nodes per element of each type, indexed by the type byte.
inline constexpr int kNodesPerElement[kElementTypeCount] = {4, 6, 8, 10, 18, 27, 20, 40, 64, 3, 4};
// Solver element family of each type (91 and 92 for the shells).
inline constexpr int kElementFamily[kElementTypeCount] = {1, 7, 2, 3, 8, 4, 5, 9, 6, 91, 92};

// The layouts have no padding: the static asserts below hold them to the
// file's byte offsets.
struct Header {
  char magic[4] = {'K', 'B', 'M', '#'};
  std::uint8_t version = 1;
  std::uint8_t compression = 0;
  std::uint16_t reserved0 = 0;
  std::uint64_t numNodes = 0;
  std::uint64_t reserved1 = 0;
};

struct RecordHead {
  std::uint8_t kind = 0;  // 0 nodes, 1 elements, other kinds are skipped
  std::uint8_t elementType = 0;
  std::uint16_t reserved0 = 0;
  std::uint32_t rawLength = 0;
  std::uint64_t storedLength = 0;
  std::uint32_t elementCount = 0;
  std::uint32_t reserved1 = 0;
};

struct Node {
  std::int32_t id;
  float x, y, z;
};

template <int N, ElementType T>
struct Elem {
  static constexpr int kNodes = N;
  static constexpr ElementType kType = T;
  std::int32_t id;
  std::int32_t part;
  std::int32_t nodes[N];
};

static_assert(sizeof(Header) == 24 && offsetof(Header, numNodes) == 8 && offsetof(Header, reserved1) == 16);
static_assert(sizeof(RecordHead) == 24 && offsetof(RecordHead, rawLength) == 4 &&
              offsetof(RecordHead, storedLength) == 8 && offsetof(RecordHead, elementCount) == 16);
static_assert(sizeof(Node) == 16);

using LinearTet = Elem<4, ElementType::LinearTet>;
using LinearPrism = Elem<6, ElementType::LinearPrism>;
using LinearHex = Elem<8, ElementType::LinearHex>;
using QuadraticTet = Elem<10, ElementType::QuadraticTet>;
using QuadraticPrism = Elem<18, ElementType::QuadraticPrism>;
using QuadraticHex = Elem<27, ElementType::QuadraticHex>;
using CubicTet = Elem<20, ElementType::CubicTet>;
using CubicPrism = Elem<40, ElementType::CubicPrism>;
using CubicHex = Elem<64, ElementType::CubicHex>;
using Triangle = Elem<3, ElementType::Triangle>;
using Quad = Elem<4, ElementType::Quad>;

static_assert(sizeof(CubicHex) == 264 && sizeof(Triangle) == 20 && sizeof(QuadraticHex) == 116);

// Bytes of one element of a type byte; 0 for an unknown type.
inline constexpr std::uint64_t elementBytes(std::uint8_t type) {
  return type < kElementTypeCount ? 4u * (static_cast<std::uint64_t>(kNodesPerElement[type]) + 2u) : 0u;
}

class BinaryMeshReader {
 public:
  using NodeCallback = std::function<void(const Node*, std::uint64_t)>;
  using RawElementCallback = std::function<void(const void*, std::uint64_t)>;

  BinaryMeshReader() = default;
  ~BinaryMeshReader();
  BinaryMeshReader(const BinaryMeshReader&) = delete;
  BinaryMeshReader& operator=(const BinaryMeshReader&) = delete;

  bool open(const std::string& path);
  bool isOpen() const { return file != nullptr; }
  std::uint64_t size() const { return fileSize; }
  bool atEnd();

  void setNodeCallback(NodeCallback callback) { nodeCallback = std::move(callback); }

  template <class E>
  void setElementCallback(std::function<void(const E*, std::uint64_t)> callback) {
    elementCallbacks[E::kType] = [cb = std::move(callback)](const void* records, std::uint64_t count) {
      cb(static_cast<const E*>(records), count);
    };
  }

  // Reads the whole file and hands its records to the callbacks, one call
  // per record in file order. Every length of the file is checked against
  // the file size before anything is allocated; a refused file gives
  // (false, message). Records delivered before a refusal stay delivered.
  std::pair<bool, std::string> read();

  const Header& header() const { return fileHeader; }

 private:
  std::pair<bool, std::string> readPayload(const RecordHead& head, std::uint64_t offset, std::uint64_t available,
                                           std::vector<std::uint64_t>& out, std::uint64_t& bytes);

  std::FILE* file = nullptr;
  std::uint64_t fileSize = 0;
  Header fileHeader;
  NodeCallback nodeCallback;
  std::unordered_map<ElementType, RawElementCallback> elementCallbacks;
};

// Whether the file starts with a KBM header (and, with checkVersion, has
// version 1). An empty file keeps the default header and passes.
bool isKBM(const std::string& path, bool checkVersion);

class BinaryMeshWriter {
 public:
  BinaryMeshWriter() = default;
  ~BinaryMeshWriter();
  BinaryMeshWriter(const BinaryMeshWriter&) = delete;
  BinaryMeshWriter& operator=(const BinaryMeshWriter&) = delete;

  bool open(const std::string& path);
  bool isOpen() const { return file != nullptr; }
  void setCompression(Compression c) { fileHeader.compression = static_cast<std::uint8_t>(c); }
  void setNumNodes(std::uint64_t n) { fileHeader.numNodes = n; }
  // Each write returns false when the record cannot be written (closed
  // file, a payload beyond what one record can describe, a write error).
  bool writeHeader();
  bool writeNodes(const std::vector<Node>& nodes);
  template <class E>
  bool writeElements(const std::vector<E>& elements) {
    return writeRecord(1, static_cast<std::uint8_t>(E::kType), elements.data(), sizeof(E) * elements.size(),
                       elements.size());
  }
  // Flushes and closes; false when a write failed on the way.
  bool close();

 private:
  bool writeRecord(std::uint8_t kind, std::uint8_t type, const void* data, std::uint64_t bytes, std::uint64_t count);

  std::FILE* file = nullptr;
  Header fileHeader;
  bool failed = false;
};

}  // namespace Korvane::KBM
