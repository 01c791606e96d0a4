/*
 * Turns the tokens of a model into a ModelSyntax by recursive descent: each parse function
 * consumes one construct at the shared position pos_ and calls the function for the next tighter
 * one. Declarations and at most one objective may come in any order, and a constraint block, if
 * there is one, ends the text. Nodes refer to the source by token index, so the token list is
 * stored in the model and must not change once parsing starts. The first fault ends the parse by
 * an exception; many checks exist to recognise a habit from other languages before a general
 * message would hide it.
 */
#include "frontend/model_parser.h"

#include <algorithm>
#include <utility>

#include "frontend/opl_habits.h"
#include "frontend/parse_support.h"
#include "frontend/suggestions.h"

namespace zolmo::frontend {

// Gives tokens first up to but not including end as source text for messages. An end beyond the
// list is cut off at its size.
std::string ModelSyntax::text_of(std::size_t first, std::size_t end) const {
  std::string text;
  for (std::size_t i = first; i < end && i < tokens.size(); ++i) {
    // A gap of any width, line breaks included, becomes one space, and tokens that touch stay
    // joined: "[I,   J]" gives "[I, J]". The first token has no predecessor in the excerpt and so
    // gets no space.
    if (i > first && tokens[i].index > tokens[i - 1].index + tokens[i - 1].length) text += ' ';
    text += tokens[i].value;
  }
  return text;
}

namespace {

// A single '=' has the type EQUALS and is left out on purpose of this list; parse_comparison
// handles it separately.
bool is_comparison(std::string_view type) {
  return type == "LE" || type == "GE" || type == "EQ" || type == "NEQ" || type == "LT" || type == "GT";
}

// `lo <= e <= hi` and `hi >= e >= lo` read as two bounds; other pairs are not chains.
bool chainable(std::string_view first, std::string_view second) {
  // These compare the operator as written, such as "<=", while is_comparison takes token types
  // such as "LE"; passing one for the other would quietly give false. Strict and non-strict may
  // mix, so 0 <= x < 5 chains, but == and != do not.
  auto upward = [](std::string_view op) { return op == "<=" || op == "<"; };
  auto downward = [](std::string_view op) { return op == ">=" || op == ">"; };
  return (upward(first) && upward(second)) || (downward(first) && downward(second));
}

bool is_value_type(std::string_view type) {
  return type == "INT" || type == "FLOAT" || type == "INT_POS" || type == "FLOAT_POS" || type == "STRING" ||
         type == "BOOLEAN";
}

// The same types as is_value_type without STRING, so that `dvar string s;` reaches the message in
// read_variable_type.
bool is_variable_type(std::string_view type) {
  return type == "FLOAT" || type == "FLOAT_POS" || type == "INT" || type == "INT_POS" || type == "BOOLEAN";
}

// Operators of other languages that read here as two of this one's, and how they are written.
struct ForeignOperator {
  std::string_view first, second;  // the token types they read as
  std::string_view written, meaning, meant;
};
// The last row is found at the '=' itself by refuse_assignment. The first two are found by
// parse_primary one token late, when '<' or '-' has been consumed as an operator and '>' turns up
// where an operand should start.
constexpr ForeignOperator kForeignOperators[] = {
    {"LT", "GT", "<>", "not equal", "!="},
    {"MINUS", "GT", "->", "implies", "=>"},
    {"EQUALS", "LT", "=<", "at most", "<="},
};

constexpr std::string_view kOneBoundOnly =
    "comparisons chain only in a two-sided bound, lo <= e <= hi Hint: write each further comparison as a "
    "constraint of its own.";

class Parser : TokenCursor {
 public:
  // The cursor is built from model.tokens, so the tokens have to be in the model before the parser
  // is made.
  explicit Parser(ModelSyntax& model) : TokenCursor(model.tokens, Language::Model), model_(model) {}

