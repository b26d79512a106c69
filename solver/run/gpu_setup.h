// Creation of the GPU engine at the end of pre-processing and of its modules
// after the whole set-up.
#pragma once

// Creates the engine when any GPU switch (iglobal words 30 to 37) is on.
void create_gpu_engine();
// Creates the modules the GPU switches ask for, has the engine plan, size
// and allocate them, then refuses a model whose GPU work this build cannot
// run. Nothing in a model-check run or without an engine.
void create_gpu_modules();
