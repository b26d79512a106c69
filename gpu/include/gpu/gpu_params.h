#pragma once

#include <cstdint>

class Timer;

// Per-device node buffers and settings handed to every element block.
struct GlobalInitParam {
  double* nodeBufferA;
  double* nodeBufferB;
  std::int32_t* nodeIntBufferA;
  std::int32_t* nodeIntBufferB;
  Timer* transferTimer;
  std::int32_t debugOptions;
  std::int32_t modelVersion;
};

// Creation record of an element-processing module (one element type), as
// gpu_element_processing_create_ fills it. Pointer fields are non-owning views
// of data-store segments.
struct ElemProcessInitParam {
  std::int32_t* node;
  double* dxi_dy;
  double* ini_fmat;
  double* uinv;
  double* inivol;
  double* shape_derivatives;
  double* ip_coords;
  double* ip_weights;
  double* umat;
  double* stress;
  double* strain;
  double* size_sf;
  double* esize;
  double* stiffness;
  double* history;
  float* damp_data;
  float* damp_stress;
  std::int32_t* lc_idat;
  double* lc_rdat;
  double* lc_val;
  std::int32_t* pid;
  std::int32_t* number_of_state_variables;
  std::int32_t* damage_location_2;
  std::int32_t* damage_location_4;
  std::int32_t* damage_location_5;
  std::int32_t* location_of_temperature;
  std::int32_t* location_of_plastic_strain_level;
  std::int32_t* part_matid;
  std::int32_t* mat_type;
  double* part_rdata;
  std::int32_t* part_eosid;
  std::int64_t* lochis;
  std::int32_t numElements;
  std::int32_t numElementsLow;
  std::int32_t materialOnGpu;
  std::int32_t nodesPerElement;
  std::int32_t pointsPerElement;
  std::int32_t numNodes;
  std::int32_t global19;
  std::int32_t numMaterials;
  std::int32_t elementOffset;
  std::int32_t global507;
  std::int32_t nodeSplitting;
};

// Per-step records of the element work, as the entry points fill them.
struct DefgradRuntimeParam {
  std::int32_t* fail;
  double* node_coord;
  double* esize;
  double* dxi_dx;
  double* volume;
  double* deps;
  double* history;
};

struct StressParam {
  std::int32_t* fail;
  double* stress;
  double* rmat;
  double* stiffness;
  double* mat_parm;
  double* eos_parm;
  double* eosdata;  // pressure at point k, energy at eosStride + k
  float* gpu_dmg;
  std::int32_t global207;
  std::int32_t global1111;
  double previousTimeStep;
  double timeStep;
  double time;
  std::int64_t eosStride;  // points of the family
};

struct InternalForcesParam {
  double* stress;
  double* strain;
  double* fmat;
  double* rmat;
  double* history;
  double time;
  double timeStep;
  double global11637;
};

struct SmoothPressureParam {
  std::int32_t rebuild;
};
