// The compact forms must give the script the very values of the literals they replace: each
// case is read by Python both ways and compared there, bit for bit for floats.
#include "support/compact_literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/literal.h"
#include "host/text.h"
#include "runner/script_runner.h"
#include "support/script_lines.h"

namespace zolmo {
namespace {

using host::Value;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The line "name = <form>" as a renderer writes it, with the imports the form asks for above it.
template <class Write>
std::string assignment(std::string_view name, Write&& write) {
  // The last argument is the item count from which lists go compact. At 1 even the four numbers of
  // `pairs` or the three texts of `names` take the packed form, so short inputs test it. Whatever
  // `write` appends lands in `text`.
  std::string text;
  ScriptText out(text, nullptr, nullptr, 1);
  out += name;
  out += " = ";
  write(out);
  return text;
}

std::string compact_floats(std::string_view name, const std::vector<double>& values, NumbersAs as) {
  // The callback hands out one value per index, and its return type is the kind of number written:
  // double here, int64 in `ints_line` below.
  return assignment(name, [&](ScriptText& out) {
    out.compact_numbers(values.size(), as, [&](std::size_t i) { return values[i]; });
  });
}

// The list literal of `values`, with the calls a script spells inf and nan by.
std::string float_list(const std::vector<double>& values) {
  // Until the first value is written the text is the bracket alone, of size 1, which is how the
  // loop knows to leave out the comma; an empty vector gives "[]".
  std::string text = "[";
  for (double value : values) {
    if (text.size() > 1) text += ", ";
    // Python has no literal for nan or the infinities, so their repr would be read as undefined
    // names.
    if (std::isnan(value))
      text += "float('nan')";
    else if (std::isinf(value))
      text += value > 0 ? "float('inf')" : "float('-inf')";
    else
      host::append_float_repr(text, value);
  }
  return text + "]";
}

// The script defines both the plain literal and the packed forms and compares them itself. It
// compares x.hex() texts because nan never equals itself and -0.0 equals 0.0, whereas their hex
// texts are equal and different respectively.
TEST(CompactLiterals, NumbersReadBackAsTheirLiteralsGiveThem) {
  // These sit at the edges of float64: signed zero, the smallest subnormal (5e-324), the largest
  // finite value, and 1e22 and 1e23, the first exact as a double and the second rounded.
  const std::vector<double> floats = {0.1,    -0.0, 1e-300, 5e-324, 1.7976931348623157e308, 1e22, 1e23,
                                      123456789.125, 2.0,  -3.5,   kInf,   -kInf,                  kNan};
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  const std::int64_t high = std::numeric_limits<std::int64_t>::max();
  // The two extremes do not fit in 32 bits, so this list has to be stored in eight bytes per
  // number.
  const std::vector<std::int64_t> ints = {0, -7, 10, low, high};
  // Integers that all fit in 32 bits are stored in four bytes each.
  const std::vector<std::int64_t> small_ints = {0, -7, 10, INT32_MIN, INT32_MAX};
  auto ints_line = [](const char* name, const std::vector<std::int64_t>& values) {
    return assignment(name, [&](ScriptText& out) {
      out.compact_numbers(values.size(), NumbersAs::Array, [&](std::size_t i) { return values[i]; });
    });
  };
  const std::string literal = float_list(floats);
  // The four numbers of `pairs` become the rows [1.0, nan] and [-inf, 4.0], hence the shape (2, 2)
  // expected below.
  const std::string script = "import numpy as np\n"
                             "literal = " + literal + "\n" +
                             compact_floats("array", floats, NumbersAs::Array) + "\n" +
                             compact_floats("as_list", floats, NumbersAs::List) + "\n" +
                             compact_floats("pairs", {1.0, kNan, -kInf, 4.0}, NumbersAs::Pairs) + "\n" +
                             ints_line("ints", ints) + "\n" + ints_line("small_ints", small_ints) + "\n"
                             "results_container['floats'] = [x.hex() for x in array.tolist()] == [x.hex() for x in literal]\n"
                             "results_container['dtype'] = str(array.dtype)\n"
                             "results_container['writable'] = bool(array.flags.writeable and pairs.flags.writeable)\n"
                             "results_container['list'] = type(as_list) is list and [x.hex() for x in as_list] == "
                             "[x.hex() for x in literal]\n"
                             "results_container['pairs'] = repr(pairs.shape) + str(pairs.dtype)\n"
                             "results_container['ints'] = ints.tolist()\n"
                             "results_container['ints_dtype'] = str(ints.dtype)\n"
                             "results_container['small_ints'] = small_ints.tolist()\n"
                             "results_container['small_dtype'] = str(small_ints.dtype) + str(small_ints.flags.writeable)\n";
  const Value results = runner::run_script(script).results_container;
  EXPECT_EQ(results.at("floats"), Value(true));
  EXPECT_EQ(results.at("dtype"), Value("float64"));
  EXPECT_EQ(results.at("writable"), Value(true));
  EXPECT_EQ(results.at("list"), Value(true));
  EXPECT_EQ(results.at("pairs"), Value("(2, 2)float64"));
  // Comparing the repr checks the kind of each number too: a value that came back as a float would
  // show as 0.0, not 0.
  EXPECT_EQ(host::repr(results.at("ints")), "[0, -7, 10, " + std::to_string(low) + ", " + std::to_string(high) + "]");
  EXPECT_EQ(results.at("ints_dtype"), Value("int64"));
  EXPECT_EQ(host::repr(results.at("small_ints")), "[0, -7, 10, -2147483648, 2147483647]");
  EXPECT_EQ(results.at("small_dtype"), Value("int64True"));
  // Both integer storages read back as int64 with the same values, so only the script's text shows
  // that four bytes were used.
  EXPECT_NE(ints_line("small_ints", small_ints).find("'<i4'"), std::string::npos);
}

// Bytes given in pieces of every length against the groups of three that base64 writes, and
// across many deflate buffers, while the text is handed on and emptied between pieces.
TEST(CompactLiterals, PackedBytesSurviveAnyPiecesAndHandingOn) {
  std::string bytes;
  std::uint32_t state = 12345;
  // Every third byte is the top byte of a fixed pseudo-random sequence and hardly deflates; the
  // others stay the same for a thousand positions and deflate well. The unsigned state wraps, so
  // each run gives the same bytes.
  for (std::size_t i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += i % 3 == 0 ? static_cast<char>(state >> 24) : static_cast<char>(i / 1000);
  }
  std::string handed_on;
  std::string text;
  PackedBytes packed(text);
  std::size_t at = 0;
  // The sizes cycle through 0, 1, 2, 3, 4, 5 and 70000, or 70015 bytes a round. Four rounds reach
  // 280060, the next small pieces 280075, and `min` cuts the last piece to 19925. An empty piece
  // does not move `at`, but `piece` still advances, so the loop ends.
  for (std::size_t piece = 0; at < bytes.size(); piece = (piece + 1) % 7) {
    const std::size_t size = std::min(bytes.size() - at, piece == 6 ? std::size_t{70000} : piece);
    packed.write(bytes.data() + at, size);
    at += size;
    // Emptying the text loses nothing: only whole groups of four digits are appended to it, and
    // the one or two bytes left over wait in `carry_`.
    handed_on += text;
    text.clear();
  }
  // What deflate still holds and the padded last group are written only here, so the text must be
  // taken once more afterwards.
  packed.finish();
  handed_on += text;
  std::string expected_hex;
  // As unsigned char the shift gives 0 to 15; a negative char would index before the table.
  for (unsigned char c : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    expected_hex += kHex[c >> 4];
    expected_hex += kHex[c & 15];
  }
  // With no bytes at all `write` does nothing, yet `finish` still ends a valid stream, which
  // decompresses to an empty text.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
    std::string small;
    PackedBytes few(small);
    few.write(bytes.data(), size);
    few.finish();
    const Value results = runner::run_script("import binascii, zlib\nresults_container['hex'] = zlib.decompress(binascii.a2b_base64('" +
                                             small + "')).hex()\n")
                              .results_container;
    EXPECT_EQ(results.at("hex"), Value(expected_hex.substr(0, 2 * size))) << size << " bytes";
  }
  const Value results = runner::run_script("import binascii, zlib\nresults_container['hex'] = zlib.decompress(binascii.a2b_base64('" +
                                           handed_on + "')).hex()\n")
                            .results_container;
  // EXPECT_TRUE keeps two texts of 600,000 digits out of a failure's message.
  EXPECT_TRUE(results.at("hex") == Value(expected_hex));
}

// Each import stands once, above the first line that reads with it, also where the lines
// before were handed on and the text emptied.
TEST(CompactLiterals, ImportsStandOnceAboveTheirFirstUse) {
  ScriptLines lines;
  lines.push_back("import numpy as np");
  // The sum of 1.5 + i over 5000 items is 7500 + 12497500 = 12505000, exact in float64.
  const std::vector<double> values(5000, 1.5);
  for (const char* name : {"a", "b"})
    lines.push_rendered([name, &values](ScriptText& out) {
      out += name;
      out += " = ";
      out.compact_numbers(values.size(), NumbersAs::List, [&](std::size_t i) { return values[i] + double(i); });
    });
  lines.push_rendered([](ScriptText& out) {
    out += "names = ";
    out.compact_texts(3, [](std::size_t i) -> std::string_view { return i == 1 ? "y" : "x"; });
  });
  lines.push_back("results_container['sums'] = [sum(a), sum(b), names]");
  std::string script;
  std::string text;
  // The callback must empty each part it takes, or the text would be added to the script again;
  // what is left after the last call is appended below.
  lines.write(text, [&script](std::string& part) {
    script += part;
    part.clear();
  }, nullptr, 1);
  script += text;
  // The import has to end exactly where the line break before "a = " begins, which puts it
  // directly above that line. The next check searches from one character past this match for a
  // second one.
  EXPECT_EQ(script.find(kPackedImportLine), script.find("\na = ") - std::string_view(kPackedImportLine).size());
  EXPECT_EQ(script.find(kPackedImportLine, script.find(kPackedImportLine) + 1), std::string::npos);
  const Value results = runner::run_script(script).results_container;
  EXPECT_EQ(host::repr(results.at("sums")), "[12505000.0, 12505000.0, ['x', 'y', 'x']]");
}

TEST(CompactLiterals, PlainTextsSplitBackIntoTheSameList) {
  // "~" is the last printable ASCII character, and the empty text is plain because no byte of it
  // fails. Standing between others, it must come back as an item of its own from the split at line
  // ends.
  const std::vector<std::string> texts = {"x_1", "a b", "", "# not a comment", "[1, 2]", "~"};
  for (const std::string& text : texts) EXPECT_TRUE(is_plain_text(text)) << text;
  // The tab lies below the space, and both UTF-8 bytes of the last text lie above "~".
  for (const char* text : {"it's", "say \"hi\"", "back\\slash", "line\nend", "tab\there", "\xc3\xa9"})
    EXPECT_FALSE(is_plain_text(text)) << text;
  const std::string line = assignment("names", [&](ScriptText& out) {
    out.compact_texts(texts.size(), [&](std::size_t i) -> std::string_view { return texts[i]; });
  });
  host::Items items(texts.begin(), texts.end());
  const Value expected = Value::list(std::move(items));
  const Value results = runner::run_script(line + "\nresults_container['names'] = names\n").results_container;
  EXPECT_EQ(host::repr(results.at("names")), host::repr(expected));
}

TEST(CompactLiterals, ItemsAreCountedAtEveryDepthKeysIncluded) {
  EXPECT_EQ(literal_items(Value(3)), 1u);
  EXPECT_EQ(literal_items(host::literal_eval("[]")), 0u);
  EXPECT_EQ(literal_items(host::literal_eval("[1, (2, 'a'), [None]]")), 4u);
  // The outer key, two inner keys and their two values make five, the tuple key adds two and its
  // value one: eight.
  EXPECT_EQ(literal_items(host::literal_eval("{'p': {'m1': 1.5, 'm2': 2.5}, (1, 2): 3}")), 8u);
}

TEST(CompactLiterals, FromTheThresholdOnAndNeverForAnEmptyLiteral) {
  std::string text;
  EXPECT_FALSE(ScriptText(text).compacts(1000000));
  EXPECT_TRUE(ScriptText(text, nullptr, nullptr, 10).compacts(10));
  EXPECT_FALSE(ScriptText(text, nullptr, nullptr, 10).compacts(9));
  // Zero items do reach a threshold of zero, so the empty literal needs a rule of its own.
  EXPECT_FALSE(ScriptText(text, nullptr, nullptr, 0).compacts(0));
}

}  // namespace
}  // namespace zolmo
