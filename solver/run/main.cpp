#include "solver/contact/contact.h"
#include "solver/cfd/cfd.h"
#include "solver/vaa/vaa.h"
#include "solver/run/main.h"
#include "solver/particles/particle_domain.h"
#include "solver/restart/restart.h"

#include "io/seqrec_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <iostream>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "solver/report/ascii_output.h"
#include "solver/report/attention_log.h"
#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/store/dump.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/deck/m_parser.h"
#include "solver/run/main_loop.h"
#include "solver/run/gpu_setup.h"
#include "solver/expr/parser.h"
#include "solver/prep/preprocess.h"
#include "solver/report/report_lines.h"
#include "solver/report/run_summary.h"
#include "solver/run/runtime_control.h"
#include "solver/report/screen.h"
#include "solver/run/timer.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "input_parser/parser_interface.h"
#include "python/engine.h"
#include "python/python_mode.h"
#include "solver/run/run_services.h"
#include "solver/util/util_korvane.h"
#include "solver/run/version.h"
#include "zel_output/output_listing.h"

core_run_state core_run;
int32_t (*archive_extractor)(const char* folder, const char* file, int32_t option) = nullptr;
std::string archive_refusal;

namespace {

// Words cleared at the start of every run.
constexpr std::pair<int, int> kClearedIglobal[] = {
    {15, 15},     {179, 179},   {196, 197},   {200, 200},   {211, 211},   {217, 248},   {258, 258},
    {359, 359},   {477, 496},   {499, 499},   {502, 503},   {512, 515},   {518, 519},   {534, 534},
    {561, 762},   {765, 767},   {771, 771},   {773, 773},   {1076, 1077}, {1079, 1081}, {1088, 1097},
    {1101, 1102}, {1111, 1113}, {1118, 1316}, {1318, 1518}, {1924, 1928}, {1933, 1933}, {1957, 1960},
    {1964, 1965}, {1978, 2977}, {2979, 2980}, {2982, 2983}, {2987, 2987}, {2990, 2990}, {2995, 2996},
    {2999, 2999}, {3002, 3003}, {3006, 3008}, {3010, 3010}, {3017, 3017}, {3022, 3025}, {3032, 3033},
    {3049, 3049}, {3052, 3067}, {3269, 3269}, {3271, 3370}, {3377, 3379},
};
constexpr std::pair<int, int> kClearedRglobal[] = {
    {11200, 11200}, {11217, 11220}, {11531, 11531}, {11533, 11534}, {11637, 11637}, {11661, 11761}, {11765, 11765},
};

void reset_control_words() {
  iglobal(w::run_report) = 1;
  iglobal(w::deck_reader) = 1;
  iglobal(w::gpu_materials) = 1;
  for (int w = 250; w <= 254; ++w) iglobal(w) = -1;
  const int32_t points[9] = {1, 8, 4, 27, 10, 64, 6, 9, 28};
  for (int k = 0; k < 9; ++k) iglobal(260 + k) = points[k];
  iglobal(w::shellt_points) = 15;
  iglobal(w::shellq_points) = 20;
  iglobal(w::contact_renew) = 1;
  iglobal(w::element_eroded) = 1;
  iglobal(w::message_value) = -12345;
  iglobal(w::generated_id_base) = 10000000;
  iglobal(w::word_1105) = 4;
  iglobal(w::interaction_state) = -1;
  rglobal(w::dt_sph) = 1e20;
  for (int w = 10043; w <= 10062; ++w) rglobal(w) = 1e20;
  rglobal(w::dt_shell_min) = 1e20;
  for (auto [a, b] : kClearedIglobal)
    for (int w = a; w <= b; ++w) iglobal(w) = 0;
  for (auto [a, b] : kClearedRglobal)
    for (int w = a; w <= b; ++w) rglobal(w) = 0.0;
  iglobal(w::word_1117) = 1;
  iglobal(w::word_1317) = 1;
}

// Deck reading through the deck reader: every deck with its includes,
// reported under the log level, fail-on policy and log limit.
void read_with_deck_reader() {
  static_assert(sizeof(core_run.deck_names) == 50 * 200, "deck name slots must be contiguous");
  // A model check of bit 0 reports its outcome in one line when it ends
  // (model_check_outcome): the reader does not say "Success" before the
  // set-up has checked the model.
  const std::string library(
      korvane::trim_right(std::string_view(core_run.user_material.data(), core_run.user_material.size())));
  input_parser_read(core_run.deck_names[0].data(), library.c_str(), core_run.n_decks, core_run.log_level,
                    core_run.fail_on, core_run.log_limit);
  korvane::run_summary_warnings(input_parser_warning_count());
  // A model check of bit 0 checks the decks and then sets the model up as
  // the run does, so that it reports every error the run's set-up reports
  // (it passed a negative density); the commands whose feature is not
  // built fail it here, as they fail the run.
  if (iglobal(w::model_check_bit0) == 1 && iglobal(w::model_check_bit1) == 0 && iglobal(w::model_check_bit3) == 0) {
    const std::vector<std::string> refused = input_parser_passed_over_commands();
    if (!refused.empty()) {
      korvane::error_list(380, refused);
      korvane::stop_code(1);
    }
  }
  // The reader hands values over in the units they were written in; decks
  // with unit conversion blocks are taken from the keyword route, which
  // converts every value while it stores it.
  if (input_parser_unit_conversion_used() == 1) {
    iglobal(w::deck_reader) = 0;
    return;
  }
  // Nodes and elements into the keyword store, instance counts of the rest.
  m_parser::parser_read_commands();
}

// Files of an earlier run go; a file of that name that is an input deck stays.
void remove_if_exists(const std::string& path) {
  if (!path.empty() && !korvane::is_input_deck(path)) std::remove(path.c_str());
}

// Links and files of an earlier run that this run clears at its start (an
// input of the run under such a name stays).
void clear_output_folder() {
  korvane::remove_result_links();
  remove_if_exists(kCommandFile);
  remove_if_exists(korvane::file_name_path(33));
  remove_if_exists(korvane::file_name_path(40));
  remove_if_exists(korvane::file_name_path(39));
}

// One run writes into a folder at a time. The run holds its output folder
// through the lock file "korvane.lock" in it: an exclusive lock on the open
// file, which the process keeps to its end, however it ends (a crash or a
// kill too). A run into a folder that another run holds stops at once,
// before it writes or removes anything. The file is removed at the end of
// the run while it is still locked, and a run that took the lock checks
// that the name still holds the file it locked (else it takes the lock
// again), so that two runs never hold the folder through two files. The
// lock file is never a link and never a file another name shares.
constexpr const char* kLockFile = "korvane.lock";
constexpr std::int32_t kFolderHeld = 15908, kLockRefused = 15909;

struct FolderLock {
  int dir = -1, fd = -1;
  pid_t owner = -1;  // a process forked from the run leaves the lock alone
} g_folder_lock;

void release_output_folder() {
  FolderLock& l = g_folder_lock;
  if (l.fd < 0 || l.owner != ::getpid()) return;
  struct stat held {}, named {};
  if (::fstat(l.fd, &held) == 0 && ::fstatat(l.dir, kLockFile, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    ::unlinkat(l.dir, kLockFile, 0);
  ::close(l.fd);
  ::close(l.dir);
  l = FolderLock{};
}

void hold_output_folder(const std::string& folder) {
  const auto refuse = [](std::int32_t message, const std::vector<std::string>& items) {
    korvane::error_list(message, items);
    korvane::stop_code(1);
  };
  const std::string lock = folder + "/" + kLockFile;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) refuse(kLockRefused, {lock, std::strerror(errno)});
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(dir, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int e = errno;
      ::close(dir);
      refuse(kLockRefused, {lock, e == ELOOP ? std::string("it is a symbolic link") : std::strerror(e)});
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      ::close(fd);
      ::close(dir);
      refuse(kLockRefused, {lock, "it is not a file of its own (a folder, a device or a file with another name)"});
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      // The holder wrote its process id into the file.
      char text[32] = {};
      const ssize_t n = e == EWOULDBLOCK ? ::pread(fd, text, sizeof text - 1, 0) : 0;
      ::close(fd);
      ::close(dir);
      if (e != EWOULDBLOCK) refuse(kLockRefused, {lock, std::strerror(e)});
      std::string holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      const bool pid = !holder.empty() && holder.find_first_not_of("0123456789") == std::string::npos;
      refuse(kFolderHeld, {folder, "held by " + (pid ? "the run of process " + holder : std::string("another run")) +
                                       " through " + lock});
    }
    // A file of the name that is no lock file of this program (it holds
    // more than a process id: a deck, a note) is not the run's to empty or
    // remove.
    if (struct stat now {}; ::fstat(fd, &now) == 0 && now.st_size > 0) {
      char text[32] = {};
      const ssize_t n = now.st_size < static_cast<off_t>(sizeof text) ? ::pread(fd, text, sizeof text - 1, 0) : -1;
      const std::string held = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
      const std::size_t digits = held.find_first_not_of("0123456789");
      if (n != now.st_size || digits == 0 || digits == std::string::npos || held.substr(digits) != "\n") {
        ::close(fd);
        ::close(dir);
        refuse(kLockRefused, {lock, "it is no lock file of this program (it holds other text)"});
      }
    }
    // The file locked must still be the one of the name: a run that ended
    // just now removed it.
    struct stat named {};
    if (::fstatat(dir, kLockFile, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      ::close(fd);
      if (attempt < 20) continue;
      ::close(dir);
      refuse(kLockRefused, {lock, "its file keeps being replaced"});
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      const int e = errno;
      ::close(fd);
      ::close(dir);
      refuse(kLockRefused, {lock, std::strerror(e)});
    }
    // Kept open, and so locked, to the end of the process.
    g_folder_lock = FolderLock{dir, fd, ::getpid()};
    static const bool at_exit = std::atexit(release_output_folder) == 0;
    (void)at_exit;
    return;
  }
}

// The output folder named on the command line, made when it is missing and
// the folder it lies in exists. A folder that can not be had or written
// stops the run at once, before it writes anything, with a message that
// says why.
void prepare_output_folder() {
  const auto refuse = [](std::int32_t message, const std::vector<std::string>& items) {
    korvane::error_list(message, items);
    korvane::stop_code(1);
  };
  std::string folder = korvane::output_path("");
  if (!folder.empty()) folder.pop_back();  // the separator the names were given
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int missing = errno;
    if (missing == ENOTDIR) refuse(15903, {folder, "a part of the path is a file, not a folder"});
    if (missing != ENOENT) refuse(15905, {folder, std::strerror(missing)});
    const std::size_t slash = folder.find_last_of('/');
    const std::string parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                       : folder.substr(0, slash);
    struct stat up {};
    if (::stat(parent.c_str(), &up) != 0) {
      if (errno == ENOTDIR) refuse(15903, {folder, "a part of the path is a file, not a folder"});
      refuse(15902, {folder, "missing: " + parent});
    }
    if (!S_ISDIR(up.st_mode)) refuse(15903, {folder, parent + " is a file, not a folder"});
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      const int e = errno;
      if (e == EACCES || e == EROFS || e == EPERM) refuse(15904, {parent, std::strerror(e)});
      refuse(15905, {folder, std::strerror(e)});
    }
    if (::stat(folder.c_str(), &st) != 0) refuse(15905, {folder, std::strerror(errno)});
  }
  if (!S_ISDIR(st.st_mode)) refuse(15903, {folder, "it is a file"});
  // A file made and removed again: permissions alone do not tell (a read-only
  // file system, a kernel folder).
  const std::string probe = folder + "/.korvane_probe_" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) refuse(15904, {folder, std::strerror(errno)});
  ::close(fd);
  ::unlink(probe.c_str());
  hold_output_folder(folder);
}

