// One element step of the tetrahedra, the quadratic and cubic hexahedra and the
// prisms
// on the CPU: Jacobian, strain and force passes over a block of separate,
// slightly stretched elements (the material update is left out; its cost is
// that of the hexahedron benchmark per point).
// items_per_second counts elements: ns per element per step = 1e9 / rate.
// A third argument 1 runs the quadratic and cubic hexahedra on their
// per-point kernels instead of the tensor-product ones, for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "solver/store/globals.h"
#include "solver/elements/hex_higher.h"
#include "solver/elements/prism.h"
#include "solver/elements/tet.h"
#include "tests/solver/solid_element_support.h"

namespace {

// One block of a single family f. Arrays are flat: per element (fail, flag, invflg, esize), per
// element node (node, and x0, x and force with 3 values each) or per integration point (the rest).
// x0 is the undeformed shape and x the stretched one.
struct Block {
  int f = 0, nodes = 0, nip = 0;
  std::vector<int32_t> node, fail, flag, invflg;
  std::vector<double> x0, x, dxi_dx, dxi_dy, volume, inivol, fmat, ini_fmat, rmat, umat, uinv, strain, deps, stress,
      force, esize;
};

// Fills the undeformed and stretched shapes and the starting state, but no Jacobians or volumes;
// ready() adds those, so a Block straight from here is not fit for step().
Block make(int f, int count) {
  Block b;
  b.f = f;
  b.nodes = solid_element::nodes_of(f);
  b.nip = element_nip(f);
  // The derivative arrays take 12 values per point for the families that twelve() names and 9 for
  // the others. The sizes are worked out in 64 bits, as is the node index below.
  const int64_t q = int64_t{count} * b.nip, d = solid_element::twelve(f) ? 12 : 9;
  b.node.resize(int64_t{count} * b.nodes);
  b.fail.assign(count, 0);
  b.flag.assign(count, 0);
  b.invflg.assign(count, 0);
  b.esize.assign(count, 0.0);
  b.x0.resize(3 * b.node.size());
  b.force.assign(3 * b.node.size(), 0.0);
  b.dxi_dx.assign(d * q, 0.0);
  b.dxi_dy.assign(d * q, 0.0);
  b.volume.assign(q, 0.0);
  b.inivol.assign(q, 0.0);
  for (auto* v : {&b.fmat, &b.ini_fmat, &b.rmat}) v->assign(9 * q, 0.0);
  for (auto* v : {&b.umat, &b.uinv, &b.strain, &b.deps, &b.stress}) v->assign(6 * q, 0.0);
  for (int64_t k = 0; k < q; ++k)
    for (int c = 0; c < 3; ++c) {
      // The first three of the six components are the diagonal of a symmetric tensor, so umat and
      // uinv start as the identity, and the stress is the same 1e6 in all three directions with no
      // shear.
      b.umat[6 * k + c] = b.uinv[6 * k + c] = 1.0;
      b.stress[6 * k + c] = 1e6;
    }
  const auto params = solid_element::node_params(f);
  for (int e = 0; e < count; ++e)
    for (int n = 0; n < b.nodes; ++n) {
      const int64_t k = int64_t{e} * b.nodes + n;
      // Every element has nodes of its own, numbered from 1: with 10 nodes per element, element 1
      // starts at k = 10 and so at node 11. The forces of two elements therefore never meet at one
      // node.
      b.node[k] = static_cast<int32_t>(k + 1);
      solid_element::place(f, params[n], 0.01, &b.x0[3 * k]);
      // Elements of size 0.01 stand 0.03 apart along x.
      b.x0[3 * k] += 0.03 * e;
    }
  b.x = b.x0;
  // Only every third value, the x coordinate, is scaled, which gives a uniform strain of 0.001
  // along x. The offset of an element is scaled too, but that only moves it as a whole.
  for (size_t k = 0; k < b.x.size(); k += 3) b.x[k] *= 1.001;
  return b;
}

// Runs the Jacobian pass of the block's family on the given coordinates and writes the derivatives
// to dx. Only families 3, 4, 6 and 7 take vol_prev; each caller passes b.volume for it, the same
// array that receives the volumes. The routines do not share one argument order: the fail flags
// come last for the tetrahedra 3 and 5 but before the element flags for the hexahedra and prisms,
// so a new case needs its own check against the declaration.
void jacobians(Block& b, const double* coord, double* dx, double* vol_prev) {
  int32_t* fl = b.fail.data();
  // The numbers are the family numbers that label() turns into names. The linear hexahedron, 2,
  // has no case here or in step() and would pass through without any work.
  switch (b.f) {
  case 1:
    tetl_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), b.fmat.data(), b.flag.data(),
               b.ini_fmat.data(), fl, nullptr, nullptr, nullptr);
    break;
  case 3:
    tetq_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), vol_prev, b.fmat.data(), b.flag.data(),
               b.ini_fmat.data(), fl);
    break;
  case 5:
    tetc_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), b.fmat.data(), b.flag.data(),
               b.ini_fmat.data(), fl);
    break;
  case 4:
    hexq_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), vol_prev, b.fmat.data(), fl,
               b.flag.data(), b.ini_fmat.data(), nullptr, nullptr, nullptr);
    break;
  case 6:
    // Unlike the quadratic hexahedron, the cubic one also takes an array with one size per
    // element.
    hexc_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), vol_prev, b.fmat.data(), fl,
               b.flag.data(), b.ini_fmat.data(), nullptr, nullptr, nullptr, b.esize.data(), nullptr);
    break;
  case 7:
    pril_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), vol_prev, b.fmat.data(), fl, b.flag.data(),
               b.ini_fmat.data());
    break;
  case 8:
    priq_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), b.fmat.data(), fl, b.flag.data(),
               b.ini_fmat.data());
    break;
  case 9:
    pric_dxidx(b.node.data(), coord, dx, b.dxi_dy.data(), b.volume.data(), b.fmat.data(), fl, b.flag.data(),
               b.ini_fmat.data());
    break;
  default:
    break;
  }
}

