#pragma once

// The solver's side of a sandboxed script worker: start it with a clean
// environment and descriptors, exchange requests, stop it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "python/pyipc.h"

namespace py {

struct WorkerLayout {
  std::string worker;        // canonical path of python-worker
  std::string executable;    // canonical path of the solver
  std::string output;        // resolved output folder
  std::string working;       // sandbox working folder
  std::vector<std::string> runtime;  // read-only runtime folders
  std::vector<std::string> extra_env;  // NAME=value pairs added to the worker's environment
};

struct WorkerStartResult {
  bool ok = false;
  std::string error;
};

struct WorkerResponse {
  // The request ran past the wall-clock bound of a script call; the worker
  // has been killed.
  bool timed_out = false;
  std::int32_t status = 0;
  std::int32_t kind = 0;
  std::vector<double> values;
  std::string message;
  std::string directory;
  // How the worker ended while the request was under way ("exit status 3",
  // "signal 11 (Segmentation fault)"); empty when it did not end.
  std::string ended;
};

class WorkerProcess {
 public:
  WorkerProcess() = default;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess() { closeWorker(); }

  // Starts the worker, waits for its acknowledgement and initialises it.
  WorkerStartResult start(const WorkerLayout& layout);
  WorkerResponse sendWorkerMessage(pyipc::MessageType type, const std::vector<std::uint8_t>& payload);
  WorkerResponse registerModule(const std::string& path, const std::string* source);
  WorkerResponse execute(const std::string& module, const std::string& function, const std::vector<double>& args);
  void closeWorker();
  void abortWorker();
  bool running() const { return write_fd_ >= 0 && read_fd_ >= 0; }
  // Wall-clock bound of one request (a module registration or a function
  // call, with the callbacks it makes), in seconds; 0 leaves it unbounded.
  void setCallTimeLimit(double seconds) { call_limit_seconds_ = seconds; }
  pid_t pid() const { return pid_; }

 private:
  bool waitForWorkerReady(std::string& error);
  // One frame from the worker before the deadline (time_point::max(): no
  // bound). A worker that stops in the middle of a frame is bounded too; a
  // closed stream, a read error or an oversized frame is `failed`.
  enum class FrameRead { read, failed, timed_out };
  FrameRead readFrame(std::chrono::steady_clock::time_point deadline, pyipc::Message& m);
  // How the worker ended once its stream closed: it is reaped when it has
  // ended within a moment; empty when it still runs.
  std::string reapEnded();
  double call_limit_seconds_ = 0.0;
  pid_t pid_ = -1;
  int write_fd_ = -1;
  int read_fd_ = -1;
  std::string working_;
};

}  // namespace py