// The files the decks include, found before the run touches its output
// folder: a light reading of the data lines of every *INCLUDE command (the
// deck reader reads them fully later), so that no included file is removed
// or overwritten before it is read.
void register_included_files() {
  std::vector<std::filesystem::path> todo;
  for (int32_t k = 1; k <= core_run.n_decks; ++k) todo.emplace_back(core_run.deck_name(k));
  std::set<std::string> seen;
  constexpr std::size_t kMostFiles = 10000;
  constexpr std::uintmax_t kLargestScanned = std::uintmax_t{1} << 30;
  while (!todo.empty() && seen.size() < kMostFiles) {
    const std::filesystem::path deck = todo.back();
    todo.pop_back();
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(deck, ec);
    if (ec || !seen.insert(real.string()).second) continue;
    if (!std::filesystem::is_regular_file(real, ec) || std::filesystem::file_size(real, ec) > kLargestScanned) continue;
    std::ifstream in(real, std::ios::binary);
    std::string line;
    bool include = false;
    while (std::getline(in, line)) {
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      if (line[first] == '*') {
        std::string word = line.substr(first, 8);
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        include = word == "*INCLUDE";
        continue;
      }
      if (!include || line[first] == '#' || line[first] == '$') continue;
      std::string name = line.substr(first, line.find(',', first) - first);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (name.empty()) continue;
      for (const std::filesystem::path& candidate : {real.parent_path() / name, std::filesystem::path(name)}) {
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        korvane::register_input_deck(candidate.string());
        todo.push_back(candidate);
      }
    }
  }
}

