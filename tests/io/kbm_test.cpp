// KBM binary mesh files: writer and reader round trips, refusals of damaged
// files, skipping of records nobody asked for.
#include "io/kbm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

using namespace Korvane::KBM;
namespace fs = std::filesystem;

namespace {

// The process id keeps test processes running side by side from sharing a file. Within one process
// the names must differ by test.
std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("kbm_test_" + std::to_string(::getpid()) + "_" + name)).string();
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// the size before they index into it.
std::vector<char> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The stream is closed on return, so a reader opened next sees all the bytes.
void spit(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ids run on from first_id, while the coordinates depend on k alone. For k = 0 the last coordinate
// is -0.0, which equals 0.0 as a number but not in its bytes, so the byte comparison in
// same_nodes() also covers the sign.
std::vector<Node> some_nodes(int n, int first_id) {
  std::vector<Node> nodes;
  for (int k = 0; k < n; ++k)
    nodes.push_back({first_id + k, 0.5f * static_cast<float>(k), 1.1f + static_cast<float>(k), -2.25f * static_cast<float>(k)});
  return nodes;
}

template <class E>
std::vector<E> some_elements(int n, int first_id) {
  std::vector<E> out(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    out[static_cast<std::size_t>(k)].id = first_id + k;
    out[static_cast<std::size_t>(k)].part = 7 + k;
    // Each slot of each element gets its own value, so swapped or shifted entries show up: element
    // 1 starts at node 1001. Such nodes are not in the test meshes, which hold 8, and the reader
    // accepts the elements all the same.
    for (int j = 0; j < E::kNodes; ++j) out[static_cast<std::size_t>(k)].nodes[j] = 1000 * k + j + 1;
  }
  return out;
}

// Everything one reader saw, per element type as raw bytes.
struct Seen {
  // One inner vector per callback, which keeps the record boundaries visible to the tests.
  std::vector<std::vector<Node>> nodeRecords;
  std::vector<char> elements[kElementTypeCount];
  std::uint64_t elementCounts[kElementTypeCount] = {};
  int elementCalls = 0;
};

template <class E>
void collect(BinaryMeshReader& r, Seen& s) {
  // The callback keeps a reference to s, so s must live until read() has returned. Bytes from
  // several records of one type are joined in file order, and elementCalls still tells how many
  // records there were.
  r.setElementCallback<E>([&s](const E* e, std::uint64_t count) {
    auto& out = s.elements[static_cast<int>(E::kType)];
    const char* p = reinterpret_cast<const char*>(e);
    out.insert(out.end(), p, p + count * sizeof(E));
    s.elementCounts[static_cast<int>(E::kType)] += count;
    ++s.elementCalls;
  });
}

// Reads a whole file into s and returns the reader's success flag and message. Switching off nodes
// or elements leaves those callbacks unset, which is how the skipping test gets records nobody
// takes. The text "open failed" comes from this helper, not from the reader.
std::pair<bool, std::string> read_all(const std::string& path, Seen& s, bool nodes = true, bool elements = true) {
  BinaryMeshReader r;
  if (!r.open(path)) return {false, "open failed"};
  if (nodes)
    r.setNodeCallback([&s](const Node* n, std::uint64_t count) { s.nodeRecords.emplace_back(n, n + count); });
  if (elements) {
    collect<LinearTet>(r, s);
    collect<LinearPrism>(r, s);
    collect<LinearHex>(r, s);
    collect<QuadraticTet>(r, s);
    collect<QuadraticPrism>(r, s);
    collect<QuadraticHex>(r, s);
    collect<CubicTet>(r, s);
    collect<CubicPrism>(r, s);
    collect<CubicHex>(r, s);
    collect<Triangle>(r, s);
    collect<Quad>(r, s);
  }
  return r.read();
}

template <class E>
void write_and_expect(BinaryMeshWriter& w, std::vector<char> (&expected)[kElementTypeCount], int n, int first) {
  const auto e = some_elements<E>(n, first);
  ASSERT_TRUE(w.writeElements(e));
  const char* p = reinterpret_cast<const char*>(e.data());
  auto& out = expected[static_cast<int>(E::kType)];
  out.insert(out.end(), p, p + e.size() * sizeof(E));
}

// A file with two node records and records of all eleven element types.
void write_full_mesh(const std::string& path, Compression c, std::vector<char> (&expected)[kElementTypeCount]) {
  BinaryMeshWriter w;
  ASSERT_TRUE(w.open(path));
  // The compression has to be chosen before writeHeader(), since it is stored in the header at
  // byte 5.
  w.setCompression(c);
  // The 8 declared nodes are the 3 written first and the 5 written last. The reader compares this
  // number with what the file holds.
  w.setNumNodes(8);
  ASSERT_TRUE(w.writeHeader());
  ASSERT_TRUE(w.writeNodes(some_nodes(3, 1)));
  write_and_expect<LinearTet>(w, expected, 2, 10);
  write_and_expect<LinearPrism>(w, expected, 3, 20);
  write_and_expect<LinearHex>(w, expected, 2, 30);
  write_and_expect<QuadraticTet>(w, expected, 1, 40);
  write_and_expect<QuadraticPrism>(w, expected, 2, 50);
  write_and_expect<QuadraticHex>(w, expected, 1, 60);
  write_and_expect<CubicTet>(w, expected, 2, 70);
  write_and_expect<CubicPrism>(w, expected, 1, 80);
  write_and_expect<CubicHex>(w, expected, 2, 90);
  write_and_expect<Triangle>(w, expected, 4, 100);
  write_and_expect<Quad>(w, expected, 3, 110);
  write_and_expect<LinearHex>(w, expected, 1, 35);  // a second record of one type
  // Nodes last: a file cut at any record boundary then misses declared nodes.
  ASSERT_TRUE(w.writeNodes(some_nodes(5, 4)));
  ASSERT_TRUE(w.close());
}

bool same_nodes(const std::vector<Node>& a, const std::vector<Node>& b) {
  // The sizes are compared first, so memcmp never runs past the shorter vector. Comparing bytes
  // demands that the floats come back exactly, with no tolerance.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Node)) == 0;
}

}  // namespace

