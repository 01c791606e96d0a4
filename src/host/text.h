// Text forms of values, byte-identical to the host's repr() and str(), and the host's text
// operations the system relies on (code-point length, printable test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace zolmo::host {

std::string repr(const Value& v);
std::string str(const Value& v);  // text unchanged, repr() for everything else
// Appending forms of repr(), str(), float_repr() and quote() for writers of long texts.
void append_repr(std::string& out, const Value& v);
void append_str(std::string& out, const Value& v);
void append_float_repr(std::string& out, double d);
void append_quoted(std::string& out, std::string_view text);
// repr() of a list holding `items`, without making the list.
void append_list_repr(std::string& out, const Items& items);
// repr(v).size(), without making the text of a tuple of scalars (a set member of the data).
std::size_t repr_length(const Value& v);

// Shortest round-trip float text in the host's layout: 3.0, 1e-05, 1e+16, inf, nan, -0.0.
std::string float_repr(double d);
// Quoted form of text: single quotes unless the text has ' and no ", escapes as the host.
std::string quote(std::string_view text);

// "int", "float", "bool", "str", "tuple", "list", "dict", "NoneType".
const char* kind_name(const Value& v) noexcept;
// "<class 'int'>" and so on, as type(v) prints.
std::string type_text(const Value& v);

// Number of code points of UTF-8 text (len() of a host string).
std::size_t code_point_count(std::string_view utf8) noexcept;
// Decodes UTF-8 into code points; invalid bytes decode as U+FFFD.
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
// The code point starting at byte `pos`, advancing `pos` past it; an invalid byte reads as
// U+FFFD and advances by one. Surrogate code points (as the host's text may hold them)
// decode and encode like any other.
char32_t next_code_point(std::string_view utf8, std::size_t& pos) noexcept;
// unicodedata.decimal(): 0..9 for a decimal digit of any script, -1 otherwise.
int decimal_value(char32_t cp) noexcept;
// str.isprintable() of one code point.
bool is_printable(char32_t cp) noexcept;
// str.isspace() of one code point.
bool is_space(char32_t cp) noexcept;
// str.strip() / rstrip() / lstrip() with the host's Unicode white space.
std::string_view strip(std::string_view text) noexcept;
std::string_view rstrip(std::string_view text) noexcept;
std::string_view lstrip(std::string_view text) noexcept;
// str.lower(): the full Unicode lower-case mapping with the final-sigma rule.
std::string lower(std::string_view text);
// The text as a text-mode read gives it: "\r\n" and a lone "\r" become "\n".
std::string universal_newlines(std::string text);
// str.splitlines(): the lines without their ends. A line ends at LF, CR, CR LF, VT, FF,
// the separators 0x1C to 0x1E, NEL, U+2028 and U+2029; an end at the very end of the text
// starts no further line, and the empty text has no lines.
std::vector<std::string_view> splitlines(std::string_view text);
// Length in bytes of the well-formed UTF-8 sequence at `pos`, as the host's strict decoder
// accepts it (no overlong forms, no surrogates, nothing above U+10FFFF); 0 when malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;
// The text with every character that str.isprintable() refuses written as repr() writes
// it ("\x1b", "\n", "\u202e") and every byte that is not UTF-8 as "\xNN". Messages quote
// model and data texts, and a terminal must show such a text, not obey it.
std::string escape_unprintable(std::string_view text);
// The places 0 to count - 1 in the order of their texts as the host sorts texts (by code
// point, which in UTF-8 is the order of the bytes); places of equal texts keep no order
// among themselves.
std::vector<std::uint32_t> text_order(std::size_t count, const std::function<std::string_view(std::size_t)>& text_at);

}  // namespace zolmo::host
