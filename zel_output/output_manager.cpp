/*
 * Keeps the result database on disk: one init file for the whole run and one numbered state file
 * per frame. The constructor loads the output attributes, setup clears old results and settles
 * header_flags, and the chunk writers are then handed both. writeInit forms the init file under a
 * temporary name and also builds the contour lists, which formOutput reads, so it has to run
 * before the first frame, on a restart too. formOutput turns the views into a FrameFiles,
 * writeFrameFiles puts that on disk, and reportWrite sends a failure down the fatal path.
 */
#include "zel_output/output_vaa_writer.h"
#include "zel_output/output_manager.h"
#include "zel_output/output_particle_writer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "zel_output/output_element_writer.h"
#include "zel_output/output_cfd_writer.h"
#include "zel_output/output_connector_writer.h"
#include "zel_output/output_fragment_writer.h"
#include "zel_output/output_glue_writer.h"
#include "zel_output/output_rebar_writer.h"
#include "zel_output/output_material_writer.h"
#include "zel_output/output_face_writer.h"
#include "zel_output/output_frame_writer.h"
#include "zel_output/output_node_writer.h"
#include "zel_output/frame_files.h"

namespace fs = std::filesystem;

namespace zel_output {

namespace {

// Element families in writing order: view index, nodes per element (init,
// state), points, reduced points, element type.
struct FamilyOrder {
    int view;
    int nodes;
    int points;
    int reduced;
    ElementType type;
};
// The position in this table and the view index differ: position 1 is view 2, position 3 is view
// 1. contour_lists is indexed by position, so writeInit and formOutput must walk the table alike.
// formOutput also takes positions from 9 on as shells, so a new solid family has to go in before
// them.
constexpr FamilyOrder kFamilies[] = {
    {0, 4, 1, 1, ElementTetl},   {2, 10, 4, 4, ElementTetq},   {4, 20, 10, 4, ElementTetc},
    {1, 8, 8, 8, ElementHexl},   {3, 27, 27, 8, ElementHexq},  {5, 64, 64, 8, ElementHexc},
    {6, 6, 6, 6, ElementPril},   {7, 18, 9, 6, ElementPriq},   {8, 40, 28, 6, ElementPric},
    // The triangular-shell view holds three nodes per element.
    {9, 3, 3, 1, ElementShellTri}, {10, 4, 4, 4, ElementShellQuad}, {11, 4, 0, 0, ElementShellTable},
};

// Removes a file written only in part; the result database keeps no
// truncated chunk behind.
void discard(korvane::ResultStream& stream, const std::string& path) {
    // With the exception mask emptied, closing a stream that has already failed cannot throw out
    // of the handler that called discard.
    stream.exceptions(std::ios::goodbit);
    stream.close();
    std::error_code ec;
    // The error code keeps a failed removal from throwing; the caller goes on to report the first
    // error.
    fs::remove(path, ec);
}

// Flushes and closes, turning either failure into an OutputError. The rename in writeInit relies
// on this: once finish returns, the buffered bytes have been handed over and the file is closed.
void finish(korvane::ResultStream& stream) {
    try {
        stream.flush();
    } catch (const std::ios_base::failure&) {
        throw OutputError(" Error: Unable to write data to disk.");
    }
    OutputManager::closeFile(stream);
}

}  // namespace

// Reads `_attr.conf` from the current directory, not from the output folder. Without the file the
// attributes keep their defaults. A file that does not parse is reported and the load then runs on
// an empty table, so a bad configuration does not stop the run.
OutputManager::OutputManager(std::string file_name_, std::string folder_)
    : folder(std::move(folder_)), file_name(std::move(file_name_)) {
    std::error_code ec;
    if (!fs::exists("_attr.conf", ec)) return;
    toml::table table;
    std::string error;
    if (!parseTomlFile("_attr.conf", table, error)) std::cerr << error << "\n";
    Korvane::TomlLoadDiagnostics diagnostics{[](std::string_view m) { std::cerr << "Warning: " << m << "\n"; }};
    if (!Korvane::from_toml(attributes, table, diagnostics))
        std::cerr << "Error: failed to load output attribute settings.\n";
}

// Returns false with a message in `error`; `table` is assigned only when the parse succeeds. The
// parse error is caught ahead of std::exception, its base, as it alone carries the position.
bool OutputManager::parseTomlFile(const std::string& path, toml::table& table, std::string& error) {
    try {
        table = toml::parse_file(path);
        return true;
    } catch (const toml::parse_error& e) {
        error = "TOML parse error: " + std::string(e.description());
        const auto& at = e.source().begin;
        if (at) error += "\n  Line: " + std::to_string(at.line) + "  Column: " + std::to_string(at.column);
        return false;
    } catch (const std::exception& e) {
        error = "Error reading TOML: " + std::string(e.what());
        return false;
    }
}

// Returns true on failure, like clearFolder and deleteFiles below. A restart that finds its init
// file keeps the old results and writes no new one. A restart without it begins a new database:
// with frame 12, init_frame becomes 12, old files are cleared and writeInit writes the file.
bool OutputManager::setup(int restart, int frame, int header_option, int compress) {
    if (header_option == 0) header_flags |= kHeaderReducedPoints;
    // The command line's --compress: every chunk of more than its head is
    // written as one LZ4 block.
    if (compress != 0) header_flags |= kHeaderCompressed;
    init_frame = 0;
    write_init = restart == 0;
    if (restart != 0) {
        std::error_code ec;
        // symlink_status looks at the name itself, so a link whose target is gone still counts as
        // an existing init file.
        if (fs::exists(fs::symlink_status(folder + file_name, ec))) return false;
        write_init = true;
        init_frame = frame;
    }
    return clearFolder();
}

// The output folder has to exist, while its `surface` subfolder may be missing. The second
// deletion is not tried when the first one fails.
bool OutputManager::clearFolder() {
    if (deleteFiles(folder, ".zel", false)) return true;
    return deleteFiles(folder + "/surface", ".zsurf", true);
}

// Removes the regular files of one extension directly inside `dir`, without descending into
// subfolders. An empty `dir` means the current directory and a relative one is taken from there.
// Returns true on failure, with the message left in setup_error.
bool OutputManager::deleteFiles(const std::string& dir, const std::string& extension, bool may_be_missing) {
    std::error_code ec;
    fs::path base;
    if (dir.empty())
        base = fs::current_path(ec);
    else if (fs::path(dir).has_root_directory())
        base = dir;
    else
        base = fs::current_path(ec) / dir;
    // Up to 60 passes with a second between them give another process time to release a file, so a
    // lasting lock holds the run for about a minute before it is reported.
    for (int attempt = 1; attempt <= 60; ++attempt) {
        // Checked again on each pass, since the folder may vanish during the wait.
        if (!fs::exists(base, ec) || !fs::is_directory(base, ec)) {
            if (may_be_missing) return false;
            setup_error = " Error: Folder does not exist.";
            std::cerr << setup_error << std::endl;
            return true;
        }
        bool failed = false;
        try {
            for (const auto& entry : fs::directory_iterator(base)) {
                if (!entry.is_regular_file()) continue;
                if (entry.path().extension() == fs::path(extension)) fs::remove(entry.path());
            }
        } catch (const fs::filesystem_error&) {
            // The first file that cannot be removed ends the pass. Files already removed stay
            // removed, and the next pass lists the folder afresh.
            failed = true;
        }
        if (!failed) return false;
        if (attempt == 60) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    setup_error = " Error: Unable to remove old output files (" + extension + ") because they are locked by another process.";
    std::cerr << setup_error << "\n"
              << "        Please close the other process and try again.\n";
    return true;
}

// Puts the frame number before the last dot: `run.zel` gives `run_0007.zel` for frame 7. Four
// digits are a minimum width, so frame 12345 gives `run_12345.zel`. A name without a dot gets the
// number at its end.
std::string OutputManager::getNumericFilename(int frame) const {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", frame);
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos) return file_name + "_" + digits;
    return file_name.substr(0, dot) + "_" + digits + file_name.substr(dot);
}

// On success the stream is left throwing on any failure, which the handlers in finish, closeFile
// and setHeader count on. On failure it returns false after a message, with the stream's
// exceptions switched off and its state cleared.
bool OutputManager::openFile(korvane::ResultStream& stream, const std::string& path, bool append, const std::string& shown) {
    stream.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
    // A symbolic link of the file's name is replaced, never written through.
    {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
    }
    try {
        stream.open(path, std::ios::binary | std::ios::out | (append ? std::ios::app : std::ios::trunc));
    } catch (const std::ios_base::failure&) {
        // The mask goes first, so that nothing done with the stream afterwards can throw.
        stream.exceptions(std::ios::goodbit);
        stream.clear();
        std::cerr << "Failed to open " << (shown.empty() ? path : shown) << "\n";
        return false;
    }
    return true;
}

void OutputManager::closeFile(korvane::ResultStream& stream) {
    // A failed close loses buffered data: treated like a failed write.
    try {
        stream.close();
    } catch (const std::ios_base::failure&) {
        throw OutputError(" Error: Unable to write data to disk.");
    }
}

// Writes 20 bytes: a four-character mark and four 32-bit words in the machine's byte order. The
// flags among them come from setup, which therefore has to run first.
void OutputManager::setHeader(std::ostream& stream) const {
    // The time is cut to its low 32 bits by way of an unsigned type, so a later value wraps
    // instead of overflowing.
    const std::int32_t words[4] = {format_version, kHeaderSize, header_flags,
                                   static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)))};
    try {
        stream.write("ZLDB", 4);
        stream.write(reinterpret_cast<const char*>(words), sizeof words);
    } catch (const std::ios_base::failure&) {
        throw OutputError(" Error: Unable to write data to disk.");
    }
    // Catches a failed write on a stream that was not set to throw and has merely recorded the
    // error.
    if (!stream) throw OutputError(" Error: Unable to write data to disk.");
}

