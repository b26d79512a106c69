#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "main/front_end.h"
#include "solver/store/database_memory.h"

// The program's allocations: memory the machine will not give ends the run
// with the numbered report of the size asked and what the run was doing,
// never with an uncaught std::bad_alloc. A report that itself finds no memory
// ends the process with a short line.
namespace {

std::atomic<bool> g_reporting{false};

// Address space held back from the start for the report of a shortage: under
// an address-space limit the allocation that fails may leave nothing for the
// report's own text and files, which then could not say what was asked.
constexpr std::size_t kReportReserve = std::size_t{4} << 20;
void* g_report_reserve = MAP_FAILED;

[[noreturn]] void no_memory(std::size_t bytes) {
  if (g_reporting.exchange(true)) {
    static const char line[] = " Error: Failed to allocate CPU memory\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line, sizeof line - 1);
    _exit(1);
  }
  if (g_report_reserve != MAP_FAILED) munmap(g_report_reserve, kReportReserve);
  g_report_reserve = MAP_FAILED;
  memory_shortage(static_cast<double>(bytes), memory_activity());
}

// Blocks this large come from their own mapping of the system: they take
// large pages where the system lends them on request (the whole 2 MiB
// blocks inside them), so that the set-up's big tables fault in a few
// hundred pages rather than hundreds of thousands.
constexpr std::size_t kLargeBlock = std::size_t{32} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

void* allocate(std::size_t bytes) {
  void* p = std::malloc(bytes != 0 ? bytes : 1);
  if (p == nullptr) no_memory(bytes);
#ifdef MADV_HUGEPAGE
  if (bytes >= kLargeBlock) {
    const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  }
#endif
  return p;
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes != 0 ? bytes : 1); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes != 0 ? bytes : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

int main(int argc, char** argv) {
  g_report_reserve = mmap(nullptr, kReportReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return korvane::front_end_main(argc, argv);
}
