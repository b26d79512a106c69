// Host back end of the device layer: devices emulated on the CPU.
#if !defined(KORVANE_CUDA)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#endif

#include "gpu/constant.h"
#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/runtime.h"
#include "gpu/store_stream.h"

namespace gpu::rt {

struct StreamRecord {
  int device = 0;
  std::mutex lock;
  std::mutex drain;  // one thread drains the queue at a time, in order
  std::deque<std::function<void()>> pending;
};

struct EventRecord {
  std::chrono::steady_clock::time_point when{};
  bool recorded = false;
  Stream stream = nullptr;
};

}  // namespace gpu::rt

namespace gpu::detail {
thread_local constinit int tl_device = 0;
}  // namespace gpu::detail

namespace gpu::emu {
namespace {

using rt::Status;

constexpr int kMaxDevices = gpu::kMaxDevices;

struct DeviceSpec {
  std::size_t memoryBytes = 8192ull << 20;
  int major = 8;
  int minor = 0;
  int maxGridX = 2147483647;
  int kernelTimeout = 0;
};

struct Failure {
  std::string call;
  Status status;
  int skip;
};

struct Allocation {
  int device;
  std::size_t bytes;
  int kind;  // 0 device, 1 pinned host
};

struct Machine {
  std::vector<DeviceSpec> devices{DeviceSpec{}};
  std::vector<std::vector<bool>> peers{{false}};
  std::vector<std::vector<bool>> peerEnabled{{false}};
  std::vector<std::size_t> used{0};
  int driverVersion = 0;
  int runtimeVersion = 0;
  bool deferred = false;
  std::vector<Failure> failures;
  std::map<const char*, Allocation, std::less<>> allocations;
  // Page-locked host ranges, apart from the allocations: the host may free
  // and reuse such memory.
  std::map<const char*, std::size_t, std::less<>> registered;
  std::set<rt::Stream> streams;
};

std::mutex g_lock;  // guards the machine (allocations, streams, failures)
Machine g_machine;
std::once_flag g_envOnce;
using gpu::detail::tl_device;
thread_local Status tl_lastError = rt::success;

// ---------------------------------------------------------------------------
// Block executor: the worker threads that run the blocks of launches.

class BlockExecutor {
 public:
  static constexpr unsigned long long kInlineThreads = 16384;

  // The blocks of a launch are cut into one home range per taking thread
  // (the launcher's first, then one per worker, in worker order): a thread
  // takes the blocks of its own range from the front, and once it is empty
  // those left in the others' from their back. The launches of a step that
  // share a grid, and the same launch step after step, then give a worker
  // the same blocks (their data stays in its core's caches), while a thread
  // that runs out still helps the slow ones. A range's front and back are
  // one word, changed by compare-and-swap: each block is taken once.
  static constexpr unsigned kMaxParts = 64;

  struct Part {
    alignas(64) std::uint64_t range;  // front | back << 32, through std::atomic_ref
  };

  struct Job {
    detail::BlockRange run;
    const void* kernel;
    Dim grid, block;
    unsigned total;
    unsigned chunk;  // fewest blocks a thread takes at a time
    unsigned most;   // most blocks a thread takes at a time
    unsigned parts = 1;
    int device;
    unsigned long long threadCount;  // threads of the whole launch
    std::uint64_t ticket = 0;        // the job's number (a worker joins a job once)
    std::chrono::steady_clock::time_point postedAt{};
    std::atomic<unsigned> done{0};
    Part part[kMaxParts];  // the first `parts` set by cut()
  };

  // Jobs open to the workers, one a slot (several threads may launch at
  // once); a worker holds users while it looks at the slot's job.
  struct Slot {
    alignas(64) std::atomic<Job*> job{nullptr};
    alignas(64) std::atomic<int> users{0};
  };
  static constexpr std::size_t kSlots = 16;

  explicit BlockExecutor(int threads) { start(threads); }
  ~BlockExecutor() { stop(); }

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Wakes the sleeping workers ahead of launches the caller expects soon.
  void expect() {
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    posted_.fetch_add(1, std::memory_order_seq_cst);
    ring();
  }

  void restart(int threads) {
    stop();
    start(threads);
  }

  void execute(Job& job) {
    if (workers_.empty() || job.total <= 1) {
      cut(job, 1);
      work(job, 0);
      return;
    }
    // Launches of few threads run on the calling thread, where handing them
    // to the workers costs more than it saves, unless the calling thread
    // has been seen to take long over the kernel's launches: a kernel whose
    // threads each do much (a node's sum over its slots) is worth sharing
    // long before its launches reach kInlineThreads.
    if (job.threadCount < kInlineThreads) {
      LaunchCost* cost = costOf(job.run);
      const bool asleep = sleepers_.load(std::memory_order_relaxed) > 0;
      if (!cost || !cost->worthSharing(job.threadCount, asleep ? kShareAsleepNanoseconds : kShareNanoseconds)) {
        const auto from = std::chrono::steady_clock::now();
        cut(job, 1);
        work(job, 0);
        if (cost) cost->note(job.threadCount, std::chrono::steady_clock::now() - from);
        return;
      }
    }
    cut(job, std::min<unsigned>(static_cast<unsigned>(threads()), kMaxParts));
    // A free slot for the job; with every slot taken by other launchers'
    // jobs, the calling thread runs it alone.
    job.ticket = tickets_.fetch_add(1, std::memory_order_relaxed) + 1;
    job.postedAt = std::chrono::steady_clock::now();
    Slot* slot = nullptr;
    for (Slot& s : slots_) {
      Job* none = nullptr;
      if (s.job.load(std::memory_order_relaxed) == nullptr &&
          s.job.compare_exchange_strong(none, &job, std::memory_order_seq_cst)) {
        slot = &s;
        break;
      }
    }
    if (!slot) {
      work(job, 0);
      return;
    }
    posted_.fetch_add(1, std::memory_order_seq_cst);
    // Workers still watching for work see the job without a wake-up; the
    // sleeping ones are woken once the caller holds its first blocks (the
    // wake-up takes it some microseconds, in which those watching could
    // take every block).
    work(job, 0, sleepers_.load(std::memory_order_seq_cst) > 0 ? this : nullptr);
    // The other blocks end soon after the caller's own as a rule: watched
    // for a short while, then slept on. A launcher that spun until the end
    // would take, on a busy machine, the cores its workers need.
    watch([&] { return job.done.load(std::memory_order_acquire) >= job.total; });
    for (unsigned d = job.done.load(std::memory_order_acquire); d < job.total;
         d = job.done.load(std::memory_order_acquire))
      job.done.wait(d, std::memory_order_acquire);
    // Withdrawn, then waited for every worker that may still look at it.
    slot->job.store(nullptr, std::memory_order_seq_cst);
    while (slot->users.load(std::memory_order_seq_cst) > 0) pause();
  }

