#include "solver/cfd/cfd.h"
#include "solver/output/output_driver.h"
#include "solver/meshing/forming.h"
#include "solver/particles/particle_domain.h"
#include "solver/restart/restart.h"
#include "solver/step/element_directions.h"

#include <algorithm>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/materials/mat_history_info.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "solver/store/database_functions.h"
#include "solver/topology/node_splitting_faces.h"
#include "solver/store/dump.h"
#include "solver/report/error.h"
#include "solver/report/result_file.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/store/globals.h"
#include "solver/run/main_loop.h"
#include "solver/output/output_driver_series.h"
#include "solver/output/thickness.h"
#include "solver/output/output_user_collection.h"
#include "solver/report/report_lines.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
#include "solver/util/output_pieces.h"
#include "solver/vaa/vaa.h"
#include "zel_output/output_contour.h"
#include "zel_output/write_output.h"

// Pointer to the first element of a segment when it holds at least `needed`
// elements, else null (the writers then skip or zero what it would feed).
template <char H>
static auto segment_data(db_slot<H> seg, std::int64_t needed) -> typename db_heap_type<H>::type* {
    const auto v = db_segment(seg);
    return (needed > 0 && v.ptr && v.count >= needed) ? v.data() : nullptr;
}

namespace korvane {

bool output_frame_due(double since_frame, double frame_interval, double time, double end_time, int end_time_override,
                      int first_frame, int final_pass) {
    return since_frame >= frame_interval || (time > end_time && end_time_override != 1) || first_frame == 1 ||
           final_pass == 1;
}

bool output_series_due(double since_series, double series_interval, int final_pass) {
    return since_series >= series_interval || final_pass == 1;
}

bool output_dump_due(int dumps_suppressed, int mode, double since_dump, double dump_interval, int final_pass,
                     int dump_request) {
    if (dumps_suppressed != 0 || mode == 1) return false;
    return since_dump >= dump_interval || final_pass == 1 || dump_request == 1;
}

int next_dump_index(int current, int kept) {
    const int next = current + 1;
    return (kept < 1 || next > kept) ? 1 : next;
}

std::string output_name_component(std::string_view text) {
    std::string name(text);
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") return "_" + name;
    return name;
}

namespace {

constexpr int kResultNotWritten = 16200;

// A failed result write stops the run with its numbered message; the
// writer's own message is already on the error stream.
void result_fatal(const std::string& message) {
    std::vector<std::string> items{std::string(trim(message))};
    // The system's reason of the failed write, with the file it names.
    std::string fault, reason;
    const bool known = take_write_fault(fault, reason);
    const std::string& failed = zel_output::failed_file();
    const bool names_failed = known && !failed.empty() && fault.compare(0, failed.size(), failed) == 0;
    if (!failed.empty()) items.push_back(names_failed ? failed + ": " + reason : failed);
    if (known && !names_failed) items.push_back(fault + ": " + reason);
    error_list(kResultNotWritten, items);
    stop_code(1);
}

// The frames being written are on disk, and their writer thread joined,
// before the process ends, whatever ends it.
void finish_frames_at_stop() { zel_output::end_output_writes(); }



struct Family {
    int code;          // element_family code
    int count_word;    // iglobal word of the element count
    int nodes, corners, points;
    int volume_points;  // integration-point volumes per element
    db_slot<'r'> history;
    db_slot<'l'> lochis;
    db_slot<'i'> node, pid, fail;
    db_slot<'r'> rmat, strain, deps, stress, volume, mass;
};

#define FAMILY(f, code, word, npe, cn, nip, nvol)                                                                    \
    Family {                                                                                                        \
        code, word, npe, cn, nip, nvol, ip_##f##_history, ip_##f##_lochis, ip_##f##_node, ip_##f##_pid,              \
            ip_##f##_fail, ip_##f##_rmat, ip_##f##_strain, ip_##f##_deps, ip_##f##_stress,             \
            ip_##f##_volume, ip_##f##_mass                                                                          \
    }

// View order of the result writer: tetl hexl tetq hexq tetc hexc pril priq pric shellt shellq.
const Family kFamilies[11] = {
    FAMILY(tetl, 1, 1, 4, 4, 1, 1),      FAMILY(hexl, 2, 2, 8, 8, 8, 8),       FAMILY(tetq, 3, 3, 10, 4, 4, 4),
    FAMILY(hexq, 4, 4, 27, 8, 27, 27),   FAMILY(tetc, 5, 5, 20, 4, 10, 10),    FAMILY(hexc, 6, 6, 64, 8, 64, 64),
    FAMILY(pril, 7, 7, 6, 6, 6, 6),      FAMILY(priq, 8, 8, 18, 6, 9, 9),      FAMILY(pric, 9, 9, 40, 6, 28, 28),
    FAMILY(shellt, 91, 3373, 1, 1, 1, 15), FAMILY(shellq, 92, 3374, 4, 4, 4, 20),
};
#undef FAMILY

// Elements of a piece of the per-element entries of the views.
constexpr std::int64_t kViewPiece = 4096;

// Connectivity entries per element as the writer reads them.
constexpr int kWrittenNodes[11] = {4, 8, 10, 27, 20, 64, 6, 18, 40, 3, 4};

// Per-frame buffers that the views point into.
struct FrameBuffers {
    std::vector<int> element_ids[11];
    std::vector<int> dir_counts, dir_element_starts, dir_vector_starts, dir_elements, dir_materials;
    std::vector<double> dir_vectors;
    std::vector<double> volumes[11];
    std::vector<double> contact_forces;
    std::vector<int> vital_volume_records;
    int face_flags[13] = {};
};

}  // namespace

// The node and element series join the text-series writers.
const bool series_writers_registered = [] {
    auto& w = ascii_row_writers();
    w.write_output_element = write_output_element;
    w.write_output_node = write_output_node;
    return true;
}();

void install_result_fatal_path() {
    zel_output::set_fatal_handler(result_fatal);
    zel_output::set_memory_handler(
        [](std::uint64_t bytes, const std::string& what_for) { memory_shortage(static_cast<double>(bytes), what_for); });
    output_pieces::install_for_result_writers();
}

void finish_result_frames() { zel_output::finish_output_writes(); }

void end_result_frames() { zel_output::end_output_writes(); }

// The material types that decide the state-variable chunks of each family,
// kept with the run (and its dumps) from its first frame on: words 1 to 11
// the number of types of each family in view order, then the types of the
// families one after the other. Empty until the first frame.
void keep_counted_types() {
    if (db_segment(ip_output_ctypes).count != 0) return;
    const int parts = iglobal(w::part_count);
    zel_output::MaterialView material;
    material.material_types = segment_data(ip_mat_type, 1);
    material.part_materials = segment_data(ip_part_matid, parts);
    std::vector<std::int32_t> words(11, 0);
    for (int k = 0; k < 11; ++k) {
        const Family& f = kFamilies[k];
        const int n = iglobal(f.count_word);
        zel_output::ElementView e;
        e.part_ids = n > 0 ? segment_data(f.pid, n) : nullptr;
        e.fail_flags = n > 0 ? segment_data(f.fail, n) : nullptr;
        if (!e.part_ids || !material.material_types || !material.part_materials) continue;
        const std::vector<int> types = zel_output::OutputContour::countedTypes(e, material, n);
        words[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(types.size());
        words.insert(words.end(), types.begin(), types.end());
    }
    db_istore("ip_output_ctypes", 0, words.data(), static_cast<std::int32_t>(words.size()));
}

// Family k's kept types in the views (none when the segment does not hold
// them as laid out above).
void show_counted_types(zel_output::ElementView (&views)[zel_output::kElementViewCount]) {
    const auto kept = db_segment(ip_output_ctypes);
    if (kept.count < 11) return;
    std::int64_t at = 11;
    for (int k = 0; k < 11; ++k) {
        const std::int32_t n = kept(k + 1);
        if (n < 0 || at + n > kept.count) return;
        at += n;
    }
    at = 11;
    for (int k = 0; k < 11; ++k) {
        views[k].counted_types = kept.data() + at;
        views[k].counted_type_count = kept(k + 1);
        at += kept(k + 1);
    }
}

void write_result_frame() {
    install_result_fatal_path();
    // The fragments of the smoothed particles first: their tables may grow,
    // which moves the store's arrays the views below point into; so may the
    // kept material types of the first frame.
    if ((iglobal(w::fragment_output) & 2) != 0) pdomain::particle_sph_fragment();
    keep_counted_types();
    // The views point into these until the frame is formed; their memory is
    // kept from frame to frame.
    static FrameBuffers kept;
    FrameBuffers& buffers = kept;
    std::fill(std::begin(buffers.face_flags), std::end(buffers.face_flags), 0);
    buffers.vital_volume_records.clear();
    zel_output::OutputCall call;
    auto& v = call.views;
    const int nodes = iglobal(w::node_count), parts = iglobal(w::part_count), faces = iglobal(w::face_count);
    const FileNames& fn = file_names();
    call.folder = std::string(fn.output_folder.raw().substr(0, static_cast<std::size_t>(fn.output_folder_length)));
    call.output_counter = iglobal(w::frame_counter);
    call.restart_flag = dump_flag;
    call.time = rglobal(w::time);
    call.time_step = rglobal(w::dt);

    v.meta.entry_count = kCustomerInfoPairs;
    v.meta.keys = customer_info.data();
    v.meta.values = customer_info.data() + kCustomerInfoPairs * kCustomerInfoSlot;
    v.ids = {nodes, segment_data(ip_node_i2u, nodes), parts, segment_data(ip_part_i2u, parts)};

    for (int k = 0; k < 11; ++k) {
        const Family& f = kFamilies[k];
        zel_output::ElementView& e = v.elements[k];
        const int n = iglobal(f.count_word);
        e.part_count = parts;
        e.nodes_per_element = f.nodes;
        e.corner_nodes = f.corners;
        e.integration_points = f.points;
        if (n <= 0) continue;
        e.nodes = segment_data(f.node, static_cast<std::int64_t>(n) * kWrittenNodes[k]);
        e.part_ids = segment_data(f.pid, n);
        // A family whose connectivity or parts are not in the store is left out.
        if (!e.nodes || !e.part_ids) {
            e.nodes = nullptr;
            e.part_ids = nullptr;
            continue;
        }
        e.element_count = n;
        // The rotation, strain, stress, strain increments and state
        // variables the engine holds are read in place where it lets them
        // be: the frame's values without a copy.
        const auto held_or_segment = [&](db_slot<'r'> slot) {
            const double* in_place = f.code <= 9 ? held_element_array_in_place(f.code, slot.first) : nullptr;
            return in_place ? in_place : segment_data(slot, 1);
        };
        e.history = held_or_segment(f.history);
        e.history_offsets = segment_data(f.lochis, n);
        e.fail_flags = segment_data(f.fail, n);
        e.rotation = held_or_segment(f.rmat);
        e.strain = held_or_segment(f.strain);
        e.strain_increment = held_or_segment(f.deps);
        e.stress = held_or_segment(f.stress);
        e.volume = segment_data(f.volume, 1);
        auto& ids = buffers.element_ids[k];
        auto& volumes = buffers.volumes[k];
        ids.resize(static_cast<std::size_t>(n));
        volumes.assign(static_cast<std::size_t>(n), 0.0);
        // The element masses are read in place (the writer takes none as zeros).
        const double* mass = segment_data(f.mass, n);
        const double* volume = segment_data(f.volume, static_cast<std::int64_t>(n) * f.volume_points);
        // Each element's entries from its own data alone: formed in pieces.
        output_pieces::run(n, kViewPiece, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t i = first; i < last; ++i) {
                const auto k = static_cast<std::size_t>(i);
                ids[k] = element_i2u(static_cast<int>(i) + 1, f.code);
                for (int p = 0; volume && p < f.volume_points; ++p) volumes[k] += volume[i * f.volume_points + p];
            }
        });
        e.user_ids = ids.data();
        e.element_masses = mass;
        e.element_volumes = volumes.data();
    }
    show_counted_types(v.elements);
    v.elements[9].thickness = segment_data(ip_shellt_thick, 1);
    v.elements[10].thickness = segment_data(ip_shellq_thick, 1);
    v.elements[11].part_count = parts;
    v.elements[11].nodes_per_element = 4;
    v.elements[11].corner_nodes = 4;
    if (iglobal(w::shell_count) > 0) {
        v.elements[11].nodes = segment_data(ip_shell_node, 4LL * iglobal(w::shell_count));
        v.elements[11].part_ids = segment_data(ip_shell_pid, iglobal(w::shell_count));
        if (v.elements[11].nodes && v.elements[11].part_ids) v.elements[11].element_count = iglobal(w::shell_count);
    }

