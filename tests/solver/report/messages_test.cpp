#include "solver/report/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "solver/report/fixed_text.h"

namespace {

using namespace korvane;

TEST(MessageCatalogue, CommandTable) {
  struct Case {
    std::int32_t id;
    const char* name;
    std::int32_t base;
  };
  const Case cases[] = {
      {1, "NODE", 1},          {10, "PART", 10},        {76, "FUNCTION", 76},       {244, "INITIAL_DENSITY", 244},
      {1064, "MAT_BRINTEL", 9}, {9003, "EOS_TAIT", 61},  {63, "", 63},              {114, "INITIAL_DAMAGE_FUNCTION", 114},
      {1056, "", 9},           {92, "", 92},            {133, "", 133},             {2001, "COMPONENT_BOX", 92},
      {7001, "PARTICLE_AIR", 133}, {9101, "CFD_GAS", 200}, {9202, "CFD_SOURCE", 204}, {9100, "", 9100},
      {9300, "", 9300},        {3000, "", 3000},        {10000, "PARAMETER", 10000}, {20000, "", 20000},
      {30000, "", 30000},      {40003, "MAT_OBJECT", 40003}, {50001, "", 50001},    {0, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_display_name(c.id), c.name) << c.id;
    EXPECT_EQ(base_keyword_id(c.id), c.base) << c.id;
  }
  // Ids ascend, names fit the 40-character field.
  for (std::size_t i = 1; i < kCommandNameCount; ++i) EXPECT_LT(kCommandNames[i - 1].id, kCommandNames[i].id);
  for (std::size_t i = 0; i < kCommandNameCount; ++i) EXPECT_TRUE(fits_fixed(kCommandNames[i].name, 40));
}

TEST(MessageCatalogue, Messages) {
  EXPECT_EQ(message_text(1), " Invalid part ID" + std::string(84, ' '));
  EXPECT_EQ(std::string(trim(message_text(363))), "itype=3 requires blocking_type=1 in *CFD_DOMAIN");
  for (int blank : {0, 133, 183, 372, -1}) EXPECT_EQ(message_text(blank), std::string(100, ' ')) << blank;
  std::set<int> ends_in_equals;
  std::set<std::string> texts;
  std::size_t known = 0;
  // The catalogue up to 371; later numbers are added per feature.
  for (int n = 1; n <= 371; ++n) {
    const std::string t(trim(message_text(n)));
    if (t.empty()) continue;
    ++known;
    EXPECT_EQ(message_text(n)[0], ' ') << n;
    if (t.back() == '=') ends_in_equals.insert(n);
    texts.insert(t);
  }
  EXPECT_EQ(known, 369u);  // 361 plus the deck input messages 364 to 370 and 371
  EXPECT_EQ(ends_in_equals, (std::set<int>{273, 274, 275, 278, 322, 338, 342}));
  EXPECT_EQ(texts.size(), known - 4) << "four texts occur twice";
  EXPECT_EQ(message_text(11), message_text(123));
  EXPECT_EQ(message_text(216), message_text(221));
}

TEST(MessageCatalogue, NoContextMessages) {
  EXPECT_EQ(message_text_no_context(100, 42), " Error: Badly shaped element with ID = 42      ");
  EXPECT_EQ(message_text_no_context(102, 123456789),
            " Error: Badly shaped element face connected to node with ID = ********");
  EXPECT_EQ(message_text_no_context(104, 0), " Error: Can not find korvane.zel");
  EXPECT_EQ(message_text_no_context(99, 0), "");
  EXPECT_EQ(message_text_no_context(111, 0), " Error: Critical time step size is not a positive number");
  EXPECT_EQ(message_text_no_context(112, 0), "");
}

}  // namespace

namespace {

// The table is searched by halving: a number out of order is never found.
TEST(MessageCatalogue, EveryNumberOfTheTableIsFound) {
  for (std::size_t k = 0; k < kMessageTextCount; ++k) {
    const std::int32_t n = kMessageTexts[k].number;
    EXPECT_TRUE(message_known(n)) << n;
    if (k > 0) {
      EXPECT_LT(kMessageTexts[k - 1].number, n) << "after " << kMessageTexts[k - 1].number;
    }
  }
}

// A report shows a text in a field of 100 characters behind one blank: a
// longer text would lose its end, and a text followed by its attached value
// " (N)" or "=N" must leave room for it.
TEST(MessageCatalogue, EveryTextFitsItsReportField) {
  for (std::size_t k = 0; k < kMessageTextCount; ++k) {
    const std::string_view t(kMessageTexts[k].text);
    EXPECT_LE(t.size(), 99u) << kMessageTexts[k].number << ": " << t;
    if (!t.empty() && (t.back() == ':' || t.back() == '=')) {
      EXPECT_LE(t.size(), 95u) << kMessageTexts[k].number << " takes a value: " << t;
    }
  }
}

}  // namespace
