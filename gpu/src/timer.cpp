/*
 * Accumulates elapsed time in three slots: a start stamps the clock, a stop adds the interval to
 * that slot's total, and the totals can then be read, summed, merged with another timer's or
 * printed as one row. Slot numbers outside 0 to 2 are ignored on start and stop and read as zero.
 */
#include "gpu/timer.h"
#include "solver/report/result_file.h"

#include <chrono>
#include <cstdio>

namespace {
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
bool valid(int slot) { return slot >= 0 && slot <= 2; }
}  // namespace

void Timer::startTimer(int slot) {
  if (valid(slot)) slots[slot].start = nowNs();
}

void Timer::stopTimer(int slot) {
  if (!valid(slot)) return;
  Slot& s = slots[slot];
  s.stop = nowNs();
  const float elapsed = static_cast<float>(s.stop - s.start) / 1e9f;
  // The system clock can be set back between start and stop; such a negative interval is dropped,
  // so a total never shrinks here.
  if (elapsed > 0.0f) s.total += elapsed;
}

float Timer::getTime(int slot) const { return valid(slot) ? slots[slot].total : 0.0f; }

float Timer::getTotalTime() const { return slots[0].total + slots[1].total + slots[2].total; }

void Timer::resetTimer() {
  // Start stamps stay, so an interval already running still counts when it stops.
  for (Slot& s : slots) s.total = 0.0f;
}

void Timer::add(const Timer& other) {
  for (int k = 0; k < 3; ++k) slots[k].total += other.slots[k].total;
}

void Timer::printTimerResult(int toFile, const char* label) const {
  const float total = slots[1].total + slots[0].total + slots[2].total;
  if (toFile == 0) {
    std::printf("  %-21s%10.3f  %10.3f  %10.3f  %10.3f\n", label, static_cast<double>(total),
                static_cast<double>(slots[0].total), static_cast<double>(slots[1].total),
                static_cast<double>(slots[2].total));
    return;
  }
  FILE* f = korvane::open_result_file(path, "a");
  if (!f) return;  // the row is lost; the run goes on
  std::fprintf(f, "   %-21s%10.3f  %10.3f  %10.3f  %10.3f\n", label, static_cast<double>(total),
               static_cast<double>(slots[0].total), static_cast<double>(slots[1].total),
               static_cast<double>(slots[2].total));
  std::fclose(f);
}
