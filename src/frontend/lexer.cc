#include "frontend/lexer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "frontend/opl_habits.h"
#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo::frontend {

namespace {

struct Spelling {
  std::string_view text;
  std::string_view type;
};

// Longest spellings first, so that "..." wins over ".." and "<=" over "<".
constexpr std::array kModelPunctuation{
    Spelling{"...", "ELLIPSIS"}, Spelling{"..", "DOTDOT"}, Spelling{"<=", "LE"},    Spelling{">=", "GE"},
    Spelling{"==", "EQ"},        Spelling{"!=", "NEQ"},    Spelling{"=>", "IMPLIES"}, Spelling{"&&", "AND"},
    Spelling{"||", "OR"},        Spelling{".", "DOT"},     Spelling{"<", "LT"},     Spelling{">", "GT"},
    Spelling{"=", "EQUALS"},     Spelling{"!", "NOT"},     Spelling{"+", "PLUS"},   Spelling{"-", "MINUS"},
    Spelling{"*", "TIMES"},      Spelling{"/", "DIVIDE"},  Spelling{"(", "LPAREN"}, Spelling{")", "RPAREN"},
    Spelling{"[", "LBRACKET"},   Spelling{"]", "RBRACKET"}, Spelling{"{", "LBRACE"}, Spelling{"}", "RBRACE"},
    Spelling{",", "COMMA"},      Spelling{";", "SEMI"},    Spelling{":", "COLON"},  Spelling{"?", "QUESTION"},
};

constexpr std::array kModelKeywords{
    Spelling{"dvar", "DVAR"},       Spelling{"dexpr", "DEXPR"},       Spelling{"int", "INT"},
    Spelling{"float", "FLOAT"},     Spelling{"boolean", "BOOLEAN"},   Spelling{"string", "STRING"},
    Spelling{"true", "BOOLEAN_LITERAL"}, Spelling{"false", "BOOLEAN_LITERAL"}, Spelling{"range", "RANGE"},
    Spelling{"param", "PARAM"},     Spelling{"set", "SET"},           Spelling{"tuple", "TUPLE"},
    Spelling{"minimize", "MINIMIZE"}, Spelling{"maximize", "MAXIMIZE"}, Spelling{"sum", "SUM"},
    Spelling{"forall", "FORALL"},   Spelling{"in", "IN"},
};

constexpr std::array kDataPunctuation{
    Spelling{"#[", "MAP_OPEN"}, Spelling{"]#", "MAP_CLOSE"}, Spelling{"..", "DOTDOT"},  Spelling{"=", "EQUALS"},
    Spelling{";", "SEMI"},      Spelling{",", "COMMA"},      Spelling{"{", "LBRACE"},   Spelling{"}", "RBRACE"},
    Spelling{"[", "LBRACKET"},  Spelling{"]", "RBRACKET"},   Spelling{"<", "LT"},       Spelling{">", "GT"},
    Spelling{":", "COLON"},     Spelling{"-", "MINUS"},      Spelling{"+", "PLUS"},
};

constexpr std::array kDataKeywords{
    Spelling{"true", "BOOLEAN_LITERAL"},
    Spelling{"false", "BOOLEAN_LITERAL"},
};

// What differs between the two languages.
struct Dialect {
  const Spelling* punctuation;
  std::size_t punctuation_count;
  const Spelling* keywords;
  std::size_t keyword_count;
  bool model;                     // "subject to", "int+" and "float+" are single tokens
  std::string_view illegal_text;  // message prefix for a character outside the language
  std::string_view where;         // "" or " in .dat file", appended to the other faults
};

const Dialect kModel{kModelPunctuation.data(), kModelPunctuation.size(), kModelKeywords.data(),
                     kModelKeywords.size(),    true,  "Illegal character '", ""};
const Dialect kData{kDataPunctuation.data(), kDataPunctuation.size(), kDataKeywords.data(),
                    kDataKeywords.size(),    false, "Illegal character in .dat file: '", " in .dat file"};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(char c) noexcept { return is_letter(c) || c == '_'; }
bool is_name_char(char c) noexcept { return is_name_start(c) || is_digit(c); }
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A character for a message: itself when printable, else the host's escape for it.
std::string shown_character(std::string_view text, std::size_t pos) {
  std::size_t length = host::utf8_sequence_length(text, pos);
  if (length == 0) {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned b = static_cast<unsigned char>(text[pos]);
    return std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
  }
  std::string character(text.substr(pos, length));
  std::size_t decode_pos = 0;
  if (host::is_printable(host::next_code_point(character, decode_pos))) return character;
  std::string quoted = host::quote(character);
  return quoted.substr(1, quoted.size() - 2);
}

// Scans a text from the front, appending each token to a list the caller owns.
class Scanner {
 public:
  Scanner(std::string_view code, const Dialect& dialect, std::vector<Token>& tokens)
      : code_(code), dialect_(dialect), tokens_(tokens) {
    // A byte order mark that opens the text (some editors write one) is no part of it.
    if (looking_at("\xEF\xBB\xBF")) advance_character();
  }