 private:
  // How long a thread watches for what it waits for before it sleeps: the
  // launches of a step follow each other within microseconds, and a sleeping
  // thread takes longer than that to wake.
  static constexpr std::chrono::microseconds kWatch{50};

  // A worker idle after a kernel whose launches were followed by a pause
  // (the host's work between launches or steps) watches for the next launch
  // from a little before it is due until as long after, and sleeps before
  // that: the launch then finds it awake. Waking takes a sleeping core some
  // tens of microseconds, while the launcher does the blocks alone. How
  // early is learnt from the pauses: doubled when a launch came before the
  // worker woke, a little less after one that came in its watch, within
  // [kEarly, kMostEarly].
  static constexpr std::chrono::microseconds kEarly{100};
  static constexpr std::chrono::microseconds kMostEarly{1000};

  // A launch of few threads goes to the workers once the calling thread has
  // taken this long over two launches of the kernel in a row (scaled to the
  // launch's threads): a worker that is watching joins at once, a sleeping
  // one only some tens of microseconds later, while the caller does the
  // blocks alone.
  static constexpr double kShareNanoseconds = 20000.0;
  static constexpr double kShareAsleepNanoseconds = 100000.0;

  // The calling thread's time per thread of a kernel's launches, from the
  // last two it ran alone (the smaller, so that one launch slowed by the
  // machine does not decide; zero until there are two). Written and read
  // without a lock: a value read while another thread writes it is only a
  // hint.
  struct LaunchCost {
    std::atomic<detail::BlockRange> run{nullptr};
    std::atomic<float> last{0.0f}, before{0.0f};  // nanoseconds a thread
    // Nanoseconds from the end of a launch to the next launch's start, over
    // the last two (the smaller counts, zero until there are two).
    std::atomic<float> pause{0.0f}, pauseBefore{0.0f};

    std::chrono::nanoseconds pauseAfter() const {
      const float each = std::min(pause.load(std::memory_order_relaxed), pauseBefore.load(std::memory_order_relaxed));
      return std::chrono::nanoseconds(static_cast<long long>(each));
    }

    void notePause(std::chrono::steady_clock::duration took) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
      pauseBefore.store(pause.load(std::memory_order_relaxed), std::memory_order_relaxed);
      pause.store(static_cast<float>(std::max<long long>(ns, 0)), std::memory_order_relaxed);
    }

    bool worthSharing(unsigned long long threads, double from) const {
      const float each = std::min(last.load(std::memory_order_relaxed), before.load(std::memory_order_relaxed));
      return static_cast<double>(each) * static_cast<double>(threads) >= from;
    }

    void note(unsigned long long threads, std::chrono::steady_clock::duration took) {
      const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
      before.store(last.load(std::memory_order_relaxed), std::memory_order_relaxed);
      last.store(static_cast<float>(ns / static_cast<double>(std::max(1ull, threads))), std::memory_order_relaxed);
    }
  };

  // The kernel's entry in a small table keyed by its block runner (one per
  // kernel type), or null once the table is full.
  LaunchCost* costOf(detail::BlockRange run) {
    const auto key = reinterpret_cast<std::uintptr_t>(run);
    const std::size_t home = static_cast<std::size_t>((key >> 4) * 0x9E3779B97F4A7C15ull >> 56) % kCostSlots;
    for (std::size_t k = 0; k < kCostSlots; ++k) {
      LaunchCost& c = costs_[(home + k) % kCostSlots];
      detail::BlockRange seen = c.run.load(std::memory_order_acquire);
      if (seen == nullptr && c.run.compare_exchange_strong(seen, run, std::memory_order_acq_rel)) return &c;
      if (seen == run) return &c;  // found, or just taken by another thread for the same kernel
    }
    return nullptr;
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // Cuts the job's blocks into `parts` home ranges of (nearly) equal size.
  static void cut(Job& job, unsigned parts) {
    job.parts = std::max(1u, parts);
    for (unsigned p = 0; p < job.parts; ++p) {
      const auto from = static_cast<std::uint64_t>(std::uint64_t{job.total} * p / job.parts);
      const auto to = static_cast<std::uint64_t>(std::uint64_t{job.total} * (p + 1) / job.parts);
      job.part[p].range = from | to << 32;
    }
  }

  // Takes the next blocks of a range into [first, first + count): from its
  // front for the range's own thread, from its back for another. A part of
  // those left, within [chunk, most], so that the last pieces of a launch,
  // which the other threads wait for, are short ones (and a thread the
  // machine stops for a while holds back no large piece); count is 0 once
  // the range is empty.
  static unsigned take(const Job& job, Part& part, bool own, unsigned& first) {
    std::atomic_ref<std::uint64_t> range(part.range);
    std::uint64_t seen = range.load(std::memory_order_relaxed);
    for (;;) {
      const auto front = static_cast<unsigned>(seen), back = static_cast<unsigned>(seen >> 32);
      if (front >= back) return 0;
      const unsigned left = back - front;
      const unsigned count = std::min({left, job.most, std::max(job.chunk, left / 2)});
      const std::uint64_t next = own ? (seen + count) : (seen - (std::uint64_t{count} << 32));
      if (range.compare_exchange_weak(seen, next, std::memory_order_relaxed)) {
        first = own ? front : back - count;
        return count;
      }
    }
  }

  template <class Ready>
  static bool watch(Ready ready) {
    return watchUntil(std::chrono::steady_clock::now() + kWatch, ready);
  }

  template <class Ready>
  static bool watchUntil(std::chrono::steady_clock::time_point until, Ready ready) {
    for (unsigned spin = 1;; ++spin) {
      if (ready()) return true;
      if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
      pause();
    }
  }

  // Runs blocks of the job as thread `me` (0 the launcher, k the k-th
  // worker) until none is left to take: its own range first, then the
  // others' in turn. The blocks it ran count as done together at the end.
  // The launcher wakes the sleeping workers (`waking`) once it holds blocks.
  static void work(Job& job, unsigned me, BlockExecutor* waking = nullptr) {
    const int saved = tl_device;
    tl_device = job.device;
    const unsigned home = me % job.parts;
    unsigned ran = 0;
    for (unsigned k = 0; k < job.parts; ++k) {
      Part& part = job.part[(home + k) % job.parts];
      const bool own = k == 0 && me < job.parts;
      unsigned first = 0;
      for (unsigned count = take(job, part, own, first); count > 0; count = take(job, part, own, first)) {
        if (waking) std::exchange(waking, nullptr)->ring();
        job.run(job.kernel, first, first + count, job.grid, job.block);
        ran += count;
      }
    }
    tl_device = saved;
    if (waking) waking->ring();
    if (ran == 0) return;
    // The streaming stores of the blocks are made visible before they count
    // as done (the launcher's readers may run on another core).
    if (streamed()) streamFence();
    if (job.done.fetch_add(ran, std::memory_order_release) + ran == job.total) job.done.notify_all();
  }

  // Sleeps until a job is published after `seen` was read, or (from a
  // positive `most`) that long at most.
  void sleep(std::uint32_t seen, std::chrono::nanoseconds most) {
    // Counted before the last look at the count (in the wait), as the
    // launcher counts its job before it looks at the sleepers.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
#if defined(__linux__)
    static_assert(sizeof(posted_) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);
    const auto ns = most.count();
    const timespec span{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&posted_), FUTEX_WAIT_PRIVATE, seen, ns > 0 ? &span : nullptr,
            nullptr, 0);
#else
    (void)most;  // no timed wait: woken by the launch
    posted_.wait(seen, std::memory_order_seq_cst);
#endif
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }

