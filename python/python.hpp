// The one place that includes Python.h: the module is built against the
// stable ABI so that one build imports in every current CPython.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
