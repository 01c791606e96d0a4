// Model and data texts to whole model trees and data dictionaries: every construct the
// generators read, with keys in order and int and float literals kept apart.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <unordered_set>

#include "frontend/compiler.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::frontend {
namespace {

// One model with the results expected of it. Both tests walk the same table of these cases: the
// first compares the checked tree and dictionary with `tree` and `data_dict`, the second compiles
// `model` and `data` again, looks for containers that occur twice and leaves the expectations
// unread. The initialisers in kCases are positional, so the order of the fields here is part of
// the table's format. A model that needs no data still has an expected dictionary, which is {}
// when it defines no sets or tuple arrays, as in NoObjective.
struct TreeCase {
  // Goes into SCOPED_TRACE in both tests. The cases share one loop, so a failing comparison has
  // the same source line whichever case caused it, and this name is what tells them apart. It has
  // no influence on how the texts are read.
  const char* name;
  const char* model;
  // Gives values to declarations written with `= ...` and to a scalar without an initialiser, such
  // as `float r;` in ScalarParameters, whose node is `parameter_external` instead of
  // `parameter_external_explicit`. Line numbers in the tree do not come from here: in
  // SetsTuplesAndRanges U is given as 2..4 on the fourth line of this text, but its node has
  // lineno 10, the line of `range U` in the model. Those two bounds enter the tree, while U gets
  // no entry in the data dictionary.
  const char* data;  // nullptr: no data text
  // Parsed and printed again before the comparison, so indentation is free, but key order and the
  // form of numbers count. ScalarParameters depends on this for `float t = -n * 2 + (n - 1) / 4`
  // with n = 5: -10 + 4 / 4 is -9.0, because the division gives a float. `float k = 2` in
  // VariableTypesAndBounds, on the other hand, keeps the integer 2 despite its declared type. This
  // field is a std::string because many trees are joined from helper results, which a literal
  // pointer could not own.
  std::string tree;  // JSON
  // Compared as the exact printed text, so spaces and quotes count. The printed form tells tuples
  // from lists: B = {<"y", 2>} gives [('y', 2)], which JSON could not express. Values from the
  // data text come first, then sets and tuple arrays written in the model, hence K, Q, B before S,
  // P, A. Duplicates are dropped and first-seen order is kept, so {3, 1, 3} becomes [3, 1]. Inline
  // scalars and number arrays are absent, as their values stand in their tree nodes.
  const char* data_dict;  // repr
};

// x[i][j] for iterators i and j, and the same reference to a boolean variable, as the
// expected trees hold them.
std::string at(const std::string& name, std::initializer_list<const char*> iterators, bool boolean = false) {
  // Holds the inside of the `dimensions` array without its brackets. Being empty also marks that
  // no index has been written yet, which the loop uses to place separators. The calls in this file
  // pass one or two names; with an empty list the result would have `"dimensions": []`.
  std::string dims;
  // The order of the list is the order of the indices, so {"p", "t"} means x[p][t]. The separator
  // is "" for p and ", " for t; its std::string wrapper starts the concatenation, since two C
  // strings cannot be added. The names need not be iterators of the source: w[n] with the
  // parameter n has the same node kind, and so has `_i1`, the iterator made for variable bounds.
  // Number and string indices have the kinds number_literal_index and string_literal, so
  // references like x[p][1] are written out in the cases.
  for (const char* iterator : iterators)
    dims += std::string(dims.empty() ? "" : ", ") + R"({"type": "name_reference_index", "name": ")" + iterator + R"("})";
  // `sem_type` is appended behind `dimensions` because key order takes part in the comparison. The
  // parentheses round the conditional are required: + binds tighter than ?:, so without them the
  // concatenated text in front would be taken as the condition. Both branches bring the brace that
  // closes the object, which is why the bracket before them closes just the array.
  return R"({"type": "indexed_name", "name": ")" + name + R"(", "dimensions": [)" + dims + "]" +
         (boolean ? R"(, "sem_type": "boolean"})" : "}");
}
// Form for variables declared `dvar boolean`, such as y, u and b in the cases. The mark belongs to
// the reference and not to the comparison round it: in `y[p] == 0` the left side has `sem_type`,
// while the constraint node has none. Such comparisons are also brought to one shape: in
// LogicalContexts both `0 == b[i]` and `b[i] == false` are expected as b[i] == 0, with the
// variable on the left and a number on the right. Using at() without the flag for such a variable
// makes the printed trees differ.
std::string boolean_at(const std::string& name, std::initializer_list<const char*> iterators) {
  // Delegating keeps the two forms equal in everything but the mark: boolean_at("y", {"p"}) is the
  // text of at("y", {"p"}) with `, "sem_type": "boolean"` before the final brace.
  return at(name, iterators, true);
}

// Ranges with number bounds: a range dimension, a range declaration, and the unnamed ranges
// ("range_specifier", "range_index") of iterators and dimensions.
std::string number_bounds(int start, int end) {
  // Returns two members without braces round them, so that a caller can put `type` and `name` in
  // front and `lineno` behind. For (0, 2) the text is "start": {"type": "number", "value": 0},
  // "end": {"type": "number", "value": 2}; the last brace closes `end`, not the range. The
  // parameters are ints, hence std::to_string writes no decimal point and the bounds are read back
  // as integers. Bounds that stay expressions do not fit: `1..T` in WorkedExample has a name node
  // as its end and is written out there.
  return R"("start": {"type": "number", "value": )" + std::to_string(start) +
         R"(}, "end": {"type": "number", "value": )" + std::to_string(end) + "}";
}
std::string range_dimension(const std::string& name, int start, int end) {
  // The fragment from number_bounds() has no comma in front and no brace behind, so both come from
  // the pieces here. The keys are type, name, start and end, in that order. There is no `lineno`,
  // because the line is recorded once, on the declaration that has the dimension.
  return R"({"type": "named_range_dimension", "name": ")" + name + R"(", )" + number_bounds(start, end) + "}";
}
// Top-level node of a `range` statement whose bounds are plain numbers. The node type is the same
// when the bounds arrive through the data text, so U of SetsTuplesAndRanges is expected as
// range_declaration("U", 2, 4, 10). T in that case is written out because its bounds stay
// expressions: -(1) is expected as 0 - 1, and in (card(S) + 1) * 2 - -3 the call card(S) becomes
// the number 2, the parentheses go, and the remaining operators are kept uncomputed.
std::string range_declaration(const std::string& name, int start, int end, int lineno) {
  // `lineno` stands last, after `end`, as in the other declaration nodes of the expected trees;
  // with key order compared, moving it would fail the cases that have such a range. It is added
  // without quotes since it has to be read as a JSON number, while the name before it is a string
  // and gets quotes from the surrounding pieces.
  return R"({"type": "range_declaration_inline", "name": ")" + name + R"(", )" + number_bounds(start, end) +
         R"(, "lineno": )" + std::to_string(lineno) + "}";
}
// Range written in place, so the node has bounds and no `name`. The caller picks the type by where
// the range stands. `dvar int b[1..2] in -1..1` needs both kinds: its declaration has the range as
// a `range_index` dimension, and the forall made for the bounds -1 and 1 lets `_i1` run over the
// same 1..2 as a `range_specifier`.
std::string unnamed_range(const std::string& type, int start, int end) {
  // Suits ranges with two literal ends. The iterator range `1..card(S) + 1` in
  // ForallLabelsAndDexprs is written out in its case instead: S has one element, so card(S)
  // becomes 1, but the sum 1 + 1 stays a `binop` node and is not folded to 2.
  return R"({"type": ")" + type + R"(", )" + number_bounds(start, end) + "}";
}

// sum(s in S) x[i][s] + i, the body of the dexpr load[i], and sum(i in I) (load[i]), that
// of the dexpr all: each is inlined where the model reads it.
std::string load_body() {
  // The iterator i appears in two node kinds here: inside the index it is a `name_reference_index`
  // with the key `name`, and as an operand of + it is a `name` node with the key `value`. The
  // addition lies outside the sum, because the body of `sum(s in S) x[i][s] + i` ends before the
  // +. This text holds where the argument is itself called i. For load[2] inside forall(s in S), 2
  // stands in both places and the inner iterator becomes s_1, since s is already bound, so that
  // tree is written out.
  return R"({"type": "binop", "op": "+", "left": {"type": "sum", "iterators": [{"iterator": "s", "range":
             {"type": "named_set", "name": "S"}}], "index_constraint": null, "expression": )" +
         at("x", {"i", "s"}) + R"(}, "right": {"type": "name", "value": "i"}})";
}
// Builds on load_body() because the declaration node of `all` already has load[i] replaced by its
// definition. ForallLabelsAndDexprs uses this text twice: as the expression of that declaration,
// where it stands bare, and under `minimize all`, where one more `parenthesized_expression` is put
// round it. In this case a dexpr's own node has the body without a wrapper, and a place that reads
// the dexpr gets the wrapper.
std::string all_body() {
  // The `parenthesized_expression` has no counterpart in the model's `sum(i in I) load[i]`; it
  // comes with the replacement of load[i]. It keeps `+ i` inside the outer sum, which without it
  // would end before the + and leave i outside its own iterator. The closing "}}" ends first that
  // wrapper and then the sum. The line breaks inside the raw strings fall between JSON tokens,
  // where whitespace has no meaning.
  return R"({"type": "sum", "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
             "index_constraint": null, "expression": {"type": "parenthesized_expression", "expression": )" +
         load_body() + "}}";
}

