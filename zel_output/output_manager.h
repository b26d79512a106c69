#pragma once
// Owner of the result database files: clears old results, writes the init
// file once and one state file per frame, and appends each frame's record and
// value ranges to the init file.

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "solver/report/result_file.h"
#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"
#include "zel_output/output_contour.h"
#include "zel_output/output_writer.h"
#include "zel_output/frame_files.h"

namespace zel_output {

enum PreviewOptionFlag : int { PreviewReducedPoints = 1 };

class OutputManager {
public:
    OutputManager(std::string file_name, std::string folder);

    // Returns true on failure (the folder is missing or old files stay locked).
    bool setup(int restart, int frame, int header_option, int compress = 0);
    void writeInit(const OutputViews& views);
    // Forms frame `frame` and writes its files before it returns.
    void writeOutput(float time, float time_step, int frame, const OutputViews& views);
    // Forms frame `frame` into `files` from the views: the state file's
    // chunks and the frame record with the value ranges, in the order the
    // files take them. Writing them (writeFrameFiles) reads nothing else.
    // With `later_ranges` the value ranges of the element scalars and
    // tensors are left to the frame's writer, which forms them from the
    // state file's bytes with the frame record (files.record).
    void formOutput(float time, float time_step, int frame, const OutputViews& views, FrameFiles& files,
                    bool later_ranges = false);
    // Notes of a frame's write on the error stream; a failed write ends the
    // run through the fatal path.
    static void reportWrite(const FrameWriteResult& result);

    int getInitFrame() const { return init_frame; }
    bool writesInit() const { return write_init; }
    int headerFlags() const { return header_flags; }
    const Korvane::OutputAttributeSettings& settings() const { return attributes; }
    const std::vector<ContourHistory>& contourList(int family) const { return contour_lists[static_cast<std::size_t>(family)]; }
    // Message of the last failed setup step.
    const std::string& setupError() const { return setup_error; }

    // `shown` is the path named in the failure message (the file's final name).
    static bool openFile(korvane::ResultStream& stream, const std::string& path, bool append, const std::string& shown = {});
    static void closeFile(korvane::ResultStream& stream);
    void setHeader(std::ostream& stream) const;
    std::string getNumericFilename(int frame) const;
    bool deleteFiles(const std::string& folder, const std::string& extension, bool may_be_missing);
    bool clearFolder();
    static bool parseTomlFile(const std::string& path, toml::table& table, std::string& error);
    static bool getPreviewFlag(int option_word, PreviewOptionFlag bit) { return (option_word & bit) != 0; }

private:
    std::string folder;
    std::string file_name;
    int init_frame = 0;
    bool write_init = true;
    int format_version = kFormatVersion;
    int header_flags = 0;
    std::array<std::vector<ContourHistory>, kElementViewCount> contour_lists;
    // Chunk buffer of the frame writers, kept from frame to frame.
    std::vector<char> frame_buffer;
    // Size of the largest state file formed so far.
    std::size_t last_frame_size = 0;
    Korvane::OutputAttributeSettings attributes{};
    OutputAttributeNames names;
    std::string setup_error;
};

}  // namespace zel_output
