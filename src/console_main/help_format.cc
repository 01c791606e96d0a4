#include "console_main/help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "console_main/arg_tree.h"
#include "host/convert.h"
#include "host/text.h"

namespace zolmo::console_main {

namespace {

constexpr std::string_view kUsagePrefix = "usage: ";
constexpr int kIndentStep = 2;
constexpr int kMaxHelpPosition = 24;

int length(std::string_view text) { return static_cast<int>(host::code_point_count(text)); }

std::string spaces(int count) { return std::string(static_cast<std::size_t>(std::max(count, 0)), ' '); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

bool is_ascii_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of ASCII white space become one blank; the ends are trimmed.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool in_space = false;
  for (char c : text) {
    if (is_ascii_space(static_cast<unsigned char>(c))) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out += c;
  }
  return std::string(host::strip(out));
}

std::string uppercase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// ---- metavars, invocations and usage parts of one argument ----

std::string metavar(const Argument& argument, const std::string& fallback) {
  if (argument.choice_values().empty()) return fallback;
  std::vector<std::string> names;
  for (const host::Value& choice : argument.choice_values()) names.push_back(host::str(choice));
  return "{" + join(names, ",") + "}";
}

std::string default_metavar(const Argument& argument) {
  return argument.is_positional() ? argument.dest() : uppercase(argument.dest());
}

std::string format_args(const Argument& argument) {
  std::string name = metavar(argument, default_metavar(argument));
  switch (argument.nargs()) {
    case Nargs::ZeroOrOne:
      return "[" + name + "]";
    case Nargs::Subcommand:
      return name + " ...";
    case Nargs::Zero:
      return "";
    case Nargs::One:
      break;
  }
  return name;
}

std::string invocation(const Argument& argument) {
  if (argument.is_positional()) return metavar(argument, argument.dest());
  if (argument.nargs() == Nargs::Zero) return join(argument.option_strings(), ", ");
  std::vector<std::string> forms;
  for (const std::string& option : argument.option_strings()) forms.push_back(option + " " + format_args(argument));
  return join(forms, ", ");
}

std::string usage_part(const Argument& argument) {
  if (argument.is_positional()) return format_args(argument);
  std::string part = argument.option_strings().front();
  if (argument.nargs() != Nargs::Zero) part += " " + format_args(argument);
  return argument.is_required() ? part : "[" + part + "]";
}

std::string arguments_usage(const std::vector<const Argument*>& arguments) {
  std::vector<std::string> parts;
  for (const Argument* argument : arguments) parts.push_back(usage_part(*argument));
  return std::string(host::strip(join(parts, " ")));
}

struct ArgumentGroups {
  std::vector<const Argument*> positionals;
  std::vector<const Argument*> optionals;
};

ArgumentGroups groups_of(const ArgumentParser& parser) {
  ArgumentGroups groups;
  for (const auto& argument : parser.arguments()) {
    (argument->is_positional() ? groups.positionals : groups.optionals).push_back(argument.get());
  }
  return groups;
}

// ---- usage wrapping ----

// The pieces a long usage may be broken between: a bracketed or parenthesised group that
// ends before a blank, or else a run of non-blank characters.
std::vector<std::string> usage_pieces(const std::string& usage) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  auto ends_piece = [&](std::size_t at) { return at == usage.size() || is_ascii_space(static_cast<unsigned char>(usage[at])); };
  while (i < usage.size()) {
    if (is_ascii_space(static_cast<unsigned char>(usage[i]))) {
      ++i;
      continue;
    }
    std::size_t end = std::string::npos;
    char open = usage[i];
    if (open == '(' || open == '[') {
      char close = open == '(' ? ')' : ']';
      for (std::size_t k = i + 1; k < usage.size() && usage[k] != '\n'; ++k) {
        if (usage[k] != close) continue;
        std::size_t after = k;
        while (after < usage.size() && usage[after] == close) ++after;
        if (ends_piece(after)) {
          end = after;
          break;
        }
      }
    }
    if (end == std::string::npos) {
      end = i;
      while (!ends_piece(end)) ++end;
    }
    pieces.push_back(usage.substr(i, end - i));
    i = end;
  }
  return pieces;
}

std::vector<std::string> usage_lines(const std::vector<std::string>& parts, const std::string& indent, int text_width,
                                     bool after_prefix) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  int line_len = after_prefix ? length(kUsagePrefix) - 1 : length(indent) - 1;
  for (const std::string& part : parts) {
    if (line_len + 1 + length(part) > text_width && !line.empty()) {
      lines.push_back(indent + join(line, " "));
      line.clear();
      line_len = length(indent) - 1;
    }
    line.push_back(part);
    line_len += length(part) + 1;
  }
  if (!line.empty()) lines.push_back(indent + join(line, " "));
  if (after_prefix && !lines.empty()) lines.front() = lines.front().substr(indent.size());
  return lines;
}

