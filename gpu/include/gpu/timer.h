#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Stopwatches of a GPU module: 0 compute, 1 send, 2 receive.
enum TimerType : int { TimerCompute = 0, TimerSend = 1, TimerReceive = 2 };

class Timer {
 public:
  Timer() : path("gpu.info") {}
  explicit Timer(std::string reportPath) : path(std::move(reportPath)) {}

  void startTimer(int slot);
  void stopTimer(int slot);
  float getTime(int slot) const;
  float getTotalTime() const;
  void resetTimer();
  // The totals of another stopwatch added to this one's.
  void add(const Timer& other);
  // Flag 0: one row on standard output; otherwise appended to the report.
  void printTimerResult(int toFile, const char* label) const;

 private:
  struct Slot {
    std::int64_t start = 0;
    std::int64_t stop = 0;
    float total = 0.0f;
  };
  Slot slots[3];
  std::string path;
};
