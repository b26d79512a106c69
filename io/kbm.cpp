/*
 * Reads and writes mesh files made of a fixed header and a run of records, where a record is a
 * head followed by a payload. On reading, the header settles the compression for the whole file; a
 * loop then takes one record at a time, checks its lengths and either hands the payload to the
 * callback set for it or seeks past it. On writing, nodes and elements go through one function
 * that fills the head, compresses if asked and appends. Nothing goes back to patch the file, so
 * compression and node count must be set before the header is written, and the header before the
 * first record.
 */
#include "io/kbm.h"
#include "solver/report/file_names.h"

#include <lz4.h>

#include <climits>
#include <cstring>
#include <memory>

namespace Korvane::KBM {

namespace {

constexpr std::uint64_t kHeadBytes = sizeof(RecordHead);

std::string at(std::uint64_t offset) { return "Record at byte " + std::to_string(offset) + ": "; }

// Largest output one LZ4 block of n bytes can decode to (a match of at most
// 255 bytes per input byte, plus the last literals).
std::uint64_t lz4MaxOutput(std::uint64_t n) { return 255u * n + 64u; }

// Compared by length because the four characters have no terminating NUL.
bool magicOk(const Header& h) { return std::memcmp(h.magic, "KBM#", 4) == 0; }

}  // namespace

BinaryMeshReader::~BinaryMeshReader() {
  if (file) std::fclose(file);
}

// A reader can be reused: the previous file is closed first, and the callbacks stay set. The size
// found by seeking to the end is the limit that read() holds the record lengths against, and the
// position goes back to byte 0 for the header.
bool BinaryMeshReader::open(const std::string& path) {
  if (file) std::fclose(file);
  file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  if (fseeko(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    file = nullptr;
    return false;
  }
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    file = nullptr;
    return false;
  }
  fileSize = static_cast<std::uint64_t>(end);
  return true;
}

// A closed file or a lost position counts as the end, so a loop waiting for the end stops.
bool BinaryMeshReader::atEnd() {
  if (!file) return true;
  const off_t pos = ftello(file);
  return pos < 0 || static_cast<std::uint64_t>(pos) >= fileSize;
}

// Expects the file position just behind the record head. On success out holds the payload,
// decompressed if need be, and bytes its exact length, which can be less than the size of out.
std::pair<bool, std::string> BinaryMeshReader::readPayload(const RecordHead& head, std::uint64_t offset,
                                                           std::uint64_t available, std::vector<std::uint64_t>& out,
                                                           std::uint64_t& bytes) {
  const std::uint64_t stored = head.storedLength;
  if (stored > available)
    return {false, at(offset) + "its payload of " + std::to_string(stored) + " bytes runs past the end of the file."};
  // Whole 64-bit words keep the buffer aligned for the node and element structs it is later viewed
  // as. A payload of 20 bytes takes (20 + 7) / 8 = 3 words, and the 4 spare bytes stay zero.
  std::vector<std::uint64_t> payload((stored + 7) / 8, 0);
  if (stored > 0 && std::fread(payload.data(), 1, stored, file) != stored)
    return {false, at(offset) + "the payload could not be read."};
  // read() has already refused values above LZ4, so what is left here is uncompressed data. The
  // raw length in the head is not consulted for it.
  if (fileHeader.compression != static_cast<std::uint8_t>(Compression::LZ4)) {
    out = std::move(payload);
    bytes = stored;
    return {true, {}};
  }
  const std::uint64_t raw = head.rawLength;
  // Both lengths must fit the int parameters of LZ4 before the casts below. The last test keeps a
  // small block from claiming a huge buffer: 10 stored bytes allow at most 255 * 10 + 64 = 2614
  // raw bytes.
  if (stored > static_cast<std::uint64_t>(LZ4_MAX_INPUT_SIZE) || raw > static_cast<std::uint64_t>(INT_MAX) ||
      raw > lz4MaxOutput(stored))
    return {false, at(offset) + "a raw length of " + std::to_string(raw) + " bytes cannot come from an LZ4 block of " +
                       std::to_string(stored) + " bytes."};
  out.assign((raw + 7) / 8, 0);
  // An empty record has no LZ4 block at all, as writeRecord() stores it, so the decoder is not
  // called for it.
  const int produced = raw == 0 && stored == 0
                           ? 0
                           : LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data()),
                                                 reinterpret_cast<char*>(out.data()), static_cast<int>(stored),
                                                 static_cast<int>(raw));
  if (produced < 0) return {false, at(offset) + "the LZ4 block does not decompress."};
  // LZ4 takes raw as the capacity of the output and does not object to a shorter result, so the
  // exact length has to be compared here.
  if (static_cast<std::uint64_t>(produced) != raw)
    return {false, at(offset) + "the LZ4 block gives " + std::to_string(produced) + " bytes, not the raw length of " +
                       std::to_string(raw) + " bytes."};
  bytes = raw;
  return {true, {}};
}

