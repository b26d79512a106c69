// A run continued from its store dump ends with the files of the run that
// was never interrupted, for one deck of every feature: each deck runs whole
// with its dump interval set to half its end time, then a fresh folder that
// holds only dump 1 and its archive continues from it with a deck that
// gives nothing but *TIME and the end time. Every file the two output
// folders hold is compared byte for byte (frames, text series, binary
// series, restart decks and their companions, particle files, lists),
// except:
//   korvane.info, gpu.info, korvane.launcher, korvane.mem: the run report,
//     the GPU report, the launcher and memory figures carry paths, clock
//     times, timings and the memory the process took;
//   korvane.attn, korvane.err: the attention log and the message file of
//     each run's own decks and set-up (the continued run reads other decks
//     and has no set-up; the start-up removes a stale message file);
//   korvane_databaseNN.bin/.dat: the dumps hold the timers and the heap
//     capacities of the run that wrote them, the archives pack the run
//     report;
//   dt.out is compared without its last column, the wall clock.
// Files the uninterrupted run wrote before its dump and that the archive
// does not carry may be missing from the continued folder: the frames
// before the dump, the decks the set-up writes for later runs
// (_node_merge_project.k) and the restart decks and companions of dump 1
// (korvane_state*01.*). Any other file missing from either folder fails.
// On the GPU path the uninterrupted run's emulated device has 2 worker
// threads, the continued run's 3. The rows run on a pool of workers; a row
// that fails names the file and where it differs (the line of a text, the
// chunk of a frame).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  const char* feature;
  const char* deck;     // under tests/decks, or @name: a deck of own_decks below
  const char* options;  // further options of both runs ("--gpu 0")
  int route;            // 0 deck reader, 1 keyword route
  bool dump_at_end;     // the dump interval is the end time: dump 1 at the end
  const char* more;     // commands the continuation deck must give besides *TIME
};

constexpr const char* kGpu = "--gpu 0";
const char* const kRouteOptions[] = {"", "--disable-new-parser"};

