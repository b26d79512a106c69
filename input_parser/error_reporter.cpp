/*
 * Prints and counts the reports of the deck reader and decides when they end the run.
 * ErrorReporter::log applies level, limit and fail-on policy to each report; deferred failures
 * only set a flag, on which failDeferredErrors acts once reading is done. One report sink, shared
 * by all reporters, can receive the printed reports and take over the exit.
 */
#include "input_parser/error_reporter.h"

#include <cstdlib>
#include <iostream>

namespace input_parser {

namespace {
constexpr size_t kMaxQuoted = 4096;

ReportSink g_sink;

[[noreturn]] void endRun() {
  std::cerr.flush();
  std::cout.flush();
  // Both streams are flushed first because stop does not come back. Without a stop function the
  // process exits with status 1.
  if (g_sink.stop) g_sink.stop();
  std::exit(1);
}
}  // namespace

void setReportSink(const ReportSink& sink) { g_sink = sink; }

std::string quoteForMessage(const std::string& text) {
  if (text.size() <= kMaxQuoted) return text;
  // A text of 5000 bytes becomes its first 4096 bytes followed by " ... (5000 bytes)".
  return text.substr(0, kMaxQuoted) + " ... (" + std::to_string(text.size()) + " bytes)";
}

Result redactResult(Result result) {
  if (result.first == OK) return result;
  const size_t colon = result.second.find(':');
  // Cuts at the first colon: "bad value: abc" becomes "bad value: <concealed>". A message without
  // a colon is returned whole.
  if (colon != std::string::npos) result.second = result.second.substr(0, colon) + ": <concealed>";
  return result;
}

ErrorReporter::ErrorReporter(LogLevel level, FailOn policy, int limit)
    : logLevel(level), failOn(policy), logLimit(limit) {}

std::string ErrorReporter::heading(bool isError, const std::string& source,
                                   std::optional<uint64_t> line, std::optional<uint64_t> field) {
  bool isObject = source.find('{') != std::string::npos && source.find('}') != std::string::npos;
  std::string h = isError ? "Error" : "Warning";
  if (line && *line != 0 && !isObject) h += " at line " + std::to_string(*line);
  if (field && *field != 0) h += "," + std::to_string(*field);
  if (!source.empty()) h += std::string(" in ") + (isObject ? "object" : "file") + " " + source;
  return h;
}

void ErrorReporter::print(bool isError, const Result& result, const std::string& source,
                          std::optional<uint64_t> line, std::optional<uint64_t> field) {
  const auto written = writtenNames.find(source);
  std::cerr << heading(isError, written == writtenNames.end() ? source : written->second, line, field) << std::endl;
  std::cerr << result.second << "\n\n";
  std::cerr.flush();
  if (g_sink.record)
    g_sink.record(isError, written == writtenNames.end() ? source : written->second,
                  line && !(source.find('{') != std::string::npos && source.find('}') != std::string::npos) ? *line : 0,
                  field ? *field : 0, result.second);
}

void ErrorReporter::log(const Result& result, const std::string& source,
                        std::optional<uint64_t> line, std::optional<uint64_t> field) {
  if (result.first == OK) return;
  const bool isError = result.first == ERROR;
  bool printed = false;
  bool counted = !(logLevel == SILENT || (logLevel == ERRORS && !isError));
  if (counted) {
    if (isError) ++errorCount; else ++warningCount;
    // Suppressed reports stay in the totals: with a limit of 2, a third error makes errorCount 3
    // and suppressedErrorCount 1. The sum is taken in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(errorCount) + warningCount > logLimit) {
      if (isError) ++suppressedErrorCount; else ++suppressedWarningCount;
    } else {
      print(isError, result, source, line, field);
      printed = true;
      if (printVariablesCallback) printVariablesCallback();
    }
  }
  const bool stopNow = (failOn == ERROR_IMMEDIATE && isError) || failOn == ANY_IMMEDIATE;
  if (stopNow) {
    // A report that ends the run is always shown, whatever the level or limit.
    if (!printed) print(isError, result, source, line, field);
    endRun();
  }
  // Independent of level and limit, so an error hidden by SILENT still fails the run later.
  if ((failOn == ERROR_DEFERRED && isError) || failOn == ANY_DEFERRED) deferredFailure = true;
}

void ErrorReporter::printStatus() const {
  if (errorCount == 0 && warningCount == 0) {
    std::cout << "Success: no warnings or errors.\n";
  } else {
    if (errorCount > 0) std::cout << "Errors: " << errorCount << "\n";
    if (warningCount > 0) std::cout << "Warnings: " << warningCount << "\n";
  }
  std::cout.flush();
}

void ErrorReporter::failDeferredErrors() {
  if (suppressedErrorCount > 0 || suppressedWarningCount > 0) {
    const std::string text = "Suppressed " + std::to_string(suppressedErrorCount) + " errors and " +
                             std::to_string(suppressedWarningCount) + " warnings after reaching the log limit of " +
                             std::to_string(logLimit) + ".";
    std::cout << text << "\n";
    std::cout.flush();
    if (g_sink.record) g_sink.record(suppressedErrorCount > 0, "", 0, 0, text);
  }
  if (logLevel == SUMMARY) printStatus();
  // Must come last, since endRun does not return and the suppression note and status would be
  // lost.
  if (deferredFailure) endRun();
}

}  // namespace input_parser
