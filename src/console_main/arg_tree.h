// A command-line argument tree that parses, reports usage errors and prints help exactly as
// the host's argparse does: nested optional subcommand groups, optional positionals,
// choices, integer values, required options, unique abbreviations of long options, and
// "usage: ..." / "<prog>: error: ..." texts with exit status 2 (0 after help).
#pragma once

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/value.h"

namespace zolmo::console_main {

// Thrown once the parser has written its help (status 0) or its usage error (status 2):
// the program is to end with that status.
class ParserExit : public std::exception {
 public:
  explicit ParserExit(int status) : status_(status) {}
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return "the argument parser ended the program"; }

 private:
  int status_;
};

// Where a parser writes its help (out) and its usage errors (err).
struct ParserStreams {
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

// How many command-line words an argument takes.
enum class Nargs {
  One,         // exactly one value
  ZeroOrOne,   // an optional positional
  Zero,        // a flag
  Subcommand,  // a subcommand name and every word after it
};

// One declared argument of a parser level: a positional ("model") or an option
// ("--solver"). The setters return the argument so that declarations read as one line.
class Argument {
 public:
  enum class Action { Store, StoreTrue, Help, Subcommand };

  Argument(Action action, std::vector<std::string> option_strings, std::string dest, Nargs nargs);

  Argument& help(std::string text);
  Argument& choices(std::vector<std::string> values);
  Argument& default_value(host::Value value);
  Argument& integer();        // converted as the host's int() converts text
  Argument& required();       // an option that must be given
  Argument& zero_or_one();    // a positional that may be left out
  Argument& flag();           // an option without a value: true when given, else false

  Action action() const noexcept { return action_; }
  const std::vector<std::string>& option_strings() const noexcept { return option_strings_; }
  bool is_positional() const noexcept { return option_strings_.empty(); }
  // The field of the parsed record; empty for the help option, which has none.
  const std::string& dest() const noexcept { return dest_; }
  Nargs nargs() const noexcept { return nargs_; }
  const std::vector<host::Value>& choice_values() const noexcept { return choices_; }
  const std::optional<std::string>& help_text() const noexcept { return help_; }
  const host::Value& default_val() const noexcept { return default_; }
  bool is_required() const noexcept { return required_; }
  bool is_integer() const noexcept { return integer_; }
  // The name error lines give the argument: "--model-file", "model", "command".
  std::string display_name() const;

 private:
  friend class SubcommandGroup;
  Action action_;
  std::vector<std::string> option_strings_;
  std::string dest_;
  Nargs nargs_;
  std::vector<host::Value> choices_;
  std::optional<std::string> help_;
  host::Value default_;
  bool required_ = false;
  bool integer_ = false;
};

class ArgumentParser;

// A parser level's group of subcommands; the chosen name goes into the field `dest`, which
// holds None when no subcommand is given.
class SubcommandGroup {
 public:
  SubcommandGroup(Argument& argument, std::string prog_prefix, ParserStreams streams);
  ~SubcommandGroup();

  ArgumentParser& add_parser(const std::string& name, std::optional<std::string> help = std::nullopt,
                             std::optional<std::string> description = std::nullopt);
  const ArgumentParser* find(const std::string& name) const;
  const Argument& argument() const noexcept { return argument_; }
  // (name, help) of the subcommands declared with a help text, in declaration order.
  const std::vector<std::pair<std::string, std::string>>& choice_helps() const noexcept { return choice_helps_; }

 private:
  Argument& argument_;
  std::string prog_prefix_;
  ParserStreams streams_;
  std::vector<std::pair<std::string, std::unique_ptr<ArgumentParser>>> parsers_;
  std::vector<std::pair<std::string, std::string>> choice_helps_;
};

// One level of the tree ("zolmo", "zolmo solve", "zolmo genai generate"). Every level
// has "-h"/"--help".
class ArgumentParser {
 public:
  explicit ArgumentParser(std::string prog, std::optional<std::string> description = std::nullopt,
                          ParserStreams streams = {});
  ~ArgumentParser();
  ArgumentParser(const ArgumentParser&) = delete;
  ArgumentParser& operator=(const ArgumentParser&) = delete;

  // "--name" declares an option (field "name", dashes inside become "_"); any other text
  // a positional of that field.
  Argument& add_argument(const std::string& name);
  SubcommandGroup& add_subcommands(const std::string& dest);

  // The parsed record: a dict with one entry per field of the levels the words passed
  // through. Help and usage errors are written, then ParserExit is thrown.
  host::Value parse_args(const std::vector<std::string>& args) const;
  // The record and the words no level recognised.
  std::pair<host::Value, std::vector<std::string>> parse_known_args(const std::vector<std::string>& args) const;

  std::string format_usage() const;
  std::string format_help() const;
  // Writes the usage and "<prog>: error: <message>" to the error stream, ends with status 2.
  [[noreturn]] void error(const std::string& message) const;
  // Writes the help to the output stream, ends with status 0.
  [[noreturn]] void exit_with_help() const;

  const std::string& prog() const noexcept { return prog_; }
  const std::optional<std::string>& description() const noexcept { return description_; }
  // Every argument in declaration order, the help option first.
  const std::vector<std::unique_ptr<Argument>>& arguments() const noexcept { return arguments_; }
  // The option (full spelling) each option string belongs to, in declaration order.
  const std::vector<std::pair<std::string, const Argument*>>& option_index() const noexcept { return options_; }
  const SubcommandGroup* subcommands() const noexcept { return subcommands_.get(); }
  bool has_negative_number_options() const noexcept { return has_negative_number_options_; }

 private:
  Argument& add(std::unique_ptr<Argument> argument);

  std::string prog_;
  std::optional<std::string> description_;
  ParserStreams streams_;
  std::vector<std::unique_ptr<Argument>> arguments_;
  std::vector<std::pair<std::string, const Argument*>> options_;
  std::unique_ptr<SubcommandGroup> subcommands_;
  bool has_negative_number_options_ = false;
};

}  // namespace zolmo::console_main
