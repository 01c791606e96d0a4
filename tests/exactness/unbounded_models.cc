#include "tests/exactness/unbounded_models.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/exactness/dice.h"

namespace zolmo::exactness {

namespace {

// A variable declared without bounds, and the greatest value its bounding statement allows
// (about: the constants of its uses are drawn up to it).
struct OpenVariable {
  std::string text;
  int reach;
};

class UnboundedModelWriter {
 public:
  explicit UnboundedModelWriter(std::uint64_t seed) : dice_(seed) {}

  std::string write() {
    declare();
    std::vector<std::function<std::string()>> uses = {
        [&] { return reified(); }, [&] { return disjunction(); }, [&] { return implication(); },
        [&] { return truth_as_number(); }};
    if (family_) uses.push_back([&] { return count(); });
    if (open_.size() > 1) uses.push_back([&] { return pair_disjunction(); });
    std::string statements = bounds_;
    const int count = dice_.between(2, 4);
    for (int k = 0; k < count; ++k) statements += "  " + dice_.pick(uses)() + ";\n";
    return declarations_ + objective() + "subject to {\n" + statements + "}\n";
  }

 private:
  void declare() {
    low_ = dice_.between(0, 1);
    high_ = low_ + dice_.between(2, 3);
    declarations_ = "range I = 1..3;\ndvar int x in " + std::to_string(low_) + ".." + std::to_string(high_) +
                    ";\ndvar boolean b1;\ndvar boolean b2;\ndvar int+ u;\n";
    open_.push_back({"u", bound_u()});
    if (dice_.chance(50)) {
      declarations_ += "dvar int+ w;\n";
      open_.push_back({"w", bound_w()});
    }
    family_ = dice_.chance(50);
    if (family_) {
      declarations_ += "dvar int+ q[I];\n";
      const int reach = bound_q();
      for (int i = 1; i <= 3; ++i) open_.push_back({"q[" + std::to_string(i) + "]", reach});
    }
  }

  void state(const std::string& statement) { bounds_ += "  " + statement + ";\n"; }
  std::string number(int value) { return std::to_string(value); }

  // A row with x, a disjunction of values or ranges (the hull bounds it), a disjunction whose
  // disjuncts bound it through x (which no generator reads as a bound), or a scaled row.
  int bound_u() {
    const int c = dice_.between(3, 5);
    switch (dice_.below(5)) {
      case 0: state("u + x <= " + number(low_ + c)); return c;
      case 1: state("u == 0 || u == " + number(c - 1)); return c - 1;
      case 2: state("u <= 1 || (u >= 3 && u <= " + number(c) + ")"); return c;
      case 3: {
        const int with_x = dice_.between(0, 2);
        state("u <= x + " + number(with_x) + " || u <= " + number(c));
        return std::max(high_ + with_x, c);
      }
      default: state("2 * u <= x + " + number(2 * c - high_)); return c;
    }
  }

  // Through u, a row with u, or a disjunction of values.
  int bound_w() {
    switch (dice_.below(3)) {
      case 0: {
        const int c = dice_.between(0, 2);
        state("w <= u + " + number(c));
        return open_.front().reach + c;
      }
      case 1: {
        const int c = dice_.between(3, 6);
        state("w + u <= " + number(c));
        return c;
      }
      default: state("w == 1 || w == 0"); return 1;
    }
  }

  // The whole family by a sum, each member by a row with x, by a disjunction, or through u.
  int bound_q() {
    switch (dice_.below(4)) {
      case 0: {
        const int c = dice_.between(2, 4);
        state("sum(i in I) q[i] <= " + number(c));
        return c;
      }
      case 1: {
        const int c = dice_.between(2, 4);
        state("forall(i in I) q[i] + x <= " + number(low_ + c));
        return c;
      }
      case 2: {
        const int c = dice_.between(2, 3);
        state("forall(i in I) q[i] <= 1 || q[i] == " + number(c));
        return c;
      }
      default: state("forall(i in I) q[i] <= u"); return open_.front().reach;
    }
  }

  const OpenVariable& any_open() { return dice_.pick(open_); }
  std::string any_bool() { return dice_.chance(50) ? "b1" : "b2"; }

