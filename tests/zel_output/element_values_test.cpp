// Element values of the result database: tensor maths, the attribute
// catalogue, the name table, range tables and the node lists.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/frame_files.h"
#include "zel_output/output_attribute_names.h"
#include "zel_output/output_contour.h"
#include "zel_output/output_element_writer.h"
#include "zel_output/output_frame_writer.h"
#include "zel_output/output_node_writer.h"
#include "zel_reader.h"

namespace {

using zel_output::ElementWriter;
using zel_output::MinMax;
using zel_output::Tensor6;

// Value-initialised, so its entries are in their default state; writers in this file keep its
// address, which is valid for the whole test run.
const Korvane::OutputAttributeSettings kDefaults{};
const zel_output::OutputAttributeNames kNames;

// Takes a writer's bytes through a file, since the reader opens a path. The process id and a
// running number keep the names of parallel processes and repeated calls apart.
std::vector<zel_reader::Chunk> chunks_of(const std::string& bytes) {
    static int serial = 0;
    const std::string path =
        testing::TempDir() + "/zel_chunks_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".bin";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    const auto f = zel_reader::read(path, false);
    EXPECT_EQ(f.error, "");
    std::remove(path.c_str());
    return f.chunks;
}

// The order of the result is largest, smallest, middle, not descending: the diagonal -1, -4, 2
// gives 2, -4, -1.
TEST(TensorMaths, PrincipalValuesLargestSmallestMiddle) {
    struct Case {
        Tensor6 t;
        std::array<float, 3> want;
    };
    const Case cases[] = {
        {{3, 1, 2, 0, 0, 0}, {3, 1, 2}},
        {{5, 5, 5, 0, 0, 0}, {5, 5, 5}},
        {{0, 0, 0, 2, 0, 0}, {2, -2, 0}},   // pure shear
        {{-1, -4, 2, 0, 0, 0}, {2, -4, -1}},
    };
    for (const auto& c : cases) {
        const auto v = ElementWriter::computeEigenvalues(c.t);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.want[k], 1e-5) << "value " << k << " of case " << c.t[0];
    }
}

TEST(TensorMaths, StressAndStrainValues) {
    // Pressure is minus the mean of the normal stresses, -(3 + 1 + 2) / 3 = -2. The effective
    // stress is sqrt(((3 - 1)^2 + (1 - 2)^2 + (2 - 3)^2) / 2) = sqrt(3).
    const auto s = ElementWriter::getStressValues({3, 1, 2, 0, 0, 0});
    EXPECT_NEAR(s[0], -2.0f, 1e-6) << "pressure";
    EXPECT_NEAR(s[1], std::sqrt(3.0f), 1e-5) << "effective stress";
    EXPECT_NEAR(s[8], 1.0f, 1e-6) << "max shear is half of largest (3) minus smallest (1)";
    // Equal normal stresses give a zero effective stress, which triaxiality would divide by; the
    // values that depend on it must come out as exactly 0 and not as NaN.
    const auto h = ElementWriter::getStressValues({4, 4, 4, 0, 0, 0});
    EXPECT_EQ(h[1], 0.0f);
    EXPECT_EQ(h[9], 0.0f) << "triaxiality with q = 0";
    EXPECT_EQ(h[10], 0.0f);
    EXPECT_EQ(h[11], 0.0f);
    const auto u = ElementWriter::getStressValues({-10, 0, 0, 0, 0, 0});  // uniaxial compression
    // The mean stress is -10 / 3 and the effective stress 10, so their ratio is -1/3; compression
    // is negative here although its pressure is positive.
    EXPECT_NEAR(u[9], -1.0f / 3.0f, 1e-6) << "triaxiality";
    // The normal strains sum to 0. The effective strain is sqrt(2/3 * (0.01^2 + 2 * 0.005^2)) =
    // 0.01.
    const auto e = ElementWriter::getStrainValues({0.01f, -0.005f, -0.005f, 0, 0, 0});
    EXPECT_NEAR(e[0], 0.0f, 1e-9);
    EXPECT_NEAR(e[1], 0.01f, 1e-7) << "effective strain of a volume-preserving stretch";
}

TEST(TensorMaths, ScalarFunctions) {
    // The last argument is the time step here: an effective strain of 0.001 over 1e-6 gives a rate
    // of 1000.
    EXPECT_NEAR(zel_output::effectiveStrainRateValue({0.001f, -0.0005f, -0.0005f, 0, 0, 0}, 0, 1e-6f), 1000.0f, 0.1f);
    EXPECT_EQ(zel_output::signedEffectiveStressValue({7, 7, 7, 0, 0, 0}, 0, 0), 0.0f);
    // The sign is that of the mean stress, so compression of size 5 gives -5, while the
    // hydrostatic state above has no effective stress and gives 0.
    EXPECT_NEAR(zel_output::signedEffectiveStressValue({-5, 0, 0, 0, 0, 0}, 0, 0), -5.0f, 1e-6);
    EXPECT_NEAR(zel_output::effectiveStressValue({0, 0, 0, 1, 0, 0}, 0, 0), std::sqrt(3.0f), 1e-6);
    EXPECT_NEAR(zel_output::pressureValue({1, 2, 3, 0, 0, 0}, 0, 0), -2.0f, 1e-6);
}

TEST(TensorMaths, RotationHalvesStrainShearAndZeroesNotANumber) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // With the identity as rotation only the change of shear convention remains: a strain shear of
    // 0.002 is written as 0.001, a stress shear stays as it is.
    const auto strain = ElementWriter::matMul(Tensor6{0, 0, 0, 0.002f, 0, 0}, identity, zel_output::TensorStrain);
    EXPECT_FLOAT_EQ(strain[3], 0.001f);
    const auto stress = ElementWriter::matMul(Tensor6{0, 0, 0, 0.002f, 0, 0}, identity, zel_output::TensorStress);
    EXPECT_FLOAT_EQ(stress[3], 0.002f);
    // A single NaN component makes the whole point zero, including the components that were valid.
    const auto bad = ElementWriter::matMul(Tensor6{1, NAN, 0, 0, 0, 0}, identity, zel_output::TensorStress);
    for (float x : bad) EXPECT_EQ(x, 0.0f);
    // a quarter turn about z swaps xx and yy
    const float turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const auto r = ElementWriter::matMul(Tensor6{5, 1, 0, 0, 0, 0}, turn, zel_output::TensorStress);
    EXPECT_NEAR(r[0], 1.0f, 1e-6);
    EXPECT_NEAR(r[1], 5.0f, 1e-6);
}

