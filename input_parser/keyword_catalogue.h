#pragma once
// Keyword catalogue: command ids, catalogue entries and the keyword lookup.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace input_parser {

// Deck commands in the alphabetical order of their names (a longer name sorts
// before its shorter stem); -1 marks an unknown keyword. The solver core uses
// the same numbers plus one.
enum CommandId : std::int32_t {
  ACTIVATE_ELEMENTS = 0, ADD_MASS, BALANCE_SURFACE_MASS, BC_MOTION, BC_PERIODIC, BC_SYMMETRY,
  BC_TELEPORT, BC_TEMPERATURE, BETA, BOLT_FAILURE, CFD_BLAST_1D_MAPPING, CFD_BLAST_1D,
  CFD_DETONATION, CFD_DOMAIN, CFD_GAS, CFD_HE, CFD_PARTICLE_INTERACTION, CFD_REACTIVE_PARTICLE, CFD_SOURCE, CFD_STATE,
  CFD_STRUCTURE_INTERACTION, CFD_WIND_TUNNEL, CHANGE_P_ORDER, CHANGE_PART_ID, CLEANUP_ELEMENT, COLLAPSE_PART_THICKNESS, COMPONENT_BOLT,
  COMPONENT_BOX_IRREGULAR, COMPONENT_BOX, COMPONENT_CYLINDER, COMPONENT_PIPE, COMPONENT_REBAR,
  COMPONENT_SPHERE_PREPACKED, COMPONENT_SPHERE, COMPUTE_EIGENMODE, CONNECTOR_DAMPER, CONNECTOR_GLUE_LINE, CONNECTOR_GLUE_SURFACE,
  CONNECTOR_RIGID, CONNECTOR_SPOT_WELD_NODE, CONNECTOR_SPOT_WELD, CONNECTOR_SPRING, CONNECTOR_SPR,
  CONTACT_ACCURACY, CONTACT_PENETRATION_RELAXATION, CONTACT_REBAR, CONTACT,
  COORDINATE_SYSTEM_CYLINDRICAL, COORDINATE_SYSTEM_FIXED, COORDINATE_SYSTEM_FUNCTION,
  COORDINATE_SYSTEM_NODE, COORDINATE_SYSTEM_POINT, COORDINATE_SYSTEM_VECTOR, COORDINATE_SYSTEM, COUPLING_APOLLO, COUPLING_REBAR, CURVE, DEBUG, DEFINE_ELEMENT_SET,
  DETONATION, E2S_CONTROL, ELEMENT_REBAR, ELEMENT_, END, EOS_, EROSION_CRITERION_SPH_DRIVEN,
  EROSION_CRITERION, EXPORT_PRESSURE, FORMING, FRAGMENT_CLEANUP, FREQUENCY_CUTOFF, FUNCTION_DISCRETIZE, FUNCTION, GENERATE_COMPONENT_DISTRIBUTION,
  GENERATE_PARTICLE_DISTRIBUTION, GEOMETRY_BOX, GEOMETRY_COMBINE, GEOMETRY_COMPOSITE, GEOMETRY_EFP,
  GEOMETRY_ELLIPSOID, GEOMETRY_PART, GEOMETRY_PIPE, GEOMETRY_PLANE, GEOMETRY_SEED_COORDINATE, GEOMETRY_SEED_NODE,
  GEOMETRY_SPHERE, GPU_ADVANCED, GPU_DEVICE, GPU_MEMORY, GPU_PRIORITY, GPU, IB_CONTROL,
  IB_INHIBITION, INCLUDE_BINARY, INCLUDE, INITIAL_CONTACT, INITIAL_DAMAGE_FUNCTION, INITIAL_DAMAGE_MAP,
  INITIAL_DAMAGE_RANDOM, INITIAL_DAMAGE_SURFACE_RANDOM, INITIAL_DENSITY, INITIAL_DISPLACEMENT,
  INITIAL_FACE_DATA, INITIAL_FLAW_SURFACE_RANDOM, INITIAL_MATERIAL_DIRECTION_PATH, INITIAL_MATERIAL_DIRECTION_VECTOR,
  INITIAL_MATERIAL_DIRECTION_WRAP, INITIAL_MATERIAL_DIRECTION, INITIAL_PLASTIC_STRAIN_FUNCTION,
  INITIAL_STATE_FUNCTION, INITIAL_STATE_HAZ, INITIAL_STATE_PBLAST, INITIAL_STATE_REBAR, INITIAL_STATE_TEXTURE, INITIAL_STATE_WELDSIM, INITIAL_STATE,
  INITIAL_STRAIN_FUNCTION, INITIAL_STRESS_FUNCTION, INITIAL_STRESS_NODE, INITIAL_STRESS_WELDSIM, INITIAL_TEMPERATURE,
  INITIAL_THICKNESS, INITIAL_VELOCITY, INITIAL_YIELD_STRESS_RANDOM, LOAD_AIR_BLAST, LOAD_CENTRIFUGAL, LOAD_DAMPING,
  LOAD_ELEMENT_SMOOTHING, LOAD_EM_CABLE, LOAD_FORCE_INTERACT, LOAD_FORCE, LOAD_GRAVITY,
  LOAD_PRESSURE, LOAD_SHEAR, LOAD_SURFACE_SMOOTHING, LOAD_THERMAL_BODY, LOAD_THERMAL_RADIATION,
  LOAD_THERMAL_SURFACE, LOAD_UNDEX, MAP, MAT_OBJECT, MAT_, MERGE_DUPLICATED_NODES,
  MERGE_FAILURE_, MERGE_NODE_TO_FACE, MERGE, NODE, OBJECT, OPTIMIZATION_GA, OUTPUT_CONTACT_FORCE,
  OUTPUT_DAMAGE_MAP, OUTPUT_DEBUG, OUTPUT_ELEMENT, OUTPUT_ERROR, OUTPUT_FORMING,
  OUTPUT_J_INTEGRAL, OUTPUT_NODE, OUTPUT_SECTION, OUTPUT_SENSOR_EXTENDED, OUTPUT_SENSOR_PART, OUTPUT_SENSOR_PATH,
  OUTPUT_SENSOR_THICKNESS, OUTPUT_SENSOR, OUTPUT_STATE, OUTPUT_USER_COLLECTION, OUTPUT_USER, OUTPUT_WITNESS_PLATE, OUTPUT,
  PARAMETER_DEFAULT, PARAMETER_RANGE_BOOL, PARAMETER_RANGE_CONTINUOUS, PARAMETER_RANGE_DISCRETE,
  PARAMETER, PARTICLE_AIR, PARTICLE_DETONATION, PARTICLE_DOMAIN_CLEANUP, PARTICLE_DOMAIN,
  PARTICLE_HE, PARTICLE_PRESCRIBE_STATE, PARTICLE_SOIL, PARTICLE_SPH_JET_LSC, PARTICLE_SPH_JET, PARTICLE_SPH_LIST, PARTICLE_SPH, PART, PATH_PROJECT, PATH,
  PERODE, PETRIFY, POWDER_BURN_IGNITE, POWDER_BURN_SHAPE_FUNCTION, PRESTRESS_BLIND_HOLE_BOLT,
  PRESTRESS_BOLT, PROP_DAMAGE_, PROP_SPOT_WELD, PROP_THERMAL, QUILLON, RADIAL_DEFORMATION,
  RANDOM_FLOW_STRESS_VARIATION, RANDOM_NUMBER_GENERATOR_SEED, REDISTRIBUTE_MESH_CARTESIAN,
  REFINE_INTERFACE, REFINE, REGULARIZE, RELOCATE_NODE, REMAP, RIGID_BODY_ADD_NODES, RIGID_BODY_DAMPING,
  RIGID_BODY_INERTIA, RIGID_BODY_JOINT, RIGID_BODY_MERGE, RIGID_BODY_UPDATE, SAED, SCRIPT_PYTHON_CODE,
  SCRIPT_PYTHON, SET_, SMOOTH_MESH, SMOOTH_PRESSURE, SMP, SMS_CLUSTER, SMS_LINEAR, SMS_ROLLING, SMS, SPECIMEN, SPEED, SPH_WATER_TUNNEL, SPRINGBACK,
  SUBDIVIDE_PART_THICKNESS, TABLE, TIME, TRANSFORM_END, TRANSFORM_MESH_CARTESIAN,
  TRANSFORM_MESH_CYLINDRICAL, TRANSFORM, TRIM_HOLE, TRIM_SLAB, TRIM, UNDEX_CONTROL, UNIT_SYSTEM, VAA_MASKING,
  VAA_SPALL, VAA_VITAL_VOLUME, VAA, VELOCITY_CAP, VULNERABLE_AREA_ASSESSMENT, WELD,
  numCommands
};

