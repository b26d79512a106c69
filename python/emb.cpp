/*
 * Answers the requests that scripts make of the solver: table, path, curve and parameter values,
 * and files written to or read from one output folder. A request enters at dispatch_callback,
 * which hands it to an installed forwarder or else to local_callback, where arguments are checked
 * before any solver call. The encode and decode pairs turn requests and results into byte payloads
 * for a transport. One process-wide State holds the folder, the written-file tally, the ready mark
 * and the re-entry marks. Files need set_output_folder first, and requests 1 to 5 need
 * set_solver_data_ready(true).
 */
#include "python/emb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "python/pyipc.h"
#include "solver/expr/parser.h"
#include "solver/report/file_names.h"
#include "solver/report/result_file.h"
#include "solver/store/database_functions.h"
#include "solver/util/curve.h"
#include "solver/util/table.h"

namespace emb {

namespace {

struct State {
  std::string output_dir;
  // Deck-code files of this run and the size each holds.
  std::vector<std::pair<std::string, std::uint64_t>> written;
  // Kept equal to the sum of the sizes in written; past_bound subtracts an entry from it and
  // relies on that.
  std::uint64_t written_bytes = 0;
  WriteBoundPassed passed;
  int output_fd = -1;
  // Turns on only the 1 MiB limit for a single file. The limits on total bytes and file count hold
  // whether or not it is set.
  bool bounded = false;
  bool ready = false;
  int serving = 0;
  bool reentered = false;
  std::function<CallbackResult(const CallbackRequest&)> forward;
};

State& state() {
  static State s;
  return s;
}

// Kept apart from the state, which each run's engine resets: the command
// line sets them first.
std::uint64_t g_write_limit_mib = kDefaultWriteLimitMiB;
// Compared with the number of distinct base names written since the last set_output_folder, so
// rewriting a file does not use up the count.
std::uint64_t g_file_limit = kDefaultFileLimit;

// Messages of the bounds on deck-code files.
constexpr std::int32_t kBytesBoundMessage = 15900, kFilesBoundMessage = 15901;

// The bounds of the run, checked before a file of `bytes` replaces the
// one of `base`: the refusal's text, or empty.
std::string past_bound(const std::string& base, std::uint64_t bytes) {
  State& s = state();
  std::uint64_t before = 0;
  bool known = false;
  for (const auto& [name, size] : s.written)
    if (name == base) {
      before = size;
      known = true;
    }
  const std::uint64_t limit = g_write_limit_mib * 1048576u;
  // The old size is taken off before the new one is added, because the new file replaces the old.
  // With a 64 MiB bound, 60 MiB written and a 10 MiB file replaced by 14 MiB, the total is exactly
  // 64 MiB and passes; one byte more is refused. The subtraction cannot wrap, since the old size
  // is part of the total.
  if (s.written_bytes - before + bytes > limit) {
    // The refusal is recorded here as well as returned, so the run can report the bound later
    // through take_write_bound_passed even if the script swallows its exception.
    s.passed.message = kBytesBoundMessage;
    s.passed.detail = "bound " + std::to_string(g_write_limit_mib) + " MiB (" + std::to_string(limit) +
                      " bytes) in all files of deck code; raise it with the command-line option --python-write-limit <MiB>";
    return "korvane.write_file: " + base + " would take the files of deck code past their " + s.passed.detail;
  }
  // Only a name not yet in the list can pass this bound. With a limit of 1000, the 1000th new file
  // is accepted and the 1001st is refused.
  if (!known && s.written.size() + 1 > g_file_limit) {
    s.passed.message = kFilesBoundMessage;
    s.passed.detail = "bound " + std::to_string(g_file_limit) +
                      " files of deck code; raise it with the command-line option --python-file-limit <count>";
    return "korvane.write_file: " + base + " would pass the " + s.passed.detail;
  }
  return std::string();
}

// Called only after a file has been committed, so a refused or failed write leaves the tally as it
// was. A known name has its size replaced, not added: 5 bytes rewritten as 8 raise the total by 3.
void note_written(const std::string& base, std::uint64_t bytes) {
  State& s = state();
  for (auto& [name, size] : s.written)
    if (name == base) {
      s.written_bytes = s.written_bytes - size + bytes;
      size = bytes;
      return;
    }
  s.written.emplace_back(base, bytes);
  s.written_bytes += bytes;
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Clears the re-entry mark for the span of one request.
struct Serving {
  // Clearing the mark on entry keeps a re-entry noted during an earlier request from failing this
  // one. The count drops again in the destructor, whichever way the request returns.
  Serving() {
    ++state().serving;
    state().reentered = false;
  }
  ~Serving() { --state().serving; }
};

CallbackResult real_result(double v) {
  CallbackResult r;
  r.kind = 1;
  r.real = v;
  return r;
}

// Both callers have checked that q.reals holds exactly six values and that the internal number is
// valid; neither is checked again here.
CallbackResult curve_value(const CallbackRequest& q, int internal) {
  if (!all_finite(q.reals)) return callbackError("curve callback value is not finite");
  double v = 0.0;
  Serving guard;
  load_function(internal, q.reals[0], v, q.reals[1], q.reals[2], q.reals[3], q.reals[4], q.reals[5]);
  // Can only be tested after load_function, because the mark is set while the curve is being
  // evaluated. The value in v is then dropped in favour of the error.
  if (state().reentered) return callbackError("a curve called from a script cannot call a script function");
  return real_result(v);
}

// Looks the name up, refuses what scripts may not see, and returns a scalar for one value or a
// list for several. An integer parameter of size 3 gives kind 5 with three integers, and one of
// size 1 gives kind 2.
CallbackResult parameter_value(const CallbackRequest& q) {
  if (!q.integers.empty() || !q.reals.empty() || q.strings.size() != 1 || q.strings[0].empty() ||
      q.strings[0].size() > static_cast<std::size_t>(kParmNameLength))
    return callbackError("invalid parameter callback name");
  const std::string& name = q.strings[0];
  int index = 0, size = 0, integer_flag = 0;
  get_parameter_info(name.data(), static_cast<int>(name.size()), index, size, integer_flag);
  const char* invalid = "parameter callback target is invalid";
  if (index < 1 || size < 1 || size > static_cast<int>(pyipc::max_array_count) || integer_flag > 1)
    return callbackError(invalid);
  // Secret input and text parameters are never handed to scripts.
  const ParameterTable t = parameter_table();
  // The index from the lookup counts from 1 while the table's arrays count from 0. The range test
  // above must come first, or an index of 0 would wrap to a huge offset.
  const std::size_t e = static_cast<std::size_t>(index - 1);
  if ((t.secret && t.secret[e] != 0) || t.type[e] == 2) return callbackError(invalid);
  const int n = std::min(size, kParmValues);
  CallbackResult r;
  for (int k = 1; k <= n; ++k) {
    double v = 0.0;
    get_parameter_value(index, k, v);
    if (integer_flag == 1) {
      std::int32_t i = 0;
      if (!parameterInteger(v, i)) return callbackError("parameter callback integer value is out of range");
      r.integers.push_back(i);
    } else {
      r.reals.push_back(v);
    }
  }
  // A single value moves from the list to the scalar field and both lists are emptied, so the
  // result carries the value in one place only.
  if (n == 1) {
    r.kind = integer_flag == 1 ? 2 : 1;
    if (integer_flag == 1) r.integer = r.integers[0];
    else r.real = r.reals[0];
    r.integers.clear();
    r.reals.clear();
  } else {
    r.kind = integer_flag == 1 ? 5 : 4;
  }
  return r;
}

// Opens only the last component of the name, relative to the folder's descriptor, and returns -1
// with the error set on failure. The caller owns the descriptor it gets back.
int open_in_folder(const std::string& name, int flags, std::string& error) {
  std::string base;
  if (!safeBasename(name, base)) {
    error = "invalid output filename";
    return -1;
  }
  if (state().output_fd < 0) {
    error = "output directory is not available";
    return -1;
  }
  int fd = -1;
  do {
    // O_NOFOLLOW refuses a symbolic link as the final name, and O_NONBLOCK keeps the open from
    // hanging on a FIFO that has no writer. An open interrupted by a signal is tried again.
    fd = ::openat(state().output_fd, base.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = "could not open output file";
  return fd;
}

}  // namespace

CallbackResult callbackError(const std::string& message) {
  CallbackResult r;
  r.error = message;
  return r;
}

void set_solver_data_ready(bool ready) { state().ready = ready; }
bool solver_data_ready() { return state().ready; }
bool serving_callback() { return state().serving > 0; }
void note_reentry() { state().reentered = true; }

// Rounds down before the range test, so 2.7 gives 2, -2.5 gives -3 and 2147483647.5 is still
// accepted as 2147483647. The test must precede the cast, which is undefined for values out of
// range. On false, result is untouched.
bool parameterInteger(double value, std::int32_t& result) {
  if (!std::isfinite(value)) return false;
  const double f = std::floor(value);
  if (f < -2147483648.0 || f > 2147483647.0) return false;
  result = static_cast<std::int32_t>(f);
  return true;
}

// Cuts at the last slash or backslash: "a/b\c.txt" gives "c.txt", while "dir/" leaves nothing and
// is refused. A zero byte is refused because the system calls would end the name there. On false,
// out is left alone, and writeOutputFile relies on that.
bool safeBasename(const std::string& name, std::string& out) {
  if (name.find('\0') != std::string::npos) return false;
  const std::size_t cut = name.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") return false;
  out = base;
  return true;
}

void set_write_limits(std::uint64_t mib, std::uint64_t files) {
  g_write_limit_mib = mib;
  g_file_limit = files;
}
std::uint64_t write_limit_mib() { return g_write_limit_mib; }
std::uint64_t file_limit() { return g_file_limit; }

// Reading clears the record, so a second call without a new refusal in between returns message 0.
WriteBoundPassed take_write_bound_passed() {
  WriteBoundPassed p = state().passed;
  state().passed = WriteBoundPassed{};
  return p;
}

// Starts a new tally and closes the previous folder before trying the new one. If the new folder
// cannot be opened, none is set and later file requests fail. An empty name returns true but
// likewise leaves scripts without a folder.
bool set_output_folder(const std::string& folder, bool bounded) {
  State& s = state();
  s.bounded = bounded;
  s.passed = WriteBoundPassed{};
  s.written.clear();
  s.written_bytes = 0;
  if (s.output_fd >= 0) ::close(s.output_fd);
  s.output_fd = -1;
  s.output_dir.clear();
  if (folder.empty()) return true;
  char buf[PATH_MAX];
  if (!realpath(folder.c_str(), buf)) return false;
  const int fd = ::open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  s.output_fd = fd;
  s.output_dir = buf;
  return true;
}

const std::string& output_folder() { return state().output_dir; }

// Runs every check before anything is created, then writes, commits and counts the file. The order
// matters: names that belong to the run are refused before the limits are looked at, so such a
// refusal never records a passed bound.
bool writeOutputFile(const std::string& name, const std::string& content, std::string& error) {
  if (state().bounded && content.size() > kOutputFileBound) {
    error = "output content exceeds the sandbox limit";
    return false;
  }
  // The run's inputs (decks, included files, meshes, maps) may lie in the
  // output folder; a script never writes over one, not even through a hard
  // link (the same file under another name).
  std::string base;
  if (safeBasename(name, base) && !state().output_dir.empty() &&
      korvane::is_input_deck(state().output_dir + "/" + base)) {
    error = "output file is an input of the run; it is not overwritten";
    return false;
  }
  // The run's own results are never written over by a script, whatever
  // name it gives them.
  if (!base.empty() && korvane::is_result_name(base)) {
    error = "korvane.write_file: " + base + " is a result file of the run; it is not overwritten";
    return false;
  }
  if (!safeBasename(name, base)) {
    error = "invalid output filename";
    return false;
  }
  if (state().output_fd < 0) {
    error = "output directory is not available";
    return false;
  }
  // A link in the folder is neither followed nor replaced; a file shared
  // with another name (a hard link) is replaced by a file of its own.
  struct stat st {};
  // A failed fstatat does not refuse the write, since a name that does not exist yet is the usual
  // case.
  if (::fstatat(state().output_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    error = "could not open output file";
    return false;
  }
  if (const std::string refused = past_bound(base, content.size()); !refused.empty()) {
    error = refused;
    return false;
  }
  // Written whole under a hidden name and renamed into place: a write cut
  // short leaves the file the name held before.
  korvane::ResultDescriptor file;
  if (!file.create(state().output_fd, base, 0600)) {
    error = "could not open output file";
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  // One write call may take only part of the content, so the loop goes on from the bytes done.
  // Empty content skips the loop and still commits an empty file.
  while (ok && done < content.size()) {
    const ssize_t n = ::write(file.fd(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The commit is reached only when all bytes were written; otherwise the name keeps its earlier
  // file.
  ok = ok && file.commit();
  if (!ok) {
    error = "could not write output file";
    return false;
  }
  note_written(base, content.size());
  return true;
}

bool readOutputFile(const std::string& name, std::string& content, std::string& error) {
  const int fd = open_in_folder(name, O_RDONLY, error);
  if (fd < 0) return false;
  struct stat st {};
  // The type and size are taken from the open descriptor, so they describe the very file that is
  // read, even if the name is changed meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            !(state().bounded && static_cast<std::size_t>(st.st_size) > kOutputFileBound);
  std::string data;
  if (ok) {
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < data.size()) {
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 here means the file ended before the size seen by fstat, and that counts as
      // a failure, not as a shorter result.
      if (n <= 0) ok = false;
      else done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) {
    error = "could not read output file";
    return false;
  }
  content = std::move(data);
  return true;
}

CallbackResult local_callback(const CallbackRequest& q) {
  // File requests 6 and 7 are left out of this gate, so scripts can use files before the deck has
  // been read.
  if (q.request >= 1 && q.request <= 5 && !state().ready)
    return callbackError("solver data is not ready for Python callbacks");
  switch (q.request) {
    case 1: {
      if (q.integers.size() != 3 || !q.reals.empty() || !q.strings.empty())
        return callbackError("invalid table callback arguments");
      const auto& i = q.integers;
      if (i[0] < 1 || i[1] < 1 || i[2] < 1 || python_table_request_valid(i[0], i[1], i[2]) != 1)
        return callbackError("table callback index is out of range");
      const double args[3] = {static_cast<double>(i[0]), static_cast<double>(i[1]), static_cast<double>(i[2])};
      // The lookup gets a buffer of 21 values, of which only the first goes back to the script.
      double cell[21] = {};
      get_table_value(args, cell);
      return real_result(cell[0]);
    }
    case 2: {
      if (q.integers.size() != 2 || q.reals.size() != 1 || !q.strings.empty())
        return callbackError("invalid path callback arguments");
      const int id = q.integers[0], relative = q.integers[1];
      if (id < 1 || (relative != 0 && relative != 1) || !std::isfinite(q.reals[0]) || path_u2i(id) < 1)
        return callbackError("path callback identifier or position is invalid");
      CallbackResult r;
      r.kind = 4;
      r.reals.assign(3, 0.0);
      path_coordinate(id, q.reals[0], relative, r.reals.data());
      return r;
    }
    case 3: {
      if (q.integers.size() != 1 || q.reals.size() != 6 || !q.strings.empty() || q.integers[0] < 1)
        return callbackError("invalid curve callback arguments");
      // Request 3 carries the user's curve number, which is translated first; request 4 already
      // carries the internal number and goes straight to the validity test.
      const int internal = curve_u2i(q.integers[0], 0);
      if (internal < 1 || !python_curve_internal_valid(internal))
        return callbackError("curve callback identifier is invalid");
      return curve_value(q, internal);
    }
    case 4: {
      if (q.integers.size() != 1 || q.reals.size() != 6 || !q.strings.empty() || q.integers[0] < 1)
        return callbackError("invalid internal curve callback arguments");
      if (!python_curve_internal_valid(q.integers[0]))
        return callbackError("internal curve callback identifier is out of range");
      return curve_value(q, q.integers[0]);
    }
    case 5: return parameter_value(q);
    case 6: {
      if (!q.integers.empty() || !q.reals.empty() || q.strings.size() != 2)
        return callbackError("invalid write_file callback arguments");
      std::string error;
      if (!writeOutputFile(q.strings[0], q.strings[1], error)) return callbackError(error);
      return CallbackResult{};
    }
    case 7: {
      if (!q.integers.empty() || !q.reals.empty() || q.strings.size() != 1)
        return callbackError("invalid read_file callback arguments");
      std::string error, content;
      if (!readOutputFile(q.strings[0], content, error)) return callbackError(error);
      CallbackResult r;
      r.kind = 3;
      r.text = std::move(content);
      return r;
    }
    default: return callbackError("unknown Python callback type");
  }
}

// An installed forwarder takes every request, including those for files. Installing an empty
// function has the same effect as reset_callback.
CallbackResult dispatch_callback(const CallbackRequest& request) {
  return state().forward ? state().forward(request) : local_callback(request);
}

void set_callback(std::function<CallbackResult(const CallbackRequest&)> callback) {
  state().forward = std::move(callback);
}

void reset_callback() { state().forward = nullptr; }

// Each list is preceded by its count, and the order must match decodeRequest field for field. A
// table request for 7, 2, 3 is written as 1, 3, 7, 2, 3, 0, 0: the request, three integers, no
// reals, no strings.
std::vector<std::uint8_t> encodeRequest(const CallbackRequest& r) {
  pyipc::BufferWriter w;
  w.writeInt32(r.request);
  w.writeInt32(static_cast<std::int32_t>(r.integers.size()));
  for (std::int32_t i : r.integers) w.writeInt32(i);
  w.writeInt32(static_cast<std::int32_t>(r.reals.size()));
  for (double d : r.reals) w.writeDouble(d);
  w.writeInt32(static_cast<std::int32_t>(r.strings.size()));
  for (const auto& s : r.strings) w.writeString(s);
  return w.data();
}

// Clears r and then fills it as it reads, so after a false return it may hold part of a request
// and must not be used.
bool decodeRequest(const std::vector<std::uint8_t>& payload, CallbackRequest& r) {
  pyipc::BufferReader rd(payload);
  r = CallbackRequest{};
  std::int32_t n = 0;
  if (!rd.readInt32(r.request) || r.request < 1 || r.request > 7) return false;
  if (!rd.readCount(n)) return false;
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t v = 0;
    if (!rd.readInt32(v)) return false;
    r.integers.push_back(v);
  }
  if (!rd.readCount(n)) return false;
  for (std::int32_t k = 0; k < n; ++k) {
    double v = 0;
    if (!rd.readDouble(v)) return false;
    r.reals.push_back(v);
  }
  if (!rd.readCount(n)) return false;
  for (std::int32_t k = 0; k < n; ++k) {
    std::string s;
    if (!rd.readString(s)) return false;
    r.strings.push_back(std::move(s));
  }
  return rd.complete();
}

// Every field is written whatever the kind, so the layout does not depend on it; decodeResult
// reads the same sequence, with the reals before the integers.
std::vector<std::uint8_t> encodeResult(const CallbackResult& r) {
  pyipc::BufferWriter w;
  w.writeInt32(r.kind);
  w.writeString(r.error);
  w.writeDouble(r.real);
  w.writeInt32(r.integer);
  w.writeString(r.text);
  w.writeInt32(static_cast<std::int32_t>(r.reals.size()));
  for (double d : r.reals) w.writeDouble(d);
  w.writeInt32(static_cast<std::int32_t>(r.integers.size()));
  for (std::int32_t i : r.integers) w.writeInt32(i);
  return w.data();
}

bool decodeResult(const std::vector<std::uint8_t>& payload, CallbackResult& r) {
  pyipc::BufferReader rd(payload);
  r = CallbackResult{};
  std::int32_t n = 0;
  if (!rd.readInt32(r.kind) || !rd.readString(r.error) || !rd.readDouble(r.real) || !rd.readInt32(r.integer) ||
      !rd.readString(r.text) || !rd.readCount(n))
    return false;
  for (std::int32_t k = 0; k < n; ++k) {
    double v = 0;
    if (!rd.readDouble(v)) return false;
    r.reals.push_back(v);
  }
  if (!rd.readCount(n)) return false;
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t v = 0;
    if (!rd.readInt32(v)) return false;
    r.integers.push_back(v);
  }
  return rd.complete();
}

}  // namespace emb
