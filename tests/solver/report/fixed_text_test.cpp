/*
 * Pins down blank-padded text of fixed width: short text is padded, and text that is too long is
 * refused without touching the old contents.
 */
#include "solver/report/fixed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvane::FixedText;

TEST(FixedText, PadsAndRefusesWhatDoesNotFit) {
  FixedText<8> t;
  EXPECT_EQ(t.raw(), std::string(8, ' '));
  ASSERT_TRUE(t.assign("abc"));
  EXPECT_EQ(t.raw(), "abc     ");
  EXPECT_EQ(t.view(), "abc");
  ASSERT_TRUE(t.assign("12345678   "));  // trailing blanks do not count
  EXPECT_EQ(t.view(), "12345678");
  EXPECT_FALSE(t.assign("123456789"));
  EXPECT_EQ(t.view(), "12345678") << "a refused text must leave the slot unchanged";
  EXPECT_FALSE(FixedText<3>::from("abcd").has_value());
  // A leading blank counts as text and is kept.
  EXPECT_EQ(FixedText<3>::from(" a").value().raw(), " a ");
}

TEST(FixedText, SpanSlots) {
  // Left unset, so the blanks checked below must come from put_fixed.
  char slot[6];
  ASSERT_TRUE(korvane::put_fixed(slot, "xy"));
  EXPECT_EQ(std::string(slot, 6), "xy    ");
  EXPECT_EQ(korvane::get_fixed(slot), "xy");
  EXPECT_FALSE(korvane::put_fixed(slot, "toolong"));
  EXPECT_EQ(std::string(slot, 6), "xy    ");
  EXPECT_EQ(korvane::trim("  a b  "), "a b");
}

}  // namespace
