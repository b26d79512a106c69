// End-to-end: every command of the deck reader's catalogue that the program
// builds is read by both deck routes, and what reaches the data store is the
// same. Each deck is run twice through the korvane binary, once on each route;
// the store dumps the runs write at their end are read back and compared
// segment by segment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "solver/deck/keyword.h"
#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/main/run_binary.h"
#include "tests/solver/database_test_support.h"

namespace fs = std::filesystem;

namespace {

// A unit hexahedron of part 1 and a free node 9.
const char* const kModel =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*OUTPUT\n1.0e-5, 1.0e-6, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n9, 2.0, 0.0, 0.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n";

struct Case {
  const char* keyword;  // the catalogue name the deck uses
  const char* deck;     // lines after the model
};

// One small deck per built command beyond those of the model above.
const Case kCases[] = {
    {"SMP", "*SMP\n2\n"},
    {"SPEED", "*SPEED\n0, 0, 0, 0, 0, 0, 0, 0\n"},
    {"OUTPUT_STATE", "*OUTPUT_STATE\nP, 1, 0, 1, 0, 0, 0, 0\n"},
    {"SPECIMEN", "*CURVE\n5\n0.0, 0.0\n1.0, 1.0e9\n*SPECIMEN\n1\n1, 5, 0, 0, 1.0e8, 1.0e9, 1.0, 1.0\n"
                 "0, 0, 0, 0, 0, 0, 0, 0\n"},
    {"COMPUTE_EIGENMODE", "*TABLE\n9, 1\n1000.0\n*COMPUTE_EIGENMODE\n1\nP, 1, 9\n"},
    {"PATH_PROJECT", "*PATH\n4\n0.5, 0.5, 1.0\n0.6, 0.5, 1.0\n*PATH_PROJECT\n\"projected\"\n2, 0\nP, 1, 4\n"},
    {"PATH", "*PATH\n\"line\"\n4\n0.1, 0.2, 0.3\n0.4, 0.5, 0.6\n"},
    {"LOAD_SURFACE_SMOOTHING", "*LOAD_SURFACE_SMOOTHING\n3\nP, 1, 1.0e-6, 0.0, 1.0, 0.0, 1.0e-5, 0.5\n"},
    {"OUTPUT_SENSOR", "*OUTPUT_SENSOR\n4, 1, 0.5, 0.5, 0.5, 0.1, 0\n"},
    {"OUTPUT_NODE", "*OUTPUT_NODE\nN, 7\n"},
    {"OUTPUT_ELEMENT", "*OUTPUT_ELEMENT\nE, 1\n"},
    {"INITIAL_VELOCITY", "*INITIAL_VELOCITY\nP, 1, 1.0, 2.0, 3.0\n0, 0, 0, 0, 0, 0, 0\n"},
    {"BC_MOTION", "*BC_MOTION\nN, 1, 7, 0\n"},
    {"CURVE", "*CURVE\n\"ramp\"\n6\n0.0, 0.0\n1.0, 1.0\n"},
    {"FUNCTION", "*FUNCTION\n8\nsin(t)\n"},
    {"PARAMETER", "*PARAMETER\nlength = 2.5\n*OUTPUT_SENSOR\n4, 1, %length, 0.5, 0.5, 0.1, 0\n"},
    {"SET_NODE", "*SET_NODE\n\"corners\"\n3\n1, 2, 3, 4\n"},
    {"SET_PART", "*SET_PART\n3\n1\n"},
    {"SET_ELEMENT", "*SET_ELEMENT\n3\n1\n"},
    {"GEOMETRY_BOX", "*GEOMETRY_BOX\n3\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n"},
    {"INCLUDE", "*INCLUDE\nincluded.k\n"},
    {"CONNECTOR_SPRING", "*CONNECTOR_SPRING\n1, 9, 7, 2.0, 1000.0, 0.05, 0.0, 0, 0.0\n"},
};

// What differs between the routes by design: the route word; the deck
// reader hands nodes and elements over without their source lines, so their
// position records and the count of stored lines (words 202 and 203) are the
// keyword route's alone.
const std::set<int> kRouteWords = {w::deck_reader.number, 202, 203};
const std::set<std::string> kRouteSegments = {"ip_ipos(0)", "ip_ipos(1)", "ip_ipos(2)", "ip_ipos(3)",
                                              "ip_ipos(4)", "ip_ipos(5)", "ip_ipos(6)", "ip_ipos(25)",
                                              "ip_ipos(33)", "ip_ipos(49)", "ip_ipos(52)"};

// Filled contents of every store segment and the global blocks.
struct Snapshot {
  std::map<std::string, std::string> segments;
  std::vector<int32_t> iglobal;
  std::vector<double> rglobal;
};

std::string filled_bytes(char heap, int32_t slot) {
  const int h = db_heap_number(heap);
  const int64_t start = db_pointer(1, slot, h), last = db_pointer(2, slot, h);
  if (last < start) return {};
  const int64_t n = last - start + 1;
  switch (heap) {
    case 'l': return std::string(reinterpret_cast<const char*>(db_arrays::la + start), static_cast<size_t>(8 * n));
    case 'i': return std::string(reinterpret_cast<const char*>(db_arrays::ia + start), static_cast<size_t>(4 * n));
    case 'r': return std::string(reinterpret_cast<const char*>(db_arrays::ra + start), static_cast<size_t>(8 * n));
    case 's': return std::string(reinterpret_cast<const char*>(db_arrays::sa + start), static_cast<size_t>(4 * n));
    default: return std::string(db_arrays::ca + start, static_cast<size_t>(n));
  }
}

Snapshot snapshot(const fs::path& dump) {
  Snapshot s;
  db_release_all();
  reset_global_blocks();
  db_startup();
  read_dump_file(dump.string());
  for (const db_catalogue_entry& e : db_catalogue)
    for (int32_t slot = e.first; slot < e.limit; ++slot) {
      std::string bytes = filled_bytes(e.heap, slot);
      if (bytes.empty()) continue;
      const std::string name = e.limit - e.first > 1 ? std::string(e.name) + "(" + std::to_string(slot - e.first) + ")"
                                                     : std::string(e.name);
      s.segments[name] = std::move(bytes);
    }
  s.iglobal.assign(global_blocks::iglobal.begin(), global_blocks::iglobal.end());
  s.rglobal.assign(global_blocks::rglobal.begin(), global_blocks::rglobal.end());
  return s;
}

class DeckRoutesStore : public StoreTest {
 protected:
  // Runs deck.k on one route into out_<tag>; the status and the output.
  RunResult run(const std::string& option, const std::string& tag) {
    fs::remove_all(dir_ / ("out_" + tag));
    fs::create_directories(dir_ / ("out_" + tag));
    return run_korvane(option + " -i deck.k -o out_" + tag, dir_.string());
  }
  void write(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

TEST_F(DeckRoutesStore, EveryBuiltCommandReachesTheStoreTheSameOnBothRoutes) {
  write("included.k", "*OUTPUT_NODE\nN, 9\n");
  std::set<std::string> covered;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keyword);
    covered.insert(c.keyword);
    write("deck.k", std::string(kModel) + c.deck + "*END\n");
    const RunResult reader = run("", "reader");
    const RunResult line = run("--disable-new-parser", "line");
    ASSERT_EQ(reader.status, 0) << "deck reader route:\n" << reader.out << reader.err;
    ASSERT_EQ(line.status, 0) << "keyword route:\n" << line.out << line.err;
    // A run that ends with mode frames writes no dump: both or neither.
    const fs::path dump_a = dir_ / "out_reader/korvane_database01.bin", dump_b = dir_ / "out_line/korvane_database01.bin";
    ASSERT_EQ(fs::exists(dump_a), fs::exists(dump_b));
    if (!fs::exists(dump_a)) continue;
    const Snapshot a = snapshot(dump_a);
    const Snapshot b = snapshot(dump_b);
    for (const auto& [name, bytes] : a.segments) {
      if (kRouteSegments.count(name)) continue;
      const auto other = b.segments.find(name);
      if (other == b.segments.end()) {
        ADD_FAILURE() << "segment " << name << " is filled only on the deck reader route";
        continue;
      }
      EXPECT_TRUE(bytes == other->second) << "segment " << name << " differs between the routes ("
                                          << bytes.size() << " and " << other->second.size() << " bytes)";
    }
    for (const auto& [name, bytes] : b.segments)
      if (!a.segments.count(name) && !kRouteSegments.count(name)) ADD_FAILURE() << "segment " << name << " is filled only on the keyword route";
    for (size_t k = 0; k < a.iglobal.size(); ++k) {
      if (kRouteWords.count(static_cast<int>(k + 1))) continue;
      EXPECT_EQ(a.iglobal[k], b.iglobal[k]) << "iglobal(" << k + 1 << ")";
    }
  }
}

}  // namespace
