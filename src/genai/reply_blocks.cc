/*
 * Splits a model's reply into model text, data text and prose by its fenced code blocks.
 * split_reply walks the lines once: opening_fence finds a block, kind_of sorts it by its tag and
 * closes finds its end. Unmarked blocks stay in the prose with their positions recorded, so
 * prose_without can later take one out.
 */
#include "genai/reply_blocks.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "host/text.h"

namespace zolmo::genai {

namespace {

enum class BlockKind { MODEL, DATA, UNMARKED, OTHER };

BlockKind kind_of(std::string_view info) {
  // The tag ends at a blank or a brace, so "mod{1}" gives "mod".
  std::string tag(info.substr(0, info.find_first_of(" \t{")));
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (tag.empty()) return BlockKind::UNMARKED;
  if (tag == "zolmo" || tag == "opl" || tag == "mod") return BlockKind::MODEL;
  if (tag == "zolmo-data" || tag == "dat" || tag == "opl-data") return BlockKind::DATA;
  return BlockKind::OTHER;
}

// The fence that opens a block: three or more backticks or tildes after at most three blanks.
std::optional<std::string> opening_fence(std::string_view line) {
  std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || indent > 3) return std::nullopt;
  char c = line[indent];
  if (c != '`' && c != '~') return std::nullopt;
  std::size_t end = line.find_first_not_of(c, indent);
  if (end == std::string_view::npos) end = line.size();
  if (end - indent < 3) return std::nullopt;
  return std::string(line.substr(indent, end - indent));
}

bool closes(std::string_view line, const std::string& fence) {
  std::string_view trimmed = host::strip(line);
  // A longer fence may close a shorter one but not the reverse: "```" inside a "````" block is
  // content.
  return trimmed.size() >= fence.size() && trimmed.find_first_not_of(fence[0]) == std::string_view::npos;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // With <= a text ending in a newline gives a last empty line: "a\n" becomes "a" and "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Blank lines left where blocks were taken out shrink to one.
std::string tidy(const std::string& prose) {
  std::string out;
  int newlines = 0;
  for (char c : prose) {
    newlines = c == '\n' ? newlines + 1 : 0;
    // Two newlines make one blank line, so "a\n\n\n\nb" becomes "a\n\nb".
    if (newlines <= 2) out += c;
  }
  return std::string(host::strip(out));
}

}  // namespace

ReplyBlocks split_reply(std::string_view reply) {
  // A byte-order mark before the first fence would hide it.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (reply.starts_with(kByteOrderMark)) reply.remove_prefix(kByteOrderMark.size());
  std::vector<std::string_view> lines = lines_of(reply);
  ReplyBlocks result;
  std::string& prose = result.raw_prose;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> fence = opening_fence(lines[i]);
    if (!fence) {
      prose += std::string(lines[i]) + "\n";
      continue;
    }
    BlockKind kind = kind_of(host::strip(lines[i].substr(lines[i].find(*fence) + fence->size())));
    std::string text;
    std::size_t j = i + 1;
    // Without a closing fence the block runs to the end of the reply.
    for (; j < lines.size() && !closes(lines[j], *fence); ++j) text += std::string(lines[j]) + "\n";
    std::size_t start = prose.size();
    // A later block of the same kind replaces the earlier one.
    if (kind == BlockKind::MODEL || kind == BlockKind::DATA) {
      (kind == BlockKind::MODEL ? result.model : result.data) = std::move(text);
      prose += "\n";  // the block's place stays a paragraph break
    } else {
      for (std::size_t k = i; k <= j && k < lines.size(); ++k) prose += std::string(lines[k]) + "\n";
      if (kind == BlockKind::UNMARKED) {
        result.unmarked.push_back(std::move(text));
        // Offsets into raw_prose, not the tidied prose. Text is only appended, so earlier spans
        // stay right.
        result.unmarked_spans.emplace_back(start, prose.size());
      }
    }
    // j is the closing fence; the loop's own step moves past it.
    i = j;
  }
  result.prose = tidy(prose);
  return result;
}

std::string ReplyBlocks::prose_without(std::size_t index) const {
  // at() throws for an index without a block.
  auto [start, end] = unmarked_spans.at(index);
  return tidy(raw_prose.substr(0, start) + "\n" + raw_prose.substr(end));
}

}  // namespace zolmo::genai