// Inputs under the name of a file the run writes in its output folder, and
// folders of such a name there, stop the run before it writes or removes
// anything.
void refuse_output_clashes() {
  if (const std::vector<std::string> decks = korvane::input_decks_named_as_results(); !decks.empty()) {
    korvane::error_list(387, decks);
    korvane::stop_code(1);
  }
  if (const std::vector<std::string> folders = korvane::folders_named_as_results(); !folders.empty()) {
    korvane::error_list(863, folders);
    korvane::stop_code(1);
  }
}

// Keyword-store ids of the commands whose run computes a deck, file or fit
// of its own: *CFD_BLAST_1D (run before the first step), the component and
// particle distribution generators and the parameter fit *OPTIMIZATION_GA
// (run in pre-processing).
constexpr int32_t kBlast1dKeyword = 224, kParticleDistributionKeyword = 220, kComponentDistributionKeyword = 231,
                  kOptimizationGaKeyword = 178;

// A model with nothing that a step moves or computes (an empty or unreadable
// mesh, nodes without mass, a deck of settings only) would step to its end
// time and report success. Elements, rebars, particles, a gas grid and a
// one-dimensional blast are worked by the step; so are nodes that carry mass
// without an element: point masses, the masses of springs, rigid bodies
// made of nodes. A deck of a distribution generator has made its product
// for a later run, and a deck of a parameter fit has reported its fit.
void refuse_empty_model() {
  int64_t elements = iglobal(w::shell_count) + int64_t{iglobal(w::shellt_count)} + iglobal(w::shellq_count) +
                     iglobal(w::rebar_truss_count);
  for (int32_t f = 1; f <= 9; ++f) elements += iglobal(f);
  if (elements != 0 || iglobal(w::pdomain_present) != 0 || iglobal(w::particle_count) != 0 || iglobal(w::gas_grid) != 0 ||
      preprocess::records(kBlast1dKeyword) > 0 || preprocess::records(kComponentDistributionKeyword) > 0 ||
      preprocess::records(kParticleDistributionKeyword) > 0 || preprocess::records(kOptimizationGaKeyword) > 0)
    return;
  const int64_t nodes = iglobal(w::node_count);
  int64_t massive = 0;
  if (nodes > 0) {
    const auto mass = db_segment(ip_node_mass);
    const auto added = db_segment(ip_node_addmass);
    for (int64_t k = 1; k <= nodes; ++k) {
      const double m = (k <= mass.size() ? mass(k) : 0.0) + (k <= added.size() ? added(k) : 0.0);
      if (m > 0.0) ++massive;
    }
  }
  if (massive > 0) return;
  korvane::error_list(862, {"nodes " + std::to_string(nodes) + ", none with mass; elements 0, particles 0, no gas grid, no one-dimensional blast",
                            "Hint: check that the mesh files and includes of the deck were read"});
  korvane::stop_code(1);
}

