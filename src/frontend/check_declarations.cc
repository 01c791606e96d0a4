// Declarations: one record per declaration, with the data each one takes checked and the
// dimensions, sets and ranges resolved.
#include <algorithm>
#include <unordered_set>

#include "frontend/checker_internal.h"
#include "frontend/opl_habits.h"
#include "frontend/parse_support.h"
#include "frontend/suggestions.h"
#include "host/text.h"

namespace zolmo::frontend {

namespace {

// Counts the expression itself, its operands, the domains of its iterators and its filter,
// recursively: a node with two leaf operands counts 3. check_dexpr uses it for the part of a
// dexpr's size that is written out in the model.
std::size_t node_count(const Expr& e) {
  std::size_t count = 1;
  for (const ExprPtr& operand : e.operands) count += node_count(*operand);
  for (const IteratorSyntax& it : e.iterators) count += node_count(*it.domain);
  if (e.filter) count += node_count(*e.filter);
  return count;
}

// lo..hi data for a set is expanded member by member; beyond this it would only exhaust memory.
constexpr std::int64_t kMaxRangeSetSize = 10'000'000;

// A plain `set` declares no element type; its members, where all are texts or all numbers,
// give it one, so that its members meet the same type checks as those of a typed set.
std::string element_of_members(const Value& members) {
  // The test for emptiness matters because all_of holds for an empty list: without it a set with
  // no members would be taken for a set of strings.
  const auto all = [&](auto test) {
    const auto& items = members.items();
    return !items.empty() && std::all_of(items.begin(), items.end(), test);
  };
  if (all([](const Value& m) { return m.is_str(); })) return "string";
  if (all([](const Value& m) { return m.is_int(); })) return "int";
  // Reached only when the members are not all ints, so {1, 2} gives "int" and {1, 2.5} gives
  // "float". A mixture such as {1, "a"} falls through to the empty element type.
  if (all([](const Value& m) { return m.is_int() || m.is_float(); })) return "float";
  return "";
}

}  // namespace

// Starts the record with the two keys that the declarations share. The caller adds the keys of its
// own kind, and emit_declaration completes the record with the line.
Value Checker::declaration(const std::string& type, const DeclSyntax& d) {
  return record({{"type", Value(type)}, {"name", Value(d.name)}});
}

// The symbol keeps a pointer to the syntax node, not a copy, so the parsed model must outlive the
// symbol: check_tuple_array reads the declaration of an earlier set through it. Value, element
// type and dimensions are left for the caller to fill in.
Symbol Checker::symbol_of(SymbolKind kind, const DeclSyntax& d) {
  Symbol symbol;
  symbol.kind = kind;
  symbol.name = d.name;
  symbol.line = d.line;
  symbol.decl = &d;
  return symbol;
}

// Appends in the order of the calls, so declarations_ follows the order in which the declarations
// are checked. Callers add all their own keys first.
void Checker::emit_declaration(Value record, const DeclSyntax& d) {
  record.as_dict().set(Value("lineno"), Value(d.line));
  declarations_.list_items().push_back(std::move(record));
}

// The data entry of an external declaration, or the refusal of data for a declaration that
// the model already gives a value.
const DataEntry* Checker::data_for(const DeclSyntax& d, bool inline_value) {
  // With inline_value false the result is never null, because refuse_missing_data does not return;
  // the callers therefore dereference it without a test. With inline_value true the result is null
  // or the call throws, and it serves only to refuse a second value.
  const DataEntry* entry = data_.find(d.name);
  if (inline_value) {
    if (entry) throw data_fault("Data for '" + d.name + "' is given more than once.", d.line, *entry);
    return nullptr;
  }
  if (entry) return entry;
  // A model solved without its data file is told so, not sent to search a file it never gave.
  const std::string missing = data_.last_line ? " but not found in .dat file." : ", and no data file was given.";
  if (d.kind == DeclKind::Range) refuse_missing_data("Range '" + d.name + "' declared in .mod" + missing, d);
  if (d.kind == DeclKind::Set || !is_scalar_type(d.type)) {
    refuse_missing_data("Set '" + d.name + "' declared in .mod" + missing, d);
  }
  if (d.external) refuse_missing_data("Parameter '" + d.name + "' declared with '= ...' in .mod" + missing, d);
  refuse_missing_data("Parameter '" + d.name + "' declared in .mod" + missing +
                          " Add '= ...;' to explicitly declare it as external if intended.",
                      d);
}

// Data missing from a data file names the file too, at its end, where the entry would go;
// without any data the model's line is all there is. A name of the data that the model
// does not declare and that resembles the missing one is most likely it, misspelt: the
// fault then stands on its line.
void Checker::refuse_missing_data(const std::string& message, const DeclSyntax& d) const {
  const std::string line = "'" + d.name + " = ...;'";
  if (!data_.last_line) {
    fail(message + " Hint: give a data file with a line " + line + ", or give '" + d.name + "' its value in the model.",
         d.line);
  }
  std::vector<std::string> undeclared;
  // Only data names that the model leaves undeclared are candidates, so an entry that belongs to
  // another declaration is not offered as a misspelling of this one.
  for (const DataEntry& entry : data_.entries)
    if (!declared_names_.count(entry.name)) undeclared.push_back(entry.name);
  if (const std::optional<std::string> misspelt = nearest_word(d.name, undeclared)) {
    throw SemanticError(Value(message + " Hint: the data give '" + *misspelt +
                              "', which the model does not declare: did you mean '" + d.name + "'?"),
                        Value(d.line), DataPlace{data_.file, data_.find(*misspelt)->lineno});
  }
  const std::string hinted = message + " Hint: add a line " + line + " with its value to the data.";
  throw SemanticError(Value(hinted), Value(d.line), DataPlace{data_.file, *data_.last_line});
}

// Each check adds its symbol only after its own dimensions, initializer or data have been
// resolved, so a declaration cannot find itself in the symbol table while these are read. The
// bounds of a dvar are the exception: they are converted after the variable is added.
void Checker::check_declaration(const DeclSyntax& d) {
  switch (d.kind) {
    case DeclKind::Value:
      return check_value_declaration(d);
    case DeclKind::Dvar:
      return check_dvar(d);
    case DeclKind::Dexpr:
      return check_dexpr(d);
    case DeclKind::Set:
      return check_set(d);
    case DeclKind::Range:
      return check_range(d);
    case DeclKind::Tuple:
      return check_tuple_type(d);
  }
}

// A type that names nothing is a misspelt keyword (`minimise cost;`, `{strng} S;`, `bool b;`)
// as often as a misspelt tuple type, or a word of other tools (`constraint ct[I];`,
// `using CP;`).
void Checker::refuse_unknown_type(const DeclSyntax& d) const {
  // Callers come here after find_symbol has failed. A type that is nevertheless among the model's
  // declared names is not a misspelt keyword, so it is reported as an unknown name before the
  // guesses below. A known habit of other tools is tried next, and a spelling suggestion is the
  // last resort.
  if (declared_names_.count(d.type)) refuse_unknown_name(d.type, d.line);
  if (std::optional<SemanticError> habit = habit_fault(d.type, d.line)) throw *habit;
  fail("Undeclared symbol '" + d.type + "'" + did_you_mean_keyword(d.type, known_names()), d.line, Hint::UnknownName);
}

void Checker::check_value_declaration(const DeclSyntax& d) {
  // The message needs the type without its sign, so the last character is cut: "float+" gives
  // "float". The rest of the declaration is quoted as the model writes it.
  if (d.type == "int+" || d.type == "float+") {
    fail(habit_message(OplConstruct::PositiveParameter,
                       {d.type, d.type.substr(0, d.type.size() - 1), text_after_type(d)}),
         d.line);
  }
  if (is_scalar_type(d.type)) return d.dims.empty() ? check_scalar_parameter(d) : check_parameter_array(d);
  // A name before a name reads as a declaration of that type.
  if (!find_symbol(d.type)) refuse_unknown_type(d);
  // This dereference relies on refuse_unknown_type having thrown for a type without a symbol.
  const Symbol& type = *find_symbol(d.type);
  if (type.kind != SymbolKind::TupleType)
    fail("Unsupported type '" + d.type + "': it is not a tuple type", d.line, Hint::Unsupported);
  // A tuple type without dimensions ends here with a fault, so check_tuple_array is entered only
  // with at least one dimension.
  if (d.dims.empty()) refuse_scalar_tuple(d, type);
  check_tuple_array(d, type);
}

// The declaration as written from its name up to its ';': "n = 3", "c[I] = ...".
std::string Checker::text_after_type(const DeclSyntax& d) const {
  // Walks from the token of the name to the closing semicolon, which is left out of the text. The
  // bound on the token count ends the walk where no semicolon follows.
  std::size_t end = d.name_token;
  while (end < model_.tokens.size() && model_.tokens[end].type != "SEMI") ++end;
  return model_.text_of(d.name_token, end);
}

// `P p = <1, 2>;`: a tuple stands in a set or an array here; alone, its fields are
// parameters of their own.
void Checker::refuse_scalar_tuple(const DeclSyntax& d, const Symbol& type) const {
  // Reading field 0 needs no test, because check_tuple_type refuses a tuple type without fields
  // before it becomes a symbol.
  fail(habit_message(OplConstruct::ScalarTuple, {d.name, fields_apart(type, d.name, " = ...;"),
                                                 host::str(tree::TupleField(type.value.items()[0]).name())}),
       d.line);
}

// The fields of a tuple type declared one by one under the names `owner`_field: "int p_a;
// string p_b;" with the ending ";".
std::string Checker::fields_apart(const Symbol& tuple_type, const std::string& owner, std::string_view ending) const {
  // The ending goes after every field, so " = ...;" yields "int p_a = ...; string p_b = ...;" for
  // an owner p with the fields a and b. A single space separates the declarations and none follows
  // the last.
  std::string declarations;
  for (const Value& field : tuple_type.value.items()) {
    if (!declarations.empty()) declarations += " ";
    const tree::TupleField spec(field);
    declarations += host::str(spec.field_type()) + " " + owner + "_" + host::str(spec.name());
    declarations += ending;
  }
  return declarations;
}

// Takes the value either from the initializer or from the data and checks it against the declared
// type in both cases. An inline value goes into the record; an external one goes into
// data_values_, and its record says only that it is external. The symbol holds the value either
// way, so later declarations can use it.
void Checker::check_scalar_parameter(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  Symbol symbol = symbol_of(SymbolKind::Parameter, d);
  symbol.element = d.type;
  Value rec;
  if (d.init) {
    if (d.init->kind == ExprKind::ListLiteral || d.init->kind == ExprKind::SetLiteral) {
      fail("Unsupported initializer for '" + d.name + "': a scalar parameter takes one value", d.line,
           Hint::Unsupported);
    }
    // The initializer is folded and checked before data_for looks for a second value, so a faulty
    // initializer is reported ahead of duplicate data.
    symbol.value = fold(*d.init, d.name);
    check_element(symbol.value, d.type, "initializer of '" + d.name + "'", d.line);
    data_for(d, true);
    rec = declaration("parameter_inline", d);
    rec.as_dict().set(Value("value"), symbol.value);
  } else {
    const DataEntry* entry = data_for(d, false);
    // The value is both read and checked inside the callback, so faults of either step arise under
    // check_data, which is given the model's line and the data entry. The element check itself is
    // told the line of the data.
    check_data(d.line, *entry, [&] {
      symbol.value = external_value(*entry, "'" + d.name + "'");
      check_element(symbol.value, d.type, "data for '" + d.name + "'", entry->lineno);
    });
    data_values_[d.name] = symbol.value;
    rec = declaration(d.external ? "parameter_external_explicit" : "parameter_external", d);
  }
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

// `float c[i in I] = 2 * i;`: other tools compute an array from its index, which a dexpr
// over the data does here; `float c[i in I] = ...;` only names the index it need not name.
void Checker::refuse_iterator_dimension(const DeclSyntax& d, const std::string& iterator) const {
  // A declaration with "= ..." has no initializer and so is not computed, and a list literal only
  // lists values. Any other initializer calculates the elements from the index.
  const bool computed = d.init && d.init->kind != ExprKind::ListLiteral;
  if (computed && (d.type == "int" || d.type == "float" || d.type == "boolean")) {
    // The token before the initializer is the "=", which is left out of the text and written
    // again. `float c[i in I] = 2 * i;` thus becomes "dexpr float c[i in I] = 2 * i;".
    const std::string dexpr = "dexpr " + d.type + " " + model_.text_of(d.name_token, d.init->first_token - 1) +
                              " = " + text(*d.init) + ";";
    fail(habit_message(OplConstruct::ComputedArray, {d.name, iterator, dexpr}), d.line);
  }
  // Rebuilds the declaration from the domains alone, which drops the iterator names: `float c[i in
  // I] = ...;` becomes "float c[I] = ...;". A list literal is repeated as written; a computed
  // initializer of another type, such as string, is shown as "...".
  std::string over_sets = d.type + " " + d.name;
  for (const DimensionSyntax& dim : d.dims) over_sets += "[" + text(*dim.domain) + "]";
  over_sets += " = " + (d.init && !computed ? text(*d.init) : std::string("...")) + ";";
  fail(habit_message(OplConstruct::IteratorDimension, {d.name, iterator, over_sets}), d.line);
}

// Dimensions are resolved before any value is looked at, because both the folding of an
// initializer and the checks of data compare against them. Unlike a scalar, an array does not put
// its values in the symbol: inline ones go into the record and external ones into data_values_.
void Checker::check_parameter_array(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  // Refused before the dimensions are resolved, so the reader gets the rewritten declaration and
  // not a fault from one of the domains.
  for (const DimensionSyntax& dim : d.dims)
    if (!dim.iterator.empty()) refuse_iterator_dimension(d, dim.iterator);
  Symbol symbol = symbol_of(SymbolKind::ParameterArray, d);
  symbol.element = d.type;
  symbol.dims = resolve_dimensions(d);
  Value dimensions = dimension_records(symbol.dims);
  Value rec;
  if (d.init) {
    Value values = fold_array(*d.init, d.name, symbol.dims, 0, d.type);
    data_for(d, true);
    rec = declaration("parameter_inline_indexed", d);
    rec.as_dict().set(Value("dimensions"), dimensions);
    rec.as_dict().set(Value("value"), values);
  } else {
    const DataEntry* entry = data_for(d, false);
    Value values;
    check_data(d.line, *entry, [&] {
      std::string what = "data for '" + d.name + "'";
      values = external_value(*entry, "'" + d.name + "'");
      // Braces are refused first, by the way the entry was written. With {5, 5, 7} for three
      // indices, dropping the repeat would leave two values and shift the last one to the wrong
      // index.
      if (entry->braces) {
        fail("Unsupported " + what + ": an array takes [...] or #[...]#, not a set {...}, which drops repeated "
             "values Hint: write the values in [ ] in the order of the array's indices.",
             entry->lineno);
      }
      if (!values.is_list() && !values.is_dict()) {
        fail("Unsupported " + what + ": an array takes [...] or #[...]#, not " + shown(values), entry->lineno,
             Hint::Unsupported);
      }
      check_array_leaves(values, d.type, what, entry->lineno);
      check_map_keys(values, symbol.dims, 0, d.name, entry->lineno);
      // Comes after the checks of the leaves and the keys, and judges lengths and missing entries:
      // a list of three items for a dimension 1..4 is refused here because 3 differs from its size
      // 4.
      check_data_shape(values, symbol.dims, d.name);
    });
    const Dimension& first = symbol.dims[0];
    const Symbol* set = first.set_name.empty() ? nullptr : find_symbol(first.set_name);
    // Only a plain list over one tuple set is keyed by the set's members; data already given as a
    // map keep their form. The step must follow check_data_shape, which has made sure that the
    // list has exactly one item for each member.
    if (symbol.dims.size() == 1 && set && set->kind == SymbolKind::TupleSet && values.is_list()) {
      values = keyed_by_tuples(values, *set);
    }
    data_values_[d.name] = values;
    rec = declaration(d.external ? "parameter_external_explicit_indexed" : "parameter_external_indexed", d);
    rec.as_dict().set(Value("dimensions"), dimensions);
  }
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

// Accepts one shape only: a single dimension, without an iterator, that names a set whose members
// are already known. There must be one tuple for each member of that set, written in the model or
// in the data.
void Checker::check_tuple_array(const DeclSyntax& d, const Symbol& tuple_type) {
  check_declared_name(d.name, d.line);
  const Symbol* set = nullptr;
  // The pointer stays null for several dimensions, a named iterator or a domain that is not a
  // name, so the single refusal below covers these cases together with an undeclared name.
  if (d.dims.size() == 1 && d.dims[0].iterator.empty() && d.dims[0].domain->kind == ExprKind::Name) {
    set = find_symbol(d.dims[0].domain->text);
  }
  // True for a set that declares neither an element type nor an initializer. Such a set is refused
  // as an index even though its members have been read; a plain set with its members in the model
  // is accepted.
  bool plain_external_set = set && set->decl->type.empty() && !set->decl->init;
  if (!set || (set->kind != SymbolKind::Set && set->kind != SymbolKind::TupleSet) || plain_external_set) {
    fail("Unsupported tuple array '" + d.name +
             "': index it by one set of numbers, strings or tuples declared before it with its type, e.g. {string}",
         d.line, Hint::Unsupported);
  }
  Symbol symbol = symbol_of(SymbolKind::TupleArray, d);
  symbol.element = tuple_type.name;
  symbol.dims = resolve_dimensions(d);
  std::size_t members = set->value.items().size();
  std::string what = (d.init ? "initializer of '" : "data for '") + d.name + "'";
  Value rows;
  int line = d.line;
  const DataEntry* entry = nullptr;
  if (d.init) {
    if (d.init->kind != ExprKind::ListLiteral) {
      fail("Unsupported initializer for '" + d.name + "': a tuple array takes a list [<...>, ...]", d.line,
           Hint::Unsupported);
    }
    rows = Value::list();
    for (const ExprPtr& row : d.init->operands) rows.list_items().push_back(fold(*row, d.name));
    data_for(d, true);
    // data_values_ receives the rows below whether they come from the model or from the data. The
    // name is noted here to tell the former apart; check_set does the same for a set written in
    // the model.
    model_data_names_.push_back(d.name);
  } else {
    entry = data_for(d, false);
    line = entry->lineno;
  }
  // Shared by both sources. External rows are read inside the callback so that a fault in reading
  // them also arises under check_data; inline rows have been folded by now, and line is the
  // model's own.
  auto check_rows = [&] {
    if (entry) rows = external_value(*entry, "'" + d.name + "'");
    if (!rows.is_list() || (entry && entry->braces))
      fail("Unsupported " + what + ": a tuple array takes [<...>, ...]", line, Hint::Unsupported);
    check_items(rows.items(), [&](const Value& row) { check_element(row, tuple_type.name, what, line); });
    // The rows are matched to the set by number alone: two tuples for a set of three members are
    // refused, with both counts in the message. The type of each row has been checked before this.
    if (rows.items().size() != members) {
      fail("Unsupported " + what + ": " + std::to_string(rows.items().size()) + " tuples for the " +
               std::to_string(members) + " members of '" + set->name + "'",
           line, Hint::Unsupported);
    }
  };
  if (entry) {
    check_data(d.line, *entry, check_rows);
  } else {
    check_rows();
  }
  data_values_[d.name] = rows;
  Value rec = declaration(d.init ? "tuple_array" : "tuple_array_external", d);
  rec.as_dict().set(Value("tuple_type"), Value(tuple_type.name));
  rec.as_dict().set(Value("index_set"), Value(set->name));
  rec.as_dict().set(Value("dimensions"), dimension_records(symbol.dims));
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

// Registers the variable first and only then turns its bounds into statements, since these refer
// to the stored symbol. Naming the iterators is optional, but the names that are given must be
// valid and differ from one another.
void Checker::check_dvar(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  Symbol symbol = symbol_of(d.dims.empty() ? SymbolKind::Variable : SymbolKind::VariableArray, d);
  // The sign is dropped for type checking, so "int+" counts as "int" and "float+" as "float". The
  // record keeps the full spelling under "var_type", which is where the sign survives.
  symbol.element = d.type == "boolean" ? "boolean" : d.type == "int" || d.type == "int+" ? "int" : "float";
  symbol.dims = resolve_dimensions(d);
  Value rec = declaration(d.dims.empty() ? "dvar" : "dvar_indexed", d);
  rec.as_dict().set(Value("var_type"), Value(d.type));
  if (!d.dims.empty()) rec.as_dict().set(Value("dimensions"), dimension_records(symbol.dims));
  std::unordered_set<std::string> iterators;
  for (const DimensionSyntax& dim : d.dims) {
    if (dim.iterator.empty()) continue;
    check_iterator_name(dim.iterator, d.line);
    if (!iterators.insert(dim.iterator).second) {
      fail("Unsupported iterator name '" + dim.iterator + "': two dimensions of '" + d.name + "' use it", d.line,
           Hint::Unsupported);
    }
  }
  emit_declaration(rec, d);
  // The local symbol is moved from here, so what follows must use the returned reference.
  const Symbol& variable = add_symbol(std::move(symbol));
  // Only the lower bound is tested, yet add_variable_bounds dereferences both: the syntax node
  // must carry either both bounds or neither.
  if (d.lower) add_variable_bounds(d, variable);
}

// A declared bound that is known now (literals and parameters with values) becomes a number,
// so that the generators read it as a column bound instead of sizing big-M without it.
std::optional<Value> Checker::ground_bound(const Expr& e, const std::string& owner) {
  // Failure to fold is an answer here and not a fault: the caller has already converted the
  // expression and falls back on that node. With a parameter cap of 5, the bound 2 * cap becomes
  // the number 10. A result that is not a number also gives no value.
  try {
    Value v = fold(e, owner);
    if (!v.is_int() && !v.is_float()) return std::nullopt;
    return record({{"type", "number"}, {"value", v}});
  } catch (const SemanticError&) {
    return std::nullopt;
  }
}

// `dvar ... in lo..hi` becomes the statements x >= lo and x <= hi, ahead of the model's own
// constraints (over every index of an array, with the declaration's iterator names).
void Checker::add_variable_bounds(const DeclSyntax& d, const Symbol& variable) {
  // The size is remembered so that the iterators pushed below can be removed together, once both
  // bounds have been converted.
  std::size_t scope_size = scope_.size();
  Value iterators = Value::list();
  Value indices = Value::list();
  for (std::size_t k = 0; k < variable.dims.size(); ++k) {
    std::string name = d.dims[k].iterator;
    // A dimension without a name gets one from a counter that is kept across declarations, so two
    // unnamed dimensions become, for example, _i1 and _i2, and the next array goes on from there.
    if (name.empty()) name = "_i" + std::to_string(++generated_iterators_);
    scope_.push_back({name, name, variable.dims[k].index_type, whole_valued(variable.dims[k].iterator_range)});
    iterators.list_items().push_back(
        record({{"iterator", Value(name)}, {"range", deep_copy(variable.dims[k].iterator_range)}}));
    indices.list_items().push_back(record({{"type", "name_reference_index"}, {"name", Value(name)}}));
  }
  // Builds a new node at each call, with its own copy of the indices, so that the two constraints
  // share no part of their trees.
  auto reference = [&]() {
    Value node = variable.dims.empty() ? record({{"type", "name"}, {"value", Value(d.name)}})
                                       : record({{"type", "indexed_name"},
                                                 {"name", Value(d.name)},
                                                 {"dimensions", deep_copy(indices)}});
    if (variable.element == "boolean") node.as_dict().set(Value("sem_type"), Value("boolean"));
    return node;
  };
  // Converts first, so that a bound of the wrong type or one with a decision variable is refused
  // even if it could not be folded. Both bounds must be converted while the iterators are in
  // scope, as a bound of an array may use them.
  auto bound = [&](const Expr& e) {
    Converted c = convert(e, Ctx::Value);
    if (!numeric_compatible(c.type)) fail_arithmetic_mismatch(e, e.line);
    if (c.has_variable)
      fail("Unsupported bound for '" + d.name + "': it mentions a decision variable", e.line, Hint::Unsupported);
    return ground_bound(e, d.name).value_or(c.node);
  };
  Value lower = record({{"type", "constraint"}, {"op", ">="}, {"left", reference()}, {"right", bound(*d.lower)},
                        {"lineno", Value(d.line)}});
  Value upper = record({{"type", "constraint"}, {"op", "<="}, {"left", reference()}, {"right", bound(*d.upper)},
                        {"lineno", Value(d.line)}});
  pop_iterators(scope_size);
  // A scalar needs no quantifier, so `dvar int x in 0..5` adds the two plain statements x >= 0 and
  // x <= 5. For an array both go into one forall over the iterators collected above.
  if (variable.dims.empty()) {
    bound_statements_.push_back(lower);
    bound_statements_.push_back(upper);
    return;
  }
  bound_statements_.push_back(record({{"type", "forall_constraint"},
                                      {"iterators", iterators},
                                      {"index_constraint", Value()},
                                      {"constraints", Value::list({lower, upper})},
                                      {"lineno", Value(d.line)}}));
}

// Converts the body with the iterators of the dimensions in scope, then checks its type against
// the declared one. The converted body goes into the record, and the symbol keeps the iterator
// names and the size of the expression.
void Checker::check_dexpr(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  Symbol symbol = symbol_of(d.dims.empty() ? SymbolKind::Dexpr : SymbolKind::DexprArray, d);
  symbol.element = d.type == "boolean" ? "boolean" : "float";
  std::size_t scope_size = scope_.size();
  Value rec;
  if (d.dims.empty()) {
    rec = declaration("dexpr", d);
  } else {
    symbol.dims = resolve_dimensions(d);
    Value iterators = Value::list();
    for (std::size_t k = 0; k < d.dims.size(); ++k) {
      const std::string& name = d.dims[k].iterator;
      // Without a name the body would have no way to refer to the index of this dimension, so a
      // dexpr must name every one, unlike a dvar.
      if (name.empty()) {
        fail("Unsupported dexpr '" + d.name + "': name the iterator of every dimension, e.g. " + d.name + "[i in I]",
             d.line, Hint::Unsupported);
      }
      push_iterator(name, symbol.dims[k].index_type, whole_valued(symbol.dims[k].iterator_range), d.line);
      symbol.iterators.push_back(name);
      iterators.list_items().push_back(Value(name));
    }
    rec = declaration("dexpr_indexed", d);
    rec.as_dict().set(Value("dimensions"), dimension_records(symbol.dims));
    rec.as_dict().set(Value("iterators"), iterators);
  }
  // The difference in this counter across the conversion is what the body drew in through
  // inlining. If the body has 3 nodes of its own and the counter goes from 10 to 17, the expanded
  // size is 3 + 7 = 10. The value must be read before convert.
  std::size_t inlined_before = inlined_nodes_;
  Converted body = convert(*d.init, Ctx::Value);
  pop_iterators(scope_size);
  bool boolean = body.type.base == Base::Boolean;
  // A dexpr declared boolean needs a boolean body, while the other types accept whatever counts as
  // numeric.
  if (!numeric_compatible(body.type) || (d.type == "boolean" && !boolean)) {
    fail("Type mismatch in arithmetic: dexpr '" + d.name + "' is declared " + d.type + " but its expression " +
             text(*d.init) + " is not",
         d.line, Hint::TypeMismatch);
  }
  rec.as_dict().set(Value("expression"), body.node);
  symbol.expanded_size = node_count(*d.init) + (inlined_nodes_ - inlined_before);
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

void Checker::check_set(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  // Whatever is not empty or one of the three built-in element types is taken for the name of a
  // tuple type. A misspelt keyword therefore arrives here too, and the next line refuses it.
  bool tuple = !d.type.empty() && d.type != "int" && d.type != "float" && d.type != "string";
  if (tuple && !find_symbol(d.type)) refuse_unknown_type(d);
  if (tuple && find_symbol(d.type)->kind != SymbolKind::TupleType) {
    fail("Unsupported set type '{" + d.type + "}': it is not a tuple type", d.line, Hint::Unsupported);
  }
  Symbol symbol = symbol_of(tuple ? SymbolKind::TupleSet : SymbolKind::Set, d);
  symbol.element = d.type;
  std::string what = (d.init ? "initializer of '" : "data for '") + d.name + "'";
  Value rec;
  if (d.init) {
    if (d.init->kind != ExprKind::SetLiteral) {
      fail("Unsupported initializer for set '" + d.name + "': write its members as {...}", d.line, Hint::Unsupported);
    }
    Value members = Value::list();
    for (const ExprPtr& member : d.init->operands) members.list_items().push_back(fold(*member, d.name));
    // set_members checks the folded members against the element type and gives the value that the
    // symbol, the record and data_values_ are all filled from. Data for the same name are looked
    // for only afterwards.
    symbol.value = set_members(members, d.type, what, d.line);
    data_for(d, true);
    model_data_names_.push_back(d.name);
    if (tuple) {
      Value records = Value::list();
      // The record wraps each tuple in an "elements" entry, while the symbol and data_values_ keep
      // the bare tuples.
      for (const Value& member : symbol.value.items()) {
        records.list_items().push_back(record({{"elements", Value::list(member.items())}}));
      }
      rec = declaration("set_of_tuples", d);
      rec.as_dict().set(Value("tuple_type"), Value(d.type));
      rec.as_dict().set(Value("value"), records);
    } else {
      rec = declaration("typed_set", d);
      rec.as_dict().set(Value("value"), Value::list(symbol.value.items()));
    }
  } else {
    const DataEntry* entry = data_for(d, false);
    check_data(d.line, *entry, [&] {
      // Only an untyped or numeric set is expanded from lo..hi, with both ends included: 1..3
      // gives 1, 2 and 3. For a set of strings or tuples the entry goes through external_value and
      // set_members.
      if (entry->range && !tuple && d.type != "string") {
        const std::int64_t low = entry->range->first;
        const std::int64_t high = entry->range->second;
        std::optional<std::int64_t> size = range_size(low, high);
        // Tested before the loop so that no oversized list is begun. The limit itself is allowed:
        // 1..10000000 passes, while 0..10000000 has one member more and is refused. A range
        // without a computable size is refused as well.
        if (!size || *size > kMaxRangeSetSize) {
          fail("Unsupported data for set '" + d.name + "': the range has too many members", entry->lineno,
               Hint::Unsupported);
        }
        Value members = Value::list();
        for (std::int64_t v = low; v <= high; ++v) members.list_items().push_back(Value(v));
        symbol.value = members;
      } else {
        symbol.value = set_members(external_value(*entry, "'" + d.name + "'"), d.type, what, entry->lineno);
      }
    });
    // Records of external sets carry no members, only their kind and, for tuples, the type; the
    // members travel in data_values_.
    rec = tuple ? declaration("set_of_tuples_external", d)
                : declaration(d.type.empty() ? "set_declaration" : "typed_set_external", d);
    if (tuple) rec.as_dict().set(Value("tuple_type"), Value(d.type));
  }
  // Only possible once the members are known, and needed before the symbol is added:
  // resolve_dimension takes the index type of a set dimension from this element.
  if (d.type.empty()) symbol.element = element_of_members(symbol.value);
  data_values_[d.name] = symbol.value;
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

// Brings both forms to the same result: numeric ends for computing sizes and nodes for the
// records. Unlike sets and parameters, an external range leaves nothing in data_values_, because
// its ends are written into the record.
void Checker::check_range(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  Symbol symbol = symbol_of(SymbolKind::Range, d);
  symbol.element = "int";
  if (d.external) {
    const DataEntry* entry = data_for(d, false);
    // The entry must have been written as lo..hi; a single number or a list has no range and is
    // refused on the line of the data.
    if (!entry->range) {
      throw data_fault(
          with_hint("Unsupported data for range '" + d.name + "': write " + d.name + " = lo..hi;", Hint::Unsupported),
          d.line, *entry);
    }
    symbol.low = entry->range->first;
    symbol.high = entry->range->second;
    // The ends from the data become number nodes, so dimensions that copy them need not know where
    // the range came from.
    symbol.start_node = record({{"type", "number"}, {"value", Value(symbol.low)}});
    symbol.end_node = record({{"type", "number"}, {"value", Value(symbol.high)}});
  } else {
    Bound low = normalise_bound(*d.init->operands[0]);
    Bound high = normalise_bound(*d.init->operands[1]);
    data_for(d, true);
    symbol.low = low.value;
    symbol.high = high.value;
    symbol.start_node = low.node;
    symbol.end_node = high.node;
  }
  // The same record type serves for a range from the data, whose ends are numbers by now.
  Value rec = declaration("range_declaration_inline", d);
  rec.as_dict().set(Value("start"), deep_copy(symbol.start_node));
  rec.as_dict().set(Value("end"), deep_copy(symbol.end_node));
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

// A field of a tuple type is a tuple of other tools; here its fields stand in the outer
// tuple themselves.
void Checker::refuse_field_type(const FieldSyntax& field, const DeclSyntax& tuple) const {
  // No symbol, or one of another kind, means that the type is simply not allowed. For a tuple type
  // the message spells out the replacement: a field p of a type with int a and string b becomes
  // "int p_a; string p_b;".
  const Symbol* inner = find_symbol(field.type);
  if (!inner || inner->kind != SymbolKind::TupleType) {
    fail("Unsupported field type '" + field.type + "' of field '" + field.name + "' in tuple type '" + tuple.name +
             "': fields are int, float, string or boolean",
         tuple.line, Hint::Unsupported);
  }
  const std::string fields = fields_apart(*inner, field.name, ";");
  fail(habit_message(OplConstruct::NestedTuple, {field.type, field.name, tuple.name, fields}), tuple.line);
}

// The symbol's value is the list of field records, in the order declared. fields_apart and
// refuse_scalar_tuple read the names and types of the fields from it.
void Checker::check_tuple_type(const DeclSyntax& d) {
  check_declared_name(d.name, d.line);
  // Later code reads the first field of a tuple type without a test, so a type without fields must
  // not become a symbol.
  if (d.fields.empty()) fail("Unsupported tuple type '" + d.name + "': it has no fields", d.line, Hint::Unsupported);
  Value fields = Value::list();
  std::unordered_set<std::string> names;
  for (const FieldSyntax& field : d.fields) {
    check_identifier(field.name, d.line);
    if (!names.insert(field.name).second) {
      fail("Duplicate field '" + field.name + "' in tuple type '" + d.name + "'", d.line);
    }
    if (field.type != "int" && field.type != "float" && field.type != "string" && field.type != "boolean") {
      refuse_field_type(field, d);
    }
    fields.list_items().push_back(record({{"name", Value(field.name)}, {"type", Value(field.type)}}));
  }
  Symbol symbol = symbol_of(SymbolKind::TupleType, d);
  symbol.value = fields;
  Value rec = declaration("tuple_type", d);
  rec.as_dict().set(Value("fields"), deep_copy(fields));
  emit_declaration(rec, d);
  add_symbol(std::move(symbol));
}

// Copies each record so that the emitted declaration shares no nodes with the dimensions kept in
// the symbol.
Value Checker::dimension_records(const std::vector<Dimension>& dims) {
  Value records = Value::list();
  for (const Dimension& dim : dims) records.list_items().push_back(deep_copy(dim.record));
  return records;
}

std::vector<Dimension> Checker::resolve_dimensions(const DeclSyntax& d) {
  std::vector<Dimension> dims;
  for (const DimensionSyntax& dim : d.dims) dims.push_back(resolve_dimension(dim, d.line));
  return dims;
}

// Handles a literal range, a named range and a set. Each gives a record for the declaration, a
// second one for iterators that run over the dimension, and the size that data are checked
// against.
Dimension Checker::resolve_dimension(const DimensionSyntax& dim, int line) {
  const Expr& domain = *dim.domain;
  Dimension resolved;
  resolved.index_type = {Base::Number, ""};
  if (domain.kind == ExprKind::Range) {
    Bound low = normalise_bound(*domain.operands[0]);
    Bound high = normalise_bound(*domain.operands[1]);
    resolved.record = record({{"type", "range_index"}, {"start", low.node}, {"end", high.node}});
    resolved.iterator_range =
        record({{"type", "range_specifier"}, {"start", deep_copy(low.node)}, {"end", deep_copy(high.node)}});
    // The size may be absent, in which case check_data_shape skips the comparison of lengths. For
    // 2..5 it is 4, and with the low end kept beside it position 1 stands for the index 3.
    resolved.size = range_size(low.value, high.value);
    resolved.low = low.value;
    return resolved;
  }
  // Anything but a range expression is looked up by its text, so the domain is expected to be a
  // name here.
  const Symbol& symbol = symbol_or_fail(domain.text, line);
  if (symbol.kind == SymbolKind::Range) {
    resolved.record = record({{"type", "named_range_dimension"},
                              {"name", Value(symbol.name)},
                              {"start", deep_copy(symbol.start_node)},
                              {"end", deep_copy(symbol.end_node)}});
    resolved.iterator_range = record({{"type", "named_range"}, {"name", Value(symbol.name)}});
    resolved.size = range_size(symbol.low, symbol.high);
    resolved.low = symbol.low;
    return resolved;
  }
  if (symbol.kind != SymbolKind::Set && symbol.kind != SymbolKind::TupleSet) {
    fail("Unsupported dimension '" + symbol.name + "': it is neither a range nor a set", line, Hint::Unsupported);
  }
  resolved.record = record({{"type", "named_set_dimension"}, {"name", Value(symbol.name)}});
  resolved.iterator_range = record({{"type", "named_set"}, {"name", Value(symbol.name)}});
  // Known at this point even for a set from the data, since check_set stores the members before it
  // adds the symbol.
  resolved.size = static_cast<std::int64_t>(symbol.value.items().size());
  resolved.index_type = element_type(symbol.element);
  // Filled in only for sets, which is how other code tells them from ranges; an empty name means
  // that index values are counted up from low.
  resolved.set_name = symbol.name;
  return resolved;
}

}  // namespace zolmo::frontend
