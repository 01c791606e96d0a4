// Lexers for model texts (.mod) and data texts (.dat). Both return every token, comments
// included, with positions counted in characters so that an editor can colour the text
// directly from them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo::frontend {

struct Token {
  std::string_view type;   // "NAME", "NUMBER", "LE", "COMMENT", ... (static storage)
  std::string value;       // the lexeme exactly as written
  std::size_t index = 0;   // offset of the first character, in code points
  std::size_t length = 0;  // length of the lexeme, in code points
  int lineno = 1;          // line of the first character, from 1
};

// Tokenizes model texts. Raises SemanticError with the line of the fault for a character
// outside the language, an unterminated string or comment, or a bad escape.
class OPLLexer {
 public:
  std::vector<Token> tokenize(std::string_view code) const;
};

// Tokenizes data texts; its faults read "Illegal character in .dat file: ...".
class OPLDataLexer {
 public:
  std::vector<Token> tokenize(std::string_view code) const;
};

// Tokenizes a data text a batch at a time, for a parser that reads it once from the front:
// the tokens already read can be dropped, so that a large text's tokens are never held all
// at once. Comments are left out. The lexer's faults are raised where the scan meets them.
class DataTokenFeed {
 public:
  explicit DataTokenFeed(std::string_view code);
  ~DataTokenFeed();
  DataTokenFeed(const DataTokenFeed&) = delete;
  DataTokenFeed& operator=(const DataTokenFeed&) = delete;

  // The tokens read and not dropped, in text order. Reading more may move them.
  const std::vector<Token>& tokens() const;
  // Reads until tokens() holds more than `count` tokens; false when the text ends first.
  bool fill(std::size_t count);
  // Takes the unsigned numbers from tokens()[pos] on that are each followed by a comma,
  // handing each lexeme to `take`, which returns false for one it cannot read (it and what
  // follows are left). Where the text is plain, numbers, commas and blanks, they are read
  // straight from it, without tokens: most of a large table. Returns how many were taken;
  // then `pos` stands at the comma after the last, the last number before it. Positions
  // into tokens() move.
  std::size_t take_numbers(std::size_t& pos, const std::function<bool(std::string_view)>& take);
  // Drops the first `count` tokens of tokens().
  void drop(std::size_t count);
  // Scans the rest of the text for its faults, keeping no token.
  void drain();

 private:
  bool scan_next();
  struct State;
  std::unique_ptr<State> state_;
};

// How a token type of punctuation or a keyword is written ("SEMI": ";", "SUBJECT_TO":
// "subject to"); "" for the types of names, numbers and strings.
std::string_view token_spelling(std::string_view type);

// The model language's keywords as written, "subject to", "int+" and "float+" included.
std::vector<std::string> model_keywords();

// The value of a STRING_LITERAL lexeme with its escapes resolved.
std::string string_literal_value(std::string_view lexeme);

}  // namespace zolmo::frontend