constexpr std::int32_t kNoStoreDump = 15912, kArchiveRefused = 15914;

void remove_benchmark_deck() {
  if (core_run.benchmark_deck_pending) {
    // The generated deck is the run's own file.
    const std::string deck = core_run.deck_name(1);
    if (!deck.empty()) std::remove(deck.c_str());
    core_run.benchmark_deck_pending = false;
  }
}

// Keyword decks through the line-based keyword route into the keyword store
// (always, whether or not the deck reader ran first).
void read_keyword_route() {
  keyword::MergeInput input;
  for (int32_t k = 1; k <= core_run.n_decks; ++k) input.files.push_back(core_run.deck_name(k));
  keyword::merge_keyword(input);
  iglobal(w::keyword_route_stage) = 0;
  keyword::read_keyword();
  // A second record of a command that takes one stops here, before what the
  // count of its records decides; then the commands whose feature is not
  // built, before anything is set up or written.
  preprocess::check_one_record_commands();
  preprocess::check_commands_available();
  preprocess::check_unique_command_ids();
}

}  // namespace

std::string core_run_state::deck_name(int k) const {
  return std::string(korvane::trim_right(std::string_view(deck_names[static_cast<std::size_t>(k - 1)].data(), 200)));
}


void copy_c_string(const char* source, char* field, std::size_t width) {
  std::memset(field, ' ', width);
  for (std::size_t i = 0; i < width && source && source[i] != '\0'; ++i) field[i] = source[i];
}

