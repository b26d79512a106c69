/*
 * Turns the element data of one frame into output chunks and gathers the lowest and highest value
 * of each quantity per part and layer in a range table. A state goes through writeData, which
 * writes the geometry, ranges the node values and then hands one ChunkPass per scalar or tensor to
 * addPass. A pass carries its payload location, a form step run over pieces of elements, a finish
 * step that joins the pieces' ranges in element order, and a deferred step that ranges the
 * finished payload later. place chooses where the payload goes, and formPasses or formInRanges
 * fills it. Passes must be added in chunk order, and pending ones must be formed before anything
 * else is written to the table directly. Results are kept independent of how the work is split,
 * down to the sign of a zero extreme.
 */
#include "zel_output/output_element_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/frame_files.h"
#include "zel_output/output_attribute_names.h"
#include "zel_output/pieces.h"
#include "solver/util/arc_lanes.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/math_inline.h"

namespace zel_output {

namespace {

// Running minima and maxima, `width` values per slot, with value c of slot s at s * width + c. An
// untouched place holds kFloatMax and -kFloatMax, so min > max means that nothing was ranged
// there; the finish steps test for exactly that.
struct Extremes {
    std::vector<float> min, max;
    Extremes() = default;
    Extremes(std::size_t slots, std::size_t width = 1) : min(slots * width, kFloatMax), max(slots * width, -kFloatMax) {}
    // Has to run before a piece ranges anything, because piece states are reused from call to call
    // and would otherwise bring in the extremes of an earlier quantity.
    void reset(std::size_t slots, std::size_t width = 1) {
        min.assign(slots * width, kFloatMax);
        max.assign(slots * width, -kFloatMax);
    }
    // The ranges of values that follow those of this one: equal values keep
    // the earlier one, as when the values come one after the other.
    void follow(const Extremes& later) {
        // `later` must have been reset with the same slots and width, as the sizes are taken from
        // this side alone. The strict comparisons skip a NaN and keep the earlier of two equal
        // values: -0.0 followed by 0.0 leaves -0.0.
        for (std::size_t i = 0; i < min.size(); ++i) {
            if (later.min[i] < min[i]) min[i] = later.min[i];
            if (max[i] < later.max[i]) max[i] = later.max[i];
        }
    }
    // std::min and std::max return their first argument unless the second is strictly beyond it,
    // so a NaN leaves the range as it was and a zero of the other sign does not replace the one
    // held.
    void update(std::size_t at, float v) {
        min[at] = std::min(min[at], v);
        max[at] = std::max(max[at], v);
    }
    // For a family without alive elements: its rows then read 0 to 0 instead of the inverted start
    // values.
    void zero() {
        std::fill(min.begin(), min.end(), 0.0f);
        std::fill(max.begin(), max.end(), 0.0f);
    }
};

// Elements of each piece of a chunk formed in pieces: at least kLeast, more
// where the ranges every piece keeps (range_floats of them) would take more
// than kRangeBytes for all pieces. It follows from the counts alone, never
// from the thread count.
std::int64_t elementPiece(std::int64_t count, std::size_t range_floats) {
    constexpr std::int64_t kLeast = 256;
    constexpr std::size_t kRangeBytes = std::size_t{16} << 20;
    // A piece keeps two floats, 8 bytes, per range value. With range_floats = 1000 that is 8000
    // bytes, so 16777216 / 8000 = 2097 pieces at most, and 1000000 elements are cut into pieces of
    // 477, the quotient rounded up. With few range values the floor of 256 elements decides
    // instead. The inner max keeps a range_floats of 0 from dividing by zero.
    const std::int64_t most =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(kRangeBytes / std::max<std::size_t>(1, 8 * range_floats)));
    return std::max(kLeast, (count + most - 1) / most);
}

}  // namespace

// What one piece of a chunk keeps while it forms its elements.
struct ElementWriter::PieceState {
    // `ext` takes the ranges of scalars, node values or tensor components, `der` those of values
    // derived from tensors. Both must outlive the forming of the piece, since the finish step
    // reads them afterwards; the vectors below are scratch that an element overwrites.
    Extremes ext, der;
    std::vector<float> values, derived;
    std::vector<Tensor6> rotated;
    // Addresses of the tensor and the rotation of each point of the current element, filled where
    // the points cannot be taken as one packed run.
    std::vector<const double*> sources, rotations;
};

// The list grows and is not shrunk, so it may hold more states than asked for, with old contents.
// Callers reset the ones they use and join just those. Growing may move the states, so a reference
// from an earlier call must not be kept across this one.
std::vector<ElementWriter::PieceState>& ElementWriter::pieceStates(std::size_t count) {
    if (!piece_states) piece_states = std::make_shared<std::vector<PieceState>>();
    if (piece_states->size() < count) piece_states->resize(count);
    return *piece_states;
}

namespace {

// Slot of an element's part in the range accumulators, or -1 when the part
// lies outside the table (its values are then written but not ranged).
inline long slotOf(int part, int rows, int layers, int layer) {
    // Parts count from 1 and layers from 0. With 2 layers, layer 1 of part 3 lies in slot (3 - 1)
    // * 2 + 1 = 5.
    if (part < 1 || part > rows) return -1;
    return static_cast<long>(part - 1) * layers + layer;
}

// Values of one element, value(point, stored layer), into `out`: the point
// mean per layer for triangular shells, every point and layer otherwise (the
// layer running fastest). Returns how many.
template <class Value>
int elementScalars(const ElementWriter::Family& f, const Value& value, float* out) {
    const int P = f.written_points, L = f.written_layers;
    // The stored layers of the first eight written ones are worked out once per element, as the
    // point loop asks for them again for each point; layers beyond the eighth are mapped when
    // needed.
    int stored[8];
    for (int l = 0; l < L && l < 8; ++l) stored[l] = ElementWriter::mapOutputLayer(l, f.element_layers, L);
    const auto layer = [&](int l) { return l < 8 ? stored[l] : ElementWriter::mapOutputLayer(l, f.element_layers, L); };
    if (f.type == ElementShellTri) {
        for (int l = 0; l < L; ++l) {
            // The mean is summed in float in point order and over all points of the element, not
            // over the written ones. Another order could change the last bits of the payload.
            float sum = 0.0f;
            for (int j = 0; j < f.points; ++j) sum += value(j, layer(l));
            out[l] = sum / static_cast<float>(f.points);
        }
        return L;
    }
    // With L = 3, point 2 of layer 1 lands at 2 * 3 + 1 = 7. rangeElement relies on this order
    // when it steps through the values of one layer.
    for (int j = 0; j < P; ++j)
        for (int l = 0; l < L; ++l) out[j * L + l] = value(j, layer(l));
    return P * L;
}

// std::min and std::max lane by lane.
inline Float4 lowest(Float4 a, Float4 v) { return v < a ? v : a; }
// The accumulator must be the first argument: a lane takes the new value only if it is strictly
// beyond, so a NaN in `v` is passed over and an equal value keeps the one held.
inline Float4 highest(Float4 a, Float4 v) { return a < v ? v : a; }

// Ranges rows first, first + step, ... below count of a table of W values
// per row into the accumulators at .. at + W - 1, row after row.
template <int W>
void rangeRows(Extremes& ext, std::size_t at, const float* rows, int first, int step, int count) {
    // The W columns are split into four-lane vectors and single floats: W = 6 gives one vector and
    // two singles, W = 12 three vectors and none left. The arrays below have at least one place
    // because an array of size zero is not valid C++.
    constexpr int V = W / 4, S = W % 4;
    Float4 vmn[V > 0 ? V : 1], vmx[V > 0 ? V : 1];
    float mn[S > 0 ? S : 1], mx[S > 0 ? S : 1];
    for (int c = 0; c < V; ++c) {
        std::memcpy(&vmn[c], &ext.min[at + 4 * c], sizeof(Float4));
        std::memcpy(&vmx[c], &ext.max[at + 4 * c], sizeof(Float4));
    }
    for (int c = 0; c < S; ++c) {
        mn[c] = ext.min[at + 4 * V + c];
        mx[c] = ext.max[at + 4 * V + c];
    }
    // With first = 1 and step = 3 this takes rows 1, 4, 7 and so on, which is layer 1 of a table
    // whose three layers run fastest.
    for (int k = first; k < count; k += step) {
        const float* row = rows + static_cast<std::size_t>(k) * W;
        for (int c = 0; c < V; ++c) {
            Float4 v;
            std::memcpy(&v, row + 4 * c, sizeof v);
            vmn[c] = lowest(vmn[c], v);
            vmx[c] = highest(vmx[c], v);
        }
        for (int c = 0; c < S; ++c) {
            mn[c] = std::min(mn[c], row[4 * V + c]);
            mx[c] = std::max(mx[c], row[4 * V + c]);
        }
    }
    for (int c = 0; c < V; ++c) {
        std::memcpy(&ext.min[at + 4 * c], &vmn[c], sizeof(Float4));
        std::memcpy(&ext.max[at + 4 * c], &vmx[c], sizeof(Float4));
    }
    for (int c = 0; c < S; ++c) {
        ext.min[at + 4 * V + c] = mn[c];
        ext.max[at + 4 * V + c] = mx[c];
    }
}

// Selects the fixed-width version for the widths in use here: 1 for scalars, 2 for strain values,
// 6 for tensor components, 12 for stress values. Another width goes through the plain loop, which
// gives the same ranges in the same order.
void rangeRows(Extremes& ext, std::size_t at, const float* rows, int first, int step, int count, int width) {
    switch (width) {
        case 1: return rangeRows<1>(ext, at, rows, first, step, count);
        case 2: return rangeRows<2>(ext, at, rows, first, step, count);
        case 6: return rangeRows<6>(ext, at, rows, first, step, count);
        case 12: return rangeRows<12>(ext, at, rows, first, step, count);
        default: break;
    }
    for (int k = first; k < count; k += step)
        for (int c = 0; c < width; ++c) ext.update(at + c, rows[static_cast<std::size_t>(k) * width + c]);
}

// rangeRows<1> of values[0 .. count) in turn, lowest and highest taken four
// lanes at a time. Values that compare equal have the same bits unless they
// are zeros of both signs, so only a zero extreme depends on the order: it
// stays as it was when the range already holds it, else it is the first zero
// of the values.
void rangeRun(float& lo, float& hi, const float* values, int count) {
    // The lanes start from the empty range, not from lo and hi, so that the range held so far is
    // compared once at the end and wins over an equal value. With a count of 0 nothing changes.
    Float4 mn = {kFloatMax, kFloatMax, kFloatMax, kFloatMax}, mx = -mn;
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        Float4 v;
        std::memcpy(&v, values + k, sizeof v);
        mn = lowest(mn, v);
        mx = highest(mx, v);
    }
    // The last one to three values are spread over all four lanes, so the same comparison serves
    // them. Six values make one block of four and two such steps.
    for (; k < count; ++k) {
        const Float4 v = {values[k], values[k], values[k], values[k]};
        mn = lowest(mn, v);
        mx = highest(mx, v);
    }
    const float low = std::min(std::min(mn[0], mn[1]), std::min(mn[2], mn[3]));
    const float high = std::max(std::max(mx[0], mx[1]), std::max(mx[2], mx[3]));
    // The search compares with ==, so it finds a zero of either sign. It is dereferenced without a
    // test because it runs only when an extreme of these values is itself zero, and so at least
    // one zero is there.
    const auto first_zero = [&] { return *std::find(values, values + count, 0.0f); };
    if (low < lo) lo = low == 0.0f ? first_zero() : low;
    if (hi < high) hi = high == 0.0f ? first_zero() : high;
}

// Ranges the values of one element (layer running fastest, `count` of them)
// into its part's slots of each layer.
void rangeElement(Extremes& ext, const ElementWriter::Family& f, int part, const float* values, int count) {
    const int L = f.written_layers;
    // A single layer is one unbroken run of values and can be taken four at a time. With more
    // layers, those of layer l lie at l, l + L, l + 2L and so on, hence the step below.
    if (L == 1) {
        const long slot = slotOf(part, f.rows, 1, 0);
        if (slot >= 0)
            rangeRun(ext.min[static_cast<std::size_t>(slot)], ext.max[static_cast<std::size_t>(slot)], values, count);
        return;
    }
    for (int l = 0; l < L; ++l) {
        const long slot = slotOf(part, f.rows, L, l);
        if (slot >= 0) rangeRows<1>(ext, static_cast<std::size_t>(slot), values, l, L, count);
    }
}

// The solver's doubles are narrowed before any tensor formula, so the formulas of this code start
// from float inputs. Narrowing after the arithmetic would give other last bits.
Tensor6 toFloat(const double* t) {
    return {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2]),
            static_cast<float>(t[3]), static_cast<float>(t[4]), static_cast<float>(t[5])};
}

// Without flags every element counts as alive. A flag other than 0 takes the element out of the
// ranges that use this test.
inline bool alive(const ElementView& v, int i) { return !v.fail_flags || v.fail_flags[i] == 0; }

// Without a table of user ids an element is known by its position counted from 1.
int elementUserId(const ElementView& v, int i) { return v.user_ids ? v.user_ids[i] : i + 1; }