// One deck of every feature, the GPU path where the feature has one, and
// both deck routes for some.
const Row kRows[] = {
    // Elements of each family.
    {"linear hexahedra", "restart/block.k", "", 0, false, ""},
    {"linear hexahedra, keyword route", "restart/block.k", "", 1, false, ""},
    {"linear hexahedra, GPU path", "gpu/gpu_block.k", kGpu, 0, false, ""},
    {"linear tetrahedra", "verification/bar_wave_tetl.k", "", 0, false, ""},
    {"quadratic tetrahedra", "verification/bar_wave_tetq.k", "", 0, false, ""},
    {"mixed element orders", "elements/mixed_order.k", "", 0, false, ""},
    {"shells", "elements/shell_plate.k", "", 0, false, ""},
    {"shells, keyword route", "elements/shell_plate.k", "", 1, false, ""},
    {"shells under pressure", "verification/shell_plate_pressure_quads_10.k", "", 0, false, ""},
    {"springs", "connectors/spring_mass.k", "", 0, false, ""},
    {"metal with plastic strain", "restart/metal.k", "", 0, false, ""},
    {"metal with plastic strain, GPU path", "restart/metal.k", kGpu, 0, false, ""},
    {"equation of state, GPU path", "restart/sg.k", kGpu, 0, false, ""},
    {"cubic hexahedra, GPU path", "gpu/gpu_block_hexc.k", kGpu, 0, false, ""},
    {"linear tetrahedra, GPU path", "gpu/gpu_block_tetl.k", kGpu, 0, false, ""},
    {"prisms and shells, GPU path", "gpu/gpu_block_pril_shell.k", kGpu, 0, false, ""},
    // Contact.
    {"contact between bars", "restart/bars.k", "", 0, false, ""},
    {"contact of plates", "contact/plates_impact.k", "", 0, false, ""},
    {"contact between bars, GPU path", "restart/bars_gpu.k", "", 0, false, ""},
    {"contact through an eroded layer", "contact/bars_eroded_layer.k", "", 0, false, ""},
    {"contact through an eroded layer, GPU path", "contact/bars_eroded_layer.k", kGpu, 0, false, ""},
    {"contact of a teleported bar", "contact/bars_teleport.k", "", 0, false, ""},
    {"contact of element-free components", "contact/efc_cylinder_drop.k", "", 0, false, ""},
    {"contact of element-free cones", "contact/efc_cone_drop.k", "", 0, false, ""},
    // Rigid bodies, ties, connectors.
    {"rigid body impact", "restart/rigid_impact.k", "", 0, false, ""},
    {"rigid body impact, keyword route", "restart/rigid_impact.k", "", 1, false, ""},
    {"rigid body impact, GPU path", "restart/rigid_impact.k", kGpu, 0, false, ""},
    {"element-free rigid body", "rigid/element_free.k", "", 0, false, ""},
    {"spinning block", "restart/spin.k", "", 0, false, ""},
    {"two parts", "restart/two_parts.k", "", 0, false, ""},
    {"revolute joint", "restart/joint.k", "", 0, false, ""},
    {"pendulum", "rigid/pendulum.k", "", 0, false, ""},
    {"rigid body under a force and a moment", "rigid/load_force.k", "", 0, false, ""},
    {"rigid body teleported", "rigid/teleport.k", "", 0, false, ""},
    {"rigid plate dropped", "rigid/drop_plate.k", "", 0, false, ""},
    {"rigid connector", "rigid/connector.k", "", 0, false, ""},
    {"petrified tied blocks", "petrify/tied_blocks.k", "", 0, false, ""},
    {"petrified bar", "restart/petrify.k", "", 0, false, ""},
    {"ties failing", "restart/tie_failure.k", "", 0, false, ""},
    {"ties failing, keyword route", "restart/tie_failure.k", "", 1, false, ""},
    {"cohesive ties", "restart/tie_cohesive.k", "", 0, false, ""},
    {"tied bar", "merge/tie_bar.k", "", 0, false, ""},
    {"node-to-face ties", "merge/node_to_face.k", "", 0, false, ""},
    {"ties between element orders", "merge/mixed_order_tie.k", "", 0, false, ""},
    {"tied crack", "merge/tie_split_crack.k", "", 0, false, ""},
    {"rivet and damper", "restart/point_connectors.k", "", 0, false, ""},
    {"spot weld", "restart/spot_weld.k", "", 0, false, ""},
    {"lap joint", "connectors/lap_joint.k", "", 0, false, ""},
    {"glue line", "restart/glue_line.k", "", 0, false, ""},
    {"glue surface", "restart/glue_surface.k", "", 0, false, ""},
    {"bolt failure", "restart/bolt.k", "", 0, false, ""},
    // Boundary conditions and loads.
    {"prescribed motion", "restart/motion.k", "", 0, false, ""},
    {"prescribed motion by a function", "restart/motion_function.k", "", 0, false, ""},
    {"constraint codes", "motion/codes.k", "", 0, false, ""},
    {"periodic ring", "periodic/bar_ring.k", "", 0, false, ""},
    {"element activation", "restart/activate.k", "", 0, false, ""},
    {"added mass under a force", "added_mass/block_force.k", "", 0, false, ""},
    {"cable forces and surface smoothing", "restart/em_cable_smoothing.k", "", 0, false, ""},
    {"frequency cut-off", "restart/frequency_cutoff.k", "", 0, false, ""},
    {"mass damping", "preprocess/damping.k", "", 0, false, ""},
    // Blast and explosives.
    {"air blast", "restart/air_blast.k", "", 0, false, ""},
    {"air blast, GPU path", "restart/air_blast.k", kGpu, 0, false, ""},
    {"underwater explosion", "restart/undex.k", "", 0, false, ""},
    // The blast alone takes one step of the model: its dump falls at the end
    // time whatever the interval.
    {"one-dimensional blast", "@blast_1d", "", 0, true, ""},
    {"detonation, GPU path", "restart/detonation.k", kGpu, 0, false, ""},
    {"powder burn, GPU path", "materials/powder_chamber.k", kGpu, 0, false, ""},
    // Rebars.
    {"rebar pulled out", "restart/rebar_pull_out.k", "", 0, false, ""},
    {"rebar pulled out, GPU path", "restart/rebar_pull_out.k", kGpu, 0, false, ""},
    {"rebar failing", "restart/rebar_failure.k", "", 0, false, ""},
    {"rebar contact", "restart/rebar_contact.k", "", 0, false, ""},
    {"rebar cage", "rebar/cage_block.k", "", 0, false, ""},
    {"rebar hinge", "rebar/hinge_spin.k", "", 0, false, ""},
    {"bar dropped into a block", "rebar/bar_drop.k", "", 0, false, ""},
    // Thermal.
    {"heat through contact", "restart/thermal_contact.k", "", 0, false, ""},
    {"heat across ties", "restart/tie_heat.k", "", 0, false, ""},
    {"heat across ties, GPU path", "restart/tie_heat.k", kGpu, 0, false, ""},
    {"heat loads, keyword route", "thermal/block_heat.k", "", 1, false, ""},
    {"frictional heat of a sliding block", "thermal/block_slide_heat.k", "", 0, false, ""},
    {"radiation between plates", "thermal/facing_plates_radiation.k", "", 0, false, ""},
    // Mass scaling.
    {"regular mass scaling variants", "restart/sms_variants.k", "", 0, false, ""},
    {"selective mass scaling", "restart/sms_block.k", "", 0, false, ""},
    {"selective mass scaling, GPU path", "restart/sms_block.k", kGpu, 0, false, ""},
    {"selective mass scaling on a fixed base", "mass_scaling/sms_fixed_base.k", "", 0, false, ""},
    {"mass scaling variant", "mass_scaling/variant_block.k", "", 0, false, ""},
    {"selective mass scaling with erosion", "mass_scaling/sms_corner_erosion.k", "", 0, false, ""},
    // Node splitting, fragments, erosion, damage.
    {"crack through a plate", "restart/notched_plate.k", "", 0, false, ""},
    {"crack through a plate, keyword route", "restart/notched_plate.k", "", 1, false, ""},
    {"crack through a plate, GPU path", "restart/notched_plate.k", kGpu, 0, false, ""},
    {"split cubic hexahedra", "restart/bar_pull_hexc.k", "", 0, false, ""},
    {"split quadratic hexahedra", "restart/bar_pull_hexq.k", "", 0, false, ""},
    {"split cubic tetrahedra", "splitting/ctet_pair.k", "", 0, false, ""},
    {"split quadratic prisms", "splitting/qprism_pair.k", "", 0, false, ""},
    {"spinning block of cubic hexahedra splitting", "splitting/spinning_block_hexc.k", "", 0, false, ""},
    {"fragment lists and clean-ups", "restart/fragments.k", "", 0, false, ""},
    {"erosion by a damage card", "gpu/jc_taylor.k", "", 0, false, ""},
    {"erosion by a damage card, GPU path", "gpu/jc_taylor.k", kGpu, 0, false, ""},
    {"Taylor rod, GPU path", "gpu/taylor_jc.k", kGpu, 0, false, ""},
    {"regularised damage", "materials/regularised_pull_2.k", "", 0, false, ""},
    {"strain-limit damage", "splitting/bar_pull_strain.k", "", 0, false, ""},
    {"witness plate", "output/witness_taylor.k", "", 0, false, ""},
    // Particles and gas.
    {"particle domain", "@grains", "", 0, false, ""},
    {"particle domain, keyword route", "@grains", "", 1, false, ""},
    {"particle domain, GPU path", "@grains", kGpu, 0, false, ""},
    {"air particles, GPU path", "@gas_box", kGpu, 0, false, ""},
    {"smoothed particles, GPU path", "@water_column", kGpu, 0, false, ""},
    {"water tunnel, GPU path", "@water_tunnel", kGpu, 0, false, ""},
    {"smoothed-particle jet, GPU path", "@sph_jet", kGpu, 0, false, ""},
    {"explosive particles", "@explosive", "", 0, false, ""},
    {"explosive particles, GPU path", "@explosive", kGpu, 0, false, ""},
    {"elements into particles, GPU path", "health/cleanup_into_particles.k", kGpu, 0, false, ""},
    {"gas grid, GPU path", "@gas_plate", kGpu, 0, false, ""},
    {"gas grid, GPU path, keyword route", "@gas_plate", kGpu, 1, false, ""},
    {"water thrown at a plate, GPU path", "@water_on_plate", kGpu, 0, false, ""},
    {"grains settling on a floor, GPU path", "@grains_on_floor", kGpu, 0, false, ""},
    // Initial state, meshing and forming.
    {"initial state", "restart/initial_state.k", "", 0, false, ""},
    {"sheet forming", "restart/sheet_forming.k", "", 0, false, ""},
    {"springback", "restart/springback.k", "", 0, false, "*SPRINGBACK\n0.1, 1.2e-5, 0.9\n"},
    {"slab cut off", "restart/slab_plate.k", "", 0, false, ""},
    {"blank trimmed", "restart/trim_blank.k", "", 0, false, ""},
    {"plate with a hole trimmed", "trim/hole_plate.k", "", 0, false, ""},
    {"prism sheet", "forming/sheet_prism.k", "", 0, false, ""},
    {"hexahedron sheet", "forming/sheet_hex.k", "", 0, false, ""},
    {"generated irregular box", "@wedge", "", 0, false, ""},
    {"generated packed spheres", "@pebbles", "", 0, false, ""},
    // Sensors and output commands.
    {"sensor path", "restart/path_bar.k", "", 0, false, ""},
    {"user collections", "restart/collection.k", "", 0, false, ""},
    {"user outputs", "restart/user_output.k", "", 0, false, ""},
    {"sensors", "output/sensor_block.k", "", 0, false, ""},
    {"sections", "output/section_block.k", "", 0, false, ""},
    {"sections of a cantilever", "output/section_cantilever.k", "", 0, false, ""},
    {"frames of two blocks", "output/frames_two_blocks.k", "", 0, false, ""},
    {"J-integral", "output/j_integral_strip.k", "", 0, false, ""},
    {"largest shear", "output/max_shear_block.k", "", 0, false, ""},
    {"mode shapes", "output/eigenmode_cube.k", "", 0, false, ""},
    // The dump at the end time.
    {"dump at the end time", "restart/block.k", "", 0, true, ""},
    {"dump at the end time, GPU path", "gpu/gpu_block.k", kGpu, 0, true, ""},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(trim(f));
  return out;
}

