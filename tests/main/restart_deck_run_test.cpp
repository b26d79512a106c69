// Restart decks through the program: a run with a restart part selection
// writes korvane_stateNN.k with its mesh side deck and its state and velocity
// companions at every dump; a later run reads the deck as input and its
// *INCLUDE_BINARY companions restore the integration points and velocities.
// The deck carries the node positions of the dump and the element state of
// the last element pass before it, so a continued run lags the uninterrupted
// one by that pass: the tests compare against closed forms and against the
// state the companion holds, not bit for bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Records of a sequential record file (one subrecord each).
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p + 8 <= bytes.size()) {
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + p, 4);
    if (n < 0 || p + 8 + static_cast<size_t>(n) > bytes.size()) break;
    out.push_back(bytes.substr(p + 4, static_cast<size_t>(n)));
    p += 8 + static_cast<size_t>(n);
  }
  return out;
}

template <class T>
std::vector<T> values_of(const std::string& record) {
  std::vector<T> v(record.size() / sizeof(T));
  std::memcpy(v.data(), record.data(), v.size() * sizeof(T));
  return v;
}

std::string record(const void* data, int32_t bytes) {
  std::string r(reinterpret_cast<const char*>(&bytes), 4);
  r.append(static_cast<const char*>(data), static_cast<size_t>(bytes));
  r.append(reinterpret_cast<const char*>(&bytes), 4);
  return r;
}
template <class T>
std::string record_of(const std::vector<T>& v) {
  return record(v.data(), static_cast<int32_t>(v.size() * sizeof(T)));
}

// Largest stress component magnitude of element.out (columns 4 to 9).
double largest_stress(const std::string& text) {
  double m = 0.0;
  for (const auto& r : text_series_rows(text))
    for (size_t k = 3; k < 9 && k < r.size(); ++k) m = std::max(m, std::abs(r[k]));
  return m;
}

class RestartDeck : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_rdeck_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string deck(const std::string& name) { return std::string(KORVANE_TEST_DECKS) + "/restart/" + name; }
  void write(const fs::path& p, const std::string& text) const { std::ofstream(p, std::ios::binary) << text; }
  std::string a(const std::string& f) const { return read_file_text((dir_ / "a" / f).string()); }
  std::string b(const std::string& f) const { return read_file_text((dir_ / "b" / f).string()); }
  RunResult run_a(const std::string& deck_path) { return run_korvane("-i '" + deck_path + "' -o .", (dir_ / "a").string()); }
  // Copies restart deck 01 and its companions of run a into folder b.
  void take_deck() {
    for (const char* f : {"korvane_state01.k", "korvane_state01.bin", "korvane_state_velo01.bin"})
      fs::copy_file(dir_ / "a" / f, dir_ / "b" / f, fs::copy_options::overwrite_existing);
  }
  RunResult run_b(const std::string& main_deck) {
    write(dir_ / "b" / "cont.k", main_deck);
    return run_korvane("-i cont.k -o .", (dir_ / "b").string());
  }
  fs::path dir_;
};

const char* kElasticContinuation =
    "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n*OUTPUT\n5.0e-4, 1.0e-5, 0, 0\n*INCLUDE\nkorvane_state01.k\n"
    "*INCLUDE_BINARY\nkorvane_state_velo01.bin\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*OUTPUT_NODE\nN, 1\nN, 12\n*OUTPUT_ELEMENT\nE, 1\n*END\n";

