// Keyword ids of the keyword store that the pre-processing reads.
#pragma once

#include <cstdint>

namespace preprocess::kw {

// Gives names to the numbers under which the keyword store files its commands, so that the
// pre-processing can ask for their count and fields through calls such as records and record_int.
// The numbers are lookup keys and must agree with those the store is filled under; they follow no
// order here, so look through the whole list before adding one.
inline constexpr int32_t node = 1;
// Element commands in family order: tetl, hexl, tetq, hexq, tetc, hexc, pril, priq, pric.
inline constexpr int32_t element_family[9] = {2, 3, 4, 5, 6, 7, 34, 53, 50};
inline constexpr int32_t change_p_order = 8;
// The record count becomes the material count, which sizes the material tables at 200 entries each
// plus 200 spare.
inline constexpr int32_t mat = 9;
inline constexpr int32_t part = 10;
inline constexpr int32_t set_part = 11;
inline constexpr int32_t set_node = 12;
inline constexpr int32_t set_face = 13;
inline constexpr int32_t set_element = 14;
// Either this or connector_rigid makes the driver hold the tables of prescribed node motion.
inline constexpr int32_t bc_motion = 20;
inline constexpr int32_t time = 21;
inline constexpr int32_t initial_displacement = 22;
inline constexpr int32_t curve = 23;
inline constexpr int32_t initial_velocity = 24;
inline constexpr int32_t relocate_node = 25;
inline constexpr int32_t element_shell = 26;
inline constexpr int32_t output_element = 28;
inline constexpr int32_t output_node = 29;
inline constexpr int32_t load_pressure = 27;
// Read only when no gpu_advanced record exists.
inline constexpr int32_t gpu = 30;
inline constexpr int32_t load_force = 32;
inline constexpr int32_t merge = 35;
inline constexpr int32_t output = 36;
inline constexpr int32_t sms = 37;
inline constexpr int32_t coordinate_system = 38;
inline constexpr int32_t springback = 40;
inline constexpr int32_t trim = 41;
inline constexpr int32_t debug = 42;
inline constexpr int32_t smp = 43;
inline constexpr int32_t fragment_cleanup = 48;
inline constexpr int32_t load_gravity = 52;
inline constexpr int32_t geometry = 54;
inline constexpr int32_t connector_spr = 55;
// One command sets up the symmetry planes; a second is reported as an error.
inline constexpr int32_t bc_symmetry = 56;
inline constexpr int32_t contact_particle = 58;
inline constexpr int32_t eos = 61;
inline constexpr int32_t path = 62;
inline constexpr int32_t path_project = 63;
inline constexpr int32_t load_damping = 65;
inline constexpr int32_t sms_cluster = 66;
inline constexpr int32_t output_state = 68;
inline constexpr int32_t initial_state = 60;
inline constexpr int32_t load_centrifugal = 69;
inline constexpr int32_t connector_rigid = 70;
inline constexpr int32_t weld = 72;
inline constexpr int32_t transform = 74;
inline constexpr int32_t function = 76;
// Each command is read as ten integers, eight reals and four names of ten characters.
inline constexpr int32_t function_discretize = 198;
inline constexpr int32_t bc_temperature = 79;
inline constexpr int32_t unit_system = 82;
// Besides keeping the GPU time integration off, its presence makes the driver hold ip_node_mforce.
inline constexpr int32_t merge_failure = 83;
inline constexpr int32_t initial_state_haz = 89;
inline constexpr int32_t set_geometry = 91;
// Counts like node records when the driver decides whether there is a model to report stages for.
inline constexpr int32_t component = 92;
inline constexpr int32_t initial_material_direction = 96;
inline constexpr int32_t load_shear = 97;
inline constexpr int32_t output_sensor_path = 99;
inline constexpr int32_t output_sensor = 100;
// Gives way to a device argument of 0 or more.
inline constexpr int32_t gpu_device = 101;
inline constexpr int32_t gpu_priority = 103;
inline constexpr int32_t powder_burn_shape_function = 107;
inline constexpr int32_t contact = 110;
inline constexpr int32_t add_mass = 113;
inline constexpr int32_t beta = 115;
inline constexpr int32_t component_rebar = 117;
inline constexpr int32_t element_rebar = 118;
inline constexpr int32_t speed = 119;
inline constexpr int32_t contact_rebar = 121;
inline constexpr int32_t export_pressure = 128;
inline constexpr int32_t regularize = 129;
inline constexpr int32_t velocity_cap = 130;
inline constexpr int32_t sms_linear = 131;
// Turns on five progress stages at once, slots 12 to 16.
inline constexpr int32_t particle_domain = 132;
inline constexpr int32_t transform_end = 142;
inline constexpr int32_t connector_glue_line = 144;
inline constexpr int32_t connector_spot_weld = 146;
inline constexpr int32_t connector_glue_surface = 147;
inline constexpr int32_t load_air_blast = 148;
// Holds seven lines of eight integers, one line per group.
inline constexpr int32_t gpu_advanced = 150;
inline constexpr int32_t particle_contact = 154;
// At most one command, since its tables have room for a single specimen.
inline constexpr int32_t specimen = 155;
inline constexpr int32_t compute_eigenmode = 156;
inline constexpr int32_t output_section = 157;
inline constexpr int32_t rigid_body_update = 162;
inline constexpr int32_t sms_rolling = 164;
inline constexpr int32_t connector_damper = 169;
inline constexpr int32_t vaa = 175;
inline constexpr int32_t particle_sph_jet = 180;
inline constexpr int32_t coupling_apollo = 188;
inline constexpr int32_t trim_slab = 177;
inline constexpr int32_t prop_spot_weld = 181;
inline constexpr int32_t frequency_cutoff = 194;
inline constexpr int32_t cfd_domain = 199;
inline constexpr int32_t bc_periodic = 203;
inline constexpr int32_t generate_particle_distribution = 220;
// Integer 1 of a record is the device and integer 2 its cap; a cap of 0 or less is skipped.
inline constexpr int32_t gpu_memory = 227;
inline constexpr int32_t generate_component_distribution = 231;
// The driver's external_loads_2 asks for these records by the literal 235, so a new number has to
// be changed there too.
inline constexpr int32_t radial_deformation = 235;

}  // namespace preprocess::kw
