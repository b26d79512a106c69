// Mesh input into the keyword store: the binary mesh bridge, binary mesh
// includes of the keyword route, and the deck reader bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "input_parser/parser_interface.h"
#include "io/kbm.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/deck/m_parser.h"
#include "solver/mesh/mesh_binary.h"
#include "solver/expr/parser.h"
#include "solver/deck/zellib.h"

namespace kbm = Korvane::KBM;
namespace fs = std::filesystem;

namespace {

// Each test gets an empty store and a scratch directory of its own, named after the process id and
// the test, so test binaries running side by side do not share files. The store, the globals, the
// deck reader and the mesh bridge keep process-wide state, which is why both SetUp and TearDown
// reset them.
class MeshInput : public ::testing::Test {
 protected:
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_mesh_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir_);
    // A failure here ends SetUp, and the test body is then skipped, but TearDown still runs. The
    // folder is set before db_startup, an order restart_store keeps too.
    ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    db_startup();
    parser_reset();
    zellib::clear_line_buffer();
    bin_mesh_clear_();
  }
  void TearDown() override {
    bin_mesh_clear_();
    db_release_all();
    reset_global_blocks();
    (void)db_set_output_folder("");
    // The error_code overload does not throw, so a directory that cannot be removed does not fail
    // the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before a reader gets its path.
    std::ofstream(dir_ / name) << text;
    return path(name);
  }
  // Empties the store in the middle of a test so that a second route starts from nothing; without
  // it the second route would add to the records of the first. The files in dir_ stay, and so does
  // what the mesh bridge has loaded.
  void restart_store() {
    db_release_all();
    reset_global_blocks();
    ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    db_startup();
    parser_reset();
  }
  // Merges the deck with its includes and reads it line by line. Clearing deck_reader tells the
  // keyword code that no deck reader ran before it. Binary includes are only recorded here;
  // read_nodes_and_elements_bin_format has to be called afterwards to load their meshes.
  void keyword_route(const std::string& deck) {
    iglobal(w::deck_reader) = 0;
    keyword::MergeInput in;
    in.files.push_back(deck);
    keyword::merge_keyword(in);
    keyword::read_keyword();
  }
  // The same steps as keyword_route, but deck_reader keeps the 1 that deck_reader_route left, so
  // this must run after that method and without a restart_store in between.
  void keyword_route_after_reader(const std::string& deck) {
    keyword::MergeInput in;
    in.files.push_back(deck);
    keyword::merge_keyword(in);
    keyword::read_keyword();
  }
  // Reads the deck through the other parser and then passes its commands on with
  // parser_read_commands. The path goes into a blank-filled character buffer without a terminating
  // zero, as blank-padded text.
  void deck_reader_route(const std::string& deck) {
    iglobal(w::deck_reader) = 1;
    std::vector<char> slot(200, ' ');
    std::memcpy(slot.data(), deck.data(), deck.size());
    // What the parser prints to stderr is captured and dropped, so it does not clutter the test
    // log.
    testing::internal::CaptureStderr();
    input_parser_read(slot.data(), "", 1, 1, 0, 100);
    testing::internal::GetCapturedStderr();
    m_parser::parser_read_commands();
  }
  fs::path dir_;
};

// Keyword-store contents of the node and element keywords.
struct MeshStore {
  // All three maps are keyed by keyword number. ints and reals hold the filled part of a segment,
  // not its reserved size, so two stores with different spare room still compare equal.
  std::map<int, std::vector<int32_t>> ints;
  std::map<int, std::vector<double>> reals;
  std::map<int, std::array<int64_t, 3>> shape;  // count, int width, real width
  bool operator==(const MeshStore&) const = default;
};

// Copies the records of the listed keywords out of the store, so that the result outlives a
// restart_store. The tests show some of the numbers: 1 holds nodes, 2 tetrahedra, 7 cubic
// hexahedra, 26 shells and 34 linear prisms.
MeshStore snapshot() {
  MeshStore s;
  for (int k : {1, 2, 3, 4, 5, 6, 7, 26, 34, 50, 53}) {
    const auto ik = db_segment(ip_ikey, k);
    const auto rk = db_segment(ip_rkey, k);
    s.ints[k].assign(ik.data(), ik.data() + ik.filled);
    s.reals[k].assign(rk.data(), rk.data() + rk.filled);
    // The widths are looked up only for keywords that have records. An empty keyword gets 0 for
    // both, so a leftover width cannot make two empty keywords differ.
    s.shape[k] = {ip_pointer_count(k), ip_pointer_count(k) ? ip_pointer(k, 2) : 0,
                  ip_pointer_count(k) ? ip_pointer(k, 3) : 0};
  }
  return s;
}

