// Title lines of the keyword route: the title width of every keyword, and
// titled records read the same by the deck reader and the keyword route.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "input_parser/input_parser.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"
#include "tests/solver/database_test_support.h"

namespace {

// Turns the table's title mode into a width: 1 gives 80, 2 gives 160, and any other value gives 0.
// The name is passed with its leading star, as it stands in a deck. An unknown name is recorded as
// a failure but does not stop the run, so the remaining names are still checked.
int title_width(const std::string& name) {
  const keyword::KeywordEntry e = keyword::lookup_keyword("*" + name);
  EXPECT_TRUE(e.valid) << name;
  return e.params.title_mode == 1 ? 80 : e.params.title_mode == 2 ? 160 : 0;
}

// Every keyword of the table (a family by one or two of its names), by the
// width its title is stored with.
const std::vector<std::string> kTitle80 = {
      "CHANGE_P-ORDER", "SET_PART", "SET_NODE", "SET_FACE", "SET_ELEMENT", "LOAD_PRESSURE", "LOAD_FORCE",
      "LOAD_GRAVITY", "GEOMETRY_BOX", "CONNECTOR_SPR", "LOAD_DAMPING", "LOAD_CENTRIFUGAL",
      "CONNECTOR_RIGID", "PROP_DAMAGE_JC", "BC_TEMPERATURE", "PROP_THERMAL", "SET_GEOMETRY", "LOAD_SHEAR",
      "OUTPUT_SENSOR", "CONTACT", "COMPONENT_REBAR", "COMPONENT_QUARROW", "PARTICLE_AIR", "PARTICLE_HE",
      "PARTICLE_SOIL", "PARTICLE_SPH", "PARTICLE_DETONATION", "RIGID_BODY_ADD_NODES",
      "CLEANUP_PARTICLE_SPH", "PARTICLE_DOMAIN_CLEANUP",
};
// Names are matched as whole strings, so INITIAL_MATERIAL_DIRECTION and
// INITIAL_MATERIAL_DIRECTION_ with its trailing underscore are two entries, not a duplicate.
const std::vector<std::string> kTitle160 = {
      "PART", "OUTPUT_WITNESS_PLATE", "BC_MOTION", "INITIAL_DISPLACEMENT", "CURVE", "INITIAL_VELOCITY", "RELOCATE_NODE",
      "SMOOTH_MESH", "LOAD_THERMAL_SURFACE", "MERGE", "SMS", "COORDINATE_SYSTEM", "COORDINATE_SYSTEM_NODE",
      "ACTIVATE_ELEMENT", "FRAGMENT_CLEANUP", "RIGID_BODY_JOINT", "LOAD_THERMAL_BODY", "EOS_GRUNEISEN",
      "PATH", "PATH_PROJECT", "RIGID_BODY_MERGE", "FUNCTION", "COMPONENT_BOX", "INITIAL_STATE_TEXTURE",
      "INITIAL_MATERIAL_DIRECTION", "OUTPUT_SENSOR_PATH", "TRANSFORM_MESH_CYLINDRICAL",
      "POWDER_BURN_SHAPE_FUNCTION", "TRANSFORM_MESH_CARTESIAN", "INITIAL_MATERIAL_DIRECTION_", "ADD_MASS",
      "POWDER_BURN_IGNITE", "CONTACT_REBAR", "REFINE_INTERFACE", "CONNECTOR_GLUE_LINE", "TABLE",
      "CONNECTOR_SPOT_WELD", "CONNECTOR_GLUE_SURFACE", "LOAD_AIR_BLAST", "MAP", "REMAP", "OUTPUT_SECTION",
      "OUTPUT_J_INTEGRAL", "OUTPUT_SENSOR_THICKNESS", "SUBDIVIDE_PART_THICKNESS", "OUTPUT_SENSOR_PART",
      "TRIM_HOLE", "TRIM_SLAB", "COLLAPSE_PART_THICKNESS", "CONNECTOR_DAMPER", "LOAD_FORCE_INTERACT", "VAA", "VULNERABLE_AREA_ASSESSMENT",
      "BC_TELEPORT", "PROP_SPOT_WELD", "CONNECTOR_SPOT_WELD_NODE", "CONTACT_ACCURACY",
      "OUTPUT_CONTACT_FORCE", "PETRIFY", "LOAD_THERMAL_RADIATION", "LOAD_UNDEX", "COUPLING_REBAR",
      "COUPLING_QUARROW", "DEFINE_ELEMENT_SET", "CHANGE_PART_ID", "FREQUENCY_CUTOFF", "EROSION_CRITERION",
      "RANDOM_NUMBER_GENERATOR_SEED", "CFD_DOMAIN", "CFD_GAS", "CFD_HE", "CFD_DETONATION", "BC_PERIODIC",
      "CFD_STATE", "CFD_SOURCE", "OUTPUT_DAMAGE_MAP", "INITIAL_DAMAGE_MAP", "BOLT_FAILURE",
      "SMOOTH_PRESSURE", "CFD_WIND_TUNNEL", "CONTACT_PENETRATION_RELAXATION", "LOAD_EM_CABLE",
      "LOAD_SURFACE_SMOOTHING", "LOAD_ELEMENT_SMOOTHING", "GENERATE_PARTICLE_DISTRIBUTION",
      "CFD_STRUCTURE_INTERACTION", "INITIAL_FACE_DATA", "DETONATION", "CFD_BLAST_1D", "BALANCE_MASS",
      "BALANCE_SURFACE_MASS", "CFD_BLAST_1D_MAPPING", "IB_CONTROL", "IB_INHIBITION",
      "GENERATE_COMPONENT_DISTRIBUTION", "EROSION_CRITERION_SPH_DRIVEN", "RADIAL_DEFORMATION",
      "RANDOM_FLOW_STRESS_VARIATION", "UNDEX_CONTROL", "SPH_WATER_TUNNEL", "E2S_CONTROL",
      "CFD_PARTICLE_INTERACTION", "VAA_VITAL_VOLUME", "VAA_MASKING", "INITIAL_DENSITY", "MAT_ELASTIC",
      "MAT_JC", "INITIAL_MATERIAL_DIRECTION_VECTOR", "CLEANUP_ELEMENT", "SMS_ROLLING",
      // The prescribed particle states read an optional title of 160 characters.
      "PARTICLE_PRESCRIBE_STATE",
};
// These expect width 0, which title_width returns for every mode other than 1 and 2.
const std::vector<std::string> kNoTitle = {
      "NODE", "ELEMENT_LTET", "ELEMENT_LHEX", "ELEMENT_SOLID", "ELEMENT_QTET", "ELEMENT_QHEX",
      "ELEMENT_CTET", "ELEMENT_CHEX", "TIME", "ELEMENT_SHELL", "OUTPUT_ELEMENT", "OUTPUT_NODE", "GPU",
      "ELEMENT_LPRISM", "OUTPUT", "SCALE_MASS", "SPRINGBACK", "TRIM", "DEBUG", "SMP", "RIGID_BODY_DAMPING",
      "FORMING", "OUTPUT_FORMING", "ELEMENT_CPRISM", "WRAP_UP", "ELEMENT_QPRISM", "BC_SYMMETRY",
      "CONTACT_PARTICLE", "INITIAL_STATE", "SPRING", "CONNECTOR_SPRING", "SMS_CLUSTER",
      "RIGID_BODY_INERTIA", "OUTPUT_STATE", "INITIAL_CONTACT_LEGACY", "WELD", "TRANSFORM",
      "INITIAL_STATE_WELDSIM", "INITIAL_STRESS_NODE", "INITIAL_STRESS_WELDSIM", "INITIAL_TEMPERATURE",
      "UNIT_SYSTEM", "MERGE_FAILURE_COHESIVE", "PRESTRESS_BOLT", "INITIAL_DAMAGE_RANDOM",
      "INITIAL_STATE_HAZ", "REFINE", "MERGE_DUPLICATED_NODES", "ANALYSIS_TYPE", "ANALYSIS_EXPLICIT",
      "INITIAL_YIELD_STRESS_RANDOM", "GPU_DEVICE", "INITIAL_DAMAGE_SURFACE_RANDOM", "GPU_PRIORITY",
      "INITIAL_THICKNESS", "INITIAL_STRESS_FUNCTION", "INCLUDE_BINARY", "INITIAL_DAMAGE_FUNCTION", "BETA",
      "INITIAL_CONTACT", "ELEMENT_REBAR", "ELEMENT_QUARROW", "SPEED", "INITIAL_STATE_PBLAST",
      "MERGE_NODE_TO_FACE", "PERODE", "EXPORT_PRESSURE", "REGULARIZE", "VELOCITY_CAP", "SMS_LINEAR",
      "PARTICLE_DOMAIN", "PARAMETER_RANGE_CONTINUOUS", "PARAMETER_RANGE_DISCRETE", "PARAMETER_RANGE_BOOL",
      "SAED", "PRESTRESS_BLIND_HOLE_BOLT", "OUTPUT_USER", "TRANSFORM_END", "GPU_ADVANCED",
      "INITIAL_FLAW_SURFACE_RANDOM", "REDISTRIBUTE_MESH_CARTESIAN", "PARTICLE_CONTACT", "SPECIMEN",
      "COMPUTE_EIGENMODE", "OUTPUT_USER_COLLECTION", "SCRIPT_PYTHON", "RIGID_BODY_UPDATE",
      "OUTPUT_SENSOR_EXTENDED", "INITIAL_STATE_REBAR", "INITIAL_STATE_QUARROW",
      "INITIAL_PLASTIC_STRAIN_FUNCTION", "OPTIMIZATION_GA",
      "PARTICLE_SPH_JET", "OUTPUT_ERROR", "COUPLING_APOLLO", "PARTICLE_SPH_JET_LSC",
      "FUNCTION_DISCRETIZE", "CFD_MAP", "SCRIPT_PYTHON_CODE", "OUTPUT_DEBUG",
      "CFD_REACTIVE_PARTICLE", "PARTICLE_SPH_LIST", "GPU_MEMORY", "QUILLON", "INITIAL_STRAIN_FUNCTION",
      "INITIAL_STATE_FUNCTION", "VAA_SPALL",
};

// The loop walks the three lists, not the keyword table, so a new keyword has to be added by hand
// to the list of its width to be covered here.
TEST(KeywordTitle, EveryKeywordHasItsTitleWidth) {
  std::set<std::string> seen;
  const std::pair<const std::vector<std::string>*, int> groups[] = {{&kTitle80, 80}, {&kTitle160, 160}, {&kNoTitle, 0}};
  for (const auto& [names, width] : groups)
    for (const std::string& n : *names) {
      // The set is shared by all three groups, so a name repeated within one list or placed in two
      // lists fails here; insert reports false in its second member when the name is already
      // present.
      EXPECT_TRUE(seen.insert(n).second) << n << " listed twice";
      EXPECT_EQ(title_width(n), width) << n;
    }
}

class TitledRecords : public StoreTest {
 protected:
  // The override replaces the base fixture's SetUp, so it has to call it explicitly, and it does
  // so before resetting the parser.
  void SetUp() override {
    StoreTest::SetUp();
    parser_reset();
  }
};

// Drops the blanks that pad a fixed-width title, so it can be compared with the unpadded title of
// the deck reader. For an all-blank or empty text find_last_not_of gives npos, npos + 1 wraps to
// 0, and the whole string is erased, which is how a missing title becomes "".
std::string trimmed(std::string_view s) {
  std::string t(s);
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// Reads one deck file through both routes and compares the results field by field. The deck
// reader's values are first checked against the literals written here, for titles and counts, and
// then serve as the reference for the keyword route.
TEST_F(TitledRecords, DeckReaderAndKeywordRouteStoreTheSameTitledRecords) {
  // At 120 characters this title fits the 160 width of INITIAL_VELOCITY but would lose its end if
  // it were stored with a width of 80.
  const std::string long_title(120, 'v');
  const std::string deck = (dir_ / "titled.k").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before either route opens it. The second velocity record has no title line and gives only one
  // real, and the last title holds a comma that must not split it.
  std::ofstream(deck) << "*INITIAL_VELOCITY\n"
                         "\"" << long_title << "\"\n"
                         "P, 3, 1.5, 2.5, -3.5\n"
                         "0, 0, 0, 0, 0, 0, 0\n"
                         "*INITIAL_VELOCITY\n"
                         "P, 4, 7.0\n"
                         "0, 0, 0, 0, 0, 0, 0\n"
                         "*CHANGE_P-ORDER\n"
                         "\"Order, two\"\n"
                         "P, 5, 2, 11\n"
                         "*END\n";

  // Deck reader: title, integers and reals of each instance.
  struct Instance {
    std::string title;
    std::vector<int32_t> ints;
    std::vector<double> reals;
  };
  std::vector<Instance> velocity, order;
  {
    // The parser lives only in this block; titles and numbers are copied into the vectors, which
    // outlive it.
    input_parser::InputParser p(input_parser::ERRORS, input_parser::FailOn{}, 100);
    p.parseFilename(deck, {});
    auto& fetch = p.getCommandFetcher();
    const std::pair<input_parser::CommandId, std::vector<Instance>*> kinds[] = {
        {input_parser::INITIAL_VELOCITY, &velocity}, {input_parser::CHANGE_P_ORDER, &order}};
    for (const auto& [id, out] : kinds)
      for (int i = 0; i < fetch.getNumInstances(id); ++i) {
        // A fresh object for each instance keeps the title of the first velocity record from
        // carrying over into the untitled second one.
        input_parser::CommandData d;
        ASSERT_EQ(fetch.getCommand(id, i, &d).first, input_parser::OK);
        out->push_back({d.title, d.ints, d.reals});
      }
  }
  // These counts are fatal checks because the lines below index the vectors directly.
  ASSERT_EQ(velocity.size(), 2u);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(velocity[0].title, long_title);
  EXPECT_EQ(velocity[1].title, "");
  EXPECT_EQ(order[0].title, "Order, two");

  // Keyword route: the same records with the title in front of each.
  keyword::MergeInput in;
  in.files.push_back(deck);
  // Merging comes before reading, and the Records views below are built only after both steps.
  keyword::merge_keyword(in);
  keyword::read_keyword();
  const init_mesh::Records v(init_mesh::kw_initial_velocity), o(init_mesh::kw_change_p_order);
  ASSERT_EQ(v.count, 2);
  ASSERT_EQ(o.count, 1);
  // Records and their fields count from 1 on the keyword route, while the vectors count from 0:
  // record 2, real 3 is compared with velocity[1].reals[2].
  for (int r = 1; r <= 2; ++r) {
    const Instance& d = velocity[static_cast<size_t>(r - 1)];
    // The width given here has to match the keyword's title width, 160 for this one and 80 for
    // CHANGE_P-ORDER below.
    EXPECT_EQ(trimmed(init_mesh::record_title(v.text(r, 160), 160)), d.title) << r;
    ASSERT_GE(v.iw, 2);
    ASSERT_GE(d.ints.size(), 2u);
    EXPECT_EQ(v.i(r, 1), d.ints[0]);
    EXPECT_EQ(v.i(r, 2), d.ints[1]);
    // Three reals are required of the second record too, although its line stops after 7.0, so the
    // fields left out must be present and equal on both routes.
    ASSERT_GE(d.reals.size(), 3u);
    for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(v.r(r, k), d.reals[static_cast<size_t>(k - 1)]) << r << " " << k;
  }
  EXPECT_EQ(trimmed(init_mesh::record_title(o.text(1, 80), 80)), order[0].title);
  // The record line has four fields, "P, 5, 2, 11", and four integers are expected, so the entity
  // letter takes an integer place as well.
  ASSERT_GE(order[0].ints.size(), 4u);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(o.i(1, k), order[0].ints[static_cast<size_t>(k - 1)]) << k;
}

}  // namespace