// Two tables counted from 1 are followed to an index from 0: an element of part 3 with
// part_materials[2] = 5 gives index 4. The part id has to be at least 1 and within the part table.
int materialIndex(const ElementView& v, const MaterialView& m, int i) { return m.part_materials[v.part_ids[i] - 1] - 1; }

// Values stored per point for a material type. Type 0 and a missing table give 0, so no record
// stride can be formed from them.
int stateCountOf(const MaterialView& m, int type) {
    return type >= 1 && m.state_variable_counts ? m.state_variable_counts[type - 1] : 0;
}

}  // namespace

// The mean of the diagonal with its sign turned, positive in compression: a diagonal of -30, -60,
// -90 gives 60.
float pressureValue(const Tensor6& t, int, float) { return -(t[0] + t[1] + t[2]) / 3.0f; }

// Von Mises stress from the deviator, formed in double after a float sum. For a diagonal of 300,
// 0, 0 the mean is 100, the deviator 200, -100, -100, the squares add to 60000, and the root of
// 1.5 * 60000 is 300.
float effectiveStressValue(const Tensor6& t, int, float) {
    const float sum = -(t[0] + t[1] + t[2]);
    const double m = sum / 3.0;
    const double a = t[0] + m, b = t[1] + m, c = t[2] + m;
    const double d = t[3], e = t[4], f = t[5];
    return static_cast<float>(std::sqrt(1.5 * (a * a + b * b + c * c + 2.0 * (d * d + e * e + f * f))));
}

// The von Mises value with the sign of the mean stress: a diagonal of -300, 0, 0 gives -300. A
// mean of zero keeps the plus sign and a NaN mean takes the minus sign.
float signedEffectiveStressValue(const Tensor6& t, int index, float dt) {
    const float q = effectiveStressValue(t, index, dt);
    const float mean = (t[0] + t[1] + t[2]) / 3.0f;
    return (mean < 0.0f || std::isnan(mean)) ? -q : q;
}

// Index 0 is the largest principal value, 1 the smallest and 2 the middle one, in the order
// computeEigenvalues returns them. Indexes outside 0 to 2 would read past the array.
float principalValue(const Tensor6& t, int index, float) {
    return ElementWriter::computeEigenvalues(t)[static_cast<std::size_t>(index)];
}

namespace {

// The shear terms enter with 0.5, not 2, because they are engineering shears, twice the tensor
// components. A diagonal of 0.02, -0.01, -0.01 has squares adding to 0.0006, so v = 0.02, and with
// dt = 0.001 the rate is 20. dt divides directly and should not be zero.
inline float strainRateOf(float t0, float t1, float t2, float t3, float t4, float t5, float dt) {
    const float m = -(t0 + t1 + t2) / 3.0f;
    const double a = t0 + m, b = t1 + m, c = t2 + m;
    const double d = t3, e = t4, f = t5;
    const double v = std::sqrt(2.0 / 3.0 * (a * a + b * b + c * c + 0.5 * (d * d + e * e + f * f)));
    return static_cast<float>(v / dt);
}

inline float strainRateOf(const Tensor6& t, float dt) { return strainRateOf(t[0], t[1], t[2], t[3], t[4], t[5], dt); }

// strainRateOf of n points whose tensors lie 6 values apart.
__attribute__((target_clones("avx2", "default"))) void strainRatePoints(int n, const double* t, float dt,
                                                                        float* out) {
    constexpr int N = 8;
    int j = 0;
    for (; j + N <= n; j += N) {
        // Eight tensors are turned into one array per component so that the arithmetic loop can
        // run in vector lanes. Both loops and the remainder below call the same strainRateOf, so a
        // point's value does not depend on which of them handles it.
        float c[6][N];
        for (int l = 0; l < N; ++l)
            for (int k = 0; k < 6; ++k) c[k][l] = static_cast<float>(t[6L * (j + l) + k]);
        for (int l = 0; l < N; ++l)
            out[j + l] = strainRateOf(c[0][l], c[1][l], c[2][l], c[3][l], c[4][l], c[5][l], dt);
    }
    for (; j < n; ++j) out[j] = strainRateOf(toFloat(t + 6L * j), dt);
}

}  // namespace

float effectiveStrainRateValue(const Tensor6& t, int, float dt) { return strainRateOf(t, dt); }

// Renumbers element types: 3 becomes 7, the types 4 to 7 move down by one, 8 and 9 change places,
// and 1, 2, 91, 92 and 100 stay. Anything else gives 0.
int getCorrectElementTypeID(int type) {
    switch (type) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 7;
        case 4: return 3;
        case 5: return 4;
        case 6: return 5;
        case 7: return 6;
        case 8: return 9;
        case 9: return 8;
        case 91: return 91;
        case 92: return 92;
        case 100: return 100;
        default: return 0;
    }
}

// When three layers are written of more than four, alternate ones are taken: of five stored layers
// 0, 2 and 4, the first, middle and last. Otherwise the written index is the stored one.
// tensorPass repeats this rule in its own lambda, so the two must change together.
int ElementWriter::mapOutputLayer(int layer, int element_layers, int written_layers) {
    return (written_layers == 3 && element_layers > 4) ? 2 * layer : layer;
}

// User variables are numbered in blocks of 50 per material type from type 10 on. Type 12 owns 100
// to 149, so attribute 120 gives offset 20, while attribute 90 gives -10 and therefore -1, meaning
// that this type does not carry it.
int ElementWriter::getCorrectHistoryOffsetUser(HistoryAttribute attribute, int type) {
    const int o = attribute - 50 * (type - 10);
    return (o >= 0 && o <= 49) ? o : -1;
}

// Four zero bytes per value, which read as 0 both as a float and as a 32-bit integer.
void ElementWriter::appendZeros(std::size_t count) { buffer.resize(buffer.size() + 4 * count, 0); }

// ---------------------------------------------------------------- identity

void ElementWriter::setID(std::ostream& stream, int frame, const ElementView& v, ElementType type) {
    // A negative count is treated as no elements, here and in the chunks below, so the conversion
    // to an unsigned size cannot wrap around.
    const std::size_t n = static_cast<std::size_t>(std::max(v.element_count, 0));
    startChunk(1005, frame, 4 * n + 12);
    appendValue<std::int32_t>(type, buffer);
    for (std::size_t i = 0; i < n; ++i) appendValue<std::int32_t>(elementUserId(v, static_cast<int>(i)), buffer);
    writeBuffer(stream, buffer);
}

void ElementWriter::setPartID(std::ostream& stream, int frame, const int* part, int count, ElementType type) {
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    startChunk(1006, frame, 4 * n + 12);
    appendValue<std::int32_t>(type, buffer);
    // Without part ids a 0 is written for each element, so the chunk still holds one entry per
    // element.
    for (std::size_t i = 0; i < n; ++i) appendValue<std::int32_t>(part ? part_i2u(part[i]) : 0, buffer);
    writeBuffer(stream, buffer);
}

void ElementWriter::setStructure(std::ostream& stream, int frame, const int* connectivity, const int* node_map,
                                 int nodes_per_element, int count, int map_active, ElementType type) {
    // Converted to size_t before the product, so that a large mesh does not overflow int. Without
    // connectivity the loop below adds no nodes.
    const std::size_t entries = static_cast<std::size_t>(std::max(count, 0)) * std::max(nodes_per_element, 0);
    startChunk(1009, frame, 4 * entries + 52);
    appendValue<std::int32_t>(type, buffer);
    appendName(names ? names->at(OutputAttributeNames::Structure) : "Structure", buffer);
    // A split node is written under the node it was split from: if node_map[11] is 7, node 12 goes
    // out as the user id of node 7. A map entry of 0 means that the node was not split. Shell
    // tables keep their own nodes.
    const bool mapped = map_active != 0 && type != ElementShellTable && node_map;
    // The bound keeps the map lookup inside the model. Where the id table gives no count there is
    // no upper bound to test, and the connectivity itself has to be in range.
    const int node_count = ids && ids->node_ids ? ids->node_count : INT32_MAX;
    for (std::size_t k = 0; connectivity && k < entries; ++k) {
        int node = connectivity[k];
        if (mapped && node >= 1 && node <= node_count && node_map[node - 1] != 0) node = node_map[node - 1];
        appendValue<std::int32_t>(node_i2u(node), buffer);
    }
    writeBuffer(stream, buffer);
}

void ElementWriter::setMass(std::ostream& stream, int frame, const ElementView& v, ElementType type) {
    const std::size_t n = static_cast<std::size_t>(std::max(v.element_count, 0));
    startChunk(1064, frame, 4 * n + 12);
    appendValue<std::int32_t>(type, buffer);
    // Missing masses are written as zeros, so that values and elements still match one to one;
    // setVolume does the same.
    for (std::size_t i = 0; i < n; ++i)
        appendValue(v.element_masses ? static_cast<float>(v.element_masses[i]) : 0.0f, buffer);
    writeBuffer(stream, buffer);
}

void ElementWriter::setVolume(std::ostream& stream, int frame, const ElementView& v, ElementType type) {
    const std::size_t n = static_cast<std::size_t>(std::max(v.element_count, 0));
    startChunk(1065, frame, 4 * n + 12);
    appendValue<std::int32_t>(type, buffer);
    for (std::size_t i = 0; i < n; ++i)
        appendValue(v.element_volumes ? static_cast<float>(v.element_volumes[i]) : 0.0f, buffer);
    writeBuffer(stream, buffer);
}

void ElementWriter::setErode(std::ostream& stream, int frame, const ElementView& v, ElementType type) {
    const std::size_t n = static_cast<std::size_t>(std::max(v.element_count, 0));
    startChunk(1016, frame, 4 * n + 12);
    appendValue<std::int32_t>(type, buffer);
    // Lists user ids, not flags: the elements whose flag is exactly 1, in element order. Without
    // flags the list stays empty.
    for (std::size_t i = 0; v.fail_flags && i < n; ++i)
        if (v.fail_flags[i] == 1) appendValue<std::int32_t>(elementUserId(v, static_cast<int>(i)), buffer);
    writeBuffer(stream, buffer);
}

void ElementWriter::writeInit(std::ostream& stream, const ElementView& v, const NodeView& nodes, int nodes_per_element,
                              ElementType type, bool force_structure) {
    setID(stream, 0, v, type);
    setPartID(stream, 0, v.part_ids, v.element_count, type);
    setMass(stream, 0, v, type);
    // With split nodes the connectivity is left to writeData, which writes it for each state with
    // the split nodes mapped. force_structure writes it here all the same.
    if (nodes.split_node_count == 0 || force_structure)
        setStructure(stream, 0, v.nodes, nodes.split_to_master, nodes_per_element, v.element_count,
                     nodes.split_node_count, type);
}

// ---------------------------------------------------------------- tensor maths