    v.material.material_types = segment_data(ip_mat_type, 1);
    v.material.state_variable_counts = &number_of_state_variables(1);
    v.material.plastic_strain_locations = &location_of_plastic_strain_level(1);
    v.material.part_materials = segment_data(ip_part_matid, parts);
    v.material.material_parameters = segment_data(ip_mat_parm, 1);

    auto& n = v.node;
    if (segment_data(ip_node_coord, 3LL * nodes)) {
        n.node_count = nodes;
        n.thickness_flag = iglobal(w::thickness_output);
        n.friction_energy_flag = (iglobal(w::contact_tasks) > 0 || iglobal(w::face_load_records) != 0) ? 1 : 0;
        n.split_node_count = iglobal(w::split_group_count);
        n.accelerations = segment_data(ip_node_acc, 3LL * nodes);
        n.velocities = segment_data(ip_node_velo, 3LL * nodes);
        n.coordinates = segment_data(ip_node_coord, 3LL * nodes);
        n.initial_coordinates = segment_data(ip_node_ini_coord, 3LL * nodes);
        n.masses = segment_data(ip_node_mass, nodes);
        n.contact_penetration = segment_data(ip_csup_penetration, nodes);
        const float* forming = segment_data(ip_forming_thick, 3LL * nodes);
        n.thickness = forming;
        n.thickness_reduction = forming ? forming + (iglobal(w::thickness_output) == 1 ? 2LL * nodes : 0) : nullptr;
        n.impulse_intensity = segment_data(ip_node_impulse, nodes);
        n.friction_energy = segment_data(ip_node_fricenrg, nodes);
        n.added_mass_percent = segment_data(ip_node_mscale, nodes);
        n.free_flags = segment_data(ip_node_free, nodes);
        n.split_to_master = segment_data(ip_split_n2m, nodes);
        // Nodal contact forces widened from the contact step's floats; none
        // held where there are none (the writers take them as zeros).
        const float* force = iglobal(w::contact_count) > 0 ? segment_data(ip_csup_force, 3LL * nodes) : nullptr;
        if (force != nullptr) {
            buffers.contact_forces.assign(static_cast<std::size_t>(std::max(3 * nodes, 1)), 0.0);
            for (int i = 0; i < 3 * nodes; ++i) buffers.contact_forces[static_cast<std::size_t>(i)] = force[i];
            n.contact_forces = buffers.contact_forces.data();
        } else {
            std::vector<double>().swap(buffers.contact_forces);
            n.contact_forces_zero = true;
        }
    }
    v.pdomain.particle_count = iglobal(w::particle_count);
    v.pdomain.domain_count = iglobal(w::pdomain_extra_domains) + iglobal(w::pdomain_subdomains);
    v.pdomain.domain_word = iglobal(w::pdomain_count);
    v.pdomain.particle_domain_flag = iglobal(w::pdomain_present);
    v.pdomain.impulse_flag = iglobal(w::pdomain_impulse);
    if (iglobal(w::pdomain_present) == 1 && iglobal(w::particle_count) > 0) {
        const std::int64_t np = iglobal(w::particle_count), slots = v.pdomain.domain_count;
        auto& p = v.pdomain;
        p.domain_records = segment_data(ip_pdomain_ipart, 10 * slots);
        p.leak_flags = segment_data(ip_pdomain_leak, np);
        p.particle_elements = segment_data(ip_pdomain_element, 2 * np);
        const auto header = db_segment(ip_pdomain_idata);
        p.sph_index = segment_data(ip_pdomain_isph, std::max<std::int64_t>(header.count >= 40 ? 100LL * header(40) : 0, 1));
        p.initial_coordinates = segment_data(ip_pdomain_ini_coord, 3 * np);
        p.initial_stride = 3;
        p.coordinates = segment_data(ip_pdomain_coord, 4 * np);
        p.output_velocities = segment_data(ip_pdomain_vout, 4 * np);
        p.radii = segment_data(ip_pdomain_rad, np);
        p.pressures = segment_data(ip_pdomain_pres, np);
        p.surface_pressures = segment_data(ip_pdomain_surfpres, np);
        p.temperatures = segment_data(ip_pdomain_temp, np);
        p.burn_fractions = segment_data(ip_pdomain_bout, np);
        p.reactant = segment_data(ip_pdomain_reactant, np);
        p.oxygen = segment_data(ip_pdomain_oxygen, np);
        const auto idata = db_segment(ip_pdomain_idata);
        const std::int64_t sph = idata.count >= 4 ? idata(4) : 0;
        if (sph > 0) {
            p.sph_material_data = segment_data(ip_pdomain_cmat_sph, 3 * sph);
            p.densities = segment_data(ip_pdomain_dens, np);
            p.sph_surface_data = segment_data(ip_cfd_sph_vec, 4 * np);
            p.sph_state = segment_data(ip_pdomain_hist, 23 * sph);
            p.sph_stress = segment_data(ip_pdomain_stress, 6 * sph);
        }
        if (!p.domain_records || !p.leak_flags || !p.coordinates) p.particle_count = 0;
    }
    if (iglobal(w::gas_grid) > 0) {
        auto& c = v.cfd;
        const auto id = db_segment(ip_cfd_idata);
        const auto rd = db_segment(ip_cfd_rdata);
        if (id.count >= 100 && rd.count >= 100) {
            const int64_t cells = int64_t{id(2)} * id(3) * id(4);
            c.pass_count = iglobal(w::gas_grid);
            c.grid_flag = id(10);
            c.cells = id.data() + 1;
            c.lower_corner = rd.data() + 11;
            c.upper_corner = rd.data() + 14;
            c.pressure = segment_data(ip_cfd_pres, cells);
            c.velocity = segment_data(ip_cfd_velo, 4 * cells);
            c.explosive = segment_data(ip_cfd_mtype, cells);
            c.density = segment_data(ip_cfd_densg, cells);
            c.temperature = segment_data(ip_cfd_temp, cells);
            c.gas_properties = segment_data(ip_cfd_prop, 13 * cells);
            if (c.gas_properties) c.gas_properties += 6 * cells;
        }
    }
    v.merge.merge_word = iglobal(w::merge_interface_records);
    if (const int* records = segment_data(ip_merge_ifail, 10LL * iglobal(w::tie_count))) {
        v.merge.failure_record_count = iglobal(w::tie_count);
        v.merge.failure_records = records;
    }
    if (faces > 0) {
        auto& face = v.face;
        face.face_external = segment_data(ip_face_ext, faces);
        // Corners as copy-group masters where nodes split, else the face table.
        face.face_nodes = segment_data(ip_face_1_ns, 6LL * faces);
        if (!face.face_nodes) face.face_nodes = segment_data(ip_face_1, 6LL * faces);
        face.face_elements = segment_data(ip_face_element_id, faces);
        face.face_parts = segment_data(ip_face_part_id, faces);
        // The value table is held only where a feature of the model writes
        // it; without one every value is zero, and the frames write zeros.
        face.face_values = segment_data(ip_face_val, 13LL * faces);
        face.face_values_zero = !face.face_values && db_segment(ip_face_val).count == 0;
        face.face_value_names = segment_data(ip_face_val_name, 13 * 40);
        for (int s = 0; s < 13; ++s) buffers.face_flags[s] = iglobal(3053 + s);
        face.face_value_flags = buffers.face_flags;
        if ((!face.face_values && !face.face_values_zero) || !face.face_value_names)
            std::fill(std::begin(buffers.face_flags), std::end(buffers.face_flags), 0);
        if (face.face_external && face.face_nodes && face.face_elements && face.face_parts) face.face_count = faces;
    }
    if (iglobal(w::refine_interface_count) > 0) {
        const auto seg = db_segment(ip_refine_interface);
        if (seg.ptr && seg.count > 0) {
            v.refine.interface_count = iglobal(w::refine_interface_count);
            v.refine.interfaces = seg.data();
            v.refine.interface_words = seg.count;
        }
    }
    // Glue lines: line records and the point records they index.
    if (const int32_t lines = iglobal(w::glue_line_records); lines > 0) {
        const int* line_records = segment_data(ip_glue_line_idata, 100LL * lines);
        int32_t points = 0;
        if (line_records)
            for (int32_t l = 0; l < lines; ++l) points = std::max(points, line_records[100LL * l + 2]);
        // Lines without connected points write their chunk head only.
        static const double no_points[20] = {};
        const double* point_records = points > 0 ? segment_data(ip_glue_point_rdata, 20LL * points) : no_points;
        if (line_records && point_records) v.glue = {lines, line_records, point_records};
    }
    // Rebar trusses: their integer and real records.
    if (const int32_t trusses = iglobal(w::rebar_truss_count); trusses > 0) {
        const int* ints = segment_data(ip_rebar_itruss, 100LL * trusses);
        const double* reals = segment_data(ip_rebar_rtruss, 100LL * trusses);
        if (ints && reals) v.rebar = {trusses, ints, reals};
    }
    // Point connectors: user springs (one node on each side), rivets, and
    // spot welds with their weld points.
    if (const int32_t springs = iglobal(w::spring_count); springs > 0) {
        const int* ids = segment_data(ip_spring_i2u, springs);
        const int* first = segment_data(ip_spring_sn, springs);
        const int* second = segment_data(ip_spring_mn, springs);
        const int* fail = segment_data(ip_spring_fail, springs);
        if (ids && first && second && fail) v.spring = {springs, ids, first, second, fail};
    }
    if (const int32_t rivets = iglobal(w::rivet_count); rivets > 0) {
        const int* ints = segment_data(ip_spr_idata, 50LL * rivets);
        const double* reals = segment_data(ip_spr_rdata, 60LL * rivets);
        if (ints && reals) v.spr = {rivets, ints, reals};
    }
    if (const int32_t welds = iglobal(w::spot_weld_entities); welds > 0) {
        const int* group_ints = segment_data(ip_sw_idata, 100LL * welds);
        const double* group_reals = segment_data(ip_sw_rdata, 100LL * welds);
        const int32_t points = iglobal(w::spot_weld_count);
        const int* weld_ints = points > 0 ? segment_data(ip_sw_point_idata, 20LL * points) : nullptr;
        const double* weld_reals = points > 0 ? segment_data(ip_sw_point_rdata, 20LL * points) : nullptr;
        if (group_ints && group_reals) v.spot_weld = {welds, group_ints, weld_ints, group_reals, weld_reals};
    }
    // Material directions: counted, then filled into lists of that size.
    if (iglobal(w::error_state) == 0) {
        int32_t elements = 0, directions = 0, materials = 0;
        collect_element_directions(elements, directions, materials, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 1);
        if (elements > 0) {
            collect_fmat_from_gpu();
            auto& b = buffers;
            b.dir_counts.assign(static_cast<std::size_t>(materials), 0);
            b.dir_element_starts.assign(static_cast<std::size_t>(materials) + 1, 0);
            b.dir_vector_starts.assign(static_cast<std::size_t>(materials) + 1, 0);
            b.dir_elements.assign(static_cast<std::size_t>(elements), 0);
            b.dir_vectors.assign(3 * static_cast<std::size_t>(directions), 0.0);
            b.dir_materials.assign(static_cast<std::size_t>(materials), 0);
            collect_element_directions(elements, directions, materials, b.dir_counts.data(),
                                       b.dir_element_starts.data(), b.dir_vector_starts.data(), b.dir_elements.data(),
                                       b.dir_vectors.data(), b.dir_materials.data(), 2);
            v.mat_fiber = {materials, b.dir_counts.data(), b.dir_element_starts.data(), b.dir_vector_starts.data(),
                           b.dir_elements.data(), b.dir_vectors.data(), b.dir_materials.data()};
        }
    }
    // Results of the vulnerable area assessment (init file).
    vaa::fill_output_view(v.vaa, buffers.vital_volume_records);
    // Fragment lists of the result database: the finder runs on the views.
    v.fragments[0].fragment_output_flag = iglobal(w::fragment_output);
    // The solver's own fragments of the smoothed particles ride along.
    if ((iglobal(w::fragment_output) & 2) != 0) {
        auto& f = v.fragments[1];
        f.fragment_output_flag = iglobal(w::fragment_output);
        f.fragment_count = iglobal(pdomain::kSphFragmentCountWord);
        if (f.fragment_count > 0) {
            f.sizes = segment_data(ip_sph_frag_num, f.fragment_count + 1LL);
            f.members = segment_data(ip_sph_frag_list, 1);
            f.mass = segment_data(ip_sph_frag_mass, f.fragment_count);
            f.velocity = segment_data(ip_sph_frag_velo, 3LL * f.fragment_count);
            f.centre_of_gravity = segment_data(ip_sph_frag_cog, 3LL * f.fragment_count);
            f.spin = segment_data(ip_sph_frag_spin, 3LL * f.fragment_count);
            f.shape = segment_data(ip_sph_frag_shape, 9LL * f.fragment_count);
        }
    }
    v.flags = {iglobal(w::model_check), iglobal(w::model_version), iglobal(w::benchmark_run), iglobal(w::compress_request), iglobal(w::header_option)};
    // The frame is formed from the store here; its files are written while
    // the run goes on.
    static const bool joined_at_stop = [] {
        add_stop_cleanup(finish_frames_at_stop);
        return true;
    }();
    (void)joined_at_stop;
    if (output_pieces::serial()) {
        zel_output::write_output_(call);
    } else {
        // Spread over several threads the pieces range the chunks as they
        // form them; the writer thread alone would be slower than they are.
        call.later_ranges = output_pieces::piece_threads() <= 1;
        zel_output::write_output_in_background(call);
    }
}

}  // namespace korvane

