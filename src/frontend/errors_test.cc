// Faults of model and data texts: their messages and repair hints, on the line of the fault.
#include <gtest/gtest.h>

#include <string>

#include "frontend/compiler.h"
#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo::frontend {
namespace {

// One row of a fault table: a model, its data, and the message and line that checking them must
// give. expect_faults walks such rows and gets each fault through fault_of. The model and the
// message are owned strings, because some rows build them by joining pieces. The data is a
// borrowed pointer, so text that a row takes from a local string with c_str() must outlive the
// call that reads the table.
struct Fault {
  std::string model;
  // An empty text is a different input from nullptr. For the model "int n;" an empty data text
  // gives "not found in .dat file", while nullptr gives "no data file was given", so a row has to
  // pick the one whose message it expects.
  const char* data;     // nullptr: no data text
  // Compared for full equality once the hint is cut off, so rewording a message in the front end
  // breaks its rows here. The expected text must not hold " Hint: " itself, since the cut is made
  // at the first one.
  std::string message;  // the message without its repair hint
  int line;
};

// When the message has no hint, find returns npos and substr(0, npos) yields the whole message, so
// a fault raised without a hint is compared as it stands.
std::string without_hint(const std::string& message) { return message.substr(0, message.find(" Hint: ")); }

// The fault the front end raises for a model and its data (nullptr: no data); none when it
// accepts them.
std::optional<SemanticError> fault_of(const std::string& model, const char* data) {
  // Only a SemanticError counts as the front end refusing its input. An exception of another type
  // passes through and fails the running test, instead of being mistaken for a refusal or an
  // acceptance.
  try {
    // The pointer is tested before a string_view is made of it, because building one from nullptr
    // is undefined. The nullopt arm keeps "no data" apart from an empty data text. The length is
    // found from the terminating null character, so a row's data cannot hold a null byte.
    OPLCompiler().check(model, data ? std::optional<std::string_view>(data) : std::nullopt);
  } catch (const SemanticError& e) {
    // Copies the exception into the result, since the object that e refers to does not last beyond
    // the handling of the exception.
    return e;
  }
  // Reached only when check returned normally, so an empty optional means that the model and its
  // data were accepted.
  return std::nullopt;
}

// Runs the rows in order and compares message and line. The fatal assertion inside returns from
// this function alone: rows after an accepted model go unchecked, but the calling test carries on
// with its next statement. A wrong message or line is a non-fatal failure, and the loop goes on to
// the next row.
void expect_faults(const std::vector<Fault>& faults) {
  for (const Fault& f : faults) {
    // Adds the model to any failure reported below. Every row fails at the same source lines of
    // this helper, so the trace is what tells the rows apart.
    SCOPED_TRACE(f.model);
    const std::optional<SemanticError> e = fault_of(f.model, f.data);
    // This has to be fatal: the checks below dereference e, which is empty when the model was
    // accepted.
    ASSERT_TRUE(e) << "accepted";
    EXPECT_EQ(without_hint(e->message()), f.message);
    EXPECT_EQ(host::repr(e->lineno()), std::to_string(f.line));
  }
}

TEST(FrontendErrors, SyntaxFaults) {
  // Some rows also fix which fault wins. The empty model with the data "n = 1" must report the
  // missing ';' of the data, not that 'n' is undeclared, so the data's syntax is judged before its
  // names. A byte outside UTF-8 is refused even inside a comment. The number row uses
  // -9223372036854775809, one below the least 64-bit integer, and the message quotes the digits
  // without their sign.
  expect_faults({
      {"int n = 5\nfloat c = 1;", nullptr, "Syntax error: missing ';' after '5' (before 'float')", 1},
      {"\n{int} S = 1..3;", nullptr,
       "Syntax error at or near token '..': a range lo..hi stands only in a range declaration, a dvar's bounds or an "
       "iterator",
       2},
      {"dvar float+ x;\nminimize x\nsubject to { x >= 1; }", nullptr,
       "Syntax error: missing ';' after 'x' (before 'subject to')", 2},
      {"dvar float x;\nminimize sum(i in 1..2 x;", nullptr, "Syntax error at or near token 'x': expected ')'", 2},
      {"dvar float x;\nsubject to {\n  x >= 1;\n", nullptr, "Syntax error at end of file", 3},
      {"", "n = 1", "Syntax error in .dat file at end of file: expected ';'", 1},
      {"dvar float x;\nminimize x;\nminimize x;", nullptr,
       "Syntax error at or near token 'minimize': a model has one objective at most", 3},
      {"dvar float x;\nsubject to { x >= 1; }\nint n = 3;", nullptr,
       "Syntax error at or near token 'int': nothing may follow the constraint block", 3},
      {"int n = 1 subject\n to { }", nullptr, "Syntax error: missing ';' after '1' (before 'subject to')", 1},
      {"dvar float x; subject to { x < 1 == 2; }", nullptr,
       "Syntax error at or near token '==': comparisons chain only in a two-sided bound, lo <= e <= hi", 1},
      {"dvar float x; subject to { x <= 1 <= 2 <= 3; }", nullptr,
       "Syntax error at or near token '<=': comparisons chain only in a two-sided bound, lo <= e <= hi", 1},
      {"dvar float x;\nsubject to { 1 <= x >= 5; }", nullptr,
       "Syntax error at or near token '>=': comparisons chain only in a two-sided bound, lo <= e <= hi", 2},
      {"dvar float x; subject to {\n (0 <= x <= 2) || x >= 5; }", nullptr,
       "Syntax error at or near token '<=': a two-sided bound lo <= e <= hi stands only as a constraint of its own", 2},
      {"int n = 99999999999999999999;", nullptr,
       "Syntax error at or near token '99999999999999999999': number out of range", 1},
      {"float f = 1e999;", nullptr, "Syntax error at or near token '1e999': number out of range", 1},
      {"dvar float x[5];", nullptr, "Syntax error at or near token '5'", 1},
      {"param int n = 1;", nullptr, "Syntax error at or near token 'param'", 1},
      {"dvar float x; subject to { forall(i in 1..2) }", nullptr, "Syntax error at or near token '}'", 1},
      // nothing where a statement or an expression belongs
      {"dvar float x;\nsubject to {\n  forall(i in 1..2);\n}", nullptr,
       "Syntax error at or near token ';': the forall has no statement", 3},
      {"dvar float x;\nsubject to { x >= 1; ; }", nullptr, "Syntax error at or near token ';': the statement is empty",
       2},
      {"dvar float x;\nmaximize;", nullptr, "Syntax error at or near token ';': the objective has no expression", 2},
      {"dvar float x[1..2];\nsubject to {\n  forall(i in 1..2) x[i] <= 5, x[i] >= 1;\n}", nullptr,
       "Syntax error at or near token ',': a forall over more than one statement takes braces", 3},
      // keywords where a name belongs
      {"int sum = 3;", nullptr, "Syntax error at or near token 'sum': 'sum' is a keyword and cannot be a name", 1},
      {"float\nin = 3;", nullptr, "Syntax error at or near token 'in': 'in' is a keyword and cannot be a name", 2},
      {"dvar float x;\nsubject to { forall(range in 1..2) x >= 1; }", nullptr,
       "Syntax error at or near token 'range': 'range' is a keyword and cannot be a name", 2},
      {"dvar float x;\nminimize sum(in 1..2) x;", nullptr, "Syntax error at or near token 'in': expected a name", 2},
      // the type and the name of a declaration
      {"dvar x;", nullptr, "Syntax error at or near token 'x': the type is missing", 1},
      {"dvar float x;\ndexpr tot = x + 1;", nullptr, "Syntax error at or near token 'tot': the type is missing", 2},
      {"dvar real x;", nullptr, "Syntax error at or near token 'real': 'real' is no type of a dvar", 1},
      {"dvar string s;", nullptr, "Syntax error at or near token 'string': 'string' is no type of a dvar", 1},
      {"dvar int + x;", nullptr, "Syntax error at or near token '+': the type 'int+' is written without a space", 1},
      {"int max-load = 3;", nullptr, "Syntax error at or near token '-': a name holds letters, digits and '_' only", 1},
      {"int n = 1;\nm = 2;", nullptr, "Syntax error at or near token 'm': a declaration starts with its type", 2},
      {"nbItems = 10;\ncapacity = 269;", nullptr,
       "Syntax error at or near token 'nbItems': this reads like data, and a model declares 'nbItems' with its type",
       1},
      {"int n = ...;", "n = ;", "Syntax error in .dat file at or near token ';'", 1},
      {"int n = ...;", "\nn = 1..2.5;", "Syntax error in .dat file at or near token '2.5': range bounds must be integers", 2},
      {"int n = ...;", "n = -9223372036854775809;",
       "Syntax error in .dat file at or near token '9223372036854775809': number out of range", 1},
      {"int n = ...;", "n = #[\"a\": 1, \"a\": 2]#;", "Syntax error in .dat file at or near token '\"a\"': the key 'a' appears twice", 1},
      {"int n = ...;", "param n = 1;", "Syntax error in .dat file at or near token 'n': expected '='", 1},
      {"minimize 0;\n// caf\xe9", nullptr, "Illegal character '\\xe9': the text is not UTF-8", 2},
      {"int n = ...;", "n = 1; /* \xe9t\xe9 */", "Illegal character in .dat file: '\\xe9': the text is not UTF-8", 1},
      {"int n = ...;", "n = 1;\nn = 2;", "Data for 'n' is given more than once.", 2},
  });
}

// The hint names the real fault: a missing token or a file in another encoding, not the
// table's advice on unsupported constructs or escaped JSON.
TEST(FrontendErrors, MissingTokensAndForeignBytesCarryTheirOwnHint) {
  // Each pair is a model and its complete hint, from the word "Hint:" to the last character.
  // Rewording one of these hints in the front end means rewording it here too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dvar float x;\nminimize sum(i in 1..2 x;",
       "Hint: insert the missing ')' before this token, or write the construct as grammars/Zolmo grammar.md shows."},
      {"dvar float x;\nminimize sum(in 1..2) x;",
       "Hint: a name is missing before this token: write the construct as grammars/Zolmo grammar.md shows."},
      {"// caf\xe9", "Hint: save the file in the UTF-8 encoding (it holds a byte of another encoding, such as Latin-1)."},
  };
  // Does not go through expect_faults, because that helper throws the hint away and the hint is
  // what is checked here.
  for (const auto& [model, hint] : cases) {
    try {
      // None of these models needs data, so the fault must come from the model text alone.
      OPLCompiler().check(model, std::nullopt);
      // Non-fatal, so one accepted model does not keep the remaining pairs from being checked.
      ADD_FAILURE() << "accepted " << model;
    } catch (const SemanticError& e) {
      // Adding 1 steps over the space before "Hint:". If a message has no hint, find returns npos,
      // and npos + 1 wraps round to 0: the whole message is then compared with the hint, and the
      // failure shows the message in full.
      EXPECT_EQ(e.message().substr(e.message().find(" Hint: ") + 1), hint);
    }
  }
}

