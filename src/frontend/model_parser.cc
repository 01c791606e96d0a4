#include "frontend/model_parser.h"

#include <algorithm>
#include <utility>

#include "frontend/parse_support.h"

namespace zolmo::frontend {

std::string ModelSyntax::text_of(std::size_t first, std::size_t end) const {
  std::string text;
  for (std::size_t i = first; i < end && i < tokens.size(); ++i) {
    if (i > first && tokens[i].index > tokens[i - 1].index + tokens[i - 1].length) text += ' ';
    text += tokens[i].value;
  }
  return text;
}

namespace {

bool is_comparison(std::string_view type) {
  return type == "LE" || type == "GE" || type == "EQ" || type == "NEQ" || type == "LT" || type == "GT";
}

// `lo <= e <= hi` and `hi >= e >= lo` read as two bounds; other pairs are not chains.
bool chainable(std::string_view first, std::string_view second) {
  auto upward = [](std::string_view op) { return op == "<=" || op == "<"; };
  auto downward = [](std::string_view op) { return op == ">=" || op == ">"; };
  return (upward(first) && upward(second)) || (downward(first) && downward(second));
}

bool is_value_type(std::string_view type) {
  return type == "INT" || type == "FLOAT" || type == "INT_POS" || type == "FLOAT_POS" || type == "STRING" ||
         type == "BOOLEAN";
}

class Parser : TokenCursor {
 public:
  explicit Parser(ModelSyntax& model) : TokenCursor(model.tokens, Language::Model), model_(model) {}

  void parse_model() {
    while (!at_end()) {
      std::string_view type = peek().type;
      if (type == "SUBJECT_TO") {
        parse_constraint_block();
        if (!at_end()) fail_here();
        return;
      }
      if (type == "MINIMIZE" || type == "MAXIMIZE") {
        if (model_.objective) fail_here();
        parse_objective();
        continue;
      }
      model_.declarations.push_back(parse_declaration());
    }
  }

 private:
  // ---- nodes ----

  ExprPtr start(ExprKind kind, std::size_t first, std::size_t main) const {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->first_token = first;
    e->main_token = main;
    e->line = tokens_[first].lineno;
    return e;
  }

  // Loops build trees deeper than the descent that builds them (a long chain of operators),
  // so a node's depth is bounded here as well.
  ExprPtr finish(ExprPtr e) const {
    e->end_token = pos_;
    int deepest = 0;
    for (const ExprPtr& operand : e->operands) deepest = std::max(deepest, operand->depth);
    if (e->filter) deepest = std::max(deepest, e->filter->depth);
    for (const IteratorSyntax& it : e->iterators) deepest = std::max(deepest, it.domain->depth);
    e->depth = deepest + 1;
    if (e->depth > kMaxNesting) fail_at(e->main_token, "expression nested too deeply");
    return e;
  }

  ExprPtr unary_node(ExprKind kind, std::size_t op, ExprPtr operand) const {
    ExprPtr e = start(kind, op, op);
    e->operands.push_back(std::move(operand));
    return finish(std::move(e));
  }

  ExprPtr binary_node(ExprKind kind, std::size_t op, ExprPtr left, ExprPtr right) const {
    ExprPtr e = start(kind, left->first_token, op);
    e->line = left->line;
    e->text = tokens_[op].value;
    e->operands.push_back(std::move(left));
    e->operands.push_back(std::move(right));
    return finish(std::move(e));
  }

  // ---- declarations ----

  DeclSyntax start_declaration(DeclKind kind) {
    DeclSyntax d;
    d.kind = kind;
    d.line = peek().lineno;
    return d;
  }

  void read_type(DeclSyntax& d) {
    d.type_token = pos_;
    d.type = peek().value;
    ++pos_;
  }

  // float, float+, int, int+ or boolean: the types of dvars and dexprs.
  void read_variable_type(DeclSyntax& d) {
    std::string_view type = at_end() ? "" : peek().type;
    if (type != "FLOAT" && type != "FLOAT_POS" && type != "INT" && type != "INT_POS" && type != "BOOLEAN") {
      fail_here();
    }
    read_type(d);
  }

  void read_name(DeclSyntax& d) {
    d.name_token = expect("NAME");
    d.name = tokens_[d.name_token].value;
  }

