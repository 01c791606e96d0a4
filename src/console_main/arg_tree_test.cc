// The argument tree against the host's own argparse: the same tree declared in Python
// parses the same word lists, and the record, the texts written and the exit status must
// agree, at several terminal widths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "console_main/console_main.h"
#include "runner/script_runner.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::console_main {
namespace {

// The tree as the host declares it, and a loop that parses every case with COLUMNS set,
// capturing what the parser writes and the status it exits with.
constexpr const char* kHostTree = R"PY(
import argparse, io, json, os, sys

def build():
    p = argparse.ArgumentParser(prog="zolmo", description="Zolmo command-line interface")
    sub = p.add_subparsers(dest="command")
    ide = sub.add_parser("ide", help="Launch the Zolmo IDE")
    ide.add_argument("--debug", action="store_true", help="Enable debug mode / verbose logging")
    s = sub.add_parser("solve", help="Solve a model")
    s.add_argument("model", help="Path to model (.mod)")
    s.add_argument("data", nargs="?", help="Optional data (.dat)")
    s.add_argument("--solver", choices=["highs", "gurobi"], default="highs", help="Solver to use (default highs)")
    s.add_argument("--out", choices=["json", "py"], default="json", help="Output format")
    s.add_argument("--out-file", help="Write output to file instead of stdout")
    s.add_argument("--size-limit", type=int,
                   help="Refuse models with more columns, rows or loop index combinations than this (default: one per 1400 bytes of the memory available)")
    g = sub.add_parser("genai", help="Generative AI utilities")
    gs = g.add_subparsers(dest="genai_cmd")
    lm = gs.add_parser("list-models", help="List LLM models")
    lm.add_argument("provider", nargs="?", choices=["openai", "google", "ollama"], default="openai")
    lm.add_argument("--prefix", help="Optional prefix filter for model listing")
    gs.add_parser("list-methods", help="List generative methods")
    ge = gs.add_parser("generate", help="Generate model+data from a prompt")
    ge.add_argument("prompt", help="Prompt for generation")
    ge.add_argument("--model-file", required=True, help="Path to write generated model (.mod)")
    ge.add_argument("--data-file", required=True, help="Path to write generated data (.dat)")
    ge.add_argument("--llm-model", help="LLM model name (e.g. gpt-5)")
    ge.add_argument("--provider", choices=["openai", "google", "ollama"], help="LLM provider to use for generation")
    ge.add_argument("--iterations", type=int, default=5, help="Max iterations for generative loop")
    ge.add_argument("--out-file", help="Write generation statistics to file")
    ins = gs.add_parser("insight", help="Generate, solve, and summarise solution in lay terms (markdown)")
    ins.add_argument("prompt", help="Prompt for insight generation")
    ins.add_argument("--provider", choices=["openai", "google", "ollama"], help="LLM provider to use for generation/feedback")
    ins.add_argument("--llm-model", help="LLM model name (e.g. gpt-5)")
    ins.add_argument("--iterations", type=int, default=5, help="Max iterations for generative loop")
    ins.add_argument("--solver", choices=["highs", "gurobi"], default="highs", help="Solver to use for solving the generated model")
    ins.add_argument("--out-file", help="Write markdown insight to file instead of stdout")
    a = gs.add_parser("ask", help="Ask for feedback on an existing model+data")
    a.add_argument("prompt", help="Prompt for feedback")
    a.add_argument("--model-file", required=True, help="Path to model (.mod)")
    a.add_argument("--data-file", required=True, help="Path to data (.dat)")
    a.add_argument("--llm-model", help="LLM model name (e.g. gpt-5)")
    a.add_argument("--provider", choices=["openai", "google", "ollama"], help="LLM provider to use")
    a.add_argument("--out-file", help="Write feedback JSON to file")
    return p

results = []
for columns, words in CASES:
    os.environ["COLUMNS"] = str(columns)
    out, err = io.StringIO(), io.StringIO()
    sys.stdout, sys.stderr = out, err
    try:
        record = json.dumps(vars(build().parse_args(words)), sort_keys=True)
        status = None
    except SystemExit as e:
        record, status = None, e.code
    finally:
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
    results.append((record, out.getvalue(), err.getvalue(), status))
results_container["results"] = results
)PY";

// One command line to try: `words` are the arguments after the program name, and `columns` goes
// into COLUMNS on both sides, so that the wrapping of help and usage texts does not depend on the
// terminal the test runs in.
struct Case {
  int columns;
  std::vector<std::string> words;
};

