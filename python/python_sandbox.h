#pragma once

// Layout and path checks of the sandboxed worker: the writable working
// folder, the output folder inside it, and the read-only runtime beside the
// program (the bundled standard library, pylibs and pymodules).

#include <filesystem>
#include <string>
#include <vector>

namespace pysandbox {

enum class RequiredPathType { FileOrDirectory = 0, Directory = 1, RegularFile = 2 };

struct ResolvedPath {
  bool ok = false;
  std::filesystem::path path;
  std::string error;
};

struct WorkerSandboxConfig {
  std::filesystem::path root;        // canonical working folder, writable
  std::filesystem::path output;      // output folder inside root
  std::filesystem::path executable;  // canonical solver program
  std::vector<std::filesystem::path> runtime_paths;  // read-only: the program's folder
};

// Component-wise containment after lexical normalisation.
bool containsPath(const std::filesystem::path& base, const std::filesystem::path& candidate);
ResolvedPath resolveRoot(const std::string& working_directory);
ResolvedPath resolvePath(const std::filesystem::path& root, const std::string& text, RequiredPathType type,
                         bool must_resolve);
bool safeBasename(const std::string& name, std::string& out);
// The runtime's folders the worker reads: lib/pythonX.Y, pylibs, pymodules.
std::vector<std::filesystem::path> bundledRuntimeTrees(const std::filesystem::path& runtime);
bool buildWorkerSandboxConfig(const std::string& working_directory, const std::string& output_directory,
                              const std::string& executable, WorkerSandboxConfig& config, std::string& error);
// Links must stay inside the permitted roots; no special files, no mount points.
bool validateSandboxTree(const WorkerSandboxConfig& config, const std::filesystem::path& tree, bool writable,
                         const std::string& label, std::string& error);

}  // namespace pysandbox