  DeclSyntax parse_declaration() {
    std::string_view type = peek().type;
    if (type == "DVAR") return parse_dvar();
    if (type == "DEXPR") return parse_dexpr();
    if (is_value_type(type) || (type == "NAME" && check("NAME", 1))) return parse_value_declaration();
    if (type == "LBRACE" || type == "SET") return parse_set();
    if (type == "RANGE") return parse_range();
    if (type == "TUPLE") return parse_tuple();
    fail_here();
  }

  DeclSyntax parse_value_declaration() {
    DeclSyntax d = start_declaration(DeclKind::Value);
    read_type(d);
    read_name(d);
    d.dims = parse_dimensions();
    parse_optional_initializer(d);
    expect("SEMI");
    return d;
  }

  void parse_optional_initializer(DeclSyntax& d) {
    if (!accept("EQUALS")) return;
    if (accept("ELLIPSIS")) {
      d.external = true;
      return;
    }
    d.init = parse_initializer();
  }

  DeclSyntax parse_dvar() {
    DeclSyntax d = start_declaration(DeclKind::Dvar);
    ++pos_;
    read_variable_type(d);
    read_name(d);
    d.dims = parse_dimensions();
    if (accept("IN")) {
      d.lower = parse_additive();
      expect("DOTDOT");
      d.upper = parse_additive();
    }
    expect("SEMI");
    return d;
  }

  DeclSyntax parse_dexpr() {
    DeclSyntax d = start_declaration(DeclKind::Dexpr);
    ++pos_;
    if (check("INT_POS") || check("FLOAT_POS")) fail_here();
    read_variable_type(d);
    read_name(d);
    d.dims = parse_dimensions();
    expect("EQUALS");
    d.init = parse_expression();
    expect("SEMI");
    return d;
  }

  // {T} S ...; or set S ...;
  DeclSyntax parse_set() {
    DeclSyntax d = start_declaration(DeclKind::Set);
    if (accept("LBRACE")) {
      std::string_view type = at_end() ? "" : peek().type;
      if (type != "INT" && type != "FLOAT" && type != "STRING" && type != "NAME") fail_here();
      read_type(d);
      expect("RBRACE");
    } else {
      d.type_token = expect("SET");
    }
    read_name(d);
    parse_optional_initializer(d);
    expect("SEMI");
    return d;
  }

  DeclSyntax parse_range() {
    DeclSyntax d = start_declaration(DeclKind::Range);
    d.type_token = expect("RANGE");
    read_name(d);
    expect("EQUALS");
    if (accept("ELLIPSIS")) {
      d.external = true;
    } else {
      d.init = parse_range_expression();
    }
    expect("SEMI");
    return d;
  }

  DeclSyntax parse_tuple() {
    DeclSyntax d = start_declaration(DeclKind::Tuple);
    d.type_token = expect("TUPLE");
    read_name(d);
    expect("LBRACE");
    while (!accept("RBRACE")) {
      if (at_end() || !(is_value_type(peek().type) || check("NAME"))) fail_here();
      FieldSyntax field;
      field.type = peek().value;
      ++pos_;
      field.name_token = expect("NAME");
      field.name = tokens_[field.name_token].value;
      if (check("LBRACKET")) refuse_array_field(field, d.name);
      expect("SEMI");
      d.fields.push_back(std::move(field));
    }
    accept("SEMI");
    return d;
  }

  // `int pref[J];` in a tuple: other tools take array fields, this language keeps a
  // field to one value and the array beside the tuple, indexed by the set of tuples.
  [[noreturn]] void refuse_array_field(const FieldSyntax& field, const std::string& tuple) {
    const std::size_t open = pos_;
    parse_dimensions();
    fail_at(open, "the field '" + field.name + "' is an array, and a field holds one value Hint: declare the array "
                      "beside the tuple, indexed by the set of tuples too: {" + tuple + "} S = ...; " + field.type +
                      " " + field.name + "[S]" + model_.text_of(open, pos_) + " = ...;");
  }

  std::vector<DimensionSyntax> parse_dimensions() {
    std::vector<DimensionSyntax> dims;
    while (accept("LBRACKET")) {
      do {
        dims.push_back(parse_dimension());
      } while (accept("COMMA"));
      expect("RBRACKET");
    }
    return dims;
  }

