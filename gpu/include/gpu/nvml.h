#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/device_plan.h"

// Optional binding of the NVIDIA management library, opened at run time.
// Missing, stub ("/stubs/" in its path) or without nvmlInit: every query
// does nothing and leaves its outputs as they were.
class NvmlDynlink {
 public:
  NvmlDynlink();
  explicit NvmlDynlink(const std::string& library);
  ~NvmlDynlink();
  NvmlDynlink(const NvmlDynlink&) = delete;
  NvmlDynlink& operator=(const NvmlDynlink&) = delete;

  bool getStatus() const { return status; }
  static bool fileExists(const std::string& path);

  void nvmlGetSystemInfo(char* driver, int driverLength, char* nvml, int nvmlLength);
  void nvmlGetDeviceInfo(int pciBus, std::uint64_t* freeMb, std::int32_t* found);
  void nvmlGetProcInfo(int pciBus, std::uint64_t* usedMb);
  void nvmlComplementDeviceInfo(std::vector<DevicePlan>& plans);
  void nvmlGetEccInfo(int pciBus, std::int32_t* mode, std::int32_t counterType, std::uint64_t* corrected,
                      std::uint64_t* uncorrected);

  struct Api;

 private:
  void open(const std::string& library);
  bool status = false;
  void* handle = nullptr;
  Api* api = nullptr;
};
