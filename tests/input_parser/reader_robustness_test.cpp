#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "input_parser/input_parser.h"

using namespace input_parser;
namespace fs = std::filesystem;

namespace {
fs::path scratchDir(const std::string& tag) {
  const fs::path dir = fs::path(testing::TempDir()) / (tag + "_" + std::to_string(getpid()));
  fs::remove_all(dir);  // a directory left by an earlier process of the same id
  fs::create_directories(dir);
  return dir;
}
}  // namespace

// A *TRANSFORM completed by the end of its file has an empty block; it must
// not read its own file again.
TEST(ReaderRobustness, TransformAtTheEndOfAFile) {
  const fs::path deck = scratchDir("transform_end") / "deck.k";
  std::ofstream(deck) << "*PART\n1, 1\n*TRANSFORM\n0, 0, 0\nmmtons, , 1\n1e400, *TIME, }\n";
  InputParser p(SILENT, NEVER, 0);
  p.parseFilename(deck.string(), {});
  EXPECT_EQ(p.getCommands().size(), 2u);
}

// Decks made of random pieces of deck syntax: every one is read to the end,
// with reports, never a crash or an escaping exception.
TEST(ReaderRobustness, RandomDecksAreReadWithoutCrashing) {
  static const char* pieces[] = {
      "*PART", "*TIME", "*PARAMETER", "*PARAMETER_DEFAULT", "*INCLUDE", "*TRANSFORM", "*TRANSFORM_END",
      "*UNIT_SYSTEM", "*SET_NODE", "*FUNCTION", "*TABLE", "*CURVE", "*MAT_ELASTIC", "*MAT_USER_1", "*OBJECT",
      "*END", "*OUTPUT", "*BC_MOTION", "~if 1", "~if 0", "~elif 1", "~else", "~end_if", "~repeat 2",
      "~end_repeat", "~begin_scope", "~end_scope", "~secret", "~end_secret", "~conceal", "~end_conceal",
      "~convert_from_SI", "~end_convert", "{", "}", "# c", "$ c", "1, 2, 3", "x = 1", "x = [1,2]", "%x",
      "[%x]", "\"title\"", "fcn(3)", "crv(2)", "NS, 1", "1e400", "-", ",,,", "((", "))", "r1", "sin(30)",
      "rnd", "default", "", "deck.k", "a = b.c(1)", "1, 2, 3, 4, 5, 6, 7, 8, 9", "0/0", "*", "~", "\"", "[",
      "]", "%", "1..2", "2147483648", "-2147483649", "PS, 7", "mmtons", "SI, C", "1:5", "1-5", "x(1) = 2"};
  std::mt19937 random(20261216);
  const fs::path deck = scratchDir("random_decks") / "deck.k";
  for (int d = 0; d < 300; ++d) {
    {
      std::ofstream out(deck);
      const int lines = 1 + static_cast<int>(random() % 30);
      for (int i = 0; i < lines; ++i) {
        const int n = 1 + static_cast<int>(random() % 3);
        for (int j = 0; j < n; ++j) out << (j ? ", " : "") << pieces[random() % std::size(pieces)];
        out << "\n";
      }
    }
    InputParser p(SILENT, NEVER, 0);
    testing::internal::CaptureStdout();
    p.parseFilename(deck.string(), {});
    p.validateUserMaterialDll("");
    testing::internal::GetCapturedStdout();
    CommandFetcher& f = p.getCommandFetcher();
    CommandDataRecord record;
    for (int32_t id = 0; id < numCommands; ++id)
      for (int k = 0; k < f.getNumInstances(id); ++k) f.getCommandRecord(id, k, &record);
  }
}