  DimensionSyntax parse_dimension() {
    DimensionSyntax dim;
    if (check("NAME") && check("IN", 1)) {
      dim.iterator_token = pos_;
      dim.iterator = peek().value;
      pos_ += 2;
    }
    dim.domain = parse_domain();
    return dim;
  }

  // A set or range name, or lo..hi.
  ExprPtr parse_domain() {
    std::size_t first = pos_;
    ExprPtr lower = parse_additive();
    if (check("DOTDOT")) return parse_range_rest(std::move(lower));
    if (lower->kind != ExprKind::Name) fail_at(first);
    return lower;
  }

  ExprPtr parse_range_expression() { return parse_range_rest(parse_additive()); }

  ExprPtr parse_range_rest(ExprPtr lower) {
    std::size_t op = expect("DOTDOT");
    ExprPtr upper = parse_additive();
    return binary_node(ExprKind::Range, op, std::move(lower), std::move(upper));
  }

  // An expression, or a bracketed list [ ... ] or set { ... } of initializers.
  ExprPtr parse_initializer() {
    NestingGuard guard(*this, kMaxNesting);
    bool list = check("LBRACKET");
    if (!list && !check("LBRACE")) return parse_expression();
    std::size_t open = pos_++;
    ExprPtr e = start(list ? ExprKind::ListLiteral : ExprKind::SetLiteral, open, open);
    std::string_view close = list ? "RBRACKET" : "RBRACE";
    if (!accept(close)) {
      do {
        e->operands.push_back(parse_initializer());
      } while (accept("COMMA"));
      expect(close);
    }
    return finish(std::move(e));
  }

  // ---- objective and constraints ----

  void parse_objective() {
    ObjectiveSyntax objective;
    objective.sense = peek().value;
    objective.line = peek().lineno;
    ++pos_;
    objective.expr = parse_expression();
    expect("SEMI");
    model_.objective = std::move(objective);
  }

  void parse_constraint_block() {
    expect("SUBJECT_TO");
    expect("LBRACE");
    while (!accept("RBRACE")) {
      if (at_end()) fail_here();
      model_.constraints.push_back(parse_statement());
    }
    accept("SEMI");
  }

  StmtSyntax parse_statement() {
    NestingGuard guard(*this, kMaxNesting);
    StmtSyntax s;
    s.line = at_end() ? 1 : peek().lineno;
    if (check("FORALL")) return parse_forall(std::move(s));
    // `if (c) ...` would read as a call of a function named if: it is a habit of other tools.
    if (check("NAME") && (peek().value == "if" || peek().value == "else")) fail_here();
    if (check("NAME") && check("COLON", 1)) {
      s.label_token = pos_;
      s.label = peek().value;
      pos_ += 2;
      if (check("FORALL")) refuse_label_on_forall(s.label);
    }
    s.expr = parse_expression();
    expect("SEMI");
    return s;
  }

  [[noreturn]] void refuse_label_on_forall(const std::string& label) const {
    fail_here("a label names one constraint, not a forall Hint: put the label on the statement inside the "
              "forall: forall(...) " + label + ": ...; names a row for every combination.");
  }

  // The filter after ':' ends the iterators: one written between two groups of them is
  // read there, so the ',' after it is no missing ')'.
  ExprPtr parse_optional_filter() {
    if (!accept("COLON")) return nullptr;
    ExprPtr filter = parse_expression();
    if (check("COMMA")) {
      fail_here("the filter after ':' must follow the last iterator Hint: move it to the end, as in (i in I, "
                "j in J : i != j).");
    }
    return filter;
  }

  StmtSyntax parse_forall(StmtSyntax s) {
    s.forall = true;
    expect("FORALL");
    expect("LPAREN");
    s.iterators = parse_iterators();
    s.filter = parse_optional_filter();
    expect("RPAREN");
    if (accept("LBRACE")) {
      s.braced = true;
      while (!accept("RBRACE")) {
        if (at_end()) fail_here();
        s.body.push_back(parse_statement());
      }
      accept("SEMI");
    } else {
      s.body.push_back(parse_statement());
    }
    return s;
  }

