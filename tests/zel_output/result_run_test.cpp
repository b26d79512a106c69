// A small run written through the solver bridge and read back chunk by chunk
// with the independent reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "model_fixture.h"
#include "solver/output/output_driver.h"
#include "zel_output/write_output.h"
#include "zel_reader.h"

namespace {

using zel_reader::Chunk;

// The index of a time is also the number of its frame, so tests pass it straight to state_path.
struct RunFrames {
    std::vector<double> times;
};

// Advances the model the way the main loop does and writes a frame whenever
// the output-time test says so: frame interval 1/8, step 1/64, end 5/16.
RunFrames run(fixture::Model& model, const std::string& folder, int header_option = 1) {
    // These fractions are exact in binary, so twenty steps of 1/64 land exactly on 5/16 and the
    // tests may compare times with ==. A step such as 0.01 would bring in rounding.
    const double dt = 1.0 / 64, interval = 1.0 / 8, end = 5.0 / 16;
    // Starting with a full interval already elapsed makes the later subtraction leave zero after
    // the first frame, so the next one falls at 1/8 and not earlier.
    double time = 0.0, since_frame = interval;
    int counter = 0, first_frame = 1;
    RunFrames frames;
    // Reset here and again after the loop, so that two runs within one test do not share the
    // output manager's state.
    zel_output::reset_output_manager();
    const auto frame = [&] {
        // The counter is raised before the call, so the first call passes 1. Frame numbers in the
        // files are one lower: counter 1 writes frame 0.
        ++counter;
        model.move_to(time);
        zel_output::OutputCall call;
        call.folder = folder;
        call.output_counter = counter;
        call.time = time;
        call.time_step = dt;
        call.views = model.views(header_option);
        zel_output::write_output_(call);
        frames.times.push_back(time);
    };
    while (true) {
        // The end time needs its own flag: after the frame at 0.25 only 1/16 has gone by at
        // 0.3125, which is less than the interval. The loop leaves only after this pass has had
        // its chance to write.
        const int final_pass = time >= end ? 1 : 0;
        if (korvane::output_frame_due(since_frame, interval, time, end, 0, first_frame, final_pass)) {
            first_frame = 0;
            frame();
        }
        if (final_pass) break;
        // Done after the frame test, which reads the elapsed time. Subtracting the interval
        // instead of setting zero would carry any overshoot into the next interval.
        if (since_frame >= interval) since_frame -= interval;
        time += dt;
        since_frame += dt;
    }
    zel_output::reset_output_manager();
    return frames;
}

// The folder is joined without a separator, so it must end in a slash. Frame 3 in "results/" gives
// results/korvane_0003.zel.
std::string state_path(const std::string& folder, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    return folder + name;
}

// Eigenvalues of a symmetric 3x3 matrix by Jacobi rotations, ascending.
std::array<double, 3> eigenvalues(std::array<std::array<double, 3>, 3> a) {
    // Each rotation brings one off-diagonal entry to zero and may disturb the others, so the
    // sweeps repeat. There is no convergence test: the fixed count is ample for a 3x3 matrix, and
    // finished entries are skipped.
    for (int sweep = 0; sweep < 50; ++sweep)
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                // An entry that is already zero needs no rotation and would make the next line
                // divide by zero.
                if (std::abs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                // This is the smaller root of t*t + 2*theta*t - 1 = 0, which keeps the rotation
                // within 45 degrees. With 2 on both diagonal places and 1 beside them, theta is 0
                // and t is 1, and the diagonal becomes 1 and 3.
                const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                // The columns are rotated first and the rows after, the second loop working on the
                // results of the first. Both are needed: one alone would leave the matrix
                // unsymmetric and change its eigenvalues. The old pair is saved because each new
                // value needs both.
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
            }
    std::array<double, 3> e{a[0][0], a[1][1], a[2][2]};
    std::sort(e.begin(), e.end());
    return e;
}

using Mat = std::array<std::array<double, 3>, 3>;
// The six words are ordered xx, yy, zz, xy, yz, zx, and each shear word fills two mirrored places.
// Shear must be the tensor component, so strains are halved before they come here.
Mat sym(const double* s) { return {{{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}}}; }

// Global tensor from a local one and the stored rotation words m0..m8, whose
// columns are the output axes written in the local frame.
Mat to_global(const Mat& s, const double* m) {
    // Computes R transposed times s times R, where R[i][p] is m[3 * i + p]. The sums accumulate in
    // g, so it has to start at zero. Swapping the index order in m would apply the inverse
    // rotation, which goes unnoticed when R is the identity.
    Mat g{};
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) g[p][q] += m[3 * i + p] * s[i][j] * m[3 * j + q];
    return g;
}

