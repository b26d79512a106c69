#pragma once

// Calls of scripts back into the solver: the request and result records, the
// service that answers them and the output folder for script files.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emb {

struct CallbackRequest {
  std::int32_t request = 0;  // 1 table, 2 path, 3 curve, 4 internal curve, 5 parameter, 6 write, 7 read
  std::vector<std::int32_t> integers;
  std::vector<double> reals;
  std::vector<std::string> strings;
};

struct CallbackResult {
  std::int32_t kind = 0;  // 0 none, 1 real, 2 integer, 3 text, 4 reals, 5 integers
  std::string error;
  double real = 0.0;
  std::int32_t integer = 0;
  std::string text;
  std::vector<double> reals;
  std::vector<std::int32_t> integers;
};

inline constexpr std::size_t kOutputFileBound = 1048576;

// What deck code may leave in the output folder in one run: the bytes its
// files hold together and the number of files (each file counted once, at
// its latest size). The command line may raise both.
inline constexpr std::uint64_t kDefaultWriteLimitMiB = 64;
inline constexpr std::uint64_t kMaxWriteLimitMiB = 1048576;
inline constexpr std::uint64_t kDefaultFileLimit = 1000;
inline constexpr std::uint64_t kMaxFileLimit = 10000000;
void set_write_limits(std::uint64_t mib, std::uint64_t files);
std::uint64_t write_limit_mib();
std::uint64_t file_limit();
// The bound a refused write passed, once: its message number (0: none) and
// the line that names the bound and the option that raises it.
struct WriteBoundPassed {
  std::int32_t message = 0;
  std::string detail;
};
WriteBoundPassed take_write_bound_passed();

CallbackResult local_callback(const CallbackRequest& request);
CallbackResult dispatch_callback(const CallbackRequest& request);
void set_callback(std::function<CallbackResult(const CallbackRequest&)> callback);
void reset_callback();
CallbackResult callbackError(const std::string& message);

bool set_output_folder(const std::string& folder, bool bounded);
const std::string& output_folder();
bool writeOutputFile(const std::string& name, const std::string& content, std::string& error);
bool readOutputFile(const std::string& name, std::string& content, std::string& error);
bool parameterInteger(double value, std::int32_t& result);
// Last component of a name usable as a file name in one folder.
bool safeBasename(const std::string& name, std::string& out);

// Solver data may be read once the deck has been read.
void set_solver_data_ready(bool ready);
bool solver_data_ready();

// True while a request is being answered; a script function called then is
// refused (the request fails instead of re-entering the worker).
bool serving_callback();
void note_reentry();

// Wire forms of the two records.
std::vector<std::uint8_t> encodeRequest(const CallbackRequest& r);
bool decodeRequest(const std::vector<std::uint8_t>& payload, CallbackRequest& r);
std::vector<std::uint8_t> encodeResult(const CallbackResult& r);
bool decodeResult(const std::vector<std::uint8_t>& payload, CallbackResult& r);

}  // namespace emb