void update_face_element_part_arrays() {
    const int faces = iglobal(w::face_count);
    if (faces <= 0) return;
    int* ext = segment_data(ip_face_ext, faces);
    int* slot = segment_data(ip_face_2, faces);
    int* element_id = segment_data(ip_face_element_id, faces);
    int* part_id = segment_data(ip_face_part_id, faces);
    const auto owners = db_segment(ip_face_3);
    if (!ext || !slot || !element_id || !part_id || !owners.ptr) return;
    const std::int64_t pairs = owners.count / 2;
    // Each face's entries from its own owner alone: formed in pieces.
    output_pieces::run(faces, 4096, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t f = first; f < last; ++f) {
            element_id[f] = 0;
            part_id[f] = 0;
            if (ext[f] == 0) continue;
            const std::int64_t pair = ext[f] == 1 ? slot[f] : static_cast<std::int64_t>(slot[f]) + 1;
            if (pair < 1 || pair > pairs) continue;
            const int element = owners.ptr[2 * (pair - 1)];
            const int family = owners.ptr[2 * (pair - 1) + 1];
            element_id[f] = element_i2u(element, family);
            part_id[f] = element_pid(element, family);
        }
    });
}

namespace {

// Face totals of every call: total pressure and normalised friction.
void face_totals() {
    const int faces = iglobal(w::face_count);
    if (faces <= 0) return;
    float* val = segment_data(ip_face_val, 15LL * faces);
    if (!val) return;
    const auto column = [&](int k) { return val + static_cast<std::int64_t>(k - 1) * faces; };
    float *gas = column(1), *contact = column(7), *friction = column(9), *applied = column(10), *total = column(11);
    // Each face's totals from its own values: formed in pieces.
    output_pieces::run(faces, 4096, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t f = first; f < last; ++f) {
            total[f] = contact[f] + gas[f] + applied[f];
            friction[f] = friction[f] / std::max(contact[f], 1.0e-20f);
        }
    });
}