// Must start at the position open() leaves, since the header is taken from wherever the file
// stands.
std::pair<bool, std::string> BinaryMeshReader::read() {
  if (!file) return {false, "File is not open."};
  {
    unsigned char bytes[sizeof(Header)];
    const std::size_t got = std::fread(bytes, 1, sizeof(Header), file);
    std::memcpy(&fileHeader, bytes, got);
  }
  if (!magicOk(fileHeader)) return {false, "File is not Korvane Binary Mesh format."};
  if (fileHeader.version != 1) return {false, "Unexpected file version."};
  if (fileHeader.compression > static_cast<std::uint8_t>(Compression::LZ4))
    return {false, "Unknown compression " + std::to_string(fileHeader.compression) + " in the file header."};

  // Counts the nodes of delivered and skipped records alike, for the comparison with the header at
  // the end.
  std::uint64_t nodesInFile = 0;
  std::uint64_t record = 0;
  std::vector<std::uint64_t> buffer;
  for (;;) {
    const off_t pos = ftello(file);
    if (pos < 0) return {false, "The read position in the file is lost."};
    const std::uint64_t offset = static_cast<std::uint64_t>(pos);
    if (offset >= fileSize) break;
    // The subtraction cannot wrap, because the loop has ended already if offset has reached
    // fileSize.
    if (fileSize - offset < kHeadBytes)
      return {false, at(offset) + "the record head is cut short by the end of the file."};
    RecordHead head;
    if (std::fread(&head, 1, kHeadBytes, file) != kHeadBytes)
      return {false, at(offset) + "the record head could not be read."};
    const std::uint64_t available = fileSize - offset - kHeadBytes;
    // Checked before the choice between reading and skipping: a seek past the end of a file
    // succeeds, so a skipped record that is cut short would otherwise go unnoticed.
    if (head.storedLength > available)
      return {false, at(offset) + "its payload of " + std::to_string(head.storedLength) +
                         " bytes runs past the end of the file."};
    const bool lz4 = fileHeader.compression == static_cast<std::uint8_t>(Compression::LZ4);
    ++record;
    // Elements of a type the format does not know would be lost without a
    // word: the file is damaged or of another writer.
    if (head.kind == 1 && elementBytes(head.elementType) == 0)
      return {false, "Record " + std::to_string(record) + " (at byte " + std::to_string(offset) +
                         "): unknown element type byte " + std::to_string(head.elementType) + "."};

    bool deliver = false;
    RawElementCallback* elementCallback = nullptr;
    if (head.kind == 0) {
      deliver = static_cast<bool>(nodeCallback);
      // A skipped record is counted from its head alone. With LZ4 the stored length is the
      // compressed size, so the raw length is used: 48 raw bytes are 48 / 16 = 3 nodes.
      if (!deliver) nodesInFile += (lz4 ? head.rawLength : head.storedLength) / sizeof(Node);
    } else if (head.kind == 1) {
      const auto it = elementCallbacks.find(static_cast<ElementType>(head.elementType));
      if (it != elementCallbacks.end() && elementBytes(head.elementType) != 0 && it->second) {
        elementCallback = &it->second;
        deliver = true;
      }
    }
    // Records without a callback and records of other kinds end up here; their payload is neither
    // read nor decompressed.
    if (!deliver) {
      if (fseeko(file, static_cast<off_t>(head.storedLength), SEEK_CUR) != 0)
        return {false, at(offset) + "the record could not be skipped."};
      continue;
    }

    std::uint64_t bytes = 0;
    auto r = readPayload(head, offset, available, buffer, bytes);
    if (!r.first) return r;
    if (head.kind == 0) {
      const std::uint64_t count = bytes / sizeof(Node);
      nodesInFile += count;
      // The pointer is good only during the call, as the buffer is released below; a callback that
      // needs the nodes later must copy them.
      nodeCallback(reinterpret_cast<const Node*>(buffer.data()), count);
    } else {
      // The element count comes from the file, so it is checked against the bytes really held.
      // Three triangles need 3 * 4 * (3 + 2) = 60 bytes; a longer payload is accepted and the
      // excess ignored. The product is formed in 64 bits, where even the largest element times a
      // full 32-bit count fits.
      const std::uint64_t need = elementBytes(head.elementType) * head.elementCount;
      if (need > bytes)
        return {false, at(offset) + std::to_string(head.elementCount) + " elements need " + std::to_string(need) +
                           " bytes; the record holds " + std::to_string(bytes) + "."};
      (*elementCallback)(buffer.data(), head.elementCount);
    }
    // Gives the memory back before the next payload is allocated, so that two large records need
    // not be held at once.
    buffer.clear();
    buffer.shrink_to_fit();
  }
  // A node count in the header that the records do not add up to means the
  // file lost records (cut at a record boundary) or was changed.
  if (fileHeader.numNodes != 0 && fileHeader.numNodes != nodesInFile)
    return {false, "The header declares " + std::to_string(fileHeader.numNodes) + " nodes; the file holds " +
                       std::to_string(nodesInFile) + "."};
  return {true, {}};
}

