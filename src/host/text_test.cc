/*
 * Checks the text operations against a real Python interpreter where one can decide the answer,
 * and against literal expectations elsewhere. For the comparisons with many values, a test builds
 * a Python script, runs it as a child process, cuts its output into length-prefixed fields and
 * compares them by position with what the C++ functions return. Both sides therefore have to
 * produce the same fields in the same order, so a change to the script needs the matching change
 * in the C++ loop. Failures are compared too, as a "!" and the name of the exception type.
 */
#include "host/text.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "child_processes/child_process.h"
#include "host/errors.h"
#include "host/json.h"
#include "host/value_table_test.h"

namespace zolmo::host {
namespace {

using testing::Case;

// Creates the file as well as naming it: mkstemps overwrites the six X characters in place and
// needs the suffix length to find them. The file stays on disk after the close, so the caller
// removes it.
std::string temp_path(const char* suffix) {
  std::string path = std::string(::testing::TempDir()) + "host_text_XXXXXX" + suffix;
  int fd = mkstemps(path.data(), static_cast<int>(std::strlen(suffix)));
  EXPECT_GE(fd, 0);
  close(fd);
  return path;
}

// Runs the host interpreter on a script file with a fixed argument vector (no shell) and
// returns what it wrote on standard output.
std::string run_python(const std::string& source) {
  std::string script = temp_path(".py");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before the child opens it.
  std::ofstream(script, std::ios::binary) << source;
  zolmo::testing::ChildResult run = zolmo::testing::run_child({ZOLMO_PYTHON, script});
  EXPECT_EQ(run.status, 0) << run.err;
  std::remove(script.c_str());
  return run.out;
}

// Fields written by the script as "<byte length>:<bytes>\n".
std::vector<std::string> read_fields(const std::string& text) {
  // Going by length lets a field hold newlines and colons. For "3:a\nb\n" the colon is at 1, the
  // field is the three bytes "a\nb", and pos moves to 1 + 1 + 3 + 1 = 6, the end of the text.
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t colon = text.find(':', pos);
    std::size_t length = std::stoul(text.substr(pos, colon - pos));
    fields.push_back(text.substr(colon + 1, length));
    pos = colon + 1 + length + 1;
  }
  return fields;
}

// One set of options spelled twice, for Python and for json_dumps; the two spellings have to mean
// the same.
struct JsonCase {
  const char* python;  // keyword arguments of json.dumps
  JsonOptions options;
};

// The order here fixes the order of the JSON fields on both sides, since the script and
// our_fields() both loop over this list. A new row extends both at once.
const std::vector<JsonCase>& json_cases() {
  static const std::vector<JsonCase> cases = {
      {"", {}},
      {"ensure_ascii=False", {.ensure_ascii = false}},
      {"indent=2, sort_keys=True", {.indent = 2, .sort_keys = true}},
      {"indent=2, sort_keys=True, default=str", {.indent = 2, .sort_keys = true, .default_str = true}},
      {"indent=2, ensure_ascii=False", {.indent = 2, .ensure_ascii = false}},
      {"indent=0", {.indent = 0}},
      {"indent=4", {.indent = 4}},
      {"allow_nan=False", {.allow_nan = false}},
  };
  return cases;
}

// Turns a thrown Exception into a field such as "!ValueError", the form the script's own attempt()
// gives, so an error takes up one field like any result. The message is not compared.
std::string attempt(const std::function<std::string()>& make) {
  try {
    return make();
  } catch (const Exception& e) {
    return std::string("!") + e.type_name();
  }
}

// What the script prints for each value, in the same order.
std::vector<std::string> our_fields(const Value& v) {
  std::vector<std::string> fields{repr(v), str(v)};
  for (const JsonCase& c : json_cases()) fields.push_back(attempt([&] { return json_dumps(v, c.options); }));
  // Round trip: a failure in either the dump or the load ends up as the error field.
  fields.push_back(attempt([&] { return repr(json_loads(json_dumps(v))); }));
  return fields;
}

// Each case's Python spelling is pasted in as an element of VALUES. The script encodes with
// surrogatepass because a strict encoder would raise on text holding surrogates, and it writes the
// length in bytes, as read_fields() counts.
std::string python_script(const std::vector<Case>& cases) {
  std::string script = R"(import json, sys
out = sys.stdout.buffer
def emit(s):
    b = s.encode('utf-8', 'surrogatepass')
    out.write(b'%d:' % len(b) + b + b'\n')
def attempt(f):
    try:
        return f()
    except Exception as e:
        return '!' + type(e).__name__
OPTIONS = [
)";
  for (const JsonCase& c : json_cases()) script += "    dict(" + std::string(c.python) + "),\n";
  script += "]\nVALUES = [\n";
  for (const Case& c : cases) script += "    " + c.python + ",\n";
  script += R"(]
for v in VALUES:
    emit(repr(v))
    emit(str(v))
    for o in OPTIONS:
        emit(attempt(lambda: json.dumps(v, **o)))
    emit(attempt(lambda: repr(json.loads(json.dumps(v)))))
)";
  return script;
}