// Part 1 of two: its nodes and hexahedron with user ids, the state of its
// eight points and the velocities of its eight nodes; nothing of part 2.
TEST_F(RestartDeck, WritesThePartsOfTheSelectionWithTheirCompanions) {
  const RunResult r = run_a(deck("two_parts.k"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> d = lines_of(a("korvane_state01.k"));
  const std::vector<std::string> expected = {
      "*INCLUDE_BINARY",
      "korvane_state01.bin",
      "*NODE",
      "         1, 0.00000000E+000, 0.00000000E+000, 0.00000000E+000",
      "         2, 0.10000000E-001, 0.00000000E+000, 0.00000000E+000",
      "         3, 0.10000000E-001, 0.10000000E-001, 0.00000000E+000",
      "         4, 0.00000000E+000, 0.10000000E-001, 0.00000000E+000",
      "         5, 0.00000000E+000, 0.00000000E+000, 0.10000000E-001",
      "         6, 0.10000000E-001, 0.00000000E+000, 0.10000000E-001",
      "         7, 0.10000000E-001, 0.10000000E-001, 0.10000000E-001",
      "         8, 0.00000000E+000, 0.10000000E-001, 0.10000000E-001",
      "*ELEMENT_SOLID",
      "         1,         1,         1,         2,         3,         4,         5,         6,         7,         8",
      "*END"};
  EXPECT_EQ(d, expected);
  // The mesh side deck repeats nodes and elements and has no include.
  std::vector<std::string> mesh(expected.begin() + 2, expected.end());
  EXPECT_EQ(lines_of(a("korvane_state_mesh01.k")), mesh);

  // State companion: head 1, one block of 8 solid points of element 1.
  const std::vector<std::string> rec = records_of(a("korvane_state01.bin"));
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(values_of<int32_t>(rec[0]), std::vector<int32_t>{1});
  EXPECT_EQ(values_of<int32_t>(rec[1]), (std::vector<int32_t>{1003, 8}));
  const auto ints = values_of<int32_t>(rec[2]);
  const auto reals = values_of<double>(rec[3]);
  ASSERT_EQ(ints.size(), 32u);
  ASSERT_EQ(reals.size(), 8u * 83u);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(ints[4 * k], 1);
    EXPECT_EQ(ints[4 * k + 1], 2) << "family of a hexahedron";
    EXPECT_EQ(ints[4 * k + 2], k + 1) << "integration point number";
    EXPECT_EQ(ints[4 * k + 3], 1) << "material type";
    const double* e = reals.data() + 83 * k;
    EXPECT_NEAR(e[0], 1.25e-7, 1e-19) << "point volume of point " << k + 1;
    for (int c = 0; c < 9; ++c) EXPECT_DOUBLE_EQ(e[1 + c], c % 4 == 0 ? 1.0 : 0.0) << "F at rest, entry " << c;
  }
  // Velocity companion: the eight node user ids, at rest.
  const std::vector<std::string> v = records_of(a("korvane_state_velo01.bin"));
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(values_of<int32_t>(v[1]), (std::vector<int32_t>{1002, 8}));
  EXPECT_EQ(values_of<int32_t>(v[2]), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(values_of<double>(v[3]), std::vector<double>(24, 0.0));
  // The second dump writes the second deck.
  EXPECT_TRUE(fs::exists(dir_ / "a" / "korvane_state02.k"));
}

// A run that reads restart deck 01 and writes its own restart deck 01 into
// the same folder does not overwrite its input: the deck and the companions
// it read go out under "_" names, and the new deck's *INCLUDE_BINARY names
// the companion actually written, which the deck reader reads back.
TEST_F(RestartDeck, DeckWrittenBesideItsInputNamesTheCompanionWritten) {
  ASSERT_EQ(run_a(deck("two_parts.k")).status, 0);
  take_deck();
  const std::string input_state = b("korvane_state01.bin");
  const RunResult rb = run_b(
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 1.0e-7, 1.0e-6, 0\n0, 0, P, 1\n*INCLUDE\nkorvane_state01.k\n"
      "*INCLUDE_BINARY\nkorvane_state_velo01.bin\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n");
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  EXPECT_EQ(b("korvane_state01.bin"), input_state) << "the companion the run read is unchanged";
  ASSERT_TRUE(fs::exists(dir_ / "b" / "_korvane_state01.k"));
  const std::vector<std::string> d = lines_of(b("_korvane_state01.k"));
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0], "*INCLUDE_BINARY");
  EXPECT_EQ(d[1], "_korvane_state01.bin");
  EXPECT_TRUE(fs::exists(dir_ / "b" / d[1])) << d[1];
  // The written deck with its companion runs again.
  fs::create_directories(dir_ / "c");
  for (const char* f : {"_korvane_state01.k", "_korvane_state01.bin", "_korvane_state_velo01.bin"})
    if (fs::exists(dir_ / "b" / f)) fs::copy_file(dir_ / "b" / f, dir_ / "c" / f);
  write(dir_ / "c" / "cont.k",
        "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*INCLUDE\n_korvane_state01.k\n"
        "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n");
  const RunResult rc = run_korvane("-i cont.k -o .", (dir_ / "c").string());
  EXPECT_EQ(rc.status, 0) << rc.out << rc.err;
}

