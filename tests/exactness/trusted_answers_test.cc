// Three families of models over integer variables declared without upper bounds, in the
// habits of their users, whose optimum a solver misses when the big-M rows of their logic
// slip or prune: a partition of weights into two sides, a count of truths weighted by the
// data under a budget, and the order of jobs on one machine. Each instance is solved by both
// generators' scripts (the solver-API one on the stand-in) and its optimum enumerated here.
// A script answers OPTIMAL with that optimum, or says on the statement's line that no
// answer of its solver holds the model: never OPTIMAL with another objective.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/text.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/dice.h"

namespace zolmo::exactness {
namespace {

using host::Value;

constexpr int kInstances = 10;

struct Instance {
  std::string name;
  std::string data;
  double optimum;
};

struct Family {
  std::string name;
  std::uint64_t seed;  // of its instances' data
  std::string model;
  int logic_line;  // of the statement whose rows can slip
  std::function<Instance(Dice&)> draw;
};

std::string list_text(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + host::float_repr(values[k]);
  return text + "]";
}

// Weights of one decimal from 0.5 to 9.9.
std::vector<double> weights(Dice& dice, int n) {
  std::vector<double> w;
  for (int k = 0; k < n; ++k) w.push_back(dice.between(5, 99) / 10.0);
  return w;
}

// The least difference of the two sides over every split.
double best_partition(const std::vector<double>& w) {
  double best = INFINITY;
  for (unsigned split = 0; split < (1u << w.size()); ++split) {
    double difference = 0;
    for (std::size_t k = 0; k < w.size(); ++k) difference += (split >> k & 1u) ? w[k] : -w[k];
    best = std::min(best, std::fabs(difference));
  }
  return best;
}

// The greatest weight of the items y >= 1 over every y with entries y <= 1 or y >= 3 and a
// sum of at most k.
double best_count(const std::vector<double>& w, int k) {
  double best = 0;
  std::vector<int> y(w.size(), 0);
  const std::function<void(std::size_t, int)> visit = [&](std::size_t item, int left) {
    if (item == w.size()) {
      double worth = 0;
      for (std::size_t j = 0; j < w.size(); ++j) worth += y[j] >= 1 ? w[j] : 0;
      best = std::max(best, worth);
      return;
    }
    for (int value = 0; value <= left; ++value) {
      if (value == 2) continue;
      y[item] = value;
      visit(item + 1, left - value);
    }
    y[item] = 0;
  };
  visit(0, k);
  return best;
}

// The least makespan over every order of the jobs, each started when the one before ends.
double best_makespan(std::vector<int> p) {
  std::sort(p.begin(), p.end());
  double best = INFINITY;
  do {
    double end = 0;
    for (int duration : p) end += duration;
    best = std::min(best, end);
  } while (std::next_permutation(p.begin(), p.end()));
  return best;
}

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"partition", 1, R"(int n = ...;
range I = 1..n;
float w[I] = ...;
dvar int+ A[I];
dvar float+ t;
dexpr float side1 = sum(i in I) w[i] * (A[i] == 0);
dexpr float side2 = sum(i in I) w[i] * (A[i] == 1);
minimize t;
subject to {
  forall(i in I) A[i] == 1 || A[i] == 0;
  t >= side1 - side2;
  t >= side2 - side1;
}
)",
       10,
       [](Dice& dice) {
         const std::vector<double> w = weights(dice, 12);
         return Instance{"", "n = 12;\nw = " + list_text(w) + ";\n", best_partition(w)};
       }},
      {"weighted_count", 2, R"(int n = ...;
range I = 1..n;
float w[I] = ...;
int k = ...;
dvar int+ y[I];
dvar float z;
maximize z;
subject to {
  z <= sum(i in I) w[i] * (y[i] >= 1);
  sum(i in I) y[i] <= k;
  forall(i in I) y[i] <= 1 || y[i] >= 3;
}
)",
       9,
       [](Dice& dice) {
         const std::vector<double> w = weights(dice, 8);
         const int k = dice.between(2, 4);
         return Instance{"", "n = 8;\nw = " + list_text(w) + ";\nk = " + std::to_string(k) + ";\n", best_count(w, k)};
       }},
      {"one_machine", 3, R"(int n = ...;
range J = 1..n;
int p[J] = ...;
dvar int+ s[J];
dvar int+ makespan;
minimize makespan;
subject to {
  forall(j in J) makespan >= s[j] + p[j];
  forall(i in J, j in J : i < j) (s[i] + p[i] <= s[j]) || (s[j] + p[j] <= s[i]);
}
)",
       9,
       [](Dice& dice) {
         const int n = dice.between(4, 6);
         std::vector<int> p;
         std::string text = "[";
         for (int k = 0; k < n; ++k) {
           p.push_back(dice.between(1, 6));
           text += (k ? ", " : "") + std::to_string(p.back());
         }
         return Instance{"", "n = " + std::to_string(n) + ";\np = " + text + "];\n", best_makespan(p)};
       }},
  };
  return all;
}

// The matrix script's error and the stand-in's numerical status where no answer holds.
bool says_no_answer_holds(const Value& record, Backend backend, int line) {
  if (backend == Backend::SolverApi) return record.get("status") == Value("OPTIMIZATION_STATUS_12");
  return record.get("status") == Value("ERROR") &&
         host::str(record.get("message")).starts_with("Line " + std::to_string(line) + ": No answer of HiGHS holds");
}

TEST(TrustedAnswers, NoScriptAnswersOptimalWithAnotherObjective) {
  for (const Family& family : families()) {
    Dice dice(family.seed);
    std::vector<Instance> instances;
    for (int k = 0; k < kInstances; ++k) {
      instances.push_back(family.draw(dice));
      instances.back().name = family.name + "_" + std::to_string(k);
    }
    for (const Backend backend : {Backend::Matrix, Backend::SolverApi}) {
      std::vector<std::string> scripts;
      for (const Instance& instance : instances)
        scripts.push_back(frontend::OPLCompiler().compile_model(family.model, instance.data, solver_key(backend)).code);
      const std::vector<Value> records = solve_in_one_run(scripts, backend);
      for (std::size_t k = 0; k < instances.size(); ++k) {
        SCOPED_TRACE(instances[k].name + " (" + backend_name(backend) + "): " + instances[k].data);
        const Value& record = records[k];
        if (says_no_answer_holds(record, backend, family.logic_line)) continue;
        ASSERT_EQ(record.get("status"), Value("OPTIMAL")) << host::repr(record);
        EXPECT_NEAR(record.get("objective_value").as_number(), instances[k].optimum, 1e-6) << host::repr(record);
      }
    }
  }
}

}  // namespace
}  // namespace zolmo::exactness
