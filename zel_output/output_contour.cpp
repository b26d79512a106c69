/*
 * Builds the list of contour quantities an element set can offer and finds where a material keeps
 * each one among its state variables. getContourInfo collects the entries that the settings allow,
 * then marks those that at least one material type in use can supply. That test and the reading of
 * values both rest on getHistoryOffset, which answers from kOffsets through a lookup table built
 * on first use. An offset of -1 means that the type lacks the attribute; 0 is a valid offset.
 */
#include "zel_output/output_contour.h"

#include <algorithm>
#include <array>

#include "zel_output/OutputAttributesToml.h"

namespace zel_output {

namespace {

struct NamedAttribute {
    HistoryAttribute id;
    const char* name;
};

// The ids have gaps at 7, 9 and 37. Attribute 7 does have offsets below, so an attribute can be
// located without having a name here.
constexpr NamedAttribute kHistoryNames[] = {
    {0, "Density"}, {1, "Effective plastic strain"}, {2, "Volumetric strain"}, {3, "Temperature"}, {4, "Damage"},
    {5, "Bulking pressure"}, {6, "Creep strain"}, {8, "Back stress magnitude"}, {10, "Flow stress"},
    {11, "JC Field density"}, {12, "JC Field shear modulus"}, {13, "JC Field bulk modulus"}, {14, "JC Field A"},
    {15, "JC Field B"}, {16, "JC Field n"}, {17, "JC Field C"}, {18, "JC Field m"}, {19, "JC Field T0"},
    {20, "JC Field Tm"}, {21, "JC Field eps0"}, {22, "JC Field Cp"}, {23, "JC Field k"}, {24, "JC Field Wc0"},
    {25, "JC Field c1"}, {26, "JC Field C2"}, {27, "JC Field Wc"}, {28, "Damage tensile"}, {29, "Damage spalling"},
    {30, "Damage crushing"}, {31, "Damage initial"}, {32, "Densification"}, {33, "Damage_tf"}, {34, "Damage_cf"},
    {35, "Damage_tm"}, {36, "Damage_cm"}, {38, "Effective plastic strain rate"}, {39, "Damage viscous"},
    {40, "Damage Mullins"}, {41, "Damage shear"}, {42, "Damage fiber direction 1"}, {43, "Damage fiber direction 2"},
    {44, "Damage fiber direction 3"}, {45, "Damage fiber direction 4"}, {46, "Burn fraction"}, {47, "Burn rate"},
    {48, "Flaw size"}, {49, "Stress intensity factor"}, {50, "Martensite fraction"}, {51, "Void ratio"},
    {52, "Dynamic softening strain"}, {53, "Dynamic softening"}, {54, "Viscous energy density"},
    {55, "Dislocation density (deformed)"}, {56, "Dislocation density (recrystallized)"},
    {57, "Fraction of vacancies (deformed)"}, {58, "Fraction of vacancies (recrystallized)"},
    {59, "Grain size (deformed)"}, {60, "Grain size (recrystallized)"}, {61, "Grain size (average)"},
    {62, "Fraction of recrystallized material"}, {63, "Component thickness"}, {64, "Damage matrix"},
    {65, "Bulking strain"}, {66, "Artificial dilatation"}, {67, "Geometric inelastic strain"}, {68, "Damage ductile"},
    {69, "Local plastic strain"}, {70, "Surface Pressure"}, {71, "Dynamic recrystallization"},
    {72, "Erosion flow velocity"}, {73, "Grain strain (average)"}, {74, "Grain strain (spread)"},
    {75, "Recrystallization rate"}, {76, "Crack tip"}, {77, "Precipitation hardening"}, {78, "Particle fraction"},
    {79, "State variable 1"}, {80, "State variable 2"}, {81, "State variable 3"}, {82, "State variable 4"},
    {83, "State variable 5"}, {84, "State variable 6"}, {85, "State variable 7"}, {86, "State variable 8"},
    {87, "Damage function"}, {88, "Region"}, {89, "Smoothed pressure"}, {90, "Internal energy density"},
    {91, "Porosity"}, {92, "Detonation time"}, {93, "Network stretch"}, {94, "Damage network stretch"},
    {95, "Damage visco-plastic"}, {96, "Mullins softening"}, {97, "Tensile strength"}, {98, "Compressive strength"},
    {99, "Strain fiber direction 1"}, {100, "Strain fiber direction 2"}, {101, "Strain fiber direction 3"},
    {102, "Strain fiber direction 4"},
};

// State-variable offsets per material type: {type, attribute, offset}.
struct Offset {
    int type;
    int attribute;
    int offset;
};

// Offsets count from 0 within the state variables of one point. Two attributes may share a slot:
// for type 2 both 4 and 68 lead to offset 3. The first record given for a type also ends its
// default of plastic strain at 0, so a newly listed type that has plastic strain needs its own
// record for attribute 1.
constexpr Offset kOffsets[] = {
    {1, 3, 6}, {1, 4, 7}, {1, 28, 8},
    {2, 1, 0}, {2, 3, 2}, {2, 4, 3}, {2, 10, 6}, {2, 28, 4}, {2, 68, 3},
    {3, 1, 0}, {3, 3, 1}, {3, 4, 2}, {3, 8, 14}, {3, 10, 7}, {3, 28, 3}, {3, 63, 27}, {3, 66, 28}, {3, 68, 2},
    {3, 76, 26}, {3, 89, 30},
    {4, 3, 0},
    {6, 1, 0}, {6, 3, 16}, {6, 4, 14}, {6, 7, 7},
    {7, 1, 0}, {7, 4, 4}, {7, 32, 1},
    {9, 33, 6}, {9, 34, 7}, {9, 35, 8}, {9, 36, 9},
    {20, 1, 0}, {20, 4, 3}, {20, 5, 1}, {20, 32, 4},
    {21, 1, 0}, {21, 4, 1}, {21, 28, 3}, {21, 30, 7}, {21, 32, 4}, {21, 84, 5}, {21, 85, 6},
    {22, 1, 7}, {22, 4, 8}, {22, 28, 9}, {22, 68, 8},
    {24, 1, 0}, {24, 3, 3}, {24, 4, 4}, {24, 6, 1}, {24, 10, 12}, {24, 28, 5}, {24, 68, 4},
    {26, 4, 0},
    {27, 1, 0}, {27, 4, 4}, {27, 10, 3}, {27, 32, 1},
    {28, 3, 61}, {28, 54, 60},
    {29, 1, 16}, {29, 3, 18}, {29, 4, 17}, {29, 10, 21}, {29, 11, 0}, {29, 12, 1}, {29, 13, 2}, {29, 14, 3},
    {29, 15, 4}, {29, 16, 5}, {29, 17, 6}, {29, 18, 7}, {29, 19, 8}, {29, 20, 9}, {29, 21, 10}, {29, 22, 11},
    {29, 23, 12}, {29, 24, 13}, {29, 25, 14}, {29, 26, 15}, {29, 27, 20},
    {31, 1, 0}, {31, 4, 5}, {31, 28, 4}, {31, 30, 3}, {31, 31, 2},
    {32, 1, 0}, {32, 3, 3}, {32, 4, 1}, {32, 28, 2}, {32, 68, 1},
    {33, 1, 0}, {33, 4, 2}, {33, 7, 13}, {33, 10, 19}, {33, 28, 3}, {33, 63, 20}, {33, 68, 2},
    {34, 1, 9}, {34, 4, 7}, {34, 10, 18}, {34, 28, 2}, {34, 30, 3}, {34, 31, 5}, {34, 32, 4}, {34, 38, 6},
    {35, 1, 0}, {35, 3, 2}, {35, 4, 1},
    {39, 1, 4}, {39, 3, 0}, {39, 4, 5}, {39, 28, 6}, {39, 47, 2}, {39, 68, 5}, {39, 70, 1}, {39, 72, 3},
    {40, 1, 4}, {40, 39, 1}, {40, 40, 0},
    {41, 1, 0}, {41, 3, 2}, {41, 4, 3}, {41, 10, 1}, {41, 28, 4}, {41, 68, 3},
    {42, 1, 0}, {42, 32, 1},
    {43, 4, 10}, {43, 40, 12}, {43, 41, 11},
    {44, 1, 0}, {44, 42, 12}, {44, 43, 13}, {44, 44, 14}, {44, 45, 15}, {44, 64, 2}, {44, 99, 34}, {44, 100, 35},
    {44, 101, 36}, {44, 102, 37},
    {45, 4, 9}, {45, 32, 8}, {45, 63, 17},
    {46, 1, 0}, {46, 32, 14}, {46, 46, 1},
    {47, 4, 0}, {47, 48, 7}, {47, 49, 12},
    {48, 1, 20}, {48, 3, 4}, {48, 10, 19}, {48, 50, 7}, {48, 67, 23}, {48, 69, 27},
    {49, 1, 0}, {49, 2, 2}, {49, 10, 3}, {49, 51, 6},
    {50, 1, 0}, {50, 3, 1}, {50, 4, 4}, {50, 10, 5}, {50, 28, 3}, {50, 52, 6}, {50, 53, 7}, {50, 68, 2},
    {50, 76, 22}, {50, 89, 23},
    {51, 1, 9}, {51, 4, 7}, {51, 10, 18}, {51, 28, 2}, {51, 30, 3}, {51, 31, 5}, {51, 32, 4}, {51, 38, 6},
    {52, 1, 0}, {52, 3, 1}, {52, 4, 2}, {52, 55, 4}, {52, 56, 5}, {52, 57, 7}, {52, 58, 8}, {52, 59, 9},
    {52, 60, 10}, {52, 62, 12},
    {53, 1, 0}, {53, 4, 5}, {53, 28, 4}, {53, 30, 3}, {53, 65, 1},
    {54, 1, 0}, {54, 3, 2}, {54, 38, 6}, {54, 71, 7},
    {55, 1, 0}, {55, 4, 5}, {55, 28, 4}, {55, 30, 3}, {55, 31, 2}, {55, 65, 1},
    {56, 1, 0}, {56, 3, 2}, {56, 10, 5}, {56, 38, 6}, {56, 59, 12}, {56, 60, 13}, {56, 61, 14}, {56, 62, 11},
    {56, 73, 1}, {56, 74, 7}, {56, 75, 10}, {56, 77, 9}, {56, 78, 15},
    {60, 1, 9}, {60, 4, 7}, {60, 10, 18}, {60, 28, 2}, {60, 30, 3}, {60, 31, 5}, {60, 32, 4}, {60, 38, 6},
    {61, 1, 9}, {61, 4, 7}, {61, 10, 12}, {61, 28, 2}, {61, 30, 3}, {61, 32, 4}, {61, 38, 6}, {61, 88, 15},
    {62, 3, 1}, {62, 4, 0}, {62, 40, 3}, {62, 54, 4},
    {63, 1, 4}, {63, 4, 1}, {63, 93, 2}, {63, 94, 13}, {63, 95, 14}, {63, 96, 0},
    {64, 1, 8}, {64, 3, 9}, {64, 4, 13}, {64, 28, 14}, {64, 65, 15}, {64, 79, 0}, {64, 80, 1}, {64, 81, 2},
    {64, 82, 3}, {64, 83, 4}, {64, 84, 5}, {64, 85, 6}, {64, 86, 7}, {64, 87, 11},
    {66, 1, 1}, {66, 3, 0},
    {68, 1, 0}, {68, 46, 9}, {68, 89, 2}, {68, 90, 6},
    {69, 1, 9}, {69, 4, 7}, {69, 10, 12}, {69, 28, 2}, {69, 30, 3}, {69, 32, 4}, {69, 38, 6}, {69, 88, 15},
    {70, 1, 2}, {70, 3, 0}, {70, 4, 3}, {70, 28, 4}, {70, 68, 3}, {70, 91, 1},
    {71, 0, 2}, {71, 1, 0}, {71, 3, 16}, {71, 46, 3}, {71, 92, 4},
    {72, 1, 0}, {72, 46, 3},
    {73, 1, 0}, {73, 4, 2}, {73, 97, 4}, {73, 98, 5},
};

// A single record is enough to make a type listed. Type 4 is listed through its temperature record
// alone and therefore reports no plastic strain, while type 5 has no record and gets the default.
bool listedType(int type) {
    return std::any_of(std::begin(kOffsets), std::end(kOffsets), [&](const Offset& o) { return o.type == type; });
}

void add(std::vector<ContourHistory>& list, std::int32_t chunk, std::int32_t tensor, HistoryAttribute attribute,
         Quantity quantity, const char* name) {
    // Entries start as not present; getContourInfo sets the flag once the list is complete.
    list.push_back(ContourHistory{chunk, tensor, attribute, quantity, name, false});
}

void addHistory(std::vector<ContourHistory>& list, HistoryAttribute attribute, Quantity quantity) {
    // History entries use chunk 1008 with tensor 0, and tensor entries use 1010 with attribute 0.
    // The chunk number therefore tells which of the two fields counts.
    add(list, 1008, 0, attribute, quantity, historyAttributeName(attribute));
}

}  // namespace

const char* historyAttributeName(HistoryAttribute attribute) {
    for (const auto& n : kHistoryNames)
        if (n.id == attribute) return n.name;
    // An unknown id gives an empty string and not null. The returned pointers refer to string
    // literals, so list entries can keep them without copying.
    return "";
}

// The set is narrower than the names suggest: Damage_tf (33), Damage viscous (39) and Damage shear
// (41), for example, are not part of it.
bool isDamageAttribute(HistoryAttribute a) { return a == 4 || a == 28 || a == 29 || a == 30 || a == 31 || a == 68; }

namespace {
// getHistoryOffset for small types and attributes, looked up instead of searched.
constexpr int kTableTypes = 128, kTableAttributes = 128;
struct OffsetTable {
    std::array<std::array<std::int16_t, kTableAttributes>, kTableTypes> offset{};
    // Has to give the same answers as the search in getHistoryOffset, which still serves numbers
    // outside the table.
    OffsetTable() {
        for (int t = 0; t < kTableTypes; ++t) {
            const bool listed = listedType(t);
            // Fills in the answer for pairs without a record. Type 5 is not listed, so attribute 1
            // gets 0 and the rest -1; type 1 is listed but has no record for attribute 1, so that
            // stays -1.
            for (int a = 0; a < kTableAttributes; ++a) offset[t][a] = !listed && a == 1 ? 0 : -1;
        }
        // The first record of a (type, attribute) pair counts.
        for (auto o = std::rbegin(kOffsets); o != std::rend(kOffsets); ++o)
            if (o->type >= 0 && o->type < kTableTypes && o->attribute >= 0 && o->attribute < kTableAttributes)
                offset[o->type][o->attribute] = static_cast<std::int16_t>(o->offset);
    }
};
}  // namespace

// The attribute comes before the type here, the reverse of the order in a kOffsets record.
// Attribute 4 of type 3 gives offset 2.
int OutputContour::getHistoryOffset(HistoryAttribute attribute, int type) {
    // Built once, on the first call; initialisation of a local static is thread-safe in C++, and
    // the table is constant afterwards.
    static const OffsetTable table;
    if (type >= 0 && type < kTableTypes && attribute >= 0 && attribute < kTableAttributes)
        return table.offset[type][attribute];
    if (!listedType(type)) return attribute == 1 ? 0 : -1;
    for (const auto& o : kOffsets)
        if (o.type == type && o.attribute == attribute) return o.offset;
    return -1;
}

int OutputContour::getHistoryOffset(HistoryAttribute attribute, int type, const MaterialView& material) {
    // For plastic strain the material data can replace the fixed table. Its locations count from 1
    // and are indexed by type - 1, so a location of 5 for type 3 gives offset 4. A location of 0
    // or less means none and returns -1, even if kOffsets has a record. Without the array, or for
    // types outside 1 to 100, the fixed table decides.
    if (attribute == 1 && material.plastic_strain_locations && type >= 1 && type <= 100) {
        const int location = material.plastic_strain_locations[type - 1];
        return location > 0 ? location - 1 : -1;
    }
    return getHistoryOffset(attribute, type);
}

// The element index counts from 0, but part and material numbers count from 1, hence the two
// subtractions. Both numbers must be at least 1 and lie within their arrays, as there is no check
// here.
int OutputContour::materialTypeOf(const ElementView& view, const MaterialView& material, int element) {
    const int part = view.part_ids[element];
    const int mat = material.part_materials[part - 1];
    return material.material_types[mat - 1];
}

// Returns each type once, in order of first appearance: elements of types 3, 12, 3 and 24 give 3
// and 24. Later checks then run per type instead of per element.
std::vector<int> OutputContour::countedTypes(const ElementView& view, const MaterialView& material, int count) {
    std::vector<int> types;
    for (int i = 0; i < count; ++i) {
        // Failed elements do not count, so a type drops out when its last element has failed. A
        // null flag array means that no element is skipped.
        if (view.fail_flags && view.fail_flags[i] != 0) continue;
        const int type = materialTypeOf(view, material, i);
        if (type >= 10 && type <= 19) continue;
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    return types;
}

// One element of a type other than 4 is enough. Unlike countedTypes, this also looks at failed
// elements and at types 10 to 19. With no elements the answer is false.
bool OutputContour::containsTensor(const ElementView& view, const MaterialView& material, int count) {
    for (int i = 0; i < count; ++i)
        if (materialTypeOf(view, material, i) != 4) return true;
    return false;
}

// Answers for one attribute and stops at the first element that has it. The skip rules match those
// of countedTypes and should stay the same, or the two would disagree about what is present.
bool OutputContour::containsHistory(const ElementView& view, const MaterialView& material, HistoryAttribute attribute,
                                    int count) {
    for (int i = 0; i < count; ++i) {
        if (view.fail_flags && view.fail_flags[i] != 0) continue;
        const int type = materialTypeOf(view, material, i);
        if (type >= 10 && type <= 19) continue;
        if (getHistoryOffset(attribute, type, material) != -1) return true;
    }
    return false;
}

OutputContour::HistoryRead OutputContour::historyRead(HistoryAttribute attribute, int type, int damage_model,
                                                      const MaterialView& material) {
    std::array<HistoryAttribute, 2> list{attribute, -1};
    // General damage can be stored as two separate variables. Damage models 2 and 12 read 68 and
    // 28, and types 53 and 55 read 30 and 28. The model is tested first, so type 53 with model 2
    // looks for 68 and 28. Other attributes are looked up on their own, with -1 as an unused
    // place.
    if (attribute == 4) {
        if (damage_model == 2 || damage_model == 12)
            list = {68, 28};
        else if (type == 53 || type == 55)
            list = {30, 28};
    }
    HistoryRead read;
    read.damage = isDamageAttribute(attribute);
    // The slot moves on only after an offset was found, so a missing first variable leaves no gap.
    // Type 22 with damage model 2 gets 8 and 9. Type 31 with that model has no record for 68, so
    // the offset 4 of attribute 28 goes into first.
    int* slot = &read.first;
    for (const auto a : list) {
        if (a < 0) continue;
        const int o = getHistoryOffset(a, type, material);
        if (o == -1) continue;
        *slot = o;
        slot = &read.second;
    }
    return read;
}

// Reads one value using an empty MaterialView, so the plastic strain locations of the material
// data are not consulted here. A caller that needs them has to go through historyRead with its own
// material.
float OutputContour::getHistoryData(HistoryAttribute attribute, int type, int damage_model, std::int64_t location,
                                    int point, int state_count, std::int64_t layer_offset, const double* history) {
    // The location counts from 1, which the final - 1 corrects. Location 101, point 2, 30 states
    // per point and layer offset 0 give 101 + 60 - 1 = 160. The point is widened first so that the
    // product cannot overflow an int.
    return historyRead(attribute, type, damage_model, MaterialView{})
        .value(history, location + static_cast<std::int64_t>(point) * state_count + layer_offset - 1);
}

std::vector<ContourHistory> OutputContour::getContourInfo(const ElementView& view, const MaterialView& material,
                                                          int count) const {
    namespace attr = Korvane::attr;
    // Without settings the default-constructed ones decide, so the same tests serve both cases.
    const Korvane::OutputAttributeSettings defaults{};
    const auto& s = settings ? *settings : defaults;
    const auto on = [](Korvane::AttributeState state) { return state != Korvane::AttributeState::Disabled; };
    std::vector<ContourHistory> list;
    // 104 is the length of the list when all groups are enabled: 32 entries that depend on
    // settings and 72 that do not. It only avoids reallocation and is no limit.
    list.reserve(104);
    // A disabled group leaves its entries out of the list entirely. An enabled quantity that no
    // material supplies stays in the list with present set to false.
    if (on(s.fe_tensor[attr::FeTensorStress])) add(list, 1010, TensorStress, 0, 31, "Stress");
    if (on(s.fe_tensor[attr::FeTensorStrain])) add(list, 1010, TensorStrain, 0, 32, "Strain");
    if (on(s.fe_tensor[attr::FeTensorBackStress])) {
        add(list, 1010, TensorBackStress, 0, 31, "Back stress");
        // The back stress setting controls the tensor and its magnitude together. In kOffsets only
        // type 3 has a record for the magnitude, at offset 14.
        addHistory(list, 8, 31);
    }
    if (on(s.fe_scalar[attr::FeScalarStress])) {
        addHistory(list, 10, 31);
        addHistory(list, 5, 26);
        addHistory(list, 70, 26);
        addHistory(list, 89, 26);
    }
    if (on(s.fe_scalar[attr::FeScalarStrain])) {
        // The strain rate belongs to the scalar strain setting but is a 1010 entry, so its
        // presence follows the tensor test and not a history offset.
        add(list, 1010, TensorStrainRate, 0, 33, "Effective strain rate");
        addHistory(list, 2, 32);
        addHistory(list, 32, 0);
        addHistory(list, 6, 32);
        addHistory(list, 38, 33);
        addHistory(list, 52, 32);
    }
    if (on(s.fe_scalar[attr::FeScalarTemperature])) addHistory(list, 3, 35);
    if (on(s.fe_scalar[attr::FeScalarDamage])) {
        // The damage setting governs just these ids. Others with damage in their name, such as 33
        // to 36, 64 and 87, are in the list below and are added regardless of it.
        for (const HistoryAttribute a : {4, 28, 68, 29, 30, 31, 39, 40, 41, 42, 43, 44, 45}) addHistory(list, a, 8);
        for (const HistoryAttribute a : {99, 100, 101, 102}) addHistory(list, a, 32);
    }
    // Pairs of attribute and quantity that no setting can switch off. The size must match the
    // number of pairs: with too few, the remaining places become {0, 0} and attribute 0 would be
    // added again for each of them.
    constexpr std::array<std::array<int, 2>, 72> always{{
        {1, 11}, {46, 0}, {47, 0}, {48, 0}, {49, 31}, {50, 0}, {51, 0}, {53, 0}, {54, 12},
        {55, 0}, {56, 0}, {57, 0}, {58, 0}, {59, 0}, {60, 0}, {61, 0}, {62, 0},
        {63, 18}, {65, 32}, {66, 0}, {67, 32}, {69, 32}, {71, 0}, {72, 40},
        {73, 0}, {74, 0}, {75, 0}, {76, 0}, {77, 0}, {78, 0}, {79, 0}, {80, 0}, {81, 0}, {82, 0}, {83, 0},
        {84, 0}, {85, 0}, {86, 0}, {87, 8}, {88, 0}, {90, 12}, {91, 9}, {92, 37}, {93, 0}, {94, 8}, {95, 8},
        {96, 0}, {97, 31}, {98, 31},
        {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 0},
        {22, 0}, {23, 0}, {24, 0}, {25, 0}, {26, 0}, {27, 0},
        {33, 8}, {34, 8}, {35, 8}, {36, 8}, {64, 8}, {0, 9},
    }};
    for (const auto& [a, q] : always) addHistory(list, a, q);

    // Computed once for all tensor entries, because the answer does not depend on which tensor is
    // meant.
    const bool tensors = containsTensor(view, material, count);
    // An entry is present when one of the counted material types has its
    // offset.
    const std::vector<int> types =
        view.counted_types ? std::vector<int>(view.counted_types, view.counted_types + view.counted_type_count)
                           : countedTypes(view, material, count);
    for (auto& entry : list) {
        // The chunk has to be tested first. Tensor entries carry attribute 0, which as a history
        // attribute is "Density", so an offset lookup would answer a different question.
        if (entry.chunk == 1010)
            entry.present = tensors;
        else
            entry.present = std::any_of(types.begin(), types.end(), [&](int type) {
                // The overload with material data is used, so plastic strain counts as present
                // according to the location array when there is one. With no counted types, all
                // history entries end up as not present.
                return getHistoryOffset(entry.historyAttribute, type, material) != -1;
            });
    }
    return list;
}

}  // namespace zel_output
