// What the model and data parsers share: syntax-error messages, numeric literals and the
// cursor over the token list.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "frontend/lexer.h"
#include "host/value.h"
#include "support/fault_report.h"

namespace zolmo::frontend {

enum class Language { Model, Data };

// "Syntax error at or near token '<lexeme>'" (data: "Syntax error in .dat file at or near
// token ..."), with ": <detail>" when a detail is given, on the token's line.
SemanticError syntax_error_at(const Token& token, std::string_view detail = "", Language language = Language::Model);
// "Syntax error at end of file" (data: "Syntax error in .dat file at end of file"), with
// ": <detail>" when a detail is given, on the line of the last token.
SemanticError syntax_error_at_end(const std::vector<Token>& tokens, Language language = Language::Model,
                                  std::string_view detail = "");

// The fault of a word that another OPL tool would have taken (`if`, `constraints`, a set's
// `union`, `using`, `infinity`), on `line`, saying what to write instead; nullopt for any
// other word.
std::optional<SemanticError> habit_fault(std::string_view word, int line);

// The value of a NUMBER lexeme, negated when `negative`: int for digits alone, float with a
// point or an exponent; nullopt when an int does not fit 64 bits or a float is not finite.
// Negated, the digits of 2^63 are the least int.
std::optional<host::Value> numeric_literal(std::string_view lexeme, bool negative = false);

// Removes the comment tokens, which no parser reads.
void drop_comments(std::vector<Token>& tokens);

// A parser's place in its token list: look-ahead, consuming tokens, and the syntax errors
// at a token, each worded for the parser's language.
class TokenCursor {
 protected:
  TokenCursor(const std::vector<Token>& tokens, Language language) : tokens_(tokens), language_(language) {}
  // A cursor over the tokens `feed` reads as they are asked for.
  TokenCursor(DataTokenFeed& feed, Language language) : tokens_(feed.tokens()), language_(language), feed_(&feed) {}

  bool at_end(std::size_t ahead = 0) const {
    return pos_ + ahead >= tokens_.size() && !(feed_ && feed_->fill(pos_ + ahead));
  }
  const Token& peek(std::size_t ahead = 0) const { return tokens_[pos_ + ahead]; }
  bool check(std::string_view type, std::size_t ahead = 0) const {
    return !at_end(ahead) && peek(ahead).type == type;
  }
  bool accept(std::string_view type) {
    if (!check(type)) return false;
    ++pos_;
    return true;
  }
  // Consumes a token of that type and returns its position; a syntax error naming the
  // missing token otherwise.
  std::size_t expect(std::string_view type) {
    if (!check(type)) fail_expecting(type);
    return pos_++;
  }
  [[noreturn]] void fail_here(std::string_view detail = "") const;
  [[noreturn]] void fail_expecting(std::string_view type) const;
  [[noreturn]] void fail_at(std::size_t token, std::string_view detail = "") const;
  // A descent deeper than `limit` levels, at the current token, with how to write it flatter.
  [[noreturn]] void fail_too_deep(int limit) const;
  // The fault of a word of another OPL tool at or just before the current token, which a
  // token of `expected_type` was to follow; returns when there is none.
  void throw_habit_near(std::string_view expected_type) const;
  // Whether the token `ahead` is one that follows a declared name or an iterator (`=`, `;`,
  // `[`, `in`, `,`), or the text ends there.
  bool follows_a_name(std::size_t ahead) const;
  // The value of a NUMBER token, negated when `negative`; a syntax error when it does not fit.
  host::Value number_value(const Token& token, bool negative = false) const;
  // With a feed, at a NUMBER: appends to `items` the unsigned numbers from here on that are
  // each followed by a comma and fit (see DataTokenFeed::take_numbers); true, standing at the
  // comma after the last, where there was one.
  bool take_numbers_into(host::Items& items);

  // Counts one level of the descent while it lives: a deeper descent than `limit` levels
  // is a syntax error at the current token, so that no input can exhaust the stack.
  class NestingGuard {
   public:
    NestingGuard(TokenCursor& cursor, int limit) : cursor_(cursor) {
      if (++cursor_.nesting_ > limit) cursor_.fail_too_deep(limit);
    }
    ~NestingGuard() { --cursor_.nesting_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    TokenCursor& cursor_;
  };

  // Whether a value read now stays within `limit` levels of nesting.
  bool nests_below(int limit) const { return nesting_ < limit; }

  // With a feed, drops the tokens read so far but the last, which messages may name; a
  // parser calls it where it holds no token position or reference. Positions move.
  void release_read_tokens() {
    constexpr std::size_t kKeepUntil = 4096;  // tokens read before they are dropped, in one move
    if (!feed_ || pos_ < kKeepUntil) return;
    feed_->drop(pos_ - 1);
    pos_ = 1;
  }

  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;

 private:
  Language language_;
  DataTokenFeed* feed_ = nullptr;
  int nesting_ = 0;
};

}  // namespace zolmo::frontend
