// Damage maps: map decks written at the end of a run and maps applied to the
// elements of parts at an activation time.
#include "solver/materials/damage_map.h"
#include "solver/report/file_names.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_main.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/value_map.h"
#include "solver/report/echo_fields.h"

namespace {
using namespace korvane::echo_fields;

using preprocess::record_int;
using preprocess::record_real;
using preprocess::record_text;
using preprocess::records;

// Samples the damage of a part on a box grid and writes it as a map deck, and applies such maps to
// elements during a run. Each of the two commands has a set-up routine that checks its records,
// echoes them and stores them in database segments with a fixed stride per command. The later
// stages read only those segments and derive the number of commands from their length. Grid values
// of -1 mean "no material here": the writer leaves them in cells that lie in no live element, and
// the applying side erodes on them. When materials run on the device, histories are fetched before
// either job and sent back after a mapping has changed them.
constexpr int32_t kOutput = 205, kMapping = 206, kWords = 100, kTitle = 160;
// Written over the activation time of a mapping once it is applied, so that the time test in
// runtime_damage_map fails from then on.
constexpr double kApplied = 1.0e20;
constexpr db_slot<'r'> f_history[10] = DB_FAMILY_SLOTS('r', history);

// No separate counter exists: the set-up routines size a segment to exactly kWords per command, so
// this division gives the count, and 0 when nothing was set up.
int32_t commands(db_slot<'i'> s) { return static_cast<int32_t>(db_segment(s).count / kWords); }

void echo_3(std::string_view text, const double* v) {
    korvane::write_rlist(label(text), std::span<const double>(v, 3), 30, 3);
}


// Title of record r: the text as stored and whether it holds a non-blank
// character (its data lines then count one further).
std::string title_of(int32_t kw, int32_t r, int32_t& shift) {
    const std::string t = trimmed(record_text(kw, 1, kTitle, r));
    shift = t.empty() ? 0 : 1;
    return t;
}

void echo_title(const std::string& t) { echo_c("  TITLE", t.empty() ? std::string("-no title-") : t); }

// A box with an edge of zero length divides by it in both directions.
void check_box(int32_t kw, int32_t r, int32_t line, const double* lo, const double* hi) {
    // Only equal bounds are refused. A box with reversed corners passes, because the fraction (u -
    // lo) / (hi - lo) still runs from 0 to 1: with lo 10, hi 0 and u 2.5 it is -7.5 / -10 = 0.75.
    for (int a = 0; a < 3; ++a)
        if (!(hi[a] != lo[a])) korvane::error0(kw, r, line, a + 4, 610, 1);
}

// Both conditions are needed: the run must ask for device materials and an engine must be there to
// exchange data with.
bool gpu_histories() { return iglobal(w::gpu_materials) == 1 && gpu_engine_exists(); }

// State variables of every solid family between the engine and the store.
void copy_histories(bool to_device) {
    // The direction flag applies to all nine families alike. Families without elements or without
    // a history segment are passed over, so the engine is not called with a null pointer.
    for (int32_t f = 1; f <= 9; ++f) {
        if (iglobal(f) <= 0) continue;
        double* history = db_segment(f_history[f]).ptr;
        if (history == nullptr) continue;
        int32_t type = f, kind = 9;
        if (to_device) gpu_set_memory_double_(type, kind, history);
        else gpu_get_memory_double_(type, kind, history);
    }
}

// Visits elements in family order with 1-based numbers. The failure flag is read just before the
// body runs, so a body may erode the element it was given without disturbing the walk.
template <class Body>
void for_each_live_solid(Body body) {
    for (int32_t f = 1; f <= 9; ++f)
        for (int32_t e = 1; e <= iglobal(f); ++e)
            if (element_fail(e, f) != 1) body(e, f);
}

// Works in two stages: elements are first binned into the grid cells their bounding boxes touch,
// then each cell centre is tested only against the elements in its bin. This avoids testing every
// cell against every element.
void write_map(int32_t c) {
    auto idata = db_segment(ip_outdmap_idata);
    auto rdata = db_segment(ip_outdmap_rdata);
    auto cdata = db_segment(ip_outdmap_cdata);
    // Numeric slots are read 1-based through operator(), hence base + 1 for the first one, while
    // the title is taken from the raw pointer and counts from 0.
    const int64_t base = int64_t{c - 1} * kWords;
    const int32_t id = idata(base + 1), part = idata(base + 2);
    const int32_t n[3] = {idata(base + 3), idata(base + 4), idata(base + 5)};
    const double lo[3] = {rdata(base + 1), rdata(base + 2), rdata(base + 3)};
    const double hi[3] = {rdata(base + 4), rdata(base + 5), rdata(base + 6)};
    const std::string title = trimmed(std::string(cdata.ptr + int64_t{c - 1} * kTitle, kTitle));
    const int64_t cells = int64_t{n[0]} * n[1] * n[2];
    // The start value -1 survives only in cells whose centre lies in no live element of the part.
    // A cell inside undamaged material ends at 0 instead, and runtime_damage_map treats the two
    // differently.
    std::vector<double> value(static_cast<size_t>(cells), -1.0);
    // Cell ranges of the elements' bounding boxes, counted, then listed.
    struct Range {
        // Cell numbers are 1-based and inclusive at both ends; e and f identify the element within
        // its family.
        int32_t e, f, lo[3], hi[3];
    };
    std::vector<Range> ranges;
    for_each_live_solid([&](int32_t e, int32_t f) {
        if (element_pid(e, f) != part) return;
        double box[6];
        element_bounding_box(e, f, box);
        Range r{e, f, {}, {}};
        for (int a = 0; a < 3; ++a) {
            // Cells per unit length along the axis. The set-up has already refused empty edges, so
            // the divisor is positive.
            const double scale = static_cast<double>(static_cast<float>(n[a])) / (hi[a] - lo[a]);
            // Turns a coordinate into a 1-based cell number. With lo 0, hi 10 and 5 cells the
            // scale is 0.5, so a box from 3 to 7 gives trunc(1.5) + 1 = 2 and trunc(3.5) + 1 = 4.
            // Truncation goes towards zero, so a box ending less than one cell below the grid
            // still lands in cell 1; the inside test sorts that out later.
            r.lo[a] = static_cast<int32_t>(std::trunc((box[a] - lo[a]) * scale)) + 1;
            r.hi[a] = static_cast<int32_t>(std::trunc((box[3 + a] - lo[a]) * scale)) + 1;
            // Must come before the clamping, which would otherwise pull an element far outside the
            // grid into its border cells.
            if (r.lo[a] > n[a] || r.hi[a] <= 0) return;
            r.lo[a] = std::max(r.lo[a], 1);
            r.hi[a] = std::min(r.hi[a], n[a]);
        }
        ranges.push_back(r);
    });
    // Zero-based position with i running fastest, then j, then k. The values are written to the
    // deck in this same order.
    auto cell_index = [&](int32_t i, int32_t j, int32_t k) {
        return (i - 1) + int64_t{n[0]} * ((j - 1) + int64_t{n[1]} * (k - 1));
    };
    // Counts are kept one place up, so that the running sum turns start[c] into the first list
    // position of cell c and start[c + 1] into its end. Counts of 2, 0 and 1 become 0, 2, 2, 3.
    std::vector<int64_t> start(static_cast<size_t>(cells) + 1, 0);
    for (const Range& r : ranges)
        for (int32_t k = r.lo[2]; k <= r.hi[2]; ++k)
            for (int32_t j = r.lo[1]; j <= r.hi[1]; ++j)
                for (int32_t i = r.lo[0]; i <= r.hi[0]; ++i) ++start[static_cast<size_t>(cell_index(i, j, k)) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<int32_t> list(static_cast<size_t>(start.back()));
    // A separate set of write cursors, since start must stay intact for the look-up of each cell's
    // candidates.
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    // Repeats exactly the loops of the counting pass. The two have to stay in step, or entries
    // would run into the next cell's share of the list.
    for (size_t q = 0; q < ranges.size(); ++q) {
        const Range& r = ranges[q];
        for (int32_t k = r.lo[2]; k <= r.hi[2]; ++k)
            for (int32_t j = r.lo[1]; j <= r.hi[1]; ++j)
                for (int32_t i = r.lo[0]; i <= r.hi[0]; ++i)
                    list[static_cast<size_t>(fill[static_cast<size_t>(cell_index(i, j, k))]++)] = static_cast<int32_t>(q);
    }
    const double dir[3] = {0.0, 0.0, 0.0};
    for (int32_t k = 1; k <= n[2]; ++k)
        for (int32_t j = 1; j <= n[1]; ++j)
            for (int32_t i = 1; i <= n[0]; ++i) {
                const int64_t cell = cell_index(i, j, k);
                // Centre of the cell: with lo 0, hi 10 and 5 cells, cell 1 is sampled at 1.0 and
                // cell 5 at 9.0.
                const double x[3] = {lo[0] + (i - 0.5) * (hi[0] - lo[0]) / n[0],
                                     lo[1] + (j - 0.5) * (hi[1] - lo[1]) / n[1],
                                     lo[2] + (k - 0.5) * (hi[2] - lo[2]) / n[2]};
                double& v = value[static_cast<size_t>(cell)];
                for (int64_t s = start[static_cast<size_t>(cell)]; s < start[static_cast<size_t>(cell) + 1]; ++s) {
                    const Range& r = ranges[static_cast<size_t>(list[static_cast<size_t>(s)])];
                    double xi[4] = {};
                    int32_t inside = 0;
                    element_inside(r.e, r.f, x, 0.0, dir, 0, xi, inside);
                    // A shared bounding box cell is no proof of contact, so only elements that
                    // really hold the cell centre contribute.
                    if (inside != 1) continue;
                    int32_t nearest = 1;
                    double best = 0.0;
                    // iglobal(259 + f) bounds the integration points of family f. The nearest one
                    // is found by squared distance, which needs no root, and on a tie the lower
                    // number stays.
                    for (int32_t p = 1; p <= iglobal(259 + r.f); ++p) {
                        double y[3];
                        ip_coord(r.e, r.f, p, y);
                        const double d = (y[0] - x[0]) * (y[0] - x[0]) + (y[1] - x[1]) * (y[1] - x[1]) +
                                         (y[2] - x[2]) * (y[2] - x[2]);
                        if (p == 1 || d < best) {
                            best = d;
                            nearest = p;
                        }
                    }
                    // If several elements hold the centre, the highest damage wins. The first hit
                    // also replaces the -1, as long as its level is above that.
                    v = std::max(v, damage_level(r.e, r.f, nearest));
                }
            }
    const std::string name = "damage_map" + std::to_string(id) + ".k";
    std::FILE* out = korvane::create_result_file(korvane::output_path(name), "w");
    if (out == nullptr) korvane::error1(kOutput, c, 1, 1, 611, 1, id, 0, 0);
    // The whole deck is built in memory and written in one call, so a single size comparison tells
    // whether everything went out.
    std::string text = "#\n";
    text += "# x0:" + korvane::fmt_e(lo[0], 11, 3) + korvane::fmt_e(lo[1], 11, 3) + korvane::fmt_e(lo[2], 11, 3) + "\n";
    text += "# x1:" + korvane::fmt_e(hi[0], 11, 3) + korvane::fmt_e(hi[1], 11, 3) + korvane::fmt_e(hi[2], 11, 3) + "\n";
    text += "#\n*MAP\n";
    if (!title.empty()) {
        std::string quoted = "\"" + title + "\"";
        // Padding with blanks gives the title line a fixed width of kTitle characters. Without a
        // title the line is left out altogether.
        quoted.resize(kTitle, ' ');
        text += quoted + "\n";
    }
    text += korvane::fmt_i(id, 10) + korvane::fmt_i(n[0], 10) + korvane::fmt_i(n[1], 10) + korvane::fmt_i(n[2], 10) + "\n";
    for (int64_t k = 0; k < cells; ++k) {
        text += korvane::deck_write("(e10.3)", value[static_cast<size_t>(k)]);
        // Eight values go on a line, and the last value closes its line even when that is short:
        // 10 cells break after the 8th and the 10th. A full last line gets just one break.
        if (k % 8 == 7 || k + 1 == cells) text += "\n";
    }
    text += "*END\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose stands first so that the file is closed even after a short write. It can also report
    // a failure itself, since buffered data may reach the disk only then.
    if (std::fclose(out) != 0 || !written) korvane::error1(kOutput, c, 1, 1, 611, 1, id, 0, 0);
}

}  // namespace

// Checks each record and stores it in the layout that write_map reads: id, internal part number,
// cell counts and coordinate system as integers, the two sorted corners as reals, and the title as
// text.
void init_output_damage_map() {
    const int32_t count = records(kOutput);
    if (count < 1) return;
    // The amount passed is the shortfall, target size minus present size, so that the segment ends
    // at exactly kWords per command, as commands() requires.
    db_expand_long("ip_outdmap_idata", 0, int64_t{kWords} * count - db_segment(ip_outdmap_idata).count, "i");
    db_expand_long("ip_outdmap_rdata", 0, int64_t{kWords} * count - db_segment(ip_outdmap_rdata).count, "r");
    db_expand_long("ip_outdmap_cdata", 0, int64_t{kTitle} * count - db_segment(ip_outdmap_cdata).count, "c");
    korvane::write_iinfo("[ OUTPUT DAMAGE MAPS ]", 0, 22, 0);
    korvane::write_blank();
    for (int32_t r = 1; r <= count; ++r) {
        int32_t t = 0;
        const std::string title = title_of(kOutput, r, t);
        const int32_t id = record_int(kOutput, 1, r), part_id = record_int(kOutput, 2, r);
        const int32_t n[3] = {record_int(kOutput, 3, r), record_int(kOutput, 4, r), record_int(kOutput, 5, r)};
        const int32_t csys_id = record_int(kOutput, 6, r);
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            // The two corners may be given in any order; sorting them per axis leaves lo at or
            // below hi. The echo shows the sorted corners.
            const double p = record_real(kOutput, 1 + a, r), q = record_real(kOutput, 4 + a, r);
            lo[a] = std::min(p, q);
            hi[a] = std::max(p, q);
        }
        // The internal number is stored because write_map compares it with element_pid. The echo
        // and the error message keep the user's number.
        const int32_t part = part_u2i(part_id, 0);
        if (part == 0) korvane::error1(kOutput, r, 2 + t, 1, 1, 1, part_id, 0, 0);
        int32_t csys = 0;
        if (csys_id != 0) {
            csys = csys_u2i(csys_id, 0);
            if (csys == 0) korvane::error1(kOutput, r, 2 + t, 5, 13, 1, csys_id, 0, 0);
        }
        // write_map divides by these counts and sizes its arrays with their product, so each axis
        // needs at least one cell.
        for (int a = 0; a < 3; ++a)
            if (n[a] < 1) korvane::error1(kOutput, r, 2 + t, 2 + a, 609, 1, n[a], 0, 0);
        // After the sorting, only an edge of zero length or a value that is not a number can fail
        // here.
        for (int a = 0; a < 3; ++a)
            if (!(hi[a] > lo[a])) korvane::error0(kOutput, r, 3 + t, a + 1, 610, 1);
        auto idata = db_segment(ip_outdmap_idata);
        auto rdata = db_segment(ip_outdmap_rdata);
        auto cdata = db_segment(ip_outdmap_cdata);
        const int64_t base = int64_t{r - 1} * kWords;
        idata(base + 1) = id;
        idata(base + 2) = part;
        for (int a = 0; a < 3; ++a) idata(base + 3 + a) = n[a];
        idata(base + 6) = csys;
        for (int a = 0; a < 3; ++a) {
            rdata(base + 1 + a) = lo[a];
            rdata(base + 4 + a) = hi[a];
        }
        std::string stored = title;
        // Titles occupy fixed blank-padded fields of kTitle characters without a terminator;
        // write_map trims the padding off again.
        stored.resize(kTitle, ' ');
        std::copy(stored.begin(), stored.end(), cdata.ptr + int64_t{r - 1} * kTitle);
        echo_i("  COMMAND ID", id);
        echo_title(title);
        echo_i("  Part ID", part_id);
        echo_i("  nx", n[0]);
        echo_i("  ny", n[1]);
        echo_i("  nz", n[2]);
        echo_i("  Coordinate system ID", csys_id);
        echo_3("  (x0,y0,z0)", lo);
        echo_3("  (x1,y1,z1)", hi);
        korvane::write_blank();
    }
}

