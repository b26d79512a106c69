#include "solver/report/file_names.h"
#include "solver/report/error.h"

#include "solver/store/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace korvane {

const FileSlot kFileSlots[] = {
    {1, "energy.out", true},
    {2, "contact.out", true},
    {3, "rigid.out", true},
    {4, "prescribed.out", true},
    {5, "node.out", true},
    {6, "element.out", true},
    {7, "part.out", true},
    {8, "pblast_contact.out", true},
    {9, "pblast.out", true},
    {11, "korvane.info", false},
    {13, "korvane.launcher", false},
    {15, "dt.out", true},
    {16, "korvane_database00.bin", false},
    {17, "korvane_state00.k", false},
    {20, "spr.out", true},
    {21, "spring.out", true},
    {22, "merge.out", true},
    {23, "rigid_body_joint.out", true},
    {25, "korvane.bnfo", false},
    {27, "sensor.out", true},
    {28, "connector_rigid.out", true},
    {29, "prescribed_thermal.out", true},
    {30, "coordinate_system.out", true},
    {31, "korvane_state00.bin", false},
    {32, "pblast_sensor.out", true},
    {33, "korvane.err", false},
    {34, "psoil.out", true},
    {35, "psoil_contact.out", true},
    {37, "sensor_rebar.out", true},
    {38, "rebar.out", true},
    {39, "korvane.idx", false},
    {40, "eroded_elements.info", false},
    {41, "powder_burn.out", true},
    {42, "korvane_state_blast00.bin", false},
    {45, "add_mass.out", true},
    {46, "particle_domain.out", true},
    {47, "particle_sub_domain.out", true},
    {48, "korvane_state_velo00.bin", false},
    {49, "particle_contact.out", true},
    {50, "particle_sensor.out", true},
    {51, "korvane_state_particle00.bin", false},
    {52, "load_force.out", true},
    {53, "load_pressure.out", true},
    {54, "korvane_state_bolt00.k", false},
    {55, "glue_surface.out", false},
    {56, "sph_sensor.out", true},
    {57, "spot_weld.out", true},
    {58, "glue_line.out", true},
    {59, "section.out", true},
    {60, "korvane_state_rebar00.k", false},
    {61, "J_integral.out", true},
    {62, "load_thermal_surface.out", true},
    {63, "load_thermal_body.out", true},
    {64, "sensor_thickness.out", false},
    {65, "sensor_part.out", true},
    {66, "damper.out", true},
    {67, "force_interact.out", true},
    {68, "korvane_state_merge00.k", false},
    {69, "korvane_state_sensor00.k", false},
    {70, "sph_jet", false},
    {71, "sph_jet.out", false},
    {72, "solution_errors.out", false},
    {73, "design_variables.out", false},
    {74, "witness.out", true},
    {75, "contact_force.out", true},
    {76, "va.out", false},
    {77, "korvane_interact.log", false},
    {78, "korvane_interact.txt", false},
    {79, "apollo.out", false},
    {80, "undex.out", false},
    {81, "sensor_air_blast.out", true},
    {82, "korvane_state_mesh00.k", false},
    {83, "korvane_state_contact00.k", false},
    {84, "frequency_cutoff.out", true},
    {85, "particle_sph_jet_lsc.out", false},
    {86, "cfd_sensor.out", true},
    {87, "cfd.out", true},
    {88, "korvane_state_cfd00.bin", false},
    {89, "_node_merge_project.k", true},
    {90, "_command_file.k", false},
    {91, "_contact_wear.k", true},
    {92, "korvane_state_spring00.k", false},
    {93, "bolt_force.out", true},
    {94, "cfd_reactive_particle.out", true},
    {95, "_node_contact_project_", true},
    {96, "load_pressure_sph.out", true},
    {97, "cfd_contact.out", true},
    {98, "load_em_cable.out", true},
    {99, "load_surface_smoothing.out", true},
    {100, "_cfd_face_data.k", false},
    {101, "", false},
    {102, "powder_burn_shape_function.out", true},
    {103, "vaa_edge_face_set.k", false},
    {104, "data.txt", false},
};
const std::size_t kFileSlotCount = sizeof(kFileSlots) / sizeof(kFileSlots[0]);

