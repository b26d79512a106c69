#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "python/emb.h"
#include "python/engine.h"

namespace korvane {

// Command line of the program: resolves the executable and the working
// directory and reads the options into settings. Problems with paths and
// options are kept in errorText(); a malformed number throws
// std::runtime_error with the message to print.
class CommandLineParser {
 public:
  CommandLineParser(int argc, char** argv);

  // Prints the version or the help text when asked; true when it printed.
  bool processCommonFlags() const;
  void printVersion() const;
  void printHelp() const;
  // The usage line ("Usage: <program> [OPTIONS]").
  void printUsage(std::ostream& out) const;
  void printSummary() const;

  static std::string extractValue(const std::string& argument, const std::string& prefix);
  static bool isFlag(const std::string& argument, const std::vector<std::string>& forms);

  int argc;
  char** argv;
  std::string workingDirectory;
  std::vector<std::string> inputFiles;
  std::vector<std::string> dataFiles;
  std::string executablePath;
  std::string programName;
  bool help = false;
  bool version = false;
  bool verbose = false;
  bool quiet = false;
  bool debug = false;
  bool request = false;
  std::string userMaterialLibrary;
  std::string outputFolder;
  std::string errorText;
  // The error is one of the command line itself (unknown option, missing or
  // unaccepted value): the usage line follows it.
  bool usageError = false;
  std::string benchmarkSelection;
  int32_t gpuDevice = -1;
  std::string scriptMode;
  // Wall-clock seconds one sandboxed script call may take.
  int32_t scriptTimeLimit = py::kDefaultCallTimeLimit;
  // What deck code may leave in the output folder: MiB in all its files and
  // the number of files.
  uint64_t scriptWriteLimit = emb::kDefaultWriteLimitMiB;
  uint64_t scriptFileLimit = emb::kDefaultFileLimit;
  int32_t modelCheckWord = 0;
  bool modelCheckGiven = false;
  int32_t newParserSelector = 1;
  int32_t logLevel = 2;
  int32_t failOnPolicy = 2;
  int32_t logLimit = 100;
  bool listOut = false;
  bool listAttributes = false;
  bool listBenchmarks = false;
  bool listGpus = false;
  bool compress = false;
  bool disableNewParser = false;
  // Most steps a run may need (end time over its first step); --max-steps.
  double maxSteps = 1.0e9;

 private:
  void extractWorkingDirectory();
  void parseArguments();
  void setOutputFolder(const std::string& value);
  void parseGpu(int& i, std::string& gpu_error, bool& gpu_seen);
};

}  // namespace korvane
