// Result archive: layout of a packed archive, round trip into another
// folder, and refusal of damaged or foreign archives before anything is
// written.
#include "io/binary_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}
std::string u64(std::uint64_t v) {
  std::string s;
  for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  return s;
}
std::string i32(int32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff));
  return s;
}
std::string name_field(const std::string& n) {
  std::string f(128, '\0');
  std::memcpy(f.data(), n.data(), std::min<size_t>(n.size(), 128));
  return f;
}
// A record as this build writes it: length, type, name, content, then the
// checksum of all that.
std::string record(int32_t type, const std::string& name, const std::string& content) {
  const std::string bytes = u64(132 + content.size() + 8) + i32(type) + name_field(name) + content;
  return bytes + u64(BinaryIO::recordChecksum(bytes.data(), bytes.size()));
}
// A record of an archive of an earlier build (format 2): no checksum.
std::string record2(int32_t type, const std::string& name, const std::string& content) {
  return u64(132 + content.size()) + i32(type) + name_field(name) + content;
}

class ResultArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("korvane_archive_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(root_);
    out_ = root_ / "out";
    fs::create_directories(out_);
    spit(out_ / "energy.out", "# head\n1 2\n3 4");  // last line without a line feed
    spit(out_ / "korvane.info", "report\r\n");
    spit(out_ / "notes.txt", "not packed");
    spit(out_ / "korvane.zel", std::string("ZLDB\0\x05", 6));
    spit(out_ / "korvane_0000.zel", std::string(100, '\x07'));
    spit(out_ / "korvane_database01.bin", "dump bytes");
    dump_ = (out_ / "korvane_database01.bin").string();
    archive_ = out_ / "korvane_database01.dat";
  }
  void TearDown() override { fs::remove_all(root_); }
  int pack() { return BinaryIO(0).pack(out_.string() + "/", dump_); }
  // Unpacks the archive of a copy of the dump into a fresh folder.
  int unpack_into(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(dump_, dir / "korvane_database01.bin", fs::copy_options::overwrite_existing);
    if (fs::exists(archive_))
      fs::copy_file(archive_, dir / "korvane_database01.dat", fs::copy_options::overwrite_existing);
    int32_t status = 7;
    db_extract_output_status_((dir.string() + "/").c_str(), (dir / "korvane_database01.bin").c_str(), 0, status);
    return status;
  }
  fs::path root_, out_, archive_;
  std::string dump_;
};

TEST_F(ResultArchive, PackedLayoutAndRoundTrip) {
  ASSERT_EQ(pack(), 0);
  const std::string a = slurp(archive_);
  // Header record: L = 144, type 1, name, format 3, checksum.
  ASSERT_GE(a.size(), 152u);
  EXPECT_EQ(a.substr(0, 8), u64(144));
  EXPECT_EQ(a.substr(8, 4), i32(1));
  EXPECT_EQ(a.substr(12, 128), name_field("KORVANE DATABASE DATA"));
  EXPECT_EQ(a.substr(140, 4), i32(3));
  EXPECT_EQ(a.substr(144, 8), u64(BinaryIO::recordChecksum(a.data(), 144)));
  // Text members in name order, then the binary members.
  std::string expected = record(1, "KORVANE DATABASE DATA", i32(3)) + record(2, "energy.out", "# head\n1 2\n3 4\n") +
                         record(2, "korvane.info", "report\r\n") +
                         record(3, "korvane.zel", std::string("ZLDB\0\x05", 6)) +
                         record(3, "korvane_0000.zel", std::string(100, '\x07'));
  EXPECT_EQ(a.substr(0, expected.size()), expected);
  // Then the identity of the dump (type 4, size and hash), nothing more.
  EXPECT_EQ(a.size(), expected.size() + 8 + 132 + 16 + 8);

  const fs::path there = root_ / "there";
  ASSERT_EQ(unpack_into(there), 0);
  EXPECT_EQ(slurp(there / "energy.out"), "# head\n1 2\n3 4\n");
  EXPECT_EQ(slurp(there / "korvane.zel"), slurp(out_ / "korvane.zel"));
  EXPECT_EQ(slurp(there / "korvane_0000.zel"), slurp(out_ / "korvane_0000.zel"));
  EXPECT_FALSE(fs::exists(there / "notes.txt"));
}

