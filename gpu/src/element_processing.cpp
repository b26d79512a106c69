#include "gpu/element_processing.h"

#include <algorithm>
#include <utility>

#include "gpu/element_forces.h"
#include "gpu/gpu_memory.h"

ElementProcessing::ElementProcessing(int elementType, int blockNumber, const ElemProcessInitParam& init,
                                     const GlobalInitParam& global, std::string userMaterialLibrary,
                                     std::string reportPath)
    : elementType(elementType),
      blockNumber(blockNumber),
      init(init),
      global(global),
      userMaterialLibrary(std::move(userMaterialLibrary)),
      reportPath(std::move(reportPath)) {}

std::uint64_t ElementProcessing::getAllocatedSize() {
  gpu_api::setPredictionMode(true);
  allocateMemory();
  gpu_api::setPredictionMode(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

std::uint64_t ElementProcessing::getSlotCount() const {
  const std::uint64_t points = std::uint64_t(std::max(0, init.numElements)) * std::max(0, init.pointsPerElement);
  return points * element::iforces::slotsPerThread(elementType);
}

void ElementProcessing::allocateMemory() {
  if (!element::forces::forcesBuiltFor(elementType) || init.numElements <= 0 || init.numNodes <= 0) return;
  const std::uint64_t slots = getSlotCount(), nodes = static_cast<std::uint64_t>(init.numNodes);
  const std::uint64_t links = std::uint64_t(init.numElements) * std::max(0, init.nodesPerElement);
  connectivity = static_cast<std::int32_t*>(__allocDevice(links, sizeof(std::int32_t), __FILE__, __LINE__));
  forceKey = static_cast<std::uint32_t*>(__allocDevice(slots, sizeof(std::uint32_t), __FILE__, __LINE__));
  forceSlot = static_cast<std::uint32_t*>(__allocDevice(slots, sizeof(std::uint32_t), __FILE__, __LINE__));
  forceSortedSlot = static_cast<std::uint32_t*>(__allocDevice(slots, sizeof(std::uint32_t), __FILE__, __LINE__));
  forceNodeStart = static_cast<std::uint32_t*>(__allocDevice(nodes, sizeof(std::uint32_t), __FILE__, __LINE__));
  forceNodeEnd = static_cast<std::uint32_t*>(__allocDevice(nodes, sizeof(std::uint32_t), __FILE__, __LINE__));
  slotForce = static_cast<double*>(__allocDevice(3 * slots, sizeof(double), __FILE__, __LINE__));
}

void ElementProcessing::setDeviceMemoryInit() {
  if (connectivity == nullptr || init.node == nullptr) return;
  const std::uint64_t per = static_cast<std::uint64_t>(init.nodesPerElement);
  __copyArrayHtoD(std::uint64_t(init.numElements) * per, sizeof(std::int32_t),
                  init.node + std::uint64_t(std::max(0, init.elementOffset)) * per, connectivity, __FILE__, __LINE__);
  if (!allocator) allocator = std::make_unique<CachedAllocator>();
  element::iforces::buildForceIndex(connectivity, forceKey, forceSlot, forceSortedSlot, forceNodeStart, forceNodeEnd,
                                    slotForce, static_cast<std::uint64_t>(init.numNodes),
                                    std::uint64_t(init.numElements) * init.pointsPerElement, elementType, *allocator);
}

void ElementProcessing::releaseMemory() {
  for (void* p : {static_cast<void*>(connectivity), static_cast<void*>(forceKey), static_cast<void*>(forceSlot),
                  static_cast<void*>(forceSortedSlot), static_cast<void*>(forceNodeStart),
                  static_cast<void*>(forceNodeEnd), static_cast<void*>(slotForce)})
    __freeDevice(p, __FILE__, __LINE__);
  connectivity = nullptr;
  forceKey = forceSlot = forceSortedSlot = forceNodeStart = forceNodeEnd = nullptr;
  slotForce = nullptr;
  allocator.reset();
}

ElemProcessInitParam ElementProcessingRepacker::repackInitParam(const ElemProcessInitParam& init, int, int first,
                                                               int count) const {
  ElemProcessInitParam cut = init;
  const int total = init.numElements + init.elementOffset;
  const int available = std::max(0, total - first);
  cut.numElements = std::clamp(count, 0, available);
  cut.numElementsLow = cut.numElements;
  cut.elementOffset = first;
  return cut;
}