// b == 1 || c == 1 over the boolean variables b and c.
std::string b_or_c() {
  // A boolean variable standing alone as a condition is expected as a comparison with 1, so `b`
  // turns into b == 1 before `||` joins it to c. The result is a `constraint` node without a
  // `sem_type` of its own, the form these cases have for a boolean variable set equal to 0 or 1.
  // Other comparisons under a logical operator, such as b[1] == 2 or x[i] >= 1 in LogicalContexts,
  // are `binop` nodes marked boolean.
  auto is_one = [](const char* variable) {
    // std::string(variable) is what makes the first + valid, because the raw literal and
    // `variable` are both C strings. The left operand is the scalar counterpart of boolean_at():
    // it has the same mark in last position, but a `name` node with the key `value` in place of
    // `indexed_name` with `name` and `dimensions`.
    return R"({"type": "constraint", "op": "==", "left": {"type": "name", "value": ")" + std::string(variable) +
           R"(", "sem_type": "boolean"}, "right": {"type": "number", "value": 1}})";
  };
  // StatementForms expects this node in two places. For the statement `b || c;` it is the left
  // side of a constraint == true, the form a bare disjunction takes there. For `(x <= 2) => (b ||
  // c)` it is the consequent itself, with no comparison added and without the parentheses of the
  // source. By contrast `b == (x >= 3)` keeps its parentheses as a node. Unlike the two
  // comparisons it joins, the `or` node has the boolean mark.
  return R"({"type": "or", "left": )" + is_one("b") + R"(, "right": )" + is_one("c") + R"(, "sem_type": "boolean"})";
}

// The trees are joined at run time, so the helpers have to be defined above the table. Constraints
// made from variable bounds come before those of `subject to`: x in 0..10 in StatementForms gives
// x >= 0 and x <= 10, both with the line of the declaration. One statement may become several
// nodes: `1 <= x + n < 8` gives two constraints, and `two: x >= 1 && n <= 3` gives two with the
// same label. Negation is resolved for a single comparison, !(x >= 2) becoming x < 2, while !(b &&
// c) stays a `not` node compared with true.
const TreeCase kCases[] = {
    {"WorkedExample",
     R"(int T = ...;
{string} P = ...;
range R = 1..T;
float cost[P] = ...;
float dem[P][R] = ...;
dvar float+ x[P][R];
dvar boolean y[P];
minimize sum(p in P, t in R) cost[p] * x[p][t];
subject to {
  forall(p in P, t in R)
    ctDem: x[p][t] >= dem[p][t];
  forall(p in P)
    sum(t in R) x[p][t] <= 1000 * y[p];
  forall(p in P)
    y[p] == 1 || x[p][1] >= 5;
  forall(p in P)
    y[p] == 0 => x[p][2] <= 0;
}
)",
     R"(T = 2; P = {"a", "b"}; cost = [3, 4.5]; dem = [[1, 2], [0, 5]];
)",
     R"({"declarations": [{"type": "parameter_external_explicit", "name": "T", "lineno": 1},
                       {"type": "typed_set_external", "name": "P", "lineno": 2},
                       {"type": "range_declaration_inline",
                        "name": "R",
                        "start": {"type": "number", "value": 1},
                        "end": {"type": "name", "value": "T"},
                        "lineno": 3},
                       {"type": "parameter_external_explicit_indexed",
                        "name": "cost",
                        "dimensions": [{"type": "named_set_dimension", "name": "P"}],
                        "lineno": 4},
                       {"type": "parameter_external_explicit_indexed",
                        "name": "dem",
                        "dimensions": [{"type": "named_set_dimension", "name": "P"},
                                       {"type": "named_range_dimension",
                                        "name": "R",
                                        "start": {"type": "number", "value": 1},
                                        "end": {"type": "name", "value": "T"}}],
                        "lineno": 5},
                       {"type": "dvar_indexed",
                        "name": "x",
                        "var_type": "float+",
                        "dimensions": [{"type": "named_set_dimension", "name": "P"},
                                       {"type": "named_range_dimension",
                                        "name": "R",
                                        "start": {"type": "number", "value": 1},
                                        "end": {"type": "name", "value": "T"}}],
                        "lineno": 6},
                       {"type": "dvar_indexed",
                        "name": "y",
                        "var_type": "boolean",
                        "dimensions": [{"type": "named_set_dimension", "name": "P"}],
                        "lineno": 7}],
      "objective": {"type": "minimize",
                    "expression": {"type": "sum",
                                   "iterators": [{"iterator": "p",
                                                  "range": {"type": "named_set", "name": "P"}},
                                                 {"iterator": "t",
                                                  "range": {"type": "named_range", "name": "R"}}],
                                   "index_constraint": null,
                                   "expression": {"type": "binop",
                                                  "op": "*",
                                                  "left": )" + at("cost", {"p"}) + R"(,
                                                  "right": )" + at("x", {"p", "t"}) + R"(}}, "lineno": 8},
      "constraints": [{"type": "forall_constraint",
                       "iterators": [{"iterator": "p", "range": {"type": "named_set", "name": "P"}},
                                     {"iterator": "t", "range": {"type": "named_range", "name": "R"}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": ">=",
                                      "left": )" + at("x", {"p", "t"}) + R"(,
                                      "right": )" + at("dem", {"p", "t"}) + R"(,
                                      "label_template": {"name": "ctDem", "iterators": ["p", "t"]},
                                      "lineno": 11},
                       "lineno": 10},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "p", "range": {"type": "named_set", "name": "P"}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": "<=",
                                      "left": {"type": "sum",
                                               "iterators": [{"iterator": "t",
                                                              "range": {"type": "named_range", "name": "R"}}],
                                               "index_constraint": null,
                                               "expression": )" + at("x", {"p", "t"}) + R"(},
                                      "right": {"type": "binop",
                                                "op": "*",
                                                "left": {"type": "number", "value": 1000},
                                                "right": )" + boolean_at("y", {"p"}) + R"(},
                                      "lineno": 13},
                       "lineno": 12},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "p", "range": {"type": "named_set", "name": "P"}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": "==",
                                      "left": {"type": "or",
                                               "left": {"type": "constraint",
                                                        "op": "==",
                                                        "left": )" + boolean_at("y", {"p"}) + R"(,
                                                        "right": {"type": "number", "value": 1}},
                                               "right": {"type": "binop",
                                                         "op": ">=",
                                                         "left": {"type": "indexed_name",
                                                                  "name": "x",
                                                                  "dimensions": [{"type": "name_reference_index",
                                                                                  "name": "p"},
                                                                                 {"type": "number_literal_index",
                                                                                  "value": 1}]},
                                                         "right": {"type": "number", "value": 5},
                                                         "sem_type": "boolean"},
                                               "sem_type": "boolean"},
                                      "right": {"type": "boolean_literal",
                                                "value": true,
                                                "sem_type": "boolean"},
                                      "lineno": 15},
                       "lineno": 14},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "p", "range": {"type": "named_set", "name": "P"}}],
                       "index_constraint": null,
                       "constraint": {"type": "implication_constraint",
                                      "antecedent": {"type": "constraint",
                                                     "op": "==",
                                                     "left": )" + boolean_at("y", {"p"}) + R"(,
                                                     "right": {"type": "number", "value": 0}},
                                      "consequent": {"type": "constraint",
                                                     "op": "<=",
                                                     "left": {"type": "indexed_name",
                                                              "name": "x",
                                                              "dimensions": [{"type": "name_reference_index",
                                                                              "name": "p"},
                                                                             {"type": "number_literal_index",
                                                                              "value": 2}]},
                                                     "right": {"type": "number", "value": 0}},
                                      "lineno": 17},
                       "lineno": 16}]})",
     R"({'T': 2, 'P': ['a', 'b'], 'cost': [3, 4.5], 'dem': [[1, 2], [0, 5]]})"},
    {"ScalarParameters",
     R"(int n = 5;
float c = 2.5;
string s = "N\"1";
boolean f = true;
float t = -n * 2 + (n - 1) / 4;
int m = maxl(n, 7, -2);
int k = ...;
float r;
)",
     R"(k = -3; r = 4;
)",
     R"({"declarations": [{"type": "parameter_inline", "name": "n", "value": 5, "lineno": 1},
                       {"type": "parameter_inline", "name": "c", "value": 2.5, "lineno": 2},
                       {"type": "parameter_inline", "name": "s", "value": "N\"1", "lineno": 3},
                       {"type": "parameter_inline", "name": "f", "value": true, "lineno": 4},
                       {"type": "parameter_inline", "name": "t", "value": -9.0, "lineno": 5},
                       {"type": "parameter_inline", "name": "m", "value": 7, "lineno": 6},
                       {"type": "parameter_external_explicit", "name": "k", "lineno": 7},
                       {"type": "parameter_external", "name": "r", "lineno": 8}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": []})",
     R"({'k': -3, 'r': 4})"},
    {"SetsTuplesAndRanges",
     R"(tuple Arc { string src; int size; }
{string} S = {"b", "a", "b"};
set P = {1, 2.5};
{int} K = ...;
set Q = ...;
{Arc} A = {<"x", 1>};
{Arc} B = ...;
range R = 0..2;
range T = -(1)..(card(S) + 1) * 2 - -3;
range U = ...;
)",
     R"(K = {3, 1, 3};
