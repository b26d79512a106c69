// Whether a model fits the machine, checked from its counts before the
// set-up builds it: the memory its set-up and first result frame take, on
// the host and on the GPU engine's devices, against what the process may
// hold, the address space it may take and what the devices have free.
#pragma once
#include <string>

#include "solver/store/database_memory.h"

namespace preprocess {

// The model as the keyword store holds it, with the nodes, hexahedra and
// prisms a generator is about to add.
ModelSize model_size_of_records(double more_nodes = 0.0, double more_hexahedra = 0.0, double more_prisms = 0.0);
// The model as the element tables count it (after element order changes).
ModelSize model_size_of_tables();

// Empty when a model of this size fits (with its linear hexahedra forming
// their points' derivatives in every step where it fits only so); otherwise
// what it takes and what the machine (and the devices) allow, for the
// message's detail.
std::string model_memory_shortfall(const ModelSize& size);

// Whether the linear hexahedra of a model of this size keep no points'
// derivatives on the host: where the run's element work goes to the GPU
// engine (which keeps its own), where the run on the CPU path has linear
// hexahedra of elastic or Johnson-Cook materials for its only elements
// (stepped batch by batch), or where the model fits only with its force
// pass forming them again in every step; never with a powder-burn material.
// A force pass that forms them takes longer; the results are the same.
bool hexl_derivatives_formed(const ModelSize& size);
// Whether the model fits with its linear hexahedra keeping their points'
// derivatives.
bool hexl_derivatives_fit(ModelSize size);

// After the element orders are set: a model that does not fit stops at the
// element command that holds most of its elements, or at the order change
// when the model fits without it (`linear`: its size before the change).
void refuse_model_beyond_memory(const ModelSize& linear);

}  // namespace preprocess