  // How often the machine has stopped this thread for another so far.
  static long preempted() {
#if defined(__linux__)
    rusage use{};
    if (getrusage(RUSAGE_THREAD, &use) == 0) return use.ru_nivcsw;
#endif
    return 0;
  }

  // Wakes every sleeping worker.
  void ring() {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&posted_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    posted_.notify_all();
#endif
  }

  void start(int threads) {
    stopping_.store(false, std::memory_order_relaxed);
    for (int i = 1; i < threads; ++i)
      workers_.emplace_back([this, i] { loop(static_cast<unsigned>(i)); });
  }

  void stop() {
    stopping_.store(true, std::memory_order_seq_cst);
    posted_.fetch_add(1, std::memory_order_seq_cst);
    ring();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  // A published job with blocks this worker has not yet looked at, joined
  // (its slot's user count held), or null.
  Job* join(std::uint64_t (&seen)[kSlots], Slot*& slot) {
    for (std::size_t s = 0; s < kSlots; ++s) {
      Slot& c = slots_[s];
      Job* job = c.job.load(std::memory_order_acquire);
      if (job == nullptr) continue;
      c.users.fetch_add(1, std::memory_order_seq_cst);
      // Still published: its launcher waits for the count to fall before
      // it returns, so the job stays valid while it is held.
      if (c.job.load(std::memory_order_seq_cst) == job && job->ticket != seen[s]) {
        seen[s] = job->ticket;
        slot = &c;
        return job;
      }
      c.users.fetch_sub(1, std::memory_order_release);
    }
    return nullptr;
  }

  void loop(unsigned me) {
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);  // timed sleeps end on time (to the microsecond)
#endif
    using Clock = std::chrono::steady_clock;
    std::uint64_t seen[kSlots] = {};
    LaunchCost* last = nullptr;  // the kernel of the last job this worker ran, and when it ended
    Clock::time_point ended{};
    Clock::duration early = kEarly;
    for (;;) {
      const std::uint32_t posted = posted_.load(std::memory_order_seq_cst);
      if (stopping_.load(std::memory_order_acquire)) return;
      Slot* slot = nullptr;
      if (Job* job = join(seen, slot)) {
        if (last) last->notePause(job->postedAt - ended);
        last = costOf(job->run);
        work(*job, me);
        slot->users.fetch_sub(1, std::memory_order_release);
        ended = Clock::now();
        continue;
      }
      // Nothing new: watched for the next launch, then slept on. A job
      // published after `posted` was read moves the count on.
      const auto moved = [&] { return posted_.load(std::memory_order_acquire) != posted; };
      if (watch(moved)) continue;
      // The next launch due at a known pause after the last kernel: slept
      // until a little before it, then watched for it.
      const auto due = last ? ended + last->pauseAfter() : ended;
      const auto now = Clock::now();
      if (due + early > now) {
        if (const auto lead = due - early - now; lead.count() > 0) {
          sleep(posted, lead);
          if (moved()) {
            early = std::min<Clock::duration>(2 * early, kMostEarly);
            continue;
          }
        }
        const long taken = preempted();
        const bool caught = watchUntil(due + early, moved);
        // A core the machine took from the watch is wanted by others: the
        // next watch is the shortest.
        if (preempted() != taken) early = kEarly;
        else if (caught) early = std::max<Clock::duration>(early - early / 8, kEarly);
        if (caught) continue;
      }
      sleep(posted, std::chrono::nanoseconds(0));
    }
  }

  static constexpr std::size_t kCostSlots = 256;
  LaunchCost costs_[kCostSlots];

  Slot slots_[kSlots];

