#pragma once

#include <string>
#include <vector>

namespace pyworker {

// Folders a sandboxed script may read from and write into.
struct PathPolicy {
  std::vector<std::string> read_roots;
  std::vector<std::string> write_roots;
};

// Canonical form of `path` (relative to the current folder); a path that
// does not exist yet resolves through its parent. Empty when unresolvable.
std::string canonical_for_check(const std::string& path);
// True when `canonical` lies in (or is) one of `roots`.
bool inside_any(const std::string& canonical, const std::vector<std::string>& roots);

// Resource limits, no-new-privileges and the system call filter; returns an
// empty text on success, otherwise what failed.
std::string confine_process(unsigned cpu_seconds);

// The worker program: speaks the frame protocol on the two descriptors.
int run_worker(int read_fd, int write_fd);

}  // namespace pyworker
