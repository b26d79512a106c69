#pragma once
// Element family chunks: identity and structure in the init file; volumes,
// erosion, scalars and tensors with their per-part value ranges per frame.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "zel_output/output_contour.h"
#include "zel_output/output_writer.h"

namespace zel_output {

using Tensor6 = std::array<float, 6>;
// Four floats worked on together.
using Float4 = float __attribute__((vector_size(16)));
// Value of one integration point derived from its six tensor components.
using TensorValueFunction = float (*)(const Tensor6& components, int index, float time_step);

float pressureValue(const Tensor6& t, int index, float time_step);
float effectiveStressValue(const Tensor6& t, int index, float time_step);
float signedEffectiveStressValue(const Tensor6& t, int index, float time_step);
float principalValue(const Tensor6& t, int index, float time_step);
float effectiveStrainRateValue(const Tensor6& t, int index, float time_step);

// Solver element family of an element type number (0 for unknown types).
int getCorrectElementTypeID(int type);

// Value ranges left to the writer of the frame: the records the range table
// took before them, then the ranges formed from the frame's bytes (the image
// of the state file) into the table.
struct DeferredRanges {
    MinMaxTable before;
    std::function<void(const char* image, MinMaxTable& table)> ranges;
};

class ElementWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;

    // Where the ranges of the scalar and tensor chunks placed in the frame
    // image go: formed from the written values by the frame's writer, in the
    // table's order (none: taken as the chunks are formed).
    void deferRanges(std::vector<DeferredRanges>* sink) { deferred_ranges = sink; }

    // Per-element inputs shared by the scalar and tensor producers.
    struct Family {
        const ElementView* view;
        const MaterialView* material;
        int count;
        int part_count;
        int rows;
        int alive;
        int points;
        int written_points;
        int element_layers;
        int written_layers;
        ElementType type;
    };

    void writeInit(std::ostream& stream, const ElementView& view, const NodeView& nodes, int nodes_per_element,
                   ElementType type, bool force_structure);
    void writeData(std::ostream& stream, int frame, MinMaxTable& table, const std::vector<ContourHistory>& catalogue,
                   const ElementView& view, const NodeView& nodes, const MaterialView& material,
                   const PdomainView& pdomain, int rows, int nodes_per_element, int points, int reduced_points,
                   int element_layers, int written_layers, float time_step, ElementType type);

    void setID(std::ostream& stream, int frame, const ElementView& view, ElementType type);
    void setPartID(std::ostream& stream, int frame, const int* part, int count, ElementType type);
    void setStructure(std::ostream& stream, int frame, const int* connectivity, const int* node_map,
                      int nodes_per_element, int count, int map_active, ElementType type);
    void setMass(std::ostream& stream, int frame, const ElementView& view, ElementType type);
    void setVolume(std::ostream& stream, int frame, const ElementView& view, ElementType type);
    void setErode(std::ostream& stream, int frame, const ElementView& view, ElementType type);

    void setScalarFromHist(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                           const std::string& name, HistoryAttribute attribute, Quantity quantity);
    void setScalarFromTensor(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                             const double* tensor, TensorValueFunction value, int index, float time_step,
                             const std::string& name, Quantity quantity);
    void setTensor(std::ostream& stream, int frame, MinMaxTable& table, const Family& f, const double* tensor,
                   const std::string& name, TensorType tensor_type);
    void setScalarFlattenLayers(std::ostream& stream, int frame, MinMaxTable& table, const Family& f,
                                const double* thickness, const std::string& name, Quantity quantity);
    void setNodeScalarMinMax(MinMaxTable& table, const ElementView& view, const NodeView& nodes, const float* values,
                             int rows, int nodes_per_element, int alive, const std::string& name, ElementType type);
    void setNodeVectorMinMax(MinMaxTable& table, const ElementView& view, const NodeView& nodes, const double* values,
                             const double* reference, int rows, int nodes_per_element, ElementType type,
                             VectorType vector);

