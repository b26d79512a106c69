#pragma once
// Work of the result writers in pieces that the solver spreads over its
// threads (the engine's workers on the GPU path, a few host threads on the
// CPU path). Where a piece begins and ends follows from the item count and
// the piece length alone, and every piece writes only its own part of the
// result, so what is formed does not depend on how many threads ran it.

#include <cstdint>
#include <type_traits>

namespace zel_output {

// fn(ctx, first, last) over [0, count) in pieces of at most `piece` items,
// each piece once, in no set order (possibly at the same time).
using PieceRunner = void (*)(std::int64_t count, std::int64_t piece,
                             void (*fn)(void* ctx, std::int64_t first, std::int64_t last), void* ctx);

// The runner the writers use; none (the default) runs the pieces in turn on
// the calling thread.
void set_piece_runner(PieceRunner runner);
PieceRunner piece_runner();

// The pieces of [0, count) one after the other on the calling thread.
void pieces_in_turn(std::int64_t count, std::int64_t piece, void (*fn)(void*, std::int64_t, std::int64_t), void* ctx);

// f(first, last) over the pieces of [0, count) through the runner.
template <class F>
void in_pieces(std::int64_t count, std::int64_t piece, F&& f) {
    if (count <= 0) return;
    if (piece <= 0 || piece > count) piece = count;
    using Fn = std::remove_reference_t<F>;
    const auto call = [](void* ctx, std::int64_t first, std::int64_t last) { (*static_cast<Fn*>(ctx))(first, last); };
    Fn& fn = f;
    const PieceRunner runner = piece_runner();
    if (runner == nullptr || piece == count) {
        pieces_in_turn(count, piece, call, &fn);
        return;
    }
    runner(count, piece, call, &fn);
}

// Copies bytes, large copies in pieces through the runner.
void copy_in_pieces(char* to, const char* from, std::int64_t bytes);

// Makes the fresh pages of [from, to) (bounds on pages, contents undefined
// until written) resident and writable, in pieces through the runner.
void make_resident_in_pieces(char* from, char* to);

}  // namespace zel_output
