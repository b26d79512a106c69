#include "solver/report/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvane {

namespace {

// Hidden files of whole files not yet closed: removed when the process
// ends first, so that the earlier file of the name stays as it was.
struct Pending {
  std::mutex lock;
  std::vector<std::pair<int, std::string>> files;  // folder descriptor, hidden name
};

Pending& pending() {
  static Pending* p = new Pending;  // lives until the last exit handler
  return *p;
}

void discard_pending_at_exit() {
  Pending& p = pending();
  std::lock_guard<std::mutex> g(p.lock);
  for (const auto& [dir, hidden] : p.files) ::unlinkat(dir, hidden.c_str(), 0);
  p.files.clear();
}

void note_pending(int dir, const std::string& hidden) {
  static const bool hooked = std::atexit(discard_pending_at_exit) == 0;
  (void)hooked;
  Pending& p = pending();
  std::lock_guard<std::mutex> g(p.lock);
  p.files.emplace_back(dir, hidden);
}

void forget_pending(int dir, const std::string& hidden) {
  Pending& p = pending();
  std::lock_guard<std::mutex> g(p.lock);
  for (auto it = p.files.begin(); it != p.files.end(); ++it)
    if (it->first == dir && it->second == hidden) {
      p.files.erase(it);
      return;
    }
}

// The first failed write of a result file that is not yet reported.
struct Fault {
  std::mutex lock;
  std::string path;
  int error = 0;
};

Fault& fault() {
  static Fault* f = new Fault;  // lives until the last exit handler
  return *f;
}

std::atomic<bool> g_fault_pending{false};

void note_fault(const std::string& path, int error) {
  Fault& f = fault();
  std::lock_guard<std::mutex> g(f.lock);
  if (g_fault_pending.load()) return;
  f.path = path;
  f.error = error;
  g_fault_pending.store(true);
}

// Streams opened here and the names they were opened under.
struct OpenStreams {
  std::mutex lock;
  std::vector<std::pair<const std::FILE*, std::string>> names;  // stream, path
};

OpenStreams& open_streams() {
  static OpenStreams* o = new OpenStreams;
  return *o;
}

// A hidden name of the folder, told apart by process and call.
std::string hidden_name(const std::string& leaf) {
  static std::atomic<unsigned> counter{0};
  std::string base = leaf.substr(0, 180);
  return "." + base + ".korvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A new file in the folder under a hidden name (never an existing file).
int create_hidden(int dir, const std::string& leaf, std::string& hidden, unsigned mode_bits) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    hidden = hidden_name(leaf);
    const int fd = ::openat(dir, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode_bits));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

struct Split {
  int dir = -1;
  std::string leaf;
  ~Split() {
    if (dir >= 0) ::close(dir);
  }
};

// The folder of a path opened as a descriptor and the name inside it.
bool split(const std::string& path, Split& s) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                       : path.substr(0, slash);
  s.leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (s.leaf.empty() || s.leaf == "." || s.leaf == "..") {
    errno = EISDIR;
    return false;
  }
  s.dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return s.dir >= 0;
}