// A block spinning at 1000 rad/s is continued from its restart deck at
// 0.5 rad: the restored deformation gradients carry the rotation, so the
// continued run stays stress free (a gradient restored transposed or without
// its rotation stresses the block to about 1e10 Pa), keeps its energy and
// ends where the uninterrupted run ends.
TEST_F(RestartDeck, SpinningBlockContinuesObjectivelyFromItsDeck) {
  const RunResult ra = run_a(deck("spin.k"));
  ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
  take_deck();
  const RunResult rb = run_b(kElasticContinuation);
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  const double sa = largest_stress(a("element.out")), sb = largest_stress(b("element.out"));
  EXPECT_GT(sb, 0.0);
  EXPECT_LT(sb, 2.0 * sa + 1e5) << "continued run stressed by a rigid rotation: " << sb << " Pa against " << sa;
  const auto ea = text_series_rows(a("energy.out")), eb = text_series_rows(b("energy.out"));
  ASSERT_FALSE(ea.empty());
  ASSERT_FALSE(eb.empty());
  const double total = ea.front().back();
  for (const auto& row : eb)
    ASSERT_NEAR(row.back(), total, 1e-4 * total) << "total energy of the continued run at t = " << row[0];
  // Node 12 at the end of both runs (the continued run ends within a step of it).
  auto last_of = [](const std::string& text, double node) {
    std::vector<double> last;
    for (const auto& r : text_series_rows(text))
      if (r.size() > 4 && r[1] == node) last = r;
    return last;
  };
  const auto na = last_of(a("node.out"), 12), nb = last_of(b("node.out"), 12);
  ASSERT_EQ(na.size(), nb.size());
  ASSERT_GE(na.size(), 5u);
  const double angle_gap = 1000.0 * std::abs(na[0] - (nb[0] + 5.0e-4));  // end times differ by under a step
  for (int c = 2; c <= 4; ++c)
    EXPECT_NEAR(nb[static_cast<size_t>(c)], na[static_cast<size_t>(c)], 2e-6 + 0.01 * angle_gap)
        << "coordinate " << c - 1 << " of node 12";
}

// The plastic strain of a pulled metal cube comes back from the companion:
// the continued run starts with the plastic strain the uninterrupted run had
// after its last element pass before the dump.
TEST_F(RestartDeck, PlasticStrainComesBackFromTheCompanion) {
  std::string text = read_file_text(deck("metal.k"));
  const std::string line = "2.0e-7, 1.0e-8, 5.0e-6, 0\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + line.size(), "0, 0, P, 1\n");
  text.replace(text.rfind("*END"), 4, "*OUTPUT_ELEMENT\nE, 1\n*END");
  write(dir_ / "a" / "metal.k", text);
  ASSERT_EQ(run_a((dir_ / "a" / "metal.k").string()).status, 0);
  take_deck();
  const RunResult rb = run_b(
      "*UNIT_SYSTEM\nMMTONS\n*TIME\n1e-8\n*OUTPUT\n1e-8, 1.0e-8, 0, 0\n*INCLUDE\nkorvane_state01.k\n"
      "*INCLUDE_BINARY\nkorvane_state_velo01.bin\n*MAT_METAL\n1, 7.8e-9, 210000, 0.3\n3, 0, 0, 0, 0, 0, 0, 0\n"
      "*CURVE\n3\n0, 300\n1, 500\n*PART\n1, 1\n*OUTPUT_ELEMENT\nE, 1\n*END\n");
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  const auto rows_b = text_series_rows(b("element.out"));
  ASSERT_FALSE(rows_b.empty());
  const double plastic = rows_b.front()[15];
  EXPECT_GT(plastic, 0.01) << "no plastic strain restored";
  double nearest = 1e300;
  for (const auto& r : text_series_rows(a("element.out")))
    if (r.size() > 15 && r[0] < 5.2e-6) nearest = std::min(nearest, std::abs(r[15] - plastic));
  EXPECT_LT(nearest, 1e-5 * plastic) << "plastic strain " << plastic << " is none the uninterrupted run had";
}

