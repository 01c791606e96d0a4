/*
 * Pins the exact text of the two expression printers and the places where they part. A table runs
 * each node through the lenient printer, its symbolic alias and the strict printer; separate tests
 * then cover index bindings, tuple field positions and refused input. The printers only read the
 * generator, so one instance serves a whole table, while the field tests set tuple_types on theirs
 * before printing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/errors.h"

namespace zolmo {
namespace {

using host::Value;
using testing::tree;

// Stands in the table's strict column for a raised KeyError, so rows that fail and rows that print
// share one string comparison.
constexpr const char* kKeyError = "<KeyError>";

// One node with its expected texts. The columns differ where a key is missing, where a kind has no
// lenient case, or where an index carries both a value and a name.
struct PrinterCase {
  const char* node;
  const char* lenient;  // _traverse_expression
  const char* strict;   // _emit_python_expr with no env; kKeyError when it raises KeyError
};

// Turns the strict printer's outcomes into one text: "<None>" marks a missing answer and stays
// distinct from "None", which is printed for a nested one. Exceptions other than KeyError pass
// through and fail the test.
std::string strict_text(const SciPyCSCCodeGenerator& gen, const Value& node, const Value& env = Value()) {
  try {
    return gen._emit_python_expr(node, env).value_or("<None>");
  } catch (const host::KeyError&) {
    return kKeyError;
  }
}

// Rows come in contrasting groups: an empty index list prints x[] in both columns, but an absent
// one is a KeyError in the strict column. Likewise 3 and 3.0 keep their own spelling, so the
// number's type must survive parsing.
TEST(ExpressionPrinters, RestateNodesAsWritten) {
  const PrinterCase cases[] = {
      {R"({"type": "binop", "op": "+", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 2}})",
       "(x + 2)", "(x + 2)"},
      {R"({"type": "uminus", "value": {"type": "parenthesized_expression", "expression":
            {"type": "binop", "op": "-", "left": {"type": "name", "value": "a"}, "right": {"type": "name", "value": "b"}}}})",
       "-(((a - b)))", "-(((a - b)))"},
      {R"({"type": "conditional", "condition": {"type": "binop", "op": ">=", "left": {"type": "name", "value": "x"},
            "right": {"type": "number", "value": 1}}, "then": {"type": "number", "value": 1},
            "else": {"type": "number", "value": 0}})",
       "(1 if ((x >= 1)) else 0)", "(1 if ((x >= 1)) else 0)"},
      {R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": "i"},
            {"type": "number_literal_index", "value": 2}]})",
       "x[i, 2]", "x[i, 2]"},
      {R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "binop", "op": "+",
            "left": {"type": "name", "value": "i"}, "right": {"type": "number", "value": 1}}]})",
       "x[(i + 1)]", "x[(i + 1)]"},
      {R"({"type": "indexed_name", "name": "x", "dimensions": []})", "x[]", "x[]"},
      {R"({"type": "indexed_name", "name": "x"})", "x[]", kKeyError},
      {R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "field_access_index", "base":
            {"type": "name", "value": "a"}, "field": "f"}]})",
       "x[]", "x[{'type': 'field_access_index', 'base': {'type': 'name', 'value': 'a'}, 'field': 'f'}]"},
      {R"({"type": "number", "value": 3})", "3", "3"},
      {R"({"type": "number", "value": 3.0})", "3.0", "3.0"},
      {R"({"type": "number", "value": 0.000001})", "1e-06", "1e-06"},
      {R"({"type": "string_literal", "value": "abc"})", "'abc'", "'abc'"},
      {R"({"type": "string_literal", "value": "a\nb"})", "'a\\nb'", "'a\\nb'"},
      {R"({"type": "tuple_literal", "elements": [{"type": "number", "value": 1}, {"type": "number", "value": 2}]})",
       "(1, 2)", "{'type': 'tuple_literal', 'elements': [{'type': 'number', 'value': 1}, {'type': 'number', 'value': 2}]}"},
      {R"({"type": "tuple_literal", "elements": [{"type": "number", "value": 1}]})", "(1)",
       "{'type': 'tuple_literal', 'elements': [{'type': 'number', 'value': 1}]}"},
      {R"({"type": "minl", "args": [{"type": "name", "value": "a"}, {"type": "number", "value": 3}]})", "min(a, 3)",
       "min(a, 3)"},
      {R"({"type": "maxl"})", "max()", "max()"},
      {R"({"type": "boolean_literal", "value": true})", "", "True"},
      {R"({"type": "boolean_literal"})", "", "False"},
      {R"({"type": "aux_var", "name": "_baux0", "sem_type": "boolean"})", "",
       "{'type': 'aux_var', 'name': '_baux0', 'sem_type': 'boolean'}"},
      {R"({"type": "name"})", "", kKeyError},
      {R"({"type": "number"})", "None", kKeyError},
      {R"({"type": "binop", "op": "+", "right": {"type": "number", "value": 2}})", "(None + 2)", kKeyError},
      {R"({"type": "name_reference_index", "value": "v", "name": "n"})", "v", "n"},
      {R"({"type": "number_literal_index", "name": "7"})", "7", kKeyError},
      {R"({"value": 1})", "", "{'value': 1}"},
  };
  SciPyCSCCodeGenerator gen(tree("{}"));
  for (const PrinterCase& c : cases) {
    // Adds the node's source to a failure message, since all rows fail on the same lines.
    SCOPED_TRACE(c.node);
    Value node = tree(c.node);
    EXPECT_EQ(gen._traverse_expression(node), c.lenient);
    // The symbolic printer must match the lenient one on every row.
    EXPECT_EQ(gen._emit_symbolic_expr(node), c.lenient);
    EXPECT_EQ(strict_text(gen, node), c.strict);
  }
}

// Only the name reference i is replaced by its binding k; the literal 2 beside it stays. An empty
// env leaves i as it is.
TEST(ExpressionPrinters, StrictPrinterReplacesIndexNamesThroughEnv) {
  SciPyCSCCodeGenerator gen(tree("{}"));
  Value node = tree(R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": "i"},
      {"type": "number_literal_index", "value": 2}]})");
  EXPECT_EQ(strict_text(gen, node, tree(R"({"i": "k"})")), "x[k, 2]");
  EXPECT_EQ(strict_text(gen, node, tree("{}")), "x[i, 2]");
  // The same None binding gives two outcomes: nested in a reference it prints as "None", but as
  // the outermost node, on the next line, it makes the whole answer nullopt.
  EXPECT_EQ(strict_text(gen, node, tree(R"({"i": null})")), "x[None, 2]");
  EXPECT_EQ(strict_text(gen, tree(R"({"type": "name_reference_index", "name": "i"})"), tree(R"({"i": null})")), "<None>");
  EXPECT_EQ(strict_text(gen, tree(R"({"type": "name", "value": null})")), "<None>");
  // A binding must be text or None; the number 3 is refused, not converted.
  EXPECT_THROW(gen._emit_python_expr(tree(R"({"type": "name_reference_index", "name": "i"})"), tree(R"({"i": 3})")),
               host::TypeError);
  // A min argument without text is an error, although an index without text prints as "None".
  EXPECT_THROW(gen._emit_python_expr(tree(R"({"type": "minl", "args": [{"type": "name", "value": null}]})")),
               host::TypeError);
}

TEST(ExpressionPrinters, FieldAccessPrintsThePositionOfADeclaredField) {
  SciPyCSCCodeGenerator gen(tree("{}"));
  // Declaration order sets the printed position: src is 0 and dst is 1.
  gen.tuple_types = tree(R"({"Arc": [{"name": "src"}, {"name": "dst"}]})");
  // Builds a field access on the name a. A null sem_type leaves the key out of the base record
  // altogether, which is the untyped case.
  auto access = [](const char* field, const char* sem_type) {
    std::string base = std::string(R"({"type": "name", "value": "a")") +
                       (sem_type ? std::string(R"(, "sem_type": ")") + sem_type + "\"" : "") + "}";
    return tree(R"({"type": "field_access", "field": ")" + std::string(field) + R"(", "base": )" + base + "}");
  };
  // The unary + turns each captureless lambda into a plain function pointer, giving both the one
  // type the braced list needs. The second dereferences the optional, so these cases must have a
  // text.
  for (auto* print : {+[](const SciPyCSCCodeGenerator& g, const Value& n) { return g._traverse_expression(n); },
                      +[](const SciPyCSCCodeGenerator& g, const Value& n) { return *g._emit_python_expr(n); }}) {
    EXPECT_EQ(print(gen, access("dst", "Arc")), "a[1]");
    // The type is declared but has no such field, so the quoted form is used; the two cases after
    // it lack a type or name an undeclared one.
    EXPECT_EQ(print(gen, access("cost", "Arc")), "a['cost']");
    EXPECT_EQ(print(gen, access("dst", nullptr)), "a['dst']");
    EXPECT_EQ(print(gen, access("dst", "Other")), "a['dst']");
  }
  // With no tuple types set, even a typed base falls back to the quoted field.
  SciPyCSCCodeGenerator without_types(tree("{}"));
  EXPECT_EQ(without_types._traverse_expression(access("dst", "Arc")), "a['dst']");
}

// Both printers demand a record at the top, and env must be None or a dictionary.
TEST(ExpressionPrinters, RefuseNonRecords) {
  SciPyCSCCodeGenerator gen(tree("{}"));
  EXPECT_THROW(gen._traverse_expression(Value()), host::TypeError);
  EXPECT_THROW(gen._emit_python_expr(Value(3)), host::TypeError);
  EXPECT_THROW(gen._emit_python_expr(tree(R"({"type": "number", "value": 1})"), Value(1)), host::TypeError);
  // The lenient printer is strict about tuple elements: a bare 1 is not printed as text there.
  EXPECT_THROW(gen._traverse_expression(tree(R"({"type": "tuple_literal", "elements": [1]})")), host::TypeError);
  // The lenient printer would print this bare operand as -(1); the strict one recurses into it and
  // refuses it.
  EXPECT_THROW(gen._emit_python_expr(tree(R"({"type": "uminus", "value": 1})")), host::TypeError);
}

}  // namespace
}  // namespace zolmo
