#include "runner/literal_offload.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"
#include "support/solution_loop.h"

namespace zolmo::runner {
namespace {

namespace fs = std::filesystem;

// Each value's repr and the kinds of all its parts, as Python sees them.
constexpr const char* kDescribe = R"PY(
def _kinds(v):
    if isinstance(v, (list, tuple)):
        return [type(v).__name__, [_kinds(x) for x in v]]
    if isinstance(v, dict):
        return ['dict', [[_kinds(k), _kinds(x)] for k, x in v.items()]]
    return type(v).__name__
)PY";

// The script run as it is and with every literal it can offload offloaded give the same
// results container.
void expect_same_results(const std::string& script, const std::string& offloaded) {
  EXPECT_EQ(host::repr(run_script(offloaded).results_container), host::repr(run_script(script).results_container));
  EXPECT_EQ(std::count(offloaded.begin(), offloaded.end(), '\n'), std::count(script.begin(), script.end(), '\n'));
}

TEST(LiteralOffload, LoadedValuesEqualTheLiteralsInValueAndKind) {
  const std::vector<std::string> literals = {
      "[1, -2, 9223372036854775807, -9223372036854775808]",
      "[1.5, -0.0, 2.0, 1e-05, 1e+16, 1e999, -1e999, 5e-324]",
      "[1, 2.5, -3]",
      "[True, False, 1, 0.0]",
      "[None, 'a', \"b'c\", 'caf\\u00e9', '\\U0001f600', 'tab\\tnl\\n\\r', '\\x00', '\"', '\\\\']",
      "[[1, 2], [3, None], []]",
      "[(1, 'a'), ('b', 2.5, (3,)), (), [(None,)]]",
      "{'a': 1, 'b': [1, 2.0], 'c': {'d': None, 'e': True}}",
      "{1: 'a', 1.0: 'b', True: 'c', (1, 'x'): 'd', None: 'e', 2.5: {'f': (1, 2)}, -0.0: 'g', 'h': 'i'}",
      "{'k': (1, 2)}",
      "[{'a': 1}, {(1,): 2}]",
      "[ 1 , 2, ]",
      "[1., 1e5, 1E5, 1.5e-3, -0, 00]",
      "['a', 'b',]",
      "{'a': 1., 'b': 2,}",
      "['a' 'b', 'x\"y', 'caf\xc3\xa9']",
      "[]",
      "{}",
      "()",
      "(7)",
  };
  std::string script = kDescribe;
  std::string names;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    script += "v" + std::to_string(i) + " = " + literals[i] + "\n";
    names += "v" + std::to_string(i) + ", ";
  }
  script += "results_container['values'] = [(repr(v), _kinds(v)) for v in (" + names + ")]\n";
  host::TemporaryDirectory files;
  const std::string offloaded = offload_literals(script, files.path(), 0);
  for (const std::string& literal : literals)
    EXPECT_EQ(offloaded.find(" = " + literal + "\n"), std::string::npos) << literal << " was not offloaded";
  expect_same_results(script, offloaded);
}

TEST(LiteralOffload, WhatIsNoLiteralStaysAsWritten) {
  const std::string script =
      "a = [10 ** 3, 2]\n"
      "b = [float('inf')]\n"
      "d = [1] + [2]\n"
      "e = {1, 2}\n"
      "results_container['r'] = (a, b, d, sorted(e))\n";
  host::TemporaryDirectory files;
  const std::string offloaded = offload_literals(script, files.path(), 0);
  EXPECT_EQ(offloaded, script);
  EXPECT_TRUE(fs::is_empty(files.path()));
}

TEST(LiteralOffload, LinesInsideStringsBracketsAndBlocksStay) {
  const std::string script =
      "s = \"\"\"\n"
      "x = [1, 2, 3]\n"
      "\"\"\"\n"
      "t = 'joined \\\n"
      "y = [4, 5]'\n"
      "u = [1,\n"
      "2]\n"
      "v = 1 + \\\n"
      "    2\n"
      "if True:\n"
      "    w = [6, 7]\n"
      "z = [8, 9]  # a trailing comment\n"
      "# q = [10]\n"
      "r = rb'\\'' + b\"\"\"\n"
      "p = [11]\"\"\"\n"
      "results_container['r'] = (s, t, u, v, w, z, r)\n";
  host::TemporaryDirectory files;
  const std::string offloaded = offload_literals(script, files.path(), 0);
  for (const char* kept : {"\nx = [1, 2, 3]\n", "\ny = [4, 5]'\n", "\n2]\n", "    w = [6, 7]\n", "\np = [11]\"\"\"\n"})
    EXPECT_NE(offloaded.find(kept), std::string::npos) << kept;
  expect_same_results(script, offloaded);
}