void copy_c_slot(const char* block, int32_t k, std::size_t slot_width, char* field, std::size_t width) {
  std::memset(field, ' ', width);
  const char* slot = block + static_cast<std::size_t>(k - 1) * slot_width;
  for (std::size_t i = 0; i < slot_width && i < width && slot[i] != '\0'; ++i) field[i] = slot[i];
}

void int_2_bit(int32_t word, int32_t* flags) {
  for (int k = 0; k < 10; ++k)
    if (word & (1 << k)) flags[k] = 1;
}

void unpack_core_options(const char* input_slots, int32_t n_input, const char* data_slots, int32_t n_data,
                         const char* output_folder, const char* working_directory, const char* user_material,
                         const char* python_mode, const char* program_path, int32_t model_check_word,
                         int32_t model_check_given, int32_t log_level, int32_t fail_on, int32_t log_limit,
                         int32_t new_parser, int32_t list_out, int32_t compress, int32_t disable_new_parser,
                         int32_t benchmark_run, int32_t gpu_device) {
  core_run_state& r = core_run;
  copy_c_string(program_path, r.program_path.data(), r.program_path.size());
  copy_c_string(working_directory, r.working_directory.data(), r.working_directory.size());
  r.n_decks = std::clamp<int32_t>(n_input, 0, 50);
  for (int32_t k = 1; k <= r.n_decks; ++k)
    copy_c_slot(input_slots, k, 200, r.deck_names[static_cast<std::size_t>(k - 1)].data(), 200);
  if (n_data > 0) {
    dump_flag = 1;
    copy_c_slot(data_slots, std::min<int32_t>(n_data, 50), 200, r.continue_file.data(), r.continue_file.size());
  }
  if (output_folder && output_folder[0] != '\0' && !korvane::set_output_folder(output_folder)) {
    std::printf(" Error: output folder cannot be represented: %s\n", output_folder);
    korvane::stop_code(1);
  }
  if (model_check_given == 1) {
    iglobal(w::model_check) = model_check_word;
    int_2_bit(model_check_word, &iglobal(w::model_check_bit0));
    if (model_check_word >= 255)
      for (int w = 477; w <= 486; ++w) iglobal(w) = 1;
    if (iglobal(w::model_check_bit2) == 0) iglobal(w::run_report) = 0;
    if (model_check_word > 0) toggle_progress_(0);
  }
  if (benchmark_run == 1) iglobal(w::benchmark_run) = 1;
  copy_c_string(user_material, r.user_material.data(), r.user_material.size());
  if (user_material && user_material[0] != '\0') {
    const std::string library(korvane::trim_right(std::string_view(r.user_material.data(), r.user_material.size())));
    mat_user_create_(library.c_str(), static_cast<int32_t>(library.size()));
    iglobal(w::user_materials) = 1;
  }
  iglobal(w::deck_reader) = new_parser;
  r.log_level = log_level;
  r.fail_on = fail_on;
  r.log_limit = log_limit;
  if (python_mode && python_mode[0] != '\0') {
    std::array<char, 100> field;
    copy_c_string(python_mode, field.data(), field.size());
    const int32_t length =
        static_cast<int32_t>(korvane::trim_right(std::string_view(field.data(), field.size())).size());
    int32_t valid = 0;
    python_mode_parse_(field.data(), length, r.python_mode, valid);
    if (valid != 1) {
      std::printf(" Error: invalid Python mode\n");
      korvane::stop_code(1);
    }
  }
  if (compress == 1) iglobal(w::compress_request) = 1;
  if (disable_new_parser == 1) iglobal(w::deck_reader) = 0;
  if (iglobal(w::benchmark_run) == 1) {
    r.n_decks = std::min<int32_t>(r.n_decks, 1);
    dump_flag = 0;
    iglobal(w::run_report) = 0;
  }
  r.list_out = list_out;
  r.gpu_device = gpu_device;
}