void append_lines(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

std::string wrapped_usage(const std::string& prog, const ArgumentGroups& groups, int text_width) {
  std::vector<std::string> opt_parts = usage_pieces(arguments_usage(groups.optionals));
  std::vector<std::string> pos_parts = usage_pieces(arguments_usage(groups.positionals));
  std::vector<std::string> lines;
  if (length(kUsagePrefix) + length(prog) <= 0.75 * text_width) {
    std::string indent = spaces(length(kUsagePrefix) + length(prog) + 1);
    if (!opt_parts.empty()) {
      opt_parts.insert(opt_parts.begin(), prog);
      lines = usage_lines(opt_parts, indent, text_width, true);
      append_lines(lines, usage_lines(pos_parts, indent, text_width, false));
    } else if (!pos_parts.empty()) {
      pos_parts.insert(pos_parts.begin(), prog);
      lines = usage_lines(pos_parts, indent, text_width, true);
    } else {
      lines = {prog};
    }
  } else {
    std::string indent = spaces(length(kUsagePrefix));
    std::vector<std::string> parts = opt_parts;
    parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
    lines = usage_lines(parts, indent, text_width, false);
    if (lines.size() > 1) {
      lines = usage_lines(opt_parts, indent, text_width, false);
      append_lines(lines, usage_lines(pos_parts, indent, text_width, false));
    }
    lines.insert(lines.begin(), prog);
  }
  return join(lines, "\n");
}

// The usage without its prefix.
std::string usage_body(const ArgumentParser& parser, int width) {
  ArgumentGroups groups = groups_of(parser);
  std::vector<const Argument*> ordered = groups.optionals;
  ordered.insert(ordered.end(), groups.positionals.begin(), groups.positionals.end());
  std::string arguments = arguments_usage(ordered);
  std::string usage = arguments.empty() ? parser.prog() : parser.prog() + " " + arguments;
  if (length(kUsagePrefix) + length(usage) > width) return wrapped_usage(parser.prog(), groups, width);
  return usage;
}

// ---- argument sections ----

class SectionWriter {
 public:
  SectionWriter(const ArgumentParser& parser, int width) : parser_(parser), width_(width) {
    max_help_position_ = std::min(kMaxHelpPosition, std::max(width - 20, kIndentStep * 2));
    for (const auto& argument : parser.arguments()) note_length(invocation(*argument), kIndentStep);
    if (const SubcommandGroup* group = parser.subcommands()) {
      for (const auto& [name, help] : group->choice_helps()) note_length(name, 2 * kIndentStep);
    }
  }

  std::string section(const std::string& heading, const std::vector<const Argument*>& arguments) const {
    std::string items;
    for (const Argument* argument : arguments) items += argument_entry(*argument);
    if (items.empty()) return "";
    return "\n" + heading + ":\n" + items + "\n";
  }

 private:
  void note_length(const std::string& header, int indent) {
    action_max_length_ = std::max(action_max_length_, length(header) + indent);
  }

  std::string argument_entry(const Argument& argument) const {
    std::string text = entry(invocation(argument), argument.help_text().value_or(""), kIndentStep);
    if (argument.action() == Argument::Action::Subcommand) {
      for (const auto& [name, help] : parser_.subcommands()->choice_helps()) {
        text += entry(name, help, 2 * kIndentStep);
      }
    }
    return text;
  }

  std::string entry(const std::string& header, const std::string& help, int indent) const {
    int help_position = std::min(action_max_length_ + 2, max_help_position_);
    int help_width = std::max(width_ - help_position, 11);
    int action_width = help_position - indent - 2;
    std::string text = spaces(indent) + header;
    int indent_first = 0;
    if (help.empty()) {
      text += "\n";
    } else if (length(header) <= action_width) {
      text += spaces(action_width - length(header)) + "  ";
    } else {
      text += "\n";
      indent_first = help_position;
    }
    std::string collapsed = collapse_whitespace(help);
    if (!collapsed.empty()) {
      std::vector<std::string> lines = wrap_words(collapsed, help_width);
      text += spaces(indent_first) + lines.front() + "\n";
      for (std::size_t i = 1; i < lines.size(); ++i) text += spaces(help_position) + lines[i] + "\n";
    } else if (!text.ends_with('\n')) {
      text += "\n";
    }
    return text;
  }

  const ArgumentParser& parser_;
  int width_;
  int max_help_position_ = kMaxHelpPosition;
  int action_max_length_ = 0;
};

// Blank-line runs longer than one become one, the ends lose their line breaks, and one
// final line break is added.
std::string tidy_help(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      out += text[i++];
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == '\n') ++run, ++i;
    out.append(run >= 3 ? 2 : run, '\n');
  }
  std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return "";
  std::size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1) + "\n";
}

// ---- word wrapping ----

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return host::decimal_value(c) < 0 && !host::is_space(c);
}