// Hexadecimal text holds a double exactly, so fromhex() gives Python the same bits.
Case hex_case(double d) {
  char hex[64];
  std::snprintf(hex, sizeof hex, "%a", d);
  return {Value(d), "float.fromhex('" + std::string(hex) + "')"};
}

// Doubles of every magnitude, spelled for the host in hexadecimal so that the spelling
// does not go through our own float text.
std::vector<Case> random_float_cases() {
  // The fixed seed gives the same values on every run and every call, so a failure can be
  // repeated.
  std::mt19937_64 random(20240611);
  std::vector<Case> cases;
  for (int i = 0; i < 400; ++i) {
    double d;
    // Even rounds take any 64-bit pattern as a double, which reaches extreme exponents and
    // subnormals; infinities and NaNs are dropped, so fewer than 400 cases may come out. Odd
    // rounds scale an integer below 100000 by 2^-60 to 2^59.
    if (i % 2 == 0) {
      std::uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    } else {
      d = std::ldexp(static_cast<double>(random() % 100000), static_cast<int>(random() % 120) - 60);
    }
    cases.push_back(hex_case(d));
  }
  // Short decimals (units / 10^k), the common data, around the edges of their quick
  // spelling: the smallest positional magnitude, the most units, the most decimals.
  const double scales[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  for (int i = 0; i < 400; ++i) {
    // Units below 2^53 convert to double exactly, and the scales are exact too, so the single
    // division gives the double nearest to the decimal: 12345 / 1e2 is the double written 123.45.
    const std::uint64_t most_units = std::uint64_t{1} << (i % 4 == 0 ? 53 : 20);
    const double units = static_cast<double>(random() % most_units);
    const double d = units / scales[random() % std::size(scales)];
    cases.push_back(hex_case(i % 3 == 0 ? -d : d));
  }
  // Values on both sides of the switch to exponent form (1e-4 and 9.9e-5), neighbours near 2^50 /
  // 10, and sums or quotients that need 16 or 17 digits.
  for (double d : {1e-4, 9.9e-5, 0.00015, 1.1258999068426239e14, 1.1258999068426241e14, 112589990684262.4,
                   0.1 + 0.2, 1.0 / 3.0, 123456.7890123, 0.0000001})
    cases.push_back(hex_case(d));
  return cases;
}

TEST(TextForms, MatchTheHostByteForByte) {
  std::vector<Case> cases = testing::value_table();
  for (Case& c : random_float_cases()) cases.push_back(std::move(c));
  std::vector<std::string> expected = read_fields(run_python(python_script(cases)));
  // The field count does not depend on the value, because failures fill their field too, so None
  // serves to measure it: repr, str, eight JSON forms and the round trip make 11. Value 2, field 3
  // is then expected[25].
  const std::size_t per_case = our_fields(Value()).size();
  // Must stop the test on a mismatch, as the loop below indexes expected by this product.
  ASSERT_EQ(expected.size(), cases.size() * per_case);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> ours = our_fields(cases[i].value);
    for (std::size_t f = 0; f < per_case; ++f) {
      EXPECT_EQ(ours[f], expected[i * per_case + f]) << "value " << cases[i].python << ", field " << f;
    }
  }
}

TEST(TextForms, ReprLengthIsTheLengthOfRepr) {
  std::vector<Value> values;
  for (const Case& c : testing::value_table()) values.push_back(c.value);
  // The apostrophe makes repr() choose double quotes for the string inside the tuple.
  for (const Case& c : random_float_cases()) values.push_back(Value::tuple({c.value, 7, "it's"}));
  values.push_back(Value::tuple({}));
  values.push_back(Value::tuple({-3}));
  // Escapes make the text longer than the value: "a\nb" has three bytes, but its repr has six with
  // quotes and backslash.
  values.push_back(Value::tuple({Value(), true, false, -0.0, 1e16, "a\nb", ""}));
  values.push_back(Value::tuple({1, Value::tuple({2.5, "x"})}));
  values.push_back(Value::tuple({1, Value::list({2, 3})}));
  // Numbers as data holds them: whole, short decimals either side of the point, and the
  // edges of both (2^53, six and seven places, 1e-4 and below, 1e16).
  for (double d : {57.0, -3.0, 9007199254740992.0, 9007199254740994.0, 33.3, -0.25, 0.0001, 0.00012, 0.00001, 0.05,
                   123456.125, 0.123456, 0.1234567, 1.5e15, 0.1 + 0.2, 1e16, -1e22, 5e-324})
    values.push_back(Value(d));
  for (const Value& v : values) EXPECT_EQ(repr_length(v), repr(v).size()) << repr(v);
}

