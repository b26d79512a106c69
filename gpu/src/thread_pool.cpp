/*
 * Runs queued tasks on a fixed set of threads that share one queue, mutex and condition variable;
 * destruction drains the queue before joining.
 */
#include "gpu/thread_pool.h"

namespace gpu {

ThreadPool::ThreadPool(std::uint64_t workers) {
  threads.reserve(workers);
  for (std::uint64_t i = 0; i < workers; ++i) threads.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(queueLock);
    stopping = true;
  }
  wakeUp.notify_all();
  for (std::thread& t : threads) t.join();
}

void ThreadPool::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueLock);
      wakeUp.wait(lock, [this] { return stopping || !taskQueue.empty(); });
      // Exits only once the queue is empty, so tasks queued before shutdown still run.
      if (stopping && taskQueue.empty()) return;
      task = std::move(taskQueue.front());
      taskQueue.pop_front();
    }
    task();
  }
}

}  // namespace gpu
