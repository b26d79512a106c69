/*
 * Checks the catalogue of ASCII result files, their headers and banner rows, the unit labels in
 * them, and the opening, flushing and closing of output units. The catalogue tests compare
 * generated text with a fixture file or with the layout rules, while the AsciiFiles tests write
 * real files in a folder of their own. Header text depends on global words such as the unit system
 * and the feature counts, so a test that relies on them sets them before asking for text. Units
 * are addressed by number and stay connected until closed, which is why rows can be written long
 * after the headers.
 */
#include "solver/report/ascii_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/report/messages_units.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

// A file that cannot be opened reads as an empty string, so its absence shows up as a failed
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final newline adds no empty element, so back() is the last row written.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The reset has to come first, or it would wipe the unit system chosen after it.
void si_run() {
  reset_global_blocks();
  iglobal(w::unit_system) = 1;
  set_unit_string("kg", "m", "s", "K");
}

// Every file of the catalogue: its name, unit, slot and column header lines
// in the SI system of a model without optional features (conditional columns
// then read "#.").
TEST(AsciiCatalogue, NamesAndHeadersInSI) {
  si_run();
  ASSERT_TRUE(set_output_folder(""));
  output_file_names();
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/solver/fixtures/ascii_headers_si.txt");
  ASSERT_TRUE(in) << "fixture missing";
  // Both maps are keyed by file name: one holds the header lines in column order, the other the
  // unit and slot.
  std::map<std::string, std::vector<std::string>> expected;
  std::map<std::string, std::pair<int, int>> where;
  std::string current;
  for (std::string l; std::getline(in, l);) {
    // A line of the form "== name unit slot" starts a new file; the lines after it, up to the next
    // such line, are its column headers.
    if (l.rfind("== ", 0) == 0) {
      std::istringstream h(l.substr(3));
      int unit, slot;
      h >> current >> unit >> slot;
      where[current] = {unit, slot};
      // Naming the key creates the entry, so a file without column lines still counts among the
      // 60.
      expected[current];
    } else {
      expected[current].push_back(l);
    }
  }
  ASSERT_EQ(expected.size(), 60u);
  // Names are looked up from the catalogue in the fixture; the final count against the fixture's
  // size covers the other direction. The 58 catalogue entries give 60 names because an entry can
  // have more than one variant.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < kAsciiFileCount; ++i) {
    const AsciiFile& f = kAsciiFiles[i];
    // Numbers start at 1 while the array starts at 0.
    EXPECT_EQ(f.number, static_cast<int>(i) + 1);
    for (int k = 0; k < f.variant_count; ++k) {
      const AsciiVariant& v = f.variants[k];
      auto it = expected.find(v.name);
      ASSERT_NE(it, expected.end()) << v.name;
      ++seen;
      EXPECT_EQ(where[v.name].first, f.unit) << v.name;
      EXPECT_EQ(where[v.name].second, v.slot) << v.name;
      EXPECT_EQ(file_name_path(v.slot), v.name) << "slot " << v.slot;
      std::vector<std::string> got = lines_of(ascii_column_block(f, v));
      // Only the first column_count lines are compared. A shorter block is padded with empty
      // strings, which then differ from the fixture's header text.
      got.resize(static_cast<std::size_t>(v.column_count));
      EXPECT_EQ(got, it->second) << v.name;
    }
  }
  EXPECT_EQ(seen, expected.size());
  EXPECT_EQ(kAsciiFileCount, 58u);
}

TEST(AsciiCatalogue, ConditionalColumnsFollowTheModel) {
  si_run();
  const AsciiFile& energy = kAsciiFiles[0];
  // Takes the column number from 1 and builds the block anew on each call, so changes of the
  // global words between two calls are seen.
  auto column = [&](int k) { return lines_of(ascii_column_block(energy, energy.variants[0]))[static_cast<std::size_t>(k - 1)]; };
  EXPECT_EQ(column(5), "#. Internal - chemical energy {Energy [J]}");
  EXPECT_EQ(column(31), "#! Energy balance {Energy [J]}");
  iglobal(w::chemical_energy) = 1;
  iglobal(w::pdomain_count) = 1;
  EXPECT_EQ(column(5), "#! Internal - chemical energy {Energy [J]}");
  EXPECT_EQ(column(19), "#! Particle - kinetic energy {Energy [J]}");
  // Its own feature is still off, so this column keeps the inactive mark while columns 5 and 19
  // have changed: the marks are decided column by column.
  EXPECT_EQ(column(22), "#. Merge interface - total energy {Energy [J]}");
  ip_pointer_count(107) = 1;  // powder-burn shape functions: the soil files
  // One catalogue entry holds both names, and the choice is made at the call: a count of 1 gives
  // the soil name, 0 the blast name.
  EXPECT_STREQ(ascii_variant(kAsciiFiles[7]).name, "psoil_contact.out");
  ip_pointer_count(107) = 0;
  EXPECT_STREQ(ascii_variant(kAsciiFiles[7]).name, "pblast_contact.out");
}

