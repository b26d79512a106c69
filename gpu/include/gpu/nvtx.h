#pragma once

// Named ranges for profilers: NVTX on the CUDA back end when its headers are
// present, nothing on the host back end.
#if defined(KORVANE_CUDA) && __has_include(<nvtx3/nvToolsExt.h>)
#include <nvtx3/nvToolsExt.h>
#define KORVANE_HAS_NVTX 1
#endif

namespace gpu {

class ProfileRange {
 public:
  explicit ProfileRange([[maybe_unused]] const char* name) {
#if defined(KORVANE_HAS_NVTX)
    nvtxRangePushA(name);
#endif
  }
  ~ProfileRange() {
#if defined(KORVANE_HAS_NVTX)
    nvtxRangePop();
#endif
  }
  ProfileRange(const ProfileRange&) = delete;
  ProfileRange& operator=(const ProfileRange&) = delete;
};

}  // namespace gpu
