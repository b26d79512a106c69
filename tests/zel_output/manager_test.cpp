// Output manager: file names, clearing old results, a missing folder and a
// full disk.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "model_fixture.h"
#include "zel_output/output_manager.h"
#include "zel_output/write_output.h"
#include "zel_reader.h"

namespace fs = std::filesystem;

namespace {

// Four digits are the least width, not a limit: frame 10000 gets five digits and is not cut. With
// an empty folder the bare file name comes back.
TEST(OutputManager, StateFileNames) {
    const zel_output::OutputManager manager("korvane.zel", "");
    const std::pair<int, const char*> cases[] = {
        {0, "korvane_0000.zel"}, {7, "korvane_0007.zel"}, {12, "korvane_0012.zel"}, {10000, "korvane_10000.zel"}};
    for (const auto& [frame, name] : cases) EXPECT_EQ(manager.getNumericFilename(frame), name);
}

// The extension decides, not the name: other.zel goes although it is no korvane file, while
// korvane.zel.bak stays because its extension is .bak. Only the result folder and its surface
// folder are cleared, so out/sub/c.zel survives.
TEST(OutputManager, FreshRunRemovesOnlyResultFiles) {
    fixture::TempDir dir;
    fs::create_directories("out/surface");
    fs::create_directories("out/sub");
    for (const char* f : {"out/korvane.zel", "out/korvane_0003.zel", "out/other.zel", "out/node.out",
                          "out/korvane.zel.bak", "out/surface/a.zsurf", "out/surface/b.txt", "out/sub/c.zel"})
        fixture::write_text(f, "x");
    zel_output::OutputManager manager("korvane.zel", "out/");
    EXPECT_FALSE(manager.setup(0, 0, 1));
    for (const char* gone : {"out/korvane.zel", "out/korvane_0003.zel", "out/other.zel", "out/surface/a.zsurf"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const char* kept : {"out/node.out", "out/korvane.zel.bak", "out/surface/b.txt", "out/sub/c.zel"})
        EXPECT_TRUE(fs::exists(kept)) << kept;

    fs::remove_all("out/surface");
    zel_output::OutputManager again("korvane.zel", "out/");
    EXPECT_FALSE(again.setup(0, 0, 1)) << "a missing surface folder is not an error";
    EXPECT_EQ(again.headerFlags(), 0);
    zel_output::OutputManager reduced("korvane.zel", "out/");
    reduced.setup(0, 0, 0);
    EXPECT_EQ(reduced.headerFlags(), 2) << "header option 0 asks for reduced points";
}

TEST(OutputManager, MissingResultFolderEndsTheRun) {
    fixture::TempDir dir;
    fixture::Model model;
    // Runs in the child process of EXPECT_EXIT. Should write_output_ return, the exit with status
    // 0 makes the expected status 1 fail.
    const auto attempt = [&] {
        zel_output::reset_output_manager();
        zel_output::OutputCall call;
        call.folder = "missing/";
        call.output_counter = 1;
        call.views = model.views();
        zel_output::write_output_(call);
        std::exit(0);
    };
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(1), "Folder does not exist");
}

// Writes frames 0..5 of the fixture model into out/.
void write_frames(fixture::Model& model) {
    zel_output::reset_output_manager();
    for (int f = 0; f < 6; ++f) {
        model.move_to(0.1 * f);
        zel_output::OutputCall call;
        call.folder = "out/";
        // The counter runs from 1 but frames are numbered from 0, so counter 1 writes
        // korvane_0000.zel.
        call.output_counter = f + 1;
        call.time = 0.1 * f;
        call.views = model.views();
        zel_output::write_output_(call);
    }
    zel_output::reset_output_manager();
}

// Frames recorded in a consistent result folder: every chunk complete, every
// frame record backed by a complete state file, no temporary file left.
std::vector<int> recorded_frames() {
    // A leftover such as korvane_0001.zel.tmp has the extension .tmp and is caught here. The
    // checks in this function are EXPECTs because gtest's ASSERT macros need a function that
    // returns void.
    for (const auto& e : fs::directory_iterator("out"))
        EXPECT_EQ(e.path().extension(), ".zel") << "left behind: " << e.path();
    const auto init = zel_reader::read("out/korvane.zel", true);
    EXPECT_EQ(init.error, "");
    std::vector<int> frames;
    for (std::size_t i = 0; i < init.chunks.size(); ++i) {
        // Tag 1000 opens a frame's record and its range table, tag 1021, must come right after. A
        // record cut off between the two would be the last chunk, which the bounds test turns into
        // a failure instead of a read past the end.
        if (init.chunks[i].tag != 1000) continue;
        frames.push_back(init.chunks[i].frame);
        EXPECT_TRUE(i + 1 < init.chunks.size() && init.chunks[i + 1].tag == 1021) << "range table after frame";
        char name[40];
        std::snprintf(name, sizeof name, "out/korvane_%04d.zel", init.chunks[i].frame);
        const auto state = zel_reader::read(name, false);
        EXPECT_EQ(state.error, "") << name;
    }
    // The other direction: a state file without a record is an error too, so the two sets of
    // frames must match exactly.
    for (const auto& e : fs::directory_iterator("out")) {
        const std::string n = e.path().filename().string();
        if (n == "korvane.zel") continue;
        // "korvane_" has 8 characters, so the four digits start at index 8: korvane_0003.zel gives
        // 3. This holds for frames up to 9999.
        const int frame = std::stoi(n.substr(8, 4));
        EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << n << " has no frame record";
    }
    return frames;
}

// Call this only in a child process, as the lowered limit stays for the rest of the process.
// SIGXFSZ would kill the process at the limit; ignored, it lets the write fail with an error that
// the writer can report. The limit holds for each file by itself, not for their sum.
void run_with_file_limit(fixture::Model& model, rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    write_frames(model);
    std::exit(0);
}

TEST(OutputManager, FullDiskLeavesNoTruncatedFrame) {
    fixture::TempDir dir;
    fs::create_directory("out");
    fixture::Model model;
    write_frames(model);
    // sizes of a complete run: state files and the init file after each frame
    std::uintmax_t state = 0;
    for (int f = 0; f < 6; ++f) {
        char name[40];
        std::snprintf(name, sizeof name, "out/korvane_%04d.zel", f);
        state = std::max(state, fs::file_size(name));
    }
    const auto init = zel_reader::read("out/korvane.zel", true);
    ASSERT_EQ(init.error, "");
    std::vector<std::uintmax_t> init_after;  // init size once frame k is recorded
    std::uintmax_t size = 20;
    for (const auto& c : init.chunks) {
        size += static_cast<std::uintmax_t>(c.length);
        // The range table closes a frame's record, so the size up to here is what the init file
        // needs to hold frames 0 to k.
        if (c.tag == 1021) init_after.push_back(size);
    }
    ASSERT_EQ(init_after.size(), 6u);
    ASSERT_EQ(recorded_frames(), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // a limit inside the first state file: that frame is dropped whole
    fs::remove_all("out");
    fs::create_directory("out");
    // Half the largest state file stops the first frame. The check after it also demands that the
    // init file still reads without error and that no temporary file remains.
    EXPECT_EXIT(run_with_file_limit(model, state / 2), ::testing::ExitedWithCode(1),
                "Error: Unable to write data to disk.");
    EXPECT_TRUE(recorded_frames().empty());

    // a limit reached while the init file takes a frame record
    std::size_t k = 0;
    while (k < init_after.size() && init_after[k] <= state) ++k;
    ASSERT_LT(k, init_after.size()) << "the init file never outgrows a state file";
    // The limit lets every state file through but not record k of the init file. With state files
    // of 5000 bytes and init sizes 3000, 4500 and 6000, k is 2 and the limit 5001: frames 0 and 1
    // are recorded and frame 2 fails.
    const rlim_t limit = static_cast<rlim_t>(std::max(state, k ? init_after[k - 1] : 0)) + 1;
    // Were init_after[k] just one byte above the largest state file, record k would still fit and
    // the run would not fail where expected.
    ASSERT_LT(limit, init_after[k]);
    fs::remove_all("out");
    fs::create_directory("out");
    EXPECT_EXIT(run_with_file_limit(model, limit), ::testing::ExitedWithCode(1),
                "Error: Unable to write data to disk.");
    std::vector<int> expected;
    for (std::size_t f = 0; f < k; ++f) expected.push_back(static_cast<int>(f));
    EXPECT_EQ(recorded_frames(), expected) << "frames before the failing one stay readable";
}

TEST(OutputManager, UnopenableStateFileIsReportedAndSkipped) {
    fixture::TempDir dir;
    fs::create_directory("out");
    // Opening a directory for writing fails whatever the user's rights, so this also works for
    // root.
    fs::create_directory("out/korvane_0001.zel.tmp");  // a directory where the file would go
    fixture::Model model;
    testing::internal::CaptureStderr();
    write_frames(model);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message gives the final name, without .tmp.
    EXPECT_NE(err.find("Failed to open out/korvane_0001.zel\n"), std::string::npos) << err;
    // Must go before recorded_frames, which rejects any entry with an extension other than .zel.
    fs::remove("out/korvane_0001.zel.tmp");
    // Unlike a full disk, a failed open costs only its own frame: the run goes on and frame 1 has
    // neither file nor record.
    EXPECT_EQ(recorded_frames(), (std::vector<int>{0, 2, 3, 4, 5}));
}

}  // namespace