Tensor6 ElementWriter::matMul(const Tensor6& tensor, const float* m, TensorType type) {
    Tensor6 s = tensor;
    // Strains arrive with engineering shears, and the rotation needs tensor components, so the
    // shears are halved. They are not doubled again afterwards: the payload holds tensor shears,
    // and strainValues counts on that.
    if (type == TensorStrain) {
        s[3] *= 0.5f;
        s[4] *= 0.5f;
        s[5] *= 0.5f;
    }
    // A NaN in the tensor or the rotation gives a tensor of zeros instead of spreading into the
    // payload, the layer means and the ranges.
    for (const float v : s)
        if (std::isnan(v)) return {};
    for (int i = 0; i < 9; ++i)
        if (std::isnan(m[i])) return {};
    // The six components are stored as xx, yy, zz, xy, yz, zx, which is why places 3 and 5 stand
    // in the first row and 4 joins the second and third axes.
    const float S[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
    // m holds the rotation column by column, so row q of `a` is m[q], m[q + 3], m[q + 6]. The
    // result is a * S * transposed a.
    const float a[3][3] = {{m[0], m[3], m[6]}, {m[1], m[4], m[7]}, {m[2], m[5], m[8]}};
    // w[i][q] = sum_j S_ij a_qj, formed once for the five components.
    float w[3][3];
    // Adding to 0.0f first turns a product of -0.0 into 0.0. Dropping it would change the sign of
    // some zeros in the payload, and rotateLaneValues has to repeat the same expression to give
    // the same bits.
    for (int i = 0; i < 3; ++i)
        for (int q = 0; q < 3; ++q) w[i][q] = ((0.0f + S[i][0] * a[q][0]) + S[i][1] * a[q][1]) + S[i][2] * a[q][2];
    const auto form = [&](int p, int q) {
        return ((0.0f + a[p][0] * w[0][q]) + a[p][1] * w[1][q]) + a[p][2] * w[2][q];
    };
    const float r00 = form(0, 0), r11 = form(1, 1);
    // A rotation keeps the trace, so the third diagonal value is what the other two leave of it.
    // This holds for an orthonormal matrix and saves one product; a matrix that scales would put
    // its whole error here.
    const float r22 = (s[0] + s[1] + s[2]) - r00 - r11;
    return {r00, r11, r22, form(0, 1), form(1, 2), form(2, 0)};
}

Tensor6 ElementWriter::matMul(const double* tensor, const double* rotation, TensorType type) {
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(rotation[i]);
    return matMul(toFloat(tensor), m, type);
}

namespace {

// Points worked on side by side, as many floats as a 256-bit AVX2 register holds. Callers pass at
// most this many points to the lane functions.
constexpr int kLanes = 8;

// Values of up to eight points from lanes (r[k][l]) back to point order
// (out[K * l + k]): four points by four values at a time by 4x4 transposes,
// the last two values of a point in pairs.
template <int K>
[[gnu::always_inline]] inline void lanesToPoints(const float (&r)[K][kLanes], int count, float* out) {
    int l = 0;
    for (; l + 4 <= count; l += 4) {
        int k = 0;
        for (; k + 4 <= K; k += 4) {
            Float4 c[4];
            for (int j = 0; j < 4; ++j) std::memcpy(&c[j], &r[k + j][l], sizeof c[j]);
            // t0 and t1 interleave the first two values of the four points, t2 and t3 the next
            // two; joining their halves gives in rows[q] four consecutive values of point l + q.
            const Float4 t0 = __builtin_shufflevector(c[0], c[1], 0, 4, 1, 5);
            const Float4 t1 = __builtin_shufflevector(c[0], c[1], 2, 6, 3, 7);
            const Float4 t2 = __builtin_shufflevector(c[2], c[3], 0, 4, 1, 5);
            const Float4 t3 = __builtin_shufflevector(c[2], c[3], 2, 6, 3, 7);
            const Float4 rows[4] = {
                __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
            for (int q = 0; q < 4; ++q) std::memcpy(out + K * (l + q) + k, &rows[q], sizeof rows[q]);
        }
        // For K = 6 the transpose above covers values 0 to 3 and this branch covers 4 and 5.
        // pairs[0] holds the two values of points 0 and 1, pairs[1] those of points 2 and 3, so
        // point q reads pairs[q / 2] from place 2 * (q % 2). K = 12 leaves nothing over.
        if (K - k == 2) {
            Float4 a, b;
            std::memcpy(&a, &r[k][l], sizeof a);
            std::memcpy(&b, &r[k + 1][l], sizeof b);
            const Float4 pairs[2] = {__builtin_shufflevector(a, b, 0, 4, 1, 5),
                                     __builtin_shufflevector(a, b, 2, 6, 3, 7)};
            for (int q = 0; q < 4; ++q)
                std::memcpy(out + K * (l + q) + k, reinterpret_cast<const float*>(&pairs[q / 2]) + 2 * (q % 2),
                            2 * sizeof(float));
        } else {
            for (; k < K; ++k)
                for (int q = 0; q < 4; ++q) out[K * (l + q) + k] = r[k][l + q];
        }
    }
    // Points left when count is not a multiple of four. Lanes from count on are not copied, so
    // `out` needs room for count points only.
    for (; l < count; ++l)
        for (int k = 0; k < K; ++k) out[K * l + k] = r[k][l];
}

// matMul for up to eight points side by side (tensor s[k][l] and rotation
// m[k][l] of lane l): the same float operations in the same order lane by
// lane; a lane with a NaN among its 15 inputs gives zeros.
__attribute__((always_inline)) inline void rotateLaneValues(int count, float (&s)[6][kLanes], float (&m)[9][kLanes],
                                                            bool strain, Tensor6* out) {
    constexpr int N = kLanes;
    float r[6][N];
    int bad[N];
    // Halves the shears in the caller's arrays, so `s` must be scratch that is not read again as
    // the original tensor.
    if (strain)
        for (int l = 0; l < N; ++l) {
            s[3][l] *= 0.5f;
            s[4][l] *= 0.5f;
            s[5][l] *= 0.5f;
        }
    for (int l = 0; l < N; ++l) {
        int nan = 0;
        // x != x is true only for NaN. The results are collected as integers without branching,
        // and the values are replaced at the end, where the one-point version returns early; this
        // keeps the loop fit for vector lanes.
        for (int k = 0; k < 6; ++k) nan |= s[k][l] != s[k][l];
        for (int k = 0; k < 9; ++k) nan |= m[k][l] != m[k][l];
        bad[l] = nan;
    }
    // Runs over all eight lanes whatever the count, so the caller has to fill the unused ones too.
    for (int l = 0; l < N; ++l) {
        const float S[3][3] = {{s[0][l], s[3][l], s[5][l]}, {s[3][l], s[1][l], s[4][l]}, {s[5][l], s[4][l], s[2][l]}};
        const float a[3][3] = {{m[0][l], m[3][l], m[6][l]}, {m[1][l], m[4][l], m[7][l]}, {m[2][l], m[5][l], m[8][l]}};
        float w[3][3];
        for (int i = 0; i < 3; ++i)
            for (int q = 0; q < 3; ++q)
                w[i][q] = ((0.0f + S[i][0] * a[q][0]) + S[i][1] * a[q][1]) + S[i][2] * a[q][2];
        const auto form = [&](int p, int q) {
            return ((0.0f + a[p][0] * w[0][q]) + a[p][1] * w[1][q]) + a[p][2] * w[2][q];
        };
        const float r00 = form(0, 0), r11 = form(1, 1);
        r[0][l] = r00;
        r[1][l] = r11;
        r[2][l] = (s[0][l] + s[1][l] + s[2][l]) - r00 - r11;
        r[3][l] = form(0, 1);
        r[4][l] = form(1, 2);
        r[5][l] = form(2, 0);
        for (int k = 0; k < 6; ++k) r[k][l] = bad[l] ? 0.0f : r[k][l];
    }
    lanesToPoints(r, count, out->data());
}

__attribute__((target_clones("avx2", "default"))) void rotateLanes(int count, const double* const* tensors,
                                                                   const double* const* rotations, bool strain,
                                                                   Tensor6* out) {
    float s[6][kLanes], m[9][kLanes];
    for (int l = 0; l < kLanes; ++l) {
        // Unused lanes repeat point 0, so pointers from count on are not followed and the lanes
        // hold defined values. This needs a count of at least 1.
        const int i = l < count ? l : 0;
        for (int k = 0; k < 6; ++k) s[k][l] = static_cast<float>(tensors[i][k]);
        for (int k = 0; k < 9; ++k) m[k][l] = static_cast<float>(rotations[i][k]);
    }
    rotateLaneValues(count, s, m, strain, out);
}

// rotateLanes for eight points whose tensors follow each other (6 values
// apart) as do their rotations (9 apart): laid out in lanes by 4x4
// transposes, then converted.
__attribute__((target_clones("avx2", "default"))) void rotateEightPacked(const double* tensors,
                                                                         const double* rotations, bool strain,
                                                                         Tensor6* out) {
    constexpr int N = kLanes;
    double ts[6][N], rs[9][N];
    // The step between points is 6 doubles for tensors and 9 for rotations. The layout is changed
    // while the values are doubles and they are narrowed afterwards, each value once, as in the
    // one-point version.
    soa::rows_to_lanes<6, N>(tensors, 6, ts);
    soa::rows_to_lanes<9, N>(rotations, 9, rs);
    float s[6][N], m[9][N];
    for (int k = 0; k < 6; ++k)
        for (int l = 0; l < N; ++l) s[k][l] = static_cast<float>(ts[k][l]);
    for (int k = 0; k < 9; ++k)
        for (int l = 0; l < N; ++l) m[k][l] = static_cast<float>(rs[k][l]);
    rotateLaneValues(N, s, m, strain, out);
}

}  // namespace

void ElementWriter::matMulPacked(int count, const double* tensors, const double* rotations, TensorType type,
                                 Tensor6* out) {
    // With 27 points three blocks of eight go through the packed version and the last three
    // through pointer lists. Both end in rotateLaneValues, so the results match those of
    // matMulPoints.
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
        rotateEightPacked(tensors + 6L * i, rotations + 9L * i, type == TensorStrain, out + i);
    // rotateLanes reads entry 0 even for a count of 0, so it must not be called when nothing is
    // left.
    if (i == count) return;
    const double* t[kLanes];
    const double* r[kLanes];
    for (int l = 0; l < count - i; ++l) {
        t[l] = tensors + 6L * (i + l);
        r[l] = rotations + 9L * (i + l);
    }
    rotateLanes(count - i, t, r, type == TensorStrain, out + i);
}

void ElementWriter::matMulPoints(int count, const double* const* tensors, const double* const* rotations,
                                 TensorType type, Tensor6* out) {
    // 27 points become blocks of 8, 8, 8 and 3; a count of 0 calls nothing.
    for (int i = 0; i < count; i += kLanes)
        rotateLanes(std::min(kLanes, count - i), tensors + i, rotations + i, type == TensorStrain, out + i);
}

namespace {

// Principal values of a tensor (a, b, c on the diagonal, d, e, f off it),
// largest first: the invariant form with the cosine and sine of a third of
// the arc taken without library calls, the same bits for one point and in
// lanes.
[[gnu::always_inline]] inline void principalValuesOf(float a, float b, float c, double d, double e, double f,
                                                     float& p0, float& p1, float& p2) {
    // Solves the cubic x^3 + A x^2 + I2 x + D = 0 with A the negative trace and D the negative
    // determinant. For a diagonal of 3, 0, 0: A = -3, I2 = D = 0, Q = -1, R = 1 and x = 1, so the
    // angle is 0, K = 2, M = -1, N = 0, and with the mean 1 the values are 3, 0, 0.
    const float I1 = (a + b) + c;
    // Products of two diagonal values are formed in float and widened afterwards, while those with
    // a shear are formed in double. Mixing them otherwise changes the last bits of the result.
    const double I2 = -d * d - e * e - f * f + static_cast<double>(b * c) + static_cast<double>(a * b) +
                      static_cast<double>(a * c);
    const double D = a * e * e + c * d * d + b * f * f - 2.0 * d * e * f - static_cast<double>(a * b * c);
    const double A = -static_cast<double>(I1);
    const double m = I1 / 3.0;
    const double Q = I2 / 3.0 - A * A / 9.0;
    const double R = A * I2 / 6.0 - D / 2.0 - A * A * A / 27.0;
    const double x = R / std::sqrt(-Q * Q * Q);
    // At and beyond the ends of the arc (and for NaN) the values of its ends.
    const bool top = !(x < 1.0), bottom = x <= -1.0;
    double cos_theta, sin_theta;
    // The arc function gets 1.0 at both ends, so rounding that puts x slightly beyond 1 or -1 does
    // no harm. At the lower end the two lines below then put in the cosine and sine of 60 degrees,
    // a third of the half circle.
    mathk::third_arc(top || bottom ? 1.0 : x, cos_theta, sin_theta);
    cos_theta = bottom ? 0.5000000000000001 : cos_theta;
    sin_theta = bottom ? 0.8660254037844386 : sin_theta;
    const double L2 = 2.0 * std::sqrt(-Q);
    const double K = L2 * cos_theta;
    const double M = -0.5 * K;
    const double N = L2 * sin_theta * 0.8660254037844386;
    const float mean = static_cast<float>(m);
    // With Q at or near zero the three values coincide and the mean stands for each of them. For
    // 5, 5, 5 on the diagonal Q = 25 - 25 = 0 and x is 0 / 0. The selection drops whatever NaN
    // came from that or from the root of a slightly negative number.
    const bool turned = Q < -1e-50;
    p0 = turned ? static_cast<float>(K + m) : mean;
    p1 = turned ? static_cast<float>(M - N + m) : mean;
    p2 = turned ? static_cast<float>(M + N + m) : mean;
}

// The twelve stress values of a point from its principal values.
[[gnu::always_inline]] inline void stressValuesOf(float p0, float p1, float p2, float* out, int stride) {
    const float neg_sum = -(p0 + p1 + p2);
    const double P = neg_sum / 3.0;
    const double d01 = p0 - p1, d12 = p1 - p2, d20 = p2 - p0;
    // From the differences of the principal values. For 300, 0, 0 it is (90000 + 0 + 90000) / 6 =
    // 30000, and q = sqrt(3 * 30000) = 300.
    const double J2 = (d01 * d01 + d12 * d12 + d20 * d20) / 6.0;
    const double q = std::sqrt(3.0 * J2);
    const double s0 = p0 + P, s1 = p1 + P, s2 = p2 + P;
    // The sine of three times the Lode angle, 1 for uniaxial tension: with deviators 200, -100,
    // -100 their product is 2000000, and 2.598 * 2000000 / 30000^1.5 = 1. Then lode = 30,
    // normalized = 1 and triaxiality = 100 / 300, about 0.333.
    double x = 2.598076211353316 * s0 * s1 * s2 / mathk::pow_three_halves_lane(J2);
    // The NaN of a zero J2 becomes 1 before the clamp, since std::clamp would let it through; lode
    // is set to 0 for that case below. The clamp takes off rounding beyond 1, for which the
    // arcsine is not defined.
    x = x != x ? 1.0 : x;
    x = std::clamp(x, -1.0, 1.0);
    // Pi is the float value widened to double. The precise double constant would change the last
    // bits of the angle. The factor 60 / pi both turns radians into degrees and takes a third.
    const double lode = J2 != 0.0 ? mathk::asin_lane(x) * 60.0 / static_cast<double>(3.1415927410125732f) : 0.0;
    const double normalized = lode / 30.0;
    // Mean stress over von Mises stress, with 0 where either vanishes, so an unloaded or purely
    // hydrostatic point does not divide by zero.
    const double triaxiality = (P != 0.0 && q != 0.0) ? -P / q : 0.0;
    // Half the spread of the principal values: p0 is the largest, p1 the
    // smallest (the middle one, p2, does not enter).
    const float max_shear = 0.5f * (p0 - p1);
    // The positions are a contract: the finish step of tensorPass picks its records from them by
    // number. stride is 1 for twelve consecutive values and the lane count when the values of one
    // lane are written into a table by value.
    out[0 * stride] = static_cast<float>(P);
    out[1 * stride] = static_cast<float>(q);
    out[2 * stride] = p0;
    out[3 * stride] = p1;
    out[4 * stride] = p2;
    out[5 * stride] = static_cast<float>(s0);
    out[6 * stride] = static_cast<float>(s1);
    out[7 * stride] = static_cast<float>(s2);
    out[8 * stride] = max_shear;
    out[9 * stride] = static_cast<float>(triaxiality);
    out[10 * stride] = static_cast<float>(normalized);
    out[11 * stride] = static_cast<float>(lode);
}

}  // namespace

std::array<float, 3> ElementWriter::computeEigenvalues(const Tensor6& t) {
    std::array<float, 3> p;
    principalValuesOf(t[0], t[1], t[2], t[3], t[4], t[5], p[0], p[1], p[2]);
    return p;
}

// One point through the same two kernels the lane version uses, so both give the same values.
std::array<float, 12> ElementWriter::getStressValues(const Tensor6& stress) {
    const auto p = computeEigenvalues(stress);
    std::array<float, 12> out;
    stressValuesOf(p[0], p[1], p[2], out.data(), 1);
    return out;
}

namespace {

// getStressValues for up to eight points side by side, lane by lane.
__attribute__((target_clones("avx2", "default"))) void stressValueLanes(int count, const Tensor6* t, float* out) {
    constexpr int N = kLanes;
    float a[N], b[N], c[N], p0[N], p1[N], p2[N], v[12][N];
    double d[N], e[N], f[N];
    for (int l = 0; l < N; ++l) {
        // Unused lanes repeat the first point, so tensors from count on are not read. count must
        // be at least 1.
        const Tensor6& r = t[l < count ? l : 0];
        a[l] = r[0];
        b[l] = r[1];
        c[l] = r[2];
        d[l] = r[3];
        e[l] = r[4];
        f[l] = r[5];
    }
    for (int l = 0; l < N; ++l) principalValuesOf(a[l], b[l], c[l], d[l], e[l], f[l], p0[l], p1[l], p2[l]);
    // Started at v[0][l] with a stride of N, value k of lane l goes to v[k][l], the layout
    // lanesToPoints expects.
    for (int l = 0; l < N; ++l) stressValuesOf(p0[l], p1[l], p2[l], &v[0][l], N);
    lanesToPoints(v, count, out);
}

}  // namespace

void ElementWriter::getStressValuesPoints(int count, const Tensor6* stress, float* out) {
    // Twelve floats per point: for 10 points the second block has 2 and starts at out + 96.
    for (int i = 0; i < count; i += kLanes) stressValueLanes(std::min(kLanes, count - i), stress + i, out + 12 * i);
}

namespace {

// Volumetric and effective strain.
inline std::array<float, 2> strainValues(const Tensor6& e) {
    // Expects tensor shears, as matMul leaves them, hence the factor 2.0 on their squares. For a
    // diagonal of 0.02, -0.01, -0.01 the volumetric strain is 0 and the effective strain sqrt(2 /
    // 3 * 0.0006) = 0.02.
    const float volumetric = e[0] + e[1] + e[2];
    const double m = volumetric / 3.0;
    const double a = e[0] - m, b = e[1] - m, c = e[2] - m;
    const double s = static_cast<double>(e[3]) * e[3] + static_cast<double>(e[4]) * e[4] +
                     static_cast<double>(e[5]) * e[5];
    const double eff = std::sqrt(0.6666666666666666 * (a * a + b * b + c * c + 2.0 * s));
    return {volumetric, static_cast<float>(eff)};
}

}  // namespace

std::array<float, 2> ElementWriter::getStrainValues(const Tensor6& e) { return strainValues(e); }

// ---------------------------------------------------------------- passes

namespace {

// The user ids of the parts of the range table's rows.
std::vector<int> rowPartIds(int rows, const std::function<int(int)>& id_of) {
    // Looked up beforehand and kept by value, so a finish step that runs later can name the parts
    // without going back to the writer. id_of takes the row from 0.
    std::vector<int> ids(static_cast<std::size_t>(std::max(rows, 0)));
    for (int p = 0; p < rows; ++p) ids[static_cast<std::size_t>(p)] = id_of(p);
    return ids;
}

}  // namespace

// Chooses one of three places for a payload whose head is already in the buffer: range by range at
// the end of the image, inside the image as one block, or in the writer's own buffer. in_ranges
// and in_image record the choice for addPass and formPasses. If placeHead declines, the ordinary
// placement follows.
void ElementWriter::place(std::ostream& stream, ChunkPass& pass, std::size_t per_element, std::size_t count) {
    const std::size_t bytes = 4 * per_element * count;
    pass.per_element = per_element;
    // A payload above the bound of an image that passes its bytes on (its
    // ranges formed with it) goes to the image range by range.
    if (bytes > ByteImage::kFrameBound && deferred_ranges == nullptr && per_element > 0 &&
        placeHead(stream, bytes)) {
        // There is no address yet: formInRanges asks the image for room as it goes.
        pass.in_ranges = true;
        pass.out = nullptr;
        return;
    }
    char* at = placePayload(stream, bytes);
    pass.in_image = placed_in_stream;
    if (placed_in_stream) {
        // Held in the image until it is formed.
        ByteImage* image = imageOf(stream);
        // Kept as an offset from the start of the image, not as an address, because the image may
        // move before the pass is formed.
        pass.payload = image->written() - bytes;
        pass.out = nullptr;
        // Pairs with the letGo in formPasses, one for each pass placed in the image. Until then
        // the bytes are not filled and must not be passed on.
        image->hold();
        pending_bytes += bytes;
    } else {
        // The address points into the buffer that the next chunk will use, so addPass forms this
        // pass at once.
        pass.out = reinterpret_cast<float*>(at);
    }
}

void ElementWriter::addPass(std::ostream& stream, MinMaxTable& table, const Family& f, ChunkPass&& pass) {
    if (pass.in_ranges) {
        // The payloads placed before its head are formed first, then its own
        // follows them range by range.
        formPasses(stream, table, f);
        formInRanges(stream, table, f, pass);
        return;
    }
    if (placed_in_stream) {
        // Its payload lies in the frame image: formed with the family's others,
        // or at once with those before it where the image passes its bytes on
        // to the file and they reach its bound.
        pending_passes.push_back(std::move(pass));
        // The flag tells of the chunk just placed. It is cleared so that the next chunk is not
        // taken for one in the image.
        placed_in_stream = false;
        // Where the image passes its bytes on, the held payloads are what keeps it from doing so;
        // forming them at the bound limits how much stays in memory.
        if (pending_bytes >= ByteImage::kFrameBound && imageOf(stream)->spills()) formPasses(stream, table, f);
        return;
    }
    // A payload in the buffer is formed right away, together with any passes still pending before
    // it, so the order of the table's records is kept. finishChunk must come last, as the bytes
    // are not filled until formPasses returns.
    pending_passes.push_back(std::move(pass));
    formPasses(stream, table, f);
    finishChunk(stream);
}

// Forms the pending passes in one walk over the elements, then takes their ranges in the order the
// passes were added. All of them must belong to family `f`, since its count sets the pieces for
// each. Calling it with nothing pending does nothing.
void ElementWriter::formPasses(std::ostream& stream, MinMaxTable& table, const Family& f) {
    auto& passes = pending_passes;
    if (passes.empty()) return;
    // Payloads placed in the image are found again from where they start:
    // the image may have moved as later chunks were placed.
    bool in_image = true;
    for (auto& pass : passes) {
        in_image &= pass.in_image;
        if (pass.in_image) pass.out = reinterpret_cast<float*>(imageOf(stream)->at(pass.payload));
    }
    // Ranges can be put off only if every payload is in the image, because the later step reads
    // them from there.
    const bool defer = deferred_ranges != nullptr && in_image;
    // Must come before the forming: a form step takes filled marks as the order to note the parts
    // of its elements and leave the ranges alone, and empty marks as the order to range.
    if (defer)
        for (auto& pass : passes) pass.marks->assign(static_cast<std::size_t>(f.count), 0);
    // All passes are cut alike, so the memory bound in elementPiece has to be applied to the sum
    // of what they keep.
    std::size_t range_floats = 0;
    for (const auto& pass : passes) range_floats += pass.range_floats;
    const std::int64_t piece = elementPiece(f.count, range_floats);
    const auto pieces = static_cast<std::size_t>((f.count + piece - 1) / piece);
    std::vector<std::vector<PieceState>> states(passes.size());
    // With deferred ranges nothing from the pieces is joined, so no state is kept for each piece.
    // Otherwise the finish step needs one per piece, in piece order.
    for (auto& s : states) s.resize(defer ? std::min<std::size_t>(pieces, 1) : pieces);
    in_pieces(f.count, piece, [&](std::int64_t first, std::int64_t last) {
        // Pieces start at multiples of `piece`, so the division gives the place of the state, and
        // two pieces do not write to the same one.
        const auto k = defer ? 0 : static_cast<std::size_t>(first / piece);
        // Marking, the pieces keep only their scratch: one per piece.
        PieceState scratch;
        for (std::size_t c = 0; c < passes.size(); ++c)
            passes[c].form(passes[c].out + passes[c].per_element * static_cast<std::size_t>(first),
                           defer ? scratch : states[c][k], first, last);
    });
    if (defer) {
        // The records the table took so far go before each chunk's ranges.
        const std::size_t rows = table.size();
        // Each entry pairs the records gathered before a chunk with the function that ranges that
        // chunk, and a new table of the same rows takes over. Going through the list in order thus
        // gives the order of records that ranging at once would have given. The address is formed
        // from the image start handed in later, as the image may have moved by then.
        for (auto& pass : passes) {
            deferred_ranges->push_back({std::move(table), [deferred = std::move(pass.deferred), at = pass.payload](
                                                              const char* image, MinMaxTable& t) {
                                            deferred(reinterpret_cast<const float*>(image + at), t);
                                        }});
            table = MinMaxTable(rows);
        }
    } else {
        for (std::size_t c = 0; c < passes.size(); ++c) passes[c].finish(table, states[c]);
    }
    // Formed: the image may pass these bytes on.
    if (ByteImage* image = imageOf(stream))
        for (const auto& pass : passes)
            if (pass.in_image) image->letGo();
    pending_bytes = 0;
    passes.clear();
}

// Forms one large payload in stretches that the image can pass on in between, while the ranges
// cover the entire chunk. It needs per_element above 0, which place checks before choosing this
// way.
void ElementWriter::formInRanges(std::ostream& stream, MinMaxTable& table, const Family& f, ChunkPass& pass) {
    ByteImage* image = imageOf(stream);
    const std::int64_t piece = elementPiece(f.count, pass.range_floats);
    const std::size_t element_bytes = 4 * pass.per_element;
    // Rounded down to entire pieces, with at least one: if the bound held 1000 elements and a
    // piece had 256, a stretch would be 768. Only then does (start + first) / piece below meet
    // each state once.
    const std::int64_t range =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(ByteImage::kFrameBound / element_bytes) / piece) * piece;
    std::vector<PieceState> states(static_cast<std::size_t>((f.count + piece - 1) / piece));
    for (std::int64_t start = 0; start < f.count; start += range) {
        const std::int64_t n = std::min<std::int64_t>(range, f.count - start);
        // Room for this stretch alone, requested anew each time. The form step therefore gets an
        // output address that counts within the stretch and element numbers that count from the
        // start of the family.
        float* const out = reinterpret_cast<float*>(image->extend(element_bytes * static_cast<std::size_t>(n)));
        in_pieces(n, piece, [&](std::int64_t first, std::int64_t last) {
            pass.form(out + pass.per_element * static_cast<std::size_t>(first),
                      states[static_cast<std::size_t>((start + first) / piece)], start + first, start + last);
        });
    }
    // Once, after the last stretch, so that a part whose elements lie in several stretches gets
    // one joined range.
    pass.finish(table, states);
}

// ---------------------------------------------------------------- scalars

void ElementWriter::setScalarFromHist(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                                      const std::string& name, HistoryAttribute attribute, Quantity quantity) {
    // addPass may leave a chunk in the image pending, so the call below completes it before this
    // returns.
    addPass(stream, table, f, scalarFromHistPass(stream, frame, f, name, attribute, quantity));
    formPasses(stream, table, f);
}

namespace {

// The ranges of a scalar chunk's elements from its payload (per_element
// values each), element after element, of the elements marked with a part.
Extremes scalarRangesOf(const ElementWriter::Family& f, const float* out, std::size_t per_element,
                        const std::vector<std::int32_t>& marks, std::size_t slots) {
    // Walks the finished payload in element order, which gives the ranges that joining the pieces
    // would. A mark of 0 means that the element was not to be ranged; part ids count from 1, so 0
    // is free for this.
    Extremes ext(slots);
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i] != 0)
            rangeElement(ext, f, marks[i], out + per_element * i, static_cast<int>(per_element));
    return ext;
}