// The labels come from the unit system the deck names; a temperature label
// given with it stays, a blank one takes the system's own.
// Every banner line of every file is as long as its ruler; no row names more
// columns than the file has (spans counted; cells left out at the end are
// blank), the tag row of a file with group rows names them all, and no cell
// text is cut.
TEST(AsciiCatalogue, BannerRowsCoverTheirColumns) {
  for (std::size_t i = 0; i < kAsciiFileCount; ++i) {
    const AsciiFile& f = kAsciiFiles[i];
    for (int k = 0; k < f.variant_count; ++k) {
      const AsciiVariant& v = f.variants[k];
      SCOPED_TRACE(v.name);
      const std::vector<std::string> lines = ascii_banner_lines(f, v);
      // The ruler is the second line, so the loop below may read lines[1] only after this check.
      ASSERT_GE(lines.size(), 3u);
      for (const std::string& l : lines) {
        // A bare "#" is a spacer line and has no width to keep.
        if (l == "#") continue;
        EXPECT_EQ(l.size(), lines[1].size()) << l;
      }
      const std::vector<std::size_t> widths = ascii_banner_widths(f, v);
      for (int r = 0; r < v.banner_row_count; ++r) {
        std::size_t columns = 0;
        std::string row = v.banner_rows[r];
        std::stringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '|');) {
          // The last '>' of a cell introduces its span: "force>3" covers three columns, a cell
          // without the sign covers one.
          const std::size_t gt = cell.rfind('>');
          const std::size_t span = gt == std::string::npos ? 1 : std::stoul(cell.substr(gt + 1));
          // A spanning cell also gains the separators between its columns: a span of 3 over widths
          // of 10 has 2 + 30 = 32 characters. The bound on c keeps a row with too many columns
          // from reading past the widths; the column check after the loop reports it.
          std::size_t w = span - 1;
          for (std::size_t c = columns; c < columns + span && c < widths.size(); ++c) w += widths[c];
          const std::string text = gt == std::string::npos ? cell : cell.substr(0, gt);
          EXPECT_LE(text.size(), w) << "cell \"" << text << "\" of row " << r + 1 << " is cut";
          columns += span;
        }
        // getline yields no cell after a closing '|', so "a|b|" gives two cells and the blank
        // third column is added here.
        if (!row.empty() && row.back() == '|') ++columns;
        EXPECT_LE(columns, widths.size()) << "row " << r + 1 << ": " << row;
        if (v.banner_row_count > 1 && row.rfind("time|", 0) == 0) {
          EXPECT_EQ(columns, widths.size()) << "tag row " << r + 1 << ": " << row;
        }
      }
    }
  }
}

TEST(AsciiHeader, UnitSystemLineFollowsTheSystem) {
  struct Case {
    int32_t system;
    const char* temperature;
    const char* line;
  };
  const Case cases[] = {{1, "", "# UNIT SYSTEM: m/kg/s/K"},        {2, "", "# UNIT SYSTEM: mm/ton/s/K"},
                        {3, "", "# UNIT SYSTEM: cm/g/us/K"},       {4, "", "# UNIT SYSTEM: inch/slinch/s/F"},
                        {5, "C", "# UNIT SYSTEM: mm/kg/ms/C"},     {8, "", "# UNIT SYSTEM: mm/mg/ms/K"},
                        {0, "", "# UNIT SYSTEM: undefined"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    // Each case starts from cleared blocks, so a temperature label or scale left by the previous
    // system cannot decide the next one.
    reset_global_blocks();
    // The label has to be in place before the scale factors are set up, since that step fills in a
    // blank one: system 4 gets F, while system 5 keeps the C given here.
    set_unit_string("", "", "", c.temperature);
    iglobal(w::unit_system) = c.system;
    keyword::unit_system_scale_factors();
    EXPECT_EQ(unit_system_line(), c.line);
  }
}

TEST(AsciiHeader, LinesAndUnitSystem) {
  si_run();
  EXPECT_EQ(unit_system_line(), "# UNIT SYSTEM: m/kg/s/K");
  // The star ends the text and is not printed; quantity 0 adds no unit label.
  EXPECT_EQ(ascii_header_line("#$ Part id*", 0, 120), "#$ Part id");
  EXPECT_EQ(ascii_header_line("#. Time*", 3, 120), "#. Time {Time [s]}");
  // The text itself is 27 characters long, so whatever follows it in the line is left unchecked.
  EXPECT_EQ(ascii_header_line("#. User column without star", 3, 60).substr(0, 27), "#. User column without star");
  iglobal(w::unit_system) = 0;
  EXPECT_EQ(unit_system_line(), "# UNIT SYSTEM: undefined");
  // Without a unit system the label keeps the quantity's name and drops the bracketed unit.
  EXPECT_EQ(ascii_header_line("#! Internal - elastic energy*", 6, 120), "#! Internal - elastic energy {Energy}");
}

class AsciiFiles : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folder.
    dir = fs::temp_directory_path() / ("korvane_ascii_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    si_run();
    ASSERT_TRUE(set_output_folder(dir.string()));
    // The names are built after the folder is set, so the paths by slot point into this test's
    // folder.
    output_file_names();
  }
  void TearDown() override {
    // Units are closed before their files are deleted, and the next test finds none still
    // connected.
    ascii_close_all();
    fs::remove_all(dir);
  }
};