// Forms the init file when setup asked for one, and the contour lists in either case. Families
// without elements are skipped, and the chunks carry frame 0.
void OutputManager::writeInit(const OutputViews& v) {
    if (write_init) {
        // The two parts are joined without a separator, so a folder that is not empty must end
        // with one.
        const std::string path = folder + file_name;
        const std::string temporary = path + ".tmp";
        korvane::ResultStream stream;
        if (openFile(stream, temporary, false, path)) {
            try {
                setHeader(stream);
                if (v.meta.entry_count != 0)
                    MetaWriter(format_version, header_flags, &attributes, &names, &v.ids)
                        .writeMetaData(stream, 0, v.meta);
                if (v.node.node_count != 0)
                    NodeWriter(format_version, header_flags, &attributes, &names, &v.ids)
                        .writeInit(stream, 0, v.node.node_count);
                if (v.rebar.rebar_count > 0 && v.rebar.rebar_ints)
                    RebarWriter(format_version, header_flags, &attributes, &names, &v.ids)
                        .writeInit(stream, 0, v.rebar);
                // Kept beyond the face chunk because the refinement interfaces, written after the
                // element families, use the same writer.
                FaceWriter faces(format_version, header_flags, &attributes, &names, &v.ids);
                if (v.face.face_count != 0) faces.writeInit(stream, 0, v.face);
                ElementWriter elements(format_version, header_flags, &attributes, &names, &v.ids);
                for (int k = 0; k < 11; ++k) {
                    const auto& family = kFamilies[k];
                    const ElementView& view = v.elements[family.view];
                    if (view.element_count != 0)
                        elements.writeInit(stream, view, v.node, family.nodes, family.type, false);
                }
                if (v.refine.interface_count != 0) faces.setRefineInterface(stream, 0, v.refine);
                if (v.node.node_count != 0 && v.spring.spring_count != 0)
                    SpringWriter(format_version, header_flags, &attributes, &names, &v.ids)
                        .writeInit(stream, 0, v.spring);
                if (v.node.node_count != 0 && v.spr.rivet_count != 0)
                    SprWriter(format_version, header_flags, &attributes, &names, &v.ids).writeInit(stream, 0, v.spr);
                if (v.vaa.vaa_flag > 0)
                    VaaWriter(format_version, header_flags, &attributes, &names, &v.ids).writeData(stream, v.vaa);
                finish(stream);
                // Done only after finish has closed the file, so the final name never stands for a
                // half-written init file; a file already there is replaced.
                fs::rename(temporary, path);
            } catch (const OutputError& e) {
                // In these handlers the partial file is removed before the fatal call, as that
                // path ends the run. std::exception comes last because it would otherwise take
                // file system and memory errors as well, and their own messages would be lost.
                discard(stream, temporary);
                fatal(e.what());
            } catch (const fs::filesystem_error&) {
                discard(stream, temporary);
                fatal(" Error: Unable to write data to disk.");
            } catch (const MemoryShortage& e) {
                discard(stream, temporary);
                memory_fatal(e.bytes, e.what_for + " (the result database's init file)");
            } catch (const std::bad_alloc&) {
                discard(stream, temporary);
                memory_fatal(0, "the result database's init file");
            } catch (const std::exception& e) {
                discard(stream, temporary);
                fatal(std::string(" Error: ") + e.what());
            }
        }
    }
    // Formed outside the write_init branch, since a restart that keeps its init file still needs
    // the lists for its frames.
    OutputContour contour(&attributes);
    for (int k = 0; k < 11; ++k) {
        const ElementView& view = v.elements[kFamilies[k].view];
        if (view.element_count != 0 && view.part_ids && v.material.part_materials && v.material.material_types)
            contour_lists[static_cast<std::size_t>(k)] = contour.getContourInfo(view, v.material, view.element_count);
    }
}

