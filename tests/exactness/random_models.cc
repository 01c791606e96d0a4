#include "tests/exactness/random_models.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/exactness/dice.h"

namespace zolmo::exactness {

namespace {

// A whole or half number from `low` to `high`.
std::string half_step(Dice& dice, int low, int high) {
  const int twice = dice.between(2 * low, 2 * high);
  if (twice % 2 == 0) return std::to_string(twice / 2);
  return (twice < 0 ? "-" : "") + std::to_string(std::abs(twice) / 2) + ".5";
}

// The objective with a term in the continuous z, so that its optimum presses z to the ends
// its statements allow.
std::string with_term_in_z(Dice& dice, std::string objective_text) {
  const std::string term = dice.pick(std::vector<std::string>{" + z", " - z", " + 2 * z", " - 0.5 * z"});
  objective_text.insert(objective_text.rfind(';'), term);
  return objective_text;
}

struct IntRef {
  std::string text;  // x1 or v[2]
  int low;
  int high;
};

constexpr int kFamilySize = 3;

class ModelWriter {
 public:
  explicit ModelWriter(std::uint64_t seed) : dice_(seed) {}

  std::string write() {
    declare_variables();
    std::vector<std::function<std::string()>> shapes = {
        [&] { return linear(); },       [&] { return implication(); }, [&] { return disjunction(); },
        [&] { return not_and(); },      [&] { return and_in_or(); },   [&] { return not_equal(); },
        [&] { return reified(); },      [&] { return implies_in_or(); }, [&] { return connective_vs_literal(); },
        [&] { return implication_vs_literal(); }, [&] { return truth_relation(); }};
    if (family_v_) {
      shapes.push_back([&] { return count(); });
      shapes.push_back([&] { return count_link(); });
      shapes.push_back([&] { return weighted_comparisons(); });
      shapes.push_back([&] { return forall_statement(); });
      shapes.push_back([&] { return dependent_forall(); });
      shapes.push_back([&] { return whole_number_bounds(); });
    }
    if (family_f_) shapes.push_back([&] { return weighted_booleans(); });
    if (continuous_) shapes.push_back([&] { return continuous_statement(); });
    std::string statements;
    int count = dice_.between(2, 5);
    for (int k = 0; k < count; ++k) statements += "  " + dice_.pick(shapes)() + ";\n";
    return declarations_ + with_continuous_term(objective()) + "subject to {\n" + statements + late_bounds_ + "}\n";
  }

 private:
  void declare_variables() {
    family_v_ = dice_.chance(50);
    family_f_ = dice_.chance(50);
    if (family_v_ || family_f_) {
      // Halves are exact in binary, so fractional weights leave the optimum exact too.
      const bool halves = dice_.chance(30);
      declarations_ += "range I = 1.." + std::to_string(kFamilySize) + ";\n" + (halves ? "float" : "int") + " W[I] = [";
      for (int i = 1; i <= kFamilySize; ++i) {
        int w = dice_.between(1, 4);
        declarations_ += (i > 1 ? ", " : "") + (halves ? std::to_string(w) + ".5" : std::to_string(w));
      }
      declarations_ += "];\n";
    }
    // Wide domains make the big-M constants of the encodings matter.
    const bool wide = dice_.chance(25);
    int scalars = dice_.between(1, wide ? 2 : 3);
    for (int k = 1; k <= scalars; ++k) {
      int low = wide ? dice_.between(-6, 0) : dice_.between(-1, 1);
      int high = low + (wide ? dice_.between(6, 14) : dice_.between(2, 3));
      const std::string name = "x" + std::to_string(k);
      // Some bounds come as the last statements, after the logic that needs them.
      if (dice_.chance(25)) {
        declarations_ += "dvar int " + name + ";\n";
        late_bounds_ += "  " + name + " >= " + std::to_string(low) + ";\n  " + name + " <= " + std::to_string(high) + ";\n";
      } else {
        declarations_ += "dvar int " + name + " in " + std::to_string(low) + ".." + std::to_string(high) + ";\n";
      }
      ints_.push_back({name, low, high});
    }
    if (family_v_) {
      declarations_ += "dvar int v[I] in 0..2;\n";
      for (int i = 1; i <= kFamilySize; ++i) ints_.push_back({"v[" + std::to_string(i) + "]", 0, 2});
    }
    int booleans = dice_.between(1, 3);
    for (int k = 1; k <= booleans; ++k) {
      declarations_ += "dvar boolean b" + std::to_string(k) + ";\n";
      bools_.push_back("b" + std::to_string(k));
    }
    if (family_f_) {
      declarations_ += "dvar boolean f[I];\n";
      for (int i = 1; i <= kFamilySize; ++i) bools_.push_back("f[" + std::to_string(i) + "]");
    }
    // A continuous variable pinned by its bounds: antecedents over it are decided by them.
    if (dice_.chance(30)) {
      const int value = dice_.between(-1, 2);
      declarations_ += "dvar float p in " + std::to_string(value) + ".." + std::to_string(value) + ";\n";
      pinned_.push_back({"p", value, value});
    }
    declare_continuous();
  }

  // A continuous variable z beside the integers: its comparisons, strict ones above all, are
  // encoded off the integer lattice.
  void declare_continuous() {
    if (!dice_.chance(30)) return;
    const int low = dice_.between(-2, 1);
    const int high = low + dice_.between(2, 4);
    const std::string bounds = std::to_string(low) + ".." + std::to_string(high);
    if (dice_.chance(25)) {
      declarations_ += "dvar float z;\n";
      late_bounds_ += "  z >= " + std::to_string(low) + ";\n  z <= " + std::to_string(high) + ";\n";
    } else {
      declarations_ += "dvar float z in " + bounds + ";\n";
    }
    continuous_ = IntRef{"z", low, high};
  }

  // z in a row beside one integer, and in a disjunction, a consequent, a negation, a reified
  // flag and a truth relation; halves keep every value where truth changes exact. An
  // equality of z stands only as a row of its own. Inside logic z is compared with numbers
  // only: a flag's big-M then stays below 10, which the solver's integrality tolerance (1e-6)
  // cannot stretch across the gap the encodings keep (1e-5).
  std::string continuous_statement() {
    const std::string c = half_step(dice_, continuous_->low, continuous_->high);
    const std::string r = any_int().text;
    const std::vector<std::string> orders = {"<", ">", "<=", ">="};
    switch (dice_.below(6)) {
      case 0: return "z " + op_of({"<", ">", "<=", ">=", "!=", "=="}) + " " + r + " + " + c;
      case 1: return "z " + op_of(orders) + " " + c + " || " + logical_atom();
      case 2: return logical_atom() + " => z " + op_of(orders) + " " + c;
      case 3: return "!(z " + op_of(orders) + " " + c + ")";
      case 4: return any_bool() + " == (z " + op_of(orders) + " " + c + ")";
      default: {
        const std::string truth = "(z " + op_of(orders) + " " + c + ")";
        const std::string op = op_of({"==", "!=", "<=", ">="});
        return truth + " " + op + " (" + comparison() + ")";
      }
    }
  }

  std::string objective() {
    std::string text = dice_.chance(50) ? "minimize " : "maximize ";
    bool first = true;
    auto term = [&](const std::string& ref) {
      int coef = dice_.between(-3, 3);
      if (coef == 0) return;
      text += first ? (coef < 0 ? "-" : "") : (coef < 0 ? " - " : " + ");
      if (std::abs(coef) != 1) text += std::to_string(std::abs(coef)) + "*";
      text += ref;
      first = false;
    };
    for (const IntRef& r : ints_) term(r.text);
    for (const std::string& b : bools_) term(b);
    if (dice_.chance(30)) {
      text += (first ? "" : " + ") + std::to_string(dice_.between(1, 9));
      first = false;
    }
    if (first) text += "0";
    return text + ";\n";
  }

