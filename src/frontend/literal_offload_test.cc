/*
 * Compares generated Python scripts before and after offload_literals, with a minimum length of 0
 * so that even a two-character literal qualifies. Where values matter, both texts are run and
 * their results containers compared; the offloaded text is also searched directly, because equal
 * results alone cannot tell a literal that was moved from one that was kept. The temporary
 * directory holds the files that the offloaded script reads back, so it has to outlive that run.
 */
#include "frontend/literal_offload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/script_runner.h"
#include "host/files.h"
#include "host/text.h"

namespace zolmo::frontend {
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
  // The containers are compared as text, so a script has to put into its results whatever
  // difference in kind it wants noticed.
  EXPECT_EQ(host::repr(run_script(offloaded).results_container), host::repr(run_script(script).results_container));
  // A load takes the place of its literal on the same line, so the number of newlines must not
  // change.
  EXPECT_EQ(std::count(offloaded.begin(), offloaded.end(), '\n'), std::count(script.begin(), script.end(), '\n'));
}

TEST(LiteralOffload, LoadedValuesEqualTheLiteralsInValueAndKind) {
  // Every entry fits on one line. The doubled backslashes reach Python as escapes, while the last
  // 'caf' string carries raw UTF-8 bytes. In the dict with keys 1, 1.0 and True the three keys are
  // equal to Python, which keeps the first key and the last value, 1: 'c'; a loader has to
  // collapse them alike. (7) is the int 7, not a tuple.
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
    // The trailing comma this leaves is valid in the Python tuple built below.
    names += "v" + std::to_string(i) + ", ";
  }
  script += "results_container['values'] = [(repr(v), _kinds(v)) for v in (" + names + ")]\n";
  host::TemporaryDirectory files;
  const std::string offloaded = offload_literals(script, files.path(), 0);
  // The search takes in the equals sign and the line end, since a short literal such as [] also
  // occurs inside longer ones.
  for (const std::string& literal : literals)
    EXPECT_EQ(offloaded.find(" = " + literal + "\n"), std::string::npos) << literal << " was not offloaded";
  expect_same_results(script, offloaded);
}

// The set display stays too, although its elements are plain numbers. With nothing to replace, the
// text comes back unchanged and the directory stays empty.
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

// Several lines here look like top-level assignments but lie inside a string or a block. In rb'\''
// the backslash keeps the second quote from ending the string even though it is raw; a scan that
// ended it there would misread the triple quote after it and take p for an assignment.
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
// statements that hand them over reads them; anywhere else the script gets its list.
TEST(LiteralOffload, GeneratorVectorsBecomeArraysOnlyWhereOnlyTheSolverReadsThem) {
  // b_ub and integrality are also read by the 'kinds' line, integrality only inside an f-string,
  // so both must stay lists. The len(b_ub) test and the conditional in the linprog call belong to
  // the statements that hand the vectors over and do not count against them. A_ub_data mixes -1
  // with floats and still becomes an array.
  const std::string script =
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
      "results_container['kinds'] = [type(b_ub).__name__, f'{type(integrality).__name__}']\n"
      "try:\n"
      "    res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, bounds=bounds, method='highs', "
      "integrality=integrality)\n"
      "    results_container['x'] = (res.fun, res.x.tolist(), A_ub.toarray().tolist(), A_ub.dtype.name)\n"
      "except Exception as e:\n"
      "    results_container['x'] = str(e)\n";
  host::TemporaryDirectory files;
  const std::string offloaded = offload_literals(script, files.path(), 0);
  for (const std::string name : {"A_ub_rows", "A_ub_data", "bounds", "c", "b_ub", "integrality"}) {
    const std::size_t at = offloaded.find(name + " = _offload_np.fromfile(");
    ASSERT_NE(at, std::string::npos) << name;
    // A load that ends in .tolist() gives the script its list back; without it the name holds the
    // array.
    const bool as_list = offloaded.substr(at, offloaded.find('\n', at) - at).ends_with(".tolist()");
    EXPECT_EQ(as_list, name == "b_ub" || name == "integrality") << name;
  }
  expect_same_results(script, offloaded);
}

}  // namespace
}  // namespace zolmo::frontend
