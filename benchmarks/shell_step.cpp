// One element step of the 4- and 3-node shells on the CPU: kinematics, strain
// increments, membrane and bending forces (and warping for the 4-node shell)
// and the critical step, over a block of separate, slightly stretched shells
// (the material update is left out).
// items_per_second counts elements: ns per element per step = 1e9 / rate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "solver/store/globals.h"
#include "solver/elements/shellq.h"
#include "solver/elements/shellt.h"

namespace {

// The vectors own the storage and a holds raw pointers into them. Moving a Block keeps those
// pointers good, because a moved vector hands over its buffer; a copy would still point into the
// Block it was copied from.
struct Block {
  int m = 4;
  std::vector<int32_t> node, pid, to_shell, fail, face, part_matid{1}, mat_type{1};
  std::vector<double> coord, velo, rmat, dxi, lmat, volume, thick, zpos, stress, strain, deps, dang, mbend, warp,
      ewarp, stiffness, mscale, area, force, mat = std::vector<double>(200), rdata = std::vector<double>(1000);
  ShellArrays a;
};

Block make(int m, int count) {
  Block b;
  b.m = m;
  // Five points through the thickness for each of the m in-plane places: 4096 quadrilaterals give
  // 4096 * 5 * 4 = 81920 points. The layer thickness 0.001 / 5 below goes with the same five.
  const int64_t q = int64_t{count} * 5 * m;
  for (int e = 0; e < count; ++e) {
    const double c[4][2] = {{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}};
    const double t[3][2] = {{0, 0}, {0.01, 0}, {0, 0.01}};
    for (int k = 0; k < m; ++k) {
      const double* p = m == 4 ? c[k] : t[k];
      // The factor 1.001 stretches the element along x, and the height 0.0001 * k lifts each node
      // differently, which takes the 4-node shell out of its plane.
      b.coord.insert(b.coord.end(), {1.001 * p[0] + 0.03 * e, p[1], 0.0001 * k});
      b.velo.insert(b.velo.end(), {0.1 * k, -0.05 * k, 0.02 * k});
      // Node numbers start at 1 and run on through the block: with m = 4, element 1 has nodes 5 to
      // 8.
      b.node.push_back(static_cast<int32_t>(m * e + k + 1));
    }
    b.pid.push_back(1);
    b.to_shell.push_back(e + 1);
    b.face.push_back(e + 1);
    b.fail.push_back(0);
    b.area.push_back(m == 4 ? 1e-4 : 0.5e-4);
  }
  const int dm = m == 4 ? 36 : 9;
  b.rmat.assign(9 * int64_t{count}, 0.0);
  b.dxi.assign(dm * int64_t{count}, 0.0);
  b.lmat.assign(dm * int64_t{count}, 0.0);
  for (auto* v : {&b.volume, &b.zpos}) v->assign(q, 0.0);
  b.thick.assign(q, 0.001 / 5);
  for (auto* v : {&b.stress, &b.strain, &b.deps}) v->assign(6 * q, 0.0);
  // Equal stress in the first two components gives the force passes something to work on, as the
  // material update does not run.
  for (int64_t k = 0; k < q; ++k) b.stress[6 * k] = b.stress[6 * k + 1] = 1e6;
  for (auto* v : {&b.dang, &b.mbend}) v->assign(int64_t{m} * count, 1e-5);
  for (auto* v : {&b.warp, &b.ewarp}) v->assign(count, 0.0);
  b.stiffness.assign(6 * int64_t{count}, 0.0);
  b.mscale.assign(2 * int64_t{count}, 0.0);
  b.force.assign(b.coord.size(), 0.0);
  b.mat[0] = 7800;
  b.mat[1] = 2e11;
  b.mat[2] = 0.3;
  b.rdata[1] = 0.001;
  // The pointers are taken only now that every vector has its final size. An insert or assign
  // after this point could move a buffer and leave its pointer dangling.
  ShellArrays& a = b.a;
  a.count = count;
  a.node = b.node.data();
  a.pid = b.pid.data();
  a.to_shell = b.to_shell.data();
  a.fail = b.fail.data();
  a.rmat = b.rmat.data();
  a.dxi_dx = b.dxi.data();
  a.lmat = b.lmat.data();
  a.volume = b.volume.data();
  a.thick = b.thick.data();
  a.zpos = b.zpos.data();
  a.stress = b.stress.data();
  a.strain = b.strain.data();
  a.deps = b.deps.data();
  a.dang = b.dang.data();
  a.mbend = b.mbend.data();
  a.warp = b.warp.data();
  a.ewarp = b.ewarp.data();
  a.stiffness = b.stiffness.data();
  a.mscale = b.mscale.data();
  a.coord = b.coord.data();
  a.velo = b.velo.data();
  a.part_matid = b.part_matid.data();
  a.mat_type = b.mat_type.data();
  a.mat_parm = b.mat.data();
  a.part_rdata = b.rdata.data();
  a.shell_face = b.face.data();
  a.face_area = b.area.data();
  return b;
}

void BM_ShellStep(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0)), count = 4096;
  // The element routines get no counts for these from their arguments beyond a.count, so the
  // global ones are set to the sizes that make() builds: one part, one material and a face per
  // shell.
  iglobal(w::material_count) = iglobal(w::part_count) = 1;
  iglobal(w::face_count) = iglobal(w::shell_count) = count;
  iglobal(w::freq_cut_count) = 0;
  rglobal(w::time) = 1.0;
  rglobal(w::dt_min) = 0.0;
  Block b = make(m, count);
  for (auto _ : state) {
    // The step and the element it belongs to start afresh in each iteration, so no result of the
    // one before carries over.
    double dt = 1e20;
    int32_t el = 0, fam = 0;
    if (m == 4) {
      shellq_velgrad(b.a, 1e-7);
      shellq_membrane_strain(b.a, 1e-7);
      shellq_bending_strain(b.a, 0.0);
      shellq_bending_moments(b.a);
      shellq_membrane_forces(b.a, b.force.data());
      shellq_bending_forces(b.a, b.force.data());
      shellq_warping_forces(b.a, b.force.data());
      compute_time_step_size_shellq(b.a, dt, el, fam);
    } else {
      shellt_velgrad(b.a, 1e-7);
      shellt_membrane_strain(b.a, 1e-7);
      shellt_bending_strain(b.a);
      shellt_bending_moments(b.a);
      shellt_membrane_forces(b.a, b.force.data());
      shellt_bending_forces(b.a, b.force.data());
      compute_time_step_size_shellt(b.a, dt, el, fam);
    }
    benchmark::DoNotOptimize(dt);
    // Makes the compiler treat memory as read here, so that writes to the forces and strains
    // cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetLabel(m == 4 ? "shellq" : "shellt");
}

}  // namespace

BENCHMARK(BM_ShellStep)->Arg(4)->Arg(3);
BENCHMARK_MAIN();
