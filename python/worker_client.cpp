/*
 * Runs one worker process over two pipes and turns solver calls into framed requests with a
 * checked reply. start forks and executes the worker, waits for its acknowledgement, then sends
 * Initialize through sendWorkerMessage, the path that registerModule and execute also take. While
 * a reply is pending, the worker may send callback requests, which are answered here on the same
 * pipes. The two descriptors and pid_ are the shared state: -1 marks them as gone, so closeWorker
 * and abortWorker can follow each other in either order.
 */
#include "python/worker_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "python/emb.h"

namespace py {

namespace {

// Also reported when the first frame is oversized or the read fails, since readFrame returns
// `failed` for these as well.
constexpr const char* kExitedBefore = "sandboxed Python worker exited before acknowledging worker entry";
// The number in this text repeats the deadline set in waitForWorkerReady; change both together.
constexpr const char* kTimedOut = "sandboxed Python worker did not acknowledge worker entry within 5 seconds";

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// _exit skips the exit handlers and the stdio buffers that the child inherited from the solver at
// fork.
[[noreturn]] void child_fail() { _exit(126); }

// Both calls are made because the entry may be an empty folder or a file; the one that does not
// apply simply fails, and its result is ignored.
void remove_sandbox_tmp(pid_t pid) {
  const std::string tmp = "/tmp/korvane-python-sandbox-" + std::to_string(pid);
  ::rmdir(tmp.c_str());
  ::unlink(tmp.c_str());
}

void reap(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  remove_sandbox_tmp(pid);
}

std::string wait_status_text(int st) {
  if (WIFEXITED(st)) return "exit status " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) {
    const int sig = WTERMSIG(st);
    const char* name = ::strsignal(sig);
    return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
  }
  return "wait status " + std::to_string(st);
}

std::string canonical(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// A textual test, so both paths must already be canonical. The slash check stops sibling names
// from matching: with root "/work", "/work/a" is inside, but "/workshop" is not, because its
// character at index 5 is 's'.
bool inside(const std::string& c, const std::string& root) {
  return c == root || (c.size() > root.size() && c.compare(0, root.size(), root) == 0 && c[root.size()] == '/');
}

}  // namespace

WorkerStartResult WorkerProcess::start(const WorkerLayout& layout) {
  WorkerStartResult res;
  // A worker writing into a closed pipe must not end the solver.
  ::signal(SIGPIPE, SIG_IGN);
  struct stat st {};
  if (::stat(layout.worker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    res.error = "dedicated sandboxed Python worker is missing from the trusted engine installation directory";
    return res;
  }
  working_ = canonical(layout.working);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    res.error = "failed to create the sandbox worker input pipe";
    return res;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    res.error = "failed to create the sandbox worker output pipe";
    return res;
  }
  // Everything the child needs is prepared before fork.
  std::vector<std::string> env_text = {"KORVANE_PYTHON_WORKER_READ_FD=3", "KORVANE_PYTHON_WORKER_WRITE_FD=4",
                                       "LC_ALL=C", "LANG=C", "TMPDIR=" + layout.working};
  for (const auto& e : layout.extra_env) env_text.push_back(e);
  // envp points into the strings of env_text, so env_text must not grow or change from here until
  // execve.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = layout.worker;
  char* argv[] = {prog.data(), nullptr};

  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    res.error = "failed to fork the sandbox worker";
    return res;
  }
  if (pid == 0) {
    if (chdir(layout.working.c_str()) != 0) child_fail();
    // Both ends first move to 5 or above. If the pipe already sat on 3, dup2 onto itself would
    // keep close-on-exec and the worker would lose it; if the other end sat there, dup2 would
    // overwrite it. The copies dup2 makes on 3 and 4 stay open across execve.
    const int r = fcntl(in[0], F_DUPFD_CLOEXEC, 5);
    const int w = fcntl(out[1], F_DUPFD_CLOEXEC, 5);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    if (r < 0 || w < 0) child_fail();
    if (dup2(r, 3) != 3 || dup2(w, 4) != 4) child_fail();
    ::close(r);
    ::close(w);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) child_fail();
    for (int fd = 0; fd < 3; ++fd)
      if (dup2(null, fd) != fd) child_fail();
    // With 3 and 4 taken, `null` is either one of 0 to 2, which must stay open, or above 4 and no
    // longer needed.
    if (null > 4) ::close(null);
    // Closes whatever else was inherited from the solver, including descriptors opened without
    // close-on-exec. A kernel without close_range gets the same effect from the loop below.
    if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0) {
      if (errno != ENOSYS) child_fail();
      const long lim = sysconf(_SC_OPEN_MAX);
      if (lim < 0) child_fail();
      for (long fd = 5; fd < lim; ++fd) ::close(static_cast<int>(fd));
    }
    execve(prog.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent has dropped its copies of the child's ends. Holding the write end of the output
  // pipe would keep reads from reporting end of stream after the worker dies.
  pid_ = pid;
  write_fd_ = in[1];
  read_fd_ = out[0];

  std::string err;
  if (!waitForWorkerReady(err)) {
    abortWorker();
    res.error = err;
    return res;
  }
  pyipc::BufferWriter w;
  w.writeInt32(pyipc::protocol_version);
  w.writeString(pyipc::worker_package_version);
  w.writeString(layout.executable);
  w.writeString(layout.output);
  w.writeString("pymodules");
  w.writeString("pylibs");
  w.writeString(layout.working);
  w.writeInt32(static_cast<std::int32_t>(layout.runtime.size()));
  for (const auto& p : layout.runtime) w.writeString(p);
  const WorkerResponse r = sendWorkerMessage(pyipc::MessageType::Initialize, w.data());
  // If the transport failed, sendWorkerMessage has already aborted the worker and closeWorker
  // finds nothing to do; if the worker itself refused, it is still running and gets a regular
  // shutdown.
  if (r.status != 0) {
    closeWorker();
    res.error = r.message.empty() ? "failed to initialize sandboxed Python worker" : r.message;
    return res;
  }
  res.ok = true;
  return res;
}

