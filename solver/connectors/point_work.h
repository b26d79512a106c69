// Work of the point connector forces on the nodes: every call adds half a
// step of -v.f over the footprint entries to each connector's work word;
// called before the velocity update and after the position update, the two
// halves make a trapezoidal rule. The forces act on the footprint nodes
// themselves (the acceleration step hands the forces of constrained nodes to
// their masters), so the work is taken with the nodes' own velocities.
#pragma once

#include <cstdint>

#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace connector {

template <typename F>
struct PointWorkT {
  int32_t count;
  int64_t words;  // words of a connector's real record
  const int32_t* ptr_s;
  const int32_t* ptr_m;
  const int32_t* snode;
  const int32_t* mnode;
  const F* sforce;
  const F* mforce;
  double* rdata;
};
using PointWork = PointWorkT<double>;

// Adds the half-step work to word 50 of every connector; returns the sum of
// the increments.
template <typename F>
double work_update(const PointWorkT<F>& p) {
  const int64_t n = iglobal(w::node_count);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const double half = 0.5 * rglobal(w::dt);
  double total = 0.0;
  auto side = [&](const int32_t* list, const F* f, int32_t first, int32_t last) {
    double dw = 0.0;
    for (int32_t e = first; e < last; ++e) {
      const double* vt = v + 3 * int64_t{list[e - 1] - 1};
      const F* fk = f + 3 * int64_t{e - 1};
      dw -= (vt[0] * fk[0] + vt[1] * fk[1] + vt[2] * fk[2]) * half;
    }
    return dw;
  };
  for (int32_t c = 1; c <= p.count; ++c) {
    const double dw = side(p.snode, p.sforce, p.ptr_s[c - 1], p.ptr_s[c]) +
                      side(p.mnode, p.mforce, p.ptr_m[c - 1], p.ptr_m[c]);
    p.rdata[p.words * (c - 1) + 49] += dw;
    total += dw;
  }
  return total;
}

}  // namespace connector
