/*
 * Turns a list of command-line words into a record dict, one parser level at a time. parse_args
 * goes through parse_known_args to a fresh LevelParse, which fills in defaults, classes each word
 * as a letter, matches regular expressions over those letters and stores the results through take.
 * A subcommand takes its name and the words after it, and the nested parser's record is merged
 * into the outer one. Faults of one argument travel as ArgumentError up to run, which reports them
 * as usage errors; these and help end in ParserExit. Declare all arguments before parsing, because
 * a parse only reads the declarations.
 */
#include "console_main/arg_tree.h"

#include <algorithm>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include "console_main/help_format.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo::console_main {

namespace {

// A word such as "-5" or "-.5" that reads as a negative number rather than an option.
bool looks_like_negative_number(const std::string& word) {
  // "-5", "-1.5" and "-.5" match, but "-5." and "-1e3" do not.
  static const std::regex number(R"(^-\d+$|^-\d*\.\d+$)");
  return std::regex_search(word, number);
}

// "--model-file" gives "model_file". The option needs at least one character that is not a dash:
// otherwise find_first_not_of returns npos and substr throws.
std::string field_of_option(const std::string& option) {
  std::string field = option.substr(option.find_first_not_of('-'));
  std::replace(field.begin(), field.end(), '-', '_');
  return field;
}

// A usage fault of one argument, reported as "argument <name>: <message>".
struct ArgumentError {
  const Argument* argument;
  std::string message;
  std::string text() const {
    return argument ? "argument " + argument->display_name() + ": " + message : message;
  }
};

// The option a word names: the argument (none for an unknown option), the option string
// it matched, and a value written into the same word ("--out=py").
struct OptionWord {
  // Null marks a word that looks like an option but matches none; consume_optional moves it to the
  // extras.
  const Argument* argument = nullptr;
  std::string option_string;
  // "--out=" carries an empty text here, while plain "--out" carries nothing and looks for its
  // value in the next word.
  std::optional<std::string> explicit_value;
};

// One parse of a word list by one parser level, following the host parser's algorithm:
// each word is classed as an option ('O'), a value ('A') or "--" ('-'); positionals and
// options are then consumed alternately by matching patterns over that class string.
class LevelParse {
 public:
  // Keeps a reference to the parser and pointers to its arguments, so the parser must outlive this
  // object. The parse uses up its own state, so run is meant for one call.
  LevelParse(const ArgumentParser& parser, std::vector<std::string> words)
      : parser_(parser), words_(std::move(words)), record_(host::Value::dict()) {}

  // Defaults go in first so that given values overwrite them, and the required check comes last
  // because it needs to know what was taken.
  std::pair<host::Value, std::vector<std::string>> run() {
    set_defaults();
    try {
      classify_words();
      consume_all();
      check_required();
    } catch (const ArgumentError& e) {
      // error throws ParserExit, so a half-filled record is not returned.
      parser_.error(e.text());
    }
    extras_.insert(extras_.end(), nested_extras_.begin(), nested_extras_.end());
    return {record_, extras_};
  }

 private:
  // When several arguments share a field, the first declared supplies the default. Text defaults
  // are stored unconverted here; only values_of converts them, for an optional positional that got
  // no word.
  void set_defaults() {
    host::Dict& record = record_.as_dict();
    for (const auto& argument : parser_.arguments()) {
      if (!argument->dest().empty() && !record.contains(argument->dest())) {
        record.set(argument->dest(), argument->default_val());
      }
    }
  }

  // ---- classing the words ----

