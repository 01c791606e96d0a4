// Random and mutated texts never crash the front end: every input is either accepted or
// refused with a SemanticError. Large and deeply nested inputs finish.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "support/fault_report.h"

namespace zolmo::frontend {
namespace {

const char* const kSeedModel = R"(tuple Arc { string src; string dst; float cap; }
{Arc} Arcs = ...;
{string} Nodes = {"a", "b", "c"};
range T = 1..2;
int n = card(Nodes);
float w[Nodes] = [1, 2.5, 3];
float d[Nodes][T] = ...;
dvar float+ f[Arcs][T] in 0..10;
dvar boolean open[Nodes];
dexpr float inflow[v in Nodes] = sum(a in Arcs, t in T : a.dst == v) f[a][t];
minimize sum(a in Arcs, t in T) a.cap * f[a][t] + sum(v in Nodes) w[v] * open[v];
subject to {
  forall(v in Nodes, t in T : v != "a")
    meet: sum(a in Arcs : a.dst == v) f[a][t] >= d[v][t];
  forall(v in Nodes) inflow[v] <= 100 * open[v];
  open["a"] == 1 => inflow["b"] >= 1;
  open["b"] || !open["c"];
  1 <= sum(v in Nodes) open[v] <= n - 1;
  !(f[<"a", "b", 4>][1] > 3);
  f[<"a", "b", 4>][2] >= (n > 2 ? 1 : 0) + minl(w["a"], 2);
}
)";

const char* const kSeedData = R"(// data
Arcs = {<"a", "b", 4>, <"b", "c", 2.5>, <"a", "c", 7>};
d = #["a": [0, 0], "b": [1, 2], "c": [3, 4]]#;
)";

// Accepted, or refused with a SemanticError; anything else is a fault of the front end.
void expect_clean_outcome(const std::string& model, const std::string& data) {
  try {
    OPLCompiler().check(model, data);
  } catch (const SemanticError&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected " << e.what() << "\nmodel:\n" << model << "\ndata:\n" << data;
  }
}

const std::vector<std::string> kPieces{
    "(", ")", "[", "]", "{", "}", ";", ",", ":", "..", "...", ".", "=", "==", "!=", "<=", ">=", "<", ">", "=>",
    "&&", "||", "!", "+", "-", "*", "/", "?", "sum(", "forall(", "min(", "max(", "minl(", "card(", "in", "x",
    "Nodes", "a", "f", "open", "1", "2.5", "-3", "1e999", "99999999999999999999", "\"", "\"s\"", "/*", "*/", "//",
    "\n", " ", "é", "\xff", "\\", "#[", "]#", "dvar", "int", "float+", "boolean", "tuple", "range", "set", "dexpr",
    "subject to", "minimize", "maximize", "true", "_x", "sense", "<\"a\", \"b\", 4>", "0..2", "T"};

std::string mutated(const std::string& text, std::mt19937& rng) {
  std::string out = text;
  int mutations = std::uniform_int_distribution<int>(1, 3)(rng);
  for (int m = 0; m < mutations; ++m) {
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, out.size())(rng);
    std::size_t span = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0:
        out.erase(at, span);
        break;
      case 1:
        out.insert(at, kPieces[rng() % kPieces.size()]);
        break;
      case 2:
        out.insert(at, out.substr(std::uniform_int_distribution<std::size_t>(0, out.size())(rng), span));
        break;
      default:
        out.replace(at, span, kPieces[rng() % kPieces.size()]);
        break;
    }
  }
  return out;
}

TEST(FrontendRobustness, TheSeedIsAValidModel) { EXPECT_NO_THROW(OPLCompiler().check(kSeedModel, kSeedData)); }

TEST(FrontendRobustness, MutatedModelsAndDataNeverCrash) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    bool mutate_data = round % 4 == 3;
    expect_clean_outcome(mutate_data ? kSeedModel : mutated(kSeedModel, rng),
                         mutate_data ? mutated(kSeedData, rng) : kSeedData);
  }
}

TEST(FrontendRobustness, RandomTokenSoupNeverCrashes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int count = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < count; ++i) text += kPieces[rng() % kPieces.size()] + " ";
    expect_clean_outcome(text, round % 2 ? text : "");
  }
}

TEST(FrontendRobustness, RandomBytesNeverCrash) {
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 200)(rng), '\0');
    for (char& c : text) c = static_cast<char>(rng() & 0xFF);
    expect_clean_outcome(text, text);
  }
}

