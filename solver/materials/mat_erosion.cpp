// Element erosion: the one operation that removes an element during the run,
// the eroded-element list, re-activation, split-face detachment and the
// erosion criteria run by the material drivers.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "solver/cfd/cfd.h"
#include "solver/particles/particle_e2s.h"
#include "solver/particles/particle_erosion.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/topology/init_solid.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_main.h"
#include "solver/report/run_summary.h"
#include "solver/report/error.h"
#include "solver/report/screen.h"
#include "solver/run/main_loop.h"
#include "solver/util/math.h"

namespace {

// Entry code - 1 belongs to code, so the order must follow the code numbers. The texts serve both
// the head of the eroded-element list and erosion_code_text.
constexpr const char* code_texts[erosion_code_count] = {
    "# 1  - small time step size",
    "# 2  - large geometric strain",
    "# 3  - large volumetric strain",
    "# 4  - material failure",
    "# 5  - negative volume",
    "# 6  - programmed deactivation",
    "# 7  - invalid stress component",
    "# 8  - large strain increment",
    "# 9  - large effective plastic strain",
    "# 10 - bolt failure",
    "# 11 - high temperature",
    "# 12 - large damage",
};

// Opened by the first row written and kept open until close_eroded_element_list, so a run without
// erosion creates no list.
std::FILE* eroded_list = nullptr;

// The stored name may be padded with blanks, which are cut at both ends. A name of blanks alone
// falls back to eroded_elements.info in the output folder.
std::string eroded_list_path() {
    std::string p = korvane::file_names().slot(40).str();
    const auto last = p.find_last_not_of(' ');
    p = last == std::string::npos ? std::string() : p.substr(0, last + 1);
    const auto first = p.find_first_not_of(' ');
    if (first != std::string::npos) p = p.substr(first);
    return p.empty() ? db_output_folder() + "eroded_elements.info" : p;
}

void write_eroded_row(int32_t element, int32_t family, int32_t code) {
    if (eroded_list == nullptr) {
        // A deck of that name is read, never overwritten.
        if (korvane::is_input_deck(eroded_list_path())) return;
        // A continued run goes on with the list its dump's archive holds.
        std::error_code ec;
        // Appending needs both a continued run and an existing list; the head is then already in
        // the file and is not repeated. Passing ec makes a failed existence test return false
        // instead of throwing.
        const bool go_on = dump_flag != 0 && std::filesystem::exists(eroded_list_path(), ec);
        eroded_list = korvane::create_result_file(eroded_list_path(), go_on ? "a" : "w");
        if (eroded_list == nullptr) return;
        if (!go_on) {
            std::fputs("#\n# List of eroded elements\n#\n# Erosion codes:\n", eroded_list);
            for (const char* t : code_texts) std::fprintf(eroded_list, "%-45s\n", t);
            std::fputs("#\n#------------|-----------|--------------|------|\n"
                       "# element ID |  part ID  |     time     | code |\n"
                       "#------------|-----------|--------------|------|\n",
                       eroded_list);
        }
    }
    // An element without a part is listed with part ID 0, since only a positive index can be
    // translated to a user ID.
    const int32_t pid = element_pid(element, family);
    const std::string row = korvane::fortran_write("(a2,i8,a4,i8,a4,e13.6,i6)", "  ", element_i2u(element, family),
                                                   "    ", pid > 0 ? part_i2u(pid) : 0, "    ", rglobal(w::time), code);
    std::fprintf(eroded_list, "%s\n", row.c_str());
    // Flushed after each row so that the list is up to date even if the run ends abruptly.
    std::fflush(eroded_list);
}

// Each group of families keeps its failure flag in a different place: the solid families 1 to 9
// behind set_element_failure, the others in words of the store. Rebar elements have 100 words each
// with the flag in word 9, so element 3 uses word 209. Other families are ignored.
void set_fail_flag(int32_t element, int32_t family, int32_t value) {
    if (family >= 1 && family <= 9) {
        set_element_failure(element, family, value);
    } else if (family == 91) {
        db_word(ip_shellt_fail, element) = value;
    } else if (family == 92) {
        db_word(ip_shellq_fail, element) = value;
    } else if (family == 200) {
        db_word(ip_rebar_itruss, 100 * int64_t{element - 1} + 9) = value;
    }
}

// Shared loop of the criteria: the first point of an element that meets the
// test erodes it.
template <class Test>
void criterion_loop(const int32_t* fail, int32_t nip, int32_t first, int32_t last, int32_t family, int32_t code,
                    Test test) {
    if (nip <= 0) return;
    for (int32_t e = first; e <= last; ++e) {
        // The caller's flag array starts at 0 while elements count from 1. Elements already eroded
        // are passed over.
        if (fail[e - 1] == 1) continue;
        for (int32_t i = 1; i <= nip; ++i) {
            // The code is reset for every point because the test may replace it, as
            // geometric_strain_erosion does for an undefined strain.
            int32_t c = code;
            if (test(e, i, c)) {
                erode_element(e, family, c);
                // One failing point is enough, and leaving here keeps the element from being
                // eroded again by its next points.
                break;
            }
        }
    }
}

void history_criterion(const int32_t* fail, int32_t location, double limit, int32_t nip, int32_t first,
                       int32_t last, int32_t family, int32_t code) {
    // Location 0 means that the material has no such variable, so the criterion does not apply to
    // it.
    if (location == 0) return;
    criterion_loop(fail, nip, first, last, family, code, [&](int32_t e, int32_t i, int32_t&) {
        double v = 0.0;
        get_history_variable(e, family, i, location, v);
        return v >= limit;
    });
}


// A solid of a part linked to a smoothed-particle sub-domain hands 99 per cent
// of its mass over: the node shares leave the nodes' added mass words and its
// elastic energy leaves the part's energy word.
void take_off_mass(int32_t element, int32_t family) {
    const int32_t part = element_pid(element, family);
    if (part < 1) return;
    const auto rdata = db_segment(ip_part_rdata);
    // Each part has 1000 real words. Word 132, rounded to an integer, is the link to a particle
    // sub-domain, and 0 means there is none; the length test comes first so that the word is not
    // read past the end.
    if (1000 * int64_t{part} > rdata.count || std::lround(rdata(1000 * int64_t{part - 1} + 132)) == 0) return;
    // Nodes per element by family number; entry 0 is unused. The arrays below hold 64 values for
    // the largest family, number 6.
    static constexpr int32_t node_count[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
    double share[64] = {}, added[64] = {};
    int32_t nodes[64] = {};
    element_node_mass(element, family, share, added);
    element_nodes(element, family, nodes);
    auto addstat = db_segment(ip_node_addstat);
    for (int32_t j = 0; j < node_count[family]; ++j)
        if (nodes[j] >= 1 && nodes[j] <= addstat.count) addstat(nodes[j]) -= 0.99 * share[j];
    db_word(ip_part_rdata, 1000 * int64_t{part - 1} + 63) -= elastic_energy(element, family);
}

// Parts that have lost an element turned inside out in this run: the first
// of each part is named in a warning, the rest in eroded_elements.info.
std::vector<char> inverted_parts;

constexpr int32_t kInvertedElementRemoved = 17162;

void warn_inverted(int32_t element, int32_t family) {
    const int32_t pid = element_pid(element, family);
    const size_t slot = pid > 0 ? static_cast<size_t>(pid) : 0;
    // The vector grows when a part first appears, so no setup call is needed.
    if (inverted_parts.size() <= slot) inverted_parts.resize(slot + 1, 0);
    if (inverted_parts[slot] != 0) return;
    inverted_parts[slot] = 1;
    korvane::warning_list(
        kInvertedElementRemoved,
        {"part ID " + std::to_string(pid > 0 ? part_i2u(pid) : 0) + ", element ID " +
             std::to_string(element_i2u(element, family)) + ", at time " + free_format_real(rglobal(w::time)),
         "Hint: the part's later ones are listed in eroded_elements.info (code 5); a finer mesh, a stiffer "
         "material or contact, or a smaller time step scale factor keeps elements from turning inside out"});
}

} // namespace

// Codes outside the table give an empty text instead of a read past its end.
const char* erosion_code_text(int32_t code) {
    return code >= 1 && code <= erosion_code_count ? code_texts[code - 1] : "";
}

int32_t erode_element(int32_t element, int32_t family, int32_t code) {
    // Code 106 is a programmed deactivation that asks for no mapping. The wish is remembered here,
    // and from the next line on the element is treated and reported as code 6, which is also what
    // the caller gets back.
    const bool mapping = code != 106;
    if (code == 106) code = 6;
    // An element that has already failed is left alone. Several criteria can therefore hit the
    // same element without counting it, listing it or taking off its mass twice.
    if (element_fail(element, family) == 1) return code;
    if (iglobal(w::energy_handover) == 0 && iglobal(w::erosion_to_particles) == 1)
        pdomain::solid_2_particles_get_set_energy(1);
    // An eroded explosive element hands its products to the gas grid (code
    // 106, a deactivation asking for no conversion, maps nothing).
    if (mapping && iglobal(w::gas_grid) != 0 && (code == 2 || code == 3 || code == 6)) {
        map_element_state_to_cfd_get_data(family);
        map_element_state_to_cfd(element, family, code);
    }
    // Smoothed particles of the part's reserve refill the element.
    if (mapping && family >= 1 && family <= 9 && pdomain::e2s_on()) {
        pdomain::map_element_state_to_sph_get_data(family);
        pdomain::map_element_state_to_sph(element, family);
    }
    // Discrete particles of the part's reserve take over the material.
    if (iglobal(w::erosion_to_particles) == 1 && code >= 1 && code <= 12) pdomain::solid_2_particles(element, family);
    if (iglobal(w::run_report) != 0) write_eroded_row(element, family, code);
    if (code == 5) warn_inverted(element, family);
    korvane::run_summary_eroded_element();
    // These flags tell the rest of the step that an element has gone and that the topology differs
    // from before.
    iglobal(w::eroded_this_pass) = 1;
    iglobal(w::topology_changed) = 1;
    iglobal(w::element_eroded) = 1;
    // The flag is set only after the conversions and the reports. From here on a further call for
    // this element returns at the test near the top.
    set_fail_flag(element, family, 1);
    if (family >= 1 && family <= 9) take_off_mass(element, family);
    // Mode 1 detaches the element's split faces; re_activate_element uses mode 2 to join them
    // again.
    if (iglobal(w::split_group_count) != 0 && family <= 99) reset_split_face_neighbor(element, family, 1);
    return code;
}

void close_eroded_element_list() {
    if (eroded_list != nullptr) std::fclose(eroded_list);
    // Reset to null so that a second call does not close the same file again.
    eroded_list = nullptr;
}

void re_activate_element(int32_t element, int32_t family) {
    iglobal(w::topology_changed) = 1;
    if (family >= 1 && family <= 9) {
        set_element_failure(element, family, 0);
        if (iglobal(w::split_group_count) != 0) reset_split_face_neighbor(element, family, 2);
    } else if (family == 200) {
        set_fail_flag(element, family, 0);
    }
}

// The sign of an entry holds the state and its size the link: negative means detached. If faces 12
// and 30 are a pair, mode 1 stores -30 and -12, and mode 2 restores 30 and 12. Since the size is
// taken first, repeating a mode changes nothing.
void reset_split_face_neighbor(int32_t element, int32_t family, int32_t mode) {
    if (family < 1 || family > 9) return;
    int32_t faces[6] = {};
    int32_t count = 0;
    element_face_list(element, family, faces, count);
    auto neigh = db_segment(ip_split_face_neigh);
    for (int32_t k = 0; k < count && k < 6; ++k) {
        const int32_t f = faces[k];
        // A zero entry is a face without a split partner.
        if (f < 1 || f > neigh.count || neigh(f) == 0) continue;
        const int32_t g = std::abs(neigh(f));
        if (g > neigh.count) continue;
        neigh(f) = mode == 1 ? -g : g;
        neigh(g) = mode == 1 ? -f : f;
    }
    int32_t nodes[64] = {};
    element_nodes(element, family, nodes);
    auto n2g = db_segment(ip_split_n2g);
    auto ptr = db_segment(ip_split_ptr);
    auto list = db_segment(ip_split_list);
    const int32_t node_count[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
    // Each node has two words in n2g, which change sign in the same way as the faces. The size of
    // the second is the index into ptr used on re-activation.
    for (int32_t k = 0; k < node_count[family]; ++k) {
        const int32_t n = nodes[k];
        if (n < 1 || 2 * int64_t{n} > n2g.count) continue;
        const int32_t a = std::abs(n2g(2 * n - 1)), b = std::abs(n2g(2 * n));
        n2g(2 * n - 1) = mode == 1 ? -a : a;
        n2g(2 * n) = mode == 1 ? -b : b;
        // On re-activation word 2 of each 12-word entry belonging to the node's group is set to 1;
        // entry 3 has it at 12 * 2 + 2 = 26. The bound on b + 1 is needed because the loop reads
        // ptr(b + 1) as its end.
        if (mode != 1 && b != 0 && b + 1 <= ptr.count) {
            for (int32_t q = ptr(b); q < ptr(b + 1); ++q)
                if (q >= 1 && 12 * int64_t{q} <= list.count) list(12 * int64_t{q - 1} + 2) = 1;
        }
    }
}

void geometric_strain_erosion(const double* strain, const int32_t* fail, double limit, int32_t nip, int32_t first,
                              int32_t last, int32_t family, int32_t code) {
    criterion_loop(fail, nip, first, last, family, code, [&](int32_t e, int32_t i, int32_t& c) {
        // Six strains per point, points running fastest: with 8 points per element, point 3 of
        // element 2 starts at 6 * (8 + 2) = 60.
        const double* s = strain + 6 * (int64_t{e - 1} * nip + (i - 1));
        const double m = (s[0] + s[1] + s[2]) / 3.0;
        // The square of the effective deviatoric strain, with s[3] to s[5] as engineering shears,
        // hence the factor 0.5. Strains (0.3, -0.15, -0.15) give 2/3 * 0.135 = 0.09, which is 0.3
        // squared. With a limit of 0.25 the comparison is 0.09 >= 0.0625 and the element goes,
        // without a square root being taken.
        const double q = 2.0 / 3.0 *
                         ((s[0] - m) * (s[0] - m) + (s[1] - m) * (s[1] - m) + (s[2] - m) * (s[2] - m) +
                          0.5 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
        if (q >= limit * limit) return true;
        // An undefined strain fails every comparison and would pass the limit test unnoticed, so
        // it is caught here and eroded as code 5.
        if (is_nan(q)) {
            c = 5;
            return true;
        }
        return false;
    });
}

void volumetric_strain_erosion(const double* strain, const int32_t* fail, double limit, int32_t nip,
                               int32_t first, int32_t last, int32_t family, int32_t code) {
    criterion_loop(fail, nip, first, last, family, code, [&](int32_t e, int32_t i, int32_t&) {
        const double* s = strain + 6 * (int64_t{e - 1} * nip + (i - 1));
        // The sum of the normal strains is tested by size, so compression and expansion count
        // alike: 0.1 + 0.1 + 0.05 = 0.25 exceeds a limit of 0.2, and so does -0.25. A value equal
        // to the limit does not erode.
        return std::abs(s[0] + s[1] + s[2]) > limit;
    });
}

void effective_plastic_strain_erosion(const int32_t* fail, int32_t type, double limit, int32_t nip, int32_t first,
                                      int32_t last, int32_t family, int32_t code) {
    // Material types outside 1 to 100 are turned away before their variable's location is looked
    // up. A type inside the range without that variable is dropped by history_criterion.
    if (type < 1 || type > 100) return;
    history_criterion(fail, location_of_plastic_strain_level(type), limit, nip, first, last, family, code);
}

void temperature_erosion(const int32_t* fail, int32_t type, double limit, int32_t nip, int32_t first,
                         int32_t last, int32_t family, int32_t code) {
    if (type < 1 || type > 100) return;
    // The temperature is compared point by point, so one point at or above the limit removes the
    // whole element.
    history_criterion(fail, location_of_temperature(type), limit, nip, first, last, family, code);
}

void damage_erosion(const int32_t* fail, int32_t type, double limit, int32_t nip, int32_t first, int32_t last,
                    int32_t family, int32_t code) {
    if (type < 1 || type > 100) return;
    // Unlike the other lookups this one takes a second argument, fixed at 1 here; the comparison
    // with the limit is the shared one of history_criterion.
    history_criterion(fail, damage_location(type, 1), limit, nip, first, last, family, code);
}