  void classify_words() {
    // Adds one letter per word, so an index into pattern_ is also an index into words_. With -v
    // and --out declared, "solve -v --out=py -- -x" becomes "AOO-A".
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (words_[i] == "--") {
        pattern_ += '-';
        // Words after the first "--" are values even if they begin with a dash. With "--" at index
        // 3 of 5 words, 5 - 3 - 1 = 1 letter is added.
        pattern_.append(words_.size() - i - 1, 'A');
        return;
      }
      // This also looks at words that will later go to a subcommand, so an abbreviation that is
      // ambiguous at this level ends the parse even when it stands after the subcommand's name.
      std::optional<OptionWord> option = parse_optional(words_[i]);
      if (option) option_at_[i] = *option;
      pattern_ += option ? 'O' : 'A';
    }
  }

  const Argument* find_option(const std::string& option) const {
    for (const auto& [name, argument] : parser_.option_index()) {
      if (name == option) return argument;
    }
    return nullptr;
  }

  // Decides whether a word is an option; an empty result means it is a value. The order of the
  // tests matters, since each later one is a looser reading of the word.
  std::optional<OptionWord> parse_optional(const std::string& word) const {
    if (word.empty() || word[0] != '-') return std::nullopt;
    // An exact match comes before the abbreviations, so "--out" stays usable beside a declared
    // "--output".
    if (const Argument* argument = find_option(word)) return OptionWord{argument, word, std::nullopt};
    if (word.size() == 1) return std::nullopt;
    // Splits at the first "=", so "--out=a=b" gives the value "a=b".
    if (std::size_t eq = word.find('='); eq != std::string::npos) {
      if (const Argument* argument = find_option(word.substr(0, eq))) {
        return OptionWord{argument, word.substr(0, eq), word.substr(eq + 1)};
      }
    }
    // With "--verbose" and "--version" declared, "--ver" matches both and is refused, while
    // "--verb" matches one and is accepted.
    std::vector<OptionWord> matches = option_prefix_matches(word);
    if (matches.size() > 1) {
      std::vector<std::string> names;
      for (const OptionWord& match : matches) names.push_back(match.option_string);
      std::string listed;
      for (std::size_t i = 0; i < names.size(); ++i) listed += (i ? ", " : "") + names[i];
      parser_.error("ambiguous option: " + word + " could match " + listed);
    }
    if (matches.size() == 1) return matches.front();
    // "-5" is a value unless this level declares an option that itself looks like a negative
    // number.
    if (looks_like_negative_number(word) && !parser_.has_negative_number_options()) return std::nullopt;
    // A word with a space in it, such as a quoted "-a b", counts as a value once no option has
    // matched.
    if (word.find(' ') != std::string::npos) return std::nullopt;
    return OptionWord{nullptr, word, std::nullopt};
  }

  // Options that `word` abbreviates: long options by prefix (up to an "="), a short option
  // with its value attached ("-ofile").
  std::vector<OptionWord> option_prefix_matches(const std::string& word) const {
    // Reads word[1], so the word needs two characters; parse_optional has already returned for a
    // lone "-".
    std::vector<OptionWord> matches;
    if (word[1] == '-') {
      std::size_t eq = word.find('=');
      // Without an "=", eq is npos and substr keeps the whole word.
      std::string prefix = word.substr(0, eq);
      std::optional<std::string> value;
      if (eq != std::string::npos) value = word.substr(eq + 1);
      for (const auto& [name, argument] : parser_.option_index()) {
        if (name.starts_with(prefix)) matches.push_back({argument, name, value});
      }
      return matches;
    }
    std::string short_option = word.substr(0, 2);
    for (const auto& [name, argument] : parser_.option_index()) {
      if (name == short_option) {
        // "-ofile" gives the option "-o" with the value "file". The next branch covers single-dash
        // options with long names, so "-ou" can stand for "-out".
        matches.push_back({argument, name, word.substr(2)});
      } else if (name.starts_with(word)) {
        matches.push_back({argument, name, std::nullopt});
      }
    }
    return matches;
  }

  // ---- matching word classes to arguments ----

