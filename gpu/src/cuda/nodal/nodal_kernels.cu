#include "gpu/nodal_kernels.h"

#include <cmath>
#include <type_traits>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

namespace {

constexpr unsigned kBlock = 256;

KORVANE_HD inline double fmad(double a, double b, double c) {
#if defined(__CUDA_ARCH__)
  return fma(a, b, c);
#else
  return __builtin_fma(a, b, c);
#endif
}

KORVANE_HD inline float fmaf_(float a, float b, float c) {
#if defined(__CUDA_ARCH__)
  return fmaf(a, b, c);
#else
  return __builtin_fmaf(a, b, c);
#endif
}

// Dot product in the fixed order y, then x, then z.
KORVANE_HD inline double dot3(const double* a, const double* b) {
  return fmad(a[2], b[2], fmad(a[0], b[0], a[1] * b[1]));
}

// Mask of a constraint code: 1 for a free direction.
KORVANE_HD inline void get_xbc(std::int32_t code, double m[3]) {
  m[0] = m[1] = m[2] = 1.0;
  switch (code) {
    case 1: m[0] = 0.0; break;
    case 2: m[1] = 0.0; break;
    case 3: m[2] = 0.0; break;
    case 4: m[0] = m[1] = 0.0; break;
    case 5: m[1] = m[2] = 0.0; break;
    case 6: m[2] = m[0] = 0.0; break;
    case 7: m[0] = m[1] = m[2] = 0.0; break;
    default: break;
  }
}

// Whether the code fixes direction `plane` (0 x, 1 y, 2 z).
KORVANE_HD inline bool get_active_symm_plane(std::int32_t code, int plane) {
  double m[3];
  get_xbc(code, m);
  return m[plane] == 0.0;
}

template <class K>
void run(const K& k, std::uint64_t items, unsigned block, gpu::rt::Stream stream, const char* label, int line) {
  if (items == 0) return;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>((items + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(label, __FILE__, line);
}

}  // namespace

// ---------------------------------------------------------------------------
namespace acceleration {

struct kernel_add_forces {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t* freeFlags;
  const float* contact;
  const double *external, *damping, *damper, *tie, *rebar;
  double* total;
  // Where not null, a copy of the total (the force snapshot of the level
  // transfers), written in the same pass.
  double* snapshot;
  int contactOn, dampingOn, damperOn, tieOn, rebarOn;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t k0 = 3ull * i;
    const bool held = freeFlags[i] != 0;
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t k = k0 + static_cast<unsigned>(c);
      double f = 0.0;
      if (!held) {
        f = total[k] + external[k];
        if (contactOn) f += static_cast<double>(contact[k]);
        if (dampingOn) f += damping[k];
        if (damperOn) f += damper[k];
        if (tieOn) f += tie[k];
        if (rebarOn) f += rebar[k];
      }
      total[k] = f;
      if (snapshot) snapshot[k] = f;
    }
  }
};

void kernelAccAddForces(const std::int32_t* freeFlags, const float* contact, const double* external,
                        const double* damping, const double* damper, const double* tie, const double* rebar,
                        double* total, int contactOn, int dampingOn, int damperOn, int tieOn, int rebarOn,
                        std::uint32_t n, gpu::rt::Stream stream, double* snapshot) {
  run(kernel_add_forces{freeFlags, contact, external, damping, damper, tie, rebar, total, snapshot, contactOn,
                        dampingOn, damperOn, tieOn, rebarOn, n},
      n, kBlock, stream, "kernel_contact_force", __LINE__);
}

struct kernel_merge_forces {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *offsets, *counts, *nodes, *pieces, *tieState;
  double* total;
  std::uint32_t groups;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t g = idx.globalX();
    if (g >= groups) return;
    const std::int32_t c = counts[g];
    if (c < 1) return;
    const std::int32_t first = offsets[g], last = offsets[g + 1];
    for (std::int32_t p = 0; p < c; ++p) {
      std::int32_t tied = -1;
      bool untied = false;
      for (std::int32_t e = first; e < last; ++e) {
        if (pieces[e] != p) continue;
        if (tieState[nodes[e]] > 0)
          tied = nodes[e];
        else
          untied = true;
      }
      if (tied < 0 || !untied) continue;
      for (std::int32_t e = first; e < last; ++e) {
        if (pieces[e] != p || tieState[nodes[e]] > 0) continue;
        const std::int32_t h = nodes[e];
        for (int d = 0; d < 3; ++d) {
          total[3 * tied + d] += total[3 * h + d];
          total[3 * h + d] = 0.0;
        }
      }
    }
  }
};