  const IntRef& any_int() { return dice_.pick(ints_); }
  std::string any_bool() { return dice_.pick(bools_); }
  std::string op_of(const std::vector<std::string>& ops) { return dice_.pick(ops); }

  std::string flag_at(const std::string& index) { return family_f_ ? "f[" + index + "]" : any_bool(); }

  std::string bool_atom() {
    std::string b = any_bool();
    return b + " == " + (dice_.chance(50) ? "1" : "0");
  }

  // Two parts drawn one after the other.
  std::string twice(const std::function<std::string()>& part, const std::string& middle) {
    std::string first = part();
    std::string second = part();
    return first + middle + second;
  }

  // "<left> <op> <constant>" with the operator drawn before the constant.
  std::string compared(const std::string& left, const std::vector<std::string>& ops, int low, int high) {
    std::string op = op_of(ops);
    return left + " " + op + " " + std::to_string(dice_.between(low, high));
  }

  std::string int_comparison(const std::vector<std::string>& ops) {
    const IntRef& r = any_int();
    return compared(r.text, ops, r.low, r.high);
  }

  // c1*a + c2*b op k with k near the middle of the reachable values.
  std::string two_term_comparison(const std::vector<std::string>& ops) {
    const IntRef& a = any_int();
    const IntRef& b = any_int();
    const std::vector<int> coefficients = {1, 1, 2, -1};
    int ca = dice_.pick(coefficients);
    int cb = dice_.pick(coefficients);
    int middle = ca * (a.low + a.high) / 2 + cb * (b.low + b.high) / 2;
    std::string text = (ca == 1 ? "" : ca == -1 ? "-" : std::to_string(ca) + "*") + a.text;
    text += (cb < 0 ? " - " : " + ") + (std::abs(cb) == 1 ? "" : std::to_string(std::abs(cb)) + "*") + b.text;
    return compared(text, ops, middle - 1, middle + 1);
  }

  // Comparisons inside logical operators and reified ones are never strict: the
  // generator refuses those by design.
  std::string comparison() {
    static const std::vector<std::string> ops = {"<=", ">=", "=="};
    return dice_.chance(60) ? int_comparison(ops) : two_term_comparison(ops);
  }

  std::string logical_atom() {
    int kind = dice_.below(10);
    if (kind < 3) return bool_atom();
    if (kind == 3) return twice([&] { return any_int().text; }, " != ");
    return comparison();
  }

  std::string linear() {
    static const std::vector<std::string> ops = {"<=", ">=", "==", "<", ">", "!="};
    return two_term_comparison(ops);
  }

  // A sum over the family, plain or weighted by the data W, compared with a constant.
  std::string sum_comparison(const std::vector<std::string>& ops) {
    const bool weighted = dice_.chance(50);
    return compared(std::string("sum(i in I) ") + (weighted ? "W[i] * v[i]" : "v[i]"), ops, 1, weighted ? 9 : 5);
  }

  std::string implication() {
    std::string antecedent;
    switch (dice_.below(pinned_.empty() ? 6 : 7)) {
      case 0: antecedent = bool_atom(); break;
      case 1: antecedent = any_bool(); break;
      case 2: antecedent = "!" + any_bool(); break;
      case 3: antecedent = int_comparison({">=", "<=", "==", ">", "<"}); break;
      case 4: antecedent = two_term_comparison({">=", "<="}); break;
      case 5: antecedent = family_v_ ? sum_comparison({">=", "<=", "=="}) : two_term_comparison({"=="}); break;
      default: {
        const IntRef& p = dice_.pick(pinned_);
        antecedent = compared(p.text, {">=", "<=", "==", ">", "<"}, p.low - 1, p.high + 1);
        break;
      }
    }
    std::string consequent;
    switch (dice_.below(6)) {
      case 0: consequent = bool_atom(); break;
      case 1: consequent = any_bool(); break;
      case 2: consequent = int_comparison({"<=", ">=", "==", "<", ">"}); break;
      case 3: consequent = two_term_comparison({"<=", ">="}); break;
      case 4: consequent = family_v_ ? sum_comparison({"<=", ">=", "=="}) : two_term_comparison({"=="}); break;
      default: consequent = twice([&] { return any_int().text; }, " == "); break;
    }
    return antecedent + " => " + consequent;
  }

  // An implication compared with a truth literal or 0/1, the literal on either side.
  std::string implication_vs_literal() {
    const std::string implication_text = "(" + implication() + ")";
    const std::string op = op_of({"==", "!=", "<=", ">="});
    const std::string literal = truth_literal();
    if (dice_.chance(50)) return implication_text + " " + op + " " + literal;
    return literal + " " + op + " " + implication_text;
  }

  // Two truth values related by a comparison (equivalence, exclusive or, the orders), or
  // one compared with a literal.
  std::string truth_relation() {
    auto side = [&]() -> std::string {
      switch (dice_.below(4)) {
        case 0: return any_bool();
        case 1: return "(" + twice([&] { return logical_atom(); }, dice_.chance(50) ? " && " : " || ") + ")";
        default: return "(" + comparison() + ")";
      }
    };
    const std::string left = side();
    if (dice_.chance(20)) {
      const std::string op = op_of({"==", "!=", "<=", ">="});
      return left + " " + op + " " + truth_literal();
    }
    const std::string op = op_of({"==", "!=", "<=", ">=", "<", ">"});
    return left + " " + op + " " + side();
  }

  std::string disjunction() {
    std::string text = twice([&] { return logical_atom(); }, " || ");
    if (dice_.chance(30)) text += " || " + logical_atom();
    return text;
  }

  std::string not_and() { return "!(" + twice([&] { return logical_atom(); }, " && ") + ")"; }
  std::string and_in_or() {
    std::string conjunction = twice([&] { return logical_atom(); }, " && ");
    return "(" + conjunction + ") || " + logical_atom();
  }
  std::string implies_in_or() {
    std::string inner = twice([&] { return bool_atom(); }, " => ");
    return "(" + inner + ") || " + logical_atom();
  }

  std::string not_equal() {
    switch (dice_.below(3)) {
      case 0: return twice([&] { return any_int().text; }, " != ");
      case 1: return twice([&] { return any_bool(); }, " != ");
      default: {
        const IntRef& r = any_int();
        return compared(r.text, {"!="}, r.low, r.high);
      }
    }
  }

  std::string reified() {
    std::string b = any_bool();
    if (dice_.chance(15)) return b + " == (" + twice([&] { return any_int().text; }, " != ") + ")";
    return b + " == (" + comparison() + ")";
  }

  std::string family_comparison(const std::string& index) {
    return compared("v[" + index + "]", {">=", "<=", "==", "!="}, 0, 2);
  }

  std::string truth_literal() {
    static const std::vector<std::string> literals = {"0", "1", "true", "false"};
    return dice_.pick(literals);
  }

  // A connective compared with a truth literal or 0/1 by any relation.
  std::string connective_vs_literal() {
    const std::string connective = dice_.chance(50) ? " && " : " || ";
    const std::string tree = dice_.chance(20) ? "!(" + logical_atom() + ")"
                                              : "(" + twice([&] { return logical_atom(); }, connective) + ")";
    const std::string op = op_of({"!=", "==", "<=", ">="});
    return tree + " " + op + " " + truth_literal();
  }

