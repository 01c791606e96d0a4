#include "colmatrix_writer/matrix_root.h"

#include "host/errors.h"

namespace zolmo {

SciPyCodeGeneratorBase::SciPyCodeGeneratorBase(host::Value ast_in, host::Value data_dict_in)
    : ast(std::move(ast_in)),
      data_dict(data_dict_in.truthy() ? std::move(data_dict_in) : host::Value::dict()),
      integrality(std::vector<int>()),
      tuple_types(host::Value::dict()),
      _var_indices(host::Value::dict()) {}

std::string SciPyCodeGeneratorBase::generate_code() {
  throw host::NotImplementedError("Subclasses must implement generate_code()");
}

}  // namespace zolmo
