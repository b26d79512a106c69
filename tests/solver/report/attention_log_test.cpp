/*
 * Checks the log of suspicious input values by pushing entries and parsing the resulting file as
 * TOML. Creating the log only records the path and version data; attention_create_log opens an
 * entry, the add calls fill it, and attention_push_log writes it, which is when the file first
 * appears. This state lives outside the tests, so the fixture creates a fresh log before each one
 * and resets it afterwards.
 */
#include "solver/report/attention_log.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "solver/store/globals.h"

namespace {

namespace fs = std::filesystem;

class AttentionLog : public ::testing::Test {
 protected:
  fs::path dir, file;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvane_attn_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "korvane.attn";
    reset_global_blocks();
    attention_create(file.c_str(), "1.2.3", "4711-abc");
  }
  void TearDown() override {
    korvane::attention_reset();
    fs::remove_all(dir);
  }
  std::string text() {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(AttentionLog, SeveralEntriesReadBackAsValidToml) {
  EXPECT_FALSE(fs::exists(file)) << "creation writes nothing";
  attention_push_log();  // no open entry: nothing
  const std::int32_t id = 7;
  attention_add_int("lost", &id);  // no open entry: lost
  EXPECT_FALSE(fs::exists(file));

  attention_create_log(15);
  attention_add_string("note", "Unusual density pre_001_ kept as written");
  // A bare TOML key cannot hold a blank, so the name is written as material_id.
  attention_add_int("material id", &id);
  const double rho = 7.85e-9;
  attention_add_double("density", &rho);
  // TOML forbids a repeated key in one table; the second value is kept under the name density_2.
  attention_add_double("density", &rho);  // same name twice
  attention_push_log();
  ASSERT_TRUE(fs::exists(file));

  // A tag of -1 leaves the tag field out of the entry.
  attention_create_log(-1);
  const std::int32_t v[7] = {1, 2, 3, 4, 5, 6, 7};
  // Seven values in rows of 3 become nested arrays of 3, 3 and 1; a row length of 0 gives one flat
  // array.
  attention_add_ints("rows", v, 7, 3);
  attention_add_ints("flat", v, 7, 0);
  const double d[2] = {0.5, -1.5};
  attention_add_doubles("pair", d, 2, 0);
  // Three fields of 8 characters lie side by side without terminators. Padding is trimmed on
  // writing, and the third, a tab and blanks, comes back empty.
  const char packed[] = "alpha   beta    \t       ";
  attention_add_strings("names", packed, 3, 8);
  attention_push_log();

  // An entry without fields still gets its own table, holding just the tag.
  attention_create_log(3);
  attention_push_log();

  toml::table t;
  // The parser throws on malformed text, so this step is the validity check, and the file's text
  // is printed if it fails.
  ASSERT_NO_THROW(t = toml::parse_file(file.string())) << text();
  EXPECT_EQ(t["engine"]["description"].value_or(std::string()), "This is a log file that reports suspicious input parameters");
  EXPECT_EQ(t["engine"]["engine_version"].value_or(std::string()), "1.2.3");
  // The build text "4711-abc" is stored as the integer of its leading digits; a text without them,
  // such as "nightly", stays a string.
  EXPECT_EQ(t["engine"]["engine_build"].value_or(std::int64_t{0}), 4711);
  EXPECT_TRUE(t["engine"]["timestamp"].is_date_time());
  auto* log = t["log"].as_array();
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(log->size(), 3u);
  auto e1 = (*log)[0].as_table();
  EXPECT_EQ((*e1)["tag"].value_or(0), 15);
  EXPECT_EQ((*e1)["note"].value_or(std::string()), "Unusual density pre_001_ kept as written");
  EXPECT_EQ((*e1)["material_id"].value_or(0), 7);
  EXPECT_DOUBLE_EQ((*e1)["density"].value_or(0.0), 7.85e-9);
  EXPECT_DOUBLE_EQ((*e1)["density_2"].value_or(0.0), 7.85e-9);
  auto e2 = (*log)[1].as_table();
  EXPECT_FALSE(e2->contains("tag"));
  auto rows = (*e2)["rows"].as_array();
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].as_array()->size(), 3u);
  EXPECT_EQ((*rows)[2].as_array()->size(), 1u);
  EXPECT_EQ((*e2)["flat"].as_array()->size(), 7u);
  auto names = (*e2)["names"].as_array();
  ASSERT_EQ(names->size(), 3u);
  EXPECT_EQ((*names)[0].value_or(std::string("?")), "alpha");
  EXPECT_EQ((*names)[1].value_or(std::string("?")), "beta");
  EXPECT_EQ((*names)[2].value_or(std::string("?")), "");
  EXPECT_EQ((*(*log)[2].as_table())["tag"].value_or(0), 3);

