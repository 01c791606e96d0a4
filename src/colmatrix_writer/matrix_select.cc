/*
 * Compares the mode with "csc" before moving both inputs into a new generator, so a refused mode
 * constructs nothing and otherwise constructor exceptions reach the caller.
 */
#include "colmatrix_writer/matrix_select.h"

#include "host/errors.h"
#include "host/text.h"

namespace zolmo {

std::unique_ptr<SciPyCSCCodeGenerator> SciPyCodeGenerator(host::Value ast, host::Value data_dict,
                                                          const host::Value& mode) {
  if (mode != host::Value("csc")) throw host::ValueError("Unknown mode: " + host::str(mode));
  return std::make_unique<SciPyCSCCodeGenerator>(std::move(ast), std::move(data_dict));
}

}  // namespace zolmo