TEST_F(AsciiFiles, FreshThenContinuedRun) {
  // The argument 0 starts a fresh run with new headers; 1, used further down, continues an
  // existing one.
  write_ascii_file_headers(0);
  // With 1p one digit stands before the point, so 1.0e-6 becomes 1.0000000E-06, set right in 15
  // characters; the integers take 10 each.
  ascii_write(108, "(1p,2e15.7,2i10)", 1.0e-6, 2.5e-7, 3, 12);
  ascii_write_line(100, "data line 1");
  std::int32_t request = 1;
  flush_ascii_buffers(request);
  // The request is passed by reference and cleared once served, so the same request does not flush
  // again on the next call.
  EXPECT_EQ(request, 0);
  ascii_close_all();
  // Only the unconditional files exist in a model without features.
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(dir)) made.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"dt.out", "energy.out"}));
  auto energy = lines_of(read_file(dir / "energy.out"));
  // The unit system line, the "#" line and 31 column lines make 33; a data row must come on top.
  ASSERT_GT(energy.size(), 33u);
  EXPECT_EQ(energy[0], "# UNIT SYSTEM: m/kg/s/K");
  EXPECT_EQ(energy[1], "#");
  int columns = 0;
  for (const auto& l : energy)
    if (l.rfind("#.", 0) == 0 || l.rfind("#!", 0) == 0 || l.rfind("#$", 0) == 0) ++columns;
  EXPECT_EQ(columns, 31);
  EXPECT_EQ(energy.back(), "data line 1");
  EXPECT_EQ(lines_of(read_file(dir / "dt.out")).back(), "  1.0000000E-06  2.5000000E-07         3        12");

  // Continued run with a new feature (rigid bodies): energy.out is appended
  // to, rigid.out is created with its header (without the unit-system line).
  iglobal(w::rigid_body_count) = 2;
  write_ascii_file_headers(1);
  ascii_write_line(100, "data line 2");
  ascii_close_all();
  auto energy2 = lines_of(read_file(dir / "energy.out"));
  // Exactly one line more: the new data row and nothing else.
  EXPECT_EQ(energy2.size(), energy.size() + 1) << "a continued run must not write a second header";
  EXPECT_EQ(energy2.back(), "data line 2");
  auto rigid = lines_of(read_file(dir / "rigid.out"));
  ASSERT_FALSE(rigid.empty());
  EXPECT_EQ(rigid[0], "#. Time {Time [s]}");
}

TEST_F(AsciiFiles, SetUpOpenedFileKeepsItsEntityRows) {
  iglobal(w::part_count) = 1;  // parts: part.out is opened by the part set-up
  // The unit is already connected when the headers are written, so the header step must add to
  // this file and not start it again.
  ASSERT_TRUE(ascii_open(106, file_name_path(7), AsciiStatus::unknown));
  write_unit_system_out(106);
  write_entity_row(106, "plate", 90, 12);
  write_ascii_file_headers(0);
  ascii_close_all();
  auto part = lines_of(read_file(dir / "part.out"));
  ASSERT_GT(part.size(), 4u);
  // The entity row follows the two lines of write_unit_system_out. The name is padded to the 90
  // characters asked for, 5 + 85, and the number is set right in 10.
  EXPECT_EQ(part[2], "#%plate" + std::string(85, ' ') + "        12");
  EXPECT_EQ(part[3], "#. Time {Time [s]}");
}