// What one parse left behind, in the same form for both parsers. Either `record` or `status` is
// None: a parse that returns sets the first, a parse that exits (help or a usage error) sets the
// second. `out` and `err` are kept in both cases.
struct Outcome {
  host::Value record;  // JSON text of the parsed record, or None after an exit
  std::string out;
  std::string err;
  host::Value status;  // None when parsing returned
};

// Builds the list value that serves both the Python literal handed to the host and the words shown
// in a failure trace.
host::Value words_value(const std::vector<std::string>& words) {
  host::Items items;
  for (const std::string& word : words) items.push_back(host::Value(word));
  return host::Value::list(std::move(items));
}

// Runs all cases in one script, so the host is started once per test and not once per case. The
// cases travel as a Python literal in front of the tree: a case of 80 columns with the word "ide"
// becomes `CASES = [(80, ['ide'])]`. The loop in kHostTree appends one tuple per case, so the
// outcomes keep the order of `cases`.
std::vector<Outcome> host_outcomes(const std::vector<Case>& cases) {
  host::Items literal;
  for (const Case& c : cases) literal.push_back(host::Value::tuple({host::Value(c.columns), words_value(c.words)}));
  std::string script = "CASES = " + host::repr(host::Value::list(std::move(literal))) + "\n" + kHostTree;
  // The script's last line puts its list under "results" in results_container; this key has to
  // match that line.
  host::Value results = runner::run_script(script).results_container.at("results");
  std::vector<Outcome> outcomes;
  for (const host::Value& r : results.items()) {
    // The tuple's order is the script's: record, standard output, standard error, status. It
    // matches the field order of Outcome, so a field moved in one place must be moved in the
    // other.
    outcomes.push_back({r.items()[0], r.items()[1].as_str(), r.items()[2].as_str(), r.items()[3]});
  }
  return outcomes;
}

// Parses the same words with the C++ tree, with COLUMNS set as the script sets it. Both texts go
// to local streams, which must outlive the parse because the parser is given their addresses.
Outcome our_outcome(const Case& c) {
  setenv("COLUMNS", std::to_string(c.columns).c_str(), 1);
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome;
  try {
    host::Value record = build_argument_tree({&out, &err})->parse_args(c.words);
    // The records are compared as text, so the keys are sorted here just as the script does with
    // sort_keys=True; otherwise a different insertion order would look like a different parse.
    host::JsonOptions sorted;
    sorted.sort_keys = true;
    outcome.record = host::Value(host::json_dumps(record, sorted));
  } catch (const ParserExit& exit) {
    // Counterpart of the script's `except SystemExit`: the record is left unset, as the assignment
    // above was not reached.
    outcome.status = host::Value(exit.status());
  }
  // Read after the try block, since a parse that ends in ParserExit has written its help or usage
  // text by then.
  outcome.out = out.str();
  outcome.err = err.str();
  // Removes the variable, so that the width of this case does not reach code that runs later in
  // the test process.
  unsetenv("COLUMNS");
  return outcome;
}

// Gives a trace such as `COLUMNS=80 zolmo ['ide', '--debug']`; the quoted list keeps words with
// spaces and empty words visible.
std::string describe(const Case& c) {
  return "COLUMNS=" + std::to_string(c.columns) + " zolmo " + host::repr(words_value(c.words));
}

// Holds the C++ tree to whatever the host's argparse produces in this run; no expected text is
// stored in the tests. An option, default or help text changed in console_main.cc must therefore
// be changed in kHostTree too.
void expect_same_as_host(const std::vector<Case>& cases) {
  std::vector<Outcome> expected = host_outcomes(cases);
  // Stops here when the counts differ, because the loop indexes both vectors with the same `i`.
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(describe(cases[i]));
    Outcome ours = our_outcome(cases[i]);
    // Expectations that let the loop go on, so a case reports its differences in status, record
    // and both texts together.
    EXPECT_EQ(ours.status, expected[i].status);
    EXPECT_EQ(ours.record, expected[i].record);
    EXPECT_EQ(ours.out, expected[i].out);
    EXPECT_EQ(ours.err, expected[i].err);
  }
}

