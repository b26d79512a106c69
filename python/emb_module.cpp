/*
 * Gives embedded Python the korvane module and lets the host capture sys.stdout or sys.stderr.
 * Each module function parses its Python arguments into a CallbackRequest, sends it through
 * g_transport and turns the CallbackResult into a Python object or an exception. Argument checks
 * beyond type and number are left to the side that answers. Stream capture puts a small Python
 * object in place of the stream and passes written text to a C++ function until release restores
 * the original. Callers must hold the interpreter lock, as everything here uses the Python C API.
 */
#include "python/emb_module.h"

#include <utility>
#include <vector>

namespace emb {

namespace {

// Never null, because set_module_transport replaces a null with dispatch_callback; ask calls it
// without a test.
Transport g_transport = dispatch_callback;

PyObject* ask(const CallbackRequest& q) { return callback_result_to_pyobject(g_transport(q)); }

PyObject* k_table(PyObject*, PyObject* args) {
  int id = 0, a = 0, b = 0;
  if (!PyArg_ParseTuple(args, "iii", &id, &a, &b)) return nullptr;
  CallbackRequest q;
  q.request = 1;
  q.integers = {id, a, b};
  return ask(q);
}

PyObject* k_path(PyObject*, PyObject* args) {
  int id = 0, relative = 0;
  double s = 0.0;
  if (!PyArg_ParseTuple(args, "idi", &id, &s, &relative)) return nullptr;
  CallbackRequest q;
  q.request = 2;
  q.integers = {id, relative};
  q.reals = {s};
  return ask(q);
}

PyObject* curve_request(PyObject* args, int request) {
  int id = 0;
  double v[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // Only the curve number is required. Values not given keep their 0.0, so curve(5, 0.1) sends the
  // integer 5 and the reals 0.1, 0, 0, 0, 0, 0, which meets the answering side's demand for
  // exactly six.
  if (!PyArg_ParseTuple(args, "id|ddddd", &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5])) return nullptr;
  CallbackRequest q;
  q.request = request;
  q.integers = {id};
  q.reals.assign(v, v + 6);
  return ask(q);
}

PyObject* k_curve(PyObject*, PyObject* args) { return curve_request(args, 3); }
PyObject* k_curve_internal(PyObject*, PyObject* args) { return curve_request(args, 4); }

PyObject* string_request(PyObject* args, int request) {
  const char* a = nullptr;
  const char* b = nullptr;
  const bool two = request == 6;
  // The "s" format raises an exception for text with an embedded zero character, so such content
  // cannot be sent by write_file.
  if (two ? !PyArg_ParseTuple(args, "ss", &a, &b) : !PyArg_ParseTuple(args, "s", &a)) return nullptr;
  CallbackRequest q;
  q.request = request;
  // The parsed pointers belong to the Python argument objects, so the text is copied into the
  // request.
  q.strings.emplace_back(a);
  if (two) q.strings.emplace_back(b);
  return ask(q);
}

PyObject* k_parameter(PyObject*, PyObject* args) { return string_request(args, 5); }
PyObject* k_write_file(PyObject*, PyObject* args) { return string_request(args, 6); }
PyObject* k_read_file(PyObject*, PyObject* args) { return string_request(args, 7); }

PyMethodDef EmbMethods[] = {
    {"table", k_table, METH_VARARGS, "Load table value"},
    {"path", k_path, METH_VARARGS, "Load path coordinate"},
    {"curve", k_curve, METH_VARARGS, "Load function with user cid"},
    {"function", k_curve, METH_VARARGS, "Load function with user cid"},
    {"curve_internal", k_curve_internal, METH_VARARGS, "Load function with internal cid"},
    {"function_internal", k_curve_internal, METH_VARARGS, "Load function with internal cid"},
    {"parameter", k_parameter, METH_VARARGS, "Get parameter"},
    {"write_file", k_write_file, METH_VARARGS, "Write content to file"},
    {"read_file", k_read_file, METH_VARARGS, "Read content from file"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef embmodule = {PyModuleDef_HEAD_INIT, "korvane", nullptr, -1, EmbMethods,
                         nullptr, nullptr, nullptr, nullptr};

// ---------------------------------------------------------- stream capture

struct Stdout {
  PyObject_HEAD
  std::function<void(const std::string&)>* sink;
};

PyObject* Stdout_write(PyObject* self, PyObject* args) {
  auto* s = reinterpret_cast<Stdout*>(self);
  // With no sink, or an empty function as the sink, the text is dropped and 0 is returned without
  // looking at the arguments.
  if (!s->sink || !*s->sink) return PyLong_FromLong(0);
  const char* text = nullptr;
  Py_ssize_t n = 0;
  if (!PyArg_ParseTuple(args, "s#", &text, &n)) return nullptr;
  (*s->sink)(std::string(text, static_cast<std::size_t>(n)));
  return PyLong_FromSsize_t(n);
}

PyObject* Stdout_flush(PyObject*, PyObject*) { Py_RETURN_NONE; }

// The sink is a raw owning pointer because Python allocates the object and runs no C++ destructor
// for it. Deleting a null sink does nothing, which covers an object created from a script and
// never given one.
void Stdout_dealloc(PyObject* self) {
  auto* s = reinterpret_cast<Stdout*>(self);
  delete s->sink;
  s->sink = nullptr;
  Py_TYPE(self)->tp_free(self);
}

PyMethodDef Stdout_methods[] = {
    {"write", Stdout_write, METH_VARARGS, "sys.stdout.write"},
    {"flush", Stdout_flush, METH_NOARGS, "sys.stdout.flush"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject StdoutType{};

bool stdout_type_ready() {
  // The name doubles as the mark that the fields are filled in, so they are set once although both
  // capture and PyInit_emb call this. PyType_Ready may be repeated on a type that is already
  // ready.
  if (!StdoutType.tp_name) {
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&StdoutType), 1);
    StdoutType.tp_name = "korvane.StdoutType";
    StdoutType.tp_basicsize = sizeof(Stdout);
    StdoutType.tp_dealloc = Stdout_dealloc;
    StdoutType.tp_flags = Py_TPFLAGS_DEFAULT;
    StdoutType.tp_doc = "korvane.Stdout objects";
    StdoutType.tp_methods = Stdout_methods;
    StdoutType.tp_new = PyType_GenericNew;
  }
  return PyType_Ready(&StdoutType) >= 0;
}

PyObject* g_stdout = nullptr;        // the capture object
PyObject* g_stdout_saved = nullptr;  // the stream it replaced
const char* g_stream = nullptr;      // "stderr" or "stdout"

// Saves the current stream only on the first capture. Capturing the same stream again before
// release just swaps the sink, so the saved stream stays the real one and not the capture object.
void capture(const char* stream, std::function<void(const std::string&)> sink) {
  if (!g_stdout) {
    if (!stdout_type_ready()) {
      PyErr_Clear();
      return;
    }
    g_stdout_saved = PySys_GetObject(stream);  // borrowed
    // PySys_GetObject lends its reference, and replacing the stream drops the one sys holds;
    // without a reference of its own the saved stream could be freed before release.
    Py_XINCREF(g_stdout_saved);
    // The allocation comes back zero-filled, so sink starts as null and the delete below is valid
    // on first use.
    g_stdout = StdoutType.tp_alloc(&StdoutType, 0);
    if (!g_stdout) {
      PyErr_Clear();
      Py_CLEAR(g_stdout_saved);
      return;
    }
    g_stream = stream;
  }
  auto* s = reinterpret_cast<Stdout*>(g_stdout);
  delete s->sink;
  s->sink = new std::function<void(const std::string&)>(std::move(sink));
  PySys_SetObject(stream, g_stdout);
}

void release(const char* stream) {
  // The stream goes back into sys before either reference is dropped. Without a prior capture all
  // pointers are null and the call changes nothing.
  if (g_stdout_saved) PySys_SetObject(g_stream ? g_stream : stream, g_stdout_saved);
  Py_CLEAR(g_stdout_saved);
  Py_CLEAR(g_stdout);
  g_stream = nullptr;
}

}  // namespace

void set_module_transport(Transport transport) { g_transport = transport ? transport : dispatch_callback; }

PyObject* callback_result_to_pyobject(const CallbackResult& r) {
  // An error takes precedence over the kind and reaches the script as PermissionError, whatever
  // the cause was.
  if (!r.error.empty()) {
    PyErr_SetString(PyExc_PermissionError, r.error.c_str());
    return nullptr;
  }
  switch (r.kind) {
    case 1: return PyFloat_FromDouble(r.real);
    case 2: return PyLong_FromLong(r.integer);
    // Strict decoding makes a file that is not valid UTF-8 raise an exception in the script
    // instead of returning altered text.
    case 3: return PyUnicode_DecodeUTF8(r.text.data(), static_cast<Py_ssize_t>(r.text.size()), "strict");
    case 4:
    case 5: {
      const std::size_t n = r.kind == 4 ? r.reals.size() : r.integers.size();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = r.kind == 4 ? PyFloat_FromDouble(r.reals[i]) : PyLong_FromLong(r.integers[i]);
        if (!item) {
          Py_DECREF(list);
          return nullptr;
        }
        // The list takes over the item's reference, so items are not released one by one; dropping
        // a half-filled list on failure frees those already stored.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
      }
      return list;
    }
    // Kind 0, as returned by a successful write_file, becomes None.
    default: Py_RETURN_NONE;
  }
}

PyObject* PyInit_emb() {
  g_stdout = nullptr;
  g_stdout_saved = nullptr;
  if (!stdout_type_ready()) return nullptr;
  PyObject* m = PyModule_Create2(&embmodule, 1013);
  if (!m) return nullptr;
  // PyModule_AddObject takes over a reference only when it succeeds, so one is added beforehand
  // and given back by hand on failure.
  Py_INCREF(&StdoutType);
  if (PyModule_AddObject(m, "Stdout", reinterpret_cast<PyObject*>(&StdoutType)) < 0) {
    Py_DECREF(&StdoutType);
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}

void set_stderr(std::function<void(const std::string&)> sink) { capture("stderr", std::move(sink)); }
void reset_stderr() { release("stderr"); }
void set_stdout(std::function<void(const std::string&)> sink) { capture("stdout", std::move(sink)); }
void reset_stdout() { release("stdout"); }

}  // namespace emb