bool data_line(const std::string& l) {
  const std::string t = trim(l);
  return !t.empty() && t[0] != '#' && t[0] != '$' && t[0] != '*';
}

// The deck with its dump interval (third field of the *OUTPUT line) set to
// half the end time, or to the end time; a deck without *OUTPUT gets one
// with ten frames. The end time as the deck writes it goes to `end`.
std::string with_dump(const std::string& deck, bool at_end, std::string& end, std::string& why) {
  std::vector<std::string> lines = lines_of(deck);
  std::string keyword;
  double t = 0.0;
  size_t output_line = 0;
  bool output = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string l = trim(lines[i]);
    if (!l.empty() && l[0] == '*') {
      keyword = l.substr(0, l.find_first_of(" \t,"));
      continue;
    }
    if (!data_line(l)) continue;
    if (keyword == "*TIME" && end.empty()) end = split_fields(l)[0];
    if (keyword == "*OUTPUT" && !output) output = true, output_line = i;
    keyword.clear();
  }
  if (end.empty()) {
    why = "no end time";
    return {};
  }
  char* stop = nullptr;
  t = std::strtod(end.c_str(), &stop);
  if (stop == end.c_str() || !(t > 0.0)) {
    why = "end time " + end + " is no positive number";
    return {};
  }
  char dump[40];
  std::snprintf(dump, sizeof dump, "%.9g", at_end ? t : t / 2.0);
  if (!output) {
    char out[120];
    std::snprintf(out, sizeof out, "*OUTPUT\n%.9g, %.9g, %s, 0", t / 10.0, t / 20.0, dump);
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size() && at == lines.size(); ++i)
      if (trim(lines[i]).rfind("*END", 0) == 0) at = i;
    lines.insert(lines.begin() + static_cast<long>(at), out);
  } else {
    std::vector<std::string> f = split_fields(lines[output_line]);
    while (f.size() < 3) f.push_back("0");
    f[2] = dump;
    std::string joined;
    for (size_t k = 0; k < f.size(); ++k) joined += (k ? ", " : "") + f[k];
    lines[output_line] = joined;
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Relative paths of the regular files below a folder.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

bool left_out(const std::string& name) {
  static const std::set<std::string> kLeftOut = {"korvane.info", "gpu.info", "korvane.launcher", "korvane.mem",
                                                 "korvane.attn", "korvane.err"};
  static const std::regex kDump(R"(korvane_database\d\d\.(bin|dat))");
  return kLeftOut.count(name) != 0 || std::regex_match(name, kDump);
}

int frame_number(const std::string& name) {
  static const std::regex kFrame(R"(korvane_(\d{4})\.zel)");
  std::smatch m;
  return std::regex_match(name, m, kFrame) ? std::stoi(m[1]) : -1;
}

// Written by the uninterrupted run before its dump and archive, and not in
// the archive (frames before the dump, decks the set-up writes for later
// runs), or the restart deck and companions written with dump 1.
bool before_the_dump(const fs::path& whole, const std::string& name) {
  static const std::regex kFirstRestart(R"(korvane_state[a-z_]*01\.(k|bin))");
  if (std::regex_match(fs::path(name).filename().string(), kFirstRestart)) return true;
  return fs::last_write_time(whole / name) <= fs::last_write_time(whole / "korvane_database01.dat");
}

std::string without_last_column(const std::string& text) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    const size_t end = line.find_last_not_of(' ');
    const size_t cut = end == std::string::npos ? std::string::npos : line.find_last_of(' ', end);
    out += (line.rfind('#', 0) == 0 || cut == std::string::npos ? line : line.substr(0, cut)) + "\n";
  }
  return out;
}

