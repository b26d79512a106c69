/*
 * Keeps a whole model in plain vectors and hands it to the output code as raw pointers. The Model
 * constructor fills the arrays, move_to shifts the coordinates in place, and views() collects
 * pointers and counts into one OutputViews. Since nothing is copied there, the model must outlive
 * the views, and its vectors must not be resized while views are in use. TempDir goes with it in
 * tests that write files: it changes the working directory, so relative paths such as out/ land in
 * a folder that vanishes with the object.
 */
#pragma once
// A small model for the result database tests: one linear hexahedron of a
// Johnson-Cook material (part 7) and one rigid linear tetrahedron (part 9),
// nine nodes moving at constant velocities.

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zel_output/views.h"

namespace fixture {

// Runs a test inside a fresh directory and returns to the old one after.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array, not
        // a pointer to a literal.
        char pattern[] = "/tmp/zel_test_XXXXXX";
        path = mkdtemp(pattern);
        old = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    // Goes back first, so that the process does not stand in the folder being removed. The
    // error_code overloads keep a failure from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
    std::filesystem::path old;
};

// The temporary stream closes at the end of the statement, so the text is in the file on return.
// An existing file is replaced.
inline void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Connectivity and part references count from 1, as indices into the tables: hex_part 1 means
// part_ids[0], which is user number 7, and node 9 means node_ids[8], which is 109.
struct Model {
    static constexpr int kNodes = 9;
    static constexpr int kHexPoints = 8;
    static constexpr int kHexStates = 8;  // state variables per point of material type 2

    // The first four and contact_forces hold x, y, z for one node after the other, 27 values in
    // all; masses holds one value per node.
    std::vector<double> initial, coords, velocities, accelerations, masses, contact_forces;
    std::vector<float> penetration, added_mass;
    std::vector<int> free_flags, node_ids{101, 102, 103, 104, 105, 106, 107, 108, 109};
    std::vector<int> part_ids{7, 9};
    // The nodes' contact forces left out of the views, as a model without
    // contact gives them (the writers take them as zeros).
    bool contact_forces_left_out = false;

    // hexahedron
    std::vector<int> hex_nodes{1, 2, 3, 4, 5, 6, 7, 8}, hex_part{1}, hex_fail{0}, hex_uid{11};
    // Mass and volume agree with the geometry at density 7.8: the unit cube has 7.8 and 1, the
    // tetrahedron 1.3 and 1/6.
    std::vector<double> hex_stress, hex_strain, hex_deps, hex_rot, hex_history, hex_mass{7.8}, hex_volume{1.0};
    std::vector<std::int64_t> hex_location{1};
    // tetrahedron
    std::vector<int> tet_nodes{5, 6, 7, 9}, tet_part{2}, tet_fail{0}, tet_uid{21};
    std::vector<double> tet_stress, tet_strain, tet_deps, tet_rot, tet_history{0.0}, tet_mass{1.3},
        tet_volume{1.0 / 6.0};
    std::vector<std::int64_t> tet_location{1};

    // A chain of lookups: part 2 has material 2, whose type is 4, and the fourth state count gives
    // 1 variable per point, the length of tet_history. Part 1 leads through type 2 to 8 variables.
    // A change to one table must keep the others in step.
    std::vector<int> part_materials{1, 2}, material_types{2, 4}, state_counts{1, kHexStates, 1, 1};
    std::vector<double> parameters = std::vector<double>(400, 0.0);
    // Three slots of 100 characters each for keys and values. The zero fill ends every string and
    // pads its slot.
    char meta_keys[300] = {}, meta_values[300] = {};

    double angle = 0.5235987755982988;  // the hexahedron's local axes turn 30 degrees about z

