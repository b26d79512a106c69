/*
 * Turns the command line into the public settings of CommandLineParser and prints the version,
 * help and summary texts. The constructor first resolves the executable path and the working
 * directory, then parseArguments() walks argv once and stores each option. Errors travel two ways:
 * malformed numbers throw out of the constructor, while other problems end up in errorText, where
 * a path problem outranks an option problem. A caller therefore has to look at errorText after
 * construction. The request flag is set by options that ask for work or choose run settings,
 * though not by each of them.
 */
#include "main/command_line_parser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "python/engine.h"
#include "solver/run/version.h"

namespace korvane {

namespace {

// Longest path the solver core keeps in its fixed fields.
constexpr std::size_t kPathWidth = 1000;

// The length is counted in bytes, and 1000 still fits. Empty text passes, so callers that need a
// path test for emptiness themselves; the empty() test here also keeps back() from being called on
// an empty string.
bool fits_path_field(const std::string& s) {
  return s.size() <= kPathWidth && (s.empty() || s.back() != ' ');
}

// rfind() with position 0 can match just at the start, so the rest of the string is not searched.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whole number in the manner of std::stoi: leading blanks and a sign are
// accepted, characters after the digits are ignored.
int32_t to_int32(const std::string& text, const std::string& option) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  // No digits were read, as for "abc" or the empty value of "m=". Text such as "3abc" passes and
  // gives 3.
  if (end == begin) throw std::runtime_error("invalid number for " + option + ": '" + text + "'");
  // The value is read as long long so that 3000000000, which fits there but not in int32_t, is
  // refused here instead of being cut down by the cast.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw std::runtime_error("number out of range for " + option + ": '" + text + "'");
  return static_cast<int32_t>(v);
}

// Step count bound: a number of at least 1 (1e9 or 1000000000).
double to_step_bound(const std::string& text, const std::string& option) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  // The comparisons are negated so that NaN, for which each comparison is false, is refused as
  // well. The upper bound turns away "inf", and the *end test turns away "1e9x".
  if (end == begin || *end != '\0' || errno == ERANGE || !(v >= 1.0) || !(v < 1.0e300))
    throw std::runtime_error("invalid number for " + option + ": '" + text + "' (a step count of at least 1)");
  return v;
}

// Zero is accepted. A negative limit throws at once, unlike the log level and fail-on policy,
// whose ranges are checked after the loop in parseArguments().
int32_t to_log_limit(const std::string& text, const std::string& option) {
  int32_t v = to_int32(text, option);
  if (v < 0) throw std::runtime_error("log limit must be non-negative");
  return v;
}

// Seconds of wall-clock time a sandboxed script call may take: a whole
// number from 1 to 86400 and nothing after it.
int32_t to_time_limit(const std::string& text, const std::string& option) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  // Stricter than to_int32(): "60s" and "1.5" are refused because characters remain after the
  // digits.
  if (end == begin || *end != '\0' || errno == ERANGE || v < 1 || v > py::kMaxCallTimeLimit)
    throw std::runtime_error("invalid value for " + option + ": '" + text + "'; accepted: whole seconds from 1 to " +
                             std::to_string(py::kMaxCallTimeLimit));
  return static_cast<int32_t>(v);
}

// A whole number from 1 to `most` and nothing after it: the bounds of what
// deck code may write.
uint64_t to_write_bound(const std::string& text, const std::string& option, uint64_t most, const char* unit) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(begin, &end, 10);
  // strtoull() accepts a minus sign and wraps the result, so "-1" would become
  // 18446744073709551615; a sign in first place is refused before the range test.
  if (end == begin || *end != '\0' || errno == ERANGE || text[0] == '-' || text[0] == '+' || v < 1 || v > most)
    throw std::runtime_error("invalid value for " + option + ": '" + text + "'; accepted: whole " + unit +
                             " from 1 to " + std::to_string(most));
  return static_cast<uint64_t>(v);
}

// Accepted values of the deck reader's log level and fail-on policy.
constexpr const char* kLogLevels = "0 silent, 1 errors, 2 warnings, 3 summary";
// Text for the error message alone. The range test on failOnPolicy in parseArguments() repeats the
// bounds 0 and 4, so both change together.
constexpr const char* kFailOnPolicies =
    "0 never, 1 error (at once), 2 error (deferred), 3 any (at once), 4 any (deferred)";