// Where two texts part: the first line that differs.
std::string text_difference(const std::string& a, const std::string& b) {
  const auto la = lines_of(a), lb = lines_of(b);
  for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
    const std::string x = i < la.size() ? la[i] : "(none)", y = i < lb.size() ? lb[i] : "(none)";
    if (x != y) return "line " + std::to_string(i + 1) + ":\n    whole: " + x.substr(0, 200) + "\n    cont:  " + y.substr(0, 200);
  }
  return "same lines, other bytes";
}

// Where two frames part: the first chunk that differs.
std::string frame_difference(const fs::path& a, const fs::path& b) {
  const bool header = a.filename() == "korvane.zel";
  const auto fa = zel_reader::read(a.string(), header), fb = zel_reader::read(b.string(), header);
  if (!fa.error.empty() || !fb.error.empty()) return "unreadable: " + fa.error + " / " + fb.error;
  for (size_t k = 0; k < std::max(fa.chunks.size(), fb.chunks.size()); ++k) {
    if (k >= fa.chunks.size() || k >= fb.chunks.size())
      return std::to_string(fa.chunks.size()) + " chunks against " + std::to_string(fb.chunks.size());
    const auto &x = fa.chunks[k], &y = fb.chunks[k];
    if (x.tag != y.tag || x.payload != y.payload) {
      size_t at = 0;
      while (at < std::min(x.payload.size(), y.payload.size()) && x.payload[at] == y.payload[at]) ++at;
      return "chunk " + std::to_string(k) + " (tag " + std::to_string(x.tag) + " against " + std::to_string(y.tag) +
             ", " + std::to_string(x.payload.size()) + " and " + std::to_string(y.payload.size()) +
             " bytes) from byte " + std::to_string(at);
    }
  }
  return "same chunks, other bytes";
}