// The matrix triplets and column vectors become arrays only where nothing but the
// statements that hand them over reads them (the test before a second solve among them),
// mapped from their files; anywhere else the script gets its list.
TEST(LiteralOffload, GeneratorVectorsBecomeArraysOnlyWhereOnlyTheSolverReadsThem) {
  for (const bool integrality_read_elsewhere : {true, false}) {
    SCOPED_TRACE(integrality_read_elsewhere);
    const std::string script =
        "import numpy as np\n"
        "from scipy.optimize import linprog\n"
        "from scipy.sparse import csr_matrix\n"
        "c = [1.0, 2.0]\n"
        "A_ub_rows = [0, 0, 1]\n"
        "A_ub_cols = [0, 1, 1]\n"
        "A_ub_data = [-1.0, -1, 1.0]\n"
        "b_ub = [-1.0, 4.0]\n"
        "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(2, 2)) if len(b_ub) > 0 else None\n"
        "bounds = [[0, None], [0.5, 3]]\n"
        "integrality = [0, 1]\n"
        "results_container['kinds'] = [type(b_ub).__name__" +
        std::string(integrality_read_elsewhere ? ", f'{type(integrality).__name__}'" : "") +
        "]\n"
        "def _trusted_answer(solves, solve_all, costs, A_ub, b_ub, A_eq, b_eq, column_bounds, integer):\n"
        "    return solves[-1][1]()\n"
        "try:\n"
        "    res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, bounds=bounds, method='highs', "
        "integrality=integrality)\n"
        "    " +
        std::string(kTrustedAnswerCall) +
        "[('with presolve', lambda: linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, bounds=bounds, "
        "method='highs', integrality=integrality, options={'presolve': False}))], True, c, A_ub, b_ub, None, [], "
        "bounds, integrality)\n"
        "    results_container['x'] = (res.fun, res.x.tolist(), A_ub.toarray().tolist(), A_ub.dtype.name)\n"
        "except Exception as e:\n"
        "    results_container['x'] = str(e)\n";
    host::TemporaryDirectory files;
    const std::string offloaded = offload_literals(script, files.path(), 0);
    for (const std::string name : {"A_ub_rows", "A_ub_data", "bounds", "c", "b_ub", "integrality"}) {
      // A list the script gets is read from its file; an array is mapped from it.
      const bool as_list = name == "b_ub" || (name == "integrality" && integrality_read_elsewhere);
      const std::size_t at = offloaded.find(name + (as_list ? " = _offload_np.fromfile(" : " = _offload_mapped("));
      ASSERT_NE(at, std::string::npos) << name;
      EXPECT_EQ(offloaded.substr(at, offloaded.find('\n', at) - at).ends_with(".tolist()"), as_list) << name;
    }
    expect_same_results(script, offloaded);
  }
}

// A block whose triplets come as arrays is built as csr_matrix builds it from them, whether
// they are its compressed rows as they stand (rows in order, each with its columns
// increasing, empty rows among them) or not (columns out of order, a repeated entry summed,
// rows out of order, integer coefficients, an index beyond the shape, which fails alike).
TEST(LiteralOffload, MatrixBlocksFromArraysAreTheMatricesCsrMatrixBuilds) {
  struct Case {
    const char* rows;
    const char* cols;
    const char* data;
    const char* shape;
  };
  const Case cases[] = {
      {"[0, 0, 2, 3]", "[0, 2, 1, 0]", "[1.5, -1.0, 0.0, 2.0]", "(5, 3)"},
      {"[0, 0, 1]", "[2, 1, 0]", "[1.0, 2.0, 3.0]", "(2, 3)"},
      {"[0, 0, 1]", "[1, 1, 0]", "[1.0, 2.0, 3.0]", "(2, 3)"},
      {"[1, 0]", "[0, 0]", "[1.0, 2.0]", "(2, 1)"},
      {"[0, 1]", "[0, 1]", "[1, 2]", "(2, 2)"},
      {"[0, 1]", "[0, 3]", "[1.0, 2.0]", "(2, 3)"},
      {"[0, 2]", "[0, 1]", "[1.0, 2.0]", "(2, 3)"},
  };
  for (const Case& c : cases) {
    const std::string script = std::string("from scipy.sparse import csr_matrix\n") + "A_ub_rows = " + c.rows +
                               "\nA_ub_cols = " + c.cols + "\nA_ub_data = " + c.data +
                               "\nb_ub = [1.0]\ntry:\n    A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=" +
                               c.shape +
                               ") if len(b_ub) > 0 else None\n"
                               "    results_container['m'] = (A_ub.toarray().tolist(), A_ub.indices.tolist(), "
                               "A_ub.indptr.tolist(), A_ub.dtype.name, A_ub.indices.dtype.name, A_ub.has_sorted_indices)\n"
                               "except ValueError as e:\n    results_container['m'] = str(e)\n";
    host::TemporaryDirectory files;
    const std::string offloaded = offload_literals(script, files.path(), 0);
    EXPECT_NE(offloaded.find("A_ub = _offload_csr(A_ub_data, A_ub_rows, A_ub_cols, shape="), std::string::npos)
        << c.rows << c.cols;
    expect_same_results(script, offloaded);
  }
}