Q = {"q"};
B = {<"y", 2>};
U = 2..4;
)",
     R"({"declarations": [{"type": "tuple_type",
                        "name": "Arc",
                        "fields": [{"name": "src", "type": "string"}, {"name": "size", "type": "int"}],
                        "lineno": 1},
                       {"type": "typed_set", "name": "S", "value": ["b", "a"], "lineno": 2},
                       {"type": "typed_set", "name": "P", "value": [1, 2.5], "lineno": 3},
                       {"type": "typed_set_external", "name": "K", "lineno": 4},
                       {"type": "set_declaration", "name": "Q", "lineno": 5},
                       {"type": "set_of_tuples",
                        "name": "A",
                        "tuple_type": "Arc",
                        "value": [{"elements": ["x", 1]}],
                        "lineno": 6},
                       {"type": "set_of_tuples_external", "name": "B", "tuple_type": "Arc", "lineno": 7},
                       )" + range_declaration("R", 0, 2, 8) + R"(,
                       {"type": "range_declaration_inline",
                        "name": "T",
                        "start": {"type": "binop",
                                  "op": "-",
                                  "left": {"type": "number", "value": 0},
                                  "right": {"type": "number", "value": 1}},
                        "end": {"type": "binop",
                                "op": "-",
                                "left": {"type": "binop",
                                         "op": "*",
                                         "left": {"type": "binop",
                                                  "op": "+",
                                                  "left": {"type": "number", "value": 2},
                                                  "right": {"type": "number", "value": 1}},
                                         "right": {"type": "number", "value": 2}},
                                "right": {"type": "number", "value": -3}},
                        "lineno": 9},
                       )" + range_declaration("U", 2, 4, 10) + R"(],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": []})",
     R"({'K': [3, 1], 'Q': ['q'], 'B': [('y', 2)], 'S': ['b', 'a'], 'P': [1, 2.5], 'A': [('x', 1)]})"},
    {"ArraysAndTupleArrays",
     R"({string} S = {"a", "b"};
range R = 1..2;
float c[1..2] = [1, 2.5];
int m[S, R] = [[1, 2], [3, 4]];
float d[S][R] = ...;
tuple P { float x; float y; }
P pt[S] = [<0, 1>, <2, 3.5>];
P qt[S] = ...;
)",
     R"(d = #["a": [1, 2], "b": [3, 4]]#;