// GoogleTest builds a new fixture object for each test, so a test may change the model freely
// before it calls run. The folder keeps its trailing slash because file names are appended to it
// directly.
class ResultRun : public ::testing::Test {
protected:
    fixture::TempDir dir;
    fixture::Model model;
    std::string folder = "results/";
    void SetUp() override { std::filesystem::create_directory("results"); }
};

TEST_F(ResultRun, InitFileHeaderAndChunkOrder) {
    // Taken before the run, so the header's time stamp can be checked against the clock with a few
    // seconds allowed for the run itself.
    const std::time_t before = std::time(nullptr);
    const auto frames = run(model, folder);
    const auto init = zel_reader::read(folder + "korvane.zel", true);
    ASSERT_EQ(init.error, "");
    ASSERT_TRUE(init.header);
    EXPECT_EQ(init.header->magic, "ZLDB");
    EXPECT_EQ(init.header->version, 5);
    EXPECT_EQ(init.header->header_size, 20);
    EXPECT_EQ(init.header->flags, 0) << "header option 1 asks for full integration-point output";
    EXPECT_LE(std::abs(init.header->time_stamp - static_cast<std::int32_t>(before)), 5);

    std::vector<int> tags;
    for (const auto& c : init.chunks) tags.push_back(c.tag);
    // Metadata and node ids come once, then the same group of four chunks (element ids, parts,
    // masses, structure) for the tetrahedra and again for the hexahedra. Each frame adds a 1000
    // and a 1021 chunk, so four frames give 10 + 8 = 18 chunks.
    const std::vector<int> head{1022, 1004, 1005, 1006, 1064, 1009, 1005, 1006, 1064, 1009};
    // Stops the test when chunks are missing, since the loop below indexes tags without a check.
    // Surplus chunks are caught by the exact count after it.
    ASSERT_GE(tags.size(), head.size() + 2 * frames.times.size());
    EXPECT_EQ(std::vector<int>(tags.begin(), tags.begin() + static_cast<long>(head.size())), head);
    for (std::size_t f = 0; f < frames.times.size(); ++f) {
        EXPECT_EQ(tags[head.size() + 2 * f], 1000) << "frame " << f;
        EXPECT_EQ(tags[head.size() + 2 * f + 1], 1021) << "frame " << f;
    }
    EXPECT_EQ(tags.size(), head.size() + 2 * frames.times.size());

    // metadata entries run to the end of the chunk
    const Chunk& meta = init.chunks[0];
    EXPECT_EQ(meta.i32(0), 1);
    EXPECT_EQ(meta.i32(1), 7);
    EXPECT_EQ(meta.i32(2), 7);
    // The text starts at byte 12, after three 4-byte words, and its seven letters match the length
    // 7 in word 1.
    EXPECT_EQ(std::string(meta.payload.begin() + 12, meta.payload.begin() + 19), "program");

    // node ids in internal order, element ids, parts, masses, structure in user ids
    EXPECT_EQ(init.chunks[1].words(), 9u);
    EXPECT_EQ(init.chunks[1].i32(0), 101);
    EXPECT_EQ(init.chunks[1].i32(8), 109);
    const Chunk& tet_ids = init.chunks[2];
    EXPECT_EQ(tet_ids.i32(0), 1) << "tetrahedra come first, element type 1";
    EXPECT_EQ(tet_ids.i32(1), 21);
    EXPECT_EQ(init.chunks[3].i32(1), 9) << "part user id of the tetrahedron";
    EXPECT_NEAR(init.chunks[4].f32(1), 1.3f, 1e-6);
    const Chunk& tet_structure = init.chunks[5];
    EXPECT_EQ(tet_structure.name_at(4), "Structure");
    // One word of element type, ten words for the 40-byte name and four nodes of a single
    // tetrahedron, which puts the nodes at words 11 to 14.
    EXPECT_EQ(tet_structure.words(), 1u + 10u + 4u);
    EXPECT_EQ(tet_structure.i32(11), 105);
    EXPECT_EQ(tet_structure.i32(14), 109);
    EXPECT_EQ(init.chunks[6].i32(0), 2) << "then the hexahedra, element type 2";
    EXPECT_EQ(init.chunks[7].i32(1), 7);
}

