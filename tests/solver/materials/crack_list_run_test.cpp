// End-to-end: the crack list of the crack-capable elements (MM ceramic),
// built at set-up and read back from the run's store dump. A bar of four
// linear and four 27-node quadratic hexahedra whose first three linear and
// last three quadratic elements are ceramic, the others steel: every node of
// a ceramic corner has one group, in node order, holding exactly the
// ceramic corners that meet there (the steel elements at the same nodes add
// none, the quadratic elements their corners only).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/main/run_binary.h"
#include "tests/solver/database_test_support.h"

namespace {

namespace fs = std::filesystem;

void replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class CrackListRun : public StoreTest {};

TEST_F(CrackListRun, EveryCeramicCornerNodeListsTheCornersThatMeetThere) {
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/mixed_order_bar.k");
  replace(deck, "*TIME\n4.0e-5, 0.1\n*OUTPUT\n1.0e-5, 1.0e-6, 0, 1\n", "*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 1.0e-7, 0\n");
  replace(deck, "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.0\n",
          "*MAT_MM_CERAMIC\n\"alumina\"\n1, 3800, 150.0e9, 0, 0, 0, 0, 0\n2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.3, 0.01, 0, 0\n"
          "230.0e9, 0.1, 0.05, 0, 1.0, 0, 0, 0\n");
  // Corners of the ceramic elements (parts 1 and 4) per node user id:
  // (element user id, corner); from the deck's element lines.
  std::map<int, std::set<std::pair<int, int>>> want;
  {
    std::istringstream in(deck);
    std::string line, block;
    std::vector<int> values;
    auto flush = [&] {
      if (values.size() < 10) return;
      if (values[1] == 1 || values[1] == 4)
        for (int k = 0; k < 8; ++k) want[values[2 + k]].insert({values[0], k + 1});
      values.clear();
    };
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '*') {
        flush();
        block = line;
        continue;
      }
      if (block != "*ELEMENT_SOLID" && block != "*ELEMENT_QHEX") continue;
      for (char& c : line)
        if (c == ',') c = ' ';
      std::istringstream l(line);
      std::vector<int> row;
      for (int v; l >> v;) row.push_back(v);
      if (block == "*ELEMENT_SOLID") {
        values = row;
        flush();
      } else {
        if (row.size() == 2) flush();
        values.insert(values.end(), row.begin(), row.end());
      }
    }
    flush();
  }
  ASSERT_EQ(want.size(), 32u) << "three linear and three quadratic elements in a row: 16 corner nodes each";
  {
    std::FILE* f = std::fopen((dir_ / "deck.k").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(deck.c_str(), f);
    std::fclose(f);
  }
  fs::create_directories(dir_ / "out");
  const RunResult r = run_korvane("-i deck.k -o out", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path dump = dir_ / "out" / "korvane_database01.bin";
  ASSERT_TRUE(fs::exists(dump));
  db_release_all();
  reset_global_blocks();
  db_startup();
  read_dump_file(dump.string());

  const int32_t groups = db_segment(ip_crack_idata)(1);
  EXPECT_EQ(groups, static_cast<int32_t>(want.size()));
  const auto ptr = db_segment(ip_crack_ptr), list = db_segment(ip_crack_list);
  ASSERT_EQ(ptr.count, groups + 1);
  ASSERT_EQ(list.count, 4 * 48);
  EXPECT_EQ(ptr(1), 1);
  EXPECT_GE(db_segment(ip_crack_flag).count, 2 * 32) << "room for twice the larger of the groups and the largest element id";
  // Groups in increasing node order; every record names a corner at the
  // group's node.
  auto node_user = [](int32_t internal) { return db_segment(ip_node_i2u)(internal); };
  auto element_user = [](int32_t e, int32_t f) { return f == 2 ? db_segment(ip_hexl_i2u)(e) : db_segment(ip_hexq_i2u)(e); };
  int last_node = 0;
  auto it = want.begin();
  for (int32_t g = 1; g <= groups; ++g) {
    std::set<std::pair<int, int>> got;
    int32_t node = 0;
    for (int32_t p = ptr(g); p < ptr(g + 1); ++p) {
      const int32_t e = list(4 * (p - 1) + 1), f = list(4 * (p - 1) + 2), c = list(4 * (p - 1) + 3);
      ASSERT_TRUE(f == 2 || f == 4) << "family " << f;
      const int32_t nodes_per = f == 2 ? 8 : 27;
      const int32_t at = db_segment(f == 2 ? ip_hexl_node : ip_hexq_node)(nodes_per * (e - 1) + c);
      if (node == 0) node = at;
      EXPECT_EQ(at, node) << "a record of group " << g << " names a corner at another node";
      got.insert({element_user(e, f), c});
    }
    EXPECT_GT(node, last_node) << "groups in increasing node order";
    last_node = node;
    ASSERT_NE(it, want.end());
    EXPECT_EQ(node_user(node), it->first);
    EXPECT_EQ(got, it->second) << "corners at node " << it->first;
    ++it;
  }
}

}  // namespace
