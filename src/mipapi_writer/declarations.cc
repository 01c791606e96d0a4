#include <string>
#include <unordered_map>
#include <vector>

#include "host/errors.h"
#include "mipapi_writer/mipapi_writer.h"

namespace zolmo {

// Positions of the declarations of each name, in list order, over one declaration list.
struct GurobiCodeGenerator::DeclarationIndex {
  const void* list = nullptr;
  std::size_t length = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
};

namespace {

const host::Items& declaration_list(const Value& ast) {
  static const host::Items kNone;
  const Value* declarations = ast.is_dict() ? ast.find("declarations") : nullptr;
  return declarations && declarations->is_sequence() ? declarations->items() : kNone;
}

}  // namespace

const GurobiCodeGenerator::DeclarationIndex& GurobiCodeGenerator::declaration_index() const {
  const host::Items& list = declaration_list(ast);
  if (_declaration_index && _declaration_index->list == &list && _declaration_index->length == list.size())
    return *_declaration_index;
  auto index = std::make_shared<DeclarationIndex>();
  index->list = &list;
  index->length = list.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& decl = list[i];
    if (!decl.is_dict()) continue;
    const Value* name = decl.find("name");
    if (name && name->is_str()) index->positions[name->as_str()].push_back(i);
  }
  _declaration_index = std::move(index);
  return *_declaration_index;
}

Value GurobiCodeGenerator::_find_declaration_by_name(std::string_view name) const {
  const DeclarationIndex& index = declaration_index();
  auto found = index.positions.find(std::string(name));
  if (found == index.positions.end()) return Value();
  return declaration_list(ast)[found->second.front()];
}

Value GurobiCodeGenerator::_find_declaration_by_name(std::string_view name,
                                                     std::initializer_list<std::string_view> types) const {
  const DeclarationIndex& index = declaration_index();
  auto found = index.positions.find(std::string(name));
  if (found == index.positions.end()) return Value();
  const host::Items& list = declaration_list(ast);
  for (std::size_t position : found->second) {
    const Value type = list[position].get("type");
    if (!type.is_str()) continue;
    for (std::string_view wanted : types)
      if (type.as_str() == wanted) return list[position];
  }
  return Value();
}

std::optional<std::string> GurobiCodeGenerator::_emit_set_name_if_declared(std::string_view name) const {
  const Value decl = _find_declaration_by_name(
      name, {"set_of_tuples", "set_of_tuples_external", "set_declaration", "typed_set", "typed_set_external"});
  if (decl.is_none()) return std::nullopt;
  return std::string(name);
}

bool GurobiCodeGenerator::_is_data_array(std::string_view name) const {
  return data_dict.as_dict().contains(std::string(name));
}

}  // namespace zolmo
