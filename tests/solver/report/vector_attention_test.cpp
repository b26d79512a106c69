// Growable vectors and the attention log bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "solver/report/attention_log.h"
#include "solver/report/m_attention.h"
#include "solver/util/vector.h"

TEST(GrowableVector, GrowthAndBoundsFollowTheRules) {
  Vector_int v;
  v.push_back(1);
  EXPECT_EQ(v.get_capacity(), 20);
  for (int i = 2; i <= 21; ++i) v.push_back(i);
  EXPECT_EQ(v.get_size(), 21);
  EXPECT_EQ(v.get_capacity(), 40);
  testing::internal::CaptureStdout();
  EXPECT_EQ(v.get(0), 0);
  EXPECT_EQ(v.get(22), 0);
  v.set(22, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Index out of bounds in get()\nError: Index out of bounds in get()\n"
            "Error: Index out of bounds in set()\n");
  const Vector_int s = v.slice(1, 25 > v.get_size() ? 21 : 25);
  EXPECT_EQ(s.get_size(), 21);
  EXPECT_EQ(s.get(21), 21);
  Vector_double d;
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0}) d.push_back(x);
  d.resize(2);
  EXPECT_EQ(d.get_size(), 2);
  EXPECT_EQ(d.get_capacity(), 2);
  d.resize(30);
  EXPECT_EQ(d.get_size(), 2);
  EXPECT_EQ(d.get_capacity(), 30);
  EXPECT_DOUBLE_EQ(d.get(2), 2.0);
  Vector_double copy = d;  // value semantics
  copy.set(1, 9.0);
  EXPECT_DOUBLE_EQ(d.get(1), 1.0);
  double target[2];
  int32_t status = 1;
  d.copy_to_array(target, status);
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(target[1], 2.0);
  double small[1];
  testing::internal::CaptureStdout();
  d.copy_to_array(small, status);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  Vector_int e;
  e.pop_back();
  EXPECT_EQ(e.get_size(), 0);
  e.reserve(50);
  EXPECT_EQ(e.get_capacity(), 50);
  e.clear();
  e.push_back(3);
  EXPECT_EQ(e.get_capacity(), 20);
}

TEST(AttentionBridge, PaddedTextsArriveTrimmed) {
  const auto file = std::filesystem::temp_directory_path() / ("korvane_bridge_" + std::to_string(::getpid()) + ".attn");
  m_attention::attention_create(std::string(file.string()) + "   ");
  m_attention::attention_create_log();
  m_attention::attention_add_string("note                          ", "Unconnected glue line     ");
  m_attention::attention_add_int("glue_id   ", 4);
  const double p[6] = {0, 0, 0, 1, 1, 1};
  m_attention::attention_add_doubles("glue_points  ", p, 6, 3);
  m_attention::attention_add_string("blank", "          ");
  m_attention::attention_push_log();
  toml::table t = toml::parse_file(file.string());
  auto e = t["log"][0];
  EXPECT_FALSE(e.as_table()->contains("tag")) << "no tag hands on -1";
  EXPECT_EQ(e["note"].value_or(std::string()), "Unconnected glue line");
  EXPECT_EQ(e["glue_id"].value_or(0), 4);
  EXPECT_EQ(e["glue_points"].as_array()->size(), 2u);
  EXPECT_EQ(e["blank"].value_or(std::string("?")), "");
  korvane::attention_reset();
  std::filesystem::remove(file);
}