void kernelAccMergeForces(const std::int32_t* splitOffsets, const std::int32_t* splitCounts,
                          const std::int32_t* splitNodes, const std::int32_t* splitPieces,
                          const std::int32_t* tieState, double* total, std::uint32_t groups, gpu::rt::Stream stream) {
  run(kernel_merge_forces{splitOffsets, splitCounts, splitNodes, splitPieces, tieState, total, groups}, groups,
      kBlock, stream, "kernel_merge_forces", __LINE__);
}

struct kernel_sum_mass {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  double* mass;
  const double* added;
  const float* contact;
  // Where not null, a copy of the total mass, written in the same pass (it
  // may be the added mass array: each thread reads its value first).
  double* snapshot;
  int contactOn, layers;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    double m = mass[i] + added[i];
    if (contactOn && layers >= 1)
      for (int k = 0; k < layers; ++k) m += static_cast<double>(contact[static_cast<std::uint64_t>(layers) * i + k]);
    mass[i] = m;
    if (snapshot) snapshot[i] = m;
  }
};

void kernelAccSumMasses(double* mass, const double* addedMass, const float* contactMass, int contactMassOn,
                        int layers, std::uint32_t n, gpu::rt::Stream stream, double* snapshot) {
  run(kernel_sum_mass{mass, addedMass, contactMass, snapshot, contactMassOn, layers, n}, n, kBlock, stream,
      "kernel_sum_mass", __LINE__);
}

struct kernel_non_merged {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *list, *freeFlags, *offsets, *partners;
  const double* weights;
  std::uint32_t* targets;
  const std::uint32_t* slotOf;
  gpu::Float4* slots;
  double* total;
  const double* snapshot;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= count) return;
    const std::int32_t i = list[t];
    if (freeFlags[i] == 1) return;
    const double* F = snapshot + 3 * i;
    const float fx = static_cast<float>(F[0]), fy = static_cast<float>(F[1]), fz = static_cast<float>(F[2]);
    double s = 0.0;
    for (std::int32_t e = offsets[i]; e < offsets[i + 1]; ++e) {
      const double w = weights[e];
      const float wf = static_cast<float>(w);
      slots[slotOf[e]] = gpu::Float4{fx * wf, fy * wf, fz * wf, 0.0f};
      targets[partners[e]] = 1;
      s += w;
    }
    for (int d = 0; d < 3; ++d) total[3 * i + d] -= F[d] * s;
  }
};

void kernelAccNonMerged(const std::int32_t* list, const std::int32_t* freeFlags, const std::int32_t* linkOffsets,
                        const std::int32_t* partners, const double* weights, std::uint32_t* targetFlags,
                        const std::uint32_t* slotOfEntry, gpu::Float4* slots, double* total, const double* snapshot,
                        std::uint32_t count, gpu::rt::Stream stream) {
  run(kernel_non_merged{list, freeFlags, linkOffsets, partners, weights, targetFlags, slotOfEntry, slots, total,
                        snapshot, count},
      count, kBlock, stream, "kernel_non_merged", __LINE__);
}

struct kernel_released_merged {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *list, *tieState, *freeFlags, *offsets, *partners;
  const double* weights;
  std::uint32_t* targets;
  const std::uint32_t* slotOf;
  gpu::Float4* slots;
  double* total;
  const double* snapshot;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= count) return;
    const std::int32_t i = list[t];
    if (tieState[i] >= 0 || freeFlags[i] != 0) return;
    const double* F = snapshot + 3 * i;
    for (std::int32_t e = offsets[i]; e < offsets[i + 1]; ++e) {
      const double w = weights[e];
      const float wf = static_cast<float>(w);
      gpu::Float4& s = slots[slotOf[e]];
      s.x = fmaf_(static_cast<float>(F[0]), wf, s.x);
      s.y = fmaf_(static_cast<float>(F[1]), wf, s.y);
      s.z = fmaf_(static_cast<float>(F[2]), wf, s.z);
      s.w = s.w + 0.0f;
      targets[partners[e]] = 1;
      for (int d = 0; d < 3; ++d) total[3 * i + d] -= F[d] * w;
    }
  }
};

