// The output attribute selection file and what it changes in the result files.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "model_fixture.h"
#include "zel_output/OutputAttributesToml.h"
#include "zel_output/write_output.h"
#include "zel_reader.h"

namespace {

using Korvane::AttributeState;

// What one load of a selection text gives: the settings record and the warnings in the order the
// loader raised them.
struct Loaded {
    Korvane::OutputAttributeSettings settings;
    std::vector<std::string> warnings;
};

// Parses the text, which must be well-formed TOML, and runs the loader on it with a sink that
// gathers warnings. Warnings do not make from_toml return false: the expectation below holds for
// the faulty entries too.
Loaded load(const std::string& text) {
    Loaded l;
    // The record is filled with ones first, so a position the loader leaves alone stays 1. Without
    // this the later check for 35 zero bytes would prove nothing.
    std::fill(reinterpret_cast<std::uint8_t*>(&l.settings), reinterpret_cast<std::uint8_t*>(&l.settings) + 35, 1);
    const auto table = toml::parse(text);
    // The sink receives a string_view, so each message is copied into a string of its own before
    // the call returns.
    Korvane::TomlLoadDiagnostics d{[&](std::string_view m) { l.warnings.emplace_back(m); }};
    EXPECT_TRUE(Korvane::from_toml(l.settings, table, d));
    return l;
}

// Each case lists the exact warnings in order. Groups that are unknown, or an fe entry that is
// text instead of a table, pass without a message.
TEST(AttributeSelection, EntriesAndWarnings) {
    struct Case {
        const char* text;
        std::vector<std::string> warnings;
    };
    // The value is judged before the tag: bogus = 3 is reported for its type, not as an unknown
    // tag. A toml table iterates by sorted key, so alpha is reported before zeta although the file
    // has zeta first, while the fe group still comes before cfd.
    const Case cases[] = {
        {"", {}},
        {"[sph.scalar]\nvolumetric_strain = \"disabled\"\n",
         {"Unknown attribute tag 'volumetric_strain' in group 'sph.scalar'."}},
        {"[fe.scalar]\nstress = \"Enabled\"\n", {"Invalid state 'Enabled' for key 'stress'."}},
        {"[fe.scalar]\ndamage = true\n", {"Expected string value for key 'damage'."}},
        {"[fe.scalar]\nbogus = 3\n", {"Expected string value for key 'bogus'."}},
        {"[fe.scalar]\nzeta = \"x\"\nalpha = \"enabled\"\n[cfd.vector]\nspeed = \"enabled\"\n",
         {"Unknown attribute tag 'alpha' in group 'fe.scalar'.", "Invalid state 'x' for key 'zeta'.",
          "Unknown attribute tag 'speed' in group 'cfd.vector'."}},
        {"fe = \"text\"\n[other]\nx = 1\n", {}},
        {"[fe.extra]\ny = \"enabled\"\n[other]\nstress = \"x\"\n", {}},
    };
    for (const auto& c : cases) {
        const auto l = load(c.text);
        EXPECT_EQ(l.warnings, c.warnings) << "file:\n" << c.text;
    }
    // loading starts from all defaults
    const auto empty = load("");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&empty.settings);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(bytes[i], 0) << "position " << i;
}

// Table headers, dotted keys and inline tables parse to the same tree, so the loader must give
// equal choices for the three.
TEST(AttributeSelection, TableFormsGiveTheSameRecord) {
    const char* forms[] = {
        "[fe.scalar]\nstress = \"disabled\"\n[fe.vector]\nacceleration = \"enabled\"\n",
        "fe.scalar.stress = \"disabled\"\nfe.vector.acceleration = \"enabled\"\n",
        "fe = { scalar = { stress = \"disabled\" }, vector = { acceleration = \"enabled\" } }\n",
    };
    for (const char* text : forms) {
        const auto l = load(text);
        EXPECT_TRUE(l.warnings.empty()) << text;
        EXPECT_EQ(l.settings.fe_scalar[Korvane::attr::FeScalarStress], AttributeState::Disabled) << text;
        EXPECT_EQ(l.settings.fe_vector[Korvane::attr::FeVectorAcceleration], AttributeState::Enabled) << text;
        EXPECT_TRUE(l.settings.fe_vector.written(Korvane::attr::FeVectorAcceleration));
        EXPECT_FALSE(l.settings.fe_scalar.written(Korvane::attr::FeScalarStress));
        // This entry is not named in the text, so it keeps its default state; written() resolves
        // that default to off.
        EXPECT_FALSE(l.settings.fe_scalar.written(Korvane::attr::FeScalarPrincipalStress)) << "off by default";
    }
}

