/*
 * Runs a callback over the half-open ranges that split `count` items into pieces. run_pieces picks
 * the route: a direct call when one piece covers everything, in turn in serial mode, the gpu
 * runtime's host threads when its engine exists, and otherwise a fork-join pool built on first
 * use. The result writers reach the same choice through the runner installed in zel_output.
 */
#include "solver/util/output_pieces.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "gpu/include/gpu/runtime.h"
#include "zel_output/pieces.h"

namespace output_pieces {

namespace {

constexpr int kMostHostThreads = 4;

// Counts the cores in the affinity mask, which can be fewer than the machine has; a failed query
// gives 1, so the pool starts no threads.
int allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Fork-join pool of the CPU path: the caller and the pool threads take the
// pieces of one job in turn from a shared counter until none is left.
class HostPool {
 public:
  explicit HostPool(int threads) {
    // Starts at 1 because the caller of run() works too: 4 threads means three started here.
    for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~HostPool() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  int threads() const { return static_cast<int>(threads_.size()) + 1; }

  // Calls must not overlap or come from inside fn, because there is a single job_ and a single
  // counter.
  void run(std::int64_t count, std::int64_t piece, void (*fn)(void*, std::int64_t, std::int64_t), void* ctx) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // The piece count rounds up: count 10 with piece 4 gives 3 pieces, [0,4), [4,8) and [8,10).
      job_ = {count, piece, (count + piece - 1) / piece, fn, ctx};
      next_.store(0, std::memory_order_relaxed);
      left_ = static_cast<int>(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    work();
    // Every pool thread has looked at the job before the next one is set.
    std::unique_lock<std::mutex> l(lock_);
    finished_.wait(l, [&] { return left_ == 0; });
  }

 private:
  struct Job {
    std::int64_t count = 0, piece = 1, pieces = 0;
    void (*fn)(void*, std::int64_t, std::int64_t) = nullptr;
    void* ctx = nullptr;
  };

  // Pieces taken by this thread until none is left.
  void work() {
    while (true) {
      // The counter runs past `pieces`, as each thread stops on an index that is too large.
      const std::int64_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= job_.pieces) return;
      const std::int64_t first = k * job_.piece;
      job_.fn(job_.ctx, first, std::min(job_.count, first + job_.piece));
    }
  }

  void loop() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> l(lock_);
    while (true) {
      // Comparing generations ignores spurious wakeups and lets a thread that was not yet waiting
      // still find the job.
      wake_.wait(l, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      l.unlock();
      // Runs unlocked so that pieces overlap in time; job_ stays unchanged until left_ reaches 0.
      work();
      l.lock();
      if (--left_ == 0) finished_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_, finished_;
  Job job_;
  std::atomic<std::int64_t> next_{0};
  int left_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

HostPool& host_pool() {
  static HostPool pool(std::min(kMostHostThreads, allowed_cores()));
  return pool;
}

struct EnginePieces {
  void (*fn)(void*, std::int64_t, std::int64_t);
  void* ctx;
};

void engine_piece(void* ctx, std::size_t first, std::size_t last) {
  const auto& e = *static_cast<const EnginePieces*>(ctx);
  e.fn(e.ctx, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
}

void writer_pieces(std::int64_t count, std::int64_t piece, void (*fn)(void*, std::int64_t, std::int64_t), void* ctx) {
  run_pieces(count, piece, fn, ctx);
}

}  // namespace

bool serial() {
  // Read once per process, so later changes to the variable have no effect.
  static const bool on = [] {
    const char* v = std::getenv("KORVANE_SERIAL_OUTPUT");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return on;
}

int host_threads() { return host_pool().threads(); }

// Tests the routes in the same order as run_pieces; keep the two in step.
int piece_threads() {
  if (serial()) return 1;
  if (gpu_engine_exists()) return gpu::rt::hostPieceThreads();
  return host_pool().threads();
}

void run_pieces(std::int64_t count, std::int64_t piece, void (*fn)(void*, std::int64_t, std::int64_t), void* ctx) {
  if (count <= 0) return;
  // Also keeps a zero piece size away from the division in HostPool::run.
  if (piece <= 0 || piece >= count) {
    fn(ctx, 0, count);
    return;
  }
  if (serial()) {
    zel_output::pieces_in_turn(count, piece, fn, ctx);
    return;
  }
  if (gpu_engine_exists()) {
    // The engine's workers wait for its next launch meanwhile.
    EnginePieces e{fn, ctx};
    gpu::rt::hostPieces(static_cast<std::size_t>(count), static_cast<std::size_t>(piece), &engine_piece, &e);
    return;
  }
  HostPool& pool = host_pool();
  if (pool.threads() <= 1) {
    zel_output::pieces_in_turn(count, piece, fn, ctx);
    return;
  }
  pool.run(count, piece, fn, ctx);
}

void install_for_result_writers() { zel_output::set_piece_runner(&writer_pieces); }

}  // namespace output_pieces