// A family without its views: what the ranges formed later read of it.
ElementWriter::Family rangesOnly(ElementWriter::Family f) {
    // The copy goes into functions that may run after the element and material data are gone, so
    // it must not carry pointers to them.
    f.view = nullptr;
    f.material = nullptr;
    return f;
}

}  // namespace

std::function<void(const float* out, MinMaxTable& table)> ElementWriter::scalarDeferred(const Family& f,
                                                                                       std::size_t per_element,
                                                                                       std::size_t slots,
                                                                                       const ChunkPass& pass) {
    // Copies pass.finish, so the finish step has to be set before this is called. The marks are
    // shared, not copied: they are still empty here and get filled when the pass is formed.
    return [f = rangesOnly(f), per_element, slots, marks = pass.marks, finish = pass.finish](const float* out,
                                                                                               MinMaxTable& table) {
        std::vector<PieceState> states(1);
        states[0].ext = scalarRangesOf(f, out, per_element, *marks, slots);
        finish(table, states);
    };
}

namespace {

// The values of one element in a scalar chunk (a point of each layer; one per
// layer on a triangle) and the range slots of the chunk (a row per layer).
struct ScalarShape {
    // A quad with 4 written points and 3 layers has 12 values per element, a triangle with 3
    // layers has 3. Five rows of three layers need 15 slots.
    int P, L;
    bool tri;
    std::size_t per_element, slots;
    explicit ScalarShape(const ElementWriter::Family& f)
        : P(f.written_points), L(f.written_layers), tri(f.type == ElementShellTri),
          per_element(tri ? static_cast<std::size_t>(L) : static_cast<std::size_t>(P) * L),
          slots(static_cast<std::size_t>(std::max(f.rows, 0)) * L) {}
};

}  // namespace