// Writes one small mesh with known contents: 3 nodes, 2 prisms, 1 quadrilateral, 2 triangles and 1
// cubic hexahedron. The elements name nodes up to 9 although the file holds three, which is enough
// for tests that compare copied ids. The ASSERT macros leave this helper, not the calling test.
void write_mesh(const std::string& file, kbm::Compression c) {
  kbm::BinaryMeshWriter w;
  ASSERT_TRUE(w.open(file));
  w.setCompression(c);
  ASSERT_TRUE(w.writeHeader());
  ASSERT_TRUE(w.writeNodes({{1, 1.1f, 2.2f, 3.3f}, {2, 0, 0, 0}}));
  ASSERT_TRUE(w.writeElements(std::vector<kbm::LinearPrism>{{9, 3, {1, 2, 3, 4, 5, 6}}, {10, 3, {6, 5, 4, 3, 2, 1}}}));
  ASSERT_TRUE(w.writeElements(std::vector<kbm::Quad>{{20, 4, {1, 2, 3, 4}}}));
  ASSERT_TRUE(w.writeElements(std::vector<kbm::Triangle>{{21, 4, {5, 6, 7}}, {22, 4, {7, 8, 9}}}));
  ASSERT_TRUE(w.writeElements(std::vector<kbm::CubicHex>(1, kbm::CubicHex{30, 5, {}})));
  // The third node comes in a record of its own behind the elements, so a reader must join node
  // records that are apart in the file.
  ASSERT_TRUE(w.writeNodes({{3, -1, -2, -3}}));
  ASSERT_TRUE(w.close());
}

}  // namespace

// Only a file name that ends in exactly .kbm gives 0. The match is case-sensitive, and a directory
// called dir.kbm does not count. The result starts at -1, so a call that leaves it unset fails as
// well.
TEST(BinaryMeshBridge, NameCheck) {
  const std::pair<const char*, int> cases[] = {
      {"mesh.kbm", 0}, {"dir.v2/mesh.kbm", 0}, {"mesh.KBM", 1}, {"mesh.kbm.bak", 1},
      {"mesh.kbm2", 1}, {"mesh", 1},        {"dir.kbm/mesh", 1}, {"", 1},
  };
  for (const auto& [name, expected] : cases) {
    int32_t r = -1;
    bin_mesh_check_file_(name, r);
    EXPECT_EQ(r, expected) << name;
  }
}