void kernelAccReleasedMerged(const std::int32_t* list, const std::int32_t* tieState, const std::int32_t* freeFlags,
                             const std::int32_t* linkOffsets, const std::int32_t* partners, const double* weights,
                             std::uint32_t* targetFlags, const std::uint32_t* slotOfEntry, gpu::Float4* slots,
                             double* total, const double* snapshot, std::uint32_t count, gpu::rt::Stream stream) {
  run(kernel_released_merged{list, tieState, freeFlags, linkOffsets, partners, weights, targetFlags, slotOfEntry,
                             slots, total, snapshot, count},
      count, kBlock, stream, "kernel_released_merged", __LINE__);
}

struct kernel_merged {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *list, *tieState, *freeFlags, *offsets, *masters;
  const double* weights;
  double* massSnapshot;
  // The effective mass: the node's own with what the higher levels passed
  // to it, passed on whole so that masses reach the free nodes below.
  const double* effectiveMass;
  std::uint32_t* targets;
  const std::uint32_t* slotOf;
  gpu::Float4* slots;
  double* total;
  double* records;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= count) return;
    const std::int32_t i = list[t];
    if (freeFlags[i] != 0) return;
    double* F = total + 3 * i;
    const std::int32_t k = tieState[i];
    if (k >= 1 && records != nullptr)
      for (int d = 0; d < 3; ++d) records[20 * (k - 1) + 9 + d] = F[d];
    if (k < 0) return;
    const double m = effectiveMass[i];
    const float fx = static_cast<float>(F[0]), fy = static_cast<float>(F[1]), fz = static_cast<float>(F[2]);
    for (std::int32_t e = offsets[2 * i]; e < offsets[2 * i + 2]; ++e) {
      const float w = static_cast<float>(weights[3 * e]);
      slots[slotOf[e]] = gpu::Float4{fx * w, fy * w, fz * w, static_cast<float>(weights[3 * e + 2] * m)};
      targets[masters[e]] = 1;
    }
    F[0] = F[1] = F[2] = 0.0;
    massSnapshot[i] = 0.0;
  }
};

void kernelAccMerged(const std::int32_t* list, const std::int32_t* tieState, const std::int32_t* freeFlags,
                     const std::int32_t* tieOffsets, const std::int32_t* masters, const double* tieWeights,
                     double* massSnapshot, const double* effectiveMass, std::uint32_t* targetFlags,
                     const std::uint32_t* slotOfEntry, gpu::Float4* slots, double* total, double* tieRecords,
                     std::uint32_t count, gpu::rt::Stream stream) {
  run(kernel_merged{list, tieState, freeFlags, tieOffsets, masters, tieWeights, massSnapshot, effectiveMass,
                    targetFlags, slotOfEntry, slots, total, tieRecords, count},
      count, kBlock, stream, "kernel_merged", __LINE__);
}

struct kernel_sum {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::uint32_t *start, *end, *targets;
  const gpu::Float4* slots;
  double* mass;
  double* total;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n || targets[i] == 0 || start[i] >= end[i]) return;
    double sx = 0.0, sy = 0.0, sz = 0.0, sw = 0.0;
    for (std::uint32_t p = start[i]; p < end[i]; ++p) {
      sx += static_cast<double>(slots[p].x);
      sy += static_cast<double>(slots[p].y);
      sz += static_cast<double>(slots[p].z);
      sw += static_cast<double>(slots[p].w);
    }
    total[3 * i] += sx;
    total[3 * i + 1] += sy;
    total[3 * i + 2] += sz;
    if (mass != nullptr) mass[i] += sw;
  }
};

void kernelAccSum(const std::uint32_t* runStart, const std::uint32_t* runEnd, const std::uint32_t* targetFlags,
                  const gpu::Float4* slots, double* mass, double* total, std::uint32_t n, gpu::rt::Stream stream) {
  run(kernel_sum{runStart, runEnd, targetFlags, slots, mass, total, n}, n, kBlock, stream, "kernel_sum_forces",
      __LINE__);
}