bool isKBM(const std::string& path, bool checkVersion) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  Header h;
  unsigned char bytes[sizeof(Header)];
  const std::size_t got = std::fread(bytes, 1, sizeof(Header), f);
  std::fclose(f);
  std::memcpy(&h, bytes, got);
  if (!magicOk(h)) return false;
  return !checkVersion || h.version == 1;
}

// The result of close() is lost here; a caller who needs to know that the data reached the file
// must call close() itself.
BinaryMeshWriter::~BinaryMeshWriter() { close(); }

// Clears the failure of an earlier file, but keeps the compression and node count already set.
bool BinaryMeshWriter::open(const std::string& path) {
  close();
  failed = false;
  file = korvane::create_result_file(path.c_str(), "wb");
  return file != nullptr;
}

// Buffered data may fail to go out only at fclose, so its result counts as a write error. Calling
// close() again gives the same answer.
bool BinaryMeshWriter::close() {
  if (!file) return !failed;
  if (std::fclose(file) != 0) failed = true;
  file = nullptr;
  return !failed;
}

// Writes the settings as they are now. Changing the compression afterwards would make later
// records disagree with the header, which is where the reader looks.
bool BinaryMeshWriter::writeHeader() {
  if (!file) return false;
  if (std::fwrite(&fileHeader, 1, sizeof(Header), file) != sizeof(Header)) failed = true;
  return !failed;
}

bool BinaryMeshWriter::writeNodes(const std::vector<Node>& nodes) {
  // The element count stays 0 for nodes; the reader derives their number from the payload length.
  return writeRecord(0, 0, nodes.data(), sizeof(Node) * nodes.size(), 0);
}

bool BinaryMeshWriter::writeRecord(std::uint8_t kind, std::uint8_t type, const void* data, std::uint64_t bytes,
                                   std::uint64_t count) {
  // The raw length and element count are 32-bit fields in the head, so larger records are refused
  // before a byte is written. At 16 bytes a node, one record holds at most 268435455 nodes.
  if (!file || bytes > UINT32_MAX || count > UINT32_MAX) return false;
  RecordHead head;
  head.kind = kind;
  head.elementType = type;
  head.rawLength = static_cast<std::uint32_t>(bytes);
  head.storedLength = bytes;
  head.elementCount = static_cast<std::uint32_t>(count);
  std::unique_ptr<char[]> packed;
  const void* payload = data;
  if (fileHeader.compression == static_cast<std::uint8_t>(Compression::LZ4)) {
    if (bytes > static_cast<std::uint64_t>(LZ4_MAX_INPUT_SIZE)) return false;
    const int bound = LZ4_compressBound(static_cast<int>(bytes));
    // The bound is the worst case for data that does not compress, so the output always has room.
    // An allocation of at least one byte keeps the pointer valid.
    packed = std::make_unique<char[]>(static_cast<std::size_t>(bound > 0 ? bound : 1));
    const int n = bytes == 0 ? 0
                             : LZ4_compress_default(static_cast<const char*>(data), packed.get(),
                                                    static_cast<int>(bytes), bound);
    if (bytes != 0 && n <= 0) return false;
    head.storedLength = static_cast<std::uint64_t>(n);
    payload = packed.get();
  }
  // A failed write may leave part of a record behind, so failed stays set and later writes report
  // false until the next open().
  if (std::fwrite(&head, 1, sizeof(head), file) != sizeof(head)) failed = true;
  if (head.storedLength > 0 && std::fwrite(payload, 1, head.storedLength, file) != head.storedLength) failed = true;
  return !failed;
}

}  // namespace Korvane::KBM
