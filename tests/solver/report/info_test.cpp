/*
 * Checks the writers of the run report by reading back what they leave on disk: text lines in
 * korvane.info and binary records in korvane.bnfo. The streams and switches are shared by the
 * process, so the fixture resets the global words, turns run_report on, sets the folder and names
 * and only then opens the report. Text writers print nothing when run_report is 0, and echo_off
 * keeps labels and values out. Number texts and titles are checked without files.
 */
#include "solver/report/info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "solver/report/file_names.h"
#include "solver/store/globals.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

// Thirty characters, the same as the width passed with it, so a positive value starts right behind
// the label.
const char* kSetId = "  SET ID                      ";

TEST(InfoText, NumberTexts) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain notation holds from 1.0e-5 up to just under 1.0e4; 9.0e-6 and 1.0e4 already take the
  // exponent form. Plain numbers are rounded to six significant digits and lose trailing zeros,
  // but keep one digit after the point: 123.456789 gives 123.457 and 2 gives 2.0.
  const Case cases[] = {
      {1.0e4, "1.0000E+04"}, {9999.5, "9999.5"},        {2.0, "2.0"},          {100.0, "100.0"},
      {-0.25, "-0.25"},      {1.0e-5, "0.00001"},       {7850.0, "7850.0"},    {0.5, "0.5"},
      {1.0e-3, "0.001"},     {123.456789, "123.457"},   {0.0, "0.0"},          {2.1e11, "2.1000E+11"},
      {-1.23456e-7, "-1.2346E-07"}, {1.0e100, "1.0000+100"}, {9.0e-6, "9.0000E-06"},
  };
  for (const auto& c : cases) EXPECT_EQ(info_real_text(c.v), c.text) << c.v;
  EXPECT_EQ(info_real_text(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(info_real_text(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(info_real_text(std::nan("")), "NaN");
  // The text is at most ten characters wide, and this number needs eleven with its sign.
  EXPECT_EQ(info_integer_text(-1000000000), "**********");
}

class RunReportWriters : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvane_info_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    reset_global_blocks();
    iglobal(w::run_report) = 1;
    ASSERT_TRUE(set_output_folder(dir.string()));
    output_file_names();
    ASSERT_TRUE(open_run_report(false));
  }
  void TearDown() override {
    close_run_report();
    close_binary_info();
    fs::remove_all(dir);
  }
  std::vector<std::string> lines() {
    // Flushes without closing, so a test can read, write more and read again. Each call returns
    // the whole file from its start.
    flush_run_report();
    std::ifstream in(dir / "korvane.info");
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

TEST_F(RunReportWriters, SectionAndLabelledLinesInExactWidths) {
  // The last argument says whether the number is printed; with 0 only the text appears,
  // right-justified in the given width, as the call with 14 shows.
  write_iinfo("[ CURVES ]", 0, 10, 0);
  write_iinfo("", 0, 0, 0);
  write_iinfo(kSetId, 12, 30, 1);
  // The minus sign takes the last column of the label, so the digits line up with those of
  // positive values. write_rinfo does the same for -0.25.
  write_iinfo(kSetId, -12, 30, 1);
  write_iinfo("[ CURVES ]", 0, 14, 0);
  write_rinfo("  Young's modulus             ", 2.1e11, 30);
  write_rinfo("  x-center of gravity         ", -0.25, 30);
  // Blanks on both sides of the text are dropped; a text of blanks leaves the label alone.
  write_cinfo("  TITLE                       ", "   steel plate   ", 30, 17);
  write_cinfo("  TITLE                       ", "      ", 30, 6);
  write_blank();
  const std::vector<std::string> expected = {
      "[ CURVES ]",
      "",
      std::string(kSetId) + "12",
      std::string(kSetId).substr(0, 29) + "-12",
      "    [ CURVES ]",
      "  Young's modulus             2.1000E+11",
      "  x-center of gravity        -0.25",
      "  TITLE                       steel plate",
      "  TITLE                       ",
      "",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(RunReportWriters, SwitchesSilenceTheWriters) {
  iglobal(w::echo_off) = 1;  // echo of secret input
  write_iinfo(kSetId, 1, 30, 1);
  write_rinfo(kSetId, 1.0, 30);
  write_cinfo(kSetId, "secret", 30, 6);
  write_rawinfo("secret\n", 7);
  write_blank();
  const std::int32_t list[] = {1, 2, 3};
  write_ilist(list, 1, 3, 0);
  write_ilist_compact(list, 1, 3, 0);
  const double r[] = {4.5};
  write_rlist(kSetId, r, 30, 1);
  iglobal(w::echo_off) = 0;
  write_ilist(list, 1, 3, 0);
  // The stream is still open here, so the switch alone must hold the next two calls back.
  iglobal(w::run_report) = 0;
  write_blank();
  write_iinfo(kSetId, 1, 30, 1);
  // One empty line still gets through while echo_off is set, but no label, value or text does. The
  // list comes from the call made after echo_off was cleared.
  const std::vector<std::string> expected = {"", "         1         2         3"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(RunReportWriters, Lists) {
  std::vector<std::int32_t> k(12);
  for (int i = 0; i < 12; ++i) k[static_cast<std::size_t>(i)] = i + 1;
  // First and last are positions counted from 1, and a first above the last walks backwards:
  // positions 10 to 3 fit on one line of eight.
  write_ilist(k, 10, 3, 0);
  const std::int32_t runs[] = {5, 9, 10, 11, 12, 20, 21};
  // Four consecutive values shrink to 9..12, while the pair 20, 21 is written out.
  write_ilist_compact(runs, 1, 7, 0);
  const std::int32_t one[] = {7};
  write_ilist_compact(one, 1, 1, 0);
  const double xyz[] = {1.0, -2.0, 3.5};
  write_rlist("  Origin                      ", xyz, 30, 3);
  // Compact lines start with two blanks and are filled with blanks to 102 characters.
  auto pad = [](std::string s) {
    s = "  " + s;
    s.resize(102, ' ');
    return s;
  };
  const std::vector<std::string> expected = {
      "        10         9         8         7         6         5         4         3",
      pad("5, 9..12, 20, 21"),
      pad("7"),
      "  Origin                      1.0000E+00 -2.0000E+00  3.5000E+00",
  };
  EXPECT_EQ(lines(), expected);
  // A long run of single values is split into lines of about 70 characters,
  // every value once and in order.
  std::vector<std::int32_t> odd;
  // Steps of two leave no neighbours to join into a range, so every value must appear by itself.
  for (int i = 0; i < 40; ++i) odd.push_back(1000 + 2 * i);
  write_ilist_compact(odd, 1, 40, 0);
  auto all = lines();
  std::string joined;
  std::size_t n = 0;
  // The file still holds the lines checked above, so reading starts behind them.
  for (std::size_t i = expected.size(); i < all.size(); ++i) {
    EXPECT_EQ(all[i].size(), 102u);
    EXPECT_LE(std::string(trim_right(all[i])).size(), 92u);
    joined += (n++ ? ", " : "") + std::string(trim(all[i]));
  }
  EXPECT_GT(n, 1u);
  std::string want;
  for (std::size_t i = 0; i < odd.size(); ++i) want += (i ? ", " : "") + std::to_string(odd[i]);
  EXPECT_EQ(joined, want);
}

TEST_F(RunReportWriters, BinaryRecords) {
  ASSERT_TRUE(open_binary_info());
  const std::int32_t ids[] = {4, 5};
  write_ibnfo(2001, 7, ids, 2);
  write_ibnfo(2004, 1, ids, 0);
  const float f[] = {1.5f};
  write_sbnfo(4004, 0, f, 1);
  close_binary_info();
  std::ifstream in(dir / "korvane.bnfo", std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each record has four framing words: the length, kind and id before the values and the length
  // again after them. Two values make 6 words or 24 bytes, none makes 16 and one makes 20.
  ASSERT_EQ(b.size(), 24u + 16u + 20u);
  auto word = [&](std::size_t i) {
    std::int32_t w;
    std::memcpy(&w, b.data() + 4 * i, 4);
    return w;
  };
  // The length counts kind, id and values but not the two length words: 8 + 2 * 4 = 16.
  EXPECT_EQ(word(0), 16);
  EXPECT_EQ(word(1), 2001);
  EXPECT_EQ(word(2), 7);
  EXPECT_EQ(word(3), 4);
  EXPECT_EQ(word(5), 16);
  EXPECT_EQ(word(6), 8);  // empty record: kind and id only
  EXPECT_EQ(word(9), 8);
  float x;
  // The first two records take 6 + 4 words, and three framing words precede the value, which makes
  // it word 13.
  std::memcpy(&x, b.data() + 4 * 13, 4);
  EXPECT_EQ(x, 1.5f);
}

// Records longer than the writer's block come out whole: length, kind, id,
// the values in order and the length again, little-endian words.
TEST_F(RunReportWriters, BinaryRecordsOfAnyLength) {
  // Lengths on both sides of 4096 words, with framing counted or not: 4092 values with four
  // framing words make 4096, and so do 4093 with the leading three.
  const std::size_t lengths[] = {1, 4092, 4093, 4095, 4096, 9000};
  ASSERT_TRUE(open_binary_info());
  std::vector<std::vector<std::int32_t>> records;
  for (std::size_t n : lengths) {
    std::vector<std::int32_t> v(n);
    // The pattern depends on position and record length, so a lost, repeated or shifted piece
    // shows up.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int32_t>(i * 2654435761u) ^ static_cast<std::int32_t>(n);
    write_ibnfo(3000 + static_cast<std::int32_t>(n % 7), static_cast<std::int32_t>(n), v, static_cast<std::int32_t>(n));
    records.push_back(std::move(v));
  }
  close_binary_info();
  std::ifstream in(dir / "korvane.bnfo", std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  // Puts each word together from bytes, lowest first, whatever the order of the host. Past the end
  // it reports a failure and returns 0 instead of reading outside the buffer.
  auto word = [&]() {
    EXPECT_LE(at + 4, b.size());
    if (at + 4 > b.size()) return std::uint32_t{0};
    const std::uint32_t w = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    at += 4;
    return w;
  };
  for (const auto& v : records) {
    const std::size_t n = v.size();
    SCOPED_TRACE(n);
    EXPECT_EQ(word(), 8 + 4 * n);
    EXPECT_EQ(word(), 3000 + n % 7);
    EXPECT_EQ(word(), n);
    // Counting gives one failure per record instead of thousands.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) wrong += word() != static_cast<std::uint32_t>(v[i]);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(word(), 8 + 4 * n);
  }
  // Nothing may follow the last record.
  EXPECT_EQ(at, b.size());
}

TEST(RunReportOpen, UnwritableFolderGivesAClearMessage) {
  reset_global_blocks();
  iglobal(w::run_report) = 1;
  ASSERT_TRUE(set_output_folder("/nonexistent_korvane_dir/sub"));
  output_file_names();
  ::testing::internal::CaptureStderr();
  // A failed open does not end the process: it returns false and names the full path on stderr.
  EXPECT_FALSE(open_run_report(false));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("can not open run report file /nonexistent_korvane_dir/sub/korvane.info"), std::string::npos)
      << err;
  write_iinfo(kSetId, 1, 30, 1);  // no stream: nothing happens
}

TEST(Title, SetTitle) {
  std::string t;
  // Starts at -1, so the 1 and the 0 checked below must have been written by the calls.
  std::int32_t flag = -1;
  set_title("  bracket  ", t, flag, 10);
  EXPECT_EQ(t, "bracket   ");
  EXPECT_EQ(flag, 1);
  // A title of blanks is replaced by a fixed text, padded to the requested 20 characters, and flag
  // 0 tells it from a given title.
  set_title(std::string(80, ' '), t, flag, 20);
  EXPECT_EQ(t, "-no title-          ");
  EXPECT_EQ(flag, 0);
}

}  // namespace