// Two bars in contact at the dump: the contact side deck carries the contact
// points of the pair as *INITIAL_CONTACT lines, and the run continued from
// the decks keeps the energy of the uninterrupted run while the bars part.
TEST_F(RestartDeck, ContactCaseContinuesWithItsContactState) {
  std::string text = read_file_text(deck("bars.k"));
  const std::string line = "1.0e-5, 1.0e-6, 4.5e-5, 0\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + line.size(), "0, 0, PS, 3\n*SET_PART\n3\n1, 2\n");
  write(dir_ / "a" / "bars.k", text);
  ASSERT_EQ(run_a((dir_ / "a" / "bars.k").string()).status, 0);
  take_deck();
  fs::copy_file(dir_ / "a" / "korvane_state_contact01.k", dir_ / "b" / "korvane_state_contact01.k");
  const std::vector<std::string> contact = lines_of(b("korvane_state_contact01.k"));
  ASSERT_GE(contact.size(), 3u);
  EXPECT_EQ(contact.front(), "*INITIAL_CONTACT");
  EXPECT_EQ(contact.back(), "*END");
  for (size_t k = 1; k + 1 < contact.size(); ++k)
    EXPECT_EQ(std::count(contact[k].begin(), contact[k].end(), ','), 11) << contact[k];
  const RunResult rb = run_b(
      "*UNIT_SYSTEM\nSI\n*TIME\n4.5e-05, 0.6\n*OUTPUT\n1.0e-5, 1.0e-6, 0, 0\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0\n"
      "*PART\n1, 1\n*PART\n2, 1\n*INCLUDE\nkorvane_state01.k\n*INCLUDE_BINARY\nkorvane_state_velo01.bin\n"
      "*INCLUDE\nkorvane_state_contact01.k\n*CONTACT\n\"bar ends\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n"
      "0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n");
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  const auto ea = text_series_rows(a("energy.out")), eb = text_series_rows(b("energy.out"));
  ASSERT_FALSE(ea.empty());
  ASSERT_FALSE(eb.empty());
  const double total = ea.front().back();
  for (const auto& row : eb)
    ASSERT_NEAR(row.back(), total, 0.015 * total) << "total energy of the continued run at t = " << row[0];
  // Kinetic energy (column 8) once the bars have parted.
  EXPECT_NEAR(eb.back()[7], ea.back()[7], 0.02 * ea.back()[7]) << "kinetic energy after the impact";
  EXPECT_EQ(b("korvane.err").find("#W#"), std::string::npos) << b("korvane.err");

  // A line naming a point position beyond its triangle's points restores
  // nothing and is reported.
  std::string damaged = "*INITIAL_CONTACT\n";
  damaged += "99999" + contact[1].substr(contact[1].find(',')) + "\n*END\n";
  write(dir_ / "b" / "korvane_state_contact01.k", damaged);
  const RunResult rd = run_b(read_file_text((dir_ / "b" / "cont.k").string()));
  ASSERT_EQ(rd.status, 0) << rd.out << rd.err;
  EXPECT_NE(b("korvane.err").find("#W#INITIAL_CONTACT#"), std::string::npos) << b("korvane.err");
}

