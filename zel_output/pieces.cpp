#include "zel_output/pieces.h"

#include <atomic>
#include <cstring>

namespace zel_output {

namespace {
std::atomic<PieceRunner> g_runner{nullptr};

// Copies from this size on are split into pieces of this size.
constexpr std::int64_t kCopyPiece = std::int64_t{1} << 18;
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

}  // namespace zel_output
