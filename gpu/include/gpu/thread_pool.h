#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace gpu {

// A fixed set of worker threads serving one first-in, first-out queue of
// tasks. enqueue() returns a future of the task's result; a task's exception
// is rethrown by the wait on its future. The destructor runs every task queued
// before or while it runs, then joins the workers in start order.
class ThreadPool {
 public:
  explicit ThreadPool(std::uint64_t workers);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ThreadPool(ThreadPool&&) = delete;
  ThreadPool& operator=(ThreadPool&&) = delete;

  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    using R = std::invoke_result_t<F, Args...>;
    auto task = std::make_shared<std::packaged_task<R()>>(
        [fn = std::forward<F>(f), ... a = std::forward<Args>(args)]() mutable -> R {
          return std::invoke(std::move(fn), std::move(a)...);
        });
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(queueLock);
      taskQueue.emplace_back([task] { (*task)(); });
    }
    wakeUp.notify_one();
    return result;
  }

  std::size_t size() const { return threads.size(); }

 private:
  void workerLoop();

  std::vector<std::thread> threads;
  std::deque<std::function<void()>> taskQueue;
  std::mutex queueLock;
  std::condition_variable wakeUp;
  bool stopping = false;
};

}  // namespace gpu