  static std::string nargs_pattern(const Argument& argument) {
    // The pattern of letters an argument accepts, in one group whose length is the number of words
    // taken. Option patterns leave out "-", so an option cannot take its value from beyond a "--".
    if (!argument.is_positional()) {
      switch (argument.nargs()) {
        case Nargs::One:
          return "(A)";
        case Nargs::ZeroOrOne:
          return "(A?)";
        case Nargs::Zero:
          return "()";
        case Nargs::Subcommand:
          return "(A[AO]*)";
      }
    }
    // Positionals absorb neighbouring "--" words: on "-A" the pattern for one value takes two
    // words, and values_of later drops the "--".
    switch (argument.nargs()) {
      case Nargs::One:
        return "(-*A-*)";
      case Nargs::ZeroOrOne:
        return "(-*A?-*)";
      case Nargs::Zero:
        return "(-*-*)";
      case Nargs::Subcommand:
        break;
    }
    // Once a subcommand name is found this takes all remaining letters, so options after the name
    // go to the nested parser even if this level knows them too.
    return "(-*A[-AO]*)";
  }

  // Matches at the start of `classes` but need not reach its end. The result points into
  // `classes`, so that string must live until the group lengths have been read.
  static std::optional<std::smatch> match_start(const std::string& pattern, const std::string& classes) {
    std::smatch match;
    if (!std::regex_search(classes, match, std::regex(pattern), std::regex_constants::match_continuous)) {
      return std::nullopt;
    }
    return match;
  }

  // Returns how many words the option takes from the front of `classes`, and throws when a needed
  // value is absent, as when the next letter is "O".
  std::size_t match_option_values(const Argument& argument, const std::string& classes) const {
    std::optional<std::smatch> match = match_start(nargs_pattern(argument), classes);
    if (!match) {
      std::string message = argument.nargs() == Nargs::ZeroOrOne ? "expected at most one argument"
                                                                 : "expected one argument";
      throw ArgumentError{&argument, message};
    }
    return static_cast<std::size_t>((*match)[1].length());
  }

  // How many words each of the leading remaining positionals takes, for as many of them
  // as can match.
  std::vector<std::size_t> match_positionals(const std::string& classes) const {
    // Tries all remaining positionals together, then one fewer each time. Two single-value
    // positionals on "AOA" fail as a pair because of the "O", then the first alone matches with
    // the count 1. An optional positional can match with the count 0 and is then used up.
    for (std::size_t n = positionals_.size(); n > 0; --n) {
      std::string pattern;
      for (std::size_t i = 0; i < n; ++i) pattern += nargs_pattern(*positionals_[i]);
      if (std::optional<std::smatch> match = match_start(pattern, classes)) {
        std::vector<std::size_t> counts;
        for (std::size_t g = 1; g <= n; ++g) counts.push_back(static_cast<std::size_t>((*match)[g].length()));
        return counts;
      }
    }
    return {};
  }

  // ---- consuming ----

  void consume_all() {
    for (const auto& argument : parser_.arguments()) {
      if (argument->is_positional()) positionals_.push_back(argument.get());
    }
    std::size_t start = 0;
    // Runs while an option lies at or after `start`, which also guarantees that lower_bound finds
    // an entry.
    while (!option_at_.empty() && start <= option_at_.rbegin()->first) {
      std::size_t next_option = option_at_.lower_bound(start)->first;
      if (start != next_option) {
        std::size_t end = consume_positionals(start);
        bool consumed = end > start;
        start = end;
        // Looks again from the new position, because a subcommand may have taken words beyond
        // next_option.
        if (consumed) continue;
      }
      if (!option_at_.contains(start)) {
        // No positional wanted the words before the next option, so they become extras.
        extras_.insert(extras_.end(), words_.begin() + static_cast<std::ptrdiff_t>(start),
                       words_.begin() + static_cast<std::ptrdiff_t>(next_option));
        start = next_option;
      }
      start = consume_optional(start);
    }
    // Handles the words after the last option. For "a -v b" with one positional and a flag, "a"
    // fills the positional and "b" ends in the extras.
    std::size_t stop = consume_positionals(start);
    extras_.insert(extras_.end(), words_.begin() + static_cast<std::ptrdiff_t>(stop), words_.end());
  }