// The GPU path's emulated device runs on `workers` threads: the
// uninterrupted run on 2, the continued one on 3 (results do not depend on
// the count).
int run_in(const fs::path& dir, const std::string& args, const std::string& log, int workers) {
  const std::string cmd = "cd '" + dir.string() + "' && KORVANE_GPU_EMULATION=threads=" + std::to_string(workers) +
                          " timeout -k 2 120 '" +
                          KORVANE_BINARY + "' " + args + " >'" + log + "' 2>&1 </dev/null";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// Decks of the table that no other test reads (they live here, not in
// tests/decks, whose smallest deck of each command other tests take as
// their base). The slab decks put a plate of hexahedra in front.
std::string slab(int n, double a, double z0, double z1) {
  std::ostringstream d;
  d.precision(10);
  auto node = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d << node(i, j, k) << ", " << a * i / n << ", " << a * j / n << ", " << (k ? z1 : z0) << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      d << 1 + i + n * j << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0)
        << ", " << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", "
        << node(i + 1, j + 1, 1) << ", " << node(i, j + 1, 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"slab\"\n1, 1\n";
  return d.str();
}

// The gas grid's plate: 2 x 2 hexahedra 0.1 thick at x = 0.8 over 0.5 x 0.5.
std::string gas_plate() {
  std::ostringstream d;
  d << "*NODE\n";
  int id = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) d << ++id << ", " << 0.8 + 0.1 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
  auto node = [](int i, int j, int k) { return 1 + i + 2 * j + 6 * k; };
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      d << ++e << ", 1, " << node(0, j, k) << ", " << node(1, j, k) << ", " << node(1, j + 1, k) << ", "
        << node(0, j + 1, k) << ", " << node(0, j, k + 1) << ", " << node(1, j, k + 1) << ", " << node(1, j + 1, k + 1)
        << ", " << node(0, j + 1, k + 1) << "\n";
  return d.str();
}

