// The syntax tree of a model text: what was written, with token positions, before names are
// resolved. The checker turns it into the model tree the generators read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "host/value.h"

namespace zolmo::frontend {

// Expressions nest at most this deep (a chain of binary operators counts one level per
// operator), which keeps every recursive walk of the trees well inside the stack.
constexpr int kMaxNesting = 1000;

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind {
  Number,       // literal: int or float
  String,       // literal: the text with escapes resolved
  Bool,         // literal: bool
  Name,         // text: the name
  Indexed,      // text: the name; operands: one index per position
  Field,        // operands[0]: the base; text: the field
  Tuple,        // operands: the elements of <...>
  Paren,        // operands[0]
  Negate,       // operands[0]
  Not,          // operands[0]
  Binary,       // text: the operator; operands[0], operands[1]
  Chain,        // chain_ops: two comparison operators; operands: three sides (lo <= e <= hi)
  Conditional,  // operands: condition, then, else
  Call,         // text: the function; operands: the arguments
  Aggregate,    // text: "sum", "min" or "max"; iterators, filter; operands[0]: the body
  Range,        // operands[0] .. operands[1]; only in domains and declaration bounds
  ListLiteral,  // [ ... ] in an initializer
  SetLiteral,   // { ... } in an initializer
};

// One iterator: `i in D`, or a tuple pattern `<a, b> in D` (kept only to be refused).
struct IteratorSyntax {
  std::string name;
  std::size_t name_token = 0;
  bool tuple_pattern = false;
  std::shared_ptr<const Expr> domain;  // Name or Range; shared by `i, j in D`
};

struct Expr {
  ExprKind kind = ExprKind::Number;
  int line = 1;
  std::size_t first_token = 0;  // the expression spans tokens [first_token, end_token)
  std::size_t end_token = 0;
  std::size_t main_token = 0;   // the operator, name or literal that identifies the node
  int depth = 1;
  std::string text;
  host::Value literal;
  std::vector<ExprPtr> operands;
  std::vector<std::string> chain_ops;
  std::vector<IteratorSyntax> iterators;
  ExprPtr filter;
};

// One bracketed position of a declaration: `I`, `1..n`, or `i in I`.
struct DimensionSyntax {
  std::string iterator;  // empty unless written `i in ...`
  std::size_t iterator_token = 0;
  ExprPtr domain;        // Name or Range
};

struct FieldSyntax {
  std::string type;
  std::string name;
  std::size_t name_token = 0;
};

enum class DeclKind {
  Value,  // int, float, string, boolean (or int+/float+, refused later) and tuple-typed names
  Dvar,
  Dexpr,
  Set,    // {T} S or set S
  Range,
  Tuple,
};

struct DeclSyntax {
  DeclKind kind = DeclKind::Value;
  int line = 1;
  std::size_t type_token = 0;
  std::string type;  // "int", "float+", a tuple type name, ...; "" for a plain `set`
  std::string name;
  std::size_t name_token = 0;
  std::vector<DimensionSyntax> dims;
  bool external = false;  // `= ...`
  ExprPtr init;           // the initializer, a range for range declarations
  ExprPtr lower;          // dvar ... in lower..upper
  ExprPtr upper;
  std::vector<FieldSyntax> fields;
};

struct StmtSyntax {
  int line = 1;
  std::string label;
  std::size_t label_token = 0;
  ExprPtr expr;  // a constraint; null for a forall
  bool forall = false;
  std::vector<IteratorSyntax> iterators;
  ExprPtr filter;
  bool braced = false;  // forall(...) { ... } rather than forall(...) statement
  std::vector<StmtSyntax> body;
};

struct ObjectiveSyntax {
  std::string sense;  // "minimize" or "maximize"
  int line = 1;
  ExprPtr expr;
};

struct ModelSyntax {
  std::vector<Token> tokens;  // the tokens the parser read (comments left out)
  std::vector<DeclSyntax> declarations;
  std::optional<ObjectiveSyntax> objective;
  std::vector<StmtSyntax> constraints;

  // The source text of tokens [first, end), with a space wherever the source had blank.
  std::string text_of(std::size_t first, std::size_t end) const;
  std::string text_of(const Expr& e) const { return text_of(e.first_token, e.end_token); }
};

}  // namespace zolmo::frontend
