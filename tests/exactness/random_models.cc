#include "tests/exactness/random_models.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace zolmo::exactness {

namespace {

// SplitMix64: the same numbers on every platform, unlike the standard distributions. Every
// draw is a statement of its own: operands of one expression are evaluated in an order the
// compiler chooses, which would change the text a seed gives.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}

  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
};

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
    }
    if (family_f_) shapes.push_back([&] { return weighted_booleans(); });
    std::string statements;
    int count = dice_.between(2, 5);
    for (int k = 0; k < count; ++k) statements += "  " + dice_.pick(shapes)() + ";\n";
    return declarations_ + objective() + "subject to {\n" + statements + late_bounds_ + "}\n";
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

  Dice dice_;
  bool family_v_ = false;
  bool family_f_ = false;
  std::string declarations_;
  std::string late_bounds_;
  std::vector<IntRef> ints_;
  std::vector<IntRef> pinned_;
  std::vector<std::string> bools_;
};

}  // namespace

ModelCase random_model(std::uint64_t seed) {
  return {"random_" + std::to_string(seed), "// random model, seed " + std::to_string(seed) + "\n" + ModelWriter(seed).write(),
          ""};
}

}  // namespace zolmo::exactness