// Writes the fields that precede the values and places the payload right behind them, so nothing
// may be appended to the buffer between the name and place. The layer count belongs to the current
// format version alone.
ElementWriter::ChunkPass ElementWriter::scalarHead(std::ostream& stream, int frame, const Family& f,
                                                   const std::string& name, std::size_t per_element,
                                                   std::size_t slots) {
    startChunk(1008, frame, 56);
    appendValue<std::int32_t>(f.type, buffer);
    appendValue<std::int32_t>(kElementScalar, buffer);
    if (format_version == kFormatVersion) appendValue<std::int32_t>(f.written_layers, buffer);
    appendName(name, buffer);
    ChunkPass pass;
    place(stream, pass, per_element, static_cast<std::size_t>(f.count));
    pass.range_floats = slots;
    return pass;
}

// Builds the step that joins the pieces in order and hands one record per part and layer to the
// table. empty_as_zero turns a row without values into 0 to 0; without it such a row keeps min
// above max. nonnegative lifts a minimum below 0 to 0, so a range of -0.2 to 0.5 is recorded as 0
// to 0.5.
std::function<void(MinMaxTable& table, const std::vector<ElementWriter::PieceState>& states)>
ElementWriter::scalarFinish(const Family& f, const std::string& name, Quantity quantity, std::size_t slots,
                            bool empty_as_zero, bool nonnegative) const {
    const int L = f.written_layers;
    const std::vector<int> part_ids = rowPartIds(f.rows, [&](int p) { return partUserId(p, f.part_count); });
    return [f = rangesOnly(f), name, quantity, slots, L, part_ids, empty_as_zero, nonnegative](
               MinMaxTable& table, const std::vector<PieceState>& states) {
        Extremes ext(slots);
        for (const auto& state : states) ext.follow(state.ext);
        if (f.alive == 0) ext.zero();
        for (int p = 0; p < f.rows; ++p) {
            const int part_id = part_ids[static_cast<std::size_t>(p)];
            for (int l = 0; l < L; ++l) {
                // Row p of the table is part p + 1, and the slot is the one slotOf gave while
                // ranging. Layers are recorded from 1.
                const std::size_t at = static_cast<std::size_t>(p) * L + l;
                float mn = ext.min[at], mx = ext.max[at];
                if (nonnegative && mn < 0.0f) mn = 0.0f;
                if (empty_as_zero && mn > mx) mn = mx = 0.0f;
                mergeMinMax(table, static_cast<std::size_t>(p), {name, mn, mx, 1, 53, quantity, 2, part_id, l + 1});
            }
        }
    };
}

// Writes one state variable of each point. The place of the variable depends on the material type,
// and elements whose material lacks it are written as zeros and kept out of the ranges.
ElementWriter::ChunkPass ElementWriter::scalarFromHistPass(std::ostream& stream, int frame, const Family& f,
                                                           const std::string& name, HistoryAttribute attribute,
                                                           Quantity quantity) {
    const ScalarShape shape(f);
    const int P = shape.P, L = shape.L;
    const bool tri = shape.tri;
    const std::size_t per_element = shape.per_element, slots = shape.slots;
    ChunkPass pass = scalarHead(stream, frame, f, name, per_element, slots);
    pass.form = [f, attribute, per_element, slots, P, L, tri, marks = pass.marks](
                    float* out, PieceState& state, std::int64_t first, std::int64_t last) {
        const ElementView& v = *f.view;
        const MaterialView& mat = *f.material;
        // Marks are filled only when formPasses defers the ranges; then no accumulators are
        // needed.
        const bool marking = !marks->empty();
        Extremes& ext = state.ext;
        if (!marking) ext.reset(slots);
        state.values.resize(per_element);
        float* values = state.values.data();
        // What a material reads, looked up again only where the material changes.
        int m = -1, t = 0, offset = -1, state_count = 0;
        bool user = false;
        OutputContour::HistoryRead read;
        for (int i = static_cast<int>(first); i < last; ++i) {
            float* at = out + per_element * static_cast<std::size_t>(i - first);
            // `m` starts at -1, so the first element of a piece looks its material up.
            // Neighbouring elements mostly sharing a material makes this cheap, but the result
            // does not depend on their order.
            if (materialIndex(v, mat, i) != m) {
                m = materialIndex(v, mat, i);
                t = mat.material_types[m];
                // Each material has 200 parameters, and the damage model is stored among them as a
                // double, so it is rounded to the nearest integer, not cut off.
                const int damage_model =
                    mat.material_parameters ? static_cast<int>(std::lround(mat.material_parameters[200L * m + 79])) : 0;
                // The types 10 to 19 carry user variables with their own numbering and are read by
                // a plain offset; the other types go through HistoryRead, which may combine two
                // places.
                user = t >= 10 && t <= 19;
                offset =
                    user ? getCorrectHistoryOffsetUser(attribute, t) : OutputContour::getHistoryOffset(attribute, t, mat);
                state_count = stateCountOf(mat, t);
                read = user ? OutputContour::HistoryRead{} : OutputContour::historyRead(attribute, t, damage_model, mat);
            }
            // Material type 0 has no state count of its own: written as zeros.
            if (offset == -1 || t < 1 || !v.history || !v.history_offsets) {
                // Left with the continue, so these zeros do not pull the range of the part towards
                // 0.
                std::fill(at, at + per_element, 0.0f);
                continue;
            }
            const std::int64_t location = v.history_offsets[i];
            // Attribute 4 is ranged for failed elements as well. For the others the value of a
            // failed element is written but not ranged.
            const bool ranged = alive(v, i) || attribute == 4;
            const auto value = [&](int j, int stored) -> float {
                // The records of an element lie point after point within a stored layer. With 10
                // values per record and 4 points, point 1 of stored layer 2 starts at 10 * (2 * 4
                // + 1) = 90. history_offsets counts from 1, hence the -1 where it is used.
                const std::int64_t record = static_cast<std::int64_t>(state_count) * (stored * f.points + j);
                if (user) return static_cast<float>(v.history[location + offset + record - 1]);
                return read.value(v.history, location + record - 1);
            };
            // Straight into the payload: one layer, the points' records in turn.
            int n = P;
            // With one layer the stored layer is 0 and the records follow each other, so the
            // scratch array is not needed. The result is the same as that of elementScalars.
            if (!user && !tri && L == 1) {
                for (int j = 0; j < P; ++j)
                    at[j] = read.value(v.history, location - 1 + static_cast<std::int64_t>(state_count) * j);
            } else {
                n = elementScalars(f, value, values);
                std::memcpy(at, values, sizeof(float) * static_cast<std::size_t>(n));
            }
            if (!ranged) continue;
            // The part goes into the element's own place, so pieces running side by side do not
            // meet.
            if (marking) (*marks)[static_cast<std::size_t>(i)] = v.part_ids[i];
            else rangeElement(ext, f, v.part_ids[i], at, n);
        }
    };
    // A row no element ranged reads 0 to 0; the least damage is not below 0.
    pass.finish = scalarFinish(f, name, quantity, slots, true, attribute == 4);
    pass.deferred = scalarDeferred(f, per_element, slots, pass);
    return pass;
}

void ElementWriter::setScalarFromTensor(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                                        const double* tensor, TensorValueFunction value, int index, float time_step,
                                        const std::string& name, Quantity quantity) {
    addPass(stream, table, f, scalarFromTensorPass(stream, frame, f, tensor, value, index, time_step, name, quantity));
    formPasses(stream, table, f);
}

// Writes one number per point formed from its tensor by `value`. Material type 4 and a missing
// tensor give zeros that are not ranged; failed elements keep their values in the payload but do
// not enter the ranges.
ElementWriter::ChunkPass ElementWriter::scalarFromTensorPass(std::ostream& stream, int frame, const Family& f,
                                                             const double* tensor, TensorValueFunction value,
                                                             int index, float time_step, const std::string& name,
                                                             Quantity quantity) {
    const ScalarShape shape(f);
    const int P = shape.P, L = shape.L;
    const bool tri = shape.tri;
    const std::size_t per_element = shape.per_element, slots = shape.slots;
    ChunkPass pass = scalarHead(stream, frame, f, name, per_element, slots);
    // Values of a point from its tensor (`of`) and of the P points of a
    // one-layer element from the first one's (`points`), elements first to
    // last of one piece.
    const auto elements = [f, tensor, per_element, slots, P, L, tri, marks = pass.marks](
                              const auto& of, const auto& points, float* out, PieceState& state, std::int64_t first,
                              std::int64_t last) {
        const ElementView& v = *f.view;
        const MaterialView& mat = *f.material;
        const bool marking = !marks->empty();
        Extremes& ext = state.ext;
        if (!marking) ext.reset(slots);
        state.values.resize(per_element);
        float* values = state.values.data();
        for (int i = static_cast<int>(first); i < last; ++i) {
            float* at = out + per_element * static_cast<std::size_t>(i - first);
            const int t = mat.material_types[materialIndex(v, mat, i)];
            if (t == 4 || !tensor) {
                std::fill(at, at + per_element, 0.0f);
                continue;
            }
            const bool ranged = alive(v, i);
            const int part = v.part_ids[i];
            // Six doubles per point, points within stored layers within elements. With 5 layers of
            // 4 points, point 3 of stored layer 4 in element 2 is record (2 * 5 + 4) * 4 + 3 = 59
            // and starts at 354.
            const auto point = [&](int j, int stored) {
                const double* x =
                    tensor + 6 * ((static_cast<std::int64_t>(i) * f.element_layers + stored) * f.points + j);
                return of(toFloat(x));
            };
            int n = P;
            if (!tri && L == 1) {  // one layer: the points in turn, straight into the payload
                // The step from element to element still counts all stored layers, although only
                // layer 0 is read here.
                points(tensor + 6 * static_cast<std::int64_t>(i) * f.element_layers * f.points, P, at);
            } else {
                n = elementScalars(f, point, values);
                std::memcpy(at, values, sizeof(float) * static_cast<std::size_t>(n));
            }
            if (!ranged) continue;
            if (marking) (*marks)[static_cast<std::size_t>(i)] = part;
            else rangeElement(ext, f, part, at, n);
        }
    };
    // The strain rate of every frame called in place, others through the pointer.
    if (value == effectiveStrainRateValue) {
        // Gives the same values as the branch below would, with the formula compiled in and the
        // points taken eight at a time. `elements` is copied into the function, as the pass
        // outlives this call.
        pass.form = [elements, time_step](float* out, PieceState& state, std::int64_t first, std::int64_t last) {
            const auto of = [&](const Tensor6& t) { return strainRateOf(t, time_step); };
            const auto points = [&](const double* t, int n, float* o) { strainRatePoints(n, t, time_step, o); };
            elements(of, points, out, state, first, last);
        };
    } else {
        pass.form = [elements, value, index, time_step](float* out, PieceState& state, std::int64_t first,
                                                        std::int64_t last) {
            const auto of = [&](const Tensor6& t) { return value(t, index, time_step); };
            const auto points = [&](const double* t, int n, float* o) {
                for (int j = 0; j < n; ++j) o[j] = of(toFloat(t + 6 * j));
            };
            elements(of, points, out, state, first, last);
        };
    }
    // Set before the deferred step, which copies it. A row without values keeps its inverted range
    // here, unlike in the state variable chunks.
    pass.finish = scalarFinish(f, name, quantity, slots, false, false);
    pass.deferred = scalarDeferred(f, per_element, slots, pass);
    return pass;
}