  std::vector<std::thread> workers_;
  std::atomic<std::uint64_t> tickets_{0};  // jobs numbered so far
  std::atomic<std::uint32_t> posted_{0};   // jobs published so far (watched and slept on)
  std::atomic<int> sleepers_{0};            // workers asleep on posted_
  std::atomic<bool> stopping_{false};
};

int defaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

int g_threads = 0;  // 0: not set, use the default

BlockExecutor& executor() {
  static BlockExecutor ex(g_threads > 0 ? g_threads : defaultThreads());
  return ex;
}

// A large copy writes its destination past the caches: the step's arrays
// (stress, rotations, strains, state variables of every point) are larger
// than the caches, so the lines a plain copy first reads into them are only
// thrown out again, and that read is a third of the copy's memory traffic.
// Small copies keep the plain copy, whose destination stays cached.
constexpr std::size_t kStreamBytes = std::size_t{1} << 20;

void streamCopy(char* dst, const char* src, std::size_t bytes) {
#if defined(__SSE2__)
  std::size_t head = (64 - (reinterpret_cast<std::uintptr_t>(dst) & 63)) & 63;
  if (head > bytes) head = bytes;
  std::memcpy(dst, src, head);
  std::size_t i = head;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  std::memcpy(dst + i, src + i, bytes - i);
  // Streaming stores are weakly ordered: they are made visible before the
  // copy counts as done (a worker's piece, or the caller's own copy).
  _mm_sfence();
#else
  std::memcpy(dst, src, bytes);
#endif
}

// Copies and fills of the emulated devices' arrays are host memory work: a
// large one is split into pieces that the block workers do in parallel (the
// bytes are the same whatever the split).
struct BytePieces {
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  char* dst;
  const char* src;  // null: fill with value
  int value;
  std::size_t bytes;
  bool stream;  // streaming stores (a copy of kStreamBytes or more)
};

void bytePieces(const void* k, unsigned first, unsigned last, Dim, Dim) {
  const BytePieces& c = *static_cast<const BytePieces*>(k);
  const std::size_t from = std::size_t{first} * BytePieces::kPiece;
  const std::size_t to = std::min(c.bytes, std::size_t{last} * BytePieces::kPiece);
  if (from >= to) return;
  if (c.src && c.stream) streamCopy(c.dst + from, c.src + from, to - from);
  else if (c.src) std::memcpy(c.dst + from, c.src + from, to - from);
  else std::memset(c.dst + from, c.value, to - from);
}

// Whether the bytes are worth splitting over the workers: from four pieces
// (the nodal arrays of a mid-sized model are a few hundred kB).
bool splitBytes(std::size_t bytes) { return bytes >= 4 * BytePieces::kPiece && executor().threads() > 1; }

// Host work of `total` pieces on the workers, one piece a block, a block
// taken at a time (each piece is worth a worker).
void runHostPieces(detail::BlockRange run, const void* work, unsigned total) {
  BlockExecutor::Job job;
  job.run = run;
  job.kernel = work;
  job.total = total;
  job.grid = Dim{job.total, 1};
  job.block = Dim{1, 1};
  job.chunk = 1;
  job.most = 1;
  job.device = tl_device;
  job.threadCount = BlockExecutor::kInlineThreads;
  executor().execute(job);
}

void runPieces(const BytePieces& pieces) {
  runHostPieces(&bytePieces, &pieces,
                static_cast<unsigned>((pieces.bytes + BytePieces::kPiece - 1) / BytePieces::kPiece));
}

void copyBytes(void* dst, const void* src, std::size_t bytes) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  const bool overlap = d < s + bytes && s < d + bytes;
  if (overlap) {
    if (bytes) std::memmove(dst, src, bytes);
    return;
  }
  const bool stream = bytes >= kStreamBytes;
  if (!splitBytes(bytes)) {
    if (stream) streamCopy(d, s, bytes);
    else if (bytes) std::memcpy(dst, src, bytes);
    return;
  }
  runPieces(BytePieces{d, s, 0, bytes, stream});
}

void fillBytes(void* dst, int value, std::size_t bytes) {
  if (!splitBytes(bytes)) {
    if (bytes) std::memset(dst, value, bytes);
    return;
  }
  runPieces(BytePieces{static_cast<char*>(dst), nullptr, value, bytes, false});
}

// Host work in pieces (rt::hostPieces): the launch's blocks are the pieces.
struct HostPieces {
  std::size_t count, piece;
  void (*fn)(void*, std::size_t, std::size_t);
  void* ctx;
};

void hostPiecesRange(const void* k, unsigned first, unsigned last, Dim, Dim) {
  const HostPieces& h = *static_cast<const HostPieces*>(k);
  const std::size_t from = std::size_t{first} * h.piece;
  const std::size_t to = std::min(h.count, std::size_t{last} * h.piece);
  if (from < to) h.fn(h.ctx, from, to);
}

// ---------------------------------------------------------------------------

Status fail(Status s) {
  if (s != rt::success) tl_lastError = s;
  return s;
}

void ensureConfigured() { std::call_once(g_envOnce, [] { configureFromEnvironment(); }); }

// At process end the emulated devices release what is still allocated, as
// the driver does.
struct MachineRelease {
  ~MachineRelease() {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& [p, a] : g_machine.allocations) std::free(const_cast<char*>(p));
    g_machine.allocations.clear();
    for (rt::Stream s : g_machine.streams) delete s;
    g_machine.streams.clear();
  }
} g_release;

// Status of an injected failure of the call, success otherwise. Caller holds g_lock.
Status injectedLocked(const char* call) {
  for (auto it = g_machine.failures.begin(); it != g_machine.failures.end(); ++it) {
    if (it->call != call) continue;
    if (it->skip > 0) {
      --it->skip;
      return rt::success;
    }
    const Status s = it->status;
    g_machine.failures.erase(it);
    return s;
  }
  return rt::success;
}

Status injected(const char* call) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  return injectedLocked(call);
}

int deviceCount() { return static_cast<int>(g_machine.devices.size()); }

bool validDevice(int d) { return d >= 0 && d < deviceCount(); }

// The allocation that holds [p, p + bytes), or null. Caller holds g_lock.
const Allocation* findLocked(const void* p, std::size_t bytes) {
  const char* c = static_cast<const char*>(p);
  auto it = g_machine.allocations.upper_bound(c);
  if (it == g_machine.allocations.begin()) return nullptr;
  --it;
  if (c + bytes > it->first + it->second.bytes || c < it->first) return nullptr;
  return &it->second;
}

bool isDeviceRange(const void* p, std::size_t bytes) {
  std::lock_guard<std::mutex> g(g_lock);
  const Allocation* a = findLocked(p, bytes);
  return a && a->kind == 0;
}

