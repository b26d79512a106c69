// The flat entry points through which the solver core drives the GPU engine.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gpu/device_handler.h"
#include "gpu/gpu_entry.h"
#include "gpu/gpu_error.h"
#include "gpu/korvane_solver.h"
#include "gpu/runtime.h"

namespace {
std::string text(const char* s) {
  if (!s) throw std::invalid_argument("GPU engine creation: missing text argument");
  return s;
}
}  // namespace

extern "C" void gpu_create_(int32_t& nodes, const char* version, const char* outputFolder, const char* userLibrary,
                            int32_t& devices, int32_t& requestedDevice, int32_t& priority, int32_t* deviceTable,
                            int32_t* memoryCaps, int32_t& debugBits, int32_t& modelVersion, int32_t& benchmark,
                            int32_t& runLog, int32_t* stopRequest) {
  std::string library = text(userLibrary), folder = text(outputFolder), engine = text(version);
  auto solver = std::make_unique<KorvaneSolver>(nodes, static_cast<std::uint64_t>(std::max(devices, 0)), deviceTable,
                                                requestedDevice, priority, memoryCaps, debugBits, modelVersion,
                                                benchmark, runLog, engine, folder, library, stopRequest);
  delete korvane_solver;
  korvane_solver = solver.release();
  static bool registered = false;
  if (!registered) std::atexit(gpu_print_remaining_buffer_);
  registered = true;
}

extern "C" void gpu_destroy_() {
  if (!korvane_solver) return;
  KorvaneSolver* s = korvane_solver;
  korvane_solver = nullptr;
  delete s;
  // A failure reported while the engine released its memory ends the run;
  // no result output is written from released modules.
  if (getPendingTermination()) gpu::stopRun(1);
}

extern "C" void gpu_print_remaining_buffer_() {
  if (korvane_solver) korvane_solver->printRemainingBuffer();
}

extern "C" void gpu_element_processing_create_(
    int32_t& type, int32_t* node, double* dxi_dy, double* ini_fmat, double* uinv, double* inivol,
    double* shape_derivatives, double* ip_coords, double* ip_weights, double* umat, double* stress, double* strain,
    double* size_sf, double* esize, double* stiffness, double* history, float* damp_data, float* damp_stress,
    int32_t* lc_idat, double* lc_rdat, double* lc_val, int32_t* pid, int32_t* nsv, int32_t* damage2,
    int32_t* damage4, int32_t* damage5, int32_t* temperature, int32_t* plastic, int32_t* part_matid,
    int32_t* mat_type, double* part_rdata, int32_t* part_eosid, int64_t* lochis, int32_t& elements,
    int32_t& elementsLow, int32_t& materialOnGpu, int32_t& nodesPerElement, int32_t& pointsPerElement,
    int32_t& nodes, int32_t& global19, int32_t& materials, int32_t& offset, int32_t& global507,
    int32_t& nodeSplitting) {
  if (!korvane_solver) return;
  const ElemProcessInitParam init{node,      dxi_dy,       ini_fmat,       uinv,        inivol,   shape_derivatives,
                                  ip_coords, ip_weights,   umat,           stress,      strain,   size_sf,
                                  esize,     stiffness,    history,        damp_data,   damp_stress, lc_idat,
                                  lc_rdat,   lc_val,       pid,            nsv,         damage2,  damage4,
                                  damage5,   temperature,  plastic,        part_matid,  mat_type, part_rdata,
                                  part_eosid, lochis,      elements,       elementsLow, materialOnGpu,
                                  nodesPerElement, pointsPerElement, nodes, global19, materials, offset, global507,
                                  nodeSplitting};
  korvane_solver->createElementProcessing(type, init);
}

extern "C" void gpu_allocate_set_memory_() {
  if (korvane_solver) korvane_solver->setAndAllocateMemory();
}

extern "C" void gpu_get_allocated_gpu_memory_(int32_t& mib) {
  if (korvane_solver) mib += static_cast<int32_t>(korvane_solver->getTotalAllocatedSize());
}

extern "C" void gpu_set_init_coord_(double* coords) {
  if (korvane_solver) korvane_solver->setInitCoord(coords);
}

extern "C" void gpu_set_node_split_(int32_t* map) {
  if (korvane_solver) korvane_solver->setNodeMapping(map);
}

extern "C" void gpu_set_init_force_() {
  if (korvane_solver) korvane_solver->setInitForce();
}

extern "C" void gpu_get_total_force_(double* force, double& dampingEnergy) {
  if (korvane_solver) korvane_solver->getTotalForce(force, dampingEnergy);
}

extern "C" void gpu_internal_forces_sync_(double* force) {
  if (korvane_solver) korvane_solver->getTotalForceSync(force);
}

extern "C" void gpu_get_memory_element_double_(int32_t& type, int32_t& kind, int32_t& element, double* values) {
  if (korvane_solver) korvane_solver->getElementProcessingElement(type, kind, element, values);
}
extern "C" void gpu_get_memory_double_(int32_t& type, int32_t& kind, double* dest) {
  if (korvane_solver) korvane_solver->getElementProcessingArray(type, kind, dest);
}
const double* gpu_memory_double_in_place(int32_t type, int32_t kind) {
  return korvane_solver ? korvane_solver->elementProcessingArrayOnHost(type, kind) : nullptr;
}
void gpu_host_copy_given_back(int32_t type, int32_t kind) {
  if (korvane_solver) korvane_solver->elementProcessingHostCopyGivenBack(type, kind);
}
bool gpu_element_arrays_returned(int32_t type) {
  return korvane_solver != nullptr && korvane_solver->elementProcessingArraysReturned(type);
}
extern "C" void gpu_get_memory_float_(int32_t& type, int32_t& kind, float* dest) {
  if (korvane_solver) korvane_solver->getElementProcessingArray(type, kind, dest);
}
extern "C" void gpu_set_memory_double_(int32_t& type, int32_t& kind, double* src) {
  if (korvane_solver) korvane_solver->setElementProcessingArray(type, kind, src);
}
extern "C" void gpu_set_memory_float_(int32_t& type, int32_t& kind, float* src) {
  if (korvane_solver) korvane_solver->setElementProcessingArray(type, kind, src);
}