// Long runs of comments between statements, at the top level and inside a block, are named
// to the interpreter, which parses the script without them; every line keeps the number it
// has in the file (in frames, functions and tracebacks), and blank lines inside a string
// stay in it.
TEST(LiteralOffload, LongRunsOfCommentsAreLeftOutOfTheParseWithTheirLineNumbers) {
  std::vector<std::string> lines = {"import inspect", "def f():", "    return inspect.currentframe().f_lineno"};
  const auto add_run = [&lines](const std::string& line) {
    const std::size_t first = lines.size() + 1;
    lines.insert(lines.end(), kLongBlankRun + 7, line);
    return std::to_string(first) + ":" + std::to_string(kLongBlankRun + 7);
  };
  const std::string top_run = add_run("# Alias: x['a_1']");
  lines.push_back("s = '''");
  lines.insert(lines.end(), kLongBlankRun + 3, "");
  lines.push_back("'''");
  lines.push_back("try:");
  const std::string block_run = add_run("    # inside the block");
  lines.push_back("    raise ValueError('x')");
  const std::size_t raise_line = lines.size();
  lines.push_back("except ValueError as e:");
  lines.push_back(
      "    results_container['r'] = (f(), f.__code__.co_firstlineno, e.__traceback__.tb_lineno, "
      "inspect.currentframe().f_lineno, s.count('\\n'))");
  std::string script;
  for (const std::string& line : lines) script += line + "\n";

  host::TemporaryDirectory files;
  LiteralOffloader offloader(files.path());
  offloader.add(script);
  EXPECT_EQ(offloader.finish().blank_runs, top_run + " " + block_run);
  EXPECT_EQ(host::repr(run_script(script).results_container.get("r")),
            "(3, 2, " + std::to_string(raise_line) + ", " + std::to_string(lines.size()) + ", " +
                std::to_string(kLongBlankRun + 4) + ")");
}