// Also compares the number in the --size-limit help: kHostTree spells out 1400, the C++ tree takes
// it from frontend::kMemoryBytesPerUnit, so changing that constant means changing the Python text.
TEST(ArgumentTree, HelpAtEveryLevelMatchesTheHostLayoutAtSeveralWidths) {
  const std::vector<std::vector<std::string>> levels = {
      {"-h"}, {"ide", "-h"}, {"solve", "--help"}, {"genai", "-h"}, {"genai", "list-models", "-h"},
      {"genai", "list-methods", "-h"}, {"genai", "generate", "-h"}, {"genai", "insight", "-h"},
      {"genai", "ask", "-h"}};
  std::vector<Case> cases;
  // Five widths by nine help calls make 45 cases. argparse uses COLUMNS minus 2 and starts the
  // help column at 24 or less: 80 gives 24, 30 gives 28 - 20 = 8, and 14 falls to the lower bound
  // of 4. The narrow widths thus take other layout branches than the wide ones.
  for (int columns : {80, 120, 52, 30, 14}) {
    for (const auto& words : levels) cases.push_back({columns, words});
  }
  expect_same_as_host(cases);
}

// Covers the forms argparse accepts beyond the plain one: `--out=py`, unique prefixes (`--sol` for
// --solver, `--out-f` for --out-file), and `--`, after which `-d.dat` is a positional. `-x y`
// counts as a prompt because it contains a space, `-3` as a number and not an option, and ` +5_0 `
// reads as 50, as Python's int does.
TEST(ArgumentTree, ParsedRecordsMatchTheHost) {
  expect_same_as_host({
      {80, {}},
      {80, {"ide"}},
      {80, {"ide", "--debug"}},
      {80, {"solve", "m.mod"}},
      {80, {"solve", "m.mod", "d.dat", "--solver", "gurobi", "--out", "py", "--out-file", "x.py"}},
      {80, {"solve", "--out=py", "m.mod", ""}},
      {80, {"solve", "--sol", "gurobi", "--out-f", "o.json", "m.mod"}},
      {80, {"solve", "m.mod", "--", "-d.dat"}},
      {80, {"solve", "--", "-m.mod"}},
      {80, {"genai"}},
      {80, {"genai", "list-models"}},
      {80, {"genai", "list-models", "ollama", "--prefix", "gpt"}},
      {80, {"genai", "list-methods"}},
      {80, {"genai", "generate", "-x y", "--model-file", "a.mod", "--data-file", "b.dat", "--iterations", "-3"}},
      {80, {"genai", "generate", "p", "--model-file=a", "--data-file", "b", "--iterations", " +5_0 "}},
      {80, {"genai", "insight", "p", "--provider", "google", "--solver", "gurobi", "--llm-model", "m"}},
      {80, {"genai", "ask", "p", "--data-file", "d", "--model-file", "m", "--out-file", ""}},
  });
}

// Covers words the parser must refuse, with the message compared as well as the status. `--o` is
// ambiguous between --out and --out-file, `GUROBI` fails because choices are case-sensitive,
// `--out-file --out` lacks a value because the next word is itself an option, and `2.5` is no
// integer. The cases at 40 and 30 columns check the wrapped usage lines in front of the message.
TEST(ArgumentTree, UsageErrorsMatchTheHost) {
  expect_same_as_host({
      {80, {"foo"}},
      {80, {"--debug", "ide"}},
      {80, {"ide", "--debug=1"}},
      {80, {"solve"}},
      {80, {"solve", "m.mod", "--out", "py", "d.dat"}},
      {80, {"solve", "--o", "py", "m.mod"}},
      {80, {"solve", "m.mod", "--solver", "GUROBI"}},
      {80, {"solve", "m.mod", "--solver"}},
      {80, {"solve", "m.mod", "--out-file", "--out"}},
      {80, {"solve", "m.mod", "d.dat", "extra"}},
      {80, {"solve", "m.mod", "--bogus"}},
      {80, {"solve", "-hx"}},
      {80, {"solve", "-h=foo"}},
      {80, {"genai", "nothing"}},
      {80, {"genai", "list-models", "gemini"}},
      {80, {"genai", "list-models", "\xc3\xa9t\xc3\xa9"}},
      {80, {"genai", "generate"}},
      {80, {"genai", "generate", "p", "--model-file", "a"}},
      {80, {"genai", "generate", "p", "--model-file", "a", "--data-file", "b", "--iterations", "2.5"}},
      {80, {"genai", "ask", "p"}},
      {40, {"genai", "ask", "p", "--provider", "Google"}},
      {30, {"solve"}},
  });
}

}  // namespace
}  // namespace zolmo::console_main
