#pragma once
// Pieces of the output work (result frames, the energy pass and its sums)
// and of the set-up's loops over all edges, faces and elements spread over
// threads: the GPU engine's workers when the engine runs, else
// a few host threads (at most four, no more than the cores the process may
// run on). Each piece is run once, and what a piece forms depends only on
// its items, so results do not depend on the thread count.
//
// KORVANE_SERIAL_OUTPUT=1 in the environment runs every piece in turn on
// the calling thread and writes each result frame before the output time
// ends, as a reference for the threaded forms.

#include <cstdint>
#include <type_traits>

namespace output_pieces {

// fn(ctx, first, last) over pieces of at most `piece` items of [0, count),
// in no set order, the calling thread among the runners.
void run_pieces(std::int64_t count, std::int64_t piece, void (*fn)(void* ctx, std::int64_t first, std::int64_t last),
                void* ctx);

// f(first, last) over the pieces of [0, count).
template <class F>
void run(std::int64_t count, std::int64_t piece, F&& f) {
  if (count <= 0) return;
  if (piece <= 0 || piece >= count) {
    f(std::int64_t{0}, count);
    return;
  }
  using Fn = std::remove_reference_t<F>;
  run_pieces(
      count, piece, [](void* ctx, std::int64_t first, std::int64_t last) { (*static_cast<Fn*>(ctx))(first, last); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// Whether KORVANE_SERIAL_OUTPUT=1 asks for the serial forms.
bool serial();

// Host threads of the CPU path's pool, the calling thread included.
int host_threads();

// Threads run_pieces spreads its pieces over now, the calling thread
// included (1 where they run in turn).
int piece_threads();

// Installs run_pieces as the result writers' piece runner.
void install_for_result_writers();

}  // namespace output_pieces