TEST(FrontendErrors, NamesAndDeclarations) {
  // Several rows refuse input that could otherwise pass with a wrong meaning. The data "c = {6, 6,
  // 3}" for c[1..2] would shrink as a set to 6 and 3, exactly two values for two positions, so a
  // count could not catch it. A value in the data for a name that already has one in the model, as
  // in "int n = 1;" with "n = 2;", counts as given twice and does not override the first.
  expect_faults({
      {"dvar float x;\nminimize x + y;", nullptr, "Undeclared symbol 'y'", 2},
      {"int n = 1;", "\nq = 2;", "Undeclared symbol 'q' in .dat file", 2},
      {"int n = 1;\nfloat n = 2;", nullptr, "Duplicate declaration of 'n': it is already declared on line 1", 2},
      {"float a = b + 1;\nfloat b = 2;", nullptr, "Undeclared symbol 'b': it is declared on line 2, after its use", 1},
      {"{T} S = ...;\ntuple T { int a; }", nullptr, "Undeclared symbol 'T': it is declared on line 2, after its use", 1},
      {"float a = 1;\nfloat b = b + a;", nullptr, "Undeclared symbol 'b': its own declaration uses it", 2},
      // data missing from the data text, or no data text at all
      {"int n;", "",
       "Parameter 'n' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as external "
       "if intended.",
       1},
      {"int n;", nullptr,
       "Parameter 'n' declared in .mod, and no data file was given. Add '= ...;' to explicitly declare it as external "
       "if intended.",
       1},
      {"\nfloat c[1..2] = ...;", "", "Parameter 'c' declared with '= ...' in .mod but not found in .dat file.", 2},
      {"\nfloat c[1..2] = ...;", nullptr, "Parameter 'c' declared with '= ...' in .mod, and no data file was given.", 2},
      {"{string} S = ...;", nullptr, "Set 'S' declared in .mod, and no data file was given.", 1},
      {"tuple T { int a; } {string} I = {\"a\"}; T t[I];", nullptr, "Set 't' declared in .mod, and no data file was given.", 1},
      {"range R = ...;", "", "Range 'R' declared in .mod but not found in .dat file.", 1},
      {"int n = 1;", "n = 2;", "Data for 'n' is given more than once.", 1},
      {"{int} K = {1};", "K = {2};", "Data for 'K' is given more than once.", 1},
      {"dvar float x;", "x = 2;", "Unsupported data for 'x': only parameters, sets, ranges and tuple arrays take data", 1},
      {"int n = ...;", "n = 2.5;", "Type mismatch in data for 'n': expected int, got 2.5", 1},
      {"float c[1..3] = ...;", "c = [1, \"a\", 3];", "Type mismatch in data for 'c': expected float, got 'a'", 1},
      {"int d[1..2][1..2] = ...;", "d = [[1, 2], [3, 4.5]];", "Type mismatch in data for 'd': expected int, got 4.5", 1},
      {"{string} S = ...;", "S = {\"a\", 1};", "Type mismatch in data for 'S': expected string, got 1", 1},
      {"tuple T { string a; int b; } {T} S = ...;", "S = {<\"a\", 1, 2>};",
       "Type mismatch in data for 'S': expected a tuple of type T, got ('a', 1, 2)", 1},
      {"range R = ...;", "R = 5;", "Unsupported data for range 'R': write R = lo..hi;", 1},
      {"int n = ...;", "n = 1..2;", "Unsupported data for 'n': lo..hi is data only for a range or a set of numbers", 1},
      {"{string} S = {\"a\", \"b\"}; tuple T { string a; string b; } {T} A = ...; float c[A] = ...;",
       "A = {<\"a\", \"b\">}; c = [1, 2];", "Parameter 'c' has 2 items but declared set 'A' has 1 elements.", 1},
      // A set drops repeated values: written for an array it would shift the values after them.
      {"float c[1..2] = ...;", "c = {6, 6, 3};",
       "Unsupported data for 'c': an array takes [...] or #[...]#, not a set {...}, which drops repeated values", 1},
      {"tuple T { int a; } {string} I = {\"a\"}; T t[I] = ...;", "t = {<1>};",
       "Unsupported data for 't': a tuple array takes [<...>, ...]", 1},
      {"int n = 2.5;", nullptr, "Type mismatch in initializer of 'n': expected int, got 2.5", 1},
      {"int+ n = 3;", nullptr, "Unsupported parameter type 'int+': int+ and float+ are types of decision variables", 1},
      {"float c[i in 1..3] = ...;", nullptr,
       "Unsupported array declaration 'c[i in ...]': a parameter's dimensions are sets or ranges alone", 1},
      {"int n = 1; float c[n] = [1];", nullptr, "Unsupported dimension 'n': it is neither a range nor a set", 1},
      {"float c[1..2] = [1, 2, 3];", nullptr, "Parameter 'c' has 3 items but dimension 1 has 2 positions", 1},
      {"float c[1..2][1..3] = [[1, 2, 3],\n [4, 5]];", nullptr, "Parameter 'c' has 2 items but dimension 2 has 3 positions",
       2},
      {"dvar float x; int n = x + 1;", nullptr, "Unsupported initializer for 'n': x", 1},
      {"tuple T { float a; } T t[1..2];", nullptr,
       "Unsupported tuple array 't': index it by one set of numbers, strings or tuples declared before it with its "
       "type, e.g. {string}",
       1},
      {"tuple T { int a; T b; }", nullptr,
       "Unsupported field type 'T' of field 'b' in tuple type 'T': fields are int, float, string or boolean", 1},
      {"dexpr float d[1..2] = 1;", nullptr, "Unsupported dexpr 'd': name the iterator of every dimension, e.g. d[i in I]", 1},
  });
}

// Builds the full message for a refused name, so the tables below differ only in the name, its
// position and its line. It carries no hint, as expect_faults compares messages without theirs.
std::string reserved(const std::string& name) {
  return "Unsupported name '" + name + "': it is reserved by the generated script";
}

