/*
 * Builds the paths of the run's result files and keeps those files from overwriting the run's
 * inputs. A folder given to set_output_folder takes effect in the slot paths once
 * output_file_names has joined it to the table names; the removal and numbering functions then
 * work on these slots. Registered decks, other inputs read and the keyword store's file list
 * together answer is_input_deck, which guards the removals. Between hold_result_files and
 * release_result_files, create_result_file writes under staging names, and the release renames
 * each file or drops it. The input lists, the held files and the created names each have their own
 * mutex.
 */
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


FileNames& file_names() {
  static FileNames block;
  return block;
}

bool set_output_folder(std::string_view folder) {
  folder = trim_right(folder);
  // The longest folder accepted has 999 characters, so that the slash added by output_file_names
  // still fits at index 999.
  if (folder.size() >= 1000) return false;
  return file_names().output_folder.assign(folder);
}

void output_file_names() {
  FileNames& fn = file_names();
  fn.output_folder_length = static_cast<std::int32_t>(fn.output_folder.view().size());
  if (fn.output_folder_length != 0 && fn.output_folder_length < 1000) {
    ++fn.output_folder_length;
    // The slash goes into the stored folder itself, so output_path can use the first
    // output_folder_length characters as a ready prefix. With folder "run1" the length goes from 4
    // to 5, the slash lands at index 4 and file names start at index 5.
    fn.output_folder[static_cast<std::size_t>(fn.output_folder_length - 1)] = '/';
  }
  const std::size_t n = static_cast<std::size_t>(fn.output_folder_length);
  for (auto& s : fn.file_name) {
    s.clear();
    for (std::size_t i = 0; i < n; ++i) s[i] = fn.output_folder[i];
  }
  for (std::size_t k = 0; k < kOutputNameCount; ++k) {
    // Slot 0 marks a name that has no slot of its own.
    if (kOutputNames[k].slot == 0) continue;
    auto& s = fn.slot(kOutputNames[k].slot);
    std::string_view name = kOutputNames[k].name;
    // A name that would run past 1000 characters is cut there.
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

// Guards both lists below. It is not recursive, so a function holding it must not call
// is_input_deck or a register function.
std::mutex& decks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::filesystem::path>& decks() {
  static std::vector<std::filesystem::path> d;
  return d;
}
std::vector<std::filesystem::path>& read_inputs() {
  static std::vector<std::filesystem::path> d;
  return d;
}

std::filesystem::path real_path(std::string_view p) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and normalises the rest, so a file not yet
  // created also gets a comparable path. If that fails, the absolute path with its dots removed
  // lexically stands in.
  std::filesystem::path r = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
  if (ec) r = std::filesystem::absolute(std::filesystem::path(p), ec).lexically_normal();
  return r;
}

}  // namespace

void register_input_deck(std::string_view path) {
  std::lock_guard<std::mutex> lock(decks_mutex());
  decks().push_back(real_path(path));
}

void register_read_input(std::string_view path) {
  std::lock_guard<std::mutex> lock(decks_mutex());
  // Kept apart from the decks: is_input_deck looks at both lists, while
  // input_decks_named_as_results reports from the decks and the store's file list.
  read_inputs().push_back(real_path(path));
}

void clear_input_decks() {
  std::lock_guard<std::mutex> lock(decks_mutex());
  decks().clear();
  read_inputs().clear();
}