// The acceleration step of a model whose nodes each follow only themselves
// (one link entry, to the node itself) and carry no ties: the force and mass
// sums, the level transfer and the mass scaling of each node in one pass,
// with the operations of the separate kernels in their order.
template <int Extra>
struct kernel_own_links {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t* freeFlags;
  const float* contact;
  const double *external, *damping, *damper, *rebar;
  double* total;
  const double *massIn, *addedIn;  // the nodal and the added mass
  double* mass;                    // out: the total mass
  double* added;     // out (when given): the total mass (the mass snapshot)
  double* massCopy;  // out (when given): the total mass again
  const float* contactMass;
  const double* extra;
  const double* weights;
  const std::int32_t* position;  // of each node in the linked level list
  std::int32_t first, last;      // the list's slice that the levels cover
  double* acc;
  int contactOn, dampingOn, damperOn, rebarOn, contactMassOn, layers;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t k0 = 3ull * i;
    const bool held = freeFlags[i] != 0;
    double f[3];
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t k = k0 + static_cast<unsigned>(c);
      f[c] = 0.0;
      if (held) continue;
      double t = total[k] + external[k];
      if (contactOn) t += static_cast<double>(contact[k]);
      if (dampingOn) t += damping[k];
      if (damperOn) t += damper[k];
      if (rebarOn) t += rebar[k];
      f[c] = t;
    }
    double m = massIn[i] + addedIn[i];
    if (contactMassOn && layers >= 1)
      for (int k = 0; k < layers; ++k)
        m += static_cast<double>(contactMass[static_cast<std::uint64_t>(layers) * i + k]);
    mass[i] = m;
    if (added) added[i] = m;
    if (massCopy) massCopy[i] = m;
    const std::int32_t at = position[i];
    if (at >= first && at < last && freeFlags[i] != 1) {
      // The node's share to itself: taken off in double, given back through
      // its single-precision slot.
      const double w = weights[i];
      const double s = 0.0 + w;
      const float wf = static_cast<float>(w);
      for (int c = 0; c < 3; ++c) {
        const float slot = static_cast<float>(f[c]) * wf;
        const double back = 0.0 + static_cast<double>(slot);
        f[c] = (f[c] - f[c] * s) + back;
      }
    }
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t k = k0 + static_cast<unsigned>(c);
      total[k] = f[c];
      const double mk = Extra ? m + extra[k] : m;
      acc[k] = mk > 0.0 ? f[c] / mk : 0.0;
    }
  }
};

void kernelAccOwnLinks(const std::int32_t* freeFlags, const float* contact, const double* external,
                       const double* damping, const double* damper, const double* rebar, double* total,
                       const double* massIn, const double* addedIn, double* mass, double* addedMass, double* massCopy,
                       const float* contactMass, const double* extraMass, const double* weights,
                       const std::int32_t* position, std::int32_t first, std::int32_t last, double* acceleration,
                       int contactOn, int dampingOn, int damperOn, int rebarOn, int contactMassOn, int layers,
                       std::uint32_t n, gpu::rt::Stream stream) {
  if (extraMass != nullptr)
    run(kernel_own_links<1>{freeFlags, contact, external, damping, damper, rebar, total, massIn, addedIn, mass,
                            addedMass, massCopy, contactMass, extraMass, weights, position, first, last, acceleration,
                            contactOn, dampingOn, damperOn, rebarOn, contactMassOn, layers, n},
        n, kBlock, stream, "kernel_own_links", __LINE__);
  else
    run(kernel_own_links<0>{freeFlags, contact, external, damping, damper, rebar, total, massIn, addedIn, mass,
                            addedMass, massCopy, contactMass, extraMass, weights, position, first, last, acceleration,
                            contactOn, dampingOn, damperOn, rebarOn, contactMassOn, layers, n},
        n, kBlock, stream, "kernel_own_links", __LINE__);
}

}  // namespace acceleration

// ---------------------------------------------------------------------------
namespace mass_scaling {

template <int Extra>
struct kernel_mass_scaling {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const double *force, *mass, *extra;
  double* acc;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    for (int d = 0; d < 3; ++d) {
      const double m = Extra ? mass[i] + extra[3 * i + d] : mass[i];
      acc[3 * i + d] = m > 0.0 ? force[3 * i + d] / m : 0.0;
    }
  }
};

void kernelRegularMassScaling(const double* force, const double* mass, const double* extraMass, double* acceleration,
                              std::int32_t extraOn, std::uint32_t n, gpu::rt::Stream stream) {
  if (extraOn)
    run(kernel_mass_scaling<1>{force, mass, extraMass, acceleration, n}, n, kBlock, stream, "kernel_mass_scaling",
        __LINE__);
  else
    run(kernel_mass_scaling<0>{force, mass, extraMass, acceleration, n}, n, kBlock, stream, "kernel_mass_scaling",
        __LINE__);
}

}  // namespace mass_scaling

