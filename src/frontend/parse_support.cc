#include "frontend/parse_support.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/opl_habits.h"
#include "frontend/suggestions.h"
#include "host/errors.h"
#include "host/number_text.h"
#include "host/text.h"

namespace zolmo::frontend {

namespace {

std::string_view prefix(Language language) {
  return language == Language::Model ? "Syntax error " : "Syntax error in .dat file ";
}

// Messages are one line: the only lexeme with a line break inside is "subject to".
std::string one_line(std::string_view lexeme) {
  std::string text;
  bool in_blank = false;
  for (char c : lexeme) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (blank && !in_blank) text += ' ';
    if (!blank) text += c;
    in_blank = blank;
  }
  return text;
}

std::string message_near(const Token& token, std::string_view detail, Language language) {
  std::string message = std::string(prefix(language)) + "at or near token '" + one_line(token.value) + "'";
  if (!detail.empty()) message += ": " + std::string(detail);
  return message;
}

}  // namespace

std::optional<SemanticError> habit_fault(std::string_view word, int line) {
  std::optional<OplHabit> habit = opl_habit(word);
  if (!habit) return std::nullopt;
  Token token;
  token.value = word;
  return SemanticError(message_near(token, habit->what, Language::Model) + " Hint: " + std::string(habit->instead),
                       line);
}

namespace {

// The habit a word of the model stands for, at its token; nullopt for any other token.
std::optional<SemanticError> habit_fault_at(const Token& token) {
  if (token.type != "NAME" && token.type != "IN") return std::nullopt;
  return habit_fault(token.value, token.lineno);
}

// A word the lexer reads as a keyword (`sum`, `in`, `range`, `subject to`) rather than a name.
bool is_keyword(const Token& token) {
  return token.type != "NAME" && !token.value.empty() &&
         ((token.value[0] >= 'a' && token.value[0] <= 'z') || (token.value[0] >= 'A' && token.value[0] <= 'Z'));
}

}  // namespace

// A name where the model's grammar has no place for one is most often a habit of another
// OPL tool, or else a misspelt keyword (`dvr`, `minimise`, `subjectto`): the form to write,
// or the keyword it resembles, is then the hint.
SemanticError syntax_error_at(const Token& token, std::string_view detail, Language language) {
  const bool bare_name = language == Language::Model && token.type == "NAME" && detail.empty();
  if (bare_name) {
    if (std::optional<SemanticError> habit = habit_fault_at(token)) return *habit;
  }
  std::string message = message_near(token, detail, language);
  if (bare_name) message += did_you_mean_keyword(token.value);
  return SemanticError(with_hint(message, language == Language::Model ? Hint::NearToken : Hint::DataNearToken),
                       token.lineno);
}

SemanticError syntax_error_at_end(const std::vector<Token>& tokens, Language language, std::string_view detail) {
  int line = tokens.empty() ? 1 : tokens.back().lineno;
  std::string message = std::string(prefix(language)) + "at end of file";
  if (!detail.empty()) message += ": " + std::string(detail);
  return SemanticError(with_hint(message, language == Language::Model ? Hint::EndOfFile : Hint::DataEndOfFile), line);
}

void drop_comments(std::vector<Token>& tokens) {
  std::erase_if(tokens, [](const Token& token) { return token.type == "COMMENT"; });
}

void TokenCursor::fail_here(std::string_view detail) const {
  if (at_end()) throw syntax_error_at_end(tokens_, language_);
  fail_at(pos_, detail);
}

