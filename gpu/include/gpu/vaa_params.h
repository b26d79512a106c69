#pragma once

// Records through which the solver core creates and runs the GPU module of
// the vulnerable area assessment (gpu/vaa.h).

#include <cstdint>

// Construction record. The solver core hands over its arrays; the lists the
// module would read from the data store (face node lists, element
// neighbours, integration points) are built by the solver core.
struct VaaInitParam {
  const std::int32_t* integerData = nullptr;  // ip_va_idata
  const float* scalarData = nullptr;          // ip_va_sdata
  const std::int32_t* curveInts = nullptr;    // ten words per curve
  const double* curveValues = nullptr;        // (abscissa, value) pairs
  const std::int32_t* familyFaces[9] = {};    // face numbers per element of families 1 to 9
  const std::int32_t* shellFaces = nullptr;
  const std::int32_t* faceExterior = nullptr;
  const std::int32_t* globalInts = nullptr;   // element counts of families 1 to 9 in words 1 to 9
  std::int32_t shellCount = 0, nodeCount = 0, faceCount = 0, curveCount = 0, materialCount = 0;
  std::int32_t faceEdgeCount = 0, vitalVolumeCount = 0, partSlots = 1, maskingOn = 0, fragmentsOn = 0;
  const std::int32_t* faceNodeStart = nullptr;  // faces + 1 positions (0-based)
  const std::int32_t* faceNodeList = nullptr;   // 0-based nodes
  const std::int32_t* neighbourStart[9] = {};   // per family: elements + 1 offsets of pairs
  const std::int32_t* neighbourList[9] = {};    // (element number, family) pairs
  const float* ipPosition[9] = {};              // three per integration point
  const float* ipDamage[9] = {};                // one per integration point
};

// Evaluation record: the solver core's result arrays (written) and inputs.
struct VaaParam {
  float* frameOrigins = nullptr;       // 3 per frame (ip_va_coord)
  float* frameAxes = nullptr;          // 6 per frame (ip_va_dir)
  float* damage = nullptr;             // V F N^2
  float* spallProbability = nullptr;   // V F N^2
  float* hitPoints = nullptr;          // 3 V F N^2
  std::int32_t* layerPointer = nullptr;  // V F N^2, running totals per volume on return
  std::int32_t* layerMaterial = nullptr;  // 10 V F N^2
  std::int32_t* layerPart = nullptr;
  float* layerThickness = nullptr;
  float* layerPath = nullptr;
  float* layerAngle = nullptr;
  const double* nodeCoordinates = nullptr;
  const std::int32_t* searchStart = nullptr;
  const std::int32_t* searchList = nullptr;
  const std::int32_t* face1 = nullptr;  // six per face
  const double* faceNormals = nullptr;
  const double* faceCenters = nullptr;
  const double* faceAreas = nullptr;
  const std::int32_t* edgeFaceStart = nullptr;  // cells + 1
  const std::int32_t* edgeFaceList = nullptr;
  const std::int32_t* edgeFaceMaterials = nullptr;  // one per face
  const float* edgeFaceProperties = nullptr;        // two per face
  const std::int32_t* elementIds = nullptr;
  const std::int32_t* elementTypes = nullptr;
  const std::int32_t* elementConnectivity = nullptr;
  const float* elementRha = nullptr;
  const float* materialData = nullptr;       // ten per material
  const std::int32_t* elementInfo = nullptr;  // four per assessment element
  const std::int32_t* elementPart = nullptr;  // internal part index per assessment element
  const std::int32_t* facePart = nullptr;     // fragment number of each face's owner
  const std::int32_t* faceElement = nullptr;  // assessment element owning each face, -1 none
  std::int32_t* integerData = nullptr;       // word 11 (index 10) written: stored layers
  const float* scalarData = nullptr;
  const float* angles = nullptr;             // psi, theta per frame (degrees)
  std::int32_t edgePropertyActive = 0;
  const std::int32_t* volumeParts = nullptr;   // vital volume v, part p at v (part slots) + p - 1
  const std::int32_t* armourParts = nullptr;   // by part index from 1
  const float* fragmentSensitivity = nullptr;
  double* volumeAreaTable = nullptr;           // 680400 per vital volume
  const std::int32_t* maskingParts = nullptr;  // by part index from 1
  std::int32_t vitalVolumeCount = 0;
  std::int32_t partSlots = 1;
  std::int32_t maskingOn = 0;
  std::int32_t fragmentsOn = 0;
  // The frame row of the run without vital volumes (psi and theta in radians).
  void (*frameSummary)(void* context, std::int64_t frame, double psi, double theta, const double* values) = nullptr;
  void* frameContext = nullptr;
  void (*pollCommands)() = nullptr;  // after every frame
};
