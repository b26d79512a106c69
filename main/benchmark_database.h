#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// The built-in benchmark decks: numbered from 1, each a title and a deck text.
class BenchmarkDatabase {
 public:
  BenchmarkDatabase();

  void setTest(const std::string& title, const std::string& deck);
  // Writes test `id` (GPU lines first for device >= 0) to a new file in the
  // working directory and returns its name; false when there is no such test.
  // Throws std::runtime_error when the file cannot be written.
  bool getTest(int32_t id, int32_t device, std::string& name) const;
  int32_t getTestList(std::vector<std::string>& titles) const;
  // Deck text of test `id` with the GPU lines of `device` (device < 0: none).
  std::string deckText(int32_t id, int32_t device) const;
  static void generateName(char* buffer, int length);
  // Writes test1.k ... test8.k into the working directory.
  void printAllTests() const;

  std::size_t size() const { return tests_.size(); }

 private:
  void setDatabase();
  std::vector<std::pair<std::string, std::string>> tests_;
};

}  // namespace korvane
