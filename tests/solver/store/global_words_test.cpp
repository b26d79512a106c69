/*
 * Checks that the catalogue of named global words is ordered, free of duplicates and within its
 * blocks, and that a name reaches the storage of its word.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "solver/store/globals.h"

namespace {

TEST(GlobalWordCatalogue, ListsEachWordOnceInNumberOrderWithUniqueNames) {
  std::set<std::string> names;
  char block = 'i';
  // Restarts at 0 for the real words, since each block has its own numbering. The comparison below
  // is strict, so a number listed twice fails like one out of order.
  int32_t last = 0;
  for (const auto& e : global_word_catalogue) {
    ASSERT_TRUE(e.block == 'i' || e.block == 'r') << e.name;
    if (e.block != block) {
      EXPECT_EQ(block, 'i') << "integer words come before real words";
      block = e.block;
      last = 0;
    }
    EXPECT_GT(e.number, last) << e.name << " is out of order or listed twice in block " << e.block;
    last = e.number;
    EXPECT_LE(e.number, e.block == 'i' ? iglobal_words : rglobal_words) << e.name << " lies past its block";
    // One set serves both blocks, so an integer and a real word cannot share a name.
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " names two words";
    const std::string n = e.name;
    for (char c : n) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_') << n;
    EXPECT_GT(std::string(e.meaning).size(), 3u) << e.name << " has no meaning";
  }
  EXPECT_EQ(block, 'r');
}

TEST(GlobalWordCatalogue, NamedWordsAliasTheirNumberedWords) {
  static_assert(w::node_count.number == 11 && w::model_check.number == 1959);
  static_assert(w::time.number == 1 && w::start_time.number == 11637);
  iglobal(w::node_count) = 42;
  EXPECT_EQ(iglobal(w::node_count), 42);
  EXPECT_EQ(&iglobal(w::model_check), &iglobal(w::model_check));
  rglobal(w::start_time) = 2.5;
  EXPECT_EQ(rglobal(w::start_time), 2.5);
  EXPECT_EQ(&rglobal(w::time), &rglobal(w::time));
  // The blocks are shared by the whole process, so the words written here are cleared again.
  iglobal(w::node_count) = 0;
  rglobal(w::start_time) = 0.0;
}

} // namespace