// One element step without the material update. The Jacobian pass comes first because the strain
// pass takes fmat and the force pass dxi_dx and volume from it. Neither of the first two passes is
// given b.stress, so the forces come from the constant stress that make() set.
void step(Block& b) {
  jacobians(b, b.x.data(), b.dxi_dx.data(), b.volume.data());
  const int32_t* fl = b.fail.data();
  switch (b.f) {
  case 1:
    tetl_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        fl, nullptr, nullptr, nullptr);
    tetl_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         nullptr, nullptr, nullptr, b.force.data());
    break;
  case 3:
    // Families 3 and 7 also hand the current and the initial volumes to the strain pass, so inivol
    // must have been filled by ready() before the first step.
    tetq_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        b.volume.data(), b.inivol.data(), b.invflg.data(), fl);
    tetq_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         b.force.data());
    break;
  case 5:
    tetc_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        b.invflg.data(), fl);
    tetc_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         b.force.data());
    break;
  case 4:
    // The argument order differs from the other families: fail comes right after umat, and uinv
    // goes to the very end.
    hexq_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), fl, b.strain.data(), b.deps.data(),
                        b.invflg.data(), nullptr, nullptr, nullptr, b.uinv.data());
    hexq_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         nullptr, nullptr, nullptr, b.force.data());
    break;
  case 6:
    hexc_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        b.invflg.data(), fl, nullptr, nullptr, nullptr);
    hexc_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         nullptr, nullptr, nullptr, b.force.data());
    break;
  case 7:
    pril_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        b.volume.data(), b.inivol.data(), b.invflg.data(), fl);
    pril_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         b.force.data());
    break;
  case 8:
    priq_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        b.invflg.data(), fl);
    priq_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         b.force.data());
    break;
  case 9:
    pric_compute_strain(b.fmat.data(), b.rmat.data(), b.umat.data(), b.uinv.data(), b.strain.data(), b.deps.data(),
                        b.invflg.data(), fl);
    pric_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                         b.force.data());
    break;
  default:
    break;
  }
}

