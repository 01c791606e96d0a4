#include <string>
#include <utility>

#include "host/errors.h"
#include "mipapi_writer/mipapi_writer.h"

namespace zolmo {

host::logging::Logger& mipapi_logger() { return host::logging::get_logger("zolmo.mipapi_writer"); }

IteratorMap::IteratorMap(std::initializer_list<Binding> bindings) {
  for (const Binding& binding : bindings) set(binding.first, binding.second);
}

const std::string* IteratorMap::find(std::string_view name) const {
  for (const Binding& binding : bindings_)
    if (binding.first == name) return &binding.second;
  return nullptr;
}

void IteratorMap::set(std::string_view name, std::string text) {
  for (Binding& binding : bindings_) {
    if (binding.first == name) {
      binding.second = std::move(text);
      return;
    }
  }
  bindings_.emplace_back(std::string(name), std::move(text));
}

bool IteratorMap::erase(std::string_view name) {
  for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
    if (it->first == name) {
      bindings_.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

// Inline parameters of the model join the data under their names; data always wins, and of
// several inline declarations of one name the first does.
void merge_inline_parameters(const Value& ast, host::Dict& data) {
  const Value* declarations = ast.is_dict() ? ast.find("declarations") : nullptr;
  if (!declarations) return;
  for (const Value& decl : host::iteration_items(*declarations)) {
    if (!decl.is_dict() || decl.get("type") != Value("parameter_inline")) continue;
    const Value& name = decl.at("name");
    if (!data.contains(name)) data.set(name, decl.get("value"));
  }
}

}  // namespace

GurobiCodeGenerator::GurobiCodeGenerator(Value ast_, Value data_dict_)
    : ast(std::move(ast_)), data_dict(data_dict_.is_none() ? Value::dict() : data_dict_.as_dict().copy()) {
  merge_inline_parameters(ast, data_dict.as_dict());
  _add_code_line = [this](const std::string& line) { _add_code_line_impl(line); };
}

void GurobiCodeGenerator::_add_code_line_impl(const std::string& line) {
  std::string indented(static_cast<std::size_t>(indent_level) * 4, ' ');
  indented += line;
  gurobi_code_lines.push_back(std::move(indented));
}

}  // namespace zolmo