// ---------------------------------------------------------------------------
namespace node_coord {

// The new velocity of node i (held directions zero, a rigid body's nodes
// keep theirs) and, with Limit, the cap with the energy it takes.
template <int Limit>
KORVANE_HD inline void node_velocity(std::uint32_t i, const std::int32_t* codes, const std::int32_t* rigid,
                                     const double* mass, double* v, const double* acc, float* limitEnergy,
                                     std::int32_t* limitFlag, double vMax, double dtm) {
  double m[3];
  get_xbc(codes[i], m);
  double w[3];
  if (rigid[i] != 0)
    for (int d = 0; d < 3; ++d) w[d] = v[d] * m[d];
  else
    for (int d = 0; d < 3; ++d) w[d] = m[d] * fmad(acc[3 * i + d], dtm, v[d]);
  if (Limit) {
    const double s2 = dot3(w, w), s = sqrt(s2);
    if (s > vMax) {
      for (int d = 0; d < 3; ++d) w[d] *= vMax / s;
      *limitFlag = 1;
      limitEnergy[i] = static_cast<float>((mass[i] * (s2 - vMax * vMax)) * 0.5);
    }
  }
  for (int d = 0; d < 3; ++d) v[d] = w[d];
}

template <int Limit>
struct kernel_vel {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *codes, *rigid;
  const double* mass;
  double* velocity;
  const double* acc;
  float* limitEnergy;
  std::int32_t* limitFlag;
  double vMax, dtm;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    node_velocity<Limit>(i, codes, rigid, mass, velocity + 3 * i, acc, limitEnergy, limitFlag, vMax, dtm);
  }
};

void kernelNodeVelocity(const std::int32_t* codes, const std::int32_t* rigid, const double* mass, double* velocity,
                        const double* acceleration, float* limitEnergy, std::int32_t* limitFlag, double vMax,
                        double velocityStep, std::uint32_t n, gpu::rt::Stream stream) {
  if (vMax != 0.0)
    run(kernel_vel<1>{codes, rigid, mass, velocity, acceleration, limitEnergy, limitFlag, vMax, velocityStep, n}, n,
        kBlock, stream, "kernel_vel", __LINE__);
  else
    run(kernel_vel<0>{codes, rigid, mass, velocity, acceleration, limitEnergy, limitFlag, vMax, velocityStep, n}, n,
        kBlock, stream, "kernel_vel", __LINE__);
}

struct kernel_merged_failed {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t* list;
  std::int32_t* tieState;
  const std::int32_t *freeFlags, *offsets, *masters;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= count) return;
    const std::int32_t i = list[t];
    if (tieState[i] < 0) return;
    for (std::int32_t e = offsets[2 * i]; e < offsets[2 * i + 2]; ++e)
      if (freeFlags[masters[e]] == 1) {
        tieState[i] = -1;
        return;
      }
  }
};

void kernelNodeCoordMergedFailed(const std::int32_t* list, std::int32_t* tieState, const std::int32_t* freeFlags,
                                 const std::int32_t* tieOffsets, const std::int32_t* masters, std::uint32_t count,
                                 gpu::rt::Stream stream) {
  run(kernel_merged_failed{list, tieState, freeFlags, tieOffsets, masters, count}, count, kBlock, stream,
      "kernel_merged", __LINE__);
}

// d = sum over the link entries of (w x velocity of the partner) x dt.
KORVANE_HD inline void follow_links(std::int32_t i, const std::int32_t* offsets, const std::int32_t* partners,
                                    const double* weights, const double* velocity, double dt, double d[3]) {
  d[0] = d[1] = d[2] = 0.0;
  for (std::int32_t e = offsets[i]; e < offsets[i + 1]; ++e)
    for (int c = 0; c < 3; ++c) d[c] = fmad(weights[e] * velocity[3 * partners[e] + c], dt, d[c]);
}

struct kernel_merged {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *list, *tieState, *freeFlags, *linkOffsets, *partners;
  const double* linkWeights;
  const std::int32_t *tieOffsets, *masters;
  const double* tieWeights;
  double *coords, *velocity;
  double dt;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= count) return;
    const std::int32_t i = list[t];
    double d[3];
    if (freeFlags[i] == 1) {
      for (int c = 0; c < 3; ++c) d[c] = velocity[3 * i + c] * dt;
    } else if (tieState[i] >= 0) {
      double v[3] = {0.0, 0.0, 0.0};
      for (std::int32_t e = tieOffsets[2 * i]; e < tieOffsets[2 * i + 2]; ++e)
        for (int c = 0; c < 3; ++c) v[c] = fmad(tieWeights[3 * e], velocity[3 * masters[e] + c], v[c]);
      for (int c = 0; c < 3; ++c) {
        velocity[3 * i + c] = v[c];
        d[c] = v[c] * dt;
      }
    } else {
      follow_links(i, linkOffsets, partners, linkWeights, velocity, dt, d);
    }
    for (int c = 0; c < 3; ++c) coords[3 * i + c] += d[c];
  }
};