TEST_F(ResultRun, FrameTimesAtIntervalAndEnd) {
    const auto frames = run(model, folder);
    const std::vector<double> expected{0.0, 0.125, 0.25, 0.3125};
    ASSERT_EQ(frames.times, expected) << "frames at the start, every 1/8 and at the end time";
    const auto init = zel_reader::read(folder + "korvane.zel", true);
    ASSERT_EQ(init.error, "");
    std::vector<float> times;
    std::vector<int> numbers;
    for (const auto& c : init.chunks)
        if (c.tag == 1000) {
            // The length counts the 12 bytes of chunk head as well, leaving 4 bytes for the time
            // as a float.
            EXPECT_EQ(c.length, 16);
            numbers.push_back(c.frame);
            times.push_back(c.f32(0));
        }
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f) {
        EXPECT_EQ(numbers[f], static_cast<int>(f));
        EXPECT_FLOAT_EQ(times[f], static_cast<float>(expected[f])) << "frame " << f;
        EXPECT_TRUE(std::filesystem::exists(state_path(folder, static_cast<int>(f))));
    }
    // A fifth state file would mean that the end time had been written twice or that an extra
    // interval had been counted.
    EXPECT_FALSE(std::filesystem::exists(state_path(folder, 4)));
}

TEST_F(ResultRun, NodeCoordinatesAndDisplacements) {
    const auto frames = run(model, folder);
    const auto first = zel_reader::read(state_path(folder, 0), false);
    ASSERT_EQ(first.error, "");
    const Chunk* c0 = zel_reader::find(first.chunks, 1007, "Coordinate");
    ASSERT_TRUE(c0);
    // Frame 0 is written at time zero, so its coordinates serve as the reference from which the
    // displacements of all frames are taken.
    const auto origin = zel_reader::node_vector(*c0).xyz;
    ASSERT_EQ(origin.size(), 27u);
    for (std::size_t f = 0; f < frames.times.size(); ++f) {
        const auto state = zel_reader::read(state_path(folder, static_cast<int>(f)), false);
        ASSERT_EQ(state.error, "") << "frame " << f;
        for (const auto& c : state.chunks) EXPECT_EQ(c.frame, static_cast<int>(f));
        const Chunk* c = zel_reader::find(state.chunks, 1007, "Coordinate");
        ASSERT_TRUE(c);
        const auto v = zel_reader::node_vector(*c);
        EXPECT_EQ(v.type, 2000);
        for (int i = 0; i < 27; ++i) {
            const double displacement = v.xyz[static_cast<std::size_t>(i)] - origin[static_cast<std::size_t>(i)];
            // The model moves at constant velocity, so node displacement is velocity times time,
            // for nine nodes of three components each.
            const double expected = model.velocities[static_cast<std::size_t>(i)] * frames.times[f];
            // So tight a tolerance works only because coordinates are stored as doubles; floats
            // would already be off by about 1e-7 near 1.
            EXPECT_NEAR(displacement, expected, 1e-12) << "displacement word " << i << " of frame " << f;
        }
        const Chunk* vel = zel_reader::find(state.chunks, 1007, "Velocity");
        ASSERT_TRUE(vel);
        EXPECT_EQ(zel_reader::node_vector(*vel).type, 2001);
        EXPECT_FALSE(zel_reader::find(state.chunks, 1007, "Acceleration")) << "off by default";
    }
}