  void parse_model() {
    while (!at_end()) {
      std::string_view type = peek().type;
      if (type == "SUBJECT_TO") {
        parse_constraint_block();
        // A script block after the constraints is answered as such, before the next check would
        // advise moving it above 'subject to'.
        if (at_script_block()) fail_here();
        if (!at_end()) fail_here("nothing may follow the constraint block Hint: move this before 'subject to'.");
        return;
      }
      if (type == "MINIMIZE" || type == "MAXIMIZE") {
        // Tested before the objective is parsed, so the fault lies at the second minimize or
        // maximize and the first objective is not overwritten.
        if (model_.objective) {
          fail_here("a model has one objective at most Hint: keep one, or optimise a weighted sum of the goals.");
        }
        parse_objective();
        continue;
      }
      // Whatever is neither the block nor an objective is taken for a declaration, and
      // parse_declaration refuses what it does not know.
      model_.declarations.push_back(parse_declaration());
    }
  }

 private:
  // ---- nodes ----

  ExprPtr start(ExprKind kind, std::size_t first, std::size_t main) const {
    // first_token is where the node's text begins and main_token the token that stands for it, the
    // one a depth fault points at. In a + b they are a and the '+'.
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
    // Call this after the node's last token has been consumed: end_token is one past it.
    e->end_token = pos_;
    int deepest = 0;
    for (const ExprPtr& operand : e->operands) deepest = std::max(deepest, operand->depth);
    if (e->filter) deepest = std::max(deepest, e->filter->depth);
    for (const IteratorSyntax& it : e->iterators) deepest = std::max(deepest, it.domain->depth);
    // A leaf has depth 1, a + b has 2, and a + b + c, built as (a + b) + c, has 3. Filters and
    // iterator domains count like operands, since they are subtrees as well.
    e->depth = deepest + 1;
    if (e->depth > kMaxNesting) {
      fail_at(e->main_token, "expression nested too deeply Hint: write a long sum of terms with sum(i in I) ..., "
                             "or split it into dexprs.");
    }
    return e;
  }

  // Whether token `first` and the next are written together, with nothing between them.
  bool touching(std::size_t first) const {
    // Compares the end of one token with the start of the next; the last token touches nothing.
    return first + 1 < tokens_.size() && tokens_[first].index + tokens_[first].length == tokens_[first + 1].index;
  }

  // `x <> 3`, `a -> b`, `x =< 3`: an operator of another language at token `first`.
  void refuse_foreign_operator(std::size_t first) const {
    // Returns normally when no row matches, so callers need a failure of their own after it. `x <
    // > 3`, with a space, does not match.
    if (!touching(first)) return;
    for (const ForeignOperator& op : kForeignOperators) {
      if (tokens_[first].type != op.first || tokens_[first + 1].type != op.second) continue;
      // A copy of the first token is given the joined spelling, so that the error carries `<>` at
      // the place of the '<'.
      Token written = tokens_[first];
      written.value = op.written;
      throw syntax_error_at(written, "'" + std::string(op.written) + "' is not an operator of the language Hint: '" +
                                         std::string(op.meaning) + "' is written '" + std::string(op.meant) + "'.");
    }
  }

  ExprPtr unary_node(ExprKind kind, std::size_t op, ExprPtr operand) const {
    ExprPtr e = start(kind, op, op);
    e->operands.push_back(std::move(operand));
    return finish(std::move(e));
  }

  ExprPtr binary_node(ExprKind kind, std::size_t op, ExprPtr left, ExprPtr right) const {
    // left is read for its position before it is moved into the operands; afterwards it is null.
    ExprPtr e = start(kind, left->first_token, op);
    e->line = left->line;
    e->text = tokens_[op].value;
    e->operands.push_back(std::move(left));
    e->operands.push_back(std::move(right));
    return finish(std::move(e));
  }

  // ---- declarations ----

  DeclSyntax start_declaration(DeclKind kind) {
    // Needs a token at pos_ and has to run before the keyword is stepped over, or the declaration
    // would take its line from a later token.
    DeclSyntax d;
    d.kind = kind;
    d.line = peek().lineno;
    return d;
  }

  // Takes the token at pos_ unchecked; callers have already made sure that it is a type.
  void read_type(DeclSyntax& d) {
    d.type_token = pos_;
    d.type = peek().value;
    ++pos_;
  }

