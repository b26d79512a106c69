// libFuzzer target: the KBM reader on arbitrary file contents, with every
// element type asked for, so that every record kind is parsed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/kbm.h"
#include "tests/fuzz/stop_guard.h"

namespace {

using namespace Korvane::KBM;

// Registers a reader callback for one element type. It adds the last node number of each element
// handed over, so the final entry of the node array is read as well as the record count used. The
// caller's sum is captured by reference and must outlive the read.
template <class E>
void watch(BinaryMeshReader& r, std::uint64_t& sum) {
  r.setElementCallback<E>([&sum](const E* e, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k) sum += static_cast<std::uint32_t>(e[k].nodes[E::kNodes - 1]);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("kbm", 0);
  if (fd < 0) return 0;
  // The file is shared by all inputs, so it is cut to zero first: after 100 bytes, an input of 40
  // would otherwise keep 60 old ones.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  BinaryMeshReader r;
  if (!r.open("/proc/self/fd/" + std::to_string(fd))) return 0;
  std::uint64_t sum = 0;
  r.setNodeCallback([&sum](const Node* n, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k) sum += static_cast<std::uint32_t>(n[k].id);
  });
  watch<LinearTet>(r, sum);
  watch<LinearPrism>(r, sum);
  watch<LinearHex>(r, sum);
  watch<QuadraticTet>(r, sum);
  watch<QuadraticPrism>(r, sum);
  watch<QuadraticHex>(r, sum);
  watch<CubicTet>(r, sum);
  watch<CubicPrism>(r, sum);
  watch<CubicHex>(r, sum);
  watch<Triangle>(r, sum);
  watch<Quad>(r, sum);
  (void)r.read();
  return sum == 0x5eed ? 0 : 0;
}