// A model without contact holds no contact forces: its frames write them as
// zeros, with zero ranges, the same bytes as zeros held.
TEST_F(ResultRun, ContactForcesLeftOutAreWrittenAsHeldZeros) {
    // The settings file has to exist before run starts writing frames. Both runs use it, so the
    // held and the left-out forces are compared under the same settings.
    fixture::write_text("_attr.conf", "[fe.vector]\ncontact_force = \"enabled\"\n");
    const std::string held = "held/", left_out = "left_out/";
    std::filesystem::create_directory(held);
    std::filesystem::create_directory(left_out);
    const auto frames = run(model, held);
    // Set between the two runs, so the first writes zeros that the model holds and the second has
    // none to hand over. The frame times of the first run serve for both, as the flag does not
    // affect the loop in run.
    model.contact_forces_left_out = true;
    run(model, left_out);
    // A file that cannot be opened reads as an empty string. Two missing files would thus compare
    // equal, which is why the loop first asserts that the held bytes are not empty.
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_GE(frames.times.size(), 2u);
    for (std::size_t f = 0; f < frames.times.size(); ++f) {
        const std::string a = bytes(state_path(held, static_cast<int>(f)));
        ASSERT_FALSE(a.empty()) << "frame " << f;
        EXPECT_TRUE(a == bytes(state_path(left_out, static_cast<int>(f)))) << "state file of frame " << f << " differs";
        const auto state = zel_reader::read(state_path(left_out, static_cast<int>(f)), false);
        ASSERT_EQ(state.error, "") << "frame " << f;
        const Chunk* c = zel_reader::find(state.chunks, 1007, "Contact force");
        ASSERT_TRUE(c) << "no contact force chunk in frame " << f;
        const auto v = zel_reader::node_vector(*c);
        ASSERT_EQ(v.xyz.size(), 3u * fixture::Model::kNodes);
        for (double x : v.xyz) {
            EXPECT_EQ(x, 0.0) << "frame " << f;
            // Negative zero compares equal to 0.0 but has other bytes, so the sign is checked
            // separately.
            EXPECT_FALSE(std::signbit(x)) << "frame " << f;
        }
    }
    // The init file's range tables (after its header, which holds the time).
    const std::string a = bytes(held + "korvane.zel"), b = bytes(left_out + "korvane.zel");
    ASSERT_EQ(a.size(), b.size());
    // Comparison starts at byte 200, past the 20-byte header and the first 180 bytes of chunks.
    // compare throws when a file is shorter than that.
    EXPECT_TRUE(a.compare(200, std::string::npos, b, 200, std::string::npos) == 0) << "init files differ";
    const auto init = zel_reader::read(left_out + "korvane.zel", true);
    // Counts the ranges actually checked, because the loop would also pass if no contact force
    // range had been written.
    int ranged = 0;
    for (const auto& c : init.chunks) {
        if (c.tag != 1021) continue;
        for (const auto& r : zel_reader::range_table(c).ranges)
            if (r.name.find("Contact force") != std::string::npos) {
                ++ranged;
                EXPECT_EQ(r.min, 0.0f) << r.name << " of part " << r.part;
                EXPECT_EQ(r.max, 0.0f) << r.name << " of part " << r.part;
            }
    }
    EXPECT_GT(ranged, 0) << "no contact force ranges";
}