bool WorkerProcess::waitForWorkerReady(std::string& error) {
  pyipc::Message m;
  // One deadline covers the whole frame, header and payload together.
  const FrameRead got = readFrame(std::chrono::steady_clock::now() + std::chrono::seconds(5), m);
  if (got != FrameRead::read) {
    error = got == FrameRead::timed_out ? kTimedOut : kExitedBefore;
    return false;
  }
  if (m.type != static_cast<std::int32_t>(pyipc::MessageType::WorkerEntryAck)) {
    error = "sandboxed Python worker sent an invalid worker-entry acknowledgement";
    return false;
  }
  pyipc::BufferReader rd(m.payload);
  std::int32_t protocol = 0;
  std::string version;
  rd.readInt32(protocol);
  rd.readString(version);
  if (!rd.complete()) {
    error = "sandboxed Python worker sent a malformed worker-entry acknowledgement";
    return false;
  }
  if (protocol != pyipc::protocol_version || version != pyipc::worker_package_version) {
    error = "sandboxed Python worker is incompatible with this engine (engine protocol " +
            std::to_string(pyipc::protocol_version) + ", package " + pyipc::worker_package_version +
            "; worker identity did not match)";
    return false;
  }
  return true;
}

// Collects the 8-byte header, then the payload, in one loop: `have` counts the bytes received of
// the `need` expected in the current part. Type and length are little-endian, so length bytes 10
// 01 00 00 (hex) give 16 + 256 = 272. `m` is written only once the frame is complete.
WorkerProcess::FrameRead WorkerProcess::readFrame(std::chrono::steady_clock::time_point deadline, pyipc::Message& m) {
  using clock = std::chrono::steady_clock;
  std::uint8_t header[8];
  std::vector<std::uint8_t> payload;
  std::size_t have = 0, need = sizeof header;
  bool in_header = true;
  while (true) {
    if (have == need) {
      if (!in_header) break;
      const std::uint32_t len = static_cast<std::uint32_t>(header[4]) | (static_cast<std::uint32_t>(header[5]) << 8) |
                                (static_cast<std::uint32_t>(header[6]) << 16) |
                                (static_cast<std::uint32_t>(header[7]) << 24);
      // Checked before the buffer is allocated, so the length sent by the worker cannot demand
      // more than max_payload.
      if (len > pyipc::max_payload) return FrameRead::failed;
      in_header = false;
      payload.assign(len, 0);
      have = 0;
      need = len;
      // Without this, an empty payload would go on to a read of 0 bytes, whose result of 0 would
      // be taken for a closed stream.
      if (need == 0) break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return FrameRead::timed_out;
    struct pollfd p {read_fd_, POLLIN, 0};
    // poll takes an int, and an unbounded deadline leaves far more milliseconds than that holds.
    // Waits are therefore cut to an hour, after which the loop polls again.
    const int pr = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000LL * 3600)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return FrameRead::failed;
    }
    if (pr == 0) continue;  // the deadline is checked above
    std::uint8_t* dst = in_header ? header + have : payload.data() + have;
    // Asks for no more than the current part still lacks, so bytes of a following frame stay in
    // the pipe for the next call.
    const ssize_t n = ::read(read_fd_, dst, need - have);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return FrameRead::failed;
    }
    if (n == 0) return FrameRead::failed;
    have += static_cast<std::size_t>(n);
  }
  m.type = static_cast<std::int32_t>(static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                                     (static_cast<std::uint32_t>(header[2]) << 16) |
                                     (static_cast<std::uint32_t>(header[3]) << 24));
  m.payload = std::move(payload);
  return FrameRead::read;
}

