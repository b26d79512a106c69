// End-to-end: every command that the program reads and builds is read by both
// deck routes, and what reaches the data store is the same. Each deck of the
// table below is run twice through the korvane binary, once on each route;
// the store dumps the runs write at their end are read back and compared
// segment by segment. The list of built commands comes from the keyword
// tables (every name the keyword route and the deck reader know, less the
// commands not built and the materials without a model): a command that is
// built without a deck here fails the coverage test with its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "solver/deck/keyword.h"
#include "solver/materials/mat_available.h"
#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/main/run_binary.h"
#include "tests/support/deck_run.h"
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


// How a deck ends on both routes.
enum class Outcome {
  kRuns,     // status 0 and a dump, compared segment by segment
  kNoDump,   // status 0 without a dump (a run that ends with mode frames)
  kRefused,  // status 1 at set-up with the same numbered report on both routes
  kHeld,     // a run with particles: status 1 at its end with a dump, compared
};

struct Case {
  const char* name;   // the test's name
  const char* file;   // a deck of tests/decks, or empty: the model above
  std::string text;   // lines after the model, or before the file's *END
  Outcome outcome = Outcome::kRuns;
  std::string from = {}, to = {};  // a text of the deck replaced
  const char* options = "";        // further command-line options
  bool object_library = false;     // run a copy of the program with the object library beside it
};

// The elastic card of the model.
const char* const kElastic = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";

// A deck of tests/decks run as it is, or with one text replaced (a material
// keyword by another name of the same type).
Case file(const char* name, const char* path, std::string from = {}, std::string to = {}) {
  return {name, path, "", Outcome::kRuns, std::move(from), std::move(to)};
}

// The model with its elastic card replaced by another material card.
Case material(const char* name, std::string card, std::string more = {}) {
  return {name, "", std::move(more), Outcome::kRuns, kElastic, std::move(card)};
}

