// Hands out a matrix generator by mode name, and gathers what a caller needs to build one
// and to catch its faults.
#pragma once

#include <memory>

#include "colmatrix_writer/colmatrix_writer.h"
#include "host/value.h"
#include "support/fault_report.h"
#include "colmatrix_writer/matrix_root.h"

namespace zolmo {

// The generator for `mode`; "csc" is the only mode. ValueError "Unknown mode: <mode>".
std::unique_ptr<SciPyCSCCodeGenerator> SciPyCodeGenerator(host::Value ast, host::Value data_dict = host::Value(),
                                                          const host::Value& mode = host::Value("csc"));

}  // namespace zolmo
