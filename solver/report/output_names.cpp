/*
 * Decides which catalogue entry a file name belongs to, and builds a sample name for an entry. A
 * lookup sweeps the table twice, first for names fixed by the program and then for those the deck
 * chooses; in each sweep it tries the name as given, then with a staging ending taken off. Each
 * comparison turns the entry's name into a pattern that must fit the whole file name, letter case
 * included. The table is constant and nothing is cached, so calls may come in any order and
 * returned pointers stay valid for the whole run.
 */
#include "solver/report/output_names.h"

namespace korvane {

namespace {

// Short aliases that keep a table row on one line. They fill the fourth and fifth fields;
// deck_named and own_check follow as two plain booleans, which the compiler would not notice being
// swapped.
constexpr OutputForm G = OutputForm::grows;
constexpr OutputForm W = OutputForm::whole;
constexpr OutputPlace O = OutputPlace::output;
constexpr OutputPlace S = OutputPlace::subfolder;
constexpr OutputPlace C = OutputPlace::working;

}  // namespace

// Within one sweep the first fitting row wins, so a narrow name must stand above a wider pattern
// with the same deck_named value. Slot numbers have gaps (10, 12 and 14 among them), so a slot is
// no index into the table. The stems in slots 70 and 95 have rows such as "sph_jet*.out" and
// "_node_contact_project_%.k" for the files built on them, and slot 101 has an empty name that
// matches nothing.
const OutputName kOutputNames[] = {
    // The file-name slots, in slot order.
    {1, "energy.out", true, G, O, false, false},
    {2, "contact.out", true, G, O, false, false},
    {3, "rigid.out", true, G, O, false, false},
    {4, "prescribed.out", true, G, O, false, false},
    {5, "node.out", true, G, O, false, false},
    {6, "element.out", true, G, O, false, false},
    {7, "part.out", true, G, O, false, false},
    {8, "pblast_contact.out", true, G, O, false, false},
    {9, "pblast.out", true, G, O, false, false},
    {11, "korvane.info", false, G, O, false, false},
    {13, "korvane.launcher", false, W, O, false, false},
    {15, "dt.out", true, G, O, false, false},
    {16, "korvane_database00.bin", false, W, O, false, false},
    {17, "korvane_state00.k", false, W, O, false, true},
    {20, "spr.out", true, G, O, false, false},
    {21, "spring.out", true, G, O, false, false},
    {22, "merge.out", true, G, O, false, false},
    {23, "rigid_body_joint.out", true, G, O, false, false},
    {25, "korvane.bnfo", false, G, O, false, false},
    {27, "sensor.out", true, G, O, false, false},
    {28, "connector_rigid.out", true, G, O, false, false},
    {29, "prescribed_thermal.out", true, G, O, false, false},
    {30, "coordinate_system.out", true, G, O, false, false},
    {31, "korvane_state00.bin", false, W, O, false, true},
    {32, "pblast_sensor.out", true, G, O, false, false},
    {33, "korvane.err", false, G, O, false, false},
    {34, "psoil.out", true, G, O, false, false},
    {35, "psoil_contact.out", true, G, O, false, false},
    {37, "sensor_rebar.out", true, G, O, false, false},
    {38, "rebar.out", true, G, O, false, false},
    {39, "korvane.idx", false, G, O, false, false},
    {40, "eroded_elements.info", false, G, O, false, false},
    {41, "powder_burn.out", true, G, O, false, false},
    {42, "korvane_state_blast00.bin", false, W, O, false, true},
    {45, "add_mass.out", true, G, O, false, false},
    {46, "particle_domain.out", true, G, O, false, false},
    {47, "particle_sub_domain.out", true, G, O, false, false},
    {48, "korvane_state_velo00.bin", false, W, O, false, true},
    {49, "particle_contact.out", true, G, O, false, false},
    {50, "particle_sensor.out", true, G, O, false, false},
    {51, "korvane_state_particle00.bin", false, W, O, false, true},
    {52, "load_force.out", true, G, O, false, false},
    {53, "load_pressure.out", true, G, O, false, false},
    {54, "korvane_state_bolt00.k", false, W, O, false, true},
    {55, "glue_surface.out", false, G, O, false, false},
    {56, "sph_sensor.out", true, G, O, false, false},
    {57, "spot_weld.out", true, G, O, false, false},
    {58, "glue_line.out", true, G, O, false, false},
    {59, "section.out", true, G, O, false, false},
    {60, "korvane_state_rebar00.k", false, W, O, false, true},
    {61, "J_integral.out", true, G, O, false, false},
    {62, "load_thermal_surface.out", true, G, O, false, false},
    {63, "load_thermal_body.out", true, G, O, false, false},
    {64, "sensor_thickness.out", false, G, O, false, false},
    {65, "sensor_part.out", true, G, O, false, false},
    {66, "damper.out", true, G, O, false, false},
    {67, "force_interact.out", true, G, O, false, false},
    {68, "korvane_state_merge00.k", false, W, O, false, true},
    {69, "korvane_state_sensor00.k", false, W, O, false, true},
    {70, "sph_jet", false, G, O, false, false},
    {71, "sph_jet.out", false, G, O, false, false},
    {72, "solution_errors.out", false, G, O, false, false},
    {73, "design_variables.out", false, G, O, false, false},
    {74, "witness.out", true, G, O, false, false},
    {75, "contact_force.out", true, G, O, false, false},
    {76, "va.out", false, G, O, false, false},
    {77, "korvane_interact.log", false, G, O, false, false},
    {78, "korvane_interact.txt", false, G, O, false, false},
    {79, "apollo.out", false, G, O, false, false},
    {80, "undex.out", false, G, O, false, false},
    {81, "sensor_air_blast.out", true, G, O, false, false},
    {82, "korvane_state_mesh00.k", false, W, O, false, true},
    {83, "korvane_state_contact00.k", false, W, O, false, true},
    {84, "frequency_cutoff.out", true, G, O, false, false},
    {85, "particle_sph_jet_lsc.out", false, G, O, false, false},
    {86, "cfd_sensor.out", true, G, O, false, false},
    {87, "cfd.out", true, G, O, false, false},
    {88, "korvane_state_cfd00.bin", false, W, O, false, true},
    {89, "_node_merge_project.k", true, W, O, false, false},
    {90, "_command_file.k", false, G, O, false, false},
    {91, "_contact_wear.k", true, W, O, false, false},
    {92, "korvane_state_spring00.k", false, W, O, false, true},
    {93, "bolt_force.out", true, G, O, false, false},
    {94, "cfd_reactive_particle.out", true, G, O, false, false},
    {95, "_node_contact_project_", true, W, O, false, false},
    {96, "load_pressure_sph.out", true, G, O, false, false},
    {97, "cfd_contact.out", true, G, O, false, false},
    {98, "load_em_cable.out", true, G, O, false, false},
    {99, "load_surface_smoothing.out", true, G, O, false, false},
    {100, "_cfd_face_data.k", false, W, O, false, false},
    {101, "", false, G, O, false, false},
    {102, "powder_burn_shape_function.out", true, G, O, false, false},
    {103, "vaa_edge_face_set.k", false, W, O, false, false},
    {104, "data.txt", false, W, O, false, false},
    // Named at run time in the output folder.
    {0, "korvane.attn", false, G, O, false, false},
    {0, "korvane.zel", false, G, O, false, false},
    {0, "korvane_####.zel", false, W, O, false, false},
    {0, "korvane_database##.dat", false, W, O, false, true},
    {0, "_korvane_state*", false, W, O, false, true},
    {0, "korvane.mem", false, W, O, false, false},
    // The lock file through which the run holds its folder (its holder
    // refuses a file or folder of the name that is no lock of its own), and
    // the hidden names results are written under before they take their
    // own: no other writer may take them.
    {0, "korvane.lock", false, W, O, false, true},
    {0, ".*.korvane-%", false, W, O, false, true},
    {0, ".*.korvane-%-%", false, W, O, false, true},
    {0, "mem#.tmp", false, G, O, false, false},
    {0, "gpu.info", false, G, O, false, true},
    {0, "contact_max_colls.txt", false, G, O, false, true},
    {0, "contact_gpu_info.txt", false, G, O, false, true},
    {0, "material_direction.out", false, G, O, false, false},
    {0, "object_*.k", false, W, O, false, true},
    {0, "plist_%.bin", false, W, O, false, true},
    {0, "_plist_%.bin", false, W, O, false, true},
    {0, "grains_%.k", false, W, O, false, true},
    {0, "glist_%.k", false, W, O, false, true},
    {0, "weld.k", false, W, O, false, true},
    {0, "element_set_%.k", false, W, O, false, true},
    {0, "remesh_box_%.k", false, W, O, false, true},
    {0, "test_mesh.k", false, W, O, false, true},
    {0, "blast_export.inc", false, W, O, false, true},
    {0, "witness_path_%.k", false, W, O, false, true},
    {0, "load_air_blast_%.out", false, W, O, false, false},
    {0, "cfd_blast_1d_coid%_airblast.out", false, W, O, false, false},
    {0, "cfd_blast_1d_coid%_mapping.k", false, W, O, false, true},
    {0, "cfd_blast_1d_coid%_2D.bout", false, G, O, false, true},
    {0, "cfd_blast_1d_coid%_sensor.out", false, G, O, false, false},
    {0, "cfd_blast_1d_coid%_dt.out", false, G, O, false, false},
    {0, "curve_%.out", false, G, O, false, false},
    {0, "function_%.out", false, G, O, false, false},
    {0, "sph_jet*.out", false, G, O, false, false},
    {0, "sph_jet*.bout", false, G, O, false, true},
    {0, "sensor_path.bout", false, G, O, false, true},
    {0, "cfd_sensor_path.bout", false, G, O, false, true},
    {0, "_node_contact_project_%.k", false, W, O, false, true},
    {0, "force_%_%_%.out", false, W, S, false, false},
    // Named after the deck: user outputs, scripted sensors and collections
    // (title or module, command id), snapshots of collections, the
    // exchange files of an external coupling.
    {0, "*.out", false, G, O, true, false},
    {0, "*_####.txt", false, W, O, true, true},
    {0, "*.fsi", false, W, O, true, true},
    // Written in the working directory: the run-time command file and the
    // generated deck of a built-in benchmark (removed when the run ends).
    {0, ".korvane.command", false, W, C, false, true},
    {0, "test%.k", false, W, C, false, true},
    // Diagnostic files of single features.
    {0, "list_out.txt", false, W, O, false, true},
    {0, "node_bc_motion.k", false, W, O, false, true},
    {0, "mat_lee_tarver_equilibrium.out", false, G, O, false, true},
    {0, "specimen_slope.out", false, G, O, false, true},
    {0, "specimen_voce.out", false, G, O, false, true},
    {0, "mat_concrete_%.out", false, W, O, false, true},
    {0, "mat_concrete_internal_%.out", false, W, O, false, true},
    {0, "damage_map%.k", false, W, O, false, true},
    {0, "function_discretize_%.txt", false, W, O, false, true},
    {0, "csys_curve_*_%.#", false, G, O, false, true},
};
const std::size_t kOutputNameCount = sizeof(kOutputNames) / sizeof(kOutputNames[0]);

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Pattern match: '#' one digit, '%' one or more digits, '*' one or more
// characters other than a separator.
bool matches(std::string_view p, std::string_view s) {
  // The pattern must use up the whole name: "energy.out" does not match "energy.out.bak". Each
  // call drops one pattern character, so the recursion goes no deeper than the pattern is long.
  if (p.empty()) return s.empty();
  if (p[0] == '#') return !s.empty() && digit(s[0]) && matches(p.substr(1), s.substr(1));
  // Tries one digit first and takes one more whenever the rest of the pattern fails. With
  // "force_%_%_%.out" and "force_1_20_3.out" the second field fails on "2" and succeeds on "20".
  // No digit at all is a mismatch.
  if (p[0] == '%') {
    for (std::size_t n = 1; n <= s.size() && digit(s[n - 1]); ++n)
      if (matches(p.substr(1), s.substr(n))) return true;
    return false;
  }
  // Backtracks in the same way: for "*_####.txt" and "a_b_0001.txt" the text "a" fails, since "b"
  // is no digit, and "a_b" fits in the end. Because '*' stops at '/' and no table name holds one,
  // a name with a folder part matches no entry.
  if (p[0] == '*') {
    for (std::size_t n = 1; n <= s.size() && s[n - 1] != '/'; ++n)
      if (matches(p.substr(1), s.substr(n))) return true;
    return false;
  }
  return !s.empty() && p[0] == s[0] && matches(p.substr(1), s.substr(1));
}

// A slot name's "00" number field: two digits of the written file.
std::string slot_pattern(const OutputName& e) {
  std::string p = e.name;
  const std::size_t dot = p.rfind('.');
  // Looks at the two characters before the last dot, and for slot names only; rows with slot 0
  // write their '#' out. "korvane_state00.k" becomes "korvane_state##.k", which takes
  // "korvane_state07.k" but neither one digit nor three. The test dot >= 2 keeps the unsigned dot
  // - 2 from wrapping around.
  if (e.slot != 0 && dot != std::string::npos && dot >= 2 && p.compare(dot - 2, 2, "00") == 0) {
    p[dot - 2] = '#';
    p[dot - 1] = '#';
  }
  return p;
}

// Goes through one kind of entry in table order; entries of the other kind are passed over even
// when they fit, which lets the caller rank the two kinds.
const OutputName* find(std::string_view name, bool deck_named) {
  for (std::size_t k = 0; k < kOutputNameCount; ++k) {
    const OutputName& e = kOutputNames[k];
    if (e.deck_named == deck_named && *e.name != '\0' && output_name_matches(e, name)) return &e;
  }
  return nullptr;
}

}  // namespace