// A value that a command refuses stops both routes with the same report;
// the command still counts as read.
Case refused(const char* name, std::string text) { return {name, "", std::move(text), Outcome::kRefused}; }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"Controls", "",
       "*SMP\n2\n*SPEED\n0, 0, 0, 0, 0, 0, 0, 0\n*DEBUG\n0\n*BETA\n2020\n*VELOCITY_CAP\n0, 0, 0, 0\n"
       "*RANDOM_NUMBER_GENERATOR_SEED\n42\n"},
      {"OutputState", "", "*OUTPUT_STATE\nP, 1, 0, 1, 0, 0, 0, 0\n"},
      {"Springs", "", "*CONNECTOR_SPRING\n1, 9, 7, 2.0, 1000.0, 0.05, 0.0, 0, 0.0\n"},
      file("GlueLine", "connectors/glue_line_blocks.k"),
      // The fourth line of a glue line: the face-distance mode.
      file("GlueLineFaceDistanceMode", "connectors/glue_line_blocks.k",
           "100.0, 200.0\n*END", "100.0, 200.0\n1.0\n*END"),
      file("GlueSurface", "connectors/glue_surface_bars.k"),
      {"PointConnectors", "",
       "*NODE\n41, 0.0, 0.0, 1.1\n42, 1.0, 0.0, 1.1\n43, 1.0, 1.0, 1.1\n44, 0.0, 1.0, 1.1\n"
       "45, 0.0, 0.0, 2.1\n46, 1.0, 0.0, 2.1\n47, 1.0, 1.0, 2.1\n48, 0.0, 1.0, 2.1\n"
       "*ELEMENT_SOLID\n41, 2, 41, 42, 43, 44, 45, 46, 47, 48\n*PART\n2, 1\n"
       "*COORDINATE_SYSTEM_FIXED\n20, 0.5, 0.5, 1.05\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n"
       "*CURVE\n21\n0.0, 1.0\n1.0, 1.0\n*CURVE\n24\n0.0, 0.0\n1.0, 10.0\n"
       "*CONNECTOR_DAMPER\n\"damper\"\n5\n1, 2, 20, 0.1, 0.6, 2.0, 0.3, 0.0\n21, 21, 0, 24\n"
       "*CONNECTOR_SPR\n\"rivet\"\n3, 1, 2, 20\n0.1, 0.6, 0.5, 1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 0.9, 0.8\n"
       "*NODE\n49, 0.5, 0.5, 1.05\n*SET_PART\n7\n1, 2\n*TABLE\n8, 4\n1, 0.5, 0.5, 1.05\n2, 5.0, 5.0, 5.0\n"
       "*CONNECTOR_SPOT_WELD\n\"list\"\n1, 2\nPS, 7, 8, 0.2, 10.0, 1.0e-3, 0.05, 0.5\n"
       "0.05, 0.2, 0.01, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n"
       "*PROP_SPOT_WELD\n\"node welds\"\n4\n0.05, 0.2, 0.01, 1.0e6, 800.0, 0.0, 0.8, 0.0\n0.2\n"
       "*CONNECTOR_SPOT_WELD_NODE\n21, 49, 4, 2, 0, 0\n"},
      {"Specimen", "", "*CURVE\n5\n0.0, 0.0\n1.0, 1.0e9\n*SPECIMEN\n1\n1, 5, 0, 0, 1.0e8, 1.0e9, 1.0, 1.0\n"
                       "0, 0, 0, 0, 0, 0, 0, 0\n"},
      {"Eigenmodes", "", "*TABLE\n9, 1\n1000.0\n*COMPUTE_EIGENMODE\n1\nP, 1, 9\n", Outcome::kNoDump},
      {"ParameterFitting", "",
       "*FUNCTION\n1, 0, 0, 0, 0, 0\nD1 + D2 * X1\n*TABLE\n\"line\"\n7, 2, 0\n0.0, 1.0\n1.0, 2.0\n"
       "*OPTIMIZATION_GA\n1, 8, 3, 2, 0.1, 0.0, 0\n7, 0, 0, 0, 0, 0, 0, 0\n0.0, 2.0\n0.0, 2.0\n"},
      // The assessment runs no dump: both routes run it to its end.
      {"VulnerableArea", "vaa/vital.k", "", Outcome::kNoDump, "*END",
       "*VAA_SPALL\n1, 60.0, 0.05, 10.0\n*NODE\n9001, 0.0, 0.0, 0.08\n9002, 0.02, 0.0, 0.08\n"
       "9003, 0.02, 0.02, 0.08\n9004, 0.0, 0.02, 0.08\n9005, 0.0, 0.0, 0.09\n9006, 0.02, 0.0, 0.09\n"
       "9007, 0.02, 0.02, 0.09\n9008, 0.0, 0.02, 0.09\n*ELEMENT_SOLID\n9001, 5, 9001, 9002, 9003, 9004, 9005, "
       "9006, 9007, 9008\n*PART\n\"mask\"\n5, 1\n*VAA_MASKING\n\"mask\"\n1, P, 5\n*END"},
      {"VulnerableAreaOlderCommand", "vaa/plates_legacy.k", "", Outcome::kNoDump},
      {"Paths", "", "*PATH\n\"line\"\n4\n0.5, 0.5, 1.0\n0.6, 0.5, 1.0\n*PATH_PROJECT\n\"projected\"\n2, 0\nP, 1, 4\n"},
      material("MaterialDirections",
               "*MAT_ORTHOTROPIC\n\"ply\"\n1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0.4, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
               "0, 0, 0, 0, 0, 0, 0, 0\n",
               "*FUNCTION\n31\n0.5 + 0.0 * x\n*PATH\n6\n0.0, 0.0, 0.5\n1.0, 0.5, 0.5\n"
               "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n0.8, fcn(31), 0.0, 0.0, 0.0, 1.0\n"
               "*INITIAL_MATERIAL_DIRECTION_WRAP\n\"wrapped\"\n2, P, 1\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 15.0\n"
               "*INITIAL_MATERIAL_DIRECTION_PATH\n3, P, 1, 6\n"),
      material("MaterialDirectionsPerNode",
               "*MAT_ORTHOTROPIC\n\"ply\"\n1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0.4, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
               "0, 0, 0, 0, 0, 0, 0, 0\n",
               "*INITIAL_MATERIAL_DIRECTION\n1, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n2, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n3, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n4, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
               "*INITIAL_STATE_TEXTURE\n5, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n6, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n7, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n8, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"),
      {"SurfaceSmoothing", "", "*LOAD_SURFACE_SMOOTHING\n3\nP, 1, 1.0e-6, 0.0, 1.0, 0.0, 1.0e-5, 0.5\n"},
      {"Outputs", "",
       "*OUTPUT_SENSOR\n4, 1, 0.5, 0.5, 0.5, 0.1, 0\n*OUTPUT_NODE\nN, 7\n*OUTPUT_ELEMENT\nE, 1\n"
       "*OUTPUT_SENSOR_PART\n\"whole part\"\n9, 1\n"
       "*OUTPUT_SECTION\n\"mid plane\"\n3, P, 1, 4, 0.0, 0.0, 100\n"
       "*COORDINATE_SYSTEM_FIXED\n4, 0.5, 0.5, 0.5\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"},
      {"MotionAndStart", "",
       "*INITIAL_VELOCITY\nP, 1, 1.0, 2.0, 3.0\n0, 0, 0, 0, 0, 0, 0\n*BC_MOTION\nN, 1, 7, 0\n"
       "*BC_SYMMETRY\n3, 0, 0, 0, 0.0\n"},
      {"CurvesAndFunctions", "",
       "*CURVE\n\"ramp\"\n6\n0.0, 0.0\n1.0, 1.0\n*FUNCTION\n8\nsin(t)\n*TABLE\n\"tab\"\n2, 2\n0, 1\n1, 2\n"},
      {"Parameters", "", "*PARAMETER\nlength = 2.5\n*OUTPUT_SENSOR\n4, 1, %length, 0.5, 0.5, 0.1, 0\n"},
      {"Sets", "",
       "*SET_NODE\n\"corners\"\n3\n1, 2, 3, 4\n*SET_PART\n3\n1\n*SET_ELEMENT\n3\n1\n*SET_FACE\n4\n5, 6, 7, 8\n"
       "*GEOMETRY_BOX\n3\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*SET_GEOMETRY\n5\n3, 0, 0\n"},
      {"Include", "", "*INCLUDE\nincluded.k\n"},
      {"CoordinateSystems", "",
       "*COORDINATE_SYSTEM\n10, 0.5, 0.5, 0.5, 1, 0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
       "*COORDINATE_SYSTEM_FIXED\n11, 0.0, 0.0, 0.0\n0.6, 0.8, 0.0, -0.48, 0.36, 0.8\n"
       "*COORDINATE_SYSTEM_VECTOR\n12, 0.0, 0.0, 0.0\n0.0, 1.0, 0.0, 0.0, 0.0, 1.0\n"
       "*COORDINATE_SYSTEM_POINT\n13, 0.0, 0.0, 0.0\n1.0, 0.0, 0.0, 1.0, 1.0, 0.0\n"
       "*COORDINATE_SYSTEM_CYLINDRICAL\n14, 0.0, 0.0, 0.0\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n"
       "*COORDINATE_SYSTEM_FUNCTION\n\"moving\"\n15, fcn(4), 0.0, 2.0\n1.0, 0.0, 0.0, 0.0, crv(9), 0.0\n"
       "*COORDINATE_SYSTEM_NODE\n\"nodes\"\n16, 1, 2, 4\n*FUNCTION\n4\n0.1*t\n*CURVE\n9\n0.0, 1.0\n1.0, 1.0\n"},
      {"Geometries", "",
       "*GEOMETRY_BOX\n1\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*GEOMETRY_SPHERE\n2\n0.5, 0.5, 0.5, 2.0, 0.0\n"
       "*GEOMETRY_PIPE\n3\n0.5, 0.5, -1.0, 0.5, 0.5, 2.0, 0.0, 2.0\n0.0, 2.0, 0.0, 0.0, 0.0, 0.0\n"
       "*GEOMETRY_EFP\n4\n0.5, 0.5, -1.0, 0.5, 0.5, 2.0, 0.5, 1.0\n2.0\n"
       "*GEOMETRY_ELLIPSOID\n5\n0.5, 0.5, 0.5, 2.0, 2.0, 2.0\n*GEOMETRY_PLANE\n6\n0.0, 0.0, 0.5, 0.0, 0.0, 1.0, 0.0\n"
       "*GEOMETRY_PART\n\"g\"\n7\n1\n*GEOMETRY_SEED_NODE\n8\n1, 0, 30.0\n"
       "*GEOMETRY_SEED_COORDINATE\n9\n0.5, 0.5, 1.0, 30.0, 1\n*GEOMETRY_COMPOSITE\n10\n1, -2, 0, 0, 0, 0, 0, 0\n"
       "*GEOMETRY_COMBINE\n11\n5, 6, 0, 0, 0, 0, 0, 0\n"},
      {"DamageCards", "",
       "*PROP_DAMAGE_JC\n21, 1\n0.3, 0, 0, 0, 0, 1.0, 293.0, 1793.0\n*PROP_DAMAGE_CL\n22, 0\n1.0e8, 0.0, 0.0, 0.0\n"
       "*PROP_DAMAGE_ZEL_ISO\n23, 0\n1.0, 1.0, 1.0\n*PROP_DAMAGE_STRAIN\n25, 0\n0.5, 0.5, 0.5\n"
       "*PROP_DAMAGE_ZEL\n26, 0\n1.0e9, 1.0\n*PROP_DAMAGE_MTSB\n27, 0\n0.5, 0.1, 1.0\n"
       "*PROP_DAMAGE_BRITTLE\n28, 0\n1.0e8, 1.0e9\n*PROP_DAMAGE_CL_ANISOTROPIC\n29, 0\n1.0e8, 1.0e8, 1.0e8\n"
       "*PROP_DAMAGE_CL_0_45_90\n30, 0\n1.0e8, 1.0e8, 1.0e8\n*PROP_DAMAGE_ADIABATIC_SHEAR_BAND\n31, 0\n0.5, 1.0e-6, 0.1\n"
       "*PROP_DAMAGE_HC\n32, 0\n1.0, 0.1, 1.0, 2.0\n*PROP_DAMAGE_XW\n33, 0\n1.0, 1.0, 1.0, 1.0, 2.0\n"
       "*PROP_DAMAGE_CL_REGULARIZE\n34, 1\n1.0e+06, 0.1, 0, 1.0\n*PROP_DAMAGE_GOLDTHORPE\n35, 0\n0.1, 1.0, 1.0\n"
       "*PROP_DAMAGE_JC_REGULARIZE\n36, 0\n0.3, 0, 0, 0, 0, 1.0, 293.0, 1793.0\n"
       "*PROP_DAMAGE_CL_0_45_90_REGULARIZE\n37, 0\n1.0e8, 1.0e8, 1.0e8\n*PROP_DAMAGE_CL_EXTENDED\n38, 0\n1.0e8, 1.0\n"
       "*PROP_DAMAGE_CL_EXTENDED_REGULARIZE\n39, 0\n1.0e8, 1.0\n"
       // The modified criterion reads four parameters: the rest stays 0.
       "*PROP_DAMAGE_JC_MODIFIED\n40, 0\n0.3, 0.1, 0.2, 0\n"},
      // Anisotropic damage of this kind is refused at its card on both routes.
      refused("GeneralDamage",
              "*MAT_JC\n2, 7850.0, 205.0e9, 0.29, 5, 0, 0, 0\n792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
              "*PROP_DAMAGE_ZEL_GENERAL\n5, 1\n1.0, 1.0, 1.0, 1.0\n"),
      {"MeshFamilies", "",
       "*NODE\n11, 3.0, 0.0, 0.0\n12, 4.0, 0.0, 0.0\n13, 3.0, 1.0, 0.0\n14, 3.0, 0.0, 1.0\n"
       "*ELEMENT_LTET\n2, 2, 11, 12, 13, 14\n"
       "*NODE\n21, 5.0, 0.0, 0.0\n22, 6.0, 0.0, 0.0\n23, 6.0, 1.0, 0.0\n24, 5.0, 1.0, 0.0\n"
       "25, 5.0, 0.0, 1.0\n26, 6.0, 0.0, 1.0\n27, 6.0, 1.0, 1.0\n28, 5.0, 1.0, 1.0\n"
       "*ELEMENT_LHEX\n3, 3, 21, 22, 23, 24, 25, 26, 27, 28\n"
       "*NODE\n31, 7.0, 0.0, 0.0\n32, 8.0, 0.0, 0.0\n33, 7.0, 1.0, 0.0\n34, 7.0, 0.0, 1.0\n35, 8.0, 0.0, 1.0\n"
       "36, 7.0, 1.0, 1.0\n*ELEMENT_LPRISM\n4, 4, 31, 32, 33, 34, 35, 36\n"
       "*NODE\n41, 9.0, 0.0, 0.0\n42, 10.0, 0.0, 0.0\n43, 10.0, 1.0, 0.0\n44, 9.0, 1.0, 0.0\n"
       "*ELEMENT_SHELL\n5, 5, 41, 42, 43, 44\n"
       "*PART\n\"tet\"\n2, 1\n*PART\n\"hex\"\n3, 1\n*PART\n\"prism\"\n4, 1\n*PART\n\"shell\"\n5, 1, 0, 0.01\n"
       "*RELOCATE_NODE\n9, 2.5, 0.0, 0.0\n"},
      {"Loads", "",
       "*CURVE\n5\n0.0, 1.0\n1.0, 1.0\n*SET_NODE\n3\n5, 6, 7, 8\n*SET_NODE\n6\n1, 2, 3, 4\n*SET_FACE\n4\n5, 6, 7, 8\n"
       "*COORDINATE_SYSTEM_FIXED\n9, 0.5, 0.5, 0.5\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
       "*LOAD_FORCE\n\"tip\"\n5\nNS, 3, 3, 5, 0, 0, 0, 0\n*LOAD_GRAVITY\n3, 5, 0, 0, 1.0\n"
       "*LOAD_PRESSURE\n\"top\"\nFS, 4, 5, 0, 0, 0, 0, 0\n*LOAD_SHEAR\nFS, 4, 5, 0, 0, 0, 0, 0\n"
       "*LOAD_CENTRIFUGAL\n\"spin\"\nP, 1, 5, 9, 0, 0, 1\n*LOAD_DAMPING\n\"settle\"\nP, 1, 5, 0.0, 0.0, 0.0, 0\n"
       "*LOAD_FORCE_INTERACT\n\"push\"\n7\nP, 1, P, 1, 5, 0, 0, 1\n*LOAD_EM_CABLE\n\"pair\"\n8\n1, 1, 5, 5, 1.5e-6\n"
       "*RADIAL_DEFORMATION\n\"swell\"\n4\nP, 1, 0.0, 0\n"},
      {"AirBlast", "",
       "*LOAD_AIR_BLAST\n\"charge\"\n3\nP, 1, 2.0, -5.0, 0.5, 0.5, 0, 0\n1, 3, 0.0, 0.0, 1, 0.3\n"},
      // The coupling starts after the end: set up, never exchanging.
      {"Apollo", "", "*COUPLING_APOLLO\nblast\nP, 1, 2, 1.0e10, 0.0, 2.0, 1e-6, 2e-6\n"},
      {"Undex", "",
       "*LOAD_UNDEX\n\"charge\"\n4\nP, 1, -1.0, 0.5, 0.5, Y, 10.0\n1.0, 1600.0, 1.67e9, 1019.0, 0.18, 0.185, 1.3, 1.04e8\n"
       "0.8, 2.0, 0.5, 1.0, 0.2\n"},
      file("HigherOrderElements", "routes/higher_order.k"),
      {"InitialState", "",
       "*INITIAL_STATE\n1, 2, 1, 1, 0.125\n1.0, 0.0, 0.0\n0.0, 1.0, 0.0\n0.0, 0.0, 1.0\n"
       "0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"},
      // Objects of the library: a cube of nodes; the stand-in library's
      // steel card has a Poisson's ratio it refuses alike on both routes.
      {"Objects", "", "*OBJECT\n\"cube\", 1, 1\n1, 1, 1, 100\n0, 0, 0, 5, 0, 0\n", Outcome::kRuns, {}, {}, "", true},
      {"MaterialObject", "", "*MAT_OBJECT\n\"steel\", 5, 1, 1\n", Outcome::kRefused, {}, {}, "", true},
      // Contact, components, outputs and controls of the test decks.
      file("ContactAccuracy", "contact/bars_accuracy.k"),
      file("ContactRelaxation", "contact/relaxation.k"),
      file("ContactForceOutput", "contact/block_press.k"),
      file("InitialContact", "contact/initial_contact.k"),
      file("Teleport", "contact/bars_teleport.k"),
      file("ElementFreeCylinder", "contact/efc_cylinder_drop.k"),
      file("BoxComponent", "components/box_run.k"),
      file("NodeToFaceTies", "merge/node_to_face.k"),
      file("TiesThatFail", "merge/tie_failure.k"),
      file("CohesiveTies", "merge/tie_cohesive.k"),
      file("BoltTies", "merge/tie_bolt.k"),
      file("DuplicatedNodes", "merge/duplicated_nodes.k"),
      file("FunctionTies", "merge/tie_failure.k", "*MERGE_FAILURE_FORCE\n1, 1000.0, 0.0, 1.0, 2.0, 0.0",
           "*MERGE_FAILURE_FUNCTION\n1, 5\n*FUNCTION\n5\nfnorm / 1000.0"),
      file("RigidBodyInertia", "rigid/inertia.k"),
      file("RigidBodiesMerged", "rigid/merge_add_nodes.k"),
      file("RigidBodyDamping", "rigid/damping.k"),
      file("RigidBodyJoint", "rigid/pendulum.k", "*TIME\n3.0, 0.0, 0.0, 2.0e-4", "*TIME\n0.01, 0.0, 0.0, 2.0e-4"),
      file("RigidConnector", "rigid/connector.k", "*TIME\n0.02, 0.0, 0.0, 1.0e-5", "*TIME\n1.0e-4, 0.0, 0.0, 1.0e-5"),
      file("AddedMass", "added_mass/bar_period.k", "*TIME\n3.2e-3, 0.8", "*TIME\n2.0e-4, 0.8"),
      file("ActivateElements", "activate/bar_two_parts.k", "*TIME\n3.2e-3, 0.8", "*TIME\n2.0e-4, 0.8"),
      file("Petrify", "petrify/bar_push.k"),
      file("FragmentCleanup", "fragments/blocks.k", "*END", "*FRAGMENT_CLEANUP\n\"all of C\"\n4\n3, 0.0, 0.0, 0.0\n*END"),
      file("NodeSplittingRegularized", "splitting/bar_pull_hexq.k", "*END",
           "*REGULARIZE\nP, 2, 0.5, 1.0, 0.0, 0.0, 0.0, 2.0\nALL, 0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0\n*END"),
      file("ElementFreeRigidBodies", "rigid/element_free.k", "*TIME\n0.05,", "*TIME\n0.002,"),
      file("InitialTemperature", "thermal/free_expansion.k", "*TIME\n0.2, 0.8", "*TIME\n2.0e-3, 0.8"),
      file("HeatConduction", "thermal/bar_conduction.k", "*TIME\n1.2, 0.7", "*TIME\n2.0e-2, 0.7"),
      file("BodyHeat", "thermal/block_heat.k"),
      file("FrictionHeat", "thermal/block_slide_heat.k", "*TIME\n0.008, 0.6", "*TIME\n0.001, 0.6"),
      file("Radiation", "thermal/hot_cube_radiation.k", "*TIME\n0.5, 0.8", "*TIME\n0.02, 0.8"),
      file("ContactHeat", "thermal/blocks_contact_heat.k", "*TIME\n0.2, 0.7", "*TIME\n2.0e-3, 0.7"),
      file("TieHeat", "thermal/tie_heat.k", "*TIME\n0.02, 0.7", "*TIME\n1.0e-3, 0.7"),
      file("ShadowedSurfaceHeat", "thermal/shadowed_flux.k", "*TIME\n0.02, 0.7", "*TIME\n2.0e-3, 0.7"),
      file("SurfaceHeat", "thermal/block_heat.k", "*LOAD_THERMAL_BODY\n\"ten gigawatt per cubic metre\"\n6, P, 1, 7, 1.0, 0.0, 0.0, 0",
           "*LOAD_THERMAL_SURFACE\n\"flux\"\n6, FS, 4, 7, 1.0, 0.0, 0.0, 0\n0, 0"),
      file("ElementCleanup", "activate/bar_two_parts.k", "*TIME\n3.2e-3, 0.8",
           "*TIME\n2.0e-4, 0.8\n*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 1.0e-4\n*FUNCTION\n32, 0, 0, 0, 0, 0\nz - 0.7\n*CLEANUP_ELEMENT\n"
           "\"far end\"\n4, 0\nP, 2, 31, 32, 0\n*DEFINE_ELEMENT_SET\n\"far\"\n5\nP, 2, 32, 1, 0.0"),
      file("BoltFailure", "activate/bolt_bar.k", "*TIME\n1.0e-3, 0.8", "*TIME\n1.0e-4, 0.8"),
      file("BoltFailureByContact", "contact/bolt_press.k"),
      file("PeriodicRing", "periodic/bar_ring.k", "*TIME\n1.0e-4, 0.8", "*TIME\n2.0e-5, 0.8"),
      file("JIntegral", "output/j_integral_strip.k"),
      file("Rebars", "rebar/axial_block.k", "*TIME\n1.0e-2", "*TIME\n1.0e-3"),
      file("RebarCage", "rebar/cage_block.k", "*TIME\n1.0e-2", "*TIME\n1.0e-3"),
      file("RebarCoupling", "rebar/axial_block.k", "*END", "*COUPLING_REBAR\n\"tie\"\n1\nP, 2, P, 3, 1\n*END"),
      file("RebarInitialState", "rebar/axial_block.k", "*END",
           "*INITIAL_STATE_REBAR\n2, 0.05, 0.2, 0.1, 0.001, 50.0e6\n2, 0.05, 0.2, 0.2, 0.002, 80.0e6\n*END"),
      // The second spellings of the rebar commands.
      {"RebarSecondSpellings", "rebar/axial_block.k",
       "*COUPLING_QUARROW\n\"tie\"\n1\nP, 2, P, 1, 0\n*INITIAL_STATE_QUARROW\n2, 0.05, 0.2, 0.1, 0.001, 50.0e6\n",
       Outcome::kRuns, "*ELEMENT_REBAR", "*ELEMENT_QUARROW"},
      file("RebarCageSecondSpelling", "rebar/cage_block.k", "*COMPONENT_REBAR", "*COMPONENT_QUARROW"),
      file("RebarMerge", "rebar/split_bar.k", "*END", "*MERGE_DUPLICATED_NODES\nP, 2, P, 2, 1.0e-6, 1\n*END"),
      file("RebarContact", "rebar/bar_tip_impact.k", "*TIME\n3.0e-3", "*TIME\n5.0e-4"),
      file("RebarSensor", "rebar/axial_block.k", "*END", "*OUTPUT_SENSOR\n\"bar\"\n7, -8, 0.1, 0.1, 0.5, 0.0\n*END"),
      file("Springback", "forming/springback_strip.k"),
      file("TrimSlab", "trim/slab_plate.k"),
      file("TrimHole", "trim/hole_plate.k"),
      file("Trim", "trim/trim_blank.k"),
      file("SheetForming", "forming/sheet_hex.k", "*FORMING\n1\n", "*FORMING\n1\n*INITIAL_THICKNESS\n5, 1.25\n20, 1.25\n"),
      file("OutputForming", "forming/sheet_prism.k", "*FORMING", "*OUTPUT_FORMING"),
      file("SensorExtended", "output/sensor_extended_block.k"),
      file("SensorPath", "output/sensor_path_bar.k"),
      file("SensorThickness", "output/sensor_thickness_walls.k"),
      file("UserCollection", "output/user_collection_block.k"),
      file("UserOutput", "output/user_output_block.k"),
      file("WitnessPlate", "output/witness_taylor.k"),
      file("SmoothPressure", "gpu/smooth_checker.k"),
      file("MassScaling", "mass_scaling/sms_block.k"),
      file("MassScalingVariants", "mass_scaling/variant_block.k", "*END",
           "*SMS_CLUSTER\nP, 1, 3.0, 0.015, 1, 0.0\n*SMS_LINEAR\n7\nP, 1, 2.0, 2.0, 0.04, 0.02, 0.02\n1, 2, 0\n0, 1, 0\n"
           "0, 0, 1\n*SMS_ROLLING\n3\nP, 1, 0.5, 0.0, 0.0\n*END"),
      file("ElementSmoothing", "mass_scaling/variant_block.k", "*END",
           "*CHANGE_P-ORDER\nP, 1, 2\n*LOAD_ELEMENT_SMOOTHING\n\"smooth\"\n3\nP, 1, 1.0e-5, 0.5, 0.0, 1.0, 0.1\n*END"),
      file("FrequencyCutoff", "mass_scaling/variant_block.k", "*END",
           "*FREQUENCY_CUTOFF\n\"block\"\n4\nP, 1, 3.0e-6, 0.0, 0.0, 0.0, 1, 0.5, 4.0\n0.0, 2.0\n*END"),
      file("MassBalancing", "verification/bar_wave_tetq.k", "*END",
           "*BALANCE_MASS\n\"bar\"\n2, 1\n1, 0, 0.6, 3.0\n*END"),
      file("MassBalancingSurface", "verification/bar_wave_tetq.k", "*END",
           "*GEOMETRY_BOX\n3\n-1, -1, -1, 0.03, 1, 1\n*BALANCE_SURFACE_MASS\n5, 0\n1, 3, 0.0, 0.0\n*END"),
      file("BinaryMesh", "mesh/cube_include.k", "*INCLUDE\ncube.kbm",
           "*INCLUDE_BINARY\n" + std::string(KORVANE_TEST_DECKS) + "/mesh/cube.kbm"),
      // A deck that stops itself after its debug note.
      {"OutputError", "health/output_error.k", "", Outcome::kRefused},
      {"Cards", "",
       "*COMPONENT_BOX_IRREGULAR\n\"irregular\"\n2, 1, 1, 1, 1\n3, 0, 0, 4, 0, 0\n4, 1, 0, 3, 1, 0\n3, 0, 1, 4, 0, 1\n"
       "4, 1, 1, 3, 1, 1\n*EOS_TAIT\n\"water\"\n2, 7.15, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*EOS_GRUNEISEN\n\"steel\"\n1, 1.49, 2.17, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*EOS_GENERIC\n\"gas\"\n3, 1.5, 5, 5\n*CURVE\n5\n0.0, 0.0\n1.0, 1.0\n"
       "*INITIAL_DISPLACEMENT\nN, 9, 0.0, 0.0, 0.001\n*EROSION_CRITERION\n1\nP, 1, 0.5, 0, 0, 0, 0, 0\n"
       "*PARAMETER_DEFAULT\nother = 7\n*TRANSFORM\ndefault\n*TRANSFORM_END\n0\n"},
      {"GpuCardsAndTables", "",
       "*GPU\n0, 0, 0, 0\n*GPU_DEVICE\n0\n*GPU_PRIORITY\n0\n*GPU_MEMORY\n0, 0\n"
       "*GPU_ADVANCED\n0, 0, 0, 0, 0, 0, 0, 0\n0\n0\n0\n0\n0\n0\n"
       "*FUNCTION\n19, 0, 0, 0, 0, 0\n100 * epsp + 2 * T\n*FUNCTION_DISCRETIZE\n3, 19\nepsp, 0.0, 1.0, 3, 0\n"
       "T, 300, 400, 3, 1\nx, 0, 0, 0, 0\n, 0, 0, 0, 0\n"},
      {"DamageFields", "",
       "*PARAMETER\nseed = 3\n*FUNCTION\n5\n0.1 + x\n*INITIAL_DAMAGE_FUNCTION\nP, 1, 5, 0\n"
       "*INITIAL_DAMAGE_RANDOM\nP, 1, 1.0e9, 10.0, 0.9, 0.0, 0, 0\n0\n"
       "*INITIAL_DAMAGE_SURFACE_RANDOM\nP, 1, 0.001, 2.0, 0.8, 0.0, 0, 0\n*MAP\n22, 1, 1, 1\n0.3\n"
       "*INITIAL_DAMAGE_MAP\n3\nP, 1, 22, 0, 1.0e-6, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0\n"
       "*OUTPUT_DAMAGE_MAP\n\"fine\"\n12\n1, 4, 4, 4, 0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n"
       "*INITIAL_YIELD_STRESS_RANDOM\nP, 1, 2.0e6, 3.0, 2.0e8, 6.0e8, 0.0, 0.0\n"
       "*RANDOM_FLOW_STRESS_VARIATION\n\"scatter\"\n5\nP, 1, 0.1, 1.0, 0.0\n"},
      {"InitialStateFunctions", "",
       "*FUNCTION\n41, 0, 0, 0, 0, 0\n1.0e6 + 0.0 * z\n*FUNCTION\n42, 0, 0, 0, 0, 0\n1.0e-4 * x\n"
       "*INITIAL_STRESS_FUNCTION\nP, 1, 41, 0, 0, 41, 0, 0\n0\n*INITIAL_STRAIN_FUNCTION\n2\nP, 1, 0, 42, 0, 0, 0, 0\n"
       "*INITIAL_PLASTIC_STRAIN_FUNCTION\n3, P, 1, 42, 0\n*INITIAL_STATE_FUNCTION\n4\nP, 1, 1, 42\n"},
      material("SurfaceFlaws",
               "*MAT_GLASS\n\"g\"\n1, 2500, 7.0e10, 0.22, 0, 0, 0, 0\n0.5, 1.0e-5, 5.0e7, 7.0e5, 1.0e-3, 2.0\n",
               "*PARAMETER\nseed = 5\n*INITIAL_FLAW_SURFACE_RANDOM\n1\nP, 1, 1.0e5, 1.0e-3, 2.0e-4, 0.5\n"),
      material("WeldSimulationImport",
               "*MAT_JC\n\"steel\"\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n",
               "*INITIAL_STATE_WELDSIM\n1, 0, 0, 0, 0, 0, 0\n1, 3.0e8, 0.01, 0, 0, 0, 0\n2, 3.5e8, 0.01, 0, 0, 0, 0\n3, 3.0e8, 0.01, 0, 0, 0, 0\n4, 3.5e8, 0.01, 0, 0, 0, 0\n5, 3.0e8, 0.01, 0, 0, 0, 0\n6, 3.5e8, 0.01, 0, 0, 0, 0\n7, 3.0e8, 0.01, 0, 0, 0, 0\n8, 3.5e8, 0.01, 0, 0, 0, 0\n"
               "*INITIAL_STRESS_WELDSIM\n0\n1, 1.0e6, 2.0e6, 0, 0, 0, 0\n2, 1.0e6, 2.0e6, 0, 0, 0, 0\n3, 1.0e6, 2.0e6, 0, 0, 0, 0\n4, 1.0e6, 2.0e6, 0, 0, 0, 0\n5, 1.0e6, 2.0e6, 0, 0, 0, 0\n6, 1.0e6, 2.0e6, 0, 0, 0, 0\n7, 1.0e6, 2.0e6, 0, 0, 0, 0\n8, 1.0e6, 2.0e6, 0, 0, 0, 0\n*INITIAL_STRESS_NODE\n2.0\n1, 1.0e6, 0, 0, 0, 0, 0\n"),
      material("HeatAffectedZones",
               "*MAT_JC\n\"steel\"\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n",
               "*CURVE\n77\n0.0, 3.0e8\n0.5, 7.0e8\n*CURVE\n78\n0.0, 0.3\n0.4, 0.0\n*PATH\n79\n0.0, 0.0, -1.0\n0.0, 0.0, 2.0\n"
               "*INITIAL_STATE_HAZ\nPATH, 79, P, 1, 77, 78\n*INITIAL_STATE_HAZ\nPS, -100, P, 1, 77, 0\n"),
      {"Remap", "", "*REMAP\n1\n1, 1, 1, 1, 1, 1, 0, 2\n"},
      {"Refine", "", "*GEOMETRY_BOX\n3\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*REFINE\nP, 1, 2, 3, 0, 0.0, 30.0, 0\n"},
      // A border face of the model as it stands (refining the block would
      // split the face it names).
      {"RefineInterface", "", "*REFINE_INTERFACE\n1, 2, 3, 4\n"},
      {"CollapsePartThickness", "", "*COLLAPSE_PART_THICKNESS\n1\nP, 1\n"},
      {"RemeshBox", "", "*COMPONENT_BOX\n2, 1, 2, 1, 1\n3.0, 0.0, 0.0, 4.0, 1.0, 1.0, 1, 3\n"},
      {"RedistributeMeshCartesian", "",
       "*REDISTRIBUTE_MESH_CARTESIAN\n3\nP, 1, 7, 0.0, 2.0, 0.0, 0.0, 0\n0.5, 0.5, 0.0\n"},
      {"SubdividePartThickness", "",
       "*SUBDIVIDE_PART_THICKNESS\n\"layers\"\n5\n1, 8, 0.5, 0.5, 2.0, 0\n*TABLE\n8, 5, 0\n1, 1.0, 2, 0, 0\n"},
      // A density variation acts on the explosive that keeps a relative
      // density, lit on the emulated device; on the steel block it would
      // take nothing and is refused alike on both routes.
      {"InitialDensity", "materials/jwl_block.k",
       "*DETONATION\n1, 0\nP, 1, 0.0, 0.005, 0.005, 2.0e-7, 0, 0\n0\n*FUNCTION\n52, 0, 0, 0, 0, 0\n1500.0 + 0.0 * x\n"
       "*INITIAL_DENSITY\n\"pressed\"\n3, P, 1, 52\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      refused("InitialDensityOnSteel",
              "*FUNCTION\n52, 0, 0, 0, 0, 0\n7800.0 + 0.0 * x\n*INITIAL_DENSITY\n\"even\"\n3, P, 1, 52\n"),
      {"DeckScripts", "",
       "*SCRIPT_PYTHON\nlib.py\n*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.lift(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n"
       "0, 0, 0, 0, 0, 0, 0\n"},
      // Generated spheres (cube form and swept sector), bolts, pipes,
      // cylinders and prepacked spheres.
      {"SphereGenerator", "",
       "*COMPONENT_SPHERE\n2, 1, 2, 0, 0, 0\n0.0, 0.0, 5.0, 0.01, 0.0\n"
       "*COMPONENT_SPHERE\n3, 1, 2, 2, 0, 90\n0.0, 0.0, 6.0, 0.01, 0.005\n"},
      {"BoltGenerator", "", "*COMPONENT_BOLT\n2, 1, 1, 1, 1, 0, 0\n0.01, 0.02, 0.01, 0.005, 0.03, 0.0\n"},
      {"PipeGenerator", "",
       "*COMPONENT_PIPE\n2, 1, 2, 4, 2, 0, 0.0, 0.0\n0.0, 0.0, 5.0, 0.0, 0.0, 6.0, 0.01, 0.02\n0.0, 0.0\n"
       "*COMPONENT_CYLINDER\n3, 1, 2, 4, 0, 1\n0.0, 0.0, 7.0, 0.0, 0.0, 8.0, 0.01, 0.02\n"},
      {"PrepackedSpheres", "",
       "*GEOMETRY_SPHERE\n901\n0.0, 0.0, 9.0, 0.05\n*COMPONENT_SPHERE_PREPACKED\n\"packed\"\n2, 1, 2, 0, 0, 0\n"
       "901, 0.01, 0.0\n"},
      // Mesh transforms (cartesian and cylindrical) and part changes.
      {"MeshTransforms", "",
       "*CURVE\n931\n0.0, 0.001\n1.0, 0.001\n*COORDINATE_SYSTEM_FIXED\n932, 0.0, 0.0, 0.0\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n"
       "*TRANSFORM_MESH_CARTESIAN\n\"shift\"\n1, P, 1, 0, 931, 0, 0\n"
       "*TRANSFORM_MESH_CYLINDRICAL\n2, P, 1, 932, 931, 931, 0, 931\n"},
      {"ChangePartId", "", "*PART\n\"moved\"\n933, 1\n*CHANGE_PART_ID\n\"all\"\n1\n1, 933, 0, 1\n"},
      // Mesh smoothing of the block raised to quadratic order, every field
      // given (a cylindrical system on the second line).
      {"SmoothMesh", "",
       "*CHANGE_P-ORDER\nP, 1, 2\n*COORDINATE_SYSTEM_FIXED\n934, 0.0, 0.0, 0.0\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n"
       "*SMOOTH_MESH\n\"curved\"\nP, 1, 30.0, 1, 0, 1, 5.0, 0\n934, 0\n"},
      // Bolts need a bolt and its nut; a nut beside the block is not found
      // alike on both routes.
      refused("Bolts",
              "*NODE\n51, 0.0, 0.0, 1.0\n52, 1.0, 0.0, 1.0\n53, 1.0, 1.0, 1.0\n54, 0.0, 1.0, 1.0\n55, 0.0, 0.0, 2.0\n"
              "56, 1.0, 0.0, 2.0\n57, 1.0, 1.0, 2.0\n58, 0.0, 1.0, 2.0\n*ELEMENT_SOLID\n2, 2, 51, 52, 53, 54, 55, 56, 57, 58\n"
              "*PART\n\"nut\"\n2, 1\n*CURVE\n5\n0.0, 0.0\n1.0, 1.0\n*PRESTRESS_BOLT\n1, 2, 5, 1.0e6, 0, 0, 0\n"
              "*PRESTRESS_BLIND_HOLE_BOLT\n1, 2, 5, 1.0e6, 0, 0\n"),
      // Materials: one block per model, each card under every name it has.
      file("JohnsonCook", "materials/jc_eos_block.k"),
      file("Metal", "materials/metal_block.k"),
      file("Forming", "materials/forming_block.k"),
      file("FormingR", "materials/forming_r_block.k"),
      file("Granular", "materials/granular_block.k"),
      file("GranularCap", "materials/granular_cap_block.k"),
      file("Fluid", "health/fluid_bar.k"),
      // Orthotropic solids need material directions, which are not built:
      // both routes stop at the start-up alike.
      {"Orthotropic", "materials/orthotropic_block.k", "", Outcome::kRefused},
      {"MultilayerOrthotropic", "materials/ml_orthotropic_block.k", "", Outcome::kRefused},
      file("JohnsonHolmquistCeramic", "materials/jh_ceramic_block.k"),
      file("HolmquistJohnsonCookConcrete", "materials/hjc_block.k"),
      file("JohnsonHolmquistCookConcrete", "materials/hjc_block.k", "*MAT_HJC_CONCRETE", "*MAT_JHC_CONCRETE"),
      file("Foam", "materials/foam_block.k"),
      file("ViscousFoam", "materials/viscous_foam_block.k"),
      file("Creep", "materials/creep_block.k"),
      file("MooneyRivlin", "materials/rubber_block.k"),
      file("Yeoh", "materials/yeoh_block.k"),
      file("JohnsonCookField", "materials/jc_field_block.k"),
      file("Tissue", "materials/tissue_block.k"),
      file("Ceramic", "materials/ceramic_block.k"),
      file("ViscoPlastic", "materials/vp_block.k"),
      file("Concrete2017", "materials/concrete2017_block.k"),
      file("Concrete2018", "materials/concrete2018_block.k"),
      file("Concrete2021", "materials/concrete_block.k"),
      file("ConcreteInternal", "materials/concrete_internal_block.k"),
      file("MmConcrete", "materials/mm_concrete_block.k"),
      file("Cable", "materials/cable_block.k"),
      file("PowderBurn", "materials/powder_block.k"),
      file("PowderBurnPorous", "materials/powder_porous_block.k"),
      {"PowderBurnChamber", "materials/powder_chamber.k", "", Outcome::kRuns, {}, {}, "--gpu 0"},
      file("BergstromBoyce", "materials/bergstrom_boyce_block.k"),
      file("BergstromBoyceClassic", "materials/bergstrom_boyce_classic_block.k"),
      file("BergstromBoyceClassicLongName", "materials/bergstrom_boyce_classic_block.k", "*MAT_BB",
           "*MAT_BERGSTROM_BOYCE_CLASSIC"),
      file("ZerilliArmstrong", "materials/za_block.k"),
      file("HoekBrown", "materials/hoek_brown_block.k"),
      file("Hybrix", "materials/hybrix_block.k"),
      file("Fabric", "materials/fabric_block.k"),
      file("FabricIsotropic", "materials/fabric_isotropic_block.k"),
      file("LeeTarver", "materials/lee_tarver_block.k"),
      file("Trip", "materials/trip_block.k"),
      file("CamClay", "materials/cam_clay_block.k"),
      file("Hss", "materials/hss_block.k"),
      file("Vendrup", "materials/vendrup_block.k"),
      file("MmCeramic", "materials/mm_ceramic_block.k"),
      file("MmCeramicShortName", "materials/mm_ceramic_block.k", "*MAT_MM_CERAMIC", "*MAT_MMC"),
      file("MmOstCeramic", "materials/mm_ost_ceramic_block.k"),
      file("MmOstCeramicShortName", "materials/mm_ost_ceramic_block.k", "*MAT_MM_OST_CERAMIC", "*MAT_MMC_OST"),
      file("HotForming", "materials/hot_forming_block.k"),
      file("HotFormingLegacy", "materials/hot_forming_legacy_block.k"),
      file("SteinbergGuinan", "materials/sg_block.k"),
      file("SteinbergGuinanShortName", "materials/sg_block.k", "*MAT_STEINBERG_GUINAN", "*MAT_SG"),
      file("Mhjc", "materials/mhjc_block.k"),
      file("Icoce", "materials/icoce_block.k"),
      material("Rigid", "*MAT_RIGID\n1, 7800.0, 210.0e9, 0.3\n"),
      material("Glass", "*MAT_GLASS\n\"g\"\n1, 2500, 7.0e10, 0.22, 0, 0, 0, 0\n0.5, 1.0e-5, 5.0e7, 7.0e5, 1.0e-3, 2.0\n"),
      material("Battery", "*MAT_BATTERY\n\"b\"\n1, 2000, 1.0e9, 0.25, 0, 0, 0, 0\n7, 1000, 0.005, 1.0e8, 2.0e7, 3.0, 1.0e-4\n",
               "*CURVE\n7\n0, 1.0e7\n1, 1.1e8\n"),
      material("Brintel", "*MAT_BRINTEL\n\"b\"\n1, 7800, 2.1e11, 0.3, 0, 0, 0, 0\nfcn(9), 0, 0, 0, 0, 0, 0, 0\n",
               "*FUNCTION\n9, 0, 0, 0, 0, 0\n2.0e8 + 5.0e8 * epsp\n"),
      material("FunctionHypo", "*MAT_FUNCTION_HYPO\n\"b\"\n1, 7800, 2.1e11, 0.3, 0, 0, 0, 0\nfcn(9), 0, 0, 0, 0, 0, 0, 0\n",
               "*FUNCTION\n9, 0, 0, 0, 0, 0\n2.0e8 + 5.0e8 * epsp\n"),
      material("FunctionHyper", "*MAT_FUNCTION_HYPER\n\"h\"\n1, 1100, 0, 0, 0, 0, 0, 0\n7\n",
               "*FUNCTION\n7, 0, 0, 0, 0, 0\n1.0e6 * (I1bar - 3) + 2.0e5 * (I2bar - 3) + 0.5e8 * (Jvol - 1) * (Jvol - 1)\n"),
      material("FibreComposite",
               "*MAT_ORTHOTROPIC_2\n\"o\"\n1, 1500, 1.0e9, 0.3, 5.0e9, 0, 0, 0\n0, 0, -1, 1, 1, 0, 30, 0\n7, 0.4, 0, 0, 0, 0\n",
               "*CURVE\n7\n0, 2.0e9\n1, 3.0e9\n"),
      // Materials of the GPU engine alone run on the emulated device.
      {"ExplosiveInitiation", "materials/explosive_initiation_block.k", "", Outcome::kRuns, {}, {}, "--gpu 0"},
      {"ExplosiveHvrb", "materials/explosive_hvrb_block.k", "", Outcome::kRuns, {}, {}, "--gpu 0"},
      // The programmed-burn explosive burns on the engine only: refused on
      // the CPU path, lit by a detonation point on the emulated device.
      {"UnlitExplosive", "materials/jwl_block.k", "", Outcome::kRefused},
      {"ExplosiveDetonation", "materials/jwl_block.k", "*DETONATION\n1, 0\nP, 1, 0.0, 0.005, 0.005, 2.0e-7, 0, 0\n0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // Particle domains: gas, explosive and soil sub-domains around the
      // block, a detonation point and list records; smoothed particles stop
      // the run on the CPU path alike on both routes.
      {"ParticleDomain", "",
       "*PARTICLE_DOMAIN\nP, 1, 3000, 0.3, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n0, 0, 0, 1, 2, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*GEOMETRY_BOX\n6\n1.2, -1.0, -1.0, 2.0, 2.0, 2.0\n"
       "*GEOMETRY_SPHERE\n7\n-0.5, -0.5, -0.5, 0.3, 0.0\n"
       "*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_HE\n\"charge\"\n2, 300\nTNT, 7, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_SOIL\n\"sand\"\n3, 0\nDRY, 6, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_DETONATION\n\"centre\"\n7\n-0.5, -0.5, -0.5, 1.0e-6, 0.0, 0, 0, 2\n",
       Outcome::kRuns},
      // The node coordinates written to a node file at the end of the run.
      {"NodeFile", "", "*SAED\n2\nnodes.txt\n", Outcome::kRuns},
      // Air around the block kept as the fill placed it, with a clean-up
      // record that still acts during the run.
      {"ParticlesKeptAsPlaced", "",
       "*PARTICLE_DOMAIN\nP, 1, 3000, 0.3, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n0, 0, 0, 1, 2, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*GEOMETRY_BOX\n6\n1.2, -1.0, -1.0, 2.0, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"air\"\n10, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_DOMAIN_CLEANUP\n\"beside\"\n10, 1.0e-6, 6, 1, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n"
       "*INITIAL_STATE_PBLAST\n0, 0, 0\n0, 0, 0.0, 0.0, 0.0\n",
       Outcome::kRuns},
      // The blast-load export over every face of a block in a gas charge.
      {"ExportPressure", "",
       "*PARTICLE_DOMAIN\nALL, 0, 500, 0.0, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, -0.1, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"charge\"\n1, 0\nUSER, 5, 0, 0, 0, 0, 0, 0\n10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*EXPORT_PRESSURE\nALL, 0, 1, 8, 1.0e-6, 0.2\n",
       Outcome::kRuns},
      // Particle sources: the block's elements replaced by grains of its
      // reserve when they erode, clean-up records and a prescribed shock
      // state in a box beside it.
      {"ParticleSources", "",
       "*PARTICLE_DOMAIN\nP, 1, 3000, 0.3, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n0, 0, 0, 1, 2, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*GEOMETRY_BOX\n6\n1.2, -1.0, -1.0, 2.0, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"air\"\n10, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PERODE\n1, 200, 0, 0, 0.0, 0.0, 0.0\n"
       "*PARTICLE_DOMAIN_CLEANUP\n\"beside\"\n10, 1.0e-6, 6, 1, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n"
       "*CLEANUP_PARTICLE_SPH\n\"again\"\n10, 2.0e-6, 6, 0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n"
       "*CURVE\n77\n0.0, 1013000.0\n1.0, 1013000.0\n"
       "*PARTICLE_PRESCRIBE_STATE\n\"shock\"\n1\n6, 77, 1.0e-6, 1.0, 0.0, 0.0, 0.0\n",
       Outcome::kRuns},
      // Smoothed-particle sources on the GPU particle path: the block turned
      // into particles of its reserve (relaxed) when cleaned up, with the
      // erosion those particles drive, and a water tunnel beside it.
      {"SmoothedParticleSources", "",
       "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*MAT_FLUID\n\"water\"\n3, 1000.0, 2.0e6\n"
       "*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 3.0, 2.0, 2.0\n0, 1, 1, 0, 1, 1\n0.0, 0, 0\n"
       "*E2S_CONTROL\n1, 0.15, 2.5, 0.02\n*GEOMETRY_PART\n\"block\"\n9\n1\n"
       "*PARTICLE_SPH\n\"steel\"\n3, 1200\n2, 9, 0, 0, 0, 2, 0, 0\n0.1, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*EROSION_CRITERION_SPH_DRIVEN\n7\n1, 0, 0.3, 0.06\n"
       "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 5.0e-6\n*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n"
       "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n"
       "*GEOMETRY_BOX\n5\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n"
       "*PARTICLE_SPH\n\"water\"\n4, 1000\n3, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*SPH_WATER_TUNNEL\n\"tunnel\"\n4\n5.0, 0.0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // The jet of a smoothed-particle sub-domain followed along its axis,
      // and a slab of one held against leaving a plane.
      {"SmoothedParticleJet", "",
       "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n2.4, 0.4, 0.2, 2.6, 0.6, 0.8\n"
       "*PARTICLE_SPH\n\"jet\"\n3, 300\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, 50.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.5, 0.0, 0.0, 100.0\n"
       "*PARTICLE_SPH_JET\n3, 2\n2.5, 0.5, 0.1, 2.5, 0.5, 1.0, 0.2, 0.05\n20.0, 0.0, 0.0, 0.0, 0.0, 0.0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      {"SmoothedParticleSlab", "",
       "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n2.3, 0.3, 0.2, 2.7, 0.7, 0.3\n"
       "*PARTICLE_SPH\n\"slab\"\n3, 300\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, 10.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "*PARTICLE_SPH_JET_LSC\n3, 0\n2.2, 0.2, 0.1, 0.3, 2.0\n2.8, 0.2, 0.1\n2.2, 0.8, 0.1\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      {"SmoothedParticlesOnTheCpu", "",
       "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
       "*PARTICLE_SPH\n\"listed\"\n3, 0\n2, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_SPH_LIST\n3, 2.5, 0.5, 0.5, 0.01, 0.05, 0\n3, 2.6, 0.5, 0.5, 0.01, 0.05, 0\n",
       Outcome::kRefused},
      // Generators that write files for later runs: a particle distribution
      // in a box beside the block, the block's lattice fill, components.
      {"ParticleDistribution", "",
       "*GEOMETRY_BOX\n7\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n*GENERATE_PARTICLE_DISTRIBUTION\n\"beside\"\n4, 0\n"
       "7, 0, 0.25, 0, 0, 0\n0, 0, 4, 1\n"},
      {"LatticeFill", "", "*QUILLON\n1, 0.25\n"},
      // A weld along the foot of a web standing on the block: a generation
      // run, which ends after writing the weld deck.
      {"Weld", "",
       "*NODE\n11, 0.4, 0.0, 1.0\n12, 0.6, 0.0, 1.0\n13, 0.6, 1.0, 1.0\n14, 0.4, 1.0, 1.0\n15, 0.4, 0.0, 1.5\n"
       "16, 0.6, 0.0, 1.5\n17, 0.6, 1.0, 1.5\n18, 0.4, 1.0, 1.5\n*ELEMENT_SOLID\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n"
       "*PART\n\"web\"\n2, 1\n*SET_NODE\n30\n12, 13\n*WELD\n30, 2, 3, 2, 0.05, 0.0, 0, 0\n0, 0\n",
       Outcome::kNoDump},
      // A component distribution of boxes in a box beside the block.
      {"ComponentDistribution", "",
       "*GEOMETRY_BOX\n7\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n*GENERATE_COMPONENT_DISTRIBUTION\n\"beside\"\n5, 0\n"
       "7, 4, 0.2, 0.1, 0.15, 0, 0, 0\n10, 0.05, 0.5\n"},
      // A gas grid around the block with a gas, an explosive detonated at a
      // point, the block blocking the cells it fills and the bubble mass
      // control.
      {"GasGrid", "",
       "*GEOMETRY_BOX\n5\n1.5, -1, -1, 2.5, 2, 2\n*GEOMETRY_BOX\n6\n1.75, 0.25, 0.25, 2.25, 0.75, 0.75\n"
       "*CFD_DOMAIN\n\"grid\"\n1, 2\n0, 0, 0.25, 1, 2, 1, 0, 0\n-0.5, -0.5, -0.5, 2.5, 1.5, 1.5, 0\n"
       "1, 1, 1, 1, 1, 1\n0, 0, 0\n*CFD_STRUCTURE_INTERACTION\n\"block\"\n1, 0, 0.0\nP, 1, 1, 0, 0, 0, 0, 0\n0\n"
       "*CFD_GAS\n3\nUSER, 5, 0\n2.0, 1.4, 5.0e5, 0, 0\n*CFD_HE\n4\nTNT, 6, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n"
       "*CFD_DETONATION\n1\n2.0, 0.5, 0.5, 0.0, 0.0, 0, 0, 0\n0\n*UNDEX_CONTROL\n\"bubble\"\n7, 1, 0.0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // A gas grid with a blast table mapped onto it, a region held at a
      // state and one fed by a source.
      {"GasRegions", "",
       "*CURVE\n7\n0, 2.0\n1, 2.0\n*CURVE\n8\n0, 5.0e5\n1, 5.0e5\n*GEOMETRY_BOX\n5\n1.5, -1, -1, 2.5, 2, 2\n"
       "*CFD_DOMAIN\n\"grid\"\n1, 2\n0, 0, 0.25, 1, 2, 1, 0, 0\n-0.5, -0.5, -0.5, 2.5, 1.5, 1.5, 0\n"
       "1, 1, 1, 1, 1, 1\n0, 0, 0\n"
       "*CFD_BLAST_1D_MAPPING\n\"table\"\n3\n1630.0, 3.712e11, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 0\n0.4, 0, 0\n"
       "0.1, 40.0, 100.0, 2.0e7, 1.0\n0.3, 20.0, 200.0, 1.6e7, 0.5\n0.5, 10.0, 300.0, 1.2e7, 0.0\n"
       "*CFD_STATE\n\"held\"\n4\n0, 0, 0, 0, 0, 1.4, 7, 8\n5\n"
       "*CFD_SOURCE\n6\n2.0, 0.5, 0.5, 0.3, 711.14, 1.4, 7, 8\n0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // A gas grid run as a wind tunnel with an internal volume and a part
      // as its free objects.
      {"GasWindTunnel", "",
       "*CURVE\n7\n0, 0\n1, 50\n*CURVE\n8\n0, 300\n1, 300\n*GEOMETRY_BOX\n5\n2.4, -1, -1, 2.6, 2, 2\n"
       "*CFD_DOMAIN\n\"grid\"\n1, 2\n0, 0, 0.25, 1, 0, 0, 0, 0\n2, 0, 0, 3, 0.5, 0.5, 0\n"
       "0, 0, 1, 1, 1, 1\n0, 0, 0\n"
       "*CFD_WIND_TUNNEL\n\"tunnel\"\n7, 0, 8, 700.0, 1.4, 1, 5\n6, 1, 1\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // Gas face data on the block's faces z = 0 and x = 1.
      {"FaceData", "",
       "*INITIAL_FACE_DATA\n1, 4, 3, 2, 1.0e5, 1.2, 293.0, 0.5\n2, 3, 7, 6, 2.0e5, 2.4, 300.0, 0.0\n"},
      // A gas grid beside the block with a cloud of porous soil grains in it.
      {"GasParticles", "",
       "*GEOMETRY_BOX\n6\n2.0, 0.0, 0.0, 2.4, 1.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 100, 0.0, 0.0, 0.0, 0.0, 0.0\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
       "*PARTICLE_SOIL\n\"dust\"\n3, 100\nUSER, 6, 0, 0, 0, 0, 0, 0\n20.0, 1.0e5, 0.0, 0.0, 0.5, 0, 0, 0\n"
       "0, 0, 0, 0, 0, 0, 0, 0\n*CFD_PARTICLE_INTERACTION\n\"dust\"\n7\n3, 2, 0, 0, 0\n"
       "*CFD_DOMAIN\n\"grid\"\n1, 2\n0, 0, 0.25, 1, 2, 1, 0, 0\n2.0, 0, 0, 3.0, 1.0, 1.0, 0\n"
       "1, 1, 1, 1, 1, 1\n0, 0, 0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // Burning flakes listed by a table in a gas grid beside the block, one
      // of them followed by a sensor.
      {"GasReactiveParticles", "",
       "*TABLE\n\"flakes\"\n7, 6\n2.2, 0.5, 0.5, 0, 0, 0\n2.6, 0.5, 0.5, 0, 0, 0\n*CURVE\n8\n0, 1\n1, 1\n"
       "*FUNCTION\n9, 0, 0, 0, 0, 0\nt - 5.0e-6\n"
       "*CFD_REACTIVE_PARTICLE\n3\n7, 2700.0, 0.001, 0.5, 0, 1.4, 3.0e7, 0\n8, 9\n"
       "*CFD_DOMAIN\n\"grid\"\n1, 2\n0, 0, 0.25, 1, 2, 1, 0, 0\n2.0, 0, 0, 3.0, 1.0, 1.0, 0\n"
       "1, 1, 1, 1, 1, 1\n0, 0, 0\n*OUTPUT_SENSOR\n\"flake\"\n21, -6, 2.25, 0.5, 0.5, 0.0, 0, 0, 0\n",
       Outcome::kRuns, {}, {}, "--gpu 0"},
      // A one-dimensional blast in built-in air run before the first step.
      {"Blast1d", "",
       "*CFD_GAS\n1\nAIR, 0, 0\n0, 0, 0, 0, 0\n*CFD_HE\n2\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n"
       "*CFD_BLAST_1D\n1, 0, 1, 2\n0.1, 0.0, 1.0, 0.8, 100, 1\n0.0, 0.0, 0.0, 0, 0.5\n"},
  };
  return table;
}

// What differs between the routes by design: the route word; the deck
// reader hands nodes and elements over without their source lines, so their
// position records and the count of stored lines (words 202 and 203) are the
// keyword route's alone; the words of the last expression evaluated (1115,
// 1116) are scratch of whichever route evaluated last.
const std::set<int> kRouteWords = {w::deck_reader.number, 202, 203, 1115, 1116};
const std::set<std::string> kRouteSegments = {"ip_ipos(0)", "ip_ipos(1)", "ip_ipos(2)", "ip_ipos(3)",
                                              "ip_ipos(4)", "ip_ipos(5)", "ip_ipos(6)", "ip_ipos(25)",
                                              "ip_ipos(33)", "ip_ipos(49)", "ip_ipos(52)"};

// The deck text of a case.
std::string deck_text(const Case& c) {
  std::string text = c.file[0] == '\0' ? std::string(kModel) + c.text + "*END\n"
                                       : read_file_text(std::string(KORVANE_TEST_DECKS) + "/" + c.file);
  if (c.file[0] != '\0') {
    const size_t end = text.rfind("*END");
    if (end != std::string::npos) text.insert(end, c.text);
  }
  if (!c.from.empty()) {
    const size_t at = text.find(c.from);
    if (at != std::string::npos) text.replace(at, c.from.size(), c.to);
  }
  return text;
}

// The keywords of a deck's keyword lines, as written (upper case).
std::set<std::string> deck_keywords(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != '*') continue;
    std::string word = line.substr(1, line.find_first_of(" ,\r", 1) - 1);
    for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out.insert(word);
  }
  return out;
}

// Every command the program reads and builds: the names of both keyword
// tables, less the commands refused as not built, the family stems, the
// reader's own block words and the material keywords without a model.
std::vector<std::string> built_commands() {
  std::set<std::string> names;
  for (const std::string& n : keyword::keyword_names()) names.insert(n);
  for (int id = 0; id < input_parser::numCommands; ++id) names.insert(input_parser::commandIdToString(id));
  std::map<std::string, int32_t> material_type;
  for (const auto& [name, type] : keyword::material_keywords()) material_type[std::string(name)] = type;
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (n.back() == '_' || n == "END") continue;
    if (keyword::keyword_line_refused("*" + n)) continue;
    const auto m = material_type.find(n);
    if (m != material_type.end() && !material_model_available(m->second, false) &&
        !material_model_available(m->second, true))
      continue;
    out.push_back(n);
  }
  return out;
}

TEST(DeckRoutesCoverage, EveryBuiltCommandHasADeckInTheStoreComparison) {
  std::set<std::string> covered;
  for (const Case& c : cases())
    for (const std::string& k : deck_keywords(deck_text(c))) covered.insert(k);
  const std::vector<std::string> built = built_commands();
  ASSERT_GT(built.size(), 100u);
  // A name the keyword route matches as a prefix (*ACTIVATE_ELEMENT files
  // *ACTIVATE_ELEMENTS) is covered by any deck keyword it starts.
  auto uses = [&](const std::string& n) {
    if (covered.count(n)) return true;
    if (!keyword::keyword_is_prefix(n)) return false;
    for (const std::string& k : covered)
      if (k.size() > n.size() && k.compare(0, n.size(), n) == 0) return true;
    return false;
  };
  for (const std::string& n : built)
    EXPECT_TRUE(uses(n)) << "*" << n << " is built but no deck of the store comparison uses it";
}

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

// The reports of a run's console, from the first error to the run's
// statistics.
std::string reports(const RunResult& r) {
  const std::string all = r.out + r.err;
  const size_t at = all.find("Error");
  if (at == std::string::npos) return {};
  return all.substr(at, all.find("Number of warnings", at) - at);
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs of the decks of the table through the program.
class DeckStoreRuns : public StoreTest {
 protected:
  // Runs deck.k on one route into out_<tag>, with the options of case c;
  // the status and the output.
  RunResult run_case(const Case& c, const std::string& option, const std::string& tag) {
    fs::remove_all(dir_ / ("out_" + tag));
    fs::create_directories(dir_ / ("out_" + tag));
    const std::string args = std::string(c.options) + " " + option + " -i deck.k -o out_" + tag;
    if (!c.object_library) return run_korvane(args, dir_.string());
    // The program finds the object library beside itself.
    fs::copy_file(KORVANE_BINARY, dir_ / "korvane", fs::copy_options::overwrite_existing);
    fs::copy_file(KORVANE_ROZUR_STUB, dir_ / "librozur.so", fs::copy_options::overwrite_existing);
    return run_korvane_program((dir_ / "korvane").string(), args, dir_.string());
  }
  void write(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // The files the decks of the table read besides deck.k.
  void write_side_files() {
    write("included.k", "*OUTPUT_NODE\nN, 9\n");
    write("lib.py", "def lift(x):\n    return 0.0 * x\n");
  }
};

class DeckRoutesStore : public DeckStoreRuns, public ::testing::WithParamInterface<Case> {
 protected:
  RunResult run(const std::string& option, const std::string& tag) { return run_case(GetParam(), option, tag); }
};

TEST_P(DeckRoutesStore, EveryBuiltCommandReachesTheStoreTheSameOnBothRoutes) {
  const Case& c = GetParam();
  write("included.k", "*OUTPUT_NODE\nN, 9\n");
  write("lib.py", "def lift(x):\n    return 0.0 * x\n");
  write("deck.k", deck_text(c));
  const RunResult reader = run("", "reader");
  const RunResult line = run("--disable-new-parser", "line");
  if (c.outcome == Outcome::kRefused) {
    EXPECT_EQ(reader.status, 1) << "deck reader route:\n" << reader.out << reader.err;
    EXPECT_EQ(line.status, 1) << "keyword route:\n" << line.out << line.err;
    EXPECT_FALSE(reports(reader).empty()) << reader.out << reader.err;
    EXPECT_EQ(reports(reader), reports(line));
    return;
  }
  const int status = c.outcome == Outcome::kHeld ? 1 : 0;
  ASSERT_EQ(reader.status, status) << "deck reader route:\n" << reader.out << reader.err;
  ASSERT_EQ(line.status, status) << "keyword route:\n" << line.out << line.err;
  // The deck reader writes its warnings to the error stream.
  EXPECT_EQ((reader.out + reader.err).find("Warning"), std::string::npos)
      << "deck reader route:\n" << reader.out << reader.err;
  const fs::path dump_a = dir_ / "out_reader/korvane_database01.bin", dump_b = dir_ / "out_line/korvane_database01.bin";
  if (c.outcome == Outcome::kNoDump) {
    EXPECT_FALSE(fs::exists(dump_a) || fs::exists(dump_b));
    return;
  }
  ASSERT_TRUE(fs::exists(dump_a) && fs::exists(dump_b));
  const Snapshot a = snapshot(dump_a);
  const Snapshot b = snapshot(dump_b);
  for (const auto& [name, bytes] : a.segments) {
    if (kRouteSegments.count(name)) continue;
    const auto other = b.segments.find(name);
    if (other == b.segments.end()) {
      ADD_FAILURE() << "segment " << name << " is filled only on the deck reader route";
      continue;
    }
    EXPECT_TRUE(bytes == other->second) << "segment " << name << " differs between the routes (" << bytes.size()
                                        << " and " << other->second.size() << " bytes)";
  }
  for (const auto& [name, bytes] : b.segments)
    if (!a.segments.count(name) && !kRouteSegments.count(name))
      ADD_FAILURE() << "segment " << name << " is filled only on the keyword route";
  for (size_t k = 0; k < a.iglobal.size(); ++k) {
    if (kRouteWords.count(static_cast<int>(k + 1))) continue;
    EXPECT_EQ(a.iglobal[k], b.iglobal[k]) << "iglobal(" << k + 1 << ")";
  }
}

// The deck text with `between` put after the data lines of every command
// (before every keyword line after the first). A script code block keeps its
// lines as written, blank ones too: nothing is put after it.
std::string between_commands(const std::string& text, const std::string& between) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  bool command = false, code = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') {
      if (command && !code) out += between;
      command = true;
      code = line.compare(0, 19, "*SCRIPT_PYTHON_CODE") == 0;
    }
    out += line + "\n";
  }
  return out;
}

// The segments and iglobal words that differ between two snapshots.
std::vector<std::string> differences(const Snapshot& a, const Snapshot& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a.segments) {
    const auto other = b.segments.find(name);
    if (other == b.segments.end() || other->second != bytes) out.push_back(name);
  }
  for (const auto& [name, bytes] : b.segments)
    if (!a.segments.count(name)) out.push_back(name);
  for (size_t k = 0; k < a.iglobal.size() && k < b.iglobal.size(); ++k)
    if (a.iglobal[k] != b.iglobal[k]) out.push_back("iglobal(" + std::to_string(k + 1) + ")");
  return out;
}