// Queued stream operations not yet finished (deferred mode only). While it
// is zero, the fences have nothing to wait for and cost no lock or list.
std::atomic<long> g_queuedOps{0};

void drainStream(rt::Stream s) {
  if (g_queuedOps.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> d(s->drain);
  for (;;) {
    std::function<void()> op;
    {
      std::lock_guard<std::mutex> g(s->lock);
      if (s->pending.empty()) return;
      op = std::move(s->pending.front());
      s->pending.pop_front();
    }
    op();
    g_queuedOps.fetch_sub(1, std::memory_order_acq_rel);
  }
}

// Runs the queued work of every stream of the device (the legacy default
// stream's fence).
void drainDevice(int device) {
  if (g_queuedOps.load(std::memory_order_acquire) == 0) return;
  std::vector<rt::Stream> list;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (rt::Stream s : g_machine.streams)
      if (s->device == device) list.push_back(s);
  }
  for (rt::Stream s : list) drainStream(s);
}

// Runs op in stream order: queued when async work is deferred and the stream
// is not the default stream, otherwise at once (after the default stream's
// fence).
// The operation is wrapped (and may allocate) only when it is queued.
template <class F>
void inOrder(rt::Stream s, F op) {
  if (s == nullptr) {
    drainDevice(tl_device);
    op();
    return;
  }
  bool defer;
  {
    std::lock_guard<std::mutex> g(g_lock);
    defer = g_machine.deferred;
  }
  if (!defer) {
    drainStream(s);
    op();
    return;
  }
  std::lock_guard<std::mutex> g(s->lock);
  g_queuedOps.fetch_add(1, std::memory_order_acq_rel);  // counted before it can be taken
  s->pending.emplace_back(std::move(op));
}

bool knownStream(rt::Stream s) {
  if (s == nullptr) return true;
  std::lock_guard<std::mutex> g(g_lock);
  return g_machine.streams.count(s) != 0;
}

void freeAllLocked() {
  for (auto& [p, a] : g_machine.allocations) std::free(const_cast<char*>(p));
  g_machine.allocations.clear();
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

long long parseInt(const std::string& key, const std::string& v, long long lo, long long hi) {
  std::size_t used = 0;
  long long x = 0;
  try {
    x = std::stoll(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != v.size() || x < lo || x > hi)
    throw std::invalid_argument("bad value '" + v + "' for " + key + " (expected " + std::to_string(lo) + " to " +
                                std::to_string(hi) + ")");
  return x;
}

// Per-device list "a/b/c": one value for all devices or one per device.
template <class F>
void perDevice(const std::string& key, const std::string& v, std::vector<DeviceSpec>& devs, F apply) {
  const auto items = split(v, '/');
  if (items.size() != 1 && items.size() != devs.size())
    throw std::invalid_argument(key + " needs one value or one per device");
  for (std::size_t i = 0; i < devs.size(); ++i) apply(devs[i], items.size() == 1 ? items[0] : items[i]);
}

void configureText(const std::string& text);

}  // namespace

void configure(const std::string& text) {
  std::call_once(g_envOnce, [] {});  // an explicit machine replaces the setting
  configureText(text);
}

namespace {
void configureText(const std::string& text) {
  Machine m;
  int threads = 0;
  std::vector<std::pair<std::string, std::string>> items;
  for (const std::string& raw : split(text, ';')) {
    std::string item;
    for (char c : raw)
      if (c != ' ' && c != '\t') item += c;
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("item '" + item + "' has no '='");
    items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
  }
  int count = 1;
  for (auto& [k, v] : items)
    if (k == "devices") count = static_cast<int>(parseInt(k, v, 0, kMaxDevices));
  m.devices.assign(static_cast<std::size_t>(count), DeviceSpec{});
  std::string peerText = "all";
  for (auto& [k, v] : items) {
    if (k == "devices") continue;
    if (k == "memory") {
      perDevice(k, v, m.devices, [&](DeviceSpec& d, const std::string& x) {
        d.memoryBytes = static_cast<std::size_t>(parseInt(k, x, 0, 1 << 24)) << 20;
      });
    } else if (k == "cc") {
      perDevice(k, v, m.devices, [&](DeviceSpec& d, const std::string& x) {
        const auto dot = x.find('.');
        if (dot == std::string::npos) throw std::invalid_argument("cc needs major.minor, got '" + x + "'");
        d.major = static_cast<int>(parseInt(k, x.substr(0, dot), 0, 9999));
        d.minor = static_cast<int>(parseInt(k, x.substr(dot + 1), 0, 9999));
      });
    } else if (k == "grid") {
      perDevice(k, v, m.devices, [&](DeviceSpec& d, const std::string& x) {
        d.maxGridX = static_cast<int>(parseInt(k, x, 1, 2147483647));
      });
    } else if (k == "timeout") {
      perDevice(k, v, m.devices,
                [&](DeviceSpec& d, const std::string& x) { d.kernelTimeout = static_cast<int>(parseInt(k, x, 0, 1)); });
    } else if (k == "peers") {
      peerText = v;
    } else if (k == "threads") {
      threads = static_cast<int>(parseInt(k, v, 1, 256));
    } else if (k == "defer") {
      m.deferred = parseInt(k, v, 0, 1) != 0;
    } else if (k == "driver") {
      m.driverVersion = static_cast<int>(parseInt(k, v, 0, 99999));
    } else if (k == "runtime") {
      m.runtimeVersion = static_cast<int>(parseInt(k, v, 0, 99999));
    } else if (k == "fail") {
      const auto parts = split(v, ':');
      if (parts.size() < 2 || parts.size() > 3) throw std::invalid_argument("fail needs call:status[:skip]");
      m.failures.push_back({parts[0], static_cast<Status>(parseInt(k, parts[1], 1, 100000)),
                            parts.size() == 3 ? static_cast<int>(parseInt(k, parts[2], 0, 1 << 30)) : 0});
    } else {
      throw std::invalid_argument("unknown item '" + k + "'");
    }
  }
  const std::size_t n = m.devices.size();
  m.peers.assign(n, std::vector<bool>(n, false));
  m.peerEnabled.assign(n, std::vector<bool>(n, false));
  m.used.assign(n, 0);
  if (peerText == "all") {
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) m.peers[a][b] = a != b;
  } else if (peerText != "none") {
    for (const std::string& pair : split(peerText, '/')) {
      const auto dash = pair.find('-');
      if (dash == std::string::npos) throw std::invalid_argument("peers needs all, none or pairs a-b");
      const auto a = static_cast<std::size_t>(parseInt("peers", pair.substr(0, dash), 0, static_cast<long long>(n) - 1));
      const auto b = static_cast<std::size_t>(parseInt("peers", pair.substr(dash + 1), 0, static_cast<long long>(n) - 1));
      if (a != b) m.peers[a][b] = m.peers[b][a] = true;
    }
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    freeAllLocked();
    for (rt::Stream s : g_machine.streams) delete s;
    g_machine.streams.clear();
    g_machine = std::move(m);
  }
  tl_device = 0;
  tl_lastError = rt::success;
  if (threads > 0) setWorkerThreads(threads);
}
}  // namespace