  // Gives words to as many leading positionals as match and returns the index of the first word
  // not taken, which equals `start` if none were.
  std::size_t consume_positionals(std::size_t start) {
    std::vector<std::size_t> counts = match_positionals(pattern_.substr(std::min(start, pattern_.size())));
    for (std::size_t i = 0; i < counts.size(); ++i) {
      std::vector<std::string> values(words_.begin() + static_cast<std::ptrdiff_t>(start),
                                      words_.begin() + static_cast<std::ptrdiff_t>(start + counts[i]));
      start += counts[i];
      take(*positionals_[i], std::move(values));
    }
    // Removed only after the loop, whose index i must line up with counts[i].
    positionals_.erase(positionals_.begin(), positionals_.begin() + static_cast<std::ptrdiff_t>(counts.size()));
    return start;
  }

  // An option found in a word whose action has not run yet.
  struct PendingOption {
    const Argument* argument;
    std::vector<std::string> values;
  };

  // Handles the option word at `start`, including short options joined in one word, and returns
  // the index of the first word it did not use.
  std::size_t consume_optional(std::size_t start) {
    OptionWord word = option_at_.at(start);
    std::vector<PendingOption> pending;
    std::size_t stop = start + 1;
    while (true) {
      if (!word.argument) {
        // Only the unknown option itself is set aside; a word after it is classed and matched as
        // usual.
        extras_.push_back(words_[start]);
        return start + 1;
      }
      if (!word.explicit_value) {
        std::size_t count = match_option_values(*word.argument, pattern_.substr(start + 1));
        stop = start + 1 + count;
        pending.push_back({word.argument, {words_.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                           words_.begin() + static_cast<std::ptrdiff_t>(stop)}});
        break;
      }
      // Tests the attached value as if it were one value word: a flag takes 0 of it, an option
      // with a value takes 1.
      std::size_t count = match_option_values(*word.argument, "A");
      const std::string value = *word.explicit_value;
      if (count == 0 && word.option_string[1] != '-' && !value.empty()) {
        // "-hx": a short flag followed by more short options in the same word.
        pending.push_back({word.argument, {}});
        std::size_t pos = 0;
        // Moves pos past one whole code point, so a multi-byte letter is not cut in half.
        host::next_code_point(value, pos);
        std::string next_option = "-" + value.substr(0, pos);
        const Argument* next = find_option(next_option);
        if (!next) throw ArgumentError{word.argument, "ignored explicit argument " + host::quote(value)};
        // With a flag -v, "-vofile" continues as "-o" with the value "file". "-vo" continues as
        // "-o" without a value, which then takes the next word.
        word = OptionWord{next, next_option, pos < value.size() ? std::optional(value.substr(pos)) : std::nullopt};
        continue;
      }
      if (count == 1) {
        stop = start + 1;
        pending.push_back({word.argument, {value}});
        break;
      }
      // Reached when a flag is given a value it cannot split into short options, such as
      // "--verbose=yes".
      throw ArgumentError{word.argument, "ignored explicit argument " + host::quote(value)};
    }
    // Actions run only after the whole word has been understood, so "-hq" with an unknown "-q"
    // reports the fault instead of printing help.
    for (PendingOption& option : pending) take(*option.argument, std::move(option.values));
    return stop;
  }

  // ---- values and actions ----