// Added mass of every node with mass, in per cent of its mass.
void mass_scaling_percentages() {
    const int nodes = iglobal(w::node_count);
    float* percent = segment_data(ip_node_mscale, nodes);
    const double* added = segment_data(ip_node_addmass, nodes);
    const double* mass = segment_data(ip_node_mass, nodes);
    if (!percent || !added || !mass) return;
    for (int i = 0; i < nodes; ++i)
        if (mass[i] > 0.0) percent[i] = static_cast<float>(added[i] * 100.0 / mass[i]);
}

void copy_contact_penetration() {
    const int nodes = iglobal(w::node_count);
    float* penetration = segment_data(ip_csup_penetration, nodes);
    const float* per_node = segment_data(ip_csup_npene, 5LL * nodes);
    if (!penetration || !per_node) return;
    for (int i = 0; i < nodes; ++i) penetration[i] = per_node[5 * i];
}

}  // namespace

namespace korvane {

std::string keyword_store_text(int keyword, std::int64_t from, std::int64_t count) {
  const auto text = db_segment(ip_ckey.at(keyword));
  std::string s;
  s.reserve(static_cast<size_t>(std::max<std::int64_t>(count, 0)));
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t at = from + k;
    s += at >= 1 && at <= text.filled && text(at) != '\0' ? text(at) : ' ';
  }
  return s;
}

}  // namespace korvane