// Companions a run can not use stop it with a message and exit 1.
TEST_F(RestartDeck, UnusableBinaryIncludesStopTheRun) {
  ASSERT_EQ(run_a(deck("two_parts.k")).status, 0);
  const std::string good = a("korvane_state01.bin");
  const std::vector<std::string> rec = records_of(good);
  ASSERT_EQ(rec.size(), 4u);
  const int32_t one = 1;
  auto block = [&](int32_t kind, int32_t count) { return record_of(std::vector<int32_t>{kind, count}); };
  auto framed = [&](size_t k) { return record(rec[k].data(), static_cast<int32_t>(rec[k].size())); };
  // Entries naming element 20 of part 2 as a shell.
  std::vector<int32_t> shell_ints = values_of<int32_t>(rec[2]);
  for (size_t k = 0; k < shell_ints.size(); k += 4) shell_ints[k + 1] = 91;
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file
    const char* message;
  } cases[] = {
      {"missing file", "", "Can not find file"},
      {"truncated", good.substr(0, good.size() - 100), "korvane_state01.bin"},
      {"count beyond the file", record(&one, 4) + block(1003, 1000000) + framed(2) + framed(3),
       "Restart state file is damaged"},
      {"unknown block kind", record(&one, 4) + block(1500, 8) + framed(2) + framed(3), "Restart state file is damaged"},
      {"file of another kind", record_of(std::vector<int32_t>{5}), "is not used"},
      {"element of another family", record(&one, 4) + framed(1) + record_of(shell_ints) + framed(3),
       "Wrong element type specified for element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(dir_ / "a" / "korvane_state01.k", dir_ / "b" / "korvane_state01.k", fs::copy_options::overwrite_existing);
    fs::remove(dir_ / "b" / "korvane_state01.bin");
    if (!c.bytes.empty()) write(dir_ / "b" / "korvane_state01.bin", c.bytes);
    const RunResult r = run_b(
        "*UNIT_SYSTEM\nSI\n*TIME\n1e-6\n*INCLUDE\nkorvane_state01.k\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
        "*PART\n1, 1\n*END\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "b" / "energy.out") && !text_series_rows(b("energy.out")).empty())
        << "the run went on";
  }
}

// A bar yielding at the dump: the rebar side deck carries its nodes, its
// line and its stress, plastic strain and damage, and the run continued from
// the decks starts at the yield stress and fails when the uninterrupted run
// does (the damage at the dump is kept to the three digits of the deck).
TEST_F(RestartDeck, RebarStateComesBackFromItsSideDeck) {
  std::string text = read_file_text(deck("rebar_failure.k"));
  const std::string line = "2.5e-4, 2.5e-4, 1.0e-2, 0\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + line.size(), "0, 0, P, 2\n");
  write(dir_ / "a" / "bar.k", text);
  const RunResult ra = run_a((dir_ / "a" / "bar.k").string());
  ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
  // The bar has no integration points of a solid: the deck and its
  // velocities, no state companion.
  EXPECT_FALSE(fs::exists(dir_ / "a" / "korvane_state01.bin"));
  for (const char* f : {"korvane_state01.k", "korvane_state_velo01.bin", "korvane_state_rebar01.k"})
    fs::copy_file(dir_ / "a" / f, dir_ / "b" / f, fs::copy_options::overwrite_existing);
  ASSERT_NE(b("korvane_state_rebar01.k").find("*INITIAL_STATE_REBAR"), std::string::npos);
  // The continuation: the decks in place of the mesh, the rest as before.
  std::string cont = text;
  const size_t from = cont.find("*NODE"), to = cont.find("*MAT_REBAR");
  cont.replace(from, to - from,
               "*INCLUDE\nkorvane_state01.k\n*INCLUDE\nkorvane_state_rebar01.k\n"
               "*INCLUDE_BINARY\nkorvane_state_velo01.bin\n");
  cont.replace(cont.find("2.0e-2"), 6, "1.0e-2");
  cont.replace(cont.find("0, 0, P, 2\n"), 11, "");
  cont.replace(cont.find("1.0e-2, 0\n"), 6, "0");
  const RunResult rb = run_b(cont);
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  const double V = 0.25 * 3.14159265358979 * 0.01 * 0.01 * 1.0;
  const double We_yield = V * 400e6 * 400e6 / (2.0 * 200e9);
  const auto rows_a = text_series_rows(a("rebar.out")), rows_b = text_series_rows(b("rebar.out"));
  ASSERT_GE(rows_b.size(), 10u);
  EXPECT_NEAR(rows_b[1][4], We_yield, 1e-3 * We_yield) << "the bar goes on at the yield stress";
  auto failure_time = [](const std::vector<std::vector<double>>& rows) {
    for (const auto& r : rows)
      if (r[2] == 0.0) return r[0];
    return 0.0;
  };
  const double ta = failure_time(rows_a), tb = failure_time(rows_b);
  ASSERT_GT(ta, 1.0e-2) << "the bar fails after the dump";
  ASSERT_GT(tb, 0.0) << "the continued bar fails";
  EXPECT_NEAR(tb + 1.0e-2, ta, 1.0e-3) << "failure time of the continued run";
}

// A restart selection that names no part stops the run in its command.
TEST_F(RestartDeck, BadRestartSelectionsStopTheRun) {
  const std::string text = read_file_text(deck("two_parts.k"));
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"0, 0, P, 99", "Invalid part ID"},
      {"0, 0, PS, 5", "Invalid part set ID"},
      {"0, 0, N, 1", "Invalid entity type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string t = text;
    t.replace(t.find("0, 0, P, 1"), 10, c.line);
    write(dir_ / "a" / "bad.k", t);
    const RunResult r = run_a((dir_ / "a" / "bad.k").string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