FileNames& file_names() {
  static FileNames block;
  return block;
}

bool set_output_folder(std::string_view folder) {
  folder = trim_right(folder);
  if (folder.size() >= 1000) return false;
  return file_names().output_folder.assign(folder);
}

void output_file_names() {
  FileNames& fn = file_names();
  fn.output_folder_length = static_cast<std::int32_t>(fn.output_folder.view().size());
  if (fn.output_folder_length != 0 && fn.output_folder_length < 1000) {
    ++fn.output_folder_length;
    fn.output_folder[static_cast<std::size_t>(fn.output_folder_length - 1)] = '/';
  }
  const std::size_t n = static_cast<std::size_t>(fn.output_folder_length);
  for (auto& s : fn.file_name) {
    s.clear();
    for (std::size_t i = 0; i < n; ++i) s[i] = fn.output_folder[i];
  }
  for (std::size_t k = 0; k < kFileSlotCount; ++k) {
    auto& s = fn.slot(kFileSlots[k].slot);
    std::string_view name = kFileSlots[k].name;
    for (std::size_t i = 0; i < name.size() && n + i < 1000; ++i) s[n + i] = name[i];
  }
}

std::string file_name_path(int k) { return file_names().slot(k).str(); }

std::string output_path(std::string_view name) {
  const FileNames& fn = file_names();
  return std::string(fn.output_folder.raw().substr(0, static_cast<std::size_t>(fn.output_folder_length))) +
         std::string(name);
}

namespace {

std::mutex& decks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::filesystem::path>& decks() {
  static std::vector<std::filesystem::path> d;
  return d;
}

std::filesystem::path real_path(std::string_view p) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
  if (ec) r = std::filesystem::absolute(std::filesystem::path(p), ec).lexically_normal();
  return r;
}

}  // namespace

void register_input_deck(std::string_view path) {
  std::lock_guard<std::mutex> lock(decks_mutex());
  decks().push_back(real_path(path));
}

void clear_input_decks() {
  std::lock_guard<std::mutex> lock(decks_mutex());
  decks().clear();
}

bool is_input_deck(std::string_view path) {
  if (trim_right(path).empty()) return false;
  std::filesystem::path p = real_path(trim_right(path));
  auto same = [&](const std::filesystem::path& d) {
    std::error_code ec;
    return (std::filesystem::equivalent(p, d, ec) && !ec) || p == d;
  };
  {
    std::lock_guard<std::mutex> lock(decks_mutex());
    for (const auto& d : decks())
      if (same(d)) return true;
  }
  // The deck files the keyword store has read (200 characters per entry).
  const auto files = db_segment(ip_file_list);
  if (files.data() && files.size() > 0) {
    for (std::int64_t k = 0; k + 200 <= files.size(); k += 200) {
      std::string_view name = trim(std::string_view(files.data() + k, 200));
      if (!name.empty() && same(real_path(name))) return true;
    }
  }
  return false;
}

namespace {

// Position of the "00" number field in a slot text, or npos.
std::size_t number_field(std::string_view s) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::string_view::npos;
  return dot - 2;
}

void put_number(std::string& s, std::size_t at, int number) {
  if (number < 0) number = 0;
  number %= 100;
  s[at] = static_cast<char>('0' + number / 10);
  s[at + 1] = static_cast<char>('0' + number % 10);
}

}  // namespace

void set_number_field(int k, int number) {
  std::string s = file_name_path(k);
  std::size_t at = number_field(s);
  if (at == std::string::npos) return;
  put_number(s, at, number);
  (void)file_names().slot(k).assign(s);
}