  // "<variable> <op> <constant>" over an open variable, the constant up to its reach.
  std::string compared(const std::vector<std::string>& ops) {
    const OpenVariable& v = any_open();
    const std::string op = dice_.pick(ops);
    return v.text + " " + op + " " + number(dice_.between(0, v.reach));
  }

  // Every draw is a statement of its own (see Dice).
  std::string reified() {
    const std::string b = any_bool();
    if (dice_.chance(20)) {
      const std::string v = any_open().text;
      return b + " == (" + v + " + x >= " + number(dice_.between(1, 5)) + ")";
    }
    return b + " == (" + compared({">=", "<=", "==", "!="}) + ")";
  }

  std::string disjunction() {
    if (dice_.chance(40)) {
      const std::string comparison = compared({">=", "<=", "=="});
      return comparison + " || " + any_bool() + " == 1";
    }
    const OpenVariable& v = any_open();
    const int low = dice_.between(0, std::max(0, v.reach - 2));
    return v.text + " <= " + number(low) + " || " + v.text + " >= " + number(low + 2);
  }

  std::string implication() {
    const int kind = dice_.below(4);
    if (kind == 0) {
      const std::string b = any_bool();
      return b + " == 1 => " + compared({">=", "<=", "=="});
    }
    if (kind == 1) {
      const std::string comparison = compared({">=", "<="});
      return comparison + " => " + any_bool() + " == 1";
    }
    const std::string threshold = number(dice_.between(low_, high_));
    if (kind == 2) return "x >= " + threshold + " => " + compared({"<=", ">=", "!="});
    return compared({"==", "!="}) + " => x >= " + threshold;
  }

  // Counts of truths over the family: plain, weighted by the index, tied to a boolean.
  std::string count() {
    const std::string c = number(dice_.between(1, 2));
    const int kind = dice_.below(3);
    if (kind == 0) {
      const std::string op = dice_.pick(std::vector<std::string>{">=", "<=", "=="});
      return "sum(i in I) (q[i] >= " + c + ") " + op + " " + number(dice_.between(0, 3));
    }
    if (kind == 1) return "sum(i in I) i * (q[i] >= " + c + ") >= " + number(dice_.between(1, 5));
    return any_bool() + " == (sum(i in I) (q[i] >= " + c + ") >= 2)";
  }

  // Truths read as numbers in rows.
  std::string truth_as_number() {
    const std::string first = compared({">=", "<="});
    if (dice_.chance(50)) return "x >= (" + first + ") + (" + compared({">=", "<="}) + ")";
    const OpenVariable& v = any_open();
    return v.text + " + 2 * (" + first + ") <= " + number(v.reach + 2);
  }

  // One of two orders between two open variables, as a schedule keeps two jobs apart.
  std::string pair_disjunction() {
    const std::string first = open_[0].text;
    const std::string second = open_[1].text;
    const std::string gap = number(dice_.between(1, 2));
    return first + " + " + gap + " <= " + second + " || " + second + " + " + number(dice_.between(1, 2)) + " <= " +
           first;
  }

  std::string objective() {
    std::string text = dice_.chance(50) ? "maximize " : "minimize ";
    text += number(dice_.between(1, 3)) + " * u";
    for (std::size_t k = 1; k < open_.size(); ++k) {
      const int coef = dice_.between(-2, 2);
      if (coef != 0) text += (coef < 0 ? " - " : " + ") + number(std::abs(coef)) + " * " + open_[k].text;
    }
    text += dice_.chance(50) ? " + x" : " - x";
    text += " + " + number(dice_.between(1, 3)) + " * b1 - b2";
    if (dice_.chance(40)) text += " + 2 * (" + compared({">=", "<="}) + ")";
    return text + ";\n";
  }

  Dice dice_;
  int low_ = 0;
  int high_ = 0;
  bool family_ = false;
  std::vector<OpenVariable> open_;
  std::string declarations_;
  std::string bounds_;
};

}  // namespace

ModelCase random_unbounded_model(std::uint64_t seed) {
  return {"unbounded_" + std::to_string(seed),
          "// random model over variables without declared bounds, seed " + std::to_string(seed) + "\n" +
              UnboundedModelWriter(seed).write(),
          ""};
}

}  // namespace zolmo::exactness