// Lists a generator hands over as values load as their literals would: ints, floats (signed
// zeros, the extremes, infinities and NaN, which the literal spells as calls) and column
// names; the lines keep their numbers.
TEST(LiteralOffload, ListsHandedOverAsValuesLoadAsTheirLiteralsWould) {
  std::vector<std::int64_t> ints = {0, -1, 9223372036854775807, -9223372036854775807 - 1};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> floats = {1.5, -0.0, 5e-324, 1.7976931348623157e308, kInf, -kInf, 0.1};
  std::vector<std::string> names = {"x_1", "y[a,1]", "z (2)"};
  for (int i = 0; i < 2000; ++i) {
    ints.push_back(i * 7919 - 3000);
    floats.push_back(i / 3.0);
    names.push_back("ship_" + std::to_string(i));
  }
  auto literal = [](const auto& items, auto&& text) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + text(item);
    return out + "]";
  };
  const std::string int_list = literal(ints, [](std::int64_t v) { return std::to_string(v); });
  const std::string float_list = literal(floats, [](double v) {
    return std::isinf(v) ? (v > 0 ? "float('inf')" : "float('-inf')") : host::repr(host::Value(v));
  });
  const std::string name_list = literal(names, [](const std::string& v) { return "'" + v + "'"; });
  const std::string reader =
      "\n# a comment\nresults_container['r'] = (ints, floats, list(var_names), [type(v).__name__ for v in floats[:2]])\n";
  const std::string script = "ints = " + int_list + "\nfloats = " + float_list + "\nvar_names = " + name_list + reader;

  host::TemporaryDirectory files;
  LiteralOffloader offloader(files.path());
  ListValues& lists = offloader.lists();
  offloader.add("ints = ");
  ASSERT_TRUE(lists.open(ListValues::Kind::Ints, ints.size()));
  lists.ints(ints.data(), 2);
  lists.ints(ints.data() + 2, ints.size() - 2);
  lists.close();
  offloader.add("\nfloats = ");
  ASSERT_TRUE(lists.open(ListValues::Kind::Floats, floats.size()));
  lists.floats(floats.data(), floats.size());
  lists.close();
  offloader.add("\nvar_names = ");
  ASSERT_TRUE(lists.open(ListValues::Kind::Names, names.size()));
  // In two batches, as a generator hands them on.
  std::string texts;
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i == names.size() / 2) {
      lists.names(texts, ends);
      texts.clear();
      ends.clear();
    }
    texts += names[i];
    ends.push_back(texts.size());
  }
  lists.names(texts, ends);
  lists.close();
  offloader.add(reader);
  const std::string offloaded = offloader.finish().text;
  EXPECT_EQ(offloaded.find("ship_"), std::string::npos);
  expect_same_results(script, offloaded);
}

// A write that fails (a file size limit here, a full disk alike) stops the run, naming the
// file and why: whether its values came in pieces larger than a buffer, written at once, or
// in small ones, written on the file's own thread.
TEST(LiteralOffload, AFailedWriteStopsTheRunSayingWhy) {
  for (const std::size_t piece : {std::size_t(1) << 20, std::size_t(4096)}) {
    host::TemporaryDirectory files;
    LiteralOffloader offloader(files.path());
    const std::vector<std::int64_t> ints(piece, 7);
    const std::size_t pieces = (std::size_t(4) << 20) / piece;
    offloader.add("ints = ");
    ASSERT_TRUE(offloader.lists().open(ListValues::Kind::Ints, pieces * piece));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit small{rlim_t(1) << 16, before.rlim_max};
    const sighandler_t on_too_large = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
      for (std::size_t i = 0; i < pieces; ++i) offloader.lists().ints(ints.data(), ints.size());
      offloader.lists().close();
      offloader.finish();
    } catch (const host::RuntimeError& e) {
      message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, on_too_large);
    EXPECT_TRUE(message.starts_with("Cannot write the script's data to " + files.path() + "/")) << message;
    EXPECT_TRUE(message.ends_with(": File too large")) << message;
  }
}

// Bounds handed over as values load as the array the solver reads, the same solve as their
// literal gives; read as a list, a NaN is the None it stands for.
TEST(LiteralOffload, BoundPairsHandedOverAsValuesLoadAsTheSolversArray) {
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sides = {0, kNone, -1.5, 3, kNone, kNone, 2, 2};
  std::string literal = "[[0, None], [-1.5, 3], [None, None], [2, 2]";
  for (int i = 0; i < 2000; ++i) {
    sides.insert(sides.end(), {0.0, i / 4.0});
    literal += ", [0, " + host::repr(host::Value(i / 4.0)) + "]";
  }
  literal += "]";
  const std::size_t columns = sides.size() / 2;
  const std::string before =
      "from scipy.optimize import linprog\nc = [1.0] * " + std::to_string(columns) + "\nc[2] = 0.0\nbounds = ";
  const std::string solve =
      "\nres = linprog(c, bounds=bounds, method='highs')\nresults_container['x'] = (res.status, res.x[:4].tolist())\n";
  for (const bool read_as_list : {false, true}) {
    const std::string after = solve + (read_as_list ? "results_container['b'] = bounds[:4]\n" : "");
    host::TemporaryDirectory files;
    LiteralOffloader offloader(files.path());
    offloader.add(before);
    ASSERT_TRUE(offloader.lists().open(ListValues::Kind::BoundPairs, columns));
    offloader.lists().floats(sides.data(), 3);
    offloader.lists().floats(sides.data() + 3, sides.size() - 3);
    offloader.lists().close();
    offloader.add(after);
    const std::string offloaded = offloader.finish().text;
    EXPECT_EQ(offloaded.find("None], ["), std::string::npos);
    const host::Value results = run_script(offloaded).results_container;
    const host::Value from_text = run_script(before + literal + after).results_container;
    EXPECT_EQ(host::repr(results.at("x")), host::repr(from_text.at("x"))) << read_as_list;
    if (read_as_list) {
      EXPECT_EQ(host::repr(results.at("b")), "[[0.0, None], [-1.5, 3.0], [None, None], [2.0, 2.0]]");
    }
  }
}