// Before a store dump is archived every connected unit is flushed, those
// the main loop leaves alone (164 to 166) and units opened outside the
// catalogue too; a flush that fails (a full device) is reported.
TEST_F(AsciiFiles, EveryOpenUnitReachesTheDiskBeforeADump) {
  for (int unit : {100, 163, 164, 165, 166, 250}) {
    SCOPED_TRACE(unit);
    const fs::path path = dir / ("unit" + std::to_string(unit) + ".out");
    ASSERT_TRUE(ascii_open(unit, path.string(), AsciiStatus::unknown));
    ascii_write_line(unit, "row before the dump");
    EXPECT_TRUE(flush_open_ascii_units());
    // The unit is still open here, so the row can be read back only if the flush really handed it
    // to the file.
    EXPECT_EQ(read_file(path), "row before the dump\n");
  }
  // On Linux this device accepts an open but fails each write for lack of space. Elsewhere it may
  // not exist, and the check is left out.
  if (fs::exists("/dev/full")) {
    ASSERT_TRUE(ascii_open(200, "/dev/full", AsciiStatus::unknown));
    ascii_write_line(200, "row that finds no room");
    EXPECT_FALSE(flush_open_ascii_units());
  }
}

TEST_F(AsciiFiles, NewFileIsNotReplacedAndDeckIsProtected) {
  const std::string path = (dir / "x.out").string();
  { std::ofstream(path) << "old"; }
  // With new_file an existing path is refused and its content stays as it was.
  EXPECT_FALSE(ascii_open(120, path, AsciiStatus::new_file, true));
  EXPECT_EQ(read_file(path), "old");
  register_input_deck(path);
  // The status unknown accepts existing files otherwise, so the refusal here comes from the
  // registered deck alone.
  EXPECT_FALSE(ascii_open(120, path, AsciiStatus::unknown, true));
  EXPECT_EQ(read_file(path), "old") << "an input deck must never be overwritten";
  // The list of decks outlives the test and has to be emptied for the tests after it.
  clear_input_decks();
}

TEST(QuantityLabels, UnitSystemsAndScales) {
  reset_global_blocks();
  struct Case {
    int system, scale, id;
    const char* label;
  };
  // The temperature label depends on both words: scale 1 gives F in system 4 but C in system 6,
  // and scale 2 gives F in system 2. An id without a label yields blanks only.
  const Case labels[] = {
      {0, 0, 1, "{Mass}"},
      {1, 0, 1, "{Mass [kg]}"},
      {12, 0, 8, "{Temperature [K]}"},
      {12, 0, 1, "{Mass}"},
      {0, 0, 8, "{Temperature}"},
      {4, 1, 8, "{Temperature [F]}"},
      {2, 2, 8, "{Temperature [F]}"},
      {6, 1, 8, "{Temperature [C]}"},
      {3, 0, 31, "{Energy per unit area}"},
      {3, 0, 32, "{Heat flux [TW/m^2]}"},
      {0, 0, 24, "{Damage [-]}"},
      {-1, 0, 100, "{Time [s]}"},
      {8, 0, 48, "{Curvature [1/mm]}"},
      {1, 0, 11, ""},
      {1, 0, 38, ""},
      {1, 0, 101, ""},
  };
  for (const auto& c : labels) {
    iglobal(w::unit_system) = c.system;
    iglobal(w::temperature_scale) = c.scale;
    const std::string s = get_unit_string(c.id);
    // The result is padded with blanks to a fixed length, 80 here and 20 for get_quantity_string,
    // so it is trimmed before the comparison.
    EXPECT_EQ(s.size(), 80u);
    EXPECT_EQ(std::string(trim_right(s)), c.label) << "system " << c.system << " id " << c.id;
  }
  // System 0 gives "-unknown-" for quantities whose unit depends on the system, while degrees and
  // the plain dash stay the same without one.
  const Case units[] = {
      {0, 0, 1, "-unknown-"}, {0, 0, 3, "-"},       {2, 2, 17, "1/F"},        {1, 0, 49, "-"},
      {4, 1, 17, "1/F"},      {9, 0, 17, "1/K"},    {0, 0, 17, "-unknown-"},  {1, 0, 18, "J/(kg*K)"},
      {0, 0, 48, "{Curvature}"}, {5, 0, 39, "kN/mm"}, {0, 0, 36, "deg"},       {1, 0, 22, "-"},
  };
  for (const auto& c : units) {
    iglobal(w::unit_system) = c.system;
    iglobal(w::temperature_scale) = c.scale;
    const std::string s = get_quantity_string(c.id);
    EXPECT_EQ(s.size(), 20u);
    EXPECT_EQ(std::string(trim_right(s)), c.label) << "system " << c.system << " id " << c.id;
  }
}

}  // namespace