// A blank line after the data lines of every command, and at the end of an
// included file, is passed over on both routes: the deck runs as it does with
// a comment line in its place, to the same bits of the store (the same
// reports when it is refused).
TEST_P(DeckRoutesStore, BlankLinesAfterEveryCommandChangeNothing) {
  const Case& c = GetParam();
  write("lib.py", "def lift(x):\n    return 0.0 * x\n");
  const std::string text = deck_text(c);
  struct Form {
    const char* tag;
    const char* between;
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r[2];
    Snapshot s[2];
    const Form forms[2] = {{"blank", "\n"}, {"comment", "# between two commands\n"}};
    for (int f = 0; f < 2; ++f) {
      write("included.k", std::string("*OUTPUT_NODE\nN, 9\n") + forms[f].between);
      write("deck.k", between_commands(text, forms[f].between));
      const std::string tag = std::string(forms[f].tag) + (route.option[0] ? "_line" : "_reader");
      r[f] = run(route.option, tag);
      const fs::path dump = dir_ / ("out_" + tag) / "korvane_database01.bin";
      if (fs::exists(dump)) s[f] = snapshot(dump);
    }
    ASSERT_EQ(r[0].status, r[1].status) << "with blank lines:\n" << r[0].out << r[0].err << "\nwith comments:\n"
                                        << r[1].out << r[1].err;
    if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(reports(r[0]), reports(r[1]));
      continue;
    }
    EXPECT_EQ(r[0].status, c.outcome == Outcome::kHeld ? 1 : 0) << r[0].out << r[0].err;
    EXPECT_EQ((r[0].out + r[0].err).find("Warning"), std::string::npos) << r[0].out << r[0].err;
    EXPECT_EQ(s[0].segments.empty(), s[1].segments.empty());
    for (const std::string& d : differences(s[0], s[1])) ADD_FAILURE() << d << " differs with blank lines";
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, DeckRoutesStore, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The lines of a deck text, and the text of lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}
std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The keyword of a keyword line, as written (upper case); empty for others.
std::string keyword_word(const std::string& line) {
  if (line.size() < 2 || line[0] != '*') return {};
  std::string word = line.substr(1, line.find_first_of(" ,\r", 1) - 1);
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return word;
}

