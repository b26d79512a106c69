// Binary time-series files: header and time blocks byte for byte, ids and
// their blocks, continuing a matching file, starting a differing or damaged
// one anew, and headers whose lengths reach past the end of the file.
#include "io/bout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The four bytes are copied in host order, so on a little-endian machine u32(2) is 02 00 00 00.
// Passing the length to the string constructor keeps the zero bytes, where a plain C string would
// stop at the first one.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string f64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// Strings carry their byte count in front and no terminator: str("SI") is six bytes, the count 2
// and two letters. An empty string is four zero bytes.
std::string str(const std::string& s) { return u32(static_cast<uint32_t>(s.size())) + s; }

std::string read_all(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Bout : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel test processes off each other's files. A
  // leftover file has to go first, because a file whose header matches is continued rather than
  // replaced.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (fs::temp_directory_path() / ("korvane_bout_" + std::to_string(getpid()) + "_" + info->name() + ".bout"))
                .string();
    fs::remove(path_);
  }
  void TearDown() override {
    // The series live behind free functions keyed by path, not in the fixture, so they would
    // otherwise outlast the test that described them.
    bin_out_destroy_();
    fs::remove(path_);
  }
  // A series of two columns and the given ids (titles "A", "" ...).
  void describe(const std::string& unit, const std::vector<int32_t>& ids, const std::vector<std::string>& titles) {
    // Describing a series does not yet report on a file already at the path. The damaged-file test
    // starts capturing stderr after this helper returns and still gets the message from the first
    // time block.
    bin_out_create_(path_.c_str(), unit.c_str());
    // The type codes passed here are not always the ones stored: 0 stays 0, but the 7 of the next
    // call appears as 2 in header().
    bin_out_add_attribute_(path_.c_str(), 0, "Relative position", "Position", "-");
    bin_out_add_attribute_(path_.c_str(), 7, "X-velocity", "Velocity", "m/s");
    // With no ids the id name is left unset too, so the expected header then has an empty id name
    // and an id count of 0.
    if (ids.empty()) return;
    bin_out_set_id_name_(path_.c_str(), "Sensor");
    // Each id needs an entry in titles at the same index; an empty string stands for an id without
    // a title of its own.
    for (size_t k = 0; k < ids.size(); ++k) bin_out_add_id_(path_.c_str(), ids[k], titles[k].c_str());
  }
  // One complete time step with data for a single id. The rows are flat, two values to a row, so
  // {0, 1, 1, 2} is passed as 2 rows; the number of values must be even.
  void block(double t, int32_t id, const std::vector<double>& rows) {
    bin_out_begin_time_(path_.c_str(), t);
    bin_out_add_data_(path_.c_str(), id, rows.data(), 2, static_cast<int32_t>(rows.size() / 2));
    bin_out_end_time_(path_.c_str());
  }
  // Builds the version 2 header that describe() should lead to. Both counts and the id name come
  // before the two lists, so a reader knows the number of attributes and ids before it meets the
  // first of either.
  static std::string header(const std::string& unit, const std::string& id_name,
                            const std::vector<std::pair<uint32_t, std::string>>& ids) {
    std::string h = str("BOUT") + u32(2) + str(unit) + u32(2) + str(id_name) + u32(static_cast<uint32_t>(ids.size()));
    h += u32(0) + str("Relative position") + str("Position") + str("-");
    h += u32(2) + str("X-velocity") + str("Velocity") + str("m/s");
    for (const auto& [id, title] : ids) h += u32(id) + str(title);
    return h;
  }
  std::string path_;
};