// A map key outside its index set would be read by nothing and its value lost; members of
// the set, of a range, and tuple keys that span positions are accepted.
TEST(FrontendErrors, MapKeysOutsideTheirIndexSet) {
  const std::string decls = "{string} S = {\"S1\", \"S2\"};\nrange R = 1..2;\nfloat s[S] = ...;\n"
                            "float r[R] = ...;\nfloat d[S][R] = ...;\nfloat i[3..4] = ...;\n";
  // Valid data for s, r and i. It leaves d out, so that a case can append its own value for d and
  // have that be the only thing that can go wrong. The line end at the close lets the next
  // assignment be joined directly.
  const std::string fine = "s = #[\"S1\": 1, \"S2\": 2]#;\nr = #[1: 1, 2: 2]#;\ni = #[3: 1, 4: 2]#;\n";
  // The same without i, for the case that gives i a bad key. Appending a second i to the text
  // above would be refused as data given twice instead.
  const std::string fine_but_i = "s = #[\"S1\": 1, \"S2\": 2]#;\nr = #[1: 1, 2: 2]#;\n";
  // The map for s has the unknown key "S4" and also lacks "S2". The expected fault is about "S4",
  // so a key outside the set must be reported ahead of a missing value. The other parameters take
  // plain lists that fit, two values or two rows of two.
  const std::string key_of_set = "s = #[\"S1\": 1, \"S4\": 5]#;\nr = [1, 2];\nd = [[1, 2], [3, 4]];\ni = [1, 2];";
  // The same for a range: 3 lies outside 1..2 and position 2 has no value, and the fault must name
  // the key 3.
  const std::string key_of_range = "s = [1, 2];\nr = #[1: 1, 3: 2]#;\nd = [[1, 2], [3, 4]];\ni = [1, 2];";
  // The bad key sits in the inner map. Keys at that depth belong to the second dimension, so 0 is
  // judged against R and the message names 'R', not 'S'.
  const std::string nested_key = fine + "d = #[\"S1\": #[1: 1, 0: 2]#]#;";
  // A tuple key gives one part to each dimension. <"S2", 2> fits, while in <"S3", 1> the first
  // part is no member of S. The message quotes the part 'S3' alone, not the whole tuple.
  const std::string tuple_key = fine + "d = #[<\"S2\", 2>: 1, <\"S3\", 1>: 2]#;";
  // The tuple <"S1"> is a different value from the text "S1", so it is refused although its single
  // field is a member of S. The message shows it as ('S1',).
  const std::string one_field_key = "s = #[<\"S1\">: 1, <\"S2\">: 2]#;\nr = [1, 2];\nd = [[1, 2], [3, 4]];\ni = [1, 2];";
  // The dimension 3..4 has no name of its own, so the message must print the bounds where it would
  // otherwise print the name of a set or range.
  const std::string literal_range = fine_but_i + "d = #[\"S1\": [1, 2], \"S2\": [3, 4]]#;\ni = #[5: 1]#;";
  // The faults name the declaration's line (its data's line is in the text).
  expect_faults({
      {decls, key_of_set.c_str(), "Data for 's' has the key 'S4', which is not a member of 'S'.", 3},
      {decls, key_of_range.c_str(), "Data for 'r' has the key 3, which is not a member of 'R'.", 4},
      {decls, nested_key.c_str(), "Data for 'd' has the key 0, which is not a member of 'R'.", 5},
      {decls, tuple_key.c_str(), "Data for 'd' has the key 'S3', which is not a member of 'S'.", 5},
      // A tuple of one field is no member of a set of texts, and indexes no more than one
      // dimension.
      {decls, one_field_key.c_str(), "Data for 's' has the key ('S1',), which is not a member of 'S'.", 3},
      {decls, literal_range.c_str(), "Data for 'i' has the key 5, which is not a member of 3..4.", 6},
  });
  // Two spellings of the same 2 by 2 table that must be accepted: a map holding a list for "S1"
  // and a map for "S2", and a flat map with tuple keys. Their keys are deliberately out of order,
  // such as 2 before 1, because a key and not its place decides the position. Both fill all four
  // positions, so no missing value can interfere.
  for (const std::string& d :
       {std::string("d = #[\"S1\": [1, 2], \"S2\": #[2: 4, 1: 3]#]#;"),
        std::string("d = #[<\"S1\", 1>: 1, <\"S2\", 2>: 4, <\"S1\", 2>: 0, <\"S2\", 1>: 0]#;")}) {
    // Shows which of the two spellings was refused, since both share the assertion below.
    SCOPED_TRACE(d);
    // The prepared text supplies s, r and i, and d completes it, so every parameter declared with
    // "= ..." has a value.
    EXPECT_NO_THROW(OPLCompiler().check(decls, fine + d));
  }
}

// A refused name must be caught wherever a model can introduce one. The first batch tries many
// names in one position, a parameter declaration; the second tries other positions.
TEST(FrontendErrors, ReservedNamesAreRefused) {
  // Filled by the loop and checked in one go. The rows own their model text, so the temporary
  // strings that build them need not outlive the loop.
  std::vector<Fault> faults;
  // The names go into an otherwise plain declaration, for example "int len = 1;", so the name is
  // the only possible cause of the refusal. Some are whole words such as "for" and "np"; others,
  // such as "cmp_b12_y" and "xor_flag2", carry numbers or endings like those of numbered helper
  // names.
  for (const char* name : {"sense", "np", "results_container", "model", "gp", "GRB", "AttributeError", "len", "zip",
                           "for", "None", "_x", "_safe_get", "ModelError", "TypeError", "cmp_b12_y", "xor_flag2",
                           "implication_flag_c1"}) {
    // The loop's name appears twice, in the declaration and in the expected message. The line is 1
    // because the model has a single line.
    faults.push_back({std::string("int ") + name + " = 1;", nullptr, reserved(name), 1});
  }
  // A fatal failure in here ends only this call; the second table below is still checked.
  expect_faults(faults);
  expect_faults({
      {"int S_index = 1;\n{string} S = {\"a\"};", nullptr, reserved("S_index"), 1},
      {"tuple T { string from; }", nullptr, reserved("from"), 1},
      {"dvar float x;\nminimize sum(print in 1..2) x;", nullptr, reserved("print"), 2},
      {"dvar float x; subject to {\nlambda: x >= 1; }", nullptr, reserved("lambda"), 2},
      {"int i = 1; dvar float x;\nminimize sum(i in 1..2) x;", nullptr,
       "Unsupported iterator name 'i': it is also the name of a declaration", 2},
      {"dvar float x; subject to { forall(i in 1..2)\n forall(i in 1..3) x >= i; }", nullptr,
       "Unsupported iterator name 'i': an enclosing iterator has the same name", 2},
  });
}