TEST_F(ResultRun, StressTensorsInGlobalAxesAndPrincipalValues) {
    fixture::write_text("_attr.conf", "[fe.scalar]\nprincipal_stress = \"enabled\"\n");
    run(model, folder);
    const auto state = zel_reader::read(state_path(folder, 1), false);
    ASSERT_EQ(state.error, "");
    // These pointers lead into state.chunks, so state must stay alive and unchanged while they are
    // in use.
    const Chunk* hex_stress = nullptr;
    std::vector<const Chunk*> principal;
    for (const auto& c : state.chunks) {
        // Word 0 is the element type, 2 for hexahedra, and word 1 the tensor type, 4001 for
        // stress. Scalar chunks share one tag for all quantities and are told apart by the name at
        // byte 12.
        if (c.tag == 1010 && c.i32(0) == 2 && c.i32(1) == 4001) hex_stress = &c;
        if (c.tag == 1008 && c.i32(0) == 2 && c.name_at(12).find("principal stress") != std::string::npos)
            principal.push_back(&c);
    }
    ASSERT_TRUE(hex_stress);
    ASSERT_EQ(principal.size(), 3u);
    EXPECT_EQ(principal[0]->name_at(12), "First principal stress");
    EXPECT_EQ(principal[1]->name_at(12), "Second principal stress");
    EXPECT_EQ(principal[2]->name_at(12), "Third principal stress");
    const auto tensors = zel_reader::element_values(*hex_stress);
    EXPECT_EQ(tensors.name, "Stress");
    EXPECT_EQ(tensors.layers, 1);
    // Six components for each of the hexahedron's eight integration points, stored point by point:
    // component k of point j is value 6 * j + k.
    ASSERT_EQ(tensors.values.size(), 6u * 8u);
    for (int j = 0; j < 8; ++j) {
        // The model holds each point's stress in local axes together with its rotation, so the
        // expected global tensor is rebuilt here and does not come from the writer.
        const Mat g = to_global(sym(&model.hex_stress[6 * j]), &model.hex_rot[9 * j]);
        const double want[6] = {g[0][0], g[1][1], g[2][2], g[0][1], g[1][2], g[2][0]};
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(tensors.values[static_cast<std::size_t>(6 * j + k)], want[k], 1e-3)
                << "stress component " << k << " of point " << j;
        // principal values: largest, smallest, middle
        const auto e = eigenvalues(g);
        // eigenvalues sorts ascending, while the file puts the middle value last. Principal values
        // 1, 2 and 3 are thus expected as 3, 1, 2.
        const double ordered[3] = {e[2], e[0], e[1]};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(zel_reader::element_values(*principal[k]).values[static_cast<std::size_t>(j)], ordered[k], 1e-3)
                << "principal value " << k << " of point " << j;
    }
    // the rigid tetrahedron writes zero tensors
    for (const auto& c : state.chunks) {
        if (c.tag != 1010 || c.i32(0) != 1 || c.i32(1) != 4001) continue;
        for (float x : zel_reader::element_values(c).values) EXPECT_EQ(x, 0.0f);
    }

    // range of Stress XX over part 7 in the init file
    const auto init = zel_reader::read(folder + "korvane.zel", true);
    const Chunk* ranges = nullptr;
    for (const auto& c : init.chunks)
        if (c.tag == 1021 && c.frame == 1) ranges = &c;
    ASSERT_TRUE(ranges);
    const auto table = zel_reader::range_table(*ranges);
    ASSERT_EQ(table.error, "");
    // Two range records follow each name, matching the model's two parts, 9 and 7.
    EXPECT_EQ(table.block, 2);
    // Starting far outside the stress values lets the first point set both limits.
    double lo = 1e30, hi = -1e30;
    for (int j = 0; j < 8; ++j) {
        const double xx = to_global(sym(&model.hex_stress[6 * j]), &model.hex_rot[9 * j])[0][0];
        lo = std::min(lo, xx);
        hi = std::max(hi, xx);
    }
    // Without this flag a missing range would go unnoticed, as the checks in the loop would never
    // run.
    bool found = false;
    for (const auto& r : table.ranges)
        if (r.name == "Stress XX" && r.part == 7) {
            found = true;
            EXPECT_NEAR(r.min, lo, 1e-3);
            EXPECT_NEAR(r.max, hi, 1e-3);
            EXPECT_EQ(r.attribute, 0);
            EXPECT_EQ(r.quantity, 31);
        }
    EXPECT_TRUE(found) << "no Stress XX range for part 7";
}

TEST_F(ResultRun, StrainTensorHalvesShearAndRatesFromIncrements) {
    run(model, folder);
    const auto state = zel_reader::read(state_path(folder, 0), false);
    ASSERT_EQ(state.error, "");
    const Chunk* strain = nullptr;
    const Chunk* rate = nullptr;
    for (const auto& c : state.chunks) {
        if (c.tag == 1010 && c.i32(0) == 2 && c.i32(1) == 4000) strain = &c;
        if (c.tag == 1008 && c.i32(0) == 2 && c.name_at(12) == "Effective strain rate") rate = &c;
    }
    ASSERT_TRUE(strain);
    ASSERT_TRUE(rate);
    const auto values = zel_reader::element_values(*strain).values;
    for (int j = 0; j < 8; ++j) {
        double s[6];
        // The model stores engineering shear, twice the tensor component. It is halved before the
        // rotation because only tensor components transform this way; a stored shear of 0.002
        // enters as 0.001.
        for (int k = 0; k < 6; ++k) s[k] = model.hex_strain[static_cast<std::size_t>(6 * j + k)] * (k >= 3 ? 0.5 : 1.0);
        const Mat g = to_global(sym(s), &model.hex_rot[9 * j]);
        EXPECT_NEAR(values[static_cast<std::size_t>(6 * j + 3)], g[0][1], 1e-7) << "strain xy of point " << j;
    }
    // increment (0.001, -0.0005, -0.0005) over a step of 1/64
    const double expected = std::sqrt(2.0 / 3.0 * (0.001 * 0.001 + 2 * 0.0005 * 0.0005)) * 64;
    for (float x : zel_reader::element_values(*rate).values) EXPECT_NEAR(x, expected, 1e-4 * expected);
}