std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(FrontendRobustness, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep_parens = "float a = " + repeated("(", 100000) + "1" + repeated(")", 100000) + ";";
  const std::string long_chain = "dvar float x; minimize x" + repeated(" + x", 5000) + ";";
  const std::string deep_not = "dvar boolean b; subject to { " + repeated("!", 100000) + "b; }";
  const std::string deep_forall = "dvar float x; subject to { " + repeated("forall(i in 1..2) ", 5000) + "x >= 0; }";
  const std::string deep_data = repeated("[", 100000) + repeated("]", 100000);
  auto wrapped = [&](const std::string& inner) { return repeated("(", 990) + inner + repeated(")", 990); };
  const std::string deep_dexprs = "dvar float x; dexpr float d = " + wrapped("x") + "; dexpr float e = " +
                                  wrapped("d") + "; minimize " + wrapped("e") + ";";
  for (const std::string& model : {deep_parens, long_chain, deep_not, deep_forall, deep_dexprs}) {
    try {
      OPLCompiler().check(model, std::nullopt);
      ADD_FAILURE() << "accepted " << model.substr(0, 60);
    } catch (const SemanticError& e) {
      EXPECT_NE(e.message().find("nested too deeply"), std::string::npos) << e.message();
      // How to write it flatter, not the advice on unsupported constructs.
      EXPECT_EQ(e.message().find("simpler supported Zolmo syntax"), std::string::npos) << e.message();
    }
  }
  // A number one level past the limit is refused too, though numbers in a list are read
  // past the general reading of a value.
  for (const std::string& data : {deep_data, repeated("[", 100) + "1" + repeated("]", 100)}) {
    try {
      OPLCompiler().check("float c[1..2] = ...;", "c = " + data + ";");
      ADD_FAILURE() << "accepted the deep data";
    } catch (const SemanticError& e) {
      EXPECT_NE(e.message().find("levels of brackets Hint: data nests a few levels"), std::string::npos) << e.message();
    }
  }
}

TEST(FrontendRobustness, DexprsThatDoubleAtEveryStepAreRefused) {
  // d1 = d0 + d0, d2 = d1 + d1, ...: the expansion grows as 2^k.
  std::string model = "dvar float x; dexpr float d0 = x;\n";
  for (int k = 1; k <= 40; ++k) {
    model += "dexpr float d" + std::to_string(k) + " = d" + std::to_string(k - 1) + " + d" +
             std::to_string(k - 1) + ";\n";
  }
  try {
    OPLCompiler().check(model, std::nullopt);
    ADD_FAILURE() << "accepted";
  } catch (const SemanticError& e) {
    EXPECT_TRUE(e.message().starts_with("Unsupported use of dexpr 'd")) << e.message();
  }
}

TEST(FrontendRobustness, AModelOfSeveralMegabytesIsChecked) {
  // About 3 MB of model and data; the front end reads every text once, so this finishes in
  // a moment (a quadratic step would not).
  const int n = 32000;
  std::string model = "{string} S = ...;\nfloat c[S] = ...;\ndvar float+ x[S];\n";
  std::string data = "S = {";
  std::string costs = "c = [";
  for (int i = 0; i < n; ++i) {
    std::string name = "s" + std::to_string(i);
    model += "dvar float y" + std::to_string(i) + " in 0.." + std::to_string(i + 1) + ";\n";
    data += (i ? ", \"" : "\"") + name + "\"";
    costs += (i ? ", " : "") + std::to_string(i % 17) + ".5";
  }
  model += "minimize sum(s in S) c[s] * x[s];\nsubject to {\n";
  for (int i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    model += "  ct" + k + ": x[\"s" + k + "\"] + y" + k + " >= " + k + " /* row " + k + " */;\n";
  }
  model += "}\n";
  data += "};\n" + costs + "];\n";
  ASSERT_GT(model.size() + data.size(), 3u << 20);
  CheckedModel checked = OPLCompiler().check(model, data);
  EXPECT_EQ(checked.tree.at("declarations").items().size(), static_cast<std::size_t>(n) + 3);
  EXPECT_EQ(checked.tree.at("constraints").items().size(), static_cast<std::size_t>(3 * n));
  EXPECT_EQ(checked.data.at("S").items().size(), static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace zolmo::frontend