// Printed by printHelp() between the usage line and the examples, which are added there because
// they contain the program name. Defaults quoted here are plain text: log level 2, fail-on 2 and
// 1e9 steps have to follow the member initialisers in the header.
const char* const kHelpLines[] = {
    "",
    "General options:",
    "  -h, --help                  Show this help message",
    "                              (also -?)",
    "  -v, --version               Show version information",
    "                              (also -V)",
    "",
    "Input and output:",
    "  -i, --input <file>          Add input file (can be used multiple times)",
    "                              (also i=<file>)",
    "  -d, --data <file>           Add database file",
    "                              (also d=<file>): continue from this dump",
    "                              (korvane_database01.bin of an earlier run)",
    "  -o, --output <directory>    Set output directory",
    "                              (also o=<directory>); made when missing",
    "  --compress                  Compress ZEL output",
    "  --disable-new-parser        Disable the new parser",
    "                              (read the decks by the keyword route)",
    "  x=<n>                       1 (default) reads the decks by the deck reader,",
    "                              another value by the keyword route",
    "",
    "Execution options:",
    "  --user-mat <file>           Load user material dynamic library",
    "                              (also dll=<file>)",
    "  --python-mode <mode>        Set Python mode (default = sandboxed):",
    "                              disabled, sandboxed, unrestricted",
    "                              sandboxed requires the platform OS confinement backend",
    "  --python-time-limit <s>     Stop a sandboxed script call after s seconds",
    "                              of wall-clock time (1 to 86400; default 60)",
    "  --python-write-limit <MiB>  Stop a run whose deck code leaves more than this in",
    "                              its files in the output folder (korvane.write_file;",
    "                              1 to 1048576; default 64)",
    "  --python-file-limit <count> Stop a run whose deck code writes more files than",
    "                              this (1 to 10000000; default 1000)",
    "  --max-steps <count>         Refuse a run that needs more steps than this at its",
    "                              first step (end time over first step); default 1e9",
    "  m=<word>                    Model check: 1 reads and checks the decks only,",
    "                              4 sets the model up, writes the run report and ends;",
    "                              a word above 0 switches the progress bar off",
    "",
    "Output and diagnostics:",
    "  --fail-on <policy>          Set parser failure policy:",
    "                              0 never, 1 error (at once), 2 error (deferred),",
    "                              3 any (at once), 4 any (deferred); default 2",
    "  --log-level <level>         Set parser log level:",
    "                              0 silent, 1 errors, 2 warnings, 3 summary; default 2",
    "  --log-limit <limit>         Set maximum parser logs",
    "  --list-attr                 List the attributes of the result database that",
    "                              _attr.conf in the working directory selects",
    "                              (alone: list them and end)",
    "  --list-out                  Write list_out.txt in the output folder when the",
    "                              time loop starts: the files of the text series",
    "                              the run has open, one name a line",
    "  --verbose, --quiet, --debug (also -verbose, --verb, -q, --silent, --dbg)",
    "                              Accepted for launch scripts; they change nothing",
    "                              in the run or in what it writes",
    "",
    "Benchmark options:",
    "  --benchmark <name>          Run benchmark test",
    "                              (also bm=<name>)",
    "  --list-bm                   List available benchmark tests",
    "",
    "Hardware information:",
    "  --gpu <device>              Select GPU device",
    "                              and run on the GPU path; without a GPU, --gpu 0",
    "                              runs the engine on host threads",
    "                              (KORVANE_GPU_EMULATION=\"threads=8\" sets them)",
    "  --list-gpu                  List available GPUs",
    "",
    "The keyword manual is docs/keywords/ in the source tree.",
    "",
    "Examples:",
};

}  // namespace

// The order matters: paths are resolved before the options are read, and the path error is then
// put back over whatever the options left. If a number is malformed the exception leaves the
// constructor and no parser object exists.
CommandLineParser::CommandLineParser(int argc_, char** argv_) : argc(argc_), argv(argv_) {
  if (argc > 0) {
    executablePath = currentExecutablePath();
    std::size_t slash = executablePath.find_last_of('/');
    // "/opt/bin/korvane" gives "korvane"; a path without a slash is taken whole.
    programName = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    if (executablePath.empty())
      errorText = "could not resolve the solver executable path";
    else if (!fits_path_field(executablePath))
      errorText = "executable path cannot be represented by the solver ABI";
  }
  extractWorkingDirectory();
  // Kept aside because setOutputFolder() clears errorText, so a plain -o would otherwise wipe out
  // a path error found above.
  const std::string path_error = errorText;
  parseArguments();
  if (!path_error.empty()) {
    errorText = path_error;
    // A path problem is not a mistake in the options, so the usage line should not follow it.
    usageError = false;
  }
}