TEST(TextForms, ListReprOfItemsIsTheReprOfTheirList) {
  for (const Case& c : testing::value_table()) {
    // Starting from a non-empty string shows that the function appends and leaves earlier text
    // alone.
    std::string out = "x = ";
    append_list_repr(out, {c.value, c.value});
    EXPECT_EQ(out, "x = " + repr(Value::list({c.value, c.value}))) << c.python;
  }
  std::string empty;
  append_list_repr(empty, {});
  EXPECT_EQ(empty, "[]");
}

TEST(TextForms, KindNames) {
  EXPECT_EQ(type_text(Value(1)), "<class 'int'>");
  EXPECT_EQ(type_text(Value(true)), "<class 'bool'>");
  EXPECT_EQ(type_text(Value()), "<class 'NoneType'>");
  EXPECT_EQ(type_text(Value::tuple({})), "<class 'tuple'>");
  EXPECT_STREQ(kind_name(Value::dict()), "dict");
  EXPECT_STREQ(kind_name(Value(1.5)), "float");
}

TEST(TextForms, ContainerHoldingItselfPrintsAnEllipsis) {
  Value outer = Value::list({Value(1)});
  // The pushed Value refers to the same list as outer, which makes the cycle; the expected "[...]"
  // depends on that sharing.
  outer.list_items().push_back(outer);
  Value d = Value::dict({{"self", Value()}});
  d.as_dict().set(Value("self"), d);
  EXPECT_EQ(repr(outer), "[1, [...]]");
  EXPECT_EQ(repr(d), "{'self': {...}}");
  outer.list_items().clear();  // break the cycles so the values are freed
  d.as_dict().clear();
}

TEST(Strip, UsesTheHostsUnicodeWhiteSpace) {
  struct Row {
    const char* text;
    const char* stripped;
    const char* rstripped;
  };
  const Row rows[] = {
      {"  a b \t\n", "a b", "  a b"},
      {"\u00a0\u3000x\u2028\u2029", "x", "\u00a0\u3000x"},
      {"\x1c\x1d\x1e\x1fx\x0b\x0c", "x", "\x1c\x1d\x1e\x1fx"},
      {"x\u200b", "x\u200b", "x\u200b"},  // zero width space is not white space
      {"\xc2\x85y\xc2\x85", "y", "\xc2\x85y"},
      {"caf\u00e9 ", "caf\u00e9", "caf\u00e9"},
      {" \xff ", "\xff", " \xff"},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(strip(r.text), r.stripped) << r.text;
    EXPECT_EQ(rstrip(r.text), r.rstripped) << r.text;
  }
  // The em space and the space before x go, while the trailing space stays.
  EXPECT_EQ(lstrip("\u2003 x "), "x ");
}

TEST(Splitlines, EndsLinesWhereTheHostDoes) {
  struct Row {
    // Owns its bytes because splitlines() returns views into the text it is given; the rows
    // outlive the comparison.
    std::string text;
    std::vector<std::string_view> lines;
  };
  // Literals are split after "\x1c" and its like because a hex escape would swallow a following d,
  // e or f. 0x1F does not end a line, though strip() removes it as white space.
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f\x1fg", {"a", "b", "c", "d", "e", "f\x1fg"}},
      {"a\u0085b\u2028c\u2029", {"a", "b", "c"}},
      {"\u00e9\u20ac\u2027x", {"\u00e9\u20ac\u2027x"}},  // other letters from the same lead bytes
  };
  for (const Row& r : rows) EXPECT_EQ(splitlines(r.text), r.lines) << quote(r.text);
}

