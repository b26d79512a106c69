#pragma once
// Non-owning view records: counts and plain pointers into the solver's arrays.
// Built afresh at every output time; nothing here is owned or freed.

#include <cstdint>

namespace zel_output {

struct MetaView {
    int entry_count = 0;
    const char* keys = nullptr;    // entry_count slots of 100 bytes, zero-ended
    const char* values = nullptr;  // entry_count slots of 100 bytes, zero-ended
};

// User ids of the solver's entities (node_i2u, part_i2u): entry i-1 holds the
// user id of internal index i. A null array maps an index to itself.
struct IdMaps {
    int node_count = 0;
    const int* node_ids = nullptr;
    int part_count = 0;
    const int* part_ids = nullptr;
};

struct ElementView {
    int element_count = 0;
    int part_count = 0;
    int nodes_per_element = 0;
    int corner_nodes = 0;
    int integration_points = 0;
    int reserved = 0;
    const double* history = nullptr;
    const std::int64_t* history_offsets = nullptr;
    const int* nodes = nullptr;
    const int* part_ids = nullptr;  // internal part index per element, 1-based
    const int* fail_flags = nullptr;
    const double* rotation = nullptr;
    const double* strain = nullptr;
    const double* strain_increment = nullptr;
    const double* stress = nullptr;
    const double* volume = nullptr;
    const double* thickness = nullptr;
    // element_i2u, element_mass and element_volume of the family, one per element
    const int* user_ids = nullptr;
    const double* element_masses = nullptr;
    const double* element_volumes = nullptr;
    // The material types whose state variables decide the family's scalar
    // chunks: those of its elements alive at the run's first output, kept by
    // the solver with the run so that a continued run writes the chunks of
    // the uninterrupted one. Null: taken from the elements of this view.
    const int* counted_types = nullptr;
    int counted_type_count = 0;
};

struct MaterialView {
    const int* material_types = nullptr;         // per internal material
    const int* state_variable_counts = nullptr;  // per material type, from type 1
    // Per material type, from type 1: the 1-based state variable that holds the
    // effective plastic strain, 0 where the type keeps none. When set, the
    // plastic strain history entry reads it instead of the fixed offsets.
    const int* plastic_strain_locations = nullptr;
    const int* part_materials = nullptr;         // per internal part
    const double* material_parameters = nullptr; // 200 per material
    const int* user_variables = nullptr;         // 500 output flags
    const int* user_variables_tail = nullptr;
    const char* user_variable_names = nullptr;   // 500 slots of 40 bytes
};

struct NodeView {
    int node_count = 0;
    int thickness_flag = 0;
    int friction_energy_flag = 0;
    int split_node_count = 0;
    const double* accelerations = nullptr;
    const double* velocities = nullptr;
    const double* coordinates = nullptr;
    const double* initial_coordinates = nullptr;
    const double* masses = nullptr;
    const float* contact_penetration = nullptr;
    const float* thickness_reduction = nullptr;
    const float* thickness = nullptr;
    const float* impulse_intensity = nullptr;
    const float* friction_energy = nullptr;
    const float* added_mass_percent = nullptr;
    const int* free_flags = nullptr;
    const int* split_to_master = nullptr;
    // Null with contact_forces_zero set: every node's contact force is zero
    // (a model without contact), written and ranged as zeros.
    const double* contact_forces = nullptr;
    bool contact_forces_zero = false;
};

struct PdomainView {
    int particle_count = 0;
    int domain_count = 0;
    int domain_word = 0;
    int particle_domain_flag = 0;
    int impulse_flag = 0;
    const int* domain_records = nullptr;
    const int* leak_flags = nullptr;
    const int* particle_elements = nullptr;
    const int* sph_index = nullptr;
    const float* initial_coordinates = nullptr;
    int initial_stride = 4;  // floats per particle of the initial coordinates
    const float* coordinates = nullptr;
    const float* output_velocities = nullptr;
    const float* sph_material_data = nullptr;
    const float* radii = nullptr;
    const float* densities = nullptr;
    const float* pressures = nullptr;
    const float* surface_pressures = nullptr;
    const float* sph_surface_data = nullptr;
    const float* temperatures = nullptr;
    const float* sph_state = nullptr;
    const float* sph_stress = nullptr;
    const float* burn_fractions = nullptr;
    const float* reactant = nullptr;
    const float* oxygen = nullptr;
};

struct SpringView {
    int spring_count = 0;
    const int* spring_ids = nullptr;
    const int* first_nodes = nullptr;
    const int* second_nodes = nullptr;
    const int* fail_flags = nullptr;
};

struct SprView {
    int rivet_count = 0;
    const int* rivet_ints = nullptr;
    const double* rivet_reals = nullptr;
};

struct RebarView {
    int rebar_count = 0;
    const int* rebar_ints = nullptr;
    const double* rebar_reals = nullptr;
};

struct FragmentView {
    int fragment_output_flag = 0;
    int fragment_count = 0;
    const int* sizes = nullptr;
    const int* members = nullptr;
    const int* second_members = nullptr;
    const float* mass = nullptr;
    const float* velocity = nullptr;
    const float* centre_of_gravity = nullptr;
    const float* spin = nullptr;
    const float* shape = nullptr;
};

struct GlueView {
    int glue_count = 0;
    const int* glue_ints = nullptr;
    const double* glue_reals = nullptr;
};

struct SpotWeldView {
    int group_count = 0;
    const int* group_ints = nullptr;
    const int* weld_ints = nullptr;
    const double* group_reals = nullptr;
    const double* weld_reals = nullptr;
};

struct MatFiberView {
    int material_count = 0;
    const int* directions_per_element = nullptr;
    const int* element_offsets = nullptr;
    const int* vector_offsets = nullptr;
    const int* element_user_ids = nullptr;
    const double* direction_vectors = nullptr;
    const int* material_user_ids = nullptr;
};

struct VaaView {
    int vaa_flag = 0;
    int vital_volume_count = 0;
    const int* vaa_ints = nullptr;
    const float* vaa_reals = nullptr;
    const float* view_angles = nullptr;
    const float* coordinates = nullptr;
    const float* directions = nullptr;
    const float* damage = nullptr;
    const float* fragments = nullptr;
    const int* layer_index = nullptr;
    const int* layer_materials = nullptr;
    const int* layer_parts = nullptr;
    const float* layer_thickness = nullptr;
    const float* layer_angles = nullptr;
    const float* layer_lof = nullptr;
    const float* hit_coordinates = nullptr;
    const int* vital_volume_records = nullptr;
};

struct RefineView {
    int interface_count = 0;
    const int* interfaces = nullptr;
    std::int64_t interface_words = -1;  // words available in interfaces; -1 unknown
};

struct CfdView {
    int pass_count = 0;
    int grid_flag = 0;
    const int* cells = nullptr;
    const float* lower_corner = nullptr;
    const float* upper_corner = nullptr;
    const float* pressure = nullptr;
    const float* velocity = nullptr;
    const float* explosive = nullptr;
    const float* density = nullptr;
    const float* temperature = nullptr;
    const float* gas_properties = nullptr;
};

struct FaceView {
    int face_count = 0;
    const int* face_external = nullptr;
    const int* face_nodes = nullptr;     // six per face
    const int* face_elements = nullptr;  // element user id per face
    const int* face_parts = nullptr;     // internal part index per face
    const float* face_values = nullptr;  // 13 slots of face_count values
    bool face_values_zero = false;       // no value table held: every slot written reads zero
    const char* face_value_names = nullptr;  // 13 slots of 40 bytes
    const int* face_value_flags = nullptr;   // 13 flags
};

struct MergeView {
    int merge_word = 0;
    int failure_record_count = 0;
    const int* failure_records = nullptr;  // 10 per record
};

struct FlagView {
    int model_check = 0;
    int word_534 = 0;
    int word_1079 = 0;
    int compress_request = 0;
    int header_option = 0;
};

constexpr int kElementViewCount = 12;

// Everything one output time hands to the output manager.
struct OutputViews {
    MetaView meta;
    ElementView elements[kElementViewCount];  // family-table order: tetl hexl tetq hexq tetc hexc pril priq pric shellt shellq shell
    MaterialView material;
    NodeView node;
    PdomainView pdomain;
    SpringView spring;
    SprView spr;
    RebarView rebar;
    FragmentView fragments[3];
    GlueView glue;
    SpotWeldView spot_weld;
    MatFiberView mat_fiber;
    VaaView vaa;
    RefineView refine;
    CfdView cfd;
    FaceView face;
    MergeView merge;
    FlagView flags;
    IdMaps ids;
};

}  // namespace zel_output
