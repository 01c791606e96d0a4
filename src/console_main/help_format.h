// The usage and help texts of a parser level, laid out as the host's argparse lays them
// out (its HelpFormatter with textwrap), for the terminal width the host would use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolmo::console_main {

class ArgumentParser;

// The layout width: the terminal's columns less two. Columns come from a positive
// COLUMNS setting, else from the terminal on standard output, else 80.
int help_width();

// "usage: ...\n", wrapped to `width`.
std::string usage_text(const ArgumentParser& parser, int width);
// Usage, description and the "positional arguments" and "options" sections.
std::string help_text(const ArgumentParser& parser, int width);
// The first part of a subcommand's program name: the level's program name and the usage
// of the positionals declared before its subcommand group.
std::string subcommand_prog_prefix(const ArgumentParser& parser);

// The lines of `text` (white space runs already collapsed) wrapped to `width` columns the
// way textwrap.wrap does: words split after hyphens inside words, words longer than a
// line broken.
std::vector<std::string> wrap_words(std::string_view text, int width);

}  // namespace zolmo::console_main