bool output_name_matches(const OutputName& entry, std::string_view file_name) {
  // Without this an empty pattern would match an empty file name.
  if (*entry.name == '\0') return false;
  // A stem names the files its writers build on it.
  if (entry.slot == 70 || entry.slot == 95) return file_name == entry.name;
  // The string from slot_pattern lives until the full expression ends, so the views that matches
  // cuts from it stay valid through the recursion.
  return matches(slot_pattern(entry), file_name);
}

const OutputName* match_output_name(std::string_view file_name) {
  // Fixed names and patterns first, the deck's names last.
  for (int pass = 0; pass < 2; ++pass) {
    // Two sweeps are needed because the deck pattern "*.out" stands above program names such as
    // "specimen_slope.out"; a single sweep in table order would return the deck entry for that
    // file.
    const bool deck = pass == 1;
    // The full name goes first, so "mem1.tmp" finds its own row "mem#.tmp" before its ending could
    // be taken for a staging one.
    if (const OutputName* e = find(file_name, deck)) return e;
    // One ending is taken off, once: "energy.out.tmp" gives the entry of "energy.out", while
    // "energy.out.tmp.part" finds none. The strict size test keeps a bare ".tmp" from being cut
    // down to an empty name.
    for (std::string_view tail : {std::string_view(".tmp"), std::string_view(".part")})
      if (file_name.size() > tail.size() && file_name.substr(file_name.size() - tail.size()) == tail)
        if (const OutputName* e = find(file_name.substr(0, file_name.size() - tail.size()), deck)) return e;
  }
  return nullptr;
}

// For an entry with a name, the result passes output_name_matches for that same entry:
// "mat_concrete_%.out" gives "mat_concrete_1.out" and "*.fsi" gives "x.fsi". The empty name of
// slot 101 gives an empty string, which matches nothing.
std::string output_name_example(const OutputName& entry) {
  std::string s;
  for (const char c : slot_pattern(entry)) {
    if (c == '#' || c == '%') s += '1';
    else if (c == '*') s += 'x';
    else s += c;
  }
  // The two '#' of a number field have just become "11"; this sets them to "01", so
  // "korvane_state00.k" yields "korvane_state01.k".
  if (entry.slot != 0) {
    // The number field as the writers fill it.
    const std::size_t dot = s.rfind('.');
    // The entry's name is tested because s no longer holds the "00". Each pattern character became
    // exactly one character, so the dot lies at the same index in both.
    if (dot != std::string::npos && dot >= 2 && std::string(entry.name).compare(dot - 2, 2, "00") == 0) {
      s[dot - 2] = '0';
      s[dot - 1] = '1';
    }
  }
  return s;
}

}  // namespace korvane
