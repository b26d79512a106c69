/*
 * Decides whether a working folder, an output folder and a program may be used for the sandboxed
 * worker, and records the accepted paths in a WorkerSandboxConfig. buildWorkerSandboxConfig drives
 * the rest: it resolves the working folder first, then the output folder inside it, then the
 * runtime beside the executable, and finally walks the trees entry by entry. Paths are compared
 * only in normalised or canonical form, so that ".." and links are settled before containment is
 * judged. Failures travel as text in an error string, and the file system is only read.
 */
#include "python/python_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <patchlevel.h>

#include <system_error>

#include "python/emb.h"

namespace pysandbox {

namespace fs = std::filesystem;

namespace {

// Takes the version from the Python headers used in the build, so 3.11 headers give "python3.11".
std::string library_dir() { return "python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION); }

// 1 mount root, 0 not, -1 the query failed.
int mount_root(const fs::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0) return -1;
#ifdef STATX_ATTR_MOUNT_ROOT
  // The mask tells whether the attribute was reported at all; when it was not, the answer is 0.
  // Links are not followed, so the entry itself is asked about.
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) return 1;
#endif
  return 0;
}

}  // namespace

// Compares whole path components, so "/work/run" holds "/work/run/a" but not "/work/run2". Nothing
// is read from disk, which means links are not seen here: callers that care pass canonical paths.
// An empty base has no components and would contain everything.
bool containsPath(const fs::path& base, const fs::path& candidate) {
  const fs::path b = base.lexically_normal(), c = candidate.lexically_normal();
  auto bi = b.begin(), ci = c.begin();
  for (; bi != b.end(); ++bi, ++ci) {
    // A base such as "/work/run/" ends in an empty component; stopping there lets "/work/run/a"
    // still match.
    if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator
    if (ci == c.end() || *bi != *ci) return false;
  }
  return true;
}

ResolvedPath resolveRoot(const std::string& text) {
  ResolvedPath r;
  if (text.empty()) {
    r.error = "Python sandbox working directory is empty";
    return r;
  }
  std::error_code ec;
  const fs::path c = fs::canonical(text, ec);
  if (ec) {
    r.error = "Could not resolve Python sandbox working directory '" + text + "': " + ec.message();
    return r;
  }
  if (!fs::is_directory(c, ec) || ec) {
    r.error = "Python sandbox working directory is not an accessible directory: " + text;
    return r;
  }
  r.ok = true;
  r.path = c;
  return r;
}

// Relative text is taken from root, absolute text as it stands. With root "/w", "a/../b" becomes
// "/w/b" and passes, while "../etc" becomes "/etc" and is refused. Containment is tested on the
// text first and, with must_resolve, again on the canonical path.
ResolvedPath resolvePath(const fs::path& root, const std::string& text, RequiredPathType type, bool must_resolve) {
  ResolvedPath r;
  if (root.empty()) {
    r.error = "Python sandbox working directory is not initialized";
    return r;
  }
  fs::path p(text);
  if (!p.has_root_directory()) p = root / p;
  p = p.lexically_normal();
  if (!containsPath(root, p)) {
    r.error = "Python sandbox path is outside the working directory: " + text;
    return r;
  }
  // The path need not exist here: the result is normalised text, with no link followed and no type
  // checked.
  if (!must_resolve) {
    r.ok = true;
    r.path = p;
    return r;
  }
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  if (ec) {
    r.error = "Could not resolve Python sandbox path '" + text + "': " + ec.message();
    return r;
  }
  // The second test catches a link that lies inside root by name but leads out of it.
  if (!containsPath(root, c)) {
    r.error = "Python sandbox path resolves outside the working directory: " + text;
    return r;
  }
  const fs::file_status st = fs::status(c, ec);
  const bool dir = fs::is_directory(st), file = fs::is_regular_file(st);
  const bool fits = !ec && ((type == RequiredPathType::Directory && dir) ||
                            (type == RequiredPathType::RegularFile && file) ||
                            (type == RequiredPathType::FileOrDirectory && (dir || file)));
  if (!fits) {
    r.error = "Python sandbox path has an unsupported or inaccessible type: " + text;
    return r;
  }
  r.ok = true;
  r.path = c;
  return r;
}

bool safeBasename(const std::string& name, std::string& out) { return emb::safeBasename(name, out); }

// Names the whole lib folder, of which the standard library is one subfolder. Other entries beside
// the program are not in the list and so are not walked.
std::vector<fs::path> bundledRuntimeTrees(const fs::path& runtime) {
  return {runtime / "lib", runtime / "pylibs", runtime / "pymodules"};
}

namespace {

// An entry that went away while the tree was walked (another run's file
// removed from the working folder): nothing the worker could reach.
bool gone(const fs::path& entry) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(entry, ec)) || ec == std::errc::no_such_file_or_directory;
}

}  // namespace