  // One of `types` (float, float+, int, int+ or boolean for a dvar) after the keyword.
  void read_variable_type(DeclSyntax& d, std::string_view types) {
    if (!at_end() && is_variable_type(peek().type)) return read_type(d);
    // A word close to a keyword is more likely a misspelt type than an unknown one, so it gets the
    // cursor's own message, as does the end of the text.
    if (at_end() || (check("NAME") && resembles_keyword(peek().value))) fail_here();
    // `dvar x;` lacks the type; `dvar real x;` and `dvar string s;` give one no variable has.
    const std::string& keyword = tokens_[pos_ - 1].value;
    // A second name after the current token shows that the current one was meant as the type. The
    // callers step over the keyword just before, which is why it is found at pos_ - 1.
    const std::string fault =
        check("NAME", 1) ? "'" + peek().value + "' is no type of a " + keyword : "the type is missing";
    fail_here(fault + " Hint: write one of " + std::string(types) + " after '" + keyword + "'.");
  }

  void read_name(DeclSyntax& d) {
    d.name_token = expect("NAME");
    d.name = tokens_[d.name_token].value;
    // `unit-cost` arrives as three tokens and is answered with unit_cost. No declaration allows
    // '-' right after its name, so nothing valid is refused; with spaces around the '-' the
    // caller's next expect reports it.
    if (check("MINUS") && check("NAME", 1) && touching(pos_ - 1) && touching(pos_)) {
      fail_here("a name holds letters, digits and '_' only Hint: write " + d.name + "_" + peek(1).value + ".");
    }
  }

  // `execute {`, `execute DISPLAY {`, `main {`: a script block of other tools, which no
  // place of a model takes; a word of the block answers it as the habit it is.
  bool at_script_block() const {
    // Both words are ordinary names, so the brace one or two tokens on decides, and `int main =
    // 3;` remains a declaration.
    if (!check("NAME") || (peek().value != "execute" && peek().value != "main")) return false;
    return check("LBRACE", 1) || (check("NAME", 1) && check("LBRACE", 2));
  }

  DeclSyntax parse_declaration() {
    if (at_script_block()) fail_here();
    std::string_view type = peek().type;
    if (type == "NAME" && check("EQUALS", 1)) refuse_untyped_declaration();
    if (type == "DVAR") return parse_dvar();
    if (type == "DEXPR") return parse_dexpr();
    // Two names in a row declare a value whose type is a named one, as in `Edge e = ...;`. A name
    // followed by anything else falls through to the failure below.
    if (is_value_type(type) || (type == "NAME" && check("NAME", 1))) return parse_value_declaration();
    if (type == "LBRACE" || type == "SET") return parse_set();
    if (type == "RANGE") return parse_range();
    if (type == "TUPLE") return parse_tuple();
    fail_here();
  }

  // `n = 5;` is a line of data: a model states the type of what it declares. A text that
  // opens with one is most likely a data file given as the model.
  [[noreturn]] void refuse_untyped_declaration() const {
    const std::string& name = peek().value;
    if (pos_ == 0) {
      fail_here("this reads like data, and a model declares '" + name + "' with its type Hint: give a data file "
                "after the model file, or declare int " + name + " = ...; in the model.");
    }
    fail_here("a declaration starts with its type Hint: write int " + name + " = ...; (or float, string, ...).");
  }

  DeclSyntax parse_value_declaration() {
    DeclSyntax d = start_declaration(DeclKind::Value);
    read_type(d);
    read_name(d);
    d.dims = parse_dimensions();
    parse_optional_initializer(d);
    // Checked only when the ';' is absent, so a declaration that is complete may use a type whose
    // name happens to resemble a keyword.
    if (!check("SEMI")) refuse_misspelt_keyword_as_type(d);
    expect("SEMI");
    return d;
  }

  // `maximise cost + 1;` reads as a declaration of type `maximise` up to the '+': the fault
  // is the misspelt keyword, not a missing ';'.
  void refuse_misspelt_keyword_as_type(const DeclSyntax& d) const {
    const Token& type = tokens_[d.type_token];
    if (type.type == "NAME" && resembles_keyword(type.value)) fail_at(d.type_token);
  }

