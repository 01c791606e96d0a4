/*
 * Checks how linear expressions become sparse constraint rows, an objective vector and the lines
 * of a SciPy script. The row tests append DenseRow or CoefMap values to a _ConstraintBuildState,
 * and finalisation turns that state into script lines and rows kept on the generator. The
 * objective tests put a tree under the model's "objective" key and build from it, while the linear
 * form tests call the accumulator directly and read its coefficients and constant. Columns must be
 * registered before an expression names them. Script lines and error messages are mostly compared
 * as whole strings, so number formatting, line order and wording are pinned down too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using testing::semantic_message;
using testing::tree;

// A generator whose columns are registered by hand, as the declarations would.
struct Fixture {
  explicit Fixture(const std::string& model = R"({"declarations": [], "constraints": []})",
                   const std::string& data = "{}")
      : gen(tree(model), tree(data)) {}

  // May be called more than once on a generator: names and bounds are added to what is there, with
  // a lower bound of 0 and an empty Value as the upper one.
  void add_columns(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      testing::register_column(gen, name);
      gen.bounds.push_back({Value(0), Value()});
    }
    // Rebuilt from the full column count instead of extended, so a second call still leaves one
    // entry per column.
    gen.integrality = std::vector<int>(gen.var_names.size(), 0);
  }

  // The script lines written since construction.
  std::string lines() const {
    // Every line gets its newline, the last one too, so an expected text must end in a newline.
    std::string out;
    for (const std::string& line : gen.scipy_code_lines) out += line + "\n";
    return out;
  }

  // Tests reach into this directly to replace var_names, indent_level, the objective or the
  // resolver before calling a build step.
  SciPyCSCCodeGenerator gen;
};

// Stores zeros as well: row_of({0.0}) has one stored entry, which lets the tests show that
// dropping small values happens when a row is appended and not here.
DenseRow row_of(std::initializer_list<double> values) {
  DenseRow row(values.size());
  std::size_t col = 0;
  for (double v : values) row.set(col++, v);
  return row;
}

// Rows filled in rising column order, out of order, or first one then the other, short and
// long, with room reserved ahead and the index dropped midway, read as a dense row would be.
TEST(DenseRow, AgreesWithADenseListUnderRandomEdits) {
  // The fixed seed repeats the same edits on every run, so the trial and edit numbers in a failure
  // message are enough to find the case again.
  std::mt19937 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    // At least 1, since the width is used as a divisor below.
    const std::size_t width = 1 + random() % 300;
    DenseRow row(width);
    std::vector<double> dense(width, 0.0);
    // Tells a cell that was written with zero from one that was not written: entries() must list
    // the first and leave out the second.
    std::vector<bool> stored(width, false);
    // The reserved room, 0 to 99, may be smaller or larger than the number of entries that follow,
    // so growth past a reservation is covered as well.
    if (trial % 3 == 0) row.reserve(random() % 100);
    const std::size_t edits = random() % 400;
    // Anywhere from 0 to edits, so a trial can be wholly scattered, wholly rising, or switch from
    // rising to scattered partway.
    const std::size_t rising_until = random() % (edits + 1);  // edits made in rising order first
    std::size_t next = 0;
    for (std::size_t k = 0; k < edits; ++k) {
      std::size_t col = random() % width;
      if (k < rising_until) {
        // Once the rising run passes the last column the trial makes no more edits. Without this
        // stop, next == width would give a step of 0 and a column just outside the row.
        if (next >= width) break;
        // Steps stay below an eighth of the remaining width: with width 300 and next 0, col falls
        // in 0 to 36. Near the end the divisor is held at 1, so the step is 0 and the modulus is
        // not taken by zero.
        col = next + random() % std::max<std::size_t>(1, (width - next) / 8);
        // One time in four the next edit may land on the same column again, which exercises
        // rewriting the last entry during a rising fill.
        next = col + (random() % 4 == 0 ? 0 : 1);
      }
      // Whole numbers from -3 to 3: their sums are exact in a double, so the comparisons can ask
      // for equality, and zeros come up often.
      const double value = static_cast<double>(static_cast<int>(random() % 7) - 3);
      if (random() % 2) {
        row.add(col, value);
        dense[col] += value;
      } else {
        row.set(col, value);
        dense[col] = value;
      }
      stored[col] = true;
      // Done in the middle of the edits so that later lookups, additions and overwrites have to
      // work on a row whose index was dropped.
      if (k == edits / 2 && trial % 5 == 0) row.drop_index();
      const std::size_t probe = random() % width;
      // Looking up a random column after each edit mixes reads with writes, so a lookup structure
      // left stale by one edit is noticed at once and not just at the end.
      ASSERT_EQ(row.get(probe), dense[probe]) << "trial " << trial << ", edit " << k;
    }
    // Built in column order, which entries() must match whatever order the edits came in.
    std::vector<std::pair<std::size_t, double>> expected;
    for (std::size_t col = 0; col < width; ++col)
      if (stored[col]) expected.emplace_back(col, dense[col]);
    EXPECT_EQ(row.entries(), expected) << "trial " << trial;
    for (std::size_t col = 0; col < width; ++col) EXPECT_EQ(row.get(col), dense[col]);
  }
}

// The limit is strict and applies to the magnitude: 2e-12 and -2.5 stay, while 1e-12, -1e-12 and
// both zeros go.
TEST(SparseRowStore, KeepsOnlyEntriesAboveTheThresholdInColumnOrder) {
  Fixture f;
  _ConstraintBuildState state;
  // Starting at 3 while b_eq is still empty shows that the row number written into the triplets
  // comes from this counter and not from the length of b_eq.
  state.eq_row_idx = 3;
  f.gen._append_sparse_row(state, row_of({2e-12, 1e-12, -1e-12, 0.0, 1e300, -0.0, -2.5}), 7, "eq");
  EXPECT_EQ(state.A_eq_rows, (std::vector<std::int64_t>{3, 3, 3}));
  EXPECT_EQ(state.A_eq_cols, (std::vector<std::int64_t>{0, 4, 6}));
  EXPECT_EQ(state.A_eq_data, (std::vector<double>{2e-12, 1e300, -2.5}));
  EXPECT_EQ(state.b_eq, (std::vector<double>{7.0}));
  EXPECT_EQ(state.eq_row_idx, 4);
  EXPECT_TRUE(state.b_ub.empty());
}

// Arithmetic that overflowed (1e308 * 10, or inf - inf) gives the solver nothing it can
// read: the statement is a fault of the model.
TEST(SparseRowStore, NonFiniteValuesAreModelFaults) {
  Fixture f;
  // The messages name the column found at the entry's position, so the inf at position 1 is
  // reported as y and the nan at position 0 as x.
  f.add_columns({"x", "y"});
  _ConstraintBuildState state;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(semantic_message([&] { f.gen._append_sparse_row(state, row_of({1.0, inf}), 0.0, "ub"); }),
            "Arithmetic overflow: the coefficient of y in a constraint is not finite (inf).");
  EXPECT_EQ(semantic_message([&] { f.gen._append_sparse_row(state, row_of({nan}), 0.0, "eq"); }),
            "Arithmetic overflow: the coefficient of x in a constraint is not finite (nan).");
  EXPECT_EQ(semantic_message([&] { f.gen._append_sparse_row(state, row_of({1.0}), -inf, "ub"); }),
            "Arithmetic overflow: the right-hand side of a constraint is not finite (-inf).");
  // The solver would read a right-hand side of 1e20 or more as no bound at all.
  EXPECT_EQ(semantic_message([&] { f.gen._append_sparse_row(state, row_of({1.0}), 1e21, "ub"); }),
            "Unsupported value: the right-hand side of a constraint is 1e+21 in magnitude, which the solver reads "
            "as infinite (1e20 or more).");
}

// The two senses are numbered apart. The first "ub" row holds nothing but zeros, so it leaves no
// triplet, yet it takes number 0 and its right-hand side 5; the entry 4.0 therefore lands in row
// 1. The "eq" row of width 0 counts in the same way.
TEST(SparseRowStore, NumbersRowsPerBlockAndCountsEmptyRows) {
  Fixture f;
  _ConstraintBuildState state;
  f.gen._append_sparse_row(state, row_of({1.0, 0.0}), 1, "eq");
  f.gen._append_sparse_row(state, row_of({0.0, 0.0}), 5, "ub");
  f.gen._append_sparse_row(state, DenseRow(0), 2, "eq");
  f.gen._append_sparse_row(state, row_of({0.0, 4.0}), 3, "ub");
  EXPECT_EQ(state.A_eq_rows, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(state.b_eq, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(state.A_ub_rows, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(state.A_ub_cols, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(state.b_ub, (std::vector<double>{5.0, 3.0}));
  EXPECT_EQ(state.eq_row_idx, 2);
  EXPECT_EQ(state.ub_row_idx, 2);
}

// The sense is matched exactly: another case, a leading space or an empty text is refused, and the
// throw comes before any list or counter is touched.
TEST(SparseRowStore, UnknownSenseChangesNothing) {
  Fixture f;
  _ConstraintBuildState state;
  for (const char* sense : {"le", "EQ", " eq", ""}) {
    try {
      f.gen._append_sparse_row(state, row_of({1.0}), 1, sense);
      // Reached only when the call did not throw, which would otherwise let the test pass
      // unnoticed.
      ADD_FAILURE() << sense;
    } catch (const host::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported sparse row sense: ") + sense);
    }
  }
  EXPECT_TRUE(state.A_eq_rows.empty() && state.b_eq.empty() && state.A_ub_rows.empty() && state.b_ub.empty());
  EXPECT_EQ(state.eq_row_idx + state.ub_row_idx, 0);
}

TEST(SparseRowStore, CoefficientsByNameAndByPositionLandOnTheSameColumn) {
  Fixture f;
  f.add_columns({"x", "y"});
  _ConstraintBuildState state;
  CoefMap coefs;
  coefs[Value("x")] = 1.0;
  coefs[Value(1)] = -4.0;
  coefs[Value(0)] = 2.0;
  f.gen._append_sparse_coef_row(state, coefs, 6, "ub");
  EXPECT_EQ(state.A_ub_cols, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(state.A_ub_data, (std::vector<double>{3.0, -4.0}));
  // An empty map still makes a row with its right-hand side, as an all-zero DenseRow does.
  f.gen._append_sparse_coef_row(state, CoefMap(), 2, "ub");
  EXPECT_EQ(state.b_ub, (std::vector<double>{6.0, 2.0}));
  EXPECT_EQ(f.gen._make_constraint_row(coefs).entries(),
            (std::vector<std::pair<std::size_t, double>>{{0, 3.0}, {1, -4.0}}));
}

// A coefficient must land on its column whatever path produced it: a tuple-indexed name
// spelt differently is resolved, a name of no column is reported instead of dropped.
TEST(SparseRowStore, TupleIndexedNamesAreResolvedAndUnknownNamesReported) {
  Fixture f;
  f.add_columns({"x", "y[(1, 'a')]"});
  _ConstraintBuildState state;
  CoefMap coefs;
  // Differs from the registered name in its quotes and in the missing space after the comma, so a
  // plain text comparison would not find the column.
  coefs[Value("y[(1,\"a\")]")] = 2.0;
  f.gen._append_sparse_coef_row(state, coefs, 0, "ub");
  EXPECT_EQ(state.A_ub_cols, (std::vector<std::int64_t>{1}));
  std::vector<double> objective(2, 0.0);
  // The sign "-" subtracts the coefficient from what the vector holds: 0.0 - 2.0 = -2.0 at the
  // position of y.
  f.gen._update_vector_from_coef_dict(coefs, objective, "-");
  EXPECT_EQ(objective, (std::vector<double>{0.0, -2.0}));

  coefs[Value("ghost")] = 5.0;
  EXPECT_THROW(f.gen._append_sparse_coef_row(state, coefs, 0, "ub"), SemanticError);
  EXPECT_THROW(f.gen._update_vector_from_coef_dict(coefs, objective, "+"), SemanticError);
  // Still the one row from the first append: the refused row left no right-hand side behind, so
  // rows and right-hand sides stay in step.
  EXPECT_EQ(state.b_ub.size(), 1u);
}

// The "ub" block has no rows but its four lists are written all the same, since the A_ub line
// refers to them. The test on len(b_ub) then makes A_ub None instead of a matrix of shape (0, 3).
TEST(MatrixFinalisation, WritesTripletsRightHandSidesAndShapes) {
  Fixture f;
  f.add_columns({"x0", "x1", "x2"});
  _ConstraintBuildState state;
  f.gen._append_sparse_row(state, row_of({1.0, 0.0, 2.0}), 4, "eq");
  f.gen._finalize_constraint_state(state);
  EXPECT_EQ(f.lines(),
            "from scipy.sparse import csr_matrix\n"
            "A_eq_rows = [0, 0]\n"
            "A_eq_cols = [0, 2]\n"
            "A_eq_data = [1.0, 2.0]\n"
            "b_eq = [4.0]\n"
            "A_ub_rows = []\n"
            "A_ub_cols = []\n"
            "A_ub_data = []\n"
            "b_ub = []\n"
            "A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(1, 3)) if len(b_eq) > 0 else None\n"
            "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(0, 3)) if len(b_ub) > 0 else None\n");
  ASSERT_EQ(f.gen.A_eq.size(), 1u);
  // The size of a kept row is the number of columns, 3, and not its two stored entries.
  EXPECT_EQ(f.gen.A_eq[0].size(), 3u);
  EXPECT_EQ(f.gen.A_eq[0].get(2), 2.0);
  EXPECT_TRUE(f.gen.A_ub.empty());
  EXPECT_EQ(f.gen.b_eq, (std::vector<double>{4.0}));
}

TEST(MatrixFinalisation, RowsWithoutEntriesAndColumnsAddedLater) {
  Fixture f;
  f.add_columns({"x"});
  _ConstraintBuildState state;
  f.gen._append_sparse_row(state, row_of({0.0}), 5, "ub");
  // The sum is not exactly 0.3, and the script must carry the digits that read back as the same
  // double: 0.30000000000000004.
  f.gen._append_sparse_row(state, row_of({0.1 + 0.2}), 1e-05, "ub");
  // Added after the rows were appended, as an auxiliary column may be. The shape and the kept rows
  // must take their width from the columns present at finalisation, here 2.
  f.add_columns({"_baux0"});
  f.gen.indent_level = 1;
  f.gen._finalize_constraint_state(state);
  EXPECT_EQ(f.gen.scipy_code_lines[6], "    A_ub_cols = [0]");
  EXPECT_EQ(f.gen.scipy_code_lines[7], "    A_ub_data = [0.30000000000000004]");
  EXPECT_EQ(f.gen.scipy_code_lines[8], "    b_ub = [5.0, 1e-05]");
  EXPECT_EQ(f.gen.scipy_code_lines[10],
            "    A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(2, 2)) if len(b_ub) > 0 else None");
  ASSERT_EQ(f.gen.A_ub.size(), 2u);
  EXPECT_EQ(f.gen.A_ub[0].size(), 2u);
  // The first row held just a zero, so no triplet mentions it; it must still be kept in place, or
  // the second row would move up to the first right-hand side.
  EXPECT_TRUE(f.gen.A_ub[0].entries().empty());
}

// Cost must follow the stored entries: a dense form of this system would need
// 200000 x 20000 cells.
TEST(MatrixFinalisation, AWideAndTallSparseSystemStaysSparse) {
  Fixture f;
  // Filled directly with one repeated name, since finalisation needs the number of columns here
  // and no name is looked up.
  f.gen.var_names = ColumnNameList(200000, Value("x"));
  _ConstraintBuildState state;
  for (int r = 0; r < 20000; ++r) {
    DenseRow row(f.gen.var_names.size());
    // One entry per row, ten columns apart: the last row, 19999, has its entry in column 199990.
    // Dense storage would take 4 billion doubles, about 32 GB.
    row.set(static_cast<std::size_t>(r) * 10, 1.0);
    f.gen._append_sparse_row(state, row, 1, "ub");
  }
  f.gen._finalize_constraint_state(state);
  EXPECT_EQ(f.gen.A_ub.size(), 20000u);
  EXPECT_EQ(f.gen.A_ub[19999].get(199990), 1.0);
  EXPECT_EQ(f.gen.scipy_code_lines.back(),
            "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(20000, 200000)) if len(b_ub) > 0 else None");
}

// Appending accepts an entry in column 1 although a single column exists, as columns may still be
// added. The check comes at finalisation, and before the first line is written, so a failure
// leaves no half-written block in the script.
TEST(MatrixFinalisation, ATripletBeyondTheColumnsIsAnIndexErrorBeforeAnyLine) {
  Fixture f;
  f.add_columns({"x"});
  _ConstraintBuildState state;
  f.gen._append_sparse_row(state, row_of({0.0, 1.0}), 0, "eq");
  EXPECT_THROW(f.gen._finalize_constraint_state(state), host::IndexError);
  EXPECT_TRUE(f.gen.scipy_code_lines.empty());
}

// Triplets are kept in chunks: a row longer than a chunk keeps every entry in its place,
// reads back whole and is written as one list.
TEST(SparseRowStore, ARowLongerThanAChunkIsKeptAndWrittenWhole) {
  Fixture f;
  // Two full chunks and three entries more, so the row crosses a chunk boundary twice and ends in
  // a partly filled chunk.
  const std::size_t width = ChunkedList<double>::kChunk * 2 + 3;
  DenseRow row(width);
  std::vector<std::int64_t> cols;
  std::vector<double> data;
  for (std::size_t col = 0; col < width; ++col) {
    // Counting from 1 keeps the first value off zero, which the append would have dropped.
    row.set(col, static_cast<double>(col + 1));
    cols.push_back(static_cast<std::int64_t>(col));
    data.push_back(static_cast<double>(col + 1));
  }
  _ConstraintBuildState state;
  f.gen._append_sparse_row(state, row, 1.0, "ub");
  EXPECT_EQ(state.A_ub_cols, cols);
  EXPECT_EQ(state.A_ub_data, data);
  EXPECT_EQ(state.A_ub_rows, std::vector<std::int64_t>(width, 0));
  EXPECT_EQ(state.A_ub_cols.back(), static_cast<std::int64_t>(width - 1));
  // The chunked list and a plain vector must give the same text, so a separator lost or doubled at
  // a chunk boundary would show here.
  EXPECT_EQ(SciPyCSCCodeGenerator::_float_list_text(data), [&] {
    std::string text;
    ScriptText out(text);
    SciPyCSCCodeGenerator::_append_float_list_text(out, state.A_ub_data);
    return text;
  }());
  // Finalisation refuses a triplet beyond the columns, so there must be as many names as the row
  // is wide.
  f.gen.var_names = ColumnNameList(width, Value("x"));
  f.gen._finalize_constraint_state(state);
  const DenseRow kept = f.gen.A_ub[0];
  EXPECT_EQ(kept.entries(), row.entries());
}

// inf and nan have no bare literal in the script: written bare they would stop it with a
// NameError before the solver runs.
// The rows kept for reading are complete: a cell written twice keeps its later value, and a
// long row answers lookups and takes additions without its build-time index.
TEST(MatrixFinalisation, KeptRowsHoldTheLastValueOfEachCell) {
  Fixture f;
  f.gen.var_names = ColumnNameList(40, Value("x"));
  _ConstraintBuildState state;
  // Triplets are pushed by hand because a DenseRow holds one value per column and could not give
  // the same cell twice.
  for (std::int64_t col = 0; col < 40; ++col) {
    state.A_eq_rows.push_back(0);
    state.A_eq_cols.push_back(col);
    state.A_eq_data.push_back(1.0);
  }
  state.A_eq_rows.push_back(0);
  state.A_eq_cols.push_back(7);
  state.A_eq_data.push_back(5.0);
  // One right-hand side goes with the one row. The counter eq_row_idx stays at 0, and the single
  // kept row expected below shows that the row count is not taken from it.
  state.b_eq.push_back(0.0);
  f.gen._finalize_constraint_state(state);
  ASSERT_EQ(f.gen.A_eq.size(), 1u);
  // A copy, so the edits below leave the generator's kept row as it was.
  DenseRow row = f.gen.A_eq[0];
  EXPECT_EQ(row.entries().size(), 40u);
  EXPECT_EQ(row.get(7), 5.0);
  EXPECT_EQ(row.get(39), 1.0);
  // Adds to the stored 1.0 and gives 3.0, while the set on the next line replaces its value. Both
  // columns exist already, so the entry count has to stay at 40.
  row.add(39, 2.0);
  row.set(0, 4.0);
  EXPECT_EQ(row.get(39), 3.0);
  EXPECT_EQ(row.get(0), 4.0);
  EXPECT_EQ(row.entries().size(), 40u);
}

TEST(MatrixFinalisation, IntegerListsAreWrittenInFull) {
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  const std::int64_t high = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(SciPyCSCCodeGenerator::_int_list_text({}), "[]");
  // 10, 99 and 100 sit where the number of digits changes. The lowest 64-bit value has no positive
  // counterpart, so a writer that negates before printing would go wrong on it.
  EXPECT_EQ(SciPyCSCCodeGenerator::_int_list_text({0, -7, 10, 99, 100, low, high}),
            "[0, -7, 10, 99, 100, " + std::to_string(low) + ", " + std::to_string(high) + "]");
  std::string line = "A_eq_rows = ";
  ScriptText out(line);
  // The writer adds to the end of the wrapped string, so the assignment already in it must
  // survive.
  SciPyCSCCodeGenerator::_append_int_list_text(out, std::vector<std::int64_t>{3}, NumbersAs::List);
  EXPECT_EQ(line, "A_eq_rows = [3]");
}

// With no "objective" key the vector still gets one zero per registered column, and no symbolic
// comment is written.
TEST(Objective, AModelWithoutObjectiveHasAZeroObjective) {
  Fixture f(R"({"declarations": [], "constraints": []})");
  f.add_columns({"x", "y"});
  f.gen._build_objective();
  EXPECT_EQ(f.lines(), "# Objective vector c\nc = [0.0, 0.0]\nobjective_offset = 0.0\n");
  EXPECT_EQ(f.gen.c, (std::vector<double>{0.0, 0.0}));
}

// The range 1..3 of z has to agree with the columns z_1 to z_3 that ObjectiveFixture registers by
// hand; changing one means changing the other.
const char* kTwoVariables = R"({"declarations": [
    {"type": "dvar", "name": "x", "var_type": "float+"},
    {"type": "dvar", "name": "y", "var_type": "float+"},
    {"type": "dvar_indexed", "name": "z", "var_type": "float+",
     "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                     "end": {"type": "number", "value": 3}}]}],
  "constraints": []})";

// The name is pasted into the JSON text without escaping, so it must not contain quotes or
// backslashes.
Node name_node(const char* name) { return tree(std::string(R"({"type": "name", "value": ")") + name + "\"}"); }

// sum(i in 1..3) z[i], optionally with a filter.
std::string sum_of_z(const std::string& filter = "null") {
  return R"({"type": "sum", "iterators": [{"iterator": "i", "range": {"type": "range_specifier",
             "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}}],
           "index_constraint": )" +
         filter + R"(, "expression": {"type": "indexed_name", "name": "z",
           "dimensions": [{"type": "name_reference_index", "name": "i"}]}})";
}

// The registration order fixes the positions that the expected vectors rely on: x is 0, y is 1,
// and z_1 to z_3 are 2 to 4.
struct ObjectiveFixture : Fixture {
  ObjectiveFixture() : Fixture(kTwoVariables) { add_columns({"x", "y", "z_1", "z_2", "z_3"}); }

  // Puts the objective into the tree the generator already holds, which works because
  // _build_objective reads it when called. The sense becomes the type of the objective node.
  void build(const std::string& sense, const std::string& expression) {
    gen.ast.as_dict().set(Value("objective"), tree(R"({"type": ")" + sense + R"(", "expression": )" + expression + "}"));
    gen._build_objective();
  }
};

// 3 * x + 2 gives -3.0 for x. The untouched columns print as -0.0 because the vector is negated as
// a whole, while the offset stays 2.0.
TEST(Objective, MaximiseNegatesTheVectorButNotTheOffset) {
  ObjectiveFixture f;
  f.build("maximize", R"({"type": "binop", "op": "+",
      "left": {"type": "binop", "op": "*", "left": {"type": "number", "value": 3}, "right": {"type": "name", "value": "x"}},
      "right": {"type": "number", "value": 2}})");
  EXPECT_EQ(f.lines(), "# Objective vector c\nc = [-3.0, -0.0, -0.0, -0.0, -0.0]\nobjective_offset = 2.0\n");
}

TEST(Objective, SumsAtTheTopAreExpandedWithTheirComment) {
  ObjectiveFixture f;
  // 10 - sum(i in 1..3 : i != 2) z[i] + ... as "10 - sum": the sum enters with sign -1.
  f.build("minimize", R"({"type": "binop", "op": "-", "left": {"type": "number", "value": 10},
      "right": )" + sum_of_z(R"({"type": "binop", "op": "!=", "sem_type": "boolean",
          "left": {"type": "name", "value": "i"}, "right": {"type": "number", "value": 2}})") + "}");
  // The heading, the symbolic comment, the vector and the offset.
  ASSERT_EQ(f.gen.scipy_code_lines.size(), 4u);
  // Searching backwards from position 0 can match just at the start of the line, so this is a test
  // of its prefix.
  EXPECT_EQ(f.gen.scipy_code_lines[1].rfind("# Symbolic objective: sum(", 0), 0u) << f.gen.scipy_code_lines[1];
  // Python's range leaves out its end, so the inclusive upper bound 3 is written as 3 + 1.
  EXPECT_NE(f.gen.scipy_code_lines[1].find(" for i in range(1, 3 + 1))"), std::string::npos);
  // The filter drops i = 2, so z_2 at position 3 keeps 0.0 while z_1 and z_3 get the sign of the
  // subtraction.
  EXPECT_EQ(f.gen.scipy_code_lines[2], "c = [0.0, 0.0, -1.0, 0.0, -1.0]");
  EXPECT_EQ(f.gen.scipy_code_lines[3], "objective_offset = 10.0");
}

// An objective whose arithmetic overflows has no optimum to report: (1e308 * 10) * x and
// 1e308 * 10 are faults of the model.
TEST(Objective, NonFiniteCoefficientsAndOffsetAreModelFaults) {
  const std::string huge = R"({"type": "binop", "op": "*", "left": {"type": "number", "value": 1e308},
      "right": {"type": "number", "value": 10}})";
  ObjectiveFixture coefficient;
  EXPECT_EQ(semantic_message([&] {
              coefficient.build("minimize", R"({"type": "binop", "op": "*", "left": )" + huge +
                                                R"(, "right": {"type": "name", "value": "x"}})");
            }),
            "Arithmetic overflow: a coefficient in 1e+308 * 10 * x is not finite (inf).");
  // Here the product stands alone as the constant and the coefficient of y is finite, so the error
  // has to come from the check on the constant.
  ObjectiveFixture offset;
  EXPECT_EQ(semantic_message([&] {
              offset.build("minimize", R"({"type": "binop", "op": "+", "left": )" + huge +
                                           R"(, "right": {"type": "name", "value": "y"}})");
            }),
            "Arithmetic overflow: the constant of the objective is not finite (inf).");
}

// A sum times or divided by a number is linear: its terms are scaled, in the objective as
// in a row, on either side of the factor.
TEST(Objective, ProductsAndQuotientsOfASumScaleItsTerms) {
  const std::string three = R"({"type": "number", "value": 3})";
  const struct {
    std::string expression;
    const char* c;
  } cases[] = {
      {R"({"type": "binop", "op": "*", "left": )" + three + R"(, "right": )" + sum_of_z() + "}",
       "c = [0.0, 0.0, 3.0, 3.0, 3.0]"},
      {R"({"type": "binop", "op": "*", "left": {"type": "parenthesized_expression", "expression": )" + sum_of_z() +
           R"(}, "right": )" + three + "}",
       "c = [0.0, 0.0, 3.0, 3.0, 3.0]"},
      {R"({"type": "binop", "op": "/", "left": )" + sum_of_z() + R"(, "right": {"type": "number", "value": 4}})",
       "c = [0.0, 0.0, 0.25, 0.25, 0.25]"},
      {R"({"type": "uminus", "value": {"type": "binop", "op": "*", "left": )" + three + R"(, "right": )" +
           sum_of_z() + "}}",
       "c = [0.0, 0.0, -3.0, -3.0, -3.0]"},
  };
  for (const auto& each : cases) {
    ObjectiveFixture f;
    f.build("minimize", each.expression);
    // Counted from the end, where the vector comes just before the offset, so the number of
    // comment lines ahead of it does not matter.
    EXPECT_EQ(f.gen.scipy_code_lines[f.gen.scipy_code_lines.size() - 2], each.c) << each.expression;
  }
}

// The third argument is a sign multiplied into the result, which comes out as a float: 4 becomes
// -4.0. A number node without a value counts as 0.0, whereas a node without a type is an error.
TEST(LinearForms, NumbersAndSignsNeedNoEvaluator) {
  Fixture f;
  const LinearForm four = f.gen._accumulate_sum_to_dict(tree(R"({"type": "number", "value": 4})"), EvalEnv(), Value(-1));
  EXPECT_TRUE(four.coefs.empty());
  EXPECT_EQ(host::repr(four.constant), "-4.0");
  const LinearForm missing = f.gen._accumulate_sum_to_dict(tree(R"({"type": "number"})"), EvalEnv());
  EXPECT_EQ(host::repr(missing.constant), "0.0");
  EXPECT_THROW(f.gen._accumulate_sum_to_dict(tree(R"({"value": 4})"), EvalEnv()), host::KeyError);
}

TEST(LinearForms, SumsNamesAndParenthesesCombine) {
  ObjectiveFixture f;
  // (sum(i in 1..3) z[i]) + 5 - x - x + y, sign -1
  const Node expr = tree(R"({"type": "binop", "op": "+", "left": {"type": "binop", "op": "-",
      "left": {"type": "binop", "op": "-", "left": {"type": "binop", "op": "+",
          "left": {"type": "parenthesized_expression", "expression": )" + sum_of_z() + R"(},
          "right": {"type": "number", "value": 5}},
        "right": {"type": "name", "value": "x"}},
      "right": {"type": "name", "value": "x"}},
    "right": {"type": "name", "value": "y"}})");
  LinearForm form;
  form = f.gen._accumulate_sum_to_dict(expr, EvalEnv(), Value(-1));
  // The sign -1 turns each -x into +1, giving 2.0 for x, and flips z and y to -1.0. The text also
  // fixes the order of the keys, which is the order in which the terms are met.
  EXPECT_EQ(host::repr(form.coefs.to_value()), "{'z_1': -1.0, 'z_2': -1.0, 'z_3': -1.0, 'x': 2.0, 'y': -1.0}");
  EXPECT_EQ(host::repr(form.constant), "-5.0");
}

// With a sum directly beside it, y is keyed by its column position 1 and not by name, and -1 * -1
// gives 1.0. Code that reads these forms must therefore accept both kinds of key.
TEST(LinearForms, ASumNextToATermKeysTheTermByPosition) {
  ObjectiveFixture f;
  const Node expr = tree(R"({"type": "binop", "op": "-", "left": )" + sum_of_z() +
                         R"(, "right": {"type": "name", "value": "y"}})");
  LinearForm form;
  form = f.gen._accumulate_sum_to_dict(expr, EvalEnv(), Value(-1));
  EXPECT_EQ(host::repr(form.coefs.to_value()), "{'z_1': -1.0, 'z_2': -1.0, 'z_3': -1.0, 1: 1.0}");
}

// A product keeps the factor's sign and scales the constant; a product of two forms over
// columns is refused in the checker's words.
TEST(LinearForms, ProductsOfASumWithANumberAreLinearAndOfTwoFormsRefused) {
  ObjectiveFixture f;
  // -(2 * (sum(i in 1..3) z[i] + 1)) with sign -1: every term and the constant times 2.
  const Node scaled = tree(R"({"type": "uminus", "value": {"type": "binop", "op": "*",
      "left": {"type": "number", "value": 2}, "right": {"type": "parenthesized_expression",
      "expression": {"type": "binop", "op": "+", "left": )" + sum_of_z() + R"(,
      "right": {"type": "number", "value": 1}}}}})");
  // The sign -1 and the unary minus cancel, leaving the factor 2 on the terms and on the constant
  // 1.
  const LinearForm form = f.gen._accumulate_sum_to_dict(scaled, EvalEnv(), Value(-1));
  EXPECT_EQ(host::repr(form.coefs.to_value()), "{'z_1': 2.0, 'z_2': 2.0, 'z_3': 2.0}");
  EXPECT_EQ(host::repr(form.constant), "2.0");
  const Node product = tree(R"({"type": "binop", "op": "*", "left": {"type": "name", "value": "y"}, "right": )" +
                            sum_of_z() + "}");
  EXPECT_EQ(semantic_message([&] { f.gen._accumulate_sum_to_dict(product, EvalEnv()); }),
            "Unsupported nonlinear term: y * sum(i in 1..3) z[i] multiplies two expressions over decision variables, "
            "which is not linear.");
}

// A name nothing defines would silently lose its term: it is reported instead.
TEST(LinearForms, UnknownNamesAreReportedAndIteratorValuesAreConstants) {
  ObjectiveFixture f;
  EvalEnv env;
  env.set("k", Value(3));
  // A bound text has no numeric value and adds 0.0 to the constant, without an error.
  env.set("s", Value("text"));
  EXPECT_EQ(testing::semantic_message([&] { f.gen._accumulate_sum_to_dict(name_node("nobody"), env); }),
            "Parameter or variable 'nobody' with indices None not found in environment.");
  EXPECT_EQ(host::repr(f.gen._accumulate_sum_to_dict(name_node("k"), env, Value(-1)).constant), "-3.0");
  EXPECT_EQ(host::repr(f.gen._accumulate_sum_to_dict(name_node("s"), env).constant), "0.0");
}

// A sum term whose column the registry does not hold would vanish from the row: it is
// reported instead, wherever the sum stands.
TEST(LinearForms, ATermOfAColumnNoOneHoldsIsReportedNotDropped) {
  ObjectiveFixture f;
  // Replaces the lookup so that each reference to z resolves to a variable called "ghost", a name
  // that was not registered.
  f.gen._resolve_param_value = [](const std::string&, const host::Items*, const EvalEnv&, bool) {
    return LookupResult{true, Value("ghost"), false};
  };
  EXPECT_EQ(semantic_message([&] { f.gen._accumulate_sum_to_dict(tree(sum_of_z()), EvalEnv()); }),
            "Variable 'ghost' not found in environment.");
  EXPECT_EQ(semantic_message([&] { f.build("minimize", sum_of_z()); }), "Variable 'ghost' not found in environment.");
}

// A product is evaluated as any expression: its lookups ask for data, never for a zero in
// place of data that is missing.
TEST(LinearForms, ProductsReadDataAsEverywhereElse) {
  ObjectiveFixture f;
  std::vector<bool> flags;
  // Records the last argument of each lookup and answers 2.0 as data, so p and q need no
  // declaration. The product is then 2.0 * 2.0, with one flag from each factor.
  f.gen._resolve_param_value = [&flags](const std::string&, const host::Items*, const EvalEnv&, bool zero) {
    flags.push_back(zero);
    return LookupResult{false, Value(2.0), false};
  };
  const Node product = tree(R"({"type": "binop", "op": "*", "left": {"type": "name", "value": "p"},
                                "right": {"type": "name", "value": "q"}})");
  EXPECT_EQ(host::repr(f.gen._accumulate_sum_to_dict(product, EvalEnv()).constant), "4.0");
  EXPECT_EQ(flags, (std::vector<bool>{false, false}));
}

// The generator's own resolver stays recognised through evaluations of products: the
// lookups' fast paths depend on recognising it, and a resolver wrapped once more at every
// evaluation would make each lookup slower than the last.
TEST(LinearForms, TheOwnResolverIsRecognisedAfterEvaluations) {
  ObjectiveFixture f;
  // Checked before any evaluation, so a failure inside the loop can be put down to the evaluation
  // itself.
  ASSERT_TRUE(f.gen._resolves_by_default());
  const Node product = tree(R"({"type": "binop", "op": "*", "left": {"type": "number", "value": 2},
                                "right": {"type": "number", "value": 3}})");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(host::repr(f.gen._accumulate_sum_to_dict(product, EvalEnv()).constant), "6.0");
    EXPECT_TRUE(f.gen._resolves_by_default()) << "after evaluation " << round;
  }
}

TEST(LinearForms, SumTermEnvironmentsBindIteratorValues) {
  ObjectiveFixture f;
  EvalEnv outer;
  outer.set("k", Value(7));
  const host::Items values{Value(2), Value::list({Value(1), Value("a")})};
  // Names and values are paired by position: i gets 2, r gets the list, and the third name has no
  // value and stays out of the environment. Because r is also named in the fourth argument, its
  // list is bound as a tuple. An empty filter keeps the term.
  auto [env, include] = f.gen._should_include_sum_term({"i", "r", "unbound"}, values, {"r"}, outer, Value(), Node());
  EXPECT_TRUE(include);
  EXPECT_EQ(host::repr(env.to_value()), "{'k': 7, 'i': 2, 'r': (1, 'a')}");
  // The bindings went into a new environment; the outer one still holds k alone, so one term's
  // values cannot leak into the next.
  EXPECT_EQ(outer.size(), 1u);
  const Node i_is_3 = tree(R"({"type": "binop", "op": "==", "sem_type": "boolean",
      "left": {"type": "name", "value": "i"}, "right": {"type": "number", "value": 3}})");
  // i is bound to 2, so the filter i == 3 is false. The second value has no name to go with it and
  // is ignored.
  include = f.gen._should_include_sum_term({"i"}, values, {}, outer, i_is_3, Node()).second;
  EXPECT_FALSE(include);
  EXPECT_THROW(f.gen._should_include_sum_term({"i"}, values, {}, outer, tree(R"({"type": "no_such_kind"})"), Node()),
               host::Exception);
  // i is declared as a tuple iterator here, but its value is the plain number 2, which cannot be
  // turned into a tuple.
  EXPECT_THROW(f.gen._should_include_sum_term({"i"}, values, {"i"}, outer, Value(), Node()), host::TypeError);
}

TEST(LinearForms, SumFiltersAndComparisonBodies) {
  ObjectiveFixture f;
  const Node filtered = tree(sum_of_z(R"({"type": "binop", "op": ">=", "sem_type": "boolean",
      "left": {"type": "name", "value": "i"}, "right": {"type": "number", "value": 2}})"));
  LinearForm form;
  form = f.gen._accumulate_sum_to_dict(filtered, EvalEnv());
  // The term for i = 1 is missing from the map altogether, not present with a zero.
  EXPECT_EQ(host::repr(form.coefs.to_value()), "{'z_2': 1.0, 'z_3': 1.0}");
  // A filter that cannot be evaluated is a fault: neither keeping nor dropping the term.
  const Node failing_filter = tree(sum_of_z(R"({"type": "no_such_kind"})"));
  EXPECT_THROW(f.gen._accumulate_sum_to_dict(failing_filter, EvalEnv()), host::Exception);
}

}  // namespace
}  // namespace zolmo