  // Fields appear in the order they were added.
  const std::string s = text();
  // The order is checked in the raw text because the parsed table sorts its keys.
  EXPECT_LT(s.find("tag = 15"), s.find("note ="));
  EXPECT_LT(s.find("note ="), s.find("material_id ="));
  EXPECT_LT(s.find("material_id ="), s.find("density ="));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(AttentionLog, SecretInputIsWithheld) {
  // The word stays set while the fields are added and while the entry is pushed. The values must
  // not reach the file, but the entry and its tag must.
  iglobal(w::echo_off) = 1;
  attention_create_log(2);
  attention_add_string("material", "classified armour");
  const double e = 123.0;
  attention_add_double("youngs modulus", &e);
  attention_push_log();
  iglobal(w::echo_off) = 0;
  const std::string s = text();
  EXPECT_EQ(s.find("classified"), std::string::npos) << s;
  EXPECT_EQ(s.find("123"), std::string::npos) << s;
  toml::table t = toml::parse_file(file.string());
  EXPECT_EQ(t["log"][0]["tag"].value_or(0), 2);
}

TEST_F(AttentionLog, NewLogReplacesTheOldAndBuildTextStaysText) {
  attention_create_log(1);
  attention_push_log();
  // Creating the log again on the same path drops the earlier entry, so the file holds one entry
  // after the next push.
  attention_create(file.c_str(), "2.0", "nightly");
  attention_create_log(9);
  attention_push_log();
  toml::table t = toml::parse_file(file.string());
  EXPECT_EQ(t["log"].as_array()->size(), 1u);
  EXPECT_EQ(t["engine"]["engine_build"].value_or(std::string()), "nightly");
}

TEST_F(AttentionLog, FileHoldsEveryEntryAfterEachPushEvenWhenChangedOnDisk) {
  // Later pushes append to the file; a file removed or altered in between is
  // written whole again.
  auto push = [](std::int32_t tag) {
    attention_create_log(tag);
    attention_add_string("parameter", "p");
    attention_push_log();
  };
  struct Case {
    const char* change;
  } cases[] = {{"none"}, {"removed"}, {"truncated"}, {"replaced"}};
  // The tag runs on through all cases, so it also equals the number of entries due in the file. In
  // the "removed" case the file is deleted after push 3, and push 4 must still leave four entries,
  // so earlier entries cannot come from the disk.
  std::int32_t tag = 0;
  for (const Case& c : cases) {
    push(++tag);
    if (std::string(c.change) == "removed") fs::remove(file);
    // Half the file is cut off, so appending to the rest would lose entries.
    if (std::string(c.change) == "truncated") fs::resize_file(file, fs::file_size(file) / 2);
    if (std::string(c.change) == "replaced") std::ofstream(file) << "junk = 1\n";
    push(++tag);
    toml::table t;
    ASSERT_NO_THROW(t = toml::parse_file(file.string())) << c.change << "\n" << text();
    auto* log = t["log"].as_array();
    ASSERT_NE(log, nullptr) << c.change;
    ASSERT_EQ(log->size(), static_cast<size_t>(tag)) << c.change;
    for (std::int32_t i = 0; i < tag; ++i)
      EXPECT_EQ((*(*log)[static_cast<size_t>(i)].as_table())["tag"].value_or(0), i + 1) << c.change;
    EXPECT_EQ(t["engine"]["engine_version"].value_or(std::string()), "1.2.3") << c.change;
  }
}

TEST_F(AttentionLog, UnwritableFolderIsHarmless) {
  // The folder does not exist and must not be created: the push has to return normally without a
  // file.
  attention_create("/nonexistent_korvane_dir/korvane.attn", "1", "1");
  attention_create_log(1);
  attention_push_log();
  EXPECT_FALSE(fs::exists("/nonexistent_korvane_dir/korvane.attn"));
}

}  // namespace