// The block of family f after its set-up pass.
Block ready(int f, int count) {
  reset_global_blocks();
  // The element counts of the nine families sit in the first nine integer globals, indexed by
  // family number. All but f are cleared so that the globals describe just this block.
  for (int k = 1; k <= 9; ++k) iglobal(k) = 0;
  iglobal(f) = count;
  // The set-up pass runs with the time equal to the start time, and the time moves on to 1e-6
  // afterwards, so the timed passes run as a later step and not as the first one.
  rglobal(w::time) = rglobal(w::start_time) = 0.0;
  Block b = make(f, count);
  // The set-up pass uses the undeformed x0 and puts its derivatives into dxi_dy, leaving dxi_dx
  // for the timed passes. Its volumes are kept as the initial ones before a later pass on x
  // overwrites b.volume.
  jacobians(b, b.x0.data(), b.dxi_dy.data(), b.volume.data());
  b.inivol = b.volume;
  rglobal(w::time) = 1e-6;
  return b;
}

void label(benchmark::State& state, int f, int count, bool dense) {
  state.SetItemsProcessed(state.iterations() * int64_t{count});
  // Indexed by family number, so the order must follow the cases of the switches above; entry 0 is
  // only there because families count from 1.
  static const char* names[10] = {"", "tetl", "hexl", "tetq", "hexq", "tetc", "hexc", "pril", "priq", "pric"};
  state.SetLabel(std::string(names[f]) + (dense ? " per point" : ""));
}

void element_step(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1));
  const bool dense = state.range(2) == 1;
  // The kernel choice is program-wide state. It is set before ready() so that the set-up pass uses
  // the same kernels as the timed ones, and it is put back after the loop so that later benchmarks
  // do not inherit it.
  hex_higher_dense_kernels(dense);
  Block b = ready(f, count);
  for (auto _ : state) {
    step(b);
    benchmark::DoNotOptimize(b.force[0]);
  }
  hex_higher_dense_kernels(false);
  label(state, f, count, dense);
}

// The Jacobian and force passes alone of the quadratic and cubic hexahedra.
void hex_jacobian_and_force(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1));
  const bool dense = state.range(2) == 1;
  hex_higher_dense_kernels(dense);
  Block b = ready(f, count);
  const int32_t* fl = b.fail.data();
  for (auto _ : state) {
    jacobians(b, b.x.data(), b.dxi_dx.data(), b.volume.data());
    // Every family but 4 lands in the cubic branch, so this benchmark may be registered for
    // families 4 and 6 only.
    if (f == 4)
      hexq_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                           nullptr, nullptr, nullptr, b.force.data());
    else
      hexc_internal_forces(b.node.data(), b.volume.data(), b.stress.data(), b.dxi_dx.data(), b.rmat.data(), fl,
                           nullptr, nullptr, nullptr, b.force.data());
    benchmark::DoNotOptimize(b.force[0]);
  }
  hex_higher_dense_kernels(false);
  label(state, f, count, dense);
}
// The arguments are family, element count and kernel choice. The cubic hexahedra and prisms run
// 200 elements instead of 1000; since the rate is per element, the results can still be set side
// by side.
BENCHMARK(element_step)
    ->Args({1, 1000, 0})
    ->Args({3, 1000, 0})
    ->Args({5, 1000, 0})
    ->Args({4, 1000, 0})
    ->Args({4, 1000, 1})
    ->Args({6, 200, 0})
    ->Args({6, 200, 1})
    ->Args({7, 1000, 0})
    ->Args({8, 1000, 0})
    ->Args({9, 200, 0});
BENCHMARK(hex_jacobian_and_force)->Args({4, 1000, 0})->Args({4, 1000, 1})->Args({6, 200, 0})->Args({6, 200, 1});

}  // namespace

BENCHMARK_MAIN();