// On failure workingDirectory stays empty and errorText is set, replacing an executable path error
// if there was one. On success errorText is left as it was.
void CommandLineParser::extractWorkingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Resolves symbolic links, so the stored path can differ from the one the shell shows. The
  // error_code overloads report failure here instead of throwing.
  if (!ec) cwd = std::filesystem::canonical(cwd, ec);
  if (ec) {
    workingDirectory.clear();
    errorText = "could not resolve current working directory: " + ec.message();
    return;
  }
  if (!std::filesystem::is_directory(cwd, ec)) {
    errorText = "current working directory is not an accessible directory";
    return;
  }
  workingDirectory = cwd.string();
  if (!fits_path_field(workingDirectory)) {
    // Cleared so that no later code picks up a path that the fixed fields cannot hold.
    workingDirectory.clear();
    errorText = "current working directory cannot be represented by the solver ABI";
  }
}

// Called for each -o, --output and o=, so the last one wins. A value that does not fit is still
// stored, with the error beside it.
void CommandLineParser::setOutputFolder(const std::string& value) {
  outputFolder = value;
  // Drops the complaint about an earlier folder: an unfit -o followed by a good one ends without
  // an error.
  errorText.clear();
  if (value.empty()) return;
  if (!fits_path_field(value)) {
    errorText = "output folder cannot be represented by the solver ABI";
    return;
  }
  // The solver core makes a missing folder, or says what is wrong with it,
  // when the run starts.
}

// Takes i by reference so that it can step over the value it uses. The error string and the seen
// flag belong to parseArguments() and last for the whole loop.
void CommandLineParser::parseGpu(int& i, std::string& gpu_error, bool& gpu_seen) {
  auto record = [&](const std::string& msg) {
    // Keeps the first problem; later ones are often consequences of it.
    if (gpu_error.empty()) gpu_error = msg;
  };
  // Remembered before the flag is set. For "--gpu 1 --gpu 2" the second value is still consumed
  // and checked, but gpuDevice stays 1 and the error is reported.
  const bool first = !gpu_seen;
  if (gpu_seen) record("--gpu may only be specified once");
  gpu_seen = true;
  if (i + 1 >= argc) {
    record("missing value for --gpu");
    return;
  }
  const std::string next = argv[i + 1];
  // Something like "-i" is taken as the next option and left for the main loop. A dash followed by
  // a digit counts as a value, so "-1" is reported as an invalid device ID, not as a missing one.
  if (next.size() > 1 && next[0] == '-' && !(next[1] >= '0' && next[1] <= '9')) {
    record("missing value for --gpu");
    return;
  }
  // Consumed before it is checked, so a bad value is not read again as an option.
  ++i;
  const char* begin = next.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  // Negative numbers are refused, which leaves gpuDevice = -1 to mean that no device was chosen.
  if (end == begin || *end != '\0' || errno == ERANGE || v < 0 || v > INT32_MAX) {
    record("invalid GPU device ID " + next);
    return;
  }
  if (first) gpuDevice = static_cast<int32_t>(v);
}