// Round trip: a record turned into a table and loaded again must match byte for byte, although
// default entries are left out of the table.
TEST(AttributeSelection, WrittenBackKeepsChoices) {
    const auto l = load("[sph.scalar]\ncrack = \"enabled\"\n[cfd.vector]\nvelocity = \"disabled\"\n"
                        "[fe.tensor]\nstrain = \"default\"\n");
    const toml::table back = Korvane::to_toml(l.settings);
    // The groups are present as tables even when they hold no entry, as fe.scalar does here.
    for (const char* path : {"fe.scalar", "fe.vector", "fe.tensor", "sph.scalar", "particle.scalar",
                             "particle.vector", "cfd.scalar", "cfd.vector"})
        EXPECT_TRUE(back.at_path(path).is_table()) << path;
    EXPECT_EQ(back.at_path("sph.scalar.crack").value<std::string>(), "enabled");
    EXPECT_EQ(back.at_path("cfd.vector.velocity").value<std::string>(), "disabled");
    EXPECT_FALSE(back.at_path("fe.tensor.strain")) << "a default entry is not written back";
    Korvane::OutputAttributeSettings again{};
    Korvane::from_toml(again, back, {});
    EXPECT_EQ(std::memcmp(&again, &l.settings, 35), 0);
}

// Chunks (tag, name) of the first state file of a run with the given file.
std::multiset<std::pair<int, std::string>> state_chunks(const std::string& attr_conf, std::string* errors = nullptr) {
    fixture::TempDir dir;
    std::filesystem::create_directory("out");
    // An empty text means no selection file at all, which is how the tests get the default run.
    if (!attr_conf.empty()) fixture::write_text("_attr.conf", attr_conf);
    fixture::Model model;
    // The output manager outlives a call, so it is reset before and after; otherwise one run's
    // state could reach the next run with another selection file.
    zel_output::reset_output_manager();
    zel_output::OutputCall call;
    call.folder = "out/";
    call.output_counter = 1;
    call.time_step = 1e-6;
    call.views = model.views();
    testing::internal::CaptureStderr();
    zel_output::write_output_(call);
    const std::string err = testing::internal::GetCapturedStderr();
    if (errors) *errors = err;
    zel_output::reset_output_manager();
    const auto state = zel_reader::read("out/korvane_0000.zel", false);
    EXPECT_EQ(state.error, "");
    std::multiset<std::pair<int, std::string>> chunks;
    for (const auto& c : state.chunks) {
        std::string name;
        // Where the name stands depends on the tag: at byte 4 for 1007 and 1020, at byte 12 for
        // 1008 and 1010, whose first integer is put before the name, as in "2 Strain". Chunks with
        // other tags keep an empty name and are compared by tag and count alone.
        if (c.tag == 1007 || c.tag == 1020) name = c.name_at(4);
        if (c.tag == 1008 || c.tag == 1010) name = std::to_string(c.i32(0)) + " " + c.name_at(12);
        chunks.emplace(c.tag, name);
    }
    return chunks;
}

using ChunkSet = std::multiset<std::pair<int, std::string>>;

// Multiset difference: an entry three times in a and once in b stays twice. Both inputs are sorted
// by their container, as set_difference requires.
ChunkSet minus(const ChunkSet& a, const ChunkSet& b) {
    ChunkSet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

TEST(AttributeSelection, SelectionChangesExactlyTheChunksWritten) {
    const auto defaults = state_chunks("");
    const auto chosen = state_chunks(
        "[fe.vector]\nvelocity = \"disabled\"\nacceleration = \"enabled\"\n"
        "[fe.tensor]\nstrain = \"disabled\"\n[fe.scalar]\ntemperature = \"disabled\"\n");
    // the rigid tetrahedron keeps its temperature too
    const ChunkSet removed{{1007, "Velocity"}, {1008, "1 Temperature"}, {1008, "2 Temperature"}, {1010, "2 Strain"}};
    const ChunkSet added{{1007, "Acceleration"}};
    // The difference is taken both ways, so a chunk that vanished and one that appeared without
    // being listed both fail the test.
    EXPECT_EQ(minus(defaults, chosen), removed);
    EXPECT_EQ(minus(chosen, defaults), added);

    // without the stress tensor, pressure and effective stress come as scalars
    const auto no_stress = state_chunks("[fe.tensor]\nstress = \"disabled\"\n");
    // the rigid tetrahedron has no stress tensor, but gets the two scalars
    const ChunkSet stress_removed{{1010, "2 Stress"}};
    const ChunkSet stress_added{{1008, "1 Pressure"}, {1008, "1 Effective stress"}, {1008, "2 Pressure"},
                                {1008, "2 Effective stress"}};
    EXPECT_EQ(minus(defaults, no_stress), stress_removed);
    EXPECT_EQ(minus(no_stress, defaults), stress_added);
}

TEST(AttributeSelection, MalformedFileGivesMessageAndDefaults) {
    const auto defaults = state_chunks("");
    std::string errors;
    const auto broken = state_chunks("[fe.vector\nvelocity = \"disabled\"\n", &errors);
    EXPECT_EQ(broken, defaults) << "a malformed file keeps the default selection";
    EXPECT_NE(errors.find("TOML parse error: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("Line: 1"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Warning: "), std::string::npos) << errors;

    std::string warned;
    state_chunks("[fe.vector]\nvelocity = \"off\"\n", &warned);
    // Compared whole, so this also shows that nothing else was written to the error stream during
    // the call.
    EXPECT_EQ(warned, "Warning: Invalid state 'off' for key 'velocity'.\n");
}

}  // namespace