// A hyphen inside a word where textwrap may break: after two letters (or letter, hyphen,
// letter) and before a letter, optionally hyphenated, and another letter.
bool breaks_after_hyphen(const std::u32string& word, std::size_t p) {
  auto letter_at = [&](std::size_t i) { return i < word.size() && is_letter(word[i]); };
  bool before = (p >= 2 && letter_at(p - 1) && letter_at(p - 2)) ||
                (p >= 3 && letter_at(p - 1) && word[p - 2] == U'-' && letter_at(p - 3));
  bool after = letter_at(p + 1) && (letter_at(p + 2) || (p + 2 < word.size() && word[p + 2] == U'-' && letter_at(p + 3)));
  return before && after;
}

std::vector<std::u32string> split_chunks(const std::u32string& text) {
  std::vector<std::u32string> chunks;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    if (is_ascii_space(text[i])) {
      while (end < text.size() && is_ascii_space(text[end])) ++end;
      chunks.push_back(text.substr(i, end - i));
      i = end;
      continue;
    }
    while (end < text.size() && !is_ascii_space(text[end])) ++end;
    std::u32string word = text.substr(i, end - i);
    std::size_t start = 0;
    for (std::size_t p = 1; p + 1 < word.size(); ++p) {
      if (word[p] == U'-' && p > start && breaks_after_hyphen(word, p)) {
        chunks.push_back(word.substr(start, p + 1 - start));
        start = p + 1;
      }
    }
    chunks.push_back(word.substr(start));
    i = end;
  }
  return chunks;
}

bool is_blank(const std::u32string& chunk) {
  return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return is_ascii_space(c); });
}

// Puts as much of an over-long word on the line as fits, preferring to break after a hyphen.
void break_long_word(std::vector<std::u32string>& reversed, std::vector<std::u32string>& line, int line_len, int width) {
  std::size_t space_left = static_cast<std::size_t>(width < 1 ? 1 : width - line_len);
  std::u32string& chunk = reversed.back();
  std::size_t end = space_left;
  if (chunk.size() > space_left) {
    std::size_t hyphen = chunk.rfind(U'-', space_left == 0 ? 0 : space_left - 1);
    if (hyphen != std::u32string::npos && hyphen > 0 && hyphen < space_left &&
        std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(hyphen), [](char32_t c) { return c != U'-'; })) {
      end = hyphen + 1;
    }
  }
  end = std::min(end, chunk.size());
  line.push_back(chunk.substr(0, end));
  chunk = chunk.substr(end);
}

int total_length(const std::vector<std::u32string>& parts) {
  int n = 0;
  for (const auto& part : parts) n += static_cast<int>(part.size());
  return n;
}

}  // namespace

int help_width() {
  int columns = 0;
  if (const char* setting = std::getenv("COLUMNS")) {
    try {
      std::optional<std::int64_t> parsed = host::parse_int(setting);
      if (parsed && *parsed > 0 && *parsed < 1000000) columns = static_cast<int>(*parsed);
    } catch (const std::exception&) {
      columns = 0;
    }
  }
  if (columns <= 0) {
    winsize size{};
    columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  }
  return columns - 2;
}

std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::u32string> reversed = split_chunks(host::decode_utf8(text));
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::string> lines;
  while (!reversed.empty()) {
    std::vector<std::u32string> line;
    int line_len = 0;
    if (!lines.empty() && is_blank(reversed.back())) reversed.pop_back();
    while (!reversed.empty() && line_len + static_cast<int>(reversed.back().size()) <= width) {
      line_len += static_cast<int>(reversed.back().size());
      line.push_back(std::move(reversed.back()));
      reversed.pop_back();
    }
    if (!reversed.empty() && static_cast<int>(reversed.back().size()) > width) {
      break_long_word(reversed, line, line_len, width);
      line_len = total_length(line);
    }
    if (!line.empty() && is_blank(line.back())) line.pop_back();
    if (!line.empty()) {
      std::u32string joined;
      for (const auto& part : line) joined += part;
      lines.push_back(host::encode_utf8(joined));
    }
  }
  return lines;
}

std::string usage_text(const ArgumentParser& parser, int width) {
  return std::string(kUsagePrefix) + usage_body(parser, width) + "\n";
}

std::string help_text(const ArgumentParser& parser, int width) {
  std::string text = std::string(kUsagePrefix) + usage_body(parser, width) + "\n\n";
  if (parser.description()) {
    std::vector<std::string> lines = wrap_words(collapse_whitespace(*parser.description()), std::max(width, 11));
    text += join(lines, "\n") + "\n\n";
  }
  ArgumentGroups groups = groups_of(parser);
  SectionWriter sections(parser, width);
  text += sections.section("positional arguments", groups.positionals);
  text += sections.section("options", groups.optionals);
  return tidy_help(text);
}

std::string subcommand_prog_prefix(const ArgumentParser& parser) {
  std::string positionals = arguments_usage(groups_of(parser).positionals);
  return positionals.empty() ? parser.prog() : parser.prog() + " " + positionals;
}

}  // namespace zolmo::console_main