bool copy_all(int from, int to) {
  char buf[65536];
  if (::lseek(from, 0, SEEK_SET) < 0) return false;
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// A new file of its own under the name: empty, or holding the text of
// `copy_from` (a descriptor of the file the name held).
int replace_with_new(int dir, const std::string& leaf, int copy_from) {
  std::string hidden;
  const int fd = create_hidden(dir, leaf, hidden, 0666);
  if (fd < 0) return -1;
  if ((copy_from >= 0 && !copy_all(copy_from, fd)) || ::renameat(dir, hidden.c_str(), dir, leaf.c_str()) != 0) {
    const int e = errno;
    ::unlinkat(dir, hidden.c_str(), 0);
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Opens the file of the name for writing from its start: a file of the
// name that no other name shares is cut back and written in place (a
// reader or writer that has it open goes on with it); a link, a file shared
// with another name or no file at all gives a new file of its own.
int open_for_writing(int dir, const std::string& leaf) {
  const int fd = ::openat(dir, leaf.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      if (::ftruncate(fd, 0) == 0) return fd;
    }
    ::close(fd);
  }
  return replace_with_new(dir, leaf, -1);
}

// Opens the file of the name for appending or updating: never through a
// link, never into a file another name shares.
int open_existing(int dir, const std::string& leaf, bool append, bool update_only) {
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(dir, leaf.c_str(), flags);
  if (fd < 0) {
    if (update_only) return -1;
    // Missing, or a link that is not the run's file: a new file.
    if (errno == ENOENT || errno == ELOOP) return replace_with_new(dir, leaf, -1);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  if (st.st_nlink > 1) {
    const int own = replace_with_new(dir, leaf, fd);
    ::close(fd);
    if (own < 0) return -1;
    fd = own;
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (append) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  } else if (::lseek(fd, 0, SEEK_SET) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The stream of a file written through this routine. A whole file is
// written under its hidden name, which it takes on a close after writes that
// all went through; a failed write is kept as the run's write fault with
// the system's reason, and the file is cut back to what it held before the
// failed write (a text file to its last whole line), so that no part of a
// row or record stays; later writes of the stream fail at once.
struct StreamCookie {
  int fd = -1, dir = -1;
  bool whole = false, text = false, update = false, failed = false;
  int error = 0;
  std::string leaf, hidden, path;
  const std::FILE* file = nullptr;
};

void cut_back(StreamCookie& k, std::size_t done) {
  if (k.whole || k.update) return;
  struct stat st {};
  const off_t at = ::lseek(k.fd, 0, SEEK_CUR);
  if (::fstat(k.fd, &st) != 0 || !S_ISREG(st.st_mode) || at < 0 || at != st.st_size) return;
  off_t keep = at - static_cast<off_t>(done);
  if (k.text) {
    // Back to the end of the last whole line (within the last MiB).
    char buf[65536];
    for (off_t end = at; end > 0 && at - end < (off_t{1} << 20);) {
      const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buf));
      const ssize_t n = ::pread(k.fd, buf, static_cast<std::size_t>(end - from), from);
      if (n <= 0) break;
      const void* nl = ::memrchr(buf, '\n', static_cast<std::size_t>(n));
      if (nl) {
        keep = from + (static_cast<const char*>(nl) - buf) + 1;
        break;
      }
      end = from;
      if (from == 0) keep = 0;
    }
  }
  if (keep >= 0 && keep < at && ::ftruncate(k.fd, keep) == 0) ::lseek(k.fd, keep, SEEK_SET);
}

ssize_t cookie_read(void* c, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(static_cast<StreamCookie*>(c)->fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

ssize_t cookie_write(void* c, const char* buf, std::size_t n) {
  StreamCookie& k = *static_cast<StreamCookie*>(c);
  if (k.failed) {
    errno = k.error;
    return -1;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(k.fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      k.failed = true;
      k.error = w < 0 ? errno : EIO;
      note_fault(k.path, k.error);
      cut_back(k, done);
      errno = k.error;
      return -1;
    }
    done += static_cast<std::size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

int cookie_seek(void* c, off64_t* at, int whence) {
  const off64_t r = ::lseek64(static_cast<StreamCookie*>(c)->fd, *at, whence);
  if (r < 0) return -1;
  *at = r;
  return 0;
}

int cookie_close(void* c) {
  StreamCookie* k = static_cast<StreamCookie*>(c);
  {
    OpenStreams& o = open_streams();
    std::lock_guard<std::mutex> g(o.lock);
    for (auto it = o.names.begin(); it != o.names.end(); ++it)
      if (it->first == k->file) {
        o.names.erase(it);
        break;
      }
  }
  int status = ::close(k->fd) == 0 && !k->failed ? 0 : -1;
  if (status != 0 && !k->failed) note_fault(k->path, errno);
  if (k->whole) {
    forget_pending(k->dir, k->hidden);
    if (status == 0 && ::renameat(k->dir, k->hidden.c_str(), k->dir, k->leaf.c_str()) != 0) {
      note_fault(k->path, errno);
      status = -1;
    }
    if (status != 0) ::unlinkat(k->dir, k->hidden.c_str(), 0);
    ::close(k->dir);
  }
  delete k;
  return status;
}

// The stream over an open descriptor of a file written through this routine.
std::FILE* open_stream(StreamCookie* k, const char* mode) {
  k->text = std::strchr(mode, 'b') == nullptr;
  std::FILE* f = ::fopencookie(k, mode, cookie_io_functions_t{cookie_read, cookie_write, cookie_seek, cookie_close});
  if (!f) return nullptr;
  k->file = f;
  OpenStreams& o = open_streams();
  std::lock_guard<std::mutex> g(o.lock);
  o.names.emplace_back(f, k->path);
  return f;
}

struct Mode {
  char kind = 'r';
  bool plus = false;
};

Mode parse(const char* mode) {
  Mode m;
  if (mode && *mode) m.kind = mode[0];
  m.plus = mode && std::strchr(mode, '+') != nullptr;
  return m;
}

bool staging_form(const std::string& leaf) {
  for (const char* tail : {".tmp", ".part"}) {
    const std::size_t n = std::strlen(tail);
    if (leaf.size() > n && leaf.compare(leaf.size() - n, n, tail) == 0) return true;
  }
  return false;
}

}  // namespace

std::FILE* open_result_file(const std::string& path, const char* mode) {
  const std::size_t slash = path.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const OutputName* e = match_output_name(leaf);
  const OutputForm form = e && !staging_form(leaf) ? e->form : OutputForm::grows;
  return open_result_file(path, mode, form);
}

std::FILE* open_result_file(const std::string& path, const char* mode, OutputForm form) {
  const Mode m = parse(mode);
  if (m.kind == 'r' && !m.plus) return std::fopen(path.c_str(), mode);
  if (m.kind != 'r' && m.kind != 'w' && m.kind != 'a') {
    errno = EINVAL;
    return nullptr;
  }
  Split s;
  if (!split(path, s)) return nullptr;
  struct stat st {};
  if (::fstatat(s.dir, s.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return nullptr;
    }
    // A device, a pipe or a socket is written as it is (never replaced);
    // a pipe without a reader refuses at once instead of waiting.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      const int fd = ::openat(s.dir, s.leaf.c_str(),
                              (m.plus ? O_RDWR : O_WRONLY) | (m.kind == 'a' ? O_APPEND : 0) | O_NOFOLLOW | O_NONBLOCK |
                                  O_CLOEXEC);
      if (fd < 0) return nullptr;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      std::FILE* f = ::fdopen(fd, mode);
      if (!f) ::close(fd);
      return f;
    }
  }
  if (m.kind == 'w' && form == OutputForm::whole && !m.plus) {
    auto* k = new StreamCookie;
    k->fd = create_hidden(s.dir, s.leaf, k->hidden, 0666);
    if (k->fd < 0) {
      delete k;
      return nullptr;
    }
    k->whole = true;
    k->dir = s.dir;
    s.dir = -1;
    k->leaf = s.leaf;
    k->path = path;
    note_pending(k->dir, k->hidden);
    std::FILE* f = open_stream(k, mode);
    if (!f) {
      forget_pending(k->dir, k->hidden);
      ::unlinkat(k->dir, k->hidden.c_str(), 0);
      ::close(k->fd);
      ::close(k->dir);
      delete k;
    }
    return f;
  }
  const int fd = m.kind == 'w' ? open_for_writing(s.dir, s.leaf) : open_existing(s.dir, s.leaf, m.kind == 'a', m.kind == 'r');
  if (fd < 0) return nullptr;
  auto* k = new StreamCookie;
  k->fd = fd;
  k->update = m.plus;
  k->path = path;
  std::FILE* f = open_stream(k, mode);
  if (!f) {
    ::close(fd);
    delete k;
  }
  return f;
}

bool write_fault_pending() { return g_fault_pending.load(std::memory_order_relaxed); }

bool take_write_fault(std::string& path, std::string& reason) {
  Fault& f = fault();
  std::lock_guard<std::mutex> g(f.lock);
  if (!g_fault_pending.load()) return false;
  path = f.path;
  reason = std::strerror(f.error);
  g_fault_pending.store(false);
  return true;
}

std::string take_write_fault_reason(const std::string& path) {
  Fault& f = fault();
  std::lock_guard<std::mutex> g(f.lock);
  if (!g_fault_pending.load() || f.path != path) return {};
  g_fault_pending.store(false);
  return std::strerror(f.error);
}

std::string result_file_path(const std::FILE* file) {
  OpenStreams& o = open_streams();
  std::lock_guard<std::mutex> g(o.lock);
  for (const auto& [f, path] : o.names)
    if (f == file) return path;
  return {};
}

ResultDescriptor::~ResultDescriptor() { discard(); }

bool ResultDescriptor::create(int dir_fd, const std::string& leaf, unsigned mode_bits) {
  discard();
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  // Only a file or a link is replaced, never a device, a pipe or a folder.
  struct stat st {};
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    return false;
  }
  dir_ = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dir_ < 0) return false;
  fd_ = create_hidden(dir_, leaf, hidden_, mode_bits);
  if (fd_ < 0) {
    ::close(dir_);
    dir_ = -1;
    return false;
  }
  leaf_ = leaf;
  note_pending(dir_, hidden_);
  return true;
}

bool ResultDescriptor::commit() {
  if (fd_ < 0) return false;
  bool ok = ::close(fd_) == 0;
  fd_ = -1;
  forget_pending(dir_, hidden_);
  ok = ok && ::renameat(dir_, hidden_.c_str(), dir_, leaf_.c_str()) == 0;
  if (!ok) ::unlinkat(dir_, hidden_.c_str(), 0);
  ::close(dir_);
  dir_ = -1;
  return ok;
}

void ResultDescriptor::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    forget_pending(dir_, hidden_);
    ::unlinkat(dir_, hidden_.c_str(), 0);
  }
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

bool ResultStreamBuffer::open(const std::string& path, std::ios::openmode mode) {
  close();
  const char* m = (mode & std::ios::app) ? "ab" : ((mode & std::ios::in) && !(mode & std::ios::trunc)) ? "r+b" : "wb";
  file_ = open_result_file(path, m);
  if (!file_) return false;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  setp(buffer_, buffer_ + sizeof buffer_);
  return true;
}

bool ResultStreamBuffer::drain() {
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  return n == 0 || (file_ && std::fwrite(buffer_, 1, n, file_) == n);
}

ResultStreamBuffer::int_type ResultStreamBuffer::overflow(int_type c) {
  if (!file_ || !drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize ResultStreamBuffer::xsputn(const char* s, std::streamsize n) {
  if (!file_) return 0;
  if (n <= epptr() - pptr()) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (!drain()) return 0;
  if (n < static_cast<std::streamsize>(sizeof buffer_)) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file_));
}

bool ResultStreamBuffer::skip(std::uint64_t n) {
  if (!file_ || !drain()) return false;
  return n == 0 || ::fseeko64(file_, static_cast<off64_t>(n), SEEK_CUR) == 0;
}

int ResultStreamBuffer::sync() { return file_ && drain() && std::fflush(file_) == 0 ? 0 : -1; }

bool ResultStreamBuffer::close() {
  if (!file_) return false;
  const bool drained = drain();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  setp(nullptr, nullptr);
  return drained && closed;
}

void ResultStream::open(const std::string& path, std::ios::openmode mode) {
  if (buf_.open(path, mode)) clear();
  else setstate(std::ios::failbit);
}

void ResultStream::skip(std::uint64_t n) {
  if (!buf_.skip(n)) setstate(std::ios::badbit);
}

void ResultStream::close() {
  if (!buf_.close()) setstate(std::ios::failbit);
}

}  // namespace korvane
