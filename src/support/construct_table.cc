#include "support/construct_table.h"

namespace zolmo::constructs {

namespace {

using enum Context;
using enum Refusal;
constexpr Outcome kAccepted = Outcome::Accepted;
constexpr Outcome kRefused = Outcome::Refused;
constexpr Outcome kOnRead = Outcome::RefusedOnRead;

}  // namespace

const std::vector<ConstructRule>& construct_table() {
  static const std::vector<ConstructRule> rows = {
      // A filter keeps a combination when it is true, drops it when false; a filter that
      // decides neither is refused, never read as either.
      {Filter, "comparison of numbers", kAccepted, "keeps the combinations where it holds"},
      {Filter, "ordering of strings", kAccepted, "code-point order of the characters"},
      {Filter, "ordering of tuple fields", kAccepted, "the fields' own order"},
      {Filter, "comparison with a tuple literal", kAccepted, "tuples equal field by field"},
      {Filter, "division of parameters", kAccepted, "division as floats"},
      {Filter, "read outside a parameter's domain", kOnRead, "refused on the statement's line"},
      {Filter, "decision variable", kRefused, "x[i] >= 1", FilterOverVariables},
      {Filter, "number", kRefused, "k + i", NotATruthValue},
      // A range bound is a whole number, read with the host's arithmetic wherever it is read.
      {RangeBound, "integer arithmetic of parameters", kAccepted, "checked 64-bit arithmetic"},
      {RangeBound, "division with a whole quotient", kAccepted, "the quotient (8 / 2 is 4)"},
      {RangeBound, "division with a fraction", kRefused, "n / 2 is 3.5", BoundNotInteger},
      {RangeBound, "minl, maxl and card", kAccepted, "the smallest, largest value, the number of members"},
      {RangeBound, "read of an indexed parameter", kRefused, "c[2]", BoundUnsupported},
      {RangeBound, "iterator of an enclosing loop", kRefused, "'j': it depends on iterator 'i'", IteratorRange},
      {RangeBound, "decision variable", kRefused, "'i': it mentions a decision variable", IteratorRange},
      // An index names one member of its dimension.
      {Index, "iterator arithmetic", kAccepted, "the member the arithmetic gives"},
      {Index, "tuple literal", kAccepted, "the member with those fields"},
      {Index, "read outside the declared domain", kOnRead, "refused on the statement's line"},
      {Index, "division", kRefused, "division", IndexKind},
      {Index, "read of an indexed parameter", kRefused, "indexed_name", IndexKind},
      {Index, "minl and maxl", kRefused, "maxl", IndexKind},
      // A coefficient is a number known when the model is compiled.
      {Coefficient, "parameter arithmetic with division", kAccepted, "division as floats"},
      {Coefficient, "conditional on parameters", kAccepted, "the branch its condition picks"},
      {Coefficient, "conditional over a decision variable", kRefused, "", ConditionOverVariables},
      // Rows, objective and implications over decision variables.
      {Row, "linear comparison", kAccepted, "one row"},
      {Row, "count compared with a parameter", kAccepted, "the number of comparisons that hold"},
      {Row, "truth value as a number", kAccepted, "1 when the comparison holds, else 0"},
      {Objective, "counts and truth values", kAccepted, "the number of comparisons that hold"},
      {Antecedent, "comparison", kAccepted, "the consequent must hold when the comparison does"},
      {Antecedent, "negation and disjunction with literals", kAccepted, "the logic of the parts"},
      {Consequent, "linear comparison", kAccepted, "holds whenever the antecedent does"},
      {Consequent, "inequality", kAccepted, "the two sides differ whenever the antecedent holds"},
  };
  return rows;
}

std::string_view context_name(Context context) {
  switch (context) {
    case Filter: return "filter";
    case RangeBound: return "range bound";
    case Index: return "index";
    case Coefficient: return "coefficient";
    case Row: return "row";
    case Objective: return "objective";
    case Antecedent: return "antecedent";
    case Consequent: return "consequent";
  }
  return "";
}

std::string_view refusal_start(Refusal refusal) {
  switch (refusal) {
    case None: return "";
    case FilterOverVariables: return "A filter may not reference decision variables: ";
    case ConditionOverVariables:
      return "The condition of a conditional expression may not reference decision variables: write the "
             "choice as logical constraints.";
    case NotATruthValue: return "Condition does not evaluate to boolean: ";
    case BoundNotInteger: return "Range bounds must be integer-valued: ";
    case BoundUnsupported: return "Unsupported range bound expression: ";
    case IteratorRange: return "Unsupported iterator range for ";
    case IndexKind: return "Unsupported index expression type: ";
  }
  return "";
}

std::string refusal_message(Refusal refusal, std::string_view detail) {
  std::string message(refusal_start(refusal));
  message += detail;
  return message;
}

}  // namespace zolmo::constructs
