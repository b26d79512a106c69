// Models with nothing to run: an unreadable mesh, mesh records of an unknown
// element type, decks of settings only and nodes that carry no mass (a rigid
// connector over them is a body of nothing) stop with a message instead of
// stepping an empty model to "Normal termination".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_binary.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace fs = std::filesystem;

namespace {

struct ModelCase {
  const char* name;
  const char* deck;     // in tests/decks/health; empty: deck.k written by the case
  int mesh_byte;        // offset of the byte of cube.kbm changed; -1: none
  char mesh_value;      // its new value
  int message;          // catalogue number shown; 0: none
  const char* also;     // further text expected; empty: none
};

// The cube of eight nodes and two element records (one hexahedron, one
// quadrilateral) read from its binary mesh file.
const char* const kMeshDeck =
    "*UNIT_SYSTEM\nSI\n*PART\n\"cube\"\n1, 1\n*INCLUDE\ncube.kbm\n*TIME\n1.0e-4\n*MAT_ELASTIC\n"
    "1, 7800.0, 210.0e9, 0.3\n*END\n";

const ModelCase kModelCases[] = {
    {"TimeOnly", "time_only.k", -1, 0, 862, "nodes 0, none with mass; elements 0"},
    {"NodesWithoutElements", "nodes_only.k", -1, 0, 862, "nodes 2, none with mass; elements 0"},
    {"RigidConnectorOfMasslessNodes", "rigid_nodes_only.k", -1, 0, 862, "nodes 2, none with mass; elements 0"},
    // The magic "KBM#" damaged: the file is no mesh and holds no command.
    {"MeshWithoutItsMagic", "", 0, 'X', 0, "No command in the file, and it does not start with the binary mesh"},
    // The type byte of the first element record (record 2) set to 99.
    {"MeshElementOfUnknownType", "", 0xb1, 99, 0, "Record 2 (at byte 176): unknown element type byte 99."},
};

class ModelInput : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelInput, StopsWithItsMessage) {
  const ModelCase& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvane_model_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::string deck = std::string(KORVANE_TEST_DECKS) + "/health/" + c.deck;
  if (c.deck[0] == '\0') {
    std::string mesh = read_file_text(std::string(KORVANE_TEST_DECKS) + "/mesh/cube.kbm");
    ASSERT_GT(mesh.size(), static_cast<size_t>(c.mesh_byte));
    mesh[static_cast<size_t>(c.mesh_byte)] = c.mesh_value;
    std::ofstream(dir / "cube.kbm", std::ios::binary) << mesh;
    std::ofstream(dir / "deck.k") << kMeshDeck;
    deck = (dir / "deck.k").string();
  }
  // Both deck routes read the model and stop; the texts about the binary
  // mesh are the deck reader's (the keyword route names the include it
  // cannot read).
  const bool mesh_case = c.deck[0] == '\0';
  for (const char* route : {"", "--disable-new-parser "}) {
    SCOPED_TRACE(route[0] == '\0' ? "deck reader" : "keyword route");
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = run_korvane(std::string(route) + "-i " + deck + " -o out", dir.string());
    const std::string console = r.out + r.err;
    EXPECT_NE(r.status, 0) << console;
    EXPECT_EQ(console.find("Normal termination"), std::string::npos) << console;
    if (c.message != 0) {
      const std::string text(korvane::trim(korvane::message_text(c.message)));
      EXPECT_NE(console.find(text), std::string::npos) << "message " << c.message << ":\n" << console;
    }
    if (c.also[0] != '\0' && (!mesh_case || route[0] == '\0')) {
      EXPECT_NE(console.find(c.also), std::string::npos) << c.also << "\n" << console;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelInput, testing::ValuesIn(kModelCases),
                         [](const testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

}  // namespace