std::string numbered_path(int k, int number) {
  std::string s = file_name_path(k);
  std::size_t at = number_field(s);
  if (at != std::string::npos) put_number(s, at, number);
  return s;
}

namespace {

void remove_quietly(const std::string& path) {
  if (path.empty() || is_input_deck(path)) return;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return;
  std::filesystem::remove(path, ec);
}

}  // namespace

void delete_old_out_files() {
  for (std::size_t i = 0; i < kFileSlotCount; ++i)
    if (kFileSlots[i].removed) remove_quietly(file_name_path(kFileSlots[i].slot));
}

void remove_start_files() {
  remove_quietly(".korvane.command");
  remove_quietly(file_name_path(33));
  remove_quietly(file_name_path(40));
  remove_quietly(file_name_path(39));
}

namespace {

// Whether a file name is one the result or dump writers produce.
bool result_file_name(std::string name) {
  for (const char* suffix : {".tmp", ".part"}) {
    const std::string x(suffix);
    if (name.size() > x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0) name.resize(name.size() - x.size());
  }
  auto digits = [&](std::size_t from, std::size_t n) {
    if (name.size() < from + n) return false;
    for (std::size_t k = from; k < from + n; ++k)
      if (name[k] < '0' || name[k] > '9') return false;
    return true;
  };
  if (name == "korvane.zel") return true;
  if (name.size() == 16 && name.rfind("korvane_", 0) == 0 && digits(8, 4) && name.compare(12, 4, ".zel") == 0)
    return true;
  if (name.size() == 22 && name.rfind("korvane_database", 0) == 0 && digits(16, 2) && name.compare(18, 4, ".bin") == 0)
    return true;
  // Text series, run report, message and attention files, the store's
  // scratch and memory files, and the numbered dump companions.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".out") == 0) return true;
  for (const char* fixed : {"korvane.attn", "korvane.mem", "mem", "mem1", "mem2", "korvane_interact.log"})
    if (name == fixed) return true;
  for (std::size_t i = 0; i < kFileSlotCount; ++i) {
    const std::string slot = kFileSlots[i].name;
    if (slot.empty()) continue;
    if (name == slot) return true;
    const std::size_t at = number_field(slot);
    if (at != std::string::npos && slot.compare(at, 2, "00") == 0 && name.size() == slot.size() && digits(at, 2) &&
        name.compare(0, at, slot, 0, at) == 0 && name.compare(at + 2, std::string::npos, slot, at + 2, std::string::npos) == 0)
      return true;
  }
  return false;
}

std::filesystem::path output_folder_path() {
  std::error_code ec;
  const std::string named = output_path("");
  std::filesystem::path out = std::filesystem::weakly_canonical(named.empty() ? std::string(".") : named, ec);
  if (ec) return {};
  if (!out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace

bool written_file_name(std::string_view name) { return result_file_name(std::string(name)); }

std::vector<std::string> input_decks_named_as_results() {
  std::vector<std::string> found;
  std::error_code ec;
  const std::filesystem::path out = output_folder_path();
  if (out.empty()) return found;
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(decks_mutex());
    for (const auto& d : decks()) paths.push_back(d.string());
  }
  const auto files = db_segment(ip_file_list);
  if (files.data())
    for (std::int64_t k = 0; k + 200 <= files.size(); k += 200)
      paths.emplace_back(trim_right(std::string_view(files.data() + k, 200)));
  for (const std::string& d : paths) {
    if (d.empty()) continue;
    const std::filesystem::path p = std::filesystem::weakly_canonical(d, ec);
    // Restart decks and their companions are written to be read by the next
    // run: their writers leave a deck of that name as it is.
    if (ec || p.parent_path() != out || !result_file_name(p.filename().string()) ||
        p.filename().string().rfind("korvane_state", 0) == 0)
      continue;
    if (std::find(found.begin(), found.end(), p.string()) == found.end()) found.push_back(p.string());
  }
  return found;
}

std::vector<std::string> folders_named_as_results() {
  std::vector<std::string> found;
  const std::filesystem::path out = output_folder_path();
  std::error_code ec;
  if (out.empty()) return found;
  for (std::filesystem::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (std::filesystem::is_directory(status) && result_file_name(it->path().filename().string()))
      found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void remove_result_links() {
  const std::filesystem::path out = output_folder_path();
  std::error_code ec;
  if (out.empty()) return;
  std::vector<std::filesystem::path> links;
  for (std::filesystem::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (std::filesystem::is_symlink(status) && result_file_name(it->path().filename().string()) &&
        !is_input_deck(it->path().string()))
      links.push_back(it->path());
  }
  // The link goes, never the file it names.
  for (const auto& l : links) ::unlink(l.c_str());
}

namespace {

// Result files written under a staging name while the inputs are not known:
// (own name, staging name).
struct HeldFiles {
  std::mutex lock;
  bool on = false;
  std::vector<std::pair<std::string, std::string>> files;
};

HeldFiles& held() {
  static HeldFiles h;
  return h;
}

// Staging name of path in its folder: hidden, and told apart by the process.
std::string staging_name(const std::string& path) {
  const std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".korvane-" + std::to_string(::getpid()))).string();
}

std::FILE* open_created(const std::string& path, const char* mode) {
  const std::string m(mode);
  const bool append = m.find('a') != std::string::npos, read = m.find('+') != std::string::npos;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
  int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | (read ? O_RDWR : O_WRONLY) | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) ::close(fd);
  return f;
}

// The run ends before its inputs were checked: the staging files whose
// name no known input holds take it, the others go.
void release_at_stop() { release_result_files(); }

}  // namespace

std::FILE* create_result_file(const std::string& path, const char* mode) {
  const std::string m(mode);
  if (m.find('r') != std::string::npos) return std::fopen(path.c_str(), mode);
  HeldFiles& h = held();
  std::string target = path;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (h.on) {
      const auto it = std::find_if(h.files.begin(), h.files.end(), [&](const auto& f) { return f.first == path; });
      if (it != h.files.end()) {
        target = it->second;
      } else {
        target = staging_name(path);
        h.files.emplace_back(path, target);
        fresh = true;
      }
    }
  }
  std::FILE* f = open_created(target, mode);
  // A file appended to starts from the text its own name holds.
  if (f && fresh && m.find('a') != std::string::npos) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      if (std::FILE* old = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, old)) > 0;) std::fwrite(buf, 1, n, f);
        std::fclose(old);
      }
  }
  return f;
}