void configureFromEnvironment() {
  const char* text = std::getenv("KORVANE_GPU_EMULATION");
  if (!text) return;
  try {
    configureText(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, " Error: KORVANE_GPU_EMULATION: %s\n", e.what());
    std::exit(1);
  }
}

void setWorkerThreads(int threads) {
  g_threads = std::max(1, threads);
  executor().restart(g_threads);
}

int workerThreads() { return executor().threads(); }

void setDeferred(bool on) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  g_machine.deferred = on;
}

void injectFailure(const std::string& call, rt::Status status, int skip) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  g_machine.failures.push_back({call, status, skip});
}

void clearFailures() {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  g_machine.failures.clear();
}

std::size_t usedBytes(int device) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  return validDevice(device) ? g_machine.used[static_cast<std::size_t>(device)] : 0;
}

}  // namespace gpu::emu

namespace gpu::detail {

using namespace gpu::emu;

void* sharedScratch(std::size_t bytes) {
  thread_local std::vector<std::max_align_t> storage;
  const std::size_t n = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  if (storage.size() < n) storage.resize(n);
  return storage.data();
}

rt::Status hostLaunch(BlockRange run, const void* kernel, Dim grid, Dim block, rt::Stream stream,
                      void* (*copy)(const void*), void (*drop)(void*), unsigned long long weight) {
  ensureConfigured();
  // Once a device error is reported the run is ending: the blocks of a launch
  // run in this process, and a kernel given a buffer that could not be
  // allocated or filled would take the process down before the stop.
  if (getPendingTermination()) return rt::success;
  const int device = tl_device;
  int maxGrid = 0;
  bool defer = false;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!validDevice(device)) return fail(rt::errorInvalidDevice);
    if (const rt::Status s = injectedLocked("launch"); s != rt::success) return fail(s);
    maxGrid = g_machine.devices[static_cast<std::size_t>(device)].maxGridX;
    defer = g_machine.deferred && stream != nullptr;
  }
  if (!knownStream(stream)) return fail(rt::errorInvalidResourceHandle);
  const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y;
  if (grid.x == 0 || grid.y == 0 || grid.x > static_cast<unsigned>(maxGrid) || grid.y > 65535u || threads == 0 ||
      threads > 1024)
    return fail(rt::errorInvalidConfiguration);
  const unsigned total = grid.x * grid.y;
  auto runAll = [run, grid, block, total, device, weight](const void* k) {
    BlockExecutor::Job job;
    job.run = run;
    job.kernel = k;
    job.grid = grid;
    job.block = block;
    job.total = total;
    job.device = device;
    job.threadCount = static_cast<unsigned long long>(total) * block.x * block.y * (weight > 0 ? weight : 1);
    const unsigned threads = static_cast<unsigned>(executor().threads());
    job.chunk = std::max(1u, total / (128 * threads));
    job.most = std::max(job.chunk, total / (8 * threads));
    executor().execute(job);
  };
  if (!defer) {
    if (stream == nullptr)
      drainDevice(device);
    else
      drainStream(stream);
    runAll(kernel);
    return rt::success;
  }
  std::shared_ptr<void> owned(copy(kernel), drop);
  std::lock_guard<std::mutex> g(stream->lock);
  g_queuedOps.fetch_add(1, std::memory_order_acq_rel);
  stream->pending.push_back([owned, runAll] { runAll(owned.get()); });
  return rt::success;
}

rt::Status hostSymbolCopy(void* dst, const void* src, std::size_t bytes, rt::Stream stream) {
  ensureConfigured();
  if (!knownStream(stream)) return fail(rt::errorInvalidResourceHandle);
  // The source is read at the call, as a copy from pageable memory is.
  bool defer = false;
  if (stream != nullptr) {
    std::lock_guard<std::mutex> g(g_lock);
    defer = g_machine.deferred;
  }
  if (!defer) {
    inOrder(stream, [dst, src, bytes] { std::memcpy(dst, src, bytes); });
    return rt::success;
  }
  auto data = std::make_shared<std::vector<char>>(static_cast<const char*>(src), static_cast<const char*>(src) + bytes);
  inOrder(stream, [dst, data] { std::memcpy(dst, data->data(), data->size()); });
  return rt::success;
}

}  // namespace gpu::detail

namespace gpu::rt {

using namespace gpu::emu;

Status getDeviceCount(int* count) {
  if (const Status s = injected("getDeviceCount"); s != success) {
    *count = 0;
    return fail(s);
  }
  std::lock_guard<std::mutex> g(g_lock);
  *count = deviceCount();
  return success;
}

Status setDevice(int device) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  if (!validDevice(device)) return fail(errorInvalidDevice);
  tl_device = device;
  return success;
}

Status getDevice(int* device) {
  ensureConfigured();
  *device = tl_device;
  return success;
}

Status getDeviceProperties(DeviceProps* p, int device) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  if (!validDevice(device)) return fail(errorInvalidDevice);
  const auto& d = g_machine.devices[static_cast<std::size_t>(device)];
  *p = DeviceProps{};
  std::snprintf(p->name, sizeof p->name, "Korvane emulated device %d", device);
  p->major = d.major;
  p->minor = d.minor;
  p->clockRateKHz = 1500000;
  p->multiProcessorCount = 16;
  p->pciBusId = device + 1;
  p->kernelExecTimeoutEnabled = d.kernelTimeout;
  p->textureAlignment = 512;
  p->integrated = 0;
  p->managedMemory = 1;
  p->unifiedAddressing = 1;
  p->totalGlobalMem = d.memoryBytes;
  p->maxGridSizeX = d.maxGridX;
  return success;
}