// ---------------------------------------------------------------- tensors

void ElementWriter::setTensor(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                              const double* tensor, const std::string& name, TensorType tensor_type) {
    addPass(stream, table, f, tensorPass(stream, frame, f, tensor, name, tensor_type));
    formPasses(stream, table, f);
}

namespace {

// The ranges of tensors and their derived values, point by point, into a
// piece's accumulators.
struct TensorRanges {
    ElementWriter::Family f;
    TensorType tensor_type;
    int derived_width;
    std::size_t derived_count;
    // These pointers belong to the piece's state. `derived` must already have room for
    // derived_width floats for each point passed in, so the scratch is sized before this struct is
    // built.
    Extremes* comp;
    Extremes* der;
    float* derived;

    // Derived values of n points (rotated in `r`) into `derived`.
    void derive(int n, const Tensor6* r) const {
        // Other tensor types derive nothing; their derived_width is 0, and the callers below skip
        // the second range.
        if (tensor_type == TensorStress) {
            ElementWriter::getStressValuesPoints(n, r, derived);
        } else if (tensor_type == TensorStrain) {
            for (int k = 0; k < n; ++k) {
                const auto sv = strainValues(r[k]);
                std::copy(sv.begin(), sv.end(), derived + 2 * k);
            }
        }
    }
    // Ranges n points whose layer runs fastest (point k in layer k % L) into
    // the part's slots, point after point.
    void points(int part, const Tensor6* r, int n) const {
        const int L = f.written_layers;
        // Derived once for all layers of the element, after which each layer picks its own rows
        // out of both tables.
        derive(n, r);
        for (int l = 0; l < L; ++l) {
            const long slot = slotOf(part, f.rows, L, l);
            if (slot < 0) continue;
            const auto at = static_cast<std::size_t>(slot);
            rangeRows(*comp, at * 6, r->data(), l, L, n, 6);
            if (derived_width > 0) rangeRows(*der, at * derived_count, derived, l, L, n, derived_width);
        }
    }
    // Ranges the mean tensor of layer l of a triangular shell.
    void mean(int part, int l, const Tensor6* m) const {
        const long slot = slotOf(part, f.rows, f.written_layers, l);
        if (slot < 0) return;
        // The derived values of a triangle come from its mean tensor, not from averaging the
        // values of the points; for the nonlinear ones, such as von Mises stress, the two differ.
        derive(1, m);
        const auto o = static_cast<std::size_t>(slot);
        rangeRows(*comp, o * 6, m->data(), 0, 1, 1, 6);
        if (derived_width > 0) rangeRows(*der, o * derived_count, derived, 0, 1, 1, derived_width);
    }
};

}  // namespace

// Writes tensors turned by the element's rotation, six floats per value, and ranges both the
// components and the values derived from them. Failed elements are written as zeros here, whereas
// the scalar chunks still show their values.
ElementWriter::ChunkPass ElementWriter::tensorPass(std::ostream& stream, int frame, const Family& f,
                                                   const double* tensor, const std::string& name,
                                                   TensorType tensor_type) {
    const int Pw = f.written_points, L = f.written_layers;
    const bool tri = f.type == ElementShellTri;
    const std::size_t per_element = (tri ? static_cast<std::size_t>(L) : static_cast<std::size_t>(Pw) * L) * 6;
    startChunk(1010, frame, 56);
    appendValue<std::int32_t>(f.type, buffer);
    appendValue<std::int32_t>(tensor_type, buffer);
    if (format_version == kFormatVersion) appendValue<std::int32_t>(L, buffer);
    appendName(name, buffer);
    ChunkPass pass;
    place(stream, pass, per_element, static_cast<std::size_t>(f.count));

    const int derived_width = tensor_type == TensorStress ? 12 : tensor_type == TensorStrain ? 2 : 0;
    const std::size_t derived_count = static_cast<std::size_t>(derived_width);
    // At least one column, so the accumulators are well formed when nothing is derived; the finish
    // step does not read them in that case.
    const std::size_t der_width = std::max<std::size_t>(derived_count, 1);
    const std::size_t slots = static_cast<std::size_t>(std::max(f.rows, 0)) * L;
    // Largest number of points rotated together. Triangles go point by point and range one mean
    // tensor at a time, so they need no pointer lists and room for a single set of derived values.
    const std::size_t batch = tri ? 0 : static_cast<std::size_t>(std::max(Pw, 0)) * L;
    pass.range_floats = slots * (6 + der_width);
    pass.form = [f, tensor, tensor_type, per_element, derived_width, derived_count, der_width, slots, batch,
                 marks = pass.marks](float* out, PieceState& state, std::int64_t first, std::int64_t last) {
        const ElementView& v = *f.view;
        const MaterialView& mat = *f.material;
        const int P = f.points, Pw = f.written_points, T = f.element_layers, L = f.written_layers;
        const bool tri = f.type == ElementShellTri;
        const bool shell = tri || f.type == ElementShellQuad;
        const bool marking = !marks->empty();
        const auto thick = [&](int l) { return (L == 3 && T > 4) ? 2 * l : l; };
        // Stands in when the view has no rotations. With a stride of 0 every point reads it, and
        // the tensors still pass through matMul, so strain shears are halved and NaN tensors
        // become zeros as with a real rotation.
        static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        Extremes &comp = state.ext, &der = state.der;
        if (!marking) {
            comp.reset(slots, 6);
            der.reset(slots, der_width);
            state.derived.resize(std::max<std::size_t>(batch, 1) * derived_count);
        }
        state.sources.resize(batch);
        state.rotations.resize(batch);
        const double** sources = state.sources.data();
        const double** rotations = state.rotations.data();
        // Takes the address of the derived scratch, so it has to be built after the resize above,
        // and the scratch must not grow while it is in use.
        const TensorRanges ranges{f, tensor_type, derived_width, derived_count, &comp, &der, state.derived.data()};
        const auto rangePoints = [&](int part, const Tensor6* r, int n) { ranges.points(part, r, n); };
        const auto rangeMean = [&](int part, int l, const Tensor6* m) { ranges.mean(part, l, m); };
        for (int e = static_cast<int>(first); e < last; ++e) {
            float* at = out + per_element * static_cast<std::size_t>(e - first);
            const int m = materialIndex(v, mat, e);
            const int mt = mat.material_types[m];
            const double* source_base = nullptr;
            std::int64_t state_count = 0;
            // The back stress is not a tensor array of its own: it lies inside the state variables
            // of each point, at the offset of attribute 7. The tensor argument is ignored for this
            // type.
            if (tensor_type == TensorBackStress) {
                const int bo = OutputContour::getHistoryOffset(7, mt);
                // A material without a back stress has nothing to read: zeros.
                if (bo >= 0 && v.history && v.history_offsets) {
                    source_base = v.history + (v.history_offsets[e] + bo - 1);
                    state_count = stateCountOf(mat, mt);
                }
            } else if (tensor) {
                source_base = tensor + static_cast<std::int64_t>(6) * P * T * e;
            }
            if (mt == 4 || !source_base) {
                // Zeros without a mark, so elements that have nothing to show do not enter the
                // range of their part.
                std::fill(at, at + per_element, 0.0f);
                continue;
            }
            // Tensor and rotation of point p in stored layer t: record k = P t + p.
            const std::int64_t source_stride = tensor_type == TensorBackStress ? state_count : 6;
            const double* rotation_base = identity;
            std::int64_t rotation_stride = 0;
            // Shells have one rotation for the entire element, so the stride stays 0; other
            // elements have one per point, nine values apart, in the same record order as the
            // tensors.
            if (v.rotation && shell) {
                rotation_base = v.rotation + 9L * e;
            } else if (v.rotation) {
                rotation_base = v.rotation + 9 * (static_cast<std::int64_t>(P) * T * e);
                rotation_stride = 9;
            }
            const auto source = [&](int p, int t) {
                return source_base + (static_cast<std::int64_t>(P) * t + p) * source_stride;
            };
            const auto rotation = [&](int p, int t) {
                return rotation_base + (static_cast<std::int64_t>(P) * t + p) * rotation_stride;
            };
            const bool is_alive = alive(v, e);
            const int part = v.part_ids[e];
            if (tri) {
                for (int l = 0; l < L; ++l, at += 6) {
                    if (!is_alive) {
                        std::fill(at, at + 6, 0.0f);
                        continue;
                    }
                    Tensor6 mean{};
                    for (int p = 0; p < P; ++p) {
                        // Each point is turned by its rotation before the mean is taken. A point
                        // with a NaN adds zeros but still counts in the division by P.
                        const Tensor6 r = matMul(source(p, thick(l)), rotation(p, thick(l)), tensor_type);
                        for (std::size_t c = 0; c < 6; ++c) mean[c] += r[c];
                    }
                    for (auto& c : mean) c /= static_cast<float>(P);
                    if (marking) (*marks)[static_cast<std::size_t>(e)] = part;
                    else rangeMean(part, l, &mean);
                    std::memcpy(at, mean.data(), sizeof mean);
                }
            } else if (!is_alive) {
                std::fill(at, at + per_element, 0.0f);
            } else {
                // The element's points and layers rotated together into the
                // payload, then ranged in order.
                Tensor6* rotated = reinterpret_cast<Tensor6*>(at);
                int n = 0;
                // One layer with tensors six apart and rotations nine apart can be read as a
                // packed run. Shells and views without rotations have a rotation stride of 0 and
                // take the pointer lists.
                const bool sources_used = !(L == 1 && source_stride == 6 && rotation_stride == 9);
                if (!sources_used) {
                    matMulPacked(Pw, source_base, rotation_base, tensor_type, rotated);
                    n = Pw;
                } else if (L == 1) {
                    for (; n < Pw; ++n) {
                        sources[n] = source_base + n * source_stride;
                        rotations[n] = rotation_base + n * rotation_stride;
                    }
                } else {
                    // Layers run fastest here because the payload and TensorRanges::points both
                    // expect point k to belong to layer k % L.
                    for (int p = 0; p < Pw; ++p)
                        for (int l = 0; l < L; ++l, ++n) {
                            sources[n] = source(p, thick(l));
                            rotations[n] = rotation(p, thick(l));
                        }
                }
                if (sources_used) matMulPoints(n, sources, rotations, tensor_type, rotated);
                if (marking) (*marks)[static_cast<std::size_t>(e)] = part;
                else rangePoints(part, rotated, n);
            }
        }
    };
    // Names are copied now, so that a finish step run later needs neither the writer nor its name
    // table. The highest attribute looked up below is 61.
    std::vector<std::string> names_of(64);
    for (int a = 0; a < 64; ++a)
        names_of[static_cast<std::size_t>(a)] = names ? names->GetNameFromAttribute(a) : std::string();
    const std::vector<int> part_ids = rowPartIds(f.rows, [&](int p) { return partUserId(p, f.part_count); });
    pass.finish = [f = rangesOnly(f), tensor_type, derived_count, der_width, slots, part_ids, names_of](
                      MinMaxTable& table, const std::vector<PieceState>& states) {
        const int L = f.written_layers;
        Extremes comp(slots, 6), der(slots, der_width);
        for (const auto& state : states) {
            comp.follow(state.ext);
            der.follow(state.der);
        }
        if (f.alive == 0) {
            comp.zero();
            der.zero();
        }
        // Start of the six consecutive component attributes: 0 for stress, 6 for strain and 12 for
        // the other types. Component 3 of a strain is thus attribute 9.
        const AttributeType base = tensor_type == TensorStress ? 0 : tensor_type == TensorStrain ? 6 : 12;
        const Quantity q = tensor_type == TensorStrain ? 32 : 31;
        // The three tables are read in step. They pick nine of the twelve values from
        // stressValuesOf, with attribute = position + 41; positions 2 to 4, the principal values,
        // get no record here.
        static constexpr std::array<int, 9> stress_positions{0, 1, 5, 6, 7, 8, 9, 10, 11};
        static constexpr std::array<int, 9> stress_attributes{41, 42, 46, 47, 48, 49, 50, 51, 52};
        static constexpr std::array<int, 9> stress_quantities{26, 31, 31, 31, 31, 31, 0, 0, 0};
        const auto nameOf = [&](AttributeType a) { return names_of[static_cast<std::size_t>(a)]; };
        for (int x = 0; x < f.rows; ++x) {
            const int part_id = part_ids[static_cast<std::size_t>(x)];
            for (int l = 0; l < L; ++l) {
                const std::size_t n = static_cast<std::size_t>(x) * L + l;
                for (int c = 0; c < 6; ++c)
                    mergeMinMax(table, static_cast<std::size_t>(x),
                                {nameOf(base + c), comp.min[n * 6 + c], comp.max[n * 6 + c], 1, base + c, q, 2, part_id,
                                 l + 1});
                if (tensor_type == TensorStress)
                    for (std::size_t k = 0; k < stress_positions.size(); ++k) {
                        const std::size_t at = n * derived_count + stress_positions[k];
                        mergeMinMax(table, static_cast<std::size_t>(x),
                                    {nameOf(stress_attributes[k]), der.min[at], der.max[at], 1, stress_attributes[k],
                                     stress_quantities[k], 2, part_id, l + 1});
                    }
                else if (tensor_type == TensorStrain)
                    for (int k = 0; k < 2; ++k)
                        mergeMinMax(table, static_cast<std::size_t>(x),
                                    {nameOf(60 + k), der.min[n * derived_count + k], der.max[n * derived_count + k], 1,
                                     60 + k, 32, 2, part_id, l + 1});
            }
        }
    };
    pass.deferred = [f = rangesOnly(f), tensor_type, per_element, derived_width, derived_count, der_width, slots, batch,
                     marks = pass.marks, finish = pass.finish](const float* out, MinMaxTable& table) {
        std::vector<PieceState> states(1);
        PieceState& state = states[0];
        state.ext.reset(slots, 6);
        state.der.reset(slots, der_width);
        state.derived.resize(std::max<std::size_t>(batch, 1) * derived_count);
        const TensorRanges ranges{f, tensor_type, derived_width, derived_count, &state.ext, &state.der,
                                  state.derived.data()};
        const bool tri = f.type == ElementShellTri;
        const int L = f.written_layers;
        const auto& marked = *marks;
        for (std::size_t e = 0; e < marked.size(); ++e) {
            if (marked[e] == 0) continue;
            // The payload already holds the rotated tensors, and for triangles the layer means, so
            // ranging them again needs no rotation. The derived values are formed anew from the
            // floats.
            const Tensor6* t = reinterpret_cast<const Tensor6*>(out + per_element * e);
            if (tri)
                for (int l = 0; l < L; ++l) ranges.mean(marked[e], l, t + l);
            else
                ranges.points(marked[e], t, static_cast<int>(per_element / 6));
        }
        finish(table, states);
    };
    return pass;
}

