/*
 * Checks how a read deck is handed over: fixed-size command records, the walk over the commands,
 * and the answers given when no parser exists. A test writes a deck into its own directory, passes
 * the path in a blank-filled slot to input_parser_read and then queries the global parser that the
 * read leaves behind. The layout test reads the record by byte offset and not by member, so a
 * moved or resized field shows up. The last test drops the parser, so a test that needs one has to
 * read a deck first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "input_parser/input_parser.h"
#include "input_parser/parser_interface.h"

using namespace input_parser;
namespace fs = std::filesystem;

namespace {

// The process id and the counter keep the decks of parallel runs and of repeated calls apart.
std::string writeDeck(const std::string& text) {
  static int n = 0;
  const fs::path dir = fs::path(testing::TempDir()) / ("handover_" + std::to_string(getpid()) + "_" + std::to_string(n++));
  fs::remove_all(dir);  // a directory left by an earlier process of the same id
  fs::create_directories(dir);
  const fs::path p = dir / "deck.k";
  std::ofstream(p) << text;
  return p.string();
}

// The path is handed over as 200 blank-padded bytes without a terminating zero. A failed ASSERT_LE
// leaves this helper only, not the calling test.
void readDeck(const std::string& path) {
  char slot[200];
  std::memset(slot, ' ', sizeof slot);
  ASSERT_LE(path.size(), sizeof slot);
  std::memcpy(slot, path.data(), path.size());
  input_parser_read(slot, "", 1, WARNINGS, NEVER, 100);
}

template <typename T>
T at(const unsigned char* base, size_t offset) {
  // memcpy reads the value without assuming that the address is aligned for T.
  T v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

std::string text(const unsigned char* base, size_t offset) {
  return std::string(reinterpret_cast<const char*>(base + offset), 512);
}

// s must not exceed 512 bytes: the unsigned difference would wrap to a huge count.
std::string padded(const std::string& s) { return s + std::string(512 - s.size(), ' '); }

}  // namespace

TEST(HandOver, RecordLayoutByteByByte) {
  const std::string path = writeDeck(
      "*TRANSFORM\ndefault\n0, 0, 0, 1, 2, 3\n*PART\n\"Plate\"\n3, 1, 0, 2.5\n*TRANSFORM_END\n0\n");
  readDeck(path);
  const CommandDataRecord* rec = input_parser_get_command_data(PART, 0);
  ASSERT_NE(rec, nullptr);
  const auto* b = reinterpret_cast<const unsigned char*>(rec);
  EXPECT_EQ(at<int32_t>(b, 0), 0) << "status";
  EXPECT_EQ(text(b, 4), padded("PART"));
  EXPECT_EQ(text(b, 516), padded("Plate"));
  // Three texts of 512 bytes follow the 4-byte status, at 4, 516 and 1028, which puts the line
  // number at 1540.
  EXPECT_EQ(text(b, 1028), padded(path));
  CommandData d;
  ASSERT_EQ(parser->getCommandFetcher().getCommand(PART, 0, &d).first, OK);
  EXPECT_EQ(at<int32_t>(b, 1540), d.src_line);
  EXPECT_GT(d.src_line, 0);
  // A pure translation by (1, 2, 3), column by column.
  const double want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  // Sixteen doubles from 1544 end at 1672, where the next text starts; the translation sits in
  // values 12 to 14.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(at<double>(b, 1544 + 8 * k), want[k]) << "transform value " << k;
  EXPECT_EQ(text(b, 1672), std::string(512, ' ')) << "no conversion block: all blanks";
  EXPECT_EQ(at<int32_t>(b, 2184), 0) << "secret";
  EXPECT_EQ(at<int32_t>(b, 2188), 0) << "conceal";
  const int32_t nInts = at<int32_t>(b, 2192), nFcns = at<int32_t>(b, 2196), nReals = at<int32_t>(b, 2200);
  EXPECT_EQ(nInts, 3);
  EXPECT_EQ(nFcns, nReals) << "one function reference per real";
  EXPECT_EQ(at<int32_t>(b, 2204), 0) << "no text fields";
  const auto* ints = at<const int32_t*>(b, 2208);
  const auto* reals = at<const double*>(b, 2224);
  ASSERT_NE(ints, nullptr);
  ASSERT_NE(reals, nullptr);
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[1], 1);
  EXPECT_EQ(reals[0], 2.5);
  EXPECT_EQ(at<const char*>(b, 2232), nullptr);

  // The record is one buffer, refilled by every request; arrays stay valid.
  const CommandDataRecord* again = input_parser_get_command_data(TIME, 0);
  // rec shows the refilled content from here on, so a value needed later must be copied out before
  // the next request.
  EXPECT_EQ(again, rec);
  EXPECT_EQ(again->status, 2) << "no TIME command";
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(input_parser_get_command_data(PART, 1)->status, 2) << "instance out of bounds";
  EXPECT_EQ(input_parser_get_command_data(PART, -1)->status, 2);
  EXPECT_EQ(input_parser_get_num_instances(PART), 1);
  EXPECT_EQ(input_parser_get_num_instances(INCLUDE), 0);
}

TEST(HandOver, WalkAndTitleLimits) {
  const std::string title512(512, 't');
  // The second title has 513 bytes, one more than the field holds.
  const std::string path = writeDeck("*PART\n\"" + title512 + "\"\n1, 1\n*TIME\n1.0\n*PART\n\"" + title512 +
                                     "u\"\n2, 1\n");
  readDeck(path);
  std::vector<int32_t> ids;
  int32_t id = -1, n = 0;
  while (input_parser_get_next_command(&id, &n) == 0) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{TIME, PART})) << "the order of each command's last occurrence";
  EXPECT_EQ(input_parser_get_next_command(&id, &n), 1);
  const CommandDataRecord* rec = input_parser_get_command_data(PART, 0);
  EXPECT_EQ(rec->status, 0);
  EXPECT_EQ(std::string(rec->title, 512), title512) << "exactly 512 bytes fit without a blank";
  CommandDataRecord r2;
  const Result res = parser->getCommandFetcher().getCommandRecord(PART, 1, &r2);
  EXPECT_EQ(r2.status, 2);
  EXPECT_EQ(res.second, "solver metadata field 'title' exceeds 512 bytes");
  EXPECT_EQ(parser->getCommandFetcher().getCommand(PART, 0, nullptr).second, "Access violation");
  EXPECT_EQ(parser->getCommandFetcher().getCommandRecord(999, 0, &r2).second, "Command not found");
}

TEST(HandOver, NoParserAnswers) {
  parser.reset();
  int32_t id = 0, n = 0;
  EXPECT_EQ(input_parser_get_next_command(&id, &n), 1);
  EXPECT_EQ(input_parser_get_num_instances(PART), 0);
  EXPECT_EQ(input_parser_get_command_data(PART, 0), nullptr);
  EXPECT_EQ(input_parser_get_nodes(&n, nullptr, nullptr), 1);
}