// The first deck of the table that runs to a store dump with a command of
// one of the names (with exactly one such command when `once`).
const Case* deck_with(const std::set<std::string>& names, bool once = false) {
  for (const Case& c : cases()) {
    if (c.outcome != Outcome::kRuns && c.outcome != Outcome::kHeld) continue;
    std::istringstream in(deck_text(c));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += names.count(keyword_word(line)) ? 1 : 0;
    if (count == 1 || (count > 1 && !once)) return &c;
  }
  return nullptr;
}

std::vector<int32_t> ints_of(const std::string& bytes) {
  std::vector<int32_t> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), 4 * v.size());
  return v;
}

class DeckIdLines : public DeckStoreRuns {};

// Every command whose catalogue row has an optional id line, written with a
// numeric id line, a title line, both and neither (a title only where the
// command takes one), runs on both routes and stores the same record: the
// id word is the id or 0, the title slot the title or blank, every other
// word the same. The commands come from the catalogue, their data lines
// from the decks of the table.
TEST_F(DeckIdLines, EveryFormOfTheIdAndTitleLinesStoresTheSameRecord) {
  write_side_files();
  const input_parser::CommandList catalogue;
  for (int32_t id = 0; id < input_parser::numCommands; ++id) {
    const std::string name = input_parser::commandIdToString(id);
    const input_parser::CommandProperties props = catalogue.getProperties(name);
    if (props.optional_id_line != 1) continue;
    SCOPED_TRACE("*" + name);
    const Case* c = deck_with({name}, true);
    if (c == nullptr) {
      ADD_FAILURE() << "*" << name << " has an optional id line but no deck of the table runs it";
      continue;
    }
    // The command's lines: its title and id lines taken off the first record.
    std::vector<std::string> lines = lines_of(deck_text(*c));
    size_t at = 0;
    while (at < lines.size() && keyword_word(lines[at]) != name) ++at;
    ASSERT_LT(at, lines.size());
    std::vector<std::string> data(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end());
    const size_t end = static_cast<size_t>(
        std::find_if(data.begin(), data.end(), [](const std::string& l) { return !l.empty() && l[0] == '*'; }) -
        data.begin());
    std::vector<std::string> rest(data.begin() + static_cast<std::ptrdiff_t>(end), data.end());
    data.resize(end);
    if (props.has_title && !data.empty() && data[0].front() == '"') data.erase(data.begin());
    if (!data.empty() && data[0].find(',') == std::string::npos) data.erase(data.begin());
    ASSERT_FALSE(data.empty());
    lines.resize(at + 1);
    const keyword::KeywordEntry entry = keyword::lookup_keyword(keyword::pad("*" + name));
    ASSERT_TRUE(entry.valid);
    const int32_t k = entry.id;
    const size_t title_width = entry.params.title_mode == 1 ? 80 : 160;
    // Segment names count the keyword ids from 0.
    const std::string key = "(" + std::to_string(k - 1) + ")";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      // Store words of the command's record per form: integers, reals, texts
      // and references.
      std::map<std::string, std::vector<std::string>> words;
      for (const bool title : {false, true}) {
        for (const bool id_line : {false, true}) {
          if (title && !props.has_title) continue;
          const std::string form = std::string(title ? "title" : "") + (id_line ? "id" : "") + "_";
          std::vector<std::string> deck = lines;
          if (title) deck.push_back("\"t\"");
          if (id_line) deck.push_back("12");
          deck.insert(deck.end(), data.begin(), data.end());
          deck.insert(deck.end(), rest.begin(), rest.end());
          write("deck.k", text_of(deck));
          const RunResult r = run_case(*c, route.option, form);
          ASSERT_EQ(r.status, c->outcome == Outcome::kHeld ? 1 : 0) << form << "\n" << r.out << r.err;
          EXPECT_EQ((r.out + r.err).find("Warning"), std::string::npos) << form << "\n" << r.out << r.err;
          const Snapshot snap = snapshot(dir_ / ("out_" + form) / "korvane_database01.bin");
          // The record read from the line after the keyword line.
          const auto positions = snap.segments.find("ip_ipos" + key);
          const std::vector<int32_t> pos = ints_of(positions == snap.segments.end() ? "" : positions->second);
          int32_t record = 0;
          for (size_t q = 0; q + 2 < pos.size(); q += 3)
            if (pos[q] == 1 && pos[q + 1] == static_cast<int32_t>(at) + 2) record = static_cast<int32_t>(q / 3) + 1;
          ASSERT_GT(record, 0) << form << ": no record of the command";
          ASSERT_TRUE(record == 1 || entry.params.repeat_card == 0)
              << form << ": records of a repeated card have no one length";
          std::vector<std::string> w;
          for (const char* segment : {"ip_ikey", "ip_rkey", "ip_ckey", "ip_ifcn", "ip_rfcn"}) {
            const auto it = snap.segments.find(segment + key);
            w.push_back(it == snap.segments.end() ? std::string() : it->second);
          }
          // Offsets of the record's first integer and first text.
          const size_t int_at = 4 * static_cast<size_t>(record - 1) * static_cast<size_t>(ip_pointer(k, 2));
          const size_t text_at = static_cast<size_t>(record - 1) * static_cast<size_t>(ip_pointer(k, 5));
          ASSERT_GE(w[0].size(), int_at + 4);
          int32_t stored_id = 0;
          std::memcpy(&stored_id, w[0].data() + int_at, 4);
          EXPECT_EQ(stored_id, id_line ? 12 : 0) << form << ": id word";
          std::memset(w[0].data() + int_at, 0, 4);
          if (title) {
            ASSERT_GE(w[2].size(), text_at + title_width);
            EXPECT_EQ(w[2].substr(text_at, title_width), keyword::pad("t", title_width)) << form << ": title";
            w[2].replace(text_at, title_width, std::string(title_width, ' '));
          }
          words[form] = w;
        }
      }
      const std::vector<std::string>& plain = words.at("_");
      static const char* const kSegments[] = {"integers", "reals", "texts", "integer references", "real references"};
      for (const auto& [form, w] : words)
        for (size_t q = 0; q < w.size(); ++q)
          EXPECT_TRUE(w[q] == plain[q]) << form << ": the " << kSegments[q] << " of *" << name
                                        << " differ from the form without id and title lines";
    }
  }
}