  std::string count() {
    return compared("sum(i in I) (" + family_comparison("i") + ")", {">=", "<=", "==", "<", ">"}, 0, kFamilySize);
  }

  std::string count_link() {
    std::string b = any_bool();
    std::string threshold = compared("sum(i in I) (" + family_comparison("i") + ")", {">=", ">"}, 0, kFamilySize - 1);
    return b + " == (" + threshold + ")";
  }

  std::string weighted_comparisons() {
    return compared("sum(i in I) W[i] * (" + family_comparison("i") + ")", {">=", "<=", "=="}, 1, 6);
  }

  std::string weighted_booleans() {
    return compared("sum(i in I) W[i] * f[i]", {">=", "<=", "==", "<", ">"}, 1, 6);
  }

  std::string forall_statement() {
    std::string head = "forall(i in I";
    if (dice_.chance(50)) head += " : i != " + std::to_string(dice_.between(1, 3));
    head += ") ";
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string but_last = "forall(i in I : i < " + std::to_string(kFamilySize) + ") ";
    switch (dice_.below(8)) {
      case 0: return head + compared("v[i] + " + any_int().text, {"<="}, 1, 4);
      case 1: return head + flag_at("i") + " == (v[i] >= " + c + ")";
      case 2: return head + flag_at("i") + " == 1 => v[i] >= " + c;
      case 3: return head + "v[i] <= " + c + " || " + bool_atom();
      // The filters of the inner sums depend on the forall's iterator.
      case 4: return "forall(j in I) sum(i in I : i != j) (v[i] >= " + c + ") >= 1";
      case 5: return "forall(j in I) " + flag_at("j") + " == (sum(i in I : i <= j) (v[i] >= " + c + ") >= 1)";
      case 6: return but_last + "v[i] != v[i+1]";
      default: return but_last + flag_at("i") + " == 1 => v[i+1] >= " + c;
    }
  }

  // Loops over ranges that read an earlier iterator: pairs i < j, prefixes 1..j, counts
  // over them.
  std::string dependent_forall() {
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string last = std::to_string(kFamilySize);
    switch (dice_.below(4)) {
      case 0: return "forall(i in I, j in i + 1.." + last + ") v[i] + v[j] <= " + std::to_string(dice_.between(1, 3));
      case 1: return "forall(j in I) sum(i in 1..j) v[i] >= " + c;
      case 2: return "forall(j in I) " + flag_at("j") + " == (sum(i in j..j + 1 : i <= " + last + ") (v[i] >= " + c + ") >= 1)";
      default: return "sum(i in I, j in i.." + last + ") (v[j] - v[i] >= 1) " + op_of({">=", "<="}) + " " + c;
    }
  }

  // Ranges over an earlier iterator whose ends divide or hold fractions, read in whole
  // numbers: quotients rounded down (also of negative numbers, (0 - i) / 2), fractions cut
  // toward zero (i + 0.5 is i, i * 1.5 is i), in foralls, sums, filtered sums and counts.
  std::string whole_number_bounds() {
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string last = std::to_string(kFamilySize);
    switch (dice_.below(5)) {
      case 0: return "forall(i in I, j in (i + 1) / 2..i) v[j] + v[i] <= " + std::to_string(dice_.between(1, 3));
      case 1: return "forall(j in I) sum(i in j / 2 + 1..j + 0.5) v[i] >= " + c;
      case 2:
        return "sum(i in I, j in i..(i + " + last + ") / 2 + 0.5) (v[j] >= " + c + ") " + op_of({">=", "<="}) + " " +
               std::to_string(dice_.between(1, 4));
      case 3: return "forall(i in I, j in maxl(1, (0 - i) / 2 + 2)..i * 1.5) v[j] <= " + c + " + i - 1";
      default:
        return "forall(j in I) " + flag_at("j") + " == (sum(i in j / 2..j - 0.5 : i >= 1) (v[i] >= " + c + ") >= 1)";
    }
  }

  std::string with_continuous_term(const std::string& objective_text) {
    return continuous_ ? with_term_in_z(dice_, objective_text) : objective_text;
  }

  Dice dice_;
  std::optional<IntRef> continuous_;
  bool family_v_ = false;
  bool family_f_ = false;
  std::string declarations_;
  std::string late_bounds_;
  std::vector<IntRef> ints_;
  std::vector<IntRef> pinned_;
  std::vector<std::string> bools_;
};


// One index set of a data model: its members as the model language writes them.
struct Axis {
  enum class Kind { Text, Int, Range, Tuples };
  Kind kind;
  std::string name;
  std::vector<std::string> members;
};

// What a parameter holds.
enum class Entries { Numbers, Integers, Texts };

// Models over index sets and parameters given in every shape the language allows.
class DataModelWriter {
 public:
  explicit DataModelWriter(std::uint64_t seed) : dice_(seed) {}

  ModelCase::Texts write() {
    a_ = axis("A", 3);
    b_ = axis("B", 2);
    declare_parameters();
    declare_collections();
    declarations_ += x_declaration();
    declarations_ += "dvar boolean y[" + b_.name + "][" + a_.name + "];\n";
    const std::vector<std::function<std::string()>> shapes = {
        [&] { return filtered_bound(); },   [&] { return ordered_pair(); },   [&] { return weighted_row(); },
        [&] { return count_against_parameters(); }, [&] { return truth_in_row(); },
        [&] { return nested_count(); },     [&] { return not_equal_consequent(); },
        [&] { return literal_antecedent(); }, [&] { return text_conditional(); },
        [&] { return text_truth_in_connective(); }, [&] { return truth_values_compared(); },
        [&] { return chained_implication(); }, [&] { return implication_as_truth_value(); },
        [&] { return tabled_bound(); },     [&] { return ground_factor_reified(); },
        [&] { return dependent_range(); },  [&] { return empty_range(); },
        [&] { return continuous_logic(); }, [&] { return scaled_form(); },
        [&] { return decided_truth(); }};
    std::string statements;
    const int count = dice_.between(2, 4);
    for (int k = 0; k < count; ++k) statements += "  " + dice_.pick(shapes)() + ";\n";
    statements += collection_statements();
    // About a fifth of the models read outside their data: in a statement or in the objective.
    const int fault = dice_.below(100);
    if (fault < 15) statements += "  " + read_outside() + ";\n";
    std::string objective_text = with_scaled_term(with_continuous_term(objective(fault >= 15 && fault < 20)));
    return {declarations_ + objective_text + "subject to {\n" + statements + "}\n", data_};
  }