void korvane_core_main(const char* input_slots, int32_t n_input, const char* data_slots, int32_t n_data,
                       const char* output_folder, const char* working_directory, const char* user_material,
                       const char* python_mode, const char* program_path, int32_t model_check_word,
                       int32_t model_check_given, int32_t log_level, int32_t fail_on, int32_t log_limit,
                       int32_t new_parser, int32_t list_out, int32_t list_attributes, int32_t compress,
                       int32_t disable_new_parser, int32_t benchmark_run, int32_t gpu_device) {
  core_run = core_run_state{};
  korvane::run_summary_reset();
  {
    korvane::ReporterHooks hooks = korvane::reporter_hooks();
    hooks.gpu_destroy = gpu_destroy_;
    korvane::set_reporter_hooks(hooks);
  }
  install_run_services();
  reset_control_words();
  python_mode_default_(core_run.python_mode);
  customer_info_reset();
  for (int w = 217; w <= 227; ++w) iglobal(w) = 0;
  iglobal(w::unit_system) = 0;
  {
    std::string& units = korvane::unit_string();
    if (units.size() < 60) units.resize(60, ' ');
    std::fill(units.begin() + 45, units.begin() + 60, ' ');
  }
  keyword::unit_system_scale_factors();
  for (int w : {2, 3, 5, 12, 13, 15}) db_array_size(w) = 0;
  timer(101) = 0.0f;
  timer(102) = 0.0f;
  db_mem_tmp = 0;
  db_startup();
  timer_create_();
  timer_start_(26);
  global_blocks::ip_pointer_count.fill(0);
  korvane::file_names().output_folder.clear();
  dump_flag = 0;

  unpack_core_options(input_slots, n_input, data_slots, n_data, output_folder, working_directory, user_material,
                      python_mode, program_path, model_check_word, model_check_given, log_level, fail_on,
                      log_limit, new_parser, list_out, compress, disable_new_parser, benchmark_run, gpu_device);
  if (list_attributes == 1) {
    zel_output::print_attribute_list(std::cout);
    std::cout.flush();
  }
  if (iglobal(w::benchmark_run) == 1 && core_run.n_decks == 1) {
    // The generated deck goes however the run ends.
    core_run.benchmark_deck_pending = true;
    korvane::add_stop_cleanup(remove_benchmark_deck);
  }
  for (int32_t k = 1; k <= core_run.n_decks; ++k) {
    const auto& name = core_run.deck_names[static_cast<std::size_t>(k - 1)];
    auto& dir = core_run.deck_dirs[static_cast<std::size_t>(k - 1)];
    int32_t& len = core_run.dir_lengths[static_cast<std::size_t>(k - 1)];
    len = 0;
    std::memset(dir.data(), ' ', dir.size());
    for (int32_t p = 1; p <= 200; ++p) {
      const char c = name[static_cast<std::size_t>(p - 1)];
      if (c != '/' && c != '\\') continue;
      len = p;
      std::memcpy(dir.data(), name.data(), static_cast<std::size_t>(p));
    }
    korvane::register_input_deck(core_run.deck_name(k));
  }
  if (dump_flag == 1) {
    const std::string dump(korvane::trim_right(std::string_view(core_run.continue_file.data(), 1000)));
    korvane::register_read_input(dump);
    if (dump.size() >= 4) korvane::register_read_input(dump.substr(0, dump.size() - 4) + ".dat");
  }
  korvane::output_file_names();
  korvane::hold_message_file(true);
  prepare_output_folder();
  korvane::hold_message_file(false);
  register_included_files();
  refuse_output_clashes();
  set_interact_folder(korvane::output_path(""));
  // A fresh run reads its decks after it opens its report, message and
  // scratch files: until the decks are read and checked, those files are
  // held under staging names and nothing of the folder is removed. A
  // continued run reads its decks after its dump and the files it extracts;
  // a run without decks has no input to wait for.
  if (dump_flag == 1 || core_run.n_decks == 0) clear_output_folder();
  else korvane::hold_result_files();

  if (dump_flag == 1) {
    const std::string folder(korvane::file_names().output_folder.view());
    const std::string file(korvane::trim_right(std::string_view(core_run.continue_file.data(), 1000)));
    // The file is a store dump before its archive is sought beside it.
    if (const std::string fault = store_dump_fault(file); !fault.empty()) {
      korvane::error_list(kNoStoreDump, {file + ": " + fault});
      korvane::stop_code(1);
    }
    const int32_t status = archive_extractor ? archive_extractor(folder.c_str(), file.c_str(), iglobal(w::archive_option)) : 1;
    if (status != 0) {
      std::printf(" Error: archive extraction failed; refusing to continue\n");
      korvane::error_list(kArchiveRefused, {archive_refusal.empty() ? std::string("the archive of ") + file : archive_refusal});
      korvane::stop_code(1);
    }
  }
  if (iglobal(w::run_report) == 1) {
    korvane::open_run_report(dump_flag == 1);
    korvane::open_binary_info(dump_flag == 1);
    char build[20];
    get_engine_build_version(build, sizeof build);
    const std::string build_text(korvane::trim_right(std::string_view(build, sizeof build)));
    attention_create(korvane::output_path("korvane.attn").c_str(), engine_version::text, build_text.c_str());
  }
  if (iglobal(w::run_report) != 0) write_date();
  set_locale_();
  if (iglobal(w::benchmark_run) != 1) customer_info_set_version();
  iglobal(w::report_open) = 1;

  if (dump_flag == 1) {
    continued_run();
  } else {
    fresh_run();
  }
  common_end();
  // The run ends without error only when every file it wrote is whole.
  if (korvane::end_with_write_check()) korvane::stop_code(1);
  korvane::print_run_summary(0);
  if (korvane::end_with_write_check()) korvane::stop_code(1);
  python_engine_destroy_();
}