void output(std::int32_t mode) {
    using namespace korvane;
    timer_start_(1);
    if (iglobal(w::benchmark_run) == 1 && file_names().output_folder.view().empty()) {
        timer_stop_(1);
        return;
    }
    const bool frame = output_frame_due(rglobal(w::since_frame), rglobal(w::frame_interval), rglobal(w::time), rglobal(w::end_time), iglobal(w::springback_running), iglobal(w::output_request),
                                        iglobal(w::last_pass));
    if (frame) iglobal(w::frame_counter) += 1;
    contact_pressure_output();
    face_totals();
    if (frame) {
        iglobal(w::output_request) = 0;
        // Element state back from the GPU engine before the frame, except
        // after a GPU error; sheet thickness when iglobal(w::thickness_output)
        // = 1.
        if (iglobal(w::model_check) == 0 && mode != -1 && rglobal(w::time) != rglobal(w::start_time))
            collect_element_data_from_gpu(0);
        if (iglobal(w::error_state) != 1) {
            if (iglobal(w::contact_count) > 0) copy_contact_penetration();
            // Material directions (collect_element_directions).
            if (iglobal(w::pdomain_present) == 1) pdomain::particle_output_values();
            mass_scaling_percentages();
            // SPH fragments, particle surfaces, wear deck.
            cfd_frame_data();
            if (iglobal(w::thickness_output) == 1) compute_sheet_thickness(0);
            thickness(1);
            thickness(2);
            update_face_element_part_arrays();
            // Face corners follow the masters of the copy groups while nodes are split.
            if (iglobal(w::split_group_count) != 0) node_spltting_define_iface(1);
        }
        write_result_frame();
        // The engine's arrays a frame fetched stay the engine's alone again.
        if (element_work_on_gpu()) keep_point_arrays_on_gpu();
    }
    if (iglobal(w::error_state) != 0) {
        timer_stop_(1);
        return;
    }
    if (output_series_due(rglobal(w::since_series), rglobal(w::series_interval), iglobal(w::last_pass))) {
        if (rglobal(w::time) > rglobal(w::start_time)) collect_series_data_from_gpu();
        gpu_part_energies();
    }
    // User collections on every call, each on its own trigger, after the
    // frame and series steps whose values they read.
    write_output_user_collection();
    if (output_dump_due(iglobal(w::dumps_off), mode, rglobal(w::since_dump), rglobal(w::dump_interval), iglobal(w::last_pass), iglobal(w::dump_request))) {
        iglobal(w::dump_number) = next_dump_index(iglobal(w::dump_number), iglobal(w::dumps_kept));
        // The dump and the archive beside it see every frame written.
        finish_result_frames();
        // The whole element state a continued run starts from.
        collect_element_data_from_gpu(1);
        cfd_dump_data();
        pdomain::particles_gpu_dump_data();
        csup_gpu_dump_data();
        write_dump_file(iglobal(w::dump_number));
        write_restart_ascii();
        pdomain::write_restart_blast();
        // The arrays the dump and the restart deck fetched stay the engine's
        // alone again.
        keep_point_arrays_on_gpu();
        iglobal(w::dump_request) = 0;
        rglobal(w::since_dump) -= rglobal(w::dump_interval);
    }
    timer_stop_(1);
}

void output_zel() {
    iglobal(w::output_request) = 1;
    output(-1);
}