const std::map<std::string, std::string>& own_decks() {
  static const std::map<std::string, std::string> decks = {
      {"blast_1d", R"(# A 1 kg TNT charge in cold air, the one-dimensional blast solver alone
# (12 m in 1200 cells, written every 2 cells).
*UNIT_SYSTEM
SI
*TIME
2.0e-3, 0.6
*OUTPUT
2.0e-4, 1.0e-4, 1.0e-3, 0
*CFD_GAS
1
USER, 0, 0
1.2, 1.4, 10.0, 711.14, 0.0
*CFD_HE
2
TNT, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0
*CFD_BLAST_1D
1, 0, 1, 2
1.0, 0.0, 12.0, 11.0, 1200, 2
0.0, 0.0, 0.0, 400, 0.5
*END
)"},
      {"grains", R"(# 300 grains of soil in a box of a particle domain, moving at 3 m/s along
# y; those in the geometry x <= 0.5 are driven at 2 m/s along x from
# t = 3e-4 s on (the step held at 10 us).
*UNIT_SYSTEM
SI
*TIME
1.0e-3, 0.0, 0.0, 1.0e-5
*OUTPUT
1.0e-4, 5.0e-5, 5.0e-4, 0
*PARTICLE_DOMAIN
0, 0, 300, 0.0, 1.0e9, 0.0, 0.0, 0.0
-2, -2, -2, 3, 3, 3
0, 0, 0, 0, 0, 0
0.0, 0, 0
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 1.0, 1.0, 1.0
*PARTICLE_SOIL
"grains"
1, 300
USER, 5, 0, 0, 0, 0, 0, 0
2000.0, 1.0e6, 0.5, 0.0, 0.01, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*INITIAL_VELOCITY
G, 5, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*CURVE
78
0.0, 2.0
1.0, 2.0
*GEOMETRY_BOX
9
0.0, 0.0, 0.0, 0.5, 1.0, 1.0
*BC_MOTION
1
G, 9, 2, 0, 0, 0, 3.0e-4, 0.0
1, 1, 78, 0.5, 0
*END
)"},
      {"gas_box", R"(# Air particles in a closed unit box (2000 particles).
*UNIT_SYSTEM
SI
*TIME
4.0e-4
*OUTPUT
4.0e-5, 4.0e-5, 2.0e-4, 0
*PARTICLE_DOMAIN
0, 0, 2000, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 1.0, 1.0, 1.0
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
5
-1.0, -1.0, -1.0, 2.0, 2.0, 2.0
*PARTICLE_AIR
"air"
1, 0
AIR, 5, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*END
)"},
      {"water_column", R"(# A column of smoothed-particle water (0.1 x 0.01 x 0.1 m) collapsing under
# gravity in a closed tank 0.6 m long.
*UNIT_SYSTEM
SI
*TIME
0.03
*OUTPUT
3.0e-3, 3.0e-3, 0.015, 0
*MAT_FLUID
"water"
2, 1000.0, 2.0e5
*BC_SYMMETRY
7, 0, 0, 0, 0.0
*LOAD_GRAVITY
3, 4, 0, 0, 9.81
*CURVE
4
0.0, 1.0
100.0, 1.0
*PARTICLE_DOMAIN
0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.6, 0.01, 0.3
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 0.1, 0.01, 0.1
*PARTICLE_SPH
"water"
3, 800
2, 5, 2, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*END
)"},
      {"water_tunnel", R"(# Water flowing at 1.5 m/s through a channel 0.01 m square, open at both
# ends of a 2 m domain, its inflow layer renewed by the water tunnel.
*UNIT_SYSTEM
SI
*TIME
0.02
*OUTPUT
2.0e-3, 1.0e-3, 0.01, 0
*MAT_FLUID
"water"
2, 1000.0, 2.0e6
*PARTICLE_DOMAIN
0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 2.0, 0.01, 0.01
0, 1, 1, 0, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 0.9, 0.01, 0.01
*PARTICLE_SPH
"water"
3, 800
2, 5, 2, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*SPH_WATER_TUNNEL
"tunnel"
3
1.5, 0.0
*END
)"},
      {"gas_plate", R"(# A box of gas at twice the ambient pressure on the gas grid (cells of
# 0.05) whose wall at x = 0.8 is a steel plate of 2 x 2 hexahedra.
*UNIT_SYSTEM
SI
*TIME
1.0e-3
*OUTPUT
1.0e-4, 1.0e-4, 5.0e-4, 0
)" + gas_plate() + R"(*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"plate"
1, 1
*GEOMETRY_BOX
1
-1, -1, -1, 0.8, 1, 1
*CFD_DOMAIN
1, 2
P, 1, 0.05, 1, 5, 0, 0, 0
0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0
1, 1, 1, 1, 1, 1
0, 0, 0
*CFD_GAS
1
USER, 1, 0
2.4, 1.4, 5.0e5, 0, 0
*END
)"},
      {"sph_jet", R"(# A copper jet of smoothed particles (4 mm radius, 40 mm long on the z axis)
# stretching at 2000 + 5e4 (z - 0.02) m/s, followed by the jet command.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*OUTPUT
2.5e-6, 2.5e-6, 5.0e-6, 0
*MAT_JC
"copper"
2, 8960.0, 1.24e11, 0.34, 0, 0, 0, 0
9.0e7, 2.92e8, 0.31, 0.025, 1.09, 293.0, 1356.0, 1.0
*PARTICLE_DOMAIN
0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0
-0.03, -0.03, -0.03, 0.03, 0.03, 0.1
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_PIPE
5
0.0, 0.0, 0.0, 0.0, 0.0, 0.04, 0.0, 0.004
0.0, 0.004, 0.0, 0.0, 0.0, 0.0
*PARTICLE_SPH
"jet"
3, 800
2, 5, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*INITIAL_VELOCITY
DP, 3, 0.0, 0.0, 2000.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.02, 0.0, 0.0, 5.0e4
*PARTICLE_SPH_JET
3, 1
0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0
1500.0, 0.0, 0.0, 0.0, 0.0, 0.0
*END
)"},
      {"explosive", R"(# A TNT charge filling a closed box of 0.2 x 0.1 x 0.1 m (3000 particles)
# lit at the corner x = 0.2, y = z = 0.
*UNIT_SYSTEM
SI
*TIME
4.0e-5
*OUTPUT
4.0e-5, 4.0e-6, 2.0e-5, 0
*PARTICLE_DOMAIN
0, 0, 3000, 0, 0, 0.0, 0.0, 0.0
0, 0, 0, 0.2, 0.1, 0.1
1, 1, 1, 1, 1, 1
0.0, 0, 0
*GEOMETRY_BOX
6
0, 0, 0, 0.2, 0.1, 0.1
*PARTICLE_HE
"charge"
2, 0
TNT, 6, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*PARTICLE_DETONATION
"corner"
7
0.2, 0.0, 0.0, 0.0, 0.0, 0, 0, 2
*END
)"},
      {"wedge", R"(# A wedge of 4 x 4 x 2 hexahedra generated from its eight corners, moving
# at 10 m/s.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*COMPONENT_BOX_IRREGULAR
"wedge"
1, 1, 4, 4, 2, 0
0.0, 0.0, 0.0, 0.1, 0.0, 0.0
0.12, 0.1, 0.0, 0.0, 0.1, 0.0
0.0, 0.0, 0.05, 0.1, 0.0, 0.03
0.12, 0.1, 0.03, 0.0, 0.1, 0.05
9, 0.05, -0.01, 0.0, 0, 0.0, 0.0, 0.0
*MAT_ELASTIC
1, 7850.0, 210.0e9, 0.3
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -10.0
0.0, 0.0, 0.0
*END
)"},
      {"pebbles", R"(# Spheres packed in a box of 0.04 m, falling at 10 m/s.
*UNIT_SYSTEM
SI
*TIME
1.0e-5
*GEOMETRY_BOX
5
0.0, 0.0, 0.0, 0.04, 0.04, 0.04
*COMPONENT_SPHERE_PREPACKED
"pebbles"
5, 1, 2, 0, 0, 0
5, 0.004, 0.0
*MAT_ELASTIC
1, 2600.0, 50.0e9, 0.25
*PART
1, 1
*INITIAL_VELOCITY
P, 1, 0.0, 0.0, -10.0
0.0, 0.0, 0.0
*END
)"},
      {"water_on_plate", R"(# Smoothed-particle water (a block of 300) thrown at 5 m/s onto a free steel
# plate of 6 x 6 hexahedra, in contact with its faces (contact type 1).
*UNIT_SYSTEM
SI
*TIME
0.005
*OUTPUT
0.0005, 0.0005, 0.0025, 0
)" + slab(6, 0.3, 0.0, 0.02) + R"(1, 1
*MAT_FLUID
"water"
2, 1000.0, 2.0e6
*PARTICLE_DOMAIN
P, 1, 300, 0.0, 1e10, 0.0, 0.0, 0.0
-1.0, -1.0, -1.0, 2.0, 2.0, 2.0
0, 0, 0, 0, 0, 0
0.0, 1, 0
*GEOMETRY_BOX
5
0.1, 0.1, 0.025, 0.2, 0.2, 0.075
*PARTICLE_SPH
"water"
3, 300
2, 5, 2, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*INITIAL_VELOCITY
DP, 3, 0.0, 0.0, -5.0
0, 0, 0, 0, 0, 0, 0
*END
)"},
      {"grains_on_floor", R"(# 400 grains of soil settling under gravity on a fixed steel floor of 6 x 6
# hexahedra, in contact with its faces (contact type 1) with friction.
*UNIT_SYSTEM
SI
*TIME
0.02
*OUTPUT
0.002, 0.002, 0.01, 0
)" + slab(6, 1.0, 0.05, 0.1) + R"(1, 1
*BC_MOTION
1
P, 1, 7, 0, 0, 0, 0.0, 0.0
*LOAD_GRAVITY
3, 4, 0, 0, 9.81
*CURVE
4
0.0, 1.0
100.0, 1.0
*PARTICLE_DOMAIN
P, 1, 400, 0.5, 1.0e9, 0.0, 0.0, 0.0
0, 0, 0, 1, 1, 1
1, 1, 1, 1, 1, 1
0.0, 1, 0
*GEOMETRY_BOX
5
0, 0, 0.1, 1, 1, 0.6
*PARTICLE_SOIL
"soil"
1, 0
USER, 5, 0, 0, 0, 0, 0, 0
2000.0, 1.0e6, 0.5, 0.3, 0.5, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*END
)"},
  };
  return decks;
}