// The script engine of this run: program path, output folder, working
// folder (the current one unless the command line named one) and mode.
void create_script_engine() {
  std::string program(korvane::trim_right(std::string_view(core_run.program_path.data(), core_run.program_path.size())));
  std::error_code ec;
  if (program.empty()) program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::string working(korvane::trim_right(std::string_view(core_run.working_directory.data(), core_run.working_directory.size())));
  if (working.empty()) working = std::filesystem::current_path(ec).string();
  std::string output(korvane::file_names().output_folder.view());
  output = std::string(korvane::trim_right(output));
  python_engine_create_confined_(program.c_str(), output.c_str(), working.c_str(), &core_run.python_mode);
}

// The script code store travels with every store dump.
void store_script_code() {
  int32_t count = 0, size = 0;
  python_code_get_size_(count, size);
  iglobal(w::python_code_count) = count;
  if (count < 1) return;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  std::vector<int32_t> positions(static_cast<std::size_t>(count));
  python_code_collect_(buffer.data(), positions.data());
  db_cstore("ip_python_buffer", 0, buffer.data(), size);
  db_istore("ip_python_position", 0, positions.data(), count);
}

void fresh_run() {
  if (core_run.n_decks == 0) korvane::stop_code(0);
  iglobal(w::parameter_count) = 0;
  for (int w : {37, 38, 11652, 11653, 11658, 11659}) rglobal(w) = 0.0;
  set_memory_activity("reading the decks");
  allocate_initial_memory();
  // The parameter table sizes its own segments; it starts with `seed` = 1.0
  // (iglobal(w::random_seeded) 0: pre-processing seeds the random generator from it).
  init_parameter_table();
  db_expand("ip_file_tree", 0, 300000, "i");
  create_script_engine();
  if (iglobal(w::deck_reader) == 1) read_with_deck_reader();
  read_keyword_route();
  // Every input is known now: a clash stops the run before the result files
  // of an earlier run are removed; then the files held since the start take
  // their own names.
  refuse_output_clashes();
  clear_output_folder();
  korvane::release_result_files();
  python_engine_solver_data_ready_();
  store_script_code();
  iglobal(w::curve_cache) = 1;
  if (iglobal(w::benchmark_run) == 1) remove_benchmark_deck();
  korvane::delete_old_out_files();
  int32_t work = 0;
  process_input_data(work, core_run.gpu_device);
  if (iglobal(w::model_check) == 0) refuse_empty_model();
  bool gpu_used = false;
  for (int w = 30; w <= 37; ++w) gpu_used = gpu_used || iglobal(w) > 0;
  if (gpu_used) print_progress_(100 - iglobal(w::gpu_progress_share), "Allocating GPU memory", 21);
  // Unless this is a model check (iglobal(w::model_check) != 0): create_gpu_modules();
  // then the sequential record files are closed.
  create_gpu_modules();
  // A binary include nothing read stops a model check as it stops the run.
  restart_bin_usage();
  seqrec_close_all_();
  if (iglobal(w::run_report) == 1) korvane::write_ascii_file_headers(0);
  print_progress_(100, "Finished", 8);
  clear_progress_();
  gpu_get_allocated_gpu_memory_(core_run.gpu_memory);
}