qt = [<1, 1>, <2, 2>];
)",
     R"({"declarations": [{"type": "typed_set", "name": "S", "value": ["a", "b"], "lineno": 1},
                       )" + range_declaration("R", 1, 2, 2) + R"(,
                       {"type": "parameter_inline_indexed",
                        "name": "c",
                        "dimensions": [)" + unnamed_range("range_index", 1, 2) + R"(],
                        "value": [1, 2.5],
                        "lineno": 3},
                       {"type": "parameter_inline_indexed",
                        "name": "m",
                        "dimensions": [{"type": "named_set_dimension", "name": "S"},
                                       )" + range_dimension("R", 1, 2) + R"(],
                        "value": [[1, 2], [3, 4]],
                        "lineno": 4},
                       {"type": "parameter_external_explicit_indexed",
                        "name": "d",
                        "dimensions": [{"type": "named_set_dimension", "name": "S"},
                                       )" + range_dimension("R", 1, 2) + R"(],
                        "lineno": 5},
                       {"type": "tuple_type",
                        "name": "P",
                        "fields": [{"name": "x", "type": "float"}, {"name": "y", "type": "float"}],
                        "lineno": 6},
                       {"type": "tuple_array",
                        "name": "pt",
                        "tuple_type": "P",
                        "index_set": "S",
                        "dimensions": [{"type": "named_set_dimension", "name": "S"}],
                        "lineno": 7},
                       {"type": "tuple_array_external",
                        "name": "qt",
                        "tuple_type": "P",
                        "index_set": "S",
                        "dimensions": [{"type": "named_set_dimension", "name": "S"}],
                        "lineno": 8}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": []})",
     R"({'d': {'a': [1, 2], 'b': [3, 4]}, 'qt': [(1, 1), (2, 2)], 'S': ['a', 'b'], 'pt': [(0, 1), (2, 3.5)]})"},
    {"ExpressionKinds",
     R"(range I = 1..3;
int n = 2;
float w[I] = [1, 2, 3];
dvar float x[I];
maximize 2 * (x[1] + -x[2]) - -(5) + +x[3] * w[n] / 2.0;
subject to {
  x[1] >= (n > 1 ? 1.5 : 0);
  x[2] <= minl(w[1], 3) + card(I);
  x[n + 1] >= sqrt(w[2]) - sum(i in I) w[i];
  x[-1 + n] <= sum(i in I : i != 2) w[i] * (x[i] >= 2);
  x[(1)] == -0.5e1;
}
)",
     nullptr,
     R"({"declarations": [)" + range_declaration("I", 1, 3, 1) + R"(,
                       {"type": "parameter_inline", "name": "n", "value": 2, "lineno": 2},
                       {"type": "parameter_inline_indexed",
                        "name": "w",
                        "dimensions": [)" + range_dimension("I", 1, 3) + R"(],
                        "value": [1, 2, 3],
                        "lineno": 3},
                       {"type": "dvar_indexed",
                        "name": "x",
                        "var_type": "float",
                        "dimensions": [)" + range_dimension("I", 1, 3) + R"(],
                        "lineno": 4}],
      "objective": {"type": "maximize",
                    "expression": {"type": "binop",
                                   "op": "+",
                                   "left": {"type": "binop",
                                            "op": "-",
                                            "left": {"type": "binop",
                                                     "op": "*",
                                                     "left": {"type": "number", "value": 2},
                                                     "right": {"type": "parenthesized_expression",
                                                               "expression": {"type": "binop",
                                                                              "op": "+",
                                                                              "left": {"type": "indexed_name",
                                                                                       "name": "x",
                                                                                       "dimensions": [{"type": "number_literal_index",
                                                                                                       "value": 1}]},
                                                                              "right": {"type": "uminus",
                                                                                        "value": {"type": "indexed_name",
                                                                                                  "name": "x",
                                                                                                  "dimensions": [{"type": "number_literal_index",
                                                                                                                  "value": 2}]}}}}},
                                            "right": {"type": "uminus",
                                                      "value": {"type": "parenthesized_expression",
                                                                "expression": {"type": "number", "value": 5}}}},
                                   "right": {"type": "binop",
                                             "op": "/",
                                             "left": {"type": "binop",
                                                      "op": "*",
                                                      "left": {"type": "indexed_name",
                                                               "name": "x",
                                                               "dimensions": [{"type": "number_literal_index",
                                                                               "value": 3}]},
                                                      "right": )" + at("w", {"n"}) + R"(},
                                             "right": {"type": "number", "value": 2.0}}}, "lineno": 5},
      "constraints": [{"type": "constraint",
                       "op": ">=",
                       "left": {"type": "indexed_name",
                                "name": "x",
                                "dimensions": [{"type": "number_literal_index", "value": 1}]},
                       "right": {"type": "parenthesized_expression",
                                 "expression": {"type": "conditional",
                                                "condition": {"type": "binop",
                                                              "op": ">",
                                                              "left": {"type": "name", "value": "n"},
                                                              "right": {"type": "number", "value": 1},
                                                              "sem_type": "boolean"},
                                                "then": {"type": "number", "value": 1.5},
                                                "else": {"type": "number", "value": 0}}},
                       "lineno": 7},
                      {"type": "constraint",
                       "op": "<=",
                       "left": {"type": "indexed_name",
                                "name": "x",
                                "dimensions": [{"type": "number_literal_index", "value": 2}]},
                       "right": {"type": "binop",
                                 "op": "+",
                                 "left": {"type": "minl",
                                          "args": [{"type": "indexed_name",
                                                    "name": "w",
                                                    "dimensions": [{"type": "number_literal_index",
                                                                    "value": 1}]},
                                                   {"type": "number", "value": 3}]},
                                 "right": {"type": "number", "value": 3}},
                       "lineno": 8},
                      {"type": "constraint",
                       "op": ">=",
                       "left": {"type": "indexed_name",
                                "name": "x",
                                "dimensions": [{"type": "binop",
                                                "op": "+",
                                                "left": {"type": "name_reference_index", "name": "n"},
                                                "right": {"type": "number_literal_index", "value": 1}}]},
                       "right": {"type": "binop",
                                 "op": "-",
                                 "left": {"type": "funcall",
                                          "name": "sqrt",
                                          "args": [{"type": "indexed_name",
                                                    "name": "w",
                                                    "dimensions": [{"type": "number_literal_index",
                                                                    "value": 2}]}]},
                                 "right": {"type": "sum",
                                           "iterators": [{"iterator": "i",
                                                          "range": {"type": "named_range", "name": "I"}}],
                                           "index_constraint": null,
                                           "expression": )" + at("w", {"i"}) + R"(}},
                       "lineno": 9},
                      {"type": "constraint",
                       "op": "<=",
                       "left": {"type": "indexed_name",
                                "name": "x",
                                "dimensions": [{"type": "binop",
                                                "op": "+",
                                                "left": {"type": "number_literal_index", "value": -1},
                                                "right": {"type": "name_reference_index", "name": "n"}}]},
                       "right": {"type": "sum",
                                 "iterators": [{"iterator": "i",
                                                "range": {"type": "named_range", "name": "I"}}],
                                 "index_constraint": {"type": "binop",
                                                      "op": "!=",
                                                      "left": {"type": "name", "value": "i"},
                                                      "right": {"type": "number", "value": 2},
                                                      "sem_type": "boolean"},
                                 "expression": {"type": "binop",
                                                "op": "*",
                                                "left": )" + at("w", {"i"}) + R"(,
                                                "right": {"type": "parenthesized_expression",
                                                          "expression": {"type": "binop",
                                                                         "op": ">=",
                                                                         "left": )" + at("x", {"i"}) + R"(,
                                                                         "right": {"type": "number",
                                                                                   "value": 2},
                                                                         "sem_type": "boolean"},
                                                          "sem_type": "boolean"}}},
                       "lineno": 10},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "indexed_name",
                                "name": "x",
                                "dimensions": [{"type": "parenthesized_expression",
                                                "expression": {"type": "number_literal_index", "value": 1}}]},
                       "right": {"type": "number", "value": -5.0},
                       "lineno": 11}]})",
     R"({})"},
    {"IndexKindsAndFields",
     R"(tuple Arc { string src; string dst; }
{Arc} Arcs = {<"a", "b">};
{string} S = {"a", "b"};
Arc first[S] = [<"a", "b">, <"b", "a">];
float w[S] = [1, 2];
dvar float y[Arcs];
minimize sum(a in Arcs) (w[a.src] * y[a] + y[<"a", first["b"].dst>]) + w["b"];
)",
     nullptr,
     R"({"declarations": [{"type": "tuple_type",
                        "name": "Arc",
                        "fields": [{"name": "src", "type": "string"}, {"name": "dst", "type": "string"}],
                        "lineno": 1},
                       {"type": "set_of_tuples",
                        "name": "Arcs",
                        "tuple_type": "Arc",
                        "value": [{"elements": ["a", "b"]}],
                        "lineno": 2},
                       {"type": "typed_set", "name": "S", "value": ["a", "b"], "lineno": 3},
                       {"type": "tuple_array",
                        "name": "first",
                        "tuple_type": "Arc",
                        "index_set": "S",
                        "dimensions": [{"type": "named_set_dimension", "name": "S"}],
                        "lineno": 4},
                       {"type": "parameter_inline_indexed",
                        "name": "w",
                        "dimensions": [{"type": "named_set_dimension", "name": "S"}],
                        "value": [1, 2],
                        "lineno": 5},
                       {"type": "dvar_indexed",
                        "name": "y",
                        "var_type": "float",
                        "dimensions": [{"type": "named_set_dimension", "name": "Arcs"}],
                        "lineno": 6}],
      "objective": {"type": "minimize",
                    "expression": {"type": "binop",
                                   "op": "+",
                                   "left": {"type": "sum",
                                            "iterators": [{"iterator": "a",
                                                           "range": {"type": "named_set", "name": "Arcs"}}],
                                            "index_constraint": null,
                                            "expression": {"type": "parenthesized_expression",
                                                           "expression": {"type": "binop",
                                                                          "op": "+",
                                                                          "left": {"type": "binop",
                                                                                   "op": "*",
                                                                                   "left": {"type": "indexed_name",
                                                                                            "name": "w",
                                                                                            "dimensions": [{"type": "field_access_index",
                                                                                                            "base": {"type": "name",
                                                                                                                     "value": "a",
                                                                                                                     "sem_type": "Arc"},
                                                                                                            "field": "src"}]},
                                                                                   "right": )" + at("y", {"a"}) + R"(},
                                                                          "right": {"type": "indexed_name",
                                                                                    "name": "y",
                                                                                    "dimensions": [{"type": "tuple_literal",
                                                                                                    "elements": [{"type": "string_literal",
                                                                                                                  "value": "a"},
                                                                                                                 {"type": "field_access",
                                                                                                                  "base": {"type": "indexed_name",
                                                                                                                           "name": "first",
                                                                                                                           "dimensions": [{"type": "string_literal",
                                                                                                                                           "value": "b"}],
                                                                                                                           "sem_type": "Arc"},
                                                                                                                  "field": "dst"}]}]}}}},
                                   "right": {"type": "indexed_name",
                                             "name": "w",
                                             "dimensions": [{"type": "string_literal", "value": "b"}]}}, "lineno": 7},
      "constraints": []})",
     R"({'Arcs': [('a', 'b')], 'S': ['a', 'b'], 'first': [('a', 'b'), ('b', 'a')]})"},
    {"StatementForms",
     R"(dvar float x in 0..10;
dvar int+ n;
dvar boolean b;
dvar boolean c;
subject to {
  x <= 4;
  two: x >= 1 && n <= 3;
  b || c;
  !(x >= 2);
  !(b && c);
  b;
  !c;
  1 <= x + n < 8;
  b => x >= 1;
  !b => (n == 0);
  (x <= 2) => (b || c);
  b == (x >= 3);
}
)",
     nullptr,
     R"({"declarations": [{"type": "dvar", "name": "x", "var_type": "float", "lineno": 1},
                       {"type": "dvar", "name": "n", "var_type": "int+", "lineno": 2},
                       {"type": "dvar", "name": "b", "var_type": "boolean", "lineno": 3},
                       {"type": "dvar", "name": "c", "var_type": "boolean", "lineno": 4}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": [{"type": "constraint",
                       "op": ">=",
                       "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 0},
                       "lineno": 1},
                      {"type": "constraint",
                       "op": "<=",
                       "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 10},
                       "lineno": 1},
                      {"type": "constraint",
                       "op": "<=",
                       "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 4},
                       "lineno": 6},
                      {"type": "constraint",
                       "op": ">=",
                       "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 1},
                       "label": "two",
                       "lineno": 7},
                      {"type": "constraint",
                       "op": "<=",
                       "left": {"type": "name", "value": "n"},
                       "right": {"type": "number", "value": 3},
                       "label": "two",
                       "lineno": 7},
                      {"type": "constraint",
                       "op": "==",
                       "left": )" + b_or_c() + R"(,
                       "right": {"type": "boolean_literal", "value": true, "sem_type": "boolean"},
                       "lineno": 8},
                      {"type": "constraint",
                       "op": "<",
                       "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 2},
                       "lineno": 9},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "not",
                                "value": {"type": "parenthesized_expression",
                                          "expression": {"type": "and",
                                                         "left": {"type": "constraint",
                                                                  "op": "==",
                                                                  "left": {"type": "name",
                                                                           "value": "b",
                                                                           "sem_type": "boolean"},
                                                                  "right": {"type": "number", "value": 1}},
                                                         "right": {"type": "constraint",
                                                                   "op": "==",
                                                                   "left": {"type": "name",
                                                                            "value": "c",
                                                                            "sem_type": "boolean"},
                                                                   "right": {"type": "number", "value": 1}},
                                                         "sem_type": "boolean"},
                                          "sem_type": "boolean"},
                                "sem_type": "boolean"},
                       "right": {"type": "boolean_literal", "value": true, "sem_type": "boolean"},
                       "lineno": 10},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "name", "value": "b", "sem_type": "boolean"},
                       "right": {"type": "number", "value": 1},
                       "lineno": 11},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "name", "value": "c", "sem_type": "boolean"},
                       "right": {"type": "number", "value": 0},
                       "lineno": 12},
                      {"type": "constraint",
                       "op": "<=",
                       "left": {"type": "number", "value": 1},
                       "right": {"type": "binop",
                                 "op": "+",
                                 "left": {"type": "name", "value": "x"},
                                 "right": {"type": "name", "value": "n"}},
                       "lineno": 13},
                      {"type": "constraint",
                       "op": "<",
                       "left": {"type": "binop",
                                "op": "+",
                                "left": {"type": "name", "value": "x"},
                                "right": {"type": "name", "value": "n"}},
                       "right": {"type": "number", "value": 8},
                       "lineno": 13},
                      {"type": "implication_constraint",
                       "antecedent": {"type": "constraint",
                                      "op": "==",
                                      "left": {"type": "name", "value": "b", "sem_type": "boolean"},
                                      "right": {"type": "number", "value": 1}},
                       "consequent": {"type": "constraint",
                                      "op": ">=",
                                      "left": {"type": "name", "value": "x"},
                                      "right": {"type": "number", "value": 1}},
                       "lineno": 14},
                      {"type": "implication_constraint",
                       "antecedent": {"type": "constraint",
                                      "op": "==",
                                      "left": {"type": "name", "value": "b", "sem_type": "boolean"},
                                      "right": {"type": "number", "value": 0}},
                       "consequent": {"type": "constraint",
                                      "op": "==",
                                      "left": {"type": "name", "value": "n"},
                                      "right": {"type": "number", "value": 0}},
                       "lineno": 15},
                      {"type": "implication_constraint",
                       "antecedent": {"type": "constraint",
                                      "op": "<=",
                                      "left": {"type": "name", "value": "x"},
                                      "right": {"type": "number", "value": 2}},
                       "consequent": )" + b_or_c() + R"(,
                       "lineno": 16},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "name", "value": "b", "sem_type": "boolean"},
                       "right": {"type": "parenthesized_expression",
                                 "expression": {"type": "binop",
                                                "op": ">=",
                                                "left": {"type": "name", "value": "x"},
                                                "right": {"type": "number", "value": 3},
                                                "sem_type": "boolean"},
                                 "sem_type": "boolean"},
                       "lineno": 17}]})",
     R"({})"},
    {"ForallLabelsAndDexprs",
     R"(range I = 1..2;
{string} S = {"a"};
dvar float x[I][S];
dvar boolean u[I];
dexpr float load[i in I] = sum(s in S) x[i][s] + i;
dexpr float all = sum(i in I) load[i];
minimize all;
subject to {
  forall(i in I) {
    load[i] <= 5;
    forall(s in S : s != "b")
      cap: x[i][s] <= 3 * u[i];
  }
  forall(s in S) load[2] >= 1;
  forall(i, j in I : i < j) u[i] + u[j] <= 1;
  forall(t in 1..card(S) + 1) x[1]["a"] >= t;
}
)",
     nullptr,
     R"({"declarations": [)" + range_declaration("I", 1, 2, 1) + R"(,
                       {"type": "typed_set", "name": "S", "value": ["a"], "lineno": 2},
                       {"type": "dvar_indexed",
                        "name": "x",
                        "var_type": "float",
                        "dimensions": [)" + range_dimension("I", 1, 2) + R"(,
                                       {"type": "named_set_dimension", "name": "S"}],
                        "lineno": 3},
                       {"type": "dvar_indexed",
                        "name": "u",
                        "var_type": "boolean",
                        "dimensions": [)" + range_dimension("I", 1, 2) + R"(],
                        "lineno": 4},
                       {"type": "dexpr_indexed",
                        "name": "load",
                        "dimensions": [)" + range_dimension("I", 1, 2) + R"(],
                        "iterators": ["i"],
                        "expression": )" + load_body() + R"(,
                        "lineno": 5},
                       {"type": "dexpr",
                        "name": "all",
                        "expression": )" + all_body() + R"(,
                        "lineno": 6}],
      "objective": {"type": "minimize",
                    "expression": {"type": "parenthesized_expression",
                                   "expression": )" + all_body() + R"(}, "lineno": 7},
      "constraints": [{"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": null,
                       "constraints": [{"type": "constraint",
                                        "op": "<=",
                                        "left": {"type": "parenthesized_expression",
                                                 "expression": )" + load_body() + R"(},
                                        "right": {"type": "number", "value": 5},
                                        "lineno": 10},
                                       {"type": "forall_constraint",
                                        "iterators": [{"iterator": "s",
                                                       "range": {"type": "named_set", "name": "S"}}],
                                        "index_constraint": {"type": "binop",
                                                             "op": "!=",
                                                             "left": {"type": "name", "value": "s"},
                                                             "right": {"type": "string_literal", "value": "b"},
                                                             "sem_type": "boolean"},
                                        "constraint": {"type": "constraint",
                                                       "op": "<=",
                                                       "left": )" + at("x", {"i", "s"}) + R"(,
                                                       "right": {"type": "binop",
                                                                 "op": "*",
                                                                 "left": {"type": "number", "value": 3},
                                                                 "right": )" + boolean_at("u", {"i"}) + R"(},
                                                       "label_template": {"name": "cap",
                                                                          "iterators": ["i", "s"]},
                                                       "lineno": 12},
                                        "lineno": 11}],
                       "lineno": 9},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "s", "range": {"type": "named_set", "name": "S"}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": ">=",
                                      "left": {"type": "parenthesized_expression",
                                               "expression": {"type": "binop",
                                                              "op": "+",
                                                              "left": {"type": "sum",
                                                                       "iterators": [{"iterator": "s_1",
                                                                                      "range": {"type": "named_set",
                                                                                                "name": "S"}}],
                                                                       "index_constraint": null,
                                                                       "expression": {"type": "indexed_name",
                                                                                      "name": "x",
                                                                                      "dimensions": [{"type": "number_literal_index",
                                                                                                      "value": 2},
                                                                                                     {"type": "name_reference_index",
                                                                                                      "name": "s_1"}]}},
                                                              "right": {"type": "number", "value": 2}}},
                                      "right": {"type": "number", "value": 1},
                                      "lineno": 14},
                       "lineno": 14},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}},
                                     {"iterator": "j", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": {"type": "binop",
                                            "op": "<",
                                            "left": {"type": "name", "value": "i"},
                                            "right": {"type": "name", "value": "j"},
                                            "sem_type": "boolean"},
                       "constraint": {"type": "constraint",
                                      "op": "<=",
                                      "left": {"type": "binop",
                                               "op": "+",
                                               "left": )" + boolean_at("u", {"i"}) + R"(,
                                               "right": )" + boolean_at("u", {"j"}) + R"(},
                                      "right": {"type": "number", "value": 1},
                                      "lineno": 15},
                       "lineno": 15},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "t",
                                      "range": {"type": "range_specifier",
                                                "start": {"type": "number", "value": 1},
                                                "end": {"type": "binop",
                                                        "op": "+",
                                                        "left": {"type": "number", "value": 1},
                                                        "right": {"type": "number", "value": 1}}}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": ">=",
                                      "left": {"type": "indexed_name",
                                               "name": "x",
                                               "dimensions": [{"type": "number_literal_index", "value": 1},
                                                              {"type": "string_literal", "value": "a"}]},
                                      "right": {"type": "name", "value": "t"},
                                      "lineno": 16},
                       "lineno": 16}]})",
     R"({'S': ['a']})"},
    {"VariableTypesAndBounds",
     R"(dvar float+ a;
dvar int b[1..2] in -1..1;
dvar int+ c[i in 1..2][j in 1..2] in 0..i + j;
dvar float d;
maximize a;
float k = 2;
subject to { d == k; }
)",
     nullptr,
     R"({"declarations": [{"type": "dvar", "name": "a", "var_type": "float+", "lineno": 1},
                       {"type": "dvar_indexed",
                        "name": "b",
                        "var_type": "int",
                        "dimensions": [)" + unnamed_range("range_index", 1, 2) + R"(],
                        "lineno": 2},
                       {"type": "dvar_indexed",
                        "name": "c",
                        "var_type": "int+",
                        "dimensions": [)" + unnamed_range("range_index", 1, 2) + R"(,
                                       )" + unnamed_range("range_index", 1, 2) + R"(],
                        "lineno": 3},
                       {"type": "dvar", "name": "d", "var_type": "float", "lineno": 4},
                       {"type": "parameter_inline", "name": "k", "value": 2, "lineno": 6}],
      "objective": {"type": "maximize", "expression": {"type": "name", "value": "a"}, "lineno": 5},
      "constraints": [{"type": "forall_constraint",
                       "iterators": [{"iterator": "_i1",
                                      "range": )" + unnamed_range("range_specifier", 1, 2) + R"(}],
                       "index_constraint": null,
                       "constraints": [{"type": "constraint",
                                        "op": ">=",
                                        "left": )" + at("b", {"_i1"}) + R"(,
                                        "right": {"type": "number", "value": -1},
                                        "lineno": 2},
                                       {"type": "constraint",
                                        "op": "<=",
                                        "left": )" + at("b", {"_i1"}) + R"(,
                                        "right": {"type": "number", "value": 1},
                                        "lineno": 2}],
                       "lineno": 2},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "i",
                                      "range": )" + unnamed_range("range_specifier", 1, 2) + R"(},
                                     {"iterator": "j",
                                      "range": )" + unnamed_range("range_specifier", 1, 2) + R"(}],
                       "index_constraint": null,
                       "constraints": [{"type": "constraint",
                                        "op": ">=",
                                        "left": )" + at("c", {"i", "j"}) + R"(,
                                        "right": {"type": "number", "value": 0},
                                        "lineno": 3},
                                       {"type": "constraint",
                                        "op": "<=",
                                        "left": )" + at("c", {"i", "j"}) + R"(,
                                        "right": {"type": "binop",
                                                  "op": "+",
                                                  "left": {"type": "name", "value": "i"},
                                                  "right": {"type": "name", "value": "j"}},
                                        "lineno": 3}],
                       "lineno": 3},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "name", "value": "d"},
                       "right": {"type": "name", "value": "k"},
                       "lineno": 7}]})",
     R"({})"},
    {"LogicalContexts",
     R"(range I = 1..3;
dvar boolean b[I];
dvar float x[I] in 0..5;
subject to {
  forall(i in I) b[i] == 1 && x[i] >= 1 || 0 == b[i] && b[i] == false;
  b[1] == 2 || true;
  (b[2]) || !b[3] || (b[1] != 1);
  sum(i in I) (x[i] >= 1) >= 2;
  forall(i in I : i >= 2) (b[i] => x[i] >= 1) || b[1];
}
)",
     nullptr,
     R"({"declarations": [)" + range_declaration("I", 1, 3, 1) + R"(,
                       {"type": "dvar_indexed",
                        "name": "b",
                        "var_type": "boolean",
                        "dimensions": [)" + range_dimension("I", 1, 3) + R"(],
                        "lineno": 2},
                       {"type": "dvar_indexed",
                        "name": "x",
                        "var_type": "float",
                        "dimensions": [)" + range_dimension("I", 1, 3) + R"(],
                        "lineno": 3}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": [{"type": "forall_constraint",
                       "iterators": [{"iterator": "_i1", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": null,
                       "constraints": [{"type": "constraint",
                                        "op": ">=",
                                        "left": )" + at("x", {"_i1"}) + R"(,
                                        "right": {"type": "number", "value": 0},
                                        "lineno": 3},
                                       {"type": "constraint",
                                        "op": "<=",
                                        "left": )" + at("x", {"_i1"}) + R"(,
                                        "right": {"type": "number", "value": 5},
                                        "lineno": 3}],
                       "lineno": 3},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": "==",
                                      "left": {"type": "or",
                                               "left": {"type": "and",
                                                        "left": {"type": "constraint",
                                                                 "op": "==",
                                                                 "left": )" + boolean_at("b", {"i"}) + R"(,
                                                                 "right": {"type": "number", "value": 1}},
                                                        "right": {"type": "binop",
                                                                  "op": ">=",
                                                                  "left": )" + at("x", {"i"}) + R"(,
                                                                  "right": {"type": "number", "value": 1},
                                                                  "sem_type": "boolean"},
                                                        "sem_type": "boolean"},
                                               "right": {"type": "and",
                                                         "left": {"type": "constraint",
                                                                  "op": "==",
                                                                  "left": )" + boolean_at("b", {"i"}) + R"(,
                                                                  "right": {"type": "number", "value": 0}},
                                                         "right": {"type": "constraint",
                                                                   "op": "==",
                                                                   "left": )" + boolean_at("b", {"i"}) + R"(,
                                                                   "right": {"type": "number", "value": 0}},
                                                         "sem_type": "boolean"},
                                               "sem_type": "boolean"},
                                      "right": {"type": "boolean_literal",
                                                "value": true,
                                                "sem_type": "boolean"},
                                      "lineno": 5},
                       "lineno": 5},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "or",
                                "left": {"type": "binop",
                                         "op": "==",
                                         "left": {"type": "indexed_name",
                                                  "name": "b",
                                                  "dimensions": [{"type": "number_literal_index", "value": 1}],
                                                  "sem_type": "boolean"},
                                         "right": {"type": "number", "value": 2},
                                         "sem_type": "boolean"},
                                "right": {"type": "boolean_literal", "value": true, "sem_type": "boolean"},
                                "sem_type": "boolean"},
                       "right": {"type": "boolean_literal", "value": true, "sem_type": "boolean"},
                       "lineno": 6},
                      {"type": "constraint",
                       "op": "==",
                       "left": {"type": "or",
                                "left": {"type": "or",
                                         "left": {"type": "parenthesized_expression",
                                                  "expression": {"type": "constraint",
                                                                 "op": "==",
                                                                 "left": {"type": "indexed_name",
                                                                          "name": "b",
                                                                          "dimensions": [{"type": "number_literal_index",
                                                                                          "value": 2}],
                                                                          "sem_type": "boolean"},
                                                                 "right": {"type": "number", "value": 1}},
                                                  "sem_type": "boolean"},
                                         "right": {"type": "not",
                                                   "value": {"type": "constraint",
                                                             "op": "==",
                                                             "left": {"type": "indexed_name",
                                                                      "name": "b",
                                                                      "dimensions": [{"type": "number_literal_index",
                                                                                      "value": 3}],
                                                                      "sem_type": "boolean"},
                                                             "right": {"type": "number", "value": 1}},
                                                   "sem_type": "boolean"},
                                         "sem_type": "boolean"},
                                "right": {"type": "parenthesized_expression",
                                          "expression": {"type": "binop",
                                                         "op": "!=",
                                                         "left": {"type": "indexed_name",
                                                                  "name": "b",
                                                                  "dimensions": [{"type": "number_literal_index",
                                                                                  "value": 1}],
                                                                  "sem_type": "boolean"},
                                                         "right": {"type": "number", "value": 1},
                                                         "sem_type": "boolean"},
                                          "sem_type": "boolean"},
                                "sem_type": "boolean"},
                       "right": {"type": "boolean_literal", "value": true, "sem_type": "boolean"},
                       "lineno": 7},
                      {"type": "constraint",
                       "op": ">=",
                       "left": {"type": "sum",
                                "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
                                "index_constraint": null,
                                "expression": {"type": "parenthesized_expression",
                                               "expression": {"type": "binop",
                                                              "op": ">=",
                                                              "left": )" + at("x", {"i"}) + R"(,
                                                              "right": {"type": "number", "value": 1},
                                                              "sem_type": "boolean"},
                                               "sem_type": "boolean"}},
                       "right": {"type": "number", "value": 2},
                       "lineno": 8},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": {"type": "binop",
                                            "op": ">=",
                                            "left": {"type": "name", "value": "i"},
                                            "right": {"type": "number", "value": 2},
                                            "sem_type": "boolean"},
                       "constraint": {"type": "constraint",
                                      "op": "==",
                                      "left": {"type": "or",
                                               "left": {"type": "parenthesized_expression",
                                                        "expression": {"type": "implies",
                                                                       "left": {"type": "constraint",
                                                                                "op": "==",
                                                                                "left": )" + boolean_at("b", {"i"}) + R"(,
                                                                                "right": {"type": "number",
                                                                                          "value": 1}},
                                                                       "right": {"type": "binop",
                                                                                 "op": ">=",
                                                                                 "left": )" + at("x", {"i"}) + R"(,
                                                                                 "right": {"type": "number",
                                                                                           "value": 1},
                                                                                 "sem_type": "boolean"},
                                                                       "sem_type": "boolean"},
                                                        "sem_type": "boolean"},
                                               "right": {"type": "constraint",
                                                         "op": "==",
                                                         "left": {"type": "indexed_name",
                                                                  "name": "b",
                                                                  "dimensions": [{"type": "number_literal_index",
                                                                                  "value": 1}],
                                                                  "sem_type": "boolean"},
                                                         "right": {"type": "number", "value": 1}},
                                               "sem_type": "boolean"},
                                      "right": {"type": "boolean_literal",
                                                "value": true,
                                                "sem_type": "boolean"},
                                      "lineno": 9},
                       "lineno": 9}]})",
     R"({})"},
    // A forall's label names its rows: at the top level by the label alone, inside another
    // forall for each combination of the iterators around it. A range over an iterator may
    // divide and read a named range, which stands for its upper end.
    {"LabelledForallsAndRangesOverIterators",
     R"(range I = 1..2;
dvar float+ x[I][I];
subject to {
  ct: forall(i in I) x[i][1] >= 1;
  forall(i in I) row: forall(j in i / 2..I) x[i][j] <= 2;
}
)",
     nullptr,
     R"({"declarations": [)" + range_declaration("I", 1, 2, 1) + R"(,
                       {"type": "dvar_indexed",
                        "name": "x",
                        "var_type": "float+",
                        "dimensions": [)" + range_dimension("I", 1, 2) + ", " + range_dimension("I", 1, 2) + R"(],
                        "lineno": 2}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": [{"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": null,
                       "constraint": {"type": "constraint",
                                      "op": ">=",
                                      "left": {"type": "indexed_name",
                                               "name": "x",
                                               "dimensions": [{"type": "name_reference_index", "name": "i"},
                                                              {"type": "number_literal_index", "value": 1}]},
                                      "right": {"type": "number", "value": 1},
                                      "lineno": 4},
                       "label": "ct",
                       "lineno": 4},
                      {"type": "forall_constraint",
                       "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "I"}}],
                       "index_constraint": null,
                       "constraint": {"type": "forall_constraint",
                                      "iterators": [{"iterator": "j",
                                                     "range": {"type": "range_specifier",
                                                               "start": {"type": "binop",
                                                                         "op": "/",
                                                                         "left": {"type": "name", "value": "i"},
                                                                         "right": {"type": "number", "value": 2}},
                                                               "end": {"type": "name", "value": "I"}}}],
                                      "index_constraint": null,
                                      "constraint": {"type": "constraint",
                                                     "op": "<=",
                                                     "left": )" + at("x", {"i", "j"}) + R"(,
                                                     "right": {"type": "number", "value": 2},
                                                     "lineno": 5},
                                      "label_template": {"name": "row", "iterators": ["i"]},
                                      "lineno": 5},
                       "lineno": 5}]})",
     R"({})"},
    {"NoObjective",
     R"(dvar float x;
subject to { x >= 1; }
)",
     nullptr,
     R"({"declarations": [{"type": "dvar", "name": "x", "var_type": "float", "lineno": 1}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
      "constraints": [{"type": "constraint",
                       "op": ">=",
                       "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 1},
                       "lineno": 2}]})",
     R"({})"},
};