 private:
  Axis axis(const std::string& role, int size) {
    Axis a;
    a.kind = static_cast<Axis::Kind>(dice_.below(4));
    static const std::vector<std::string> texts = {"a", "b", "c", "B", "ab", "ba"};
    std::vector<std::string> pool;
    switch (a.kind) {
      case Axis::Kind::Text: {
        a.name = "S" + role;
        pool = texts;
        for (int k = 0; k < size; ++k) a.members.push_back("\"" + take(pool) + "\"");
        declare_set("{string} " + a.name, a.name, braces(a.members));
        break;
      }
      case Axis::Kind::Int: {
        a.name = "K" + role;
        if (dice_.chance(40)) {
          // An integer set given as a range in the data: its members in order.
          const int start = dice_.between(-1, 3);
          for (int v = start; v < start + size; ++v) a.members.push_back(std::to_string(v));
          declarations_ += "{int} " + a.name + " = ...;\n";
          data_ += a.name + " = " + std::to_string(start) + ".." + std::to_string(start + size - 1) + ";\n";
        } else {
          pool = {"-1", "0", "1", "2", "3", "5"};
          for (int k = 0; k < size; ++k) a.members.push_back(take(pool));
          declare_set("{int} " + a.name, a.name, braces(a.members));
        }
        break;
      }
      case Axis::Kind::Range: {
        a.name = "R" + role;
        const int start = dice_.between(-1, 2);
        for (int v = start; v < start + size; ++v) a.members.push_back(std::to_string(v));
        const std::string bounds = std::to_string(start) + ".." + std::to_string(start + size - 1);
        if (dice_.chance(50)) {
          declarations_ += "range " + a.name + " = " + bounds + ";\n";
        } else {
          declarations_ += "range " + a.name + " = ...;\n";
          data_ += a.name + " = " + bounds + ";\n";
        }
        break;
      }
      case Axis::Kind::Tuples: {
        a.name = "P" + role;
        if (!tuple_declared_) declarations_ += "tuple T { string n; int w; }\n";
        tuple_declared_ = true;
        pool = texts;
        for (int k = 0; k < size; ++k) {
          std::string n = take(pool);
          const int w = dice_.between(0, 3);
          a.members.push_back("<\"" + n + "\", " + std::to_string(w) + ">");
        }
        declare_set("{T} " + a.name, a.name, braces(a.members));
        break;
      }
    }
    return a;
  }

  // One member of `pool`, taken out of it.
  std::string take(std::vector<std::string>& pool) {
    const std::size_t at = static_cast<std::size_t>(dice_.below(static_cast<int>(pool.size())));
    std::string member = pool[at];
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    return member;
  }

  static std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) text += (k ? ", " : "") + items[k];
    return text;
  }
  static std::string braces(const std::vector<std::string>& items) { return "{" + joined(items) + "}"; }
  static std::string brackets(const std::vector<std::string>& items) { return "[" + joined(items) + "]"; }

  void declare_set(const std::string& head, const std::string& name, const std::string& members) {
    if (dice_.chance(50)) {
      declarations_ += head + " = " + members + ";\n";
    } else {
      declarations_ += head + " = ...;\n";
      data_ += name + " = " + members + ";\n";
    }
  }

  std::string value(bool whole) {
    const int v = dice_.between(0, 3);
    return !whole && dice_.chance(15) ? std::to_string(v) + ".5" : std::to_string(v);
  }

  std::string text_value() { return dice_.pick(std::vector<std::string>{"\"a\"", "\"b\"", "\"B\"", "\"ab\""}); }

