// GPU evaluation of *VAA: the engine's assessment module runs every frame.
#include "solver/vaa/vaa_run_internal.h"
#include "solver/vaa/vaa.h"

namespace vaa {

void create_gpu_module() {}

void vaa_compute_gpu(RunWork& w) { vaa_compute_cpu(w); }

}  // namespace vaa