// Takes a case from its texts to a CheckedModel, whose `tree` and `data` the tests read. Both
// tests go through here, so they look at results made in the same way, yet from separate runs. The
// result is returned by value, and the caller has to keep it for as long as it uses node
// identities taken from its tree.
CheckedModel check(const TreeCase& c) {
  // Starts out empty, and a case with nullptr leaves it so; this is how the absence of a data text
  // is passed on. The view owns no characters and needs no copy, because the `data` pointers of
  // the table refer to string literals, which last as long as the program.
  std::optional<std::string_view> data;
  // The test is needed because a string_view cannot be made from a null pointer: the conversion
  // searches for the terminating zero. It also keeps having no data text apart from having one.
  // The cases without data are models that supply their own values, such as ExpressionKinds with n
  // = 2 and w = [1, 2, 3].
  if (c.data) data = c.data;
  // A new compiler object is made for the call, so whatever such an object holds cannot pass from
  // one case to the next. An error raised for one of the texts is caught neither here nor in the
  // loops; it ends the running test at that case, whereas a mere mismatch lets the loop go on to
  // the next row.
  return OPLCompiler().check(c.model, data);
}

// Covers the whole way from text to checked model, so a difference may come from reading the text
// or from a later rewrite. Some parts show as a default or by their key: a model without an
// objective gets minimize 0 with no `lineno`, and an absent filter is `index_constraint` null. A
// forall with one inner node has the key `constraint`, one with several has the list
// `constraints`. A label on a constraint inside foralls becomes a `label_template` with the
// iterators around it, outermost first: cap has i, s.
TEST(FrontendModelTree, EveryConstructGivesTheTreeTheGeneratorsRead) {
  // The rows do not depend on each other, and their order has no effect. A new row in kCases is
  // picked up here and in the test for repeated nodes without further changes. Since the rows
  // share one gtest test, a test filter selects them together and not singly. The reference avoids
  // copying the long expected trees.
  for (const TreeCase& c : kCases) {
    // The trace lasts until the end of this pass of the loop, so messages carry the name of the
    // current case and not those of earlier ones. It stands before the comparisons because it is
    // added just to failures reported while it exists.
    SCOPED_TRACE(c.name);
    // One run supplies both comparisons, so tree and dictionary belong to the same reading of the
    // texts. That matters for values present in both: S = {"b", "a", "b"} has to be ["b", "a"] in
    // its tree node and ['b', 'a'] in the dictionary, with the duplicate dropped in the two of
    // them.
    CheckedModel checked = check(c);
    // The expected JSON is loaded and then printed by the same function as the actual tree, which
    // removes layout from the comparison and leaves structure, key order and number form. `x[(1)]
    // == -0.5e1` in ExpressionKinds shows the last of these: the right side is -5.0, a single
    // negative number node, and -5 would not match. EXPECT_EQ does not leave the test, so the
    // dictionary is still compared when the trees differ.
    EXPECT_EQ(host::repr(checked.tree), host::repr(host::json_loads(c.tree)));
    // The expectation is already in printed form, hence no json_loads on its side. How an array
    // was given decides its shape: `d = #["a": [1, 2], "b": [3, 4]]#` has keys and prints as {'a':
    // [1, 2], 'b': [3, 4]}, whereas `cost = [3, 4.5]` is positional and stays a list. Cases that
    // expect {} are compared too, so an entry added where none belongs is noticed.
    EXPECT_EQ(host::repr(checked.data), c.data_dict);
  }
}