TEST_F(MeshInput, BridgeSortsElementsIntoGroupsWithSolverSlots) {
  const std::string file = path("m.kbm");
  write_mesh(file, kbm::Compression::LZ4);
  int32_t nodes = -1, counts[11], error = -1;
  bin_mesh_read_(file.c_str(), nodes, counts, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(nodes, 3);
  // The counts are integer slots, not elements, and each element takes its id and part before its
  // nodes. One cubic hexahedron gives 2 + 64 = 66, two prisms 2 * 10 = 20, two triangles 2 * 6 =
  // 12 and one quadrilateral 6.
  const int32_t expected[11] = {0, 0, 0, 0, 0, 66, 20, 0, 0, 12, 6};
  for (int g = 0; g < 11; ++g) EXPECT_EQ(counts[g], expected[g]) << "group " << g + 1;

  std::vector<int32_t> ids(3);
  // Five reals per node, so the third node starts at index 10. The file stores floats, hence the
  // comparison with the widened 1.1f; the double 1.1 would not be equal.
  std::vector<double> xyz(15);
  bin_mesh_copy_nodes_(ids.data(), xyz.data());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(xyz[0], static_cast<double>(1.1f));
  EXPECT_EQ(xyz[1], static_cast<double>(2.2f));
  EXPECT_EQ(xyz[3], 0.0);
  EXPECT_EQ(xyz[4], 0.0);
  EXPECT_EQ(xyz[10], -1.0);

  std::vector<int32_t> prisms(20);
  bin_mesh_copy_elements_(7, prisms.data());
  // A prism fills eight node slots by repeating its fifth and sixth nodes: 1 2 3 4 5 6 becomes 1 2
  // 3 4 5 5 6 6. A triangle likewise repeats its last node to fill four.
  EXPECT_EQ(prisms, (std::vector<int32_t>{9, 3, 1, 2, 3, 4, 5, 5, 6, 6, 10, 3, 6, 5, 4, 3, 2, 2, 1, 1}));
  std::vector<int32_t> triangles(12);
  bin_mesh_copy_elements_(10, triangles.data());
  EXPECT_EQ(triangles, (std::vector<int32_t>{21, 4, 5, 6, 7, 7, 22, 4, 7, 8, 9, 9}));
  // Groups run from 1 to 11. A number just outside on either side must leave the buffer as it was.
  std::vector<int32_t> untouched(4, -7);
  bin_mesh_copy_elements_(0, untouched.data());
  bin_mesh_copy_elements_(12, untouched.data());
  EXPECT_EQ(untouched, std::vector<int32_t>(4, -7));
}

TEST_F(MeshInput, BridgeRefusesDamagedFilesWithoutLeavingParts) {
  const std::string good = path("good.kbm"), bad = path("bad.kbm");
  write_mesh(good, kbm::Compression::None);
  int32_t nodes = 0, counts[11], error = -1;
  bin_mesh_read_(good.c_str(), nodes, counts, error);
  ASSERT_EQ(error, 0);

  fs::copy_file(good, bad);
  // Dropping three bytes leaves the last record shorter than its head announces. The file still
  // opens, so the error is 2, whereas a file that does not open gives 1.
  fs::resize_file(bad, fs::file_size(bad) - 3);
  bin_mesh_read_(bad.c_str(), nodes, counts, error);
  EXPECT_EQ(error, 2);
  EXPECT_NE(bin_mesh::lastMessage.find("runs past the end of the file"), std::string::npos) << bin_mesh::lastMessage;
  EXPECT_EQ(bin_mesh::nodeIds.size(), 3u) << "the first file's nodes stay, nothing of the refused one";
  // elemType counts from 0, so index 6 is group 7, the two prisms of ten slots from the good file.
  EXPECT_EQ(bin_mesh::elemType[6].size(), 20u);

  nodes = 99;
  error = -1;
  bin_mesh_read_(path("missing.kbm").c_str(), nodes, counts, error);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(nodes, 99) << "counts are not written for a file that does not open";
}

// The three includes become records of keyword 108, restart.bin among them, but that name does not
// end in .kbm and adds no mesh. Nodes come to 1 + 3 + 3 = 7; ids that occur in both files are kept
// twice, not merged.
TEST_F(MeshInput, BinaryIncludesAppendBehindDeckNodesAndElements) {
  write_mesh(path("a.kbm"), kbm::Compression::None);
  write_mesh(path("b.kbm"), kbm::Compression::LZ4);
  const std::string deck = write("main.k",
                                 "*NODE\n100, 0, 0, 0\n*ELEMENT_SHELL\n1, 1, 100, 100, 100, 100\n"
                                 "*INCLUDE_BINARY\na.kbm\n*INCLUDE_BINARY\nrestart.bin\n*INCLUDE_BINARY\nb.kbm\n");
  keyword_route(deck);
  ASSERT_EQ(ip_pointer_count(108), 3);
  ASSERT_EQ(ip_pointer_count(1), 1);
  read_nodes_and_elements_bin_format();
  EXPECT_EQ(ip_pointer_count(1), 7);
  EXPECT_EQ(ip_pointer(1, 2), 1);
  EXPECT_EQ(ip_pointer(1, 3), 5);
  const auto ids = db_segment(ip_ikey, 1);
  EXPECT_EQ(std::vector<int32_t>(ids.data(), ids.data() + ids.filled), (std::vector<int32_t>{100, 1, 2, 3, 1, 2, 3}));
  // Shells: the deck's one, then per file 2 triangles before 1 quadrilateral.
  EXPECT_EQ(ip_pointer_count(26), 7);
  const auto shells = db_segment(ip_ikey, 26);
  // Shell records are six integers wide and indexed from 1. Record 2 starts at 6 + 1 = 7 with
  // triangle 21, and record 4 at 18 + 1 = 19 with quadrilateral 20.
  EXPECT_EQ(shells(7), 21);
  EXPECT_EQ(shells(19), 20);
  EXPECT_EQ(ip_pointer_count(34), 4);
  EXPECT_EQ(ip_pointer(34, 2), 10);
  EXPECT_EQ(ip_pointer_count(7), 2);
  EXPECT_EQ(ip_pointer(7, 2), 66);
}

TEST_F(MeshInput, MissingOrDamagedBinaryIncludeStopsTheRun) {
  write_mesh(path("a.kbm"), kbm::Compression::None);
  fs::resize_file(path("a.kbm"), 30);
  const std::string damaged = write("damaged.k", "*INCLUDE_BINARY\na.kbm\n");
  const std::string missing = write("missing.k", "*INCLUDE_BINARY\nnone.kbm\n");
  // Runs in the child process of the death test, which matches its pattern against stderr, so
  // stdout is redirected there first. Reaching exit(0) means that nothing stopped the run, and the
  // expected code 1 then fails.
  auto run = [this](const std::string& deck) {
    dup2(fileno(stderr), fileno(stdout));
    keyword_route(deck);
    read_nodes_and_elements_bin_format();
    std::exit(0);
  };
  EXPECT_EXIT(run(damaged), ::testing::ExitedWithCode(1), "record head is cut short(.|\n)*Can not read input");
  EXPECT_EXIT(run(missing), ::testing::ExitedWithCode(1), "none.kbm cannot be opened(.|\n)*Can not find file");
}

// The deck mixes cases that need conversion: solid 2 has only four distinct nodes (5, 6, 7, 9),
// shell 5 repeats its last node, and node 8 carries a fourth value. Solid 2 is stored with the
// *ELEMENT_LTET element, which gives two records under keyword 2.
TEST_F(MeshInput, BothRoutesGiveTheSameStoreContents) {
  const std::string deck = write(
      "mesh.k",
      "*PART\n\"p\"\n1, 1\n"
      "*NODE\n"
      "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1, 2\n"
      "9, 0.5, 0.5, 2.0\n"
      "*ELEMENT_SOLID\n"
      "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
      "2, 1, 5, 6, 7, 9, 9, 9, 9, 9\n"
      "*ELEMENT_LTET\n3, 1, 5, 6, 8, 9\n"
      "*ELEMENT_SHELL\n4, 1, 1, 2, 3, 4\n5, 1, 5, 6, 7, 7\n");
  keyword_route(deck);
  const MeshStore by_lines = snapshot();
  restart_store();
  deck_reader_route(deck);
  const MeshStore by_reader = snapshot();
  EXPECT_EQ(by_lines.shape, by_reader.shape);
  EXPECT_EQ(by_lines.ints, by_reader.ints);
  EXPECT_EQ(by_lines.reals, by_reader.reals);
  EXPECT_EQ(by_reader.shape.at(1)[0], 9);
  EXPECT_EQ(by_reader.shape.at(2)[0], 2) << "the degenerate solid line is a tetrahedron";
  EXPECT_EQ(by_reader.shape.at(26)[0], 2);
}

TEST_F(MeshInput, DeckReaderBridgeCountsAndFetchesInstances) {
  const std::string deck = write("cmds.k",
                                 "*PART\n\"p\"\n1, 1\n2, 1\n*NODE\n1, 0, 0, 0\n*FUNCTION\n1\nx\n*TIME\n1.0\n"
                                 "*INCLUDE_BINARY\nstate.bin\n");
  deck_reader_route(deck);
  // The parser's command constants count from 0 and m_parser from 1, hence the + 1 in these calls.
  EXPECT_EQ(m_parser::num_cmds(input_parser::PART + 1), 2);
  EXPECT_EQ(m_parser::num_cmds(input_parser::TIME + 1), 1);
  // No node command is left to fetch, because the bridge has already put the node into the store,
  // as the count of keyword 1 shows.
  EXPECT_EQ(m_parser::num_cmds(input_parser::NODE + 1), 0);
  EXPECT_EQ(m_parser::num_cmds(input_parser::FUNCTION + 1), 0);
  EXPECT_EQ(ip_pointer_count(1), 1);

  int32_t status = -1;
  m_parser::parser_get_command(input_parser::PART + 1, 2, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(m_parser::cmd_data.int_value(1), 2);
  EXPECT_EQ(std::string(m_parser::cmd_data.name.data(), 4), "PART");
  EXPECT_EQ(m_parser::cmd_data.transform(1, 1), 1.0);
  EXPECT_EQ(m_parser::cmd_data.transform(1, 4), 0.0);

  m_parser::parser_get_command(input_parser::INCLUDE_BINARY + 1, 1, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(m_parser::cmd_data.text_values.size(), 1u) << "one 512-character slot per text field";
  // The name has 9 characters, so 503 blanks fill the 512 of the slot.
  EXPECT_EQ(std::string(m_parser::cmd_data.text_values[0].data(), 512), "state.bin" + std::string(503, ' '));
  EXPECT_TRUE(m_parser::cmd_data.real_values.empty());

  auto fetch = [](int32_t c, int32_t k) {
    dup2(fileno(stderr), fileno(stdout));
    int32_t s = 0;
    m_parser::parser_get_command(c, k, s);
    std::exit(0);
  };
  EXPECT_EXIT(fetch(0, 1), ::testing::ExitedWithCode(1), "Parser error: command ID out-of-bounds");
  EXPECT_EXIT(fetch(m_parser::kCommands + 1, 1), ::testing::ExitedWithCode(1), "Parser error: command ID out-of-bounds");
  // The deck holds two parts, so instances 0 and 3 are the nearest invalid ones on each side.
  EXPECT_EXIT(fetch(input_parser::PART + 1, 0), ::testing::ExitedWithCode(1), "Parser error: instance ID out-of-bounds");
  EXPECT_EXIT(fetch(input_parser::PART + 1, 3), ::testing::ExitedWithCode(1), "Parser error: instance ID out-of-bounds");
}

TEST_F(MeshInput, PlainIncludeOfAMeshFileBecomesABinaryInclude) {
  fs::create_directories(dir_ / "sub");
  write_mesh(path("sub/mesh.kbm"), kbm::Compression::LZ4);
  const std::string deck =
      write("main.k", "*INCLUDE\nsub/mesh.kbm\n1, 1, 1, 100\n*NODE\n500, 0, 0, 0\n*TIME\n1.0\n");
  keyword_route(deck);
  ASSERT_EQ(ip_pointer_count(108), 1) << "the parameter line is not a record of its own";
  const auto text = db_segment(ip_ckey, 108);
  // The store holds the full path although the deck gives a relative one. Only the leading
  // characters are compared, as the text slot is longer than the path.
  EXPECT_EQ(std::string(text.data(), text.data() + (dir_ / "sub/mesh.kbm").string().size()),
            (dir_ / "sub/mesh.kbm").string());
  EXPECT_EQ(ip_pointer_count(1), 1);
  read_nodes_and_elements_bin_format();
  const auto ids = db_segment(ip_ikey, 1);
  // The keyword route places the mesh behind the deck's own node 500 and leaves its ids at 1 to 3.
  // The deck reader, further down, places it where the include stands and adds the 100 of the
  // parameter line, giving 101 to 103.
  EXPECT_EQ(std::vector<int32_t>(ids.data(), ids.data() + ids.filled), (std::vector<int32_t>{500, 1, 2, 3}));

  // With the deck reader first, the mesh arrives once, with its offsets.
  restart_store();
  deck_reader_route(deck);
  keyword_route_after_reader(deck);
  const auto reader_ids = db_segment(ip_ikey, 1);
  EXPECT_EQ(std::vector<int32_t>(reader_ids.data(), reader_ids.data() + reader_ids.filled),
            (std::vector<int32_t>{101, 102, 103, 500}));
  EXPECT_EQ(ip_pointer_count(108), 1);
  EXPECT_EQ(ip_pointer_count(21), 1) << "*TIME after the mesh include is still read";
}

// The program on decks that include a binary mesh file.
TEST_F(MeshInput, ProgramReadsMeshIncludesAndStopsOnAnUndefinedNode) {
  auto run = [this](const std::string& deck) {
    fs::create_directories(dir_ / "out");
    // Both output streams go to run.txt, and stdin is empty so that the program cannot wait for
    // input. Each run overwrites the file, so it is read back before the next one.
    const std::string cmd = "cd '" + dir_.string() + "' && " + KORVANE_BINARY + " -i " + KORVANE_TEST_DECKS +
                            "/mesh/" + deck + " -o '" + (dir_ / "out").string() + "' > run.txt 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    std::ifstream in(dir_ / "run.txt");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A program ended by a signal has no exit code and is reported as -1, which cannot be mistaken
    // for a regular stop with 1.
    return std::pair{WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
  };
  // Nothing of the mesh input is reported: the mesh is read once, as a mesh.
  const auto [ok_status, ok_out] = run("cube_include.k");
  for (const char* report : {"Error at", "Warning", "*INCLUDE", "Missing", "Collapsed", "Could not", "KBM",
                             "Invalid node", "Binary mesh"})
    EXPECT_EQ(ok_out.find(report), std::string::npos) << report << "\n" << ok_out;

  const auto [status, out] = run("missing_node.k");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Error at line 8,6 in file missing_node.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 3"),
            std::string::npos)
      << out;
  (void)ok_status;
}