// ---------------------------------------------------------------- node ranges and thickness

void ElementWriter::setNodeScalarMinMax(MinMaxTable& table, const ElementView& v, const NodeView& nodes,
                                        const float* values, int rows, int npe, int alive_count,
                                        const std::string& name, ElementType type) {
    // Ranges a nodal value over the nodes that the elements of each part use. A node shared by two
    // parts enters both ranges, and one shared by several elements of a part is simply compared
    // again.
    if (!values || !v.nodes || !v.part_ids) return;
    const std::size_t slots = static_cast<std::size_t>(std::max(rows, 0));
    const std::int64_t piece = elementPiece(v.element_count, slots);
    auto& states = pieceStates(static_cast<std::size_t>((v.element_count + piece - 1) / piece));
    in_pieces(v.element_count, piece, [&](std::int64_t first, std::int64_t last) {
        Extremes& ext = states[static_cast<std::size_t>(first / piece)].ext;
        // The states are reused between calls, so each piece clears its own before ranging.
        ext.reset(slots);
        for (std::int64_t e = first; e < last; ++e) {
            // Elements with flag 1, free nodes and nodes outside the model are left out.
            if (v.fail_flags && v.fail_flags[e] == 1) continue;
            const long slot = slotOf(v.part_ids[e], rows, 1, 0);
            if (slot < 0) continue;
            for (int k = 0; k < npe; ++k) {
                const int n = v.nodes[e * npe + k];
                if (n < 1 || n > nodes.node_count) continue;
                if (nodes.free_flags && nodes.free_flags[n - 1] == 1) continue;
                ext.update(static_cast<std::size_t>(slot), values[n - 1]);
            }
        }
    });
    Extremes ext(slots);
    // Goes by the pieces of this call, not by the size of `states`, which may still hold states of
    // a larger family.
    for (std::int64_t first = 0; first < v.element_count; first += piece)
        ext.follow(states[static_cast<std::size_t>(first / piece)].ext);
    if (alive_count == 0) ext.zero();
    for (int x = 0; x < rows; ++x)
        mergeMinMax(table, static_cast<std::size_t>(x),
                    {name, ext.min[static_cast<std::size_t>(x)], ext.max[static_cast<std::size_t>(x)], 1, 54, 0,
                     type == ElementShellTable ? 1 : 2, partUserId(x, v.part_count), 1});
}

bool ElementWriter::markNodesOfOnePart(const ElementView& v, const NodeView& nodes, int rows, int npe) {
    // The key holds addresses and counts, not contents, so it cannot notice data that changed in
    // place. frame_marks therefore limits the reuse to the calls of one writeData.
    const Marked key{v.nodes, v.part_ids, v.element_count, npe, nodes.node_count, rows};
    if (frame_marks && marked == key) return marked_one_part;
    marked = key;
    // An empty family gives part 0, which has no slot, so the result is false and the caller takes
    // the general way.
    const int part = v.element_count > 0 ? v.part_ids[0] : 0;
    marked_one_part = slotOf(part, rows, 1, 0) >= 0;
    if (!marked_one_part) return false;
    // Both passes in pieces of elements: a piece that meets another part
    // says so, and every piece marks the nodes its elements visit (all
    // marks are ones, so the marks do not depend on the pieces' order).
    constexpr std::int64_t piece = 8192;
    std::atomic<bool> other{false};
    in_pieces(v.element_count, piece, [&](std::int64_t first, std::int64_t last) {
        bool same = true;
        for (std::int64_t e = first; e < last; ++e) same &= v.part_ids[e] == part;
        if (!same) other.store(true, std::memory_order_relaxed);
    });
    marked_one_part = !other.load(std::memory_order_relaxed);
    if (!marked_one_part) return false;
    // Node n from 1 at n; nodes outside the model mark the unused place 0.
    node_visited.assign(static_cast<std::size_t>(nodes.node_count) + 1, 0);
    unsigned char* visited = node_visited.data();
    const int node_count = nodes.node_count;
    in_pieces(v.element_count, piece, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first * npe; k < last * npe; ++k) {
            const int n = v.nodes[k];
            // Two pieces may share a node and store to the same byte at the same time. Plain
            // stores would be a data race even though both write 1; relaxed order is enough as the
            // marks are read after the loop.
            std::atomic_ref<unsigned char>(visited[n >= 1 && n <= node_count ? n : 0])
                .store(1, std::memory_order_relaxed);
        }
    });
    return true;
}

void ElementWriter::setNodeVectorMinMax(MinMaxTable& table, const ElementView& v, const NodeView& nodes,
                                        const double* values, const double* reference, int rows, int npe,
                                        ElementType type, VectorType vector) {
    // Contact forces may come as a flag instead of an array. They are then ranged as zeros, so the
    // parts still get their records.
    const bool zeros = !values && vector == ContactForce && nodes.contact_forces_zero;
    if ((!values && !zeros) || !v.nodes || !v.part_ids) return;
    AttributeType first;
    Quantity quantity;
    switch (vector) {
        case Coordinate: first = 18; quantity = 7; break;
        case Velocity: first = 25; quantity = 40; break;
        case Acceleration: first = 29; quantity = 1; break;
        case Displacement: first = 21; quantity = 10; break;
        case ContactForce: first = 63; quantity = 13; break;
        default: return;
    }
    // Coordinates get no record for their magnitude: their attributes are 18 to 20, and 21 already
    // belongs to the displacements. The accumulators keep four columns in either case.
    const int records = vector == Coordinate ? 3 : 4;
    Extremes ext(static_cast<std::size_t>(std::max(rows, 0)), 4);
    // Components and magnitude of node n (from 1).
    const auto nodeValue = [&](int n, float* c) {
        for (int d = 0; d < 3; ++d) {
            c[d] = zeros ? 0.0f : static_cast<float>(values[3L * (n - 1) + d]);
            // Both positions are narrowed to float before the subtraction, so a displacement
            // carries the rounding of the coordinates. Subtracting in double would give slightly
            // different ranges.
            if (reference) c[d] -= static_cast<float>(reference[3L * (n - 1) + d]);
        }
        c[3] = static_cast<float>(std::sqrt(static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                                            static_cast<double>(c[2]) * c[2]));
    };
    // Where the elements visit nodes more often than there are nodes, each
    // node's values are formed once; a free node's are NaN, which no range
    // takes up.
    const bool tabled = static_cast<std::int64_t>(v.element_count) * npe > nodes.node_count;
    // Elements of one part: each node of the part ranged once, in node
    // order, as the nodes' values are formed. Equal values other than zeros
    // of both signs have the same bits, so only a zero extreme depends on the
    // order: it takes the sign of the first zero the elements visit.
    const bool one_part = tabled && markNodesOfOnePart(v, nodes, rows, npe);
    const std::size_t one_at = one_part ? static_cast<std::size_t>(slotOf(v.part_ids[0], rows, 1, 0)) * 4 : 0;
    constexpr std::int64_t kNodePiece = 4096;
    if (tabled) {
        node_values.resize(static_cast<std::size_t>(std::max(nodes.node_count, 0)));
        // Each piece of nodes' ranges, joined in node order below.
        const std::int64_t pieces = (nodes.node_count + kNodePiece - 1) / kNodePiece;
        if (one_part) {
            Float4 mn, mx;
            std::memcpy(&mn, &ext.min[one_at], sizeof mn);
            std::memcpy(&mx, &ext.max[one_at], sizeof mx);
            // Two entries per piece of nodes, lowest then highest. All are filled with the empty
            // minimum first, then the odd places get the empty maximum.
            node_ranges.assign(static_cast<std::size_t>(2 * pieces), mn);
            for (std::int64_t k = 0; k < pieces; ++k) node_ranges[static_cast<std::size_t>(2 * k + 1)] = mx;
        }
        in_pieces(nodes.node_count, kNodePiece, [&](std::int64_t first, std::int64_t last) {
            Float4 lo{}, hi{};
            const auto k = static_cast<std::size_t>(2 * (first / kNodePiece));
            if (one_part) lo = node_ranges[k], hi = node_ranges[k + 1];
            for (int n = static_cast<int>(first) + 1; n <= last; ++n) {
                float c[4];
                if (nodes.free_flags && nodes.free_flags[n - 1] == 1)
                    std::fill(c, c + 4, std::numeric_limits<float>::quiet_NaN());
                else
                    nodeValue(n, c);
                Float4& at = node_values[static_cast<std::size_t>(n - 1)];
                std::memcpy(&at, c, sizeof c);
                // Only nodes that an element visits count. A free node's NaN falls through both
                // comparisons without a further test.
                if (one_part && node_visited[static_cast<std::size_t>(n)]) {
                    lo = lowest(lo, at);
                    hi = highest(hi, at);
                }
            }
            if (one_part) node_ranges[k] = lo, node_ranges[k + 1] = hi;
        });
    }
    if (one_part) {
        const std::int64_t visits = static_cast<std::int64_t>(v.element_count) * npe;
        const std::size_t at = one_at;
        Float4 mn, mx;
        std::memcpy(&mn, &ext.min[at], sizeof mn);
        std::memcpy(&mx, &ext.max[at], sizeof mx);
        for (std::size_t k = 0; 2 * k < node_ranges.size(); ++k) {
            mn = lowest(mn, node_ranges[2 * k]);
            mx = highest(mx, node_ranges[2 * k + 1]);
        }
        float lo[4], hi[4];
        std::memcpy(lo, &mn, sizeof lo);
        std::memcpy(hi, &mx, sizeof hi);
        bool open[8];
        int left = 0;
        // An extreme that is a zero may have the sign of a node that comes first by number but not
        // by visit, so these are marked open, up to eight of them.
        for (int d = 0; d < 4; ++d) left += (open[d] = lo[d] == 0.0f) + (open[4 + d] = hi[d] == 0.0f);
        // Visits the elements' nodes in order and stops as soon as each open extreme has its zero.
        // If all x values are 0, both ends of the x range are settled by the first visited node
        // that is not free.
        for (std::int64_t k = 0; k < visits && left > 0; ++k) {
            const int n = v.nodes[k];
            if (n < 1 || n > nodes.node_count) continue;
            float c[4];
            std::memcpy(c, &node_values[static_cast<std::size_t>(n - 1)], sizeof c);
            for (int d = 0; d < 4; ++d) {
                if (open[d] && c[d] == 0.0f) lo[d] = c[d], open[d] = false, --left;
                if (open[4 + d] && c[d] == 0.0f) hi[d] = c[d], open[4 + d] = false, --left;
            }
        }
        std::memcpy(&ext.min[at], lo, sizeof lo);
        std::memcpy(&ext.max[at], hi, sizeof hi);
    } else {
        // Elements of several parts: in pieces of elements, each piece's
        // ranges joined in element order.
        const std::size_t slots = static_cast<std::size_t>(std::max(rows, 0));
        // Four floats per slot, three components and the magnitude, enter the memory bound.
        const std::int64_t piece = elementPiece(v.element_count, 4 * slots);
        auto& states = pieceStates(static_cast<std::size_t>((v.element_count + piece - 1) / piece));
        in_pieces(v.element_count, piece, [&](std::int64_t first, std::int64_t last) {
            Extremes& own = states[static_cast<std::size_t>(first / piece)].ext;
            own.reset(slots, 4);
            for (std::int64_t e = first; e < last; ++e) {
                const long slot = slotOf(v.part_ids[e], rows, 1, 0);
                if (slot < 0) continue;
                const std::size_t at = static_cast<std::size_t>(slot) * 4;
                // The part's four ranges are held in two vectors for the nodes of one element and
                // put back afterwards; consecutive elements of the same part pick them up again
                // from there.
                Float4 mn, mx;
                std::memcpy(&mn, &own.min[at], sizeof mn);
                std::memcpy(&mx, &own.max[at], sizeof mx);
                for (int k = 0; k < npe; ++k) {
                    const int n = v.nodes[e * npe + k];
                    if (n < 1 || n > nodes.node_count) continue;
                    Float4 c;
                    if (tabled) {
                        c = node_values[static_cast<std::size_t>(n - 1)];
                    } else {
                        if (nodes.free_flags && nodes.free_flags[n - 1] == 1) continue;
                        float value[4];
                        nodeValue(n, value);
                        std::memcpy(&c, value, sizeof c);
                    }
                    mn = lowest(mn, c);
                    mx = highest(mx, c);
                }
                std::memcpy(&own.min[at], &mn, sizeof mn);
                std::memcpy(&own.max[at], &mx, sizeof mx);
            }
        });
        for (std::int64_t first = 0; first < v.element_count; first += piece)
            ext.follow(states[static_cast<std::size_t>(first / piece)].ext);
    }
    const int status = type == ElementShellTable ? 1 : 2;
    // One record per component and part, with attributes counting up from `first`. No alive count
    // enters, so failed elements' nodes are part of these ranges.
    for (int x = 0; x < rows; ++x) {
        const int part_id = partUserId(x, v.part_count);
        for (int d = 0; d < records; ++d) {
            const std::size_t at = static_cast<std::size_t>(x) * 4 + d;
            mergeMinMax(table, static_cast<std::size_t>(x),
                        {names ? names->GetNameFromAttribute(first + d) : std::string(), ext.min[at], ext.max[at], 1,
                         first + d, quantity, status, part_id, 1});
        }
    }
}