// Points rotated together, from pointers or packed arrays, give the
// one-point product's bits, NaN points zeros, for batches shorter and longer
// than the lanes and both kinds.
TEST(TensorMaths, PointsRotatedTogetherEqualOneByOne) {
    struct Case {
        const char* name;
        int count;
        zel_output::TensorType type;
        // Index of the point that gets a NaN in its tensor or its rotation, or -1 for none.
        int nan_tensor, nan_rotation;
    };
    // The counts 8 and 16 are whole groups of eight, while 1, 11 and 27 leave a remainder, so
    // points handled in a group and points left over are both compared.
    const Case cases[] = {
        {"stress, one element of eight points", 8, zel_output::TensorStress, -1, -1},
        {"strain, NaN strain and NaN rotation", 11, zel_output::TensorStrain, 3, 9},
        {"one point", 1, zel_output::TensorStress, -1, -1},
        {"twenty-seven points", 27, zel_output::TensorStrain, 20, -1},
        {"sixteen points, NaN rotation in the second eight", 16, zel_output::TensorStress, -1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> t(6 * c.count), r(9 * c.count);
        for (int k = 0; k < c.count; ++k) {
            // Values differ between points and components, so a mix-up of points or components
            // shows in the comparison. The normal components are shifted by -200.
            for (int j = 0; j < 6; ++j) t[6 * k + j] = 1e3 * std::sin(0.37 * k + 1.1 * j) + (j < 3 ? -2e2 : 0.0);
            // A rotation about an axis turning with the point, from its angle.
            const double ang = 0.3 + 0.41 * k, ax[3] = {std::sin(k + 1.0), std::cos(2.0 * k), 0.5};
            const double len = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
            const double u[3] = {ax[0] / len, ax[1] / len, ax[2] / len}, co = std::cos(ang), si = std::sin(ang);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // The entry of the cross-product matrix of the axis: for row 0, column 1 the
                    // remaining index is 3 - 0 - 1 = 2 and the sign is minus, giving -u[2]. The
                    // diagonal has no such term.
                    const double cross = i == j ? 0.0 : ((j - i + 3) % 3 == 1 ? -1.0 : 1.0) * u[3 - i - j];
                    // Rotation matrix from axis and angle, stored by columns: row i, column j is
                    // at i + 3 * j.
                    r[9 * k + i + 3 * j] = (i == j ? co : 0.0) + (1.0 - co) * u[i] * u[j] + si * cross;
                }
        }
        // One NaN shear component, or below one NaN in the last matrix entry, is enough to test
        // that the whole point becomes zero.
        if (c.nan_tensor >= 0) t[6 * c.nan_tensor + 4] = NAN;
        if (c.nan_rotation >= 0) r[9 * c.nan_rotation + 8] = NAN;
        // Pointers into the packed arrays, so both batch forms read the same numbers. The arrays
        // must not be resized after this.
        std::vector<const double*> tp(c.count), rp(c.count);
        for (int k = 0; k < c.count; ++k) {
            tp[k] = &t[6 * k];
            rp[k] = &r[9 * k];
        }
        std::vector<Tensor6> pointed(c.count), packed(c.count);
        ElementWriter::matMulPoints(c.count, tp.data(), rp.data(), c.type, pointed.data());
        ElementWriter::matMulPacked(c.count, t.data(), r.data(), c.type, packed.data());
        for (const auto* form : {&pointed, &packed}) {
            SCOPED_TRACE(form == &packed ? "packed" : "pointers");
            const auto& out = *form;
            for (int k = 0; k < c.count; ++k) {
                const Tensor6 one = ElementWriter::matMul(tp[k], rp[k], c.type);
                for (int j = 0; j < 6; ++j) {
                    // The sign bit is compared apart from the value, because +0 and -0 count as
                    // equal in the comparison below.
                    ASSERT_EQ(std::signbit(out[k][j]), std::signbit(one[j])) << "point " << k << " component " << j;
                    // NaN is unequal to itself, so it needs a branch of its own to be accepted as
                    // a match.
                    if (std::isnan(one[j])) {
                        ASSERT_TRUE(std::isnan(out[k][j]));
                    } else {
                        ASSERT_EQ(out[k][j], one[j]) << "point " << k << " component " << j;
                    }
                }
                // Agreement with the one-point product is not enough for these points; the result
                // itself must be zero.
                if (k == c.nan_tensor || k == c.nan_rotation) {
                    for (float x : out[k]) EXPECT_EQ(x, 0.0f);
                }
            }
        }
    }
}