// A list is taken as values only as the whole value of a top-level assignment, long enough
// to be offloaded as text, column names only as var_names; a line that goes on after its
// list is a fault of the generator.
TEST(LiteralOffload, ListsAreTakenAsValuesOnlyWhereTheirTextWouldBeOffloaded) {
  struct Case {
    std::string before;
    ListValues::Kind kind;
    std::size_t count;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a = ", ListValues::Kind::Ints, 2000, true},
      {"a = ", ListValues::Kind::Ints, 10, false},
      {"a = 1 + ", ListValues::Kind::Ints, 2000, false},
      {"f(\na = ", ListValues::Kind::Floats, 2000, false},
      {"    a = ", ListValues::Kind::Floats, 2000, false},
      {"names = ", ListValues::Kind::Names, 2000, false},
      {"var_names = ", ListValues::Kind::Names, 2000, true},
      {"b = ", ListValues::Kind::BoundPairs, 2000, false},
      {"bounds = ", ListValues::Kind::BoundPairs, 2000, true},
  };
  for (const Case& c : cases) {
    host::TemporaryDirectory files;
    LiteralOffloader offloader(files.path());
    offloader.add(c.before);
    EXPECT_EQ(offloader.lists().open(c.kind, c.count), c.taken) << c.before;
  }
  host::TemporaryDirectory files;
  LiteralOffloader offloader(files.path());
  offloader.add("a = ");
  ASSERT_TRUE(offloader.lists().open(ListValues::Kind::Ints, 2000));
  offloader.lists().close();
  EXPECT_THROW(offloader.add(" + [1]\n"), host::RuntimeError);
}

// A literal handed over to wait is rendered only when the script reads its name, and the
// runner's script is then the one its text would have made.
TEST(LiteralOffload, WaitingLiteralsAreRenderedOnlyWhereTheScriptReadsThem) {
  std::string big = "{'a': [7";
  for (int i = 0; i < 2000; ++i) big += ", 7";
  big += "], 'b': None}";
  for (const std::string reader : {"results_container['r'] = 1\n", "results_container['r'] = len(big['a'])\n"}) {
    host::TemporaryDirectory files;
    LiteralOffloader offloader(files.path());
    int renders = 0;
    offloader.add("x = 1\nbig = ");
    ASSERT_TRUE(offloader.lists().defer(big.size(), [&] {
      ++renders;
      return big;
    }));
    offloader.add("\n" + reader);
    const std::string script = "x = 1\nbig = " + big + "\n" + reader;
    EXPECT_EQ(offloader.finish().text, offload_literals(script, files.path())) << reader;
    EXPECT_EQ(renders, reader.find("big") == std::string::npos ? 0 : 1) << reader;
  }
}

// A literal waits only where its text would have: the whole value of a top-level
// assignment, long enough, to a name the generator's vectors do not use; a line that goes
// on after it is a fault of the generator.
TEST(LiteralOffload, LiteralsWaitOnlyWhereTheirTextWould) {
  struct Case {
    std::string before;
    std::size_t least_size;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a = ", 5000, true},    {"a = ", 10, false},           {"a = 1 + ", 5000, false},
      {"f(\na = ", 5000, false}, {"    a = ", 5000, false},   {"c = ", 5000, false},
      {"var_names = ", 5000, false},
  };
  for (const Case& c : cases) {
    host::TemporaryDirectory files;
    LiteralOffloader offloader(files.path());
    offloader.add(c.before);
    EXPECT_EQ(offloader.lists().defer(c.least_size, [] { return std::string("[1]"); }), c.taken) << c.before;
  }
  host::TemporaryDirectory files;
  LiteralOffloader offloader(files.path());
  offloader.add("a = ");
  ASSERT_TRUE(offloader.lists().defer(5000, [] { return std::string("[1]"); }));
  EXPECT_THROW(offloader.add(" + [1]\n"), host::RuntimeError);
}

