/*
 * Builds ten reductions over shared random arrays and runs each one twice: alone through its own
 * kernel, and together with the others as a task table handed to a single launch. Each task
 * carries its input pointer, its layout, the start of its range of partials and the output slot,
 * which equals its case number. The separate results are read back first and serve as the
 * reference for the combined launch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/particle_kernels.h"
#include "tests/gpu/device_arrays.h"

// The read-back sums of the particle step in one pass against one launch
// per sum: every slot the same bits, on one and eight workers.

namespace {

using gpu::test::device;
using gpu::test::host;

// Comparing the bit patterns is stricter than comparing doubles, where 0.0 equals -0.0.
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(ParticleSums, OnePassGivesEachSumsBitsOnEveryWorkerCount) {
  // Values of mixed sign and size so that the order of the additions shows
  // in the last bits; counts that are not whole chunks, one empty task.
  const std::uint64_t n = 100003;
  std::vector<float> rec(4 * n), energy(n);
  std::vector<std::uint32_t> flags(n);
  std::uint64_t x = 987654321;
  auto next = [&]() {
    // A 64-bit congruential step that wraps; its top 53 bits over 2^53 give a value in [0, 1).
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    for (int a = 0; a < 4; ++a) rec[4 * i + a] = static_cast<float>((next() - 0.5) * (a == 1 ? 1e6 : 3.0));
    energy[i] = static_cast<float>(next() * next() * 1e3);
    flags[i] = next() < 0.3 ? 1u : 0u;
  }
  struct Want {
    int stride, comp, mode;
    std::uint64_t first, count;
  };
  // Mode 2 counts flags, 1 takes a maximum and 0 sums. The third case starts at record 70017, just
  // where the second ends (17 + 70000).
  const std::vector<Want> cases = {
      {1, 0, 2, 0, n},          {4, 0, 0, 0, n},          {4, 1, 0, 17, 70000}, {4, 2, 0, 70017, n - 70017},
      {1, 0, 1, 0, n},          {1, 0, 0, 5, 255},        {1, 0, 0, 300, 0},    {1, 0, 0, 1, 256},
      {1, 0, 1, 40000, 257},    {1, 0, 0, 99000, n - 99000},
  };
  for (const char* machine : {"devices=1;threads=1", "devices=1;threads=8"}) {
    SCOPED_TRACE(machine);
    gpu::emu::configure(machine);
    setPendingTermination(false);
    gpu::rt::Stream s = nullptr;
    gpu::rt::streamCreate(&s);
    const float* dRec = device(rec);
    const float* dEnergy = device(energy);
    const std::uint32_t* dFlags = device(flags);
    double* partials = device(std::vector<double>(12 * particles::sumTaskChunks(n) + 2 * particles::kMaxSumTasks));
    double* single = device(std::vector<double>(1 + particles::sumPartialCount(n)));
    // No case yields -7, so a slot the pass leaves unwritten shows up, the empty task's included.
    double* out = device(std::vector<double>(cases.size(), -7.0));
    particles::SumTasks tasks;
    tasks.count = 0;
    tasks.chunks = 0;
    std::vector<double> want(cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const Want& w = cases[c];
      // Records hold four floats, so first = 17 moves the pointer by 68 floats; comp is passed on
      // separately.
      const void* in = w.mode == 2 ? static_cast<const void*>(dFlags + w.first)
                       : w.stride == 4 ? static_cast<const void*>(dRec + 4 * w.first)
                                       : static_cast<const void*>(dEnergy + w.first);
      particles::SumTask& q = tasks.task[tasks.count++];
      q.in = in;
      q.n = w.count;
      // Taken before the count grows below, so each task's partials begin where the previous
      // task's end.
      q.first = tasks.chunks;
      q.stride = w.stride;
      q.comp = w.comp;
      q.slot = static_cast<int>(c);
      q.mode = w.mode;
      tasks.chunks += particles::sumTaskChunks(w.count);
      double* partial = single + 1;
      if (w.mode == 2) particles::kernelParticleCount(static_cast<const std::uint32_t*>(in), w.count, partial, single, s);
      else if (w.mode == 1) particles::kernelParticleMax(static_cast<const float*>(in), w.count, partial, single, s);
      else particles::kernelParticleSum(static_cast<const float*>(in), w.count, w.stride, w.comp, partial, single, s);
      // The next case reuses the same buffer, so this result must be complete and copied out
      // before the loop goes on.
      gpu::rt::streamSynchronize(s);
      want[c] = host(single, 1)[0];
    }
    particles::kernelParticleSums(tasks, partials, out, s);
    gpu::rt::streamSynchronize(s);
    const std::vector<double> got = host(out, cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c)
      EXPECT_EQ(bits(got[c]), bits(want[c])) << "task " << c << ": " << got[c] << " against " << want[c];
    // The sums are the sums: the flags count and the plain sum of a short run.
    std::uint64_t ones = 0;
    for (std::uint32_t f : flags) ones += f;
    EXPECT_EQ(got[0], static_cast<double>(ones));
    double shortRun = 0.0;
    // Indices 5 to 259 are the 255 values of case 5, added left to right.
    for (std::uint64_t i = 5; i < 260; ++i) shortRun += energy[i];
    EXPECT_EQ(got[5], shortRun);
    EXPECT_EQ(got[6], 0.0) << "a task of no values writes 0";
    EXPECT_FALSE(getPendingTermination());
    gpu::rt::streamDestroy(s);
  }
  gpu::emu::configure("devices=1");
}

}  // namespace