// Sends one request and serves callbacks until the Response arrives. Status 5 with a message is
// how failures found on this side are reported; in those cases the worker is gone afterwards and a
// new start is needed.
WorkerResponse WorkerProcess::sendWorkerMessage(pyipc::MessageType type, const std::vector<std::uint8_t>& payload) {
  WorkerResponse resp;
  const std::string digit = std::to_string(static_cast<unsigned>(type));
  if (write_fd_ < 0 || read_fd_ < 0) {
    resp.status = 5;
    resp.message = "sandboxed Python worker is not running";
    return resp;
  }
  if (!pyipc::writeMessage(write_fd_, type, payload)) {
    abortWorker();
    resp.status = 5;
    resp.message = "failed to write request to sandboxed Python worker";
    return resp;
  }
  // reapEnded has to come first: after abortWorker has killed and reaped the process, its own exit
  // status could no longer be told. A worker that is still running yields an empty text and is
  // then killed.
  auto fail = [&] {
    const std::string ended = reapEnded();
    abortWorker();
    WorkerResponse f;
    f.status = 5;
    f.ended = ended;
    f.message = "sandboxed Python worker " + (ended.empty() ? std::string("failed") : "ended with " + ended) +
                " before sending a response to message type " + digit;
    return f;
  };
  using clock = std::chrono::steady_clock;
  // Fixed once, before the loop, so callbacks do not extend it: with a limit of 2.5 seconds, the
  // time spent in local_callback counts too, and the Response must be complete within the same 2.5
  // seconds.
  const auto deadline =
      call_limit_seconds_ > 0.0
          ? clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(call_limit_seconds_))
          : clock::time_point::max();
  pyipc::Message m;
  pyipc::ResponseFields fields;
  while (true) {
    const FrameRead got = readFrame(deadline, m);
    if (got == FrameRead::timed_out) {
      abortWorker();
      WorkerResponse f;
      f.timed_out = true;
      f.status = 5;
      f.message = "sandboxed Python worker ran past the wall-clock limit of a script call";
      return f;
    }
    if (got == FrameRead::failed) return fail();
    if (m.type == static_cast<std::int32_t>(pyipc::MessageType::Response)) {
      if (!pyipc::decodeResponse(m.payload, fields)) return fail();
      break;
    }
    if (m.type != static_cast<std::int32_t>(pyipc::MessageType::CallbackRequest)) return fail();
    emb::CallbackRequest request;
    if (!emb::decodeRequest(m.payload, request)) return fail();
    const emb::CallbackResult result = emb::local_callback(request);
    if (!pyipc::writeMessage(write_fd_, pyipc::MessageType::CallbackResult, emb::encodeResult(result))) return fail();
  }
  // The reported folder must be the working folder or lie below it. Equal text skips the lookup;
  // otherwise links are resolved first, and a folder that does not exist fails the request.
  if (!working_.empty() && fields.directory != working_) {
    const std::string c = canonical(fields.directory);
    if (c.empty() || !inside(c, working_)) return fail();
  }
  resp.status = fields.status;
  resp.kind = fields.kind;
  resp.values = std::move(fields.values);
  resp.message = std::move(fields.message);
  resp.directory = std::move(fields.directory);
  // Only successful replies are held to a fixed shape; an error reply passes through with its own
  // status and message.
  if (resp.status == 0) {
    bool fits = true;
    if (type == pyipc::MessageType::Execute)
      fits = resp.kind == 1 || resp.kind == 2 || resp.kind == 4 || resp.kind == 7;
    else
      fits = resp.kind == 0 && resp.values.empty() && resp.message.empty();
    if (!fits) {
      abortWorker();
      // Starts from a blank response so that no values or folder from the rejected reply reach the
      // caller.
      resp = WorkerResponse{};
      resp.status = 5;
      resp.message = "sandboxed Python worker sent an invalid response schema for message type " + digit;
    }
  }
  return resp;
}