  // i in D, j, k in E, <a, b> in F
  std::vector<IteratorSyntax> parse_iterators() {
    std::vector<IteratorSyntax> iterators;
    do {
      parse_iterator_group(iterators);
    } while (accept("COMMA"));
    return iterators;
  }

  void parse_iterator_group(std::vector<IteratorSyntax>& out) {
    std::vector<IteratorSyntax> group;
    if (check("LT")) {
      IteratorSyntax pattern;
      pattern.tuple_pattern = true;
      pattern.name_token = pos_++;
      do {
        expect("NAME");
      } while (accept("COMMA"));
      expect("GT");
      group.push_back(std::move(pattern));
    } else {
      do {
        IteratorSyntax it;
        it.name_token = expect("NAME");
        it.name = tokens_[it.name_token].value;
        group.push_back(std::move(it));
      } while (accept("COMMA"));
    }
    expect("IN");
    std::shared_ptr<Expr> domain = parse_domain();
    for (IteratorSyntax& it : group) {
      it.domain = domain;
      out.push_back(std::move(it));
    }
  }

  // ---- expressions, loosest first ----

  ExprPtr parse_expression() { return parse_conditional(); }

  ExprPtr parse_conditional() {
    ExprPtr condition = parse_implication();
    if (!check("QUESTION")) return condition;
    std::size_t op = pos_++;
    ExprPtr e = start(ExprKind::Conditional, condition->first_token, op);
    e->operands.push_back(std::move(condition));
    e->operands.push_back(parse_conditional());
    expect("COLON");
    e->operands.push_back(parse_conditional());
    return finish(std::move(e));
  }

  ExprPtr parse_implication() {
    ExprPtr left = parse_or();
    if (!check("IMPLIES")) return left;
    std::size_t op = pos_++;
    return binary_node(ExprKind::Binary, op, std::move(left), parse_implication());
  }

  ExprPtr parse_or() {
    ExprPtr left = parse_and();
    while (check("OR")) {
      std::size_t op = pos_++;
      left = binary_node(ExprKind::Binary, op, std::move(left), parse_and());
    }
    return left;
  }

  ExprPtr parse_and() {
    ExprPtr left = parse_comparison();
    while (check("AND")) {
      std::size_t op = pos_++;
      left = binary_node(ExprKind::Binary, op, std::move(left), parse_comparison());
    }
    return left;
  }

  // Comparisons do not associate; the one exception is a two-sided bound lo <= e <= hi.
  ExprPtr parse_comparison() {
    ExprPtr left = parse_additive();
    if (at_end() || !is_comparison(peek().type)) return left;
    std::size_t op = pos_++;
    ExprPtr middle = parse_additive();
    if (at_end() || !is_comparison(peek().type)) {
      return binary_node(ExprKind::Binary, op, std::move(left), std::move(middle));
    }
    std::size_t second = pos_;
    if (!chainable(tokens_[op].value, tokens_[second].value)) fail_here();
    ++pos_;
    ExprPtr chain = start(ExprKind::Chain, left->first_token, second);
    chain->chain_ops = {tokens_[op].value, tokens_[second].value};
    chain->operands.push_back(std::move(left));
    chain->operands.push_back(std::move(middle));
    chain->operands.push_back(parse_additive());
    if (!at_end() && is_comparison(peek().type)) fail_here();
    return finish(std::move(chain));
  }

  ExprPtr parse_additive() {
    ExprPtr left = parse_multiplicative();
    while (check("PLUS") || check("MINUS")) {
      std::size_t op = pos_++;
      left = binary_node(ExprKind::Binary, op, std::move(left), parse_multiplicative());
    }
    return left;
  }

  ExprPtr parse_multiplicative() {
    ExprPtr left = parse_unary();
    while (check("TIMES") || check("DIVIDE")) {
      std::size_t op = pos_++;
      left = binary_node(ExprKind::Binary, op, std::move(left), parse_unary());
    }
    return left;
  }

  ExprPtr parse_unary() {
    NestingGuard guard(*this, kMaxNesting);
    if (at_end()) fail_here();
    std::size_t op = pos_;
    if (accept("MINUS")) return unary_node(ExprKind::Negate, op, parse_unary());
    if (accept("NOT")) return unary_node(ExprKind::Not, op, parse_unary());
    if (accept("PLUS")) return parse_unary();
    if (check("SUM") || starts_min_max_aggregate()) return parse_aggregate();
    return parse_postfix();
  }