    static Tensor6 matMul(const Tensor6& tensor, const float* rotation, TensorType type);
    static Tensor6 matMul(const double* tensor, const double* rotation, TensorType type);
    // matMulPoints of count points whose tensors lie 6 values apart and
    // rotations 9 apart.
    static void matMulPacked(int count, const double* tensors, const double* rotations, TensorType type,
                             Tensor6* out);
    // matMul of count points at once (tensor and rotation of point k at tensors[k], rotations[k]).
    static void matMulPoints(int count, const double* const* tensors, const double* const* rotations, TensorType type,
                             Tensor6* out);
    static std::array<float, 3> computeEigenvalues(const Tensor6& tensor);
    static std::array<float, 12> getStressValues(const Tensor6& stress);
    static std::array<float, 2> getStrainValues(const Tensor6& strain);
    // getStressValues of count points at once, twelve values per point into out.
    static void getStressValuesPoints(int count, const Tensor6* stress, float* out);
    static int mapOutputLayer(int layer, int element_layers, int written_layers);
    static int getCorrectHistoryOffsetUser(HistoryAttribute attribute, int material_type);

private:
    void appendZeros(std::size_t count);
    // What one piece of elements keeps while it forms a chunk; the node
    // scalar ranges keep theirs between chunks.
    struct PieceState;
    std::shared_ptr<std::vector<PieceState>> piece_states;
    std::vector<PieceState>& pieceStates(std::size_t count);
    // One element chunk formed in pieces of elements: its head is written and
    // its payload placed first, then `form` fills the payload piece by piece,
    // each piece keeping its ranges, and `finish` joins those in element order
    // into the range table. The chunks of one family are formed together where
    // the stream keeps the frame in memory: every piece of elements forms each
    // chunk in turn, so an element's state is read from memory once for all
    // of them, and the pieces are handed out once for the family.
    struct ChunkPass {
        std::size_t payload = 0;  // where the payload starts in the frame image
        bool in_image = false;    // the payload lies in the frame image
        // The payload is formed in element ranges, each written to the image
        // after the last (the image passes the bytes before it on).
        bool in_ranges = false;
        float* out = nullptr;     // the payload
        std::size_t per_element = 0;  // values of one element in the payload
        std::size_t range_floats = 1;
        // Forms elements first to last, the values of element `first` at `out`.
        std::function<void(float* out, PieceState& state, std::int64_t first, std::int64_t last)> form;
        std::function<void(MinMaxTable& table, const std::vector<PieceState>& states)> finish;
        // Not empty while the ranges are left to the frame's writer: the part
        // of every element whose values are ranged (0: none), which `form`
        // marks instead of ranging; `deferred` ranges them from the payload.
        std::shared_ptr<std::vector<std::int32_t>> marks = std::make_shared<std::vector<std::int32_t>>();
        std::function<void(const float* out, MinMaxTable& table)> deferred;
    };
    // The head of an element scalar chunk with its payload of `per_element`
    // values of each element placed, ranged into `slots` floats.
    ChunkPass scalarHead(std::ostream& stream, int frame, const Family& f, const std::string& name,
                         std::size_t per_element, std::size_t slots);
    // How a scalar chunk's piece ranges join the table, row by row and layer
    // by layer; `empty_as_zero`: a row no element ranged reads 0 to 0;
    // `nonnegative`: its least value is not below 0.
    std::function<void(MinMaxTable& table, const std::vector<PieceState>& states)> scalarFinish(
        const Family& f, const std::string& name, Quantity quantity, std::size_t slots, bool empty_as_zero,
        bool nonnegative) const;
    ChunkPass scalarFromHistPass(std::ostream& stream, int frame, const Family& f, const std::string& name,
                                 HistoryAttribute attribute, Quantity quantity);
    // The deferred ranges of a scalar pass: its marked elements ranged from
    // the payload, then joined into the table by the pass's `finish`.
    static std::function<void(const float* out, MinMaxTable& table)> scalarDeferred(const Family& f,
                                                                                    std::size_t per_element,
                                                                                    std::size_t slots,
                                                                                    const ChunkPass& pass);
    ChunkPass scalarFromTensorPass(std::ostream& stream, int frame, const Family& f, const double* tensor,
                                   TensorValueFunction value, int index, float time_step, const std::string& name,
                                   Quantity quantity);
    ChunkPass tensorPass(std::ostream& stream, int frame, const Family& f, const double* tensor,
                         const std::string& name, TensorType tensor_type);
    // Places the chunk's payload of `per_element` values of each of `count`
    // elements after its head: in the frame image, in the chunk buffer, or,
    // when larger than the bound of an image that passes its bytes on, to be
    // formed in element ranges (formInRanges).
    void place(std::ostream& stream, ChunkPass& pass, std::size_t per_element, std::size_t count);
    // Forms a chunk placed in ranges: each range of whole pieces of elements,
    // about the image's bound in bytes, is written after the last, so that
    // the chunk adds no more than that to the image.
    void formInRanges(std::ostream& stream, MinMaxTable& table, const Family& f, ChunkPass& pass);
    // Forms the chunk at once when it cannot wait for the others (its bytes
    // go through the chunk buffer), else keeps it for formPasses.
    void addPass(std::ostream& stream, MinMaxTable& table, const Family& f, ChunkPass&& pass);
    // Forms the chunks kept by addPass together, then ends them in order.
    void formPasses(std::ostream& stream, MinMaxTable& table, const Family& f);
    std::vector<ChunkPass> pending_passes;
    std::size_t pending_bytes = 0;  // payload bytes of the pending passes in the image
    std::vector<DeferredRanges>* deferred_ranges = nullptr;
    std::vector<Float4> node_values, node_ranges;
    // Nodes the elements of a one-part family visit (markNodesOfOnePart),
    // kept for the node ranges of one frame pass while frame_marks is on.
    struct Marked {
        const int* nodes = nullptr;
        const int* parts = nullptr;
        int elements = 0, nodes_per_element = 0, node_count = 0, rows = 0;
        bool operator==(const Marked&) const = default;
    };
    std::vector<unsigned char> node_visited;
    Marked marked;
    bool marked_one_part = false, frame_marks = false;
    bool markNodesOfOnePart(const ElementView& v, const NodeView& nodes, int rows, int nodes_per_element);
    int partUserId(int slot, int part_count) const { return slot < part_count ? part_i2u(slot + 1) : 0; }
};

}  // namespace zel_output
