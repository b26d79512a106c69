// End-to-end: a set-up check of the solver core that refuses a value of a
// command's data line names that line and field and shows the value, on both
// deck routes, wherever the line stands in its command: after a title, an id
// line, lines of other records, and with comment lines between the lines of
// the record (which a count of lines from the record's first line would
// miss). Each case marks the line of its bad value; the table is run as
// written and with a comment line before every data line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const char* const kHead = "*UNIT_SYSTEM\nSI\n";
const char* const kTime = "*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n";
const char* const kModel =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n";

struct Case {
  const char* label;
  bool own_time;         // the case gives *TIME and *OUTPUT itself
  const char* commands;  // the line of the bad value starts with ">"
  int field;
  const char* command;   // the command the report names
  const char* message;
  const char* shown;     // how the report shows the value
  const char* reader_shows = nullptr;  // the deck reader refuses it itself: its report shows this
  const char* options = "";     // the gas grid runs on the GPU path
  const char* before = "";      // commands the case needs, put before its own as they are
  bool reader_names_command = true;  // the deck reader's own refusal names the command
  bool alone = false;                 // the commands without the block (a model of their own)
  bool object_library = false;        // run beside the stand-in object library
};

const Case kCases[] = {
    {"air-blast charge without mass", false,
     "*LOAD_AIR_BLAST\n\"charge\"\n1\n>P, 1, -1.0, -5.0, 0.5, 0.5, 0, 0\n0, 0, 0, 0, 0, 0\n", 3, "LOAD_AIR_BLAST",
     "Charge mass of an air blast must be positive", "field 3 = -1.0 as written"},
    {"second charge of a command", false,
     "*LOAD_AIR_BLAST\n\"one\"\n1\nP, 1, 1.0, -5.0, 0.5, 0.5, 0, 0\n0, 0, 0, 0, 0, 0\n\"two\"\n2\n"
     ">P, 1, -2.5, -5.0, 0.5, 0.5, 0, 0\n0, 0, 0, 0, 0, 0\n",
     3, "LOAD_AIR_BLAST", "Charge mass of an air blast must be positive", "field 3 = -2.5 as written"},
    {"restart part of *OUTPUT_STATE", false, "*OUTPUT_STATE\n>P, 9, 0, 0, 0, 0, 0, 0\n", 2, "OUTPUT_STATE",
     "Invalid part ID (9)", "(9)"},
    {"restart part of *OUTPUT", true, "*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n>0, 0, P, 9, 0\n", 4, "OUTPUT",
     "Invalid part ID (9)", "(9)"},
    {"eigenmode table", false, "*COMPUTE_EIGENMODE\n1\n>P, 1, 7\n", 3, "COMPUTE_EIGENMODE", "Invalid table ID (7)",
     "(7)"},
    {"mass balancing part", false, "*BALANCE_MASS\n1, 0\n>9, 0, 0.0, 0.0\n", 1, "BALANCE_MASS", "Invalid part ID",
     "field 1 = 9 as written"},
    {"initial velocity part", false, "*INITIAL_VELOCITY\n>P, 9, 1.0, 0.0, 0.0\n", 2, "INITIAL_VELOCITY",
     "Invalid part ID (9)", "(9)"},
    {"negative time step scale factor", true, "*TIME\n>1.0e-4, -0.5\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n", 2, "TIME",
     "Negative time step scale factor", "field 2 = -0.5 as written"},
    {"negative output interval", true, "*TIME\n1.0e-4\n*OUTPUT\n>1.0e-4, -1.0e-5, 0, 0\n", 2, "OUTPUT",
     "Negative output interval", "field 2 = -1.0e-5 as written"},
    {"particle total below zero", false,
     "*PARTICLE_DOMAIN\n>0, 0, -2, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
     "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n"
     "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     3, "PARTICLE_DOMAIN", "Value outside the range of its field", "field 3 (total particles) = -2",
     "Value outside the range of its field (15750): field 3 (total particles) = -2"},
    {"particle total of none", false,
     "*PARTICLE_DOMAIN\n>0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
     "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n"
     "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     3, "PARTICLE_DOMAIN", "Total number of particles is too small", "field 3 = 0 as written"},
    {"particle domain without height", false,
     "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n>0.0, 0.5, 0.0, 1.0, 0.5, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
     "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n"
     "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     2, "PARTICLE_DOMAIN", "Invalid global domain dimensions", "field 2 = 0.5 as written"},
    {"air sub-domain geometry", false,
     "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
     "*PARTICLE_AIR\n\"air\"\n1, 0\n>AIR, 9, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     2, "PARTICLE_AIR", "Invalid geometry ID (9)", "(9)"},
    {"gas grid cell size", false,
     "*CFD_DOMAIN\n1, 2\n>P, 1, 0.0, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 0.4, 0.4, 0.4, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n", 3,
     "CFD_DOMAIN", "Invalid cell size", "field 3 = 0.0 as written", nullptr, "--gpu 0"},
    {"gas grid of too small cells", false,
     "*CFD_DOMAIN\n1, 2\n>P, 1, 1.0e-5, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 0.4, 0.4, 0.4, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n",
     3, "CFD_DOMAIN", "Too many CFD cells", "ask for 4e+04 x 4e+04 x 4e+04 = 6.4e+13 cells; at most 1e9",
     nullptr, "--gpu 0"},
    {"gas grid of a box too long", false,
     "*CFD_DOMAIN\n1, 2\nP, 1, 0.02, 1, 5, 0, 0, 0\n>0.0, 0.0, 0.0, 1.0e9, 0.4, 0.4, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n",
     4, "CFD_DOMAIN", "Too many CFD cells", "ask for 5e+10 x 20 x 20 = 2e+13 cells; at most 1e9", nullptr, "--gpu 0"},
    {"gas grid entity letter", false,
     "*CFD_DOMAIN\n1, 2\n>Q, 1, 0.02, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 0.4, 0.4, 0.4, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n", 1,
     "CFD_DOMAIN", "Invalid entity type", "Q, 1, 0.02", "Invalid entity type (11): 'Q'", "--gpu 0"},
    {"restart entity letter", false, "*OUTPUT_STATE\n>Q, 9, 0, 0, 0, 0, 0, 0\n", 1, "OUTPUT_STATE", "Invalid entity type",
     "Q, 9, 0", "Invalid entity type (11): 'Q'"},
    {"density variation on steel", false,
     "*FUNCTION\n52, 0, 0, 0, 0, 0\n7800.0 + 0.0 * x\n*INITIAL_DENSITY\n\"even\"\n>3, P, 1, 52\n", 3, "INITIAL_DENSITY",
     "Only *MAT_EXPLOSIVE_JWL elements take a density variation; the entity holds an element of part (1)", "(1)"},
    {"component box division", false, "*COMPONENT_BOX\n\"b\"\n>2, 1, -2, 1, 1\n2.0, 0.0, 0.0, 3.0, 1.0, 1.0\n", 3,
     "COMPONENT_BOX", "Invalid discretization of component (-2)", "(-2)"},
};

// Companions of the cases below: a second block (part 2) behind the first,
// an assessment of part 2 behind part 1, a curve, a face set, two point
// sensors and their script, a domain of smoothed water particles.
#define SECOND_BLOCK                                                                                         \
  "*NODE\n9, 1.5, 0.0, 0.0\n10, 2.5, 0.0, 0.0\n11, 2.5, 1.0, 0.0\n12, 1.5, 1.0, 0.0\n13, 1.5, 0.0, 1.0\n" \
  "14, 2.5, 0.0, 1.0\n15, 2.5, 1.0, 1.0\n16, 1.5, 1.0, 1.0\n*ELEMENT_SOLID\n2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n" \
  "*PART\n\"behind\"\n2, 1\n"
#define ASSESSMENT                                                                                      \
  SECOND_BLOCK "*TABLE\n7, 2, 0\n1, 0.20\n*VAA\n1, 0\nP, 1, P, 2, 7, 0.2, 0.1, 0, 0\n"                 \
               "0.0, 0.0, 1, 0.0, 0.0, 1, 0\n*VAA_VITAL_VOLUME\n\"vital\"\n11, P, 2, 1.0\n"
#define CURVE_7 "*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n"
#define SENSORS                                                                                            \
  "*OUTPUT_SENSOR\n5, 1, 0.3, 0.4, 0.6, 0.0\n6, 1, 0.7, 0.5, 0.5, 0.0\n*SCRIPT_PYTHON_CODE\nsenx.py\n"    \
  "def init():\n    return [0.0, 0.0]\ndef update(*v):\n    return [max(v[0], v[8]), v[1] + 1.0]\n"
#define WATER                                                                                              \
  "*MAT_FLUID\n3, 1000.0, 2.0e6\n*PARTICLE_DOMAIN\n0, 0, 500, 0.0, 0.0, 0.0, 0.0, 0.0\n"                  \
  "3.0, 0.0, 0.0, 4.0, 1.0, 1.0\n0, 1, 1, 0, 1, 1\n0.0, 0, 0\n*GEOMETRY_BOX\n5\n3.0, 0.0, 0.0, 3.5, 1.0, 1.0\n" \
  "*PARTICLE_SPH\n4, 300\n3, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
// Corners of a unit cube at x from 3 to 4, after its id, part and division
// line; the line of the bad corner follows.
#define CUBE_CORNERS "3, 0, 0, 4, 0, 0\n4, 1, 0, 3, 1, 0\n3, 0, 1, 4, 0, 1\n"

// Checks of the set-up that named the keyword line, the line above or below
// the value, or no line at all: each names the value's line now.
const Case kMovedCases[] = {
    {"device count of a GPU group", false,
     "*GPU_ADVANCED\n0, 0, 0, 0, 0, 0, 0, 0\n>-1, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
     "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
     1, "GPU_ADVANCED", "Device count of a GPU group must be between 0 and 7", "(-1)",
     "GPU_ADVANCED group 2 count must be between 0 and 7", "", "", false},
    {"smoothing geometry", false, "*SMOOTH_MESH\n>P, 1, 30.0, 1, 9, 0, 0, 0\n0, 0\n", 5, "SMOOTH_MESH",
     "Invalid geometry ID (9)", "(9)"},
    // The entity id was named at the entity type's field.
    {"smoothing part", false, "*SMOOTH_MESH\n>P, 9, 30.0, 1, 0, 0, 0, 0\n0, 0\n", 2, "SMOOTH_MESH",
     "Invalid part ID (9)", "(9)"},
    {"smoothing coordinate system after a title", false,
     "*SMOOTH_MESH\n\"curved\"\nP, 1, 30.0, 1, 0, 0, 0, 0\n>9, 0\n", 1, "SMOOTH_MESH",
     "Invalid coordinate system ID (9)", "(9)"},
    {"force interaction curve after an id line of 0", false, "*LOAD_FORCE_INTERACT\n0\n>P, 1, P, 1, 8, 0, 0, 0\n", 5,
     "LOAD_FORCE_INTERACT", "Invalid curve/function ID (8)", "(8)", nullptr, "", CURVE_7},
    {"force interaction side after a title and an id line", false,
     "*LOAD_FORCE_INTERACT\n\"push\"\n3\n>P, 1, P, 9, 7, 0, 0, 0\n", 4, "LOAD_FORCE_INTERACT", "Invalid part ID (9)",
     "(9)", nullptr, "", CURVE_7},
    {"pressure curve after an id line of 0", false, "*LOAD_PRESSURE\n0\n>FS, 1, 9, 1.0, 0, 0, 0, 0\n", 3,
     "LOAD_PRESSURE", "Invalid curve/function ID", "field 3 = 9 as written", nullptr, "", "*SET_FACE\n1\n5, 6, 7, 8\n"},
    {"masking command id", false, "*VAA_MASKING\n\"mask\"\n>0, P, 1\n", 1, "VAA_MASKING", "Invalid command ID (0)",
     "has a non-positive command ID", nullptr, "", ASSESSMENT},
    {"masking part", false, "*VAA_MASKING\n\"mask\"\n>1, P, 9\n", 3, "VAA_MASKING", "Invalid part ID (9)",
     "Unknown *VAA_MASKING part: 9", nullptr, "", ASSESSMENT},
    {"spall material", false, "*VAA_SPALL\n1, 60.0, 0.05, 10.0\n>0, 60.0, 0.05, 10.0\n", 1, "VAA_SPALL",
     "Invalid material ID (0)", "(0)", "VAA fragment material ID must be positive", "", ASSESSMENT, false},
    {"spall cone height", false, "*VAA_SPALL\n>1, 60.0, -0.05, 10.0\n", 3, "VAA_SPALL",
     "Fragment cone height must be finite and positive", "field 3 = -0.05 as written",
     "VAA fragment cone height must be finite and positive", "", ASSESSMENT, false},
    {"vital volume sensitivity", false, "*VAA_VITAL_VOLUME\n\"second\"\n>12, P, 2, 1.5\n", 4, "VAA_VITAL_VOLUME",
     "Fragment sensitivity must be finite and between 0 and 1", "field 4 = 1.5 as written",
     "VAA vital volume fragment sensitivity must be finite and between 0 and 1", "", ASSESSMENT, false},
    {"initial thickness node", false, "*INITIAL_THICKNESS\n5, 1.25\n>99, 1.25\n", 1, "INITIAL_THICKNESS",
     "Invalid node ID (99)", "(99)", nullptr, "", "*FORMING\n1\n"},
    {"water tunnel sub-domain", false, "*SPH_WATER_TUNNEL\n\"tunnel\"\n>9\n5.0, 0.0\n", 1, "SPH_WATER_TUNNEL",
     "Invalid sub-domain ID (9)", "(9)", nullptr, "--gpu 0", WATER},
    {"water tunnel velocity function", false, "*SPH_WATER_TUNNEL\n4\n>fcn(77), 0.0\n", 1, "SPH_WATER_TUNNEL",
     "Invalid curve/function ID (77)", "(77)", nullptr, "--gpu 0", WATER},
    {"coupled faces of the outside blast program", false,
     "*COUPLING_APOLLO\nblast\n>P, 9, 2, 1.0e10, 0.0, 2.0, 1e-6, 2e-6\n", 2, "COUPLING_APOLLO", "Invalid part ID",
     "field 2 = 9 as written"},
    {"irregular box folded by its seventh corner", false,
     "*COMPONENT_BOX_IRREGULAR\n\"ib\"\n3, 1, 1, 1, 1, 0\n" CUBE_CORNERS ">4, 1, -5, 3, 1, 1\n0, 0, 0, 0, 0, 0, 0, 0\n", 1,
     "COMPONENT_BOX_IRREGULAR", "fold an element inside out or flat", "(1)"},
    {"irregular box folded by its eighth corner", false,
     "*COMPONENT_BOX_IRREGULAR\n\"ib\"\n3, 1, 2, 2, 2, 0\n" CUBE_CORNERS ">4, 1, 1, 9, 1, 1\n0, 0, 0, 0, 0, 0, 0, 0\n", 4,
     "COMPONENT_BOX_IRREGULAR", "fold an element inside out or flat", "element number"},
    {"irregular box turned over by a far first corner", false,
     "*COMPONENT_BOX_IRREGULAR\n\"ib\"\n3, 1, 1, 1, 1, 0\n>2147483648, 0, 0, 4, 0, 0\n4, 1, 0, 3, 1, 0\n"
     "3, 0, 1, 4, 0, 1\n4, 1, 1, 3, 1, 1\n0, 0, 0, 0, 0, 0, 0, 0\n",
     1, "COMPONENT_BOX_IRREGULAR", "fold an element inside out or flat", "(1)"},
    {"components larger than their region", false,
     "*GENERATE_COMPONENT_DISTRIBUTION\n\"fill\"\n5, 0\n>7, 4, 0.2, 5.0, 0.15, 0, 0, 0\n10, 0.05, 0.5\n", 4,
     "GENERATE_COMPONENT_DISTRIBUTION", "Failed to fill", "GENERATE_COMPONENT_DISTRIBUTION", nullptr, "",
     "*GEOMETRY_BOX\n7\n3.0, 0.0, 0.0, 4.0, 1.0, 1.0\n"},
    {"curve of a scripted sensor", false,
     "*OUTPUT_SENSOR_EXTENDED\nsenx\n1\n>5, 6, 0.0, 9, 0, 0, 0, 0\npeak stress\npasses\n", 4,
     "OUTPUT_SENSOR_EXTENDED", "Invalid function ID (9)", "(9)", nullptr, "", SENSORS},
    {"sensor range of a scripted sensor", false,
     "*OUTPUT_SENSOR_EXTENDED\nsenx\n1\n>5, 8, 0.0, 0, 0, 0, 0, 0\npeak stress\npasses\n", 2,
     "OUTPUT_SENSOR_EXTENDED", "Sensor ID of the scripted sensor range is not a finite-element point sensor",
     "(7)", nullptr, "", SENSORS},
};

// A bar material and its part 2 for the rebar cage in the block.
#define CAGE_BARS                                                                                          \
  "*MAT_REBAR\n2, 7850.0, 200.0e9, 0.3, 0, 0, 0\n9, 0, 0, 0, 0, 0\n*PART\n\"cage\"\n2, 2, 0, 0.025\n*CURVE\n9\n" \
  "0.0, 1.0e12\n1.0, 1.0e12\n"
// A fixed system about the block's mid plane (its z axis the plane's normal).
#define MID_AXES "*COORDINATE_SYSTEM_FIXED\n\"axes\"\n1, 0.0, 0.0, 0.5\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"

// Values refused at set-up whose message named no line, the id line, the
// material that missed the value, another record or another field (ids
// checked against a look-up, a trim point, a hollow sphere's radius, a
// rebar box without extent, a rivet's height, a user output's columns):
// each names its own line and field now, with the value.
// A wedge of 4 x 4 x 2 hexahedra from its eight corners and one edge
// point, with its first two corner lines given.
#define WEDGE(corners_12, corners_34)                                                                  \
  "*COMPONENT_BOX_IRREGULAR\n\"wedge\"\n1, 1, 4, 4, 2, 0\n" corners_12 corners_34                          \
  "0.0, 0.0, 0.05, 0.1, 0.0, 0.03\n0.12, 0.1, 0.03, 0.0, 0.1, 0.05\n9, 0.05, -0.01, 0.0, 0, 0.0, 0.0, 0.0\n" \
  "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n"
// Spheres packed in a box of geometry 5 of the corners given.
#define PEBBLES(corners)                                                                                     \
  "*GEOMETRY_BOX\n5\n" corners "*COMPONENT_SPHERE_PREPACKED\n\"pebbles\"\n5, 1, 2, 0, 0, 0\n5, 0.004, 0.0\n" \
  "*MAT_ELASTIC\n1, 2600.0, 50.0e9, 0.25\n*PART\n1, 1\n"
// The unit cube's nodes, the element line given, steel.
#define HEXAHEDRON(element)                                                                                        \
  "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n" \
  "7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n*ELEMENT_SOLID\n" element "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"

const Case kOwnLineCases[] = {
    {"damping part after a title", false, "*LOAD_DAMPING\n\"damped\"\n>P, 9, 0, 0.0, 0.0, 0.0, 0\n", 2, "LOAD_DAMPING",
     "Invalid part ID (9)", "(9)"},
    {"damping geometry", false, "*LOAD_DAMPING\n>P, 1, 0, 0.0, 0.0, 0.0, 9\n", 7, "LOAD_DAMPING",
     "Invalid geometry ID (9)", "(9)"},
    {"relaxed part after a title and an id", false, "*CONTACT_PENETRATION_RELAXATION\n\"relax\"\n7\n>P, 9\n", 2,
     "CONTACT_PENETRATION_RELAXATION", "Invalid part ID (9)", "(9)"},
    // The smoothing acts on higher-order elements only: the part of a
    // block of linear hexahedra is checked all the same.
    {"smoothed part after an id", false, "*LOAD_ELEMENT_SMOOTHING\n3\n>P, 9, 1.0e-5, 0.5, 0.0, 0.0, 0.0\n", 2,
     "LOAD_ELEMENT_SMOOTHING", "Invalid part ID (9)", "(9)"},
    {"smoothed part after a title and an id", false,
     "*LOAD_ELEMENT_SMOOTHING\n\"s\"\n3\n>P, 9, 1.0e-5, 0.5, 0.0, 0.0, 0.0\n", 2, "LOAD_ELEMENT_SMOOTHING",
     "Invalid part ID (9)", "(9)"},
    {"smoothed part without an id", false, "*LOAD_ELEMENT_SMOOTHING\n>P, 9, 1.0e-5, 0.5, 0.0, 0.0, 0.0\n", 2,
     "LOAD_ELEMENT_SMOOTHING", "Invalid part ID (9)", "(9)"},
    {"section part", false, "*OUTPUT_SECTION\n\"mid\"\n>3, P, 9, 1, 0.0, 0.0, 100\n", 3, "OUTPUT_SECTION",
     "Invalid part ID (9)", "(9)", nullptr, "", MID_AXES},
    {"section system", false, "*OUTPUT_SECTION\n\"mid\"\n>3, P, 1, 9, 0.0, 0.0, 100\n", 4, "OUTPUT_SECTION",
     "Invalid coordinate system ID (9)", "(9)", nullptr, "", MID_AXES},
    {"J-integral part", false, "*OUTPUT_J_INTEGRAL\n\"inner\"\n>1, P, 9, 1, 0.25, 0.0, 0\n", 3, "OUTPUT_J_INTEGRAL",
     "Invalid part ID (9)", "(9)", nullptr, "", MID_AXES},
    {"J-integral system", false, "*OUTPUT_J_INTEGRAL\n\"inner\"\n>1, P, 1, 9, 0.25, 0.0, 0\n", 4, "OUTPUT_J_INTEGRAL",
     "Invalid coordinate system ID (9)", "(9)", nullptr, "", MID_AXES},
    {"regularised part", false, "*REGULARIZE\n>P, 9, 0.5, 1.0, 0.0, 0.0, 0.0, 2.0\n", 2, "REGULARIZE",
     "Invalid part ID (9)", "(9)"},
    {"part raised in order", false, "*CHANGE_P-ORDER\n>P, 9, 2\n", 2, "CHANGE_P-ORDER", "Invalid part ID (9)", "(9)"},
    // The first point far along the cut direction: the first stretch runs
    // along it, the second holds.
    {"trim point far along the cut", false,
     "*TRIM\nP, 1, 0, 1.0e-6, 0.0, 0.0, 1.0, 0\n>0.2, 0.2, 2147483648\n0.8, 0.2, 0.0\n0.8, 0.8, 0.0\n", 3, "TRIM",
     "A trim line stretch has no length or runs along the cut direction", "(2)"},
    {"thermal card of id 0", false, "*PROP_THERMAL\n>0, 1.0e-5, 500.0, 0, 0.9, 300.0, 0\n", 1, "PROP_THERMAL",
     "Value outside the range of its field", "field 1 (thermal card id) = 0",
     "Value outside the range of its field (15750): field 1 (thermal card id) = 0"},
    {"hollow sphere of a far second radius", false,
     "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n>3.0, 0.0, 0.0, 0.005, 2147483648\n", 5, "COMPONENT_SPHERE",
     "The radii of the hollow sphere collapse its elements", "R1 = 0.005, R2 = 2.1475E+09"},
    {"rivet of no height", false,
     "*COORDINATE_SYSTEM_FIXED\n10, 1.25, 0.5, 0.5\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n*CONNECTOR_SPR\n3, 1, 2, 10\n"
     ">0.1, 0.0, 0.0, 1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0\n",
     2, "CONNECTOR_SPR", "Value outside the range of its field", "field 2 (h) = 0.0",
     "Value outside the range of its field (15750): field 2 (h) = 0.0", "", SECOND_BLOCK},
    {"rebar cells across a flat box", false, "*COMPONENT_REBAR\n\"cage\"\n1, 2, 1, 1, 5, 0\n>0.2, 0.2, 0.5, 0.8, 0.8, 0.5, 0.0, 0\n",
     6, "COMPONENT_REBAR", "The box corners give no extent along an axis that has cells", "z1 = 0.5, z2 = 0.5 with N3 = 5",
     nullptr, "", CAGE_BARS},
    {"rebar cells across a flat box without a title", false,
     "*COMPONENT_REBAR\n1, 2, 1, 1, 5, 0\n>0.2, 0.2, 0.5, 0.8, 0.8, 0.5, 0.0, 0\n", 6, "COMPONENT_REBAR",
     "The box corners give no extent along an axis that has cells", "z1 = 0.5, z2 = 0.5 with N3 = 5", nullptr, "",
     CAGE_BARS},
    {"user output whose first column ends the columns", false,
     "*FUNCTION\n14, 0, 0, 0, 0, 0\n2.0 * t\n*OUTPUT_USER\n\"plate\"\n7, t, 0, 3\n>twice t, 0, 0\n", 2, "OUTPUT_USER",
     "Missing input (7)", "(7)"},
    {"user output column function", false,
     "*FUNCTION\n14, 0, 0, 0, 0, 0\n2.0 * t\n*OUTPUT_USER\n\"plate\"\n7, t, 0, 3\ntwice t, 14, 0\n>again, 99, 0\n", 2,
     "OUTPUT_USER", "Invalid curve/function ID (99)", "(99)"},
    {"collected node", false,
     "*FUNCTION\n11, 0, 0, 0, 0, 0\nx - X\n*OUTPUT_USER_COLLECTION\n\"node motion\"\n1, 1, 1\n>N, 99, 0, 11, 0\n", 2,
     "OUTPUT_USER_COLLECTION", "Invalid node ID (99)", "(99)"},
    // A corner of the wedge moved far below the others folds the block
    // where its edge point lies: the corner's coordinate is the stray value.
    {"wedge corner moved down", false, WEDGE(">0.0, 0.0, 0.0, 0.1, 0.0, -1.0\n", "0.12, 0.1, 0.0, 0.0, 0.1, 0.0\n"), 6,
     "COMPONENT_BOX_IRREGULAR", "Corners and edge points of the irregular box fold an element inside out or flat",
     "element number (1)", nullptr, "", "", true, true},
    // A corner sent far away leaves elements too slender to tell apart.
    {"wedge corner sent far away", false, WEDGE("0.0, 0.0, 0.0, 0.1, 0.0, 0.0\n", ">0.12, 2147483648, 0.0, 0.0, 0.1, 0.0\n"),
     2, "COMPONENT_BOX_IRREGULAR", "The box's element edges differ by more than a factor of 1e6",
     "element edges differ by a factor of 7.1583E+10", nullptr, "", "", true, true},
    {"sphere fill of an unbounded box", false, PEBBLES(">0.0, 0.0, 0.0, 0.0, 0.04, 0.04\n"), 4, "GEOMETRY_BOX",
     "The box to fill with spheres has no finite extent along an axis", "field 4 = 0.0 as written", nullptr, "", "",
     true, true},
    {"sphere fill of a box too long", false, PEBBLES(">0.0, 0.0, 0.0, 0.04, 0.04, 2147483648\n"), 6, "GEOMETRY_BOX",
     "Too many elements", "field 6 = 2147483648 as written", nullptr, "", "", true, true},
    // The object's nodes 101 and 102 moved below 1 by its node offset.
    {"object nodes moved below 1", false,
     "*OBJECT\n\"marker\", 0, 0\n>1.0, 1.0, 1.0, -200, 0, 0, 0, 0\n0.0, 0.0, 0.0, 5.0, 0.0, 0.0\n"
     "1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n",
     4, "OBJECT", "Invalid node ID (-99)", "moved by the node offset -200 to -99", nullptr, "", "", true, false, true},
    // A hexahedron line whose repeated nodes make no tetrahedron or prism:
    // the deck reader names it with its nodes; the solver core takes it for
    // a collapsed element.
    {"hexahedron repeating a node", false, HEXAHEDRON(">1, 1, 1, 2, 3, 3, 5, 6, 7, 8\n"), 1, "ELEMENT_SOLID",
     "Collapsed element", "(1)",
     "The nodes of the element repeat in no pattern of a hexahedron, prism or tetrahedron (16870): element 1, nodes 1, "
     "2, 3, 3, 5, 6, 7, 8: Unknown format",
     "", "", true, true},
    // Whole numbers beyond 32 bits: the keyword route said "Invalid
    // expression" (and named the field after a set member's, with that
    // field's value); the deck reader has its own words for the entity id.
    {"node set member beyond 32 bits", false, "*SET_NODE\n10\n>1, 2, 2147483648, 4\n*OUTPUT_NODE\nNS, 10\n", 3,
     "SET_NODE", "Value outside the range of its field",
     "field 3 = 2147483648; allowed: an integer from -2147483648 to 2147483647"},
    {"output node id beyond 32 bits", false, "*OUTPUT_NODE\n>N, -2147483649\n", 2, "OUTPUT_NODE",
     "Value outside the range of its field",
     "field 2 (entity id) = -2147483649; allowed: an integer from -2147483648 to 2147483647",
     "Integer value is out of range"},
    // A node coordinate beyond the range of every real field: the mass and
    // centre of gravity of the run report were infinite with status 0.
    {"node coordinate beyond the range of reals", false,
     "*NODE\n1, 0.0, 0.0, 0.0\n>2, 1e300, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 1.0\n"
     "6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
     "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n",
     2, "NODE", "Value outside the range of its field",
     "field 2 (x) = 1E300; allowed: a finite number from -3.4e38 to 3.4e38",
     "Value outside the range of its field (15750): field 2 (x) = 1e300; allowed: a finite number from -3.4e38 to "
     "3.4e38",
     "", "", true, true},
    // A transform's scale that carries a node beyond that range: the same
    // infinite centre of gravity with status 0 on both routes.
    {"node carried beyond the range of reals by its transform", false,
     "*TRANSFORM\n\"stretched\"\n1e300, 1.0, 1.0, 0, 0, 0, 0, 0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0\n"
     "*NODE\n1, 0.0, 0.0, 0.0\n>2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 1.0\n"
     "6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
     "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n*TRANSFORM_END\n1\n",
     2, "NODE", "Value outside the range of its field",
     "field 2 (x) = 1e+300 after the *TRANSFORM around the node; allowed: [-3.4e38, 3.4e38]",
     "Value outside the range of its field (15750): field 2 (x) = 1e+300 after the *TRANSFORM around the node; "
     "allowed: [-3.4e38, 3.4e38]",
     "", "", true, true},
    // A table row's number that is not finite (the expression reader took
    // it for a word and named no line).
    {"table value not finite", false, "*TABLE\n\"decay\"\n7, 2, 0\n0.0, 2.0\n>0.4, inf\n0.8, 1.34\n", 2, "TABLE",
     "Value outside the range of its field", "field 2 = inf; allowed: a finite number"},
    // A block of 1 mm with a modulus inside the card's range whose automatic
    // contact stiffness (bulk modulus over element size) lies beyond what
    // the store keeps: named at the penalty stiffness field that asks for it.
    {"automatic contact stiffness beyond single precision", false,
     "*CONTACT\n1, 0, 0\n>P, 1, P, 1, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n", 6,
     "CONTACT", "Automatic contact stiffness of a part above 3.4e38",
     "part ID 1: 8.333e+38 from a bulk modulus of 8.333e+35 over an element size of 0.001", nullptr, "",
     "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.001, 0.0, 0.0\n3, 0.001, 0.001, 0.0\n4, 0.0, 0.001, 0.0\n"
     "5, 0.0, 0.0, 0.001\n6, 0.001, 0.0, 0.001\n7, 0.001, 0.001, 0.001\n8, 0.0, 0.001, 0.001\n"
     "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 1.0e36, 0.3\n*PART\n\"block\"\n1, 1\n",
     true, true},
};

// A one-dimensional blast on its own: a TNT charge in air of the user's.
#define BLAST_1D "*CFD_BLAST_1D\n1, 0, 1, 2\n1.0, 0.0, 12.0, 11.0, 1200, 2\n0.0, 0.0, 0.0, 400, 0.5\n"
#define BLAST_TNT "*CFD_HE\n2\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n"
#define BLAST_AIR "*CFD_GAS\n1\nUSER, 0, 0\n1.2, 1.4, 10.0, 711.14, 0.0\n"

// The gas and the explosive of a one-dimensional blast that cannot be run
// or named: each at its own value (the blast's id fields were named).
const Case kBlastCases[] = {
    {"gas of a ratio of specific heats below 1", false,
     "*CFD_GAS\n\"air\"\n1\nUSER, 0, 0\n>1.2, 0.5, 10.0, 711.14, 0.0\n" BLAST_TNT BLAST_1D, 2, "CFD_GAS",
     "Invalid value", "field 2 = 0.5 as written", nullptr, "", "", true, true},
    {"gas of no density", false, "*CFD_GAS\n1\nUSER, 0, 0\n>0.0, 1.4, 10.0, 711.14, 0.0\n" BLAST_TNT BLAST_1D, 1,
     "CFD_GAS", "Invalid value", "field 1 = 0.0 as written", nullptr, "", "", true, true},
    {"gas of id 0", false, "*CFD_GAS\n>0\nUSER, 0, 0\n1.2, 1.4, 10.0, 711.14, 0.0\n" BLAST_TNT BLAST_1D, 1, "CFD_GAS",
     "One-dimensional blast: no usable gas or explosive definition for this ID", "field 1 = 0 as written", nullptr, "",
     "", true, true},
    {"explosive of id 0", false, BLAST_AIR "*CFD_HE\n>0\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n" BLAST_1D, 1,
     "CFD_HE", "One-dimensional blast: no usable gas or explosive definition for this ID", "field 1 = 0 as written",
     nullptr, "", "", true, true},
    {"explosive of no density", false,
     BLAST_AIR "*CFD_HE\n2\nUSER, 0, 0\n>0.0, 3.712e11, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930.0\n0, 0, 0\n" BLAST_1D, 1,
     "CFD_HE", "Invalid value", "field 1 = 0.0 as written", nullptr, "", "", true, true},
    {"explosive of no detonation speed", false,
     BLAST_AIR "*CFD_HE\n2\nUSER, 0, 0\n>1630.0, 3.712e11, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 0.0\n0, 0, 0\n" BLAST_1D, 8,
     "CFD_HE", "Invalid value", "field 8 = 0.0 as written", nullptr, "", "", true, true},
};

// A point state of the block's first integration point (an eighth of its
// unit volume, no deformation) whose marked line holds the bad value.
#define POINT_STATE(head, strain, last)                                                                   \
  "*INITIAL_STATE\n" head "\n1.0, 0.0, 0.0\n0.0, 1.0, 0.0\n0.0, 0.0, 1.0\n0, 0, 0, 0, 0, 0\n" strain "\n" \
  "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n" last "\n"
#define PLAIN_HEAD "1, 2, 1, 1, 0.125"
#define PLAIN_STRAIN "0, 0, 0, 0, 0, 0"
#define PLAIN_LAST "0, 0, 0, 0, 0, 0, 0, 0"

// Point states that do not match their element, refused at their card's
// line before the points take them (they ran into the energy check later,
// or were left out in silence).
const Case kPointStateCases[] = {
    {"point volume far beyond the element's", false, POINT_STATE(">1, 2, 1, 1, 2147483648", PLAIN_STRAIN, PLAIN_LAST), 5,
     "INITIAL_STATE", "Point volume must be positive and within a factor of 1000 of its share of the element's volume", "field 5 = 2147483648 as written"},
    {"point volume of nothing", false, POINT_STATE(">1, 2, 1, 1, 0.0", PLAIN_STRAIN, PLAIN_LAST), 5, "INITIAL_STATE",
     "Point volume must be positive and within a factor of 1000 of its share of the element's volume", "field 5 = 0.0 as written"},
    {"point volume far below the element's", false, POINT_STATE(">1, 2, 1, 1, 0.0000001", PLAIN_STRAIN, PLAIN_LAST), 5,
     "INITIAL_STATE", "Point volume must be positive and within a factor of 1000 of its share of the element's volume", "field 5 = 0.0000001 as written"},
    {"point beyond the element's eight", false, POINT_STATE(">1, 2, 9, 1, 0.125", PLAIN_STRAIN, PLAIN_LAST), 3,
     "INITIAL_STATE", "Integration point outside the points of its element (9)", "(9)"},
    {"shear strain of -1", false, POINT_STATE(PLAIN_HEAD, ">0, 0, 0, -1, 0, 0", PLAIN_LAST), 4, "INITIAL_STATE",
     "Shear strain of the integration point must lie within (-1, 1)", "field 4 = -1 as written"},
    {"shear strain of 2147483648", false, POINT_STATE(PLAIN_HEAD, ">0, 0, 0, 0, 0, 2147483648", PLAIN_LAST), 6,
     "INITIAL_STATE", "Shear strain of the integration point must lie within (-1, 1)",
     "field 6 = 2147483648 as written"},
    {"normal strain beyond a stretch of 148", false, POINT_STATE(PLAIN_HEAD, ">0, 6.0, 0, 0, 0, 0", PLAIN_LAST), 2,
     "INITIAL_STATE", "Normal strain of the integration point must be a natural strain within [-5, 5]",
     "field 2 = 6.0 as written"},
    {"negative internal energy", false, POINT_STATE(PLAIN_HEAD, PLAIN_STRAIN, ">0, 0, 0, 0, 0, 0, 0, -1.0"), 8,
     "INITIAL_STATE", "Internal energy of the integration point must not be negative", "field 8 = -1.0 as written"},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The deck of a case and the line (from 1) of its bad value; with
// `comments`, a comment line stands before every data line of its commands.
std::pair<std::string, int> deck_of(const Case& c, bool comments) {
  std::string deck = std::string(kHead) + (c.own_time ? "" : kTime) + (c.alone ? "" : kModel) + c.before;
  int line = static_cast<int>(lines_of(deck).size()), at = 0;
  int k = 0;
  for (std::string l : lines_of(c.commands)) {
    const bool bad = !l.empty() && l[0] == '>';
    if (bad) l = l.substr(1);
    if (comments && l[0] != '*') {
      deck += (++k % 2 ? "$ a comment between the lines\n" : "# another comment\n");
      ++line;
    }
    deck += l + "\n";
    ++line;
    if (bad) at = line;
  }
  return {deck + "*END\n", at};
}

class DataLineRun : public DeckRunTest {
 protected:
  void check(const Case& c);
  // A copy of the program beside the stand-in object library.
  std::string object_program() const {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "library");
    fs::copy_file(KORVANE_BINARY, dir_ / "library" / "korvane", fs::copy_options::overwrite_existing);
    fs::copy_file(KORVANE_ROZUR_STUB, dir_ / "library" / "librozur.so", fs::copy_options::overwrite_existing);
    return (dir_ / "library" / "korvane").string();
  }
};

void DataLineRun::check(const Case& c) {
  for (const bool comments : {false, true})
    for (const Route& route : kRoutes) {
      const auto [deck, line] = deck_of(c, comments);
      SCOPED_TRACE(std::string(c.label) + (comments ? ", with comments" : "") + ", " + route.label);
      ASSERT_GT(line, 0);
      const RunResult r = run_deck(route, deck, c.object_library ? object_program() : "", c.options);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string at_line = " at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file";
      // The deck reader's own refusal: its report, with the numbered message.
      const bool reader = c.reader_shows != nullptr && route.option[0] == '\0';
      const std::string head = reader ? "Error" + at_line : "Error in command *" + std::string(c.command) + at_line;
      const std::string text = r.out + r.err;
      const size_t at = text.find(head);
      ASSERT_NE(at, std::string::npos) << head << "\n" << text;
      // The message and the value follow the head.
      const std::string report = text.substr(at, 600);
      expect_in(report, reader ? c.reader_shows : c.message);
      if (reader) {
        if (c.reader_names_command) expect_in(report, "in command *" + std::string(c.command));
        continue;
      }
      expect_in(report, c.shown);
      expect_in(out_file("korvane.err"), "#" + std::to_string(line) + "," + std::to_string(c.field) + "#");
    }
}

TEST_F(DataLineRun, SetUpChecksNameTheLineAndFieldOfTheValue) {
  for (const Case& c : kCases) check(c);
}

TEST_F(DataLineRun, ChecksThatNamedAnotherLineNameTheValuesLine) {
  for (const Case& c : kMovedCases) check(c);
}

TEST_F(DataLineRun, ValuesRefusedAtSetUpNameTheirOwnLine) {
  for (const Case& c : kOwnLineCases) check(c);
}

// The object's nodes 101 and 102 moved by -100 onto the block's nodes 1
// and 2: both routes stop once, at the offset field, with the first id
// taken (the keyword route named the id twice, at the block's *NODE line
// and at the object's first line).
TEST_F(DataLineRun, ObjectNodesOnTheModelsIdsStopAtTheNodeOffset) {
  const std::string deck = std::string(kHead) + kTime + kModel +
                           "*OBJECT\n\"marker\", 0, 0\n1.0, 1.0, 1.0, -100, 0, 0, 0, 0\n"
                           "0.0, 0.0, 0.0, 5.0, 0.0, 0.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n*END\n";
  const int line = static_cast<int>(lines_of(std::string(kHead) + kTime + kModel).size()) + 3;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, object_program(), "m=4");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (route.option[0] == '\0') {
      const std::string text = r.out + r.err;
      const size_t at = text.find("Error at line " + std::to_string(line) + ",4 in file");
      ASSERT_NE(at, std::string::npos) << text;
      expect_in(text.substr(at, 400),
                "A node the object generates takes a node ID the model already holds: move them by the node offset "
                "(16872): node ID 1, object \"marker\" in command *OBJECT");
    } else {
      const std::string text = r.out + r.err;
      const size_t at = text.find("Error in command *OBJECT at line " + std::to_string(line) + ",4 in file");
      ASSERT_NE(at, std::string::npos) << text;
      expect_in(text.substr(at, 400),
                "A node the object generates takes a node ID the model already holds: move them by the node offset\n"
                " node ID 1, object \"marker\"");
      EXPECT_EQ(text.find("Multiply defined node ID"), std::string::npos) << text;
      EXPECT_EQ(text.find("Error", at + 1), text.find("Error termination")) << text;
    }
  }
}

TEST_F(DataLineRun, OneDimensionalBlastNamesTheValuesOfItsGasAndExplosive) {
  for (const Case& c : kBlastCases) check(c);
}

TEST_F(DataLineRun, PointStatesThatDoNotMatchTheirElementStopAtTheirLine) {
  for (const Case& c : kPointStateCases) check(c);
}

// The states the checks let through are taken: a sheared point of a
// quarter of the element's volume with a little energy sets up on both
// routes.
TEST_F(DataLineRun, PointStatesWithinTheirElementSetUp) {
  const std::string deck = std::string(kHead) + kTime + kModel +
                           POINT_STATE("1, 2, 1, 1, 0.25", "0.1, -0.1, 0.0, 0.5, -0.5, 0.9", "0, 0, 0, 0, 0, 0, 0, 1.0") +
                           "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", "m=4");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

}  // namespace