// The statement before a missing ';' is where the fault lies, so the message stands on
// its last token's line rather than on the next statement's. A keyword where a name belongs
// and followed as a name is (`int sum = 3;`) was meant as the name. Other missing tokens get
// a hint of their own: the table's advice on unsupported constructs would mislead there.
void TokenCursor::fail_expecting(std::string_view type) const {
  std::string_view spelling = token_spelling(type);
  std::string expected = !spelling.empty() ? "'" + std::string(spelling) + "'"
                         : type == "NAME"  ? "a name"
                         : type == "NUMBER" ? "a number"
                                            : "a value";
  if (at_end()) throw syntax_error_at_end(tokens_, language_, "expected " + expected);
  const Token& found = tokens_[pos_];
  if (language_ == Language::Model) throw_habit_near(type);
  if (type == "NAME" && is_keyword(found) && follows_a_name(1)) {
    throw SemanticError(message_near(found, "'" + one_line(found.value) + "' is a keyword and cannot be a name",
                                     language_) +
                            " Hint: choose another name (grammars/Zolmo grammar.md, section 2, lists the keywords).",
                        found.lineno);
  }
  // `{int} S = 1..3;` or `int n = 1..3;`: a range where a value or set belongs.
  if (type == "SEMI" && found.type == "DOTDOT" && language_ == Language::Model) {
    throw SemanticError(message_near(found, "a range lo..hi stands only in a range declaration, a dvar's bounds or "
                                            "an iterator",
                                     language_) +
                            " Hint: declare range S = 1..3; or give a set its members in braces, {1, 2, 3}.",
                        found.lineno);
  }
  if (type == "SEMI" && pos_ > 0) {
    const Token& last = tokens_[pos_ - 1];
    throw SemanticError(std::string(host::rstrip(prefix(language_))) + ": missing ';' after '" + one_line(last.value) +
                            "' (before '" + one_line(found.value) + "')",
                        last.lineno);
  }
  const std::string repair = !spelling.empty() ? "insert the missing " + expected + " before this token, or"
                                                : expected + " is missing before this token:";
  throw SemanticError(message_near(found, "expected " + expected, language_) + " Hint: " + repair +
                          " write the construct as grammars/Zolmo grammar.md shows.",
                      found.lineno);
}

bool TokenCursor::follows_a_name(std::size_t ahead) const {
  if (at_end(ahead)) return true;
  for (std::string_view type : {"EQUALS", "SEMI", "LBRACKET", "IN", "COMMA"})
    if (check(type, ahead)) return true;
  return false;
}

// A token missing next to a word of another OPL tool (`A union B`, `key int id`,
// `piecewise{...}`) is no missing token: the word is the fault. An `in` where a `)` or a `;`
// belongs is a membership test, and `not in` a negated one.
void TokenCursor::throw_habit_near(std::string_view expected_type) const {
  const Token& found = tokens_[pos_];
  if (found.type == "NAME" && found.value == "not" && check("IN", 1)) {
    throw syntax_error_at(found, habit_message(OplConstruct::NotIn), language_);
  }
  if (found.type == "NAME" || (found.type == "IN" && expected_type != "NAME" && expected_type != "IN")) {
    if (std::optional<SemanticError> habit = habit_fault_at(found)) throw *habit;
  }
  if (pos_ > 0 && tokens_[pos_ - 1].type == "NAME") {
    if (std::optional<SemanticError> habit = habit_fault_at(tokens_[pos_ - 1])) throw *habit;
  }
}

void TokenCursor::fail_too_deep(int limit) const {
  const std::string levels = "nested too deeply: more than " + std::to_string(limit) + " levels";
  fail_here(language_ == Language::Model
                ? levels + " of parentheses, signs, operators or blocks Hint: write it with fewer levels: a long sum "
                           "of terms as sum(i in I) ..., repeated signs as one, parts of it as dexprs."
                : levels + " of brackets Hint: data nests a few levels (a row map of lists): write the values without "
                           "the extra brackets.");
}

void TokenCursor::fail_at(std::size_t token, std::string_view detail) const {
  throw syntax_error_at(tokens_[token], detail, language_);
}

host::Value TokenCursor::number_value(const Token& token, bool negative) const {
  std::optional<host::Value> value = numeric_literal(token.value, negative);
  if (!value) throw syntax_error_at(token, "number out of range", language_);
  return *value;
}

bool TokenCursor::take_numbers_into(host::Items& items) {
  if (!feed_) return false;
  return feed_->take_numbers(pos_, [&items](std::string_view lexeme) {
    std::optional<host::Value> value = numeric_literal(lexeme);
    if (!value) return false;
    items.push_back(*value);
    return true;
  }) > 0;
}

// Numbers of multi-megabyte data files pass through here: the lexer admits plain decimal
// spellings only, so they go straight to the host's digit readers.
std::optional<host::Value> numeric_literal(std::string_view lexeme, bool negative) {
  if (std::all_of(lexeme.begin(), lexeme.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    try {
      return host::Value(host::number_text::decimal_to_int(lexeme, negative));
    } catch (const host::OverflowError&) {
      return std::nullopt;
    }
  }
  if (!host::number_text::is_decimal_float(lexeme)) return std::nullopt;
  const double value = host::number_text::decimal_to_double(lexeme);
  if (!std::isfinite(value)) return std::nullopt;
  return host::Value(negative ? -value : value);
}

}  // namespace zolmo::frontend