// The generators rewrite statements in place and key caches by node identity, so no
// container may appear twice in a tree.
void collect_containers(const host::Value& v, std::unordered_set<const void*>& seen, int& repeats) {
  // Numbers, strings, booleans and null end the walk here. They have no children to visit, and the
  // same text may stand in many nodes without being counted. Empty containers do pass this line
  // and are registered like the others, for instance the `"constraints": []` of a model without
  // `subject to`.
  if (!v.is_dict() && !v.is_list()) return;
  // insert() gives false in `second` when the identity is already present, so a first visit adds
  // nothing and a later one adds 1. Identity tells objects apart, not contents: the two x + n
  // nodes of `1 <= x + n < 8` print alike and must still be two objects. The walk goes on below a
  // repeated node, so a shared reference x[i] adds 3: the dict, its `dimensions` list and the
  // index node in it. For the recursion to end, the value must contain no cycle.
  if (!seen.insert(v.identity()).second) ++repeats;
  // The first line of the function let dicts and lists through and nothing else, so whatever is
  // not a dict here is a list, and the other branch can call items() without a further test.
  if (v.is_dict()) {
    // Goes into the values alone, since the keys are plain names such as `type` and `left`. `seen`
    // and `repeats` are handed down by reference, so the count spans the whole tree and not one
    // branch. ForallLabelsAndDexprs needs this: the body of load occurs in the declaration of
    // load, in that of `all`, in the objective and in `load[i] <= 5`, and these four have to be
    // separate objects although they lie far apart.
    for (const auto& entry : v.as_dict()) collect_containers(entry.value, seen, repeats);
  } else {
    // The list was registered above as an object of its own, apart from its elements. Two
    // different `indexed_name` dicts that had one `dimensions` list in common would therefore be
    // noticed: the list and the index nodes in it count as repeats, though the dicts do not.
    // Replacing an index in such a list would change both references at once.
    for (const host::Value& item : v.items()) collect_containers(item, seen, repeats);
  }
}

