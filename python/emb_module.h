#pragma once

// The built-in module "korvane" that scripts import, and the capture of the
// interpreter's output streams. The same module serves the in-process
// interpreter (requests answered here) and the sandboxed worker (requests
// forwarded to the solver through the transport).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <string>

#include "python/emb.h"

namespace emb {

// Carries one request to whoever answers it; dispatch_callback by default.
using Transport = CallbackResult (*)(const CallbackRequest&);
void set_module_transport(Transport transport);

// Initialisation function of the built-in module "korvane".
PyObject* PyInit_emb();

// A refused request becomes a PermissionError; kinds 1 to 5 become float,
// int, str, list of floats and list of ints; anything else None.
PyObject* callback_result_to_pyobject(const CallbackResult& result);

// Capture of sys.stderr / sys.stdout: every text written goes to the sink.
// One stream at a time.
void set_stderr(std::function<void(const std::string&)> sink);
void reset_stderr();
void set_stdout(std::function<void(const std::string&)> sink);
void reset_stdout();

}  // namespace emb
