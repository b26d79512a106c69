#pragma once

#include <string>
#include <vector>

// Whether this build carries the address sanitizer (GCC and clang spell it
// differently).
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ADDRESS_SANITIZER 1
#endif
#endif

namespace pyworker {

// Folders a sandboxed script may read from. It writes into none: its files
// go through korvane.write_file, which the solver writes.
struct PathPolicy {
  std::vector<std::string> read_roots;
};

// Canonical form of `path` (relative to the current folder); a path that
// does not exist yet resolves through its parent. Empty when unresolvable.
std::string canonical_for_check(const std::string& path);
// True when `canonical` lies in (or is) one of `roots`.
bool inside_any(const std::string& canonical, const std::vector<std::string>& roots);

// Resource limits, no-new-privileges, the file-system rule set (when the
// kernel has Landlock) and the system call filter; returns an empty text on
// success, otherwise what failed. Afterwards the process can neither create,
// write, truncate, rename, link or remove a file nor change a file's mode,
// owner, times or extended attributes, by any path or folder descriptor.
// Built with sanitizers, the address-space limit is left out: their runtime
// maps its shadow memory beyond any such limit.
std::string confine_process(unsigned cpu_seconds);

// The kernel's file-system rule set (Landlock) that handles every right to
// create, write, truncate, rename, link or remove and grants none of them
// anywhere. A kernel without Landlock leaves it out (true, nothing applied;
// the system call filter is then the wall); a kernel that has it and refuses
// the rule set fails (false, with what failed in `error`).
bool apply_file_rule_set(std::string& error);
// True when a rule set was applied in this process.
bool landlock_applied();

// The worker program: speaks the frame protocol on the two descriptors.
int run_worker(int read_fd, int write_fd);

}  // namespace pyworker