TEST_F(ResultArchive, FailedPackLeavesNoArchive) {
  ASSERT_EQ(pack(), 0);
  // A member that cannot be read: the init file is a folder now.
  fs::remove(out_ / "korvane.zel");
  fs::create_directory(out_ / "korvane.zel");
  BinaryIO io(0);
  EXPECT_EQ(io.pack(out_.string() + "/", dump_), 1);
  EXPECT_FALSE(fs::exists(archive_)) << "a partial archive was left";
  EXPECT_NE(io.failure().find("can not read " + (out_ / "korvane.zel").string()), std::string::npos) << io.failure();
}

TEST_F(ResultArchive, LongNamesAreLeftOutWithAWarning) {
  spit(out_ / (std::string(130, 'x') + ".out"), "long");
  testing::internal::CaptureStderr();
  ASSERT_EQ(pack(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("left out"), std::string::npos) << err;
  EXPECT_EQ(slurp(archive_).find(std::string(120, 'x')), std::string::npos);
}

// Every damaged or foreign archive is refused and writes nothing.
TEST_F(ResultArchive, DamagedArchivesRestoreNothing) {
  ASSERT_EQ(pack(), 0);
  const std::string good = slurp(archive_);
  const std::string head = record(1, "KORVANE DATABASE DATA", i32(3));
  const std::string identity = good.substr(good.size() - (8 + 132 + 16 + 8));
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 30)},
      {"truncated length", good + std::string(5, '\0')},
      {"member length beyond the end", head + u64(1ull << 60) + i32(2) + name_field("energy.out") + "x" + identity},
      {"member length too small", head + u64(20) + i32(2) + name_field("energy.out") + identity},
      {"wrong version", record(1, "KORVANE DATABASE DATA", i32(1)) + record(2, "energy.out", "x\n") + identity},
      {"no header", record(2, "energy.out", "x\n") + identity},
      {"parent name", head + record(2, "../escape.out", "x\n") + identity},
      {"path name", head + record(2, "a/b.out", "x\n") + identity},
      {"parent below a feature folder", head + record(2, "load_em_cable/../x.out", "x\n") + identity},
      {"two folders deep", head + record(2, "load_em_cable/a/b.out", "x\n") + identity},
      {"unterminated name", head + u64(140) + i32(2) + std::string(128, 'n') + u64(0) + identity},
      {"record without its checksum", head + record2(2, "energy.out", "x\n") + identity},
      {"header of format 2 with a checksum", record(1, "KORVANE DATABASE DATA", i32(2)) + identity},
      {"no identity", head + record(2, "energy.out", "x\n")},
      {"other dump", head + record(2, "energy.out", "x\n") + record(4, "korvane dump identity", u64(3) + u64(9))},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    spit(archive_, c.bytes);
    const fs::path there = root_ / ("case" + std::to_string(n++)) / "out";
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack_into(there), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: result archive"), std::string::npos) << err;
    // Only the two copied files are in the folder, nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(there), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(there.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST_F(ResultArchive, MemberNames) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "/abs"}) EXPECT_FALSE(BinaryIO::isSafeMemberName(bad)) << bad;
  for (const char* good : {"energy.out", "korvane.zel", "..x", "a b.info"}) EXPECT_TRUE(BinaryIO::isSafeMemberName(good)) << good;
  for (const char* bad : {"a/b", "load_em_cable/", "load_em_cable/..", "load_em_cable/a/b", "/load_em_cable/x",
                          "load_em_cable//x", "load_em_cablex/y", ".."})
    EXPECT_FALSE(BinaryIO::isSafeMemberPath(bad)) << bad;
  for (const char* good : {"energy.out", "load_em_cable/force_7_1_3.out"})
    EXPECT_TRUE(BinaryIO::isSafeMemberPath(good)) << good;
  EXPECT_EQ(BinaryIO::archivePath("/o/korvane_database07.bin"), "/o/korvane_database07.dat");
  EXPECT_EQ(BinaryIO::archivePath("abc"), "");
}