  host::Value convert(const Argument& argument, const std::string& word) const {
    if (!argument.is_integer()) return host::Value(word);
    std::optional<std::int64_t> number;
    try {
      number = host::parse_int(word);
    } catch (const host::OverflowError&) {
      // A whole number all the same: the message says what is wrong with it.
      throw ArgumentError{&argument, "invalid int value: " + host::quote(word) + " (the largest is " +
                                         std::to_string(std::numeric_limits<std::int64_t>::max()) + ")"};
    }
    // An empty result means the word is not an integer at all; one that is too large was reported
    // above.
    if (!number) throw ArgumentError{&argument, "invalid int value: " + host::quote(word)};
    return host::Value(*number);
  }

  // An empty list of choices allows every value. The comparison uses the value after conversion,
  // not the typed word.
  static void check_choice(const Argument& argument, const host::Value& value) {
    const auto& choices = argument.choice_values();
    if (choices.empty() || std::find(choices.begin(), choices.end(), value) != choices.end()) return;
    std::string listed;
    for (std::size_t i = 0; i < choices.size(); ++i) listed += (i ? ", " : "") + host::repr(choices[i]);
    throw ArgumentError{&argument, "invalid choice: " + host::repr(value) + " (choose from " + listed + ")"};
  }

  // The value an argument receives from its words ("--" dropped, conversion and choices
  // applied); a subcommand receives its name followed by the words after it.
  host::Value values_of(const Argument& argument, std::vector<std::string> words) const {
    if (argument.nargs() != Nargs::Subcommand) {
      // Drops only the first "--", so a second one remains as a value. A subcommand keeps its "--"
      // because the nested parser has to see it.
      if (auto dashes = std::find(words.begin(), words.end(), "--"); dashes != words.end()) words.erase(dashes);
    }
    if (words.empty() && argument.nargs() == Nargs::ZeroOrOne) {
      host::Value value = argument.default_val();
      // A text default is converted and checked as if it had been typed; a default of another kind
      // is returned as it is.
      if (value.is_str()) {
        value = convert(argument, value.as_str());
        check_choice(argument, value);
      }
      return value;
    }
    if (words.size() == 1 && (argument.nargs() == Nargs::One || argument.nargs() == Nargs::ZeroOrOne)) {
      host::Value value = convert(argument, words.front());
      check_choice(argument, value);
      return value;
    }
    // A flag arrives here without words and gets an empty list, which take ignores.
    host::Items items;
    for (const std::string& word : words) items.push_back(convert(argument, word));
    // The subcommand pattern needs at least one value, so front() exists. Refusing unknown names
    // here lets run_subcommand use the result of find without a null check.
    if (argument.nargs() == Nargs::Subcommand) check_choice(argument, items.front());
    return host::Value::list(std::move(items));
  }

  // Marks the argument as seen, then performs its action. An option given twice keeps the last
  // value, because set replaces the earlier one.
  void take(const Argument& argument, std::vector<std::string> words) {
    seen_.insert(&argument);
    host::Value value = values_of(argument, std::move(words));
    host::Dict& record = record_.as_dict();
    switch (argument.action()) {
      case Argument::Action::Store:
        record.set(argument.dest(), value);
        return;
      case Argument::Action::StoreTrue:
        record.set(argument.dest(), host::Value(true));
        return;
      case Argument::Action::Help:
        // exit_with_help throws, so no return is needed. Help acts before check_required runs, so
        // "-h" works without the required arguments.
        parser_.exit_with_help();
      case Argument::Action::Subcommand:
        run_subcommand(argument, value.items());
        return;
    }
  }

