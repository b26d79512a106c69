#pragma once

// Block-phase kernels whose blocks hold whole elements: the threads of a
// block as lanes over its elements, and the hints the host's compiler needs
// to run such a phase's loop over elements side by side.

#include "gpu/kernel.h"

// Loops of a thread's work that the host back end needs unrolled: it runs a
// phase as a loop over the block's elements, which runs elements side by
// side only when the thread's own loops are unrolled. The block's storage is
// reached only through the phase's reference to it, which the host's
// compiler is told (it then runs the loop without testing whether a store to
// the block's storage changes an array the loop reads).
#if defined(__CUDACC__)
#define KORVANE_UNROLL _Pragma("unroll")
#define KORVANE_OWN_STORAGE
#else
#define KORVANE_UNROLL _Pragma("GCC unroll 128")
#define KORVANE_OWN_STORAGE __restrict__
#endif

namespace gpu {

// The threads of a block of E whole elements of Q points each. On a device x
// runs over an element's points (as in a flat launch, point i of the block
// at x + Q y). On the host x runs over the block's elements and y over the
// points: the host runs a phase as a loop over x for each y, so that the
// loop goes over elements at a fixed point (the point's table values are the
// same for the whole loop and a row of the block's storage is read in
// order).
template <unsigned Q, unsigned E>
struct ElementLanes {
  static Dim block() { return kHostBackEnd ? Dim{E, Q} : Dim{Q, E}; }
  KORVANE_HD static unsigned element(const Index& i) { return kHostBackEnd ? i.threadIdx.x : i.threadIdx.y; }
  KORVANE_HD static unsigned point(const Index& i) { return kHostBackEnd ? i.threadIdx.y : i.threadIdx.x; }
  // The thread's number in the block in the order of the loops (x fastest):
  // a phase that reads or writes point arrays does so in order when it takes
  // the block's point of this number (point pt % Q of the block's element
  // pt / Q).
  KORVANE_HD static unsigned flat(const Index& i) {
    return kHostBackEnd ? i.threadIdx.y * E + i.threadIdx.x : i.threadIdx.y * Q + i.threadIdx.x;
  }
};

}  // namespace gpu