  std::vector<std::string> values(std::size_t n, Entries entries) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < n; ++k)
      out.push_back(entries == Entries::Texts ? text_value() : value(entries == Entries::Integers));
    return out;
  }

  // Keys in a drawn order: a map need not follow the set's order.
  std::vector<std::size_t> shuffled(std::size_t n) {
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    for (std::size_t k = n; k > 1; --k) std::swap(order[k - 1], order[static_cast<std::size_t>(dice_.below(static_cast<int>(k)))]);
    return order;
  }

  std::string map_of(const std::vector<std::string>& keys, const std::vector<std::string>& entries) {
    std::vector<std::string> pairs;
    for (std::size_t k : shuffled(keys.size())) pairs.push_back(keys[k] + ": " + entries[k]);
    return "#[" + joined(pairs) + "]#";
  }

  // A parameter over `axes` (of numbers, or of strings), in the model or in the data, as a
  // list or a map.
  void declare_array(const std::string& head, const std::vector<const Axis*>& axes, Entries entries = Entries::Numbers) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < (axes.size() == 2 ? axes[0]->members.size() : 1); ++r)
      rows.push_back(values(axes.back()->members.size(), entries));
    std::string text;
    if (axes.size() == 1) {
      text = dice_.chance(50) ? brackets(rows[0]) : map_of(axes[0]->members, rows[0]);
    } else {
      std::vector<std::string> as_lists;
      for (const auto& row : rows) as_lists.push_back(brackets(row));
      switch (dice_.below(4)) {
        case 0: text = brackets(as_lists); break;
        case 1: text = map_of(axes[0]->members, as_lists); break;
        case 2: {
          std::vector<std::string> as_maps;
          for (const auto& row : rows) as_maps.push_back(map_of(axes[1]->members, row));
          text = map_of(axes[0]->members, as_maps);
          break;
        }
        default: {
          // Keyed by index pairs; a member of a set of tuples is a tuple key itself.
          if (axes[0]->kind == Axis::Kind::Tuples || axes[1]->kind == Axis::Kind::Tuples) {
            text = brackets(as_lists);
            break;
          }
          std::vector<std::string> keys, entries;
          for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
              keys.push_back("<" + axes[0]->members[r] + ", " + axes[1]->members[c] + ">");
              entries.push_back(rows[r][c]);
            }
          text = map_of(keys, entries);
        }
      }
    }
    const bool positional = text.front() == '[';
    const std::string name = head.substr(head.find(' ') + 1, 1);
    // Lists in the model follow the order of their sets, gaps and tuples included.
    if (positional && dice_.chance(40)) {
      declarations_ += head + " = " + text + ";\n";
    } else {
      declarations_ += head + " = ...;\n";
      data_ += name + " = " + text + ";\n";
    }
  }

  void declare_parameters() {
    const std::string k = std::to_string(dice_.between(0, 3));
    if (dice_.chance(50)) {
      declarations_ += "int k = " + k + ";\n";
    } else {
      declarations_ += "int k = ...;\n";
      data_ += "k = " + k + ";\n";
    }
    declare_array("float p[" + a_.name + "]", {&a_});
    declare_array("float q[" + b_.name + "][" + a_.name + "]", {&b_, &a_});
    declare_array("float d[" + b_.name + "]", {&b_});
    declare_array("string t[" + a_.name + "]", {&a_}, Entries::Texts);
    // Rows over A and a range of columns, written with either bracket style; over a set of
    // tuples as a map, its keys are tuples and its rows maps.
    columns_ = {Axis::Kind::Range, "1..2", {"1", "2"}};
    comma_table_ = dice_.chance(50);
    const std::string type = dice_.chance(50) ? "int" : "float";
    declare_array(type + " r[" + a_.name + (comma_table_ ? ", " : "][") + "1..2]", {&a_, &columns_},
                  type == "int" ? Entries::Integers : Entries::Numbers);
  }

  std::string table_at(const std::string& row, const std::string& column) const {
    return "r[" + row + (comma_table_ ? ", " : "][") + column + "]";
  }

  // A literal of the kind of the axis's members, a member or not.
  std::string literal_like(const Axis& axis) {
    if (dice_.chance(40)) return dice_.pick(axis.members);
    switch (axis.kind) {
      case Axis::Kind::Text: return dice_.pick(std::vector<std::string>{"\"a\"", "\"b\"", "\"B\"", "\"bb\"", "\"\""});
      case Axis::Kind::Tuples: {
        const std::string n = dice_.pick(std::vector<std::string>{"\"a\"", "\"b\"", "\"ab\""});
        return "<" + n + ", " + std::to_string(dice_.between(0, 3)) + ">";
      }
      default: return std::to_string(dice_.between(-1, 4));
    }
  }

  // A ground condition on the member `it` of axis A.
  std::string condition(const std::string& it) {
    const std::vector<std::string> orders = {"<", "<=", ">", ">=", "!=", "=="};
    switch (dice_.below(5)) {
      case 0:
      case 1: {
        if (a_.kind == Axis::Kind::Tuples && dice_.chance(60)) {
          if (dice_.chance(50)) {
            const std::string op = dice_.pick(orders);
            return it + ".n " + op + " " + dice_.pick(std::vector<std::string>{"\"a\"", "\"b\"", "\"ab\""});
          }
          const std::string op = dice_.pick(orders);
          return it + ".w " + op + " " + std::to_string(dice_.between(0, 3));
        }
        const std::string op = dice_.pick(orders);
        return it + " " + op + " " + literal_like(a_);
      }
      case 2: {
        const std::string op = dice_.pick(orders);
        return "p[" + it + "] + k " + op + " " + std::to_string(dice_.between(1, 5));
      }
      case 3: {
        const std::string op = dice_.pick(orders);
        if (dice_.chance(40)) return "t[" + it + "] " + op + " " + text_value();
        return "p[" + it + "] * 2 - k " + op + " " + std::to_string(dice_.between(0, 4));
      }
      default: {
        const std::string first = condition(it);
        const std::string connective = dice_.pick(std::vector<std::string>{" && ", " || "});
        const std::string second = condition(it);
        return dice_.chance(30) ? "!(" + first + ")" : "(" + first + ")" + connective + "(" + second + ")";
      }
    }
  }

  // A ground number that depends on the member `it` of axis A.
  std::string coefficient(const std::string& it) {
    switch (dice_.below(6)) {
      case 0: return "p[" + it + "]";
      case 1: return "(p[" + it + "] - k)";
      case 2: {
        const std::string c = condition(it);
        return "(" + c + " ? 2 : 1)";
      }
      case 3: return dice_.chance(50) ? "maxl(p[" + it + "], k)" : "(card(" + a_.name + ") - k)";
      case 4: return a_.kind == Axis::Kind::Tuples ? it + ".w" : "(p[" + it + "] + 1)";
      default: return "k";
    }
  }

  std::string filter_of(const std::string& it) { return dice_.chance(70) ? " : " + condition(it) : ""; }

  std::string filtered_bound() {
    const std::string filter = filter_of("a");
    const std::string op = dice_.pick(std::vector<std::string>{"<=", ">=", ">=", "=="});
    const std::string c = coefficient("a");
    return "forall(a in " + a_.name + filter + ") x[a] " + op + " " + c + (op == "<=" ? "" : op == "==" ? " - 1" : " - 3");
  }

  // Two members of A ordered against each other.
  std::string ordered_pair() {
    std::string relation;
    if (a_.kind == Axis::Kind::Tuples && dice_.chance(50)) {
      relation = dice_.chance(50) ? "a.n < a2.n" : "a.w <= a2.w";
    } else {
      relation = "a " + dice_.pick(std::vector<std::string>{"<", "<=", ">", "!="}) + " a2";
    }
    const std::string c = std::to_string(dice_.between(1, 3));
    return "forall(a in " + a_.name + ", a2 in " + a_.name + " : " + relation + ") x[a] + x[a2] <= " + c;
  }

  std::string weighted_row() {
    const std::string filter = filter_of("a");
    const std::string op = dice_.pick(std::vector<std::string>{"<=", ">="});
    const std::string c = std::to_string(dice_.between(0, 2));
    return "forall(b in " + b_.name + ") sum(a in " + a_.name + filter + ") q[b][a] * y[b][a] " + op + " " + c;
  }

  // A count compared with a parameter or an expression of them.
  std::string count_against_parameters() {
    const std::string filter = filter_of("a");
    const std::string threshold = dice_.pick(std::vector<std::string>{"p[a]", "1", "k"});
    const std::string op = dice_.pick(std::vector<std::string>{">=", "<=", "==", ">", "<"});
    const std::string bound = dice_.pick(std::vector<std::string>{"k", "k - 1", "k - 2", "d[b]"});
    const std::string count = "sum(a in " + a_.name + filter + ") (x[a] >= " + threshold + ") " + op + " " + bound;
    return bound == "d[b]" ? "forall(b in " + b_.name + ") " + count : count;
  }

  // A truth value read as a number inside a row.
  std::string truth_in_row() {
    const std::string c = std::to_string(dice_.between(1, 2));
    switch (dice_.below(3)) {
      case 0: return "forall(a in " + a_.name + ") sum(b in " + b_.name + ") y[b][a] <= 2 - (x[a] >= " + c + ")";
      case 1: return "forall(b in " + b_.name + ", a in " + a_.name + ") x[a] <= 2 - 2*(y[b][a] == 1) + (x[a] == " + c + ")";
      default:
        return "forall(b in " + b_.name + ", a in " + a_.name + ") x[a] + (x[a] >= " + c + " && y[b][a] == 1) <= 2";
    }
  }

  // Counts whose comparisons depend on the iterators of two foralls, the inner one filtered.
  std::string nested_count() {
    const std::string filter = filter_of("a");
    const std::string c = std::to_string(dice_.between(1, 4));
    const std::string op = dice_.pick(std::vector<std::string>{">=", "<="});
    return "forall(b in " + b_.name + ") forall(a in " + a_.name + filter + ") sum(a2 in " + a_.name +
           ") (x[a2] + p[a] >= " + c + ") " + op + " 1";
  }

  std::string not_equal_consequent() {
    const std::string c = std::to_string(dice_.between(0, 2));
    return "forall(b in " + b_.name + ", a in " + a_.name + ") y[b][a] == 1 => x[a] != " + c;
  }

  std::string literal_antecedent() {
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string literal = dice_.pick(std::vector<std::string>{"false", "true"});
    const std::string antecedent =
        literal == "false" ? "(!(x[a] <= " + c + ") || false)" : "(true && x[a] >= " + c + ")";
    return "forall(b in " + b_.name + ", a in " + a_.name + ") " + antecedent + " => (y[b][a] == 0 && !(x[a] == 1))";
  }

  // A ground truth value of texts: two literals, an entry of t, or a field of a tuple.
  std::string text_truth(const std::string& it) {
    const std::string op = dice_.pick(std::vector<std::string>{"<", "<=", ">", ">=", "==", "!="});
    switch (dice_.below(3)) {
      case 0: {
        const std::string left = text_value();
        return left + " " + op + " " + text_value();
      }
      case 1:
        if (a_.kind == Axis::Kind::Tuples) return it + ".n " + op + " " + text_value();
        [[fallthrough]];
      default: return "t[" + it + "] " + op + " " + text_value();
    }
  }

  // A conditional whose condition compares texts, as a bound or a coefficient.
  std::string text_conditional() {
    const std::string condition = text_truth("a");
    const std::string then = std::to_string(dice_.between(0, 2));
    const std::string otherwise = std::to_string(dice_.between(0, 2));
    const std::string chosen = "(" + condition + " ? " + then + " : " + otherwise + ")";
    if (dice_.chance(50)) return "forall(a in " + a_.name + ") x[a] <= " + chosen;
    return "forall(b in " + b_.name + ") sum(a in " + a_.name + ") " + chosen + " * y[b][a] <= 2";
  }

  // A truth value of texts beside comparisons of variables in a connective, bare or
  // compared with a number.
  std::string text_truth_in_connective() {
    std::string truth = "(" + text_truth("a") + ")";
    if (dice_.chance(40)) truth = "1 <= " + truth;
    const std::string connective = dice_.chance(70) ? " || " : " && ";
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string other = dice_.chance(50) ? "x[a] >= " + c : "y[b][a] == 0";
    return "forall(b in " + b_.name + ", a in " + a_.name + ") " + truth + connective + other;
  }

  // Truth values and counts compared with each other.
  std::string truth_values_compared() {
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string op = dice_.pick(std::vector<std::string>{"<=", ">=", "==", "!=", "<", ">"});
    const std::string head = "forall(b in " + b_.name + ") ";
    switch (dice_.below(5)) {
      case 0: return head + "forall(a in " + a_.name + ") (x[a] >= " + c + ") " + op + " (y[b][a] == 1)";
      case 1: return head + "forall(a in " + a_.name + ") (" + text_truth("a") + ") " + op + " (x[a] >= " + c + ")";
      case 2:
        return head + "sum(a in " + a_.name + ") (x[a] >= " + c + ") " + op + " sum(a in " + a_.name +
               ") (y[b][a] == 1)";
      case 3: {
        const std::string m = member_of_a();
        return head + "sum(a in " + a_.name + ") (x[a] >= " + c + ") " + op + " (y[b][" + m + "] == 1) + k";
      }
      default: return head + "(sum(a in " + a_.name + ") y[b][a] >= " + c + ") " + op + " (x[" + member_of_a() + "] == 1)";
    }
  }

  // Implications in a chain, the right one nested in the left's consequent.
  std::string chained_implication() {
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string c2 = std::to_string(dice_.between(0, 2));
    return "forall(b in " + b_.name + ", a in " + a_.name + ") y[b][a] == 1 => x[a] >= " + c + " => x[a] <= " + c2;
  }

  // An implication read as a truth value: a term of a sum, a side of a comparison.
  std::string implication_as_truth_value() {
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string c2 = std::to_string(dice_.between(0, 2));
    const std::string implication = "(y[b][a] == 1 => x[a] >= " + c + ")";
    const std::string head = "forall(b in " + b_.name + ", a in " + a_.name + ") ";
    switch (dice_.below(3)) {
      case 0: return head + implication + " + (x[a] <= " + c2 + ") >= 1";
      case 1: return head + "y[b][a] == (x[a] >= " + c + " => x[a] >= " + c2 + ")";
      default:
        return "forall(b in " + b_.name + ") sum(a in " + a_.name + ") (y[b][a] == 1 => x[a] >= " + c + ") >= k";
    }
  }

  // A bound from the table r, its column a literal or an iterator over the range.
  std::string tabled_bound() {
    const std::string column = std::to_string(dice_.between(1, 2));
    if (dice_.chance(50)) return "forall(a in " + a_.name + ") x[a] <= " + table_at("a", column) + " + 1";
    return "forall(a in " + a_.name + ", j in 1..2) x[a] >= " + table_at("a", "j") + " - 2";
  }

  // Ranges whose ends read earlier iterators: of the same forall or sum, of an enclosing
  // forall, in counts, filters, implications and coefficients. Over a set of integers with
  // gaps a read may fall outside the variables' domain, which both back ends must refuse.
  std::string dependent_range() {
    const std::string c = std::to_string(dice_.between(1, 3));
    if (a_.kind == Axis::Kind::Int || a_.kind == Axis::Kind::Range) {
      const std::string first = numeric_member(a_, false);
      const std::string last = numeric_member(a_, true);
      const std::string all = "a in " + a_.name;
      switch (dice_.below(6)) {
        case 0: return "forall(" + all + ", a2 in a + 1.." + last + ") x[a] + x[a2] <= " + c;
        case 1: return "forall(" + all + ") sum(a2 in a.." + last + ") x[a2] >= " + c + " - k";
        case 2:
          return "forall(b in " + b_.name + ") sum(" + all + ", a2 in " + first + "..a : a2 != a) (x[a] + x[a2] >= " +
                 c + ") <= d[b] + 1";
        case 3: return "forall(" + all + ", j in 1..minl(a - " + first + " + 1, 2)) x[a] >= " + table_at("a", "j") + " - 2";
        case 4:
          return "forall(b in " + b_.name + ", " + all + ") y[b][a] == 1 => sum(a2 in " + first + "..a) x[a2] >= " + c;
        default: return "forall(" + all + " : a < " + last + ") forall(a2 in a + 1..maxl(a + 1, k)) x[a] <= x[a2] + 1";
      }
    }
    switch (dice_.below(3)) {
      case 0: return "forall(a in " + a_.name + ", j in 1..2, j2 in j..2) x[a] >= " + table_at("a", "j2") + " - 1 - j";
      case 1: return "forall(a in " + a_.name + ") x[a] <= sum(j in 1..2, j2 in j..2) " + table_at("a", "j2") + " - " + c;
      default: return "sum(a in " + a_.name + ", j in 1..k, j2 in j..2 * j - 1) (x[a] >= j2) >= " + c;
    }
  }

  // A continuous variable z in strict and non-strict comparisons with the integers x, in
  // implications, disjunctions, negations, reified flags and counts, and in rows of every
  // operator: every statement reads z alone among continuous variables, and the objective is
  // linear in it. An equality or inequality of z stands only as a row of its own, and the
  // flags' big-M stays below 10 (see continuous_statement of the logical models).
  std::string continuous_logic() {
    if (!continuous_declared_) {
      continuous_declared_ = true;
      continuous_low_ = dice_.between(-2, 1);
      continuous_high_ = continuous_low_ + dice_.between(2, 3);
      declarations_ += "dvar float z in " + std::to_string(continuous_low_) + ".." + std::to_string(continuous_high_) + ";\n";
    }
    const std::string c = half_step(dice_, continuous_low_, continuous_high_);
    const std::vector<std::string> orders = {"<", ">", "<=", ">="};
    const std::string op = dice_.pick(orders);
    const std::string head = "forall(b in " + b_.name + ", a in " + a_.name + ") ";
    switch (dice_.below(7)) {
      case 0: {
        const std::string row_op = dice_.pick(std::vector<std::string>{"<", ">", "<=", ">=", "!=", "=="});
        return "forall(a in " + a_.name + ") z " + row_op + " x[a] + " + c;
      }
      case 1: return head + "y[b][a] == 1 => z " + op + " " + c;
      case 2: return head + "z " + op + " " + c + " => x[a] >= 1";
      case 3: {
        const std::string other = half_step(dice_, continuous_low_, continuous_high_);
        return "z <= " + c + " || z >= " + other + " + 1";
      }
      case 4: return "forall(a in " + a_.name + ") !(z >= x[a] + " + c + ") || y[" + dice_.pick(b_.members) + "][a] == 1";
      case 5: return head + "y[b][a] == (z " + op + " x[a] - " + c + ")";
      default: return "sum(a in " + a_.name + ") (z - x[a] " + op + " " + c + ") >= " + std::to_string(dice_.between(1, 2));
    }
  }

  std::string with_continuous_term(const std::string& objective_text) {
    return continuous_declared_ ? with_term_in_z(dice_, objective_text) : objective_text;
  }

  // The first or last member of a numeric axis, as the model writes it.
  static std::string numeric_member(const Axis& axis, bool last) {
    std::vector<int> members;
    for (const std::string& m : axis.members) members.push_back(std::stoi(m));
    return std::to_string(last ? *std::max_element(members.begin(), members.end())
                               : *std::min_element(members.begin(), members.end()));
  }

  // A range whose end lies below its start, in the model or the data, with a parameter over
  // it that has no items: it has no members, so loops over it post nothing and sums over it
  // add nothing.
  std::string empty_range() {
    if (!empty_range_declared_) {
      empty_range_declared_ = true;
      const int start = dice_.between(-1, 3);
      const std::string bounds = std::to_string(start) + ".." + std::to_string(start - dice_.between(1, 3));
      if (dice_.chance(50)) {
        declarations_ += "range Rev = " + bounds + ";\n";
      } else {
        declarations_ += "range Rev = ...;\n";
        data_ += "Rev = " + bounds + ";\n";
      }
      if (dice_.chance(30)) {
        declarations_ += "float rev[Rev] = [];\n";
      } else {
        declarations_ += "float rev[Rev] = ...;\n";
        data_ += std::string("rev = ") + (dice_.chance(50) ? "[]" : "#[]#") + ";\n";
      }
    }
    const std::string c = std::to_string(dice_.between(0, 2));
    switch (dice_.below(3)) {
      case 0: return "forall(a in " + a_.name + ") x[a] <= " + c + " + sum(i in Rev) rev[i] + card(Rev)";
      case 1: return "forall(i in Rev) x[" + member_of_a() + "] >= 3 + i";
      default: return "sum(i in Rev) (x[" + member_of_a() + "] >= i) + card(Rev) <= 0";
    }
  }

  // A read outside a parameter's domain (a member of another set, the next integer after
  // the last, a literal that is no member, a column past the table's), or members of
  // different kinds ordered.
  std::string read_outside() {
    if (dice_.chance(20)) {
      declarations_ = "set U = {1, \"a\"};\n" + declarations_;
      return "forall(u in U, w in U : u < w) sum(a in " + a_.name + ") x[a] >= 0";
    }
    switch (dice_.below(5)) {
      case 0: return "x[" + member_of_a() + "] <= p[" + non_member() + "] + 2";
      case 1: return "forall(a in " + a_.name + ") x[a] <= " + table_at("a", "3") + " + 2";
      default: break;
    }
    const std::string read = outside_read();
    if (read.empty()) return "forall(a in " + a_.name + ") x[a] >= p[a] - 3";
    if (read == "p[a + 1]" && dice_.chance(30))
      return "forall(a in " + a_.name + " : t[a] < t[a + 1]) x[a] <= 1";
    switch (dice_.below(3)) {
      case 0: return "forall(b in " + b_.name + ", a in " + a_.name + ") x[a] >= " + read + " * y[b][a] - 2";
      case 1: return "forall(a in " + a_.name + " : " + read + " >= 1) x[a] >= 1";
      default: return "forall(a in " + a_.name + ") x[a] <= " + read + " + 2";
    }
  }

  // p[a + 1] or d[a]; "" when neither can be written (d is over a set of another kind).
  std::string outside_read() {
    const bool numeric = a_.kind == Axis::Kind::Int || a_.kind == Axis::Kind::Range;
    const std::string read = numeric && dice_.chance(60) ? "p[a + 1]" : "d[a]";
    return read == "d[a]" && !same_member_type() ? "" : read;
  }

  bool same_member_type() const {
    auto numeric = [](const Axis& x) { return x.kind == Axis::Kind::Int || x.kind == Axis::Kind::Range; };
    return (numeric(a_) && numeric(b_)) || a_.kind == b_.kind;
  }

  std::string member_of_a() { return dice_.pick(a_.members); }

  // A literal of the kind of A's members that is none of them.
  std::string non_member() const {
    switch (a_.kind) {
      case Axis::Kind::Text: return "\"zz\"";
      case Axis::Kind::Tuples: return "<\"zz\", 9>";
      default: return "9";
    }
  }

  // With `read_outside`, a read outside a parameter's domain joins the objective.
  std::string objective(bool read_outside) {
    std::string text = dice_.chance(50) ? "minimize " : "maximize ";
    if (read_outside)
      if (const std::string read = outside_read(); !read.empty()) text += "sum(a in " + a_.name + ") " + read + " * x[a] + ";
    const std::string filter = filter_of("a");
    const std::string c = coefficient("a");
    text += "sum(a in " + a_.name + filter + ") " + c + " * x[a]";
    const std::string sign = dice_.chance(50) ? " + " : " - ";
    text += sign + "sum(b in " + b_.name + ", a in " + a_.name + ") q[b][a] * y[b][a]";
    switch (dice_.below(3)) {
      case 0: {
        const std::string t = std::to_string(dice_.between(1, 2));
        text += " - sum(a in " + a_.name + ") (x[a] >= " + t + ")";
        break;
      }
      case 1: {
        const std::string m = member_of_a();
        text += " + 2 * (x[" + m + "] == 2)";
        break;
      }
      default: break;
    }
    return text + ";\n";
  }

  // ---- sets of tuples that may be empty, tuple arrays and maps over them ----

  // Now and then a set of tuples E (empty half the time), a map over it, and a tuple array
  // over a set of texts G (empty now and then), each in the model or in the data: the
  // scripts must define them all, and loops, sums, counts and filters over an empty one add
  // nothing.
  void declare_collections() {
    collections_ = dice_.chance(35);
    if (!collections_) return;
    if (!tuple_declared_) declarations_ += "tuple T { string n; int w; }\n";
    tuple_declared_ = true;
    std::vector<std::string> tuples;
    if (dice_.chance(50)) {
      for (const char* n : {"e", "f"})
        tuples.push_back("<\"" + std::string(n) + "\", " + std::to_string(dice_.between(0, 3)) + ">");
    }
    declare_set("{T} E", "E", braces(tuples));
    std::vector<std::string> weights;
    for (std::size_t k = 0; k < tuples.size(); ++k) weights.push_back(value(false));
    const std::string weights_text = dice_.chance(50) ? brackets(weights) : map_of(tuples, weights);
    declarations_ += "float me[E] = ...;\n";
    data_ += "me = " + weights_text + ";\n";
    g_members_ = dice_.chance(30) ? std::vector<std::string>{} : std::vector<std::string>{"\"g1\"", "\"g2\""};
    declare_set("{string} G", "G", braces(g_members_));
    std::vector<std::string> rows;
    for (std::size_t k = 0; k < g_members_.size(); ++k)
      rows.push_back("<\"r" + std::to_string(k) + "\", " + std::to_string(dice_.between(0, 3)) + ">");
    if (dice_.chance(50)) {
      declarations_ += "T arr[G] = " + brackets(rows) + ";\n";
    } else {
      declarations_ += "T arr[G] = ...;\n";
      data_ += "arr = " + brackets(rows) + ";\n";
    }
  }

  // One or two statements over those collections, now and then reading the tuple array by a
  // name that is none of G's members.
  std::string collection_statements() {
    if (!collections_) return "";
    const std::string m = member_of_a();
    const std::string c = std::to_string(dice_.between(0, 2));
    std::vector<std::string> statements = {
        "forall(e in E) x[" + m + "] <= e.w + me[e]",
        "sum(e in E : e.w >= " + c + ") (x[" + m + "] >= e.w) + sum(g in G) (arr[g].w >= " + c + ") <= 2",
        "forall(b in " + b_.name + ") sum(e in E) me[e] * y[b][" + m + "] <= 1 + sum(g in G) arr[g].w",
        "forall(g in G, e in E) y[" + dice_.pick(b_.members) + "][" + m + "] == 1 => x[" + m + "] <= e.w",
        "forall(g in G : arr[g].n != \"r0\") x[" + m + "] <= arr[g].w + 1",
        "x[" + m + "] + sum(e in E, g in G) me[e] * arr[g].w >= " + c};
    if (!g_members_.empty() && dice_.chance(10)) statements.push_back("x[" + m + "] <= arr[\"zz\"].w + 2");
    std::string text = "  " + dice_.pick(statements) + ";\n";
    if (dice_.chance(40)) text += "  " + dice_.pick(statements) + ";\n";
    return text;
  }

  // A factor the data decide, written as a function call, a conditional or a quotient of
  // parameters: a number, however it is written.
  std::string ground_factor() {
    switch (dice_.below(6)) {
      case 0: return "minl(k, card(" + a_.name + "))";
      case 1: return "maxl(k, 1)";
      case 2: return "(k > 1 ? 2 : 1)";
      case 3: return "maxl(card(" + b_.name + ") - k, 1)";
      case 4: return "minl(d[" + dice_.pick(b_.members) + "], 3)";
      default: return "(k + 1) / 2";
    }
  }

  // Such a factor in a comparison tied to a binary: a truth value, a count, an antecedent.
  std::string ground_factor_reified() {
    const std::string factor = ground_factor();
    const std::string c = std::to_string(dice_.between(0, 3));
    switch (dice_.below(3)) {
      case 0: {
        const std::string filter = filter_of("a");
        const std::string m = member_of_a();
        return "forall(b in " + b_.name + ") y[b][" + m + "] == ((sum(a in " + a_.name + filter + ") " + factor +
               " * x[a]) + -2 <= " + c + " - 2)";
      }
      case 1: return "sum(a in " + a_.name + ") (" + factor + " * x[a] >= " + c + ") >= 1";
      default:
        return "forall(b in " + b_.name + ", a in " + a_.name + ") " + factor + " * x[a] >= " + c + " => y[b][a] == 1";
    }
  }

  // x over A, its bounds the same for every member or read per member: from the data, a
  // table, a tuple's field, the member itself or a choice on its text.
  std::string x_declaration() {
    const std::string head = "dvar int x[a in " + a_.name + "] in ";
    switch (dice_.below(6)) {
      case 0: return head + "minl(p[a], 1)..2;\n";
      case 1: return head + "0..maxl(p[a], 1);\n";
      case 2: return head + "0.." + table_at("a", "1") + " + 1;\n";
      case 3: return head + "k - 1..k + 1;\n";
      case 4:
        if (a_.kind == Axis::Kind::Tuples) return head + "0..a.w;\n";
        if (a_.kind != Axis::Kind::Text) return head + "maxl(a, 0)..maxl(a, 0) + 2;\n";
        return head + "(t[a] < \"b\" ? 1 : 0)..2;\n";
      default: return "dvar int x[" + a_.name + "] in 0..2;\n";
    }
  }

  // A number, a parameter or a sum of parameters: a factor known while the script is written.
  std::string factor() {
    switch (dice_.below(5)) {
      case 0: return std::to_string(dice_.between(2, 3));
      case 1: return "k";
      case 2: return "(k + 1)";
      case 3: return "d[b]";
      default: return "0.5";
    }
  }

  // Sums and parenthesised forms times or divided by a factor, negated, in rows, in
  // implications and in counts.
  std::string scaled_form() {
    const std::string f = factor();
    const std::string m = member_of_a();
    const std::string head = "forall(b in " + b_.name + ") ";
    const std::string sum = "sum(a in " + a_.name + filter_of("a") + ") x[a]";
    const std::string c = std::to_string(dice_.between(1, 6));
    switch (dice_.below(6)) {
      case 0: return head + f + " * " + sum + " <= " + c;
      case 1: return head + "(" + sum + ") * " + f + " >= " + c + " - 4";
      case 2: return head + "-(" + sum + ") / 2 >= -" + c;
      case 3: return head + f + " * (x[" + m + "] + 2 * " + sum + ") <= " + c + " + 4";
      case 4: return head + "y[b][" + m + "] == 1 => " + f + " * " + sum + " >= " + c;
      default: return head + "(" + f + " * " + sum + " >= " + c + ") + (x[" + m + "] >= 1) >= 1";
    }
  }

  // A truth the data decide, on the member `it` of A: a comparison of parameters, of texts,
  // of the member with another, or of numbers.
  std::string data_truth(const std::string& it) {
    switch (dice_.below(4)) {
      case 0: return "(p[" + it + "] >= " + std::to_string(dice_.between(1, 3)) + ")";
      case 1: return "(" + text_truth(it) + ")";
      case 2: return "(" + it + " != " + member_of_a() + ")";
      default: return dice_.pick(std::vector<std::string>{"(2 < 3)", "(k > 1)", "!(k == 2)", "(3 <= 2)"});
    }
  }

  // Truths the data decide in every place a truth stands: antecedent, consequent, disjunct,
  // conjunct, under a negation, compared with a truth over variables, counted, as the
  // weight of a column, tied to a boolean.
  std::string decided_truth() {
    const std::string truth = data_truth("a");
    const std::string c = std::to_string(dice_.between(0, 2));
    const std::string head = "forall(b in " + b_.name + ", a in " + a_.name + ") ";
    switch (dice_.below(9)) {
      case 0: return head + truth + " => y[b][a] == 0";
      case 1: return head + "y[b][a] == 1 => " + truth;
      case 2: return head + "x[a] >= " + c + " || " + truth;
      case 3: return head + truth + " && x[a] <= " + c + " + 1 || y[b][a] == 1";
      case 4: return head + "!(" + truth + " || x[a] >= " + c + ")" + " || y[b][a] == 0";
      case 5: return head + "(x[a] >= " + c + ") " + dice_.pick(std::vector<std::string>{"==", "!=", "<="}) + " " + truth;
      case 6: return head + "(x[a] >= " + c + ") + " + truth + " >= 1";
      case 7: return "forall(b in " + b_.name + ") sum(a in " + a_.name + ") " + truth + " * x[a] <= " + c + " + 1";
      default: return head + "y[b][a] == (" + truth + " && x[a] >= " + c + ")";
    }
  }

  // The objective, now and then with a sum times a factor or divided by one.
  std::string with_scaled_term(std::string objective) {
    if (!dice_.chance(40)) return objective;
    std::string term;
    switch (dice_.below(3)) {
      case 0: term = " + k * sum(a in " + a_.name + ") x[a]"; break;
      case 1: term = " - (sum(b in " + b_.name + ", a in " + a_.name + ") y[b][a]) / 2"; break;
      default: term = " + 2 * (x[" + member_of_a() + "] - sum(a in " + a_.name + filter_of("a") + ") x[a])"; break;
    }
    objective.insert(objective.size() - 2, term);
    return objective;
  }

  Dice dice_;
  Axis a_;
  Axis b_;
  Axis columns_;              // the range 1..2 of the columns of r
  bool comma_table_ = false;  // r declared and read as r[a, j], else as r[a][j]
  bool tuple_declared_ = false;
  bool collections_ = false;
  std::vector<std::string> g_members_;  // the members of G, which may have none
  bool empty_range_declared_ = false;
  bool continuous_declared_ = false;
  int continuous_low_ = 0;
  int continuous_high_ = 0;
  std::string declarations_;
  std::string data_;
};
}  // namespace

ModelCase random_data_model(std::uint64_t seed) {
  ModelCase::Texts texts = DataModelWriter(seed).write();
  return {"data_" + std::to_string(seed), "// random data model, seed " + std::to_string(seed) + "\n" + texts.model,
          texts.data};
}

ModelCase random_model(std::uint64_t seed) {
  return {"random_" + std::to_string(seed), "// random model, seed " + std::to_string(seed) + "\n" + ModelWriter(seed).write(),
          ""};
}

}  // namespace zolmo::exactness
