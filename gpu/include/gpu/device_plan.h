#pragma once

#include <cstdint>

// One CUDA device as the planner and every GPU module see it; copied by value.
struct DevicePlan {
  char name[256];
  std::int32_t device;
  std::int32_t pci_bus_id;
  std::uint64_t free_mb;
  std::uint64_t used_mb;
  std::uint64_t memory_cap_mb;
  std::int32_t kernel_timeout;
  std::int32_t major;
  std::int32_t minor;
  std::int32_t performance;
  std::int32_t process_count;
  std::int32_t peers[4];
  std::int32_t p2p_score;
  std::int32_t link_width;
  std::uint64_t mem_alignment;
};
