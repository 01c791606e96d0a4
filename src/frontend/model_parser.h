// Recursive-descent parser of model texts.
#pragma once

#include <vector>

#include "frontend/lexer.h"
#include "frontend/syntax.h"

namespace zolmo::frontend {

// Parses the tokens of OPLLexer (comments are skipped) into a syntax tree. Raises
// SemanticError "Syntax error at or near token '<lexeme>'" or "Syntax error at end of
// file" with the line of the fault.
class OPLParser {
 public:
  ModelSyntax parse(std::vector<Token> tokens) const;
};

}  // namespace zolmo::frontend