void CommandLineParser::parseArguments() {
  // Despite its name this holds the first problem of any option, not just those of --gpu. Once it
  // is set, later problems are not recorded, but the loop goes on storing settings.
  std::string gpu_error;
  bool gpu_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_next = i + 1 < argc;
    // Options whose value is the next argument; one without it is refused.
    auto take_next = [&](std::string& value) {
      if (!has_next) {
        if (gpu_error.empty()) {
          gpu_error = "missing value for " + arg;
          usageError = true;
        }
        return false;
      }
      // Advances the loop index, so the value is not seen as an option. It is taken whatever it
      // looks like: "-o --compress" names a folder "--compress".
      value = argv[++i];
      return true;
    };
    std::string v;
    if (isFlag(arg, {"-i", "--input"})) {
      // An empty value, as from an unset shell variable in quotes, is consumed but adds no file
      // and leaves request alone.
      if (take_next(v) && !v.empty()) {
        inputFiles.push_back(v);
        request = true;
      }
    } else if (isFlag(arg, {"-d", "--data"})) {
      if (take_next(v) && !v.empty()) {
        dataFiles.push_back(v);
        request = true;
      }
    } else if (isFlag(arg, {"-o", "--output"})) {
      if (take_next(v) && !v.empty()) {
        setOutputFolder(v);
        request = true;
      }
    } else if (starts_with(arg, "i=")) {
      v = extractValue(arg, "i=");
      if (!v.empty()) inputFiles.push_back(v);
      // Unlike -i with an empty value, a bare "i=" counts as a request even though it adds no
      // file.
      request = true;
    } else if (starts_with(arg, "d=")) {
      v = extractValue(arg, "d=");
      if (!v.empty()) dataFiles.push_back(v);
      request = true;
    } else if (starts_with(arg, "o=")) {
      // An empty "o=" resets the folder to empty, dropping one given earlier.
      setOutputFolder(extractValue(arg, "o="));
      request = true;
    } else if (starts_with(arg, "m=")) {
      modelCheckWord = to_int32(extractValue(arg, "m="), "m=");
      // Tells an explicit "m=0" apart from no m= at all, since both leave the word at 0.
      modelCheckGiven = true;
      request = true;
    } else if (arg == "--gpu") {
      parseGpu(i, gpu_error, gpu_seen);
    } else if (starts_with(arg, "--gpu=")) {
      // Caught here to name the accepted form; otherwise "--gpu=0" would be reported as an unknown
      // option.
      if (gpu_error.empty()) gpu_error = "invalid --gpu syntax; use --gpu <device>";
    } else if (arg == "--benchmark") {
      if (take_next(v) && !v.empty()) {
        benchmarkSelection = v;
        request = true;
      }
    } else if (starts_with(arg, "bm=")) {
      benchmarkSelection = extractValue(arg, "bm=");
      request = true;
    } else if (arg == "--user-mat") {
      if (take_next(v) && !v.empty()) {
        userMaterialLibrary = v;
        request = true;
      }
    } else if (starts_with(arg, "dll=")) {
      userMaterialLibrary = extractValue(arg, "dll=");
      request = true;
    } else if (starts_with(arg, "x=")) {
      // A bare "x=" throws, because to_int32() finds no digits in the empty text.
      newParserSelector = to_int32(extractValue(arg, "x="), "x=");
      request = true;
    } else if (arg == "--log-level") {
      if (take_next(v) && !v.empty()) {
        logLevel = to_int32(v, arg);
        request = true;
      }
    } else if (starts_with(arg, "--log-level=")) {
      // The option name is passed with its "=" so that the message shows the spelling the user
      // typed.
      logLevel = to_int32(extractValue(arg, "--log-level="), "--log-level=");
      request = true;
    } else if (arg == "--fail-on") {
      if (take_next(v) && !v.empty()) {
        failOnPolicy = to_int32(v, arg);
        request = true;
      }
    } else if (starts_with(arg, "--fail-on=")) {
      failOnPolicy = to_int32(extractValue(arg, "--fail-on="), "--fail-on=");
      request = true;
    } else if (arg == "--log-limit") {
      if (take_next(v) && !v.empty()) {
        logLimit = to_log_limit(v, arg);
        request = true;
      }
    } else if (starts_with(arg, "--log-limit=")) {
      logLimit = to_log_limit(extractValue(arg, "--log-limit="), "--log-limit=");
      request = true;
    } else if (arg == "--python-mode") {
      if (take_next(v) && !v.empty()) {
        scriptMode = v;
        request = true;
      }
    } else if (starts_with(arg, "--python-mode=")) {
      scriptMode = extractValue(arg, "--python-mode=");
      request = true;
    } else if (arg == "--python-time-limit") {
      // No test for an empty value here: to_time_limit() refuses it with an exception, where
      // --log-level would skip it.
      if (take_next(v)) {
        scriptTimeLimit = to_time_limit(v, arg);
        request = true;
      }
    } else if (starts_with(arg, "--python-time-limit=")) {
      scriptTimeLimit = to_time_limit(extractValue(arg, "--python-time-limit="), "--python-time-limit=");
      request = true;
    } else if (arg == "--python-write-limit" || arg == "--python-file-limit") {
      if (take_next(v)) {
        // The two options share the branch, and arg picks the field, the upper bound and the unit
        // named in the message.
        if (arg == "--python-write-limit") scriptWriteLimit = to_write_bound(v, arg, emb::kMaxWriteLimitMiB, "MiB");
        else scriptFileLimit = to_write_bound(v, arg, emb::kMaxFileLimit, "files");
        request = true;
      }
    } else if (starts_with(arg, "--python-write-limit=")) {
      scriptWriteLimit = to_write_bound(extractValue(arg, "--python-write-limit="), "--python-write-limit=",
                                        emb::kMaxWriteLimitMiB, "MiB");
      request = true;
    } else if (starts_with(arg, "--python-file-limit=")) {
      scriptFileLimit = to_write_bound(extractValue(arg, "--python-file-limit="), "--python-file-limit=",
                                       emb::kMaxFileLimit, "files");
      request = true;
    } else if (arg == "--max-steps") {
      // Sets a bound without marking a request, as do --gpu and --disable-new-parser.
      if (take_next(v)) maxSteps = to_step_bound(v, arg);
    } else if (starts_with(arg, "--max-steps=")) {
      maxSteps = to_step_bound(extractValue(arg, "--max-steps="), "--max-steps=");
    } else if (arg == "--list-out") {
      listOut = request = true;
    } else if (arg == "--list-attr") {
      listAttributes = request = true;
    } else if (arg == "--list-bm") {
      listBenchmarks = request = true;
    } else if (arg == "--list-gpu") {
      listGpus = request = true;
    } else if (arg == "--compress") {
      compress = request = true;
    } else if (arg == "--disable-new-parser") {
      disableNewParser = true;
    } else if (isFlag(arg, {"--version", "-v", "-V"})) {
      version = true;
    } else if (isFlag(arg, {"--help", "-h", "-?"})) {
      help = true;
    } else if (isFlag(arg, {"--verbose", "-verbose", "--verb"})) {
      verbose = true;
    } else if (isFlag(arg, {"--quiet", "-q", "--silent"})) {
      quiet = true;
    } else if (isFlag(arg, {"--debug", "--dbg"})) {
      debug = true;
    } else if (gpu_error.empty()) {
      // Reached just while no problem is recorded; after the first one, further unknown options
      // are passed over silently.
      gpu_error = "unknown option " + arg;
      usageError = true;
    }
  }
  // Tested after the loop, so both spellings are covered and the last value counts: "--log-level 9
  // --log-level 2" is accepted.
  if (gpu_error.empty() && (logLevel < 0 || logLevel > 3)) {
    gpu_error = "invalid log level " + std::to_string(logLevel) + "; accepted: " + kLogLevels;
    usageError = true;
  }
  if (gpu_error.empty() && (failOnPolicy < 0 || failOnPolicy > 4)) {
    gpu_error = "invalid fail-on policy " + std::to_string(failOnPolicy) + "; accepted: " + kFailOnPolicies;
    usageError = true;
  }
  // Assigned just when there is a problem, so an error left by setOutputFolder() survives a clean
  // option list. An option problem replaces it.
  if (!gpu_error.empty()) errorText = gpu_error;
}