// The twelve stress values of points taken together carry the one-point
// values' bits, through every branch of the principal values and the Lode angle.
TEST(TensorMaths, StressValuesOfPointsEqualOneByOne) {
    struct Case {
        const char* name;
        std::vector<Tensor6> points;
    };
    std::vector<Tensor6> varied;
    for (int k = 0; k < 27; ++k) {
        Tensor6 t;
        // Normal stresses reach about 1e8 and shears at most 0.3 of that, both changing sign from
        // point to point.
        for (int j = 0; j < 6; ++j)
            t[j] = static_cast<float>(1e8 * std::sin(0.53 * k + 1.7 * j) * (j < 3 ? 1.0 : 0.3 * std::cos(k + 0.2)));
        varied.push_back(t);
    }
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // The cases aim at the edges of the formulas: 2e9 and 2e9 + 256 are two float steps apart, so
    // the principal values nearly coincide, and squares of 3e30 or 1e-30 lie outside the float
    // range. NaN and infinity must lead to the same result in both forms too.
    const Case cases[] = {
        {"twenty-seven varied points", varied},
        {"hydrostatic, zero, negative zero and tiny", {{5, 5, 5, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {-0.0f, 0, -0.0f, 0, -0.0f, 0},
                                                       {1e-30f, -1e-30f, 0, 1e-31f, 0, 0}}},
        {"two equal principal values (turn at the ends)", {{-10, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0},
                                                            {3, 3, 1, 0, 0, 0}, {1, 3, 3, 0, 0, 0},
                                                            {2e9f, 2e9f, 2e9f + 256, 0, 0, 0}}},
        {"shear, large and mixed", {{0, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 0, 3e30f}, {1e20f, -1e20f, 3e19f, 1e19f, 2e19f, 0},
                                    {-1, -4, 2, 0.5f, -0.25f, 0.125f}, {7, -3, 2, 0, 0, 0}, {1, 2, 3, 4, 5, 6},
                                    {-2.5f, 1e-7f, 3.25f, -1e-3f, 8, -8}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
                                    {9, 9, -18, 0, 0, 0}}},
        {"not a number and infinite components", {{nan, 0, 0, 0, 0, 0}, {1, 2, 3, 0, nan, 0}, {inf, 0, 0, 0, 0, 0},
                                                   {1, 1, 1, 0, 0, -inf}}},
        {"one point", {{4, -2, 1, 0.5f, 0.25f, -0.75f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.points.size());
        // Twelve values per point, point after point: value j of point k is at 12 * k + j.
        std::vector<float> out(12 * c.points.size());
        ElementWriter::getStressValuesPoints(n, c.points.data(), out.data());
        for (int k = 0; k < n; ++k) {
            const auto one = ElementWriter::getStressValues(c.points[k]);
            for (int j = 0; j < 12; ++j) {
                const float got = out[12 * k + j];
                // For NaN only its presence is compared, not its sign or its bits.
                if (std::isnan(one[j])) {
                    EXPECT_TRUE(std::isnan(got)) << "point " << k << " value " << j;
                } else {
                    EXPECT_EQ(std::signbit(got), std::signbit(one[j])) << "point " << k << " value " << j;
                    EXPECT_EQ(got, one[j]) << "point " << k << " value " << j;
                }
            }
        }
    }
}

// Node ranges of a family: the same records whether each node's values are
// formed once for the family or at every element visit; free nodes and nodes
// outside the model are not ranged, shared nodes range into each part.
TEST(NodeRanges, SharedNodesRangeIntoEveryPart) {
    // Start positions of six nodes, three coordinates each; node numbers are 1-based, so node n
    // begins at 3 * (n - 1).
    const std::vector<double> xyz{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9};
    std::vector<double> shifted(xyz);
    for (std::size_t k = 0; k < shifted.size(); ++k) shifted[k] += 0.25 * std::sin(1.0 + 3.0 * k);
    // Index 16 is the y coordinate of node 6, and -50 would become the lowest y displacement if
    // the free node were ranged.
    shifted[16] = -50.0;  // node 6 is free: its values never count
    // Displacements with zero extremes of both signs: the lowest x is -0 at
    // node 4 and +0 at node 1, the highest y -0 at node 2 and +0 at node 3.
    const double z = -0.0;  // minus the start +0: -0
    const std::vector<double> zeros{0, -1, 0.5, 2, z, 1.5, 3, 1, 2.5, z, -1, 3.5, 3, -3, 5.5, 7, 7, 7};
    const std::vector<int> free{0, 0, 0, 0, 0, 1};
    struct Case {
        // A case gives four node numbers per element, one part number per element, and the moved
        // coordinates to use.
        const char* name;
        std::vector<int> connectivity, parts;
        const std::vector<double>* moved;
    };
    // Many elements of part 1 and, past the first piece of elements the
    // one-part test looks at, one of part 2.
    std::vector<int> many_nodes, many_parts(9000, 1);
    // The elements share nodes 1 to 4 except the last, which has nodes 2 to 5. If its part were
    // overlooked, part 2 would have no range and part 1 would wrongly take in node 5.
    for (int e = 0; e < 9000; ++e)
        for (int k = 0; k < 4; ++k) many_nodes.push_back(e == 8999 ? 2 + k : 1 + k);
    many_parts.back() = 2;
    // The first case has 12 node visits for 6 nodes, the third only 4 visits and a node 99 that
    // lies outside the model. In the last case node 4 is visited first, so the lowest x is -0, and
    // node 3 before node 2, so the highest y is +0.
    const Case cases[] = {
        {"nodes visited more often than there are nodes", {1, 2, 3, 4, 2, 3, 4, 5, 1, 3, 5, 6}, {1, 2, 2}, &shifted},
        {"many elements, the last of another part", many_nodes, many_parts, &shifted},
        {"fewer visits than nodes", {4, 2, 5, 99}, {2}, &shifted},
        {"one part, nodes visited more often than there are nodes", {1, 2, 3, 4, 2, 3, 4, 5, 1, 3, 5, 6}, {2, 2, 2},
         &shifted},
        {"one part, zero extremes take the sign of the first zero the elements visit", {4, 3, 2, 1, 5, 4, 3, 2},
         {1, 1}, &zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double>& moved = *c.moved;
        zel_output::ElementView v;
        v.element_count = static_cast<int>(c.parts.size());
        v.part_count = 2;
        v.nodes = c.connectivity.data();
        v.part_ids = c.parts.data();
        zel_output::NodeView nodes;
        nodes.node_count = 6;
        nodes.coordinates = moved.data();
        nodes.initial_coordinates = xyz.data();
        nodes.free_flags = free.data();
        ElementWriter writer(5, 0, &kDefaults, &kNames);
        zel_output::MinMaxTable table(2);
        // The first coordinates are the moved ones and the second the start, so the vector ranged
        // is their difference. The 2 is the number of parts and the 4 the nodes per element.
        writer.setNodeVectorMinMax(table, v, nodes, moved.data(), xyz.data(), 2, 4, zel_output::ElementHexl,
                                   zel_output::Displacement);
        for (int part = 1; part <= 2; ++part) {
            // The reference starts from inverted extremes. A part without elements, such as part 1
            // in the third case, keeps them, and the table must hold the same unset range.
            float mn[4] = {zel_output::kFloatMax, zel_output::kFloatMax, zel_output::kFloatMax, zel_output::kFloatMax};
            float mx[4] = {-zel_output::kFloatMax, -zel_output::kFloatMax, -zel_output::kFloatMax,
                           -zel_output::kFloatMax};
            // Reference result by a plain walk over element visits. std::min and std::max return
            // their first argument on a tie, so the first of two zeros keeps its sign.
            for (std::size_t e = 0; e < c.parts.size(); ++e) {
                if (c.parts[e] != part) continue;
                for (int k = 0; k < 4; ++k) {
                    const int n = c.connectivity[4 * e + k];
                    // The range test comes first; it keeps node 99 from being looked up in the
                    // free flags.
                    if (n > 6 || free[n - 1]) continue;
                    float d[4];
                    // Each coordinate is narrowed to float before subtracting; subtracting in
                    // double first could give other bits and fail the exact comparison.
                    for (int j = 0; j < 3; ++j)
                        d[j] = static_cast<float>(moved[3 * (n - 1) + j]) - static_cast<float>(xyz[3 * (n - 1) + j]);
                    // The magnitude is formed in double from the float components and narrowed
                    // once at the end.
                    d[3] = static_cast<float>(std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]));
                    for (int j = 0; j < 4; ++j) {
                        mn[j] = std::min(mn[j], d[j]);
                        mx[j] = std::max(mx[j], d[j]);
                    }
                }
            }
            const auto& list = table[static_cast<std::size_t>(part - 1)];
            ASSERT_EQ(list.size(), 4u) << "part " << part;
            for (int j = 0; j < 4; ++j) {
                // Four records in a row: the components X, Y and Z with attributes 21 to 23 and
                // the magnitude with 24.
                EXPECT_EQ(list[j].attribute, 21 + j);
                EXPECT_EQ(list[j].min, mn[j]) << "part " << part << " record " << j;
                EXPECT_EQ(list[j].max, mx[j]) << "part " << part << " record " << j;
                EXPECT_EQ(std::signbit(list[j].min), std::signbit(mn[j])) << "part " << part << " record " << j;
                EXPECT_EQ(std::signbit(list[j].max), std::signbit(mx[j])) << "part " << part << " record " << j;
            }
        }
    }
}

// With the material catalogue's plastic strain locations in the view, the
// plastic strain entry reads them (0 = none, so a fluid's temperature in
// variable 1 is not taken for one); the other entries keep their offsets.
TEST(Catalogue, PlasticStrainFollowsTheMaterialLocations) {
    using zel_output::OutputContour;
    // The table is indexed by material type - 1 and holds 1-based locations, so an entry of 5
    // means offset 4 and an entry of 0 means no plastic strain.
    std::vector<int> locations(100, 0);
    locations[7 - 1] = 1;   // granular: accumulated plastic strain
    locations[39 - 1] = 5;  // powder: plastic strain after the temperature
    zel_output::MaterialView view;
    view.plastic_strain_locations = locations.data();
    struct Case {
        // Expected offsets with the location table in the view and with a view that has none.
        int attribute, type, with_table, fixed;
    };
    // Type 8 has no location, so it changes from offset 0 to -1. Type 200 lies beyond the 100
    // entries and keeps its fixed offset. Attributes 4 and 7 do not use the table.
    const Case cases[] = {{1, 7, 0, 0}, {1, 8, -1, 0}, {1, 39, 4, 4}, {1, 22, -1, 7},
                          {1, 3, -1, 0}, {4, 53, 5, 5}, {7, 6, 7, 7}, {1, 200, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(OutputContour::getHistoryOffset(c.attribute, c.type, view), c.with_table)
            << "attribute " << c.attribute << " of type " << c.type;
        EXPECT_EQ(OutputContour::getHistoryOffset(c.attribute, c.type, zel_output::MaterialView{}), c.fixed)
            << "attribute " << c.attribute << " of type " << c.type << " without a table";
    }
    // The offset reached through historyRead must follow the same table: -1 for type 8 and 0 for
    // type 7.
    EXPECT_EQ(OutputContour::historyRead(1, 8, 0, view).first, -1);
    EXPECT_EQ(OutputContour::historyRead(1, 7, 0, view).first, 0);
}

TEST(Catalogue, OffsetsAndDamageReads) {
    using zel_output::OutputContour;
    // An offset of -1 means that the material has no such variable; 0 is a valid offset, the first
    // variable.
    EXPECT_EQ(OutputContour::getHistoryOffset(1, 1), -1);
    EXPECT_EQ(OutputContour::getHistoryOffset(1, 200), 0);
    EXPECT_EQ(OutputContour::getHistoryOffset(4, 53), 5);
    EXPECT_EQ(OutputContour::getHistoryOffset(3, 4), 0);
    EXPECT_EQ(OutputContour::getHistoryOffset(7, 6), 7);
    // type 53: damage merges crushing (offset 3) and tensile (offset 4)
    std::vector<double> history(10, 0.0);
    // The larger of offsets 3 and 4 is read, giving 0.7. Offset 5, which getHistoryOffset names
    // for this pair, holds 0.05 and must not be the one returned.
    history[3] = 0.3;
    history[4] = 0.7;
    history[5] = 0.05;
    EXPECT_FLOAT_EQ(OutputContour::getHistoryData(4, 53, 0, 1, 0, 10, 0, history.data()), 0.7f);
    // Negative damage is raised to 0.
    history[3] = history[4] = -0.2;
    EXPECT_EQ(OutputContour::getHistoryData(4, 53, 0, 1, 0, 10, 0, history.data()), 0.0f);
    // Where no value exists the read returns -1e20, which keeps "no value" apart from a true 0.
    EXPECT_EQ(OutputContour::getHistoryData(10, 1, 0, 1, 0, 10, 0, history.data()), -1e20f);
    // Type 12 owns the user attributes 100 to 149, so 117 is variable 117 - 100 = 17, and 99 falls
    // outside and gives -1.
    EXPECT_EQ(ElementWriter::getCorrectHistoryOffsetUser(117, 12), 17);
    EXPECT_EQ(ElementWriter::getCorrectHistoryOffsetUser(99, 12), -1);
}

// Two living elements of one part, with the views pointing into the vectors of the same object. A
// copy would have views that still point into the source, so the object is used in place.
struct OneFamily {
    std::vector<int> part{1, 1}, fail{0, 0}, nodes{1, 2, 3, 4, 1, 2, 3, 4};
    std::vector<int> part_materials{1}, types{2}, counts = std::vector<int>(20, 3);
    zel_output::ElementView view;
    zel_output::MaterialView material;
    // Only the first material type is set; the one part refers to material 1, so it is the type
    // that counts.
    OneFamily(int type) {
        types[0] = type;
        view.element_count = 2;
        view.part_count = 1;
        view.part_ids = part.data();
        view.fail_flags = fail.data();
        view.nodes = nodes.data();
        material.material_types = types.data();
        material.part_materials = part_materials.data();
        material.state_variable_counts = counts.data();
    }
};

TEST(Catalogue, SelectionAndPresence) {
    // Only the scalar and tensor groups are switched off, so the shorter list below comes from
    // these two groups.
    Korvane::OutputAttributeSettings all_off{};
    for (auto& s : all_off.fe_scalar.states) s = Korvane::AttributeState::Disabled;
    for (auto& s : all_off.fe_tensor.states) s = Korvane::AttributeState::Disabled;
    OneFamily metal(2);
    // Disabled entries are left out of the list, 104 against 72, while an entry that is selected
    // but not available stays in the list with present set to false.
    EXPECT_EQ(zel_output::OutputContour(&kDefaults).getContourInfo(metal.view, metal.material, 2).size(), 104u);
    EXPECT_EQ(zel_output::OutputContour(&all_off).getContourInfo(metal.view, metal.material, 2).size(), 72u);

    // Gives the flag of the first entry with that name, and false also when the list has no such
    // entry.
    const auto present = [](const std::vector<zel_output::ContourHistory>& list, const std::string& name) {
        for (const auto& e : list)
            if (name == e.name) return e.present;
        return false;
    };
    // The rigid material has no stress to write but still has a temperature, so presence is
    // decided per entry and not per material.
    OneFamily rigid(4);
    const auto r = zel_output::OutputContour(&kDefaults).getContourInfo(rigid.view, rigid.material, 2);
    EXPECT_FALSE(present(r, "Stress"));
    EXPECT_TRUE(present(r, "Temperature"));
    OneFamily user(13);
    const auto u = zel_output::OutputContour(&kDefaults).getContourInfo(user.view, user.material, 2);
    EXPECT_TRUE(present(u, "Stress"));
    EXPECT_FALSE(present(u, "Effective plastic strain"));
    metal.fail = {1, 1};
    // The assignment above may have moved the vector's storage, so the view is pointed at it again
    // before use.
    metal.view.fail_flags = metal.fail.data();
    const auto m = zel_output::OutputContour(&kDefaults).getContourInfo(metal.view, metal.material, 2);
    EXPECT_FALSE(present(m, "Effective plastic strain")) << "eroded elements make no scalar present";
    EXPECT_TRUE(present(m, "Strain"));
}

// Two lookups are tested: by attribute id, where an id without a name, negative ones included,
// gives "Unknown", and by position in the table, where an unused position gives an empty name.
TEST(Names, AttributeIdsAndTable) {
    for (int id : {59, -1, 67, 33, 62, -5}) EXPECT_EQ(kNames.GetNameFromAttribute(id), "Unknown") << id;
    EXPECT_EQ(kNames.GetNameFromAttribute(23), "Displacement Z");
    EXPECT_EQ(kNames.GetNameFromAttribute(13), "Backstress YY");
    EXPECT_EQ(kNames.GetNameFromAttribute(61), "Effective geometric strain");
    EXPECT_EQ(kNames.GetNameFromAttribute(66), "Contact force Magnitude");
    EXPECT_EQ(kNames.at(77), "Volumetric strain");
    EXPECT_EQ(kNames.at(107), "Third principal strain");
    EXPECT_EQ(kNames.at(39), "Coordinate Magnitude");
    EXPECT_EQ(kNames.at(2), "");
}

// Makes a range record with fixed values for the fields the tests seldom vary. It has status 2,
// while a place that flattening fills without a record has status 0. Part and layer count from 1.
MinMax record(const char* name, int part, int layer, float lo, float hi, int attribute = 53) {
    return MinMax{name, lo, hi, 1, attribute, 0, 2, part, layer};
}

TEST(RangeTable, FlatteningFillsEveryPartAndLayer) {
    using zel_output::FrameWriter;
    zel_output::MinMaxTable table(5);
    // List 2 belongs to part 3. The flattened table has one place per part and layer for each
    // distinct attribute, here 4 * 1 places.
    table[2].push_back(record("A", 3, 1, -1, 4));
    auto flat = FrameWriter::flattenMinMax(table, 4, 1);
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[0].status, 0);
    EXPECT_EQ(flat[2].partId, 3);
    EXPECT_EQ(flat[2].max, 4.0f);
    // Places without a record hold zeros, not the inverted start values of a range.
    EXPECT_EQ(flat[3].min, 0.0f);

    zel_output::MinMaxTable layered(1);
    // The part number 7 does not matter for the place: the index of the list decides the row and
    // the layer number the place within it.
    layered[0].push_back(record("B", 7, 2, 1, 2));
    flat = FrameWriter::flattenMinMax(layered, 1, 3);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ((std::array<int, 3>{flat[0].layer, flat[1].layer, flat[2].layer}), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ((std::array<int, 3>{flat[0].status, flat[1].status, flat[2].status}), (std::array<int, 3>{0, 2, 0}));

    zel_output::MinMaxTable unset(2);
    // A range that never took a value still has its inverted extremes; flattening turns them into
    // 0, 0.
    unset[0].push_back(record("C", 1, 1, zel_output::kFloatMax, -zel_output::kFloatMax));
    unset[1].push_back(record("C", 2, 1, 1, 2));
    table[4].push_back(record("D", 5, 1, 1, 2));  // list index beyond S: dropped
    flat = FrameWriter::flattenMinMax(unset, 2, 1);
    EXPECT_EQ(flat[0].min, 0.0f);
    EXPECT_EQ(flat[0].max, 0.0f);
    const auto dropped = FrameWriter::flattenMinMax(table, 4, 1);
    // Two attributes times four parts: D keeps its block although its only record is dropped, so
    // the number of blocks depends on the lists beyond the last part too.
    ASSERT_EQ(dropped.size(), 8u);
    for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(dropped[i].status, 0) << "record of list 4 dropped";
    EXPECT_TRUE(FrameWriter::flattenMinMax(table, 0, 1).empty());
}

// Many lists whose records name attributes in varying orders, some twice for
// one entry: the attributes follow in order of first appearance and a later
// record of an entry replaces an earlier one, as a plain search over all
// records gives.
TEST(RangeTable, FlatteningManyListsKeepsFirstAppearanceAndLastRecord) {
    using zel_output::FrameWriter;
    const char* names[] = {"A", "B", "C"};
    // Forty lists, of which only 38 become rows below; the last two are still searched for
    // attributes.
    zel_output::MinMaxTable table(40);
    for (int x = 0; x < 40; ++x)
        for (int k = 0; k < 6; ++k) {  // the sixth repeats the first's entry
            // For k from 0 to 4 this takes each value 0 to 4 once, and k = 5 repeats k = 0 since
            // 15 % 5 = 0. The repeat has the maximum x + 5 instead of x, so the replacing record
            // can be told apart. List 0 gives the order 0, 3, 1, 4, 2.
            const int a = (x * 7 + k * 3) % 5;
            MinMax r = record(names[a % 3], x + 1, 1 + a % 2, static_cast<float>(x), static_cast<float>(x + k), 50 + a);
            if (a == 4) r.status = 3;  // same name and attribute as another, other status
            table[static_cast<std::size_t>(x)].push_back(r);
        }
    const int rows = 38, layers = 2;
    const auto flat = FrameWriter::flattenMinMax(table, rows, layers);
    // What makes two records one attribute: part, layer and the range itself are not compared, but
    // the status is.
    auto same = [](const MinMax& a, const MinMax& b) {
        return a.attribute == b.attribute && a.status == b.status && a.entity == b.entity &&
               a.quantity == b.quantity && a.name == b.name;
    };
    // Distinct attributes by a plain search in order of first appearance. The pointers go into the
    // table, which is not changed from here on.
    std::vector<const MinMax*> distinct;
    for (const auto& list : table)
        for (const auto& r : list)
            if (std::none_of(distinct.begin(), distinct.end(), [&](const MinMax* d) { return same(*d, r); }))
                distinct.push_back(&r);
    ASSERT_EQ(flat.size(), distinct.size() * rows * layers);
    for (std::size_t d = 0; d < distinct.size(); ++d)
        for (int x = 0; x < rows; ++x)
            for (int l = 1; l <= layers; ++l) {
                // There is no break in the search, so the last matching record wins.
                const MinMax* want = nullptr;
                for (const auto& r : table[static_cast<std::size_t>(x)])
                    if (same(*distinct[d], r) && r.layer == l) want = &r;
                // The attribute runs slowest, then the part, then the layer, which is fastest.
                const MinMax& got = flat[(d * rows + static_cast<std::size_t>(x)) * layers + static_cast<std::size_t>(l - 1)];
                EXPECT_EQ(got.name, distinct[d]->name);
                EXPECT_EQ(got.attribute, distinct[d]->attribute);
                EXPECT_EQ(got.status, want ? want->status : 0) << d << " " << x << " " << l;
                EXPECT_EQ(got.max, want ? want->max : 0.0f) << d << " " << x << " " << l;
                EXPECT_EQ(got.partId, want ? want->partId : 0);
            }
}

TEST(RangeTable, MergeWidensEqualRecords) {
    zel_output::MinMaxTable table(1);
    // The first two records agree in name, part and layer and become one range, from -2 to 1; the
    // third differs in its layer and stays apart.
    zel_output::mergeMinMax(table, 0, record("A", 1, 1, 0, 1));
    zel_output::mergeMinMax(table, 0, record("A", 1, 1, -2, 0.5));
    zel_output::mergeMinMax(table, 0, record("A", 1, 2, 5, 6));
    ASSERT_EQ(table[0].size(), 2u);
    EXPECT_EQ(table[0][0].min, -2.0f);
    EXPECT_EQ(table[0][0].max, 1.0f);
    // The row must exist already: the merge does not enlarge the table.
    EXPECT_THROW(zel_output::mergeMinMax(table, 1, record("A", 1, 1, 0, 1)), std::out_of_range);
}

TEST(RangeTable, ChunkSharesHeadersBetweenBlocks) {
    zel_output::MinMaxTable table(2);
    table[0].push_back(record("A", 1, 1, 0, 1));
    // Differs from the first record in its quantity, which is enough for a block of its own
    // although the name is the same.
    MinMax other_quantity = record("A", 2, 1, 3, 4);
    other_quantity.quantity = 9;
    table[1].push_back(other_quantity);
    table[1].push_back(record("B", 2, 1, 5, 6, 54));
    std::ostringstream out;
    zel_output::FrameWriter(5, 0, &kDefaults, &kNames).writeMinMax(out, 3, table, 2, 1);
    const auto c = chunks_of(out.str());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].tag, 1021);
    EXPECT_EQ(c[0].frame, 3);
    // block of 2; three blocks (A q0, A q9, B); A's second block has no header
    EXPECT_EQ(c[0].payload.size(), 4u + (48 + 2 * 20) + 2 * 20 + (48 + 2 * 20));
    const auto t = zel_reader::range_table(c[0]);
    // Three blocks of two parts; record 3 is part 2 of the second block, and record 5 is part 2 of
    // B.
    ASSERT_EQ(t.ranges.size(), 6u);
    EXPECT_EQ(t.ranges[1].status, 0) << "part 2 has no record of A with quantity 0";
    EXPECT_EQ(t.ranges[3].max, 4.0f);
    EXPECT_EQ(t.ranges[5].name, "B");
    EXPECT_EQ(t.ranges[5].attribute, 54);

    std::ostringstream empty;
    zel_output::FrameWriter(5, 0, &kDefaults, &kNames).writeMinMax(empty, 0, zel_output::MinMaxTable{}, 0, 1);
    // An empty table still writes its chunk, with only the leading 4 bytes as payload.
    EXPECT_EQ(chunks_of(empty.str())[0].payload.size(), 4u);
}

TEST(ElementScalars, TriangularShellAveragesLayersAndUserVariables) {
    // one triangular shell, 3 points, 5 stored layers, 2 state variables
    std::vector<int> part{1}, fail{0}, part_materials{1}, types{12}, counts(20, 2);
    std::vector<std::int64_t> location{1};
    std::vector<double> history(3 * 5 * 2, 0.0);
    // The order is layer, point, variable, the variable fastest. Only variable 1 is set, to 10 *
    // layer + point; variable 0 stays zero, so reading the wrong one shows.
    for (int s = 0; s < 5; ++s)
        for (int j = 0; j < 3; ++j) history[static_cast<std::size_t>(2 * (3 * s + j) + 1)] = 10 * s + j;
    zel_output::ElementView v;
    v.element_count = 1;
    v.part_count = 1;
    v.part_ids = part.data();
    v.fail_flags = fail.data();
    v.history = history.data();
    v.history_offsets = location.data();
    zel_output::MaterialView m;
    m.material_types = types.data();
    m.part_materials = part_materials.data();
    m.state_variable_counts = counts.data();
    ElementWriter writer(5, 0, &kDefaults, &kNames);
    zel_output::MinMaxTable table(1);
    // Five layers are stored and three written, those at the bottom, middle and top: 0, 2 and 4.
    const ElementWriter::Family f{&v, &m, 1, 1, 1, 1, 3, 3, 5, 3, zel_output::ElementShellTri};
    std::ostringstream out;
    writer.setScalarFromHist(out, 0, table, f, "user 101", 101, 0);  // type 12 owns 100..149: variable 1
    writer.setScalarFromHist(out, 0, table, f, "user 99", 99, 0);    // not this type's
    const auto c = chunks_of(out.str());
    ASSERT_EQ(c.size(), 2u);
    const auto a = zel_reader::element_values(c[0]);
    EXPECT_EQ(a.layers, 3);
    ASSERT_EQ(a.values.size(), 3u);
    // The points of a layer are averaged to one value: (0 + 1 + 2) / 3 = 1, then 21 and 41 for the
    // layers above.
    EXPECT_FLOAT_EQ(a.values[0], 1.0f) << "mean over the points of stored layer 0";
    EXPECT_FLOAT_EQ(a.values[1], 21.0f) << "stored layer 2";
    EXPECT_FLOAT_EQ(a.values[2], 41.0f) << "stored layer 4";
    for (float x : zel_reader::element_values(c[1]).values) EXPECT_EQ(x, 0.0f);
    // Two attributes with three layers each; the records of the second begin at index 3.
    EXPECT_EQ(table[0].size(), 6u);
    EXPECT_EQ(table[0][2].layer, 3);
    EXPECT_FLOAT_EQ(table[0][2].max, 41.0f);
    EXPECT_EQ(table[0][3].max, 0.0f) << "no value of variable 99: range 0, 0";
}

TEST(ElementScalars, ShellThicknessSummedThroughLayers) {
    std::vector<int> part{1}, fail{0};
    // Five layers of three points, each 0.25 thick. The result is summed over the layers but not
    // over the points: 5 * 0.25 = 1.25, in a single layer.
    std::vector<double> thickness(15, 0.25);
    zel_output::ElementView v;
    v.element_count = 1;
    v.part_count = 1;
    v.part_ids = part.data();
    v.fail_flags = fail.data();
    zel_output::MaterialView m;
    ElementWriter writer(5, 0, &kDefaults, &kNames);
    zel_output::MinMaxTable table(1);
    const ElementWriter::Family f{&v, &m, 1, 1, 1, 1, 3, 3, 5, 3, zel_output::ElementShellTri};
    std::ostringstream out;
    writer.setScalarFlattenLayers(out, 0, table, f, thickness.data(), "Thickness", 18);
    const auto values = zel_reader::element_values(chunks_of(out.str())[0]);
    EXPECT_EQ(values.layers, 1);
    ASSERT_EQ(values.values.size(), 1u);
    EXPECT_FLOAT_EQ(values.values[0], 1.25f);
}

TEST(NodeLists, FreeNodesAndFailedTies) {
    std::vector<int> ids{11, 12, 13, 14};
    // Maps the internal node numbers 1 to 4 to 11 to 14; the chunks must hold the mapped numbers.
    // The map keeps a pointer, so ids has to live as long as the writer is used.
    const zel_output::IdMaps maps{4, ids.data(), 0, nullptr};
    zel_output::NodeWriter writer(5, 0, &kDefaults, &kNames, &maps);
    std::vector<int> free_flags{0, 1, 2, 0};
    // tie records: node, -, state, interface
    std::vector<int> ties(30, 0);
    // A record takes ten integers, of which four are set. State 2 marks a failed tie: nodes 1 and
    // 2 have failed, and node 4 with state 1 has not.
    const int rec[3][4] = {{1, 0, 2, 7}, {2, 0, 2, 8}, {4, 0, 1, 9}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) ties[static_cast<std::size_t>(10 * r + k)] = rec[r][k];
    std::ostringstream out;
    writer.setFreeNodes(out, 1, 4, free_flags.data());
    writer.setNodeMergeFailed(out, 1, 3, ties.data(), free_flags.data(), 4);
    // The interface list is not given the free flags, so it keeps interface 8 of the free node 2
    // that the node list leaves out.
    writer.setNodeMergeFailedInterface(out, 1, 3, ties.data());
    const auto c = chunks_of(out.str());
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].tag, 1032);
    ASSERT_EQ(c[0].words(), 1u) << "only a flag of exactly 1 marks a free node";
    EXPECT_EQ(c[0].i32(0), 12);
    EXPECT_EQ(c[1].tag, 1023);
    ASSERT_EQ(c[1].words(), 1u) << "a free node is left out of the failed ties";
    EXPECT_EQ(c[1].i32(0), 11);
    EXPECT_EQ(c[2].tag, 1024);
    ASSERT_EQ(c[2].words(), 2u);
    EXPECT_EQ(c[2].i32(1), 8);

    std::ostringstream none;
    std::vector<int> no_free(4, 0);
    writer.setFreeNodes(none, 1, 4, no_free.data());
    // Starts at the third record, whose tie has not failed. Lists without an entry write no chunk,
    // unlike the empty range table.
    writer.setNodeMergeFailedInterface(none, 1, 1, ties.data() + 20);
    EXPECT_TRUE(none.str().empty());
}