  void parse_optional_initializer(DeclSyntax& d) {
    // init stays null both without '=' and with `= ...`; external tells the two apart.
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
    read_variable_type(d, "float, float+, int, int+, boolean");
    // `float+` is one token, so a PLUS of its own here means a space was written before it. Types
    // that already carry the '+' do not get this hint.
    if (check("PLUS") && (d.type == "int" || d.type == "float")) {
      fail_here("the type '" + d.type + "+' is written without a space Hint: write dvar " + d.type + "+ " +
                (check("NAME", 1) ? peek(1).value : "x") + ";");
    }
    read_name(d);
    d.dims = parse_dimensions();
    // Both bounds are required once `in` is written. They are kept as separate expressions, not as
    // a Range node as in a dimension.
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
    // read_variable_type accepts float+ and int+, which a dexpr does not take, so they are refused
    // before it is called.
    if (check("INT_POS") || check("FLOAT_POS")) fail_here();
    read_variable_type(d, "float, int, boolean");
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
      // At the end of the text there is no token to peek at; the empty type matches none of the
      // allowed ones and leads to the same failure.
      std::string_view type = at_end() ? "" : peek().type;
      if (type != "INT" && type != "FLOAT" && type != "STRING" && type != "NAME") fail_here();
      read_type(d);
      expect("RBRACE");
    } else {
      // This form names no element type: type_token points at the keyword and d.type is not set.
      d.type_token = expect("SET");
    }
    read_name(d);
    if (check("LBRACKET")) refuse_array_of_sets(d);
    parse_optional_initializer(d);
    expect("SEMI");
    return d;
  }

