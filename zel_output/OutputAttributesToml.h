/*
 * Describes at compile time which attributes each output group offers and stores a one-byte state
 * for each of them. An empty tag type picks an AttributeTraits specialisation, whose item list
 * fixes the size of the matching OutputSelection and the meaning of every position in it.
 * OutputAttributeSettings bundles the selections, and the conversion functions move them to and
 * from TOML. The order of the items is therefore shared by the traits, the selections and the
 * position enums.
 */
#pragma once
// The output attribute selection (`_attr.conf`): which result attributes are
// written, read from and written back to TOML.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include <toml++/toml.h>

namespace Korvane {

// Default is zero so that a value-initialised selection starts with every attribute at its
// default.
enum class AttributeState : std::uint8_t { Default = 0, Enabled = 1, Disabled = 2 };

struct FeScalar {};
struct FeVector {};
struct FeTensor {};
struct SphScalar {};
struct ParticleScalar {};
struct ParticleVector {};
struct CfdScalar {};
struct CfdVector {};

// The key is the exact text matched in the TOML group, while enabled_by_default decides what the
// Default state means in OutputSelection::written.
struct AttributeItem {
    std::string_view label;
    std::string_view key;
    bool enabled_by_default;
};

// Left undefined, so using a tag that has no specialisation fails to compile.
template <class G>
struct AttributeTraits;

template <>
struct AttributeTraits<FeScalar> {
    static constexpr std::string_view group_path = "fe.scalar";
    // Positions here must agree with attr::FeScalarKey: "eff_stress_signed" is entry 4, as is
    // FeScalarEffStressSigned. Inserting an item in the middle shifts the items but not the enum.
    static constexpr std::array<AttributeItem, 7> items{{
        {"Temperature", "temperature", true},
        {"Damage", "damage", true},
        {"Stress", "stress", true},
        {"Strain", "strain", true},
        {"Effective stress (signed)", "eff_stress_signed", false},
        {"Principal stress", "principal_stress", false},
        {"Principal strain", "principal_strain", false},
    }};
};
template <>
struct AttributeTraits<FeVector> {
    static constexpr std::string_view group_path = "fe.vector";
    static constexpr std::array<AttributeItem, 3> items{{
        {"Velocity", "velocity", true},
        {"Acceleration", "acceleration", false},
        {"Contact force", "contact_force", false},
    }};
};
template <>
struct AttributeTraits<FeTensor> {
    static constexpr std::string_view group_path = "fe.tensor";
    // Keys need to be unique only within a group; "stress" also appears under fe.scalar and is
    // told apart by the group path.
    static constexpr std::array<AttributeItem, 3> items{{
        {"Stress tensor", "stress", true},
        {"Strain tensor", "strain", true},
        {"Back stress tensor", "back_stress", true},
    }};
};
template <>
struct AttributeTraits<SphScalar> {
    static constexpr std::string_view group_path = "sph.scalar";
    static constexpr std::array<AttributeItem, 11> items{{
        {"Damage", "damage", true},
        {"Temperature", "temperature", true},
        {"Volumetric strain", "volumentric_strain", true},
        {"Energy", "energy", true},
        {"Pressure", "pressure", true},
        {"Merge", "merge", false},
        {"Crack tip", "crack", false},
        {"Strain rate", "strain_rate", false},
        {"Lode angle", "lode_angle", false},
        {"Yield stress", "yield_stress", false},
        {"Triaxiality", "triaxiality", false},
    }};
};
template <>
struct AttributeTraits<ParticleScalar> {
    static constexpr std::string_view group_path = "particle.scalar";
    static constexpr std::array<AttributeItem, 3> items{{
        {"Pressure", "pressure", true},
        {"Temperature", "temperature", true},
        {"Burn fraction", "burn_fraction", true},
    }};
};
// The two single-attribute vector groups carry no label of their own.
template <>
struct AttributeTraits<ParticleVector> {
    static constexpr std::string_view group_path = "particle.vector";
    static constexpr std::array<AttributeItem, 1> items{{{"", "velocity", true}}};
};
template <>
struct AttributeTraits<CfdScalar> {
    static constexpr std::string_view group_path = "cfd.scalar";
    static constexpr std::array<AttributeItem, 6> items{{
        {"Velocity magnitude", "velocity", true},
        {"Density", "density", true},
        {"Temperature", "temperature", true},
        {"Pressure", "pressure", true},
        {"Explosive", "explosive", true},
        {"Unreacted", "unreacted", true},
    }};
};
template <>
struct AttributeTraits<CfdVector> {
    static constexpr std::string_view group_path = "cfd.vector";
    static constexpr std::array<AttributeItem, 1> items{{{"", "velocity", true}}};
};

template <class G>
struct OutputSelection {
    std::array<AttributeState, AttributeTraits<G>::items.size()> states{};

    AttributeState operator[](std::size_t position) const { return states[position]; }
    AttributeState& operator[](std::size_t position) { return states[position]; }
    // On-by-default attributes are written unless disabled, the others only when enabled.
    bool written(std::size_t position) const {
        // With Default, temperature in fe.scalar is written and principal_stress is not; Disabled
        // turns the first off and Enabled turns the second on.
        return AttributeTraits<G>::items[position].enabled_by_default ? states[position] != AttributeState::Disabled
                                                                       : states[position] == AttributeState::Enabled;
    }
};

struct OutputAttributeSettings {
    OutputSelection<FeScalar> fe_scalar;
    OutputSelection<FeVector> fe_vector;
    OutputSelection<FeTensor> fe_tensor;
    OutputSelection<SphScalar> sph_scalar;
    OutputSelection<ParticleScalar> particle_scalar;
    OutputSelection<ParticleVector> particle_vector;
    OutputSelection<CfdScalar> cfd_scalar;
    OutputSelection<CfdVector> cfd_vector;
};
// The groups hold 7 + 3 + 3 + 11 + 3 + 1 + 6 + 1 = 35 items, so adding or removing an attribute
// means changing this number too.
static_assert(sizeof(OutputAttributeSettings) == 35, "the selection is 35 one-byte values");

struct TomlLoadDiagnostics {
    // May be left empty, in which case loading drops its messages.
    std::function<void(std::string_view)> warn;
};

// Overwrites all of settings, including groups the tree does not mention.
bool from_toml(OutputAttributeSettings& settings, const toml::table& root, const TomlLoadDiagnostics& diagnostics);
toml::table to_toml(const OutputAttributeSettings& settings);

// Positions inside the groups, as the writers consult them.
namespace attr {
// Each enumerator is an index into OutputSelection<FeScalar> and its traits items, so a reordering
// must be made in both places.
enum FeScalarKey : std::size_t {
    FeScalarTemperature,
    FeScalarDamage,
    FeScalarStress,
    FeScalarStrain,
    FeScalarEffStressSigned,
    FeScalarPrincipalStress,
    FeScalarPrincipalStrain,
};
enum FeVectorKey : std::size_t { FeVectorVelocity, FeVectorAcceleration, FeVectorContactForce };
enum FeTensorKey : std::size_t { FeTensorStress, FeTensorStrain, FeTensorBackStress };
}  // namespace attr

}  // namespace Korvane