// Covers faults that appear once the text has parsed: types in arithmetic and comparisons, kinds
// of index, bounds of ranges, function calls and tuple fields. Messages quote the offending
// expression as the front end prints it, so a change in how expressions are printed shows up here
// too.
TEST(FrontendErrors, ExpressionsAndStatements) {
  expect_faults({
      {"dvar float x;\nminimize x + \"a\";", nullptr, "Type mismatch in arithmetic: x + \"a\"", 2},
      {"dvar float x; subject to { x <= \"a\"; }", nullptr, "Type mismatch in comparison: x <= \"a\"", 1},
      // A member "1" of a set of texts is no position of a range, and 1 no member of the set.
      {"{string} S = {\"1\"}; float w[1..2] = [1, 2]; dvar float x;\nminimize sum(s in S) w[s] * x;", nullptr,
       "Type mismatch in index: w[s]: s is a string, but the dimension it indexes holds numbers", 2},
      {"{string} S = {\"1\", \"2\"}; dvar float+ y[S];\nsubject to { y[1] >= 1; }", nullptr,
       "Type mismatch in index: y[1]: 1 is a number, but the dimension it indexes holds strings", 2},
      // A plain set of texts alone, from the model or from the data, is typed by its members.
      {"set U = {\"1\", \"2\"}; float d[1..2] = [5, 7]; dvar float x;\nminimize sum(u in U) d[u] * x;", nullptr,
       "Type mismatch in index: d[u]: u is a string, but the dimension it indexes holds numbers", 2},
      {"set U = ...; dvar float+ y[U];\nsubject to { y[1] >= 1; }", "U = {\"1\", \"2\"};",
       "Type mismatch in index: y[1]: 1 is a number, but the dimension it indexes holds strings", 2},
      {"dvar float x; subject to {\n  x + 1;\n}", nullptr, "Condition does not evaluate to boolean: x + 1", 2},
      {"dvar float x; subject to { forall(i in 1..2 : i + 1) x >= i; }", nullptr,
       "Condition does not evaluate to boolean: i + 1", 1},
      {"dvar float x; subject to { !x; }", nullptr, "Condition does not evaluate to boolean: x", 1},
      {"dvar float x[1..2]; subject to { forall(i in 1..2 : x[i] >= 1) x[i] <= 2; }", nullptr,
       "A filter may not reference decision variables: x[i] >= 1", 1},
      {"dvar float x; minimize (x >= 1 ? 1 : 0);", nullptr,
       "The condition of a conditional expression may not reference decision variables: write the choice as logical "
       "constraints.",
       1},
      {"dvar float x[1..4];\nminimize x[minl(3, 4)];", nullptr, "Unsupported index expression type: minl in minl(3, 4)", 2},
      {"dvar float x[1..2]; float c[1..2] = [1, 2];\nminimize x[c[1]];", nullptr,
       "Unsupported index expression type: indexed_name in c[1]", 2},
      {"dvar float x[1..2]; dvar float y;\nminimize x[y];", nullptr,
       "Unsupported index expression type: decision variable in y", 2},
      {"dvar float x[1..2];\nminimize x[4 / 2];", nullptr, "Unsupported index expression type: division in 4 / 2", 2},
      {"dvar float x[1..2];\nminimize x[1, 2];", nullptr, "Wrong number of indices for 'x': it has 1 dimension(s), 2 given", 2},
      {"{string} S = {\"a\"};\nminimize S;", nullptr, "Unsupported use of 'S': it is not a value (index it, or iterate over it)", 2},
      {"range R = 1..2.5;", nullptr, "Range bounds must be integer-valued: 2.5", 1},
      {"float n = 2; range R = 1..n;", nullptr, "Range bounds must be integer-valued: 'n' is a float parameter", 1},
      {"int n = 5; range R = 1..n / 2;", nullptr, "Range bounds must be integer-valued: n / 2 is 2.5", 1},
      {"int n = 7; dvar float x[1..9];\nminimize sum(i in 1..n / 2) x[i];", nullptr,
       "Range bounds must be integer-valued: n / 2 is 3.5", 2},
      {"float c[1..2] = [1, 2]; dvar float x[1..9];\nminimize sum(i in 1..c[2]) x[i];", nullptr,
       "Unsupported range bound expression: c[2]", 2},
      {"float a = -2; dvar float x; minimize abs(a) * x;", nullptr, "Unsupported function 'abs'", 1},
      {"float value[1..2] = [3, 4]; dvar float x;\nminimize sum(i in 1..2) value(i) * x;", nullptr,
       "Unsupported function 'value': 'value' is an array", 2},
      // The functions the language has take data alone.
      {"dvar float x; dvar float y;\nmaximize minl(x, 2 * y);", nullptr,
       "Unsupported nonlinear term: minl(x, 2 * y) takes the smallest of expressions over decision variables, which "
       "is not linear.",
       2},
      {"dvar float+ x;\nminimize sqrt(x + 1);", nullptr,
       "Unsupported nonlinear term: sqrt(x + 1) takes the square root of an expression over decision variables, "
       "which is not linear.",
       2},
      {"dvar float x; minimize max(x, 1);", nullptr,
       "Unsupported function 'max': use maxl(a, b, ...) for the largest of values", 1},
      {"float a = 1 / (2 - 2);", nullptr, "Division by zero in 1 / (2 - 2)", 1},
      {"int n = 0;\nrange R = 1..10 / n;", nullptr, "Division by zero in 10 / n", 2},
      // A range over an earlier iterator is read for each of its values, in whole numbers:
      // what it reads must be a number for every value, and a named range stands for its
      // upper end only there.
      {"{float} F = {1.5, 2};\ndvar float x;\nsubject to { forall(f in F)\n forall(j in 1..f + 1) x >= j; }", nullptr,
       "Range bounds must be integer-valued: 'f' takes values that need not be whole numbers (iterate over a range or "
       "an {int} set)",
       4},
      {"boolean b = true; dvar float x;\nminimize sum(i in 1..2, j in i..i + b) x;", nullptr,
       "Range bounds must be integer-valued: 'b' is a boolean parameter", 2},
      {"dvar float x;\nminimize sum(i in 1..2, j in i..1e30) x;", nullptr,
       "Unsupported range bound expression: 1e+30 overflows", 2},
      {"int n = 0; dvar float x;\nminimize sum(i in 1..2, j in i..3 / n) x;", nullptr, "Division by zero in 3 / n", 2},
      {"range R = 1..3; dvar float x;\nminimize sum(j in 1..R) x;", nullptr,
       "Unsupported use of 'R': it is not a value (index it, or iterate over it)", 2},
      {"range R = 1..3; float c[R] = [1, 2, 3]; dvar float x;\nminimize sum(i in R, j in i..c[R]) x;", nullptr,
       "Unsupported use of 'R': it is not a value (index it, or iterate over it)", 2},
      {"{string} S = {\"a\"}; dvar float x;\nminimize sum(s in S, j in s..3) x;", nullptr,
       "Type mismatch in arithmetic: s..3", 2},
      {"tuple A { int lo; } {A} S = {<1>}; dvar float x;\nminimize sum(a in S, j in a.lo..3) x;", nullptr,
       "Unsupported range bound expression: a.lo", 2},
      {"tuple A { int a; int b; } {A} S = {<1, 2>}; dvar float x;\nminimize sum(<p, q> in S) x;", nullptr,
       "Unsupported tuple pattern in iterator '<p, q> in...': iterate with one name and read its fields, e.g. sum(a in "
       "Arcs) cost[a] * x[a.src]",
       2},
      {"tuple A { int a; } {A} S = {<1>}; dvar float x;\nminimize sum(s in S) s.b * x;", nullptr,
       "Unknown field 'b' of tuple type 'A' in s.b", 2},
      {"dvar float x; int n = 1;\nminimize n.a;", nullptr, "Unsupported field access 'n.a': n is not a tuple", 2},
  });
}

// A fault, where it is, and a word of the hint it should get: a fault of the data names the
// data file (or the data text) and its line beside the declaration's model line; a typo
// gets the keyword or the name it resembles, and other faults keep the table's hint.
struct PlacedFault {
  // An owned string, since many rows join a shared set of declarations with a few lines of their
  // own.
  std::string model;
  // As in Fault, nullptr and an empty text are different inputs and lead to different messages.
  const char* data;       // nullptr: no data text
  // Passed on to check as given. With "c.dat" the fault must say "data file c.dat", and with "" it
  // must say "data text".
  const char* data_file;  // how the data is named; "" for data given as text
  std::string where;      // what "Semantic Error (...)" holds
  // Only a beginning, unlike the message in Fault: a row may stop before the end, and what follows
  // is then not checked.
  std::string message;    // how the message begins
  // Looked for after the start of the hint. Leave it empty to say nothing about the hint, not even
  // that there is one.
  std::string hint_word;  // a word of the hint
};

// Checks the text of what() and not message(), because the place of the fault stands in the
// "Semantic Error (...)" head that what() adds. Use it for rows that depend on the data's name and
// line, which expect_faults cannot express.
void expect_placed_faults(const std::vector<PlacedFault>& faults) {
  for (const PlacedFault& f : faults) {
    // The same model appears with several data texts, so the trace needs both to identify a row.
    // The nullptr case is replaced by words, as a null pointer cannot be appended to a string.
    SCOPED_TRACE(f.model + " | " + (f.data ? f.data : "(no data)"));
    try {
      std::optional<std::string_view> data;
      // Left empty for nullptr, so that a row without data reaches check as "no data" and not as
      // an empty text.
      if (f.data) data = f.data;
      OPLCompiler().check(f.model, data, f.data_file);
      // Runs only if check returned without throwing. It is non-fatal, so the next row is still
      // tried.
      ADD_FAILURE() << "accepted";
    } catch (const SemanticError& e) {
      const std::string text = e.what();
      const std::string head = "Semantic Error (" + f.where + "): " + f.message;
      // Compares as many characters as the head has. If the text is shorter, substr returns what
      // there is, and the comparison fails without throwing.
      EXPECT_EQ(text.substr(0, head.size()), head);
      const std::size_t hint = text.find(" Hint: ");
      if (!f.hint_word.empty()) {
        // Fatal inside a helper: a missing hint ends this call, and the rows after it are not
        // checked.
        ASSERT_NE(hint, std::string::npos);
        // The search begins at the hint, so a word that occurs only in the message does not count.
        // The full text is printed on failure, because the assertion itself would show no more
        // than two positions.
        EXPECT_NE(text.find(f.hint_word, hint), std::string::npos) << text;
      }
    }
  }
}