  // Appends the next token; false at the end of the text.
  bool scan_next() {
    skip_blanks();
    if (at_end()) return false;
    start_token();
    scan_token();
    return true;
  }

  // Where the scan stands, to come back to.
  struct Mark {
    std::size_t pos, cp;
    int line;
  };
  Mark mark() const noexcept { return {pos_, cp_, line_}; }
  void rewind(const Mark& m) noexcept {
    pos_ = m.pos;
    cp_ = m.cp;
    line_ = m.line;
  }

  // The lexeme of a number and the comma after it, blanks around, read without making
  // tokens of them, with `at_number` where the number begins; "" where the text goes on
  // otherwise (the caller rewinds).
  std::string_view number_then_comma(Mark& at_number) {
    skip_blanks();
    if (!is_digit(peek()) && !(peek() == '.' && is_digit(peek(1)))) return {};
    at_number = mark();
    advance_over_number();
    const std::string_view lexeme = code_.substr(at_number.pos, pos_ - at_number.pos);
    skip_blanks();
    if (peek() != ',') return {};
    advance_ascii(1);
    return lexeme;
  }

  void scan_all() {
    // Reserved for the densest texts seen (data lists such as "1.5, 2," average under three
    // characters per token): a large text then never grows the list, which would copy it
    // and briefly hold it twice. Reserved pages that no token reaches are never touched.
    // A text so large that the system refuses even the reservation (more than the machine's
    // memory, for hundreds of megabytes) is read all the same, the list growing as it goes.
    try {
      tokens_.reserve(tokens_.size() + code_.size() / 2 + 16);
    } catch (const std::bad_alloc&) {
    }
    while (scan_next()) {
    }
  }

 private:
  bool at_end() const noexcept { return pos_ >= code_.size(); }
  char peek(std::size_t ahead = 0) const noexcept {
    return pos_ + ahead < code_.size() ? code_[pos_ + ahead] : '\0';
  }
  bool looking_at(std::string_view text) const noexcept { return code_.substr(pos_, text.size()) == text; }

  // Advances over one character (any number of bytes), counting lines and code points.
  void advance_character() {
    std::size_t length = host::utf8_sequence_length(code_, pos_);
    if (length == 0) fail_illegal();
    if (code_[pos_] == '\n') ++line_;
    pos_ += length;
    ++cp_;
  }
  void advance_ascii(std::size_t count) {
    pos_ += count;
    cp_ += count;
  }

  // Blanks and line breaks are ASCII, a byte and a code point each: a large data text is
  // mostly numbers and the blanks between them.
  void skip_blanks() {
    for (; pos_ < code_.size(); ++pos_, ++cp_) {
      const char c = code_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (!is_blank(c)) {
        return;
      }
    }
  }

  void start_token() {
    start_pos_ = pos_;
    start_cp_ = cp_;
    start_line_ = line_;
  }

  void emit(std::string_view type) {
    // Filled in place: a lexeme as short as most are then is copied once, into the token.
    Token& token = tokens_.emplace_back();
    token.type = type;
    token.value.assign(code_.data() + start_pos_, pos_ - start_pos_);
    token.index = start_cp_;
    token.length = cp_ - start_cp_;
    token.lineno = start_line_;
  }

  void scan_token() {
    char c = peek();
    if (c == '/' && looking_at("//")) return line_comment();
    if (c == '/' && looking_at("/*")) return block_comment();
    if (c == '"') return string_literal();
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number();
    if (is_name_start(c)) return word();
    for (std::size_t i = 0; i < dialect_.punctuation_count; ++i) {
      const Spelling& p = dialect_.punctuation[i];
      if (p.text[0] == c && looking_at(p.text)) {
        advance_ascii(p.text.size());
        return emit(p.type);
      }
    }
    fail_illegal();
  }

  void line_comment() {
    while (!at_end() && peek() != '\n') advance_character();
    emit("COMMENT");
  }

  void block_comment() {
    advance_ascii(2);
    while (!looking_at("*/")) {
      if (at_end()) fail(std::string("Unterminated comment") + std::string(dialect_.where), start_line_);
      advance_character();
    }
    advance_ascii(2);
    emit("COMMENT");
  }