// The text files of a feature's folder travel as "<folder>/<name>" members
// behind the top-level ones and come back into that folder; other folders
// and other files stay behind.
TEST_F(ResultArchive, FeatureFoldersTravelWithTheArchive) {
  fs::create_directories(out_ / "load_em_cable");
  fs::create_directories(out_ / "other");
  spit(out_ / "load_em_cable" / "force_7_1_1.out", "# time: 1\n 1 2\n");
  spit(out_ / "load_em_cable" / "force_7_2_1.out", "# time: 2\n");
  spit(out_ / "load_em_cable" / "scratch.txt", "not packed");
  spit(out_ / "other" / "x.out", "not packed");
  ASSERT_EQ(pack(), 0);
  const std::string a = slurp(archive_);
  const std::string texts = record(2, "energy.out", "# head\n1 2\n3 4\n") + record(2, "korvane.info", "report\r\n") +
                            record(2, "load_em_cable/force_7_1_1.out", "# time: 1\n 1 2\n") +
                            record(2, "load_em_cable/force_7_2_1.out", "# time: 2\n") +
                            record(3, "korvane.zel", std::string("ZLDB\0\x05", 6));
  EXPECT_NE(a.find(texts), std::string::npos);
  EXPECT_EQ(a.find("not packed"), std::string::npos);

  const fs::path there = root_ / "there";
  ASSERT_EQ(unpack_into(there), 0);
  EXPECT_EQ(slurp(there / "load_em_cable" / "force_7_1_1.out"), "# time: 1\n 1 2\n");
  EXPECT_EQ(slurp(there / "load_em_cable" / "force_7_2_1.out"), "# time: 2\n");
  EXPECT_FALSE(fs::exists(there / "other"));
  EXPECT_FALSE(fs::exists(there / "load_em_cable" / "scratch.txt"));

  // A folder of that name that is a link is followed neither when packing
  // nor when restoring.
  fs::remove_all(out_ / "load_em_cable");
  fs::create_directories(root_ / "elsewhere");
  spit(root_ / "elsewhere" / "force_9_1_1.out", "outside\n");
  fs::create_directory_symlink(root_ / "elsewhere", out_ / "load_em_cable");
  ASSERT_EQ(pack(), 0);
  EXPECT_EQ(slurp(archive_).find("force_9_1_1"), std::string::npos);
  fs::remove(out_ / "load_em_cable");
  fs::create_directories(out_ / "load_em_cable");
  spit(out_ / "load_em_cable" / "force_7_1_1.out", "inside\n");
  ASSERT_EQ(pack(), 0);
  const fs::path linked = root_ / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(root_ / "elsewhere", linked / "load_em_cable");
  testing::internal::CaptureStderr();
  EXPECT_EQ(unpack_into(linked), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("load_em_cable/force_7_1_1.out"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "force_7_1_1.out")) << "a member was written through the link";
}

// A symbolic or hard link planted under a member's name is not written
// through: the member takes the name as a file of its own.
TEST_F(ResultArchive, LinksInTheFolderAreNotFollowed) {
  ASSERT_EQ(pack(), 0);
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    const fs::path there = root_ / (hard ? "there_hard" : "there");
    fs::create_directories(there);
    spit(root_ / "victim", "keep");
    if (hard) fs::create_hard_link(root_ / "victim", there / "energy.out");
    else fs::create_symlink(root_ / "victim", there / "energy.out");
    EXPECT_EQ(unpack_into(there), 0);
    EXPECT_EQ(slurp(root_ / "victim"), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(there / "energy.out")));
    EXPECT_EQ(fs::hard_link_count(there / "energy.out"), 1u);
    EXPECT_EQ(slurp(there / "energy.out"), "# head\n1 2\n3 4\n");
  }
}

}  // namespace