void output_damage_map() {
    const int32_t count = commands(ip_outdmap_idata);
    if (count < 1) return;
    // Done once ahead of all maps, as sampling reads histories but changes none; for the same
    // reason nothing is sent back.
    if (gpu_histories()) copy_histories(false);
    for (int32_t c = 1; c <= count; ++c) write_map(c);
}

int32_t damage_mapping_count() { return commands(ip_inidmap_idata); }

// Checks and stores the mapping commands for runtime_damage_map. Part, set and coordinate system
// numbers are only tested here and are stored as the user gave them, unlike the part number of an
// output command.
void init_damage_map() {
    const int32_t count = records(kMapping);
    if (count < 1) return;
    db_expand_long("ip_inidmap_idata", 0, int64_t{kWords} * count - db_segment(ip_inidmap_idata).count, "i");
    db_expand_long("ip_inidmap_rdata", 0, int64_t{kWords} * count - db_segment(ip_inidmap_rdata).count, "r");
    korvane::write_iinfo("[ DAMAGE MAPPING ]", 0, 18, 0);
    korvane::write_blank();
    const auto maps = db_segment(ip_map_idata);
    for (int32_t r = 1; r <= count; ++r) {
        int32_t t = 0;
        const std::string title = title_of(kMapping, r, t);
        const int32_t id = record_int(kMapping, 1, r), type = record_int(kMapping, 2, r);
        const int32_t entity = record_int(kMapping, 3, r), map = record_int(kMapping, 4, r);
        const int32_t csys = record_int(kMapping, 5, r), keep = record_int(kMapping, 6, r);
        double real[11];
        // Order of the reals: activation time, three impulse components, damage scale, then the
        // two box corners with three coordinates each.
        for (int k = 0; k < 11; ++k) real[k] = record_real(kMapping, k + 1, r);
        // Zero counts as "not given" and becomes 1, so a mapping cannot switch its damage off
        // through the scale factor.
        if (real[4] == 0.0) real[4] = 1.0;
        // A mapping that could select nothing or look up nothing stops here.
        if (type == 6) {
            if (part_u2i(entity, 0) == 0) korvane::error1(kMapping, r, 2 + t, 2, 1, 1, entity, 0, 0);
        } else if (type == 7) {
            std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
            // The set number is passed as a copy because the call reports an unknown set by
            // changing it to -1; entity stays whole for the message and the storage.
            int n = 0, set = entity;
            mark_parts_in_set(parts.data(), n, set, 0);
            if (set == -1) korvane::error1(kMapping, r, 2 + t, 2, 2, 1, entity, 0, 0);
        } else {
            korvane::error1(kMapping, r, 2 + t, 1, 11, 1, type, 0, 0);
        }
        bool known = false;
        // Map records are ten words long with the id in the first. The bound skips an incomplete
        // record at the end.
        for (int64_t m = 0; m + 10 <= maps.count; m += 10) known = known || maps[m] == map;
        if (!known) korvane::error1(kMapping, r, 2 + t, 3, 612, 1, map, 0, 0);
        if (csys != 0 && csys_u2i(csys, 0) == 0) korvane::error1(kMapping, r, 2 + t, 4, 13, 1, csys, 0, 0);
        check_box(kMapping, r, 3 + t, &real[5], &real[8]);
        auto idata = db_segment(ip_inidmap_idata);
        auto rdata = db_segment(ip_inidmap_rdata);
        const int64_t base = int64_t{r - 1} * kWords;
        const int32_t ints[6] = {id, type, entity, map, csys, keep};
        for (int k = 0; k < 6; ++k) idata(base + 1 + k) = ints[k];
        // Slot 1 receives the activation time, which runtime_damage_map later overwrites as its
        // "applied" mark.
        for (int k = 0; k < 11; ++k) rdata(base + 1 + k) = real[k];
        char name[21] = {};
        get_entity_type(type, name);
        echo_i("  COMMAND ID", id);
        echo_title(title);
        echo_c("  Entity type", trimmed(std::string(name, 20)));
        echo_i("  Entity ID", entity);
        echo_i("  Map ID", map);
        echo_i("  Coordinate system ID", csys);
        echo_r("  Mapping activation time", real[0]);
        echo_3("  Impulse vector", &real[1]);
        echo_r("  Damage scale factor", real[4]);
        echo_3("  (x0,y0,z0)", &real[5]);
        echo_3("  (x1,y1,z1)", &real[8]);
        echo_c("  Erode empty space", keep == 1 ? "no" : "yes");
        korvane::write_blank();
    }
}