bool is_input_deck(std::string_view path) {
  if (trim_right(path).empty()) return false;
  std::filesystem::path p = real_path(trim_right(path));
  auto same = [&](const std::filesystem::path& d) {
    std::error_code ec;
    // equivalent finds one file behind two names, such as hard links, but needs the file to exist;
    // comparing the resolved paths covers a file that is absent.
    return (std::filesystem::equivalent(p, d, ec) && !ec) || p == d;
  };
  {
    std::lock_guard<std::mutex> lock(decks_mutex());
    for (const auto& d : decks())
      if (same(d)) return true;
    for (const auto& d : read_inputs())
      if (same(d)) return true;
  }
  // The deck files the keyword store has read (200 characters per entry).
  const auto files = db_segment(ip_file_list);
  if (files.data() && files.size() > 0) {
    // Whole entries only: a size of 450 gives entries at 0 and 200, and the last 50 characters are
    // left out.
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
  // The field is the two characters before the last dot: in "plot00.dat" the dot is at 6 and the
  // field at 4. The characters are not checked to be digits, and a dot at index 0 or 1 leaves no
  // room for a field.
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::string_view::npos;
  return dot - 2;
}

void put_number(std::string& s, std::size_t at, int number) {
  if (number < 0) number = 0;
  // Numbers wrap at 100: 7 gives "07" and 123 gives "23", so 100 yields the same name as 0.
  number %= 100;
  s[at] = static_cast<char>('0' + number / 10);
  s[at + 1] = static_cast<char>('0' + number % 10);
}

}  // namespace

void set_number_field(int k, int number) {
  // Changes the slot itself, so later file_name_path calls return the new number; numbered_path
  // alters only a copy.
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
  // filesystem::remove would delete an empty folder, so folders are left out first. Errors are
  // dropped: a file that is absent or cannot be removed does not stop the run.
  if (std::filesystem::is_directory(path, ec)) return;
  std::filesystem::remove(path, ec);
}

}  // namespace

void delete_old_out_files() {
  for (std::size_t i = 0; i < kOutputNameCount; ++i)
    if (kOutputNames[i].slot != 0 && kOutputNames[i].removed) remove_quietly(file_name_path(kOutputNames[i].slot));
}

void remove_start_files() {
  // This name is relative to the working directory, not to the output folder.
  remove_quietly(".korvane.command");
  // Slot 33 is the message file of error.cpp. Its stream should be closed first
  // (close_message_file), or later records would go to the unlinked file.
  remove_quietly(file_name_path(33));
  remove_quietly(file_name_path(40));
  remove_quietly(file_name_path(39));
}

namespace {

// Whether a file name is one that every run may write or clear in its
// output folder, whose input or folder of that name the start of the run
// refuses (a feature's own files are refused by their writers).
bool result_file_name(const std::string& name) {
  const OutputName* e = match_output_name(name);
  return e != nullptr && e->place == OutputPlace::output && !e->own_check;
}

std::filesystem::path output_folder_path() {
  std::error_code ec;
  const std::string named = output_path("");
  std::filesystem::path out = std::filesystem::weakly_canonical(named.empty() ? std::string(".") : named, ec);
  if (ec) return {};
  // The prefix ends in a slash, which may survive when the folder does not exist yet; dropping it
  // makes the result comparable with the parent_path of a deck.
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
    // Copied under the lock, so that the file system calls below run without it.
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
    // Links are resolved first, so what counts is where the deck really lies: directly in the
    // output folder, not in a subfolder.
    if (ec || p.parent_path() != out || !result_file_name(p.filename().string())) continue;
    // A deck can be both registered and in the store's list; it is reported once.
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
    // The status of the entry itself: a link to a folder is not counted here, remove_result_links
    // deals with links.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (std::filesystem::is_directory(status) && result_file_name(it->path().filename().string()))
      found.push_back(it->path().string());
  }
  // Directory iteration has no defined order; sorting keeps the report the same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

void remove_result_links() {
  const std::filesystem::path out = output_folder_path();
  std::error_code ec;
  if (out.empty()) return;
  // Links are collected first and unlinked after the loop, because it is unspecified whether an
  // iterator sees changes made to its folder meanwhile.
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
  // Looked up by exact text, so one file must be named by the same spelling each time.
  std::vector<std::pair<std::string, std::string>> files;
};

HeldFiles& held() {
  static HeldFiles h;
  return h;
}

// Staging name of path in its folder: hidden, and told apart by the process.
std::string staging_name(const std::string& path) {
  const std::filesystem::path p(path);
  // For "out/a.txt" and process 812 this is "out/.a.txt.korvane-812". Staying in the same folder
  // lets the release use a plain rename, which does not work across file systems.
  return (p.parent_path() / ("." + p.filename().string() + ".korvane-" + std::to_string(::getpid()))).string();
}

// Names of the files the run has created in its output folder.
struct Created {
  std::mutex lock;
  std::vector<std::string> names;
};

Created& created() {
  static Created c;
  return c;
}

void note_created(const std::string& path) {
  const std::string folder = output_path("");
  std::string leaf = path;
  if (!folder.empty()) {
    // With folder "run1/", "run1/a.txt" is noted as "a.txt"; paths outside the folder or in a
    // subfolder are not noted.
    if (path.compare(0, folder.size(), folder) != 0) return;
    leaf = path.substr(folder.size());
  }
  if (leaf.empty() || leaf.find('/') != std::string::npos) return;
  Created& c = created();
  std::lock_guard<std::mutex> g(c.lock);
  if (std::find(c.names.begin(), c.names.end(), leaf) == c.names.end()) c.names.push_back(leaf);
}

// Appends the text the file of `path` holds (never through a link) to f.
void copy_own_text(const std::string& path, std::FILE* f) {
  // O_NONBLOCK keeps the open from waiting on a pipe of that name; the regular file test after it
  // then skips such a file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) std::fwrite(buf, 1, static_cast<std::size_t>(n), f);
  }
  ::close(fd);
}