Status deviceReset() {
  ensureConfigured();
  const int device = tl_device;
  drainDevice(device);
  std::lock_guard<std::mutex> g(g_lock);
  if (!validDevice(device)) return fail(errorInvalidDevice);
  for (auto it = g_machine.allocations.begin(); it != g_machine.allocations.end();) {
    if (it->second.device == device && it->second.kind == 0) {
      std::free(const_cast<char*>(it->first));
      it = g_machine.allocations.erase(it);
    } else {
      ++it;
    }
  }
  g_machine.used[static_cast<std::size_t>(device)] = 0;
  for (auto&& e : g_machine.peerEnabled[static_cast<std::size_t>(device)]) e = false;
  return success;
}

Status deviceSynchronize() {
  if (const Status s = injected("deviceSynchronize"); s != success) return fail(s);
  drainDevice(tl_device);
  return success;
}

Status driverGetVersion(int* version) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  *version = g_machine.driverVersion;
  return success;
}

Status runtimeGetVersion(int* version) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  *version = g_machine.runtimeVersion;
  return success;
}

Status memGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  if (!validDevice(tl_device)) return fail(errorInvalidDevice);
  const auto i = static_cast<std::size_t>(tl_device);
  *totalBytes = g_machine.devices[i].memoryBytes;
  *freeBytes = *totalBytes - std::min(*totalBytes, g_machine.used[i]);
  return success;
}

Status getLastError() {
  const Status s = tl_lastError;
  tl_lastError = success;
  return s;
}

Status peekAtLastError() { return tl_lastError; }

const char* getErrorString(Status status) {
  switch (status) {
    case success: return "no error";
    case errorInvalidValue: return "invalid argument";
    case errorMemoryAllocation: return "out of memory";
    case errorInitializationError: return "initialization error";
    case errorInvalidConfiguration: return "invalid configuration argument";
    case errorInvalidSymbol: return "invalid device symbol";
    case errorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case errorNoDevice: return "no CUDA-capable device is detected";
    case errorInvalidDevice: return "invalid device ordinal";
    case errorNoKernelImageForDevice: return "no kernel image is available for execution on the device";
    case errorPeerAccessUnsupported: return "peer access is not supported between these two devices";
    case errorInvalidResourceHandle: return "invalid resource handle";
    case errorPeerAccessAlreadyEnabled: return "peer access is already enabled";
    case errorPeerAccessNotEnabled: return "peer access has not been enabled";
    case errorLaunchFailure: return "unspecified launch failure";
    default: return "unknown error";
  }
}

namespace {

Status allocate(void** ptr, std::size_t bytes, int kind, const char* call) {
  ensureConfigured();
  *ptr = nullptr;
  std::lock_guard<std::mutex> g(g_lock);
  if (const Status s = injectedLocked(call); s != success) return fail(s);
  const int device = tl_device;
  if (!validDevice(device)) return fail(errorInvalidDevice);
  if (bytes == 0) return success;
  const auto i = static_cast<std::size_t>(device);
  if (kind == 0 && g_machine.used[i] + bytes > g_machine.devices[i].memoryBytes) return fail(errorMemoryAllocation);
  const std::size_t rounded = (bytes + 255) / 256 * 256;
  void* p = std::aligned_alloc(256, rounded);
  if (!p) return fail(errorMemoryAllocation);
  g_machine.allocations[static_cast<const char*>(p)] = Allocation{device, bytes, kind};
  if (kind == 0) g_machine.used[i] += bytes;
  *ptr = p;
  return success;
}

Status release(void* ptr, int kind) {
  ensureConfigured();
  if (ptr == nullptr) return success;
  if (kind == 0) {
    int device = -1;
    {
      std::lock_guard<std::mutex> g(g_lock);
      auto it = g_machine.allocations.find(static_cast<const char*>(ptr));
      if (it != g_machine.allocations.end()) device = it->second.device;
    }
    if (device >= 0) drainDevice(device);  // cudaFree waits for the device
  }
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_machine.allocations.find(static_cast<const char*>(ptr));
  if (it == g_machine.allocations.end() || it->second.kind != kind) return fail(errorInvalidValue);
  if (kind == 0) g_machine.used[static_cast<std::size_t>(it->second.device)] -= it->second.bytes;
  g_machine.allocations.erase(it);
  std::free(ptr);
  return success;
}

// Device-side ranges of a copy must lie inside live device allocations.
Status checkCopy(void* dst, const void* src, std::size_t bytes, MemcpyKind kind) {
  if (bytes == 0) return success;
  const bool dstDevice = kind == HostToDevice || kind == DeviceToDevice;
  const bool srcDevice = kind == DeviceToHost || kind == DeviceToDevice;
  if (dstDevice && !isDeviceRange(dst, bytes)) return errorInvalidValue;
  if (srcDevice && !isDeviceRange(src, bytes)) return errorInvalidValue;
  return success;
}

}  // namespace

Status malloc(void** ptr, std::size_t bytes) { return allocate(ptr, bytes, 0, "malloc"); }
Status free(void* ptr) { return release(ptr, 0); }
Status mallocHost(void** ptr, std::size_t bytes) { return allocate(ptr, bytes, 1, "mallocHost"); }
Status freeHost(void* ptr) { return release(ptr, 1); }

Status hostRegister(void* ptr, std::size_t bytes) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  if (ptr == nullptr || bytes == 0) return fail(errorInvalidValue);
  if (g_machine.registered.count(static_cast<const char*>(ptr))) return fail(712);
  g_machine.registered[static_cast<const char*>(ptr)] = bytes;
  return success;
}

Status memcpy(void* dst, const void* src, std::size_t bytes, MemcpyKind kind) {
  if (const Status s = injected("memcpy"); s != success) return fail(s);
  if (const Status s = checkCopy(dst, src, bytes, kind); s != success) return fail(s);
  drainDevice(tl_device);
  copyBytes(dst, src, bytes);
  return success;
}