extern "C" void gpu_rotation_read_next_(int32_t& read) {
  if (korvane_solver) korvane_solver->setRotationReadNext(read != 0);
}

extern "C" void gpu_strains_rotations_run_(int32_t& type, int32_t* fail, double* coord, double* esize,
                                           double* dxi_dx, double* volume, double* deps, double* history) {
  if (korvane_solver)
    korvane_solver->runElementStrainsRotations(type, DefgradRuntimeParam{fail, coord, esize, dxi_dx, volume, deps, history});
}

extern "C" void gpu_pressure_smoothing_run_(int32_t& rebuild) {
  if (korvane_solver) korvane_solver->runElementPressureSmoothing(SmoothPressureParam{rebuild});
}

extern "C" void gpu_stress_update_run_(int32_t& type, int32_t* fail, double* stress, double* rmat, double* stiffness,
                                       double* mat_parm, double* eos_parm, double* eosdata, float* gpu_dmg,
                                       int32_t& global207, int32_t& global1111, double& previousTimeStep,
                                       double& timeStep, double& time, int64_t& eosStride) {
  if (korvane_solver)
    korvane_solver->runElementStressUpdate(type, StressParam{fail, stress, rmat, stiffness, mat_parm, eos_parm, eosdata,
                                                             gpu_dmg, global207, global1111, previousTimeStep,
                                                             timeStep, time, eosStride});
}

extern "C" void gpu_internal_forces_run_(int32_t& type, double* stress, double* strain, double* fmat, double* rmat,
                                         double* history, double& time, double& timeStep, double& global11637) {
  if (korvane_solver)
    korvane_solver->runElementForces(type, InternalForcesParam{stress, strain, fmat, rmat, history, time, timeStep,
                                                               global11637});
}

void gpu_set_stop_hook(void (*hook)(int)) { gpu::setStopHook(hook); }

bool gpu_engine_created() { return korvane_solver != nullptr; }

bool gpu_engine_exists() { return korvane_solver != nullptr && !korvane_solver->ids().empty(); }

extern "C" void gpu_check_cuda_compatibility_() { checkCudaCompatibility(); }

extern "C" void gpu_device_free_memory_(int32_t& device, int64_t& bytes, int32_t& host) {
  bytes = 0;
#ifdef KORVANE_CUDA
  host = 0;
#else
  host = 1;
#endif
  int n = 0;
  // No device, or a driver too old (the planner reports both): nothing
  // known; any other failure is reported as every device call's is.
  const gpu::rt::Status s = gpu::rt::getDeviceCount(&n);
  if (s == gpu::rt::errorNoDevice || s == gpu::rt::errorInsufficientDriver) {
    gpu::rt::getLastError();
    return;
  }
  GPU_CHECK(s);
  if (s != gpu::rt::success) return;
  DeviceHandler handler;
  for (int i = 0; i < n; ++i) {
    if (device >= 0 && i != device) continue;
    gpu::rt::DeviceProps p{};
    if (gpu::rt::getDeviceProperties(&p, i) != gpu::rt::success || !deviceUsable(p.major, p.minor)) {
      gpu::rt::getLastError();
      continue;
    }
    std::uint64_t free = 0, used = 0;
    handler.getDeviceInfo(i, &free, &used);
    bytes += static_cast<int64_t>(free);
  }
}


extern "C" void gpu_list_available_gpus_() {
  DeviceHandler handler;
  std::vector<DevicePlan> all;
  handler.getAllDevices(all, 0);  // no device at all: message and status 1
  if (!all.empty()) {
    int runtime = 0, driver = 0;
    if (gpu::rt::runtimeGetVersion(&runtime) != gpu::rt::success) runtime = 0;
    if (gpu::rt::driverGetVersion(&driver) != gpu::rt::success) driver = 0;
    if (runtime != 0 || driver != 0) {
      std::printf(" CUDA info:\n");
      if (runtime) std::printf("  CUDA (runtime): %d.%d\n", runtime / 1000, (runtime % 100) / 10);
      if (driver) std::printf("  CUDA (driver):  %d.%d\n", driver / 1000, (driver % 100) / 10);
      std::printf("\n");
    }
    std::printf(" Available GPUs:\n\n");
    for (const DevicePlan& d : all) {
      std::string suffix;
      if (d.kernel_timeout == 1) {
        suffix = "(unsafe)";
      } else if (all.size() > 1) {
        const std::vector<int> peers = handler.getPeerDevices(d, all);
        if (!peers.empty()) {
          suffix = peers.size() == 1 ? "(P2P access with device " : "(P2P access with devices ";
          for (std::size_t k = 0; k < peers.size(); ++k) suffix += (k ? ", " : "") + std::to_string(peers[k]);
          suffix += ")";
        }
      }
      std::printf("  Device %d: %5zu MB [%s] %s\n", d.device, static_cast<std::size_t>(d.free_mb), d.name,
                  suffix.c_str());
    }
  }
  std::fflush(stdout);
  std::exit(0);
}

