/*
 * Turns the command line into one call of the solver core and an exit status. Control runs
 * straight down front_end_main: parse, answer the flags that need no run, refuse a line with
 * errors or no work, then check the texts, pack the file lists into fixed slots and call
 * korvane_core_main. Settings that the core call does not carry as arguments, such as script
 * limits and the step bound, are installed just before it. Failures found here print to stderr and
 * give status 1.
 */
#include "main/front_end.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "gpu/include/gpu/gpu_entry.h"
#include "main/benchmark.h"
#include "main/command_line_parser.h"
#include "python/emb.h"
#include "python/engine.h"
#include "solver/run/main.h"
#include "solver/step/run_health.h"

namespace korvane {

namespace {

// Longest user material library path and Python mode the solver core keeps.
constexpr std::size_t kUserMatWidth = 300;
constexpr std::size_t kModeWidth = 100;

// The width is inclusive: 200 bytes fit a 200-byte slot and 201 are refused. A trailing blank is
// refused unless the caller passes false for the last argument, as is done for the Python mode.
// Empty text passes.
void check_field(const std::string& text, std::size_t width, const char* what, bool blank_end_matters = true) {
  if (text.size() > width || (blank_end_matters && !text.empty() && text.back() == ' '))
    throw std::runtime_error(std::string(what) + " cannot be represented by the solver ABI: " + text);
}

// Standard output is flushed first so that text already printed there comes out ahead of the error
// message.
int fail(const std::string& message) {
  std::cout.flush();
  std::cerr << message << "\n" << std::flush;
  return 1;
}

}  // namespace

std::vector<char> packStringSlots(const std::vector<std::string>& texts, const char* what) {
  if (texts.size() > kMaxSlots) throw std::runtime_error("Too many input arguments for the solver interface");
  for (const auto& t : texts) check_field(t, kSlotWidth, what);
  // An empty list still gets one zeroed slot, so the core receives a valid pointer along with a
  // count of 0.
  std::vector<char> block(std::max<std::size_t>(texts.size(), 1) * kSlotWidth, '\0');
  // Text k starts at byte k * 200, so the third begins at byte 400. A text of exactly 200 bytes
  // fills its slot and leaves no terminating zero; a reader must stop at the slot's width.
  for (std::size_t k = 0; k < texts.size(); ++k)
    std::memcpy(block.data() + k * kSlotWidth, texts[k].data(), texts[k].size());
  return block;
}

int front_end_main(int argc, char** argv) {
  // A file-size limit is met as a failed write, which the run reports with
  // the file and the reason, never as a signal that ends it in silence.
  std::signal(SIGXFSZ, SIG_IGN);
  std::unique_ptr<CommandLineParser> parser;
  try {
    parser = std::make_unique<CommandLineParser>(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  CommandLineParser& p = *parser;
  // Runs before the error test, so a common flag that was handled ends the program with status 0
  // even when errorText is set.
  if (p.processCommonFlags()) return 0;
  if (argc < 2) {
    p.printHelp();
    return 0;
  }
  if (!p.errorText.empty()) {
    if (!p.usageError) return fail(p.errorText);
    const int status = fail(p.errorText);
    p.printUsage(std::cerr);
    return status;
  }
  // A run needs decks, a dump to continue from, a benchmark or a listing.
  const bool work = !p.inputFiles.empty() || !p.dataFiles.empty() || !p.benchmarkSelection.empty() ||
                    p.listBenchmarks || p.listGpus || p.listAttributes || p.listOut;
  if (!p.request || !work) {
    const int status = fail("No input file(s) defined");
    p.printUsage(std::cerr);
    return status;
  }
  if (p.listBenchmarks) {
    Benchmark::printList(std::cout);
    return 0;
  }
  // Listing the GPUs does not return here as the benchmark listing does; control goes on to the
  // core call.
  if (p.listGpus) {
    std::cout.flush();
    gpu_list_available_gpus_();
  }
  // Declared outside the try block so that the handler can delete the generated deck if anything
  // after its creation throws.
  std::string benchmark_deck;
  try {
    check_field(p.userMaterialLibrary, kUserMatWidth, "user material library");
    check_field(p.scriptMode, kModeWidth, "Python mode", false);
    const std::vector<char> data_slots = packStringSlots(p.dataFiles, "data file");
    std::vector<std::string> inputs = p.inputFiles;
    int32_t gpu_device = p.gpuDevice;
    const bool benchmark = !p.benchmarkSelection.empty();
    if (benchmark) {
      benchmark_deck = Benchmark::createInputFile(p.benchmarkSelection);
      // The generated deck replaces every input named on the command line, which is why the inputs
      // are packed only after this step.
      inputs.assign(1, benchmark_deck);
      gpu_device = -1;
    }
    const std::vector<char> input_slots = packStringSlots(inputs, "input file");
    py::set_call_time_limit(p.scriptTimeLimit);
    emb::set_write_limits(p.scriptWriteLimit, p.scriptFileLimit);
    step_count_bound() = p.maxSteps;
    korvane_core_main(input_slots.data(), static_cast<int32_t>(inputs.size()), data_slots.data(),
                      static_cast<int32_t>(p.dataFiles.size()), p.outputFolder.c_str(),
                      p.workingDirectory.c_str(), p.userMaterialLibrary.c_str(), p.scriptMode.c_str(),
                      p.executablePath.c_str(), p.modelCheckWord, p.modelCheckGiven ? 1 : 0, p.logLevel,
                      p.failOnPolicy, p.logLimit, p.newParserSelector, p.listOut ? 1 : 0,
                      p.listAttributes ? 1 : 0, p.compress ? 1 : 0, p.disableNewParser ? 1 : 0,
                      benchmark ? 1 : 0, gpu_device);
  } catch (const std::exception& e) {
    if (!benchmark_deck.empty()) std::remove(benchmark_deck.c_str());
    return fail(e.what());
  }
  std::cout.flush();
  return 0;
}

}  // namespace korvane