TEST_F(ResultRun, HistoryScalarsAndVolumes) {
    run(model, folder);
    const auto state = zel_reader::read(state_path(folder, 0), false);
    ASSERT_EQ(state.error, "");
    const Chunk* eps = nullptr;
    for (const auto& c : state.chunks)
        if (c.tag == 1008 && c.i32(0) == 2 && c.name_at(12) == "Effective plastic strain") eps = &c;
    ASSERT_TRUE(eps);
    const auto values = zel_reader::element_values(*eps);
    // Scalar chunks carry the fixed word 3999 where tensor chunks hold the tensor type.
    EXPECT_EQ(values.kind, 3999);
    ASSERT_EQ(values.values.size(), 8u);
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(values.values[static_cast<std::size_t>(j)], 0.01 * (j + 1), 1e-7);
    const Chunk* volume = nullptr;
    for (const auto& c : state.chunks)
        if (c.tag == 1065 && c.i32(0) == 2) volume = &c;
    ASSERT_TRUE(volume);
    EXPECT_FLOAT_EQ(volume->f32(1), 1.0f);
    EXPECT_FALSE(zel_reader::find(state.chunks, 1016)) << "nothing eroded";
    EXPECT_FALSE(zel_reader::find(state.chunks, 1008, "Pressure", 16)) << "the stress tensor is written";
}

TEST_F(ResultRun, ErodedElementListedAndZeroed) {
    // Marked before the run, so the very first state file must already list the element.
    model.hex_fail[0] = 1;
    run(model, folder);
    const auto state = zel_reader::read(state_path(folder, 0), false);
    ASSERT_EQ(state.error, "");
    const Chunk* erosion = zel_reader::find(state.chunks, 1016);
    ASSERT_TRUE(erosion);
    EXPECT_EQ(erosion->i32(0), 2);
    // One word for the element type and one for each eroded element, so two words mean exactly one
    // entry.
    EXPECT_EQ(erosion->words(), 2u);
    EXPECT_EQ(erosion->i32(1), 11);
}

TEST_F(ResultRun, RestartWithInitFileAppendsFrames) {
    run(model, folder);
    const auto before = zel_reader::read(folder + "korvane.zel", true);
    // continued run: frames 4.. appended, no second header, old states kept
    zel_output::reset_output_manager();
    zel_output::OutputCall call;
    call.folder = folder;
    // Counter 5 stands for frame 4, the first number after frames 0 to 3 of the finished run.
    call.output_counter = 5;
    call.restart_flag = 1;
    call.time = 0.5;
    call.views = model.views();
    zel_output::write_output_(call);
    zel_output::reset_output_manager();
    const auto after = zel_reader::read(folder + "korvane.zel", true);
    // This also shows that no second header was appended: its magic bytes would be read as an
    // enormous chunk length and reported as an error.
    ASSERT_EQ(after.error, "");
    // One more frame adds its 1000 and 1021 chunks. The second to last chunk is therefore the time
    // chunk of the new frame.
    EXPECT_EQ(after.chunks.size(), before.chunks.size() + 2);
    EXPECT_EQ(after.chunks[after.chunks.size() - 2].frame, 4);
    EXPECT_TRUE(std::filesystem::exists(state_path(folder, 0)));
    EXPECT_TRUE(std::filesystem::exists(state_path(folder, 4)));
}

// SetUp leaves the folder empty, so the restart finds no korvane.zel to append to.
TEST_F(ResultRun, RestartWithoutInitFileWritesFrameZeroFirst) {
    zel_output::reset_output_manager();
    zel_output::OutputCall call;
    call.folder = folder;
    call.output_counter = 3;
    call.restart_flag = 1;
    call.time = 0.5;
    call.views = model.views();
    zel_output::write_output_(call);
    zel_output::reset_output_manager();
    const auto init = zel_reader::read(folder + "korvane.zel", true);
    ASSERT_EQ(init.error, "");
    std::vector<std::pair<int, float>> frames;
    for (const auto& c : init.chunks)
        if (c.tag == 1000) frames.emplace_back(c.frame, c.f32(0));
    // Counter 3 gives frame 2 at time 0.5. Frame 0 at time zero is added before it, and frame 1
    // stays absent because numbering follows the counter.
    const std::vector<std::pair<int, float>> expected{{0, 0.0f}, {2, 0.5f}};
    EXPECT_EQ(frames, expected);
}

}  // namespace