// Visits every entry without descending through directory links and stops at the first one that
// breaks a rule. An entry that vanished between listing and inspection is skipped, not reported.
bool validateSandboxTree(const WorkerSandboxConfig& config, const fs::path& tree, bool writable,
                         const std::string& label, std::string& error) {
  // A folder that goes away under the walk ends it: the walk starts again
  // (the tree may be shared with other runs), a few times.
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      std::error_code sec;
      const fs::file_status st = fs::symlink_status(entry, sec);
      if (sec) {
        if (gone(entry)) continue;
        error = "could not inspect a Python sandbox entry: " + entry.string();
        return false;
      }
      if (fs::is_symlink(st)) {
        std::error_code lec;
        const fs::path target = fs::canonical(entry, lec);
        if (lec) {
          if (gone(entry)) continue;
          error = "Python sandbox contains an unresolved symbolic link: " + entry.string();
          return false;
        }
        // In the writable tree a link may lead to the working folder or a runtime path; in a
        // runtime tree only to a runtime path, so the library cannot depend on content that
        // scripts may change.
        bool permitted = writable && containsPath(config.root, target);
        for (const auto& r : config.runtime_paths) permitted = permitted || containsPath(r, target);
        if (!permitted) {
          error = "Python sandbox symbolic link escapes the permitted " + label + ": " + entry.string();
          return false;
        }
        if (mount_root(entry) < 0) {
          if (gone(entry)) continue;
          error = "could not inspect a Python sandbox entry: " + entry.string();
          return false;
        }
        continue;
      }
      if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
        error = "Python sandbox contains a special filesystem object: " + entry.string();
        return false;
      }
      const int m = mount_root(entry);
      if (m < 0) {
        if (gone(entry)) continue;
        error = "could not inspect a Python sandbox entry: " + entry.string();
        return false;
      }
      if (m == 1) {
        error = "Python sandbox contains a mount point: " + entry.string();
        return false;
      }
    }
    if (!ec) return true;
    // Only a vanished folder restarts the walk: attempts 0 to 9 may retry, so there are at most 11
    // walks before the error is returned.
    if (ec == std::errc::no_such_file_or_directory && attempt < 10) continue;
    error = "could not enumerate the Python sandbox " + label;
    return false;
  }
}

// On success error is cleared. The config fields are filled before the trees are walked, so config
// counts only when the result is true.
bool buildWorkerSandboxConfig(const std::string& working_directory, const std::string& output_directory,
                              const std::string& executable, WorkerSandboxConfig& config, std::string& error) {
  const ResolvedPath root = resolveRoot(working_directory);
  if (!root.ok) {
    error = root.error;
    return false;
  }
  // An empty output folder means the working folder itself. Otherwise it must already exist as a
  // directory inside the working folder.
  const ResolvedPath out = resolvePath(root.path, output_directory.empty() ? root.path.string() : output_directory,
                                       RequiredPathType::Directory, true);
  if (!out.ok) {
    error = out.error;
    return false;
  }
  try {
    // The throwing overloads are used here; a missing program ends in the catch below and becomes
    // an ordinary error text.
    const fs::path exe = fs::canonical(executable);
    if (!fs::is_regular_file(fs::status(exe))) {
      error = "Python sandbox executable is not an accessible regular file: " + executable;
      return false;
    }
    const fs::path runtime = fs::canonical(exe.parent_path());
    if (runtime == runtime.root_path()) {
      error = "Python runtime directory cannot be a filesystem or volume root";
      return false;
    }
    // Neither may hold the other where it matters: a runtime inside the
    // working folder would let scripts rewrite the library they import, a
    // working folder inside a bundled tree would make that tree writable.
    bool nested = containsPath(root.path, runtime);
    for (const auto& tree : bundledRuntimeTrees(runtime)) nested = nested || containsPath(tree, root.path);
    if (nested) {
      error = "Python runtime and writable working directory must be separate";
      return false;
    }
    const fs::path stdlib = runtime / "lib" / library_dir();
    for (const fs::path& d : {runtime / "pylibs" / "RestrictedPython", runtime / "pymodules", stdlib,
                              stdlib / "lib-dynload"}) {
      std::error_code ec;
      if (!fs::is_directory(fs::status(d, ec)) || ec) {
        error = "Bundled Python standard library, RestrictedPython, or pymodules are incomplete";
        return false;
      }
    }
    // validateSandboxTree reads root and runtime_paths from config to judge links, so they must be
    // set before the first walk.
    config.root = root.path;
    config.output = out.path;
    config.executable = exe;
    config.runtime_paths = {runtime};
    if (!validateSandboxTree(config, config.root, true, "working directory", error)) return false;
    for (const auto& r : config.runtime_paths)
      for (const auto& tree : bundledRuntimeTrees(r))
        if (!validateSandboxTree(config, tree, false, "runtime", error)) return false;
  } catch (const fs::filesystem_error& ex) {
    error = std::string("Could not resolve the bundled Python runtime: ") + ex.what();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace pysandbox