// For each mapping that is due, selects parts, changes damage or erodes elements inside the box,
// and then spreads the impulse over nodes. Device histories are fetched at most once per call and
// returned after the last mapping.
void runtime_damage_map(int32_t call_kind) {
    const int32_t count = commands(ip_inidmap_idata);
    bool copied = false;
    for (int32_t c = 1; c <= count; ++c) {
        auto idata = db_segment(ip_inidmap_idata);
        auto rdata = db_segment(ip_inidmap_rdata);
        const int64_t base = int64_t{c - 1} * kWords;
        if (rglobal(w::time) < rdata(base + 1)) continue;
        // Marked before the work starts, because the impulse part can leave the loop body early
        // and the mapping must still count as applied.
        rdata(base + 1) = kApplied;
        // Only step calls fetch from the device. The flag lets several mappings due in the same
        // call build on each other's damage instead of fetching old values over it.
        if (call_kind == 0 && !copied && gpu_histories()) {
            copy_histories(false);
            copied = true;
        }
        const int32_t type = idata(base + 2), entity = idata(base + 3), map = idata(base + 4);
        const int32_t csys = idata(base + 5), keep = idata(base + 6);
        const double impulse[3] = {rdata(base + 2), rdata(base + 3), rdata(base + 4)};
        const double scale = rdata(base + 5);
        const double lo[3] = {rdata(base + 6), rdata(base + 7), rdata(base + 8)};
        const double hi[3] = {rdata(base + 9), rdata(base + 10), rdata(base + 11)};
        // Selected parts (internal indices).
        const int32_t parts = std::max(iglobal(w::part_count), 1);
        std::vector<char> selected(static_cast<size_t>(parts) + 1, 0);
        if (type == 6) {
            const int32_t p = part_u2i(entity, 0);
            if (p >= 1) selected[static_cast<size_t>(p)] = 1;
        } else if (type == 7) {
            std::vector<int> users(static_cast<size_t>(parts) + 1, 0);
            int n = 0, set = entity;
            mark_parts_in_set(users.data(), n, set, 0);
            // The set call leaves n user part numbers at the front of the array, and each has to
            // be translated before it can index the selection.
            for (int k = 0; k < n; ++k)
                if (const int32_t p = part_u2i(users[static_cast<size_t>(k)], 0); p >= 1) selected[static_cast<size_t>(p)] = 1;
        }
        double o[3] = {0.0, 0.0, 0.0};
        // With no coordinate system the origin is zero and the axes are the global ones, so
        // local() returns the point unchanged.
        double axis[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
        if (csys != 0) {
            int kind = 0;
            double velocity[3];
            get_csys_data(csys, 1, kMapping, kind, o, axis[0], axis[1], axis[2], velocity);
        }
        auto local = [&](const double* x, double* u) {
            for (int a = 0; a < 3; ++a)
                u[a] = (x[0] - o[0]) * axis[a][0] + (x[1] - o[1]) * axis[a][1] + (x[2] - o[2]) * axis[a][2];
        };
        const int32_t nodes = iglobal(w::node_count);
        std::vector<char> marked(static_cast<size_t>(nodes) + 1, 0);
        for_each_live_solid([&](int32_t e, int32_t f) {
            const int32_t part = element_pid(e, f);
            if (part < 1 || part > parts || !selected[static_cast<size_t>(part)]) return;
            int32_t list[64];
            element_nodes(e, f, list);
            // Nodes are marked before the box test. The impulse can therefore also reach nodes of
            // selected elements whose centre lies outside the box or which are eroded further
            // down.
            for (int32_t k = 0; k < db_family_nodes[f]; ++k)
                if (list[k] >= 1 && list[k] <= nodes) marked[static_cast<size_t>(list[k])] = 1;
            double x[3], u[3];
            element_center(e, f, x);
            local(x, u);
            // The look-up takes the map number first, then the position as three fractions of the
            // box, so a map can be stretched over a box of another size.
            double query[4] = {static_cast<double>(map), 0.0, 0.0, 0.0};
            for (int a = 0; a < 3; ++a) {
                query[1 + a] = (u[a] - lo[a]) / (hi[a] - lo[a]);
                // The element centre alone decides whether the element is mapped. The negated form
                // also turns away results that are not numbers.
                if (!(query[1 + a] >= 0.0 && query[1 + a] <= 1.0)) return;
            }
            double value = 0.0;
            get_map_value(query, value, 0);
            // Exactly -1 marks empty space in a map. Zero and other negative values change
            // nothing.
            if (value == -1.0) {
                if (keep != 1) erode_element(e, f, 6);
            } else if (value > 0.0) {
                const double add = value * scale;
                for (int32_t k = 1; k <= iglobal(259 + f); ++k)
                    add_damage_level(e, f, k, std::min(1.0 - damage_level(e, f, k), add), 0);
            }
        });
        // Impulse spread over the marked nodes near the box centre.
        double m[3], radius = 1.0e30;
        for (int a = 0; a < 3; ++a) {
            m[a] = 0.5 * (lo[a] + hi[a]);
            // Half the shortest edge, so the impulse acts within a sphere that fits in the box:
            // edges of 10, 4 and 6 give a radius of 2. The absolute value allows for reversed
            // corners.
            radius = std::min(radius, 0.5 * std::fabs(hi[a] - lo[a]));
        }
        // Skips just the impulse; the damage and erosion of this mapping are already done.
        if (impulse[0] == 0.0 && impulse[1] == 0.0 && impulse[2] == 0.0) continue;
        auto coord = db_segment(ip_node_coord);
        auto velo = db_segment(ip_node_velo);
        auto mass = db_segment(ip_node_mass);
        std::vector<double> weight(static_cast<size_t>(nodes) + 1, 0.0);
        double total = 0.0;
        for (int32_t n = 1; n <= nodes; ++n) {
            if (!marked[static_cast<size_t>(n)]) continue;
            double u[3];
            local(&coord[3 * int64_t{n - 1}], u);
            const double d = std::sqrt((u[0] - m[0]) * (u[0] - m[0]) + (u[1] - m[1]) * (u[1] - m[1]) +
                                       (u[2] - m[2]) * (u[2] - m[2]));
            // Falls linearly from 1 at the box centre to 0 at the radius, and stays 0 beyond it.
            const double w = std::max(0.0, 1.0 - d / radius);
            weight[static_cast<size_t>(n)] = w;
            total += w * mass(n);
        }
        // With no marked node inside the sphere, or no mass there, the division by total below
        // would fail.
        if (!(total > 0.0)) continue;
        double along[3];
        for (int a = 0; a < 3; ++a)
            along[a] = impulse[0] * axis[a][0] + impulse[1] * axis[a][1] + impulse[2] * axis[a][2];
        for (int32_t n = 1; n <= nodes; ++n) {
            const double w = weight[static_cast<size_t>(n)];
            if (w == 0.0) continue;
            // Dividing by the mass-weighted total makes the sum of mass times velocity change
            // equal to the vector along. Two nodes of mass 2 with weights 1 and 0.5 have total 3
            // and gain 1/3 and 1/6 of it, and 2/3 + 1/3 = 1.
            for (int a = 0; a < 3; ++a) velo[3 * int64_t{n - 1} + a] += w / total * along[a];
        }
    }
    if (copied) copy_histories(true);
}