WorkerResponse WorkerProcess::registerModule(const std::string& path, const std::string* source) {
  pyipc::BufferWriter w;
  w.writeString(path);
  // The flag keeps a null source apart from an empty one, as both are written as an empty string
  // below.
  w.writeBool(source != nullptr);
  w.writeString(source ? *source : std::string());
  return sendWorkerMessage(pyipc::MessageType::RegisterModule, w.data());
}

WorkerResponse WorkerProcess::execute(const std::string& module, const std::string& function,
                                      const std::vector<double>& args) {
  pyipc::BufferWriter w;
  w.writeString(module);
  w.writeString(function);
  w.writeInt32(static_cast<std::int32_t>(args.size()));
  for (double a : args) w.writeDouble(a);
  return sendWorkerMessage(pyipc::MessageType::Execute, w.data());
}

// Polls up to 100 times, 10 ms apart. On success pid_ becomes -1, so a following abortWorker only
// closes the descriptors and does not signal a number the system may have reused.
std::string WorkerProcess::reapEnded() {
  if (pid_ <= 0) return {};
  // The stream closes as the process ends: give it up to a second.
  for (int k = 0; k < 100; ++k) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      remove_sandbox_tmp(pid_);
      pid_ = -1;
      return wait_status_text(st);
    }
    if (r < 0 && errno != EINTR) return {};
    ::usleep(10000);
  }
  return {};
}

// The result of the Shutdown write is ignored, since the worker may already have ended. The wait
// that follows has no time limit and lasts until the process exits; the destructor takes this path
// too.
void WorkerProcess::closeWorker() {
  if (write_fd_ >= 0) pyipc::writeMessage(write_fd_, pyipc::MessageType::Shutdown, {});
  close_fd(write_fd_);
  close_fd(read_fd_);
  if (pid_ > 0) reap(pid_);
  pid_ = -1;
}

void WorkerProcess::abortWorker() {
  close_fd(write_fd_);
  close_fd(read_fd_);
  // The guard matters because kill with -1 would signal every process the solver is allowed to
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  pid_ = -1;
}

}  // namespace py
