/*
 * Converts the output selection to and from a TOML tree, with one nested table per attribute
 * group. Both directions walk the eight groups and take the group path, the keys and their order
 * from AttributeTraits, so position i means the same attribute in the traits and in the selection.
 * Reading is tolerant: a bad entry is reported through the diagnostics callback and the rest still
 * load. Writing stores only states that differ from Default.
 */
#include "zel_output/OutputAttributesToml.h"

#include <string>

namespace Korvane {

namespace {

// Walks the dotted path one segment per pass: "fe.scalar" looks up "fe", then "scalar". A missing
// segment or one that is not a table gives nullptr, and an empty path gives the table itself.
const toml::table* find_path(const toml::table& table, std::string_view path) {
    const toml::table* current = &table;
    while (!path.empty()) {
        const auto dot = path.find('.');
        const auto part = path.substr(0, dot);
        const toml::node* node = current->get(part);
        if (!node || !node->is_table()) return nullptr;
        current = node->as_table();
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    }
    return current;
}

toml::table& ensure_path(toml::table& table, std::string_view path) {
    toml::table* current = &table;
    while (!path.empty()) {
        const auto dot = path.find('.');
        const auto part = path.substr(0, dot);
        toml::node* node = current->get(part);
        // A segment that holds something other than a table is replaced, and its old value is
        // lost. The node is fetched again because the earlier pointer is null or refers to the
        // replaced value.
        if (!node || !node->is_table()) {
            current->insert_or_assign(part, toml::table{});
            node = current->get(part);
        }
        current = node->as_table();
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    }
    return *current;
}

void report(const TomlLoadDiagnostics& diagnostics, const std::string& message) {
    // An empty std::function would throw std::bad_function_call, so messages are dropped when no
    // callback is set.
    if (diagnostics.warn) diagnostics.warn(message);
}

template <class G>
void read_group(const toml::table& root, OutputSelection<G>& selection, const TomlLoadDiagnostics& diagnostics) {
    using Traits = AttributeTraits<G>;
    const toml::table* group = find_path(root, Traits::group_path);
    // A missing group is not reported; its attributes stay at the Default set by from_toml.
    if (!group) return;
    // toml++ keeps keys in a std::map: ascending byte order.
    for (const auto& [key, value] : *group) {
        const std::string k(key.str());
        const auto* text = value.as_string();
        if (!text) {
            report(diagnostics, "Expected string value for key '" + k + "'.");
            continue;
        }
        const std::string& word = text->get();
        AttributeState state;
        if (word == "default")
            state = AttributeState::Default;
        else if (word == "enabled")
            state = AttributeState::Enabled;
        else if (word == "disabled")
            state = AttributeState::Disabled;
        else {
            report(diagnostics, "Invalid state '" + word + "' for key '" + k + "'.");
            continue;
        }
        bool found = false;
        for (std::size_t i = 0; i < Traits::items.size(); ++i) {
            if (Traits::items[i].key == k) {
                selection[i] = state;
                found = true;
                break;
            }
        }
        if (!found)
            report(diagnostics,
                   "Unknown attribute tag '" + k + "' in group '" + std::string(Traits::group_path) + "'.");
    }
}

template <class G>
void write_group(toml::table& root, const OutputSelection<G>& selection) {
    using Traits = AttributeTraits<G>;
    toml::table& group = ensure_path(root, Traits::group_path);
    for (std::size_t i = 0; i < Traits::items.size(); ++i) {
        // Default is expressed by leaving the key out, so an untouched group becomes an empty
        // table.
        if (selection[i] == AttributeState::Enabled)
            group.insert_or_assign(Traits::items[i].key, "enabled");
        else if (selection[i] == AttributeState::Disabled)
            group.insert_or_assign(Traits::items[i].key, "disabled");
    }
}

}  // namespace

bool from_toml(OutputAttributeSettings& s, const toml::table& root, const TomlLoadDiagnostics& diagnostics) {
    // The reset comes first so that keys absent from the tree end as Default instead of keeping
    // the caller's earlier values.
    s = OutputAttributeSettings{};
    read_group(root, s.fe_scalar, diagnostics);
    read_group(root, s.fe_vector, diagnostics);
    read_group(root, s.fe_tensor, diagnostics);
    read_group(root, s.sph_scalar, diagnostics);
    read_group(root, s.particle_scalar, diagnostics);
    read_group(root, s.particle_vector, diagnostics);
    read_group(root, s.cfd_scalar, diagnostics);
    read_group(root, s.cfd_vector, diagnostics);
    return true;
}

toml::table to_toml(const OutputAttributeSettings& s) {
    toml::table root;
    write_group(root, s.fe_scalar);
    write_group(root, s.fe_vector);
    write_group(root, s.fe_tensor);
    write_group(root, s.sph_scalar);
    write_group(root, s.particle_scalar);
    write_group(root, s.particle_vector);
    write_group(root, s.cfd_scalar);
    write_group(root, s.cfd_vector);
    return root;
}

}  // namespace Korvane