// The results container of `script` run as it is written, without the runner's version of
// it: run as the text of an exec call, the script offers no literal to offload.
ScriptOutcome run_as_written(const std::string& script) {
  return run_script("exec(" + host::repr(host::Value(script)) + ")\n");
}

// Pieces of any size make the same runner's script as the whole text.
TEST(LiteralOffload, PiecesMakeTheSameScriptAsTheWholeText) {
  std::string script = "import numpy\nnames = [";
  for (int i = 0; i < 2000; ++i) script += "'n" + std::to_string(i) + "', ";
  script += "]\n# a comment\nvalues = [" + std::string(3000, '1') + ", 2.5]\ns = '''\n# kept\n'''\n";
  script += "results_container['r'] = (len(names), values, s)";
  host::TemporaryDirectory files;
  const std::string whole = offload_literals(script, files.path());
  for (std::size_t size : {1, 7, 4096}) {
    LiteralOffloader offloader(files.path());
    for (std::size_t at = 0; at < script.size(); at += size) offloader.add(std::string_view(script).substr(at, size));
    EXPECT_EQ(offloader.finish().text, whole) << "pieces of " << size;
  }
}

// A literal that no name of the script reaches is not loaded at all; one that some name
// may reach is, and so is every literal of a script that can reach names by their text.
TEST(LiteralOffload, LiteralsTheScriptNeverReadsAreNotLoaded) {
  struct Case {
    std::string reader;  // the script's last lines
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"results_container['r'] = 1\n", false},
      {"results_container['r'] = len(big)\n", true},
      {"results_container['r'] = f'{len(big)}'\n", true},
      {"def f():\n    return big[0]\nresults_container['r'] = f()\n", true},
      {"results_container['r'] = len(globals()['big'])\n", true},
      {"results_container['r'] = eval('big')[0]\n", true},
  };
  for (const Case& c : cases) {
    std::string big = "big = [7";
    for (int i = 0; i < 2000; ++i) big += ", 7";
    const std::string script = big + "]\n" + c.reader;
    host::TemporaryDirectory files;
    const std::string offloaded = offload_literals(script, files.path());
    EXPECT_EQ(offloaded.starts_with("big = None\n"), !c.loaded) << c.reader;
    EXPECT_EQ(host::repr(run_script(offloaded).results_container),
              host::repr(run_as_written(script).results_container))
        << c.reader;
  }
}

// The matrix script's solution loop over `count` columns, with `after` in the lines that
// follow it; the loop's exceptions become the record's message.
std::string solution_script(const std::string& names, std::size_t count, const std::string& after) {
  return "import numpy as np\n"
         "var_names = " + names + "\n"
         "class R:\n"
         "    x = np.array([1.5, float('nan'), float('inf'), -0.0, 1e-9, -2.0, 3.0] * 2000)[:" +
         std::to_string(count) + "]\n"
         "res = R()\n"
         "def _shown(name):\n"
         "    return name if name.isprintable() else ''.join(char if char.isprintable() else "
         "char.encode('unicode_escape').decode() for char in name)\n"
         "results = {}\n"
         "try:\n"
         "    solution = {}\n"
         "    for i, name in enumerate(var_names):\n"
         "        solution[name] = res.x[i]\n"
         "        if abs(res.x[i]) > 1e-8:\n"
         "            print(f'{_shown(name)}: {res.x[i]}')\n"
         "    results['solution'] = solution\n"
         "except Exception as e:\n"
         "    results['message'] = str(e)\n" +
         after + "results_container['scipy_output'] = results\n";
}

