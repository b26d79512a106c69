/*
 * Tests of gpu::ThreadPool through enqueue, the returned futures and the destructor. Where an
 * outcome hangs on timing, the test fixes it by the worker count or by waiting on futures.
 * Results, exceptions and nested futures all come back through get().
 */
#include "gpu/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ThreadPool, OneWorkerRunsTasksInEnqueueOrder) {
  std::vector<int> order;
  std::vector<std::future<void>> done;
  {
    gpu::ThreadPool pool(1);
    for (int i = 0; i < 200; ++i) done.push_back(pool.enqueue([&order, i] { order.push_back(i); }));
    // order has no lock: the single worker is its only writer, and waiting on each future comes
    // before the reads below.
    for (auto& f : done) f.get();
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i) << "task " << i << " ran out of order";
}

TEST(ThreadPool, ReturnsResultsAndPassesArguments) {
  gpu::ThreadPool pool(4);
  std::vector<std::future<long>> results;
  for (long i = 0; i < 64; ++i)
    results.push_back(pool.enqueue([](long a, long b) { return a * b; }, i, i + 1));
  for (long i = 0; i < 64; ++i) EXPECT_EQ(results[i].get(), i * (i + 1));
  // A unique_ptr cannot be copied, so this compiles only while enqueue moves its arguments through
  // to the call.
  auto moved = pool.enqueue([](std::unique_ptr<int> p) { return *p + 1; }, std::make_unique<int>(41));
  EXPECT_EQ(moved.get(), 42);
}

TEST(ThreadPool, DestructorRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  {
    gpu::ThreadPool pool(2);
    // Keep both workers busy so that the rest stays queued until destruction.
    for (int i = 0; i < 2; ++i)
      pool.enqueue([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ran;
      });
    for (int i = 0; i < 100; ++i) pool.enqueue([&ran] { ++ran; });
  }
  // 2 sleeping tasks and 100 queued ones make 102, read once the pool's scope has closed.
  EXPECT_EQ(ran.load(), 102);
}

TEST(ThreadPool, ExceptionReachesTheWaiterAndWorkerLivesOn) {
  gpu::ThreadPool pool(1);
  auto bad = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); });
  try {
    bad.get();
    FAIL() << "no exception from the failing task";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "task failed");
  }
  EXPECT_EQ(pool.enqueue([] { return 7; }).get(), 7);
}

TEST(ThreadPool, TaskMayEnqueueFurtherTasks) {
  gpu::ThreadPool pool(1);
  // The task hands the inner future out instead of waiting on it: the only worker would block
  // itself.
  auto outer = pool.enqueue([&pool] { return pool.enqueue([] { return 5; }); });
  std::future<int> inner = outer.get();
  EXPECT_EQ(inner.get(), 5);
  // Several workers: tasks fan out and all complete.
  gpu::ThreadPool wide(3);
  std::atomic<int> sum{0};
  std::vector<std::future<std::future<void>>> outerTasks;
  for (int i = 0; i < 10; ++i)
    outerTasks.push_back(wide.enqueue([&wide, &sum, i] { return wide.enqueue([&sum, i] { sum += i; }); }));
  // The first get() yields the inner future, the second waits for the addition. sum is destroyed
  // before wide, so no addition may be left pending here.
  for (auto& f : outerTasks) f.get().get();
  EXPECT_EQ(sum.load(), 45);
}

}  // namespace