// The faults of one row; empty when the continued run repeats the whole one.
std::vector<std::string> run_row(const Row& row, const fs::path& dir) {
  std::vector<std::string> faults;
  std::string end, why;
  const std::string name = row.deck;
  const std::string text = name[0] == '@' ? own_decks().at(name.substr(1))
                                          : read_file_text(std::string(KORVANE_TEST_DECKS) + "/" + name);
  const std::string deck = with_dump(text, row.dump_at_end, end, why);
  if (deck.empty()) return {"deck " + std::string(row.deck) + ": " + why};
  const fs::path whole = dir / "whole", cont = dir / "cont";
  fs::create_directories(whole);
  fs::create_directories(cont);
  std::ofstream(dir / "deck.k", std::ios::binary) << deck;
  std::ofstream(dir / "cont.k", std::ios::binary) << "*TIME\n" << end << "\n" << row.more << "*END\n";
  const std::string options = std::string(kRouteOptions[row.route]) + " " + row.options + " ";
  const auto log = [&](const char* name) { return (dir / name).string(); };
  if (const int st = run_in(whole, options + "-i ../deck.k -o .", log("whole.log"), 2); st != 0)
    return {"the uninterrupted run ended with " + std::to_string(st) + ":\n" + read_file_text(log("whole.log"))};
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) {
    if (!fs::exists(whole / f)) return {std::string("the uninterrupted run wrote no ") + f};
    fs::copy_file(whole / f, cont / f);
  }
  if (const int st = run_in(cont, options + "-i ../cont.k -d korvane_database01.bin -o .", log("cont.log"), 3); st != 0)
    return {"the continued run ended with " + std::to_string(st) + ":\n" + read_file_text(log("cont.log"))};

  const std::set<std::string> a = files_below(whole), b = files_below(cont);
  int first_continued_frame = 1 << 30;
  for (const std::string& n : b)
    if (frame_number(n) >= 1) first_continued_frame = std::min(first_continued_frame, frame_number(n));
  // From a dump at the end time there is nothing left to write.
  if (first_continued_frame == 1 << 30 && !row.dump_at_end) faults.push_back("the continued run wrote no frame");
  std::set<std::string> names = a;
  names.insert(b.begin(), b.end());
  int compared = 0;
  for (const std::string& n : names) {
    if (left_out(fs::path(n).filename().string())) continue;
    if (b.count(n) == 0) {
      if (!before_the_dump(whole, n)) faults.push_back(n + " is missing from the continued run");
      continue;
    }
    if (a.count(n) == 0) {
      faults.push_back(n + " was written by the continued run only");
      continue;
    }
    std::string x = read_file_text((whole / n).string()), y = read_file_text((cont / n).string());
    if (n == "dt.out") x = without_last_column(x), y = without_last_column(y);
    ++compared;
    if (x == y) continue;
    const bool frame = n.size() > 4 && n.substr(n.size() - 4) == ".zel";
    const bool binary = frame || x.find('\0') != std::string::npos || y.find('\0') != std::string::npos;
    faults.push_back(n + " differs: " +
                     (frame ? frame_difference(whole / n, cont / n)
                            : binary ? std::to_string(x.size()) + " bytes against " + std::to_string(y.size())
                                     : text_difference(x, y)));
  }
  if (b.count("energy.out") == 0) faults.push_back("no energy.out compared");
  if (compared < 4) faults.push_back("only " + std::to_string(compared) + " files compared");
  return faults;
}