class KbmRoundTrip : public testing::TestWithParam<Compression> {};

TEST_P(KbmRoundTrip, EveryElementTypeComesBackEqual) {
  // The compression number in the name gives each instance of this test its own file.
  const std::string path = temp_path("round" + std::to_string(static_cast<int>(GetParam())) + ".kbm");
  std::vector<char> expected[kElementTypeCount];
  write_full_mesh(path, GetParam(), expected);
  EXPECT_TRUE(isKBM(path, true));

  Seen s;
  const auto r = read_all(path, s);
  ASSERT_TRUE(r.first) << r.second;
  EXPECT_EQ(r.second, "");
  ASSERT_EQ(s.nodeRecords.size(), 2u) << "one callback per node record";
  EXPECT_TRUE(same_nodes(s.nodeRecords[0], some_nodes(3, 1)));
  EXPECT_TRUE(same_nodes(s.nodeRecords[1], some_nodes(5, 4)));
  // Eleven types with one record each, plus the second record of linear hexes.
  EXPECT_EQ(s.elementCalls, 12);
  for (int t = 0; t < kElementTypeCount; ++t) {
    // Two empty vectors would compare equal below, so a type that was never written has to fail
    // here.
    EXPECT_FALSE(expected[t].empty()) << "type " << t << " not written";
    EXPECT_EQ(s.elements[t], expected[t]) << "element type " << t;
    // Ties the count given to the callback to the element size: 2 elements of 40 bytes must match
    // 80 expected bytes.
    EXPECT_EQ(s.elementCounts[t] * elementBytes(static_cast<std::uint8_t>(t)), expected[t].size()) << "type " << t;
  }
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Compressions, KbmRoundTrip, testing::Values(Compression::None, Compression::LZ4),
                         [](const testing::TestParamInfo<Compression>& i) {
                           // The names become part of the test name, which may hold only letters,
                           // digits and underscores.
                           return std::string(i.param == Compression::LZ4 ? "Lz4" : "Stored");
                         });