// Forms the frame and writes it in the same call. later_ranges stays off here, so the value ranges
// are ready before writing starts.
void OutputManager::writeOutput(float time, float time_step, int frame, const OutputViews& v) {
    FrameFiles files;
    formOutput(time, time_step, frame, v, files);
    reportWrite(writeFrameFiles(files));
}

// Notes are printed for successful writes too. A memory shortage goes to its own fatal call, ahead
// of the general one, and the failed path has to be set before fatal is called.
void OutputManager::reportWrite(const FrameWriteResult& result) {
    for (const auto& note : result.notes) std::cerr << note << "\n";
    if (result.fatal.empty()) return;
    if (!result.memory_for.empty()) memory_fatal(result.memory_bytes, result.memory_for);
    set_failed_file(result.failed_path);
    fatal(result.fatal);
}

void OutputManager::formOutput(float time, float time_step, int frame, const OutputViews& v, FrameFiles& files,
                               bool later_ranges) {
    // `files` may still hold an earlier frame. `formed` stays false until the last chunk is in, so
    // a frame that broke off cannot pass for a complete one.
    files.formed = false;
    files.record = nullptr;
    files.state.clear();
    files.init_chunks.clear();
    files.state_path = folder + getNumericFilename(frame);
    files.init_path = folder + file_name;
    // A frame that may be larger than the image's bound (the first one, or
    // one after a large one) passes its bytes on to its file as it is
    // formed, so that it adds no more than about the bound to the memory
    // the run takes; its value ranges are then formed with its chunks, as
    // the bytes they would be formed from later are gone. A frame the size
    // of a small last one takes that room at once, so that its image is not
    // copied as it grows.
    const bool bounded = last_frame_size == 0 || last_frame_size > ByteImage::kFrameBound;
    if (bounded) {
        files.state.spillTo(files.state_path, ByteImage::kFrameBound);
        // Deferred ranges are read back from the image in memory, which a spilled frame no longer
        // holds in full.
        later_ranges = false;
    } else {
        files.state.reserve(last_frame_size);
    }
    const bool rebars = v.rebar.rebar_count != 0 && v.rebar.rebar_ints && v.rebar.rebar_reals;
    const int rebar_parts =
        rebars ? static_cast<int>(RebarWriter::internalToUserList(v.rebar.rebar_count, v.rebar.rebar_ints).size()) : 0;
    // One table serves parts, rivets, domains, passes and rebar parts, so it takes the largest
    // count: 5 parts and 8 rivets give 8 rows. The closing 0 stops a negative count from turning
    // into a huge size.
    const int rows = std::max({v.elements[0].part_count, v.spr.rivet_count, v.pdomain.domain_count,
                               v.cfd.pass_count, rebar_parts, 0});
    const bool shells = v.elements[9].element_count + v.elements[10].element_count != 0;
    // Passed to the shell chunks and to writeMinMax at the end, so both describe the same number
    // of layers.
    const int layers = shells ? 3 : 1;
    const int shell_word = shells ? 5 : 1;
    MinMaxTable table(static_cast<std::size_t>(rows));
    std::vector<DeferredRanges> deferred;

    // The state file is formed in memory; the chunks reach the disk when the
    // files are written.
    std::ostream stream(&files.state);
    stream.exceptions(std::ios::badbit | std::ios::failbit);
    try {
        if (v.node.node_count != 0) {
            NodeWriter node_writer(format_version, header_flags, &attributes, &names, &v.ids);
            // Lends the kept buffer to the writer; the second swap takes it back with the room it
            // has gained, and the element writer then borrows it in turn.
            node_writer.swapBuffer(frame_buffer);
            node_writer.writeData(stream, frame, v.node, v.merge, v.pdomain);
            node_writer.swapBuffer(frame_buffer);
            if (rebars)
                RebarWriter(format_version, header_flags, &attributes, &names, &v.ids)
                    .writeData(stream, frame, table, v.rebar, v.node);
            if (v.face.face_count != 0)
                FaceWriter(format_version, header_flags, &attributes, &names, &v.ids)
                    .writeData(stream, frame, table, rows, v.face);
            ElementWriter elements(format_version, header_flags, &attributes, &names, &v.ids);
            // Must come before the loop: `deferred` is filled while the families are written, and
            // whether it is empty decides below how the frame record is formed.
            if (later_ranges) elements.deferRanges(&deferred);
            elements.swapBuffer(frame_buffer);
            // Unlike in writeInit, no element count is checked here, so views without elements
            // reach writeData as well.
            for (int k = 0; k < 11; ++k) {
                const auto& family = kFamilies[k];
                const bool shell = k >= 9;
                elements.writeData(stream, frame, table, contour_lists[static_cast<std::size_t>(k)],
                                   v.elements[family.view], v.node, v.material, v.pdomain, rows, family.nodes,
                                   family.points, family.reduced, shell ? shell_word : 1, shell ? layers : 1,
                                   time_step, family.type);
            }
            elements.swapBuffer(frame_buffer);
            if (v.glue.glue_count > 0)
                GlueWriter(format_version, header_flags, &attributes, &names, &v.ids)
                    .writeData(stream, frame, v.glue);
            if (v.spring.spring_count != 0)
                SpringWriter(format_version, header_flags, &attributes, &names, &v.ids)
                    .writeData(stream, frame, v.spring);
            if (v.spr.rivet_count != 0)
                SprWriter(format_version, header_flags, &attributes, &names, &v.ids)
                    .writeData(stream, frame, table, v.spr);
            if (v.spot_weld.group_count != 0)
                SpotWeldWriter(format_version, header_flags, &attributes, &names, &v.ids)
                    .writeData(stream, frame, v.spot_weld);
            MaterialWriter(format_version, header_flags, &attributes, &names, &v.ids)
                .writeData(stream, frame, v.mat_fiber);
        }
        // Particle domains are written when model_check is 0 or has bit 8 set: 8 and 12 pass, 4
        // does not.
        if (v.pdomain.particle_count != 0 && (v.flags.model_check == 0 || (v.flags.model_check & 8) != 0))
            ParticleDomainWriter(format_version, header_flags, &attributes, &names, &v.ids)
                .writeData(stream, frame, table, v.pdomain);
        // Fragments follow the particle domains: their particle members refer to the domain chunks above.
        // A model of particles alone has fragments of particles and no node.
        if (v.fragments[0].fragment_output_flag != 0)
            FragmentWriter(format_version, header_flags, &attributes, &names, &v.ids)
                .writeData(stream, frame, v.fragments[0].fragment_output_flag, v.node, v.elements, v.pdomain,
                           v.material);
        if (v.cfd.pass_count != 0 && v.cfd.grid_flag == 0)
            CfdWriter(format_version, header_flags, &attributes, &names, &v.ids).writeData(stream, frame, table, v.cfd);
    } catch (const OutputError& e) {
        // A frame not formed leaves no part of its state file behind.
        files.state.clear();
        fatal(e.what());
    } catch (const MemoryShortage& e) {
        files.state.clear();
        memory_fatal(e.bytes, e.what_for + " (frame " + std::to_string(frame) + ")");
    } catch (const std::bad_alloc&) {
        files.state.clear();
        memory_fatal(0, "result frame " + std::to_string(frame));
    } catch (const std::exception& e) {
        files.state.clear();
        fatal(std::string(" Error: ") + e.what());
    }

    files.formed = true;
    // Holds the maximum and never shrinks, so after one frame above the bound the later ones are
    // spilled too.
    last_frame_size = std::max(last_frame_size, files.state.written());
    // The frame record and the value ranges: formed from the table alone
    // (the ranges carry their names), so that the frame's writer may form
    // them after the views and this frame's call are gone.
    const auto record = [frame, time, rows, layers, version = format_version, flags = header_flags](
                            const MinMaxTable& ranges) {
        std::ostringstream chunks;
        chunks.exceptions(std::ios::badbit | std::ios::failbit);
        // The null pointers stand where other writers get settings, names and ids; the lambda
        // captures plain values, so it does not depend on this object or the views when it runs
        // later.
        FrameWriter frames(version, flags, nullptr, nullptr, nullptr);
        frames.writeFrame(chunks, frame, time);
        frames.writeMinMax(chunks, frame, ranges, rows, layers);
        return chunks.str();
    };
    if (!deferred.empty()) {
        // Formed as the frame is written: the table's records in their order,
        // each left range formed from the state file's bytes at its place.
        auto steps = std::make_shared<std::vector<DeferredRanges>>(std::move(deferred));
        // Holds what the table gathered after the last deferred step. The shared pointers let
        // copies of the callable use the same tables instead of duplicating them.
        auto after = std::make_shared<MinMaxTable>(std::move(table));
        files.record = [record, steps, after, rows](const FrameFiles& formed) {
            MinMaxTable ranges(static_cast<std::size_t>(rows));
            const auto take = [&](const MinMaxTable& part) {
                for (std::size_t r = 0; r < part.size(); ++r)
                    for (const auto& e : part[r]) mergeMinMax(ranges, r, e);
            };
            // Two steps give the order before, ranges, before, ranges, after, which is the order a
            // frame without deferral would have recorded.
            for (const auto& step : *steps) {
                take(step.before);
                step.ranges(formed.state.data(), ranges);
            }
            take(*after);
            return record(ranges);
        };
        // Has to leave here, as `table` has been moved from. A frame carries either `record` or
        // `init_chunks`, not both.
        return;
    }
    try {
        files.init_chunks = record(table);
    } catch (const OutputError& e) {
        fatal(e.what());
    }
}

}  // namespace zel_output
