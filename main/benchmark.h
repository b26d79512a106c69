#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace korvane {

// Benchmark selection: t<id>, gt<id> or g<device>t<id>.
class Benchmark {
 public:
  struct Selection {
    int32_t id;
    int32_t device;  // -1: no GPU lines
  };
  // Throws std::runtime_error with the selection message.
  static Selection parseSelection(const std::string& selection);
  // Writes the selected deck and returns its file name.
  static std::string createInputFile(const std::string& selection);
  static void printList(std::ostream& os);
};

}  // namespace korvane