  void string_literal() {
    advance_ascii(1);
    while (peek() != '"') {
      if (at_end() || peek() == '\n') {
        fail(std::string("Unterminated string literal") + std::string(dialect_.where), start_line_);
      }
      if (peek() == '\\') {
        char escaped = peek(1);
        if (escaped != '"' && escaped != '\\' && escaped != 'n' && escaped != 't') {
          std::string shown = at_end() || pos_ + 1 >= code_.size() ? "" : shown_character(code_, pos_ + 1);
          fail(
              with_hint("Unsupported escape sequence '\\" + shown + "' in string literal" + std::string(dialect_.where),
                        Hint::Unsupported),
              line_);
        }
        advance_ascii(1);
      }
      advance_character();
    }
    advance_ascii(1);
    emit("STRING_LITERAL");
  }

  // Digits with an optional fraction and exponent. "1..5" stays NUMBER DOTDOT NUMBER, so a
  // point followed by another point is not a fraction; the sign is never part of a number.
  void number() {
    advance_over_number();
    emit("NUMBER");
  }

  void advance_over_number() {
    while (is_digit(peek())) advance_ascii(1);
    if (peek() == '.' && peek(1) != '.') {
      advance_ascii(1);
      while (is_digit(peek())) advance_ascii(1);
    }
    bool signed_exponent = (peek(1) == '+' || peek(1) == '-') && is_digit(peek(2));
    if ((peek() == 'e' || peek() == 'E') && (is_digit(peek(1)) || signed_exponent)) {
      advance_ascii(signed_exponent ? 2 : 1);
      while (is_digit(peek())) advance_ascii(1);
    }
  }

  void word() {
    while (is_name_char(peek())) advance_ascii(1);
    std::string_view text = code_.substr(start_pos_, pos_ - start_pos_);
    if (dialect_.model && text == "subject" && subject_to_follows()) return emit("SUBJECT_TO");
    if (dialect_.model && (text == "int" || text == "float") && peek() == '+') {
      advance_ascii(1);
      return emit(text == "int" ? "INT_POS" : "FLOAT_POS");
    }
    for (std::size_t i = 0; i < dialect_.keyword_count; ++i) {
      if (dialect_.keywords[i].text == text) return emit(dialect_.keywords[i].type);
    }
    emit("NAME");
  }

  // After "subject": white space (line breaks included), then the word "to". Consumes both
  // when they are there.
  bool subject_to_follows() {
    std::size_t pos = pos_;
    std::size_t cp = cp_;
    int line = line_;
    while (pos < code_.size() && (is_blank(code_[pos]) || code_[pos] == '\n')) {
      if (code_[pos] == '\n') ++line;
      ++pos;
      ++cp;
    }
    bool separated = pos > pos_;
    bool to = code_.substr(pos, 2) == "to" && (pos + 2 >= code_.size() || !is_name_char(code_[pos + 2]));
    if (!separated || !to) return false;
    pos_ = pos + 2;
    cp_ = cp + 2;
    line_ = line;
    return true;
  }

  // Whether a '|' here follows `{i`: other tools' set comprehension {i | i in I : ...}.
  bool opens_set_comprehension() const {
    std::vector<std::string_view> last;
    for (auto it = tokens_.rbegin(); it != tokens_.rend() && last.size() < 2; ++it)
      if (it->type != "COMMENT") last.push_back(it->type);
    return last.size() == 2 && last[0] == "NAME" && last[1] == "LBRACE";
  }

  [[noreturn]] void fail_illegal() const {
    std::string message = std::string(dialect_.illegal_text) + shown_character(code_, pos_) + "'";
    if (host::utf8_sequence_length(code_, pos_) == 0) {
      message += ": the text is not UTF-8 Hint: save the file in the UTF-8 encoding (it holds a byte of another "
                 "encoding, such as Latin-1).";
    } else if (dialect_.model && peek() == '|' && opens_set_comprehension()) {
      message += ": " + habit_message(OplConstruct::SetComprehension);
    } else if (dialect_.model && (peek() == '&' || peek() == '|')) {
      // A lone `&` or `|` is the connective of another language, written doubled here.
      message += peek() == '&' ? " Hint: 'and' is written '&&'." : " Hint: 'or' is written '||'.";
    }
    fail(dialect_.model ? message : with_hint(message, Hint::DataCharacter), line_);
  }
  [[noreturn]] static void fail(const std::string& message, int line) { throw SemanticError(message, line); }

  std::string_view code_;
  const Dialect& dialect_;
  std::size_t pos_ = 0;
  std::size_t cp_ = 0;
  int line_ = 1;
  std::size_t start_pos_ = 0;
  std::size_t start_cp_ = 0;
  int start_line_ = 1;
  std::vector<Token>& tokens_;
};

}  // namespace

