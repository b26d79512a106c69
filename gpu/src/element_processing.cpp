#include "gpu/element_processing.h"

#include <algorithm>
#include <utility>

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

void ElementProcessing::allocateMemory() {
  // The element arrays belong to the element kernels, which this build does
  // not have; nothing is allocated.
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
