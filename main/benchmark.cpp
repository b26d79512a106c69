/*
 * Turns a benchmark selection such as "g2t5" into the name of its input, and prints the list of
 * tests. The text is first parsed into a test id and a device, which are then looked up in the
 * benchmark database; bad selections are reported by exceptions.
 */
#include "main/benchmark.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "main/benchmark_database.h"

namespace korvane {

namespace {

// Reads a decimal integer at `p` (leading blanks and a sign allowed); false
// when no digit was read.
bool read_int(const char* p, long long& value, const char*& end) {
  char* e = nullptr;
  value = std::strtoll(p, &e, 10);
  end = e;
  return e != p;
}

}  // namespace

Benchmark::Selection Benchmark::parseSelection(const std::string& selection) {
  const std::size_t t = selection.find('t');
  if (t == std::string::npos) throw std::runtime_error("Invalid benchmark test id");
  if (t + 1 == selection.size()) throw std::runtime_error("No benchmark test selected");
  long long id = 0;
  const char* end = nullptr;
  // strtoll saturates on overflow, so an overlong number also fails the range test.
  if (!read_int(selection.c_str() + t + 1, id, end) || id <= 0 || id > INT32_MAX)
    throw std::runtime_error("Invalid benchmark test id");
  // Device -1 stands for a selection without 'g'.
  Selection s{static_cast<int32_t>(id), -1};
  const std::size_t g = selection.find('g');
  if (g == std::string::npos) return s;
  // "gt5" names no device and takes device 0.
  if (g + 1 == t) {
    s.device = 0;
    return s;
  }
  if (g < t) {
    long long device = 0;
    const char* dev_end = nullptr;
    // The number must reach right up to the 't': "g2t5" gives device 2 and test 5, while "g2xt5"
    // is refused.
    if (read_int(selection.c_str() + g + 1, device, dev_end) &&
        dev_end == selection.c_str() + t && device >= 0 && device <= INT32_MAX) {
      s.device = static_cast<int32_t>(device);
      return s;
    }
  }
  throw std::runtime_error("Invalid benchmark device configuration");
}

std::string Benchmark::createInputFile(const std::string& selection) {
  const Selection s = parseSelection(selection);
  BenchmarkDatabase db;
  std::string name;
  // An id that parses but is not in the database gets the same message as a malformed one.
  if (!db.getTest(s.id, s.device, name)) throw std::runtime_error("Invalid benchmark test id");
  return name;
}

void Benchmark::printList(std::ostream& os) {
  BenchmarkDatabase db;
  std::vector<std::string> titles;
  const int32_t n = db.getTestList(titles);
  os << "Usage: korvane --benchmark [options]\n\n"
     << "Options:\n"
     << "  t<id>            Start test <id>\n"
     << "  gt<id>           Start test <id> with GPU acceleration\n"
     << "  g<device>t<id>   Start test <id> with GPU acceleration on device <device>\n\n"
     << "Tests (" << n << "):\n";
  // Numbered from 1, as parseSelection() refuses id 0.
  for (int32_t k = 0; k < n; ++k) os << "  " << (k + 1) << ": " << titles[static_cast<std::size_t>(k)] << "\n";
  os.flush();
}

}  // namespace korvane
