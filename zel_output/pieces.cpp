#include "zel_output/pieces.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zel_output {

namespace {
std::atomic<PieceRunner> g_runner{nullptr};

// Copies from this size on are split into pieces of this size.
constexpr std::int64_t kCopyPiece = std::int64_t{1} << 18;

// Pages are made resident in pieces of this size.
constexpr std::int64_t kResidentPiece = std::int64_t{1} << 20;

// The pages of [from, to) resident and writable: the kernel's populate advice
// where it has one, else a write to each page.
void make_resident(char* from, char* to) {
    if (from >= to) return;
#ifdef MADV_POPULATE_WRITE
    static std::atomic<bool> refused{false};
    if (!refused.load(std::memory_order_relaxed)) {
        if (::madvise(from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0) return;
        refused.store(true, std::memory_order_relaxed);
    }
#endif
    static const std::int64_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::int64_t>(p) : std::int64_t{4096};
    }();
    for (char* at = from; at < to; at += page) *static_cast<volatile char*>(at) = 0;
}
}  // namespace

void set_piece_runner(PieceRunner runner) { g_runner.store(runner, std::memory_order_release); }

PieceRunner piece_runner() { return g_runner.load(std::memory_order_acquire); }

void pieces_in_turn(std::int64_t count, std::int64_t piece, void (*fn)(void*, std::int64_t, std::int64_t), void* ctx) {
    if (piece <= 0) piece = count;
    for (std::int64_t first = 0; first < count; first += piece) fn(ctx, first, count - first < piece ? count : first + piece);
}

void copy_in_pieces(char* to, const char* from, std::int64_t bytes) {
    if (bytes <= 0) return;
    if (bytes < 4 * kCopyPiece) {
        std::memcpy(to, from, static_cast<std::size_t>(bytes));
        return;
    }
    in_pieces(bytes, kCopyPiece, [&](std::int64_t first, std::int64_t last) {
        std::memcpy(to + first, from + first, static_cast<std::size_t>(last - first));
    });
}

void make_resident_in_pieces(char* from, char* to) {
    if (from >= to) return;
    in_pieces(to - from, kResidentPiece, [&](std::int64_t first, std::int64_t last) {
        make_resident(from + first, from + last);
    });
}

}  // namespace zel_output
