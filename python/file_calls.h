// The module's calls on image files: tolvex-resize's pipeline on one file, and a decode.
#ifndef TOLVEX_PYTHON_FILE_CALLS_H
#define TOLVEX_PYTHON_FILE_CALLS_H

#include <pybind11/pybind11.h>

// Adds _resize_file, _read_image, ImageError and the pixel budget's calls to the module.
void AddFileCalls(pybind11::module_& module);

#endif
