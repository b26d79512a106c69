#pragma once
// Element attribute catalogue: which state-variable scalars and tensors an
// element family carries, under which names and at which offsets.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zel_output/output_writer.h"

namespace Korvane {
struct OutputAttributeSettings;
}

namespace zel_output {

using HistoryAttribute = std::int32_t;

enum TensorType : std::int32_t { TensorStrain = 4000, TensorStress = 4001, TensorStrainRate = 4002, TensorBackStress = 4003 };

struct ContourHistory {
    std::int32_t chunk = 1008;
    std::int32_t tensorAttribute = 0;
    HistoryAttribute historyAttribute = 0;
    Quantity quantity = 0;
    const char* name = "";
    bool present = false;
};

// Display name of a state-variable kind ("" for kinds without one).
const char* historyAttributeName(HistoryAttribute attribute);
bool isDamageAttribute(HistoryAttribute attribute);

class OutputContour {
public:
    explicit OutputContour(const Korvane::OutputAttributeSettings* settings) : settings(settings) {}

    std::vector<ContourHistory> getContourInfo(const ElementView& view, const MaterialView& material, int count) const;
    static int getHistoryOffset(HistoryAttribute attribute, int material_type);
    // As above, with the plastic strain taken from the material catalogue's
    // locations when the view carries them.
    static int getHistoryOffset(HistoryAttribute attribute, int material_type, const MaterialView& material);
    // The material types that make a state-variable entry present: those of
    // the alive elements outside the user types 10 to 19, each once, in
    // element order.
    static std::vector<int> countedTypes(const ElementView& view, const MaterialView& material, int count);
    static bool containsTensor(const ElementView& view, const MaterialView& material, int count);
    static bool containsHistory(const ElementView& view, const MaterialView& material, HistoryAttribute attribute,
                                int count);
    static float getHistoryData(HistoryAttribute attribute, int material_type, int damage_model, std::int64_t location,
                                int point, int state_count, std::int64_t layer_offset, const double* history);
    // getHistoryData with the offsets of one material looked up once: the
    // value of a point whose record starts at history[at].
    struct HistoryRead {
        int first = -1, second = -1;
        bool damage = false;
        float value(const double* history, std::int64_t at) const {
            double result = -1e20;
            if (first >= 0) result = std::max(result, history[at + first]);
            if (second >= 0) result = std::max(result, history[at + second]);
            if (damage && result < 0.0) return 0.0f;
            return static_cast<float>(result);
        }
    };
    static HistoryRead historyRead(HistoryAttribute attribute, int material_type, int damage_model,
                                   const MaterialView& material);
    // Material type of element i (from 0): type of the material of its part.
    static int materialTypeOf(const ElementView& view, const MaterialView& material, int element);

private:
    const Korvane::OutputAttributeSettings* settings;
};

}  // namespace zel_output