std::string_view token_spelling(std::string_view type) {
  if (type == "SUBJECT_TO") return "subject to";
  auto find_in = [type](const auto& table) -> std::string_view {
    for (const Spelling& spelling : table)
      if (spelling.type == type) return spelling.text;
    return "";
  };
  for (std::string_view found : {find_in(kModelPunctuation), find_in(kDataPunctuation), find_in(kModelKeywords)})
    if (!found.empty()) return found;
  return "";
}

std::vector<std::string> model_keywords() {
  std::vector<std::string> words{"subject to", "int+", "float+"};
  for (const Spelling& spelling : kModelKeywords) words.emplace_back(spelling.text);
  return words;
}

std::vector<Token> OPLLexer::tokenize(std::string_view code) const {
  std::vector<Token> tokens;
  Scanner(code, kModel, tokens).scan_all();
  return tokens;
}

std::vector<Token> OPLDataLexer::tokenize(std::string_view code) const {
  std::vector<Token> tokens;
  Scanner(code, kData, tokens).scan_all();
  return tokens;
}

struct DataTokenFeed::State {
  State(std::string_view code) : scanner(code, kData, tokens) {}
  std::vector<Token> tokens;
  Scanner scanner;
  bool ended = false;
};

DataTokenFeed::DataTokenFeed(std::string_view code) : state_(std::make_unique<State>(code)) {}

DataTokenFeed::~DataTokenFeed() = default;

const std::vector<Token>& DataTokenFeed::tokens() const { return state_->tokens; }

bool DataTokenFeed::fill(std::size_t count) {
  // Read ahead by a batch, so that the parser asks once per batch rather than per token.
  constexpr std::size_t kBatch = 1024;
  std::vector<Token>& tokens = state_->tokens;
  while (!state_->ended && tokens.size() <= count + kBatch) {
    if (!scan_next()) {
      state_->ended = true;
    } else if (tokens.back().type == "COMMENT") {
      tokens.pop_back();
    }
  }
  return tokens.size() > count;
}

std::size_t DataTokenFeed::take_numbers(std::size_t& pos, const std::function<bool(std::string_view)>& take) {
  std::vector<Token>& tokens = state_->tokens;
  std::size_t taken = 0;
  // The tokens already read first; `pos` stands at the next number to take.
  const auto next_pair_read = [&] {
    if (pos + 1 == tokens.size() && !state_->ended && scan_next() && tokens.back().type == "COMMENT") tokens.pop_back();
    return pos + 1 < tokens.size() && tokens[pos].type == "NUMBER" && tokens[pos + 1].type == "COMMA";
  };
  while (next_pair_read()) {
    if (!take(tokens[pos].value)) break;
    ++taken;
    pos += 2;
  }
  const bool all_read_taken = taken > 0 && pos == tokens.size();
  if (!all_read_taken) {
    if (taken > 0) --pos;
    return taken;
  }
  // Then straight from the text, while it holds numbers and commas alone.
  Scanner& scanner = state_->scanner;
  Scanner::Mark last_number{};
  bool took_from_text = false;
  for (;;) {
    const Scanner::Mark before = scanner.mark();
    Scanner::Mark at_number{};
    const std::string_view lexeme = scanner.number_then_comma(at_number);
    if (lexeme.empty() || !take(lexeme)) {
      scanner.rewind(before);
      break;
    }
    ++taken;
    last_number = at_number;
    took_from_text = true;
  }
  if (!took_from_text) {
    --pos;
    return taken;
  }
  // The last number taken and its comma are read again as tokens: the parser stands at the
  // comma, and a message about what follows may name the token before it.
  tokens.clear();
  scanner.rewind(last_number);
  scan_next();
  scan_next();
  pos = 1;
  return taken;
}

void DataTokenFeed::drop(std::size_t count) {
  std::vector<Token>& tokens = state_->tokens;
  tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(std::min(count, tokens.size())));
}

void DataTokenFeed::drain() {
  state_->tokens.clear();
  while (!state_->ended) {
    if (!scan_next()) state_->ended = true;
    state_->tokens.clear();
  }
}

// A fault of the scanner ends the text: scanning on from inside a broken token would only
// find faults of its own making.
bool DataTokenFeed::scan_next() {
  try {
    return state_->scanner.scan_next();
  } catch (const SemanticError&) {
    state_->ended = true;
    throw;
  }
}

std::string string_literal_value(std::string_view lexeme) {
  std::string value;
  value.reserve(lexeme.size());
  for (std::size_t i = 1; i + 1 < lexeme.size(); ++i) {
    char c = lexeme[i];
    if (c == '\\') {
      char escaped = lexeme[++i];
      value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace zolmo::frontend