TEST(Kbm, CompressedFileIsSmallerAndLayoutIsAsSpecified) {
  const std::string plain = temp_path("plain.kbm"), packed = temp_path("packed.kbm");
  std::vector<char> e1[kElementTypeCount], e2[kElementTypeCount];
  write_full_mesh(plain, Compression::None, e1);
  write_full_mesh(packed, Compression::LZ4, e2);
  const auto a = slurp(plain), b = slurp(packed);
  EXPECT_LT(b.size(), a.size());
  // The file header and the first record head take 24 bytes each and the first payload 48, so 96
  // bytes must be there before the fixed offsets below are read.
  ASSERT_GE(a.size(), 48u + 48u);
  EXPECT_EQ(std::string(a.data(), 4), "KBM#");
  EXPECT_EQ(a[4], 1);
  EXPECT_EQ(a[5], 0);
  EXPECT_EQ(b[5], 1);
  std::uint64_t declared = 0;
  // The declared node count is a 64-bit value at byte 8. It is copied out with memcpy because a
  // char buffer promises no alignment for a direct read.
  std::memcpy(&declared, a.data() + 8, 8);
  EXPECT_EQ(declared, 8u);
  // First record: 3 nodes of 16 bytes, stored as they are.
  EXPECT_EQ(a[24], 0);
  std::uint32_t raw = 0;
  std::uint64_t stored = 0;
  // The first record head starts at byte 24, with the raw length 4 bytes in and the stored length
  // 8 bytes in. Without compression the two are equal, here 3 * 16 = 48.
  std::memcpy(&raw, a.data() + 28, 4);
  std::memcpy(&stored, a.data() + 32, 8);
  EXPECT_EQ(raw, 48u);
  EXPECT_EQ(stored, 48u);
  std::int32_t id = 0;
  float y = 0;
  // The payload begins at 24 + 24 = 48. A node is its id and three floats, so the y of the first
  // node is 8 bytes further on, at 56.
  std::memcpy(&id, a.data() + 48, 4);
  std::memcpy(&y, a.data() + 56, 4);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(y, 1.1f);
  fs::remove(plain);
  fs::remove(packed);
}

// One byte changed in each header field of a valid file.
struct HeaderChange {
  const char* field;
  std::size_t offset;
  char value;
  bool accepted;
  // Compared as a prefix, which leaves room for the changing part of a message. An empty one
  // matches any text, so for accepted files the flag is what counts.
  const char* message;
};

TEST(Kbm, ChangedHeaderFieldsAreRefusedWithTheirMessage) {
  // Setting the compression byte to 1 makes the reader take plain records for LZ4, so the failure
  // comes at the first record, byte 24. The node count is little-endian: a 9 at byte 8 declares 9
  // nodes, while a 1 at byte 13 adds 2 to the power of 40 to the 8.
  const HeaderChange cases[] = {
      {"magic", 0, 'X', false, "File is not Korvane Binary Mesh format."},
      {"magic", 3, '$', false, "File is not Korvane Binary Mesh format."},
      {"version", 4, 2, false, "Unexpected file version."},
      {"compression", 5, 1, false, "Record at byte 24: "},
      {"compression", 5, 2, false, "Unknown compression 2 in the file header."},
      {"reserved", 6, 9, true, ""},
      {"node count", 8, 9, false, "The header declares 9 nodes; the file holds 8."},
      {"node count", 13, 1, false, "The header declares "},
      {"reserved", 16, 9, true, ""},
  };
  const std::string path = temp_path("header.kbm"), changed = temp_path("header_changed.kbm");
  std::vector<char> expected[kElementTypeCount];
  write_full_mesh(path, Compression::None, expected);
  const auto bytes = slurp(path);
  for (const auto& c : cases) {
    // Each case starts from a new copy, so only one byte differs from the valid file.
    auto b = bytes;
    b[c.offset] = c.value;
    spit(changed, b);
    Seen s;
    const auto r = read_all(changed, s);
    EXPECT_EQ(r.first, c.accepted) << c.field << " at byte " << c.offset;
    EXPECT_EQ(r.second.rfind(c.message, 0), 0u) << c.field << " at byte " << c.offset << ": " << r.second;
  }
  fs::remove(path);
  fs::remove(changed);
}

TEST(Kbm, WrongMagicAndVersionDeliverNothing) {
  const std::string path = temp_path("v2.kbm");
  std::vector<char> expected[kElementTypeCount];
  write_full_mesh(path, Compression::None, expected);
  auto b = slurp(path);
  b[4] = 2;
  spit(path, b);
  Seen s;
  EXPECT_EQ(read_all(path, s).second, "Unexpected file version.");
  EXPECT_TRUE(s.nodeRecords.empty());
  // The version is checked before any record is handed over, so a refused file leaves the caller
  // with nothing half read.
  EXPECT_EQ(s.elementCalls, 0);
  EXPECT_FALSE(isKBM(path, true));
  // The second argument decides whether the version counts: with false the magic alone is enough.
  EXPECT_TRUE(isKBM(path, false));
  fs::remove(path);
}

