#include "genai/key_redaction.h"

#include <algorithm>
#include <cstdlib>

namespace zolmo::genai {

namespace {

using host::Value;

// Providers quote the key they refused, sometimes with its middle masked (its first
// characters, stars, its last ones), sometimes cut at either end or without its prefix. A key
// is known whole at any length; a key of kMaskedKeyMinLength characters or more also by its
// first kKeyHeadLength characters, taken with what follows them up to the next blank or
// quote; a key of kPieceKeyMinLength or more also by any kKeyPieceLength consecutive
// characters of it: shorter runs of a long key are too common in other text to be taken out.
constexpr std::size_t kMaskedKeyMinLength = 8;
constexpr std::size_t kKeyHeadLength = 6;
constexpr std::size_t kPieceKeyMinLength = 16;
constexpr std::size_t kKeyPieceLength = 12;
// Every run of kKeyPieceLength characters of a key holds one of its anchors, the pieces of
// this length at the offsets 0, kAnchorLength, 2 * kAnchorLength, ...
constexpr std::size_t kAnchorLength = kKeyPieceLength / 2;

struct Span {
  std::size_t begin;
  std::size_t end;
};

void add_whole_keys(std::string_view text, std::string_view key, std::vector<Span>& spans) {
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    spans.push_back({at, at + key.size()});
  }
}

void add_masked_quotes(std::string_view text, std::string_view key, std::vector<Span>& spans) {
  if (key.size() < kMaskedKeyMinLength) return;
  const std::string_view head = key.substr(0, kKeyHeadLength);
  for (std::size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
    if (text.substr(at).starts_with(key)) continue;  // the whole key, and nothing after it
    spans.push_back({at, std::max(at + kKeyHeadLength, std::min(text.find_first_of(" \t\n,;\"'", at), text.size()))});
  }
}

// The run of text around `at`, where the key's characters from `offset` on are found, that
// goes on quoting the key on either side.
Span widened_quote(std::string_view text, std::size_t at, std::string_view key, std::size_t offset) {
  std::size_t before = 0;
  while (before < std::min(offset, at) && text[at - 1 - before] == key[offset - 1 - before]) ++before;
  std::size_t after = kAnchorLength;
  while (offset + after < key.size() && at + after < text.size() && text[at + after] == key[offset + after]) ++after;
  return {at - before, at + after};
}

// Each anchor is searched for as a whole (a fast substring search), and only its finds are
// compared character by character: bodies and replies run to megabytes.
void add_key_pieces(std::string_view text, std::string_view key, std::vector<Span>& spans) {
  if (key.size() < kPieceKeyMinLength) return;
  for (std::size_t offset = 0; offset + kAnchorLength <= key.size(); offset += kAnchorLength) {
    const std::string_view anchor = key.substr(offset, kAnchorLength);
    for (std::size_t at = text.find(anchor); at != std::string_view::npos; at = text.find(anchor, at + 1)) {
      Span quote = widened_quote(text, at, key, offset);
      if (quote.end - quote.begin >= kKeyPieceLength) spans.push_back(quote);
    }
  }
}

// The parts of a request body that carry an image's bytes.
bool is_image_data(const Value& name) {
  return name == Value("image_url") || name == Value("images") || name == Value("inlineData");
}

Value redacted_items(const Value& sequence, const std::vector<std::string>& keys) {
  host::Items items;
  items.reserve(sequence.items().size());
  for (const Value& item : sequence.items()) items.push_back(redact_texts(item, keys));
  return sequence.is_tuple() ? Value::tuple(std::move(items)) : Value::list(std::move(items));
}

}  // namespace

std::vector<std::string> configured_keys() {
  std::vector<std::string> keys;
  for (std::string_view variable : KEY_VARIABLES) {
    const char* key = std::getenv(std::string(variable).c_str());
    if (key && *key) keys.emplace_back(key);
  }
  return keys;
}

std::string redact(std::string_view text, const std::vector<std::string>& keys) {
  std::vector<Span> spans;
  for (const std::string& key : keys) {
    add_whole_keys(text, key, spans);
    add_masked_quotes(text, key, spans);
    add_key_pieces(text, key, spans);
  }
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t shown = 0;
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t end = spans[i].end;
    std::size_t next = i + 1;
    while (next < spans.size() && spans[next].begin <= end) end = std::max(end, spans[next++].end);
    out.append(text.substr(shown, spans[i].begin - shown));
    out += "[redacted]";
    shown = end;
    i = next;
  }
  out.append(text.substr(shown));
  return out;
}

Value redact_texts(const Value& value, const std::vector<std::string>& keys) {
  if (value.is_str()) return Value(redact(value.as_str(), keys));
  if (value.is_sequence()) return redacted_items(value, keys);
  if (!value.is_dict()) return value;
  Value dict = Value::dict();
  for (const host::Dict::Entry& entry : value.as_dict()) {
    const Value& kept = is_image_data(entry.key) ? entry.value : redact_texts(entry.value, keys);
    dict.as_dict().set(redact_texts(entry.key, keys), kept);
  }
  return dict;
}

std::string without_configured_keys(std::string_view text) { return redact(text, configured_keys()); }

Value texts_without_configured_keys(const Value& value) { return redact_texts(value, configured_keys()); }

}  // namespace zolmo::genai