TEST(NodeLists, VectorAndScalarChunkSizes) {
    zel_output::NodeWriter writer(5, 0, &kDefaults, &kNames);
    const std::vector<double> xyz(9, 1.5);
    const std::vector<float> s(3, 2.5f);
    std::ostringstream out;
    writer.setVector(out, 0, xyz.data(), 3, "Velocity", zel_output::Velocity);
    writer.setScalar(out, 0, s.data(), 3, "Contact penetration");
    const auto c = chunks_of(out.str());
    // Four leading bytes, a name field of 40 bytes, and nine components of 8 bytes; vectors are
    // written in double.
    EXPECT_EQ(c[0].payload.size(), 4u + 40u + 72u);
    EXPECT_EQ(c[0].name_at(4), "Velocity");
    // "Velocity" takes bytes 4 to 11, and the rest of the name field up to byte 43 must be zero
    // and not leftover memory.
    for (std::size_t b = 12; b < 44; ++b) EXPECT_EQ(c[0].payload[b], 0) << "name padding byte " << b;
    // Scalars are written as floats, three values of 4 bytes.
    EXPECT_EQ(c[1].payload.size(), 4u + 40u + 12u);
    EXPECT_EQ(c[1].i32(0), 3998);
}

}  // namespace

namespace {

// A part's range of a point value takes the values in element and point
// order: of equal values (+0 and -0) the first stays, NaN is never taken up,
// failed elements do not count.
TEST(ElementScalars, RangesKeepTheFirstOfEqualValuesAndSkipNaN) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        // The number of elements follows from the failed list; the pressures must hold eight
        // values for each.
        std::vector<float> pressures;  // eight per element, elements in turn
        std::vector<int> failed;
        float min, max;
        bool min_sign;  // sign bit of the minimum
        bool max_sign = false;
    };
    // Zeros of both signs are placed within one element and across two, as minimum and as maximum.
    // In the case with a failed element its -8 and 20 would be the extremes, but the range must be
    // 1 to 8.
    const Case cases[] = {
        {"+0 before -0", {+0.0f, -0.0f, 1, 2, 3, 4, 5, 6}, {0}, 0.0f, 6.0f, false},
        {"-0 before +0", {-0.0f, +0.0f, 1, 2, 3, 4, 5, 6}, {0}, 0.0f, 6.0f, true},
        {"-0 in a later element", {1, 2, 3, 4, +0.0f, 5, 6, 7, -0.0f, 1, 1, 1, 1, 1, 1, 9}, {0, 0}, 0.0f, 9.0f, false},
        {"NaN first and last", {nan, -3, 2, 2, 2, 2, 2, nan}, {0}, -3.0f, 2.0f, true},
        {"failed element left out", {-8, -8, -8, -8, -8, -8, -8, 20, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 0}, 1.0f, 8.0f, false},
        {"zeros highest, -0 first", {-5, -4, -0.0f, -3, +0.0f, -2, -1, -6}, {0}, -6.0f, 0.0f, true, true},
        {"zeros lowest four points apart, +0 first", {3, 2, +0.0f, 5, 6, -0.0f, 7, 8}, {0}, 0.0f, 8.0f, false},
        {"zeros highest four points apart, +0 first", {-3, -2, +0.0f, -5, -6, -0.0f, -7, -8}, {0}, -8.0f, 0.0f, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = static_cast<int>(c.failed.size());
        std::vector<int> part(count, 1), part_materials{1}, types{1}, counts(20, 1);
        // A pressure p from the stress (-p, -p, -p): -(-p - p - p) / 3 = p, and
        // the sign of a zero pressure from the sign of the zero stress.
        std::vector<double> stress;
        for (const float p : c.pressures) {
            const double s = p == 0.0f ? (std::signbit(p) ? 0.0 : -0.0) : -static_cast<double>(p);
            stress.insert(stress.end(), {s, s, s, 0, 0, 0});
        }
        zel_output::ElementView v;
        v.element_count = count;
        v.part_count = 1;
        v.part_ids = part.data();
        v.fail_flags = c.failed.data();
        zel_output::MaterialView m;
        m.material_types = types.data();
        m.part_materials = part_materials.data();
        m.state_variable_counts = counts.data();
        // The family is given the number of living elements as well as the total, so it must agree
        // with the failure flags.
        const int alive = static_cast<int>(std::count(c.failed.begin(), c.failed.end(), 0));
        const ElementWriter::Family hex{&v, &m, count, 1, 1, alive, 8, 8, 1, 1, zel_output::ElementHexl};
        ElementWriter writer(5, 0, &kDefaults, &kNames);
        zel_output::MinMaxTable table(1);
        std::ostringstream out;
        writer.setScalarFromTensor(out, 0, table, hex, stress.data(), zel_output::pressureValue, 0, 1.0f, "Pressure",
                                   26);
        ASSERT_EQ(table[0].size(), 1u);
        EXPECT_EQ(table[0][0].min, c.min);
        // The value check takes +0 and -0 as equal, so only the sign bit shows which zero was
        // kept.
        EXPECT_EQ(std::signbit(table[0][0].min), c.min_sign);
        EXPECT_EQ(table[0][0].max, c.max);
        EXPECT_EQ(std::signbit(table[0][0].max), c.max_sign);
        const auto values = zel_reader::element_values(chunks_of(out.str())[0]).values;
        ASSERT_EQ(values.size(), c.pressures.size());
        for (std::size_t k = 0; k < values.size(); ++k) {
            // Values of failed elements and NaN points are not checked here; the value k belongs
            // to element k / 8.
            if (c.failed[k / 8] == 0 && !std::isnan(c.pressures[k])) {
                EXPECT_EQ(values[k], c.pressures[k]) << "value " << k;
            }
        }
    }
}