TEST(Kbm, TruncatedFilesAreRefused) {
  const std::string path = temp_path("cut.kbm"), cut = temp_path("cut_short.kbm");
  for (Compression c : {Compression::None, Compression::LZ4}) {
    std::vector<char> expected[kElementTypeCount];
    write_full_mesh(path, c, expected);
    const auto bytes = slurp(path);
    // Cuts at every record boundary, inside every head and inside every payload.
    std::vector<std::size_t> cuts;
    // Walks the records by their own heads. The stored length lies 8 bytes into a head, and the
    // next record starts 24 + stored bytes further on.
    for (std::size_t at = 24; at < bytes.size();) {
      std::uint64_t stored = 0;
      std::memcpy(&stored, bytes.data() + at + 8, 8);
      // The offsets cut before the head, at three places inside it, right after it, one byte into
      // the payload, halfway through it and one byte before its end. For the plain first record at
      // 24 with 48 stored bytes the last cut leaves 24 + 71 = 95 of its 96 bytes.
      for (std::size_t d : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{23}, std::size_t{24},
                            std::size_t{25}, static_cast<std::size_t>(24 + stored / 2), static_cast<std::size_t>(23 + stored)})
        if (at + d > 24 && at + d < bytes.size()) cuts.push_back(at + d);
      at += 24 + stored;
    }
    // Fourteen records with eight cuts each, less the one that would leave the bare header, make
    // 111. The check guards against a walk that ends early and tests next to nothing.
    ASSERT_GT(cuts.size(), 80u);
    int accepted = 0;
    for (std::size_t size : cuts) {
      spit(cut, std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
      Seen s;
      const auto r = read_all(cut, s);
      if (r.first) ++accepted;
      else EXPECT_FALSE(r.second.empty()) << size;
    }
    // Cuts at a record boundary leave only whole records, so there the node count has to give them
    // away: at most 3 of the 8 declared nodes remain.
    EXPECT_EQ(accepted, 0) << "a cut file read as complete, compression " << static_cast<int>(c);
  }
  fs::remove(path);
  fs::remove(cut);
}

// Record heads whose lengths disagree with the file.
TEST(Kbm, LengthsBeyondTheFileAreRefusedBeforeAllocating) {
  const std::string path = temp_path("lengths.kbm");
  struct Case {
    Compression compression;
    std::uint8_t kind, type;
    std::uint32_t raw, count;
    std::uint64_t stored;
    // The number of bytes really put after the record head, as opposed to the stored length the
    // head claims.
    std::size_t payload;
    const char* message;
  };
  // The first and last cases claim more stored bytes than the file has, the last one in a record
  // of unknown kind that would otherwise be skipped. The element cases need count times element
  // size: 2 * 20 = 40 bytes against a raw length of 20. An LZ4 block of 16 bytes cannot grow to
  // 4294967280, while 64 is possible, so that case fails only at the block itself.
  const Case cases[] = {
      {Compression::None, 0, 0, 32, 0, 1ull << 40, 32, "its payload of 1099511627776 bytes runs past"},
      {Compression::None, 1, 2, 40, 1000000, 40, 40, "1000000 elements need 40000000 bytes"},
      {Compression::None, 1, 9, 20, 2, 20, 20, "2 elements need 40 bytes"},
      {Compression::LZ4, 0, 0, 0xFFFFFFF0u, 0, 16, 16, "a raw length of 4294967280 bytes cannot come"},
      {Compression::LZ4, 0, 0, 64, 0, 16, 16, "the LZ4 block"},
      {Compression::None, 7, 0, 0, 0, 1ull << 33, 0, "its payload of 8589934592 bytes runs past"},
  };
  for (const auto& c : cases) {
    std::vector<char> bytes(24 + 24 + c.payload, 0);
    // A default Header is a valid one, so only the compression is set and the refusal must come
    // from the record.
    Header h;
    h.compression = static_cast<std::uint8_t>(c.compression);
    std::memcpy(bytes.data(), &h, 24);
    RecordHead head;
    head.kind = c.kind;
    head.elementType = c.type;
    head.rawLength = c.raw;
    head.storedLength = c.stored;
    head.elementCount = c.count;
    std::memcpy(bytes.data() + 24, &head, 24);
    for (std::size_t k = 0; k < c.payload; ++k) bytes[48 + k] = static_cast<char>(0x5A + k);
    spit(path, bytes);
    Seen s;
    const auto r = read_all(path, s);
    EXPECT_FALSE(r.first) << c.message;
    EXPECT_NE(r.second.find(c.message), std::string::npos) << r.second;
    // The message names the byte where the record head starts, right after the file header, not
    // the place inside it that is wrong.
    EXPECT_EQ(r.second.rfind("Record at byte 24: ", 0), 0u) << r.second;
  }
  fs::remove(path);
}