// The run ends before its inputs were checked: the staging files whose
// name no known input holds take it, the others go.
void release_at_stop() { release_result_files(); }

}  // namespace

std::FILE* create_result_file(const std::string& path, const char* mode) {
  const std::string m(mode);
  // Plain reading bypasses the staging; "r+" can write and so goes through it.
  if (m.find('r') != std::string::npos && m.find('+') == std::string::npos) return std::fopen(path.c_str(), mode);
  HeldFiles& h = held();
  std::string target = path;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (h.on) {
      const auto it = std::find_if(h.files.begin(), h.files.end(), [&](const auto& f) { return f.first == path; });
      if (it != h.files.end()) {
        // A later open of the same path returns to its staging file, so text already written there
        // is found again. The old text is copied in only on the first open, or appending twice
        // would duplicate it.
        target = it->second;
      } else {
        target = staging_name(path);
        h.files.emplace_back(path, target);
        fresh = true;
      }
    }
  }
  std::FILE* f = target == path ? open_result_file(path, mode) : open_result_file(target, mode, OutputForm::grows);
  // A file appended to starts from the text its own name holds.
  if (f && fresh && m.find('a') != std::string::npos) copy_own_text(path, f);
  // Noted under its own name even while staged, since is_result_name is asked about final names.
  if (f) note_created(path);
  return f;
}

void ResultFileStream::open(const std::string& path, std::ios::openmode mode) {
  ResultStream::open(path, mode);
  if (is_open()) note_created(path);
}

bool is_result_name(std::string_view name) {
  const OutputName* e = match_output_name(name);
  // A deck_named entry of the table does not count by itself, only once the run has created a file
  // of that name. Created names hold no folder, so name must be a bare file name.
  if (e != nullptr && !e->deck_named) return true;
  Created& c = created();
  std::lock_guard<std::mutex> g(c.lock);
  return std::find(c.names.begin(), c.names.end(), name) != c.names.end();
}

void hold_result_files() {
  HeldFiles& h = held();
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (h.on) return;
    h.on = true;
    h.files.clear();
  }
  // Registered once per hold, as a repeated call returns above. After an ordinary release the
  // clean-up finds the hold off and does nothing.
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
    // Switching off and taking the list in one locked step makes the release run once, even if
    // both the stop clean-up and the exit handler call it. Files created from here on open under
    // their own names.
    h.on = false;
    files.swap(h.files);
  }
  for (const auto& [own, staging] : files) {
    // A folder of the name stays (the clash check names it); an input of
    // the name is never replaced.
    std::error_code ec;
    // The tests run in order and the rename comes last; if an input or a folder has the name, or
    // the rename fails, the staging file is deleted with its text. A stream still open on a
    // renamed file keeps writing to it.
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
    // While held, the staging file is removed and the file under the own name stays. The pair
    // remains listed, so a later create uses the same staging name and, when appending, starts
    // empty.
    if (h.on && it != h.files.end()) target = it->second;
  }
  return std::remove(target.c_str());
}

}  // namespace korvane