// Every row: the continued run's folder holds the uninterrupted run's
// files from the dump on, byte for byte.
TEST(ContinuationTable, EveryFeatureContinuesFromItsDumpAsTheUninterruptedRun) {
  const fs::path root = fs::temp_directory_path() / ("korvane_continuation_" + std::to_string(getpid()));
  fs::remove_all(root);
  const size_t rows = std::size(kRows);
  std::vector<std::vector<std::string>> faults(rows);
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i; (i = next++) < rows;) {
      const fs::path dir = root / ("row" + std::to_string(i));
      faults[i] = run_row(kRows[i], dir);
      if (faults[i].empty()) fs::remove_all(dir);
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 6u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  fs::remove_all(root);

  std::set<std::string> features;
  size_t failed = 0;
  for (size_t i = 0; i < rows; ++i) {
    std::string f = kRows[i].feature;
    features.insert(f.substr(0, f.find(',')));
    if (faults[i].empty()) continue;
    ++failed;
    std::string text;
    for (const std::string& x : faults[i]) text += "\n  " + x;
    ADD_FAILURE() << kRows[i].feature << " (" << kRows[i].deck << (kRows[i].options[0] ? ", GPU path" : "")
                  << (kRows[i].route ? ", keyword route" : "") << "):" << text;
  }
  std::printf("%zu rows, %zu features, %zu rows differ\n", rows, features.size(), failed);
  ::testing::Test::RecordProperty("rows", static_cast<int>(rows));
}

}  // namespace