TEST(Kbm, RecordsWithoutCallbackAreSkipped) {
  const std::string path = temp_path("skip.kbm");
  std::vector<char> expected[kElementTypeCount];
  write_full_mesh(path, Compression::LZ4, expected);
  Seen only_elements;
  // The header declares 8 nodes and none are delivered, yet the read succeeds: passing over a
  // record is no error.
  ASSERT_TRUE(read_all(path, only_elements, false, true).first);
  EXPECT_TRUE(only_elements.nodeRecords.empty());
  EXPECT_EQ(only_elements.elements[2], expected[2]);
  Seen only_nodes;
  ASSERT_TRUE(read_all(path, only_nodes, true, false).first);
  EXPECT_EQ(only_nodes.nodeRecords.size(), 2u);
  EXPECT_EQ(only_nodes.elementCalls, 0);

  // A record of an unknown kind between two node records.
  std::vector<char> bytes(24, 0);
  // No node count is set in this header, and the three nodes that follow are still accepted.
  Header h;
  std::memcpy(bytes.data(), &h, 24);
  // Appends a head and its payload, with equal raw and stored lengths because the header says the
  // records are not compressed.
  auto add = [&bytes](std::uint8_t kind, std::size_t payload) {
    RecordHead head;
    head.kind = kind;
    head.rawLength = static_cast<std::uint32_t>(payload);
    head.storedLength = payload;
    const auto* p = reinterpret_cast<const char*>(&head);
    bytes.insert(bytes.end(), p, p + 24);
    for (std::size_t k = 0; k < payload; ++k) bytes.push_back(static_cast<char>(k));
  };
  add(0, 40);  // two nodes, 8 bytes left over
  // The odd length moves the next head to byte 24 + 64 + 37 = 125, so the reader has to step over
  // exactly 13 bytes and cannot count on aligned heads.
  add(7, 13);
  add(0, 16);
  spit(path, bytes);
  Seen s;
  ASSERT_TRUE(read_all(path, s).first);
  ASSERT_EQ(s.nodeRecords.size(), 2u);
  // 40 bytes hold two nodes of 16; the remaining 8 are dropped without an error.
  EXPECT_EQ(s.nodeRecords[0].size(), 2u);
  EXPECT_EQ(s.nodeRecords[1].size(), 1u);
  fs::remove(path);
}

TEST(Kbm, EmptyAndHeaderOnlyFiles) {
  const std::string path = temp_path("empty.kbm");
  spit(path, {});
  EXPECT_TRUE(isKBM(path, true)) << "an empty file keeps the default header";
  Seen s;
  // No records at all is a complete file, as long as the header declares no nodes.
  EXPECT_TRUE(read_all(path, s).first);

  BinaryMeshWriter w;
  ASSERT_TRUE(w.open(path));
  ASSERT_TRUE(w.writeHeader());
  ASSERT_TRUE(w.writeNodes({}));
  ASSERT_TRUE(w.close());
  // The file header and one record head of 24 bytes each, with no payload after them.
  EXPECT_EQ(slurp(path).size(), 48u);
  Seen t;
  ASSERT_TRUE(read_all(path, t).first);
  ASSERT_EQ(t.nodeRecords.size(), 1u) << "an empty node record still calls back, with count 0";
  EXPECT_TRUE(t.nodeRecords[0].empty());

  EXPECT_FALSE(isKBM(temp_path("missing.kbm"), false));
  BinaryMeshReader r;
  EXPECT_FALSE(r.open(temp_path("missing.kbm")));
  // A failed open leaves the reader closed.
  EXPECT_FALSE(r.isOpen());
  fs::remove(path);
}