TEST(FrontendErrors, FaultsNameTheirPlaceAndAHintThatFits) {
  const std::string demand =
      "range R = 1..4;\nfloat dem[R] = ...;\ndvar float+ x[R];\nminimize sum(i in R) dem[i] * x[i];\n";
  const std::string cities = "{string} C = {\"a\", \"b\"};\nrange T = 1..2;\nfloat cost[C][T] = ...;\n";
  // Here the sets come from the data as well, which pushes c down the data text. The line in the
  // data then differs from the line of the declaration, and mixing up the two would show.
  const std::string table = "{string} P = ...;\n{string} M = ...;\nfloat c[P][M] = ...;\n";
  const std::string edges = "tuple E { int a; int b; }\n{E} S = ...;\n";
  const std::vector<PlacedFault> faults = {
      // the data: the model line of the declaration, the data file and its line
      {demand, "// demand\n\n\ndem = [5, 6, 7];", "demand.dat", "Line 2; data file demand.dat, line 4",
       "Parameter 'dem' has 3 items but declared range 'R' expects 4.", ""},
      {demand, "\ndem = [5, 6, 7, 8, 9];", "", "Line 2; data text, line 2",
       "Parameter 'dem' has 5 items but declared range 'R' expects 4.", ""},
      {cities, "cost = [[1, 2], [3]];", "c.dat", "Line 3; data file c.dat, line 1",
       "Parameter 'cost' data length 1 does not match declared dimension 'T' of length 2 at dimension 2.", ""},
      {cities, "cost = #[\"a\": [1, 2]]#;", "c.dat", "Line 3; data file c.dat, line 1",
       "Parameter 'cost' has no value for index ['b', 1].", "entry"},
      {cities, "cost = #[<\"a\", 1>: 1, <\"a\", 2>: 2, <\"b\", 2>: 4]#;", "c.dat", "Line 3; data file c.dat, line 1",
       "Parameter 'cost' has no value for index ['b', 1].", "entry"},
      {cities, "cost = [1, 2];", "c.dat", "Line 3; data file c.dat, line 1",
       "Parameter 'cost' expected a 1D array, got scalar at dimension 2.", ""},
      {"{string} C = {\"a\"};\nfloat d[C] = ...;", "d = #[\"a\": [1]]#;", "d.dat", "Line 2; data file d.dat, line 1",
       "Parameter 'd' declared as 1-D over 'C' expects scalar values per key", ""},
      {"int n = ...;", "\nn = 2.5;", "n.dat", "Line 1; data file n.dat, line 2", "Type mismatch in data for 'n'",
       ""},
      {"int k = 8 / 2;", nullptr, "", "Line 1", "Type mismatch in initializer of 'k': expected int, got 4.0",
       "'/' gives a float whatever its operands): write 4, or declare the name float."},
      {"int n = 3;", "n = 4;", "n.dat", "Line 1; data file n.dat, line 1", "Data for 'n' is given more than once.", ""},
      // a fault inside a value of many lines: the line of the item at fault
      {table, "P = {\"a\", \"b\", \"c\"};\nM = {\"u\", \"v\"};\nc = [\n  [1, 2],\n  [3, 4],\n  [5, \"x\"]\n];", "t.dat",
       "Line 3; data file t.dat, line 6", "Type mismatch in data for 'c': expected float, got 'x'", ""},
      {table, "P = {\"a\", \"b\", \"c\"};\nM = {\"u\", \"v\"}; c = [\n  [1, 2],\n  [3, 4, 5],\n  [6, 7]];", "t.dat",
       "Line 3; data file t.dat, line 4",
       "Parameter 'c' data length 3 does not match declared dimension 'M' of length 2 at dimension 2.", ""},
      {table, "P = {\"a\", \"b\", \"c\"};\nM = {\"u\", \"v\"};\nc = [[1, \"x\"],\n  [3, 4],\n  [5, 6]];", "t.dat",
       "Line 3; data file t.dat, line 3", "Type mismatch in data for 'c': expected float, got 'x'", ""},
      // a repeated member counts once, as the set keeps it
      {edges, "S = {\n  <1, 2>,\n  <1, 2>,\n  <3>\n};", "e.dat", "Line 2; data file e.dat, line 4",
       "Type mismatch in data for 'S': expected a tuple of type E, got (3,)", ""},
      {edges + "{int} I = {1, 2};\nE t[I] = ...;\n", "S = {<1, 2>};\nt = [<1, 2>,\n  <3,\n   \"x\">];", "e.dat",
       "Line 4; data file e.dat, line 4", "Type mismatch in data for 't': expected int, got 'x'", ""},
      // the text before the value holds letters of more than one byte
      {"float d[1..2][1..2][1..2] = ...;",
       "// coût par période\nd = [\n  [[1, 2],\n   [3, 4]],\n  [[5, 6],\n   [7, \"x\"]]\n];", "d.dat",
       "Line 1; data file d.dat, line 6", "Type mismatch in data for 'd': expected float, got 'x'", ""},
      {cities, "cost = #[\n  \"a\": [1, 2],\n  \"z\": [3, 4]\n]#;", "c.dat", "Line 3; data file c.dat, line 3",
       "Data for 'cost' has the key 'z', which is not a member of 'C'.", "correct the key"},
      {cities, "cost = #[\n  \"a\": [1, 2],\n  \"b\": [3,\n    \"x\"]\n]#;", "c.dat",
       "Line 3; data file c.dat, line 4", "Type mismatch in data for 'cost': expected float, got 'x'", ""},
      // the data alone: its place, and the data's line as the line
      {"int n = ...;", "n = 1;\nm = ;", "n.dat", "data file n.dat, line 2",
       "Syntax error in .dat file at or near token ';'", "plain data assignments"},
      {"int n = ...;", "n = 1;\n@", "", "data text, line 2", "Illegal character in .dat file: '@'", "plain"},
      // a string broken by a line end is the fault, not what scanning on from inside it meets
      {"{string} S = ...;", "S = {\"a\nb\", \"c\"};", "s.dat", "data file s.dat, line 1",
       "Unterminated string literal in .dat file", ""},
      {demand, "dem = [1, 2, 3, 4];\ndme = 3;", "demand.dat", "data file demand.dat, line 2",
       "Undeclared symbol 'dme' in .dat file", "'dem'"},
      {"{string} S = {\"s\", \"t\"};\nfloat supply[S] = ...;", "supply = #[\"s\": 5, \"t\": -5,\n  \"s\": 3]#;", "s.dat",
       "data file s.dat, line 2", "Syntax error in .dat file at or near token '\"s\"': the key 's' appears twice",
       "each key of a map once"},
      // typos: the keyword or the name meant
      {"dvr float+ y;\nminimize y;", nullptr, "", "Line 1", "Syntax error at or near token 'dvr'", "'dvar'"},
      {"dvar float+ y;\nminimise y;", nullptr, "", "Line 2", "Undeclared symbol 'minimise'", "'minimize'"},
      {"dvar float+ y[1..2];\nminimise sum(i in 1..2) y[i];", nullptr, "", "Line 2",
       "Syntax error at or near token 'minimise'", "'minimize'"},
      {"dvar float+ y;\nmaximise y + 1;\nsubject to { y <= 1; }", nullptr, "", "Line 2",
       "Syntax error at or near token 'maximise'", "'maximize'"},
      {"dvar float+ y;\nminimize y;\nsubjectto {\n  y >= 1;\n}", nullptr, "", "Line 3",
       "Syntax error at or near token 'subjectto'", "'subject to'"},
      {"dvar flaot y;", nullptr, "", "Line 1", "Syntax error at or near token 'flaot'", "'float'"},
      {"float fixedCost = 3;\ndvar float+ y;\nminimize fixCost * y;", nullptr, "", "Line 3",
       "Undeclared symbol 'fixCost'", "'fixedCost'"},
      {"dvar float+ y[1..2];\nminimize sum(item in 1..2) y[iten];", nullptr, "", "Line 2", "Undeclared symbol 'iten'",
       "'item'"},
      {"{string} M = {\"a\"};\ndvar float+ x[M];\nsubject to {\n  foral(m in M) x[m] >= 1;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token 'foral': only forall and sum take iterators", "'forall'"},
      {"{string} M = {\"a\"};\ndvar float+ x[M];\nminimize summ(m in M) x[m];", nullptr, "", "Line 3",
       "Syntax error at or near token 'summ': only forall and sum take iterators", "'sum'"},
      {"{strng} M = {\"a\"};", nullptr, "", "Line 1", "Undeclared symbol 'strng'", "'string'"},
      // the words of other tools for this language's keywords
      {"dvar bool b;", nullptr, "", "Line 1", "Syntax error at or near token 'bool'", "'boolean'"},
      {"dvar binary b[1..2];", nullptr, "", "Line 1", "Syntax error at or near token 'binary'", "'boolean'"},
      {"dvar integer n;", nullptr, "", "Line 1", "Syntax error at or near token 'integer'", "'int'"},
      {"bool b = ...;", nullptr, "", "Line 1", "Undeclared symbol 'bool'", "'boolean'"},
      {"dvar float x;\nmax sum(i in 1..2) x;", nullptr, "", "Line 2", "Syntax error at or near token 'max'",
       "'maximize'"},
      {"dvar float x;\nmin x;", nullptr, "", "Line 2", "Undeclared symbol 'min'", "'minimize'"},
      {"dvar float x;\nst {\n  x >= 1;\n}", nullptr, "", "Line 2", "Syntax error at or near token 'st'", "'subject to'"},
      // the cause, and its repair
      {"dvar float x[1..2];\nsubject to {\n  x[1] + x[2];\n}", nullptr, "", "Line 3",
       "Condition does not evaluate to boolean: x[1] + x[2]", "a constraint compares two sides"},
      {"float a = sqrt(16);", nullptr, "", "Line 1", "Unsupported initializer for 'a': sqrt(16)",
       "an inline value calls minl, maxl and card only; give 'a' its value in the data"},
      {"int p = 2; dvar int x in 0..5;\nsubject to {\n  (p >= 1 ? x >= 3 : x >= 1);\n}", nullptr, "", "Line 3",
       "Condition does not evaluate to boolean: p >= 1 ? x >= 3 : x >= 1",
       "write each case as an implication: (p >= 1) => x >= 3; !(p >= 1) => x >= 1;"},
      {"float supply = 3; dvar float x;\nminimize ctSupply;\nsubject to {\n  forall(i in 1..2)\n    ctSupply: x <= "
       "supply;\n}",
       nullptr, "", "Line 2", "Unsupported use of 'ctSupply': it labels the constraint on line 5", "dexpr"},
      {"float value[1..2] = [3, 4]; dvar float x;\nminimize sum(i in 1..2) value(i) * x;", nullptr, "", "Line 2",
       "Unsupported function 'value'", "value[i]"},
      {"dvar float x;\nminimize prod(i in 1..2) x;", nullptr, "", "Line 2",
       "Syntax error at or near token 'prod': only forall and sum take iterators", "forall(...) or sum(...)"},
      {"int i = 1; dvar float x;\nminimize sum(i in 1..2) x;", nullptr, "", "Line 2", "Unsupported iterator name 'i'",
       "a name of its own"},
      {"float c[1..3] = [1, 2];", nullptr, "", "Line 1", "Parameter 'c' has 2 items", "one value per position"},
      {"dvar float x;\nminimize x;\nmaximize x;", nullptr, "", "Line 3", "Syntax error at or near token 'maximize'",
       "weighted sum"},
      {"\nint n = ...;", nullptr, "", "Line 2", "Parameter 'n' declared with '= ...' in .mod, and no data file was given.",
       "give a data file"},
      // nothing close: the table's hint for the fault
      {"float fixedCost = 3;\ndvar float+ y;\nminimize shipping * y;", nullptr, "", "Line 3",
       "Undeclared symbol 'shipping'", "declare the symbol explicitly"},
      {"dvar float+ y;\ndvar float z[5];", nullptr, "", "Line 2", "Syntax error at or near token '5'",
       "simpler supported"},
  };
  expect_placed_faults(faults);
}