namespace {

// FNV-1a over the bytes: the identity archives of earlier builds carry.
std::uint64_t byte_hash(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// An archive of an earlier build (format 2: records without checksums, the
// byte-wise identity of the dump) still restores, unchecked; the caller is
// told by its format.
TEST_F(ResultArchive, ArchiveOfAnEarlierBuildRestores) {
  const std::string dump = slurp(dump_);
  spit(archive_, record2(1, "KORVANE DATABASE DATA", i32(2)) + record2(2, "energy.out", "# old\n") +
                     record2(3, "korvane.zel", "ZLDB") +
                     record2(4, "korvane dump identity", u64(dump.size()) + u64(byte_hash(dump))));
  const fs::path there = root_ / "there";
  fs::create_directories(there);
  fs::copy_file(dump_, there / "korvane_database01.bin");
  fs::copy_file(archive_, there / "korvane_database01.dat");
  BinaryIO io(0);
  ASSERT_EQ(io.unpack(there.string() + "/", (there / "korvane_database01.bin").string()), 0) << io.refusal();
  EXPECT_EQ(io.archiveFormat(), BinaryIO::kFormatUnchecked);
  EXPECT_EQ(slurp(there / "energy.out"), "# old\n");
  EXPECT_EQ(slurp(there / "korvane.zel"), "ZLDB");
}

// One flipped bit anywhere in an archive of this build, in every kind of
// place of every record (length, type, name, content, checksum), refuses the
// archive and restores nothing; the refusal names the place.
TEST_F(ResultArchive, AnyFlippedBitRefusesTheArchive) {
  ASSERT_EQ(pack(), 0);
  const std::string good = slurp(archive_);
  struct Place {
    std::size_t at;
    std::string what;
  };
  std::vector<Place> places;
  for (std::size_t pos = 0; pos < good.size();) {
    std::uint64_t L = 0;
    for (int k = 7; k >= 0; --k) L = (L << 8) | static_cast<unsigned char>(good[pos + k]);
    const std::string name(good.c_str() + pos + 12);
    places.push_back({pos + 0, name + " length"});
    places.push_back({pos + 8, name + " type"});
    places.push_back({pos + 12, name + " name"});
    places.push_back({pos + 12 + name.size(), name + " name end"});
    places.push_back({pos + 139, name + " name field end"});
    places.push_back({pos + 140, name + " content"});
    places.push_back({pos + 8 + L - 9, name + " last content byte"});
    places.push_back({pos + 8 + L - 1, name + " checksum"});
    pos += 8 + L;
  }
  ASSERT_EQ(places.size(), 8u * 6);  // header, 2 texts, 2 binaries, identity
  int n = 0;
  for (const Place& p : places)
    for (const unsigned char bit : {0x01, 0x80}) {
      SCOPED_TRACE(p.what + " bit " + std::to_string(bit));
      std::string damaged = good;
      damaged[p.at] = static_cast<char>(damaged[p.at] ^ bit);
      spit(archive_, damaged);
      const fs::path there = root_ / ("flip" + std::to_string(n++));
      testing::internal::CaptureStderr();
      EXPECT_EQ(unpack_into(there), 1);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find("Error: result archive"), std::string::npos) << err;
      EXPECT_EQ(std::distance(fs::directory_iterator(there), fs::directory_iterator()), 2) << "something was restored";
    }
}

// The identity in words sees every byte of a dump, also in its last part
// block, and its length.
TEST(DumpIdentity, EveryByteAndTheLengthCount) {
  const fs::path p = fs::temp_directory_path() / ("korvane_identity_" + std::to_string(getpid()));
  std::string base(3 * (1 << 20) + 45, '\0');
  for (std::size_t k = 0; k < base.size(); ++k) base[k] = static_cast<char>((k * 131) >> 3);
  std::uint64_t size = 0, first = 0, h = 0;
  spit(p, base);
  ASSERT_TRUE(dump_identity(p.string(), size, first, true));
  EXPECT_EQ(size, base.size());
  for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{1 << 20}, base.size() - 40, base.size() - 1}) {
    std::string changed = base;
    changed[at] = static_cast<char>(changed[at] ^ 0x80);
    spit(p, changed);
    ASSERT_TRUE(dump_identity(p.string(), size, h, true));
    EXPECT_NE(h, first) << "byte " << at;
  }
  spit(p, base + std::string(1, '\0'));
  ASSERT_TRUE(dump_identity(p.string(), size, h, true));
  EXPECT_NE(h, first) << "one more zero byte";
  fs::remove(p);
}
