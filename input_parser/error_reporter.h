#pragma once
// Deck error reporter: the one channel through which the deck reader reports
// problems, under a log level, a log limit and a fail-on policy.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace input_parser {

// Result pair of every step of the deck reader: ErrorCode OK (0), WARNING (1)
// or ERROR (2, any other non-zero value counts as a warning) and a message.
enum ErrorCode : int32_t { OK = 0, WARNING = 1, ERROR = 2 };

using Result = std::pair<ErrorCode, std::string>;

enum LogLevel : int32_t { SILENT = 0, ERRORS = 1, WARNINGS = 2, SUMMARY = 3 };

enum FailOn : int32_t {
  NEVER = 0,
  ERROR_IMMEDIATE = 1,
  ERROR_DEFERRED = 2,
  ANY_IMMEDIATE = 3,
  ANY_DEFERRED = 4
};

// What the program that reads the decks does with the reports besides
// printing them: `record` receives every printed report (its message file),
// `stop` ends the run in place of the reporter's own exit with status 1 (it
// does not return). A tool that reads decks alone leaves both unset.
struct ReportSink {
  void (*record)(bool isError, const std::string& source, uint64_t line, uint64_t field,
                 const std::string& message) = nullptr;
  void (*stop)() = nullptr;
};
void setReportSink(const ReportSink& sink);

// A file that begins with a byte-order mark: refused at its line 1 on both
// deck routes (the catalogue of numbered messages holds the text).
inline constexpr int32_t kByteOrderMarkMessage = 15906;
inline constexpr const char* kByteOrderMarkText =
    "The file begins with a byte-order mark (bytes EF BB BF): save it as plain text without one";
inline bool startsWithByteOrderMark(const std::string& line) { return line.rfind("\xEF\xBB\xBF", 0) == 0; }

inline Result ok() { return {OK, std::string()}; }
inline Result error(std::string msg) { return {ERROR, std::move(msg)}; }
inline Result warning(std::string msg) { return {WARNING, std::move(msg)}; }

class ErrorReporter {
 public:
  ErrorReporter(LogLevel level, FailOn failOn, int logLimit);

  void log(const Result& result, const std::string& source,
           std::optional<uint64_t> line = std::nullopt,
           std::optional<uint64_t> field = std::nullopt);
  void failDeferredErrors();
  void printStatus() const;

  void setLogLevel(LogLevel level) { logLevel = level; }
  void setFailOn(FailOn policy) { failOn = policy; }
  void setPrintVariablesCallback(std::function<void()> cb) { printVariablesCallback = std::move(cb); }
  // Reports about the file read under `path` name it as the deck wrote it
  // (`written`); the first name given for a path is kept.
  void nameSource(const std::string& path, const std::string& written) { writtenNames.emplace(path, written); }
  // A file as the deck wrote it (its path when no deck named it).
  const std::string& writtenName(const std::string& path) const {
    const auto it = writtenNames.find(path);
    return it == writtenNames.end() ? path : it->second;
  }

  LogLevel getLogLevel() const { return logLevel; }
  FailOn getFailOn() const { return failOn; }
  bool hasDeferredFailure() const { return deferredFailure; }
  int getWarningCount() const { return warningCount; }
  int getErrorCount() const { return errorCount; }
  int getSuppressedWarningCount() const { return suppressedWarningCount; }
  int getSuppressedErrorCount() const { return suppressedErrorCount; }

  // The first line of a report, as printed (without the line end).
  static std::string heading(bool isError, const std::string& source,
                             std::optional<uint64_t> line, std::optional<uint64_t> field);

 private:
  void print(bool isError, const Result& result, const std::string& source,
             std::optional<uint64_t> line, std::optional<uint64_t> field);

  std::function<void()> printVariablesCallback;
  std::map<std::string, std::string> writtenNames;
  LogLevel logLevel;
  FailOn failOn;
  bool deferredFailure = false;
  int32_t warningCount = 0;
  int32_t errorCount = 0;
  int32_t logLimit;
  int32_t suppressedWarningCount = 0;
  int32_t suppressedErrorCount = 0;
};

// Longest piece of deck text quoted in a message; longer texts are cut.
std::string quoteForMessage(const std::string& text);

// The message with the deck text it quotes (after its first ':') withheld,
// for secret and concealed input.
Result redactResult(Result result);

}  // namespace input_parser
