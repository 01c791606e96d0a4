// The rows that tie a binary of the script to a truth, shared by the truths of expressions
// and the implications: one encoding of each comparison and connective, whatever calls it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mipapi_writer/mipapi_writer.h"

namespace zolmo::mipapi {

struct ComparisonTie {
  ComparisonSize size;
  std::vector<std::string> lines;
};

// The lines that make `binary` 1 exactly when `left_expr op right_expr` holds, for the six
// comparison operators (any other operator fixes the binary at 0). Each row is named
// `name_base` + a role suffix + the binary's text.
ComparisonTie comparison_tie(GurobiCodeGenerator& gen, const Value& left_node, const Value& right_node,
                             const std::string& left_expr, const std::string& right_expr, const std::string& op,
                             const std::string& binary, const std::string& name_base);

// Writes the rows that make `binary` the conjunction ("and") or disjunction ("or") of the 0/1
// quantities `left` and `right`.
void write_connective_rows(GurobiCodeGenerator& gen, std::string_view kind, const std::string& binary,
                           const std::string& left, const std::string& right, const std::string& name_base);

// "model.addGenConstrIndicator(<binary>, <value>, <condition>, name=<name>)": the condition
// holds where the binary takes the value. Named `name_base` + `suffix`.
std::string indicator_line(const GurobiCodeGenerator& gen, const std::string& binary, int value,
                           const std::string& condition, const std::string& name_base, const std::string& suffix);

// "model.addConstr(<body>, name=<name> )": the row form of the logic linearisation.
std::string logic_row(const GurobiCodeGenerator& gen, const std::string& body, const std::string& name_base,
                      const std::string& suffix);

}  // namespace zolmo::mipapi