TEST_F(Bout, HeaderAndTimeBlocksByteForByte) {
  describe("m/kg/s/K", {5, 17}, {"Path A (5)", ""});
  bin_out_begin_time_(path_.c_str(), 0.25);
  const double a[] = {0.0, 1.0, 1.0, 2.0};
  const double b[] = {0.5, 3.0};
  // Id 17 gets its data before id 5, yet the expected file has the block of 5 first. Blocks follow
  // the order in which the ids were declared, not the order of these calls.
  bin_out_add_data_(path_.c_str(), 17, b, 2, 1);
  bin_out_add_data_(path_.c_str(), 5, a, 2, 2);
  bin_out_end_time_(path_.c_str());
  // The empty title of id 17 is expected as its number, "17". After the time, each block is a row
  // count followed by its rows: 2 and four values for id 5, then 1 and two values for id 17.
  const std::string expected = header("m/kg/s/K", "Sensor", {{5, "Path A (5)"}, {17, "17"}}) + str("TIME") +
                               f64(0.25) + u32(2) + f64(0) + f64(1) + f64(1) + f64(2) + u32(1) + f64(0.5) + f64(3);
  EXPECT_EQ(read_all(path_), expected);
}

TEST_F(Bout, RowsWithoutAnIdGoToTheCurrentBlock) {
  // Without ids every row goes to the one block; an unknown id is reported
  // and its rows stay in the block chosen before; an id with no rows has a
  // count of 0.
  describe("SI", {}, {});
  block(1.0, 0, {0, 1, 1, 2});
  const std::string one_block = header("SI", "", {}) + str("TIME") + f64(1.0) + u32(2) + f64(0) + f64(1) + f64(1) + f64(2);
  EXPECT_EQ(read_all(path_), one_block);
  bin_out_destroy_();
  fs::remove(path_);

  describe("SI", {3, 4}, {"a", "b"});
  testing::internal::CaptureStderr();
  bin_out_begin_time_(path_.c_str(), 2.0);
  const double r[] = {9, 9};
  // No block has been chosen yet in this time step, so the rows of the unknown id 99 land in the
  // first one, that of id 3. Id 4 then ends up with the count of 0.
  bin_out_add_data_(path_.c_str(), 99, r, 2, 1);
  bin_out_end_time_(path_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to begin id block\n");
  EXPECT_EQ(read_all(path_), header("SI", "Sensor", {{3, "a"}, {4, "b"}}) + str("TIME") + f64(2.0) + u32(1) + f64(9) +
                                 f64(9) + u32(0));
}

TEST_F(Bout, RepeatedIdIsListedTwiceAndKeepsItsFirstBlock) {
  describe("SI", {3, 3}, {"a", "b"});
  // Both entries share the id 3, and the lookup stops at the first. The row goes there, and the
  // second entry still writes its block with a count of 0.
  block(0.0, 3, {1, 2});
  EXPECT_EQ(read_all(path_), header("SI", "Sensor", {{3, "a"}, {3, "b"}}) + str("TIME") + f64(0.0) + u32(1) + f64(1) +
                                 f64(2) + u32(0));
}

TEST_F(Bout, MatchingSeriesAppendsAndDifferingSeriesStartsAnew) {
  describe("SI", {3}, {"a"});
  block(0.0, 3, {0, 1});
  // The bytes after the first run serve as the prefix for the next check, which shows that
  // appending neither rewrites them nor adds a second header.
  const std::string first = read_all(path_);
  bin_out_destroy_();

  // The same description in a later run: the file goes on.
  describe("SI", {3}, {"a"});
  // Starting from 9 shows that the call itself wrote the 0.
  int32_t status = 9;
  bin_out_resume_(path_.c_str(), status);
  EXPECT_EQ(status, 0);
  block(1.0, 3, {0, 2});
  EXPECT_EQ(read_all(path_), first + str("TIME") + f64(1.0) + u32(1) + f64(0) + f64(2));
  bin_out_destroy_();

  // One byte of one title differs: the file starts anew, also without resume.
  describe("SI", {3}, {"b"});
  block(2.0, 3, {0, 3});
  // Neither of the two earlier time blocks is left: the new header replaces the whole file.
  EXPECT_EQ(read_all(path_), header("SI", "Sensor", {{3, "b"}}) + str("TIME") + f64(2.0) + u32(1) + f64(0) + f64(3));
}

TEST_F(Bout, ResumeWithoutAFileWritesTheHeaderAtOnce) {
  describe("SI", {3}, {"a"});
  int32_t status = 9;
  bin_out_resume_(path_.c_str(), status);
  EXPECT_EQ(status, 0);
  // The header is on disk before any time step has begun, so no TIME block follows it.
  EXPECT_EQ(read_all(path_), header("SI", "Sensor", {{3, "a"}}));
}

struct DamagedHeader {
  const char* name;
  std::string bytes;
  // The complete stderr text, compared for equality, so one damaged file must give exactly one
  // message.
  const char* message;
};

TEST_F(Bout, DamagedFilesAreReportedAndStartedAnew) {
  const std::string good = header("SI", "Sensor", {{3, "a"}});
  // Each entry breaks the header at one point and leaves what comes before it valid. In the
  // attribute count case the id name and an id count of 0 still follow, so the reader fails only
  // when it looks for the first attribute type and finds the end of the file.
  const DamagedHeader cases[] = {
      {"wrong signature", str("TUOB") + u32(2), "Wrong signature: got 'TUOB', expected 'BOUT'.\n"},
      {"version 3", str("BOUT") + u32(3), "File version mismatch: got 3, expected 2\n"},
      {"signature length past the end", u32(0xFFFFFFF0u) + "BOUT", "Error reading signature\n"},
      {"unit length past the end", str("BOUT") + u32(2) + u32(1000000) + "SI", "Error reading unit system\n"},
      {"attribute count past the end", str("BOUT") + u32(2) + str("SI") + u32(0x7FFFFFFF) + str("Sensor") + u32(0),
       "Error reading attribute type\n"},
      {"id count past the end", str("BOUT") + u32(2) + str("SI") + u32(0) + str("Sensor") + u32(0x7FFFFFFF),
       "Error reading id\n"},
      {"attribute type 3", str("BOUT") + u32(2) + str("SI") + u32(1) + str("") + u32(0) + u32(3) + str("x") + str("y") +
                               str("z"),
       "Unknown attribute type: 3\n"},
      {"cut inside a title", good.substr(0, good.size() - 1), "Error reading title\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the series is described.
    std::ofstream(path_, std::ios::binary) << c.bytes;
    describe("SI", {3}, {"a"});
    testing::internal::CaptureStderr();
    block(0.5, 3, {0, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // The result is the same whatever the damage was: a fresh header and one time block, with
    // nothing of the old bytes kept.
    EXPECT_EQ(read_all(path_), good + str("TIME") + f64(0.5) + u32(1) + f64(0) + f64(1));
    // The path is used again by the next case, which has to start from a series that has not yet
    // looked at its file.
    bin_out_destroy_();
  }
}

TEST_F(Bout, VersionOneHeaderHasNoIds) {
  // In version 1 the attribute count is followed directly by the first attribute; the id name and
  // id count of version 2 are absent.
  std::string v1 = str("BOUT") + u32(1) + str("SI") + u32(1) + u32(0) + str("x") + str("y") + str("z");
  std::istringstream in(v1);
  Korvane::BoutReader r;
  ASSERT_TRUE(r.readHeaderInternal(in));
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.attributes.size(), 1u);
  EXPECT_TRUE(r.ids.empty());
}

TEST_F(Bout, UnknownSeriesStopsTheRun) {
  // The call ends the process, so googletest runs it in a child and checks the exit code and the
  // stderr text there.
  EXPECT_EXIT(bin_out_end_time_("never_created.bout"), ::testing::ExitedWithCode(1), "File not found");
}

TEST_F(Bout, DeleteLeavesTheRegistry) {
  describe("SI", {}, {});
  block(0.0, 0, {0, 1});
  bin_out_delete_(path_.c_str());
  EXPECT_FALSE(fs::exists(path_));
  // Deleting removes the file but not the entry for its path, which stays registered until the
  // series are destroyed.
  EXPECT_TRUE(bin_out_registered(path_.c_str()));
}

}  // namespace