    Model() {
        for (int i = 0; i < kNodes; ++i) {
            // The bits of i give the cube's corners, x fastest: i = 5 is (1, 0, 1). The ninth
            // node, i = 8, falls at (0, 0, 2), one above node 5, and becomes the tip of the
            // tetrahedron.
            const double x = i % 2, y = (i / 2) % 2, z = i / 4;
            initial.insert(initial.end(), {x, y, z});
            // Each node has its own velocity, so the elements deform as they move instead of only
            // shifting. The y coordinates stay fixed.
            velocities.insert(velocities.end(), {0.1 * (i + 1), 0.0, -0.05 * i});
        }
        coords = initial;
        accelerations.assign(3 * kNodes, 0.25);
        masses.assign(kNodes, 1.0);
        contact_forces.assign(3 * kNodes, 0.0);
        penetration.assign(kNodes, 0.0f);
        added_mass.assign(kNodes, 0.0f);
        free_flags.assign(kNodes, 0);
        for (int j = 0; j < kHexPoints; ++j) {
            const double s = j;
            // Values change with the point, so results taken from the wrong point show up: point 2
            // has 102, -46, 18, 32, -10, 6.
            hex_stress.insert(hex_stress.end(), {100 + s, -50 + 2 * s, 20 - s, 30 + s, -10.0, 5 + 0.5 * s});
            hex_strain.insert(hex_strain.end(), {0.01, -0.004, -0.003, 0.002, 0.0, 0.001 * s});
            // The normal parts sum to zero, so the increment keeps the volume, and its effective
            // value is sqrt(2/3 * 1.5e-6) = 0.001.
            hex_deps.insert(hex_deps.end(), {0.001, -0.0005, -0.0005, 0.0, 0.0, 0.0});
            const double c = std::cos(angle), n = std::sin(angle);
            // Nine entries per point; read row by row they form the matrix of a turn by +angle
            // about z, with c = 0.866 and n = 0.5.
            hex_rot.insert(hex_rot.end(), {c, -n, 0, n, c, 0, 0, 0, 1});
            // Variable k of point j lands at index 8 * j + k: the temperature of point 3 is entry
            // 26 and reads 303.
            for (int k = 0; k < kHexStates; ++k) {
                double v = 0.0;
                if (k == 0) v = 0.01 * (j + 1);  // effective plastic strain
                if (k == 2) v = 300 + j;         // temperature
                if (k == 3) v = 0.1;             // damage
                if (k == 6) v = 200;             // flow stress
                hex_history.push_back(v);
            }
        }
        tet_stress = {1, 2, 3, 4, 5, 6};
        tet_strain = {0, 0, 0, 0, 0, 0};
        tet_deps = {0, 0, 0, 0, 0, 0};
        tet_rot = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::strcpy(meta_keys, "program");
        std::strcpy(meta_keys + 100, "version");
        std::strcpy(meta_keys + 200, "user");
        std::strcpy(meta_values, "korvane");
        std::strcpy(meta_values + 100, "0.1.0");
        std::strcpy(meta_values + 200, "test");
    }

    void move_to(double t) {
        // Starts from the initial positions each time, so calls don't add up and may come in any
        // order, and move_to(0) restores the start. Node 9 at t = 0.5 is at x = 0.45, z = 1.8.
        // Stresses and strains stay as they are.
        for (int i = 0; i < 3 * kNodes; ++i) coords[static_cast<std::size_t>(i)] = initial[static_cast<std::size_t>(i)] + velocities[static_cast<std::size_t>(i)] * t;
    }

    zel_output::OutputViews views(int header_option = 1) const {
        zel_output::OutputViews v;
        v.meta = {3, meta_keys, meta_values};
        v.ids = {kNodes, node_ids.data(), 2, part_ids.data()};
        auto& hex = v.elements[1];
        hex.element_count = 1;
        // The number of parts in the model, not of those that use this element type, so it is 2 in
        // every element view.
        hex.part_count = 2;
        hex.nodes_per_element = 8;
        hex.corner_nodes = 8;
        hex.integration_points = 8;
        hex.history = hex_history.data();
        hex.history_offsets = hex_location.data();
        hex.nodes = hex_nodes.data();
        hex.part_ids = hex_part.data();
        hex.fail_flags = hex_fail.data();
        hex.rotation = hex_rot.data();
        hex.strain = hex_strain.data();
        hex.strain_increment = hex_deps.data();
        hex.stress = hex_stress.data();
        hex.user_ids = hex_uid.data();
        hex.element_masses = hex_mass.data();
        hex.element_volumes = hex_volume.data();
        auto& tet = v.elements[0];
        // Takes over the counts that both types share. Every pointer has to be set again below;
        // one left out would make the tetrahedron read the hexahedron's array.
        tet = hex;
        tet.nodes_per_element = 4;
        tet.corner_nodes = 4;
        tet.integration_points = 1;
        tet.history = tet_history.data();
        tet.history_offsets = tet_location.data();
        tet.nodes = tet_nodes.data();
        tet.part_ids = tet_part.data();
        tet.fail_flags = tet_fail.data();
        tet.rotation = tet_rot.data();
        tet.strain = tet_strain.data();
        tet.strain_increment = tet_deps.data();
        tet.stress = tet_stress.data();
        tet.user_ids = tet_uid.data();
        tet.element_masses = tet_mass.data();
        tet.element_volumes = tet_volume.data();
        // The element types the model lacks still get the part count; their other members keep
        // their defaults.
        for (int k = 2; k < zel_output::kElementViewCount; ++k) v.elements[k].part_count = 2;
        v.material.material_types = material_types.data();
        v.material.state_variable_counts = state_counts.data();
        v.material.part_materials = part_materials.data();
        v.material.material_parameters = parameters.data();
        auto& n = v.node;
        n.node_count = kNodes;
        n.accelerations = accelerations.data();
        n.velocities = velocities.data();
        n.coordinates = coords.data();
        n.initial_coordinates = initial.data();
        n.masses = masses.data();
        n.contact_penetration = penetration.data();
        n.added_mass_percent = added_mass.data();
        n.free_flags = free_flags.data();
        // The null pointer and the flag in the next line go together: the flag says that the
        // missing forces count as zeros.
        n.contact_forces = contact_forces_left_out ? nullptr : contact_forces.data();
        n.contact_forces_zero = contact_forces_left_out;
        v.flags.header_option = header_option;
        return v;
    }
};

}  // namespace fixture