inline constexpr std::int32_t kUnknownCommandId = -1;
inline constexpr std::int32_t kNoRepetition = 2147483647;

// Name of a command id; "UNKNOWN_COMMAND" for anything outside 0..246.
std::string commandIdToString(CommandId id);
std::string commandIdToString(std::int32_t id);

// Second names of commands (upper case, without "*"), each with the command
// it names.
std::vector<std::pair<std::string, CommandId>> keywordAliases();

// The known keyword (upper case, without "*") closest to a mistyped one, when
// one is a slip of a few letters away; empty otherwise.
std::string nearestKeyword(const std::string& name);

struct PairHash {
  std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& p) const noexcept {
    return (static_cast<std::size_t>(static_cast<std::uint32_t>(p.first)) << 32) ^
           static_cast<std::uint32_t>(p.second);
  }
};

// A command that takes one record although its layout repeats: a second
// record, in the same command or another, stops the run at its first line
// with `message`. With `own_check` the command's set-up refuses it; the
// others are refused once the whole deck is read.
struct OneRecordCommand {
  const char* keyword;
  std::int32_t message;
  bool own_check;
};
const std::vector<OneRecordCommand>& oneRecordCommands();
// The row of a keyword (upper case, without "*"), or null when the command
// takes every record of its layout.
const OneRecordCommand* oneRecordCommand(std::string_view keyword);

// Catalogue entry of one keyword.
struct CommandProperties {
  std::int32_t command_id = kUnknownCommandId;
  bool has_title = false;
  std::int32_t optional_id_line = 0;
  std::int32_t line_count = 0;
  std::int32_t last_structure_index = 0;
  std::int32_t next_structure_index = 0;
  std::unordered_set<std::pair<std::int32_t, std::int32_t>, PairHash> id_fields;
  std::vector<std::vector<std::string>> structure;

  CommandProperties() = default;
  CommandProperties(std::int32_t command_id, bool has_title, bool optional_id_line,
                    std::int32_t line_count, std::int32_t last_structure_index);

  // Appends one structure line from comma-separated type words; unknown words become "double".
  void setStructure(std::string text);
  void setStructure(int index, std::string text);
};

// The field type words a structure line may hold.
bool isTypeWord(const std::string& word);

class CommandList {
 public:
  CommandList() = default;
  ~CommandList() = default;

  // Entry of a keyword (upper case, without "*"), or the unknown entry (id -1).
  CommandProperties getProperties(const std::string& name) const;
};

}  // namespace input_parser