void kernelNodeCoordMerged(const std::int32_t* list, const std::int32_t* tieState, const std::int32_t* freeFlags,
                           const std::int32_t* linkOffsets, const std::int32_t* partners, const double* linkWeights,
                           const std::int32_t* tieOffsets, const std::int32_t* masters, const double* tieWeights,
                           double* coords, double* velocity, double dt, std::uint32_t count, gpu::rt::Stream stream) {
  run(kernel_merged{list, tieState, freeFlags, linkOffsets, partners, linkWeights, tieOffsets, masters, tieWeights,
                    coords, velocity, dt, count},
      count, kBlock, stream, "kernel_merged", __LINE__);
}

struct kernel_non_merged {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *list, *rigid, *freeFlags, *offsets, *partners;
  const double* weights;
  double* coords;
  const double* velocity;
  double dt;
  std::uint32_t count;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= count) return;
    const std::int32_t i = list[t];
    double d[3];
    if (rigid[i] != 0 || freeFlags[i] != 0)
      for (int c = 0; c < 3; ++c) d[c] = velocity[3 * i + c] * dt;
    else
      follow_links(i, offsets, partners, weights, velocity, dt, d);
    for (int c = 0; c < 3; ++c) coords[3 * i + c] += d[c];
  }
};

void kernelNodeCoordNonMerged(const std::int32_t* list, const std::int32_t* rigid, const std::int32_t* freeFlags,
                              const std::int32_t* linkOffsets, const std::int32_t* partners,
                              const double* linkWeights, double* coords, const double* velocity, double dt,
                              std::uint32_t count, gpu::rt::Stream stream) {
  run(kernel_non_merged{list, rigid, freeFlags, linkOffsets, partners, linkWeights, coords, velocity, dt, count},
      count, kBlock, stream, "kernel_non_merged", __LINE__);
}

struct kernel_petrify {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t* list;
  double* coords;
  const double* target;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= n || list[t] == 0) return;
    const std::int64_t i = list[t] - 1;
    for (int c = 0; c < 3; ++c) coords[3 * i + c] = target[3ull * t + static_cast<unsigned>(c)];
  }
};

void kernelNodePetrify(const std::int32_t* list, double* coords, const double* petrifiedCoords, std::uint32_t n,
                       gpu::rt::Stream stream) {
  run(kernel_petrify{list, coords, petrifiedCoords, n}, n, kBlock, stream, "kernel_petrify", __LINE__);
}

struct kernel_symm_wall {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *codes, *rigid;
  double *velocity, *coords;
  const double *old, *points, *normals;
  int plane;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n || get_active_symm_plane(codes[i], plane) || rigid[i] != 0) return;
    const double* P = points + 3 * plane;
    const double* D = normals + 3 * plane;
    double* x = coords + 3 * i;
    const double a[3] = {old[3 * i] - P[0], old[3 * i + 1] - P[1], old[3 * i + 2] - P[2]};
    const double b[3] = {x[0] - P[0], x[1] - P[1], x[2] - P[2]};
    const double dOld = dot3(D, a), dNew = dot3(D, b);
    if (!(dOld * dNew < 0.0)) return;
    double* v = velocity + 3 * i;
    const double vn = dot3(D, v);
    for (int c = 0; c < 3; ++c) {
      x[c] -= D[c] * (1.01 * dNew);
      v[c] -= D[c] * vn;
    }
  }
};

void kernelNodeSymmetryWall(const std::int32_t* planeCodes, const std::int32_t* rigid, double* velocity,
                            double* coords, const double* oldCoords, const double* planePoints,
                            const double* planeNormals, int plane, std::uint32_t n, gpu::rt::Stream stream) {
  run(kernel_symm_wall{planeCodes, rigid, velocity, coords, oldCoords, planePoints, planeNormals, plane, n}, n, kBlock,
      stream, "kernel_symm_wall", __LINE__);
}