// Names of one kind of keyword record: every name of the keyword tables and
// of the catalogue, with the catalogue's second names, grouped by the keyword
// id and sub-type that the keyword route stores them under.
std::vector<std::vector<std::string>> alias_groups() {
  std::set<std::string> names;
  for (const std::string& n : keyword::keyword_names()) names.insert(n);
  for (int32_t id = 0; id < input_parser::numCommands; ++id) names.insert(input_parser::commandIdToString(id));
  for (const auto& [alias, id] : input_parser::keywordAliases()) names.insert(alias);
  std::map<std::pair<int32_t, int32_t>, std::vector<std::string>> by_record;
  for (const std::string& n : names) {
    if (n.back() == '_' || n == "END") continue;
    const keyword::KeywordEntry e = keyword::lookup_keyword(keyword::pad("*" + n));
    if (e.valid) by_record[{e.id, e.subtype}].push_back(n);
  }
  std::vector<std::vector<std::string>> out;
  for (auto& [record, group] : by_record)
    if (group.size() > 1) out.push_back(group);
  return out;
}

class DeckAliases : public DeckStoreRuns {};

// Every second name of a command reaches the same store as the name it
// stands for, on both routes: a deck of the table that uses one of the names
// runs with each of them in its place to the same bits.
TEST_F(DeckAliases, EverySecondNameStoresWhatItsCommandStores) {
  write_side_files();
  size_t groups = 0;
  for (const std::vector<std::string>& group : alias_groups()) {
    const std::set<std::string> names(group.begin(), group.end());
    std::string shown;
    for (const std::string& n : group) shown += " *" + n;
    SCOPED_TRACE("names" + shown);
    auto refused = [](const std::string& n) { return keyword::keyword_line_refused("*" + n); };
    if (std::all_of(group.begin(), group.end(), refused)) continue;
    const Case* c = deck_with(names);
    if (c == nullptr) {
      ADD_FAILURE() << "no deck of the table uses any of the names";
      continue;
    }
    ++groups;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      Snapshot first;
      for (const std::string& n : group) {
        std::vector<std::string> lines = lines_of(deck_text(*c));
        for (std::string& l : lines)
          if (names.count(keyword_word(l))) l = "*" + n + l.substr(1 + keyword_word(l).size());
        write("deck.k", text_of(lines));
        const RunResult r = run_case(*c, route.option, n);
        ASSERT_EQ(r.status, c->outcome == Outcome::kHeld ? 1 : 0) << "*" << n << "\n" << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("Warning"), std::string::npos) << "*" << n << "\n" << r.out << r.err;
        const Snapshot s = snapshot(dir_ / ("out_" + n) / "korvane_database01.bin");
        if (n == group.front()) {
          first = s;
          continue;
        }
        for (const std::string& d : differences(first, s))
          ADD_FAILURE() << d << " differs between *" << group.front() << " and *" << n;
      }
    }
  }
  EXPECT_GT(groups, 0u);
}

}  // namespace
