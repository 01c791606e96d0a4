#include "workbench/text_search.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zolmo::workbench {

namespace {

// The pattern as Tcl reads it. A literal text becomes a quoted pattern ("***=" makes the
// rest match only itself); in a regular expression `\b` and `\B` become Tcl's `\y` and
// `\Y`, except in bracket expressions, where `\b` is a backspace as everywhere.
std::string tcl_pattern(const SearchPattern& pattern) {
  if (!pattern.regex) return "***=" + pattern.text;
  const std::string& text = pattern.text;
  std::string translated;
  translated.reserve(text.size());
  bool in_brackets = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char escaped = text[++i];
      if (!in_brackets && escaped == 'b') escaped = 'y';
      if (!in_brackets && escaped == 'B') escaped = 'Y';
      translated += '\\';
      translated += escaped;
      continue;
    }
    if (!in_brackets && c == '[') {
      in_brackets = true;
      translated += c;
      // A "]" right after the opening (or after "^") is a member, not the end.
      if (i + 1 < text.size() && text[i + 1] == '^') translated += text[++i];
      if (i + 1 < text.size() && text[i + 1] == ']') translated += text[++i];
      continue;
    }
    if (in_brackets && c == '[' && i + 1 < text.size() && (text[i + 1] == ':' || text[i + 1] == '.' || text[i + 1] == '=')) {
      // A class name, collating element or equivalence class runs to its own closing pair.
      std::string closing{text[i + 1], ']'};
      std::size_t close = text.find(closing, i + 2);
      std::size_t stop = close == std::string::npos ? text.size() : close + 2;
      translated.append(text, i, stop - i);
      i = stop - 1;
      continue;
    }
    if (in_brackets && c == ']') in_brackets = false;
    translated += c;
  }
  return translated;
}

std::size_t group_count(tk::Interp& interp, const std::string& tcl_form) {
  std::vector<std::string> about;
  try {
    about = interp.call_list({"regexp", "-about", "--", tcl_form});
  } catch (const tk::TkError& error) {
    throw InvalidPattern(error.text());
  }
  std::size_t count = 0;
  if (!about.empty()) std::from_chars(about[0].data(), about[0].data() + about[0].size(), count);
  return count;
}

// The escapes a template may use, with what each stands for.
std::optional<char> escape_value(char letter) {
  switch (letter) {
    case '\\': return '\\';
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    case 'a': return '\a';
    case 'b': return '\b';
    default: return std::nullopt;
  }
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A piece of a replacement: literal text, or a reference to a group of the match (0: the
// whole match).
struct TemplatePart {
  std::string literal;
  std::optional<std::size_t> group;
};

void add_literal(std::vector<TemplatePart>& parts, char c) {
  if (parts.empty() || parts.back().group) parts.push_back(TemplatePart{});
  parts.back().literal += c;
}

void add_group(std::vector<TemplatePart>& parts, std::size_t group, std::size_t groups) {
  if (group > groups) throw InvalidPattern("invalid group reference " + std::to_string(group));
  parts.push_back(TemplatePart{"", group});
}

// Our template read into its pieces, checked against the pattern's `groups`.
std::vector<TemplatePart> parse_template(std::string_view replacement, std::size_t groups) {
  std::vector<TemplatePart> parts;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '\\') {
      add_literal(parts, c);
      continue;
    }
    if (i + 1 == replacement.size()) throw InvalidPattern("bad escape (end of template)");
    char next = replacement[++i];
    if (next >= '1' && next <= '9') {
      add_group(parts, static_cast<std::size_t>(next - '0'), groups);
    } else if (next == 'g') {
      bool reference = i + 3 < replacement.size() && replacement[i + 1] == '<' && replacement[i + 2] >= '0' &&
                       replacement[i + 2] <= '9' && replacement[i + 3] == '>';
      if (!reference) throw InvalidPattern("bad group reference");
      add_group(parts, static_cast<std::size_t>(replacement[i + 2] - '0'), groups);
      i += 3;
    } else if (std::optional<char> value = escape_value(next)) {
      add_literal(parts, *value);
    } else if (is_ascii_alnum(next)) {
      throw InvalidPattern(std::string("bad escape \\") + next);
    } else {
      add_literal(parts, '\\');
      add_literal(parts, next);
    }
  }
  return parts;
}

// The pieces of a replacement: the template's for a regular expression, the text itself
// for a literal search.
std::vector<TemplatePart> replacement_parts(tk::Interp& interp, const SearchPattern& pattern,
                                            const std::string& tcl_form, std::string_view replacement) {
  if (pattern.regex) return parse_template(replacement, group_count(interp, tcl_form));
  return {TemplatePart{std::string(replacement), std::nullopt}};
}