// The loop becomes one call only where nothing else in the script reads the names, the
// dict or the loop's variables; the record and the printed lines stay the script's own
// (repeated names, NaN, infinities, negative zero, columns the names do not cover and a
// name whose control characters are printed escaped included).
TEST(LiteralOffload, TheSolutionLoopIsHandedBackByColumnOnlyWhereNothingElseReadsIt) {
  const std::string names = "['a', \"b'c\", 'a', 'caf\xc3\xa9', 'e', 'f', 'g']";
  // A literal holds control characters as escapes, which keep its names as text; DEL and a
  // direction override may stand in it as they are.
  const std::string raw_unprintable = "['a', 'b', 'e\x7f\xe2\x80\xae']";
  std::string long_names = "['a'";
  for (int i = 0; i < 1000; ++i) long_names += ", 'column_" + std::to_string(i) + "'";
  // Long enough to go to files, which the runner reads the names back from; a repeated name
  // keeps the last value.
  long_names += ", 'a']";
  struct Case {
    std::string names;
    std::size_t count;
    std::string after;
    bool by_column;
  };
  const std::vector<Case> cases = {
      {names, 7, "", true},
      {long_names, 1002, "", true},
      {names, 6, "", true},
      {names, 7, "results['count'] = len(var_names)\n", false},
      {names, 7, "results['count'] = len(solution)\n", false},
      {names, 7, "results['last'] = name\n", false},
      {"['a', 'tab\\t', 'c']", 3, "", false},
      {raw_unprintable, 3, "", true},
  };
  for (const Case& c : cases) {
    const std::string script = solution_script(c.names, c.count, c.after);
    host::TemporaryDirectory files;
    LiteralOffloader offloader(files.path());
    offloader.add(script);
    const OffloadedScript offloaded = offloader.finish();
    EXPECT_EQ(offloaded.solution_columns.has_value(), c.by_column) << c.names.substr(0, 20) << c.after;
    EXPECT_EQ(offloaded.text.find("_offload_solution(") != std::string::npos, c.by_column) << c.after;
    EXPECT_EQ(std::count(offloaded.text.begin(), offloaded.text.end(), '\n'),
              std::count(script.begin(), script.end(), '\n'));
    if (!c.by_column) continue;
    // The runner's own run has the values back alone; run as text, the object stands for the dict.
    const ScriptOutcome written = run_as_written(script);
    for (const std::string& text : {script, offloaded.text}) {
      const ScriptOutcome runner = run_script(text);
      EXPECT_EQ(host::repr(runner.results_container), host::repr(written.results_container)) << c.names.size();
      EXPECT_EQ(runner.stdout_text, written.stdout_text) << c.names.size();
      if (c.names == raw_unprintable) {
        EXPECT_NE(runner.stdout_text.find("e\\x7f\\u202e: inf\n"), std::string::npos);
      }
      EXPECT_EQ(runner.stdout_text.find('\x7f'), std::string::npos) << runner.stdout_text;
    }
  }
}

// Asked to, the run leaves a large solution beside the record, its entries those of the
// dict it would have put there, and readable once the run and its folder are gone; a small
// one, or one with a repeated name, still goes in.
TEST(LiteralOffload, ALargeSolutionWithNamesAllDifferentStaysApartFromTheRecordWhenAsked) {
  const auto names = [](std::size_t count, bool repeated) {
    std::string list = "['column_0'";
    for (std::size_t i = 1; i < count; ++i) list += ", 'column_" + std::to_string(repeated && i == count - 1 ? 0 : i) + "'";
    return list + "]";
  };
  struct Case {
    std::size_t count;
    bool repeated;
    bool apart;
  };
  for (const Case& c : {Case{12000, false, true}, Case{12000, true, false}, Case{50, false, false}}) {
    const std::string script = solution_script(names(c.count, c.repeated), c.count,
                                               "results_container['folder'] = __import__('os').path.dirname(__file__)\n");
    ScriptOutcome outcome;
    {
      ScriptRun run({}, false);
      run.add(script);
      outcome = run.finish(SolutionPlace::ApartWhenLarge);
    }
    const ScriptOutcome in_record = run_script(script);
    const std::filesystem::path folder = host::str(outcome.results_container.at("folder"));
    ASSERT_EQ(outcome.solution.has_value(), c.apart) << c.count << (c.repeated ? " repeated" : "");
    if (!c.apart) {
      EXPECT_FALSE(std::filesystem::exists(folder));
      EXPECT_EQ(host::repr(outcome.results_container.at("scipy_output")),
                host::repr(in_record.results_container.at("scipy_output")));
      continue;
    }
    ColumnSolution& solution = *outcome.solution;
    solution.folder_removal.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
    host::Value entries = host::Value::dict();
    for (std::size_t place = 0; place < solution.size(); ++place) {
      if (place > 0) {
        EXPECT_LT(solution.name_in_order(place - 1), solution.name_in_order(place));
      }
      entries.as_dict().set(host::Value(solution.name_in_order(place)), solution.value_in_order(place));
    }
    EXPECT_EQ(entries, in_record.results_container.at("scipy_output").at("solution"));
  }
}

}  // namespace
}  // namespace zolmo::runner
