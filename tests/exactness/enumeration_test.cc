#include "tests/exactness/enumeration.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/exactness/tree_builders.h"

namespace zolmo::exactness {
namespace {

using namespace build;

ModelMeaning meaning(const Json& tree, const Json& data = "{}") { return ModelMeaning(parse(tree), parse(data)); }

// Two statements, as two entries of the list it is written into.
Json between(const Json& var, int low, int high) { return cmp(">=", var, num(low)) + ", " + cmp("<=", var, num(high)); }

TEST(Enumeration, FindsTheOptimumOfASmallIntegerProgram) {
  // maximize 3x + 2y  s.t.  x + y <= 4,  x - y <= 1,  x, y in 0..3
  ModelMeaning m = meaning(model({dvar("x", "int"), dvar("y", "int")}, "maximize",
                                 bin("+", bin("*", num(3), name("x")), bin("*", num(2), name("y"))),
                                 {between(name("x"), 0, 3), between(name("y"), 0, 3),
                                  cmp("<=", bin("+", name("x"), name("y")), num(4)),
                                  cmp("<=", bin("-", name("x"), name("y")), num(1))}));
  Optimum best = enumerate_optimum(m);
  ASSERT_TRUE(best.feasible);
  EXPECT_EQ(best.objective, 10.0);
  EXPECT_EQ(assignment_text(m, best.witness), "x = 2, y = 2");
}

TEST(Enumeration, FollowsLogicalStatementsToTheOptimum) {
  // minimize b1 + b2 + b3  s.t.  b1 || b2,  b2 => b3,  b1 == 0
  Json b1 = at("b", {lit(1)}), b2 = at("b", {lit(2)}), b3 = at("b", {lit(3)});
  ModelMeaning m = meaning(model({dvar_over("b", "boolean", {range_dim(1, 3)})}, "minimize",
                                 sum({over("i", range(1, 3))}, "null", at("b", {it("i")})),
                                 {cmp("==", logic("or", cmp("==", b1, num(1)), cmp("==", b2, num(1))), truth(true)),
                                  implication(cmp("==", b2, num(1)), cmp("==", b3, num(1))), cmp("==", b1, num(0))}));
  Optimum best = enumerate_optimum(m);
  ASSERT_TRUE(best.feasible);
  EXPECT_EQ(best.objective, 2.0);
  EXPECT_EQ(assignment_text(m, best.witness), "b[1] = 0, b[2] = 1, b[3] = 1");
}

TEST(Enumeration, ReportsInfeasibility) {
  Json empty_domain = model({dvar("x", "int")}, "minimize", name("x"),
                            {between(name("x"), 0, 2), cmp("<", name("x"), num(0))});
  Json no_solution = model({dvar("x", "int"), dvar("y", "int")}, "minimize", name("x"),
                           {between(name("x"), 0, 2), between(name("y"), 0, 2),
                            cmp(">=", bin("+", name("x"), name("y")), num(5))});
  Json false_constant = model({dvar("x", "boolean")}, "minimize", name("x"), {cmp(">=", num(1), num(2))});
  for (const Json& tree : {empty_domain, no_solution, false_constant}) {
    EXPECT_FALSE(enumerate_optimum(meaning(tree)).feasible) << tree;
  }
}

TEST(Enumeration, TakesDomainsFromTypesAndSingleVariableBounds) {
  // A continuous variable is searched where its bounds pin it (its strict bound narrows
  // nothing, the statement is checked on the one value).
  Json tree = model({dvar("x", "int"), dvar("n", "int+"), dvar("b", "boolean"), dvar("e", "int"), dvar("p", "float")},
                    "minimize", num(0),
                    {cmp(">", name("x"), num("0.5")), cmp("<", name("x"), num(3)), cmp(">=", num(4), name("n")),
                     cmp("==", name("e"), num(-2)), cmp("<=", bin("+", name("x"), name("n")), num(100)),
                     between(name("p"), 2, 2), cmp(">", name("p"), num("1.5"))});
  std::vector<Domain> domains = variable_domains(meaning(tree), kDefaultMaxAssignments);
  ASSERT_EQ(domains.size(), 5u);
  EXPECT_EQ(domains[4].low, 2);
  EXPECT_EQ(domains[4].high, 2);
  EXPECT_EQ(domains[0].low, 1);
  EXPECT_EQ(domains[0].high, 2);
  EXPECT_EQ(domains[1].low, 0);
  EXPECT_EQ(domains[1].high, 4);
  EXPECT_EQ(domains[2].low, 0);
  EXPECT_EQ(domains[2].high, 1);
  EXPECT_EQ(domains[3].low, -2);
  EXPECT_EQ(domains[3].high, -2);
}

// Variables declared without bounds are searched over the values the model's rows allow:
// a row over several variables bounds each by the least values of the others (through a
// chain of rows too), a disjunction of comparisons by the hull of its disjuncts, over one
// variable or several; what no row bounds is refused.
TEST(Enumeration, TakesDomainsFromTheRowsOverSeveralVariables) {
  const Json x = name("x"), u = name("u"), w = name("w"), a = name("a"), b = name("b");
  Json tree = model({dvar("x", "int"), dvar("u", "int+"), dvar("w", "int+"), dvar("a", "int+"), dvar("b", "int+")},
                    "maximize", name("u"),
                    {between(x, 1, 3),
                     // u + x <= 6 gives u <= 5; w <= u - 1 then w <= 4.
                     cmp("<=", bin("+", u, x), num(6)), cmp("<=", w, bin("-", u, num(1))),
                     // a == 0 || a == 2 gives a in 0..2.
                     cmp("==", logic("or", cmp("==", a, num(0)), cmp("==", a, num(2))), truth(true)),
                     // b <= x || (b >= 1 && b <= w + 2): the hull of 0..3 and 1..6.
                     cmp("==",
                         logic("or", cmp("<=", b, x),
                               paren(logic("and", cmp(">=", b, num(1)), cmp("<=", b, bin("+", w, num(2)))))),
                         truth(true))});
  const std::vector<Domain> domains = variable_domains(meaning(tree), kDefaultMaxAssignments);
  ASSERT_EQ(domains.size(), 5u);
  EXPECT_EQ(domains[1].high, 5);
  EXPECT_EQ(domains[2].high, 4);
  EXPECT_EQ(domains[3].low, 0);
  EXPECT_EQ(domains[3].high, 2);
  EXPECT_EQ(domains[4].high, 6);
  // A disjunct over another variable, or one in which b cancels, leaves b open.
  for (const Json& other : {cmp("<=", x, num(2)), cmp(">=", bin("-", b, b), num(0))}) {
    Json open = model({dvar("x", "int"), dvar("b", "int+")}, "maximize", name("b"),
                      {between(x, 1, 3), cmp("==", logic("or", cmp("<=", b, num(2)), other), truth(true))});
    EXPECT_THROW(variable_domains(meaning(open), kDefaultMaxAssignments), Refusal) << other;
  }
}

// A comparison linear in its one variable bounds it in any arrangement; one with a truth
// value of it (a step, not a line) bounds nothing.
TEST(Enumeration, TakesBoundsFromRowsLinearInOneVariable) {
  Json tree = model({dvar("z", "int"), dvar("w", "int")}, "minimize", num(0),
                    {cmp("<=", bin("*", num(2), name("z")), num(6)), cmp("<=", bin("-", num(1), name("z")), num(5)),
                     cmp(">=", name("w"), num(0)), cmp("<=", name("w"), num(9)),
                     cmp("<=", bin("+", paren(bin(">=", name("w"), num(1))), name("w")), num(20))});
  std::vector<Domain> domains = variable_domains(meaning(tree), kDefaultMaxAssignments);
  ASSERT_EQ(domains.size(), 2u);
  EXPECT_EQ(domains[0].low, -4);
  EXPECT_EQ(domains[0].high, 3);
  EXPECT_EQ(domains[1].low, 0);
  EXPECT_EQ(domains[1].high, 9);
}

// Continuous variables are settled exactly for every assignment of the integers: a strict
// comparison gives a supremum no value reaches, a disjunction a union of pieces, an
// equality one point.
TEST(Enumeration, SettlesContinuousVariablesExactly) {
  const Json x = name("x"), b = name("b"), k = name("k");
  struct Case {
    const char* what;
    Json tree;
    std::optional<double> objective;  // nullopt: infeasible
  };
  const Case cases[] = {
      {"a strict bound", model({dvar("x", "float")}, "maximize", x, {between(x, 0, 5), cmp("<", x, num(3))}), 3.0},
      {"a disjunction",
       model({dvar("x", "float"), dvar("b", "boolean")}, "minimize", bin("+", x, bin("*", num(3), b)),
             {between(x, 0, 4), cmp("==", logic("or", cmp(">=", x, num("2.5")), cmp("==", b, num(1))), truth(true))}),
       2.5},
      {"an integer beside it",
       model({dvar("x", "float"), dvar("k", "int")}, "maximize", bin("-", x, k),
             {between(x, 0, 9), between(k, 1, 3), cmp("<=", bin("+", x, bin("*", num(2), k)), num("6.5"))}),
       3.5},
      {"an inequality", model({dvar("x", "float+")}, "minimize", x, {cmp("<=", x, num(2)), cmp("!=", x, num(0))}), 0.0},
      {"a negated comparison in an implication",
       model({dvar("x", "float"), dvar("b", "boolean")}, "maximize", bin("-", b, x),
             {between(x, 0, 4), implication(cmp("==", b, num(1)), cmp(">=", x, num(2))),
              implication(negation(cmp(">=", x, num(1))), cmp("==", b, num(0)))}),
       0.0},
      {"one point", model({dvar("x", "float")}, "maximize", x, {between(x, 0, 4), cmp("==", bin("*", num(2), x), num(3))}),
       1.5},
      {"strict bounds that meet", model({dvar("x", "float")}, "maximize", x,
                                        {between(x, 0, 4), cmp("<", x, num(1)), cmp(">", x, num(1))}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Optimum best = enumerate_optimum(meaning(c.tree));
    EXPECT_TRUE(best.continuous);
    ASSERT_EQ(best.feasible, c.objective.has_value());
    if (c.objective) {
      EXPECT_EQ(best.objective, *c.objective);
    }
  }
}

TEST(Enumeration, RefusesModelsItCannotSearch) {
  struct Case {
    const char* what;
    Json tree;
    const char* message_part;
  };
  const Case cases[] = {
      {"two continuous variables in one statement",
       model({dvar("x", "float"), dvar("y", "float")}, "minimize", name("x"),
             {between(name("x"), 0, 1), between(name("y"), 0, 1), cmp("<", bin("+", name("x"), name("y")), num(1))}),
       "more than one continuous variable"},
      {"a truth value of a continuous variable in the objective",
       model({dvar("x", "float")}, "minimize", paren(cmp(">=", name("x"), num(1))), {between(name("x"), 0, 2)}),
       "truth value of the continuous variable x"},
      {"a change of truth a double does not hold",
       model({dvar("x", "float"), dvar("b", "boolean")}, "minimize", name("x"),
             {between(name("x"), 0, 1),
              cmp("==", logic("or", cmp("<=", bin("*", num("0.1"), name("x")), num("0.07")), cmp("==", name("b"), num(1))),
                  truth(true))}),
       "does not hold exactly"},
      {"no upper bound", model({dvar("x", "int+")}, "minimize", name("x"), {}), "no finite bounds"},
      {"bound only inside an implication",
       model({dvar("x", "int"), dvar("b", "boolean")}, "minimize", name("x"),
             {cmp(">=", name("x"), num(0)), implication(cmp("==", name("b"), num(1)), cmp("<=", name("x"), num(3)))}),
       "no finite bounds"},
      {"too many assignments",
       model({dvar_over("x", "int", {range_dim(1, 30)})}, "minimize", num(0),
             {forall({over("i", range(1, 30))}, "null", {between(at("x", {it("i")}), 0, 9)})}),
       "more than the limit"},
  };
  for (const Case& c : cases) {
    try {
      enumerate_optimum(meaning(c.tree));
      ADD_FAILURE() << c.what << ": searched";
    } catch (const Refusal& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace zolmo::exactness