// A tensor chunk larger than the frame image's bound, written to an image
// that passes its bytes on to its file, is formed range by range: the image
// keeps no more than the bound at the end, and the file holds the same bytes
// and the range table the same records as the chunk formed whole in memory.
TEST(ElementTensors, AChunkBeyondTheImageBoundKeepsTheBoundAndTheBytesOfTheWholeChunk) {
    // 110000 * 8 * 6 * 4 bytes are 21120000.
    const int count = 110000;  // 8 points of 6 floats: 21 MB of payload
    std::vector<int> part(count), fail(count, 0), part_materials{1, 1}, types{1, 1}, counts(20, 1);
    std::vector<double> tensor(static_cast<std::size_t>(count) * 8 * 6);
    for (int e = 0; e < count; ++e) {
        // The part changes every 1000 elements, so both parts recur throughout the chunk and their
        // ranges have to be joined over the pieces it is formed in.
        part[static_cast<std::size_t>(e)] = 1 + (e / 1000) % 2;
        // Failed elements are scattered at 13, 1010, 2007 and so on, so that they also turn up far
        // into the chunk.
        if (e % 997 == 13) fail[static_cast<std::size_t>(e)] = 1;
        for (int k = 0; k < 48; ++k)
            tensor[48 * static_cast<std::size_t>(e) + static_cast<std::size_t>(k)] =
                std::sin(0.37 * e + 1.3 * k) * (1.0 + (e % 7)) * 1e6;
    }
    zel_output::ElementView v;
    v.element_count = count;
    v.part_count = 2;
    v.part_ids = part.data();
    v.fail_flags = fail.data();
    zel_output::MaterialView m;
    m.material_types = types.data();
    m.part_materials = part_materials.data();
    m.state_variable_counts = counts.data();
    const int alive = static_cast<int>(std::count(fail.begin(), fail.end(), 0));
    const ElementWriter::Family hex{&v, &m, count, 2, 2, alive, 8, 8, 1, 1, zel_output::ElementHexl};
    const std::string folder =
        (std::filesystem::path(testing::TempDir()) / ("korvane_ranged_chunk_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const struct {
        const char* what;
        zel_output::TensorType type;
        const char* name;
    } cases[] = {{"stress with its derived values", zel_output::TensorStress, "Stress"},
                 {"strain with its derived values", zel_output::TensorStrain, "Strain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Formed whole in the chunk buffer.
        zel_output::MinMaxTable whole_table(2);
        std::ostringstream whole;
        // The reference: an ordinary string stream keeps the whole chunk, so its bytes and its
        // table show what the other way must give.
        ElementWriter(5, 0, &kDefaults, &kNames).setTensor(whole, 0, whole_table, hex, tensor.data(), c.name, c.type);
        // Formed in an image that passes its bytes on; a small chunk before it.
        zel_output::FrameFiles files;
        files.state_path = folder + "/frame";
        // Set before the first write: from here the image may hand bytes over to the file and keep
        // at most the bound.
        files.state.spillTo(files.state_path, zel_output::ByteImage::kFrameBound);
        std::ostream stream(&files.state);
        // Makes the chunk start at byte 1000 instead of 0, so offsets within the file and within
        // the chunk differ.
        const std::string lead(1000, 'x');
        stream.write(lead.data(), static_cast<std::streamsize>(lead.size()));
        zel_output::MinMaxTable table(2);
        ElementWriter(5, 0, &kDefaults, &kNames).setTensor(stream, 0, table, hex, tensor.data(), c.name, c.type);
        EXPECT_LE(files.state.size(), zel_output::ByteImage::kFrameBound)
            << "bytes the image keeps of " << files.state.written();
        // Hands over the open file, or null if the image never passed bytes on. The test then has
        // to write the remaining bytes and close the file itself.
        std::FILE* file = files.state.takeFile();
        ASSERT_NE(file, nullptr) << "the image passed no bytes on";
        ASSERT_EQ(std::fwrite(files.state.data(), 1, files.state.size(), file), files.state.size());
        // Closing flushes the last bytes, which must happen before the file is opened for reading
        // below.
        std::fclose(file);
        std::ifstream in(zel_output::temporaryOf(files.state_path), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), lead.size() + whole.str().size());
        const std::string chunk = bytes.substr(lead.size());
        std::size_t first_bad = 0;
        const std::string expected = whole.str();
        while (first_bad < chunk.size() && chunk[first_bad] == expected[first_bad]) ++first_bad;
        // Only the position of the first difference is reported; comparing the strings directly
        // would print megabytes on failure.
        EXPECT_EQ(first_bad, chunk.size()) << "first differing byte of the chunk";
        ASSERT_EQ(table.size(), whole_table.size());
        for (std::size_t row = 0; row < table.size(); ++row) {
            ASSERT_EQ(table[row].size(), whole_table[row].size()) << "records of row " << row;
            for (std::size_t r = 0; r < table[row].size(); ++r) {
                const MinMax &a = table[row][r], &b = whole_table[row][r];
                EXPECT_EQ(a.name, b.name);
                EXPECT_EQ(a.partId, b.partId);
                EXPECT_EQ(a.layer, b.layer);
                // Compared by bytes, so zeros of different sign count as different.
                EXPECT_EQ(std::memcmp(&a.min, &b.min, sizeof a.min), 0) << a.name << " min " << a.min << " / " << b.min;
                EXPECT_EQ(std::memcmp(&a.max, &b.max, sizeof a.max), 0) << a.name << " max " << a.max << " / " << b.max;
            }
        }
        // The next case uses the same path, so the image is emptied and the temporary file removed
        // first.
        files.state.clear();
        std::remove(zel_output::temporaryOf(files.state_path).c_str());
    }
    std::filesystem::remove_all(folder);
}

TEST(ShellTensors, LayersAndPointsInFileOrder) {
    // one shell element, 4 in-plane points, 5 thickness points; xx = 10 * layer + point
    std::vector<int> part{1}, fail{0}, part_materials{1}, types{3}, counts(20, 1);
    std::vector<double> stress;
    // In memory the layer is the slow index and the point the fast one; the file has them the
    // other way round for the quad shell.
    for (int s = 0; s < 5; ++s)
        for (int p = 0; p < 4; ++p) stress.insert(stress.end(), {10.0 * s + p, 0, 0, 0, 0, 0});
    zel_output::ElementView v;
    v.element_count = 1;
    v.part_count = 1;
    v.part_ids = part.data();
    v.fail_flags = fail.data();
    v.stress = stress.data();
    zel_output::MaterialView m;
    m.material_types = types.data();
    m.part_materials = part_materials.data();
    m.state_variable_counts = counts.data();
    ElementWriter writer(5, 0, &kDefaults, &kNames);
    zel_output::MinMaxTable table(1);
    std::ostringstream out;
    // Four points, five stored layers and three written ones; the written layer l is the stored
    // layer 2 * l.
    const ElementWriter::Family quad{&v, &m, 1, 1, 1, 1, 4, 4, 5, 3, zel_output::ElementShellQuad};
    writer.setTensor(out, 0, table, quad, stress.data(), "Stress", zel_output::TensorStress);
    // triangular shell: 3 points, means over the points of thickness points 0, 2, 4
    std::vector<double> tri_stress;
    for (int s = 0; s < 5; ++s)
        for (int p = 0; p < 3; ++p) tri_stress.insert(tri_stress.end(), {10.0 * s + p, 0, 0, 0, 0, 0});
    const ElementWriter::Family tri{&v, &m, 1, 1, 1, 1, 3, 1, 5, 3, zel_output::ElementShellTri};
    // The values come from the array passed here, not from the stress pointer of the view, which
    // still refers to the quad's data.
    writer.setTensor(out, 0, table, tri, tri_stress.data(), "Stress", zel_output::TensorStress);
    const auto c = chunks_of(out.str());
    ASSERT_EQ(c.size(), 2u);
    const auto q = zel_reader::element_values(c[0]).values;
    ASSERT_EQ(q.size(), 12u * 6u) << "four points, three layers each";
    // Each point has its three layers together, six components each: point 1 in layer 2 starts at
    // 6 * (3 * 1 + 2) = 30 and holds 20 * 2 + 1 = 41.
    for (int p = 0; p < 4; ++p)
        for (int l = 0; l < 3; ++l)
            EXPECT_FLOAT_EQ(q[static_cast<std::size_t>(6 * (3 * p + l))], 20.0f * l + p) << "point " << p << " layer " << l;
    const auto t = zel_reader::element_values(c[1]).values;
    // The triangle has one averaged point per layer, so the mean of 0, 1 and 2 adds 1 to each
    // layer's base.
    ASSERT_EQ(t.size(), 3u * 6u);
    for (int l = 0; l < 3; ++l) EXPECT_FLOAT_EQ(t[static_cast<std::size_t>(6 * l)], 20.0f * l + 1.0f) << "layer " << l;
    // layer ranges of the quad shell: layer 3 holds xx from 40 to 43
    bool found = false;
    // Both shells put their ranges into this row. The triangle's layer 3 has the single value 41,
    // so the minimum of 40 picks out the quad's record.
    for (const auto& r : table[0])
        if (r.name == "Stress XX" && r.layer == 3 && r.min == 40.0f) {
            found = true;
            EXPECT_EQ(r.max, 43.0f);
        }
    EXPECT_TRUE(found);
}

}  // namespace