template <int Damping>
struct kernel_external_work {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const double *coords, *old, *external, *damping;
  double* speed;
  float *externalWork, *dampingWork;
  double dt;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const double d[3] = {coords[3 * i] - old[3 * i], coords[3 * i + 1] - old[3 * i + 1],
                         coords[3 * i + 2] - old[3 * i + 2]};
    speed[i] = sqrt(dot3(d, d)) / dt;
    externalWork[i] = static_cast<float>(dot3(external + 3 * i, d));
    if (Damping) dampingWork[i] = static_cast<float>(dot3(damping + 3 * i, d));
  }
};

void kernelNodeExternalWork(const double* coords, const double* oldCoords, const double* external,
                            const double* damping, double* speed, float* externalWork, float* dampingWork, double dt,
                            int dampingOn, std::uint32_t n, gpu::rt::Stream stream) {
  if (dampingOn)
    run(kernel_external_work<1>{coords, oldCoords, external, damping, speed, externalWork, dampingWork, dt, n}, n,
        kBlock, stream, "kernel_external_work", __LINE__);
  else
    run(kernel_external_work<0>{coords, oldCoords, external, damping, speed, externalWork, dampingWork, dt, n}, n,
        kBlock, stream, "kernel_external_work", __LINE__);
}

// The velocity and coordinate update and the external work of a model whose
// nodes each follow only themselves, with no ties, petrified nodes or
// symmetry walls: kernel_vel, the coordinate kernel of the linked levels and
// kernel_external_work for each node in one pass, in their order.
template <int Limit, int Work, int Damping>
struct kernel_own_links_update {
  static constexpr gpu::Dim hostBlock{kBlock, 1};
  const std::int32_t *codes, *rigid, *freeFlags;
  const double* mass;
  double* velocity;
  const double* acc;
  float* limitEnergy;
  std::int32_t* limitFlag;
  const double* weights;
  const std::int32_t* position;
  std::int32_t first, last;
  double *coords, *old;
  double* coordsCopy;  // out (when given): the new coordinates again
  const double *external, *damping;
  double* speed;
  float *externalWork, *dampingWork;
  double vMax, dtm, dt;
  int velocityOn;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    double* v = velocity + 3 * i;
    double* x = coords + 3 * i;
    double o[3];
    for (int c = 0; c < 3; ++c) {
      o[c] = x[c];
      old[3 * i + c] = o[c];
    }
    if (velocityOn) node_velocity<Limit>(i, codes, rigid, mass, v, acc, limitEnergy, limitFlag, vMax, dtm);
    const std::int32_t at = position[i];
    double p[3] = {o[0], o[1], o[2]};
    if (at >= first && at < last) {
      double d[3];
      if (rigid[i] != 0 || freeFlags[i] != 0) {
        for (int c = 0; c < 3; ++c) d[c] = v[c] * dt;
      } else {
        const double wt = weights[i];
        for (int c = 0; c < 3; ++c) d[c] = fmad(wt * v[c], dt, 0.0);
      }
      for (int c = 0; c < 3; ++c) {
        p[c] = o[c] + d[c];
        x[c] = p[c];
      }
    }
    if (coordsCopy)
      for (int c = 0; c < 3; ++c) coordsCopy[3 * i + c] = p[c];
    if (Work) {
      const double e[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      speed[i] = sqrt(dot3(e, e)) / dt;
      externalWork[i] = static_cast<float>(dot3(external + 3 * i, e));
      if (Damping) dampingWork[i] = static_cast<float>(dot3(damping + 3 * i, e));
    }
  }
};

void kernelNodeOwnLinks(const std::int32_t* codes, const std::int32_t* rigid, const std::int32_t* freeFlags,
                        const double* mass, double* velocity, const double* acceleration, float* limitEnergy,
                        std::int32_t* limitFlag, double vMax, double velocityStep, int velocityOn,
                        const double* weights, const std::int32_t* position, std::int32_t first, std::int32_t last,
                        double* coords, double* oldCoords, double* coordsCopy, const double* external,
                        const double* damping, double* speed, float* externalWork, float* dampingWork, double dt,
                        int workOn, int dampingOn, std::uint32_t n, gpu::rt::Stream stream) {
  auto go = [&](auto limit, auto work, auto damp) {
    constexpr int L = decltype(limit)::value, W = decltype(work)::value, D = decltype(damp)::value;
    run(kernel_own_links_update<L, W, D>{codes, rigid, freeFlags, mass, velocity, acceleration, limitEnergy,
                                         limitFlag, weights, position, first, last, coords, oldCoords,
                                         coordsCopy, external, damping, speed, externalWork, dampingWork, vMax, velocityStep, dt,
                                         velocityOn, n},
        n, kBlock, stream, "kernel_own_links_update", __LINE__);
  };
  using Y = std::integral_constant<int, 1>;
  using N = std::integral_constant<int, 0>;
  const bool limit = vMax != 0.0;
  if (!workOn) {
    if (limit) go(Y{}, N{}, N{});
    else go(N{}, N{}, N{});
  } else if (dampingOn) {
    if (limit) go(Y{}, Y{}, Y{});
    else go(N{}, Y{}, Y{});
  } else {
    if (limit) go(Y{}, Y{}, N{});
    else go(N{}, Y{}, N{});
  }
}

}  // namespace node_coord