void hold_result_files() {
  HeldFiles& h = held();
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (h.on) return;
    h.on = true;
    h.files.clear();
  }
  add_stop_cleanup(release_at_stop);
  // The deck reader ends the process itself on a refused deck, without the
  // stop clean-ups: the held files take their names at exit then.
  static const bool at_exit = [] { return std::atexit(release_at_stop) == 0; }();
  (void)at_exit;
}

void release_result_files() {
  HeldFiles& h = held();
  std::vector<std::pair<std::string, std::string>> files;
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (!h.on) return;
    h.on = false;
    files.swap(h.files);
  }
  for (const auto& [own, staging] : files) {
    // A folder of the name stays (the clash check names it); an input of
    // the name is never replaced.
    std::error_code ec;
    if (is_input_deck(own) || std::filesystem::is_directory(std::filesystem::symlink_status(own, ec)) ||
        std::rename(staging.c_str(), own.c_str()) != 0)
      ::unlink(staging.c_str());
  }
}

int remove_result_file(const std::string& path) {
  HeldFiles& h = held();
  std::string target = path;
  {
    std::lock_guard<std::mutex> g(h.lock);
    const auto it = std::find_if(h.files.begin(), h.files.end(), [&](const auto& f) { return f.first == path; });
    if (h.on && it != h.files.end()) target = it->second;
  }
  return std::remove(target.c_str());
}

}  // namespace korvane