// The pieces as a substitution spec of Tcl's regsub: literal characters escaped, a group
// as its backslash reference.
std::string tcl_template(const std::vector<TemplatePart>& parts) {
  std::string spec;
  for (const TemplatePart& part : parts) {
    if (part.group) {
      spec += '\\';
      spec += static_cast<char>('0' + *part.group);
      continue;
    }
    for (char c : part.literal) {
      if (c == '\\' || c == '&') spec += '\\';
      spec += c;
    }
  }
  return spec;
}

tk::Command engine_command(const char* verb, const SearchPattern& pattern, std::initializer_list<const char*> flags) {
  tk::Command command{verb};
  for (const char* flag : flags) command.emplace_back(flag);
  command.emplace_back("-linestop");
  if (!pattern.case_sensitive) command.emplace_back("-nocase");
  command.emplace_back("--");
  return command;
}

// Tcl reports a match as "first last", the last character included; an empty match
// ends before it starts.
CharRange parse_match(const std::string& pair) {
  long long first = 0;
  long long last = -1;
  std::size_t space = pair.find(' ');
  std::from_chars(pair.data(), pair.data() + space, first);
  std::from_chars(pair.data() + space + 1, pair.data() + pair.size(), last);
  return CharRange{static_cast<std::size_t>(first), static_cast<std::size_t>(last + 1)};
}

// What Tcl's regexp reports for every match, inline: per match the whole match, then each
// group; their ranges with `indices`, else their texts.
std::vector<std::string> inline_matches(tk::Interp& interp, const SearchPattern& pattern, const std::string& tcl_form,
                                        std::string_view text, bool indices) {
  tk::Command command = indices ? engine_command("regexp", pattern, {"-all", "-inline", "-indices"})
                                : engine_command("regexp", pattern, {"-all", "-inline"});
  command.insert(command.end(), {tcl_form, text});
  try {
    return interp.call_list(command);
  } catch (const tk::TkError& error) {
    throw InvalidPattern(error.text());
  }
}

}  // namespace

std::vector<CharRange> find_all(tk::Interp& interp, const SearchPattern& pattern, std::string_view text) {
  std::string tcl_form = tcl_pattern(pattern);
  std::size_t stride = 1 + (pattern.regex ? group_count(interp, tcl_form) : 0);
  std::vector<std::string> items = inline_matches(interp, pattern, tcl_form, text, true);
  std::vector<CharRange> matches;
  matches.reserve(items.size() / stride);
  for (std::size_t i = 0; i < items.size(); i += stride) matches.push_back(parse_match(items[i]));
  return matches;
}

std::vector<Replacement> replacements(tk::Interp& interp, const SearchPattern& pattern, std::string_view text,
                                      std::string_view replacement) {
  std::string tcl_form = tcl_pattern(pattern);
  std::vector<TemplatePart> parts = replacement_parts(interp, pattern, tcl_form, replacement);
  std::size_t stride = 1 + (pattern.regex ? group_count(interp, tcl_form) : 0);
  std::vector<std::string> ranges = inline_matches(interp, pattern, tcl_form, text, true);
  bool uses_groups = std::any_of(parts.begin(), parts.end(), [](const TemplatePart& part) { return part.group; });
  std::vector<std::string> groups = uses_groups ? inline_matches(interp, pattern, tcl_form, text, false)
                                                : std::vector<std::string>{};
  std::vector<Replacement> found;
  found.reserve(ranges.size() / stride);
  for (std::size_t i = 0; i < ranges.size(); i += stride) {
    Replacement one{parse_match(ranges[i]), ""};
    for (const TemplatePart& part : parts) one.text += part.group ? groups.at(i + *part.group) : part.literal;
    found.push_back(std::move(one));
  }
  return found;
}

std::string substitute(tk::Interp& interp, const SearchPattern& pattern, std::string_view text,
                       std::string_view replacement, bool every) {
  std::string tcl_form = tcl_pattern(pattern);
  std::string spec = tcl_template(replacement_parts(interp, pattern, tcl_form, replacement));
  tk::Command command = every ? engine_command("regsub", pattern, {"-all"}) : engine_command("regsub", pattern, {});
  command.insert(command.end(), {tcl_form, text, spec});
  try {
    return interp.call(command);
  } catch (const tk::TkError& error) {
    throw InvalidPattern(error.text());
  }
}

}  // namespace zolmo::workbench