  // `{int} covers[S] = ...;`: other tools take arrays of sets; here the pairs are data.
  [[noreturn]] void refuse_array_of_sets(const DeclSyntax& d) {
    // parse_dimensions moves pos_ past the brackets, so their start is kept to place the fault and
    // quote the text. A malformed subscript fails inside that call with its own message instead.
    const std::size_t open = pos_;
    parse_dimensions();
    fail_at(open, habit_message(OplConstruct::ArrayOfSets, {d.name, model_.text_of(open, pos_)}));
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
    // The ';' after a closing brace is optional, here as after the constraint block and a braced
    // forall.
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

  // x[I][J] and x[I, J] give the same flat list of two dimensions. With no bracket the list is
  // empty, which is a scalar.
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
    // A name alone could be the domain itself, as in [I]; only the `in` after it makes it an
    // iterator, as in [i in I].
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
    // Whether this is a lower bound is known only once '..' follows: in n + 1..m it is n + 1.
    // Without '..' just a plain name will do, and n + 1 fails at its first token.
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
    // Nested brackets recurse here without passing through parse_unary, so they need a guard of
    // their own.
    NestingGuard guard(*this, kMaxNesting);
    bool list = check("LBRACKET");
    if (!list && !check("LBRACE")) return parse_expression();
    std::size_t open = pos_++;
    ExprPtr e = start(list ? ExprKind::ListLiteral : ExprKind::SetLiteral, open, open);
    std::string_view close = list ? "RBRACKET" : "RBRACE";
    // An empty list or set is taken here because the loop demands an element. For the same reason
    // a trailing comma, as in [1, ], is refused.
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
    if (check("SEMI")) {
      fail_here("the objective has no expression Hint: write what to " + objective.sense + " before the ';'.");
    }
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

  // A statement; `sole_body` when it is the one statement of a forall without braces.
  StmtSyntax parse_statement(bool sole_body = false) {
    NestingGuard guard(*this, kMaxNesting);
    StmtSyntax s;
    // The text can end right after the head of a forall, when there is no token to take the line
    // from; parsing the expression then fails.
    s.line = at_end() ? 1 : peek().lineno;
    if (check("FORALL")) return parse_forall(std::move(s));
    if (check("SEMI")) {
      fail_here(sole_body ? "the forall has no statement Hint: write the constraint between ')' and ';'."
                          : "the statement is empty Hint: remove the ';'.");
    }
    // `if (c) ...` would read as a call of a function named if: it is a habit of other tools.
    if (check("NAME") && (peek().value == "if" || peek().value == "else")) fail_here();
    // Two tokens settle whether a label is present, before the name could be read as the start of
    // an expression.
    if (check("NAME") && check("COLON", 1)) {
      s.label_token = pos_;
      s.label = peek().value;
      pos_ += 2;
      // The statement is handed over with its label, so in `c: forall(...) ...` the label belongs
      // to the forall and not to the body.
      if (check("FORALL")) return parse_forall(std::move(s));
    }
    s.expr = parse_expression();
    if (check("COLON") && s.expr->kind == ExprKind::Indexed) refuse_indexed_label(*s.expr);
    if (sole_body && check("COMMA")) {
      fail_here("a forall over more than one statement takes braces Hint: write forall(...) { ...; ...; }");
    }
    expect("SEMI");
    return s;
  }

  // `ct[i]: x[i] >= 1;` labels a constraint array of other tools; a label here names a row
  // for every combination by itself.
  [[noreturn]] void refuse_indexed_label(const Expr& label) const {
    // The token after the name is the '[', which is where the label stops being a plain name.
    fail_at(label.first_token + 1, habit_message(OplConstruct::IndexedLabel, {tokens_[label.first_token].value}));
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

  // Empty braces leave an empty body with braced set. Without braces the body is exactly one
  // statement, which may be another forall.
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
      s.body.push_back(parse_statement(true));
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
    // A comma separates names within a group as well as whole groups; `in` is what ends a group.
    // For "i in D, j, k in E" the first call collects i, and the second collects j and k.
    std::vector<IteratorSyntax> group;
    if (check("LT")) {
      IteratorSyntax pattern;
      pattern.tuple_pattern = true;
      // The names inside the pattern are checked but not copied: name stays unset, and name_token
      // marks the '<' from which they can be found in the tokens.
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
    // All iterators of a group share one domain node, so a change made through j in "j, k in E"
    // would show through k as well.
    std::shared_ptr<Expr> domain = parse_domain();
    for (IteratorSyntax& it : group) {
      it.domain = domain;
      out.push_back(std::move(it));
    }
  }

  // ---- expressions, loosest first ----

  ExprPtr parse_expression() { return parse_conditional(); }

  // The recursion groups to the right: a ? b : c ? d : e is a ? b : (c ? d : e).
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

  // Recursing on the right side makes a => b => c mean a => (b => c), unlike the loops for || and
  // &&, which group to the left.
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
    // Operands are additive, so `lo <= e <= hi` stops at each comparison: with 0 <= x <= 5, left
    // is 0, middle is x, and the second operator decides between a plain comparison and a chain.
    ExprPtr left = parse_additive();
    if (check("EQUALS")) refuse_assignment();
    if (at_end() || !is_comparison(peek().type)) return left;
    std::size_t op = pos_++;
    ExprPtr middle = parse_additive();
    if (at_end() || !is_comparison(peek().type)) {
      return binary_node(ExprKind::Binary, op, std::move(left), std::move(middle));
    }
    std::size_t second = pos_;
    // Tested before the second operator is consumed, so that the fault is placed on it. a == b ==
    // c ends here.
    if (!chainable(tokens_[op].value, tokens_[second].value)) fail_here(kOneBoundOnly);
    ++pos_;
    ExprPtr chain = start(ExprKind::Chain, left->first_token, second);
    chain->chain_ops = {tokens_[op].value, tokens_[second].value};
    chain->operands.push_back(std::move(left));
    chain->operands.push_back(std::move(middle));
    chain->operands.push_back(parse_additive());
    // The chain has all three operands now; one more comparison would otherwise surface as an
    // unexpected token in the caller.
    if (!at_end() && is_comparison(peek().type)) fail_here(kOneBoundOnly);
    return finish(std::move(chain));
  }

  // No expression is followed by `=`: values are given with it in declarations and data only.
  [[noreturn]] void refuse_assignment() const {
    // The '=' may be the first half of `=<`, which deserves its own answer; otherwise this call
    // returns.
    refuse_foreign_operator(pos_);
    fail_here("'=' gives values in declarations and data only Hint: a comparison is written '=='.");
  }

  // The loop groups to the left, which subtraction depends on: 1 - 2 - 3 is (1 - 2) - 3 = -4,
  // where recursion on the right would give 2.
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

  // Parentheses, subscripts and arguments lead back through here, so the guard counts each level
  // of them, along with runs of signs.
  ExprPtr parse_unary() {
    NestingGuard guard(*this, kMaxNesting);
    if (at_end()) fail_here();
    std::size_t op = pos_;
    if (accept("MINUS")) return unary_node(ExprKind::Negate, op, parse_unary());
    // Negation binds tighter than a comparison: !a == b is (!a) == b.
    if (accept("NOT")) return unary_node(ExprKind::Not, op, parse_unary());
    // A leading '+' leaves no node, and the operand's first token lies after it.
    if (accept("PLUS")) return parse_unary();
    if (check("SUM") || starts_min_max_aggregate()) return parse_aggregate();
    return parse_postfix();
  }

  // min(i in I) e and max(...) aggregate; min(a, b) is a function call.
  bool starts_min_max_aggregate() const {
    if (!check("NAME") || (peek().value != "min" && peek().value != "max") || !check("LPAREN", 1)) return false;
    // A '<' right after the parenthesis is read as a tuple pattern, so min and max cannot be
    // called with a tuple literal as the first argument.
    return check("LT", 2) || iterator_names_at(2);
  }

  // Whether `i in`, `i, j in`, ... begins `ahead` tokens on.
  bool iterator_names_at(std::size_t ahead) const {
    while (check("NAME", ahead) && check("COMMA", ahead + 1)) ahead += 2;
    // For `min(i, j in J)` the search starts at 2, steps over "i ," to 4 and finds j and `in`. For
    // `min(a, b)` it ends at b with no `in` after it, so that is a call.
    return check("NAME", ahead) && check("IN", ahead + 1);
  }

  // `foral(m in M) ...`, `summ(...)`: iterators after a name, which no call takes.
  [[noreturn]] void refuse_iterators_of_call(std::size_t name) const {
    const std::string meant = did_you_mean(tokens_[name].value, {"forall", "sum"});
    fail_at(name, "only forall and sum take iterators" +
                      (meant.empty() ? " Hint: iterate with forall(...) or sum(...)." : meant));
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
    // The body takes in later factors too: in sum(i in I) x[i] * sum(j in J) y[j] the second sum
    // is part of the first one's body.
    e->operands.push_back(parse_multiplicative());
    return finish(std::move(e));
  }

  ExprPtr parse_postfix() {
    ExprPtr e = parse_primary();
    // Only a bare name can be subscripted; after a call or a parenthesis the '[' is left for the
    // caller to refuse. The Name node itself becomes the Indexed one and keeps its text, and
    // x[i][j] gives the same operands as x[i, j].
    if (e->kind == ExprKind::Name && check("LBRACKET")) {
      e->kind = ExprKind::Indexed;
      while (accept("LBRACKET")) {
        do {
          e->operands.push_back(parse_expression());
        } while (accept("COMMA"));
        expect("RBRACKET");
      }
      // The node was finished once as a name; finishing it again moves its end past the brackets
      // and recomputes its depth.
      e = finish(std::move(e));
    }
    // Each step wraps what came before, so a.b.c is the field c of the field b of a. A field
    // cannot be followed by a subscript.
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
    // parse_unary has already checked that a token is left.
    std::string_view type = peek().type;
    if (type == "NUMBER" || type == "STRING_LITERAL" || type == "BOOLEAN_LITERAL") return parse_literal();
    if (type == "NAME") {
      ++pos_;
      if (check("LPAREN") && iterator_names_at(1)) refuse_iterators_of_call(first);
      ExprPtr e = start(check("LPAREN") ? ExprKind::Call : ExprKind::Name, first, first);
      e->text = tokens_[first].value;
      if (e->kind == ExprKind::Call) parse_arguments(*e);
      return finish(std::move(e));
    }
    if (accept("LPAREN")) {
      // Parentheses keep a node of their own, which is why (a <= b) <= c is a comparison of two
      // operands and not a chain.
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
    // The token before may be the first half of a foreign operator. At position 0 there is none,
    // and the unsigned index would wrap around.
    if (pos_ > 0) refuse_foreign_operator(pos_ - 1);
    fail_here();
  }

  void parse_arguments(Expr& call) {
    expect("LPAREN");
    // A call without arguments is accepted here, since the loop requires at least one.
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
      // Any spelling other than "true" gives false; the token type has already limited what can
      // arrive.
      e->literal = host::Value(token.value == "true");
    }
    return finish(std::move(e));
  }

  ModelSyntax& model_;
};

}  // namespace

ModelSyntax OPLParser::parse(std::vector<Token> tokens) const {
  ModelSyntax model;
  // Comments go first, because nodes store indices into this list and a later removal would shift
  // them. Indices, unlike pointers, also stay valid when the model is moved to the caller.
  drop_comments(tokens);
  model.tokens = std::move(tokens);
  Parser(model).parse_model();
  return model;
}

}  // namespace zolmo::frontend