// ---------------------------------------------------------------------------
namespace spmv {

// One 32-lane warp per row, ten rows per block; lane l adds entries l,
// l + 32, ... and the partial sums are combined by halving.
struct kernel_csr_vector {
  static constexpr unsigned Block = 320, Warp = 32;
  const float* values;
  const std::int32_t *rowStart, *columns;
  const double* x;
  double* y;
  std::uint32_t rows;
  static constexpr int phases = 7;
  struct Shared {
    double sdata_x[Block];
    double sdata_y[Block];
    double sdata_z[Block];
  };
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, lane = t % Warp;
    const std::uint32_t row = idx.blockIdx.x * (Block / Warp) + t / Warp;
    if (row >= rows) return;  // a whole warp is in or out
    if (p == 0) {
      double ax = 0.0, ay = 0.0, az = 0.0;
      for (std::int32_t e = rowStart[row] + static_cast<std::int32_t>(lane); e < rowStart[row + 1];
           e += static_cast<std::int32_t>(Warp)) {
        const double v = static_cast<double>(values[e]);
        const std::int64_t c = 3ll * columns[e];
        ax = fmad(v, x[c], ax);
        ay = fmad(v, x[c + 1], ay);
        az = fmad(v, x[c + 2], az);
      }
      s.sdata_x[t] = ax;
      s.sdata_y[t] = ay;
      s.sdata_z[t] = az;
      return;
    }
    if (p <= 5) {
      const unsigned stride = Warp >> p;  // 16, 8, 4, 2, 1
      if (lane < stride) {
        s.sdata_x[t] += s.sdata_x[t + stride];
        s.sdata_y[t] += s.sdata_y[t + stride];
        s.sdata_z[t] += s.sdata_z[t + stride];
      }
      return;
    }
    if (lane == 0) {
      y[3ull * row] = s.sdata_x[t];
      y[3ull * row + 1] = s.sdata_y[t];
      y[3ull * row + 2] = s.sdata_z[t];
    }
  }
};

struct kernel_csr_scalar {
  const float* values;
  const std::int32_t *rowStart, *columns;
  const double* x;
  double* y;
  std::uint32_t rows;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t row = idx.globalX();
    if (row >= rows) return;
    double ax = 0.0, ay = 0.0, az = 0.0;
    for (std::int32_t e = rowStart[row]; e < rowStart[row + 1]; ++e) {
      const double v = static_cast<double>(values[e]);
      const std::int64_t c = 3ll * columns[e];
      ax = fmad(v, x[c], ax);
      ay = fmad(v, x[c + 1], ay);
      az = fmad(v, x[c + 2], az);
    }
    y[3ull * row] = ax;
    y[3ull * row + 1] = ay;
    y[3ull * row + 2] = az;
  }
};

void kernelSparseMatrixVectorMultCSR(const float* values, const std::int32_t* rowStart, const std::int32_t* columns,
                                     const double* x, double* y, std::int64_t maxGridSize, std::uint32_t dofCount) {
  const std::uint32_t rows = dofCount / 3;
  if (rows == 0) return;
  if (static_cast<std::int64_t>(rows) < 10 * maxGridSize) {
    const unsigned blocks = (rows + 9) / 10;
    gpu::launch(kernel_csr_vector{values, rowStart, columns, x, y, rows}, gpu::Dim{blocks, 1},
                gpu::Dim{kernel_csr_vector::Block, 1}, nullptr);
    __checkMsg("kernel_csr_vector", __FILE__, __LINE__);
  } else {
    run(kernel_csr_scalar{values, rowStart, columns, x, y, rows}, rows, 224, nullptr, "kernel__csr_scalar", __LINE__);
  }
}

}  // namespace spmv
