// Lexers for model texts (.mod) and data texts (.dat). Both return every token, comments
// included, with positions counted in characters so that an editor can colour the text
// directly from them.
#pragma once

#include <cstddef>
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

// How a token type of punctuation or a keyword is written ("SEMI": ";", "SUBJECT_TO":
// "subject to"); "" for the types of names, numbers and strings.
std::string_view token_spelling(std::string_view type);

// The value of a STRING_LITERAL lexeme with its escapes resolved.
std::string string_literal_value(std::string_view lexeme);

}  // namespace zolmo::frontend