// Shows what the comparison of printed trees cannot: one object mentioned twice prints just like
// two equal objects. Sharing could arise where one piece of source leads to several nodes, and the
// table has such models: the middle of a chained comparison, the body of a dexpr put in at each
// use, the bounds of a named range repeated in the dimensions of several arrays, and the variable
// reference in the two constraints made from `in 0..10`.
TEST(FrontendModelTree, NoNodeObjectOccursTwice) {
  // Rows with a data text matter here as well, because values from it can become part of the tree:
  // the bounds 2..4 given for U turn into number nodes under its declaration, and these have to be
  // objects of their own like nodes that come from the model.
  for (const TreeCase& c : kCases) {
    // The comparison at the end of this loop is between two numbers, so without the case name a
    // failure would say no more than that some count is not 0.
    SCOPED_TRACE(c.name);
    // Has to stay alive while the walk runs, because `seen` stores bare pointers that own nothing.
    // Were containers freed in between, later ones could get the same addresses and distinct nodes
    // would look like one. Keeping the result in a local variable, instead of passing
    // check(c).tree along piece by piece, makes that lifetime plain.
    CheckedModel checked = check(c);
    // Made anew for each case. The tree of the previous pass has been destroyed by then and its
    // addresses may be handed out again, so a set kept across cases could report repeats that do
    // not exist.
    std::unordered_set<const void*> seen;
    // Starts from 0 for each case, so that a repeat is charged to the model that caused it and
    // does not carry over into the cases after it. The function adds to this variable and does not
    // reset it, so it has to be initialised here.
    int repeats = 0;
    // The walk starts at the root dict and goes through `declarations`, `objective` and
    // `constraints` with the same set, so a node shared between two of these parts is found when
    // the second one is reached. The data dictionary is not walked: a set such as S appears there
    // and in the `value` of its tree node, and this test does not ask whether the two are one
    // list.
    collect_containers(checked.tree, seen, repeats);
    // The number counts repeated visits, not shared places, so it hints at the size of what is
    // shared: 1 for a lone number node used twice, 3 for a reference with one index, more for a
    // whole dexpr body. The check is not fatal, so the remaining cases are still walked after a
    // failure.
    EXPECT_EQ(repeats, 0);
  }
}

}  // namespace
}  // namespace zolmo::frontend