namespace {

constexpr std::int32_t kOtherRunsResults = 15910;

// The number of a name "<head>NNNN<tail>" (digits only between), else -1.
long numbered(const std::string& name, const std::string& head, const std::string& tail, std::size_t digits) {
  if (name.size() != head.size() + digits + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return -1;
  const std::string number = name.substr(head.size(), digits);
  if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(number);
}

// A continued run writes its frames from the dump's next frame on and its
// dumps under the numbers it counts; the result database it continues lists
// the frames before the dump. Frames of the folder from the next frame on,
// and store dumps other than the one it continues from, are not of this
// run: they stay beside its own (a frame or dump of the same number is
// replaced when the run writes it), and the run says so.
void note_results_of_other_runs() {
  const std::string folder = korvane::output_path("");
  const std::string dump(korvane::trim_right(std::string_view(core_run.continue_file.data(), 1000)));
  std::error_code ec;
  std::vector<long> frames;
  std::vector<std::string> dumps;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code fc;
    if (!it->is_regular_file(fc)) continue;
    if (const long n = numbered(name, "korvane_", ".zel", 4); n >= 0 && n >= iglobal(w::frame_counter)) {
      frames.push_back(n);
    } else if (numbered(name, "korvane_database", ".bin", 2) >= 0 &&
               !std::filesystem::equivalent(it->path(), dump, fc)) {
      dumps.push_back(name);
    }
  }
  if (frames.empty() && dumps.empty()) return;
  std::sort(frames.begin(), frames.end());
  std::sort(dumps.begin(), dumps.end());
  std::vector<std::string> items;
  if (!frames.empty()) {
    char first[32], last[32];
    std::snprintf(first, sizeof first, "korvane_%04ld.zel", frames.front());
    std::snprintf(last, sizeof last, "korvane_%04ld.zel", frames.back());
    items.push_back("result frames " + std::string(first) +
                    (frames.size() > 1 ? " to " + std::string(last) : std::string()) + " (" +
                    std::to_string(frames.size()) + "), from frame " + std::to_string(iglobal(w::frame_counter)) +
                    " on, which the dump's result database does not list");
  }
  for (const std::string& d : dumps) items.push_back("store dump " + d);
  items.push_back("(a frame or dump of a number this run writes is replaced when it is written)");
  korvane::warning_list(kOtherRunsResults, items);
}

}  // namespace

void continued_run() {
  create_script_engine();
  iglobal(w::curve_cache) = 0;
  set_memory_activity("reading the dump");
  read_dump_file(std::string_view(core_run.continue_file.data(), core_run.continue_file.size()));
  note_results_of_other_runs();
  parser_engine_startup();  // functions of the dump evaluate again
  if (core_run.n_decks > 0) {
    db_expand("ip_file_tree", 0, 300000, "i");
    // The dumped run's records of the commands a continuation deck gives
    // were released with their set-up, their source positions were not: the
    // continuation's records take positions from the first again, so that a
    // report names the continuation deck's line.
    for (const int32_t k : {21, 36, 40})
      if (ip_pointer_count(k) == 0) db_pointer(2, ip_ipos.at(k), 2) = ipi_names(ip_ipos.at(k)) - 1;
    iglobal(w::keyword_route_stage) = 0;
    if (iglobal(w::deck_reader) == 1) read_with_deck_reader();
    read_keyword_route();
  }
  python_engine_solver_data_ready_();
  std::error_code ec;
  if (!std::filesystem::exists(korvane::output_path("korvane.zel"), ec)) korvane::error0(0, 0, 0, 0, 104, 1);
  process_input_data_dump(core_run.gpu_device);
  korvane::set_ascii_cfd_control_hook(&cfd_control_word);
  korvane::write_ascii_file_headers(1);
  create_gpu_modules();
  // The contact module exists now: it takes the search state and the
  // previous positions of the dump.
  csup_gpu_resume();
  seqrec_close_all_();
  gpu_get_allocated_gpu_memory_(core_run.gpu_memory);
}

void common_end() {
  if (iglobal(w::run_report) == 1) write_variable();
  db_remove_keyword_data();
  if (iglobal(w::benchmark_run) == 1) write_file_memory_usage();
  for (const char* heap : {"c", "s", "i", "r"}) db_memory_check::db_shrink(heap);
  write_memory_report(core_run.gpu_memory);
  write_gpu_acceleration_report();
  korvane::write_blank();
  korvane::write_laucher_info(core_run.gpu_memory);
  if (core_run.list_out == 1) check_opened_files();
  timer_stop_(26);
  set_memory_activity("the time steps and result frames");
  // The vulnerable area assessment runs once, before the time loop.
  vaa::run();
  main_loop();
  if (iglobal(w::run_report) != 0) write_date();
  iglobal(w::flush_request) = 1;
  korvane::flush_ascii_buffers(iglobal(w::flush_request));
}
