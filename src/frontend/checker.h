// The checker: resolves the names of a parsed model against its declarations and data, and
// builds the model tree and data dictionary that the generators read.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/data_parser.h"
#include "frontend/syntax.h"
#include "host/value.h"
#include "support/fault_report.h"

namespace zolmo::frontend {

struct CheckedModel {
  host::Value tree;  // {"declarations", "objective", "constraints"}
  host::Value data;  // the data dictionary, in data-text order, then the model's inline sets
  // Where the data text gives each name: faults the data decide while the script is built
  // name that place beside the model's line.
  std::unordered_map<std::string, DataPlace> data_places;
  // The parenthesised expressions that stand for a reference to a dexpr (held, so that no
  // other record takes their identity): their expansion is no text of the model, and the
  // size guard counts its evaluation.
  std::vector<host::Value> inlined_dexprs;
};

// Raises SemanticError, with the line of the fault in the model or data text, for every
// fault of meaning: unknown names, type mismatches, missing or doubled data, constructs
// outside the language, and names the generated scripts reserve.
CheckedModel check_model(const ModelSyntax& model, const DataText& data);

}  // namespace zolmo::frontend
