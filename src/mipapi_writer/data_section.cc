#include "mipapi_writer/mipapi_writer.h"

namespace zolmo {

// The least data section: the section's header line, and no parameter written as a
// dictionary, so every parameter is written by its declaration.
void GurobiCodeGenerator::_generate_data_declarations(const Value& /*data_dict*/) {
  dict_params.emplace();
  if (!tuple_types) tuple_types = Value::dict();
  _add_code_line("# Data from .dat file");
}

}  // namespace zolmo