TEST(Lower, AgreesWithTheHostOnEveryCodePointAndOnFinalSigmas) {
  // Sigma at the end of a word, inside one, alone, and next to apostrophes, a full stop or a
  // combining mark, since the lower-case form depends on the neighbours. U+0130 lowers to two code
  // points.
  const std::vector<std::string> words = {
      "HiGHS", " GUROBI\t", "\u0130STANBUL", "\u0391\u03a3", "\u0391\u03a3 \u03a3", "a\u03a3b", "\u03a3",
      "A'\u03a3", "\u03a3'a", "\u0391\u03a3'", "\u0391\u03a3.", "\u0391\u0345\u03a3", "\u212a\u212b"};
  // Surrogates are left out because the strict encode in put() would raise on them. The C++ loop
  // below skips the same range, or every later field would be off.
  std::string script =
      "import sys\n"
      "out = []\n"
      "def put(text):\n"
      "    data = text.encode('utf-8')\n"
      "    out.append(str(len(data)).encode() + b':' + data + b'\\n')\n"
      "for cp in range(0x110000):\n"
      "    if not 0xD800 <= cp <= 0xDFFF:\n"
      "        put(chr(cp).lower())\n";
  for (const std::string& word : words) {
    std::string hex;
    // The byte is unsigned so that the shift gives an index from 0 to 15 even for bytes above
    // 0x7F; 0xCE becomes "ce".
    for (unsigned char byte : word) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    script += "put(bytes.fromhex('" + hex + "').decode().lower())\n";
  }
  script += "sys.stdout.buffer.write(b''.join(out))\n";
  std::vector<std::string> expected = read_fields(run_python(script));
  std::size_t field = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, cp);
    // Stops at the first difference, as one shift in the fields could otherwise report over a
    // million failures.
    ASSERT_EQ(lower(text), expected.at(field++)) << "code point " << static_cast<std::uint32_t>(cp);
  }
  for (const std::string& word : words) EXPECT_EQ(lower(word), expected.at(field++)) << word;
}

TEST(Utf8, CountsAndDecodesCodePoints) {
  EXPECT_EQ(code_point_count("a\u00e9\u65e5\U0001F600"), 4u);
  EXPECT_EQ(Value("a\u00e9\u65e5\U0001F600").size(), 4u);
  EXPECT_EQ(decode_utf8("a\u00e9\U0001F600"), U"a\u00e9\U0001F600");
  EXPECT_EQ(encode_utf8(U"a\u00e9\U0001F600"), "a\u00e9\U0001F600");
  // Invalid bytes read as U+FFFD one byte at a time: a lone continuation byte, an overlong
  // form, a truncated sequence and a code point beyond U+10FFFF.
  EXPECT_EQ(decode_utf8("\x80|\xc0\xaf|\xe6\x97|\xf4\x90\x80\x80"),
            U"\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD");
  // The count follows the decoder: a truncated sequence of two bytes counts as two, one for each
  // U+FFFD.
  EXPECT_EQ(code_point_count("\xe6\x97"), 2u);
}

// Every code point that str.isprintable() refuses, a sample of those it accepts, and bytes
// that are not UTF-8: escaped as repr() escapes the character, kept, and written "\xNN".
TEST(EscapeUnprintable, ShowsWhatTheHostCannotPrintAsReprWritesIt) {
  std::string text;
  for (char32_t cp = 0; cp < 0x3000; ++cp) append_utf8(text, cp);
  // These code points have to match the list in the script below, in the same order.
  for (char32_t cp : {0x200B, 0x202E, 0x2066, 0xFEFF, 0xE000, 0xFFFF, 0x1F600, 0xE0001, 0x10FFFF}) append_utf8(text, cp);
  const std::string expected = run_python(
      "import sys\n"
      "text = ''.join(map(chr, range(0x3000))) + "
      "''.join(map(chr, [0x200B, 0x202E, 0x2066, 0xFEFF, 0xE000, 0xFFFF, 0x1F600, 0xE0001, 0x10FFFF]))\n"
      "shown = ''.join(c if c.isprintable() else repr(c)[1:-1] for c in text)\n"
      "sys.stdout.buffer.write(shown.encode('utf-8'))\n");
  const std::string ours = escape_unprintable(text);
  // The four-iterator form stops at the end of the shorter text, so differs is a valid start for
  // both substr() calls, and when the texts are equal both give "". The 40-byte window keeps a
  // failure message short.
  const std::size_t differs = std::mismatch(ours.begin(), ours.end(), expected.begin(), expected.end()).first - ours.begin();
  EXPECT_EQ(ours.size(), expected.size());
  EXPECT_EQ(ours.substr(differs, 40), expected.substr(differs, 40)) << "first difference at byte " << differs;
  // 0xC3 before "(" lacks its continuation byte and is escaped alone, while the same byte before
  // 0xA9 forms a printable letter and stays.
  EXPECT_EQ(escape_unprintable("a\x1b[2J\xff\xc3(caf\xc3\xa9\n"), "a\\x1b[2J\\xff\\xc3(caf\xc3\xa9\\n");
}

}  // namespace
}  // namespace zolmo::host