  // The first word is the name and goes into the group's field; the rest are parsed by the nested
  // level, which reports its own usage errors.
  void run_subcommand(const Argument& argument, const host::Items& words) {
    const std::string& name = words.front().as_str();
    record_.as_dict().set(argument.dest(), words.front());
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < words.size(); ++i) rest.push_back(words[i].as_str());
    auto [record, extras] = parser_.subcommands()->find(name)->parse_known_args(rest);
    // Nested fields replace outer ones of the same name, defaults included: a value given before
    // the subcommand name is lost if the nested level declares the same field.
    for (const host::Dict::Entry& entry : record.as_dict()) record_.as_dict().set(entry.key, entry.value);
    // Kept apart from extras_ so that run can list this level's extras first.
    nested_extras_.insert(nested_extras_.end(), extras.begin(), extras.end());
  }

  // Collects every missing argument into one message, in declaration order. It goes by what was
  // taken, not by the record, so a value equal to the default still counts as given.
  void check_required() const {
    std::string missing;
    for (const auto& argument : parser_.arguments()) {
      if (argument->is_required() && !seen_.contains(argument.get())) {
        missing += (missing.empty() ? "" : ", ") + argument->display_name();
      }
    }
    if (!missing.empty()) parser_.error("the following arguments are required: " + missing);
  }

  const ArgumentParser& parser_;
  std::vector<std::string> words_;
  host::Value record_;
  // One letter per word of words_, at the same index.
  std::string pattern_;
  // Options by word index. The order of the map gives consume_all the next and the last option.
  std::map<std::size_t, OptionWord> option_at_;
  // Positionals still waiting for words, in declaration order; the parser owns them.
  std::vector<const Argument*> positionals_;
  // Arguments already taken, including optional positionals that matched no word.
  std::set<const Argument*> seen_;
  std::vector<std::string> extras_;
  std::vector<std::string> nested_extras_;
};

}  // namespace

// ---- Argument ----

Argument::Argument(Action action, std::vector<std::string> option_strings, std::string dest, Nargs nargs)
    : action_(action), option_strings_(std::move(option_strings)), dest_(std::move(dest)), nargs_(nargs) {
  // Only a single-value positional starts as required; options and subcommand groups may be left
  // out unless required() is called.
  required_ = is_positional() && nargs_ == Nargs::One;
}

Argument& Argument::help(std::string text) {
  help_ = std::move(text);
  return *this;
}

// Replaces any earlier list.
Argument& Argument::choices(std::vector<std::string> values) {
  choices_.assign(values.begin(), values.end());
  return *this;
}

Argument& Argument::default_value(host::Value value) {
  default_ = std::move(value);
  return *this;
}

Argument& Argument::integer() {
  integer_ = true;
  return *this;
}

Argument& Argument::required() {
  required_ = true;
  return *this;
}

// Clears the required mark the constructor set, so a later required() would bring it back.
Argument& Argument::zero_or_one() {
  nargs_ = Nargs::ZeroOrOne;
  required_ = false;
  return *this;
}

// Sets the default to false so that the record has the field even when the flag is not given; this
// overwrites an earlier default_value.
Argument& Argument::flag() {
  action_ = Action::StoreTrue;
  nargs_ = Nargs::Zero;
  default_ = host::Value(false);
  return *this;
}

// Joins several spellings with a slash, as in "-h/--help"; a positional goes by its field name.
std::string Argument::display_name() const {
  if (!option_strings_.empty()) {
    std::string name;
    for (std::size_t i = 0; i < option_strings_.size(); ++i) name += (i ? "/" : "") + option_strings_[i];
    return name;
  }
  return dest_;
}

// ---- SubcommandGroup ----

SubcommandGroup::SubcommandGroup(Argument& argument, std::string prog_prefix, ParserStreams streams)
    : argument_(argument), prog_prefix_(std::move(prog_prefix)), streams_(streams) {}

// Defined here, where ArgumentParser is a complete type, because destroying the owned parsers
// needs its definition.
SubcommandGroup::~SubcommandGroup() = default;

// Each name is entered twice: among the argument's choices, so check_choice accepts it, and in
// parsers_, where find looks it up. The returned reference stays valid as more parsers are added,
// because each is a separate heap object.
ArgumentParser& SubcommandGroup::add_parser(const std::string& name, std::optional<std::string> help,
                                            std::optional<std::string> description) {
  if (help) choice_helps_.emplace_back(name, *help);
  argument_.choices_.push_back(host::Value(name));
  parsers_.emplace_back(name, std::make_unique<ArgumentParser>(prog_prefix_ + " " + name, std::move(description), streams_));
  return *parsers_.back().second;
}