  // min(i in I) e and max(...) aggregate; min(a, b) is a function call.
  bool starts_min_max_aggregate() const {
    if (!check("NAME") || (peek().value != "min" && peek().value != "max") || !check("LPAREN", 1)) return false;
    if (check("LT", 2)) return true;
    std::size_t ahead = 2;
    while (check("NAME", ahead) && check("COMMA", ahead + 1)) ahead += 2;
    return check("NAME", ahead) && check("IN", ahead + 1);
  }

  // sum(iterators : filter) body, where the body is a product (sum(i in I) a[i] * x[i] + 1
  // adds 1 once).
  ExprPtr parse_aggregate() {
    std::size_t first = pos_++;
    ExprPtr e = start(ExprKind::Aggregate, first, first);
    e->text = tokens_[first].value;
    expect("LPAREN");
    e->iterators = parse_iterators();
    e->filter = parse_optional_filter();
    expect("RPAREN");
    e->operands.push_back(parse_multiplicative());
    return finish(std::move(e));
  }

  ExprPtr parse_postfix() {
    ExprPtr e = parse_primary();
    if (e->kind == ExprKind::Name && check("LBRACKET")) {
      e->kind = ExprKind::Indexed;
      while (accept("LBRACKET")) {
        do {
          e->operands.push_back(parse_expression());
        } while (accept("COMMA"));
        expect("RBRACKET");
      }
      e = finish(std::move(e));
    }
    while (check("DOT")) {
      std::size_t op = pos_++;
      std::size_t field = expect("NAME");
      ExprPtr access = start(ExprKind::Field, e->first_token, op);
      access->line = e->line;
      access->text = tokens_[field].value;
      access->operands.push_back(std::move(e));
      e = finish(std::move(access));
    }
    return e;
  }

  ExprPtr parse_primary() {
    std::size_t first = pos_;
    std::string_view type = peek().type;
    if (type == "NUMBER" || type == "STRING_LITERAL" || type == "BOOLEAN_LITERAL") return parse_literal();
    if (type == "NAME") {
      ++pos_;
      ExprPtr e = start(check("LPAREN") ? ExprKind::Call : ExprKind::Name, first, first);
      e->text = tokens_[first].value;
      if (e->kind == ExprKind::Call) parse_arguments(*e);
      return finish(std::move(e));
    }
    if (accept("LPAREN")) {
      ExprPtr e = start(ExprKind::Paren, first, first);
      e->operands.push_back(parse_expression());
      expect("RPAREN");
      return finish(std::move(e));
    }
    if (accept("LT")) {
      // Elements stop below the comparisons, so that '>' closes the tuple.
      ExprPtr e = start(ExprKind::Tuple, first, first);
      do {
        e->operands.push_back(parse_additive());
      } while (accept("COMMA"));
      expect("GT");
      return finish(std::move(e));
    }
    fail_here();
  }

  void parse_arguments(Expr& call) {
    expect("LPAREN");
    if (accept("RPAREN")) return;
    do {
      call.operands.push_back(parse_expression());
    } while (accept("COMMA"));
    expect("RPAREN");
  }

  ExprPtr parse_literal() {
    std::size_t first = pos_++;
    const Token& token = tokens_[first];
    ExprPtr e;
    if (token.type == "NUMBER") {
      e = start(ExprKind::Number, first, first);
      e->literal = number_value(token);
    } else if (token.type == "STRING_LITERAL") {
      e = start(ExprKind::String, first, first);
      e->literal = host::Value(string_literal_value(token.value));
    } else {
      e = start(ExprKind::Bool, first, first);
      e->literal = host::Value(token.value == "true");
    }
    return finish(std::move(e));
  }

  ModelSyntax& model_;
};

}  // namespace

ModelSyntax OPLParser::parse(std::vector<Token> tokens) const {
  ModelSyntax model;
  drop_comments(tokens);
  model.tokens = std::move(tokens);
  Parser(model).parse_model();
  return model;
}

}  // namespace zolmo::frontend