void CommandLineParser::printUsage(std::ostream& out) const { out << "Usage: " << programName << " [OPTIONS]\n"; }

// The version wins when both are asked for. errorText is not consulted, so the text is printed
// even if the options had errors.
bool CommandLineParser::processCommonFlags() const {
  if (version) {
    printVersion();
    return true;
  }
  if (help) {
    printHelp();
    return true;
  }
  return false;
}

void CommandLineParser::printVersion() const {
  // Flushed so that the text is out before anything else the process does.
  std::cout << programName << " version " << engine_version::text << "\n" << std::flush;
}

void CommandLineParser::printHelp() const {
  // Goes through printUsage() so that the help and a usage error show the same line.
  printUsage(std::cout);
  for (const char* line : kHelpLines) std::cout << line << "\n";
  std::cout << "  " << programName << " -i deck.k -o out\n";
  std::cout << "  " << programName << " --gpu 0 -i deck.k -o out\n";
  std::cout << "  " << programName << " -i input.k -d korvane_database01.bin\n";
  std::cout << "  " << programName << " --input input.k --data korvane_database01.bin\n";
  std::cout << std::flush;
}

// Shows the settings as stored, in the order the files were given. An empty working directory here
// means it could not be resolved.
void CommandLineParser::printSummary() const {
  std::cout << "Program: " << programName << "\n";
  std::cout << "Working Directory: " << workingDirectory << "\n";
  std::cout << "Input Files (" << inputFiles.size() << "):\n";
  for (const auto& f : inputFiles) std::cout << "  - " << f << "\n";
  std::cout << "Data Files (" << dataFiles.size() << "):\n";
  for (const auto& f : dataFiles) std::cout << "  - " << f << "\n";
  std::cout << "Flags: ";
  if (verbose) std::cout << "verbose ";
  if (quiet) std::cout << "quiet ";
  if (debug) std::cout << "debug ";
  std::cout << "\n" << std::flush;
}

// Does not check that the argument starts with the prefix; callers have done so with
// starts_with(). "--log-limit=50" gives "50".
std::string CommandLineParser::extractValue(const std::string& argument, const std::string& prefix) {
  // Covers a bare "i=" and keeps substr() from throwing when the argument is shorter than the
  // prefix.
  if (argument.size() <= prefix.size()) return std::string();
  return argument.substr(prefix.size());
}

// Whole-word match, so "-i=deck.k" does not count as -i and ends up as an unknown option.
bool CommandLineParser::isFlag(const std::string& argument, const std::vector<std::string>& forms) {
  for (const auto& f : forms)
    if (argument == f) return true;
  return false;
}

}  // namespace korvane