void ElementWriter::setScalarFlattenLayers(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                                           const double* thickness, const std::string& name, Quantity quantity) {
    const ElementView& v = *f.view;
    const int P = f.points, Pw = f.written_points, T = f.element_layers;
    const bool tri = f.type == ElementShellTri;
    const std::size_t per_element = tri ? 1 : static_cast<std::size_t>(Pw);
    startChunk(1008, frame, 56 + 4 * per_element * f.count);
    appendValue<std::int32_t>(f.type, buffer);
    appendValue<std::int32_t>(kElementScalar, buffer);
    if (format_version == kFormatVersion) appendValue<std::int32_t>(1, buffer);
    appendName(name, buffer);
    Extremes ext(static_cast<std::size_t>(std::max(f.rows, 0)));
    for (int e = 0; e < f.count; ++e) {
        const double* el = thickness + static_cast<std::int64_t>(P) * T * e;
        // Point i of layer k is at P * k + i, narrowed to float before it is summed.
        const auto at = [&](int i, int k) { return static_cast<float>(el[P * k + i]); };
        const long slot = slotOf(v.part_ids[e], f.rows, 1, 0);
        const bool ranged = alive(v, e) && slot >= 0;
        if (tri) {
            float sum = 0.0f;
            for (int i = 0; i < P; ++i) {
                // The layers of a point are summed first and the points afterwards. Adding
                // everything in one run could round differently.
                float inner = 0.0f;
                for (int k = 0; k < T; ++k) inner += at(i, k);
                sum += inner;
            }
            const float value = sum / static_cast<float>(P);
            appendValue(value, buffer);
            if (ranged) ext.update(static_cast<std::size_t>(slot), value);
        } else {
            for (int j = 0; j < Pw; ++j) {
                float value = 0.0f;
                for (int k = 0; k < T; ++k) value += at(j, k);
                appendValue(value, buffer);
                if (ranged) ext.update(static_cast<std::size_t>(slot), value);
            }
        }
    }
    if (f.alive == 0) ext.zero();
    for (int x = 0; x < f.rows; ++x) {
        float mn = ext.min[static_cast<std::size_t>(x)], mx = ext.max[static_cast<std::size_t>(x)];
        // A part whose elements are all failed or absent reads 0 to 0.
        if (mn > mx) mn = mx = 0.0f;
        mergeMinMax(table, static_cast<std::size_t>(x),
                    {name, mn, mx, 1, 53, quantity, 2, partUserId(x, f.part_count), 1});
    }
    writeBuffer(stream, buffer);
}

// ---------------------------------------------------------------- state pass

void ElementWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table,
                              const std::vector<ContourHistory>& catalogue, const ElementView& v, const NodeView& nodes,
                              const MaterialView& material, const PdomainView& pdomain, int rows,
                              int nodes_per_element, int points, int reduced_points, int element_layers,
                              int written_layers, float time_step, ElementType type) {
    namespace attr = Korvane::attr;
    // A family without elements or part ids leaves neither chunks nor records.
    const int count = v.element_count;
    if (count <= 0 || !v.part_ids) return;
    // Used to reset the ranges of a family that has failed completely. Shell tables ignore the
    // flags and count all elements.
    int alive_count = count;
    if (type != ElementShellTable && v.fail_flags)
        alive_count = static_cast<int>(std::count(v.fail_flags, v.fail_flags + count, 0));
    const int written_points = (header_flags & kHeaderReducedPoints) ? reduced_points : points;
    const int layers = std::max(written_layers, 1);
    const auto& s = *settings;
    // The nodes of a one-part family are marked once for all its node ranges.
    frame_marks = false;
    // Turns the marks off on each way out, including the early return for shell tables, so they
    // are not reused for another family or frame.
    struct MarksOff {
        bool& on;
        ~MarksOff() { on = false; }
    } marks_off{frame_marks};

    // With split nodes the connectivity can change from state to state, so it is written each time
    // with the split nodes mapped to their masters.
    if (nodes.split_node_count != 0)
        setStructure(stream, frame, v.nodes, nodes.split_to_master, nodes_per_element, count, nodes.split_node_count,
                     type);
    setVolume(stream, frame, v, type);

    setNodeVectorMinMax(table, v, nodes, nodes.coordinates, nullptr, rows, nodes_per_element, type, Coordinate);
    // Set after the coordinate ranges, which thus run with reuse off and cannot take up marks from
    // an earlier frame. The calls below have the same elements and nodes and can share the marks.
    frame_marks = true;
    setNodeVectorMinMax(table, v, nodes, nodes.coordinates, nodes.initial_coordinates, rows, nodes_per_element, type,
                        Displacement);
    if (s.fe_vector.written(attr::FeVectorVelocity))
        setNodeVectorMinMax(table, v, nodes, nodes.velocities, nullptr, rows, nodes_per_element, type, Velocity);
    if (s.fe_vector.written(attr::FeVectorAcceleration))
        setNodeVectorMinMax(table, v, nodes, nodes.accelerations, nullptr, rows, nodes_per_element, type,
                            Acceleration);
    if (s.fe_vector.written(attr::FeVectorContactForce))
        setNodeVectorMinMax(table, v, nodes, nodes.contact_forces, nullptr, rows, nodes_per_element, type,
                            ContactForce);

    const auto name = [&](int position) { return names->at(position); };
    setNodeScalarMinMax(table, v, nodes, nodes.contact_penetration, rows, nodes_per_element, alive_count,
                        name(OutputAttributeNames::ContactPenetration), type);
    setNodeScalarMinMax(table, v, nodes, nodes.added_mass_percent, rows, nodes_per_element, alive_count,
                        name(OutputAttributeNames::AddedMass), type);
    if (nodes.friction_energy_flag != 0)
        setNodeScalarMinMax(table, v, nodes, nodes.friction_energy, rows, nodes_per_element, alive_count,
                            name(OutputAttributeNames::FrictionEnergy), type);
    if (nodes.thickness_flag != 0) {
        setNodeScalarMinMax(table, v, nodes, nodes.thickness_reduction, rows, nodes_per_element, alive_count,
                            name(OutputAttributeNames::ThicknessReduction), type);
        setNodeScalarMinMax(table, v, nodes, nodes.thickness, rows, nodes_per_element, alive_count,
                            name(OutputAttributeNames::Thickness), type);
    }
    if (pdomain.impulse_flag != 0)
        setNodeScalarMinMax(table, v, nodes, nodes.impulse_intensity, rows, nodes_per_element, alive_count,
                            name(pdomain.particle_count < 1 ? OutputAttributeNames::BlastSphImpulse
                                                            : OutputAttributeNames::BlastImpulse),
                            type);
    // Shell tables end here with structure, volume and node ranges. The chunks below also need the
    // material of each element, so they are left out without the material tables.
    if (type == ElementShellTable || !material.part_materials || !material.material_types) return;

    // Passes copy the family but keep its pointers to the views, so they have to be formed before
    // this function returns; the formPasses below sees to it.
    const Family f{&v, &material, count, v.part_count, rows, alive_count, points, written_points,
                   element_layers, layers, type};
    // The scalar and tensor chunks of the family, formed together where the
    // frame is kept in memory (in the order they are written, their ranges
    // taken into the table in that order).
    const auto hist = [&](const std::string& label, HistoryAttribute attribute, Quantity quantity) {
        addPass(stream, table, f, scalarFromHistPass(stream, frame, f, label, attribute, quantity));
    };
    const auto scalar = [&](const double* tensor, TensorValueFunction value, int index, const std::string& label,
                            Quantity quantity) {
        addPass(stream, table, f,
                scalarFromTensorPass(stream, frame, f, tensor, value, index, time_step, label, quantity));
    };
    const auto tensor = [&](const double* values, const std::string& label, TensorType tensor_type) {
        addPass(stream, table, f, tensorPass(stream, frame, f, values, label, tensor_type));
    };
    bool stress_tensor_listed = false;
    for (const auto& entry : catalogue) {
        // Set before the test for presence: a catalogue that lists the stress tensor suppresses
        // the separate pressure and effective stress chunks, even when the entry itself is not
        // written.
        if (entry.chunk == 1010 && entry.tensorAttribute == TensorStress) stress_tensor_listed = true;
        if (!entry.present) continue;
        if (entry.chunk == 1008)
            hist(entry.name, entry.historyAttribute, entry.quantity);
        else if (entry.tensorAttribute == TensorStrainRate)
            scalar(v.strain_increment, effectiveStrainRateValue, 0, entry.name, entry.quantity);
        else if (entry.tensorAttribute == TensorStress)
            tensor(v.stress, entry.name, TensorStress);
        else
            tensor(v.strain, entry.name, static_cast<TensorType>(entry.tensorAttribute));
    }
    // Without a stress tensor in the catalogue these two scalars take its place, so pressure and
    // von Mises stress stay available.
    if (!stress_tensor_listed) {
        scalar(v.stress, pressureValue, 0, name(OutputAttributeNames::Pressure), 26);
        scalar(v.stress, effectiveStressValue, 0, name(OutputAttributeNames::EffectiveStress), 31);
    }
    if (s.fe_scalar.written(attr::FeScalarEffStressSigned))
        scalar(v.stress, signedEffectiveStressValue, 0, name(OutputAttributeNames::EffectiveStressSigned), 31);
    if (s.fe_scalar.written(attr::FeScalarPrincipalStress))
        for (int k = 0; k < 3; ++k)
            scalar(v.stress, principalValue, k, name(OutputAttributeNames::FirstPrincipalStress + k), 31);
    if (s.fe_scalar.written(attr::FeScalarPrincipalStrain))
        for (int k = 0; k < 3; ++k)
            scalar(v.strain, principalValue, k, name(OutputAttributeNames::FirstPrincipalStrain + k), 31);
    if (material.user_variables) {
        for (int k = 0; k < 500; ++k) {
            if (material.user_variables[k] != 1) continue;
            std::string label;
            // The names lie in fields of 40 characters without a guaranteed terminator, so the
            // length is limited to the field. Without names the label is empty.
            if (material.user_variable_names) {
                const char* slot = material.user_variable_names + 40 * k;
                label.assign(slot, strnlen(slot, 40));
            }
            // The number k is the attribute itself; for user material types it is turned into an
            // offset by getCorrectHistoryOffsetUser.
            hist(label, k, 0);
        }
    }
    // The thickness chunk below merges its records directly, so the pending ranges must be taken
    // first to keep the records in chunk order.
    formPasses(stream, table, f);
    if (type == ElementShellTri || (type == ElementShellQuad && v.thickness))
        if (v.thickness)
            setScalarFlattenLayers(stream, frame, table, f, v.thickness, name(OutputAttributeNames::Thickness), 18);
    // Written only when some element has failed, so an intact family leaves no such chunk.
    if (alive_count < count) setErode(stream, frame, v, type);
}

}  // namespace zel_output