// Each kind of fault carries its kind's repair hint, whole, after the message: the hint is
// chosen where the fault is raised.
TEST(FrontendErrors, EachKindOfFaultEndsWithTheHintOfItsKind) {
  // A row names the kind of hint and not its words, so rewording a hint in its table needs no
  // change here. What the test holds fast is which kind each fault gets.
  struct Case {
    const char* model;
    const char* data;  // nullptr: no data text
    // Turned into words by hint_text when the row is checked.
    Hint hint;
    int line;
  };
  // Similar faults of the model and the data have separate kinds: a text that stops early gives
  // EndOfFile for the model and DataEndOfFile for the data. Some kinds have more than one row
  // because the fault can arise in different places, such as a division by zero in an initializer
  // and in the bound of a range.
  const Case cases[] = {
      {"int n = ...;", "n = 3", Hint::DataEndOfFile, 1},
      {"int n = ...;", "\nn = = 3;", Hint::DataNearToken, 2},
      {"dvar float x;\nminimize ) x;", nullptr, Hint::NearToken, 2},
      {"dvar float x;\nsubject to {\n  x >= 1;\n", nullptr, Hint::EndOfFile, 3},
      {"int n = ...;", "n = 3 @;", Hint::DataCharacter, 1},
      {"dvar float x[1..2];\nminimize x[4 / 2];", nullptr, Hint::IndexKind, 2},
      {"dvar float x;\nminimize x + y;", nullptr, Hint::UnknownName, 2},
      {"int n = 3;", "m = 3;", Hint::UnknownName, 1},
      {"int n = 5;\nrange R = 1..n / 2;", nullptr, Hint::BoundNotInteger, 2},
      {"string s = \"a\";\nfloat f = s + 1;", nullptr, Hint::TypeMismatch, 2},
      {"float a = -2; dvar float x;\nminimize abs(a) * x;", nullptr, Hint::UnsupportedFunction, 2},
      {"dvar float x[1..3];\nminimize sum(i in 1..3 : i + 1) x[i];", nullptr, Hint::NotATruthValue, 2},
      {"int z = 0;\nfloat a = 1 / z;", nullptr, Hint::DivisionByZero, 2},
      {"int n = 0;\nrange R = 1..10 / n;", nullptr, Hint::DivisionByZero, 2},
      {"dvar float x;\nint n = x + 1;", nullptr, Hint::Unsupported, 2},
      {"float c[1..2] = [1, 2];\nrange R = 1..c[2];", nullptr, Hint::Unsupported, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::optional<SemanticError> e = fault_of(c.model, c.data);
    // Stands in the test body itself, so an accepted model ends the whole test here. It also
    // guards the use of e just below.
    ASSERT_TRUE(e) << "accepted";
    // Refers to the fault held by e, which lives until the end of this round of the loop.
    const std::string& message = e->message();
    // The hint must be complete and must close the message, with one space before it. Nothing may
    // follow it.
    EXPECT_TRUE(message.ends_with(" " + std::string(hint_text(c.hint)))) << message;
    // The first "Hint:" has to be the start of the closing hint, which rules out a second hint
    // earlier in the message. With a hint of 40 characters in a message of 100, it must be found
    // at position 60.
    EXPECT_EQ(message.find("Hint:"), message.size() - hint_text(c.hint).size()) << message;
    EXPECT_EQ(host::repr(e->lineno()), std::to_string(c.line));
  }
}

// Constructs that other OPL tools take: each names its line (and the data's place) and a
// hint with the form this language takes instead.
TEST(FrontendErrors, HabitsOfOtherOplToolsGetTheFormToWrite) {
  const std::string three = "range I = 1..3;\ndvar float+ x[I];\n";
  const std::string two = "dvar float x;\ndvar float y;\n";
  const std::vector<PlacedFault> faults = {
      {three + "subject to {\n  forall(i in I)\n    if (i > 1) x[i] >= 1;\n}", nullptr, "", "Line 5",
       "Syntax error at or near token 'if': 'if' is not part of the language", "forall(i in I : i > 1)"},
      {"dvar float+ y;\nminimize y;\nconstraints {\n  y >= 1;\n}", nullptr, "", "Line 3",
       "Syntax error at or near token 'constraints'", "subject to {"},
      {"tuple Arc { string from; string to; }", nullptr, "", "Line 1",
       "Unsupported name 'from': it is reserved by the generated script", "rename it, for example 'from_'"},
      {three + "dvar boolean y[I];\nsubject to {\n  forall(i in I : x[i] >= 1) y[i] == 1;\n}", nullptr, "", "Line 5",
       "A filter may not reference decision variables: x[i] >= 1", "forall(i in I) (x[i] >= 1) => y[i] == 1;"},
      {three + "minimize sum(i in I : x[i] >= 1) x[i];", nullptr, "", "Line 3",
       "A filter may not reference decision variables: x[i] >= 1", "(x[i] >= 1) => ...;"},
      {"int n = ...;\nfloat c[1..2] = ...;", "n = 3;\n", "m.dat", "Line 2; data file m.dat, line 1",
       "Parameter 'c' declared with '= ...' in .mod but not found in .dat file.", "'c = ...;'"},
      // A name the model does not declare, resembling the missing one: the misspelling's line.
      {"int n = ...;\nfloat supply[1..2] = ...;", "suply = [1, 2];\nn = 3;\n", "m.dat",
       "Line 2; data file m.dat, line 1", "Parameter 'supply' declared with '= ...' in .mod but not found in .dat file.",
       "the data give 'suply', which the model does not declare: did you mean 'supply'?"},
      {"int n = ...;\nfloat rate = 1 / n;", "// periods\nn = 0;", "n.dat", "Line 2; data file n.dat, line 2",
       "Division by zero in 1 / n", "change the data"},
      {"tuple T { int a; }\nsetof(T) S = {<1>};", nullptr, "", "Line 2", "Syntax error at or near token 'setof'",
       "{T} name"},
      {"{string} S = ...;", "S = {north, south};", "s.dat", "data file s.dat, line 1",
       "Syntax error in .dat file at or near token 'north': a name is no value in data", "\"north\""},
      {"float c[1..3] = ...;", "c = [1 2 3];", "c.dat", "data file c.dat, line 1",
       "Syntax error in .dat file at or near token '2': expected ',' between items", "missing ','"},
      {"float m[1..2][1..2] = ...;", "m = [[1, 2]\n     [3, 4]];", "m.dat", "data file m.dat, line 2",
       "Syntax error in .dat file at or near token '[': expected ',' between items", "missing ','"},
      {"range I = 1..3;\ndvar float+ x[I][I];\nminimize sum(i in I : i > 1, j in I) x[i][j];", nullptr, "",
       "Line 3", "Syntax error at or near token ',': the filter after ':' must follow the last iterator",
       "(i in I, j in J : i != j)"},
      {"range J = 1..3;\ntuple Person { string name; int preferences[J]; }", nullptr, "", "Line 2",
       "Syntax error at or near token '[': the field 'preferences' is an array", "int preferences[S][J] = ...;"},
      {"tuple Item { key int id; float w; }", nullptr, "", "Line 1",
       "Syntax error at or near token 'key': 'key' fields are not part of the language", "int id;"},
      {"range J = 1..3;\nfloat C[J] = [4, 7, 2];\ndvar float+ x;\nsubject to {\n  x >= max(k in J) C[k];\n}", nullptr,
       "", "Line 5", "Unsupported aggregate max(k in J) C[k]", "forall(k in J) x >= C[k];"},
      {"range J = 1..3;\ndvar float+ x[J];\nmaximize min(j in J) x[j];", nullptr, "", "Line 3",
       "Unsupported aggregate min(j in J) x[j]", "forall(j in J) t <= x[j]; and maximize t"},
      {"{int} A = {1};\n{int} B = {2};\n{int} C = A union B;", nullptr, "", "Line 3",
       "Syntax error at or near token 'union': set operations are not part of the language", "in the data"},
      {"{int} A = {1, 2};\ndvar float y;\nsubject to {\n  forall(i in 1..3 : i in A) y >= i;\n}", nullptr, "",
       "Line 4", "Syntax error at or near token 'in': 'in' is not a membership test", "forall(i in A)"},
      // operators of other languages
      {two + "subject to {\n  x + y = 12;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token '=': '=' gives values in declarations and data only", "'=='"},
      {two + "subject to {\n  x =< 3;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token '=<': '=<' is not an operator of the language", "'<='"},
      {two + "subject to {\n  x <> 3;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token '<>': '<>' is not an operator of the language", "'!='"},
      {two + "subject to {\n  x >= 1 -> y >= 1;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token '->': '->' is not an operator of the language", "'=>'"},
      {two + "subject to {\n  x >= 1 and y <= 3;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token 'and': the operator 'and' is written '&&'", "x >= 1 && y <= 3"},
      {two + "subject to {\n  x >= 1 or y >= 1;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token 'or': the operator 'or' is written '||'", "||"},
      {two + "subject to {\n  not x >= 1;\n}", nullptr, "", "Line 4",
       "Syntax error at or near token 'not': the operator 'not' is written '!'", "!("},
      {two + "subject to {\n  x >= 1 & y >= 1;\n}", nullptr, "", "Line 4", "Illegal character '&'", "'&&'"},
      {two + "subject to {\n  x >= 1 | y >= 1;\n}", nullptr, "", "Line 4", "Illegal character '|'", "'||'"},
      {"boolean b = ...;", "\nb = TRUE;", "b.dat", "data file b.dat, line 2",
       "Syntax error in .dat file at or near token 'TRUE': a name is no value in data", "write true"},
  };
  expect_placed_faults(faults);
}

// Constructs of other OPL tools: each gets a message that names it, on its line, and a hint
// that works when followed: the model rewritten as the hint says compiles on both back ends.
TEST(FrontendErrors, ConstructsOfOtherOplToolsGetAHintThatWorks) {
  // One construct together with its repair. The first part is checked like a Fault, but including
  // the whole hint. The rewritten model then has to compile, so a hint whose advice the language
  // does not accept fails the test.
  struct Case {
    // Checked without data, even where it declares "= ...".
    std::string model;
    // A line of the model, since no data text is given with it.
    int line;
    std::string message;  // without its hint
    std::string hint;     // after "Hint: "
    // Written by hand to follow the hint's advice. Nothing derives it from the hint, so when a
    // hint changes, change this with it.
    std::string rewritten;
    // Goes with the rewritten model alone; some repairs move values out of the model and into the
    // data.
    const char* rewritten_data;  // nullptr: no data text
  };
  const std::string items = "range I = 1..3;\ndvar float+ x[I];\nminimize sum(i in I) x[i];\n";
  // A complete small model of two lines, for constructs whose trouble has nothing to do with
  // variables or indices.
  const std::string one = "dvar float+ x;\nminimize x;\n";
  const std::string solved = "subject to { x >= 1; }\n";
  // Shared by the rows on 'execute' and 'main', which differ in their message but get the same
  // advice.
  const std::string scripting =
      "remove the block, wherever it stands: compute values in the data file or in the initializers of declarations "
      "(float rate = total / n;), and read the solution in the results record after the solve.";
  const std::string qualified = "tuple Q { int n; string s; }\n{Q} Qualified = {<1, \"a\">};\nrange N = 1..2;\n"
                                "{string} S = {\"a\", \"b\"};\ndvar float+ x[N][S];\nminimize sum(n in N, s in S) "
                                "x[n][s];\n";
  // Offers two repairs, a 0/1 parameter or a set of pairs, so two rows share this hint and each
  // tries one of them.
  const std::string pairs_hint =
      "give the pairs in the data, as a 0/1 parameter over the members M of the sets, int covers[S][M] = ...; (1 "
      "where m is in the set), to filter on (covers[s][m] == 1), or as a set of tuples, tuple Pair { int s; int m; } "
      "{Pair} covers = ...;";
  // Starts with a line end because it is joined directly after the declaration of covers, which
  // keeps that declaration on its own line in the model and in both repairs.
  const std::string covered = "\ndvar boolean y[1..3];\nminimize sum(m in 1..3) y[m];\n";
  // The data of a repair should say what the refused construct meant. {i | i in I : i > 2} over
  // 1..5 becomes S = {3, 4, 5}. The two repairs for covers hold the same relation: the rows [1, 0,
  // 1] and [0, 1, 1] give member 1 the values 1 and 3 and member 2 the values 2 and 3, just as the
  // pairs <1, 1>, <1, 3>, <2, 2>, <2, 3> do.
  const Case cases[] = {
      {"range I = 1..5;\n{int} S = {i | i in I : i > 2};\ndvar float+ x[I];\nminimize sum(s in S) x[s];", 2,
       "Illegal character '|': set comprehensions {i | i in I : ...} are not part of the language",
       "give the set's members in the data ({int} S = ...; with S = {3, 4, 5}; in the data file), or filter where "
       "the set is used, forall(i in I : i > 2) ...",
       "range I = 1..5;\n{int} S = ...;\ndvar float+ x[I];\nminimize sum(s in S) x[s];", "S = {3, 4, 5};"},
      {"{int} S = {1, 2};\n{int} covers[S] = ...;" + covered, 2,
       "Syntax error at or near token '[': arrays of sets are not part of the language", pairs_hint,
       "{int} S = {1, 2};\n{int} M = {1, 2, 3};\nint covers[S][M] = ...;" + covered +
           "subject to { forall(s in S) sum(m in M : covers[s][m] == 1) y[m] >= 1; }",
       "covers = [[1, 0, 1], [0, 1, 1]];"},
      {"{int} S = {1, 2};\n{int} covers[S] = ...;" + covered, 2,
       "Syntax error at or near token '[': arrays of sets are not part of the language", pairs_hint,
       "tuple Pair { int s; int m; }\n{Pair} covers = ...;" + covered +
           "subject to { forall(p in covers) y[p.m] >= 1; }",
       "covers = {<1, 1>, <1, 3>, <2, 2>, <2, 3>};"},
      {items + "subject to {\n  forall(i in I) ct[i]: x[i] >= 1;\n}", 5,
       "Syntax error at or near token '[': a constraint label takes no indices",
       "write the label alone, ct: ...; inside a forall it names a row for every combination (and drop a "
       "declaration constraint ct[...]; if the model has one).",
       items + "subject to {\n  forall(i in I) ct: x[i] >= 1;\n}", nullptr},
      {"range I = 1..3;\nconstraint ct[I];\ndvar float+ x[I];\nminimize sum(i in I) x[i];\nsubject to {\n  forall(i "
       "in I) ct: x[i] >= 1;\n}",
       2, "Syntax error at or near token 'constraint': constraint declarations are not part of the language",
       "drop the declaration and label the statement that makes the rows, forall(i in I) ct: x[i] >= 1; names a "
       "row for every combination.",
       items + "subject to {\n  forall(i in I) ct: x[i] >= 1;\n}", nullptr},
      {one + solved + "execute DISPLAY {\n  writeln(x);\n}", 4,
       "Syntax error at or near token 'execute': 'execute' blocks are not part of the language, named or not",
       scripting, one + solved, nullptr},
      {"execute {\n  writeln(1);\n}\n" + one, 1,
       "Syntax error at or near token 'execute': 'execute' blocks are not part of the language, named or not",
       scripting, one, nullptr},
      {one + solved + "main {\n  thisOplModel.generate();\n}", 4,
       "Syntax error at or near token 'main': 'main' blocks are not part of the language", scripting, one + solved,
       nullptr},
      {items + "subject to {\n  forall(ordered i, j in I) x[i] + x[j] >= 1;\n}", 5,
       "Syntax error at or near token 'ordered': 'ordered' is not part of the language",
       "give each iterator its set and order them in the filter, forall(i in I, j in I : i < j).",
       items + "subject to {\n  forall(i in I, j in I : i < j) x[i] + x[j] >= 1;\n}", nullptr},
      {"using CP;\ndvar int x in 0..3;\nmaximize x;", 1,
       "Syntax error at or near token 'using': 'using' is not part of the language: a model is solved by Zolmo's own "
       "back ends",
       "remove the line; the back end is chosen when solving, zolmo solve --solver highs (or gurobi).",
       "dvar int x in 0..3;\nmaximize x;", nullptr},
      {"dvar float x in 0..infinity;\nminimize x;", 1,
       "Syntax error at or near token 'infinity': 'infinity' is not part of the language",
       "leave the bound out: dvar float+ x; (int+ for integers) for x in 0..infinity, dvar float x; for no bound at "
       "all, and a lower bound alone as a constraint, x >= 5;",
       "dvar float+ x;\nminimize x;", nullptr},
      {"int big = maxint;\ndvar int x in 0..10;\nmaximize x;\nsubject to { x <= big; }", 1,
       "Syntax error at or near token 'maxint': 'maxint' is not part of the language",
       "give the number the model needs in the data (int bigM = ...;) or write it; as a variable's upper bound, "
       "leave the bound out (dvar int+ x; for x in 0..maxint).",
       "int big = ...;\ndvar int x in 0..10;\nmaximize x;\nsubject to { x <= big; }", "big = 1000000;"},
      {"range I = 1..4;\nfloat c[i in I] = 2 * i;\ndvar float+ x[I];\nminimize sum(i in I) c[i] * x[i];\nsubject to "
       "{ forall(i in I : c[i] > 4) x[i] >= 1; }",
       2, "Unsupported array declaration 'c[i in ...]': a parameter is not computed from its index",
       "declare it as a dexpr over the data, dexpr float c[i in I] = 2 * i;, which reads like a parameter, in filters "
       "too; or give its values in the data.",
       "range I = 1..4;\ndexpr float c[i in I] = 2 * i;\ndvar float+ x[I];\nminimize sum(i in I) c[i] * x[i];\n"
       "subject to { forall(i in I : c[i] > 4) x[i] >= 1; }",
       nullptr},
      {"range I = 1..2;\nfloat c[i in I] = ...;\ndvar float+ x[I];\nminimize sum(i in I) c[i] * x[i];", 2,
       "Unsupported array declaration 'c[i in ...]': a parameter's dimensions are sets or ranges alone",
       "leave the index names out, float c[I] = ...;",
       "range I = 1..2;\nfloat c[I] = ...;\ndvar float+ x[I];\nminimize sum(i in I) c[i] * x[i];", "c = [1, 2];"},
      {"range I = 1..3;\nfloat a[I] = [1, 2, 3];\nfloat total = sum(i in I) a[i];\n" + one +
           "subject to { x >= total; }",
       3,
       "Unsupported initializer for 'total': sum(i in I) a[i] is a sum, and an initializer takes numbers and "
       "parameters",
       "declare it as a dexpr over the data, dexpr float total = sum(i in I) a[i];, which reads like a parameter, in "
       "filters too; or give its value in the data.",
       "range I = 1..3;\nfloat a[I] = [1, 2, 3];\ndexpr float total = sum(i in I) a[i];\n" + one +
           "subject to { x >= total; }",
       nullptr},
      {"int+ n = 3;\n" + one + "subject to { x >= n; }", 1,
       "Unsupported parameter type 'int+': int+ and float+ are types of decision variables",
       "declare the parameter int, int n = 3;, with a value of 0 or more.", "int n = 3;\n" + one +
           "subject to { x >= n; }",
       nullptr},
      {"tuple P { int a; int b; }\nP p = <1, 2>;\n" + one + "subject to { x >= p.a + p.b; }", 2,
       "Unsupported tuple parameter 'p': tuples come in sets or in arrays indexed by one set",
       "give each field a parameter of its own, int p_a = ...; int p_b = ...; (and read p_a where the model reads "
       "p.a), or put the tuple in a set.",
       "int p_a = ...; int p_b = ...;\n" + one + "subject to { x >= p_a + p_b; }", "p_a = 1;\np_b = 2;"},
      {"tuple P { int a; string b; }\ntuple Q { P p; int c; }", 2,
       "Unsupported field type 'P' of field 'p' in tuple type 'Q': tuples do not nest",
       "write the fields of 'P' in 'Q' itself, int p_a; string p_b; in place of P p;",
       "tuple Q { int p_a; string p_b; int c; }\n{Q} qs = {<1, \"b\", 3>};\n" + one +
           "subject to { forall(q in qs) x >= q.p_a; }",
       nullptr},
      {"dvar float x in -5..5;\ndvar float y in -5..5;\nminimize abs(x - y);\nsubject to { x >= 2; y <= 1; }", 3,
       "Unsupported function 'abs': abs(x - y) of decision variables is not linear",
       "where it is minimised or bounded above (abs(x - y) <= k), write a variable of your own in its place, dvar "
       "float+ t;, with t >= x - y; and t >= -(x - y);",
       "dvar float x in -5..5;\ndvar float y in -5..5;\ndvar float+ t;\nminimize t;\nsubject to { t >= x - y; t >= "
       "-(x - y); x >= 2; y <= 1; }",
       nullptr},
      {items + "subject to {\n  x[1] >= 1;\n  forall(i in I : i > 1) x[i] >= x[prev(I, i)] + 1;\n}", 6,
       "Unsupported function 'prev': the member before another is no function of the language",
       "over a range write i - 1 for it, with a filter that leaves out the range's first member (forall(i in I : i "
       "> 1) for I = 1..n); over a set, give the member before in the data.",
       items + "subject to {\n  x[1] >= 1;\n  forall(i in I : i > 1) x[i] >= x[i - 1] + 1;\n}", nullptr},
      {items + "subject to {\n  x[3] >= 1;\n  forall(i in I : i < 3) x[i] >= x[next(I, i)] + 1;\n}", 6,
       "Unsupported function 'next': the member after another is no function of the language",
       "over a range write i + 1 for it, with a filter that leaves out the range's last member (forall(i in I : i "
       "< n) for I = 1..n); over a set, give the member after in the data.",
       items + "subject to {\n  x[3] >= 1;\n  forall(i in I : i < 3) x[i] >= x[i + 1] + 1;\n}", nullptr},
      {qualified + "subject to {\n  forall(n in N, s in S : <n, s> not in Qualified) x[n][s] >= 1;\n}", 8,
       "Syntax error at or near token 'not': 'not in' is not a membership test in this language",
       "give a 0/1 parameter per member in the data and filter on it being 0, forall(i in I : isIn[i] == 0) ..., or "
       "iterate over a set that holds the other members.",
       qualified + "int isIn[N][S] = ...;\nsubject to {\n  forall(n in N, s in S : isIn[n][s] == 0) x[n][s] >= 1;\n}",
       "isIn = [[1, 0], [0, 0]];"},
      {"dvar boolean b;\ndvar int x in -10..10;\nmaximize x;\nsubject to {\n  b == 1 => 0 <= x <= 5;\n}", 5,
       "Syntax error at or near token '<=': a two-sided bound lo <= e <= hi stands only as a constraint of its own",
       "inside a logical constraint write its two comparisons joined, (x >= 0 && x <= 5).",
       "dvar boolean b;\ndvar int x in -10..10;\nmaximize x;\nsubject to {\n  b == 1 => (x >= 0 && x <= 5);\n}",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // No data is passed, so in a model that declares "= ..." the unsupported construct has to be
    // reported ahead of the missing value. The declaration of covers as an array of sets is such a
    // case.
    const std::optional<SemanticError> e = fault_of(c.model, nullptr);
    if (!e) {
      ADD_FAILURE() << "accepted";
      // Goes on with the next row instead of ending the test. The skip is needed because the
      // checks below read e, which is empty here.
      continue;
    }
    EXPECT_EQ(without_hint(e->message()), c.message);
    const std::size_t hint = e->message().find(" Hint: ");
    // The 7 is the length of " Hint: " with both its spaces, so the comparison starts at the first
    // word of the advice. The position is tested first because npos + 7 would wrap round to 6 and
    // compare a piece of the message itself.
    EXPECT_EQ(hint == std::string::npos ? "(no hint)" : e->message().substr(hint + 7), c.hint);
    EXPECT_EQ(host::repr(e->lineno()), std::to_string(c.line));
    // A repair must hold for both back ends, as a construct could be accepted for one and refused
    // for the other.
    for (const char* solver : {"scipy", "gurobi"}) {
      // Comes on top of the trace of the refused model, so a failure shows the original text, the
      // back end and the rewritten text together.
      SCOPED_TRACE(std::string("rewritten as the hint says, for ") + solver + ":\n" + c.rewritten);
      std::optional<std::string_view> data;
      // Stays empty for nullptr, so repairs that need no data are compiled with none rather than
      // with an empty text.
      if (c.rewritten_data) data = c.rewritten_data;
      try {
        // Uses compile_model and not check, because the solver's name matters only when a model is
        // compiled for it. The result is dropped: the test asks that compiling raises no fault,
        // not what it produces.
        OPLCompiler().compile_model(c.rewritten, data, solver);
      } catch (const SemanticError& fault) {
        // Non-fatal, so the other back end and the remaining rows are still tried, and the fault's
        // own text is shown as the reason.
        ADD_FAILURE() << fault.what();
      }
    }
  }
}

}  // namespace
}  // namespace zolmo::frontend