Status memcpyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, Stream stream) {
  if (const Status s = injected("memcpyAsync"); s != success) return fail(s);
  if (const Status s = checkCopy(dst, src, bytes, kind); s != success) return fail(s);
  if (!knownStream(stream)) return fail(errorInvalidResourceHandle);
  inOrder(stream, [=] { copyBytes(dst, src, bytes); });
  return success;
}

Status memset(void* ptr, int value, std::size_t bytes) {
  if (const Status s = injected("memset"); s != success) return fail(s);
  if (bytes && !isDeviceRange(ptr, bytes)) return fail(errorInvalidValue);
  drainDevice(tl_device);
  fillBytes(ptr, value, bytes);
  return success;
}

Status memsetAsync(void* ptr, int value, std::size_t bytes, Stream stream) {
  if (const Status s = injected("memset"); s != success) return fail(s);
  if (bytes && !isDeviceRange(ptr, bytes)) return fail(errorInvalidValue);
  if (!knownStream(stream)) return fail(errorInvalidResourceHandle);
  inOrder(stream, [=] { fillBytes(ptr, value, bytes); });
  return success;
}

Status memcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes) {
  return memcpyPeerAsync(dst, dstDevice, src, srcDevice, bytes, nullptr);
}

Status memcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes, Stream stream) {
  ensureConfigured();
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!validDevice(dstDevice) || !validDevice(srcDevice)) return fail(errorInvalidDevice);
    if (bytes) {
      const Allocation* d = findLocked(dst, bytes);
      const Allocation* s = findLocked(src, bytes);
      if (!d || !s || d->kind != 0 || s->kind != 0 || d->device != dstDevice || s->device != srcDevice)
        return fail(errorInvalidValue);
    }
  }
  if (!knownStream(stream)) return fail(errorInvalidResourceHandle);
  if (stream == nullptr) {
    drainDevice(srcDevice);
    drainDevice(dstDevice);
  }
  inOrder(stream, [=] {
    if (bytes) std::memmove(dst, src, bytes);
  });
  return success;
}

Status streamCreate(Stream* stream) {
  ensureConfigured();
  auto* s = new StreamRecord;
  s->device = tl_device;
  std::lock_guard<std::mutex> g(g_lock);
  g_machine.streams.insert(s);
  *stream = s;
  return success;
}

Status streamDestroy(Stream stream) {
  if (stream == nullptr || !knownStream(stream)) return fail(errorInvalidResourceHandle);
  drainStream(stream);
  std::lock_guard<std::mutex> g(g_lock);
  g_machine.streams.erase(stream);
  delete stream;
  return success;
}

Status streamSynchronize(Stream stream) {
  if (const Status s = injected("streamSynchronize"); s != success) return fail(s);
  if (!knownStream(stream)) return fail(errorInvalidResourceHandle);
  if (stream == nullptr)
    drainDevice(tl_device);
  else
    drainStream(stream);
  return success;
}

Status eventCreate(Event* event) {
  *event = new EventRecord;
  return success;
}

Status eventDestroy(Event event) {
  delete event;
  return success;
}

Status eventRecord(Event event, Stream stream) {
  if (event == nullptr) return fail(errorInvalidResourceHandle);
  if (!knownStream(stream)) return fail(errorInvalidResourceHandle);
  event->stream = stream;
  event->recorded = false;
  inOrder(stream, [event] {
    event->when = std::chrono::steady_clock::now();
    event->recorded = true;
  });
  return success;
}

Status eventSynchronize(Event event) {
  if (event == nullptr) return fail(errorInvalidResourceHandle);
  if (event->stream && knownStream(event->stream))
    drainStream(event->stream);
  else if (!event->stream)
    drainDevice(tl_device);
  return success;
}

Status streamWaitEvent(Stream stream, Event event) {
  // The event's work is done before anything queued later on the stream.
  (void)stream;
  return eventSynchronize(event);
}

Status eventElapsedTime(float* ms, Event start, Event stop) {
  if (!start || !stop || !start->recorded || !stop->recorded) return fail(errorInvalidResourceHandle);
  *ms = std::chrono::duration<float, std::milli>(stop->when - start->when).count();
  return success;
}

Status deviceCanAccessPeer(int* canAccess, int device, int peerDevice) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  if (!validDevice(device) || !validDevice(peerDevice)) return fail(errorInvalidDevice);
  *canAccess = g_machine.peers[static_cast<std::size_t>(device)][static_cast<std::size_t>(peerDevice)] ? 1 : 0;
  return success;
}

Status deviceEnablePeerAccess(int peerDevice) {
  ensureConfigured();
  std::lock_guard<std::mutex> g(g_lock);
  if (const Status s = injectedLocked("enablePeer"); s != success) return fail(s);
  const int device = tl_device;
  if (!validDevice(device) || !validDevice(peerDevice)) return fail(errorInvalidDevice);
  const auto a = static_cast<std::size_t>(device), b = static_cast<std::size_t>(peerDevice);
  if (!g_machine.peers[a][b]) return fail(errorPeerAccessUnsupported);
  if (g_machine.peerEnabled[a][b]) return fail(errorPeerAccessAlreadyEnabled);
  g_machine.peerEnabled[a][b] = true;
  return success;
}

void expectLaunches() {
  ensureConfigured();
  executor().expect();
}

int hostPieceThreads() {
  ensureConfigured();
  return executor().threads();
}

void hostPieces(std::size_t count, std::size_t piece, void (*fn)(void*, std::size_t, std::size_t), void* ctx) {
  if (count == 0) return;
  ensureConfigured();
  if (piece == 0 || piece > count) piece = count;
  const std::size_t pieces = (count + piece - 1) / piece;
  if (pieces <= 1 || executor().threads() <= 1 || pieces > 0xffffffffu) {
    hostPiecesInTurn(count, piece, fn, ctx);
    return;
  }
  const HostPieces h{count, piece, fn, ctx};
  runHostPieces(&hostPiecesRange, &h, static_cast<unsigned>(pieces));
}

}  // namespace gpu::rt

#endif  // !KORVANE_CUDA
