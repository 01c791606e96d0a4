// Literals of the solver-API script's data section. Every literal is text the script's
// Python reads back as the value it was written from: non-finite floats, truth values,
// None and tuple keys are written as Python, never as JSON words or arrays the script
// cannot read. Large containers take a compact form that Python loads in a fraction of the
// time a literal of the same size takes to compile.
#pragma once

#include <cstddef>
#include <string>

#include "host/value.h"
#include "support/compact_literals.h"

namespace zolmo::mipapi {

// How texts and tuples are written: as Python's repr writes them, or as a JSON writer
// quotes texts (double quotes, \u escapes) and writes tuple values as arrays. Keys keep their
// tuples in both styles, so that they stay keys the script can look up.
enum class LiteralStyle { Python, Json };

// Containers with this many entries or more are written in the compact form.
inline constexpr std::size_t kCompactEntries = 1000;

struct DataLiteral {
  std::string text;
  bool reads_json = false;  // the text calls _json, which kJsonImportLine binds
};

// `v` as one expression of the script. Below `compact_from` entries and kCompactTextBytes
// of texts (or when the values do not survive a JSON round trip) it is the literal of the
// style; from there on a list or dict of JSON-faithful items is decoded from JSON text, with
// tuples rebuilt by zip and repeated texts written once (compact_container).
DataLiteral data_literal(const host::Value& v, LiteralStyle style, std::size_t compact_from = kCompactEntries);

// The literal alone, whatever the size.
void append_literal(std::string& out, const host::Value& v, LiteralStyle style);
std::string literal_text(const host::Value& v, LiteralStyle style);

}  // namespace zolmo::mipapi