// Returns the first parser declared under the name, or null for an unknown name.
const ArgumentParser* SubcommandGroup::find(const std::string& name) const {
  for (const auto& [known, parser] : parsers_) {
    if (known == name) return parser.get();
  }
  return nullptr;
}

// ---- ArgumentParser ----

ArgumentParser::ArgumentParser(std::string prog, std::optional<std::string> description, ParserStreams streams)
    : prog_(std::move(prog)), description_(std::move(description)), streams_(streams) {
  // The empty field name keeps help out of the parsed record.
  add(std::make_unique<Argument>(Argument::Action::Help, std::vector<std::string>{"-h", "--help"}, "", Nargs::Zero))
      .help("show this help message and exit");
}

ArgumentParser::~ArgumentParser() = default;

// The index keeps plain pointers, which stay valid because moving the unique_ptr does not move the
// argument. The loop must run before that move, which leaves `argument` empty.
Argument& ArgumentParser::add(std::unique_ptr<Argument> argument) {
  for (const std::string& option : argument->option_strings()) {
    options_.emplace_back(option, argument.get());
    if (looks_like_negative_number(option)) has_negative_number_options_ = true;
  }
  arguments_.push_back(std::move(argument));
  return *arguments_.back();
}

// Declares an argument that stores exactly one value; setters such as flag() and zero_or_one()
// change that afterwards. Dashes become "_" only in an option's field, not in a positional's name.
Argument& ArgumentParser::add_argument(const std::string& name) {
  if (name.starts_with("-")) {
    return add(std::make_unique<Argument>(Argument::Action::Store, std::vector<std::string>{name}, field_of_option(name),
                                          Nargs::One));
  }
  return add(std::make_unique<Argument>(Argument::Action::Store, std::vector<std::string>{}, name, Nargs::One));
}

SubcommandGroup& ArgumentParser::add_subcommands(const std::string& dest) {
  if (subcommands_) throw host::ValueError("cannot have multiple subparser arguments");
  // Computed before the subcommand argument is added, so the parser it is built from does not yet
  // contain that argument.
  std::string prefix = subcommand_prog_prefix(*this);
  Argument& argument = add(std::make_unique<Argument>(Argument::Action::Subcommand, std::vector<std::string>{}, dest,
                                                      Nargs::Subcommand));
  subcommands_ = std::make_unique<SubcommandGroup>(argument, prefix, streams_);
  return *subcommands_;
}

// Treats leftover words from any level as one usage error, reported with this parser's usage text.
host::Value ArgumentParser::parse_args(const std::vector<std::string>& args) const {
  auto [record, extras] = parse_known_args(args);
  if (!extras.empty()) {
    std::string listed;
    for (std::size_t i = 0; i < extras.size(); ++i) listed += (i ? " " : "") + extras[i];
    error("unrecognized arguments: " + listed);
  }
  return record;
}

// Each call gets its own LevelParse, so the parser stays unchanged and can be used again.
std::pair<host::Value, std::vector<std::string>> ArgumentParser::parse_known_args(
    const std::vector<std::string>& args) const {
  return LevelParse(*this, args).run();
}

std::string ArgumentParser::format_usage() const { return usage_text(*this, help_width()); }

std::string ArgumentParser::format_help() const { return help_text(*this, help_width()); }

// The text is flushed before the throw, so it is written out by the time the caller sees
// ParserExit.
void ArgumentParser::error(const std::string& message) const {
  *streams_.err << format_usage() << prog_ << ": error: " << message << "\n" << std::flush;
  throw ParserExit(2);
}

void ArgumentParser::exit_with_help() const {
  *streams_.out << format_help() << std::flush;
  throw ParserExit(0);
}

}  // namespace zolmo::console_main
